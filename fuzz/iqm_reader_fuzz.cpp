// Fuzz target for the IQM loader: the input is the file (meshes, joints, poses,
// frames and bounds).
#include "model_reader_fuzz.h"

static void tessellate(const renderModel_t* model) {
  const auto* iqm = static_cast<const iqmModel_t*>(model->data);
  for (int32_t s = 0; s < iqm->surfaceCount; s++) {
    for (int32_t frame : modelfuzz::oddFrames) {
      RB_TessIQMFrames(&iqm->meshSurfaces[s], frame, 1, 0.5f);
      modelfuzz::checkBatch();
    }
  }
  static float skins[IQM_MAX_JOINTS * 12];
  if (iqm->poseCount > 0 && iqm->frameCount > 0) {
    R_ComputeIQMPoseMatrices(iqm, 9, -3, 0.5f, skins);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  modelfuzz::run(data, size, ".iqm", tessellate);
  return 0;
}
