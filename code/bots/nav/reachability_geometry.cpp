// The measurements the reachability creators share: face surfaces, area volumes,
// face midpoints, the nearest pair of points between two edges, fall deltas and a
// few jump quantities. They read the world's arrays and movement settings only.
// May call: the spatial queries and the world record.
#include <cmath>

#include "nav_internal.h"

namespace {

float distance(const float a[3], const float b[3]) {
  float d[3];
  vecSub(a, b, d);
  return vecLength(d);
}

void copy(const float in[3], float out[3]) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

float gravity() { return aasWorld().moveSettings.phys_gravity; }

// The point of edge 2's line (P3 to P4, horizontally) that p projects to, with the
// height of plane there. False when the plane is vertical: it has no height there.
bool projectOntoEdgeLine(const float p[3], const float p3[3], const float p4[3], const navPlane_t* plane,
                         float out[3]) {
  // The test is for exactly zero, so a plane that is only nearly vertical still passes and can
  // give a very large height.
  if (plane->normal[2] == 0) {
    return false;
  }
  // An edge running straight along y has no finite slope, so it takes the other branch, where the
  // point keeps the edge's x and p's own y.
  const float dx = p4[0] - p3[0];
  if (dx != 0) {
    const float dy = p4[1] - p3[1];
    const float m = dy / dx;
    const float b = -p3[0] * m + p3[1];
    const float k = dx * m + dy * b;
    out[0] = (dx * p[0] + dy * p[1] + 0 * p[2] - k) / dx;
    out[1] = m * out[0] + b;
  } else {
    out[0] = p3[0];
    out[1] = p[1];
  }
  // Solves the plane equation for z at the x and y just found, which is the division a zero normal
  // z would break. With normal (0, 0, 1) and dist 64 the height is 64 wherever the point lies.
  out[2] = (plane->dist - (plane->normal[0] * out[0] + plane->normal[1] * out[1] + plane->normal[2] * 0)) /
           plane->normal[2];
  return true;
}

}  // namespace

// ---- Shared with the creators ----

void reachEdgeVertices(int32_t edgeEntry, float first[3], float second[3]) {
  // A negative entry means the edge is walked backwards, from vertex 1 to vertex 0. Honouring the
  // sign lets AAS_FaceSurface take a face's corners in order around its boundary.
  const navWorld_t& w = aasWorld();
  const navEdge_t& edge = w.edges[edgeEntry < 0 ? -edgeEntry : edgeEntry];
  const int32_t a = edgeEntry < 0 ? edge.vertex[1] : edge.vertex[0];
  const int32_t b = edgeEntry < 0 ? edge.vertex[0] : edge.vertex[1];
  copy(w.vertexes[a].v, first);
  copy(w.vertexes[b].v, second);
}

// ---- Surfaces, volumes, midpoints ----

float AAS_FaceSurface(const navFace_t* face) {
  // Fewer than three edges enclose no surface, and a null face also counts as zero.
  if (!face || face->numEdges < 3) {
    return 0;
  }
  const navWorld_t& w = aasWorld();
  float origin[3], unused[3];
  reachEdgeVertices(w.edgeIndex[face->firstEdge], origin, unused);
  float total = 0;
  // Fans triangles out from the first corner. The first and last edges touch that corner and would
  // add nothing, so they are skipped: a 10 by 10 square uses edges 1 and 2, two triangles of 50,
  // total 100. Each triangle adds a positive amount, so the sum is right only for a convex face.
  for (int32_t i = 1; i < face->numEdges - 1; i++) {
    float a[3], b[3], da[3], db[3], c[3];
    reachEdgeVertices(w.edgeIndex[face->firstEdge + i], a, b);
    vecSub(a, origin, da);
    vecSub(b, origin, db);
    vecCross(da, db, c);
    total += 0.5f * vecLength(c);
  }
  return total;
}

// Splits the area into pyramids that share one corner as their tip, with one face as the base of
// each. The area number is used as an index directly, so it must be valid.
float AAS_ComputeAreaVolume(int32_t area) {
  const navWorld_t& w = aasWorld();
  const navArea_t& a = w.areas[area];
  if (a.numFaces <= 0) {
    return 0;
  }
  const navFace_t& first = w.faces[std::abs(w.faceIndex[a.firstFace])];
  // A first face without edges gives no corner to measure from.
  if (first.numEdges <= 0) {
    return 0;
  }
  const int32_t firstEdge = std::abs(w.edgeIndex[first.firstEdge]);
  const float* corner = w.vertexes[w.edges[firstEdge].vertex[0]].v;
  float volume = 0;
  for (int32_t i = 0; i < a.numFaces; i++) {
    const navFace_t& face = w.faces[std::abs(w.faceIndex[a.firstFace + i])];
    // Picks the side of the plane whose normal points out of this area, which makes the height
    // below positive. The XOR relies on a plane and its opposite being stored as an even and odd
    // pair.
    const navPlane_t& plane = w.planes[face.backArea != area ? face.planeNum ^ 1 : face.planeNum];
    // The corner's distance to the plane times the surface is three times the pyramid's volume. In
    // a cube of side 10 the three faces touching the corner add 0 and the other three add 1000
    // each; 3000 / 3 gives 1000.
    volume += -(vecDot(corner, plane.normal) - plane.dist) * AAS_FaceSurface(&face);
  }
  return volume / 3;
}

