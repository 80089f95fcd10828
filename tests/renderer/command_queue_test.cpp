// The command list and the frame entries: records, the full list, bad sizes, buffer
// selection, stereo and anaglyph, overdraw measuring, skipping the back end, r_speeds.
#include <cstring>

#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererQueue = RenderTest;
using RendererQueueDeathTest = RenderTest;

// Exercises the renderer's command list by calling the drawing and frame entry points and then
// reading back the raw bytes they queued. Records lie back to back at padded offsets, so a test
// finds the second one by adding up the padded sizes of those before it. RE_BeginFrame opens a
// frame and puts the first records in an empty list, pictures follow, and RE_FinishFrame or
// flush() runs the list and leaves it empty. Settings and the glConfig fields are shared state, so
// tests that change them put them back.
renderCommandList_t& list() { return frame.frameData->commands; }
template <typename Record>
const Record& recordAt(int32_t offset) {
  return *reinterpret_cast<const Record*>(list().commandBytes + offset);
}
// Rounds up to a whole number of alignment units. With an alignment of 8, 20 bytes give (20 + 7) /
// 8 * 8 = 24.
constexpr int32_t aligned(size_t bytes) {
  return static_cast<int32_t>((bytes + COMMAND_ALIGN - 1) / COMMAND_ALIGN * COMMAND_ALIGN);
}

TEST_F(RendererQueue, ColourAndPictureRecordsCarryTheirArguments) {
  // A null colour is queued as opaque white, not skipped, so the picture's record comes third.
  api->RE_SetDrawColor(nullptr);
  const float half[4] = {0.5f, 0.25f, 1.0f, 0.75f};
  api->RE_SetDrawColor(half);
  PrintedBy([&] { api->RE_DrawStretchedPic(1, 2, 3, 4, 0.1f, 0.2f, 0.3f, 0.4f, 5); });
  // These references point into the list's own bytes, so they are read before flush() empties it
  // for reuse.
  const auto& white = recordAt<setColorCommand_t>(0);
  EXPECT_EQ(white.commandId, RCMD_SET_COLOUR);
  for (float c : white.color) {
    EXPECT_EQ(c, 1.0f);
  }
  const auto& colour = recordAt<setColorCommand_t>(aligned(sizeof(setColorCommand_t)));
  EXPECT_EQ(std::memcmp(colour.color, half, sizeof(half)), 0);
  const auto& picture = recordAt<stretchPicCommand_t>(2 * aligned(sizeof(setColorCommand_t)));
  EXPECT_EQ(picture.commandId, RCMD_STRETCH_PIC);
  EXPECT_EQ(picture.shader, tr.defaultShader) << "a bad handle gives the default shader";
  EXPECT_EQ(picture.x, 1);
  EXPECT_EQ(picture.h, 4);
  EXPECT_EQ(picture.s1, 0.1f);
  EXPECT_EQ(picture.t2, 0.4f);
  EXPECT_EQ(list().used, 2 * aligned(sizeof(setColorCommand_t)) + aligned(sizeof(stretchPicCommand_t)));
  flush();
  EXPECT_EQ(list().used, 0);
}

TEST_F(RendererQueue, NothingIsQueuedWhileNotRegistered) {
  PrintedBy([&] { api->RE_Shutdown(0); });
  // With the renderer shut down, each of these calls has to return without touching the list.
  api->RE_SetDrawColor(nullptr);
  api->RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, 0);
  api->RE_BeginFrame(0);
  RE_CaptureVideoFrame(1, 1, nullptr, nullptr, 0);
  const int32_t frames = tr.frameCount;
  api->RE_FinishFrame(nullptr, nullptr);
  EXPECT_EQ(list().used, 0);
  EXPECT_EQ(tr.frameCount, frames);
  start();
}

TEST_F(RendererQueue, AFullListDropsPicturesButTheSwapStillFits) {
  api->RE_BeginFrame(0);
  const int32_t start = list().used;
  const int32_t size = aligned(sizeof(stretchPicCommand_t));
  int32_t accepted = 0;
  // Ten pictures more than an empty list could hold, so the last calls are sure to be refused.
  for (int32_t i = 0; i < MAX_RENDER_COMMANDS / size + 10; i++) {
    const int32_t before = list().used;
    api->RE_DrawStretchedPic(0, 0, 1, 1, 0, 0, 1, 1, 0);
    // Growth of the used count is the sign that a picture was taken; a dropped one leaves it as it
    // was.
    accepted += list().used != before ? 1 : 0;
  }
  // Every picture kept room for the swap record and the end id.
  EXPECT_EQ(accepted, (MAX_RENDER_COMMANDS - start - COMMAND_ALIGN - 4) / size);
  EXPECT_LE(list().used + COMMAND_ALIGN + 4, MAX_RENDER_COMMANDS);
  // A direct request is held to the same limit as the pictures.
  EXPECT_EQ(R_AllocCommand(size), nullptr);
  // Starts at -1, so the later check proves that RE_FinishFrame wrote a time even with the list
  // full.
  int32_t back = -1;
  PrintedBy([&] { api->RE_FinishFrame(nullptr, &back); });
  EXPECT_EQ(list().used, 0);
  EXPECT_GE(back, 0);
}

