// The movement module on generated worlds: states behind handles and their
// seeding, the mover kinds read from the map's entities, and the primitives the
// movement step and the travel handlers share.
#include <cmath>
#include <string>
#include <vector>

#include "be_aas_fixture.h"

namespace {

using nav_test::NavWorld;

// Traces the test scripts: every world trace reports the hit entity below (-1:
// the null host's answer, nothing hit) and keeps the boxes it was asked for.
struct traceScript_t {
  int32_t hitEntity = -1;
  std::vector<std::vector<float>> boxes;  // mins z, maxs z per trace
};
// The host table takes plain function pointers, so a trace function can't carry its own script. It
// reads this one shared instance, which a test empties with traces() = {} before the traces it
// wants to look at.
traceScript_t& traces() {
  static traceScript_t instance;
  return instance;
}
void scriptedTrace(botTrace_t* out, const float*, const float* mins, const float* maxs, const float* end, int32_t,
                   int32_t) {
  *out = {};
  // Entity numbers from 0 up stop the trace half-way, 1022 and 1023 included; stopPosition stays
  // the requested end either way. The code under test therefore has to tell a real entity from
  // those two by its number.
  out->completedFraction = traces().hitEntity >= 0 ? 0.5f : 1.0f;
  for (int k = 0; k < 3; k++) {
    out->stopPosition[k] = end[k];
  }
  out->hitEntity = traces().hitEntity;
  // Boxes are kept in call order, so boxes[0] belongs to the first trace since the last reset. A
  // null box is kept as 0, 0.
  traces().boxes.push_back({mins ? mins[2] : 0, maxs ? maxs[2] : 0});
}

// Tests that need set hits and client input go through loadScripted; the others load a world or
// use the handles on the library as the base set-up leaves it.
class Move : public NavWorld {
 protected:
  void SetUp() override {
    // The script outlives a test, so without this the hit entity and boxes of the test before
    // would carry over.
    traces() = {};
    NavWorld::SetUp();
  }
  // Loads the world with the scripted trace in the host and four clients.
  void loadScripted(const std::string& map) {
    // The order matters: the trace slot is filled before the exchange hands the table over, and
    // maxclients is set between shutdown and initialize so that the set-up finds it.
    hostTable.TraceWorld = scriptedTrace;
    api->BotLibShutdown();
    api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
    nav_test::files().files["botfiles/weapons.c"] = {};
    api->BotLibSetVariable("maxclients", "4");
    // A failed ASSERT leaves only this helper; the calling test still runs on.
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    loadWorld(map);
  }
  // Gives a new state for client 0 and entity 1, on the ground and at rest. The library must have
  // been set up with at least one client, as seeding refuses a client out of range and leaves the
  // state as it was.
  int32_t newSeeded(const float origin[3], int32_t presence = PT_STANDING) {
    const int32_t handle = BotMoveNewState();
    EXPECT_NE(handle, 0);
    // Velocity, view offset and view angles aren't set below and stay zero.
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
  // Reads back what the movement code asked of a client. The default client 0 and the 0.1 match
  // what newSeeded puts in the record.
  botControls_t input(int32_t client = 0) {
    botControls_t out = {};
    BotActGetInput(client, &out, 0.1f);
    return out;
  }
};

// ---- States and handles ----------------------------------------------------------

TEST_F(Move, HandlesRunOutAtSixtyFourAndRefuseBadNumbers) {
  std::vector<int32_t> handles;
  // Handles count from 1, so the state at index i has handle i + 1 and 0 is free to mean failure.
  for (int32_t i = 0; i < MAX_MOVESTATES; i++) {
    handles.push_back(BotMoveNewState());
    EXPECT_EQ(handles.back(), i + 1);
  }
  EXPECT_EQ(BotMoveNewState(), 0);
  // With the table full, 17 is the only free slot, so the next request must hand it out again.
  BotMoveReleaseState(17);
  EXPECT_EQ(BotMoveNewState(), 17);

  struct badCase_t {
    int32_t handle;
    const char* message;
  };
  // Handle 5 is now in range but names no state, which has a message of its own; 0 and 65 lie just
  // outside 1 to 64.
  BotMoveReleaseState(5);
  const badCase_t bad[] = {{0, "4:move state handle 0 out of range\n"},
                           {65, "4:move state handle 65 out of range\n"},
                           {5, "4:invalid move state 5\n"}};
  for (const badCase_t& c : bad) {
    SCOPED_TRACE(c.handle);
    // printedText joins every print since the last clear, so each case starts empty to compare
    // with exactly one message.
    bot_test::server().prints.clear();
    BotMoveClearState(c.handle);
    EXPECT_EQ(bot_test::printedText(), c.message);
  }
}

TEST_F(Move, SeedingCopiesTheRecordAndOnlyTheGameFlags) {
  api->BotLibShutdown();
  // Four clients make 3, seeded below, the last valid number and 4 the first refused one.
  api->BotLibSetVariable("maxclients", "4");
  ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  const int32_t handle = BotMoveNewState();
  botMoveState_t* ms = BotMove_StateForTests(handle);
  // The state starts with one game bit the record lacks (walk) and three of the module's own. The
  // record in turn carries MF_GRAPPLE_RESET, which isn't a game bit and must not reach the state.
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
  // Each row breaks one number and keeps the other valid, so the message shows which check refused
  // it.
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
    // The changed origin would show a record copied in part before the refusal.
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
  // Ending the avoidance takes the time to 0 and one try off, 3 to 2, but keeps the reachability
  // number. Only BotMoveClearAvoidReach forgets that too.
  BotMoveEndLastAvoidReach(handle);
  EXPECT_EQ(ms->avoidReach, 12);
  EXPECT_EQ(ms->avoidReachTime, 0);
  EXPECT_EQ(ms->avoidReachTries, 2);
  BotMoveEndLastAvoidReach(handle);  // no time left: the tries stay
  EXPECT_EQ(ms->avoidReachTries, 2);
  BotMoveClearAvoidReach(handle);
  EXPECT_EQ(ms->avoidReach, 0);
  EXPECT_EQ(ms->avoidReachTries, 0);

  // Adds one spot more than the list holds. Spot i lies at x = i and the surplus one has another
  // type, so the checks below show that it was dropped and didn't overwrite the last entry.
  for (int32_t i = 0; i < MAX_AVOIDSPOTS + 1; i++) {
    const float at[3] = {static_cast<float>(i), 0, 0};
    BotMoveAvoidSpot(handle, at, 10, i == MAX_AVOIDSPOTS ? AVOIDSPOT_ALWAYS : 2);
  }
  EXPECT_EQ(ms->numAvoidSpots, MAX_AVOIDSPOTS);
  EXPECT_EQ(ms->avoidSpots[MAX_AVOIDSPOTS - 1].origin[0], MAX_AVOIDSPOTS - 1);
  EXPECT_EQ(ms->avoidSpots[MAX_AVOIDSPOTS - 1].type, 2);
  const float none[3] = {};
  // This type empties the list instead of adding a spot.
  BotMoveAvoidSpot(handle, none, 0, AVOIDSPOT_CLEAR);
  EXPECT_EQ(ms->numAvoidSpots, 0);

  ms->lastReachNum = 4;
  BotMoveClearState(handle);
  EXPECT_EQ(ms->lastReachNum, 0);
  // The lookup gives null after the release, so ms must not be used from here on.
  BotMoveReleaseState(handle);
  EXPECT_EQ(BotMove_StateForTests(handle), nullptr);
}

// ---- Mover kinds ------------------------------------------------------------------

TEST_F(Move, MoverKindsComeOnlyFromInlineModelKeys) {
  // Set before loadWorld, since the kinds are read from the entities while the world loads. The
  // upper-case class name must match as well.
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
  // Searched for, not compared whole, so other prints made while loading don't matter.
  const std::string printed = bot_test::printedText();
  EXPECT_NE(printed.find("1:entity func_plat model number out of range\n"), std::string::npos) << printed;
}

// ---- Helpers --------------------------------------------------------------------------

TEST_F(Move, BlockedTestReportsEntitiesAheadAndUnderfoot) {
  loadScripted(nav_test::ROOM);
  const float origin[3] = {0, 0, 24};
  const int32_t handle = newSeeded(origin);
  botMoveState_t* ms = BotMove_StateForTests(handle);
  // The seeding record has no area, so the test fills it in. The underfoot check at the end
  // depends on this area having no reachabilities.
  ms->areaNum = AAS_PointAreaNum(origin);
  ASSERT_EQ(AAS_AreaReachability(ms->areaNum), 0);  // a generated world has none

  struct case_t {
    const char* what;
    int32_t hit;
    float dirZ;
    int32_t checkBottom;
    int32_t blocked;
    int32_t flags;
    // The standing box runs from -24 to 32. For a level direction its bottom is raised by 18 and
    // its top lowered by 10, giving -6 to 22; a steep one uses the full height.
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
    // Keeps the direction at unit length: a dirZ of 0.8 gives x = 0.6.
    const float dir[3] = {std::sqrt(1 - c.dirZ * c.dirZ), 0, c.dirZ};
    BotMoveCheckBlocked(ms, dir, c.checkBottom, &result);
    EXPECT_EQ(result.blocked, c.blocked);
    // An unblocked result keeps entity 0, even where the trace reported 1022 or 1023.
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
      // An empty box list marks the first trace, which gets 1023, no entity. scriptedTrace then
      // records its box, so later traces hit entity 5. The list must be emptied before the call
      // for this to work.
      traces().hitEntity = traces().boxes.empty() ? 1023 : 5;
      scriptedTrace(out, s, mins, maxs, end, pass, mask);
    }
  };
  hostTable.TraceWorld = underfoot_t::trace;
  // Exchanged without a shutdown, so the loaded world and the state behind ms stay in use.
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
    // 0 when no drop is found, 1 when the bot is already in the air, otherwise the distance at
    // which the drop begins.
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
  // In the first case a box at d = 48 is centred on x = -8 and reaches x = 7, still over the
  // ledge. At 56 the centre is -16 and the edge -1, clear of it.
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
  // The contents function has to be in the host before the world loads and the probe asks about
  // the pool.
  hostTable.ContentsAtPoint = waterHost_t::contents;
  api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
  loadWorld(
      "shader textures/test/water contents water,trans\nroom -256 -256 0 256 256 256\n"
      "brush -64 -256 0 256 256 96\nbrush -256 -256 0 -64 256 48 shader textures/test/water\n"
      "entity info_player_start origin \"128 0 120\"\n");
  // The rim is 96 high, so 120 puts the origin 24 above it; its edge at x = -64 is 40 away, as in
  // the ledge test.
  const float origin[3] = {-24, 0, 120};
  const float toward[3] = {-1, 0, 0};
  EXPECT_EQ(BotMoveGapDistance(origin, toward, 0), 0);
  // With the slot empty the library's null version answers and the same drop counts as a gap. This
  // shows that the 0 above came from the water, not from the shape of the world.
  hostTable.ContentsAtPoint = nullptr;
  api = BotLibExchangeTables(BOTLIB_API_VERSION, &hostTable);
  EXPECT_GT(BotMoveGapDistance(origin, toward, 0), 0);
}

TEST_F(Move, BarrierJumpOnlyOntoWhatIsBetweenAStepAndTheMaximumBarrier) {
  struct case_t {
    int32_t height;
    int32_t jumps;
  };
  // The heights lie below, inside and above the range that calls for a jump.
  const case_t cases[] = {{12, 0}, {28, 1}, {48, 0}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.height);
    // Each height needs its own world, so the library is set up afresh for every case.
    api->BotLibShutdown();
    api->BotLibSetVariable("maxclients", "4");
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    loadWorld("room -256 -256 0 256 256 256\nbrush 32 -256 0 256 256 " + std::to_string(c.height) +
              "\nentity info_player_start origin \"-128 0 40\"\n");
    const float origin[3] = {0, 0, 24};
    const int32_t handle = newSeeded(origin);
    botMoveState_t* ms = BotMove_StateForTests(handle);
    const float dir[3] = {1, 0, 0};
    // Emptied just before the attempt, so the input read below comes from this attempt alone.
    api->BotActResetInput(0);
    EXPECT_EQ(BotMoveTryBarrierJump(ms, dir, 400), c.jumps);
    const botControls_t in = input();
    EXPECT_EQ((in.actionBits & BOTINPUT_JUMP) != 0, c.jumps == 1);
    EXPECT_EQ((ms->moveFlags & MF_BARRIER_JUMP) != 0, c.jumps == 1);
    if (c.jumps) {
      // A jump also moves the client along the given direction at the given speed.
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
    // 1 when the predicted path comes down to the target's height within the steps tried, 0 when
    // it doesn't.
    int32_t found;
  };
  const case_t cases[] = {
      {"falling onto a point ahead", {0, 0, 100}, {0, 0, 0}, {100, 0, 0}, 1},
      {"thrown up and over", {0, 0, 0}, {200, 0, 400}, {300, 0, 40}, 1},
      {"still rising after fifty steps", {0, 0, 0}, {0, 0, 5000}, {50, 0, 0}, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    // The 9s would show if a failed search left the direction unwritten; it must come back as zero
    // with a speed of 400.
    float dir[3] = {9, 9, 9};
    float speed = 0;
    EXPECT_EQ(BotMoveAirControl(c.origin, c.velocity, c.target, dir, &speed), c.found);
    if (c.found) {
      EXPECT_GT(dir[0], 0.99f);  // straight at the target across
      EXPECT_GT(speed, 0);
      // 416 is the cap, so a found landing may ask for less but not for more.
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

}  // namespace
