// Model entities through the scene: the entity pass over MD3, MDR, IQM and brush
// models on a loaded map (frames checked, skins and overrides, mirror-only models and
// the shadow surfaces, fog volumes), drawn for real and probed.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "model_fixture.h"
#include "world_test_fixture.h"

namespace rendertest {
namespace {

using testing::HasSubstr;

// The eye sits at the origin looking along +x, so an entity's x is its depth. On the screen
// positive y lies to the left and positive z up, with the middle at pixel (160, 120).
const float eye[3] = {0, 0, 0};
const float forward[3] = {1, 0, 0};

// Everything not set here stays zero: frame 0, no skin, no shader override and no flags. The axes
// are the identity, so the model is neither turned nor scaled, and a test changes only the fields
// it is about.
refEntity_t modelEntity(refHandle_t model, float x, float y, float z) {
  refEntity_t e{};
  e.reType = REFTYPE_MODEL;
  e.model = model;
  e.origin[0] = x, e.origin[1] = y, e.origin[2] = z;
  e.axes[0][0] = e.axes[1][1] = e.axes[2][2] = 1;
  std::memset(e.tintRGBA, 255, 4);
  return e;
}

// What one view queued: the shader, fog and body kind of every draw surface.
struct queued_t {
  shaderRecord_t* shader;
  int32_t fog;
  // Taken from the first word of the surface's body, which tells the surface types apart.
  int32_t kind;
};

// A test calls loadMap first, since that fills the view and the three model handles; queuedFor and
// the drawing tests depend on both.
class ModelEntities : public WorldTest {
 protected:
  void beforeLoad() override {
    image("textures/far/wall", 96, 96, 96);
    image("textures/box/yellow", 255, 255, 0);
    image("textures/box/cyan", 0, 255, 255);
    image("textures/box/magenta", 255, 0, 255);
  }

  void SetUp() override {
    WorldTest::SetUp();
    // With cull none the winding of a box's faces does not matter. Each shader has a colour of its
    // own, so a probed pixel tells which shader was used.
    const char* script =
        "models/box/skin\n{\n\tcull none\n\t{\n\t\tmap textures/box/yellow\n\t}\n}\n"
        "models/box/cyan\n{\n\tcull none\n\t{\n\t\tmap textures/box/cyan\n\t}\n}\n"
        "models/box/magenta\n{\n\tcull none\n\t{\n\t\tmap textures/box/magenta\n\t}\n}\n";
    files.write("scripts/boxes.shader", script);
    files.write("models/box/cyan.skin", "box,models/box/cyan\n");
    // This skin names only the surface "lid", which the boxes do not have; it serves the case of a
    // skin without the model's surface.
    files.write("models/box/other.skin", "lid,models/box/magenta\n");
    // The last argument is the growth per frame: frame 0 has half size 8 and frame 1 has 12. The
    // two skeletal boxes keep their size and only lift their top in frame 1.
    files.write("models/box.md3", asText(Mkmodel_MD3(Mkmodel_BoxMD3(8, 2, 4))));
    files.write("models/box.mdr", asText(Mkmodel_MDR(Mkmodel_BoxMDR(8, 2, false))));
    files.write("models/box.iqm", asText(Mkmodel_IQM(Mkmodel_BoxIQM(8, 2))));
  }

