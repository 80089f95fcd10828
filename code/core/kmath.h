// Single-precision maths shared by collision, server, client, renderer, sound and
// bots: vectors, angles and axes, bounds, planes, colours, the byte-sized
// direction table and the seeded random generator.
// Calls only the C maths library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

using vec3_t = float[3];
using vec4_t = float[4];

// Angle triples are (pitch, yaw, roll) in degrees.
enum angleIndex_t : int32_t { ANGLE_PITCH = 0, ANGLE_YAW = 1, ANGLE_ROLL = 2 };

// Degrees to radians, rounded to single precision; radians to degrees.
constexpr float K_DEG_TO_RAD = 0.017453292519943295f;
constexpr float K_RAD_TO_DEG = static_cast<float>(180.0 / 3.141592653589793);

// ---- Planes ------------------------------------------------------------------

// A plane as the collision model stores it. Traces hand it to bytecode modules,
// so the layout is fixed: normal at 0, dist at 12, type at 16, signBits at 17.
struct clipPlane_t {
  float normal[3];
  float dist;
  uint8_t type;      // 0, 1, 2: normal is +1 on that axis; 3 or more otherwise
  uint8_t signBits;  // bit j set when normal[j] < 0
  uint8_t pad[2];
};
static_assert(sizeof(clipPlane_t) == 20);
static_assert(offsetof(clipPlane_t, normal) == 0);
static_assert(offsetof(clipPlane_t, dist) == 12);
static_assert(offsetof(clipPlane_t, type) == 16);
static_assert(offsetof(clipPlane_t, signBits) == 17);
static_assert(std::is_trivially_copyable_v<clipPlane_t>);

// ---- Random numbers (the caller keeps the seed) --------------------------------

// seed = seed * 69069 + 1 with 32-bit wrap-around; returns the new seed.
int32_t K_NextRandom(int32_t* seed);
// Advances the seed; (new seed & 0xFFFF) / 65536, in [0, 1).
float K_RandomUnit(int32_t* seed);
// Advances the seed; 2 * (K_RandomUnit - 0.5), in [-1, 1).
float K_RandomSigned(int32_t* seed);

// ---- Clamps and tests ----------------------------------------------------------

// value limited to -128..127.
int8_t K_ClampToByte(int32_t value);
// value limited to -32768..32767.
int16_t K_ClampToShort(int32_t value);
// min when value < min, max when value > max, else value.
float K_ClampFloat(float min, float max, float value);
// True for a NaN; infinities are not NaNs.
bool K_FloatIsNan(float value);
// How often value can be halved before it is below 2 (0 for values below 2).
int32_t K_FloorLog2(int32_t value);
// Single-precision arc cosine; NaN outside -1..1.
float K_ClampedAcos(float value);

// ---- Directions and colours ------------------------------------------------------

constexpr int32_t K_DIRECTION_COUNT = 162;
// Unit vectors over the whole sphere (an icosahedron subdivided twice), so that
// a direction can travel as one byte. The order is fixed.
extern const float K_DIRECTIONS[K_DIRECTION_COUNT][3];

// The index of the table entry closest to direction (largest positive dot
// product, ties to the lower index); 0 for a null or zero vector.
int32_t K_DirectionToIndex(const float* direction);
// Entry index of the table into out; the zero vector for an index outside
// 0..161.
void K_IndexToDirection(int32_t index, vec3_t out);

// Each component * 255 cut toward zero, low 8 bits kept: r in bits 24..31, g in
// 16..23, b in 8..15, a in 0..7 (0 for K_PackColor3). NaN and infinite
// components give 0.
uint32_t K_PackColor3(float r, float g, float b);
uint32_t K_PackColor4(float r, float g, float b, float a);
// out = in / max(r, g, b); black stays black. in and out may be the same.
void K_ScaleColorToMax(const vec3_t in, vec3_t out);

// ---- Vectors -------------------------------------------------------------------
// Outputs may alias inputs unless a contract says otherwise.

