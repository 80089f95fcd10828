// Library variables, the allocator, the log file and CRC-16.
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

// Exercises the library's support layer: variables, memory, the clock, CRC-16 and the log file.
// Tests on the BotLib fixture work against a fake host whose recorded blocks and prints they
// inspect, while the number reader, clock and CRC need no host. BotLogTest adds a scratch home
// folder to that fixture for the log tests.
TEST(BotVarParseFloat, ReadsDigitsWithOnePointAndNothingElse) {
  struct {
    const char* text;
    float value;
  } cases[] = {
      {"0.7", 0.7f}, {"5.", 5}, {"12", 12}, {".25", 0.25f}, {"-1", 0}, {"1e3", 0},
      {" 2", 0},     {"2 ", 0}, {"1.2.3", 0}, {"", 0},     {"abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FLOAT_EQ(BotVar_ParseFloat(c.text), c.value);
  }
}

// The existing text wins over a registered default, and lookup ignores case, so PHYS_GRAVITY finds
// the 900 set as phys_gravity.
TEST_F(BotLib, RegisterKeepsAnExistingTextAndSetAlwaysMarksAChange) {
  BotVar_Set("phys_gravity", "900");
  BotVar_ResetChanged("phys_gravity");
  EXPECT_EQ(BotVar_RegisterValue("PHYS_GRAVITY", "800"), 900);
  EXPECT_STREQ(BotVar_RegisterString("phys_gravity", "800"), "900");
  EXPECT_EQ(BotVar_IsChanged("phys_gravity"), 0);
  // The same text is set again on purpose: the mark records the call, not a difference in value.
  BotVar_Set("Phys_Gravity", "900");
  EXPECT_EQ(BotVar_IsChanged("phys_gravity"), 1);

  const botVar_t* fresh = BotVar_Register("rs_teleport", "50");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->changed, 1);
  EXPECT_EQ(fresh->value, 50);
  EXPECT_EQ(BotVar_Find("RS_TELEPORT"), fresh);
  // An unknown name reads as 0 or an empty string, not as an error.
  EXPECT_EQ(BotVar_GetValue("absent"), 0);
  EXPECT_STREQ(BotVar_GetString("absent"), "");
  EXPECT_EQ(BotVar_IsChanged("absent"), 0);
}

TEST_F(BotLib, ZoneBlocksCarryTheirSentinelAndHunkBlocksAreNeverHandedBack) {
  void* zone = BotMem_Alloc(10);
  ASSERT_NE(zone, nullptr);
  uint32_t sentinel;
  // The sentinel sits in the four bytes before the block; memcpy reads it without assuming a type
  // there.
  std::memcpy(&sentinel, static_cast<uint8_t*>(zone) - 4, 4);
  EXPECT_EQ(sentinel, BOTMEM_ZONE_SENTINEL);
  // Blocks keep the host's alignment, so records with pointers may live in them.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zone) % alignof(void*), 0u);

  uint8_t* hunk = static_cast<uint8_t*>(BotMem_HunkAllocZeroed(32));
  ASSERT_NE(hunk, nullptr);
  std::memcpy(&sentinel, hunk - 4, 4);
  EXPECT_EQ(sentinel, BOTMEM_HUNK_SENTINEL);
  EXPECT_EQ(hunk[0] | hunk[31], 0);

  const size_t zoneBlocks = server().zoneBlocks.size();
  // Freeing a hunk block or null leaves the zone as it was; only the zone block lowers the count,
  // by one.
  BotMem_Free(hunk);
  BotMem_Free(nullptr);
  EXPECT_EQ(server().zoneBlocks.size(), zoneBlocks);
  BotMem_Free(zone);
  EXPECT_EQ(server().zoneBlocks.size(), zoneBlocks - 1);
  EXPECT_EQ(BotMem_Available(), 1 << 20);
}

TEST_F(BotLib, AllocationsTheHostRefusesOrCannotExpressGiveNull) {
  // 0 makes the host refuse the next zone request and -1 turns the refusal off.
  server().zoneFailAfter = 0;
  EXPECT_EQ(BotMem_Alloc(8), nullptr);
  EXPECT_EQ(BotMem_AllocZeroed(8), nullptr);
  server().zoneFailAfter = -1;
  EXPECT_EQ(BotMem_Alloc(-1), nullptr);
  // The size itself fits an int, but leaves almost no room for what precedes the block.
  EXPECT_EQ(BotMem_Alloc(INT32_MAX - 4), nullptr);
  EXPECT_EQ(BotMem_HunkAlloc(INT32_MAX), nullptr);
}