// Averages the corners, which need not be the centre of mass of an uneven face. The sign of the
// entry does not matter here.
void AAS_FaceMidpoint(int32_t faceEntry, float point[3]) {
  const navWorld_t& w = aasWorld();
  const navFace_t& face = w.faces[faceEntry < 0 ? -faceEntry : faceEntry];
  point[0] = point[1] = point[2] = 0;
  // A face without edges has no midpoint; the origin stands in and callers skip such faces.
  if (face.numEdges <= 0) {
    return;
  }
  for (int32_t i = 0; i < face.numEdges; i++) {
    const navEdge_t& edge = w.edges[std::abs(w.edgeIndex[face.firstEdge + i])];
    for (int32_t k = 0; k < 3; k++) {
      point[k] += w.vertexes[edge.vertex[0]].v[k] + w.vertexes[edge.vertex[1]].v[k];
    }
  }
  // Around a closed boundary each corner is added twice, once for each edge that meets there. Four
  // edges add eight points, so the scale is 0.5 / 4 = 0.125.
  const float scale = 0.5f / static_cast<float>(face.numEdges);
  for (int32_t k = 0; k < 3; k++) {
    point[k] *= scale;
  }
}

float AAS_AreaGroundSurface(int32_t area) {
  const navWorld_t& w = aasWorld();
  const navArea_t& a = w.areas[area];
  float surface = 0;
  for (int32_t i = 0; i < a.numFaces; i++) {
    const navFace_t& face = w.faces[std::abs(w.faceIndex[a.firstFace + i])];
    // The true surface of the face is added, not its horizontal shadow, so a sloped floor counts
    // for more than a level one over the same ground.
    if (face.faceFlags & FF_GROUND) {
      surface += AAS_FaceSurface(&face);
    }
  }
  return surface;
}

// ---- Edge pairs ----

float AAS_NearestEdgePair(const float p1[3], const float p2[3], const float p3[3], const float p4[3],
                          const navPlane_t* plane1, const navPlane_t* plane2, float bestStart1[3],
                          float bestEnd1[3], float bestDist, float bestStart2[3], float bestEnd2[3]) {
  // The four candidates are each endpoint of one edge paired with its projection onto the other.
  // Starts lie on edge 1 and ends on edge 2. The best points and bestDist carry over from earlier
  // calls, so a caller searching many edges must pass the returned distance back in with the same
  // four points.
  float r[4][3];
  bool projected[4];
  projected[0] = projectOntoEdgeLine(p1, p3, p4, plane2, r[0]);
  projected[1] = projectOntoEdgeLine(p2, p3, p4, plane2, r[1]);
  projected[2] = projectOntoEdgeLine(p3, p1, p2, plane1, r[2]);
  projected[3] = projectOntoEdgeLine(p4, p1, p2, plane1, r[3]);
  const float* starts[4] = {p1, p2, r[2], r[3]};
  const float* ends[4] = {r[0], r[1], p3, p4};
  // The edge a candidate's projected point must lie on.
  const float* edgeA[4] = {p3, p3, p1, p1};
  const float* edgeB[4] = {p4, p4, p2, p2};
  bool counted = false;
  for (int32_t c = 0; c < 4; c++) {
    if (!projected[c]) {
      continue;
    }
    float qa[3], qb[3];
    vecSub(r[c], edgeA[c], qa);
    vecSub(r[c], edgeB[c], qb);
    // The vectors from the edge's two ends to the point are opposed only when the point lies
    // between them. On an edge from 0 to 10, a point at 4 gives 4 * -6 = -24 and stays; one at 12
    // gives 12 * 2 = 24 and is dropped.
    if (vecDot(qa, qb) > 0) {
      continue;
    }
    counted = true;
    const float* s = starts[c];
    const float* e = ends[c];
    const float d = distance(e, s);
    // A tie within half a unit leaves bestDist alone, so a run of ties cannot make the reference
    // distance drift.
    if (bestDist - 0.5 < d && d < bestDist + 0.5) {
      // As good as the best: keep the two points farthest apart on each side, so
      // the midpoint lands in the middle of the shared stretch.
      const float spread = distance(bestStart2, bestStart1);
      // The stored point nearer to s is the one that may be replaced, and only if that widens the
      // pair. With both at 0, a tie at 10 moves one there; a later tie at 4 changes nothing, and
      // the midpoint is 5.
      if (distance(s, bestStart1) <= distance(s, bestStart2)) {
        if (spread < distance(s, bestStart2)) {
          copy(s, bestStart1);
        }
      } else if (spread < distance(s, bestStart1)) {
        copy(s, bestStart2);
      }
      const float endSpread = distance(bestEnd2, bestEnd1);
      if (distance(e, bestEnd1) > distance(e, bestEnd2)) {
        if (distance(e, bestEnd1) > endSpread) {
          copy(e, bestEnd2);
        }
      } else if (distance(e, bestEnd2) > endSpread) {
        copy(e, bestEnd1);
      }
    } else if (d < bestDist) {
      copy(s, bestStart1);
      copy(s, bestStart2);
      copy(e, bestEnd1);
      copy(e, bestEnd2);
      bestDist = d;
    }
  }
  // Corner against corner is tried only when no projection fell within its edge. Ties are not
  // widened here; only a strictly smaller distance replaces the best.
  if (!counted) {
    const float* pairs[4][2] = {{p1, p3}, {p1, p4}, {p2, p3}, {p2, p4}};
    for (const auto& pair : pairs) {
      const float d = distance(pair[1], pair[0]);
      if (d < bestDist) {
        copy(pair[0], bestStart1);
        copy(pair[0], bestStart2);
        copy(pair[1], bestEnd1);
        copy(pair[1], bestEnd2);
        bestDist = d;
      }
    }
  }
  return bestDist;
}

