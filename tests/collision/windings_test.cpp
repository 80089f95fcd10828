// Windings: the square laid on a plane, clipping (sides, exact crossings on
// axial planes, the point limits), copies and bounds, and the fatal double free.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "collision_fixture.h"
#include "collision_testing.h"
#include "core/zone.h"

namespace {

using corvane_test::DropTextOf;

using CmWinding = cmtest::CollisionTest;
using CmWindingDeathTest = cmtest::CollisionTest;

struct point_t {
  float x, y, z;
};

std::vector<point_t> pointsOf(const pointWinding_t* w) {
  std::vector<point_t> out;
  for (int32_t i = 0; i < w->numPoints; i++) {
    out.push_back({w->points[i][0], w->points[i][1], w->points[i][2]});
  }
  return out;
}

void expectPoints(const pointWinding_t* w, const std::vector<point_t>& expected) {
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->numPoints, static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < w->numPoints; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w->points[i][0], expected[i].x);
    EXPECT_EQ(w->points[i][1], expected[i].y);
    EXPECT_EQ(w->points[i][2], expected[i].z);
  }
}

// The square [-8, 8] x [-8, 8] at z = 0, cut out of the huge square by four
// axial planes (whose crossings are exact).
pointWinding_t* smallSquare() {
  const vec3_t up = {0, 0, 1};
  pointWinding_t* w = BaseWindingForPlane(up, 0);
  const float planes[4][4] = {{1, 0, 0, -8}, {-1, 0, 0, -8}, {0, 1, 0, -8}, {0, -1, 0, -8}};
  for (const auto& p : planes) {
    ClipWindingInPlace(&w, p, p[3], 0.1f);
  }
  return w;
}

TEST_F(CmWinding, BaseWindingIsTheSquareOnAnAxialPlane) {
  constexpr float B = MAX_MAP_BOUNDS;
  struct baseCase_t {
    vec3_t normal;
    float dist;
    std::vector<point_t> points;
  };
  const baseCase_t cases[] = {
      {{0, 0, 1}, 10, {{B, B, 10}, {B, -B, 10}, {-B, -B, 10}, {-B, B, 10}}},
      {{0, 0, -1}, 7, {{B, -B, -7}, {B, B, -7}, {-B, B, -7}, {-B, -B, -7}}},
      {{1, 0, 0}, 5, {{5, -B, B}, {5, B, B}, {5, B, -B}, {5, -B, -B}}},
      {{0, -1, 0}, -3, {{-B, 3, B}, {B, 3, B}, {B, 3, -B}, {-B, 3, -B}}},
  };
  for (const baseCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal[0] << " " << c.normal[1] << " " << c.normal[2]);
    pointWinding_t* w = BaseWindingForPlane(c.normal, c.dist);
    expectPoints(w, c.points);
    FreeWinding(w);
  }
}

TEST_F(CmWinding, BaseWindingOnASlopeIsCentredOnThePlane) {
  const float s = std::sqrt(0.5f);
  const vec3_t normals[] = {{0.6f, 0.8f, 0}, {0, s, s}, {s, 0, s}, {0.48f, -0.6f, 0.64f}, {-1.0f / 3, 2.0f / 3, 2.0f / 3}};
  for (const vec3_t& n : normals) {
    SCOPED_TRACE(testing::Message() << n[0] << " " << n[1] << " " << n[2]);
    const float dist = 100;
    pointWinding_t* w = BaseWindingForPlane(n, dist);
    ASSERT_EQ(w->numPoints, 4);
    vec3_t centre = {0, 0, 0};
    for (int32_t i = 0; i < 4; i++) {
      EXPECT_NEAR(K_VectorDot(w->points[i], n), dist, 0.05);
      vec3_t side;
      K_SubtractVectors(w->points[(i + 1) % 4], w->points[i], side);
      EXPECT_NEAR(std::sqrt(K_VectorDot(side, side)), 2 * MAX_MAP_BOUNDS, 0.05);
      K_AddVectors(centre, w->points[i], centre);
    }
    for (int32_t j = 0; j < 3; j++) {
      EXPECT_NEAR(centre[j] / 4, n[j] * dist, 0.05);
    }
    FreeWinding(w);
  }
}

