// Route queries over hand-linked areas of a generated world: travel times along
// known routes, travel-flag exclusions, routes through portals, disabled areas,
// saturated sums and the caches' reuse and eviction.
#include <vector>

#include "nav_fixture.h"

namespace {

using nav_test::NavWorld;

using reach_t = nav_worlds::handReach_t;

// Every area of TWO_ROOMS loses AF_GROUNDED (so no portal candidates are found) and
// its reachabilities; the given ones (both ways) and the forced portals decide the routes.
// All reachabilities start and end at the origin, so every time inside an area is 1.
mknavWorld_t handWorld(const std::vector<reach_t>& reaches, const std::vector<int32_t>& portals,
                       const std::vector<std::pair<int32_t, int32_t>>& contents = {}) {
  mknavWorld_t world = nav_test::unclustered(nav_test::TWO_ROOMS);
  nav_worlds::setReaches(&world, nav_worlds::bothWays(reaches), false);
  for (int32_t p : portals) {
    world.settings[static_cast<size_t>(p)].contents |= AC_VIEW_PORTAL;
  }
  for (const auto& [area, value] : contents) {
    world.settings[static_cast<size_t>(area)].contents |= value;
  }
  return world;
}

class Route : public NavWorld {
 protected:
  void loadHand(const mknavWorld_t& hand) {
    world = hand;
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
    ASSERT_EQ(AAS_RoutingReady(), 1);
  }
  // The reachability of area that leads to target.
  int32_t reachTo(int32_t area, int32_t target) {
    const navWorld_t& w = AAS_World();
    const navAreaSettings_t& s = w.areaSettings[area];
    for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
      if (w.reachability[r].areaNum == target) {
        return r;
      }
    }
    return -1;
  }
};

TEST_F(Route, TravelTimesFollowTheFastestAllowedRoute) {
  // 1-2-3 walking (10 a step) or 1-4-3 swimming (5 a step) through area 4.
  const std::vector<reach_t> routes = {{1, 2, TT_WALK, 10}, {2, 3, TT_WALK, 10}, {1, 4, TT_SWIM, 5}, {4, 3, TT_SWIM, 5}};
  struct query_t {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> contents;
    int32_t flags;
    int32_t time;  // from 1 to 3, without an origin
    int32_t via;   // the first step's target area
  };
  const query_t cases[] = {
      {"the swim is shorter", {}, TF_DEFAULT, 1 + 5 + 1 + 5, 4},
      {"no swimming", {}, TF_DEFAULT & ~TF_SWIM, 1 + 10 + 1 + 10, 2},
      {"walking only", {}, TF_WALK | TF_AIR, 1 + 10 + 1 + 10, 2},
      {"swimming only", {}, TF_SWIM | TF_AIR, 12, 4},
      {"no water", {{4, AC_WATER}}, TF_DEFAULT & ~TF_WATER, 22, 2},
      {"water allowed", {{4, AC_WATER}}, TF_DEFAULT, 12, 4},
      {"no lava by default", {{4, AC_LAVA}}, TF_DEFAULT, 22, 2},
      {"lava allowed", {{4, AC_LAVA}}, TF_DEFAULT | TF_LAVA, 12, 4},
      {"nothing allowed", {}, TF_AIR, 0, 0},
  };
  for (const query_t& c : cases) {
    SCOPED_TRACE(c.name);
    loadHand(handWorld(routes, {}, c.contents));
    int32_t time = -1;
    int32_t reach = -1;
    EXPECT_EQ(AAS_RouteToGoalArea(1, nullptr, 3, c.flags, &time, &reach), c.time ? 1 : 0);
    EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, c.flags), c.time);
    if (c.time) {
      EXPECT_EQ(time, c.time);
      EXPECT_EQ(reach, reachTo(1, c.via));
    }
  }
  // An area to itself, the last step, and areas without reachabilities or out of range.
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(3, nullptr, 3, TF_DEFAULT), 1);
  EXPECT_EQ(AAS_ReachabilityToGoalArea(3, nullptr, 3, TF_DEFAULT), 0);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(2, nullptr, 3, TF_DEFAULT), 11);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 9, TF_DEFAULT), 0);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(0, nullptr, 3, TF_DEFAULT), 0);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 100000, TF_DEFAULT), 0);
  // An origin adds the time from it to the first reachability's start (the origin here).
  const float origin[3] = {100, 0, 0};
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, origin, 3, TF_DEFAULT), 12 + 33);
}

TEST_F(Route, RoutesThroughPortalsSetTheFirstStep) {
  // Clusters {1}, {3} and {5}, portals 2 and 4, 10 a step.
  loadHand(handWorld({{1, 2, TT_WALK, 10}, {2, 3, TT_WALK, 10}, {3, 4, TT_WALK, 10}, {4, 5, TT_WALK, 10}}, {2, 4}));
  ASSERT_EQ(AAS_World().numClusters, 4);
  int32_t time = 0;
  int32_t reach = -7;
  // Without an origin the first step is still set.
  ASSERT_EQ(AAS_RouteToGoalArea(1, nullptr, 5, TF_DEFAULT, &time, &reach), 1);
  EXPECT_EQ(reach, reachTo(1, 2));
  // Each cluster's cache starts at 1: 1->2 is 11, 2->4 is 22, 4->5 is 11, plus
  // one start time and the largest time inside each portal passed.
  EXPECT_EQ(time, 11 + 1 + 22 + 1 + 11 + 1);
  // A start in a portal area steps into the cluster the route goes on through,
  // not along its first reachability (back to area 1).
  reach = -7;
  ASSERT_EQ(AAS_RouteToGoalArea(2, nullptr, 5, TF_DEFAULT, &time, &reach), 1);
  EXPECT_EQ(reach, reachTo(2, 3));
  reach = -7;
  ASSERT_EQ(AAS_RouteToGoalArea(4, nullptr, 1, TF_DEFAULT, &time, &reach), 1);
  EXPECT_EQ(reach, reachTo(4, 3));
  // Inside one cluster, from its portal.
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(2, nullptr, 3, TF_DEFAULT), 11);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(2, nullptr, 1, TF_DEFAULT), 11);
}

