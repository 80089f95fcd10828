// What the text console's two halves share: the line-mode console and printing
// (console.cpp) and the dedicated program's terminal console (terminal_console.cpp). Its
// edit line, a pure function of the bytes fed to it that tests drive directly, is in
// system_testing.h.
#pragma once

#ifndef CORVANE_BUILDING_SYSTEM
#error "system/local headers are private to code/system"
#endif

#include <cstddef>
#include <cstdint>

#include "system/system.h"
#include "system_testing.h"

// ---- Writing to the standard streams ----

// Writes all n bytes to fd. Standard input's non-blocking flag is shared with
// standard output and error when all three are one terminal, so a full terminal
// answers EAGAIN: wait for it a little, and drop the rest after about a second rather
// than stall the server behind a stopped terminal.
void consoleWriteAll(int fd, const char* bytes, size_t n);

// ---- The terminal console on standard input and output (terminal_console.cpp) ----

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
