// Fuzz target for the MD3 loader: the input is the file of every level of detail.
#include "model_reader_fuzz.h"

static void tessellate(const renderModel_t* model) {
  for (int32_t lod = 0; lod < model->lodCount; lod++) {
    md3Header_t* md3 = model->lods[lod];
    md3Surface_t* surface = R_MD3FirstSurface(md3);
    for (int32_t s = 0; s < md3->surfaceCount; s++) {
      for (int32_t frame : modelfuzz::oddFrames) {
        RB_TessMD3Frames(surface, frame, 1, 0.5f);
        modelfuzz::checkBatch();
      }
      R_MD3SurfaceShader(surface, 0, -7);
      surface = R_MD3NextSurface(surface);
    }
  }
  for (int32_t frame : modelfuzz::oddFrames) {
    const float origin[3] = {100, 0, 0};
    R_PickModelLOD(model, frame, origin);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  modelfuzz::run(data, size, ".md3", tessellate);
  return 0;
}
