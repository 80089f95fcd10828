// What the front end does with a model entity before queueing its surfaces (frames
// checked, culled by sphere then box, a level of detail picked, a shader per surface)
// and the MD3 frame lerp into the batch.
// May call: the host table (printing, rounding), the shader table and the batch.
#include <cmath>
#include <cstdlib>

#include "renderer_internal.h"

namespace {

// The packed normal's latitude and longitude bytes through the shared sine table.
void decodeNormal(int16_t packed, float out[3]) {
  // Each byte is scaled by 4 to index a 1024-entry sine table, so 256 byte steps make a full turn:
  // byte 64 gives 256, a quarter turn.
  const int32_t latitude = ((packed >> 8) & 0xFF) * 4;
  const int32_t longitude = (packed & 0xFF) * 4;
  const float sinLat = waves.sine[latitude & 1023];
  // Cosine is sine read a quarter turn ahead; the mask wraps the index, so 1020 + 256 = 1276 reads
  // entry 252.
  const float cosLat = waves.sine[(latitude + 256) & 1023];
  const float sinLng = waves.sine[longitude & 1023];
  const float cosLng = waves.sine[(longitude + 256) & 1023];
  out[0] = cosLat * sinLng;
  out[1] = sinLat * sinLng;
  out[2] = cosLng;
}

}  // namespace

// Both frames are corrected in place, and one bad frame resets both to 0, so the pair to blend
// stays consistent. With wrap and 10 frames, 12 becomes 2, while -3 stays -3 after the remainder
// and falls to the range test.
void R_CheckModelFrames(int32_t* frame, int32_t* prevFrame, int32_t frameCount, int32_t wrap, const char* adder,
                        const char* modelName) {
  if (wrap && frameCount > 0) {
    *frame %= frameCount;
    *prevFrame %= frameCount;
  }
  if (*frame < 0 || *frame >= frameCount || *prevFrame < 0 || *prevFrame >= frameCount) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "%s: no such frame %d to %d for '%s'\n", adder, *prevFrame, *frame, modelName);
    *frame = 0;
    *prevFrame = 0;
  }
}

// Estimates how tall the model's bounding sphere appears on screen and maps a smaller height to a
// higher level number, meaning less detail. The bias is added last and the result is clamped
// again.
int32_t R_PickModelLOD(const renderModel_t* model, int32_t frame, const float origin[3]) {
  int32_t lod = 0;
  if (model->lodCount >= 2) {
    const float* mins = nullptr;
    const float* maxs = nullptr;
    if (model->kind == MODKIND_MD3) {
      // The bounds come from level 0 whatever level is chosen in the end.
      const md3Frame_t* f = R_MD3Frame(model->lods[0], frame);
      mins = f->mins;
      maxs = f->maxs;
    } else {
      // Every kind other than MD3 is read as MDR here, so a model with two or more levels must be
      // one of those two.
      const auto* mdr = static_cast<const mdrHeader_t*>(model->data);
      const mdrFrame_t* f = R_MDRFrame(mdr, frame < 0 ? 0 : frame >= mdr->frameCount ? mdr->frameCount - 1 : frame);
      mins = f->mins;
      maxs = f->maxs;
    }
    float squared = 0;
    for (int32_t i = 0; i < 3; i++) {
      // Takes the farther side of the box on each axis, so the radius reaches the farthest corner
      // from the model's own origin: mins -8 and maxs 24 give 24.
      const float extent = std::fmax(std::fabs(mins[i]), std::fabs(maxs[i]));
      squared += extent * extent;
    }
    const float radius = std::sqrt(squared);
    const float* forward = tr.view.viewAxis[0];
    // Depth along the view direction, not straight-line distance to the eye.
    const float distance = forward[0] * origin[0] + forward[1] * origin[1] + forward[2] * origin[2] -
                           (forward[0] * tr.view.viewOrigin[0] + forward[1] * tr.view.viewOrigin[1] +
                            forward[2] * tr.view.viewOrigin[2]);
    float projected = 0;
    // An origin level with or behind the eye leaves projected at 0, which selects level 0 below.
    if (distance > 0) {
      const float* m = tr.view.projectionMatrix;
      // These are the clip y and w of the view-space point (0, radius, -distance); their quotient
      // is the projected height, capped at 1.
      const float numerator = radius * m[5] - distance * m[9] + m[13];
      const float denominator = radius * m[7] - distance * m[11] + m[15];
      projected = denominator != 0.0f ? std::fmin(numerator / denominator, 1.0f) : 0.0f;
    }
    const float scale = std::fmin(rc.r_lodscale->floatValue, 20.0f);
    // With 4 levels, a projected height of 0.25 and a scale of 2, the fraction is 0.5 and the
    // level 2. A large product makes the fraction negative, which the clamp turns into level 0.
    const float fraction = projected == 0.0f ? 0.0f : 1.0f - projected * scale;
    lod = static_cast<int32_t>(ri.FloatToInteger(fraction * static_cast<float>(model->lodCount)));
    lod = lod < 0 ? 0 : lod >= model->lodCount ? model->lodCount - 1 : lod;
  }
  // The bias also applies to single-level models, so both ends are checked again: level 1 plus
  // bias 2 on a 3-level model ends at 2.
  lod += rc.r_lodbias->intValue;
  if (lod >= model->lodCount) {
    lod = model->lodCount - 1;
  }
  return lod < 0 ? 0 : lod;
}

