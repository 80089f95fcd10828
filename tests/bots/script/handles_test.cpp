// Module script handles through the export table: handle numbers, the token record
// a module gets, positions inside includes, and bad handles.
#include <gtest/gtest.h>

#include <string>

#include "fake_host.h"
#include "script_internal.h"

namespace {

using bot_test::BotLib;
using bot_test::server;

// Opens scripts held in the fake server's file table and reads them as a module would, by number.
// Valid handles are 1 to 63, and 0 is the answer for a refused open, a bad handle or the end of
// the text. A handle stays taken until it is closed, also after its last token.
TEST_F(BotLib, HandlesRunFromOneToSixtyThreeAndReuseTheLowestFree) {
  addFile("ui/menu.txt", "x");
  for (int32_t expected = 1; expected <= 63; expected++) {
    ASSERT_EQ(api->Precomp_OpenHandle("ui/menu.txt"), expected);
  }
  EXPECT_EQ(api->Precomp_OpenHandle("ui/menu.txt"), 0);
  EXPECT_EQ(api->Precomp_CloseHandle(17), 1);
  EXPECT_EQ(api->Precomp_CloseHandle(17), 0);
  EXPECT_EQ(api->Precomp_OpenHandle("ui/menu.txt"), 17);
  // The table is full again at this point. Freeing a slot makes the next open fail for the missing
  // file and not for lack of a handle.
  EXPECT_EQ(api->Precomp_CloseHandle(40), 1);
  EXPECT_EQ(api->Precomp_OpenHandle("ui/missing.txt"), 0);
  // Module files are named from the game-data root.
  EXPECT_EQ(server().opened.back(), "ui/missing.txt");
}

TEST_F(BotLib, BadHandlesAreRefusedByEveryOperation) {
  moduleToken_t token;
  char name[1024];
  int32_t line;
  // 0, -1 and 64 lie outside the range; 5 lies inside it but was never opened, so a range check
  // alone wouldn't refuse it.
  for (int32_t handle : {0, -1, 64, 5}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(api->Precomp_CloseHandle(handle), 0);
    EXPECT_EQ(api->Precomp_HandleToken(handle, &token), 0);
    EXPECT_EQ(api->Precomp_HandlePosition(handle, name, &line), 0);
  }
}

TEST_F(BotLib, AModuleReadsTokensWithoutQuotesAndItsPositionInIncludes) {
  addFile("ui/main.menu", "#include \"ui/defs.h\"\nmenu \"abc\" SIZE\n");
  addFile("ui/defs.h", "#define SIZE 0x10\n\nfrom_defs\n");
  ASSERT_EQ(api->Precomp_DefineGlobal("EXTRA 1"), 1);
  const int32_t handle = api->Precomp_OpenHandle("ui/main.menu");
  ASSERT_EQ(handle, 1);
  moduleToken_t token;
  char name[1024];
  // Starts at a value no position can have, so a line that wasn't filled in shows up.
  int32_t line = -1;

  ASSERT_EQ(api->Precomp_HandleToken(handle, &token), 1);
  EXPECT_STREQ(token.text, "from_defs");
  ASSERT_EQ(api->Precomp_HandlePosition(handle, name, &line), 1);
  EXPECT_STREQ(name, "ui/main.menu");
  EXPECT_EQ(line, 3);
  ASSERT_EQ(api->Precomp_HandleToken(handle, &token), 1);
  EXPECT_STREQ(token.text, "menu");

  ASSERT_EQ(api->Precomp_HandleToken(handle, &token), 1);
  EXPECT_EQ(token.kind, TOKEN_STRING);
  // For a string this is the length with both quotes, 3 + 2 = 5, although the text is handed over
  // without them.
  EXPECT_EQ(token.subKind, 5);
  EXPECT_STREQ(token.text, "abc");

  ASSERT_EQ(api->Precomp_HandleToken(handle, &token), 1) << bot_test::printedText();
  EXPECT_EQ(token.kind, TOKEN_NUMBER);
  EXPECT_EQ(token.subKind, NUMBER_HEX | NUMBER_INTEGER);
  // SIZE was defined inside the include and still expands after it has ended: 0x10 is 16.
  EXPECT_EQ(token.intValue, 16);
  EXPECT_FLOAT_EQ(token.floatValue, 16);

  // Reading on past the end keeps answering 0.
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(api->Precomp_HandleToken(handle, &token), 0);
  }
  EXPECT_EQ(api->Precomp_CloseHandle(handle), 1);
}

TEST_F(BotLib, GlobalDefinesReachOnlyHandlesOpenedLater) {
  addFile("ui/a.txt", "VALUE");
  const int32_t before = api->Precomp_OpenHandle("ui/a.txt");
  ASSERT_EQ(api->Precomp_DefineGlobal("VALUE 42"), 1);
  const int32_t after = api->Precomp_OpenHandle("ui/a.txt");
  moduleToken_t token;
  // This handle reads its first token after the define was made and still sees the plain name, so
  // the set of defines is fixed when a handle is opened, not when it is read.
  ASSERT_EQ(api->Precomp_HandleToken(before, &token), 1);
  EXPECT_STREQ(token.text, "VALUE");
  ASSERT_EQ(api->Precomp_HandleToken(after, &token), 1);
  EXPECT_STREQ(token.text, "42");
}

}  // namespace
