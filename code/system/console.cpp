// The text console on the standard streams: start-up and restore, the SIGCONT
// re-setup, the stop signals turned into a request the frame loop takes, line-mode input assembled into whole lines without blocking, and the
// console print to standard error with control bytes made harmless and colour codes
// turned into ANSI sequences. The terminal console of the dedicated program lives in
// terminal_console.cpp. May call: the core's print and cvars, and signals, fcntl, poll, read
// and write through the system call table.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "system/os_calls.h"

namespace {

constexpr int32_t STAGING_SIZE = 4096;
constexpr int32_t WRITE_WAIT_MSEC = 100;
constexpr int32_t WRITE_WAIT_TRIES = 10;
// ANSI colour numbers by the low three bits of the character after '^'.
constexpr int32_t ANSI_COLORS[8] = {30, 31, 32, 33, 34, 36, 35, 0};

struct consoleState_t {
  bool stdinActive;  // standard input is polled (until end of input)
  bool ttyMode;      // the terminal console reads standard input
  bool discarding;   // skipping the rest of an overlong line up to its newline
  char pending[CONSOLE_LINE_SIZE];  // input read but not yet returned (no terminator)
  int32_t pendingLength;
  char line[CONSOLE_LINE_SIZE];  // the last line returned
};

consoleState_t console;

// Set by the SIGCONT handler; the next poll sets the console up again, outside the
// handler, where printing and terminal calls are safe.
volatile sig_atomic_t continued;

void onContinue(int) { continued = 1; }

// The signal that asked the program to stop, until the frame loop takes it: the
// orderly way out (the clients' final notice, the module's shutdown, the settings
// saved) needs the whole engine, which no handler may touch.
volatile sig_atomic_t stopSignal;

void onStop(int signal) { stopSignal = signal; }

void setStdinNonBlocking(bool nonBlocking) {
  const int flags = Sys_Calls().fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags == -1) {
    return;
  }
  Sys_Calls().fcntl(STDIN_FILENO, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

void writeSafeText(const char* text) {
  char staging[STAGING_SIZE];
  int32_t n = 0;
  for (const char* c = text; *c; ++c) {
    staging[n++] = Sys_ConsoleSafeChar(*c);
    if (n == STAGING_SIZE) {
      consoleWriteAll(STDERR_FILENO, staging, static_cast<size_t>(n));
      n = 0;
    }
  }
  consoleWriteAll(STDERR_FILENO, staging, static_cast<size_t>(n));
}

// Copies n bytes of input lines into console.line and terminates it. A NUL byte
// ends only its own line: the rest of that line up to its newline is left out, so
// the lines after it in the same read still run.
void copyLines(const char* input, int32_t n) {
  int32_t out = 0;
  bool cut = false;
  for (int32_t i = 0; i < n; ++i) {
    const char c = input[i];
    if (c == '\n') {
      cut = false;
    } else if (c == '\0') {
      cut = true;
    }
    if (!cut) {
      console.line[out++] = c;
    }
  }
  console.line[out] = '\0';
}

// Moves the complete lines of pending (up to its last newline) into console.line.
// Returns false when pending holds no newline.
bool takeCompleteLines() {
  int32_t last = console.pendingLength - 1;
  while (last >= 0 && console.pending[last] != '\n') {
    --last;
  }
  if (last < 0) {
    return false;
  }
  copyLines(console.pending, last);
  console.pendingLength -= last + 1;
  std::memmove(console.pending, console.pending + last + 1, static_cast<size_t>(console.pendingLength));
  return true;
}

const char* readLineMode() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (Sys_Calls().poll(&input, 1, 0) <= 0) {
    return nullptr;
  }
  if (input.revents & POLLNVAL) {
    console.stdinActive = false;  // no standard input at all (a detached start)
    return nullptr;
  }
  if (!(input.revents & (POLLIN | POLLHUP))) {
    return nullptr;
  }
  const ssize_t got = Sys_Calls().read(STDIN_FILENO, console.pending + console.pendingLength,
                           static_cast<size_t>(CONSOLE_LINE_SIZE - console.pendingLength));
  if (got < 0) {
    return nullptr;
  }
  if (got == 0) {
    // End of input: a last line without its newline is still a line.
    console.stdinActive = false;
    const int32_t length = console.discarding ? 0 : console.pendingLength;
    console.pendingLength = 0;
    console.discarding = false;
    if (length == 0) {
      return nullptr;
    }
    copyLines(console.pending, length);
    return console.line;
  }
  console.pendingLength += static_cast<int32_t>(got);

  if (console.discarding) {
    const void* newline = std::memchr(console.pending, '\n', static_cast<size_t>(console.pendingLength));
    if (!newline) {
      console.pendingLength = 0;
      return nullptr;
    }
    const int32_t skipped = static_cast<int32_t>(static_cast<const char*>(newline) - console.pending) + 1;
    console.pendingLength -= skipped;
    std::memmove(console.pending, console.pending + skipped, static_cast<size_t>(console.pendingLength));
    console.discarding = false;
  }
  if (takeCompleteLines()) {
    return console.line;
  }
  if (console.pendingLength == CONSOLE_LINE_SIZE) {
    // Cutting it would run its two halves as two commands; the whole line goes.
    console.pendingLength = 0;
    console.discarding = true;
    Com_PrintMessage("WARNING: console input line longer than %d characters dropped\n", CONSOLE_LINE_SIZE - 1);
  }
  return nullptr;
}

}  // namespace

