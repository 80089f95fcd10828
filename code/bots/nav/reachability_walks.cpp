// The creators of reachabilities that walk, swim or climb over the border of an
// area: swimming between liquid areas, walking across a shared floor edge, ladders,
// steps, barrier jumps, water jumps and drops off ledges. Every number comes from
// the navigation file, so a face without edges, a degenerate edge or a vertical
// plane is passed over instead of measured.
// May call: the link store and geometry, the spatial queries, the host's contents.
#include <cmath>
#include <utility>

#include "nav_internal.h"

// Index
//   Helpers
//   Swimming
//   Floor walk
//   Ladders
//   Steps, water jumps, barrier jumps and ledges between two areas
//   Ledge drops of one area

namespace {

// ---- Helpers ----

// World contents of water, slime and lava.
constexpr int32_t LIQUID_CONTENTS = 0x38;
constexpr float UP[3] = {0, 0, 1};

float distance(const float a[3], const float b[3]) {
  float d[3];
  vecSub(a, b, d);
  return std::sqrt(vecDot(d, d));
}

// Scales v to unit length; false (v unchanged) for a zero vector, which only a
// degenerate edge or a plane parallel to it gives.
bool normalize(float v[3]) {
  const float len = std::sqrt(vecDot(v, v));
  if (len == 0) {
    return false;
  }
  for (int32_t k = 0; k < 3; k++) {
    v[k] /= len;
  }
  return true;
}

// out = a + scale * b.
void madd(const float a[3], float scale, const float b[3], float out[3]) {
  for (int32_t k = 0; k < 3; k++) {
    out[k] = a[k] + scale * b[k];
  }
}

void copy(const float in[3], float out[3]) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

void midpoint(const float a[3], const float b[3], float out[3]) {
  for (int32_t k = 0; k < 3; k++) {
    out[k] = (a[k] + b[k]) * 0.5f;
  }
}

const navWorld_t& world() { return aasWorld(); }
const navMoveSettings_t& settings() { return aasWorld().moveSettings; }
const navAreaSettings_t& area(int32_t num) { return aasWorld().areaSettings[num]; }

int32_t faceEntry(int32_t areaNum, int32_t i) {
  const navWorld_t& w = world();
  return w.faceIndex[w.areas[areaNum].firstFace + i];
}

const navFace_t& faceOf(int32_t entry) { return world().faces[entry < 0 ? -entry : entry]; }

int32_t edgeEntry(const navFace_t& face, int32_t i) { return world().edgeIndex[face.firstEdge + i]; }

bool faceHoldsEdge(const navFace_t& face, int32_t edgeNum) {
  for (int32_t i = 0; i < face.numEdges; i++) {
    if (std::abs(edgeEntry(face, i)) == edgeNum) {
      return true;
    }
  }
  return false;
}

// The boxes of two areas overlap on the first `axes` axes, with a tolerance.
bool boxesNear(int32_t area1, int32_t area2, int32_t axes, float tolerance) {
  const navArea_t& a = world().areas[area1];
  const navArea_t& b = world().areas[area2];
  for (int32_t k = 0; k < axes; k++) {
    if (b.maxs[k] + tolerance < a.mins[k] || b.mins[k] - tolerance > a.maxs[k]) {
      return false;
    }
  }
  return true;
}

bool standing(int32_t num) { return (area(num).presenceType & PT_STANDING) != 0; }

// A link of the given fields in the list of `from`; false once the heap is spent.
bool addLink(int32_t from, int32_t to, int32_t faceNum, int32_t edgeNum, const float start[3], const float end[3],
             int32_t travelType, int32_t travelTime) {
  navReachLink_t* link = AAS_TakeReachLink();
  if (!link) {
    return false;
  }
  link->areaNum = to;
  link->faceNum = faceNum;
  link->edgeNum = edgeNum;
  copy(start, link->start);
  copy(end, link->end);
  link->travelType = travelType;
  link->travelTime = static_cast<uint16_t>(travelTime);
  AAS_AddReachLink(from, link);
  return true;
}

// Hundredths of a second for a fall of `height` onto `landing`, with the fall
// damage costs; the step creator may add both, the per-area ledge creator the
// first that applies.
int32_t fallTime(float height, int32_t landing, bool bothCosts) {
  const navMoveSettings_t& s = settings();
  const double fall = s.phys_gravity > 0 ? std::fabs(height) * 50.0 / s.phys_gravity : 0.0;
  int32_t time = static_cast<int32_t>(fall + s.rs_startwalkoffledge);
  if (area(landing).areaFlags & AF_LIQUID || area(landing).contents & AC_JUMP_PAD) {
    return time;
  }
  const float delta = AAS_LandingDelta(height);
  if (bothCosts) {
    if (delta > s.phys_falldelta5) {
      time += static_cast<int32_t>(s.rs_falldamage5);
    }
    if (delta > s.phys_falldelta10) {
      time += static_cast<int32_t>(s.rs_falldamage10);
    }
  } else if (delta > s.phys_falldelta5) {
    time += static_cast<int32_t>(s.rs_falldamage5);
  } else if (delta > s.phys_falldelta10) {
    time += static_cast<int32_t>(s.rs_falldamage10);
  }
  return time;
}

// Whether any area on the line from start to end is a cluster portal: a fall
// through one would join clusters the portal is meant to keep apart.
bool crossesClusterPortal(const float start[3], const float end[3]) {
  int32_t areas[10];
  const int32_t count = AAS_TraceAreas(start, end, areas, nullptr, 10);
  for (int32_t i = 0; i < count; i++) {
    if (area(areas[i]).contents & AC_CLUSTER_PORTAL) {
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Swimming ----

int32_t AAS_MakeSwimReach(int32_t area1, int32_t area2) {
  if (!(area(area1).areaFlags & AF_LIQUID) || !(area(area2).areaFlags & AF_LIQUID) || !standing(area2)) {
    return 0;
  }
  if (!boxesNear(area1, area2, 3, 10)) {
    return 0;
  }
  const navWorld_t& w = world();
  for (int32_t i = 0; i < w.areas[area1].numFaces; i++) {
    const int32_t entry1 = faceEntry(area1, i);
    for (int32_t j = 0; j < w.areas[area2].numFaces; j++) {
      if (std::abs(entry1) != std::abs(faceEntry(area2, j))) {
        continue;
      }
      if (faceOf(entry1).numEdges <= 0) {
        continue;
      }
      float mid[3];
      AAS_FaceMidpoint(entry1, mid);
      if (!(AAS_BspContents(mid) & LIQUID_CONTENTS)) {
        continue;
      }
      const navFace_t& face = faceOf(entry1);
      const navPlane_t& plane = w.planes[entry1 < 0 ? face.planeNum ^ 1 : face.planeNum];
      float end[3];
      madd(mid, -2, plane.normal, end);
      const int32_t time = 1 + (AAS_ComputeAreaVolume(area2) < 800 ? 200 : 0);
      return addLink(area1, area2, std::abs(entry1), 0, mid, end, TT_SWIM, time) ? 1 : 0;
    }
  }
  return 0;
}

// ---- Floor walk ----

int32_t AAS_MakeFloorWalkReach(int32_t area1, int32_t area2) {
  if (!(area(area1).areaFlags & AF_GROUNDED) || !(area(area2).areaFlags & AF_GROUNDED)) {
    return 0;
  }
  const navWorld_t& w = world();
  if (!boxesNear(area1, area2, 2, 10) || w.areas[area2].mins[2] > w.areas[area1].maxs[2]) {
    return 0;
  }
  float bestHeight = 99999;
  float bestLength = 0;
  int32_t bestEdge = 0;
  float bestStart[3] = {}, bestEnd[3] = {};
  for (int32_t i = 0; i < w.areas[area1].numFaces; i++) {
    const navFace_t& face1 = faceOf(faceEntry(area1, i));
    if (!(face1.faceFlags & FF_GROUND)) {
      continue;
    }
    for (int32_t j = 0; j < w.areas[area2].numFaces; j++) {
      const navFace_t& face2 = faceOf(faceEntry(area2, j));
      if (!(face2.faceFlags & FF_GROUND)) {
        continue;
      }
      for (int32_t k = 0; k < face1.numEdges; k++) {
        const int32_t e1 = edgeEntry(face1, k);
        for (int32_t l = 0; l < face2.numEdges; l++) {
          if (std::abs(e1) != std::abs(edgeEntry(face2, l))) {
            continue;
          }
          float first[3], second[3];
          reachEdgeVertices(e1, first, second);
          const float len = distance(first, second);
          float mid[3], along[3], dir[3];
          midpoint(first, second, mid);
          vecSub(first, second, along);
          vecCross(along, w.planes[face2.planeNum].normal, dir);
          if (len == 0 || !normalize(dir)) {
            continue;
          }
          float start[3], end[3];
          for (int32_t c = 0; c < 3; c++) {
            start[c] = static_cast<float>(static_cast<double>(mid[c]) + 0.1 * static_cast<double>(dir[c]));
          }
          madd(mid, 5, dir, end);
          end[2] += 0.125f;
          const float h = start[2];
          if (h < bestHeight || (h < bestHeight + 1 && len > bestLength)) {
            bestHeight = h;
            bestLength = len;
            bestEdge = e1;
            copy(start, bestStart);
            copy(end, bestEnd);
          }
        }
      }
    }
  }
  if (!bestEdge) {
    return 0;
  }
  int32_t time = 1;
  if (standing(area1) && !standing(area2)) {
    time = static_cast<int32_t>(1 + settings().rs_startcrouch);
  }
  return addLink(area1, area2, 0, bestEdge, bestStart, bestEnd, TT_WALK, time) ? 1 : 0;
}

// ---- Ladders ----

int32_t AAS_MakeLadderReach(int32_t area1, int32_t area2) {
  const navWorld_t& w = world();
  if (!(area(area1).areaFlags & AF_LADDER) || !(area(area2).areaFlags & AF_LADDER) ||
      w.areas[area1].numFaces <= 0) {
    return 0;
  }
  // The pair of ladder faces with the largest surfaces that share an edge.
  float best1 = -9999, best2 = -9999;
  int32_t entry1 = 0, entry2 = 0, shared = 0;
  for (int32_t i = 0; i < w.areas[area1].numFaces; i++) {
    const int32_t f1 = faceEntry(area1, i);
    const navFace_t& face1 = faceOf(f1);
    if (!(face1.faceFlags & FF_LADDER)) {
      continue;
    }
    for (int32_t j = 0; j < w.areas[area2].numFaces; j++) {
      const int32_t f2 = faceEntry(area2, j);
      const navFace_t& face2 = faceOf(f2);
      if (!(face2.faceFlags & FF_LADDER)) {
        continue;
      }
      int32_t edge = 0;
      for (int32_t k = 0; k < face1.numEdges && !edge; k++) {
        if (faceHoldsEdge(face2, std::abs(edgeEntry(face1, k)))) {
          edge = edgeEntry(face1, k);
        }
      }
      if (!edge) {
        continue;
      }
      const float s1 = AAS_FaceSurface(&face1);
      const float s2 = AAS_FaceSurface(&face2);
      if (s1 > best1 && s2 > best2) {
        best1 = s1;
        best2 = s2;
        entry1 = f1;
        entry2 = f2;
        shared = edge;
      }
    }
  }
  if (!shared) {
    return 0;
  }
  const navFace_t& face1 = faceOf(entry1);
  const navFace_t& face2 = faceOf(entry2);
  const float* n = w.planes[entry1 < 0 ? face1.planeNum ^ 1 : face1.planeNum].normal;
  const float* m = w.planes[entry2 < 0 ? face2.planeNum ^ 1 : face2.planeNum].normal;
  float first[3], second[3], along[3], dir[3];
  reachEdgeVertices(shared, first, second);
  vecSub(first, second, along);
  vecCross(along, n, dir);
  if (!normalize(dir) || std::fabs(n[2]) >= 0.1f) {
    return 0;
  }
  const int32_t edgeNum = std::abs(shared);
  float mid[3], pm[3], pp[3];
  midpoint(first, second, mid);
  madd(mid, -32, dir, pm);
  madd(mid, 32, dir, pp);
  if (std::fabs(m[2]) < 0.1f && vecDot(n, m) > 0.7f && std::fabs(second[2] - first[2]) < 0.7f) {
    // The ladder goes on through both areas.
    float end1[3], end2[3];
    madd(pp, -3, n, end1);
    madd(pm, -3, n, end2);
    if (!addLink(area1, area2, entry1, edgeNum, pm, end1, TT_LADDER, 10)) {
      return 0;
    }
    addLink(area2, area1, entry2, edgeNum, pp, end2, TT_LADDER, 10);
    return 1;
  }
  if (face2.faceFlags & FF_GROUND) {
    // The top of the ladder: up onto the floor, and back down over its edge.
    float end[3];
    madd(pp, -15, n, end);
    end[2] += 16;
    if (!addLink(area1, area2, entry1, edgeNum, pm, end, TT_LADDER, 10)) {
      return 0;
    }
    addLink(area2, area1, entry2, edgeNum, pp, pm, TT_LEDGE_DROP, 10);
    return 1;
  }
  // The foot of the ladder: down to the floor below its lowest edge, and a jump
  // back up onto the rungs.
  float low[3] = {};
  float lowZ = 99999;
  int32_t lowEdge = 0;
  for (int32_t i = 0; i < face1.numEdges; i++) {
    const navEdge_t& edge = w.edges[std::abs(edgeEntry(face1, i))];
    float mid2[3];
    midpoint(w.vertexes[edge.vertex[0]].v, w.vertexes[edge.vertex[1]].v, mid2);
    if (mid2[2] < lowZ) {
      lowZ = mid2[2];
      copy(mid2, low);
      lowEdge = std::abs(edgeEntry(face1, i));
    }
  }
  const float* wallNormal = w.planes[face1.planeNum].normal;
  float p[3];
  madd(low, 5, wallNormal, p);
  const float from[3] = {p[0], p[1], p[2] + 5};
  const float to[3] = {p[0], p[1], p[2] - 100};
  const navTrace_t trace = AAS_TraceBoundingBox(from, to, PT_STANDING, -1);
  const float q[3] = {trace.endPos[0], trace.endPos[1], trace.endPos[2] + 1};
  const int32_t floor = AAS_PointAreaNum(q);
  const navMoveSettings_t& s = settings();
  // Area 0 is solid: a trace that ends there found no floor to link.
  if (s.phys_gravity <= 0 || floor == 0 || floor == area1) {
    return 0;
  }
  for (int32_t i = 0; i < w.areas[floor].numFaces; i++) {
    const navFace_t& face = faceOf(faceEntry(floor, i));
    if ((face.faceFlags & FF_LADDER) && std::fabs(w.planes[face.planeNum].normal[2]) < 0.1f) {
      return 0;
    }
  }
  const float rise = s.phys_jumpvel / s.phys_gravity;
  const float jumpHeight = 0.5f * s.phys_gravity * rise * rise;
  if (AAS_HasReachLink(area1, floor) || AAS_HasReachLink(floor, area1) || (p[2] + 5) - q[2] >= jumpHeight) {
    return 0;
  }
  float back[3];
  madd(low, -5, wallNormal, back);
  back[2] += 10;
  if (!addLink(area1, floor, entry1, lowEdge, low, q, TT_LADDER, 10)) {
    return 0;
  }
  addLink(floor, area1, entry1, lowEdge, q, back, TT_JUMP, 10);
  return 1;
}

// ---- Steps, water jumps, barrier jumps and ledges between two areas ----

namespace {

// The best place of one class where the floor or liquid surface of area1 meets
// the floor of area2 on a common vertical line.
struct stepCandidate_t {
  bool found;
  float height;  // of area2's floor above area1's side
  float length;
  float start[3];
  float end[3];
  float normal[3];  // horizontal, out of area1
  int32_t edgeNum;
};

// One end of an edge, with its position along the shared line.
struct lineEnd_t {
  const float* point;
  double s;
};

// The height of the edge lo..hi at position s along the line.
float heightAt(const lineEnd_t& lo, const lineEnd_t& hi, double s) {
  if (hi.s == lo.s) {
    return lo.point[2];
  }
  return static_cast<float>(lo.point[2] + (s - lo.s) / (hi.s - lo.s) * (hi.point[2] - lo.point[2]));
}

struct stepPair_t {
  float start[3];
  float end[3];
};

// Offers the area1 edge P..Q against an area2 edge to a class.
void offerEdgePair(const float p[3], const float q[3], const float b0[3], const float b1[3], int32_t edgeNum,
                   stepCandidate_t* best) {
  float along[3], n[3];
  vecSub(q, p, along);
  vecCross(along, UP, n);
  if (!normalize(n)) {
    return;  // a vertical or degenerate edge has no wall line
  }
  const float d = vecDot(p, n);
  if (std::fabs(vecDot(b0, n) - d) > 0.1f || std::fabs(vecDot(b1, n) - d) > 0.1f) {
    return;
  }
  float t[3];
  vecCross(UP, n, t);
  const float tt = vecDot(t, t);
  auto pos = [&](const float x[3]) { return static_cast<double>(vecDot(x, t) / tt); };
  lineEnd_t aLo = {p, pos(p)}, aHi = {q, pos(q)};
  if (aHi.s < aLo.s) {
    std::swap(aLo, aHi);
  }
  lineEnd_t bLo = {b0, pos(b0)}, bHi = {b1, pos(b1)};
  if (bHi.s < bLo.s) {
    std::swap(bLo, bHi);
  }
  if (!(aHi.s > bLo.s && aLo.s < bHi.s)) {
    return;
  }
  stepPair_t low, high;
  if (std::fabs(aLo.s - bLo.s) < 0.5 && std::fabs(aHi.s - bHi.s) < 0.5) {
    copy(aLo.point, low.start);
    copy(bLo.point, low.end);
    copy(aHi.point, high.start);
    copy(bHi.point, high.end);
  } else {
    if (std::fabs(aLo.s - bLo.s) < 0.1) {
      copy(aLo.point, low.start);
      copy(bLo.point, low.end);
    } else if (aLo.s < bLo.s) {
      copy(bLo.point, low.start);
      low.start[2] = heightAt(aLo, aHi, bLo.s);
      copy(bLo.point, low.end);
    } else {
      copy(aLo.point, low.start);
      copy(aLo.point, low.end);
      low.end[2] = heightAt(bLo, bHi, aLo.s);
    }
    if (std::fabs(aHi.s - bHi.s) < 0.1) {
      copy(aHi.point, high.start);
      copy(bHi.point, high.end);
    } else if (aHi.s < bHi.s) {
      copy(aHi.point, high.start);
      copy(aHi.point, high.end);
      high.end[2] = heightAt(bLo, bHi, aHi.s);
    } else {
      copy(bHi.point, high.start);
      high.start[2] = heightAt(aLo, aHi, bHi.s);
      copy(bHi.point, high.end);
    }
  }
  const float lowHeight = low.end[2] - low.start[2];
  const float highHeight = high.end[2] - high.start[2];
  float start[3], end[3], h;
  if (std::fabs(lowHeight - highHeight) < 1) {
    midpoint(low.start, high.start, start);
    midpoint(low.end, high.end, end);
    h = lowHeight;
  } else {
    const stepPair_t& lower = lowHeight < highHeight ? low : high;
    copy(lower.start, start);
    copy(lower.end, end);
    h = lowHeight < highHeight ? lowHeight : highHeight;
  }
  const float length = distance(low.end, high.end);
  if (h < best->height || (h < best->height + 1 && length > best->length)) {
    best->found = true;
    best->height = h;
    best->length = length;
    copy(start, best->start);
    copy(end, best->end);
    copy(n, best->normal);
    best->edgeNum = edgeNum;
  }
}

// The ledge drop of a ground candidate h below: the landing must be reached
// falling straight down beside the edge, into area2, through no cluster portal.
int32_t makeStepLedgeDrop(int32_t area1, int32_t area2, const stepCandidate_t& ground) {
  const navMoveSettings_t& s = settings();
  const float h = ground.height;
  if (s.rs_maxfallheight != 0 && std::fabs(h) >= s.rs_maxfallheight) {
    return 0;
  }
  float landing[3];
  madd(ground.end, 2, ground.normal, landing);
  const float from[3] = {landing[0], landing[1], ground.start[2]};
  const float to[3] = {landing[0], landing[1], landing[2] + 4};
  const navTrace_t trace = AAS_TraceBoundingBox(from, to, PT_STANDING, -1);
  if (trace.startSolid || trace.fraction < 1) {
    return 0;
  }
  const float below[3] = {trace.endPos[0], trace.endPos[1], trace.endPos[2] + 1};
  if (AAS_PointAreaNum(below) != area2 || crossesClusterPortal(from, to)) {
    return 0;
  }
  return addLink(area1, area2, 0, ground.edgeNum, ground.start, landing, TT_LEDGE_DROP, fallTime(h, area2, true))
             ? 1
             : 0;
}

}  // namespace

int32_t AAS_MakeStepReach(int32_t area1, int32_t area2) {
  const int32_t usable = AF_GROUNDED | AF_LIQUID;
  if (!(area(area1).areaFlags & usable) || !(area(area2).areaFlags & usable) || !boxesNear(area1, area2, 2, 10)) {
    return 0;
  }
  const navWorld_t& w = world();
  stepCandidate_t ground = {false, 99999, 0, {}, {}, {}, 0};
  stepCandidate_t water = ground;
  for (int32_t i = 0; i < w.areas[area1].numFaces; i++) {
    const int32_t entry1 = faceEntry(area1, i);
    const navFace_t& face1 = faceOf(entry1);
    stepCandidate_t* best;
    if (face1.faceFlags & FF_GROUND) {
      best = &ground;
    } else {
      const navPlane_t& out = w.planes[entry1 >= 0 ? face1.planeNum ^ 1 : face1.planeNum];
      if (!(area(area1).areaFlags & AF_LIQUID) || out.normal[2] < 0.7f) {
        continue;
      }
      best = &water;
    }
    for (int32_t k = 0; k < face1.numEdges; k++) {
      const int32_t e1 = edgeEntry(face1, k);
      float first[3], second[3];
      reachEdgeVertices(e1, first, second);
      // The line runs so that its normal points out of area1.
      const bool reversed = best == &ground || entry1 < 0;
      const float* p = reversed ? second : first;
      const float* q = reversed ? first : second;
      for (int32_t j = 0; j < w.areas[area2].numFaces; j++) {
        const navFace_t& face2 = faceOf(faceEntry(area2, j));
        if (!(face2.faceFlags & FF_GROUND)) {
          continue;
        }
        for (int32_t l = 0; l < face2.numEdges; l++) {
          const navEdge_t& edge2 = w.edges[std::abs(edgeEntry(face2, l))];
          offerEdgePair(p, q, w.vertexes[edge2.vertex[0]].v, w.vertexes[edge2.vertex[1]].v, std::abs(e1), best);
        }
      }
    }
  }
  const navMoveSettings_t& s = settings();
  float start[3], end[3];
  if (ground.found) {
    madd(ground.start, 0.1f, ground.normal, start);
    madd(ground.end, 5, ground.normal, end);
  }
  if (ground.found && ground.height >= 0 && ground.height < s.phys_maxstep) {
    int32_t time = 0;
    if (standing(area1) && !standing(area2)) {
      time = static_cast<int32_t>(s.rs_startcrouch);
    }
    return addLink(area1, area2, 0, ground.edgeNum, start, end, TT_WALK, time) ? 1 : 0;
  }
  if (water.found) {
    float p[3];
    madd(water.end, -2, water.normal, p);
    p[2] -= s.phys_maxwaterjump;
    const int32_t below = AAS_PointAreaNum(p);
    if (below && (area(below).areaFlags & AF_LIQUID) && water.height < s.phys_maxwaterjump + 24 &&
        standing(area1) && standing(area2)) {
      float out[3];
      madd(water.end, 15, water.normal, out);
      return addLink(area1, area2, 0, water.edgeNum, water.start, out, TT_WATER_JUMP,
                     static_cast<int32_t>(s.rs_waterjump))
                 ? 1
                 : 0;
    }
  }
  if (!ground.found) {
    return 0;
  }
  const float h = ground.height;
  if (h > 0 && h < s.phys_maxbarrier && !(water.found && h - water.height >= 16) && standing(area1) &&
      standing(area2)) {
    return addLink(area1, area2, 0, ground.edgeNum, start, end, TT_BARRIER_JUMP,
                   static_cast<int32_t>(s.rs_barrierjump))
               ? 1
               : 0;
  }
  if (h < 0 && h > -s.phys_maxstep) {
    return addLink(area1, area2, 0, ground.edgeNum, start, end, TT_WALK, 1) ? 1 : 0;
  }
  if (h <= -s.phys_maxstep) {
    return makeStepLedgeDrop(area1, area2, ground);
  }
  return 0;
}

// ---- Ledge drops of one area ----

void AAS_MakeLedgeDropReaches(int32_t areaNum) {
  if (!(area(areaNum).areaFlags & AF_GROUNDED) || (area(areaNum).areaFlags & AF_LIQUID)) {
    return;
  }
  const navWorld_t& w = world();
  const navMoveSettings_t& s = settings();
  const navArea_t& a = w.areas[areaNum];
  for (int32_t i = 0; i < a.numFaces; i++) {
    const navFace_t& groundFace = faceOf(faceEntry(areaNum, i));
    if (!(groundFace.faceFlags & FF_GROUND)) {
      continue;
    }
    for (int32_t k = 0; k < groundFace.numEdges; k++) {
      const int32_t edge = edgeEntry(groundFace, k);
      for (int32_t j = 0; j < a.numFaces; j++) {
        const int32_t sideEntry = faceEntry(areaNum, j);
        const navFace_t& side = faceOf(sideEntry);
        if ((side.faceFlags & FF_GROUND) || !faceHoldsEdge(side, std::abs(edge))) {
          continue;
        }
        const int32_t other = side.frontArea != areaNum ? side.frontArea : side.backArea;
        if (area(other).areaFlags & AF_GROUNDED) {
          // The floor goes on behind the edge when the neighbour's face there is floor.
          const navFace_t* beyond = nullptr;
          for (int32_t f = 0; f < w.areas[other].numFaces && !beyond; f++) {
            const int32_t entry = faceEntry(other, f);
            if (std::abs(entry) != std::abs(sideEntry) && faceHoldsEdge(faceOf(entry), std::abs(edge))) {
              beyond = &faceOf(entry);
            }
          }
          if (!beyond || ((beyond->faceFlags & FF_SOLID) && (beyond->faceFlags & FF_GROUND))) {
            continue;
          }
        }
        float first[3], second[3], along[3], dir[3];
        reachEdgeVertices(edge, first, second);
        vecSub(first, second, along);
        vecCross(along, w.planes[groundFace.planeNum].normal, dir);
        if (!normalize(dir)) {
          continue;
        }
        float start[3];
        midpoint(first, second, start);
        madd(start, 8, dir, start);
        const float end[3] = {start[0], start[1], start[2] - 1000};
        const navTrace_t trace = AAS_TraceBoundingBox(start, end, PT_CROUCHED, -1);
        if (trace.startSolid) {
          continue;
        }
        const int32_t landing = AAS_PointAreaNum(trace.endPos);
        const float fall = std::fabs(start[2] - trace.endPos[2]);
        if (landing == areaNum || AAS_HasReachLink(areaNum, landing) ||
            !(area(landing).areaFlags & (AF_GROUNDED | AF_LIQUID)) ||
            (area(landing).contents & (AC_LAVA | AC_SLIME)) || crossesClusterPortal(start, end) ||
            (s.rs_maxfallheight != 0 && s.rs_maxfallheight < fall)) {
          continue;
        }
        if (!addLink(areaNum, landing, 0, edge, start, trace.endPos, TT_LEDGE_DROP, fallTime(fall, landing, false))) {
          return;
        }
      }
    }
  }
}
