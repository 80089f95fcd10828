// Shared inside the collision model: the in-memory clip map `cm` and its record
// types, the counters the frame loop reports, the handle lookup, the leaf walk of
// box queries and the loader's entry over a byte buffer.
// May call: the core (errors, printing, cvars, hunk, maths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "collision/cm_mapfile.h"
#include "collision/cm_public.h"
#include "core/cvar.h"
#include "core/kmath.h"

// ---- Limits ------------------------------------------------------------------

inline constexpr int32_t MAX_SUBMODELS = 256;
inline constexpr int32_t MAX_PATCH_VERTS = 1024;
// Areas a snapshot's 32-byte area mask can name.
inline constexpr int32_t CM_MAX_AREAS = 256;
// Contents of the temporary box's brush (and of capsule hits).
inline constexpr int32_t CM_BOX_CONTENTS = 0x2000000;
// Spare records past the map's own, used by the temporary box.
inline constexpr int32_t CM_BOX_PLANES = 12;
inline constexpr int32_t CM_BOX_SIDES = 6;
// Deepest node tree accepted. The walks recurse once per level; real trees are a
// few dozen levels deep, and this keeps a crafted chain from exhausting the stack.
inline constexpr int32_t CM_MAX_TREE_DEPTH = 4096;

// ---- Records -----------------------------------------------------------------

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

// A map leaf, or a model's own brush and surface lists: ranges of
// cm.leafBrushes and cm.leafSurfaces.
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

  int32_t numBrushSides;  // the map's own; CM_BOX_SIDES spare records follow
  clipBrushSide_t* brushSides;

  int32_t numPlanes;  // the map's own; CM_BOX_PLANES spare records follow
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

extern collisionMap_t cm;

// The collision counters the frame loop prints and clears for com_showtrace.
struct collisionCounters_t {
  int32_t traces;
  int32_t brushTraces;
  int32_t patchTraces;
  int32_t pointLookups;
};

extern collisionCounters_t cmCounters;

// The collision cvars, registered by every load (null before the first).
struct collisionCvars_t {
  cvar_t* noAreas;
  cvar_t* noCurves;
  cvar_t* playerCurveClip;
};

extern collisionCvars_t cmCvars;

// ---- Loading -----------------------------------------------------------------

// CM_LoadMap over the whole file already in memory (length bytes at data): the
// same checks, messages and reuse rule. data may be null for a client load that
// reuses the server's map.
void CM_LoadMapFromMemory(const char* name, int32_t clientLoad, const uint8_t* data, int32_t length,
                          int32_t* checksumOut);

// ---- Handles -----------------------------------------------------------------

// The model record of a handle: the model array for 0 <= handle < model count,
// the temporary model for CLIP_HANDLE_CAPSULE and CLIP_HANDLE_BOX; drop error
// for anything else.
clipModel_t* CM_ClipHandleToModel(clipHandle_t handle);

// ---- Box leaf walks ----------------------------------------------------------

// The working record of one walk of the tree for a box.
struct leafCollector_t {
  int32_t count;
  int32_t maxCount;
  int32_t overflowed;
  int32_t* list;
  float bounds[2][3];
  int32_t lastLeaf;  // the last leaf reached that has a cluster
  void (*store)(leafCollector_t* collector, int32_t leafNum);
};

// Hands every leaf the collector's box touches, below node nodeNum, to its
// store function. The caller raises cm.checkCount first. Needs a loaded map.
void CM_WalkBoxLeaves(leafCollector_t* collector, int32_t nodeNum);
