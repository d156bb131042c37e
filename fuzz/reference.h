// Second opinions for the fuzz targets: each rule of the manifest text, the
// decimal and hexadecimal fields and the version text, written another way
// than the parsers under test (whole-string shape tests and digit-string
// comparison instead of accumulate-and-check), so that a disagreement points
// at one of the two. A target that finds one aborts, and libFuzzer keeps the
// input as a finding.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WINDOWS_
#error "the fuzz references are pure code: keep Windows headers out of them"
#endif

namespace fuzz {

// A wrong answer is as much a finding as a crash: abort so libFuzzer saves it.
[[noreturn]] inline void Fail(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(__FILE__, __LINE__, #condition))

inline std::string_view View(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool IsLowerHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

inline bool AllOf(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

// Even-length, non-empty, lower-case hexadecimal text.
inline bool IsHexText(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 && AllOf(text, IsLowerHexDigit);
}

inline std::string LowerHex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(b));
    text += pair;
  }
  return text;
}

// A canonical unsigned number: no leading zero (except "0" itself), digits
// only, and, compared as digit strings, not above `limit`. Equal lengths make
// the lexicographic comparison a numeric one.
inline bool IsCanonicalNumberUpTo(std::string_view text, std::string_view limit) {
  if (text.empty() || !AllOf(text, IsDigit)) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  if (text.size() != limit.size()) return text.size() < limit.size();
  return text <= limit;
}

inline constexpr std::string_view Uint64Max = "18446744073709551615";

inline bool ReferenceDecimalAccepts(std::string_view text) {
  return IsCanonicalNumberUpTo(text, Uint64Max);
}

// The three components of an accepted version, each checked against "65535"
// as text; the values are left to std::stoul because the text is already
// known to be canonical and small.
inline std::optional<std::array<std::uint32_t, 3>> ReferenceVersion(std::string_view text) {
  if (std::count(text.begin(), text.end(), '.') != 2) return std::nullopt;
  std::array<std::uint32_t, 3> components{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.', start) : text.size();
    const std::string_view part = text.substr(start, dot - start);
    if (!IsCanonicalNumberUpTo(part, "65535")) return std::nullopt;
    components[i] = static_cast<std::uint32_t>(std::stoul(std::string(part)));
    start = dot + 1;
  }
  return components;
}

// One number per version, so "newer" is a single integer comparison rather
// than the parser's component-by-component one.
inline std::uint64_t VersionKey(const std::array<std::uint32_t, 3>& v) {
  return (std::uint64_t{v[0]} << 32) | (std::uint64_t{v[1]} << 16) | std::uint64_t{v[2]};
}

inline std::string VersionText(const std::array<std::uint32_t, 3>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

}  // namespace fuzz
