// The system layer: the engine's boundary to the operating system: clock, paths,
// random bytes, user name, directories and listings, the PID file, sleeping, the
// platform hooks and the text console on the standard streams.
// Every operation fails softly (false, null, count 0) and raises no error.
// Implemented over POSIX in code/system; may call the core's print, cvars, commands
// and zone.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Which program runs ----------------------------------------------------------

enum sysProgramKind_t : int32_t {
  SYS_PROGRAM_CLIENT = 0,
  SYS_PROGRAM_DEDICATED = 1,
};

// Both programs share this layer; the dedicated program's entry says so first, before
// the text console starts. It chooses the text console (the dedicated program's
// terminal console when standard input is a terminal, line mode otherwise) and the
// PID file's name. The default is SYS_PROGRAM_CLIENT.
void Sys_SetProgramKind(sysProgramKind_t kind);
sysProgramKind_t Sys_ProgramKind();

// ---- Clock -------------------------------------------------------------------------

// Milliseconds of a monotonic clock: (seconds - base) * 1000 + microseconds / 1000,
// where base is the seconds of the first call's reading, so the first call returns
// the millisecond part of its second. Wraps after about 24 days like any int32 time.
int32_t Sys_ElapsedMsec();
// The same clock in microseconds from the same base, not wrapping: its value / 1000,
// cut to int32, is what Sys_ElapsedMsec reads at that moment.
int64_t Sys_ElapsedUsec();

// ---- Directories and default paths -------------------------------------------------

// The directory part of a path: the path unchanged on this platform.
const char* Sys_PathDirectory(const char* path);
// Keep at most 1023 characters as the program directory (the program entry stores
// argv[0]) or the installation directory (the entry stores the empty text).
void Sys_StoreProgramDir(const char* path);
void Sys_StoreInstallDir(const char* path);
const char* Sys_ProgramDir();
// The stored installation directory when it is not empty, else the current directory
// (at most 1023 characters); null when that cannot be read.
const char* Sys_InstallDir();
// The default of fs_homepath: "$XDG_DATA_HOME/<com_homepath>" when XDG_DATA_HOME is an
// absolute path, else "<home directory>/.local/share/<com_homepath>". Read when called,
// so the file system asks after com_homepath is registered. Empty when com_homepath is
// empty or missing or no home directory is known (fs_homepath then falls back to the
// base path), or when the result would not fit 1023 characters.
const char* Sys_HomePathDefault();
// The defaults of fs_steampath, fs_gogpath and fs_microsoftstorepath: always empty.
const char* Sys_SteamPathDefault();
const char* Sys_GogPathDefault();
const char* Sys_StorePathDefault();

// ---- Random bytes ----------------------------------------------------------------

// Fills n bytes of buffer from the operating system's random source. True only
// when all n bytes were read (n of 0 gives true, a negative n false); on false
// the buffer's contents are unspecified.
[[nodiscard]] bool Sys_ReadEntropy(void* buffer, int32_t n);

// ---- User ------------------------------------------------------------------------

// The login name of the real user from the user database, "player" when it has none.
const char* Sys_UserName();

// ---- Files and directories -----------------------------------------------------------

// fopen, except that a path naming a directory gives null (and so does a stream whose
// kind cannot be read).
FILE* Sys_OpenFile(const char* path, const char* mode);
// Creates a directory with mode 0750. True on success or when a directory of that
// name already exists; false when it cannot be made or a non-directory is in the way.
[[nodiscard]] bool Sys_MakeDir(const char* path);
// Creates a named pipe (mode 0600; an existing pipe is reused) and opens it for
// non-blocking reading: reads return what writers have sent so far, or nothing.
// Null when the path holds something other than a pipe or the pipe cannot be
// made or opened. The caller closes the stream with fclose.
FILE* Sys_MakeFifo(const char* path);
// True for the names of native libraries, which the file system refuses to write: a
// name ending in ".so", or holding ".so." followed only by digits and dots and not
// ending in a dot (letters compared ignoring case).
[[nodiscard]] bool Sys_IsLibraryName(const char* name);

// The most names one listing returns.
inline constexpr int32_t MAX_LISTED_FILES = 4095;
// Directory levels a filtered listing descends below its base.
inline constexpr int32_t MAX_LISTING_DEPTH = 32;

