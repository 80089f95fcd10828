// Command-line completion: first words from command and cvar names (common prefix,
// listing, trailing blank), the client's backslash and the dedicated program's rules,
// ';'-separated lines, argument completion through the commands' callbacks (cvar
// names, configuration files, a caller's list with cycling and escapes, key names),
// and Tab at the dedicated program's terminal console.
#include "core/completion.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "support/engine_output.h"
#include "pseudo_terminal.h"
#include "system/system.h"

using corvane_test::PrintedBy;

namespace {

void noHandler() {}

struct savedCommand_t {
  std::string name;
  commandHandler_t handler;
  completionCallback_t completion;
};

std::vector<std::string> commandNames() {
  static std::vector<std::string>* collecting = nullptr;
  std::vector<std::string> names;
  collecting = &names;
  Cmd_ForEachCommandName([](const char* name) { collecting->emplace_back(name); });
  collecting = nullptr;
  return names;
}

void dropAllCommands() {
  for (const std::string& name : commandNames()) {
    Cmd_DropCommand(name.c_str());
  }
}

// What a completion callback was handed.
struct callbackRecord_t {
  std::vector<std::string> texts;
  std::vector<int32_t> argNumbers;
};
callbackRecord_t& recorded() {
  static callbackRecord_t record;
  return record;
}
void recordCompletion(const char* lineText, int32_t argNumber) {
  recorded().texts.emplace_back(lineText);
  recorded().argNumbers.push_back(argNumber);
}

std::vector<std::string>& listNames() {
  static std::vector<std::string> names;
  return names;
}
void completeFromListNames(const char*, int32_t argNumber) {
  if (argNumber != 2) {
    return;
  }
  std::vector<const char*> pointers;
  for (const std::string& name : listNames()) {
    pointers.push_back(name.c_str());
  }
  Com_CompleteFromList(pointers.data(), static_cast<int32_t>(pointers.size()));
}

void completeKeys(const char*, int32_t argNumber) {
  if (argNumber == 2) {
    Com_CompleteKeyName();
  }
}
void offerKeys(completionMatch_t callback) {
  for (const char* key : {"ENTER", "ESCAPE", "F1"}) {
    callback(key);
  }
}

// A file lister over a fixed set of names, noting what it was asked.
struct fileAsk_t {
  std::string directory;
  std::string extension;
  int32_t strip;
  int32_t allowPlain;
};
std::vector<fileAsk_t>& fileAsks() {
  static std::vector<fileAsk_t> asks;
  return asks;
}
void offerFiles(const char* directory, const char* extension, int32_t strip, completionMatch_t callback,
                int32_t allowPlain) {
  fileAsks().push_back({directory, extension, strip, allowPlain});
  for (const char* name : {"autoexec.cfg", "k3config.cfg", "k3config_server.cfg", "maps.txt"}) {
    if (K_HasExtension(name, extension)) {
      callback(name);
    }
  }
}

class Completion : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    PrintedBy([] { Cvar_Startup(); });
    // The command table is shared by every suite of this program: keep what is there
    // and give each test an empty table of its own.
    for (const std::string& name : commandNames()) {
      const consoleCommand_t* record = Cmd_LookupCommand(name.c_str());
      saved_.push_back({name, record->handler, record->completion});
    }
    dropAllCommands();
    recorded() = {};
    fileAsks().clear();
    // The core asks the program kind through the platform calls.
    Sys_InstallPlatform();
    Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  }

  void TearDown() override {
    dropAllCommands();
    for (const savedCommand_t& c : saved_) {
      Cmd_AddCommand(c.name.c_str(), c.handler);
      Cmd_SetCompletion(c.name.c_str(), c.completion);
    }
    PrintedBy([] { Cvar_Startup(); });
    Com_SetCompletionFileLister(nullptr);
    Com_SetCompletionKeyLister(nullptr);
    Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
    Com_SetPlatform(nullptr);
  }

  static void addCommand(const char* name, completionCallback_t completion = nullptr) {
    Cmd_AddCommand(name, noHandler);
    Cmd_SetCompletion(name, completion);
  }

  // The command as the table held it when the test started (the cvar commands).
  void restoreCommand(const char* name) const {
    for (const savedCommand_t& c : saved_) {
      if (c.name == name) {
        Cmd_AddCommand(c.name.c_str(), c.handler);
        Cmd_SetCompletion(c.name.c_str(), c.completion);
      }
    }
  }

  struct completed_t {
    std::string line;
    int32_t cursor;
    std::string printed;
  };
  static completed_t complete(const std::string& text) {
    editLine_t edit{};
    edit.widthInChars = 78;
    K_strncpyz(edit.text, text.c_str(), sizeof(edit.text));
    edit.cursor = static_cast<int32_t>(text.size());
    const std::string printed = PrintedBy([&] { Com_AutoCompleteEditLine(&edit); });
    EXPECT_EQ(edit.widthInChars, 78);
    return {edit.text, edit.cursor, printed};
  }

  // The usual table: three "con" names of which one is a cvar, and "map".
  static void addConsoleNames() {
    addCommand("condump");
    addCommand("connect");
    addCommand("map", recordCompletion);
    Cvar_Get("con_notifytime", "3", 0);
  }

 private:
  std::vector<savedCommand_t> saved_;
};

