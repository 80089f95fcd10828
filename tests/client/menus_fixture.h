// What the menus-module and screen cases share: the client fixture with the VM
// started, the test menus module (menu_module/probe_menus.c) as vm/ui.kvm in the
// scratch game directory, and a recording renderer in the client's entry table that
// logs every begin, end, colour and picture as one line of text.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "client_testing.h"
#include "core/kstring.h"
#include "renderer/renderer.h"
#include "vm/vm.h"

namespace cltest {

using corvane_test::LastPrinted;

// Handles the recording renderer gives the shaders the client registers.
inline constexpr int32_t WHITE_SHADER = 7;
inline constexpr int32_t SHEET_SHADER = 9;

inline std::vector<std::string>& rendererLog() {
  static std::vector<std::string> log;
  return log;
}

inline std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
  return text;
}

namespace recording {
inline void shutdown(int32_t) {}
inline void beginFrame(int32_t stereo) { rendererLog().push_back("begin " + std::to_string(stereo)); }
inline void finishFrame(int32_t* front, int32_t* back) {
  rendererLog().push_back(front != nullptr && back != nullptr ? "finish timed" : "finish");
}
inline void setColor(const float* rgba) {
  rendererLog().push_back(rgba == nullptr ? "color none"
                                          : "color " + number(rgba[0]) + " " + number(rgba[1]) + " " +
                                                number(rgba[2]) + " " + number(rgba[3]));
}
inline void picture(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int32_t shader) {
  rendererLog().push_back("pic " + number(x) + " " + number(y) + " " + number(w) + " " + number(h) + " " +
                          number(s1) + " " + number(t1) + " " + number(s2) + " " + number(t2) + " " +
                          std::to_string(shader));
}
inline refHandle_t shader(const char* name) { return std::string(name) == "white" ? WHITE_SHADER : 1; }
}  // namespace recording

inline refApi_t recordingRenderer() {
  refApi_t api{};
  api.RE_Shutdown = recording::shutdown;
  api.RE_RegisterShaderUnmipped = recording::shader;
  api.RE_RegisterShaderMipped = recording::shader;
  api.RE_SetDrawColor = recording::setColor;
  api.RE_DrawStretchedPic = recording::picture;
  api.RE_BeginFrame = recording::beginFrame;
  api.RE_FinishFrame = recording::finishFrame;
  return api;
}

// The characters a run of sheet pictures drew, read back from their texture
// coordinates (16 x 16 cells).
inline std::string sheetText(const std::vector<std::string>& log) {
  std::string text;
  for (const std::string& line : log) {
    float x, y, w, h, s1, t1, s2, t2;
    int32_t shader = 0;
    if (std::sscanf(line.c_str(), "pic %f %f %f %f %f %f %f %f %d", &x, &y, &w, &h, &s1, &t1, &s2, &t2, &shader) ==
            9 &&
        shader == SHEET_SHADER) {
      text += static_cast<char>(static_cast<int>(t1 * 16 + 0.5f) * 16 + static_cast<int>(s1 * 16 + 0.5f));
    }
  }
  return text;
}

inline std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MenusTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    PrintedBy([] { VM_Startup(); });
    Cvar_AssignString("vm_ui", "1");
    const std::string module = readFile(CORVANE_PROBE_MENUS_PATH);
    ASSERT_FALSE(module.empty()) << CORVANE_PROBE_MENUS_PATH;
    files_.write("vm/ui.kvm", module);
    clRenderer() = recordingRenderer();
    clientHost_t& host = clHost();
    host.rendererStarted = 1;
    host.videoConfig.displayWidth = 640;
    host.videoConfig.displayHeight = 480;
    host.whiteShader = WHITE_SHADER;
    host.consoleFontShader = SHEET_SHADER;
    SCR_Setup();
    rendererLog().clear();
  }
  void TearDown() override {
    PrintedBy([] { CL_StopUI(); });
    CL_SetUIModuleForTests(nullptr);
    clRenderer() = refApi_t{};
    std::memset(&clHost(), 0, sizeof(clientHost_t));
    clLink().state = CONN_DISCONNECTED;
    PrintedBy([] { VM_FreeAll(); });
    ClientTest::TearDown();
  }

  // Loads the module and clears the renderer's log; what it printed.
  static std::string startMenus() {
    std::string printed = PrintedBy([] { CL_StartUI(); });
    rendererLog().clear();
    return printed;
  }
  // The module's console command for one line; what it printed.
  static std::string menuCommand(const std::string& line, int32_t* handled = nullptr) {
    return PrintedBy([&] {
      Cmd_Tokenize(line.c_str());
      const int32_t result = CL_UIConsoleCommand();
      if (handled != nullptr) *handled = result;
    });
  }
  // The "ui: ..." lines of a printed text, in order.
  static std::vector<std::string> moduleLines(const std::string& printed) {
    std::vector<std::string> out;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("ui: ", 0) == 0) out.push_back(line.substr(4));
    }
    return out;
  }
};

}  // namespace cltest
