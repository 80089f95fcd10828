// World sectors: the tree's splits, linking (sectors, packed sizes, absolute bounds,
// clusters and areas, entities outside the world, bad records), box queries,
// traces against the world and entities (owners, content masks, capsules) and
// point contents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "server_fixture.h"
#include "server_testing.h"

namespace {

using namespace svtest;

class SvWorld : public ServerTest {};

const vec3_t kZero = {0, 0, 0};
const vec3_t kPlayerMins = {-15, -15, -24};
const vec3_t kPlayerMaxs = {15, 15, 32};

// A room 4096 x 1024 inside (walls 16 thick) and a square one.
const char* kWideRoom = "room 0 0 0 4096 1024 256\n";
const char* kSquareRoom = "room -256 -256 0 256 256 256\n";

int32_t sectorIndex(const svEntity_t& ent) { return static_cast<int32_t>(ent.sector - svSectors()); }

TEST_F(SvWorld, TheTreeSplitsTheLongerHorizontalAxisAndGivesTiesToY) {
  struct treeCase_t {
    const char* map;
    int32_t axes[5];  // nodes 0..4: the first path down the upper halves
  } cases[] = {
      {kWideRoom, {0, 0, 1, 0, -1}},
      {kSquareRoom, {1, 0, 1, 0, -1}},
  };
  for (const treeCase_t& c : cases) {
    SCOPED_TRACE(c.map);
    loadWorld(c.map);
    ASSERT_EQ(svSectorCount(), 31);
    const worldSector_t* sectors = svSectors();
    for (int32_t i = 0; i < 5; i++) {
      EXPECT_EQ(sectors[i].axis, c.axes[i]) << "node " << i;
    }
    vec3_t mins, maxs;
    CM_ClipModelBounds(CM_InlineModel(0), mins, maxs);
    const int32_t axis = sectors[0].axis;
    EXPECT_FLOAT_EQ(sectors[0].dist, 0.5f * (mins[axis] + maxs[axis]));
    // The upper child sits above the plane, and the lower subtree follows the
    // whole upper one in the table.
    EXPECT_EQ(sectors[0].children[0], &sectors[1]);
    EXPECT_EQ(sectors[0].children[1], &sectors[16]);
    EXPECT_GT(sectors[1].axis == axis ? sectors[1].dist : sectors[0].dist + 1, sectors[0].dist);
    EXPECT_EQ(sectors[30].axis, -1);
    EXPECT_EQ(sectors[31].axis, 0);  // unused nodes stay zero
  }
}

TEST_F(SvWorld, SectorListPrintsEveryNodeWithItsEntities) {
  loadWorld(kWideRoom);
  makeEntityTable(4);
  const vec3_t middle = {2048, 512, 100};
  linkBox(1, middle, kPlayerMins, kPlayerMaxs);
  const std::string printed = PrintedBy([] { Cmd_ExecuteLine("sectorlist"); });
  EXPECT_NE(printed.find("sector 0: 1 entities\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("sector 1: 0 entities\n"), std::string::npos);
  EXPECT_NE(printed.find("sector 63: 0 entities\n"), std::string::npos);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 64);
}

TEST_F(SvWorld, LinkingPlacesAnEntityInTheDeepestNodeItDoesNotStraddle) {
  loadWorld(kWideRoom);
  makeEntityTable(8);
  const float rootDist = svSectors()[0].dist;
  const vec3_t onPlane = {rootDist, 512, 100};
  const vec3_t upperCorner = {4000, 1000, 100};
  const vec3_t lowerCorner = {40, 20, 100};
  gameEntity_t* straddler = linkBox(1, onPlane, kPlayerMins, kPlayerMaxs);
  gameEntity_t* upper = linkBox(2, upperCorner, kPlayerMins, kPlayerMaxs);
  gameEntity_t* lower = linkBox(3, lowerCorner, kPlayerMins, kPlayerMaxs);

  const svEntity_t* ents = svLevel().serverEntities;
  EXPECT_EQ(sectorIndex(ents[1]), 0);
  EXPECT_EQ(svSectors()[sectorIndex(ents[2])].axis, -1);
  EXPECT_GE(sectorIndex(ents[2]), 1);
  EXPECT_LT(sectorIndex(ents[2]), 16);  // in the upper subtree
  EXPECT_GE(sectorIndex(ents[3]), 16);
  for (gameEntity_t* e : {straddler, upper, lower}) {
    EXPECT_EQ(e->link.isLinked, 1);
    EXPECT_EQ(e->link.linkCount, 1);
  }

  // A query on either side of the plane finds the straddler; each corner finds
  // only its own entity besides.
  int32_t list[8];
  const vec3_t qUpperMins = {rootDist + 1, 400, 50}, qUpperMaxs = {4090, 1020, 150};
  const vec3_t qLowerMins = {10, 10, 50}, qLowerMaxs = {rootDist - 1, 600, 150};
  int32_t n = SV_AreaEntities(qUpperMins, qUpperMaxs, list, 8);
  EXPECT_EQ(std::vector<int32_t>(list, list + n), (std::vector<int32_t>{1, 2}));
  n = SV_AreaEntities(qLowerMins, qLowerMaxs, list, 8);
  EXPECT_EQ(std::vector<int32_t>(list, list + n), (std::vector<int32_t>{1, 3}));

  // A full list stops the walk and says so.
  const vec3_t allMins = {-100, -100, -100}, allMaxs = {5000, 2000, 500};
  std::string printed = PrintedBy([&] { n = SV_AreaEntities(allMins, allMaxs, list, 2); });
  EXPECT_EQ(n, 2);
  EXPECT_NE(printed.find("SV_AreaEntities: MAXCOUNT\n"), std::string::npos);

  // Relinking moves the entity; unlinking takes it out of every query.
  for (int32_t i = 0; i < 3; i++) {
    upper->link.worldOrigin[i] = lowerCorner[i] + 100;
  }
  SV_RelinkEntity(upper);
  EXPECT_EQ(upper->link.linkCount, 2);
  EXPECT_GE(sectorIndex(ents[2]), 16);
  SV_UnlinkEntity(upper);
  EXPECT_EQ(upper->link.isLinked, 0);
  EXPECT_EQ(ents[2].sector, nullptr);
  n = SV_AreaEntities(allMins, allMaxs, list, 8);
  EXPECT_EQ(n, 2);
  // Unlinking again only clears the flag.
  SV_UnlinkEntity(upper);
  EXPECT_EQ(upper->link.isLinked, 0);
}

TEST_F(SvWorld, LinkingComputesPackedSizeAndAbsoluteBounds) {
  loadWorld(kWideRoom);
  makeEntityTable(8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct packCase_t {
    const char* what;
    vec3_t mins, maxs;
    int32_t contents;
    int32_t brush;
    int32_t solid;
  } cases[] = {
      {"player box", {-15, -15, -24}, {15, 15, 32}, 0x2000000, 0, 15 | (24 << 8) | (64 << 16)},
      {"solid contents", {-8, -8, 0}, {8, 8, 8}, 1, 0, 8 | (1 << 8) | (40 << 16)},
      {"no solid or body bit", {-15, -15, -24}, {15, 15, 32}, 0x20, 0, 0},
      {"brush model", {-15, -15, -24}, {15, 15, 32}, -1, 1, SOLID_BRUSHMODEL},
      {"huge box clamps", {-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}, 1, 0, 255 | (255 << 8) | (255 << 16)},
      {"nan clamps low", {-1, -1, nan}, {nan, 1, 1}, 1, 0, 1 | (1 << 8) | (33 << 16)},
  };
  const vec3_t origin = {1000, 500, 100};
  for (const packCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    gameEntity_t* ent = &entities_[1];
    ent->link.isBrushModel = c.brush;
    ent->s.modelindex = 0;
    linkBox(1, origin, c.mins, c.maxs, c.contents);
    EXPECT_EQ(ent->s.solid, c.solid);
  }

  // Every box is widened by one unit; a turned brush model becomes the cube of its
  // bounds' radius.
  gameEntity_t* ent = &entities_[2];
  linkBox(2, origin, kPlayerMins, kPlayerMaxs);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(ent->link.absBoundsMin[i], origin[i] + kPlayerMins[i] - 1);
    EXPECT_FLOAT_EQ(ent->link.absBoundsMax[i], origin[i] + kPlayerMaxs[i] + 1);
  }
  ent->link.isBrushModel = 1;
  ent->link.worldAngles[1] = 45;
  linkBox(2, origin, kPlayerMins, kPlayerMaxs, -1);
  const float radius = K_BoundsRadius(kPlayerMins, kPlayerMaxs);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(ent->link.absBoundsMin[i], origin[i] - radius - 1);
    EXPECT_FLOAT_EQ(ent->link.absBoundsMax[i], origin[i] + radius + 1);
  }
}

TEST_F(SvWorld, AnEntityTouchingNoLeafStaysUnlinked) {
  // The collision model's tree covers all of space, so only a world without leaves
  // (here: the map forgotten after the sectors were built) touches none.
  loadWorld(kSquareRoom);
  makeEntityTable(4);
  const vec3_t origin = {0, 0, 64};
  gameEntity_t* ent = linkBox(1, origin, kPlayerMins, kPlayerMaxs);
  ASSERT_EQ(ent->link.isLinked, 1);
  CM_ResetMap();
  SV_RelinkEntity(ent);
  EXPECT_EQ(ent->link.isLinked, 0);
  EXPECT_EQ(ent->link.linkCount, 1);
  EXPECT_EQ(svLevel().serverEntities[1].sector, nullptr);
  int32_t list[4];
  const vec3_t mins = {-1000, -1000, -1000}, maxs = {1000, 1000, 1000};
  EXPECT_EQ(SV_AreaEntities(mins, maxs, list, 4), 0);
}

TEST_F(SvWorld, LinkingKeepsSixteenClustersAndTwoAreas) {
  // Twenty areas in a row, each its own cluster.
  std::string map = "room 0 0 0 2000 100 100 noarea\n";
  for (int32_t i = 0; i < 20; i++) {
    map += "area " + std::to_string(i * 100) + " 0 0 " + std::to_string(i * 100 + 100) + " 100 100\n";
  }
  loadWorld(map);
  makeEntityTable(4);
  const vec3_t origin = {1000, 50, 50};
  const vec3_t mins = {-990, -40, -40}, maxs = {990, 40, 40};
  linkBox(1, origin, mins, maxs);
  const svEntity_t& ent = svLevel().serverEntities[1];
  const gameEntity_t& gent = entities_[1];

  // What the leaves of the same box say, in the order the collision model gives.
  int32_t leaves[MAX_LINK_LEAFS];
  int32_t lastLeaf = 0;
  const int32_t count = CM_LeavesInBox(gent.link.absBoundsMin, gent.link.absBoundsMax, leaves, MAX_LINK_LEAFS, &lastLeaf);
  std::vector<int32_t> clusters, areas;
  for (int32_t i = 0; i < count; i++) {
    if (CM_LeafCluster(leaves[i]) != -1 && clusters.size() < 16) {
      clusters.push_back(CM_LeafCluster(leaves[i]));
    }
    if (CM_LeafArea(leaves[i]) != -1) {
      areas.push_back(CM_LeafArea(leaves[i]));
    }
  }
  ASSERT_EQ(clusters.size(), 16u);
  EXPECT_EQ(ent.clusterCount, 16);
  EXPECT_EQ(std::vector<int32_t>(ent.clusters, ent.clusters + 16), clusters);
  EXPECT_EQ(ent.lastCluster, CM_LeafCluster(lastLeaf));
  // The first area stays; every later different one overwrites the second.
  EXPECT_EQ(ent.areaNum, areas.front());
  int32_t second = -1;
  for (int32_t a : areas) {
    if (a != areas.front()) {
      second = a;
    }
  }
  EXPECT_EQ(ent.areaNum2, second);
}

TEST_F(SvWorld, BadEntityRecordsAreDropErrors) {
  loadWorld(kSquareRoom);
  makeEntityTable(4);
  gameEntity_t stray{};
  struct badCase_t {
    const char* what;
    gameEntity_t* entity;
    int32_t number;
  } cases[] = {
      {"null", nullptr, 0},
      {"negative number", &entities_[1], -1},
      {"number past the slots", &entities_[1], MAX_ENTITY_SLOTS},
      {"number not its index", &entities_[1], 2},
      {"record outside the table", &stray, 0},
  };
  for (const badCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.entity != nullptr) {
      c.entity->s.number = c.number;
    }
    EXPECT_EQ(DropTextOf([&] { SV_RelinkEntity(c.entity); }), "SV_SvEntityForGentity: bad gEnt");
    EXPECT_EQ(DropTextOf([&] { SV_UnlinkEntity(c.entity); }), "SV_SvEntityForGentity: bad gEnt");
  }
  entities_[1].s.number = 1;

