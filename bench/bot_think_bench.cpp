// One bot think inside the bot library on the sample map with the sample game's bot
// data: choosing a long-term item goal (the stack and the avoided goals are emptied
// each think, so the choice runs every time) and one movement step toward it, with the route caches
// warm. 64 bots stand at fixed areas with reachabilities; the counters give the
// microseconds of one think and the share of one core that 64 bots thinking at
// sv_fps 20 would take. World traces and contents come from the engine's collision
// on the same map (no entities), so the figure holds the traces a think makes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "bot_bench_host.h"
#include "collision/collision.h"
#include "collision_testing.h"
#include "core/common.h"

namespace {

constexpr int32_t BOTS = 64;
constexpr float SERVER_FPS = 20;

struct thinker_t {
  int32_t goalState;
  int32_t moveState;
  float origin[3];
};

constexpr int32_t ENTITY_WORLD_HIT = 1022;
constexpr int32_t ENTITY_NONE_HIT = 1023;

void worldTrace(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3], const float end[3],
                int32_t, int32_t contentMask) {
  traceResult_t trace{};
  CM_TraceBox(&trace, start, end, mins, maxs, 0, contentMask, 0);
  *out = {};
  out->solidThroughout = trace.solidThroughout;
  out->startedSolid = trace.startedSolid;
  out->completedFraction = trace.completedFraction;
  for (int32_t k = 0; k < 3; k++) {
    out->stopPosition[k] = trace.stopPosition[k];
    out->hitPlane.normal[k] = trace.hitPlane.normal[k];
  }
  out->hitPlane.dist = trace.hitPlane.dist;
  out->surfaceFlags = trace.hitSurfaceFlags;
  out->hitEntity = trace.completedFraction < 1 ? ENTITY_WORLD_HIT : ENTITY_NONE_HIT;
}
int32_t worldContents(const float point[3]) { return CM_ContentsAtPoint(point, 0); }

// The map's clip model, from the same text mknav reads.
void loadCollision(const std::string& text) {
  beginSilence();
  startMapCore();
  armQuietDrops();
  const std::vector<uint8_t> file = mapFromText(text);
  int32_t checksum;
  loadMapFromMemory("maps/brinefold.bsp", 0, file.data(), static_cast<int32_t>(file.size()), &checksum);
  Com_EndCapture();
}

// Every file under game/botfiles, served as "botfiles/...".
void serveBotData() {
  const std::filesystem::path root = std::filesystem::path(CORVANE_SOURCE_DIR) / "game" / "botfiles";
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (entry.is_regular_file()) {
      const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
      bot_bench::benchServeSourceFile("botfiles/" + relative, "game/botfiles/" + relative);
    }
  }
}

// Item goals are chosen only among items the game shows as entities: each item of
// the map's entity text becomes an item entity (numbered above the bots) with the
// model index its definition gives, and the library's upkeep binds those that
// stood still between two updates.
void updateItems(botlibApi_t* api) {
  const botItemConfig_t* config = BotGoalItemConfig();
  int32_t ent = BOTS + 1;
  for (int32_t text = AAS_BspNextEntity(0); text && config; text = AAS_BspNextEntity(text)) {
    char classname[128];
    botEntityUpdate_t update = {};
    if (!AAS_BspEntityValue(text, "classname", classname, sizeof(classname)) ||
        !AAS_BspEntityVector(text, "origin", update.origin)) {
      continue;
    }
    for (int32_t i = 0; i < config->numItemInfo; i++) {
      if (std::strcmp(config->itemInfo[i].classname, classname) == 0) {
        update.eType = 2;
        update.solid = 2;
        update.modelindex = config->itemInfo[i].modelindex;
        std::memcpy(update.prevOrigin, update.origin, sizeof(update.origin));
        std::memcpy(update.boundsMin, config->itemInfo[i].mins, sizeof(update.boundsMin));
        std::memcpy(update.boundsMax, config->itemInfo[i].maxs, sizeof(update.boundsMax));
        api->BotUpdateEntity(ent++, &update);
      }
    }
  }
}

void showItems(botlibApi_t* api, float time) {
  updateItems(api);
  api->BotStartFrame(time);
  updateItems(api);
  api->BotGoalTrackDroppedItems();
}

