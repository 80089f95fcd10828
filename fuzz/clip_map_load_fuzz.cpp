// Fuzzes the clip map loader on mutated map files, then runs fixed queries on
// whatever loaded: points (NaN and infinite ones too), leaf and box walks, every
// model's contents, the temporary box. A bad file may only end in a drop error.

// Seeds in corpus/clip_map_load were written by tools/mkmap ("mkmap in.txt out.bsp"):
//   box.bsp:            shader clip flags nodraw
//                       brush 0 0 0 64 64 64 shader clip
//                       brush 0 0 64 64 64 80 shader clip contents water
//   door-and-patch.bsp: shader n flags nodraw
//                       brush -64 -64 -16 64 64 0 shader n
//                       door 0 -8 0 8 8 64 shader n
//                       patch 3 3 shader n  0 0 8 16 0 24 32 0 8  0 16 8 16 16 24 32 16 8
//                                           0 32 8 16 32 24 32 32 8
//   two-areas.bsp:      shader n flags nodraw
//                       area -64 -64 0 0 64 64
//                       area 8 -64 0 72 64 64 cluster 1
//                       brush 0 -64 0 8 64 64 shader n
//                       brush 0 0 0 8 8 8 shader n plane 0.7071 0 0.7071 8
//                       vis 0 1
// ("nodraw" keeps the files small: such brushes get no draw surfaces.)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "collision/collision.h"
#include "collision_testing.h"
#include "core/common.h"
#include "core/hunk.h"
#include "fuzz_support.h"

namespace {

void runQueries() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const vec3_t points[] = {{0, 0, 0}, {4, 4, 4}, {-100, 50, 8}, {1e9f, -1e9f, 0}, {nan, 0, 0}, {inf, -inf, nan}};
  int32_t leaves[64];
  for (const vec3_t& p : points) {
    const int32_t leaf = CM_LeafAtPoint(p);
    CM_LeafCluster(leaf);
    CM_LeafArea(leaf);
    CM_ContentsAtPoint(p, 0);
    const vec3_t mins = {p[0] - 32, p[1] - 32, p[2] - 32};
    const vec3_t maxs = {p[0] + 32, p[1] + 32, p[2] + 32};
    int32_t last = 0;
    const int32_t count = CM_LeavesInBox(mins, maxs, leaves, 64, &last);
    for (int32_t i = 0; i < count; i++) {
      CM_LeafCluster(leaves[i]);
    }
    CM_LeafArea(last);
  }
  const vec3_t huge[2] = {{-inf, -inf, -inf}, {inf, inf, inf}};
  CM_LeavesInBox(huge[0], huge[1], leaves, 64, nullptr);
  const vec3_t angles = {30, 45, 60};
  for (int32_t model = 0; model < CM_InlineModelCount(); model++) {
    vec3_t mins;
    vec3_t maxs;
    CM_ClipModelBounds(model, mins, maxs);
    CM_ContentsAtPoint(mins, model);
    CM_ContentsAtRotatedPoint(maxs, model, mins, angles);
  }
  const clipHandle_t box = CM_MakeTemporaryBox(points[0], points[1], 0);
  CM_ContentsAtPoint(points[1], box);
  CM_MakeTemporaryBox(points[0], points[1], 1);
  volatile size_t length = std::strlen(CM_EntityText());
  (void)length;
  for (int32_t leaf = 0; leaf < cmMap().numLeafs && leaf < 4096; leaf++) {
    CM_LeafCluster(leaf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) {
    return 0;
  }
  startMapCore();
  armQuietDrops();
  // The error routine and the hunk print on every run; keep the output readable.
  beginSilence();
  try {
    int32_t checksum = 0;
    loadMapFromMemory("maps/fuzz.bsp", 0, data, static_cast<int32_t>(size), &checksum);
    runQueries();
  } catch (const comDrop_t&) {
  }
  CM_ResetMap();
  Hunk_Clear();
  Com_EndCapture();
  return 0;
}