void consoleWriteAll(int fd, const char* bytes, size_t n) {
  int32_t waits = 0;
  while (n > 0) {
    const ssize_t written = Sys_Calls().write(fd, bytes, n);
    if (written > 0) {
      bytes += written;
      n -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < WRITE_WAIT_TRIES) {
      pollfd output{fd, POLLOUT, 0};
      Sys_Calls().poll(&output, 1, WRITE_WAIT_MSEC);
      continue;
    }
    return;
  }
}

void Sys_ConsoleStartup() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Sys_Calls().sigaction(SIGTTIN, &ignore, nullptr);
  Sys_Calls().sigaction(SIGTTOU, &ignore, nullptr);
  struct sigaction onCont{};
  onCont.sa_handler = onContinue;
  sigemptyset(&onCont.sa_mask);
  onCont.sa_flags = SA_RESTART;
  Sys_Calls().sigaction(SIGCONT, &onCont, nullptr);
  continued = 0;

  setStdinNonBlocking(true);
  console.ttyMode = Sys_ProgramKind() == SYS_PROGRAM_DEDICATED && ttyConsoleStart();
  if (!console.ttyMode) {
    Com_PrintMessage("tty console mode disabled\n");
  }
  console.stdinActive = true;
}

void Sys_InstallStopSignals() {
  struct sigaction onStopRequest{};
  onStopRequest.sa_handler = onStop;
  sigemptyset(&onStopRequest.sa_mask);
  onStopRequest.sa_flags = SA_RESTART;
  Sys_Calls().sigaction(SIGTERM, &onStopRequest, nullptr);
  Sys_Calls().sigaction(SIGINT, &onStopRequest, nullptr);
  stopSignal = 0;
}

int32_t Sys_TakeStopSignal() {
  const int32_t signal = stopSignal;
  stopSignal = 0;
  return signal;
}

void Sys_RestoreConsole() {
  // Also after a continue in the background, when the terminal console is paused
  // but its saved settings are still the ones to leave behind.
  ttyConsoleRestore();
  console.ttyMode = false;
  setStdinNonBlocking(false);
}

const char* Sys_ReadConsoleLine() {
  if (continued) {
    continued = 0;
    Sys_ConsoleStartup();
  }
  if (!console.stdinActive) {
    return nullptr;
  }
  if (console.ttyMode) {
    bool endOfInput = false;
    const char* line = ttyConsoleReadLine(&endOfInput);
    if (endOfInput) {
      console.stdinActive = false;
    }
    return line;
  }
  return readLineMode();
}

void Sys_ConsoleOutput(const char* text) {
  if (!text || text[0] == '\0') {
    return;
  }
  Sys_HideConsolePrompt();
  if (Cvar_ReadInteger("com_ansiColor") != 0) {
    Sys_PrintAnsiColors(text);
  } else {
    writeSafeText(text);
  }
  Sys_ShowConsolePrompt();
}

bool Sys_ConsoleProgress(const char* text) {
  if (Sys_Calls().isatty(STDERR_FILENO) != 1) {
    return false;
  }
  Sys_HideConsolePrompt();
  consoleWriteAll(STDERR_FILENO, "\r", 1);
  writeSafeText(text);
  Sys_ShowConsolePrompt();
  return true;
}

void Sys_PrintAnsiColors(const char* text) {
  char staging[STAGING_SIZE];
  int32_t n = 0;
  const auto flush = [&] {
    consoleWriteAll(STDERR_FILENO, staging, static_cast<size_t>(n));
    n = 0;
  };
  for (const char* c = text; *c;) {
    if (*c == '\n') {
      flush();
      consoleWriteAll(STDERR_FILENO, "\x1b[0m\n", 5);
      ++c;
    } else if (K_IsColorEscape(c)) {
      flush();
      char sequence[16];
      const int length = std::snprintf(sequence, sizeof(sequence), "\x1b[%dm", ANSI_COLORS[c[1] & 7]);
      consoleWriteAll(STDERR_FILENO, sequence, static_cast<size_t>(length));
      c += 2;
    } else {
      staging[n++] = Sys_ConsoleSafeChar(*c);
      ++c;
      // A full staging buffer is written out and filling goes on: the text is
      // never cut.
      if (n == STAGING_SIZE - 1) {
        flush();
      }
    }
  }
  flush();
}

void Sys_HideConsolePrompt() {
  if (console.ttyMode) {
    ttyConsoleHide();
  }
}

void Sys_ShowConsolePrompt() {
  if (console.ttyMode) {
    ttyConsoleShow();
  }
}
