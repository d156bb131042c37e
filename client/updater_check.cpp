// Check: asks the update server whether a signed release newer than this
// build exists.
//
// On the application's thread (Check):
//   1. snapshot; Checking, Downloading or PreparingRestart -> return, nothing
//      touched (a running worker goes on undisturbed);
//   2. join the previous worker (it has already made its last publication);
//   3. publish Checking (version, progress, installedCopy carried over);
//   4. start the Check worker. If the thread cannot be started, publish
//      Failed with the thread facility's text and rethrow, so the client is
//      never left in Checking with no worker to leave it.
//
// On the worker (CheckWorker), exactly one outcome publication:
//   fetch ManifestRequestPath (at most MaxManifestBytes) -> read the clock ->
//   parse -> verify the signature -> keep the manifest -> compare with
//   CurrentVersion -> UpToDate | UpdateAvailable.
//   Ways out: any std::exception (transport text, the invalid-manifest text,
//   a standard facility's text) -> Failed with that text; the manifest kept
//   by an earlier check stays when this one is refused.
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "cache_files.h"
#include "http_transport.h"
#include "verification/signature.h"
#include "verification/version.h"
#include "vemo/updater.h"

namespace vemo {

namespace {

std::uint64_t NowSecondsSinceEpoch() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
}

}  // namespace

void Updater::Check() {
  UpdateStatus snapshot = GetStatus();
  switch (snapshot.state) {
    case UpdateState::Checking:
    case UpdateState::Downloading:
    case UpdateState::PreparingRestart:
      return;
    default:
      break;
  }
  if (worker.joinable()) worker.join();

  snapshot.state = UpdateState::Checking;
  snapshot.message = std::string(CheckingMessage);
  PublishStatus(UpdateStatus(snapshot));

  try {
    worker = std::jthread(
        [this, status = snapshot](std::stop_token stop) mutable { CheckWorker(std::move(stop), std::move(status)); });
  } catch (const std::exception& error) {
    // Checking or Downloading must not outlive the worker that never came:
    // every operation would refuse to run from it.
    PublishFailure(std::move(snapshot), error);
    throw;
  }
}

void Updater::CheckWorker(std::stop_token stop, UpdateStatus status) {
  try {
    std::string body;
    const ChunkCallback onChunk = [&body](const std::uint8_t* data, std::uint32_t size) {
      body.append(reinterpret_cast<const char*>(data), size);
    };
    Fetch(std::wstring(ManifestRequestPath), MaxManifestBytes, stop, onChunk);

    // Read after the body has arrived, so a slow transfer cannot make an
    // expired manifest look valid.
    const std::uint64_t now = NowSecondsSinceEpoch();
    std::optional<UpdateManifest> parsed = ParseUpdateManifest(body, now);
    if (!parsed || !VerifyManifestSignature(*parsed)) throw std::runtime_error(std::string(InvalidManifestText));

    manifest = std::move(parsed);
    status.version = manifest->version;
    const bool newer = IsNewerVersion(status.version, CurrentVersion);
    status.state = newer ? UpdateState::UpdateAvailable : UpdateState::UpToDate;
    status.message = std::string(newer ? UpdateAvailableMessage : UpToDateMessage);
    PublishStatus(UpdateStatus(status));
  } catch (const std::exception& error) {
    PublishFailure(std::move(status), error);
  }
}

}  // namespace vemo
