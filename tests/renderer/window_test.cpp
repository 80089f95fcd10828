// The window and GL context: the video configuration, the extension checks, the
// start attempts and their fall-backs, refused GL versions, a loader that hides entry
// points or extensions, the mode table and the fullscreen switch at frame end.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererWindow = RenderTest;

// A loader in front of SDL's that hides names and extensions and can answer for the
// GL_VERSION text.
struct hiding_t {
  // Entry points that hidingProc answers with null, matched by their exact names.
  std::set<std::string> names;
  std::set<std::string> extensions;
  // Null leaves glGetString as the real loader gives it. Any other text makes hidingProc hand out
  // fakeGetString, so the renderer sees this text as the version while the context underneath
  // stays the same.
  const char* version = nullptr;
};
// Global because the loader's two callbacks take nothing but a name. Each test that passes
// hidingLoader first assigns a fresh hiding_t, or the names, extensions and version of the test
// before it would still apply.
hiding_t hiding;

// Filled by hidingProc at the moment it hands out fakeGetString, so it is set before the renderer
// can call the fake.
const GLubyte* (*realGetString)(GLenum) = nullptr;
// Answers GL_VERSION from hiding and passes the other names on, so vendor, renderer and extension
// texts stay real. The version is read at each call and not when the function is bound, so
// changing hiding while such a window is open changes the answer.
const GLubyte* fakeGetString(GLenum name) {
  if (name == GL_VERSION) {
    return reinterpret_cast<const GLubyte*>(hiding.version);
  }
  return realGetString(name);
}
// Looks at the hidden names first, so a glGetString listed there is null even when a version is
// set. Whatever is neither hidden nor replaced comes from the SDL loader unchanged.
void* hidingProc(const char* name) {
  if (hiding.names.count(name) != 0) {
    return nullptr;
  }
  // The real function is looked up and kept before the fake goes out, because fakeGetString
  // forwards through it.
  if (hiding.version != nullptr && std::strcmp(name, "glGetString") == 0) {
    realGetString = reinterpret_cast<decltype(realGetString)>(GLimp_SdlLoaderForTests().getProcAddress(name));
    return reinterpret_cast<void*>(fakeGetString);
  }
  return GLimp_SdlLoaderForTests().getProcAddress(name);
}
// A hidden extension is reported as 0, and the others get the SDL loader's own answer. This can
// take an extension away but cannot make one appear.
int32_t hidingExtension(const char* name) {
  return hiding.extensions.count(name) != 0 ? 0 : GLimp_SdlLoaderForTests().extensionSupported(name);
}
constexpr glLoader_t hidingLoader = {.getProcAddress = hidingProc, .extensionSupported = hidingExtension};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The fixture's renderer is shut down and started again by hand, so that the whole start output is
// caught and the host calls counted belong to exactly one start.
TEST_F(RendererWindow, FillsTheVideoConfiguration) {
  PrintedBy([&] { api->RE_Shutdown(1); });
  // Cleared after the shutdown and before the start, so that nothing the shutdown did is counted
  // in the totals at the end of the test.
  HostCalls() = hostCalls_t{};
  const std::string printed = start();
  // Each line is looked for on its own, so their order in the output is not checked.
  for (const char* line : {"SDL using driver \"offscreen\"\n", "Initializing OpenGL display\n",
                           "Display aspect: 1.333\n", "...setting mode 0: 320 240\n",
                           "Using 24 color bits, 24 depth, 8 stencil display.\n", "Initializing OpenGL extensions\n",
                           "...ignoring GL_EXT_texture_compression_s3tc\n", "...using GL_EXT_texture_env_add\n",
                           "...using GL_ARB_multitexture\n", "...using GL_EXT_compiled_vertex_array\n",
                           "...ignoring GL_EXT_texture_filter_anisotropic\n", "...using GL_SGIS_texture_edge_clamp\n"}) {
    EXPECT_TRUE(contains(printed, line)) << line << "\nin:\n" << printed;
  }
  EXPECT_TRUE(contains(config.rendererText, "llvmpipe"));
  // The text must not end in a line break. Reading the last character needs a text that is not
  // empty, which the llvmpipe check above stands for.
  EXPECT_EQ(config.rendererText[std::strlen(config.rendererText) - 1] == '\n', false);
  EXPECT_TRUE(contains(config.versionText, "Compatibility Profile"));
  EXPECT_STREQ(config.vendorText, "Mesa/X.org");
  EXPECT_TRUE(contains(config.extensionsText, "GL_ARB_multitexture"));
  EXPECT_LT(std::strlen(config.extensionsText), 8192u);
  EXPECT_GT(config.textureSizeLimit, 0);
  EXPECT_GE(config.textureUnits, 2);
  EXPECT_EQ(config.colorBits, 24);
  EXPECT_EQ(config.depthBits, 24);
  EXPECT_EQ(config.stencilBits, 8);
  EXPECT_EQ(config.compressedTextures, 0);
  EXPECT_EQ(config.texEnvAdd, 1);
  // Headless: no gamma ramp, so the software light tables are used; no stereo.
  EXPECT_EQ(config.hardwareGamma, 0);
  EXPECT_EQ(config.stereo, 0);
  EXPECT_EQ(config.fullscreen, 0);
  EXPECT_EQ(config.displayWidth, 320);
  EXPECT_EQ(config.displayHeight, 240);
  // 320 / 240 is the 1.333 printed as the display aspect above.
  EXPECT_FLOAT_EQ(config.aspect, 320.0f / 240.0f);
  EXPECT_EQ(config.refreshHz, 0);
  EXPECT_EQ(config.multiThreaded, 0);
  EXPECT_EQ(HostCalls().beforeVideoStart, 1);
  EXPECT_EQ(HostCalls().spareGLHook, 0);
  EXPECT_EQ(HostCalls().inputInit, 1);
  EXPECT_NE(kglGetStringi, nullptr) << "a 4.5 context binds the indexed query";
}

