// ParseUpdateManifest with a fuzzed clock: the first 8 bytes of the input are
// `now` (little-endian, missing bytes zero), the rest is the manifest text.
//
// Every input is judged twice, by the parser and by a reference written from
// the format's rules line by line, and the two must agree on acceptance and
// on every field. Every accepted record must also keep the promises its
// callers build on: the text rebuilds byte for byte from signedText and the
// signature, the URL is the installer URL of the version, the digest is 64
// lower-case hex digits, the signature 64 bytes, and size and expiry lie
// within their limits for this `now`.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reference.h"
#include "verification/manifest.h"
#include "verification/version.h"

namespace {

constexpr std::size_t ClockBytes = 8;

std::uint64_t ReadClock(const std::uint8_t* data, std::size_t size) {
  std::uint64_t now = 0;
  for (std::size_t i = 0; i < ClockBytes && i < size; ++i) now |= std::uint64_t{data[i]} << (8 * i);
  return now;
}

std::vector<std::uint8_t> ReferenceDecode(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::uint64_t ReferenceNumber(std::string_view digits) { return std::stoull(std::string(digits)); }

// Built from the rules as a reader states them: exactly seven LFs with the
// last byte one of them, then each line's own test.
std::optional<vemo::UpdateManifest> ReferenceParse(std::string_view text, std::uint64_t now) {
  if (text.empty() || text.size() > 4096) return std::nullopt;
  if (text.back() != '\n' || std::count(text.begin(), text.end(), '\n') != 7) return std::nullopt;

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }

  const std::string host = VEMO_UPDATE_HOST;
  if (lines[0] != "vemo-update-v1") return std::nullopt;
  if (!fuzz::ReferenceVersion(lines[1])) return std::nullopt;
  if (lines[2] != "https://" + host + "/Vemo-" + std::string(lines[1]) + "-win64-setup.exe") return std::nullopt;
  if (lines[3].size() != 64 || !fuzz::IsHexText(lines[3])) return std::nullopt;
  if (!fuzz::ReferenceDecimalAccepts(lines[4])) return std::nullopt;
  const std::uint64_t size = ReferenceNumber(lines[4]);
  if (size < 65536 || size > 268435456) return std::nullopt;
  if (!fuzz::ReferenceDecimalAccepts(lines[5])) return std::nullopt;
  const std::uint64_t expiry = ReferenceNumber(lines[5]);
  if (expiry < now || expiry - now > 1900800) return std::nullopt;
  if (lines[6].size() != 128 || !fuzz::IsHexText(lines[6])) return std::nullopt;

  vemo::UpdateManifest manifest;
  manifest.version = lines[1];
  manifest.url = lines[2];
  manifest.sha256Hex = lines[3];
  for (std::size_t i = 0; i < 6; ++i) manifest.signedText.append(lines[i]).push_back('\n');
  manifest.size = size;
  manifest.expiry = expiry;
  manifest.signature = ReferenceDecode(lines[6]);
  return manifest;
}

void CheckInvariants(const vemo::UpdateManifest& m, std::string_view text, std::uint64_t now) {
  FUZZ_REQUIRE(m.signedText + fuzz::LowerHex(m.signature) + "\n" == text);
  FUZZ_REQUIRE(m.signedText.size() + 129 == text.size());
  FUZZ_REQUIRE(m.signedText.starts_with("vemo-update-v1\n"));
  FUZZ_REQUIRE(m.signedText.ends_with("\n"));

  std::array<std::uint32_t, 3> components{};
  FUZZ_REQUIRE(vemo::ParseVersion(m.version, components));
  FUZZ_REQUIRE(m.url == std::string(vemo::InstallerUrlPrefix) + m.version + std::string(vemo::InstallerUrlSuffix));
  FUZZ_REQUIRE(m.url.starts_with(vemo::UpdateOrigin));
  FUZZ_REQUIRE(m.url.substr(vemo::UpdateOrigin.size()) == "/Vemo-" + m.version + "-win64-setup.exe");

  FUZZ_REQUIRE(m.sha256Hex.size() == 64 && fuzz::IsHexText(m.sha256Hex));
  FUZZ_REQUIRE(m.signature.size() == 64);
  FUZZ_REQUIRE(m.size >= 65536 && m.size <= 268435456);
  FUZZ_REQUIRE(now <= m.expiry && m.expiry - now <= 1900800);

  // The numbers are the ones the lines spell, in the order the lines come.
  FUZZ_REQUIRE(m.signedText == "vemo-update-v1\n" + m.version + "\n" + m.url + "\n" + m.sha256Hex + "\n" +
                                   std::to_string(m.size) + "\n" + std::to_string(m.expiry) + "\n");
  FUZZ_REQUIRE(text.size() <= 306 + vemo::UpdateHost.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t now = ReadClock(data, size);
  const std::size_t skip = size < ClockBytes ? size : ClockBytes;
  const std::string_view text = fuzz::View(data + skip, size - skip);

  // Parsed from a copy that is gone before the record is read: the record
  // must own its bytes, and AddressSanitizer reports any view left into it.
  std::optional<vemo::UpdateManifest> parsed;
  {
    const std::string copy(text);
    parsed = vemo::ParseUpdateManifest(copy, now);
  }
  const std::optional<vemo::UpdateManifest> expected = ReferenceParse(text, now);

  FUZZ_REQUIRE(parsed.has_value() == expected.has_value());
  if (!parsed) return 0;

  FUZZ_REQUIRE(parsed->version == expected->version);
  FUZZ_REQUIRE(parsed->url == expected->url);
  FUZZ_REQUIRE(parsed->sha256Hex == expected->sha256Hex);
  FUZZ_REQUIRE(parsed->signedText == expected->signedText);
  FUZZ_REQUIRE(parsed->size == expected->size);
  FUZZ_REQUIRE(parsed->expiry == expected->expiry);
  FUZZ_REQUIRE(parsed->signature == expected->signature);
  CheckInvariants(*parsed, text, now);
  return 0;
}