struct lineCase_t {
  const char* text;
  const char* line;
  const char* printed;
};

TEST_F(Completion, FirstWordFromCommandAndCvarNames) {
  addConsoleNames();
  const std::vector<lineCase_t> cases = {
      // Several: the common prefix stays, the line and every candidate are listed
      // (commands most recently added first, then cvars with their values).
      {"con", "con", "]con\n    connect\n    condump\n    con_notifytime = \"3\"\n"},
      {"conn", "connect ", ""},
      {"Ma", "map ", ""},
      {"CON_N", "con_notifytime ", ""},
      {"cond", "condump ", ""},
      {"zz", "zz", ""},
      {"", "", ""},
      {"   ", "   ", ""},
      // Without the client's chat rule the slash stays; it is not part of the word.
      {"/conn", "/connect ", ""},
      {"\\co", "\\con", "]\\con\n    connect\n    condump\n    con_notifytime = \"3\"\n"},
      {"\"conn", "\"connect ", ""},
  };
  for (const lineCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = complete(c.text);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.printed, c.printed);
    EXPECT_EQ(result.cursor, static_cast<int32_t>(std::strlen(c.line)));
  }
}

TEST_F(Completion, CommonPrefixIgnoresCaseAndStopsAtTheShortestCandidate) {
  addCommand("snapALL");
  addCommand("snapshot");
  addCommand("snap");
  EXPECT_EQ(complete("sn").line, "snap");
  addCommand("sNAPx");
  EXPECT_EQ(complete("snapa").line, "snapALL ");
}

TEST_F(Completion, ClientChatRuleMakesTheLineABackslashCommand) {
  addConsoleNames();
  Cvar_Get("con_autochat", "1", 0);
  const std::vector<lineCase_t> cases = {
      {"conn", "\\connect ", ""},
      {"/conn", "\\connect ", ""},
      {"\\conn", "\\connect ", ""},
      // The chat switch is a "con" cvar itself.
      {"con", "\\con",
       "]\\con\n    connect\n    condump\n    con_autochat = \"1\"\n    con_notifytime = \"3\"\n"},
  };
  for (const lineCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = complete(c.text);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.printed, c.printed);
  }
  // No room for the backslash: nothing is completed.
  const std::string full = "conn" + std::string(251, 'x');
  EXPECT_EQ(complete(full).line, full);
  // Off again: a bare word stays bare.
  Cvar_AssignString("con_autochat", "0");
  EXPECT_EQ(complete("conn").line, "connect ");
}

TEST_F(Completion, DedicatedProgramAddsNoBackslashAndCompletesArgumentsOnlyAsTyped) {
  addConsoleNames();
  Cvar_Get("con_autochat", "1", 0);
  Sys_SetProgramKind(SYS_PROGRAM_DEDICATED);
  EXPECT_EQ(complete("conn").line, "connect ");
  EXPECT_EQ(complete("/conn").line, "/connect ");
  complete("map k3");
  complete("/map k3");
  complete("\\map k3");
  EXPECT_EQ(recorded().texts, std::vector<std::string>({"map k3"}));

  Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  Cvar_AssignString("con_autochat", "0");
  recorded() = {};
  complete("/map k3");
  complete("\\map k3");
  EXPECT_EQ(recorded().texts, std::vector<std::string>({"/map k3", "\\map k3"}));
}

