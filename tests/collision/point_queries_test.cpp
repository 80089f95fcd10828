// Point, leaf and box queries against the known geometry of maps written by
// mkmap: leaves, clusters and areas of points, box leaf lists, content flags in
// the world, in inline models, in the temporary box, placed and turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "collision_fixture.h"

namespace {

using cmtest::compiledMap;
using cmtest::loadMap;
using cmtest::mapFile;
using cmtest::roomsMap;

constexpr int32_t WATER = 0x20;
constexpr int32_t TRANS = 0x20000000;
constexpr int32_t SOLID = 0x1;

class CmQuery : public cmtest::CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    compiled = compiledMap(roomsMap);
    ASSERT_EQ(loadMap(mapFile(roomsMap)), "");
  }
  mkmapCompiled_t compiled;
};

TEST_F(CmQuery, PointsFindTheirLeafClusterAndArea) {
  struct case_t {
    float point[3];
    int32_t cluster;
    int32_t area;
  };
  const case_t cases[] = {
      {{0, 0, 100}, 0, 0},        // room one
      {{-250, 250, 1}, 0, 0},     // a corner of room one
      {{500, 0, 100}, 1, 1},      // room two
      {{780, -250, 250}, 1, 1},   // a corner of room two
      {{0, 0, -8}, -1, -1},       // inside the floor
      {{264, 200, 100}, -1, -1},  // inside the shared wall
      {{-260, 0, 100}, -1, -1},   // inside room one's outer wall
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point[0] << " " << c.point[1] << " " << c.point[2]);
    const int32_t leaf = CM_LeafAtPoint(c.point);
    ASSERT_GE(leaf, 0);
    ASSERT_LT(leaf, cmMap().numLeafs);
    EXPECT_EQ(CM_LeafCluster(leaf), c.cluster);
    EXPECT_EQ(CM_LeafArea(leaf), c.area);
    // The leaf's cell, as written, holds the point.
    for (int32_t axis = 0; axis < 3; axis++) {
      EXPECT_LE(compiled.leaves[leaf].mins[axis], c.point[axis]);
      EXPECT_GE(compiled.leaves[leaf].maxs[axis], c.point[axis]);
    }
  }
  // The doorway is empty space between the rooms and belongs to one of them.
  const vec3_t doorway = {264, 0, 50};
  EXPECT_NE(CM_LeafCluster(CM_LeafAtPoint(doorway)), -1);
}

void leavesBelow(int32_t num, std::set<int32_t>* out) {
  if (num < 0) {
    out->insert(-1 - num);
    return;
  }
  leavesBelow(cmMap().nodes[num].children[0], out);
  leavesBelow(cmMap().nodes[num].children[1], out);
}

TEST_F(CmQuery, PointOnANodePlaneGoesToTheFrontChild) {
  for (int32_t n = 0; n < cmMap().numNodes; n += 7) {
    SCOPED_TRACE(n);
    const clipPlane_t& plane = *cmMap().nodes[n].plane;
    ASSERT_LT(plane.type, 3);
    // A point on the plane inside this node's box.
    vec3_t point;
    for (int32_t axis = 0; axis < 3; axis++) {
      point[axis] = (compiled.nodes[n].mins[axis] + compiled.nodes[n].maxs[axis]) / 2.0f;
    }
    point[plane.type] = plane.dist;
    std::set<int32_t> front;
    std::set<int32_t> below;
    leavesBelow(cmMap().nodes[n].children[0], &front);
    leavesBelow(n, &below);
    const int32_t leaf = CM_LeafAtPoint(point);
    EXPECT_EQ(below.count(leaf), 1u);
    EXPECT_EQ(front.count(leaf), 1u);
  }
}

TEST_F(CmQuery, CountsEveryTreeWalk) {
  CM_ResetTraceCounters();
  const vec3_t point = {0, 0, 100};
  CM_LeafAtPoint(point);
  CM_ContentsAtPoint(point, 0);
  CM_ContentsAtPoint(point, 1);  // a model's own leaf: no walk
  EXPECT_EQ(CM_TraceCounters().pointLookups, 2);
}

TEST_F(CmQuery, ContentsInTheWorld) {
  struct case_t {
    float point[3];
    int32_t contents;
  };
  const case_t cases[] = {
      {{0, 0, 100}, 0},
      {{0, 0, -8}, SOLID},
      {{264, 200, 100}, SOLID},
      {{-150, -150, 20}, WATER | TRANS},
      {{-150, -150, 41}, 0},
      {{150, 150, 30}, SOLID},  // under the ramp's slope: 0.6 x + 0.8 z <= 120
      {{150, 150, 40}, 0},      // above it, inside the ramp's box
      {{264, 0, 50}, 0},        // the doorway: the door is a model, not the world
      {{264, 0, 150}, SOLID},   // the wall above the doorway
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point[0] << " " << c.point[1] << " " << c.point[2]);
    EXPECT_EQ(CM_ContentsAtPoint(c.point, 0), c.contents);
  }
}