// Sets the library up on brinefold, computes its reachabilities and makes the bots;
// empty when something failed (printed).
std::vector<thinker_t> prepareBots() {
  serveBotData();
  const std::string map = bot_bench::benchSourceFile("game/maps/brinefold.txt");
  loadCollision(map);
  botlibApi_t* api = bot_bench::benchLibrary(worldTrace, worldContents);
  api->BotLibSetVariable("maxclients", std::to_string(BOTS).c_str());
  int32_t checksum = 0;
  if (api->BotLibInitialize() != 0 ||
      !bot_bench::benchServeMap("brinefold", map, &checksum)) {
    std::fprintf(stderr, "bot_think_bench: the library or the map could not be set up\n");
    return {};
  }
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(checksum).c_str());
  if (api->BotLoadMap("brinefold") != 0) {
    std::fprintf(stderr, "bot_think_bench: the map did not load\n");
    return {};
  }
  float time = 0.05f;
  for (; !api->AAS_IsReady() && time < 100000; time += 0.05f) {
    api->BotStartFrame(time);
  }
  showItems(api, time);
  // Standing points: the centres of areas with reachabilities, spread over the map.
  const navWorld_t& w = AAS_World();
  std::vector<int32_t> areas;
  for (int32_t area = 1; area < w.numAreas; area++) {
    if (w.areaSettings[area].numReach > 0 && (w.areaSettings[area].areaFlags & AF_GROUNDED)) {
      areas.push_back(area);
    }
  }
  std::vector<thinker_t> bots;
  for (int32_t client = 0; client < BOTS && !areas.empty(); client++) {
    thinker_t bot = {};
    bot.goalState = api->BotGoalNewState(client);
    bot.moveState = api->BotMoveNewState();
    if (bot.goalState == 0 || bot.moveState == 0 || api->BotGoalLoadWeights(bot.goalState, "bots/default_i.c") != 0) {
      std::fprintf(stderr, "bot_think_bench: bot %d could not be made\n", client);
      return {};
    }
    const navArea_t& area = w.areas[areas[static_cast<size_t>(client) * areas.size() / BOTS]];
    bot.origin[0] = area.center[0];
    bot.origin[1] = area.center[1];
    bot.origin[2] = area.mins[2] + 24;
    bots.push_back(bot);
  }
  return bots;
}

void thinkOnce(botlibApi_t* api, const thinker_t& bot, int32_t client, const int32_t* inventory, int32_t* moved) {
  botMoveInit_t init = {};
  for (int32_t k = 0; k < 3; k++) {
    init.origin[k] = bot.origin[k];
  }
  init.entityNum = client + 1;
  init.client = client;
  init.thinkTime = 1 / SERVER_FPS;
  init.presenceType = PT_STANDING;
  init.moveFlags = MF_ON_GROUND;
  api->BotMoveSeedState(bot.moveState, &init);
  // A choice marks its item avoided for a while: forget that, so every think chooses.
  api->BotGoalClearStack(bot.goalState);
  api->BotGoalClearAvoidGoals(bot.goalState);
  botGoal_t goal = {};
  if (api->BotGoalPickLongTermItem(bot.goalState, bot.origin, inventory, TF_DEFAULT) &&
      api->BotGoalTop(bot.goalState, &goal)) {
    botMoveResult_t result = {};
    api->BotMoveTowardGoal(&result, bot.moveState, &goal, TF_DEFAULT);
    *moved += result.failure ? 0 : 1;
  }
}

void BM_BotThink(benchmark::State& state) {
  static const std::vector<thinker_t> bots = prepareBots();
  if (bots.empty()) {
    state.SkipWithError("no bots could be made");
    return;
  }
  botlibApi_t* api = bot_bench::benchLibrary();
  static int32_t inventory[BOTLIB_INVENTORY_SIZE] = {};
  int32_t moved = 0;
  // The first round fills the route caches.
  for (size_t b = 0; b < bots.size(); b++) {
    thinkOnce(api, bots[b], static_cast<int32_t>(b), inventory, &moved);
  }
  moved = 0;
  size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    thinkOnce(api, bots[next], static_cast<int32_t>(next), inventory, &moved);
    next = (next + 1) % bots.size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double thinks = static_cast<double>(state.iterations());
  const double perThink = thinks > 0 ? seconds / thinks : 0;
  state.counters["moving_share"] = thinks > 0 ? moved / thinks : 0;
  state.counters["us_per_think"] = perThink * 1e6;
  // 64 bots, each thinking every server frame at sv_fps 20: the seconds they take
  // per second of game time.
  state.counters["core_share_64_bots"] = perThink * BOTS * SERVER_FPS;
}
BENCHMARK(BM_BotThink)->Unit(benchmark::kMicrosecond);

}  // namespace
