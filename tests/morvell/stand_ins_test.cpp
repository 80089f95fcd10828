// The AmigaOS stand-ins themselves: paths under the root, the shell's two commands,
// the library and device registry, and the clocks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "morvell_fixture.h"

namespace {

using StandIns = MorvellFixture;

// The colon after a volume name turns into a directory level below the root, so SYS: becomes
// /SYS/. A name with no volume lands directly under the root.
TEST_F(StandIns, PathsMapUnderTheRoot) {
  EXPECT_EQ(amiga::HostPath("SYS:Prefs/Env-Archive/Morvell/morvell.cfg"),
            root + "/SYS/Prefs/Env-Archive/Morvell/morvell.cfg");
  EXPECT_EQ(amiga::HostPath("PROGDIR:.gl4es.psa"), root + "/PROGDIR/.gl4es.psa");
  EXPECT_EQ(amiga::HostPath("plain"), root + "/plain");
  // A path that does not exist yields lock 0 and is not counted, which is why the count below is 1
  // after two calls to Lock.
  EXPECT_EQ(amiga::Lock("SYS:Nothing", amiga::SHARED_LOCK), 0u);
  const amiga::BPTR lock = amiga::Lock("SYS:Prefs/Env-Archive", amiga::SHARED_LOCK);
  EXPECT_NE(lock, 0u);
  EXPECT_EQ(amiga::OpenLocks(), 1);
  amiga::UnLock(lock);
  EXPECT_EQ(amiga::OpenLocks(), 0);
}

TEST_F(StandIns, ShellSetsAndRemovesVariablesAndRecordsEveryLine) {
  EXPECT_EQ(amiga::SystemTags("setenv MORVELL_PROBE 21"), 0);
  EXPECT_STREQ(std::getenv("MORVELL_PROBE"), "21");
  EXPECT_EQ(amiga::SystemTags("unsetenv MORVELL_PROBE"), 0);
  EXPECT_EQ(std::getenv("MORVELL_PROBE"), nullptr);
  // An unknown command and a setenv with no name share return code 10.
  EXPECT_EQ(amiga::SystemTags("list SYS:"), 10);
  EXPECT_EQ(amiga::SystemTags("setenv"), 10);
  // With the fault on, the shell answers 20 and leaves the environment alone, yet the line is
  // still logged. That is why the expected log ends with a setenv that had no effect.
  amiga::DosFaults().failShell = true;
  EXPECT_EQ(amiga::SystemTags("setenv MORVELL_PROBE 1"), 20);
  EXPECT_EQ(std::getenv("MORVELL_PROBE"), nullptr);
  EXPECT_EQ(amiga::ShellLog(), (std::vector<std::string>{"setenv MORVELL_PROBE 21", "unsetenv MORVELL_PROBE",
                                                         "list SYS:", "setenv", "setenv MORVELL_PROBE 1"}));
}

TEST_F(StandIns, RegistryOpensByVersionAndCountsWhatIsHeld) {
  int table = 0;
  amiga::RegisterLibrary("ogles2.library", 3, 2, &table);
  // The requested version is a minimum: the library is registered at 3, so a request for 4 gets
  // null and a request for 3 succeeds.
  EXPECT_EQ(amiga::OpenLibrary("ogles2.library", 4), nullptr) << "too old";
  EXPECT_EQ(amiga::OpenLibrary("missing.library", 0), nullptr);
  amiga::Library* base = amiga::OpenLibrary("ogles2.library", 3);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->lib_Revision, 2);
  amiga::Interface* iface = amiga::GetInterface(base, "main", 1, nullptr);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->table, &table);
  EXPECT_EQ(amiga::GetInterface(base, "other", 1, nullptr), nullptr);
  // The base and its interface count separately, giving 2. The failed opens and the refused
  // "other" interface add nothing.
  EXPECT_EQ(amiga::ExecHeld(), 2);
  amiga::DropInterface(iface);
  amiga::CloseLibrary(base);
  amiga::CloseLibrary(base);  // a second close of a closed library is not counted
  EXPECT_EQ(amiga::ExecHeld(), 0);
  amiga::ExecFaults().failOpen = {"ogles2.library"};
  EXPECT_EQ(amiga::OpenLibrary("ogles2.library", 3), nullptr);
  // Attempts are logged whether or not they succeed: the failed opens and the refused interface
  // appear, while the second close does not.
  EXPECT_EQ(amiga::ExecLog(), (std::vector<std::string>{"open ogles2.library", "open missing.library",
                                                        "open ogles2.library", "get ogles2.library",
                                                        "get ogles2.library", "drop ogles2.library",
                                                        "close ogles2.library", "open ogles2.library"}));
}

TEST_F(StandIns, MonotonicMillisecondsComeFromTheEClock) {
  // These are static because the clock's lambdas must convert to plain function pointers and so
  // cannot capture locals.
  static uint32_t hi, lo, hz;
  static const amiga::timerClock_t scripted = {
      .GetSysTime = [](amiga::TimeVal* t) { *t = {0, 0}; },
      .ReadEClock = [](amiga::EClockVal* v) {
        *v = {hi, lo};
        return hz;
      },
      .Sleep = [](uint32_t) {},
  };
  amiga::SetClock(&scripted);
  hi = 1, lo = 0, hz = 1000;
  // A high half of 1 is 2^32 ticks; at 1000 Hz that is 4294967296 ms, whose low 32 bits are 0.
  EXPECT_EQ(amiga::MonotonicMilliseconds(), static_cast<uint32_t>(4294967296ull));  // wraps to 0
  hi = 0, lo = 2500, hz = 1000;
  EXPECT_EQ(amiga::MonotonicMilliseconds(), 2500u);
  // A clock that reports no frequency gives 0 instead of a division by zero.
  hz = 0;
  EXPECT_EQ(amiga::MonotonicMilliseconds(), 0u);
  amiga::SetClock(nullptr);
  const uint32_t a = amiga::MonotonicMilliseconds();
  const uint32_t b = amiga::MonotonicMilliseconds();
  // The signed difference keeps the order check valid if the count wraps between the reads:
  // 0xFFFFFFFF followed by 0 gives 1, not a huge step back.
  EXPECT_GE(static_cast<int32_t>(b - a), 0);
}

}  // namespace
