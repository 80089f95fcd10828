// The back end and its GL state cache: calls skipped when cached, bad state words and
// units, culling in mirrors, 2D batches, raw cinematic frames, cleared views, the
// collision model's debug polygons, the GL error checks; and the reference pictures.
#include <cstring>
#include <vector>

#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererBackEnd = RenderTest;
using RendererBackEndDeathTest = RenderTest;

// Counting stand-ins put in place of bound entry points for one test.
struct counts_t {
  int32_t depthMask = 0, depthFunc = 0, blendFunc = 0, enable = 0, disable = 0, cullFace = 0, texSubImage = 0;
  GLenum lastCullFace = 0;
};
// Shared at file scope because the replacements are lambdas without captures, the only kind that
// converts to a plain function pointer.
counts_t counts;
decltype(kglDepthMask) realDepthMask;
decltype(kglDepthFunc) realDepthFunc;
decltype(kglBlendFunc) realBlendFunc;
decltype(kglEnable) realEnable;
decltype(kglDisable) realDisable;
decltype(kglCullFace) realCullFace;
decltype(kglTexSubImage2D) realTexSubImage;

// Swaps the counters in for its lifetime and restores the real entry points on destruction, also
// when a test returns early. Only one may exist at a time: a second would save the first's lambdas
// as the real functions, and each would then call itself without end.
class CountingCalls {
 public:
  CountingCalls() {
    counts = counts_t{};
    // exchange installs the counter and hands back the old pointer in one step. The lambda looks
    // up the saved pointer when it is called, by which time it has been set.
    realDepthMask = std::exchange(kglDepthMask, [](GLboolean flag) { counts.depthMask++, realDepthMask(flag); });
    realDepthFunc = std::exchange(kglDepthFunc, [](GLenum f) { counts.depthFunc++, realDepthFunc(f); });
    realBlendFunc = std::exchange(kglBlendFunc, [](GLenum s, GLenum d) { counts.blendFunc++, realBlendFunc(s, d); });
    realEnable = std::exchange(kglEnable, [](GLenum c) { counts.enable++, realEnable(c); });
    realDisable = std::exchange(kglDisable, [](GLenum c) { counts.disable++, realDisable(c); });
    realCullFace = std::exchange(kglCullFace, [](GLenum m) {
      counts.cullFace++;
      counts.lastCullFace = m;
      realCullFace(m);
    });
    realTexSubImage = std::exchange(kglTexSubImage2D, [](GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h,
                                                         GLenum f, GLenum ty, const void* p) {
      counts.texSubImage++;
      realTexSubImage(t, l, x, y, w, h, f, ty, p);
    });
  }
  ~CountingCalls() {
    kglDepthMask = realDepthMask;
    kglDepthFunc = realDepthFunc;
    kglBlendFunc = realBlendFunc;
    kglEnable = realEnable;
    kglDisable = realDisable;
    kglCullFace = realCullFace;
    kglTexSubImage2D = realTexSubImage;
  }
  // Texture uploads are left out, as this sums only the state calls the cache is meant to save.
  int32_t total() const {
    return counts.depthMask + counts.depthFunc + counts.blendFunc + counts.enable + counts.disable + counts.cullFace;
  }
};

TEST_F(RendererBackEnd, TheStateWordCallsGLOnlyForWhatChanged) {
  // Puts a known word in the cache before counting starts, so calls needed to leave the earlier
  // state are not counted.
  GL_State(0x10065);
  CountingCalls counting;
  GL_State(0x10065);
  EXPECT_EQ(counting.total(), 0) << "cached";
  GL_State(0x10165);
  EXPECT_EQ(counting.total(), 1);
  EXPECT_EQ(counts.depthMask, 1);
  // The counters add up over the whole test. This word swaps 0x10000 for 0x20000, which costs one
  // depth function call and one enable, while the depth mask bit from the step before stays as it
  // was.
  GL_State(0x20165);
  EXPECT_EQ(counts.depthFunc, 1);
  EXPECT_EQ(counts.enable, 1) << "depth test back on";
  GL_State(0x20100);
  EXPECT_EQ(counts.disable, 1) << "blend off";
  // The blend factors stayed the same until the last word dropped them, and turning blending off
  // needs only the disable, so no factor call is expected at any point.
  EXPECT_EQ(counts.blendFunc, 0);
  EXPECT_EQ(glState.stateBits, 0x20100u);
}

