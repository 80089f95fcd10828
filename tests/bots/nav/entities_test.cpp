// Navigation entities: updates through the library's entry point, links into the
// areas a box touches, relinking, the frame step's unlinking and the link heap.
#include <algorithm>
#include <set>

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
