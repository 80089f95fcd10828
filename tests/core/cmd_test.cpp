// Tokenizer, argument readers and joins, and the command table.
#include "core/cmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/engine_output.h"

using corvane_test::PrintedBy;

namespace {

// Copies the current arguments out through the public readers, so the result stays valid after a
// later tokenization replaces them. It reflects whichever line was tokenized last.
std::vector<std::string> currentArgs() {
  std::vector<std::string> args;
  for (int32_t i = 0; i < Cmd_ArgCount(); i++) {
    args.emplace_back(Cmd_ArgAt(i));
  }
  return args;
}

// One input and the arguments expected from it. Both the quote-aware and the quote-ignoring
// tokenizer tests use it.
struct tokenCase_t {
  const char* text;
  std::vector<std::string> args;
};

TEST(CmdTokenize, SplitsWordsQuotesAndComments) {
  const std::vector<tokenCase_t> cases = {
      {"", {}},
      {"  \t  ", {}},
      {"// all comment", {}},
      {"/* all */ // comment", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\x01x\x1fy\x20z", {"x", "y", "z"}},  // every byte 1..32 separates
      {"\"a b\" c", {"a b", "c"}},
      {"\"unclosed rest of line", {"unclosed rest of line"}},
      {"\"a\"\"b\"", {"a", "b"}},
      {"word\"quoted part\"", {"word", "quoted part"}},
      {"\"\" x", {"", "x"}},
      {"\"// not; a /* comment\"", {"// not; a /* comment"}},
      {"a // b c", {"a"}},
      {"a//b c", {"a"}},
      {"a/b c", {"a/b", "c"}},
      {"a /* x */ b", {"a", "b"}},
      {"a/*x*/b", {"a", "b"}},
      {"a /* never closed", {"a"}},
      {"a /*/ b", {"a", "b"}},  // the closing search starts at the '*'
      {"a\\\"b\"", {"a\\", "b"}},  // a backslash escapes nothing
      {"a;b", {"a;b"}},            // only the command buffer splits at ';'
      {"\xc3\xa9t\xc3\xa9 \xff", {"\xc3\xa9t\xc3\xa9", "\xff"}},
  };
  for (const tokenCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    Cmd_Tokenize(c.text);
    EXPECT_EQ(currentArgs(), c.args);
    // The whole line is the raw text with quotes and comments intact, even when nothing was
    // tokenized from it: "// all comment" gives zero arguments but is still returned in full.
    EXPECT_STREQ(Cmd_WholeLine(), c.text);
  }
}

// The end is an offset into Cmd_WholeLine, not into the argument's own copy, and a closing quote
// counts as part of the argument. In the second case the quoted text fills 6 to 16 and its closing
// quote is at 17, so the end is 18 and the rest starts at the blank.
TEST(CmdTokenize, ArgumentEndsPointJustPastEachArgument) {
  struct Case {
    const char* text;
    int32_t argument;
    const char* rest;  // the text from the argument's end on; null: not an argument
  };
  const Case cases[] = {
      {"rcon pw  status", 1, "  status"},
      {"rcon \"open sesame\" say \"hi\"", 1, " say \"hi\""},
      {"rcon a\"b c\"", 1, "\"b c\""},
      {"rcon \"unclosed", 1, ""},
      {"rcon", 1, nullptr},
      {"rcon pw", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Cmd_Tokenize(c.text);
    const int32_t end = Cmd_ArgEndOffset(c.argument);
    if (c.rest == nullptr) {
      EXPECT_EQ(end, -1);
    } else {
      // Fatal on failure, because the next line would otherwise add a negative offset and read
      // before the start of the line.
      ASSERT_GE(end, 0);
      EXPECT_STREQ(Cmd_WholeLine() + end, c.rest);
    }
  }
}

// Quote characters become ordinary word characters, so they no longer shield blanks or comments.
// In the last case the word starts with the quote, then "//" ends both the word and the line,
// leaving a single quote character.
TEST(CmdTokenize, IgnoringQuotesKeepsQuoteCharacters) {
  const std::vector<tokenCase_t> cases = {
      {"say \"two words\"", {"say", "\"two", "words\""}},
      {"a\"b\"c", {"a\"b\"c"}},
      {"\"// x\" y", {"\""}},  // comments still end the line
  };
  for (const tokenCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    Cmd_TokenizeIgnoringQuotes(c.text);
    EXPECT_EQ(currentArgs(), c.args);
  }
}

TEST(CmdTokenize, NullClearsTheArguments) {
  // Leaves two arguments behind, so the null call has something to clear.
  Cmd_Tokenize("a b");
  Cmd_Tokenize(nullptr);
  EXPECT_EQ(Cmd_ArgCount(), 0);
  EXPECT_STREQ(Cmd_ArgAt(0), "");
}

// Each word is its own index, so the last argument kept shows that the first MAX_COMMAND_ARGS
// words survive in order and the surplus at the end is dropped.
TEST(CmdTokenize, StopsAtTheArgumentLimit) {
  std::string text;
  for (int i = 0; i < MAX_COMMAND_ARGS + 50; i++) {
    text += std::to_string(i) + " ";
  }
  Cmd_Tokenize(text.c_str());
  ASSERT_EQ(Cmd_ArgCount(), MAX_COMMAND_ARGS);
  EXPECT_STREQ(Cmd_ArgAt(MAX_COMMAND_ARGS - 1), std::to_string(MAX_COMMAND_ARGS - 1).c_str());
}

// Texts whose arguments need more room than the text area are cut at its end.
TEST(CmdTokenize, CutsWhatDoesNotFitTheTextArea) {
  struct areaCase_t {
    const char* name;
    std::string text;
  };
  std::string manyWords;
  for (int i = 0; i < 1000; i++) {
    // With its terminator each word takes 11 bytes of the text area, so the 1000 words ask for
    // 11000.
    manyWords += "word" + std::to_string(100000 + i) + " ";  // 10 characters each
  }
  const std::vector<areaCase_t> cases = {
      {"one long word", std::string(20000, 'w')},
      {"one long quoted argument", "\"" + std::string(20000, 'q')},
      {"many words", manyWords},
  };
  for (const areaCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    Cmd_Tokenize(c.text.c_str());
    ASSERT_GT(Cmd_ArgCount(), 0);
    size_t used = 0;
    for (int32_t i = 0; i < Cmd_ArgCount(); i++) {
      // The extra one is the argument's terminating null. The total has to equal the area exactly:
      // arguments are packed without gaps and the cut one uses the space up to the last byte.
      used += std::strlen(Cmd_ArgAt(i)) + 1;
    }
    EXPECT_EQ(used, static_cast<size_t>(COMMAND_TEXT_AREA));
    // The whole line has a limit of its own, separate from the text area, with one byte kept for
    // the terminator.
    EXPECT_EQ(std::strlen(Cmd_WholeLine()), static_cast<size_t>(COMMAND_WHOLE_LINE - 1));
  }
  // The cut argument is a prefix of what the text held there.
  Cmd_Tokenize(manyWords.c_str());
  std::string last = Cmd_ArgAt(Cmd_ArgCount() - 1);
  // The word at index i is "word" followed by 100000 + i, so the count alone tells which word was
  // cut; index 3 would be word100003.
  std::string full = "word" + std::to_string(100000 + Cmd_ArgCount() - 1);
  // Strictly shorter requires the cut to fall inside a word. A COMMAND_TEXT_AREA that is a
  // multiple of 11 would end exactly on a whole word and fail here.
  EXPECT_LT(last.size(), full.size());
  EXPECT_EQ(full.compare(0, last.size(), last), 0);
}

TEST(CmdArgs, ReadsOutsideTheCountAsEmpty) {
  Cmd_Tokenize("zero one");
  EXPECT_STREQ(Cmd_ArgAt(1), "one");
  // 2 is the first index past the two arguments; the others cover far overruns and negative
  // values.
  for (int32_t n : {2, 1000, -1, INT32_MIN}) {
    SCOPED_TRACE(n);
    EXPECT_STREQ(Cmd_ArgAt(n), "");
  }
  char small[4];
  Cmd_Tokenize("abcdef");
  Cmd_CopyArgAt(0, small, sizeof(small));
  EXPECT_STREQ(small, "abc");
  // The buffer still holds "abc" from the copy above, so this shows that a missing argument
  // overwrites the destination with an empty string.
  Cmd_CopyArgAt(5, small, sizeof(small));
  EXPECT_STREQ(small, "");
}

// Joining drops the quotes but keeps blanks inside an argument, so "big  world" retains both of
// its own. Cmd_JoinArgs starts at argument 1, a negative start counts as 0, and a start equal to
// the count gives an empty string.
TEST(CmdArgs, JoinsWithSingleBlanks) {
  Cmd_Tokenize("say   hello \"big  world\"  again");
  EXPECT_STREQ(Cmd_JoinArgs(), "hello big  world again");
  EXPECT_STREQ(Cmd_JoinArgsFrom(2), "big  world again");
  EXPECT_STREQ(Cmd_JoinArgsFrom(-5), "say hello big  world again");
  EXPECT_STREQ(Cmd_JoinArgsFrom(4), "");
  // Room for seven characters and the terminator, which cuts the join in the middle of the quoted
  // argument.
  char small[8];
  Cmd_CopyJoinedArgs(small, sizeof(small));
  EXPECT_STREQ(small, "hello b");
  Cmd_Tokenize("alone");
  EXPECT_STREQ(Cmd_JoinArgs(), "");
}

// A peer can send a line whose joined arguments are longer than either join
// buffer: the join is cut to the buffer.
TEST(CmdArgs, JoinsAreCutToTheirBuffers) {
  std::string text = "cmd";
  for (int i = 0; i < 1000; i++) {
    text += " abcdefgh";  // 1000 * 9 characters joined
  }
  Cmd_Tokenize(text.c_str());
  std::string joined = Cmd_JoinArgs();
  // Cmd_JoinArgs and Cmd_JoinArgsFrom have different limits, COMMAND_JOIN_SHORT and
  // COMMAND_JOIN_LONG, each including the terminator. The prefix checks show that the end is cut,
  // not the beginning.
  EXPECT_EQ(joined.size(), static_cast<size_t>(COMMAND_JOIN_SHORT - 1));
  EXPECT_EQ(joined.compare(0, 17, "abcdefgh abcdefgh"), 0);
  std::string from = Cmd_JoinArgsFrom(0);
  EXPECT_EQ(from.size(), static_cast<size_t>(COMMAND_JOIN_LONG - 1));
  EXPECT_EQ(from.compare(0, 12, "cmd abcdefgh"), 0);
}

TEST(CmdArgs, SanitizeCutsAndBlanksTheArgumentsAfterTheFirst) {
  std::string longArg = std::string(10, 'x') + ";" + std::string(289, 'y');  // 300 characters
  std::string text = "a;b \"" + longArg + "\" \"p\rq\nr;s\"";
  Cmd_Tokenize(text.c_str());
  Cmd_SanitizeArgs();
  // Blanking happens inside the arguments and does not split them again, so the count stays at
  // three.
  ASSERT_EQ(Cmd_ArgCount(), 3);
  EXPECT_STREQ(Cmd_ArgAt(0), "a;b");
  // The argument is cut to 255 characters: 10 of x, the blank that replaced ';', and 244 of the
  // 289 y.
  std::string expected = std::string(10, 'x') + " " + std::string(244, 'y');
  EXPECT_EQ(std::string(Cmd_ArgAt(1)), expected);
  EXPECT_STREQ(Cmd_ArgAt(2), "p q r s");
}

// ---- Command table ----

int firstCalls;
int secondCalls;
void firstHandler() { firstCalls++; }
void secondHandler() { secondCalls++; }

// Filled by collectName. The callback receives nothing but the name, so the results have to be
// collected in a variable at file level.
std::vector<std::string> seenNames;
void collectName(const char* name) { seenNames.emplace_back(name); }

// Keeps the table's own order, which the ordering tests depend on, and returns copies, so a caller
// may drop commands while looping over the result. The prefix comparison is case-sensitive.
std::vector<std::string> commandNamesStartingWith(const std::string& prefix) {
  seenNames.clear();
  Cmd_ForEachCommandName(collectName);
  std::vector<std::string> names;
  for (const std::string& n : seenNames) {
    // Searching backwards from position 0 can match only at the start of the name.
    if (n.rfind(prefix, 0) == 0) {
      names.push_back(n);
    }
  }
  return names;
}

std::string completionSeen;
void recordCompletion(const char* lineText, int32_t argNumber) {
  completionSeen = std::string(lineText) + "#" + std::to_string(argNumber);
}

// The command table outlives a single test, so names registered here start with "tt_" in lower
// case: TearDown finds leftovers by that prefix and removes them even after a failed assertion.
class CmdTable : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    firstCalls = 0;
    secondCalls = 0;
  }
  void TearDown() override {
    for (const std::string& name : commandNamesStartingWith("tt_")) {
      Cmd_DropCommand(name.c_str());
    }
  }
};

TEST_F(CmdTable, FindsNamesIgnoringCase) {
  Cmd_AddCommand("tt_Alpha", firstHandler);
  consoleCommand_t* record = Cmd_LookupCommand("TT_aLPHA");
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "tt_Alpha");
  EXPECT_EQ(record->handler, firstHandler);
  EXPECT_EQ(record->completion, nullptr);
  EXPECT_EQ(Cmd_LookupCommand("tt_alph"), nullptr);
}

