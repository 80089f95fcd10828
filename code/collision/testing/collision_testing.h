// What the collision tests, benchmarks and fuzz targets reach beyond the public
// header, and what the collision model shares inside itself through collision_internal.h:
// the in-memory clip map and its records, the counters and cvars, the loader's
// entry over a byte buffer, the handle lookup, the curved-patch collision form with
// its builder, the winding utility and the capsule helpers.
// May call: the core (errors, printing, cvars, zone, hunk, maths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "collision/map_file.h"
#include "collision/collision.h"
#include "core/cvar.h"
#include "core/kmath.h"

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_COLLISION)
#error "collision_testing.h is for tests, benchmarks and fuzz targets"
#endif

// Index
//   Limits      record counts and the temporary box's spare records
//   Clip map    the loaded map's records, the counters, the cvars
//   Entries     the loader over a buffer, the handle lookup
//   Windings    convex polygons for the patch builder and debug drawing
//   Patches     the curved-patch collision form and its builder
//   Capsules    the geometry helpers of the capsule sweeps

// ---- Limits ------------------------------------------------------------------

inline constexpr int32_t MAX_SUBMODELS = 256;
inline constexpr int32_t MAX_PATCH_VERTS = 1024;
// Areas a snapshot's 32-byte area mask can name.
inline constexpr int32_t MAX_MAP_AREAS = 256;
// Contents of the temporary box's brush (and of capsule hits).
inline constexpr int32_t BOX_CONTENTS = 0x2000000;
// Spare records past the map's own, used by the temporary box.
inline constexpr int32_t BOX_PLANES = 12;
inline constexpr int32_t BOX_SIDES = 6;
// Deepest node tree accepted. The walks recurse once per level; real trees are a
// few dozen levels deep, and this keeps a crafted chain from exhausting the stack.
inline constexpr int32_t MAX_TREE_DEPTH = 4096;

// ---- Clip map ----------------------------------------------------------------

// A copy of one shader record of the file, flags in host order. Same layout as
// the file's 72 bytes, filled field by field.
struct mapShaderRecord_t {
  char name[MAP_SHADER_NAME_SIZE];
  int32_t surfaceFlags;
  int32_t contentFlags;
};
static_assert(sizeof(mapShaderRecord_t) == MAP_SHADER_SIZE);
static_assert(offsetof(mapShaderRecord_t, surfaceFlags) == MAP_SHADER_SURFACEFLAGS);
static_assert(offsetof(mapShaderRecord_t, contentFlags) == MAP_SHADER_CONTENTFLAGS);
static_assert(std::is_trivially_copyable_v<mapShaderRecord_t>);

struct clipNode_t {
  clipPlane_t* plane;
  int32_t children[2];  // n >= 0 node n, n < 0 leaf -1 - n; child 0 in front
};

// A map leaf, or a model's own brush and surface lists: ranges of the map's
// leafBrushes and leafSurfaces.
struct clipLeaf_t {
  int32_t cluster;
  int32_t area;
  int32_t firstLeafBrush;
  int32_t numLeafBrushes;
  int32_t firstLeafSurface;
  int32_t numLeafSurfaces;
};

struct clipModel_t {
  vec3_t mins;
  vec3_t maxs;
  clipLeaf_t leaf;
};

struct clipBrushSide_t {
  clipPlane_t* plane;
  int32_t surfaceFlags;
  int32_t shaderNum;
};

struct clipBrush_t {
  int32_t shaderNum;
  int32_t contents;
  float bounds[2][3];  // mins, maxs
  int32_t numSides;
  clipBrushSide_t* sides;
  int32_t checkCount;
};

struct clipArea_t {
  int32_t floodNumber;
  int32_t floodValid;
};

// The collision form of a curved patch, built by the facet builder.
struct patchCollision_t;

struct clipPatch_t {
  int32_t checkCount;
  int32_t surfaceFlags;
  int32_t contents;
  patchCollision_t* collision;
};

