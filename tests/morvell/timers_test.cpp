// The EGL loop's timers on a scripted monotonic clock, across the 32-bit wrap, and
// the two frame ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvell_fixture.h"

namespace {

using WrapperTimers = MorvellFixture;

// Global because timer callbacks are plain function pointers with no user data besides the value.
// It must be cleared before each case.
std::vector<int32_t> ran;
void record(int32_t value) { ran.push_back(value); }

// Registers a timer due `offset` ms from the scripted now; later calls are newer.
eglTimer* add(int32_t value, int32_t offset, bool withCallback = true, int32_t interval = 0, bool repeat = false) {
  auto* t = new eglTimer{};
  t->value = value;
  // The sum is unsigned so that it may wrap; signed overflow would be undefined. From 0xFFFFFFF0,
  // an offset of 20 gives a due time of 4.
  t->due = static_cast<int32_t>(static_cast<uint32_t>(scripted.eclock) + static_cast<uint32_t>(offset));
  t->interval = interval;
  t->callback = withCallback ? record : nullptr;
  t->repeat = repeat;
  eglTimerPush(t);
  return t;
}

// Walks from the head, so the newest timer comes first, the opposite of the order in which the
// rows add them.
std::vector<int32_t> listValues() {
  std::vector<int32_t> values;
  for (eglTimer* t = eglTimerListHead(); t != nullptr; t = t->next) values.push_back(t->value);
  return values;
}

TEST_F(WrapperTimers, OneStepRunsTheOldestDueTimerOrSleepsUntilTheEarliest) {
  struct timer_t {
    int32_t value, offset;
  };
  struct caseRow_t {
    const char* name;
    uint64_t now;
    std::vector<timer_t> timers;  // oldest first
    std::vector<int32_t> ran;
    // In microseconds, while the offsets are in milliseconds: 300 ms away becomes a sleep of
    // 300000.
    std::vector<uint32_t> sleeps;
    std::vector<int32_t> left;  // newest first
  };
  const uint64_t wrap = 0xFFFFFFF0ull;  // 16 ms before the 32-bit millisecond wrap
  // One step runs at most one timer, so the second of two due timers stays listed. A timer due
  // exactly now neither runs nor causes a sleep. Sleeps are capped at a second. Across the wrap
  // the order comes from a signed difference: at wrap + 30 the clock reads 14, and the timer due
  // at 14 - 40 = -26 is 40 ms late.
  const caseRow_t cases[] = {
      {"two due: the older runs", 5000, {{1, -5}, {2, -3}}, {1}, {}, {2}},
      {"due equal to now is not due", 5000, {{1, 0}}, {}, {}, {1}},
      {"five seconds away sleeps a second", 5000, {{1, 5000}}, {}, {1000000}, {1}},
      {"300 ms away", 5000, {{1, 300}, {2, 900}}, {}, {300000}, {2, 1}},
      {"empty list sleeps a second", 5000, {}, {}, {1000000}, {}},
      {"not yet due across the wrap", wrap, {{1, 20}}, {}, {20000}, {1}},
      {"due across the wrap", wrap + 30, {{1, -40}, {2, 10}}, {1}, {}, {2}},
      {"due before the wrap, now after it", wrap + 20, {{1, -30}}, {1}, {}, {}},
  };
  for (const caseRow_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Timers left over from the previous row could be due under this row's clock, so the list is
    // emptied before the new clock and timers go in.
    Morvell_ResetTimersForTests();
    useScriptedClock(c.now);
    // A pending redraw suppresses the sleep, so a flag left set would empty the expected sleeps.
    redisplayPending() = 0;
    ran.clear();
    for (const timer_t& t : c.timers) add(t.value, t.offset);
    runEglTimers();
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(scripted.sleeps, c.sleeps);
    EXPECT_EQ(listValues(), c.left);
  }
}

TEST_F(WrapperTimers, ACallbacklessTimerRequestsARedrawAndRepeats) {
  useScriptedClock(10000);
  redisplayPending() = 0;
  eglTimer* t = add(7, -1, false, 250, true);
  runEglTimers();
  EXPECT_EQ(redisplayPending(), 1);
  // Counted from the time of the run and not from the old due time, which would give 9999 + 250 =
  // 10249. A late timer therefore shifts its later runs.
  EXPECT_EQ(t->due, 10250) << "rescheduled interval ms after now";
  EXPECT_EQ(listValues(), std::vector<int32_t>{7});
  EXPECT_TRUE(scripted.sleeps.empty()) << "a pending redraw never sleeps";
  EXPECT_EQ(eglTimersUsed(), 1);
}

TEST_F(WrapperTimers, EglFrameTickRearmsCountsAndPublishesOnceASecond) {
  useScriptedClock(0xFFFFFF00ull);  // the second's report falls after the wrap
  testing::internal::CaptureStdout();
  EXPECT_FALSE(setEglFrameRate(0));
  eglFrameTick(0);  // rate still unset: counts, does not re-arm
  EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
  EXPECT_EQ(eglTimerListHead(), nullptr);
  EXPECT_EQ(eglFrameCounter().framesPerSecond, 1) << "the first tick publishes at once";

  ASSERT_TRUE(setEglFrameRate(50));
  redisplayPending() = 0;
  eglFrameTick(4);
  ASSERT_NE(eglTimerListHead(), nullptr);
  EXPECT_EQ(eglTimerListHead()->value, 5);
  // 50 frames a second means 1000 / 50 = 20 ms between ticks.
  EXPECT_EQ(eglTimerListHead()->due, static_cast<int32_t>(0xFFFFFF00u + 20u));
  EXPECT_EQ(eglTimerListHead()->callback, &eglFrameTick);
  // The tick does not use the repeat flag. It adds a fresh timer each time, so the value can go up
  // by one.
  EXPECT_EQ(eglTimerListHead()->repeat, 0);
  EXPECT_EQ(redisplayPending(), 1);
  // Nine ticks 90 ms apart cover 810 ms, short of a second. With the tick before the loop that
  // makes 10 counted frames, and the published rate stays at the 1 from the first tick.
  for (int i = 0; i < 9; ++i) {
    scripted.eclock += 90;
    eglFrameTick(5 + i);
  }
  EXPECT_EQ(eglFrameCounter().frameCount, 10);
  EXPECT_EQ(eglFrameCounter().framesPerSecond, 1);
  // The low 32 bits are now 744, far below the start value, yet exactly 1000 ms have passed. This
  // eleventh tick is included in the rate before the count returns to 0.
  scripted.eclock = 0xFFFFFF00ull + 1000;  // past the wrap, exactly at the report time
  eglFrameTick(20);
  EXPECT_EQ(eglFrameCounter().framesPerSecond, 11);
  EXPECT_EQ(eglFrameCounter().frameCount, 0);

  // Run by the dispatcher, a tick re-arms itself: the list keeps one timer per tick.
  Morvell_ResetTimersForTests();
  useScriptedClock(1000);
  ASSERT_TRUE(setEglFrameRate(10));
  eglFrameTick(0);
  for (int i = 0; i < 3; ++i) {
    // The period is 100 ms, and a timer due exactly now does not run, so each step moves one
    // millisecond further. The direct tick arms value 1, then three dispatches run 1, 2 and 3 and
    // leave 4.
    scripted.eclock += 101;
    redisplayPending() = 0;
    runEglTimers();
  }
  EXPECT_EQ(listValues(), std::vector<int32_t>{4});
}

TEST_F(WrapperTimers, SpinnerShowsWhileDebugging) {
  useScriptedClock(0);
  Morvell_Shared().eglDebugOn = 1;
  testing::internal::CaptureStdout();
  for (int32_t v : {0, 1, 2, 3, 4, -1}) eglFrameTick(v);
  // Values 0 to 3 each have their own character. Both 4 and -1 fall back to the bar, so a negative
  // value does not index outside the set.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "/-~\\||");
}

struct glutCall_t {
  uint32_t ms;
  int32_t value;
};
std::vector<glutCall_t> glutTimers;
int32_t glutElapsed = 0;
int glutRedraws = 0;
// Records the requests and schedules nothing, dropping the callback, so a tick happens only when
// the test calls it. The lambdas cannot capture, which is why the recorded values live at
// namespace scope.
const glutTimerHooks_t recordingGlut = {
    .TimerFunc = [](uint32_t ms, void (*)(int32_t), int32_t value) { glutTimers.push_back({ms, value}); },
    .ElapsedMilliseconds = [] { return glutElapsed; },
    .PostRedisplay = [] { ++glutRedraws; },
};

TEST_F(WrapperTimers, GlutFrameTickGoesThroughTheGlutLayer) {
  glutTimers.clear();
  glutRedraws = 0;
  glutElapsed = 0;
  Morvell_SetGlutTimerHooks(&recordingGlut);
  ASSERT_TRUE(setGlutFrameRate(30));
  glutFrameTick(8);
  ASSERT_EQ(glutTimers.size(), 1u);
  // 1000 / 30 is 33.3 and is cut to whole milliseconds.
  EXPECT_EQ(glutTimers[0].ms, 33u);
  EXPECT_EQ(glutTimers[0].value, 9);
  EXPECT_EQ(glutRedraws, 1);
  // The first tick published at once and reset the count, so at 999 ms only this tick is counted.
  // The one at 1000 ms brings it to 2 and publishes that.
  glutElapsed = 999;
  glutFrameTick(9);
  EXPECT_EQ(glutFrameCounter().frameCount, 1);
  glutElapsed = 1000;
  glutFrameTick(10);
  EXPECT_EQ(glutFrameCounter().framesPerSecond, 2);
  EXPECT_FALSE(setGlutFrameRate(-3));
  // Takes the recording hooks out again so they do not stay active after this test.
  Morvell_SetGlutTimerHooks(nullptr);
}

}  // namespace
