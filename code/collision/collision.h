// The collision model's public interface: loading the world map's clip data,
// clip handles and the temporary box, the small accessors, the point, leaf and
// box queries, traces, patch debug drawing, areas and visibility.
// May call: the core (errors, printing, cvars, hunk, maths, digests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kmath.h"

// Names one collision model: 0 the world, 1 .. count-1 the inline models, and the
// temporary capsule and box below.
using clipHandle_t = int32_t;

inline constexpr clipHandle_t CLIP_HANDLE_CAPSULE = 254;
inline constexpr clipHandle_t CLIP_HANDLE_BOX = 255;

// ---- Loading and the clip map ------------------------------------------------

// Loads the clip map from the file named by name (a full path, "maps/%s.bsp").
// clientLoad is 1 for the client, 0 for the server; a client load of the name the
// server loaded last reuses that map. The map checksum goes to *checksumOut.
// Every failure is a drop error, and leaves no name stored.
void CM_LoadMap(const char* name, int32_t clientLoad, int32_t* checksumOut);
// Forgets the loaded map (its memory belongs to the hunk, which the caller clears).
void CM_ResetMap();

// ---- Handles and models ------------------------------------------------------

// The clip handle of inline model index (the index itself). Drop error unless
// 0 <= index < the model count.
clipHandle_t CM_InlineModel(int32_t index);
// Gives the temporary model the bounds mins..maxs. With capsule non-zero returns
// CLIP_HANDLE_CAPSULE and changes nothing else; otherwise also reshapes the box
// brush and returns CLIP_HANDLE_BOX. The handle is valid until the next call.
clipHandle_t CM_MakeTemporaryBox(const vec3_t mins, const vec3_t maxs, int32_t capsule);
// Copies a model's bounds. Bad handles are drop errors (as for the model lookup).
void CM_ClipModelBounds(clipHandle_t handle, vec3_t minsOut, vec3_t maxsOut);

// ---- Counts and per-leaf data ------------------------------------------------

int32_t CM_ClusterCount();
int32_t CM_InlineModelCount();
// The map's entity text, always zero-terminated ("" when no map is loaded).
const char* CM_EntityText();
// Cluster or area of a leaf (-1 for none). Drop error unless 0 <= leaf < leaf count.
int32_t CM_LeafCluster(int32_t leaf);
int32_t CM_LeafArea(int32_t leaf);

// ---- Point, leaf and box queries ---------------------------------------------

// The leaf holding point; 0 when no map is loaded.
int32_t CM_LeafAtPoint(const vec3_t point);
// Stores up to listSize numbers of the leaves the box touches into list and
// returns how many were stored. The last leaf reached that has a cluster (also
// one that no longer fitted) goes to *lastLeafOut (0 when none; may be null).
int32_t CM_LeavesInBox(const vec3_t mins, const vec3_t maxs, int32_t* list, int32_t listSize,
                       int32_t* lastLeafOut);
// Content flags at point in model (0 the world); 0 when no map is loaded. A bad
// handle is a drop error.
int32_t CM_ContentsAtPoint(const vec3_t point, clipHandle_t model);
// The same for the model placed at origin and turned by angles (pitch, yaw, roll
// in degrees).
int32_t CM_ContentsAtRotatedPoint(const vec3_t point, clipHandle_t model, const vec3_t origin,
                                  const vec3_t angles);

// ---- Traces ------------------------------------------------------------------
// (traces.cpp, capsule.cpp, patch_traces.cpp)

// What a trace reports. Bytecode modules receive it in their own memory, so the
// layout is fixed: 32-bit words in host order, floats IEEE single.
struct traceResult_t {
  int32_t solidThroughout;    // the whole move lies inside solid
  int32_t startedSolid;       // the start position is inside solid
  float completedFraction;    // 0 to 1; 1 = nothing hit
  float stopPosition[3];      // where the box's origin stopped
  clipPlane_t hitPlane;       // the plane hit, in world orientation
  int32_t hitSurfaceFlags;    // of the brush side or patch hit
  int32_t hitContents;        // of what was hit
  int32_t hitEntity;          // left 0 here; the server fills it
};
static_assert(sizeof(traceResult_t) == 56, "module record layout");
static_assert(offsetof(traceResult_t, solidThroughout) == 0);
static_assert(offsetof(traceResult_t, startedSolid) == 4);
static_assert(offsetof(traceResult_t, completedFraction) == 8);
static_assert(offsetof(traceResult_t, stopPosition) == 12);
static_assert(offsetof(traceResult_t, hitPlane) == 24);
static_assert(offsetof(traceResult_t, hitPlane) + offsetof(clipPlane_t, dist) == 36);
static_assert(offsetof(traceResult_t, hitPlane) + offsetof(clipPlane_t, type) == 40);
static_assert(offsetof(traceResult_t, hitPlane) + offsetof(clipPlane_t, signBits) == 41);
static_assert(offsetof(traceResult_t, hitSurfaceFlags) == 44);
static_assert(offsetof(traceResult_t, hitContents) == 48);
static_assert(offsetof(traceResult_t, hitEntity) == 52);
static_assert(std::is_trivially_copyable_v<traceResult_t>);

