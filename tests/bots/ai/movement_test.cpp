// The movement module on generated worlds: states behind handles and their
// seeding, the mover kinds read from the map's entities, the primitives the
// movement step and the travel handlers share, route choice over hand-linked
// areas and the movement step driven frame by frame.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nav_fixture.h"
#include "ai_testing.h"

namespace {

using nav_test::NavWorld;

// Traces the test scripts: every world trace reports the hit entity below (-1:
// the null host's answer, nothing hit) and keeps the boxes it was asked for.
struct traceScript_t {
  int32_t hitEntity = -1;
  std::vector<std::vector<float>> boxes;  // mins z, maxs z per trace
};
traceScript_t& traces() {
  static traceScript_t instance;
  return instance;
}
void scriptedTrace(botTrace_t* out, const float*, const float* mins, const float* maxs, const float* end, int32_t,
                   int32_t) {
  *out = {};
  out->completedFraction = traces().hitEntity >= 0 ? 0.5f : 1.0f;
  for (int k = 0; k < 3; k++) {
    out->stopPosition[k] = end[k];
  }
  out->hitEntity = traces().hitEntity;
  traces().boxes.push_back({mins ? mins[2] : 0, maxs ? maxs[2] : 0});
}

class Move : public NavWorld {
 protected:
  void SetUp() override {
    traces() = {};
    NavWorld::SetUp();
  }
  // Loads the world with the scripted trace in the host and four clients.
  void loadScripted(const std::string& map) {
    hostTable.TraceWorld = scriptedTrace;
    api->BotLibShutdown();
    api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
    nav_test::files().files["botfiles/weapons.c"] = {};
    nav_test::files().files["botfiles/items.c"] = {};
    api->BotLibSetVariable("maxclients", "4");
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    loadWorld(map);
  }
  int32_t newSeeded(const float origin[3], int32_t presence = PT_STANDING) {
    const int32_t handle = BotMoveNewState();
    EXPECT_NE(handle, 0);
    botMoveInit_t init = {};
    for (int k = 0; k < 3; k++) {
      init.origin[k] = origin[k];
    }
    init.entityNum = 1;
    init.client = 0;
    init.thinkTime = 0.1f;
    init.presenceType = presence;
    init.moveFlags = MF_ON_GROUND;
    BotMoveSeedState(handle, &init);
    return handle;
  }
  botControls_t input(int32_t client = 0) {
    botControls_t out = {};
    BotActGetInput(client, &out, 0.1f);
    return out;
  }
};

// ---- States and handles ----------------------------------------------------------

TEST_F(Move, HandlesRunOutAtSixtyFourAndRefuseBadNumbers) {
  std::vector<int32_t> handles;
  for (int32_t i = 0; i < MAX_MOVESTATES; i++) {
    handles.push_back(BotMoveNewState());
    EXPECT_EQ(handles.back(), i + 1);
  }
  EXPECT_EQ(BotMoveNewState(), 0);
  BotMoveReleaseState(17);
  EXPECT_EQ(BotMoveNewState(), 17);

  struct badCase_t {
    int32_t handle;
    const char* message;
  };
  BotMoveReleaseState(5);
  const badCase_t bad[] = {{0, "4:move state handle 0 out of range\n"},
                           {65, "4:move state handle 65 out of range\n"},
                           {5, "4:invalid move state 5\n"}};
  for (const badCase_t& c : bad) {
    SCOPED_TRACE(c.handle);
    bot_test::server().prints.clear();
    BotMoveClearState(c.handle);
    EXPECT_EQ(bot_test::printedText(), c.message);
  }
}

TEST_F(Move, SeedingCopiesTheRecordAndOnlyTheGameFlags) {
  api->BotLibShutdown();
  api->BotLibSetVariable("maxclients", "4");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  const int32_t handle = BotMoveNewState();
  botMoveState_t* ms = BotMove_StateForTests(handle);
  ms->moveFlags = MF_BARRIER_JUMP | MF_SWIMMING | MF_GRAPPLE_ACTIVE | MF_WALK;
  botMoveInit_t init = {{1, 2, 3}, {4, 5, 6}, {0, 0, 26}, 7, 3, 0.05f, PT_CROUCHED, {10, 20, 30},
                        MF_ON_GROUND | MF_TELEPORTED | MF_SWIMMING | MF_GRAPPLE_RESET};
  BotMoveSeedState(handle, &init);
  EXPECT_EQ(ms->origin[2], 3);
  EXPECT_EQ(ms->velocity[0], 4);
  EXPECT_EQ(ms->viewOffset[2], 26);
  EXPECT_EQ(ms->entityNum, 7);
  EXPECT_EQ(ms->client, 3);
  EXPECT_FLOAT_EQ(ms->thinkTime, 0.05f);
  EXPECT_EQ(ms->presenceType, PT_CROUCHED);
  EXPECT_EQ(ms->viewAngles[1], 20);
  // The game's bits follow the record (walk cleared), the module's own stay.
  EXPECT_EQ(ms->moveFlags, MF_BARRIER_JUMP | MF_SWIMMING | MF_GRAPPLE_ACTIVE | MF_ON_GROUND | MF_TELEPORTED);

  // Numbers that would index outside the library's tables leave the state alone.
  struct refused_t {
    int32_t client;
    int32_t entity;
    const char* message;
  };
  const refused_t refused[] = {{4, 7, "3:BotMoveSeedState: client 4 out of range\n"},
                               {-1, 7, "3:BotMoveSeedState: client -1 out of range\n"},
                               {1, 1024, "3:BotMoveSeedState: entity 1024 out of range\n"},
                               {1, -3, "3:BotMoveSeedState: entity -3 out of range\n"}};
  for (const refused_t& c : refused) {
    SCOPED_TRACE(c.message);
    bot_test::server().prints.clear();
    botMoveInit_t other = init;
    other.client = c.client;
    other.entityNum = c.entity;
    other.origin[0] = 99;
    BotMoveSeedState(handle, &other);
    EXPECT_EQ(bot_test::printedText(), c.message);
    EXPECT_EQ(ms->origin[0], 1);
    EXPECT_EQ(ms->client, 3);
  }
}

TEST_F(Move, AvoidedReachabilityAndSpotsAreClearedAsAsked) {
  const int32_t handle = BotMoveNewState();
  botMoveState_t* ms = BotMove_StateForTests(handle);
  ms->avoidReach = 12;
  ms->avoidReachTime = 7;
  ms->avoidReachTries = 3;
  BotMoveEndLastAvoidReach(handle);
  EXPECT_EQ(ms->avoidReach, 12);
  EXPECT_EQ(ms->avoidReachTime, 0);
  EXPECT_EQ(ms->avoidReachTries, 2);
  BotMoveEndLastAvoidReach(handle);  // no time left: the tries stay
  EXPECT_EQ(ms->avoidReachTries, 2);
  BotMoveClearAvoidReach(handle);
  EXPECT_EQ(ms->avoidReach, 0);
  EXPECT_EQ(ms->avoidReachTries, 0);

  for (int32_t i = 0; i < MAX_AVOIDSPOTS + 1; i++) {
    const float at[3] = {static_cast<float>(i), 0, 0};
    BotMoveAvoidSpot(handle, at, 10, i == MAX_AVOIDSPOTS ? AVOIDSPOT_ALWAYS : 2);
  }
  EXPECT_EQ(ms->numAvoidSpots, MAX_AVOIDSPOTS);
  EXPECT_EQ(ms->avoidSpots[MAX_AVOIDSPOTS - 1].origin[0], MAX_AVOIDSPOTS - 1);
  EXPECT_EQ(ms->avoidSpots[MAX_AVOIDSPOTS - 1].type, 2);
  const float none[3] = {};
  BotMoveAvoidSpot(handle, none, 0, AVOIDSPOT_CLEAR);
  EXPECT_EQ(ms->numAvoidSpots, 0);

  ms->lastReachNum = 4;
  BotMoveClearState(handle);
  EXPECT_EQ(ms->lastReachNum, 0);
  BotMoveReleaseState(handle);
  EXPECT_EQ(BotMove_StateForTests(handle), nullptr);
}

// ---- Mover kinds ------------------------------------------------------------------

TEST_F(Move, MoverKindsComeOnlyFromInlineModelKeys) {
  nav_test::entityText() =
      "{ \"classname\" \"worldspawn\" }\n"
      "{ \"classname\" \"func_plat\" \"model\" \"*1\" }\n"
      "{ \"classname\" \"FUNC_BOBBING\" \"model\" \"*2\" }\n"
      "{ \"classname\" \"func_door\" \"model\" \"*12\" }\n"
      "{ \"classname\" \"func_static\" \"model\" \"*255\" }\n"
      "{ \"classname\" \"func_plat\" \"model\" \"*300\" }\n"
      "{ \"classname\" \"func_plat\" \"model\" \"models/lift.md3\" }\n"
      "{ \"classname\" \"func_bobbing\" \"model\" \"\" }\n"
      "{ \"classname\" \"func_door\" \"model\" \"*7x\" }\n"
      "{ \"classname\" \"func_plat\" }\n"
      "{ \"classname\" \"trigger_push\" \"model\" \"*3\" }\n";
  loadWorld(nav_test::ROOM);
  struct kind_t {
    int32_t model;
    int32_t kind;
  };
  // Model 0 (the world) never becomes a mover from a model that is no inline one.
  const kind_t kinds[] = {{0, MOVER_NONE},   {1, MOVER_PLAT},     {2, MOVER_BOBBING}, {3, MOVER_NONE},
                          {7, MOVER_NONE},   {12, MOVER_DOOR},    {255, MOVER_STATIC}, {44, MOVER_NONE},
                          {-1, MOVER_NONE},  {256, MOVER_NONE},   {30, MOVER_NONE}};
  for (const kind_t& k : kinds) {
    SCOPED_TRACE(k.model);
    EXPECT_EQ(BotMoveMoverKind(k.model), k.kind);
  }
  const std::string printed = bot_test::printedText();
  EXPECT_NE(printed.find("1:entity func_plat model number out of range\n"), std::string::npos) << printed;
}

// ---- Helpers --------------------------------------------------------------------------

TEST_F(Move, BlockedTestReportsEntitiesAheadAndUnderfoot) {
  loadScripted(nav_test::ROOM);
  const float origin[3] = {0, 0, 24};
  const int32_t handle = newSeeded(origin);
  botMoveState_t* ms = BotMove_StateForTests(handle);
  ms->areaNum = AAS_PointAreaNum(origin);
  ASSERT_EQ(AAS_AreaReachability(ms->areaNum), 0);  // a generated world has none

  struct case_t {
    const char* what;
    int32_t hit;
    float dirZ;
    int32_t checkBottom;
    int32_t blocked;
    int32_t flags;
    float firstMinsZ;  // the box of the trace ahead
    float firstMaxsZ;
  };
  const case_t cases[] = {
      {"nothing hit", -1, 0, 1, 0, 0, -24 + 18, 32 - 10},
      {"the world", 1022, 0, 1, 0, 0, -24 + 18, 32 - 10},
      {"no entity", 1023, 0, 0, 0, 0, -24 + 18, 32 - 10},
      {"an entity ahead", 9, 0, 0, 1, 0, -24 + 18, 32 - 10},
      {"steep: the whole box", 9, 0.8f, 0, 1, 0, -24, 32},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    traces() = {};
    traces().hitEntity = c.hit;
    botMoveResult_t result = {};
    const float dir[3] = {std::sqrt(1 - c.dirZ * c.dirZ), 0, c.dirZ};
    BotMoveCheckBlocked(ms, dir, c.checkBottom, &result);
    EXPECT_EQ(result.blocked, c.blocked);
    EXPECT_EQ(result.blockEntity, c.blocked ? c.hit : 0);
    EXPECT_EQ(result.flags, c.flags);
    ASSERT_FALSE(traces().boxes.empty());
    EXPECT_EQ(traces().boxes[0][0], c.firstMinsZ);
    EXPECT_EQ(traces().boxes[0][1], c.firstMaxsZ);
  }

  // Nothing ahead but an entity underfoot, in an area without reachabilities:
  // the bot stands on an obstacle. Only the second trace hits, so script it.
  struct underfoot_t {
    static void trace(botTrace_t* out, const float* s, const float* mins, const float* maxs, const float* end,
                      int32_t pass, int32_t mask) {
      traces().hitEntity = traces().boxes.empty() ? 1023 : 5;
      scriptedTrace(out, s, mins, maxs, end, pass, mask);
    }
  };
  hostTable.TraceWorld = underfoot_t::trace;
  BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
  traces() = {};
  botMoveResult_t result = {};
  const float ahead[3] = {1, 0, 0};
  BotMoveCheckBlocked(ms, ahead, 1, &result);
  EXPECT_EQ(result.blocked, 1);
  EXPECT_EQ(result.blockEntity, 5);
  EXPECT_EQ(result.flags, MRF_ON_OBSTACLE);
}

TEST_F(Move, GapDistanceFindsTheDropAheadButNotWater) {
  // The ledge: x from 0 up is 96 high, the floor below it is at 0.
  loadWorld(nav_test::LEDGE);
  struct case_t {
    const char* what;
    float origin[3];
    float dir[3];
    float gap;
  };
  // The crouched box is 15 wide: the probe first misses the ledge once its box
  // lies wholly beyond x = 0, at d = 56 from x = 40.
  const case_t cases[] = {
      {"toward the drop", {40, 0, 120}, {-1, 0, 0}, 56},
      {"along the ledge", {40, 0, 120}, {0, 1, 0}, 0},
      {"away from the drop", {40, 0, 120}, {1, 0, 0}, 0},
      {"in the air", {-128, 0, 200}, {1, 0, 0}, 1},
      {"on the low floor toward the wall", {-128, 0, 24}, {1, 0, 0}, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BotMoveGapDistance(c.origin, c.dir, 0), c.gap);
  }
}

TEST_F(Move, GapDistanceIgnoresADropIntoWater) {
  // The pool's water fills x < -64 up to 48; its rim is the room's floor.
  struct waterHost_t {
    static int32_t contents(const float* p) { return p[0] < -64 && p[2] < 48 ? 0x20 : 0; }
  };
  hostTable.ContentsAtPoint = waterHost_t::contents;
  api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
  loadWorld(
      "shader textures/test/water contents water,trans\nroom -256 -256 0 256 256 256\n"
      "brush -64 -256 0 256 256 96\nbrush -256 -256 0 -64 256 48 shader textures/test/water\n"
      "entity info_player_start origin \"128 0 120\"\n");
  const float origin[3] = {-24, 0, 120};
  const float toward[3] = {-1, 0, 0};
  EXPECT_EQ(BotMoveGapDistance(origin, toward, 0), 0);
  hostTable.ContentsAtPoint = nullptr;
  api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
  EXPECT_GT(BotMoveGapDistance(origin, toward, 0), 0);
}

TEST_F(Move, BarrierJumpOnlyOntoWhatIsBetweenAStepAndTheMaximumBarrier) {
  struct case_t {
    int32_t height;
    int32_t jumps;
  };
  const case_t cases[] = {{12, 0}, {28, 1}, {48, 0}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.height);
    api->BotLibShutdown();
    api->BotLibSetVariable("maxclients", "4");
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    loadWorld("room -256 -256 0 256 256 256\nbrush 32 -256 0 256 256 " + std::to_string(c.height) +
              "\nentity info_player_start origin \"-128 0 40\"\n");
    const float origin[3] = {0, 0, 24};
    const int32_t handle = newSeeded(origin);
    botMoveState_t* ms = BotMove_StateForTests(handle);
    const float dir[3] = {1, 0, 0};
    api->BotActResetInput(0);
    EXPECT_EQ(BotMoveTryBarrierJump(ms, dir, 400), c.jumps);
    const botControls_t in = input();
    EXPECT_EQ((in.actionBits & BOTINPUT_JUMP) != 0, c.jumps == 1);
    EXPECT_EQ((ms->moveFlags & MF_BARRIER_JUMP) != 0, c.jumps == 1);
    if (c.jumps) {
      EXPECT_EQ(in.moveDir[0], 1);
      EXPECT_EQ(in.moveSpeed, 400);
    }
    BotMoveReleaseState(handle);
  }
}

