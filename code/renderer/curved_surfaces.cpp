// Curved patches into grids: subdivided until flat enough, put on the curve, with a
// level-of-detail error per column and row; then, over the whole map, extra columns
// and rows where a neighbouring grid has an edge point this one lacks (so that no
// crack opens when detail drops), shared edge errors, and the move into the hunk.
// May call: the host table (zone and hunk), the maths helpers.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

// Working space of the largest allowed size, so columns can be inserted by shifting within a row.
// Only the first height rows and width columns hold valid points; the functions pass those two
// numbers along separately.
struct workGrid_t {
  meshVertex_t points[GRID_SIZE_LIMIT][GRID_SIZE_LIMIT];  // [row][column]
};

// Midpoint of two vertices. The normal is set to zero because computeGridNormals fills it in once
// the points are final. Colours are added as int, so 255 and 254 give 509 and then 254 without
// wrapping.
void lerpVertex(const meshVertex_t& a, const meshVertex_t& b, meshVertex_t* out) {
  for (int32_t j = 0; j < 3; j++) {
    out->position[j] = 0.5f * (a.position[j] + b.position[j]);
    out->normal[j] = 0;
  }
  for (int32_t j = 0; j < 2; j++) {
    out->texCoord[j] = 0.5f * (a.texCoord[j] + b.texCoord[j]);
    out->lightmapCoord[j] = 0.5f * (a.lightmapCoord[j] + b.lightmapCoord[j]);
  }
  for (int32_t j = 0; j < 4; j++) {
    out->color[j] = static_cast<uint8_t>((a.color[j] + b.color[j]) >> 1);
  }
}

// Point (r, c) moves to (c, r).
void transposeGrid(workGrid_t& g, int32_t width, int32_t height) {
  // The square part is swapped in place and the remainder copied. For width 5 and height 3 the
  // first 3 by 3 points are swapped, then columns 3 and 4 become rows 3 and 4. The caller must
  // exchange its width and height itself.
  if (width > height) {
    for (int32_t r = 0; r < height; r++) {
      for (int32_t c = r + 1; c < height; c++) {
        std::swap(g.points[r][c], g.points[c][r]);
      }
      for (int32_t c = height; c < width; c++) {
        g.points[c][r] = g.points[r][c];
      }
    }
  } else {
    for (int32_t c = 0; c < width; c++) {
      for (int32_t r = c + 1; r < width; r++) {
        std::swap(g.points[r][c], g.points[c][r]);
      }
      for (int32_t r = width; r < height; r++) {
        g.points[c][r] = g.points[r][c];
      }
    }
  }
}

float distanceSquared(const float* a, const float* b) {
  float d[3];
  K_SubtractVectors(a, b, d);
  return K_VectorDot(d, d);
}