// Which world axis serves as "up" shows in the first side (points 3 to 0): up
// is z projected onto the plane for an x or y major axis, x for a z major axis;
// a tie goes to the earlier axis.
TEST_F(CmWinding, BaseWindingTakesTheEarlierAxisOnATie) {
  const float s = std::sqrt(0.5f);
  struct tieCase_t {
    vec3_t normal;
    vec3_t upSign;  // sign of each component of up (0: zero)
  };
  const tieCase_t cases[] = {
      {{0, s, s}, {0, -1, 1}},  // y before z: z projected
      {{s, 0, s}, {-1, 0, 1}},  // x before z: z projected
      {{0, 0.6f, 0.8f}, {1, 0, 0}},  // z alone is the major axis: x
  };
  for (const tieCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal[0] << " " << c.normal[1] << " " << c.normal[2]);
    pointWinding_t* w = BaseWindingForPlane(c.normal, 0);
    for (int32_t j = 0; j < 3; j++) {
      const float up = w->points[0][j] - w->points[3][j];
      const float sign = std::fabs(up) < 1 ? 0.0f : (up > 0 ? 1.0f : -1.0f);
      EXPECT_EQ(sign, c.upSign[j]) << "component " << j;
    }
    FreeWinding(w);
  }
}

TEST_F(CmWinding, BaseWindingWithoutAnAxisIsADropError) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const vec3_t normal = {nan, nan, nan};
  EXPECT_EQ(DropTextOf([&] { BaseWindingForPlane(normal, 0); }), "BaseWindingForPlane: no axis found");
  // One comparable component is enough.
  const vec3_t partly = {nan, 0, 1};
  pointWinding_t* w = BaseWindingForPlane(partly, 0);
  EXPECT_EQ(w->numPoints, 4);
  FreeWinding(w);
}

TEST_F(CmWinding, ClipKeepsTheFrontPart) {
  const float s = std::sqrt(0.5f);
  enum outcome_t { KEPT_AS_IS, GONE, CUT };
  struct clipCase_t {
    const char* what;
    vec4_t plane;
    float epsilon;
    outcome_t outcome;
    std::vector<point_t> points;  // for CUT with exact crossings
    int32_t numPoints;
  };
  const clipCase_t cases[] = {
      {"through the middle", {1, 0, 0, 0}, 0.1f, CUT, {{0, 8, 0}, {8, 8, 0}, {8, -8, 0}, {0, -8, 0}}, 4},
      {"through the middle, kept the other way", {-1, 0, 0, 0}, 0.1f, CUT,
       {{-8, -8, 0}, {-8, 8, 0}, {0, 8, 0}, {0, -8, 0}}, 4},
      {"every point within epsilon", {0, 0, 1, 0.05f}, 0.1f, GONE, {}, 0},
      {"every point in front or on", {1, 0, 0, -8}, 0.1f, KEPT_AS_IS, {}, 4},
      {"every point behind", {1, 0, 0, 100}, 0.1f, GONE, {}, 0},
      {"near side within epsilon", {1, 0, 0, 7.95f}, 0.1f, GONE, {}, 0},
      {"near side beyond a smaller epsilon", {1, 0, 0, 7.95f}, 0.01f, CUT,
       {{7.95f, 8, 0}, {8, 8, 0}, {8, -8, 0}, {7.95f, -8, 0}}, 4},
      {"a corner cut off", {s, s, 0, -8}, 0.1f, CUT, {}, 5},
      {"diagonal through two corners", {s, -s, 0, 0}, 0.1f, CUT, {{-8, -8, 0}, {8, 8, 0}, {8, -8, 0}}, 3},
  };
  for (const clipCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    pointWinding_t* w = smallSquare();
    ASSERT_EQ(w->numPoints, 4);
    const std::vector<point_t> before = pointsOf(w);
    pointWinding_t* const original = w;
    ClipWindingInPlace(&w, c.plane, c.plane[3], c.epsilon);
    switch (c.outcome) {
      case GONE:
        EXPECT_EQ(w, nullptr);
        break;
      case KEPT_AS_IS:
        ASSERT_EQ(w, original);
        {
          const std::vector<point_t> after = pointsOf(w);
          ASSERT_EQ(after.size(), before.size());
          EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(point_t)), 0);
        }
        break;
      case CUT:
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->numPoints, c.numPoints);
        if (!c.points.empty()) {
          expectPoints(w, c.points);
        }
        for (int32_t i = 0; i < w->numPoints; i++) {
          EXPECT_GE(K_VectorDot(w->points[i], c.plane) - c.plane[3], -c.epsilon - 1e-4f) << i;
        }
        break;
    }
    if (w) {
      FreeWinding(w);
    }
  }
}