// Signed readings may wrap between two calls; the difference still counts forward, 10 + 1 + 20 =
// 31 in the second row.
TEST(BotLibClock, ElapsedTimeIsRightAcrossTheWrap) {
  struct {
    int32_t earlier;
    int32_t later;
    int32_t elapsed;
  } cases[] = {
      {1000, 1250, 250},
      {INT32_MAX - 10, INT32_MIN + 20, 31},  // the reading wrapped in between
      {-5, 5, 10},
      {300, 300, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.earlier) + " -> " + std::to_string(c.later));
    EXPECT_EQ(BotLibMillisecondsBetween(c.earlier, c.later), c.elapsed);
  }
  const int32_t start = BotLibMilliseconds();
  EXPECT_GE(BotLibMillisecondsBetween(start, BotLibMilliseconds()), 0);
}

// The piecewise calls must reach the same 0x29B1 as one call over all nine digits, however the
// text is split.
TEST(Crc16, IsCcittFalse) {
  EXPECT_EQ(Crc16_Block("123456789", 9), 0x29B1);
  EXPECT_EQ(Crc16_Block("", 0), 0xFFFF);
  EXPECT_EQ(Crc16_Block("x", -3), 0xFFFF);
  uint16_t crc;
  Crc16_Init(&crc);
  Crc16_ContinueBlock(&crc, "1234", 4);
  Crc16_Update(&crc, '5');
  Crc16_ContinueBlock(&crc, "6789", 4);
  Crc16_ContinueBlock(&crc, "ignored", 0);
  EXPECT_EQ(Crc16_Value(crc), 0x29B1);
}

// Gives each log test a scratch home folder with basek3 as the game.
class BotLogTest : public BotLib {
 protected:
  void SetUp() override {
    BotLib::SetUp();
    Z_InitSmallZone();
    // The cvars are started before the two paths are assigned to them.
    corvane_test::PrintedBy([] { Cvar_Startup(); });
    Cvar_AssignString("fs_homepath", home.path().c_str());
    Cvar_AssignString("fs_game", "basek3");
  }
  void TearDown() override {
    BotLib::TearDown();
    corvane_test::PrintedBy([] { Cvar_Startup(); });
  }
  corvane_test::ScratchDir home;
};

// With log unset the call does nothing and prints nothing, and the variable reads "0".
TEST_F(BotLogTest, OpensOnlyWhenLogIsSet) {
  BotLog_Open("botlib.log");
  EXPECT_EQ(BotLog_File(), nullptr);
  EXPECT_EQ(printedText(), "");
  EXPECT_STREQ(BotVar_GetString("log"), "0");
}

TEST_F(BotLogTest, WritesUnderTheHomeGameFolderAndCloses) {
  // Creates the basek3 folder, which opening the log doesn't do itself.
  home.write("basek3/keep", "");
  BotVar_Set("log", "1");
  BotLog_Open("");
  EXPECT_EQ(printedText(), "1:openlog <filename>\n");
  server().prints.clear();
  BotLog_Open("botlib.log");
  ASSERT_NE(BotLog_File(), nullptr);
  // The name differs, but the message still gives the file already open, and the later write goes
  // there.
  BotLog_Open("other.log");
  BotLog_Write("area %d\n", 7);
  BotLog_Close();
  EXPECT_EQ(printedText(),
            "1:Opened log botlib.log\n3:log file botlib.log is already opened\n1:Closed log botlib.log\n");
  // Read in binary, so the comparison sees the bytes as they were written.
  std::ifstream file(home.path() + "/basek3/botlib.log", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "area 7\n");
  BotLog_Write("after close\n");
}

// Nothing was written to the scratch folder, so basek3 doesn't exist and no file is opened.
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
  // These must be set before initialization, because the log is opened there, ahead of the first
  // banner.
  api->BotLibSetVariable("bot_developer", "1");
  api->BotLibSetVariable("log", "1");
  api->BotLibSetVariable("nochat", "1");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  EXPECT_NE(BotLog_File(), nullptr);
  ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  EXPECT_EQ(BotLog_File(), nullptr);
  // The order of the lines matters: the log opens first and closes last, and the chat files that
  // can't be loaded don't make initialization fail.
  EXPECT_EQ(printedText(),
            "1:Opened log botlib.log\n1:------- BotLib Initialization -------\n1:loaded weapons.c\n"
            "2:no item info loaded\n1:loaded items.c\n3:couldn't load syn.c\n3:couldn't load rnd.c\n3:couldn't load match.c\n1:AAS shutdown.\n"
            "1:Closed log botlib.log\n");
  corvane_test::PrintedBy([] { Cvar_Startup(); });
}

}  // namespace
