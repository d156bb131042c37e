// IsSameFile against real files on the Wine prefix's drive C:, which drive
// Z: reaches too: one file named through every form a path can take here,
// and files that only look alike.
#include "verification/file_identity.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_files.h"
#include "verification/handles.h"

namespace vemo {
namespace {

// Every row starts from these: C:\vemo-test-files\<dir>\Vemo.exe and a
// byte-for-byte copy of it beside it, Copy.exe.
struct Files {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::filesystem::path copy;
};

using PathPair = std::pair<std::filesystem::path, std::filesystem::path>;

struct IdentityCase {
  const char* name;
  std::function<PathPair(const Files&)> paths;
  bool same;
};

// Test names carry the case name, never the paths of the case.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

std::filesystem::path LongPathForm(const std::filesystem::path& path) { return L"\\\\?\\" + path.wstring(); }

std::wstring WithForwardSlashes(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'\\') c = L'/';
  }
  return text;
}

std::wstring Lowered(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// Identities as the file system could report them, compared without files:
// Wine reports the 64-bit inode as the ID of every file, so neither IDs that
// differ only in their high half (ReFS) nor IDs of zeros (file systems
// without IDs) come from real files here.
struct ComparisonCase {
  const char* name;
  FileIdentity first;
  FileIdentity second;
  bool same;
};

void PrintTo(const ComparisonCase& c, std::ostream* os) { *os << c.name; }

FileIdentity Identity(std::uint64_t volume, std::uint64_t low, std::uint64_t high = 0) {
  FileIdentity identity;
  identity.volumeSerial = volume;
  for (std::size_t i = 0; i < 8; ++i) {
    identity.fileId[i] = static_cast<std::uint8_t>(low >> (8 * i));
    identity.fileId[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
  }
  return identity;
}

class IdentityComparison : public testing::TestWithParam<ComparisonCase> {};

TEST_P(IdentityComparison, NeedsTheWholeIdAndANonZeroOne) {
  EXPECT_EQ(IsSameIdentity(GetParam().first, GetParam().second), GetParam().same);
  EXPECT_EQ(IsSameIdentity(GetParam().second, GetParam().first), GetParam().same);
}

const ComparisonCase kComparisonCases[] = {
    {"SameVolumeAndId", Identity(0x43000000, 0x5107cb), Identity(0x43000000, 0x5107cb), true},
    {"IdWithOnlyItsHighHalfSet", Identity(7, 0, 0x1234), Identity(7, 0, 0x1234), true},
    {"FullWidthSerialAndId", Identity(0x0123456789abcdef, 1, 2), Identity(0x0123456789abcdef, 1, 2), true},
    {"IdsDifferOnlyInTheHighHalf", Identity(7, 0x5107cb, 1), Identity(7, 0x5107cb, 2), false},
    {"IdsDifferInTheLowHalf", Identity(7, 0x5107cb), Identity(7, 0x5107ca), false},
    {"VolumesDiffer", Identity(0x43000000, 0x5107cb), Identity(0x5a000000, 0x5107cb), false},
    {"VolumesDifferOnlyInTheHighHalf", Identity(0x100000007, 9), Identity(7, 9), false},
    {"BothIdsZero", Identity(7, 0), Identity(7, 0), false},
};

INSTANTIATE_TEST_SUITE_P(Table, IdentityComparison, testing::ValuesIn(kComparisonCases),
                         [](const auto& info) { return std::string(info.param.name); });

class IdentityFiles : public testing::Test {
 protected:
  void SetUp() override {
    files.dir = dir.path();
    files.file = dir / L"Vemo.exe";
    files.copy = dir / L"Copy.exe";
    test::WriteBytes(files.file, test::PatternBytes(1000));
    test::WriteBytes(files.copy, test::PatternBytes(1000));
  }

  test::TempDir dir{L"identity", test::DriveCRoot()};
  Files files;
};

class IdentityTable : public IdentityFiles, public testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTable, AnswersByVolumeAndFileId) {
  const auto [first, second] = GetParam().paths(files);
  EXPECT_EQ(IsSameFile(first, second), GetParam().same) << first << " vs " << second;
  EXPECT_EQ(IsSameFile(second, first), GetParam().same) << second << " vs " << first;
}

const IdentityCase kIdentityCases[] = {
    {"SameText", [](const Files& f) { return PathPair{f.file, f.file}; }, true},
    {"ForwardSlashes", [](const Files& f) { return PathPair{f.file, WithForwardSlashes(f.file.wstring())}; }, true},
    {"OtherCase", [](const Files& f) { return PathPair{f.file, Lowered(f.file.wstring())}; }, true},
    {"DotDotInTheWay", [](const Files& f) { return PathPair{f.file, f.dir / L".." / f.dir.filename() / L"Vemo.exe"}; },
     true},
    // Both forms below are what std::filesystem::equivalent of this toolchain
    // answers false for.
    {"ThroughDriveZ", [](const Files& f) { return PathPair{f.file, test::ThroughDriveZ(f.file)}; }, true},
    {"LongPathPrefix", [](const Files& f) { return PathPair{f.file, LongPathForm(f.file)}; }, true},
    {"LongPathPrefixThroughDriveZ",
     [](const Files& f) { return PathPair{f.file, LongPathForm(test::ThroughDriveZ(f.file))}; }, true},
    {"FolderThroughDriveZ", [](const Files& f) { return PathPair{f.dir, test::ThroughDriveZ(f.dir)}; }, true},
    {"CopyWithTheSameBytes", [](const Files& f) { return PathPair{f.file, f.copy}; }, false},
    {"CopyThroughDriveZ", [](const Files& f) { return PathPair{f.file, test::ThroughDriveZ(f.copy)}; }, false},
    {"FileAndItsFolder", [](const Files& f) { return PathPair{f.file, f.dir}; }, false},
    {"SecondMissing", [](const Files& f) { return PathPair{f.file, f.dir / L"Missing.exe"}; }, false},
    {"BothTheSameMissingFile",
     [](const Files& f) { return PathPair{f.dir / L"Missing.exe", test::ThroughDriveZ(f.dir / L"Missing.exe")}; },
     false},
    {"InMissingFolder", [](const Files& f) { return PathPair{f.file, f.dir / L"absent" / L"Vemo.exe"}; }, false},
    {"Empty", [](const Files& f) { return PathPair{f.file, std::filesystem::path()}; }, false},
};

INSTANTIATE_TEST_SUITE_P(Table, IdentityTable, testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentityFiles, TwoHardLinksAreOneFile) {
  const std::filesystem::path link = dir / L"Link.exe";
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), files.file.c_str(), nullptr)) << GetLastError();
  EXPECT_TRUE(IsSameFile(files.file, link));
  EXPECT_TRUE(IsSameFile(test::ThroughDriveZ(link), files.file));
  EXPECT_FALSE(IsSameFile(link, files.copy));
}

// The parent's executable is open in its own process while the helper looks
// at it; a look that asked for more than the file's attributes would clash
// with a holder that shares nothing.
TEST_F(IdentityFiles, FileHeldWithoutSharingStillHasAnIdentity) {
  const UniqueFile held(
      CreateFileW(files.file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(static_cast<bool>(held)) << GetLastError();
  const UniqueFile reader(
      CreateFileW(files.file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr));
  ASSERT_FALSE(static_cast<bool>(reader)) << "the holder's share mode is not enforced";
  EXPECT_TRUE(IsSameFile(files.file, test::ThroughDriveZ(files.file)));
}

}  // namespace
}  // namespace vemo
