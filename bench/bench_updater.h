// Driving a real Updater against the local HTTPS test server, the way an
// application would: a window of its own thread that receives every status
// notification and reads a snapshot for each.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench_support.h"
#include "http_transport.h"
#include "support/updater_access.h"
#include "vemo/updater.h"

namespace vemo::bench {

// An application transport that sends the client's own request paths to the
// test server on loopback, inside one served folder.
inline Transport LoopbackTransport(std::uint16_t port, std::wstring prefix) {
  return [port, prefix = std::move(prefix)](const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                                            const ChunkCallback& onChunk) {
    HttpGetFrom(L"localhost", port, TransferDeadlineSeconds, prefix + path, maxBytes, std::move(stop), onChunk);
  };
}

// A message-only window of the calling thread.
class StatusWindow {
 public:
  StatusWindow() {
    window_ = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window_ == nullptr) Fail("cannot create a message-only window");
  }
  ~StatusWindow() { DestroyWindow(window_); }
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  HWND get() const { return window_; }

  // Answers each notification with a snapshot until one shows `wanted`; any
  // other final state ends the program with its message.
  UpdateStatus WaitFor(const Updater& updater, UpdateState wanted) {
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    UpdateStatus status = updater.GetStatus();
    for (;;) {
      if (status.state == wanted) return status;
      if (status.state == UpdateState::Failed || status.state == UpdateState::UpToDate) {
        Fail("update ended in state " + std::to_string(static_cast<int>(status.state)) + ": " + status.message);
      }
      if (Clock::now() > deadline) Fail("no final status within ten minutes");
      MSG message;
      if (!NextMessage(message)) continue;
      if (message.message == StatusChangedMessage) status = updater.GetStatus();
      DispatchMessageW(&message);
    }
  }

  // Takes the window's next message, or waits up to 100 ms for one to come
  // and answers false.
  bool NextMessage(MSG& message) {
    if (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_POSTMESSAGE);
    return false;
  }

 private:
  HWND window_ = nullptr;
};

// Check and Download to ReadyToRestart in `cache`, then Shutdown.
inline void CheckAndDownload(const Transport& transport, const std::filesystem::path& cache) {
  StatusWindow window;
  Updater updater(transport);
  updater.Initialize(window.get(), cache);
  UpdaterTestAccess::MarkInstalledCopy(updater);
  updater.Check();
  window.WaitFor(updater, UpdateState::UpdateAvailable);
  updater.Download();
  window.WaitFor(updater, UpdateState::ReadyToRestart);
  updater.Shutdown();
}

}  // namespace vemo::bench
