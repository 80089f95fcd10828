// Tests of the maths helpers: the random generator, clamps, the direction table,
// colour packing, vectors, angles and axes, bounds and planes.
#include "core/kmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace {

// NaN compares unequal even to itself, so results are tested with std::isnan and not with
// EXPECT_EQ.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A tolerance of 0 demands equal values, though 0 and -0 still match. Failures are reported at the
// lines in here, so callers that loop set a SCOPED_TRACE to name the case.
void expectVectorNear(const float* actual, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(actual[0], x, tolerance);
  EXPECT_NEAR(actual[1], y, tolerance);
  EXPECT_NEAR(actual[2], z, tolerance);
}

// Computed here without the helpers under test, so that an error in them cannot hide itself.
float length(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// ---- Random numbers ------------------------------------------------------------

TEST(KRandom, FollowsTheLinearCongruenceWithWrapAround) {
  // The rule is seed * 69069 + 1, stored in the seed and also returned: 0 gives 1, and 1 gives
  // 69070.
  int32_t seed = 0;
  EXPECT_EQ(K_NextRandom(&seed), 1);
  EXPECT_EQ(seed, 1);
  EXPECT_EQ(K_NextRandom(&seed), 69070);

  // Seeds whose product leaves 32 bits: the result is the low 32 bits.
  for (int32_t start : {INT32_MAX, INT32_MIN, -1, 123456789, -987654321}) {
    SCOPED_TRACE(start);
    seed = start;
    // Unsigned arithmetic wraps modulo 2^32 by definition, where signed overflow would be
    // undefined. A start of -1 gives -69069 + 1 = -69068.
    const uint32_t expected = static_cast<uint32_t>(start) * 69069u + 1u;
    EXPECT_EQ(static_cast<uint32_t>(K_NextRandom(&seed)), expected);
    EXPECT_EQ(static_cast<uint32_t>(seed), expected);
  }
}

TEST(KRandom, UnitAndSignedStayInTheirRanges) {
  int32_t seed = 0;
  // Seed 0 -> 1: (1 & 0xFFFF) / 65536.
  EXPECT_EQ(K_RandomUnit(&seed), 1.0f / 65536.0f);
  // One call advances the seed by exactly one step, so a stream can be replayed from its seed.
  EXPECT_EQ(seed, 1);
  // Seed 1 -> 69070 = 0x10DCE: 0x0DCE / 65536, then 2 * (that - 0.5).
  EXPECT_EQ(K_RandomSigned(&seed), 2.0f * (static_cast<float>(0x0DCE) / 65536.0f - 0.5f));

  // The upper end stays open: the largest unit value is 65535 / 65536, which gives a signed value
  // of 1 - 2 / 65536.
  seed = 4711;
  for (int i = 0; i < 10000; i++) {
    const float unit = K_RandomUnit(&seed);
    ASSERT_GE(unit, 0.0f);
    ASSERT_LT(unit, 1.0f);
    const float sign = K_RandomSigned(&seed);
    ASSERT_GE(sign, -1.0f);
    ASSERT_LT(sign, 1.0f);
  }
}

// ---- Clamps and tests ------------------------------------------------------------

TEST(KClamp, IntegersAndFloatsAreLimited) {
  // Each value goes through both clamps, with rows on and just past each limit: 128 becomes 127 as
  // a byte but stays 128 as a short.
  struct intCase_t {
    int32_t value;
    int32_t toByte;
    int32_t toShort;
  };
  const intCase_t cases[] = {
      {0, 0, 0},          {127, 127, 127},        {128, 127, 128},         {-128, -128, -128},
      {-129, -128, -129}, {32767, 127, 32767},    {32768, 127, 32767},     {-32769, -128, -32768},
      {INT32_MAX, 127, 32767}, {INT32_MIN, -128, -32768},
  };
  for (const intCase_t& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(K_ClampToByte(c.value), c.toByte);
    EXPECT_EQ(K_ClampToShort(c.value), c.toShort);
  }
  // The order of arguments is lower limit, upper limit, value.
  EXPECT_EQ(K_ClampFloat(-1.0f, 1.0f, -2.0f), -1.0f);
  EXPECT_EQ(K_ClampFloat(-1.0f, 1.0f, 2.0f), 1.0f);
  EXPECT_EQ(K_ClampFloat(-1.0f, 1.0f, 0.25f), 0.25f);
  EXPECT_EQ(K_ClampFloat(-1.0f, 1.0f, -kInf), -1.0f);
}

TEST(KClamp, NanTestLogarithmAndArcCosine) {
  EXPECT_TRUE(K_FloatIsNan(kNan));
  // Infinity has the same exponent bits as NaN, so a test of the exponent alone would fail here.
  EXPECT_FALSE(K_FloatIsNan(kInf));
  EXPECT_FALSE(K_FloatIsNan(-kInf));
  EXPECT_FALSE(K_FloatIsNan(0.0f));

  // Values below 2, with zero and the negative ones, give 0. 1023 is just under 2^10 and gives 9,
  // and INT32_MAX is just under 2^31 and gives 30.
  const std::pair<int32_t, int32_t> logs[] = {{INT32_MIN, 0}, {-5, 0}, {0, 0},      {1, 0},     {2, 1},
                                              {3, 1},         {4, 2},  {1023, 9},   {1024, 10}, {INT32_MAX, 30}};
  for (const auto& [value, expected] : logs) {
    SCOPED_TRACE(value);
    EXPECT_EQ(K_FloorLog2(value), expected);
  }

  EXPECT_EQ(K_ClampedAcos(1.0f), 0.0f);
  EXPECT_NEAR(K_ClampedAcos(-1.0f), 3.14159265f, 1e-6f);
  EXPECT_NEAR(K_ClampedAcos(0.5f), 1.04719755f, 1e-6f);
  // A cosine outside [-1, 1] is not pulled to the nearest limit: the result is NaN, even for a
  // tiny excess such as -1.0001.
  EXPECT_TRUE(std::isnan(K_ClampedAcos(1.5f)));
  EXPECT_TRUE(std::isnan(K_ClampedAcos(-1.0001f)));
}

// ---- Direction table ------------------------------------------------------------

using point_t = std::array<double, 3>;

// Doubles keep the reference points more exact than the float table they are compared with. The
// vector must not be zero, since its length is the divisor.
point_t unitLength(const point_t& p) {
  const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return {p[0] / l, p[1] / l, p[2] / l};
}

double distance(const point_t& a, const point_t& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The midpoint stays on the flat edge, inside the unit sphere, and is not normalised here.
point_t midpoint(const point_t& a, const point_t& b) {
  return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

// The vertices of the icosahedron with corners (+-1, 0, +-phi) and their cyclic
// turns, each flat face halved into four twice, pushed out to unit length.
std::vector<point_t> subdividedIcosahedron() {
  // The golden ratio. With it, neighbouring corners are exactly 2 apart, for example (-1, 0, phi)
  // and (1, 0, phi).
  const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<point_t> corners;
  for (double s1 : {-1.0, 1.0}) {
    for (double s2 : {-1.0, 1.0}) {
      // Four sign combinations with three cyclic turns each give the 12 corners.
      corners.push_back({s1, 0.0, s2 * phi});
      corners.push_back({0.0, s2 * phi, s1});
      corners.push_back({s2 * phi, s1, 0.0});
    }
  }
  using triangle_t = std::array<point_t, 3>;
  std::vector<triangle_t> faces;
  // Corners that are not neighbours are at least 2 * phi = 3.24 apart, so the small tolerance only
  // absorbs rounding.
  auto isEdge = [](const point_t& a, const point_t& b) { return std::fabs(distance(a, b) - 2.0) < 1e-9; };
  // With a < b < c each set of three corners is tried once. In an icosahedron three corners that
  // are all neighbours form a face, which gives 20 faces.
  for (size_t a = 0; a < corners.size(); a++) {
    for (size_t b = a + 1; b < corners.size(); b++) {
      for (size_t c = b + 1; c < corners.size(); c++) {
        if (isEdge(corners[a], corners[b]) && isEdge(corners[b], corners[c]) && isEdge(corners[a], corners[c])) {
          faces.push_back({corners[a], corners[b], corners[c]});
        }
      }
    }
  }
  EXPECT_EQ(faces.size(), 20u);
  // Two passes take 20 faces to 80 and then 320, and the distinct vertices from 12 to 42 and then
  // 162.
  for (int pass = 0; pass < 2; pass++) {
    std::vector<triangle_t> split;
    for (const triangle_t& t : faces) {
      const point_t ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
      // Three triangles keep one old corner each, and the fourth joins the three midpoints.
      split.push_back({t[0], ab, ca});
      split.push_back({ab, t[1], bc});
      split.push_back({ca, bc, t[2]});
      split.push_back({ab, bc, ca});
    }
    faces = split;
  }
  std::vector<point_t> points;
  for (const triangle_t& t : faces) {
    for (const point_t& corner : t) {
      // Pushed out only after both passes. Normalising between them would move the midpoints of
      // the second pass and give other directions than the table holds.
      const point_t unit = unitLength(corner);
      bool seen = false;
      for (const point_t& q : points) {
        // Neighbouring triangles share vertices and may reach them through different roundings, so
        // equality is tested with a tolerance.
        seen = seen || distance(q, unit) < 1e-9;
      }
      if (!seen) points.push_back(unit);
    }
  }
  return points;
}

TEST(KDirections, TableIsExactlyTheTwiceSubdividedIcosahedron) {
  const std::vector<point_t> expected = subdividedIcosahedron();
  ASSERT_EQ(expected.size(), 162u);
  // For each vertex, the table entry that matched it, or -1. With as many entries as vertices, no
  // vertex matched twice also means that none is left out.
  std::vector<int> usedBy(expected.size(), -1);
  for (int i = 0; i < K_DIRECTION_COUNT; i++) {
    SCOPED_TRACE(i);
    const point_t entry = {K_DIRECTIONS[i][0], K_DIRECTIONS[i][1], K_DIRECTIONS[i][2]};
    EXPECT_NEAR(length(K_DIRECTIONS[i]), 1.0f, 1e-5f);
    int match = -1;
    for (size_t j = 0; j < expected.size(); j++) {
      // Looser than the test for equal vertices, because the table holds rounded floats, yet far
      // smaller than the gap between two vertices.
      if (distance(entry, expected[j]) < 1e-5) match = static_cast<int>(j);
    }
    // This has to be an ASSERT: the next lines use match as an index, and -1 would reach outside
    // the vector.
    ASSERT_NE(match, -1) << "not a vertex of the subdivision";
    EXPECT_EQ(usedBy[match], -1) << "same vertex as entry " << usedBy[match];
    usedBy[match] = i;
  }
}

// The test above accepts the entries in any order. This one pins the order, on which the meaning
// of an index depends.
TEST(KDirections, KnownEntriesKeepTheirIndices) {
  struct known_t {
    int index;
    float x, y, z;
  };
  const known_t known[] = {
      {0, -0.525731f, 0.0f, 0.850651f},
      {1, -0.442863f, 0.238856f, 0.864188f},
      {5, 0.0f, 0.0f, 1.0f},
      {161, -0.688191f, -0.587785f, -0.425325f},
  };
  for (const known_t& k : known) {
    SCOPED_TRACE(k.index);
    EXPECT_EQ(K_DIRECTIONS[k.index][0], k.x);
    EXPECT_EQ(K_DIRECTIONS[k.index][1], k.y);
    EXPECT_EQ(K_DIRECTIONS[k.index][2], k.z);
  }
}

TEST(KDirections, IndexAndDirectionRoundTrip) {
  for (int32_t i = 0; i < K_DIRECTION_COUNT; i++) {
    SCOPED_TRACE(i);
    vec3_t direction;
    K_IndexToDirection(i, direction);
    EXPECT_EQ(K_DirectionToIndex(direction), i);
    // A longer vector and a slightly bent one land on the same entry.
    vec3_t scaled;
    // Only the direction may count, not the length, so callers need not normalise first.
    K_ScaleVector(direction, 37.5f, scaled);
    EXPECT_EQ(K_DirectionToIndex(scaled), i);
    // The bend is about 0.015 long, well under half the gap to the nearest other entry.
    const vec3_t bent = {direction[0] + 0.01f, direction[1] - 0.01f, direction[2] + 0.005f};
    EXPECT_EQ(K_DirectionToIndex(bent), i);
  }
  const vec3_t up = {0.0f, 0.0f, 1.0f};
  EXPECT_EQ(K_DirectionToIndex(up), 5);
  // Zero, null and NaN have no direction and all give 0. That is a valid entry too, so the caller
  // cannot tell them from a real match with entry 0.
  const vec3_t zero = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(K_DirectionToIndex(zero), 0);
  EXPECT_EQ(K_DirectionToIndex(nullptr), 0);
  const vec3_t nan = {kNan, kNan, kNan};
  EXPECT_EQ(K_DirectionToIndex(nan), 0);
}

TEST(KDirections, IndicesOutsideTheTableGiveTheZeroVector) {
  for (int32_t index : {162, 255, 1000, -1, INT32_MIN}) {
    SCOPED_TRACE(index);
    // Filled with 7 to show that a bad index writes zeros and does not just leave the output
    // alone.
    vec3_t out = {7.0f, 7.0f, 7.0f};
    K_IndexToDirection(index, out);
    expectVectorNear(out, 0.0f, 0.0f, 0.0f, 0.0f);
  }
  vec3_t last;
  K_IndexToDirection(161, last);
  expectVectorNear(last, -0.688191f, -0.587785f, -0.425325f, 0.0f);
}

// ---- Colours ---------------------------------------------------------------------

TEST(KPackColor, PacksComponentsIntoTheirBytes) {
  // Red goes into the highest byte and the last component into the lowest, which is 0 in the
  // version with three components. 0.5 * 255 = 127.5 is cut to 0x7F.
  EXPECT_EQ(K_PackColor3(1.0f, 0.5f, 0.0f), 0xFF7F0000u);
  EXPECT_EQ(K_PackColor4(1.0f, 0.5f, 0.0f, 1.0f), 0xFF7F00FFu);
  EXPECT_EQ(K_PackColor4(0.0f, 0.0f, 1.0f, 0.2f), 0x0000FF33u);
  // Toward zero: 0.999 * 255 = 254.7.
  EXPECT_EQ(K_PackColor4(0.999f, 0.0f, 0.0f, 0.0f), 0xFE000000u);
  // Out of range: only the low 8 bits count (2 * 255 = 510 -> 0xFE,
  // -0.5 * 255 = -127.5 -> -127 -> 0x81).
  EXPECT_EQ(K_PackColor4(2.0f, -0.5f, 0.0f, 0.0f), 0xFE810000u);
  // Values no integer holds, and NaN, must not reach an undefined conversion.
  EXPECT_EQ(K_PackColor4(kNan, kInf, -kInf, 1e30f), 0u);
  // A red value too large to convert must not spill into the lowest byte; the mask looks at that
  // byte alone.
  EXPECT_EQ(K_PackColor4(1e30f, 0.0f, 0.0f, 1.0f) & 0xFFu, 0xFFu);
}

TEST(KPackColor, ScalesToTheLargestComponent) {
  vec3_t color = {0.5f, 0.25f, 0.125f};
  // Source and result are the same vector. The largest component, 0.5, becomes 1, so all are
  // doubled and their ratios stay.
  K_ScaleColorToMax(color, color);
  expectVectorNear(color, 1.0f, 0.5f, 0.25f, 0.0f);
  // The largest component is 0 and cannot serve as a divisor. The result is black, written over
  // the 9s.
  const vec3_t black = {0.0f, 0.0f, 0.0f};
  vec3_t out = {9.0f, 9.0f, 9.0f};
  K_ScaleColorToMax(black, out);
  expectVectorNear(out, 0.0f, 0.0f, 0.0f, 0.0f);
}

// ---- Vectors ---------------------------------------------------------------------

TEST(KVector, ArithmeticAndCopies) {
  // The inputs are small binary fractions, so the results are exact and can be compared with a
  // tolerance of 0.
  const vec3_t a = {1.0f, 2.0f, 3.0f};
  const vec3_t b = {-4.0f, 0.5f, 2.0f};
  vec3_t out;
  EXPECT_EQ(K_VectorDot(a, b), -4.0f + 1.0f + 6.0f);
  K_AddVectors(a, b, out);
  expectVectorNear(out, -3.0f, 2.5f, 5.0f, 0.0f);
  K_SubtractVectors(a, b, out);
  expectVectorNear(out, 5.0f, 1.5f, 1.0f, 0.0f);
  // Computes a + 2 * b: the first component is 1 + 2 * -4 = -7.
  K_VectorMultiplyAdd(a, 2.0f, b, out);
  expectVectorNear(out, -7.0f, 3.0f, 7.0f, 0.0f);
  K_ScaleVector(a, -2.0f, out);
  expectVectorNear(out, -2.0f, -4.0f, -6.0f, 0.0f);
  K_CopyVector(b, out);
  expectVectorNear(out, -4.0f, 0.5f, 2.0f, 0.0f);
  const vec4_t four = {1.0f, 2.0f, 3.0f, 4.0f};
  vec4_t four2;
  K_ScaleVector4(four, 0.5f, four2);
  // The fourth component is scaled like the other three.
  EXPECT_EQ(four2[3], 2.0f);
  EXPECT_EQ(four2[0], 0.5f);
}

TEST(KVector, NormalizeGivesUnitLengthAndLeavesZeroAlone) {
  vec3_t v = {3.0f, 4.0f, 0.0f};
  // The return value is the length before normalising, here the 5 of the 3-4-5 triangle, so a
  // caller gets distance and direction from one call.
  EXPECT_EQ(K_NormalizeVector(v), 5.0f);
  expectVectorNear(v, 0.6f, 0.8f, 0.0f);
  vec3_t zero = {0.0f, 0.0f, 0.0f};
  // A zero vector returns 0 and stays zero where a division would give NaN. Callers can test the
  // return value to find it.
  EXPECT_EQ(K_NormalizeVector(zero), 0.0f);
  expectVectorNear(zero, 0.0f, 0.0f, 0.0f, 0.0f);

  const vec3_t w = {0.0f, -2.0f, 0.0f};
  vec3_t out = {5.0f, 5.0f, 5.0f};
  EXPECT_EQ(K_NormalizeVectorTo(w, out), 2.0f);
  expectVectorNear(out, 0.0f, -1.0f, 0.0f, 0.0f);
  // The output is written for a zero vector too: it held (0, -1, 0) from the call above.
  EXPECT_EQ(K_NormalizeVectorTo(zero, out), 0.0f);
  expectVectorNear(out, 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST(KVector, ProjectionOntoAPlaneThroughTheOrigin) {
  const vec3_t point = {1.0f, 2.0f, 3.0f};
  const vec3_t unitNormal = {0.0f, 0.0f, 1.0f};
  vec3_t out;
  // Only a unit normal gives a point on the plane, here 3 - 3 * 1 = 0 for z. The squared length of
  // the normal divides twice, so other lengths leave a remainder.
  K_ProjectOntoPlane(out, point, unitNormal);
  expectVectorNear(out, 1.0f, 2.0f, 0.0f);
  // A normal of length 2 removes only a quarter of the part along it:
  // 3 - (6 / 4) * (2 / 4) = 2.25.
  const vec3_t longNormal = {0.0f, 0.0f, 2.0f};
  K_ProjectOntoPlane(out, point, longNormal);
  expectVectorNear(out, 1.0f, 2.0f, 2.25f);
}

TEST(KVector, PerpendicularPicksTheLeastAlignedAxis) {
  vec3_t out;
  const vec3_t z = {0.0f, 0.0f, 1.0f};
  // x and y are equally far from the z axis. The first of them wins, which gives (1, 0, 0).
  K_PerpendicularOf(out, z);
  expectVectorNear(out, 1.0f, 0.0f, 0.0f);
  const vec3_t x = {1.0f, 0.0f, 0.0f};
  // Again a tie, now between y and z, and the earlier axis wins.
  K_PerpendicularOf(out, x);
  expectVectorNear(out, 0.0f, 1.0f, 0.0f);
  for (int32_t i = 0; i < K_DIRECTION_COUNT; i++) {
    SCOPED_TRACE(i);
    vec3_t v;
    K_IndexToDirection(i, v);
    K_PerpendicularOf(out, v);
    EXPECT_NEAR(K_VectorDot(out, v), 0.0f, 1e-5f);
    EXPECT_NEAR(length(out), 1.0f, 1e-5f);
    // Output and input may be the same vector.
    vec3_t same = {v[0], v[1], v[2]};
    // The result must equal the one from separate vectors exactly. Writing a component before the
    // input is fully read would change it.
    K_PerpendicularOf(same, same);
    expectVectorNear(same, out[0], out[1], out[2], 0.0f);
  }
}

TEST(KVector, BasisFromNormalIsOrthonormal) {
  vec3_t right, up;
  const vec3_t x = {1.0f, 0.0f, 0.0f};
  // These are the same right and up that zero angles give in K_AnglesToVectors, so both share one
  // convention for this direction.
  K_BuildBasisFromNormal(x, right, up);
  expectVectorNear(right, 0.0f, -1.0f, 0.0f);
  expectVectorNear(up, 0.0f, 0.0f, 1.0f);
  for (int32_t i = 0; i < K_DIRECTION_COUNT; i++) {
    SCOPED_TRACE(i);
    vec3_t forward;
    K_IndexToDirection(i, forward);
    K_BuildBasisFromNormal(forward, right, up);
    // Three products of zero and two unit lengths make the basis orthonormal, since the table
    // directions already have unit length.
    EXPECT_NEAR(K_VectorDot(right, forward), 0.0f, 1e-5f);
    EXPECT_NEAR(K_VectorDot(up, forward), 0.0f, 1e-5f);
    EXPECT_NEAR(K_VectorDot(up, right), 0.0f, 1e-5f);
    EXPECT_NEAR(length(right), 1.0f, 1e-5f);
    EXPECT_NEAR(length(up), 1.0f, 1e-5f);
  }
}

TEST(KVector, RotationAroundAnAxisFollowsTheRightHandRule) {
  struct rotation_t {
    vec3_t axis;
    vec3_t point;
    float degrees;
    vec3_t expected;
  };
  // A quarter turn about z takes x to y, and the reversed axis takes it to -y. In the half turn of
  // (2, 0, 5) the 5 stays, as it lies along the axis.
  const rotation_t cases[] = {
      {{0, 0, 1}, {1, 0, 0}, 90.0f, {0, 1, 0}},
      {{0, 0, 1}, {0, 1, 0}, 90.0f, {-1, 0, 0}},
      {{1, 0, 0}, {0, 1, 0}, 90.0f, {0, 0, 1}},
      {{0, 1, 0}, {0, 0, 1}, 90.0f, {1, 0, 0}},
      {{0, 0, 1}, {2, 0, 5}, 180.0f, {-2, 0, 5}},
      {{0, 0, -1}, {1, 0, 0}, 90.0f, {0, -1, 0}},
      {{0, 0, 1}, {3, 4, 5}, 0.0f, {3, 4, 5}},
  };
  for (const rotation_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.degrees << " about " << c.axis[0] << c.axis[1] << c.axis[2]);
    vec3_t out;
    K_RotatePointAroundAxis(out, c.axis, c.point, c.degrees);
    // The sine and cosine of these angles are not exact in floats, so a small error is allowed.
    expectVectorNear(out, c.expected[0], c.expected[1], c.expected[2], 1e-5f);
  }
  // About any axis: lengths and the part along the axis stay; a full turn is
  // no turn; output and point may be the same vector.
  for (int32_t i = 0; i < K_DIRECTION_COUNT; i += 7) {
    SCOPED_TRACE(i);
    vec3_t axis;
    K_IndexToDirection(i, axis);
    const vec3_t point = {1.5f, -2.0f, 0.25f};
    vec3_t out;
    K_RotatePointAroundAxis(out, axis, point, 33.0f);
    // The length and the part along the axis hold for a turn by any angle, so these two checks do
    // not prove the 33 degrees. The fixed cases above cover the amount and the direction.
    EXPECT_NEAR(length(out), length(point), 1e-5f);
    EXPECT_NEAR(K_VectorDot(out, axis), K_VectorDot(point, axis), 1e-5f);
    vec3_t same = {point[0], point[1], point[2]};
    K_RotatePointAroundAxis(same, axis, same, 360.0f);
    expectVectorNear(same, point[0], point[1], point[2], 1e-5f);
  }
}

// ---- Angles and axes --------------------------------------------------------------

TEST(KAngles, VectorsOfKnownAngles) {
  // The angles are pitch, yaw and roll in degrees. Positive pitch tips forward down to (0, 0, -1),
  // and positive yaw turns it from x towards y.
  struct anglesCase_t {
    vec3_t angles;
    vec3_t forward, right, up;
  };
  const anglesCase_t cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
      {{0, 90, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{90, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},
      {{0, 0, 90}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
      {{0, 180, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const anglesCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angles[0] << " " << c.angles[1] << " " << c.angles[2]);
    vec3_t forward, right, up;
    K_AnglesToVectors(c.angles, forward, right, up);
    expectVectorNear(forward, c.forward[0], c.forward[1], c.forward[2], 1e-6f);
    expectVectorNear(right, c.right[0], c.right[1], c.right[2], 1e-6f);
    expectVectorNear(up, c.up[0], c.up[1], c.up[2], 1e-6f);
    vec3_t axis[3];
    K_AnglesToAxes(c.angles, axis);
    expectVectorNear(axis[0], forward[0], forward[1], forward[2], 0.0f);
    // The second axis points left, the negative of right, which makes the three axes a
    // right-handed set.
    expectVectorNear(axis[1], -right[0], -right[1], -right[2], 0.0f);
    expectVectorNear(axis[2], up[0], up[1], up[2], 0.0f);
  }
  // Every output may be left out.
  const vec3_t angles = {10.0f, 20.0f, 30.0f};
  vec3_t up;
  K_AnglesToVectors(angles, nullptr, nullptr, up);
  vec3_t all[3];
  K_AnglesToVectors(angles, all[0], all[1], all[2]);
  // Leaving outputs out must not change the others, so the match has to be exact.
  expectVectorNear(up, all[2][0], all[2][1], all[2][2], 0.0f);
  K_AnglesToVectors(angles, nullptr, nullptr, nullptr);
}

TEST(KAngles, AxesOfAnyAnglesAreOrthonormalAndRightHanded) {
  // A fixed seed makes the run repeatable, and it is printed to go with a failure. The standard
  // fixes the output of mt19937 but not that of the distribution, so another library may draw
  // other angles.
  const uint32_t seed = 20240611u;
  std::printf("random seed %u\n", seed);
  std::mt19937 random(seed);
  // Two full turns each way, so that angles outside [0, 360) are covered as well.
  std::uniform_real_distribution<float> angle(-720.0f, 720.0f);
  for (int i = 0; i < 200; i++) {
    const vec3_t angles = {angle(random), angle(random), angle(random)};
    SCOPED_TRACE(testing::Message() << angles[0] << " " << angles[1] << " " << angles[2]);
    vec3_t axis[3];
    K_AnglesToAxes(angles, axis);
    for (int r = 0; r < 3; r++) {
      EXPECT_NEAR(length(axis[r]), 1.0f, 1e-5f);
      // The index wraps, so the pairs are 0-1, 1-2 and 2-0.
      EXPECT_NEAR(K_VectorDot(axis[r], axis[(r + 1) % 3]), 0.0f, 1e-5f);
    }
    // forward x left = up.
    const vec3_t cross = {axis[0][1] * axis[1][2] - axis[0][2] * axis[1][1],
                          axis[0][2] * axis[1][0] - axis[0][0] * axis[1][2],
                          axis[0][0] * axis[1][1] - axis[0][1] * axis[1][0]};
    // The checks above would also pass for a mirrored set of axes. Only the sign of the cross
    // product tells the two apart.
    expectVectorNear(cross, axis[2][0], axis[2][1], axis[2][2], 1e-5f);
  }
}

TEST(KAngles, YawAndPitchOfDirections) {
  struct yawPitch_t {
    vec3_t vector;
    vec3_t angles;
  };
  // Pitch lies in (-360, 0] and yaw in [0, 360): straight up is -90, straight down -270, and 45
  // degrees down is -315. A vertical vector gets yaw 0, the zero vector counts as straight down,
  // and roll is 0 throughout.
  const yawPitch_t cases[] = {
      {{0, 0, -1}, {-270, 0, 0}},  {{0, 0, 1}, {-90, 0, 0}},    {{0, 0, 0}, {-270, 0, 0}},
      {{1, 0, 0}, {0, 0, 0}},      {{0, 1, 0}, {0, 90, 0}},     {{0, -3, 0}, {0, 270, 0}},
      {{-1, 0, 0}, {0, 180, 0}},   {{0, -1, 1}, {-45, 270, 0}}, {{1, 0, 1}, {-45, 0, 0}},
      {{1, 0, -1}, {-315, 0, 0}},  {{1, -1, 0}, {0, 315, 0}},
  };
  for (const yawPitch_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vector[0] << " " << c.vector[1] << " " << c.vector[2]);
    vec3_t angles;
    K_VectorToYawPitch(c.vector, angles);
    // Floats near 315 are about 0.00003 apart, so the default tolerance would be too tight here.
    expectVectorNear(angles, c.angles[0], c.angles[1], c.angles[2], 1e-4f);
  }
}

TEST(KAngles, AxesHelpersAndMatrixProduct) {
  vec3_t axis[3];
  K_ResetAxes(axis);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_EQ(axis[i][j], i == j ? 1.0f : 0.0f);
  }
  const vec3_t turned[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  K_CopyAxes(turned, axis);
  expectVectorNear(axis[1], -1.0f, 0.0f, 0.0f, 0.0f);
  vec3_t v = {2.0f, 3.0f, 4.0f};
  // Each result is the dot product of v with one axis: (2, 3, 4) gives 3, -2 and 4. All three must
  // be computed before v is written.
  K_RotateByAxes(v, axis, v);  // in place
  expectVectorNear(v, 3.0f, -2.0f, 4.0f, 0.0f);

  // Not const, because it also serves as the result of the second product.
  float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
  const float b[3][3] = {{2, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  // Rows of a times columns of b: the first entry is 1 * 2 + 2 * 0 + 3 * 1 = 5.
  const float expected[3][3] = {{5, 2, 1}, {14, 5, 4}, {24, 8, 7}};
  float out[3][3];
  K_MatrixMultiply3x3(a, b, out);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_EQ(out[i][j], expected[i][j]) << i << "," << j;
  }
  // The same matrix as source and result.
  K_MatrixMultiply3x3(a, b, a);
  // The product must be complete before it is stored. With 5 already written to a[0][0], entry
  // [0][2] would come out as 5 and not 1.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_EQ(a[i][j], expected[i][j]) << i << "," << j;
  }
}

TEST(KAngles, AxesAroundADirection) {
  // Only axis[0] is input. The 9s show that the other two axes are written and not read.
  vec3_t axis[3] = {{1, 0, 0}, {9, 9, 9}, {9, 9, 9}};
  K_RotateAxesAroundDirection(axis, 0.0f);
  expectVectorNear(axis[1], 0.0f, 1.0f, 0.0f);
  expectVectorNear(axis[2], 0.0f, 0.0f, 1.0f);
  // The turn follows the right-hand rule about axis[0]: y goes to z, and z goes to -y.
  K_RotateAxesAroundDirection(axis, 90.0f);
  expectVectorNear(axis[1], 0.0f, 0.0f, 1.0f, 1e-6f);
  expectVectorNear(axis[2], 0.0f, -1.0f, 0.0f, 1e-6f);
}

TEST(KAngles, WrapToShortSteps) {
  // One step is 45 / 8192, which a float holds exactly, so the multiples below can be compared
  // without a tolerance.
  const float step = 360.0f / 65536.0f;
  const std::pair<float, float> wraps[] = {
      {-90.0f, 270.0f}, {360.0f, 0.0f},       {0.0f, 0.0f},      {180.0f, 180.0f},
      {720.0f, 0.0f},   {1.0f, 182.0f * step}, {-1.0f, 65354.0f * step},
  };
  for (const auto& [angle, expected] : wraps) {
    SCOPED_TRACE(angle);
    // The conversion cuts toward zero before it wraps. 1 degree is 182.04 steps and gives 182, and
    // -1 gives -182, which wraps to 65536 - 182 = 65354. Rounding down would give 65353.
    EXPECT_EQ(K_WrapAngle(angle), expected);
    EXPECT_EQ(K_WrapAngleTo360(angle), expected);
  }
  // Results above 180 have 360 taken off, while 180 itself stays positive.
  EXPECT_EQ(K_WrapAngleSigned(270.0f), -90.0f);
  EXPECT_EQ(K_WrapAngleSigned(180.0f), 180.0f);
  EXPECT_EQ(K_WrapAngleSigned(-90.0f), -90.0f);
  // 340 is no whole number of steps: the result is the step below it.
  EXPECT_NEAR(K_AngleDeltaWrapped(10.0f, 350.0f), 20.0f, step);
  EXPECT_NEAR(K_AngleDeltaWrapped(350.0f, 10.0f), -20.0f, step);
  // Angles from modules may be anything: still a step in [0, 360).
  for (float angle : {kNan, kInf, -kInf, 1e10f, -3e20f, 3.4e38f}) {
    SCOPED_TRACE(angle);
    const float wrapped = K_WrapAngle(angle);
    EXPECT_GE(wrapped, 0.0f);
    EXPECT_LT(wrapped, 360.0f);
    // Even a huge angle ends on a whole step. The position within the turn means nothing there,
    // but the range holds.
    EXPECT_EQ(std::fmod(wrapped, step), 0.0f);
  }
  EXPECT_EQ(K_WrapAngle(kNan), 0.0f);
  EXPECT_EQ(K_WrapAngle(kInf), 0.0f);
}

TEST(KAngles, DifferencesAndInterpolation) {
  struct difference_t {
    float a, b, expected;
  };
  // Whole turns drop out and the sign of a half turn is kept: 180 stays 180 and -180 stays -180,
  // so both ends belong to the range.
  const difference_t cases[] = {
      {350.0f, 10.0f, -20.0f}, {10.0f, 350.0f, 20.0f},   {180.0f, 0.0f, 180.0f}, {-180.0f, 0.0f, -180.0f},
      {540.0f, 0.0f, 180.0f},  {1090.0f, 0.0f, 10.0f},   {-725.0f, 0.0f, -5.0f}, {36010.0f, 0.0f, 10.0f},
  };
  for (const difference_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " - " << c.b);
    EXPECT_NEAR(K_AngleDifference(c.a, c.b), c.expected, 1e-3f);
  }
  // Huge differences end (one whole turn at a time never would) in range.
  for (float huge : {1e30f, -1e30f, 3.4e38f}) {
    SCOPED_TRACE(huge);
    // Near 1e30 neighbouring floats are far more than 360 apart, so taking off a single turn would
    // leave the value unchanged.
    const float d = K_AngleDifference(huge, 0.0f);
    EXPECT_GE(d, -180.0f);
    EXPECT_LE(d, 180.0f);
  }
  // Infinity has no remainder, so the result is NaN. K_WrapAngle differs and gives 0 for it.
  EXPECT_TRUE(std::isnan(K_AngleDifference(kInf, 0.0f)));

  const vec3_t a = {350.0f, 0.0f, 90.0f};
  const vec3_t b = {10.0f, 270.0f, 90.0f};
  vec3_t out;
  // Each component is reduced on its own: 350 - 10 = 340 becomes -20, and 0 - 270 becomes 90.
  K_AnglesDifference(a, b, out);
  expectVectorNear(out, -20.0f, 90.0f, 0.0f, 0.0f);

  EXPECT_EQ(K_InterpolateAngle(0.0f, 90.0f, 0.5f), 45.0f);
  // Goes the short way, 20 degrees up from 350, so halfway is 360. The result is not wrapped, so
  // callers must expect values outside [0, 360).
  EXPECT_EQ(K_InterpolateAngle(350.0f, 10.0f, 0.5f), 360.0f);
  // The same path backwards: 10 + 0.5 * -20 = 0.
  EXPECT_EQ(K_InterpolateAngle(10.0f, 350.0f, 0.5f), 0.0f);
  EXPECT_EQ(K_InterpolateAngle(10.0f, 350.0f, 0.0f), 10.0f);
}

// ---- Bounds and planes ---------------------------------------------------------------

TEST(KBounds, ResetGrowAndRadius) {
  vec3_t mins, maxs;
  // The bounds start inside out, so the first point added sets both ends. This works for
  // coordinates within 99999 of the origin.
  K_ResetBounds(mins, maxs);
  expectVectorNear(mins, 99999.0f, 99999.0f, 99999.0f, 0.0f);
  expectVectorNear(maxs, -99999.0f, -99999.0f, -99999.0f, 0.0f);
  const vec3_t point = {1.0f, -2.0f, 3.0f};
  K_GrowBounds(point, mins, maxs);
  expectVectorNear(mins, 1.0f, -2.0f, 3.0f, 0.0f);
  expectVectorNear(maxs, 1.0f, -2.0f, 3.0f, 0.0f);
  const vec3_t other = {-1.0f, 5.0f, 3.0f};
  K_GrowBounds(other, mins, maxs);
  expectVectorNear(mins, -1.0f, -2.0f, 3.0f, 0.0f);
  expectVectorNear(maxs, 1.0f, 5.0f, 3.0f, 0.0f);

  const vec3_t rmins = {-3.0f, -1.0f, -12.0f};
  const vec3_t rmaxs = {1.0f, 4.0f, 2.0f};
  // Takes the larger distance from the origin on each axis, then the length of that corner: sqrt(9
  // + 16 + 144) = 13.
  EXPECT_EQ(K_BoundsRadius(rmins, rmaxs), 13.0f);  // corner (3, 4, 12)
}

TEST(KBounds, OverlapSphereAndContainment) {
  const vec3_t mins = {0.0f, 0.0f, 0.0f};
  const vec3_t maxs = {10.0f, 10.0f, 10.0f};
  struct box_t {
    vec3_t mins, maxs;
    bool overlaps;
  };
  const box_t boxes[] = {
      {{5, 5, 5}, {6, 6, 6}, true},       {{10, 0, 0}, {20, 10, 10}, true},  // touching overlaps
      {{10.5f, 0, 0}, {20, 1, 1}, false}, {{-5, -5, -5}, {-0.1f, 5, 5}, false},
      {{-5, -5, -5}, {15, 15, 15}, true}, {{0, 0, 11}, {1, 1, 12}, false},
  };
  for (const box_t& b : boxes) {
    SCOPED_TRACE(testing::Message() << b.mins[0] << " " << b.maxs[0]);
    EXPECT_EQ(K_BoundsOverlap(mins, maxs, b.mins, b.maxs), b.overlaps);
    // Swapping the two boxes must not change the answer.
    EXPECT_EQ(K_BoundsOverlap(b.mins, b.maxs, mins, maxs), b.overlaps);
  }
  const vec3_t near = {12.0f, 5.0f, 5.0f};
  // The sphere reaches down to 12 - 2 = 10 and just touches the face, which counts. With radius
  // 1.9 it ends at 10.1 and misses.
  EXPECT_TRUE(K_BoundsTouchSphere(mins, maxs, near, 2.0f));
  EXPECT_FALSE(K_BoundsTouchSphere(mins, maxs, near, 1.9f));
  const vec3_t below = {5.0f, 5.0f, -3.0f};
  EXPECT_TRUE(K_BoundsTouchSphere(mins, maxs, below, 3.0f));
  EXPECT_FALSE(K_BoundsTouchSphere(mins, maxs, below, 2.5f));

  // This point lies on two faces, and the faces belong to the box.
  const vec3_t inside = {10.0f, 0.0f, 5.0f};
  EXPECT_TRUE(K_BoundsContainPoint(mins, maxs, inside));
  const vec3_t outside = {10.001f, 0.0f, 5.0f};
  EXPECT_FALSE(K_BoundsContainPoint(mins, maxs, outside));
}

TEST(KPlane, FromTriangleAndSignBits) {
  clipPlane_t plane = {};
  const vec3_t a = {0.0f, 0.0f, 5.0f}, b = {1.0f, 0.0f, 5.0f}, c = {0.0f, 1.0f, 5.0f};
  ASSERT_TRUE(K_PlaneFromTriangle(&plane, a, b, c));
  // (c - a) x (b - a) = (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
  expectVectorNear(plane.normal, 0.0f, 0.0f, -1.0f, 0.0f);
  // The distance is the normal times a point of the plane: -1 * 5 = -5.
  EXPECT_EQ(plane.dist, -5.0f);
  // Swapping two corners reverses the winding, so both the normal and the distance change sign.
  ASSERT_TRUE(K_PlaneFromTriangle(&plane, a, c, b));
  expectVectorNear(plane.normal, 0.0f, 0.0f, 1.0f, 0.0f);
  EXPECT_EQ(plane.dist, 5.0f);

  const vec3_t p = {1.0f, 1.0f, 1.0f}, q = {2.0f, 2.0f, 2.0f}, r = {4.0f, 4.0f, 4.0f};
  // Points on one line, or a repeated point, give a zero cross product and no plane. Callers must
  // test the result before they use the plane.
  EXPECT_FALSE(K_PlaneFromTriangle(&plane, p, q, r));
  EXPECT_FALSE(K_PlaneFromTriangle(&plane, p, p, q));

  struct signs_t {
    vec3_t normal;
    uint8_t bits;
  };
  // Bit i is set when component i is negative: (-0.6, 0.8, -0.1) gives 1 + 4 = 5. Zero does not
  // count as negative.
  const signs_t signs[] = {{{1, 1, 1}, 0}, {{-1, 0, 0}, 1}, {{0, -1, 0}, 2}, {{0, 0, -1}, 4},
                           {{-1, -1, -1}, 7}, {{-0.6f, 0.8f, -0.1f}, 5}, {{0, 0, 0}, 0}};
  for (const signs_t& s : signs) {
    SCOPED_TRACE(static_cast<int>(s.bits));
    clipPlane_t signed_ = {};
    K_CopyVector(s.normal, signed_.normal);
    // A pattern left in the byte shows that the bits are stored afresh and not merged into the old
    // value.
    signed_.signBits = 0xAA;
    K_PlaneSignBits(&signed_);
    EXPECT_EQ(signed_.signBits, s.bits);
  }
}

clipPlane_t makePlane(float x, float y, float z, float dist, uint8_t type) {
  clipPlane_t plane = {};
  plane.normal[0] = x;
  plane.normal[1] = y;
  plane.normal[2] = z;
  plane.dist = dist;
  plane.type = type;
  // Must follow the normal, from which the bits are derived. K_BoxPlaneSide uses them to pick
  // corners, so changing the normal later makes them stale.
  K_PlaneSignBits(&plane);
  return plane;
}

TEST(KPlane, BoxSideOfAxialPlanes) {
  const vec3_t mins = {-1.0f, 2.0f, 10.0f};
  const vec3_t maxs = {1.0f, 4.0f, 20.0f};
  // The side is 1 for in front, 2 for behind and 3 for a box the plane cuts. Types 0 to 2 name the
  // axis of the normal.
  struct axial_t {
    uint8_t type;
    float dist;
    int32_t side;
  };
  // A face on the plane does not make a cut: distance -1 at the low x face gives 1, and distance 1
  // at the high face gives 2. The test with corners gives 3 in the latter case, so axial and
  // slanted planes differ there.
  const axial_t cases[] = {
      {0, -1.0f, 1}, {0, -5.0f, 1}, {0, 0.0f, 3}, {0, 1.0f, 2}, {0, 7.0f, 2},
      {1, 2.0f, 1},  {1, 3.0f, 3},  {1, 4.0f, 2}, {2, 10.0f, 1}, {2, 19.9f, 3}, {2, 20.0f, 2},
  };
  for (const axial_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " dist " << c.dist);
    // The normal must agree with the type, as makePlane does not derive one from the other.
    const float n[3] = {c.type == 0 ? 1.0f : 0.0f, c.type == 1 ? 1.0f : 0.0f, c.type == 2 ? 1.0f : 0.0f};
    const clipPlane_t plane = makePlane(n[0], n[1], n[2], c.dist, c.type);
    EXPECT_EQ(K_BoxPlaneSide(mins, maxs, &plane), c.side);
  }
}

TEST(KPlane, BoxSideOfSlantedPlanes) {
  const float s = std::sqrt(0.5f);
  const vec3_t mins = {0.0f, 0.0f, 0.0f};
  const vec3_t maxs = {1.0f, 1.0f, 1.0f};
  struct slanted_t {
    clipPlane_t plane;
    int32_t side;
  };
  // A type above 2 selects the general test with two corners, even when the normal lies along an
  // axis as in the last rows. For normal (s, s, 0) the corners reach from 0 to 1.414.
  const slanted_t cases[] = {
      {makePlane(s, s, 0.0f, -0.5f, 3), 1},             // box wholly in front
      {makePlane(s, s, 0.0f, 0.0f, 3), 1},              // touching the near corner counts as front
      {makePlane(s, s, 0.0f, 0.7f, 3), 3},              // through the middle
      {makePlane(s, s, 0.0f, 1.5f, 3), 2},              // wholly behind
      {makePlane(-0.6f, 0.8f, 0.0f, -0.7f, 3), 1},      // near corner (1, 0, z) at -0.6
      {makePlane(-0.6f, 0.8f, 0.0f, 0.0f, 3), 3},
      {makePlane(-0.6f, 0.8f, 0.0f, 0.9f, 3), 2},       // far corner (0, 1, z) at 0.8
      {makePlane(0.0f, 0.0f, -1.0f, -1.0f, 4), 1},      // non-axial type with an axis normal
      {makePlane(0.0f, 0.0f, -1.0f, -0.5f, 4), 3},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(K_BoxPlaneSide(mins, maxs, &cases[i].plane), cases[i].side);
  }
}

TEST(KPlane, BoxSideMatchesTheCornersOfRandomBoxes) {
  const uint32_t seed = 7177u;
  std::printf("random seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
  for (int i = 0; i < 2000; i++) {
    vec3_t normal = {coordinate(random), coordinate(random), coordinate(random)};
    // A zero vector has no direction and cannot serve as a plane normal.
    if (K_NormalizeVector(normal) == 0.0f) continue;
    const clipPlane_t plane = makePlane(normal[0], normal[1], normal[2], coordinate(random) * 0.5f, 3);
    vec3_t mins, maxs;
    // Growing the box from two random points puts mins below maxs on each axis, whatever the order
    // of the points.
    K_ResetBounds(mins, maxs);
    for (int corner = 0; corner < 2; corner++) {
      const vec3_t p = {coordinate(random), coordinate(random), coordinate(random)};
      K_GrowBounds(p, mins, maxs);
    }
    float highest = -kInf, lowest = kInf;
    for (int corner = 0; corner < 8; corner++) {
      // The three bits of the corner number choose max or min per axis: 5 takes maximum x, minimum
      // y and maximum z.
      const vec3_t p = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
                        (corner & 4) ? maxs[2] : mins[2]};
      const float d = K_VectorDot(plane.normal, p);
      highest = std::max(highest, d);
      lowest = std::min(lowest, d);
    }
    // The reference looks at all eight corners. The sum cannot be 0: if the highest corner is
    // below the distance, so is the lowest.
    const int32_t expected = (highest >= plane.dist ? 1 : 0) + (lowest < plane.dist ? 2 : 0);
    ASSERT_EQ(K_BoxPlaneSide(mins, maxs, &plane), expected) << "case " << i;
  }
}

TEST(KPlane, SignBitsOutOfRangeCountAsTheOrigin) {
  const vec3_t mins = {5.0f, 5.0f, 5.0f};
  const vec3_t maxs = {6.0f, 6.0f, 6.0f};
  // The nearest corner of this box is at 0.6 * 5 + 0.8 * 5 = 7, so with valid sign bits the box
  // would be wholly in front.
  clipPlane_t plane = makePlane(0.6f, 0.8f, 0.0f, 1.0f, 3);
  // Set after makePlane, which fills in the correct bits. Values above 7 select no corner, and
  // both distances then count as 0.
  plane.signBits = 8;
  EXPECT_EQ(K_BoxPlaneSide(mins, maxs, &plane), 2);  // 0 < dist
  plane.dist = -1.0f;
  plane.signBits = 255;
  EXPECT_EQ(K_BoxPlaneSide(mins, maxs, &plane), 1);  // 0 >= dist
  plane.dist = 0.0f;
  // A distance equal to the plane's counts as front, and 0 < 0 is false, so the result is 1 and
  // not 3.
  EXPECT_EQ(K_BoxPlaneSide(mins, maxs, &plane), 1);
}

}  // namespace