// The entry points are globals, so finding them null also shows that no pointer bound by an
// earlier window has been left behind.
TEST_F(RendererWindow, IgnoringExtensionsLeavesTheOptionalEntryPointsUnbound) {
  Cvar_AssignString("r_allowExtensions", "0");
  const std::string printed = reopenWindow();
  EXPECT_TRUE(contains(printed, "* IGNORING OPENGL EXTENSIONS *\n"));
  EXPECT_EQ(kglActiveTextureARB, nullptr);
  EXPECT_EQ(kglLockArraysEXT, nullptr);
}

// Drawing a picture, a raw frame and a swap must not reach a hidden entry point.
void drawSomething(const refApi_t* api) {
  // The draws have to stand between the begin and the finish of a frame; the finish brings the
  // swap.
  api->RE_BeginFrame(0);
  api->RE_DrawStretchedPic(0, 0, 64, 64, 0, 0, 1, 1, 0);
  // A 4 x 4 picture of 4 bytes a pixel, 64 bytes, matching the 4, 4 passed as its size. Being
  // static, it starts as zeros.
  static uint8_t pixels[4 * 4 * 4];
  api->Draw_StretchRaw(0, 0, 32, 32, 4, 4, pixels, 1, 1);
  api->RE_FinishFrame(nullptr, nullptr);
}

// Just the extension names are hidden here and hiding.names stays empty, so the loader would still
// hand out the entry points if asked. The null pointers therefore show that the renderer goes by
// the extension check and not by whether a lookup succeeds.
TEST_F(RendererWindow, HiddenExtensionsAreNotUsedAndNothingBreaks) {
  hiding = hiding_t{};
  hiding.extensions = {"GL_ARB_multitexture", "GL_EXT_compiled_vertex_array", "GL_EXT_texture_env_add"};
  const std::string printed = reopenWindow(&hidingLoader);
  EXPECT_TRUE(contains(printed, "...GL_ARB_multitexture not found\n")) << printed;
  EXPECT_TRUE(contains(printed, "...GL_EXT_compiled_vertex_array not found\n"));
  EXPECT_TRUE(contains(printed, "...GL_EXT_texture_env_add not found\n"));
  EXPECT_EQ(kglActiveTextureARB, nullptr);
  EXPECT_EQ(kglLockArraysEXT, nullptr);
  EXPECT_EQ(config.texEnvAdd, 0);
  // The info command has to agree with the state checked above, including the drawing path chosen
  // when compiled vertex arrays are missing.
  const std::string info = PrintedBy([] { R_GfxInfoCmd(); });
  EXPECT_TRUE(contains(info, "multitexture: disabled\n"));
  EXPECT_TRUE(contains(info, "compiled vertex arrays: disabled\n"));
  EXPECT_TRUE(contains(info, "texenv add: disabled\n"));
  EXPECT_TRUE(contains(info, "rendering primitives: multiple glArrayElement\n"));
  PrintedBy([&] { drawSomething(api); });
  // Without multitexture the pointer for switching units is null, so selecting unit 1 must not
  // call through it, and the recorded unit must be 0 again at the end.
  GL_SelectTexture(1);
  GL_SelectTexture(0);
  EXPECT_EQ(glState.currentUnit, 0);
}

