// Stands in for the Inno Setup installer; its protocol is in stub_protocol.h.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "stub_protocol.h"

namespace {

// The quoted value of /DIR="..." on the raw command line, or empty.
std::wstring TargetDirectory(std::wstring_view commandLine) {
  constexpr std::wstring_view Switch = L"/DIR=\"";
  const std::size_t start = commandLine.find(Switch);
  if (start == std::wstring_view::npos) return {};
  const std::size_t valueStart = start + Switch.size();
  const std::size_t end = commandLine.find(L'"', valueStart);
  if (end == std::wstring_view::npos) return {};
  return std::wstring(commandLine.substr(valueStart, end - valueStart));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  namespace stub = vemo::stub;
  const std::filesystem::path self = stub::OwnPath();
  DWORD exitCode = 0;
  std::filesystem::path installFrom;
  if (const auto control = stub::ReadFileBytes(stub::ControlPath(self))) {
    std::string_view rest = *control;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = line.substr(0, equals);
      const std::string value(line.substr(equals + 1));
      if (key == stub::ExitCodeKey) {
        try {
          exitCode = static_cast<DWORD>(std::stoul(value));
        } catch (...) {
          return static_cast<int>(stub::ControlFileError);
        }
      } else if (key == stub::InstallFromKey) {
        installFrom = stub::FromUtf8(value);
      }
    }
  }
  if (!stub::WriteRecordOfThisProcess(self)) return static_cast<int>(stub::ControlFileError);
  if (!installFrom.empty()) {
    const std::wstring directory = TargetDirectory(GetCommandLineW());
    if (directory.empty()) return static_cast<int>(stub::ControlFileError);
    const std::filesystem::path target =
        std::filesystem::path(directory) / std::wstring(stub::InstalledAppRelativePath);
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (!CopyFileW(installFrom.c_str(), target.c_str(), FALSE)) return static_cast<int>(stub::ControlFileError);
  }
  return static_cast<int>(exitCode);
}