  // A far wall at x = 300 and, when asked, a second submodel: a square at x = 200
  // around the origin, which an entity moves to its own origin.
  void loadMap(bool withDoor = false, bool withFog = false) {
    WorldFixture w;
    // Clockwise as the eye sees it.
    const float wall[4][3] = {{300, 400, -400}, {300, 400, 400}, {300, -400, 400}, {300, -400, -400}};
    const float towardsEye[3] = {-1, 0, 0};
    w.quad(w.shader("textures/far/wall"), wall, towardsEye, 0);
    w.lightmap(255, 255, 255);
    if (withFog) {
      const float mins[3] = {100, -400, -400}, maxs[3] = {200, 400, 400};
      w.fogBox("textures/far/fog", mins, maxs);
    }
    const int32_t mins[3] = {-400, -400, -400}, maxs[3] = {400, 400, 400};
    w.singleLeafWorld(mins, maxs);
    if (withDoor) {
      // The door is added once singleLeafWorld has built the world from the wall alone, so it is
      // drawn only through an entity. In the submodel test the wall must show at the door's old
      // place after the entity has moved it.
      const float door[4][3] = {{200, 10, -10}, {200, 10, 10}, {200, -10, 10}, {200, -10, -10}};
      w.quad(w.shader("textures/box/magenta"), door, towardsEye, 0);
      w.models.push_back(fixtureModel_t{{199, -10, -10}, {201, 10, 10}, 1, 1});
    }
    load(w);
    ASSERT_NE(R_World(), nullptr);
    view = viewFrom(eye, forward);  // the window's size is known from here on
    md3 = api->RE_RegisterModel("models/box.md3");
    mdr = api->RE_RegisterModel("models/box.mdr");
    iqm = api->RE_RegisterModel("models/box.iqm");
    // A failed registration returns 0, so each handle must be above it before a test can use the
    // models.
    ASSERT_GT(md3, 0);
    ASSERT_GT(mdr, 0);
    ASSERT_GT(iqm, 0);
  }

  // Renders the entities and lists the surfaces they queued (not the world's).
  std::vector<queued_t> queuedFor(const std::vector<refEntity_t>& entities) {
    // Runs one complete frame, from begin to end, so that calls can follow each other within a
    // test. The entities are passed as const, so what the renderer mends in its own copy does not
    // reach the caller's.
    api->RE_BeginFrame(0);
    for (const refEntity_t& e : entities) {
      api->RE_AddRefEntityToScene(&e);
    }
    // Surfaces are appended to the scene's list, so the count before rendering marks where this
    // view's surfaces begin.
    const int32_t first = scene.drawSurfCount;
    api->RE_RenderScene(&view);
    std::vector<queued_t> out;
    for (int32_t i = first; i < scene.drawSurfCount; i++) {
      int32_t entityNum, fog, dlight;
      shaderRecord_t* shader;
      // The sort key packs the entity, shader, fog and light bits together. Surfaces of the world
      // carry WORLD_ENTITY_NUM and are left out, so the far wall never adds to the counts the
      // tests expect.
      R_SplitSortKey(scene.drawSurfs[i].key, &entityNum, &shader, &fog, &dlight);
      if (entityNum != WORLD_ENTITY_NUM) {
        out.push_back({shader, fog, *scene.drawSurfs[i].body});
      }
    }
    flush();
    endFrame();
    return out;
  }

