// How many handles this process holds, read in a way that also works under
// Wine, where GetProcessHandleCount reads 0.
#pragma once

#include <cstdint>

namespace vemo::test {

// The handles this process holds, found by asking about every handle value
// in turn: handle values are multiples of 4, and a freed slot is given out
// again before the table grows, so the values in use stay below the most
// handles ever open at once. Not the system handle table: Wine 8's
// wineserver crashes when that is queried while other processes start and
// end, which takes every process of the prefix with it.
//
// Each value asked about is a call into the kernel (under Wine, a round trip
// to the wineserver), so a process that never holds many handles at once
// asks about fewer values.
std::int64_t OpenHandleSlots(std::uintptr_t highestValue = 4 * 65536);

}  // namespace vemo::test