TEST_F(RendererBackEnd, BadStateWordsUnitsAndEnvironmentsAreDropErrors) {
  EXPECT_EQ(DropTextOf([] { GL_State(0x2A); }), "GL_State: invalid src blend state bits");
  EXPECT_EQ(DropTextOf([] { GL_State(0x92); }), "GL_State: invalid dst blend state bits");
  EXPECT_EQ(DropTextOf([] { GL_SelectTexture(2); }), "GL_SelectTexture: unit = 2");
  // The message prints the value in decimal: 0x1234 is 4660.
  EXPECT_EQ(DropTextOf([] { GL_TexEnv(0x1234); }), "GL_TexEnv: invalid env '4660' passed");
  GL_TexEnv(GL_MODULATE);
}

TEST_F(RendererBackEnd, MirrorsCullTheOtherFace) {
  CountingCalls counting;
  struct row_t {
    int32_t mirrored, cullType;
    GLenum face;
  };
  // Each cull type appears with and without the mirror flag, and the flag alone must swap the
  // face.
  for (const row_t& row : {row_t{0, CT_FRONT_SIDED, GL_FRONT}, row_t{1, CT_FRONT_SIDED, GL_BACK},
                           row_t{0, CT_BACK_SIDED, GL_BACK}, row_t{1, CT_BACK_SIDED, GL_FRONT}}) {
    backEnd.view.isMirror = row.mirrored;
    // -1 stands for no cull type used here, so the cache cannot skip the call and each row reaches
    // GL.
    glState.cullType = -1;
    GL_SetCullMode(row.cullType);
    EXPECT_EQ(counts.lastCullFace, row.face) << row.mirrored << " " << row.cullType;
  }
  const int32_t calls = counts.cullFace;
  // The last row left this same cull type in the cache, and the mirror flag is still set, so no
  // call should follow.
  GL_SetCullMode(CT_BACK_SIDED);
  EXPECT_EQ(counts.cullFace, calls) << "cached";
  backEnd.view.isMirror = 0;
}

TEST_F(RendererBackEnd, PicturesWithOneShaderShareABatch) {
  api->RE_BeginFrame(0);
  api->RE_DrawStretchedPic(0, 0, 10, 10, 0, 0, 1, 1, 0);
  api->RE_DrawStretchedPic(20, 0, 10, 10, 0, 0, 1, 1, 0);
  // Cleared after the pictures are queued, so the figures below come from the flush: two pictures
  // of 4 vertexes and 6 indexes each in a single batch.
  backEnd.pc = backEndCounters_t{};
  flush();
  EXPECT_EQ(backEnd.pc.shaders, 1);
  EXPECT_EQ(backEnd.pc.vertexes, 8);
  EXPECT_EQ(backEnd.pc.indexes, 12);
  // The tessellator's arrays still hold the batch after it is drawn. The second picture repeats
  // the first one's pattern with 4 added to each index.
  EXPECT_EQ(std::vector<int32_t>(tess.indexes, tess.indexes + 12),
            (std::vector<int32_t>{3, 0, 2, 2, 0, 1, 7, 4, 6, 6, 4, 5}));
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererBackEnd, ABatchFlushesBeforeItsLimits) {
  api->RE_BeginFrame(0);
  for (int32_t i = 0; i < 300; i++) {
    api->RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, 0);
  }
  backEnd.pc = backEndCounters_t{};
  flush();
  // 249 pictures make 996 vertexes; the 250th would reach 1000.
  EXPECT_EQ(backEnd.pc.shaders, 2);
  // 249 pictures go in the first batch and the other 51 in the second: 996 + 204 = 1200, so the
  // split loses none and draws none twice.
  EXPECT_EQ(backEnd.pc.vertexes, 1200);
  EXPECT_EQ(tess.positions[SHADER_MAX_VERTEXES - 1][0], 0.0f);
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererBackEnd, TriangleOutlinesAreDrawnOverABatch) {
  Cvar_AssignString("r_showtris", "1");
  api->RE_BeginFrame(0);
  // Runs the queued commands before the direct GL calls below. Otherwise work queued by the frame
  // start would execute after the clear and could undo it.
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // A black picture on a black screen leaves the outlines as the only thing that can show up
  // white.
  const float black[4] = {0, 0, 0, 1};
  api->RE_SetDrawColor(black);
  // A 2D shader made from the white image takes the draw colour from its vertexes.
  api->RE_DrawStretchedPic(40, 40, 100, 100, 0, 0, 1, 1, api->RE_RegisterShaderMipped("*white"));
  flush();
  // The picture is black; its diagonal (the two triangles' shared edge) is white.
  EXPECT_EQ(Probe(90, 90), (rgb_t{255, 255, 255}));
  // Inside the picture but away from both its diagonals, which shows that lines were drawn over it
  // and not a filled white shape.
  EXPECT_EQ(Probe(110, 60), (rgb_t{0, 0, 0}));
  EXPECT_EQ(glState.stateBits, GLS_POLYMODE_LINE | GLS_DEPTHMASK_TRUE);
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  Cvar_AssignString("r_showtris", "0");
}