  refHandle_t md3 = 0, mdr = 0, iqm = 0;
  sceneView_t view{};
};

TEST_F(ModelEntities, EachKindDrawnThroughTheScene) {
  loadMap();
  const refHandle_t cyan = api->RE_RegisterSkin("models/box/cyan.skin");
  const refHandle_t magenta = api->RE_RegisterShaderMipped("models/box/magenta");
  // The MD3 half way between its frames (half sizes 8 and 12): half size 10.
  refEntity_t lerped = modelEntity(md3, 60, 30, 0);
  // The weight belongs to the previous frame: 0.5 * 8 + 0.5 * 12 gives the half size of 10.
  lerped.frame = 1, lerped.prevFrame = 0, lerped.prevFrameWeight = 0.5f;
  // The skeletal two at frame 1, their tops lifted one unit; the MDR through a skin,
  // the IQM through an override shader.
  refEntity_t skinned = modelEntity(mdr, 60, 0, 0);
  skinned.frame = skinned.prevFrame = 1;
  skinned.skinOverride = cyan;
  refEntity_t posed = modelEntity(iqm, 60, -30, 0);
  posed.frame = posed.prevFrame = 1;
  posed.shaderOverride = magenta;

  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  api->RE_AddRefEntityToScene(&lerped);
  api->RE_AddRefEntityToScene(&skinned);
  api->RE_AddRefEntityToScene(&posed);
  api->RE_RenderScene(&view);
  flush();
  const rgb_t wall{96, 96, 96};
  const rgb_t yellow{255, 255, 0}, cyanRgb{0, 255, 255}, magentaRgb{255, 0, 255};
  // Front faces at 50 (MD3) and 52 (the others) ahead: 160 / distance pixels a unit.
  EXPECT_EQ(Probe(64, 120), yellow) << "the MD3 at y = 30";
  // At 50 ahead a unit is 3.2 pixels, so the lerped top is 32 pixels up: 28 is inside it and 36 is
  // outside. The two probes together rule out a model drawn at either frame alone.
  EXPECT_EQ(Probe(64, 120 - 28), yellow) << "lerped past frame 0's top (24.6 pixels up)";
  EXPECT_EQ(Probe(64, 120 - 36), wall) << "but short of frame 1's (40 pixels up)";
  EXPECT_EQ(Probe(160, 120), cyanRgb) << "the MDR in its skin's shader";
  // 26 pixels lies between the still edge at 24.6 and the lifted one at 27.7, so the same distance
  // hits the box above and misses it below.
  EXPECT_EQ(Probe(160, 120 - 26), cyanRgb) << "its top lifted (27.7 pixels up)";
  EXPECT_EQ(Probe(160, 120 + 26), wall) << "its bottom stays (24.6 pixels down)";
  // y = -30 at 52 ahead is 92 pixels to the right of the middle, 160 + 92 = 252.
  EXPECT_EQ(Probe(252, 120), magentaRgb) << "the IQM in the override shader";
  EXPECT_EQ(Probe(252, 120 - 26), magentaRgb) << "its top lifted";
  EXPECT_EQ(Probe(252, 120 + 26), wall);
  EXPECT_EQ(Probe(160, 20), wall) << "the map behind them";
  EXPECT_EQ(CompareWithReference("scene_models", ReadBack()), "");
  endFrame();
}

TEST_F(ModelEntities, ShadersFromOverrideSkinOrTheModel) {
  loadMap();
  const refHandle_t cyanSkin = api->RE_RegisterSkin("models/box/cyan.skin");
  const refHandle_t otherSkin = api->RE_RegisterSkin("models/box/other.skin");
  const refHandle_t magenta = api->RE_RegisterShaderMipped("models/box/magenta");
  // Shaders are compared by pointer, so these lookups must give the same records as the models'
  // own surfaces use.
  shaderRecord_t* own = R_LookupShader("models/box/skin", LIGHTMAP_NONE, 1);
  shaderRecord_t* cyan = R_LookupShader("models/box/cyan", LIGHTMAP_NONE, 1);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(cyan, nullptr);
  struct shaderCase_t {
    const char* what;
    refHandle_t skin, shader;
    shaderRecord_t* want;
    bool warned;
  };
  // The order of choice is the override, then the skin, then the model's own shader. A valid skin
  // that lacks the surface gives the default shader and does not fall back to the model's own,
  // while a handle out of range counts as no skin at all.
  const shaderCase_t cases[] = {
      {"the model's own", 0, 0, own, false},
      {"the skin's entry for the surface", cyanSkin, 0, cyan, false},
      {"the override before the skin", cyanSkin, magenta, R_GetShaderByHandle(magenta), false},
      {"a skin without the surface", otherSkin, 0, tr.defaultShader, true},
      {"a skin handle out of range", 999, 0, own, false},
  };
  Cvar_AssignString("developer", "1");
  for (const shaderCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    for (refHandle_t model : {md3, mdr, iqm}) {
      refEntity_t e = modelEntity(model, 60, 0, 0);
      e.skinOverride = c.skin;
      e.shaderOverride = c.shader;
      std::vector<queued_t> queued;
      const std::string printed = PrintedBy([&] { queued = queuedFor({e}); });
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].shader, c.want);
      // The kind shows that each model went through the surface code of its own format, since all
      // three boxes share one shader and would otherwise look alike.
      EXPECT_EQ(queued[0].kind, model == md3 ? SK_MD3 : model == mdr ? SK_MDR : SK_IQM);
      // Only MD3 models say that a skin lacks their surface.
      const bool says = c.warned && model == md3;
      EXPECT_EQ(printed.find("WARNING: no shader for surface box in skin models/box/other.skin") !=
                    std::string::npos,
                says)
          << printed;
    }
  }
  Cvar_AssignString("developer", "0");
}

