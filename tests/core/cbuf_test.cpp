// Command buffer: splitting into lines, waits, insert and append order,
// capacity, and the built-in commands that feed the buffer.
#include "core/cmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/engine_output.h"
#include "support/memory_files.h"

using corvane_test::PrintedBy;

namespace {

std::vector<std::string> recorded;

// Records each line it is run for, as the splitter handed it over.
void recordLine() { recorded.emplace_back(Cmd_WholeLine()); }
// Inserts its arguments as a line of their own at the front of the buffer.
void insertArgs() { Cbuf_InsertText(Cmd_JoinArgs()); }
// Runs its arguments at once.
void runNow() { Cbuf_ExecuteText(EXEC_NOW, Cmd_JoinArgs()); }

class Cbuf : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    if (Cvar_ReadFlags("sv_cheats") & CVAR_NONEXISTENT) {
      Cvar_Startup();
    }
    Cbuf_Startup();
    if (Cmd_LookupCommand("echo") == nullptr) {
      Cmd_RegisterBuiltins();
    }
    Cmd_AddCommand("rec", recordLine);
    Cmd_AddCommand("ins", insertArgs);
    Cmd_AddCommand("now", runNow);
    recorded.clear();
  }
  void TearDown() override {
    Cmd_DropCommand("rec");
    Cmd_DropCommand("ins");
    Cmd_DropCommand("now");
  }
  // Queues text and runs the buffer once; returns the lines recorded.
  static std::vector<std::string> runOnce(const std::string& text) {
    Cbuf_AddText(text.c_str());
    recorded.clear();
    Cbuf_RunPending();
    return recorded;
  }
  static std::vector<std::string> runAgain() {
    recorded.clear();
    Cbuf_RunPending();
    return recorded;
  }
};

using lines_t = std::vector<std::string>;

struct splitCase_t {
  const char* text;
  lines_t lines;
};

TEST_F(Cbuf, SplitsLinesAtSemicolonsAndLineEnds) {
  const std::vector<splitCase_t> cases = {
      {"rec a;rec b\n", {"rec a", "rec b"}},
      {"rec a\rrec b\r\nrec c", {"rec a", "rec b", "rec c"}},
      {"rec a", {"rec a"}},  // no final line end
      {"rec a;;\n\nrec b", {"rec a", "rec b"}},
      {"rec \"a;b\";rec c", {"rec \"a;b\"", "rec c"}},
      // A line end inside quotes still ends the line.
      {"rec \"a\nrec b\"\n", {"rec \"a", "rec b\""}},
      // A line comment hides ';' up to the line end.
      {"rec a // x;rec b\nrec c", {"rec a // x;rec b", "rec c"}},
      {"rec \"a // b\";rec c", {"rec \"a // b\"", "rec c"}},
      // A block comment ends the line where it closes, even across lines.
      {"rec a /* x */rec b", {"rec a /* x *", "rec b"}},
      {"rec a /* x;\nrec y */ rec b\n", {"rec a /* x;\nrec y *", " rec b"}},
      {"/*/rec a\n", {"rec a"}},
      {"rec a /* never closed;\nrec b", {"rec a /* never closed;\nrec b"}},
  };
  for (const splitCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    Cbuf_Startup();
    EXPECT_EQ(runOnce(c.text), c.lines);
    EXPECT_EQ(runAgain(), lines_t{});
  }
}

TEST_F(Cbuf, EchoShowsWhatEachLineRan) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"echo a;echo b\n", "a\nb\n"},
      {"echo \"a;b\"\n", "a;b\n"},
      {"echo a // b;echo c\n", "a\n"},
      {"echo a /* comment */echo b\n", "a\nb\n"},
      {"echo  spaced   out  words\n", "spaced out words\n"},
  };
  for (const auto& [text, output] : cases) {
    SCOPED_TRACE(text);
    Cbuf_Startup();
    Cbuf_AddText(text);
    EXPECT_EQ(PrintedBy([] { Cbuf_RunPending(); }), output);
  }
}

struct waitCase_t {
  const char* text;
  std::vector<lines_t> runs;  // lines recorded by each run of the buffer
};

