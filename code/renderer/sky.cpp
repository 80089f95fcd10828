// The sky: sky-shader triangles are not drawn themselves but clipped onto a cube around
// the viewer, whose touched parts are drawn with the shader's six box images and then
// as a curved cloud layer for each of its passes; the sun quad follows a drawn sky.
// The cloud coordinates are worked out once per sky definition, never per frame.
// May call: the batch buffer, the stage iterators, the state cache, bound GL entry
// points, the host's error and rounding slots.
#include <cmath>
#include <cstring>

#include "core/kmath.h"
#include "renderer_internal.h"

namespace {

constexpr int32_t SKY_STEPS = 4;  // grid steps on each side of a face's centre
constexpr int32_t SKY_GRID = 2 * SKY_STEPS + 1;
constexpr float SKY_ON_PLANE = 0.1f;
constexpr float CLOUD_EARTH_RADIUS = 4096.0f;

// Planes through the viewer that split view-relative space into the cube's six faces.
constexpr float skyClipPlanes[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};

// Per face: the view-relative component (1-based, negative = negated) giving s, t and
// the depth into the face.
constexpr int32_t skyFaceAxes[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Per face: which of (s x size, t x size, size) makes the x, y and z of a grid point.
constexpr int32_t skyFaceVectors[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// Faces 1 and 2 are drawn with each other's image.
constexpr int32_t skyFaceImageOrder[6] = {0, 2, 1, 3, 4, 5};

struct skyState_t {
  skyBounds_t bounds;
  float texRangeMin, texRangeMax;
  float gridPoints[SKY_GRID][SKY_GRID][3];
  float gridTexCoords[SKY_GRID][SKY_GRID][2];
  float cloudTexCoords[6][SKY_GRID][SKY_GRID][2];
};
skyState_t sky;

float pick(const float v[3], int32_t axis) { return axis < 0 ? -v[-axis - 1] : v[axis - 1]; }

void widenBounds(int32_t vertexCount, const float vertices[][3]) {
  float sum[3] = {0, 0, 0};
  for (int32_t i = 0; i < vertexCount; i++) {
    sum[0] += vertices[i][0];
    sum[1] += vertices[i][1];
    sum[2] += vertices[i][2];
  }
  const float ax = std::fabs(sum[0]);
  const float ay = std::fabs(sum[1]);
  const float az = std::fabs(sum[2]);
  int32_t face;
  if (ax > ay && ax > az) {
    face = sum[0] < 0 ? 1 : 0;
  } else if (ay > az && ay > ax) {
    face = sum[1] < 0 ? 3 : 2;
  } else {
    face = sum[2] < 0 ? 5 : 4;
  }
  for (int32_t i = 0; i < vertexCount; i++) {
    const float depth = pick(vertices[i], skyFaceAxes[face][2]);
    if (depth < 0.001f) {
      continue;
    }
    const float s = pick(vertices[i], skyFaceAxes[face][0]) / depth;
    const float t = pick(vertices[i], skyFaceAxes[face][1]) / depth;
    sky.bounds.min[0][face] = std::fmin(sky.bounds.min[0][face], s);
    sky.bounds.min[1][face] = std::fmin(sky.bounds.min[1][face], t);
    sky.bounds.max[0][face] = std::fmax(sky.bounds.max[0][face], s);
    sky.bounds.max[1][face] = std::fmax(sky.bounds.max[1][face], t);
  }
}

// The view-relative point of step (s, t) on face, on a cube of half-side size.
void gridPoint(int32_t face, int32_t s, int32_t t, float size, float out[3]) {
  const float box[3] = {static_cast<float>(s) / SKY_STEPS * size, static_cast<float>(t) / SKY_STEPS * size, size};
  for (int32_t k = 0; k < 3; k++) {
    out[k] = pick(box, skyFaceVectors[face][k]);
  }
}

float skySize() { return backEnd.view.zFar / 1.75f; }

struct stepRange_t {
  int32_t sMin, sMax, tMin, tMax;
};

// Widens a face's bounds outward to quarter steps and stores them back; false when the
// face was not touched. round turns 4 x a bound into a step.
bool faceSteps(int32_t face, bool useHostRounding, stepRange_t* range) {
  for (int32_t row = 0; row < 2; row++) {
    sky.bounds.min[row][face] = std::floor(sky.bounds.min[row][face] * SKY_STEPS) / SKY_STEPS;
    sky.bounds.max[row][face] = std::ceil(sky.bounds.max[row][face] * SKY_STEPS) / SKY_STEPS;
  }
  if (sky.bounds.min[0][face] >= sky.bounds.max[0][face] || sky.bounds.min[1][face] >= sky.bounds.max[1][face]) {
    return false;
  }
  const auto step = [&](float bound) {
    const float scaled = bound * SKY_STEPS;
    const int32_t n = useHostRounding ? static_cast<int32_t>(ri.FloatToInteger(scaled)) : static_cast<int32_t>(scaled);
    return n < -SKY_STEPS ? -SKY_STEPS : n > SKY_STEPS ? SKY_STEPS : n;
  };
  range->sMin = step(sky.bounds.min[0][face]);
  range->sMax = step(sky.bounds.max[0][face]);
  range->tMin = step(sky.bounds.min[1][face]);
  range->tMax = step(sky.bounds.max[1][face]);
  return true;
}

void drawSkyBox(const shaderRecord_t& shader) {
  sky.texRangeMin = 0;
  sky.texRangeMax = 1;
  std::memset(sky.gridTexCoords, 0, sizeof(sky.gridTexCoords));
  const float size = skySize();
  for (int32_t face = 0; face < 6; face++) {
    stepRange_t range;
    if (!faceSteps(face, false, &range)) {
      continue;
    }
    renderImage_t* image = shader.skyBox.outerImages[skyFaceImageOrder[face]];
    for (int32_t t = range.tMin; t <= range.tMax; t++) {
      for (int32_t s = range.sMin; s <= range.sMax; s++) {
        float* point = sky.gridPoints[t + SKY_STEPS][s + SKY_STEPS];
        float* st = sky.gridTexCoords[t + SKY_STEPS][s + SKY_STEPS];
        gridPoint(face, s, t, size, point);
        float u = (static_cast<float>(s) / SKY_STEPS + 1) * 0.5f;
        float w = (static_cast<float>(t) / SKY_STEPS + 1) * 0.5f;
        u = K_ClampFloat(sky.texRangeMin, sky.texRangeMax, u);
        w = K_ClampFloat(sky.texRangeMin, sky.texRangeMax, w);
        st[0] = u;
        st[1] = 1 - w;
        // Without edge clamping the outermost texels would blend with the far side of
        // the image; half a texel in keeps the seams clean.
        if (!glimp.edgeClampAvailable && image != nullptr && image->width > 0 && image->height > 0) {
          const float width = static_cast<float>(image->width);
          const float height = static_cast<float>(image->height);
          st[0] = st[0] * (1 - 1 / width) + 0.5f / width;
          st[1] = st[1] * (1 - 1 / height) + 0.5f / height;
        }
      }
    }
    GL_Bind(image);
    for (int32_t t = range.tMin; t < range.tMax; t++) {
      kglBegin(GL_TRIANGLE_STRIP);
      for (int32_t s = range.sMin; s <= range.sMax; s++) {
        kglTexCoord2fv(sky.gridTexCoords[t + SKY_STEPS][s + SKY_STEPS]);
        kglVertex3fv(sky.gridPoints[t + SKY_STEPS][s + SKY_STEPS]);
        kglTexCoord2fv(sky.gridTexCoords[t + 1 + SKY_STEPS][s + SKY_STEPS]);
        kglVertex3fv(sky.gridPoints[t + 1 + SKY_STEPS][s + SKY_STEPS]);
      }
      kglEnd();
    }
  }
}

void fillCloudySkySide(const stepRange_t& range, int32_t face, bool withIndexes) {
  const float size = skySize();
  const float* origin = backEnd.view.viewOrigin;
  const int32_t first = tess.vertexCount;
  for (int32_t t = range.tMin; t <= range.tMax; t++) {
    for (int32_t s = range.sMin; s <= range.sMax; s++) {
      // The batch's last vertex slot stays empty: the end-of-batch check reads it.
      if (tess.vertexCount >= SHADER_MAX_VERTEXES - 1) {
        tess.vertexCount = SHADER_MAX_VERTEXES;
        ri.RaiseError(ERRKIND_DROP_CODE, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()");
      }
      float point[3];
      gridPoint(face, s, t, size, point);
      const int32_t v = tess.vertexCount++;
      tess.positions[v][0] = point[0] + origin[0];
      tess.positions[v][1] = point[1] + origin[1];
      tess.positions[v][2] = point[2] + origin[2];
      const float* st = sky.cloudTexCoords[face][t + SKY_STEPS][s + SKY_STEPS];
      tess.surfaceTexCoords[v][0][0] = st[0];
      tess.surfaceTexCoords[v][0][1] = st[1];
    }
  }
  if (!withIndexes) {
    return;
  }
  const int32_t w = range.sMax - range.sMin + 1;
  for (int32_t t = 0; t < range.tMax - range.tMin; t++) {
    for (int32_t s = 0; s < w - 1; s++) {
      const int32_t a = first + t * w + s;
      const int32_t cell[6] = {a, a + w, a + 1, a + w, a + w + 1, a + 1};
      for (int32_t i : cell) {
        tess.indexes[tess.indexCount++] = i;
      }
    }
  }
}

}  // namespace

const skyBounds_t& RB_SkyBounds() { return sky.bounds; }

const float* R_CloudTexCoord(int32_t face, int32_t s, int32_t t) {
  return sky.cloudTexCoords[face][t + SKY_STEPS][s + SKY_STEPS];
}

void ClipSkyPolygon(int32_t vertexCount, float vertices[][3], int32_t stage) {
  if (vertexCount > MAX_CLIP_VERTS - 2) {
    ri.RaiseError(ERRKIND_DROP_CODE, "ClipSkyPolygon: MAX_CLIP_VERTS");
  }
  if (stage == 6) {
    widenBounds(vertexCount, vertices);
    return;
  }
  // One extra slot repeats the first vertex and its distance, so the last edge wraps.
  float distance[MAX_CLIP_VERTS];
  int32_t side[MAX_CLIP_VERTS];  // 1 front, -1 back, 0 on the plane
  bool front = false;
  bool back = false;
  const float* normal = skyClipPlanes[stage];
  for (int32_t i = 0; i < vertexCount; i++) {
    const float d = vertices[i][0] * normal[0] + vertices[i][1] * normal[1] + vertices[i][2] * normal[2];
    distance[i] = d;
    if (d > SKY_ON_PLANE) {
      front = true;
      side[i] = 1;
    } else if (d < -SKY_ON_PLANE) {
      back = true;
      side[i] = -1;
    } else {
      side[i] = 0;
    }
  }
  if (!front || !back) {
    ClipSkyPolygon(vertexCount, vertices, stage + 1);
    return;
  }
  distance[vertexCount] = distance[0];
  side[vertexCount] = side[0];
  // Each vertex adds itself and at most one crossing point to a list; a list too long
  // for the next stage is refused there.
  float frontList[2 * MAX_CLIP_VERTS][3];
  float backList[2 * MAX_CLIP_VERTS][3];
  int32_t frontCount = 0;
  int32_t backCount = 0;
  for (int32_t i = 0; i < vertexCount; i++) {
    const float* v = vertices[i];
    if (side[i] >= 0) {
      std::memcpy(frontList[frontCount++], v, sizeof(float) * 3);
    }
    if (side[i] <= 0) {
      std::memcpy(backList[backCount++], v, sizeof(float) * 3);
    }
    if (side[i] == 0 || side[i + 1] == 0 || side[i + 1] == side[i]) {
      continue;
    }
    const float* next = vertices[(i + 1) % vertexCount];
    const float fraction = distance[i] / (distance[i] - distance[i + 1]);
    for (int32_t k = 0; k < 3; k++) {
      const float p = v[k] + fraction * (next[k] - v[k]);
      frontList[frontCount][k] = p;
      backList[backCount][k] = p;
    }
    frontCount++;
    backCount++;
  }
  ClipSkyPolygon(frontCount, frontList, stage + 1);
  ClipSkyPolygon(backCount, backList, stage + 1);
}

void RB_ClipSkyTriangles() {
  for (int32_t row = 0; row < 2; row++) {
    for (int32_t face = 0; face < 6; face++) {
      sky.bounds.min[row][face] = 9999;
      sky.bounds.max[row][face] = -9999;
    }
  }
  const float* origin = backEnd.view.viewOrigin;
  for (int32_t i = 0; i + 2 < tess.indexCount; i += 3) {
    float points[3][3];
    for (int32_t j = 0; j < 3; j++) {
      const int32_t index = tess.indexes[i + j];
      if (index < 0 || index >= tess.vertexCount) {
        return;  // a tessellator fault; nothing beyond it is trusted
      }
      for (int32_t k = 0; k < 3; k++) {
        points[j][k] = tess.positions[index][k] - origin[k];
      }
    }
    ClipSkyPolygon(3, points, 0);
  }
}

void RB_BuildCloudLayers() {
  sky.texRangeMin = 1.0f / 256.0f;
  sky.texRangeMax = 255.0f / 256.0f;
  tess.vertexCount = 0;
  tess.indexCount = 0;
  const shaderRecord_t* shader = tess.shader;
  if (shader == nullptr || shader->skyBox.cloudHeight == 0 || shader->passes[0] == nullptr) {
    return;
  }
  // Every pass of the shader is drawn over the same dome, so the dome is built once;
  // a copy per pass would be vertices no triangle uses, and three layers over a fully
  // visible sky would run out of vertex room.
  for (int32_t face = 0; face < 5; face++) {  // the bottom face never has clouds
    stepRange_t range;
    if (!faceSteps(face, true, &range)) {
      continue;
    }
    fillCloudySkySide(range, face, true);
  }
}

void R_PrecomputeCloudCoords(float cloudHeight) {
  // Grid points can then be made before any world or view exists.
  backEnd.view.zFar = 1024;
  const float h = cloudHeight;
  const float r = CLOUD_EARTH_RADIUS;
  const float size = skySize();
  for (int32_t face = 0; face < 6; face++) {
    for (int32_t t = -SKY_STEPS; t <= SKY_STEPS; t++) {
      for (int32_t s = -SKY_STEPS; s <= SKY_STEPS; s++) {
        float p[3];
        gridPoint(face, s, t, size, p);
        const float radicand = p[2] * p[2] * r * r + 2 * p[0] * p[0] * r * h + p[0] * p[0] * h * h +
                               2 * p[1] * p[1] * r * h + p[1] * p[1] * h * h + 2 * p[2] * p[2] * r * h +
                               p[2] * p[2] * h * h;
        // A cloud height far below the ground (script text) has no solution; the
        // layer then lies on the cube itself rather than turning into NaN.
        const float k = radicand > 0 ? (-2 * p[2] * r + 2 * std::sqrt(radicand)) / (2 * K_VectorDot(p, p)) : 1.0f;
        float q[3] = {k * p[0], k * p[1], k * p[2] + r};
        K_NormalizeVector(q);
        float* st = sky.cloudTexCoords[face][t + SKY_STEPS][s + SKY_STEPS];
        st[0] = K_ClampedAcos(q[0]);
        st[1] = K_ClampedAcos(q[1]);
      }
    }
  }
}

void RB_IterateSkyStage() {
  if (rc.r_fastsky->intValue != 0) {
    return;
  }
  RB_ClipSkyTriangles();
  if (rc.r_showsky->intValue != 0) {
    kglDepthRange(0, 0);
  } else {
    kglDepthRange(1, 1);
  }
  const shaderRecord_t& shader = *tess.shader;
  if (shader.skyBox.outerImages[0] != nullptr && shader.skyBox.outerImages[0] != tr.defaultImage) {
    kglColor3f(tr.identityLight, tr.identityLight, tr.identityLight);
    kglPushMatrix();
    GL_State(0);
    GL_SetCullMode(CT_FRONT_SIDED);
    const float* origin = backEnd.view.viewOrigin;
    kglTranslatef(origin[0], origin[1], origin[2]);
    drawSkyBox(shader);
    kglPopMatrix();
  }
  RB_BuildCloudLayers();
  RB_StageIteratorGeneric();
  kglDepthRange(0, 1);
  backEnd.skyDrawnThisView = 1;
}

void RB_RenderSunQuad(float scale, shaderRecord_t* shader) {
  if (!backEnd.skyDrawnThisView || shader == nullptr) {
    return;
  }
  kglLoadMatrixf(backEnd.view.world.modelMatrix);
  const float* origin = backEnd.view.viewOrigin;
  kglTranslatef(origin[0], origin[1], origin[2]);
  const float dist = skySize();
  const float size = dist * scale;
  float centre[3];
  K_ScaleVector(tr.sunDirection, dist, centre);
  float a[3];
  K_PerpendicularOf(a, tr.sunDirection);
  const float* d = tr.sunDirection;
  float b[3] = {d[1] * a[2] - d[2] * a[1], d[2] * a[0] - d[0] * a[2], d[0] * a[1] - d[1] * a[0]};
  K_ScaleVector(a, size, a);
  K_ScaleVector(b, size, b);

  kglDepthRange(1, 1);
  RB_OpenSurfaceBatch(shader, 0);
  const int32_t v = tess.vertexCount;
  const float corners[4][5] = {
      {centre[0] + a[0] + b[0], centre[1] + a[1] + b[1], centre[2] + a[2] + b[2], 0, 0},
      {centre[0] - a[0] + b[0], centre[1] - a[1] + b[1], centre[2] - a[2] + b[2], 0, 1},
      {centre[0] - a[0] - b[0], centre[1] - a[1] - b[1], centre[2] - a[2] - b[2], 1, 1},
      {centre[0] + a[0] - b[0], centre[1] + a[1] - b[1], centre[2] + a[2] - b[2], 1, 0},
  };
  for (int32_t i = 0; i < 4; i++) {
    tess.positions[v + i][0] = corners[i][0];
    tess.positions[v + i][1] = corners[i][1];
    tess.positions[v + i][2] = corners[i][2];
    tess.surfaceTexCoords[v + i][0][0] = corners[i][3];
    tess.surfaceTexCoords[v + i][0][1] = corners[i][4];
    std::memset(tess.vertexRgba[v + i], 0xFF, 4);
  }
  const int32_t order[6] = {v + 3, v, v + 2, v + 2, v, v + 1};
  std::memcpy(tess.indexes + tess.indexCount, order, sizeof(order));
  tess.vertexCount += 4;
  tess.indexCount += 6;
  RB_EndSurface();
  kglDepthRange(0, 1);
}