TEST_F(ModelEntities, FramesCheckedOncePerViewAndModelsCulled) {
  loadMap();
  Cvar_AssignString("developer", "1");
  refEntity_t past = modelEntity(md3, 60, 0, 0);
  // The box has 2 frames, so 0 and 1 are the valid numbers and 2 is the first one past them.
  past.frame = 2;  // the frame count itself
  std::string printed = PrintedBy([&] { EXPECT_EQ(queuedFor({past}).size(), 1u); });
  EXPECT_THAT(printed, HasSubstr("R_AddMD3Surfaces: no such frame 0 to 2 for 'models/box.md3'\n"));
  EXPECT_EQ(scene.entities[0].e.frame, 0) << "the scene's copy is mended for the tessellator";
  // Only the scene's copy was mended, so this entity still asks for frame 2. With wrapping, 2 % 2
  // gives frame 0 and there is nothing to warn about.
  past.renderFlags = REFFLAG_WRAPFRAMES;
  printed = PrintedBy([&] { EXPECT_EQ(queuedFor({past}).size(), 1u); });
  EXPECT_EQ(printed.find("no such frame"), std::string::npos) << "wrapped silently";
  refEntity_t bad = modelEntity(mdr, 60, 0, 0);
  // The messages name the previous frame first, hence "-1 to 0" here and "0 to 2" above. A bad
  // previous frame is refused just like a bad current one.
  bad.prevFrame = -1;
  printed = PrintedBy([&] { queuedFor({bad}); });
  EXPECT_THAT(printed, HasSubstr("R_MDRAddAnimSurfaces: no such frame -1 to 0 for 'models/box.mdr'\n"));
  bad.model = iqm;
  printed = PrintedBy([&] { queuedFor({bad}); });
  EXPECT_THAT(printed, HasSubstr("R_AddIQMSurfaces: no such frame -1 to 0 for 'models/box.iqm'\n"));
  Cvar_AssignString("developer", "0");

  // Behind the eye every kind is culled; off to the side too.
  for (refHandle_t model : {md3, mdr, iqm}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(queuedFor({modelEntity(model, -60, 0, 0)}).size(), 0u);
    // The view reaches one unit sideways for each unit ahead. The box ends at x = 68 and starts at
    // y = 192, so it is well outside. The third call, at the same depth in the middle, shows that
    // the model is queued when it can be seen.
    EXPECT_EQ(queuedFor({modelEntity(model, 60, 200, 0)}).size(), 0u);
    EXPECT_EQ(queuedFor({modelEntity(model, 60, 0, 0)}).size(), 1u);
  }
  Cvar_AssignString("r_drawentities", "0");
  EXPECT_EQ(queuedFor({modelEntity(md3, 60, 0, 0)}).size(), 0u);
  Cvar_AssignString("r_drawentities", "1");
}