TEST_F(Cbuf, WaitDefersTheRestOfTheBuffer) {
  const std::vector<waitCase_t> cases = {
      {"rec 1\nwait\nrec 3\n", {{"rec 1"}, {"rec 3"}}},
      {"rec 1\nwait 3\nrec 3\n", {{"rec 1"}, {}, {}, {"rec 3"}}},
      {"rec 1\nwait 0\nrec 3\n", {{"rec 1", "rec 3"}}},
      {"rec 1\nwait -4\nrec 3\n", {{"rec 1"}, {"rec 3"}}},
      {"rec 1\nwait 2 2\nrec 3\n", {{"rec 1"}, {"rec 3"}}},
      {"rec 1\nwait x\nrec 3\n", {{"rec 1", "rec 3"}}},
      {"rec 1;wait 2;rec 2;wait;rec 3", {{"rec 1"}, {}, {"rec 2"}, {"rec 3"}}},
      {"wait 99999999999999999999\n", {{}}},  // saturates rather than overflowing
  };
  for (const waitCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    Cbuf_Startup();
    Cbuf_AddText(c.text);
    for (size_t run = 0; run < c.runs.size(); run++) {
      SCOPED_TRACE(run);
      EXPECT_EQ(runAgain(), c.runs[run]);
    }
  }
}

TEST_F(Cbuf, PendingWaitIsCountedOnlyWhenTextIsQueued) {
  EXPECT_EQ(runOnce("wait 2\n"), lines_t{});
  EXPECT_EQ(runAgain(), lines_t{});  // empty buffer: the wait stays pending
  EXPECT_EQ(runAgain(), lines_t{});
  EXPECT_EQ(runOnce("rec x\n"), lines_t{});
  EXPECT_EQ(runAgain(), lines_t{});
  EXPECT_EQ(runAgain(), lines_t{"rec x"});
}

TEST_F(Cbuf, InsertedTextRunsBeforeAppendedText) {
  Cbuf_AddText("rec appended\n");
  Cbuf_InsertText("rec inserted");
  Cbuf_ExecuteText(EXEC_INSERT, "rec first");
  Cbuf_ExecuteText(EXEC_AT_END, "rec last");
  EXPECT_EQ(runAgain(), (lines_t{"rec first", "rec inserted", "rec appended", "rec last"}));

  // Text inserted by a running line runs next, before the rest of the buffer.
  EXPECT_EQ(runOnce("rec a;ins rec from_ins;rec b\n"), (lines_t{"rec a", "rec from_ins", "rec b"}));
}

TEST_F(Cbuf, ExecNowRunsAtOnceOrRunsTheBuffer) {
  Cbuf_AddText("rec queued\n");
  Cbuf_ExecuteText(EXEC_NOW, "rec now");
  EXPECT_EQ(recorded, lines_t{"rec now"});
  recorded.clear();
  Cbuf_ExecuteText(EXEC_NOW, "");
  EXPECT_EQ(recorded, lines_t{"rec queued"});
  recorded.clear();
  Cbuf_AddText("rec again\n");
  Cbuf_ExecuteText(EXEC_NOW, nullptr);
  EXPECT_EQ(recorded, lines_t{"rec again"});
  // A running line may run the buffer again through EXEC_NOW.
  EXPECT_EQ(runOnce("rec 1;now;rec 2\nrec 3\n"), (lines_t{"rec 1", "rec 2", "rec 3"}));
}

TEST_F(Cbuf, OverflowDropsTheWholeText) {
  const std::string fits(CBUF_SIZE - 1, 'a');
  const std::string tooBig(CBUF_SIZE, 'a');

  EXPECT_EQ(PrintedBy([&] { Cbuf_AddText(tooBig.c_str()); }), "Cbuf_AddText: overflow\n");
  EXPECT_EQ(PrintedBy([&] { Cbuf_AddText(fits.c_str()); }), "");
  // Appending never fills the last byte; inserting may.
  EXPECT_EQ(PrintedBy([] { Cbuf_AddText("x"); }), "Cbuf_AddText: overflow\n");
  EXPECT_EQ(PrintedBy([] { Cbuf_InsertText(""); }), "");
  EXPECT_EQ(PrintedBy([] { Cbuf_InsertText(""); }), "Cbuf_InsertText overflowed\n");

  Cbuf_Startup();
  EXPECT_EQ(PrintedBy([&] { Cbuf_InsertText(tooBig.c_str()); }), "Cbuf_InsertText overflowed\n");
  EXPECT_EQ(PrintedBy([&] { Cbuf_InsertText(fits.c_str()); }), "");
  EXPECT_EQ(PrintedBy([] { Cbuf_ExecuteText(EXEC_INSERT, ""); }), "Cbuf_InsertText overflowed\n");
}

