// The reachability computation on generated worlds: the links the walk, swim,
// ladder, step and ledge creators make (and those they must not), the frame step's
// budget and messages, the link store and its storing, the best reachable area, the
// creators' geometry, and the sample maps computed, written and read back.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "nav_fixture.h"

namespace nav_test {
namespace {

class NavReach : public NavWorld {
 protected:
  // Installs text's world without reachabilities or clusters, lets edit change it
  // first, loads it and runs frames until it is ready; the frames it took.
  template <typename Edit>
  int32_t compute(const std::string& text, Edit edit, bool sound = true) {
    world = uncomputed(text);
    edit(&world);
    install("test", fileOf(world), world.bspChecksum);
    EXPECT_EQ(api->BotLoadMap("test"), 0) << bot_test::printedText();
    int32_t frames = 0;
    while (!api->AAS_IsReady() && frames < AAS_World().numAreas + 10) {
      api->BotStartFrame(0.05f * static_cast<float>(frames));
      frames++;
    }
    EXPECT_EQ(api->AAS_IsReady(), 1);
    checkInvariants(sound);
    return frames;
  }
  int32_t compute(const std::string& text) {
    return compute(text, [](mknavWorld_t*) {});
  }

  static int32_t areaAt(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return AAS_PointAreaNum(p);
  }

  // The stored reachability from one area into another, or null.
  static const navReachability_t* between(int32_t from, int32_t to) {
    const navWorld_t& w = AAS_World();
    const navAreaSettings_t& s = w.areaSettings[from];
    for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
      if (w.reachability[r].areaNum == to) {
        return &w.reachability[r];
      }
    }
    return nullptr;
  }

  // What holds for every link these creators make: in range and finite always,
  // and on a sound world, fitting its travel type.
  static void checkInvariants(bool sound = true) {
    const navWorld_t& w = AAS_World();
    ASSERT_GE(w.reachabilitySize, 1);
    int32_t next = 1;
    for (int32_t a = 0; a < w.numAreas; a++) {
      const navAreaSettings_t& s = w.areaSettings[a];
      EXPECT_EQ(s.firstReach, next) << "area " << a;
      next += s.numReach;
      for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
        const navReachability_t& reach = w.reachability[r];
        SCOPED_TRACE("area " + std::to_string(a) + " to " + std::to_string(reach.areaNum));
        EXPECT_GT(reach.areaNum, 0);
        EXPECT_LT(reach.areaNum, w.numAreas);
        EXPECT_NE(reach.areaNum, a);
        for (int k = 0; k < 3; k++) {
          EXPECT_TRUE(std::isfinite(reach.start[k]) && std::isfinite(reach.end[k]));
        }
        if (!sound) {
          continue;
        }
        const int32_t type = reach.travelType & TRAVELTYPE_MASK;
        const float rise = reach.end[2] - reach.start[2];
        switch (type) {
          case TT_WALK: EXPECT_LT(rise, w.moveSettings.phys_maxstep + 1); break;
          case TT_BARRIER_JUMP: EXPECT_LT(rise, w.moveSettings.phys_maxbarrier + 1); break;
          case TT_LEDGE_DROP: EXPECT_LT(rise, 0.0f); break;
          case TT_SWIM:
            EXPECT_TRUE(AAS_AreaIsLiquid(a) && AAS_AreaIsLiquid(reach.areaNum));
            break;
          case TT_LADDER: EXPECT_TRUE(AAS_AreaHasLadder(a)); break;
          case TT_WATER_JUMP: EXPECT_TRUE(AAS_AreaIsLiquid(a)); break;
          case TT_JUMP: break;
          default: ADD_FAILURE() << "travel type " << type; break;
        }
      }
    }
    EXPECT_EQ(next, w.reachabilitySize);
  }

  static void expectNear(const float got[3], float x, float y, float z) {
    EXPECT_NEAR(got[0], x, 1.0f);
    EXPECT_NEAR(got[1], y, 1.0f);
    EXPECT_NEAR(got[2], z, 1.0f);
  }

  std::string printed() { return bot_test::printedText(); }

  // Adds contents and flags to the generated area holding the point.
  static void markAt(mknavWorld_t* w, float x, float y, float z, int32_t contents, int32_t flags) {
    for (size_t a = 1; a < w->areas.size(); a++) {
      const navArea_t& area = w->areas[a];
      if (x > area.mins[0] && x < area.maxs[0] && y > area.mins[1] && y < area.maxs[1] && z > area.mins[2] &&
          z < area.maxs[2]) {
        w->settings[a].contents |= contents;
        w->settings[a].areaFlags |= flags;
      }
    }
  }
};

