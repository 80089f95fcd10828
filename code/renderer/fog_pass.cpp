// Fog volumes over what a batch drew: texture coordinates into the fog image from the
// distance to the eye and the depth below the volume's visible surface, and the pass
// that lays the fog's colour over the batch through them.
// May call: the batch buffer, the state cache, the bound GL entry points.
#include "renderer_internal.h"

void RB_FogTexCoords(float (*st)[2]) {
  const worldModel_t* world = R_World();
  if (world == nullptr || tess.fogIndex <= 0 || tess.fogIndex >= world->fogCount) {
    return;
  }
  const worldFog_t& fog = world->fogs[tess.fogIndex];
  const frameOrient_t& orient = backEnd.orient;
  float local[3];
  K_SubtractVectors(orient.origin, backEnd.view.viewOrigin, local);
  float distance[4] = {-orient.modelMatrix[2], -orient.modelMatrix[6], -orient.modelMatrix[10],
                       K_VectorDot(local, backEnd.view.viewAxis[0])};
  for (float& d : distance) {
    d *= fog.depthScale;
  }
  float depth[4] = {0, 0, 0, 0};
  float eyeT = 1;
  if (fog.hasSidePlane) {
    // The visible surface's plane, in the frame the batch's positions are in.
    const float* n = fog.sidePlane.normal;
    for (int32_t i = 0; i < 3; i++) {
      depth[i] = K_VectorDot(n, orient.axis[i]);
    }
    depth[3] = -fog.sidePlane.dist + K_VectorDot(orient.origin, n);
    eyeT = K_VectorDot(orient.viewOrigin, depth) + depth[3];
  }
  const bool eyeOutside = eyeT < 0;
  distance[3] += 1.0f / 512;
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    const float* p = tess.positions[i];
    const float s = K_VectorDot(p, distance) + distance[3];
    float t = K_VectorDot(p, depth) + depth[3];
    if (eyeOutside) {
      t = t < 1 ? 1.0f / 32 : 1.0f / 32 + 30.0f / 32 * t / (t - eyeT);
    } else {
      t = t < 0 ? 1.0f / 32 : 31.0f / 32;
    }
    st[i][0] = s;
    st[i][1] = t;
  }
}

void RB_FogPass() {
  const worldModel_t* world = R_World();
  if (world == nullptr || tess.fogIndex <= 0 || tess.fogIndex >= world->fogCount) {
    return;
  }
  const uint32_t packed = world->fogs[tess.fogIndex].packedColor;
  // Packed red first, from the top byte down.
  const uint8_t colour[4] = {static_cast<uint8_t>(packed >> 24), static_cast<uint8_t>(packed >> 16),
                             static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed)};
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    for (int32_t k = 0; k < 4; k++) {
      tess.passRgba[i][k] = colour[k];
    }
  }
  kglEnableClientState(GL_COLOR_ARRAY);
  kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.passRgba);
  RB_FogTexCoords(tess.passTexCoords[0]);
  kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
  kglTexCoordPointer(2, GL_FLOAT, 0, tess.passTexCoords[0]);
  GL_Bind(tr.fogImage);
  GL_State(tess.shader->fogPassKind == 1 ? 0x20065u : 0x65u);
  RB_DrawIndexedTriangles(tess.indexCount, tess.indexes);
}
