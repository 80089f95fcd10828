// Areas, area portals and visibility rows on maps written by mkmap: the flood
// after loading, portal reference counts opening and closing areas, the
// connection test and connected-area bits (never past the caller's buffer),
// bad area numbers, and the visibility rows with and without visibility data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "collision_fixture.h"

namespace {

using cmtest::compiledMap;
using corvane_test::DropTextOf;
using cmtest::loadMap;
using cmtest::mapFile;

// Nine areas in a row along x, cluster i in area i; clusters 0 and 1 see each
// other, and so do 2 and 7.
std::string nineAreas(const char* vis) {
  std::string text;
  for (int32_t i = 0; i < 9; i++) {
    text += "area " + std::to_string(i * 64) + " 0 0 " + std::to_string(i * 64 + 64) + " 64 64\n";
  }
  return text + vis + "\n";
}

class CmArea : public cmtest::CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    ASSERT_EQ(loadMap(mapFile(nineAreas("vis 0 1 2 7"))), "");
    ASSERT_EQ(cmMap().numAreas, 9);
  }
  void TearDown() override {
    Cvar_AssignString("cm_noAreas", "0");
    CollisionTest::TearDown();
  }

  static bool joined(int32_t a, int32_t b) { return CM_AreasJoined(a, b) == 1; }
};

TEST_F(CmArea, EveryAreaStandsAloneAfterLoading) {
  for (int32_t i = 0; i < 9; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cmMap().areas[i].floodNumber, i + 1);
    for (int32_t j = 0; j < 9; j++) {
      EXPECT_EQ(joined(i, j), i == j);
    }
  }
}

TEST_F(CmArea, PortalsCountReferences) {
  CM_AdjustAreaPortalState(2, 5, 1);
  CM_AdjustAreaPortalState(5, 2, 1);  // the same portal, named the other way round
  EXPECT_TRUE(joined(2, 5));
  EXPECT_TRUE(joined(5, 2));
  CM_AdjustAreaPortalState(2, 5, 0);
  EXPECT_TRUE(joined(2, 5)) << "one reference still holds it open";
  CM_AdjustAreaPortalState(2, 5, 0);
  EXPECT_FALSE(joined(2, 5));
  EXPECT_EQ(DropTextOf([] { CM_AdjustAreaPortalState(2, 5, 0); }),
            "CM_AdjustAreaPortalState: negative reference count");
}

TEST_F(CmArea, GroupsAreNumberedByTheirLowestArea) {
  // 3-1-6 through two portals, 8-4 through one.
  CM_AdjustAreaPortalState(3, 1, 1);
  CM_AdjustAreaPortalState(1, 6, 1);
  CM_AdjustAreaPortalState(8, 4, 1);
  const int32_t expected[9] = {1, 2, 3, 2, 4, 5, 2, 6, 4};
  for (int32_t i = 0; i < 9; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cmMap().areas[i].floodNumber, expected[i]);
  }
  EXPECT_TRUE(joined(3, 6));
  EXPECT_FALSE(joined(3, 4));
  // Closing the middle portal splits the chain.
  CM_AdjustAreaPortalState(6, 1, 0);
  EXPECT_TRUE(joined(1, 3));
  EXPECT_FALSE(joined(3, 6));
}

TEST_F(CmArea, AreaNumbersFromCallersAreChecked) {
  const int32_t floodBefore = cmMap().floodValid;
  CM_AdjustAreaPortalState(-1, 3, 1);
  EXPECT_EQ(cmMap().floodValid, floodBefore) << "no re-flood for an area outside every area";
  CM_AdjustAreaPortalState(3, -1, 0);
  EXPECT_EQ(cmMap().floodValid, floodBefore);

  EXPECT_EQ(DropTextOf([] { CM_AdjustAreaPortalState(9, 0, 1); }), "CM_ChangeAreaPortalState: bad area number");
  EXPECT_EQ(DropTextOf([] { CM_AdjustAreaPortalState(0, 1000, 1); }), "CM_ChangeAreaPortalState: bad area number");
  EXPECT_EQ(DropTextOf([] { CM_AreasJoined(0, 9); }), "area >= cm.numAreas");
  EXPECT_EQ(DropTextOf([] { CM_AreasJoined(9, -1); }), "<no drop>");  // a negative area answers first
  EXPECT_EQ(CM_AreasJoined(-1, 0), 0);
  EXPECT_EQ(CM_AreasJoined(0, -5), 0);

  Cvar_AssignString("cm_noAreas", "1");
  EXPECT_EQ(CM_AreasJoined(-1, 0), 1);
  EXPECT_EQ(CM_AreasJoined(0, 8), 1);
  EXPECT_EQ(CM_AreasJoined(0, 9), 1);
}

