// The temporary capsule model (handle 254): capsules and boxes tested at one
// position or swept against an upright capsule made from the model's bounds.
// Capsule against capsule is sphere and vertical-cylinder geometry; a box against
// a capsule swaps the two shapes and reuses the brush code of the traces.
// May call: the core's maths, the temporary box of the loader, the trace leaf code.
#include <bit>
#include <cmath>
#include <cstdint>

#include "trace_internal.h"

namespace {

// The spheres and cylinders are intersected this much larger, and capsule bounds
// compared with this margin.
constexpr float RADIUS_EPSILON = 1.0f;

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline float squaredDistance(const float* a, const float* b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  const float z = a[2] - b[2];
  return x * x + y * y + z * z;
}

inline float squaredHorizontalDistance(const float* a, const float* b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  return x * x + y * y;
}

// The upright capsule that fills a model's bounds.
struct modelCapsule_t {
  vec3_t centre;
  float radius;
  float halfHeight;
  float offs;  // centre to the centre of each end sphere
};

// The width is taken along x only; y is not looked at. Bounds (-15,-15,-24) to (15,15,32) give
// centre (0,0,4), radius 15, half height 28 and offs 13. When the bounds are wider than tall, the
// half height becomes the radius and offs is 0, which leaves a sphere.
modelCapsule_t capsuleOfModel(const clipModel_t* model) {
  modelCapsule_t capsule{};
  for (int32_t i = 0; i < 3; i++) {
    capsule.centre[i] = (model->mins[i] + model->maxs[i]) * 0.5f;
  }
  const float hx = model->maxs[0] - capsule.centre[0];
  const float hz = model->maxs[2] - capsule.centre[2];
  capsule.radius = hx < hz ? hx : hz;
  capsule.halfHeight = hz;
  capsule.offs = hz - capsule.radius;
  return capsule;
}

// Turns the job around for a box against the capsule model: the model's capsule
// moves, relative to the capsule's centre, against the temporary box reshaped to
// the moving box.
void swapBoxAndCapsule(traceJob_t* job, const clipModel_t* model) {
  // Copied out first: for the temporary capsule, model is the same record whose bounds
  // CM_MakeTemporaryBox overwrites below.
  const modelCapsule_t capsule = capsuleOfModel(model);
  K_SubtractVectors(job->start, capsule.centre, job->start);
  K_SubtractVectors(job->end, capsule.centre, job->end);
  job->capsule.inUse = 1;
  job->capsule.radius = capsule.radius;
  job->capsule.halfHeight = capsule.halfHeight;
  job->capsule.offset[0] = 0;
  job->capsule.offset[1] = 0;
  job->capsule.offset[2] = capsule.offs;
  // The brush code rejects brushes by the swept bounds first; they must follow
  // the moved start and end and the new moving shape, or a capsule away from
  // the model origin would never be touched.
  setSweptBounds(job);
  CM_MakeTemporaryBox(job->size[0], job->size[1], 0);
}

}  // namespace

// Guesses 1/sqrt(x) by halving and negating the exponent in the float's bits, sharpens it with two
// Newton steps and multiplies by x. For 4 the guess runs 0.483, 0.499, then almost 0.5, so the
// result is just under 2.
float CM_FastSquareRoot(float x) {
  // The negated test makes NaN return 0 too, not only zero and negative input.
  if (!(x > 0)) {
    return 0;
  }
  const int32_t bits = std::bit_cast<int32_t>(x);
  float y = std::bit_cast<float>(0x5f3759df - (bits >> 1));
  y = y * (1.5f - 0.5f * x * y * y);
  y = y * (1.5f - 0.5f * x * y * y);
  return x * y;
}

// dir must be the unit direction from segStart to segEnd. The point is projected onto the endless
// line, and a projection beyond both ends on some axis is replaced by the nearer end. For a
// segment from (0,0,0) to (10,0,0), the point (13,4,0) projects to x = 13 and gives 9 + 16 = 25,
// while (5,4,0) gives 16.
float CM_LineDistanceSquared(const vec3_t point, const vec3_t segStart, const vec3_t segEnd, const vec3_t dir) {
  vec3_t toPoint;
  K_SubtractVectors(point, segStart, toPoint);
  vec3_t proj;
  K_VectorMultiplyAdd(segStart, dot3(toPoint, dir), dir, proj);
  for (int32_t i = 0; i < 3; i++) {
    const bool beyondBoth = (proj[i] > segStart[i] && proj[i] > segEnd[i]) ||
                            (proj[i] < segStart[i] && proj[i] < segEnd[i]);
    if (beyondBoth) {
      if (std::fabs(proj[i] - segStart[i]) < std::fabs(proj[i] - segEnd[i])) {
        return squaredDistance(point, segStart);
      }
      return squaredDistance(point, segEnd);
    }
  }
  return squaredDistance(point, proj);
}