// Through the export slots, as the game module calls them.
TEST_F(Route, DisabledAreasCutRoutesUntilEnabledAgain) {
  world = handWorld({{1, 2, TT_WALK, 10}, {2, 3, TT_WALK, 10}}, {});
  install("test", nav_test::fileOf(world), world.bspChecksum);
  ASSERT_EQ(api->BotLoadMap("test"), 0);
  // Loaded, not ready: only the flag changes.
  EXPECT_EQ(api->AAS_EnableRoutingArea(2, 0), 1);
  EXPECT_EQ(api->AAS_EnableRoutingArea(2, 1), 0);
  api->BotStartFrame(0.05f);
  ASSERT_EQ(AAS_RoutingReady(), 1);
  EXPECT_EQ(api->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, TF_DEFAULT), 22);
  EXPECT_EQ(api->AAS_EnableRoutingArea(2, 0), 1);
  EXPECT_EQ(api->AAS_EnableRoutingArea(2, -1), 0);
  EXPECT_EQ(api->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, TF_DEFAULT), 0);
  EXPECT_EQ(api->AAS_EnableRoutingArea(2, 1), 0);
  EXPECT_EQ(api->AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, TF_DEFAULT), 22);
  EXPECT_EQ(api->AAS_AreaReachability(2), 2);
  EXPECT_EQ(api->AAS_AreaReachability(9), 0);
  EXPECT_EQ(api->AAS_AreaReachability(100000), 0);
  EXPECT_EQ(api->AAS_EnableRoutingArea(0, 1), 0);
  EXPECT_EQ(api->AAS_EnableRoutingArea(100000, 1), 0);
}

TEST_F(Route, CreatingAllCachesLeavesNoQueryToFillAndKeepsTheWorldReady) {
  loadHand(handWorld({{1, 2, TT_WALK, 10}, {2, 3, TT_WALK, 10}, {3, 4, TT_WALK, 10}, {4, 1, TT_WALK, 10}}, {3}));
  bot_test::server().prints.clear();
  AAS_CreateAllRoutingCache();
  EXPECT_EQ(bot_test::printedText(), "1:AAS_CreateAllRoutingCache\n");
  EXPECT_EQ(AAS_IsReady(), 1);
  const int32_t filled = AAS_RoutingCacheCount();
  EXPECT_GT(filled, 0);
  for (int32_t from = 1; from <= 4; from++) {
    for (int32_t to = 1; to <= 4; to++) {
      if (to != from) {
        EXPECT_GT(AAS_AreaTravelTimeToGoalArea(from, nullptr, to, TF_DEFAULT), 0) << from << " to " << to;
      }
    }
  }
  EXPECT_EQ(AAS_RoutingCacheCount(), filled) << "every cache a query needs was made already";
}

TEST_F(Route, LongRoutesSaturateInsteadOfWrapping) {
  loadHand(handWorld({{1, 2, TT_WALK, 40000}, {2, 3, TT_WALK, 40000}}, {}));
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, TF_DEFAULT), 65535);
}

TEST_F(Route, CachesAreReusedPerFlagSetAndEvictedOldestFirst) {
  loadHand(handWorld({{1, 2, TT_WALK, 10}, {2, 3, TT_WALK, 10}, {3, 4, TT_WALK, 10}}, {3}));
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 2, TF_DEFAULT), 11);
  EXPECT_EQ(AAS_RoutingCacheCount(), 1);
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 2, TF_DEFAULT), 11);
  EXPECT_EQ(AAS_RoutingCacheCount(), 1) << "the same goal and flags reuse the cache";
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 2, TF_WALK | TF_AIR), 11);
  EXPECT_EQ(AAS_RoutingCacheCount(), 2) << "other flags, another cache";
  // Across the portal: a portal cache towards 4, area caches towards 4 and towards the portal.
  EXPECT_GT(AAS_AreaTravelTimeToGoalArea(1, nullptr, 4, TF_DEFAULT), 0);
  EXPECT_EQ(AAS_RoutingCacheCount(), 5);
  // A bound of nothing evicts every cache but the one towards the portal area
  // before the next query adds its own.
  api->BotLibSetVariable("max_routingcache", "0");
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(2, nullptr, 1, TF_DEFAULT), 11);
  EXPECT_EQ(AAS_RoutingCacheCount(), 2);
  bot_test::server().prints.clear();
  AAS_PrintCacheStats();
  EXPECT_NE(bot_test::printedText().find("area cache updates"), std::string::npos);
}

}  // namespace
