// What the core's start-up, frame loop and common commands (com_startup.cpp,
// com_frame.cpp, com_cmds.cpp) share beyond com_main.h, and what the core's tests
// reach to start each case afresh.
#pragma once

#include <cstdint>

// The frame's time the next frame's wait measures from (start-up sets the first).
void comSetFrameStart(int32_t msec);
// The frame loop's timing state: the last two frame times and the carried overrun.
void comSetFrameTimes(int32_t prevFrameStart, int32_t frameStart, int32_t overrun);
int32_t comFrameOverrun();
// Forgets the frame loop's timing state, its vector-unit answer and its command pipe
// (which it closes), as at program start.
void comResetFrameState();
// Opens the command pipe named by com_pipefile (start-up, when it is not empty).
void comOpenCommandPipe(const char* name);
// Com_WriteConfigFile, printing why a write failed only when `report` is set.
bool comWriteConfig(const char* name, bool report);
// The processor's vector unit, asked once per run: non-zero when it has AltiVec.
int32_t comHasAltivec();
// Forgets the start-up state (lines, done flag, cvar pointers), as at program start.
void comResetStartupState();
