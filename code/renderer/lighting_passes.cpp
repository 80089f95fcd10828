// What the entity and dynamic lights do to a batch: diffuse colours from the current
// entity's lighting, and one additive pass per dynamic light that reaches the batch,
// its image projected along the light's axes and faded with height.
// May call: the batch buffer, the state cache, the bound GL entry points, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

// Scratch data for one light at a time, refilled for the next. The vertex arrays share the batch's
// numbering, so a kept triangle reuses its batch indexes unchanged, and the batch's own limits
// size every array.
struct dlightArrays_t {
  float texCoords[SHADER_MAX_VERTEXES][2];
  uint8_t colours[SHADER_MAX_VERTEXES][4];
  uint8_t clipBits[SHADER_MAX_VERTEXES];
  int32_t indexes[SHADER_MAX_INDEXES];
};
dlightArrays_t dl;

// Clamps in 64 bits before narrowing; a bare cast would wrap 300 to 44 instead of giving 255.
uint8_t clampedByte(float value) {
  const int64_t v = ri.FloatToInteger(value);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void greyLight(float colour[3]) {
  const int32_t whole = rc.r_greyscale->intValue;
  const float fraction = rc.r_greyscale->floatValue;
  if (whole == 0 && fraction == 0) {
    return;
  }
  const float luminance = 0.2126f * colour[0] + 0.7152f * colour[1] + 0.0722f * colour[2];
  for (int32_t k = 0; k < 3; k++) {
    // A non-zero whole part means full grey, otherwise the fraction blends: at 0.5, (255, 0, 0)
    // has luminance 54.2 and becomes about (154.6, 27.1, 27.1).
    colour[k] = whole != 0 ? luminance : colour[k] * (1 - fraction) + luminance * fraction;
  }
}

}  // namespace

void RB_ColourDiffuse() {
  const sceneEntity_t* entity = RB_CurrentSceneEntity();
  if (entity == nullptr || entity->e.reType != REFTYPE_MODEL) {
    // The world and 2D pictures carry no entity lighting: their colours stand.
    std::memcpy(tess.passRgba, tess.vertexRgba, static_cast<size_t>(tess.vertexCount) * 4);
    return;
  }
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    const float incoming = K_VectorDot(tess.normals[i], entity->lightVector);
    uint8_t* c = tess.passRgba[i];
    if (incoming <= 0) {
      std::memcpy(c, entity->ambientColorBytes, 4);
      continue;
    }
    for (int32_t k = 0; k < 3; k++) {
      // With ambient 60, directed 150 and incoming 0.5 this gives 135; strong lights can pass 255,
      // hence the clamp.
      const int64_t v = ri.FloatToInteger(entity->ambientColor[k] + incoming * entity->directedColor[k]);
      c[k] = static_cast<uint8_t>(v > 255 ? 255 : v < 0 ? 0 : v);
    }
    c[3] = 255;
  }
}

void RB_DlightPass() {
  // The cap keeps the shift below within the 32 bits of dlightMask.
  const int32_t count = backEnd.scene.lightCount < MAX_SCENE_LIGHTS ? backEnd.scene.lightCount : MAX_SCENE_LIGHTS;
  for (int32_t n = 0; n < count; n++) {
    if (!(tess.dlightMask & (1 << n))) {
      continue;
    }
    const sceneLight_t& light = backEnd.scene.lights[n];
    float colour[3];
    for (int32_t k = 0; k < 3; k++) {
      colour[k] = light.color[k] * 255;
    }
    greyLight(colour);
    const float radius = light.radius;
    // Written as a negation so that NaN is skipped too, and placed before the division by radius.
    if (!(radius > 0)) {
      continue;  // a light of no size reaches nothing
    }
    const float scale = 1.0f / radius;
    float modulate = 0;
    for (int32_t i = 0; i < tess.vertexCount; i++) {
      float d[3];
      K_SubtractVectors(light.localOrigin, tess.positions[i], d);
      float* st = dl.texCoords[i];
      // The image spans half a radius either side of the light: with radius 200, an offset of 50
      // gives 0.75, and 150 gives 1.25, which is outside.
      st[0] = 0.5f + d[0] * scale;
      st[1] = 0.5f + d[1] * scale;
      backEnd.pc.dlightVertexes++;
      uint8_t clip = 0;
      if (rc.r_dlightBacks->intValue == 0 && K_VectorDot(d, tess.normals[i]) < 0) {
        // All six bits are set, so this corner never prevents a rejection; the triangle's other
        // corners decide.
        clip = 63;
      } else {
        clip |= st[0] < 0 ? 1 : st[0] > 1 ? 2 : 0;
        clip |= st[1] < 0 ? 4 : st[1] > 1 ? 8 : 0;
        if (d[2] > radius) {
          clip |= 16;
          modulate = 0;
        } else if (d[2] < -radius) {
          clip |= 32;
          modulate = 0;
        } else {
          const float height = std::fabs(d[2]);
          // Full strength up to half the radius, then a linear fall to zero: with radius 200,
          // height 50 gives 1 and height 150 gives 0.5.
          modulate = height < radius * 0.5f ? 1.0f : 2 * (radius - height) * scale;
        }
      }
      dl.clipBits[i] = clip;
      for (int32_t k = 0; k < 3; k++) {
        dl.colours[i][k] = clampedByte(colour[k] * modulate);
      }
      dl.colours[i][3] = 255;
    }
    int32_t kept = 0;
    for (int32_t i = 0; i + 2 < tess.indexCount; i += 3) {
      const int32_t a = tess.indexes[i], b = tess.indexes[i + 1], c = tess.indexes[i + 2];
      // A shared bit means all three corners lie beyond the same side. Corners beyond different
      // sides may still span the light, so that triangle stays.
      if ((dl.clipBits[a] & dl.clipBits[b] & dl.clipBits[c]) == 0) {
        dl.indexes[kept++] = a;
        dl.indexes[kept++] = b;
        dl.indexes[kept++] = c;
      }
    }
    if (kept == 0) {
      continue;
    }
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglTexCoordPointer(2, GL_FLOAT, 0, dl.texCoords);
    kglEnableClientState(GL_COLOR_ARRAY);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, dl.colours);
    GL_Bind(tr.dlightImage);
    // Additive lights add their colour outright; others add it multiplied by what the frame buffer
    // holds, so black stays black. The equal depth test limits both to surfaces already in the
    // depth buffer.
    GL_State(light.additive ? GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL
                            : GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL);
    // Must run before the next light overwrites the arrays, since GL reads client memory at the
    // draw call.
    RB_DrawIndexedTriangles(kept, dl.indexes);
    backEnd.pc.totalIndexes += kept;
    backEnd.pc.dlightIndexes += kept;
  }
}
