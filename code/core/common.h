// The engine's one error routine, its shutdown paths, and console printing with
// its capture buffer and the console log ring. Drop and disconnect errors unwind
// to the armed recovery point as a comDrop_t exception; fatal errors write the
// crash log and end the program with exit code 3.
// Lives in common.cpp (errors, fatal exit), print.cpp (printing) and logring.cpp.
#pragma once

#include <cstdint>

// ---- Error routine ----

enum errorKind_t : int32_t {
  ERRKIND_FATAL = 0,
  ERRKIND_DROP = 1,
  ERRKIND_SERVER_DISCONNECT = 2,
  ERRKIND_DISCONNECT = 3,
};

// What a recoverable error throws. The message stays in the error routine's text
// (Com_LastErrorText); nothing else travels with the exception.
struct comDrop_t {
  errorKind_t kind;
};

// Never returns. Drop and disconnect kinds throw comDrop_t when the recovery
// point is armed; otherwise, and for ERRKIND_FATAL, an error during error
// handling, the fifth of a burst of errors less than 100 ms apart, or with
// com_buildScript set, the program ends with exit code 3.
[[noreturn]] void Com_RaiseError(errorKind_t kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The text of the error being handled or last handled (empty before the first).
const char* Com_LastErrorText();

// Non-zero while Com_RaiseError runs (until its throw or exit).
int32_t Com_InErrorHandling();

// The frame loop and start-up arm the recovery point before the code that may
// raise drop errors runs inside their `try`, and catch comDrop_t there. A
// recoverable error raised while it is not armed is fatal.
void Com_ArmRecovery();
void Com_DisarmRecovery();
bool Com_RecoveryArmed();

// Flags of the game restart; every error clears both.
void Com_SetRestarting(int32_t restartingGame, int32_t restartingClient);
int32_t Com_RestartingGame();
int32_t Com_RestartingClient();

// ---- Clock of the core's own timing (the rapid-error rule, Com_TouchMemory) ----

// Milliseconds since some fixed start. By default a monotonic clock counted from
// its first reading; the system layer (or a test) installs its own with
// Com_SetClock. Null restores the default.
using comClock_t = int32_t (*)();
void Com_SetClock(comClock_t clock);
int32_t Com_ElapsedMsec();

// ---- Shutdown ----

// Closes the common files (log file, journal file, command pipe).
void Com_CloseCommonFiles();
// Closes "kconsole.log" when it is open (its handle becomes 0).
void Com_CloseLogFile();
// "quit": ends the program with exit code 0 (at once while an error is handled).
[[noreturn]] void Com_QuitCmd_f();
// Formats into 1024 bytes, reports it (Sys_ReportFatal) and exits with code 3.
[[noreturn]] void Sys_FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Puts text and a newline into the log ring and on standard error, then writes the log
// ring into <fs_homepath>/<game>/"crashlog.txt"; skipped while the home path is
// unknown (empty). Failures only print "ERROR: ..." lines.
void Sys_ReportFatal(const char* text);
// Leaves the program with `code`.
[[noreturn]] void Sys_Terminate(int32_t code);
// Sys_Terminate with code 0.
[[noreturn]] void Sys_QuitNormally();

// ---- Printing ----

// Every text the engine prints goes through here: formatted into 4096 bytes (cut
// at 4095 characters), then into the capture buffer when one is active (and
// nowhere else), otherwise to the system print.
void Com_PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, only while the cvar "developer" exists and is non-zero.
void Com_PrintDevMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives a full capture buffer (and the rest at Com_EndCapture).
using comCaptureFlush_t = void (*)(char* buffer);
// Sends printed text into `buffer` (size bytes, emptied here) instead of the
// consoles; when the next text would not fit, `flush` gets the buffer first and it
// is emptied. Does nothing unless all three are given. One capture at a time.
void Com_BeginCapture(char* buffer, int32_t size, comCaptureFlush_t flush);
// Flushes what the buffer holds and ends the capture (nothing when none is active).
void Com_EndCapture();

// The system print: the console log ring, then the text console (standard output).
void Sys_WriteConsole(const char* text);

// ---- Console log ring: the last 32767 bytes printed, whole lines dropped first ----

inline constexpr int32_t SYS_LOG_RING_SIZE = 32768;
// Stores the text (dropping the oldest whole lines to make room); returns the
// bytes stored: 0 when the text is longer than the ring can hold.
int32_t Sys_LogRingWrite(const char* text);
// Moves up to n bytes out of the ring, oldest first, no terminator; returns how many.
int32_t Sys_LogRingRead(char* buffer, int32_t n);
// Bytes the ring holds.
int32_t Sys_LogRingUsed();

// Prints an info string as a table: each key padded to 20 columns and a blank,
// then its value ("MISSING VALUE" for a key at the end of the text).
void Info_PrintKeyValues(const char* info);