TEST_F(Move, AirControlSteersTowardTheLandingHeight) {
  struct case_t {
    const char* what;
    float origin[3];
    float velocity[3];
    float target[3];
    int32_t found;
  };
  const case_t cases[] = {
      {"falling onto a point ahead", {0, 0, 100}, {0, 0, 0}, {100, 0, 0}, 1},
      {"thrown up and over", {0, 0, 0}, {200, 0, 400}, {300, 0, 40}, 1},
      {"still rising after fifty steps", {0, 0, 0}, {0, 0, 5000}, {50, 0, 0}, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    float dir[3] = {9, 9, 9};
    float speed = 0;
    EXPECT_EQ(BotMoveAirControl(c.origin, c.velocity, c.target, dir, &speed), c.found);
    if (c.found) {
      EXPECT_GT(dir[0], 0.99f);  // straight at the target across
      EXPECT_GT(speed, 0);
      EXPECT_LE(speed, 416);
    } else {
      EXPECT_EQ(dir[0], 0);
      EXPECT_EQ(dir[2], 0);
      EXPECT_EQ(speed, 400);
    }
  }
  // From 100 up falling freely, the bot passes height 0 after about 5 steps,
  // still at x = 0: 100 units off, so the speed is capped.
  float dir[3];
  float speed;
  const float from[3] = {0, 0, 100};
  const float still[3] = {};
  const float target[3] = {100, 0, 0};
  BotMoveAirControl(from, still, target, dir, &speed);
  EXPECT_EQ(speed, 416);
}

// ---- Route choice -------------------------------------------------------------------

// TWO_ROOMS' floor areas: 5 is the left room's middle, 6-8 the hole between the
// rooms, 9 the right room's middle; 1, 3, 10, 12 lie beside 5.
struct link_t {
  int32_t from;
  int32_t to;
  int32_t type;
  int32_t time;
};

// TWO_ROOMS with only these reachabilities (both ways, the way back after the
// area's own), from the centre of the area left to the centre of the area
// entered, both on the floor; onEdge puts both ends where the two areas meet, as
// a walk's are. No area is grounded, so clustering finds no portals and routes
// follow the links alone.
mknavWorld_t linkedWorld(const std::vector<link_t>& oneWay, bool onEdge = false) {
  std::vector<link_t> links = oneWay;
  for (const link_t& l : oneWay) {
    links.push_back({l.to, l.from, l.type, l.time});
  }
  mknavWorld_t world = nav_test::unclustered(nav_test::TWO_ROOMS);
  world.reachability.assign(1, navReachability_t{});
  for (size_t a = 1; a < world.areas.size(); a++) {
    navAreaSettings_t& s = world.settings[a];
    s.areaFlags &= ~AF_GROUNDED;
    s.firstReach = static_cast<int32_t>(world.reachability.size());
    s.numReach = 0;
    for (const link_t& l : links) {
      if (l.from != static_cast<int32_t>(a)) {
        continue;
      }
      navReachability_t r = {};
      r.areaNum = l.to;
      const navArea_t& from = world.areas[a];
      const navArea_t& to = world.areas[static_cast<size_t>(l.to)];
      for (int k = 0; k < 2; k++) {
        r.start[k] = onEdge ? std::clamp(to.center[k], from.mins[k], from.maxs[k]) : from.center[k];
        r.end[k] = onEdge ? std::clamp(from.center[k], to.mins[k], to.maxs[k]) : to.center[k];
      }
      r.start[2] = r.end[2] = 24;
      r.travelType = l.type;
      r.travelTime = static_cast<uint16_t>(l.time);
      world.reachability.push_back(r);
      s.numReach++;
    }
  }
  return world;
}

class MoveRoute : public Move {
 protected:
  void loadLinked(const std::vector<link_t>& links) {
    world = linkedWorld(links);
    install("test", nav_test::fileOf(world), world.bspChecksum);
    ASSERT_EQ(load("test"), 0) << bot_test::printedText();
    ASSERT_EQ(AAS_RoutingReady(), 1);
  }
  // The reachability from area to target.
  int32_t reachTo(int32_t area, int32_t target) {
    for (int32_t r = AAS_NextAreaReachability(area, 0); r; r = AAS_NextAreaReachability(area, r)) {
      navReachability_t reach;
      AAS_CopyReachability(r, &reach);
      if (reach.areaNum == target) {
        return r;
      }
    }
    ADD_FAILURE() << "no reachability " << area << " -> " << target;
    return 0;
  }
  botGoal_t goalIn(int32_t area) {
    botGoal_t goal = {};
    goal.areaNum = area;
    const navArea_t& a = AAS_World().areas[area];
    goal.origin[0] = a.center[0];
    goal.origin[1] = a.center[1];
    goal.origin[2] = 24;
    return goal;
  }
  void frame(float time) { api->BotStartFrame(time); }
};

TEST_F(MoveRoute, TheFastestAllowedReachabilityWinsUnlessAvoidedOrTurningBack) {
  // 5 to 9 through the hole (6-7-8, slow) or the way back through 3, taken as the
  // fast swim 5-3 then 3-8.
  loadLinked({{5, 6, TT_WALK, 100}, {6, 7, TT_WALK, 100}, {7, 8, TT_WALK, 100}, {8, 9, TT_WALK, 100},
              {5, 3, TT_SWIM, 10}, {3, 8, TT_SWIM, 10}});
  const botGoal_t goal = goalIn(9);
  const int32_t walk = reachTo(5, 6);
  const int32_t swim = reachTo(5, 3);
  const float origin[3] = {-128, 0, 24};
  const float now = AAS_WorldTime();
  struct case_t {
    const char* what;
    int32_t lastGoalArea;
    int32_t lastArea;
    int32_t avoidReach;
    float avoidTime;
    int32_t avoidTries;
    int32_t travelFlags;
    int32_t expected;
  };
  const case_t cases[] = {
      {"fastest", 0, 0, 0, 0, 0, TF_DEFAULT, swim},
      {"swimming not allowed", 0, 0, 0, 0, 0, TF_DEFAULT & ~TF_SWIM, walk},
      {"avoided five times", 0, 0, swim, now + 1, 5, TF_DEFAULT, walk},
      {"avoided four times", 0, 0, swim, now + 1, 4, TF_DEFAULT, swim},
      {"avoid time over", 0, 0, swim, now - 1, 9, TF_DEFAULT, swim},
      {"no turning back, same goal", 9, 3, 0, 0, 0, TF_DEFAULT, walk},
      {"turning back to a new goal", 7, 3, 0, 0, 0, TF_DEFAULT, swim},
      {"no route", 0, 0, 0, 0, 0, TF_SWIM, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BotMoveReachToGoalSimple(origin, 5, c.lastGoalArea, c.lastArea, c.avoidReach, c.avoidTime,
                                       c.avoidTries, &goal, c.travelFlags),
              c.expected);
  }

  // An avoid spot on the swim rules it out in the full query, which says so.
  botAvoidSpot_t spot = {{-128, -32, 24}, 16, 2};
  int32_t flags = 0;
  EXPECT_EQ(BotMoveReachToGoal(origin, 5, 0, 0, 0, 0, 0, &goal, TF_DEFAULT, &spot, 1, &flags), walk);
  EXPECT_EQ(flags, MRF_AVOID_SPOT_BLOCKED);
}

TEST_F(MoveRoute, AReachabilityChosenFiveTimesInSixSecondsIsPassedOver) {
  loadLinked({{5, 6, TT_WALK, 100}, {6, 7, TT_WALK, 100}, {7, 8, TT_WALK, 100}, {8, 9, TT_WALK, 100},
              {5, 3, TT_SWIM, 10}, {3, 8, TT_SWIM, 10}});
  const botGoal_t goal = goalIn(9);
  const int32_t swim = reachTo(5, 3);
  const int32_t handle = BotMoveNewState();
  botMoveState_t* ms = BotMove_StateForTests(handle);
  const float origin[3] = {-128, 0, 24};
  float time = 1;
  auto choose = [&] {
    return BotMoveReachToGoalSimple(origin, 5, 0, 0, ms->avoidReach, ms->avoidReachTime, ms->avoidReachTries,
                                    &goal, TF_DEFAULT);
  };
  for (int32_t i = 1; i <= 5; i++) {
    SCOPED_TRACE(i);
    frame(time += 0.5f);
    ASSERT_EQ(choose(), swim);
    BotMoveAddAvoidReach(ms, swim);
    EXPECT_EQ(ms->avoidReachTries, i);
  }
  EXPECT_NE(choose(), swim);
  // Another reachability chosen meanwhile does not take the avoided one's place.
  BotMoveAddAvoidReach(ms, reachTo(5, 6));
  EXPECT_EQ(ms->avoidReach, swim);
  frame(time += 6.5f);
  EXPECT_EQ(choose(), swim);
  BotMoveAddAvoidReach(ms, swim);
  EXPECT_EQ(ms->avoidReachTries, 1) << "a try after the avoid time starts the count afresh";
}

TEST_F(MoveRoute, ReachTimesGoByTravelType) {
  struct case_t {
    int32_t type;
    float seconds;
  };
  const case_t cases[] = {{TT_WALK, 5},        {TT_TELEPORT, 5},   {TT_LADDER, 6},  {TT_BFG_JUMP, 6},
                          {TT_GRAPPLE, 8},     {TT_ELEVATOR, 10},  {TT_JUMP_PAD, 10}, {TT_FUNC_BOB, 10},
                          {0x01000000 | TT_WATER_JUMP, 5}};
  std::vector<link_t> links;
  for (const case_t& c : cases) {
    links.push_back({1, 3, c.type, 10});
  }
  links.push_back({1, 3, 0x02000010, 10});  // type 16, team bits above
  loadLinked(links);
  int32_t r = AAS_NextAreaReachability(1, 0);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(BotMoveReachTime(r), c.seconds);
    r = AAS_NextAreaReachability(1, r);
  }
  bot_test::server().prints.clear();
  EXPECT_EQ(BotMoveReachTime(r), 8);
  EXPECT_EQ(bot_test::printedText(), "3:travel type 33554448 not implemented yet\n");
}

