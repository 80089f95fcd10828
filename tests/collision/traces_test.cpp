// Box, point and capsule traces against maps written by mkmap, checked against
// fractions and planes worked out from the geometry: walls, a step, a slope, a
// corner, inline models, starting in solid, position tests, placed and turned
// models, the counters, and inputs no map should see (NaN, infinities, huge).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "collision_fixture.h"

namespace {

using corvane_test::DropTextOf;
using cmtest::loadMap;
using cmtest::mapFile;

constexpr int32_t SOLID = 0x1;
constexpr int32_t WATER = 0x20;
constexpr int32_t SLICK = 0x2;
constexpr int32_t ALL = -1;

// The player's box: symmetric about (0, 0, 4), half-sizes (15, 15, 28).
constexpr vec3_t PLAYER_MINS = {-15, -15, -24};
constexpr vec3_t PLAYER_MAXS = {15, 15, 32};

// The surface epsilon, as the oracles use it.
constexpr double EPS = 0.125;

const char* traceMap = R"(
shader textures/test/ice flags slick
shader textures/test/water contents water
brush -1024 -1024 -16 1024 1024 0                   # floor, top at z 0
brush  256 -1024 0   272 1024 512                   # wall, -x face at x 256
brush -128  -64 0   -64   64 16                     # a step 16 high, +x face at x -64
brush -512  256 0  -256  512 128 plane 0.6 0 0.8 -200   # a slope: 0.6 x + 0.8 z <= -200
brush -600 -600 0  -500 -500 200 shader textures/test/ice   # a pillar with a slick skin
brush  100 -600 0   200 -500 40 shader textures/test/water   # a pool of water
door   600  -48 0   616   48 112                    # inline model *1
model func_rotating
  brush -32 -32 -32 32 32 32 plane 0 0.6 0.8 20     # inline model *2: a cube cut by a slope
end
model func_bobbing
  brush -8 -64 -16 8 64 16                          # inline model *3: a slab long in y
end
model func_bobbing
  brush -64 -8 -16 64 8 16                          # inline model *4: *3 turned by 90 of yaw
end
)";

// The fraction a sweep reaches on one plane: distances d1 and d2 of the start and
// end from the plane moved out by the shape, then the surface epsilon kept.
double planeFraction(double d1, double d2) { return (d1 - EPS) / (d1 - d2); }

traceResult_t trace(const vec3_t start, const vec3_t end, const float* mins, const float* maxs,
                    clipHandle_t model = 0, int32_t mask = ALL, int32_t capsule = 0) {
  traceResult_t result;
  std::memset(&result, 0x5A, sizeof(result));
  CM_TraceBox(&result, start, end, mins, maxs, model, mask, capsule);
  return result;
}

void expectStopOnLine(const traceResult_t& r, const vec3_t start, const vec3_t end) {
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(r.stopPosition[i], start[i] + r.completedFraction * (end[i] - start[i])) << "axis " << i;
  }
}

class CmTrace : public cmtest::CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    ASSERT_EQ(loadMap(mapFile(traceMap)), "");
  }
};