TEST_F(CmWinding, CrossingsOnAxialPlanesAreExact) {
  // The huge square's corners are 65535 away: interpolation alone would miss.
  const float cases[][4] = {{1, 0, 0, 10}, {-1, 0, 0, -10}, {0, 1, 0, 10.3f}, {0, 0, -1, -1234.567f}};
  for (const auto& p : cases) {
    SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2] << " " << p[3]);
    int32_t axis = 0;
    while (p[axis] == 0) {
      axis++;
    }
    const vec3_t normal = {axis == 0 ? 0.0f : 1.0f, 0, axis == 0 ? 1.0f : 0.0f};
    pointWinding_t* w = BaseWindingForPlane(normal, 3);
    ClipWindingInPlace(&w, p, p[3], 0.1f);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->numPoints, 4);
    int32_t onPlane = 0;
    for (int32_t i = 0; i < 4; i++) {
      if (w->points[i][axis] == p[3] * p[axis]) {
        onPlane++;
      }
    }
    EXPECT_EQ(onPlane, 2);
    FreeWinding(w);
  }
}

// A winding that crosses the plane at every point: more crossings than a convex
// polygon can have, so the room set aside runs out before anything is written
// past it.
TEST_F(CmWinding, ClipRefusesMorePointsThanItsEstimate) {
  const int32_t before = Z_AvailableBytes();
  pointWinding_t zigzag = {};
  zigzag.numPoints = 12;
  for (int32_t i = 0; i < zigzag.numPoints; i++) {
    zigzag.points[i][0] = static_cast<float>(i);
    zigzag.points[i][1] = (i & 1) ? 10.0f : -10.0f;
  }
  pointWinding_t* w = duplicateWinding(&zigzag);
  const vec3_t normal = {0, 1, 0};
  EXPECT_EQ(DropTextOf([&] { ClipWindingInPlace(&w, normal, 0, 0.1f); }), "ClipWinding: points exceeded estimate");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->numPoints, 12);
  FreeWinding(w);
  EXPECT_EQ(Z_AvailableBytes(), before);
}

// Cutting tangents of a circle off the square adds a point per cut: 64 cuts
// make a 64-gon, the 65th is one point too many.
TEST_F(CmWinding, ClipRefusesMoreThanMaxPointsOnWinding) {
  // Single precision throughout: the PowerPC lane's emulator lacks an
  // instruction that the double-precision sine and cosine use.
  const float pi = 3.14159265f;
  auto inwardAt = [](float angle, vec3_t out) {
    out[0] = -std::cos(angle);
    out[1] = -std::sin(angle);
    out[2] = 0;
  };
  const vec3_t up = {0, 0, 1};
  pointWinding_t* w = BaseWindingForPlane(up, 0);
  vec3_t inward;
  for (int32_t k = 0; k < MAX_POINTS_ON_WINDING; k++) {
    inwardAt(2 * pi * static_cast<float>(k) / MAX_POINTS_ON_WINDING, inward);
    ClipWindingInPlace(&w, inward, -1000, 0.1f);
    ASSERT_NE(w, nullptr);
  }
  ASSERT_EQ(w->numPoints, MAX_POINTS_ON_WINDING);
  inwardAt(pi / MAX_POINTS_ON_WINDING, inward);
  EXPECT_EQ(DropTextOf([&] { ClipWindingInPlace(&w, inward, -1000, 0.1f); }), "ClipWinding: MAX_POINTS_ON_WINDING");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->numPoints, MAX_POINTS_ON_WINDING);
  FreeWinding(w);
}

