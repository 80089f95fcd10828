// Fuzzes the curved-patch facet builder on random control grids: any size
// (refused ones too), raw floats (NaN, infinities, huge values) or bumpy grids,
// and bulges big enough to reach the grid limit. A build may only end in a drop
// error or in a collision form whose indexes all lie inside its arrays.
//
// Input: byte 0 and 1 give the width and height (code < 240: code % 12 - 2,
// else 129 + code - 240), byte 2 the mode, byte 3 a scale, the rest the payload.
//   mode 0: every coordinate is a little-endian float of the payload, cycled;
//   mode 1: point (i, j) = (16 i, 16 j, 0) plus payload bytes (signed) x scale / 256;
//   mode 2: (16 i, 16 j, 0) plus payload bytes (signed) x scale x 1000 on z only.
// Seeds in corpus/patch_facets: flat-3x3 (mode 1, no payload), bumpy-9x7 (mode 1),
// raw-5x5 (mode 0 with a NaN and an infinity), bulge-3x3 (mode 2), even-4x5.
#include <cstddef>
#include <cstdint>

#include "collision_testing.h"
#include "core/common.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "fuzz_support.h"

namespace {

constexpr int32_t LARGEST_SIDE = 129 + 15;

float points[LARGEST_SIDE * LARGEST_SIDE][3];

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

int32_t sideOf(uint8_t code) { return code < 240 ? code % 12 - 2 : 129 + (code - 240); }

void fillPoints(int32_t width, int32_t count, uint8_t mode, uint8_t scale, const uint8_t* payload, size_t size) {
  const size_t words = size / 4;
  for (int32_t k = 0; k < count; k++) {
    const float base[3] = {16.0f * static_cast<float>(k % width), 16.0f * static_cast<float>(k / width), 0.0f};
    for (int32_t c = 0; c < 3; c++) {
      const size_t n = static_cast<size_t>(3 * k + c);
      if (mode == 0) {
        points[k][c] = words ? K_ByteSwapFloat(payload + 4 * (n % words)) : 0.0f;
        continue;
      }
      const float bump = size ? static_cast<float>(static_cast<int8_t>(payload[n % size])) : 0.0f;
      if (mode == 1) {
        points[k][c] = base[c] + bump * scale / 256.0f;
      } else {
        points[k][c] = base[c] + (c == 2 ? bump * scale * 1000.0f : 0.0f);
      }
    }
  }
}

void checkForm(const patchCollision_t* pc) {
  check(pc != nullptr);
  check(pc->numFacets >= 0 && pc->numFacets <= MAX_FACETS);
  check(pc->numPlanes >= 0 && pc->numPlanes <= MAX_PATCH_PLANES);
  for (int32_t k = 0; k < pc->numFacets; k++) {
    const patchFacet_t& f = pc->facets[k];
    check(f.surfacePlane >= 0 && f.surfacePlane < pc->numPlanes);
    check(f.numBorders >= 0 && f.numBorders <= MAX_FACET_BORDERS);
    for (int32_t b = 0; b < f.numBorders; b++) {
      check(f.borderPlanes[b] >= 0 && f.borderPlanes[b] < pc->numPlanes);
      check(f.borderInward[b] == 0 || f.borderInward[b] == 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  startMapCore();
  armQuietDrops();
  const int32_t width = sideOf(data[0]);
  const int32_t height = sideOf(data[1]);
  const uint8_t mode = data[2] % 3;
  const int32_t count = (width > 0 && height > 0) ? width * height : 0;
  fillPoints(width, count, mode, data[3], data + 4, size - 4);
  // The error routine prints on every run; keep the output readable.
  beginSilence();
  try {
    checkForm(CM_GeneratePatchFacets(width, height, points));
  } catch (const comDrop_t&) {
  }
  Com_EndCapture();
  Hunk_Clear();
  return 0;
}