// Nothing but the version text is changed. The context itself is still the newer one that binds
// glGetStringi in the configuration test, so a null kglGetStringi here shows that the parsed
// version, 2 and 1, decides which lists are bound.
TEST_F(RendererWindow, ADesktopTwoPointOneContextBindsTheDesktopLists) {
  hiding = hiding_t{};
  hiding.version = "2.1 Mesa";
  reopenWindow(&hidingLoader);
  EXPECT_EQ(glimp.desktopMajor, 2);
  EXPECT_EQ(glimp.desktopMinor, 1);
  EXPECT_NE(kglOrtho, nullptr);
  EXPECT_EQ(kglOrthof, nullptr) << "no GL ES list for a desktop context";
  EXPECT_EQ(kglGetStringi, nullptr) << "only for 3.0 and later";
  PrintedBy([&] { drawSomething(api); });
}

using RendererWindowDeathTest = RenderTest;

// EXPECT_EXIT runs the statement in a child process, so the fatal exit ends the child and the test
// goes on. The pattern also fixes the order: the missing function fails mode 0, mode 3 is tried
// next, and the start is given up after that.
TEST_F(RendererWindowDeathTest, AContextWithoutACoreFunctionIsRetriedThenFatal) {
  hiding = hiding_t{};
  hiding.names = {"glClear"};
  EXPECT_EXIT(reopenWindowPrinting(&hidingLoader), testing::ExitedWithCode(3),
              "ERROR: Missing OpenGL function glClear.*"
              "Couldn't get a visual.*"
              "Setting r_mode 0 failed, falling back on r_mode 3.*"
              "GLimp_Init\\(\\) - could not load OpenGL subsystem");
}

TEST_F(RendererWindowDeathTest, RefusedVersionsAreFatal) {
  struct row_t {
    const char* version;
    const char* message;
  };
  // The messages are regular expressions, which is why the brackets of the version texts are
  // escaped. The ES-CM text gets a message of its own, while ES-CL and 1.0 share the one that
  // names the required version.
  const row_t rows[] = {
      {"OpenGL ES-CM 1.1 Mesa", "Unsupported OpenGL Version: OpenGL ES-CM 1.1 Mesa"},
      {"OpenGL ES-CL 1.1", "Unsupported OpenGL Version \\(OpenGL ES-CL 1.1\\), OpenGL 1.1 is required"},
      {"1.0 Mesa", "Unsupported OpenGL Version \\(1.0 Mesa\\), OpenGL 1.1 is required"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.version);
    // Reset in every round, before the child starts, so each row is tried with its own version and
    // nothing else hidden.
    hiding = hiding_t{};
    hiding.version = row.version;
    EXPECT_EXIT(reopenWindowPrinting(&hidingLoader), testing::ExitedWithCode(3), row.message);
  }
}

// The extension is still reported but one of its functions is missing. Unlike a hidden extension,
// which is just left unused, this contradiction ends the program right after the extension was
// announced as used.
TEST_F(RendererWindowDeathTest, CompiledArraysWithoutTheirEntryPointsAreFatal) {
  hiding = hiding_t{};
  hiding.names = {"glUnlockArraysEXT"};
  EXPECT_EXIT(reopenWindowPrinting(&hidingLoader), testing::ExitedWithCode(3),
              "using GL_EXT_compiled_vertex_array.*bad getprocaddress");
}

