// The sample game's art as the build writes it into the game directory: its pictures
// in each format read back as they were drawn, the ready shapes wound so that the
// default culling keeps their outside, the dusk sky over the court of the real map,
// and the figure in its liveries, its limbs moving from frame to frame; on saltcellar
// the grate across the light well, its holes tested away over the sky.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "world_test_fixture.h"

namespace rendertest {
namespace {

const std::string built = std::string(CORVANE_GAME_DIR) + "/basek3";

std::string readBuilt(const std::string& relative) {
  std::ifstream in(built + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

refEntity_t placed(refHandle_t model, float x, float y, float z) {
  refEntity_t e{};
  e.reType = REFTYPE_MODEL;
  e.model = model;
  e.origin[0] = x, e.origin[1] = y, e.origin[2] = z;
  e.lightOrigin[0] = x, e.lightOrigin[1] = y, e.lightOrigin[2] = z;
  e.axes[0][0] = e.axes[1][1] = e.axes[2][2] = 1;
  std::memset(e.tintRGBA, 255, 4);
  return e;
}

class SampleArt : public WorldTest {
 protected:
  // The built game directory's art and the real map, as the client finds them.
  void copyBuiltArt() {
    for (const char* folder : {"textures", "env", "models", "scripts", "maps"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(built + "/" + folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), built).string();
        if (relative.find(".aas") != std::string::npos) continue;
        files.write(relative, readBuilt(relative));
      }
    }
  }

  // Renders the entities over the loaded world from eye along forward and reads the
  // frame back.
  picture_t drawn(const float eye[3], const float forward[3], const std::vector<refEntity_t>& entities,
                  int32_t time = 0) {
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (const refEntity_t& e : entities) api->RE_AddRefEntityToScene(&e);
    const sceneView_t view = viewFrom(eye, forward, time);
    api->RE_RenderScene(&view);
    flush();
    picture_t picture = ReadBack();
    endFrame();
    return picture;
  }
};

// ---- Pictures ------------------------------------------------------------------------

struct pixelCase_t {
  const char* name;
  int32_t size;
  int32_t x, y;            // from the top left
  rgb_t expected;
  int32_t tolerance;       // JPEG is lossy
};

TEST_F(SampleArt, EachFormatReadsBackAsItWasDrawn) {
  copyBuiltArt();
  restart();
  // Pixels whose colour the patterns fix exactly, away from the grain: a TGA read
  // top row first (the mortar line is the picture's top row, the block the row under
  // it), a PNG's exact bands, a JPEG's groove and tile, the clouds' clear sky.
  const pixelCase_t cases[] = {
      {"textures/brinefold/water.png", 64, 0, 0, {20, 70, 90}, 0},
      {"textures/brinefold/water.png", 64, 8, 0, {28, 94, 122}, 0},
      {"textures/brinefold/floor.jpg", 64, 0, 20, {48, 40, 34}, 24},
      {"textures/brinefold/floor.jpg", 64, 16, 16, {132, 108, 80}, 24},
      {"env/brinefold/dusk_up.tga", 128, 64, 64, {34, 52, 112}, 2},
      {"env/brinefold/dusk_rt.tga", 128, 64, 0, {34, 52, 112}, 0},
      {"env/brinefold/dusk_rt.tga", 128, 64, 127, {30, 26, 30}, 4},
      {"models/figures/teal.jpg", 32, 16, 16, {28, 132, 140}, 30},
      {"models/figures/ochre.jpg", 32, 16, 16, {196, 132, 36}, 30},
  };
  for (const pixelCase_t& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    const std::string printed = PrintedBy([&] { R_LoadImageData(c.name, &pixels, &width, &height); });
    ASSERT_NE(pixels, nullptr) << printed;
    EXPECT_EQ(printed, "") << "read without a warning";
    EXPECT_EQ(width, c.size);
    EXPECT_EQ(height, c.size);
    const uint8_t* p = pixels + (static_cast<size_t>(c.y) * width + c.x) * 4;
    EXPECT_NEAR(p[0], c.expected.r, c.tolerance);
    EXPECT_NEAR(p[1], c.expected.g, c.tolerance);
    EXPECT_NEAR(p[2], c.expected.b, c.tolerance);
    EXPECT_EQ(p[3], 255);
    ri.Z_Free(pixels);
  }

  // The wall's rows come out in the order drawn: the mortar line on top, the block
  // under it, with no word about the rows' order.
  uint8_t* wall = nullptr;
  int32_t width = 0, height = 0;
  EXPECT_EQ(PrintedBy([&] { R_LoadImageData("textures/mkmap/wall.tga", &wall, &width, &height); }), "");
  ASSERT_NE(wall, nullptr);
  EXPECT_LT(wall[4 * 5], 80) << "top row: mortar";
  EXPECT_GT(wall[4 * (64 + 5)], 110) << "second row: block";
  ri.Z_Free(wall);

  // The clouds carry their alpha: clear sky and thick cloud both occur.
  uint8_t* clouds = nullptr;
  R_LoadImageData("textures/brinefold/clouds.png", &clouds, &width, &height);
  ASSERT_NE(clouds, nullptr);
  int32_t clear = 0, thick = 0;
  for (int32_t i = 0; i < width * height; i++) {
    clear += clouds[i * 4 + 3] == 0 ? 1 : 0;
    thick += clouds[i * 4 + 3] > 100 ? 1 : 0;
  }
  EXPECT_GT(clear, width * height / 10);
  EXPECT_GT(thick, width * height / 20);
  ri.Z_Free(clouds);

  // The grate's holes are in its alpha: open between the bars, solid on them.
  uint8_t* grate = nullptr;
  R_LoadImageData("textures/saltcellar/grate.png", &grate, &width, &height);
  ASSERT_NE(grate, nullptr);
  ASSERT_EQ(width, 64);
  for (const int32_t at : {2 * 64 + 2, 16 * 64 + 2, 2 * 64 + 16, 40 * 64 + 35}) {
    EXPECT_EQ(grate[at * 4 + 3], 255) << "a bar at " << at % 64 << "," << at / 64;
  }
  for (const int32_t at : {16 * 64 + 16, 6 * 64 + 6, 31 * 64 + 31, 50 * 64 + 50}) {
    EXPECT_EQ(grate[at * 4 + 3], 0) << "a hole at " << at % 64 << "," << at / 64;
  }
  ri.Z_Free(grate);

  // Every picture a shader script names is there in the format it names: no shader
  // of the game's scripts falls back to the default image.
  for (const char* name :
       {"textures/mkmap/wall", "textures/brinefold/floor", "textures/brinefold/water", "textures/brinefold/mist",
        "textures/brinefold/flare", "textures/brinefold/sky", "models/figures/wanderer_head",
        "models/figures/wanderer_torso", "models/figures/wanderer_arms", "models/figures/wanderer_legs",
        "models/figures/teal", "models/kagame/tonic", "models/kagame/stopper", "models/kagame/plating",
        "models/kagame/riveter", "models/kagame/harpoon", "models/kagame/barb", "models/weapons/gunmetal",
        "models/weapons/grip", "textures/saltcellar/grate", "textures/saltcellar/sky"}) {
    SCOPED_TRACE(name);
    Cvar_AssignString("developer", "1");
    const std::string printed = PrintedBy([&] { R_LookupShader(name, -1, 1); });
    Cvar_AssignString("developer", "0");
    EXPECT_EQ(printed.find("not present"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Couldn't find"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
    EXPECT_FALSE(R_LookupShader(name, -1, 1)->isDefaulted) << "defined in the game's scripts";
  }
}

// ---- Winding ---------------------------------------------------------------------------

// A shape straddling a grey wall 60 ahead of the eye, drawn with a shader that culls
// as the world's do: its near side shows in front of the wall only when its faces are
// wound as the world's; wound the other way the near side is culled, the far side
// hides behind the wall and the probe sees grey.
struct windingCase_t {
  const char* name;
  std::vector<uint8_t> file;
  const char* path;
  float along;     // the model's origin ahead of the eye
  float y, z;      // a point of the model whose solid crosses the wall
};

class SampleArtWinding : public SampleArt {
 protected:
  void beforeLoad() override {
    image("textures/winding/wall", 96, 96, 96);
    image("textures/winding/yellow", 255, 255, 0);
  }
};

TEST_F(SampleArtWinding, ReadyShapesShowTheirOutsideWithBackFacesCulled) {
  files.write("scripts/winding.shader", "models/winding/yellow\n{\n\t{\n\t\tmap textures/winding/yellow\n\t}\n}\n");
  const windingCase_t cases[] = {
      {"box md3", Mkmodel_MD3(Mkmodel_BoxMD3(8, 1, 0)), "models/w/box.md3", 60, 0, 0},
      {"box mdr", Mkmodel_MDR(Mkmodel_BoxMDR(8, 1, false)), "models/w/box.mdr", 60, 0, 0},
      {"box iqm", Mkmodel_IQM(Mkmodel_BoxIQM(8, 1)), "models/w/box.iqm", 60, 0, 0},
      {"figure", Mkmodel_MD3(Mkmodel_FigureMD3()), "models/w/figure.md3", 60, 0, 11},
      {"tonic", Mkmodel_MD3(Mkmodel_TonicMD3()), "models/w/tonic.md3", 60, 0, -8},
      {"plating", Mkmodel_MDR(Mkmodel_PlatingMDR()), "models/w/plating.mdr", 73, 0, 0},
      {"riveter", Mkmodel_IQM(Mkmodel_RiveterIQM()), "models/w/riveter.iqm", 60, 0, 2},
      {"harpoon", Mkmodel_MD3(Mkmodel_HarpoonMD3()), "models/w/harpoon.md3", 60, 0, 0},
      {"held nailer", Mkmodel_MD3(Mkmodel_HeldWeaponMD3("nailer")), "models/w/nailer.md3", 60, 0, 0.25f},
      {"held riveter", Mkmodel_MD3(Mkmodel_HeldWeaponMD3("riveter")), "models/w/riveter.md3", 60, 0, 0.25f},
      {"held harpoon", Mkmodel_MD3(Mkmodel_HeldWeaponMD3("harpoon")), "models/w/harpoon_held.md3", 60, 0, 0},
  };
  for (const windingCase_t& c : cases) files.write(c.path, asText(c.file));
  WorldFixture w;
  const float wall[4][3] = {{60, 400, -400}, {60, 400, 400}, {60, -400, 400}, {60, -400, -400}};
  const float towardsEye[3] = {-1, 0, 0};
  w.quad(w.shader("textures/winding/wall"), wall, towardsEye, 0);
  w.lightmap(255, 255, 255);
  const int32_t mins[3] = {-400, -400, -400}, maxs[3] = {400, 400, 400};
  w.singleLeafWorld(mins, maxs);
  load(w);
  ASSERT_NE(R_World(), nullptr);
  const refHandle_t yellow = api->RE_RegisterShaderMipped("models/winding/yellow");
  const float eye[3] = {0, 0, 0}, forward[3] = {1, 0, 0};
  for (const windingCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    const refHandle_t model = api->RE_RegisterModel(c.path);
    ASSERT_GT(model, 0);
    refEntity_t e = placed(model, c.along, 0, 0);
    e.shaderOverride = yellow;
    const picture_t picture = drawn(eye, forward, {e});
    // Where the point (60, y, z) lands on the 320 x 240 window (90 degrees across).
    const float distance = 60;
    const int32_t x = static_cast<int32_t>(160 - c.y / distance * 160);
    const int32_t y = static_cast<int32_t>(120 - c.z / distance / 0.75f * 120);
    const uint8_t* p = picture.at(x, y);
    EXPECT_EQ((rgb_t{p[0], p[1], p[2]}), (rgb_t{255, 255, 0})) << "at " << x << "," << y;
  }
}

// ---- The real map: the sky and the figure ------------------------------------------------

class SampleArtOnTheMap : public SampleArt {
 protected:
  void SetUp() override {
    SampleArt::SetUp();
    copyBuiltArt();
    restart();
    const std::string printed = PrintedBy([&] { api->RE_LoadWorldMap("maps/brinefold.bsp"); });
    ASSERT_NE(R_World(), nullptr) << printed;
  }
};

bool skyBlue(const uint8_t* p) { return p[2] > p[0] + 30 && p[2] > p[1]; }

int32_t countIn(const picture_t& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool (*accept)(const uint8_t*)) {
  int32_t n = 0;
  for (int32_t y = y0; y < y1; y++) {
    for (int32_t x = x0; x < x1; x++) n += accept(picture.at(x, y)) ? 1 : 0;
  }
  return n;
}

TEST_F(SampleArtOnTheMap, TheSkyShowsOverTheCourtAndNotUnderTheHallsCeiling) {
  const float up[3] = {0.2f, 0, 1};
  float forward[3];
  K_CopyVector(up, forward);
  K_NormalizeVector(forward);
  // Looking up from the court's floor: the far box's dusk blue fills the view, the
  // clouds over it here and there.
  const float court[3] = {272, 0, 64};
  const picture_t open = drawn(court, forward, {});
  EXPECT_EQ(backEnd.skyDrawnThisView, 1);
  EXPECT_GT(countIn(open, 80, 60, 240, 180, skyBlue), 160 * 120 / 2);
  // Looking up in the hall: its ceiling, no sky.
  const float hall[3] = {-256, 0, 64};
  const picture_t closed = drawn(hall, forward, {});
  EXPECT_EQ(countIn(closed, 80, 60, 240, 180, skyBlue), 0);
}

bool teal(const uint8_t* p) { return p[1] > p[0] + 30 && p[2] > p[0] + 30; }
bool ochre(const uint8_t* p) { return p[0] > p[2] + 60 && p[1] > p[2] + 30; }

TEST_F(SampleArtOnTheMap, TheFigureWearsItsLiveryAndMovesItsLimbsFromFrameToFrame) {
  const refHandle_t figure = api->RE_RegisterModel("models/figures/wanderer.md3");
  ASSERT_GT(figure, 0);
  const refHandle_t tealSkin = api->RE_RegisterSkin("models/figures/teal.skin");
  const refHandle_t ochreSkin = api->RE_RegisterSkin("models/figures/ochre.skin");
  ASSERT_GT(tealSkin, 0);
  ASSERT_GT(ochreSkin, 0);
  // The figure stands on the court's floor (its origin 24 above it, as a player's) a
  // hundred units ahead, seen from its right side.
  const float eye[3] = {272, -100, 40}, forward[3] = {0, 1, 0};
  const auto pose = [&](refHandle_t skin, int32_t frame) {
    refEntity_t e = placed(figure, 272, 0, 24);
    e.skinOverride = skin;
    e.frame = e.prevFrame = frame;
    return drawn(eye, forward, {e});
  };
  // The torso: 24 to 46 high, 5 each side of the middle.
  const picture_t standingTeal = pose(tealSkin, MKMODEL_FIGURE_STAND);
  const picture_t standingOchre = pose(ochreSkin, MKMODEL_FIGURE_STAND);
  const picture_t standingOwn = pose(0, MKMODEL_FIGURE_STAND);
  EXPECT_GT(countIn(standingTeal, 154, 112, 166, 124, teal), 100);
  EXPECT_EQ(countIn(standingTeal, 154, 112, 166, 124, ochre), 0);
  EXPECT_GT(countIn(standingOchre, 154, 112, 166, 124, ochre), 100);
  EXPECT_EQ(countIn(standingOwn, 0, 0, 320, 240, ochre), countIn(standingOchre, 0, 0, 320, 240, ochre))
      << "the model's own shaders are the ochre livery";

  // A step of the walk swings the legs and arms; the leap throws the arms up.
  const auto differing = [](const picture_t& a, const picture_t& b) {
    int32_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) n += std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0 ? 1 : 0;
    return n;
  };
  const picture_t stepping = pose(tealSkin, MKMODEL_FIGURE_WALK);
  const picture_t passing = pose(tealSkin, MKMODEL_FIGURE_WALK + 1);
  const picture_t leaping = pose(tealSkin, MKMODEL_FIGURE_LEAP);
  EXPECT_GT(differing(standingTeal, stepping), 200);
  EXPECT_GT(differing(stepping, passing), 200);
  EXPECT_GT(differing(standingTeal, leaping), 200);
  // In the leap the arms are over the head: teal above the head's top (32 over the
  // origin, 16 over the eye).
  EXPECT_EQ(countIn(standingTeal, 120, 0, 200, 95, teal), 0);
  EXPECT_GT(countIn(leaping, 120, 0, 200, 95, teal), 20);
}

// ---- Saltcellar: the grate across the light well, the sky above it -----------------------

class SampleArtInTheVault : public SampleArt {
 protected:
  void SetUp() override {
    SampleArt::SetUp();
    copyBuiltArt();
    restart();
    const std::string printed = PrintedBy([&] { api->RE_LoadWorldMap("maps/saltcellar.bsp"); });
    ASSERT_NE(R_World(), nullptr) << printed;
  }
};

// The grate's lit rusty iron: its red well above its blue, as neither the grey walls
// nor the sky have it.
bool iron(const uint8_t* p) { return p[0] * 10 >= p[2] * 13 && p[0] > 24; }

TEST_F(SampleArtInTheVault, TheSkyShowsThroughTheGratesHolesAndNotThroughItsBars) {
  const float up[3] = {0.1f, 0.05f, 1};
  float forward[3];
  K_CopyVector(up, forward);
  K_NormalizeVector(forward);
  // The holes are tested away, not blended: the grate sorts with the opaque world and
  // writes depth only where its bars are.
  const shaderRecord_t* grate = R_LookupShader("textures/saltcellar/grate", LIGHTMAP_NONE, 1);
  ASSERT_FALSE(grate->isDefaulted);
  EXPECT_EQ(grate->sortKey, SS_OPAQUE);
  ASSERT_NE(grate->passes[0], nullptr);
  EXPECT_EQ(grate->passes[0]->glStateBits & GLS_ATEST_BITS, static_cast<uint32_t>(GLS_ATEST_GE_80));
  EXPECT_NE(grate->passes[0]->glStateBits & GLS_DEPTHMASK_TRUE, 0u);

  // Under the light well: the grate's bars across the view, the dusk sky between
  // them. Bars a sixth of a lattice cell wide cover about a third of the grate.
  const float well[3] = {128, -128, 40};
  const picture_t through = drawn(well, forward, {});
  EXPECT_EQ(backEnd.skyDrawnThisView, 1);
  const int32_t area = 120 * 100;
  const int32_t bars = countIn(through, 100, 70, 220, 170, iron);
  const int32_t sky = countIn(through, 100, 70, 220, 170, skyBlue);
  EXPECT_GT(bars, area / 6) << "the grate's texture";
  EXPECT_LT(bars, area * 2 / 3) << "its holes tested away";
  EXPECT_GT(sky, area / 4) << "the sky through the holes";
  // Along one row the view crosses bars and holes in turn.
  int32_t changes = 0;
  for (int32_t x = 101; x < 220; x++) {
    changes += iron(through.at(x, 120)) != iron(through.at(x - 1, 120)) ? 1 : 0;
  }
  EXPECT_GE(changes, 4);

  // Under the rest of the ceiling: no sky, and the plain wall's blocks, no bars.
  const float elsewhere[3] = {-128, 128, 40};
  const picture_t closed = drawn(elsewhere, forward, {});
  EXPECT_EQ(countIn(closed, 0, 0, 320, 240, skyBlue), 0);
  EXPECT_EQ(countIn(closed, 100, 70, 220, 170, iron), 0);
}

}  // namespace
}  // namespace rendertest
