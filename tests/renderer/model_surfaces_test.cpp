// Model surfaces: frames checked, the cull by sphere then box, the level of detail, the
// MD3 frame lerp, MDR and IQM skinning into the batch (vertexes read back from the
// buffer), and a model of each kind drawn for real through the stage iterators.
#include <gmock/gmock.h>

#include <cmath>

#include "model_fixture.h"

namespace rendertest {
namespace {

using testing::HasSubstr;
using ModelSurfaces = ModelTest;

// Sets back the two counts and leaves the arrays as they are: the tessellators append from these
// counts, so zero makes the next surface start at vertex 0. The tests also call it when they
// finish, so their vertexes don't stay in the shared batch for a later draw.
void emptyBatch() {
  tess.vertexCount = 0;
  tess.indexCount = 0;
}

// Frame and previous frame are passed by pointer and corrected in place. One bad number replaces
// both with 0: for {3, 0} without wrap the good 0 is kept, and for {0, -2} the good frame 0 is
// too. With wrap the remainder comes first, so 3 and 4 of 3 frames become 0 and 1 with nothing
// printed.
TEST_F(ModelSurfaces, FramesAreWrappedOrReplaced) {
  restart();
  struct frameCase_t {
    int32_t frame, prevFrame, wrap;
    int32_t wantFrame, wantPrev;
    bool said;
    // Stands last with a default so that the ordinary rows can leave it out. The last row sets it
    // to 0 together with wrap, where taking a remainder would be a division by zero.
    int32_t count = 3;
  };
  const frameCase_t cases[] = {
      {1, 0, 0, 1, 0, false},
      {3, 0, 0, 0, 0, true},   // the frame count itself is past the last frame
      {3, 4, 1, 0, 1, false},  // wrapped silently
      {-1, 0, 1, 0, 0, true},  // the remainder keeps the sign: still bad
      {0, -2, 0, 0, 0, true},
      {0, 0, 1, 0, 0, true, 0},  // a model without frames says so at every draw
  };
  // The expected messages are for a developer setting of 1; it goes back to 0 after the loop so
  // that other tests don't inherit it.
  Cvar_AssignString("developer", "1");
  for (const frameCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.prevFrame << " wrap " << c.wrap);
    int32_t frame = c.frame;
    int32_t prev = c.prevFrame;
    const std::string printed =
        PrintedBy([&] { R_CheckModelFrames(&frame, &prev, c.count, c.wrap, "R_AddMD3Surfaces", "models/box.md3"); });
    EXPECT_EQ(frame, c.wantFrame);
    EXPECT_EQ(prev, c.wantPrev);
    if (c.said) {
      // The message names the previous frame first and gives the numbers as the caller passed
      // them, not the replaced ones: {0, -2} reads "-2 to 0".
      EXPECT_EQ(printed, "R_AddMD3Surfaces: no such frame " + std::to_string(c.prevFrame) + " to " +
                             std::to_string(c.frame) + " for 'models/box.md3'\n");
    } else {
      EXPECT_EQ(printed, "");
    }
  }
  Cvar_AssignString("developer", "0");
}

// Fake view tests: answers given per call.
int32_t sphereAnswers[2];
// Counts on past 2 while the remainder in fakeSphere keeps the index inside the two answers, so a
// surplus call shows up as a wrong count instead of a read past the array.
int32_t sphereCalls;
int32_t boxAnswer;
int32_t boxCalls;
int32_t fakeSphere(const float*, float) { return sphereAnswers[sphereCalls++ % 2]; }
int32_t fakeBox(const float (*)[3]) {
  boxCalls++;
  return boxAnswer;
}

// The spheres settle the result when they agree on inside or outside; a crossing sphere or two
// differing answers pass the decision to the box. With the same frame twice, one sphere test is
// enough. Scaled axes go straight to the box.
TEST_F(ModelSurfaces, SphereThenBoxCull) {
  const float mins[3] = {-1, -1, -1};
  const float maxs[3] = {1, 1, 1};
  const float centre[3] = {0, 0, 0};
  const modelFrameBounds_t frame{mins, maxs, centre, 2};
  const modelCullTests_t tests{fakeSphere, fakeBox};
  struct cullCase_t {
    const char* what;
    int32_t sameFrame, scaled;
    int32_t sphereA, sphereB, box;
    int32_t result, sphereTests, boxTests;
    // A pointer to member lets each row name the counter that its outcome must raise, read below
    // as tr.pc.*c.counted.
    int32_t frontEndCounters_t::*counted;
  };
  // Where a test should not be consulted, its answer contradicts the wanted result. "One frame
  // inside" has a box answering CULL_OUT, so a cull that asked the box anyway would return the
  // wrong value as well as a wrong call count.
  const cullCase_t cases[] = {
      {"one frame inside", 1, 0, CULL_IN, CULL_IN, CULL_OUT, CULL_IN, 1, 0, &frontEndCounters_t::modelSphereIn},
      {"one frame outside", 1, 0, CULL_OUT, CULL_OUT, CULL_IN, CULL_OUT, 1, 0, &frontEndCounters_t::modelSphereOut},
      {"one frame crossing", 1, 0, CULL_CLIP, CULL_CLIP, CULL_OUT, CULL_OUT, 1, 1, &frontEndCounters_t::modelBoxOut},
      {"two frames both outside", 0, 0, CULL_OUT, CULL_OUT, CULL_IN, CULL_OUT, 2, 0,
       &frontEndCounters_t::modelSphereOut},
      {"two frames disagreeing", 0, 0, CULL_IN, CULL_OUT, CULL_CLIP, CULL_CLIP, 2, 1,
       &frontEndCounters_t::modelBoxClip},
      {"scaled axes skip the spheres", 1, 1, CULL_OUT, CULL_OUT, CULL_IN, CULL_IN, 0, 1,
       &frontEndCounters_t::modelBoxIn},
  };
  for (const cullCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, since the counters add up and the check below expects exactly 1.
    tr.pc = frontEndCounters_t{};
    sphereAnswers[0] = c.sphereA;
    sphereAnswers[1] = c.sphereB;
    sphereCalls = boxCalls = 0;
    boxAnswer = c.box;
    EXPECT_EQ(R_CullModelFrames(frame, frame, c.sameFrame, 0, c.scaled, tests), c.result);
    EXPECT_EQ(sphereCalls, c.sphereTests);
    EXPECT_EQ(boxCalls, c.boxTests);
    EXPECT_EQ(tr.pc.*c.counted, 1);
  }
  tr.pc = frontEndCounters_t{};
}

// The level is (1 - projected radius x scale) x the number of levels, rounded, plus the bias, then
// held within 0 .. 2. At 0.3 the factor is 1 - 1.5 = -0.5, which is held at 0; at 0.01 it is 0.95,
// and 2.85 ends at level 2.
TEST_F(ModelSurfaces, LevelOfDetailFromTheProjectedRadius) {
  // The base name alone is registered further down; the level count of 3 shows that the files
  // ending in _1 and _2 were picked up with it.
  put("models/lod.md3", Mkmodel_MD3(Mkmodel_BoxMD3(8, 1, 0)));
  put("models/lod_1.md3", Mkmodel_MD3(Mkmodel_BoxMD3(8, 1, 0)));
  put("models/lod_2.md3", Mkmodel_MD3(Mkmodel_BoxMD3(8, 1, 0)));
  refHandle_t handle = 0;
  registerAfterRestart("models/lod.md3", &handle);
  const renderModel_t* model = R_ModelForHandle(handle);
  ASSERT_EQ(model->lodCount, 3);
  // A projection whose answer is radius / distance; the view looks along +x.
  tr.view = viewDef_t{};
  tr.view.viewAxis[0][0] = 1;
  tr.view.projectionMatrix[5] = 1;
  tr.view.projectionMatrix[11] = -1;
  // Half the diagonal of a cube of half side 8: the square root of 3 x 8 x 8, about 13.86.
  const float radius = std::sqrt(3.0f * 64);
  struct lodCase_t {
    float projected;  // 0: behind the view
    const char* bias;
    int32_t lod;
  };
  const lodCase_t cases[] = {
      {0.12f, "0", 1},  // 1 - 0.12 x 5 = 0.4; 0.4 x 3 = 1.2
      {0.12f, "1", 2},
      {0.12f, "5", 2},
      {0.3f, "0", 0},
      {0.01f, "0", 2},
      {0.12f, "-3", 0},
      {0, "0", 0},  // straddling the view: the most detailed
  };
  for (const lodCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.projected << " bias " << c.bias);
    Cvar_AssignString("r_lodbias", c.bias);
    // Inverts the projection to get a distance from the wanted answer: 0.12 puts the model about
    // 115.5 ahead. The view stands at the origin, so x = -5 lies behind it, yet the sphere of
    // 13.86 still reaches around the viewer.
    const float origin[3] = {c.projected > 0 ? radius / c.projected : -5.0f, 0, 0};
    EXPECT_EQ(R_PickModelLOD(model, 0, origin), c.lod);
  }
  Cvar_AssignString("r_lodbias", "0");
  Cvar_AssignString("r_lodscale", "50");  // counts as 20
  // Chosen so that the limit on the scale shows: an unlimited 50 would give 1 - 2 = -1 and level
  // 0, while a scale of 5 would give 0.8 x 3 = 2.4 and level 2.
  const float near[3] = {radius / 0.04f, 0, 0};
  EXPECT_EQ(R_PickModelLOD(model, 0, near), 1) << "1 - 0.04 x 20 = 0.2; x 3 = 0.6, rounded";
  Cvar_AssignString("r_lodscale", "5");
  tr.view = viewDef_t{};
}