// A floor h units higher on the east half of a room: the western floor's origins
// stand at z 24, the eastern ones at h + 24, their floors meeting along x = -15.
std::string stepWorld(int32_t h) {
  return "room -256 -256 0 256 256 512\nbrush 0 -256 0 256 256 " + std::to_string(h) +
         "\nentity info_player_start origin \"-128 0 40\"\n";
}

// ---- Steps, barriers and ledges ----

TEST_F(NavReach, FloorHeightChangesGiveStepsBarrierJumpsAndLedgeDrops) {
  struct stepCase_t {
    int32_t height;
    int32_t upType;  // 0: no link up
    int32_t upTime;
    int32_t downType;
    int32_t downTime;
  };
  const stepCase_t cases[] = {
      {18, TT_WALK, 0, TT_WALK, 1},
      {20, TT_BARRIER_JUMP, 100, TT_LEDGE_DROP, 71},
      {30, TT_BARRIER_JUMP, 100, TT_LEDGE_DROP, 71},
      {40, 0, 0, TT_LEDGE_DROP, 72},
      {96, 0, 0, TT_LEDGE_DROP, 76},
      // Landing deltas 48 and 64: the first fall-damage cost, then both.
      {300, 0, 0, TT_LEDGE_DROP, 388},
      {400, 0, 0, TT_LEDGE_DROP, 895},
  };
  for (const stepCase_t& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    const float h = static_cast<float>(c.height);
    compute(stepWorld(c.height));
    const int32_t low = areaAt(-128, 0, 30);
    const int32_t high = areaAt(128, 0, h + 30);
    ASSERT_GT(low, 0);
    ASSERT_GT(high, 0);
    const navReachability_t* up = between(low, high);
    if (c.upType == 0) {
      EXPECT_EQ(up, nullptr);
      // Nothing else leads from the low floor to anywhere higher than a barrier.
      const navAreaSettings_t& s = AAS_World().areaSettings[low];
      for (int32_t r = s.firstReach; r < s.firstReach + s.numReach; r++) {
        EXPECT_LT(AAS_World().reachability[r].end[2], 24 + 33.0f);
      }
    } else {
      ASSERT_NE(up, nullptr);
      EXPECT_EQ(up->travelType, c.upType);
      EXPECT_NEAR(up->travelTime, c.upTime, 1);
      expectNear(up->start, -14.9f, 0, 24);
      expectNear(up->end, -10, 0, h + 24);
      EXPECT_NE(up->edgeNum, 0);
    }
    const navReachability_t* down = between(high, low);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->travelType, c.downType);
    EXPECT_NEAR(down->travelTime, c.downTime, 1);
    if (c.downType == TT_WALK) {
      expectNear(down->start, -15.1f, 0, h + 24);
      expectNear(down->end, -20, 0, 24);
    } else {
      expectNear(down->start, -15, 0, h + 24);
      expectNear(down->end, -17, 0, 24);
    }
    api->BotLibShutdown();
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  }
}

TEST_F(NavReach, LedgeDropsRefuseLavaSlimePortalsAndLiquidStarts) {
  struct ledgeCase_t {
    const char* name;
    int32_t lowContents;
    int32_t highFlags;
    bool stored;          // a drop from either creator in the computed result
    int32_t perAreaDrop;  // the per-area creator run again on its own; -1 not asked
  };
  const ledgeCase_t cases[] = {
      {"a plain drop", 0, 0, true, 1},
      // The step creator takes a bot into lava and slime; only the per-area one refuses.
      {"into lava", AC_LAVA, 0, true, 0},
      {"into slime", AC_SLIME, 0, true, 0},
      // Both refuse while computing; clustering then takes back the portal of one
      // side, so asking again afterwards would not show it.
      {"through a cluster portal", AC_CLUSTER_PORTAL, 0, false, -1},
      {"out of a liquid area", 0, AF_LIQUID, true, 0},
  };
  for (const ledgeCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    compute(stepWorld(400), [&](mknavWorld_t* w) {
      markAt(w, -128, 0, 30, c.lowContents, 0);
      markAt(w, 128, 0, 430, 0, c.highFlags);
    });
    const int32_t low = areaAt(-128, 0, 30);
    const int32_t high = areaAt(128, 0, 430);
    EXPECT_EQ(between(high, low) != nullptr, c.stored);
    if (c.perAreaDrop < 0) {
      api->BotLibShutdown();
      ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
      continue;
    }
    // Run on its own, with no step link in the way.
    AAS_SetupReachLinkHeap();
    AAS_MakeLedgeDropReaches(high);
    const navReachLink_t* link = AAS_ReachLinkList(high);
    EXPECT_EQ(link != nullptr, c.perAreaDrop == 1);
    if (link && c.perAreaDrop == 1) {
      EXPECT_EQ(link->areaNum, low);
      EXPECT_EQ(link->travelType, TT_LEDGE_DROP);
      EXPECT_NE(link->edgeNum, 0);
      // A landing delta of 64 costs the first fall-damage cost only (the step
      // creator's drop of the same height costs 895).
      EXPECT_NEAR(link->travelTime, 395, 1);
      expectNear(link->start, -23, 0, 424);
      EXPECT_NEAR(link->end[2], 24, 1);
      EXPECT_EQ(link->next, nullptr);
    }
    AAS_ShutdownReachLinkHeap();
    api->BotLibShutdown();
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  }
}

