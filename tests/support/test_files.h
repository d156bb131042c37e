// Real files for tests, always below the build tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::test {

// A fresh folder below the build tree's test-files folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::wstring_view label = L"t");
  // The same below `parent` instead (DriveCRoot(), for instance).
  TempDir(std::wstring_view label, const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::wstring_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// C:\vemo-test-files: on the Wine prefix's drive C:, which lies inside the
// build tree, for tests that reach one file through two drive letters.
std::filesystem::path DriveCRoot();

// A path on drive C: as drive Z: (the host's /) names the same file:
// C:\x -> Z:\<build tree>\wineprefix\drive_c\x. Throws for any other path.
std::filesystem::path ThroughDriveZ(const std::filesystem::path& onDriveC);

void WriteBytes(const std::filesystem::path& path, std::string_view bytes);
std::string ReadBytes(const std::filesystem::path& path);

// The names of the entries of a folder, sorted; none when it is missing.
std::vector<std::wstring> FileNames(const std::filesystem::path& directory);

// Deterministic, non-repeating-looking content of the given length.
std::string PatternBytes(std::size_t length, std::uint32_t seed = 1);

// SHA-256 of bytes as 64 lower-case hex digits (computed with CNG).
std::string Sha256Hex(std::string_view bytes);

}  // namespace vemo::test
