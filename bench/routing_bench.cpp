// Route queries on a generated world of about 12,500 areas (a hall with a grid of
// pillars, built by mknav and linked by walk reachabilities between areas sharing
// a face), split into many clusters or kept as one: a cold query with every route
// cache emptied and a warm query whose caches are filled, each in microseconds per
// query and as a ratio to a plain A* search over the same area graph (written
// here, timed in the same run on the same queries).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bot_bench_host.h"

namespace {


float distance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Walk reachabilities between areas that share a face without FF_SOLID, from
// centre to centre, costing a third of their length (walking speed).
void linkAreas(mknavWorld_t& world) {
  world.reachability.assign(1, navReachability_t{});
  for (size_t a = 1; a < world.areas.size(); a++) {
    navAreaSettings_t& s = world.settings[a];
    s.firstReach = static_cast<int32_t>(world.reachability.size());
    s.numReach = 0;
    const navArea_t& area = world.areas[a];
    for (int32_t f = 0; f < area.numFaces; f++) {
      const navFace_t& face = world.faces[static_cast<size_t>(std::abs(world.faceIndex[static_cast<size_t>(area.firstFace + f)]))];
      const int32_t other = face.frontArea == static_cast<int32_t>(a) ? face.backArea : face.frontArea;
      if ((face.faceFlags & FF_SOLID) || other <= 0) {
        continue;
      }
      navReachability_t r = {};
      r.areaNum = other;
      std::memcpy(r.start, area.center, sizeof(r.start));
      std::memcpy(r.end, world.areas[static_cast<size_t>(other)].center, sizeof(r.end));
      r.travelType = TT_WALK;
      const float time = distance(r.start, r.end) * 0.33f;
      r.travelTime = static_cast<uint16_t>(time < 1 ? 1 : time);
      world.reachability.push_back(r);
      s.numReach++;
    }
  }
}

// The two halls: areas on the ground, which clustering splits at portals between
// small clusters, and the same areas with no ground, left as one cluster.
enum hallKind_t : int32_t { HALL_CLUSTERED = 0, HALL_ONE_CLUSTER = 1 };

// Loads the hall of that kind (again only when the kind changes); clustering runs
// at the first frame.
bool loadHall(int32_t kind) {
  static int32_t loadedKind = -1;
  static bool loaded = false;
  if (loadedKind == kind) {
    return loaded;
  }
  static botlibApi_t* api = nullptr;
  if (api) {
    api->BotLibShutdown();
  }
  loadedKind = kind;
  loaded = false;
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
    std::fprintf(stderr, "routing_bench: %s\n", error.c_str());
    return false;
  }
  if (kind == HALL_ONE_CLUSTER) {
    for (navAreaSettings_t& settings : world.settings) settings.areaFlags &= ~AF_GROUNDED;
  }
  linkAreas(world);
  if (!bot_bench::benchServeWorld("hall", world)) {
    return false;
  }
  // Plenty: eviction is measured elsewhere, here every cache may stay.
  bot_bench::benchHost().zoneAvailable = 1 << 30;
  api = bot_bench::benchLibrary();
  api->BotLibInitialize();
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(world.bspChecksum).c_str());
  // The hall holds millions of cache entries at most: let them all stay.
  api->BotLibSetVariable("max_routingcache", "4000000");
  loaded = api->BotLoadMap("hall") == 0 && api->BotStartFrame(0.1f) == 0 && AAS_IsReady();
  return loaded;
}

// Fixed pseudo-random pairs of areas with reachabilities, far enough apart to cross
// several clusters.
struct query_t {
  int32_t start;
  int32_t goal;
};
std::vector<query_t> queries(size_t count) {
  const navWorld_t& w = AAS_World();
  std::vector<query_t> out;
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return 1 + static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(w.numAreas - 1));
  };
  while (out.size() < count) {
    const query_t q = {next(), next()};
    if (w.areaSettings[q.start].numReach && w.areaSettings[q.goal].numReach &&
        distance(w.areas[q.start].center, w.areas[q.goal].center) > 1024) {
      out.push_back(q);
    }
  }
  return out;
}

// ---- The yardstick: A* over the reachabilities, no caches ---------------------------------

struct aStar_t {
  std::vector<int32_t> cost;
  std::vector<uint32_t> seen;    // generation in which cost was set
  std::vector<uint32_t> closed;  // generation in which the area was expanded
  std::vector<std::pair<float, int32_t>> heap;
  uint32_t generation = 0;
};

