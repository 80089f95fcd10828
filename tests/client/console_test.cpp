// The console's text ring: colour codes, word wrap, line feeds and carriage returns,
// notify times, scrolling, toggling, the drop animation, "clear" and "condump".
#include <fstream>
#include <sstream>

#include "keys_fixture.h"

namespace keytest {
namespace {

// The characters of a ring line, trailing blanks removed.
std::string lineText(int32_t line) {
  const clientConsole_t& con = clConsole();
  std::string text;
  for (int32_t i = 0; i < con.lineWidth; i++) {
    text += static_cast<char>(con.text[(line % con.totalLines) * con.lineWidth + i] & 0xFF);
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

int32_t colorAt(int32_t line, int32_t column) {
  const clientConsole_t& con = clConsole();
  return con.text[(line % con.totalLines) * con.lineWidth + column] >> 8;
}

TEST_F(KeysTest, FirstTextSetsUpTheRing) {
  const clientConsole_t& con = clConsole();
  EXPECT_EQ(con.initialized, 0);
  Con_AppendText("hello\n");
  EXPECT_EQ(con.initialized, 1);
  EXPECT_EQ(con.lineWidth, 78);
  EXPECT_EQ(con.totalLines, 420);
  EXPECT_EQ(con.currentLine, 420);
  EXPECT_EQ(con.displayLine, 420);
  EXPECT_EQ(lineText(419), "hello");
  EXPECT_EQ(con.text[420 % 420 * 78], CONSOLE_BLANK_CELL);
  EXPECT_FLOAT_EQ(con.inputColor[3], 1.0f);
}

struct wrapCase_t {
  const char* what;
  std::string text;
  std::vector<std::string> lines;  // from line 419 on
};

TEST_F(KeysTest, WordWrapLineEndsAndCarriageReturns) {
  // 69 letters and a blank: the next word starts at column 70.
  const std::string seventy = std::string(69, 's') + " ";
  const std::string hundred(100, 'w');
  const wrapCase_t cases[] = {
      {"a 10-character word at column 70 moves to a new line", seventy + "abcdefghij",
       {std::string(69, 's'), "abcdefghij"}},
      // Its rest is measured again at every character: once fewer than 78 are left
      // and they would not fit, they move to a line of their own.
      {"a 100-character word at column 70 breaks at the line end", seventy + hundred,
       {seventy + hundred.substr(0, 8), hundred.substr(8, 15), hundred.substr(23)}},
      {"a word ending before the last column stays", seventy + "1234567", {seventy + "1234567", ""}},
      {"a word reaching the last column moves", seventy + "12345678", {std::string(69, 's'), "12345678"}},
      {"carriage return overwrites from column 0", "abcdef\rXY", {"XYcdef"}},
      {"CR LF mixes", "one\r\ntwo\n\rthree\r\r", {"one", "two", "three"}},
      {"a caret at the end is a character", "caret^", {"caret^"}},
      {"a caret before a blank is a character", "a^ b", {"a^ b"}},
  };
  for (const wrapCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    ResetKeysAndConsole();
    Con_AppendText(c.text.c_str());
    for (size_t i = 0; i < c.lines.size(); i++) {
      EXPECT_EQ(lineText(419 + static_cast<int32_t>(i)), c.lines[i]) << i;
    }
  }
}

TEST_F(KeysTest, ColourCodesColourTheCellsAfterThem) {
  Con_AppendText("^1abc^7d^");
  EXPECT_EQ(lineText(419), "abcd^");
  EXPECT_EQ(colorAt(419, 0), 1);
  EXPECT_EQ(colorAt(419, 2), 1);
  EXPECT_EQ(colorAt(419, 3), 7);
  // Letters take their low three bits: 'a' is 97, colour 1; each text starts white.
  Con_AppendText("\n^az");
  EXPECT_EQ(colorAt(420, 0), 1);
  Con_AppendText("q");
  EXPECT_EQ(colorAt(420, 1), 7);
}

TEST_F(KeysTest, NotifyTimesAndTheSkipNotifyPrefix) {
  const clientConsole_t& con = clConsole();
  clHost().realTime = 5000;
  Con_AppendText("first\n");
  EXPECT_EQ(con.notifyTimes[419 % 4], 5000);
  EXPECT_EQ(con.notifyTimes[420 % 4], 5000);  // the line being written
  clHost().realTime = 6000;
  Con_AppendText("[skipnotify]quiet\n");
  EXPECT_EQ(lineText(420), "quiet");
  EXPECT_EQ(con.notifyTimes[420 % 4], 0);
  // Case matters for the prefix.
  Con_AppendText("[SKIPNOTIFY]loud\n");
  EXPECT_EQ(lineText(421), "[SKIPNOTIFY]loud");
  EXPECT_EQ(con.notifyTimes[421 % 4], 6000);
  // Index 3 stands before index 0.
  ResetKeysAndConsole();
  Con_AppendText("a\nb\nc\nd\ne");  // current line 423, slot 3
  Con_AppendText("\n");             // current line 424, slot 0
  Con_AppendText("[skipnotify]x");
  EXPECT_EQ(con.notifyTimes[3], 0);
}

TEST_F(KeysTest, NoprintDropsText) {
  Cvar_Get("cl_noprint", "1", 0);
  Con_AppendText("hidden\n");
  EXPECT_EQ(clConsole().initialized, 0);
  Cvar_AssignString("cl_noprint", "0");
}

TEST_F(KeysTest, ScrollingFollowsNewTextUnlessScrolledBack) {
  clientConsole_t& con = clConsole();
  Con_ScrollTop();  // before any text: the newest line, never past it
  for (int32_t i = 0; i < 100; i++) Con_AppendText("line\n");
  EXPECT_EQ(con.currentLine, 519);
  EXPECT_EQ(con.displayLine, 519);
  Con_ScrollUp();
  EXPECT_EQ(con.displayLine, 517);
  Con_AppendText("more\n");
  EXPECT_EQ(con.displayLine, 517);
  Con_ScrollBottom();
  EXPECT_EQ(con.displayLine, 520);
  Con_ScrollDown();
  EXPECT_EQ(con.displayLine, 520);
  Con_ScrollTop();
  EXPECT_EQ(con.displayLine, 420);
  for (int32_t i = 0; i < 300; i++) Con_ScrollUp();
  EXPECT_EQ(con.displayLine, 520 - 420 + 1);
  // Right after set-up the top would be line 420, past the newest (419).
  ResetKeysAndConsole();
  Con_AppendText("x");
  Con_ScrollTop();
  EXPECT_EQ(con.displayLine, con.currentLine);
  EXPECT_EQ(con.displayLine, 419);
}

TEST_F(KeysTest, ClearBlanksTheRing) {
  for (int32_t i = 0; i < 5; i++) Con_AppendText("text\n");
  Con_ScrollUp();
  run("clear");
  EXPECT_EQ(lineText(419), "");
  EXPECT_EQ(clConsole().displayLine, clConsole().currentLine);
}

TEST_F(KeysTest, ToggleDismissAndTheDropAnimation) {
  clientConsole_t& con = clConsole();
  clientKeyInput_t& input = clKeyInput();
  clLink().state = CONN_ACTIVE;
  std::snprintf(input.consoleLine.text, sizeof(input.consoleLine.text), "typed");
  con.notifyTimes[2] = 77;
  Con_Toggle_f();
  EXPECT_EQ(input.focusMask, KEYFOCUS_CONSOLE);
  EXPECT_STREQ(input.consoleLine.text, "");
  EXPECT_EQ(con.notifyTimes[2], 0);
  clHost().realFrameMsec = 100;  // 3 x 0.1 s: 0.3 of the screen per frame
  Con_AnimateDrop();
  EXPECT_FLOAT_EQ(con.displayFraction, 0.3f);
  Con_AnimateDrop();
  EXPECT_FLOAT_EQ(con.displayFraction, 0.5f);
  Con_Toggle_f();
  Con_AnimateDrop();
  EXPECT_NEAR(con.displayFraction, 0.2f, 1e-6f);
  Con_AnimateDrop();
  EXPECT_FLOAT_EQ(con.displayFraction, 0.0f);
  // Without autoclear the line stays.
  Cvar_AssignString("con_autoclear", "0");
  std::snprintf(input.consoleLine.text, sizeof(input.consoleLine.text), "kept");
  Con_Toggle_f();
  EXPECT_STREQ(input.consoleLine.text, "kept");
  Cvar_AssignString("con_autoclear", "1");
  con.displayFraction = 0.4f;
  Con_Dismiss();
  EXPECT_EQ(input.focusMask, 0);
  EXPECT_FLOAT_EQ(con.displayFraction, 0.0f);
  EXPECT_STREQ(input.consoleLine.text, "");
  // Disconnected with only the console open, toggling leaves it open.
  clLink().state = CONN_DISCONNECTED;
  input.focusMask = KEYFOCUS_CONSOLE;
  Con_Toggle_f();
  EXPECT_EQ(input.focusMask, KEYFOCUS_CONSOLE);
}

// A ring written under another geometry is laid out again: the newest lines kept,
// newest at row 419, each cut to the narrower width.
TEST_F(KeysTest, ApplyingTheLineWidthKeepsTheNewestLines) {
  clientConsole_t& con = clConsole();
  con.initialized = 1;
  con.lineWidth = 100;
  con.totalLines = 300;
  con.currentLine = 450;
  for (int32_t line = 0; line < 300; line++) {
    for (int32_t column = 0; column < 100; column++) {
      con.text[line * 100 + column] = static_cast<uint16_t>((3 << 8) | ('a' + (line + column) % 26));
    }
  }
  con.notifyTimes[1] = 9;
  Con_ApplyLineWidth();
  EXPECT_EQ(con.lineWidth, 78);
  EXPECT_EQ(con.totalLines, 420);
  EXPECT_EQ(con.currentLine, 419);
  EXPECT_EQ(con.displayLine, 419);
  EXPECT_EQ(con.notifyTimes[1], 0);
  // Line 450 was ring row 150, line 151 row 151: the 300 kept end at row 419.
  EXPECT_EQ(con.text[419 * 78], static_cast<uint16_t>((3 << 8) | ('a' + 150 % 26)));
  EXPECT_EQ(con.text[418 * 78 + 77], static_cast<uint16_t>((3 << 8) | ('a' + (149 + 77) % 26)));
  EXPECT_EQ(con.text[120 * 78], static_cast<uint16_t>((3 << 8) | ('a' + 151 % 26)));
  EXPECT_EQ(con.text[119 * 78], CONSOLE_BLANK_CELL);
  // Applied again: nothing moves.
  Con_ApplyLineWidth();
  EXPECT_EQ(con.currentLine, 419);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(KeysTest, CondumpWritesTheTextFromTheFirstNonBlankLine) {
  Con_AppendText("^3first line   \n\nsecond ^1red\nunfinished");
  EXPECT_EQ(run("condump x"), "Dumped console text to x.txt.\n");
  const std::string dumped = readFile(files_.homePath() + "/basek3/x.txt");
  EXPECT_EQ(dumped, "first line\n\nsecond red\nunfinished\n");
}

TEST_F(KeysTest, CondumpRefusals) {
  Con_AppendText("text\n");
  const struct {
    const char* line;
    const char* printed;
  } cases[] = {
      {"condump", "usage: condump <filename>\n"},
      {"condump a b", "usage: condump <filename>\n"},
      {"condump x.log", "Con_Dump_f: Only the \".txt\" extension is supported by this command!\n"},
      {"condump notes.TXT", "Dumped console text to notes.TXT.\n"},
      {"condump ../escape.txt", "WARNING: refusing to create relative path"},
  };
  for (const auto& c : cases) {
    const std::string printed = run(c.line);
    EXPECT_EQ(printed.substr(0, std::strlen(c.printed)), c.printed) << c.line;
  }
  EXPECT_NE(run("condump ../escape.txt").find("ERROR: couldn't open ../escape.txt.\n"), std::string::npos);
  EXPECT_TRUE(readFile(files_.homePath() + "/escape.txt").empty());
}

}  // namespace
}  // namespace keytest