// A repeated name is recognised regardless of case and reported in the new spelling. Repeating it
// with a null handler is silent, and the first handler stays in both cases.
TEST_F(CmdTable, SecondRegistrationKeepsTheFirst) {
  Cmd_AddCommand("tt_dup", firstHandler);
  EXPECT_EQ(PrintedBy([] { Cmd_AddCommand("TT_DUP", secondHandler); }),
            "Cmd_AddCommand: TT_DUP already defined\n");
  EXPECT_EQ(PrintedBy([] { Cmd_AddCommand("tt_dup", nullptr); }), "");
  EXPECT_EQ(Cmd_LookupCommand("tt_dup")->handler, firstHandler);
  EXPECT_EQ(commandNamesStartingWith("tt_"), std::vector<std::string>{"tt_dup"});
}

// Lookup ignores case but dropping does not, so "tt_drop" finds the command without being able to
// remove it.
TEST_F(CmdTable, DropMatchesTheExactSpelling) {
  Cmd_AddCommand("tt_Drop", firstHandler);
  Cmd_DropCommand("tt_drop");
  EXPECT_NE(Cmd_LookupCommand("tt_drop"), nullptr);
  Cmd_DropCommand("tt_Drop");
  EXPECT_EQ(Cmd_LookupCommand("tt_drop"), nullptr);
  Cmd_DropCommand("tt_Drop");  // nothing left: no effect
}

