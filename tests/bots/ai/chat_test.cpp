// Chat files and the chat run-time core: the five loaders with their errors, the
// random-string pick, chat states and console queues, the text routines and
// template matching, through the export table where a slot exists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ai_internal.h"
#include "ai_fixture.h"
#include "fake_host.h"
#include "ai_testing.h"

namespace bot_test {
namespace {

// The library with the fake host and the chat module set up over files the test
// adds first; shut down at the end so every zone block goes back.
class BotChat : public BotChatLib {
 protected:
  // Files and library variables must be in place before this call, because the setup reads them.
  // What the loading printed is dropped, so a test sees only the prints of its own calls.
  void startChat() {
    BotChatSetup();
    server().prints.clear();
  }
  // Loads text as the only file of one kind; the printed result.
  std::string loadError(const char* kind, const std::string& text) {
    // The kind is both the file's name and the choice of loader; a name other than the first three
    // goes to the reply loader.
    addFile(std::string("botfiles/") + kind, text);
    server().prints.clear();
    const bool loaded = std::strcmp(kind, "syn.c") == 0   ? BotChatLoadSynonyms(kind) != nullptr
                        : std::strcmp(kind, "rnd.c") == 0 ? BotChatLoadRandomStrings(kind) != nullptr
                        : std::strcmp(kind, "match.c") == 0 ? BotChatLoadTemplates(kind) != nullptr
                                                            : BotChatLoadReplies(kind) != nullptr;
    // The prefix puts the loader's result and its prints into one text, so a table row can check
    // both.
    return (loaded ? "loaded:" : "failed:") + printedText();
  }
  int32_t newState(const char* name = "Ada", int32_t client = 3) {
    const int32_t handle = api->BotChatNewState();
    api->BotChatAssignName(handle, name, client);
    return handle;
  }
};

// A variable that the match left unset comes back as an empty string.
std::string variable(const chatMatch_t& match, int32_t i) {
  char buffer[256];
  BotMatchVariable(&match, i, buffer, sizeof(buffer));
  return buffer;
}

// ---- Message texts and loaders ----

TEST_F(BotChat, AMessageTextKeepsStringsAndEncodesVariablesAndRandomNames) {
  // In the loaded text a variable's number stands between two \001 bytes after a v, and a random
  // string's name after an r. The name "friend" is defined nowhere, yet the file loads: names are
  // looked up when a message is built, not here.
  addFile("botfiles/rnd.c", "greeting = { \"hi \", 1, \" and \", friend; }\n");
  const chatRandomList_t* list = BotChatLoadRandomStrings("rnd.c");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "greeting");
  EXPECT_STREQ(list->firstString->text, "hi \001v1\001 and \001rfriend\001");
}

TEST_F(BotChat, BadFilesFailWholeWithTheirMessage) {
  // Thirty-two nested contexts are the deepest the loader takes. The same text loads as it is and
  // fails once one more block is put around it.
  const std::string nested32 = [] {
    std::string s;
    for (int i = 0; i < 32; i++) s += "1 { ";
    s += "[(\"a\", 1), (\"b\", 1)] ";
    for (int i = 0; i < 32; i++) s += "} ";
    return s;
  }();
  struct row_t {
    const char* kind;
    std::string text;
    const char* printed;  // a part of what is printed; "loaded" for a good file
  };
  // Several rows sit at a limit. The random string needs 250 + 11 characters with its encoded name
  // and the bot names 200 + 1 + 60 with their separator, both 261 and over 255. Two variables need
  // text between them in every alternative: "" | " " fails because one choice is empty, "x" | " "
  // loads. The number 4294967295 must be reported as it stands, not wrapped to -1.
  const row_t rows[] = {
      {"syn.c", nested32, "1:loaded syn.c"},
      {"syn.c", "1 { " + nested32 + " }", "more than 32 context levels"},
      {"syn.c", "1 { [(\"a\", 1)] }", "synonym must have at least two entries"},
      {"syn.c", "1 { [(\"\", 1), (\"b\", 1)] }", "empty string"},
      {"syn.c", "}", "too many }"},
      {"syn.c", "1 { [(\"a\", 1), (\"b\", 1)]", "missing }"},
      {"syn.c", "1 { ; }", "unexpected ;"},
      {"rnd.c", "\"text\" = { \"a\"; }", "unknown random \"text\""},
      {"rnd.c", "n = { \"a\", 4294967295; }", "variable 4294967295 out of range"},
      {"rnd.c", "n = { \"a\", ; }", "unknown message component ;"},
      {"rnd.c", "n = { \"" + std::string(250, 'x') + "\", longname; }", "chat message too long"},
      {"match.c", "x { \"a\" = (1, 0); }", "expected integer, found x"},
      {"match.c", "1 { 8, \"a\" = (1, 0); }", "can't have more than 8 match variables"},
      {"match.c", "1 { 0, 1 = (1, 0); }", "not allowed to have adjacent variables"},
      {"match.c", "1 { 0, \"\" | \" \", 1 = (1, 0); }", "not allowed to have adjacent variables"},
      {"match.c", "1 { 0, \"x\" | \" \", 1 = (1, 0); }", "1:loaded match.c"},
      {"match.c", "1 { name = (1, 0); }", "invalid token name"},
      {"rchat.c", "{ }", "expected [, found {"},
      {"rchat.c", "[ \"hi\" ] = 1 { \"a\", 9; }", "variable 9 out of range"},
      {"rchat.c", "[ <\"" + std::string(200, 'a') + "\", \"" + std::string(60, 'b') + "\"> ] = 1 { \"a\"; }",
       "bot names longer than 255 characters"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.kind + std::string(": ") + row.text.substr(0, 60));
    const std::string result = loadError(row.kind, row.text);
    EXPECT_NE(result.find(row.printed), std::string::npos) << result;
    // The result has to agree with the row too: a file counts as good exactly when its expected
    // text speaks of loading.
    EXPECT_EQ(result.rfind("loaded:", 0) == 0, std::strstr(row.printed, "loaded") != nullptr) << result;
  }
}

TEST_F(BotChat, SynonymListsTakeTheContextOfTheirBlocksAndSumTheirWeights) {
  addFile("botfiles/syn.c", "1 { 2 { [(\"hello\", 1), (\"hi\", 3)] } [(\"bye\", 1), (\"cya\", 1)] }");
  const chatSynonymList_t* list = BotChatLoadSynonyms("syn.c");
  ASSERT_NE(list, nullptr);
  // Nested blocks join their context bits: 1 | 2 = 3.
  EXPECT_EQ(list->context, 3);
  // The sum of the entries' weights, 1 + 3, is the range from which a weighted pick is drawn.
  EXPECT_FLOAT_EQ(list->totalWeight, 4);
  EXPECT_STREQ(list->firstSynonym->text, "hello");
  EXPECT_STREQ(list->firstSynonym->next->text, "hi");
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->context, 1);  // the inner block's bits are gone again
  EXPECT_EQ(list->next->next, nullptr);
}