// Finds where the moving point first meets the sphere grown by RADIUS_EPSILON. With radius 30 at
// the origin and a move from x = -100 to 0, b is -200, k is 10000 - 961 = 9039 and d is 3844. The
// root is (200 - 62) / 2 = 69, so the fraction is 0.69 and the hit lies at x = -31.
void sweepThroughSphere(traceJob_t* job, const vec3_t centre, float radius, const vec3_t start, const vec3_t end) {
  const float radiusSquared = radius * radius;
  if (squaredDistance(start, centre) < radiusSquared) {
    job->result.completedFraction = 0;
    job->result.startedSolid = 1;
    if (squaredDistance(end, centre) < radiusSquared) {
      job->result.solidThroughout = 1;
    }
    return;
  }
  vec3_t dir;
  K_SubtractVectors(end, start, dir);
  const float length = K_NormalizeVector(dir);
  const float outer = radius + SURFACE_CLIP_EPSILON;
  // Skipped only when the path clears the sphere and the end is also beyond the clip epsilon; a
  // move that stops just short of the surface still goes on to the hit test.
  if (CM_LineDistanceSquared(centre, start, end, dir) >= radiusSquared &&
      squaredDistance(end, centre) > outer * outer) {
    return;
  }
  vec3_t v;
  K_SubtractVectors(start, centre, v);
  const float grown = radius + RADIUS_EPSILON;
  const float b = 2.0f * dot3(dir, v);
  const float k = dot3(v, v) - grown * grown;
  // dir has unit length, so the quadratic's leading factor is 1 and does not appear.
  const float d = b * b - 4.0f * k;
  if (!(d > 0)) {
    return;
  }
  float f = (-b - CM_FastSquareRoot(d)) * 0.5f;
  // A start already within the grown sphere has a negative first root and stops at once; otherwise
  // the root is a distance and is turned into a fraction.
  f = f < 0 ? 0 : f / length;
  if (f < job->result.completedFraction) {
    job->result.completedFraction = f;
    vec3_t hit;
    vec3_t move;
    K_SubtractVectors(end, start, move);
    K_VectorMultiplyAdd(start, f, move, hit);
    // An unclamped hit lies on the grown surface, so dividing by grown rather than radius gives a
    // unit normal.
    const vec3_t normal = {(hit[0] - centre[0]) / grown, (hit[1] - centre[1]) / grown, (hit[2] - centre[2]) / grown};
    vec3_t placed;
    K_AddVectors(hit, job->placeOrigin, placed);
    K_CopyVector(normal, job->result.hitPlane.normal);
    job->result.hitPlane.dist = dot3(normal, placed);
    job->result.hitContents = BOX_CONTENTS;
  }
}

// Solves the sphere's quadratic in x and y alone. The root is a share of the horizontal move, and
// applying it to the full move also gives the height of the hit.
void sweepThroughVerticalCylinder(traceJob_t* job, const vec3_t centre, float radius, float halfHeight,
                                  const vec3_t start, const vec3_t end) {
  const float radiusSquared = radius * radius;
  const float bottom = centre[2] - halfHeight;
  const float top = centre[2] + halfHeight;
  if (start[2] >= bottom && start[2] <= top && squaredHorizontalDistance(start, centre) < radiusSquared) {
    job->result.completedFraction = 0;
    job->result.startedSolid = 1;
    if (squaredHorizontalDistance(end, centre) < radiusSquared) {
      job->result.solidThroughout = 1;
    }
    return;
  }
  vec3_t dir = {end[0] - start[0], end[1] - start[1], 0};
  const float length = K_NormalizeVector(dir);
  const vec3_t flatCentre = {centre[0], centre[1], 0};
  const vec3_t flatStart = {start[0], start[1], 0};
  const vec3_t flatEnd = {end[0], end[1], 0};
  const float outer = radius + SURFACE_CLIP_EPSILON;
  if (CM_LineDistanceSquared(flatCentre, flatStart, flatEnd, dir) >= radiusSquared &&
      squaredHorizontalDistance(end, centre) > outer * outer) {
    return;
  }
  const float vx = start[0] - centre[0];
  const float vy = start[1] - centre[1];
  const float grown = radius + RADIUS_EPSILON;
  const float b = 2.0f * (dir[0] * vx + dir[1] * vy);
  const float k = vx * vx + vy * vy - grown * grown;
  const float d = b * b - 4.0f * k;
  if (!(d > 0)) {
    return;
  }
  float f = (-b - CM_FastSquareRoot(d)) * 0.5f;
  f = f < 0 ? 0 : f / length;
  if (f < job->result.completedFraction) {
    vec3_t hit;
    vec3_t move;
    K_SubtractVectors(end, start, move);
    K_VectorMultiplyAdd(start, f, move, hit);
    // A hit above or below the side leaves the result untouched; the end spheres are swept
    // separately and cover those contacts.
    if (hit[2] >= bottom && hit[2] <= top) {
      job->result.completedFraction = f;
      const vec3_t normal = {(hit[0] - centre[0]) / grown, (hit[1] - centre[1]) / grown, 0};
      vec3_t placed;
      K_AddVectors(hit, job->placeOrigin, placed);
      K_CopyVector(normal, job->result.hitPlane.normal);
      job->result.hitPlane.dist = dot3(normal, placed);
      job->result.hitContents = BOX_CONTENTS;
    }
  }
}

