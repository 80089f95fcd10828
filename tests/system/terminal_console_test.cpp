// The dedicated program's terminal console: the edit line driven byte by byte
// (echo, erase keys, Enter, history and cursor keys, control sequences, the length
// limit), and the console itself on a pseudo-terminal (mode switch, prompt, hiding
// the prompt while text prints, SIGCONT, restore).
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/zone.h"
#include "pseudo_terminal.h"
#include "system/system.h"
#include "system_testing.h"

namespace {

// ---- The edit line ----

struct fed_t {
  std::vector<ttyFeedResult_t> results;
  std::string echo;
  std::vector<std::string> lines;
};

class EditLine : public testing::Test {
 protected:
  void SetUp() override { ttyEditReset(&edit_, 0x17); }  // ^W as the erase character

  fed_t feed(const std::string& bytes) {
    fed_t fed;
    for (const char c : bytes) {
      char line[CONSOLE_LINE_SIZE];
      ttyEcho_t echo;
      const ttyFeedResult_t result = ttyEditFeed(&edit_, static_cast<uint8_t>(c), line, &echo);
      fed.results.push_back(result);
      fed.echo.append(echo.bytes, static_cast<size_t>(echo.length));
      if (result == TTY_FEED_LINE) {
        fed.lines.emplace_back(line);
      }
    }
    return fed;
  }
  std::string text() const { return std::string(edit_.text, static_cast<size_t>(edit_.length)); }

  static std::string erased(int characters) {
    std::string out;
    for (int i = 0; i < characters; ++i) {
      out += "\b \b";
    }
    return out;
  }

  ttyEditLine_t edit_;
};

TEST_F(EditLine, TypedCharactersEchoAndEnterReturnsTheLineExactly) {
  const fed_t fed = feed("/map foundry\n");
  EXPECT_EQ(fed.lines, std::vector<std::string>{"/map foundry"});  // the slash stays
  EXPECT_EQ(fed.echo, "/map foundry\n]");
  EXPECT_EQ(fed.results.back(), TTY_FEED_LINE);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(feed("\\status\r").lines, std::vector<std::string>{"\\status"});
}

TEST_F(EditLine, EmptyEnterReturnsAnEmptyLineAndSkipsTheHistory) {
  const fed_t fed = feed("\n");
  EXPECT_EQ(fed.lines, std::vector<std::string>{""});
  EXPECT_EQ(fed.echo, "\n]");
  EXPECT_EQ(edit_.historyCount, 0);
  EXPECT_EQ(feed("\x1b[A").echo, "");
}

TEST_F(EditLine, EraseDeleteAndBackspaceRemoveTheLastCharacter) {
  struct eraseCase_t {
    const char* name;
    char key;
  };
  const eraseCase_t cases[] = {{"erase character", 0x17}, {"delete", 127}, {"backspace", 8}};
  for (const eraseCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    ttyEditReset(&edit_, 0x17);
    fed_t fed = feed(std::string("abc") + c.key);
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(fed.echo, "abc" + erased(1));
    fed = feed(std::string(3, c.key));  // the third finds the line empty
    EXPECT_EQ(text(), "");
    EXPECT_EQ(fed.echo, erased(2));
  }
  EXPECT_EQ(feed("x\n").lines, std::vector<std::string>{"x"});
}

TEST_F(EditLine, CursorKeysWalkTheHistoryNewestFirst) {
  feed("one\ntwo\nthree\n");
  EXPECT_EQ(feed("\x1b[A").echo, "three");
  EXPECT_EQ(feed("\x1b[A").echo, erased(5) + "two");
  EXPECT_EQ(feed("\x1bOA").echo, erased(3) + "one");  // the application-mode form
  EXPECT_EQ(feed("\x1b[A").echo, "");                 // nothing older
  EXPECT_EQ(text(), "one");
  EXPECT_EQ(feed("\x1b[B").echo, erased(3) + "two");
  EXPECT_EQ(feed("\x1b[B").echo, erased(3) + "three");
  EXPECT_EQ(feed("\x1b[B").echo, erased(5));  // past the newest: an empty line
  EXPECT_EQ(feed("\x1b[B").echo, "");
  feed("\x1b[A\x1b[A");
  EXPECT_EQ(feed("\n").lines, std::vector<std::string>{"two"});
  EXPECT_EQ(std::string(edit_.history[0]), "two");
  EXPECT_EQ(edit_.historyIndex, -1);
}

TEST_F(EditLine, HistoryKeepsTheNewest32Lines) {
  for (int i = 0; i < CONSOLE_HISTORY_SIZE + 8; ++i) {
    feed("line" + std::to_string(i) + "\n");
  }
  EXPECT_EQ(edit_.historyCount, CONSOLE_HISTORY_SIZE);
  for (int i = 0; i < CONSOLE_HISTORY_SIZE + 8; ++i) {
    feed("\x1b[A");
  }
  EXPECT_EQ(text(), "line8");
  EXPECT_EQ(std::string(edit_.history[0]), "line39");
}

TEST_F(EditLine, ControlBytesAndUnknownSequencesTypeNothing) {
  struct controlCase_t {
    const char* name;
    std::string bytes;
    ttyFeedResult_t last;
  };
  const controlCase_t cases[] = {
      {"ctrl-a", "\x01", TTY_FEED_DROPPED},
      {"tab", "\t", TTY_FEED_COMPLETE},
      {"delete key", "\x1b[3~", TTY_FEED_DROPPED},
      {"cursor right", "\x1b[C", TTY_FEED_NOTHING},
      {"cursor left", "\x1bOD", TTY_FEED_NOTHING},
      {"alt-x", "\x1bx", TTY_FEED_DROPPED},
      {"function key", "\x1bOP", TTY_FEED_DROPPED},
      {"byte above 127", "\xc3", TTY_FEED_NOTHING},
  };
  for (const controlCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    ttyEditReset(&edit_, 0x17);
    feed("ab");
    const fed_t fed = feed(c.bytes);
    EXPECT_EQ(fed.results.back(), c.last);
    EXPECT_EQ(fed.echo, "");
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(edit_.escape, TTY_ESCAPE_NONE);
  }
  // Parameters of a cursor sequence do not stop it from working.
  ttyEditReset(&edit_, 0x17);
  feed("old\n");
  EXPECT_EQ(feed("\x1b[1;5A").echo, "old");
}

TEST_F(EditLine, LineHoldsAtMost255Characters) {
  const fed_t fed = feed(std::string(300, 'q'));
  EXPECT_EQ(edit_.length, CONSOLE_LINE_SIZE - 1);
  EXPECT_EQ(fed.echo, std::string(CONSOLE_LINE_SIZE - 1, 'q'));
  EXPECT_EQ(feed("\n").lines, std::vector<std::string>{std::string(CONSOLE_LINE_SIZE - 1, 'q')});
  // A full line recalled from the history replaces a full line within the echo room.
  feed(std::string(300, 'r'));
  const fed_t recalled = feed("\x1b[A");
  EXPECT_EQ(recalled.echo, erased(CONSOLE_LINE_SIZE - 1) + std::string(CONSOLE_LINE_SIZE - 1, 'q'));
}

// ---- The console on a pseudo-terminal ----

// Standard input, output and error on the slave side of a pseudo-terminal for one
// test; the test reads what the terminal was sent from the master side.
class PseudoTerminal : public testing::Test, protected corvane_test::PseudoTerminalStreams {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Cvar_AssignString("com_ansiColor", "0");
    attachStreams();
  }
  void TearDown() override {
    detachStreams();
    Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  }
};

