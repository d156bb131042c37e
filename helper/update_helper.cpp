// The helper's whole run, on one thread, in this order:
//
//   arguments   exactly four; entry 1 a non-zero decimal process id .... 2
//   opening     the parent (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION)
//               and the ready event (EVENT_MODIFY_STATE); both are tried,
//               either missing ............................................ 3
//   parent      its image path unreadable; no install location; a double
//               quote in the install location or the installer path; its
//               image is not the installed executable by file identity ..... 4
//   sidecar     <installer>.manifest missing or above 4096 bytes, by its size
//               or by what reading it gives (read to 4097 bytes at most) ... 4
//               (otherwise parsed with our own clock, so a manifest that
//               expired since the download is refused below)
//   hold        the installer opened for reading, sharing reading only and
//               not following a reparse point: from here until it has run
//               nobody can change, rename or delete it
//   checks      a. installed executable not a regular file ................ 4
//                  (its status query failing otherwise throws ............. 8)
//               b. sidecar did not parse .................................. 4
//               c. version not newer than CurrentVersion .................. 4
//               d. bad signature, or the installer could not be held ...... 4
//               e. installer's information unreadable or a reparse point .. 4
//               f. installer's size or SHA-256 not the manifest's ......... 4
//   signal      the ready event is set and closed: the application exits
//   wait        the parent gets ParentExitTimeoutMs to exit ............... 5
//               (no installer run, no warning, no relaunch)
//   install     the parent handle closed; the installer run silently into the
//               install location and waited for; then the held installer
//               released. Not started, or its code unreadable ............. 6
//               otherwise its own exit code
//   warn        any code but 0: the notifier if it has a target, else the box
//   relaunch    the installed executable, in its own directory, whatever the
//               installer did; a failed start changes nothing
//
// Any exception ends the run with 8 after every handle held was released; a
// notifier that throws therefore means no relaunch. Every refusal before the
// signal leaves the application running, and the client reports it.
#include "helper/update_helper.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "helper/bounded_read.h"
#include "helper/command_lines.h"
#include "verification/file_identity.h"
#include "verification/handles.h"
#include "verification/install_location.h"
#include "verification/installer_check.h"
#include "verification/manifest.h"
#include "verification/signature.h"
#include "verification/version.h"

