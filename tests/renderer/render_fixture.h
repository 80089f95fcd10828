// The fixture every renderer suite starts from: the core services, the test host
// table, pinned settings (320x240 windowed, no compression or anisotropy, GL errors
// ignored, no clearing to pink), the renderer bound and registered. The window stays
// open from one test to the next (shutdown without destroying it) unless a test asks
// for a new one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/cvar.h"
#include "render_harness.h"
#include "render_host.h"
#include "renderer/renderer.h"
#include "renderer_internal.h"
#include "renderer_testing.h"
#include "support/engine_output.h"

namespace rendertest {

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;

inline void PinSettings() {
  static const char* const pinned[][2] = {
      {"r_mode", "0"},          {"r_fullscreen", "0"},        {"r_noborder", "0"},
      {"r_ext_compressed_textures", "0"}, {"r_ext_texture_filter_anisotropic", "0"},
      {"r_allowExtensions", "1"}, {"r_ext_multitexture", "1"}, {"r_ext_compiled_vertex_array", "1"},
      {"r_ext_texture_env_add", "1"}, {"r_ignoreGLErrors", "1"}, {"r_clear", "0"},
      {"r_skipBackEnd", "0"},   {"r_speeds", "0"},            {"r_drawBuffer", "GL_BACK"},
      {"r_anaglyphMode", "0"},  {"r_measureOverdraw", "0"},   {"r_stereoEnabled", "0"},
      {"r_debugSurface", "0"},  {"r_fastsky", "0"},           {"r_finish", "0"},
      {"r_maxpolys", "600"},    {"r_maxpolyverts", "3000"},   {"r_colorbits", "0"},
      {"r_depthbits", "0"},     {"r_stencilbits", "8"},       {"r_ext_multisample", "0"},
      {"r_swapInterval", "0"},  {"r_ignorehwgamma", "0"},     {"r_nobind", "0"},
      {"com_abnormalExit", "0"}, {"developer", "0"},          {"in_nograb", "0"},
      {"r_primitives", "0"},    {"r_centerWindow", "0"},      {"r_allowResize", "0"},
      {"cg_shadows", "1"},      {"r_showImages", "0"},        {"r_showtris", "0"},
      {"r_shownormals", "0"},   {"r_debugSort", "0"},
  };
  for (const auto& row : pinned) {
    Cvar_AssignString(row[0], row[1]);
  }
}

class RenderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Death tests start the program afresh; each child opens its own window.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PinEnvironment();
  }

  void SetUp() override {
    StartCoreServices();
    PinSettings();
    HostCalls() = hostCalls_t{};
    SetScaledMsec(1000);
    host = MakeHost();
    api = RE_ProvideInterface(REF_API_VERSION, &host);
    ASSERT_NE(api, nullptr);
    started = start();
  }

  void TearDown() override {
    if (api != nullptr) {
      PrintedBy([&] { api->RE_Shutdown(0); });
    }
    GLimp_SetLoaderForTests(nullptr);
  }

  // Registration start; what it printed.
  std::string start() {
    return PrintedBy([&] { api->RE_StartRegistration(&config); });
  }

  // Closes the window so that the next start opens a new one (under loader, if given).
  std::string reopenWindow(const glLoader_t* loader = nullptr) {
    PrintedBy([&] { api->RE_Shutdown(1); });
    GLimp_SetLoaderForTests(loader);
    return start();
  }

  // The same with everything printed left on the console, for death tests whose
  // message must show what was printed before the end.
  void reopenWindowPrinting(const glLoader_t* loader) {
    api->RE_Shutdown(1);
    GLimp_SetLoaderForTests(loader);
    api->RE_StartRegistration(&config);
  }

  // Runs what is queued without the frame's swap, so that the back buffer can be read.
  static void flush() { R_FlushPendingCommands(); }

  refHost_t host{};
  const refApi_t* api = nullptr;
  videoConfig_t config{};
  std::string started;
};

}  // namespace rendertest
