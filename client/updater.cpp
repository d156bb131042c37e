// The Updater object itself: its lifetime, the status record and its
// window notification, the one road to the update server, and the stop and
// release of the worker and the restart handles.
//
// Thread rules the code below relies on (Check, Download and the restart
// hand-off keep them too):
//   - The application calls every operation on one thread. At most one
//     worker runs; Check and Download start it, and they, PrepareRestart and
//     Shutdown wait for the previous one first.
//   - statusMutex guards `status` alone and is held only while the record is
//     copied or replaced; the message is posted after the unlock, so a
//     worker can publish while the application's thread waits for it.
//   - window, cacheDirectory and status.installedCopy are written by
//     Initialize, before any worker exists, and window again by Shutdown
//     after the worker has ended; the start and end of the worker order
//     those writes with the worker's reads.
#include "vemo/updater.h"

#include <utility>

#include "http_transport.h"
#include "verification/file_identity.h"
#include "verification/install_location.h"

namespace vemo {

Updater::Updater(Transport transport) : transport(std::move(transport)) {}

// Besides joining the worker (which the thread member would do on its own),
// the restart handles are released here, so dropping the object without
// Shutdown leaks nothing.
Updater::~Updater() { Shutdown(); }

void Updater::Initialize(HWND notifyWindow, const std::filesystem::path& cache) {
  window = notifyWindow;
  cacheDirectory = cache;
  const std::wstring installLocation = ReadInstallLocation();
  if (installLocation.empty()) {
    status.installedCopy = false;
    return;
  }
  // A missing installed executable, an empty or unreadable own path all
  // mean "not the installed copy", never a throw.
  status.installedCopy = IsSameFile(ExecutablePath(), InstalledExecutablePath(installLocation));
}

UpdateStatus Updater::GetStatus() const {
  std::lock_guard lock(statusMutex);
  return status;
}

void Updater::PublishStatus(UpdateStatus next) {
  {
    std::lock_guard lock(statusMutex);
    // Moving the texts in allocates nothing, so replacing the record cannot
    // fail half-way.
    status = std::move(next);
  }
  // Load-bearing: after the unlock. PostMessageW never waits for the
  // window's thread, which may itself be waiting for this worker.
  if (window != nullptr) PostMessageW(window, StatusChangedMessage, 0, 0);
}

void Updater::PublishFailure(UpdateStatus status, const std::exception& error) noexcept {
  try {
    status.state = UpdateState::Failed;
    status.message = error.what();
    PublishStatus(std::move(status));
  } catch (const std::exception&) {
    // Out of memory even for the failure text: nothing is left to report
    // with.
  }
}

void Updater::Fetch(const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                    const ChunkCallback& onChunk) {
  if (transport) {
    transport(path, maxBytes, std::move(stop), onChunk);
  } else {
    HttpGet(path, maxBytes, std::move(stop), onChunk);
  }
}

void Updater::Cancel() noexcept {
  if (worker.joinable()) worker.request_stop();
}

void Updater::Shutdown() noexcept {
  if (worker.joinable()) worker.request_stop();
  if (worker.joinable()) worker.join();
  if (readyEvent != nullptr) {
    CloseHandle(readyEvent);
    readyEvent = nullptr;
  }
  if (helperProcess != nullptr) {
    CloseHandle(helperProcess);
    helperProcess = nullptr;
  }
  // Only now: the worker, which reads `window` when it publishes, has ended.
  window = nullptr;
}

}  // namespace vemo
