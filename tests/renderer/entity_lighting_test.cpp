// Entity lighting: the light grid sampled between its points (solid points and the
// grid's edge left out), the fixed light of a world without a grid, the minimum and
// the ceiling, dynamic lights by distance, the point query, and the lights that reach
// a moved brush model.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

// A grid of 3 x 3 x 3 points over the box (-64, -64, -128) .. (64, 64, 128): 64 apart
// across, 128 up. Every point ambient 40, directed 80, lit from straight above.
constexpr int32_t kGridPoints = 27;
int32_t gridIndex(int32_t x, int32_t y, int32_t z) { return x + 3 * y + 9 * z; }

class EntityLighting : public WorldTest {
 protected:
  void TearDown() override {
    tr.scene.lights = nullptr;
    tr.scene.lightCount = 0;
    WorldTest::TearDown();
  }

  // setPoint may change single points (8 bytes: ambient, directed, longitude, latitude).
  void loadGrid(const std::function<void(std::vector<uint8_t>&)>& setPoint = nullptr) {
    WorldFixture w;
    const float wall[4][3] = {{60, 60, -60}, {60, 60, 60}, {60, -60, 60}, {60, -60, -60}};
    const float towardsEye[3] = {-1, 0, 0};
    w.quad(w.shader("textures/lit/wall"), wall, towardsEye, 0);
    w.lightmap(255, 255, 255);
    const int32_t mins[3] = {-64, -64, -128}, maxs[3] = {64, 64, 128};
    w.singleLeafWorld(mins, maxs);
    w.lightGrid.clear();
    for (int32_t i = 0; i < kGridPoints; i++) {
      w.lightGrid.insert(w.lightGrid.end(), {40, 40, 40, 80, 80, 80, 0, 0});
    }
    if (setPoint) {
      setPoint(w.lightGrid);
    }
    load(w);
    ASSERT_NE(R_World(), nullptr);
    ASSERT_NE(R_World()->gridPoints, nullptr);
    ASSERT_EQ(R_World()->gridDims[2], 3);
  }

  // A grid byte as the loader kept it (colours shifted for the display's brightness).
  static float stored(int32_t point, int32_t byte) { return R_World()->gridPoints[8 * point + byte]; }

  static sceneEntity_t entityAt(float x, float y, float z) {
    sceneEntity_t entity{};
    entity.e.origin[0] = x, entity.e.origin[1] = y, entity.e.origin[2] = z;
    entity.e.axes[0][0] = entity.e.axes[1][1] = entity.e.axes[2][2] = 1;
    return entity;
  }
};

TEST_F(EntityLighting, GridSampledBetweenItsPoints) {
  // The middle point brighter; one corner inside solid.
  loadGrid([](std::vector<uint8_t>& grid) {
    uint8_t* middle = &grid[8 * gridIndex(1, 1, 1)];
    middle[0] = middle[1] = middle[2] = 100;
    uint8_t* solid = &grid[8 * gridIndex(2, 0, 0)];
    std::memset(solid, 0, 6);
  });
  const float plain = stored(0, 0), bright = stored(gridIndex(1, 1, 1), 0), directed = stored(0, 3);
  ASSERT_GT(bright, plain);
  struct sampleCase_t {
    const char* what;
    float x, y, z;
    float ambient;  // before r_ambientScale
  };
  const sampleCase_t cases[] = {
      {"on the middle point", 0, 0, 0, bright},
      {"on a plain point", -64, -64, -128, plain},
      {"half way along x", 32, 0, 0, (bright + plain) / 2},
      {"half way up", 0, 0, 64, (bright + plain) / 2},
      // Above the top row only the lower points count, renormalised.
      {"above the grid", -64, -64, 200, plain},
      // Between a plain point (weight 0.25) and the solid one (0.75): the solid one
      // is dropped and the rest renormalised.
      {"beside solid", 48, -64, -128, plain},
  };
  for (const sampleCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    sceneEntity_t entity = entityAt(c.x, c.y, c.z);
    R_SampleLightGrid(&entity);
    for (int32_t k = 0; k < 3; k++) {
      EXPECT_NEAR(entity.ambientColor[k], c.ambient * 0.6f, 1e-3);
      EXPECT_NEAR(entity.directedColor[k], directed, 1e-3);
    }
    EXPECT_NEAR(entity.lightVector[2], 1, 1e-5) << "lit from straight above";
  }
  // The light origin stands for the entity's own when the flag says so.
  sceneEntity_t moved = entityAt(-64, -64, -128);
  moved.e.lightOrigin[0] = moved.e.lightOrigin[1] = moved.e.lightOrigin[2] = 0;
  moved.e.renderFlags = REFFLAG_LIGHTORIGIN;
  R_SampleLightGrid(&moved);
  EXPECT_NEAR(moved.ambientColor[0], bright * 0.6f, 1e-3);

  float ambient[3], direct[3], direction[3];
  const float point[3] = {0, 0, 0};
  ASSERT_EQ(api->R_SampleLightAtPoint(point, ambient, direct, direction), 1);
  EXPECT_NEAR(ambient[1], bright * 0.6f, 1e-3) << "the query carries the scale, not the minimum";
  EXPECT_NEAR(direct[1], directed, 1e-3);
  EXPECT_NEAR(direction[2], 1, 1e-5);
  // A module's point far outside the grid, or not a number, lands on its edge.
  for (float far : {1e30f, -1e30f, std::nanf("")}) {
    const float outside[3] = {far, far, far};
    EXPECT_EQ(api->R_SampleLightAtPoint(outside, ambient, direct, direction), 1);
  }
  const float farAway[3] = {1e30f, 0, 0};
  api->R_SampleLightAtPoint(farAway, ambient, direct, direction);
  EXPECT_NEAR(ambient[0], plain * 0.6f, 1e-3) << "the last points along x";
}

