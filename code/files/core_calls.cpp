// The core's file calls (configuration file, journal, command pipe) served by this
// file system: installed while the search list exists, the core's null calls otherwise.
// May call: the handle table of this folder and the core's file-call seam (file_calls.h).
#include <cstdio>
#include <cstring>

#include "core/file_calls.h"
#include "core/common.h"
#include "core/cvar.h"
#include "files_internal.h"

namespace {

// The core keeps these handles open across reloads and reads other files meanwhile
// (the journal), so a pak entry gets a reader of its own.
int32_t openRead(const char* name) {
  fsHandle_t handle = 0;
  FS_FOpenFileRead(name, &handle, 1);
  return handle;
}

int32_t openWrite(const char* name) { return FS_FOpenFileWrite(name); }

int32_t openPipe(const char* name) { return FS_FCreateOpenPipeFile(name); }

int32_t readBytes(void* buffer, int32_t length, int32_t handle) { return FS_Read(buffer, length, handle); }

int32_t writeBytes(const void* data, int32_t length, int32_t handle) { return FS_Write(data, length, handle); }

bool closeHandle(int32_t handle) { return fsCloseHandleReporting(handle); }

// Replaces home/game/to by home/game/from, under the same protections as the write opens.
bool renameInHome(const char* from, const char* to) {
  fsRequireReady();
  const char* home = fsSearch().homePath->text;
  char fromPath[FS_OS_PATH_SIZE];
  char toPath[FS_OS_PATH_SIZE];
  std::snprintf(fromPath, sizeof(fromPath), "%s", FS_MakeGameOSPath(home, from));
  std::snprintf(toPath, sizeof(toPath), "%s", FS_MakeGameOSPath(home, to));
  if (fromPath[0] == '\0' || toPath[0] == '\0') {
    return false;
  }
  FS_RefuseProtectedFile(toPath, "FS_Rename");
  if (fsHasRelativePart(fromPath) || fsHasRelativePart(toPath)) {
    Com_PrintMessage("WARNING: refusing relative path \"%s\"\n", fsHasRelativePart(toPath) ? toPath : fromPath);
    return false;
  }
  return std::rename(fromPath, toPath) == 0;
}

void removeInHome(const char* name) { FS_HomeRemove(name); }

int32_t readWhole(const char* name, void** bufferOut) { return FS_ReadFile(name, bufferOut); }

void freeWhole(void* buffer) { FS_FreeFile(buffer); }

void unbuffer(int32_t handle) { FS_DisableBuffering(handle); }

constexpr comFileCalls_t FILE_SYSTEM_CALLS = {
    .openRead = openRead,
    .openWrite = openWrite,
    .openPipe = openPipe,
    .read = readBytes,
    .write = writeBytes,
    .close = closeHandle,
    .rename = renameInHome,
    .remove = removeInHome,
    .readWhole = readWhole,
    .freeWhole = freeWhole,
    .unbuffer = unbuffer,
    .wholeReadsOut = FS_OpenLoadCount,
};

}  // namespace

void fsInstallCoreFileCalls(bool installed) { Com_SetFileCalls(installed ? &FILE_SYSTEM_CALLS : nullptr); }
