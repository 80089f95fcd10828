// Shared inside the collision model: the collision form of curved patches (the
// facet and plane records the patch traces read), the facet builder the loader
// calls once per patch, and the winding utility the builder and the patch debug
// drawing cut polygons with.
// May call: the core (errors, printing, zone, hunk, maths).
#pragma once

#include <cstdint>

#include "core/kmath.h"

// ---- Windings ----------------------------------------------------------------

inline constexpr int32_t MAX_POINTS_ON_WINDING = 64;
// Half the side of the square BaseWindingForPlane lays on a plane: the map bounds.
inline constexpr float MAX_MAP_BOUNDS = 65535.0f;

// A convex polygon in zone memory. Only numPoints points are allocated (room for
// a given count, set when it was made), so never copy the record by value.
struct pointWinding_t {
  int32_t numPoints;
  vec3_t points[MAX_POINTS_ON_WINDING];
};

// A new 4-point square of side 2 x MAX_MAP_BOUNDS on the plane, centred on
// normal x dist. Drop error "BaseWindingForPlane: no axis found" for a normal
// without a comparable component (all NaN).
pointWinding_t* BaseWindingForPlane(const vec3_t normal, float dist);
// Keeps the part of *windingInOut in front of the plane (distance above epsilon;
// points within epsilon count as on it). Nothing behind: *windingInOut stays as
// it is. Nothing in front: it is freed and set to null. Otherwise it is freed and
// replaced by the new winding. Drop errors "ClipWinding: points exceeded
// estimate" and "ClipWinding: MAX_POINTS_ON_WINDING" leave *windingInOut alone;
// a freed winding is fatal ("FreeWinding: freed a freed winding").
void ClipWindingInPlace(pointWinding_t** windingInOut, const vec3_t normal, float dist, float epsilon);
// A new winding with the same points.
pointWinding_t* DuplicateWinding(const pointWinding_t* winding);
// Bounds of the points, starting from mins MAX_MAP_BOUNDS and maxs -MAX_MAP_BOUNDS.
void BoundsOfWinding(const pointWinding_t* winding, vec3_t minsOut, vec3_t maxsOut);
// Releases the winding. Fatal "FreeWinding: freed a freed winding" when it was
// freed before.
void FreeWinding(pointWinding_t* winding);

// ---- Curved-patch collision form -------------------------------------------------

// Points per side of the subdivided grid a patch becomes.
inline constexpr int32_t MAX_GRID_SIZE = 129;
// Planes and facets one patch may have.
inline constexpr int32_t MAX_PATCH_PLANES = 2048;
inline constexpr int32_t MAX_FACETS = 1024;
// Borders of one facet: 4 edges, 6 axial bevels and 16 edge bevels.
inline constexpr int32_t MAX_FACET_BORDERS = 4 + 6 + 16;

struct facetPlane_t {
  float plane[4];    // normal x, y, z, then dist
  int32_t signBits;  // bit j set when normal[j] < 0
};

// One convex facet: its surface plane and the planes that bound it. Clipping a
// facet's winding takes a border reversed when its inward flag is 0, so that the
// facet lies in front; traces take it reversed when the flag is 1, so that it
// faces away from the solid. The last border of a finished facet is normally its
// surface plane again (inward 1), the back face.
struct patchFacet_t {
  int32_t surfacePlane;  // index into the patch's planes, -1 = none
  int32_t numBorders;
  int32_t borderPlanes[MAX_FACET_BORDERS];  // -1 = none
  int32_t borderInward[MAX_FACET_BORDERS];  // 1: the facet lies on the plane's front side
};

// What the traces test a patch against; lives on the hunk with the level.
struct patchCollision_t {
  float bounds[2][3];  // mins and maxs of every grid point, grown by 1
  int32_t numPlanes;
  facetPlane_t* planes;
  int32_t numFacets;
  patchFacet_t* facets;
};

// The four corners of the first cell, in the life of the process, whose facet
// met a border with corners on both sides; drawn by the patch debug display.
struct patchDebugBlock_t {
  int32_t isSet;
  vec3_t points[4];
};

// Builds the collision form of a patch of width x height control points, point
// (i, j) at points[j x width + i], on the hunk. Drop errors: "CM_GeneratePatchFacets:
// bad parameters: (%i, %i, %p)" (a side of 2 or less, null points), "...: even
// sizes are invalid for quadratic meshes", "...: source is > MAX_GRID_SIZE" (a
// side above 129, or a subdivision that would grow past it), "MAX_PATCH_PLANES",
// "MAX_FACETS".
patchCollision_t* CM_GeneratePatchFacets(int32_t width, int32_t height, const vec3_t* points);

// The debug block (isSet 0 and zero points until a build first sets it).
const patchDebugBlock_t* CM_PatchDebugBlock();
