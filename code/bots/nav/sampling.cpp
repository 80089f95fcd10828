// Spatial queries over the navigation tree: the area at a point, the areas along
// a line, box traces that stop where a presence type may not go, faces that hold
// a point, and the small plane and area helpers the movement code uses.
// May call: the entity links and the world geometry forwarders; the library's print.
#include <cmath>
#include <cstring>

#include "nav_internal.h"

namespace {

// Rows are picked by AAS_PresenceTypeBoundingBox, not by the PT_ value itself: row 1 for standing,
// row 2 for crouched. The two boxes share their mins and differ only in the top, 32 against 8.
constexpr float PRESENCE_MINS[3][3] = {{0, 0, 0}, {-15, -15, -24}, {-15, -15, -24}};
constexpr float PRESENCE_MAXS[3][3] = {{0, 0, 0}, {15, 15, 32}, {15, 15, 8}};
// Distance in world units that AAS_TraceBoundingBox keeps between a split point and its plane, and
// by which it pulls a blocked end position back along the line.
constexpr float TRACE_BACKOFF = 0.125f;
constexpr int32_t ENTITY_TRACE_MASK = 0x10001;  // solid and player clip

// A stretch of the traced line still to be walked, with the subtree it lies in. nodeNum above 0 is
// a node, below 0 a negated area number, and 0 is solid. planeNum is the plane crossed to reach
// start, 0 for the first piece.
struct tracePiece_t {
  float start[3];
  float end[3];
  int32_t planeNum;
  int32_t nodeNum;
};

float planeDistance(const navPlane_t& plane, const float p[3]) { return vecDot(plane.normal, p) - plane.dist; }

void lerp(const float a[3], const float b[3], float frac, float out[3]) {
  for (int32_t i = 0; i < 3; i++) {
    out[i] = a[i] + frac * (b[i] - a[i]);
  }
}

// Area 0 stands for no area, so valid numbers run from 1 to numAreas - 1.
bool areaInRange(int32_t area) { return area > 0 && area < aasWorld().numAreas; }

}  // namespace

