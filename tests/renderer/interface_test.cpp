// Binding, the two tables, settings, start-up and shutdown, gfxinfo and the tables
// built at start-up.
#include <cmath>
#include <cstring>

#include "core/cmd.h"
#include "core_testing.h"
#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererInterface = RenderTest;

// The host table holds plain function pointers, which cannot capture a local, so the count lives
// outside the test and is reset before use.
int32_t printedCalls = 0;
void countingPrint(int32_t, const char*, ...) { printedCalls++; }

TEST_F(RendererInterface, RefusesOtherVersionsButKeepsTheHostTable) {
  // A refused version yields null, but the message still reaches the host, since the print goes
  // through the table just handed in.
  const std::string printed = PrintedBy([&] { EXPECT_EQ(RE_ProvideInterface(7, &host), nullptr); });
  EXPECT_EQ(printed, "Mismatched REF_API_VERSION: expected 8, got 7\n");
  // The refusal went through the new table: it was copied before the version test.
  refHost_t counting = host;
  counting.PrintAtLevel = countingPrint;
  // The single call expected below is the mismatch message, so the count must start from 0.
  printedCalls = 0;
  EXPECT_EQ(RE_ProvideInterface(9, &counting), nullptr);
  EXPECT_EQ(printedCalls, 1);
  // The refused call left the renderer printing through countingPrint. Handing in the usual table
  // again brings its messages back to PrintedBy.
  api = RE_ProvideInterface(REF_API_VERSION, &host);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(RE_ProvideInterface(REF_API_VERSION, &host), api) << "one static table";
}

// The engine calls through these pointers, so an empty slot would be a call through null.
TEST_F(RendererInterface, FillsTheSlotsThisLibraryHolds) {
  EXPECT_NE(api->RE_Shutdown, nullptr);
  EXPECT_NE(api->RE_StartRegistration, nullptr);
  EXPECT_NE(api->RE_FinishRegistration, nullptr);
  EXPECT_NE(api->RE_SetDrawColor, nullptr);
  EXPECT_NE(api->RE_DrawStretchedPic, nullptr);
  EXPECT_NE(api->Draw_StretchRaw, nullptr);
  EXPECT_NE(api->RE_PushCinematicFrame, nullptr);
  EXPECT_NE(api->RE_BeginFrame, nullptr);
  EXPECT_NE(api->RE_FinishFrame, nullptr);
  EXPECT_NE(api->RE_RegisterModel, nullptr);
  EXPECT_NE(api->R_InterpolateTag, nullptr);
  EXPECT_NE(api->R_GetModelBounds, nullptr);
  EXPECT_NE(api->RE_CaptureVideoFrame, nullptr);
  EXPECT_NE(api->RE_RegisterSkin, nullptr);
  EXPECT_NE(api->RE_RegisterFont, nullptr);
}

