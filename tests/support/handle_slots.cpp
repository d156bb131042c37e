#include "support/handle_slots.h"

#include <windows.h>

namespace vemo::test {

std::int64_t OpenHandleSlots(std::uintptr_t highestValue) {
  std::int64_t count = 0;
  for (std::uintptr_t value = 4; value <= highestValue; value += 4) {
    DWORD flags = 0;
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
  }
  return count;
}

}  // namespace vemo::test
