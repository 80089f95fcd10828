// Fuzzes the traces, capsule models, patch traces, areas and visibility rows:
// a fixed map written by mkmap, with a few bytes of it changed by the input, then
// a run of calls whose numbers (raw float bits: NaN, infinities, huge values),
// handles, masks and area numbers come from the input. A bad map or request may
// only end in a drop error; every trace must end with a fraction in 0..1.
//
// Input: byte 0 (low 2 bits) = number of map changes; each change is 3 bytes
// (offset low, offset high, value XORed into the file's byte); then calls, each
// an operation byte followed by what it reads (missing bytes read as zero).
// Seeds in corpus/traces were written by this Python (python3, run in the folder):
//   import struct
//   v = lambda *f: struct.pack('<3f', *f); i32 = lambda x: struct.pack('<i', x)
//   box = v(-15, -15, -24) + v(15, 15, 32); nan, inf = float('nan'), float('inf')
//   def trace(op, s, e, mm, handle, mask, capsule, point):
//       return bytes([op]) + v(*s) + v(*e) + mm + bytes([handle]) + i32(mask) + bytes([capsule, point])
//   open('sweeps.bin', 'wb').write(bytes([0])
//       + trace(0, (-150, -150, 200), (-150, -150, -50), box, 0, -1, 0, 0)
//       + trace(0, (-150, -150, 200), (-150, -150, -50), box, 0, -1, 1, 0)
//       + trace(0, (440, 0, 300), (440, 0, 50), box, 0, 1, 0, 1)
//       + trace(1, (150, 150, 20), (0, 0, 0), box, 0, 0x20, 0, 0))
//   open('placed-and-capsules.bin', 'wb').write(bytes([0])
//       + bytes([2]) + v(-100, 0, 50) + v(100, 0, 50) + box + v(8, 0, 0) + v(0, 90, 30) + bytes([1]) + i32(-1)
//       + bytes([1]) + bytes([3]) + v(200, -10, 0) + v(220, 10, 60) + bytes([1])
//       + trace(0, (100, 0, 30), (300, 0, 30), box, 128, -1, 0, 0)
//       + trace(0, (100, 0, 30), (300, 0, 30), box, 128, -1, 1, 0)
//       + trace(0, (nan, 0, 30), (inf, -inf, 3e38), v(-3e38, nan, 0) + v(inf, 15, 32), 0, -1, 1, 0))
//   open('areas-and-debug.bin', 'wb').write(bytes([0, 4, 0, 1, 1, 5, 0, 1, 32, 4, 1, 2, 1, 5, 255, 2, 4, 6])
//       + i32(-1) + bytes([6]) + i32(1) + trace(0, (440, 0, 300), (440, 0, 50), box, 0, 1, 0, 1)
//       + bytes([7, 1, 1, 4, 0, 1, 0, 4, 0, 1, 0]))
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "collision/collision.h"
#include "collision_testing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "fuzz_support.h"

namespace {

const char* fuzzMapText = R"(
shader textures/fuzz/water contents water
area -256 -256 0 0 256 256
area 16 -256 0 272 256 256 cluster 1
area 288 -256 0 544 256 256 cluster 2
brush -272 -272 -16 560 272 0
brush 0 -256 0 16 256 256
brush 272 -256 0 288 256 256
brush -200 -200 0 -100 -100 64 plane 0.6 0 0.8 -40
brush 100 100 0 200 200 40 shader textures/fuzz/water
arch 380 -64 100 500 64 180
door 0 -32 0 16 32 96
vis 0 1
)";

void drawNothing(int32_t, int32_t, const float*) {}

struct reader_t {
  const uint8_t* data;
  size_t size;
  size_t pos;

  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  float number() {
    uint8_t bytes[4];
    for (uint8_t& b : bytes) {
      b = byte();
    }
    return K_ByteSwapFloat(bytes);
  }
  void vector(vec3_t out) {
    for (int32_t i = 0; i < 3; i++) {
      out[i] = number();
    }
  }
  int32_t integer() {
    uint8_t bytes[4];
    for (uint8_t& b : bytes) {
      b = byte();
    }
    int32_t v;
    std::memcpy(&v, bytes, sizeof(v));
    return K_ByteSwap32(v);
  }
};

