// Restart hand-off: starts the helper on the staged installer and tells the
// application when to exit. Everything here runs on the application's thread.
//
// PrepareRestart:
//   1. snapshot; unless ReadyToRestart with installedCopy -> false, nothing
//      touched; join the previous worker (it wrote installerPath);
//   2. source = <running executable's directory>\VemoUpdater.exe;
//      target = <cache>\VemoUpdater-<ticks>.exe;
//   3. a double quote in the target or the installer path -> refuse before
//      anything is copied or created (it would split the command line);
//   4. copy source -> target, never overwriting;
//   5. create the manual-reset ready event
//      Local\Vemo.Update.Ready.<pid>.<ticks>, not signalled; our handle keeps
//      it alive until the helper has opened it by name. An event that
//      already exists under that name is refused like a failed creation;
//   6. start the copy: "<target>" <pid> "<event>" "<installer>", no window,
//      current directory the cache directory; keep only its process handle;
//   7. publish PreparingRestart -> true.
//   Ways out of 2-7: any std::exception -> close the event, publish Failed
//   with its text -> false. The helper copy, once made, stays. An unreadable
//   own path fails as a failed helper start rather than running a helper
//   found relative to the current directory.
//
// PollRestart (never blocks):
//   no event -> false; event signalled -> true, now and on every later call
//   (the helper has verified everything; the application must exit);
//   helper still running -> false; helper ended without signalling ->
//   publish Failed once, close both handles -> false from then on.
//   The helper's exit code is never read.
#include <windows.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "cache_files.h"
#include "restart_text.h"
#include "verification/install_location.h"
#include "vemo/updater.h"

namespace vemo {

namespace {

[[noreturn]] void Fail(std::string_view text) { throw std::runtime_error(std::string(text)); }

}  // namespace

bool Updater::PrepareRestart() {
  const UpdateStatus snapshot = GetStatus();
  if (snapshot.state != UpdateState::ReadyToRestart || !snapshot.installedCopy) return false;
  if (worker.joinable()) worker.join();

  try {
    const std::wstring executable = ExecutablePath();
    if (executable.empty()) Fail(HelperLaunchFailedText);
    const std::filesystem::path source = std::filesystem::path(executable).parent_path() / HelperFileName;
    const std::filesystem::path target =
        cacheDirectory / (std::wstring(HelperCopyPrefix) + std::to_wstring(GetTickCount64()) +
                          std::wstring(HelperCopyExtension));
    if (ContainsDoubleQuote(target.native()) || ContainsDoubleQuote(installerPath.native())) Fail(HelperLaunchFailedText);

    std::filesystem::copy_file(source, target);

    const std::wstring eventName = ReadyEventName(GetCurrentProcessId(), GetTickCount64());
    if (readyEvent != nullptr) CloseHandle(std::exchange(readyEvent, nullptr));
    readyEvent = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    // An event that already existed under this name is someone else's, and
    // may already be signalled: taking it would tell the application to exit
    // before the helper has verified anything.
    if (readyEvent == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) Fail(SyncFailedText);

    std::wstring commandLine = HelperCommandLine(target.native(), GetCurrentProcessId(), eventName,
                                                 installerPath.native());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(target.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        cacheDirectory.c_str(), &startup, &process)) {
      Fail(HelperLaunchFailedText);
    }
    CloseHandle(process.hThread);
    if (helperProcess != nullptr) CloseHandle(helperProcess);
    helperProcess = process.hProcess;

    UpdateStatus preparing = snapshot;
    preparing.state = UpdateState::PreparingRestart;
    preparing.message = std::string(PreparingRestartMessage);
    PublishStatus(std::move(preparing));
    return true;
  } catch (const std::exception& error) {
    if (readyEvent != nullptr) CloseHandle(std::exchange(readyEvent, nullptr));
    PublishFailure(snapshot, error);
    return false;
  }
}

bool Updater::PollRestart() {
  if (readyEvent == nullptr) return false;
  if (WaitForSingleObject(readyEvent, 0) == WAIT_OBJECT_0) return true;
  if (helperProcess == nullptr) return false;
  if (WaitForSingleObject(helperProcess, 0) != WAIT_OBJECT_0) return false;

  UpdateStatus failed = GetStatus();
  failed.state = UpdateState::Failed;
  failed.message = std::string(HelperRejectedMessage);
  PublishStatus(std::move(failed));
  CloseHandle(std::exchange(readyEvent, nullptr));
  CloseHandle(std::exchange(helperProcess, nullptr));
  return false;
}

}  // namespace vemo
