// What each tessellator writes into the batch buffer: the overflow rule, faces and
// polygons, a grid at reduced detail, sprites turned, rail rings, an empty beam and a
// bad kind.
#include <cmath>
#include <cstring>
#include <vector>

#include "world_test_fixture.h"

namespace rendertest {
namespace {

class RendererTessellators : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    RB_OpenSurfaceBatch(tr.defaultShader, 0);
    entity = sceneEntity_t{};
    std::memset(entity.e.tintRGBA, 200, 4);
    backEnd.currentEntity = &entity;
    backEnd.view = viewDef_t{};
    backEnd.view.viewAxis[0][0] = backEnd.view.viewAxis[1][1] = backEnd.view.viewAxis[2][2] = 1;
    backEnd.orient = frameOrient_t{};
    backEnd.orient.axis[0][0] = backEnd.orient.axis[1][1] = backEnd.orient.axis[2][2] = 1;
  }
  void TearDown() override {
    tess.indexCount = 0;  // nothing of the captured batch is drawn
    tess.vertexCount = 0;
    WorldTest::TearDown();
  }
  static void tessellate(int32_t* body) { rbSurfaceTable[*body](body); }

  sceneEntity_t entity;
};

TEST_F(RendererTessellators, TheBufferFlushesOnlyWhenARequestWouldNotFit) {
  tess.vertexCount = 995;
  RB_CheckOverflow(4, 6);
  EXPECT_EQ(tess.vertexCount, 995) << "995 + 4 fits";
  tess.vertexCount = 996;
  RB_CheckOverflow(4, 6);
  EXPECT_EQ(tess.vertexCount, 0) << "996 + 4 does not";
  tess.indexCount = 5994;
  RB_CheckOverflow(4, 6);
  EXPECT_EQ(tess.indexCount, 0);
  EXPECT_EQ(DropTextOf([] { RB_CheckOverflow(1000, 6); }), "RB_CheckOverflow: verts > MAX (1000 > 1000)");
  EXPECT_EQ(DropTextOf([] { RB_CheckOverflow(3, 6000); }), "RB_CheckOverflow: indices > MAX (6000 > 6000)");
}

TEST_F(RendererTessellators, ABadKindPrintsAndAddsNothing) {
  int32_t bad = SK_BAD;
  EXPECT_EQ(PrintedBy([&] { tessellate(&bad); }), "Bad surface tesselated.\n");
  EXPECT_EQ(tess.vertexCount, 0);
  tessellate(&skipBody);
  EXPECT_EQ(tess.vertexCount, 0);
}

TEST_F(RendererTessellators, PolygonsAreFansAfterWhatTheBatchHolds) {
  tess.vertexCount = 10;
  std::vector<polyVert_t> corners(5);
  for (int32_t i = 0; i < 5; i++) {
    corners[i].position[0] = static_cast<float>(i);
    corners[i].color[1] = static_cast<uint8_t>(i * 10);
  }
  scenePoly_t poly{SK_POLY, 0, 0, 5, corners.data()};
  tessellate(&poly.surfaceKind);
  EXPECT_EQ(tess.vertexCount, 15);
  ASSERT_EQ(tess.indexCount, 9);
  const std::vector<int32_t> indexes(tess.indexes, tess.indexes + 9);
  EXPECT_EQ(indexes, (std::vector<int32_t>{10, 11, 12, 10, 12, 13, 10, 13, 14}));
  EXPECT_EQ(tess.positions[14][0], 4);
  EXPECT_EQ(tess.vertexRgba[13][1], 30);
}

