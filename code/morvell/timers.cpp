// The EGL loop's timer list and its dispatch step, and the two frame ticks.
// May call: the clock stand-in, the settings store's debug switches.
#include "morvell/timers.h"

#include <cstdio>
#include <new>

#include "morvell/amiga/timer.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

namespace {

// Keeps a linked list of timers for the EGL loop, fires at most one per pass and sleeps when
// nothing is waiting to be drawn. A frame tick re-arms itself at the chosen rate, counts the frame
// and asks for a redraw; the GLUT tick does the same through a replaceable hook table. A rate must
// be set before the first tick, or the tick runs once without re-arming. The state sits in
// `timers`, and times are wrapping 32-bit milliseconds, to be compared and added with `earlier`
// and `plus`.
constexpr char spinner[] = "|/-~\\";
static_assert(sizeof spinner == 6, "five spinner characters");

int32_t nullElapsed() { return static_cast<int32_t>(amiga::MonotonicMilliseconds()); }
void nullTimerFunc(uint32_t, void (*)(int32_t), int32_t) {}
void nullRedisplay() {}
// Stands in until real hooks are set, so `glutFrameTick` needs no null tests. Its TimerFunc does
// nothing, so no further tick is scheduled.
const glutTimerHooks_t nullGlutHooks = {
    .TimerFunc = nullTimerFunc,
    .ElapsedMilliseconds = nullElapsed,
    .PostRedisplay = nullRedisplay,
};

struct timerState_t {
  eglTimer* list = nullptr;
  // Starts at 1, so the first pass returns without sleeping and the first frame can be drawn.
  int32_t redisplayPending = 1;
  int16_t timersUsed = 0;
  frameCounter_t egl{};
  frameCounter_t glut{};
  bool eglReported = false;  // a report time exists: the first tick publishes at once
  bool glutReported = false;
  int32_t eglFrameRate = 0;
  int32_t glutFrameRate = 0;
  const glutTimerHooks_t* glutHooks = &nullGlutHooks;
};
timerState_t timers;

int32_t nowMilliseconds() { return static_cast<int32_t>(amiga::MonotonicMilliseconds()); }

// a is earlier than b, on a clock that wraps: the signed difference decides.
bool earlier(int32_t a, int32_t b) {
  // With a = 2147483647 and b one millisecond later, at -2147483648, the difference is -1, so a is
  // earlier. This holds while the two times lie less than 2^31 ms, about 24 days, apart.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) < 0;
}
int32_t plus(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// Takes the timer out of the list but does not free it.
void unlink(eglTimer* timer) {
  if (timer->prev != nullptr)
    timer->prev->next = timer->next;
  else
    timers.list = timer->next;
  if (timer->next != nullptr) timer->next->prev = timer->prev;
}

void spin(int32_t value) {
  // Value 0 shows '/', and value 4 wraps to index 0, '|'. The unsigned sum keeps the index in
  // range for negative values too.
  std::putchar(spinner[(static_cast<uint32_t>(value) + 1u) % 5u]);
  std::fflush(stdout);
}

// The first tick publishes 1. With ticks every 20 ms after it, the one at 1000 ms is the 50th and
// publishes 50, then counting restarts.
void count(frameCounter_t& counter, bool& reported, int32_t now) {
  ++counter.frameCount;
  if (!reported || !earlier(now, counter.nextReport)) {
    reported = true;
    counter.nextReport = plus(now, 1000);
    counter.framesPerSecond = counter.frameCount;
    counter.frameCount = 0;
  }
}

// A refused value leaves the old rate in place, which keeps the ticks' division by the rate away
// from zero.
bool setRate(int32_t& rate, int32_t wanted, const char* which) {
  if (wanted < 1) {
    std::printf("morvell: %s frame rate %d refused: it must be at least 1\n", which, static_cast<int>(wanted));
    return false;
  }
  rate = wanted;
  return true;
}

}  // namespace

// The list takes ownership: the timer must come from `new`, since it is deleted after firing or on
// reset, and must not be in the list already.
void eglTimerPush(eglTimer* timer) {
  timer->prev = nullptr;
  timer->next = timers.list;
  if (timers.list != nullptr) timers.list->prev = timer;
  timers.list = timer;
  timers.timersUsed = 1;
}

eglTimer* eglTimerListHead() { return timers.list; }

void runEglTimers() {
  const int32_t now = nowMilliseconds();
  // Caps a sleep at one second, even with an empty list.
  int32_t earliest = plus(now, 1000);
  eglTimer* due = nullptr;
  for (eglTimer* t = timers.list; t != nullptr; t = t->next) {
    if (earlier(t->due, earliest)) earliest = t->due;
    // A timer due exactly now waits for a later pass; `earliest` then equals `now`, so there is no
    // sleep either.
    if (earlier(t->due, now)) due = t;  // the last in list order is the oldest
  }
  if (due != nullptr) {
    if (due->callback != nullptr)
      due->callback(due->value);
    else
      timers.redisplayPending = 1;
    if (due->repeat) {
      // Counts from now, not from the missed time: due at 1000, interval 100 and run at 1030 gives
      // 1130, so late runs do not pile up.
      due->due = plus(now, due->interval);
    } else {
      // Done after the callback, which may have pushed a new head in front of this timer;
      // unlinking reads the links as they are now.
      unlink(due);
      delete due;
    }
  }
  if (timers.redisplayPending) return;
  // If a timer fired in this pass, `earliest` is already in the past and the sleep is skipped.
  // Otherwise 1250 against 1000 sleeps 250000 microseconds.
  if (earlier(now, earliest))
    amiga::Clock().Sleep(static_cast<uint32_t>(earliest - now) * 1000u);
}

void eglFrameTick(int32_t value) {
  timers.timersUsed = 1;
  const int32_t rate = timers.eglFrameRate;
  if (rate >= 1) {
    auto* next = new (std::nothrow) eglTimer{};
    // If the allocation fails the chain of ticks ends here, but this frame is still counted and
    // drawn.
    if (next != nullptr) {
      next->value = plus(value, 1);
      // Whole milliseconds: a rate of 60 gives 1000 / 60 = 16.
      next->due = plus(nowMilliseconds(), 1000 / rate);
      next->interval = 0;
      next->callback = eglFrameTick;
      next->repeat = 0;
      eglTimerPush(next);
    }
  }
  if (Morvell_Shared().eglDebugOn) spin(value);
  count(timers.egl, timers.eglReported, nowMilliseconds());
  timers.redisplayPending = 1;
}

void glutFrameTick(int32_t value) {
  const int32_t rate = timers.glutFrameRate;
  if (rate >= 1) timers.glutHooks->TimerFunc(static_cast<uint32_t>(1000 / rate), glutFrameTick, plus(value, 1));
  if (Morvell_Shared().gluDebugOn) spin(value);
  count(timers.glut, timers.glutReported, timers.glutHooks->ElapsedMilliseconds());
  timers.glutHooks->PostRedisplay();
}

bool setEglFrameRate(int32_t rate) { return setRate(timers.eglFrameRate, rate, "EGL"); }
bool setGlutFrameRate(int32_t rate) { return setRate(timers.glutFrameRate, rate, "GLUT"); }
const frameCounter_t& eglFrameCounter() { return timers.egl; }
const frameCounter_t& glutFrameCounter() { return timers.glut; }
int32_t& redisplayPending() { return timers.redisplayPending; }
int16_t& eglTimersUsed() { return timers.timersUsed; }

// The pointer is kept, not the table, so the hooks must outlive their use. Null brings back the
// do-nothing set.
void Morvell_SetGlutTimerHooks(const glutTimerHooks_t* hooks) {
  timers.glutHooks = hooks != nullptr ? hooks : &nullGlutHooks;
}

void Morvell_ResetTimersForTests() {
  while (timers.list != nullptr) {
    eglTimer* t = timers.list;
    timers.list = t->next;
    delete t;
  }
  timers = timerState_t{};
}
