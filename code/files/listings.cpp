// File-name listings across the search list (plain, filtered, packed for the
// modules), name-list sorting and freeing, the mod list and mod descriptions, and the
// file-name source of the console's completion.
// May call: the search list and pk3 index of this folder, the handle table, the
// zone, cvars, string helpers, wildcards and the system layer's directory listing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/services.h"
#include "core/zone.h"
#include "files/listings.h"
#include "files_internal.h"
#include "system/system.h"

namespace {

// Open-addressing sets over the names collected so far, so that dropping duplicates
// costs one probe per name instead of a walk of the whole list.
constexpr int32_t LISTING_SLOTS = 8192;  // a power of two above twice 4095
constexpr int32_t MOD_SLOTS = 32768;     // candidates of four roots of 4095 each
constexpr int32_t MOD_ROOT_COUNT = 4;
constexpr int32_t MOD_DESCRIPTION_SIZE = 1024;
constexpr int32_t MOD_DESCRIPTION_PATH_SIZE = 64;

struct fsListState_t {
  char* names[FS_MAX_LISTED_NAMES];
  int32_t count;
  const char* listingSlots[LISTING_SLOTS];
  const char* modSlots[MOD_SLOTS];
};

fsListState_t listing;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

uint32_t foldedHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (K_IsUpperLetter(c)) {
      c = static_cast<char>(c + ('a' - 'A'));
    }
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

// True when name was not in the set yet (it is then added); false for a name equal
// to one already there, ignoring case.
bool insertName(const char** slots, int32_t slotCount, const char* name) {
  const auto mask = static_cast<uint32_t>(slotCount - 1);
  for (uint32_t at = foldedHash(name) & mask;; at = (at + 1) & mask) {
    if (!slots[at]) {
      slots[at] = name;
      return true;
    }
    if (K_CompareNoCase(slots[at], name) == 0) {
      return false;
    }
  }
}

void beginListing() {
  listing.count = 0;
  std::memset(listing.listingSlots, 0, sizeof(listing.listingSlots));
}

// Names past the limit are dropped; of names equal but for case the first one stays.
void addName(const char* name) {
  if (listing.count >= FS_MAX_LISTED_NAMES) {
    return;
  }
  char* copy = Z_DuplicateString(name);
  if (!insertName(listing.listingSlots, LISTING_SLOTS, copy)) {
    Z_Free(copy);
    return;
  }
  listing.names[listing.count++] = copy;
}

char** finishListing(int32_t* countOut) {
  *countOut = listing.count;
  if (listing.count == 0) {
    return nullptr;
  }
  const auto bytes = static_cast<int32_t>((listing.count + 1) * static_cast<int32_t>(sizeof(char*)));
  auto** list = static_cast<char**>(Z_AllocZeroed(bytes));
  std::memcpy(list, listing.names, static_cast<size_t>(listing.count) * sizeof(char*));
  return list;
}

int32_t separatorCount(const char* text) {
  int32_t count = 0;
  for (const char* p = text; *p; ++p) {
    count += isSeparator(*p) ? 1 : 0;
  }
  return count;
}

// Length of the text before its last separator (0 without one).
int32_t pathPartLength(const char* text) {
  int32_t length = 0;
  for (int32_t i = 0; text[i]; ++i) {
    if (isSeparator(text[i])) {
      length = i;
    }
  }
  return length;
}

bool endsWithNoCase(const char* name, const char* ending) {
  const size_t nameLength = std::strlen(name);
  const size_t endingLength = std::strlen(ending);
  return nameLength >= endingLength && K_CompareNoCase(name + nameLength - endingLength, ending) == 0;
}

struct listRequest_t {
  const char* directory;
  const char* extension;
  const char* filter;  // null: the directory and extension rules
  int32_t dirLength;   // the directory without a trailing separator
  int32_t dirDepth;    // separators in the directory text
};

void listPak(const pakArchive_t* pak, const listRequest_t& request) {
  for (int32_t i = 0; i < pak->fileCount; ++i) {
    const char* name = pak->entries[i].name;
    if (request.filter) {
      if (Com_MatchPathWildcard(request.filter, name, false)) {
        addName(name);
      }
      continue;
    }
    if (separatorCount(name) > request.dirDepth + 2 || pathPartLength(name) < request.dirLength ||
        K_CompareNoCaseN(name, request.directory, request.dirLength) != 0) {
      continue;
    }
    // "maps" names the directory maps/, not every entry whose name begins so
    // (mapsx/a.bsp, which would also lose one character too many below).
    if (request.dirLength > 0 && !isSeparator(name[request.dirLength])) {
      continue;
    }
    if (!endsWithNoCase(name, request.extension)) {
      continue;
    }
    addName(name + request.dirLength + (request.dirLength > 0 ? 1 : 0));
  }
}

void listPlainDirectory(const gameDirectory_t* dir, const listRequest_t& request) {
  char path[FS_OS_PATH_SIZE];
  K_strncpyz(path, FS_MakeOSPath(dir->path, dir->gameDir, request.directory), sizeof(path));
  if (path[0] == '\0') {
    return;
  }
  int32_t count = 0;
  char** names = request.filter ? Sys_ListDirectory(path, nullptr, request.filter, &count, false)
                                : Sys_ListDirectory(path, request.extension, nullptr, &count, false);
  for (int32_t i = 0; i < count; ++i) {
    addName(names[i]);
  }
  Sys_ReleaseFileList(names);
}

// "root/name" into out; false when it does not fit.
bool joinRoot(char (&out)[FS_OS_PATH_SIZE], const char* root, const char* name) {
  const int written = std::snprintf(out, sizeof(out), "%s/%s", root, name);
  return written > 0 && written < static_cast<int>(sizeof(out));
}

int32_t countPk3Dirs(char** dirs, int32_t count) {
  int32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    found += (std::strlen(dirs[i]) > 6 && endsWithNoCase(dirs[i], ".pk3dir")) ? 1 : 0;
  }
  return found;
}