// ---- Floor walks ----

TEST_F(NavReach, NeighbouringFloorsAreWalkedAcrossTheirSharedEdge) {
  compute(TWO_ROOMS);
  const int32_t west = areaAt(-128, 0, 40);
  // The doorway's first cell, where the wall's grown face meets the room's floor.
  const int32_t door = areaAt(-8, 0, 40);
  ASSERT_GT(west, 0);
  ASSERT_GT(door, 0);
  ASSERT_NE(west, door);
  const navReachability_t* walk = between(west, door);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->travelType, TT_WALK);
  EXPECT_EQ(walk->travelTime, 1);
  EXPECT_EQ(walk->faceNum, 0);
  EXPECT_NE(walk->edgeNum, 0);
  // 0.1 before the threshold and 5 beyond it, 0.125 up.
  const float dx = walk->end[0] - walk->start[0];
  EXPECT_NEAR(std::fabs(dx), 4.9f, 0.01f);
  EXPECT_NEAR(walk->end[2] - walk->start[2], 0.125f, 0.001f);
  EXPECT_NE(between(door, west), nullptr);
  // The rooms are connected for routing both ways.
  const float from[3] = {-128, 0, 40};
  const int32_t east = areaAt(144, 0, 40);
  EXPECT_GT(AAS_AreaTravelTimeToGoalArea(west, from, east, TF_DEFAULT), 0);
}

TEST_F(NavReach, WalkingIntoACrouchOnlyAreaCostsTheStartOfACrouch) {
  compute(LOW_BEAM);
  const int32_t open = areaAt(-128, 0, 30);
  const int32_t under = areaAt(0, 0, 30);
  ASSERT_TRUE(open > 0 && under > 0);
  ASSERT_FALSE(AAS_AreaNoStanding(open));
  ASSERT_TRUE(AAS_AreaNoStanding(under));
  const navReachability_t* in = between(open, under);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->travelType, TT_WALK);
  EXPECT_EQ(in->travelTime, 301);
  const navReachability_t* out = between(under, open);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->travelTime, 1);
}

// ---- Water ----

// A pit of water beside a platform 64 high whose floor stands 16 above the surface;
// two water brushes meet at x = -128.
const char* const POOL_EXIT =
    "shader textures/test/water contents water,trans\nroom -256 -256 0 256 256 256\n"
    "brush 0 -256 0 256 256 64\nbrush -256 -256 0 -128 256 72 shader textures/test/water\n"
    "brush -128 -256 0 0 256 72 shader textures/test/water\nentity info_player_start origin \"128 0 100\"\n";

TEST_F(NavReach, APoolIsSwumThroughLeftByAWaterJumpAndEnteredByADrop) {
  struct poolCase_t {
    const char* name;
    bool waterContents;
    int32_t acrossType;
  };
  const poolCase_t cases[] = {
      {"the face between the halves lies in water", true, TT_SWIM},
      {"the world says the face is dry", false, TT_WALK},
  };
  for (const poolCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    liquids().clear();
    if (c.waterContents) {
      liquids().push_back({{-256, -256, 0}, {0, 256, 72}});
    }
    compute(POOL_EXIT);
    const int32_t west = areaAt(-200, 0, 40);
    const int32_t east = areaAt(-60, 0, 40);
    // The platform's edge, up to where the water's side splits it.
    const int32_t platform = areaAt(-8, 0, 100);
    ASSERT_TRUE(west > 0 && east > 0 && platform > 0);
    ASSERT_TRUE(AAS_AreaIsLiquid(west) && AAS_AreaIsLiquid(east));
    const navReachability_t* across = between(west, east);
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(across->travelType, c.acrossType);
    if (c.acrossType == TT_SWIM) {
      EXPECT_EQ(across->travelTime, 1);
      EXPECT_GT(across->faceNum, 0);
      expectNear(across->start, -128, 0, 48);
      expectNear(across->end, -126, 0, 48);
    }
    const navReachability_t* out = between(east, platform);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->travelType, TT_WATER_JUMP);
    EXPECT_NEAR(out->travelTime, 400, 1);
    expectNear(out->start, -15, 0, 72);
    expectNear(out->end, 0, 0, 88);
    const navReachability_t* in = between(platform, east);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->travelType, TT_LEDGE_DROP);
    // Into liquid: no fall damage cost.
    EXPECT_NEAR(in->travelTime, 74, 1);
    api->BotLibShutdown();
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  }
}

