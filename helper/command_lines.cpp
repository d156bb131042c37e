#include "helper/command_lines.h"

#include <cwchar>

#include "verification/manifest.h"

#ifdef _WINDOWS_
#error "command_lines.cpp is pure: it must not include Windows headers"
#endif

namespace vemo {

std::optional<std::uint32_t> ParseParentProcessId(const wchar_t* text) {
  wchar_t* end = nullptr;
  // errno is deliberately not consulted: an overflow saturates and is kept.
  const unsigned long value = std::wcstoul(text, &end, 10);
  if (value == 0 || end == nullptr || *end != L'\0') return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool SidecarSizeAcceptable(std::uintmax_t size) { return size <= MaxManifestBytes; }

std::wstring InstallerCommandLine(std::wstring_view installerPath, std::wstring_view installLocation) {
  std::wstring line;
  line.reserve(installerPath.size() * 2 + installLocation.size() + InstallerSilentSwitches.size() + 16);
  line += L'"';
  line += installerPath;
  line += L"\" ";
  line += InstallerSilentSwitches;
  line += L'"';
  line += installLocation;
  line += L"\" /LOG=\"";
  line += installerPath;
  line += L".log\"";
  return line;
}

std::wstring RelaunchCommandLine(std::wstring_view executablePath) {
  std::wstring line;
  line.reserve(executablePath.size() + 2);
  line += L'"';
  line += executablePath;
  line += L'"';
  return line;
}

}  // namespace vemo