// Lists a directory into a zone array of zone texts (Z_DuplicateString) ended by a
// null pointer; *count receives the number of names. Null and a count of 0 when
// nothing is listed. Entries that cannot be stat'ed, and "." and "..", are skipped.
// Without a filter: the names of the directory's entries; with wantDirectories only
// directories, otherwise only non-directories; a non-empty extension keeps the names
// ending in it (ignoring case); the extension "/" means directories only. A null
// extension counts as empty.
// With a filter: every file and directory below the directory, recursively, whose
// path relative to it ("/name" at the top, "sub/name" below) matches the filter
// (Com_MatchPathWildcard, ignoring case); extension and wantDirectories are ignored.
// Symbolic links to directories are followed, but never into a directory that is
// already being listed, and never deeper than MAX_LISTING_DEPTH.
char** Sys_ListDirectory(const char* directory, const char* extension, const char* filter,
                         int32_t* count, bool wantDirectories);
// Frees every name and the array (Z_Free); null is ignored.
void Sys_ReleaseFileList(char** list);

// ---- PID file ------------------------------------------------------------------------

// Never writes the file on this platform.
void Sys_CreatePidFile(const char* gameDir);
// Removes <fs_homepath>/<gameDir>/"Corvane.pid" ("Corvane_server.pid" in the dedicated
// program); nothing when fs_homepath is empty or the path does not fit 1023 characters.
void Sys_DeletePidFile(const char* gameDir);

// ---- Sleeping, processor, libraries ------------------------------------------------

// 0 returns at once; a negative value sleeps 10 ms; otherwise sleeps msec milliseconds.
void Sys_SleepMsec(int32_t msec);

inline constexpr int32_t CPUID_RDTSC = 0x1;
inline constexpr int32_t CPUID_MMX = 0x2;
inline constexpr int32_t CPUID_3DNOW = 0x8;
inline constexpr int32_t CPUID_SSE = 0x20;
inline constexpr int32_t CPUID_SSE2 = 0x40;
inline constexpr int32_t CPUID_ALTIVEC = 0x80;
// The processor feature bits above, from the installed window-system calls: 0 in the
// dedicated program, which installs none.
int32_t Sys_CpuFeatures();
// The clipboard text as a zeroed zone copy cut at the first newline, carriage return
// or backspace, or null when there is none (always in the dedicated program). The
// caller frees it with Z_Free.
char* Sys_FetchClipboard();

// What the system layer asks of the window-system library (SDL2), which only the
// client program links: that program installs its table at entry; the null table
// (also after a null argument) reports no features and an empty clipboard and
// restarts no input. A null slot of an installed table does what the null one does.
struct sysWindowCalls_t {
  int32_t (*cpuFeatures)();
  // The clipboard text as the library hands it out (null or empty: none), and the
  // library's release of that text.
  char* (*clipboardText)();
  void (*freeClipboardText)(char* text);
  // Shuts the library down as the program leaves.
  void (*shutdown)();
  // "in_restart": the client program closes and reopens its input devices.
  void (*restartInput)();
};
static_assert(sizeof(sysWindowCalls_t) == 5 * sizeof(void (*)()), "slot added or removed");
void Sys_SetWindowCalls(const sysWindowCalls_t* calls);
// The installed table's shutdown (nothing in the dedicated program).
void Sys_ShutdownWindowSystem();

// Opens a native shared library by file name (a path, or a name the dynamic loader
// searches for). Only the HTTP transfer library is ever opened: a name whose last
// path element does not start with "libcurl" and hold ".so" is refused. Null when
// refused or when it does not open.
void* Sys_OpenLibrary(const char* name);
// The address of an entry point of an opened library; null when it has none (or
// either argument is null).
void* Sys_LibraryFunction(void* handle, const char* name);
// Closes a library Sys_OpenLibrary opened; null does nothing.
void Sys_ReleaseLibrary(void* handle);
// Native game modules are never loaded: null (and *entryOut null), so game modules
// always run as bytecode.
void* Sys_OpenNativeModule(const char* path, void** entryOut, void* systemCallBridge);

// ---- Platform hooks --------------------------------------------------------------------

