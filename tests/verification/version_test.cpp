#include "verification/version.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vemo {
namespace {

using Components = std::array<std::uint32_t, 3>;

struct VersionCase {
  std::string name;
  std::string text;
  std::optional<Components> components;
};

// Test names carry the case name, never the bytes of the case.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

std::vector<VersionCase> VersionCases() {
  return {
      {"Plain", "1.2.3", Components{1, 2, 3}},
      {"AllZero", "0.0.0", Components{0, 0, 0}},
      {"AllAtLimit", "65535.65535.65535", Components{65535, 65535, 65535}},
      {"OneZeroZero", "1.0.0", Components{1, 0, 0}},
      {"ZeroOneZero", "0.1.0", Components{0, 1, 0}},
      {"Current", "2.0.2", Components{2, 0, 2}},
      {"TwoDigitPatch", "2.0.10", Components{2, 0, 10}},

      {"TwoComponents", "1.2", std::nullopt},
      {"FourComponents", "1.2.3.4", std::nullopt},
      {"NoDot", "123", std::nullopt},
      {"Empty", "", std::nullopt},
      {"LoneDot", ".", std::nullopt},
      {"TwoDots", "..", std::nullopt},
      {"EmptyMiddle", "1..3", std::nullopt},
      {"LeadingDot", ".1.2", std::nullopt},
      {"TrailingDot", "1.2.", std::nullopt},
      {"TrailingDotAfterPatch", "1.2.3.", std::nullopt},
      {"LeadingZeroMajor", "01.0.0", std::nullopt},
      {"DoubleZeroMinor", "1.00.0", std::nullopt},
      {"LeadingZeroPatch", "1.2.03", std::nullopt},
      {"DoubleZeroPatch", "0.0.00", std::nullopt},
      {"MajorAtLimit", "65536.0.0", std::nullopt},
      {"PatchFiveNines", "1.2.99999", std::nullopt},
      {"MajorAbove32Bits", "4294967296.0.0", std::nullopt},
      {"MajorAbove64Bits", "18446744073709551617.0.0", std::nullopt},
      {"MajorOf21Digits", "100000000000000000000.0.0", std::nullopt},
      {"LeadingSpace", " 1.2.3", std::nullopt},
      {"TrailingSpace", "1.2.3 ", std::nullopt},
      {"PlusSign", "+1.2.3", std::nullopt},
      {"MinusPatch", "1.2.-3", std::nullopt},
      {"TrailingLetter", "1.2.3a", std::nullopt},
      {"TrailingCr", "1.2.3\r", std::nullopt},
      {"TrailingNul", std::string("1.2.3\0", 6), std::nullopt},
      {"PrefixV", "v1.2.3", std::nullopt},
  };
}

class ParseVersionTable : public testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersionTable, AcceptsExactlyThreePlainComponents) {
  Components components{99, 99, 99};
  const bool accepted = ParseVersion(GetParam().text, components);
  ASSERT_EQ(accepted, GetParam().components.has_value());
  if (accepted) {
    EXPECT_EQ(components, *GetParam().components);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseVersionTable, testing::ValuesIn(VersionCases()),
                         [](const auto& info) { return info.param.name; });

struct NewerCase {
  std::string name;
  std::string candidate;
  std::string current;
  bool newer;
};

void PrintTo(const NewerCase& c, std::ostream* os) { *os << c.name; }

std::vector<NewerCase> NewerCases() {
  return {
      {"PatchAbove", "2.0.3", "2.0.2", true},
      {"MinorAboveDespitePatch", "2.1.0", "2.0.9", true},
      {"NumericNotTextual", "2.0.10", "2.0.9", true},
      {"MajorOfTwoDigits", "10.0.0", "9.9.9", true},
      {"MajorAboveDespiteRest", "3.0.0", "2.65535.65535", true},
      {"FromZero", "0.0.1", "0.0.0", true},

      {"Equal", "2.0.2", "2.0.2", false},
      {"Older", "1.99.99", "2.0.2", false},
      {"PatchBelow", "2.0.2", "2.0.3", false},
      {"TextuallyGreaterOnly", "2.0.9", "2.0.10", false},
      {"MinorBelowDespitePatch", "2.0.9", "2.1.0", false},
      {"CandidateFourComponents", "2.0.2.1", "2.0.2", false},
      {"CandidateRefused", "3.0", "2.0.2", false},
      {"CandidateEmpty", "", "2.0.2", false},
      {"CandidateTrailingSpace", "2.0.3 ", "2.0.2", false},
      {"CandidateLeadingZero", "2.0.03", "2.0.2", false},
      {"CandidateTooLarge", "65536.0.0", "2.0.2", false},
      {"CurrentRefused", "2.0.3", "2.0", false},
      {"CurrentEmpty", "2.0.3", "", false},
      {"BothRefused", "x", "y", false},
  };
}

class IsNewerVersionTable : public testing::TestWithParam<NewerCase> {};

TEST_P(IsNewerVersionTable, IsStrictlyGreaterAndValid) {
  EXPECT_EQ(IsNewerVersion(GetParam().candidate, GetParam().current), GetParam().newer);
}

INSTANTIATE_TEST_SUITE_P(Pairs, IsNewerVersionTable, testing::ValuesIn(NewerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(CurrentVersion, IsTheBuildsVersion) {
  EXPECT_EQ(CurrentVersion, "2.0.2");
  EXPECT_TRUE(IsNewerVersion("2.0.3", CurrentVersion));
  EXPECT_FALSE(IsNewerVersion(CurrentVersion, CurrentVersion));
}

}  // namespace
}  // namespace vemo
