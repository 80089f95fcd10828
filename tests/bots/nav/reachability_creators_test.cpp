// Jump, teleporter, jump-pad, lift, bobbing-platform and weapon-jump reachabilities
// computed by the library on mknav worlds, and the navigation debug drawing
// through the recording host. The host answers world traces, contents and inline
// model bounds from the same mkmap description the world was generated from.
//
// Index
//   Host         world traces, contents and model bounds from the map's brushes
//   Fixture      computing a world's reachabilities and looking them up
//   Jumps        gaps between ground edges
//   Teleporters  triggers, destinations, team bits
//   Jump pads    throws, refused pads, weapon-jump targets
//   Grapple and rocket jumps
//   Lifts and bobbing platforms, unusable entities, a spent link heap
//   Debug drawing
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "nav_fixture.h"
#include "nav_testing.h"

namespace nav_test {
namespace {

// ---- Host: a host that knows the map's brushes ------------------------------------------

struct mapModel_t {
  mkmapDesc_t desc;
  mkmapCompiled_t compiled;
};

mapModel_t& mapModel() {
  static mapModel_t instance;
  return instance;
}

void inlineModelBounds(int32_t model, const float[3], float mins[3], float maxs[3], float origin[3]) {
  const auto& models = mapModel().compiled.models;
  for (int32_t k = 0; k < 3; k++) {
    if (mins) mins[k] = 0;
    if (maxs) maxs[k] = 0;
    if (origin) origin[k] = 0;
  }
  if (model < 0 || model >= static_cast<int32_t>(models.size())) {
    return;
  }
  for (int32_t k = 0; k < 3; k++) {
    if (mins) mins[k] = models[static_cast<size_t>(model)].mins[k];
    if (maxs) maxs[k] = models[static_cast<size_t>(model)].maxs[k];
  }
}

int32_t contentsAtPoint(const float p[3]) {
  const mkmapDesc_t& d = mapModel().desc;
  int32_t contents = 0;
  for (const mkmapBrush_t& b : d.models[0].brushes) {
    if (p[0] >= b.mins[0] && p[0] <= b.maxs[0] && p[1] >= b.mins[1] && p[1] <= b.maxs[1] && p[2] >= b.mins[2] &&
        p[2] <= b.maxs[2]) {
      contents |= d.shaders[static_cast<size_t>(b.shader)].contentFlags;
    }
  }
  return contents;
}

// A box swept against the world's axial brushes (each grown by the box).
void traceWorld(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3], const float end[3],
                int32_t, int32_t contentMask) {
  const mkmapDesc_t& d = mapModel().desc;
  *out = {};
  out->completedFraction = 1;
  const float zero[3] = {0, 0, 0};
  const float* lo = mins ? mins : zero;
  const float* hi = maxs ? maxs : zero;
  for (const mkmapBrush_t& b : d.models[0].brushes) {
    const mkmapShader_t& shader = d.shaders[static_cast<size_t>(b.shader)];
    if (!(shader.contentFlags & contentMask)) {
      continue;
    }
    float enter = -1, leave = 1;
    int32_t axis = -1;
    bool inside = true;
    bool miss = false;
    for (int32_t k = 0; k < 3 && !miss; k++) {
      const float bmin = b.mins[k] - hi[k], bmax = b.maxs[k] - lo[k];
      const float dir = end[k] - start[k];
      if (start[k] <= bmin || start[k] >= bmax) inside = false;
      if (dir == 0) {
        miss = start[k] <= bmin || start[k] >= bmax;
        continue;
      }
      float t0 = (bmin - start[k]) / dir, t1 = (bmax - start[k]) / dir;
      if (t0 > t1) std::swap(t0, t1);
      if (t0 > enter) {
        enter = t0;
        axis = k;
      }
      leave = std::min(leave, t1);
      miss = enter >= leave;
    }
    if (inside) {
      out->startedSolid = 1;
      out->completedFraction = 0;
      std::memcpy(out->stopPosition, start, sizeof(out->stopPosition));
      return;
    }
    if (miss || axis < 0 || enter < 0 || enter >= out->completedFraction) {
      continue;
    }
    out->completedFraction = enter;
    out->hitPlane = {};
    out->hitPlane.normal[axis] = end[axis] > start[axis] ? -1.0f : 1.0f;
    out->surfaceFlags = shader.surfaceFlags;
    out->contents = shader.contentFlags;
  }
  for (int32_t k = 0; k < 3; k++) {
    out->stopPosition[k] = start[k] + out->completedFraction * (end[k] - start[k]);
  }
}

// ---- Fixture ------------------------------------------------------------------------

struct foundReach_t {
  int32_t from;
  navReachability_t reach;
};

class ReachX : public NavWorld {
 protected:
  void SetUp() override {
    mapModel() = {};
    botlibHost_t table = host();
    table.InlineModelBounds = inlineModelBounds;
    table.ContentsAtPoint = contentsAtPoint;
    table.TraceWorld = traceWorld;
    startLibrary(table);
    AAS_DebugDrawResetForTests();
  }
  void TearDown() override {
    stopLibrary();
    AAS_DebugDrawResetForTests();
  }

  // Generates the world of text without reachabilities, loads it and runs frames
  // until the library has computed them.
  void compute(const std::string& text) {
    std::string error;
    ASSERT_TRUE(Mkmap_ParseText(text, &mapModel().desc, &error)) << error;
    ASSERT_TRUE(Mkmap_Compile(mapModel().desc, &mapModel().compiled, &error)) << error;
    entityText() = mapModel().compiled.entityText;
    const mknavWorld_t world = uncomputed(text);
    files().files["maps/test.aas"] = fileOf(world);
    api->BotLibSetVariable("sv_mapChecksum", std::to_string(world.bspChecksum).c_str());
    ASSERT_EQ(api->BotLoadMap("test"), 0) << bot_test::printedText();
    for (int32_t frame = 0; frame < static_cast<int32_t>(world.areas.size()) + 10 && !api->AAS_IsReady(); frame++) {
      api->BotStartFrame(0.05f * static_cast<float>(frame + 1));
    }
    ASSERT_EQ(api->AAS_IsReady(), 1) << bot_test::printedText();
  }