TEST_F(MoveRoute, FuzzyAreaProbesTheHigherLayerFirst) {
  // The point lies in floor area 5, which has no reachabilities, 4 units beside
  // area 3 and 5 units under area 18. Area 3 is nearer, but 18 is met in the
  // higher layer of probes.
  const float point[3] = {-128, -45, 59};
  struct case_t {
    const char* what;
    std::vector<link_t> links;
    int32_t expected;
  };
  const case_t cases[] = {
      {"both near", {{18, 31, TT_WALK, 10}, {3, 1, TT_WALK, 10}}, 18},
      {"only beside", {{3, 1, TT_WALK, 10}}, 3},
      {"none near: its own area", {{9, 11, TT_WALK, 10}}, 5},
      {"its own", {{5, 6, TT_WALK, 10}, {18, 31, TT_WALK, 10}}, 5},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    api->BotLibShutdown();
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    loadLinked(c.links);
    ASSERT_EQ(AAS_PointAreaNum(point), 5);
    EXPECT_EQ(BotMoveFuzzyReachArea(point), c.expected);
  }
}

TEST(MoveAvoidSpots, SegmentDistanceAndSpotsOnTheWay) {
  struct dist_t {
    float point[3];
    float a[3];
    float b[3];
    float expected;
  };
  const dist_t dists[] = {
      {{5, 3, 0}, {0, 0, 0}, {10, 0, 0}, 9},     // beside the middle
      {{-4, 3, 0}, {0, 0, 0}, {10, 0, 0}, 25},   // beyond a
      {{13, 4, 0}, {0, 0, 0}, {10, 0, 0}, 25},   // beyond b
      {{0, 5, 0}, {0, 0, 0}, {0, 0, 0}, 25},     // a point segment
  };
  for (const dist_t& d : dists) {
    EXPECT_FLOAT_EQ(BotMoveSegmentDistSq(d.point, d.a, d.b), d.expected);
  }

  // From the origin to a walk starting at (100, 0) and going on to (200, 0).
  const float origin[3] = {0, 0, 0};
  navReachability_t walk = {};
  walk.start[0] = 100;
  walk.end[0] = 200;
  walk.travelType = TT_WALK;
  navReachability_t jump = walk;
  jump.travelType = TT_JUMP;
  struct spot_t {
    const char* what;
    std::vector<botAvoidSpot_t> spots;
    const navReachability_t* reach;
    int32_t expected;
  };
  const spot_t cases[] = {
      {"on the way to the start", {{{50, 5, 0}, 10, 2}}, &walk, 2},
      {"too far aside", {{{50, 20, 0}, 10, 2}}, &walk, 0},
      {"on the walk itself", {{{150, 0, 0}, 10, 3}}, &walk, 3},
      {"under a jump's arc: not checked", {{{150, 0, 0}, 10, 3}}, &jump, 0},
      {"an always-spot wins at once", {{{50, 5, 0}, 10, AVOIDSPOT_ALWAYS}, {{150, 0, 0}, 10, 3}}, &walk, 1},
      {"the last matching spot", {{{50, 5, 0}, 10, 2}, {{150, 0, 0}, 10, 3}}, &walk, 3},
  };
  for (const spot_t& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BotMoveAvoidSpotTest(origin, c.reach, c.spots.data(), static_cast<int32_t>(c.spots.size())),
              c.expected);
  }
}