// ---- Ladders ----

// A ladder up the west face of a platform 128 high, reaching past its top, so
// the space in front of it is split at the platform's height into two ladder areas.
const char* const TALL_LADDER =
    "shader textures/test/ladder flags ladder\nroom -256 -256 0 256 256 256\n"
    "brush 128 -256 0 256 256 128\nbrush 120 -32 0 128 32 200 shader textures/test/ladder\n"
    "entity info_player_start origin \"0 0 40\"\n";

TEST_F(NavReach, ALadderThroughTwoAreasIsClimbedBothWays) {
  compute(TALL_LADDER);
  const int32_t low = areaAt(0, 0, 100);
  const int32_t high = areaAt(0, 0, 180);
  ASSERT_TRUE(low > 0 && high > 0 && low != high);
  ASSERT_TRUE(AAS_AreaHasLadder(low) && AAS_AreaHasLadder(high));
  const navReachability_t* up = between(low, high);
  const navReachability_t* down = between(high, low);
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(up->travelType, TT_LADDER);
  EXPECT_EQ(down->travelType, TT_LADDER);
  EXPECT_EQ(up->travelTime, 10);
  EXPECT_EQ(down->travelTime, 10);
  EXPECT_EQ(up->edgeNum, down->edgeNum);
  EXPECT_NE(up->faceNum, 0);
  expectNear(up->start, 105, 0, 120);
  expectNear(up->end, 108, 0, 184);
  expectNear(down->start, 105, 0, 184);
  expectNear(down->end, 108, 0, 120);
}

// ---- Area rules of the pair pass ----

TEST_F(NavReach, JumpPadAndTeleporterAreasOnlyLinkWhereTheyMay) {
  struct ruleCase_t {
    const char* name;
    int32_t lowContents;
    int32_t highContents;
    bool up;
    bool down;
  };
  const ruleCase_t cases[] = {
      {"plain floors", 0, 0, true, true},
      {"a jump pad above is entered, never left by the pair creators", 0, AC_JUMP_PAD, true, false},
      {"a teleporter below leads only into teleporters and jump pads", AC_TELEPORTER, 0, false, true},
      {"a teleporter below reaches a jump pad above", AC_TELEPORTER, AC_JUMP_PAD, true, false},
  };
  for (const ruleCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    compute(stepWorld(18), [&](mknavWorld_t* w) {
      markAt(w, -128, 0, 30, c.lowContents, 0);
      markAt(w, 128, 0, 48, c.highContents, 0);
    });
    const int32_t low = areaAt(-128, 0, 30);
    const int32_t high = areaAt(128, 0, 48);
    EXPECT_EQ(between(low, high) != nullptr, c.up);
    EXPECT_EQ(between(high, low) != nullptr, c.down);
    if (c.highContents & AC_JUMP_PAD) {
      EXPECT_EQ(AAS_AreaReachability(high), 0);
    }
    api->BotLibShutdown();
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  }
}

// ---- The frame step ----

TEST_F(NavReach, EachStepOfASmallWorldComputesOneAreaAndPrintsItsProgress) {
  world = uncomputed(stepWorld(18));
  install("test", fileOf(world), world.bspChecksum);
  ASSERT_EQ(api->BotLoadMap("test"), 0);
  const int32_t n = AAS_World().numAreas;
  ASSERT_GT(n, 3);
  ASSERT_LT(n, 1000);
  EXPECT_EQ(AAS_World().mustWrite, 1);
  for (int32_t step = 1; step <= n + 1; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    bot_test::server().prints.clear();
    const int32_t more = AAS_StepReachability();
    std::string expected;
    if (step == 1) {
      expected += "1:calculating reachability...\n";
    }
    char progress[32];
    if (step <= n - 2) {
      std::snprintf(progress, sizeof(progress), "1:\r%6.1f%%", ((step + 1) * 1000 / n) / 10.0);
      expected += progress;
    } else if (step == n - 1) {
      expected += "1:\r 100.0%1:\nplease wait while storing reachability...\n";
    } else if (step == n) {
      expected += "1:calculating clusters...\n";
    }
    EXPECT_EQ(printed(), expected);
    EXPECT_EQ(more, step <= n ? 1 : 0);
  }
  EXPECT_GT(AAS_World().reachabilitySize, 1);
  // Nothing is left in the store once it was stored.
  EXPECT_EQ(AAS_TakeReachLink(), nullptr);
  // The frame then clusters, writes the file and sets up routing.
  api->BotStartFrame(1);
  EXPECT_EQ(api->AAS_IsReady(), 1);
  EXPECT_NE(printed().find("maps/test.aas written successfully"), std::string::npos);
  EXPECT_GT(AAS_World().numClusters, 1);
}