// A mod is a directory that holds a pk3 or a .pk3dir under at least one root.
bool isMod(const char* name, const char* const* roots) {
  for (int32_t r = 0; r < MOD_ROOT_COUNT; ++r) {
    char path[FS_OS_PATH_SIZE];
    if (roots[r][0] == '\0' || !joinRoot(path, roots[r], name)) {
      continue;
    }
    int32_t pakCount = 0;
    Sys_ReleaseFileList(Sys_ListDirectory(path, ".pk3", nullptr, &pakCount, false));
    int32_t dirCount = 0;
    char** dirs = Sys_ListDirectory(path, "/", nullptr, &dirCount, false);
    const int32_t pk3DirCount = countPk3Dirs(dirs, dirCount);
    Sys_ReleaseFileList(dirs);
    if (pakCount > 0 || pk3DirCount > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Listings ----

char** FS_ListMatchingFilesWithFilter(const char* directory, const char* extension, const char* filter,
                                      int32_t* countOut, int32_t allowPlainDirectories) {
  fsRequireReady();
  int32_t ignored = 0;
  if (!countOut) {
    countOut = &ignored;
  }
  *countOut = 0;
  // A directory climbing out of the game directories would list the disk around
  // them; the reads refuse such names, and so does a listing.
  if (!directory || fsHasRelativePart(directory)) {
    return nullptr;
  }
  listRequest_t request{directory, extension ? extension : "", filter, 0, separatorCount(directory)};
  request.dirLength = static_cast<int32_t>(std::strlen(directory));
  if (request.dirLength > 0 && isSeparator(directory[request.dirLength - 1])) {
    --request.dirLength;
  }
  const bool pure = fsSearch().pureCount > 0;

  beginListing();
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak) {
      if (!pure || fsChecksumOnPureList(s->pak->checksum)) {
        listPak(s->pak, request);
      }
    } else if (!pure || allowPlainDirectories) {
      listPlainDirectory(s->dir, request);
    }
  }
  return finishListing(countOut);
}

char** FS_ListMatchingFiles(const char* directory, const char* extension, int32_t* countOut,
                            int32_t allowPlainDirectories) {
  return FS_ListMatchingFilesWithFilter(directory, extension, nullptr, countOut, allowPlainDirectories);
}

char** FS_ListFilesWithExtension(const char* directory, const char* extension, int32_t* countOut) {
  return FS_ListMatchingFiles(directory, extension, countOut, 0);
}

void FS_FreeNameList(char** list) {
  fsRequireReady();
  if (!list) {
    return;
  }
  for (char** name = list; *name; ++name) {
    Z_Free(*name);
  }
  Z_Free(list);
}

void FS_SortNameList(char** list, int32_t count) {
  if (!list || count < 2) {
    return;
  }
  std::stable_sort(list, list + count, [](const char* a, const char* b) { return FS_ComparePakNames(a, b) < 0; });
}

int32_t FS_FillFileList(const char* directory, const char* extension, char* buffer, int32_t bufferSize) {
  if (!buffer || bufferSize <= 0) {
    return 0;
  }
  buffer[0] = '\0';
  if (directory && K_CompareNoCase(directory, "$modlist") == 0) {
    return FS_BuildModList(buffer, bufferSize);
  }
  int32_t count = 0;
  char** names = FS_ListMatchingFiles(directory, extension, &count, 0);
  int64_t total = 0;
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    const auto length = static_cast<int64_t>(std::strlen(names[i]));
    if (total + length + 1 + 1 >= bufferSize) {
      break;
    }
    std::memcpy(buffer + total, names[i], static_cast<size_t>(length) + 1);
    total += length + 1;
    ++written;
  }
  FS_FreeNameList(names);
  return written;
}