namespace vemo {
namespace {

constexpr std::int32_t Code(HelperExitCode code) { return static_cast<std::int32_t>(code); }

// 32767 characters and a terminator: the longest Win32 path.
constexpr DWORD ImagePathChars = 32768;

std::optional<std::wstring> ProcessImagePath(HANDLE process) {
  std::vector<wchar_t> buffer(ImagePathChars, L'\0');
  DWORD size = ImagePathChars;
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
  return std::wstring(buffer.data(), size);
}

std::uint64_t NowSeconds() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return static_cast<std::uint64_t>(micros) / 1000000u;
}

bool IsHeldRegularFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::int32_t Run(std::uint32_t parentId, const std::wstring& eventName, const std::wstring& installerPath,
                 const FailureNotifier& notifier) {
  // Declared in this order so that a refusal releases the installer, then
  // the event, then the parent.
  UniqueHandle parent(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId));
  UniqueHandle readyEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str()));
  if (!parent || !readyEvent) return Code(HelperExitCode::CannotOpenParent);

  const std::wstring installLocation = ReadInstallLocation();
  const std::filesystem::path installedExecutable = InstalledExecutablePath(installLocation);

  const std::optional<std::wstring> imagePath = ProcessImagePath(parent.get());
  if (!imagePath) return Code(HelperExitCode::VerificationFailed);
  if (installLocation.empty() || ContainsDoubleQuote(installLocation) || ContainsDoubleQuote(installerPath)) {
    return Code(HelperExitCode::VerificationFailed);
  }
  if (!IsSameFile(*imagePath, installedExecutable)) return Code(HelperExitCode::VerificationFailed);

  const std::filesystem::path sidecarPath(installerPath + std::wstring(SidecarExtension));
  std::error_code sizeError;
  const std::uintmax_t sidecarSize = std::filesystem::file_size(sidecarPath, sizeError);
  if (sizeError || !SidecarSizeAcceptable(sidecarSize)) return Code(HelperExitCode::VerificationFailed);
  // Load-bearing: the size above was taken before the file was opened, and
  // the file may have grown since. One byte past the limit is enough to see
  // that it is no longer a manifest; reading on could exhaust memory.
  const std::string sidecar = ReadAtMost(sidecarPath, MaxManifestBytes + 1);
  if (!SidecarSizeAcceptable(sidecar.size())) return Code(HelperExitCode::VerificationFailed);
  const std::optional<UpdateManifest> manifest = ParseUpdateManifest(sidecar, NowSeconds());

  // Load-bearing: held before the checks and until the installer has run, so
  // the file that runs is the file that was verified.
  UniqueFile installer(CreateFileW(installerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));

  // Throws on any failure but "not found", which is meant to end in 8.
  if (!std::filesystem::is_regular_file(std::filesystem::status(installedExecutable)) || !manifest ||
      !IsNewerVersion(manifest->version, CurrentVersion) || !VerifyManifestSignature(*manifest) || !installer ||
      !IsHeldRegularFile(installer.get()) || !VerifyInstallerFile(installerPath, *manifest)) {
    return Code(HelperExitCode::VerificationFailed);
  }

  SetEvent(readyEvent.get());
  readyEvent.reset();

  if (WaitForSingleObject(parent.get(), ParentExitTimeoutMs) != WAIT_OBJECT_0) {
    parent.reset();
    installer.reset();
    return Code(HelperExitCode::ParentDidNotExit);
  }
  parent.reset();

  std::wstring installerCommandLine = InstallerCommandLine(installerPath, installLocation);
  DWORD exitCode = static_cast<DWORD>(HelperExitCode::InstallerNotStarted);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (CreateProcessW(installerPath.c_str(), installerCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     installLocation.c_str(), &startup, &started)) {
    UniqueHandle installerProcess(started.hProcess);
    UniqueHandle installerThread(started.hThread);
    installerThread.reset();
    WaitForSingleObject(installerProcess.get(), INFINITE);
    DWORD installerCode = 0;
    if (GetExitCodeProcess(installerProcess.get(), &installerCode)) exitCode = installerCode;
    installerProcess.reset();
  }
  installer.reset();

  if (exitCode != 0) {
    if (notifier) {
      notifier();
    } else {
      const std::wstring text(FailureWarningText);
      const std::wstring caption(FailureWarningCaption);
      MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    }
  }

  // Even after a failed installer: the user gets the application back, old
  // or new, rather than nothing.
  const std::wstring executable = installedExecutable.wstring();
  const std::wstring workingDirectory = installedExecutable.parent_path().wstring();
  std::wstring relaunchCommandLine = RelaunchCommandLine(executable);
  if (CreateProcessW(executable.c_str(), relaunchCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     workingDirectory.c_str(), &startup, &started)) {
    // Not waited for: the helper's work ends with the start.
    UniqueHandle appProcess(started.hProcess);
    UniqueHandle appThread(started.hThread);
    appThread.reset();
    appProcess.reset();
  }
  return static_cast<std::int32_t>(exitCode);
}

}  // namespace

std::int32_t RunUpdateHelper(int argc, wchar_t** argv, const FailureNotifier& notifier) {
  if (argc != 4 || argv == nullptr) return Code(HelperExitCode::InvalidArguments);
  try {
    const std::optional<std::uint32_t> parentId = ParseParentProcessId(argv[1]);
    if (!parentId) return Code(HelperExitCode::InvalidArguments);
    const std::wstring eventName(argv[2]);
    const std::wstring installerPath(argv[3]);
    return Run(*parentId, eventName, installerPath, notifier);
  } catch (...) {
    return Code(HelperExitCode::UnexpectedError);
  }
}

}  // namespace vemo
