// The support layer's test seams.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_BOTS)
#error "support_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

// Draws the random unit's r from next instead of the C library's generator; null goes back.
void BotRandom_SetSourceForTests(int32_t (*next)());
