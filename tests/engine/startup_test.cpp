// The core's start-up: the order of the start-up steps and configuration files, the
// two "set" passes, safe mode, the queued start-up commands or intro cinematic, the
// start-up lines cut from the command line, and the dedicated program's differences.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "engine/engine.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "engine_fixture.h"
#include "client_fake.h"
#include "support/engine_output.h"

namespace {

using corvane_test::ClientCalls;
using corvane_test::EngineTest;
using corvane_test::PrintedBy;

// Shared by the recorders and the tests, since a command handler takes no arguments. It holds
// whole lines with their trailing spaces, in the order they ran.
std::vector<std::string> ranCommands;
void recordCommand() { ranCommands.push_back(Cmd_WholeLine()); }

// Commands a start-up may queue, recorded when the buffer runs them.
void registerRecorders() {
  ranCommands.clear();
  for (const char* name : {"map", "cinematic", "connect"}) {
    // Dropping the name first leaves recordCommand as its handler even if an earlier start
    // registered another one.
    Cmd_DropCommand(name);
    Cmd_AddCommand(name, recordCommand);
  }
}

class StartupTest : public EngineTest {
 protected:
  // The recorders go in after the base fixture is set up and come out before it is torn down.
  void SetUp() override {
    EngineTest::SetUp();
    registerRecorders();
  }
  void TearDown() override {
    for (const char* name : {"map", "cinematic", "connect"}) {
      Cmd_DropCommand(name);
    }
    EngineTest::TearDown();
  }
};

using StartupDeathTest = StartupTest;

// The variable probe is traced through start-up. The first "set" pass makes it cmdline, which
// default.cfg and k3config_server.cfg both see. The latter then sets fromConfig, which
// autoexec.cfg sees, and the second pass puts cmdline back. The variable fromFile is not on the
// command line, so the file's value stays.
TEST_F(StartupTest, ConfigFilesRunBetweenTheTwoSetPassesAndTheCommandLineWins) {
  // The fixture notes the state on entry to a file, before this text takes effect. That is why the
  // entry for k3config_server.cfg still shows probe=cmdline.
  state().configTexts["k3config_server.cfg"] = "set probe fromConfig\nset fromFile yes\n";
  start(SYS_PROGRAM_DEDICATED, "+set probe cmdline +set com_hunkMegs 1 +map arena1 ");

  // Each file ran once, in order; the first "set" pass had run before the first of
  // them, and neither `dedicated` nor the hunk existed yet.
  const std::vector<std::string> expected = {
      "default.cfg probe=cmdline dedicated=none hunk=no",
      "k3config_server.cfg probe=cmdline dedicated=none hunk=no",
      "autoexec.cfg probe=fromConfig dedicated=none hunk=no",
  };
  EXPECT_EQ(state().execs, expected);
  EXPECT_STREQ(Cvar_ReadString("probe"), "cmdline");
  EXPECT_STREQ(Cvar_ReadString("fromFile"), "yes");
  EXPECT_EQ(Com_StartupDone(), 1);

  const std::string printed = output();
  const size_t versionLine = printed.find("Corvane 1.36 amigaos4-ppc ");
  const size_t complete = printed.find("--- Common Initialization Complete ---\n");
  ASSERT_NE(versionLine, std::string::npos);
  ASSERT_NE(complete, std::string::npos);
  EXPECT_LT(versionLine, printed.find("Hunk_Clear"));
  // The completion line must be the very last output, so its end has to coincide with the end of
  // the captured text.
  EXPECT_EQ(complete + std::strlen("--- Common Initialization Complete ---\n"), printed.size());

  // The map line was queued, not run, and nothing else was.
  EXPECT_TRUE(ranCommands.empty());
  // Start-up leaves commands in the buffer, so running it by hand separates what was queued from
  // what was already executed. The space after arena1 survives the splitting.
  Cbuf_RunPending();
  EXPECT_EQ(ranCommands, std::vector<std::string>{"map arena1 "});
}

TEST_F(StartupTest, ClientProgramStartsTheClientAndQueuesTheIntroWithoutCommands) {
  // The line holds just a "set", which does not count as a start-up command, so the intro is
  // queued in its place.
  start(SYS_PROGRAM_CLIENT, "+set com_hunkMegs 56");
  const std::vector<std::string> execs = {
      "default.cfg probe= dedicated=none hunk=no",
      "k3config.cfg probe= dedicated=none hunk=no",
      "autoexec.cfg probe= dedicated=none hunk=no",
  };
  EXPECT_EQ(state().execs, execs);
  const std::vector<std::string> calls = {"register_keys", "init", "ensure 0"};
  EXPECT_EQ(ClientCalls(), calls);
  EXPECT_EQ(Cvar_ReadInteger("dedicated"), 0);
  EXPECT_STREQ(Cvar_ReadString("con_autochat"), "1");

  Cbuf_RunPending();
  // One cinematic goes through the command buffer, while the second waits in nextmap to follow it.
  EXPECT_EQ(ranCommands, std::vector<std::string>{"cinematic ostrellogo.RoQ"});
  EXPECT_STREQ(Cvar_ReadString("com_introplayed"), "1");
  EXPECT_STREQ(Cvar_ReadString("nextmap"), "cinematic intro.RoQ");
}

TEST_F(StartupTest, DedicatedProgramStartsNoClientAndQueuesNoIntro) {
  start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1");
  // The shared code still calls the binding registration and the subsystem check;
  // the dedicated program's versions of them do nothing.
  const std::vector<std::string> calls = {"register_keys", "ensure 0"};
  // Compared with the client program's list, "init" is absent.
  EXPECT_EQ(ClientCalls(), calls);
  EXPECT_EQ(Cvar_ReadFlags("con_autochat"), CVAR_NONEXISTENT);
  EXPECT_EQ(Cvar_ReadInteger("dedicated"), 1);
  Cbuf_RunPending();
  EXPECT_TRUE(ranCommands.empty());
  EXPECT_STREQ(Cvar_ReadString("com_altivec"), "0");
  EXPECT_NE(output().find("Altivec support is disabled\n"), std::string::npos);
}

// Either word limits the configuration to default.cfg. The word itself is taken out of the
// start-up lines, so the map command after it is the one thing left to run.
TEST_F(StartupTest, SafeModeRunsOnlyTheDefaultsAndIsNotQueued) {
  for (const char* word : {"safe", "CVAR_RESTART"}) {
    SCOPED_TRACE(word);
    // Both rounds share one fixture, and the lists would otherwise still hold the first round's
    // entries.
    state().execs.clear();
    ranCommands.clear();
    const std::string line = std::string("+set com_hunkMegs 1 +") + word + " +map arena2";
    start(SYS_PROGRAM_DEDICATED, line.c_str());
    ASSERT_EQ(state().execs.size(), 1u);
    // A find from the end that may start no later than position 0 is a prefix test, so the state
    // recorded after the file name does not matter here.
    EXPECT_EQ(state().execs[0].rfind("default.cfg ", 0), 0u);
    Cbuf_RunPending();
    EXPECT_EQ(ranCommands, std::vector<std::string>{"map arena2"});
  }
}

TEST_F(StartupTest, DedicatedIsStartupOnlyAndKeptInItsRange) {
  struct rangeCase_t {
    const char* commandLine;
    int32_t expected;
  };
  // The dedicated program accepts 1 and 2. A missing value gives 1, 0 is raised to 1 and 9 is
  // lowered to 2.
  const rangeCase_t cases[] = {
      {"+set com_hunkMegs 1", 1},
      {"+set com_hunkMegs 1 +set dedicated 2", 2},
      {"+set com_hunkMegs 1 +set dedicated 0", 1},
      {"+set com_hunkMegs 1 +set dedicated 9", 2},
  };
  for (const rangeCase_t& c : cases) {
    SCOPED_TRACE(c.commandLine);
    start(SYS_PROGRAM_DEDICATED, c.commandLine);
    EXPECT_EQ(Cvar_ReadInteger("dedicated"), c.expected);
  }
  // The last case left dedicated at 2. Start-up output is thrown away so that the refusal of the
  // later "set" can be compared as the entire output.
  clearOutput();
  Cmd_ExecuteLine("set dedicated 1");
  EXPECT_EQ(Cvar_ReadInteger("dedicated"), 2);
  EXPECT_EQ(output(), "dedicated is write protected.\n");
}

TEST_F(StartupTest, ProtocolFollowsTheLegacyProtocolWhenItIsSet) {
  struct protocolCase_t {
    const char* commandLine;
    const char* expected;
  };
  // With neither variable given, protocol reads 68. Setting com_legacyprotocol to 0 takes it out
  // of the choice and 71 appears, and the third case shows that this fallback follows
  // com_protocol, which is now 72.
  const protocolCase_t cases[] = {
      {"+set com_hunkMegs 1", "68"},
      {"+set com_hunkMegs 1 +set com_legacyprotocol 0", "71"},
      {"+set com_hunkMegs 1 +set com_legacyprotocol 0 +set com_protocol 72", "72"},
  };
  for (const protocolCase_t& c : cases) {
    SCOPED_TRACE(c.commandLine);
    start(SYS_PROGRAM_DEDICATED, c.commandLine);
    EXPECT_STREQ(Cvar_ReadString("protocol"), c.expected);
  }
}

TEST_F(StartupTest, CoreCvarsCarryTheirDefaultsAndFlags) {
  start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1");
  struct cvarCase_t {
    const char* name;
    const char* text;
    int32_t flags;
  };
  const cvarCase_t cases[] = {
      {"com_maxfps", "85", CVAR_ARCHIVE},
      {"timescale", "1", CVAR_CHEAT_PROTECTED | CVAR_IN_SYSTEMINFO},
      {"sv_running", "0", CVAR_ROM},
      {"com_errorMessage", "", CVAR_ROM | CVAR_KEEP_ON_RESTART},
      {"com_gamename", "Kavrindome", CVAR_IN_SERVERINFO | CVAR_STARTUP_ONLY},
      {"com_basegame", "basek3", CVAR_STARTUP_ONLY},
      {"com_homepath", "Corvane", CVAR_STARTUP_ONLY | CVAR_PROTECTED},
      {"journal", "0", CVAR_STARTUP_ONLY},
      {"com_pipefile", "", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART},
      {"developer", "0", CVAR_TRANSIENT},
  };
  for (const cvarCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(Cvar_ReadString(c.name), c.text);
    // CVAR_MODIFIED tells whether a value has changed, not how the cvar was registered, so it is
    // masked out. The other bits must match exactly, and an extra flag fails as much as a missing
    // one.
    EXPECT_EQ(Cvar_ReadFlags(c.name) & ~CVAR_MODIFIED, c.flags);
  }
  const std::string version = Cvar_ReadString("version");
  EXPECT_EQ(version, std::string("Corvane 1.36 amigaos4-ppc ") + Com_BuildDate());
}

TEST_F(StartupTest, EmptyHomePathFallsBackToItsDefault) {
  start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1 +set com_homepath \"\"");
  EXPECT_STREQ(Cvar_ReadString("com_homepath"), "Corvane");
}

