// Shared by the wrapper's tests: a fresh AmigaOS root folder per test, every layer
// and stand-in back at program start, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "morvell/amiga/dos.h"
#include "morvell/amiga/exec.h"
#include "morvell/amiga/gl_layer_fake.h"
#include "morvell/amiga/ogles2.h"
#include "morvell/amiga/timer.h"
#include "morvell/context_bridge.h"
#include "morvell/gl_layer.h"
#include "morvell/support.h"
#include "morvell/timers.h"
#include "morvell/settings.h"
#include "morvell/local/morvell_internal.h"
#include "morvell_testing.h"

class MorvellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/morvell-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    amiga::SetRoot(root);
    amiga::ResetDos();
    amiga::ResetExec();
    amiga::ResetOgles2Fake();
    amiga::ResetGLLayerFake();
    amiga::SetClock(nullptr);
    // The fake layer is reset before its table is installed, and the wrapper's own state is reset
    // only with that table in place. TearDown keeps to this by removing the table after its
    // wrapper resets.
    Morvell_SetGLLayer(amiga::GLLayerFakeTable());
    Morvell_ResetSettingsForTests();
    Morvell_ResetSupportForTests();
    Morvell_ResetTimersForTests();
    Morvell_ResetBridgeForTests();
  }
  void TearDown() override {
    Morvell_ResetBridgeForTests();
    Morvell_ResetTimersForTests();
    Morvell_ResetSupportForTests();
    Morvell_SetGLLayer(nullptr);
    amiga::SetClock(nullptr);
    amiga::ResetExec();
    // Removed last, once the resets are done. Whatever a test left under the root goes with it.
    std::filesystem::remove_all(root);
  }

  std::string host(const char* amigaPath) const { return amiga::HostPath(amigaPath); }
  // Each single option has a file of its own beside the settings file: LIBGL_ES maps to the host
  // path of the settings folder plus "/LIBGL_ES".
  std::string optionPath(const std::string& option) const {
    return amiga::HostPath((std::string(MORVELL_SETTINGS_FOLDER) + "/" + option).c_str());
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  // A file that cannot be opened reads as an empty string, so comparing with "" does not tell a
  // missing file from an empty one. Binary mode keeps the bytes exact.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the text is written out before a following load reads it.
  void writeSettings(const std::string& text) const {
    std::filesystem::create_directories(host(MORVELL_SETTINGS_FOLDER));
    std::ofstream(host(MORVELL_SETTINGS_FILE), std::ios::binary) << text;
  }

  std::string root;
};

// A scripted clock: time of day, the E-clock at 1 kHz (so its count is milliseconds)
// and a sleep that only records what it was asked for.
struct scriptedClock_t {
  amiga::TimeVal timeOfDay{0, 0};
  uint64_t eclock = 0;
  uint32_t eclockHz = 1000;
  // Requested waits in microseconds, in call order. Recording one does not advance eclock; a test
  // that wants time to pass changes it itself.
  std::vector<uint32_t> sleeps;
};
// The table's functions are lambdas without captures, as plain function pointers require, so their
// state has to live in a global. Being inline, it is one object for all test sources.
inline scriptedClock_t scripted;
inline const amiga::timerClock_t scriptedTable = {
    .GetSysTime = [](amiga::TimeVal* out) { *out = scripted.timeOfDay; },
    .ReadEClock =
        [](amiga::EClockVal* out) {
          // The 64-bit count is split into two 32-bit halves: 4294967301 becomes ev_hi 1 and ev_lo
          // 5.
          out->ev_hi = static_cast<uint32_t>(scripted.eclock >> 32);
          out->ev_lo = static_cast<uint32_t>(scripted.eclock);
          return scripted.eclockHz;
        },
    .Sleep = [](uint32_t microseconds) { scripted.sleeps.push_back(microseconds); },
};
// Starts from a new state, so sleeps recorded earlier are dropped. At 1000 ticks a second, 2500
// means 2.5 seconds. The fixture's TearDown takes the table out again.
inline void useScriptedClock(uint64_t milliseconds) {
  scripted = scriptedClock_t{};
  scripted.eclock = milliseconds;
  amiga::SetClock(&scriptedTable);
}

// The settings file the OpenGL layer's variant creates on a first run.
inline const char* const defaultSettingsFile = R"(# MORVELL library GUI OPTIONS

