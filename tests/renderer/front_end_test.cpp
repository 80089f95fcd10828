// The front end and the scene stores: sort keys and the radix sort, the culls, the
// projection, the far plane, the entity pass, and what the scene entry points keep
// and refuse.
#include <algorithm>
#include <cmath>
#include <random>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

using RendererFrontEnd = WorldTest;

// The key holds the shader's position in the sort order, not its handle or address, so splitting
// has to look the shader up again.
TEST_F(RendererFrontEnd, KeysPackAndSplitTheirFields) {
  // The highest shader position and the highest entity number, 1023, fill their fields, so an
  // overlap between neighbours would show in the values split out.
  const uint32_t key = R_SortKey(R_ShaderCount() - 1, WORLD_ENTITY_NUM, 5, 1);
  EXPECT_EQ(key >> 31, 0u);
  int32_t entity, fog, dlight;
  shaderRecord_t* shader;
  R_SplitSortKey(key, &entity, &shader, &fog, &dlight);
  EXPECT_EQ(entity, 1023);
  EXPECT_EQ(shader, R_ShaderInSortOrder(R_ShaderCount() - 1));
  EXPECT_EQ(fog, 5);
  EXPECT_EQ(dlight, 1);
  // A fog index past its five bits would spill into the entity: drawn unfogged.
  R_SplitSortKey(R_SortKey(0, 7, 40, 0), &entity, &shader, &fog, &dlight);
  EXPECT_EQ(entity, 7);
  // 40 is 32 + 8, so merely masking it to five bits would give fog 8. The index is dropped
  // instead.
  EXPECT_EQ(fog, 0);
}

TEST_F(RendererFrontEnd, TheRadixSortIsAStableSortByKey) {
  // The fixed seed gives the same list on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<drawSurfRef_t> list(5000), scratchList(5000);
  // Only the addresses matter: each one tells which place in the unsorted list an entry came from.
  static int32_t bodies[5000];
  // Shifts of 0, 8, 16 and 24 put values in each byte of the key, so no byte can be left out of
  // the sort. At most 197 different keys share 5000 entries.
  for (int32_t i = 0; i < 5000; i++) {
    // Few distinct keys, so that equal keys must keep the order they came in.
    list[i] = drawSurfRef_t{static_cast<uint32_t>(random() % 50) << (random() % 4 * 8), &bodies[i]};
  }
  std::vector<drawSurfRef_t> expected = list;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const drawSurfRef_t& a, const drawSurfRef_t& b) { return a.key < b.key; });
  // The second list is working space and needs room for as many entries as the first. The sorted
  // result has to end up in the first.
  R_RadixSortDrawSurfs(list.data(), scratchList.data(), 5000);
  for (int32_t i = 0; i < 5000; i++) {
    ASSERT_EQ(list[i].key, expected[i].key) << i;
    // Equal keys look alike, so it is the body that shows whether their order was kept.
    ASSERT_EQ(list[i].body, expected[i].body) << i;
  }
}

TEST_F(RendererFrontEnd, AShaderAddedMidFrameRenumbersQueuedKeys) {
  files.write("scripts/early.shader", "early/sky\n{\n\tsort sky\n\t{\n\t\tmap $whiteimage\n\t}\n}\n");
  restart();
  image("pics/one", 10, 10, 10);
  shaderRecord_t* shader = R_GetShaderByHandle(api->RE_RegisterShaderMipped("pics/one"));
  // R_QueueDrawSurface() takes no entity number: it comes from this field, so it must be set
  // before the call.
  fe.entityNum = 3;
  R_QueueDrawSurface(&skipBody, shader, 0, 0);
  const int32_t before = shader->sortedPosition;
  // A shader that sorts earlier is made while the surface waits in the ring.
  shaderRecord_t* early = R_GetShaderByHandle(api->RE_RegisterShaderMipped("early/sky"));
  ASSERT_LT(early->sortedPosition, shader->sortedPosition);
  // One shader was put in ahead of it, so the position moves by exactly one. The key queued under
  // the old position would now name another shader had it not been rewritten.
  EXPECT_EQ(shader->sortedPosition, before + 1);
  int32_t entity, fog, dlight;
  shaderRecord_t* split;
  R_SplitSortKey(scene.drawSurfs[scene.drawSurfCount - 1].key, &entity, &split, &fog, &dlight);
  EXPECT_EQ(split, shader) << "the queued key follows its shader";
  EXPECT_EQ(entity, 3);
  // The surface was queued by hand and must not be left for a later frame to draw.
  R_ResetSceneStores();
}