// The weight is the share of the previous frame. The corners are at 8 in frame 0 and at 9 in frame
// 1, so frame 1 from frame 0 at 0.25 gives 9 x 0.75 + 8 x 0.25 = 8.75.
TEST_F(ModelSurfaces, MD3FramesLerpIntoTheBatch) {
  put("models/box.md3", Mkmodel_MD3(Mkmodel_BoxMD3(8, 2, 1)));
  refHandle_t handle = 0;
  registerAfterRestart("models/box.md3", &handle);
  const md3Surface_t* surface = R_MD3FirstSurface(R_ModelForHandle(handle)->lods[0]);
  struct lerpCase_t {
    int32_t frame, prev;
    float weight;
    float extent;  // |coordinate| of every corner
  };
  const lerpCase_t cases[] = {
      {1, 0, 0.5f, 8.5f},
      {1, 0, 0.25f, 8.75f},
      {1, 1, 0.5f, 9.0f},  // the same frame is never blended
      {0, 1, 0.0f, 8.0f},
      {5, 0, 0.0f, 9.0f},  // past the surface's frames: the last one
  };
  for (const lerpCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.prev << " " << c.weight);
    emptyBatch();
    // A start other than 0 shows that the surface is appended: its 24 vertexes (six faces of four)
    // take 10 .. 33, and its 36 indexes must be shifted by 10 to point at them.
    tess.vertexCount = 10;  // what an earlier surface left
    RB_TessMD3Frames(surface, c.frame, c.prev, c.weight);
    ASSERT_EQ(tess.vertexCount, 34);
    ASSERT_EQ(tess.indexCount, 36);
    for (int32_t v = 10; v < 34; v++) {
      for (int32_t k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(std::fabs(tess.positions[v][k]), c.extent);
      }
      // Blended normals are brought back to length 1 by one refining step of the
      // inverse square root estimate: within a few thousandths.
      const float* n = tess.normals[v];
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 5e-3);
    }
    for (int32_t i = 0; i < 36; i++) {
      EXPECT_GE(tess.indexes[i], 10);
      EXPECT_LT(tess.indexes[i], 34);
    }
  }
  // The +x face (vertexes 0 .. 3 of the writer's cube, the -x face first): its normal
  // decodes to +x; texture coordinates reach the first set.
  EXPECT_NEAR(tess.normals[10 + 4][0], 1.0f, 1e-3);
  // These checks read what the last row left in the batch. Each face has four vertexes, so 10
  // starts the first face and 14 the second.
  EXPECT_NEAR(tess.normals[10][0], -1.0f, 1e-3);
  EXPECT_EQ(tess.surfaceTexCoords[10 + 2][0][0], 1.0f);
  emptyBatch();
}

