// Whether two paths reach one file, judged by what the file system says
// about the file rather than by the text of the paths.
#pragma once

#include <filesystem>

namespace vemo {

// True only when both paths open and name the same file: the volume serial
// number and the file index of the two handles are equal. So C:\x, \\?\C:\x,
// a substituted or mapped drive's form of C:\x and a hard link to it all
// answer true against C:\x. A missing, unopenable or unreadable path answers
// false. Never throws.
bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second) noexcept;

}  // namespace vemo
