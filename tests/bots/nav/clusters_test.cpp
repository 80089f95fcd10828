// Clusters and portals built at the first frame: generated worlds with walk
// reachabilities between neighbouring areas, and hand-linked areas of a generated
// world where only the reachabilities (and forced portals) decide the clusters.
#include <set>
#include <utility>

#include "nav_fixture.h"

namespace {

using nav_test::NavWorld;

// What holds after every successful build, checked on the loaded world.
void expectClusterInvariants(const navWorld_t& w) {
  ASSERT_GE(w.numClusters, 1);
  ASSERT_GE(w.numPortals, 1);
  for (int32_t p = 1; p < w.numPortals; p++) {
    const navPortal_t& portal = w.portals[p];
    const navAreaSettings_t& s = w.areaSettings[portal.areaNum];
    EXPECT_TRUE(s.contents & AC_CLUSTER_PORTAL) << "portal " << p;
    EXPECT_EQ(s.cluster, -p);
    EXPECT_GT(portal.frontCluster, 0);
    EXPECT_GT(portal.backCluster, 0);
    EXPECT_NE(portal.frontCluster, portal.backCluster);
  }
  int32_t indexed = 0;
  for (int32_t c = 1; c < w.numClusters; c++) {
    const navCluster_t& cluster = w.clusters[c];
    EXPECT_EQ(cluster.firstPortal, indexed) << "cluster " << c;
    indexed += cluster.numPortals;
    // Every number 0..numAreas-1 once; the numbers below numReachAreas are the areas with reachabilities.
    std::set<int32_t> numbers;
    for (int32_t a = 1; a < w.numAreas; a++) {
      const navAreaSettings_t& s = w.areaSettings[a];
      int32_t number = -1;
      if (s.cluster == c) {
        number = s.clusterAreaNum;
      } else if (s.cluster < 0) {
        const navPortal_t& portal = w.portals[-s.cluster];
        number = portal.frontCluster == c ? portal.clusterAreaNum[0]
                 : portal.backCluster == c ? portal.clusterAreaNum[1]
                                           : -1;
      }
      if (number < 0) {
        continue;
      }
      EXPECT_TRUE(numbers.insert(number).second) << "cluster " << c << " number " << number;
      EXPECT_EQ(number < cluster.numReachAreas, s.numReach > 0) << "cluster " << c << " area " << a;
    }
    EXPECT_EQ(static_cast<int32_t>(numbers.size()), cluster.numAreas) << "cluster " << c;
  }
  EXPECT_EQ(indexed, w.portalIndexSize);
}

TEST_F(NavWorld, ClustersOfTwoRoomsMeetAtDoorwayPortalsAndAreWrittenOnce) {
  world = nav_test::unclustered(nav_test::TWO_ROOMS);
  nav_test::connectAreas(&world);
  install("test", nav_test::fileOf(world), world.bspChecksum);
  ASSERT_EQ(load("test"), 0);
  const navWorld_t& w = AAS_World();
  expectClusterInvariants(w);
  EXPECT_GE(w.numClusters, 3);  // the dummy and one per room at least
  EXPECT_GE(w.numPortals, 2);
  // The portals lie in the doorway: the wall x 0..16 grown by the player's 15 units.
  for (int32_t p = 1; p < w.numPortals; p++) {
    const float x = w.areas[w.portals[p].areaNum].center[0];
    EXPECT_GT(x, -15.0f);
    EXPECT_LT(x, 31.0f);
  }
  EXPECT_NE(bot_test::printedText().find("maps/test.aas written successfully"), std::string::npos);

  // The written file has its clusters: loading it again builds nothing.
  const int32_t clusters = w.numClusters;
  bot_test::server().prints.clear();
  ASSERT_EQ(load("test"), 0);
  EXPECT_EQ(bot_test::printedText().find("forced portal areas"), std::string::npos) << bot_test::printedText();
  EXPECT_EQ(AAS_World().numClusters, clusters);
  expectClusterInvariants(AAS_World());

  // Forcing rebuilds them.
  api->BotLibSetVariable("forceclustering", "1");
  ASSERT_EQ(load("test"), 0);
  EXPECT_NE(bot_test::printedText().find("forced portal areas"), std::string::npos);
  EXPECT_EQ(AAS_World().numClusters, clusters);
}

// Areas 1..n of a generated world joined only by the given two-way links; no area
// is grounded, so no portal candidate is found and only forced portals count.
struct handWorld_t {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> links;
  std::vector<std::pair<int32_t, int32_t>> oneWay;
  std::vector<int32_t> forced;
  int32_t clusters;  // real clusters
  int32_t portals;   // real portals
  std::vector<int32_t> unclustered;
};

void link(mknavWorld_t* world, const std::vector<std::pair<int32_t, int32_t>>& twoWay,
          const std::vector<std::pair<int32_t, int32_t>>& oneWay) {
  nav_worlds::linkAreas(world, twoWay, oneWay, 100);
}

TEST_F(NavWorld, ClustersFollowReachabilitiesAndForcedPortals) {
  const handWorld_t cases[] = {
      {"chain with a forced portal", {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, {}, {3}, 2, 1, {6, 7}},
      {"two portals in a row between three clusters",
       {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}},
       {},
       {2, 5},
       3,
       2,
       {7}},
      // The portal area that would join a third cluster stops being one; the next pass floods through it.
      {"a portal between three clusters merges them",
       {{1, 4}, {2, 4}, {3, 4}},
       {},
       {4},
       1,
       0,
       {5}},
      {"a portal with one side is dropped", {{1, 2}, {2, 3}}, {}, {3}, 1, 0, {4}},
      {"areas leading into a cluster join it", {{1, 2}}, {{3, 1}, {2, 4}}, {}, 1, 0, {5}},
  };
  for (const handWorld_t& c : cases) {
    SCOPED_TRACE(c.name);
    world = nav_test::unclustered(nav_test::TWO_ROOMS);
    link(&world, c.links, c.oneWay);
    for (int32_t area : c.forced) {
      world.settings[static_cast<size_t>(area)].contents |= AC_VIEW_PORTAL;
    }
    install("test", nav_test::fileOf(world), world.bspChecksum);
    bot_test::server().prints.clear();
    ASSERT_EQ(load("test"), 0);
    const navWorld_t& w = AAS_World();
    expectClusterInvariants(w);
    EXPECT_EQ(w.numClusters - 1, c.clusters);
    EXPECT_EQ(w.numPortals - 1, c.portals);
    for (int32_t area : c.unclustered) {
      EXPECT_EQ(w.areaSettings[area].cluster, 0) << "area " << area;
    }
    for (int32_t area = 1; area <= 3; area++) {
      EXPECT_NE(w.areaSettings[area].cluster, 0) << "area " << area;
    }
  }
}

}  // namespace
