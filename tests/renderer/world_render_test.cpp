// Worlds and scenes drawn for real from fixed views: a light-mapped room, a curved
// patch at two levels of detail, a door's area shut and open, sprites, rails and a
// beam; probed and compared with reference pictures.
#include <array>
#include <cstring>
#include <vector>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

// Six walls of a cube of half size h around the origin, each facing inwards, each
// with its own shader and the light map's full square.
void addRoom(WorldFixture* w, float h, int32_t lightmap) {
  // Names, walls and normals share one index, and the quads are added in that order, so the
  // surface numbers in the door test follow it: 0 is the front wall, 1 the back, 2 to 5 the sides,
  // floor and ceiling.
  const char* names[6] = {"textures/room/front", "textures/room/back", "textures/room/left",
                          "textures/room/right", "textures/room/floor", "textures/room/ceiling"};
  const float walls[6][4][3] = {
      {{h, h, -h}, {h, -h, -h}, {h, -h, h}, {h, h, h}},      // +x, seen looking forward
      {{-h, -h, -h}, {-h, h, -h}, {-h, h, h}, {-h, -h, h}},  // -x
      {{-h, h, -h}, {h, h, -h}, {h, h, h}, {-h, h, h}},      // +y (left)
      {{h, -h, -h}, {-h, -h, -h}, {-h, -h, h}, {h, -h, h}},  // -y (right)
      {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}},  // floor
      {{-h, h, h}, {h, h, h}, {h, -h, h}, {-h, -h, h}},      // ceiling
  };
  const float normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int32_t i = 0; i < 6; i++) {
    // Front faces run clockwise on the screen: the corners above, taken backwards.
    const float corners[4][3] = {{walls[i][0][0], walls[i][0][1], walls[i][0][2]},
                                 {walls[i][3][0], walls[i][3][1], walls[i][3][2]},
                                 {walls[i][2][0], walls[i][2][1], walls[i][2][2]},
                                 {walls[i][1][0], walls[i][1][1], walls[i][1][2]}};
    // Taking corners 0, 3, 2, 1 keeps the first corner and reverses the winding. Seen from the
    // middle, the front wall then runs bottom left, top left, top right, bottom right, which is
    // clockwise.
    w->quad(w->shader(names[i]), corners, normals[i], lightmap);
  }
}

class RendererWorldDrawing : public WorldTest {
 protected:
  // The pictures are flat and the walls' colours all differ, so one probed pixel tells which wall
  // was hit. The sprite picture is white so that an entity's tint comes through unchanged.
  void beforeLoad() override {
    image("textures/room/front", 255, 0, 0);
    image("textures/room/back", 0, 255, 0);
    image("textures/room/left", 0, 0, 255);
    image("textures/room/right", 255, 255, 0);
    image("textures/room/floor", 128, 128, 128);
    image("textures/room/ceiling", 255, 255, 255);
    image("textures/arch/stone", 200, 160, 100);
    image("sprites/dot", 255, 255, 255);
  }
};

const float origin[3] = {0, 0, 0};
// Looking along +x puts +y on the window's left and +z at its top. With 90 degrees across 320
// pixels, a point (x, y, z) seen from the origin lands at column 160 - 160 * y / x and row 120 -
// 160 * z / x; (200, 60, 40) gives 112, 88.
const float forward[3] = {1, 0, 0};

