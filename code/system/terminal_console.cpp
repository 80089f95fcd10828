// The dedicated program's terminal console: single-character input without echo, the
// edit line with its history and cursor keys, the prompt "]" and its hiding while
// printed text goes out, and the terminal settings it saves and restores.
// May call: termios and the standard streams through the system call table, the
// core's developer print and the command-line completion (Tab).
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "console_internal.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/kstring.h"
#include "system/os_calls.h"

namespace {

// Bytes taken from the terminal per poll: enough that pasted lines do not trickle
// in one character per frame, few enough that a flood cannot hold the frame.
constexpr int32_t TTY_BYTES_PER_POLL = 1024;

struct ttyState_t {
  bool active;      // the terminal is in our mode
  bool savedValid;  // saved holds the settings to restore
  termios saved;
  ttyEditLine_t edit;
  int32_t hideCount;
  char line[CONSOLE_LINE_SIZE];
};

ttyState_t tty;

void echoBytes(ttyEcho_t* echo, const char* bytes, int32_t n) {
  if (n > TTY_ECHO_SIZE - echo->length) {
    n = TTY_ECHO_SIZE - echo->length;
  }
  std::memcpy(echo->bytes + echo->length, bytes, static_cast<size_t>(n));
  echo->length += n;
}

// Back, blank, back: takes one character off the terminal.
void echoErase(ttyEcho_t* echo, int32_t characters) {
  for (int32_t i = 0; i < characters; ++i) {
    echoBytes(echo, "\b \b", 3);
  }
}

void replaceLine(ttyEditLine_t* edit, const char* text, ttyEcho_t* echo) {
  echoErase(echo, edit->length);
  edit->length = static_cast<int32_t>(strnlen(text, CONSOLE_LINE_SIZE - 1));
  std::memcpy(edit->text, text, static_cast<size_t>(edit->length));
  edit->text[edit->length] = '\0';
  echoBytes(echo, edit->text, edit->length);
}

void addToHistory(ttyEditLine_t* edit) {
  const int32_t kept = edit->historyCount < CONSOLE_HISTORY_SIZE ? edit->historyCount : CONSOLE_HISTORY_SIZE - 1;
  std::memmove(edit->history[1], edit->history[0], static_cast<size_t>(kept) * CONSOLE_LINE_SIZE);
  std::memcpy(edit->history[0], edit->text, CONSOLE_LINE_SIZE);
  edit->historyCount = kept + 1;
}

ttyFeedResult_t cursorKey(ttyEditLine_t* edit, uint8_t key, ttyEcho_t* echo) {
  switch (key) {
    case 'A':
      if (edit->historyIndex + 1 < edit->historyCount) {
        ++edit->historyIndex;
        replaceLine(edit, edit->history[edit->historyIndex], echo);
      }
      return TTY_FEED_NOTHING;
    case 'B':
      if (edit->historyIndex > 0) {
        --edit->historyIndex;
        replaceLine(edit, edit->history[edit->historyIndex], echo);
      } else if (edit->historyIndex == 0) {
        edit->historyIndex = -1;
        replaceLine(edit, "", echo);
      }
      return TTY_FEED_NOTHING;
    case 'C':
    case 'D':
      return TTY_FEED_NOTHING;
    default:
      return TTY_FEED_DROPPED;
  }
}

void writeOut(const char* bytes, int32_t n) {
  if (n > 0) {
    consoleWriteAll(STDOUT_FILENO, bytes, static_cast<size_t>(n));
  }
}

void drawPromptAndLine() {
  writeOut(TTY_PROMPT, TTY_PROMPT_LENGTH);
  writeOut(tty.edit.text, tty.edit.length);
}

void erasePromptAndLine() {
  ttyEcho_t erase{};
  echoErase(&erase, tty.edit.length + TTY_PROMPT_LENGTH);
  writeOut(erase.bytes, erase.length);
}

}  // namespace

// ---- Edit line ----

void ttyEditReset(ttyEditLine_t* edit, uint8_t eraseChar) {
  std::memset(edit, 0, sizeof(*edit));
  edit->historyIndex = -1;
  edit->escape = TTY_ESCAPE_NONE;
  edit->eraseChar = eraseChar;
}

