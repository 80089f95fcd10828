// The screen drawn for real: the client started over the real renderer (SDL2's
// offscreen video over Mesa's llvmpipe) with the test menus module, one refresh per
// case, and the frame read back just before its swap. Unfilled pixels are the
// renderer's pink clear, so every probe tells drawn from not drawn.
#include "menus_fixture.h"
#include "render_fixture.h"
#include "render_harness.h"

namespace {

using namespace cltest;

rendertest::picture_t captured;
void (*realFinishFrame)(int32_t*, int32_t*) = nullptr;
// Runs the frame's queued drawing and keeps the back buffer before the swap.
void captureThenFinish(int32_t* front, int32_t* back) {
  R_FlushPendingCommands();
  captured = rendertest::ReadBack();
  realFinishFrame(front, back);
}

constexpr rendertest::rgb_t PINK = {255, 0, 128};
constexpr rendertest::rgb_t GREEN = {0, 255, 0};
constexpr rendertest::rgb_t RED = {255, 0, 0};
constexpr rendertest::rgb_t BLUE = {0, 0, 255};
constexpr rendertest::rgb_t BLACK = {0, 0, 0};
constexpr rendertest::rgb_t WHITE = {255, 255, 255};

rendertest::rgb_t pixel(int32_t x, int32_t y) {
  const uint8_t* p = captured.at(x, y);
  return {p[0], p[1], p[2]};
}

class ScreenRender : public ClientTest {
 protected:
  static void SetUpTestSuite() {
    rendertest::PinEnvironment();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void SetUp() override {
    ClientTest::SetUp();
    PrintedBy([] { CL_ShutdownConnection(); });
    Cvar_AssignString("cl_running", "0");
    Cvar_AssignString("s_useOpenAL", "0");
    PrintedBy([] { VM_Startup(); });
    Cvar_AssignString("vm_ui", "1");
    files_.write("vm/ui.kvm", readFile(CORVANE_PROBE_MENUS_PATH));
    // The plain white shader the client's drawing and the module's box are tinted
    // through: the white image, taking the draw colour and its alpha.
    files_.write("scripts/screen_probe.shader",
                 "white\n{\n  nopicmip\n  {\n    map *white\n    blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA\n"
                 "    rgbGen vertex\n    alphaGen vertex\n  }\n}\n");
    rendertest::PinSettings();
    Cvar_AssignString("r_clear", "1");
    PrintedBy([] {
      CL_InitSubsystem();
      CL_EnsureSubsystemsStarted(1);
      CL_StartUI();
    });
    ASSERT_NE(CL_UIModule(), nullptr) << LastPrinted();
    realFinishFrame = clRenderer().RE_FinishFrame;
    clRenderer().RE_FinishFrame = captureThenFinish;
    width_ = clHost().videoConfig.displayWidth;
    height_ = clHost().videoConfig.displayHeight;
    ASSERT_GT(width_, 0);
    captured = {};
  }
  void TearDown() override {
    clLink().state = CONN_DISCONNECTED;
    PrintedBy([] { CL_ShutdownSubsystem("test over", 0, 1); });
    ClientTest::TearDown();
  }
  int32_t width_ = 0;
  int32_t height_ = 0;
};

TEST_F(ScreenRender, TheConnectionScreensBoxAndTheGraphReachTheWindow) {
  clLink().state = CONN_CONNECTING;
  Cvar_AssignString("probe_x", std::to_string(width_ / 4).c_str());
  Cvar_AssignString("probe_y", std::to_string(height_ / 4).c_str());
  Cvar_AssignString("probe_w", std::to_string(width_ / 2).c_str());
  Cvar_AssignString("probe_h", std::to_string(height_ / 2).c_str());
  Cvar_AssignString("debuggraph", "1");
  for (int32_t i = 0; i < 1024; i++) SCR_PlotGraphValue(0);
  SCR_PlotGraphValue(20);
  PrintedBy([] { SCR_UpdateScreen(); });
  ASSERT_EQ(captured.width, width_);

  EXPECT_EQ(pixel(width_ / 2, height_ / 2), GREEN);
  EXPECT_EQ(pixel(width_ / 4, height_ / 4), GREEN);
  EXPECT_EQ(pixel(width_ / 4 - 1, height_ / 2), PINK);
  EXPECT_EQ(pixel(3 * width_ / 4, height_ / 2), PINK);
  EXPECT_EQ(pixel(2, 2), PINK);
  // The graph: its black strip of 32 rows along the bottom, the newest value's white
  // bar of 20 in the last column.
  EXPECT_EQ(pixel(width_ - 1, height_ - 1), WHITE);
  EXPECT_EQ(pixel(width_ - 1, height_ - 20), WHITE);
  EXPECT_EQ(pixel(width_ - 1, height_ - 21), BLACK);
  EXPECT_EQ(pixel(width_ - 2, height_ - 1), BLACK);
  EXPECT_EQ(pixel(0, height_ - 32), BLACK);
  EXPECT_EQ(pixel(0, height_ - 33), PINK);
  EXPECT_EQ(rendertest::CompareWithReference("screen_connecting", captured), "");
}

TEST_F(ScreenRender, VirtualBoxesCoverTheirQuartersOfAnyWindow) {
  const float red[4] = {1, 0, 0, 1};
  const float blue[4] = {0, 0, 1, 1};
  clRenderer().RE_BeginFrame(0);
  SCR_FillBox(0, 0, 320, 240, red);
  SCR_FillBox(320, 240, 320, 240, blue);
  clRenderer().RE_FinishFrame(nullptr, nullptr);
  ASSERT_EQ(captured.width, width_);
  EXPECT_EQ(pixel(0, 0), RED);
  EXPECT_EQ(pixel(width_ / 2 - 1, height_ / 2 - 1), RED);
  EXPECT_EQ(pixel(width_ / 2, height_ / 2), BLUE);
  EXPECT_EQ(pixel(width_ - 1, height_ - 1), BLUE);
  EXPECT_EQ(pixel(width_ - 1, 0), PINK);
  EXPECT_EQ(pixel(0, height_ - 1), PINK);
}

}  // namespace