TEST_F(NavReach, AFileWithReachabilitiesIsTakenAsItIsUnlessForced) {
  struct forceCase_t {
    const char* force;
    bool computed;
  };
  const forceCase_t cases[] = {{"0", false}, {"1", true}};
  for (const forceCase_t& c : cases) {
    SCOPED_TRACE(std::string("forcereachability ") + c.force);
    api->BotLibSetVariable("forcereachability", c.force);
    world = generate(stepWorld(18));
    const std::vector<uint8_t> bytes = fileOf(world);
    install("test", bytes, world.bspChecksum);
    bot_test::server().prints.clear();
    ASSERT_EQ(api->BotLoadMap("test"), 0);
    EXPECT_EQ(AAS_World().mustWrite, c.computed ? 1 : 0);
    EXPECT_EQ(AAS_StepReachability(), c.computed ? 1 : 0);
    EXPECT_EQ(printed().find("calculating reachability") != std::string::npos, c.computed);
    if (!c.computed) {
      api->BotStartFrame(1);
      EXPECT_EQ(api->AAS_IsReady(), 1);
      EXPECT_EQ(files().files["maps/test.aas"], bytes);
      EXPECT_EQ(AAS_World().reachabilitySize, 1);
    }
    api->BotLibSetVariable("forcereachability", "0");
    api->BotLibShutdown();
    ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
  }
}

// A computation left unfinished by a map change or a shutdown gives its store back.
TEST_F(NavReach, AnUnfinishedComputationReleasesItsStore) {
  world = uncomputed(stepWorld(18));
  install("test", fileOf(world), world.bspChecksum);
  ASSERT_EQ(api->BotLoadMap("test"), 0);
  api->BotStartFrame(0);
  ASSERT_EQ(api->AAS_IsReady(), 0);
  navReachLink_t* link = AAS_TakeReachLink();
  ASSERT_NE(link, nullptr);
  AAS_ReturnReachLink(link);
  const size_t blocksDuring = bot_test::server().zoneBlocks.size();
  // The next map's file is complete: nothing is computed for it.
  mknavWorld_t complete = generate(ROOM);
  install("test", fileOf(complete), complete.bspChecksum);
  ASSERT_EQ(api->BotLoadMap("test"), 0);
  EXPECT_EQ(AAS_TakeReachLink(), nullptr);
  EXPECT_LT(bot_test::server().zoneBlocks.size(), blocksDuring);
  api->BotStartFrame(1);
  EXPECT_EQ(api->AAS_IsReady(), 1);
  // And a shutdown in the middle of one (the fixture checks no zone block is left).
  world = uncomputed(stepWorld(18));
  install("test", fileOf(world), world.bspChecksum);
  ASSERT_EQ(api->BotLoadMap("test"), 0);
  api->BotStartFrame(2);
  ASSERT_EQ(api->AAS_IsReady(), 0);
}

TEST_F(NavReach, AStoreTheZoneCannotSupplyIsReportedAndTheWorldGoesOn) {
  world = uncomputed(stepWorld(18));
  install("test", fileOf(world), world.bspChecksum);
  ASSERT_EQ(api->BotLoadMap("test"), 0);
  struct failCase_t {
    const char* name;
    int32_t allocationsLeft;
  };
  // The link heap first, then the per-area list heads.
  const failCase_t cases[] = {{"no heap", 0}, {"no list heads", 1}};
  for (const failCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    bot_test::server().prints.clear();
    bot_test::server().zoneFailAfter = c.allocationsLeft;
    AAS_StartReachability();
    bot_test::server().zoneFailAfter = -1;
    EXPECT_NE(printed().find("3:no memory for 65536 reachability links"), std::string::npos) << printed();
    EXPECT_EQ(AAS_TakeReachLink(), nullptr);
    EXPECT_EQ(AAS_StepReachability(), 0);
  }
  api->BotStartFrame(1);
  EXPECT_EQ(api->AAS_IsReady(), 1);
  // Storing without memory for the array leaves every area without reachabilities.
  AAS_SetupReachLinkHeap();
  AAS_AddReachLink(1, AAS_TakeReachLink());
  bot_test::server().prints.clear();
  bot_test::server().zoneFailAfter = 0;
  AAS_CommitReachLinks();
  bot_test::server().zoneFailAfter = -1;
  EXPECT_NE(printed().find("3:no memory to store 1 reachabilities"), std::string::npos);
  EXPECT_EQ(AAS_World().reachabilitySize, 0);
  EXPECT_EQ(AAS_AreaReachability(1), 0);
  AAS_ShutdownReachLinkHeap();
}

