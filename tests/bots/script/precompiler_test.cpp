// The precompiler over scripts written here: directives, defines with arguments,
// stringizing and pasting, conditionals, includes through the root folder, and
// the bounds on what a script can make it do.
#include <gtest/gtest.h>

#include <string>

#include "fake_host.h"
#include "script_internal.h"

namespace {

using bot_test::BotLib;
using bot_test::precompiled;
using bot_test::printedText;
using bot_test::server;

// Feeds short script texts to the precompiler and compares the tokens that come out, joined by
// single spaces, and the messages printed on the way. Table tests put text, tokens and messages in
// one row each and hand the rows to runCases; the others call precompiled or the source functions
// themselves. A read that an error stops still yields the tokens before it, so a row may expect
// both.
struct precompCase_t {
  const char* name;
  std::string text;
  std::string tokens;
  std::string printed;
};

// The tokens must be read before printedText is asked, since the messages arise during reading. A
// failing row doesn't keep later rows from running.
void runCases(const precompCase_t* cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    SCOPED_TRACE(cases[i].name);
    // Messages of an earlier row would otherwise count here; an empty printed field therefore
    // asserts silence.
    server().prints.clear();
    EXPECT_EQ(precompiled(cases[i].text), cases[i].tokens);
    EXPECT_EQ(printedText(), cases[i].printed);
  }
}

// Expansion works on tokens and adds no parentheses, so A * A gives 1 + 2 * 1 + 2. Some mistakes
// let the read go on: a redefinition takes the later body, and a missing argument expands to
// nothing, so T(1) z gives 1 z. Too many arguments, an unclosed call or a failed paste end it. A
// define with an empty body ends it with no message.
TEST_F(BotLib, PrecompilerExpandsDefines) {
  const precompCase_t cases[] = {
      {"plain", "#define A 1 + 2\nA * A", "1 + 2 * 1 + 2", ""},
      {"arguments", "#define MAX(a, b) ((a) > (b))\nMAX(x, 3)", "( ( x ) > ( 3 ) )", ""},
      {"argument in parentheses", "#define ONE(a) [a]\nONE((1, 2))", "[ ( 1 , 2 ) ]", ""},
      {"stringizing", "#define S(x) #x\nS(1 + 2)", "\"1+2\"", ""},
      {"pasting", "#define P(a, b) a ## b\nP(item, 5) P(x, y)", "item5 xy", ""},
      {"pasting a number first", "#define P(a, b) a ## b\nP(5, item) after", "",
       "3:file test.c, line 2: can't merge 5 with item\n"},
      {"recursion removed", "#define R R + 1\nR", "+ 1", "3:file test.c, line 1: recursive define (removed recursion)\n"},
      {"string joins a define", "#define NAME \"bot\"\nsay \"hello \" NAME", "say \"hello bot\"", ""},
      {"parameter named like a define", "#define x 9\n#define F(x) x\nF(2)", "2", ""},
      {"continued line", "#define L 1 \\\n 2\nL 3", "1 2 3", ""},
      {"undef", "#define U 1\n#undef U\nU", "U", ""},
      {"redefinition", "#define D 1\n#define D 2\nD", "2", "2:file test.c, line 2: redefinition of D\n"},
      {"too few parms", "#define T(a, b) a b\nT(1) z", "1 z", "2:file test.c, line 2: too few define parms\n"},
      {"too many parms", "#define T(a) a\nT(1, 2) z", "", "2:file test.c, line 2: define T has too many parms\n"},
      {"missing parms", "#define T(a) a\nT z", "", "3:file test.c, line 2: define T missing parms\n"},
      {"incomplete", "#define T(a) a\nT(1", "", "3:file test.c, line 2: define T incomplete\n"},
      {"misplaced paste", "#define M ## a\nM", "", "3:file test.c, line 2: define with misplaced ##\n"},
      {"duplicate parameter", "#define F(a, a) a\nF", "", "3:file test.c, line 1: two the same define parameters\n"},
      {"empty define ends the read", "#define E\na E b", "a", ""},
  };
  runCases(cases, std::size(cases));
}