TEST_F(EntityLighting, PointQueryWithoutAGrid) {
  restart();
  float out[3] = {7, 7, 7};
  const float point[3] = {0, 0, 0};
  EXPECT_EQ(api->R_SampleLightAtPoint(point, out, out, out), 0) << "no world";
  EXPECT_EQ(out[0], 7) << "outputs untouched";
}

TEST_F(EntityLighting, EntitiesLitOnceWithMinimumLightsAndCeiling) {
  loadGrid();
  const float level = tr.identityLight;
  const float minimum = 32 * level;
  const float ambient = stored(0, 0) * 0.6f + minimum;
  const float directed = stored(0, 3);
  sceneEntity_t entity = entityAt(0, 0, 0);
  // Turned a quarter left: the light from above stays above, in its own axes too.
  entity.e.axes[0][0] = 0, entity.e.axes[0][1] = 1;
  entity.e.axes[1][0] = -1, entity.e.axes[1][1] = 0;
  R_LightEntity(&entity);
  EXPECT_EQ(entity.lightingDone, 1);
  EXPECT_NEAR(entity.ambientColor[0], std::fmin(ambient, static_cast<float>(tr.identityLightByte)), 1e-3);
  EXPECT_EQ(entity.ambientColorBytes[0], static_cast<uint8_t>(std::fmin(ambient, tr.identityLightByte)));
  EXPECT_EQ(entity.ambientColorBytes[3], 255);
  EXPECT_NEAR(entity.lightVector[2], 1, 1e-5);

  // A light 8 units ahead (closer than 16: as if 16 away) and a second one far off.
  std::vector<sceneLight_t> lights(2);
  lights[0].origin[0] = 8, lights[0].radius = 100, lights[0].color[0] = 1;
  lights[1].origin[1] = 400, lights[1].radius = 100, lights[1].color[2] = 1;
  tr.scene.lights = lights.data();
  tr.scene.lightCount = 2;
  sceneEntity_t lit = entityAt(0, 0, 0);
  R_LightEntity(&lit);
  const float nearStrength = 16 * 100 * 100 / (16.0f * 16);
  const float farStrength = 16 * 100 * 100 / (400.0f * 400);
  EXPECT_NEAR(lit.directedColor[0], directed + nearStrength, 1e-2);
  EXPECT_NEAR(lit.directedColor[1], directed, 1e-2);
  EXPECT_NEAR(lit.directedColor[2], directed + farStrength, 1e-2);
  // The grid's direction weighs its directed colour's length, each light its strength.
  const float grid = std::sqrt(3.0f) * directed;
  const float length = std::sqrt(nearStrength * nearStrength + farStrength * farStrength + grid * grid);
  EXPECT_NEAR(lit.lightVector[0], nearStrength / length, 1e-4);
  EXPECT_NEAR(lit.lightVector[1], farStrength / length, 1e-4);
  EXPECT_NEAR(lit.lightVector[2], grid / length, 1e-4);
  lights[0].origin[0] = 300;
  R_LightEntity(&lit);
  EXPECT_NEAR(lit.lightVector[0], nearStrength / length, 1e-4) << "lit once per scene";

  // A view without the world: the fixed light from the sun's direction.
  tr.scene.lightCount = 0;
  tr.scene.viewFlags = VIEWFLAG_NOWORLD;
  sceneEntity_t menu = entityAt(0, 0, 0);
  R_LightEntity(&menu);
  tr.scene.viewFlags = 0;
  EXPECT_NEAR(menu.directedColor[0], 150 * level, 1e-3);
  EXPECT_NEAR(menu.ambientColor[0], std::fmin(182 * level, tr.identityLightByte), 1e-3);
  for (int32_t j = 0; j < 3; j++) {
    EXPECT_NEAR(menu.lightVector[j], tr.sunDirection[j], 1e-5);
  }
}