// A model's brushes are tested directly: a point on a face is inside, one that is
// outside but within the bounds tolerance is still outside.
TEST_F(CmQuery, ContentsInAModelUseTheSidesNotJustTheBounds) {
  struct case_t {
    float point[3];
    int32_t contents;
  };
  const case_t cases[] = {
      {{264, 0, 50}, SOLID},     // the door
      {{256, 0, 50}, SOLID},     // on its -x face
      {{272, 48, 112}, SOLID},   // on a corner
      {{255.8f, 0, 50}, 0},      // 0.2 outside
      {{255.9f, 0, 50}, 0},      // 0.1 outside: passes the bounds test, not the side test
      {{264, 0, 112.1f}, 0},
      {{0, 0, 100}, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point[0] << " " << c.point[1] << " " << c.point[2]);
    EXPECT_EQ(CM_ContentsAtPoint(c.point, 1), c.contents);
  }
  const vec3_t onPlat = {650, 0, 8};
  EXPECT_EQ(CM_ContentsAtPoint(onPlat, 2), SOLID);
  EXPECT_EQ(CM_ContentsAtPoint(onPlat, 1), 0);
}

TEST_F(CmQuery, ContentsInTheTemporaryBox) {
  const vec3_t mins = {-16, -16, -24};
  const vec3_t maxs = {16, 16, 32};
  const clipHandle_t box = CM_MakeTemporaryBox(mins, maxs, 0);
  const vec3_t inside = {0, 0, 0};
  const vec3_t onFace = {16, 0, 0};
  const vec3_t outside = {0, 0, 33};
  EXPECT_EQ(CM_ContentsAtPoint(inside, box), BOX_CONTENTS);
  EXPECT_EQ(CM_ContentsAtPoint(onFace, box), BOX_CONTENTS);
  EXPECT_EQ(CM_ContentsAtPoint(outside, box), 0);
}

TEST_F(CmQuery, RotatedPointsTurnIntoTheModelsFrame) {
  // The door spans x 256..272, y -48..48, z 0..112 in its own frame.
  const vec3_t origin = {1000, 1000, 0};
  const vec3_t still = {0, 0, 0};
  const vec3_t yaw90 = {0, 90, 0};
  const vec3_t placed = {1264, 1000, 50};
  EXPECT_EQ(CM_ContentsAtRotatedPoint(placed, 1, origin, still), SOLID);  // origin subtracted only
  const vec3_t beside = {1000, 1000, 50};
  EXPECT_EQ(CM_ContentsAtRotatedPoint(beside, 1, origin, still), 0);
  // Turned by 90 degrees of yaw, the point at +y of the origin is at +x in the model.
  const vec3_t turned = {1000, 1264, 50};
  EXPECT_EQ(CM_ContentsAtRotatedPoint(turned, 1, origin, yaw90), SOLID);
  EXPECT_EQ(CM_ContentsAtRotatedPoint(turned, 1, origin, still), 0);
  // The temporary box never turns.
  const vec3_t mins = {-16, -16, -16};
  const vec3_t maxs = {16, 64, 16};
  CM_MakeTemporaryBox(mins, maxs, 0);
  const vec3_t alongY = {1000, 1050, 0};
  EXPECT_EQ(CM_ContentsAtRotatedPoint(alongY, CLIP_HANDLE_BOX, origin, yaw90), BOX_CONTENTS);
  EXPECT_EQ(CM_ContentsAtRotatedPoint(alongY, 1, origin, yaw90), 0);
}

// The leaves whose cells share volume with the box, by brute force over the
// cells mkmap wrote; boxes here avoid lying exactly on node planes.
std::set<int32_t> leavesTouching(const mkmapCompiled_t& c, const float mins[3], const float maxs[3]) {
  std::set<int32_t> out;
  for (size_t i = 0; i < c.leaves.size(); i++) {
    bool touches = true;
    for (int32_t axis = 0; axis < 3; axis++) {
      // Cells on the world's edge reach out for ever.
      const float lo = c.leaves[i].mins[axis] <= c.models[0].mins[axis] ? -1e30f : c.leaves[i].mins[axis];
      const float hi = c.leaves[i].maxs[axis] >= c.models[0].maxs[axis] ? 1e30f : c.leaves[i].maxs[axis];
      touches = touches && mins[axis] < hi && maxs[axis] > lo;
    }
    if (touches) {
      out.insert(static_cast<int32_t>(i));
    }
  }
  return out;
}

