// vemo::Updater: keeps the installed Vemo up to date with signed releases.
//
// The application owns one Updater and calls every operation from one thread
// (its UI thread). Long work runs on one worker thread at a time; each status
// change is published as a whole record and announced by posting
// StatusChangedMessage (both parameters 0) to the window given to Initialize.
// On that message, call GetStatus() for a snapshot.
//
// The road of one update:
//   Initialize(window, cacheDirectory)  first, once; cacheDirectory absolute
//   Check()           Checking -> UpToDate | UpdateAvailable | Failed
//   Download()        Downloading (progress 0..1, once per block)
//                     -> ReadyToRestart | Failed
//   PrepareRestart()  ReadyToRestart -> PreparingRestart (true) | Failed (false)
//   PollRestart()     call on a timer: true means the helper has verified
//                     the installer and the application must exit now; it
//                     is waited for at most 30 seconds, then the installer
//                     runs and the application is started again.
// Cancel() stops a check or download at its next read; Shutdown() stops and
// waits for the worker and releases every handle.
//
// Download and PrepareRestart do nothing unless the running executable is
// the installed copy (UpdateStatus::installedCopy); Check runs either way.
// Failures never throw out of the workers: they arrive as Failed with a
// user-facing message.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "verification/manifest.h"

namespace vemo {

// Receives the body, in order, one block at a time. `data` is valid only
// during the call.
using ChunkCallback = std::function<void(const std::uint8_t* data, std::uint32_t size)>;

// A GET of `path` on the update server. An application may supply its own;
// it must:
//   1. return normally only after the whole body was delivered;
//   2. deliver the body in order, one block at a time, only during the call;
//   3. deliver at most maxBytes in all, and throw when the body is longer;
//   4. throw once `stop` is requested, never return normally then;
//   5. report every failure as a std::exception whose what() is user-facing;
//   6. let exceptions from onChunk through unchanged.
using Transport = std::function<void(const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                                     const ChunkCallback& onChunk)>;

enum class UpdateState : std::int32_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  UpdateAvailable = 3,
  Downloading = 4,
  ReadyToRestart = 5,
  PreparingRestart = 6,
  Failed = 7,
};

struct UpdateStatus {
  UpdateState state = UpdateState::Idle;
  // Version of the last manifest a check accepted, kept through later states.
  std::string version;
  // User-facing text for the state; for Failed, what went wrong.
  std::string message;
  // Fraction of the installer received, 0 to 1; kept after the download.
  float progress = 0.0f;
  // The running executable is the installed application's.
  bool installedCopy = false;
};

inline constexpr UINT StatusChangedMessage = WM_APP + 0x39;

class UpdaterTestAccess;

class Updater {
 public:
  // An empty transport means the built-in HTTPS transport.
  explicit Updater(Transport transport = {});
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void Initialize(HWND window, const std::filesystem::path& cacheDirectory);
  void Check();
  void Download();
  void Cancel() noexcept;
  bool PrepareRestart();
  bool PollRestart();
  void Shutdown() noexcept;
  UpdateStatus GetStatus() const;

 private:
  friend class UpdaterTestAccess;

  void PublishStatus(UpdateStatus status);
  // Failed with the error's text. Never throws: it is the last word of a
  // worker, where an escaping exception would end the application, and of
  // failure paths that already carry an error.
  void PublishFailure(UpdateStatus status, const std::exception& error) noexcept;
  void Fetch(const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop, const ChunkCallback& onChunk);
  void CheckWorker(std::stop_token stop, UpdateStatus status);
  void DownloadWorker(std::stop_token stop, UpdateStatus status, UpdateManifest manifest);

  // Written only by the application, before the first Check.
  Transport transport;
  HWND window = nullptr;
  std::filesystem::path cacheDirectory;
  // Written by the Download worker; read by PrepareRestart after joining it.
  std::filesystem::path installerPath;
  // Written by the Check worker; read by Download after joining it.
  std::optional<UpdateManifest> manifest;
  // Guards `status` alone, only while it is copied or replaced.
  mutable std::mutex statusMutex;
  UpdateStatus status;
  std::jthread worker;
  HANDLE readyEvent = nullptr;
  HANDLE helperProcess = nullptr;
};

}  // namespace vemo