TEST_F(CmTrace, SweepsStopAnEpsilonShortOfAxialFaces) {
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    bool box;          // the player's box, else a point
    clipHandle_t model;
    double d1, d2;     // distances to the face moved out by the box
    float normal[3];
    float dist;
    int32_t contents;
    int32_t surfaceFlags;
  };
  const case_t cases[] = {
      {"box at the wall", {0, 0, 100}, {400, 0, 100}, true, 0, 256 - 15 - 0, 256 - 15 - 400.0, {-1, 0, 0}, -256,
       SOLID, 0},
      {"point at the wall", {0, 0, 100}, {400, 0, 100}, false, 0, 256, 256 - 400.0, {-1, 0, 0}, -256, SOLID, 0},
      {"point onto the floor", {10, 20, 100}, {10, 20, -100}, false, 0, 100, -100, {0, 0, 1}, 0, SOLID, 0},
      // The box's origin is 24 above its bottom.
      {"box onto the floor", {10, 20, 100}, {10, 20, -100}, true, 0, 100 - 24, -100 - 24, {0, 0, 1}, 0, SOLID, 0},
      {"box into the step", {0, 0, 30}, {-200, 0, 30}, true, 0, 64 - 15, 64 - 15 - 200.0, {1, 0, 0}, -64, SOLID, 0},
      {"box into the slick pillar", {-550, 0, 50}, {-550, -700, 50}, true, 0, 500 - 15, 500 - 15 - 700.0,
       {0, 1, 0}, -500, SOLID, SLICK},
      {"box into the door model", {500, 0, 50}, {700, 0, 50}, true, 1, 600 - 15 - 500.0, 600 - 15 - 700.0,
       {-1, 0, 0}, -600, SOLID, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = trace(c.start, c.end, c.box ? PLAYER_MINS : nullptr, c.box ? PLAYER_MAXS : nullptr,
                                  c.model);
    EXPECT_EQ(r.startedSolid, 0);
    EXPECT_EQ(r.solidThroughout, 0);
    EXPECT_NEAR(r.completedFraction, planeFraction(c.d1, c.d2), 1e-6);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_EQ(r.hitPlane.normal[i], c.normal[i]);
    }
    // The plane as the map stores it, not moved out by the box.
    EXPECT_EQ(r.hitPlane.dist, c.dist);
    EXPECT_EQ(r.hitContents, c.contents);
    EXPECT_EQ(r.hitSurfaceFlags, c.surfaceFlags);
    EXPECT_EQ(r.hitEntity, 0);
    expectStopOnLine(r, c.start, c.end);
  }
}

TEST_F(CmTrace, MissesLeaveTheFractionAtOneAndStopExactlyAtTheEnd) {
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    int32_t mask;
  };
  const case_t cases[] = {
      // The box's bottom at 17 clears the step's top at 16.
      {"box over the step", {0, 0, 41}, {-200.3f, 0.7f, 41}, ALL},
      {"box stopping 0.125 before the wall", {0, 0, 100}, {256 - 15 - 0.125f, 0, 100}, ALL},
      {"box through the water it ignores", {150, -400, 30}, {150, -700, 30}, SOLID},
      {"box along the wall", {200, -300, 100}, {200, 300, 100}, ALL},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = trace(c.start, c.end, PLAYER_MINS, PLAYER_MAXS, 0, c.mask);
    EXPECT_EQ(r.completedFraction, 1.0f);
    EXPECT_EQ(r.startedSolid, 0);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_EQ(r.stopPosition[i], c.end[i]);
    }
  }
  // The same box stopping at 0.120 before the wall is cut short.
  const vec3_t start = {0, 0, 100};
  const vec3_t closer = {256 - 15 - 0.12f, 0, 100};
  EXPECT_LT(trace(start, closer, PLAYER_MINS, PLAYER_MAXS).completedFraction, 1.0f);
  // Water stops a trace that asks for it.
  const vec3_t poolStart = {150, -400, 30};
  const vec3_t poolEnd = {150, -700, 30};
  const traceResult_t wet = trace(poolStart, poolEnd, PLAYER_MINS, PLAYER_MAXS, 0, WATER);
  EXPECT_NEAR(wet.completedFraction, planeFraction(500 - 15 - 400.0, 500 - 15 - 700.0), 1e-6);
  EXPECT_EQ(wet.hitContents, WATER);
}

TEST_F(CmTrace, TheSlopeIsTheLastPlaneEnteredFromAbove) {
  // The slope's normal and dist as the map holds them.
  const double n[3] = {0.6f, 0, 0.8f};
  const double dist = -200;
  const vec3_t start = {-420, 384, 300};
  const vec3_t end = {-420, 384, 0};
  struct case_t {
    const char* what;
    int32_t capsule;
    double reach;  // how far the shape reaches toward the slope's back from its centre
  };
  // Box: the corner (-15, -15, -28) from the centre. Capsule (radius 15, end
  // spheres 13 above and below the centre): 15 + 0.8 x 13.
  const case_t cases[] = {
      {"box", 0, 0.6 * 15 + 0.8 * 28},
      {"capsule", 1, 15 + 0.8 * 13},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = trace(start, end, PLAYER_MINS, PLAYER_MAXS, 0, ALL, c.capsule);
    // The shape's centre sits 4 above its origin.
    const double d1 = n[0] * start[0] + n[2] * (start[2] + 4) - dist - c.reach;
    const double d2 = n[0] * end[0] + n[2] * (end[2] + 4) - dist - c.reach;
    EXPECT_NEAR(r.completedFraction, planeFraction(d1, d2), 1e-5);
    EXPECT_FLOAT_EQ(r.hitPlane.normal[0], 0.6f);
    EXPECT_FLOAT_EQ(r.hitPlane.normal[2], 0.8f);
    EXPECT_EQ(r.hitPlane.dist, -200.0f);
    EXPECT_EQ(r.hitPlane.type, 3);
    EXPECT_EQ(r.startedSolid, 0);
  }
}

