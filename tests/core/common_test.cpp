// The error routine: recoverable kinds, the cvars it writes, the rapid-error and
// recursive-error rules, the unarmed recovery point, the crash log and "quit".
#include "core/common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cvar.h"
#include "core/zone.h"
#include "support/test_support.h"
#include "support/engine_output.h"

using corvane_test::PrintedBy;

namespace {

// A clock the test moves by hand. It starts beyond what other tests' clocks reach
// and each test begins far past the previous one's errors, so an earlier burst
// never counts.
int32_t manualMsec = 1000000000;
// Com_SetClock takes a plain function pointer, so the time lives in a global that tests advance by
// adding to it.
int32_t manualClock() { return manualMsec; }

// SetUp moves the clock on, installs it and arms recovery, so that a recoverable error is thrown
// as comDrop_t rather than ending the process. TearDown undoes the last two, because the clock and
// the armed state are global and would carry over into the next test.
class ComRaiseErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    manualMsec += 1000000;
    Com_SetClock(manualClock);
    Com_ArmRecovery();
  }
  void TearDown() override {
    Com_DisarmRecovery();
    Com_SetClock(nullptr);
  }

  // Raises and catches one error, returning the kind that was thrown.
  static errorKind_t raise(errorKind_t kind, const char* text) {
    try {
      // The text goes through "%s", so a percent sign in it is not read as a format.
      Com_RaiseError(kind, "%s", text);
    } catch (const comDrop_t& drop) {
      // The handling flag must be down again by the time the exception is caught; a flag left up
      // would make a later raise look like an error inside the routine.
      EXPECT_EQ(Com_InErrorHandling(), 0);
      return drop.kind;
    }
    // Reached only if Com_RaiseError returns. FAIL() cannot be used in a function with a return
    // value, so the failure is recorded and a kind that no caller expects is returned.
    ADD_FAILURE() << "returned";
    return ERRKIND_FATAL;
  }
};

using ComRaiseErrorDeathTest = ComRaiseErrorTest;

// The formatted text must outlive the throw: it is read back inside the handler, after the stack
// has unwound, together with the kind stored as an integer in com_errorCode.
TEST_F(ComRaiseErrorTest, RecoverableKindsThrowWithTheirKindAndKeepTheText) {
  for (errorKind_t kind : {ERRKIND_DROP, ERRKIND_SERVER_DISCONNECT, ERRKIND_DISCONNECT}) {
    SCOPED_TRACE(kind);
    manualMsec += 1000;
    try {
      Com_RaiseError(kind, "bad %s %d", "thing", 7);
      FAIL() << "returned";
    } catch (const comDrop_t& drop) {
      EXPECT_EQ(drop.kind, kind);
      EXPECT_STREQ(Com_LastErrorText(), "bad thing 7");
      EXPECT_EQ(Cvar_ReadInteger("com_errorCode"), static_cast<int32_t>(kind));
    }
  }
}

TEST_F(ComRaiseErrorTest, OnlyADropPrintsTheBanner) {
  // raise is static, so a lambda without captures can call it while PrintedBy collects the output.
  EXPECT_EQ(PrintedBy([] { raise(ERRKIND_DROP, "map is broken"); }),
            "********************\nERROR: map is broken\n********************\n");
  manualMsec += 1000;
  EXPECT_EQ(PrintedBy([] { raise(ERRKIND_DISCONNECT, "gone"); }), "");
}

// The three steps build on one another. The drop stores a message, the plain disconnect has to
// leave that one standing, and the server disconnect overwrites it.
TEST_F(ComRaiseErrorTest, DisconnectKeepsTheErrorMessageAndServerDisconnectReplacesIt) {
  raise(ERRKIND_DROP, "first message");
  EXPECT_STREQ(Cvar_ReadString("com_errorMessage"), "first message");
  manualMsec += 1000;
  raise(ERRKIND_DISCONNECT, "disconnect text");
  EXPECT_STREQ(Cvar_ReadString("com_errorMessage"), "first message");
  manualMsec += 1000;
  raise(ERRKIND_SERVER_DISCONNECT, "server text");
  EXPECT_STREQ(Cvar_ReadString("com_errorMessage"), "server text");
}

