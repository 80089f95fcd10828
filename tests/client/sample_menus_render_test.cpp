// The sample game's menus drawn for real: the built menus module with its shader
// script and art from the built game directory, the client over the real renderer
// (SDL2's offscreen video over Mesa's llvmpipe) in a 640 x 480 window, one frame of
// the main menu read back just before its swap and compared with its reference; then
// the pages of their own drawing (the server list, the key bindings) the same way.
#include "keys_fixture.h"
#include "menus_fixture.h"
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

struct rgb_t {
  int32_t r, g, b;
};
rgb_t pixel(int32_t x, int32_t y) {
  const uint8_t* p = captured.at(x, y);
  return {p[0], p[1], p[2]};
}

// Pixels of a band of rows (y0 .. y1 - 1) that the test accepts.
template <typename Accept>
int32_t countInBand(int32_t y0, int32_t y1, Accept accept) {
  int32_t n = 0;
  for (int32_t y = y0; y < y1; y++) {
    for (int32_t x = 0; x < captured.width; x++) n += accept(pixel(x, y)) ? 1 : 0;
  }
  return n;
}
bool highlighted(rgb_t p) { return p.r > 200 && p.g > 120 && p.g < 230 && p.b < 110; }
bool white(rgb_t p) { return p.r > 230 && p.g > 230 && p.b > 230; }
bool dim(rgb_t p) { return p.r > 110 && p.r < 160 && p.g > 125 && p.g < 175 && p.b > 130 && p.b < 180; }

class SampleMenusRender : public ClientTest {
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
    const std::string built = std::string(CORVANE_GAME_DIR) + "/basek3/";
    for (const char* name : {"vm/ui.kvm", "scripts/menus.shader", "gfx/menus/charsheet.tga",
                             "gfx/menus/backdrop.tga", "gfx/menus/console.tga"}) {
      const std::string bytes = readFile((built + name).c_str());
      ASSERT_FALSE(bytes.empty()) << built << name;
      files_.write(name, bytes);
    }
    rendertest::PinSettings();
    Cvar_AssignString("r_mode", "3");
    Cvar_AssignString("r_clear", "1");
    PrintedBy([] {
      CL_InitSubsystem();
      CL_EnsureSubsystemsStarted(1);
      CL_StartUI();
    });
    ASSERT_NE(CL_UIModule(), nullptr) << LastPrinted();
    realFinishFrame = clRenderer().RE_FinishFrame;
    clRenderer().RE_FinishFrame = captureThenFinish;
    captured = {};
  }
  void TearDown() override {
    keytest::ResetKeysAndConsole();
    clLink().state = CONN_DISCONNECTED;
    PrintedBy([] { CL_ShutdownSubsystem("test over", 0, 1); });
    PrintedBy([] { VM_FreeAll(); });
    ClientTest::TearDown();
  }
  // One frame with the menus' refresh in it.
  static void drawFrame() {
    PrintedBy([] {
      clRenderer().RE_BeginFrame(0);
      VM_Call(CL_UIModule(), UIMOD_REFRESH, 1000);
      clRenderer().RE_FinishFrame(nullptr, nullptr);
    });
  }
};

TEST_F(SampleMenusRender, TheMainMenuReachesTheWindow) {
  ASSERT_EQ(clHost().videoConfig.displayWidth, 640);
  ASSERT_EQ(clHost().videoConfig.displayHeight, 480);
  PrintedBy([] { VM_Call(CL_UIModule(), UIMOD_SET_MENU, 1); });
  drawFrame();
  ASSERT_EQ(captured.width, 640);

  // The backdrop's dark sea covers the corners (no pink clear shows anywhere there).
  for (const auto& [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const rgb_t p = pixel(x, y);
    EXPECT_LT(p.r, 40);
    EXPECT_LT(p.g, p.b + 1);
    EXPECT_GT(p.b, 20);
  }
  // The title in white (rows 64 .. 95), the first item in the highlight (rows
  // 150 .. 165), the second dimmed and without highlight (rows 182 .. 197).
  EXPECT_GT(countInBand(64, 96, white), 200);
  EXPECT_GT(countInBand(150, 166, highlighted), 50);
  EXPECT_EQ(countInBand(182, 198, highlighted), 0);
  EXPECT_GT(countInBand(182, 198, dim), 30);
  // The panel behind the items darkens the backdrop beside them.
  const rgb_t panel = pixel(90, 140);
  const rgb_t outside = pixel(40, 140);
  EXPECT_LE(panel.b, outside.b);
  EXPECT_EQ(rendertest::CompareWithReference("sample_main_menu", captured), "");
}

// The keys from the main menu to each page; the page's title and its highlighted
// first line in their bands of rows.
TEST_F(SampleMenusRender, ThePagesOfTheirOwnDrawingReachTheWindow) {
  constexpr int32_t DOWN = 133, ENTER = 13;
  Key_AssignBinding('w', "+forward");
  Key_AssignBinding(132, "+forward");
  Key_AssignBinding(178, "+attack");
  // Servers an earlier scan found and pinged.
  struct server_t {
    const char* host;
    const char* map;
    int32_t clients, maxClients, ping;
  } const servers[] = {{"Brine Hall", "brinefold", 3, 8, 24}, {"Tidewater", "brinefold", 0, 12, 61},
                       {"A name that runs past its column", "a-map-name-that-runs", 16, 16, 230}};
  std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));
  for (const server_t& server : servers) {
    browserEntry_t& entry = clBrowser().localServers[clBrowser().localCount++];
    K_strncpyz(entry.hostName, server.host, sizeof(entry.hostName));
    K_strncpyz(entry.mapName, server.map, sizeof(entry.mapName));
    entry.clients = server.clients;
    entry.maxClients = server.maxClients;
    entry.ping = server.ping;
  }
  struct page_t {
    const char* reference;
    std::vector<int32_t> keys;
    int32_t highlightTop;  // the rows of the line under the cursor
  } const pages[] = {
      {"sample_server_list", {DOWN, ENTER}, 118},
      {"sample_key_bindings", {DOWN, DOWN, ENTER, DOWN, DOWN, DOWN, DOWN, ENTER}, 96},
  };
  for (const page_t& page : pages) {
    SCOPED_TRACE(page.reference);
    PrintedBy([&] {
      VM_Call(CL_UIModule(), UIMOD_SET_MENU, 0);
      VM_Call(CL_UIModule(), UIMOD_SET_MENU, 1);
      for (int32_t key : page.keys) VM_Call(CL_UIModule(), UIMOD_KEY_EVENT, key, 1);
    });
    drawFrame();
    ASSERT_EQ(captured.width, 640);
    EXPECT_GT(countInBand(32, 64, white), 200) << "the title";
    EXPECT_GT(countInBand(page.highlightTop, page.highlightTop + 16, highlighted), 50) << "the chosen line";
    EXPECT_EQ(countInBand(page.highlightTop + 22, page.highlightTop + 38, highlighted), 0) << "the line below it";
    EXPECT_EQ(rendertest::CompareWithReference(page.reference, captured), "");
  }
  std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));
}

}  // namespace
