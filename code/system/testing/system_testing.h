// What tests, benchmarks and fuzz targets reach in the system layer beyond its
// public headers: a replaceable clock source, a fault of the system call table
// (os_calls.h) that makes a chosen call fail on its Nth use, a table of a test's
// own in its place, and the terminal console's edit line.
// Implemented in posix.cpp (clock), os_calls.cpp (faults) and terminal_console.cpp.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SYSTEM)
#error "system_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "system/os_calls.h"
#include "system/system.h"

// ---- Clock ----

// Microseconds of some monotonic clock.
using sysClockSource_t = int64_t (*)();

// Makes Sys_ElapsedMsec read `source` (null: CLOCK_MONOTONIC again) and forgets the
// base, so the next Sys_ElapsedMsec call is a first call. A source counting from 0
// makes Sys_ElapsedMsec return exactly its microseconds / 1000.
void Sys_SetClockSource(sysClockSource_t source);

// ---- Failing system calls ----

// The slots of sysCalls_t, in their order.
enum sysCallId_t : int32_t {
  SYS_CALL_ANY = -1,  // whichever call comes
  SYS_CALL_OPEN = 0,
  SYS_CALL_READ = 1,
  SYS_CALL_WRITE = 2,
  SYS_CALL_CLOSE = 3,
  SYS_CALL_FCNTL = 4,
  SYS_CALL_FSTAT = 5,
  SYS_CALL_STAT = 6,
  SYS_CALL_LSTAT = 7,
  SYS_CALL_MKDIR = 8,
  SYS_CALL_MKFIFO = 9,
  SYS_CALL_UNLINK = 10,
  SYS_CALL_GETCWD = 11,
  SYS_CALL_OPENDIR = 12,
  SYS_CALL_READDIR = 13,
  SYS_CALL_CLOSEDIR = 14,
  SYS_CALL_FOPEN = 15,
  SYS_CALL_FDOPEN = 16,
  SYS_CALL_FCLOSE = 17,
  SYS_CALL_CLOCK_GETTIME = 18,
  SYS_CALL_NANOSLEEP = 19,
  SYS_CALL_POLL = 20,
  SYS_CALL_SIGACTION = 21,
  SYS_CALL_GETPWUID = 22,
  SYS_CALL_GETRANDOM = 23,
  SYS_CALL_MMAP = 24,
  SYS_CALL_MPROTECT = 25,
  SYS_CALL_MUNMAP = 26,
  SYS_CALL_ISATTY = 27,
  SYS_CALL_TCGETATTR = 28,
  SYS_CALL_TCSETATTR = 29,
  SYS_CALL_TCGETPGRP = 30,
  SYS_CALL_SOCKET = 31,
  SYS_CALL_IOCTL = 32,
  SYS_CALL_SETSOCKOPT = 33,
  SYS_CALL_GETSOCKOPT = 34,
  SYS_CALL_BIND = 35,
  SYS_CALL_CONNECT = 36,
  SYS_CALL_SEND = 37,
  SYS_CALL_RECV = 38,
  SYS_CALL_SENDTO = 39,
  SYS_CALL_RECVFROM = 40,
  SYS_CALL_SELECT = 41,
  SYS_CALL_GETHOSTNAME = 42,
  SYS_CALL_GETHOSTBYNAME = 43,
};
static_assert(SYS_CALL_GETHOSTBYNAME + 1 == SYS_CALL_SLOTS, "one id per slot of sysCalls_t");

// From now on, the nth use (1: the next) of `call` (SYS_CALL_ANY: of any call) fails
// with errno `error` without reaching the system (close, closedir, fclose and munmap
// still release what they were given). One use fails; the later ones succeed. An nth
// below 1 arms nothing.
void Sys_FailCallAt(sysCallId_t call, int32_t nth, int32_t error);
// Whether the armed fault has fired since Sys_FailCallAt.
bool Sys_CallFaultFired();
// Disarms the fault.
void Sys_ClearCallFault();

// ---- Replacing system calls ----

// The operating system's table (each slot still counting against the armed fault).
const sysCalls_t& Sys_PosixCalls();
// Makes Sys_Calls() return *calls until the next call (null: the operating system's
// table again). The table is not copied: it must outlive its use. A stand-in for
// some slots starts from a copy of Sys_PosixCalls() and replaces those, e.g. a
// resolver that never asks a name server.
void Sys_InstallCalls(const sysCalls_t* calls);

// ---- The terminal console's edit line (no I/O) ----

inline constexpr char TTY_PROMPT[] = "]";
inline constexpr int32_t TTY_PROMPT_LENGTH = 1;

enum ttyEscapeState_t : int32_t {
  TTY_ESCAPE_NONE = 0,
  TTY_ESCAPE_START = 1,  // after ESC
  TTY_ESCAPE_CSI = 2,    // after ESC '['
  TTY_ESCAPE_SS3 = 3,    // after ESC 'O'
};

struct ttyEditLine_t {
  char text[CONSOLE_LINE_SIZE];  // what is typed, terminated
  int32_t length;
  char history[CONSOLE_HISTORY_SIZE][CONSOLE_LINE_SIZE];  // newest first
  int32_t historyCount;
  int32_t historyIndex;  // -1: the line being typed; else the history line shown
  ttyEscapeState_t escape;
  uint8_t eraseChar;  // the terminal's erase character; 0 when it has none
};

enum ttyFeedResult_t : int32_t {
  TTY_FEED_NOTHING = 0,   // taken (or ignored); no line yet
  TTY_FEED_LINE = 1,      // Enter: the line is in the caller's buffer
  TTY_FEED_DROPPED = 2,   // a control byte or sequence without a meaning here
  TTY_FEED_COMPLETE = 3,  // Tab: the caller may complete the edit line
};

// Room for the terminal bytes one fed byte can produce: erasing a full line and
// writing another.
inline constexpr int32_t TTY_ECHO_SIZE = 4 * CONSOLE_LINE_SIZE;
struct ttyEcho_t {
  char bytes[TTY_ECHO_SIZE];
  int32_t length;
};

// Empties the edit line, the history and the escape state.
void ttyEditReset(ttyEditLine_t* edit, uint8_t eraseChar);
// Takes one byte typed at the terminal; echo receives what the terminal must show for
// it (emptied first). Enter copies the line (terminated) into line, which holds
// CONSOLE_LINE_SIZE bytes, puts a non-empty line at the front of the history, clears
// the edit line and echoes a newline and the prompt. The erase character, 127 and 8
// remove the last character; ESC '[' or ESC 'O' with 'A' or 'B' show the older or the
// newer history line; 'C' and 'D' are ignored; characters 32..126 are added while the
// line holds fewer than 255; bytes above 127 are ignored.
ttyFeedResult_t ttyEditFeed(ttyEditLine_t* edit, uint8_t byte, char* line, ttyEcho_t* echo);
