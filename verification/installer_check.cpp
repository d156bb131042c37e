#include "verification/installer_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "verification/signature.h"

namespace vemo {

bool VerifyInstallerFile(const std::wstring& path, const UpdateManifest& manifest) {
  try {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) return false;

    Sha256 hasher;
    // One buffer for the whole call: nothing is allocated per block.
    const auto buffer = std::make_unique<char[]>(ReadChunkBytes);
    std::uint64_t total = 0;
    while (file) {
      file.read(buffer.get(), ReadChunkBytes);
      const auto count = static_cast<std::uint64_t>(file.gcount());
      total += count;
      if (total > manifest.size) return false;
      if (count != 0) Sha256Update(hasher, buffer.get(), static_cast<std::uint32_t>(count));
    }
    if (!file.eof() || file.bad() || total != manifest.size) return false;

    const std::array<std::uint8_t, 32> digest = Sha256Finish(hasher);
    const std::vector<std::uint8_t> expected = DecodeHex(manifest.sha256Hex);
    if (expected.size() != digest.size()) return false;
    return std::equal(expected.begin(), expected.end(), digest.begin());
  } catch (...) {
    return false;
  }
}

}  // namespace vemo
