// Download: turns the manifest that Check accepted into a verified installer
// staged in the cache directory.
//
// On the application's thread (Download):
//   1. snapshot; unless UpdateAvailable with installedCopy -> return;
//   2. join the previous worker; no cached manifest -> return;
//   3. publish Downloading with progress 0;
//   4. start the Download worker on copies of that record and the manifest.
//      If the thread cannot be started, publish Failed with the thread
//      facility's text and rethrow, so Downloading is never left without a
//      worker to end it.
//
// On the worker (DownloadWorker):
//   1. create the cache directory;
//   2. installerPath = <cache>\Vemo-update-<ticks>.exe (kept whatever follows);
//   3. create <installer>.partial with CREATE_NEW and read-only sharing, so
//      nothing is overwritten and nobody else writes, renames or deletes it;
//   4. fetch the installer's path with the manifest's size as the limit; each
//      block is written out and published as progress;
//   5. flush and close, then check size and SHA-256 against the manifest;
//   6. a stop requested by now still cancels (a transport may ignore it);
//   7. rename .partial to the final name (never replacing a file);
//   8. write the sidecar <installer>.manifest, the manifest as received;
//   9. publish ReadyToRestart.
//   Ways out: any std::exception -> the partial file is closed, removed if
//   this attempt created it, and Failed is published with the exception's
//   text and the last progress. A failed sidecar leaves the verified
//   installer in place; nothing else is ever removed.
#include <windows.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "cache_file_handle.h"
#include "cache_files.h"
#include "restart_text.h"
#include "verification/handles.h"
#include "verification/installer_check.h"
#include "vemo/updater.h"

namespace vemo {

void CloseFileHandle(HANDLE handle) noexcept {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

namespace {

[[noreturn]] void Fail(std::string_view text) { throw std::runtime_error(std::string(text)); }

void WriteSidecar(const std::filesystem::path& path, const UpdateManifest& manifest) {
  std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::trunc);
  const std::string text = SidecarText(manifest);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) Fail(SidecarFailedText);
}

}  // namespace

void Updater::Download() {
  UpdateStatus snapshot = GetStatus();
  if (snapshot.state != UpdateState::UpdateAvailable || !snapshot.installedCopy) return;
  if (worker.joinable()) worker.join();
  if (!manifest) return;
  UpdateManifest manifestCopy = *manifest;

  snapshot.state = UpdateState::Downloading;
  snapshot.message = std::string(DownloadingMessage);
  snapshot.progress = 0.0f;
  PublishStatus(UpdateStatus(snapshot));

  try {
    worker = std::jthread([this, status = snapshot, copy = std::move(manifestCopy)](std::stop_token stop) mutable {
      DownloadWorker(std::move(stop), std::move(status), std::move(copy));
    });
  } catch (const std::exception& error) {
    // Checking or Downloading must not outlive the worker that never came:
    // every operation would refuse to run from it.
    PublishFailure(std::move(snapshot), error);
    throw;
  }
}

void Updater::DownloadWorker(std::stop_token stop, UpdateStatus status, UpdateManifest manifest) {
  // Outside the main block: the failure path needs them after it has left.
  std::wstring partialPath;
  bool createdPartial = false;
  try {
    HANDLE file = INVALID_HANDLE_VALUE;
    // Load-bearing: runs before the failure path removes the partial file,
    // which cannot be deleted while this handle (no delete sharing) is open.
    ScopeExit closeFile([&file] { CloseFileHandle(file); });
    std::uint64_t total = 0;

    std::filesystem::create_directories(cacheDirectory);
    installerPath = cacheDirectory / (std::wstring(StagedInstallerPrefix) + std::to_wstring(GetTickCount64()) +
                                      std::wstring(StagedInstallerExtension));
    partialPath = installerPath.native() + std::wstring(PartialExtension);

    file = CreateFileW(partialPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail(CacheCreateFailedText);
    createdPartial = true;

    const std::wstring requestPath = InstallerRequestPath(manifest.url);
    const ChunkCallback onChunk = [this, &file, &total, &status, &manifest](const std::uint8_t* data,
                                                                           std::uint32_t size) {
      DWORD written = 0;
      if (!WriteFile(file, data, size, &written, nullptr) || written != size) Fail(CacheWriteFailedText);
      total += size;
      status.progress = static_cast<float>(total) / static_cast<float>(manifest.size);
      PublishStatus(UpdateStatus(status));
    };
    Fetch(requestPath, manifest.size, stop, onChunk);

    if (!FlushFileBuffers(file)) Fail(CacheFlushFailedText);
    CloseHandle(std::exchange(file, INVALID_HANDLE_VALUE));

    if (!VerifyInstallerFile(partialPath, manifest)) Fail(IntegrityFailedText);
    if (stop.stop_requested()) Fail(CancelledText);
    if (!MoveFileW(partialPath.c_str(), installerPath.c_str())) Fail(PublishFailedText);
    WriteSidecar(installerPath.native() + std::wstring(SidecarExtension), manifest);

    status.state = UpdateState::ReadyToRestart;
    status.message = std::string(ReadyToRestartMessage);
    PublishStatus(UpdateStatus(status));
  } catch (const std::exception& error) {
    if (createdPartial) {
      std::error_code ignored;
      std::filesystem::remove(partialPath, ignored);
    }
    PublishFailure(std::move(status), error);
  }
}

}  // namespace vemo
