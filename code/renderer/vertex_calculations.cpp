// Per-vertex colours, alphas and texture coordinates of a pass, computed into the
// batch buffer: waves, the specular alpha, the environment mapping and the texture
// coordinate modifiers (turbulence, scale, scroll, transform, stretch, rotate).
// May call: the wave lookups, the host's float-to-integer slot.
#include <cmath>

#include "renderer_internal.h"

namespace {

// This is a point, not a direction: RB_AlphaSpecular subtracts each vertex position from it, so
// the light angle changes across a surface. It has to be in the same space as tess.positions.
constexpr float SPECULAR_LIGHT[3] = {-960, 1980, 96};

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The table index of an argument in periods, as the wave lookup takes it.
int32_t periodIndex(double periods) {
  // The table holds 1024 entries a period, and the mask below drops whole periods: 1.25 gives 1280
  // & 1023 = 256, and -0.25 gives -256 & 1023 = 768.
  const double scaled = periods * 1024.0;
  // Written as a negated range test so that NaN, which fails both comparisons, also lands here
  // rather than in the integer cast.
  if (!(scaled > -9.2e18 && scaled < 9.2e18)) {
    return 0;
  }
  return static_cast<int32_t>(static_cast<int64_t>(scaled) & 1023);
}

}  // namespace

// The wave depends on time and not on the vertex, so one value is computed and copied to the whole
// batch. Alpha is set to 255 too, so RB_AlphaFromWave or RB_AlphaSpecular must run after this for
// their alpha to last.
void RB_ColourFromWave(const waveSpec_t& wave) {
  float g;
  if (wave.shape == GF_NOISE) {
    // Phase is added before the multiplication by frequency here, whereas R_WaveValue adds it
    // afterwards.
    g = wave.base + R_NoiseAt(0, 0, 0, (wave.phase + tess.shaderTime) * wave.frequency) * wave.amplitude;
  } else {
    g = R_WaveValue(wave) * tr.identityLight;
  }
  // A wave of base 0.5 and amplitude 1 swings from -0.5 to 1.5, which would not fit a byte after
  // scaling by 255.
  g = g < 0 ? 0 : g > 1 ? 1 : g;
  const auto v = static_cast<uint8_t>(ri.FloatToInteger(g * 255));
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    tess.passRgba[i][0] = tess.passRgba[i][1] = tess.passRgba[i][2] = v;
    tess.passRgba[i][3] = 255;
  }
}

void RB_AlphaFromWave(const waveSpec_t& wave) {
  const float g = R_WaveValue(wave);
  // The limits are chosen before the cast, because converting an out-of-range float to a byte is
  // undefined. The cast truncates: 0.5 gives 127.
  const uint8_t alpha = g < 0 ? 0 : g > 1 ? 255 : static_cast<uint8_t>(g * 255);
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    tess.passRgba[i][3] = alpha;
  }
}

void RB_AlphaSpecular() {
  const float* viewOrigin = backEnd.orient.viewOrigin;
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    const float* p = tess.positions[i];
    const float* n = tess.normals[i];
    float light[3] = {SPECULAR_LIGHT[0] - p[0], SPECULAR_LIGHT[1] - p[1], SPECULAR_LIGHT[2] - p[2]};
    const float lightScale = R_FastInverseSqrt(dot(light, light));
    for (float& c : light) {
      c *= lightScale;
    }
    // The reflection 2(n.l)n - l holds for unit normals only, which is why RB_DeformBatch rescales
    // the normals it disturbs.
    const float d = dot(n, light);
    const float reflected[3] = {n[0] * 2 * d - light[0], n[1] * 2 * d - light[1], n[2] * 2 * d - light[2]};
    const float viewer[3] = {viewOrigin[0] - p[0], viewOrigin[1] - p[1], viewOrigin[2] - p[2]};
    const float l = dot(reflected, viewer) * R_FastInverseSqrt(dot(viewer, viewer));
    uint8_t alpha = 0;
    // The sign has to be tested before the fourth power, which would turn -0.5 into a positive
    // 0.0625 and light surfaces facing away. For 0.5 the alpha is 15.
    if (l >= 0) {
      const float v = l * l * l * l * 255;
      alpha = v >= 255 ? 255 : static_cast<uint8_t>(v);
    }
    tess.passRgba[i][3] = alpha;
  }
}

