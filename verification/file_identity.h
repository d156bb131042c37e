// Whether two paths reach one file, judged by what the file system says
// about the file rather than by the text of the paths.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace vemo {

// What makes a file itself on one machine: the serial number of its volume
// and its ID within that volume.
struct FileIdentity {
  std::uint64_t volumeSerial = 0;
  // The 128-bit file ID. Where the file system offers only the 64-bit file
  // index, that index fills the low eight bytes and the rest stay zero.
  std::array<std::uint8_t, 16> fileId{};
};

// Equal volumes and equal IDs, all 128 bits of them (on ReFS the low 64 are
// not unique). An ID of all zeros is no identity: file systems without file
// IDs report zeros for every file, so it answers false even against itself.
bool IsSameIdentity(const FileIdentity& first, const FileIdentity& second) noexcept;

// True only when both paths open and their identities are the same by
// IsSameIdentity. So C:\x, \\?\C:\x, a substituted or mapped drive's form of
// C:\x and a hard link to it all answer true against C:\x. A missing,
// unopenable or unreadable path answers false. Never throws.
bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second) noexcept;

}  // namespace vemo
