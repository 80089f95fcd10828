// The server with 64 bots of the sample game on brinefold: one iteration is one
// second of game time at sv_fps 20 (20 server frames, each with the game's bot frame
// and every bot's think and move). The CPU column is the cost of that second;
// "core_share" is it as a share of one core, "library_share" the part of it spent
// inside the bot library's export slots (timed by wrapping the slots the game's calls
// reach, outermost calls only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>

#include "bots/bot_library.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "files/files.h"
#include "../fuzz/fuzz_support.h"
#include "server/server.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

constexpr int32_t kBots = 64;
constexpr int32_t kFps = 20;

struct libraryClock_t {
  botlibApi_t original;
  int32_t depth;
  double seconds;
};
libraryClock_t libraryClock;

// A slot's function with the time it takes added to the clock; a call the library
// makes back into the engine and the module that reaches another slot is not
// counted twice.
template <auto Slot>
struct timedSlot;
template <typename R, typename... Args, R (*botlibApi_t::*Slot)(Args...)>
struct timedSlot<Slot> {
  static R call(Args... args) {
    const bool outermost = libraryClock.depth++ == 0;
    const auto start = std::chrono::steady_clock::now();
    struct leave_t {
      bool outermost;
      std::chrono::steady_clock::time_point start;
      ~leave_t() {
        libraryClock.depth--;
        if (outermost) {
          libraryClock.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
      }
    } leave{outermost, start};
    return (libraryClock.original.*Slot)(args...);
  }
};

#define CORVANE_TIMED(slot) timed.slot = &timedSlot<&botlibApi_t::slot>::call

// The export table with every slot the sample game's bot frame reaches timed.
void installTimedExports() {
  libraryClock.original = *SV_BotExportTable();
  static botlibApi_t timed;
  timed = libraryClock.original;
  CORVANE_TIMED(AAS_PointAreaNum);
  CORVANE_TIMED(AAS_AreaReachability);
  CORVANE_TIMED(AAS_AreaTravelTimeToGoalArea);
  CORVANE_TIMED(BotActAttack);
  CORVANE_TIMED(BotActSelectWeapon);
  CORVANE_TIMED(BotActView);
  CORVANE_TIMED(BotActGetInput);
  CORVANE_TIMED(BotActResetInput);
  CORVANE_TIMED(BotChatPickInitial);
  CORVANE_TIMED(BotChatPendingLength);
  CORVANE_TIMED(BotChatSend);
  CORVANE_TIMED(BotWeapBestFight);
  CORVANE_TIMED(BotGoalTop);
  CORVANE_TIMED(BotGoalStackPop);
  CORVANE_TIMED(BotGoalClearStack);
  CORVANE_TIMED(BotGoalReached);
  CORVANE_TIMED(BotGoalPickLongTermItem);
  CORVANE_TIMED(BotGoalPickNearbyItem);
  CORVANE_TIMED(BotGoalTrackDroppedItems);
  CORVANE_TIMED(BotMoveSeedState);
  CORVANE_TIMED(BotMoveTowardGoal);
  CORVANE_TIMED(BotMoveClearAvoidReach);
  CORVANE_TIMED(BotMoveClearState);
  CORVANE_TIMED(AAS_IsReady);
  CORVANE_TIMED(BotStartFrame);
  CORVANE_TIMED(BotUpdateEntity);
  svSetBotExports(&timed);
}

void runConsole(const char* line) {
  Cmd_Tokenize(line);
  SV_GameConsoleCommand();
}

// The map with its 64 bots, set up once for every benchmark of the program.
void startMapWithBots() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("192");
  // A fresh home path: a navigation file some earlier run cached there would shadow
  // the game directory's, and one of an older build of the map is refused.
  const std::string home = std::filesystem::temp_directory_path().string() + "/corvane_sv_bots_bench";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  Cvar_AssignStringSoft("fs_basepath", CORVANE_GAME_DIR);
  Cvar_AssignStringSoft("fs_homepath", home.c_str());
  Cvar_AssignString("vm_game", "2");
  Cvar_AssignString("sv_maxclients", "64");
  Cvar_AssignString("sv_pure", "0");
  Cvar_AssignString("sv_fps", std::to_string(kFps).c_str());
  // The engine's start-up registers it; without it a server frame would last 1 ms.
  Cvar_Get("timescale", "1", 0);
  FS_Startup("basek3");
  SV_InitSubsystem();
  Hunk_AddClearHook(VM_FreeAll);
  SV_StartMap("brinefold", 0);
  installTimedExports();
  const char* const characters[] = {"veska", "corrow", "pell", "default"};
  for (int32_t i = 0; i < kBots; i++) {
    const std::string line = std::string("addbot ") + characters[i % 4] + " " + std::to_string(1 + i % 5);
    runConsole(line.c_str());
  }
  // Past the navigation's set-up (its reachabilities came with the built file) and
  // the first thinks, which load what the bots need.
  for (int32_t frame = 0; frame < 2 * kFps || !libraryClock.original.AAS_IsReady(); frame++) {
    SV_AdvanceFrame(1000 / kFps);
  }
}

// Five runs of each, reported as their median with the fastest and the slowest.
void withSpread(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void BM_SecondOfGameTimeWith64Bots(benchmark::State& state) {
  try {
    startMapWithBots();
  } catch (const comDrop_t&) {
    state.SkipWithError(Com_LastErrorText());
    return;
  }
  libraryClock.seconds = 0;
  double cpu = 0;
  for (auto _ : state) {
    timespec t0;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    for (int32_t frame = 0; frame < kFps; frame++) {
      SV_AdvanceFrame(1000 / kFps);
    }
    timespec t1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    cpu += static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  }
  const double seconds = static_cast<double>(state.iterations());
  state.counters["core_share"] = cpu / seconds;
  state.counters["library_share"] = cpu > 0 ? libraryClock.seconds / cpu : 0;
  int32_t bots = 0;
  for (int32_t i = 0; i < svs().clientCount; i++) {
    bots += svs().clients[i].state == CS_ACTIVE && svs().clients[i].channel.remoteAddress.type == ADDR_BOT ? 1 : 0;
  }
  state.counters["bots"] = bots;
}
BENCHMARK(BM_SecondOfGameTimeWith64Bots)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Apply(withSpread);

}  // namespace
