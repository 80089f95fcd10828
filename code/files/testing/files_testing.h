// What the file system's tests, benchmarks and fuzz targets reach beyond files.h and
// listings.h: the search list's records and state, the pak index, the handle table's
// records, the pure and referenced lists, and the seams that start a test afresh. The
// folder's own files share these through local/files_internal.h.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_FILES)
#error "files_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>
#include <cstdio>

#include <minizip/unzip.h>

#include "core/cvar.h"
#include "files/files.h"

// ---- Sizes of the records below ----

inline constexpr int32_t FS_HANDLE_NAME_SIZE = 256;
inline constexpr int32_t FS_MAX_PURE_PAKS = 4096;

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

// The record of handle (0..63), or null outside that range (handles.cpp).
fsHandleRecord_t* fsHandleRecord(fsHandle_t handle);

// ---- Module-wide state of the search list (search_list.cpp) ----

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

// The one instance.
fsSearchState_t& fsSearch();

// Replaces the pure list's checksums (count is cut to FS_MAX_PURE_PAKS; null
// checksums empty it); the server's loaded-pak list arrives through here. Takes
// effect for lookups at once.
void fsSetPureChecksums(const int32_t* checksums, int32_t count);

// ---- Pk3 archives (pk3_archives.cpp) ----

// Opens and indexes one pk3 (null when it is no readable zip, or no regular file).
// pathName and gameName are left empty for the caller. Free with fsFreePak.
pakArchive_t* FS_OpenPak(const char* osPath, const char* listedName);
// Closes the pak's reader and frees its blocks (null does nothing).
void fsFreePak(pakArchive_t* pak);
// The entry of pak named name (leading separator already skipped), or null.
const pakEntry_t* fsFindPakEntry(const pakArchive_t* pak, const char* name);

// ---- Base paks (base_paks.cpp) ----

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

// ---- Listings and the server's pak lists (commands.cpp, pure_paks.cpp) ----

// Registers "dir", "fdir", "touchFile" and "which" and lets the console's file-name
// completion list through this file system. FS_Startup calls it behind "path";
// FS_TearDown drops the commands with the others.
void fsRegisterListingCommands();

// The server's referenced paks: count, and checksum and name of entry i
// (0 <= i < count). A refused or missing name reads as the empty text.
int32_t fsServerRefCount();
int32_t fsServerRefChecksum(int32_t i);
const char* fsServerRefName(int32_t i);

// ---- Starting afresh ----

// Closes every handle, tears the search list down, puts the null hooks back and
// clears all state, so a test can start the file system afresh.
void fsResetForTests();
// Frees the stored pure and referenced names and empties both lists.
void fsResetPakListsForTests();
