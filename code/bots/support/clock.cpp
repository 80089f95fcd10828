// The library's millisecond clock over the processor time the C run-time library
// counts.
// May call: the C run-time library's clock.
#include <ctime>

#include "support_internal.h"

int32_t BotLibMilliseconds() {
  const int64_t ticks = static_cast<int64_t>(std::clock());
  // Kept to the low 32 bits: the reading wraps rather than saturates.
  return static_cast<int32_t>(static_cast<uint32_t>(ticks * 1000 / CLOCKS_PER_SEC));
}

int32_t BotLibMillisecondsBetween(int32_t earlier, int32_t later) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}