// Looks only at job->start. The comparisons are strict, so capsules that just touch do not
// overlap.
void capsuleInsideCapsule(traceJob_t* job, const clipModel_t* model) {
  const modelCapsule_t capsule = capsuleOfModel(model);
  vec3_t top;
  vec3_t bottom;
  K_CopyVector(capsule.centre, top);
  K_CopyVector(capsule.centre, bottom);
  top[2] += capsule.offs;
  bottom[2] -= capsule.offs;
  vec3_t movingTop;
  vec3_t movingBottom;
  K_AddVectors(job->start, job->capsule.offset, movingTop);
  K_SubtractVectors(job->start, job->capsule.offset, movingBottom);
  const float reach = capsule.radius + job->capsule.radius;
  const float reachSquared = reach * reach;
  bool overlap = squaredDistance(top, movingTop) < reachSquared || squaredDistance(top, movingBottom) < reachSquared ||
                 squaredDistance(bottom, movingTop) < reachSquared ||
                 squaredDistance(bottom, movingBottom) < reachSquared;
  if (!overlap) {
    // An end sphere's centre that is level with the model's straight part has its nearest axis
    // point at its own height, so the horizontal distance alone decides.
    const bool topBeside = movingTop[2] >= bottom[2] && movingTop[2] <= top[2];
    const bool bottomBeside = movingBottom[2] >= bottom[2] && movingBottom[2] <= top[2];
    if ((topBeside || bottomBeside) && squaredHorizontalDistance(movingTop, capsule.centre) < reachSquared) {
      overlap = true;
    }
  }
  if (overlap) {
    job->result.startedSolid = 1;
    job->result.solidThroughout = 1;
    job->result.completedFraction = 0;
  }
}

void boxInsideCapsule(traceJob_t* job, const clipModel_t* model) {
  swapBoxAndCapsule(job, model);
  testInLeaf(job, &CM_ClipHandleToModel(CLIP_HANDLE_BOX)->leaf);
}

void sweepBoxThroughCapsule(traceJob_t* job, const clipModel_t* model) {
  swapBoxAndCapsule(job, model);
  // The leaf names the one brush that the swap has just reshaped, so the swap has to come first.
  traceThroughLeaf(job, &CM_ClipHandleToModel(CLIP_HANDLE_BOX)->leaf);
}

// The three sweeps share job->result, and each replaces a hit only with an earlier one, so their
// order does not affect which fraction wins.
void sweepCapsuleThroughCapsule(traceJob_t* job, const clipModel_t* model) {
  for (int32_t i = 0; i < 3; i++) {
    if (job->bounds[0][i] > model->maxs[i] + RADIUS_EPSILON || job->bounds[1][i] < model->mins[i] - RADIUS_EPSILON) {
      return;
    }
  }
  vec3_t startTop;
  vec3_t startBottom;
  vec3_t endTop;
  vec3_t endBottom;
  K_AddVectors(job->start, job->capsule.offset, startTop);
  K_SubtractVectors(job->start, job->capsule.offset, startBottom);
  K_AddVectors(job->end, job->capsule.offset, endTop);
  K_SubtractVectors(job->end, job->capsule.offset, endBottom);

  const modelCapsule_t capsule = capsuleOfModel(model);
  vec3_t top;
  vec3_t bottom;
  K_CopyVector(capsule.centre, top);
  K_CopyVector(capsule.centre, bottom);
  top[2] += capsule.offs;
  bottom[2] -= capsule.offs;
  // With the moving radius added to the model's, the moving capsule's spheres can be swept as
  // points.
  const float reach = capsule.radius + job->capsule.radius;

  // A purely vertical move has no horizontal direction for the cylinder's quadratic; from outside
  // it can first touch only an end sphere.
  if (job->start[0] != job->end[0] || job->start[1] != job->end[1]) {
    // This equals the two offs values added together. Two capsules of radius 15 and half height 28
    // give 56 - 30 = 26, or 13 + 13. It is 0 when both are spheres, and then there is no side to
    // hit.
    const float h = capsule.halfHeight + job->capsule.halfHeight - reach;
    if (h > 0) {
      sweepThroughVerticalCylinder(job, capsule.centre, reach, h, job->start, job->end);
    }
  }
  // The outermost contacts pair opposite ends: the moving bottom sphere lands on the model's top
  // one, and the moving top sphere meets the model's bottom one.
  sweepThroughSphere(job, top, reach, startBottom, endBottom);
  sweepThroughSphere(job, bottom, reach, startTop, endTop);
}
