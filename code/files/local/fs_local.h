// Records and helpers shared by the files of the virtual file system: the search
// list, opened pk3 archives, the handle table and the module-wide state. Only code
// in code/files (and its tests and fuzz target) includes this.
// May call: the zone, cvars, printing and errors, and minizip's unzip interface.
#pragma once

#include <cstdint>
#include <cstdio>

#include <minizip/unzip.h>

#include "core/cvar.h"
#include "files/files.h"

// ---- Sizes ----

inline constexpr int32_t FS_ENTRY_NAME_SIZE = 256;  // names inside a pk3: at most 255 characters
inline constexpr int32_t FS_HANDLE_NAME_SIZE = 256;
inline constexpr int32_t FS_MAX_HASH_SIZE = 2048;
inline constexpr int32_t FS_MAX_PURE_PAKS = 4096;
inline constexpr int32_t FS_SEEK_CHUNK = 65536;

// ---- Search list ----

// One entry of a pk3's table of contents. Lives in the pak's entry block.
struct pakEntry_t {
  char* name;            // lower-cased, separators as stored; inside the entry block
  uint64_t zipPosition;  // unzGetOffset64 value that returns the reader to the entry
  int32_t length;        // uncompressed size
  pakEntry_t* next;      // next entry of the same bucket
};

// One opened pk3: one zone block holding this record and then its bucket heads.
struct pakArchive_t {
  char pathName[FS_OS_PATH_SIZE];  // OS path of the game directory holding the pak
  char fileName[FS_OS_PATH_SIZE];  // OS path of the pk3 file
  char baseName[FS_OS_PATH_SIZE];  // listed name without ".pk3"
  char gameName[FS_OS_PATH_SIZE];  // game directory name
  unzFile zipHandle;               // shared reader, open while the pak is mounted
  int32_t checksum;
  int32_t pureChecksum;
  int32_t fileCount;  // entries indexed
  int32_t referenceFlags;
  int32_t hashSize;
  pakEntry_t** hashTable;  // hashSize heads, in the same block behind the record
  pakEntry_t* entries;     // second zone block: records, then the names
};

// A plain directory of the search list.
struct gameDirectory_t {
  char path[FS_OS_PATH_SIZE];      // the root it hangs under
  char fullPath[FS_OS_PATH_SIZE];  // complete OS path of the directory
  char gameDir[FS_OS_PATH_SIZE];   // its last name component
};

// Exactly one of pak and dir is set.
struct searchLocation_t {
  searchLocation_t* next;
  pakArchive_t* pak;
  gameDirectory_t* dir;
};

// ---- Handle table ----

// Slot 0 is never handed out; a slot is free while both streams are null.
struct fsHandleRecord_t {
  FILE* osFile;
  unzFile zipFile;
  int32_t ownArchive;   // zipFile was opened for this handle alone
  int32_t syncWrites;   // flush after every write
  int32_t openLength;   // what FS_FOpenFileByMode reported
  int32_t moduleOwned;  // opened by FS_FOpenFileByMode: closed by every teardown
  uint64_t zipPosition;
  int32_t zipLength;
  int32_t inPak;
  char name[FS_HANDLE_NAME_SIZE];
};

// ---- Module-wide state of the search list (fs_search.cpp) ----

struct fsSearchState_t {
  searchLocation_t* searchList;  // null: not started
  char currentGameDir[FS_OS_PATH_SIZE];
  int32_t pureFeed;
  int32_t pakEntryTotal;
  int32_t pureOrderApplied;
  // The pure list. Its text interface (the server's loaded-pak list) lives with
  // the other pure-server lists; lookups only need the checksums.
  int32_t pureCount;
  int32_t pureChecksums[FS_MAX_PURE_PAKS];
  char lastGoodBasePath[FS_OS_PATH_SIZE];
  char lastGoodComBaseGame[FS_OS_PATH_SIZE];
  char lastGoodFsBaseGame[FS_OS_PATH_SIZE];
  char lastGoodGame[FS_OS_PATH_SIZE];
  char osPath[2][FS_OS_PATH_SIZE];
  int32_t osPathToggle;
  cvar_t* debug;
  cvar_t* basePath;
  cvar_t* baseGame;
  cvar_t* homePath;
  cvar_t* game;
  cvar_t* storePath;
  cvar_t* gogPath;
  cvar_t* steamPath;
};

// The one instance, shared by the files of this folder.
fsSearchState_t& fsSearch();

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

// The zip reader on an archive (null when it is no readable zip).
unzFile fsOpenZip(const char* osPath);
// The entry of pak named name (leading separator already skipped), or null.
const pakEntry_t* fsFindPakEntry(const pakArchive_t* pak, const char* name);

// Opens and indexes one pk3 (null when it is no readable zip). pathName and
// gameName are left empty for the caller.
pakArchive_t* FS_OpenPak(const char* osPath, const char* listedName);
// Closes the pak's reader and frees its blocks.
void FS_FreePak(pakArchive_t* pak);

// Handle table (fs_handles.cpp).
fsHandleRecord_t* fsHandleRecord(fsHandle_t handle);  // null outside 0..63
// Closes what every reload must close: module-opened handles, and every handle
// reading through a pak's shared reader (that reader is about to go away).
void fsCloseHandlesForTearDown();
// Closes every open handle, whoever opened it (start-afresh for tests).
void fsCloseAllHandles();
// Closes a handle; false when its buffered data could not be written out, or when a
// pak entry read to its end failed its CRC check.
bool fsCloseHandleReporting(fsHandle_t handle);
// Fatal when name is a native library, module or pk3 name.
void FS_RefuseProtectedFile(const char* path, const char* operation);

// Serves the core's file calls from this file system (true) or hands them back to the
// core's null calls (false) (fs_corecalls.cpp).
void fsInstallCoreFileCalls(bool installed);

// The whole-file read counter (fs_read.cpp).
void fsResetLoadStack();

// ---- Test and tool hooks ----

// Replaces the pure list's checksums (count is cut to FS_MAX_PURE_PAKS); the server's
// loaded-pak list arrives through here. Takes effect for lookups at once.
void fsSetPureChecksums(const int32_t* checksums, int32_t count);

// Known checksums of the released base paks. The table the engine ships is empty.
struct basePakTable_t {
  int32_t baseCount;  // 0..9
  uint32_t base[9];
  int32_t expansionCount;  // 0..4
  uint32_t expansion[4];
  int32_t hasDemo;
  uint32_t demo;
};
// Installs a table for FS_CheckBasePaks; null restores the shipped (empty) one.
void fsSetKnownBasePaks(const basePakTable_t* table);

// Closes every handle, tears the search list down and clears all state, so a test
// can start the file system afresh.
void fsResetForTests();
