#include "restart_text.h"

#ifdef _WINDOWS_
#error "restart_text.cpp is pure code: it must not include Windows headers"
#endif

#include <stdexcept>

#include "cache_files.h"

namespace vemo {

std::wstring ReadyEventName(std::uint32_t processId, std::uint64_t ticks) {
  return std::wstring(ReadyEventPrefix) + std::to_wstring(processId) + L"." + std::to_wstring(ticks);
}

std::wstring HelperCommandLine(std::wstring_view helperCopy, std::uint32_t processId, std::wstring_view eventName,
                               std::wstring_view installerPath) {
  std::wstring line;
  line += L'"';
  line += helperCopy;
  line += L"\" ";
  line += std::to_wstring(processId);
  line += L" \"";
  line += eventName;
  line += L"\" \"";
  line += installerPath;
  line += L'"';
  return line;
}

std::string SidecarText(const UpdateManifest& manifest) {
  return manifest.signedText + EncodeHex(manifest.signature) + "\n";
}

std::wstring InstallerRequestPath(std::string_view url) {
  if (url.size() < UpdateOrigin.size()) throw std::out_of_range("installer URL is shorter than the update origin");
  const std::string_view rest = url.substr(UpdateOrigin.size());
  std::wstring path;
  path.reserve(rest.size());
  for (const char c : rest) path += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

}  // namespace vemo