// The random unit may be exactly 1, where multiplying by the length alone would give an index one
// past the end. A list of one string shows this at once.
TEST_F(BotChat, RandomPicksStayInsideTheListAtTheTopOfTheRange) {
  addFile("botfiles/rnd.c", "one = { \"only\"; } two = { \"first\"; \"second\"; }");
  startChat();
  for (float u : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(u);
    chatUnit = u;
    ASSERT_NE(BotChatPickRandomString("one"), nullptr);
    EXPECT_STREQ(BotChatPickRandomString("one"), "only");
  }
  // Strings lie in the reverse of their file order.
  chatUnit = 0;
  EXPECT_STREQ(BotChatPickRandomString("two"), "second");
  chatUnit = 1;
  EXPECT_STREQ(BotChatPickRandomString("two"), "first");
  // An unknown name gives null, not a string of some other list.
  EXPECT_EQ(BotChatPickRandomString("three"), nullptr);
}

TEST_F(BotChat, RepliesLoadInReverseWithJoinedBotNamesAndKeyWarnings) {
  addFile("botfiles/rchat.c",
          "[ \"hello\", name ] = 5 { \"hi there\"; \"hey \", 0; }\n"
          "[ <\"Ada\", \"Bo\">, &\"one\", !\"two\" ] = 2 { \"x\"; }\n"
          "[ &\"one\" !\"two\" ] = 1 { \"y\"; }\n");
  ASSERT_NE(BotChatLoadReplies("rchat.c"), nullptr);
  const std::string printed = printedText();
  EXPECT_NE(printed.find("2:file rchat.c, line 3: all keys have a & or ! prefix"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("line 2: all keys"), std::string::npos) << printed;
  // The list returned by the direct load above is not kept by the module; the setup loads the file
  // again, and that list is the one examined below.
  startChat();
  const chatReply_t* last = BotChat_Replies();
  ASSERT_NE(last, nullptr);
  EXPECT_FLOAT_EQ(last->priority, 1);
  const chatReply_t* second = last->next;
  // Keys are reversed like the replies: the file's last key comes first and the bot names, written
  // first, come third.
  EXPECT_EQ(second->firstKey->flags, RKEY_NOT | RKEY_STRING);
  EXPECT_EQ(second->firstKey->next->next->flags, RKEY_BOTNAMES);
  // The names are joined by a backslash into one key text.
  EXPECT_STREQ(second->firstKey->next->next->text, "Ada\\Bo");
  const chatReply_t* first = second->next;
  EXPECT_FLOAT_EQ(first->priority, 5);
  EXPECT_EQ(first->numLines, 2);
  EXPECT_STREQ(first->firstLine->text, "hey \001v0\001");
  // The starting time lies so far back that a fresh line isn't resting even when the clock is at
  // 0.
  EXPECT_FLOAT_EQ(first->firstLine->time, -40);
}

TEST_F(BotChat, InitialChatsAreFoundWithoutCaseAndSharedBetweenBots) {
  // The first chat has to be skipped to reach the second, and the braces inside its string must
  // not count as the end of a block.
  addFile("botfiles/bots/t_t.c",
          "chat \"other\" { type \"x\" { \"{ nested }\"; } }\n"
          "chat \"Tess\" { type \"game_enter\" { \"hello all\"; \"hi\"; } type \"kill\" { \"gotcha\"; } }\n");
  startChat();
  const int32_t a = newState();
  const int32_t b = newState("Bo", 4);
  EXPECT_EQ(api->BotChatReadFile(a, "bots/t_t.c", "tess"), BOTLIB_OK) << printedText();
  EXPECT_EQ(api->BotChatReadFile(b, "bots/t_t.c", "tess"), BOTLIB_OK);
  // Equal pointers show that the second bot got the cached chat and not another copy of it.
  EXPECT_EQ(BotChat_StateForTests(a)->chat, BotChat_StateForTests(b)->chat);
  int32_t reads = 0;
  for (const std::string& path : server().opened) reads += path == "botfiles/bots/t_t.c";
  EXPECT_EQ(reads, 2);  // two passes, once
  // Types, like chat names, are found without regard to case.
  EXPECT_EQ(api->BotChatInitialCount(a, "GAME_ENTER"), 2);
  EXPECT_EQ(api->BotChatInitialCount(a, "kill"), 1);
  EXPECT_EQ(api->BotChatInitialCount(a, "death"), 0);

  EXPECT_EQ(api->BotChatReadFile(a, "bots/t_t.c", "nobody"), BOTLIB_ERR_CHAT_FILE);
  EXPECT_NE(printedText().find("3:couldn't find chat nobody in bots/t_t.c"), std::string::npos);

  // Private chats are freed with their state (the fixture checks the zone).
  api->BotLibSetVariable("bot_reloadcharacters", "1");
  EXPECT_EQ(api->BotChatReadFile(b, "bots/t_t.c", "Tess"), BOTLIB_OK);
  // In reload mode the second bot no longer gets the shared chat but one of its own.
  EXPECT_NE(BotChat_StateForTests(a)->chat, BotChat_StateForTests(b)->chat);
  api->BotChatReleaseState(b);
}

// ---- States and console messages ----

TEST_F(BotChat, ConsoleMessagesQueueOldestFirstAndDropByHandle) {
  // The setup takes the number of message records from this variable, so it has to be set before
  // the start.
  api->BotLibSetVariable("max_messages", "3");
  startChat();
  const int32_t s = newState();
  chatNow = 7;
  api->BotChatPushConsoleMessage(s, 1, "first");
  api->BotChatPushConsoleMessage(s, 2, "second");
  api->BotChatPushConsoleMessage(s, 3, "third");
  api->BotChatPushConsoleMessage(s, 4, "fourth");
  // Three records are in use, so the fourth message is dropped and reported; the older ones stay.
  EXPECT_EQ(printedText(), "3:empty console message heap\n");
  EXPECT_EQ(api->BotChatConsoleMessageCount(s), 3);
  botConsoleMessage_t out;
  // Peeking copies the oldest message and returns its handle but leaves it in the queue.
  EXPECT_EQ(api->BotChatPeekConsoleMessage(s, &out), 1);
  EXPECT_STREQ(out.text, "first");
  EXPECT_EQ(out.type, 1);
  EXPECT_FLOAT_EQ(out.time, 7);
  // The drops take a message from the middle, then a handle that isn't queued, then the head. The
  // links must hold in each case: the third message is left, still under handle 3.
  api->BotChatDropConsoleMessage(s, 2);
  api->BotChatDropConsoleMessage(s, 99);
  api->BotChatDropConsoleMessage(s, 1);
  EXPECT_EQ(api->BotChatPeekConsoleMessage(s, &out), 3);
  EXPECT_EQ(api->BotChatConsoleMessageCount(s), 1);
  api->BotChatReleaseState(s);
  // Releasing the state gives back the message still queued, so all three records are free again.
  EXPECT_EQ(BotChat_FreeMessageRecords(), 3);
}

TEST_F(BotChat, MessageHandlesWrapAfter8192) {
  // Two records are enough for 8193 messages, since each is dropped before the next is pushed.
  api->BotLibSetVariable("max_messages", "2");
  startChat();
  const int32_t s = newState();
  botConsoleMessage_t out;
  for (int32_t i = 1; i <= 8193; i++) {
    api->BotChatPushConsoleMessage(s, 0, "x");
    const int32_t handle = api->BotChatPeekConsoleMessage(s, &out);
    if (i == 8192) {
      EXPECT_EQ(handle, 8192);
    }
    // After 8192 the count goes back to 1 and skips 0.
    if (i == 8193) {
      EXPECT_EQ(handle, 1);
    }
    api->BotChatDropConsoleMessage(s, handle);
  }
}

TEST_F(BotChat, NoMessageRecordsGiveAnEmptyHeap) {
  for (const char* value : {"0", "-5"}) {
    SCOPED_TRACE(value);
    api->BotLibSetVariable("max_messages", value);
    startChat();
    const int32_t s = newState();
    api->BotChatPushConsoleMessage(s, 0, "x");
    EXPECT_EQ(printedText(), "3:empty console message heap\n");
    EXPECT_EQ(api->BotChatConsoleMessageCount(s), 0);
    // The shutdown lets the next round's setup read the new value; without it the heap would still
    // be the one of this round.
    BotChatShutdown();
  }
}

TEST_F(BotChat, BadHandlesArePrintedAndDoNothing) {
  startChat();
  // Handles run from 1 to 64: 0 and 65 lie just outside, while 5 is in range but has no state yet.
  // The two cases are reported differently.
  const struct {
    int32_t handle;
    const char* printed;
  } rows[] = {{0, "4:chat state handle 0 out of range\n"},
              {65, "4:chat state handle 65 out of range\n"},
              {5, "4:invalid chat state 5\n"}};
  for (const auto& row : rows) {
    server().prints.clear();
    EXPECT_EQ(api->BotChatConsoleMessageCount(row.handle), 0);
    EXPECT_EQ(printedText(), row.printed);
  }
  // New states take the lowest free handle, and once all 64 are taken the answer is 0.
  for (int32_t i = 1; i <= 64; i++) EXPECT_EQ(api->BotChatNewState(), i);
  EXPECT_EQ(api->BotChatNewState(), 0);
  // A gender outside the known values becomes neuter.
  api->BotChatAssignGender(1, 7);
  EXPECT_EQ(BotChat_StateForTests(1)->gender, CHAT_GENDER_NEUTER);
}

// ---- Text routines ----

TEST(BotChatText, CleanWhiteSpaceLeavesWordsWithSingleBlanks) {
  // Leading and trailing characters that belong to no word are dropped, a run of blanks, tabs or
  // line ends becomes one blank, and the bytes 0x80 to 0x82 vanish. Brackets around a word stay.
  // Text without any word becomes empty.
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"  hello   world!! ", "hello world"},
      {"a\tb\n(c)", "a b (c)"},
      {"\x80\x81x\x82", "x"},
      {"", ""},
      {"!!!", ""},
  };
  for (const auto& row : rows) {
    char text[256];
    std::strcpy(text, row.in);
    BotChatCleanWhiteSpace(text);
    EXPECT_STREQ(text, row.out) << row.in;
  }
  char full[256];
  std::memset(full, 'a', sizeof(full));  // a record with no terminator
  BotChatCleanWhiteSpace(full);
  // The last of the 256 bytes has to become the terminator, which leaves 255 characters.
  EXPECT_EQ(std::strlen(full), 255u);
}

