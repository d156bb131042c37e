// Reading a small file without trusting its size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vemo {

// The file's first `maxBytes` bytes, or all of them when it is shorter;
// empty when it cannot be opened. Never reads further, whatever the file
// has become since its size was last looked at, so a file that grows while
// it is read costs at most `maxBytes`.
std::string ReadAtMost(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace vemo
