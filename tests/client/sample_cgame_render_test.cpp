// The sample game's client game drawn for real: the client over the real renderer
// (SDL2's offscreen video over Mesa's llvmpipe) in a 640 x 480 window with the built
// game directory's art, connected to the built corvane_server on the sample map;
// once active, a frame of the screen is read back before its swap: the hall's wall
// and floor fill the view, the HUD's white text lies along the bottom and the
// crosshair in the middle. The view moves with the level's time,
// so the frame is probed, not compared with a reference.
#include <chrono>
#include <filesystem>

#include "game/server_session.h"
#include "menus_fixture.h"
#include "render_fixture.h"
#include "render_harness.h"

namespace {

using namespace cltest;
using namespace std::chrono_literals;

rendertest::picture_t captured;
void (*realFinishFrame)(int32_t*, int32_t*) = nullptr;
void captureThenFinish(int32_t* front, int32_t* back) {
  R_FlushPendingCommands();
  captured = rendertest::ReadBack();
  realFinishFrame(front, back);
}

// The hall's walls and floor: dim browns, red over green over blue.
bool stone(const uint8_t* p) { return p[0] >= p[1] && p[1] >= p[2] && p[0] > 20 && p[0] < 220 && p[0] - p[2] < 80; }
bool white(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
bool amber(const uint8_t* p) { return p[0] > 200 && p[1] > 130 && p[1] < 230 && p[2] < 110; }

template <typename Accept>
int32_t countIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Accept accept) {
  int32_t n = 0;
  for (int32_t y = y0; y < y1; y++) {
    for (int32_t x = x0; x < x1; x++) n += accept(captured.at(x, y)) ? 1 : 0;
  }
  return n;
}

class SampleCGameRender : public ClientTest {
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
    Cvar_AssignString("vm_cgame", "1");
    // The whole built game directory but the server's own files.
    const std::filesystem::path built = std::string(CORVANE_GAME_DIR) + "/basek3";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(built)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = std::filesystem::relative(entry.path(), built).string();
      if (relative.rfind("botfiles", 0) == 0 || relative.find(".aas") != std::string::npos ||
          relative.find(".wasm") != std::string::npos || relative.find(".map") != std::string::npos) {
        continue;
      }
      files_.write(relative, readFile(entry.path().c_str()));
    }
    rendertest::PinSettings();
    Cvar_AssignString("r_mode", "3");
    Cvar_AssignString("r_clear", "1");
    Cvar_AssignString("name", "Wren");
    PrintedBy([] {
      CL_InitSubsystem();
      CL_EnsureSubsystemsStarted(1);
      CL_StartUI();
    });
    ASSERT_NE(CL_UIModule(), nullptr) << LastPrinted();
    realFinishFrame = clRenderer().RE_FinishFrame;
    clRenderer().RE_FinishFrame = captureThenFinish;
    captured = {};
    serverPort_ = corvane_test::FreeUdpPort();
    server_ = std::make_unique<corvane_test::Session>(
        std::vector<std::string>{"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root_.path() + "/home",
                                 "+set", "sv_pure", "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                                 std::to_string(serverPort_), "+map", "brinefold"},
        root_.path());
    ASSERT_TRUE(server_->started());
    ASSERT_TRUE(server_->waitFor("kagame: 3 spawn points", 0)) << server_->output();
  }
  void TearDown() override {
    if (server_) server_->quit();
    PrintedBy([] {
      if (clLink().state >= CONN_CONNECTED) CL_DropConnection(1);
    });
    clLink().state = CONN_DISCONNECTED;
    PrintedBy([] { CL_ShutdownSubsystem("test over", 0, 1); });
    PrintedBy([] { VM_FreeAll(); });
    ClientTest::TearDown();
  }

  corvane_test::ScratchDir root_;
  uint16_t serverPort_ = 0;
  std::unique_ptr<corvane_test::Session> server_;
};

TEST_F(SampleCGameRender, TheWorldTheHudAndTheCrosshairReachTheWindow) {
  run("connect 127.0.0.1:" + std::to_string(serverPort_));
  // Frames as the program runs them: the connection, then the screen.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int32_t activeFrames = 0;
  while (activeFrames < 5 && std::chrono::steady_clock::now() < deadline) {
    PrintedBy([] {
      clLevel().serverTime = clLevel().snap.serverTime + 50;
      Com_SetFrameClock(Com_FrameClock() + 50);
      CL_AdvanceConnection(50);
      SCR_UpdateScreen();
      NET_WaitForPackets(50);
    });
    if (clLink().state == CONN_ACTIVE) activeFrames++;
  }
  ASSERT_EQ(activeFrames, 5) << LastPrinted() << server_->output();
  ASSERT_EQ(captured.width, 640);
  ASSERT_EQ(captured.height, 480);

  // The hall from its spawn point: its wall above the doorway's height and its floor
  // below (left of the weapon in the hand), each nearly all stone.
  EXPECT_GT(countIn(0, 0, 640, 130, stone), 640 * 130 * 9 / 10);
  EXPECT_GT(countIn(0, 320, 320, 440, stone), 320 * 120 * 9 / 10);
  // Health, armour and score in white along the bottom; the crosshair in amber in the
  // middle, and no amber text elsewhere along the bottom.
  EXPECT_GT(countIn(8, 452, 168, 472, white), 100);
  EXPECT_GT(countIn(456, 452, 600, 472, white), 100);
  EXPECT_GT(countIn(312, 232, 328, 248, amber), 10);
  EXPECT_EQ(countIn(0, 452, 640, 472, amber), 0);
}

}  // namespace
