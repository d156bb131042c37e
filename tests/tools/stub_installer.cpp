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

// What anyone else meets who tries to change this file while it runs: the
// helper's hold should refuse both, whatever the platform itself allows for
// a running program's image.
bool TryOwnImage(const std::filesystem::path& self) {
  namespace stub = vemo::stub;
  const HANDLE writable = CreateFileW(self.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD writeOpenError = writable == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (writable != INVALID_HANDLE_VALUE) CloseHandle(writable);

  const std::wstring moved = self.wstring() + L".moved";
  const DWORD renameError = MoveFileW(self.c_str(), moved.c_str()) ? 0 : GetLastError();
  if (renameError == 0) MoveFileW(moved.c_str(), self.c_str());

  const std::string text = std::string(stub::WriteOpenKey) + "=" + std::to_string(writeOpenError) + "\n" +
                           std::string(stub::RenameKey) + "=" + std::to_string(renameError) + "\n";
  return stub::WriteTextFile(stub::OwnImagePath(self), text);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  namespace stub = vemo::stub;
  const std::filesystem::path self = stub::OwnPath();
  DWORD exitCode = 0;
  std::filesystem::path installFrom;
  bool tryOwnImage = false;
  for (const auto& [key, value] : stub::ReadControl(self)) {
    if (key == stub::ExitCodeKey) {
      try {
        exitCode = static_cast<DWORD>(std::stoul(value));
      } catch (...) {
        return static_cast<int>(stub::ControlFileError);
      }
    } else if (key == stub::InstallFromKey) {
      installFrom = stub::FromUtf8(value);
    } else if (key == stub::TryOwnImageKey) {
      tryOwnImage = true;
    }
  }
  if (tryOwnImage && !TryOwnImage(self)) return static_cast<int>(stub::ControlFileError);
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
