// Whole-file reads into temporary hunk memory (with the journal's record and replay
// of configuration files), whole-file writes and the search for a game module's file.
// May call: the handle table and search list of this folder, the hunk, the journal's
// data handle and mode (through the hooks the engine installs), printing and errors.
#include <climits>
#include <cstring>

#include "core/common.h"
#include "core/hunk.h"
#include "files_internal.h"

namespace {

struct fsLoadState_t {
  int32_t loadStack;  // whole-file buffers handed out and not yet freed
};

fsLoadState_t load;

// Closes the handle it holds when it goes out of scope, so a drop raised between the
// open and the close leaves no slot taken. Neither copied nor moved: it lives in one
// stack frame.
class handleOwner_t {
 public:
  explicit handleOwner_t(fsHandle_t handle) : handle_(handle) {}
  ~handleOwner_t() { close(); }
  handleOwner_t(const handleOwner_t&) = delete;
  handleOwner_t& operator=(const handleOwner_t&) = delete;

  fsHandle_t get() const { return handle_; }
  // Hands the handle over without closing it.
  fsHandle_t release() {
    const fsHandle_t handle = handle_;
    handle_ = 0;
    return handle;
  }
  void close() {
    if (handle_ != 0) {
      FS_CloseHandle(release());
    }
  }

 private:
  fsHandle_t handle_;
};

bool isConfigName(const char* name) { return std::strstr(name, ".cfg") != nullptr; }

void flushHandle(fsHandle_t handle) {
  const fsHandleRecord_t* record = fsHandleRecord(handle);
  if (record && record->osFile) {
    std::fflush(record->osFile);
  }
}

// The journal keeps lengths in the running machine's byte order.
void journalWriteLength(int32_t length) {
  const fsHandle_t journal = FS_Hooks().journalDataHandle();
  unsigned char bytes[4];
  std::memcpy(bytes, &length, sizeof(bytes));
  FS_Write(bytes, sizeof(bytes), journal);
}

void journalRecordMissing(const char* name) {
  Com_PrintDevMessage("Writing zero for %s to journal file.\n", name);
  journalWriteLength(0);
  flushHandle(FS_Hooks().journalDataHandle());
}

int32_t replayFromJournal(const char* name, void** bufferOut) {
  Com_PrintDevMessage("Loading %s from journal file.\n", name);
  const fsHandle_t journal = FS_Hooks().journalDataHandle();
  unsigned char bytes[4];
  if (journal == 0 || FS_Read(bytes, sizeof(bytes), journal) != sizeof(bytes)) {
    if (bufferOut) {
      *bufferOut = nullptr;
    }
    return -1;
  }
  int32_t length = 0;
  std::memcpy(&length, bytes, sizeof(length));
  if (length == 0) {
    if (!bufferOut) {
      return 1;
    }
    *bufferOut = nullptr;
    return -1;
  }
  // A damaged journal must not choose an impossible allocation.
  if (length < 0 || length == INT32_MAX) {
    Com_RaiseError(ERRKIND_FATAL, "Read from journalDataFile failed");
  }
  if (!bufferOut) {
    return length;
  }
  auto* buffer = static_cast<unsigned char*>(Hunk_AllocateTempMemory(length + 1));
  ++load.loadStack;
  *bufferOut = buffer;
  if (FS_Read(buffer, length, journal) != length) {
    Com_RaiseError(ERRKIND_FATAL, "Read from journalDataFile failed");
  }
  buffer[length] = 0;
  return length;
}

}  // namespace

void fsResetLoadStack() { load = fsLoadState_t{}; }

int32_t FS_OpenLoadCount() { return load.loadStack; }

int32_t FS_ReadFile(const char* name, void** bufferOut) {
  return FS_ReadFileFromSearchLocation(name, nullptr, 0, bufferOut);
}