// ---- Falls and jumps ----

float AAS_LandingDelta(float height) {
  const float g = gravity();
  if (g <= 0) {
    return 0;  // nothing falls, nothing lands hard
  }
  // Falling from rest gives a squared speed of 2 * g * height. At gravity 800 a drop of 200 gives
  // 320000, so a delta of 32. The sign of height is ignored.
  const float t = std::sqrt(2 * std::fabs(height) / g);
  const float v = t * g;
  return v * v * 0.0001f;
}

float AAS_PointDistance(const float a[3], const float b[3]) { return distance(b, a); }

float AAS_VectorLen(const float v[3]) { return vecLength(v); }

int32_t AAS_FixedJumpApex() {
  const float g = gravity();
  if (g <= 0) {
    return 0;
  }
  // Works out as about 150000 / g, cut to a whole number: at gravity 800 that is 187.5, returned
  // as 187.
  const float t = 547.722534f / g;
  return static_cast<int32_t>(0.5f * g * t * t);
}

float AAS_RiseHeight(float speed) {
  const float g = gravity();
  if (g <= 0) {
    return 0;
  }
  // Time to the top is speed / g, so the height equals speed squared over 2 * g: 270 at gravity
  // 800 rises about 45.6.
  const float t = speed / g;
  return 0.5f * g * t * t;
}

float AAS_MaxJumpReach(float speed) {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  const float g = s.phys_gravity;
  if (g <= 0) {
    return 0;
  }
  // Adds the time to rise to the time to fall rs_maxjumpfallheight from the top, all flown at the
  // greatest horizontal speed. Gravity divides both terms, hence the early return.
  return (speed / g + std::sqrt(s.rs_maxjumpfallheight / (0.5f * g))) * s.phys_maxvelocity;
}

uint16_t AAS_JumpApexTime() {
  const navMoveSettings_t& s = aasWorld().moveSettings;
  if (s.phys_gravity <= 0) {
    return 0;
  }
  // Counts tenths of a second, rounded down: a jump velocity of 270 at gravity 800 gives 270 / 80
  // = 3.375, so 3.
  return static_cast<uint16_t>(static_cast<int32_t>(s.phys_jumpvel / (s.phys_gravity * 0.1f)));
}

// Points equal to a or b count as between. A point off the line also passes if it lies within the
// sphere that has a and b at opposite ends.
int32_t AAS_PointBetween(const float p[3], const float a[3], const float b[3]) {
  float pa[3], pb[3];
  vecSub(p, a, pa);
  vecSub(p, b, pb);
  return vecDot(pa, pb) <= 0;
}

void AAS_PointMidway(const float a[3], const float b[3], float m[3]) {
  for (int32_t k = 0; k < 3; k++) {
    m[k] = (a[k] + b[k]) * 0.5f;
  }
}

// Answers 1 when the space past the landing is outside the areas, or is an area with neither
// ground nor liquid. Only the horizontal direction matters; if start and end coincide
// horizontally, the direction stays zero and the probes stay at end.
int32_t AAS_GapBeyondLanding(const float start[3], const float end[3]) {
  float dir[3] = {end[0] - start[0], end[1] - start[1], 0};
  const float len = vecLength(dir);
  if (len > 0) {
    dir[0] /= len;
    dir[1] /= len;
  }
  float p[3] = {end[0] + 48 * dir[0], end[1] + 48 * dir[1], end[2]};
  // The second probe, 16 units higher, keeps a small rise in the floor from being taken for a
  // blocked landing.
  const float raised[3] = {p[0], p[1], p[2] + 16};
  if (!AAS_PointAreaNum(p) && !AAS_PointAreaNum(raised)) {
    return 1;
  }
  p[0] = end[0] + 64 * dir[0];
  p[1] = end[1] + 64 * dir[1];
  const int32_t area = AAS_PointAreaNum(p);
  // Being outside the areas counts against the landing only at 48 units; at 64 it does not.
  if (!area) {
    return 0;
  }
  return !(aasWorld().areaSettings[area].areaFlags & (AF_GROUNDED | AF_LIQUID));
}
