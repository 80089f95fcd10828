// Navigation queries on a generated world of more than 10,000 areas (a hall with
// a grid of pillars, built by mknav): point-area lookups and standing box traces
// per second, over fixed pseudo-random points and segments.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "be_aas_testing.h"
#include "bots_testing.h"
#include "mknav/mknav.h"

namespace {

std::vector<uint8_t> navFile;
size_t position;

void print(int32_t, const char* format, ...) {
  if (std::getenv("AAS_BENCH_VERBOSE")) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }
}
void* alloc(int32_t size) { return std::calloc(1, static_cast<size_t>(size)); }
void release(void* block) { std::free(block); }
int32_t available() { return 1 << 24; }
// The navigation file, and an empty file for every other name the library's set-up
// reads (the weapon list, the chat files).
int32_t fileOpen(const char* path, int32_t* handle, int32_t mode) {
  if (mode != 0) {
    *handle = 0;
    return -1;
  }
  position = 0;
  const bool nav = std::strcmp(path, "maps/hall.aas") == 0;
  *handle = nav ? 1 : 2;
  return nav ? static_cast<int32_t>(navFile.size()) : 0;
}
int32_t fileRead(void* buffer, int32_t length, int32_t handle) {
  if (handle != 1) {
    return 0;
  }
  const size_t count = std::min(static_cast<size_t>(length), navFile.size() - position);
  std::memcpy(buffer, navFile.data() + position, count);
  position += count;
  return static_cast<int32_t>(count);
}
int32_t fileSeek(int32_t, int32_t offset, int32_t) {
  position = static_cast<size_t>(offset);
  return 0;
}
void fileClose(int32_t) {}

constexpr float HALF = 2048;

// Loads the pillar hall once for all benchmarks.
bool loadHall() {
  static bool loaded = false;
  if (loaded) {
    return true;
  }
  std::string text = "room -2048 -2048 0 2048 2048 128\nentity info_player_start origin \"-2010 -2010 40\"\n";
  for (int32_t i = 0; i < 45; i++) {
    for (int32_t j = 0; j < 45; j++) {
      const int32_t x = -1980 + i * 88, y = -1980 + j * 88;
      text += "brush " + std::to_string(x) + " " + std::to_string(y) + " 0 " + std::to_string(x + 32) + " " +
              std::to_string(y + 32) + " 128\n";
    }
  }
  mknavWorld_t world;
  std::string error;
  if (!Mknav_FromText(text, &world, &error)) {
    std::fprintf(stderr, "aas_bench: %s\n", error.c_str());
    return false;
  }
  // A dummy reachability makes the file complete: the queries measured here need no
  // computed reachabilities, and computing them for this hall would take minutes.
  world.reachability.assign(1, navReachability_t{});
  if (!Mknav_WriteFile(world, 5, {MKNAV_FAULT_NONE, 0}, &navFile, &error)) {
    std::fprintf(stderr, "aas_bench: %s\n", error.c_str());
    return false;
  }
  static botlibHost_t host = {};
  host.PrintTyped = print;
  host.ZoneAlloc = alloc;
  host.ZoneFree = release;
  host.ZoneAvailable = available;
  host.HunkAllocate = alloc;
  host.FileOpen = fileOpen;
  host.FileRead = fileRead;
  host.FileSeek = fileSeek;
  host.FileClose = fileClose;
  botlibApi_t* api = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  api->BotLibInitialize();
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(world.bspChecksum).c_str());
  loaded = api->BotLoadMap("hall") == 0 && api->BotStartFrame(0.1f) == 0 && AAS_IsReady();
  return loaded;
}

// A fixed sequence of points inside the hall at standing height.
std::vector<std::array<float, 3>> points(size_t count) {
  std::vector<std::array<float, 3>> out(count);
  uint32_t state = 12345;
  for (auto& p : out) {
    for (int32_t k = 0; k < 2; k++) {
      state = state * 1664525u + 1013904223u;
      p[static_cast<size_t>(k)] = -HALF + 2 * HALF * static_cast<float>(state >> 8) / 16777216.0f;
    }
    p[2] = 40;
  }
  return out;
}

void BM_PointAreaNum(benchmark::State& state) {
  if (!loadHall()) {
    state.SkipWithError("the hall did not load");
    return;
  }
  const auto ps = points(4096);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AAS_PointAreaNum(ps[i++ & 4095].data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["areas"] = AAS_World().numAreas - 1;
}
BENCHMARK(BM_PointAreaNum);

// Segments of up to 256 units, as a bot's movement checks ask.
void BM_TraceBoundingBox(benchmark::State& state) {
  if (!loadHall()) {
    state.SkipWithError("the hall did not load");
    return;
  }
  auto starts = points(4096);
  auto ends = starts;
  for (size_t k = 0; k < ends.size(); k++) {
    ends[k][0] += static_cast<float>(static_cast<int32_t>(k * 37 % 512) - 256);
    ends[k][1] += static_cast<float>(static_cast<int32_t>(k * 91 % 512) - 256);
  }
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 4095;
    benchmark::DoNotOptimize(AAS_TraceBoundingBox(starts[k].data(), ends[k].data(), PT_STANDING, -1));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TraceBoundingBox);

}  // namespace
