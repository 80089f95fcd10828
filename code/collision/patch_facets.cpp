// The collision form of curved patches: the control grid subdivided until it
// lies on the curve, then cut into convex facets bounded by border and bevel
// planes, copied to the hunk for the patch traces.
// May call: the error routine and printing, the hunk, the maths helpers and the
// windings.
//
//   Grid    wrap test, column subdivision, duplicate columns, transposing
//   Planes  the shared plane table: triangle, edge and bevel planes
//   Facets  borders and their sides, validation, bevels, the cell walk
//   Entry points  CM_GeneratePatchFacets, patchDebugBlock
#include <cmath>
#include <cstdint>
#include <cstring>

#include "collision_internal.h"
#include "core/common.h"
#include "core/hunk.h"

namespace {

// Tolerances, compared in double precision as distances in map units.
constexpr double POINT_EPSILON = 0.1;      // wrap test and duplicate columns (inclusive)
constexpr float SUBDIVIDE_DISTANCE = 16.0f;
constexpr double PLANE_TRI_EPSILON = 0.1;  // a point on a triangle plane (inclusive)
constexpr double ON_EPSILON = 0.1;         // a facet corner on a border plane
constexpr double NORMAL_EPSILON = 0.0001;  // plane equality (strict)
constexpr double DIST_EPSILON = 0.02;
constexpr float EDGE_PLANE_LIFT = 4.0f;
constexpr float CHOP_EPSILON = 0.1f;
constexpr double BEVEL_BEHIND_EPSILON = 0.1;
constexpr float MIN_EDGE_LENGTH = 0.5f;
// How far from a bevel's dist (or its negation) an equal plane's dist can lie:
// DIST_EPSILON, with room for the rounding of the float difference.
constexpr double DIST_REACH = 2 * DIST_EPSILON;
constexpr double DIST_SIGNS[2] = {1.0, -1.0};
constexpr float AXIS_DIRECTIONS[2] = {1.0f, -1.0f};

// Sides of a cell, and the two ways out of its diagonal.
enum cellEdge_t : int32_t {
  EDGE_TOP = 0,
  EDGE_RIGHT = 1,
  EDGE_BOTTOM = 2,
  EDGE_LEFT = 3,
  EDGE_DIAGONAL_0 = 4,  // out of triangle 0
  EDGE_DIAGONAL_1 = 5,  // out of triangle 1
};

struct patchGrid_t {
  int32_t width;       // points per row
  int32_t height;      // points per column
  int32_t wrapWidth;   // the grid closes on itself along a row
  int32_t wrapHeight;  // ... along a column
  float points[MAX_GRID_SIZE][MAX_GRID_SIZE][3];  // [column][row]
};

// Everything one build works in. The grid and the tables are large, so they stay
// out of the stack; every build starts them afresh.
struct patchBuildState_t {
  patchGrid_t grid;
  int32_t gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];  // the two triangle planes of each cell
  int32_t numPlanes;
  facetPlane_t planes[MAX_PATCH_PLANES];
  // The planes with a dist that is a number, in order of dist, so that a bevel's
  // plane is looked up among the few within reach of its dist.
  int32_t numByDist;
  float byDistDist[MAX_PATCH_PLANES];
  int32_t byDistPlane[MAX_PATCH_PLANES];
  int32_t numFacets;
  patchFacet_t facets[MAX_FACETS];
  // The windings the build holds while it calls code that may raise a drop
  // error; a build cut short leaves them here, and the next build frees them.
  pointWinding_t* facetWinding;
  pointWinding_t* bevelWinding;
  patchDebugBlock_t debugBlock;  // set once, kept for the life of the process
};

patchBuildState_t patch;

bool within(float value, double epsilon) { return std::fabs(static_cast<double>(value)) <= epsilon; }

void releaseHeldWindings() {
  if (patch.facetWinding) {
    FreeWinding(patch.facetWinding);
    patch.facetWinding = nullptr;
  }
  if (patch.bevelWinding) {
    FreeWinding(patch.bevelWinding);
    patch.bevelWinding = nullptr;
  }
}

