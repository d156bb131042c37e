// Stand-ins for the installer and the application, shared by the helper's
// tests and the end-to-end tests. Both are real Windows programs; a test
// copies them into place and steers them through their command line or a
// small file beside them, and reads what they saw from a record beside them.
//
// vemo_stub_installer.exe, staged as the installer (a copy with bytes
// appended still runs, so tests pad it to any size they need):
//   reads   <its path>.control, optional, UTF-8 "key=value" lines:
//             exit-code=<decimal, 0 to 4294967295>  its exit code (default 0)
//             install-from=<path>   copy that file to <DIR>\bin\64bit\Vemo.exe,
//                                   DIR being the quoted /DIR="..." value of
//                                   its command line, as an installer would
//             try-own-image=1       first try what another program might do
//                                   to the running installer's file: open it
//                                   for writing, and rename it (renamed back
//                                   at once if that worked); the two error
//                                   codes (0 for success) go to
//                                   <its path>.own-image, UTF-8 lines
//                                   "write-open=<decimal>" and
//                                   "rename=<decimal>", written before the
//                                   record
//   writes  <its path>.record (below), does the install-from copy if asked,
//           then exits with exit-code. Without a control file it exits with 0;
//           an exit-code it cannot read, or a copy it cannot make, ends it with
//           ControlFileError instead.
//
// vemo_stub_app.exe, copied to <install location>\bin\64bit\Vemo.exe:
//   "<path>" --exit-on <event name>
//           the parent: creates or opens that named manual-reset event, waits
//           until it is signalled (the ready event, or one the test owns),
//           exits with 0. Writes nothing.
//   any other command line (the helper's relaunch gives only its own path)
//           writes <its path>.record and exits with 0. With a control file
//           <its path>.control holding "stay-until=<event name>", it stays
//           after writing the record until that named manual-reset event is
//           signalled (at most StayLimitMs, so a test that fails never
//           leaves it behind).
//
// A record is UTF-8, three lines each ending in LF: the raw command line
// (GetCommandLineW, not re-split), the current directory (GetCurrentDirectoryW)
// and the writer's process id in decimal. It is written to <record>.partial and
// renamed, so a record that exists is complete; the writer exits right after,
// unless told to stay.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo::stub {

inline constexpr std::wstring_view RecordSuffix = L".record";
inline constexpr std::wstring_view ControlSuffix = L".control";
inline constexpr std::wstring_view ExitOnSwitch = L"--exit-on";
inline constexpr std::string_view ExitCodeKey = "exit-code";
inline constexpr std::string_view InstallFromKey = "install-from";
inline constexpr std::string_view TryOwnImageKey = "try-own-image";
inline constexpr std::string_view StayUntilKey = "stay-until";
inline constexpr std::wstring_view OwnImageSuffix = L".own-image";
inline constexpr std::string_view WriteOpenKey = "write-open";
inline constexpr std::string_view RenameKey = "rename";
inline constexpr DWORD StayLimitMs = 60000;
// Where the stub installer writes the application below /DIR.
inline constexpr std::wstring_view InstalledAppRelativePath = L"bin\\64bit\\Vemo.exe";
inline constexpr DWORD ControlFileError = 0xBAD0C0DE;

struct Record {
  std::wstring commandLine;
  std::wstring currentDirectory;
  DWORD processId = 0;
};

inline std::filesystem::path RecordPath(const std::filesystem::path& program) {
  return std::filesystem::path(program.wstring() + std::wstring(RecordSuffix));
}

inline std::filesystem::path ControlPath(const std::filesystem::path& program) {
  return std::filesystem::path(program.wstring() + std::wstring(ControlSuffix));
}

inline std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

inline std::wstring FromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

inline std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with `text`; false when it could not all be written.
inline bool WriteTextFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out.flush());
}

// The "key=value" lines of a control or result file, in order; lines
// without '=' are skipped.
inline std::vector<std::pair<std::string, std::string>> KeyValueLines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return lines;
}