TEST_F(RendererTessellators, AGridFarAwayKeepsOnlyItsOuterColumns) {
  // Nine columns whose inner errors all exceed what the distance allows, two rows.
  std::vector<uint8_t> block(static_cast<size_t>(R_GridBytes(9, 2)));
  auto* grid = reinterpret_cast<gridBody_t*>(block.data());
  grid->surfaceKind = SK_GRID;
  grid->width = 9, grid->height = 2;
  float widthError[9] = {0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0};
  float heightError[2] = {0, 0};
  grid->widthError = widthError;
  grid->heightError = heightError;
  grid->lodCenter[0] = 1000;
  for (int32_t r = 0; r < 2; r++) {
    for (int32_t c = 0; c < 9; c++) {
      R_GridVerts(grid)[r * 9 + c].position[0] = static_cast<float>(c);
      R_GridVerts(grid)[r * 9 + c].position[1] = static_cast<float>(r);
    }
  }
  // At 1000 units the allowance is 250 / 1000 = 0.25: every inner column goes.
  tessellate(&grid->surfaceKind);
  EXPECT_EQ(tess.vertexCount, 4);
  EXPECT_EQ(tess.indexCount, 6);
  EXPECT_EQ(tess.positions[1][0], 8) << "columns 0 and 8";
  EXPECT_EQ(tess.positions[2][1], 1);
  const std::vector<int32_t> indexes(tess.indexes, tess.indexes + 6);
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 2, 1, 1, 2, 3}));
  // Near, every column stays.
  tess.vertexCount = tess.indexCount = 0;
  grid->lodCenter[0] = 10;
  tessellate(&grid->surfaceKind);
  EXPECT_EQ(tess.vertexCount, 18);
  EXPECT_EQ(tess.indexCount, 8 * 6);
}

TEST_F(RendererTessellators, AGridLargerThanTheBufferIsDrawnInPasses) {
  std::vector<uint8_t> block(static_cast<size_t>(R_GridBytes(65, 65)));
  auto* grid = reinterpret_cast<gridBody_t*>(block.data());
  grid->surfaceKind = SK_GRID;
  grid->width = 65, grid->height = 65;
  std::vector<float> errors(65, 0);
  grid->widthError = errors.data();
  grid->heightError = errors.data();
  // 65 x 65 vertices do not fit 1000: the batch is drawn and opened again on the way;
  // what stays is the last pass, whose first row repeats the one before.
  tessellate(&grid->surfaceKind);
  EXPECT_GT(tess.vertexCount, 0);
  EXPECT_LE(tess.vertexCount, 1000);
  EXPECT_EQ(tess.vertexCount % 65, 0);
  EXPECT_EQ(tess.indexCount, (tess.vertexCount / 65 - 1) * 64 * 6);
}

TEST_F(RendererTessellators, ASpriteTurned90DegreesSwapsItsAxes) {
  entity.e.reType = REFTYPE_SPRITE;
  entity.e.radius = 10;
  entity.e.rotation = 90;
  entity.e.origin[0] = 100;
  tessellate(&entityBody);
  ASSERT_EQ(tess.vertexCount, 4);
  // Corner 0 = origin + left + up, with left = -view up x 10 and up = view left x 10.
  EXPECT_NEAR(tess.positions[0][0], 100, 1e-4f);
  EXPECT_NEAR(tess.positions[0][1], 10, 1e-4f);
  EXPECT_NEAR(tess.positions[0][2], -10, 1e-4f);
  EXPECT_EQ(tess.normals[0][0], -1) << "facing the viewer";
  EXPECT_EQ(tess.vertexRgba[3][0], 200);
  EXPECT_EQ(tess.surfaceTexCoords[2][0][0], 1);
}

TEST_F(RendererTessellators, RailRingsCountTheirSegments) {
  entity.e.reType = REFTYPE_RAILRINGS;
  entity.e.otherOrigin[0] = 0;
  entity.e.origin[0] = 100;
  tessellate(&entityBody);
  EXPECT_EQ(tess.vertexCount, 8) << "length 100 at 32 a segment: three, one fewer drawn";
  EXPECT_NEAR(tess.positions[0][0], 32, 1e-4f) << "starting one step from the start";
  EXPECT_NEAR(tess.positions[4][0], 64, 1e-4f);
  tess.vertexCount = tess.indexCount = 0;
  entity.e.origin[0] = 40;
  tessellate(&entityBody);
  EXPECT_EQ(tess.vertexCount, 4) << "length 40: one, at the start";
  EXPECT_NEAR(tess.positions[0][0], 0, 1e-4f);
  // A segment length of 0 would never end: it counts as 1.
  tess.vertexCount = tess.indexCount = 0;
  Cvar_AssignString("r_railSegmentLength", "0");
  entity.e.origin[0] = 5;
  tessellate(&entityBody);
  Cvar_AssignString("r_railSegmentLength", "32");
  EXPECT_EQ(tess.vertexCount, 16);
}