TEST_F(ModelSurfaces, FullBatchIsDrawnBeforeASurfaceThatDoesNotFit) {
  put("models/box.md3", Mkmodel_MD3(Mkmodel_BoxMD3(8, 1, 0)));
  refHandle_t handle = 0;
  registerAfterRestart("models/box.md3", &handle);
  const md3Surface_t* surface = R_MD3FirstSurface(R_ModelForHandle(handle)->lods[0]);
  // The batch needs a shader here because the surface that doesn't fit makes the tessellator draw
  // what has gathered before it starts again. The tests that stay far below the limit skip this
  // step.
  RB_OpenSurfaceBatch(tr.defaultShader, 0);
  for (int32_t round = 0; round < 42; round++) {
    RB_TessMD3Frames(surface, 0, 0, 0);
    ASSERT_LT(tess.vertexCount, SHADER_MAX_VERTEXES);
  }
  // The surface that caused the draw must not be lost: its own 24 vertexes are the first of the
  // new batch.
  EXPECT_EQ(tess.vertexCount, 24) << "41 x 24 = 984 vertexes fit; the 42nd surface would reach 1008";
  emptyBatch();
}

// A vertex is the sum over its weights of bone matrix x offset x weight. In frame 0 bone 0 moves
// by 2 along x and bone 1 by 2 along y, so the vertex with two halves lands at (1, 0, 0) + (0, 1,
// 0) = (1, 1, 0).
TEST_F(ModelSurfaces, MDRVertexesSkinnedOnBlendedBones) {
  mkmodelMdr_t source;
  source.name = "pair";
  source.boneCount = 2;
  mkmodelMdrFrame_t frame;
  frame.maxs = {1, 1, 1};
  // Each bone is three rows of four numbers, with the translation as the fourth of each row.
  frame.bones = {{1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0}};
  source.frames = {frame, frame};
  // Frame 1 turns bone 1 a quarter about z.
  source.frames[1].bones[1] = {0, -1, 0, 0, 1, 0, 0, 2, 0, 0, 1, 0};
  mkmodelMdrSurface_t surface;
  surface.name = "pair";
  mkmodelMdrVertex_t halves;
  halves.normal = {1, 0, 0};
  halves.weights = {{0, 0.5f, {0, 0, 0}}, {1, 0.5f, {0, 0, 0}}};
  mkmodelMdrVertex_t single;
  single.normal = {1, 0, 0};
  single.weights = {{1, 1.0f, {1, 0, 0}}};
  // Left without weights on purpose: the sum then has no terms, and the position must still be
  // written as zero rather than keep what the batch held.
  mkmodelMdrVertex_t none;
  surface.vertexes = {halves, single, none};
  surface.triangles = {{0, 1, 2}};
  source.lods = {{surface}};
  put("models/pair.mdr", Mkmodel_MDR(source));
  refHandle_t handle = 0;
  registerAfterRestart("models/pair.mdr", &handle);
  ASSERT_GT(handle, 0);
  const auto* mdr = static_cast<const mdrHeader_t*>(R_ModelForHandle(handle)->data);
  const auto* lod = reinterpret_cast<const mdrLod_t*>(reinterpret_cast<const uint8_t*>(mdr) + mdr->lodsOffset);
  // Steps over the 12 bytes of the level's header to its first surface.
  const auto* s = reinterpret_cast<const mdrSurface_t*>(reinterpret_cast<const uint8_t*>(lod) + 12);
  struct skinCase_t {
    int32_t frame, prev;
    float weight;
    float halves[3], single[3], singleNormal[3];
  };
  // In frame 1 bone 1 turns (1, 0, 0) to (0, 1, 0) and then moves it by 2, giving (0, 3, 0). Half
  // way from frame 0's (1, 2, 0) that is (0.5, 2.5, 0), and the normal shrinks to (0.5, 0.5, 0) in
  // the same way. The 0.7 in the first row must change nothing, as both frames are the same.
  const skinCase_t cases[] = {
      {0, 0, 0.7f, {1, 1, 0}, {1, 2, 0}, {1, 0, 0}},
      {1, 1, 0, {1, 1, 0}, {0, 3, 0}, {0, 1, 0}},
      {1, 0, 0.5f, {1, 1, 0}, {0.5f, 2.5f, 0}, {0.5f, 0.5f, 0}},  // matrices blended, not re-normalised
  };
  for (const skinCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.prev << " " << c.weight);
    emptyBatch();
    RB_TessMDRFrames(s, c.frame, c.prev, c.weight);
    ASSERT_EQ(tess.vertexCount, 3);
    ASSERT_EQ(tess.indexCount, 3);
    for (int32_t k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(tess.positions[0][k], c.halves[k]);
      EXPECT_FLOAT_EQ(tess.positions[1][k], c.single[k]);
      EXPECT_FLOAT_EQ(tess.normals[1][k], c.singleNormal[k]);
      EXPECT_EQ(tess.positions[2][k], 0.0f) << "no weights: at the origin";
    }
  }
  emptyBatch();
}