clipHandle_t pickHandle(reader_t* in) {
  const uint8_t b = in->byte();
  if (b < 128) {
    return b % (cmMap().numModels > 0 ? cmMap().numModels : 1);
  }
  if (b < 192) {
    return CLIP_HANDLE_CAPSULE;
  }
  if (b < 254) {
    return CLIP_HANDLE_BOX;
  }
  return in->integer();  // anything, bad handles included
}

void checkResult(const traceResult_t& r) {
  if (!(r.completedFraction >= 0 && r.completedFraction <= 1) || (r.startedSolid != 0 && r.startedSolid != 1) ||
      (r.solidThroughout && !r.startedSolid)) {
    std::fprintf(stderr, "bad trace result: fraction %g started %i throughout %i\n", r.completedFraction,
                 r.startedSolid, r.solidThroughout);
    std::abort();
  }
}

void runCalls(reader_t* in) {
  for (int32_t call = 0; call < 64 && in->pos < in->size; call++) {
    const uint8_t op = in->byte() % 8;
    vec3_t start, end, mins, maxs, origin, angles;
    traceResult_t result;
    switch (op) {
      case 0:
      case 1: {
        in->vector(start);
        in->vector(end);
        in->vector(mins);
        in->vector(maxs);
        const clipHandle_t model = pickHandle(in);
        const int32_t mask = in->integer();
        const int32_t capsule = in->byte() & 1;
        const bool point = in->byte() & 1;
        const bool still = op == 1;
        CM_TraceBox(&result, start, still ? start : end, point ? nullptr : mins, point ? nullptr : maxs, model, mask,
                    capsule);
        checkResult(result);
        break;
      }
      case 2: {
        in->vector(start);
        in->vector(end);
        in->vector(mins);
        in->vector(maxs);
        in->vector(origin);
        in->vector(angles);
        const clipHandle_t model = pickHandle(in);
        const int32_t mask = in->integer();
        const int32_t capsule = in->byte() & 1;
        CM_TraceBoxPlaced(&result, start, end, mins, maxs, model, mask, origin, angles, capsule);
        checkResult(result);
        break;
      }
      case 3:
        in->vector(mins);
        in->vector(maxs);
        CM_MakeTemporaryBox(mins, maxs, in->byte() & 1);
        break;
      case 4: {
        const int32_t a1 = static_cast<int8_t>(in->byte());
        const int32_t a2 = static_cast<int8_t>(in->byte());
        CM_AdjustAreaPortalState(a1, a2, in->byte() & 1);
        break;
      }
      case 5: {
        const int32_t a1 = static_cast<int8_t>(in->byte());
        const int32_t a2 = static_cast<int8_t>(in->byte());
        CM_AreasJoined(a1, a2);
        uint8_t bits[32] = {};
        CM_WriteConnectedAreaBits(bits, in->byte() % 33, a1);
        break;
      }
      case 6: {
        const uint8_t* row = CM_VisRowForCluster(in->integer());
        volatile uint8_t first = row ? row[0] : 0;
        (void)first;
        break;
      }
      default:
        Cvar_AssignString("cm_playerCurveClip", (in->byte() & 1) ? "1" : "0");
        Cvar_AssignString("r_debugSurface", (in->byte() & 1) ? "1" : "0");
        CM_EmitDebugPolygons(drawNothing);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) {
    return 0;
  }
  startMapCore();
  armQuietDrops();
  beginSilence();
  reader_t in{data, size, 0};
  static const std::vector<uint8_t> fuzzMap = mapFromText(fuzzMapText);
  std::vector<uint8_t> file = fuzzMap;
  const int32_t changes = in.byte() & 3;
  for (int32_t i = 0; i < changes; i++) {
    const size_t offset = (in.byte() | (in.byte() << 8)) % file.size();
    file[offset] ^= in.byte();
  }
  try {
    int32_t checksum = 0;
    loadMapFromMemory("maps/fuzztrace.bsp", 0, file.data(), static_cast<int32_t>(file.size()), &checksum);
    runCalls(&in);
  } catch (const comDrop_t&) {
  }
  CM_ResetMap();
  Hunk_Clear();
  Com_EndCapture();
  return 0;
}
