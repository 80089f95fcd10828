// The arithmetic that makes shaders move: wave lookups over the five tables, value
// noise, and the vertex deformations of a batch (wave, normal, bulge, move).
// May call: the host's error slot.
#include <cmath>
#include <cstdint>

#include "renderer_internal.h"

namespace {

// Gives R_WaveValue and RB_DeformBatch the table of a wave shape. GF_NOISE has none and ends in
// the drop error, so a caller must handle it first, as RB_ColourFromWave does.
const float* tableFor(int32_t shape) {
  switch (shape) {
    case GF_SIN: return waves.sine;
    case GF_SQUARE: return waves.square;
    case GF_TRIANGLE: return waves.triangle;
    case GF_SAWTOOTH: return waves.sawtooth;
    case GF_INVERSE_SAWTOOTH: return waves.inverseSawtooth;
    default:
      ri.RaiseError(ERRKIND_DROP_CODE, "TableForFunc called with invalid function '%d' in shader '%s'", shape,
                    tess.shader != nullptr ? tess.shader->name : "");
      return waves.sine;
  }
}

// The table index of an argument in periods: 1024 steps a period, negative arguments
// wrapping from the top. NaN and values far outside 64 bits give 0 instead of an
// undefined conversion.
int32_t waveIndex(double periods) {
  // The cast below truncates towards zero before the mask, so a tiny negative argument such as
  // -0.0005 periods gives entry 0, not 1023.
  const double scaled = periods * 1024.0;
  if (!(scaled > -9.2e18 && scaled < 9.2e18)) {
    return 0;
  }
  return static_cast<int32_t>(static_cast<int64_t>(scaled) & 1023);
}

// Hashes a lattice point by feeding each permuted coordinate into the next lookup, from d out to
// a. The same point thus gives the same value each time, and the pattern repeats every 256 cells
// along each axis.
float noiseLattice(int32_t a, int32_t b, int32_t c, int32_t d) {
  // The mask keeps negative coordinates and sums above 255 inside the table.
  const auto p = [](int32_t v) { return noise.permutation[v & 255]; };
  return noise.values[p(a + p(b + p(c + p(d))))];
}

float lerp(float a, float b, float w) { return a * (1 - w) + b * w; }

// The floor of a coordinate as an int32 lattice index (wrapping, for huge inputs).
int32_t latticeOf(double v) {
  // A bare cast would put -0.5 in cell 0, while R_NoiseAt measures its fraction from cell -1.
  const double f = std::floor(v);
  if (!(f > -2.1e9 && f < 2.1e9)) {
    return 0;
  }
  return static_cast<int32_t>(f);
}

}  // namespace

// Phase counts in periods and frequency in periods per unit of shader time. A sine wave swings
// between base - amplitude and base + amplitude.
float R_WaveValue(const waveSpec_t& wave) {
  const float* table = tableFor(wave.shape);
  return table[waveIndex(wave.phase + tess.shaderTime * wave.frequency)] * wave.amplitude + wave.base;
}

