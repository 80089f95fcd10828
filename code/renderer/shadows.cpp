// Shadows under models: the stencil volume of a batch (each vertex pushed away from
// the light, the silhouette edges drawn as sides twice, counting in and out of the
// stencil buffer), the darkening of the counted pixels once per scene, and the
// flattening of a batch onto the ground along the light.
// The light direction, the ground height and the orientation come from the entity
// being drawn; the scene's entity records are not part of this library yet, so the
// callers hand them in.
// May call: the state cache, the bound GL entry points.
#include <cstring>

#include "renderer_internal.h"

namespace {

constexpr int32_t MAX_EDGE_DEFS = 32;

struct shadowEdge_t {
  int32_t otherVertex;
  int32_t facesLight;
};

struct shadowWork_t {
  int32_t edgeCount[SHADER_MAX_VERTEXES];
  shadowEdge_t edges[SHADER_MAX_VERTEXES][MAX_EDGE_DEFS];
  float positions[SHADER_MAX_VERTEXES][3];
  int32_t triangleFacing[SHADER_MAX_INDEXES / 3];
};
shadowWork_t shadow;

}  // namespace

void R_AddShadowEdge(int32_t vertex, int32_t otherVertex, int32_t facesLight) {
  int32_t& count = shadow.edgeCount[vertex];
  if (count >= MAX_EDGE_DEFS) {
    return;  // the silhouette may then have a gap
  }
  shadow.edges[vertex][count++] = shadowEdge_t{otherVertex, facesLight};
}

int32_t R_CountSilhouetteEdges() {
  int32_t silhouette = 0;
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    for (int32_t e = 0; e < shadow.edgeCount[i]; e++) {
      if (!shadow.edges[i][e].facesLight) {
        continue;
      }
      const int32_t j = shadow.edges[i][e].otherVertex;
      int32_t backFacing = 0;
      for (int32_t k = 0; k < shadow.edgeCount[j]; k++) {
        if (shadow.edges[j][k].otherVertex == i && shadow.edges[j][k].facesLight) {
          backFacing++;
        }
      }
      if (backFacing == 0) {
        silhouette++;
      }
    }
  }
  return silhouette;
}

void R_DrawShadowSides() {
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    for (int32_t e = 0; e < shadow.edgeCount[i]; e++) {
      if (!shadow.edges[i][e].facesLight) {
        continue;
      }
      const int32_t j = shadow.edges[i][e].otherVertex;
      int32_t backLit = 0;
      for (int32_t k = 0; k < shadow.edgeCount[j]; k++) {
        if (shadow.edges[j][k].otherVertex == i && shadow.edges[j][k].facesLight) {
          backLit++;
        }
      }
      if (backLit != 0) {
        continue;
      }
      kglBegin(GL_TRIANGLE_STRIP);
      kglVertex3fv(tess.positions[i]);
      kglVertex3fv(shadow.positions[i]);
      kglVertex3fv(tess.positions[j]);
      kglVertex3fv(shadow.positions[j]);
      kglEnd();
    }
  }
}

void R_BuildShadowEdges(const float lightDirection[3]) {
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    for (int32_t k = 0; k < 3; k++) {
      shadow.positions[i][k] = tess.positions[i][k] - 512 * lightDirection[k];
    }
  }
  std::memset(shadow.edgeCount, 0, sizeof(int32_t) * static_cast<size_t>(tess.vertexCount));
  for (int32_t t = 0; t + 2 < tess.indexCount; t += 3) {
    const int32_t a = tess.indexes[t], b = tess.indexes[t + 1], c = tess.indexes[t + 2];
    if (a < 0 || b < 0 || c < 0 || a >= tess.vertexCount || b >= tess.vertexCount || c >= tess.vertexCount) {
      continue;  // an index outside the batch has no position to extrude
    }
    const float* pa = tess.positions[a];
    const float* pb = tess.positions[b];
    const float* pc = tess.positions[c];
    const float u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float v[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const int32_t facing = (n[0] * lightDirection[0] + n[1] * lightDirection[1] + n[2] * lightDirection[2]) > 0;
    shadow.triangleFacing[t / 3] = facing;
    R_AddShadowEdge(a, b, facing);
    R_AddShadowEdge(b, c, facing);
    R_AddShadowEdge(c, a, facing);
  }
}

void RB_ShadowSilhouette(const float lightDirection[3]) {
  if (glConfig.stencilBits < 4) {
    return;
  }
  R_BuildShadowEdges(lightDirection);
  GL_Bind(tr.whiteImage);
  GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ZERO);
  kglColor3f(0.2f, 0.2f, 0.2f);
  GLboolean mask[4];
  kglGetBooleanv(GL_COLOR_WRITEMASK, mask);
  kglColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  kglEnable(GL_STENCIL_TEST);
  kglStencilFunc(GL_ALWAYS, 1, 255);
  GL_SetCullMode(CT_BACK_SIDED);
  kglStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
  R_DrawShadowSides();
  GL_SetCullMode(CT_FRONT_SIDED);
  kglStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
  R_DrawShadowSides();
  kglColorMask(mask[0], mask[1], mask[2], mask[3]);
}

void RB_DarkenShadowedPixels() {
  if (rc.cg_shadows->intValue != 2 || glConfig.stencilBits < 4) {
    return;
  }
  kglEnable(GL_STENCIL_TEST);
  kglStencilFunc(GL_NOTEQUAL, 0, 255);
  kglDisable(GL_CLIP_PLANE0);
  GL_SetCullMode(CT_TWO_SIDED);
  GL_Bind(tr.whiteImage);
  kglLoadIdentity();
  kglColor3f(0.6f, 0.6f, 0.6f);
  GL_State(GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO);
  kglBegin(GL_QUADS);
  kglVertex3f(-100, 100, -10);
  kglVertex3f(100, 100, -10);
  kglVertex3f(100, -100, -10);
  kglVertex3f(-100, -100, -10);
  kglEnd();
  kglColor4f(1, 1, 1, 1);
  kglDisable(GL_STENCIL_TEST);
}

void RB_FlattenForProjectionShadow(const float axis[3][3], const float origin[3], float shadowHeight,
                                   const float lightDirection[3]) {
  const float ground[3] = {axis[0][2], axis[1][2], axis[2][2]};
  const float groundDistance = origin[2] - shadowHeight;
  float light[3] = {lightDirection[0], lightDirection[1], lightDirection[2]};
  float d = light[0] * ground[0] + light[1] * ground[1] + light[2] * ground[2];
  // A light nearly along the ground would throw the shadow far away: tilt it down.
  if (d < 0.5f) {
    for (int32_t k = 0; k < 3; k++) {
      light[k] += ground[k] * (0.5f - d);
    }
    d = light[0] * ground[0] + light[1] * ground[1] + light[2] * ground[2];
  }
  if (d == 0) {
    return;  // no ground direction in the orientation
  }
  const float k[3] = {light[0] / d, light[1] / d, light[2] / d};
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    float* p = tess.positions[i];
    const float h = p[0] * ground[0] + p[1] * ground[1] + p[2] * ground[2] + groundDistance;
    for (int32_t c = 0; c < 3; c++) {
      p[c] -= k[c] * h;
    }
  }
}
