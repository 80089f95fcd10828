// Flares of a loaded map: a light point drawn as a glow in window coordinates when
// nothing covers it, faded in over time, left out when a model stands in front of
// it, and not added at all when it faces away.
#include <cstring>
#include <string>

#include "model_fixture.h"
#include "world_test_fixture.h"

namespace rendertest {
namespace {

class Flares : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    files.write("scripts/flares.shader",
                "flareShader\n{\n\t{\n\t\tmap $whiteimage\n\t\tblendfunc add\n\t\trgbGen vertex\n\t}\n}\n"
                "models/box/skin\n{\n\t{\n\t\tmap textures/flare/box\n\t}\n}\n");
    files.write("models/box.md3", asText(Mkmodel_MD3(Mkmodel_BoxMD3(8, 1, 0))));
  }
  void TearDown() override {
    Cvar_AssignString("r_flares", "0");
    WorldTest::TearDown();
  }
  void beforeLoad() override {
    image("textures/flare/box", 0, 0, 255);
  }

  // The flare shader is made at start-up, before any test image: it draws white.
  // A white flare point 200 ahead with the given normal; nothing else in the map.
  void loadFlare(const float normal[3]) {
    WorldFixture w;
    fixtureSurface_t flare;
    flare.shader = w.shader("flareShader");
    flare.kind = MAPSURF_FLARE;
    flare.origin[0] = 200;
    flare.vectors[0][0] = flare.vectors[0][1] = flare.vectors[0][2] = 1;  // colour
    std::memcpy(flare.vectors[2], normal, 12);
    w.surfaces.push_back(flare);
    const int32_t mins[3] = {-400, -400, -400}, maxs[3] = {400, 400, 400};
    w.singleLeafWorld(mins, maxs);
    load(w);
    ASSERT_NE(R_World(), nullptr);
    Cvar_AssignString("r_flares", "1");
  }

  // One frame at the given scene time, with a box in front of the flare when asked;
  // the pixel 28 to the right of the flare (inside its glow, beside the box).
  rgb_t frameAt(int32_t time, bool covered, const char* reference = nullptr) {
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (covered) {
      refEntity_t box{};
      box.reType = REFTYPE_MODEL;
      box.model = api->RE_RegisterModel("models/box.md3");
      box.origin[0] = 60;
      box.axes[0][0] = box.axes[1][1] = box.axes[2][2] = 1;
      std::memset(box.tintRGBA, 255, 4);
      api->RE_AddRefEntityToScene(&box);
    }
    const float eye[3] = {0, 0, 0}, forward[3] = {1, 0, 0};
    const sceneView_t view = viewFrom(eye, forward, time);
    api->RE_RenderScene(&view);
    flush();
    const rgb_t beside = Probe(160 + 28, 120);
    if (reference != nullptr) {
      lastPicture = CompareWithReference(reference, ReadBack());
    }
    counted = backEnd.pc;  // the frame's end clears them
    endFrame();
    return beside;
  }

  backEndCounters_t counted{};
  std::string lastPicture;
};

const float towardsEye[3] = {-1, 0, 0};

TEST_F(Flares, AVisibleFlareFadesInAndAHiddenOneIsLeftOut) {
  loadFlare(towardsEye);
  const rgb_t first = frameAt(0, false);
  EXPECT_LT(first.r, 5) << "just seen: it starts from nearly nothing";
  const rgb_t full = frameAt(1000, false);
  // Its glow: 0.45 of the colour at 200 ahead with the default size and coefficient.
  EXPECT_GT(full.r, 100);
  EXPECT_EQ(full.r, full.b);
  EXPECT_EQ(frameAt(1100, false, "world_flare"), full) << "it stays at full strength";
  EXPECT_EQ(lastPicture, "");
  EXPECT_EQ(counted.flareRenders, 1);

  // Covered, it fades out from where it stood.
  const rgb_t fading = frameAt(1150, true);
  EXPECT_GT(fading.r, 0);
  EXPECT_LT(fading.r, full.r);
  EXPECT_EQ(frameAt(2000, true), (rgb_t{0, 0, 0})) << "gone";
  EXPECT_EQ(counted.flareRenders, 0);

  Cvar_AssignString("r_flares", "0");
  EXPECT_EQ(frameAt(3000, false), (rgb_t{0, 0, 0})) << "flares off";
}

TEST_F(Flares, AFlareFacingAwayIsNotAdded) {
  const float away[3] = {1, 0, 0};
  loadFlare(away);
  frameAt(0, false);
  EXPECT_EQ(frameAt(1000, false), (rgb_t{0, 0, 0}));
  EXPECT_EQ(counted.flareTests, 0);
  EXPECT_EQ(counted.flareAdds, 1) << "met, but not kept";
}

}  // namespace
}  // namespace rendertest