// A name registered with a null handler counts as a module's own; one with a handler belongs to
// the engine, and trying to remove it raises a drop error.
TEST_F(CmdTable, ModulesDropOnlyTheirOwnNames) {
  Cmd_AddCommand("tt_engine", firstHandler);
  Cmd_AddCommand("tt_module", nullptr);
  Com_ArmRecovery();
  try {
    PrintedBy([] { Cmd_DropModuleCommand("TT_ENGINE"); });
    ADD_FAILURE() << "an engine command was removed";
  } catch (const comDrop_t& drop) {
    // The exception leaves PrintedBy before it can return, so the output capture is ended here.
    Com_EndCapture();
    EXPECT_EQ(drop.kind, ERRKIND_DROP);
    EXPECT_STREQ(Com_LastErrorText(), "Restricted source tried to remove system command \"TT_ENGINE\"");
  }
  Com_DisarmRecovery();
  EXPECT_NE(Cmd_LookupCommand("tt_engine"), nullptr);
  Cmd_DropModuleCommand("tt_module");
  EXPECT_EQ(Cmd_LookupCommand("tt_module"), nullptr);
  Cmd_DropModuleCommand("tt_nothing");
}

TEST_F(CmdTable, ListIsNewestFirstAndExecutionMovesToTheFront) {
  Cmd_AddCommand("tt_a", firstHandler);
  Cmd_AddCommand("tt_b", secondHandler);
  Cmd_AddCommand("tt_c", nullptr);
  EXPECT_EQ(commandNamesStartingWith("tt_"), (std::vector<std::string>{"tt_c", "tt_b", "tt_a"}));
  // The list goes from c, b, a to a, c, b: the executed command moves to the front and the others
  // keep their relative order.
  Cmd_ExecuteLine("TT_A with args");
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(commandNamesStartingWith("tt_"), (std::vector<std::string>{"tt_a", "tt_c", "tt_b"}));
  // A name without a handler moves to the front as well; nothing runs.
  Cmd_ExecuteLine("tt_c");
  EXPECT_EQ(commandNamesStartingWith("tt_"), (std::vector<std::string>{"tt_c", "tt_a", "tt_b"}));
  EXPECT_EQ(firstCalls + secondCalls, 1);
}