TEST_F(RendererWorldDrawing, ALightMappedRoomFromItsMiddle) {
  WorldFixture w;
  addRoom(&w, 128, 0);
  w.lightmap(32, 32, 32);
  const int32_t mins[3] = {-160, -160, -160}, maxs[3] = {160, 160, 160};
  w.singleLeafWorld(mins, maxs);
  load(w);
  ASSERT_NE(R_World(), nullptr);
  // From the origin the front wall would fill the whole width. From x = -64 it is 192 units away
  // and reaches 128 * 160 / 192 = 107 pixels from the centre, which leaves the side walls in
  // columns below 53 and the floor in rows below 227 on the window.
  const sceneView_t view = viewFrom(std::array<float, 3>{-64, 0, 0}.data(), forward);
  renderAndFlush(view);
  // The light map (32 grey, brightened by the map's overbright bits) times the wall.
  const rgb_t front = Probe(160, 120);
  EXPECT_GT(front.r, 20) << "the front wall is lit";
  EXPECT_EQ(front.g, 0);
  EXPECT_EQ(front.b, 0);
  const rgb_t left = Probe(3, 120);
  EXPECT_EQ(left.r, 0) << "the left wall at the window's left edge";
  EXPECT_GT(left.b, 20);
  const rgb_t floor = Probe(160, 236);
  EXPECT_EQ(floor.r, floor.g) << "the floor is grey";
  EXPECT_GT(floor.r, 5);
  EXPECT_EQ(CompareWithReference("world_lit_room", ReadBack()), "");
  endFrame();

  // r_lightmap shows the light alone: the walls' colours are gone.
  Cvar_AssignString("r_lightmap", "1");
  renderAndFlush(view);
  const rgb_t lightOnly = Probe(160, 120);
  // The setting goes back as soon as the pixel is read, so that nothing drawn later shows light
  // alone.
  Cvar_AssignString("r_lightmap", "0");
  // The red wall has no green, so equal red and green can come from the grey light but not from
  // the wall's texture.
  EXPECT_EQ(lightOnly.r, lightOnly.g);
  EXPECT_GT(lightOnly.g, 0);
  endFrame();
}

TEST_F(RendererWorldDrawing, ADoorsAreaShutAndOpen) {
  // Two leaves split at x = 0: the eye's (cluster 0, area 0) and the far one (cluster
  // 1, area 1) that holds the front wall.
  WorldFixture w;
  addRoom(&w, 128, 0);
  w.lightmap(255, 255, 255);
  w.plane(1, 0, 0, 0);
  // A negative child is a leaf, numbered -1 - child: -1 is leaf 0 on the plane's front side (x >
  // 0), -2 is leaf 1 behind it.
  w.nodes = {fixtureNode_t{0, {-1, -2}, {-160, -160, -160}, {160, 160, 160}}};
  // The first five entries belong to leaf 0, the last five to leaf 1. Surfaces 2 to 5 cross x = 0
  // and are in both lists; the front wall is in leaf 0's list alone, so shutting that leaf's area
  // must remove it.
  w.leafSurfaces = {0, 2, 3, 4, 5, 1, 2, 3, 4, 5};
  // Each leaf gives its cluster, area and bounds, then its first entry and count in leafSurfaces.
  // No visibility rows are set, so the area mask alone decides what is hidden.
  w.leafs = {fixtureLeaf_t{1, 1, {0, -160, -160}, {160, 160, 160}, 0, 5},
             fixtureLeaf_t{0, 0, {-160, -160, -160}, {0, 160, 160}, 5, 5}};
  w.models = {fixtureModel_t{{-160, -160, -160}, {160, 160, 160}, 0, 6}};
  load(w);
  ASSERT_NE(R_World(), nullptr);
  sceneView_t view = viewFrom(std::array<float, 3>{-100, 0, 0}.data(), forward);
  // Clearing to blue makes a pixel that no wall covered differ from the red front wall on the
  // view's axis.
  renderAndFlush(view, 0, 0, 1);
  EXPECT_EQ(Probe(160, 120), (rgb_t{255, 0, 0})) << "open: the front wall beyond the door";
  endFrame();
  // A set bit hides an area, bit n standing for area n, so the zero mask of the first view left
  // both open and 1 << 1 shuts the far one.
  view.areamask[0] = 0x2;  // area 1 shut
  renderAndFlush(view, 0, 0, 1);
  EXPECT_EQ(Probe(160, 120), (rgb_t{0, 0, 255})) << "shut: only the clear colour";
  EXPECT_EQ(tr.scene.areamaskChanged, 1);
  endFrame();
  // Drawing once more with the same mask shows that the wall stays hidden even when no change is
  // reported.
  renderAndFlush(view, 0, 0, 1);
  EXPECT_EQ(tr.scene.areamaskChanged, 0) << "the same mask again";
  EXPECT_EQ(Probe(160, 120), (rgb_t{0, 0, 255}));
  endFrame();
}