// Each #elif is judged by its own condition, even after a branch was taken, so #if 1 with #elif 1
// yields both a and b. #else answers the nearest #elif. A false block holds back tokens, defines
// and includes, but #error and #line in it still end the read. A missing #endif shows only at the
// end, so tokens already read stand.
TEST_F(BotLib, PrecompilerChoosesConditionalBlocks) {
  const precompCase_t cases[] = {
      {"if else", "#if 0\na\n#else\nb\n#endif\nc", "b c", ""},
      {"if elif both true", "#if 1\na\n#elif 1\nb\n#endif", "a b", ""},
      {"if elif else", "#if 1\na\n#elif 0\nb\n#else\nc\n#endif", "a c", ""},
      {"nested", "#if 1\n#if 0\na\n#else\nb\n#endif\n#endif\nc", "b c", ""},
      {"ifdef ifndef", "#define D\n#ifdef D\na\n#endif\n#ifndef D\nb\n#endif", "a", ""},
      {"defined forms", "#define D\n#if defined(D) && defined D && !defined N\nyes\n#endif", "yes", ""},
      {"false block keeps its defines out", "#if 0\n#define X 1\n#include \"none.h\"\n#endif\nX", "X", ""},
      {"error in a false block still stops", "#if 0\n#error stop\n#endif\nlater", "",
       "3:file test.c, line 2: #error directive: stop\n"},
      {"line in a false block still stops", "#if 0\n#line 5\n#endif\nlater", "",
       "3:file test.c, line 2: #line directive not supported\n"},
      {"a string in a false block stays there", "#if 0\n\"hidden\"\n#endif\n\"shown\"", "\"shown\"", ""},
      {"missing endif", "#if 1\na", "a", "2:file test.c, line 2: missing #endif\n"},
      {"misplaced endif", "a\n#endif\nb", "a", "3:file test.c, line 2: misplaced #endif\n"},
      {"else after else", "#if 1\n#else\n#else\n#endif", "", "3:file test.c, line 3: #else after #else\n"},
      {"no value", "#if\n1\n#endif", "", "3:file test.c, line 2: no value after #if/#elif\n"},
      {"unknown name", "#if N\n#endif", "", "3:file test.c, line 1: can't evaluate N, not defined\n"},
      {"unknown directive", "#frob", "", "3:file test.c, line 1: unknown precompiler directive frob\n"},
      {"hash at line end", "#\nif", "", "3:file test.c, line 2: found # at end of line\n"},
      {"pragma", "#pragma once\na", "a", "2:file test.c, line 1: #pragma directive not supported\n"},
  };
  runCases(cases, std::size(cases));
}

// Integer results wrap at 32 bits, and a negative one comes out as two tokens: 2147483647 + 1
// gives - and 2147483648. Since + binds tighter than <<, 1 << 2 + 1 is 8. A right shift past the
// word keeps the sign, so -8 >> 33 is -1. A divisor is tested in integer form even for floats,
// which is why 1 / 0.5 is refused.
TEST_F(BotLib, PrecompilerEvaluatesExpressions) {
  const precompCase_t cases[] = {
      {"precedence", "$evalint(2 + 3 * 4) $evalint((2 + 3) * 4)", "14 20", ""},
      {"left to right", "$evalint(10 - 4 - 3) $evalint(1 << 2 + 1)", "3 8", ""},
      {"negative result", "$evalint(-3 + 1) $evalint(1 - -2)", "- 2 3", ""},
      {"conditional", "$evalint(0 ? 5 : 7) $evalint(1 ? 5 : 7)", "7 5", ""},
      {"float", "$evalfloat(1.5 * 3)", "4.50", ""},
      {"eval directive", "#eval 6 / 4\n#evalfloat 1 / 4.0", "1 0.25", ""},
      {"wrapping", "$evalint(2147483647 + 1)", "- 2147483648", ""},
      {"not a number (infinity times zero)", "$evalfloat(44444444444444444444444444444444444444444.5 * 0)",
       "nan", ""},
      {"smallest divided by minus one", "$evalint((0 - 2147483647 - 1) / -1) $evalint((0 - 2147483647 - 1) % -1)",
       "- 2147483648 0", ""},
      {"shift counts past the word", "$evalint(1 << 40) $evalint(-8 >> 33)", "0 - 1", ""},
      {"divide by zero", "$evalint(7 / 0)", "", "3:file test.c, line 1: divide by zero in #if/#elif\n"},
      {"remainder by zero", "$evalint(7 % 0)", "", "3:file test.c, line 1: divide by zero in #if/#elif\n"},
      {"float divisor whose integer form is zero", "$evalfloat(1 / 0.5)", "",
       "3:file test.c, line 1: divide by zero in #if/#elif\n"},
      {"remainder on floats", "$evalfloat(5 % 2)", "",
       "3:file test.c, line 1: illigal operator % on floating point operands\n"},
      {"question after question", "$evalint(1 ? 2 ? 3 : 4 : 5)", "", "3:file test.c, line 1: ? after ? in #if/#elif\n"},
      {"colon alone", "$evalint(1 : 2)", "", "3:file test.c, line 1: : without ? in #if/#elif\n"},
      {"minus before parenthesis", "$evalint(-(1))", "", "3:file test.c, line 1: misplaced minus sign in #if/#elif\n"},
      {"increment", "$evalint(1 ++ 2)", "", "3:file test.c, line 1: ++ or -- used in #if/#elif\n"},
      {"trailing operator", "$evalint(1 +)", "", "3:file test.c, line 1: trailing operator in #if/#elif\n"},
      {"defined without name", "#if defined 5\n#endif", "", "3:file test.c, line 2: defined without name in #if/#elif\n"},
      {"no leading parenthesis", "$evalint 1", "", "3:file test.c, line 1: no leading ( after $evalint/$evalfloat\n"},
      {"nothing", "$evalint()", "", "3:file test.c, line 1: nothing to evaluate\n"},
  };
  runCases(cases, std::size(cases));
}

