// Stand-in for timer.device's clocks and the C library's time of day and sleep, as
// one table so tests can put a scripted clock in its place.
#pragma once

#include <cstdint>

namespace amiga {

struct TimeVal {
  uint32_t Seconds;
  uint32_t Microseconds;
};

struct EClockVal {
  uint32_t ev_hi;
  uint32_t ev_lo;
};

// The timer's "main" interface table, also the clock every wrapper layer reads.
struct timerClock_t {
  void (*GetSysTime)(TimeVal* out);    // time of day
  uint32_t (*ReadEClock)(EClockVal* out);  // monotonic count; returns its frequency
  void (*Sleep)(uint32_t microseconds);
};

// The host's clocks: gettimeofday, CLOCK_MONOTONIC counted at a fixed 1 MHz, usleep.
const timerClock_t& HostClock();
// The table in use (the host's unless a test installed another).
const timerClock_t& Clock();
void SetClock(const timerClock_t* clock);  // null restores the host's

// Milliseconds of the monotonic clock, wrapping in 32 bits: what timers compare.
uint32_t MonotonicMilliseconds();

}  // namespace amiga
