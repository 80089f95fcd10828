// The visibility pass and the walk over a two-leaf world: which surfaces a view
// queues for each eye, area mask and visibility row; the light split at a plane; face
// culling near the plane; and the outside queries.
#include <array>
#include <set>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

class RendererWorldTraversal : public WorldTest {
 protected:
  // Leaf 0 (x > 0): cluster 1, area 1, a wall at x = 100 facing -x and a floor tile;
  // leaf 1 (x < 0): cluster 0, area 0, a wall at x = -100 facing +x.
  WorldFixture twoLeaves(bool withVis) {
    WorldFixture w;
    w.shader("textures/test/wall");
    const float near[4][3] = {{100, 50, -50}, {100, 50, 50}, {100, -50, 50}, {100, -50, -50}};
    const float far[4][3] = {{-100, -50, -50}, {-100, -50, 50}, {-100, 50, 50}, {-100, 50, -50}};
    const float tile[4][3] = {{10, -10, -60}, {30, -10, -60}, {30, 10, -60}, {10, 10, -60}};
    const float minusX[3] = {-1, 0, 0}, plusX[3] = {1, 0, 0}, up[3] = {0, 0, 1};
    w.quad(0, near, minusX);
    w.quad(0, far, plusX);
    w.quad(0, tile, up);
    w.plane(1, 0, 0, 0);
    w.nodes = {fixtureNode_t{0, {-1, -2}, {-128, -128, -128}, {128, 128, 128}}};
    w.leafSurfaces = {0, 2, 1};
    w.leafs = {fixtureLeaf_t{1, 1, {0, -128, -128}, {128, 128, 128}, 0, 2},
               fixtureLeaf_t{0, 0, {-128, -128, -128}, {0, 128, 128}, 2, 1}};
    w.models = {fixtureModel_t{{-128, -128, -128}, {128, 128, 128}, 0, 3}};
    if (withVis) {
      // Cluster 0 sees only itself; cluster 1 sees both.
      w.visibility = {2, 0, 0, 0, 1, 0, 0, 0, 0x1, 0x3};
    }
    return w;
  }

  // The world bodies the view queued.
  std::set<int32_t> queued(const sceneView_t& view) {
    api->RE_BeginFrame(0);
    const int32_t first = scene.drawSurfCount;
    api->RE_RenderScene(&view);
    std::set<int32_t> found;
    for (int32_t i = first; i < scene.drawSurfCount; i++) {
      for (int32_t s = 0; s < R_World()->surfaceCount; s++) {
        if (scene.drawSurfs[i].body == R_World()->surfaces[s].body) {
          found.insert(s);
        }
      }
    }
    endFrame();
    return found;
  }

  static sceneView_t looking(float x, float dx) {
    const float eye[3] = {x, 0, 0}, forward[3] = {dx, 0, 0};
    return viewFrom(eye, forward);
  }
};

TEST_F(RendererWorldTraversal, ClustersAndAreasDecideWhatIsQueued) {
  load(twoLeaves(true));
  ASSERT_NE(R_World(), nullptr);
  // Faces are culled by their planes, not by the frustum: a wall behind the eye that
  // faces it is still queued.
  EXPECT_EQ(queued(looking(50, 1)), (std::set<int32_t>{0, 1, 2})) << "cluster 1 sees both";
  EXPECT_EQ(queued(looking(-50, 1)), (std::set<int32_t>{1})) << "cluster 0 sees only itself";
  sceneView_t shut = looking(50, 1);
  shut.areamask[0] = 0x1;
  EXPECT_EQ(queued(shut), (std::set<int32_t>{0, 2})) << "area 0 shut off";
  shut.areamask[0] = 0x2;
  EXPECT_EQ(queued(shut), (std::set<int32_t>{1})) << "the eye's own area shut off";
  Cvar_AssignString("r_novis", "1");
  EXPECT_EQ(queued(looking(-50, 1)), (std::set<int32_t>{0, 1, 2}));
  Cvar_AssignString("r_novis", "0");
  Cvar_AssignString("r_lockpvs", "1");
  EXPECT_EQ(queued(looking(-50, 1)), (std::set<int32_t>{0, 1, 2})) << "the stamps of the last pass stay";
  Cvar_AssignString("r_lockpvs", "0");
}

