// The sky of a loaded map: world faces with a sky shader reach the sky's stage
// iterator through the batch, which draws the box around the eye at the view's far
// distance and the sun after it; the level shot takes the map's name.
#include <cmath>
#include <string>

#include "core/cmd.h"
#include "world_test_fixture.h"

namespace rendertest {
namespace {

const float eye[3] = {0, 0, 0};
const float forward[3] = {1, 0, 0};

class WorldSky : public WorldTest {
 protected:
  void beforeLoad() override {
    const char* suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    const uint8_t colours[6][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200},
                                   {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};
    for (int32_t i = 0; i < 6; i++) {
      image((std::string("env/night_") + suffixes[i] + ".tga").c_str(), colours[i][0], colours[i][1],
            colours[i][2], 255, IMAGE_CLAMP | IMAGE_MIPMAP | IMAGE_PICMIP);
    }
    image("textures/ground/grey", 96, 96, 96);
  }

  // A sky face across the whole view 200 ahead, and a grey panel below the middle
  // in front of it.
  void loadSkyMap() {
    files.write("scripts/night.shader", "env/night\n{\n  skyparms env/night 512 -\n  surfaceparm sky\n}\n");
    WorldFixture w;
    const float towardsEye[3] = {-1, 0, 0};
    const float sky[4][3] = {{200, 400, -400}, {200, 400, 400}, {200, -400, 400}, {200, -400, -400}};
    w.quad(w.shader("env/night", 0x4), sky, towardsEye, 0);
    const float panel[4][3] = {{150, 40, -80}, {150, 40, -20}, {150, -40, -20}, {150, -40, -80}};
    w.quad(w.shader("textures/ground/grey"), panel, towardsEye, 0);
    w.lightmap(255, 255, 255);
    const int32_t mins[3] = {-400, -400, -400}, maxs[3] = {400, 400, 400};
    w.singleLeafWorld(mins, maxs);
    load(w);
    ASSERT_NE(R_World(), nullptr);
  }
};

TEST_F(WorldSky, SkyFacesDrawTheBoxBehindTheWorld) {
  loadSkyMap();
  renderAndFlush(viewFrom(eye, forward));
  EXPECT_EQ(backEnd.skyDrawnThisView, 1);
  const rgb_t ahead = Probe(160, 60);
  EXPECT_GE(ahead.r, 190) << "the box's front face";
  EXPECT_LE(ahead.g, 60);
  EXPECT_EQ(Probe(160, 180), (rgb_t{96, 96, 96})) << "the panel in front of the sky";
  EXPECT_FLOAT_EQ(tr.view.zFar, std::sqrt(3.0f) * 400) << "the far distance the box is sized by";
  EXPECT_EQ(CompareWithReference("world_sky", ReadBack()), "");
  endFrame();

  // Without sky faces in view the box is not drawn.
  Cvar_AssignString("r_drawworld", "0");
  renderAndFlush(viewFrom(eye, forward));
  Cvar_AssignString("r_drawworld", "1");
  EXPECT_EQ(backEnd.skyDrawnThisView, 0);
  endFrame();
}

TEST_F(WorldSky, TheLevelShotIsNamedForTheLoadedMap) {
  loadSkyMap();
  // The shot goes nowhere: only its name is of interest here.
  const auto keptWriter = ri.FS_WriteFile;
  ri.FS_WriteFile = [](const char*, const void*, int32_t) {};
  const auto shoot = [] {
    return PrintedBy([] {
      Cbuf_ExecuteText(EXEC_NOW, "screenshot levelshot");
      flush();
    });
  };
  EXPECT_EQ(shoot(), "Wrote levelshots/test.tga\n");
  restart();
  EXPECT_EQ(shoot(), "^3WARNING: no world loaded for a level shot\n") << "a new registration forgets the map";
  ri.FS_WriteFile = keptWriter;
}

}  // namespace
}  // namespace rendertest