// Sweeps the box mins..maxs (null: a point) from start to end through model,
// which sits at the world origin unturned; only brushes and patches whose
// contents share a bit with contentMask count. capsule non-zero sweeps the
// upright capsule of the box instead. start equal to end is a position test. A
// bad handle (also the world with no map loaded) is a drop error.
void CM_TraceBox(traceResult_t* result, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 clipHandle_t model, int32_t contentMask, int32_t capsule);
// The same for model placed at origin and turned by angles (pitch, yaw, roll in
// degrees); start, end and the result are in world space.
void CM_TraceBoxPlaced(traceResult_t* result, const vec3_t start, const vec3_t end, const vec3_t mins,
                       const vec3_t maxs, clipHandle_t model, int32_t contentMask, const vec3_t origin,
                       const vec3_t angles, int32_t capsule);

// The four counters the frame loop prints and clears while com_showtrace is set.
struct cmTraceCounters_t {
  int32_t traces;        // every trace
  int32_t brushTraces;   // every brush swept
  int32_t patchTraces;   // every patch swept
  int32_t pointLookups;  // every walk of the tree to the leaf at a point
};
// The counts since the last reset.
cmTraceCounters_t CM_TraceCounters();
// Sets all four counts to 0.
void CM_ResetTraceCounters();

// ---- Patch debug drawing -----------------------------------------------------
// (patch_traces.cpp)

// Draws one convex polygon of numPoints points (x, y, z each) in the colour whose
// red, green and blue are bits 0, 1 and 2 of color. Keeps nothing of the points.
using debugPolygonDrawer_t = void (*)(int32_t color, int32_t numPoints, const float* points);
// With r_debugSurface 1, draws the facets of the patch a trace hit last (colour 4
// for the facet hit, 1 for the others), pushed out by cm_debugSize, and the patch
// builder's debug block (colour 2). Other values hand drawPolygon to the bot
// library's debug drawing.
void CM_EmitDebugPolygons(debugPolygonDrawer_t drawPolygon);
// The bot library's debug drawing, which the server installs: called by
// CM_EmitDebugPolygons with its drawer and r_debugSurface's value whenever that
// value is not 1. Null restores the null version, which draws nothing.
using botDebugDrawer_t = void (*)(debugPolygonDrawer_t drawPolygon, int32_t value);
void CM_SetBotDebugDrawer(botDebugDrawer_t drawer);
// Forgets the patch and facet captured for drawing (map reset and load).
void CM_ClearPatchDebug();

// ---- Areas, area portals and visibility ----------------------------------------
// (areas.cpp)

// The visibility row of cluster (cluster row bytes long; bit c & 7 of byte c >> 3
// set when cluster c may be visible). A cluster out of range, or a map without
// visibility data, gets the first row; null when no map is loaded. Read-only
// for the caller.
const uint8_t* CM_VisRowForCluster(int32_t cluster);
// Adds (open non-zero) or removes one reference of the portal between two areas,
// then re-floods. A negative area changes nothing. Drop errors: an area >= the
// area count, a reference count falling below 0 (already lowered).
void CM_AdjustAreaPortalState(int32_t area1, int32_t area2, int32_t open);
// 1 when the areas are joined through open portals (always with cm_noAreas), 0
// when not or when either is negative; drop error for an area >= the area count.
int32_t CM_AreasJoined(int32_t area1, int32_t area2);
// Sets the bits of every area joined to area (all bits of the span with
// cm_noAreas or area -1) in buffer, which holds bufferSize bytes; clears none.
// Returns the bytes written, (area count + 7) / 8 limited to bufferSize. Drop
// error for any other area outside 0 .. area count - 1.
int32_t CM_WriteConnectedAreaBits(uint8_t* buffer, int32_t bufferSize, int32_t area);
// Gives every area its flood number from the open portals (the loader and the
// portal changes call it). Drop error "FloodArea_r: reflooded" on uneven counts.
void CM_RefloodAreas();
