// The line-mode text console and the console print: lines assembled across partial
// reads of a pipe on standard input, end of input, overlong lines, the SIGCONT
// re-setup, control bytes shown as '?', and the ANSI colour writer.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "core/cvar.h"
#include "core/zone.h"
#include "core/common.h"
#include "system/system.h"

namespace {

// Standard input replaced by a pipe for one test; the console is restored and the
// old standard input put back at the end.
class StdinPipe {
 public:
  StdinPipe() {
    int ends[2];
    if (pipe(ends) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    savedStdin_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    writeEnd_ = ends[1];
  }
  ~StdinPipe() {
    Sys_RestoreConsole();
    closeWriteEnd();
    dup2(savedStdin_, STDIN_FILENO);
    close(savedStdin_);
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(write(writeEnd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriteEnd() {
    if (writeEnd_ >= 0) {
      close(writeEnd_);
      writeEnd_ = -1;
    }
  }

 private:
  int savedStdin_ = -1;
  int writeEnd_ = -1;
};

// Everything printed to standard output and standard error while fn runs.
template <typename Fn>
std::string printedBy(Fn fn) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

template <typename Fn>
std::string stderrOf(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// The line the console returns, or "<none>".
std::string poll() {
  const char* line = Sys_ReadConsoleLine();
  return line ? line : "<none>";
}

class ConsoleFixture : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
    Cvar_AssignString("com_ansiColor", "0");
  }
  void TearDown() override { Cvar_AssignString("com_ansiColor", "0"); }
};

// ---- Line mode ----

TEST_F(ConsoleFixture, StartupSaysLineModeAndMakesStdinNonBlocking) {
  StdinPipe input;
  EXPECT_EQ(printedBy([] { Sys_ConsoleStartup(); }), "tty console mode disabled\n");
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK, 0);
  Sys_RestoreConsole();
  EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(ConsoleFixture, DedicatedProgramWithoutATerminalUsesLineMode) {
  StdinPipe input;
  Sys_SetProgramKind(SYS_PROGRAM_DEDICATED);
  EXPECT_EQ(printedBy([] { Sys_ConsoleStartup(); }), "tty console mode disabled\n");
  input.send("map foundry\n");
  EXPECT_EQ(poll(), "map foundry");
  Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
}

TEST_F(ConsoleFixture, LineIsKeptUntilItsNewlineArrives) {
  StdinPipe input;
  printedBy([] { Sys_ConsoleStartup(); });
  EXPECT_EQ(poll(), "<none>");  // nothing written yet: no wait
  input.send("sta");
  EXPECT_EQ(poll(), "<none>");
  input.send("tus");
  EXPECT_EQ(poll(), "<none>");
  input.send("\nse");
  EXPECT_EQ(poll(), "status");
  input.send("rverinfo\n");
  EXPECT_EQ(poll(), "serverinfo");
  EXPECT_EQ(poll(), "<none>");
}

TEST_F(ConsoleFixture, LinesArrivingTogetherComeAsOneText) {
  StdinPipe input;
  printedBy([] { Sys_ConsoleStartup(); });
  input.send("set a 1\nset b 2\n");
  EXPECT_EQ(poll(), "set a 1\nset b 2");
  input.send("\n");
  EXPECT_EQ(poll(), "");  // an empty line is an empty command line
  input.send("echo x\necho y\npartial");
  EXPECT_EQ(poll(), "echo x\necho y");
  input.send("\n");
  EXPECT_EQ(poll(), "partial");
}

TEST_F(ConsoleFixture, ANulByteEndsOnlyItsOwnLine) {
  StdinPipe input;
  printedBy([] { Sys_ConsoleStartup(); });
  struct nulCase_t {
    const char* name;
    std::string sent;
    std::string expected;
  } cases[] = {
      {"in the first of three lines", std::string("echo a\0junk\nset b 2\nset c 3\n", 28), "echo a\nset b 2\nset c 3"},
      {"at the start of a line", std::string("\0x\necho d\n", 10), "\necho d"},
      {"in the last line", std::string("echo e\nset f\0 6\n", 16), "echo e\nset f"},
      {"two in one line", std::string("a\0b\0c\nd\n", 8), "a\nd"},
  };
  for (const nulCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    input.send(c.sent);
    const char* line = Sys_ReadConsoleLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), c.expected);
  }
  // A line cut by a NUL before its newline came keeps the cut when it completes, and
  // at end of input.
  input.send(std::string("say hi\0there", 12));
  EXPECT_EQ(poll(), "<none>");
  input.send(" again\nsay next\nlast\0gone");
  EXPECT_EQ(poll(), "say hi\nsay next");
  input.closeWriteEnd();
  EXPECT_EQ(poll(), "last");
}

TEST_F(ConsoleFixture, EndOfInputGivesTheLastLineAndStopsWithoutAMessage) {
  StdinPipe input;
  printedBy([] { Sys_ConsoleStartup(); });
  input.send("echo a\nquit");
  EXPECT_EQ(poll(), "echo a");
  input.closeWriteEnd();
  std::string printed = printedBy([] {
    EXPECT_EQ(poll(), "quit");
    EXPECT_EQ(poll(), "<none>");
    EXPECT_EQ(poll(), "<none>");
  });
  EXPECT_EQ(printed, "");
}

TEST_F(ConsoleFixture, ClosedStandardInputStopsThePollingForGood) {
  StdinPipe input;
  const int pipeRead = dup(STDIN_FILENO);
  close(STDIN_FILENO);  // started detached, with no standard input at all
  printedBy([] { Sys_ConsoleStartup(); });
  EXPECT_EQ(poll(), "<none>");
  dup2(pipeRead, STDIN_FILENO);  // whatever gets descriptor 0 later is not read
  close(pipeRead);
  input.send("quit\n");
  EXPECT_EQ(poll(), "<none>");
}

TEST_F(ConsoleFixture, OverlongLineIsDroppedWholeWithAWarning) {
  StdinPipe input;
  printedBy([] { Sys_ConsoleStartup(); });
  input.send(std::string(300, 'a') + "\nstatus\n");
  std::string line = "<none>";
  const std::string printed = printedBy([&] {
    for (int i = 0; i < 8 && line == "<none>"; ++i) {
      line = poll();
    }
  });
  EXPECT_EQ(line, "status");  // no piece of the long line ran
  EXPECT_NE(printed.find("WARNING: console input line longer than 255 characters dropped"), std::string::npos);

  // 255 characters still make a line.
  input.send(std::string(255, 'b') + "\n");
  line = "<none>";
  for (int i = 0; i < 4 && line == "<none>"; ++i) {
    line = poll();
  }
  EXPECT_EQ(line, std::string(255, 'b'));
}

TEST_F(ConsoleFixture, ContinueSetsTheConsoleUpAgainAtTheNextPoll) {
  StdinPipe input;
  printedBy([] { Sys_ConsoleStartup(); });
  // A stopped and continued shell job may come back with blocking input.
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);
  std::raise(SIGCONT);
  EXPECT_EQ(printedBy([] { EXPECT_EQ(poll(), "<none>"); }), "tty console mode disabled\n");
  EXPECT_NE(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK, 0);
  input.send("echo back\n");
  EXPECT_EQ(poll(), "echo back");
}

// ---- Printing ----

TEST(ConsoleSafeChar, ShowsControlBytesAsQuestionMarks) {
  struct safeCase_t {
    std::string in;
    std::string out;
  };
  const safeCase_t cases[] = {
      {"plain text\n", "plain text\n"},
      {"tab\there", "tab\there"},
      {"\x1b[2J\x1b]0;owned\x07", "?[2J?]0;owned?"},
      {"bell\a back\b cr\r", "bell? back? cr?"},
      {std::string("nul\x01\x1f\x7f", 6), "nul???"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // bytes above 127 are left to the terminal
      {"^1red^7", "^1red^7"},
  };
  for (const safeCase_t& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    Sys_SanitizeConsoleText(text.data());
    EXPECT_EQ(text, c.out);
  }
  Sys_SanitizeConsoleText(nullptr);
}

TEST_F(ConsoleFixture, OutputGoesToStandardErrorWithControlBytesReplaced) {
  EXPECT_EQ(stderrOf([] { Sys_ConsoleOutput("player \x1b[31mEvil\x1b[0m joined\n"); }),
            "player ?[31mEvil?[0m joined\n");
  EXPECT_EQ(stderrOf([] { Sys_ConsoleOutput(""); }), "");
  EXPECT_EQ(stderrOf([] { Sys_ConsoleOutput(nullptr); }), "");
  const std::string big(10000, 'z');
  EXPECT_EQ(stderrOf([&] { Sys_ConsoleOutput(big.c_str()); }), big);
}

TEST_F(ConsoleFixture, AnsiColorTurnsColourCodesIntoEscapes) {
  Cvar_AssignString("com_ansiColor", "1");
  EXPECT_EQ(stderrOf([] { Sys_ConsoleOutput("^1Hello^7 world\n"); }),
            "\x1b[31mHello\x1b[0m world\x1b[0m\n");
  // Sanitising comes first: only the engine's own sequences reach the terminal.
  EXPECT_EQ(stderrOf([] { Sys_ConsoleOutput("^2ok\x1b[5m\n"); }), "\x1b[32mok?[5m\x1b[0m\n");
}

TEST(ConsoleAnsiColors, MapsTheLowThreeBitsOfTheColourCharacter) {
  EXPECT_EQ(stderrOf([] { Sys_PrintAnsiColors("^0^1^2^3^4^5^6^7"); }),
            "\x1b[30m\x1b[31m\x1b[32m\x1b[33m\x1b[34m\x1b[36m\x1b[35m\x1b[0m");
  EXPECT_EQ(stderrOf([] { Sys_PrintAnsiColors("^a^H^9x"); }), "\x1b[31m\x1b[30m\x1b[31mx");
  // A caret without a letter or digit is text.
  EXPECT_EQ(stderrOf([] { Sys_PrintAnsiColors("5^ ^.^"); }), "5^ ^.^");
}

TEST(ConsoleAnsiColors, LongTextIsWrittenWhole) {
  const std::string text = "^3" + std::string(9000, 'y') + "\n";
  EXPECT_EQ(stderrOf([&] { Sys_PrintAnsiColors(text.c_str()); }),
            "\x1b[33m" + std::string(9000, 'y') + "\x1b[0m\n");
}

}  // namespace
