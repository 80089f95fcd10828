// What the files of the virtual file system share with each other beyond what their
// tests see (files_testing.h): sizes, path helpers, zip opening, the handle table's
// closes, the protected names, the regular-file opens and the core's file calls.
// May call: the zone, cvars, printing and errors, and minizip's unzip interface.
#pragma once

#ifndef CORVANE_BUILDING_FILES
#error "files/local headers are private to code/files"
#endif

#include <cstdint>
#include <cstdio>

#include <minizip/unzip.h>

#include "files/files.h"
#include "files_testing.h"

// ---- Sizes ----

inline constexpr int32_t FS_ENTRY_NAME_SIZE = 256;  // names inside a pk3: at most 255 characters
inline constexpr int32_t FS_MAX_HASH_SIZE = 2048;
inline constexpr int32_t FS_SEEK_CHUNK = 65536;

// ---- Helpers shared inside the folder ----

// Raises the fatal "not initialised" error unless the search list exists.
void fsRequireReady();
// ".." or "::" anywhere in text.
bool fsHasRelativePart(const char* text);
// Entry-name equality: letters folded, '\\' and ':' count as '/'.
bool fsEntryNamesEqual(const char* a, const char* b);
// True when the pure list is empty or holds the checksum.
bool fsChecksumOnPureList(int32_t checksum);
// Builds root + "/" + dir + "/" + relative (separators of the last two normalised)
// into out; false, with out empty, when it does not fit.
[[nodiscard]] bool fsBuildOSPath(char* out, int32_t size, const char* rootPath, const char* dirName,
                                 const char* relativePath);

// ---- Reading OS files (os_files.cpp) ----

// Opens osPath for reading when it is a regular file: the descriptor, with the
// file's size in *sizeOut; else -1. The open never waits: a named pipe would block
// it until a writer came. Anything else but a missing file or a directory (named
// pipes, devices, sockets) is refused with a warning naming the path.
int fsOpenRegularDescriptor(const char* osPath, int64_t* sizeOut);
// The same as a binary stdio stream, or null.
FILE* fsOpenRegularFile(const char* osPath);

// ---- Pk3 archives (pk3_archives.cpp) ----

// The zip reader on an archive (null when it is no readable zip or no regular file).
unzFile fsOpenZip(const char* osPath);

// ---- Handle table (handles.cpp) ----

// Closes what every reload must close: module-opened handles, and every handle
// reading through a pak's shared reader (that reader is about to go away).
void fsCloseHandlesForTearDown();
// Closes every open handle, whoever opened it.
void fsCloseAllHandles();
// Closes a handle; false when its buffered data could not be written out, or when a
// pak entry read to its end failed its CRC check.
bool fsCloseHandleReporting(fsHandle_t handle);
// Fatal when name is a native library, module or pk3 name.
void FS_RefuseProtectedFile(const char* path, const char* operation);

// ---- Elsewhere in the folder ----

// Serves the core's file calls from this file system (true) or hands them back to the
// core's null calls (false) (core_calls.cpp).
void fsInstallCoreFileCalls(bool installed);

// The whole-file read counter (whole_reads.cpp).
void fsResetLoadStack();