TEST_F(ComRaiseErrorTest, EveryErrorClearsTheRestartFlags) {
  Com_SetRestarting(1, 1);
  raise(ERRKIND_DROP, "during a restart");
  EXPECT_EQ(Com_RestartingGame(), 0);
  EXPECT_EQ(Com_RestartingClient(), 0);
}

// The client is marked for a later start when its restart was under way and cl_running is missing
// or 0. With {1, "1"} the client still runs, and with {0, "0"} no client restart was in progress,
// so both give 0.
TEST_F(ComRaiseErrorTest, AClientAGameRestartShutDownIsToBeStartedAgain) {
  struct restartCase_t {
    int32_t restartingClient;
    const char* running;  // null: no cl_running at all
    int32_t toRestart;
  };
  // The null case has to come first: the others register cl_running and nothing in the loop
  // removes it.
  const restartCase_t cases[] = {{1, nullptr, 1}, {1, "0", 1}, {1, "1", 0}, {0, "0", 0}};
  for (const restartCase_t& c : cases) {
    if (c.running != nullptr) {
      Cvar_Get("cl_running", "0", CVAR_ROM);
      // The cvar is registered read-only, which the forced Cvar_AssignString gets past.
      Cvar_AssignString("cl_running", c.running);
    }
    // Set afresh in each round, because the error raised in the previous round cleared it.
    Com_SetRestarting(0, c.restartingClient);
    manualMsec += 1000;
    raise(ERRKIND_DROP, "during a restart");
    EXPECT_EQ(Com_ClientToRestart(), c.toRestart) << c.restartingClient << " " << (c.running ? c.running : "none");
  }
}

// A gap of exactly 100 ms is already outside the burst window, while 99 ms is inside it. Twelve
// errors are well beyond the five that would be fatal if they were counted together.
TEST_F(ComRaiseErrorTest, ErrorsAHundredMillisecondsApartNeverAddUp) {
  for (int i = 0; i < 12; i++) {
    SCOPED_TRACE(i);
    manualMsec += 100;
    EXPECT_EQ(raise(ERRKIND_DROP, "spaced"), ERRKIND_DROP);
  }
}

TEST_F(ComRaiseErrorTest, APauseEndsTheBurst) {
  // Four quick errors, a pause, then four more: never five in one chain.
  for (int round = 0; round < 2; round++) {
    // The last quick error was followed by a step of 99 ms, so this makes the pause 199 ms.
    // Without a reset of the count, the first error of the second round would be the fifth.
    manualMsec += 100;
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(raise(ERRKIND_DROP, "quick"), ERRKIND_DROP);
      manualMsec += 99;
    }
  }
}

// The "fast" style forks the running test, so the child inherits the clock and the armed recovery
// from SetUp. The last argument is matched against what the child writes to stderr.
TEST_F(ComRaiseErrorDeathTest, FatalExitsWithCodeThree) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(Com_RaiseError(ERRKIND_FATAL, "gone %d", 1), testing::ExitedWithCode(3), "gone 1");
}

// With the first error at 0, the others come at 99, 198, 297 and 396 ms. The first four are
// caught; the fifth must end the process with code 3. Were it thrown too, the loop would finish
// and exit(0) would fail the test.
TEST_F(ComRaiseErrorDeathTest, FifthQuickErrorIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        for (int i = 1; i <= 5; i++) {
          try {
            Com_RaiseError(ERRKIND_DROP, "burst %d", i);
          } catch (const comDrop_t&) {
            manualMsec += 99;
          }
        }
        std::exit(0);
      },
      testing::ExitedWithCode(3), "burst 5");
}

TEST_F(ComRaiseErrorDeathTest, RecoverableErrorWithoutArmedRecoveryIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        Com_DisarmRecovery();
        try {
          Com_RaiseError(ERRKIND_DROP, "nobody catches %s", "this");
        } catch (const comDrop_t&) {
          // Exit code 0 tells a drop that was thrown after all from the expected fatal exit with
          // code 3.
          std::exit(0);
        }
      },
      testing::ExitedWithCode(3), "nobody catches this");
}