TEST_F(RendererTessellators, ABeamOfZeroLengthDrawsNothing) {
  entity.e.reType = REFTYPE_BEAM;
  entity.e.origin[0] = entity.e.otherOrigin[0] = 7;
  const uint32_t bound = glState.boundTexture[0];
  tessellate(&entityBody);
  EXPECT_EQ(tess.vertexCount, 0);
  EXPECT_EQ(glState.boundTexture[0], bound) << "not even the white image is bound";
}

TEST_F(RendererTessellators, RailCoresShadeTheirFirstCorner) {
  entity.e.reType = REFTYPE_RAILCORE;
  entity.e.otherOrigin[0] = 100, entity.e.otherOrigin[1] = -50;
  entity.e.origin[0] = 100, entity.e.origin[1] = 50;
  tessellate(&entityBody);
  ASSERT_EQ(tess.vertexCount, 4);
  EXPECT_EQ(tess.vertexRgba[0][0], 50) << "a quarter of the tint";
  EXPECT_EQ(tess.vertexRgba[1][0], 200);
  EXPECT_FLOAT_EQ(tess.surfaceTexCoords[2][0][0], 100 / 256.0f);
  EXPECT_NEAR(std::fabs(tess.positions[0][2] - tess.positions[1][2]), 12, 1e-4f) << "twice r_railCoreWidth across";
}

// One quad of the batch: corners around (100, 0, 0) in the plane x = 100, facing -x.
void quadInBatch(int32_t vertices) {
  const float corners[5][3] = {{100, 10, -10}, {100, 10, 10}, {100, -10, 10}, {100, -10, -10}, {100, 0, 0}};
  for (int32_t i = 0; i < vertices; i++) {
    std::memcpy(tess.positions[i], corners[i], 12);
    tess.normals[i][0] = -1, tess.normals[i][1] = 0, tess.normals[i][2] = 0;
    std::memset(tess.vertexRgba[i], 255, 4);
  }
  const int32_t order[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(tess.indexes, order, sizeof(order));
  tess.vertexCount = vertices;
  tess.indexCount = 6;
}

TEST_F(RendererTessellators, AnAutospriteBatchOfFiveVerticesWarnsAndKeepsOneQuad) {
  quadInBatch(5);
  const std::string printed = PrintedBy(RB_DeformAutosprite);
  EXPECT_NE(printed.find("Autosprite shader " + std::string(tess.shader->name) + " had odd vertex count\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("odd index count"), std::string::npos);
  EXPECT_EQ(tess.vertexCount, 4);
  EXPECT_EQ(tess.indexCount, 6);
  // The view looks along +x: the square faces it, half size |corner - centre| x 0.707.
  const float half = std::sqrt(200.0f) * 0.707f;
  EXPECT_NEAR(tess.positions[0][1], half, 1e-4f);
  EXPECT_NEAR(tess.positions[0][2], half, 1e-4f);
  EXPECT_NEAR(tess.positions[0][0], 100, 1e-4f);
}

TEST_F(RendererTessellators, TextDeformationsDrawTheScenesLineAsCharacterQuads) {
  quadInBatch(4);
  std::memset(backEnd.scene.textLines, 0, sizeof(backEnd.scene.textLines));
  std::strcpy(backEnd.scene.textLines[2], "A C");
  RB_DeformText(2);
  ASSERT_EQ(tess.vertexCount, 8) << "the blank adds no quad";
  EXPECT_EQ(tess.indexCount, 12);
  // 'A' is 65: column 1, row 4 of the 16 x 16 character sheet.
  EXPECT_FLOAT_EQ(tess.surfaceTexCoords[0][0][0], 1.0f / 16);
  EXPECT_FLOAT_EQ(tess.surfaceTexCoords[0][0][1], 4.0f / 16);
  // Characters step by twice the width, 0.75 of the half height (10) each: 15 units.
  const float firstY = (tess.positions[0][1] + tess.positions[1][1]) * 0.5f;
  const float secondY = (tess.positions[4][1] + tess.positions[5][1]) * 0.5f;
  EXPECT_NEAR(std::fabs(firstY - secondY), 2 * 2 * 7.5f, 1e-3f) << "'C' two steps after 'A'";
  // An unterminated line stops at its field's end.
  tess.vertexCount = tess.indexCount = 0;
  quadInBatch(4);
  std::memset(backEnd.scene.textLines[3], 'x', 32);
  RB_DeformText(3);
  EXPECT_EQ(tess.vertexCount, 32 * 4);
}

}  // namespace
}  // namespace rendertest
