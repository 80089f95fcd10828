// The wrapper's timers and frame counters: the EGL loop's timer list with its
// dispatch step, and the two self-rearming frame ticks (one on that list, one on the
// GLUT-style layer's timers, reached through hooks that layer installs).
#pragma once

#include <cstdint>

// One timer. Due times are milliseconds of the monotonic clock, wrapping in 32 bits;
// they are only ever compared by their signed difference, so the wrap is harmless.
struct eglTimer {
  int32_t value;  // handed to the callback
  int32_t due;
  int32_t interval;  // milliseconds, for a repeating timer
  void (*callback)(int32_t value);  // null: the timer requests a redraw
  uint8_t repeat;
  eglTimer* next;
  eglTimer* prev;
};

// Registration: pushes an allocated timer (new eglTimer) at the list's head, which the
// list then owns, and marks that timers exist.
void eglTimerPush(eglTimer* timer);
eglTimer* eglTimerListHead();
// One dispatch step: runs the oldest due timer, or sleeps until the earliest due time
// (at most 1000 ms) when nothing is due and no redraw is pending.
void runEglTimers();
// The frame ticks: each re-arms itself at 1000 / rate ms, counts a frame and
// publishes the count once a second.
void eglFrameTick(int32_t value);
void glutFrameTick(int32_t value);

// Frame rates in frames per second; a rate below 1 is refused (false, with a message)
// and the previous rate kept. While a rate is below 1 its tick counts but does not
// re-arm.
bool setEglFrameRate(int32_t rate);
bool setGlutFrameRate(int32_t rate);

struct frameCounter_t {
  int32_t frameCount;
  int32_t nextReport;  // monotonic milliseconds
  int32_t framesPerSecond;
};
const frameCounter_t& eglFrameCounter();
const frameCounter_t& glutFrameCounter();

// The redraw request and the "timers exist" flag of the EGL loop.
int32_t& redisplayPending();
int16_t& eglTimersUsed();

// What glutFrameTick needs of the GLUT-style layer; the null version registers
// nothing, reads the monotonic clock and requests nothing.
struct glutTimerHooks_t {
  void (*TimerFunc)(uint32_t milliseconds, void (*callback)(int32_t), int32_t value);
  int32_t (*ElapsedMilliseconds)();
  void (*PostRedisplay)();
};
void Morvell_SetGlutTimerHooks(const glutTimerHooks_t* hooks);  // null: the null version
