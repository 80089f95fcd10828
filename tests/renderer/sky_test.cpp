// The sky: clipping sky triangles onto the cube's faces, the precomputed cloud
// coordinates, the cloud dome's geometry, and a sky box with a cloud layer and the sun
// drawn for a view through the back end, checked by probes and a reference picture.
// The sky's triangles are a cube around the viewer put into the batch by the test, as
// the world's sky surfaces will be.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "shader_fixture.h"

namespace rendertest {

namespace {

constexpr float kZFar = 2048;

// A view at the origin looking along +x (z up), 120 degrees across and the matching
// height for 320 x 240.
viewDef_t skyView() {
  viewDef_t view{};
  view.viewportWidth = 320;
  view.viewportHeight = 240;
  view.zFar = kZFar;
  const float n = 4;
  const float f = kZFar * 2;
  const float xScale = 1.0f / std::tan(60.0f * std::numbers::pi_v<float> / 180.0f);
  const float yScale = xScale * 320.0f / 240.0f;
  float* p = view.projectionMatrix;
  p[0] = xScale;
  p[5] = yScale;
  p[10] = -(f + n) / (f - n);
  p[11] = -1;
  p[14] = -2 * f * n / (f - n);
  // World x forward, y left, z up into GL's eye axes.
  static constexpr float axisFlip[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  std::copy(axisFlip, axisFlip + 16, view.world.modelMatrix);
  view.viewAxis[0][0] = view.viewAxis[1][1] = view.viewAxis[2][2] = 1;
  return view;
}

// The twelve triangles of a cube of half-side 100 around the viewer.
void addSkyCube() {
  static constexpr float corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  static constexpr int32_t quads[6][4] = {{1, 2, 6, 5}, {0, 4, 7, 3}, {3, 7, 6, 2},
                                          {0, 1, 5, 4}, {4, 5, 6, 7}, {0, 3, 2, 1}};
  const int32_t first = tess.vertexCount;
  for (int32_t i = 0; i < 8; i++) {
    for (int32_t k = 0; k < 3; k++) {
      tess.positions[first + i][k] = corners[i][k] * 100 + backEnd.view.viewOrigin[k];
    }
  }
  tess.vertexCount += 8;
  for (const auto& q : quads) {
    for (int32_t i : {q[0], q[1], q[2], q[0], q[2], q[3]}) {
      tess.indexes[tess.indexCount++] = first + i;
    }
  }
}

void addTriangle(const float a[3], const float b[3], const float c[3]) {
  for (const float* p : {a, b, c}) {
    const int32_t v = tess.vertexCount++;
    for (int32_t k = 0; k < 3; k++) {
      tess.positions[v][k] = p[k];
    }
    tess.indexes[tess.indexCount++] = v;
  }
}

class RendererSky : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    backEnd.view = skyView();
  }
  void TearDown() override {
    Cvar_AssignString("r_fastsky", "0");
    Cvar_AssignString("r_showsky", "0");
    ShaderTest::TearDown();
  }