// Returns one verdict for the two frames being blended. A sphere verdict of in or out is final;
// scaled axes, disagreeing spheres or a clipped sphere go on to the box test.
int32_t R_CullModelFrames(const modelFrameBounds_t& current, const modelFrameBounds_t& previous, int32_t sameFrame,
                          int32_t sameRecord, int32_t scaledAxes, const modelCullTests_t& tests) {
  frontEndCounters_t& pc = tr.pc;
  // Spheres first: cheap, and they settle most entities.
  if (!scaledAxes) {
    const int32_t a = tests.sphere(current.centre, current.radius);
    // The second sphere test is spared when both frames share their bounds, and the first verdict
    // is reused.
    const int32_t b = sameFrame || sameRecord ? a : tests.sphere(previous.centre, previous.radius);
    if (sameFrame || a == b) {
      if (a == CULL_OUT) {
        pc.modelSphereOut++;
        return CULL_OUT;
      }
      if (a == CULL_IN) {
        pc.modelSphereIn++;
        return CULL_IN;
      }
      pc.modelSphereClip++;
    }
  }
  // The union of both boxes also holds every position blended between the two frames, so one test
  // covers the whole lerp.
  float bounds[2][3];
  for (int32_t i = 0; i < 3; i++) {
    bounds[0][i] = std::fmin(current.mins[i], previous.mins[i]);
    bounds[1][i] = std::fmax(current.maxs[i], previous.maxs[i]);
  }
  const int32_t box = tests.box(bounds);
  if (box == CULL_OUT) {
    pc.modelBoxOut++;
    return CULL_OUT;
  }
  if (box == CULL_IN) {
    pc.modelBoxIn++;
    return CULL_IN;
  }
  pc.modelBoxClip++;
  return CULL_CLIP;
}

shaderRecord_t* R_MD3SurfaceShader(const md3Surface_t* surface, refHandle_t shaderOverride, int32_t skinIndex) {
  if (shaderOverride != 0) {
    return R_GetShaderByHandle(shaderOverride);
  }
  // This test also keeps the remainder below from dividing by zero.
  if (surface->shaderCount <= 0) {
    return tr.defaultShader;
  }
  // A negative skin number from a module still names an entry of the surface.
  int32_t entry = skinIndex % surface->shaderCount;
  // The remainder keeps the sign of the skin number: -4 with 3 shaders gives -1, which becomes
  // entry 2.
  if (entry < 0) {
    entry += surface->shaderCount;
  }
  const md3Shader_t* shaders = R_MD3SurfaceArray<const md3Shader_t>(surface, surface->shadersOffset);
  return R_GetShaderByHandle(shaders[entry].shaderIndex);
}