TEST_F(CmQuery, BoxesFindTheLeavesTheyTouch) {
  struct box_t {
    float mins[3];
    float maxs[3];
  };
  const box_t boxes[] = {
      {{-10.5f, -10.5f, 10.5f}, {10.5f, 10.5f, 60.5f}},      // in room one's air
      {{240.5f, -20.5f, 10.5f}, {290.5f, 20.5f, 90.5f}},     // across the doorway
      {{-300.5f, -300.5f, -30.5f}, {800.5f, 300.5f, 300.5f}},  // everything
      {{5000.5f, 5000.5f, 5000.5f}, {5010.5f, 5010.5f, 5010.5f}},  // far outside
  };
  std::vector<int32_t> list(cmMap().numLeafs);
  for (const box_t& b : boxes) {
    SCOPED_TRACE(testing::Message() << b.mins[0] << " " << b.maxs[0]);
    int32_t lastLeaf = -5;
    const int32_t count = CM_LeavesInBox(b.mins, b.maxs, list.data(), cmMap().numLeafs, &lastLeaf);
    const std::set<int32_t> got(list.begin(), list.begin() + count);
    EXPECT_EQ(static_cast<size_t>(count), got.size()) << "a leaf stored twice";
    EXPECT_EQ(got, leavesTouching(compiled, b.mins, b.maxs));
    // lastLeaf: the last stored leaf with a cluster, or 0.
    int32_t expectedLast = 0;
    for (int32_t i = 0; i < count; i++) {
      if (cmMap().leafs[list[i]].cluster != -1) {
        expectedLast = list[i];
      }
    }
    EXPECT_EQ(lastLeaf, expectedLast);
  }
}

TEST_F(CmQuery, FullListStillReportsTheLastLeafWithACluster) {
  const vec3_t mins = {-300.5f, -300.5f, -30.5f};
  const vec3_t maxs = {800.5f, 300.5f, 300.5f};
  std::vector<int32_t> all(cmMap().numLeafs);
  int32_t lastAll = 0;
  const int32_t total = CM_LeavesInBox(mins, maxs, all.data(), cmMap().numLeafs, &lastAll);
  ASSERT_GE(total, 5);
  const int32_t before = cmMap().checkCount;
  int32_t two[3] = {-1, -1, -7};
  int32_t lastTwo = 0;
  EXPECT_EQ(CM_LeavesInBox(mins, maxs, two, 2, &lastTwo), 2);
  EXPECT_EQ(cmMap().checkCount, before + 1);
  EXPECT_EQ(two[0], all[0]);
  EXPECT_EQ(two[1], all[1]);
  EXPECT_EQ(two[2], -7);  // nothing written past the list
  EXPECT_EQ(lastTwo, lastAll);
  EXPECT_NE(cmMap().leafs[lastTwo].cluster, -1);
  EXPECT_EQ(CM_LeavesInBox(mins, maxs, two, 0, nullptr), 0);
}

TEST(CmQueryNoMap, AnswersZeroWithoutAMap) {
  cmtest::startCore();
  const vec3_t point = {1, 2, 3};
  int32_t list[4];
  int32_t lastLeaf = -1;
  EXPECT_EQ(CM_LeafAtPoint(point), 0);
  EXPECT_EQ(CM_ContentsAtPoint(point, 0), 0);
  EXPECT_EQ(CM_ContentsAtPoint(point, 255), 0);
  EXPECT_EQ(CM_LeavesInBox(point, point, list, 4, &lastLeaf), 0);
  EXPECT_EQ(lastLeaf, 0);
  EXPECT_EQ(CM_MakeTemporaryBox(point, point, 0), CLIP_HANDLE_BOX);
  EXPECT_EQ(CM_ClusterCount(), 0);
  EXPECT_STREQ(CM_EntityText(), "");
  cmtest::stopCore();
}

// A map with no brushes at all still has a node and leaves in area 0.
TEST_F(CmQuery, EmptyMapHasOneNodeAndOneArea) {
  ASSERT_EQ(loadMap(mapFile("entity info_null\n")), "");
  EXPECT_EQ(cmMap().numNodes, 1);
  EXPECT_EQ(cmMap().numLeafs, 2);
  EXPECT_EQ(cmMap().numAreas, 1);
  const vec3_t point = {0, 0, 0};
  EXPECT_EQ(CM_LeafArea(CM_LeafAtPoint(point)), 0);
  EXPECT_EQ(CM_ContentsAtPoint(point, 0), 0);
}

}  // namespace
