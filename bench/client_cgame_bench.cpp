// The client-game module's hot system calls through CL_DispatchCGameTrap against the
// same operation called directly: a box trace in a small mkmap room, adding an
// entity to the scene and drawing a picture (both into a renderer table of empty
// slots, so the cost measured is the call's own: the argument block, the range
// checks and the copies out of module memory). Counters: ns per call and
// trap_over_direct. Also the 53 KB snapshot copy into module memory (256 entities),
// and a burst of 1000 "cs" commands on a game state holding 15 KB of text, each of
// which rebuilds the whole 20 KB record: us_per_cs and ms_per_1000.
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "client/client.h"
#include "client_internal.h"
#include "client_testing.h"
#include "collision/collision.h"
#include "collision_testing.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kImage = 1 << 20;
// Module addresses of the records the calls read and write.
constexpr int32_t kTrace = 0x1000;
constexpr int32_t kStart = 0x1100;
constexpr int32_t kEnd = 0x1110;
constexpr int32_t kMins = 0x1120;
constexpr int32_t kMaxs = 0x1130;
constexpr int32_t kEntity = 0x2000;
constexpr int32_t kSnapshot = 0x10000;

struct benchState_t {
  std::vector<uint8_t> image;
  vm_t vm{};
  clipHandle_t world = 0;
};

benchState_t& state() {
  static benchState_t s;
  return s;
}

void store(int32_t address, const void* bytes, size_t length) {
  std::memcpy(state().image.data() + address, bytes, length);
}

void start() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("16");
  const std::vector<uint8_t> map = mapFromText("room -512 -512 0 512 512 256\ndoor 0 -32 0 16 32 96\n");
  int32_t checksum = 0;
  loadMapFromMemory("maps/cgamebench.bsp", 0, map.data(), static_cast<int32_t>(map.size()), &checksum);
  benchState_t& s = state();
  s.image.assign(kImage + 4, 0);
  std::strcpy(s.vm.name, "cgame");
  s.vm.dataImage = s.image.data();
  s.vm.dataAddressMask = kImage - 1;
  s.vm.dataAllocated = kImage + 4;
  CL_SetCGameModuleForTests(&s.vm);
  refApi_t table{};
  table.RE_Shutdown = [](int32_t) {};
  table.RE_AddRefEntityToScene = [](const refEntity_t* e) { benchmark::DoNotOptimize(e); };
  table.RE_DrawStretchedPic = [](float x, float, float, float, float, float, float, float, refHandle_t) {
    benchmark::DoNotOptimize(x);
  };
  clRenderer() = table;
  const vec3_t startPoint = {-200, -100, 40};
  const vec3_t endPoint = {300, 150, 60};
  const vec3_t mins = {-15, -15, -24};
  const vec3_t maxs = {15, 15, 32};
  store(kStart, startPoint, sizeof(vec3_t));
  store(kEnd, endPoint, sizeof(vec3_t));
  store(kMins, mins, sizeof(vec3_t));
  store(kMaxs, maxs, sizeof(vec3_t));
  const float origin[3] = {10, 20, 30};
  store(kEntity + 68, origin, sizeof(origin));
}

int32_t bits(float f) { return std::bit_cast<int32_t>(f); }

// Runs `trap` and `direct` alternately in blocks and reports both and their ratio.
template <typename Trap, typename Direct>
void compare(benchmark::State& st, Trap trap, Direct direct) {
  start();
  using clock = std::chrono::steady_clock;
  constexpr int32_t block = 256;
  double trapNs = 0;
  double directNs = 0;
  int64_t calls = 0;
  for (auto _ : st) {
    auto t0 = clock::now();
    for (int32_t i = 0; i < block; i++) trap();
    auto t1 = clock::now();
    for (int32_t i = 0; i < block; i++) direct();
    auto t2 = clock::now();
    trapNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    directNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    calls += block;
  }
  st.counters["trap_ns"] = trapNs / static_cast<double>(calls);
  st.counters["direct_ns"] = directNs / static_cast<double>(calls);
  st.counters["trap_over_direct"] = directNs > 0 ? trapNs / directNs : 0;
}

