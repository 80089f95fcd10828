// Box, point and capsule traces through one collision model: the set-up, the
// sweep through the node tree, the leaf and brush sweeps, the position tests,
// placed and turned models, and the trace counters the frame loop reports.
// May call: the core's errors, cvars and maths, the handle lookup and leaf walk
// of the loader and queries, the capsule models and the patch traces.
#include <cmath>
#include <type_traits>

#include "trace_internal.h"

namespace {

// A segment counts as wholly on one side of a node plane only this much beyond
// its extent.
constexpr float TREE_MARGIN = 1.0f;
// Extent used on non-axial node planes for any box with size: far more than any
// box's projection, so such planes always split.
constexpr float TREE_BOX_OFFSET = 2048.0f;
// Leaves of the world touched by a position test are gathered with the box grown
// by this much.
constexpr float POSITION_LEAF_MARGIN = 1.0f;

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The cvar pointer is null until a load registers it, and curves are then tested. Otherwise a
// non-zero value makes both leaf routines return once their brushes are done.
bool curvesIgnored() {
  const cvar_t* noCurves = cmCvars().noCurves;
  return noCurves && noCurves->intValue != 0;
}

// The position test of the world walks the tree with this record; the walk
// hands each leaf over as it reaches it, so no leaf list can overflow.
struct positionWalk_t {
  leafCollector_t collector;  // first, so the store function can find the job
  traceJob_t* job;
};
// Standard layout guarantees that the record and its first member share one address, which the
// cast in testLeafOnWalk depends on.
static_assert(std::is_standard_layout_v<positionWalk_t>);

// Store callback for walkBoxLeaves: it gets from the collector back to the enclosing walk record
// and tests the leaf at once instead of listing it.
void testLeafOnWalk(leafCollector_t* collector, int32_t leafNum) {
  const collisionMap_t& cm = cmMap();
  positionWalk_t* walk = reinterpret_cast<positionWalk_t*>(collector);
  // The callback returns nothing and so cannot end the walk; once the job is known to be solid,
  // the remaining leaves are just passed over.
  if (walk->job->result.solidThroughout) {
    return;
  }
  testInLeaf(walk->job, &cm.leafs[leafNum]);
}

// Decides whether the resting box or capsule overlaps the brush, by looking for one plane that
// separates them. It needs job->bounds and job->corners, so setCorners and setSweptBounds must
// have run. Touching counts as overlap, because only a strictly positive gap returns early.
void testBoxInBrush(traceJob_t* job, const clipBrush_t* brush) {
  if (brush->numSides == 0) {
    return;
  }
  for (int32_t i = 0; i < 3; i++) {
    if (job->bounds[0][i] > brush->bounds[1][i] || job->bounds[1][i] < brush->bounds[0][i]) {
      return;
    }
  }
  // The first six sides are the brush's bounds, tested above.
  if (job->capsule.inUse) {
    for (int32_t i = 6; i < brush->numSides; i++) {
      const clipPlane_t* plane = brush->sides[i].plane;
      // Pushing the plane out by the radius reduces the capsule to a point test on one of its two
      // end sphere centres. The centre chosen is the one lying deeper along the normal: for a
      // normal pointing up that is the lower one, start - offset.
      const float dist = plane->dist + job->capsule.radius;
      vec3_t point;
      if (dot3(plane->normal, job->capsule.offset) > 0) {
        K_SubtractVectors(job->start, job->capsule.offset, point);
      } else {
        K_AddVectors(job->start, job->capsule.offset, point);
      }
      if (dot3(point, plane->normal) - dist > 0) {
        return;
      }
    }
  } else {
    for (int32_t i = 6; i < brush->numSides; i++) {
      const clipPlane_t* plane = brush->sides[i].plane;
      // The corner picked by signBits reaches furthest against the normal, so its dot product is
      // the smallest of the eight. With normal (1, 0, 0), dist 100 and a box of half width 15, the
      // corner gives -15 and the plane moves out to 115, where the box centre can be tested as a
      // point.
      const float dist = plane->dist - dot3(job->corners[plane->signBits], plane->normal);
      if (dot3(job->start, plane->normal) - dist > 0) {
        return;
      }
    }
  }
  // No plane separates the two. A position test has no partial result, so the three solid fields
  // are set together, and callers stop on solidThroughout.
  job->result.startedSolid = 1;
  job->result.solidThroughout = 1;
  job->result.completedFraction = 0;
  job->result.hitContents = brush->contents;
}

// Clips the whole move from job->start to job->end against the brush's planes, each pushed out by
// the box or capsule. The move is inside the brush between the largest entering fraction and the
// smallest leaving one. The result changes only if that span is not empty and begins before the
// nearest hit so far.
void traceThroughBrush(traceJob_t* job, const clipBrush_t* brush) {
  if (brush->numSides == 0) {
    return;
  }
  cmCounters().brushTraces++;
  // -1 means that no side has been entered yet. Entering fractions are clamped to 0 or more, so a
  // value above -1 also proves that hitSide is set.
  float enterFrac = -1;
  float leaveFrac = 1;
  const clipBrushSide_t* hitSide = nullptr;
  bool startOutside = false;
  bool endOutside = false;
  // Unlike the position test, this loop starts at side 0: the axial sides can also supply the
  // entering or leaving fraction and the plane that is reported.
  for (int32_t i = 0; i < brush->numSides; i++) {
    const clipBrushSide_t* side = &brush->sides[i];
    const clipPlane_t* plane = side->plane;
    float d1;
    float d2;
    if (job->capsule.inUse) {
      const float dist = plane->dist + job->capsule.radius;
      // The end sphere nearest to the plane's back.
      const float shift = dot3(plane->normal, job->capsule.offset) > 0 ? -1.0f : 1.0f;
      vec3_t startPoint;
      vec3_t endPoint;
      K_VectorMultiplyAdd(job->start, shift, job->capsule.offset, startPoint);
      K_VectorMultiplyAdd(job->end, shift, job->capsule.offset, endPoint);
      d1 = dot3(startPoint, plane->normal) - dist;
      d2 = dot3(endPoint, plane->normal) - dist;
    } else {
      const float dist = plane->dist - dot3(job->corners[plane->signBits], plane->normal);
      d1 = dot3(job->start, plane->normal) - dist;
      d2 = dot3(job->end, plane->normal) - dist;
    }
    if (d2 > 0) {
      endOutside = true;
    }
    if (d1 > 0) {
      startOutside = true;
      // Ends in front of this side, or never comes closer: the move misses.
      if (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1) {
        return;
      }
    }
    // The whole move is behind this side, so the side limits neither the entry nor the exit.
    if (d1 <= 0 && d2 <= 0) {
      continue;
    }
    if (d1 > d2) {
      // Moving inward, the hit is placed SURFACE_CLIP_EPSILON in front of the plane so that the
      // mover stops short of it. With d1 = 10 and d2 = -10 the fraction is slightly under 0.5. A
      // start already within the epsilon would give a negative value, hence the clamp to 0.
      float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
      if (f < 0) {
        f = 0;
      }
      if (f > enterFrac) {
        enterFrac = f;
        hitSide = side;
      }
    } else {
      // Here d1 <= 0 and d2 > 0, since the other combinations have returned or continued, so the
      // divisor is not zero. The epsilon puts the exit slightly early, and the clamp keeps it at 1
      // or below.
      float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
      if (f > 1) {
        f = 1;
      }
      if (f < leaveFrac) {
        leaveFrac = f;
      }
    }
  }
  // The start was behind every side. If the end is in front of some side, the move leaves the
  // brush: only startedSolid is set and completedFraction keeps its value, so the brush does not
  // block the way out.
  if (!startOutside) {
    job->result.startedSolid = 1;
    if (!endOutside) {
      job->result.solidThroughout = 1;
      job->result.completedFraction = 0;
      job->result.hitContents = brush->contents;
    }
    return;
  }
  if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < job->result.completedFraction) {
    job->result.completedFraction = enterFrac < 0 ? 0 : enterFrac;
    job->result.hitPlane = *hitSide->plane;
    job->result.hitSurfaceFlags = hitSide->surfaceFlags;
    job->result.hitContents = brush->contents;
  }
}

