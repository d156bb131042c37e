// ParseDecimal against a reference that decides by comparing digit strings
// with "18446744073709551615" and checks the value by printing it back.
#include <cstdint>
#include <string>

#include "fuzz/reference.h"
#include "verification/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::View(data, size);

  std::uint64_t value = 0;
  const bool accepted = vemo::ParseDecimal(text, value);
  FUZZ_REQUIRE(accepted == fuzz::ReferenceDecimalAccepts(text));
  // A canonical decimal text is the only one that prints back to itself.
  if (accepted) FUZZ_REQUIRE(std::to_string(value) == text);
  return 0;
}
