// What the collision tests share: the core started as a dedicated server with a
// small hunk, a clock that keeps drop errors from counting as a burst, maps built
// with mkmap in memory and loaded through the loader's buffer entry.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collision_testing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "mkmap/mkmap.h"
#include "support/engine_output.h"

namespace cmtest {

inline void startCore() {
  Z_InitSmallZone();
  Z_InitMainZone();
  Com_SetClock(corvane_test::SpacedClock);
  Com_ArmRecovery();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "16");
  corvane_test::PrintedBy([] { Hunk_Startup(); });
  CM_ResetMap();
}

inline void stopCore() {
  CM_ResetMap();
  Hunk_Shutdown();
  Com_DisarmRecovery();
  Com_SetClock(nullptr);
}

// A map file from mkmap text; fails the test on a writer error.
inline std::vector<uint8_t> mapFile(const std::string& text, mkmapFault_t fault = {MKMAP_FAULT_NONE, 0, 0}) {
  std::vector<uint8_t> file;
  std::string error;
  EXPECT_TRUE(Mkmap_FromText(text, fault, &file, &error)) << error;
  return file;
}

inline mkmapCompiled_t compiledMap(const std::string& text) {
  mkmapDesc_t desc;
  mkmapCompiled_t compiled;
  std::string error;
  EXPECT_TRUE(Mkmap_ParseText(text, &desc, &error)) << error;
  EXPECT_TRUE(Mkmap_Compile(desc, &compiled, &error)) << error;
  return compiled;
}

// Loads a file for the server under name; returns the drop message, or "" when
// it loaded.
inline std::string loadMap(const std::vector<uint8_t>& file, const char* name = "maps/test.bsp",
                           int32_t clientLoad = 0, int32_t* checksum = nullptr) {
  int32_t ignored;
  const std::string text = corvane_test::DropTextOf([&] {
    loadMapFromMemory(name, clientLoad, file.data(), static_cast<int32_t>(file.size()),
                      checksum ? checksum : &ignored);
  });
  return text == "<no drop>" ? "" : text;
}

// The drop message of fn, or "<no drop>".
using corvane_test::DropTextOf;

// Two rooms joined by a door, an arch, a lift, water and a ramp: the shared
// fixture of the query tests.
inline const char* roomsMap = R"(
shader textures/test/water contents water,trans flags nomarks
shader textures/test/ice flags slick
room   -256 -256 0   256 256 256                    # area 0, cluster 0
room    272 -256 0   784 256 256  shader textures/test/ice   # area 1, cluster 1
hole    250  -48 0   278  48 112                    # doorway through both walls
door    256  -48 0   272  48 112  angle 0 speed 200 # inline model *1
arch    400  -64 128 528  64 192                    # a curved patch
plat    600  -64 0   700  64 16   height 96         # inline model *2
brush  -200 -200 0  -100 -100 40  shader textures/test/water
brush   100  100 0   200  200 64  plane 0.6 0 0.8 120   # a ramp cut by a slope
entity info_player_start origin "0 0 24" angle 0
)";

class CollisionTest : public testing::Test {
 protected:
  void SetUp() override { startCore(); }
  void TearDown() override { stopCore(); }
};

}  // namespace cmtest