  // A record the table holds but the registered count leaves out.
  SV_SetGameEntityTables(reinterpret_cast<uint8_t*>(entities_.data()), 3, sizeof(gameEntity_t),
                         reinterpret_cast<uint8_t*>(clients_.data()), sizeof(playerState_t));
  EXPECT_EQ(DropTextOf([&] { SV_RelinkEntity(&entities_[3]); }), "SV_SvEntityForGentity: bad gEnt");
  EXPECT_EQ(DropTextOf([&] { SV_RelinkEntity(&entities_[2]); }), "<no drop>");

  // Without a registered table nothing can be linked.
  svResetLevel();
  EXPECT_EQ(DropTextOf([&] { SV_RelinkEntity(&entities_[1]); }), "SV_SvEntityForGentity: bad gEnt");
}

TEST_F(SvWorld, EntityTablesAreCheckedWhenRegistered) {
  std::vector<gameEntity_t> table(2);
  std::vector<playerState_t> players(2);
  auto* e = reinterpret_cast<uint8_t*>(table.data());
  auto* p = reinterpret_cast<uint8_t*>(players.data());
  const int32_t es = sizeof(gameEntity_t), ps = sizeof(playerState_t);
  EXPECT_EQ(DropTextOf([&] { SV_SetGameEntityTables(e, 1025, es, p, ps); }),
            "SV_SetGameEntityTables: bad entity count 1025");
  EXPECT_EQ(DropTextOf([&] { SV_SetGameEntityTables(e, -1, es, p, ps); }),
            "SV_SetGameEntityTables: bad entity count -1");
  EXPECT_EQ(DropTextOf([&] { SV_SetGameEntityTables(e, 2, es - 4, p, ps); }),
            "SV_SetGameEntityTables: bad entity size 512");
  EXPECT_EQ(DropTextOf([&] { SV_SetGameEntityTables(e, 2, es, p, ps - 4); }),
            "SV_SetGameEntityTables: bad client size 464");
  EXPECT_EQ(DropTextOf([&] { SV_SetGameEntityTables(e + 1, 2, es, p, ps); }),
            "SV_SetGameEntityTables: misaligned table");
  EXPECT_EQ(DropTextOf([&] { SV_SetGameEntityTables(e, 2, es, p, ps); }), "<no drop>");
  EXPECT_EQ(SV_GameEntityByNum(1), &table[1]);
  EXPECT_EQ(SV_GameClientByNum(1), &players[1]);
  EXPECT_EQ(SV_EntityNumber(&table[1]), 1);
}