TEST_F(MoveRoute, LookTargetWalksTheRouteAndStopsAtTeleporters) {
  loadLinked({{5, 6, TT_WALK, 100}, {6, 7, TT_WALK, 100}, {7, 8, TT_WALK, 100}, {8, 9, TT_WALK, 100},
              {5, 10, TT_TELEPORT, 10}, {10, 9, TT_WALK, 10}});
  const botGoal_t goal = goalIn(9);
  const int32_t handle = BotMoveNewState();
  botMoveState_t* ms = BotMove_StateForTests(handle);
  ms->origin[0] = -200;
  ms->origin[2] = 24;
  ms->lastAreaNum = 5;
  ms->lastReachNum = reachTo(5, 6);
  float target[3] = {};
  // The start of 5-6 is (-128, 0): 72 units on, then 121 to the end (-7, 0).
  struct case_t {
    float lookAhead;
    int32_t found;
    float x;
  };
  const case_t cases[] = {{0, 0, 0}, {50, 1, -150}, {72 + 100, 1, -28}, {72 + 121 + 10, 1, 3}, {5000, 1, 144}};
  const int32_t tf = TF_DEFAULT & ~TF_TELEPORT;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.lookAhead);
    target[0] = 999;
    EXPECT_EQ(BotMoveLookTarget(handle, &goal, tf, c.lookAhead, target), c.found);
    if (c.found) {
      EXPECT_NEAR(target[0], c.x, 0.01f);
    }
  }
  EXPECT_EQ(BotMoveLookTarget(handle, nullptr, tf, 100, target), 0);
  // With teleporting allowed the route teleports at once: the target is its start.
  ms->lastReachNum = reachTo(5, 10);
  EXPECT_EQ(BotMoveLookTarget(handle, &goal, TF_DEFAULT, 5000, target), 1);
  EXPECT_NEAR(target[0], -128, 0.01f);
  EXPECT_NEAR(target[1], 0, 0.01f);
}