float R_WaveValueClamped(const waveSpec_t& wave) {
  const float v = R_WaveValue(wave);
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Blends the 16 lattice values around a point in space and time: eight corners for each of two
// time slices, joined along x, y and z, then along t. The result is a weighted average, so it
// stays within the range of noise.values.
float R_NoiseAt(float x, float y, float z, double t) {
  const int32_t ix = latticeOf(x), iy = latticeOf(y), iz = latticeOf(z), it = latticeOf(t);
  const float fx = x - std::floor(x), fy = y - std::floor(y), fz = z - std::floor(z);
  // The fraction is taken in double and narrowed afterwards, as a large time held in a float would
  // lose it.
  const float ft = static_cast<float>(t - std::floor(t));
  float slices[2];
  for (int32_t i = 0; i < 2; i++) {
    float corners[2][2][2];
    for (int32_t c = 0; c < 2; c++) {
      for (int32_t b = 0; b < 2; b++) {
        for (int32_t a = 0; a < 2; a++) {
          corners[c][b][a] = noiseLattice(ix + a, iy + b, iz + c, it + i);
        }
      }
    }
    float alongZ[2];
    for (int32_t c = 0; c < 2; c++) {
      // The corners are indexed z, y, x, so the last index is the one that fx blends.
      const float y0 = lerp(corners[c][0][0], corners[c][0][1], fx);
      const float y1 = lerp(corners[c][1][0], corners[c][1][1], fx);
      alongZ[c] = lerp(y0, y1, fy);
    }
    slices[i] = lerp(alongZ[0], alongZ[1], fz);
  }
  return lerp(slices[0], slices[1], ft);
}

// Runs the shader's deforms in their listed order. Each one edits the batch in place, so a later
// deform works on positions and normals already changed by the earlier ones.
void RB_DeformBatch() {
  const shaderRecord_t* shader = tess.shader;
  for (int32_t d = 0; d < shader->deformCount; d++) {
    const vertexDeform_t& deform = shader->deforms[d];
    switch (deform.kind) {
      case DEFORM_WAVE: {
        const waveSpec_t& wave = deform.wave;
        const float* table = tableFor(wave.shape);
        // With no frequency the whole batch shares one displacement, and spreadScale has no
        // effect.
        if (wave.frequency == 0) {
          const float v = R_WaveValue(wave);
          for (int32_t i = 0; i < tess.vertexCount; i++) {
            for (int32_t k = 0; k < 3; k++) {
              tess.positions[i][k] += tess.normals[i][k] * v;
            }
          }
          break;
        }
        for (int32_t i = 0; i < tess.vertexCount; i++) {
          float* p = tess.positions[i];
          // Shifts the phase by position so the wave travels over the surface: with a spread of
          // 0.01, a vertex whose coordinates add up to 50 is half a period ahead of one at the
          // origin. It is read before the loop below moves p.
          const double offset = (p[0] + p[1] + p[2]) * deform.spreadScale;
          const float v = table[waveIndex(offset + wave.phase + tess.shaderTime * wave.frequency)] * wave.amplitude +
                          wave.base;
          for (int32_t k = 0; k < 3; k++) {
            p[k] += tess.normals[i][k] * v;
          }
        }
        break;
      }
      case DEFORM_NORMALS: {
        // Only the wave's frequency and amplitude count for this kind; its shape, base and phase
        // are not used.
        const double t = tess.shaderTime * deform.wave.frequency;
        for (int32_t i = 0; i < tess.vertexCount; i++) {
          const float* p = tess.positions[i];
          float* n = tess.normals[i];
          // Without the factor, vertices at whole-number positions would fall exactly on lattice
          // points, with no blending between neighbours.
          const float x = p[0] * 0.98f, y = p[1] * 0.98f, z = p[2] * 0.98f;
          n[0] += deform.wave.amplitude * R_NoiseAt(x, y, z, t);
          // The shifts of 100 and 200 along x make the three components draw different noise from
          // the same table.
          n[1] += deform.wave.amplitude * R_NoiseAt(100 + x, y, z, t);
          n[2] += deform.wave.amplitude * R_NoiseAt(200 + x, y, z, t);
          // Restores unit length, approximately, for the reflection formulas that rely on it.
          const float scale = R_FastInverseSqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (int32_t k = 0; k < 3; k++) {
            n[k] *= scale;
          }
        }
        break;
      }
      case DEFORM_BULGE: {
        const double now = backEnd.scene.time * 0.001 * deform.bulgeRate;
        for (int32_t i = 0; i < tess.vertexCount; i++) {
          const double s = tess.surfaceTexCoords[i][0][0];
          // The sum is an angle in radians, and waveIndex expects periods. At time 0, a span of pi
          // with s = 1 gives half a period, entry 512.
          const int32_t index = waveIndex((s * deform.bulgeSpan + now) / (2 * M_PI));
          const float scale = waves.sine[index] * deform.bulgeLift;
          for (int32_t k = 0; k < 3; k++) {
            tess.positions[i][k] += tess.normals[i][k] * scale;
          }
        }
        break;
      }
      case DEFORM_MOVE: {
        // One value serves all vertices, so the batch shifts without changing shape. The axis is
        // not normalised, so its length scales the movement.
        const float v = R_WaveValue(deform.wave);
        for (int32_t i = 0; i < tess.vertexCount; i++) {
          for (int32_t k = 0; k < 3; k++) {
            tess.positions[i][k] += deform.moveAxis[k] * v;
          }
        }
        break;
      }
      case DEFORM_AUTOSPRITE: RB_DeformAutosprite(); break;
      case DEFORM_AUTOSPRITE2: RB_DeformAutosprite2(); break;
      default:
        // Projection shadows are drawn by the shadow code; text kinds draw a line of
        // the scene's text.
        if (deform.kind >= DEFORM_TEXT0 && deform.kind < DEFORM_TEXT0 + 8) {
          RB_DeformText(deform.kind - DEFORM_TEXT0);
        }
        break;
    }
  }
}
