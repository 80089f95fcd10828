// Point, leaf and box queries on the loaded clip map: the leaf holding a point,
// the leaves a box touches, and the content flags at a point in the world or in
// one model, optionally placed and turned.
// May call: the core's maths and the handle lookup of the loader.
#include "collision_internal.h"

namespace {

// Distance beyond a brush's bounds at which a point still gets the side tests.
constexpr float boundsEpsilon = 0.125f;

// Kept here rather than called across files: these loops run for every query.
inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The leaf at point; the map must have nodes. Counts one point lookup.
int32_t walkToLeaf(const vec3_t point) {
  const collisionMap_t& cm = cmMap();
  cmCounters().pointLookups++;
  int32_t num = 0;
  while (num >= 0) {
    const clipNode_t& node = cm.nodes[num];
    const clipPlane_t& plane = *node.plane;
    const float d = plane.type < 3 ? point[plane.type] - plane.dist
                                   : dot3(plane.normal, point) - plane.dist;
    num = d < 0 ? node.children[1] : node.children[0];
  }
  return -1 - num;
}

void storeLeafNumber(leafCollector_t* collector, int32_t leafNum) {
  const collisionMap_t& cm = cmMap();
  if (cm.leafs[leafNum].cluster != -1) {
    collector->lastLeaf = leafNum;
  }
  if (collector->count < collector->maxCount) {
    collector->list[collector->count++] = leafNum;
  } else {
    collector->overflowed = 1;
  }
}

// A point on a side counts as inside; one strictly in front of any side is out.
bool pointInBrush(const vec3_t point, const clipBrush_t& brush) {
  for (int32_t i = 0; i < 3; i++) {
    if (brush.bounds[1][i] < point[i] - boundsEpsilon || brush.bounds[0][i] > point[i] + boundsEpsilon) {
      return false;
    }
  }
  for (int32_t i = 0; i < brush.numSides; i++) {
    const clipPlane_t& plane = *brush.sides[i].plane;
    if (dot3(plane.normal, point) > plane.dist) {
      return false;
    }
  }
  return true;
}

}  // namespace

void walkBoxLeaves(leafCollector_t* collector, int32_t nodeNum) {
  const collisionMap_t& cm = cmMap();
  // Recurses into the front child of every crossing plane and loops down the back.
  while (nodeNum >= 0) {
    const clipNode_t& node = cm.nodes[nodeNum];
    const int32_t side = K_BoxPlaneSide(collector->bounds[0], collector->bounds[1], node.plane);
    if (side == 1) {
      nodeNum = node.children[0];
    } else if (side == 2) {
      nodeNum = node.children[1];
    } else {
      walkBoxLeaves(collector, node.children[0]);
      nodeNum = node.children[1];
    }
  }
  collector->store(collector, -1 - nodeNum);
}

int32_t CM_LeafAtPoint(const vec3_t point) {
  const collisionMap_t& cm = cmMap();
  if (cm.numNodes == 0) {
    return 0;
  }
  return walkToLeaf(point);
}

int32_t CM_LeavesInBox(const vec3_t mins, const vec3_t maxs, int32_t* list, int32_t listSize,
                       int32_t* lastLeafOut) {
  collisionMap_t& cm = cmMap();
  cm.checkCount++;
  leafCollector_t collector{};
  collector.maxCount = listSize;
  collector.list = list;
  K_CopyVector(mins, collector.bounds[0]);
  K_CopyVector(maxs, collector.bounds[1]);
  collector.store = storeLeafNumber;
  if (cm.numNodes > 0) {
    walkBoxLeaves(&collector, 0);
  }
  if (lastLeafOut) {
    *lastLeafOut = collector.lastLeaf;
  }
  return collector.count;
}

int32_t CM_ContentsAtPoint(const vec3_t point, clipHandle_t model) {
  const collisionMap_t& cm = cmMap();
  if (cm.numNodes == 0) {
    return 0;
  }
  const clipLeaf_t* leaf;
  if (model) {
    leaf = &CM_ClipHandleToModel(model)->leaf;
  } else {
    leaf = &cm.leafs[walkToLeaf(point)];
  }
  int32_t contents = 0;
  for (int32_t k = 0; k < leaf->numLeafBrushes; k++) {
    const clipBrush_t& brush = cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    if (pointInBrush(point, brush)) {
      contents |= brush.contents;
    }
  }
  return contents;
}

int32_t CM_ContentsAtRotatedPoint(const vec3_t point, clipHandle_t model, const vec3_t origin,
                                  const vec3_t angles) {
  vec3_t local;
  K_SubtractVectors(point, origin, local);
  if (model != CLIP_HANDLE_BOX && (angles[0] != 0 || angles[1] != 0 || angles[2] != 0)) {
    vec3_t forward;
    vec3_t right;
    vec3_t up;
    K_AnglesToVectors(angles, forward, right, up);
    const vec3_t turned = {K_VectorDot(local, forward), -K_VectorDot(local, right), K_VectorDot(local, up)};
    K_CopyVector(turned, local);
  }
  return CM_ContentsAtPoint(local, model);
}
