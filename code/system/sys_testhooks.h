// Seams for tests: a replaceable source under the system layer's millisecond clock,
// so frame timing and the clock's own first-call rule can be tested without waiting.
// Implemented in sys_posix.cpp.
#pragma once

#include <cstdint>

// Microseconds of some monotonic clock.
using sysClockSource_t = int64_t (*)();

// Makes Sys_ElapsedMsec read `source` (null: CLOCK_MONOTONIC again) and forgets the
// base, so the next Sys_ElapsedMsec call is a first call. A source counting from 0
// makes Sys_ElapsedMsec return exactly its microseconds / 1000.
void Sys_SetClockSource(sysClockSource_t source);
