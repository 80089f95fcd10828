// A bot library host for the fuzz targets: game-data files from a small table in
// memory, zone and hunk from the C heap with the live zone blocks counted, prints
// dropped. Header only. Calls only the bot library's public and testing headers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bots/bot_library.h"
#include "ai_internal.h"

namespace bot_fuzz {

struct memoryFile_t {
  const char* path;
  std::string text;
};

struct fuzzHost_t {
  memoryFile_t files[8];
  int32_t fileCount;
  size_t positions[64];
  int32_t fileOf[64];
  int64_t liveZoneBlocks;
};

inline fuzzHost_t& state() {
  static fuzzHost_t instance{};
  return instance;
}

inline void print(int32_t, const char*, ...) {}

inline void* zoneAlloc(int32_t size) {
  state().liveZoneBlocks++;
  return std::malloc(static_cast<size_t>(size));
}

inline void zoneFree(void* block) {
  state().liveZoneBlocks--;
  std::free(block);
}

inline void* hunkAlloc(int32_t) { return nullptr; }

inline int32_t fileOpen(const char* path, int32_t* handle, int32_t mode) {
  fuzzHost_t& s = state();
  *handle = 0;
  for (int32_t i = 0; mode == 0 && i < s.fileCount; i++) {
    if (std::strcmp(s.files[i].path, path) == 0) {
      for (int32_t h = 1; h < 64; h++) {
        if (s.fileOf[h] < 0) {
          s.fileOf[h] = i;
          s.positions[h] = 0;
          *handle = h;
          return static_cast<int32_t>(s.files[i].text.size());
        }
      }
    }
  }
  return -1;
}

inline int32_t fileRead(void* buffer, int32_t length, int32_t handle) {
  fuzzHost_t& s = state();
  const std::string& text = s.files[s.fileOf[handle]].text;
  const size_t count = std::min(static_cast<size_t>(length), text.size() - s.positions[handle]);
  std::memcpy(buffer, text.data() + s.positions[handle], count);
  s.positions[handle] += count;
  return static_cast<int32_t>(count);
}

inline void fileClose(int32_t handle) { state().fileOf[handle] = -1; }

inline int32_t zoneAvailable() { return 1 << 24; }

// Exchanges the tables with this host and sets the files (path, text) pairs.
inline void start() {
  fuzzHost_t& s = state();
  for (int32_t& f : s.fileOf) {
    f = -1;
  }
  s.fileCount = 0;
  static botlibHost_t host = {};
  host.PrintTyped = print;
  host.ZoneAlloc = zoneAlloc;
  host.ZoneFree = zoneFree;
  host.ZoneAvailable = zoneAvailable;
  host.HunkAllocate = hunkAlloc;
  host.FileOpen = fileOpen;
  host.FileRead = fileRead;
  host.FileClose = fileClose;
  BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  Precomp_SetRootFolder("botfiles");
}

inline void addFile(const char* path, std::string text) {
  fuzzHost_t& s = state();
  s.files[s.fileCount++] = {path, std::move(text)};
}

}  // namespace bot_fuzz