TEST_F(RendererQueue, ARequestThatDoesNotFitIsRefused) {
  api->RE_SetDrawColor(nullptr);
  // This size fails because the colour record already takes up room. The next request also leaves
  // out that record and a few spare bytes, and fits.
  EXPECT_EQ(R_GetCommandBuffer(MAX_RENDER_COMMANDS - 8, 0), nullptr);
  EXPECT_NE(R_GetCommandBuffer(MAX_RENDER_COMMANDS - 8 - 8 - 4 - aligned(sizeof(setColorCommand_t)), 0), nullptr);
}

TEST_F(RendererQueueDeathTest, ARequestLargerThanAnyListIsFatal) {
  // Three bytes short of the whole list is fatal, while eight bytes short merely returned null
  // above. The call runs in a child process, so its exit does not end the test run.
  EXPECT_EXIT(R_GetCommandBuffer(MAX_RENDER_COMMANDS - 3, 0), testing::ExitedWithCode(3),
              "R_GetCommandBuffer: bad size 262144");
}

TEST_F(RendererQueue, FrameStartSelectsTheDrawBuffer) {
  struct row_t {
    const char* drawBuffer;
    int32_t buffer;
  };
  // The lower-case row shows that the buffer's name is matched without regard to case.
  for (const row_t& row : {row_t{"GL_BACK", GL_BACK}, row_t{"gl_front", GL_FRONT}, row_t{"GL_FRONT", GL_FRONT}}) {
    SCOPED_TRACE(row.drawBuffer);
    Cvar_AssignString("r_drawBuffer", row.drawBuffer);
    const int32_t frames = tr.frameCount;
    api->RE_BeginFrame(0);
    EXPECT_EQ(tr.frameCount, frames + 1);
    EXPECT_EQ(recordAt<drawBufferCommand_t>(0).commandId, RCMD_DRAW_BUFFER);
    EXPECT_EQ(recordAt<drawBufferCommand_t>(0).buffer, row.buffer);
    EXPECT_EQ(tr.scene.stereoFrame, 0);
    // Ending the frame empties the list, so the next row finds its draw buffer record at offset 0
    // again.
    PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  }
}

TEST_F(RendererQueue, AnaglyphEyesGetTheirMasks) {
  Cvar_AssignString("r_anaglyphMode", "1");
  api->RE_BeginFrame(1);
  EXPECT_EQ(recordAt<drawBufferCommand_t>(0).buffer, GL_BACK);
  const auto& left = recordAt<colorMaskCommand_t>(aligned(sizeof(drawBufferCommand_t)));
  EXPECT_EQ(left.commandId, RCMD_COLOUR_MASK);
  // Compared as four raw bytes, since the zeros inside would end a string comparison early. The
  // left eye writes red and alpha, the right eye green, blue and alpha.
  EXPECT_EQ(std::memcmp(left.rgba, "\1\0\0\1", 4), 0);
  EXPECT_EQ(tr.scene.stereoFrame, 1);
  flush();
  // The second eye shares the frame with the first: its list opens with a depth clear where the
  // left eye's had the draw buffer.
  api->RE_BeginFrame(2);
  EXPECT_EQ(recordAt<clearDepthCommand_t>(0).commandId, RCMD_CLEAR_DEPTH);
  const auto& right = recordAt<colorMaskCommand_t>(aligned(sizeof(clearDepthCommand_t)));
  EXPECT_EQ(std::memcmp(right.rgba, "\0\1\1\1", 4), 0);
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  Cvar_AssignString("r_anaglyphMode", "0");
  // A frame in mode 0 has to pass before the setting's changed flag is clear again.
  api->RE_BeginFrame(0);
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  EXPECT_FALSE(rc.r_anaglyphMode->changed);
}

TEST(RendererAnaglyph, MasksOfEveryMode) {
  struct row_t {
    int32_t mode;
    const char* left;
    const char* right;
  };
  // Modes 5 and 8 are modes 1 and 4 with the two eyes' masks exchanged.
  const row_t rows[] = {
      {1, "\1\0\0\1", "\0\1\1\1"}, {2, "\1\0\0\1", "\0\0\1\1"}, {3, "\1\0\0\1", "\0\1\0\1"},
      {4, "\0\1\0\1", "\1\0\1\1"}, {5, "\0\1\1\1", "\1\0\0\1"}, {8, "\1\0\1\1", "\0\1\0\1"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.mode);
    uint8_t mask[4];
    R_AnaglyphColourMask(mask, 1, row.mode);
    EXPECT_EQ(std::memcmp(mask, row.left, 4), 0);
    R_AnaglyphColourMask(mask, 2, row.mode);
    EXPECT_EQ(std::memcmp(mask, row.right, 4), 0);
  }
}