shaderRecord_t* R_MDRSurfaceShader(const mdrSurface_t* surface, refHandle_t shaderOverride) {
  if (shaderOverride != 0) {
    return R_GetShaderByHandle(shaderOverride);
  }
  // Index 0 or below means no shader was assigned, so the default is used.
  return surface->shaderIndex > 0 ? R_GetShaderByHandle(surface->shaderIndex) : tr.defaultShader;
}

shaderRecord_t* R_IQMSurfaceShader(const iqmSurface_t* surface, refHandle_t shaderOverride) {
  return shaderOverride != 0 ? R_GetShaderByHandle(shaderOverride) : surface->shader;
}

// Appends one surface to the batch, blending two frames; prevWeight is the share of prevFrame, so
// 0 shows frame alone.
void RB_TessMD3Frames(const md3Surface_t* surface, int32_t frame, int32_t prevFrame, float prevWeight) {
  const int32_t last = surface->frameCount - 1;
  frame = frame < 0 ? 0 : frame > last ? last : frame;
  prevFrame = prevFrame < 0 ? 0 : prevFrame > last ? last : prevFrame;
  // Equal frames need no blend, so they take the cheaper path that decodes one normal per vertex.
  const float previousWeight = frame == prevFrame ? 0.0f : prevWeight;
  RB_CheckOverflow(surface->vertexCount, 3 * surface->triangleCount);
  // Read after the room check, so that the indexes match the place where the vertices are then
  // written.
  const int32_t base = tess.vertexCount;
  const auto* triangles = R_MD3SurfaceArray<const int32_t>(surface, surface->trianglesOffset);
  for (int32_t i = 0; i < 3 * surface->triangleCount; i++) {
    // Stored indexes count from the surface's first vertex: with base 100, index 2 becomes 102.
    tess.indexes[tess.indexCount++] = base + triangles[i];
  }
  const auto* vertexes = R_MD3SurfaceArray<const md3Vertex_t>(surface, surface->vertexesOffset);
  // Frames lie one after another, vertexCount entries each: frame 3 of a 200-vertex surface starts
  // at entry 600.
  const md3Vertex_t* current = vertexes + static_cast<int64_t>(frame) * surface->vertexCount;
  const md3Vertex_t* previous = vertexes + static_cast<int64_t>(prevFrame) * surface->vertexCount;
  // Positions are fixed point with 64 steps to a unit, so a stored 96 means 1.5.
  constexpr float unit = 1.0f / 64;
  if (previousWeight == 0.0f) {
    for (int32_t v = 0; v < surface->vertexCount; v++) {
      for (int32_t k = 0; k < 3; k++) {
        tess.positions[base + v][k] = current[v].xyz[k] * unit;
      }
      decodeNormal(current[v].normal, tess.normals[base + v]);
    }
  } else {
    // The unit scale is folded into the position weights only; normals below use the plain
    // weights.
    const float keep = (1.0f - previousWeight) * unit;
    const float old = previousWeight * unit;
    for (int32_t v = 0; v < surface->vertexCount; v++) {
      float a[3];
      float b[3];
      decodeNormal(current[v].normal, a);
      decodeNormal(previous[v].normal, b);
      float* n = tess.normals[base + v];
      for (int32_t k = 0; k < 3; k++) {
        tess.positions[base + v][k] = current[v].xyz[k] * keep + previous[v].xyz[k] * old;
        n[k] = a[k] * (1.0f - previousWeight) + b[k] * previousWeight;
      }
      const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
      // Opposite normals blended half and half cancel to zero, which has no length to divide by
      // and is left as it is.
      if (squared != 0.0f) {
        const float scale = R_FastInverseSqrt(squared);
        n[0] *= scale;
        n[1] *= scale;
        n[2] *= scale;
      }
    }
  }
  // Texture coordinates are stored once for the surface, so no frame offset applies.
  const auto* texCoords = R_MD3SurfaceArray<const float>(surface, surface->texCoordsOffset);
  for (int32_t v = 0; v < surface->vertexCount; v++) {
    tess.surfaceTexCoords[base + v][0][0] = texCoords[2 * v];
    tess.surfaceTexCoords[base + v][0][1] = texCoords[2 * v + 1];
  }
  tess.vertexCount += surface->vertexCount;
}
