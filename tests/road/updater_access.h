// Reaches into vemo::Updater for the tests: sets up the states that the
// client's own work would have reached, and reads what it leaves outside
// the status record.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "vemo/updater.h"

namespace vemo {

class UpdaterTestAccess {
 public:
  static void Publish(Updater& updater, UpdateStatus status) { updater.PublishStatus(std::move(status)); }
  static void JoinWorker(Updater& updater) {
    if (updater.worker.joinable()) updater.worker.join();
  }
  static bool WorkerJoinable(const Updater& updater) { return updater.worker.joinable(); }
  static const std::optional<UpdateManifest>& Manifest(const Updater& updater) { return updater.manifest; }
  static void SetManifest(Updater& updater, std::optional<UpdateManifest> manifest) {
    updater.manifest = std::move(manifest);
  }
  static const std::filesystem::path& InstallerPath(const Updater& updater) { return updater.installerPath; }
  static void SetInstallerPath(Updater& updater, std::filesystem::path path) {
    updater.installerPath = std::move(path);
  }
  static HANDLE ReadyEvent(const Updater& updater) { return updater.readyEvent; }
  static HANDLE HelperProcess(const Updater& updater) { return updater.helperProcess; }
};

}  // namespace vemo
