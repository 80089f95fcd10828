// The console log: the core writes "kconsole.log" through the file calls this file
// system installs, so it opens only once the file system is ready.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/scratch_fs.h"

namespace {

std::string drainLogRing() {
  std::string text;
  char chunk[1024];
  for (int32_t n; (n = Sys_LogRingRead(chunk, sizeof(chunk))) > 0;) {
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ComLogFile : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    if (Cvar_ReadFlags("sv_cheats") & CVAR_NONEXISTENT) {
      Cvar_Startup();
    }
  }
  void TearDown() override {
    Com_CloseLogFile();
    Cvar_AssignString("logfile", "0");
  }
};

TEST_F(ComLogFile, OpensInTheHomeGameDirectoryOnceTheFileSystemIsReady) {
  corvane_test::ScratchFileSystem files;
  Cvar_Get("logfile", "0", CVAR_TRANSIENT);
  Cvar_AssignString("logfile", "1");
  Com_PrintMessage("before the file system\n");
  files.start();
  Com_PrintMessage("plain line\n");
  // Control bytes reach the log as '?', like the terminal; tabs and newlines stay.
  Com_PrintMessage("bell\a and \x1b[2J\tend\n");
  Com_CloseLogFile();
  const std::string log = fileText(files.homePath() + "/basek3/kconsole.log");
  EXPECT_EQ(log.rfind("logfile opened on ", 0), 0u) << log;
  EXPECT_EQ(log.find("before the file system"), std::string::npos) << log;
  EXPECT_NE(log.find("\nplain line\nbell? and ?[2J\tend\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(files.gamePath("kconsole.log")));

  // Turned off, nothing more is written.
  Cvar_AssignString("logfile", "0");
  Com_PrintMessage("not logged\n");
  EXPECT_EQ(fileText(files.homePath() + "/basek3/kconsole.log"), log);
}

TEST_F(ComLogFile, LevelTwoWritesEachTextAtOnce) {
  corvane_test::ScratchFileSystem files;
  files.start();
  Cvar_Get("logfile", "0", CVAR_TRANSIENT);
  Cvar_AssignString("logfile", "2");
  Com_PrintMessage("at once\n");
  EXPECT_NE(fileText(files.homePath() + "/basek3/kconsole.log").find("at once\n"), std::string::npos);
  Com_CloseLogFile();  // while the file system that holds it is still there
}

TEST_F(ComLogFile, FailedOpenIsReportedAndTurnsTheLogOff) {
  corvane_test::ScratchFileSystem files;
  files.start();
  std::filesystem::create_directories(files.homePath() + "/basek3/kconsole.log");
  Cvar_Get("logfile", "0", CVAR_TRANSIENT);
  drainLogRing();
  Cvar_AssignString("logfile", "1");
  Com_PrintMessage("first\n");
  EXPECT_NE(drainLogRing().find("Opening kconsole.log failed!\n"), std::string::npos);
  EXPECT_EQ(Cvar_ReadInteger("logfile"), 0);
}

}  // namespace