// Visits the leaves the move may touch, nearest first. f1 and f2 are the fractions of the whole
// move at p1 and p2, so they can be compared directly with completedFraction. The segment only
// selects leaves; the brush sweep itself uses the job's full start and end.
void traceThroughTree(traceJob_t* job, int32_t num, float f1, float f2, const vec3_t p1, const vec3_t p2) {
  const collisionMap_t& cm = cmMap();
  // The near child is followed by recursion, the far one by this loop.
  vec3_t from = {p1[0], p1[1], p1[2]};
  vec3_t to = {p2[0], p2[1], p2[2]};
  for (;;) {
    // This is checked again on each turn of the loop, so the far side of a split is dropped when
    // the near side produced a hit at or before the point where the far part begins.
    if (job->result.completedFraction <= f1) {
      return;  // something nearer was hit already
    }
    if (num < 0) {
      traceThroughLeaf(job, &cm.leafs[-1 - num]);
      return;
    }
    const clipNode_t* node = &cm.nodes[num];
    const clipPlane_t* plane = node->plane;
    float t1;
    float t2;
    float offset;
    // For types below 3 the type is also the index of the plane's axis, so one coordinate replaces
    // the dot product and the box's exact half size on that axis can serve as the offset.
    if (plane->type < 3) {
      t1 = from[plane->type] - plane->dist;
      t2 = to[plane->type] - plane->dist;
      offset = job->extents[plane->type];
    } else {
      t1 = dot3(plane->normal, from) - plane->dist;
      t2 = dot3(plane->normal, to) - plane->dist;
      offset = job->pointOnly ? 0.0f : TREE_BOX_OFFSET;
    }
    if (t1 >= offset + TREE_MARGIN && t2 >= offset + TREE_MARGIN) {
      num = node->children[0];
      continue;
    }
    if (t1 < -offset - TREE_MARGIN && t2 < -offset - TREE_MARGIN) {
      num = node->children[1];
      continue;
    }
    // Split where the segment crosses, keeping the cut on the near side.
    int32_t side;
    float frac;
    float frac2;
    // side is the child the segment starts in. frac ends the near part and frac2 begins the far
    // part; for a box the two overlap, because it touches both sides while crossing. Leaving out
    // the epsilon, t1 = 100, t2 = -100 and offset 15 give frac = 115 / 200 = 0.575 and frac2 = 85
    // / 200 = 0.425.
    if (t1 < t2) {
      side = 1;
      frac = (t1 - offset + SURFACE_CLIP_EPSILON) / (t1 - t2);
      frac2 = (t1 + offset + SURFACE_CLIP_EPSILON) / (t1 - t2);
    } else if (t1 > t2) {
      side = 0;
      frac = (t1 + offset + SURFACE_CLIP_EPSILON) / (t1 - t2);
      frac2 = (t1 - offset - SURFACE_CLIP_EPSILON) / (t1 - t2);
    } else {
      // The segment runs parallel to the plane within reach of it. Dividing by t1 - t2 would
      // divide by zero, so both children get the full segment.
      side = 0;
      frac = 1;
      frac2 = 0;
    }
    // The offset can push a cut beyond either end of the segment; clamping keeps both parts within
    // it and the fractions between f1 and f2.
    frac = frac < 0 ? 0 : (frac > 1 ? 1 : frac);
    frac2 = frac2 < 0 ? 0 : (frac2 > 1 ? 1 : frac2);

    float midFrac = f1 + (f2 - f1) * frac;
    vec3_t mid;
    for (int32_t i = 0; i < 3; i++) {
      mid[i] = from[i] + frac * (to[i] - from[i]);
    }
    traceThroughTree(job, node->children[side], f1, midFrac, from, mid);

    midFrac = f1 + (f2 - f1) * frac2;
    for (int32_t i = 0; i < 3; i++) {
      // Only the start of the segment moves: to and f2 stay valid because the far part ends where
      // the whole segment does.
      from[i] = from[i] + frac2 * (to[i] - from[i]);
    }
    f1 = midFrac;
    num = node->children[side ^ 1];
  }
}