// Both files hold the same box and must give the same positions, one with the writer's default
// weights and indexes, the other with byte weights and int indexes. The animation lifts the
// vertexes above the middle by one unit in frame 1.
TEST_F(ModelSurfaces, IQMVertexesSkinnedThroughTheirInfluences) {
  mkmodelIqm_t source = Mkmodel_BoxIQM(8, 2);
  // Vertex 20 (on the top face) has a first weight of 0: drawn unskinned.
  ASSERT_GT(source.positions[20][2], 0);
  // The second weight is a full 1, so a skinning that looked past the first would still lift this
  // vertex.
  source.blendWeights[20] = {0, 1, 0, 0};
  put("models/box.iqm", Mkmodel_IQM(source));
  mkmodelIqm_t bytes = Mkmodel_BoxIQM(8, 2);
  bytes.byteWeights = true;
  bytes.intIndexes = true;
  bytes.colours.assign(bytes.positions.size(), {1, 2, 3, 4});
  put("models/bytes.iqm", Mkmodel_IQM(bytes));
  refHandle_t handle = 0;
  registerAfterRestart("models/box.iqm", &handle);
  const refHandle_t byteHandle = api->RE_RegisterModel("models/bytes.iqm");
  ASSERT_GT(handle, 0);
  ASSERT_GT(byteHandle, 0);
  for (refHandle_t h : {handle, byteHandle}) {
    SCOPED_TRACE(h);
    const auto* iqm = static_cast<const iqmModel_t*>(R_ModelForHandle(h)->data);
    struct poseCase_t {
      int32_t frame, prev;
      float weight;
      float lift;
    };
    // Frames 3 and 2 must act as 1 and 0: the tessellator takes numbers past the animation's end
    // and wraps them.
    const poseCase_t cases[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {1, 0, 0.5f, 0.5f}, {3, 2, 0, 1}};
    for (const poseCase_t& c : cases) {
      SCOPED_TRACE(testing::Message() << c.frame << " " << c.prev << " " << c.weight);
      emptyBatch();
      RB_TessIQMFrames(&iqm->meshSurfaces[0], c.frame, c.prev, c.weight);
      ASSERT_EQ(tess.vertexCount, 24);
      ASSERT_EQ(tess.indexCount, 36);
      for (int32_t v = 0; v < 24; v++) {
        const float* p = iqm->vertexPositions + 3 * v;
        // The exception for vertex 20 holds for the first file alone, since the byte version keeps
        // its ordinary weights.
        const bool lifted = p[2] > 0 && !(h == handle && v == 20);
        EXPECT_NEAR(tess.positions[v][2], p[2] + (lifted ? c.lift : 0), 1e-4) << v;
        EXPECT_NEAR(tess.positions[v][0], p[0], 1e-5);
        // The pose moves vertexes without turning them, so the normals must come through skinning
        // as they were stored.
        EXPECT_NEAR(tess.normals[v][2], iqm->vertexNormals[3 * v + 2], 1e-5);
      }
      EXPECT_EQ(tess.vertexRgba[5][3], h == byteHandle ? 4 : 0) << "colours copied, or zero without them";
    }
  }
  emptyBatch();
}

