// Is this file exactly the installer a verified manifest describes?
#pragma once

#include <cstddef>
#include <string>

#include "verification/manifest.h"

namespace vemo {

// Block size of every file read here and of every HTTPS read.
inline constexpr std::size_t ReadChunkBytes = 65536;

// True only when the file at `path` has exactly manifest.size bytes whose
// SHA-256 is manifest.sha256Hex. Reads at most size + one block, so an
// oversized file costs no more than a right-sized one. Opens the file for
// reading while sharing reading and writing, so it works while the caller
// holds the file open too. Never throws.
bool VerifyInstallerFile(const std::wstring& path, const UpdateManifest& manifest);

}  // namespace vemo