void testPositionInWorld(traceJob_t* job) {
  collisionMap_t& cm = cmMap();
  positionWalk_t walk{};
  walk.job = job;
  walk.collector.store = testLeafOnWalk;
  for (int32_t i = 0; i < 3; i++) {
    walk.collector.bounds[0][i] = job->start[i] + job->size[0][i] - POSITION_LEAF_MARGIN;
    walk.collector.bounds[1][i] = job->start[i] + job->size[1][i] + POSITION_LEAF_MARGIN;
  }
  // Each gathering starts its own generation of brush and patch marks.
  cm.checkCount++;
  walkBoxLeaves(&walk.collector, 0);
  cm.checkCount++;
}

// Bits 0, 1 and 2 of the index choose the maximum on x, y and z, so corner 5 (binary 101) is max
// x, min y, max z. This order must match signBits, where a set bit stands for a negative normal
// component; the brush tests index the table with it directly.
void setCorners(traceJob_t* job) {
  for (int32_t i = 0; i < 8; i++) {
    job->corners[i][0] = job->size[i & 1][0];
    job->corners[i][1] = job->size[(i >> 1) & 1][1];
    job->corners[i][2] = job->size[(i >> 2) & 1][2];
  }
}

}  // namespace

// Boxes that touch, or lie apart by no more than SURFACE_CLIP_EPSILON, count as overlapping, so a
// brush the sweep could stop just short of is not rejected early.
int32_t CM_BoundsOverlap(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2) {
  for (int32_t i = 0; i < 3; i++) {
    if (maxs1[i] < mins2[i] - SURFACE_CLIP_EPSILON || mins1[i] > maxs2[i] + SURFACE_CLIP_EPSILON) {
      return 0;
    }
  }
  return 1;
}