# Select Bpp
bpp 1
# enable Fullscreen
fullscreen 0
# enable joystick support
joystick 0
# activated listmode screen requester
lister 0
# disable interleave
vsync 0
# Sound inputrate
inputrate 1
# Sound buffer
buffer 0
# show fps
fps 0
# player1 joypad
player1joy 0
# player2 joypad
player2joy 0
# no stereo
nostereo 0
# PNG image minifying
pngminifying 5
# PNG image magnification
pngmagnification 1
# JPEG image minifying
jpegminifying 5
# JPEG image magnification
jpegmagnification 1
# BMP image minifying
bmpminifying 5
# BMP image magnification
bmpmagnification 1
# TGA image minifying
tgaminifying 5
# TGA image magnification
tgamagnification 1
# Enable PNG image buffer
pngbuffer 1
# Enable JPEG image buffer
jpegbuffer 1
# Enable BMP image buffer
bmpbuffer 1
# Enable TGA image buffer
tgabuffer 1
# Enable PNG image debug
pngdebug 0
# Enable JPEG image debug
jpegdebug 0
# Enable BMP image debug
bmpdebug 0
# Enable TGA image debug
tgadebug 0
# Enable EGL library debug
egldebug 0
# Enable GLU library debug
gludebug 0
# Enable KEYS events debug
keysdebug 0
# Enable BenchMark mode on EGL GLUes
benchmark 0
# AHI inputrate option
sound 1
# AHI soundbuffer option
soundbuffer 0
# AHI patch ENVY24HT option
envyht 0
# AHI nostereo option
nostereo 0
# AUDIO AHI debug option
audiodebug 0
# AHI request option
ahirequest 0
# j1buttonx
j1buttonx 2
# j1buttona
j1buttona 0
# j1buttonb
j1buttonb 1
# j1buttony
j1buttony 3
# j1buttonl
j1buttonl 5
# j1buttonr
j1buttonr 6
# j1buttonstart
j1buttonstart 4
# j2buttonx
j2buttonx 2
# j2buttona
j2buttona 0
# j2buttonb
j2buttonb 1
# j2buttony
j2buttony 3
# j2buttonl
j2buttonl 5
# j2buttonr
j2buttonr 6
# j2buttonstart
j2buttonstart 4
# LIBGL_ALPHAHACK
LIBGL_ALPHAHACK 0
# LIBGL_BLITFB0
LIBGL_BLITFB0 0
# LIBGL_ES
LIBGL_ES 1
# LIBGL_FB
LIBGL_FB 0
# LIBGL_BLITFULLSCREEN
LIBGL_BLITFULLSCREEN 1
# LIBGL_FORCENPOT
LIBGL_FORCENPOT 1
# LIBGL_FPS
LIBGL_FPS 0
# LIBGL_GL
LIBGL_GL 0
# LIBGL_LOGSHADERERROR
LIBGL_LOGSHADERERROR 0
# LIBGL_MIPMAP
LIBGL_MIPMAP 1
# LIBGL_NODOWNSAMPLING
LIBGL_NODOWNSAMPLING 1
# LIBGL_NOLUMALPHA
LIBGL_NOLUMALPHA 1
# LIBGL_NOVAOCACHE
LIBGL_NOVAOCACHE 1
# LIBGL_RECYCLEFBO
LIBGL_RECYCLEFBO 0
# LIBGL_SILENTSTUB
LIBGL_SILENTSTUB 1
# LIBGL_STACKTRACE
LIBGL_STACKTRACE 1
# LIBGL_TEXCOPY
LIBGL_TEXCOPY 0
# LIBGL_FBOFORCETEX
LIBGL_FBOFORCETEX 1
# LIBGL_VABGRA
LIBGL_VABGRA 1
# LIBGL_VSYNC
LIBGL_VSYNC 0
# LIBGL_BLENDCOLOR
LIBGL_BLENDCOLOR 1
# LIBGL_BLENDHACK
LIBGL_BLENDHACK 0
# LIBGL_NOBANNER
LIBGL_NOBANNER 1
# LIBGL_NOHIGHP
LIBGL_NOHIGHP 0
# LIBGL_NOPSA
LIBGL_NOPSA 1
# LIBGL_USEVBO
LIBGL_USEVBO 0
# LIBGL_NOARBPROGRAM
LIBGL_NOARBPROGRAM 0

)";
