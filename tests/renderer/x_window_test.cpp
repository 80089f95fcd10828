// The window on a real X display: an Xvfb server started by the test on a free display
// number. Only there does the window accept a gamma ramp, so the renderer takes the
// hardware gamma path.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "render_fixture.h"

namespace rendertest {
namespace {

// An Xvfb server on the first display number without a lock file, stopped with the
// object.
class XvfbServer {
 public:
  XvfbServer() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
      return;
    }
    for (int32_t number = 90; number < 130; number++) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      const std::string name = ":" + std::to_string(number);
      pid_ = fork();
      if (pid_ == 0) {
        execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      for (int32_t wait = 0; wait < 100 && !std::filesystem::exists(socket); wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (std::filesystem::exists(socket)) {
        display_ = name;
        return;
      }
      stop();
    }
  }
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  std::string display_;
};

using RendererXWindow = RenderTest;

TEST_F(RendererXWindow, ARealXWindowTakesTheHardwareGammaPath) {
  XvfbServer server;
  if (server.display().empty()) {
    GTEST_SKIP() << "no Xvfb here";
  }
  PrintedBy([&] { api->RE_Shutdown(1); });
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  const std::string printed = start();
  EXPECT_NE(printed.find("SDL using driver \"x11\"\n"), std::string::npos) << printed;
  EXPECT_STREQ(Cvar_ReadString("r_sdlDriver"), "x11");
  EXPECT_EQ(config.displayWidth, 320);
  EXPECT_EQ(config.hardwareGamma, 1);
  EXPECT_NE(PrintedBy([] { R_GfxInfoCmd(); }).find("GAMMA: hardware w/ 0 overbright bits\n"), std::string::npos);
  uint8_t ramp[256];
  for (int32_t i = 0; i < 256; i++) {
    ramp[i] = static_cast<uint8_t>(i);
  }
  Cvar_AssignString("developer", "1");
  EXPECT_EQ(PrintedBy([&] { GLimp_ApplyGammaRamp(ramp, ramp, ramp); }), "") << "the ramp was accepted";
  Cvar_AssignString("developer", "0");
  // A frame on the X window, read back before its swap.
  api->RE_BeginFrame(0);
  const std::vector<uint8_t> pixels(4 * 4 * 4, 200);
  api->Draw_StretchRaw(0, 0, 320, 240, 4, 4, pixels.data(), 0, 1);
  EXPECT_EQ(Probe(160, 120), (rgb_t{200, 200, 200}));
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
  PrintedBy([] { GLimp_MinimizeCmd(); });

  PrintedBy([&] { api->RE_Shutdown(1); });
  unsetenv("DISPLAY");
  PinEnvironment();
  start();
  EXPECT_STREQ(Cvar_ReadString("r_sdlDriver"), "offscreen");
}

}  // namespace
}  // namespace rendertest