TEST_F(MoveRoute, LookTargetEndsOnARouteThatGoesRoundInCircles) {
  // Travel times saturate past 65535, so from 6 the way back to 5 looks as good
  // as any other and wins by being cheaper itself: 5 and 6 send the walk back
  // and forth. Every hop is a mover's, adding no length, so only a bound on the
  // hops ends the walk.
  loadLinked({{5, 6, TT_ELEVATOR, 10}, {6, 7, TT_WALK, 40000}, {7, 8, TT_WALK, 40000},
              {8, 9, TT_WALK, 40000}});
  const botGoal_t goal = goalIn(9);
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(5, nullptr, 9, TF_DEFAULT), 65535);
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(7, nullptr, 9, TF_DEFAULT), 65535);
  const int32_t handle = BotMoveNewState();
  botMoveState_t* ms = BotMove_StateForTests(handle);
  ms->origin[0] = -128;
  ms->origin[2] = 24;
  ms->lastAreaNum = 5;
  ms->lastReachNum = reachTo(5, 6);
  float target[3];
  EXPECT_EQ(BotMoveLookTarget(handle, &goal, TF_DEFAULT, 1e30f, target), 0);
}

TEST_F(MoveRoute, FirstVisiblePointIsTheFirstRoutePointTheGoalSees) {
  loadLinked({{5, 6, TT_WALK, 100}, {6, 7, TT_WALK, 100}, {7, 8, TT_WALK, 100}, {8, 9, TT_WALK, 100}});
  const botGoal_t goal = goalIn(9);
  const float origin[3] = {-200, 0, 24};
  float target[3] = {};
  // The null host's traces hit nothing: the first reachability's start is seen.
  EXPECT_EQ(BotMoveFirstVisiblePoint(origin, 5, &goal, TF_DEFAULT, target), 1);
  EXPECT_NEAR(target[0], -128, 0.01f);
  EXPECT_EQ(BotMoveFirstVisiblePoint(origin, 9, &goal, TF_DEFAULT, target), 0);
  EXPECT_EQ(BotMoveFirstVisiblePoint(origin, 0, &goal, TF_DEFAULT, target), 0);
  EXPECT_EQ(BotMoveFirstVisiblePoint(origin, 5, nullptr, TF_DEFAULT, target), 0);
}