TEST_F(RendererInterface, RegistersTheVariablesWithTheirDefaultsFlagsAndRanges) {
  struct row_t {
    const char* name;
    const char* defaultText;
    int32_t flags;
  };
  // Each row gives a name, its default and its flags. A 0 in the last column means that none of
  // the five flags tested below may be set.
  const row_t rows[] = {
      {"r_allowExtensions", "1", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART},
      {"r_colorMipLevels", "0", CVAR_APPLY_ON_RESTART},
      {"r_inGameVideo", "1", CVAR_ARCHIVE},
      {"r_textureMode", "GL_LINEAR_MIPMAP_LINEAR", CVAR_ARCHIVE},
      {"r_showImages", "0", CVAR_TRANSIENT},
      {"r_znear", "4", CVAR_CHEAT_PROTECTED},
      {"r_fullbright", "0", CVAR_APPLY_ON_RESTART | CVAR_CHEAT_PROTECTED},
      {"r_maxpolys", "600", 0},
      {"r_maxpolyverts", "3000", 0},
      {"r_sdlDriver", "", CVAR_ROM},
      {"r_availableModes", "", CVAR_ROM},
      {"cg_shadows", "1", 0},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    cvar_t* cvar = cvarFind(row.name);
    ASSERT_NE(cvar, nullptr);
    // The default is compared and not the current value, which may differ: r_sdlDriver defaults to
    // an empty text but holds the driver's name once the renderer is up.
    EXPECT_STREQ(cvar->defaultText, row.defaultText);
    // The mask keeps the five flags that registration decides here; other bits on the variable do
    // not affect the result.
    EXPECT_EQ(cvar->flags & (CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART | CVAR_ROM | CVAR_TRANSIENT | CVAR_CHEAT_PROTECTED),
              row.flags);
  }
  EXPECT_STREQ(Cvar_ReadString("r_sdlDriver"), "offscreen");
  // Ranges are attached at registration.
  struct range_t {
    const char* name;
    int32_t integral;
    float minimum, maximum;
  };
  // Each row gives the name, whether only whole numbers are allowed, and the two limits. r_znear
  // accepts fractions and starts at 0.001, which keeps the near plane off zero.
  for (const range_t& range : {range_t{"r_picmip", 1, 0, 16}, range_t{"r_ext_multisample", 1, 0, 4},
                               range_t{"r_greyscale", 0, 0, 1}, range_t{"r_displayRefresh", 1, 0, 200},
                               range_t{"r_znear", 0, 0.001f, 200}}) {
    SCOPED_TRACE(range.name);
    const cvar_t* cvar = cvarFind(range.name);
    EXPECT_TRUE(cvar->hasRange);
    EXPECT_EQ(cvar->integralOnly, range.integral);
    EXPECT_EQ(cvar->minValue, range.minimum);
    EXPECT_EQ(cvar->maxValue, range.maximum);
  }
  // A variable registered without limits must not report any.
  EXPECT_FALSE(cvarFind("r_mode")->hasRange);
}

TEST_F(RendererInterface, AddsItsCommandsAndDropsThemAtShutdown) {
  for (const char* name : {"modelist", "gfxinfo", "minimize"}) {
    EXPECT_NE(Cmd_LookupCommand(name), nullptr) << name;
  }
  PrintedBy([&] { api->RE_Shutdown(0); });
  for (const char* name : {"modelist", "gfxinfo", "minimize"}) {
    EXPECT_EQ(Cmd_LookupCommand(name), nullptr) << name;
  }
  // Shutdown while not registered drops them all the same and touches no texture.
  start();
  // The first shutdown unregisters the renderer and the second one meets that state. Comparing the
  // whole output shows that its only message is the opening line.
  PrintedBy([&] { api->RE_Shutdown(0); });
  const std::string printed = PrintedBy([&] { api->RE_Shutdown(0); });
  EXPECT_EQ(printed, "RE_Shutdown( 0 )\n");
  EXPECT_EQ(Cmd_LookupCommand("gfxinfo"), nullptr);
  // The renderer is left running again, as the test found it.
  start();
}

TEST_F(RendererInterface, StartUpPrintsItsFramesAndRegisters) {
  // A find from the back limited to position 0 succeeds only if the text begins with this line.
  EXPECT_EQ(started.rfind("----- R_Init -----\n", 0), 0u) << started;
  EXPECT_NE(started.find("GL_RENDERER: llvmpipe"), std::string::npos);
  EXPECT_NE(started.find("----- finished R_Init -----\n"), std::string::npos);
  EXPECT_EQ(tr.registered, 1);
  // Clusters count from 0, so -1 marks that no view has been placed in one yet.
  EXPECT_EQ(tr.viewCluster, -1);
  EXPECT_EQ(config.displayWidth, 320);
  // All bytes are compared, so a field left out of the copy to the caller would show.
  EXPECT_EQ(std::memcmp(&config, &glConfig, sizeof(config)), 0) << "the caller gets the whole record";
}

