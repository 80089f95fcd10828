// Navigation entities: updates through the library's entry point, links into the
// areas a box touches, relinking, the frame step's unlinking and the link heap.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "nav_fixture.h"

namespace nav_test {
namespace {

botEntityUpdate_t boxAt(float x, float y, float z) {
  botEntityUpdate_t u = {};
  u.origin[0] = x;
  u.origin[1] = y;
  u.origin[2] = z;
  u.solid = 2;
  u.boundsMin[0] = u.boundsMin[1] = -15;
  u.boundsMin[2] = -24;
  u.boundsMax[0] = u.boundsMax[1] = 15;
  u.boundsMax[2] = 32;
  return u;
}

std::set<int32_t> linkedAreas(int32_t ent) {
  std::set<int32_t> areas;
  for (const navLink_t* l = AAS_World().entities[ent].areaLinks; l; l = l->nextOfEntity) {
    areas.insert(l->areaNum);
  }
  return areas;
}

bool areaLists(int32_t area, int32_t ent) {
  for (const navLink_t* l = AAS_World().areaEntityLinks[area]; l; l = l->nextInArea) {
    if (l->entityNum == ent) return true;
  }
  return false;
}

TEST_F(NavWorld, AnEntityIsLinkedIntoEveryAreaItsBoxTouches) {
  loadWorld(TWO_ROOMS);
  api->BotStartFrame(0.1f);  // frame 1: every update relinks
  // Standing in the doorway, the box reaches into both rooms' areas.
  const botEntityUpdate_t u = boxAt(8, 0, 40);
  ASSERT_EQ(api->BotUpdateEntity(5, &u), 0);
  const std::set<int32_t> areas = linkedAreas(5);
  EXPECT_GT(areas.size(), 1u);
  const float west[3] = {-20, 0, 40}, east[3] = {36, 0, 40};
  EXPECT_TRUE(areas.count(api->AAS_PointAreaNum(west)));
  EXPECT_TRUE(areas.count(api->AAS_PointAreaNum(east)));
  for (int32_t a : areas) {
    EXPECT_TRUE(areaLists(a, 5));
  }
  EXPECT_GT(AAS_EntityBestArea(5), 0);
  navEntityInfo_t info;
  api->AAS_EntityInfo(5, &info);
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(info.number, 5);
  EXPECT_EQ(info.origin[0], 8);
  // The world entity is stored but never linked.
  ASSERT_EQ(api->BotUpdateEntity(ENTITY_WORLD, &u), 0);
  EXPECT_TRUE(linkedAreas(ENTITY_WORLD).empty());
  // Numbers outside the table are refused by the entry point.
  bot_test::server().prints.clear();
  EXPECT_EQ(api->BotUpdateEntity(1024, &u), BOTLIB_ERR_BAD_ENTITY);
  EXPECT_EQ(api->BotUpdateEntity(-1, &u), BOTLIB_ERR_BAD_ENTITY);
  EXPECT_EQ(bot_test::printedText(),
            "3:BotUpdateEntity: invalid entity number 1024, [0, 1024]\n3:BotUpdateEntity: invalid entity number -1, "
            "[0, 1024]\n");
}

TEST_F(NavWorld, EntitiesRelinkWhenTheyMoveAndUnlinkWhenUpdatesStop) {
  loadWorld(TWO_ROOMS);
  api->BotStartFrame(0.1f);
  botEntityUpdate_t u = boxAt(-128, 0, 40);
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  const navLink_t* first = AAS_World().entities[3].areaLinks;
  ASSERT_NE(first, nullptr);
  api->BotStartFrame(0.2f);
  // The same state later is not relinked: the same link records stay.
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  EXPECT_EQ(AAS_World().entities[3].areaLinks, first);
  // Moving to the east room relinks there.
  u = boxAt(128, 0, 40);
  api->BotStartFrame(0.3f);
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  const float east[3] = {128, 0, 40}, west[3] = {-128, 0, 40};
  EXPECT_TRUE(linkedAreas(3).count(api->AAS_PointAreaNum(east)));
  EXPECT_FALSE(linkedAreas(3).count(api->AAS_PointAreaNum(west)));
  // No update in the next frame: still linked (valid until the frame step); the
  // frame after that unlinks it.
  api->BotStartFrame(0.4f);
  EXPECT_FALSE(linkedAreas(3).empty());
  api->BotStartFrame(0.5f);
  EXPECT_TRUE(linkedAreas(3).empty());
  EXPECT_EQ(AAS_World().numFreeLinks, AAS_World().linkHeapSize);
  // A null state unlinks at once.
  api->BotStartFrame(0.6f);
  u = boxAt(-100, 0, 40);
  ASSERT_EQ(api->BotUpdateEntity(4, &u), 0);
  ASSERT_EQ(api->BotUpdateEntity(4, nullptr), 0);
  EXPECT_TRUE(linkedAreas(4).empty());
}

TEST_F(NavWorld, ATooSmallLinkHeapLinksIntoTheAreasFoundFirst) {
  api->BotLibSetVariable("max_aaslinks", "2");
  loadWorld(TWO_ROOMS);
  const float mins[3] = {-300, -300, -50}, maxs[3] = {300, 300, 300};
  navLink_t* links = AAS_LinkEntity(mins, maxs, 7);
  int32_t count = 0;
  for (const navLink_t* l = links; l; l = l->nextOfEntity) count++;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(AAS_World().numFreeLinks, 0);
  AAS_UnlinkFromAreas(links);
  EXPECT_EQ(AAS_World().numFreeLinks, 2);
}

// The host's entity traces as box traces see them: only entities linked in the areas
// crossed are asked about, the one to skip never; the nearest hit stops the trace; an
// area holding no entity asks nothing. What the host leaves unwritten reads as zero.
struct entityProbe_t {
  std::vector<int32_t> asked;
  float hitStop[3] = {};
};

entityProbe_t& probe() {
  static entityProbe_t p;
  return p;
}

// Entity 5 is hit a quarter of the way along every piece asked about; others are missed.
// Like the server, it never writes the surface name; unlike it, nothing but the
// fraction, the stop and the entity either.
void probeTraceEntity(botTrace_t* out, const float start[3], const float*, const float*, const float end[3],
                      int32_t ent, int32_t) {
  probe().asked.push_back(ent);
  const float fraction = ent == 5 ? 0.25f : 1.0f;
  out->completedFraction = fraction;
  for (int32_t i = 0; i < 3; i++) out->stopPosition[i] = start[i] + fraction * (end[i] - start[i]);
  if (ent == 5) {
    std::memcpy(probe().hitStop, out->stopPosition, sizeof(probe().hitStop));
    out->hitEntity = 5;
  }
}

TEST_F(NavWorld, BoxTracesAskTheHostAboutLinkedEntitiesOnlyAndStopAtTheNearestHit) {
  stopLibrary();
  botlibHost_t table = host();
  table.TraceEntity = probeTraceEntity;
  startLibrary(table);
  loadWorld(TWO_ROOMS);
  const float west[3] = {-200, 0, 40}, east[3] = {200, 0, 40}, nearWest[3] = {-150, 0, 40};
  probe() = {};
  // Nothing linked: no area asks.
  navTrace_t t = AAS_TraceBoundingBox(west, east, PT_STANDING, 0);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_TRUE(probe().asked.empty());

  api->BotStartFrame(0.1f);
  const botEntityUpdate_t hit = boxAt(128, 0, 40);
  const botEntityUpdate_t missed = boxAt(-100, 0, 40);
  ASSERT_EQ(api->BotUpdateEntity(5, &hit), 0);
  ASSERT_EQ(api->BotUpdateEntity(6, &missed), 0);
  struct traceCase_t {
    const char* what;
    const float* from;
    const float* to;
    int32_t skip;
    std::set<int32_t> asked;
    int32_t entity;  // 0: nothing hit
  };
  const traceCase_t cases[] = {
      {"across both rooms", west, east, 0, {5, 6}, 5},
      {"skipping the one that stops it", west, east, 5, {6}, 0},
      {"from the east, stopped before the west room", east, west, 0, {5}, 5},
      {"no entity collision at all (-1)", west, east, -1, {}, 0},
  };
  for (const traceCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    probe() = {};
    t = AAS_TraceBoundingBox(c.from, c.to, PT_STANDING, c.skip);
    EXPECT_EQ(std::set<int32_t>(probe().asked.begin(), probe().asked.end()), c.asked);
    EXPECT_EQ(t.entityNum, c.entity);
    if (c.entity == 0) {
      EXPECT_EQ(t.fraction, 1);
      continue;
    }
    EXPECT_LT(t.fraction, 1);
    EXPECT_EQ(t.startSolid, 0);
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(t.endPos[i], probe().hitStop[i]);
  }
  // A trace within the west room's areas that hold neither entity asks nothing.
  probe() = {};
  const float westFar[3] = {-220, 0, 40};
  t = AAS_TraceBoundingBox(westFar, nearWest, PT_STANDING, 0);
  EXPECT_EQ(t.fraction, 1);
  for (const int32_t ent : probe().asked) EXPECT_EQ(ent, 6);

  // One entity's trace: the host's unwritten fields arrive as zero in the copy.
  botTrace_t best;
  std::memset(&best, 0x7F, sizeof(best));
  best.completedFraction = 1;
  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(AAS_BspTraceEntity(5, west, zero, zero, east, 1, &best), 1);
  EXPECT_EQ(best.solidThroughout, 0);
  EXPECT_EQ(best.startedSolid, 0);
  EXPECT_EQ(best.surfaceName[0], '\0');
  EXPECT_EQ(best.contents, 0);
  EXPECT_EQ(best.hitEntity, 5);
  EXPECT_EQ(best.completedFraction, 0.25f);
  best.hitEntity = 77;
  EXPECT_EQ(AAS_BspTraceEntity(6, west, zero, zero, east, 1, &best), 0);
  EXPECT_EQ(best.hitEntity, 77);
  // A miss by entity 6 of a trace whose record has a farther fraction still: the
  // farther record stays, nothing is copied.
  std::memset(&best, 0, sizeof(best));
  best.completedFraction = 1;
  EXPECT_EQ(AAS_BspTraceEntity(6, west, zero, zero, east, 1, &best), 0);
  EXPECT_EQ(best.hitEntity, 0);
}

TEST_F(NavWorld, UpdatesBeforeAMapIsLoadedAreRefused) {
  const botEntityUpdate_t u = boxAt(0, 0, 0);
  bot_test::server().prints.clear();
  EXPECT_EQ(api->BotUpdateEntity(1, &u), NAVERR_NOT_LOADED);
  EXPECT_EQ(bot_test::printedText(), "1:AAS_UpdateEntity: not loaded\n");
  navEntityInfo_t info;
  info.valid = 9;
  api->AAS_EntityInfo(1, &info);
  EXPECT_EQ(info.valid, 0);
}

}  // namespace
}  // namespace nav_test