// Each normal is the normalised sum of the cross products of neighbouring directions around the
// point. A corner of an open grid has three directions and so two products. Needs final positions,
// as any later move makes the normals stale.
void computeGridNormals(workGrid_t& g, int32_t width, int32_t height) {
  static const int32_t neighbours[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
  // A grid counts as closed when its first and last columns lie within one unit of each other in
  // every row. Neighbours are then looked up across the seam, so the shading shows no break there.
  bool wrapWidth = true;
  for (int32_t r = 0; r < height && wrapWidth; r++) {
    wrapWidth = distanceSquared(g.points[r][0].position, g.points[r][width - 1].position) <= 1.0f;
  }
  bool wrapHeight = true;
  for (int32_t c = 0; c < width && wrapHeight; c++) {
    wrapHeight = distanceSquared(g.points[0][c].position, g.points[height - 1][c].position) <= 1.0f;
  }
  for (int32_t c = 0; c < width; c++) {
    for (int32_t r = 0; r < height; r++) {
      const float* base = g.points[r][c].position;
      float around[8][3] = {};
      bool good[8] = {};
      for (int32_t k = 0; k < 8; k++) {
        // Looks up to three points out, because a coincident neighbour gives no direction.
        for (int32_t step = 1; step <= 3; step++) {
          int32_t x = c + neighbours[k][0] * step;
          int32_t y = r + neighbours[k][1] * step;
          if (wrapWidth) {
            // The last column repeats the first and is therefore skipped: with width 5, column -1
            // becomes 3 and column 5 becomes 1.
            x = x < 0 ? x + width - 1 : x >= width ? x - (width - 1) : x;
          }
          if (wrapHeight) {
            y = y < 0 ? y + height - 1 : y >= height ? y - (height - 1) : y;
          }
          if (x < 0 || x >= width || y < 0 || y >= height) {
            break;
          }
          float offset[3];
          K_SubtractVectors(g.points[y][x].position, base, offset);
          if (K_NormalizeVector(offset) < 0.001f) {
            continue;
          }
          good[k] = true;
          K_CopyVector(offset, around[k]);
          break;
        }
      }
      float sum[3] = {0, 0, 0};
      for (int32_t k = 0; k < 8; k++) {
        // The eight directions are listed in order around the point, so k and next are neighbours;
        // the mask takes 7 back to 0.
        const int32_t next = (k + 1) & 7;
        if (!good[k] || !good[next]) {
          continue;
        }
        const float* a = around[next];
        const float* b = around[k];
        float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        // Nearly parallel directions span no usable plane and are left out.
        if (K_NormalizeVector(n) < 0.001f) {
          continue;
        }
        K_AddVectors(sum, n, sum);
      }
      K_NormalizeVector(sum);
      K_CopyVector(sum, g.points[r][c].normal);
    }
  }
}

// Makes three zone blocks: the body with the vertices, the column errors and the row errors.
// R_ReleasePatchGrid frees the same three.
gridBody_t* newGridSurface(int32_t width, int32_t height, const workGrid_t& g, const float errors[2][GRID_SIZE_LIMIT]) {
  const int64_t bytes = R_GridBytes(width, height);
  auto* grid = static_cast<gridBody_t*>(ri.TaggedZoneAlloc(static_cast<int32_t>(bytes)));
  // Zeroing also resets stitchTried and lodShared, so a grid rebuilt by an insertion is stitched
  // and shared again.
  std::memset(grid, 0, static_cast<size_t>(bytes));
  grid->widthError = static_cast<float*>(ri.TaggedZoneAlloc(width * 4));
  std::memcpy(grid->widthError, errors[0], static_cast<size_t>(width) * 4);
  grid->heightError = static_cast<float*>(ri.TaggedZoneAlloc(height * 4));
  std::memcpy(grid->heightError, errors[1], static_cast<size_t>(height) * 4);
  grid->surfaceKind = SK_GRID;
  grid->width = width;
  grid->height = height;
  K_ResetBounds(grid->boxBounds[0], grid->boxBounds[1]);
  meshVertex_t* verts = R_GridVerts(grid);
  for (int32_t r = 0; r < height; r++) {
    for (int32_t c = 0; c < width; c++) {
      verts[r * width + c] = g.points[r][c];
      K_GrowBounds(g.points[r][c].position, grid->boxBounds[0], grid->boxBounds[1]);
    }
  }
  for (int32_t j = 0; j < 3; j++) {
    grid->boxCenter[j] = 0.5f * (grid->boxBounds[0][j] + grid->boxBounds[1][j]);
  }
  // Half the diagonal of the bounding box, so the sphere around the centre encloses all points.
  grid->boxRadius = std::sqrt(distanceSquared(grid->boxBounds[0], grid->boxCenter));
  // By default a grid measures detail from its own centre. The insertion functions overwrite both
  // values with those of the grid they replace.
  K_CopyVector(grid->boxCenter, grid->lodCenter);
  grid->lodRange = grid->boxRadius;
  return grid;
}

// Returns null for a surface with no body or of another kind. The kind is read through the body
// pointer itself, so surfaceKind must stay the first member of gridBody_t.
gridBody_t* gridAt(worldModel_t* world, int32_t index) {
  int32_t* body = world->surfaces[index].body;
  return body != nullptr && *body == SK_GRID ? reinterpret_cast<gridBody_t*>(body) : nullptr;
}

// Compared exactly, not within a tolerance: stitching and sharing apply only to grids whose detail
// is judged from the same centre and range.
bool sameLod(const gridBody_t* a, const gridBody_t* b) {
  return a->lodRange == b->lodRange && a->lodCenter[0] == b->lodCenter[0] && a->lodCenter[1] == b->lodCenter[1] &&
         a->lodCenter[2] == b->lodCenter[2];
}

// Each axis is compared separately, with a tolerance of 0.1.
bool pointsMatch(const float* a, const float* b) {
  for (int32_t j = 0; j < 3; j++) {
    if (std::fabs(a[j] - b[j]) > 0.1f) {
      return false;
    }
  }
  return true;
}

// True when both ends of a segment practically coincide; such a segment has no inside where a
// point could be missing.
bool degenerate(const float* a, const float* b) {
  for (int32_t j = 0; j < 3; j++) {
    if (std::fabs(a[j] - b[j]) >= 0.01f) {
      return false;
    }
  }
  return true;
}

// The pointer leads into the grid's own vertices and dies when the grid is released, which an
// insertion does.
const float* gridPoint(gridBody_t* grid, int32_t row, int32_t column) {
  return R_GridVerts(grid)[row * grid->width + column].position;
}

// The end points are left out, so an edge that merely closes on itself does not count. If interior
// points coincide, matching by position would be ambiguous, and the callers skip the edge.
bool rowHasCoincidentPoints(gridBody_t* grid, int32_t row) {
  for (int32_t i = 1; i < grid->width - 1; i++) {
    for (int32_t j = i + 1; j < grid->width - 1; j++) {
      if (pointsMatch(gridPoint(grid, row, i), gridPoint(grid, row, j))) {
        return true;
      }
    }
  }
  return false;
}

bool columnHasCoincidentPoints(gridBody_t* grid, int32_t column) {
  for (int32_t i = 1; i < grid->height - 1; i++) {
    for (int32_t j = i + 1; j < grid->height - 1; j++) {
      if (pointsMatch(gridPoint(grid, i, column), gridPoint(grid, j, column))) {
        return true;
      }
    }
  }
  return false;
}

// One span of grid 1 (points v1 and v2 with the point between them and its error)
// against grid 2's four edges; inserts at the first segment of grid 2 that matches.
bool stitchSpan(worldModel_t* world, int32_t g2, const float* v1, const float* v2, const float* middle, float error) {
  gridBody_t* grid2 = gridAt(world, g2);
  // A grid already at full width can take no column, but its left and right edges may still take a
  // row further down.
  if (grid2->width < GRID_SIZE_LIMIT) {
    for (int32_t m = 0; m < 2; m++) {
      const int32_t row = m ? grid2->height - 1 : 0;
      for (int32_t l = 0; l < grid2->width - 1; l++) {
        const float* v3 = gridPoint(grid2, row, l);
        const float* v4 = gridPoint(grid2, row, l + 1);
        // v1 must match the earlier point and v2 the later one. A segment running the other way is
        // found when stitchGridPair walks its edge backwards.
        if (!pointsMatch(v1, v3) || !pointsMatch(v2, v4) || degenerate(v3, v4)) {
          continue;
        }
        gridBody_t* grown = R_GridAddColumnAt(grid2, l + 1, row, middle, error);
        if (grown == nullptr) {
          return false;
        }
        // The insertion has freed the old grid, so the surface must point to the new one before
        // anything reads it again.
        world->surfaces[g2].body = &grown->surfaceKind;
        return true;
      }
    }
  }
  if (grid2->height < GRID_SIZE_LIMIT) {
    for (int32_t m = 0; m < 2; m++) {
      const int32_t column = m ? grid2->width - 1 : 0;
      for (int32_t l = 0; l < grid2->height - 1; l++) {
        const float* v3 = gridPoint(grid2, l, column);
        const float* v4 = gridPoint(grid2, l + 1, column);
        if (!pointsMatch(v1, v3) || !pointsMatch(v2, v4) || degenerate(v3, v4)) {
          continue;
        }
        gridBody_t* grown = R_GridAddRowAt(grid2, l + 1, column, middle, error);
        if (grown == nullptr) {
          return false;
        }
        world->surfaces[g2].body = &grown->surfaceKind;
        return true;
      }
    }
  }
  return false;
}

// Looks for one place where grid 2 lacks an edge point of grid 1 and inserts it. It returns
// straight after an insertion, because grid pointers fetched earlier may then be dead.
bool stitchGridPair(worldModel_t* world, int32_t g1, int32_t g2) {
  // Grid 1 is read afresh for every span: when g1 is g2 an insertion replaces it.
  for (int32_t backwards = 0; backwards < 2; backwards++) {
    gridBody_t* grid1 = gridAt(world, g1);
    for (int32_t n = 0; n < 2; n++) {
      const int32_t row = n ? grid1->height - 1 : 0;
      if (rowHasCoincidentPoints(grid1, row)) {
        continue;
      }
      const int32_t w = grid1->width;
      // Takes every second point as the end of a span and the skipped one as its middle. With
      // width 5 the forward walk uses middles 1 and 3, the backward walk 3 and 1.
      for (int32_t k = backwards ? w - 1 : 0; backwards ? k > 1 : k < w - 2; k += backwards ? -2 : 2) {
        const int32_t k2 = backwards ? k - 2 : k + 2, km = backwards ? k - 1 : k + 1;
        if (stitchSpan(world, g2, gridPoint(grid1, row, k), gridPoint(grid1, row, k2), gridPoint(grid1, row, km),
                       grid1->widthError[km])) {
          return true;
        }
      }
    }
    for (int32_t n = 0; n < 2; n++) {
      const int32_t column = n ? grid1->width - 1 : 0;
      if (columnHasCoincidentPoints(grid1, column)) {
        continue;
      }
      const int32_t h = grid1->height;
      for (int32_t k = backwards ? h - 1 : 0; backwards ? k > 1 : k < h - 2; k += backwards ? -2 : 2) {
        const int32_t k2 = backwards ? k - 2 : k + 2, km = backwards ? k - 1 : k + 1;
        if (stitchSpan(world, g2, gridPoint(grid1, k, column), gridPoint(grid1, k2, column),
                       gridPoint(grid1, km, column), grid1->heightError[km])) {
          return true;
        }
      }
    }
  }
  return false;
}

// Also pairs the grid with itself, as two of its own edges may meet. Grid 1 is therefore fetched
// again for each comparison.
int32_t stitchGridWithOthers(worldModel_t* world, int32_t g1) {
  int32_t count = 0;
  for (int32_t g2 = 0; g2 < world->surfaceCount; g2++) {
    gridBody_t* grid2 = gridAt(world, g2);
    if (grid2 == nullptr || !sameLod(gridAt(world, g1), grid2)) {
      continue;
    }
    // Each success adds a column or row, so the search starts over. It must end, because no grid
    // grows beyond GRID_SIZE_LIMIT.
    while (stitchGridPair(world, g1, g2)) {
      count++;
    }
  }
  return count;
}

// The interior points of one edge: edge 0, 1 the first and last rows, 2, 3 the first
// and last columns.
int32_t edgeLength(gridBody_t* g, int32_t edge) { return edge < 2 ? g->width : g->height; }
const float* edgePoint(gridBody_t* g, int32_t edge, int32_t k) {
  switch (edge) {
    case 0: return gridPoint(g, 0, k);
    case 1: return gridPoint(g, g->height - 1, k);
    case 2: return gridPoint(g, k, 0);
    default: return gridPoint(g, k, g->width - 1);
  }
}
bool edgeCoincident(gridBody_t* g, int32_t edge) {
  switch (edge) {
    case 0: return rowHasCoincidentPoints(g, 0);
    case 1: return rowHasCoincidentPoints(g, g->height - 1);
    case 2: return columnHasCoincidentPoints(g, 0);
    default: return columnHasCoincidentPoints(g, g->width - 1);
  }
}

// Copies grid 1's errors to the matching edge points of other grids, so both sides of a seam drop
// a point at the same moment. Every grid reached passes the values on in turn. Surfaces before
// start need no visit, since the caller has already marked the grids among them.
void shareGridLodErrors(worldModel_t* world, int32_t start, gridBody_t* grid1) {
  for (int32_t j = start; j < world->surfaceCount; j++) {
    gridBody_t* grid2 = gridAt(world, j);
    if (grid2 == nullptr || grid2->lodShared == 2 || !sameLod(grid1, grid2)) {
      continue;
    }
    bool touched = false;
    for (int32_t e1 = 0; e1 < 4; e1++) {
      if (edgeCoincident(grid1, e1)) {
        continue;
      }
      // Corner points are left out.
      for (int32_t k = 1; k < edgeLength(grid1, e1) - 1; k++) {
        const float error = e1 < 2 ? grid1->widthError[k] : grid1->heightError[k];
        for (int32_t e2 = 0; e2 < 4; e2++) {
          if (edgeCoincident(grid2, e2)) {
            continue;
          }
          for (int32_t l = 1; l < edgeLength(grid2, e2) - 1; l++) {
            if (pointsMatch(edgePoint(grid1, e1, k), edgePoint(grid2, e2, l))) {
              (e2 < 2 ? grid2->widthError : grid2->heightError)[l] = error;
              touched = true;
            }
          }
        }
      }
    }
    if (touched) {
      // Marked before the recursive call; otherwise two touching grids would call each other
      // without end.
      grid2->lodShared = 2;
      shareGridLodErrors(world, start, grid2);
    }
  }
}

}  // namespace