// ---- The link store ----

TEST_F(NavReach, StoredReachabilitiesFollowAreaOrderNewestFirst) {
  loadWorld(stepWorld(18));
  AAS_SetupReachLinkHeap();
  // Links taken in address order, and prepended to their area's list.
  const struct {
    int32_t from;
    int32_t to;
  } made[] = {{2, 1}, {1, 2}, {2, 3}, {1, 3}};
  navReachLink_t* previous = nullptr;
  for (const auto& m : made) {
    navReachLink_t* link = AAS_TakeReachLink();
    ASSERT_NE(link, nullptr);
    if (previous) {
      EXPECT_EQ(link, previous + 1);
    }
    previous = link;
    link->areaNum = m.to;
    link->travelType = TT_WALK;
    link->travelTime = static_cast<uint16_t>(10 * m.from + m.to);
    AAS_AddReachLink(m.from, link);
  }
  EXPECT_TRUE(AAS_HasReachLink(2, 3));
  EXPECT_FALSE(AAS_HasReachLink(3, 2));
  AAS_CommitReachLinks();
  AAS_ShutdownReachLinkHeap();
  const navWorld_t& w = AAS_World();
  ASSERT_EQ(w.reachabilitySize, 5);
  const navReachability_t zero = {};
  EXPECT_EQ(std::memcmp(&w.reachability[0], &zero, sizeof(zero)), 0);
  EXPECT_EQ(w.areaSettings[1].firstReach, 1);
  EXPECT_EQ(w.areaSettings[1].numReach, 2);
  EXPECT_EQ(w.areaSettings[2].firstReach, 3);
  EXPECT_EQ(w.areaSettings[2].numReach, 2);
  EXPECT_EQ(w.areaSettings[3].firstReach, 5);
  EXPECT_EQ(w.areaSettings[3].numReach, 0);
  const uint16_t order[] = {0, 13, 12, 23, 21};
  for (int32_t r = 1; r < 5; r++) {
    EXPECT_EQ(w.reachability[r].travelTime, order[r]) << r;
  }
}

TEST_F(NavReach, TheHeapHandsOutItsLastLinkWithOneMessageAndThenNone) {
  loadWorld(ROOM);
  AAS_SetupReachLinkHeap();
  bot_test::server().prints.clear();
  for (int32_t i = 0; i < AAS_MAX_REACHABILITYSIZE; i++) {
    navReachLink_t* link = AAS_TakeReachLink();
    ASSERT_NE(link, nullptr) << i;
    link->areaNum = 1;
    AAS_AddReachLink(1, link);
  }
  EXPECT_EQ(printed(), "4:AAS_MAX_REACHABILITYSIZE\n");
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(AAS_TakeReachLink(), nullptr);
  }
  EXPECT_EQ(printed(), "4:AAS_MAX_REACHABILITYSIZE\n");
  AAS_CommitReachLinks();
  EXPECT_NE(printed().find("2:3 reachabilities left out: the store holds at most 65536\n"), std::string::npos);
  EXPECT_EQ(AAS_World().reachabilitySize, 1 + AAS_MAX_REACHABILITYSIZE);
  EXPECT_EQ(AAS_AreaReachability(1), AAS_MAX_REACHABILITYSIZE);
  AAS_ShutdownReachLinkHeap();
}

// ---- Best reachable area ----

TEST_F(NavReach, ThePointOfAnItemInAWallIsSettledOntoTheFloorNearBy) {
  loadWorld(ROOM);
  const float mins[3] = {-15, -15, -24};
  const float maxs[3] = {15, 15, 32};
  struct bestCase_t {
    const char* name;
    float origin[3];
    float goalZ;
  };
  const bestCase_t cases[] = {
      {"in open space, settled down", {0, 0, 60}, 24},
      {"three units inside the wall", {244, 0, 60}, 24},
      {"on the floor", {0, 0, 24.5f}, 24},
  };
  for (const bestCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    float goal[3] = {};
    const int32_t area = AAS_BestReachableArea(c.origin, mins, maxs, goal);
    EXPECT_GT(area, 0);
    EXPECT_NEAR(goal[2], c.goalZ, 1);
    EXPECT_NEAR(goal[0], c.origin[0], 5);
    EXPECT_EQ(AAS_PointAreaNum(goal), area);
  }
}

