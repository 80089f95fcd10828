// Marks laid on a loaded map: a square projected onto a wall comes back as the wall's
// triangles clipped to it (and draws as a polygon over the wall); grazing walls,
// walls that refuse marks and full buffers give less; the plane clip on its own.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

// A square of half size 10 around (190, 0, 0), just in front of the wall at x = 200.
const float square[4][3] = {{190, 10, -10}, {190, 10, 10}, {190, -10, 10}, {190, -10, -10}};
const float towardsWall[3] = {20, 0, 0};

// A test loads a map with loadWall first, then calls project, which leaves its results in points
// and fragments until the next project call overwrites them.
class Marks : public WorldTest {
 protected:
  void beforeLoad() override { image("textures/marks/wall", 96, 96, 96); }

  void loadWall(const char* shaderName = "textures/marks/wall") {
    // The script is written before the load so that both names can be found in it. The pieces of a
    // mark lie exactly in the wall's plane, so marks/red needs polygonOffset to win the depth test
    // there, and rgbGen vertex lets the test choose its colour.
    files.write("scripts/marks.shader",
                "textures/marks/refusing\n{\n\tsurfaceparm nomarks\n\t{\n\t\tmap $whiteimage\n\t}\n}\n"
                "marks/red\n{\n\tpolygonOffset\n\t{\n\t\tmap $whiteimage\n\t\trgbGen vertex\n\t}\n}\n");
    WorldFixture w;
    // The wall is far larger than the square, so the square alone limits the mark. Either diagonal
    // of the wall passes through y = z = 0, the square's middle, so both triangles give a piece.
    const float wall[4][3] = {{200, 400, -400}, {200, 400, 400}, {200, -400, 400}, {200, -400, -400}};
    const float towardsEye[3] = {-1, 0, 0};
    w.quad(w.shader(shaderName), wall, towardsEye, 0);
    w.lightmap(255, 255, 255);
    const int32_t mins[3] = {-400, -400, -400}, maxs[3] = {400, 400, 400};
    w.singleLeafWorld(mins, maxs);
    load(w);
    ASSERT_NE(R_World(), nullptr);
  }

  int32_t project(const float (*polygon)[3], int32_t count, const float projection[3], int32_t maxPoints = 64,
                  int32_t maxFragments = 8) {
    // The buffers keep their full size whatever limits are passed, so a small limit tests the
    // call's own check. A limit above 64 points or 8 fragments would overrun them.
    points.assign(3 * 64, 0);
    fragments.assign(8, markFragment_t{});
    return api->R_ProjectMarkFragments(count, &polygon[0][0], projection, maxPoints, points.data(), maxFragments,
                                       fragments.data());
  }

  std::vector<float> points;
  std::vector<markFragment_t> fragments;
};

TEST_F(Marks, ASquareOnAWallComesBackClippedAndDraws) {
  loadWall();
  const int32_t made = project(square, 4, towardsWall);
  ASSERT_EQ(made, 2) << "the wall's two triangles, each cut to the square";
  float mins[3], maxs[3];
  K_ResetBounds(mins, maxs);
  int32_t next = 0;
  for (int32_t f = 0; f < made; f++) {
    EXPECT_EQ(fragments[f].pointStart, next) << "fragments follow each other";
    EXPECT_GE(fragments[f].pointCount, 3);
    next += fragments[f].pointCount;
    for (int32_t i = 0; i < fragments[f].pointCount; i++) {
      const float* p = &points[3 * (fragments[f].pointStart + i)];
      EXPECT_FLOAT_EQ(p[0], 200) << "on the wall";
      K_GrowBounds(p, mins, maxs);
    }
  }
  // Neither piece need fill the square, so their joint bounds are compared with it. x was already
  // checked point by point.
  for (int32_t j = 1; j < 3; j++) {
    EXPECT_NEAR(mins[j], -10, 1e-3);
    EXPECT_NEAR(maxs[j], 10, 1e-3);
  }

  // The module draws the pieces as polygons: red over the grey wall.
  const refHandle_t red = api->RE_RegisterShaderMipped("marks/red");
  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  // The scissor box also limits glClear, so it is opened to the whole display first.
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (int32_t f = 0; f < made; f++) {
    std::vector<polyVert_t> verts(fragments[f].pointCount);
    for (int32_t i = 0; i < fragments[f].pointCount; i++) {
      std::memcpy(verts[i].position, &points[3 * (fragments[f].pointStart + i)], 12);
      verts[i].color[0] = 255, verts[i].color[3] = 255;
    }
    api->RE_AddPolyToScene(red, fragments[f].pointCount, verts.data(), 1);
  }
  const float eye[3] = {0, 0, 0}, forward[3] = {1, 0, 0};
  const sceneView_t view = viewFrom(eye, forward);
  api->RE_RenderScene(&view);
  flush();
  // 200 ahead: 0.8 pixels a unit, so the mark spans 8 pixels either side.
  EXPECT_EQ(Probe(160, 120), (rgb_t{255, 0, 0}));
  // 6 pixels are 7.5 units, inside the half size of 10; the 12 pixels of the next probe are 15
  // units, outside it.
  EXPECT_EQ(Probe(160 + 6, 120 - 6), (rgb_t{255, 0, 0}));
  EXPECT_EQ(Probe(160 + 12, 120), (rgb_t{96, 96, 96})) << "the wall beside it";
  EXPECT_EQ(CompareWithReference("world_mark", ReadBack()), "");
  endFrame();
}

