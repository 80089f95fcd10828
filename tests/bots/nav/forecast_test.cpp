// Route forecasts, detour goals, the reachability accessors, random goals and the
// hide-area search over generated worlds with hand-made reachabilities.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nav_fixture.h"

namespace {

using nav_test::NavWorld;

using reach_t = nav_worlds::handReach_t;

// TWO_ROOMS without ground flags (so clustering finds no portals) and with only the
// given reachabilities, both ways, each from the centre of its area to the centre
// of its target: every time inside an area is then 1.
mknavWorld_t handWorld(const std::vector<reach_t>& reaches, const std::vector<std::pair<int32_t, int32_t>>& contents = {}) {
  mknavWorld_t world = nav_test::unclustered(nav_test::TWO_ROOMS);
  nav_worlds::setReaches(&world, nav_worlds::bothWays(reaches), true);
  for (const auto& [area, value] : contents) {
    world.settings[static_cast<size_t>(area)].contents |= value;
  }
  return world;
}

class Forecast : public NavWorld {
 protected:
  void loadHand(const mknavWorld_t& hand) {
    world = hand;
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
    ASSERT_EQ(AAS_RoutingReady(), 1);
  }
  const float* center(int32_t area) { return AAS_World().areas[area].center; }
  int32_t reachTo(int32_t area, int32_t target) {
    const navWorld_t& w = AAS_World();
    const navAreaSettings_t& s = w.areaSettings[area];
    for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
      if (w.reachability[r].areaNum == target) return r;
    }
    return -1;
  }
};

// ---- Forecasts ----------------------------------------------------------------------