// ---- Geometry ----

// The one standing area of this room is a cube of side 64.
const char* const CUBE = "room -47 -47 0 47 47 120\nentity info_player_start origin \"0 0 40\"\n";

TEST_F(NavReach, FacesAndAreasAreMeasured) {
  loadWorld(CUBE);
  const int32_t cube = areaAt(0, 0, 40);
  ASSERT_GT(cube, 0);
  const navWorld_t& w = AAS_World();
  const navArea_t& a = w.areas[cube];
  ASSERT_EQ(a.numFaces, 6);
  for (int32_t i = 0; i < a.numFaces; i++) {
    const int32_t entry = w.faceIndex[a.firstFace + i];
    EXPECT_FLOAT_EQ(AAS_FaceSurface(&w.faces[std::abs(entry)]), 4096);
    float mid[3];
    AAS_FaceMidpoint(entry, mid);
    // Each midpoint lies 32 from the centre on one axis.
    EXPECT_FLOAT_EQ(std::fabs(mid[0]) + std::fabs(mid[1]) + std::fabs(mid[2] - 56), 32);
  }
  EXPECT_FLOAT_EQ(AAS_ComputeAreaVolume(cube), 262144);
  EXPECT_FLOAT_EQ(AAS_AreaGroundSurface(cube), 4096);
  EXPECT_FLOAT_EQ(AAS_LandingDelta(100), 16);
  EXPECT_FLOAT_EQ(AAS_LandingDelta(-100), 16);
  const float p[3] = {0, 0, 0}, a1[3] = {-1, 0, 0}, b1[3] = {1, 0, 0}, far[3] = {5, 0, 0};
  EXPECT_EQ(AAS_PointBetween(p, a1, b1), 1);
  EXPECT_EQ(AAS_PointBetween(far, a1, b1), 0);
}

TEST_F(NavReach, FacesWithoutEdgesMeasureNothing) {
  loadWorld(CUBE);
  navFace_t empty = {};
  EXPECT_EQ(AAS_FaceSurface(&empty), 0);
  EXPECT_EQ(AAS_FaceSurface(nullptr), 0);
  // A face of the world stripped of its edges: the midpoint is the origin, not NaN.
  const_cast<navFace_t&>(AAS_World().faces[1]).numEdges = 0;
  float mid[3] = {7, 7, 7};
  AAS_FaceMidpoint(1, mid);
  EXPECT_EQ(mid[0], 0);
  EXPECT_EQ(mid[1], 0);
  EXPECT_EQ(mid[2], 0);
}

TEST_F(NavReach, TheNearestEdgePairAveragesTiesAndFallsBackToEndpoints) {
  loadWorld(CUBE);
  const navPlane_t flat = {{0, 0, 1}, 0, 2};
  const navPlane_t wall = {{1, 0, 0}, 0, 0};
  struct pairCase_t {
    const char* name;
    float p1[3], p2[3], p3[3], p4[3];
    const navPlane_t* plane2;
    float dist;
    float start[3];  // midpoint of the two best starts
    float end[3];    // midpoint of the two best ends
  };
  const pairCase_t cases[] = {
      {"parallel edges across a gap", {0, 0, 0}, {64, 0, 0}, {0, 100, 0}, {64, 100, 0}, &flat, 100,
       {32, 0, 0}, {32, 100, 0}},
      {"offset edges: the closest endpoints", {0, 0, 0}, {64, 0, 0}, {200, 100, 0}, {264, 100, 0}, &flat,
       std::sqrt(136.0f * 136.0f + 100.0f * 100.0f), {64, 0, 0}, {200, 100, 0}},
      {"edge 2 along y projects onto its x", {0, 10, 0}, {100, 10, 0}, {50, -100, 0}, {50, 100, 0}, &flat, 50,
       {50, 10, 0}, {50, 10, 0}},
      {"a vertical plane 2 gives no projection onto it", {0, 0, 0}, {64, 0, 0}, {0, 100, 0}, {64, 100, 0}, &wall,
       100, {32, 0, 0}, {32, 100, 0}},
  };
  for (const pairCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    float s1[3], e1[3], s2[3], e2[3];
    const float d = AAS_NearestEdgePair(c.p1, c.p2, c.p3, c.p4, &flat, c.plane2, s1, e1, 99999, s2, e2);
    EXPECT_NEAR(d, c.dist, 0.01f);
    for (int k = 0; k < 3; k++) {
      EXPECT_TRUE(std::isfinite(s1[k]) && std::isfinite(e1[k]) && std::isfinite(s2[k]) && std::isfinite(e2[k]));
      EXPECT_NEAR((s1[k] + s2[k]) / 2, c.start[k], 0.01f) << k;
      EXPECT_NEAR((e1[k] + e2[k]) / 2, c.end[k], 0.01f) << k;
    }
  }
}

