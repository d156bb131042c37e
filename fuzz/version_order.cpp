// ParseVersion against a reference, and IsNewerVersion as a strict total
// order on accepted texts. The input is judged whole (so every byte value,
// LF included, reaches the parser) and then split at its first two LFs into
// three texts a, b and c for the order properties.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/reference.h"
#include "verification/version.h"

namespace {

using Components = std::array<std::uint32_t, 3>;

std::optional<Components> CheckedParse(std::string_view text) {
  Components parsed{};
  const bool accepted = vemo::ParseVersion(text, parsed);
  const std::optional<Components> expected = fuzz::ReferenceVersion(text);
  FUZZ_REQUIRE(accepted == expected.has_value());
  if (!accepted) return std::nullopt;
  FUZZ_REQUIRE(parsed == *expected);
  // Accepted texts are canonical: no two texts name the same version.
  FUZZ_REQUIRE(fuzz::VersionText(parsed) == text);
  return parsed;
}

void CheckPair(std::string_view x, const std::optional<Components>& px,
               std::string_view y, const std::optional<Components>& py) {
  const bool expected = px && py && fuzz::VersionKey(*px) > fuzz::VersionKey(*py);
  FUZZ_REQUIRE(vemo::IsNewerVersion(x, y) == expected);
  // Asymmetric, and total on two different accepted texts.
  FUZZ_REQUIRE(!(vemo::IsNewerVersion(x, y) && vemo::IsNewerVersion(y, x)));
  if (px && py && x != y) FUZZ_REQUIRE(vemo::IsNewerVersion(x, y) != vemo::IsNewerVersion(y, x));
}

std::string_view TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Components> current = CheckedParse(vemo::CurrentVersion);
  FUZZ_REQUIRE(current == Components({2, 0, 2}));

  std::string_view rest = fuzz::View(data, size);
  const std::optional<Components> whole = CheckedParse(rest);
  FUZZ_REQUIRE(!vemo::IsNewerVersion(rest, rest));
  CheckPair(rest, whole, vemo::CurrentVersion, current);

  const std::array<std::string_view, 3> texts = {TakeLine(rest), TakeLine(rest), rest};
  std::array<std::optional<Components>, 3> parsed;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    parsed[i] = CheckedParse(texts[i]);
    FUZZ_REQUIRE(!vemo::IsNewerVersion(texts[i], texts[i]));
    CheckPair(texts[i], parsed[i], vemo::CurrentVersion, current);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) CheckPair(texts[i], parsed[i], texts[j], parsed[j]);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        if (vemo::IsNewerVersion(texts[i], texts[j]) && vemo::IsNewerVersion(texts[j], texts[k])) {
          FUZZ_REQUIRE(vemo::IsNewerVersion(texts[i], texts[k]));
        }
      }
    }
  }
  return 0;
}