  // Images of one flat colour for the six box faces, a checked cloud image and a sun,
  // then the sky shader of the script.
  shaderRecord_t* skyShader(const char* script) {
    files.write("scripts/sky.shader", script);
    restart();
    backEnd.view = skyView();
    const char* suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    const uint8_t colours[6][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200},
                                   {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};
    for (int32_t i = 0; i < 6; i++) {
      image((std::string("env/test_") + suffixes[i] + ".tga").c_str(), colours[i][0], colours[i][1], colours[i][2],
            255, IMAGE_CLAMP | IMAGE_MIPMAP | IMAGE_PICMIP);
    }
    std::vector<uint8_t> checks(16 * 16 * 4);
    for (int32_t y = 0; y < 16; y++) {
      for (int32_t x = 0; x < 16; x++) {
        const uint8_t v = ((x / 4 + y / 4) & 1) ? 60 : 0;
        uint8_t* p = &checks[(y * 16 + x) * 4];
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    }
    R_CreateImage("env/clouds.tga", checks.data(), 16, 16, 0, IMAGE_MIPMAP);
    image("env/sun.tga", 255, 255, 160);
    return R_LookupShader("env/test", LIGHTMAP_NONE, 1);
  }
};

TEST_F(RendererSky, ClippingWidensOnlyTheFacesTouched) {
  const float a[3] = {100, -10, -10};
  const float b[3] = {100, 10, -10};
  const float c[3] = {100, 0, 10};
  tess.vertexCount = tess.indexCount = 0;
  addTriangle(a, b, c);
  RB_ClipSkyTriangles();
  const skyBounds_t& bounds = RB_SkyBounds();
  EXPECT_FLOAT_EQ(bounds.min[0][0], -0.1f);
  EXPECT_FLOAT_EQ(bounds.max[0][0], 0.1f);
  EXPECT_FLOAT_EQ(bounds.min[1][0], -0.1f);
  EXPECT_FLOAT_EQ(bounds.max[1][0], 0.1f);
  for (int32_t face = 1; face < 6; face++) {
    EXPECT_EQ(bounds.min[0][face], 9999) << face;
    EXPECT_EQ(bounds.max[1][face], -9999) << face;
  }
  // A view origin elsewhere moves the triangle with it.
  backEnd.view.viewOrigin[0] = 200;
  RB_ClipSkyTriangles();
  EXPECT_EQ(RB_SkyBounds().min[0][0], 9999) << "now behind the viewer";
  EXPECT_LT(RB_SkyBounds().min[0][1], 9999);
  tess.vertexCount = tess.indexCount = 0;
}

TEST_F(RendererSky, ClipStagesAndLimits) {
  RB_ClipSkyTriangles();  // every face emptied
  // Straight into stage 6: the vertex with no depth on face 0 widens nothing.
  float polygon[3][3] = {{10, 1, 1}, {10, 2, 2}, {0, 5, 0}};
  ClipSkyPolygon(3, polygon, 6);
  EXPECT_FLOAT_EQ(RB_SkyBounds().min[0][0], -0.2f);
  EXPECT_FLOAT_EQ(RB_SkyBounds().max[0][0], -0.1f);
  // On clip plane 0 (x + y = 0) within its margin: not split there, so it widens the
  // face its later planes give it and nothing on the far side of plane 0.
  RB_ClipSkyTriangles();
  float onPlane[3][3] = {{50, -50.05f, -5}, {60, -60, 5}, {70, -69.95f, 0}};
  ClipSkyPolygon(3, onPlane, 0);
  int32_t touched = 0;
  for (int32_t face = 0; face < 6; face++) {
    touched += RB_SkyBounds().min[0][face] < 9999 ? 1 : 0;
  }
  EXPECT_EQ(touched, 1);
  std::vector<float> many(63 * 3, 1.0f);
  EXPECT_EQ(DropTextOf([&] { ClipSkyPolygon(63, reinterpret_cast<float(*)[3]>(many.data()), 0); }),
            "ClipSkyPolygon: MAX_CLIP_VERTS");
}

TEST_F(RendererSky, CloudCoordinatesStraightUpAreHalfPi) {
  R_PrecomputeCloudCoords(512);
  const float* up = R_CloudTexCoord(4, 0, 0);
  EXPECT_NEAR(up[0], std::numbers::pi_v<float> / 2, 1e-5);
  EXPECT_NEAR(up[1], std::numbers::pi_v<float> / 2, 1e-5);
  // Towards the horizon the dome bends away from the straight-up value.
  EXPECT_LT(R_CloudTexCoord(0, 0, 0)[0], up[0]);
  // A cloud height far below the ground gives numbers, not NaN.
  R_PrecomputeCloudCoords(-100000);
  for (int32_t face = 0; face < 6; face++) {
    EXPECT_FALSE(std::isnan(R_CloudTexCoord(face, 4, -4)[0])) << face;
  }
  EXPECT_EQ(backEnd.view.zFar, 1024);
}

TEST_F(RendererSky, CloudDomeIsBuiltOnceForAllPasses) {
  shaderRecord_t* shader = skyShader(
      "env/test\n{\n  skyparms env/test 512 -\n"
      "  {\n    map env/clouds.tga\n    blendfunc add\n  }\n"
      "  {\n    map env/clouds.tga\n    blendfunc add\n    tcmod scale 2 2\n  }\n"
      "  {\n    map env/clouds.tga\n    blendfunc add\n    tcmod scale 3 3\n  }\n}\n");
  ASSERT_EQ(shader->iteratorKind, ITERATOR_SKY);
  ASSERT_EQ(shader->stageIterator, RB_IterateSkyStage);
  ASSERT_GE(shader->passCount, 2) << "the first two may be merged into one";
  RB_OpenSurfaceBatch(shader, 0);
  addSkyCube();
  RB_ClipSkyTriangles();
  RB_BuildCloudLayers();
  EXPECT_EQ(tess.vertexCount, 5 * 81) << "every upper face whole, once";
  EXPECT_EQ(tess.indexCount, 5 * 64 * 6);
  for (int32_t i = 0; i < tess.indexCount; i++) {
    ASSERT_LT(tess.indexes[i], tess.vertexCount);
  }
  tess.vertexCount = tess.indexCount = 0;
}

TEST_F(RendererSky, ReferenceBoxCloudsAndSun) {
  shaderRecord_t* shader = skyShader(
      "env/test\n{\n  skyparms env/test 512 -\n  {\n    map env/clouds.tga\n    blendfunc add\n  }\n}\n");
  shaderRecord_t* sun = R_LookupShader("env/sun.tga", LIGHTMAP_2D, 0);
  tr.sunDirection[0] = 0.8f;
  tr.sunDirection[1] = -0.36f;
  tr.sunDirection[2] = 0.48f;
  api->RE_BeginFrame(0);
  flush();
  R_QueueEmptyViewForTests(sceneRecord_t{}, skyView());
  flush();
  RB_OpenSurfaceBatch(shader, 0);
  addSkyCube();
  RB_EndSurface();
  EXPECT_EQ(backEnd.skyDrawnThisView, 1);
  RB_RenderSunQuad(0.1f, sun);
  // Straight ahead is the front face (its image with the clouds added), above it the
  // top face, at the sides the left and right faces.
  const rgb_t ahead = Probe(160, 120);
  EXPECT_GE(ahead.r, 200);
  EXPECT_LE(ahead.g, 110);
  const rgb_t top = Probe(160, 2);
  EXPECT_GE(top.g, 200);
  EXPECT_GE(top.b, 200);
  EXPECT_LE(top.r, 110);
  EXPECT_GE(Probe(2, 120).g, 200) << "the left face";
  EXPECT_GE(Probe(317, 120).r, 200) << "the right face";
  EXPECT_GE(Probe(317, 120).g, 200);
  EXPECT_EQ(CompareWithReference("sky_box_clouds_sun", ReadBack()), "");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererSky, ShowSkyDrawsOverWhatIsInFront) {
  shaderRecord_t* shader = skyShader("env/test\n{\n  skyparms env/test 512 -\n}\n");
  for (const char* showSky : {"0", "1"}) {
    SCOPED_TRACE(showSky);
    Cvar_AssignString("r_showsky", showSky);
    api->RE_BeginFrame(0);
    flush();
    R_QueueEmptyViewForTests(sceneRecord_t{}, skyView());
    flush();
    // A white square 100 units ahead, in the middle of the view.
    GL_Bind(tr.whiteImage);
    GL_State(GLS_DEPTHMASK_TRUE);
    kglColor3f(1, 1, 1);
    kglBegin(GL_QUADS);
    kglVertex3f(100, 20, -20);
    kglVertex3f(100, -20, -20);
    kglVertex3f(100, -20, 20);
    kglVertex3f(100, 20, 20);
    kglEnd();
    RB_OpenSurfaceBatch(shader, 0);
    addSkyCube();
    RB_EndSurface();
    const rgb_t centre = Probe(160, 120);
    if (showSky[0] == '0') {
      EXPECT_EQ(centre, (rgb_t{255, 255, 255})) << "the sky lies behind everything";
    } else {
      EXPECT_EQ(centre, (rgb_t{200, 40, 40})) << "the sky in front of everything";
    }
    PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  }
}

TEST_F(RendererSky, FastSkyDrawsNothingAndNoSun) {
  shaderRecord_t* shader = skyShader("env/test\n{\n  skyparms env/test 512 -\n}\n");
  Cvar_AssignString("r_fastsky", "1");
  api->RE_BeginFrame(0);
  flush();
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT);
  backEnd.skyDrawnThisView = 0;
  backEnd.view = skyView();
  RB_OpenSurfaceBatch(shader, 0);
  addSkyCube();
  RB_EndSurface();
  EXPECT_EQ(backEnd.skyDrawnThisView, 0);
  EXPECT_EQ(Probe(160, 120), (rgb_t{0, 0, 0}));
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

}  // namespace

}  // namespace rendertest