TEST_F(RendererInterface, PolygonLimitsHaveAFloor) {
  struct row_t {
    const char* polys;
    const char* verts;
    int32_t maxPolys, maxPolyVerts;
  };
  // The first row lies below both floors and is raised to 600 and 3000; the second lies above them
  // and is used as given.
  for (const row_t& row : {row_t{"100", "10", 600, 3000}, row_t{"10000", "40000", 10000, 40000}}) {
    // The arrays are sized at start-up, so the renderer goes down before the limits change and
    // comes up again to apply them. Argument 0 keeps the window through this.
    PrintedBy([&] { api->RE_Shutdown(0); });
    Cvar_AssignString("r_maxpolys", row.polys);
    Cvar_AssignString("r_maxpolyverts", row.verts);
    start();
    EXPECT_EQ(frame.maxPolys, row.maxPolys);
    EXPECT_EQ(frame.maxPolyVerts, row.maxPolyVerts);
    // The arrays follow the fixed part, the vertices after the polygons.
    auto* base = reinterpret_cast<uint8_t*>(frame.frameData);
    // One block holds everything: the fixed record, then maxPolys polygon records, then the
    // vertices. In the first row the vertices begin 600 * POLY_RECORD_BYTES after the end of the
    // fixed record. Both pointers depend on the limits, so a change to either limit needs a new
    // block.
    EXPECT_EQ(static_cast<uint8_t*>(frame.frameData->polys), base + sizeof(rbFrameData_t));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(frame.frameData->polyVerts),
              base + sizeof(rbFrameData_t) + row.maxPolys * POLY_RECORD_BYTES);
  }
}

TEST_F(RendererInterface, ShutdownKeepsOrClosesTheWindow) {
  // The host is told before video starts, so this count rises with each window opened and serves
  // as the base for both halves of the test.
  const int32_t opened = HostCalls().beforeVideoStart;
  PrintedBy([&] { api->RE_Shutdown(0); });
  EXPECT_EQ(glConfig.displayWidth, 320) << "kept window, kept configuration";
  start();
  EXPECT_EQ(HostCalls().beforeVideoStart, opened) << "no new window";

  // Argument 1 gives up the window, and what was known about its context goes with it: the
  // configuration and the tracked GL state are cleared so that the next start fills them anew.
  PrintedBy([&] { api->RE_Shutdown(1); });
  EXPECT_EQ(glConfig.displayWidth, 0);
  EXPECT_EQ(glConfig.rendererText[0], '\0');
  EXPECT_EQ(glState.stateBits, 0u);
  // One close in total means that the earlier shutdown, which kept the window, left the input
  // open.
  EXPECT_EQ(HostCalls().inputClose, 1);
  EXPECT_EQ(tr.registered, 0);
  start();
  EXPECT_EQ(HostCalls().beforeVideoStart, opened + 1) << "a new window";
  EXPECT_EQ(glConfig.displayWidth, 320);
}

