/*
 * Checks VerifyInstallerFile against files placed in a temporary directory. Each file is built
 * from an Installer that pairs what lies on disk with the size and digest a manifest claims. Each
 * table case builds an Installer, Place writes it under a fixed name, ManifestFor copies the
 * claims into an UpdateManifest, and the test compares the verdict with the case's expected
 * result. Further tests check that a refused file is left unchanged, that reading through a
 * CountingPipe stops about one block past the claimed size, and how the check fares while another
 * handle holds the file open with a given share mode.
 */
#include "verification/installer_check.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/counting_pipe.h"
#include "support/test_files.h"
#include "verification/handles.h"
#include "verification/manifest.h"

namespace vemo {
namespace {

// What lies at the checked path, and what the manifest claims about it.
struct Installer {
  // Only File makes Place write bytes. Missing leaves the path absent and Directory puts a
  // directory there, so bytes are ignored for those two kinds.
  enum class Kind { File, Missing, Directory } kind = Kind::File;
  // bytes is the content on disk, while size and sha256Hex are only the manifest's claims and may
  // disagree with it.
  std::string bytes;
  std::uint64_t size = 0;
  std::string sha256Hex;
};

// A file that matches its manifest exactly.
Installer Matching(std::size_t length, std::uint32_t seed = 1) {
  // Size and digest are both taken from the same bytes, so every case starts from a file that
  // verifies and then changes one thing.
  Installer installer;
  installer.bytes = test::PatternBytes(length, seed);
  installer.size = length;
  installer.sha256Hex = test::Sha256Hex(installer.bytes);
  return installer;
}

// Only a to f are raised, which are the only letters a lower-case hex digest can contain.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

struct InstallerCase {
  std::string name;
  std::function<Installer()> installer;
  // verifies is the result VerifyInstallerFile must return for the case.
  bool verifies;
};

// Test names carry the case name, never the bytes of the case.
void PrintTo(const InstallerCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t Length = 100000;

// Case names become test names through the generator at INSTANTIATE_TEST_SUITE_P, so each must be
// unique and use only letters, digits and underscores.
std::vector<InstallerCase> InstallerCases() {
  return {
      {"ExactSizeAndDigest", [] { return Matching(Length); }, true},
      {"OneBlock", [] { return Matching(ReadChunkBytes); }, true},
      {"ExactMultipleOfBlock", [] { return Matching(3 * ReadChunkBytes); }, true},
      {"OneByteOverBlock", [] { return Matching(ReadChunkBytes + 1); }, true},
      // The digest matches the bytes on disk: only the size can refuse it.
      {"OneByteShort",
       [] {
         // The file holds 99999 bytes and the digest is of those bytes, so only the claimed size
         // of 100000 can refuse it.
         Installer installer = Matching(Length - 1);
         installer.size = Length;
         return installer;
       },
       false},
      // The digest matches the first `size` bytes: a check that stopped
      // reading at `size` would accept it.
      {"OneByteLong",
       [] {
         Installer installer = Matching(Length);
         // One extra byte while size still claims 100000, so the digest covers only the first
         // 100000 bytes on disk.
         installer.bytes += 'x';
         return installer;
       },
       false},
      {"OneByteLongAtBlockEdge",
       [] {
         Installer installer = Matching(ReadChunkBytes);
         // The claimed size ends exactly on a ReadChunkBytes boundary, and the surplus byte begins
         // the next block.
         installer.bytes += 'x';
         return installer;
       },
       false},
      {"FarLonger",
       [] {
         Installer installer = Matching(Length);
         // Two million extra bytes (20 × 100000) from a different seed follow the claimed 100000.
         installer.bytes += test::PatternBytes(20 * Length, 2);
         return installer;
       },
       false},
      {"FirstByteChanged",
       [] {
         Installer installer = Matching(Length);
         // This case flips the low bit of the first byte, and the next cases flip the high bit of
         // the byte at 50000 and the low bit of the last byte. The size stays right in all three,
         // so only the digest can refuse them.
         installer.bytes.front() = static_cast<char>(installer.bytes.front() ^ 0x01);
         return installer;
       },
       false},
      {"MiddleByteChanged",
       [] {
         Installer installer = Matching(Length);
         installer.bytes[Length / 2] = static_cast<char>(installer.bytes[Length / 2] ^ 0x80);
         return installer;
       },
       false},
      {"LastByteChanged",
       [] {
         Installer installer = Matching(Length);
         installer.bytes.back() = static_cast<char>(installer.bytes.back() ^ 0x01);
         return installer;
       },
       false},
      {"OtherFilesDigest",
       [] {
         Installer installer = Matching(Length);
         // A digest of another pattern of the same length is well formed and the size matches, so
         // only hashing the file's real bytes can refuse it.
         installer.sha256Hex = test::Sha256Hex(test::PatternBytes(Length, 3));
         return installer;
       },
       false},
      {"Missing",
       [] {
         Installer installer = Matching(Length);
         installer.kind = Installer::Kind::Missing;
         return installer;
       },
       false},
      {"Directory",
       [] {
         Installer installer = Matching(Length);
         installer.kind = Installer::Kind::Directory;
         return installer;
       },
       false},
      {"EmptyFile",
       [] {
         Installer installer = Matching(Length);
         // An empty file is checked against a claim of 100000 bytes and the digest of the full
         // pattern.
         installer.bytes.clear();
         return installer;
       },
       false},
      {"UpperCaseDigest",
       [] {
         Installer installer = Matching(Length);
         // The digest names the right bytes but in upper case, and the check must not accept it.
         installer.sha256Hex = Upper(installer.sha256Hex);
         return installer;
       },
       false},
      {"Digest62Digits",
       [] {
         Installer installer = Matching(Length);
         // Cutting the digest to 62 digits, or lengthening it to 66 in the next case, keeps the
         // right digest as a prefix, so a comparison of only the shorter length would accept them.
         installer.sha256Hex.resize(62);
         return installer;
       },
       false},
      {"Digest66Digits",
       [] {
         Installer installer = Matching(Length);
         installer.sha256Hex += "00";
         return installer;
       },
       false},
      {"EmptyDigest",
       [] {
         Installer installer = Matching(Length);
         // An empty claimed digest must not count as a match.
         installer.sha256Hex.clear();
         return installer;
       },
       false},
  };
}

std::filesystem::path Place(const test::TempDir& dir, const Installer& installer) {
  // Every case uses the same file name, and each test builds its own TempDir to hold it.
  const std::filesystem::path path = dir / L"Vemo-update-1.exe";
  switch (installer.kind) {
    case Installer::Kind::File:
      test::WriteBytes(path, installer.bytes);
      break;
    case Installer::Kind::Directory:
      std::filesystem::create_directory(path);
      break;
    // Nothing is written, so the returned path names nothing.
    case Installer::Kind::Missing:
      break;
  }
  return path;
}

// Only size and sha256Hex are filled in, and every other manifest field keeps its default.
UpdateManifest ManifestFor(const Installer& installer) {
  UpdateManifest manifest;
  manifest.size = installer.size;
  manifest.sha256Hex = installer.sha256Hex;
  return manifest;
}

class VerifyInstallerFileTable : public testing::TestWithParam<InstallerCase> {};

TEST_P(VerifyInstallerFileTable, AnswersExactly) {
  test::TempDir dir(L"installer");
  const Installer installer = GetParam().installer();
  const std::filesystem::path path = Place(dir, installer);
  // path.wstring() hands the check the same wide path that Place wrote to.
  EXPECT_EQ(VerifyInstallerFile(path.wstring(), ManifestFor(installer)), GetParam().verifies);
}

INSTANTIATE_TEST_SUITE_P(Files, VerifyInstallerFileTable, testing::ValuesIn(InstallerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(VerifyInstallerFile, LeavesTheFileAsItWas) {
  test::TempDir dir(L"installer");
  Installer installer = Matching(Length);
  // A claimed size one above the real 100000 bytes forces a refusal. The file must then still hold
  // exactly what was written, so refusing must not truncate, rewrite or delete it.
  installer.size = Length + 1;
  const std::filesystem::path path = Place(dir, installer);
  EXPECT_FALSE(VerifyInstallerFile(path.wstring(), ManifestFor(installer)));
  EXPECT_EQ(test::ReadBytes(path), installer.bytes);
}

// Far more bytes than claimed must cost no more than the claim and one block.
TEST(VerifyInstallerFile, StopsReadingOneBlockPastTheClaimedSize) {
  Installer installer = Matching(Length);
  installer.bytes += test::PatternBytes(40 * Length, 2);
  // The pipe serves the claimed 100000 bytes plus four million more, and Finish reports how many
  // of them the check took.
  test::CountingPipe pipe(installer.bytes);
  EXPECT_FALSE(VerifyInstallerFile(pipe.path(), ManifestFor(installer)));
  const std::uint64_t taken = pipe.Finish();
  // Together the two bounds say the check read at least the claimed 100000 bytes and at most
  // ReadChunkBytes beyond them.
  EXPECT_GE(taken, installer.size);
  EXPECT_LE(taken, installer.size + ReadChunkBytes);
}

// The helper holds the staged installer like this while it verifies it:
// others may read, nobody may write.
struct ShareCase {
  std::string name;
  DWORD access;
  // access and share are passed to the holder's CreateFileW, and verifies is the expected verdict
  // while that handle is open.
  DWORD share;
  bool verifies;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

std::vector<ShareCase> ShareCases() {
  // Windows refuses a second open if the holder's share mode forbids the access it asks for, or if
  // its own share mode forbids access the holder already has. So ReadSharedForReading passes only
  // if the check asks for read access alone, and ReadWriteSharedForReading passes only if the
  // check's share mode allows writing.
  return {
      {"ReadSharedForReading", GENERIC_READ, FILE_SHARE_READ, true},
      {"ReadSharedForReadingAndWriting", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"ReadWriteSharedForReading", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true},
      // No access at all for anyone else: the check cannot open the file.
      {"ReadNotShared", GENERIC_READ, 0, false},
  };
}

class VerifyInstallerFileWhileOpen : public testing::TestWithParam<ShareCase> {};

TEST_P(VerifyInstallerFileWhileOpen, HonoursTheHoldersShareMode) {
  test::TempDir dir(L"installer");
  const Installer installer = Matching(Length);
  const std::filesystem::path path = Place(dir, installer);
  // held lives until the end of the test body, so the check runs while this handle is still open.
  UniqueFile held(CreateFileW(path.c_str(), GetParam().access, GetParam().share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  // ASSERT stops the test if the holder itself cannot open the file, so a setup failure is not
  // read as the check's verdict.
  ASSERT_TRUE(held) << "CreateFileW failed with " << GetLastError();
  EXPECT_EQ(VerifyInstallerFile(path.wstring(), ManifestFor(installer)), GetParam().verifies);
}

INSTANTIATE_TEST_SUITE_P(Holders, VerifyInstallerFileWhileOpen, testing::ValuesIn(ShareCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vemo
