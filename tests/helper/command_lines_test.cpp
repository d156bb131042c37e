#include "helper/command_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "helper/update_helper.h"

namespace vemo {
namespace {

TEST(InstallerCommandLine, QuotesBothPathsAndPutsTheLogBesideTheInstaller) {
  EXPECT_EQ(InstallerCommandLine(L"C:\\Users\\a b\\cache\\Vemo-update-7.exe", L"C:\\Users\\a b\\Vemo"),
            L"\"C:\\Users\\a b\\cache\\Vemo-update-7.exe\" /SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "
            L"/CLOSEAPPLICATIONS /DIR=\"C:\\Users\\a b\\Vemo\" /LOG=\"C:\\Users\\a b\\cache\\Vemo-update-7.exe.log\"");
}

TEST(InstallerCommandLine, KeepsATrailingSeparatorOfTheInstallLocation) {
  EXPECT_EQ(InstallerCommandLine(L"D:\\i.exe", L"D:\\Vemo\\"),
            L"\"D:\\i.exe\" /SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /DIR=\"D:\\Vemo\\\" "
            L"/LOG=\"D:\\i.exe.log\"");
}

TEST(RelaunchCommandLine, IsTheQuotedPathAlone) {
  EXPECT_EQ(RelaunchCommandLine(L"C:\\Program Files\\Vemo\\bin/64bit/Vemo.exe"),
            L"\"C:\\Program Files\\Vemo\\bin/64bit/Vemo.exe\"");
}

TEST(SidecarSizeAcceptable, TakesUpToTheLargestManifest) {
  EXPECT_TRUE(SidecarSizeAcceptable(0));
  EXPECT_TRUE(SidecarSizeAcceptable(4096));
  EXPECT_FALSE(SidecarSizeAcceptable(4097));
  EXPECT_FALSE(SidecarSizeAcceptable(UINTMAX_MAX));
}

TEST(HelperConstants, AreTheContractValues) {
  EXPECT_EQ(ParentExitTimeoutMs, 30000u);
  EXPECT_EQ(SidecarExtension, L".manifest");
  EXPECT_EQ(static_cast<int>(HelperExitCode::InvalidArguments), 2);
  EXPECT_EQ(static_cast<int>(HelperExitCode::CannotOpenParent), 3);
  EXPECT_EQ(static_cast<int>(HelperExitCode::VerificationFailed), 4);
  EXPECT_EQ(static_cast<int>(HelperExitCode::ParentDidNotExit), 5);
  EXPECT_EQ(static_cast<int>(HelperExitCode::InstallerNotStarted), 6);
  EXPECT_EQ(static_cast<int>(HelperExitCode::UnexpectedError), 8);
  EXPECT_EQ(FailureWarningText,
            L"The update could not be completed. Your clips and settings were not removed. Vemo will reopen; retry "
            L"the update or use the website installer.");
  EXPECT_EQ(FailureWarningCaption, L"Vemo update");
}

struct ProcessIdCase {
  const char* name;
  const wchar_t* text;
  std::optional<std::uint32_t> expected;
};

class ParseParentProcessIdTest : public ::testing::TestWithParam<ProcessIdCase> {};

TEST_P(ParseParentProcessIdTest, FollowsWcstoulAndNeedsTheWholeEntry) {
  EXPECT_EQ(ParseParentProcessId(GetParam().text), GetParam().expected);
}

const ProcessIdCase kProcessIdCases[] = {
    {"Plain", L"42", 42u},
    {"LeadingSpace", L" 42", 42u},
    {"LeadingTab", L"\t42", 42u},
    {"PlusSign", L"+42", 42u},
    {"Largest", L"4294967295", 4294967295u},
    {"BeyondThirtyTwoBitsSaturates", L"4294967296", 4294967295u},
    {"FarBeyondSaturates", L"99999999999999999999", 4294967295u},
    {"Empty", L"", std::nullopt},
    {"Zero", L"0", std::nullopt},
    {"TrailingLetter", L"12a", std::nullopt},
    {"TrailingSpace", L"12 ", std::nullopt},
    {"HexPrefix", L"0x1A", std::nullopt},
    {"SignAlone", L"+", std::nullopt},
    {"Letters", L"abc", std::nullopt},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProcessIdCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, ParseParentProcessIdTest, ::testing::ValuesIn(kProcessIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vemo