TEST_F(RendererWorldDrawing, ACurvedPatchAtTwoLevelsOfDetail) {
  WorldFixture w;
  w.shader("textures/arch/stone");
  // A vault over the view: 5 x 3 control points curving from the floor up and down.
  std::vector<std::array<float, 3>> points;
  // Points go in row by row, five to a row, as the 5 x 3 size given to the patch requires. Across
  // a row y runs -96, -48, 0, 48, 96 and z runs -64, 96, 160, 96, -64; the rows lie at x = 150,
  // 190 and 230.
  for (int32_t r = 0; r < 3; r++) {
    for (int32_t c = 0; c < 5; c++) {
      const float y = -96 + 48.0f * static_cast<float>(c);
      const float z = (c == 0 || c == 4) ? -64.0f : (c == 2 ? 160.0f : 96.0f);
      points.push_back({150 + 40.0f * static_cast<float>(r), y, z});
    }
  }
  w.patch(0, 5, 3, points, 0);
  w.lightmap(255, 255, 255);
  const int32_t mins[3] = {-200, -200, -200}, maxs[3] = {300, 200, 200};
  w.singleLeafWorld(mins, maxs);
  load(w);
  ASSERT_NE(R_World(), nullptr);
  // The cast holds only for a grid body, so the kind is asserted before the width is read.
  auto* grid = reinterpret_cast<gridBody_t*>(R_World()->surfaces[0].body);
  ASSERT_EQ(grid->surfaceKind, SK_GRID);
  EXPECT_GT(grid->width, 5) << "subdivided along the curve";
  const sceneView_t view = viewFrom(origin, forward);
  // A larger value keeps more of the grid's columns: 100000 gives the fine picture, 0 the coarse
  // one.
  Cvar_AssignString("r_lodCurveError", "100000");
  renderAndFlush(view);
  const picture_t fine = ReadBack();
  EXPECT_EQ(CompareWithReference("world_patch_fine", fine), "");
  endFrame();
  Cvar_AssignString("r_lodCurveError", "0");
  renderAndFlush(view);
  const picture_t coarse = ReadBack();
  EXPECT_EQ(CompareWithReference("world_patch_coarse", coarse), "");
  endFrame();
  Cvar_AssignString("r_lodCurveError", "250");
  EXPECT_NE(fine.rgba, coarse.rgba) << "fewer columns cut the curve's top";
  // Seen end on, the vault is its own profile: the same stone in both pictures, the
  // curve's middle row on the view's axis.
  const auto stone = [](const picture_t& p, int32_t x, int32_t y) {
    // An exact match works because the full white light map leaves the stone at its picture's
    // colour.
    const uint8_t* at = p.at(x, y);
    return rgb_t{at[0], at[1], at[2]} == rgb_t{200, 160, 100};
  };
  int32_t fineStone = 0, coarseStone = 0;
  for (int32_t y = 0; y < fine.height; y++) {
    for (int32_t x = 0; x < fine.width; x++) {
      fineStone += stone(fine, x, y);
      coarseStone += stone(coarse, x, y);
    }
  }
  // The lower bounds, out of 76800 pixels, make sure that the vault is really in both pictures
  // before their counts are compared.
  EXPECT_GT(fineStone, 1000);
  EXPECT_GT(coarseStone, 1000);
  EXPECT_NE(fineStone, coarseStone);
}