// The type must equal one PT_ value exactly: a mask of both, 2 | 4 = 6, counts as unknown. An
// unknown type still gets the crouched box, so mins and maxs are filled on every path that
// returns.
void AAS_PresenceTypeBoundingBox(int32_t presenceType, float mins[3], float maxs[3]) {
  int32_t index;
  if (presenceType == PT_STANDING) {
    index = 1;
  } else if (presenceType == PT_CROUCHED) {
    index = 2;
  } else {
    botPrint(BOTPRINT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
    index = 2;
  }
  std::memcpy(mins, PRESENCE_MINS[index], sizeof(PRESENCE_MINS[index]));
  std::memcpy(maxs, PRESENCE_MAXS[index], sizeof(PRESENCE_MAXS[index]));
}

// Walks from the root, node 1, choosing one child at each plane until the number is no longer
// positive. A child of -7 ends the walk and returns 7; a child of 0 is solid and returns 0.
int32_t AAS_PointAreaNum(const float point[3]) {
  const navWorld_t& w = aasWorld();
  if (!w.loaded) {
    botPrint(BOTPRINT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
    return 0;
  }
  // The loader refused any tree with a cycle, so the walk ends.
  int32_t num = 1;
  while (num > 0) {
    const navNode_t& node = w.nodes[num];
    // A point exactly on the plane goes to child 1, the back side.
    num = node.children[planeDistance(w.planes[node.planeNum], point) > 0 ? 0 : 1];
  }
  return -num;
}

// Turns a point into one map-wide index over the areas that have reachabilities: the area's number
// inside its cluster plus the reachable areas of all earlier clusters. A null point asks for the
// total instead, the sum over the clusters.
int32_t AAS_ReachAreaIndexAtPoint(const float point[3]) {
  const navWorld_t& w = aasWorld();
  // The check is on ready, not loaded, because the cluster numbers used below are built after
  // loading, just before ready is set.
  if (!w.ready) {
    return 0;
  }
  if (!point) {
    int32_t total = 0;
    for (int32_t c = 0; c < w.numClusters; c++) {
      total += w.clusters[c].numReachAreas;
    }
    return total;
  }
  const int32_t area = AAS_PointAreaNum(point);
  if (!area || w.areaSettings[area].numReach <= 0) {
    return 0;
  }
  int32_t cluster = w.areaSettings[area].cluster;
  int32_t index = w.areaSettings[area].clusterAreaNum;
  // A negative cluster names a portal, an area shared by two clusters: -3 means portals[3]. It is
  // counted in its front cluster with the number it has there, so it gets one index and not two.
  if (cluster < 0) {
    const navPortal_t& portal = w.portals[-cluster];
    cluster = portal.frontCluster;
    index = portal.clusterAreaNum[0];
  }
  // With reachable counts 0, 10 and 5, local number 4 in cluster 2 becomes 4 + 0 + 10 = 14.
  for (int32_t c = 0; c < cluster; c++) {
    index += w.clusters[c].numReachAreas;
  }
  return index;
}

// Lists the areas in the order the line meets them, with the point of entry for each when points
// is not null. The return value is the number of entries written. An area spread over several
// leaves can appear more than once, as nothing removes repeats.
int32_t AAS_TraceAreas(const float start[3], const float end[3], int32_t* areas, float (*points)[3],
                       int32_t maxAreas) {
  const navWorld_t& w = aasWorld();
  // A module's maximum below 1 leaves no room for the first entry.
  if (maxAreas < 1) {
    return 0;
  }
  // Set before the loaded check, so a caller who reads the first entry finds 0 when no area was
  // met.
  areas[0] = 0;
  if (!w.loaded) {
    return 0;
  }
  tracePiece_t stack[NAV_TRACE_STACK];
  int32_t depth = 0;
  int32_t count = 0;
  tracePiece_t& first = stack[depth++];
  std::memcpy(first.start, start, sizeof(first.start));
  std::memcpy(first.end, end, sizeof(first.end));
  first.planeNum = 0;
  first.nodeNum = 1;
  while (depth > 0) {
    // Taken by value, because the pushes below reuse the slot it came from.
    const tracePiece_t piece = stack[--depth];
    if (piece.nodeNum < 0) {
      if (points) {
        std::memcpy(points[count], piece.start, sizeof(points[count]));
      }
      areas[count++] = -piece.nodeNum;
      // Checked right after the store, so the next write cannot pass the end of areas or points.
      if (count >= maxAreas) {
        return count;
      }
      continue;
    }
    // Solid space is skipped and the walk goes on behind it, whereas AAS_TraceBoundingBox stops
    // there.
    if (piece.nodeNum == 0) {
      continue;
    }
    const navNode_t& node = w.nodes[piece.nodeNum];
    const navPlane_t& plane = w.planes[node.planeNum];
    const float front = planeDistance(plane, piece.start);
    const float back = planeDistance(plane, piece.end);
    // A piece wholly on one side is pushed back with just the child changed, so the depth does not
    // grow. Ends on the plane count as behind it, as in AAS_PointAreaNum.
    if (front > 0 && back > 0) {
      stack[depth++] = {{piece.start[0], piece.start[1], piece.start[2]},
                        {piece.end[0], piece.end[1], piece.end[2]}, piece.planeNum, node.children[0]};
      continue;
    }
    if (front <= 0 && back <= 0) {
      stack[depth++] = {{piece.start[0], piece.start[1], piece.start[2]},
                        {piece.end[0], piece.end[1], piece.end[2]}, piece.planeNum, node.children[1]};
      continue;
    }
    // The piece is already popped, and a split pushes two, so two free slots are needed. On
    // overflow the areas found so far are still returned.
    if (depth + 2 > NAV_TRACE_STACK) {
      botPrint(BOTPRINT_ERROR, "AAS_TraceAreas: stack overflow\n");
      return count;
    }
    // Just one of the two distances is above 0 here, so the divisor is not zero. Front 30 and back
    // -10 give 30 / 40 = 0.75.
    float frac = front / (front - back);
    frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
    float mid[3];
    lerp(piece.start, piece.end, frac, mid);
    const int32_t side = front < 0 ? 1 : 0;
    // The far part goes on first and the near part on top, so the near part is popped next. This
    // order is what sorts the areas from start to end.
    tracePiece_t& far = stack[depth++];
    std::memcpy(far.start, mid, sizeof(mid));
    std::memcpy(far.end, piece.end, sizeof(far.end));
    far.planeNum = node.planeNum;
    far.nodeNum = node.children[!side];
    tracePiece_t& near = stack[depth++];
    std::memcpy(near.start, piece.start, sizeof(near.start));
    std::memcpy(near.end, mid, sizeof(mid));
    near.planeNum = piece.planeNum;
    near.nodeNum = node.children[side];
  }
  return count;
}

// Returns the size of the filled record, or 0 with info untouched when it is null or the area is
// out of range.
int32_t AAS_AreaInfo(int32_t area, navAreaInfo_t* info) {
  const navWorld_t& w = aasWorld();
  if (!info) {
    return 0;
  }
  if (!areaInRange(area)) {
    botPrint(BOTPRINT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", area);
    return 0;
  }
  const navAreaSettings_t& s = w.areaSettings[area];
  const navArea_t& a = w.areas[area];
  info->contents = s.contents;
  info->flags = s.areaFlags;
  info->presenceType = s.presenceType;
  info->cluster = s.cluster;
  std::memcpy(info->mins, a.mins, sizeof(info->mins));
  std::memcpy(info->maxs, a.maxs, sizeof(info->maxs));
  std::memcpy(info->center, a.center, sizeof(info->center));
  return static_cast<int32_t>(sizeof(navAreaInfo_t));
}

// Moves a point, not a box, through the tree: the box is accounted for by the presence types
// stored with the areas, and the line stops at solid or at an area lacking the asked bit. The real
// box is used only against entities, which are tested when passEnt is 0 or more.
navTrace_t AAS_TraceBoundingBox(const float start[3], const float end[3], int32_t presenceType, int32_t passEnt) {
  const navWorld_t& w = aasWorld();
  navTrace_t trace = {};
  if (!w.loaded) {
    return trace;
  }
  tracePiece_t stack[NAV_TRACE_STACK];
  int32_t depth = 0;
  tracePiece_t& first = stack[depth++];
  std::memcpy(first.start, start, sizeof(first.start));
  std::memcpy(first.end, end, sizeof(first.end));
  first.planeNum = 0;
  first.nodeNum = 1;
  float whole[3];
  // Kept from the unsplit line, since fractions must be measured against its full length and not
  // against a piece.
  for (int32_t i = 0; i < 3; i++) {
    whole[i] = end[i] - start[i];
  }
  while (depth > 0) {
    // The piece is copied but stays on the stack. Its slot is rewritten when the walk goes down a
    // child and is dropped once an area has been passed.
    tracePiece_t piece = stack[depth - 1];
    const int32_t num = piece.nodeNum;
    const int32_t area = num < 0 ? -num : 0;
    // Testing for 0 first keeps solid space from being looked up as area 0.
    if (num <= 0 && (num == 0 || !(w.areaSettings[area].presenceType & presenceType))) {
      float dir[3] = {0, 0, 0};
      // The exact comparison works because near pieces copy the start unchanged: a piece that
      // still begins there was blocked before any movement.
      if (piece.start[0] == start[0] && piece.start[1] == start[1] && piece.start[2] == start[2]) {
        trace.startSolid = 1;
        trace.fraction = 0;
      } else {
        trace.startSolid = 0;
        float done[3];
        for (int32_t i = 0; i < 3; i++) {
          dir[i] = whole[i];
          done[i] = piece.start[i] - start[i];
        }
        const float total = vecLength(whole);
        // Measured before the pull-back below. A block 40 units along a line of 100 gives fraction
        // 0.4, while endPos lies at 39.875.
        trace.fraction = total > 0 ? vecLength(done) / total : 0;
        const float dirLength = vecLength(dir);
        if (dirLength > 0) {
          for (int32_t i = 0; i < 3; i++) {
            piece.start[i] -= TRACE_BACKOFF * dir[i] / dirLength;
          }
        }
      }
      std::memcpy(trace.endPos, piece.start, sizeof(trace.endPos));
      trace.entityNum = 0;
      trace.area = area;
      trace.planeNum = piece.planeNum;
      // Planes come in pairs that face opposite ways, numbered n and n ^ 1, such as 6 and 7. The
      // one facing against the movement is reported. For a blocked start dir is zero, so the
      // number stays as it is.
      if (vecDot(dir, w.planes[piece.planeNum].normal) > 0) {
        trace.planeNum ^= 1;
      }
      return trace;
    }
    if (num < 0) {
      // Tests just the stretch inside this area. Areas are visited from start to end, so a hit
      // here ends the trace before later areas are looked at.
      if (passEnt >= 0 && AAS_AreaEntityCollision(area, piece.start, piece.end, presenceType, passEnt, &trace)) {
        // The collision test fills endPos but no fraction, so it is worked out here over the whole
        // line.
        if (!trace.startSolid) {
          float done[3];
          for (int32_t i = 0; i < 3; i++) {
            done[i] = trace.endPos[i] - start[i];
          }
          const float total = vecLength(whole);
          trace.fraction = total > 0 ? vecLength(done) / total : 0;
        }
        return trace;
      }
      // AAS_TraceEndFace later searches the faces of this area for the one that stopped the trace.
      trace.lastArea = area;
      depth--;
      continue;
    }
    const navNode_t& node = w.nodes[num];
    const navPlane_t& plane = w.planes[node.planeNum];
    float front = planeDistance(plane, piece.start);
    const float back = planeDistance(plane, piece.end);
    // Distance 0 counts as in front here, unlike in AAS_PointAreaNum and AAS_TraceAreas.
    if (front >= 0 && back >= 0) {
      stack[depth - 1].nodeNum = node.children[0];
      continue;
    }
    if (front < 0 && back < 0) {
      stack[depth - 1].nodeNum = node.children[1];
      continue;
    }
    // The far part takes over the current slot, so a split needs one more slot, not two.
    if (depth + 1 > NAV_TRACE_STACK) {
      botPrint(BOTPRINT_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
      return trace;
    }
    if (front == back) {
      front -= 0.001f;
    }
    // Moves the split 0.125 towards the start's side of the plane. Front 10 and back -10 give
    // 9.875 / 20 = 0.49375, which leaves mid 0.125 in front.
    float frac = front < 0 ? (front + TRACE_BACKOFF) / (front - back) : (front - TRACE_BACKOFF) / (front - back);
    // A start closer to the plane than the back-off gives a negative value: front 0.1 and back
    // -9.9 give -0.0025, raised to 0.001 so that the split still lies between the ends.
    frac = frac < 0 ? 0.001f : frac > 1 ? 0.999f : frac;
    float mid[3];
    lerp(piece.start, piece.end, frac, mid);
    const int32_t side = front < 0 ? 1 : 0;
    // Written over the current piece, whose end is already right. The plane just crossed is
    // recorded, so that a block at its start can name it.
    tracePiece_t& far = stack[depth - 1];
    std::memcpy(far.start, mid, sizeof(mid));
    far.planeNum = node.planeNum;
    far.nodeNum = node.children[!side];
    tracePiece_t& near = stack[depth++];
    std::memcpy(near.start, piece.start, sizeof(near.start));
    std::memcpy(near.end, mid, sizeof(mid));
    near.planeNum = piece.planeNum;
    near.nodeNum = node.children[side];
  }
  // The line is free.
  trace.startSolid = 0;
  // lastArea is not reset and names the last area passed.
  trace.fraction = 1;
  std::memcpy(trace.endPos, end, sizeof(trace.endPos));
  trace.entityNum = 0;
  trace.area = 0;
  trace.planeNum = 0;
  return trace;
}

// A negative result is a negated portal number, as for areas that two clusters share; 0 is
// returned for a bad area number.
int32_t AAS_AreaCluster(int32_t area) {
  if (!areaInRange(area)) {
    botPrint(BOTPRINT_ERROR, "AAS_AreaCluster: invalid area number\n");
    return 0;
  }
  return aasWorld().areaSettings[area].cluster;
}

// A failure gives 0, which has no PT_ bit set and so differs from PT_NONE, which is 1.
int32_t AAS_AreaPresenceType(int32_t area) {
  if (!aasWorld().loaded) {
    return 0;
  }
  if (!areaInRange(area)) {
    botPrint(BOTPRINT_ERROR, "AAS_AreaPresenceType: invalid area number\n");
    return 0;
  }
  return aasWorld().areaSettings[area].presenceType;
}

// Solid space gives PT_NONE, while a world that is not loaded gives 0.
int32_t AAS_PointPresenceType(const float point[3]) {
  if (!aasWorld().loaded) {
    return 0;
  }
  const int32_t area = AAS_PointAreaNum(point);
  return area ? aasWorld().areaSettings[area].presenceType : PT_NONE;
}

// Tests one stretch of the line against the entities linked to the area, using the box of the
// presence type. trace is written only on a hit, and its fraction is left to the caller.
int32_t AAS_AreaEntityCollision(int32_t area, const float start[3], const float end[3], int32_t presenceType,
                                int32_t passEnt, navTrace_t* trace) {
  float mins[3], maxs[3];
  AAS_PresenceTypeBoundingBox(presenceType, mins, maxs);
  // Most areas a trace crosses hold no entity: nothing to set up for them.
  if (aasWorld().areaEntityLinks[area] == nullptr) {
    return 0;
  }
  botTrace_t best;
  std::memset(&best, 0, 80);  // as a whole 80 bytes and the last word: see AAS_BspTraceEntity
  best.hitEntity = 0;
  best.completedFraction = 1;
  bool hit = false;
  for (const navLink_t* link = aasWorld().areaEntityLinks[area]; link; link = link->nextInArea) {
    if (link->entityNum == passEnt) {
      continue;
    }
    // A hit does not end the loop. The same record goes into every call, so later entities are
    // tested against the result so far.
    if (AAS_BspTraceEntity(link->entityNum, start, mins, maxs, end, ENTITY_TRACE_MASK, &best)) {
      hit = true;
    }
  }
  if (!hit) {
    return 0;
  }
  trace->startSolid = best.startedSolid;
  std::memcpy(trace->endPos, best.stopPosition, sizeof(trace->endPos));
  trace->entityNum = best.hitEntity;
  // The stop came from an entity, so no area or plane is named.
  trace->area = 0;
  trace->planeNum = 0;
  return 1;
}

// Checks the point against every edge, using a vector that lies in the face and points inward.
// Height above the face plays no part. That vector is as long as the edge, so epsilon is not a
// plain distance: 0.01 on an edge of 64 units allows 0.01 / 64.
int32_t AAS_PointInsideFace(int32_t faceNum, const float normal[3], const float point[3], float epsilon) {
  const navWorld_t& w = aasWorld();
  if (!w.loaded || faceNum <= 0 || faceNum >= w.numFaces) {
    return 0;
  }
  const navFace_t& face = w.faces[faceNum];
  for (int32_t i = 0; i < face.numEdges; i++) {
    // A negative entry walks the edge backwards: -12 is edge 12 from vertex[1] to vertex[0]. This
    // keeps one winding round the face, on which the inward direction depends.
    const int32_t entry = w.edgeIndex[face.firstEdge + i];
    const navEdge_t& edge = w.edges[entry < 0 ? -entry : entry];
    const float* a = w.vertexes[edge.vertex[entry < 0 ? 1 : 0]].v;
    const float* b = w.vertexes[edge.vertex[entry < 0 ? 0 : 1]].v;
    const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    // The cross product of edge and normal. An edge (0, 64, 0) with normal (0, 0, 1) gives (64, 0,
    // 0), so a point 10 units along x scores 640 and one at -1 scores -64, outside.
    const float sep[3] = {ab[1] * normal[2] - ab[2] * normal[1], ab[2] * normal[0] - ab[0] * normal[2],
                          ab[0] * normal[1] - ab[1] * normal[0]};
    const float ap[3] = {point[0] - a[0], point[1] - a[1], point[2] - a[2]};
    if (vecDot(ap, sep) < -epsilon) {
      return 0;
    }
  }
  return 1;
}

int32_t AAS_InsideFace(int32_t faceNum, const float point[3], float epsilon) {
  const navWorld_t& w = aasWorld();
  // Needed here as well as in AAS_PointInsideFace, because the face is read before that call.
  if (!w.loaded || faceNum <= 0 || faceNum >= w.numFaces) {
    return 0;
  }
  return AAS_PointInsideFace(faceNum, w.planes[w.faces[faceNum].planeNum].normal, point, epsilon);
}

// Finds the ground face directly above or below the point, whatever the height difference.
const navFace_t* AAS_AreaGroundFace(int32_t area, const float point[3]) {
  const navWorld_t& w = aasWorld();
  if (!w.loaded || !areaInRange(area)) {
    return nullptr;
  }
  const navArea_t& a = w.areas[area];
  for (int32_t i = 0; i < a.numFaces; i++) {
    const int32_t entry = w.faceIndex[a.firstFace + i];
    const int32_t faceNum = entry < 0 ? -entry : entry;
    const navFace_t& face = w.faces[faceNum];
    if (!(face.faceFlags & FF_GROUND)) {
      continue;
    }
    const float up[3] = {0, 0, 1};
    const float down[3] = {0, 0, -1};
    // A vertical normal makes the edge test ignore z, so slopes are judged by their outline from
    // above. Its sign follows the plane, or the winding would turn inside out.
    const float* normal = w.planes[face.planeNum].normal[2] < 0 ? down : up;
    if (AAS_PointInsideFace(faceNum, normal, point, 0.01f)) {
      return &face;
    }
  }
  return nullptr;
}

// Finds the face a trace ran into, among those of the last area it passed. Null after a blocked
// start or when no area was passed.
const navFace_t* AAS_TraceEndFace(const navTrace_t* trace) {
  const navWorld_t& w = aasWorld();
  if (!w.loaded || trace->startSolid || !areaInRange(trace->lastArea)) {
    return nullptr;
  }
  const navArea_t& a = w.areas[trace->lastArea];
  for (int32_t i = 0; i < a.numFaces; i++) {
    const int32_t entry = w.faceIndex[a.firstFace + i];
    const int32_t faceNum = entry < 0 ? -entry : entry;
    const navFace_t& face = w.faces[faceNum];
    // Shifting out the lowest bit treats both planes of a pair as one: 6 and 7 give 3. endPos
    // stops short of the plane, which the inside test tolerates.
    if ((face.planeNum >> 1) == (trace->planeNum >> 1) && AAS_InsideFace(faceNum, trace->endPos, 0.01f)) {
      return &face;
    }
  }
  return nullptr;
}

// Checks nothing: the world must be loaded and faceNum valid.
void AAS_FacePlane(int32_t faceNum, float normal[3], float* dist) {
  const navWorld_t& w = aasWorld();
  const navPlane_t& plane = w.planes[w.faces[faceNum].planeNum];
  std::memcpy(normal, plane.normal, sizeof(plane.normal));
  *dist = plane.dist;
}

// The result points into the world's own plane array, so the caller must not free it.
const navPlane_t* AAS_PlaneFromNum(int32_t planeNum) {
  const navWorld_t& w = aasWorld();
  if (!w.loaded || planeNum < 0 || planeNum >= w.numPlanes) {
    return nullptr;
  }
  return &w.planes[planeNum];
}

// Picks the box corner farthest against the normal for side 0, or farthest along it otherwise, and
// returns its negated offset. Normal (0, 0, 1) with the standing box gives 24 for side 0 and -32
// for side 1. Components within 0.001 of zero add nothing.
float AAS_BoxOriginDistanceFromPlane(const float normal[3], const float mins[3], const float maxs[3], int32_t side) {
  float corner[3];
  for (int32_t i = 0; i < 3; i++) {
    const bool up = side ? normal[i] > 0.001f : normal[i] < -0.001f;
    const bool down = side ? normal[i] < -0.001f : normal[i] > 0.001f;
    corner[i] = up ? maxs[i] : down ? mins[i] : 0;
  }
  return -vecDot(corner, normal);
}

// Projects onto the endless line, so the result may lie beyond either end. Returns the distance
// between the two ends, which lets a caller judge that.
float AAS_ProjectOntoLine(const float point[3], const float lineStart[3], const float lineEnd[3],
                          float projection[3]) {
  float dir[3] = {lineEnd[0] - lineStart[0], lineEnd[1] - lineStart[1], lineEnd[2] - lineStart[2]};
  const float len = vecLength(dir);
  // With equal ends dir stays zero, so the projection is lineStart and the result is 0.
  if (len > 0) {
    for (float& d : dir) {
      d /= len;
    }
  }
  const float v[3] = {point[0] - lineStart[0], point[1] - lineStart[1], point[2] - lineStart[2]};
  const float t = vecDot(v, dir);
  for (int32_t i = 0; i < 3; i++) {
    projection[i] = lineStart[i] + dir[i] * t;
  }
  return len;
}