// Turns control points, stored row by row, into a finished grid in the zone. Both dimensions must
// be odd and at least 3, since the points are read as quadratic pieces sharing their ends. The
// input array is not changed.
gridBody_t* R_BuildPatchGrid(int32_t width, int32_t height, const meshVertex_t* points) {
  static workGrid_t g;  // large; the builder is never re-entered
  float errors[2][GRID_SIZE_LIMIT] = {};
  for (int32_t r = 0; r < height; r++) {
    for (int32_t c = 0; c < width; c++) {
      g.points[r][c] = points[r * width + c];
    }
  }
  const float allowed = rc.r_subdivisions->floatValue;
  // Only columns are ever subdivided. The transpose after each pass turns rows into columns for
  // the second one and restores the layout at its end, so errors[0] belongs to columns and
  // errors[1] to rows.
  for (int32_t dir = 0; dir < 2; dir++) {
    for (int32_t j = 0; j < GRID_SIZE_LIMIT; j++) {
      errors[dir][j] = 0;
    }
    for (int32_t j = 0; j + 2 < width;) {
      float maxLengthSquared = 0;
      for (int32_t i = 0; i < height; i++) {
        const float* a = g.points[i][j].position;
        const float* b = g.points[i][j + 1].position;
        const float* c = g.points[i][j + 2].position;
        float mid[3], along[3], offset[3];
        for (int32_t k = 0; k < 3; k++) {
          // The curve's point halfway along: a quarter of each end plus half the control point.
          mid[k] = (a[k] + b[k] + b[k] + c[k]) * 0.25f;
        }
        K_SubtractVectors(c, a, along);
        K_NormalizeVector(along);
        K_SubtractVectors(mid, a, offset);
        const float d = K_VectorDot(offset, along);
        float perpendicular[3];
        // Removes the part along the chord, leaving the distance from it. For points (0,0), (4,8),
        // (8,0) the midpoint is (4,4), the chord runs along x, and the distance is 4.
        K_VectorMultiplyAdd(offset, -d, along, perpendicular);
        const float lengthSquared = K_VectorDot(perpendicular, perpendicular);
        // A new column crosses all rows, so the row that bends most decides.
        if (lengthSquared > maxLengthSquared) {
          maxLengthSquared = lengthSquared;
        }
      }
      const float deviation = std::sqrt(maxLengthSquared);
      if (deviation < 0.1f) {
        // 999 marks a column to be removed below. It cannot be mistaken for a real error, because
        // a deviation of 0.1 or more gives at most 10.
        errors[dir][j + 1] = 999;
        j += 2;
        continue;
      }
      // Accepted when flat enough, or when two more columns would not fit. The stored value is the
      // inverse of the deviation, so a larger number means a point that matters less.
      if (width > GRID_SIZE_LIMIT - 2 || deviation <= allowed) {
        errors[dir][j + 1] = 1.0f / deviation;
        j += 2;
        continue;
      }
      // The piece is split in two and j stays where it is, so the first half is tested next. The
      // growing width bounds the repetition.
      errors[dir][j + 2] = 1.0f / deviation;
      width += 2;
      for (int32_t i = 0; i < height; i++) {
        // Runs from the right so that no point is overwritten before it has moved; the old j + 2
        // ends up at j + 4.
        for (int32_t k = width - 1; k > j + 3; k--) {
          g.points[i][k] = g.points[i][k - 2];
        }
        meshVertex_t prev, next, mid;
        // Halves the quadratic curve without changing its shape. Values 0, 8, 0 become 0, 4, 4, 4,
        // 0, with the middle one on the curve and its neighbours as new control points.
        lerpVertex(g.points[i][j], g.points[i][j + 1], &prev);
        lerpVertex(g.points[i][j + 1], g.points[i][j + 4], &next);
        lerpVertex(prev, next, &mid);
        g.points[i][j + 1] = prev;
        g.points[i][j + 2] = mid;
        g.points[i][j + 3] = next;
      }
    }
    transposeGrid(g, width, height);
    std::swap(width, height);
  }

  // The odd points become points of the curve.
  for (int32_t c = 0; c < width; c++) {
    // Even points already lie on the curve. An odd one becomes a quarter of each neighbour plus
    // half of itself: 0, 8, 0 gives 4. As the height is odd, r + 1 stays inside the grid.
    for (int32_t r = 1; r < height; r += 2) {
      meshVertex_t prev, next;
      lerpVertex(g.points[r][c], g.points[r + 1][c], &prev);
      lerpVertex(g.points[r][c], g.points[r - 1][c], &next);
      lerpVertex(prev, next, &g.points[r][c]);
    }
  }
  for (int32_t r = 0; r < height; r++) {
    for (int32_t c = 1; c < width; c += 2) {
      meshVertex_t prev, next;
      lerpVertex(g.points[r][c], g.points[r][c + 1], &prev);
      lerpVertex(g.points[r][c], g.points[r][c - 1], &next);
      lerpVertex(prev, next, &g.points[r][c]);
    }
  }

  // Lines whose control points were collinear everywhere are left out.
  for (int32_t i = 1; i < width - 1; i++) {
    // Marks occur only at odd places, so the column that slides into i is an unmarked one and may
    // be passed over without another test.
    if (errors[0][i] != 999) {
      continue;
    }
    for (int32_t c = i; c < width - 1; c++) {
      for (int32_t r = 0; r < height; r++) {
        g.points[r][c] = g.points[r][c + 1];
      }
      // The errors shift along with the points, so each still belongs to its own column.
      errors[0][c] = errors[0][c + 1];
    }
    width--;
  }
  for (int32_t i = 1; i < height - 1; i++) {
    if (errors[1][i] != 999) {
      continue;
    }
    for (int32_t r = i; r < height - 1; r++) {
      for (int32_t c = 0; c < width; c++) {
        g.points[r][c] = g.points[r + 1][c];
      }
      errors[1][r] = errors[1][r + 1];
    }
    height--;
  }

  // The grid runs along its longer side.
  if (width < height) {
    // A transpose alone would mirror the grid and turn its normals to the other side. Reversing
    // the columns afterwards undoes that.
    transposeGrid(g, width, height);
    float turned[2][GRID_SIZE_LIMIT] = {};
    for (int32_t i = 0; i < height; i++) {
      // The old row errors become column errors in reversed order, to match the reversed columns:
      // with five rows, entry 0 comes from row 4.
      turned[0][i] = errors[1][height - 1 - i];
    }
    for (int32_t i = 0; i < width; i++) {
      turned[1][i] = errors[0][i];
    }
    std::memcpy(errors, turned, sizeof(errors));
    std::swap(width, height);
    for (int32_t r = 0; r < height; r++) {
      for (int32_t c = 0; c < width / 2; c++) {
        std::swap(g.points[r][c], g.points[r][width - 1 - c]);
      }
    }
  }
  computeGridNormals(g, width, height);
  return newGridSurface(width, height, g, errors);
}