TEST_F(CmTrace, ACornerIsHitOnTheFaceEnteredLast) {
  // The pillar spans x and y -600..-500; the box comes in diagonally from
  // (+x, +y), 15 units from the +x face and 65 from the +y face (moved out).
  const vec3_t start = {-470, -420, 50};
  struct case_t {
    float end[3];
    int32_t axis;  // of the face hit
  };
  const case_t cases[] = {
      {{-500, -600, 50}, 0},  // slow in x: the +x face is entered last
      {{-590, -510, 50}, 1},  // slow in y: the +y face is
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.axis);
    const traceResult_t r = trace(start, c.end, PLAYER_MINS, PLAYER_MAXS);
    const double fx = planeFraction(start[0] + 500 - 15.0, c.end[0] + 500 - 15.0);
    const double fy = planeFraction(start[1] + 500 - 15.0, c.end[1] + 500 - 15.0);
    ASSERT_EQ(fx > fy, c.axis == 0);
    EXPECT_NEAR(r.completedFraction, fx > fy ? fx : fy, 1e-6);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_EQ(r.hitPlane.normal[i], i == c.axis ? 1.0f : 0.0f);
    }
    EXPECT_EQ(r.hitPlane.dist, -500.0f);
    EXPECT_EQ(r.hitSurfaceFlags, SLICK);
  }
}

TEST_F(CmTrace, StartingInSolidAndPositionTests) {
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    int32_t startedSolid;
    int32_t solidThroughout;
    float fraction;
  };
  const case_t cases[] = {
      // The box's bottom 8 units into the floor, moving up and out.
      {"out of the floor", {0, 0, 16}, {0, 0, 100}, 1, 0, 1},
      {"along inside the floor", {0, 0, 16}, {100, 0, 16}, 1, 1, 0},
      {"inside the wall", {264, 0, 100}, {264, 100, 100}, 1, 1, 0},
      {"position in the step", {-100, 0, 30}, {-100, 0, 30}, 1, 1, 0},
      {"position in the air", {0, 0, 100}, {0, 0, 100}, 0, 0, 1},
      // Touching an axial brush counts: its bounds are compared exactly.
      {"position resting on the floor", {0, 0, 24}, {0, 0, 24}, 1, 1, 0},
      {"position just above the floor", {0, 0, 24.1f}, {0, 0, 24.1f}, 0, 0, 1},
      {"position just into the floor", {0, 0, 23.9f}, {0, 0, 23.9f}, 1, 1, 0},
      {"position under the slope", {-420, 384, 90}, {-420, 384, 90}, 1, 1, 0},
      {"position above the slope", {-420, 384, 110}, {-420, 384, 110}, 0, 0, 1},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = trace(c.start, c.end, PLAYER_MINS, PLAYER_MAXS);
    EXPECT_EQ(r.startedSolid, c.startedSolid);
    EXPECT_EQ(r.solidThroughout, c.solidThroughout);
    EXPECT_EQ(r.completedFraction, c.fraction);
    if (c.solidThroughout) {
      EXPECT_EQ(r.hitContents, SOLID);
    }
  }
  // A position test in the door model and in the temporary box.
  const vec3_t inDoor = {608, 0, 50};
  EXPECT_EQ(trace(inDoor, inDoor, PLAYER_MINS, PLAYER_MAXS, 1).solidThroughout, 1);
  const vec3_t boxMins = {-10, -10, -10};
  const vec3_t boxMaxs = {10, 10, 10};
  const clipHandle_t box = CM_MakeTemporaryBox(boxMins, boxMaxs, 0);
  const vec3_t nearBox = {30, 0, 0};
  const traceResult_t touching = trace(nearBox, nearBox, PLAYER_MINS, PLAYER_MAXS, box);
  EXPECT_EQ(touching.solidThroughout, 0);
  const vec3_t inBox = {24, 0, 0};
  const traceResult_t overlapping = trace(inBox, inBox, PLAYER_MINS, PLAYER_MAXS, box);
  EXPECT_EQ(overlapping.solidThroughout, 1);
  EXPECT_EQ(overlapping.hitContents, BOX_CONTENTS);
}