TEST_F(RendererWorldDrawing, AFoggedWallIsDarkerThanItsClearTwin) {
  // The script must be on disk before load, which restarts registration over the files.
  files.write("scripts/fog.shader", "fog/dusk\n{\n\tfogparms ( 0.1 0.1 0.1 ) 400\n\tsurfaceparm fog\n}\n");
  WorldFixture w;
  const int32_t wall = w.shader("textures/room/front");
  // Two red panels side by side 200 units ahead, the left one inside a fog volume.
  const float left[4][3] = {{200, 90, -40}, {200, 90, 40}, {200, 10, 40}, {200, 10, -40}};
  const float right[4][3] = {{200, -10, -40}, {200, -10, 40}, {200, -90, 40}, {200, -90, -40}};
  const float facing[3] = {-1, 0, 0};
  w.quad(wall, left, facing, 0);
  w.quad(wall, right, facing, 0);
  // This is the volume's number in the map file, where the first one is 0; the right panel is left
  // as the fixture made it.
  w.surfaces[0].fog = 0;
  w.lightmap(255, 255, 255);
  const float fogMins[3] = {100, 0, -100}, fogMaxs[3] = {250, 100, 100};
  // The box spans y from 0 to 100, so it holds the left panel (10 to 90) and misses the right one.
  // The eye is outside, and of the 200 units to the panel the last 100 run through fog.
  w.fogBox("fog/dusk", fogMins, fogMaxs);
  const int32_t mins[3] = {-300, -300, -300}, maxs[3] = {300, 300, 300};
  w.singleLeafWorld(mins, maxs);
  load(w);
  ASSERT_NE(R_World(), nullptr);
  // One volume in the map makes two entries: slot 0 stands for no fog, so the map's volume 0
  // becomes fogs[1].
  ASSERT_EQ(R_World()->fogCount, 2);
  // The scale is one over eight times the script's opaque distance: 1 / (8 * 400) = 1 / 3200.
  EXPECT_FLOAT_EQ(R_World()->fogs[1].depthScale, 1.0f / 3200);
  renderAndFlush(viewFrom(origin, forward));
  // Forty pixels at this distance are 50 units, the middle of each panel.
  const rgb_t fogged = Probe(160 - 40, 120);
  const rgb_t clear = Probe(160 + 40, 120);
  EXPECT_EQ(clear, (rgb_t{255, 0, 0})) << "the clear twin";
  EXPECT_LT(fogged.r, clear.r) << "fog darkens";
  EXPECT_GT(fogged.r, fogged.g) << "half way to opaque: still reddish";
  EXPECT_GT(fogged.g, 0) << "and tints with its own colour";
  EXPECT_EQ(CompareWithReference("world_fog", ReadBack()), "");
  endFrame();
}

refEntity_t entityOf(int32_t type, float x, float y, float z, refHandle_t shader) {
  // Everything not set here stays zero, so callers must fill in the radius, rotation or second end
  // point their entity type needs. The tint starts white and the axes as the identity.
  refEntity_t e{};
  e.reType = type;
  e.origin[0] = x, e.origin[1] = y, e.origin[2] = z;
  e.shaderOverride = shader;
  std::memset(e.tintRGBA, 255, 4);
  e.axes[0][0] = e.axes[1][1] = e.axes[2][2] = 1;
  return e;
}

TEST_F(RendererWorldDrawing, SpritesRailsAndABeamInASceneWithoutWorld) {
  // No map is loaded, so the restart and the making of pictures that load would do are done by
  // hand, in the same order.
  restart();
  beforeLoad();
  const refHandle_t dot = api->RE_RegisterShaderMipped("sprites/dot");
  ASSERT_GT(dot, 0);
  sceneView_t view = viewFrom(origin, forward);
  view.viewFlags = VIEWFLAG_NOWORLD;
  // The steps of renderAndFlush are written out because the entities have to be added between the
  // start of the frame and the drawing of the scene.
  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  // A clear is limited by the scissor box, so the box must cover the window first.
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  refEntity_t sprite = entityOf(REFTYPE_SPRITE, 200, 60, 40, dot);
  // At 200 units a radius of 16 is 12.8 pixels from the centre to an edge.
  sprite.radius = 16;
  sprite.tintRGBA[1] = 0;  // magenta
  api->RE_AddRefEntityToScene(&sprite);
  refEntity_t turned = entityOf(REFTYPE_SPRITE, 200, -60, 40, dot);
  turned.radius = 16;
  turned.rotation = 45;
  turned.tintRGBA[0] = 0;  // cyan
  api->RE_AddRefEntityToScene(&turned);
  refEntity_t rail = entityOf(REFTYPE_RAILCORE, 200, 80, -40, dot);
  rail.otherOrigin[0] = 200, rail.otherOrigin[1] = -80, rail.otherOrigin[2] = -40;
  rail.tintRGBA[2] = 0;  // yellow
  api->RE_AddRefEntityToScene(&rail);
  // The rings lie around row 184, where no pixel is probed; the reference picture alone covers
  // them.
  refEntity_t rings = entityOf(REFTYPE_RAILRINGS, 200, 80, -80, dot);
  rings.otherOrigin[0] = 200, rings.otherOrigin[1] = -80, rings.otherOrigin[2] = -80;
  api->RE_AddRefEntityToScene(&rings);
  // The beam keeps the white tint of entityOf, so the red probed below does not come from the
  // entity. Its ends lie 16 pixels either side of the centre.
  refEntity_t beam = entityOf(REFTYPE_BEAM, 200, -20, 0, dot);
  beam.otherOrigin[0] = 200, beam.otherOrigin[1] = 20, beam.otherOrigin[2] = 0;
  api->RE_AddRefEntityToScene(&beam);
  api->RE_RenderScene(&view);
  flush();
  // 200 units ahead at 90 degrees: 160 pixels per 200 units across.
  EXPECT_EQ(Probe(160 - 48, 120 - 32), (rgb_t{255, 0, 255})) << "the sprite at its centre";
  EXPECT_EQ(Probe(160 + 48, 120 - 32), (rgb_t{0, 255, 255})) << "the turned sprite";
  EXPECT_EQ(Probe(160 + 48 + 15, 120 - 32 - 15), (rgb_t{0, 0, 0})) << "a turned square leaves its corners";
  EXPECT_EQ(Probe(160, 120 + 32), (rgb_t{255, 255, 0})) << "the rail core";
  EXPECT_EQ(Probe(160, 120), (rgb_t{255, 0, 0})) << "the beam is drawn red, added";
  EXPECT_EQ(CompareWithReference("scene_sprites_beams", ReadBack()), "");
  endFrame();
}

