// The fatal report: the text into the log ring and onto the console, then the log
// ring into "crashlog.txt" in the home game directory, so an operator finds what led
// up to the crash.
// May call: printing and the log ring, the cvar store, the zones' existence, and the
// system call table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "system/os_calls.h"
#include "system/system.h"

namespace {

constexpr int32_t FATAL_TEXT_SIZE = 1024;
constexpr int32_t PATH_SIZE = 1024;
constexpr const char* CRASH_LOG_NAME = "crashlog.txt";

// Creates one directory for the crash log; an existing one is fine.
bool makeCrashLogDirectory(const char* path) {
  if (Sys_Calls().mkdir(path, 0750) == 0 || errno == EEXIST) {
    return true;
  }
  Com_PrintMessage("ERROR: couldn't create path '%s' for crash log.\n", path);
  return false;
}

}  // namespace

void Sys_ReportFatal(const char* text) {
  char line[FATAL_TEXT_SIZE + 2];
  std::snprintf(line, sizeof(line), "%s\n", text);
  Sys_WriteConsole(line);
  // The client program hands "<text>. See \"<crash log path>\" for details." to the
  // message-box hook (Sys_MessageBox) here once the system layer provides it.

  // Before the file system has registered its paths there is no home to write
  // into; a path at the file system's root would be wrong. Cvar texts live in the
  // small zone, so before it exists there are none to read.
  const char* home = Z_SmallZoneExists() ? Cvar_ReadString("fs_homepath") : "";
  if (home[0] == '\0') {
    return;
  }
  const char* game = Cvar_ReadString("fs_game");
  if (game[0] == '\0') {
    game = Cvar_ReadString("com_basegame");
  }
  char directory[PATH_SIZE];
  char path[PATH_SIZE];
  const int directoryLength = game[0] ? std::snprintf(directory, sizeof(directory), "%s/%s", home, game)
                                      : std::snprintf(directory, sizeof(directory), "%s", home);
  const int pathLength = std::snprintf(path, sizeof(path), "%s/%s", directory, CRASH_LOG_NAME);
  if (directoryLength < 0 || pathLength < 0 || pathLength >= PATH_SIZE) {
    Com_PrintMessage("ERROR: couldn't create path '%s' for crash log.\n", directory);
    return;
  }
  if (!makeCrashLogDirectory(home) || (game[0] && !makeCrashLogDirectory(directory))) {
    return;
  }

  const int fd = Sys_Calls().open(path, O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0) {
    Com_PrintMessage("ERROR: couldn't open %s\n", CRASH_LOG_NAME);
    return;
  }
  char chunk[1024];
  for (;;) {
    const int32_t count = Sys_LogRingRead(chunk, sizeof(chunk));
    if (count == 0) {
      break;
    }
    if (Sys_Calls().write(fd, chunk, static_cast<size_t>(count)) != count) {
      Com_PrintMessage("ERROR: couldn't fully write to %s\n", CRASH_LOG_NAME);
      break;
    }
  }
  Sys_Calls().close(fd);
}
