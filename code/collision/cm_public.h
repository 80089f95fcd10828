// The collision model's public interface: loading the world map's clip data,
// clip handles and the temporary box, the small accessors, and the point, leaf
// and box queries. Traces, patches, areas and visibility add their entries here.
// May call: the core (errors, printing, cvars, hunk, maths, digests).
#pragma once

#include <cstdint>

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