TEST_F(CmTrace, LeavingABrushIsNotStoppedByIt) {
  // Start 4 units inside the wall's -x face, move out and away.
  const vec3_t start = {256 - 15 + 4, 0, 100};
  const vec3_t end = {0, 0, 100};
  const traceResult_t r = trace(start, end, PLAYER_MINS, PLAYER_MAXS);
  EXPECT_EQ(r.startedSolid, 1);
  EXPECT_EQ(r.solidThroughout, 0);
  EXPECT_EQ(r.completedFraction, 1.0f);
  EXPECT_EQ(r.stopPosition[0], 0.0f);
}

// A position test whose box touches more leaves than a leaf list of 1024 holds
// still finds the brush in the last leaf it reaches.
TEST(CmTraceBigBox, PositionTestSeesEveryLeafItTouches) {
  cmtest::startCore();
  std::string text = "shader textures/test/water contents water\n";
  for (int32_t y = 0; y < 24; y++) {
    for (int32_t x = 0; x < 24; x++) {
      const int32_t x0 = x * 32;
      const int32_t y0 = y * 32;
      text += "brush " + std::to_string(x0) + " " + std::to_string(y0) + " 0 " + std::to_string(x0 + 16) + " " +
              std::to_string(y0 + 16) + " 16";
      // The walk goes front (greater coordinates) first, so the lowest corner is last.
      text += (x == 0 && y == 0) ? " shader textures/test/water\n" : "\n";
    }
  }
  ASSERT_EQ(loadMap(mapFile(text)), "");
  const vec3_t mins = {-4, -4, -4};
  const vec3_t maxs = {800, 800, 20};
  std::vector<int32_t> leaves(cmMap().numLeafs);
  const int32_t touched = CM_LeavesInBox(mins, maxs, leaves.data(), cmMap().numLeafs, nullptr);
  const vec3_t inWater = {8, 8, 8};
  const int32_t waterLeaf = CM_LeafAtPoint(inWater);
  int32_t position = -1;
  for (int32_t i = 0; i < touched; i++) {
    position = leaves[i] == waterLeaf ? i : position;
  }
  ASSERT_GT(position, 1024) << touched << " leaves touched";

  const vec3_t origin = {0, 0, 0};
  traceResult_t r;
  CM_TraceBox(&r, origin, origin, mins, maxs, 0, WATER, 0);
  EXPECT_EQ(r.startedSolid, 1);
  EXPECT_EQ(r.solidThroughout, 1);
  EXPECT_EQ(r.hitContents, WATER);
  cmtest::stopCore();
}

TEST_F(CmTrace, PlacingAModelWithoutTurningOnlyMovesIt) {
  const vec3_t origin = {-300, 40, 10};
  const vec3_t still = {0, 0, 0};
  const vec3_t start = {100, 30, 60};
  const vec3_t end = {500, 30, 60};
  traceResult_t placed;
  CM_TraceBoxPlaced(&placed, start, end, PLAYER_MINS, PLAYER_MAXS, 1, ALL, origin, still, 0);
  const vec3_t localStart = {start[0] - origin[0], start[1] - origin[1], start[2] - origin[2]};
  const vec3_t localEnd = {end[0] - origin[0], end[1] - origin[1], end[2] - origin[2]};
  const traceResult_t local = trace(localStart, localEnd, PLAYER_MINS, PLAYER_MAXS, 1);
  ASSERT_LT(local.completedFraction, 1.0f);
  EXPECT_EQ(placed.completedFraction, local.completedFraction);
  EXPECT_EQ(placed.hitPlane.normal[0], local.hitPlane.normal[0]);
  EXPECT_EQ(placed.hitPlane.dist, local.hitPlane.dist);  // the plane stays in the model's frame
  expectStopOnLine(placed, start, end);
  // A miss still recomputes the stop from the world start and end.
  const vec3_t high = {500, 30, 400};
  CM_TraceBoxPlaced(&placed, start, high, PLAYER_MINS, PLAYER_MAXS, 1, ALL, origin, still, 0);
  EXPECT_EQ(placed.completedFraction, 1.0f);
  expectStopOnLine(placed, start, high);
}

