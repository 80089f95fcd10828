// Mirrors in a loaded map: a mirror face with its portal entity shows what stands
// behind the eye, drawn through a second view before the main one; without the
// entity, with portals off, or seen from behind, it opens nothing.
#include <cstring>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

const float eye[3] = {0, 0, 0};
const float forward[3] = {1, 0, 0};

class PortalViews : public WorldTest {
 protected:
  void TearDown() override {
    Cvar_AssignString("r_noportals", "0");
    WorldTest::TearDown();
  }
  void beforeLoad() override {
    image("textures/mirror/marker", 255, 0, 0);
    image("textures/mirror/left", 0, 255, 0);
  }

  // A mirror face at x = 200 facing the eye, and a red marker square at x = -100
  // behind the eye, facing the mirror.
  void loadMirrorRoom() {
    files.write("scripts/mirror.shader",
                "textures/mirror/glass\n{\n\tportal\n\t{\n\t\tmap $whiteimage\n\t\tblendfunc GL_ZERO GL_ONE\n\t}\n}\n"
                "textures/mirror/marker\n{\n\tcull none\n\t{\n\t\tmap textures/mirror/marker\n\t}\n}\n"
                "textures/mirror/left\n{\n\tcull none\n\t{\n\t\tmap textures/mirror/left\n\t}\n}\n");
    WorldFixture w;
    const float glass[4][3] = {{200, 100, -100}, {200, 100, 100}, {200, -100, 100}, {200, -100, -100}};
    const float towardsEye[3] = {-1, 0, 0};
    w.quad(w.shader("textures/mirror/glass"), glass, towardsEye, 0);
    const float marker[4][3] = {{-100, -50, -50}, {-100, -50, 50}, {-100, 50, 50}, {-100, 50, -50}};
    const float towardsMirror[3] = {1, 0, 0};
    w.quad(w.shader("textures/mirror/marker"), marker, towardsMirror, 0);
    // A green patch on the marker's left half (+y), a little nearer the mirror.
    const float left[4][3] = {{-99, 30, -10}, {-99, 30, 10}, {-99, 50, 10}, {-99, 50, -10}};
    w.quad(w.shader("textures/mirror/left"), left, towardsMirror, 0);
    w.lightmap(255, 255, 255);
    const int32_t mins[3] = {-400, -400, -400}, maxs[3] = {400, 400, 400};
    w.singleLeafWorld(mins, maxs);
    load(w);
    ASSERT_NE(R_World(), nullptr);
  }

  rgb_t middleThrough(bool withPortalEntity, const float* from = eye, const float* towards = forward,
                      const char* reference = nullptr) {
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClearColor(0, 0, 0.5f, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (withPortalEntity) {
      refEntity_t portal{};
      portal.reType = REFTYPE_PORTAL;
      portal.origin[0] = portal.otherOrigin[0] = 200;  // in the plane: a mirror
      api->RE_AddRefEntityToScene(&portal);
    }
    const sceneView_t view = viewFrom(from, towards);
    api->RE_RenderScene(&view);
    flush();
    const rgb_t middle = Probe(160, 120);
    leftSide = Probe(160 - 13, 120);
    if (reference != nullptr) {
      picture = CompareWithReference(reference, ReadBack());
    }
    endFrame();
    return middle;
  }

  std::string picture;
  rgb_t leftSide{};
};

TEST_F(PortalViews, AMirrorShowsTheMarkerBehindTheEye) {
  loadMirrorRoom();
  const rgb_t red{255, 0, 0}, clear{0, 0, 128};
  EXPECT_EQ(middleThrough(true, eye, forward, "world_mirror"), red) << "the marker, 500 away through the mirror";
  EXPECT_EQ(picture, "");
  // 500 away a unit is 0.32 pixels: the patch 40 to the left shows 13 pixels left,
  // as in a mirror (a camera turned round would show it on the right).
  EXPECT_EQ(leftSide, (rgb_t{0, 255, 0}));
  EXPECT_EQ(middleThrough(false), clear) << "no portal entity: the glass draws nothing";
  Cvar_AssignString("r_noportals", "1");
  EXPECT_EQ(middleThrough(true), clear) << "portals off";
  Cvar_AssignString("r_noportals", "0");
  // From behind the glass, looking back through it: it faces away and opens nothing,
  // and the marker is seen directly, 400 ahead.
  const float behind[3] = {300, 0, 0}, back[3] = {-1, 0, 0};
  EXPECT_EQ(middleThrough(true, behind, back), red) << "the marker seen straight";
  const float aside[3] = {0, 0, 0}, up[3] = {0, 0.6f, 0.8f};
  EXPECT_EQ(middleThrough(true, aside, up), clear) << "the glass off screen opens nothing";
}

}  // namespace
}  // namespace rendertest