TEST_F(RendererWorldDrawing, AnAutospriteFaceTurnsToTheViewer) {
  files.write("scripts/auto.shader",
              "sprites/auto\n{\n\tdeformVertexes autosprite\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t}\n}\n");
  WorldFixture w;
  const int32_t shader = w.shader("sprites/auto");
  // A square in the plane y = 0, seen edge on from the origin.
  const float edgeOn[4][3] = {{180, 0, -20}, {180, 0, 20}, {220, 0, 20}, {220, 0, -20}};
  const float facing[3] = {0, -1, 0};
  // No light map is given, as the shader's one stage draws the plain white image.
  w.quad(shader, edgeOn, facing);
  const int32_t mins[3] = {-300, -300, -300}, maxs[3] = {300, 300, 300};
  w.singleLeafWorld(mins, maxs);
  load(w);
  ASSERT_NE(R_World(), nullptr);
  // The eye lies in the square's own plane, so without the turn it would cover no pixels at all.
  renderAndFlush(viewFrom(origin, forward));
  // Turned, it is a square of half size 20 x 0.707 x sqrt(2) = 20 around x = 200.
  EXPECT_EQ(Probe(160, 120), (rgb_t{255, 255, 255}));
  // Half size 20 at 200 units is 16 pixels, so 12 is inside the turned square and 20 is outside.
  EXPECT_EQ(Probe(160 + 12, 120 - 12), (rgb_t{255, 255, 255}));
  EXPECT_EQ(Probe(160 + 20, 120), (rgb_t{0, 0, 0})) << "no wider than the square";
  endFrame();
}

TEST_F(RendererWorldDrawing, ShaderStagesTakeTheEntitysTint) {
  files.write("scripts/tint.shader",
              "sprites/inverse\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen oneMinusEntity\n\t}\n}\n");
  // Registration restarts after the script is written, so that the shader is found by name.
  restart();
  const refHandle_t inverse = api->RE_RegisterShaderMipped("sprites/inverse");
  sceneView_t view = viewFrom(origin, forward);
  view.viewFlags = VIEWFLAG_NOWORLD;
  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  refEntity_t sprite = entityOf(REFTYPE_SPRITE, 200, 0, 0, inverse);
  sprite.radius = 16;
  // The three channels test both ends and a middle value: 255 - 55 = 200, 255 - 0 = 255, 255 - 255
  // = 0.
  sprite.tintRGBA[0] = 55, sprite.tintRGBA[1] = 0, sprite.tintRGBA[2] = 255;
  api->RE_AddRefEntityToScene(&sprite);
  api->RE_RenderScene(&view);
  flush();
  EXPECT_EQ(Probe(160, 120), (rgb_t{200, 255, 0})) << "one minus the tint";
  endFrame();
}

}  // namespace
}  // namespace rendertest
