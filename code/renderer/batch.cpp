// The batch buffer the back end tessellates into: opening a batch for a shader,
// closing (drawing) it, the overflow flush, and the pass drawing of the built-in
// shaders (each pass's image and state word over the batch's own vertex colours).
// May call: the state cache, the bound GL entry points, the host's error slot.
#include "renderer_internal.h"

tessBuffer_t tess;

void RB_OpenSurfaceBatch(shaderRecord_t* shader, int32_t fogIndex) {
  if (shader->remapTarget != nullptr) {
    shader = shader->remapTarget;
  }
  tess.indexCount = 0;
  tess.vertexCount = 0;
  tess.shader = shader;
  tess.fogIndex = fogIndex;
  tess.dlightMask = 0;
  tess.passList = shader->passes;
  tess.passCount = shader->passCount;
  tess.stageIterator = shader->stageIterator;
  tess.shaderTime = backEnd.scene.floatTime - shader->timeShift;
  if (shader->clampTime != 0.0 && tess.shaderTime >= shader->clampTime) {
    tess.shaderTime = shader->clampTime;
  }
}

void RB_EndSurface() {
  if (tess.indexCount == 0) {
    return;
  }
  // The last slot of each array is never filled: a value there means a tessellator
  // wrote past its overflow check.
  if (tess.indexes[SHADER_MAX_INDEXES - 1] != 0) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
  }
  if (tess.positions[SHADER_MAX_VERTEXES - 1][0] != 0) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
  }
  backEnd.pc.shaders++;
  backEnd.pc.vertexes += tess.vertexCount;
  backEnd.pc.indexes += tess.indexCount;
  backEnd.pc.totalIndexes += tess.indexCount * tess.passCount;
  tess.stageIterator();
  tess.indexCount = 0;
  tess.vertexCount = 0;
  GLimp_GLLogNote("----------\n");
}

void RB_CheckOverflow(int32_t numVertexes, int32_t numIndexes) {
  if (tess.vertexCount + numVertexes < SHADER_MAX_VERTEXES && tess.indexCount + numIndexes < SHADER_MAX_INDEXES) {
    return;
  }
  RB_EndSurface();
  RB_OpenSurfaceBatch(tess.shader, tess.fogIndex);
}

void RB_DrawBatchPasses() {
  GL_SetCullMode(CT_TWO_SIDED);
  kglVertexPointer(3, GL_FLOAT, 16, tess.positions);
  kglEnableClientState(GL_COLOR_ARRAY);
  kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.vertexRgba);
  kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
  kglTexCoordPointer(2, GL_FLOAT, 16, tess.surfaceTexCoords);
  for (int32_t i = 0; i < MAX_SHADER_PASSES && tess.passList[i] != nullptr; i++) {
    const shaderPass_t* pass = tess.passList[i];
    GL_Bind(pass->image);
    GL_State(pass->glStateBits);
    kglDrawElements(GL_TRIANGLES, tess.indexCount, GL_UNSIGNED_INT, tess.indexes);
  }
  kglDisableClientState(GL_COLOR_ARRAY);
  kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
