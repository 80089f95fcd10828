// Cinematics drawn for real (SDL2's offscreen video over Mesa's llvmpipe, the test
// menus module loaded): the full-screen cinematic of the "cinematic" command fills
// the window through the renderer's raw frames, and a shader stage naming a video
// shows it on the surface it covers through the renderer's host slots. The film is
// two flat halves, red and blue, so probes tell it from the renderer's pink clear.
#include "client_testing.h"
#include "menus_fixture.h"
#include "mkroq/mkroq.h"
#include "render_fixture.h"
#include "render_harness.h"

namespace {

using namespace cltest;

rendertest::picture_t captured;
void (*realFinishFrame)(int32_t*, int32_t*) = nullptr;
void captureThenFinish(int32_t* front, int32_t* back) {
  R_FlushPendingCommands();
  captured = rendertest::ReadBack();
  realFinishFrame(front, back);
}

bool near(const uint8_t* p, int32_t r, int32_t g, int32_t b) {
  return std::abs(p[0] - r) <= 16 && std::abs(p[1] - g) <= 16 && std::abs(p[2] - b) <= 16;
}

std::string halves() {
  std::vector<mkroq::picture_t> frames;
  for (int32_t f = 0; f < 3; f++) {
    mkroq::picture_t p;
    p.width = 64;
    p.height = 64;
    p.rgba.resize(64 * 64 * 4);
    for (int32_t i = 0; i < 64 * 64; i++) {
      const bool left = (i % 64) < 32;
      p.rgba[static_cast<size_t>(i) * 4 + 0] = left ? 220 : 20;
      p.rgba[static_cast<size_t>(i) * 4 + 1] = 20;
      p.rgba[static_cast<size_t>(i) * 4 + 2] = left ? 20 : 220;
      p.rgba[static_cast<size_t>(i) * 4 + 3] = 255;
    }
    frames.push_back(p);
  }
  const std::vector<uint8_t> file = mkroq::WriteRoq(frames, {}).file;
  return std::string(file.begin(), file.end());
}

class CinematicRender : public ClientTest {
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
    files_.write("video/halves.roq", halves());
    files_.write("scripts/cinematic_probe.shader", "cinprobe\n{\n  nopicmip\n  {\n    videoMap halves.roq\n  }\n}\n");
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
    captured = {};
  }
  void TearDown() override {
    PrintedBy([] { CIN_CloseAll(); });
    clLink().state = CONN_DISCONNECTED;
    PrintedBy([] { CL_ShutdownSubsystem("test over", 0, 1); });
    ClientTest::TearDown();
  }
  int32_t width_ = 0;
  int32_t height_ = 0;
};

TEST_F(CinematicRender, TheFullScreenCinematicFillsTheWindow) {
  run("cinematic halves.roq");
  ASSERT_EQ(clLink().state, CONN_CINEMATIC);
  PrintedBy([] { SCR_UpdateScreen(); });
  ASSERT_EQ(captured.width, width_);
  for (const int32_t y : {2, height_ / 2, height_ - 3}) {
    EXPECT_TRUE(near(captured.at(width_ / 8, y), 220, 20, 20)) << "left at row " << y;
    EXPECT_TRUE(near(captured.at(width_ - width_ / 8, y), 20, 20, 220)) << "right at row " << y;
  }
}

TEST_F(CinematicRender, AVideoMapStageShowsTheFilmOnItsSurface) {
  int32_t shader = 0;
  PrintedBy([&shader] { shader = clRenderer().RE_RegisterShaderMipped("cinprobe"); });
  ASSERT_NE(shader, 0) << LastPrinted();
  // The stage opened the video (looping, silent, on a surface) through the host slot.
  const roqStream_t* stream = CIN_StreamOf(0);
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(stream->silent, 0);
  for (int32_t i = 0; i < 3; i++) {
    clHost().realTime += 50;
    PrintedBy([shader, this] {
      const refApi_t& re = clRenderer();
      re.RE_BeginFrame(0);
      re.RE_DrawStretchedPic(0, 0, static_cast<float>(width_) / 2, static_cast<float>(height_), 0, 0, 1, 1, shader);
      re.RE_FinishFrame(nullptr, nullptr);
    });
  }
  ASSERT_GT(CIN_StreamOf(0)->framesDecoded, 0);
  // The picture covers the left half of the window: its own red and blue halves, and
  // the clear beside it.
  EXPECT_TRUE(near(captured.at(width_ / 16, height_ / 2), 220, 20, 20));
  EXPECT_TRUE(near(captured.at(width_ / 2 - width_ / 16, height_ / 2), 20, 20, 220));
  EXPECT_TRUE(near(captured.at(width_ - 4, height_ / 2), 255, 0, 128));
}

}  // namespace
