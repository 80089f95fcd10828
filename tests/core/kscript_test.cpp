// Script tokenizer, reporters, brace and line skipping, tuples, hexadecimal
// numbers and script compaction.
#include "core/kscript.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/common.h"
#include "support/engine_output.h"

namespace {

using corvane_test::PrintedBy;

// Equality covers the line as well as the text, so a token with the right text on the wrong line
// still fails a compare of two lists.
struct token_t {
  std::string text;
  int32_t line;
  bool operator==(const token_t& other) const { return text == other.text && line == other.line; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// token_t. A failed compare then shows entries such as "c"@2.
void PrintTo(const token_t& token, std::ostream* os) { *os << '"' << token.text << "\"@" << token.line; }

// Drop errors unwind only to an armed recovery point, and a quick burst of them
// is fatal: give each error its own second on a test clock.
int32_t steppingClock() {
  // The value carries on from one recovery scope to the next, so the clock never runs backwards
  // between tests. Starting at 1073741824 and adding 1000 a call, it has room for about a million
  // readings before int32_t overflows.
  static int32_t now = 1 << 30;
  now += 1000;
  return now;
}

// Must be alive before the first call that is expected to drop. Being a scope object, it also
// disarms recovery and gives the clock back when a fatal assertion leaves the test early.
struct recoveryScope_t {
  recoveryScope_t() {
    Com_SetClock(&steppingClock);
    Com_ArmRecovery();
  }
  ~recoveryScope_t() {
    Com_DisarmRecovery();
    Com_SetClock(nullptr);
  }
};


// Every token of text with the line it began on, read across lines.
std::vector<token_t> allTokens(const char* text) {
  // Starting a script puts the line count back to 1, so the lines of one text don't depend on what
  // was read before it.
  Com_BeginScript("test");
  std::vector<token_t> tokens;
  const char* cursor = text;
  // If the tokenizer ever stopped advancing, the loop would end after 10000 tokens and fail the
  // compare instead of hanging the run.
  for (int32_t guard = 0; guard < 10000; ++guard) {
    const char* token = Com_NextToken(&cursor);
    // A null cursor marks the end, not the empty token: a quoted empty string also gives "" but
    // leaves the cursor set.
    if (!cursor) {
      EXPECT_STREQ(token, "");
      break;
    }
    // The text is copied and the line taken before the next read, which moves the line on.
    tokens.push_back({token, Com_CurrentScriptLine()});
  }
  return tokens;
}

}  // namespace

// ---- Tokenizer -------------------------------------------------------------

TEST(ComReadToken, SplitsTextIntoTokensWithTheirLines) {
  struct tokenCase_t {
    const char* text;
    std::vector<token_t> expected;
  };
  const tokenCase_t cases[] = {
      {"", {}},
      {"  \n\t\n ", {}},
      {"a b\nc", {{"a", 1}, {"b", 1}, {"c", 2}}},
      {"// comment\nx", {{"x", 2}}},
      {"x// not a comment", {{"x//", 1}, {"not", 1}, {"a", 1}, {"comment", 1}}},
      {"/* two\nlines */ y", {{"y", 2}}},
      {"p/*q*/r", {{"p/*q*/r", 1}}},
      {"a /**/ b", {{"a", 1}, {"b", 1}}},
      {"\"quoted token\" z", {{"quoted token", 1}, {"z", 1}}},
      {"\"two\nlines\" after", {{"two\nlines", 1}, {"after", 2}}},
      {"\"\" e", {{"", 1}, {"e", 1}}},
      {"a\"b c\"", {{"a\"b", 1}, {"c\"", 1}}},
      {"x\"y\"z", {{"x\"y\"z", 1}}},
      {"\"unterminated\nquote", {{"unterminated\nquote", 1}}},
      {"x /* unclosed\ncomment", {{"x", 1}}},
      {"/* unclosed", {}},
      {"w // trailing comment", {{"w", 1}}},
      {"a\x01" "b\x7f" "c", {{"a", 1}, {"b\x7f" "c", 1}}},
      {"caf\xc3\xa9 \xff", {{"caf\xc3\xa9", 1}, {"\xff", 1}}},
      {"{\n}\r\n{", {{"{", 1}, {"}", 2}, {"{", 3}}},
  };
  for (const tokenCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(allTokens(c.text), c.expected);
  }
}

TEST(ComReadToken, WithoutLineBreaksStopsAtTheLineEnd) {
  const char* text = "a  \n  b c";
  Com_BeginScript("lines");
  const char* cursor = text;
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "a");
  // An empty token with a live cursor means the line ended. The last read of this test also gives
  // "", but with a null cursor, which means the text ended.
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(*cursor, 'b');  // the next token is not consumed
  // The line end was crossed while looking for a token, so the count is already 2 although "b" has
  // not been read.
  EXPECT_EQ(Com_CurrentScriptLine(), 2);
  // The line end is behind us now: the same flag reads the next line's tokens.
  EXPECT_STREQ(Com_ReadToken(&cursor, true), "b");
  EXPECT_EQ(Com_CurrentScriptLine(), 2);
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "c");
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "");
  EXPECT_EQ(cursor, nullptr);
}

