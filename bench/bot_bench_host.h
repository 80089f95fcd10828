// The bot library's host for benchmarks: zone and hunk from the C heap, files served
// from memory (a name nobody put there reads as an empty file, so the library's
// set-up finds empty weapon, item and chat lists), the map's entity text and inline
// model bounds, and prints kept quiet unless AAS_BENCH_VERBOSE is set. World traces
// hit nothing unless the benchmark hands in its own.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ai_internal.h"
#include "mknav/mknav.h"

namespace bot_bench {

struct benchModel_t {
  float mins[3];
  float maxs[3];
};

struct benchHost_t {
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<int32_t, std::pair<const std::vector<uint8_t>*, size_t>> open;
  int32_t nextHandle = 1;
  int32_t zoneAvailable = 1 << 24;
  std::string entityText;
  std::vector<benchModel_t> models;
};

inline benchHost_t& benchHost() {
  static benchHost_t host;
  return host;
}

inline void benchPrint(int32_t, const char* format, ...) {
  if (std::getenv("AAS_BENCH_VERBOSE")) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }
}
inline void* benchAlloc(int32_t size) { return std::calloc(1, static_cast<size_t>(size)); }
inline void benchRelease(void* block) { std::free(block); }
inline int32_t benchAvailable() { return benchHost().zoneAvailable; }

// Writes are refused, so a computed navigation file stays in memory only.
inline int32_t benchFileOpen(const char* path, int32_t* handle, int32_t mode) {
  static const std::vector<uint8_t> empty;
  benchHost_t& h = benchHost();
  if (mode != 0) {
    *handle = 0;
    return -1;
  }
  const auto found = h.files.find(path);
  const std::vector<uint8_t>* contents = found == h.files.end() ? &empty : &found->second;
  *handle = h.nextHandle++;
  h.open[*handle] = {contents, 0};
  return static_cast<int32_t>(contents->size());
}
inline int32_t benchFileRead(void* buffer, int32_t length, int32_t handle) {
  const auto found = benchHost().open.find(handle);
  if (found == benchHost().open.end() || length < 0) {
    return 0;
  }
  auto& [contents, position] = found->second;
  const size_t count = std::min(static_cast<size_t>(length), contents->size() - position);
  std::memcpy(buffer, contents->data() + position, count);
  position += count;
  return static_cast<int32_t>(count);
}
inline int32_t benchFileSeek(int32_t handle, int32_t offset, int32_t) {
  const auto found = benchHost().open.find(handle);
  if (found != benchHost().open.end()) {
    found->second.second = std::min(static_cast<size_t>(std::max(offset, 0)), found->second.first->size());
  }
  return 0;
}
inline void benchFileClose(int32_t handle) { benchHost().open.erase(handle); }
inline const char* benchEntityText() { return benchHost().entityText.c_str(); }
inline void benchModelBounds(int32_t model, const float[3], float mins[3], float maxs[3], float origin[3]) {
  const std::vector<benchModel_t>& models = benchHost().models;
  const bool known = model >= 0 && model < static_cast<int32_t>(models.size());
  for (int32_t k = 0; k < 3; k++) {
    if (mins) mins[k] = known ? models[static_cast<size_t>(model)].mins[k] : 0;
    if (maxs) maxs[k] = known ? models[static_cast<size_t>(model)].maxs[k] : 0;
    if (origin) origin[k] = 0;
  }
}

// Exchanges the tables once; later calls hand back the same export table.
inline botlibApi_t* benchLibrary(decltype(botlibHost_t::TraceWorld) trace = nullptr,
                                 decltype(botlibHost_t::ContentsAtPoint) contents = nullptr) {
  static botlibApi_t* api = nullptr;
  if (api) {
    return api;
  }
  static botlibHost_t host = {};
  host.PrintTyped = benchPrint;
  host.ZoneAlloc = benchAlloc;
  host.ZoneFree = benchRelease;
  host.ZoneAvailable = benchAvailable;
  host.HunkAllocate = benchAlloc;
  host.FileOpen = benchFileOpen;
  host.FileRead = benchFileRead;
  host.FileSeek = benchFileSeek;
  host.FileClose = benchFileClose;
  host.WorldEntityText = benchEntityText;
  host.InlineModelBounds = benchModelBounds;
  host.TraceWorld = trace;
  host.ContentsAtPoint = contents;
  api = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  return api;
}

// Serves a navigation world as "maps/<name>.aas"; false with the reason printed.
inline bool benchServeWorld(const std::string& name, const mknavWorld_t& world) {
  std::vector<uint8_t> file;
  std::string error;
  if (!Mknav_WriteFile(world, 5, {MKNAV_FAULT_NONE, 0}, &file, &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return false;
  }
  benchHost().files["maps/" + name + ".aas"] = std::move(file);
  return true;
}

// Serves a map described as mkmap text: its navigation file, entity text and
// inline model bounds, and gives the map's checksum; false with the reason printed.
inline bool benchServeMap(const std::string& name, const std::string& text, int32_t* checksum) {
  mkmapDesc_t desc;
  mkmapCompiled_t compiled;
  mknavWorld_t world;
  std::string error;
  if (!Mkmap_ParseText(text, &desc, &error) || !Mkmap_Compile(desc, &compiled, &error) ||
      !Mknav_FromText(text, &world, &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return false;
  }
  benchHost_t& h = benchHost();
  h.entityText = compiled.entityText;
  h.models.clear();
  for (const auto& model : compiled.models) {
    benchModel_t m;
    std::memcpy(m.mins, model.mins, sizeof(m.mins));
    std::memcpy(m.maxs, model.maxs, sizeof(m.maxs));
    h.models.push_back(m);
  }
  *checksum = world.bspChecksum;
  return benchServeWorld(name, world);
}

// A file of the source tree, or empty when it cannot be read.
inline std::string benchSourceFile(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Serves a file of the source tree under another name (bot data, say).
inline void benchServeSourceFile(const std::string& served, const std::string& relative) {
  const std::string text = benchSourceFile(relative);
  benchHost().files[served] = std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace bot_bench