// ---- The movement step ------------------------------------------------------------

// World traces that hit entity 7 only when they go sideways (the blocked test's
// probe ahead), never the one down under the bot's feet.
void aheadBlocked(botTrace_t* out, const float* start, const float* mins, const float* maxs, const float* end,
                  int32_t pass, int32_t mask) {
  traces().hitEntity = start[2] == end[2] ? 7 : -1;
  scriptedTrace(out, start, mins, maxs, end, pass, mask);
}

// World traces that hit entity 7 only when they go down: what the bot stands on.
void underfoot(botTrace_t* out, const float* start, const float* mins, const float* maxs, const float* end,
               int32_t pass, int32_t mask) {
  traces().hitEntity = start[2] != end[2] ? 7 : -1;
  scriptedTrace(out, start, mins, maxs, end, pass, mask);
}

class MoveStep : public MoveRoute {
 protected:
  // A bot on the floor at (x, y), seeded as the game would each frame (a trace's
  // back-off keeps it just above the floor, inside the floor's areas).
  void seed(int32_t handle, float x, float y, float z = 24.125f, const float velocity[3] = nullptr,
            int32_t flags = MF_ON_GROUND) {
    botMoveInit_t init = {};
    init.origin[0] = x;
    init.origin[1] = y;
    init.origin[2] = z;
    if (velocity) {
      for (int k = 0; k < 3; k++) {
        init.velocity[k] = velocity[k];
      }
    }
    init.entityNum = 1;
    init.thinkTime = 0.1f;
    init.presenceType = PT_STANDING;
    init.moveFlags = flags;
    BotMoveSeedState(handle, &init);
  }
  void useTrace(void (*trace)(botTrace_t*, const float*, const float*, const float*, const float*, int32_t,
                              int32_t)) {
    hostTable.TraceWorld = trace;
    BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
  }
};

const std::vector<link_t> HOLE_ROUTE = {
    {5, 6, TT_WALK, 100}, {6, 7, TT_WALK, 100}, {7, 8, TT_WALK, 100}, {8, 9, TT_WALK, 100}};

TEST_F(MoveStep, ABotFollowingTheResultsWalksThroughTheHoleIntoTheGoalArea) {
  world = linkedWorld(HOLE_ROUTE, true);
  install("test", nav_test::fileOf(world), world.bspChecksum);
  ASSERT_EQ(load("test"), 0);
  const botGoal_t goal = goalIn(9);
  const int32_t handle = BotMoveNewState();
  float origin[3] = {-200, 10, 24.125f};
  float time = 1;
  std::vector<int32_t> areas;
  int32_t frames = 0;
  for (; frames < 100 && AAS_PointAreaNum(origin) != 9; frames++) {
    frame(time += 0.1f);
    seed(handle, origin[0], origin[1]);
    botMoveResult_t result = {};
    BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
    ASSERT_EQ(result.failure, 0) << "frame " << frames << "\n" << bot_test::printedText();
    EXPECT_EQ(result.travelType, TT_WALK);
    const botControls_t in = input();
    EXPECT_GT(in.moveSpeed, 0);
    // The simple physics: the bot goes where it was told, on the floor, in
    // steps short enough not to jump over the narrow areas in the hole.
    origin[0] += in.moveDir[0] * in.moveSpeed * 0.03f;
    origin[1] += in.moveDir[1] * in.moveSpeed * 0.03f;
    api->BotActResetInput(0);
    const int32_t area = AAS_PointAreaNum(origin);
    if (areas.empty() || areas.back() != area) {
      areas.push_back(area);
    }
  }
  EXPECT_EQ(AAS_PointAreaNum(origin), 9) << "after " << frames << " frames";
  EXPECT_EQ(areas, (std::vector<int32_t>{5, 6, 7, 8, 9}));

  // Inside the goal's area the bot goes straight at the goal's origin, four times
  // its distance in speed, standing still closer than 2.5 units.
  struct close_t {
    float x;
    float speed;
  };
  const close_t closes[] = {{44, 400}, {134, 40}, {142, 0}};
  for (const close_t& c : closes) {
    SCOPED_TRACE(c.x);
    seed(handle, c.x, 0);
    botMoveResult_t result = {};
    BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
    const botControls_t in = input();
    EXPECT_EQ(result.failure, 0);
    EXPECT_EQ(result.travelType, TT_WALK);
    EXPECT_FLOAT_EQ(in.moveSpeed, c.speed);
    EXPECT_FLOAT_EQ(result.moveDir[0], 1);
    EXPECT_EQ(BotMove_StateForTests(handle)->lastReachNum, 0) << "the route is forgotten";
    api->BotActResetInput(0);
  }
}

TEST_F(MoveStep, FailuresLeaveTheResultClearedAndSaySo) {
  loadLinked(HOLE_ROUTE);
  const botGoal_t goal = goalIn(9);
  const int32_t handle = BotMoveNewState();
  seed(handle, -128, 0);
  botMoveResult_t result = {};
  result.weapon = 3;
  result.flags = 0x40;
  BotMoveTowardGoal(&result, handle, nullptr, TF_DEFAULT);
  EXPECT_EQ(result.failure, 1);
  EXPECT_EQ(result.flags, 0);
  EXPECT_EQ(result.weapon, 3) << "what no move set stays the caller's";

  bot_test::server().prints.clear();
  result = {};
  result.blocked = 1;
  BotMoveTowardGoal(&result, 40, &goal, TF_DEFAULT);
  EXPECT_EQ(result.blocked, 0);
  EXPECT_EQ(bot_test::printedText(), "4:invalid move state 40\n");

  // No route: swimming alone leads nowhere here.
  result = {};
  BotMoveTowardGoal(&result, handle, &goal, TF_SWIM);
  EXPECT_EQ(result.failure, 1);
  EXPECT_EQ(result.blocked, 0);

  // Inside the wall between the rooms: in no area at all.
  seed(handle, 0, 120);
  result = {};
  BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
  EXPECT_EQ(result.failure, 1);
  EXPECT_EQ(result.blocked, 1);
  EXPECT_EQ(result.type, MR_IN_SOLID);
}

