// Wave lookups, noise, deformations and the texture-coordinate modifiers over the
// batch buffer: table values, wrapping, the noise refusal, and the modifiers' maps.
#include <cmath>

#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererVertexCalculations = RenderTest;

// A scratch shader for tess.shader so that errors can name it.
shaderRecord_t* batchShader() {
  static shaderRecord_t shader{};
  std::snprintf(shader.name, sizeof(shader.name), "t/waves");
  tess.shader = &shader;
  return &shader;
}

TEST_F(RendererVertexCalculations, WaveTablesAndLookups) {
  EXPECT_EQ(waves.sine[0], 0.0f);
  EXPECT_NEAR(waves.sine[256], 1.0f, 1e-4f);
  EXPECT_NEAR(waves.sine[1023], 0.0f, 1e-6f);
  EXPECT_EQ(waves.square[511], 1.0f);
  EXPECT_EQ(waves.square[512], -1.0f);
  EXPECT_EQ(waves.triangle[256], 1.0f);
  EXPECT_EQ(waves.triangle[768], -1.0f);
  batchShader();
  tess.shaderTime = 0;
  // A negative argument wraps from the top of the table.
  EXPECT_EQ(R_WaveValue(waveSpec_t{GF_SAWTOOTH, 0, 1, -0.25f, 0}), waves.sawtooth[768]);
  tess.shaderTime = 2.5;
  EXPECT_EQ(R_WaveValue(waveSpec_t{GF_SQUARE, 1, 2, 0, 1}), -1.0f) << "1 + 2 x square[512]";
  EXPECT_EQ(R_WaveValueClamped(waveSpec_t{GF_SQUARE, 1, 2, 0, 0}), 1.0f);
  EXPECT_EQ(R_WaveValue(waveSpec_t{GF_SIN, 0, 1, std::nanf(""), 1}), 0.0f) << "NaN indexes entry 0";
  for (int32_t shape : {6, 0, 7}) {
    EXPECT_EQ(DropTextOf([&] { R_WaveValue(waveSpec_t{shape, 0, 1, 0, 1}); }),
              "TableForFunc called with invalid function '" + std::to_string(shape) + "' in shader 't/waves'");
  }
}

TEST_F(RendererVertexCalculations, NoiseIsSmoothAndBounded) {
  for (float x = -3; x < 3; x += 0.37f) {
    const float n = R_NoiseAt(x, 1.5f, -2.25f, 7.5);
    EXPECT_LE(std::fabs(n), 1.0f);
  }
  EXPECT_EQ(R_NoiseAt(2, 3, 4, 5), noise.values[noise.permutation[(2 + noise.permutation[(3 + noise.permutation[
                                        (4 + noise.permutation[5 & 255]) & 255]) & 255]) & 255]])
      << "a lattice point is its lattice value";
}

TEST_F(RendererVertexCalculations, DeformationsMoveTheBatch) {
  shaderRecord_t* shader = batchShader();
  tess.vertexCount = 2;
  const float start[2][3] = {{0, 0, 0}, {64, 32, 8}};
  auto reset = [&] {
    for (int32_t i = 0; i < 2; i++) {
      for (int32_t k = 0; k < 3; k++) {
        tess.positions[i][k] = start[i][k];
        tess.normals[i][k] = k == 2 ? 1.0f : 0.0f;
      }
    }
  };
  tess.shaderTime = 0.25;
  // Wave with frequency 0: every vertex moves alike along its normal.
  reset();
  shader->deformCount = 1;
  shader->deforms[0] = vertexDeform_t{};
  shader->deforms[0].kind = DEFORM_WAVE;
  shader->deforms[0].wave = {GF_SIN, 1, 2, 0.25f, 0};
  shader->deforms[0].spreadScale = 0.01f;
  RB_DeformBatch();
  EXPECT_FLOAT_EQ(tess.positions[0][2], 1 + 2 * waves.sine[256]);
  EXPECT_FLOAT_EQ(tess.positions[1][2] - start[1][2], tess.positions[0][2]);
  // With a frequency and a spread of 100 (div 0), vertices at different places differ.
  reset();
  shader->deforms[0].wave.frequency = 1;
  shader->deforms[0].spreadScale = 100;
  RB_DeformBatch();
  EXPECT_NE(tess.positions[0][2], tess.positions[1][2] - start[1][2]);
  // Move: along the axis by the wave.
  reset();
  shader->deforms[0] = vertexDeform_t{};
  shader->deforms[0].kind = DEFORM_MOVE;
  shader->deforms[0].moveAxis[1] = 10;
  shader->deforms[0].wave = {GF_SQUARE, 0, 1, 0, 1};
  RB_DeformBatch();
  EXPECT_EQ(tess.positions[1][1], 42.0f);
  shader->deforms[0].wave.shape = GF_NOISE;
  EXPECT_NE(DropTextOf([] { RB_DeformBatch(); }).find("TableForFunc"), std::string::npos);
  // Normal: noise turns the normals, which stay unit length.
  reset();
  shader->deforms[0] = vertexDeform_t{};
  shader->deforms[0].kind = DEFORM_NORMALS;
  shader->deforms[0].wave = {0, 0, 0.5f, 0, 2};
  RB_DeformBatch();
  const float* n = tess.normals[1];
  EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-3f);
  shader->deformCount = 0;
  tess.vertexCount = 0;
}