// ---- Traces ----------------------------------------------------------------------

class SvTrace : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    loadWorld("room -512 -512 0 512 512 256\nbrush -100 -100 0 -50 -50 40 contents water\n");
    makeEntityTable(8);
  }
};

TEST_F(SvTrace, AMoveStopsAtTheNearestEntityAndNamesIt) {
  const vec3_t nearOrigin = {100, 0, 64}, farOrigin = {200, 0, 64};
  linkBox(2, farOrigin, kPlayerMins, kPlayerMaxs);
  linkBox(1, nearOrigin, kPlayerMins, kPlayerMaxs);
  const vec3_t start = {-200, 0, 64}, end = {400, 0, 64};
  traceResult_t tr;
  SV_TraceMove(&tr, start, nullptr, nullptr, end, ENTITY_NONE, -1, 0);
  EXPECT_EQ(tr.hitEntity, 1);
  EXPECT_NEAR(tr.stopPosition[0], 85, 0.2);
  EXPECT_LT(tr.completedFraction, 1.0f);

  // Nothing in the way: the move is complete and names no entity.
  const vec3_t highStart = {-200, 0, 200}, highEnd = {400, 0, 200};
  SV_TraceMove(&tr, highStart, nullptr, nullptr, highEnd, ENTITY_NONE, -1, 0);
  EXPECT_FLOAT_EQ(tr.completedFraction, 1.0f);
  EXPECT_EQ(tr.hitEntity, ENTITY_NONE);

  // A content mask the entities do not share lets the move through to the wall.
  SV_TraceMove(&tr, start, nullptr, nullptr, end, ENTITY_NONE, 1, 0);
  EXPECT_EQ(tr.hitEntity, ENTITY_NONE);
  EXPECT_FLOAT_EQ(tr.completedFraction, 1.0f);
  const vec3_t wall = {600, 0, 64};
  SV_TraceMove(&tr, start, nullptr, nullptr, wall, ENTITY_NONE, 1, 0);
  EXPECT_EQ(tr.hitEntity, ENTITY_WORLD);
}

