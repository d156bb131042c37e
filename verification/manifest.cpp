#include "verification/manifest.h"

#include <array>

#include "verification/version.h"

#ifdef _WINDOWS_
#error "manifest parsing is pure code: keep Windows headers out of it"
#endif

namespace vemo {
namespace {

constexpr char Lf = '\n';
constexpr std::size_t LineCount = 7;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::vector<std::uint8_t> DecodeHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return {};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(static_cast<unsigned char>(hex[i]));
    const int low = HexValue(static_cast<unsigned char>(hex[i + 1]));
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string EncodeHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    hex.push_back(Digits[b >> 4]);
    hex.push_back(Digits[b & 0x0f]);
  }
  return hex;
}

bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit must not pass UINT64_MAX: reject, never wrap.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

std::optional<UpdateManifest> ParseUpdateManifest(std::string_view text, std::uint64_t now) {
  const std::size_t n = text.size();
  if (n < 1 || n > MaxManifestBytes) return std::nullopt;
  if (text.back() != Lf) return std::nullopt;

  std::array<std::string_view, LineCount> lines;
  std::size_t position = 0;
  for (auto& line : lines) {
    const std::size_t end = text.find(Lf, position);
    if (end == std::string_view::npos) return std::nullopt;
    line = text.substr(position, end - position);
    position = end + 1;
  }
  if (position != n) return std::nullopt;

  if (lines[0] != ManifestMagic) return std::nullopt;

  std::array<std::uint32_t, 3> components{};
  if (!ParseVersion(lines[1], components)) return std::nullopt;

  UpdateManifest manifest;
  manifest.version = lines[1];
  manifest.url = lines[2];
  manifest.sha256Hex = lines[3];

  std::string expectedUrl;
  expectedUrl.reserve(InstallerUrlPrefix.size() + manifest.version.size() + InstallerUrlSuffix.size());
  expectedUrl.append(InstallerUrlPrefix).append(manifest.version).append(InstallerUrlSuffix);
  if (manifest.url != expectedUrl) return std::nullopt;

  if (DecodeHex(manifest.sha256Hex).size() != 32) return std::nullopt;

  if (!ParseDecimal(lines[4], manifest.size)) return std::nullopt;
  if (manifest.size < MinInstallerBytes || manifest.size > MaxInstallerBytes) return std::nullopt;

  if (!ParseDecimal(lines[5], manifest.expiry)) return std::nullopt;
  // Subtract, never add: now + lifetime could overflow near the end of the range.
  if (manifest.expiry < now) return std::nullopt;
  if (manifest.expiry - now > MaxManifestLifetimeSeconds) return std::nullopt;

  manifest.signature = DecodeHex(lines[6]);
  if (manifest.signature.size() != 64) return std::nullopt;

  manifest.signedText = text.substr(0, n - lines[6].size() - 1);
  return manifest;
}

}  // namespace vemo
