// Maths helpers: vectors, angles and axes, bounds, planes, colours, the direction
// table and the seeded random generator. Everything is single precision and no
// lane fuses multiplies and adds, so the arithmetic here gives the same bits on
// every lane; sin, cos, atan2 and acos are the C maths library's.
#include "core/kmath.h"

#include <cmath>
#include <cstring>

// Printed by tools/directions_gen: the twice-subdivided icosahedron, ring by ring
// from the north pole, with entries 0, 1, 5 and 161 at the places where other
// programs expect them.
const float K_DIRECTIONS[K_DIRECTION_COUNT][3] = {
    {-0.525731f, 0.000000f, 0.850651f},  // 0
    {-0.442863f, 0.238856f, 0.864188f},  // 1
    {-0.295242f, 0.000000f, 0.955423f},  // 2
    {-0.162460f, -0.262866f, 0.951057f},  // 3
    {0.162460f, -0.262866f, 0.951057f},  // 4
    {0.000000f, 0.000000f, 1.000000f},  // 5
    {-0.162460f, 0.262866f, 0.951057f},  // 6
    {-0.442863f, -0.238856f, 0.864188f},  // 7
    {0.442863f, -0.238856f, 0.864188f},  // 8
    {0.442863f, 0.238856f, 0.864188f},  // 9
    {0.295242f, 0.000000f, 0.955423f},  // 10
    {0.000000f, -0.525731f, 0.850651f},  // 11
    {0.525731f, 0.000000f, 0.850651f},  // 12
    {0.000000f, 0.525731f, 0.850651f},  // 13
    {0.162460f, 0.262866f, 0.951057f},  // 14
    {-0.309017f, -0.500000f, 0.809017f},  // 15
    {0.309017f, -0.500000f, 0.809017f},  // 16
    {0.309017f, 0.500000f, 0.809017f},  // 17
    {-0.309017f, 0.500000f, 0.809017f},  // 18
    {-0.681718f, -0.147621f, 0.716567f},  // 19
    {0.681718f, -0.147621f, 0.716567f},  // 20
    {0.681718f, 0.147621f, 0.716567f},  // 21
    {-0.681718f, 0.147621f, 0.716567f},  // 22
    {-0.587785f, -0.425325f, 0.688191f},  // 23
    {0.587785f, -0.425325f, 0.688191f},  // 24
    {0.587785f, 0.425325f, 0.688191f},  // 25
    {-0.587785f, 0.425325f, 0.688191f},  // 26
    {-0.147621f, -0.716567f, 0.681718f},  // 27
    {0.147621f, -0.716567f, 0.681718f},  // 28
    {0.147621f, 0.716567f, 0.681718f},  // 29
    {-0.147621f, 0.716567f, 0.681718f},  // 30
    {-0.425325f, -0.688191f, 0.587785f},  // 31
    {0.425325f, -0.688191f, 0.587785f},  // 32
    {0.425325f, 0.688191f, 0.587785f},  // 33
    {-0.425325f, 0.688191f, 0.587785f},  // 34
    {0.000000f, -0.850651f, 0.525731f},  // 35
    {0.850651f, 0.000000f, 0.525731f},  // 36
    {0.000000f, 0.850651f, 0.525731f},  // 37
    {-0.850651f, 0.000000f, 0.525731f},  // 38
    {-0.809017f, -0.309017f, 0.500000f},  // 39
    {0.809017f, -0.309017f, 0.500000f},  // 40
    {0.809017f, 0.309017f, 0.500000f},  // 41
    {-0.809017f, 0.309017f, 0.500000f},  // 42
    {-0.238856f, -0.864188f, 0.442863f},  // 43
    {0.238856f, -0.864188f, 0.442863f},  // 44
    {0.238856f, 0.864188f, 0.442863f},  // 45
    {-0.238856f, 0.864188f, 0.442863f},  // 46
    {-0.688191f, -0.587785f, 0.425325f},  // 47
    {0.688191f, -0.587785f, 0.425325f},  // 48
    {0.688191f, 0.587785f, 0.425325f},  // 49
    {-0.688191f, 0.587785f, 0.425325f},  // 50
    {-0.500000f, -0.809017f, 0.309017f},  // 51
    {0.500000f, -0.809017f, 0.309017f},  // 52
    {0.500000f, 0.809017f, 0.309017f},  // 53
    {-0.500000f, 0.809017f, 0.309017f},  // 54
    {0.000000f, -0.955423f, 0.295242f},  // 55
    {0.000000f, 0.955423f, 0.295242f},  // 56
    {-0.951057f, -0.162460f, 0.262866f},  // 57
    {0.951057f, -0.162460f, 0.262866f},  // 58
    {0.951057f, 0.162460f, 0.262866f},  // 59
    {-0.951057f, 0.162460f, 0.262866f},  // 60
    {-0.864188f, -0.442863f, 0.238856f},  // 61
    {0.864188f, -0.442863f, 0.238856f},  // 62
    {0.864188f, 0.442863f, 0.238856f},  // 63
    {-0.864188f, 0.442863f, 0.238856f},  // 64
    {-0.262866f, -0.951057f, 0.162460f},  // 65
    {0.262866f, -0.951057f, 0.162460f},  // 66
    {0.262866f, 0.951057f, 0.162460f},  // 67
    {-0.262866f, 0.951057f, 0.162460f},  // 68
    {-0.716567f, -0.681718f, 0.147621f},  // 69
    {0.716567f, -0.681718f, 0.147621f},  // 70
    {0.716567f, 0.681718f, 0.147621f},  // 71
    {-0.716567f, 0.681718f, 0.147621f},  // 72
    {-0.955423f, -0.295242f, 0.000000f},  // 73
    {-0.850651f, -0.525731f, 0.000000f},  // 74
    {-0.525731f, -0.850651f, 0.000000f},  // 75
    {0.000000f, -1.000000f, 0.000000f},  // 76
    {0.525731f, -0.850651f, 0.000000f},  // 77
    {0.850651f, -0.525731f, 0.000000f},  // 78
    {0.955423f, -0.295242f, 0.000000f},  // 79
    {1.000000f, 0.000000f, 0.000000f},  // 80
    {0.955423f, 0.295242f, 0.000000f},  // 81
    {0.850651f, 0.525731f, 0.000000f},  // 82
    {0.525731f, 0.850651f, 0.000000f},  // 83
    {0.000000f, 1.000000f, 0.000000f},  // 84
    {-0.525731f, 0.850651f, 0.000000f},  // 85
    {-0.850651f, 0.525731f, 0.000000f},  // 86
    {-0.955423f, 0.295242f, 0.000000f},  // 87
    {-1.000000f, 0.000000f, 0.000000f},  // 88
    {-0.716567f, -0.681718f, -0.147621f},  // 89
    {0.716567f, -0.681718f, -0.147621f},  // 90
    {0.716567f, 0.681718f, -0.147621f},  // 91
    {-0.716567f, 0.681718f, -0.147621f},  // 92
    {-0.262866f, -0.951057f, -0.162460f},  // 93
    {0.262866f, -0.951057f, -0.162460f},  // 94
    {0.262866f, 0.951057f, -0.162460f},  // 95
    {-0.262866f, 0.951057f, -0.162460f},  // 96
    {-0.864188f, -0.442863f, -0.238856f},  // 97
    {0.864188f, -0.442863f, -0.238856f},  // 98
    {0.864188f, 0.442863f, -0.238856f},  // 99
    {-0.864188f, 0.442863f, -0.238856f},  // 100
    {-0.951057f, -0.162460f, -0.262866f},  // 101
    {0.951057f, -0.162460f, -0.262866f},  // 102
    {0.951057f, 0.162460f, -0.262866f},  // 103
    {-0.951057f, 0.162460f, -0.262866f},  // 104
    {0.000000f, -0.955423f, -0.295242f},  // 105
    {0.000000f, 0.955423f, -0.295242f},  // 106
    {-0.500000f, -0.809017f, -0.309017f},  // 107
    {0.500000f, -0.809017f, -0.309017f},  // 108
    {0.500000f, 0.809017f, -0.309017f},  // 109
    {-0.500000f, 0.809017f, -0.309017f},  // 110
    {0.000000f, 0.000000f, -1.000000f},  // 111
    {0.688191f, -0.587785f, -0.425325f},  // 112
    {0.688191f, 0.587785f, -0.425325f},  // 113
    {-0.688191f, 0.587785f, -0.425325f},  // 114
    {-0.238856f, -0.864188f, -0.442863f},  // 115
    {0.238856f, -0.864188f, -0.442863f},  // 116
    {0.238856f, 0.864188f, -0.442863f},  // 117
    {-0.238856f, 0.864188f, -0.442863f},  // 118
    {-0.809017f, -0.309017f, -0.500000f},  // 119
    {0.809017f, -0.309017f, -0.500000f},  // 120
    {0.809017f, 0.309017f, -0.500000f},  // 121
    {-0.809017f, 0.309017f, -0.500000f},  // 122
    {0.000000f, -0.850651f, -0.525731f},  // 123
    {0.850651f, 0.000000f, -0.525731f},  // 124
    {0.000000f, 0.850651f, -0.525731f},  // 125
    {-0.850651f, 0.000000f, -0.525731f},  // 126
    {-0.425325f, -0.688191f, -0.587785f},  // 127
    {0.425325f, -0.688191f, -0.587785f},  // 128
    {0.425325f, 0.688191f, -0.587785f},  // 129
    {-0.425325f, 0.688191f, -0.587785f},  // 130
    {-0.147621f, -0.716567f, -0.681718f},  // 131
    {0.147621f, -0.716567f, -0.681718f},  // 132
    {0.147621f, 0.716567f, -0.681718f},  // 133
    {-0.147621f, 0.716567f, -0.681718f},  // 134
    {-0.587785f, -0.425325f, -0.688191f},  // 135
    {0.587785f, -0.425325f, -0.688191f},  // 136
    {0.587785f, 0.425325f, -0.688191f},  // 137
    {-0.587785f, 0.425325f, -0.688191f},  // 138
    {-0.681718f, -0.147621f, -0.716567f},  // 139
    {0.681718f, -0.147621f, -0.716567f},  // 140
    {0.681718f, 0.147621f, -0.716567f},  // 141
    {-0.681718f, 0.147621f, -0.716567f},  // 142
    {-0.309017f, -0.500000f, -0.809017f},  // 143
    {0.309017f, -0.500000f, -0.809017f},  // 144
    {0.309017f, 0.500000f, -0.809017f},  // 145
    {-0.309017f, 0.500000f, -0.809017f},  // 146
    {0.000000f, -0.525731f, -0.850651f},  // 147
    {0.525731f, 0.000000f, -0.850651f},  // 148
    {0.000000f, 0.525731f, -0.850651f},  // 149
    {-0.525731f, 0.000000f, -0.850651f},  // 150
    {-0.442863f, -0.238856f, -0.864188f},  // 151
    {0.442863f, -0.238856f, -0.864188f},  // 152
    {0.442863f, 0.238856f, -0.864188f},  // 153
    {-0.442863f, 0.238856f, -0.864188f},  // 154
    {-0.162460f, -0.262866f, -0.951057f},  // 155
    {0.162460f, -0.262866f, -0.951057f},  // 156
    {0.162460f, 0.262866f, -0.951057f},  // 157
    {-0.162460f, 0.262866f, -0.951057f},  // 158
    {0.295242f, 0.000000f, -0.955423f},  // 159
    {-0.295242f, 0.000000f, -0.955423f},  // 160
    {-0.688191f, -0.587785f, -0.425325f},  // 161
};