  static int32_t areaAt(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return AAS_PointAreaNum(p);
  }

  // Every stored reachability of the travel type (low 24 bits), with the area it leaves.
  static std::vector<foundReach_t> reachesOfType(int32_t type) {
    const navWorld_t& w = AAS_World();
    std::vector<foundReach_t> found;
    for (int32_t area = 1; area < w.numAreas; area++) {
      const navAreaSettings_t& s = w.areaSettings[area];
      for (int32_t i = 0; i < s.numReach; i++) {
        const navReachability_t& r = w.reachability[s.firstReach + i];
        if ((r.travelType & 0xffffff) == type) {
          found.push_back({area, r});
        }
      }
    }
    return found;
  }

  static const navReachability_t* reachBetween(int32_t from, int32_t to, int32_t type) {
    const navWorld_t& w = AAS_World();
    const navAreaSettings_t& s = w.areaSettings[from];
    for (int32_t i = 0; i < s.numReach; i++) {
      const navReachability_t& r = w.reachability[s.firstReach + i];
      if (r.areaNum == to && (r.travelType & 0xffffff) == type) {
        return &r;
      }
    }
    return nullptr;
  }

  static bool anyReach(int32_t from, int32_t to) {
    const navWorld_t& w = AAS_World();
    const navAreaSettings_t& s = w.areaSettings[from];
    for (int32_t i = 0; i < s.numReach; i++) {
      if (w.reachability[s.firstReach + i].areaNum == to) return true;
    }
    return false;
  }

  static int32_t entityOfClass(const char* name) {
    for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
      char value[128];
      if (AAS_BspEntityValue(ent, "classname", value, sizeof(value)) && std::strcmp(value, name) == 0) return ent;
    }
    return 0;
  }

  static float distance(const float a[3], const float b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  }

};

#define EXPECT_NEAR3(point, x, y, z, tolerance)  \
  do {                                           \
    EXPECT_NEAR((point)[0], (x), (tolerance));   \
    EXPECT_NEAR((point)[1], (y), (tolerance));   \
    EXPECT_NEAR((point)[2], (z), (tolerance));   \
  } while (0)

// ---- Jumps --------------------------------------------------------------------------

// Two platforms across a pit, their faces halfGap either side of x 0, the pit
// floor at 0 and, when asked, lava up to the left platform's top.
std::string pitWorld(int32_t halfGap, int32_t rightHeight, int32_t leftHeight, bool lava) {
  // The lava keeps to the part of the pit a bot's origin can enter, so it splits no area above.
  const std::string pool = lava ? "brush " + std::to_string(15 - halfGap) + " -256 0 " + std::to_string(halfGap - 15) +
                                      " 256 " + std::to_string(leftHeight) + " shader textures/test/lava\n"
                                : "";
  return "shader textures/test/lava contents lava\nroom -512 -256 0 512 256 256\n" + pool +
         "brush -512 -256 0 " + std::to_string(-halfGap) + " 256 " + std::to_string(leftHeight) + "\n" +
         "brush " + std::to_string(halfGap) + " -256 0 512 256 " + std::to_string(rightHeight) + "\n" +
         "entity info_player_start origin \"-300 0 " + std::to_string(leftHeight + 40) + "\"\n";
}

TEST_F(ReachX, GapsBetweenGroundEdgesGiveRunOffsAndJumpsOfTheExpectedCost) {
  struct gapCase_t {
    const char* name;
    int32_t halfGap;      // brush faces at -halfGap and +halfGap (origin-space edges 15 closer)
    int32_t rightHeight;  // the left top is at 64
    int32_t leftHeight;
    bool lava;
    int32_t type;         // 0: no link across
    int32_t time;
  };
  // The runs are predicted with the ground friction of their first frame, which
  // takes most of a run's speed: across a gap a bot only lands by stepping up onto
  // the far edge, so the links come from narrow gaps.
  const gapCase_t cases[] = {
      // 10 apart at one height: run off at 400, 10 * 240 / 320 + 300.
      {"a 10-unit gap", 20, 64, 64, false, TT_LEDGE_DROP, 307},
      // A pit floor 30 below (within the barrier height): one walks down and across...
      {"a shallow pit", 20, 30, 30, false, 0, 0},
      // ...unless it is full of lava.
      {"a shallow pit of lava", 20, 30, 30, true, TT_LEDGE_DROP, 307},
      // 4 units or closer is no gap worth a jump.
      {"a 4-unit gap", 17, 64, 64, false, 0, 0},
      // Farther than any jump.
      {"a 500-unit gap", 265, 64, 64, false, 0, 0},
  };
  for (const gapCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    compute(pitWorld(c.halfGap, c.rightHeight, c.leftHeight, c.lava));
    const int32_t left = areaAt(-300, 0, static_cast<float>(c.leftHeight) + 40);
    const int32_t right = areaAt(300, 0, static_cast<float>(c.rightHeight) + 40);
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    ASSERT_NE(left, right);
    const navReachability_t* jump = reachBetween(left, right, TT_JUMP);
    const navReachability_t* drop = reachBetween(left, right, TT_LEDGE_DROP);
    if (!c.type) {
      EXPECT_EQ(jump, nullptr);
      EXPECT_EQ(drop, nullptr);
      continue;
    }
    const navReachability_t* r = c.type == TT_JUMP ? jump : drop;
    ASSERT_NE(r, nullptr) << bot_test::printedText();
    EXPECT_EQ(c.type == TT_JUMP ? drop : jump, nullptr);
    const float edge = static_cast<float>(c.halfGap - 15);
    EXPECT_NEAR3(r->start, -edge, 0, static_cast<float>(c.leftHeight) + 24, 1);
    EXPECT_NEAR3(r->end, edge, 0, static_cast<float>(c.rightHeight) + 24, 1);
    EXPECT_NEAR(r->travelTime, c.time, 1);
    EXPECT_EQ(r->faceNum, 0);
    EXPECT_EQ(r->edgeNum, 0);
    // Nobody jumps out of the pit onto a top 64 above its floor.
    const int32_t pit = areaAt(0, 0, 40);
    ASSERT_GT(pit, 0);
    EXPECT_FALSE(reachBetween(pit, left, TT_JUMP));
    EXPECT_FALSE(reachBetween(pit, right, TT_JUMP));
  }
}