// Red rises from left to right, green from top to bottom, and blue alternates like a checker. Four
// columns give reds of 0, 85, 170 and 255. The divisor falls back to 1 for a single row or column,
// which would otherwise divide by zero. In the square, even-sized patterns used here, the first
// pixel is black and the last is yellow.
std::vector<uint8_t> pattern(int32_t cols, int32_t rows) {
  std::vector<uint8_t> rgba(static_cast<size_t>(cols) * rows * 4);
  for (int32_t y = 0; y < rows; y++) {
    for (int32_t x = 0; x < cols; x++) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * cols + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (cols > 1 ? cols - 1 : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (rows > 1 ? rows - 1 : 1));
      p[2] = static_cast<uint8_t>(((x + y) & 1) ? 255 : 0);
      p[3] = 255;
    }
  }
  return rgba;
}

TEST_F(RendererBackEnd, RawFramesMustBePowersOfTwo) {
  const std::vector<uint8_t> big = pattern(320, 240);
  EXPECT_EQ(DropTextOf([&] { api->Draw_StretchRaw(0, 0, 320, 240, 320, 240, big.data(), 0, 1); }),
            "Draw_StretchRaw: size not a power of 2: 320 by 240");
  const std::vector<uint8_t> frame256 = pattern(256, 256);
  CountingCalls counting;
  // The last argument says whether the frame's data changed. The three calls cover a new size, an
  // unchanged frame and a changed frame of the same size, and only the last may update the texture
  // in place.
  api->Draw_StretchRaw(0, 0, 320, 240, 256, 256, frame256.data(), 0, 1);
  EXPECT_EQ(tr.scratchImage[0]->width, 256);
  EXPECT_EQ(tr.scratchImage[0]->gpuHeight, 256);
  EXPECT_EQ(counts.texSubImage, 0) << "a new size is a whole upload";
  api->Draw_StretchRaw(0, 0, 320, 240, 256, 256, frame256.data(), 0, 0);
  EXPECT_EQ(counts.texSubImage, 0) << "not dirty: nothing uploaded";
  api->Draw_StretchRaw(0, 0, 320, 240, 256, 256, frame256.data(), 0, 1);
  EXPECT_EQ(counts.texSubImage, 1);
  // The frame's corners, half a texel in, and a black and white checker between.
  const rgb_t corner = Probe(0, 0);
  // Blue is left out because the checker changes it from texel to texel. Red and green together
  // may be off by 4 at either end: up to 4 here, and at least 506 of 510 in the far corner.
  EXPECT_LE(corner.r + corner.g, 4);
  const rgb_t far = Probe(319, 239);
  EXPECT_GE(far.r + far.g, 506);
}

