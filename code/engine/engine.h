// The core's start-up shared by both programs, the frame loop with its timing and
// configuration save, the core's common console commands, and the file calls the
// core makes for its own files (configuration, journal, command pipe).
// Lives in startup.cpp, frame_loop.cpp and commands.cpp; may call every core
// module, the system layer (system.h) and the client entry points
// (client_services.h). Which program runs comes from Sys_ProgramKind.
#pragma once

#include <cstdint>

#include "core/file_calls.h"
#include "core/cvar.h"
#include "core/version.h"
#include "system/program_entry.h"

// ---- Start-up ------------------------------------------------------------------------------

inline constexpr int32_t MAX_STARTUP_LINES = 32;

// The cvars the core registers at start-up; other subsystems read them here.
// Every pointer is null until Com_Startup registered it.
struct comCvars_t {
  cvar_t* developer;
  cvar_t* standalone;
  cvar_t* basegame;
  cvar_t* homepath;
  cvar_t* dedicated;
  cvar_t* altivec;
  cvar_t* maxfps;
  cvar_t* blood;
  cvar_t* logfile;
  cvar_t* timescale;
  cvar_t* fixedtime;
  cvar_t* showtrace;
  cvar_t* speeds;
  cvar_t* timedemo;
  cvar_t* cameraMode;
  cvar_t* clPaused;
  cvar_t* svPaused;
  cvar_t* clPacketdelay;
  cvar_t* svPacketdelay;
  cvar_t* svRunning;
  cvar_t* clRunning;
  cvar_t* buildScript;
  cvar_t* ansiColor;
  cvar_t* unfocused;
  cvar_t* maxfpsUnfocused;
  cvar_t* minimized;
  cvar_t* maxfpsMinimized;
  cvar_t* abnormalExit;
  cvar_t* busyWait;
  cvar_t* errorMessage;
  cvar_t* introPlayed;
  cvar_t* version;
  cvar_t* gamename;
  cvar_t* protocol;
  cvar_t* legacyProtocol;
  cvar_t* protocolInUse;  // "protocol"
  cvar_t* autochat;       // client program only
  cvar_t* pipefile;
};
const comCvars_t& Com_Cvars();

// The core's start-up, once per run; commandLine (MAX_COMMAND_LINE bytes, joined by the
// program entry) is cut in place into the start-up lines and must outlive the run.
// Any error before it returns ends the program with "Error during initialization".
void Com_Startup(char* commandLine);
// Cuts commandLine in place at every '+' outside double quotes and at every line end:
// line 0 is the text in front of the first cut; at most MAX_STARTUP_LINES lines (the
// rest stays in the last one).
void Com_SplitCommandLine(char* commandLine);
int32_t Com_StartupLineCount();
// Start-up line n (0 <= n < count), or null; a blanked line is the empty text.
const char* Com_StartupLine(int32_t n);
// Applies every start-up line "set <name> <value...>" whose name equals `name` exactly
// (null: every "set" line): creates a missing cvar (user-created) or sets it without force.
void Com_ApplyStartupVariable(const char* name);
// True when a start-up line's first word is "safe" or "cvar_restart" (ignoring case);
// the first such line is blanked.
bool Com_IsSafeMode();
// Appends every non-empty start-up line not beginning with "set " to the command
// buffer, each with a line end; true when it appended any.
bool Com_QueueStartupCommands();
// Executes "default.cfg", then unless in safe mode the configuration file and
// "autoexec.cfg", running the command buffer after each.
void Com_ExecStartupConfigs();
// Non-zero once start-up has finished (configuration saves and game restarts wait for
// it); the same as the core's Com_FullyStarted.
int32_t Com_StartupDone();
// "k3config.cfg", or "k3config_server.cfg" in the dedicated program.
const char* Com_ConfigFileName();

// ---- Frame loop ------------------------------------------------------------------------------

// One pass of the main loop. A drop or disconnect error ends the pass early; the next
// call starts a fresh one.
void Com_RunFrame();
// Writes the configuration file when start-up is done and an archived cvar changed.
// When the write fails the change stays pending and the next frame tries again.
void Com_SaveConfigIfChanged();
// The milliseconds the server and client advance by: fixedtime, timescale and the
// frame-time limits applied to the measured msec.
int32_t Com_AdjustFrameMsec(int32_t msec);
// Reads what the command pipe holds and queues its complete lines (nothing when it
// is not open).
void Com_ReadPipeCommands();
// Closes the command pipe and removes its file (for Com_CloseCommonFiles); nothing
// when it is not open.
void Com_CloseCommandPipe();
// The frame's time (the event loop's time of this frame) and the frames completed.
int32_t Com_FrameStart();
int32_t Com_FramesRun();
// Timing total for the com_speeds line: the server-game module's milliseconds of the
// last server frame (the renderer's come through the core, Com_SetRendererMsec).
void Com_SetGameMsec(int32_t msec);

// How the frame sleeps while it waits (the socket wait by default; null restores it):
// called with the microseconds to wait (0 only polls), and with -1 for the idle sleep
// of a dedicated server without a map.
using comSleep_t = void (*)(int64_t usec);
void Com_SetSleep(comSleep_t sleep);

// ---- Shutdown ------------------------------------------------------------------------------

// Installs the engine's tables in the libraries below it: the error hooks (what a
// drop or a fatal error stops), the hunk's clear hooks, the file system's hooks and
// the packet routes. Start-up calls it first.
void Com_InstallEngineHooks();
// Closes the common files (log file, journal file, command pipe).
void Com_CloseCommonFiles();
// "quit": ends the program with exit code 0 (at once while an error is handled).
[[noreturn]] void Com_QuitCmd_f();
// Leaves the program with `code`: restores the console, removes the PID file after a
// clean run, closes the network and the platform.
[[noreturn]] void Sys_Terminate(int32_t code);
// Sys_Terminate with code 0.
[[noreturn]] void Sys_QuitNormally();

// ---- Configuration file and common commands ------------------------------------------------

// Writes the configuration file `name` in the home game directory: the header line,
// the key bindings and the archived cvars ("seta" lines). The text goes to "<name>.tmp"
// first and replaces the file only when all of it was written. False, after printing
// why, when it could not be written; the old file is then left as it was.
bool Com_WriteConfigFile(const char* name);
// The game restart: stops the server and the client, reloads the file system, restarts
// the cvars and executes the configuration files again. Ignored while one runs.
void Com_RestartGame(int32_t checksumFeed, int32_t disconnect);
// Com_RestartGame unless a restart runs or start-up has not finished.
void Com_RestartGameIfIdle(int32_t checksumFeed, int32_t disconnect);

// Command handlers (registered by Com_Startup).
void Com_EnvVariable_f();     // "setenv name [value ...]"
void Com_RestartGameCmd_f();  // "game_restart gamedir"
void Com_WriteConfig_f();     // "writeconfig filename"
void Com_RaiseTestError_f();  // "error [drop]" (developer only)
void Com_CrashCmd_f();        // "crash" (developer only): dies of SIGSEGV
void Com_FreezeSeconds_f();   // "freeze seconds" (developer only)