TEST_F(RendererInterface, GfxInfoReportsTheConfiguration) {
  const std::string printed = PrintedBy([] { R_GfxInfoCmd(); });
  for (const char* line :
       {"\nGL_VENDOR: Mesa", "GL_RENDERER: llvmpipe", "GL_VERSION: 4.5 (Compatibility Profile) Mesa",
        "GL_EXTENSIONS: GL_", "GL_ARB_multitexture ", "PIXELFORMAT: color(24-bits) Z(24-bit) stencil(8-bits)\n",
        "MODE: 0, 320 x 240 windowed hz:N/A\n", "GAMMA: software w/ 0 overbright bits\n",
        "rendering primitives: single glDrawElements\n", "texturemode: GL_LINEAR_MIPMAP_LINEAR\n",
        "multitexture: enabled\n", "compiled vertex arrays: enabled\n", "texenv add: enabled\n",
        "compressed textures: disabled\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\nin:\n" << printed;
  }
  EXPECT_EQ(printed.find("Forcing glFinish"), std::string::npos);
  // The report reads these variables when it runs, so the new values show without a restart.
  Cvar_AssignString("r_finish", "1");
  Cvar_AssignString("r_primitives", "3");
  const std::string forced = PrintedBy([] { R_GfxInfoCmd(); });
  EXPECT_NE(forced.find("Forcing glFinish\n"), std::string::npos);
  EXPECT_NE(forced.find("rendering primitives: multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n"),
            std::string::npos);
}

TEST_F(RendererInterface, LongTextsArePrintedInPieces) {
  const std::string text(2500, 'x');
  const std::string printed = PrintedBy([&] { R_PrintLongString(text.c_str()); });
  // The pieces must join without a gap or an overlap: one character lost or repeated at a seam
  // would change the length from 2500.
  EXPECT_EQ(printed, text);
}

// No fixture is used, because these tables are plain arithmetic and need no GL context.
TEST(RendererTables, WaveTablesCloseTheirPeriod) {
  R_BuildWaveTables();
  EXPECT_EQ(waves.sine[0], 0.0f);
  EXPECT_NEAR(waves.sine[1023], 0.0f, 1e-6f);
  // The step is 360 / 1023 degrees, so that the last entry, 1023, falls on the full circle. Entry
  // 256 is therefore at about 90.09 degrees and lies just under 1.
  EXPECT_LT(waves.sine[256], 1.0f);
  EXPECT_FLOAT_EQ(waves.sine[256], static_cast<float>(std::sin(256.0f * 360.0f / 1023.0f * M_PI / 180.0)));
  EXPECT_EQ(waves.square[511], 1.0f);
  EXPECT_EQ(waves.square[512], -1.0f);
  // The triangle climbs to 1 over 256 entries: 128 / 256 is 0.5. It then falls, with 1 - 64 / 256
  // = 0.75, and the second half repeats the first with the sign turned, giving -0.5.
  EXPECT_EQ(waves.triangle[128], 0.5f);
  EXPECT_EQ(waves.triangle[256 + 64], 0.75f);
  EXPECT_EQ(waves.triangle[512 + 128], -0.5f);
  // The sawtooth rises evenly over 1024 entries, so 512 / 1024 is 0.5; the inverse one falls, and
  // 1 - 256 / 1024 is 0.75.
  EXPECT_EQ(waves.sawtooth[512], 0.5f);
  EXPECT_EQ(waves.inverseSawtooth[256], 0.75f);
}

TEST(RendererTables, NoiseIsTheSameAtEveryStart) {
  R_InitNoiseTable();
  // This is a full copy, because the second call fills the same global table again. A generator
  // that ran on from its last state would give different bytes.
  const noiseTables_t first = noise;
  R_InitNoiseTable();
  EXPECT_EQ(std::memcmp(&first, &noise, sizeof(noise)), 0);
  for (int32_t i = 0; i < 256; i++) {
    EXPECT_GE(noise.values[i], -1.0f);
    EXPECT_LT(noise.values[i], 1.0f);
    EXPECT_GE(noise.permutation[i], 0);
    // The highest permutation value is 254, not 255, and -1 can occur among the noise values while
    // 1 cannot.
    EXPECT_LE(noise.permutation[i], 254);
  }
  EXPECT_NE(noise.values[0], noise.values[1]);
}

TEST(RendererTables, FastInverseSqrtIsTheBitTrickWithOneNewtonStep) {
  for (const float value : {0.25f, 1.0f, 2.0f, 3.0f, 100.0f, 12345.678f}) {
    SCOPED_TRACE(value);
    const float exact = 1.0f / std::sqrt(value);
    // The tolerance is relative: for 0.25 the exact result is 2 and 0.004 is allowed. One Newton
    // step leaves an error of up to about 0.175 percent, which fits within 0.2.
    EXPECT_NEAR(R_FastInverseSqrt(value), exact, exact * 0.002f);
  }
  // The same bits on every machine: 1/sqrt(4) through the trick.
  EXPECT_EQ(std::bit_cast<uint32_t>(R_FastInverseSqrt(4.0f)), 0x3EFF910Fu);
}

}  // namespace
}  // namespace rendertest