// Mode 99 is not in the table, so the start goes on with mode 3, 640 x 480 in a window. The host's
// spareGLHook is called once on this path, against 0 calls in the plain start of the configuration
// test.
TEST_F(RendererWindow, AnInvalidModeFallsBackToModeThree) {
  Cvar_AssignString("r_mode", "99");
  const std::string printed = reopenWindow();
  EXPECT_TRUE(contains(printed, "...setting mode 99: invalid mode\n")) << printed;
  EXPECT_TRUE(contains(printed, "...WARNING: could not set the given mode (99)\n"));
  EXPECT_TRUE(contains(printed, "Setting r_mode 99 failed, falling back on r_mode 3\n"));
  EXPECT_EQ(HostCalls().spareGLHook, 1);
  EXPECT_EQ(config.displayWidth, 640);
  EXPECT_EQ(config.displayHeight, 480);
  EXPECT_EQ(config.fullscreen, 0);
  // Puts mode 0 back and reopens, so that the test does not end with the 640 x 480 window.
  Cvar_AssignString("r_mode", "0");
  reopenWindow();
}

TEST_F(RendererWindow, AfterAnAbnormalExitTheSafeModeIsUsed) {
  Cvar_AssignString("com_abnormalExit", "1");
  // Set to 1 first, so that the 0 found below can come from nothing but the safe mode.
  Cvar_AssignString("r_centerWindow", "1");
  reopenWindow();
  EXPECT_EQ(Cvar_ReadInteger("r_mode"), 3);
  EXPECT_EQ(Cvar_ReadInteger("r_fullscreen"), 0);
  EXPECT_EQ(Cvar_ReadInteger("r_centerWindow"), 0);
  // The flag is cleared by the start that acts on it, so the reopen at the end of this test
  // honours r_mode 0 instead of forcing mode 3 again.
  EXPECT_EQ(Cvar_ReadInteger("com_abnormalExit"), 0);
  EXPECT_EQ(config.displayWidth, 640);
  Cvar_AssignString("r_mode", "0");
  reopenWindow();
}

// Changing r_fullscreen does nothing by itself; the request is taken up by RE_FinishFrame. That is
// why each part sets the variables and then runs one empty frame.
TEST_F(RendererWindow, FullscreenIsSwitchedAtFrameEndAndInputReopened) {
  Cvar_AssignString("in_nograb", "1");
  Cvar_AssignString("r_fullscreen", "1");
  std::string printed = PrintedBy([&] {
    api->RE_BeginFrame(0);
    api->RE_FinishFrame(nullptr, nullptr);
  });
  EXPECT_TRUE(contains(printed, "Fullscreen not allowed with in_nograb 1\n"));
  EXPECT_EQ(Cvar_ReadInteger("r_fullscreen"), 0);
  EXPECT_EQ(HostCalls().inputReopen, 0) << "nothing switched";

  // The same request again, now with the grab allowed. The reopen count was 0 after the refused
  // request, so the 1 below belongs to this frame.
  Cvar_AssignString("in_nograb", "0");
  Cvar_AssignString("r_fullscreen", "1");
  PrintedBy([&] {
    api->RE_BeginFrame(0);
    api->RE_FinishFrame(nullptr, nullptr);
  });
  EXPECT_EQ(HostCalls().inputReopen, 1);
  // The request must be marked as handled, or the next frame end would take it for a new one.
  EXPECT_FALSE(rc.r_fullscreen->changed);
  // A switch SDL refuses becomes a video restart; either way input was reopened.
  for (const std::string& text : HostCalls().executed) {
    EXPECT_EQ(text, "vid_restart\n");
  }
  // Goes back to a window through the same frame-end path and then reopens, so that the test does
  // not end in fullscreen.
  Cvar_AssignString("r_fullscreen", "0");
  PrintedBy([&] {
    api->RE_BeginFrame(0);
    api->RE_FinishFrame(nullptr, nullptr);
  });
  reopenWindow();
}

// Tries both ends of the table: 23 is the last mode and 24 the first number past it. -2 lies below
// -1, which is the custom mode and is tested separately.
TEST(RendererModes, TheModeTableAndItsLookup) {
  struct row_t {
    int32_t mode;
    int32_t valid, width, height;
  };
  for (const row_t& row : {row_t{0, 1, 320, 240}, row_t{3, 1, 640, 480}, row_t{9, 1, 1280, 720},
                           row_t{23, 1, 856, 480}, row_t{24, 0, 0, 0}, row_t{-2, 0, 0, 0}}) {
    SCOPED_TRACE(row.mode);
    int32_t width = 0, height = 0;
    float aspect = 0;
    EXPECT_EQ(R_LookupVideoMode(&width, &height, &aspect, row.mode), row.valid);
    // For a refused mode just the return value is checked; the zeros in its row are fillers that
    // are not compared.
    if (row.valid) {
      EXPECT_EQ(width, row.width);
      EXPECT_EQ(height, row.height);
      EXPECT_FLOAT_EQ(aspect, static_cast<float>(row.width) / row.height);
    }
  }
}