TEST_F(CmTrace, ATurnedModelCollidesLikeItsTurnedShape) {
  // *3 turned by 90 degrees of yaw has the shape of *4.
  const vec3_t origin = {1000, 2000, 100};
  const vec3_t yaw90 = {0, 90, 0};
  const vec3_t still = {0, 0, 0};
  struct case_t {
    float start[3];
    float end[3];
    int32_t capsule;
  };
  const case_t cases[] = {
      {{1000, 1900, 100}, {1000, 2100, 100}, 0},  // along y, at the slab's thin face
      {{900, 2003, 104}, {1100, 1997, 96}, 0},    // along x, at its long face
      {{1000, 2000, 200}, {1000, 2000, 0}, 1},    // a capsule from above
      {{1080, 1930, 100}, {1080, 1990, 100}, 0},  // past its end
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start[0] << " " << c.start[1]);
    traceResult_t turned;
    traceResult_t shape;
    CM_TraceBoxPlaced(&turned, c.start, c.end, PLAYER_MINS, PLAYER_MAXS, 3, ALL, origin, yaw90, c.capsule);
    CM_TraceBoxPlaced(&shape, c.start, c.end, PLAYER_MINS, PLAYER_MAXS, 4, ALL, origin, still, c.capsule);
    EXPECT_NEAR(turned.completedFraction, shape.completedFraction, 1e-5);
    EXPECT_EQ(turned.startedSolid, shape.startedSolid);
    // The hit normal comes back in world orientation.
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_NEAR(turned.hitPlane.normal[i], shape.hitPlane.normal[i], 1e-5);
    }
  }
  // The temporary box is never turned.
  const vec3_t mins = {-8, -64, -16};
  const vec3_t maxs = {8, 64, 16};
  const clipHandle_t box = CM_MakeTemporaryBox(mins, maxs, 0);
  const vec3_t start = {1000, 1900, 100};
  const vec3_t end = {1000, 2100, 100};
  traceResult_t r;
  CM_TraceBoxPlaced(&r, start, end, PLAYER_MINS, PLAYER_MAXS, box, ALL, origin, yaw90, 0);
  EXPECT_NEAR(r.completedFraction, planeFraction(100 - 64 - 15.0, -100 - 64 - 15.0), 1e-6);
  EXPECT_EQ(r.hitPlane.normal[1], -1.0f);
}

// An upright capsule traced at a rolled model: the capsule's axis is turned into
// the model's frame with the same rows as the points (forward, left, up), so the
// hit matches the world-space geometry. Turning it with right instead of left
// would tilt it the other way and change the fraction by many units.
TEST_F(CmTrace, UprightCapsuleAgainstARolledModel) {
  const vec3_t origin = {0, 0, 600};
  const float roll = 40;
  const vec3_t angles = {0, 0, roll};
  // *2's slope in its own frame, n . p <= 20, turned into the world: the local
  // axes are forward (1, 0, 0), left (0, cos, sin), up (0, -sin, cos).
  const double c = std::cos(roll * std::numbers::pi / 180);
  const double s = std::sin(roll * std::numbers::pi / 180);
  const double n[3] = {0, 0.6 * c - 0.8 * s, 0.6 * s + 0.8 * c};
  const double dist = 20 + n[2] * origin[2];
  // A capsule of radius 10 whose end spheres lie 20 above and below its centre,
  // dropped onto the middle of the slope (local y 11, z 16.7).
  const vec3_t mins = {-10, -10, -30};
  const vec3_t maxs = {10, 10, 30};
  const double midY = 11 * c - 16.7 * s;
  const vec3_t start = {0, static_cast<float>(midY), 760};
  const vec3_t end = {0, static_cast<float>(midY), 560};
  traceResult_t r;
  CM_TraceBoxPlaced(&r, start, end, mins, maxs, 2, ALL, origin, angles, 1);
  auto fractionFor = [&](double axisSlant) {
    const double reach = 10 + std::fabs(axisSlant) * 20;
    const double d1 = n[1] * start[1] + n[2] * start[2] - dist - reach;
    const double d2 = n[1] * end[1] + n[2] * end[2] - dist - reach;
    return planeFraction(d1, d2);
  };
  // The world axis (0, 0, 1) against the slope's normal; tilted the wrong way
  // it would meet the normal at 0.6 (-sin) + 0.8 cos instead.
  const double upright = fractionFor(n[2]);
  const double mirrored = fractionFor(0.6 * -s + 0.8 * c);
  ASSERT_GT(std::fabs(upright - mirrored), 0.05);
  EXPECT_NEAR(r.completedFraction, upright, 1e-4);
  EXPECT_NEAR(r.hitPlane.normal[1], n[1], 1e-5);
  EXPECT_NEAR(r.hitPlane.normal[2], n[2], 1e-5);
}