TEST_F(ModelSurfaces, IQMStaticMeshIsCopiedAndSlerpTakesTheShortWay) {
  mkmodelIqm_t rock = Mkmodel_BoxIQM(4, 0);
  // Without joints there is nothing to pose: the frames 7 and 3 and the weight passed below must
  // have no effect, and the positions are compared exactly because they are copied, not computed.
  rock.joints.clear();
  put("models/rock.iqm", Mkmodel_IQM(rock));
  // One joint turned a quarter about z in frame 0 and by the negated quaternion (the
  // same turn) in frame 1.
  mkmodelIqm_t spin = Mkmodel_BoxIQM(4, 0);
  spin.joints.resize(1);
  // Every influence has to name joint 0, the one joint left after the resize.
  for (auto& index : spin.blendIndexes) index = {0, 0, 0, 0};
  // Sine and cosine of 45 degrees, half the quarter turn, as a quaternion's z and w. The pose
  // lists three numbers of translation, four of quaternion and three of scale.
  const float h = std::sqrt(0.5f);
  spin.frames = {{mkmodelIqmPose_t{0, 0, 0, 0, 0, h, h, 1, 1, 1}}, {mkmodelIqmPose_t{0, 0, 0, 0, 0, -h, -h, 1, 1, 1}}};
  put("models/spin.iqm", Mkmodel_IQM(spin));
  refHandle_t handle = 0;
  registerAfterRestart("models/rock.iqm", &handle);
  ASSERT_GT(handle, 0);
  const auto* iqm = static_cast<const iqmModel_t*>(R_ModelForHandle(handle)->data);
  emptyBatch();
  RB_TessIQMFrames(&iqm->meshSurfaces[0], 7, 3, 0.5f);
  ASSERT_EQ(tess.vertexCount, 24);
  for (int32_t v = 0; v < 24; v++) {
    for (int32_t k = 0; k < 3; k++) {
      EXPECT_EQ(tess.positions[v][k], iqm->vertexPositions[3 * v + k]);
    }
  }
  emptyBatch();

  const refHandle_t spinHandle = api->RE_RegisterModel("models/spin.iqm");
  ASSERT_GT(spinHandle, 0);
  const auto* turning = static_cast<const iqmModel_t*>(R_ModelForHandle(spinHandle)->data);
  float skin[12];
  // At one half a plain blend of the two quaternions would cancel to zero. Flipping the sign of
  // one first keeps the turn, whose rows begin (0, -1) and (1, 0): elements 0, 1 and 4 of the 3 x
  // 4 matrix.
  R_ComputeIQMPoseMatrices(turning, 1, 0, 0.5f, skin);
  // Half way between a turn and its negation is the same turn, not the identity.
  EXPECT_NEAR(skin[0], 0, 1e-3);
  EXPECT_NEAR(skin[1], -1, 1e-3);
  EXPECT_NEAR(skin[4], 1, 1e-3);
}