TEST_F(SvTrace, AMoveStartingInTheWorldReturnsAtOnce) {
  // An entity around the start would otherwise be found in the same place.
  const vec3_t inWall = {0, 0, -8};
  linkBox(1, inWall, kPlayerMins, kPlayerMaxs);
  const vec3_t end = {10, 0, -8};
  traceResult_t tr;
  SV_TraceMove(&tr, inWall, nullptr, nullptr, end, ENTITY_NONE, -1, 0);
  EXPECT_FLOAT_EQ(tr.completedFraction, 0.0f);
  EXPECT_EQ(tr.hitEntity, ENTITY_WORLD);
}

TEST_F(SvTrace, OwnersAndThePassEntityAreSkipped) {
  // 1 the player, 2 its missile, 3 another missile of the player's owner (a team
  // entity), 4 a stranger behind them all.
  const vec3_t player = {0, 0, 64}, missile = {100, 0, 64}, sibling = {150, 0, 64}, stranger = {300, 0, 64};
  const vec3_t small = {-4, -4, -4}, smallMax = {4, 4, 4};
  entities_[1].link.ownerEntity = 6;
  entities_[2].link.ownerEntity = 1;
  entities_[3].link.ownerEntity = 6;
  linkBox(1, player, kPlayerMins, kPlayerMaxs);
  linkBox(2, missile, small, smallMax);
  linkBox(3, sibling, small, smallMax);
  linkBox(4, stranger, kPlayerMins, kPlayerMaxs);
  const vec3_t start = {0, 0, 64}, end = {450, 0, 64};
  struct passCase_t {
    int32_t pass;
    int32_t hit;
  } cases[] = {
      {ENTITY_NONE, 1},  // the start lies in the player
      {1, 4},            // its own body, its missile and its owner's other entity are skipped
      {2, 1},            // a missile skips itself and its siblings, not its owner
      {4, 1},            // a stranger skips nothing else
  };
  for (const passCase_t& c : cases) {
    SCOPED_TRACE(c.pass);
    traceResult_t tr;
    SV_TraceMove(&tr, start, nullptr, nullptr, end, c.pass, -1, 0);
    EXPECT_EQ(tr.hitEntity, c.hit);
  }
}