// ---- Mods ----

int32_t FS_BuildModList(char* buffer, int32_t bufferSize) {
  if (!buffer || bufferSize <= 0) {
    return 0;
  }
  buffer[0] = '\0';
  char roots[MOD_ROOT_COUNT][FS_OS_PATH_SIZE];
  const char* const rootNames[MOD_ROOT_COUNT] = {"fs_basepath", "fs_homepath", "fs_steampath", "fs_gogpath"};
  const char* rootTexts[MOD_ROOT_COUNT];
  char** candidates[MOD_ROOT_COUNT] = {};
  int32_t candidateCounts[MOD_ROOT_COUNT] = {};
  for (int32_t r = 0; r < MOD_ROOT_COUNT; ++r) {
    Cvar_ReadStringInto(rootNames[r], roots[r], FS_OS_PATH_SIZE);
    rootTexts[r] = roots[r];
    candidates[r] = Sys_ListDirectory(roots[r], nullptr, nullptr, &candidateCounts[r], true);
  }
  char baseGame[FS_OS_PATH_SIZE];
  Cvar_ReadStringInto("com_basegame", baseGame, sizeof(baseGame));
  std::memset(listing.modSlots, 0, sizeof(listing.modSlots));

  int64_t total = 0;
  int32_t mods = 0;
  bool full = false;
  for (int32_t r = 0; r < MOD_ROOT_COUNT && !full; ++r) {
    for (int32_t i = 0; i < candidateCounts[r]; ++i) {
      const char* name = candidates[r][i];
      if (!insertName(listing.modSlots, MOD_SLOTS, name) || K_CompareNoCase(name, baseGame) == 0 ||
          name[0] == '.' || !isMod(name, rootTexts)) {
        continue;
      }
      char description[MOD_DESCRIPTION_SIZE];
      FS_ReadModDescription(name, description, sizeof(description));
      const auto nameLength = static_cast<int64_t>(std::strlen(name));
      const auto descriptionLength = static_cast<int64_t>(std::strlen(description));
      if (total + (nameLength + 1) + (descriptionLength + 1) + 2 >= bufferSize) {
        full = true;
        break;
      }
      std::memcpy(buffer + total, name, static_cast<size_t>(nameLength) + 1);
      total += nameLength + 1;
      std::memcpy(buffer + total, description, static_cast<size_t>(descriptionLength) + 1);
      total += descriptionLength + 1;
      ++mods;
    }
  }
  for (char** list : candidates) {
    Sys_ReleaseFileList(list);
  }
  return mods;
}

void FS_ReadModDescription(const char* modDirectory, char* text, int32_t textSize) {
  if (!text || textSize <= 0) {
    return;
  }
  if (!modDirectory) {
    text[0] = '\0';
    return;
  }
  // A path cut to the buffer would open some other file of the mod's directory.
  char path[MOD_DESCRIPTION_PATH_SIZE];
  const int written = std::snprintf(path, sizeof(path), "%s%cdescription.txt", modDirectory, '/');
  fsHandle_t handle = 0;
  const int32_t length =
      (written > 0 && written < static_cast<int>(sizeof(path))) ? FS_SV_FOpenFileRead(path, &handle) : -1;
  if (length > 0) {
    std::memset(text, 0, static_cast<size_t>(textSize));
    const int32_t wanted = std::min(length, textSize - 1);
    const int32_t got = FS_Read(text, wanted, handle);
    text[got > 0 ? got : 0] = '\0';
  } else {
    K_strncpyz(text, modDirectory, textSize);
  }
  if (handle) {
    FS_CloseHandle(handle);
  }
}

// ---- Completion ----

void FS_CompleteFileName(const char* directory, const char* extension, int32_t stripExtension,
                         void (*callback)(const char* name), int32_t allowPlainDirectories) {
  int32_t count = 0;
  char** names = FS_ListMatchingFiles(directory, extension, &count, allowPlainDirectories);
  FS_SortNameList(names, count);
  for (int32_t i = 0; i < count; ++i) {
    for (char* c = names[i]; *c; ++c) {
      if (*c == '\\' || *c == ':') {
        *c = '/';
      }
    }
    char name[FS_OS_PATH_SIZE];
    K_strncpyz(name, names[i], sizeof(name));
    if (stripExtension) {
      K_CopyWithoutExtension(name, name, sizeof(name));
    }
    callback(name);
  }
  FS_FreeNameList(names);
}