// A line too long for the line buffer is dropped whole: no part of it runs,
// so a quoted tail can never turn into commands of its own.
TEST_F(Cbuf, OverLongLineIsDiscardedWhole) {
  const std::string longest = "rec " + std::string(MAX_CBUF_LINE - 1 - 4, 'x');
  EXPECT_EQ(runOnce(longest + "\n"), lines_t{longest});

  const std::string tooLong = "rec \"" + std::string(MAX_CBUF_LINE - 5 - 4, 'x') + "rec evil; rec evil2\"";
  std::string printed = PrintedBy([&] { EXPECT_EQ(runOnce(tooLong + "\nrec after\n"), lines_t{"rec after"}); });
  EXPECT_EQ(printed, "^3WARNING: Cbuf_RunPending: discarded a command line of " +
                         std::to_string(tooLong.size()) + " characters\n");

  // At the end of the buffer without a line end as well.
  PrintedBy([&] { EXPECT_EQ(runOnce("rec before;" + tooLong), lines_t{"rec before"}); });
  EXPECT_EQ(runOnce("rec next"), lines_t{"rec next"});
}

TEST_F(Cbuf, ExecReportsUsageAndMissingFiles) {
  struct execCase_t {
    const char* line;
    const char* output;
  };
  const std::vector<execCase_t> cases = {
      {"exec", "exec <filename> : execute a script file\n"},
      {"exec a b", "exec <filename> : execute a script file\n"},
      {"execq", "execq <filename> : execute a script file without notification\n"},
      {"EXECQ a b", "execq <filename> : execute a script file without notification\n"},
      {"exec nothere", "couldn't exec nothere.cfg\n"},
      {"execq nothere", "couldn't exec nothere.cfg\n"},
      {"exec nothere.txt", "couldn't exec nothere.txt\n"},
      {"exec dir.d/name", "couldn't exec dir.d/name.cfg\n"},
  };
  for (const execCase_t& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PrintedBy([&] { Cmd_ExecuteLine(c.line); }), c.output);
  }
}

TEST_F(Cbuf, ExecRunsTheFileBeforeWhatWasQueuedAndHandsItBack) {
  corvane_test::MemoryFiles files;
  files.files["game.cfg"] = "rec one;rec two";
  files.files["empty.cfg"] = "";
  std::string printed = PrintedBy([&] {
    EXPECT_EQ(runOnce("exec game;rec after\n"), (lines_t{"rec one", "rec two", "rec after"}));
  });
  EXPECT_EQ(printed, "execing game.cfg\n");
  printed = PrintedBy([&] { EXPECT_EQ(runOnce("execq game.cfg\n"), (lines_t{"rec one", "rec two"})); });
  EXPECT_EQ(printed, "");
  // An empty file is a file: it is announced, and runs nothing.
  printed = PrintedBy([&] { EXPECT_EQ(runOnce("exec empty\nrec after\n"), lines_t{"rec after"}); });
  EXPECT_EQ(printed, "execing empty.cfg\n");
  EXPECT_EQ(PrintedBy([&] { Cmd_ExecuteLine("exec nothere"); }), "couldn't exec nothere.cfg\n");
  EXPECT_EQ(files.wholeReadsOut, 0);
}

