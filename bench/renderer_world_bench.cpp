// The renderer over the sample map (game/maps/brinefold.txt through mkmap) on
// llvmpipe at 640x480, from a fixed view in the west hall: a whole frame (front end,
// back end and swap) in ms, with the share of the front end, of sorting the view's
// surfaces and of tessellating them; and the world's load time against the collision
// model's load of the same file (the ratio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "collision/collision.h"
#include "collision_testing.h"
#include "core/hunk.h"
#include "renderer_bench_host.h"
#include "renderer_internal.h"

namespace {

using clockType = std::chrono::steady_clock;

const std::vector<uint8_t>& sampleMap() {
  static const std::vector<uint8_t> file = [] {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/game/maps/brinefold.txt");
    std::stringstream text;
    text << in.rdbuf();
    return mapFromText(text.str());
  }();
  return file;
}

int32_t readSampleMap(const char* name, void** buffer) {
  if (std::strcmp(name, "maps/brinefold.bsp") != 0) {
    return -1;
  }
  const std::vector<uint8_t>& file = sampleMap();
  if (buffer != nullptr) {
    auto* copy = static_cast<uint8_t*>(Hunk_AllocateTempMemory(static_cast<int32_t>(file.size()) + 1));
    std::memcpy(copy, file.data(), file.size());
    copy[file.size()] = 0;
    *buffer = copy;
  }
  return static_cast<int32_t>(file.size());
}
void freeSampleMap(void* buffer) { Hunk_FreeTempMemory(buffer); }

const refApi_t* startWorld() {
  static const refApi_t* api = nullptr;
  if (api != nullptr) {
    return api;
  }
  api = renderer_bench::startRenderer();
  ri.FS_ReadFile = readSampleMap;
  ri.FS_FreeFile = freeSampleMap;
  api->RE_LoadWorldMap("maps/brinefold.bsp");
  return api;
}

sceneView_t hallView() {
  sceneView_t view{};
  view.width = 640;
  view.height = 480;
  view.fieldOfViewX = 90;
  view.fieldOfViewY = 73.739795f;
  view.viewOrigin[0] = -400, view.viewOrigin[1] = -100, view.viewOrigin[2] = 64;
  view.viewAxes[0][0] = 1;
  view.viewAxes[1][1] = 1;
  view.viewAxes[2][2] = 1;
  view.time = 1000;
  return view;
}

void BM_SampleMapFrame(benchmark::State& state) {
  const refApi_t* api = startWorld();
  const sceneView_t view = hallView();
  double front = 0, sort = 0, tessellate = 0, total = 0;
  int32_t surfaces = 0;
  std::vector<drawSurfRef_t> list, scratchList(DRAW_SURF_RING);
  for (auto _ : state) {
    const auto t0 = clockType::now();
    api->RE_BeginFrame(0);
    api->RE_RenderScene(&view);
    const auto t1 = clockType::now();
    surfaces = scene.drawSurfCount;
    list.assign(scene.drawSurfs, scene.drawSurfs + surfaces);
    api->RE_FinishFrame(nullptr, nullptr);
    const auto t2 = clockType::now();
    front += std::chrono::duration<double>(t1 - t0).count();
    total += std::chrono::duration<double>(t2 - t0).count();

    // Outside the frame's time: the same view's sort and tessellation on their own.
    state.PauseTiming();
    std::vector<drawSurfRef_t> unsorted = list;
    std::reverse(unsorted.begin(), unsorted.end());
    const auto s0 = clockType::now();
    R_RadixSortDrawSurfs(unsorted.data(), scratchList.data(), surfaces);
    const auto s1 = clockType::now();
    // Batches whose sort lies above r_debugSort are left undrawn: only the
    // tessellators' work is timed.
    Cvar_AssignString("r_debugSort", "1");
    RB_WalkSortedSurfaces(list.data(), surfaces);
    Cvar_AssignString("r_debugSort", "0");
    const auto s2 = clockType::now();
    sort += std::chrono::duration<double>(s1 - s0).count();
    tessellate += std::chrono::duration<double>(s2 - s1).count();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_frame"] = total / n * 1000;
  state.counters["front_end_share"] = front / total;
  state.counters["sort_share"] = sort / total;
  state.counters["tessellation_share"] = tessellate / total;
  state.counters["surfaces"] = surfaces;
}
BENCHMARK(BM_SampleMapFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorldLoadAgainstClipMap(benchmark::State& state) {
  startWorld();
  // The shaders of the map exist after the first load; every later load allocates
  // only world data past the mark.
  Hunk_SaveMark();
  double renderer = 0, collision = 0;
  int32_t checksum = 0;
  for (auto _ : state) {
    tr.worldLoaded = 0;
    const auto t0 = clockType::now();
    RE_LoadWorldMap("maps/brinefold.bsp");
    const auto t1 = clockType::now();
    Hunk_RewindToMark();
    beginSilence();
    armQuietDrops();
    loadMapFromMemory("maps/brinefold.bsp", 0, sampleMap().data(), static_cast<int32_t>(sampleMap().size()),
                      &checksum);
    Com_EndCapture();
    const auto t2 = clockType::now();
    Hunk_RewindToMark();
    renderer += std::chrono::duration<double>(t1 - t0).count();
    collision += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["renderer_ms"] = renderer / n * 1000;
  state.counters["collision_ms"] = collision / n * 1000;
  state.counters["ratio"] = collision > 0 ? renderer / collision : 0;
}
BENCHMARK(BM_WorldLoadAgainstClipMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
