// Matrix helpers for OpenGL ES 2 programs.
// May call: the C++ library only.
#include "morvell/es_utilities.h"

#include <cmath>
#include <cstring>

namespace {

// Builds and combines 4 × 4 matrices, keeping no state between calls. Rotation and the projections
// fill a local matrix and hand it to leftMultiply, while esScale and esTranslate reach the same
// kind of product by editing rows in place. The two look-at functions overwrite the matrix
// instead, so whatever it held before is lost.
struct vec3 {
  float x, y, z;
};
vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The zero test avoids a division that would give NaN; a zero vector comes back unchanged.
vec3 normalisedIfLong(vec3 v) {
  const float length = std::sqrt(dot(v, v));
  if (length == 0.0f) return v;
  return {v.x / length, v.y / length, v.z / length};
}
vec3 normalisedAlways(vec3 v) {
  const float inverse = 1.0f / std::sqrt(dot(v, v));
  return {v.x * inverse, v.y * inverse, v.z * inverse};
}

// Writes all 16 floats, leaving the translation in row 3 at zero for the caller to fill in
// afterwards.
void viewInto(esMatrix_t* m, vec3 side, vec3 up, vec3 forward) {
  const float r[16] = {side.x, up.x, -forward.x, 0, side.y, up.y, -forward.y, 0,
                       side.z, up.z, -forward.z, 0, 0,      0,    0,          1};
  std::memcpy(m->m, r, sizeof r);
}

void leftMultiply(esMatrix_t* m, const esMatrix_t& t) { esMatrixMultiply(m, &t, m); }

}  // namespace

void esMatrixMultiply(esMatrix_t* result, const esMatrix_t* a, const esMatrix_t* b) {
  // Built apart because result may be the same matrix as b, as in leftMultiply; writing straight
  // into it would destroy elements still to be read.
  esMatrix_t product;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      product.m[4 * i + j] = a->m[4 * i] * b->m[j] + a->m[4 * i + 1] * b->m[4 + j] + a->m[4 * i + 2] * b->m[8 + j] +
                             a->m[4 * i + 3] * b->m[12 + j];
  *result = product;
}

void esMatrixLoadIdentity(esMatrix_t* m) {
  std::memset(m->m, 0, sizeof m->m);
  m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
}

void esLookAt(esMatrix_t* m, float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy,
              float uz) {
  const vec3 eye{ex, ey, ez};
  const vec3 forward = normalisedIfLong({cx - ex, cy - ey, cz - ez});
  const vec3 side = normalisedIfLong(cross(forward, {ux, uy, uz}));
  const vec3 up = normalisedIfLong(cross(side, forward));
  viewInto(m, side, up, forward);
  // With the eye at (0, 0, 5), the centre at the origin and y up, forward is (0, 0, -1) and m[14]
  // becomes -5, so the origin lands 5 units ahead on negative z.
  m->m[12] = -dot(side, eye);
  m->m[13] = -dot(up, eye);
  m->m[14] = dot(forward, eye);
}

void esRotate(esMatrix_t* m, float degrees, float x, float y, float z) {
  const float length = std::sqrt(x * x + y * y + z * z);
  if (length <= 0.0f) return;
  const float radians = degrees * 0.0174532942f;
  const float s = std::sin(radians);
  const float c = std::cos(radians);
  x /= length;
  y /= length;
  z /= length;
  const float k = 1.0f - c;
  const esMatrix_t r = {{x * x * k + c, x * y * k + z * s, x * z * k - y * s, 0,
                         x * y * k - z * s, y * y * k + c, y * z * k + x * s, 0,
                         x * z * k + y * s, y * z * k - x * s, z * z * k + c, 0,
                         0, 0, 0, 1}};
  leftMultiply(m, r);
}

void esScale(esMatrix_t* m, float sx, float sy, float sz) {
  for (int j = 0; j < 4; ++j) {
    m->m[j] *= sx;
    m->m[4 + j] *= sy;
    m->m[8 + j] *= sz;
  }
}

void esTranslate(esMatrix_t* m, float tx, float ty, float tz) {
  // A translation changes row 3 alone, and rows 0 to 2 are only read, so no copy is needed.
  for (int j = 0; j < 4; ++j) m->m[12 + j] += tx * m->m[j] + ty * m->m[4 + j] + tz * m->m[8 + j];
}