void crossProduct(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

int32_t signBitsOf(const float* normal) {
  int32_t bits = 0;
  for (int32_t j = 0; j < 3; j++) {
    if (normal[j] < 0.0f) {
      bits |= 1 << j;
    }
  }
  return bits;
}

void copyPlane(const float* from, float* to) { std::memcpy(to, from, sizeof(float) * 4); }

void reversePlane(float* plane) {
  for (int32_t j = 0; j < 4; j++) {
    plane[j] = -plane[j];
  }
}

// ---- Grid ----------------------------------------------------------------------

bool pointsAgree(const float* a, const float* b) {
  for (int32_t k = 0; k < 3; k++) {
    if (!within(a[k] - b[k], POINT_EPSILON)) {
      return false;
    }
  }
  return true;
}

void setGridWrapWidth(patchGrid_t* grid) {
  grid->wrapWidth = 1;
  for (int32_t j = 0; j < grid->height; j++) {
    if (!pointsAgree(grid->points[0][j], grid->points[grid->width - 1][j])) {
      grid->wrapWidth = 0;
      return;
    }
  }
}

void removeColumn(patchGrid_t* grid, int32_t column) {
  for (int32_t j = 0; j < grid->height; j++) {
    for (int32_t k = column + 1; k < grid->width; k++) {
      K_CopyVector(grid->points[k][j], grid->points[k - 1][j]);
    }
  }
  grid->width--;
}

// Whether the curve through a, b, c strays 16 units or more from the chord at
// its middle.
bool needsSubdivision(const float* a, const float* b, const float* c) {
  vec3_t delta;
  for (int32_t k = 0; k < 3; k++) {
    const float curveMid = 0.5f * (0.5f * (a[k] + b[k]) + 0.5f * (b[k] + c[k]));
    const float chordMid = 0.5f * (a[k] + c[k]);
    delta[k] = curveMid - chordMid;
  }
  return std::sqrt(K_VectorDot(delta, delta)) >= SUBDIVIDE_DISTANCE;
}

// Columns i, i + 1, i + 2 are an interpolating, an approximating and the next
// interpolating column: either the approximating one goes, or the segment is
// split in two and its first half examined again.
void subdivideGridColumns(patchGrid_t* grid) {
  for (int32_t i = 0; i < grid->width - 2;) {
    bool split = false;
    for (int32_t j = 0; j < grid->height && !split; j++) {
      split = needsSubdivision(grid->points[i][j], grid->points[i + 1][j], grid->points[i + 2][j]);
    }
    if (!split) {
      removeColumn(grid, i + 1);
      i++;
      continue;
    }
    // Coordinates that never converge (huge or infinite ones) keep splitting;
    // the grid's fixed size ends that here.
    if (grid->width + 2 > MAX_GRID_SIZE) {
      Com_RaiseError(ERRKIND_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
    }
    for (int32_t j = 0; j < grid->height; j++) {
      vec3_t a, b, c;
      K_CopyVector(grid->points[i][j], a);
      K_CopyVector(grid->points[i + 1][j], b);
      K_CopyVector(grid->points[i + 2][j], c);
      for (int32_t k = grid->width - 1; k > i + 1; k--) {
        K_CopyVector(grid->points[k][j], grid->points[k + 2][j]);
      }
      for (int32_t k = 0; k < 3; k++) {
        const float first = 0.5f * (a[k] + b[k]);
        const float second = 0.5f * (b[k] + c[k]);
        grid->points[i + 1][j][k] = first;
        grid->points[i + 3][j][k] = second;
        grid->points[i + 2][j][k] = 0.5f * (first + second);
      }
    }
    grid->width += 2;
  }
}

void removeDuplicateColumns(patchGrid_t* grid) {
  for (int32_t i = 0; i < grid->width - 1;) {
    bool same = true;
    for (int32_t j = 0; j < grid->height && same; j++) {
      same = pointsAgree(grid->points[i][j], grid->points[i + 1][j]);
    }
    if (same) {
      removeColumn(grid, i + 1);
    } else {
      i++;
    }
  }
}

void transposeGrid(patchGrid_t* grid) {
  const int32_t size = grid->width > grid->height ? grid->width : grid->height;
  for (int32_t i = 0; i < size; i++) {
    for (int32_t j = i + 1; j < size; j++) {
      vec3_t temp;
      K_CopyVector(grid->points[i][j], temp);
      K_CopyVector(grid->points[j][i], grid->points[i][j]);
      K_CopyVector(temp, grid->points[j][i]);
    }
  }
  const int32_t width = grid->width;
  grid->width = grid->height;
  grid->height = width;
  grid->wrapHeight = grid->wrapWidth;
  grid->wrapWidth = 0;
}

// ---- Planes ----------------------------------------------------------------------

int32_t addPlane(const float* plane) {
  if (patch.numPlanes == MAX_PATCH_PLANES) {
    Com_RaiseError(ERRKIND_DROP, "MAX_PATCH_PLANES");
  }
  facetPlane_t& added = patch.planes[patch.numPlanes];
  copyPlane(plane, added.plane);
  added.signBits = signBitsOf(plane);
  // A NaN dist equals nothing and has no place in the order.
  const float dist = plane[3];
  if (dist == dist) {
    int32_t at = patch.numByDist;
    while (at > 0 && patch.byDistDist[at - 1] > dist) {
      patch.byDistDist[at] = patch.byDistDist[at - 1];
      patch.byDistPlane[at] = patch.byDistPlane[at - 1];
      at--;
    }
    patch.byDistDist[at] = dist;
    patch.byDistPlane[at] = patch.numPlanes;
    patch.numByDist++;
  }
  return patch.numPlanes++;
}

// The first entry of the dist order at or above dist.
int32_t firstByDistFrom(double dist) {
  int32_t low = 0;
  int32_t high = patch.numByDist;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (static_cast<double>(patch.byDistDist[mid]) < dist) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

bool onPlane(const float* point, const float* plane) {
  return within(K_VectorDot(point, plane) - plane[3], PLANE_TRI_EPSILON);
}

// The plane of a triangle, shared with every earlier triangle that lies on it
// within the tolerance; -1 for three points on a line.
int32_t findOrAddPatchPlane(const float* p1, const float* p2, const float* p3) {
  clipPlane_t found;
  if (!K_PlaneFromTriangle(&found, p1, p2, p3)) {
    return -1;
  }
  for (int32_t i = 0; i < patch.numPlanes; i++) {
    const float* plane = patch.planes[i].plane;
    if (K_VectorDot(found.normal, plane) >= 0.0f && onPlane(p1, plane) && onPlane(p2, plane) &&
        onPlane(p3, plane)) {
      return i;
    }
  }
  const float plane[4] = {found.normal[0], found.normal[1], found.normal[2], found.dist};
  return addPlane(plane);
}

// Every normal component within NORMAL_EPSILON and the dist within
// DIST_EPSILON of plane, or (sign -1) of plane reversed: t - (-p) is exactly
// t + p. The dist goes first: it tells most planes apart.
bool samePlane(const float* tablePlane, const float* plane, float sign) {
  if (!(std::fabs(static_cast<double>(tablePlane[3] - sign * plane[3])) < DIST_EPSILON)) {
    return false;
  }
  for (int32_t j = 0; j < 3; j++) {
    if (!(std::fabs(static_cast<double>(tablePlane[j] - sign * plane[j])) < NORMAL_EPSILON)) {
      return false;
    }
  }
  return true;
}

// Equal to plane as it is (flipped 0) or reversed (flipped 1).
bool planeEqual(const float* tablePlane, const float* plane, int32_t* flipped) {
  if (samePlane(tablePlane, plane, 1.0f)) {
    *flipped = 0;
    return true;
  }
  if (samePlane(tablePlane, plane, -1.0f)) {
    *flipped = 1;
    return true;
  }
  return false;
}

// The first plane of the table equal to plane (as it is or reversed), else a new
// one. Only planes whose dist lies within reach of plane's dist or of its
// negation can be equal, so those are the ones tried; the lowest index among
// them is the first of the table.
int32_t findOrAddBevelPlane(const float* plane, int32_t* flippedOut) {
  int32_t found = -1;
  int32_t foundFlipped = 0;
  for (const double sign : DIST_SIGNS) {
    const double centre = sign * static_cast<double>(plane[3]);
    for (int32_t k = firstByDistFrom(centre - DIST_REACH);
         k < patch.numByDist && static_cast<double>(patch.byDistDist[k]) <= centre + DIST_REACH; k++) {
      const int32_t i = patch.byDistPlane[k];
      int32_t flipped;
      if ((found == -1 || i < found) && planeEqual(patch.planes[i].plane, plane, &flipped)) {
        found = i;
        foundFlipped = flipped;
      }
    }
  }
  if (found != -1) {
    *flippedOut = foundFlipped;
    return found;
  }
  *flippedOut = 0;
  return addPlane(plane);
}

// A triangle plane of the cell to stand edge planes on: the one asked for, else
// the other one.
int32_t gridPlane(int32_t i, int32_t j, int32_t triangle) {
  int32_t plane = patch.gridPlanes[i][j][triangle];
  if (plane != -1) {
    return plane;
  }
  plane = patch.gridPlanes[i][j][!triangle];
  if (plane != -1) {
    return plane;
  }
  Com_PrintMessage("WARNING: CM_GridPlane unresolvable\n");
  return -1;
}

// A plane through an edge of the cell, standing on the cell: its third point is
// lifted off the cell along the normal of a triangle plane.
int32_t edgePlane(int32_t i, int32_t j, cellEdge_t edge) {
  float(*p)[MAX_GRID_SIZE][3] = patch.grid.points;
  const float* p1;
  const float* p2;
  const float* lifted;
  int32_t triangle;
  switch (edge) {
    case EDGE_TOP:
      p1 = p[i][j], p2 = p[i + 1][j], lifted = p[i][j], triangle = 0;
      break;
    case EDGE_RIGHT:
      p1 = p[i + 1][j], p2 = p[i + 1][j + 1], lifted = p[i + 1][j], triangle = 0;
      break;
    case EDGE_BOTTOM:
      p1 = p[i + 1][j + 1], p2 = p[i][j + 1], lifted = p[i][j + 1], triangle = 1;
      break;
    case EDGE_LEFT:
      p1 = p[i][j + 1], p2 = p[i][j], lifted = p[i][j], triangle = 1;
      break;
    case EDGE_DIAGONAL_0:
      p1 = p[i + 1][j + 1], p2 = p[i][j], lifted = p[i + 1][j + 1], triangle = 0;
      break;
    case EDGE_DIAGONAL_1:
    default:
      p1 = p[i][j], p2 = p[i + 1][j + 1], lifted = p[i][j], triangle = 1;
      break;
  }
  const int32_t reference = gridPlane(i, j, triangle);
  if (reference == -1) {
    return -1;
  }
  vec3_t up;
  K_VectorMultiplyAdd(lifted, EDGE_PLANE_LIFT, patch.planes[reference].plane, up);
  return findOrAddPatchPlane(p1, p2, up);
}

// ---- Facets ----------------------------------------------------------------------

// A border plane as facet windings are clipped by it: turned so that the facet
// lies in front.
void borderForClipping(const patchFacet_t* facet, int32_t border, float* plane) {
  copyPlane(patch.planes[facet->borderPlanes[border]].plane, plane);
  if (!facet->borderInward[border]) {
    reversePlane(plane);
  }
}

void setBorderInward(patchFacet_t* facet, const float* const* corners, int32_t numCorners, int32_t i, int32_t j) {
  for (int32_t k = 0; k < facet->numBorders; k++) {
    int32_t front = 0;
    int32_t back = 0;
    if (facet->borderPlanes[k] != -1) {
      const float* plane = patch.planes[facet->borderPlanes[k]].plane;
      for (int32_t l = 0; l < numCorners; l++) {
        const float d = K_VectorDot(corners[l], plane) - plane[3];
        if (d > ON_EPSILON) {
          front++;
        } else if (d < -ON_EPSILON) {
          back++;
        }
      }
    }
    if (front && !back) {
      facet->borderInward[k] = 1;
    } else if (back && !front) {
      facet->borderInward[k] = 0;
    } else if (!front && !back) {
      facet->borderPlanes[k] = -1;  // the facet lies in the border: no border at all
    } else {
      // The border cuts the facet, which a convex facet never allows.
      Com_PrintDevMessage("WARNING: CM_SetBorderInward: mixed plane sides\n");
      facet->borderInward[k] = 0;
      if (!patch.debugBlock.isSet) {
        patch.debugBlock.isSet = 1;
        K_CopyVector(patch.grid.points[i][j], patch.debugBlock.points[0]);
        K_CopyVector(patch.grid.points[i + 1][j], patch.debugBlock.points[1]);
        K_CopyVector(patch.grid.points[i + 1][j + 1], patch.debugBlock.points[2]);
        K_CopyVector(patch.grid.points[i][j + 1], patch.debugBlock.points[3]);
      }
    }
  }
}

// Lays a huge square on the facet's surface plane into patch.facetWinding and
// cuts it by the borders (every one, or all but copies of the surface plane);
// false when a border is missing or nothing is left.
bool chopFacetWinding(const patchFacet_t* facet, bool skipSurfaceCopies) {
  const float* surface = patch.planes[facet->surfacePlane].plane;
  patch.facetWinding = BaseWindingForPlane(surface, surface[3]);
  for (int32_t k = 0; k < facet->numBorders && patch.facetWinding; k++) {
    if (skipSurfaceCopies && facet->borderPlanes[k] == facet->surfacePlane) {
      continue;
    }
    if (facet->borderPlanes[k] == -1) {
      return false;
    }
    float plane[4];
    borderForClipping(facet, k, plane);
    ClipWindingInPlace(&patch.facetWinding, plane, plane[3], CHOP_EPSILON);
  }
  return patch.facetWinding != nullptr;
}

bool facetHasArea(const patchFacet_t* facet) {
  if (facet->surfacePlane == -1) {
    return false;
  }
  const bool chopped = chopFacetWinding(facet, false);
  if (!chopped) {
    releaseHeldWindings();
    return false;
  }
  vec3_t mins, maxs;
  boundsOfWinding(patch.facetWinding, mins, maxs);
  releaseHeldWindings();
  // A facet reaching past the map is missing a border.
  for (int32_t j = 0; j < 3; j++) {
    if (maxs[j] - mins[j] > MAX_MAP_BOUNDS || mins[j] >= MAX_MAP_BOUNDS || maxs[j] <= -MAX_MAP_BOUNDS) {
      return false;
    }
  }
  return true;
}

bool isSurfaceOrBorder(const patchFacet_t* facet, const float* plane) {
  int32_t flipped;
  if (planeEqual(patch.planes[facet->surfacePlane].plane, plane, &flipped)) {
    return true;
  }
  for (int32_t k = 0; k < facet->numBorders; k++) {
    if (planeEqual(patch.planes[facet->borderPlanes[k]].plane, plane, &flipped)) {
      return true;
    }
  }
  return false;
}

bool roomForBorder(const patchFacet_t* facet) {
  if (facet->numBorders >= MAX_FACET_BORDERS) {
    Com_PrintMessage("ERROR: too many bevels\n");
    return false;
  }
  return true;
}

// Snaps a direction within the normal tolerance of an axis onto it.
void snapAxialNormal(vec3_t normal) {
  for (int32_t i = 0; i < 3; i++) {
    for (const float axis : AXIS_DIRECTIONS) {
      if (std::fabs(static_cast<double>(normal[i] - axis)) < NORMAL_EPSILON) {
        normal[0] = normal[1] = normal[2] = 0.0f;
        normal[i] = axis;
        return;
      }
    }
  }
}

// Planes that keep a box from catching on the facet's edges and corners: the
// axial planes of its bounds and the planes along its edges that hold the whole
// facet behind them; last, the surface plane again as the back face.
void addFacetBevels(patchFacet_t* facet) {
  if (!chopFacetWinding(facet, true)) {
    releaseHeldWindings();
    return;
  }
  const pointWinding_t* w = patch.facetWinding;
  vec3_t mins, maxs;
  boundsOfWinding(w, mins, maxs);

  int32_t flipped;
  for (int32_t axis = 0; axis < 3; axis++) {
    for (int32_t dir = -1; dir <= 1; dir += 2) {
      float plane[4] = {0.0f, 0.0f, 0.0f, dir == 1 ? maxs[axis] : -mins[axis]};
      plane[axis] = static_cast<float>(dir);
      if (isSurfaceOrBorder(facet, plane) || !roomForBorder(facet)) {
        continue;
      }
      facet->borderPlanes[facet->numBorders] = findOrAddBevelPlane(plane, &flipped);
      facet->borderInward[facet->numBorders] = flipped;
      facet->numBorders++;
    }
  }

  for (int32_t j = 0; j < w->numPoints; j++) {
    const int32_t next = (j + 1) % w->numPoints;
    vec3_t edge;
    K_SubtractVectors(w->points[j], w->points[next], edge);
    if (K_NormalizeVector(edge) < MIN_EDGE_LENGTH) {
      continue;
    }
    snapAxialNormal(edge);
    bool axial = false;
    for (int32_t k = 0; k < 3; k++) {
      axial = axial || edge[k] == 1.0f || edge[k] == -1.0f;
    }
    if (axial) {
      continue;  // the axial bevels cover it
    }
    for (int32_t axis = 0; axis < 3; axis++) {
      for (int32_t dir = -1; dir <= 1; dir += 2) {
        vec3_t along = {0.0f, 0.0f, 0.0f};
        along[axis] = static_cast<float>(dir);
        float plane[4];
        crossProduct(edge, along, plane);
        if (K_NormalizeVector(plane) < MIN_EDGE_LENGTH) {
          continue;
        }
        plane[3] = K_VectorDot(w->points[j], plane);
        bool allBehind = true;
        for (int32_t l = 0; l < w->numPoints && allBehind; l++) {
          allBehind = K_VectorDot(w->points[l], plane) - plane[3] <= BEVEL_BEHIND_EPSILON;
        }
        if (!allBehind || isSurfaceOrBorder(facet, plane) || !roomForBorder(facet)) {
          continue;
        }
        const int32_t added = facet->numBorders;
        facet->borderPlanes[added] = findOrAddBevelPlane(plane, &flipped);
        for (int32_t k = 0; k < added; k++) {
          if (facet->borderPlanes[k] == facet->borderPlanes[added]) {
            Com_PrintMessage("WARNING: bevel plane already used\n");
          }
        }
        facet->borderInward[added] = flipped;
        // A bevel that leaves nothing of the facet would cut it away.
        float clip[4];
        borderForClipping(facet, added, clip);
        patch.bevelWinding = duplicateWinding(w);
        ClipWindingInPlace(&patch.bevelWinding, clip, clip[3], CHOP_EPSILON);
        if (!patch.bevelWinding) {
          Com_PrintDevMessage("WARNING: CM_AddFacetBevels... invalid bevel\n");
          continue;
        }
        FreeWinding(patch.bevelWinding);
        patch.bevelWinding = nullptr;
        facet->numBorders++;
      }
    }
  }
  releaseHeldWindings();

  if (roomForBorder(facet)) {
    facet->borderPlanes[facet->numBorders] = facet->surfacePlane;
    facet->borderInward[facet->numBorders] = 1;
    facet->numBorders++;
  }
}

patchFacet_t* nextFacet() {
  if (patch.numFacets == MAX_FACETS) {
    Com_RaiseError(ERRKIND_DROP, "MAX_FACETS");
  }
  patchFacet_t* facet = &patch.facets[patch.numFacets];
  std::memset(facet, 0, sizeof(*facet));
  return facet;
}

void keepIfValid(patchFacet_t* facet) {
  if (facetHasArea(facet)) {
    patch.numFacets++;
    addFacetBevels(facet);
  }
}

// The border of one side of a cell: the plane of the neighbouring triangle, or
// an edge plane where there is no neighbour or it lies in the cell's own plane.
int32_t cellBorder(int32_t i, int32_t j, cellEdge_t edge) {
  const patchGrid_t& grid = patch.grid;
  int32_t neighbour = -1;
  int32_t own = -1;
  switch (edge) {
    case EDGE_TOP:
      if (j > 0) {
        neighbour = patch.gridPlanes[i][j - 1][1];
      } else if (grid.wrapHeight) {
        neighbour = patch.gridPlanes[i][grid.height - 2][1];
      }
      own = patch.gridPlanes[i][j][0];
      break;
    case EDGE_BOTTOM:
      if (j < grid.height - 2) {
        neighbour = patch.gridPlanes[i][j + 1][0];
      } else if (grid.wrapHeight) {
        neighbour = patch.gridPlanes[i][0][0];
      }
      own = patch.gridPlanes[i][j][1];
      break;
    case EDGE_LEFT:
      if (i > 0) {
        neighbour = patch.gridPlanes[i - 1][j][0];
      } else if (grid.wrapWidth) {
        neighbour = patch.gridPlanes[grid.width - 2][j][0];
      }
      own = patch.gridPlanes[i][j][1];
      break;
    case EDGE_RIGHT:
    default:
      if (i < grid.width - 2) {
        neighbour = patch.gridPlanes[i + 1][j][1];
      } else if (grid.wrapWidth) {
        neighbour = patch.gridPlanes[0][j][1];
      }
      own = patch.gridPlanes[i][j][0];
      break;
  }
  if (neighbour == -1 || neighbour == own) {
    return edgePlane(i, j, edge);
  }
  return neighbour;
}

void buildFacets() {
  const patchGrid_t& grid = patch.grid;
  float(*const p)[MAX_GRID_SIZE][3] = patch.grid.points;
  patch.numPlanes = 0;
  patch.numByDist = 0;
  patch.numFacets = 0;
  for (int32_t i = 0; i < grid.width - 1; i++) {
    for (int32_t j = 0; j < grid.height - 1; j++) {
      patch.gridPlanes[i][j][0] = findOrAddPatchPlane(p[i][j], p[i + 1][j], p[i + 1][j + 1]);
      patch.gridPlanes[i][j][1] = findOrAddPatchPlane(p[i + 1][j + 1], p[i][j + 1], p[i][j]);
    }
  }

  for (int32_t i = 0; i < grid.width - 1; i++) {
    for (int32_t j = 0; j < grid.height - 1; j++) {
      int32_t borders[4];
      borders[EDGE_TOP] = cellBorder(i, j, EDGE_TOP);
      borders[EDGE_BOTTOM] = cellBorder(i, j, EDGE_BOTTOM);
      borders[EDGE_LEFT] = cellBorder(i, j, EDGE_LEFT);
      borders[EDGE_RIGHT] = cellBorder(i, j, EDGE_RIGHT);

      const int32_t plane0 = patch.gridPlanes[i][j][0];
      const int32_t plane1 = patch.gridPlanes[i][j][1];
      patchFacet_t* facet = nextFacet();
      if (plane0 == plane1) {
        if (plane0 == -1) {
          continue;  // the cell has no area
        }
        facet->surfacePlane = plane0;
        facet->numBorders = 4;
        facet->borderPlanes[0] = borders[EDGE_TOP];
        facet->borderPlanes[1] = borders[EDGE_RIGHT];
        facet->borderPlanes[2] = borders[EDGE_BOTTOM];
        facet->borderPlanes[3] = borders[EDGE_LEFT];
        const float* const corners[4] = {p[i][j], p[i + 1][j], p[i + 1][j + 1], p[i][j + 1]};
        setBorderInward(facet, corners, 4, i, j);
        keepIfValid(facet);
        continue;
      }

      facet->surfacePlane = plane0;
      facet->numBorders = 3;
      facet->borderPlanes[0] = borders[EDGE_TOP];
      facet->borderPlanes[1] = borders[EDGE_RIGHT];
      facet->borderPlanes[2] = plane1;
      if (facet->borderPlanes[2] == -1) {
        facet->borderPlanes[2] = borders[EDGE_BOTTOM];
        if (facet->borderPlanes[2] == -1) {
          facet->borderPlanes[2] = edgePlane(i, j, EDGE_DIAGONAL_0);
        }
      }
      const float* const first[3] = {p[i][j], p[i + 1][j], p[i + 1][j + 1]};
      setBorderInward(facet, first, 3, i, j);
      keepIfValid(facet);

      facet = nextFacet();
      facet->surfacePlane = plane1;
      facet->numBorders = 3;
      facet->borderPlanes[0] = borders[EDGE_BOTTOM];
      facet->borderPlanes[1] = borders[EDGE_LEFT];
      facet->borderPlanes[2] = plane0;
      if (facet->borderPlanes[2] == -1) {
        facet->borderPlanes[2] = borders[EDGE_TOP];
        if (facet->borderPlanes[2] == -1) {
          facet->borderPlanes[2] = edgePlane(i, j, EDGE_DIAGONAL_1);
        }
      }
      const float* const second[3] = {p[i + 1][j + 1], p[i][j + 1], p[i][j]};
      setBorderInward(facet, second, 3, i, j);
      keepIfValid(facet);
    }
  }
}

template <typename T>
T* hunkCopy(const T* from, int32_t count) {
  if (count == 0) {
    return nullptr;
  }
  const int32_t bytes = count * static_cast<int32_t>(sizeof(T));
  T* to = static_cast<T*>(Hunk_Alloc(bytes, HUNK_PREFER_HIGH));
  std::memcpy(to, from, static_cast<size_t>(bytes));
  return to;
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------

patchCollision_t* CM_GeneratePatchFacets(int32_t width, int32_t height, const vec3_t* points) {
  releaseHeldWindings();
  if (width <= 2 || height <= 2 || !points) {
    Com_RaiseError(ERRKIND_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                   static_cast<const void*>(points));
  }
  if (!(width & 1) || !(height & 1)) {
    Com_RaiseError(ERRKIND_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
  }
  if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) {
    Com_RaiseError(ERRKIND_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
  }

  patchGrid_t* grid = &patch.grid;
  grid->width = width;
  grid->height = height;
  grid->wrapWidth = 0;
  grid->wrapHeight = 0;
  for (int32_t i = 0; i < width; i++) {
    for (int32_t j = 0; j < height; j++) {
      K_CopyVector(points[j * width + i], grid->points[i][j]);
    }
  }

  // Rows first, then (transposed) columns, until every grid point is on the curve.
  setGridWrapWidth(grid);
  subdivideGridColumns(grid);
  removeDuplicateColumns(grid);
  transposeGrid(grid);
  setGridWrapWidth(grid);
  subdivideGridColumns(grid);
  removeDuplicateColumns(grid);

  auto* collision = static_cast<patchCollision_t*>(Hunk_Alloc(sizeof(patchCollision_t), HUNK_PREFER_HIGH));
  K_ResetBounds(collision->bounds[0], collision->bounds[1]);
  for (int32_t i = 0; i < grid->width; i++) {
    for (int32_t j = 0; j < grid->height; j++) {
      K_GrowBounds(grid->points[i][j], collision->bounds[0], collision->bounds[1]);
    }
  }

  buildFacets();
  collision->numFacets = patch.numFacets;
  collision->facets = hunkCopy(patch.facets, patch.numFacets);
  collision->numPlanes = patch.numPlanes;
  collision->planes = hunkCopy(patch.planes, patch.numPlanes);

  // A unit of slack keeps the bounds test of the traces from missing touches.
  for (int32_t j = 0; j < 3; j++) {
    collision->bounds[0][j] -= 1.0f;
    collision->bounds[1][j] += 1.0f;
  }
  return collision;
}

const patchDebugBlock_t* patchDebugBlock() { return &patch.debugBlock; }
