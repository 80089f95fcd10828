// The server: starting the sample map with the sample game, SV_TraceMove with 256
// linked entities, linking and unlinking, and the system-call dispatch's overhead
// per call against a direct call of the same engine routine (the "ratio" counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "files/files.h"
#include "../fuzz/fuzz_support.h"
#include "server/server.h"
#include "server_internal.h"

namespace {

// Brings the engine up inside the benchmark process and times calls into the running server.
// startServerCore does the one-time start, and the benchmarks reach it directly or through
// populatedWorld, which also hands the server an entity table built here and links it into emptied
// sectors. The level and that table outlive each benchmark, so the set-up before a loop checks the
// level's state and starts the map only when none is running.
constexpr int32_t kEntities = 256;

// Later calls return at once: the library may enter a benchmark function several times, and the
// subsystems and the hunk hook must be set up only once.
void startServerCore() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("64");
  const std::string home = std::filesystem::temp_directory_path().string() + "/corvane_sv_bench";
  std::filesystem::create_directories(home);
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  // The paths go in before FS_Startup, which needs them to find the game's files.
  Cvar_AssignStringSoft("fs_basepath", CORVANE_GAME_DIR);
  Cvar_AssignStringSoft("fs_homepath", home.c_str());
  Cvar_AssignString("vm_game", "1");
  Cvar_AssignString("sv_maxclients", "2");
  Cvar_AssignString("sv_pure", "0");
  FS_Startup("basek3");
  SV_InitSubsystem();
  Hunk_AddClearHook(VM_FreeAll);
}

void BM_StartSampleMap(benchmark::State& state) {
  startServerCore();
  for (auto _ : state) {
    SV_StartMap("brinefold", 0);
  }
}
BENCHMARK(BM_StartSampleMap)->Unit(benchmark::kMillisecond);

// 256 boxes standing on the floor of the court and the hall, in a table of our own.
std::vector<gameEntity_t>& populatedWorld() {
  static std::vector<gameEntity_t> entities;
  startServerCore();
  if (svLevel().state != SVSTATE_GAME) {
    SV_StartMap("brinefold", 0);
  }
  entities.assign(kEntities, gameEntity_t{});
  // Static like the entities, because the server is given raw pointers into both tables and uses
  // them after this function returns.
  static std::vector<playerState_t> clients(MAX_CLIENT_SLOTS);
  SV_SetGameEntityTables(reinterpret_cast<uint8_t*>(entities.data()), kEntities, sizeof(gameEntity_t),
                         reinterpret_cast<uint8_t*>(clients.data()), sizeof(playerState_t));
  // The sectors are emptied before linking: assign has just zeroed the entities, so links from an
  // earlier call no longer match them.
  SV_ResetWorldSectors();
  uint32_t seed = 7;
  for (int32_t n = 0; n < kEntities; n++) {
    gameEntity_t& e = entities[n];
    e.s.number = n;
    e.link.ownerEntity = ENTITY_NONE;
    e.link.contentMask = 0x2000000;
    for (int32_t i = 0; i < 3; i++) {
      e.link.boundsMin[i] = i == 2 ? -24.0f : -15.0f;
      e.link.boundsMax[i] = i == 2 ? 32.0f : 15.0f;
    }
    e.link.worldOrigin[0] = randomIn(&seed, -480, 500);
    e.link.worldOrigin[1] = randomIn(&seed, -480, 480);
    // The box reaches 24 below its origin, so an origin at 24 puts its bottom at 0 and its top at
    // 56.
    e.link.worldOrigin[2] = 24;
    SV_RelinkEntity(&e);
  }
  return entities;
}

void BM_TraceMoveAmong256Entities(benchmark::State& state) {
  populatedWorld();
  const vec3_t mins = {-15, -15, -24};
  const vec3_t maxs = {15, 15, 32};
  uint32_t seed = 11;
  for (auto _ : state) {
    // At height 40 the moving box spans 16 to 72, which overlaps the standing boxes' 0 to 56, and
    // the mask shares the bit 0x2000000 with them, so they can stop the move.
    const vec3_t start = {randomIn(&seed, -480, 500), randomIn(&seed, -480, 480), 40};
    const vec3_t end = {randomIn(&seed, -480, 500), randomIn(&seed, -480, 480), 40};
    traceResult_t trace;
    SV_TraceMove(&trace, start, mins, maxs, end, ENTITY_NONE, 0x2010001, 0);
    benchmark::DoNotOptimize(trace.completedFraction);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceMoveAmong256Entities);

void BM_LinkAndUnlink(benchmark::State& state) {
  std::vector<gameEntity_t>& entities = populatedWorld();
  uint32_t seed = 13;
  int32_t n = 0;
  for (auto _ : state) {
    gameEntity_t& e = entities[static_cast<size_t>(n++ % kEntities)];
    // Unlinked before the origin changes, so the entity never sits in the sectors under a position
    // it has left.
    SV_UnlinkEntity(&e);
    e.link.worldOrigin[0] = randomIn(&seed, -480, 500);
    SV_RelinkEntity(&e);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkAndUnlink);

// Argument count: a call whose work is next to nothing, so the dispatch shows.
void BM_DispatchOverhead(benchmark::State& state) {
  startServerCore();
  if (svLevel().state != SVSTATE_GAME) {
    SV_StartMap("brinefold", 0);
  }
  Cmd_Tokenize("one two three");
  // Two clock readings enclose 4096 calls, which makes the cost of reading the clock negligible
  // per call.
  constexpr int32_t batch = 4096;
  int32_t block[VM_SYSCALL_BLOCK_WORDS] = {8};
  double direct = 0;
  double dispatched = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < batch; i++) {
      benchmark::DoNotOptimize(Cmd_ArgCount());
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < batch; i++) {
      benchmark::DoNotOptimize(SV_DispatchGameTrap(block));
    }
    auto t2 = std::chrono::steady_clock::now();
    direct += std::chrono::duration<double>(t1 - t0).count();
    dispatched += std::chrono::duration<double>(t2 - t1).count();
  }
  const double calls = static_cast<double>(state.iterations()) * batch;
  state.counters["direct_ns"] = direct / calls * 1e9;
  // Seconds over all calls, scaled to nanoseconds: 8.192 microseconds for one batch of 4096 gives
  // 2 ns.
  state.counters["dispatched_ns"] = dispatched / calls * 1e9;
  state.counters["ratio"] = direct > 0 ? dispatched / direct : 0;
}
BENCHMARK(BM_DispatchOverhead);

}  // namespace
