// Fuzzes the terminal console: every input byte is typed into the edit line (erase,
// Enter, history keys and escape sequences included), and every finished line is
// printed back through the console print, plain and with colour codes turned into
// ANSI sequences. The edit line, its echo and the lines handed on stay inside their
// buffers and hold only printable characters.
// Calls the system layer's console (system.h, system_testing.h) and the cvar store.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/cvar.h"
#include "core/zone.h"
#include "system/system.h"
#include "system_testing.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

bool printable(const char* text) {
  for (const char* c = text; *c; ++c) {
    if (static_cast<uint8_t>(*c) < 32 || static_cast<uint8_t>(*c) > 126) {
      return false;
    }
  }
  return true;
}

void checkEditLine(const ttyEditLine_t& edit) {
  check(edit.length >= 0 && edit.length < CONSOLE_LINE_SIZE);
  check(std::strlen(edit.text) == static_cast<size_t>(edit.length));
  check(printable(edit.text));
  check(edit.historyCount >= 0 && edit.historyCount <= CONSOLE_HISTORY_SIZE);
  check(edit.historyIndex >= -1 && edit.historyIndex < edit.historyCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    Z_InitSmallZone();
    Cvar_Startup();
    return true;
  }();
  (void)started;
  if (size == 0) {
    return 0;
  }
  // The first byte is the terminal's erase character (0: none) and picks colours.
  ttyEditLine_t edit;
  ttyEditReset(&edit, data[0] & 0x7F);
  Cvar_AssignString("com_ansiColor", (data[0] & 0x80) ? "1" : "0");
  std::string printed;
  for (size_t i = 1; i < size; ++i) {
    char line[CONSOLE_LINE_SIZE + 1];
    line[CONSOLE_LINE_SIZE] = 'z';
    ttyEcho_t echo;
    const ttyFeedResult_t result = ttyEditFeed(&edit, data[i], line, &echo);
    check(result >= TTY_FEED_NOTHING && result <= TTY_FEED_COMPLETE);
    check(echo.length >= 0 && echo.length <= TTY_ECHO_SIZE);
    check(line[CONSOLE_LINE_SIZE] == 'z');
    checkEditLine(edit);
    if (result == TTY_FEED_LINE) {
      check(std::memchr(line, 0, CONSOLE_LINE_SIZE) != nullptr);
      check(printable(line));
      printed += line;
      printed += "\n";
    }
  }
  // What a typed line becomes when echoed by a command: the raw input too, since
  // printed text may come from anywhere (a peer's name, a module's print).
  std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  raw = raw.c_str();
  // The console print writes to descriptor 2, which the fuzzer's reports need back.
  static const int sink = open("/dev/null", O_WRONLY);
  const int saved = dup(STDERR_FILENO);
  dup2(sink, STDERR_FILENO);
  Sys_ConsoleOutput(printed.c_str());
  Sys_ConsoleOutput(raw.c_str());
  Sys_PrintAnsiColors(raw.c_str());
  dup2(saved, STDERR_FILENO);
  close(saved);
  return 0;
}