// Puts a new column between the old columns column - 1 and column. If the place is outside the
// interior or the grid is full it returns null and leaves the grid alone. Otherwise the old grid
// is freed and only the returned one may be used.
gridBody_t* R_GridAddColumnAt(gridBody_t* grid, int32_t column, int32_t row, const float point[3], float error) {
  const int32_t width = grid->width + 1, height = grid->height;
  if (width > GRID_SIZE_LIMIT || column < 1 || column >= width - 1 || row < 0 || row >= height) {
    return nullptr;
  }
  static workGrid_t g;
  float errors[2][GRID_SIZE_LIMIT] = {};
  const meshVertex_t* verts = R_GridVerts(grid);
  for (int32_t c = 0, old = 0; c < width; c++) {
    if (c == column) {
      for (int32_t r = 0; r < height; r++) {
        // The new column lies halfway between its neighbours, except in the given row, which takes
        // the exact point so that it meets the other grid's edge.
        lerpVertex(verts[r * grid->width + column - 1], verts[r * grid->width + column], &g.points[r][c]);
        if (r == row) {
          K_CopyVector(point, g.points[r][c].position);
        }
      }
      errors[0][c] = error;
      continue;
    }
    for (int32_t r = 0; r < height; r++) {
      // Behind the inserted column, old lags c by one. For three columns and an insertion at 1,
      // new columns 0, 2 and 3 come from old 0, 1 and 2.
      g.points[r][c] = verts[r * grid->width + old];
    }
    errors[0][c] = grid->widthError[old];
    old++;
  }
  std::memcpy(errors[1], grid->heightError, static_cast<size_t>(height) * 4);
  computeGridNormals(g, width, height);
  float lodCenter[3];
  // A new grid would get a centre and range of its own; the old ones are kept so that sameLod
  // still matches it with its neighbours.
  K_CopyVector(grid->lodCenter, lodCenter);
  const float lodRange = grid->lodRange;
  // Must wait until here: when a grid is stitched to itself, point leads into these very vertices,
  // and it has been copied by now.
  R_ReleasePatchGrid(grid);
  gridBody_t* grown = newGridSurface(width, height, g, errors);
  K_CopyVector(lodCenter, grown->lodCenter);
  grown->lodRange = lodRange;
  return grown;
}

