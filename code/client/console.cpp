// The console's text ring: every printed text lands here (colour codes, word wrap,
// line and carriage returns, the notify times of the newest lines), the drop animation,
// toggling and dismissing, scrolling, the chat commands, "clear" and "condump".
// May call: the core (commands, cvars, completion, printing, strings), the file system
// and the key routing.
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "files/files.h"

namespace {

// Keeps printed text in a ring of fixed-width rows of character cells. Line numbers keep growing
// and are reduced to a row by a modulo, so a new line takes over the oldest row. Printing moves
// the current line, while scrolling moves just the displayed one, which follows new text as long
// as it stands at the bottom. The geometry has to be set before a row is addressed, and the first
// print sees to that. Opening and closing flip a key focus bit, from which the drop animation
// works out its target each frame.
constexpr const char* SKIP_NOTIFY = "[skipnotify]";
constexpr int32_t SKIP_NOTIFY_LENGTH = 12;
constexpr int32_t DUMP_NAME_SIZE = 64;
constexpr int32_t CHAT_WIDTH = 30;
constexpr int32_t TEAM_CHAT_WIDTH = 25;

clientConsole_t console;

bool lineWidthSet() { return console.lineWidth == CONSOLE_LINE_WIDTH && console.totalLines == CONSOLE_TOTAL_LINES; }

uint16_t* lineCells(int32_t line) { return &console.text[(line % console.totalLines) * console.lineWidth]; }

void blankLine(int32_t line) {
  uint16_t* cells = lineCells(line);
  for (int32_t i = 0; i < console.lineWidth; i++) {
    cells[i] = CONSOLE_BLANK_CELL;
  }
}

// Stamps the line being finished with the current time, or with 0 if it is not to appear as a
// notice. The view moves along only if it was at the newest line, so a reader who has scrolled
// back isn't pulled away.
void newLine(bool skipNotify) {
  if (console.currentLine >= 0) {
    console.notifyTimes[console.currentLine % CONSOLE_NOTIFY_LINES] = skipNotify ? 0 : clHost().realTime;
  }
  console.column = 0;
  if (console.displayLine == console.currentLine) {
    console.displayLine++;
  }
  console.currentLine++;
  // The row still holds the oldest line's text and must be emptied before it is reused.
  blankLine(console.currentLine);
}

void clearInputLine() {
  clientKeyInput_t& input = clKeyInput();
  Com_ClearEditLine(&input.consoleLine);
  input.consoleLine.widthInChars = input.consoleLineWidth;
}

// A target of -1 names no single player. The focus bit is flipped, not set, so a call while the
// chat line is already open closes it.
void startChat(int32_t target, int32_t team, int32_t width) {
  clientKeyInput_t& input = clKeyInput();
  input.chatTargetClient = target;
  input.chatToTeam = team;
  Com_ClearEditLine(&input.chatLine);
  input.chatLine.widthInChars = width;
  Key_SetFocusMask(input.focusMask ^ KEYFOCUS_CHAT);
}

// Sends a press and a release, so the key isn't left held down.
void sendEscape() {
  const int32_t now = Com_ElapsedMsec();
  CL_HandleKeyInput(KEY_ESCAPE, 1, now);
  CL_HandleKeyInput(KEY_ESCAPE, 0, now);
}

void startChatAll() { startChat(-1, 0, CHAT_WIDTH); }
void startTeamChat() { startChat(-1, 1, TEAM_CHAT_WIDTH); }
// Both ask the client-game module for a player; with no such module loaded (this
// client has none yet) they do nothing.
void startTargetChat() {}
void startAttackerChat() {}

// Blanks the cells but leaves the current line and column, so printing goes on from the same
// place.
void wipeText() {
  for (uint16_t& cell : console.text) {
    cell = CONSOLE_BLANK_CELL;
  }
  console.displayLine = console.currentLine;
}

void dumpText() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("usage: condump <filename>\n");
    return;
  }
  char name[DUMP_NAME_SIZE];
  K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
  // A name without an extension gets .txt. One with another extension keeps it and is refused by
  // the next test.
  K_AddDefaultExtension(name, sizeof(name), ".txt");
  if (!K_HasExtension(name, ".txt")) {
    Com_PrintMessage("Con_Dump_f: Only the \".txt\" extension is supported by this command!\n");
    return;
  }
  const fsHandle_t handle = FS_FOpenFileWrite(name);
  if (handle == 0) {
    Com_PrintMessage("ERROR: couldn't open %s.\n", name);
    return;
  }
  Com_PrintMessage("Dumped console text to %s.\n", name);
  Con_ApplyLineWidth();
  int32_t line = console.currentLine - console.totalLines + 1;
  if (line < 0) {
    line = 0;
  }
  // Skips the blank rows before the first text. If all are blank, the line number ends past the
  // newest one and the file stays empty.
  for (; line <= console.currentLine; line++) {
    const uint16_t* cells = lineCells(line);
    bool blank = true;
    for (int32_t i = 0; i < console.lineWidth && blank; i++) {
      blank = (cells[i] & 0xFF) == ' ';
    }
    if (!blank) {
      break;
    }
  }
  char text[CONSOLE_LINE_WIDTH + 2];
  for (; line <= console.currentLine; line++) {
    const uint16_t* cells = lineCells(line);
    int32_t length = 0;
    for (int32_t i = 0; i < console.lineWidth; i++) {
      text[i] = static_cast<char>(cells[i] & 0xFF);
      if (text[i] != ' ') {
        // Ends up one past the last character that isn't a space, so trailing blanks are dropped.
        // A row without text gives 0 and is written as a bare newline.
        length = i + 1;
      }
    }
    text[length] = '\n';
    FS_Write(text, length + 1, handle);
  }
  FS_CloseHandle(handle);
}

