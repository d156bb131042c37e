// DecodeHex: empty exactly when the input is not even-length lower-case
// hexadecimal, otherwise half as long and re-encoding to the input; and
// EncodeHex, its inverse for the manifest writer, decodes back to any bytes.
#include <cstdint>
#include <vector>

#include "fuzz/reference.h"
#include "verification/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::View(data, size);

  const std::vector<std::uint8_t> decoded = vemo::DecodeHex(text);
  FUZZ_REQUIRE(decoded.empty() == !fuzz::IsHexText(text));
  if (!decoded.empty()) {
    FUZZ_REQUIRE(decoded.size() * 2 == text.size());
    FUZZ_REQUIRE(fuzz::LowerHex(decoded) == text);
    FUZZ_REQUIRE(vemo::EncodeHex(decoded) == text);
  }

  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::string encoded = vemo::EncodeHex(bytes);
  FUZZ_REQUIRE(encoded == fuzz::LowerHex(bytes));
  FUZZ_REQUIRE(vemo::DecodeHex(encoded) == bytes);
  return 0;
}
