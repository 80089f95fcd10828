// The host's clocks behind the timer table: time of day, a monotonic E-clock counted
// at 1 MHz, and sleep. Tests swap the table for a scripted clock.
// May call: POSIX only.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "morvell/amiga/timer.h"

namespace amiga {
namespace {

constexpr uint32_t ECLOCK_HZ = 1000000;

void hostSysTime(TimeVal* out) {
  timeval now;
  gettimeofday(&now, nullptr);
  out->Seconds = static_cast<uint32_t>(now.tv_sec);
  out->Microseconds = static_cast<uint32_t>(now.tv_usec);
}

uint32_t hostEClock(EClockVal* out) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ticks = static_cast<uint64_t>(now.tv_sec) * ECLOCK_HZ +
                         static_cast<uint64_t>(now.tv_nsec) / (1000000000 / ECLOCK_HZ);
  out->ev_hi = static_cast<uint32_t>(ticks >> 32);
  out->ev_lo = static_cast<uint32_t>(ticks);
  return ECLOCK_HZ;
}

void hostSleep(uint32_t microseconds) { usleep(microseconds); }

constexpr timerClock_t hostClock = {
    .GetSysTime = hostSysTime,
    .ReadEClock = hostEClock,
    .Sleep = hostSleep,
};

const timerClock_t* installed = &hostClock;

}  // namespace

const timerClock_t& HostClock() { return hostClock; }
const timerClock_t& Clock() { return *installed; }
void SetClock(const timerClock_t* clock) { installed = clock != nullptr ? clock : &hostClock; }

uint32_t MonotonicMilliseconds() {
  EClockVal count;
  const uint32_t hz = Clock().ReadEClock(&count);
  const uint64_t ticks = (static_cast<uint64_t>(count.ev_hi) << 32) | count.ev_lo;
  if (hz == 0) return 0;  // a clock without a rate has no time to give
  // Split the division so ticks * 1000 cannot overflow for any count.
  return static_cast<uint32_t>(ticks / hz * 1000 + ticks % hz * 1000 / hz);
}

}  // namespace amiga