void completeDumpName(const char*, int32_t argNumber) {
  if (argNumber == 2) {
    Com_CompleteFileName("", "txt", 0, 1);
  }
}

struct consoleCommandRow_t {
  const char* name;
  commandHandler_t handler;
};
// Setup and teardown both walk this table, so a command added here is also removed again.
constexpr consoleCommandRow_t CONSOLE_COMMANDS[] = {
    {"toggleconsole", Con_Toggle_f}, {"togglemenu", sendEscape},         {"messagemode", startChatAll},
    {"messagemode2", startTeamChat}, {"messagemode3", startTargetChat}, {"messagemode4", startAttackerChat},
    {"clear", wipeText},             {"condump", dumpText},
};

}  // namespace

const float CONSOLE_COLORS[8][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};

clientConsole_t& clConsole() { return console; }

void Con_ApplyLineWidth() {
  // Expects a width other than the final one when there is work to do. The text is then copied
  // aside, the ring blanked and the old lines laid back with the newest in the last row, which is
  // why the line numbers restart there.
  if (console.lineWidth == CONSOLE_LINE_WIDTH) {
    return;
  }
  const int32_t oldWidth = console.lineWidth;
  const int32_t oldTotal = console.totalLines;
  console.lineWidth = CONSOLE_LINE_WIDTH;
  console.totalLines = CONSOLE_TOTAL_LINES;
  // Static because a copy of the whole ring would be large for the stack.
  static uint16_t old[CONSOLE_TEXT_CELLS];
  std::memcpy(old, console.text, sizeof(old));
  for (uint16_t& cell : console.text) {
    cell = CONSOLE_BLANK_CELL;
  }
  // Only a geometry that fits the ring was ever written.
  if (oldWidth > 0 && oldTotal > 0 && static_cast<int64_t>(oldWidth) * oldTotal <= CONSOLE_TEXT_CELLS) {
    const int32_t lines = oldTotal < CONSOLE_TOTAL_LINES ? oldTotal : CONSOLE_TOTAL_LINES;
    const int32_t columns = oldWidth < CONSOLE_LINE_WIDTH ? oldWidth : CONSOLE_LINE_WIDTH;
    const int32_t oldCurrent = console.currentLine < 0 ? 0 : console.currentLine;
    for (int32_t k = 0; k < lines; k++) {
      const int32_t from = ((oldCurrent - k) % oldTotal + oldTotal) % oldTotal;
      std::memcpy(&console.text[(CONSOLE_TOTAL_LINES - 1 - k) * CONSOLE_LINE_WIDTH], &old[from * oldWidth],
                  sizeof(uint16_t) * static_cast<size_t>(columns));
    }
  }
  Con_ResetNotifyTimes();
  console.currentLine = CONSOLE_TOTAL_LINES - 1;
  console.displayLine = CONSOLE_TOTAL_LINES - 1;
}

