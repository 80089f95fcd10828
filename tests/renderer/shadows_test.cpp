// Shadows: the silhouette of a closed cube and of an open triangle, the stencil volume
// and the darkening drawn for real, and the flattening onto the ground.
#include "render_fixture.h"

namespace rendertest {
namespace {

using RendererShadows = RenderTest;

// A cube of side 2 x half around centre, wound counter-clockwise seen from outside.
void tessellateCube(const float centre[3], float half) {
  tess.vertexCount = 8;
  for (int32_t i = 0; i < 8; i++) {
    tess.positions[i][0] = centre[0] + ((i & 1) ? half : -half);
    tess.positions[i][1] = centre[1] + ((i & 2) ? half : -half);
    tess.positions[i][2] = centre[2] + ((i & 4) ? half : -half);
  }
  const int32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  tess.indexCount = 0;
  for (const auto& f : faces) {
    const int32_t order[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
    for (int32_t v : order) {
      tess.indexes[tess.indexCount++] = v;
    }
  }
}

TEST_F(RendererShadows, SilhouetteEdgesOfClosedAndOpenMeshes) {
  const float centre[3] = {0, 0, 0};
  tessellateCube(centre, 1);
  const float fromAbove[3] = {0, 0, 1};
  R_BuildShadowEdges(fromAbove);
  EXPECT_EQ(R_CountSilhouetteEdges(), 4) << "the top face's rim; its diagonal has a lit partner";
  const float slanted[3] = {0.6f, 0, 0.8f};
  R_BuildShadowEdges(slanted);
  EXPECT_EQ(R_CountSilhouetteEdges(), 6) << "top and one side lit";
  // An open triangle: every lit edge is a silhouette edge.
  tess.vertexCount = 3;
  tess.indexCount = 3;
  tess.indexes[0] = 0;
  tess.indexes[1] = 1;
  tess.indexes[2] = 2;
  const float triangle[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int32_t i = 0; i < 3; i++) {
    for (int32_t k = 0; k < 3; k++) {
      tess.positions[i][k] = triangle[i][k];
    }
  }
  R_BuildShadowEdges(fromAbove);
  EXPECT_EQ(R_CountSilhouetteEdges(), 3);
  // A 33rd edge at one vertex is dropped silently.
  tess.vertexCount = 2;
  tess.indexCount = 0;
  R_BuildShadowEdges(fromAbove);
  for (int32_t i = 0; i < 40; i++) {
    R_AddShadowEdge(0, 1, 1);
  }
  EXPECT_EQ(R_CountSilhouetteEdges(), 32);
  tess.vertexCount = tess.indexCount = 0;
}

TEST_F(RendererShadows, StencilVolumeDarkensWhatLiesInIt) {
  ASSERT_GE(glConfig.stencilBits, 4);
  Cvar_AssignString("cg_shadows", "2");
  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglViewport(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0, 1);
  kglClearStencil(0);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  kglMatrixMode(GL_PROJECTION);
  kglLoadIdentity();
  kglFrustum(-1, 1, -0.75, 0.75, 1, 1000);
  kglMatrixMode(GL_MODELVIEW);
  kglLoadIdentity();
  // A white floor 10 below the eye, running away from it, written to depth.
  GL_Bind(tr.whiteImage);
  GL_State(GLS_DEPTHMASK_TRUE);
  GL_SetCullMode(CT_TWO_SIDED);
  kglColor4f(1, 1, 1, 1);
  kglBegin(GL_QUADS);
  kglVertex3f(-100, -10, -1.5f);
  kglVertex3f(100, -10, -1.5f);
  kglVertex3f(100, -10, -500);
  kglVertex3f(-100, -10, -500);
  kglEnd();
  // A cube floating 40 ahead, lit from straight above: its volume runs down through
  // the floor, and the floor under it is in shadow.
  const float centre[3] = {0, 0, -40};
  tessellateCube(centre, 4);
  const float fromAbove[3] = {0, 1, 0};
  RB_ShadowSilhouette(fromAbove);
  RB_DarkenShadowedPixels();
  // The floor under the cube: (0, -10, -40) on the screen.
  EXPECT_EQ(Probe(160, 160), (rgb_t{153, 153, 153})) << "0.6 of white under the cube";
  // The floor nearer than the cube: (0, -10, -15).
  EXPECT_EQ(Probe(160, 227), (rgb_t{255, 255, 255})) << "outside the volume";
  EXPECT_EQ(CompareWithReference("stencil_shadow", ReadBack()), "");
  EXPECT_EQ(glState.cullType, CT_TWO_SIDED);
  GLboolean stencil = GL_TRUE;
  kglGetBooleanv(GL_STENCIL_TEST, &stencil);
  EXPECT_EQ(stencil, GL_FALSE);
  tess.vertexCount = tess.indexCount = 0;
  Cvar_AssignString("cg_shadows", "1");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

TEST_F(RendererShadows, FewStencilBitsDrawNothing) {
  const int32_t bits = glConfig.stencilBits;
  glConfig.stencilBits = 2;
  Cvar_AssignString("cg_shadows", "2");
  const float centre[3] = {0, 0, -25};
  tessellateCube(centre, 4);
  const float light[3] = {0, 0, 1};
  RB_ShadowSilhouette(light);
  RB_DarkenShadowedPixels();
  GLboolean stencil = GL_TRUE;
  kglGetBooleanv(GL_STENCIL_TEST, &stencil);
  EXPECT_EQ(stencil, GL_FALSE);
  glConfig.stencilBits = bits;
  Cvar_AssignString("cg_shadows", "1");
  tess.vertexCount = tess.indexCount = 0;
}

TEST_F(RendererShadows, FlatteningPressesVertexesOntoTheGround) {
  const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float origin[3] = {0, 0, 64};
  tess.vertexCount = 2;
  const float local[2][3] = {{0, 0, 0}, {4, 8, 32}};
  struct lightCase_t {
    float light[3];
    float x0;  // where the first vertex lands
  };
  const lightCase_t cases[] = {
      {{0, 0, 1}, 0},
      // Nearly along the ground: tilted to (1, 0, 0.5) first, so it lands 128 away.
      {{1, 0, 0.1f}, -128},
  };
  for (const lightCase_t& c : cases) {
    for (int32_t i = 0; i < 2; i++) {
      for (int32_t k = 0; k < 3; k++) {
        tess.positions[i][k] = local[i][k];
      }
    }
    RB_FlattenForProjectionShadow(axis, origin, 0, c.light);
    for (int32_t i = 0; i < 2; i++) {
      EXPECT_FLOAT_EQ(tess.positions[i][2] + origin[2], 0.0f) << "at the shadow height";
    }
    EXPECT_FLOAT_EQ(tess.positions[0][0], c.x0);
  }
  tess.vertexCount = 0;
}

}  // namespace
}  // namespace rendertest