// Mode -1 takes its size from the custom variables. The aspect counts the pixel shape too: 1000 /
// (500 * 2) is 1.0, where the plain size would give 2.0.
TEST_F(RendererWindow, CustomModeAndTheModeList) {
  Cvar_AssignString("r_customwidth", "1000");
  Cvar_AssignString("r_customheight", "500");
  Cvar_AssignString("r_customPixelAspect", "2");
  int32_t width = 0, height = 0;
  float aspect = 0;
  ASSERT_EQ(R_LookupVideoMode(&width, &height, &aspect, -1), 1);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 500);
  EXPECT_FLOAT_EQ(aspect, 1.0f);
  const std::string list = PrintedBy([] { R_ModeListCmd(); });
  // rfind with position 0 can match at the very start and nowhere else, so this tests how the list
  // begins.
  EXPECT_EQ(list.rfind("\nMode  0: 320x240\nMode  1: 400x300\n", 0), 0u);
  EXPECT_TRUE(contains(list, "Mode 23: 856x480 (wide)\n\n"));
}

// A byte times 257 repeats it in both halves of the 16-bit value, 10 giving 0x0A0A and 255 giving
// 0xFFFF. An entry lower than the one before it is raised to that one, so the ramp can stay level
// but not fall.
TEST(RendererGamma, RampsAreBytesTimes257AndNeverDecrease) {
  uint8_t red[256], green[256], blue[256];
  for (int32_t i = 0; i < 256; i++) {
    red[i] = green[i] = blue[i] = static_cast<uint8_t>(i);
  }
  // Red now begins 10, 5, 20, 3, 4. The 5 is raised to the 10, and the 20 holds the entries up to
  // index 20 at 0x1414; index 21 is the first above it.
  red[0] = 10;
  red[1] = 5;
  red[2] = 20;
  // The last green entry drops to 0 and must be raised to the entry for 254, 0xFEFE. Blue stays a
  // straight line as the control.
  green[255] = 0;
  const uint8_t* const tables[3] = {red, green, blue};
  uint16_t ramps[3][256];
  GLimp_BuildGammaRamps(tables, ramps);
  EXPECT_EQ(ramps[0][0], 0x0A0A);
  EXPECT_EQ(ramps[0][1], 0x0A0A);
  EXPECT_EQ(ramps[0][2], 0x1414);
  EXPECT_EQ(ramps[0][3], 0x1414) << "3 x 257 is below the entry before it";
  EXPECT_EQ(ramps[0][21], 0x1515);
  EXPECT_EQ(ramps[1][255], ramps[1][254]);
  EXPECT_EQ(ramps[2][128], 0x8080);
}

// The two 16:9 modes match the display's aspect and come first, the smaller area leading: 921600
// pixels before 2073600. 1280 x 1024 has an aspect of 1.25 and goes last, although its area lies
// between them.
TEST(RendererModes, DisplayModesSortByAspectThenArea) {
  glimp.displayAspect = 16.0f / 9.0f;
  std::vector<videoModeSize_t> modes = {{0, 0, 1280, 1024}, {0, 0, 1920, 1080}, {0, 0, 1280, 720}};
  // GLimp_ModeOrder answers with a sign, negative when the first mode goes ahead, so the sort
  // needs it turned into a yes or no.
  std::stable_sort(modes.begin(), modes.end(),
                   [](const videoModeSize_t& a, const videoModeSize_t& b) { return GLimp_ModeOrder(a, b) < 0; });
  EXPECT_EQ(modes[0].width, 1280);
  EXPECT_EQ(modes[0].height, 720);
  EXPECT_EQ(modes[1].width, 1920);
  EXPECT_EQ(modes[2].width, 1280);
  EXPECT_EQ(modes[2].height, 1024);
}

}  // namespace
}  // namespace rendertest