float K_VectorDot(const vec3_t a, const vec3_t b);
void K_AddVectors(const vec3_t a, const vec3_t b, vec3_t out);
void K_SubtractVectors(const vec3_t a, const vec3_t b, vec3_t out);
// out = a + scale * b.
void K_VectorMultiplyAdd(const vec3_t a, float scale, const vec3_t b, vec3_t out);
void K_ScaleVector(const vec3_t v, float scale, vec3_t out);
void K_ScaleVector4(const vec4_t v, float scale, vec4_t out);
void K_CopyVector(const vec3_t in, vec3_t out);
// Scales v to unit length and returns its former length; a zero vector stays
// zero and gives 0.
float K_NormalizeVector(vec3_t v);
// The unit vector of v into out and the length of v; zero in, zero out.
float K_NormalizeVectorTo(const vec3_t v, vec3_t out);
// point projected onto the plane through the origin with this normal; exact for
// a unit normal (a longer normal shrinks the removed part by its squared length).
void K_ProjectOntoPlane(vec3_t out, const vec3_t point, const vec3_t normal);
// A unit vector perpendicular to the unit vector v.
void K_PerpendicularOf(vec3_t out, const vec3_t v);
// right and up completing the unit vector forward to a basis.
void K_BuildBasisFromNormal(const vec3_t forward, vec3_t right, vec3_t up);
// point turned about the unit axis dir by degrees, counter-clockwise when dir
// points at the viewer.
void K_RotatePointAroundAxis(vec3_t out, const vec3_t dir, const vec3_t point, float degrees);

// ---- Angles and axes -------------------------------------------------------------
// An axis is three row vectors: forward, left, up.

// The forward, right and up vectors of (pitch, yaw, roll); each output may be
// null.
void K_AnglesToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
// Rows forward, left (= -right), up of K_AnglesToVectors.
void K_AnglesToAxes(const vec3_t angles, vec3_t axis[3]);
// (-pitch, yaw, 0) of the direction, yaw and pitch in [0, 360).
void K_VectorToYawPitch(const vec3_t vector, vec3_t angles);
void K_ResetAxes(vec3_t axis[3]);
void K_CopyAxes(const vec3_t in[3], vec3_t out[3]);
// out[i] = v . axis[i].
void K_RotateByAxes(const vec3_t v, const vec3_t axis[3], vec3_t out);
// out = a x b (rows of a times columns of b).
void K_MatrixMultiply3x3(const float a[3][3], const float b[3][3], float out[3][3]);
// Completes axis from its row 0: row 1 perpendicular to it, turned about it by
// yaw degrees; row 2 = row 0 x row 1.
void K_RotateAxesAroundDirection(vec3_t axis[3], float yaw);
// The angle reduced to [0, 360) in steps of 360/65536. NaN and infinities give 0.
float K_WrapAngle(float angle);
float K_WrapAngleTo360(float angle);
// K_WrapAngle, minus 360 above 180.
float K_WrapAngleSigned(float angle);
// K_WrapAngleSigned(a - b).
float K_AngleDeltaWrapped(float a, float b);
// a - b brought into [-180, 180] by whole turns.
float K_AngleDifference(float a, float b);
// K_AngleDifference per component.
void K_AnglesDifference(const vec3_t a, const vec3_t b, vec3_t out);
// from + fraction * (to - from) along the shorter way round.
float K_InterpolateAngle(float from, float to, float fraction);

// ---- Bounds and planes -------------------------------------------------------------

// mins = (99999, 99999, 99999), maxs = (-99999, -99999, -99999).
void K_ResetBounds(vec3_t mins, vec3_t maxs);
// Widens the bounds to hold point.
void K_GrowBounds(const vec3_t point, vec3_t mins, vec3_t maxs);
// Distance from the origin to the bounds' farthest corner.
float K_BoundsRadius(const vec3_t mins, const vec3_t maxs);
// True when the boxes share a point (touching counts).
bool K_BoundsOverlap(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2);
// False when the box lies wholly beyond radius of centre on some axis.
bool K_BoundsTouchSphere(const vec3_t mins, const vec3_t maxs, const vec3_t centre, float radius);
// mins <= point <= maxs on every axis.
bool K_BoundsContainPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point);
// normal = unit (c - a) x (b - a), dist = a . normal. Returns false (and leaves
// dist alone) for collinear points. type and signBits are not touched.
[[nodiscard]] bool K_PlaneFromTriangle(clipPlane_t* plane, const vec3_t a, const vec3_t b, const vec3_t c);
// Sets plane->signBits from the signs of the normal.
void K_PlaneSignBits(clipPlane_t* plane);
// 1 when the box is in front of the plane, 2 behind, 3 across.
int32_t K_BoxPlaneSide(const vec3_t mins, const vec3_t maxs, const clipPlane_t* plane);