// The counterpart of R_GridAddColumnAt for rows, with the same rules for refusal and ownership.
gridBody_t* R_GridAddRowAt(gridBody_t* grid, int32_t row, int32_t column, const float point[3], float error) {
  const int32_t width = grid->width, height = grid->height + 1;
  if (height > GRID_SIZE_LIMIT || row < 1 || row >= height - 1 || column < 0 || column >= width) {
    return nullptr;
  }
  static workGrid_t g;
  float errors[2][GRID_SIZE_LIMIT] = {};
  const meshVertex_t* verts = R_GridVerts(grid);
  for (int32_t r = 0, old = 0; r < height; r++) {
    if (r == row) {
      for (int32_t c = 0; c < width; c++) {
        // Both neighbours are read from the old grid, where the row after the gap still has the
        // index row.
        lerpVertex(verts[(row - 1) * width + c], verts[row * width + c], &g.points[r][c]);
        if (c == column) {
          K_CopyVector(point, g.points[r][c].position);
        }
      }
      errors[1][r] = error;
      continue;
    }
    for (int32_t c = 0; c < width; c++) {
      g.points[r][c] = verts[old * width + c];
    }
    errors[1][r] = grid->heightError[old];
    old++;
  }
  std::memcpy(errors[0], grid->widthError, static_cast<size_t>(width) * 4);
  computeGridNormals(g, width, height);
  float lodCenter[3];
  K_CopyVector(grid->lodCenter, lodCenter);
  const float lodRange = grid->lodRange;
  R_ReleasePatchGrid(grid);
  gridBody_t* grown = newGridSurface(width, height, g, errors);
  K_CopyVector(lodCenter, grown->lodCenter);
  grown->lodRange = lodRange;
  return grown;
}

