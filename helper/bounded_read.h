// Reading a small file without trusting its size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vemo {

// The file's first `maxBytes` bytes, or all of them when it is shorter;
// empty when it cannot be opened. Takes no more from the file than that and
// one fill of the stream's own buffer (BUFSIZ bytes), whatever the file has
// become since its size was last looked at, so a file that grows while it is
// read costs no more either.
std::string ReadAtMost(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace vemo
