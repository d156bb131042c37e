// Release versions: "major.minor.patch", each component "0" or 1-5 digits
// without a leading zero and below 65536. Pure code, no OS calls.
//
//   IsNewerVersion("2.0.3", "2.0.2")  -> true
//   IsNewerVersion("2.0.10", "2.0.9") -> true   (numeric, not textual)
//   IsNewerVersion("2.0.2", "2.0.2")  -> false  (strictly greater only)
//   IsNewerVersion("2.0.2.1", "2.0.2") -> false (not a version at all)
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vemo {

// The version of the application this build belongs to; the helper and the
// client both compare against it.
inline constexpr std::string_view CurrentVersion = "2.0.2";

// On false, `components` may be partly written.
bool ParseVersion(std::string_view text, std::array<std::uint32_t, 3>& components);

// False whenever either text is not a version, so a malformed version can
// never be taken for an update.
bool IsNewerVersion(std::string_view candidate, std::string_view current);

}  // namespace vemo