TEST(BotChatText, SubstringAndWholeWordSearch) {
  // The last argument asks for an exact match of case: with 0 "world" finds "World", with 1 it
  // doesn't.
  EXPECT_EQ(BotChatFindSubstring("Hello World", "world", 0), 6);
  EXPECT_EQ(BotChatFindSubstring("Hello World", "world", 1), -1);
  // An empty text is found at the start.
  EXPECT_EQ(BotChatFindSubstring("abc", "", 1), 0);
  EXPECT_EQ(BotChatFindSubstring("ab", "abc", 0), -1);
  EXPECT_EQ(BotChatFindSubstring(nullptr, "a", 0), -1);
  // The first "hello" runs on into "there" and is no whole word, so the search goes on to position
  // 11. Blanks, commas, dots and exclamation marks end a word.
  EXPECT_EQ(BotChatFindWord("hellothere hello", "hello"), 11);
  EXPECT_EQ(BotChatFindWord("hellothere", "hello"), -1);
  EXPECT_EQ(BotChatFindWord("HELLO, you", "hello"), 0);
  EXPECT_EQ(BotChatFindWord("say.hi!", "hi"), 4);
}

TEST_F(BotChat, SynonymsReplaceWholeWordsWithinTheRecord) {
  // The first entry of a list replaces the others, whatever the weights.
  addFile("botfiles/syn.c",
          "1 { [(\"hello\", 1), (\"hi\", 1), (\"hey\", 1)] }\n"
          "2 { [(\"big man\", 1), (\"big\", 1)] }\n"
          "4 { [(\"" + std::string(200, 'w') + "\", 1), (\"x\", 1)] }\n");
  startChat();
  // In the last row the replacement contains the word it replaces. A "big man" already there must
  // stay as it is, and a "big" just replaced must not be found again, or the text would grow
  // without end.
  const struct {
    const char* in;
    int32_t context;
    const char* out;
  } rows[] = {
      {"hi there, hey!", 1, "hello there, hello!"},
      {"hi there", 2, "hi there"},
      {"this hill", 1, "this hill"},
      {"a big man and a big dog", 2, "a big man and a big man dog"},
  };
  for (const auto& row : rows) {
    char text[256];
    std::strcpy(text, row.in);
    api->BotChatApplySynonyms(text, row.context);
    EXPECT_STREQ(text, row.out) << row.in;
  }
  // A replacement that would pass 255 characters is left out.
  char text[256];
  // The line has 62 characters. Putting 200 in place of the x would make 261, so the word stays.
  std::strcpy(text, (std::string(60, 'a') + " x").c_str());
  api->BotChatApplySynonyms(text, 4);
  EXPECT_STREQ(text, (std::string(60, 'a') + " x").c_str());
}