TEST_F(RendererFrontEnd, CullsOfBoxesAndSpheres) {
  restart();
  tr.view = viewDef_t{};
  tr.view.fovX = 90, tr.view.fovY = 90;
  // Identity axes make the view look along +x from the origin, with y to the side and z up.
  tr.view.viewAxis[0][0] = tr.view.viewAxis[1][1] = tr.view.viewAxis[2][2] = 1;
  R_OrientForViewer();
  R_BuildProjection(&tr.view, 64, 1);
  fe.orient = tr.view.world;
  const float inside[2][3] = {{90, -10, -10}, {110, 10, 10}};
  // At 90 degrees the side plane is y = x. The corner at x 110, y 80 is inside it and the one at x
  // 90, y 120 is outside, so the box is cut.
  const float across[2][3] = {{90, 80, -10}, {110, 120, 10}};
  const float behind[2][3] = {{-110, -10, -10}, {-90, 10, 10}};
  EXPECT_EQ(R_CullBoxInView(inside), CULL_IN);
  EXPECT_EQ(R_CullBoxInView(across), CULL_CLIP);
  EXPECT_EQ(R_CullBoxInView(behind), CULL_OUT);
  const float ahead[3] = {100, 0, 0}, side[3] = {100, 100, 0}, back[3] = {-100, 0, 0};
  EXPECT_EQ(R_CullSphereInView(ahead, 10), CULL_IN);
  // The centre, 100 ahead and 100 aside, lies on the side plane itself, so half of the sphere is
  // in view.
  EXPECT_EQ(R_CullSphereInView(side, 10), CULL_CLIP);
  EXPECT_EQ(R_CullSphereInView(back, 10), CULL_OUT);
  Cvar_AssignString("r_nocull", "1");
  // With culling off even a box behind the viewer is reported as clipped, so callers neither drop
  // it nor take it as wholly inside.
  EXPECT_EQ(R_CullBoxInView(behind), CULL_CLIP);
  EXPECT_EQ(R_CullSphereInView(back, 10), CULL_CLIP);
  EXPECT_EQ(R_CullLocalSphereInView(back, 10), CULL_CLIP);
  Cvar_AssignString("r_nocull", "0");
  // The projection of 90 degrees both ways and the window point of the view's axis.
  EXPECT_FLOAT_EQ(tr.view.projectionMatrix[0], 1);
  EXPECT_FLOAT_EQ(tr.view.projectionMatrix[5], 1);
  // This entry makes the clip w the negated eye z, which is the distance ahead of the viewer.
  EXPECT_EQ(tr.view.projectionMatrix[11], -1);
  tr.view.zFar = 2048;
  // The far distance has to be set before this call, which works it into the projection used
  // below.
  R_SetDepthRange(&tr.view);
  tr.view.viewportWidth = 320, tr.view.viewportHeight = 240;
  float eye[4], clip[4], normalised[3], window[3];
  R_TransformToClip(ahead, tr.view.world.modelMatrix, tr.view.projectionMatrix, eye, clip);
  R_ClipToWindow(clip, tr.view, normalised, window);
  // A point on the view's axis has normalised x and y of 0 and lands in the middle of the
  // viewport, half of 320 and half of 240.
  EXPECT_EQ(window[0], 160);
  EXPECT_EQ(window[1], 120);
  // Depth is not linear: 100 units is about a twentieth of the way to 2048, yet it is already past
  // 0.5.
  EXPECT_GT(normalised[2], 0.5f);
  EXPECT_LT(normalised[2], 1.0f);
}

