// The engine's shutdown paths behind the error routine: the crash log a fatal error
// leaves, and "quit".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "engine/engine.h"
#include "support/test_support.h"

namespace {

// A file that cannot be opened gives the same empty string as an empty one. The test without a
// home path relies on this to show that no log was left, and the crash-log test asserts non-empty
// text before cutting it up.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reading takes text out of the ring, so the loop ends once a read returns zero or less. It clears
// what earlier output left there, so that a test's own lines decide what the crash log holds.
void drainLogRing() {
  char chunk[1024];
  while (Sys_LogRingRead(chunk, sizeof(chunk)) > 0) {
  }
}

class EngineShutdownDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    // Cvars outlive a single test when several run in one process, so they are started just once,
    // with sv_cheats as the sign that it has been done.
    if (Cvar_ReadFlags("sv_cheats") & CVAR_NONEXISTENT) {
      Cvar_Startup();
    }
    Com_InstallEngineHooks();
    Com_ArmRecovery();
  }
  void TearDown() override {
    Com_DisarmRecovery();
    Com_SetErrorHooks(nullptr);
  }
};

TEST_F(EngineShutdownDeathTest, FatalErrorWritesTheLogRingAsTheCrashLog) {
  // The fast style forks without running the test binary again, so the child inherits the zones,
  // hooks and recovery point that SetUp prepared.
  GTEST_FLAG_SET(death_test_style, "fast");
  corvane_test::ScratchDir home;
  const std::string homePath = home.path() + "/home";
  EXPECT_EXIT(
      {
        Cvar_AssignString("fs_homepath", homePath.c_str());
        Cvar_AssignString("fs_game", "mymod");
        drainLogRing();
        // 400 lines of 100 bytes: the ring keeps the last 327 whole ones.
        for (int i = 0; i < 400; i++) {
          Com_PrintMessage("line %03d %s\n", i, std::string(90, 'x').c_str());
        }
        Com_RaiseError(ERRKIND_FATAL, "the end");
      },
      testing::ExitedWithCode(3), "the end");
  const std::string log = readFile(homePath + "/mymod/crashlog.txt");
  ASSERT_FALSE(log.empty());
  EXPECT_LE(log.size(), 32767u);
  // Each line is 9 + 90 + 1 = 100 bytes and the closing message is 8. 327 lines make 32708 bytes,
  // within 32767, while 328 would make 32808. The oldest line kept is therefore 400 - 327 = 73.
  EXPECT_EQ(log.substr(0, 9), "line 073 ");
  EXPECT_EQ(log.substr(log.size() - 8), "the end\n");
  EXPECT_NE(log.find("line 399 "), std::string::npos);
}

TEST_F(EngineShutdownDeathTest, FatalErrorWithoutAHomePathWritesNoCrashLog) {
  GTEST_FLAG_SET(death_test_style, "fast");
  corvane_test::ScratchDir scratch;
  EXPECT_EXIT(
      {
        Cvar_AssignString("fs_homepath", "");
        // A relative crash log would land in the working directory.
        if (chdir(scratch.path().c_str()) != 0) std::exit(1);
        Com_RaiseError(ERRKIND_FATAL, "early failure");
      },
      testing::ExitedWithCode(3), "early failure");
  EXPECT_TRUE(readFile(scratch.path() + "/crashlog.txt").empty());
}

TEST_F(EngineShutdownDeathTest, CrashLogFailureStillExitsWithCodeThree) {
  GTEST_FLAG_SET(death_test_style, "fast");
  corvane_test::ScratchDir scratch;
  // A plain file stands where the home directory should be, so no directory can be made beneath it
  // and the log cannot be written. The exit code and the message must stay those of the original
  // error.
  const std::string notADirectory = scratch.write("plainfile", "x");
  EXPECT_EXIT(
      {
        Cvar_AssignString("fs_homepath", notADirectory.c_str());
        Cvar_AssignString("fs_game", "mymod");
        Com_RaiseError(ERRKIND_FATAL, "no place for the log");
      },
      testing::ExitedWithCode(3), "no place for the log");
}

TEST_F(EngineShutdownDeathTest, QuitExitsWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(Com_QuitCmd_f(), testing::ExitedWithCode(0), "");
}

}  // namespace