TEST_F(Forecast, FollowsTheRouteUntilAStopEvent) {
  // 1-2-3-4, 10 a step plus 1 inside each area; the step 2-3 swims into area 3.
  const std::vector<reach_t> chain = {{1, 2, TT_WALK, 10}, {2, 3, TT_SWIM, 10}, {3, 4, TT_WALK, 10}};
  struct case_t {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> contents;
    int32_t flags;
    int32_t goal;
    int32_t maxAreas;
    int32_t maxTime;
    int32_t mask;
    int32_t stopContents;
    int32_t stopTravelFlags;
    int32_t stopArea;
    int32_t result;
    int32_t event;
    int32_t endArea;
    int32_t endPosArea;  // the area whose centre endPos is
    int32_t time;
  };
  const case_t cases[] = {
      {"area is the goal", {}, TF_DEFAULT, 1, 0, 0, RF_ENTER_AREA, 0, 0, 1, 1, RF_NONE, 1, 1, 0},
      {"no stop: to the goal", {}, TF_DEFAULT, 4, 0, 0, 0, 0, 0, 0, 1, RF_NONE, 4, 4, 33},
      {"enters lava", {{3, AC_LAVA}}, TF_DEFAULT | TF_LAVA, 4, 0, 0, RF_ENTER_CONTENTS, AC_LAVA, 0, 0, 1,
       RF_ENTER_CONTENTS, 3, 3, 22},
      {"lava not asked for", {{3, AC_LAVA}}, TF_DEFAULT | TF_LAVA, 4, 0, 0, RF_ENTER_CONTENTS, AC_SLIME, 0, 0, 1,
       RF_NONE, 4, 4, 33},
      {"one area, goal further", {}, TF_DEFAULT, 4, 1, 0, 0, 0, 0, 0, 0, RF_NONE, 2, 2, 11},
      {"one area, goal reached", {}, TF_DEFAULT, 2, 1, 0, 0, 0, 0, 0, 1, RF_NONE, 2, 2, 11},
      {"travel type", {}, TF_DEFAULT, 4, 0, 0, RF_TRAVEL_TYPE, 0, TF_SWIM, 0, 1, RF_TRAVEL_TYPE, 2, 2, 11},
      {"target contents", {{3, AC_WATER}}, TF_DEFAULT, 4, 0, 0, RF_TRAVEL_TYPE, 0, TF_WATER, 0, 1, RF_TRAVEL_TYPE,
       3, 3, 22},
      {"enters the stop area", {}, TF_DEFAULT, 4, 0, 0, RF_ENTER_AREA, 0, 0, 3, 1, RF_ENTER_AREA, 3, 2, 11},
      {"out of time", {}, TF_DEFAULT, 4, 0, 15, 0, 0, 0, 0, 0, RF_NONE, 3, 3, 22},
      {"no route", {}, TF_AIR, 4, 0, 0, 0, 0, 0, 0, 0, RF_NO_ROUTE, 4, 1, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    loadHand(handWorld(chain, c.contents));
    navRouteForecast_t f;
    std::memset(&f, 0x55, sizeof(f));
    EXPECT_EQ(AAS_ForecastRoute(&f, 1, center(1), c.goal, c.flags, c.maxAreas, c.maxTime, c.mask, c.stopContents,
                                c.stopTravelFlags, c.stopArea),
              c.result);
    EXPECT_EQ(f.stopEvent, c.event);
    EXPECT_EQ(f.endArea, c.endArea);
    EXPECT_EQ(f.time, c.time);
    EXPECT_EQ(f.numAreas, 0);
    for (int32_t k = 0; k < 3; k++) EXPECT_EQ(f.endPos[k], center(c.endPosArea)[k]);
    if (c.event == RF_TRAVEL_TYPE) {
      EXPECT_EQ(f.endTravelFlags, c.stopTravelFlags);
    }
    if (c.event == RF_ENTER_CONTENTS) {
      EXPECT_NE(f.endContents & c.stopContents, 0);
    }
  }
}

// ---- Detour goals ---------------------------------------------------------------------

// One room around a pillar: eight areas in a ring, each next to two others.
const char* const PILLAR =
    "room -256 -256 0 256 256 128\nbrush -8 -8 0 8 8 128\nentity info_player_start origin \"-128 0 40\"\n";

// Its areas linked through every shared face; without ground flags clustering finds
// no portals, so the room stays one cluster.
mknavWorld_t ringWorld(const std::string& text = PILLAR) {
  mknavWorld_t ring = nav_test::unclustered(text);
  for (navAreaSettings_t& s : ring.settings) s.areaFlags &= ~AF_GROUNDED;
  nav_test::connectAreas(&ring);
  return ring;
}

TEST_F(Forecast, DetoursInOneOpenRoomGiveOneGoal) {
  mknavWorld_t ring = ringWorld();
  loadHand(ring);
  const float start[3] = {-128, 0, 40};
  const float goal[3] = {128, 0, 40};
  const int32_t startArea = api->AAS_PointAreaNum(start);
  const int32_t goalArea = api->AAS_PointAreaNum(goal);
  ASSERT_GT(startArea, 0);
  ASSERT_GT(goalArea, 0);
  const int32_t direct = AAS_AreaTravelTimeToGoalArea(startArea, start, goalArea, TF_DEFAULT);
  ASSERT_GT(direct, 0);
  navDetourGoal_t goals[8] = {};
  ASSERT_EQ(AAS_FindDetourGoals(start, startArea, goal, goalArea, TF_DEFAULT, goals, 8, DG_ALL), 1);
  const navDetourGoal_t& g = goals[0];
  EXPECT_NE(g.areaNum, startArea);
  for (int32_t k = 0; k < 3; k++) EXPECT_EQ(g.origin[k], AAS_World().areas[g.areaNum].center[k]);
  EXPECT_EQ(g.startTravelTime, AAS_AreaTravelTimeToGoalArea(startArea, start, g.areaNum, TF_DEFAULT));
  EXPECT_EQ(g.goalTravelTime, AAS_AreaTravelTimeToGoalArea(g.areaNum, nullptr, goalArea, TF_DEFAULT));
  EXPECT_EQ(g.extraTravelTime, g.startTravelTime + g.goalTravelTime - direct);
  EXPECT_LE(g.goalTravelTime, 0.8f * static_cast<float>(direct));
  // No room, no start, or a kind no area has.
  EXPECT_EQ(AAS_FindDetourGoals(start, startArea, goal, goalArea, TF_DEFAULT, goals, 0, DG_ALL), 0);
  EXPECT_EQ(AAS_FindDetourGoals(start, 0, goal, goalArea, TF_DEFAULT, goals, 8, DG_ALL), 0);
  EXPECT_EQ(AAS_FindDetourGoals(start, startArea, goal, goalArea, TF_DEFAULT, goals, 8, DG_CLUSTER_PORTALS), 0);
}

TEST_F(Forecast, DetourGroupsJoinOnlyThroughNeighbouringMidRangeAreas) {
  struct case_t {
    const char* name;
    std::vector<std::pair<float, float>> portals;  // points of the areas marked as view portals
    int32_t goals;
  };
  const case_t cases[] = {
      {"north-west and south-east", {{-128, 128}, {128, -128}}, 2},
      {"north-west and north, neighbours", {{-128, 128}, {0, 128}}, 1},
      {"none", {}, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    mknavWorld_t ring = ringWorld();
    loadHand(ring);
    std::vector<int32_t> marked;
    for (const auto& [x, y] : c.portals) {
      const float p[3] = {x, y, 40};
      marked.push_back(api->AAS_PointAreaNum(p));
    }
    mknavWorld_t edited = ring;
    for (int32_t area : marked) edited.settings[static_cast<size_t>(area)].contents |= AC_VIEW_PORTAL;
    loadHand(edited);
    const float start[3] = {-128, 0, 40};
    const float goal[3] = {128, 0, 40};
    const int32_t startArea = api->AAS_PointAreaNum(start);
    const int32_t goalArea = api->AAS_PointAreaNum(goal);
    navDetourGoal_t goals[8] = {};
    const int32_t found =
        AAS_FindDetourGoals(start, startArea, goal, goalArea, TF_DEFAULT, goals, 8, DG_VIEW_PORTALS);
    ASSERT_EQ(found, c.goals);
    for (int32_t i = 0; i < c.goals; i++) {
      EXPECT_NE(std::find(marked.begin(), marked.end(), goals[i].areaNum), marked.end());
    }
    // A maximum of one stops after the first group.
    EXPECT_EQ(AAS_FindDetourGoals(start, startArea, goal, goalArea, TF_DEFAULT, goals, 1, DG_VIEW_PORTALS),
              std::min(c.goals, 1));
  }
}

// ---- Reachability access ---------------------------------------------------------------

TEST_F(Forecast, ReachabilityAccessors) {
  loadHand(handWorld({{1, 2, TT_WALK, 10}, {2, 3, TT_ELEVATOR, 10}, {3, 4, TT_FUNC_BOB, 10}}));
  navWorld_t& w = const_cast<navWorld_t&>(AAS_World());
  const navAreaSettings_t& s2 = w.areaSettings[2];
  ASSERT_EQ(s2.numReach, 2);
  // Next reachability of an area: first, next, end, and the errors.
  struct next_t {
    int32_t area;
    int32_t reach;
    int32_t next;
  };
  const int32_t noReach = 5;  // TWO_ROOMS has more areas than the chain uses
  ASSERT_EQ(w.areaSettings[noReach].numReach, 0);
  const next_t nexts[] = {
      {2, 0, s2.firstReach},
      {2, s2.firstReach, s2.firstReach + 1},
      {2, s2.firstReach + 1, 0},
      {noReach, 0, w.areaSettings[noReach].firstReach},
      {2, s2.firstReach - 1, 0},
      {0, 0, 0},
      {w.numAreas, 0, 0},
  };
  for (const next_t& n : nexts) {
    SCOPED_TRACE(std::to_string(n.area) + " after " + std::to_string(n.reach));
    bot_test::server().prints.clear();
    EXPECT_EQ(AAS_NextAreaReachability(n.area, n.reach), n.next);
  }
  bot_test::server().prints.clear();
  AAS_NextAreaReachability(2, s2.firstReach - 1);
  ASSERT_EQ(bot_test::server().prints.size(), 1u);
  EXPECT_EQ(bot_test::server().prints[0].kind, BOTPRINT_FATAL);
  bot_test::server().prints.clear();
  AAS_NextAreaReachability(0, 0);
  ASSERT_EQ(bot_test::server().prints.size(), 1u);
  EXPECT_EQ(bot_test::server().prints[0].kind, BOTPRINT_ERROR);

  // Copies, zeroed outside the array.
  navReachability_t copy;
  AAS_CopyReachability(s2.firstReach, &copy);
  EXPECT_EQ(copy.areaNum, w.reachability[s2.firstReach].areaNum);
  EXPECT_EQ(copy.travelTime, 10);
  for (int32_t bad : {-1, w.reachabilitySize}) {
    std::memset(&copy, 0x55, sizeof(copy));
    AAS_CopyReachability(bad, &copy);
    EXPECT_EQ(copy.areaNum, 0);
    EXPECT_EQ(copy.travelType, 0);
  }

  // Movers: an elevator's face number is its model, a bobbing platform's low 16 bits.
  const int32_t elevator = reachTo(2, 3);
  const int32_t bob = reachTo(3, 4);
  w.reachability[elevator].faceNum = 7;
  w.reachability[reachTo(3, 2)].faceNum = 8;
  w.reachability[bob].faceNum = 0x30007;
  w.reachability[reachTo(4, 3)].faceNum = 7;
  const int32_t first = std::min(elevator, bob);
  const int32_t second = std::max(elevator, bob);
  EXPECT_EQ(AAS_NextMoverReachability(0, 7), first);
  EXPECT_EQ(AAS_NextMoverReachability(first, 7), second);
  const int32_t third = AAS_NextMoverReachability(second, 7);
  EXPECT_EQ(third, reachTo(4, 3));
  EXPECT_EQ(AAS_NextMoverReachability(third, 7), 0);
  EXPECT_EQ(AAS_NextMoverReachability(0, 8), reachTo(3, 2));
  EXPECT_EQ(AAS_NextMoverReachability(0, 9), 0);
  EXPECT_EQ(AAS_NextMoverReachability(w.reachabilitySize, 7), 0);
}

// ---- Random goals and hiding -----------------------------------------------------------

TEST_F(Forecast, RandomGoalAreaIsReachableAndOnTheFloor) {
  mknavWorld_t ring = ringWorld();
  loadHand(ring);
  const float start[3] = {-128, 0, 40};
  const int32_t startArea = api->AAS_PointAreaNum(start);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    int32_t goalArea = 0;
    float origin[3] = {0, 0, 0};
    ASSERT_EQ(AAS_RandomGoalArea(startArea, TF_DEFAULT, &goalArea, origin), 1);
    EXPECT_GE(AAS_AreaTravelTimeToGoalArea(startArea, AAS_World().areas[startArea].center, goalArea, TF_DEFAULT), 1);
    EXPECT_EQ(api->AAS_PointAreaNum(origin), goalArea);
    EXPECT_NEAR(origin[2], 24, 0.3f);  // a crouched box's origin on the floor
    EXPECT_GT(AAS_AreaGroundSurface(goalArea), 300);
  }
  // Nothing leaves an area without reachabilities.
  int32_t goalArea = -1;
  float origin[3];
  EXPECT_EQ(AAS_RandomGoalArea(0, TF_DEFAULT, &goalArea, origin), 0);
}

TEST_F(Forecast, HideAreaKeepsAwayFromTheEnemy) {
  // 1-2-3-4 with the enemy at the centre of area 1: the search runs away to 4.
  loadHand(handWorld({{1, 2, TT_WALK, 10}, {2, 3, TT_WALK, 10}, {3, 4, TT_WALK, 10}}));
  EXPECT_EQ(AAS_NearestHideArea(0, center(2), 2, 1, center(1), 1, TF_DEFAULT), 4);
  // The enemy's area is never entered: from 2 with the enemy in 3 only 1 is left.
  const int32_t hide = AAS_NearestHideArea(0, center(2), 2, 1, center(3), 3, TF_DEFAULT);
  EXPECT_NE(hide, 3);
  EXPECT_NE(hide, 4);
  EXPECT_EQ(AAS_NearestHideArea(0, center(2), 2, 1, center(1), 1, TF_AIR), 0);
  EXPECT_EQ(AAS_NearestHideArea(0, center(2), 0, 1, center(1), 1, TF_DEFAULT), 0);
}

TEST_F(Forecast, HideTablesFollowTheMapSize) {
  // A small map first, then one with more areas: the tables of the first must not
  // serve the second (the address sanitizer sees any write past them).
  loadHand(handWorld({{1, 2, TT_WALK, 10}, {2, 3, TT_WALK, 10}, {3, 4, TT_WALK, 10}}));
  const int32_t smallAreas = AAS_World().numAreas;
  EXPECT_EQ(AAS_NearestHideArea(0, center(2), 2, 1, center(1), 1, TF_DEFAULT), 4);
  mknavWorld_t big = nav_test::unclustered(
      "room -512 -512 0 512 512 128\nbrush -8 -8 0 8 8 128\nbrush -200 -200 0 -184 -184 128\n"
      "brush 200 200 0 216 216 128\nbrush 300 -300 0 316 -284 128\nentity info_player_start origin \"-128 0 40\"\n");
  nav_test::connectAreas(&big);
  loadHand(big);
  ASSERT_GT(AAS_World().numAreas, smallAreas);
  const int32_t last = AAS_World().numAreas - 1;
  const float enemy[3] = {-400, -400, 40};
  const int32_t enemyArea = api->AAS_PointAreaNum(enemy);
  const int32_t hide = AAS_NearestHideArea(0, center(last), last, 1, enemy, enemyArea, TF_DEFAULT);
  EXPECT_GT(hide, 0);
  EXPECT_NE(hide, enemyArea);
}

}  // namespace
