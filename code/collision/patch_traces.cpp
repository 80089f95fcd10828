// Traces against the facets of curved patches: box, capsule and point sweeps,
// position tests, and the patch debug capture with its drawing as debug polygons
// for the renderer.
// May call: the core's cvars, printing and maths, the windings, the patch
// builder's debug block, the trace records, and the bot drawing hook the server installs.
#include <cmath>

#include "trace_internal.h"
#include "core/common.h"

namespace {

// Stands for "never crosses" in the point sweep's per-plane crossing fractions.
constexpr float NO_INTERSECTION = 99999.0f;
// The box the debug drawing pushes the facets out by.
constexpr vec3_t DEBUG_BOX_MINS = {-15, -15, -28};
constexpr vec3_t DEBUG_BOX_MAXS = {15, 15, 28};
constexpr float DEBUG_CHOP_EPSILON = 0.1f;
// Colours of the debug polygons (bit 0 red, 1 green, 2 blue).
constexpr int32_t DEBUG_COLOR_FACET = 1;
constexpr int32_t DEBUG_COLOR_BLOCK = 2;
constexpr int32_t DEBUG_COLOR_HIT_FACET = 4;

// The capture of the last patch hit, and the cvars of the debug display. The
// cvar pointers are looked up on first use after every map reset, so that a
// restarted cvar store never leaves them dangling.
struct patchDebugState_t {
  const patchCollision_t* patch;
  const patchFacet_t* facet;
  cvar_t* update;   // r_debugSurfaceUpdate
  cvar_t* surface;  // r_debugSurface
  cvar_t* size;     // cm_debugSize
};

patchDebugState_t debug;

// Kept apart from the capture, which every map load clears: the server installs
// the bot drawing once at start-up.
void noBotDrawing(debugPolygonDrawer_t, int32_t) {}
struct botDebugHook_t {
  botDebugDrawer_t drawer = noBotDrawing;
};
botDebugHook_t botDebugHook;

inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void captureForDebug(const patchCollision_t* patch, const patchFacet_t* facet) {
  if (!debug.update) {
    debug.update = Cvar_Get("r_debugSurfaceUpdate", "1", 0);
  }
  if (debug.update->intValue) {
    debug.patch = patch;
    debug.facet = facet;
  }
}

// One facet plane as a test uses it: stored (reverse false) or reversed, and
// moved out by the moving box or capsule. The test point is the box centre, or
// for a capsule the end sphere centre nearest to the plane's back.
struct shiftedPlane_t {
  vec3_t normal;
  float dist;
};

shiftedPlane_t shiftPlane(const traceJob_t* job, const facetPlane_t& stored, bool reverse, bool isBorder) {
  shiftedPlane_t out;
  const float sign = reverse ? -1.0f : 1.0f;
  for (int32_t j = 0; j < 3; j++) {
    out.normal[j] = sign * stored.plane[j];
  }
  out.dist = sign * stored.plane[3];
  if (job->capsule.inUse) {
    out.dist += job->capsule.radius;
  } else if (isBorder) {
    out.dist += std::fabs(dot3(job->corners[stored.signBits], out.normal));
  } else {
    out.dist -= dot3(job->corners[stored.signBits], out.normal);
  }
  return out;
}

void testPoints(const traceJob_t* job, const shiftedPlane_t& plane, vec3_t startOut, vec3_t endOut) {
  if (job->capsule.inUse) {
    const float shift = dot3(plane.normal, job->capsule.offset) > 0 ? -1.0f : 1.0f;
    K_VectorMultiplyAdd(job->start, shift, job->capsule.offset, startOut);
    K_VectorMultiplyAdd(job->end, shift, job->capsule.offset, endOut);
  } else {
    K_CopyVector(job->start, startOut);
    K_CopyVector(job->end, endOut);
  }
}

// One facet's running limits while its planes are checked.
struct facetCheck_t {
  float enterFrac;
  float leaveFrac;
  bool hit;  // the plane just checked became the candidate hit plane
};

// False when the move stays in front of the plane, so the facet cannot be hit.
bool checkFacetPlane(const traceJob_t* job, const shiftedPlane_t& plane, facetCheck_t* check) {
  check->hit = false;
  vec3_t start;
  vec3_t end;
  testPoints(job, plane, start, end);
  const float d1 = dot3(start, plane.normal) - plane.dist;
  const float d2 = dot3(end, plane.normal) - plane.dist;
  if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) {
    return false;
  }
  if (d1 <= 0 && d2 <= 0) {
    return true;
  }
  if (d1 > d2) {
    float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (f < 0) {
      f = 0;
    }
    if (f > check->enterFrac) {
      check->enterFrac = f;
      check->hit = true;
    }
  } else {
    float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (f > 1) {
      f = 1;
    }
    if (f < check->leaveFrac) {
      check->leaveFrac = f;
    }
  }
  return true;
}