// ---- Teleporters --------------------------------------------------------------------

std::string teleportWorld(const std::string& triggerKeys, const std::string& destination) {
  return "room -256 -256 0 256 256 128\n"
         "room 512 -256 0 1024 256 128\n"
         "model trigger_teleport " + triggerKeys + "\n"
         "brush -200 -32 0 -136 32 64\n"
         "end\n" + destination +
         "entity info_player_start origin \"0 0 40\"\n"
         "entity info_player_deathmatch origin \"700 0 40\"\n";
}

TEST_F(ReachX, TeleportersLeadFromTheirTriggerAreasToWhereTheBotComesToRest) {
  struct teleportCase_t {
    const char* name;
    std::string triggerKeys;
    std::string destination;
    int32_t teamBits;
    const char* message;  // printed when the trigger is refused; null when a link is made
    bool driftsAlongY;    // the destination's angle sends the bot along +y while it falls
  };
  const std::string dest = "entity misc_teleporter_dest targetname tp1 origin \"768 0 60\"";
  const teleportCase_t cases[] = {
      {"a teleporter", "target tp1", dest + "\n", 0, nullptr, false},
      {"one not for team 2", "target tp1 bot_notteam 2", dest + "\n", 1 << 25, nullptr, false},
      {"one not for team 1", "target tp1 bot_notteam 1", dest + "\n", 1 << 24, nullptr, false},
      {"a destination facing +y", "target tp1", dest + " angle 90\n", 0, nullptr, true},
      {"a trigger without target", "", dest + "\n", 0, "3:trigger_teleport at 0 0 0 without target\n", false},
      {"a missing destination", "target nowhere", dest + "\n", 0,
       "3:teleporter without misc_teleporter_dest (nowhere)\n", false},
      {"a destination without origin", "target tp1", "entity misc_teleporter_dest targetname tp1\n", 0,
       "3:teleporter destination (tp1) without origin\n", false},
  };
  for (const teleportCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    compute(teleportWorld(c.triggerKeys, c.destination));
    const int32_t trigger = areaAt(-168, 0, 40);
    const int32_t arrival = areaAt(768, 0, 40);
    ASSERT_GT(trigger, 0);
    ASSERT_GT(arrival, 0);
    EXPECT_TRUE(AAS_AreaIsTeleporter(trigger));
    EXPECT_NE(bot_test::printedText().find("1:trigger_teleport model = \"*1\"\n"), std::string::npos);
    const std::vector<foundReach_t> teleports = reachesOfType(TT_TELEPORT);
    if (c.message) {
      EXPECT_NE(bot_test::printedText().find(c.message), std::string::npos) << bot_test::printedText();
      EXPECT_TRUE(teleports.empty());
      continue;
    }
    ASSERT_EQ(teleports.size(), 1u);
    const navReachability_t& r = teleports[0].reach;
    EXPECT_EQ(teleports[0].from, trigger);
    EXPECT_EQ(r.areaNum, areaAt(r.end[0], r.end[1], r.end[2] + 1)) << "the area the bot comes to rest in";
    EXPECT_EQ(r.travelType, TT_TELEPORT | c.teamBits);
    EXPECT_NEAR3(r.start, -168, 0, 32, 0.01);
    // The bot falls from the destination onto the floor (origins at 24).
    EXPECT_NEAR(r.end[2], 24, 1);
    EXPECT_NEAR(r.end[0], 768, 1);
    if (c.driftsAlongY) {
      EXPECT_GT(r.end[1], 50);
    } else {
      EXPECT_NEAR(r.end[1], 0, 1);
    }
    EXPECT_EQ(r.travelTime, static_cast<uint16_t>(AAS_World().moveSettings.rs_teleport));
    // Out of a teleporter the only way on is its trigger; nothing but it leaves the room.
    EXPECT_FALSE(anyReach(areaAt(0, 0, 40), arrival));
  }
}

TEST_F(ReachX, ATriggerOverSeveralTeleporterAreasGivesEachALinkToTheSameArrival) {
  // A pillar in a corner whose lines cut the trigger's areas apart.
  compute(teleportWorld("target tp1", "entity misc_teleporter_dest targetname tp1 origin \"768 0 60\"\n") +
          "brush -180 200 0 -160 240 128\n");
  std::set<int32_t> teleporters;
  for (int32_t area = 1; area < AAS_World().numAreas; area++) {
    if (AAS_AreaIsTeleporter(area)) teleporters.insert(area);
  }
  ASSERT_GE(teleporters.size(), 2u);
  const std::vector<foundReach_t> teleports = reachesOfType(TT_TELEPORT);
  ASSERT_EQ(teleports.size(), teleporters.size());
  for (const foundReach_t& f : teleports) {
    EXPECT_EQ(teleporters.count(f.from), 1u);
    EXPECT_EQ(f.reach.areaNum, teleports[0].reach.areaNum);
  }
}

// ---- Jump pads --------------------------------------------------------------------------

std::string jumpPadWorld(const std::string& target) {
  return "room -512 -256 0 1024 256 512\n"
         "brush 128 -256 0 1024 256 128\n"
         "model trigger_push target pad1\n"
         "brush -300 -32 0 -236 32 8\n"
         "end\n" +
         target + "entity info_player_start origin \"-128 0 40\"\n";
}

