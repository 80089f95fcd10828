// The error routine with its recovery rules, the fatal exit, and the two tables
// through which the core reaches what lies above it: the platform calls the system
// layer installs and the error hooks the engine installs.
// May call: printing and the log ring, the cvar store, the zones' existence, the C
// library's exit and standard error.
#include "core/common.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cvar.h"
#include "memory_internal.h"

namespace {

constexpr int32_t LAST_ERROR_TEXT_SIZE = 4096;
constexpr int32_t FATAL_TEXT_SIZE = 1024;
constexpr int32_t RAPID_ERROR_MSEC = 100;
constexpr int32_t RAPID_ERROR_LIMIT = 3;

struct commonState_t {
  char lastErrorText[LAST_ERROR_TEXT_SIZE];
  int32_t inErrorHandling;
  int32_t lastErrorMsec;
  int32_t errorBurstCount;
  int32_t restartingGame;
  int32_t restartingClient;
  int32_t clientToRestart;
  int32_t frameClock;
  int32_t fullyStarted;
  int32_t rendererFrontMsec;
  int32_t rendererBackMsec;
  bool recoveryArmed;
  bool clockStarted;
  std::chrono::steady_clock::time_point clockBase;
};

commonState_t com;

// Cvar texts live in the small zone: before it exists no cvar can be set, and
// trying would turn every early error into a recursive one.
bool cvarsUsable() { return Z_SmallZone() != nullptr; }

int32_t nullClock() {
  const auto now = std::chrono::steady_clock::now();
  if (!com.clockStarted) {
    com.clockStarted = true;
    com.clockBase = now;
  }
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - com.clockBase).count());
}

void nullConsoleWrite(const char* text) {
  const size_t length = std::strlen(text);
  if (length > 0 && write(STDERR_FILENO, text, length) < 0) {
    return;  // nowhere left to say that standard error failed
  }
}

bool nullReadEntropy(void*, int32_t) { return false; }
int32_t nullIsDedicated() { return 0; }
bool nullConsoleProgress(const char*) { return false; }

constexpr comPlatform_t NULL_PLATFORM = {
    .elapsedMsec = nullClock,
    .consoleWrite = nullConsoleWrite,
    .readEntropy = nullReadEntropy,
    .isDedicated = nullIsDedicated,
    .consoleProgress = nullConsoleProgress,
};

void nullBeforeUnwind(errorKind_t, const char*) {}
void nullBeforeFatalExit(const char*) {}
void nullReportAndExit(const char* text, int32_t code) {
  char line[FATAL_TEXT_SIZE + 2];
  std::snprintf(line, sizeof(line), "%s\n", text);
  Sys_WriteConsole(line);
  std::exit(code);
}

constexpr comErrorHooks_t NULL_ERROR_HOOKS = {
    .beforeUnwind = nullBeforeUnwind,
    .beforeFatalExit = nullBeforeFatalExit,
    .reportAndExit = nullReportAndExit,
};

struct comTables_t {
  comPlatform_t platform = NULL_PLATFORM;
  comErrorHooks_t errorHooks = NULL_ERROR_HOOKS;
};

comTables_t tables;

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

int32_t Com_ClientToRestart() { return com.clientToRestart; }

void Com_SetFrameClock(int32_t msec) { com.frameClock = msec; }
int32_t Com_FrameClock() { return com.frameClock; }
void Com_SetFullyStarted(int32_t started) { com.fullyStarted = started; }
int32_t Com_FullyStarted() { return com.fullyStarted; }
void Com_SetRendererMsec(int32_t frontMsec, int32_t backMsec) {
  com.rendererFrontMsec = frontMsec;
  com.rendererBackMsec = backMsec;
}
int32_t Com_RendererFrontMsec() { return com.rendererFrontMsec; }
int32_t Com_RendererBackMsec() { return com.rendererBackMsec; }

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
  // recoverable paths start it again (the engine's hook asks Com_ClientToRestart).
  com.clientToRestart =
      com.restartingClient != 0 && (!cvarsUsable() || Cvar_ReadInteger("cl_running") == 0) ? 1 : 0;
  com.restartingGame = 0;
  com.restartingClient = 0;

  switch (kind) {
    case ERRKIND_SERVER_DISCONNECT:
    case ERRKIND_DISCONNECT:
    case ERRKIND_DROP:
      if (kind == ERRKIND_DROP) {
        Com_PrintMessage("********************\nERROR: %s\n********************\n", com.lastErrorText);
      }
      tables.errorHooks.beforeUnwind(kind, com.lastErrorText);
      com.inErrorHandling = 0;
      throw comDrop_t{kind};
    case ERRKIND_FATAL:
    default:
      tables.errorHooks.beforeFatalExit(com.lastErrorText);
      Sys_FatalError("%s", com.lastErrorText);
  }
}

// ---- Platform and error hooks ----

void Com_SetPlatform(const comPlatform_t* platform) {
  tables.platform = platform ? *platform : NULL_PLATFORM;
  if (!tables.platform.consoleProgress) {
    tables.platform.consoleProgress = nullConsoleProgress;
  }
}

const comPlatform_t& Com_Platform() { return tables.platform; }

void Com_SetClock(comClock_t clock) { tables.platform.elapsedMsec = clock ? clock : NULL_PLATFORM.elapsedMsec; }

int32_t Com_ElapsedMsec() { return tables.platform.elapsedMsec(); }

void Com_SetErrorHooks(const comErrorHooks_t* hooks) { tables.errorHooks = hooks ? *hooks : NULL_ERROR_HOOKS; }

// ---- Fatal exit ----

void Sys_FatalError(const char* format, ...) {
  char text[FATAL_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  tables.errorHooks.reportAndExit(text, 3);
  // A hook that returned would let a fatal error go on running.
  std::exit(3);
}