// None when the program has no control file.
inline std::vector<std::pair<std::string, std::string>> ReadControl(const std::filesystem::path& program) {
  const std::optional<std::string> text = ReadFileBytes(ControlPath(program));
  return text ? KeyValueLines(*text) : std::vector<std::pair<std::string, std::string>>{};
}

// What the stub installer met when it tried to change its own running file:
// the error of each attempt, 0 when it succeeded.
struct OwnImageTries {
  DWORD writeOpenError = 0;
  DWORD renameError = 0;
};

inline std::filesystem::path OwnImagePath(const std::filesystem::path& program) {
  return std::filesystem::path(program.wstring() + std::wstring(OwnImageSuffix));
}

// Absent when the installer made no such attempt.
inline std::optional<OwnImageTries> ReadOwnImageTries(const std::filesystem::path& program) {
  const std::optional<std::string> text = ReadFileBytes(OwnImagePath(program));
  if (!text) return std::nullopt;
  std::optional<DWORD> writeOpen;
  std::optional<DWORD> rename;
  for (const auto& [key, value] : KeyValueLines(*text)) {
    if (key == WriteOpenKey) writeOpen = static_cast<DWORD>(std::stoul(value));
    if (key == RenameKey) rename = static_cast<DWORD>(std::stoul(value));
  }
  if (!writeOpen || !rename) return std::nullopt;
  return OwnImageTries{*writeOpen, *rename};
}

// Absent while no complete record exists.
inline std::optional<Record> ReadRecord(const std::filesystem::path& program) {
  const std::optional<std::string> bytes = ReadFileBytes(RecordPath(program));
  if (!bytes) return std::nullopt;
  const std::size_t first = bytes->find('\n');
  const std::size_t second = first == std::string::npos ? first : bytes->find('\n', first + 1);
  const std::size_t third = second == std::string::npos ? second : bytes->find('\n', second + 1);
  if (third == std::string::npos) return std::nullopt;
  Record record;
  record.commandLine = FromUtf8(std::string_view(*bytes).substr(0, first));
  record.currentDirectory = FromUtf8(std::string_view(*bytes).substr(first + 1, second - first - 1));
  record.processId = static_cast<DWORD>(std::stoul(bytes->substr(second + 1, third - second - 1)));
  return record;
}

// Used by the stubs themselves.
inline bool WriteRecordOfThisProcess(const std::filesystem::path& program) {
  std::wstring directory(32768, L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
  directory.resize(length);
  const std::string text = ToUtf8(GetCommandLineW()) + "\n" + ToUtf8(directory) + "\n" +
                           std::to_string(GetCurrentProcessId()) + "\n";
  const std::filesystem::path record = RecordPath(program);
  const std::filesystem::path partial(record.wstring() + L".partial");
  if (!WriteTextFile(partial, text)) return false;
  return MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

inline void WriteControl(const std::filesystem::path& program, const std::string& text) {
  WriteTextFile(ControlPath(program), text);
}

inline void WriteInstallerControl(const std::filesystem::path& program, std::uint32_t exitCode,
                                  const std::filesystem::path& installFrom = {}, bool tryOwnImage = false) {
  std::string text = std::string(ExitCodeKey) + "=" + std::to_string(exitCode) + "\n";
  if (!installFrom.empty()) text += std::string(InstallFromKey) + "=" + ToUtf8(installFrom.wstring()) + "\n";
  if (tryOwnImage) text += std::string(TryOwnImageKey) + "=1\n";
  WriteControl(program, text);
}

// The relaunched stub application stays until `eventName` is signalled.
inline void WriteAppControl(const std::filesystem::path& program, const std::wstring& eventName) {
  WriteControl(program, std::string(StayUntilKey) + "=" + ToUtf8(eventName) + "\n");
}

// This program's own executable file.
inline std::filesystem::path OwnPath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return std::filesystem::path(path);
}

}  // namespace vemo::stub