TEST_F(ReachX, AJumpPadThrowsOntoTheLedgeItAimsAt) {
  compute(jumpPadWorld("entity target_position targetname pad1 origin \"300 0 400\"\n"));
  const int32_t pad = areaAt(-268, 0, 26);
  const int32_t ledge = areaAt(600, 0, 160);
  ASSERT_GT(pad, 0);
  ASSERT_GT(ledge, 0);
  EXPECT_TRUE(AAS_TestJumpPadContents(pad));
  EXPECT_NE(bot_test::printedText().find("1:found a trigger_push with velocity"), std::string::npos);
  float origin[3], absMins[3], absMaxs[3], velocity[3];
  ASSERT_EQ(AAS_ReadJumpPad(entityOfClass("trigger_push"), origin, absMins, absMaxs, velocity), 1);
  const navReachability_t* r = reachBetween(pad, ledge, TT_JUMP_PAD);
  ASSERT_NE(r, nullptr) << bot_test::printedText();
  EXPECT_EQ(r->faceNum, static_cast<int32_t>(velocity[2]));
  EXPECT_EQ(r->edgeNum, static_cast<int32_t>(std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1])));
  EXPECT_EQ(r->travelTime, 250);
  EXPECT_NEAR3(r->start, -268, 0, 24.125, 0.5);
  EXPECT_NEAR(r->end[2], 152, 2);
  // The pad gives no link anywhere but where it throws.
  for (const foundReach_t& f : reachesOfType(TT_JUMP_PAD)) {
    EXPECT_EQ(f.reach.areaNum, ledge);
  }
  // The area an item on the pad is routed through is the pad.
  const float itemMins[3] = {-15, -15, -15}, itemMaxs[3] = {15, 15, 15};
  const float onLedge[3] = {r->end[0], r->end[1], r->end[2]};
  EXPECT_EQ(AAS_JumpPadBestArea(onLedge, itemMins, itemMaxs), pad);
  const float elsewhere[3] = {-128, 200, 40};
  EXPECT_EQ(AAS_JumpPadBestArea(elsewhere, itemMins, itemMaxs), 0);
}

TEST_F(ReachX, AJumpPadThatCannotThrowIsRefusedWithItsReason) {
  struct padCase_t {
    const char* name;
    const char* target;
    const char* message;
  };
  const padCase_t cases[] = {
      {"no target entity", "", "1:trigger_push without target entity pad1\n"},
      // A destination below the pad would need the root of a negative number.
      {"a target below", "entity target_position targetname pad1 origin \"300 0 -100\"\n",
       "1:trigger_push without time\n"},
      {"a target level with it", "entity target_position targetname pad1 origin \"300 0 4\"\n",
       "1:trigger_push without time\n"},
  };
  for (const padCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    compute(jumpPadWorld(c.target));
    EXPECT_NE(bot_test::printedText().find(c.message), std::string::npos) << bot_test::printedText();
    EXPECT_TRUE(reachesOfType(TT_JUMP_PAD).empty());
  }
}

TEST_F(ReachX, ValuableItemsAndJumpPadsAreWeaponJumpTargets) {
  compute("room -512 -256 0 512 256 256\n"
          "model trigger_push target up\nbrush -300 -32 0 -236 32 8\nend\n"
          "model trigger_push target up\nbrush 236 -32 0 300 32 8\nend\n"
          "entity target_position targetname up origin \"0 0 200\"\n"
          "entity weapon_rocketlauncher origin \"0 100 40\"\n"
          "entity weapon_shotgun origin \"0 -100 40\"\n"
          "entity info_player_start origin \"-128 0 40\"\n");
  EXPECT_NE(bot_test::printedText().find("1:3 weapon jump areas\n"), std::string::npos) << bot_test::printedText();
  const navWorld_t& w = AAS_World();
  EXPECT_TRUE(w.areaSettings[areaAt(0, 100, 26)].areaFlags & AF_WEAPON_JUMP_TARGET);
  EXPECT_TRUE(w.areaSettings[areaAt(-268, 0, 26)].areaFlags & AF_WEAPON_JUMP_TARGET);
  EXPECT_TRUE(w.areaSettings[areaAt(268, 0, 26)].areaFlags & AF_WEAPON_JUMP_TARGET);
}

// ---- Grapple and rocket jumps ---------------------------------------------------------------

// A floor, a ledge 150 high and behind it a wall up to the ceiling.
const char* const GRAPPLE_WALL =
    "room -1024 -256 0 512 256 384\n"
    "brush 100 -256 0 300 256 150\n"
    "brush 300 -256 0 512 256 384\n"
    "entity info_player_start origin \"-500 0 40\"\n";

TEST_F(ReachX, GrapplePullsUpToTheLedgeBelowAWallOnlyWhenWanted) {
  for (const char* wanted : {"0", "1"}) {
    SCOPED_TRACE(std::string("grapplereach ") + wanted);
    TearDown();
    SetUp();
    api->BotLibSetVariable("grapplereach", wanted);
    compute(GRAPPLE_WALL);
    const int32_t floor = areaAt(-500, 0, 40);
    const int32_t ledge = areaAt(200, 0, 200);
    ASSERT_GT(floor, 0);
    ASSERT_GT(ledge, 0);
    const std::vector<foundReach_t> grapples = reachesOfType(TT_GRAPPLE);
    if (wanted[0] == '0') {
      EXPECT_TRUE(grapples.empty());
      continue;
    }
    const navReachability_t* r = reachBetween(floor, ledge, TT_GRAPPLE);
    ASSERT_NE(r, nullptr) << bot_test::printedText();
    EXPECT_NEAR(r->start[2], 24, 0.5) << "from the floor below the area's centre";
    EXPECT_GT(r->end[2], 174) << "hooked above the ledge";
    EXPECT_NE(r->faceNum, 0) << "the wall face";
    EXPECT_EQ(r->travelTime, static_cast<uint16_t>(distance(r->start, r->end) * 0.25f +
                                                   AAS_World().moveSettings.rs_startgrapple));
    for (const foundReach_t& f : grapples) {
      EXPECT_NE(f.from, f.reach.areaNum);
      EXPECT_TRUE(AAS_AreaIsGrounded(f.reach.areaNum));
    }
  }
}

