// Traces against curved patches on maps written by mkmap: a flat patch facing up
// and an arch facing down, swept by points (with and without
// cm_playerCurveClip), boxes and capsules from the front and the back, position
// tests, cm_noCurves, and the debug polygons of the last patch hit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collision_fixture.h"

namespace {

using cmtest::loadMap;
using cmtest::mapFile;

constexpr int32_t ALL = -1;
constexpr int32_t SOLID = 0x1;
constexpr int32_t NOMARKS = 0x20;
constexpr double EPS = 0.125;

constexpr vec3_t PLAYER_MINS = {-15, -15, -24};
constexpr vec3_t PLAYER_MAXS = {15, 15, 32};

// The arch: x 400..528, y -64..64, from z 128 at both sides to 192 in the
// middle. Its 5 x 3 control points make two quadratic curves; each is split once
// and then lies within the builder's tolerance, so its facets are the chords
// through the curve points at x 400, 416, 464, 512, 528 (heights 128, 176, 192,
// 176, 128). Its control points run so that it faces up and out.
//
// The flat patch: x -300..-172, y -64..64 at z 64; listed the same way round, it
// faces down.
const char* patchMap = R"(
shader textures/test/curve flags nomarks
arch 400 -64 128 528 64 192 shader textures/test/curve
patch 3 3 shader textures/test/curve
  -300 64 64   -236 64 64   -172 64 64
  -300 0 64    -236 0 64    -172 0 64
  -300 -64 64  -236 -64 64  -172 -64 64
)";

// A chord of the arch as a plane facing up: the points p with n . p = dist.
struct chord_t {
  double normal[3];
  double dist;
};

chord_t archChord(double x0, double z0, double x1, double z1) {
  const double dx = x1 - x0;
  const double dz = z1 - z0;
  const double length = std::sqrt(dx * dx + dz * dz);
  // Perpendicular to (dx, 0, dz), with an upward part.
  chord_t c{{dz / length, 0, -dx / length}, 0};
  if (c.normal[2] < 0) {
    c.normal[0] = -c.normal[0];
    c.normal[2] = -c.normal[2];
  }
  c.dist = c.normal[0] * x0 + c.normal[2] * z0;
  return c;
}

double dotWith(const chord_t& c, const float* p) { return c.normal[0] * p[0] + c.normal[1] * p[1] + c.normal[2] * p[2]; }

struct drawn_t {
  int32_t color;
  std::vector<float> points;
};
std::vector<drawn_t> drawn;

void recordPolygon(int32_t color, int32_t numPoints, const float* points) {
  drawn.push_back({color, std::vector<float>(points, points + 3 * numPoints)});
}

class CmPatchTrace : public cmtest::CollisionTest {
 protected:
  void SetUp() override {
    CollisionTest::SetUp();
    ASSERT_EQ(loadMap(mapFile(patchMap)), "");
    ASSERT_EQ(cmMap().numSurfaces, 2);
    drawn.clear();
  }
  void TearDown() override {
    Cvar_AssignString("cm_playerCurveClip", "1");
    Cvar_AssignString("cm_noCurves", "0");
    Cvar_AssignString("r_debugSurface", "0");
    Cvar_AssignString("r_debugSurfaceUpdate", "1");
    Cvar_AssignString("cm_debugSize", "2");
    CollisionTest::TearDown();
  }

  static traceResult_t trace(const vec3_t start, const vec3_t end, const float* mins = nullptr,
                             const float* maxs = nullptr, int32_t capsule = 0) {
    traceResult_t r;
    CM_TraceBox(&r, start, end, mins, maxs, 0, ALL, capsule);
    return r;
  }
};

TEST_F(CmPatchTrace, PointsStopBeforeTheFacetTheyMeetWhenCurveClipIsOn) {
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    chord_t facet;
  };
  const case_t cases[] = {
      {"down onto the arch's inner chord", {440, 10, 300}, {440, 10, 100}, archChord(416, 176, 464, 192)},
      {"down onto its steep outer chord", {520, -30, 300}, {520, -30, 100}, archChord(512, 176, 528, 128)},
      {"slanting up into its side", {380, 0, 150}, {500, 0, 200}, archChord(400, 128, 416, 176)},
      {"up into the flat patch", {-250, 20, 0}, {-250, 20, 200}, {{0, 0, -1}, -64}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_AssignString("cm_playerCurveClip", "1");
    CM_ResetTraceCounters();
    const traceResult_t r = trace(c.start, c.end);
    const double d1 = dotWith(c.facet, c.start) - c.facet.dist;
    const double d2 = dotWith(c.facet, c.end) - c.facet.dist;
    EXPECT_NEAR(r.completedFraction, (d1 - EPS) / (d1 - d2), 1e-4);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_NEAR(r.hitPlane.normal[i], c.facet.normal[i], 1e-4);
    }
    // The facet's plane as stored, not moved.
    EXPECT_NEAR(r.hitPlane.dist, c.facet.dist, 1e-2);
    EXPECT_EQ(r.hitContents, SOLID);
    EXPECT_EQ(r.hitSurfaceFlags, NOMARKS);
    EXPECT_EQ(r.startedSolid, 0);
    EXPECT_GE(CM_TraceCounters().patchTraces, 1);

    Cvar_AssignString("cm_playerCurveClip", "0");
    const traceResult_t through = trace(c.start, c.end);
    EXPECT_EQ(through.completedFraction, 1.0f);
  }
}

