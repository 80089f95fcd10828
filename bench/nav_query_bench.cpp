// Navigation queries on a generated world of more than 10,000 areas (a hall with
// a grid of pillars, built by mknav): point-area lookups and standing box traces
// per second, over fixed pseudo-random points and segments.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bot_bench_host.h"

namespace {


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
    std::fprintf(stderr, "nav_query_bench: %s\n", error.c_str());
    return false;
  }
  // A dummy reachability makes the file complete: the queries measured here need no
  // computed reachabilities, and computing them for this hall would take minutes.
  world.reachability.assign(1, navReachability_t{});
  if (!bot_bench::benchServeWorld("hall", world)) {
    return false;
  }
  botlibApi_t* api = bot_bench::benchLibrary();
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
