// The exchange of the two tables and the library-control slots, against the
// recording fake server.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_host.h"
#include "ai_internal.h"

namespace {

using bot_test::BotLib;
using bot_test::printedText;
using bot_test::precompiled;
using bot_test::server;

constexpr float kOrigin[3] = {1, 2, 3};

TEST_F(BotLib, WrongVersionPrintsThroughTheGivenPrintSlotAndGivesNoTable) {
  // printedText() writes each recorded message as its print kind, a colon and the text. The
  // leading 3 is therefore the kind, and only the 3 at the end is the version passed in.
  EXPECT_EQ(BotLibExchangeTables(3, &hostTable), nullptr);
  EXPECT_EQ(printedText(), "3:Mismatched BOTLIB_API_VERSION: expected 2, got 3\n");
  // A later exchange with the right version fills the table again.
  botlibApi_t* again = BotLibExchangeTables(2, &hostTable);
  ASSERT_NE(again, nullptr);
  // The table keeps its address across exchanges, so the pointer the fixture holds stays usable
  // after a refused one.
  EXPECT_EQ(again, api);
  EXPECT_EQ(again->BotLibSelfTest(7, nullptr, kOrigin, kOrigin), 0);
}

TEST_F(BotLib, EveryExportSlotIsFilled) {
  // Views the table as an array of pointers, so a newly added slot is checked without editing this
  // test. This works only while the struct holds nothing but pointers of this size.
  void* slots[sizeof(botlibApi_t) / sizeof(void*)];
  std::memcpy(slots, api, sizeof(slots));
  for (void* slot : slots) {
    EXPECT_NE(slot, nullptr);
  }
}

TEST_F(BotLib, HostSlotsLeftEmptyGetTheNullVersions) {
  // Every slot starts null and only the print slot is filled, so messages still reach the
  // recorder.
  botlibHost_t partial = {};
  partial.PrintTyped = bot_test::print;
  ASSERT_NE(BotLibExchangeTables(2, &partial), nullptr);
  // No zone: allocations fail instead of calling through an empty slot.
  EXPECT_EQ(BotMem_Alloc(16), nullptr);
  EXPECT_EQ(Script_OpenFile("x.c"), nullptr);
  // Puts the full host table back in place of the partial one, which is a local about to go out of
  // scope.
  BotLibExchangeTables(2, &hostTable);
}

TEST_F(BotLib, SetUpPrintsTheBannerReadsItsLimitsAndShutdownUndoesIt) {
  api->BotLibSetVariable("bot_developer", "1");
  EXPECT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  // "log" is 0, so no log file is opened.
  EXPECT_EQ(BotLog_File(), nullptr);
  // The chat files are optional: set-up reports each one missing and goes on.
  EXPECT_EQ(printedText(),
            "1:------- BotLib Initialization -------\n1:loaded weapons.c\n2:no item info loaded\n1:loaded items.c\n"
            "3:couldn't load syn.c\n"
            "3:couldn't load rnd.c\n3:couldn't load match.c\n3:couldn't load rchat.c\n");
  // Nothing set these two beforehand, so the values are the ones set-up supplies itself.
  EXPECT_STREQ(BotVar_GetString("maxclients"), "128");
  EXPECT_STREQ(BotVar_GetString("maxentities"), "1024");
  EXPECT_EQ(BotVar_GetValue("log"), 0);

  server().prints.clear();
  EXPECT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  EXPECT_EQ(printedText(), "1:AAS shutdown.\n");
  server().prints.clear();
  // Shutdown drops the variables too, so a limit from one run does not carry into the next set-up.
  EXPECT_EQ(BotVar_Find("maxclients"), nullptr);
  // A second shutdown is refused.
  EXPECT_EQ(api->BotLibShutdown(), BOTLIB_ERR_NOT_SET_UP);
  EXPECT_EQ(printedText(), "3:BotLibShutdown: bot library used before being setup\n");
}

TEST_F(BotLib, SetUpKeepsLimitsTheServerSetFirst) {
  api->BotLibSetVariable("maxentities", "2048");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  EXPECT_EQ(BotVar_GetValue("maxentities"), 2048);
  EXPECT_EQ(api->BotLibShutdown(), BOTLIB_OK);
}

TEST_F(BotLib, ShutdownDropsGlobalDefinesAndReportsOpenHandlesWithoutClosingThem) {
  addFile("menu.txt", "a b");
  ASSERT_EQ(api->Precomp_DefineGlobal("GLOBAL 1"), 1);
  const int32_t handle = api->Precomp_OpenHandle("menu.txt");
  ASSERT_EQ(handle, 1);
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  server().prints.clear();
  ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  // The exact text also fixes the order: navigation stops before the precompiler reports its open
  // handles.
  EXPECT_EQ(printedText(), "1:AAS shutdown.\n3:file menu.txt still open in precompiler\n");
  moduleToken_t token;
  EXPECT_EQ(api->Precomp_HandleToken(handle, &token), 1);
  EXPECT_STREQ(token.text, "a");
  // With the define gone the name comes out as itself; while defined it would expand to 1.
  EXPECT_EQ(precompiled("GLOBAL"), "GLOBAL");
}

TEST_F(BotLib, VariablesWorkInEveryState) {
  // The size counts the terminating zero: 5 leaves room for the four letters of "base", and 1 for
  // the terminator alone. Names match regardless of case, and an unset name reads as an empty
  // string.
  struct {
    const char* name;
    int32_t size;
    const char* expected;
  } cases[] = {
      {"basegame", 64, "basek3"},
      {"BASEGAME", 64, "basek3"},
      {"basegame", 5, "base"},
      {"basegame", 1, ""},
      {"never_set", 64, ""},
  };
  EXPECT_EQ(api->BotLibSetVariable("basegame", "basek3"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size));
    char buffer[64];
    // Filled with a visible character so that a call which writes nothing cannot pass for an empty
    // result.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(api->BotLibGetVariable(c.name, buffer, c.size), 0);
    EXPECT_STREQ(buffer, c.expected);
  }
  // A module's size below 1 copies nothing rather than ending the program.
  char untouched[4] = "abc";
  EXPECT_EQ(api->BotLibGetVariable("basegame", untouched, 0), 0);
  EXPECT_EQ(api->BotLibGetVariable("basegame", untouched, -5), 0);
  EXPECT_STREQ(untouched, "abc");
}

