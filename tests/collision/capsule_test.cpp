// The temporary capsule model: capsules and boxes tested at one position and
// swept against it, checked against sphere and cylinder geometry, including a
// capsule that sits away from the model origin; capsules against the temporary
// box; and the two small helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "collision_fixture.h"

namespace {

using cmtest::loadMap;
using cmtest::mapFile;

constexpr int32_t ALL = -1;
constexpr double EPS = 0.125;

// The capsule maths works on a loaded map: one floor far below.
const char* floorMap = "brush -64 -64 -2016 64 64 -2000\n";

class CmCapsule : public cmtest::CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    ASSERT_EQ(loadMap(mapFile(floorMap)), "");
  }

  // A capsule model from bounds, then a trace of the shape mins..maxs against it.
  static traceResult_t againstCapsule(const vec3_t modelMins, const vec3_t modelMaxs, const vec3_t start,
                                      const vec3_t end, const vec3_t mins, const vec3_t maxs, int32_t capsule) {
    const clipHandle_t handle = CM_MakeTemporaryBox(modelMins, modelMaxs, 1);
    EXPECT_EQ(handle, CLIP_HANDLE_CAPSULE);
    traceResult_t r;
    CM_TraceBox(&r, start, end, mins, maxs, handle, ALL, capsule);
    return r;
  }
};

TEST_F(CmCapsule, CapsulesOverlapWithinTheSumOfTheirRadii) {
  struct case_t {
    const char* what;
    float modelHalfHeight;
    float movingHalfHeight;
    float distance;  // horizontal, centres at equal height
    int32_t overlap;
  };
  const case_t cases[] = {
      {"two capsules 29 apart", 30, 30, 29, 1},
      {"two capsules 31 apart", 30, 30, 31, 0},
      // A sphere beside the middle of a tall capsule: its end spheres are over
      // 30 away, the side decides.
      {"a sphere 29 beside a tall capsule", 40, 15, 29, 1},
      {"a sphere 31 beside a tall capsule", 40, 15, 31, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const vec3_t modelMins = {-15, -15, -c.modelHalfHeight};
    const vec3_t modelMaxs = {15, 15, c.modelHalfHeight};
    const vec3_t mins = {-15, -15, -c.movingHalfHeight};
    const vec3_t maxs = {15, 15, c.movingHalfHeight};
    const vec3_t at = {0, c.distance, 0};
    const traceResult_t r = againstCapsule(modelMins, modelMaxs, at, at, mins, maxs, 1);
    EXPECT_EQ(r.startedSolid, c.overlap);
    EXPECT_EQ(r.solidThroughout, c.overlap);
    EXPECT_EQ(r.completedFraction, c.overlap ? 0.0f : 1.0f);
  }
}

TEST_F(CmCapsule, CapsuleSweepsMeetSpheresAndTheSide) {
  // Both capsules: radius 15, end spheres 15 above and below the centre. The
  // spheres and the side are met at the sum of the radii plus 1.
  const vec3_t half = {15, 15, 30};
  const vec3_t mins = {-half[0], -half[1], -half[2]};
  const vec3_t maxs = {half[0], half[1], half[2]};
  const float reach = 31;
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    double fraction;
    float normal[3];
    float dist;  // the plane passes through the moving sphere's centre at contact
  };
  const case_t cases[] = {
      // Straight down: the moving lower sphere meets the model's upper sphere.
      {"from above", {0, 0, 200}, {0, 0, 0}, (200 - (30 + reach)) / 200.0, {0, 0, 1}, 30 + reach - 15},
      // Sideways at equal height: the cylinder of radius 30 + 1.
      {"from the side", {-200, 0, 0}, {0, 0, 0}, (200 - reach) / 200.0, {-1, 0, 0}, reach},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = againstCapsule(mins, maxs, c.start, c.end, mins, maxs, 1);
    EXPECT_EQ(r.startedSolid, 0);
    // The square root is approximated.
    EXPECT_NEAR(r.completedFraction, c.fraction, 1e-4);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_NEAR(r.hitPlane.normal[i], c.normal[i], 1e-3);
    }
    EXPECT_NEAR(r.hitPlane.dist, c.dist, 0.05);
    EXPECT_EQ(r.hitContents, BOX_CONTENTS);
    EXPECT_EQ(r.hitSurfaceFlags, 0);
  }
  // Passing beside the model, farther than the radii, touches nothing.
  const vec3_t start = {-200, 40, 0};
  const vec3_t end = {200, 40, 0};
  EXPECT_EQ(againstCapsule(mins, maxs, start, end, mins, maxs, 1).completedFraction, 1.0f);
  // Starting inside it.
  const vec3_t inside = {0, 20, 0};
  const traceResult_t r = againstCapsule(mins, maxs, inside, end, mins, maxs, 1);
  EXPECT_EQ(r.startedSolid, 1);
  EXPECT_EQ(r.completedFraction, 0.0f);
}