TEST(ComReadToken, LineCommentCountsAsLineEndButBlockCommentDoesNot) {
  Com_BeginScript("comments");
  const char* cursor = "a // rest\nb";
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "a");
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "");
  // The read before this one went past the newline that closes the comment, so the same flag now
  // reaches "b".
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "b");

  Com_BeginScript("comments");
  cursor = "a /* one\ntwo */ b";
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "a");
  // The newline inside the block comment raises the line count to 2 but does not stop the read.
  EXPECT_STREQ(Com_ReadToken(&cursor, false), "b");
  EXPECT_EQ(Com_CurrentScriptLine(), 2);
}

TEST(ComReadToken, LongTokensKeep1023CharactersAndMoveOn) {
  for (const bool quoted : {false, true}) {
    SCOPED_TRACE(quoted);
    const std::string body(2000, 'x');
    const std::string text = (quoted ? "\"" + body + "\"" : body) + " next";
    Com_BeginScript("long");
    const char* cursor = text.c_str();
    // The other 977 characters are consumed and dropped. If they were left in place, the next read
    // would return them instead of "next".
    EXPECT_EQ(std::string(Com_NextToken(&cursor)), std::string(1023, 'x'));
    EXPECT_STREQ(Com_NextToken(&cursor), "next");
  }
}

TEST(ComReadToken, NullCursorGivesEmptyToken) {
  const char* cursor = nullptr;
  EXPECT_STREQ(Com_ReadToken(&cursor, true), "");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_STREQ(Com_ReadToken(nullptr, true), "");
}

TEST(ComReadToken, UnterminatedQuoteLeavesCursorAtTheEnd) {
  const char* text = "\"open";
  Com_BeginScript("quote");
  const char* cursor = text;
  EXPECT_STREQ(Com_NextToken(&cursor), "open");
  // The text has five characters, so this is its terminator. A token cut off by the end is still
  // delivered with a live cursor, and the read after it sets the cursor to null.
  EXPECT_EQ(cursor, text + 5);
  EXPECT_STREQ(Com_NextToken(&cursor), "");
  EXPECT_EQ(cursor, nullptr);
}

TEST(ComBeginScript, ResetsLinesAndCutsTheName) {
  const char* cursor = "a\n\nb";
  Com_BeginScript("first");
  Com_NextToken(&cursor);
  Com_NextToken(&cursor);
  EXPECT_EQ(Com_CurrentScriptLine(), 3);
  const std::string longName(1500, 'n');
  Com_BeginScript(longName.c_str());
  EXPECT_EQ(Com_CurrentScriptLine(), 1);
  const std::string printed = PrintedBy([] { Com_ScriptWarning("w"); });
  // The name is visible only through a report, so a warning is printed to see it cut to 1023
  // characters.
  EXPECT_EQ(printed, "WARNING: " + std::string(1023, 'n') + ", line 1: w\n");
}

TEST(ComScriptReporters, PrintNameLineAndText) {
  Com_BeginScript("scripts/base.shader");
  const char* cursor = "\n\nthird";
  // Reports give the current line, so a token is read first to carry it from 1 to 3.
  Com_NextToken(&cursor);
  EXPECT_EQ(PrintedBy([] {
              Com_ScriptError("bad %s %d", "value", 5);
              Com_ScriptWarning("odd");
            }),
            "ERROR: scripts/base.shader, line 3: bad value 5\n"
            "WARNING: scripts/base.shader, line 3: odd\n");
}