// Encloses the whole move, with the shape's size added at both ends. A move from x = 0 to 100 with
// half width 15 gives -15 to 115. A capsule uses its offset and radius instead of the box, since
// its axis may be tilted in a turned model's frame.
void setSweptBounds(traceJob_t* job) {
  for (int32_t i = 0; i < 3; i++) {
    const float low = job->start[i] < job->end[i] ? job->start[i] : job->end[i];
    const float high = job->start[i] < job->end[i] ? job->end[i] : job->start[i];
    if (job->capsule.inUse) {
      const float reach = std::fabs(job->capsule.offset[i]) + job->capsule.radius;
      job->bounds[0][i] = low - reach;
      job->bounds[1][i] = high + reach;
    } else {
      job->bounds[0][i] = low + job->size[0][i];
      job->bounds[1][i] = high + job->size[1][i];
    }
  }
}

void testInLeaf(traceJob_t* job, const clipLeaf_t* leaf) {
  const collisionMap_t& cm = cmMap();
  for (int32_t k = 0; k < leaf->numLeafBrushes; k++) {
    clipBrush_t* brush = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    // A brush can be listed in several leaves. The mark lets one trace test it once, which is
    // enough because the test does not depend on the leaf. It is set before the contents check, so
    // rejected brushes are not looked at again either.
    if (brush->checkCount == cm.checkCount) {
      continue;
    }
    brush->checkCount = cm.checkCount;
    if (!(brush->contents & job->contents)) {
      continue;
    }
    testBoxInBrush(job, brush);
    if (job->result.solidThroughout) {
      return;
    }
  }
  if (curvesIgnored()) {
    return;
  }
  for (int32_t k = 0; k < leaf->numLeafSurfaces; k++) {
    clipPatch_t* patch = cm.surfaces[cm.leafSurfaces[leaf->firstLeafSurface + k]];
    if (!patch || !patch->collision || patch->checkCount == cm.checkCount) {
      continue;
    }
    patch->checkCount = cm.checkCount;
    if (!(patch->contents & job->contents)) {
      continue;
    }
    if (CM_TestPositionInPatch(job, patch->collision)) {
      job->result.startedSolid = 1;
      job->result.solidThroughout = 1;
      job->result.completedFraction = 0;
      job->result.hitContents = patch->contents;
      return;
    }
  }
}

