// Fuzz target for the MDR loader: the input is the file, plain or compressed.
#include "model_reader_fuzz.h"

// Walks the loaded model's levels of detail and their surfaces, tessellating each surface at every
// odd frame number and checking the batch after each call.
static void tessellate(const renderModel_t* model) {
  const auto* mdr = static_cast<const mdrHeader_t*>(model->data);
  // Offsets count bytes from the start of the record that holds them, hence the byte casts; with
  // no levels this pointer is never read.
  const auto* lod = reinterpret_cast<const mdrLod_t*>(reinterpret_cast<const uint8_t*>(mdr) + mdr->lodsOffset);
  for (int32_t l = 0; l < mdr->lodCount; l++) {
    const auto* surface =
        reinterpret_cast<const mdrSurface_t*>(reinterpret_cast<const uint8_t*>(lod) + lod->surfacesOffset);
    for (int32_t s = 0; s < lod->surfaceCount; s++) {
      for (int32_t frame : modelfuzz::oddFrames) {
        RB_TessMDRFrames(surface, frame, 0, 0.25f);
        modelfuzz::checkBatch();
      }
      R_MDRSurfaceShader(surface, 0);
      // Steps from this surface's own start, so surfaces may differ in size.
      surface = reinterpret_cast<const mdrSurface_t*>(reinterpret_cast<const uint8_t*>(surface) + surface->endOffset);
    }
    lod = reinterpret_cast<const mdrLod_t*>(reinterpret_cast<const uint8_t*>(lod) + lod->endOffset);
  }
  // Picking a level also takes a frame number, so it gets the same odd values.
  for (int32_t frame : modelfuzz::oddFrames) {
    const float origin[3] = {100, 0, 0};
    R_PickModelLOD(model, frame, origin);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  modelfuzz::run(data, size, ".mdr", tessellate);
  return 0;
}