TEST_F(Completion, LaterWordsGoToTheCommandsCallbackWithTheWordNumber) {
  addConsoleNames();
  struct argCase_t {
    const char* text;
    const char* handed;
    int32_t argNumber;
  };
  const std::vector<argCase_t> cases = {
      {"map k3", "map k3", 2},
      {"map ", "map ", 2},
      {"map k3dm1 ", "map k3dm1 ", 3},
      {"  \"map a b", "map a b", 3},
      {"MAP x", "MAP x", 2},
  };
  for (const argCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    recorded() = {};
    const auto result = complete(c.text);
    EXPECT_EQ(result.line, c.text);  // the recorder completes nothing
    ASSERT_EQ(recorded().texts.size(), 1u);
    EXPECT_EQ(recorded().texts[0], c.handed);
    EXPECT_EQ(recorded().argNumbers[0], c.argNumber);
  }
  recorded() = {};
  complete("condump x");  // no callback: nothing happens
  complete("nosuch x");
  EXPECT_TRUE(recorded().texts.empty());
}

TEST_F(Completion, AfterASemicolonTheLastPartIsCompletedAsItsOwnLine) {
  addConsoleNames();
  EXPECT_EQ(complete("map x; conn").line, "map x; connect ");
  EXPECT_EQ(complete("map x;conn").line, "map x;connect ");
  EXPECT_EQ(complete("map x; condump; Ma").line, "map x; condump; map ");
  recorded() = {};
  EXPECT_EQ(complete("condump; map k3").line, "condump; map k3");
  EXPECT_EQ(recorded().texts, std::vector<std::string>({"map k3"}));
  // A single word holding ';' is just a word.
  EXPECT_EQ(complete("a;conn").line, "a;conn");
}

TEST_F(Completion, CvarArgumentsCompleteFromCvarNamesOnly) {
  addConsoleNames();
  restoreCommand("set");
  restoreCommand("reset");
  Cvar_Get("sv_fps", "20", 0);
  const std::vector<lineCase_t> cases = {
      {"set con_n", "set con_notifytime ", ""},
      {"set conn", "set conn", ""},  // connect is a command, not a cvar
      {"reset SV_F", "reset sv_fps ", ""},
      {"set sv_", "set sv_", "]set sv_\n    sv_fps = \"20\"\n    sv_cheats = \"1\"\n"},
      {"set sv_fps 2", "set sv_fps 2", ""},  // the value is nobody's to complete
  };
  for (const lineCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = complete(c.text);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.printed, c.printed);
  }
}

TEST_F(Completion, LongCvarValuesAreShortenedInTheList) {
  addCommand("zlong");
  Cvar_Get("zlongvalue", std::string(100, 'v').c_str(), 0);
  const auto result = complete("zlon");
  EXPECT_EQ(result.printed, "]zlong\n    zlong\n    zlongvalue = \"" + std::string(28, 'v') + " ... " +
                                std::string(29, 'v') + "\"\n");
}

TEST_F(Completion, ConfigurationNamesCompleteThroughTheFileLister) {
  Cmd_RegisterBuiltins();
  Com_SetCompletionFileLister(offerFiles);
  const std::vector<lineCase_t> cases = {
      {"exec a", "exec autoexec.cfg ", ""},
      {"execq k3config_", "execq k3config_server.cfg ", ""},
      {"exec k", "exec k3config", "]exec k3config\n    k3config.cfg\n    k3config_server.cfg\n"},
      {"exec m", "exec m", ""},  // maps.txt is no configuration file
      {"exec k3config.cfg x", "exec k3config.cfg x", ""},
  };
  for (const lineCase_t& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = complete(c.text);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.printed, c.printed);
  }
  ASSERT_FALSE(fileAsks().empty());
  EXPECT_EQ(fileAsks()[0].directory, "");
  EXPECT_EQ(fileAsks()[0].extension, "cfg");
  EXPECT_EQ(fileAsks()[0].strip, 0);
  EXPECT_EQ(fileAsks()[0].allowPlain, 1);

  // Without a lister (no file system) there is nothing to offer.
  Com_SetCompletionFileLister(nullptr);
  EXPECT_EQ(complete("exec a").line, "exec a");
}

