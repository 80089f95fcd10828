// Opens an arbitrary pk3 (the input, written to a temporary file) the way a mount
// does, checks that every indexed entry can be found again through its bucket, and
// reads each entry as a file handle would.
#include <minizip/unzip.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files_testing.h"

namespace {

constexpr unsigned READ_LIMIT = 1 << 16;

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
  return 0;
}
