// Closing the cache's partial file, whose "no file" value is
// INVALID_HANDLE_VALUE rather than null.
#pragma once

#include <windows.h>

namespace vemo {

// Closes unless `handle` is INVALID_HANDLE_VALUE; never throws.
void CloseFileHandle(HANDLE handle) noexcept;

}  // namespace vemo
