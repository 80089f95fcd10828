// Windings: convex polygons laid on a plane as a huge square and cut down by
// other planes, for the patch facet builder and the patch debug drawing.
// May call: the error routine, the zone and the maths helpers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "collision_internal.h"
#include "core/common.h"
#include "core/zone.h"

namespace {

// Written over numPoints just before a winding is released.
constexpr int32_t WINDING_FREED = static_cast<int32_t>(0xdeaddeadu);
// Per-point work arrays of the clipper: every point, the first one repeated, and
// slack.
constexpr int32_t CLIP_WORK_POINTS = MAX_POINTS_ON_WINDING + 4;
// How many released windings are remembered.
constexpr int32_t FREED_MEMORY = 16;

enum pointSide_t : int32_t { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

// The zone fills a released block, so the freed mark does not survive in the
// winding itself; the addresses of the last windings released are kept here
// instead, until the zone hands the same address out as a new winding.
struct windingState_t {
  const pointWinding_t* freed[FREED_MEMORY];
  int32_t nextFreed;
};

windingState_t windings;

bool wasFreed(const pointWinding_t* winding) {
  for (const pointWinding_t* freed : windings.freed) {
    if (freed == winding) {
      return true;
    }
  }
  return false;
}

[[noreturn]] void freedTwice() { Com_RaiseError(ERRKIND_FATAL, "FreeWinding: freed a freed winding"); }

pointWinding_t* allocWinding(int32_t points) {
  const int32_t size =
      static_cast<int32_t>(offsetof(pointWinding_t, points) + sizeof(vec3_t) * static_cast<size_t>(points));
  auto* winding = static_cast<pointWinding_t*>(Z_AllocZeroed(size));
  for (const pointWinding_t*& freed : windings.freed) {
    if (freed == winding) {
      freed = nullptr;
    }
  }
  return winding;
}

void crossProduct(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

pointWinding_t* BaseWindingForPlane(const vec3_t normal, float dist) {
  // The major axis decides which world axis can serve as "up" on the plane.
  int32_t axis = -1;
  float largest = -MAX_MAP_BOUNDS;
  for (int32_t i = 0; i < 3; i++) {
    const float v = std::fabs(normal[i]);
    if (v > largest) {
      axis = i;
      largest = v;
    }
  }
  if (axis == -1) {
    Com_RaiseError(ERRKIND_DROP, "BaseWindingForPlane: no axis found");
  }

  vec3_t up = {0.0f, 0.0f, 0.0f};
  if (axis == 2) {
    up[0] = 1.0f;
  } else {
    up[2] = 1.0f;
  }
  K_VectorMultiplyAdd(up, -K_VectorDot(up, normal), normal, up);
  K_NormalizeVectorTo(up, up);

  vec3_t origin;
  vec3_t right;
  K_ScaleVector(normal, dist, origin);
  crossProduct(up, normal, right);
  K_ScaleVector(up, MAX_MAP_BOUNDS, up);
  K_ScaleVector(right, MAX_MAP_BOUNDS, right);

  pointWinding_t* winding = allocWinding(4);
  K_SubtractVectors(origin, right, winding->points[0]);
  K_AddVectors(winding->points[0], up, winding->points[0]);
  K_AddVectors(origin, right, winding->points[1]);
  K_AddVectors(winding->points[1], up, winding->points[1]);
  K_AddVectors(origin, right, winding->points[2]);
  K_SubtractVectors(winding->points[2], up, winding->points[2]);
  K_SubtractVectors(origin, right, winding->points[3]);
  K_SubtractVectors(winding->points[3], up, winding->points[3]);
  winding->numPoints = 4;
  return winding;
}

void ClipWindingInPlace(pointWinding_t** windingInOut, const vec3_t normal, float dist, float epsilon) {
  pointWinding_t* in = *windingInOut;
  const int32_t numPoints = in->numPoints;
  // A live winding never holds more than MAX_POINTS_ON_WINDING points: any other
  // count is the freed mark or the zone's fill of a released block.
  if (numPoints < 0 || numPoints > MAX_POINTS_ON_WINDING || wasFreed(in)) {
    freedTwice();
  }

  float dists[CLIP_WORK_POINTS];
  pointSide_t sides[CLIP_WORK_POINTS];
  int32_t counts[3] = {0, 0, 0};
  for (int32_t i = 0; i < numPoints; i++) {
    const float d = K_VectorDot(in->points[i], normal) - dist;
    dists[i] = d;
    // A NaN distance is neither in front nor behind: on the plane.
    sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
    counts[sides[i]]++;
  }
  if (counts[SIDE_FRONT] == 0) {
    FreeWinding(in);
    *windingInOut = nullptr;
    return;
  }
  if (counts[SIDE_BACK] == 0) {
    return;
  }
  sides[numPoints] = sides[0];
  dists[numPoints] = dists[0];

  // Rounding can make a polygon that is almost flat cross the plane more than
  // twice, so the room is not derived from the counts.
  const int32_t maxPoints = numPoints + 4;
  pointWinding_t* out = allocWinding(maxPoints);
  int32_t outCount = 0;
  auto emit = [&](const vec3_t point) {
    if (outCount == maxPoints) {
      FreeWinding(out);
      Com_RaiseError(ERRKIND_DROP, "ClipWinding: points exceeded estimate");
    }
    K_CopyVector(point, out->points[outCount]);
    outCount++;
  };
  for (int32_t i = 0; i < numPoints; i++) {
    const float* p1 = in->points[i];
    if (sides[i] == SIDE_ON) {
      emit(p1);
      continue;
    }
    if (sides[i] == SIDE_FRONT) {
      emit(p1);
    }
    if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) {
      continue;
    }
    // One point is above epsilon and the other below -epsilon, so the two
    // distances differ and the division is safe.
    const float* p2 = in->points[(i + 1) % numPoints];
    const float t = dists[i] / (dists[i] - dists[i + 1]);
    vec3_t mid;
    for (int32_t j = 0; j < 3; j++) {
      // An axial plane puts the crossing exactly on it.
      if (normal[j] == 1.0f) {
        mid[j] = dist;
      } else if (normal[j] == -1.0f) {
        mid[j] = -dist;
      } else {
        mid[j] = p1[j] + t * (p2[j] - p1[j]);
      }
    }
    emit(mid);
  }
  if (outCount > MAX_POINTS_ON_WINDING) {
    FreeWinding(out);
    Com_RaiseError(ERRKIND_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
  }
  out->numPoints = outCount;
  FreeWinding(in);
  *windingInOut = out;
}

pointWinding_t* duplicateWinding(const pointWinding_t* winding) {
  pointWinding_t* copy = allocWinding(winding->numPoints);
  copy->numPoints = winding->numPoints;
  std::memcpy(copy->points, winding->points, sizeof(vec3_t) * static_cast<size_t>(winding->numPoints));
  return copy;
}

void boundsOfWinding(const pointWinding_t* winding, vec3_t minsOut, vec3_t maxsOut) {
  for (int32_t j = 0; j < 3; j++) {
    minsOut[j] = MAX_MAP_BOUNDS;
    maxsOut[j] = -MAX_MAP_BOUNDS;
  }
  for (int32_t i = 0; i < winding->numPoints; i++) {
    for (int32_t j = 0; j < 3; j++) {
      const float v = winding->points[i][j];
      if (v < minsOut[j]) {
        minsOut[j] = v;
      }
      if (v > maxsOut[j]) {
        maxsOut[j] = v;
      }
    }
  }
}

void FreeWinding(pointWinding_t* winding) {
  if (winding->numPoints == WINDING_FREED || wasFreed(winding)) {
    freedTwice();
  }
  winding->numPoints = WINDING_FREED;
  windings.freed[windings.nextFreed] = winding;
  windings.nextFreed = (windings.nextFreed + 1) % FREED_MEMORY;
  Z_Free(winding);
}
