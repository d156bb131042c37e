#include "verification/install_location.h"

#include <windows.h>

#include <vector>

namespace vemo {
namespace {

// 32767 characters and a terminator: the longest path or REG_SZ we read whole.
constexpr DWORD BufferChars = 32768;

}  // namespace

std::wstring ReadInstallLocation() {
  std::vector<wchar_t> buffer(BufferChars, L'\0');
  DWORD bytes = BufferChars * sizeof(wchar_t);
  const std::wstring keyPath(UninstallKeyPath);
  const std::wstring valueName(InstallLocationValueName);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, keyPath.c_str(), valueName.c_str(), RRF_RT_REG_SZ,
                                      nullptr, buffer.data(), &bytes);
  if (status != ERROR_SUCCESS) return {};
  // Stops at the first NUL: whatever follows an embedded NUL is dropped.
  return std::wstring(buffer.data());
}

std::wstring ExecutablePath() {
  std::vector<wchar_t> buffer(BufferChars, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), BufferChars);
  // BufferChars itself means the path was cut to fit; never return it cut.
  if (length == 0 || length >= BufferChars) return {};
  return std::wstring(buffer.data(), length);
}

std::filesystem::path InstalledExecutablePath(const std::wstring& installLocation) {
  return std::filesystem::path(installLocation) / std::wstring(AppRelativePath);
}

}  // namespace vemo