// ---- Readers ---------------------------------------------------------------

TEST(MatchToken, AcceptsTheExpectedTokenAndDropsOnAnyOther) {
  recoveryScope_t recovery;
  Com_BeginScript("match");
  const char* cursor = "{\n  x";
  MatchToken(&cursor, "{");
  // The failed match has still consumed "x", which is why the next match finds the text used up.
  // The message gives the token found first, then the one expected.
  EXPECT_THROW(MatchToken(&cursor, "X"), comDrop_t);  // case-sensitive
  EXPECT_STREQ(Com_LastErrorText(), "MatchToken: x != X");
  // EXPECT_THROW would hide the exception object, and its kind is checked here. FAIL catches the
  // case where nothing is thrown.
  try {
    MatchToken(&cursor, "}");  // text used up: the empty token
    FAIL() << "no drop";
  } catch (const comDrop_t& drop) {
    EXPECT_EQ(drop.kind, ERRKIND_DROP);
    EXPECT_STREQ(Com_LastErrorText(), "MatchToken:  != }");
  }
}

TEST(ComSkipBraceBlock, CountsOnlyWholeBraceTokens) {
  struct braceCase_t {
    const char* text;
    bool closed;
    const char* next;  // the token after the block
  };
  // Counting starts at depth 1, as if the opening brace had been read already. "{ x } } after"
  // goes 1, 2, 1, 0 and stops before "after", while "{ }" only gets back to 1 when the text ends,
  // so it is not closed.
  const braceCase_t cases[] = {
      {"a b } after", true, "after"},
      {"{ x } } after", true, "after"},
      {"{ { } } } after", true, "after"},
      {"x{ }after", false, ""},  // "x{" holds a brace but is no brace token; "}after" neither
      {"x{ } after", true, "after"},
      {"{ }", false, ""},
      {"", false, ""},
      {"}", true, ""},
  };
  for (const braceCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    Com_BeginScript("braces");
    const char* cursor = c.text;
    EXPECT_EQ(Com_SkipBraceBlock(&cursor, 1), c.closed);
    EXPECT_STREQ(Com_NextToken(&cursor), c.next);
  }
}

TEST(ComSkipToLineEnd, MovesPastOneLineEnd) {
  Com_BeginScript("skip");
  const char* text = "abc\ndef\n";
  const char* cursor = text;
  Com_SkipToLineEnd(&cursor);
  EXPECT_EQ(cursor, text + 4);
  EXPECT_EQ(Com_CurrentScriptLine(), 2);

  const char* last = "tail";
  cursor = last;
  Com_SkipToLineEnd(&cursor);
  // Without a newline the cursor stops on the terminator, not at null, and the line count stays as
  // it was.
  EXPECT_EQ(cursor, last + 4);
  EXPECT_EQ(Com_CurrentScriptLine(), 2);

  const char* empty = "";
  cursor = empty;
  Com_SkipToLineEnd(&cursor);
  EXPECT_EQ(cursor, empty);
}

TEST(ComReadFloatTuple, ReadsOneTwoAndThreeDimensions) {
  Com_BeginScript("tuples");
  const char* cursor = "( 1 2.5 -3 )";
  float one[3] = {};
  Com_ReadFloatTuple(&cursor, 3, one);
  EXPECT_EQ(one[0], 1.0f);
  EXPECT_EQ(one[1], 2.5f);
  EXPECT_EQ(one[2], -3.0f);

  cursor = "( ( 1 2 )\n( 3 4 )\n( 5 6 ) )";
  float two[6] = {};
  Com_ReadFloatTuple2D(&cursor, 3, 2, two);
  // Values are stored row by row: row 2, column 0 lands at 2 * 2 + 0 = 4 and holds 5. The newlines
  // between the rows do not matter.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(two[i], static_cast<float>(i + 1)) << i;

  cursor = "( ( ( 1 2 ) ( 3 4 ) ) ( ( 5 6 ) ( 7 8 ) ) ) tail";
  float three[8] = {};
  Com_ReadFloatTuple3D(&cursor, 2, 2, 2, three);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(three[i], static_cast<float>(i + 1)) << i;
  // Reading "tail" shows that the outermost closing bracket was consumed too.
  EXPECT_STREQ(Com_NextToken(&cursor), "tail");
}

