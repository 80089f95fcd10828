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

// White lines over every triangle of the batch, in front of everything.
static void drawTriangleOutlines() {
  GL_Bind(tr.whiteImage);
  kglColor3f(1, 1, 1);
  GL_State(GLS_POLYMODE_LINE | GLS_DEPTHMASK_TRUE);
  kglDepthRange(0, 0);
  kglDisableClientState(GL_COLOR_ARRAY);
  kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
  kglVertexPointer(3, GL_FLOAT, 16, tess.positions);
  if (kglLockArraysEXT != nullptr) {
    kglLockArraysEXT(0, tess.vertexCount);
  }
  kglDrawElements(GL_TRIANGLES, tess.indexCount, GL_UNSIGNED_INT, tess.indexes);
  if (kglUnlockArraysEXT != nullptr) {
    kglUnlockArraysEXT();
  }
  kglDepthRange(0, 1);
}

// One white line per vertex along twice its normal.
static void drawNormals() {
  GL_Bind(tr.whiteImage);
  kglColor3f(1, 1, 1);
  kglDepthRange(0, 0);
  GL_State(GLS_POLYMODE_LINE | GLS_DEPTHMASK_TRUE);
  kglBegin(GL_LINES);
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    const float* p = tess.positions[i];
    const float* n = tess.normals[i];
    kglVertex3fv(p);
    kglVertex3f(p[0] + 2 * n[0], p[1] + 2 * n[1], p[2] + 2 * n[2]);
  }
  kglEnd();
  kglDepthRange(0, 1);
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
  if (rc.r_debugSort->intValue != 0 && static_cast<float>(rc.r_debugSort->intValue) < tess.shader->sortKey) {
    return;  // left undrawn, counts and all, to see what sorts before it
  }
  backEnd.pc.shaders++;
  backEnd.pc.vertexes += tess.vertexCount;
  backEnd.pc.indexes += tess.indexCount;
  backEnd.pc.totalIndexes += tess.indexCount * tess.passCount;
  tess.stageIterator();
  if (rc.r_showtris->intValue != 0) {
    drawTriangleOutlines();
  }
  if (rc.r_shownormals->intValue != 0) {
    drawNormals();
  }
  tess.indexCount = 0;
  tess.vertexCount = 0;
  GLimp_GLLogNote("----------\n");
}

void RB_CheckOverflow(int32_t numVertexes, int32_t numIndexes) {
  if (tess.vertexCount + numVertexes < SHADER_MAX_VERTEXES && tess.indexCount + numIndexes < SHADER_MAX_INDEXES) {
    return;
  }
  RB_EndSurface();
  // A request that could never fit is refused rather than written past the arrays.
  if (numVertexes >= SHADER_MAX_VERTEXES) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RB_CheckOverflow: verts > MAX (%d > %d)", numVertexes, SHADER_MAX_VERTEXES);
  }
  if (numIndexes >= SHADER_MAX_INDEXES) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RB_CheckOverflow: indices > MAX (%d > %d)", numIndexes, SHADER_MAX_INDEXES);
  }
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
    GL_Bind(pass->textures[0].images[0]);
    GL_State(pass->glStateBits);
    kglDrawElements(GL_TRIANGLES, tess.indexCount, GL_UNSIGNED_INT, tess.indexes);
  }
  kglDisableClientState(GL_COLOR_ARRAY);
  kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

