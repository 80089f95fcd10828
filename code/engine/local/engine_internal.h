// What the engine's start-up, frame loop and common commands (startup.cpp,
// frame_loop.cpp, commands.cpp) share beyond engine.h.
#pragma once

#ifndef CORVANE_BUILDING_ENGINE
#error "engine/local headers are private to code/engine"
#endif

#include <cstdint>

#include "engine_testing.h"

// The frame's time the next frame's wait measures from (start-up sets the first).
void comSetFrameStart(int32_t msec);
// The 10 ms sleep of a dedicated server without a map (through the frame's sleep).
void comIdleSleep();
// Com_WriteConfigFile, printing why a write failed only when `report` is set.
bool comWriteConfig(const char* name, bool report);
// The processor's vector unit, asked once per run: non-zero when it has AltiVec.
int32_t comHasAltivec();
