// The reachability computation from the map load to the ready world, on the
// sample map (game/maps/brinefold.txt through mknav) and on a generated hall of
// about 2,000 areas: CPU time of the whole computation, and the server frames it
// was spread over (counter "frames"). The host answers the entity text and inline
// model bounds from the map's own description; world traces hit nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "bot_bench_host.h"

namespace {

// Serves the map and sets the library up once.
bool prepare(const std::string& text, int32_t* checksum) {
  static bool setUp = false;
  if (!setUp) {
    setUp = bot_bench::benchLibrary()->BotLibInitialize() == 0;
  }
  return setUp && bot_bench::benchServeMap("bench", text, checksum);
}

// Loads the map and steps frames until the reachabilities (and the clusters and
// routing after them) are ready; the frame count, or -1 when it never got ready.
int32_t computeOnce(int32_t checksum) {
  botlibApi_t* api = bot_bench::benchLibrary();
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(checksum).c_str());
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
  int32_t checksum = 0;
  if (!prepare(text, &checksum)) {
    state.SkipWithError("the map could not be built");
    return;
  }
  int32_t frames = 0;
  for (auto _ : state) {
    frames = computeOnce(checksum);
    if (frames < 0) {
      state.SkipWithError("the world never became ready");
      return;
    }
  }
  state.counters["frames"] = frames;
  state.counters["areas"] = AAS_World().numAreas - 1;
  state.counters["reachabilities"] = AAS_World().reachabilitySize - 1;
}


void BM_ReachabilitySampleMap(benchmark::State& state) {
  const std::string text = bot_bench::benchSourceFile("game/maps/brinefold.txt");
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
