// Texts that the client hands to others: the helper's command line, the ready
// event's name, the sidecar's bytes and the installer's request path. Pure
// code: no OS calls, so it builds and tests anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "verification/hand_off.h"
#include "verification/manifest.h"

namespace vemo {

// ReadyEventPrefix, the process id, ".", the tick count:
//   (812, 977) -> Local\Vemo.Update.Ready.812.977
std::wstring ReadyEventName(std::uint32_t processId, std::uint64_t ticks);

// "<helper copy>" <pid> "<event>" "<installer>": four arguments for the
// helper's CommandLineToArgvW, nothing escaped. The caller has refused paths
// holding a double quote, and the event name cannot hold one.
std::wstring HelperCommandLine(std::wstring_view helperCopy, std::uint32_t processId, std::wstring_view eventName,
                               std::wstring_view installerPath);

// The manifest exactly as the server delivered it: the parser accepts only a
// last line of 128 lower-case hex digits and LF after the signed text, so
// this rebuilds the received bytes.
std::string SidecarText(const UpdateManifest& manifest);

// The URL without UpdateOrigin, widened byte by byte (the URL rule admits
// ASCII only): https://<host>/Vemo-2.0.3-win64-setup.exe ->
// /Vemo-2.0.3-win64-setup.exe. Throws std::out_of_range for a URL shorter
// than the origin, which no parsed manifest has.
std::wstring InstallerRequestPath(std::string_view url);

}  // namespace vemo
