// The console history file "k3history": what entered lines save, reading it back in
// order, and damaged files (oversized, truncated, numbers out of a line's room).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "keys_fixture.h"

namespace keytest {
namespace {

// Checks the console history by typing lines through the client's key handlers, reading the bytes
// saved to disk, and loading them again. A test either enters lines or plants a file, clears the
// key state, calls load(), then compares history() with the expected lines. Each saved record is
// cursor, scroll, length and text separated by blanks, newest record first, while history() lists
// oldest first. The state is global, so without the reset before a load, lines still in memory
// could pass for loaded ones.
class HistoryTest : public KeysTest {
 protected:
  std::string historyPath() const { return files_.homePath() + "/basek3/k3history"; }
  // A missing file gives an empty string here, the same as an empty file.
  std::string savedFile() const {
    std::ifstream in(historyPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Failures of mkdir are ignored, so the directories may already exist. The temporary stream
  // closes at the end of its statement, so the bytes are written out before a following load().
  void writeFile(const std::string& contents) const {
    mkdir(files_.homePath().c_str(), 0700);
    mkdir((files_.homePath() + "/basek3").c_str(), 0700);
    std::ofstream(historyPath(), std::ios::binary) << contents;
  }
  // The history is saved during the key press. The release readies the key for the next call, and
  // the command buffer is then run with its output discarded.
  static void enter(const std::string& line) {
    clKeyInput().focusMask = KEYFOCUS_CONSOLE;
    for (unsigned char c : line) CL_HandleCharInput(c);
    PrintedBy([] { CL_HandleKeyInput(KEY_ENTER, 1, 0); });
    CL_HandleKeyInput(KEY_ENTER, 0, 0);
    PrintedBy([] { Cbuf_RunPending(); });
  }
  // Returns what loading printed, not the lines; those come from history().
  static std::string load() {
    return PrintedBy([] { Con_LoadHistory(); });
  }
  // Reads slots from 0 up, which is oldest first only while the slots have not wrapped round. Past
  // 32 entered lines, reset and load before calling it.
  static std::vector<std::string> history() {
    std::vector<std::string> out;
    const clientKeyInput_t& input = clKeyInput();
    for (int32_t i = 0; i < input.historyNext && i < CONSOLE_HISTORY_LINES; i++) {
      out.emplace_back(input.historyLines[i].text);
    }
    return out;
  }
};

TEST_F(HistoryTest, EnteredLinesAreSavedNewestFirstAndReadBack) {
  Cvar_AssignString("con_autochat", "0");
  enter("first");
  enter("with blanks  in it");
  EXPECT_EQ(savedFile(), "18 0 18 with blanks  in it 5 0 5 first ");
  ResetKeysAndConsole();
  EXPECT_EQ(load(), "");
  EXPECT_EQ(history(), (std::vector<std::string>{"first", "with blanks  in it"}));
  EXPECT_EQ(clKeyInput().historyCursor, 2);
  EXPECT_EQ(clKeyInput().historyLines[1].cursor, 18);
  // The width is not among the three saved numbers, so loading has to set it.
  EXPECT_EQ(clKeyInput().historyLines[1].widthInChars, CONSOLE_LINE_WIDTH);
}

TEST_F(HistoryTest, FortyLinesKeepTheNewest32InOrder) {
  Cvar_AssignString("con_autochat", "0");
  std::vector<std::string> entered;
  for (int32_t i = 0; i < 40; i++) {
    entered.push_back("line" + std::to_string(i));
    enter(entered.back());
  }
  EXPECT_LE(savedFile().size(), 1023u);
  ResetKeysAndConsole();
  load();
  EXPECT_EQ(history(), std::vector<std::string>(entered.begin() + 8, entered.end()));
}

TEST_F(HistoryTest, SavingStopsBeforeTheFileWouldPass1023Bytes) {
  Cvar_AssignString("con_autochat", "0");
  for (int32_t i = 0; i < 10; i++) enter(std::string(200, static_cast<char>('a' + i)));
  const std::string saved = savedFile();
  EXPECT_LE(saved.size(), 1023u);
  ResetKeysAndConsole();
  load();
  const std::vector<std::string> lines = history();
  // A record takes at least 211 bytes: 200 characters, three numbers and their blanks. Four fit in
  // 1023 bytes, but five need at least 1055, so only 'g' to 'j' survive.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), std::string(200, 'j'));
  EXPECT_EQ(lines.front(), std::string(200, 'g'));
}

struct damageCase_t {
  const char* what;
  std::string file;
  const char* printed;  // with developer set
  std::vector<std::string> loaded;
};

TEST_F(HistoryTest, DamagedFilesLoadWhatPrecedesTheDamage) {
  Cvar_Get("developer", "1", 0);
  // Records before the damage are the newer ones: in "2 0 2 bb 3 0 9 abc" the second record
  // promises 9 characters and has 3, so only "bb" loads.
  const damageCase_t cases[] = {
      {"well formed", "2 0 2 bb 1 0 1 a ", "", {"a", "bb"}},
      {"truncated text", "2 0 2 bb 3 0 9 abc", "^3WARNING: probable corrupt history\n", {"bb"}},
      {"missing number", "2 0 2 bb 3 0", "", {"bb"}},
      {"not a number", "2 0 2 bb x y z abc ", "", {"bb"}},
      {"length past a line's room", "2 0 2 bb 0 0 300 " + std::string(300, 'z') + " ",
       "^3WARNING: probable corrupt history\n", {"bb"}},
      {"negative length", "0 0 -5 abc ", "^3WARNING: probable corrupt history\n", {}},
      {"cursor and scroll outside the text are clamped", "999 -7 3 abc ", "", {"abc"}},
      {"control bytes end the line", std::string("0 0 5 ab\ncd ", 12), "", {"ab"}},
      {"empty file", "", "", {}},
      {"oversized", std::string(1024, ' '), "Couldn't read k3history.\n", {"kept"}},
  };
  for (const damageCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    ResetKeysAndConsole();
    // What was there before a refused file stays.
    std::snprintf(clKeyInput().historyLines[0].text, EDIT_LINE_SIZE, "kept");
    // Makes "kept" count as history. A file that is read but yields no line must clear it; only
    // the oversized one leaves it.
    clKeyInput().historyNext = 1;
    writeFile(c.file);
    EXPECT_EQ(load(), c.printed);
    EXPECT_EQ(history(), c.loaded);
    const clientKeyInput_t& input = clKeyInput();
    // Checks every slot, not just the loaded ones, since a bad cursor or length could sit in any
    // of them.
    for (const editLine_t& line : input.historyLines) {
      const int32_t length = static_cast<int32_t>(strnlen(line.text, EDIT_LINE_SIZE));
      EXPECT_LE(length, EDIT_LINE_MAX_CHARS);
      EXPECT_GE(line.cursor, 0);
      EXPECT_LE(line.cursor, length);
      EXPECT_GE(line.scroll, 0);
    }
  }
  Cvar_AssignString("developer", "0");
}

TEST_F(HistoryTest, MissingFileAndWriteFailure) {
  // Creates the parent directories, so that after the removal only the file itself is missing.
  writeFile("");
  std::remove(historyPath().c_str());
  EXPECT_EQ(load(), "Couldn't read k3history.\n");
  // A directory where the file should be: the write fails, the lines stay in memory.
  ASSERT_EQ(mkdir(historyPath().c_str(), 0700), 0);
  Cvar_AssignString("con_autochat", "0");
  clKeyInput().focusMask = KEYFOCUS_CONSOLE;
  for (unsigned char c : std::string("kept")) CL_HandleCharInput(c);
  // enter() would discard this output, so the key press is made here to capture the message.
  const std::string printed = PrintedBy([] { CL_HandleKeyInput(KEY_ENTER, 1, 0); });
  EXPECT_NE(printed.find("Couldn't write k3history.\n"), std::string::npos) << printed;
  EXPECT_EQ(history(), std::vector<std::string>{"kept"});
  rmdir(historyPath().c_str());
}

}  // namespace
}  // namespace keytest