TEST_F(SvTrace, CapsuleEntitiesMeetCapsuleMovesOnlyWhereTheirRoundBodiesTouch) {
  // A box falling past the corner of the entity's box: the boxes overlap there.
  // Against a box's flat sides a capsule collides as the box does; only where both
  // are capsules is the corner round and missed.
  const vec3_t origin = {0, 0, 128};
  const vec3_t boxMins = {-15, -15, -15}, boxMaxs = {15, 15, 15};
  const vec3_t start = {28, 28, 230}, end = {28, 28, 60};
  struct capsuleCase_t {
    const char* what;
    int32_t entityFlags;
    int32_t capsuleMove;
    int32_t hit;
  } cases[] = {
      {"box against box", 0, 0, 1},
      {"capsule move against box", 0, 1, 1},
      {"box against capsule entity", SVF_CAPSULECLIP, 0, 1},
      {"capsule move against capsule entity", SVF_CAPSULECLIP, 1, ENTITY_NONE},
  };
  for (const capsuleCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    entities_[1].link.serverFlags = c.entityFlags;
    linkBox(1, origin, kPlayerMins, kPlayerMaxs);
    traceResult_t tr;
    SV_TraceMove(&tr, start, boxMins, boxMaxs, end, ENTITY_NONE, -1, c.capsuleMove);
    EXPECT_EQ(tr.hitEntity, c.hit);
    if (c.hit == 1) {
      EXPECT_NEAR(tr.stopPosition[2], 128 + 32 + 15, 0.2);
    } else {
      EXPECT_FLOAT_EQ(tr.completedFraction, 1.0f);
    }
  }
}

