// The error routine with its recovery rules, the orderly and the fatal shutdown
// paths, and the core's millisecond clock.
// May call: printing and the log ring, the cvar store, the zones' existence, the
// journal and command pipe, the file system (teardown, pure lists, the active game
// directory), the virtual machine's unload bracket, POSIX file calls for the crash log.
#include "core/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/com_main.h"
#include "core/cvar.h"
#include "core/events.h"
#include "files/fs_lists.h"
#include "files/files.h"
#include "memory_local.h"
#include "net/net_socket.h"
#include "system/system.h"
#include "vm/vm.h"

namespace {

constexpr int32_t LAST_ERROR_TEXT_SIZE = 4096;
constexpr int32_t FATAL_TEXT_SIZE = 1024;
constexpr int32_t PATH_SIZE = 1024;
constexpr int32_t RAPID_ERROR_MSEC = 100;
constexpr int32_t RAPID_ERROR_LIMIT = 3;
constexpr const char* CRASH_LOG_NAME = "crashlog.txt";

struct commonState_t {
  char lastErrorText[LAST_ERROR_TEXT_SIZE];
  int32_t inErrorHandling;
  int32_t lastErrorMsec;
  int32_t errorBurstCount;
  int32_t restartingGame;
  int32_t restartingClient;
  bool recoveryArmed;
  comClock_t clock;
  bool clockStarted;
  std::chrono::steady_clock::time_point clockBase;
};

commonState_t com;

// Cvar texts live in the small zone: before it exists no cvar can be set, and
// trying would turn every early error into a recursive one.
bool cvarsUsable() { return Z_SmallZone() != nullptr; }

int32_t defaultClock() {
  const auto now = std::chrono::steady_clock::now();
  if (!com.clockStarted) {
    com.clockStarted = true;
    com.clockBase = now;
  }
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - com.clockBase).count());
}

// Creates one directory for the crash log; an existing one is fine.
bool makeCrashLogDirectory(const char* path) {
  if (mkdir(path, 0750) == 0 || errno == EEXIST) {
    return true;
  }
  Com_PrintMessage("ERROR: couldn't create path '%s' for crash log.\n", path);
  return false;
}

}  // namespace

// ---- Error routine ----

const char* Com_LastErrorText() { return com.lastErrorText; }
int32_t Com_InErrorHandling() { return com.inErrorHandling; }

void Com_ArmRecovery() { com.recoveryArmed = true; }
void Com_DisarmRecovery() { com.recoveryArmed = false; }
bool Com_RecoveryArmed() { return com.recoveryArmed; }

void Com_SetRestarting(int32_t restartingGame, int32_t restartingClient) {
  com.restartingGame = restartingGame;
  com.restartingClient = restartingClient;
}
int32_t Com_RestartingGame() { return com.restartingGame; }
int32_t Com_RestartingClient() { return com.restartingClient; }