TEST_F(MoveStep, TravelTypesWithoutAHandlerAreReportedNeverIndexed) {
  // The navigation file is the only judge of travel types: any word may come.
  struct case_t {
    int32_t travelType;
    const char* message;
  };
  // The reachability time's own report (kind 3, the whole word) comes first.
  const case_t cases[] = {
      {0x00FFFFFF, "3:travel type 16777215 not implemented yet\n4:travel type 16777215 not implemented yet\n"},
      {0x03000010, "3:travel type 50331664 not implemented yet\n4:travel type 16 not implemented yet\n"},
      {0x7F000015, "3:travel type 2130706453 not implemented yet\n4:travel type 21 not implemented yet\n"}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.travelType);
    api->BotLibShutdown();
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    loadLinked({{5, 6, c.travelType, 10}, {6, 9, TT_WALK, 10}});
    const botGoal_t goal = goalIn(9);
    const int32_t handle = BotMoveNewState();
    seed(handle, -128, 0);
    bot_test::server().prints.clear();
    botMoveResult_t result = {};
    // The module may allow every travel, even what the file calls invalid.
    BotMoveTowardGoal(&result, handle, &goal, 0x7FFFFFFF);
    EXPECT_EQ(bot_test::printedText(), c.message);
    EXPECT_EQ(result.travelType, c.travelType);
    EXPECT_EQ(result.failure, 0);
    // The same reachability finished in the air is refused the same way.
    seed(handle, -128, 0, 60, nullptr, 0);
    bot_test::server().prints.clear();
    BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
    const std::string message = c.message;
    EXPECT_EQ(bot_test::printedText(), "4:(last) " + message.substr(message.find("\n4:") + 3));
  }
}

TEST_F(MoveStep, BlockedStepsShortenTheReachabilityAndATimedOutOneIsReplaced) {
  loadLinked(HOLE_ROUTE);
  const botGoal_t goal = goalIn(9);
  const int32_t handle = BotMoveNewState();
  botMoveState_t* ms = BotMove_StateForTests(handle);
  frame(1);
  seed(handle, -200, 0);
  botMoveResult_t result = {};
  BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
  const int32_t first = ms->lastReachNum;
  ASSERT_EQ(first, reachTo(5, 6));
  EXPECT_FLOAT_EQ(ms->reachTime, AAS_WorldTime() + 5);
  EXPECT_EQ(ms->avoidReach, first) << "a new reachability becomes the avoided one";
  EXPECT_EQ(ms->avoidReachTries, 1);

  useTrace(aheadBlocked);
  const float before = ms->reachTime;
  for (int32_t i = 0; i < 5; i++) {
    seed(handle, -200, 0);
    BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
    EXPECT_EQ(result.blocked, 1);
    EXPECT_EQ(result.blockEntity, 7);
  }
  EXPECT_NEAR(ms->reachTime, before - 5, 1e-4f);

  // Timed out: chosen afresh in the same step, and counted as a second try.
  useTrace(nullptr);
  frame(AAS_WorldTime() + 0.5f);
  seed(handle, -200, 0);
  BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
  EXPECT_EQ(result.failure, 0);
  EXPECT_EQ(ms->lastReachNum, first);
  EXPECT_FLOAT_EQ(ms->reachTime, AAS_WorldTime() + 5);
  EXPECT_EQ(ms->avoidReachTries, 2);
}

TEST_F(MoveStep, StandingOnAnEntityThatIsNoUsableMoverIsAnObstacle) {
  nav_test::entityText() =
      "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"func_door\" \"model\" \"*2\" }\n";
  loadLinked(HOLE_ROUTE);
  const botGoal_t goal = goalIn(9);
  // Every trace stops at entity 7 (the blocked test's too, so the move reports
  // it when the bot does move on).
  useTrace(scriptedTrace);
  traces().hitEntity = 7;
  botEntityUpdate_t door = {};
  door.solid = 3;
  door.modelindex = 2;
  struct case_t {
    const char* what;
    int32_t model;  // -1: entity 7 never updated
    float x;
    int32_t obstacle;
  };
  // Area 5 has reachabilities, area 1 (the left room's corner) none.
  const case_t cases[] = {{"an unknown entity", -1, -128, 1},
                          {"a door, in an area with reachabilities", 2, -128, 0},
                          {"a door, in an area without", 2, -128 - 0.5f, 0},
                          {"a non-mover model", 4, -128, 1}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.model >= 0) {
      door.modelindex = c.model;
      ASSERT_EQ(api->BotUpdateEntity(7, &door), 0);
    }
    const int32_t handle = BotMoveNewState();
    seed(handle, c.x, 0);
    botMoveResult_t result = {};
    BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
    EXPECT_EQ(result.blocked, 1);
    EXPECT_EQ(result.blockEntity, 7);
    EXPECT_EQ((result.flags & MRF_ON_OBSTACLE) != 0, c.obstacle == 1);
    EXPECT_EQ(BotMove_StateForTests(handle)->lastReachNum != 0, c.obstacle == 0);
    BotMoveReleaseState(handle);
  }
}

TEST_F(MoveStep, StandingOnAPlatRidesItsReachabilityOrReportsIt) {
  nav_test::entityText() =
      "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"func_plat\" \"model\" \"*3\" }\n"
      "{ \"classname\" \"func_plat\" \"model\" \"*4\" }\n";
  std::vector<link_t> links = HOLE_ROUTE;
  links.push_back({1, 12, TT_ELEVATOR, 10});
  world = linkedWorld(links);
  for (navReachability_t& r : world.reachability) {
    if ((r.travelType & TRAVELTYPE_MASK) == TT_ELEVATOR) {
      r.faceNum = 3;  // plat 3 has reachabilities, plat 4 none
    }
  }
  api->BotLibShutdown();
  api->BotLibSetVariable("bot_developer", "1");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  install("test", nav_test::fileOf(world), world.bspChecksum);
  ASSERT_EQ(load("test"), 0);
  const botGoal_t goal = goalIn(9);
  useTrace(underfoot);
  botEntityUpdate_t plat = {};
  plat.solid = 3;

  plat.modelindex = 3;
  ASSERT_EQ(api->BotUpdateEntity(7, &plat), 0);
  const int32_t handle = BotMoveNewState();
  seed(handle, -128, 0);
  botMoveResult_t result = {};
  BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
  const botMoveState_t* ms = BotMove_StateForTests(handle);
  EXPECT_EQ(ms->lastReachNum, reachTo(1, 12));
  EXPECT_EQ(result.travelType, TT_ELEVATOR);
  EXPECT_FLOAT_EQ(ms->reachTime, AAS_WorldTime() + 5) << "riding keeps the plat's reachability 5 s more";

  plat.modelindex = 4;
  ASSERT_EQ(api->BotUpdateEntity(7, &plat), 0);
  bot_test::server().prints.clear();
  BotMoveClearState(handle);
  seed(handle, -128, 0);
  BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
  EXPECT_EQ(result.blocked, 1);
  EXPECT_EQ(result.blockEntity, 7);
  EXPECT_EQ(result.flags, MRF_ON_OBSTACLE);
  EXPECT_EQ(bot_test::printedText(), "1:client 0: on func_plat without reachability\n");
}