namespace {

// Components are stored one at a time, so out must not be a or b: out[0] is written before a[0]
// and b[0] are read for the others. Swapping a and b flips the sign of the result; x cross y gives
// z.
void crossProduct(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The integer part of value (toward zero), or a number with the same low 16 bits
// when it does not fit 32 bits. A plain conversion of such a value is undefined,
// and angles and colours come from modules, so it must not be reached. NaN and
// infinities give 0.
int32_t integerPartLow16(float value) {
  // Both limits are powers of two that a float holds exactly. -2147483648 itself takes the fmod
  // path and gives 0, which has the same low 16 bits. A larger case: 4294967808 (2^32 + 512)
  // leaves 512. NaN fails both comparisons and so reaches the finite test below.
  if (value > -2147483648.0f && value < 2147483648.0f) {
    return static_cast<int32_t>(value);
  }
  if (!std::isfinite(value)) {
    return 0;
  }
  // Every float this large is a whole number, and fmod of it is exact.
  return static_cast<int32_t>(std::fmod(value, 65536.0f));
}

uint32_t colorByte(float component) {
  return static_cast<uint32_t>(integerPartLow16(component * 255.0f)) & 0xFFu;
}

}  // namespace

// ---- Random numbers -------------------------------------------------------------

int32_t K_NextRandom(int32_t* seed) {
  // Unsigned, so the wrap-around is defined.
  const uint32_t next = static_cast<uint32_t>(*seed) * 69069u + 1u;
  *seed = static_cast<int32_t>(next);
  // The whole new state is also the result, so equal seeds replay equal sequences: seed 0 gives 1,
  // then 69070.
  return *seed;
}

// Uses the low 16 bits, which an int32_t to float conversion holds exactly, so the result runs
// from 0 to 65535/65536 and never reaches 1. Those bits depend only on the seed's own low 16 bits
// and therefore repeat after 65536 calls.
float K_RandomUnit(int32_t* seed) {
  return static_cast<float>(K_NextRandom(seed) & 0xFFFF) / 65536.0f;
}

// Maps the unit range to -1 inclusive up to 1 exclusive, in steps of 1/32768. It advances the seed
// once, as K_RandomUnit does.
float K_RandomSigned(int32_t* seed) { return 2.0f * (K_RandomUnit(seed) - 0.5f); }

// ---- Clamps and tests -------------------------------------------------------------

int8_t K_ClampToByte(int32_t value) {
  // Saturates before narrowing: 200 becomes 127, where the bare cast would wrap to -56.
  if (value < -128) return -128;
  if (value > 127) return 127;
  return static_cast<int8_t>(value);
}

// The same saturation for 16 bits: 40000 becomes 32767, not -25536.
int16_t K_ClampToShort(int32_t value) {
  if (value < -32768) return -32768;
  if (value > 32767) return 32767;
  return static_cast<int16_t>(value);
}

// A NaN value fails both comparisons and is returned unchanged. The lower limit is tested first,
// so it wins for a value below both when min is greater than max.
float K_ClampFloat(float min, float max, float value) {
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

bool K_FloatIsNan(float value) { return std::isnan(value); }

int32_t K_FloorLog2(int32_t value) {
  int32_t count = 0;
  // Counts the halvings until 1 is left: 1000 takes 9. Values below 2, including zero and
  // negatives, skip the loop and give 0, so a negative value is never shifted.
  while (value >= 2) {
    value >>= 1;
    count++;
  }
  return count;
}

float K_ClampedAcos(float value) { return std::acos(value); }

// ---- Directions and colours ---------------------------------------------------------

int32_t K_DirectionToIndex(const float* direction) {
  // A null direction gets index 0, the same answer as a direction that matches no entry.
  if (!direction) {
    return 0;
  }
  int32_t best = 0;
  // Starting at 0 with a strict comparison means a zero vector or one with NaN components keeps
  // index 0, and among equal matches the lowest index wins. The length of direction does not
  // matter, since it scales every dot product alike.
  float bestDot = 0.0f;
  for (int32_t i = 0; i < K_DIRECTION_COUNT; i++) {
    const float d = K_VectorDot(direction, K_DIRECTIONS[i]);
    if (d > bestDot) {
      bestDot = d;
      best = i;
    }
  }
  return best;
}

void K_IndexToDirection(int32_t index, vec3_t out) {
  // The unsigned comparison covers negative indices too: -1 becomes 4294967295 and fails. A bad
  // index yields the zero vector, not a table entry, so callers cannot count on unit length.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(K_DIRECTION_COUNT)) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  K_CopyVector(K_DIRECTIONS[index], out);
}

// Red takes the top byte and the low byte stays 0, which K_PackColor4 relies on to OR alpha in.
// For example (1, 0.5, 0) gives 0xFF7F0000.
uint32_t K_PackColor3(float r, float g, float b) {
  return (colorByte(r) << 24) | (colorByte(g) << 16) | (colorByte(b) << 8);
}

uint32_t K_PackColor4(float r, float g, float b, float a) {
  return K_PackColor3(r, g, b) | colorByte(a);
}

// Divides by the largest component so that it becomes 1 and the ratios stay: (0.5, 1, 2) gives
// (0.25, 0.5, 1). The maximum is taken before anything is written, so in and out may be the same
// vector.
void K_ScaleColorToMax(const vec3_t in, vec3_t out) {
  float max = in[0];
  if (in[1] > max) max = in[1];
  if (in[2] > max) max = in[2];
  // Black has no ratios to keep, and dividing would give 0/0, which is NaN.
  if (max == 0.0f) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  out[0] = in[0] / max;
  out[1] = in[1] / max;
  out[2] = in[2] / max;
}

// ---- Vectors ---------------------------------------------------------------------

float K_VectorDot(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void K_AddVectors(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
  out[2] = a[2] + b[2];
}

void K_SubtractVectors(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

// Each component reads only its own index before it is written, so out may be a or b.
// K_BuildBasisFromNormal depends on this when it passes right as both.
void K_VectorMultiplyAdd(const vec3_t a, float scale, const vec3_t b, vec3_t out) {
  out[0] = a[0] + scale * b[0];
  out[1] = a[1] + scale * b[1];
  out[2] = a[2] + scale * b[2];
}

void K_ScaleVector(const vec3_t v, float scale, vec3_t out) {
  out[0] = v[0] * scale;
  out[1] = v[1] * scale;
  out[2] = v[2] * scale;
}

void K_ScaleVector4(const vec4_t v, float scale, vec4_t out) {
  out[0] = v[0] * scale;
  out[1] = v[1] * scale;
  out[2] = v[2] * scale;
  out[3] = v[3] * scale;
}

void K_CopyVector(const vec3_t in, vec3_t out) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

// Returns the length before scaling: (3, 4, 0) becomes (0.6, 0.8, 0) and returns 5. A zero length
// leaves v as it was; this also happens to components so small that their squares underflow.
// K_PlaneFromTriangle uses the 0 to detect a degenerate triangle.
float K_NormalizeVector(vec3_t v) {
  const float length = std::sqrt(K_VectorDot(v, v));
  if (length != 0.0f) {
    const float inverse = 1.0f / length;
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
  }
  return length;
}

float K_NormalizeVectorTo(const vec3_t v, vec3_t out) {
  const float length = std::sqrt(K_VectorDot(v, v));
  // Unlike the in-place version, out has no earlier contents to keep, so a zero length has to
  // write zeros explicitly.
  if (length == 0.0f) {
    out[0] = out[1] = out[2] = 0.0f;
    return 0.0f;
  }
  const float inverse = 1.0f / length;
  out[0] = v[0] * inverse;
  out[1] = v[1] * inverse;
  out[2] = v[2] * inverse;
  return length;
}

// With a unit normal this removes the part of point along it, leaving the projection on the plane
// through the origin: (1, 2, 3) with normal (0, 0, 1) gives (1, 2, 0). The scaled normal is copied
// first, so out may overlap either input.
void K_ProjectOntoPlane(vec3_t out, const vec3_t point, const vec3_t normal) {
  const float normalSquared = K_VectorDot(normal, normal);
  const float d = K_VectorDot(normal, point) / normalSquared;
  const vec3_t n = {normal[0] / normalSquared, normal[1] / normalSquared, normal[2] / normalSquared};
  out[0] = point[0] - d * n[0];
  out[1] = point[1] - d * n[1];
  out[2] = point[2] - d * n[2];
}

void K_PerpendicularOf(vec3_t out, const vec3_t v) {
  // Working from a copy lets out be the same vector as v.
  const vec3_t source = {v[0], v[1], v[2]};
  // The axis least aligned with v projects to the longest, best-conditioned vector.
  int32_t axis = 0;
  // Expects a unit v, where at least one component is below 1 in size. Ties keep the earlier axis,
  // so (0, 0, 1) selects x and the result is (1, 0, 0).
  float smallest = 1.0f;
  for (int32_t i = 0; i < 3; i++) {
    if (std::fabs(source[i]) < smallest) {
      axis = i;
      smallest = std::fabs(source[i]);
    }
  }
  vec3_t unitAxis = {0.0f, 0.0f, 0.0f};
  unitAxis[axis] = 1.0f;
  K_ProjectOntoPlane(out, unitAxis, source);
  // The projection of a unit axis is shorter than 1 unless the axis was already perpendicular, so
  // the length has to be restored.
  K_NormalizeVector(out);
}

void K_BuildBasisFromNormal(const vec3_t forward, vec3_t right, vec3_t up) {
  // Starts from a reshuffled forward with one sign changed, then subtracts its part along forward
  // to make it perpendicular. Expects a unit forward, and right and up must be separate from it
  // because it is read again after right is written. Forward (1, 0, 0) gives right (0, -1, 0) and
  // up (0, 0, 1), the same as K_AnglesToVectors at zero angles.
  right[0] = forward[2];
  right[1] = -forward[0];
  right[2] = forward[1];
  const float d = K_VectorDot(right, forward);
  K_VectorMultiplyAdd(right, -d, forward, right);
  K_NormalizeVector(right);
  crossProduct(right, forward, up);
}

void K_RotatePointAroundAxis(vec3_t out, const vec3_t dir, const vec3_t point, float degrees) {
  // The copies let out be the same vector as dir or point. The axis must have unit length, because
  // it is used directly as a base vector of the frame.
  const vec3_t axis = {dir[0], dir[1], dir[2]};
  const vec3_t p = {point[0], point[1], point[2]};
  // Frame (e1, e2, axis) with e2 = e1 x axis, which is left-handed: the signs of
  // the sine terms below account for it.
  vec3_t e1, e2;
  K_PerpendicularOf(e1, axis);
  crossProduct(e1, axis, e2);
  const float radians = degrees * K_DEG_TO_RAD;
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  // Splits the point into its coordinates in the frame. Only the first two turn; p3, the part
  // along the axis, is put back unchanged. Turning (1, 0, 0) by 90 degrees around (0, 0, 1) gives
  // e2 = (0, -1, 0), r1 = 0 and r2 = -1, hence (0, 1, 0).
  const float p1 = K_VectorDot(p, e1);
  const float p2 = K_VectorDot(p, e2);
  const float p3 = K_VectorDot(p, axis);
  const float r1 = c * p1 + s * p2;
  const float r2 = c * p2 - s * p1;
  for (int32_t i = 0; i < 3; i++) {
    out[i] = r1 * e1[i] + r2 * e2[i] + p3 * axis[i];
  }
}

// ---- Angles and axes ---------------------------------------------------------------

void K_AnglesToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
  const float yaw = angles[ANGLE_YAW] * K_DEG_TO_RAD;
  const float sy = std::sin(yaw), cy = std::cos(yaw);
  const float pitch = angles[ANGLE_PITCH] * K_DEG_TO_RAD;
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  const float roll = angles[ANGLE_ROLL] * K_DEG_TO_RAD;
  const float sr = std::sin(roll), cr = std::cos(roll);
  // Each output may be null when the caller does not need it. All sines and cosines are already
  // taken, so an output may overwrite angles. Positive pitch points down: pitch 90 makes
  // forward[2] equal to -1.
  if (forward) {
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
  }
  if (right) {
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
  }
  if (up) {
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
  }
}

// The middle axis is left, the negated right, which makes forward, left, up a right-handed set.
// Zero angles therefore give the same axes as K_ResetAxes.
void K_AnglesToAxes(const vec3_t angles, vec3_t axis[3]) {
  vec3_t right;
  K_AnglesToVectors(angles, axis[0], right, axis[2]);
  axis[1][0] = -right[0];
  axis[1][1] = -right[1];
  axis[1][2] = -right[2];
}

void K_VectorToYawPitch(const vec3_t vector, vec3_t angles) {
  float yaw, pitch;
  // A vertical vector has no heading, so yaw is set to 0. The zero vector also lands here and is
  // treated as pointing down, with a stored pitch of -270.
  if (vector[1] == 0.0f && vector[0] == 0.0f) {
    yaw = 0.0f;
    pitch = vector[2] > 0.0f ? 90.0f : 270.0f;
  } else {
    if (vector[0] != 0.0f) {
      yaw = std::atan2(vector[1], vector[0]) * K_RAD_TO_DEG;
    } else {
      yaw = vector[1] > 0.0f ? 90.0f : 270.0f;
    }
    if (yaw < 0.0f) yaw += 360.0f;
    const float forward = std::sqrt(vector[0] * vector[0] + vector[1] * vector[1]);
    pitch = std::atan2(vector[2], forward) * K_RAD_TO_DEG;
    if (pitch < 0.0f) pitch += 360.0f;
  }
  // Negated because K_AnglesToVectors takes positive pitch as down. Pitch was made non-negative
  // above, so the stored value is zero or negative: (1, 0, 1) stores -45 and (1, 0, -1) stores
  // -315, not 45.
  angles[ANGLE_PITCH] = -pitch;
  angles[ANGLE_YAW] = yaw;
  angles[ANGLE_ROLL] = 0.0f;
}

void K_ResetAxes(vec3_t axis[3]) {
  for (int32_t i = 0; i < 3; i++) {
    for (int32_t j = 0; j < 3; j++) {
      axis[i][j] = i == j ? 1.0f : 0.0f;
    }
  }
}

void K_CopyAxes(const vec3_t in[3], vec3_t out[3]) {
  K_CopyVector(in[0], out[0]);
  K_CopyVector(in[1], out[1]);
  K_CopyVector(in[2], out[2]);
}

// Gives the coordinates of v along the three axes; for perpendicular unit axes this turns a world
// vector into the local frame. With the axes of yaw 90, (0, 2, 0) becomes (2, 0, 0). All three
// products are finished before out is written, so out may be v.
void K_RotateByAxes(const vec3_t v, const vec3_t axis[3], vec3_t out) {
  const float x = K_VectorDot(v, axis[0]);
  const float y = K_VectorDot(v, axis[1]);
  const float z = K_VectorDot(v, axis[2]);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void K_MatrixMultiply3x3(const float a[3][3], const float b[3][3], float out[3][3]) {
  // Through a copy: module callers may pass the same matrix as a source and out.
  float product[3][3];
  for (int32_t i = 0; i < 3; i++) {
    for (int32_t j = 0; j < 3; j++) {
      // Row i of the product is the rows of b weighted by row i of a. With axes stored as rows,
      // this carries the axes in a from the frame b into the space b is given in.
      product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
  }
  std::memcpy(out, product, sizeof(product));
}

// Only axis[0] is input and it must have unit length; the other two are overwritten. The order
// matters: axis[1] needs its final turn before axis[2] is derived from it. Axis[0] = (0, 0, 1)
// with yaw 0 gives (1, 0, 0) and (0, 1, 0).
void K_RotateAxesAroundDirection(vec3_t axis[3], float yaw) {
  K_PerpendicularOf(axis[1], axis[0]);
  if (yaw != 0.0f) {
    const vec3_t unturned = {axis[1][0], axis[1][1], axis[1][2]};
    K_RotatePointAroundAxis(axis[1], axis[0], unturned, yaw);
  }
  crossProduct(axis[0], axis[1], axis[2]);
}

float K_WrapAngle(float angle) {
  // Converts to 1/65536ths of a turn, where the mask drops whole turns and also brings negatives
  // into range: -90 is -16384 steps, masked to 49152, which is 270. The result lies from 0 to just
  // below 360 and is rounded to steps of about 0.0055 degrees. NaN and infinity give 0.
  const int32_t steps = integerPartLow16(angle * 65536.0f / 360.0f) & 65535;
  return (360.0f / 65536.0f) * static_cast<float>(steps);
}

float K_WrapAngleTo360(float angle) { return K_WrapAngle(angle); }

float K_WrapAngleSigned(float angle) {
  angle = K_WrapAngle(angle);
  // The range is above -180 up to and including 180, so a half turn either way comes out as +180,
  // while 270 becomes -90.
  if (angle > 180.0f) angle -= 360.0f;
  return angle;
}

// Takes the short way round but in the coarse steps of K_WrapAngle: 10 minus 350 gives about
// 20.0006, where K_AngleDifference gives 20.
float K_AngleDeltaWrapped(float a, float b) { return K_WrapAngleSigned(a - b); }

float K_AngleDifference(float a, float b) {
  float d = a - b;
  // Whole turns one by one would never end for a huge difference (and run long
  // for a large one): drop them in one exact step first.
  if (std::fabs(d) > 3600.0f) {
    // The remainder keeps the sign of d and is below 360 in size, so the loops below run at most
    // once. An infinite d becomes NaN, which fails both loop conditions and is returned.
    d = std::fmod(d, 360.0f);
  }
  while (d > 180.0f) d -= 360.0f;
  while (d < -180.0f) d += 360.0f;
  // Both ends of the range are possible: -180 stays -180 here, while K_WrapAngleSigned would
  // return +180.
  return d;
}

void K_AnglesDifference(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = K_AngleDifference(a[0], b[0]);
  out[1] = K_AngleDifference(a[1], b[1]);
  out[2] = K_AngleDifference(a[2], b[2]);
}

float K_InterpolateAngle(float from, float to, float fraction) {
  // At most one turn is corrected, so from and to should be less than 540 degrees apart for the
  // short way to be taken. From 350 to 10, to becomes 370 and the halfway result is 360; the
  // result is not wrapped back.
  if (to - from > 180.0f) to -= 360.0f;
  if (to - from < -180.0f) to += 360.0f;
  return from + fraction * (to - from);
}

// ---- Bounds and planes ---------------------------------------------------------------

void K_ResetBounds(vec3_t mins, vec3_t maxs) {
  // An inverted box, so that the first point given to K_GrowBounds replaces both corners. This
  // needs coordinates within 99999 of the origin. With no point added, mins stay greater than
  // maxs.
  mins[0] = mins[1] = mins[2] = 99999.0f;
  maxs[0] = maxs[1] = maxs[2] = -99999.0f;
}

void K_GrowBounds(const vec3_t point, vec3_t mins, vec3_t maxs) {
  for (int32_t i = 0; i < 3; i++) {
    // Two separate tests, not an else: after a reset, the first point has to set both mins and
    // maxs.
    if (point[i] < mins[i]) mins[i] = point[i];
    if (point[i] > maxs[i]) maxs[i] = point[i];
  }
}

float K_BoundsRadius(const vec3_t mins, const vec3_t maxs) {
  vec3_t corner;
  for (int32_t i = 0; i < 3; i++) {
    const float a = std::fabs(mins[i]);
    const float b = std::fabs(maxs[i]);
    // Takes the larger distance from the origin on each axis, giving the radius of an
    // origin-centred sphere that holds the box. Mins (-1, -2, -3) and maxs (4, 1, 1) give the
    // corner (4, 2, 3) and a radius of about 5.39.
    corner[i] = a > b ? a : b;
  }
  return std::sqrt(K_VectorDot(corner, corner));
}

bool K_BoundsOverlap(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2) {
  for (int32_t i = 0; i < 3; i++) {
    // One separated axis is enough to rule out overlap. The comparisons are strict, so boxes that
    // merely share a face count as overlapping.
    if (maxs1[i] < mins2[i] || mins1[i] > maxs2[i]) return false;
  }
  return true;
}

bool K_BoundsTouchSphere(const vec3_t mins, const vec3_t maxs, const vec3_t centre, float radius) {
  for (int32_t i = 0; i < 3; i++) {
    // The sphere is compared as the cube reaching radius from centre along each axis, and exact
    // contact counts as touching.
    if (maxs[i] < centre[i] - radius || mins[i] > centre[i] + radius) return false;
  }
  return true;
}

bool K_BoundsContainPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point) {
  for (int32_t i = 0; i < 3; i++) {
    // Points on a face are inside.
    if (point[i] < mins[i] || point[i] > maxs[i]) return false;
  }
  return true;
}

bool K_PlaneFromTriangle(clipPlane_t* plane, const vec3_t a, const vec3_t b, const vec3_t c) {
  vec3_t ab, ac;
  K_SubtractVectors(b, a, ab);
  K_SubtractVectors(c, a, ac);
  // The order ac cross ab makes the normal face the side from which a, b, c run clockwise:
  // (0,0,0), (1,0,0), (0,1,0) gives (0, 0, -1).
  crossProduct(ac, ab, plane->normal);
  // Points on one line or coinciding span no plane; dist is then left unwritten. On success only
  // normal and dist are set, while K_BoxPlaneSide also reads type and signBits.
  if (K_NormalizeVector(plane->normal) == 0.0f) {
    return false;
  }
  plane->dist = K_VectorDot(a, plane->normal);
  return true;
}

void K_PlaneSignBits(clipPlane_t* plane) {
  uint8_t bits = 0;
  for (int32_t j = 0; j < 3; j++) {
    // Bit j marks a negative component j, so (-1, 0, -0.5) gives 5. The bits must be computed
    // again whenever the normal changes, since K_BoxPlaneSide selects corners by them.
    if (plane->normal[j] < 0.0f) bits |= static_cast<uint8_t>(1u << j);
  }
  plane->signBits = bits;
}

int32_t K_BoxPlaneSide(const vec3_t mins, const vec3_t maxs, const clipPlane_t* plane) {
  // The result is a bit set: 1 in front, 2 behind, 3 for both. Types 0 to 2 name the axis the
  // plane is perpendicular to, so dist is compared with the box directly and the normal is not
  // read; it is taken to point along the positive axis.
  if (plane->type < 3) {
    if (plane->dist <= mins[plane->type]) return 1;
    if (plane->dist >= maxs[plane->type]) return 2;
    return 3;
  }
  float d1 = 0.0f;  // normal . the corner farthest along the normal
  float d2 = 0.0f;  // normal . the nearest corner
  if (plane->signBits < 8) {
    vec3_t farCorner, nearCorner;
    for (int32_t j = 0; j < 3; j++) {
      const bool negative = (plane->signBits >> j) & 1;
      // A negative component grows toward mins, so the far corner takes mins there. For normal
      // (0.6, -0.8, 0) and a box from 0 to 10 on each axis, the far corner gives 6 and the near
      // one -8: dist 0 returns 3, dist 7 returns 2 and dist -8 returns 1.
      farCorner[j] = negative ? mins[j] : maxs[j];
      nearCorner[j] = negative ? maxs[j] : mins[j];
    }
    d1 = K_VectorDot(plane->normal, farCorner);
    d2 = K_VectorDot(plane->normal, nearCorner);
  }
  int32_t sides = 0;
  if (d1 >= plane->dist) sides = 1;
  if (d2 < plane->dist) sides |= 2;
  return sides;
}