void esFrustum(esMatrix_t* m, float left, float right, float bottom, float top, float nearZ, float farZ) {
  const float dx = right - left;
  const float dy = top - bottom;
  const float dz = farZ - nearZ;
  if (nearZ <= 0.0f || farZ <= 0.0f || dx <= 0.0f || dy <= 0.0f || dz <= 0.0f) return;
  esMatrix_t f{};
  f.m[0] = 2.0f * nearZ / dx;
  f.m[5] = 2.0f * nearZ / dy;
  f.m[8] = (right + left) / dx;
  f.m[9] = (top + bottom) / dy;
  f.m[10] = -(nearZ + farZ) / dz;
  f.m[11] = -1.0f;
  // For near 1 and far 3, m[10] is -2 and m[14] is -3: z = -1 gives -1 / 1 = -1 and z = -3 gives 3
  // / 3 = 1 after the division by w = -z.
  f.m[14] = -2.0f * nearZ * farZ / dz;
  leftMultiply(m, f);
}

void esPerspective(esMatrix_t* m, float fovy, float aspect, float nearZ, float farZ) {
  // The factor halves the angle as it converts degrees to radians, so h and w are half extents at
  // the near distance. A fovy of 90 with near 1 and aspect 2 gives h = 1 and w = 2.
  const float h = std::tan(fovy * 0.0087266471f) * nearZ;
  const float w = h * aspect;
  const float dz = farZ - nearZ;
  if (nearZ <= 0.0f || farZ <= 0.0f || 2.0f * w <= 0.0f || 2.0f * h <= 0.0f || dz <= 0.0f) return;
  esMatrix_t p{};
  p.m[0] = nearZ / w;
  p.m[5] = nearZ / h;
  p.m[10] = -(nearZ + farZ) / dz;
  p.m[11] = -1.0f;
  p.m[14] = -2.0f * nearZ * farZ / dz;
  leftMultiply(m, p);
}

void esOrtho(esMatrix_t* m, float left, float right, float bottom, float top, float nearZ, float farZ) {
  const float dx = right - left;
  const float dy = top - bottom;
  const float dz = farZ - nearZ;
  // Only zero extents are refused, so a flipped axis such as top below bottom is allowed.
  if (dx == 0.0f || dy == 0.0f || dz == 0.0f) return;
  esMatrix_t o{};
  o.m[0] = 2.0f / dx;
  o.m[5] = 2.0f / dy;
  o.m[10] = -2.0f / dz;
  o.m[12] = -(right + left) / dx;
  o.m[13] = -(top + bottom) / dy;
  o.m[14] = -(nearZ + farZ) / dz;
  o.m[15] = 1.0f;
  leftMultiply(m, o);
}

void esMatrixTranspose(esMatrix_t* destination, const esMatrix_t* source) {
  esMatrix_t t;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t.m[4 * j + i] = source->m[4 * i + j];
  *destination = t;
}

void esNormalMatrix(esMatrix_t* destination, const esMatrix_t* source) {
  const float* a = source->m;
  // The adjugate of the upper-left 3 × 3 block; divided by the determinant it is the inverse,
  // stored without a transposition.
  float c[9] = {a[5] * a[10] - a[6] * a[9], a[2] * a[9] - a[1] * a[10], a[1] * a[6] - a[2] * a[5],
                a[6] * a[8] - a[4] * a[10], a[0] * a[10] - a[2] * a[8], a[2] * a[4] - a[0] * a[6],
                a[4] * a[9] - a[5] * a[8],  a[1] * a[8] - a[0] * a[9],  a[0] * a[5] - a[1] * a[4]};
  const float det = a[0] * c[0] + a[1] * c[3] + a[2] * c[6];
  // A determinant this close to zero leaves the adjugate undivided. A uniform scale of 2 has
  // determinant 8 and gives 4 / 8 = 0.5 on the diagonal.
  if (std::fabs(det) > 0.000001f)
    for (float& v : c) v /= det;
  esMatrix_t n{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) n.m[4 * i + j] = c[3 * i + j];
  n.m[15] = 1.0f;
  *destination = n;
}

namespace morvell {

void gluLookAt(esMatrix_t* m, float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy,
               float uz) {
  const vec3 forward = normalisedAlways({cx - ex, cy - ey, cz - ez});
  const vec3 side = normalisedAlways(cross(forward, {ux, uy, uz}));
  // Side and forward are perpendicular unit vectors here, so their cross product already has
  // length 1.
  const vec3 up = cross(side, forward);
  viewInto(m, side, up, forward);
  // Must follow viewInto, which would overwrite row 3; the multiplication yields the dot products
  // that esLookAt writes directly.
  esTranslate(m, -ex, -ey, -ez);
}

}  // namespace morvell