TEST_F(ReachX, RocketJumpsLeadOnlyToWeaponJumpTargets) {
  struct rocketCase_t {
    const char* name;
    const char* onLedge;
    bool target;  // the ledge's area is flagged
    bool link;    // and a rocket jump lands there
  };
  const rocketCase_t cases[] = {
      // The predicted jump comes down onto the ledge's ground without hitting it
      // inside a frame, so it stops on the ground and not by landing in the area.
      {"a rocket launcher on the ledge", "entity weapon_rocketlauncher origin \"200 0 180\"\n", true, false},
      // A jump pad on the ledge is a target too; entering it ends the jump there.
      {"a jump pad on the ledge",
       "model trigger_push target up\nbrush 170 -32 150 230 32 158\nend\n"
       "entity target_position targetname up origin \"200 0 400\"\n",
       true, true},
      // Nothing there is worth the jump.
      {"a shotgun on the ledge", "entity weapon_shotgun origin \"200 0 180\"\n", false, false},
  };
  for (const rocketCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    compute(std::string("room -256 -256 0 512 256 256\nbrush 100 -256 0 300 256 150\n") + c.onLedge +
            "entity info_player_start origin \"-128 0 40\"\n");
    const int32_t floor = areaAt(-128, 0, 40);
    const int32_t ledge = areaAt(200, 0, 176);
    ASSERT_GT(floor, 0);
    ASSERT_GT(ledge, 0);
    EXPECT_EQ((AAS_World().areaSettings[ledge].areaFlags & AF_WEAPON_JUMP_TARGET) != 0, c.target);
    const navReachability_t* r = reachBetween(floor, ledge, TT_ROCKET_JUMP);
    for (const foundReach_t& f : reachesOfType(TT_ROCKET_JUMP)) {
      EXPECT_TRUE(AAS_World().areaSettings[f.reach.areaNum].areaFlags & AF_WEAPON_JUMP_TARGET);
    }
    if (!c.link) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr) << bot_test::printedText();
    EXPECT_EQ(r->travelTime, static_cast<uint16_t>(AAS_World().moveSettings.rs_rocketjump));
    EXPECT_EQ(r->faceNum, 0);
    EXPECT_NEAR(r->end[0], 200, 31) << "the middle of the pad's ground";
    EXPECT_NEAR(r->end[2], 174, 0.5);
  }
}

// ---- Lifts and bobbing platforms -----------------------------------------------------------

TEST_F(ReachX, ALiftLeadsFromTheFloorAroundItsFootUpToTheLedgeBesideItsTop) {
  struct liftCase_t {
    const char* name;
    const char* plat;
    int32_t ledgeTop;
    int32_t height;  // the travel height the links carry
  };
  const liftCase_t cases[] = {
      // The platform's top is flush with the ledge (112) and lowers by 96.
      {"a lift with its height", "plat 0 -64 96 128 64 112 height 96", 112, 96},
      // Without a height it travels its own height less the lip: 100 - 8.
      {"a lift of its own height", "plat 0 -64 0 128 64 100", 100, 92},
      // A negative speed would make the ride's time negative: the default speed is taken.
      {"a lift with a negative speed", "plat 0 -64 96 128 64 112 height 96 speed -5", 112, 96},
  };
  for (const liftCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    compute("room -512 -256 0 512 256 256\nbrush 128 -256 0 512 256 " + std::to_string(c.ledgeTop) + "\n" + c.plat +
            "\nentity info_player_start origin \"-256 0 40\"\n");
    const int32_t floor = areaAt(-256, 0, 40);
    const int32_t ledge = areaAt(300, 0, static_cast<float>(c.ledgeTop) + 40);
    ASSERT_GT(floor, 0);
    ASSERT_GT(ledge, 0);
    const navReachability_t* r = reachBetween(floor, ledge, TT_ELEVATOR);
    ASSERT_NE(r, nullptr) << bot_test::printedText();
    EXPECT_EQ(r->faceNum, 1) << "the platform's model";
    EXPECT_EQ(r->edgeNum, c.height) << "its travel height";
    // height * 100 / the default speed 200, plus the start cost.
    EXPECT_EQ(r->travelTime, static_cast<uint16_t>(c.height / 2 + AAS_World().moveSettings.rs_startelevator));
    EXPECT_LT(r->start[2], 24 + 20) << "at the foot";
    EXPECT_GT(r->end[2], static_cast<float>(c.ledgeTop) + 24) << "above the ledge's floor";
    EXPECT_GT(r->end[0], 113);
    // The lift only goes up: every ride ends on the ledge, none leaves it.
    for (const foundReach_t& f : reachesOfType(TT_ELEVATOR)) {
      EXPECT_NE(f.from, ledge);
      EXPECT_EQ(f.reach.areaNum, ledge);
    }
  }
}

TEST_F(ReachX, AFuncPlatWithoutAUsableModelIsReported) {
  compute("room -512 -256 0 512 256 256\n"
          "entity func_plat model \"*0\"\n"
          "entity func_plat height 20\n"
          "entity info_player_start origin \"-256 0 40\"\n");
  EXPECT_NE(bot_test::printedText().find("3:func_plat with invalid model number\n"), std::string::npos);
  EXPECT_NE(bot_test::printedText().find("3:func_plat without model\n"), std::string::npos);
  EXPECT_TRUE(reachesOfType(TT_ELEVATOR).empty());
}

std::string bobWorld(const char* spawnFlags) {
  return std::string("room -512 -256 0 512 256 256\n"
                     "brush -512 -256 0 -160 256 144\n"
                     "brush 160 -256 0 512 256 144\n"
                     "model func_bobbing height 96 spawnflags ") +
         spawnFlags +
         "\nbrush -64 -64 128 64 64 144\nend\n"
         "entity info_player_start origin \"-300 0 176\"\n";
}