void Com_RaiseError(errorKind_t kind, const char* format, ...) {
  if (com.inErrorHandling) {
    Sys_FatalError("recursive error after: %s", com.lastErrorText);
  }
  com.inErrorHandling = 1;

  if (cvarsUsable()) {
    char code[16];
    std::snprintf(code, sizeof(code), "%i", static_cast<int32_t>(kind));
    Cvar_AssignString("com_errorCode", code);
    if (Cvar_ReadInteger("com_buildScript") != 0) {
      kind = ERRKIND_FATAL;
    }
  }
  // Nothing would catch the exception: the error ends the program instead.
  if (!com.recoveryArmed) {
    kind = ERRKIND_FATAL;
  }

  // The fifth error of a chain in which each follows the previous by less than
  // 100 ms is fatal: the program is caught in an error loop.
  const int32_t now = Com_ElapsedMsec();
  if (static_cast<int64_t>(now) - com.lastErrorMsec >= RAPID_ERROR_MSEC) {
    com.errorBurstCount = 0;
  } else if (++com.errorBurstCount > RAPID_ERROR_LIMIT) {
    kind = ERRKIND_FATAL;
  }
  com.lastErrorMsec = now;

  va_list args;
  va_start(args, format);
  std::vsnprintf(com.lastErrorText, sizeof(com.lastErrorText), format, args);
  va_end(args);

  if (kind != ERRKIND_DISCONNECT && cvarsUsable()) {
    Cvar_AssignString("com_errorMessage", com.lastErrorText);
  }

  // When the game restart had shut the client down and it is not running, the
  // recoverable paths below start it again (CL_InitSubsystem) once the client exists.
  com.restartingGame = 0;
  com.restartingClient = 0;

  switch (kind) {
    case ERRKIND_SERVER_DISCONNECT:
    case ERRKIND_DISCONNECT:
    case ERRKIND_DROP:
      if (kind == ERRKIND_DROP) {
        Com_PrintMessage("********************\nERROR: %s\n********************\n", com.lastErrorText);
      }
      VM_BeginForcedUnload();
      // Once those subsystems exist, the server stops here with "Server disconnected"
      // or, for a drop, "Server crashed: <text>" (SV_StopServer), and the client
      // disconnects and reloads its media (CL_DisconnectIfRunning, CL_ReloadClientMedia).
      VM_EndForcedUnload();
      FS_SetServerLoadedPaks("", "");
      com.inErrorHandling = 0;
      throw comDrop_t{kind};
    case ERRKIND_FATAL:
    default:
      VM_BeginForcedUnload();
      // Once those subsystems exist, the client shuts down here with "Client fatal
      // crashed: <text>" (CL_ShutdownSubsystem) and the server stops with "Server fatal
      // crashed: <text>".
      VM_EndForcedUnload();
      Com_CloseCommonFiles();
      Sys_FatalError("%s", com.lastErrorText);
  }
}

// ---- Clock ----

void Com_SetClock(comClock_t clock) { com.clock = clock; }

int32_t Com_ElapsedMsec() { return com.clock ? com.clock() : defaultClock(); }

// ---- Shutdown ----

void Com_CloseCommonFiles() {
  Com_CloseLogFile();
  Com_CloseJournal();
  Com_CloseCommandPipe();
}

void Com_QuitCmd_f() {
  if (com.inErrorHandling) {
    Sys_QuitNormally();
  }
  VM_BeginForcedUnload();
  // Once those subsystems exist, the server stops here with the joined arguments as
  // the reason, or "Server quit", and the client shuts down with them, or "Client quit".
  VM_EndForcedUnload();
  Com_CloseCommonFiles();
  FS_TearDown(1);
  Sys_QuitNormally();
}

void Sys_FatalError(const char* format, ...) {
  char text[FATAL_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Sys_ReportFatal(text);
  Sys_Terminate(3);
}

void Sys_ReportFatal(const char* text) {
  char line[FATAL_TEXT_SIZE + 2];
  std::snprintf(line, sizeof(line), "%s\n", text);
  Sys_WriteConsole(line);
  // The client program hands "<text>. See \"<crash log path>\" for details." to the
  // message-box hook (Sys_MessageBox) here once the system layer provides it.

  // Before the file system has registered its paths there is no home to write
  // into; a path at the file system's root would be wrong.
  const char* home = cvarsUsable() ? Cvar_ReadString("fs_homepath") : "";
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

  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0640);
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
    if (write(fd, chunk, static_cast<size_t>(count)) != count) {
      Com_PrintMessage("ERROR: couldn't fully write to %s\n", CRASH_LOG_NAME);
      break;
    }
  }
  close(fd);
}

void Sys_Terminate(int32_t code) {
  Sys_RestoreConsole();
  // The client program shuts SDL2 down here once the client exists.
  if (code <= 1 && Com_StartupDone()) {
    Sys_DeletePidFile(FS_ActiveGameDir());
  }
  NET_CloseNetworking();
  Sys_PlatformShutdown();
  std::exit(code);
}

void Sys_QuitNormally() { Sys_Terminate(0); }
