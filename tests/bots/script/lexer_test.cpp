// The script lexer over texts written here: token kinds and values, string
// joining and escapes, number forms, punctuation matching, limits and errors.
#include <gtest/gtest.h>

#include <string>

#include "fake_host.h"
#include "script_internal.h"

namespace {

using bot_test::BotLib;
using bot_test::printedText;
using bot_test::server;

// Every token as "type/subtype/text/intValue/floatValue" separated by " | ", then
// "=0" when a read failed before the end, or "=end".
std::string lexed(const std::string& text, int32_t flags = 0) {
  // The name given here is the one that appears in printed messages. Flags are set before the
  // first read, since they decide how strings are joined and escaped.
  scriptState_t* script = Script_OpenMemory(text.data(), static_cast<int32_t>(text.size()), "lex.c");
  Script_AssignFlags(script, flags);
  std::string all;
  scriptToken_t token;
  // The loop ends both at the end of the text and at an error; Script_AtEnd, asked afterwards,
  // tells the two apart.
  while (Script_NextToken(script, &token)) {
    if (!all.empty()) {
      all += " | ";
    }
    char value[64];
    // %g keeps six significant digits, which is why 99999999999 appears as 1e+11 in the expected
    // texts.
    std::snprintf(value, sizeof(value), "/%u/%g", token.intValue, static_cast<double>(token.floatValue));
    // The text is appended up to its first zero byte, so a token containing one has to be checked
    // without this helper.
    all += std::to_string(token.type) + "/" + std::to_string(token.subtype) + "/" + token.text + value;
  }
  all += Script_AtEnd(script) ? " =end" : " =0";
  Script_Release(script);
  return all;
}

constexpr int32_t INT = NUMBER_INTEGER;

// The subtype depends on the type: the length for names (name_1 gives 6), the length with quotes
// for strings ("abcd" also gives 6), a set of flags for numbers, and a punctuation's own number,
// such as 39 for a single dot.
TEST_F(BotLib, LexerReadsEveryKindOfToken) {
  const std::string hexInt = std::to_string(NUMBER_HEX | INT);
  // Neighbouring strings are joined across blanks, newlines and comments, but just with the same
  // kind of quote: 'a' 'b' becomes 'ab' while "c" stays apart. An escape with plain digits is
  // decimal, so \65 is the letter A.
  struct {
    const char* text;
    int32_t flags;
    // A leading 0 means octal unless an 8 or 9 follows: 017 is 15, 019 is 19. Whole numbers wrap
    // at 32 bits, so 4294967297 becomes 1, whereas the integer value of a large float stops at
    // 4294967295. A float takes no u suffix, which is left over as a name. A minus sign is a token
    // of its own, and the longest punctuation wins, so >>= isn't split.
    std::string expected;
  } cases[] = {
      {"name_1 _x", 0, "4/6/name_1/0/0 | 4/2/_x/0/0 =end"},
      {"\"ab\" \"cd\"", 0, "1/6/\"abcd\"/0/0 =end"},
      {"\"ab\" // note\n /* c\n */ \"cd\"", 0, "1/6/\"abcd\"/0/0 =end"},
      {"\"ab\" \"cd\"", SCRIPTFLAG_NO_STRING_JOIN, "1/4/\"ab\"/0/0 | 1/4/\"cd\"/0/0 =end"},
      {"'a' 'b' \"c\"", 0, "2/4/'ab'/0/0 | 1/3/\"c\"/0/0 =end"},
      {"\"\\x41\\xg\\65\"", 0, "1/5/\"A\x10" "A\"/0/0 =end"},
      {"\"\\n\\t\\\\\\\"\"", 0, "1/6/\"\n\t\\\"\"/0/0 =end"},
      {"\"a\\nb\"", SCRIPTFLAG_NO_STRING_ESCAPES, "1/6/\"a\\nb\"/0/0 =end"},
      {"0x1F", 0, "3/" + hexInt + "/0x1F/31/31 =end"},
      {"017 019", 0, "3/" + std::to_string(NUMBER_OCTAL | INT) + "/017/15/15 | 3/" + std::to_string(NUMBER_DECIMAL | INT) + "/019/19/19 =end"},
      {"0b101", 0, "3/" + std::to_string(NUMBER_BINARY | INT) + "/0b101/5/5 =end"},
      {"0.5", 0, "3/" + std::to_string(NUMBER_OCTAL | NUMBER_FLOAT) + "/0.5/0/0.5 =end"},
      {"5.", 0, "3/" + std::to_string(NUMBER_DECIMAL | NUMBER_FLOAT) + "/5./5/5 =end"},
      {"1.2.3", 0, "3/" + std::to_string(NUMBER_DECIMAL | NUMBER_FLOAT) + "/1.2.3/0/1.2 =end"},
      {"10UL", 0, "3/" + std::to_string(NUMBER_DECIMAL | NUMBER_UNSIGNED | NUMBER_LONG | INT) + "/10/10/10 =end"},
      {"1.5u", 0, "3/" + std::to_string(NUMBER_DECIMAL | NUMBER_FLOAT) + "/1.5/1/1.5 | 4/1/u/0/0 =end"},
      {"4294967297", 0, "3/" + std::to_string(NUMBER_DECIMAL | INT) + "/4294967297/1/1 =end"},
      {"99999999999.0", 0, "3/" + std::to_string(NUMBER_DECIMAL | NUMBER_FLOAT) + "/99999999999.0/4294967295/1e+11 =end"},
      {".5 . ...", 0, "3/" + std::to_string(NUMBER_DECIMAL | NUMBER_FLOAT) + "/.5/0/0.5 | 5/39/./0/0 | 5/3/.../0/0 =end"},
      {">>= >> > -5", 0, "5/1/>>=/0/0 | 5/21/>>/0/0 | 5/37/>/0/0 | 5/30/-/0/0 | 3/" + std::to_string(NUMBER_DECIMAL | INT) + "/5/5/5 =end"},
      {"a /* never closed", 0, "4/1/a/0/0 =end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lexed(c.text, c.flags), c.expected);
  }
  // None of these forms gives a warning, not even the comment that is never closed; it simply runs
  // to the end of the text.
  EXPECT_EQ(printedText(), "");
}

TEST_F(BotLib, LexerErrorsStopTheReadWithFileAndLine) {
  struct {
    std::string text;
    std::string printed;
  } cases[] = {
      {"a\n\"open", "3:file lex.c, line 2: missing trailing quote\n"},
      {"\"line\nend\"", "3:file lex.c, line 1: newline inside string \"line\n"},
      {"@", "3:file lex.c, line 1: can't read token\n"},
      {"\x80", "3:file lex.c, line 1: can't read token\n"},
      {"\"" + std::string(1021, 's') + "\"", "3:file lex.c, line 1: string longer than MAX_TOKEN = 1024\n"},
      {std::string(1024, 'n'), "3:file lex.c, line 1: name longer than MAX_TOKEN = 1024\n"},
      {"0x" + std::string(1022, 'f'), "3:file lex.c, line 1: hexadecimal number longer than MAX_TOKEN = 1024\n"},
      {std::string(1023, '7'), "3:file lex.c, line 1: number longer than MAX_TOKEN = 1024\n"},
  };
  for (const auto& c : cases) {
    // Cut short because some of the texts are over a thousand characters long.
    SCOPED_TRACE(c.text.substr(0, 20));
    server().prints.clear();
    // The returned text isn't needed; the message alone is under test.
    lexed(c.text);
    EXPECT_EQ(printedText(), c.printed);
  }
}

TEST_F(BotLib, LexerTokensAtTheirLimitsStillRead) {
  // 1020 characters and two quotes make 1022, the longest string that reads; one more is refused
  // in the test above.
  const std::string longest = "\"" + std::string(1020, 's') + "\"";
  EXPECT_EQ(lexed(longest), "1/1022/" + longest + "/0/0 =end");
  // A name may fill 1023 characters, which leaves one byte of the 1024 for the terminator.
  EXPECT_EQ(lexed(std::string(1023, 'n')), "4/1023/" + std::string(1023, 'n') + "/0/0 =end");
}

TEST_F(BotLib, LexerEscapesOutOfRangeWarnAndUnknownOnesGiveZero) {
  // \300 is decimal and doesn't fit a byte, so it is held at 255, which is \xff, with a warning
  // instead of an error.
  EXPECT_EQ(lexed("\"\\300\""), "1/3/\"\xff\"/0/0 =end");
  EXPECT_EQ(printedText(), "2:file lex.c, line 1: too large value in escape character\n");
  server().prints.clear();
  // Fifty hex digits would overflow any integer, yet the result is held at 255 in the same way.
  EXPECT_EQ(lexed("\"\\x" + std::string(50, 'f') + "\""), "1/3/\"\xff\"/0/0 =end");
  server().prints.clear();
  // The escape gives a zero byte, and the character after the backslash is read
  // again as an ordinary one.
  scriptState_t* script = Script_OpenMemory("\"a\\qb\"", 7, "lex.c");
  scriptToken_t token;
  ASSERT_TRUE(Script_NextToken(script, &token));
  EXPECT_EQ(token.subtype, 6);
  // Compared by length, since the zero byte in the middle would end a comparison of C strings
  // after the a.
  EXPECT_EQ(std::string(token.text, 6), std::string("\"a\0qb\"", 6));
  Script_Release(script);
  // The message has the error level, but the token above was still read: an unknown escape doesn't
  // stop the lexer.
  EXPECT_EQ(printedText(), "3:file lex.c, line 1: unknown escape char\n");
  server().prints.clear();
  // The text holds one cause for a warning and one for an error, and each flag has to silence its
  // own.
  lexed("\"\\300\" @", SCRIPTFLAG_NO_WARNINGS | SCRIPTFLAG_NO_ERRORS);
  EXPECT_EQ(printedText(), "");
}

TEST_F(BotLib, LexerCountsLinesAndPushesBack) {
  // By line: a and "x" on 1, "y" and b on 3, the comment on 4, d on 5.
  const std::string text = "a \"x\"\n\n\"y\" b\n// c\nd";
  scriptState_t* script = Script_OpenMemory(text.data(), static_cast<int32_t>(text.size()), "lines.c");
  scriptToken_t token;
  ASSERT_TRUE(Script_NextToken(script, &token));
  ASSERT_TRUE(Script_NextToken(script, &token));
  EXPECT_STREQ(token.text, "\"xy\"");
  // A joined string carries the line of its first piece, although the second one is two lines
  // further down.
  EXPECT_EQ(token.line, 1);
  ASSERT_TRUE(Script_NextToken(script, &token));
  EXPECT_STREQ(token.text, "b");
  EXPECT_EQ(token.line, 3);
  // The newlines before "y" were already passed while joining, so none lie between the string and
  // b.
  EXPECT_EQ(token.linesCrossed, 0);
  // The next read must give b again, and the one after it goes on with d as if nothing had been
  // put back.
  Script_UnreadLast(script);
  scriptToken_t again;
  ASSERT_TRUE(Script_NextToken(script, &again));
  EXPECT_STREQ(again.text, "b");
  ASSERT_TRUE(Script_NextToken(script, &token));
  EXPECT_STREQ(token.text, "d");
  EXPECT_EQ(token.line, 5);
  EXPECT_EQ(token.linesCrossed, 2);
  EXPECT_FALSE(Script_NextToken(script, &token));
  EXPECT_TRUE(Script_AtEnd(script));
  Script_Reset(script);
  // A failed check doesn't use up the token, or the check for a right after it would fail too.
  EXPECT_EQ(Script_CheckString(script, "z"), 0);
  EXPECT_EQ(Script_CheckString(script, "a"), 1);
  Script_Release(script);
}

TEST_F(BotLib, LexerExpectHelpersDescribeWhatWasWanted) {
  struct {
    const char* text;
    // For numbers every requested flag must be present: 12 satisfies NUMBER_INTEGER but not hex
    // and long with it. For punctuation the subtype is the exact number, and one that doesn't
    // exist is reported as the caller's mistake.
    int32_t type;
    int32_t subtype;
    int32_t result;
    const char* printed;
  } cases[] = {
      {"12", TOKEN_NUMBER, NUMBER_INTEGER, 1, ""},
      {"12", TOKEN_NUMBER, NUMBER_HEX | NUMBER_LONG | NUMBER_INTEGER, 0,
       "3:file e.c, line 1: expected hex long integer, found 12\n"},
      {"x", TOKEN_STRING, 0, 0, "3:file e.c, line 1: expected a string, found x\n"},
      {"(", TOKEN_PUNCTUATION, P_BRACEOPEN, 0, "3:file e.c, line 1: expected {, found (\n"},
      {"(", TOKEN_PUNCTUATION, -1, 0, "3:file e.c, line 1: BUG: wrong punctuation subtype\n"},
      {"", TOKEN_NAME, 0, 0, "3:file e.c, line 1: couldn't read expected token\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server().prints.clear();
    scriptState_t* script = Script_OpenMemory(c.text, static_cast<int32_t>(std::strlen(c.text)), "e.c");
    scriptToken_t token;
    EXPECT_EQ(Script_ExpectType(script, c.type, c.subtype, &token), c.result);
    EXPECT_EQ(printedText(), c.printed);
    Script_Release(script);
  }
  // The sign and the digits are separate tokens, so blanks may stand between them. The second read
  // goes on where the first stopped and takes "- 2.5".
  scriptState_t* script = Script_OpenMemory("- 7 - 2.5", 9, "e.c");
  int32_t i = 0;
  float f = 0;
  EXPECT_EQ(Script_ReadSignedInt(script, &i), 1);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(Script_ReadSignedFloat(script, &f), 1);
  EXPECT_FLOAT_EQ(f, -2.5f);
  Script_Release(script);
}

TEST_F(BotLib, ScriptFilesComeFromTheRootFolderThroughTheHost) {
  // Stored with the folder but opened without it: scripts get "botfiles/" put in front, unlike
  // module handles, and the script keeps the short name.
  addFile("botfiles/chars.c", "one two");
  scriptState_t* script = Script_OpenFile("chars.c");
  ASSERT_NE(script, nullptr);
  EXPECT_STREQ(script->fileName, "chars.c");
  scriptToken_t token;
  ASSERT_TRUE(Script_NextToken(script, &token));
  EXPECT_STREQ(token.text, "one");
  Script_Release(script);
  EXPECT_EQ(Script_OpenFile("missing.c"), nullptr);
  EXPECT_EQ(server().opened.back(), "botfiles/missing.c");
  // Neither the released script nor the failed open leaves a file open at the host.
  EXPECT_TRUE(server().handles.empty());
  // Paths are cut to 63 characters.
  EXPECT_EQ(Script_OpenFile(std::string(100, 'p').c_str()), nullptr);
  // With the folder the path would have 9 + 100 = 109 characters; the host sees the first 63 of
  // them.
  EXPECT_EQ(server().opened.back().size(), 63u);
  // A file that can't be opened prints nothing here, so the null result is the caller's one sign
  // of it.
  EXPECT_EQ(printedText(), "");
}

}  // namespace
