// Script shaders drawn for real: 2D quads through each blend mode and the alpha
// test over a known background, compared with a reference picture and probed.
#include <vector>

#include "shader_fixture.h"

namespace rendertest {
namespace {

using RendererShaderDrawing = ShaderTest;

constexpr const char* quadScripts =
    "quads/opaque\n{\n\t{\n\t\tmap pics/stripes\n\t}\n}\n"
    "quads/add\n{\n\t{\n\t\tmap pics/grey\n\t\tblendfunc add\n\t}\n}\n"
    "quads/filter\n{\n\t{\n\t\tmap pics/cyan\n\t\tblendfunc filter\n\t}\n}\n"
    "quads/blend\n{\n\t{\n\t\tmap pics/halfwhite\n\t\tblendfunc blend\n\t}\n}\n"
    "quads/cutout\n{\n\t{\n\t\tmap pics/ramp\n\t\talphaFunc GE128\n\t\tdepthWrite\n\t}\n}\n"
    "quads/inverse\n{\n\t{\n\t\tmap pics/grey\n\t\tblendfunc GL_ONE_MINUS_DST_COLOR GL_ZERO\n\t}\n}\n";

// Vertical stripes of red and green, 8 x 8.
std::vector<uint8_t> stripes() {
  std::vector<uint8_t> pixels(8 * 8 * 4);
  for (int32_t y = 0; y < 8; y++) {
    for (int32_t x = 0; x < 8; x++) {
      uint8_t* p = &pixels[(y * 8 + x) * 4];
      p[0] = (x < 4) ? 255 : 0;
      p[1] = (x < 4) ? 0 : 255;
      p[2] = 0;
      p[3] = 255;
    }
  }
  return pixels;
}

// White with alpha rising from left (0) to right (224), 8 x 8.
std::vector<uint8_t> ramp() {
  std::vector<uint8_t> pixels(8 * 8 * 4, 255);
  for (int32_t y = 0; y < 8; y++) {
    for (int32_t x = 0; x < 8; x++) {
      pixels[(y * 8 + x) * 4 + 3] = static_cast<uint8_t>(x * 32);
    }
  }
  return pixels;
}

TEST_F(RendererShaderDrawing, BlendModesAndAlphaTestOverABackground) {
  files.pk3("quads.pk3", {{"scripts/quads.shader", quadScripts}});
  restart();
  // Clamped and unfiltered in effect: each picture's texels are flat or split in halves.
  std::vector<uint8_t> stripePixels = stripes();
  R_CreateImage("pics/stripes", stripePixels.data(), 8, 8, 0, IMAGE_CLAMP);
  image("pics/grey", 64, 64, 64, 255, 0);
  image("pics/cyan", 0, 255, 255, 255, 0);
  image("pics/halfwhite", 255, 255, 255, 128, 0);
  std::vector<uint8_t> rampPixels = ramp();
  R_CreateImage("pics/ramp", rampPixels.data(), 8, 8, 0, IMAGE_CLAMP);
  const char* names[] = {"quads/opaque", "quads/add", "quads/filter", "quads/blend", "quads/cutout", "quads/inverse"};
  refHandle_t handles[6];
  for (int32_t i = 0; i < 6; i++) {
    handles[i] = api->RE_RegisterShaderMipped(names[i]);
    ASSERT_GT(handles[i], 0) << names[i];
    EXPECT_TRUE(R_GetShaderByHandle(handles[i])->fromScript) << names[i];
  }

  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0.5f, 0.25f, 1.0f, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Background (128, 64, 255); the quads in two rows of three, 100 x 100 each, under
  // white vertex colours.
  api->RE_SetDrawColor(nullptr);
  for (int32_t i = 0; i < 6; i++) {
    api->RE_DrawStretchedPic(static_cast<float>(5 + (i % 3) * 105), static_cast<float>(10 + (i / 3) * 115), 100,
                             100, 0, 0, 1, 1, handles[i]);
  }
  flush();
  EXPECT_EQ(Probe(2, 2), (rgb_t{128, 64, 255})) << "background";
  EXPECT_EQ(Probe(20, 60), (rgb_t{255, 0, 0})) << "opaque stripes, left half";
  EXPECT_EQ(Probe(90, 60), (rgb_t{0, 255, 0})) << "opaque stripes, right half";
  EXPECT_EQ(Probe(160, 60), (rgb_t{192, 128, 255})) << "add: background + 64";
  EXPECT_EQ(Probe(265, 60), (rgb_t{0, 64, 255})) << "filter: background x cyan";
  const rgb_t blended = Probe(55, 175);
  EXPECT_NEAR(blended.r, 191, 1) << "blend: half white over the background";
  EXPECT_NEAR(blended.g, 159, 1);
  EXPECT_EQ(blended.b, 255);
  EXPECT_EQ(Probe(115, 175), (rgb_t{128, 64, 255})) << "alpha below 128 is cut out";
  EXPECT_EQ(Probe(200, 175), (rgb_t{255, 255, 255})) << "alpha 128 and above is drawn";
  const rgb_t inverse = Probe(265, 175);
  EXPECT_EQ(inverse, (rgb_t{32, 48, 0})) << "one minus destination times grey";
  EXPECT_EQ(CompareWithReference("shader_blends", ReadBack()), "");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

constexpr const char* stageScripts =
    "stages/scroll\n{\n\t{\n\t\tmap pics/halves\n\t\ttcMod scroll 0.25 0\n\t}\n}\n"
    "stages/rotate\n{\n\t{\n\t\tmap pics/halves\n\t\ttcMod rotate 90\n\t}\n}\n"
    "stages/turb\n{\n\t{\n\t\tmap pics/halves\n\t\ttcMod turb 0 0.125 0 0.5\n\t}\n}\n"
    "stages/pulse\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen wave square 0.25 0.5 0 1\n\t}\n}\n"
    "stages/fade\n{\n\t{\n\t\tmap $whiteimage\n\t\tblendfunc blend\n\t\talphaGen wave sawtooth 0 1 0 0.5\n\t}\n}\n"
    "stages/moved\n{\n\tdeformVertexes move 20 0 0 sin 0 1 0 0.25\n\t{\n\t\tmap pics/halves\n\t}\n}\n"
    "stages/frames\n{\n\t{\n\t\tanimMap 4 pics/halves pics/blue\n\t}\n}\n";

// Red left half, green right half, 8 x 8, repeating.
std::vector<uint8_t> halves() {
  std::vector<uint8_t> pixels = stripes();
  return pixels;
}

TEST_F(RendererShaderDrawing, StageKindsAtAFixedTime) {
  files.write("scripts/stages.shader", stageScripts);
  restart();
  std::vector<uint8_t> halfPixels = halves();
  R_CreateImage("pics/halves", halfPixels.data(), 8, 8, 0, 0);
  image("pics/blue", 0, 0, 255, 255, 0);
  const char* names[] = {"stages/scroll", "stages/rotate", "stages/turb", "stages/pulse",
                         "stages/fade",   "stages/moved",  "stages/frames"};
  refHandle_t handles[7];
  for (int32_t i = 0; i < 7; i++) {
    handles[i] = api->RE_RegisterShaderMipped(names[i]);
    ASSERT_GT(handles[i], 0) << names[i];
  }
  // Shader time 1.25 s for every 2D picture of the frame.
  SetScaledMsec(1250);
  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  api->RE_SetDrawColor(nullptr);
  for (int32_t i = 0; i < 7; i++) {
    api->RE_DrawStretchedPic(static_cast<float>(5 + (i % 4) * 78), static_cast<float>(10 + (i / 4) * 110), 64, 64,
                             0, 0, 1, 1, handles[i]);
  }
  flush();
  SetScaledMsec(1000);
  // Scroll by 0.25 x 1.25 = 0.3125 of the width: s + 0.3125 samples green from
  // x = 12 to 44 of the picture, and red again past the wrap.
  EXPECT_EQ(Probe(5 + 24, 42), (rgb_t{0, 255, 0})) << "scrolled";
  EXPECT_EQ(Probe(5 + 52, 42), (rgb_t{255, 0, 0})) << "scrolled past the wrap";
  // Rotation by -112.5 degrees about the centre: the halves lie across, not side by side.
  EXPECT_NE(Probe(83 + 32, 14), Probe(83 + 32, 70));
  // Square wave at 1.25 periods: the high half, 0.25 + 0.5 = 0.75 of white.
  EXPECT_EQ(Probe(239 + 32, 42), (rgb_t{191, 191, 191})) << "rgbGen wave";
  // Sawtooth at 0.625 of its period: alpha 159 of white over black.
  const rgb_t faded = Probe(5 + 32, 152);
  EXPECT_NEAR(faded.r, 159, 1) << "alphaGen wave";
  // Moved 20 pixels right: its left edge is black, 20 pixels beyond its right edge green.
  EXPECT_EQ(Probe(83 + 4, 152), (rgb_t{0, 0, 0})) << "deformVertexes move";
  EXPECT_EQ(Probe(83 + 64 + 10, 152), (rgb_t{0, 255, 0})) << "deformVertexes move";
  // Four frames a second at 1.25 s: frame 5, the second image.
  EXPECT_EQ(Probe(161 + 32, 152), (rgb_t{0, 0, 255})) << "animMap";
  EXPECT_EQ(CompareWithReference("shader_stages", ReadBack()), "");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererShaderDrawing, StripsSendSharedEdgesOnce) {
  // Triangles (0 1 2), (2 1 3), (2 3 4) make one strip; r_primitives 1 and 3 draw
  // the same picture as the one indexed call.
  files.write("scripts/strip.shader", "strip/white\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen vertex\n\t}\n}\n");
  restart();
  const refHandle_t handle = api->RE_RegisterShaderMipped("strip/white");
  std::vector<picture_t> pictures;
  for (const char* mode : {"2", "1", "3"}) {
    Cvar_AssignString("r_primitives", mode);
    api->RE_BeginFrame(0);
    R_FlushPendingCommands();
    kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    const float tint[4] = {0.25f, 1, 0.5f, 1};
    api->RE_SetDrawColor(tint);
    api->RE_DrawStretchedPic(30, 30, 120, 90, 0, 0, 1, 1, handle);
    api->RE_DrawStretchedPic(170, 60, 100, 150, 0, 0, 1, 1, handle);
    flush();
    pictures.push_back(ReadBack());
    EXPECT_EQ(Probe(90, 75), (rgb_t{63, 255, 127})) << mode;
    PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  }
  Cvar_AssignString("r_primitives", "0");
  EXPECT_EQ(pictures[0].rgba, pictures[1].rgba) << "array elements in strips";
  EXPECT_EQ(pictures[0].rgba, pictures[2].rgba) << "immediate strips";
}

}  // namespace
}  // namespace rendertest