// Sweeps the job through the leaf's brushes, then its patches. It serves both tree leaves and the
// single leaf of an inline or temporary model, and relies on the caller having advanced
// cm.checkCount for this trace.
void traceThroughLeaf(traceJob_t* job, const clipLeaf_t* leaf) {
  const collisionMap_t& cm = cmMap();
  for (int32_t k = 0; k < leaf->numLeafBrushes; k++) {
    clipBrush_t* brush = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    if (brush->checkCount == cm.checkCount) {
      continue;
    }
    brush->checkCount = cm.checkCount;
    if (!(brush->contents & job->contents)) {
      continue;
    }
    if (!CM_BoundsOverlap(job->bounds[0], job->bounds[1], brush->bounds[0], brush->bounds[1])) {
      continue;
    }
    traceThroughBrush(job, brush);
    // Nothing can be nearer than fraction 0, so the rest of the leaf is skipped.
    if (job->result.completedFraction == 0) {
      return;
    }
  }
  if (curvesIgnored()) {
    return;
  }
  for (int32_t k = 0; k < leaf->numLeafSurfaces; k++) {
    clipPatch_t* patch = cm.surfaces[cm.leafSurfaces[leaf->firstLeafSurface + k]];
    if (!patch || !patch->collision || patch->checkCount == cm.checkCount) {
      continue;
    }
    patch->checkCount = cm.checkCount;
    if (!(patch->contents & job->contents)) {
      continue;
    }
    cmCounters().patchTraces++;
    // A patch hit is recognised by the fraction dropping. Flags and contents are taken over only
    // then, so a patch further away does not overwrite those of a nearer hit.
    const float before = job->result.completedFraction;
    CM_TracePatchSurface(job, patch->collision);
    if (job->result.completedFraction < before) {
      job->result.hitSurfaceFlags = patch->surfaceFlags;
      job->result.hitContents = patch->contents;
    }
    if (job->result.completedFraction == 0) {
      return;
    }
  }
}