// A box against a capsule model: the capsule (radius 10, end spheres 20 above
// and below its centre) sits away from the model origin, as an entity's capsule
// does when its bounds are not centred on its origin, or as a capsule made from
// world-space bounds does. The box still meets it where the geometry says.
TEST_F(CmCapsule, ABoxMeetsACapsuleAwayFromTheOrigin) {
  const vec3_t playerMins = {-15, -15, -24};
  const vec3_t playerMaxs = {15, 15, 32};
  struct case_t {
    const char* what;
    float centre[3];  // of the capsule, in model space
    float origin[3];  // where the model is placed
  };
  const case_t cases[] = {
      {"at the origin", {0, 0, 0}, {0, 0, 0}},
      {"world bounds far out", {500, -300, 50}, {0, 0, 0}},
      {"placed, bounds above the origin", {0, 0, 100}, {1000, 2000, 0}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const vec3_t modelMins = {c.centre[0] - 10, c.centre[1] - 10, c.centre[2] - 30};
    const vec3_t modelMaxs = {c.centre[0] + 10, c.centre[1] + 10, c.centre[2] + 30};
    // World path of the box's origin: along x, its centre (4 above) level with the capsule's.
    const float cx = c.centre[0] + c.origin[0];
    const float cy = c.centre[1] + c.origin[1];
    const float cz = c.centre[2] + c.origin[2];
    const vec3_t start = {cx - 200, cy, cz - 4};
    const vec3_t end = {cx + 100, cy, cz - 4};
    CM_MakeTemporaryBox(modelMins, modelMaxs, 1);
    traceResult_t r;
    const vec3_t still = {0, 0, 0};
    CM_TraceBoxPlaced(&r, start, end, playerMins, playerMaxs, CLIP_HANDLE_CAPSULE, ALL, c.origin, still, 0);
    // The box's face at 15 meets the capsule's side at 10.
    const double fraction = (200 - 15 - 10 - EPS) / 300;
    EXPECT_NEAR(r.completedFraction, fraction, 1e-6);
    EXPECT_EQ(r.hitPlane.normal[0], -1.0f);
    EXPECT_EQ(r.hitContents, BOX_CONTENTS);
    // The test reshaped the temporary model to the moving box's symmetric size.
    vec3_t mins;
    vec3_t maxs;
    CM_ClipModelBounds(CLIP_HANDLE_BOX, mins, maxs);
    EXPECT_EQ(mins[2], -28.0f);
    EXPECT_EQ(maxs[2], 28.0f);

    // At one position: beside it overlaps, clear of it does not.
    CM_MakeTemporaryBox(modelMins, modelMaxs, 1);
    const vec3_t beside = {cx - 24, cy, cz - 4};
    CM_TraceBoxPlaced(&r, beside, beside, playerMins, playerMaxs, CLIP_HANDLE_CAPSULE, ALL, c.origin, still, 0);
    EXPECT_EQ(r.startedSolid, 1);
    EXPECT_EQ(r.solidThroughout, 1);
    CM_MakeTemporaryBox(modelMins, modelMaxs, 1);
    const vec3_t clear = {cx - 26, cy, cz - 4};
    CM_TraceBoxPlaced(&r, clear, clear, playerMins, playerMaxs, CLIP_HANDLE_CAPSULE, ALL, c.origin, still, 0);
    EXPECT_EQ(r.startedSolid, 0);
  }
}

TEST_F(CmCapsule, ACapsuleAgainstTheTemporaryBox) {
  const vec3_t boxMins = {-20, -20, 0};
  const vec3_t boxMaxs = {20, 20, 40};
  const vec3_t mins = {-10, -10, -30};
  const vec3_t maxs = {10, 10, 30};
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    double d1, d2;  // to the face the capsule reaches, moved out by it
    float normal[3];
  };
  const case_t cases[] = {
      // Along x the capsule reaches its radius, 10.
      {"from the side", {-100, 0, 20}, {100, 0, 20}, 100 - 20 - 10.0, -100 - 20 - 10.0, {-1, 0, 0}},
      // Downward it reaches its radius plus the 20 to its lower sphere.
      {"from above", {0, 0, 200}, {0, 0, 0}, 200 - 40 - 30.0, 0 - 40 - 30.0, {0, 0, 1}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const clipHandle_t box = CM_MakeTemporaryBox(boxMins, boxMaxs, 0);
    traceResult_t r;
    CM_TraceBox(&r, c.start, c.end, mins, maxs, box, ALL, 1);
    EXPECT_NEAR(r.completedFraction, (c.d1 - EPS) / (c.d1 - c.d2), 1e-6);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_EQ(r.hitPlane.normal[i], c.normal[i]);
    }
    EXPECT_EQ(r.hitContents, BOX_CONTENTS);
  }
}

TEST(CmCapsuleMaths, FastSquareRootIsCloseAndLineDistanceUsesTheNearerEnd) {
  for (float x : {1e-6f, 0.25f, 1.0f, 2.0f, 900.0f, 123456.0f, 4e9f}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(CM_FastSquareRoot(x), std::sqrt(x), std::sqrt(x) * 1e-5);
  }
  EXPECT_EQ(CM_FastSquareRoot(0), 0.0f);
  EXPECT_EQ(CM_FastSquareRoot(-4), 0.0f);

  const vec3_t segStart = {0, 0, 0};
  const vec3_t segEnd = {10, 0, 0};
  const vec3_t dir = {1, 0, 0};
  struct case_t {
    float point[3];
    float squared;
  };
  const case_t cases[] = {
      {{5, 3, 4}, 25},     // beside the middle
      {{-3, 4, 0}, 25},    // before the start
      {{13, 0, 4}, 25},    // past the end
      {{10, 2, 0}, 4},     // over the end
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.squared);
    EXPECT_FLOAT_EQ(CM_LineDistanceSquared(c.point, segStart, segEnd, dir), c.squared);
  }
}

}  // namespace