TEST_F(RendererWorldTraversal, AWorldWithoutVisibilitySeesEverything) {
  load(twoLeaves(false));
  EXPECT_EQ(queued(looking(-50, 1)), (std::set<int32_t>{0, 1, 2}));
  EXPECT_EQ(api->R_InSameVis(std::array<float, 3>{-50, 0, 0}.data(), std::array<float, 3>{50, 0, 0}.data()), 0)
      << "the collision model's rows decide, and the test host has none";
}

TEST_F(RendererWorldTraversal, TheClusterLineIsPrintedWhenThePassIsRedone) {
  load(twoLeaves(true));
  Cvar_AssignString("r_showcluster", "1");
  api->RE_BeginFrame(0);
  sceneView_t view = looking(50, 1);
  EXPECT_EQ(PrintedBy([&] { api->RE_RenderScene(&view); }), "cluster:1  area:1\n");
  EXPECT_EQ(PrintedBy([&] { api->RE_RenderScene(&view); }), "") << "same cluster, same mask";
  view = looking(-50, 1);
  EXPECT_EQ(PrintedBy([&] { api->RE_RenderScene(&view); }), "cluster:0  area:0\n");
  view.areamask[3] = 1;
  EXPECT_EQ(PrintedBy([&] { api->RE_RenderScene(&view); }), "cluster:0  area:0\n") << "a changed mask";
  endFrame();
  Cvar_AssignString("r_showcluster", "0");
}

TEST_F(RendererWorldTraversal, LightsAreSplitAtPlanesAndMarkTheFacesTheyTouch) {
  load(twoLeaves(false));
  api->RE_BeginFrame(0);
  // On the split plane: both sides. Near the far wall only: that wall.
  const float onPlane[3] = {0, 0, 0}, nearFar[3] = {-90, 0, 0};
  api->RE_AddDynamicLight(onPlane, 20, 1, 1, 1);
  api->RE_AddDynamicLight(nearFar, 20, 1, 1, 1);
  Cvar_AssignString("r_nocull", "1");
  const sceneView_t view = looking(50, 1);
  api->RE_RenderScene(&view);
  Cvar_AssignString("r_nocull", "0");
  auto* nearWall = reinterpret_cast<faceBody_t*>(R_World()->surfaces[0].body);
  auto* farWall = reinterpret_cast<faceBody_t*>(R_World()->surfaces[1].body);
  EXPECT_EQ(nearWall->dlightMask, 0) << "100 units from the first light, 190 from the second";
  EXPECT_EQ(farWall->dlightMask, 2);
  bool flagged = false;
  for (int32_t i = 0; i < scene.drawSurfCount; i++) {
    if (scene.drawSurfs[i].body == R_World()->surfaces[1].body) {
      flagged = (scene.drawSurfs[i].key & 3) == 1;
    }
  }
  EXPECT_TRUE(flagged) << "the far wall is queued with its light flag";
  endFrame();

  api->RE_BeginFrame(0);
  for (int32_t i = 0; i < 32; i++) {
    api->RE_AddDynamicLight(nearFar, 20, 1, 1, 1);
  }
  Cvar_AssignString("r_nocull", "1");
  api->RE_RenderScene(&view);
  Cvar_AssignString("r_nocull", "0");
  EXPECT_EQ(static_cast<uint32_t>(farWall->dlightMask), 0xFFFFFFFFu) << "32 lights: every bit";
  endFrame();
}

TEST_F(RendererWorldTraversal, FacesBehindTheirPlaneAreCulledPastEightUnits) {
  load(twoLeaves(false));
  Cvar_AssignString("r_nocull", "0");
  // The far wall (x = -100, facing +x) seen from just behind it and from further back.
  EXPECT_EQ(queued(looking(-105, 1)).count(1), 1u) << "5 units behind the plane: kept";
  EXPECT_EQ(queued(looking(-109, 1)).count(1), 0u) << "9 units behind: culled";
}

TEST_F(RendererWorldTraversal, PointsFindTheirLeaves) {
  load(twoLeaves(true));
  EXPECT_EQ(R_PointInLeaf(std::array<float, 3>{5, 0, 0}.data())->cluster, 1);
  EXPECT_EQ(R_PointInLeaf(std::array<float, 3>{0, 0, 0}.data())->cluster, 0) << "on the plane: the back child";
  restart();
  EXPECT_EQ(DropTextOf([] { R_PointInLeaf(std::array<float, 3>{0, 0, 0}.data()); }), "R_PointInLeaf: bad model");
}

}  // namespace
}  // namespace rendertest