TEST_F(RendererVertexCalculations, TextureCoordinateModifiers) {
  batchShader();
  tess.vertexCount = 2;
  float st[2][2];
  auto set = [&](float s0, float t0, float s1, float t1) {
    st[0][0] = s0;
    st[0][1] = t0;
    st[1][0] = s1;
    st[1][1] = t1;
  };
  // Rotation at 90 degrees a second at 1 s keeps the centre and turns (1, 0.5) to (0.5, 0).
  tess.shaderTime = 1;
  set(0.5f, 0.5f, 1, 0.5f);
  RB_RotateTexCoords(90, st);
  EXPECT_NEAR(st[0][0], 0.5f, 1e-3f);
  EXPECT_NEAR(st[0][1], 0.5f, 1e-3f);
  EXPECT_NEAR(st[1][0], 0.5f, 2e-3f);
  EXPECT_NEAR(st[1][1], 0.0f, 2e-3f);
  // Scroll keeps only the fraction of speed x time, even at a large time.
  tess.shaderTime = 100000.25;
  set(0, 0, 0.5f, 0.5f);
  const float speeds[2] = {1, -2};
  RB_ScrollTexCoords(speeds, st);
  EXPECT_FLOAT_EQ(st[0][0], 0.25f);
  EXPECT_FLOAT_EQ(st[0][1], 0.5f);
  // Transform, scale.
  set(1, 2, 0, 0);
  const float matrix[2][2] = {{1, 2}, {3, 4}};
  const float offset[2] = {0.5f, -0.5f};
  RB_TransformTexCoords(matrix, offset, st);
  EXPECT_EQ(st[0][0], 1 * 1 + 2 * 3 + 0.5f);
  EXPECT_EQ(st[0][1], 1 * 2 + 2 * 4 - 0.5f);
  const float scale[2] = {2, 0.5f};
  RB_ScaleTexCoords(scale, st);
  EXPECT_EQ(st[0][0], 15.0f);
  // Stretch about the centre; a wave at 0 gives a large but finite scale.
  tess.shaderTime = 0;
  set(0.5f, 0.5f, 1, 1);
  RB_StretchTexCoords(waveSpec_t{GF_SIN, 2, 0, 0, 0}, st);
  EXPECT_FLOAT_EQ(st[0][0], 0.5f);
  EXPECT_FLOAT_EQ(st[1][0], 0.75f);
  set(0.5f, 0.5f, 1, 1);
  RB_StretchTexCoords(waveSpec_t{GF_SIN, 0, 1, 0, 0}, st);
  EXPECT_TRUE(std::isfinite(st[1][0]));
  EXPECT_NE(DropTextOf([&] { RB_StretchTexCoords(waveSpec_t{GF_NOISE, 1, 1, 0, 1}, st); }).find("TableForFunc"),
            std::string::npos);
  // Turbulence moves s by x + z and t by y, by up to the amplitude.
  tess.positions[0][0] = tess.positions[0][1] = tess.positions[0][2] = 0;
  set(0, 0, 0, 0);
  tess.shaderTime = 0.25;
  RB_TurbulentTexCoords(waveSpec_t{0, 0, 0.125f, 0, 1}, st);
  EXPECT_NEAR(st[0][0], 0.125f, 1e-4f);
  tess.vertexCount = 0;
}

TEST_F(RendererVertexCalculations, ColoursAndAlphasFromWaves) {
  batchShader();
  tess.vertexCount = 3;
  tess.shaderTime = 0.25;
  RB_ColourFromWave(waveSpec_t{GF_SIN, 0.5f, 0.5f, 0, 1});
  EXPECT_EQ(tess.passRgba[2][0], 255);
  EXPECT_EQ(tess.passRgba[2][3], 255);
  RB_ColourFromWave(waveSpec_t{GF_NOISE, 0.5f, 0, 0, 1});
  EXPECT_EQ(tess.passRgba[1][1], 128) << "noise is accepted for colours";
  RB_AlphaFromWave(waveSpec_t{GF_SQUARE, 0.5f, 2, 0, 1});
  EXPECT_EQ(tess.passRgba[0][3], 255);
  RB_AlphaFromWave(waveSpec_t{GF_SAWTOOTH, 0, 1, 0, 1});
  EXPECT_EQ(tess.passRgba[0][3], 63);
  EXPECT_NE(DropTextOf([] { RB_AlphaFromWave(waveSpec_t{GF_NOISE, 0, 1, 0, 1}); }).find("TableForFunc"),
            std::string::npos);
  tess.vertexCount = 0;
}

}  // namespace
}  // namespace rendertest
