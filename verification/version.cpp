/*
 * Parses "major.minor.patch" text into three numbers and decides whether one version is strictly
 * newer than another. ParseVersion splits on the first two dots and checks each piece with
 * ParseComponent, and IsNewerVersion compares the parsed arrays.
 */
#include "verification/version.h"

#ifdef _WINDOWS_
#error "the version rule is pure code: keep Windows headers out of it"
#endif

namespace vemo {
namespace {

constexpr std::uint32_t ComponentLimit = 65536;

// "0", or 1-9 followed by digits, read as a 32-bit number below 65536.
bool ParseComponent(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 20) return false;
  // Rejecting leading zeros keeps "01" from being a second spelling of 1.
  if (text.size() > 1 && text[0] == '0') return false;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking at each digit keeps number at most UINT32_MAX before the next multiply, so number *
    // 10 cannot overflow 64 bits.
    if (number > UINT32_MAX) return false;
  }
  if (number >= ComponentLimit) return false;
  value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

bool ParseVersion(std::string_view text, std::array<std::uint32_t, 3>& components) {
  const std::size_t firstDot = text.find('.');
  if (firstDot == std::string_view::npos) return false;
  if (!ParseComponent(text.substr(0, firstDot), components[0])) return false;

  const std::size_t secondDot = text.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos) return false;
  if (!ParseComponent(text.substr(firstDot + 1, secondDot - firstDot - 1), components[1])) return false;

  // A third dot lands inside the patch component, which then holds a non-digit.
  return ParseComponent(text.substr(secondDot + 1), components[2]);
}

bool IsNewerVersion(std::string_view candidate, std::string_view current) {
  std::array<std::uint32_t, 3> candidateParts{};
  if (!ParseVersion(candidate, candidateParts)) return false;
  std::array<std::uint32_t, 3> currentParts{};
  if (!ParseVersion(current, currentParts)) return false;
  // std::array compares lexicographically: {2,0,10} beats {2,0,9} because 10 > 9 at the first
  // differing index.
  return candidateParts > currentParts;
}

}  // namespace vemo
