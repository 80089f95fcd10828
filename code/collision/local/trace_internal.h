// Shared inside the collision model by the traces: the working record of one
// trace, the upright capsule, the brush and leaf code that the capsule models
// reuse, and the patch sweeps and position tests the leaf code calls.
// May call: the core (errors, printing, cvars, maths) and the clip map of collision_internal.h.
#pragma once

#ifndef CORVANE_BUILDING_COLLISION
#error "collision/local headers are private to code/collision"
#endif

#include <cstdint>

#include "collision_internal.h"

// Distance a sweep keeps from a surface it stops at, and the tolerance of the
// swept-bounds overlap test.
inline constexpr float SURFACE_CLIP_EPSILON = 0.125f;

// An upright capsule: two spheres of radius at +offset and -offset from the
// centre, joined by a cylinder.
struct capsuleShape_t {
  int32_t inUse;
  float radius;
  float halfHeight;  // half the full height
  vec3_t offset;     // centre to the centre of the upper sphere
};

// The working record of one trace, zeroed at its start.
struct traceJob_t {
  vec3_t start;  // path of the box centre, in model space
  vec3_t end;
  float size[2][3];     // the box made symmetric about its centre
  float corners[8][3];  // corner i: x from size[i & 1], y from size[(i >> 1) & 1], z from size[i >> 2]
  vec3_t extents;       // size[1], or 0 for a point
  float bounds[2][3];   // the shape swept from start to end
  vec3_t placeOrigin;   // where the model sits (for the planes of capsule hits)
  int32_t contents;     // content mask
  int32_t pointOnly;
  traceResult_t result;
  capsuleShape_t capsule;
};

// ---- Trace core (traces.cpp) -------------------------------------------------

// The worker behind both public traces: start and end already in model space,
// origin only for the planes of capsule hits, capsuleShape null (derive the
// capsule from the box) or the moving capsule to use.
void CM_TraceCore(traceResult_t* result, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
               clipHandle_t model, const vec3_t origin, int32_t contentMask, int32_t capsule,
               const capsuleShape_t* capsuleShape);
// 1 unless, on some axis, maxs1 < mins2 - 0.125 or mins1 > maxs2 + 0.125.
int32_t CM_BoundsOverlap(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2);
// The job's box or capsule at its start against every brush and patch of leaf.
void testInLeaf(traceJob_t* job, const clipLeaf_t* leaf);
// The job's move against every brush and patch of leaf.
void traceThroughLeaf(traceJob_t* job, const clipLeaf_t* leaf);
// The job's swept bounds from its start, end and shape (box or capsule).
void setSweptBounds(traceJob_t* job);

// ---- Capsule models (capsule.cpp) --------------------------------------------

// Position tests and sweeps against the temporary capsule model.
void capsuleInsideCapsule(traceJob_t* job, const clipModel_t* model);
void boxInsideCapsule(traceJob_t* job, const clipModel_t* model);
void sweepCapsuleThroughCapsule(traceJob_t* job, const clipModel_t* model);
void sweepBoxThroughCapsule(traceJob_t* job, const clipModel_t* model);
void sweepThroughSphere(traceJob_t* job, const vec3_t centre, float radius, const vec3_t start, const vec3_t end);
void sweepThroughVerticalCylinder(traceJob_t* job, const vec3_t centre, float radius, float halfHeight,
                                  const vec3_t start, const vec3_t end);

// ---- Patch traces (patch_traces.cpp) ----------------------------------------------

// Sweeps the job against one patch, lowering completedFraction and setting the
// hit plane; the caller sets the surface flags and contents.
void CM_TracePatchSurface(traceJob_t* job, const patchCollision_t* patch);
// 1 when the job's box or capsule at its start overlaps a facet of the patch.
int32_t CM_TestPositionInPatch(const traceJob_t* job, const patchCollision_t* patch);
