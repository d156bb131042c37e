// What the two halves agree on without calling each other: the client
// stages files and builds the helper's command line, the helper reads them
// back. Pure code.
#pragma once

#include <string_view>

namespace vemo {

// Appended to the staged installer's path as given: Vemo-update-1.exe.manifest
// holds the manifest exactly as the client received it.
inline constexpr std::wstring_view SidecarExtension = L".manifest";

// Paths travel on command lines inside double quotes with nothing escaped,
// so a path that holds one is refused on both sides rather than split.
constexpr bool ContainsDoubleQuote(std::wstring_view text) { return text.find(L'"') != std::wstring_view::npos; }

}  // namespace vemo