void BM_TraceBox(benchmark::State& st) {
  compare(
      st,
      [] {
        int32_t args[16] = {25, kTrace, kStart, kEnd, kMins, kMaxs, 0, -1};
        benchmark::DoNotOptimize(CL_DispatchCGameTrap(args));
      },
      [] {
        const vec3_t startPoint = {-200, -100, 40};
        const vec3_t endPoint = {300, 150, 60};
        const vec3_t mins = {-15, -15, -24};
        const vec3_t maxs = {15, 15, 32};
        traceResult_t trace{};
        CM_TraceBox(&trace, startPoint, endPoint, mins, maxs, 0, -1, 0);
        benchmark::DoNotOptimize(trace);
      });
}
BENCHMARK(BM_TraceBox);

void BM_AddEntity(benchmark::State& st) {
  compare(
      st,
      [] {
        int32_t args[16] = {41, kEntity};
        benchmark::DoNotOptimize(CL_DispatchCGameTrap(args));
      },
      [] {
        alignas(4) uint8_t entity[140];
        std::memcpy(entity, state().image.data() + kEntity, sizeof(entity));
        clRenderer().RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(entity));
      });
}
BENCHMARK(BM_AddEntity);

void BM_DrawStretchedPic(benchmark::State& st) {
  compare(
      st,
      [] {
        int32_t args[16] = {46, bits(8), bits(8), bits(64), bits(32), bits(0), bits(0), bits(1), bits(1), 3};
        benchmark::DoNotOptimize(CL_DispatchCGameTrap(args));
      },
      [] { clRenderer().RE_DrawStretchedPic(8, 8, 64, 32, 0, 0, 1, 1, 3); });
}
BENCHMARK(BM_DrawStretchedPic);

// The newest snapshot with its 256 entities copied into module memory.
void BM_SnapshotCopy(benchmark::State& st) {
  start();
  clientLevel_t& level = clLevel();
  clFrame_t& frame = level.snapshots[5];
  frame = clFrame_t{};
  frame.valid = 1;
  frame.messageNum = 5;
  frame.entityCount = MAX_SNAPSHOT_ENTITIES;
  for (int32_t i = 0; i < MAX_SNAPSHOT_ENTITIES; i++) level.parseEntities[i].number = i;
  level.parseEntitiesNum = MAX_SNAPSHOT_ENTITIES;
  level.snap = frame;
  for (auto _ : st) {
    int32_t args[16] = {52, 5, kSnapshot};
    benchmark::DoNotOptimize(CL_DispatchCGameTrap(args));
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(sizeof(snapshot_t)));
}
BENCHMARK(BM_SnapshotCopy);

// 1000 changed configuration strings on a game state of 300 strings of 50 bytes.
void BM_ConfigStringBurst(benchmark::State& st) {
  start();
  std::vector<std::string> commands;
  for (int32_t i = 0; i < 1000; i++) commands.push_back("cs 5 \"value " + std::to_string(i) + "\"");
  using clock = std::chrono::steady_clock;
  double totalUs = 0;
  int64_t bursts = 0;
  for (auto _ : st) {
    st.PauseTiming();
    gamestate_t& gs = clLevel().gameState;
    std::memset(&gs, 0, sizeof(gs));
    gs.dataCount = 1;
    const std::string text(49, 's');
    for (int32_t i = 10; i < 310; i++) {
      gs.offsets[i] = gs.dataCount;
      std::memcpy(gs.stringData + gs.dataCount, text.c_str(), text.size() + 1);
      gs.dataCount += static_cast<int32_t>(text.size()) + 1;
    }
    st.ResumeTiming();
    const auto t0 = clock::now();
    for (const std::string& command : commands) {
      Cmd_Tokenize(command.c_str());
      CL_ConfigstringModified();
    }
    totalUs += std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    bursts++;
  }
  st.counters["us_per_cs"] = totalUs / static_cast<double>(bursts) / 1000.0;
  st.counters["ms_per_1000"] = totalUs / static_cast<double>(bursts) / 1000.0;
}
BENCHMARK(BM_ConfigStringBurst)->Unit(benchmark::kMillisecond);

}  // namespace