TEST_F(ModelEntities, MirrorOnlyModelsAndShadowSurfaces) {
  loadMap();
  struct shadowCase_t {
    const char* what;
    const char* shadows;
    int32_t flags;
    std::vector<shaderRecord_t*> want;
  };
  shaderRecord_t* own = R_LookupShader("models/box/skin", LIGHTMAP_NONE, 1);
  shaderRecord_t* stencil = tr.stencilShadowShader;
  shaderRecord_t* planar = tr.projectionShadowShader;
  // Each row lists the full set of shaders for one box. A stencil shadow comes on top of the model
  // and is dropped with it when the model is mirror only. A planar shadow needs its flag but not
  // the model, so it remains alone in the last row.
  const shadowCase_t cases[] = {
      {"no shadows", "1", 0, {own}},
      {"stencil", "2", 0, {stencil, own}},
      {"stencil, but casting none", "2", REFFLAG_CASTNOSHADOW, {own}},
      {"stencil, first-person depth", "2", REFFLAG_NEARDEPTH, {own}},
      {"planar needs the ground flag", "3", 0, {own}},
      {"planar", "3", REFFLAG_GROUNDSHADOW, {planar, own}},
      {"mirror only, no shadows", "1", REFFLAG_MIRRORONLY, {}},
      {"mirror only: a stencil shadow needs the model seen", "2", REFFLAG_MIRRORONLY, {}},
      {"mirror only: its planar shadow stays", "3", REFFLAG_MIRRORONLY | REFFLAG_GROUNDSHADOW, {planar}},
  };
  for (const shadowCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_AssignString("cg_shadows", c.shadows);
    for (refHandle_t model : {md3, mdr, iqm}) {
      refEntity_t e = modelEntity(model, 60, 0, 0);
      e.renderFlags = c.flags;
      const std::vector<queued_t> queued = queuedFor({e});
      std::vector<shaderRecord_t*> shaders;
      for (const queued_t& q : queued) {
        shaders.push_back(q.shader);
      }
      // The order of the queue depends on the sort keys, not on what is tested here. Sorting both
      // lists by pointer removes it, while a missing, extra or doubled surface still fails.
      std::sort(shaders.begin(), shaders.end());
      std::vector<shaderRecord_t*> want = c.want;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(shaders, want) << "model " << model;
    }
  }
  Cvar_AssignString("cg_shadows", "1");
}

TEST_F(ModelEntities, AModelInFogTakesTheVolumeAndCastsNoShadow) {
  // The fog shader must be in place before loadMap, which reads it for the volume.
  files.write("scripts/fog.shader", "textures/far/fog\n{\n\tfogparms ( 1 1 1 ) 256\n\tsurfaceparm fog\n}\n");
  loadMap(false, true);
  // Entry 0 stands for no fog, so the map's single volume is number 1.
  ASSERT_EQ(R_World()->fogCount, 2);
  // Stencil shadows are on for both positions; otherwise the missing shadow inside the fog would
  // prove nothing.
  Cvar_AssignString("cg_shadows", "2");
  for (refHandle_t model : {md3, mdr, iqm}) {
    SCOPED_TRACE(model);
    // At x = 60 the box ends at 68, short of the fog's start at 100.
    const std::vector<queued_t> clear = queuedFor({modelEntity(model, 60, 0, 0)});
    ASSERT_EQ(clear.size(), 2u) << "a stencil shadow and the model";
    EXPECT_EQ(clear[0].fog, 0);
    // Its box (half size 8 about the origin) reaches into the volume from x = 95.
    const std::vector<queued_t> fogged = queuedFor({modelEntity(model, 95, 0, 0)});
    ASSERT_EQ(fogged.size(), 1u) << "no shadow inside fog";
    EXPECT_EQ(fogged[0].fog, 1);
  }
  Cvar_AssignString("cg_shadows", "1");
}