TEST_F(CmTrace, CountsTracesBrushesAndPointLookups) {
  CM_ResetTraceCounters();
  const vec3_t start = {0, 0, 100};
  const vec3_t end = {400, 0, 100};
  trace(start, end, PLAYER_MINS, PLAYER_MAXS);
  trace(start, end, nullptr, nullptr, 1);
  CM_LeafAtPoint(start);
  const cmTraceCounters_t counts = CM_TraceCounters();
  EXPECT_EQ(counts.traces, 2);
  // The wall, at least; the door model lies beyond the trace's bounds.
  EXPECT_GE(counts.brushTraces, 1);
  EXPECT_EQ(counts.patchTraces, 0);
  EXPECT_EQ(counts.pointLookups, 1);
  CM_ResetTraceCounters();
  const cmTraceCounters_t cleared = CM_TraceCounters();
  EXPECT_EQ(cleared.traces + cleared.brushTraces + cleared.patchTraces + cleared.pointLookups, 0);
}

// A well-formed result: a fraction in 0..1, flags that are 0 or 1, and a move
// solid throughout only when it started solid, stopped at once.
void expectWellFormed(const traceResult_t& r) {
  EXPECT_TRUE(r.completedFraction >= 0 && r.completedFraction <= 1) << r.completedFraction;
  EXPECT_TRUE(r.startedSolid == 0 || r.startedSolid == 1) << r.startedSolid;
  EXPECT_TRUE(r.solidThroughout == 0 || r.solidThroughout == 1) << r.solidThroughout;
  if (r.solidThroughout) {
    EXPECT_EQ(r.startedSolid, 1);
    EXPECT_EQ(r.completedFraction, 0.0f);
  }
}

// Traces from modules may carry anything; each ends well formed, and none leaves
// the clip map in a state that changes the answer of a sound trace after it.
TEST_F(CmTrace, NonFiniteAndHugeInputsEndWithAFractionInRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = 3e38f;
  const float values[] = {0, 100, -700, nan, inf, -inf, big, -big, 1e-30f};
  const vec3_t angles = {nan, 45, inf};
  const vec3_t wallStart = {0, 0, 100};
  const vec3_t wallEnd = {400, 0, 100};
  const traceResult_t before = trace(wallStart, wallEnd, PLAYER_MINS, PLAYER_MAXS);
  for (float a : values) {
    for (float b : values) {
      const vec3_t start = {a, 10, 50};
      const vec3_t end = {b, -20, a};
      const vec3_t mins = {-a, -15, -24};
      const vec3_t maxs = {15, b, 32};
      for (clipHandle_t model : {0, 1, 2}) {
        for (int32_t capsule = 0; capsule < 2; capsule++) {
          SCOPED_TRACE(testing::Message() << a << " " << b << " model " << model << " capsule " << capsule);
          traceResult_t r;
          CM_TraceBox(&r, start, end, mins, maxs, model, ALL, capsule);
          expectWellFormed(r);
          CM_TraceBoxPlaced(&r, start, end, mins, maxs, model, ALL, start, angles, capsule);
          expectWellFormed(r);
        }
      }
    }
  }
  const traceResult_t after = trace(wallStart, wallEnd, PLAYER_MINS, PLAYER_MAXS);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0) << "the wall trace changed";
  EXPECT_NEAR(after.completedFraction, planeFraction(256 - 15 - 0, 256 - 15 - 400.0), 1e-6);
}