TEST_F(Completion, ListNamesCycleOnRepeatedCompletionAndComeBackEscaped) {
  addCommand("kick", completeFromListNames);
  listNames() = {"Bob", "Bobby", "Carl Jones"};
  struct stepCase_t {
    const char* text;
    const char* line;
    bool listed;
  };
  const std::vector<stepCase_t> steps = {
      {"kick ", "kick Bob", true},                     // empty word: the first name
      {"kick Bo", "kick Bob", true},                   // common prefix of two
      {"kick Bob", "kick Bobby", true},                // complete already: the next
      {"kick bobby", "kick Carl\\0x20Jones", false},   // case ignored; the blank escaped
      {"kick Carl\\0x20Jones", "kick Bob", false},     // past the last: the first
      {"kick C", "kick Carl\\0x20Jones", false},       // unique, but no blank: more names
      {"kick X", "kick X", false},
  };
  for (const stepCase_t& s : steps) {
    SCOPED_TRACE(s.text);
    const auto result = complete(s.text);
    EXPECT_EQ(result.line, s.line);
    EXPECT_EQ(!result.printed.empty(), s.listed);
  }
  EXPECT_EQ(complete("kick Bo").printed, "]kick Bo\n    Bob\n    Bobby\n");

  listNames() = {"Solo Player"};
  EXPECT_EQ(complete("kick S").line, "kick Solo\\0x20Player ");
  EXPECT_EQ(complete("kick ").line, "kick Solo\\0x20Player ");
  listNames() = {};
  EXPECT_EQ(complete("kick S").line, "kick S");
}

TEST_F(Completion, KeyNamesCompleteThroughTheKeyLister) {
  addCommand("bind", completeKeys);
  EXPECT_EQ(complete("bind ES").line, "bind ES");  // no client: no key names
  Com_SetCompletionKeyLister(offerKeys);
  EXPECT_EQ(complete("bind es").line, "bind ESCAPE ");
  const auto several = complete("bind E");
  EXPECT_EQ(several.line, "bind E");
  EXPECT_EQ(several.printed, "]bind E\n    ENTER\n    ESCAPE\n");
  EXPECT_EQ(complete("bind f").line, "bind F1 ");
}

TEST_F(Completion, CompletersOutsideACompletionTouchNothing) {
  addCommand("connect");
  Com_SetCompletionKeyLister(offerKeys);
  Com_SetCompletionFileLister(offerFiles);
  const std::string printed = PrintedBy([] {
    Com_CompleteCommandLine("conn", 1, 1);
    Com_CompleteFileName("", "cfg", 0, 1);
    Com_CompleteKeyName();
    const char* names[] = {"a"};
    Com_CompleteFromList(names, 1);
  });
  EXPECT_EQ(printed, "");
}

TEST(CompletionHelpers, ClearKeepsTheWidthAndComparatorSortsExactly) {
  editLine_t edit{};
  edit.widthInChars = 40;
  edit.cursor = 3;
  edit.scroll = 2;
  std::strcpy(edit.text, "abc");
  Com_ClearEditLine(&edit);
  EXPECT_STREQ(edit.text, "");
  EXPECT_EQ(edit.cursor, 0);
  EXPECT_EQ(edit.scroll, 0);
  EXPECT_EQ(edit.widthInChars, 40);

  const char* names[] = {"b", "B", "a", "ab"};
  std::qsort(names, 4, sizeof(names[0]), Com_CompareStringPtrs);
  EXPECT_STREQ(names[0], "B");
  EXPECT_STREQ(names[1], "a");
  EXPECT_STREQ(names[2], "ab");
  EXPECT_STREQ(names[3], "b");
}

// ---- Tab at the dedicated program's terminal console ----

class DedicatedConsoleCompletion : public Completion, protected corvane_test::PseudoTerminalStreams {
 protected:
  void SetUp() override {
    Completion::SetUp();
    Cvar_AssignString("com_ansiColor", "0");
    attachStreams();
  }
  void TearDown() override {
    detachStreams();
    Completion::TearDown();
  }
};

TEST_F(DedicatedConsoleCompletion, TabCompletesTheTypedLine) {
  addCommand("status");
  addCommand("stop");
  Sys_ConsoleStartup();
  type("stat\t\n");
  const std::string completed = nextLine();
  type("/sta\tk\n");
  const std::string slashed = nextLine();
  type("st\t\n");
  const std::string several = nextLine();
  restoreStreams();
  const std::string shown = sentToTerminal();

  EXPECT_EQ(completed, "status ");
  EXPECT_EQ(slashed, "/status k");
  EXPECT_EQ(several, "st");
  // The typed word is taken off and the completed line written in its place; with
  // several candidates the line and the candidates are printed and the line drawn
  // again behind them.
  EXPECT_NE(shown.find("]stat\b \b\b \b\b \b\b \bstatus \n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("]st\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("    stop\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("    status\n"), std::string::npos) << shown;
}

}  // namespace