TEST_F(Cbuf, VstrWithoutOneArgumentPrintsUsage) {
  for (const char* line : {"vstr", "vstr a b"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(PrintedBy([&] { Cmd_ExecuteLine(line); }),
              "vstr <variablename> : execute a variable command\n");
  }
}

TEST_F(Cbuf, VstrRunsTheVariableNext) {
  Cvar_Get("tt_script", "rec from_vstr;rec two", 0);
  EXPECT_EQ(runOnce("vstr tt_script;rec after\n"),
            (lines_t{"rec from_vstr", "rec two", "rec after"}));
  EXPECT_EQ(runOnce("vstr tt_missing;rec after\n"), lines_t{"rec after"});
}

// Scripts and variables that run themselves end: the nesting limit drops what they
// would still run, with a warning naming them, and what was queued behind runs.
TEST_F(Cbuf, SelfRunningScriptsAndVariablesComeToAnEnd) {
  corvane_test::MemoryFiles files;
  files.files["twice.cfg"] = "exec twice\nexec twice\n";
  files.files["self.cfg"] = "rec inside\nexec self\n";
  Cvar_Get("tt_loop", "vstr tt_loop", 0);
  struct loopCase_t {
    const char* start;
    const char* warning;
    size_t recordedInside;
  };
  const loopCase_t cases[] = {
      {"exec twice", "^3WARNING: exec twice.cfg nests more than 64 scripts deep", 0},
      {"exec self", "^3WARNING: exec self.cfg nests more than 64 scripts deep", 64},
      {"vstr tt_loop", "^3WARNING: vstr tt_loop nests more than 64 scripts deep", 0},
  };
  for (const loopCase_t& c : cases) {
    SCOPED_TRACE(c.start);
    lines_t lines;
    const std::string printed = PrintedBy([&] { lines = runOnce(std::string(c.start) + "\nrec after\n"); });
    EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
    ASSERT_EQ(lines.size(), c.recordedInside + 1);
    EXPECT_EQ(lines.back(), "rec after");
    // Nothing is left over, and nesting starts afresh.
    EXPECT_EQ(runAgain(), lines_t{});
    EXPECT_EQ(runOnce("vstr tt_none\nrec again\n"), lines_t{"rec again"});
  }
  EXPECT_EQ(files.wholeReadsOut, 0);
}

TEST_F(Cbuf, OrdinaryNestingKeepsItsOrderAndItsComments) {
  corvane_test::MemoryFiles files;
  files.files["outer.cfg"] = "rec a\nexec inner\nrec d\n";
  // An unclosed comment ends with its script and swallows nothing after it.
  files.files["inner.cfg"] = "rec b; vstr tt_inner /* open comment\n";
  Cvar_Get("tt_inner", "rec c", 0);
  EXPECT_EQ(runOnce("exec outer\nrec e\n"), (lines_t{"rec a", "rec b", "rec c", "rec d", "rec e"}));
  // Text from outside cannot forge a script's end.
  EXPECT_EQ(runOnce("rec x\x01y\n"), lines_t{"rec x?y"});
}

// A command that queues itself again runs at most the per-run budget of lines; the
// rest waits for the next run instead of holding the frame for ever.
void requeue() { Cbuf_AddText("tt_requeue\n"); }

TEST_F(Cbuf, ARunStopsAfterItsLineBudget) {
  Cmd_AddCommand("tt_requeue", requeue);
  std::string printed = PrintedBy([] {
    Cbuf_AddText("tt_requeue\n");
    Cbuf_RunPending();
  });
  EXPECT_NE(printed.find("^3WARNING: Cbuf_RunPending: ran 10000 commands; the other 11 characters wait for the "
                         "next frame"),
            std::string::npos)
      << printed;
  Cmd_DropCommand("tt_requeue");
  Cbuf_Startup();
}

// A line whose word is no command with a handler goes on to the console
// variables, even when the word is registered without a handler.
TEST_F(Cbuf, LinesFallBackToConsoleVariables) {
  Cvar_Get("tt_value", "1", 0);
  Cmd_AddCommand("tt_value", nullptr);
  runOnce("TT_VALUE \"2 3\" 4\n");
  EXPECT_STREQ(Cvar_ReadString("tt_value"), "2 3 4");
  Cmd_DropCommand("tt_value");
  runOnce("tt_value 5\n");
  EXPECT_STREQ(Cvar_ReadString("tt_value"), "5");
}

TEST(CbufDeathTest, BadExecModeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Cbuf_Startup();
  EXPECT_EXIT(Cbuf_ExecuteText(static_cast<execWhen_t>(3), "echo x"), testing::ExitedWithCode(3),
              "Cbuf_ExecuteText: bad exec_when");
}

}  // namespace