TEST_F(CmWinding, DuplicateAndBounds) {
  pointWinding_t* w = smallSquare();
  // Keeps 0.6 x + 0.8 y < 0.5: both upper corners go.
  const vec3_t normal = {-0.6f, -0.8f, 0};
  ClipWindingInPlace(&w, normal, -0.5f, 0.1f);
  ASSERT_EQ(w->numPoints, 4);
  pointWinding_t* copy = duplicateWinding(w);
  ASSERT_NE(copy, w);
  ASSERT_EQ(copy->numPoints, w->numPoints);
  EXPECT_EQ(std::memcmp(copy->points, w->points, sizeof(vec3_t) * 4), 0);

  vec3_t mins, maxs;
  boundsOfWinding(copy, mins, maxs);
  EXPECT_EQ(mins[0], -8);
  EXPECT_EQ(mins[1], -8);
  EXPECT_EQ(maxs[0], 8);
  EXPECT_NEAR(maxs[1], (0.5 + 0.6 * 8) / 0.8, 1e-4);  // where the cut meets x = -8
  EXPECT_EQ(mins[2], 0);
  EXPECT_EQ(maxs[2], 0);
  FreeWinding(copy);
  FreeWinding(w);

  pointWinding_t empty = {};
  boundsOfWinding(&empty, mins, maxs);
  for (int32_t j = 0; j < 3; j++) {
    EXPECT_EQ(mins[j], MAX_MAP_BOUNDS);
    EXPECT_EQ(maxs[j], -MAX_MAP_BOUNDS);
  }
}

TEST_F(CmWinding, EveryWindingGoesBackToTheZone) {
  const int32_t before = Z_AvailableBytes();
  for (int32_t round = 0; round < 3; round++) {
    pointWinding_t* w = smallSquare();
    pointWinding_t* copy = duplicateWinding(w);
    const vec3_t normal = {1, 0, 0};
    ClipWindingInPlace(&copy, normal, 100, 0.1f);  // cut away: freed by the clip
    EXPECT_EQ(copy, nullptr);
    FreeWinding(w);
  }
  EXPECT_EQ(Z_AvailableBytes(), before);
}

void freeTwice() {
  pointWinding_t* w = smallSquare();
  FreeWinding(w);
  FreeWinding(w);
}

void freeTwiceAroundAnotherBlock() {
  pointWinding_t* w = smallSquare();
  FreeWinding(w);
  void* other = Z_AllocZeroed(sizeof(int32_t) + sizeof(vec3_t) * 4);
  (void)other;
  FreeWinding(w);
}

void clipFreed() {
  pointWinding_t* w = smallSquare();
  pointWinding_t* stale = w;
  FreeWinding(w);
  const vec3_t normal = {1, 0, 0};
  ClipWindingInPlace(&stale, normal, 0, 0.1f);
}

TEST_F(CmWindingDeathTest, FreeingTwiceIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(freeTwice(), testing::ExitedWithCode(3), "FreeWinding: freed a freed winding");
  // A zone block taken in between (even at the same address) does not hide it.
  EXPECT_EXIT(freeTwiceAroundAnotherBlock(), testing::ExitedWithCode(3), "FreeWinding: freed a freed winding");
}

TEST_F(CmWindingDeathTest, ClippingAFreedWindingIsFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(clipFreed(), testing::ExitedWithCode(3), "FreeWinding: freed a freed winding");
}

}  // namespace
