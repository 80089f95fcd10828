// Patch grids: flat lines removed, subdivision up to the allowed deviation, the turn
// to the longer side, wrapped normals, and the crack stitching between two patches of
// one group in a loaded map.
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

using RendererCurvedSurfaces = WorldTest;

// Builds patch grids from small sets of control points and checks the size, points, normals and
// errors that come out. This helper fills a row-major array from a formula, R_BuildPatchGrid turns
// it into a grid, and R_GridVerts gives the vertices, also row by row. The caller owns such a grid
// and ends with R_ReleasePatchGrid. The formula is a plain function pointer, so the lambdas passed
// in cannot capture anything. The stitching test instead loads a whole map and looks at the grids
// of its surfaces.
std::vector<meshVertex_t> controlPoints(int32_t width, int32_t height, float (*at)(int32_t c, int32_t r, int32_t axis)) {
  std::vector<meshVertex_t> points(static_cast<size_t>(width * height));
  for (int32_t r = 0; r < height; r++) {
    for (int32_t c = 0; c < width; c++) {
      meshVertex_t& v = points[r * width + c];
      v = meshVertex_t{};
      for (int32_t j = 0; j < 3; j++) {
        v.position[j] = at(c, r, j);
      }
      // Gives 0, 100 and 200 across a patch of three columns. In a wider one the cast wraps:
      // column 3 would be 300 and is stored as 44.
      v.color[0] = static_cast<uint8_t>(c * 100);
      v.color[3] = 255;
    }
  }
  return points;
}

TEST_F(RendererCurvedSurfaces, AFlatPatchBecomesTwoByTwo) {
  const auto points = controlPoints(3, 3, [](int32_t c, int32_t r, int32_t axis) {
    return axis == 0 ? 50.0f * c : axis == 1 ? 50.0f * r : 0.0f;
  });
  gridBody_t* grid = R_BuildPatchGrid(3, 3, points.data());
  EXPECT_EQ(grid->width, 2);
  EXPECT_EQ(grid->height, 2);
  // In a grid two wide, index 3 is row 1, column 1, the corner opposite the first point.
  EXPECT_EQ(R_GridVerts(grid)[3].position[0], 100);
  EXPECT_EQ(R_GridVerts(grid)[3].position[1], 100);
  EXPECT_EQ(R_GridVerts(grid)[0].normal[2], 1) << "a flat patch faces along its plane's normal";
  EXPECT_EQ(grid->boxRadius, grid->lodRange);
  R_ReleasePatchGrid(grid);
}

// The middle column raised by h: the curve's middle lies h / 2 off the chord.
gridBody_t* archOfHeight(float h) {
  // Static because the lambda below cannot capture a local. It must be set before controlPoints
  // runs the lambda.
  static float height;
  height = h;
  const auto points = controlPoints(3, 3, [](int32_t c, int32_t r, int32_t axis) {
    return axis == 0 ? 50.0f * c : axis == 1 ? 50.0f * r : (c == 1 ? height : 0.0f);
  });
  return R_BuildPatchGrid(3, 3, points.data());
}

TEST_F(RendererCurvedSurfaces, ADeviationOfExactlyTheAllowanceIsNotSubdivided) {
  // The heights below are chosen around this value, so the test stops here if the default differs.
  ASSERT_EQ(rc.r_subdivisions->floatValue, 4);
  // The curve's middle is (0 + 2 * 8 + 0) / 4 = 4 high, just the allowed 4, so the three columns
  // stay and the error is kept as 1 / 4. The rows are straight and shrink to two.
  gridBody_t* exact = archOfHeight(8);
  EXPECT_EQ(exact->width, 3);
  EXPECT_EQ(exact->height, 2);
  EXPECT_FLOAT_EQ(exact->widthError[1], 0.25f);
  EXPECT_FLOAT_EQ(R_GridVerts(exact)[1].position[2], 4) << "the middle point moved onto the curve";
  R_ReleasePatchGrid(exact);
  // Now the middle is 4.25 off, over the allowance, so the span is split and three columns become
  // five.
  gridBody_t* more = archOfHeight(8.5f);
  EXPECT_EQ(more->width, 5);
  EXPECT_FLOAT_EQ(more->widthError[2], 1 / 4.25f) << "the split span's error goes to its middle";
  R_ReleasePatchGrid(more);
}

TEST_F(RendererCurvedSurfaces, ATallPatchIsTurnedToRunAlongItsLongerSide) {
  // The middle row is raised by 40, which puts the curve 20 off its chord. Rows are therefore
  // added while the straight columns shrink to two. Both sides measure 100 units, so it is the
  // number of points that makes one side longer.
  const auto points = controlPoints(3, 3, [](int32_t c, int32_t r, int32_t axis) {
    return axis == 0 ? 50.0f * c : axis == 1 ? 50.0f * r : (r == 1 ? 40.0f : 0.0f);
  });
  gridBody_t* grid = R_BuildPatchGrid(3, 3, points.data());
  EXPECT_GT(grid->width, grid->height);
  EXPECT_EQ(grid->height, 2);
  // Rows reversed: the first point of the first row is the old last column's top.
  EXPECT_EQ(R_GridVerts(grid)[0].position[1], 100);
  EXPECT_EQ(R_GridVerts(grid)[0].position[0], 0);
  // The start of the second row differs from the first in x, which shows that rows and columns
  // have changed places.
  EXPECT_EQ(R_GridVerts(grid)[grid->width].position[0], 100);
  R_ReleasePatchGrid(grid);
}

