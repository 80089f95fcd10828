// What the text console's two halves share: the line-mode console and printing
// (sys_console.cpp) and the dedicated program's terminal console (sys_tty.cpp), whose
// edit line is a pure function of the bytes fed to it so tests can drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

// ---- Writing to the standard streams ----

// Writes all n bytes to fd. Standard input's non-blocking flag is shared with
// standard output and error when all three are one terminal, so a full terminal
// answers EAGAIN: wait for it a little, and drop the rest after about a second rather
// than stall the server behind a stopped terminal.
void consoleWriteAll(int fd, const char* bytes, size_t n);

// ---- The terminal console's edit line (no I/O) ----

inline constexpr char TTY_PROMPT[] = "]";
inline constexpr int32_t TTY_PROMPT_LENGTH = 1;

enum ttyEscapeState_t : int32_t {
  TTY_ESCAPE_NONE = 0,
  TTY_ESCAPE_START = 1,  // after ESC
  TTY_ESCAPE_CSI = 2,    // after ESC '['
  TTY_ESCAPE_SS3 = 3,    // after ESC 'O'
};

struct ttyEditLine_t {
  char text[CONSOLE_LINE_SIZE];  // what is typed, terminated
  int32_t length;
  char history[CONSOLE_HISTORY_SIZE][CONSOLE_LINE_SIZE];  // newest first
  int32_t historyCount;
  int32_t historyIndex;  // -1: the line being typed; else the history line shown
  ttyEscapeState_t escape;
  uint8_t eraseChar;  // the terminal's erase character; 0 when it has none
};

enum ttyFeedResult_t : int32_t {
  TTY_FEED_NOTHING = 0,   // taken (or ignored); no line yet
  TTY_FEED_LINE = 1,      // Enter: the line is in the caller's buffer
  TTY_FEED_DROPPED = 2,   // a control byte or sequence without a meaning here
  TTY_FEED_COMPLETE = 3,  // Tab: the caller may complete the edit line
};

// Room for the terminal bytes one fed byte can produce: erasing a full line and
// writing another.
inline constexpr int32_t TTY_ECHO_SIZE = 4 * CONSOLE_LINE_SIZE;
struct ttyEcho_t {
  char bytes[TTY_ECHO_SIZE];
  int32_t length;
};

// Empties the edit line, the history and the escape state.
void ttyEditReset(ttyEditLine_t* edit, uint8_t eraseChar);
// Takes one byte typed at the terminal; echo receives what the terminal must show for
// it (emptied first). Enter copies the line (terminated) into line, which holds
// CONSOLE_LINE_SIZE bytes, puts a non-empty line at the front of the history, clears
// the edit line and echoes a newline and the prompt. The erase character, 127 and 8
// remove the last character; ESC '[' or ESC 'O' with 'A' or 'B' show the older or the
// newer history line; 'C' and 'D' are ignored; characters 32..126 are added while the
// line holds fewer than 255; bytes above 127 are ignored.
ttyFeedResult_t ttyEditFeed(ttyEditLine_t* edit, uint8_t byte, char* line, ttyEcho_t* echo);

// ---- The terminal console on standard input and output (sys_tty.cpp) ----

// Switches the terminal on standard input to single-character input without echo and
// shows the prompt and the edit line. The terminal's settings are saved only by the
// first start after a restore, so a start after SIGCONT keeps the ones to come back
// to. False, with nothing changed, when standard input is no terminal, when the
// process runs in the background of its terminal, or when the settings cannot be
// read or set.
bool ttyConsoleStart();
// Takes the prompt away and puts the saved settings back.
void ttyConsoleRestore();
// Reads the bytes waiting at the terminal into the edit line until a line is
// complete (returned, valid until the next call) or nothing more waits (null).
// *endOfInput is set when the terminal has gone.
const char* ttyConsoleReadLine(bool* endOfInput);
void ttyConsoleHide();
void ttyConsoleShow();