TEST_F(CmPatchTrace, BoxesAndCapsulesMeetTheFacetMovedOutByTheirShape) {
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    int32_t capsule;
    chord_t facet;
  };
  // The player's box reaches (15, 15, 28) from its centre, 4 above its origin;
  // its capsule has radius 15 and end spheres 13 above and below the centre.
  const case_t cases[] = {
      {"box down onto the arch", {440, 0, 300}, {440, 0, 100}, 0, archChord(416, 176, 464, 192)},
      {"capsule down onto the arch", {440, 0, 300}, {440, 0, 100}, 1, archChord(416, 176, 464, 192)},
      {"box up into the flat patch", {-236, 0, -100}, {-236, 0, 100}, 0, {{0, 0, -1}, -64}},
      {"capsule up into the flat patch", {-236, 0, -100}, {-236, 0, 100}, 1, {{0, 0, -1}, -64}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = trace(c.start, c.end, PLAYER_MINS, PLAYER_MAXS, c.capsule);
    const double* n = c.facet.normal;
    const double reach = c.capsule ? 15 + std::fabs(n[2]) * 13 : std::fabs(n[0]) * 15 + std::fabs(n[1]) * 15 +
                                                                     std::fabs(n[2]) * 28;
    const float centreStart[3] = {c.start[0], c.start[1], c.start[2] + 4};
    const float centreEnd[3] = {c.end[0], c.end[1], c.end[2] + 4};
    const double d1 = dotWith(c.facet, centreStart) - c.facet.dist - reach;
    const double d2 = dotWith(c.facet, centreEnd) - c.facet.dist - reach;
    EXPECT_NEAR(r.completedFraction, (d1 - EPS) / (d1 - d2), 1e-4);
    for (int32_t i = 0; i < 3; i++) {
      EXPECT_NEAR(r.hitPlane.normal[i], n[i], 1e-4);
    }
    // The plane as the shape met it: moved out by the box's reach, or by the
    // capsule's radius (its end sphere is the point tested against it).
    EXPECT_NEAR(r.hitPlane.dist, c.facet.dist + (c.capsule ? 15 : reach), 1e-2);
    EXPECT_EQ(r.hitSurfaceFlags, NOMARKS);
  }
}