// Mirrors the direction to the viewer about the normal and maps its y and z from -1 .. 1 to 0 ..
// 1, with t flipped. A normal pointing at the viewer along x gives about (0.5, 0.5). Earlier
// contents of st are overwritten.
void RB_EnvironmentTexCoords(float (*st)[2]) {
  const float* viewOrigin = backEnd.orient.viewOrigin;
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    const float* p = tess.positions[i];
    const float* n = tess.normals[i];
    float viewer[3] = {viewOrigin[0] - p[0], viewOrigin[1] - p[1], viewOrigin[2] - p[2]};
    const float scale = R_FastInverseSqrt(dot(viewer, viewer));
    for (float& c : viewer) {
      c *= scale;
    }
    const float d = dot(n, viewer);
    const float ry = n[1] * 2 * d - viewer[1];
    const float rz = n[2] * 2 * d - viewer[2];
    st[i][0] = 0.5f + ry * 0.5f;
    st[i][1] = 0.5f - rz * 0.5f;
  }
}

void RB_TurbulentTexCoords(const waveSpec_t& wave, float (*st)[2]) {
  const double now = wave.phase + tess.shaderTime * wave.frequency;
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    const float* p = tess.positions[i];
    // The factors come to 1/1024 of a period per unit, so a ripple repeats every 1024 units of x +
    // z.
    st[i][0] += waves.sine[periodIndex((p[0] + p[2]) * (1.0 / 128) * 0.125 + now)] * wave.amplitude;
    st[i][1] += waves.sine[periodIndex(p[1] * (1.0 / 128) * 0.125 + now)] * wave.amplitude;
  }
}

void RB_ScaleTexCoords(const float scale[2], float (*st)[2]) {
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    st[i][0] *= scale[0];
    st[i][1] *= scale[1];
  }
}

void RB_ScrollTexCoords(const float speed[2], float (*st)[2]) {
  double s = speed[0] * tess.shaderTime;
  double t = speed[1] * tess.shaderTime;
  // Only the fraction moves the texture, so large times keep their precision.
  s -= std::floor(s);
  // Rounding down also brings negative offsets into 0 .. 1: -0.25 becomes 0.75, one whole repeat
  // away.
  t -= std::floor(t);
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    st[i][0] += static_cast<float>(s);
    st[i][1] += static_cast<float>(t);
  }
}

void RB_TransformTexCoords(const float matrix[2][2], const float offset[2], float (*st)[2]) {
  for (int32_t i = 0; i < tess.vertexCount; i++) {
    // Both inputs are copied first, since the second result still needs the old s after st[i][0]
    // is overwritten.
    const float s = st[i][0];
    const float t = st[i][1];
    st[i][0] = s * matrix[0][0] + t * matrix[1][0] + offset[0];
    st[i][1] = s * matrix[0][1] + t * matrix[1][1] + offset[1];
  }
}

void RB_StretchTexCoords(const waveSpec_t& wave, float (*st)[2]) {
  // A wave passing 0 would scale by infinity: the divisor keeps a small distance.
  float value = R_WaveValue(wave);
  if (std::fabs(value) < 1e-4f || std::isnan(value)) {
    value = value < 0 ? -1e-4f : 1e-4f;
  }
  // Coordinates are divided by the wave, so a value of 2 halves them and the image looks twice as
  // large.
  const float p = 1.0f / value;
  const float matrix[2][2] = {{p, 0}, {0, p}};
  // Keeps the centre (0.5, 0.5) fixed: with p = 2 the offset is -0.5, and 0.5 * 2 - 0.5 is 0.5
  // again.
  const float offset[2] = {0.5f - 0.5f * p, 0.5f - 0.5f * p};
  RB_TransformTexCoords(matrix, offset, st);
}

void RB_RotateTexCoords(float degreesPerSecond, float (*st)[2]) {
  const double degrees = -degreesPerSecond * tess.shaderTime;
  // Turns degrees into table steps: -90 degrees is -256, which the mask wraps to entry 768.
  const double scaled = degrees * (1024.0 / 360.0);
  const int32_t index = (scaled > -2.1e9 && scaled < 2.1e9) ? static_cast<int32_t>(scaled) : 0;
  const float sine = waves.sine[index & 1023];
  // Cosine is sine a quarter period, or 256 entries, ahead.
  const float cosine = waves.sine[(index + 256) & 1023];
  const float matrix[2][2] = {{cosine, sine}, {-sine, cosine}};
  // Chosen so that the rotation turns about (0.5, 0.5) instead of the texture's corner.
  const float offset[2] = {0.5f - 0.5f * cosine + 0.5f * sine, 0.5f - 0.5f * sine - 0.5f * cosine};
  RB_TransformTexCoords(matrix, offset, st);
}