// ---- Pictures compared with references ---------------------------------------------------

// Whether each channel is within `tolerance` of the expected one: for probes on
// filtered pictures, whose exact values the references hold.
testing::AssertionResult near(const rgb_t& actual, const rgb_t& expected, int32_t tolerance) {
  // The tolerance is inclusive and applies to each channel alone, so errors in different channels
  // are not added up.
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "(" << actual.r << ", " << actual.g << ", " << actual.b << ") is not near ("
                                     << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

// Starts a frame on a pink screen: the frame start's own clear (r_clear) keeps to the
// scissor box the last view left, so a test that wants the whole screen known clears it.
void beginOnPink(const refApi_t* api) {
  api->RE_BeginFrame(0);
  // The clear below goes straight to GL, so queued work has to run first or it could draw over the
  // pink.
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(1, 0, 0.5f, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

TEST_F(RendererBackEnd, ClearingAtTheDrawBufferShowsPink) {
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  // Fills the screen with blue first, so that pink found later can only come from the frame start
  // and not from an earlier test. The full scissor box set above also lets that clear reach the
  // whole screen.
  kglClearColor(0, 0, 1, 1);
  kglClear(GL_COLOR_BUFFER_BIT);
  Cvar_AssignString("r_clear", "1");
  api->RE_BeginFrame(0);
  flush();
  EXPECT_EQ(Probe(160, 120), (rgb_t{255, 0, 128}));
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  Cvar_AssignString("r_clear", "0");
}

TEST_F(RendererBackEnd, ReferencePictures2D) {
  beginOnPink(api);
  const float red[4] = {1, 0, 0, 1};
  const float blue[4] = {0.25f, 0.5f, 1, 1};
  api->RE_SetDrawColor(red);
  // The white image's 2D shader takes the draw colour; the default shader does not.
  api->RE_DrawStretchedPic(20, 20, 100, 80, 0, 0, 1, 1, api->RE_RegisterShaderMipped("*white"));
  api->RE_SetDrawColor(nullptr);
  api->RE_DrawStretchedPic(140, 40, 160, 160, 0, 0, 1, 1, 0);
  api->RE_SetDrawColor(blue);
  // Drawn with the default shader under a blue draw colour, which must have no effect. It overlaps
  // the top of the larger picture, so the probes of that one stay below it.
  api->RE_DrawStretchedPic(200, 10, 64, 64, 0, 0, 2, 2, 0);
  flush();
  EXPECT_EQ(Probe(5, 5), (rgb_t{255, 0, 128})) << "cleared pink around the pictures";
  EXPECT_EQ(Probe(70, 60), (rgb_t{255, 0, 0})) << "white, tinted red";
  EXPECT_EQ(Probe(220, 120), (rgb_t{32, 32, 32})) << "the default image, untinted";
  EXPECT_EQ(Probe(141, 199), (rgb_t{255, 255, 255})) << "its white ring";
  // The single probes come first because they name the part that went wrong; the reference then
  // covers the rest of the picture.
  EXPECT_EQ(CompareWithReference("pictures_2d", ReadBack()), "");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererBackEnd, ReferenceRawFrames) {
  beginOnPink(api);
  const std::vector<uint8_t> big = pattern(4, 4);
  const std::vector<uint8_t> small = pattern(2, 2);
  api->Draw_StretchRaw(10, 10, 128, 96, 4, 4, big.data(), 0, 1);
  // The second frame goes to another scratch image, so both sizes can be drawn in one flush
  // without replacing each other's texture.
  api->Draw_StretchRaw(200, 150, 100, 70, 2, 2, small.data(), 1, 1);
  EXPECT_TRUE(near(Probe(10, 10), rgb_t{0, 0, 0}, 8));
  // The last pixel of the first frame: 10 + 128 - 1 across and 10 + 96 - 1 down. It is yellow
  // because the pattern's last texel has full red and green and no blue.
  EXPECT_TRUE(near(Probe(137, 105), rgb_t{255, 255, 0}, 8));
  EXPECT_TRUE(near(Probe(299, 219), rgb_t{255, 255, 0}, 8));
  EXPECT_EQ(Probe(160, 5), (rgb_t{255, 0, 128}));
  EXPECT_EQ(CompareWithReference("raw_frames", ReadBack()), "");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

// Steps of 5 walk the diagonal of a 4 x 4 matrix, making both matrices the identity. The y is
// counted from the bottom as in GL, while Probe counts from the top.
viewDef_t viewAt(int32_t x, int32_t y, int32_t width, int32_t height) {
  viewDef_t view{};
  view.viewportX = x;
  view.viewportY = y;
  view.viewportWidth = width;
  view.viewportHeight = height;
  for (int32_t i = 0; i < 4; i++) {
    view.projectionMatrix[i * 5] = 1;
    view.world.modelMatrix[i * 5] = 1;
  }
  return view;
}

TEST_F(RendererBackEnd, ReferenceClearedViews) {
  Cvar_AssignString("r_fastsky", "1");
  beginOnPink(api);
  sceneRecord_t hyperspace{};
  hyperspace.viewFlags = RDF_HYPERSPACE;
  // The scene time becomes the grey level and wraps at 256, so 384 must give 128. The extra 256
  // checks the wrap.
  hyperspace.time = 128 + 256;
  // With y 130 and height 90 on a screen 240 high, this view covers rows 20 to 109 from the top,
  // which is where the probe at row 60 looks.
  R_QueueEmptyViewForTests(hyperspace, viewAt(20, 130, 120, 90));
  sceneRecord_t world{};
  R_QueueEmptyViewForTests(world, viewAt(180, 20, 100, 100));
  sceneRecord_t noWorld{};
  noWorld.viewFlags = RDF_NOWORLDMODEL;
  R_QueueEmptyViewForTests(noWorld, viewAt(10, 10, 40, 40));
  flush();
  EXPECT_EQ(Probe(80, 60), (rgb_t{128, 128, 128})) << "hyperspace grey from the scene time";
  EXPECT_EQ(Probe(230, 170), (rgb_t{0, 0, 0})) << "fast sky clears the view black";
  EXPECT_EQ(Probe(30, 210), (rgb_t{255, 0, 128})) << "no world: the colour is left alone";
  // Hyperspace was the first of the three views, so its flag must not stay set through the ones
  // after it.
  EXPECT_EQ(backEnd.isHyperspace, 0);
  EXPECT_EQ(CompareWithReference("cleared_views", ReadBack()), "");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  Cvar_AssignString("r_fastsky", "0");
}

TEST_F(RendererBackEnd, DebugPolygonsAreDrawnOnlyWhenAsked) {
  beginOnPink(api);
  api->RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, 0);
  // Three points of x, y and z, forming a triangle with its flat edge at y 40. Colour 4 comes out
  // as blue.
  HostCalls().debugPolygon = {40, 40, 0, 200, 40, 0, 120, 200, 0};
  HostCalls().debugColor = 4;
  R_DrawDebugSurfaces();
  EXPECT_EQ(HostCalls().emitDebugPolygons, 0) << "r_debugSurface 0 leaves the collision model alone";
  Cvar_AssignString("r_debugSurface", "1");
  // The same call as before with only the cvar changed, so the host's count going from 0 to 1 is
  // due to the cvar alone.
  R_DrawDebugSurfaces();
  EXPECT_EQ(HostCalls().emitDebugPolygons, 1);
  // Blue added to the pink clear inside, then a white outline in front of everything.
  EXPECT_EQ(Probe(120, 100), (rgb_t{255, 0, 255}));
  // On the triangle's edge from (40, 40) to (200, 40), so it shows the outline; the next probe
  // lies outside and must still be pink.
  EXPECT_EQ(Probe(120, 40), (rgb_t{255, 255, 255}));
  EXPECT_EQ(Probe(300, 220), (rgb_t{255, 0, 128}));
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  Cvar_AssignString("r_debugSurface", "0");
}

TEST_F(RendererBackEnd, TheImageBrowserDrawsEveryImageInItsCell) {
  beginOnPink(api);
  const std::string printed = PrintedBy([] { RB_DrawAllImages(); });
  EXPECT_EQ(printed, "0 msec to draw all images\n");
  // Cells of 16 x 16 pixels, blended as 2D pictures are: the default image (an opaque
  // white ring, grey of alpha 32 inside), then white; 34 images fill the first row and
  // part of the second; below them the screen was cleared.
  EXPECT_EQ(Probe(0, 0), (rgb_t{255, 255, 255}));
  // Blending grey 32 at alpha 32 over pink gives a red of 255 * 223 / 255 + 32 * 32 / 255, about
  // 227, and a green of about 4.
  EXPECT_TRUE(near(Probe(8, 8), rgb_t{227, 4, 118}, 2));
  EXPECT_EQ(Probe(24, 8), (rgb_t{255, 255, 255}));
  // A row holds 320 / 16 = 20 cells, so 34 images end within the second row and y 40 falls in the
  // empty third.
  EXPECT_EQ(Probe(8, 40), (rgb_t{255, 0, 128}));
  Cvar_AssignString("r_showImages", "2");
  PrintedBy([] { RB_DrawAllImages(); });
  // The image takes half a pixel of its 16-pixel cell, so the cell's middle shows the clear
  // colour.
  EXPECT_EQ(Probe(8, 8), (rgb_t{255, 0, 128})) << "scaled by 16/512, the default image is a speck";
  Cvar_AssignString("r_showImages", "0");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  // The end of registration runs the browser too, even with the cvar back at 0, so the message
  // appears again. After the shutdown below, the same call must print nothing.
  EXPECT_EQ(PrintedBy([&] { api->RE_FinishRegistration(); }), "0 msec to draw all images\n");
  PrintedBy([&] { api->RE_Shutdown(1); });
  EXPECT_EQ(PrintedBy([&] { api->RE_FinishRegistration(); }), "") << "no window, nothing drawn";
  // Brings the renderer back up, since the test itself shut it down.
  start();
}

// ---- GL errors --------------------------------------------------------------------------

GLenum pendingError = 0;
// Hands out the pending error once and then reports none, as GL does when its error flag is read.
GLenum fakeGetError() { return std::exchange(pendingError, 0); }

TEST_F(RendererBackEnd, GLErrorsAreIgnoredByDefault) {
  kglEnable(0xFFFF);
  GL_CheckErrors();
  // A clean result here shows that GL_CheckErrors took the error off GL's flag and did not just
  // leave it there.
  EXPECT_EQ(kglGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "read and ignored";
}

TEST_F(RendererBackEndDeathTest, GLErrorsAreFatalWhenNotIgnored) {
  // Set before the exit checks, because each one runs its statement in a child process that starts
  // from this state. The errors raised there and the replaced kglGetError never reach this
  // process, so only the cvar has to be put back.
  Cvar_AssignString("r_ignoreGLErrors", "0");
  EXPECT_EXIT(
      {
        kglEnable(0xFFFF);
        GL_CheckErrors();
      },
      testing::ExitedWithCode(3), "GL_CheckErrors: GL_INVALID_ENUM");
  // 0x506 is reported as a plain decimal number, 1286, where the invalid enum above was reported
  // by name.
  EXPECT_EXIT(
      {
        kglGetError = fakeGetError;
        pendingError = 0x506;
        GL_CheckErrors();
      },
      testing::ExitedWithCode(3), "GL_CheckErrors: 1286");
  // Here the frame start finds the error by its own check, which prints the code in hexadecimal.
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(
      {
        kglEnable(0xFFFF);
        api->RE_BeginFrame(0);
      },
      testing::ExitedWithCode(3), "RE_BeginFrame\\(\\) - glGetError\\(\\) failed \\(0x500\\)!");
  Cvar_AssignString("r_ignoreGLErrors", "1");
}

}  // namespace
}  // namespace rendertest