TEST_F(BotChat, TemplatesMatchAndFillTheirVariables) {
  // The number before a block is a set of context bits and a template is tried if it shares one
  // with the caller's, so context 3 reaches the block of 2. A variable at the end takes the rest
  // of the line. The empty alternative after "give me " lets its variable run to the end when "
  // now" is missing.
  addFile("botfiles/match.c",
          "1 { 0, \" says: \", 1 = (2, 0);\n"
          "    \"hello\" | \"hi\" = (1, 0);\n"
          "    \"give me \", 0, \" now\" | \"\" = (3, 1); }\n"
          "2 { 0, \" killed \", 1 = (4, 0); }\n");
  startChat();
  const struct {
    const char* line;
    int32_t context;
    int32_t matched;
    int32_t type;
    int32_t subtype;
    const char* var0;
    const char* var1;
  } rows[] = {
      {"Ada says: hello there", 1, 1, 2, 0, "Ada", "hello there"},
      {"HELLO", 1, 1, 1, 0, "", ""},
      {"hi\n", 1, 1, 1, 0, "", ""},
      {"hello there", 1, 0, 0, 0, "", ""},    // a lone string must be the whole line
      {" hello", 1, 0, 0, 0, "", ""},         // and must start it
      {"give me the rail now", 1, 1, 3, 1, "the rail", ""},
      {"give me more", 1, 1, 3, 1, "more", ""},
      {"Ada killed Bo", 1, 0, 0, 0, "", ""},  // that template has context 2
      {"Ada killed Bo", 3, 1, 4, 0, "Ada", "Bo"},
      {"Ada says hello", 1, 0, 0, 0, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    chatMatch_t match = {};
    EXPECT_EQ(api->BotChatMatchTemplates(row.line, &match, row.context), row.matched);
    // Without a match the record's type and variables say nothing, so they are left unchecked.
    if (row.matched) {
      EXPECT_EQ(match.type, row.type);
      EXPECT_EQ(match.subtype, row.subtype);
      EXPECT_EQ(variable(match, 0), row.var0);
      EXPECT_EQ(variable(match, 1), row.var1);
    }
  }
}

TEST_F(BotChat, MatchVariableChecksTheNumberAndClampsTheRecord) {
  startChat();
  chatMatch_t match = {};
  std::memset(match.string, 'z', sizeof(match.string));  // no terminator anywhere
  std::memcpy(match.string, "abcdef", 6);
  // Each entry gives an offset and a length: from 1 for 3 characters reads "bcd".
  match.variables[0] = {1, {}, 3};
  match.variables[1] = {250, {}, 1000};  // runs past the record
  // A negative length counts as an unset variable and gives empty text.
  match.variables[2] = {2, {}, -5};
  // Text may use bytes 0 to 254, so an offset of 255 leaves nothing, while 250 above still leaves
  // five characters.
  match.variables[3] = {255, {}, 4};
  char buffer[256];
  const struct {
    int32_t variable;
    int32_t size;
    std::string out;
    const char* printed;
  } rows[] = {
      {0, 256, "bcd", ""},
      {0, 3, "bc", ""},
      {1, 256, std::string(5, 'z'), ""},
      {2, 256, "", ""},
      {3, 256, "", ""},
      {8, 256, "", "4:BotMatchVariable: variable out of range\n"},
      {-1, 256, "", "4:BotMatchVariable: variable out of range\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.variable);
    server().prints.clear();
    // The old text shows the difference between clearing and leaving the buffer: a number out of
    // range clears it.
    std::strcpy(buffer, "old");
    api->BotMatchVariable(&match, row.variable, buffer, row.size);
    EXPECT_EQ(buffer, row.out);
    EXPECT_EQ(printedText(), row.printed);
  }
  std::strcpy(buffer, "old");
  // Size 0 has no room for a terminator, so the old text must survive.
  api->BotMatchVariable(&match, 0, buffer, 0);
  EXPECT_STREQ(buffer, "old");
}

TEST_F(BotChat, SetUpShutdownSetUpInOneProcess) {
  addFile("botfiles/syn.c", "1 { [(\"a\", 1), (\"b\", 1)] }");
  addFile("botfiles/rchat.c", "[ \"a\" ] = 1 { \"b\"; }");
  // The second round shows that the shutdown leaves nothing behind that would stop or spoil a new
  // setup.
  for (int round = 0; round < 2; round++) {
    api->BotLibSetVariable("bot_developer", "0");
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    EXPECT_NE(BotChat_Synonyms(), nullptr);
    EXPECT_NE(BotChat_Replies(), nullptr);
    // This state isn't released here, so the shutdown has to drop it, as the null at the end of
    // the round shows.
    newState();
    ASSERT_EQ(api->BotLibShutdown(), BOTLIB_OK);
    EXPECT_EQ(BotChat_Synonyms(), nullptr);
    EXPECT_EQ(BotChat_StateForTests(1), nullptr);
  }
}

}  // namespace
}  // namespace bot_test