TEST_F(CmdTable, HandlerReadsItsLineArguments) {
  // Static, so that the lambda can use it without a capture; only a captureless lambda converts to
  // a plain handler pointer.
  static std::vector<std::string> seen;
  seen.clear();
  Cmd_AddCommand("tt_args", [] { seen = currentArgs(); });
  Cmd_ExecuteLine("tt_args one \"two three\" // four");
  EXPECT_EQ(seen, (std::vector<std::string>{"tt_args", "one", "two three"}));
  EXPECT_STREQ(Cmd_WholeLine(), "tt_args one \"two three\" // four");
  Cmd_ExecuteLine(nullptr);
  EXPECT_EQ(Cmd_ArgCount(), 0);
}

TEST_F(CmdTable, CompletionRunsWhenSet) {
  completionSeen.clear();
  Cmd_AddCommand("tt_comp", firstHandler);
  Cmd_RunCompletion("tt_comp", "x y", 2);
  EXPECT_EQ(completionSeen, "");
  Cmd_SetCompletion("TT_COMP", recordCompletion);
  // Setting a completion on an unknown name has no effect.
  Cmd_SetCompletion("tt_absent", recordCompletion);
  Cmd_RunCompletion("tt_Comp", "x y", 2);
  EXPECT_EQ(completionSeen, "x y#2");
}