// The cube's faces: red below, green above its middle on the face the view sees.
std::vector<uint8_t> halvesImage() {
  std::vector<uint8_t> pixels(8 * 8 * 4);
  for (int32_t y = 0; y < 8; y++) {
    for (int32_t x = 0; x < 8; x++) {
      uint8_t* p = &pixels[(y * 8 + x) * 4];
      // The colours split along the image's x, so the first texture coordinate is the one that
      // runs up the face seen in the drawing test.
      p[0] = x < 4 ? 255 : 0;
      p[1] = x < 4 ? 0 : 255;
      p[2] = 0;
      p[3] = 255;
    }
  }
  return pixels;
}

TEST_F(ModelSurfaces, ModelsOfEachKindDrawnThroughTheStageIterators) {
  files.write("scripts/box.shader", "models/box/skin\n{\n\tcull none\n\t{\n\t\tmap pics/halves\n\t}\n}\n");
  put("models/box.md3", Mkmodel_MD3(Mkmodel_BoxMD3(8, 2, 1)));
  put("models/box.mdr", Mkmodel_MDR(Mkmodel_BoxMDR(8, 2, true)));
  put("models/box.iqm", Mkmodel_IQM(Mkmodel_BoxIQM(8, 2)));
  restart();
  std::vector<uint8_t> pixels = halvesImage();
  // Made before the models are registered, because their shader asks for this name and no file
  // provides it. The check that the shader isn't defaulted depends on this order.
  R_CreateImage("pics/halves", pixels.data(), 8, 8, 0, IMAGE_CLAMP);
  const refHandle_t md3 = api->RE_RegisterModel("models/box.md3");
  const refHandle_t mdr = api->RE_RegisterModel("models/box.mdr");
  const refHandle_t iqm = api->RE_RegisterModel("models/box.iqm");
  ASSERT_GT(md3, 0);
  ASSERT_GT(mdr, 0);
  ASSERT_GT(iqm, 0);
  const md3Surface_t* md3Surface = R_MD3FirstSurface(R_ModelForHandle(md3)->lods[0]);
  const auto* mdrHeader = static_cast<const mdrHeader_t*>(R_ModelForHandle(mdr)->data);
  const auto* mdrSurface = reinterpret_cast<const mdrSurface_t*>(reinterpret_cast<const uint8_t*>(mdrHeader) +
                                                                 mdrHeader->lodsOffset + sizeof(mdrLod_t));
  const iqmSurface_t* iqmSurface = &static_cast<const iqmModel_t*>(R_ModelForHandle(iqm)->data)->meshSurfaces[0];
  shaderRecord_t* shader = R_MD3SurfaceShader(md3Surface, 0, 0);
  ASSERT_FALSE(shader->isDefaulted);
  ASSERT_EQ(R_MDRSurfaceShader(mdrSurface, 0), shader);
  ASSERT_EQ(R_IQMSurfaceShader(iqmSurface, 0), shader);

  api->RE_BeginFrame(0);
  // Runs the commands still queued before the direct GL calls below, so that they can't land on
  // top of the state set here.
  R_FlushPendingCommands();
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglViewport(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0.5f, 1);
  kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  kglMatrixMode(GL_PROJECTION);
  kglLoadIdentity();
  // At depth 32 the view is 64 units wide and 48 high, which on a 320 x 240 display makes 5 pixels
  // a unit both ways.
  kglFrustum(-1, 1, -0.75, 0.75, 1, 1000);
  kglMatrixMode(GL_MODELVIEW);
  // Model x to the right, model z up, model y away from the eye; 40 ahead.
  const auto place = [](float x) {
    // Column by column: x stays, y becomes -z, z becomes y, then the move. The cube's face at y =
    // -8 so ends up 40 - 8 = 32 ahead of the eye.
    const float m[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, x, 0, -40, 1};
    kglLoadMatrixf(m);
  };
  place(-20);
  RB_OpenSurfaceBatch(shader, 0);
  RB_TessMD3Frames(md3Surface, 0, 0, 0);
  // Ends the batch before the next call of place, since the vertexes are drawn with the matrix
  // loaded at that moment; a shared batch would put all three boxes in one spot.
  RB_EndSurface();
  // The skeletal two in frame 1: their upper halves lifted one unit.
  place(0);
  RB_OpenSurfaceBatch(shader, 0);
  RB_TessMDRFrames(mdrSurface, 1, 1, 0);
  RB_EndSurface();
  place(20);
  RB_OpenSurfaceBatch(shader, 0);
  RB_TessIQMFrames(iqmSurface, 1, 1, 0);
  RB_EndSurface();
  // The faces seen are 32 ahead: 5 pixels a unit, centred on (60, 160, 260; 120).
  const struct {
    int32_t x;
    const char* kind;
  } columns[] = {{60, "MD3"}, {160, "MDR"}, {260, "IQM"}};
  for (const auto& column : columns) {
    SCOPED_TRACE(column.kind);
    EXPECT_EQ(Probe(column.x, 140), (rgb_t{255, 0, 0})) << "lower half";
    EXPECT_EQ(Probe(column.x, 100), (rgb_t{0, 255, 0})) << "upper half";
  }
  // Row 77 lies between the two possible tops: a top at 8 units reaches row 120 - 40 = 80, one
  // lifted to 9 reaches row 75. The MD3 in frame 0 therefore shows the clear colour here, where
  // 0.5 blue reads as 128.
  EXPECT_EQ(Probe(60, 77), (rgb_t{0, 0, 128})) << "above the MD3";
  EXPECT_EQ(Probe(160, 77), (rgb_t{0, 255, 0})) << "the MDR's lifted top";
  EXPECT_EQ(Probe(260, 77), (rgb_t{0, 255, 0})) << "the IQM's lifted top";
  EXPECT_EQ(Probe(160, 175), (rgb_t{0, 0, 128})) << "below the middle one";
  EXPECT_EQ(CompareWithReference("model_boxes", ReadBack()), "");
  kglLoadIdentity();
  // The frame begun above has to be finished for the next test; PrintedBy catches what that
  // prints, and the text is dropped.
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

}  // namespace
}  // namespace rendertest
