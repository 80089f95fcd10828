// The RoQ decoder's chunk walk over arbitrary bytes from memory: the header check,
// every chunk kind (info, codebook, frame, sound, packets of chunks), the stop on
// unknown, oversized and truncated chunks, and the 256 x 256 reduction of whatever
// picture results. No sound back end runs, so sound chunks decode and go nowhere.
// Seeds in corpus/roq_reader are written by tools/mkroq (run in the folder):
//   mkroq tiny.roq 16 16 2 sound; mkroq wide.roq 64 16 2 fps=15;
//   mkroq packed.roq 16 16 2 stereo packets; mkroq still.roq 32 16 1
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client_internal.h"
#include "fuzz_support.h"

namespace {

struct memory_t {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int32_t readMemory(void* context, uint8_t* to, int32_t length) {
  memory_t& m = *static_cast<memory_t*>(context);
  const size_t left = m.size - m.at;
  const size_t n = length < 0 ? 0 : (static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left);
  std::memcpy(to, m.data + m.at, n);
  m.at += n;
  return static_cast<int32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startModuleCore("16");
  if (size < ROQ_HEADER_BYTES) {
    return 0;
  }
  beginSilence();
  Roq_ClearWorkArea();
  roqStream_t stream{};
  if (Roq_ReadHeader(&stream, data, static_cast<int32_t>(size))) {
    memory_t memory{data, size, ROQ_HEADER_BYTES};
    const roqSource_t source{&memory, readMemory};
    // Alternate the small-texture path, which reduces every picture to 256 x 256.
    const int32_t textureLimit = (data[2] & 1) != 0 ? 256 : 0;
    for (int32_t i = 0; i < 4096; i++) {
      if (Roq_DecodeNextChunk(&stream, source, textureLimit) != ROQ_STEP_OK) {
        break;
      }
    }
    Roq_ReduceTo256(stream);
  }
  Com_EndCapture();
  return 0;
}