// For grids whose blocks came from the zone. Those placed by R_MoveGridsToHunk must not be passed
// here.
void R_ReleasePatchGrid(gridBody_t* grid) {
  ri.Z_Free(grid->widthError);
  ri.Z_Free(grid->heightError);
  ri.Z_Free(grid);
}

// Repeats over all surfaces until a pass finds no untried grid, because a grid rebuilt by an
// insertion starts untried and may now offer points to others. Returns the number of columns and
// rows added.
int32_t R_StitchLodCracks(worldModel_t* world) {
  int32_t count = 0;
  for (bool found = true; found;) {
    found = false;
    for (int32_t i = 0; i < world->surfaceCount; i++) {
      gridBody_t* grid = gridAt(world, i);
      if (grid == nullptr || grid->stitchTried) {
        continue;
      }
      found = true;
      // Set before stitching, since the grid may be replaced and freed during the call.
      grid->stitchTried = 1;
      count += stitchGridWithOthers(world, i);
    }
  }
  return count;
}

// Starts from each grid not yet reached and lets its errors spread through all grids that touch.
// Belongs after the stitching, as an insertion builds a grid with lodShared cleared.
void R_ShareGridLodErrors(worldModel_t* world) {
  for (int32_t i = 0; i < world->surfaceCount; i++) {
    gridBody_t* grid = gridAt(world, i);
    if (grid == nullptr || grid->lodShared != 0) {
      continue;
    }
    grid->lodShared = 2;
    shareGridLodErrors(world, i + 1, grid);
  }
}