TEST_F(MoveStep, InTheAirAJumpPadOnTheWayBackSteersTheBot) {
  // Area 5 throws bots toward 9; the bot flies over 6 with no route of its own.
  std::vector<link_t> links = HOLE_ROUTE;
  links.push_back({5, 9, TT_JUMP_PAD, 10});
  world = linkedWorld(links);
  world.settings[5].contents |= AC_JUMP_PAD;
  install("test", nav_test::fileOf(world), world.bspChecksum);
  ASSERT_EQ(load("test"), 0);
  const botGoal_t goal = goalIn(9);
  const int32_t handle = BotMoveNewState();
  const float velocity[3] = {600, 0, 100};
  seed(handle, -7, 0, 60, velocity, 0);
  botMoveResult_t result = {};
  BotMoveTowardGoal(&result, handle, &goal, TF_DEFAULT);
  botMoveState_t* ms = BotMove_StateForTests(handle);
  EXPECT_EQ(ms->lastReachNum, reachTo(5, 9));
  EXPECT_EQ(ms->lastAreaNum, 5);
  EXPECT_EQ(result.travelType, TT_JUMP_PAD);
}

TEST_F(MoveStep, RoutingAreaOfABotOnAPlatIsWhereThePlatGoes) {
  nav_test::entityText() =
      "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"func_plat\" \"model\" \"*3\" }\n";
  std::vector<link_t> links = HOLE_ROUTE;
  links.push_back({1, 12, TT_ELEVATOR, 10});
  world = linkedWorld(links);
  for (navReachability_t& r : world.reachability) {
    if ((r.travelType & TRAVELTYPE_MASK) == TT_ELEVATOR) {
      r.faceNum = 3;  // the plat's model
    }
  }
  install("test", nav_test::fileOf(world), world.bspChecksum);
  ASSERT_EQ(load("test"), 0);
  const float origin[3] = {-128, 0, 24};
  EXPECT_EQ(BotMoveRoutingArea(origin, 1), 5) << "on the floor";
  useTrace(scriptedTrace);
  traces().hitEntity = 7;
  botEntityUpdate_t plat = {};
  plat.solid = 3;
  plat.modelindex = 3;
  ASSERT_EQ(api->BotUpdateEntity(7, &plat), 0);
  // The first mover reachability of model 3 leads from 1 into 12.
  EXPECT_EQ(BotMoveRoutingArea(origin, 1), 12);
}

// ---- Moving along a direction ---------------------------------------------------------

// Lava fills the low floor in front of the ledge (x < 0, below 16).
int32_t lavaBelowLedge(const float* p) { return p[0] < 0 && p[2] < 16 ? 0x8 : 0; }
int32_t waterEverywhere(const float*) { return 0x20; }

TEST_F(Move, AlongADirectionABotJumpsGapsButNeverIntoHarm) {
  struct case_t {
    const char* what;
    int32_t (*contents)(const float*);
    float origin[3];
    float velocity;  // along dir
    float dir[3];
    int32_t flags;
    int32_t moves;
    int32_t jumps;
    float speed;  // 0: no move issued
  };
  const case_t cases[] = {
      {"on flat ground", nullptr, {150, 0, 120.125f}, 0, {1, 0, 0}, MF_ON_GROUND, 1, 0, 300},
      // Running at the edge, the jump clears it and lands on the floor below.
      {"off the ledge: a jump", nullptr, {20, 0, 120.125f}, 300, {-1, 0, 0}, MF_ON_GROUND, 1, 1, 300},
      {"off the ledge into lava", lavaBelowLedge, {20, 0, 120.125f}, 300, {-1, 0, 0}, MF_ON_GROUND, 0, 0, 0},
      // Standing, the jump would land at the edge again, in front of the drop.
      {"a standing jump at the edge", nullptr, {20, 0, 120.125f}, 0, {-1, 0, 0}, MF_ON_GROUND, 0, 0, 0},
      {"into the wall", nullptr, {235, 0, 120.125f}, 0, {1, 0, 0}, MF_ON_GROUND, 0, 0, 0},
      {"in the air", nullptr, {150, 0, 200}, 0, {1, 0, 0}, 0, 1, 0, 0},
      {"swimming", waterEverywhere, {150, 0, 120.125f}, 0, {0, 3, 0}, 0, 1, 0, 300},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    hostTable.ContentsAtPoint = c.contents;
    api->BotLibShutdown();
    api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    loadWorld(nav_test::LEDGE);
    const int32_t handle = BotMoveNewState();
    botMoveInit_t init = {};
    for (int k = 0; k < 3; k++) {
      init.origin[k] = c.origin[k];
      init.velocity[k] = c.dir[k] * c.velocity;
    }
    init.entityNum = 1;
    init.thinkTime = 0.1f;
    init.presenceType = PT_STANDING;
    init.moveFlags = c.flags;
    BotMoveSeedState(handle, &init);
    EXPECT_EQ(BotMoveAlongDirection(handle, c.dir, 300, 0), c.moves);
    const botControls_t in = input();
    EXPECT_EQ((in.actionBits & BOTINPUT_JUMP) != 0, c.jumps == 1);
    EXPECT_EQ(in.moveSpeed, c.speed);
    if (c.speed > 0) {
      EXPECT_FLOAT_EQ(std::fabs(in.moveDir[0]) + std::fabs(in.moveDir[1]), 1) << "a unit direction";
    }
    api->BotActResetInput(0);
  }
  bot_test::server().prints.clear();
  const float dir[3] = {1, 0, 0};
  EXPECT_EQ(BotMoveAlongDirection(0, dir, 300, 0), 0);
  EXPECT_EQ(bot_test::printedText(), "4:move state handle 0 out of range\n");
}

}  // namespace
