#include "support/test_files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>

#include "test_config.h"
#include "verification/signature.h"

namespace vemo::test {

TempDir::TempDir(std::wstring_view label) : TempDir(label, VEMO_TEST_ROOT) {}

TempDir::TempDir(std::wstring_view label, const std::filesystem::path& parent) {
  static std::atomic<unsigned> counter{0};
  path_ = parent / (std::wstring(label) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path DriveCRoot() { return L"C:\\vemo-test-files"; }

std::filesystem::path ThroughDriveZ(const std::filesystem::path& onDriveC) {
  const std::wstring text = onDriveC.wstring();
  if (text.size() < 3 || (text[0] != L'C' && text[0] != L'c') || text[1] != L':' ||
      (text[2] != L'\\' && text[2] != L'/')) {
    throw std::invalid_argument("not a path on drive C:");
  }
  return std::wstring(VEMO_TEST_DRIVE_C_THROUGH_Z) + text.substr(2);
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write test file");
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::wstring> FileNames(const std::filesystem::path& directory) {
  std::vector<std::wstring> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
    names.push_back(entry.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string PatternBytes(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xff);
  }
  return bytes;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hasher;
  Sha256Update(hasher, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  const auto digest = Sha256Finish(hasher);
  return EncodeHex(std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

}  // namespace vemo::test