// The travel time from start to goal (0 when unreachable), with the straight-line
// time at walking speed as the heuristic.
int32_t aStarTime(aStar_t& s, int32_t start, int32_t goal) {
  const navWorld_t& w = AAS_World();
  if (s.cost.size() != static_cast<size_t>(w.numAreas)) {
    s.cost.assign(static_cast<size_t>(w.numAreas), 0);
    s.seen.assign(static_cast<size_t>(w.numAreas), 0);
    s.closed.assign(static_cast<size_t>(w.numAreas), 0);
    s.heap.reserve(static_cast<size_t>(w.numAreas) * 8);
  }
  const uint32_t gen = ++s.generation;
  const float* target = w.areas[goal].center;
  auto later = [](const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) { return a.first > b.first; };
  s.heap.clear();
  s.cost[static_cast<size_t>(start)] = 0;
  s.seen[static_cast<size_t>(start)] = gen;
  s.heap.push_back({0, start});
  while (!s.heap.empty()) {
    std::pop_heap(s.heap.begin(), s.heap.end(), later);
    const int32_t area = s.heap.back().second;
    s.heap.pop_back();
    if (s.closed[static_cast<size_t>(area)] == gen) {
      continue;
    }
    if (area == goal) {
      return s.cost[static_cast<size_t>(area)];
    }
    s.closed[static_cast<size_t>(area)] = gen;
    const navAreaSettings_t& settings = w.areaSettings[area];
    for (int32_t r = settings.firstReach; r < settings.firstReach + settings.numReach; r++) {
      const navReachability_t& reach = w.reachability[r];
      const size_t next = static_cast<size_t>(reach.areaNum);
      const int32_t cost = s.cost[static_cast<size_t>(area)] + reach.travelTime;
      if (s.closed[next] == gen || (s.seen[next] == gen && s.cost[next] <= cost)) {
        continue;
      }
      s.cost[next] = cost;
      s.seen[next] = gen;
      // Times are truncated thirds of lengths: 0.3 keeps the estimate below them.
      s.heap.push_back({static_cast<float>(cost) + 0.3f * distance(w.areas[next].center, target),
                        static_cast<int32_t>(next)});
      std::push_heap(s.heap.begin(), s.heap.end(), later);
    }
  }
  return 0;
}

// Mean microseconds of one A* query over the queries, timed in this run.
double aStarMicros(const std::vector<query_t>& qs) {
  static aStar_t search;
  constexpr int32_t ROUNDS = 4;
  const auto begin = std::chrono::steady_clock::now();
  int32_t sum = 0;
  for (int32_t round = 0; round < ROUNDS; round++) {
    for (const query_t& q : qs) {
      sum += aStarTime(search, q.start, q.goal);
    }
  }
  benchmark::DoNotOptimize(sum);
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / static_cast<double>(ROUNDS * static_cast<int32_t>(qs.size()));
}

// Microseconds per query of the library's routing, and its ratio to A* over the
// same queries in the same run.
void report(benchmark::State& state, double micros, const std::vector<query_t>& qs) {
  const double aStar = aStarMicros(qs);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["us_per_query"] = micros;
  state.counters["astar_us"] = aStar;
  state.counters["ratio_to_astar"] = aStar > 0 ? micros / aStar : 0;
  state.counters["areas"] = AAS_World().numAreas - 1;
  state.counters["clusters"] = AAS_World().numClusters - 1;
}

using clock_t_ = std::chrono::steady_clock;

// Every cache emptied before each query (the routing rebuilt outside the timing).
void BM_RouteCold(benchmark::State& state) {
  if (!loadHall(static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("the hall did not load");
    return;
  }
  const auto qs = queries(256);
  size_t i = 0;
  std::chrono::duration<double, std::micro> spent{0};
  for (auto _ : state) {
    state.PauseTiming();
    AAS_TeardownRouting();
    AAS_SetupRouting();
    const query_t& q = qs[i++ & 255];
    state.ResumeTiming();
    const auto begin = clock_t_::now();
    benchmark::DoNotOptimize(AAS_AreaTravelTimeToGoalArea(q.start, nullptr, q.goal, TF_DEFAULT));
    spent += clock_t_::now() - begin;
  }
  report(state, spent.count() / static_cast<double>(state.iterations()), qs);
}
BENCHMARK(BM_RouteCold)->Arg(HALL_CLUSTERED)->Arg(HALL_ONE_CLUSTER)->Iterations(256);

// The same queries once their caches are filled.
void BM_RouteWarm(benchmark::State& state) {
  if (!loadHall(static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("the hall did not load");
    return;
  }
  const auto qs = queries(256);
  for (const query_t& q : qs) {
    AAS_AreaTravelTimeToGoalArea(q.start, nullptr, q.goal, TF_DEFAULT);
  }
  size_t i = 0;
  const auto begin = clock_t_::now();
  for (auto _ : state) {
    const query_t& q = qs[i++ & 255];
    benchmark::DoNotOptimize(AAS_AreaTravelTimeToGoalArea(q.start, nullptr, q.goal, TF_DEFAULT));
  }
  const std::chrono::duration<double, std::micro> spent = clock_t_::now() - begin;
  report(state, spent.count() / static_cast<double>(state.iterations()), qs);
}
BENCHMARK(BM_RouteWarm)->Arg(HALL_CLUSTERED)->Arg(HALL_ONE_CLUSTER);

}  // namespace