// Even a plain disconnect, with recovery armed, must end the process. The cvar is set in the
// forked child, so the parent's store keeps its value.
TEST_F(ComRaiseErrorDeathTest, BuildScriptMakesEveryErrorFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        Cvar_AssignString("com_buildScript", "1");
        try {
          Com_RaiseError(ERRKIND_DISCONNECT, "scripted build");
        } catch (const comDrop_t&) {
          std::exit(0);
        }
      },
      testing::ExitedWithCode(3), "scripted build");
}

// A capture whose flush raises an error makes the drop banner raise an error
// inside the error routine.
void raiseWhileFlushing(char*) { Com_RaiseError(ERRKIND_DROP, "second error"); }

// The banner starts with a row of 20 asterisks, which cannot fit the 8-byte capture, so printing
// it forces a flush and the flush raises the second error. The exit message has to quote the first
// text, the one that tells what went wrong.
TEST_F(ComRaiseErrorDeathTest, ErrorInsideTheRoutineQuotesTheFirst) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        static char tiny[8];
        Com_BeginCapture(tiny, sizeof(tiny), raiseWhileFlushing);
        try {
          Com_RaiseError(ERRKIND_DROP, "first error");
        } catch (const comDrop_t&) {
          std::exit(0);
        }
      },
      testing::ExitedWithCode(3), "recursive error after: first error");
}


// What the error routine stops lies above the core: it reaches it only through the
// hooks, in this order, with the error's own kind and text.
struct hookCalls_t {
  std::string trail;
};
// Global, since the hooks are plain functions without a context argument; each test that uses it
// empties it first.
hookCalls_t hookCalls;

void recordUnwind(errorKind_t kind, const char* text) {
  hookCalls.trail += "unwind " + std::to_string(kind) + " " + text + ";";
}
void recordFatal(const char* text) { hookCalls.trail += std::string("fatal ") + text + ";"; }
// Writes to stderr, where EXPECT_EXIT looks, and adds 10 to the code so that an exit through this
// hook (3 becomes 13) differs from the routine's own.
void recordExit(const char* text, int32_t code) {
  std::fprintf(stderr, "%s[exit %s %d]\n", hookCalls.trail.c_str(), text, code);
  std::exit(code + 10);
}

constexpr comErrorHooks_t RECORDING_HOOKS = {
    .beforeUnwind = recordUnwind,
    .beforeFatalExit = recordFatal,
    .reportAndExit = recordExit,
};

// The trail also pins the numbers of the kinds: 1 for a drop, 3 for a disconnect. Both errors fall
// on the same clock time, which is still far from a burst of five.
TEST_F(ComRaiseErrorTest, RecoverableErrorsRunTheUnwindHookBeforeTheyThrow) {
  hookCalls = {};
  Com_SetErrorHooks(&RECORDING_HOOKS);
  EXPECT_EQ(raise(ERRKIND_DROP, "lost"), ERRKIND_DROP);
  EXPECT_EQ(raise(ERRKIND_DISCONNECT, "gone"), ERRKIND_DISCONNECT);
  // The hooks are global too, so they are removed before another test raises an error.
  Com_SetErrorHooks(nullptr);
  EXPECT_EQ(hookCalls.trail, "unwind 1 lost;unwind 3 gone;");
}

// The trail is printed by the last hook, so finding the fatal entry in front of the exit entry
// proves the order. The brackets are escaped because the expected output is a regular expression.
TEST_F(ComRaiseErrorDeathTest, FatalErrorsRunTheFatalHookThenTheReport) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        hookCalls = {};
        Com_SetErrorHooks(&RECORDING_HOOKS);
        Com_RaiseError(ERRKIND_FATAL, "broken %d", 7);
      },
      testing::ExitedWithCode(13), "fatal broken 7;\\[exit broken 7 3\\]");
}

TEST(ComClock, InstalledClockIsUsedAndNullRestoresTheDefault) {
  Com_SetClock(manualClock);
  manualMsec += 4242;
  EXPECT_EQ(Com_ElapsedMsec(), manualMsec);
  Com_SetClock(nullptr);
  const int32_t first = Com_ElapsedMsec();
  // The default clock cannot be steered from here, so the test asks no more than that it does not
  // run backwards.
  EXPECT_GE(Com_ElapsedMsec(), first);
}

}  // namespace