TEST_F(ReachX, AHorizontalBobbingPlatformCarriesBotsBothWaysAcrossThePit) {
  compute(bobWorld("1"));
  const int32_t left = areaAt(-300, 0, 176);
  const int32_t right = areaAt(300, 0, 176);
  ASSERT_GT(left, 0);
  ASSERT_GT(right, 0);
  const navReachability_t* there = reachBetween(left, right, TT_FUNC_BOB);
  const navReachability_t* back = reachBetween(right, left, TT_FUNC_BOB);
  ASSERT_NE(there, nullptr) << bot_test::printedText();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(there->faceNum, 1 + 65536) << "model 1, spawnflags 1";
  // The run from x -96 to 96, packed as start << 16 plus the end's low 16 bits.
  EXPECT_EQ(there->edgeNum, static_cast<int32_t>((static_cast<uint32_t>(-96) << 16) + 96u));
  EXPECT_EQ(back->edgeNum, static_cast<int32_t>((96u << 16) + (static_cast<uint32_t>(-96) & 0xffffu)));
  EXPECT_EQ(there->travelTime, static_cast<uint16_t>(AAS_World().moveSettings.rs_funcbob));
  EXPECT_LT(there->start[0], -145) << "starts on the left ledge";
  EXPECT_GE(there->end[0], 144.5f) << "ends on the right ledge";
  // Nobody rides from or down to the pit floor 144 below.
  const int32_t pit = areaAt(0, 0, 40);
  for (const foundReach_t& f : reachesOfType(TT_FUNC_BOB)) {
    SCOPED_TRACE(std::to_string(f.from) + " -> " + std::to_string(f.reach.areaNum) + " from " +
                 std::to_string(f.reach.start[0]) + " " + std::to_string(f.reach.start[2]) + " to " +
                 std::to_string(f.reach.end[0]) + " " + std::to_string(f.reach.end[2]));
    EXPECT_NE(f.from, pit);
    EXPECT_NE(f.reach.areaNum, pit);
  }
}

TEST_F(ReachX, AVerticalBobbingPlatformOnlyLiftsBotsFromItsLowEnd) {
  // A narrow pit between two ledges 128 high; the platform's top runs from 2 above
  // the pit floor up to 2 above the ledges.
  compute("room -512 -256 0 512 256 256\n"
          "brush -512 -256 0 -90 256 128\n"
          "brush 90 -256 0 512 256 128\n"
          "model func_bobbing height 64\nbrush -60 -60 58 60 60 66\nend\n"
          "entity info_player_start origin \"-300 0 160\"\n");
  const int32_t pit = areaAt(0, 0, 40);
  const int32_t left = areaAt(-300, 0, 160);
  ASSERT_GT(pit, 0);
  ASSERT_GT(left, 0);
  const navReachability_t* up = reachBetween(pit, left, TT_FUNC_BOB);
  ASSERT_NE(up, nullptr) << bot_test::printedText();
  EXPECT_EQ(up->faceNum, 1) << "model 1 without spawnflags";
  // The run along z from 62 - 64 to 62 + 64.
  EXPECT_EQ(up->edgeNum, static_cast<int32_t>((static_cast<uint32_t>(-2) << 16) + 126u));
  for (const foundReach_t& f : reachesOfType(TT_FUNC_BOB)) {
    EXPECT_NE(f.reach.areaNum, pit) << "nothing rides down from the high end";
  }
}

TEST_F(ReachX, EntitiesWithUnusableKeysLeadNowhere) {
  // Models past the map's (past the int range too), empty and negative model numbers, targets that name
  // nothing: the computation finishes and every link leads into a real area.
  compute("room -512 -256 0 512 256 256\n"
          "entity func_bobbing model \"*70000\" height 64\n"
          "entity func_plat model \"*-3\"\n"
          "entity func_plat model \"*-99999999999\"\n"
          "entity func_bobbing model \"*99999999999\" height 64\n"
          "entity trigger_push model \"\" target nowhere\n"
          "entity trigger_teleport model \"*99\" target nowhere\n"
          "entity trigger_multiple model \"*1\" target t1\n"
          "entity target_teleporter targetname t1\n"
          "entity info_player_start origin \"-256 0 40\"\n");
  EXPECT_NE(bot_test::printedText().find("3:target_teleporter without target\n"), std::string::npos);
  EXPECT_NE(bot_test::printedText().find("3:func_plat with invalid model number\n"), std::string::npos);
  const navWorld_t& w = AAS_World();
  for (int32_t i = 1; i < w.reachabilitySize; i++) {
    EXPECT_GT(w.reachability[i].areaNum, 0);
    EXPECT_LT(w.reachability[i].areaNum, w.numAreas);
  }
  for (int32_t type : {TT_TELEPORT, TT_ELEVATOR, TT_JUMP_PAD, TT_FUNC_BOB}) {
    EXPECT_TRUE(reachesOfType(type).empty()) << "travel type " << type;
  }
}

TEST_F(ReachX, EntityCreatorsMakeNothingOnceTheLinkHeapIsSpent) {
  const std::string worlds[] = {
      teleportWorld("target tp1", "entity misc_teleporter_dest targetname tp1 origin \"768 0 60\"\n"),
      jumpPadWorld("entity target_position targetname pad1 origin \"300 0 400\"\n"),
      "room -512 -256 0 512 256 256\nbrush 128 -256 0 512 256 112\nplat 0 -64 96 128 64 112 height 96\n"
      "entity info_player_start origin \"-256 0 40\"\n",
      bobWorld("1"),
  };
  for (const std::string& text : worlds) {
    SCOPED_TRACE(text);
    TearDown();
    SetUp();
    compute(text);
    AAS_SetupReachLinkHeap();
    int32_t taken = 0;
    while (AAS_TakeReachLink()) taken++;
    EXPECT_EQ(taken, AAS_MAX_REACHABILITYSIZE);
    bot_test::server().prints.clear();
    AAS_MakeJumpPadReaches();
    AAS_MakeTeleportReaches();
    AAS_MakeElevatorReaches();
    AAS_MakeFuncBobReaches();
    for (int32_t area = 1; area < AAS_World().numAreas; area++) {
      EXPECT_EQ(AAS_ReachLinkList(area), nullptr) << "area " << area;
    }
    AAS_ShutdownReachLinkHeap();
  }
}

// ---- Debug drawing --------------------------------------------------------------------------

class ReachXDebug : public ReachX {
 protected:
  void SetUp() override {
    ReachX::SetUp();
    world = generate(ROOM);
    files().files["maps/room.aas"] = fileOf(world);
    api->BotLibSetVariable("sv_mapChecksum", std::to_string(world.bspChecksum).c_str());
    ASSERT_EQ(api->BotLoadMap("room"), 0);
    api->BotStartFrame(0.05f);
    bot_test::server().prints.clear();
  }
  static std::vector<bot_test::debugLine_t>& draws() { return bot_test::server().lineDraws; }
  mknavWorld_t world;
};