// Moves against one box or capsule entity, near it and far from it: the result is the
// placed trace's, field for field, whether the entity is traced or passed by unseen.
TEST_F(SvTrace, OneEntityTraceGivesThePlacedTracesResultNearAndFar) {
  const vec3_t origin = {0, 0, 64};
  linkBox(1, origin, kPlayerMins, kPlayerMaxs);
  linkBox(2, origin, kPlayerMins, kPlayerMaxs);
  SV_GameEntityByNum(2)->link.serverFlags |= SVF_CAPSULECLIP;
  const vec3_t small = {-4, -4, -4}, smallMax = {4, 4, 4}, none = {0, 0, 0};
  struct moveCase_t {
    const char* what;
    vec3_t start, end;
    bool box;  // the small box, else a point
  };
  const moveCase_t cases[] = {
      {"straight through", {-100, 0, 64}, {100, 0, 64}, false},
      {"far above", {-100.1f, 0.3f, 400.7f}, {99.7f, -0.9f, 400.3f}, false},
      {"far to the side, box", {-100.3f, 300.1f, 64.9f}, {100.7f, 299.3f, 63.1f}, true},
      {"grazing half a unit off the side", {-100, 15.5f, 64}, {100, 15.5f, 64}, false},
      {"a box grazing the top", {-100, 0, 64 + 32 + 4.25f}, {100, 0, 64 + 32 + 4.25f}, true},
      {"ending just short", {-100, 0, 64}, {-15.75f, 0, 64}, false},
      {"starting inside", {0, 0, 64}, {100, 0, 64}, true},
      {"standing still inside", {1, 1, 64}, {1, 1, 64}, false},
      {"standing still far off", {500, 1, 64}, {500, 1, 64}, true},
      {"diagonal past the corner", {-100, -60, 64}, {60, 100, 64}, true},
  };
  for (const moveCase_t& c : cases) {
    for (int32_t entity : {1, 2}) {
      for (int32_t capsule : {0, 1}) {
        SCOPED_TRACE(std::string(c.what) + (entity == 2 ? ", capsule entity" : ", box entity") +
                     (capsule ? ", capsule move" : ""));
        const float* mins = c.box ? small : nullptr;
        const float* maxs = c.box ? smallMax : nullptr;
        traceResult_t got;
        std::memset(&got, 0x5A, sizeof(got));
        SV_TraceAgainstEntity(&got, c.start, mins, maxs, c.end, entity, -1, capsule);
        const gameEntity_t* e = SV_GameEntityByNum(entity);
        traceResult_t placed{};
        CM_TraceBoxPlaced(&placed, c.start, c.end, c.box ? small : none, c.box ? smallMax : none,
                          SV_EntityClipModel(e), -1, e->link.worldOrigin, none, capsule);
        if (placed.completedFraction < 1.0f) placed.hitEntity = entity;
        EXPECT_EQ(std::memcmp(&got, &placed, sizeof(got)), 0)
            << got.completedFraction << " vs " << placed.completedFraction << ", solid " << got.startedSolid << "/"
            << placed.startedSolid;
      }
    }
  }
}

TEST_F(SvTrace, OneEntityTracesAndPointContents) {
  const vec3_t origin = {0, 0, 64};
  linkBox(1, origin, kPlayerMins, kPlayerMaxs);
  const vec3_t start = {-100, 0, 64}, end = {100, 0, 64};
  traceResult_t tr;
  SV_TraceAgainstEntity(&tr, start, nullptr, nullptr, end, 1, -1, 0);
  EXPECT_EQ(tr.hitEntity, 1);
  EXPECT_LT(tr.completedFraction, 1.0f);
  SV_TraceAgainstEntity(&tr, start, nullptr, nullptr, end, 1, 1, 0);
  EXPECT_FLOAT_EQ(tr.completedFraction, 1.0f);
  EXPECT_EQ(tr.hitEntity, 0);
  EXPECT_EQ(DropTextOf([&] { SV_TraceAgainstEntity(&tr, start, nullptr, nullptr, end, 8, -1, 0); }),
            "SV_TraceAgainstEntity: bad entity 8");

  // The world's water ORed with an entity's body, except for the pass entity.
  const vec3_t inWaterMins = {-10, -10, -10}, inWaterMaxs = {10, 10, 10};
  const vec3_t pool = {-75, -75, 20};
  linkBox(2, pool, inWaterMins, inWaterMaxs);
  const int32_t world = CM_ContentsAtPoint(pool, 0);
  EXPECT_NE(world, 0);
  const int32_t both = SV_ContentsAtPoint(pool, ENTITY_NONE);
  EXPECT_EQ(both & world, world);
  EXPECT_NE(both, world);
  EXPECT_EQ(SV_ContentsAtPoint(pool, 2), world);
  EXPECT_EQ(SV_ContentsAtPoint(kZero, ENTITY_NONE), CM_ContentsAtPoint(kZero, 0));
}

}  // namespace