// Looks along +x from the origin, the side on which spriteAt() places its entities. Without
// VIEWFLAG_NOWORLD in the flags a loaded world is needed.
sceneView_t plainView(int32_t flags) {
  const float eye[3] = {0, 0, 0}, forward[3] = {1, 0, 0};
  sceneView_t view = WorldTest::viewFrom(eye, forward);
  view.viewFlags = flags;
  return view;
}

TEST_F(RendererFrontEnd, AViewWithoutWorldReachesExactly2048) {
  restart();
  api->RE_BeginFrame(0);
  const sceneView_t view = plainView(VIEWFLAG_NOWORLD);
  api->RE_RenderScene(&view);
  EXPECT_EQ(tr.view.zFar, 2048);
  sceneView_t empty = view;
  empty.width = 0;
  const int32_t views = tr.viewCount;
  api->RE_RenderScene(&empty);
  EXPECT_EQ(tr.viewCount, views) << "a zero-width viewport draws no view";
  sceneView_t world = plainView(0);
  // No map is loaded after the restart, so a view that asks for the world ends in a drop error.
  EXPECT_EQ(DropTextOf([&] { api->RE_RenderScene(&world); }), "R_RenderScene: NULL worldmodel");
  endFrame();
}

refEntity_t spriteAt(float x, refHandle_t shader) {
  refEntity_t e{};
  e.reType = REFTYPE_SPRITE;
  e.origin[0] = x;
  e.radius = 8;
  e.shaderOverride = shader;
  return e;
}

TEST_F(RendererFrontEnd, EntitiesAreStoredDroppedOrRefused) {
  restart();
  api->RE_BeginFrame(0);
  refEntity_t e = spriteAt(100, 0);
  for (int32_t i = 0; i < MAX_REFENTITIES; i++) {
    api->RE_AddRefEntityToScene(&e);
  }
  // Entities take the numbers 0 to 1022. 1023 is the world's number in the sort keys, so no entity
  // may be given it.
  EXPECT_EQ(scene.entityCount, 1023) << "the 1023rd is stored";
  Cvar_AssignString("developer", "1");
  EXPECT_EQ(PrintedBy([&] { api->RE_AddRefEntityToScene(&e); }),
            "RE_AddRefEntityToScene: Dropping refEntity, reached MAX_REFENTITIES\n");
  Cvar_AssignString("developer", "0");
  endFrame();
  EXPECT_EQ(scene.entityCount, 0) << "the frame's end empties the stores";

  api->RE_BeginFrame(0);
  refEntity_t bad = e;
  bad.origin[1] = std::nanf("");
  // The flag outlives a single test, so an earlier one may have used up the warning. The text is
  // then not checked, only that the entity is refused.
  const bool warnedBefore = scene.nanWarned != 0;
  const std::string first = PrintedBy([&] { api->RE_AddRefEntityToScene(&bad); });
  const std::string second = PrintedBy([&] { api->RE_AddRefEntityToScene(&bad); });
  EXPECT_EQ(scene.entityCount, 0);
  if (!warnedBefore) {
    EXPECT_NE(first.find("origin with a NaN component\n"), std::string::npos) << first;
  }
  EXPECT_EQ(second, "") << "the warning comes once per run";
  // A type out of range is refused at once when the entity is added, unlike the polygon type
  // below, which passes here and fails only at drawing.
  for (int32_t type : {8, -1}) {
    bad = e;
    bad.reType = type;
    EXPECT_EQ(DropTextOf([&] { api->RE_AddRefEntityToScene(&bad); }),
              "RE_AddRefEntityToScene: bad reType " + std::to_string(type));
  }
  bad = e;
  bad.reType = REFTYPE_POLY;
  api->RE_AddRefEntityToScene(&bad);
  EXPECT_EQ(scene.entityCount, 1) << "a polygon entity is stored";
  const sceneView_t view = plainView(VIEWFLAG_NOWORLD);
  EXPECT_EQ(DropTextOf([&] { api->RE_RenderScene(&view); }), "R_AddEntitySurfaces: Bad reType")
      << "and refused when the view is drawn";
  endFrame();
}