// Common core of the box traces. It recentres the box, prepares the job's shape, corners and
// bounds, then picks a position test or a sweep according to whether the move has length. start
// and end must already be in the model's frame; origin is only stored in the job. A null
// capsuleShape means an upright capsule is derived from the box.
void CM_TraceCore(traceResult_t* result, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
               clipHandle_t model, const vec3_t origin, int32_t contentMask, int32_t capsule,
               const capsuleShape_t* capsuleShape) {
  collisionMap_t& cm = cmMap();
  // The lookup comes before the check for an empty map, so a bad handle raises its drop error even
  // when nothing is loaded.
  const clipModel_t* clip = CM_ClipHandleToModel(model);
  cm.checkCount++;
  cmCounters().traces++;
  traceJob_t job{};
  job.result.completedFraction = 1;
  K_CopyVector(origin, job.placeOrigin);

  if (cm.numNodes == 0) {
    // Nothing is loaded, so nothing can be hit: the move completes.
    K_CopyVector(end, job.result.stopPosition);
    *result = job.result;
    return;
  }

  static constexpr vec3_t zero = {0, 0, 0};
  if (!mins) {
    mins = zero;
  }
  if (!maxs) {
    maxs = zero;
  }
  vec3_t centre;
  for (int32_t i = 0; i < 3; i++) {
    // Shifting start and end by the box's centre makes the size symmetric, so one half extent per
    // axis is enough. mins z = -24 and maxs z = 32 give centre 4 and size -28 to 28.
    centre[i] = (mins[i] + maxs[i]) * 0.5f;
    job.size[0][i] = mins[i] - centre[i];
    job.size[1][i] = maxs[i] - centre[i];
    job.start[i] = start[i] + centre[i];
    job.end[i] = end[i] + centre[i];
  }
  job.contents = contentMask;

  if (capsuleShape) {
    job.capsule = *capsuleShape;
  } else {
    job.capsule.inUse = capsule;
    // The radius is the smaller of half width and half height, and offset runs from the centre to
    // an end sphere's centre. Half width 15 and half height 28 give radius 15 and offset 13; a box
    // wider than tall gives offset 0, a plain sphere.
    job.capsule.radius = job.size[1][0] < job.size[1][2] ? job.size[1][0] : job.size[1][2];
    job.capsule.halfHeight = job.size[1][2];
    job.capsule.offset[2] = job.size[1][2] - job.capsule.radius;
  }

  setCorners(&job);
  setSweptBounds(&job);

  if (job.start[0] == job.end[0] && job.start[1] == job.end[1] && job.start[2] == job.end[2]) {
    // Handle 0 is the world and goes through the node tree. Other models have no tree here: their
    // one leaf is tested directly, except the temporary capsule, which has its own routines.
    if (model == 0) {
      testPositionInWorld(&job);
    } else if (model == CLIP_HANDLE_CAPSULE) {
      if (job.capsule.inUse) {
        capsuleInsideCapsule(&job, clip);
      } else {
        boxInsideCapsule(&job, clip);
      }
    } else {
      testInLeaf(&job, &clip->leaf);
    }
  } else {
    if (job.size[0][0] == 0 && job.size[0][1] == 0 && job.size[0][2] == 0) {
      // The extents stay zero from the job's initialisation, so axial node planes get offset 0
      // too.
      job.pointOnly = 1;
    } else {
      K_CopyVector(job.size[1], job.extents);
    }
    if (model == 0) {
      traceThroughTree(&job, 0, 0, 1, job.start, job.end);
    } else if (model == CLIP_HANDLE_CAPSULE) {
      if (job.capsule.inUse) {
        sweepCapsuleThroughCapsule(&job, clip);
      } else {
        sweepBoxThroughCapsule(&job, clip);
      }
    } else {
      traceThroughLeaf(&job, &clip->leaf);
    }
  }

  // A completed move copies the end exactly, avoiding the rounding of start + 1 * (end - start).
  // Both branches use the caller's start and end, not the recentred ones.
  if (job.result.completedFraction == 1) {
    K_CopyVector(end, job.result.stopPosition);
  } else {
    for (int32_t i = 0; i < 3; i++) {
      job.result.stopPosition[i] = start[i] + job.result.completedFraction * (end[i] - start[i]);
    }
  }
  *result = job.result;
}

void CM_TraceBox(traceResult_t* result, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 clipHandle_t model, int32_t contentMask, int32_t capsule) {
  static constexpr vec3_t worldOrigin = {0, 0, 0};
  CM_TraceCore(result, start, end, mins, maxs, model, worldOrigin, contentMask, capsule, nullptr);
}