TEST(ComReadFloatTuple, WrongBracketsDrop) {
  recoveryScope_t recovery;
  const char* texts[] = {"1 2 )", "( 1 2 ]", "( 1", "( ( 1 2 ) 3 4 )"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Com_BeginScript("tuples");
    const char* cursor = text;
    float out[4] = {};
    // Only the nested text has a bracket at index 2. Its first row is good, but then 3 stands
    // where the second row should open.
    if (text[2] == '(') {
      EXPECT_THROW(Com_ReadFloatTuple2D(&cursor, 2, 2, out), comDrop_t);
    } else {
      EXPECT_THROW(Com_ReadFloatTuple(&cursor, 2, out), comDrop_t);
    }
  }
}

// ---- Text helpers ----------------------------------------------------------

TEST(ComParseHexNumber, ReadsLowerCasePrefixedHex) {
  struct hexCase_t {
    const char* text;
    int32_t value;
  };
  // The result is -1 for refused text. Eight digits fill all 32 bits, so 0x80000000 comes out
  // negative, and leading zeros do not count towards the width: 0x000000001 has nine digits and is
  // still 1.
  const hexCase_t cases[] = {
      {"0x1F", 31},          {"0xff", 255},          {"0x0", 0},
      {"0x7FFFFFFF", INT_MAX}, {"0x80000000", INT_MIN}, {"0x000000001", 1},
      {"0x", -1},            {"1F", -1},             {"0X1F", -1},
      {"0xg", -1},           {"0x1g", -1},           {"0x1 ", -1},
      {"", -1},              {"x1", -1},
      // Wider than 32 bits: refused rather than wrapped.
      {"0x100000000", -1},   {"0xFFFFFFFFFFFFFFFFFF", -1},
  };
  for (const hexCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Com_ParseHexNumber(c.text), c.value);
  }
  EXPECT_EQ(Com_ParseHexNumber(nullptr), -1);
}

TEST(ComCompactScript, SqueezesWhitespaceAndDropsComments) {
  struct compactCase_t {
    const char* in;
    const char* out;
  };
  const compactCase_t cases[] = {
      {"a  b\n\n  c // comment", "a b\nc"},
      {"", ""},
      {"   lead", " lead"},
      {"\n\nlead", "\nlead"},
      {"a \n b", "a\nb"},
      {"a\t\tb", "a b"},
      {"x\r\n\r\ny", "x\ny"},
      {"a//c\nb", "a\nb"},
      {"a/*c*/b", "ab"},
      {"a /* c */ b", "a b"},
      {"a/*\n*/b", "ab"},
      {"/*/x", "x"},  // the opening '*' may also close
      {"a/* unclosed", "a"},
      {"tail  \n ", "tail"},
      {"\"a  b // c\" d", "\"a  b // c\" d"},
      {"x  \"open  /* y", "x \"open  /* y"},
      {"a/b", "a/b"},
  };
  for (const compactCase_t& c : cases) {
    SCOPED_TRACE(c.in);
    // Compaction works in place, so each case needs a writable copy of its literal.
    std::string text = c.in;
    const int32_t length = Com_CompactScript(text.data());
    EXPECT_STREQ(text.c_str(), c.out);
    EXPECT_EQ(length, static_cast<int32_t>(std::string(c.out).size()));
  }
  EXPECT_EQ(Com_CompactScript(nullptr), 0);
}

TEST(ComCompactScript, KeepsTheTokensOfCommentFreeText) {
  const char* text = "textures/base/wall\n{\n\tqer_editorimage  \"textures/a b.tga\"\n\n\t{ map $lightmap }\r\n}\n";
  const std::vector<token_t> before = allTokens(text);
  std::string compacted = text;
  Com_CompactScript(compacted.data());
  // The string object keeps its old size after compaction, so it is read through c_str(), which
  // ends at the new terminator.
  const std::vector<token_t> after = allTokens(compacted.c_str());
  ASSERT_EQ(before.size(), after.size());
  // Only the texts are compared: squeezing out blank lines moves later tokens to lower line
  // numbers.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].text, after[i].text) << i;
}