TEST_F(BotLib, ASecondSetUpWhileSetUpIsRefused) {
  api->BotLibSetVariable("maxclients", "2");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  api->BotActAttack(1);
  server().prints.clear();
  // Running the steps again would put new records under the module's clients.
  api->BotLibSetVariable("maxclients", "8");
  EXPECT_EQ(api->BotLibInitialize(), BOTLIB_ERR_ALREADY_SET_UP);
  EXPECT_EQ(printedText(), "3:BotLibInitialize: bot library already setup\n");
  botControls_t input = {};
  api->BotActGetInput(1, &input, 0);
  // The attack given before the refused call is still held, which shows that client 1's record was
  // not replaced.
  EXPECT_EQ(input.actionBits, BOTINPUT_ATTACK);
  // The refused call does not count as a second set-up: one shutdown is enough, and the library
  // can then start again.
  ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  EXPECT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  EXPECT_EQ(api->BotLibShutdown(), BOTLIB_OK);
}

TEST_F(BotLib, SelfTestAnswersZeroBeforeAndAfterSetUp) {
  EXPECT_EQ(api->BotLibSelfTest(7, nullptr, kOrigin, kOrigin), 0);
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  EXPECT_EQ(api->BotLibSelfTest(7, nullptr, kOrigin, kOrigin), 0);
  EXPECT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  EXPECT_EQ(api->BotLibSelfTest(7, nullptr, kOrigin, kOrigin), 0);
}

TEST_F(BotLib, AFailedSetUpLeavesNothingBehindForTheRetry) {
  api->BotLibSetVariable("maxclients", "4");
  // Unlike the chat files, the item file is required, so removing it makes set-up fail partway.
  server().files.erase("botfiles/items.c");
  EXPECT_NE(api->BotLibInitialize(), BOTLIB_OK);
  // The blocks are freed just below, so a pointer left here would dangle into the retry.
  EXPECT_EQ(AAS_World().entities, nullptr);
  // The engine clears its hunk before the module tries again.
  for (void* block : server().hunkBlocks) {
    std::free(block);
  }
  // Emptied so that no freed block stays on the list to be freed again.
  server().hunkBlocks.clear();
  addFile("botfiles/items.c", "");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  // The limit set before the failed attempt survives it, whereas a completed shutdown removes
  // variables.
  EXPECT_EQ(BotVar_GetValue("maxclients"), 4.0f);
  EXPECT_EQ(api->BotLibShutdown(), BOTLIB_OK);
}

TEST_F(BotLib, StartsAndStopsManyTimesInOneProcess) {
  for (int32_t round = 0; round < 3; round++) {
    ASSERT_EQ(BotLibExchangeTables(2, &hostTable), api);
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
  }
}

}  // namespace
