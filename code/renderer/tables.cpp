// The renderer's precomputed tables: the five wave tables, the fog density table and
// the noise tables, all rebuilt at every start-up; and the fast reciprocal square root.
// May call: nothing beyond the C library.
#include <bit>
#include <cmath>

#include "renderer_internal.h"

waveTables_t waves;
noiseTables_t noise;
float fogDensityTable[256];

void R_BuildWaveTables() {
  for (int32_t i = 0; i < 1024; i++) {
    const float f = static_cast<float>(i);
    // Over 1023 steps, so the last entry is sin 360 degrees and the table closes its period.
    waves.sine[i] = static_cast<float>(std::sin(f * 360.0f / 1023.0f * M_PI / 180.0));
    waves.square[i] = i <= 511 ? 1.0f : -1.0f;
    waves.sawtooth[i] = f * (1.0f / 1024.0f);
    waves.inverseSawtooth[i] = 1.0f - waves.sawtooth[i];
    if (i <= 255) {
      waves.triangle[i] = f * (1.0f / 256.0f);
    } else if (i <= 511) {
      waves.triangle[i] = 1.0f - waves.triangle[i - 256];
    } else {
      waves.triangle[i] = -waves.triangle[i - 512];
    }
  }
}

void R_BuildFogTable() {
  for (int32_t i = 0; i < 256; i++) {
    fogDensityTable[i] = static_cast<float>(std::pow(i / 255.0, 0.5));
  }
}

// A fixed-seed generator of values 0 .. 2^31 - 1, restarted at every start-up so that
// every run (and every render test) draws the same noise.
static uint32_t noiseState;
static int32_t nextNoiseRandom() {
  noiseState = noiseState * 1103515245u + 12345u;
  return static_cast<int32_t>(noiseState & 0x7FFFFFFFu);
}

void R_InitNoiseTable() {
  noiseState = NOISE_SEED;
  for (int32_t i = 0; i < 256; i++) {
    noise.values[i] = static_cast<float>(nextNoiseRandom() / 2147483648.0 * 2.0 - 1.0);
    noise.permutation[i] = static_cast<int32_t>(nextNoiseRandom() / 2147483648.0 * 255.0);
  }
}

// The bit trick and one Newton step, never a CPU's own estimate instruction, so every
// machine gets the same bits.
float R_FastInverseSqrt(float number) {
  const float half = number * 0.5f;
  uint32_t bits = std::bit_cast<uint32_t>(number);
  bits = 0x5F3759DFu - (bits >> 1);
  float y = std::bit_cast<float>(bits);
  y = y * (1.5f - (half * y * y));
  return y;
}
