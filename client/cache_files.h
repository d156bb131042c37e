// Names and texts of the update client's road from check to restart: what it
// puts in the cache directory, the ready event it shares with the helper, and
// the fixed user-facing texts that its operations publish.
#pragma once

#include <string_view>

#include "verification/hand_off.h"

namespace vemo {

// The helper is installed beside the application's executable under this
// name; PrepareRestart starts a copy of it from the cache directory.
inline constexpr std::wstring_view HelperFileName = L"VemoUpdater.exe";

// Followed by the application's process id, ".", and a tick count.
inline constexpr std::wstring_view ReadyEventPrefix = L"Local\\Vemo.Update.Ready.";

// Cache directory contents, each name carrying a GetTickCount64 reading:
//   Vemo-update-<ticks>.exe            the staged installer
//   Vemo-update-<ticks>.exe.partial    while its body arrives
//   Vemo-update-<ticks>.exe.manifest   the sidecar: the manifest as received
//   VemoUpdater-<ticks>.exe            the helper copy that is started
inline constexpr std::wstring_view StagedInstallerPrefix = L"Vemo-update-";
inline constexpr std::wstring_view StagedInstallerExtension = L".exe";
inline constexpr std::wstring_view PartialExtension = L".partial";
inline constexpr std::wstring_view HelperCopyPrefix = L"VemoUpdater-";
inline constexpr std::wstring_view HelperCopyExtension = L".exe";

// The fixed message of each state that these operations publish.
inline constexpr std::string_view CheckingMessage = "Checking signed releases...";
inline constexpr std::string_view UpToDateMessage = "You are up to date.";
inline constexpr std::string_view UpdateAvailableMessage = "A verified update is available.";
inline constexpr std::string_view DownloadingMessage = "Downloading update...";
inline constexpr std::string_view ReadyToRestartMessage = "Update verified. Restart when you finish capturing.";
inline constexpr std::string_view PreparingRestartMessage = "Preparing update restart...";
inline constexpr std::string_view HelperRejectedMessage =
    "Update helper rejected the installation. Vemo was not closed.";

// Failure texts, thrown as std::runtime_error and published as Failed.
inline constexpr std::string_view InvalidManifestText = "Update signature or manifest is invalid. Nothing was installed.";
inline constexpr std::string_view CacheCreateFailedText = "Cannot create update cache file";
inline constexpr std::string_view CacheWriteFailedText = "Insufficient space or update write failed";
inline constexpr std::string_view CacheFlushFailedText = "Update cache could not be finalized";
inline constexpr std::string_view IntegrityFailedText = "Downloaded update failed integrity checks";
inline constexpr std::string_view CancelledText = "Update cancelled";
inline constexpr std::string_view PublishFailedText = "Cannot publish verified update cache file";
inline constexpr std::string_view SidecarFailedText = "Cannot store signed update manifest";
inline constexpr std::string_view SyncFailedText = "Cannot start updater synchronization";
inline constexpr std::string_view HelperLaunchFailedText = "Cannot launch verified update helper";

}  // namespace vemo