void Con_AppendText(const char* text) {
  if (!text) {
    return;
  }
  bool skipNotify = false;
  if (std::strncmp(text, SKIP_NOTIFY, SKIP_NOTIFY_LENGTH) == 0) {
    text += SKIP_NOTIFY_LENGTH;
    skipNotify = true;
  }
  if (Cvar_ReadInteger("cl_noprint") != 0) {
    return;
  }
  if (!console.initialized) {
    // An impossible width makes Con_ApplyLineWidth do its work, and since it isn't positive, no
    // old text is copied.
    console.lineWidth = -1;
    for (float& c : console.inputColor) {
      c = 1.0f;
    }
    Con_ApplyLineWidth();
    console.initialized = 1;
  } else if (!lineWidthSet()) {
    Con_ApplyLineWidth();
  }
  int32_t color = 7;
  // Where the word under the current position ends: found once per word, so that a
  // long word costs its length once rather than at every character.
  const char* wordEnd = text;
  for (const char* p = text; *p;) {
    if (K_IsColorEscape(p)) {
      // Keeps the low three bits of the character, so '1' gives 1 and '9' also gives 1. The escape
      // takes up no column.
      color = p[1] & 7;
      p += 2;
      continue;
    }
    if (p >= wordEnd) {
      wordEnd = p;
      while (static_cast<unsigned char>(*wordEnd) > ' ') {
        wordEnd++;
      }
    }
    const int32_t wordLength = static_cast<int32_t>(wordEnd - p);
    // Moves a word that would reach the edge to a new line. At width 80 and column 75, a word of 5
    // moves and one of 4 stays. A word of 100 starting at column 0 isn't moved at first, but after
    // 21 characters the remaining 79 count as a word that fits on a line and go to the next one.
    if (wordLength < console.lineWidth && wordLength + console.column >= console.lineWidth) {
      newLine(skipNotify);
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      newLine(skipNotify);
    } else if (c == '\r') {
      console.column = 0;
    } else {
      // The colour goes in the high byte and the character in the low one: an 'A' in colour 1 is
      // 0x0141.
      lineCells(console.currentLine)[console.column] = static_cast<uint16_t>((color << 8) | c);
      console.column++;
      // Wrapping as soon as the row is full keeps the column below the width, so the write above
      // stays inside its row.
      if (console.column >= console.lineWidth) {
        newLine(skipNotify);
      }
    }
    p++;
  }
  if (console.currentLine >= 0) {
    const int32_t slot = console.currentLine % CONSOLE_NOTIFY_LINES;
    if (skipNotify) {
      // Slot 0 has no slot before it, so the step back wraps to the last one.
      console.notifyTimes[slot == 0 ? CONSOLE_NOTIFY_LINES - 1 : slot - 1] = 0;
    } else {
      console.notifyTimes[slot] = clHost().realTime;
    }
  }
}

void Con_AnimateDrop() {
  console.targetFraction = (clKeyInput().focusMask & KEYFOCUS_CONSOLE) ? 0.5f : 0.0f;
  // The speed is in screen fractions per second: 3 at a 16 ms frame gives a step of 0.048, so a
  // full drop to 0.5 takes 11 frames. The clamps below stop it from overshooting and swinging
  // around the target.
  const float step = Cvar_ReadFloat("scr_conspeed") * static_cast<float>(clHost().realFrameMsec) * 0.001f;
  if (console.targetFraction < console.displayFraction) {
    console.displayFraction -= step;
    if (console.displayFraction < console.targetFraction) {
      console.displayFraction = console.targetFraction;
    }
  } else if (console.targetFraction > console.displayFraction) {
    console.displayFraction += step;
    if (console.displayFraction > console.targetFraction) {
      console.displayFraction = console.targetFraction;
    }
  }
}

