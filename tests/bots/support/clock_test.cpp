// The library's millisecond clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "support_internal.h"

namespace {

// Measures milliseconds between two signed readings, which must come out right even when the
// counter wraps: 10 up to INT32_MAX, 1 over the edge and 20 more make 31.
TEST(BotLibClock, ElapsedTimeIsRightAcrossTheWrap) {
  struct {
    int32_t earlier;
    int32_t later;
    int32_t elapsed;
  } cases[] = {
      {1000, 1250, 250},
      {INT32_MAX - 10, INT32_MIN + 20, 31},  // the reading wrapped in between
      {-5, 5, 10},
      {300, 300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.earlier) + " -> " + std::to_string(c.later));
    EXPECT_EQ(BotLibMillisecondsBetween(c.earlier, c.later), c.elapsed);
  }
  // Live readings can't be predicted, only that time doesn't run backwards.
  const int32_t start = BotLibMilliseconds();
  EXPECT_GE(BotLibMillisecondsBetween(start, BotLibMilliseconds()), 0);
}

}  // namespace