// The loaded clip map: all zero when none is loaded. Arrays live in the hunk.
struct collisionMap_t {
  char name[64];  // the server's map; empty after a client-only load

  int32_t numShaders;
  mapShaderRecord_t* shaders;

  int32_t numBrushSides;  // the map's own; BOX_SIDES spare records follow
  clipBrushSide_t* brushSides;

  int32_t numPlanes;  // the map's own; BOX_PLANES spare records follow
  clipPlane_t* planes;

  int32_t numNodes;
  clipNode_t* nodes;

  int32_t numLeafs;
  clipLeaf_t* leafs;

  // The map's own entries, then the box's spare entry, then the inline models'
  // brush lists.
  int32_t numLeafBrushes;
  int32_t* leafBrushes;

  // The map's own entries, then the inline models' surface lists.
  int32_t numLeafSurfaces;
  int32_t* leafSurfaces;

  int32_t numModels;
  clipModel_t* models;

  int32_t numBrushes;  // the map's own; one spare record (the box) follows
  clipBrush_t* brushes;

  int32_t numClusters;
  int32_t clusterBytes;
  uint8_t* visibility;
  int32_t hasVisibility;

  int32_t entityTextLength;  // the lump's bytes; a terminating zero follows
  char* entityText;

  int32_t numAreas;
  clipArea_t* areas;
  int32_t* areaPortals;  // numAreas x numAreas reference counts

  int32_t numSurfaces;
  clipPatch_t** surfaces;  // null for every surface that is not a patch

  int32_t floodValid;
  int32_t checkCount;

  // The temporary box and capsule model (outside the model array) and its brush.
  clipModel_t boxModel;
  clipBrush_t* boxBrush;
  clipPlane_t* boxPlanes;
};

// The collision counters the frame loop prints and clears for com_showtrace.
struct collisionCounters_t {
  int32_t traces;
  int32_t brushTraces;
  int32_t patchTraces;
  int32_t pointLookups;
};

// The collision cvars, registered by every load (null before the first).
struct collisionCvars_t {
  cvar_t* noAreas;
  cvar_t* noCurves;
  cvar_t* playerCurveClip;
};

// The parts of the collision model's one state record (in map_load.cpp). Tests
// only read them; the collision code changes the map and the counters.
collisionMap_t& cmMap();
collisionCounters_t& cmCounters();
const collisionCvars_t& cmCvars();

// ---- Entries -----------------------------------------------------------------

// CM_LoadMap over the whole file already in memory (length bytes at data): the
// same checks, messages and reuse rule. data may be null for a client load that
// reuses the server's map.
void loadMapFromMemory(const char* name, int32_t clientLoad, const uint8_t* data, int32_t length,
                       int32_t* checksumOut);

// The model record of a handle: the model array for 0 <= handle < model count,
// the temporary model for CLIP_HANDLE_CAPSULE and CLIP_HANDLE_BOX; drop error
// "CM_ClipHandleToModel: bad handle ..." for anything else.
clipModel_t* CM_ClipHandleToModel(clipHandle_t handle);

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
pointWinding_t* duplicateWinding(const pointWinding_t* winding);
// Bounds of the points, starting from mins MAX_MAP_BOUNDS and maxs -MAX_MAP_BOUNDS.
void boundsOfWinding(const pointWinding_t* winding, vec3_t minsOut, vec3_t maxsOut);
// Releases the winding. Fatal "FreeWinding: freed a freed winding" when it was
// freed before.
void FreeWinding(pointWinding_t* winding);

// ---- Patches -----------------------------------------------------------------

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
const patchDebugBlock_t* patchDebugBlock();

// ---- Capsules ----------------------------------------------------------------

// Squared distance from point to the segment segStart..segEnd of unit direction dir.
float CM_LineDistanceSquared(const vec3_t point, const vec3_t segStart, const vec3_t segEnd, const vec3_t dir);
// x * (an approximation of 1 / sqrt(x) by two Newton steps); 0 for x <= 0.
float CM_FastSquareRoot(float x);
