#include "support/registry.h"

#include <stdexcept>

#include "verification/install_location.h"

namespace vemo::test {

ScopedHkcuOverride::ScopedHkcuOverride() {
  scratchPath_ = L"Software\\VemoTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64());
  if (RegCreateKeyExW(HKEY_CURRENT_USER, scratchPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      scratch_.put(), nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create scratch registry key");
  }
  if (RegOverridePredefKey(HKEY_CURRENT_USER, scratch_.get()) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot redirect HKEY_CURRENT_USER");
  }
}

ScopedHkcuOverride::~ScopedHkcuOverride() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  scratch_.reset();
  RegDeleteTreeW(HKEY_CURRENT_USER, scratchPath_.c_str());
}

void SetInstallLocationRaw(DWORD type, const void* data, DWORD bytes) {
  UniqueRegKey key;
  const std::wstring path(UninstallKeyPath);
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create uninstall key");
  }
  const std::wstring name(InstallLocationValueName);
  if (RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot write InstallLocation");
  }
}

void SetInstallLocationValue(std::wstring_view location) {
  const std::wstring text(location);
  SetInstallLocationRaw(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void DeleteUninstallKey() {
  const std::wstring path(UninstallKeyPath);
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
}

}  // namespace vemo::test