TEST_F(ReachXDebug, PooledLinesTakeOneSlotEachUntilTheyAreCleared) {
  const float a[3] = {0, 0, 0}, b[3] = {10, 0, 0};
  for (int32_t i = 0; i < 1025; i++) {
    AAS_DrawDebugLine(a, b, 1);
  }
  EXPECT_EQ(draws().size(), 1024u) << "the 1025th line finds no slot";
  EXPECT_EQ(bot_test::server().linesAllocated, 1024);
  AAS_ClearDebugLines();
  ASSERT_EQ(bot_test::server().releasedLines.size(), 1024u);
  EXPECT_EQ(bot_test::server().releasedLines.front(), 1);
  AAS_DrawDebugLine(a, b, 2);
  ASSERT_EQ(draws().size(), 1025u);
  EXPECT_EQ(draws().back().id, 1025) << "slot 1 takes a new line from the engine";
  // An engine without lines left draws nothing, and lasting lines are never released.
  bot_test::server().lineLimit = bot_test::server().linesAllocated;
  AAS_DrawDebugLine(a, b, 3);
  AAS_DrawLastingLine(a, b, 3);
  EXPECT_EQ(draws().size(), 1025u);
  bot_test::server().lineLimit = -1;
  AAS_DrawLastingLine(a, b, 4);
  AAS_ClearDebugLines();
  EXPECT_EQ(bot_test::server().releasedLines.back(), 1025) << "the lasting line stays";
}

TEST_F(ReachXDebug, ShapesAreDrawnWithTheirStrokesAndColours) {
  struct line_t {
    float start[3];
    float end[3];
    int32_t colour;
  };
  struct shapeCase_t {
    const char* name;
    void (*draw)();
    std::vector<line_t> lines;
  };
  const shapeCase_t cases[] = {
      {"a vertical arrow has its head strokes along x",
       [] {
         const float s[3] = {0, 0, 0}, e[3] = {0, 0, 100};
         AAS_DrawArrowLine(s, e, 3, 4);
       },
       {{{0, 0, 0}, {0, 0, 100}, 3}, {{6, 0, 94}, {0, 0, 100}, 4}, {{-6, 0, 94}, {0, 0, 100}, 4}}},
      {"a level arrow has its head strokes beside it",
       [] {
         const float s[3] = {0, 0, 0}, e[3] = {100, 0, 0};
         AAS_DrawArrowLine(s, e, 1, 2);
       },
       {{{0, 0, 0}, {100, 0, 0}, 1}, {{94, -6, 0}, {100, 0, 0}, 2}, {{94, 6, 0}, {100, 0, 0}, 2}}},
      {"a plane sign crosses on the plane",
       [] {
         const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
         AAS_DrawPlaneSign(p, 2, n, 10, 5);
       },
       {{{-6, -6, 10}, {6, 6, 10}, 5}, {{6, -6, 10}, {-6, 6, 10}, 5}}},
      {"a plane running along the axis draws nothing",
       [] {
         const float p[3] = {0, 0, 0}, n[3] = {1, 0, 0};
         AAS_DrawPlaneSign(p, 2, n, 10, 5);
       },
       {}},
      {"an axis cross",
       [] {
         const float p[3] = {1, 2, 3};
         AAS_DrawAxisCross(p, 2, 4);
       },
       {{{-3, 2, 3}, {5, 2, 3}, 2}, {{1, -2, 3}, {1, 6, 3}, 2}, {{1, 2, -1}, {1, 2, 7}, 2}}},
      {"a lasting cross draws each stroke twice",
       [] {
         const float p[3] = {0, 0, 0};
         AAS_DrawLastingCross(p, 1, 1);
       },
       {{{-1, 0, 0}, {1, 0, 0}, 1},
        {{-1, 0, 0}, {1, 0, 0}, 1},
        {{0, -1, 0}, {0, 1, 0}, 1},
        {{0, -1, 0}, {0, 1, 0}, 1},
        {{0, 0, -1}, {0, 0, 1}, 1},
        {{0, 0, -1}, {0, 0, 1}, 1}}},
  };
  for (const shapeCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    draws().clear();
    AAS_ClearDebugLines();
    c.draw();
    ASSERT_EQ(draws().size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_NEAR3(draws()[i].start, c.lines[i].start[0], c.lines[i].start[1], c.lines[i].start[2], 1e-4);
      EXPECT_NEAR3(draws()[i].end, c.lines[i].end[0], c.lines[i].end[1], c.lines[i].end[2], 1e-4);
      EXPECT_EQ(draws()[i].colour, c.lines[i].colour);
    }
  }
  // A box outline: twelve edges in colour 1, each one unit side of the cube.
  draws().clear();
  AAS_ClearDebugLines();
  const float origin[3] = {10, 10, 10}, mins[3] = {-1, -1, -1}, maxs[3] = {1, 1, 1};
  AAS_DrawBoxOutline(origin, mins, maxs);
  ASSERT_EQ(draws().size(), 12u);
  for (const auto& d : draws()) {
    EXPECT_EQ(d.colour, 1);
    EXPECT_NEAR(distance(d.start, d.end), 2, 1e-4);
  }
}

