// Building and choosing what a bot says: message passes with variables, random
// strings and synonyms, initial and reply line choice, and the send. Hostile
// player lines are checked at the library's send boundary: what the host's
// client-command slot receives, split as the engine's command tokenizer splits it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ai_internal.h"
#include "ai_fixture.h"
#include "fake_host.h"
#include "core/cmd.h"
#include "ai_testing.h"

namespace bot_test {
namespace {

class BotChatBuild : public BotChatLib {
 protected:
  void SetUp() override {
    BotChatLib::SetUp();
    addFile("botfiles/rnd.c",
            "place = { \"the \", where; } where = { \"yard\"; } loop = { \"again \", loop; }\n");
    addFile("botfiles/syn.c", "1 { [(\"hello\", 1), (\"hi\", 3)] }");
    addFile("botfiles/bots/t_t.c",
            "chat \"t\" { type \"enter\" { \"one\"; \"two\"; } type \"kill\" { \"got you \", 0, \" at \", place; } }");
  }
  int32_t start(const std::string& replies = "") {
    if (!replies.empty()) addFile("botfiles/rchat.c", replies);
    BotChatSetup();
    const int32_t s = api->BotChatNewState();
    api->BotChatAssignName(s, "Ada", 3);
    EXPECT_EQ(api->BotChatReadFile(s, "bots/t_t.c", "t"), BOTLIB_OK);
    server().prints.clear();
    return s;
  }
  std::string take(int32_t s) {
    char buffer[256];
    api->BotChatTakeMessage(s, buffer, sizeof(buffer));
    return buffer;
  }
  int32_t reply(int32_t s, const char* line, const char* v0 = nullptr) {
    return api->BotChatPickReply(s, line, 1, 1, v0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void initial(int32_t s, const char* type, const char* v0 = nullptr) {
    api->BotChatPickInitial(s, type, 0, v0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

TEST_F(BotChatBuild, MessagesFillVariablesExpandRandomStringsAndSwapSynonyms) {
  const int32_t s = start();
  initial(s, "kill", "Bo");
  EXPECT_EQ(take(s), "got you Bo at the yard");  // a random string within a random string: two passes
  EXPECT_EQ(printedText(), "");

  // Synonyms of the message context: with unit 0.5 of weight 4 the second entry wins.
  char out[256];
  chatMatch_t match = {};
  chatUnit = 0.5f;
  BotConstructChat(out, "hello there", 1, &match, 0, 0);
  EXPECT_STREQ(out, "hi there");
  chatUnit = 0;  // r is 0: the list is left alone
  BotConstructChat(out, "hi there", 1, &match, 0, 0);
  EXPECT_STREQ(out, "hi there");
}

TEST_F(BotChatBuild, BrokenEscapesAndEndlessExpansionsAreReported) {
  const int32_t s = start();
  chatMatch_t match = {};
  char out[256];
  const struct {
    const char* source;
    int32_t inserted;
    const char* out;
    const char* printed;
  } rows[] = {
      {"a\001v8\001b", 0, "a", "3:BotConstructChat: message a\001v8\001b variable 8 out of range\n"},
      {"a\001v4294967296\001", 0, "a", "variable 4294967296 out of range"},
      {"a\001rnone\001", 0, "a", "3:BotConstructChat: unknown random string none\n"},
      {"a\001xb", 0, "ab", "invalid escape char"},
      {"a\001", 0, "a", "invalid escape char"},
      {"\001v2", 0, "", ""},  // unset variable, no closing escape: empty
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    server().prints.clear();
    EXPECT_EQ(BotConstructChat(out, row.source, 0, &match, 0, 0), row.inserted);
    EXPECT_STREQ(out, row.out);
    EXPECT_NE(printedText().find(row.printed), std::string::npos) << printedText();
  }
  // A random string that names itself stops after ten passes.
  addFile("botfiles/bots/l_t.c", "chat \"l\" { type \"x\" { loop; } }");
  ASSERT_EQ(api->BotChatReadFile(s, "bots/l_t.c", "l"), BOTLIB_OK);
  server().prints.clear();
  initial(s, "x");
  EXPECT_EQ(printedText().rfind("2:too many expansions in chat message\n2:again again again", 0), 0u) << printedText();
}

TEST_F(BotChatBuild, InitialLinesRestForTwentySecondsThenTheEarliestComesBack) {
  const int32_t s = start();
  chatNow = 100;
  initial(s, "enter");
  const std::string first = take(s);
  chatNow = 101;
  initial(s, "enter");
  const std::string second = take(s);
  EXPECT_NE(first, second);
  chatNow = 102;  // both used: the one that rests least long comes again
  initial(s, "enter");
  EXPECT_EQ(take(s), first);
  initial(s, "nothing");
  EXPECT_EQ(api->BotChatPendingLength(s), 0);
}

TEST_F(BotChatBuild, RepliesGoByWholePriorityAndTheirKeys) {
  const int32_t s = start(
      "[ \"fight\" ] = 5.5 { \"second\"; }\n"         // read last, so first in the list
      "[ \"fight\" ] = 5.7 { \"first\"; }\n"
      "[ &\"fight\" ] = 9 { \"never\"; }\n"          // no unprefixed key: never found
      "[ \"fight\", !name ] = 8 { \"not to me\"; }\n"
      "[ (\"thanks \", 0), &female ] = 3 { \"welcome \", 0; }\n"
      "[ <\"Bo\", \"Ada\"> ] = 1 { \"a bot\"; }\n");
  EXPECT_EQ(reply(s, "lets fight"), 1);
  EXPECT_EQ(take(s), "not to me");
  EXPECT_EQ(reply(s, "ada, fight!"), 1);
  EXPECT_EQ(take(s), "second");  // 5.7 is held as 5, and 5.5 > 5
  chatNow = 30;
  EXPECT_EQ(reply(s, "thanks Ada"), 1);
  EXPECT_EQ(take(s), "a bot");  // the template matches but the bot is not female
  api->BotChatAssignGender(s, CHAT_GENDER_FEMALE);
  EXPECT_EQ(reply(s, "thanks Ada"), 1);
  EXPECT_EQ(take(s), "welcome Ada");
  EXPECT_EQ(reply(s, "thanks Ada", "Bo"), 0);  // every line that holds rests for 20 seconds
  chatNow = 60;
  EXPECT_EQ(reply(s, "thanks Ada", "Bo"), 1);  // the caller's variable replaces the template's
  EXPECT_EQ(take(s), "welcome Bo");
}

TEST_F(BotChatBuild, SendUsesTheStatesClientAndTheMode) {
  const int32_t s = start();
  api->BotChatSend(s, 0, 0);
  EXPECT_TRUE(server().clientCommands.empty());
  const struct {
    int32_t target;
    int32_t mode;
    const char* command;
  } rows[] = {{0, 0, "say \"got you  at the yard\""},
              {0, 1, "say_team \"got you  at the yard\""},
              {3, 2, "tell 3 \"got you  at the yard\""},
              {0, 7, "say \"got you  at the yard\""}};
  for (const auto& row : rows) {
    initial(s, "kill");
    api->BotChatSend(s, row.target, row.mode);
    EXPECT_EQ(api->BotChatPendingLength(s), 0);
  }
  ASSERT_EQ(server().clientCommands.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(server().clientCommands[i].first, 3);
    EXPECT_EQ(server().clientCommands[i].second, rows[i].command);
  }
  // '~' never leaves the library.
  addFile("botfiles/bots/w_t.c", "chat \"w\" { type \"x\" { \"~wa~ve~\"; } }");
  ASSERT_EQ(api->BotChatReadFile(s, "bots/w_t.c", "w"), BOTLIB_OK);
  initial(s, "x");
  EXPECT_EQ(take(s), "wave");
  char small[1] = {'q'};
  initial(s, "x");
  api->BotChatTakeMessage(s, small, 0);
  EXPECT_EQ(small[0], 'q');
  EXPECT_EQ(api->BotChatPendingLength(s), 0);
}

TEST_F(BotChatBuild, HostileLinesStayOneChatArgument) {
  const int32_t s = start("[ (\"say \", 0) ] = 1 { \"you said \", 0; }\n");
  const char* hostile[] = {
      "say hi\"; quit; \"",
      "say x\nrcon password kick all",
      "say a\r\x01\x1b[2J;kill",
      "say \"\" \"\" \"\"",
      "say // not a comment",
      "say /* and */ more",
  };
  for (const char* line : hostile) {
    SCOPED_TRACE(line);
    server().clientCommands.clear();
    chatNow += 30;
    ASSERT_EQ(reply(s, line), 1);
    api->BotChatSend(s, 0, 0);
    ASSERT_EQ(server().clientCommands.size(), 1u);
    const std::string& command = server().clientCommands[0].second;
    EXPECT_EQ(command.find_first_of("\n\r;\x01\x1b"), std::string::npos);
    Cmd_Tokenize(command.c_str());
    EXPECT_EQ(Cmd_ArgCount(), 2);
    EXPECT_STREQ(Cmd_ArgAt(0), "say");
    EXPECT_EQ(std::string(Cmd_ArgAt(1)).rfind("you said ", 0), 0u) << Cmd_ArgAt(1);
  }
  Cmd_Tokenize(nullptr);
}

TEST_F(BotChatBuild, LongLinesAndVariablesAreCutToTheRecord) {
  const int32_t s = start("[ (0, \" end\") ] = 1 { 0, \"!\"; }\n");
  const std::string longLine(300, 'x');
  EXPECT_EQ(reply(s, longLine.c_str()), 0);  // cut to 255, " end" is gone
  const std::string almost = std::string(240, 'y') + " end";
  EXPECT_EQ(reply(s, almost.c_str(), longLine.c_str()), 1);
  EXPECT_EQ(take(s), std::string(11, 'x') + "!");  // the caller's text, cut to what was left of the record
  const std::string big(400, 'z');
  initial(s, "kill", big.c_str());
  EXPECT_LE(take(s).size(), 255u);
}

}  // namespace
}  // namespace bot_test
