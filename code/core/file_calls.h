// The file calls the core makes for its own files (configuration, journal, command
// pipe, exec'd scripts, the console log), served by the file system once it starts.
// The core cannot call the file system (it lies above), so this table is the seam.
#pragma once

#include <cstdint>

// The file system fills this table when it starts. Until then the null table is in
// place: every open fails (0), so nothing is read or written and nobody is told it was.
// Handles are positive; 0 means none.
struct comFileCalls_t {
  // A file of the search path; 0 when missing.
  int32_t (*openRead)(const char* name);
  // Created or truncated in the home game directory; 0 when that fails.
  int32_t (*openWrite)(const char* name);
  // The command pipe of that name in the home directory, opened for reading; 0 when
  // it cannot be made.
  int32_t (*openPipe)(const char* name);
  // Bytes read (0 at the end, negative on error).
  int32_t (*read)(void* buffer, int32_t length, int32_t handle);
  // Bytes written; fewer than length means the rest is lost (disk full, I/O error).
  int32_t (*write)(const void* data, int32_t length, int32_t handle);
  // Closes the handle; false when buffered data could not be written out.
  bool (*close)(int32_t handle);
  // Renames a file of the home game directory, replacing `to`; false on failure.
  bool (*rename)(const char* from, const char* to);
  // Removes what openWrite or openPipe made under that name (a missing file is no error).
  void (*remove)(const char* name);
  // A whole file of the search path with a 0 byte behind it: its length, or -1 (and a
  // null buffer) when it is missing or cannot be read whole.
  int32_t (*readWhole)(const char* name, void** bufferOut);
  // Hands back a buffer of readWhole.
  void (*freeWhole)(void* buffer);
  // Writes every later write on the handle through at once (the console log with
  // logfile 2 or more, so a crash loses nothing).
  void (*unbuffer)(int32_t handle);
  // Buffers of readWhole (or of the file system's own whole-file reads) not yet
  // handed back.
  int32_t (*wholeReadsOut)();
};
static_assert(sizeof(comFileCalls_t) == 12 * sizeof(void (*)()), "slot added or removed");

// Installs the file calls (null: the null table again). The table is copied.
void Com_SetFileCalls(const comFileCalls_t* calls);
const comFileCalls_t& Com_FileCalls();
// True while a file system's calls are installed (not the null table).
bool Com_FileCallsInstalled();

// The journal's modes (the cvar "journal").
enum journalMode_t : int32_t {
  JOURNAL_OFF = 0,
  JOURNAL_RECORD = 1,
  JOURNAL_REPLAY = 2,
};