TEST_F(BotLib, PrecompilerEvaluatorRunsOutOfValueSpace) {
  std::string sum = "1";
  // With the leading 1 this makes 65 values, one more than an expression may hold.
  for (int32_t i = 0; i < 64; i++) {
    sum += " + 1";
  }
  EXPECT_EQ(precompiled("$evalint(" + sum + ")"), "");
  EXPECT_EQ(printedText(), "3:file test.c, line 1: out of value space\n");
  server().prints.clear();
  // Dropping the first four characters, "1 + ", leaves 64 values, which just fit.
  EXPECT_EQ(precompiled("$evalint(" + sum.substr(4) + ")"), "64");
}

// Names resolve below botfiles/, and messages give the file and line of the directive itself. A
// conditional block belongs to the file that opened it: left open, it draws a warning and the
// outer file reads on, but an #endif for the outer file's block ends the read.
TEST_F(BotLib, PrecompilerIncludesFromTheRootFolder) {
  addFile("botfiles/inc/values.h", "#define VALUE 5\nfrom_include");
  // The inner #include is skipped with a message, and the rest of both files is still read.
  addFile("botfiles/self.h", "#include \"self.h\"\nafter_self");
  addFile("botfiles/open.h", "#if 1\ninside");
  addFile("botfiles/close.h", "#endif");
  const precompCase_t cases[] = {
      {"quoted", "#include \"inc//values.h\"\nVALUE", "from_include 5", ""},
      {"backslashes", "#include \"inc\\\\values.h\"\nVALUE", "from_include 5", ""},
      {"angle brackets", "#include <inc/values.h>\nVALUE", "from_include 5", ""},
      {"missing", "#include \"none.h\"\nx", "", "3:file test.c, line 1: file none.h not found\n"},
      {"recursive", "#include \"self.h\"\nend", "after_self end",
       "3:file self.h, line 1: self.h recursively included\n"},
      {"block left open", "#include \"open.h\"\nnext", "inside next", "2:file open.h, line 2: missing #endif\n"},
      {"closing another file's block", "#if 1\n#include \"close.h\"\nx\n#endif", "",
       "3:file close.h, line 1: misplaced #endif\n"},
      {"parent folder", "#include \"../server.cfg\"\nx", "",
       "3:file test.c, line 1: #include path ../server.cfg leaves the script folder\n"},
      {"inner parent folder", "#include \"inc/../../x\"\nx", "",
       "3:file test.c, line 1: #include path inc/../../x leaves the script folder\n"},
      {"absolute", "#include \"/etc/passwd\"\nx", "",
       "3:file test.c, line 1: #include path /etc/passwd leaves the script folder\n"},
      {"volume", "#include \"SYS:prefs\"\nx", "",
       "3:file test.c, line 1: #include path SYS:prefs leaves the script folder\n"},
      {"angle parent folder", "#include <../x>\ny", "",
       "3:file test.c, line 1: #include path ../x leaves the script folder\n"},
  };
  runCases(cases, std::size(cases));
  // rfind from position 0 can match only at the start, so each path recorded by the host must
  // begin with the script folder.
  for (const std::string& path : server().opened) {
    EXPECT_EQ(path.rfind("botfiles/", 0), 0u) << path;
  }
}

