// The engine's one error routine, its shutdown paths, and console printing with
// its capture buffer and the console log ring. Drop and disconnect errors unwind
// to the armed recovery point as a comDrop_t exception; fatal errors write the
// crash log and end the program with exit code 3.
// Lives in common.cpp (errors, fatal exit, the platform and error-hook tables),
// print.cpp (printing) and logring.cpp. Calls nothing above the core: what it must
// reach above goes through the tables the system layer and the engine install.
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
// Non-zero while an error is handled when a game restart had shut the client down
// and it is not running: the recoverable paths start it again.
int32_t Com_ClientToRestart();

// Facts of the engine's frame kept here so that the libraries under the engine can
// read them: the frame's time stamp (the event loop's time of this frame), whether
// the first full start-up has finished, and the renderer's front- and back-end
// milliseconds of the last drawn frame, which the client's screen update hands back
// for the com_speeds line. The engine sets the first two.
void Com_SetFrameClock(int32_t msec);
int32_t Com_FrameClock();
void Com_SetFullyStarted(int32_t started);
int32_t Com_FullyStarted();
void Com_SetRendererMsec(int32_t frontMsec, int32_t backMsec);
int32_t Com_RendererFrontMsec();
int32_t Com_RendererBackMsec();

// ---- Platform: what the core needs of the system layer below the engine ----

// Milliseconds since some fixed start.
using comClock_t = int32_t (*)();

// The system layer installs its calls here at program entry; until then (and in
// tests that install nothing) the null table is in place: a monotonic clock counted
// from its first reading, text written to standard error, entropy refused, and the
// client program's kind.
struct comPlatform_t {
  // The core's clock (the rapid-error rule, Com_TouchMemory); Com_SetClock sets it.
  comClock_t elapsedMsec;
  // The text console: printed text after the log ring took it.
  void (*consoleWrite)(const char* text);
  // n random bytes from the operating system; false when none could be had.
  bool (*readEntropy)(void* buffer, int32_t n);
  // Non-zero in the dedicated program (command completion and the like differ by it).
  int32_t (*isDedicated)();
  // Shows text as the one progress line that the next one overwrites, where the
  // console is a terminal; false (nothing shown) elsewhere, and the core prints
  // progress as whole lines instead.
  bool (*consoleProgress)(const char* text);
};
static_assert(sizeof(comPlatform_t) == 5 * sizeof(void (*)()), "slot added or removed");

// Installs the platform calls (null: the null table again). The table is copied.
void Com_SetPlatform(const comPlatform_t* platform);
const comPlatform_t& Com_Platform();
// Replaces only the clock (null: the null table's clock), for tests that drive time.
void Com_SetClock(comClock_t clock);
int32_t Com_ElapsedMsec();

// ---- Error hooks: what the error routine stops, installed by the engine ----

// The error routine lives at the bottom of the engine but must stop what runs above
// it. The null hooks stop nothing; a fatal error then prints its text to standard
// error and exits with code 3.
struct comErrorHooks_t {
  // A drop or disconnect of `kind` is about to unwind to the recovery point: stop the
  // modules, the server and the client as the kind asks. Must not raise.
  void (*beforeUnwind)(errorKind_t kind, const char* text);
  // A fatal error is about to end the program: shut down what must be shut down and
  // close the common files. Must not raise.
  void (*beforeFatalExit)(const char* text);
  // Reports the fatal text (log ring, console, crash log) and ends the program with
  // `code`; never returns.
  void (*reportAndExit)(const char* text, int32_t code);
};
static_assert(sizeof(comErrorHooks_t) == 3 * sizeof(void (*)()), "slot added or removed");

// Installs the hooks (null: the null hooks again). The table is copied.
void Com_SetErrorHooks(const comErrorHooks_t* hooks);

// ---- Fatal exit ----

// Closes "kconsole.log" when it is open (its handle becomes 0).
void Com_CloseLogFile();
// The console log's file handle while it is open, else 0.
int32_t Com_LogFileHandle();
// Formats into 1024 bytes and hands it to the error hooks' report, which ends the
// program with code 3.
[[noreturn]] void Sys_FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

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

// The system print: the console log ring, then the platform's text console.
void Sys_WriteConsole(const char* text);

// The client program's own console, which every printed text outside a capture reaches
// before the system print. The client program's entry installs it; null (the
// dedicated program's, and the start) hands the text nowhere.
using comConsoleTextHook_t = void (*)(const char* text);
void Com_SetConsoleTextHook(comConsoleTextHook_t hook);

// The byte as the console shows it: '?' for bytes below 32 other than '\n' and '\t',
// and for 127; every other byte unchanged. For every writer of printed text that
// reaches a terminal or a log (peer names, chat and remote-console output must not
// send terminal escape sequences).
constexpr char Sys_ConsoleSafeChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return ((byte < 32 && c != '\n' && c != '\t') || byte == 127) ? '?' : c;
}
// Sys_ConsoleSafeChar over text, in place; null is ignored.
void Sys_SanitizeConsoleText(char* text);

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