// Registers "in_restart" and sets the cvars "arch" ("amigaos4") and "username"
// (Sys_UserName), both forced.
void Sys_Startup();
// Installs the system layer's clock, console write, entropy and program kind as the
// core's platform calls. The program entry calls it first.
void Sys_InstallPlatform();
// Puts text and a newline into the log ring and on the console, then writes the log
// ring into <fs_homepath>/<game>/"crashlog.txt"; skipped while the home path is
// unknown (empty). Failures only print "ERROR: ..." lines.
void Sys_ReportFatal(const char* text);
// "in_restart": does nothing in the dedicated program; the client program's input
// restart comes with the client.
void Sys_InputRestart_f();
// No dialogs here: prints "^3WARNING: failed to show a dialog\n" as a developer
// message and returns 0.
int32_t Sys_MessageBox(int32_t kind, const char* text, const char* title);
// False: memory is never scarce here.
bool Sys_IsMemoryScarce();
// Does nothing on this platform.
void Sys_SetEnvironmentVar(const char* name, const char* value);
// Empty hooks the program entry, the exit and the renderer call at fixed points.
void Sys_EarlyStartHook(int argc, char** argv);
void Sys_PlatformStartup();
void Sys_PlatformShutdown();
void Sys_SpareGLHook();
void Sys_BeforeVideoStart();

// ---- Text console ------------------------------------------------------------------------

// Bytes of the edit line and of the line buffer (a line holds at most 255 characters).
inline constexpr int32_t CONSOLE_LINE_SIZE = 256;
// Lines the terminal console's history keeps.
inline constexpr int32_t CONSOLE_HISTORY_SIZE = 32;

// Sets up the standard streams: the terminal stop signals SIGTTIN and SIGTTOU are
// ignored, a SIGCONT makes the next poll set the console up again, and standard input
// becomes non-blocking. In the dedicated program with a terminal on standard input,
// the terminal is switched to single-character input without echo and the prompt "]"
// is shown; otherwise "tty console mode disabled\n" is printed and whole lines are read.
void Sys_ConsoleStartup();
// Undoes the start-up: the terminal settings saved by the first start-up and blocking
// standard input come back. Sys_Terminate calls it.
void Sys_RestoreConsole();
// SIGTERM and SIGINT, the service manager's and the terminal's stop, set a request
// and nothing more; Sys_TakeStopSignal returns its signal number once (0: none).
void Sys_InstallStopSignals();
int32_t Sys_TakeStopSignal();
// A completed input line (terminator in place of its newline; several lines that came
// together are returned as one text, separated by newlines), or null. Never blocks.
// A NUL byte ends its own line in line mode (the rest of that line is left out); the
// lines after it come all the same.
// Line mode keeps a line that has not reached its newline until it does; a line longer
// than 255 characters is dropped whole with a warning; at end of input a last line
// without newline is returned and polling stops. The terminal console returns each line
// exactly as typed, after echoing the Enter and a new prompt.
// The text stays valid until the next call.
const char* Sys_ReadConsoleLine();
// The console print: every byte below 32 other than newline and tab, and byte 127, is
// written as '?'; with com_ansiColor non-zero colour codes become ANSI sequences
// (Sys_PrintAnsiColors). Goes to standard error, with the terminal console's prompt
// and edit line taken away while it prints. Nothing for an empty text.
void Sys_ConsoleOutput(const char* text);
// A progress line redrawn in place (a carriage return, then text as Sys_ConsoleOutput
// writes it) when standard error is a terminal; false, and nothing written, otherwise.
bool Sys_ConsoleProgress(const char* text);
// Writes text to standard error with "^" and a letter or digit turned into
// ESC "[<n>m" (n by the character's low three bits: 30, 31, 32, 33, 34, 36, 35, 0) and
// every newline into ESC "[0m" and the newline; other bytes as Sys_ConsoleOutput.
void Sys_PrintAnsiColors(const char* text);
// Erases the terminal console's edit line and prompt from the terminal; calls nest,
// and Sys_ShowConsolePrompt draws them again when the outermost one is undone. Nothing
// in line mode.
void Sys_HideConsolePrompt();
void Sys_ShowConsolePrompt();