ttyFeedResult_t ttyEditFeed(ttyEditLine_t* edit, uint8_t byte, char* line, ttyEcho_t* echo) {
  echo->length = 0;
  switch (edit->escape) {
    case TTY_ESCAPE_START:
      if (byte == '[') {
        edit->escape = TTY_ESCAPE_CSI;
        return TTY_FEED_NOTHING;
      }
      if (byte == 'O') {
        edit->escape = TTY_ESCAPE_SS3;
        return TTY_FEED_NOTHING;
      }
      edit->escape = TTY_ESCAPE_NONE;
      return TTY_FEED_DROPPED;
    case TTY_ESCAPE_CSI:
      // Parameter and intermediate bytes ("ESC [ 3 ~", "ESC [ 1 ; 5 A") are read
      // through to the final byte, so none of them lands in the line.
      if (byte >= 0x20 && byte <= 0x3F) {
        return TTY_FEED_NOTHING;
      }
      edit->escape = TTY_ESCAPE_NONE;
      if (byte >= 0x40 && byte <= 0x7E) {
        return cursorKey(edit, byte, echo);
      }
      return TTY_FEED_DROPPED;
    case TTY_ESCAPE_SS3:
      edit->escape = TTY_ESCAPE_NONE;
      return cursorKey(edit, byte, echo);
    case TTY_ESCAPE_NONE:
    default:
      break;
  }

  if (byte == '\n' || byte == '\r') {
    std::memcpy(line, edit->text, static_cast<size_t>(edit->length));
    line[edit->length] = '\0';
    if (edit->length > 0) {
      addToHistory(edit);
    }
    edit->historyIndex = -1;
    edit->length = 0;
    edit->text[0] = '\0';
    echoBytes(echo, "\n", 1);
    echoBytes(echo, TTY_PROMPT, TTY_PROMPT_LENGTH);
    return TTY_FEED_LINE;
  }
  if ((edit->eraseChar != 0 && byte == edit->eraseChar) || byte == 127 || byte == '\b') {
    if (edit->length > 0) {
      edit->text[--edit->length] = '\0';
      echoErase(echo, 1);
    }
    return TTY_FEED_NOTHING;
  }
  if (byte == '\t') {
    return TTY_FEED_COMPLETE;
  }
  if (byte == 27) {
    edit->escape = TTY_ESCAPE_START;
    return TTY_FEED_NOTHING;
  }
  if (byte < 32) {
    return TTY_FEED_DROPPED;
  }
  // Only plain ASCII is typed: one byte per character keeps erasing exact.
  if (byte < 127 && edit->length < CONSOLE_LINE_SIZE - 1) {
    edit->text[edit->length++] = static_cast<char>(byte);
    edit->text[edit->length] = '\0';
    const char typed = static_cast<char>(byte);
    echoBytes(echo, &typed, 1);
  }
  return TTY_FEED_NOTHING;
}

// ---- Terminal ----

bool ttyConsoleStart() {
  if (!Sys_Calls().isatty(STDIN_FILENO)) {
    return false;
  }
  // Started or continued in the background, the terminal belongs to the shell: its
  // settings stay untouched until the foreground continue.
  const pid_t foreground = Sys_Calls().tcgetpgrp(STDIN_FILENO);
  if (foreground != -1 && foreground != getpgrp()) {
    tty.active = false;
    return false;
  }
  if (!tty.savedValid) {
    termios current{};
    if (Sys_Calls().tcgetattr(STDIN_FILENO, &current) != 0) {
      return false;
    }
    tty.saved = current;
    tty.savedValid = true;
    ttyEditReset(&tty.edit, static_cast<uint8_t>(current.c_cc[VERASE]));
  }
  termios raw = tty.saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INPCK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (Sys_Calls().tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
    return false;
  }
  tty.active = true;
  tty.hideCount = 0;
  drawPromptAndLine();
  return true;
}

void ttyConsoleRestore() {
  if (tty.active) {
    erasePromptAndLine();
    tty.active = false;
  }
  if (tty.savedValid) {
    Sys_Calls().tcsetattr(STDIN_FILENO, TCSADRAIN, &tty.saved);
    tty.savedValid = false;
  }
  tty.hideCount = 0;
}

const char* ttyConsoleReadLine(bool* endOfInput) {
  *endOfInput = false;
  if (!tty.active) {
    return nullptr;
  }
  for (int32_t i = 0; i < TTY_BYTES_PER_POLL; ++i) {
    unsigned char byte = 0;
    const ssize_t got = Sys_Calls().read(STDIN_FILENO, &byte, 1);
    if (got == 0) {
      *endOfInput = true;
      return nullptr;
    }
    if (got < 0) {
      return nullptr;  // nothing waiting, or an error: no line this time
    }
    ttyEcho_t echo;
    const ttyFeedResult_t result = ttyEditFeed(&tty.edit, byte, tty.line, &echo);
    writeOut(echo.bytes, echo.length);
    switch (result) {
      case TTY_FEED_LINE:
        return tty.line;
      case TTY_FEED_DROPPED:
        Com_PrintDevMessage("droping ISCTL sequence: %d, TTY_erase: %d\n", byte, tty.edit.eraseChar);
        break;
      case TTY_FEED_COMPLETE: {
        // Candidates print through the console, which redraws the old line behind
        // them; the completed line then replaces it on the terminal.
        editLine_t completed{};
        K_strncpyz(completed.text, tty.edit.text, sizeof(completed.text));
        completed.cursor = tty.edit.length;
        Com_AutoCompleteEditLine(&completed);
        echo.length = 0;
        replaceLine(&tty.edit, completed.text, &echo);
        writeOut(echo.bytes, echo.length);
        break;
      }
      case TTY_FEED_NOTHING:
      default:
        break;
    }
  }
  return nullptr;
}

void ttyConsoleHide() {
  if (!tty.active) {
    return;
  }
  if (tty.hideCount++ == 0) {
    erasePromptAndLine();
  }
}

void ttyConsoleShow() {
  if (!tty.active || tty.hideCount == 0) {
    return;
  }
  if (--tty.hideCount == 0) {
    drawPromptAndLine();
  }
}
