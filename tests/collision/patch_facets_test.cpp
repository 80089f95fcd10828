// The facet builder of curved patches: size checks, subdivision and its limit,
// wrapped and duplicate columns, degenerate cells, borders and bevels, the plane
// and facet limits, and the debug block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "collision_fixture.h"
#include "collision_testing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kmath.h"
#include "core/zone.h"

namespace {

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;

using CmPatch = cmtest::CollisionTest;

// Control points, row after row: point (i, j) at j x width + i.
struct controlGrid_t {
  int32_t width;
  int32_t height;
  std::vector<float> xyz;

  controlGrid_t(int32_t w, int32_t h) : width(w), height(h), xyz(static_cast<size_t>(3 * w * h), 0.0f) {}
  float* at(int32_t i, int32_t j) { return &xyz[static_cast<size_t>(3 * (j * width + i))]; }
  void set(int32_t i, int32_t j, float x, float y, float z) {
    float* p = at(i, j);
    p[0] = x, p[1] = y, p[2] = z;
  }
  const vec3_t* points() const { return reinterpret_cast<const vec3_t*>(xyz.data()); }
};

patchCollision_t* build(const controlGrid_t& grid) {
  return CM_GeneratePatchFacets(grid.width, grid.height, grid.points());
}

// A flat, evenly spaced grid of w x h control points on z = 0, 32 units apart,
// turned by `degrees` about z.
controlGrid_t flatGrid(int32_t w, int32_t h, float degrees = 0) {
  controlGrid_t g(w, h);
  const float c = std::cos(degrees * K_DEG_TO_RAD);
  const float s = std::sin(degrees * K_DEG_TO_RAD);
  for (int32_t j = 0; j < h; j++) {
    for (int32_t i = 0; i < w; i++) {
      const float x = 32.0f * i;
      const float y = 32.0f * j;
      g.set(i, j, c * x - s * y, s * x + c * y, 0);
    }
  }
  return g;
}

// 3 x 3, x from 0 to span with the middle column raised by bulge, y from 0 to 64.
controlGrid_t bentGrid(float bulge, float span = 128) {
  controlGrid_t g(3, 3);
  for (int32_t j = 0; j < 3; j++) {
    for (int32_t i = 0; i < 3; i++) {
      g.set(i, j, span / 2 * i, 32.0f * j, i == 1 ? bulge : 0.0f);
    }
  }
  return g;
}

// The same bend along the other direction of the source grid.
controlGrid_t transposed(const controlGrid_t& g) {
  controlGrid_t t(g.height, g.width);
  for (int32_t j = 0; j < g.height; j++) {
    for (int32_t i = 0; i < g.width; i++) {
      const float* p = &g.xyz[static_cast<size_t>(3 * (j * g.width + i))];
      t.set(j, i, p[0], p[1], p[2]);
    }
  }
  return t;
}

float planeDistance(const facetPlane_t& plane, const float* point) {
  return K_VectorDot(point, plane.plane) - plane.plane[3];
}

// The border as facet windings are clipped by it: the facet lies in front.
void clippingBorder(const patchCollision_t* pc, const patchFacet_t& f, int32_t k, float out[4]) {
  const facetPlane_t& plane = pc->planes[f.borderPlanes[k]];
  const float sign = f.borderInward[k] ? 1.0f : -1.0f;
  for (int32_t j = 0; j < 4; j++) {
    out[j] = sign * plane.plane[j];
  }
}

// What every finished facet must satisfy: planes in range with matching sign
// bits, no missing border, at most 26 borders, the surface plane last (the back
// face, inward), and something of the facet left inside all borders.
void expectWellFormed(const patchCollision_t* pc) {
  ASSERT_LE(pc->numPlanes, MAX_PATCH_PLANES);
  for (int32_t p = 0; p < pc->numPlanes; p++) {
    const float* n = pc->planes[p].plane;
    EXPECT_EQ(pc->planes[p].signBits, (n[0] < 0 ? 1 : 0) | (n[1] < 0 ? 2 : 0) | (n[2] < 0 ? 4 : 0)) << p;
    EXPECT_NEAR(K_VectorDot(n, n), 1.0, 1e-5) << p;
  }
  for (int32_t k = 0; k < pc->numFacets; k++) {
    SCOPED_TRACE(testing::Message() << "facet " << k);
    const patchFacet_t& f = pc->facets[k];
    ASSERT_GE(f.surfacePlane, 0);
    ASSERT_LT(f.surfacePlane, pc->numPlanes);
    ASSERT_GE(f.numBorders, 4);
    ASSERT_LE(f.numBorders, MAX_FACET_BORDERS);
    for (int32_t b = 0; b < f.numBorders; b++) {
      ASSERT_GE(f.borderPlanes[b], 0);
      ASSERT_LT(f.borderPlanes[b], pc->numPlanes);
      EXPECT_TRUE(f.borderInward[b] == 0 || f.borderInward[b] == 1);
    }
    EXPECT_EQ(f.borderPlanes[f.numBorders - 1], f.surfacePlane);
    EXPECT_EQ(f.borderInward[f.numBorders - 1], 1);
    const facetPlane_t& surface = pc->planes[f.surfacePlane];
    pointWinding_t* w = BaseWindingForPlane(surface.plane, surface.plane[3]);
    for (int32_t b = 0; b < f.numBorders - 1 && w; b++) {
      float plane[4];
      clippingBorder(pc, f, b, plane);
      ClipWindingInPlace(&w, plane, plane[3], 0.1f);
    }
    ASSERT_NE(w, nullptr) << "nothing of the facet is inside its borders";
    FreeWinding(w);
  }
}

// Every border (in clipping orientation) has all the given corners in front of
// it or on it: a border facing the wrong way would have them behind.
void expectCornersInside(const patchCollision_t* pc, const patchFacet_t& f, const std::vector<std::vector<float>>& corners) {
  for (int32_t b = 0; b < f.numBorders; b++) {
    if (f.borderPlanes[b] == f.surfacePlane) {
      continue;
    }
    float plane[4];
    clippingBorder(pc, f, b, plane);
    for (const auto& c : corners) {
      EXPECT_GE(K_VectorDot(c.data(), plane) - plane[3], -0.1f) << "border " << b;
    }
  }
}

TEST_F(CmPatch, RefusesBadSizes) {
  struct sizeCase_t {
    int32_t width;
    int32_t height;
    bool nullPoints;
    const char* message;  // the drop text starts with it
  };
  const sizeCase_t cases[] = {
      {1, 3, false, "CM_GeneratePatchFacets: bad parameters: (1, 3, "},
      {3, 2, false, "CM_GeneratePatchFacets: bad parameters: (3, 2, "},
      {-3, 3, false, "CM_GeneratePatchFacets: bad parameters: (-3, 3, "},
      {3, 3, true, "CM_GeneratePatchFacets: bad parameters: (3, 3, "},
      {4, 5, false, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
      {5, 4, false, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
      {131, 3, false, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
      {3, 131, false, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
  };
  const controlGrid_t plenty = flatGrid(131, 5);
  for (const sizeCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const std::string text = DropTextOf([&] {
      CM_GeneratePatchFacets(c.width, c.height, c.nullPoints ? nullptr : plenty.points());
    });
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
  }
  // The largest sides pass.
  EXPECT_EQ(DropTextOf([&] { build(flatGrid(MAX_GRID_SIZE, 3)); }), "<no drop>");
  EXPECT_EQ(DropTextOf([&] { build(flatGrid(3, MAX_GRID_SIZE)); }), "<no drop>");
}

// All control points in one plane: one cell, a quad whose borders are the four
// edge planes standing on it and whose last border is the back face. Every
// value here is exact.
TEST_F(CmPatch, FlatPatchIsOneQuad) {
  const patchCollision_t* pc = build(flatGrid(3, 3));
  ASSERT_EQ(pc->numFacets, 1);
  ASSERT_EQ(pc->numPlanes, 5);
  // The surface, then the edges in the order top, bottom, left, right of the
  // cell (the grid is walked with its columns along y).
  const float planes[5][4] = {{0, 0, 1, 0}, {-1, 0, 0, 0}, {1, 0, 0, 64}, {0, -1, 0, 0}, {0, 1, 0, 64}};
  const int32_t signBits[5] = {0, 1, 0, 2, 0};
  for (int32_t p = 0; p < 5; p++) {
    SCOPED_TRACE(p);
    for (int32_t j = 0; j < 4; j++) {
      EXPECT_EQ(pc->planes[p].plane[j], planes[p][j]);
    }
    EXPECT_EQ(pc->planes[p].signBits, signBits[p]);
  }
  const patchFacet_t& f = pc->facets[0];
  EXPECT_EQ(f.surfacePlane, 0);
  ASSERT_EQ(f.numBorders, 5);  // the axial bevels are all edges or the surface already
  const int32_t borders[5] = {1, 4, 2, 3, 0};
  const int32_t inward[5] = {0, 0, 0, 0, 1};
  for (int32_t b = 0; b < 5; b++) {
    EXPECT_EQ(f.borderPlanes[b], borders[b]) << b;
    EXPECT_EQ(f.borderInward[b], inward[b]) << b;
  }
  const float mins[3] = {-1, -1, -1};
  const float maxs[3] = {65, 65, 1};
  for (int32_t j = 0; j < 3; j++) {
    EXPECT_EQ(pc->bounds[0][j], mins[j]);
    EXPECT_EQ(pc->bounds[1][j], maxs[j]);
  }
}

// A flat 5 x 5 patch keeps 2 x 2 cells: four quads on one shared plane, whose
// inner borders are edge planes (the neighbour lies in the same plane).
TEST_F(CmPatch, FlatFacetsShareTheirSurfacePlane) {
  const patchCollision_t* pc = build(flatGrid(5, 5, 30));
  expectWellFormed(pc);
  ASSERT_EQ(pc->numFacets, 4);
  for (int32_t k = 0; k < 4; k++) {
    const patchFacet_t& f = pc->facets[k];
    EXPECT_EQ(f.surfacePlane, 0) << k;
    for (int32_t b = 0; b < f.numBorders - 1; b++) {
      EXPECT_NE(f.borderPlanes[b], f.surfacePlane) << k << " " << b;
    }
  }
  EXPECT_NEAR(std::fabs(pc->planes[0].plane[2]), 1.0, 1e-6);
}

// The middle column of a 3 x 3 patch bent by `bulge`: the curve strays bulge / 2
// from its chord, a quarter of that after each split, and a segment is split
// while it strays 16 or more. One flat quad per segment.
TEST_F(CmPatch, BentPatchIsSubdividedUntilWithin16) {
  struct bendCase_t {
    float bulge;
    int32_t segments;
  };
  const bendCase_t cases[] = {{0, 1}, {30, 1}, {31.99f, 1}, {32, 2}, {127, 2}, {128, 4}, {511, 4}, {512, 8}, {-512, 8}};
  for (const bendCase_t& c : cases) {
    for (const bool alongRows : {false, true}) {
      SCOPED_TRACE(testing::Message() << "bulge " << c.bulge << (alongRows ? " along rows" : " along columns"));
      const controlGrid_t g = alongRows ? transposed(bentGrid(c.bulge)) : bentGrid(c.bulge);
      const patchCollision_t* pc = build(g);
      expectWellFormed(pc);
      ASSERT_EQ(pc->numFacets, c.segments);
      const float apex = c.segments > 1 ? c.bulge / 2 : 0.0f;
      EXPECT_EQ(pc->bounds[1][2], (apex > 0 ? apex : 0) + 1);
      EXPECT_EQ(pc->bounds[0][2], (apex < 0 ? apex : 0) - 1);
      for (int32_t k = 0; k < c.segments; k++) {
        SCOPED_TRACE(k);
        const patchFacet_t& f = pc->facets[k];
        // Its surface holds the curve's points at both ends of its segment.
        for (const int32_t end : {k, k + 1}) {
          const float t = static_cast<float>(end) / c.segments;
          const float along = 128 * t;
          const float height = 2 * c.bulge * t * (1 - t);
          for (const float across : {0.0f, 64.0f}) {
            const vec3_t p = {along, across, height};
            EXPECT_NEAR(planeDistance(pc->planes[f.surfacePlane], p), 0, 0.01);
          }
        }
        if (k > 0) {
          EXPECT_NE(f.surfacePlane, pc->facets[k - 1].surfacePlane);
        }
      }
    }
  }
}

// Neighbouring facets of a curved patch bound each other with their surface
// planes.
TEST_F(CmPatch, CurvedNeighboursShareBorders) {
  const patchCollision_t* pc = build(bentGrid(512));
  ASSERT_EQ(pc->numFacets, 8);
  for (int32_t k = 0; k < 8; k++) {
    SCOPED_TRACE(k);
    const patchFacet_t& f = pc->facets[k];
    auto hasBorder = [&](int32_t plane) {
      for (int32_t b = 0; b < f.numBorders - 1; b++) {
        if (f.borderPlanes[b] == plane) {
          return true;
        }
      }
      return false;
    };
    EXPECT_EQ(k > 0, hasBorder(k > 0 ? pc->facets[k - 1].surfacePlane : -2));
    EXPECT_EQ(k < 7, hasBorder(k < 7 ? pc->facets[k + 1].surfacePlane : -2));
  }
}

// A subdivision that would take the grid past 129 points is refused before the
// grid grows; a patch that fits within the limit builds.
TEST_F(CmPatch, SubdivisionPastTheGridLimitIsRefused) {
  for (const bool alongRows : {false, true}) {
    SCOPED_TRACE(alongRows ? "along rows" : "along columns");
    // 64 segments: the grid passes through 67 columns at most. (Wide enough that
    // no facet is too steep to keep.)
    const controlGrid_t fits = alongRows ? transposed(bentGrid(50000, 60000)) : bentGrid(50000, 60000);
    const patchCollision_t* pc = nullptr;
    EXPECT_EQ(DropTextOf([&] { pc = build(fits); }), "<no drop>");
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->numFacets, 64);
    // 128 segments would need 131 columns on the way.
    for (const float bulge : {200000.0f, 1e7f, 1e30f}) {
      SCOPED_TRACE(bulge);
      const controlGrid_t tooMuch = alongRows ? transposed(bentGrid(bulge)) : bentGrid(bulge);
      EXPECT_EQ(DropTextOf([&] { build(tooMuch); }), "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
    }
  }
}

// A ring of four quarter circles whose first and last columns meet: the seam
// facets take their borders from the other end of the grid. Columns further
// apart than 0.1 leave the seam open, with edge planes there.
TEST_F(CmPatch, WrappedPatchBordersComeFromTheOtherEnd) {
  struct wrapCase_t {
    float gap;
    bool wraps;
  };
  const wrapCase_t cases[] = {{0, true}, {0.0625f, true}, {0.125f, false}, {1, false}};
  const float ring[9][2] = {{64, 0}, {64, 64}, {0, 64}, {-64, 64}, {-64, 0}, {-64, -64}, {0, -64}, {64, -64}, {64, 0}};
  for (const wrapCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap);
    controlGrid_t g(9, 3);
    for (int32_t j = 0; j < 3; j++) {
      for (int32_t i = 0; i < 9; i++) {
        g.set(i, j, ring[i][0], ring[i][1] - (i == 8 ? c.gap : 0.0f), 32.0f * j);
      }
    }
    const patchCollision_t* pc = build(g);
    expectWellFormed(pc);
    ASSERT_EQ(pc->numFacets, 8);  // each quarter split once; every cell a flat quad
    const patchFacet_t& first = pc->facets[0];
    const patchFacet_t& last = pc->facets[7];
    // Quad borders run top, right, bottom, left; the ring runs along the cells'
    // top-bottom direction.
    EXPECT_EQ(first.borderPlanes[0] == last.surfacePlane, c.wraps);
    EXPECT_EQ(last.borderPlanes[2] == first.surfacePlane, c.wraps);
    EXPECT_EQ(first.borderPlanes[2], pc->facets[1].surfacePlane);
    EXPECT_EQ(last.borderPlanes[0], pc->facets[6].surfacePlane);
  }
}

// Columns that agree within 0.1 collapse into the first of them, so a patch with
// a degenerate segment builds like the plain one and meets no empty cell.
TEST_F(CmPatch, DuplicateColumnsAreDropped) {
  const patchCollision_t* plain = build(flatGrid(3, 3));
  struct duplicateCase_t {
    const char* what;
    float second[3];  // x of columns 2, 3 and 4
  };
  const duplicateCase_t cases[] = {
      {"exact duplicates", {64, 64, 64}},
      {"within 0.1", {64, 64.05f, 64.0625f}},
  };
  for (const duplicateCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    controlGrid_t g(5, 3);
    for (int32_t j = 0; j < 3; j++) {
      g.set(0, j, 0, 32.0f * j, 0);
      g.set(1, j, 32, 32.0f * j, 0);
      for (int32_t i = 2; i < 5; i++) {
        g.set(i, j, c.second[i - 2], 32.0f * j, 0);
      }
    }
    const patchCollision_t* pc = nullptr;
    EXPECT_EQ(PrintedBy([&] { pc = build(g); }), "");
    ASSERT_EQ(pc->numFacets, plain->numFacets);
    ASSERT_EQ(pc->numPlanes, plain->numPlanes);
    for (int32_t p = 0; p < pc->numPlanes; p++) {
      for (int32_t j = 0; j < 4; j++) {
        EXPECT_EQ(pc->planes[p].plane[j], plain->planes[p].plane[j]) << p << " " << j;
      }
    }
    EXPECT_EQ(pc->facets[0].numBorders, plain->facets[0].numBorders);
    for (int32_t j = 0; j < 3; j++) {
      EXPECT_EQ(pc->bounds[0][j], plain->bounds[0][j]);
      EXPECT_EQ(pc->bounds[1][j], plain->bounds[1][j]);
    }
  }
}

TEST_F(CmPatch, DegenerateCellsMakeNoFacets) {
  struct degenerateCase_t {
    const char* what;
    int32_t facets;
    bool warns;  // "CM_GridPlane unresolvable" for cells with no plane at all
  };
  const degenerateCase_t cases[] = {
      {"every point the same", 0, false},
      {"every point on one line", 0, true},
      {"one side shrunk to a point", 1, false},
  };
  for (int32_t n = 0; n < 3; n++) {
    const degenerateCase_t& c = cases[n];
    SCOPED_TRACE(c.what);
    controlGrid_t g(3, 3);
    for (int32_t j = 0; j < 3; j++) {
      for (int32_t i = 0; i < 3; i++) {
        if (n == 0) {
          g.set(i, j, 10, 20, 30);
        } else if (n == 1) {
          g.set(i, j, 16.0f * (i + j), 16.0f * (i + j), 8);
        } else {
          // Row 0 is one point: the grid is a triangle.
          g.set(i, j, j == 0 ? 32 : 32.0f * i, 32.0f * j, 0);
        }
      }
    }
    const patchCollision_t* pc = nullptr;
    const std::string printed = PrintedBy([&] { pc = build(g); });
    EXPECT_EQ(printed.find("WARNING: CM_GridPlane unresolvable\n") != std::string::npos, c.warns) << printed;
    expectWellFormed(pc);
    EXPECT_EQ(pc->numFacets, c.facets);
    if (n == 0) {
      EXPECT_EQ(pc->numPlanes, 0);
      const float point[3] = {10, 20, 30};
      for (int32_t j = 0; j < 3; j++) {
        EXPECT_EQ(pc->bounds[0][j], point[j] - 1);
        EXPECT_EQ(pc->bounds[1][j], point[j] + 1);
      }
    }
    if (n == 2) {
      EXPECT_NEAR(std::fabs(pc->planes[pc->facets[0].surfacePlane].plane[2]), 1.0, 1e-6);
      expectCornersInside(pc, pc->facets[0], {{32, 0, 0}, {0, 64, 0}, {64, 64, 0}});
    }
  }
}

// Facets whose edges are not axial get bevels along them; every bevel (and
// border) keeps the facet's corners on its inner side.
TEST_F(CmPatch, BevelsKeepTheFacetInside) {
  struct bevelCase_t {
    const char* what;
    float turn;   // degrees about z
    float slope;  // z rises by slope x x
    bool edgeBevels;  // only edges that are axial in no view need them
  };
  const bevelCase_t cases[] = {
      {"flat, axial", 0, 0, false},
      {"flat, turned", 30, 0, false},
      {"sloped", 0, 0.5f, false},
      {"sloped and turned", 20, 0.75f, true},
  };
  for (const bevelCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    controlGrid_t g = flatGrid(3, 3, c.turn);
    for (int32_t n = 0; n < 9; n++) {
      g.xyz[static_cast<size_t>(3 * n + 2)] = c.slope * g.xyz[static_cast<size_t>(3 * n)];
    }
    const patchCollision_t* pc = build(g);
    expectWellFormed(pc);
    ASSERT_EQ(pc->numFacets, 1);
    std::vector<std::vector<float>> corners;
    for (const int32_t n : {0, 2, 6, 8}) {
      const float* p = &g.xyz[static_cast<size_t>(3 * n)];
      corners.push_back({p[0], p[1], p[2]});
    }
    const patchFacet_t& f = pc->facets[0];
    expectCornersInside(pc, f, corners);
    // 4 edges and the back face, plus the axial planes of the bounds that no
    // edge or surface already is, plus edge bevels on a tilted facet.
    if (c.turn == 0 && c.slope == 0) {
      EXPECT_EQ(f.numBorders, 5);
    } else {
      EXPECT_GT(f.numBorders, 5);
    }
    int32_t edgeBevels = 0;
    for (int32_t b = 4; b < f.numBorders - 1; b++) {
      const float* n = pc->planes[f.borderPlanes[b]].plane;
      bool axial = false;
      for (int32_t j = 0; j < 3; j++) {
        axial = axial || std::fabs(n[j]) == 1.0f;
      }
      edgeBevels += axial ? 0 : 1;
    }
    EXPECT_EQ(edgeBevels > 0, c.edgeBevels) << edgeBevels;
    // No plane is a border twice.
    for (int32_t a = 0; a < f.numBorders - 1; a++) {
      for (int32_t b = a + 1; b < f.numBorders - 1; b++) {
        EXPECT_NE(f.borderPlanes[a], f.borderPlanes[b]) << a << " " << b;
      }
    }
  }
}

// A strip that runs along x, down a step, on, up again and back along -x in
// its first plane: the cell facing the other way gets a plane of its own.
TEST_F(CmPatch, ReversedCoplanarCellsGetTheirOwnPlane) {
  const float path[11][2] = {{0, 0},   {32, 0},   {64, 0},   {64, -16},  {64, -32}, {96, -32},
                             {128, -32}, {128, -16}, {128, 0}, {112, 0}, {96, 0}};
  controlGrid_t g(11, 3);
  for (int32_t j = 0; j < 3; j++) {
    for (int32_t i = 0; i < 11; i++) {
      g.set(i, j, path[i][0], 32.0f * j, path[i][1]);
    }
  }
  const patchCollision_t* pc = build(g);
  expectWellFormed(pc);
  ASSERT_EQ(pc->numFacets, 5);
  const facetPlane_t& forth = pc->planes[pc->facets[0].surfacePlane];
  const facetPlane_t& back = pc->planes[pc->facets[4].surfacePlane];
  EXPECT_NE(pc->facets[0].surfacePlane, pc->facets[4].surfacePlane);
  EXPECT_EQ(forth.plane[2], 1.0f);
  EXPECT_EQ(back.plane[2], -1.0f);
  EXPECT_EQ(back.plane[3], 0.0f);
  EXPECT_EQ(back.signBits, 4);
}

// 41 x 41 points of random height collapse to a 21 x 21 grid: 800 triangles on
// planes of their own, their edge planes and bevels. The table runs full while
// a facet's bevels are added, with a winding in hand.
TEST_F(CmPatch, TooManyPlanesIsADropErrorAndLeavesNothingBehind) {
  controlGrid_t g(41, 41);
  int32_t seed = 12345;
  for (int32_t j = 0; j < 41; j++) {
    for (int32_t i = 0; i < 41; i++) {
      g.set(i, j, 16.0f * i, 16.0f * j, 8 * K_RandomUnit(&seed));
    }
  }
  const int32_t before = Z_AvailableBytes();
  EXPECT_EQ(DropTextOf([&] { build(g); }), "MAX_PATCH_PLANES");
  // The next build frees what the cut-short one held.
  build(flatGrid(3, 3));
  EXPECT_EQ(Z_AvailableBytes(), before);
}

// A flat grid keeps every other point: (w - 1) / 2 x (h - 1) / 2 quads on one
// plane. The facet table holds 1024.
TEST_F(CmPatch, MoreThanMaxFacetsIsADropError) {
  struct facetCase_t {
    int32_t width;
    int32_t height;
    const char* outcome;
  };
  const facetCase_t cases[] = {{65, 65, "<no drop>"}, {67, 65, "MAX_FACETS"}, {129, 65, "MAX_FACETS"}};
  for (const facetCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const controlGrid_t g = flatGrid(c.width, c.height);
    const patchCollision_t* pc = nullptr;
    EXPECT_EQ(DropTextOf([&] { pc = build(g); }), c.outcome);
    if (pc) {
      EXPECT_EQ(pc->numFacets, MAX_FACETS);
    }
  }
}

// A build frees every winding it made.
TEST_F(CmPatch, BuildsGiveTheirWindingsBack) {
  const int32_t before = Z_AvailableBytes();
  build(bentGrid(512));
  build(flatGrid(9, 7, 30));
  EXPECT_EQ(Z_AvailableBytes(), before);
}

// A flat cell with one corner pushed in (a dart): its edge plane from the pushed
// corner has corners on both sides. The first such cell of the process is kept
// as the debug block; later ones leave it.
TEST_F(CmPatch, MixedBorderSidesSetTheDebugBlockOnce) {
  // Final grid corners (0, 0), (0, 64), (16, 16), (64, 0) as a bilinear 3 x 3
  // source, so that every middle point collapses.
  auto dart = [](float shift) {
    const float a[2] = {0, 0};
    const float b[2] = {0, 64};   // source column 0, row 2
    const float c[2] = {16, 16};  // source column 2, row 2
    const float d[2] = {64, 0};   // source column 2, row 0
    controlGrid_t g(3, 3);
    for (int32_t j = 0; j < 3; j++) {
      for (int32_t i = 0; i < 3; i++) {
        const float u = i / 2.0f;
        const float v = j / 2.0f;
        float xy[2];
        for (int32_t k = 0; k < 2; k++) {
          xy[k] = (1 - u) * (1 - v) * a[k] + u * (1 - v) * d[k] + (1 - u) * v * b[k] + u * v * c[k];
        }
        g.set(i, j, xy[0] + shift, xy[1], 0);
      }
    }
    return g;
  };
  const patchDebugBlock_t before = *patchDebugBlock();
  Cvar_AssignString("developer", "1");
  const std::string printed = PrintedBy([&] { build(dart(0)); });
  Cvar_AssignString("developer", "0");
  EXPECT_NE(printed.find("WARNING: CM_SetBorderInward: mixed plane sides\n"), std::string::npos) << printed;

  const patchDebugBlock_t* block = patchDebugBlock();
  ASSERT_EQ(block->isSet, 1);
  const float corners[4][3] = {{0, 0, 0}, {0, 64, 0}, {16, 16, 0}, {64, 0, 0}};
  for (int32_t n = 0; n < 4; n++) {
    for (int32_t k = 0; k < 3; k++) {
      EXPECT_EQ(block->points[n][k], before.isSet ? before.points[n][k] : corners[n][k]) << n << " " << k;
    }
  }
  const patchDebugBlock_t kept = *block;
  build(dart(100));
  for (int32_t n = 0; n < 4; n++) {
    for (int32_t k = 0; k < 3; k++) {
      EXPECT_EQ(block->points[n][k], kept.points[n][k]);
    }
  }
}

// Whatever the points, a build either drops or yields well-formed facets.
TEST_F(CmPatch, OddPointsDropOrBuild) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct oddCase_t {
    const char* what;
    float value;
  };
  const oddCase_t cases[] = {{"NaN", nan}, {"infinity", inf}, {"huge", 1e30f}, {"near the map's edge", 65000}};
  for (const oddCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    controlGrid_t g = flatGrid(5, 5);
    g.set(2, 2, 64, 64, c.value);
    g.set(4, 1, c.value, 32, 0);
    const patchCollision_t* pc = nullptr;
    const std::string text = DropTextOf([&] { pc = build(g); });
    if (text == "<no drop>") {
      ASSERT_NE(pc, nullptr);
      EXPECT_LE(pc->numFacets, MAX_FACETS);
      EXPECT_LE(pc->numPlanes, MAX_PATCH_PLANES);
    }
  }
}

}  // namespace