TEST_F(BotLib, PrecompilerBoundsWhatAScriptCanMakeItDo) {
  // A chain of includes, each under another name.
  for (int32_t i = 0; i < 40; i++) {
    // A new name at each step keeps the check for recursive includes out of play. test.c and n0.h
    // to n30.h make 32 files, so the #include in n30.h is refused.
    addFile("botfiles/n" + std::to_string(i) + ".h", "#include \"n" + std::to_string(i + 1) + ".h\"\n");
  }
  const precompCase_t cases[] = {
      {"include depth", "#include \"n0.h\"\nx", "", "3:file n30.h, line 1: #include nested deeper than 32 files\n"},
      {"defines expanding into each other", "#define A B\n#define B A\nA", "",
       "3:file test.c, line 3: define A expands into itself (more than 1024 expansions in a row)\n"},
      {"expansion that multiplies", "#define D(x) x x x x x x x x\nD(" + std::string(300, 'a').replace(0, 300, [] {
         std::string s;
         // 300 times "1 + " and the closing 1 make an argument of 601 tokens; the body uses it
         // eight times, which is 4808.
         for (int32_t i = 0; i < 300; i++) s += "1 + ";
         return s;
       }()) + "1)",
       "", "3:file test.c, line 2: define D expands to more than 4096 tokens\n"},
      {"conditions", std::string(300 * 6, ' ').replace(0, 0, [] {
         std::string s;
         // No #endif follows, so the 257th #if is the one that passes the limit.
         for (int32_t i = 0; i < 300; i++) s += "#if 1\n";
         return s;
       }()),
       "", "3:file test.c, line 258: conditional blocks nested deeper than 256\n"},
  };
  runCases(cases, std::size(cases));
}

// Each E adds an empty string to the "a" before it, so 20000 of them leave one unchanged token. A
// join that called itself for each string would go that many calls deep.
TEST_F(BotLib, PrecompilerJoinsLongRunsOfStringsWithoutRecursion) {
  std::string text = "#define E \"\"\nx \"a\"";
  for (int32_t i = 0; i < 20000; i++) {
    text += " E";
  }
  EXPECT_EQ(precompiled(text), "x \"a\"");
  EXPECT_EQ(printedText(), "");
  // Joined, these would make one string of 1200 characters; the read returns 0 instead.
  std::string tooLong = "\"" + std::string(600, 'x') + "\" \"" + std::string(600, 'y') + "\"";
  precompSource_t* source = Precomp_LoadMemory(tooLong.data(), static_cast<int32_t>(tooLong.size()), "long.c");
  scriptToken_t token;
  EXPECT_EQ(Precomp_GetToken(source, &token), 0);
  Precomp_Free(source);
}

// The define is given without the #define word. Removing it returns 1, then 0 once the name is
// gone, and sources opened afterwards see TEAM as a plain name.
TEST_F(BotLib, GlobalDefinesReachSourcesOpenedLater) {
  EXPECT_EQ(Precomp_DefineGlobal("TEAM(n) team_ ## n"), 1);
  EXPECT_EQ(precompiled("TEAM(red)"), "team_red");
  EXPECT_EQ(Precomp_DefineGlobal("5 bad"), 0);
  EXPECT_EQ(printedText(), "3:file *extern, line 1: expected name after #define, found 5\n");
  EXPECT_EQ(Precomp_RemoveGlobalDefine("TEAM"), 1);
  EXPECT_EQ(Precomp_RemoveGlobalDefine("TEAM"), 0);
  EXPECT_EQ(precompiled("TEAM(red)"), "TEAM ( red )");
}

TEST_F(BotLib, PrecompilerReadersReportWhatTheyExpected) {
  const char* text = "{ 5 x";
  precompSource_t* source = Precomp_LoadMemory(text, 5, "r.c");
  scriptToken_t token;
  EXPECT_EQ(Precomp_ExpectString(source, "{"), 1);
  // A check that doesn't match prints nothing and leaves the token, so the next call still gets
  // the 5.
  EXPECT_EQ(Precomp_CheckString(source, "}"), 0);
  EXPECT_EQ(Precomp_ExpectType(source, TOKEN_NUMBER, NUMBER_INTEGER, &token), 1);
  EXPECT_EQ(token.intValue, 5u);
  // A failed expectation does consume its token: x is gone, and the next call finds the end.
  EXPECT_EQ(Precomp_ExpectType(source, TOKEN_STRING, 0, &token), 0);
  EXPECT_EQ(Precomp_ExpectAny(source, &token), 0);
  EXPECT_EQ(printedText(),
            "3:file r.c, line 1: expected a string, found x\n3:file r.c, line 1: couldn't read expected token\n");
  Precomp_Free(source);
  addFile("botfiles/real.c", "one");
  // The name is taken below botfiles/, where addFile put the text.
  source = Precomp_LoadFile("real.c");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(bot_test::tokensOf(source), "one");
  Precomp_Free(source);
  EXPECT_EQ(Precomp_LoadFile("missing.c"), nullptr);
}

}  // namespace
