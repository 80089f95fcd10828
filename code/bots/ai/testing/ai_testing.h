// The AI layer's test seams.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_BOTS)
#error "ai_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "ai_internal.h"

// The movement state behind a handle, null when free or out of range.
botMoveState_t* BotMove_StateForTests(int32_t handle);
// The chat state behind a handle, or null (no message printed).
botChatState_t* BotChat_StateForTests(int32_t handle);
// Replace the chat's random unit (0..1 inclusive) and the library clock (seconds);
// null restores the library's own.
void BotChat_SetRandomForTests(float (*unit)());
void BotChat_SetClockForTests(float (*seconds)());