TEST_F(RendererFrontEnd, PolygonsLightsAndTwoScenesInAFrame) {
  restart();
  image("pics/poly", 255, 255, 255);
  const refHandle_t shader = api->RE_RegisterShaderMipped("pics/poly");
  api->RE_BeginFrame(0);
  // Room for three triangles, since the call for three polygons further down reads 3 corners for
  // each.
  polyVert_t corners[3 * 3] = {};
  EXPECT_EQ(PrintedBy([&] { api->RE_AddPolyToScene(0, 3, corners, 1); }),
            "^3WARNING: RE_AddPolyToScene: NULL poly shader\n");
  api->RE_AddPolyToScene(shader, 3, corners, 0);
  EXPECT_EQ(scene.polyCount, 0);
  PrintedBy([&] { api->RE_AddPolyToScene(shader, 2, corners, 1); });
  PrintedBy([&] { api->RE_AddPolyToScene(shader, -5, corners, 1); });
  EXPECT_EQ(scene.polyCount, 0) << "polygons of fewer than 3 corners are refused";
  // Fill all but two polygon slots, then ask for three.
  scene.polyCount = frame.maxPolys - 2;
  Cvar_AssignString("developer", "1");
  const std::string printed = PrintedBy([&] { api->RE_AddPolyToScene(shader, 3, corners, 3); });
  Cvar_AssignString("developer", "0");
  // Polygons are taken one by one until the store is full, so two of the three fit and only the
  // last is dropped.
  EXPECT_EQ(scene.polyCount, frame.maxPolys);
  EXPECT_EQ(printed, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
  // The count was raised by hand over slots that were never filled, so it must be cleared before a
  // scene is drawn.
  R_ResetSceneStores();

  const float at[3] = {0, 0, 0};
  for (int32_t i = 0; i < 33; i++) {
    api->RE_AddDynamicLight(at, 100, 1, 1, 1);
  }
  api->RE_AddAdditiveDynamicLight(at, 0, 1, 1, 1);
  EXPECT_EQ(scene.lightCount, 32) << "the 33rd light is ignored";
  EXPECT_EQ(scene.lights[0].additive, 0);

  // Two scenes: the second draws only what was added after the first.
  const refEntity_t e = spriteAt(100, shader);
  api->RE_AddRefEntityToScene(&e);
  api->RE_AddRefEntityToScene(&e);
  const sceneView_t view = plainView(VIEWFLAG_NOWORLD);
  api->RE_RenderScene(&view);
  // tr.scene covers just the scene being drawn, while scene gathers the whole frame.
  EXPECT_EQ(tr.scene.entityCount, 2);
  api->RE_AddRefEntityToScene(&e);
  api->RE_RenderScene(&view);
  EXPECT_EQ(tr.scene.entityCount, 1);
  api->RE_AddRefEntityToScene(&e);
  api->RE_ResetScene();
  api->RE_RenderScene(&view);
  EXPECT_EQ(tr.scene.entityCount, 0) << "a reset drops what was added before it";
  // Two sprites, then one, then none: the surface list is not restarted between the scenes of a
  // frame.
  EXPECT_EQ(scene.drawSurfCount, 3) << "each scene's surfaces follow the last";
  endFrame();
}

TEST_F(RendererFrontEnd, AFullRingKeepsWhatItHolds) {
  restart();
  fe.entityNum = 0;
  Cvar_AssignString("developer", "1");
  const std::string printed = PrintedBy([&] {
    // Ten more than the ring holds. They are dropped rather than written over the oldest entries.
    for (int32_t i = 0; i < DRAW_SURF_RING + 10; i++) {
      R_QueueDrawSurface(&skipBody, tr.defaultShader, 0, 0);
    }
  });
  Cvar_AssignString("developer", "0");
  EXPECT_EQ(scene.drawSurfCount, DRAW_SURF_RING);
  // The whole output is compared, so the ten drops together must print the warning just once.
  EXPECT_EQ(printed, "WARNING: draw surface ring full, surfaces dropped\n");
  R_ResetSceneStores();
}

}  // namespace
}  // namespace rendertest