TEST_F(EntityLighting, DynamicLightsReachAMovedBrushModel) {
  loadGrid();
  brushModel_t& model = R_World()->brushModels[0];
  std::vector<sceneLight_t> lights(3);
  // In the model's space after the move by (100, 0, 0): at x = 30, -130 and 300.
  lights[0].origin[0] = 130, lights[0].radius = 10;
  lights[1].origin[0] = -30, lights[1].radius = 100;
  lights[2].origin[0] = 400, lights[2].radius = 100;
  tr.scene.lights = lights.data();
  tr.scene.lightCount = 3;
  sceneEntity_t entity = entityAt(100, 0, 0);
  entity.e.reType = REFTYPE_MODEL;
  R_OrientForEntity(&entity, tr.view, &fe.orient);
  EXPECT_EQ(R_DlightBrushModel(&entity, &model), 0x3u);
  EXPECT_NEAR(lights[1].localOrigin[0], -130, 1e-4);
  EXPECT_EQ(entity.dlightFlag, 1);
  EXPECT_EQ(reinterpret_cast<faceBody_t*>(model.surfaceStart[0].body)->dlightMask, 3);
  tr.scene.lightCount = 1;
  lights[0].origin[0] = 300;
  EXPECT_EQ(R_DlightBrushModel(&entity, &model), 0u);
  EXPECT_EQ(entity.dlightFlag, 0);
  EXPECT_EQ(reinterpret_cast<faceBody_t*>(model.surfaceStart[0].body)->dlightMask, 0);
}

class DynamicLightDrawing : public WorldTest {
 protected:
  void beforeLoad() override { image("textures/lit/floor", 255, 255, 255); }

  // A white floor 64 below the eye from x = 0 to 400, under a dim light map.
  void loadFloor() {
    WorldFixture w;
    const float floor[4][3] = {{0, 200, -64}, {400, 200, -64}, {400, -200, -64}, {0, -200, -64}};
    const float up[3] = {0, 0, 1};
    w.quad(w.shader("textures/lit/floor"), floor, up, 0);
    w.lightmap(12, 12, 12);
    const int32_t mins[3] = {-400, -400, -400}, maxs[3] = {400, 400, 400};
    w.singleLeafWorld(mins, maxs);
    load(w);
    ASSERT_NE(R_World(), nullptr);
  }

  void renderWithLight(const float* origin, float intensity, bool additive) {
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (origin != nullptr) {
      if (additive) {
        api->RE_AddAdditiveDynamicLight(origin, intensity, 1, 0.5f, 0);
      } else {
        api->RE_AddDynamicLight(origin, intensity, 1, 0.5f, 0);
      }
    }
    const float eye[3] = {0, 0, 0}, forward[3] = {1, 0, 0};
    const sceneView_t view = viewFrom(eye, forward);
    api->RE_RenderScene(&view);
    flush();
  }
};

TEST_F(DynamicLightDrawing, ALightOnTheFloor) {
  loadFloor();
  // (200, 0, -64) is 64 below and 200 ahead: 51 pixels under the middle.
  const int32_t underX = 160, underY = 171;
  renderWithLight(nullptr, 0, false);
  const rgb_t unlit = Probe(underX, underY);
  ASSERT_GT(unlit.r, 0);
  ASSERT_EQ(unlit.r, unlit.b);
  ASSERT_LT(unlit.r, 100) << "dim enough to show the light";
  endFrame();

  const float origin[3] = {200, 0, -48};
  renderWithLight(origin, 80, false);
  const rgb_t lit = Probe(underX, underY);
  EXPECT_GT(lit.r, unlit.r) << "the floor brightened under the light";
  EXPECT_GT(lit.r, lit.g) << "in the light's colour";
  EXPECT_EQ(lit.b, unlit.b) << "blue is not in the light";
  EXPECT_EQ(Probe(underX + 100, underY), unlit) << "125 units aside, beyond its radius";
  EXPECT_EQ(CompareWithReference("world_dynamic_light", ReadBack()), "");
  endFrame();

  // An additive light adds its colour over the floor instead of scaling it.
  renderWithLight(origin, 80, true);
  const rgb_t added = Probe(underX, underY);
  EXPECT_GT(added.r, lit.r);
  EXPECT_EQ(added.b, unlit.b);
  endFrame();

  // With r_dynamiclight off the light is not drawn.
  Cvar_AssignString("r_dynamiclight", "0");
  renderWithLight(origin, 80, false);
  Cvar_AssignString("r_dynamiclight", "1");
  EXPECT_EQ(Probe(underX, underY), unlit);
  endFrame();
}

}  // namespace
}  // namespace rendertest
