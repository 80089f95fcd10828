// The bot library's random unit that genetic selection, the fuzzy weights, the
// other AI modules and navigation's random goal areas draw from.
// May call: the C library's pseudo-random generator.
#include <cstdlib>

#include "support_internal.h"
#include "support_testing.h"

namespace {

struct randomState_t {
  int32_t (*next)();  // null: the C library's generator
};

randomState_t randomSource = {};

}  // namespace

float BotRandomUnit() {
  const int32_t r = randomSource.next ? randomSource.next() : std::rand();
  return static_cast<float>(r & 0x7FFF) / 32767.0f;
}

void BotRandom_SetSourceForTests(int32_t (*next)()) { randomSource.next = next; }