// Moves the trace into the model's frame, runs CM_TraceCore there and brings the hit normal and
// stop position back. Null mins or maxs count as zero.
void CM_TraceBoxPlaced(traceResult_t* result, const vec3_t start, const vec3_t end, const vec3_t mins,
                       const vec3_t maxs, clipHandle_t model, int32_t contentMask, const vec3_t origin,
                       const vec3_t angles, int32_t capsule) {
  static constexpr vec3_t zero = {0, 0, 0};
  if (!mins) {
    mins = zero;
  }
  if (!maxs) {
    maxs = zero;
  }
  float size[2][3];
  vec3_t localStart;
  vec3_t localEnd;
  for (int32_t i = 0; i < 3; i++) {
    const float centre = (mins[i] + maxs[i]) * 0.5f;
    size[0][i] = mins[i] - centre;
    size[1][i] = maxs[i] - centre;
    // The centre is added here, and the symmetric size is what gets passed on, so CM_TraceCore
    // computes a centre of 0 and does not shift the points a second time.
    localStart[i] = start[i] + centre - origin[i];
    localEnd[i] = end[i] + centre - origin[i];
  }
  // The temporary box is placed but not turned: its angles are ignored.
  const bool rotated = model != CLIP_HANDLE_BOX && (angles[0] != 0 || angles[1] != 0 || angles[2] != 0);

  capsuleShape_t shape{};
  shape.inUse = capsule;
  shape.radius = size[1][0] < size[1][2] ? size[1][0] : size[1][2];
  shape.halfHeight = size[1][2];
  const float tip = size[1][2] - shape.radius;

  vec3_t forward;
  vec3_t left;
  vec3_t up;
  if (rotated) {
    vec3_t right;
    K_AnglesToVectors(angles, forward, right, up);
    // The model's y axis points left, so right is negated before the three vectors serve as the
    // rows of the turn.
    K_ScaleVector(right, -1.0f, left);
    const vec3_t turnedStart = {dot3(localStart, forward), dot3(localStart, left), dot3(localStart, up)};
    const vec3_t turnedEnd = {dot3(localEnd, forward), dot3(localEnd, left), dot3(localEnd, up)};
    K_CopyVector(turnedStart, localStart);
    K_CopyVector(turnedEnd, localEnd);
    // The capsule stays upright in the world: its axis (0, 0, tip) is turned into
    // the model's frame by the same rows as the points, so the y part comes from
    // left, not right.
    shape.offset[0] = forward[2] * tip;
    shape.offset[1] = left[2] * tip;
    shape.offset[2] = up[2] * tip;
  } else {
    shape.offset[2] = tip;
  }

  CM_TraceCore(result, localStart, localEnd, size[0], size[1], model, origin, contentMask, capsule, &shape);

  // The normal is turned back by summing the axes weighted by its components, the inverse of the
  // dot products above. With forward (0, 1, 0), a local normal (1, 0, 0) becomes (0, 1, 0). A
  // fraction of 1 means no hit, so there is no normal to turn.
  if (rotated && result->completedFraction != 1) {
    const float* n = result->hitPlane.normal;
    vec3_t world;
    for (int32_t i = 0; i < 3; i++) {
      world[i] = n[0] * forward[i] + n[1] * left[i] + n[2] * up[i];
    }
    K_CopyVector(world, result->hitPlane.normal);
  }
  // The core's stop position is in the model's frame; the fraction is the same in both frames, so
  // it is applied to the caller's own start and end.
  for (int32_t i = 0; i < 3; i++) {
    result->stopPosition[i] = start[i] + result->completedFraction * (end[i] - start[i]);
  }
}

// Returns a copy, so later traces do not change it. The values are matched to the fields by
// position, which ties this line to the field order of cmTraceCounters_t.
cmTraceCounters_t CM_TraceCounters() {
  const collisionCounters_t& counters = cmCounters();
  return {counters.traces, counters.brushTraces, counters.patchTraces, counters.pointLookups};
}

// Assigning a fresh record zeroes pointLookups as well, although the traces here do not count it.
void CM_ResetTraceCounters() { cmCounters() = collisionCounters_t{}; }
