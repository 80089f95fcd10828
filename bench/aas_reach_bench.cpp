// The reachability computation from the map load to the ready world, on the
// sample map (game/maps/brinefold.txt through mknav) and on a generated hall of
// about 2,000 areas: CPU time of the whole computation, and the server frames it
// was spread over (counter "frames"). The host answers the entity text and inline
// model bounds from the map's own description; world traces hit nothing.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "be_aas_testing.h"
#include "bots_testing.h"
#include "mknav/mknav.h"

namespace {

struct benchMap_t {
  std::vector<uint8_t> navFile;
  mkmapCompiled_t compiled;
  int32_t checksum;
};

benchMap_t current;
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
// The navigation file, and an empty file for every other name the library reads;
// the computed file's write is refused.
int32_t fileOpen(const char* path, int32_t* handle, int32_t mode) {
  if (mode != 0) {
    *handle = 0;
    return -1;
  }
  position = 0;
  const bool nav = std::strcmp(path, "maps/bench.aas") == 0;
  *handle = nav ? 1 : 2;
  return nav ? static_cast<int32_t>(current.navFile.size()) : 0;
}
int32_t fileRead(void* buffer, int32_t length, int32_t handle) {
  if (handle != 1) {
    return 0;
  }
  const size_t count = std::min(static_cast<size_t>(length), current.navFile.size() - position);
  std::memcpy(buffer, current.navFile.data() + position, count);
  position += count;
  return static_cast<int32_t>(count);
}
int32_t fileSeek(int32_t, int32_t offset, int32_t) {
  position = static_cast<size_t>(offset);
  return 0;
}
void fileClose(int32_t) {}
const char* entityText() { return current.compiled.entityText.c_str(); }
void modelBounds(int32_t model, const float[3], float mins[3], float maxs[3], float origin[3]) {
  const bool known = model >= 0 && model < static_cast<int32_t>(current.compiled.models.size());
  for (int32_t k = 0; k < 3; k++) {
    if (mins) mins[k] = known ? current.compiled.models[static_cast<size_t>(model)].mins[k] : 0;
    if (maxs) maxs[k] = known ? current.compiled.models[static_cast<size_t>(model)].maxs[k] : 0;
    if (origin) origin[k] = 0;
  }
}

botlibApi_t* library() {
  static botlibApi_t* api = nullptr;
  if (api) {
    return api;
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
  host.WorldEntityText = entityText;
  host.InlineModelBounds = modelBounds;
  api = BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  api->BotLibInitialize();
  return api;
}

bool prepare(const std::string& text, std::string* error) {
  mkmapDesc_t desc;
  mknavWorld_t world;
  current = {};
  if (!Mkmap_ParseText(text, &desc, error) || !Mkmap_Compile(desc, &current.compiled, error) ||
      !Mknav_FromText(text, &world, error) ||
      !Mknav_WriteFile(world, 5, {MKNAV_FAULT_NONE, 0}, &current.navFile, error)) {
    return false;
  }
  current.checksum = world.bspChecksum;
  return true;
}

// Loads the map and steps frames until the reachabilities (and the clusters and
// routing after them) are ready; the frame count, or -1 when it never got ready.
int32_t computeOnce() {
  botlibApi_t* api = library();
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(current.checksum).c_str());
  if (api->BotLoadMap("bench") != 0) {
    return -1;
  }
  int32_t frames = 0;
  for (float time = 0.05f; !api->AAS_IsReady() && frames < 1000000; time += 0.05f) {
    api->BotStartFrame(time);
    frames++;
  }
  return api->AAS_IsReady() ? frames : -1;
}

void runComputation(benchmark::State& state, const std::string& text) {
  std::string error;
  if (!prepare(text, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int32_t frames = 0;
  for (auto _ : state) {
    frames = computeOnce();
    if (frames < 0) {
      state.SkipWithError("the world never became ready");
      return;
    }
  }
  state.counters["frames"] = frames;
  state.counters["areas"] = AAS_World().numAreas - 1;
  state.counters["reachabilities"] = AAS_World().reachabilitySize - 1;
}

std::string readSampleMap() {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/game/maps/brinefold.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_ReachabilitySampleMap(benchmark::State& state) {
  const std::string text = readSampleMap();
  if (text.empty()) {
    state.SkipWithError("game/maps/brinefold.txt not found");
    return;
  }
  runComputation(state, text);
}
BENCHMARK(BM_ReachabilitySampleMap)->Unit(benchmark::kMillisecond)->Iterations(3);

// A hall with 18 x 18 pillars of three heights, which mknav cuts into about 2,000 areas.
std::string pillarHall() {
  std::string text = "room -1024 -1024 0 1024 1024 128\nentity info_player_start origin \"-1000 -1000 40\"\n";
  for (int32_t i = 0; i < 18; i++) {
    for (int32_t j = 0; j < 18; j++) {
      const int32_t x = -980 + i * 110, y = -980 + j * 110;
      text += "brush " + std::to_string(x) + " " + std::to_string(y) + " 0 " + std::to_string(x + 32) + " " +
              std::to_string(y + 32) + " 128\n";
    }
  }
  return text;
}

void BM_ReachabilityGeneratedHall(benchmark::State& state) { runComputation(state, pillarHall()); }
BENCHMARK(BM_ReachabilityGeneratedHall)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