void Con_Toggle_f() {
  clientKeyInput_t& input = clKeyInput();
  // With no connection and the console as the sole key focus, closing it would leave nothing to
  // take the keys.
  if (clLink().state == CONN_DISCONNECTED && input.focusMask == KEYFOCUS_CONSOLE) {
    return;
  }
  if (Cvar_ReadInteger("con_autoclear") != 0) {
    Com_ClearEditLine(&input.consoleLine);
  }
  input.consoleLine.widthInChars = input.consoleLineWidth;
  Con_ResetNotifyTimes();
  // Just the bit changes here; Con_AnimateDrop slides the console during the following frames.
  input.focusMask ^= KEYFOCUS_CONSOLE;
}

// Closes the console at once: both fractions are set to 0, so no slide is shown, unlike with
// Con_Toggle_f.
void Con_Dismiss() {
  if (Cvar_ReadInteger("cl_running") == 0) {
    return;
  }
  clearInputLine();
  Con_ResetNotifyTimes();
  clKeyInput().focusMask &= ~KEYFOCUS_CONSOLE;
  console.targetFraction = 0.0f;
  console.displayFraction = 0.0f;
}

void Con_ResetNotifyTimes() {
  for (int32_t& time : console.notifyTimes) {
    time = 0;
  }
}

void Con_ScrollUp() {
  console.displayLine -= 2;
  // Lines before this one have been overwritten in the ring, so the view may not go further back.
  const int32_t oldest = console.currentLine - console.totalLines + 1;
  if (console.displayLine < oldest) {
    console.displayLine = oldest;
  }
}

void Con_ScrollDown() {
  console.displayLine += 2;
  if (console.displayLine > console.currentLine) {
    console.displayLine = console.currentLine;
  }
}

void Con_ScrollTop() {
  const int32_t oldest = console.currentLine - console.totalLines + 1;
  console.displayLine = oldest > console.totalLines ? oldest : console.totalLines;
  // Right after set-up the ring's line count is past the newest line, which holds
  // nothing to show.
  if (console.displayLine > console.currentLine) {
    console.displayLine = console.currentLine;
  }
}

void Con_ScrollBottom() { console.displayLine = console.currentLine; }

void Con_SetInputLineWidth(int32_t width) {
  // No window (width 0) leaves the width as it was.
  if (width < 2) {
    return;
  }
  clientKeyInput_t& input = clKeyInput();
  // Also remembered apart from the edit line, because clearing the input and toggling the console
  // set the line's width from it again.
  input.consoleLineWidth = width;
  input.consoleLine.widthInChars = width;
}

void Con_Setup() {
  Cvar_Get("con_notifytime", "3", 0);
  Cvar_Get("scr_conspeed", "3", 0);
  Cvar_Get("con_autoclear", "1", CVAR_ARCHIVE);
  clientKeyInput_t& input = clKeyInput();
  clearInputLine();
  // The history lines are emptied and given their width before Con_LoadHistory runs, since
  // clearing them afterwards would wipe what it loaded.
  for (editLine_t& line : input.historyLines) {
    Com_ClearEditLine(&line);
    line.widthInChars = input.consoleLineWidth;
  }
  Con_LoadHistory();
  for (const consoleCommandRow_t& row : CONSOLE_COMMANDS) {
    Cmd_AddCommand(row.name, row.handler);
  }
  Cmd_SetCompletion("condump", completeDumpName);
}

// Removes just the commands; the cvars and the printed text stay.
void Con_Teardown() {
  for (const consoleCommandRow_t& row : CONSOLE_COMMANDS) {
    Cmd_DropCommand(row.name);
  }
}
