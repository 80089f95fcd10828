// Start-up shared by the fuzz targets and the benchmarks: the core services a clip
// map or a module needs, a clock and a print sink that keep drop errors quiet, and
// world maps built from mkmap text. Header only, since these programs link every
// library but not the test fixtures. Calls core, vm and mkmap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "mkmap/mkmap.h"
#include "vm/vm.h"

// ---- Quiet drops ----

// The one clock every target gives the error routine: a second between any two
// readings, so drop errors coming back to back never count as a burst; it wraps
// instead of overflowing over millions of runs.
inline int32_t spacedClock() {
  static uint32_t now = 0;
  now += 1000;
  return static_cast<int32_t>(now & 0x3FFFFFFFu);
}

// Flush callback of a capture whose text nobody reads.
inline void silence(char*) {}

// Sends everything printed into a buffer nobody reads, until Com_EndCapture.
inline void beginSilence() {
  static char discarded[65536];
  Com_BeginCapture(discarded, sizeof(discarded), silence);
}

// Recovers drop errors on the spaced clock. A run may end in a drop, so each
// run arms it again.
inline void armQuietDrops() {
  Com_SetClock(spacedClock);
  Com_ArmRecovery();
}

// ---- Core start-up, once per process (later calls do nothing) ----

// What a clip map needs: the zones, "dedicated" 1 and a 64 MB hunk. Prints
// reach whatever capture is active.
inline void startMapCore() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "64");
  Hunk_Startup();
}

// What a module needs: quiet drops, the zones, the command buffer, the cvars,
// "dedicated" 1, a hunk of hunkMegs megabytes and the module system. Everything
// printed from here on is swallowed.
inline void startModuleCore(const char* hunkMegs) {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  armQuietDrops();
  beginSilence();
  Z_InitSmallZone();
  Z_InitMainZone();
  Cbuf_Startup();
  Cvar_Startup();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", hunkMegs);
  Hunk_Startup();
  VM_Startup();
}

// ---- World maps ----

// The map file mkmap writes for text; a text it refuses ends the program.
inline std::vector<uint8_t> mapFromText(const std::string& text) {
  std::vector<uint8_t> file;
  std::string error;
  if (!Mkmap_FromText(text, {MKMAP_FAULT_NONE, 0, 0}, &file, &error)) {
    std::fprintf(stderr, "mkmap: %s\n", error.c_str());
    std::abort();
  }
  return file;
}

// A linear congruential step; the high 24 bits of the new seed.
inline uint32_t nextRandom(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// A value in [lo, hi) from 16 bits of nextRandom.
inline float randomIn(uint32_t* seed, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(nextRandom(seed) & 0xFFFF) / 65536.0f;
}

// The side of blockMapText's square, in units.
inline constexpr float blockMapSide = 4096;

// mkmap text for a walled square of blockMapSide units in four areas, 45 x 45 cells,
// nearly every cell holding one block at a random place and height (about 2,000
// brushes), 50 arches overhead; with slopes, every fifth block is cut by a slope
// falling toward +x. The same seed gives the same text.
inline std::string blockMapText(uint32_t seed, bool slopes) {
  auto number = [](float v) { return std::to_string(static_cast<int32_t>(v)); };
  std::string text = "room 0 0 0 4096 4096 512 wall 32 noarea\n";
  text += "area 0 0 0 2048 2048 512\narea 2048 0 0 4096 2048 512\n";
  text += "area 0 2048 0 2048 4096 512\narea 2048 2048 0 4096 4096 512\n";
  const int32_t cells = 45;
  const float cell = blockMapSide / cells;
  int32_t brushes = 6;
  int32_t arches = 0;
  for (int32_t y = 0; y < cells; y++) {
    for (int32_t x = 0; x < cells && brushes < 2000; x++) {
      const float x0 = x * cell + randomIn(&seed, 4, 30);
      const float y0 = y * cell + randomIn(&seed, 4, 30);
      const float x1 = x0 + randomIn(&seed, 16, 50);
      const float y1 = y0 + randomIn(&seed, 16, 50);
      const float z1 = randomIn(&seed, 16, 200);
      text += "brush " + number(x0) + " " + number(y0) + " 0 " + number(x1) + " " + number(y1) + " " + number(z1);
      if (slopes && (x + y) % 5 == 0) {
        text += " plane 0.6 0 0.8 " + std::to_string(0.6f * x0 + 0.8f * z1);
      }
      text += "\n";
      brushes++;
      if ((x * 7 + y * 3) % 40 == 0 && arches < 50) {
        text += "arch " + number(x * cell) + " " + number(y * cell) + " 256 " + number((x + 1) * cell) + " " +
                number((y + 1) * cell) + " 320\n";
        arches++;
      }
    }
  }
  return text;
}