// Gives each grid its final place in the hunk and frees the zone copy. It has to come after all
// insertions, because those release the grid they replace to the zone.
void R_MoveGridsToHunk(worldModel_t* world) {
  for (int32_t i = 0; i < world->surfaceCount; i++) {
    gridBody_t* grid = gridAt(world, i);
    if (grid == nullptr) {
      continue;
    }
    const int64_t bytes = R_GridBytes(grid->width, grid->height);
    auto* moved = static_cast<gridBody_t*>(ri.Hunk_Alloc(static_cast<int32_t>(bytes), 1));
    // The vertices move with the body, but the two error pointers still lead to the old blocks
    // until they are replaced below.
    std::memcpy(moved, grid, static_cast<size_t>(bytes));
    moved->widthError = static_cast<float*>(ri.Hunk_Alloc(grid->width * 4, 1));
    std::memcpy(moved->widthError, grid->widthError, static_cast<size_t>(grid->width) * 4);
    moved->heightError = static_cast<float*>(ri.Hunk_Alloc(grid->height * 4, 1));
    std::memcpy(moved->heightError, grid->heightError, static_cast<size_t>(grid->height) * 4);
    // Released only after both error arrays have been copied out of it.
    R_ReleasePatchGrid(grid);
    world->surfaces[i].body = &moved->surfaceKind;
  }
}