// ---- Damaged files ----

TEST_F(NavReach, FacesWithoutEdgesDegenerateEdgesAndVerticalPlanesAreSkipped) {
  struct damage_t {
    const char* name;
    void (*apply)(mknavWorld_t*);
  };
  const damage_t damages[] = {
      {"no face has edges", [](mknavWorld_t* w) { for (auto& f : w->faces) f.numEdges = 0; }},
      {"every edge is a point", [](mknavWorld_t* w) { for (auto& e : w->edges) e.vertex[1] = e.vertex[0]; }},
      {"every plane is vertical",
       [](mknavWorld_t* w) {
         for (auto& p : w->planes) p.normal[0] = 1, p.normal[1] = 0, p.normal[2] = 0;
       }},
  };
  for (const damage_t& d : damages) {
    SCOPED_TRACE(d.name);
    liquids().assign(1, {{-256, -256, 0}, {0, 256, 72}});
    for (const char* text : {POOL_EXIT, TALL_LADDER}) {
      compute(text, d.apply, false);  // checks every stored link is finite and in range
      api->BotLibShutdown();
      ASSERT_EQ(api->BotLibInitialize(), BOTLIB_OK);
    }
  }
}

// ---- The sample maps ----

// mknav's files of the sample maps, as the server met them before the build
// completed them: the library computes them over its frames, writes the complete
// file, and that file is what the build installs.
TEST_F(NavReach, TheSampleMapsAreComputedWrittenAndReadBack) {
  for (const char* name : {"brinefold", "saltcellar"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bsp = readGameFile(std::string("maps/") + name + ".bsp");
    const std::vector<uint8_t> aas = readBuiltFile(CORVANE_RAW_NAV_DIR, std::string(name) + ".aas");
    ASSERT_FALSE(bsp.empty());
    ASSERT_FALSE(aas.empty());
    install(name, aas, Mknav_MapChecksum(bsp));
    bot_test::server().prints.clear();
    ASSERT_EQ(api->BotLoadMap(name), 0);
    int32_t frames = 0;
    while (!api->AAS_IsReady() && frames < AAS_World().numAreas + 10) {
      api->BotStartFrame(0.05f * static_cast<float>(++frames));
    }
    ASSERT_EQ(api->AAS_IsReady(), 1);
    EXPECT_NE(printed().find("calculating reachability...\n"), std::string::npos);
    EXPECT_NE(printed().find(std::string("maps/") + name + ".aas written successfully"), std::string::npos);
    checkInvariants();
    const int32_t computed = AAS_World().reachabilitySize;
    // The vault's one floor area has nothing but its crouch layer above it.
    EXPECT_GT(computed, name[0] == 'b' ? AAS_World().numAreas / 4 : 0);
    // The player starts of one map reach each other.
    if (name[0] == 'b') {
      const float hall[3] = {-256, 0, 40};
      const float court[3] = {272, 0, 40};
      const float tower[3] = {800, 128, 40};
      const int32_t hallArea = AAS_PointAreaNum(hall);
      EXPECT_GT(AAS_AreaTravelTimeToGoalArea(hallArea, hall, AAS_PointAreaNum(court), TF_DEFAULT), 0);
      EXPECT_GT(AAS_AreaTravelTimeToGoalArea(AAS_PointAreaNum(court), court, AAS_PointAreaNum(tower), TF_DEFAULT),
                0);
      EXPECT_GT(AAS_AreaTravelTimeToGoalArea(AAS_PointAreaNum(tower), tower, hallArea, TF_DEFAULT), 0);
    }
    // The written file is complete: the next load reads it and computes nothing.
    bot_test::server().prints.clear();
    ASSERT_EQ(api->BotLoadMap(name), 0);
    api->BotStartFrame(100);
    EXPECT_EQ(api->AAS_IsReady(), 1);
    EXPECT_EQ(printed().find("calculating reachability"), std::string::npos);
    EXPECT_EQ(printed().find("written"), std::string::npos);
    EXPECT_EQ(AAS_World().reachabilitySize, computed);
  }
}

}  // namespace
}  // namespace nav_test
