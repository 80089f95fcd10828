// What the engine's tests reach beyond engine.h: its timing state, the command
// pipe, and resets that start each case as at program start.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_ENGINE)
#error "engine_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

// The frame loop's timing state: the last two frame times and the carried overrun.
void comSetFrameTimes(int32_t prevFrameStart, int32_t frameStart, int32_t overrun);
int32_t comFrameOverrun();
// Forgets the frame loop's timing state, its vector-unit answer and its command pipe
// (which it closes), as at program start.
void comResetFrameState();
// Opens the command pipe named by com_pipefile (start-up, when it is not empty).
void comOpenCommandPipe(const char* name);
// Forgets the start-up state (lines, done flag, cvar pointers), as at program start.
void comResetStartupState();