TEST_F(RendererCurvedSurfaces, ACylinderWrapsItsNormalsAround) {
  // Nine columns round a square and back to the start, three rows up.
  static const float ring[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  // Columns 0 and 8 share one position, which makes the patch a closed tube with its seam at x =
  // 50.
  const auto points = controlPoints(9, 3, [](int32_t c, int32_t r, int32_t axis) {
    return axis == 2 ? 30.0f * r : 50.0f * ring[c][axis];
  });
  gridBody_t* grid = R_BuildPatchGrid(9, 3, points.data());
  const meshVertex_t* v = R_GridVerts(grid);
  for (int32_t r = 0; r < grid->height; r++) {
    const float* first = v[r * grid->width].normal;
    const float* last = v[r * grid->width + grid->width - 1].normal;
    EXPECT_NEAR(first[0], last[0], 1e-5f) << r;
    EXPECT_NEAR(first[1], last[1], 1e-5f) << r;
    // The absolute value accepts a normal pointing either into or out of the tube.
    EXPECT_NEAR(std::fabs(first[0]), 1, 1e-5f) << "the seam's normal points across the seam, not along an edge";
    EXPECT_NEAR(first[2], 0, 1e-5f);
  }
  R_ReleasePatchGrid(grid);
}

TEST_F(RendererCurvedSurfaces, AdjacentPatchesOfOneGroupAreStitched) {
  WorldFixture w;
  w.shader("textures/test/wall");
  // Curved a little across x (not subdivided), beside a flat one sharing y = 0.
  std::vector<std::array<float, 3>> bent, flat;
  for (int32_t r = 0; r < 3; r++) {
    for (int32_t c = 0; c < 3; c++) {
      // A control point 6 high gives a curve 3 high, under the allowance of 4 but not flat, so the
      // middle column survives. The flat patch loses its own, and the shared edge then has a point
      // on one side only.
      bent.push_back({50.0f * c, -100 + 50.0f * r, c == 1 ? 6.0f : 0.0f});
      flat.push_back({50.0f * c, 50.0f * r, 0});
    }
  }
  w.patch(0, 3, 3, bent);
  w.patch(0, 3, 3, flat);
  for (auto& s : w.surfaces) {
    // Both surfaces get the same box, large enough to enclose the two patches together.
    const float mins[3] = {0, -100, 0}, maxs[3] = {100, 100, 6};
    std::memcpy(s.vectors[0], mins, 12);
    std::memcpy(s.vectors[1], maxs, 12);
  }
  const int32_t box[2][3] = {{-200, -200, -200}, {200, 200, 200}};
  w.singleLeafWorld(box[0], box[1]);
  const std::string printed = load(w);
  EXPECT_NE(printed.find("stitched 1 LoD cracks\n"), std::string::npos) << printed;
  auto* first = reinterpret_cast<gridBody_t*>(R_World()->surfaces[0].body);
  auto* second = reinterpret_cast<gridBody_t*>(R_World()->surfaces[1].body);
  EXPECT_EQ(first->width, 3);
  // Has to stop the test on failure, because the loop below steps through the vertices three to a
  // row.
  ASSERT_EQ(second->width, 3) << "the flat patch gained the bent one's edge point";
  bool found = false;
  // Searches each row, so the test does not depend on which one holds the shared edge.
  for (int32_t r = 0; r < second->height; r++) {
    const float* p = R_GridVerts(second)[r * 3 + 1].position;
    found = found || (p[0] == 50 && p[1] == 0 && p[2] == 3);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(second->widthError[1], first->widthError[1]) << "the inserted column takes its error along";
  EXPECT_EQ(first->lodShared, 2);
  EXPECT_EQ(second->lodShared, 2);
}

TEST_F(RendererCurvedSurfaces, InsertionsStopAtTheSizeLimit) {
  const auto points = controlPoints(3, 3, [](int32_t c, int32_t r, int32_t axis) {
    return axis == 0 ? 50.0f * c : axis == 1 ? 50.0f * r : 0.0f;
  });
  gridBody_t* grid = R_BuildPatchGrid(3, 3, points.data());
  const float point[3] = {1, 2, 3};
  // The flat patch starts two wide, so this many insertions reach the limit exactly.
  for (int32_t i = 0; i < GRID_SIZE_LIMIT - 2; i++) {
    gridBody_t* grown = R_GridAddColumnAt(grid, 1, 0, point, 0.5f);
    ASSERT_NE(grown, nullptr) << i;
    // A successful insertion returns the grid to use from then on, and the old pointer is dropped.
    grid = grown;
  }
  EXPECT_EQ(grid->width, GRID_SIZE_LIMIT);
  EXPECT_EQ(R_GridAddColumnAt(grid, 1, 0, point, 0.5f), nullptr);
  // The refused column left the grid usable, and the limit holds for each direction separately, so
  // a row still fits.
  gridBody_t* taller = R_GridAddRowAt(grid, 1, 0, point, 0.25f);
  ASSERT_NE(taller, nullptr);
  EXPECT_EQ(taller->height, 3);
  EXPECT_EQ(taller->heightError[1], 0.25f);
  // With rows of GRID_SIZE_LIMIT vertices, this index is the first vertex of the inserted row,
  // where the new point went.
  EXPECT_EQ(R_GridVerts(taller)[GRID_SIZE_LIMIT].position[2], 3);
  R_ReleasePatchGrid(taller);
}

}  // namespace
}  // namespace rendertest