void tracePointThroughPatch(traceJob_t* job, const patchCollision_t* patch) {
  // Per plane of the patch: whether the start is in front, and where the
  // segment crosses it.
  bool frontFacing[MAX_PATCH_PLANES];
  float intersection[MAX_PATCH_PLANES];
  const int32_t numPlanes = patch->numPlanes < MAX_PATCH_PLANES ? patch->numPlanes : MAX_PATCH_PLANES;
  for (int32_t i = 0; i < numPlanes; i++) {
    const facetPlane_t& plane = patch->planes[i];
    const float offset = dot3(job->corners[plane.signBits], plane.plane);
    const float d1 = dot3(job->start, plane.plane) - plane.plane[3] + offset;
    const float d2 = dot3(job->end, plane.plane) - plane.plane[3] + offset;
    frontFacing[i] = d1 > 0;
    if (d1 == d2) {
      intersection[i] = NO_INTERSECTION;
    } else {
      intersection[i] = d1 / (d1 - d2);
      if (!(intersection[i] > 0)) {
        intersection[i] = NO_INTERSECTION;
      }
    }
  }
  for (int32_t i = 0; i < patch->numFacets; i++) {
    const patchFacet_t* facet = &patch->facets[i];
    const int32_t surface = facet->surfacePlane;
    if (surface < 0 || surface >= numPlanes || !frontFacing[surface]) {
      continue;
    }
    const float crossing = intersection[surface];
    if (!(crossing >= 0 && crossing <= job->result.completedFraction)) {
      continue;
    }
    bool missed = false;
    for (int32_t k = 0; k < facet->numBorders && !missed; k++) {
      const int32_t border = facet->borderPlanes[k];
      if (border < 0 || border >= numPlanes) {
        continue;
      }
      if (frontFacing[border] != (facet->borderInward[k] != 0)) {
        missed = intersection[border] > crossing;
      } else {
        missed = intersection[border] < crossing;
      }
    }
    if (missed) {
      continue;
    }
    captureForDebug(patch, facet);
    const facetPlane_t& plane = patch->planes[surface];
    const float offset = dot3(job->corners[plane.signBits], plane.plane);
    const float d1 = dot3(job->start, plane.plane) - plane.plane[3] + offset;
    const float d2 = dot3(job->end, plane.plane) - plane.plane[3] + offset;
    float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (f < 0) {
      f = 0;
    }
    job->result.completedFraction = f;
    for (int32_t j = 0; j < 3; j++) {
      job->result.hitPlane.normal[j] = plane.plane[j];
    }
    job->result.hitPlane.dist = plane.plane[3];
  }
}

// A plane of the facet pushed out by the debug size and the debug box; reversed
// first when asked, and pulled in instead of pushed out when inward.
void debugPlane(const facetPlane_t& stored, bool reverse, float push, vec3_t normalOut, float* distOut) {
  const float sign = reverse ? -1.0f : 1.0f;
  for (int32_t j = 0; j < 3; j++) {
    normalOut[j] = sign * stored.plane[j];
  }
  vec3_t corner;
  for (int32_t j = 0; j < 3; j++) {
    corner[j] = normalOut[j] > 0 ? DEBUG_BOX_MAXS[j] : DEBUG_BOX_MINS[j];
  }
  const vec3_t away = {-normalOut[0], -normalOut[1], -normalOut[2]};
  *distOut = sign * stored.plane[3] + push * (debug.size->floatValue + std::fabs(dot3(corner, away)));
}

void drawFacet(const patchCollision_t* patch, const patchFacet_t* facet, debugPolygonDrawer_t drawPolygon) {
  // The faces are the borders, then the surface plane counted as not inward.
  const int32_t faces = facet->numBorders + 1;
  auto planeOf = [&](int32_t k) { return k < facet->numBorders ? facet->borderPlanes[k] : facet->surfacePlane; };
  auto inwardOf = [&](int32_t k) { return k < facet->numBorders ? facet->borderInward[k] != 0 : false; };
  for (int32_t k = 0; k < faces; k++) {
    const int32_t planeNum = planeOf(k);
    if (planeNum < 0 || planeNum >= patch->numPlanes) {
      continue;
    }
    vec3_t normal;
    float dist;
    debugPlane(patch->planes[planeNum], inwardOf(k), 1.0f, normal, &dist);
    pointWinding_t* winding = BaseWindingForPlane(normal, dist);
    for (int32_t j = 0; j < faces && winding; j++) {
      const int32_t other = planeOf(j);
      if (j == k || other < 0 || other >= patch->numPlanes) {
        continue;
      }
      vec3_t chopNormal;
      float chopDist;
      debugPlane(patch->planes[other], !inwardOf(j), -1.0f, chopNormal, &chopDist);
      ClipWindingInPlace(&winding, chopNormal, chopDist, DEBUG_CHOP_EPSILON);
    }
    if (!winding) {
      Com_PrintMessage("winding chopped away by border planes\n");
      continue;
    }
    drawPolygon(facet == debug.facet ? DEBUG_COLOR_HIT_FACET : DEBUG_COLOR_FACET, winding->numPoints,
                &winding->points[0][0]);
    FreeWinding(winding);
  }
}

}  // namespace

