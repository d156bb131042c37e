// The signed update manifest: seven LF-terminated lines.
//
//   vemo-update-v1
//   2.0.3                                             version
//   https://<UpdateHost>/Vemo-2.0.3-win64-setup.exe   installer URL
//   <64 lower-case hex digits>                        installer SHA-256
//   <decimal>                                         installer size in bytes
//   <decimal>                                         expiry, seconds since 1970 UTC
//   <128 lower-case hex digits>                       ECDSA P-256 r||s over lines 1-6
//
// The parser checks form, limits and the expiry window only; callers also
// check the signature (signature.h) and whether the version is newer
// (version.h). Nothing here touches the OS, so it also builds natively for
// fuzzing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef VEMO_UPDATE_HOST
#error "VEMO_UPDATE_HOST must be defined by the build"
#endif

namespace vemo {

struct UpdateManifest {
  std::string version;
  std::string url;
  std::string sha256Hex;
  // Lines 1 to 6 with their LFs: exactly the bytes the signature covers.
  std::string signedText;
  std::uint64_t size = 0;
  std::uint64_t expiry = 0;
  std::vector<std::uint8_t> signature;
};

inline constexpr std::string_view ManifestMagic = "vemo-update-v1";
inline constexpr std::size_t MaxManifestBytes = 4096;
inline constexpr std::uint64_t MinInstallerBytes = 65536;
inline constexpr std::uint64_t MaxInstallerBytes = 268435456;
inline constexpr std::uint64_t MaxManifestLifetimeSeconds = 1900800;

// One host names both the URL rule and the server the transport connects to.
inline constexpr std::string_view UpdateHost = VEMO_UPDATE_HOST;
inline constexpr std::string_view UpdateOrigin = "https://" VEMO_UPDATE_HOST;
inline constexpr std::string_view InstallerUrlPrefix = "https://" VEMO_UPDATE_HOST "/Vemo-";
inline constexpr std::string_view InstallerUrlSuffix = "-win64-setup.exe";

// `now` is the caller's clock in whole seconds since 1970-01-01 UTC; the
// parser reads no clock. Absent on any rule broken, with no reason given.
std::optional<UpdateManifest> ParseUpdateManifest(std::string_view text, std::uint64_t now);

// Lower-case pairs only: "0a" -> {0x0a}; "0A", "abc", "" -> {}.
std::vector<std::uint8_t> DecodeHex(std::string_view hex);

// "0" -> 0, "18446744073709551615" -> max; "", "00", "+1", " 1",
// "18446744073709551616" -> false. `value` is unusable after false.
bool ParseDecimal(std::string_view text, std::uint64_t& value);

// The inverse of DecodeHex, for rebuilding manifest text from a record.
std::string EncodeHex(const std::vector<std::uint8_t>& bytes);

}  // namespace vemo