TEST_F(ModelEntities, SubmodelsAreRegisteredAndDrawnWhereTheirEntityIs) {
  loadMap(true);
  const refHandle_t door = api->RE_RegisterModel("*1");
  ASSERT_GT(door, 0);
  EXPECT_EQ(R_ModelForHandle(door)->kind, MODKIND_BRUSH);
  // Submodels are registered in order, so the handle of *0 comes directly before that of *1.
  EXPECT_EQ(api->RE_RegisterModel("*0"), R_ModelForHandle(door)->handle - 1) << "the world itself is *0";
  float mins[3], maxs[3];
  R_GetModelBounds(door, mins, maxs);
  EXPECT_EQ(mins[0], 199);
  EXPECT_EQ(maxs[2], 10);

  // The door's square drawn in place, then moved left by its entity.
  const rgb_t wall{96, 96, 96}, magenta{255, 0, 255};
  for (float y : {0.0f, 100.0f}) {
    SCOPED_TRACE(y);
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The door's points already lie at x = 200, so the entity's origin is an offset from there and
    // not the door's position.
    refEntity_t e = modelEntity(door, 0, y, 0);
    api->RE_AddRefEntityToScene(&e);
    api->RE_RenderScene(&view);
    flush();
    // 200 ahead: 0.8 pixels a unit.
    const int32_t x = 160 - static_cast<int32_t>(y * 0.8f);
    EXPECT_EQ(Probe(x, 120), magenta);
    // The door stands at pixel 160 for y = 0 and at 160 - 80 = 80 for y = 100. Each round probes
    // the other round's place for bare wall, so a door drawn twice or left unmoved fails.
    EXPECT_EQ(Probe(y == 0 ? 80 : 160, 120), wall);
    endFrame();
  }
}

TEST_F(ModelEntities, AMissingModelShowsItsAxis) {
  loadMap();
  // 0 is the handle of a failed registration and 777 lies past the end of the table; both must
  // still leave something visible.
  for (refHandle_t handle : {0, 777}) {
    SCOPED_TRACE(handle);
    const std::vector<queued_t> queued = queuedFor({modelEntity(handle, 60, 0, 0)});
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].kind, SK_ENTITY);
    EXPECT_EQ(queued[0].shader, tr.defaultShader);
  }
}

TEST_F(ModelEntities, AModelLitByTheSceneWithoutAWorld) {
  // One pass lit by the entity's light, seen from both sides: the model writer's
  // cube winds its faces the other way round from the world's.
  files.write("scripts/lit.shader",
              "models/box/lit\n{\n\tcull none\n\t{\n\t\tmap textures/box/white\n\t\trgbGen lightingDiffuse\n\t}\n}\n");
  // No map is loaded in this test, so beforeLoad is called by hand to give the images again after
  // the restart, before the shader that needs one is registered.
  restart();
  beforeLoad();
  image("textures/box/white", 255, 255, 255);
  const refHandle_t white = R_ModelShaderHandle("models/box/lit");
  ASSERT_GT(white, 0);
  // The lighting checks below mean something only if the pass really takes its colour from the
  // entity's light.
  ASSERT_EQ(R_GetShaderByHandle(white)->passes[0]->rgbGen, CGEN_LIGHTING_DIFFUSE);
  const refHandle_t box = api->RE_RegisterModel("models/box.md3");
  sceneView_t menu = viewFrom(eye, forward);
  // Without this flag the view would ask for a world, and there is none.
  menu.viewFlags = VIEWFLAG_NOWORLD;
  const auto drawBox = [&](bool withLight) {
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    refEntity_t e = modelEntity(box, 60, 0, 0);
    e.shaderOverride = white;
    api->RE_AddRefEntityToScene(&e);
    if (withLight) {
      const float origin[3] = {20, 0, 0};
      api->RE_AddDynamicLight(origin, 200, 1, 0, 0);
    }
    api->RE_RenderScene(&menu);
    flush();
    const rgb_t front = Probe(160, 120);
    endFrame();
    return front;
  };
  // Without a world there is no sun direction either: every face gets the ambient
  // light alone, 150 plus the minimum of 32 at the display's light level.
  const uint8_t ambient = static_cast<uint8_t>(std::fmin(182 * tr.identityLight, tr.identityLightByte));
  EXPECT_EQ(drawBox(false), (rgb_t{ambient, ambient, ambient}));
  const rgb_t lit = drawBox(true);
  // A strong red light 40 in front: the light direction turns towards it, so the
  // face takes the directed light too, red beyond the top.
  EXPECT_EQ(lit.r, 255);
  EXPECT_GT(lit.g, ambient);
  // The added light is pure red, so green and blue receive the same amount and stay equal.
  EXPECT_EQ(lit.g, lit.b);
}

}  // namespace
}  // namespace rendertest