TEST_F(ReachXDebug, FacesAndAreasAreDrawnFromTheirEdges) {
  const navWorld_t& w = AAS_World();
  const int32_t area = areaAt(0, 0, 40);
  ASSERT_GT(area, 0);
  const navArea_t& a = w.areas[area];
  int32_t ground = 0;
  for (int32_t i = 0; i < a.numFaces && !ground; i++) {
    const int32_t f = std::abs(w.faceIndex[a.firstFace + i]);
    if (w.faces[f].faceFlags & FF_GROUND) ground = f;
  }
  ASSERT_GT(ground, 0);
  const navFace_t& face = w.faces[ground];
  ASSERT_EQ(face.numEdges, 4);

  // Face edges in colours 1 2 3 4, then the normal from the first edge's first vertex.
  AAS_DrawFaceEdges(ground);
  ASSERT_EQ(draws().size(), 5u);
  for (int32_t i = 0; i < 4; i++) EXPECT_EQ(draws()[static_cast<size_t>(i)].colour, i + 1);
  EXPECT_NEAR(draws()[4].end[2] - draws()[4].start[2], 20, 1e-4) << "a ground face's normal points up";

  // The polygon lists each edge entry's first vertex; flipped, in reverse entry order.
  AAS_DrawFacePolygon(ground, 2, 0);
  AAS_DrawFacePolygon(ground, 2, 1);
  const auto& polys = bot_test::server().polygons;
  ASSERT_EQ(polys.size(), 2u);
  ASSERT_EQ(polys[0].points.size(), 4u);
  ASSERT_EQ(polys[1].points.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(polys[0].points[i], polys[1].points[3 - i]);
  }
  EXPECT_EQ(polys[0].colour, 2);

  // Out of range face and area numbers are reported and draw nothing, negative ones too.
  const size_t before = draws().size();
  AAS_DrawFaceEdges(w.numFaces);
  AAS_DrawFacePolygon(-1, 1, 0);
  AAS_DrawAreaEdges(w.numAreas, 0);
  AAS_DrawAreaPolygons(-3, 1, 0);
  EXPECT_EQ(draws().size(), before);
  EXPECT_EQ(polys.size(), 2u);
  EXPECT_EQ(bot_test::printedText(), "3:facenum " + std::to_string(w.numFaces) + " out of range\n" +
                                         "3:facenum -1 out of range\n3:area " + std::to_string(w.numAreas) +
                                         " out of range [0, " + std::to_string(w.numAreas) + "]\n" +
                                         "3:area -3 out of range [0, " + std::to_string(w.numAreas) + "]\n");

  // A closed box area has twelve distinct edges, drawn once each in colours 1 3 2 4;
  // only the floor's four when ground faces only are asked for.
  draws().clear();
  AAS_ClearDebugLines();
  AAS_DrawAreaEdges(area, 0);
  ASSERT_EQ(draws().size(), 12u);
  const int32_t colours[4] = {1, 3, 2, 4};
  for (size_t i = 0; i < draws().size(); i++) EXPECT_EQ(draws()[i].colour, colours[i % 4]);
  draws().clear();
  AAS_ClearDebugLines();
  AAS_DrawAreaEdges(area, 1);
  EXPECT_EQ(draws().size(), 4u);
  for (const auto& d : draws()) EXPECT_EQ(d.start[2], a.mins[2]);

  // Area polygons: every face, or the ground one; a full polygon table drops them.
  bot_test::server().polygons.clear();
  AAS_DrawAreaPolygons(area, 3, 0);
  EXPECT_EQ(polys.size(), static_cast<size_t>(a.numFaces));
  AAS_ClearDebugPolygons();
  EXPECT_EQ(bot_test::server().removedPolygons.size(), 2u + static_cast<size_t>(a.numFaces));
  bot_test::server().polygons.clear();
  AAS_DrawAreaPolygons(area, 3, 1);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].colour, 3);
}

TEST_F(ReachXDebug, TheClusterFloodShowsTheGroundOfEveryAreaItReaches) {
  TearDown();
  ReachX::SetUp();
  world = generate(TWO_ROOMS);
  files().files["maps/rooms.aas"] = fileOf(world);
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(world.bspChecksum).c_str());
  ASSERT_EQ(api->BotLoadMap("rooms"), 0);
  api->BotStartFrame(0.05f);
  const navWorld_t& w = AAS_World();
  std::set<std::vector<std::array<float, 3>>> grounds;
  for (int32_t f = 1; f < w.numFaces; f++) {
    if (!(w.faces[f].faceFlags & FF_GROUND)) continue;
    bot_test::server().polygons.clear();
    AAS_DrawFacePolygon(f, 1, 0);
    grounds.insert(bot_test::server().polygons.back().points);
  }
  AAS_ClearDebugPolygons();
  bot_test::server().polygons.clear();
  const float point[3] = {-128, 0, 40};
  AAS_ShowClusterFlood(point);
  std::set<std::vector<std::array<float, 3>>> shown;
  for (const auto& p : bot_test::server().polygons) {
    EXPECT_EQ(p.colour, 1);
    shown.insert(p.points);
  }
  EXPECT_EQ(shown, grounds) << "both rooms are one cluster and joined through the doorway";
  // Without memory for its flags the flood shows nothing.
  bot_test::server().polygons.clear();
  bot_test::server().zoneFailAfter = 0;
  AAS_ShowClusterFlood(point);
  bot_test::server().zoneFailAfter = -1;
  EXPECT_TRUE(bot_test::server().polygons.empty());
}

TEST_F(ReachXDebug, CyclingShowsEachReachabilityOfAnAreaInTurn) {
  TearDown();
  ReachX::SetUp();
  world = generate(STAIRS);
  connectAreas(&world);
  files().files["maps/stairs.aas"] = fileOf(world);
  api->BotLibSetVariable("sv_mapChecksum", std::to_string(world.bspChecksum).c_str());
  ASSERT_EQ(api->BotLoadMap("stairs"), 0);
  api->BotStartFrame(0.05f);
  const navWorld_t& w = AAS_World();
  int32_t area = 0;
  for (int32_t a = 1; a < w.numAreas && !area; a++) {
    if (w.areaSettings[a].numReach >= 2) area = a;
  }
  ASSERT_GT(area, 0);
  const navAreaSettings_t& s = w.areaSettings[area];
  // Each frame shows the current reachability's arrow; record which one it is.
  std::vector<int32_t> shown;
  for (int32_t frame = 1; frame <= 100; frame++) {
    api->BotStartFrame(0.1f * static_cast<float>(frame));
    AAS_ClearDebugLines();
    draws().clear();
    AAS_CycleAreaReaches(area);
    int32_t index = -1;
    for (int32_t i = 0; i < s.numReach; i++) {
      const navReachability_t& r = w.reachability[s.firstReach + i];
      for (const auto& d : draws()) {
        if (d.colour == 3 && distance(d.start, r.start) < 1e-3 && distance(d.end, r.end) < 1e-3) index = i;
      }
    }
    if (index >= 0 && (shown.empty() || shown.back() != index)) shown.push_back(index);
  }
  // Ten seconds at 1.5 each: six changes, wrapping back to the first.
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 6; i++) expected.push_back(i % s.numReach);
  EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace nav_test
