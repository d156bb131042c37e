// The per-user uninstall key for tests.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "verification/handles.h"

namespace vemo::test {

// Redirects HKEY_CURRENT_USER of this process to a private scratch key for
// its lifetime, so in-process tests never touch the real per-user key and
// can run in parallel. Out-of-process tests cannot use this: they write the
// real key under the CTest resource lock "uninstall_key".
class ScopedHkcuOverride {
 public:
  ScopedHkcuOverride();
  ~ScopedHkcuOverride();
  ScopedHkcuOverride(const ScopedHkcuOverride&) = delete;
  ScopedHkcuOverride& operator=(const ScopedHkcuOverride&) = delete;

 private:
  std::wstring scratchPath_;
  UniqueRegKey scratch_;
};

// Under whatever HKEY_CURRENT_USER is for this process.
void SetInstallLocationValue(std::wstring_view location);
void SetInstallLocationRaw(DWORD type, const void* data, DWORD bytes);
void DeleteUninstallKey();

}  // namespace vemo::test