TEST_F(Marks, WhatGivesFewerFragments) {
  loadWall();
  EXPECT_EQ(project(square, 4, towardsWall, 64, 1), 1) << "a full fragment buffer ends the call";
  // A piece has at least 3 points, so none fits into 2.
  EXPECT_EQ(project(square, 4, towardsWall, 2), 0) << "pieces that do not fit are skipped";
  // This direction is about 63 degrees off the wall's normal: 20 / sqrt(20 * 20 + 40 * 40) is
  // 0.447.
  const float grazing[3] = {20, 40, 0};
  EXPECT_EQ(project(square, 4, grazing), 0) << "a wall at a grazing angle";
  const float away[3] = {-20, 0, 0};
  EXPECT_EQ(project(square, 4, away), 0) << "projected away from the wall";
  const int32_t views = tr.viewCount;
  EXPECT_EQ(project(square, 0, towardsWall), 0);
  EXPECT_EQ(tr.viewCount, views) << "no points: nothing touched";
  EXPECT_EQ(project(square, 4, towardsWall), 2) << "the same wall again in a later call";

  // The geometry stays the same, so the shader alone explains the 0.
  loadWall("textures/marks/refusing");
  EXPECT_EQ(project(square, 4, towardsWall), 0) << "a wall that takes no marks";
}

TEST_F(Marks, PolygonsClippedToAPlane) {
  const float triangle[3][3] = {{-10, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  const float normal[3] = {1, 0, 0};
  struct clipCase_t {
    const char* what;
    float dist;
    int32_t count;
    float minX;
  };
  // The normal is +x, so a point's distance is its x minus dist. At -5 the corners lie at -5, 15
  // and 5: two are kept and two edges are split, giving 4 points. At 0 the top corner is on the
  // plane and only one edge is split, giving 3. At 9.7 the right corner is at 0.3, on the plane,
  // but nothing is in front, so nothing remains.
  const clipCase_t cases[] = {
      {"all in front", -20, 3, -10},
      {"all behind", 20, 0, 0},
      {"cut with two corners kept", -5, 4, -5},
      {"cut through a corner", 0, 3, 0},
      // Within 0.5 of the plane a point counts as on it: kept, no split made.
      {"a corner on the plane's band", 9.7f, 0, 0},
      {"the far corner on the band, the rest in front", -9.7f, 3, -10},
  };
  for (const clipCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    float out[64][3];
    // Starting at -1 shows up a clip that never writes the count.
    int32_t count = -1;
    R_ClipPolygonToPlane(3, triangle, &count, out, normal, c.dist);
    ASSERT_EQ(count, c.count);
    float minX = 1e9f;
    for (int32_t i = 0; i < count; i++) {
      minX = std::fmin(minX, out[i][0]);
      EXPECT_GE(out[i][0], c.dist - 0.5f);
    }
    if (count > 0) {
      EXPECT_NEAR(minX, c.minX, 1e-4);
    }
  }
  // All 62 points lie 1 in front of the plane and would be kept, so the 0 can only come from the
  // limit on points.
  std::vector<float> many(3 * 62, 0);
  float out[64][3];
  int32_t count = -1;
  R_ClipPolygonToPlane(62, reinterpret_cast<const float(*)[3]>(many.data()), &count, out, normal, -1);
  EXPECT_EQ(count, 0) << "too many points to clip";
}

}  // namespace
}  // namespace rendertest
