// Shared inside the collision model: the records of collision_testing.h (the clip
// map, its counters and cvars, the patch form, the windings) and the leaf walk of
// box queries.
// May call: the core (errors, printing, cvars, hunk, maths).
#pragma once

#ifndef CORVANE_BUILDING_COLLISION
#error "collision/local headers are private to code/collision"
#endif

#include <cstdint>

#include "collision_testing.h"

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
// store function. The caller raises the map's checkCount first. Needs a loaded map.
void walkBoxLeaves(leafCollector_t* collector, int32_t nodeNum);
