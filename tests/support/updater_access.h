// Reaches into vemo::Updater for tests and benchmarks: sets up the states
// that the client's own work would have reached, and reads what it leaves
// outside the status record. Header-only: include it where vemo_client is
// linked.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "vemo/updater.h"

namespace vemo {

class UpdaterTestAccess {
 public:
  static void Publish(Updater& updater, UpdateStatus status) { updater.PublishStatus(std::move(status)); }

  // Programs that do not run from an installation publish the flag that
  // Initialize would have set there; how it is decided is tested with
  // Initialize itself.
  static void MarkInstalledCopy(Updater& updater) {
    UpdateStatus status = updater.GetStatus();
    status.installedCopy = true;
    updater.PublishStatus(std::move(status));
  }

  static void Fetch(Updater& updater, const std::wstring& path, std::uint64_t maxBytes, std::stop_token stop,
                    const ChunkCallback& onChunk) {
    updater.Fetch(path, maxBytes, std::move(stop), onChunk);
  }

  static HWND Window(const Updater& updater) { return updater.window; }
  static const std::filesystem::path& CacheDirectory(const Updater& updater) { return updater.cacheDirectory; }

  static bool WorkerJoinable(const Updater& updater) { return updater.worker.joinable(); }
  // Of the running worker, or of the last one joined.
  static bool StopRequested(const Updater& updater) { return updater.worker.get_stop_token().stop_requested(); }
  static void JoinWorker(Updater& updater) {
    if (updater.worker.joinable()) updater.worker.join();
  }
  // Stands in for Check or Download starting their worker.
  static void StartWorker(Updater& updater, std::function<void(std::stop_token, Updater&)> body) {
    updater.worker = std::jthread([&updater, body = std::move(body)](std::stop_token stop) { body(stop, updater); });
  }

  static const std::optional<UpdateManifest>& Manifest(const Updater& updater) { return updater.manifest; }
  static void SetManifest(Updater& updater, std::optional<UpdateManifest> manifest) {
    updater.manifest = std::move(manifest);
  }
  static const std::filesystem::path& InstallerPath(const Updater& updater) { return updater.installerPath; }
  static void SetInstallerPath(Updater& updater, std::filesystem::path path) {
    updater.installerPath = std::move(path);
  }

  // Stands in for PrepareRestart having created the event and started the
  // helper.
  static void SetRestartHandles(Updater& updater, HANDLE readyEvent, HANDLE helperProcess) {
    updater.readyEvent = readyEvent;
    updater.helperProcess = helperProcess;
  }
  static HANDLE ReadyEvent(const Updater& updater) { return updater.readyEvent; }
  static HANDLE HelperProcess(const Updater& updater) { return updater.helperProcess; }
};

}  // namespace vemo
