// The default shader over the default image, the one shader there is until shader
// scripts are registered.
// May call: the host's printing.
#include <cstdio>

#include "renderer_internal.h"

namespace {

shaderPass_t defaultPass;
shaderRecord_t defaultShader;

}  // namespace

void R_MakeDefaultShader() {
  defaultPass = shaderPass_t{.image = tr.defaultImage, .glStateBits = GLS_DEPTHMASK_TRUE};
  defaultShader = shaderRecord_t{};
  std::snprintf(defaultShader.name, sizeof(defaultShader.name), "<default>");
  defaultShader.index = 0;
  defaultShader.passCount = 1;
  defaultShader.passes[0] = &defaultPass;
  defaultShader.stageIterator = RB_DrawBatchPasses;
  tr.defaultShader = &defaultShader;
}

shaderRecord_t* R_GetShaderByHandle(refHandle_t handle) {
  if (handle != 0) {
    ri.PrintAtLevel(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
  }
  return tr.defaultShader;
}
