// The log file: opened under the home game folder when "log" is set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fake_host.h"
#include "support_internal.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/engine_output.h"
#include "support/test_support.h"

namespace {

using bot_test::BotLib;
using bot_test::printedText;
using bot_test::server;

// Drives the library's log file through open, write and close, and checks both the messages and
// the text on disk. The fixture points the engine's home path at a scratch folder and the game at
// basek3, so the log lands in home/basek3. The log variable must be set before the open call, or
// nothing happens.
class BotLogTest : public BotLib {
 protected:
  void SetUp() override {
    BotLib::SetUp();
    Z_InitSmallZone();
    corvane_test::PrintedBy([] { Cvar_Startup(); });
    Cvar_AssignString("fs_homepath", home.path().c_str());
    Cvar_AssignString("fs_game", "basek3");
  }
  void TearDown() override {
    BotLib::TearDown();
    corvane_test::PrintedBy([] { Cvar_Startup(); });
  }
  // googletest builds a new fixture object for each test, so each starts with its own folder.
  corvane_test::ScratchDir home;
};

TEST_F(BotLogTest, OpensOnlyWhenLogIsSet) {
  BotLog_Open("botlib.log");
  EXPECT_EQ(BotLog_File(), nullptr);
  EXPECT_EQ(printedText(), "");
  EXPECT_STREQ(BotVar_GetString("log"), "0");
}

TEST_F(BotLogTest, WritesUnderTheHomeGameFolderAndCloses) {
  // Writing a file here creates basek3; where that folder is absent, opening the log fails.
  home.write("basek3/keep", "");
  BotVar_Set("log", "1");
  BotLog_Open("");
  EXPECT_EQ(printedText(), "1:openlog <filename>\n");
  server().prints.clear();
  BotLog_Open("botlib.log");
  ASSERT_NE(BotLog_File(), nullptr);
  // A second open is refused and the first file stays in use.
  BotLog_Open("other.log");
  BotLog_Write("area %d\n", 7);
  // Closing flushes the text, so it must come before the file is read back.
  BotLog_Close();
  EXPECT_EQ(printedText(),
            "1:Opened log botlib.log\n3:log file botlib.log is already opened\n1:Closed log botlib.log\n");
  std::ifstream file(home.path() + "/basek3/botlib.log", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "area 7\n");
  // With no file open this must simply return.
  BotLog_Write("after close\n");
}

TEST_F(BotLogTest, AFolderThatIsMissingIsReported) {
  BotVar_Set("log", "1");
  BotLog_Open("botlib.log");
  EXPECT_EQ(BotLog_File(), nullptr);
  EXPECT_EQ(printedText(), "3:can't open the log file botlib.log\n");
}

TEST_F(BotLib, TheSetUpOfADeveloperOpensTheLogWhenLogIsSet) {
  corvane_test::ScratchDir home;
  Z_InitSmallZone();
  corvane_test::PrintedBy([] { Cvar_Startup(); });
  Cvar_AssignString("fs_homepath", home.path().c_str());
  // The variables must be set before initialization, which opens the log ahead of its first banner
  // line; shutdown closes it last.
  api->BotLibSetVariable("bot_developer", "1");
  api->BotLibSetVariable("log", "1");
  api->BotLibSetVariable("nochat", "1");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  EXPECT_NE(BotLog_File(), nullptr);
  ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  EXPECT_EQ(BotLog_File(), nullptr);
  EXPECT_EQ(printedText(),
            "1:Opened log botlib.log\n1:------- BotLib Initialization -------\n1:loaded weapons.c\n"
            "2:no item info loaded\n1:loaded items.c\n3:couldn't load syn.c\n3:couldn't load rnd.c\n3:couldn't load match.c\n1:AAS shutdown.\n"
            "1:Closed log botlib.log\n");
  corvane_test::PrintedBy([] { Cvar_Startup(); });
}

}  // namespace
