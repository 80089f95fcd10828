// Opens an arbitrary pk3 (the input, written to a temporary file) the way a mount
// does and checks that every indexed entry can be found again through its bucket;
// then mounts it as a game directory's pak through the real start-up and reads every
// entry the ways the engine does: handle reads in pieces, seeks from each origin, and
// whole-file reads.
#include <minizip/unzip.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cmd.h"
#include "core/hunk.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "files/files.h"
#include "files_testing.h"
#include "fuzz_support.h"

namespace {

constexpr int32_t READ_LIMIT = 1 << 16;

void discardPrints(char*) {}

void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  static char buffer[4096];
  Com_BeginCapture(buffer, sizeof(buffer), discardPrints);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  Cvar_Get("com_standalone", "0", CVAR_ROM);
  // Whole-file reads take temporary hunk memory, as in a running server: an entry
  // claiming more than the hunk holds is the hunk's drop error.
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "8");
  Hunk_Startup();
}

// A base path of its own for the run: <root>/basek3/pak0.pk3 is the input.
struct mountRoot_t {
  std::string root;
  std::string pak;
};

const mountRoot_t& mountRoot() {
  static mountRoot_t where;
  if (where.root.empty()) {
    char pattern[] = "/tmp/corvane-pk3-mount-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::abort();
    }
    where.root = pattern;
    mkdir((where.root + "/basek3").c_str(), 0700);
    mkdir((where.root + "/home").c_str(), 0700);
    where.pak = where.root + "/basek3/pak0.pk3";
    std::atexit([] {
      std::remove(mountRoot().pak.c_str());
      std::remove((mountRoot().root + "/basek3").c_str());
      std::remove((mountRoot().root + "/home/basek3").c_str());
      std::remove((mountRoot().root + "/home").c_str());
      std::remove(mountRoot().root.c_str());
    });
  }
  return where;
}

// Reads one file through a handle in uneven pieces, then seeks from each origin and
// reads again: every answer must stay inside what was asked.
void readThroughHandle(const char* name) {
  static unsigned char piece[4096];
  fsHandle_t handle = 0;
  const int32_t length = FS_FOpenFileRead(name, &handle, 1);
  if (handle == 0) {
    return;
  }
  int32_t total = 0;
  for (int32_t want = 1; total < READ_LIMIT; want = want * 3 + 1) {
    const int32_t ask = want > static_cast<int32_t>(sizeof(piece)) ? static_cast<int32_t>(sizeof(piece)) : want;
    const int32_t got = FS_Read(piece, ask, handle);
    if (got < 0 || got > ask) {
      __builtin_trap();
    }
    if (got == 0) {
      break;
    }
    total += got;
  }
  const fsSeekOrigin_t origins[] = {FS_ORIGIN_SET, FS_ORIGIN_CUR, FS_ORIGIN_END};
  for (const fsSeekOrigin_t origin : origins) {
    FS_Seek(handle, origin == FS_ORIGIN_END ? -(length / 2) : length / 3, origin);
    const int32_t got = FS_Read(piece, 64, handle);
    if (got < 0 || got > 64) {
      __builtin_trap();
    }
  }
  FS_CloseHandle(handle);
}

// Mounts the pak through the file system's start-up and reads every entry it lists.
void readThroughFileSystem(const uint8_t* data, size_t size) {
  const mountRoot_t& where = mountRoot();
  std::FILE* file = std::fopen(where.pak.c_str(), "wb");
  if (!file) {
    return;
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) {
    return;
  }
  Cvar_AssignString("fs_basepath", where.root.c_str());
  Cvar_AssignString("fs_homepath", (where.root + "/home").c_str());
  Cvar_AssignString("fs_game", "");
  FS_Startup("basek3");
  std::vector<std::string> names;
  const fsSearchState_t& fs = fsSearch();
  for (const searchLocation_t* s = fs.searchList; s; s = s->next) {
    if (!s->pak) {
      continue;
    }
    // An entry without a name is indexed but no caller can ask for it.
    for (int32_t i = 0; i < s->pak->fileCount && names.size() < 64; ++i) {
      if (s->pak->entries[i].name[0] != '\0') {
        names.emplace_back(s->pak->entries[i].name);
      }
    }
  }
  armQuietDrops();
  for (const std::string& name : names) {
    readThroughHandle(name.c_str());
    try {
      fsFileBuffer_t buffer;
      const int32_t length = FS_ReadFileOwned(name.c_str(), &buffer);
      if (buffer && (length < 0 || buffer.bytes()[length] != 0)) {
        __builtin_trap();
      }
    } catch (const comDrop_t&) {
      // A length the hunk cannot hold: refused, and nothing may stay held.
    }
  }
  Com_DisarmRecovery();
  FS_TearDown(0);
  if (FS_OpenLoadCount() != 0) {
    __builtin_trap();
  }
}

void readEntry(unzFile zip, const pakEntry_t& entry) {
  static unsigned char out[READ_LIMIT];
  if (unzSetOffset64(zip, entry.zipPosition) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
    return;
  }
  unsigned total = 0;
  while (total < READ_LIMIT) {
    const int got = unzReadCurrentFile(zip, out, READ_LIMIT - total);
    if (got <= 0) {
      break;
    }
    total += static_cast<unsigned>(got);
  }
  unzCloseCurrentFile(zip);
}

}  // namespace

// One scratch file for the whole run, unlinked at once and reached by its descriptor's
// name, so nothing is left behind however the run ends.
const char* scratchPath() {
  static char path[64] = "";
  if (path[0] == '\0') {
    char pattern[] = "/tmp/corvane-pk3-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
      std::abort();
    }
    unlink(pattern);
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  }
  return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  const char* path = scratchPath();
  std::FILE* file = std::fopen(path, "wb");
  if (!file) {
    return 0;
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) {
    return 0;
  }

  pakArchive_t* pak = FS_OpenPak(path, "fuzz.pk3");
  if (!pak) {
    return 0;
  }
  int32_t chained = 0;
  for (int32_t b = 0; b < pak->hashSize; ++b) {
    for (const pakEntry_t* e = pak->hashTable[b]; e; e = e->next) {
      if (e < pak->entries || e >= pak->entries + pak->fileCount || FS_HashName(e->name, pak->hashSize) != b ||
          fsFindPakEntry(pak, e->name) == nullptr) {
        __builtin_trap();
      }
      readEntry(pak->zipHandle, *e);
      ++chained;
    }
  }
  if (chained != pak->fileCount) {
    __builtin_trap();
  }
  fsFreePak(pak);
  readThroughFileSystem(data, size);
  return 0;
}