TEST_F(CmdTable, CmdlistPrintsNamesAndCount) {
  Cmd_AddCommand("tt_one", firstHandler);
  Cmd_AddCommand("tt_two", nullptr);
  Cmd_AddCommand("tt_three", secondHandler);
  std::string all = PrintedBy([] {
    // The list command reads its filter from the current arguments, so the line is tokenized first
    // when the handler is called directly.
    Cmd_Tokenize("cmdlist");
    Cmd_ListCommands_f();
  });
  // Searched for rather than compared whole, because the table may also hold commands registered
  // by other tests in the process.
  EXPECT_NE(all.find("tt_three\ntt_two\ntt_one\n"), std::string::npos);
  seenNames.clear();
  Cmd_ForEachCommandName(collectName);
  // The leading newline stops the count from matching the tail of a larger number, such as 3
  // within 13.
  EXPECT_NE(all.find("\n" + std::to_string(seenNames.size()) + " commands\n"), std::string::npos);
}

// The printed count covers the matches, not the whole table. In the range case 'o' lies within a-o
// and 't' does not, which leaves tt_one alone.
TEST_F(CmdTable, CmdlistFilterIsAWildcardIgnoringCase) {
  Cmd_AddCommand("tt_one", firstHandler);
  Cmd_AddCommand("tt_two", nullptr);
  Cmd_AddCommand("tt_three", secondHandler);
  struct filterCase_t {
    const char* line;
    const char* output;
  };
  const std::vector<filterCase_t> cases = {
      {"cmdlist tt_*", "tt_three\ntt_two\ntt_one\n3 commands\n"},
      {"cmdlist TT_T*", "tt_three\ntt_two\n2 commands\n"},
      {"cmdlist tt_?ne", "tt_one\n1 commands\n"},
      {"cmdlist tt_[a-o]*", "tt_one\n1 commands\n"},
      {"cmdlist tt_t", "tt_three\ntt_two\n2 commands\n"},  // a filter matches name beginnings
      {"cmdlist tt_x*", "0 commands\n"},
  };
  for (const filterCase_t& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PrintedBy([&] {
                Cmd_Tokenize(c.line);
                Cmd_ListCommands_f();
              }),
              c.output);
  }
}

}  // namespace

// A line no command and no variable took reaches the installed fallback with its
// arguments; handled lines (including handler-less names) do not.
TEST_F(CmdTable, OnlyLinesNobodyTookReachTheFallback) {
  static std::vector<std::string> fallbackSaw;
  fallbackSaw.clear();
  Cmd_AddCommand("tt_known", firstHandler);
  Cmd_AddCommand("tt_module", nullptr);
  Cvar_Get("tt_variable", "1", 0);
  Cmd_SetLineFallback([]() -> int32_t {
    fallbackSaw.push_back(Cmd_JoinArgsFrom(0));
    return 1;
  });
  struct lineCase_t {
    const char* line;
    bool reachesFallback;
  };
  // A name with a null handler is passed on like an unknown one, so "tt_module y" is expected to
  // arrive.
  const lineCase_t cases[] = {
      {"tt_known x", false}, {"tt_variable 2", false}, {"tt_unknown a \"b c\"", true}, {"tt_module y", true}};
  std::vector<std::string> expected;
  for (const lineCase_t& c : cases) {
    Cmd_ExecuteLine(c.line);
    if (c.reachesFallback) {
      // Tokenized again after the run, so the expected text is joined the same way the fallback
      // joined it: the quoted case becomes "tt_unknown a b c".
      Cmd_Tokenize(c.line);
      expected.push_back(Cmd_JoinArgsFrom(0));
    }
  }
  // The fallback stays installed until replaced, so it is removed here. The unknown line that
  // follows must add nothing to fallbackSaw.
  Cmd_SetLineFallback(nullptr);
  Cmd_ExecuteLine("tt_unknown again");
  EXPECT_EQ(fallbackSaw, expected);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_STREQ(Cvar_ReadString("tt_variable"), "2");
}