TEST_F(CmArea, ConnectedAreaBitsStayInsideTheBuffer) {
  CM_AdjustAreaPortalState(0, 8, 1);
  CM_AdjustAreaPortalState(8, 3, 1);
  struct case_t {
    const char* what;
    int32_t area;
    int32_t bufferSize;
    bool noAreas;
    int32_t bytes;
    uint8_t expected[4];  // 0xEE: not to be written
  };
  const case_t cases[] = {
      {"the group of area 0", 0, 4, false, 2, {0x09, 0x01, 0xEE, 0xEE}},
      {"the group of area 3", 3, 4, false, 2, {0x09, 0x01, 0xEE, 0xEE}},
      {"a lone area", 5, 4, false, 2, {0x20, 0x00, 0xEE, 0xEE}},
      {"outside every area", -1, 4, false, 2, {0xFF, 0xFF, 0xEE, 0xEE}},
      {"every area joined", 5, 4, true, 2, {0xFF, 0xFF, 0xEE, 0xEE}},
      {"a one-byte buffer", 0, 1, false, 1, {0x09, 0xEE, 0xEE, 0xEE}},
      {"a one-byte buffer, all set", -1, 1, false, 1, {0xFF, 0xEE, 0xEE, 0xEE}},
      {"no buffer", 0, 0, false, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_AssignString("cm_noAreas", c.noAreas ? "1" : "0");
    // The caller clears what the bits may span (two bytes for nine areas); the
    // rest of the buffer, and what lies past it, must stay as it is.
    uint8_t buffer[4];
    std::memset(buffer, 0xEE, sizeof(buffer));
    std::memset(buffer, 0, static_cast<size_t>(c.bufferSize < 2 ? c.bufferSize : 2));
    EXPECT_EQ(CM_WriteConnectedAreaBits(buffer, c.bufferSize, c.area), c.bytes);
    for (int32_t i = 0; i < 4; i++) {
      EXPECT_EQ(buffer[i], c.expected[i]) << "byte " << i;
    }
  }
  Cvar_AssignString("cm_noAreas", "0");
  // Bits are only set, never cleared.
  uint8_t buffer[2] = {0x40, 0x80};
  EXPECT_EQ(CM_WriteConnectedAreaBits(buffer, 2, 0), 2);
  EXPECT_EQ(buffer[0], 0x49);
  EXPECT_EQ(buffer[1], 0x81);
  EXPECT_EQ(DropTextOf([&] { CM_WriteConnectedAreaBits(buffer, 2, 9); }),
            "CM_WriteConnectedAreaBits: bad area number 9");
  EXPECT_EQ(DropTextOf([&] { CM_WriteConnectedAreaBits(buffer, 2, -2); }),
            "CM_WriteConnectedAreaBits: bad area number -2");
}

TEST_F(CmArea, ALoadClosesEveryPortal) {
  CM_AdjustAreaPortalState(0, 1, 1);
  ASSERT_TRUE(joined(0, 1));
  ASSERT_EQ(loadMap(mapFile(nineAreas("vis all")), "maps/other.bsp"), "");
  EXPECT_FALSE(joined(0, 1));
  CM_AdjustAreaPortalState(0, 1, 1);
  EXPECT_TRUE(joined(0, 1));
}

TEST_F(CmArea, VisibilityRowsAsWritten) {
  const mkmapCompiled_t compiled = compiledMap(nineAreas("vis 0 1 2 7"));
  ASSERT_EQ(cmMap().numClusters, 9);
  ASSERT_EQ(cmMap().clusterBytes, compiled.clusterBytes);
  for (int32_t cluster = 0; cluster < 9; cluster++) {
    SCOPED_TRACE(cluster);
    const uint8_t* row = CM_VisRowForCluster(cluster);
    EXPECT_EQ(std::memcmp(row, &compiled.visRows[static_cast<size_t>(cluster) * compiled.clusterBytes],
                          static_cast<size_t>(compiled.clusterBytes)),
              0);
    for (int32_t other = 0; other < 9; other++) {
      const bool sees = other == cluster || (cluster + other == 1 && cluster * other == 0) ||
                        (cluster == 2 && other == 7) || (cluster == 7 && other == 2);
      EXPECT_EQ((row[other >> 3] >> (other & 7)) & 1, sees ? 1 : 0) << "cluster " << other;
    }
  }
  // Out of range: cluster 0's row.
  for (int32_t cluster : {-1, 9, 1000}) {
    SCOPED_TRACE(cluster);
    EXPECT_EQ(CM_VisRowForCluster(cluster), CM_VisRowForCluster(0));
  }
}

TEST_F(CmArea, WithoutVisibilityEveryClusterSeesEveryOther) {
  ASSERT_EQ(loadMap(mapFile(nineAreas("vis none")), "maps/blind.bsp"), "");
  ASSERT_EQ(cmMap().hasVisibility, 0);
  EXPECT_EQ(cmMap().clusterBytes, 32);  // 9 rounded up to a multiple of 32 bytes
  for (int32_t cluster : {-1, 0, 4, 8, 9}) {
    SCOPED_TRACE(cluster);
    const uint8_t* row = CM_VisRowForCluster(cluster);
    for (int32_t i = 0; i < cmMap().clusterBytes; i++) {
      EXPECT_EQ(row[i], 0xFF);
    }
  }
}

}  // namespace