TEST_F(StartupTest, DeveloperCommandsExistOnlyWhenDeveloperIsSetAtStartup) {
  // An earlier start in this process may have registered these commands. Removing them makes the
  // null lookups below speak for this start alone.
  for (const char* name : {"error", "crash", "freeze"}) {
    Cmd_DropCommand(name);
  }
  start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1");
  for (const char* name : {"error", "crash", "freeze"}) {
    EXPECT_EQ(Cmd_LookupCommand(name), nullptr) << name;
  }
  // These lookups show that the start did register its ordinary commands, so the missing three are
  // due to developer being 0.
  for (const char* name : {"setenv", "quit", "writeconfig", "game_restart"}) {
    EXPECT_NE(Cmd_LookupCommand(name), nullptr) << name;
  }
  start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1 +set developer 1");
  for (const char* name : {"error", "crash", "freeze"}) {
    EXPECT_NE(Cmd_LookupCommand(name), nullptr) << name;
  }
}

TEST_F(StartupTest, ArchivedRegistrationsAfterTheClearingLeaveASavePending) {
  // The core's archived cvars are registered after the archive bit is cleared, and the
  // vector-unit probe changes com_altivec: the first frame writes the file.
  start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1");
  EXPECT_NE(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
}

// Takes the place of "exec", so the error is raised when start-up tries to run a configuration
// file. ERRKIND_DROP is used on purpose: the test expects even this kind to end the program with
// code 3 while start-up is unfinished.
void failDuringStartup() { Com_RaiseError(ERRKIND_DROP, "no defaults"); }

TEST_F(StartupDeathTest, AnErrorDuringStartupEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The replacement of "exec" happens inside the child process, so the parent's command table is
  // untouched.
  EXPECT_EXIT(
      {
        Cmd_DropCommand("exec");
        Cmd_AddCommand("exec", failDuringStartup);
        start(SYS_PROGRAM_DEDICATED, "+set com_hunkMegs 1");
      },
      testing::ExitedWithCode(3), "Error during initialization");
}

// ---- Start-up lines ----------------------------------------------------------------

TEST(ComSplitCommandLine, CutsAtPlusOutsideQuotesAndAtEveryLineEnd) {
  struct splitCase_t {
    const char* text;
    std::vector<std::string> lines;
  };
  const splitCase_t cases[] = {
      {"", {""}},
      {"+set fs_game mymod +map arena1 ", {"", "set fs_game mymod ", "map arena1 "}},
      {"--version x ", {"--version x "}},
      {"+say \"a+b\" +quit", {"", "say \"a+b\" ", "quit"}},
      // The line end cuts inside the quotes; the quote after it closes them again.
      {"+say \"a\nb\" +x", {"", "say \"a", "b\" ", "x"}},
      {"a\rb\nc", {"a", "b", "c"}},
  };
  for (const splitCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is copied into a writable array that stays alive until the lines have been read
    // back.
    char line[MAX_COMMAND_LINE];
    std::strcpy(line, c.text);
    Com_SplitCommandLine(line);
    std::vector<std::string> got;
    for (int32_t i = 0; i < Com_StartupLineCount(); i++) {
      got.emplace_back(Com_StartupLine(i));
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST(ComSplitCommandLine, FillingTheLinesExactlyWarnsNothing) {
  char line[MAX_COMMAND_LINE];
  std::string text;
  // The part before the first plus takes one line, so MAX_STARTUP_LINES - 1 commands fill the
  // table without overflowing it.
  for (int i = 0; i < MAX_STARTUP_LINES - 1; i++) {
    text += "+addbot b" + std::to_string(i) + " ";
  }
  std::strcpy(line, text.c_str());
  EXPECT_EQ(PrintedBy([&] { Com_SplitCommandLine(line); }), "");
  EXPECT_EQ(Com_StartupLineCount(), MAX_STARTUP_LINES);
}

TEST(ComSplitCommandLine, TextBeyondTheLastLineStaysInIt) {
  char line[MAX_COMMAND_LINE];
  std::string text;
  for (int i = 0; i < 40; i++) {
    text += "+c" + std::to_string(i) + " ";
  }
  std::strcpy(line, text.c_str());
  const std::string printed = PrintedBy([&] { Com_SplitCommandLine(line); });
  // Once, naming the first line that was not kept.
  EXPECT_EQ(printed, "WARNING: only 32 command lines are kept; dropped from \"c31\" on\n");
  ASSERT_EQ(Com_StartupLineCount(), MAX_STARTUP_LINES);
  EXPECT_STREQ(Com_StartupLine(1), "c0 ");
  EXPECT_STREQ(Com_StartupLine(30), "c29 ");
  EXPECT_EQ(std::string(Com_StartupLine(31)).rfind("c30 +c31 ", 0), 0u);
  // An index past the end gives null, unlike a blank line, which gives an empty string.
  EXPECT_EQ(Com_StartupLine(32), nullptr);
}

class StartupLinesTest : public EngineTest {
 protected:
  // These tests call the start-up line functions without a full start(), so the zone, the cvars
  // and the command buffer they work on are brought up here.
  void SetUp() override {
    EngineTest::SetUp();
    Z_InitSmallZone();
    Cvar_Startup();
    Cbuf_Startup();
  }
  void split(const char* text) {
    std::strcpy(line_, text);
    Com_SplitCommandLine(line_);
  }

 private:
  // A member rather than a local of split(), so the text lives as long as the test that reads the
  // lines cut from it.
  char line_[MAX_COMMAND_LINE];
};

TEST_F(StartupLinesTest, ApplyMatchesTheNameExactlyAndJoinsTheValue) {
  // The name given to Com_ApplyStartupVariable is matched with its case, so the first call passes
  // over "First" and leaves 1. The call with null takes the "set" lines in order, and "First 2"
  // lands on the same cvar because cvar names ignore case. The "seta" and "SET" lines are not
  // applied, or the result would be 3 or 4.
  split("+set first 1 +set First 2 +seta first 3 +SET first 4 +set spaced a  b \"c d\"");
  Com_ApplyStartupVariable("first");
  EXPECT_STREQ(Cvar_ReadString("first"), "1");
  EXPECT_NE(Cvar_ReadFlags("first") & CVAR_USER_CREATED, 0);
  EXPECT_EQ(Cvar_ReadFlags("spaced"), CVAR_NONEXISTENT);
  Com_ApplyStartupVariable(nullptr);
  EXPECT_STREQ(Cvar_ReadString("first"), "2");
  // The value's words are joined with single spaces: the double space and the quotes are gone, and
  // a, b and "c d" become one string.
  EXPECT_STREQ(Cvar_ReadString("spaced"), "a b c d");
}

// A start-up "set" has no more power than a typed one: the CVAR_ROM cvar keeps x, while the
// unflagged one takes y.
TEST_F(StartupLinesTest, ApplySetsAnExistingCvarWithoutForce) {
  Cvar_Get("fixed", "x", CVAR_ROM);
  Cvar_Get("plain", "x", 0);
  split("+set fixed y +set plain y");
  Com_ApplyStartupVariable(nullptr);
  EXPECT_STREQ(Cvar_ReadString("fixed"), "x");
  EXPECT_STREQ(Cvar_ReadString("plain"), "y");
}

TEST_F(StartupLinesTest, QueuedCommandsLeaveOutSetLinesAndBlankedOnes) {
  ranCommands.clear();
  for (const char* name : {"map", "cinematic"}) {
    Cmd_DropCommand(name);
    Cmd_AddCommand(name, recordCommand);
  }
  split("+set a 1 +SET b 2 +map x +settle +safe +cinematic y");
  EXPECT_TRUE(Com_IsSafeMode());
  EXPECT_STREQ(Com_StartupLine(5), "");
  EXPECT_FALSE(Com_IsSafeMode());
  // The result tells whether anything was queued. Lines beginning with "set" or "SET" do not
  // count, so the later split with a lone "set" gives false.
  EXPECT_TRUE(Com_QueueStartupCommands());
  Cbuf_RunPending();
  const std::vector<std::string> expected = {"map x ", "cinematic y"};
  EXPECT_EQ(ranCommands, expected);
  split("+set a 1");
  EXPECT_FALSE(Com_QueueStartupCommands());
  for (const char* name : {"map", "cinematic"}) {
    Cmd_DropCommand(name);
  }
}

}  // namespace