int32_t FS_ReadFileFromSearchLocation(const char* name, searchLocation_t* location, int32_t ignorePure,
                                      void** bufferOut) {
  fsRequireReady();
  if (!name || name[0] == '\0') {
    Com_RaiseError(ERRKIND_FATAL, "FS_ReadFile with empty name");
  }
  const bool config = isConfigName(name);
  const journalMode_t journal = FS_Hooks().journalMode();
  if (config && journal == JOURNAL_REPLAY) {
    return replayFromJournal(name, bufferOut);
  }
  const bool recording = config && journal == JOURNAL_RECORD;

  fsHandle_t opened = 0;
  const int32_t length = location ? FS_OpenInSearchLocation(name, location, &opened, 0, ignorePure)
                                  : FS_FOpenFileRead(name, &opened, 0);
  if (opened == 0) {
    if (bufferOut) {
      *bufferOut = nullptr;
    }
    if (recording) {
      journalRecordMissing(name);
    }
    return -1;
  }
  handleOwner_t handle(opened);

  if (!bufferOut) {
    if (recording) {
      Com_PrintDevMessage("Writing len for %s to journal file.\n", name);
      journalWriteLength(length);
      flushHandle(FS_Hooks().journalDataHandle());
    }
    return length;
  }

  // The buffer needs one byte more than the file for its terminator.
  if (static_cast<int64_t>(length) + 1 > INT32_MAX) {
    handle.close();
    *bufferOut = nullptr;
    Com_PrintMessage("^3WARNING: %s is too large to read whole\n", name);
    if (recording) {
      journalRecordMissing(name);
    }
    return -1;
  }
  // A failed allocation drops: the handle's owner closes it on the way out.
  auto* bytes = static_cast<unsigned char*>(Hunk_AllocateTempMemory(length + 1));
  // Counted only once the buffer exists (a failed allocation must not leave the count
  // raised for good), and owned at once, so FS_FreeFile's decrement matches.
  ++load.loadStack;
  fsFileBuffer_t buffer(bytes);
  const int32_t got = FS_Read(bytes, length, handle.get());
  bytes[length] = 0;
  const bool intact = fsCloseHandleReporting(handle.release());
  if (got != length || !intact) {
    // A short or damaged read must not pass for the file's contents; the buffer's
    // owner frees it.
    *bufferOut = nullptr;
    if (got != length) {
      Com_PrintMessage("^3WARNING: could only read %d of %d bytes of %s\n", got, length, name);
    } else {
      Com_PrintMessage("^3WARNING: %s is damaged: its contents fail their CRC check\n", name);
    }
    if (recording) {
      journalRecordMissing(name);
    }
    return -1;
  }
  *bufferOut = buffer.release();

  if (recording) {
    Com_PrintDevMessage("Writing %s to journal file.\n", name);
    journalWriteLength(length);
    FS_Write(bytes, length, FS_Hooks().journalDataHandle());
    flushHandle(FS_Hooks().journalDataHandle());
  }
  return length;
}

void FS_FreeFile(void* buffer) {
  fsRequireReady();
  if (!buffer) {
    Com_RaiseError(ERRKIND_FATAL, "FS_FreeFile( NULL )");
  }
  --load.loadStack;
  Hunk_FreeTempMemory(buffer);
  if (load.loadStack == 0) {
    Hunk_ResetTempMemory();
  }
}

void FS_WriteFile(const char* name, const void* buffer, int32_t length) {
  fsRequireReady();
  if (!name || !buffer) {
    Com_RaiseError(ERRKIND_FATAL, "FS_WriteFile: NULL parameter");
  }
  const fsHandle_t handle = FS_FOpenFileWrite(name);
  if (handle == 0) {
    Com_PrintMessage("Failed to open %s\n", name);
    return;
  }
  FS_Write(buffer, length, handle);
  FS_CloseHandle(handle);
}

int32_t FS_LocateGameModule(searchLocation_t** cursor, char* foundPath, int32_t foundPathSize,
                            const char* moduleName, int32_t allowNative) {
  // Native module libraries are never loaded here: every module runs as bytecode.
  static_cast<void>(foundPath);
  static_cast<void>(foundPathSize);
  static_cast<void>(allowNative);
  fsRequireReady();
  char bytecodeName[FS_OS_PATH_SIZE];
  const int written = std::snprintf(bytecodeName, sizeof(bytecodeName), "vm/%s.kvm", moduleName ? moduleName : "");
  if (written < 0 || written >= static_cast<int>(sizeof(bytecodeName))) {
    return -1;
  }
  const fsSearchState_t& fs = fsSearch();
  const searchLocation_t* previous = *cursor;
  for (searchLocation_t* s = previous ? previous->next : fs.searchList; s; s = s->next) {
    if (s->dir) {
      if (fs.pureCount == 0 && FS_OpenInSearchLocation(bytecodeName, s, nullptr, 0, 0) > 0) {
        *cursor = s;
        return 2;
      }
      continue;
    }
    // One pak per game directory: when its copy failed to load, the next game
    // directory is tried, not the older paks beside it.
    if (previous && previous->pak && FS_ComparePaths(previous->pak->pathName, s->pak->pathName) == 0) {
      continue;
    }
    if (FS_OpenInSearchLocation(bytecodeName, s, nullptr, 0, 0) > 0) {
      *cursor = s;
      return 2;
    }
  }
  return -1;
}

int32_t FS_ReadFileOwned(const char* name, fsFileBuffer_t* owner) {
  void* buffer = nullptr;
  const int32_t length = FS_ReadFile(name, &buffer);
  owner->reset(buffer);
  return length;
}
