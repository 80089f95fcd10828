// The console drawn by the real renderer (SDL2's offscreen video over Mesa's llvmpipe)
// and read back before the swap: a full-screen console while disconnected, with a
// character sheet of solid cells, so every character shows as an 8 x 16 block in its
// colour over the console's background art.
#include <cstdlib>

#include "client_fixture.h"
#include "render_harness.h"
#include "renderer_internal.h"

namespace {

using namespace cltest;

// An uncompressed 32-bit TGA of one colour (RGBA).
std::string solidTga(int32_t side, uint8_t r, uint8_t g, uint8_t b) {
  std::string file(18, '\0');
  file[2] = 2;
  file[12] = static_cast<char>(side & 0xFF);
  file[13] = static_cast<char>(side >> 8);
  file[14] = static_cast<char>(side & 0xFF);
  file[15] = static_cast<char>(side >> 8);
  file[16] = 32;
  file[17] = 8;
  for (int32_t i = 0; i < side * side; i++) {
    file += static_cast<char>(b);
    file += static_cast<char>(g);
    file += static_cast<char>(r);
    file += static_cast<char>(0xFF);
  }
  return file;
}

class ConsoleRender : public ClientTest {
 protected:
  static void SetUpTestSuite() {
    rendertest::PinEnvironment();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void SetUp() override {
    ClientTest::SetUp();
    PrintedBy([] { CL_ShutdownConnection(); });
    Cvar_AssignString("cl_running", "0");
    files_.write("gfx/2d/bigchars.tga", solidTga(128, 255, 255, 255));
    files_.write("console.tga", solidTga(8, 0, 0, 160));
    static const char* const pinned[][2] = {{"r_mode", "0"},
                                            {"r_fullscreen", "0"},
                                            {"r_ext_compressed_textures", "0"},
                                            {"r_ext_texture_filter_anisotropic", "0"},
                                            {"r_picmip", "0"}};
    for (const auto& row : pinned) {
      Cvar_Get(row[0], row[1], 0);
      Cvar_AssignString(row[0], row[1]);
    }
    PrintedBy([] {
      CL_InitSubsystem();
      CL_EnsureSubsystemsStarted(1);
    });
  }
  void TearDown() override {
    PrintedBy([] { CL_ShutdownSubsystem("test over", 0, 1); });
    ClientTest::TearDown();
  }
};

TEST_F(ConsoleRender, DisconnectedConsoleFillsTheWindow) {
  const videoConfig_t& config = clHost().videoConfig;
  ASSERT_GT(config.displayWidth, 0);
  const int32_t width = config.displayWidth;
  const int32_t height = config.displayHeight;
  Con_AppendText("^2GG ^3y\n");
  Con_AppendText("plain\n");
  for (unsigned char c : std::string("ab")) CL_HandleCharInput(c);
  PrintedBy([] {
    clRenderer().RE_BeginFrame(0);
    Con_Render();
    R_FlushPendingCommands();
  });
  const rendertest::picture_t picture = rendertest::ReadBack();
  const rendertest::rgb_t background{0, 0, 160};
  const rendertest::rgb_t white{255, 255, 255};
  const rendertest::rgb_t green{0, 255, 0};
  const rendertest::rgb_t yellow{255, 255, 0};
  const rendertest::rgb_t red{255, 0, 0};
  // Rows from the bottom: the version at height - 16, the input line at height - 32,
  // the newest text line at height - 48 and the one before it above.
  const struct {
    int32_t x, y;
    rendertest::rgb_t color;
    const char* what;
  } probes[] = {
      {width / 2, 4, background, "background"},
      {8 + 3, height - 48 + 8, white, "'p' of the newest line"},
      {8 + 8 * 5 + 3, height - 48 + 8, background, "past the newest line"},
      {8 + 3, height - 64 + 8, green, "first 'G'"},
      {8 + 8 * 2 + 3, height - 64 + 8, background, "the blank between the words"},
      {8 + 8 * 3 + 3, height - 64 + 8, yellow, "'y'"},
      {8 + 3, height - 32 + 8, white, "the prompt"},
      {16 + 8 + 3, height - 32 + 8, white, "typed 'b'"},
      {16 + 16 + 3, height - 32 + 8, white, "the cursor"},
      {16 + 24 + 3, height - 32 + 8, background, "after the cursor"},
      {width - 16 + 3, height - 16 + 8, red, "the version's last character"},
      {width - 16 - 8 * 4 + 3, height - 16 + 8, background, "the version's blank"},
  };
  for (const auto& p : probes) {
    const uint8_t* pixel = picture.at(p.x, p.y);
    EXPECT_EQ((rendertest::rgb_t{pixel[0], pixel[1], pixel[2]}), p.color) << p.what << " at " << p.x << "," << p.y;
  }
  EXPECT_EQ(rendertest::CompareWithReference("console_disconnected", picture), "");
  PrintedBy([] {
    int32_t front = 0;
    int32_t back = 0;
    clRenderer().RE_FinishFrame(&front, &back);
  });
}

}  // namespace