void CM_TracePatchSurface(traceJob_t* job, const patchCollision_t* patch) {
  if (!CM_BoundsOverlap(job->bounds[0], job->bounds[1], patch->bounds[0], patch->bounds[1])) {
    return;
  }
  if (job->pointOnly) {
    const cvar_t* playerCurveClip = cmCvars().playerCurveClip;
    if (playerCurveClip && playerCurveClip->intValue) {
      tracePointThroughPatch(job, patch);
    }
    return;
  }
  for (int32_t i = 0; i < patch->numFacets; i++) {
    const patchFacet_t* facet = &patch->facets[i];
    if (facet->surfacePlane < 0 || facet->surfacePlane >= patch->numPlanes) {
      continue;
    }
    facetCheck_t check = {-1, 1, false};
    shiftedPlane_t candidate = shiftPlane(job, patch->planes[facet->surfacePlane], false, false);
    if (!checkFacetPlane(job, candidate, &check)) {
      continue;
    }
    int32_t hitBorder = -1;
    bool ruledOut = false;
    for (int32_t k = 0; k < facet->numBorders; k++) {
      const int32_t planeNum = facet->borderPlanes[k];
      if (planeNum < 0 || planeNum >= patch->numPlanes) {
        continue;
      }
      // Reversed where the facet lies in front, so that it faces away from the solid.
      const shiftedPlane_t plane = shiftPlane(job, patch->planes[planeNum], facet->borderInward[k] != 0, true);
      if (!checkFacetPlane(job, plane, &check)) {
        ruledOut = true;
        break;
      }
      if (check.hit) {
        hitBorder = k;
        candidate = plane;
      }
    }
    if (ruledOut) {
      continue;
    }
    // The last border is normally the surface plane as a back face: its back
    // side never clips.
    if (hitBorder == facet->numBorders - 1) {
      continue;
    }
    if (check.enterFrac < check.leaveFrac && check.enterFrac >= 0 &&
        check.enterFrac < job->result.completedFraction) {
      captureForDebug(patch, facet);
      job->result.completedFraction = check.enterFrac;
      K_CopyVector(candidate.normal, job->result.hitPlane.normal);
      job->result.hitPlane.dist = candidate.dist;
    }
  }
}

int32_t CM_TestPositionInPatch(const traceJob_t* job, const patchCollision_t* patch) {
  if (job->size[0][0] == 0 && job->size[0][1] == 0 && job->size[0][2] == 0 && job->size[1][0] == 0 &&
      job->size[1][1] == 0 && job->size[1][2] == 0) {
    return 0;  // a point has no volume to overlap a facet with
  }
  for (int32_t i = 0; i < patch->numFacets; i++) {
    const patchFacet_t* facet = &patch->facets[i];
    if (facet->surfacePlane < 0 || facet->surfacePlane >= patch->numPlanes) {
      continue;
    }
    bool inside = true;
    for (int32_t k = -1; k < facet->numBorders && inside; k++) {
      const int32_t planeNum = k < 0 ? facet->surfacePlane : facet->borderPlanes[k];
      if (planeNum < 0 || planeNum >= patch->numPlanes) {
        continue;
      }
      const bool isBorder = k >= 0;
      const shiftedPlane_t plane =
          shiftPlane(job, patch->planes[planeNum], isBorder && facet->borderInward[k] != 0, isBorder);
      vec3_t point;
      vec3_t unused;
      testPoints(job, plane, point, unused);
      inside = dot3(plane.normal, point) - plane.dist <= 0;
    }
    if (inside) {
      return 1;
    }
  }
  return 0;
}

void CM_EmitDebugPolygons(debugPolygonDrawer_t drawPolygon) {
  if (!debug.surface) {
    debug.surface = Cvar_Get("r_debugSurface", "0", 0);
  }
  if (debug.surface->intValue != 1) {
    botDebugHook.drawer(drawPolygon, debug.surface->intValue);
    return;
  }
  if (!debug.patch) {
    return;
  }
  if (!debug.size) {
    debug.size = Cvar_Get("cm_debugSize", "2", 0);
  }
  for (int32_t i = 0; i < debug.patch->numFacets; i++) {
    drawFacet(debug.patch, &debug.patch->facets[i], drawPolygon);
  }
  // The block is drawn also before the builder has set it (all points zero).
  const patchDebugBlock_t* block = patchDebugBlock();
  const float first[3][3] = {{block->points[0][0], block->points[0][1], block->points[0][2]},
                             {block->points[1][0], block->points[1][1], block->points[1][2]},
                             {block->points[2][0], block->points[2][1], block->points[2][2]}};
  const float second[3][3] = {{block->points[2][0], block->points[2][1], block->points[2][2]},
                              {block->points[3][0], block->points[3][1], block->points[3][2]},
                              {block->points[0][0], block->points[0][1], block->points[0][2]}};
  drawPolygon(DEBUG_COLOR_BLOCK, 3, &first[0][0]);
  drawPolygon(DEBUG_COLOR_BLOCK, 3, &second[0][0]);
}

void CM_ClearPatchDebug() { debug = patchDebugState_t{}; }

void CM_SetBotDebugDrawer(botDebugDrawer_t drawer) { botDebugHook.drawer = drawer != nullptr ? drawer : noBotDrawing; }