TEST(CmTraceNoMap, WorldTracesNeedAMapAndTheBoxMissesWithout) {
  cmtest::startCore();
  const vec3_t start = {1, 2, 3};
  const vec3_t end = {4, 5, 6};
  traceResult_t r;
  EXPECT_EQ(DropTextOf([&] { CM_TraceBox(&r, start, end, nullptr, nullptr, 0, ALL, 0); }),
            "CM_ClipHandleToModel: bad handle 0 < 0 < 256");
  CM_TraceBox(&r, start, end, nullptr, nullptr, CLIP_HANDLE_BOX, ALL, 0);
  EXPECT_EQ(r.completedFraction, 1.0f);
  EXPECT_EQ(r.startedSolid, 0);
  for (int32_t i = 0; i < 3; i++) {
    EXPECT_EQ(r.stopPosition[i], end[i]);
  }
  EXPECT_EQ(DropTextOf([&] { CM_TraceBox(&r, start, end, nullptr, nullptr, 300, ALL, 0); }),
            "CM_ClipHandleToModel: bad handle 300");
  cmtest::stopCore();
}

}  // namespace

namespace {

// Every lane must give the same answers bit for bit: a digest of many results
// (point, box and capsule sweeps, position tests, against the world with a patch
// and against the temporary box and capsule) over fixed-seed segments.
uint32_t mixWord(uint32_t hash, uint32_t word) {
  for (int32_t i = 0; i < 4; i++) {
    hash = (hash ^ ((word >> (8 * i)) & 0xFF)) * 16777619u;
  }
  return hash;
}

uint32_t mixResult(uint32_t hash, const traceResult_t& r) {
  const float floats[] = {r.completedFraction, r.stopPosition[0], r.stopPosition[1], r.stopPosition[2],
                          r.hitPlane.normal[0], r.hitPlane.normal[1], r.hitPlane.normal[2], r.hitPlane.dist};
  for (float f : floats) {
    hash = mixWord(hash, std::bit_cast<uint32_t>(f));
  }
  const int32_t words[] = {r.solidThroughout, r.startedSolid, r.hitPlane.type, r.hitPlane.signBits,
                           r.hitSurfaceFlags, r.hitContents};
  for (int32_t w : words) {
    hash = mixWord(hash, static_cast<uint32_t>(w));
  }
  return hash;
}

TEST_F(CmTrace, EveryHostGivesTheSameResults) {
  ASSERT_EQ(loadMap(mapFile(std::string(traceMap) + "arch -900 -64 100 -772 64 180\n"), "maps/digest.bsp"), "");
  uint32_t seed = 12345;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
  };
  uint32_t hash = 2166136261u;
  int32_t hits = 0;
  for (int32_t i = 0; i < 3000; i++) {
    const vec3_t start = {next(-1000, 700), next(-700, 700), next(-20, 300)};
    const vec3_t end = {start[0] + next(-300, 300), start[1] + next(-300, 300), start[2] + next(-300, 300)};
    const int32_t kind = i % 6;
    traceResult_t r;
    if (kind == 0) {
      CM_TraceBox(&r, start, end, nullptr, nullptr, 0, ALL, 0);
    } else if (kind == 1 || kind == 2) {
      CM_TraceBox(&r, start, end, PLAYER_MINS, PLAYER_MAXS, 0, ALL, kind - 1);
    } else if (kind == 3) {
      CM_TraceBox(&r, start, start, PLAYER_MINS, PLAYER_MAXS, 0, ALL, (i / 6) & 1);
    } else {
      const vec3_t mins = {-20, -20, -40};
      const vec3_t maxs = {20, 20, 40};
      const clipHandle_t model = CM_MakeTemporaryBox(mins, maxs, kind == 4);
      const vec3_t local = {start[0] / 8, start[1] / 8, start[2] / 8};
      const vec3_t localEnd = {end[0] / 8, end[1] / 8, end[2] / 8};
      CM_TraceBox(&r, local, localEnd, PLAYER_MINS, PLAYER_MAXS, model, ALL, (i / 6) & 1);
    }
    hits += r.completedFraction < 1 ? 1 : 0;
    hash = mixResult(hash, r);
  }
  EXPECT_GT(hits, 500);
  EXPECT_EQ(hash, 0xc2616193u) << std::hex << hash;
}

}  // namespace
