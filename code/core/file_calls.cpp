// The core's file-call table: the null calls until the file system installs its own.
// Calls nothing.
#include "core/file_calls.h"

namespace {

// The null file calls: no file opens, so nothing is read or written.
int32_t noOpen(const char*) { return 0; }
int32_t noRead(void*, int32_t, int32_t) { return -1; }
int32_t noWrite(const void*, int32_t, int32_t) { return 0; }
bool noClose(int32_t) { return false; }
bool noRename(const char*, const char*) { return false; }
void noRemove(const char*) {}
int32_t noReadWhole(const char*, void** bufferOut) {
  if (bufferOut) {
    *bufferOut = nullptr;
  }
  return -1;
}
void noFreeWhole(void*) {}
void noUnbuffer(int32_t) {}
int32_t noWholeReads() { return 0; }

constexpr comFileCalls_t NULL_FILE_CALLS = {
    .openRead = noOpen,
    .openWrite = noOpen,
    .openPipe = noOpen,
    .read = noRead,
    .write = noWrite,
    .close = noClose,
    .rename = noRename,
    .remove = noRemove,
    .readWhole = noReadWhole,
    .freeWhole = noFreeWhole,
    .unbuffer = noUnbuffer,
    .wholeReadsOut = noWholeReads,
};

comFileCalls_t fileCalls = NULL_FILE_CALLS;
bool installed = false;

}  // namespace

void Com_SetFileCalls(const comFileCalls_t* calls) {
  fileCalls = calls ? *calls : NULL_FILE_CALLS;
  installed = calls != nullptr;
}

bool Com_FileCallsInstalled() { return installed; }

const comFileCalls_t& Com_FileCalls() { return fileCalls; }