TEST_F(RendererQueueDeathTest, StereoFramesThatDoNotMatchTheModeAreFatal) {
  EXPECT_EXIT(api->RE_BeginFrame(1), testing::ExitedWithCode(3),
              "RE_BeginFrame: Stereo is disabled, but stereoFrame was 1");
  // Set in the parent before the second check, so the child process starts with anaglyph on.
  Cvar_AssignString("r_anaglyphMode", "1");
  EXPECT_EXIT(api->RE_BeginFrame(0), testing::ExitedWithCode(3),
              "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0");
  Cvar_AssignString("r_anaglyphMode", "0");
}

TEST_F(RendererQueue, OverdrawNeedsStencilBits) {
  glConfig.stencilBits = 0;
  Cvar_AssignString("r_measureOverdraw", "1");
  const std::string printed = PrintedBy([&] { api->RE_BeginFrame(0); });
  EXPECT_EQ(printed, "Warning: not enough stencil bits to measure overdraw: 0\n");
  // The refused setting is switched off, which is why the next frame has nothing left to warn
  // about.
  EXPECT_EQ(Cvar_ReadInteger("r_measureOverdraw"), 0);
  EXPECT_EQ(PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); }), "");
  EXPECT_EQ(PrintedBy([&] { api->RE_BeginFrame(0); }), "") << "warned once";
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  // Restored first, so that the next warning can come only from the clash with stencil shadows.
  glConfig.stencilBits = 8;

  Cvar_AssignString("cg_shadows", "2");
  Cvar_AssignString("r_measureOverdraw", "1");
  EXPECT_EQ(PrintedBy([&] { api->RE_BeginFrame(0); }),
            "Warning: stencil shadows and overdraw measurement are mutually exclusive\n");
  EXPECT_EQ(Cvar_ReadInteger("r_measureOverdraw"), 0);
  Cvar_AssignString("cg_shadows", "1");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererQueue, MeasuredOverdrawCountsStencilIncrements) {
  Cvar_AssignString("r_measureOverdraw", "1");
  Cvar_AssignString("r_speeds", "1");
  api->RE_BeginFrame(0);
  api->RE_DrawStretchedPic(0, 0, 10, 10, 0, 0, 1, 1, 0);
  api->RE_DrawStretchedPic(0, 0, 10, 10, 0, 0, 1, 1, 0);
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  // Two layers over 100 pixels, reported by the next frame's r_speeds line.
  EXPECT_EQ(backEnd.pc.overdraw, 200.0f);
  // This frame draws no picture, so the 8 verts and 4 tris it prints belong to the two pictures
  // before it: four corners and two triangles each.
  api->RE_BeginFrame(0);
  const std::string printed = PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  EXPECT_NE(printed.find("1/0 shaders/surfs 0 leafs 8 verts 4/4 tris 0.00 mtex 0.00 dc\n"), std::string::npos)
      << printed;
  Cvar_AssignString("r_measureOverdraw", "0");
  Cvar_AssignString("r_speeds", "0");
  api->RE_BeginFrame(0);
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererQueue, SkippingTheBackEndDrawsNothingButCountsFrames) {
  api->RE_BeginFrame(0);
  // Runs the frame's opening records before the direct clear, so that nothing queued earlier can
  // alter the blue.
  flush();
  kglClearColor(0, 0, 1, 1);
  kglClear(GL_COLOR_BUFFER_BIT);
  Cvar_AssignString("r_skipBackEnd", "1");
  const int32_t frames = tr.frameCount;
  api->RE_BeginFrame(0);
  api->RE_DrawStretchedPic(0, 0, 320, 240, 0, 0, 1, 1, 0);
  flush();
  // The picture would have covered this pixel; it is still blue because its record was dropped
  // unexecuted.
  EXPECT_EQ(Probe(160, 120), (rgb_t{0, 0, 255}));
  int32_t back = -1;
  api->RE_FinishFrame(nullptr, &back);
  EXPECT_EQ(back, 0);
  EXPECT_EQ(tr.frameCount, frames + 1);
  Cvar_AssignString("r_skipBackEnd", "0");
}

TEST_F(RendererQueue, SpeedsReportsOnlyWhatItsValueAsks) {
  struct row_t {
    const char* value;
    const char* printed;
  };
  // No scene is rendered in these frames, so the values that do print show an unset cluster and
  // zero flare counts.
  for (const row_t& row : {row_t{"4", ""}, row_t{"3", "viewcluster: -1\n"}, row_t{"6", "flare adds:0 tests:0 renders:0\n"},
                           row_t{"7", ""}}) {
    SCOPED_TRACE(row.value);
    Cvar_AssignString("r_speeds", row.value);
    api->RE_BeginFrame(0);
    EXPECT_EQ(PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); }), row.printed);
  }
  Cvar_AssignString("r_speeds", "0");
}

}  // namespace
}  // namespace rendertest