TEST_F(PseudoTerminal, SwitchesToCharacterInputAndReturnsTypedLines) {
  Sys_ConsoleStartup();
  const tcflag_t during = localFlags();
  type("status\n");
  const std::string line = nextLine();
  type("/kick all\n");
  const std::string slashed = nextLine();
  type("\n");
  const std::string empty = nextLine();
  restoreStreams();
  const tcflag_t after = localFlags();
  const std::string shown = sentToTerminal();

  EXPECT_EQ(during & (ICANON | ECHO), 0u);
  EXPECT_EQ(after & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_EQ(line, "status");
  EXPECT_EQ(slashed, "/kick all");
  EXPECT_EQ(empty, "");
  EXPECT_EQ(shown.find("tty console mode disabled"), std::string::npos);
  EXPECT_EQ(shown, "]status\n]/kick all\n]\n]\b \b");  // the last prompt goes at exit
}

TEST_F(PseudoTerminal, PrintedTextTakesThePromptAwayAndPutsItBack) {
  Sys_ConsoleStartup();
  type("ab");
  EXPECT_EQ(nextLine(), "<none>");
  Sys_ConsoleOutput("hello\n");
  Sys_HideConsolePrompt();
  Sys_HideConsolePrompt();  // nested: drawn again only by the outer show
  Sys_ConsoleOutput("x\n");
  Sys_ShowConsolePrompt();
  const std::string afterInner = sentToTerminal();
  Sys_ShowConsolePrompt();
  const std::string afterOuter = sentToTerminal();
  type("c\x1b[A\n");
  const std::string line = nextLine();
  restoreStreams();

  EXPECT_EQ(afterInner, "]ab\b \b\b \b\b \bhello\n]ab\b \b\b \b\b \bx\n");
  EXPECT_EQ(afterOuter, "]ab");
  EXPECT_EQ(line, "abc");  // no history yet: the cursor key changed nothing
}

TEST_F(PseudoTerminal, ContinueReappliesTheModeAndKeepsTheOriginalSettings) {
  termios original{};
  tcgetattr(slave_, &original);
  Sys_ConsoleStartup();
  // Continued without a shell in between: the terminal is still in our mode, and
  // must not be taken for the settings to restore.
  std::raise(SIGCONT);
  EXPECT_EQ(nextLine(), "<none>");
  // A shell that put its own settings back while the job was stopped.
  tcsetattr(slave_, TCSANOW, &original);
  std::raise(SIGCONT);
  EXPECT_EQ(nextLine(), "<none>");
  const tcflag_t continued = localFlags();
  type("echo hi\n");
  const std::string line = nextLine();
  restoreStreams();
  const tcflag_t after = localFlags();

  EXPECT_EQ(continued & (ICANON | ECHO), 0u);
  EXPECT_EQ(line, "echo hi");
  EXPECT_EQ(after & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(PseudoTerminal, ClientProgramNeverChangesTheTerminal) {
  Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  Sys_ConsoleStartup();
  const tcflag_t during = localFlags();
  restoreStreams();
  EXPECT_EQ(during & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_NE(sentToTerminal().find("tty console mode disabled\n"), std::string::npos);
}

}  // namespace
