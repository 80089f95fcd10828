// Bot characters: reading skill blocks, the fallbacks to the default character,
// blending at intermediate skills, the cache and reload mode, the typed queries,
// and the faults: equal skills, intermediate handles, buffer sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ai_fixture.h"

namespace {

using bot_test::server;

// Characteristics of the test files: 0 name, 1 aim (float), 2 reaction (integer),
// 3 chat file (string), 5 only in the default, 80 past the queried range.
constexpr const char* defaultCharacter =
    "skill 1 { 0 \"Default\" 1 0.5 2 3 3 \"d1\" 5 0.1 }\n"
    "skill 4 { 0 \"Default\" 1 0.6 2 4 3 \"d4\" 5 0.4 }\n"
    "skill 5 { 0 \"Default\" 1 0.9 2 6 3 \"d5\" 5 0.7 }\n";
// Indexes 0 and 5 are left out, so their values can only come from the default file, and with no
// skill 5 block a request for that skill has to fall back. Index 4 is a float, 2.9, which gives
// the integer queries something to truncate.
constexpr const char* testCharacter =
    "skill 1 { 1 0.2 2 5 3 \"s\" 4 2.9 80 \"past\" }\n"
    "skill 4 { 1 0.8 2 9 3 \"four\" }\n";

class BotChars : public bot_test::BotAi {
 protected:
  void SetUp() override {
    BotAi::SetUp();
    // The loads below name these files without the botfiles/ prefix.
    addFile("botfiles/bots/default_c.c", defaultCharacter);
    addFile("botfiles/bots/t_c.c", testCharacter);
  }
  // The buffer starts empty, so a refused query, which writes nothing, reads as an empty string.
  std::string text(int32_t handle, int32_t index) {
    char buffer[64] = "";
    api->BotCharString(handle, index, buffer, sizeof(buffer));
    return buffer;
  }
};

TEST_F(BotChars, SkillsBlendBetweenTheBlocksTheFileGives) {
  struct {
    float skill;
    float aim;
    int32_t reaction;
    const char* chat;
    float defaultOnly;
  } cases[] = {
      {1, 0.2f, 5, "s", 0.1f},
      {2.5f, 0.5f, 5, "s", 0.25f},  // integers and strings come from skill 1
      {4, 0.8f, 9, "four", 0.4f},
      {5, 0.9f, 6, "d5", 0.7f},  // no skill 5 in the file: the default's
      {0.3f, 0.2f, 5, "s", 0.1f},
      {7, 0.9f, 6, "d5", 0.7f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skill);
    const int32_t handle = api->BotCharLoad("bots/t_c.c", c.skill);
    ASSERT_NE(handle, 0);
    EXPECT_NEAR(api->BotCharFloat(handle, 1), c.aim, 1e-6);
    EXPECT_EQ(api->BotCharInt(handle, 2), c.reaction);
    EXPECT_EQ(text(handle, 3), c.chat);
    EXPECT_NEAR(api->BotCharFloat(handle, 5), c.defaultOnly, 1e-6);
    // The test file sets no name, so even a character found in it must be filled up from the
    // default.
    EXPECT_EQ(text(handle, 0), "Default");
  }
}

// The prints show the order of work: for each of the two skills around 2.5 the default is read
// before the file itself.
TEST_F(BotChars, LoadsTellWhereEachSkillCameFrom) {
  const int32_t blended = api->BotCharLoad("bots/t_c.c", 2.5f);
  ASSERT_NE(blended, 0);
  EXPECT_EQ(bot_test::printedText(),
            "1:loaded skill 1 from bots/default_c.c\n"
            "1:loaded skill 1 from bots/t_c.c\n"
            "1:loaded skill 4 from bots/default_c.c\n"
            "1:loaded skill 4 from bots/t_c.c\n");
  clearPrints();
  // A blend is cached under the skill that was asked for, so the second load returns the same
  // handle and reads no file.
  EXPECT_EQ(api->BotCharLoad("bots/t_c.c", 2.5f), blended);
  EXPECT_EQ(bot_test::printedText(), "1:loaded cached skill 2.500000 from bots/t_c.c\n");
  clearPrints();
  const int32_t five = api->BotCharLoad("bots/t_c.c", 5);
  EXPECT_EQ(bot_test::printedText(),
            "1:loaded skill 5 from bots/default_c.c\n"
            "2:couldn't find skill 5 in bots/t_c.c\n"
            "1:loaded cached default skill 5 from bots/t_c.c\n");
  // The fallback hands out the default character's own record and not a copy, hence the equal
  // handles.
  EXPECT_EQ(five, api->BotCharLoad("bots/default_c.c", 5));
}

// The default's block for the wanted skill goes before another skill of the file itself: asked for
// skill 4, the character gets aim 0.6 from the default, not its own 0.3 from skill 1.
TEST_F(BotChars, AFileWithoutTheSkillFallsBackToTheDefaultsThenItsFirstBlock) {
  addFile("botfiles/bots/only1_c.c", "skill 1 { 1 0.3 }\n");
  addFile("botfiles/bots/only1_default.c", "");
  const int32_t handle = api->BotCharLoad("bots/only1_c.c", 4);
  ASSERT_NE(handle, 0);
  EXPECT_NE(bot_test::printedText().find("2:couldn't find skill 4 in bots/only1_c.c\n"
                                         "1:loaded cached default skill 4 from bots/only1_c.c\n"),
            std::string::npos);
  EXPECT_NEAR(api->BotCharFloat(handle, 1), 0.6, 1e-6);

  // Without a default file at all, the file's first block is the answer.
  server().files.erase("botfiles/bots/default_c.c");
  // The shutdown drops the records loaded so far; otherwise the cached default could still answer
  // although its file is gone.
  BotCharShutdown();
  clearPrints();
  const int32_t first = api->BotCharLoad("bots/only1_c.c", 4);
  ASSERT_NE(first, 0);
  EXPECT_NEAR(api->BotCharFloat(first, 1), 0.3, 1e-6);
  // The print names the skill of the block that was found, 1, not the 4 that was asked for.
  EXPECT_NE(bot_test::printedText().find("1:loaded skill 1.000000 from bots/only1_c.c\n"), std::string::npos);
}

TEST_F(BotChars, EqualSkillsBlendToACopyOfTheFirst) {
  // Neither file has skill 4: both skills of the blend end up as skill 1, and a
  // division by their difference would make every float NaN.
  addFile("botfiles/bots/default_c.c", "skill 1 { 0 \"Default\" 5 0.1 }\n");
  addFile("botfiles/bots/one_c.c", "skill 1 { 1 0.3 2 8 3 \"one\" }\n");
  const int32_t handle = api->BotCharLoad("bots/one_c.c", 2.5f);
  ASSERT_NE(handle, 0);
  EXPECT_FLOAT_EQ(api->BotCharFloat(handle, 1), 0.3f);
  EXPECT_FLOAT_EQ(api->BotCharFloat(handle, 5), 0.1f);
  EXPECT_EQ(api->BotCharInt(handle, 2), 8);
  EXPECT_EQ(text(handle, 3), "one");
  // The record carries the requested skill although all its values are those of skill 1.
  EXPECT_FLOAT_EQ(BotCharLookup(handle)->skill, 2.5f);
}

// In this mode a load makes a new blend for each caller, and the release really frees it. A
// hundred rounds exceed the 64 handles there are, so a single handle left behind per round would
// make a later load return 0.
TEST_F(BotChars, ReloadModeGivesEachBotItsOwnBlendAndFreesWhatItUsed) {
  BotVar_Set("bot_reloadcharacters", "1");
  // Two handles per bot were left behind before: loads failed after a score of bots.
  for (int32_t bot = 0; bot < 100; bot++) {
    SCOPED_TRACE(bot);
    const int32_t handle = api->BotCharLoad("bots/t_c.c", 2.5f);
    ASSERT_NE(handle, 0);
    api->BotCharRelease(handle);
  }
  const int32_t first = api->BotCharLoad("bots/t_c.c", 2.5f);
  const int32_t second = api->BotCharLoad("bots/t_c.c", 2.5f);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  api->BotCharRelease(first);
  // The second blend still answers after the first is gone, so the two share no record.
  EXPECT_NEAR(api->BotCharFloat(second, 1), 0.5, 1e-6);
  clearPrints();
  // A released handle is reported and answers 0, as one that was never loaded does.
  EXPECT_EQ(api->BotCharFloat(first, 1), 0);
  EXPECT_EQ(bot_test::printedText(), "4:invalid character " + std::to_string(first) + "\n");
  api->BotCharRelease(second);
  // Only the shared default records are left.
  int32_t loaded = 0;
  for (int32_t h = 1; h <= BOTCHAR_HANDLES; h++) {
    clearPrints();
    loaded += BotCharLookup(h) ? 1 : 0;
  }
  // These are the default's skills 1 and 4, the two that 2.5 is blended from.
  EXPECT_EQ(loaded, 2);
}

// With the cache on, a release leaves the record in place for other bots, so the next load finds
// it under the same handle.
TEST_F(BotChars, ReleaseOutsideReloadModeKeepsTheCache) {
  const int32_t handle = api->BotCharLoad("bots/t_c.c", 1);
  api->BotCharRelease(handle);
  EXPECT_NE(BotCharLookup(handle), nullptr);
  EXPECT_EQ(api->BotCharLoad("bots/t_c.c", 1), handle);
}

TEST_F(BotChars, QueriesCheckHandlesIndexesTypesAndBounds) {
  const int32_t h = api->BotCharLoad("bots/t_c.c", 1);
  ASSERT_NE(h, 0);
  // The load's own prints have to go, since the end of the test compares everything printed from
  // here on.
  clearPrints();
  // The queries run while this table is being filled. A braced list evaluates its elements from
  // left to right, which is what lets the prints be checked as one sequence.
  struct {
    const char* name;
    float value;
    const char* printed;
  } cases[] = {
      {"int as float", api->BotCharFloat(h, 2), ""},
      {"float as int", static_cast<float>(api->BotCharInt(h, 4)), ""},
      {"int clamped 2.9 in [0, 10]", static_cast<float>(api->BotCharIntClamped(h, 4, 0, 10)), ""},
      {"int clamped min 5 max 1", static_cast<float>(api->BotCharIntClamped(h, 2, 5, 1)),
       "3:cannot bound characteristic 2 between 5 and 1\n"},
      {"float clamped", api->BotCharFloatClamped(h, 1, 0.5f, 1), ""},
      {"float clamped min > max", api->BotCharFloatClamped(h, 1, 1, 0),
       "3:cannot bound characteristic 1 between 1.000000 and 0.000000\n"},
      {"string as float", api->BotCharFloat(h, 3), "3:characteristic 3 is not a float\n"},
      {"string as int", static_cast<float>(api->BotCharInt(h, 3)), "3:characteristic 3 is not an integer\n"},
      {"unset", api->BotCharFloat(h, 7), "3:characteristic 7 is not initialized\n"},
      {"index 80", api->BotCharFloat(h, 80), "3:characteristic 80 does not exist\n"},
      {"index -1", api->BotCharFloat(h, -1), "3:characteristic -1 does not exist\n"},
      {"handle 0", api->BotCharFloat(0, 1), "4:character handle 0 out of range\n"},
      {"handle 65", api->BotCharFloat(65, 1), "4:character handle 65 out of range\n"},
      {"empty handle", static_cast<float>(api->BotCharInt(40, 1)), "4:invalid character 40\n"},
  };
  // Reading 2.9 as an integer cuts it to 2, and 0.2 is raised to the lower bound 0.5. A refused
  // query gives 0, also when only its bounds are the wrong way round. Index 80 is refused although
  // the file sets it: the loader accepts 0 to 80, the queries stop at 79.
  const float expected[] = {5, 2, 2, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The calls ran in order above: their prints are in the same order.
  std::string allPrinted;
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FLOAT_EQ(cases[i].value, expected[i]);
    allPrinted += cases[i].printed;
  }
  // The whole text is compared, so a query that should be silent fails the test if it prints.
  EXPECT_EQ(bot_test::printedText(), allPrinted);
}

TEST_F(BotChars, StringCopiesRespectTheModulesBufferSize) {
  const int32_t h = api->BotCharLoad("bots/t_c.c", 4);
  ASSERT_NE(h, 0);
  char buffer[8];
  // A size that leaves no room even for the terminator must leave the buffer untouched.
  for (int32_t size : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(size);
    std::memcpy(buffer, "keep", 5);
    api->BotCharString(h, 3, buffer, size);
    EXPECT_STREQ(buffer, "keep");
  }
  // Size 3 holds two characters and the terminator, so "four" is cut to "fo".
  api->BotCharString(h, 3, buffer, 3);
  EXPECT_STREQ(buffer, "fo");
  std::memcpy(buffer, "keep", 5);
  // Characteristic 1 is a float: the string query is refused and writes nothing, not even an empty
  // string.
  api->BotCharString(h, 1, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(BotChars, BadCharacterFilesAreReportedWithFileAndLine) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"level 1 { }", "3:file bots/bad_c.c, line 1: unknown definition level\n"},
      {"skill 1 { 1.5 2 }", "3:file bots/bad_c.c, line 1: expected integer index, found 1.5\n"},
      {"skill 1 {\n 81 2 }", "3:file bots/bad_c.c, line 2: characteristic index out of range [0, 80]\n"},
      {"skill 1 { 4 1 4 2 }", "3:file bots/bad_c.c, line 1: characteristic 4 already initialized\n"},
      {"skill 1 { 4 { }", "3:file bots/bad_c.c, line 1: expected integer, float or string, found {\n"},
  };
  // With an empty default no fallback can succeed, so a faulty file shows up as handle 0.
  addFile("botfiles/bots/default_c.c", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    addFile("botfiles/bots/bad_c.c", c.text);
    clearPrints();
    EXPECT_EQ(api->BotCharLoad("bots/bad_c.c", 1), 0);
    // Only a part is searched for, because the failed fallback may print lines of its own.
    EXPECT_NE(bot_test::printedText().find(c.message), std::string::npos) << bot_test::printedText();
  }
  // A block the file ends inside keeps what was read.
  addFile("botfiles/bots/open_c.c", "skill 1 { 1 0.25 2 4");
  const int32_t open = api->BotCharLoad("bots/open_c.c", 1);
  ASSERT_NE(open, 0);
  // Index 2 is the last pair before the text ends, so the block was kept up to its very end.
  EXPECT_EQ(api->BotCharInt(open, 2), 4);
  // A name the record cannot keep is refused.
  clearPrints();
  EXPECT_EQ(api->BotCharLoad(std::string(64, 'x').c_str(), 1), 0);
  EXPECT_EQ(bot_test::printedText(), "3:character file name " + std::string(64, 'x') + " is too long\n");
}

// The blend is made first, while handles are free. Reload mode then takes a new handle for each
// load until none is left.
TEST_F(BotChars, WithEveryHandleTakenOnlyACachedBlendIsFound) {
  const int32_t blended = api->BotCharLoad("bots/t_c.c", 2.5f);
  ASSERT_NE(blended, 0);
  BotVar_Set("bot_reloadcharacters", "1");
  int32_t last = 0;
  for (int32_t h = api->BotCharLoad("bots/t_c.c", 1); h; h = api->BotCharLoad("bots/t_c.c", 1)) {
    last = h;
  }
  EXPECT_EQ(last, BOTCHAR_HANDLES);
  BotVar_Set("bot_reloadcharacters", "0");
  // The cache is on again, but a load of a whole skill still gives 0 while no handle is free.
  EXPECT_EQ(api->BotCharLoad("bots/t_c.c", 1), 0);
  // The blend is found by its requested skill and needs no new handle.
  EXPECT_EQ(api->BotCharLoad("bots/t_c.c", 2.5f), blended);
}

}  // namespace