TEST_F(CmPatchTrace, TheBackOfAPatchNeverClips) {
  struct case_t {
    const char* what;
    float start[3];
    float end[3];
    bool box;
  };
  const case_t cases[] = {
      {"point up under the arch", {464, 0, 100}, {464, 0, 300}, false},
      {"point out through the arch's side", {440, 0, 130}, {380, 0, 180}, false},
      {"box down onto the flat patch", {-236, 0, 200}, {-236, 0, 0}, true},
      {"point down onto the flat patch", {-236, 0, 200}, {-236, 0, 0}, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = trace(c.start, c.end, c.box ? PLAYER_MINS : nullptr, c.box ? PLAYER_MAXS : nullptr);
    EXPECT_EQ(r.completedFraction, 1.0f);
    EXPECT_EQ(r.startedSolid, 0);
  }
}

TEST_F(CmPatchTrace, PositionTestsOverlapFacetsButPointsNever) {
  struct case_t {
    const char* what;
    float at[3];
    bool box;
    int32_t capsule;
    int32_t solid;
  };
  const case_t cases[] = {
      {"box across the flat patch", {-236, 0, 50}, true, 0, 1},
      {"capsule across the flat patch", {-236, 0, 50}, true, 1, 1},
      {"box well above it", {-236, 0, 100}, true, 0, 0},
      {"box well under it", {-236, 0, 0}, true, 0, 0},
      {"box up against the arch's top", {464, 0, 160}, true, 0, 1},
      {"box just under the arch's top", {464, 0, 150}, true, 0, 0},
      {"box under the arch", {464, 0, 100}, true, 0, 0},
      {"point on the flat patch", {-236, 0, 64}, false, 0, 0},
      {"point just under it", {-236, 0, 63.99f}, false, 0, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const traceResult_t r = trace(c.at, c.at, c.box ? PLAYER_MINS : nullptr, c.box ? PLAYER_MAXS : nullptr,
                                  c.capsule);
    EXPECT_EQ(r.startedSolid, c.solid);
    EXPECT_EQ(r.solidThroughout, c.solid);
    EXPECT_EQ(r.completedFraction, c.solid ? 0.0f : 1.0f);
    if (c.solid) {
      EXPECT_EQ(r.hitContents, SOLID);
    }
  }
}

TEST_F(CmPatchTrace, NoCurvesIgnoresPatches) {
  Cvar_AssignString("cm_noCurves", "1");
  const vec3_t start = {440, 0, 300};
  const vec3_t end = {440, 0, 100};
  EXPECT_EQ(trace(start, end, PLAYER_MINS, PLAYER_MAXS).completedFraction, 1.0f);
  EXPECT_EQ(trace(start, end).completedFraction, 1.0f);
  const vec3_t across = {-236, 0, 50};
  EXPECT_EQ(trace(across, across, PLAYER_MINS, PLAYER_MAXS).startedSolid, 0);
  Cvar_AssignString("cm_noCurves", "0");
  EXPECT_LT(trace(start, end, PLAYER_MINS, PLAYER_MAXS).completedFraction, 1.0f);
  EXPECT_EQ(trace(across, across, PLAYER_MINS, PLAYER_MAXS).startedSolid, 1);
}

// The polygons drawn for a facet whose surface face lies on the plane n . p =
// dist, pushed out by cm_debugSize and the debug box: one of the drawn polygons
// of that colour lies on it.
bool drewFace(int32_t color, const chord_t& facet, double pushedDist) {
  for (const drawn_t& d : drawn) {
    if (d.color != color || d.points.empty()) {
      continue;
    }
    bool onPlane = true;
    for (size_t i = 0; i < d.points.size(); i += 3) {
      onPlane = onPlane && std::fabs(dotWith(facet, &d.points[i]) - pushedDist) < 0.05;
    }
    if (onPlane) {
      return true;
    }
  }
  return false;
}

TEST_F(CmPatchTrace, DebugPolygonsShowTheLastPatchHit) {
  Cvar_AssignString("r_debugSurface", "1");
  // Nothing hit since the load: nothing drawn.
  CM_EmitDebugPolygons(recordPolygon);
  EXPECT_TRUE(drawn.empty());

  const chord_t inner = archChord(416, 176, 464, 192);
  const chord_t steep = archChord(512, 176, 528, 128);
  // The surface face pushed out by 2 and the box (15, 15, 28) along its normal.
  auto pushed = [](const chord_t& c, double size) {
    return c.dist + size + std::fabs(c.normal[0]) * 15 + std::fabs(c.normal[2]) * 28;
  };
  const vec3_t start = {440, 10, 300};
  const vec3_t end = {440, 10, 100};
  ASSERT_LT(trace(start, end).completedFraction, 1.0f);
  CM_EmitDebugPolygons(recordPolygon);
  ASSERT_GE(drawn.size(), 3u);
  // The debug block closes the drawing as two triangles.
  EXPECT_EQ(drawn[drawn.size() - 1].color, 2);
  EXPECT_EQ(drawn[drawn.size() - 2].color, 2);
  EXPECT_EQ(drawn[drawn.size() - 1].points.size(), 9u);
  EXPECT_TRUE(drewFace(4, inner, pushed(inner, 2)));
  EXPECT_FALSE(drewFace(4, steep, pushed(steep, 2)));
  EXPECT_TRUE(drewFace(1, steep, pushed(steep, 2)));
  // cm_debugSize moves the faces.
  drawn.clear();
  Cvar_AssignString("cm_debugSize", "10");
  CM_EmitDebugPolygons(recordPolygon);
  EXPECT_TRUE(drewFace(4, inner, pushed(inner, 10)));

  // With updates off, a later hit elsewhere does not replace the capture.
  Cvar_AssignString("r_debugSurfaceUpdate", "0");
  const vec3_t steepStart = {520, -30, 300};
  const vec3_t steepEnd = {520, -30, 100};
  ASSERT_LT(trace(steepStart, steepEnd).completedFraction, 1.0f);
  drawn.clear();
  CM_EmitDebugPolygons(recordPolygon);
  EXPECT_TRUE(drewFace(4, inner, pushed(inner, 10)));
  Cvar_AssignString("r_debugSurfaceUpdate", "1");
  ASSERT_LT(trace(steepStart, steepEnd).completedFraction, 1.0f);
  drawn.clear();
  CM_EmitDebugPolygons(recordPolygon);
  EXPECT_TRUE(drewFace(4, steep, pushed(steep, 10)));

  // Other values of r_debugSurface belong to the bot library: no patch drawing.
  for (const char* value : {"0", "2"}) {
    Cvar_AssignString("r_debugSurface", value);
    drawn.clear();
    CM_EmitDebugPolygons(recordPolygon);
    EXPECT_TRUE(drawn.empty()) << value;
  }

  // A new map forgets the capture.
  Cvar_AssignString("r_debugSurface", "1");
  ASSERT_EQ(loadMap(mapFile(patchMap), "maps/again.bsp"), "");
  drawn.clear();
  CM_EmitDebugPolygons(recordPolygon);
  EXPECT_TRUE(drawn.empty());
}

}  // namespace
