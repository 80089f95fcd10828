// The MDR and IQM loaders: plain and compressed MDR frames rebuilt into one block, the
// bone expansion, IQM meshes with shared influences, bind poses and decoded frames,
// joints and bones as tags, and the damaged files of each refused with its message.
#include <gmock/gmock.h>

#include <cmath>

#include "model_fixture.h"

namespace rendertest {
namespace {

using testing::HasSubstr;
using SkeletalModels = ModelTest;

// Both files are written from the same box description and differ only in the flag for compressed
// frames, so one loop can hold them to the same expectations.
TEST_F(SkeletalModels, MDRFramesPlainAndCompressedGiveTheSameBlock) {
  put("models/plain.mdr", Mkmodel_MDR(Mkmodel_BoxMDR(8, 2, false)));
  put("models/packed.mdr", Mkmodel_MDR(Mkmodel_BoxMDR(8, 2, true)));
  refHandle_t plain = 0;
  registerAfterRestart("models/plain.mdr", &plain);
  // Registered without a second restart, so that both handles are valid together in the loop
  // below.
  const refHandle_t packed = api->RE_RegisterModel("models/packed.mdr");
  ASSERT_GT(plain, 0);
  ASSERT_GT(packed, 0);
  for (refHandle_t handle : {plain, packed}) {
    SCOPED_TRACE(handle);
    const renderModel_t* model = R_ModelForHandle(handle);
    EXPECT_EQ(model->kind, MODKIND_MDR);
    EXPECT_EQ(model->lodCount, 1);
    const auto* mdr = static_cast<const mdrHeader_t*>(model->data);
    // The declared size at byte 100 takes four bytes, so 104 is where the rebuilt frames follow
    // directly on the header, whichever layout the file used.
    EXPECT_EQ(mdr->framesOffset, 104);
    EXPECT_EQ(mdr->boneCount, 2);
    // Exact comparison works for the packed file too, because 1 and 0 survive the 16-bit encoding
    // without rounding; CompressedBoneValues shows the arithmetic.
    const mdrBone_t& lifted = R_MDRBones(R_MDRFrame(mdr, 1))[1];
    EXPECT_EQ(lifted.matrix[2][3], 1.0f);
    EXPECT_EQ(lifted.matrix[0][0], 1.0f);
    EXPECT_EQ(lifted.matrix[0][1], 0.0f);
    // Each offset counts from the start of its own structure: the levels of detail from the
    // header, the surfaces from their level, and headerOffset from the surface. That last one
    // leads back to the header, so it is negative.
    const auto* lod = reinterpret_cast<const mdrLod_t*>(reinterpret_cast<const uint8_t*>(mdr) + mdr->lodsOffset);
    const auto* surface = reinterpret_cast<const mdrSurface_t*>(reinterpret_cast<const uint8_t*>(lod) + lod->surfacesOffset);
    EXPECT_EQ(surface->ident, MODEL_SURFACE_MDR);
    EXPECT_STREQ(surface->name, "box");
    EXPECT_EQ(surface->vertexCount, 24);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(surface) + surface->headerOffset, reinterpret_cast<const uint8_t*>(mdr));
    EXPECT_LE(mdr->endOffset, model->dataBytes) << "the rebuilt block fits the room reserved for it";
    tagOrientation_t tag;
    // The bone stands at height 1 in frame 1, and a fraction of 0.25 gives 0.25, so the fraction
    // is the weight of the end frame, not of the start frame.
    EXPECT_EQ(api->R_InterpolateTag(&tag, handle, 0, 1, 0.25f, "tag_top"), 1);
    EXPECT_FLOAT_EQ(tag.origin[2], 0.25f);
    EXPECT_EQ(api->R_InterpolateTag(&tag, handle, 0, 1, 0.25f, "tag_none"), 0);
    float mins[3], maxs[3];
    api->R_GetModelBounds(handle, mins, maxs);
    EXPECT_EQ(maxs[2], 8);
  }
  // Frame names are the one expected difference, so they stay outside the loop: the plain file
  // keeps its name, while a frame rebuilt from compressed data has an empty one.
  EXPECT_STREQ(R_MDRFrame(static_cast<const mdrHeader_t*>(R_ModelForHandle(plain)->data), 1)->name, "frame1");
  EXPECT_STREQ(R_MDRFrame(static_cast<const mdrHeader_t*>(R_ModelForHandle(packed)->data), 1)->name, "");
}

TEST_F(SkeletalModels, CompressedBoneValues) {
  uint8_t packed[24];
  // The three translations come first, then the nine rotation values, whose diagonal falls at
  // indexes 3, 7 and 11. Translations decode as (value - 32768) / 64, so 32832 gives 64 / 64 = 1
  // and 32640 gives -2. Rotations divide by 32766 instead, so 65534 gives 1 and 2 gives -1.
  const uint16_t values[12] = {32768, 32832, 32768 - 128, 32768 + 32766, 32768, 32768, 32768, 32768 - 32766,
                               32768, 32768, 32768, 0};
  for (int32_t i = 0; i < 12; i++) {
    // Values are stored low byte first: 32832 is 0x8040 and becomes 0x40, 0x80.
    packed[2 * i] = static_cast<uint8_t>(values[i] & 0xFF);
    packed[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
  }
  float m[3][4];
  R_ExpandMDRBone(m, packed);
  EXPECT_EQ(m[0][3], 0.0f) << "32768 is 0";
  EXPECT_EQ(m[1][3], 1.0f) << "32832 in a translation slot is 1";
  EXPECT_EQ(m[2][3], -2.0f);
  EXPECT_EQ(m[0][0], 1.0f);
  EXPECT_EQ(m[1][1], -1.0f);
  // A stored 0 decodes to slightly less than -1, about -1.00006, and is not clamped. The quotient
  // is not exact in a float, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(m[2][2], -32768.0f / 32766);
}

TEST_F(SkeletalModels, DamagedMDRFilesAreRefused) {
  const std::vector<uint8_t> good = Mkmodel_MDR(Mkmodel_BoxMDR(8, 2, false));
  // The damage positions are found by walking the good file: the word at 88 locates the levels of
  // detail, a level's header takes 12 bytes, a surface's 168, and 24 bytes of vertex precede its
  // first weight. The word just before that weight is the vertex's weight count.
  const size_t lods = static_cast<size_t>(wordAt(good, 88));
  const size_t surface = lods + 12;
  const size_t firstWeight = surface + 168 + 24;
  // One 32-bit word of the good file is replaced in each case; said may be a whole message or just
  // a part of it.
  struct damage_t {
    const char* what;
    size_t at;
    int32_t value;
    const char* said;
  };
  // Several values lie just past what the box allows: weight bone 2 when the bones are 0 and 1,
  // triangle index 24 when the vertexes are 0 to 23, a declared size one byte too large. A
  // negative frame offset at 80 selects the compressed layout, here starting at the very end of
  // the file. The triangle case skips 24 vertexes of 44 bytes, each with one 20-byte weight.
  const damage_t cases[] = {
      {"version", 4, 3, "R_LoadMDR: models/bad.mdr has wrong version (3 should be 2)\n"},
      {"declared size", 100, static_cast<int32_t>(good.size()) + 1,
       "R_LoadMDR: Header of models/bad.mdr is broken. Wrong filesize declared!\n"},
      {"negative bones", 76, -1, "R_LoadMDR: models/bad.mdr has broken structure.\n"},
      {"too many bones", 76, 129, "has broken structure"},
      {"frames past the block", 72, 1000, "has broken structure"},
      {"no frames", 72, 0, "R_LoadMDR: models/bad.mdr has no frames\n"},
      {"compressed frames past the file", 80, -static_cast<int32_t>(good.size()), "has broken structure"},
      {"lods past the file", 84, 50, "has broken structure"},
      {"negative lods", 84, -1, "has broken structure"},
      {"surfaces past the block", lods, 1000, "has broken structure"},
      {"vertexes", surface + 140, 1000, "R_LoadMDR: models/bad.mdr has more than 999 verts on box (1000).\n"},
      {"triangles", surface + 148, 2000, "R_LoadMDR: models/bad.mdr has more than 1999 triangles on box (2000).\n"},
      {"negative weights", firstWeight - 4, -1, "has broken structure"},
      {"weights past the file", firstWeight - 4, 1 << 24, "has broken structure"},
      {"weight bone", firstWeight, 2, "has broken structure"},
      {"triangle index", surface + 168 + 24 * 44, 24, "has broken structure"},
      {"tag bone", static_cast<size_t>(wordAt(good, 96)), 5, "has broken structure"},
      {"tags past the file", 92, 1000, "has broken structure"},
  };
  for (const damage_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    setWord(bytes, c.at, c.value);
    put("models/bad.mdr", bytes);
    // The cases share one file name, so each registers after a restart and cannot be answered by
    // an earlier entry. Starting from -1 makes the 0 below a result of the call.
    refHandle_t handle = -1;
    const std::string printed = registerAfterRestart("models/bad.mdr", &handle);
    EXPECT_EQ(handle, 0);
    EXPECT_THAT(printed, HasSubstr(c.said));
    // A refusal prints twice: the loader gives its reason, then the registration names the file it
    // gave up on.
    EXPECT_THAT(printed, HasSubstr("R_RegisterMDR: couldn't load mdr file models/bad.mdr\n"));
  }
}

TEST_F(SkeletalModels, IQMConvertedWithSharedInfluencesAndPoses) {
  mkmodelIqm_t source = Mkmodel_BoxIQM(8, 2);
  // One colour for each position, because vertex arrays must be equally long; the last vertex's
  // third component is read back below as 30.
  source.colours.assign(source.positions.size(), {10, 20, 30, 40});
  put("models/box.iqm", Mkmodel_IQM(source));
  refHandle_t handle = 0;
  registerAfterRestart("models/box.iqm", &handle);
  ASSERT_GT(handle, 0);
  const renderModel_t* model = R_ModelForHandle(handle);
  EXPECT_EQ(model->kind, MODKIND_IQM);
  const auto* iqm = static_cast<const iqmModel_t*>(model->data);
  EXPECT_EQ(iqm->vertexCount, 24);
  EXPECT_EQ(iqm->triangleCount, 12);
  EXPECT_EQ(iqm->frameCount, 2);
  EXPECT_EQ(iqm->jointCount, 2);
  EXPECT_EQ(iqm->weightFormat, IQM_WEIGHTS_FLOAT);
  EXPECT_EQ(iqm->influenceCount, 2) << "24 vertexes on two joints with one weight each";
  EXPECT_EQ(iqm->meshSurfaces[0].influenceCount, 2);
  EXPECT_EQ(iqm->meshSurfaces[0].surfaceKind, MODEL_SURFACE_IQM);
  EXPECT_STREQ(iqm->meshSurfaces[0].name, "box");
  EXPECT_EQ(iqm->meshSurfaces[0].shader, tr.defaultShader) << "no such shader";
  EXPECT_EQ(iqm->vertexRGBA[4 * 23 + 2], 30);
  // Joint names lie one after another in a single block, each ended by a zero byte, so "top"
  // starts 4 + 1 = 5 characters in.
  EXPECT_STREQ(iqm->jointNameText, "root");
  EXPECT_STREQ(iqm->jointNameText + 5, "top");
  EXPECT_EQ(iqm->jointParentIndex[1], 0);
  // A joint's matrix is 12 floats in three rows of four, so 12 + 11 is joint 1, last row, last
  // column: its height.
  EXPECT_EQ(iqm->bindMatrices[12 + 11], 1.0f) << "the child 1 above the root";
  EXPECT_EQ(iqm->inverseBindMatrices[12 + 11], -1.0f);
  // Transforms take 10 floats per joint, ordered by frame and then by joint. Frame 1, joint 1 of 2
  // starts at 10 x 3 = 30, and 2 more reaches the height. The tolerance covers the decoding of
  // scaled integer channels.
  EXPECT_NEAR(iqm->frameTransforms[10 * (2 * 1 + 1) + 2], 2.0f, 1e-4) << "frame 1 lifts the child to 2";
  EXPECT_EQ(iqm->frameTransforms[10 * 1 + 2], 1.0f);
  // Vertexes store an index into the shared influences, not weights of their own; the upper half
  // of the box follows the child joint.
  for (int32_t v = 0; v < 24; v++) {
    EXPECT_EQ(iqm->vertexInfluence[v], iqm->vertexPositions[3 * v + 2] > 0 ? 1 : 0);
  }
  ASSERT_NE(iqm->frameBounds, nullptr);
  // Bounds are three minimums followed by three maximums per frame, so index 5 is the top of frame
  // 0.
  EXPECT_EQ(iqm->frameBounds[5], 8);

  struct tagCase_t {
    int32_t start, end;
    float fraction;
    const char* name;
    int32_t found;
    float z;
  };
  // A fraction of 0 leaves only the start frame, so the 2 expected for frames 9 and -4 shows that
  // 9 was turned into frame 1. Joint names are compared with case, unlike skin names, so "Top" is
  // not found.
  const tagCase_t cases[] = {
      {0, 0, 0, "top", 1, 1},
      {1, 1, 0, "top", 1, 2},
      {0, 1, 0.5f, "top", 1, 1.5f},  // the end frame weighs the fraction
      {9, -4, 0, "top", 1, 2},       // frames brought into the model's
      {0, 0, 0, "root", 1, 0},
      {0, 0, 0, "Top", 0, 0},
  };
  for (const tagCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.start << " " << c.end);
    tagOrientation_t tag;
    EXPECT_EQ(api->R_InterpolateTag(&tag, handle, c.start, c.end, c.fraction, c.name), c.found);
    // These two checks also run when the tag is not found: the call must then still fill the tag,
    // with a zero origin and an unrotated axis.
    EXPECT_NEAR(tag.origin[2], c.z, 1e-4);
    EXPECT_NEAR(tag.axes[1][1], 1, 1e-6);
  }
}

TEST_F(SkeletalModels, StaticIQMGetsOneBoxFromItsVertexes) {
  mkmodelIqm_t source = Mkmodel_BoxIQM(4, 0);
  // Only the joints go; the blend arrays stay in the file and must not be taken for skinning data.
  // Without stored bounds the box has to come from the positions, 4 to each side.
  source.joints.clear();
  source.bounds = false;
  put("models/rock.iqm", Mkmodel_IQM(source));
  refHandle_t handle = 0;
  registerAfterRestart("models/rock.iqm", &handle);
  ASSERT_GT(handle, 0);
  const auto* iqm = static_cast<const iqmModel_t*>(R_ModelForHandle(handle)->data);
  EXPECT_EQ(iqm->weightFormat, -1) << "blend arrays without joints are ignored";
  EXPECT_EQ(iqm->influenceCount, 0);
  float mins[3], maxs[3];
  api->R_GetModelBounds(handle, mins, maxs);
  EXPECT_EQ(mins[1], -4);
  EXPECT_EQ(maxs[2], 4);
}

TEST_F(SkeletalModels, DamagedIQMFilesAreRefused) {
  const mkmodelIqm_t box = Mkmodel_BoxIQM(8, 2);
  using build_t = std::vector<uint8_t> (*)(const mkmodelIqm_t&);
  struct damage_t {
    const char* what;
    // A plain function pointer, so the builders cannot capture anything; boxFile is static to be
    // usable inside them. Faults in counts or references are made in the description and written
    // out consistently, while header faults are patched into the finished bytes.
    build_t build;
    const char* said;  // "" when only the loader's warning is printed
  };
  // Header words count from byte 16: version, file size, ... in the format's order.
  static const auto boxFile = [] { return Mkmodel_IQM(Mkmodel_BoxIQM(8, 2)); };
  const damage_t cases[] = {
      {"version 1 in 124 bytes",
       [](const mkmodelIqm_t&) {
         std::vector<uint8_t> b = boxFile();
         // 124 bytes is exactly the header, 16 bytes of magic and 27 words. The version must be
         // reported although the declared size no longer matches; one byte less, as in the next
         // case, and no such message is expected.
         b.resize(124);
         setWord(b, 16, 1);
         return b;
       },
       "R_LoadIQM: models/bad.iqm is a unsupported IQM version (1), only version 2 is supported.\n"},
      {"123 bytes", [](const mkmodelIqm_t&) { std::vector<uint8_t> b = boxFile(); b.resize(123); return b; }, ""},
      {"declared size", [](const mkmodelIqm_t&) { std::vector<uint8_t> b = boxFile(); setWord(b, 20, static_cast<int32_t>(b.size()) + 1); return b; }, ""},
      {"129 joints",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t many = m;
         // Dropping the frames drops the poses, so the joint limit is what fails and not the rule
         // that poses and joints agree in number.
         many.frames.clear();
         while (many.joints.size() < 129) many.joints.push_back({"j", 0, {}, {0, 0, 0, 1}, {1, 1, 1}});
         return Mkmodel_IQM(many);
       },
       "R_LoadIQM: models/bad.iqm has more than 128 joints (129).\n"},
      {"joints without weights",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t w = m;
         w.blendWeights.clear();
         return Mkmodel_IQM(w);
       },
       "R_LoadIQM: models/bad.iqm is missing IQM_BLENDINDEXES and/or IQM_BLENDWEIGHTS array.\n"},
      {"mesh of 1000 vertexes",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t big = m;
         // With no joints the blend arrays are not required, and the remaining vertex arrays all
         // grow to 1000 together, leaving the size of the mesh as the only fault. The message
         // spells the mesh "Box" as the file does; a loaded surface has it in lower case.
         big.joints.clear();
         big.frames.clear();
         big.positions.resize(1000, {0, 0, 0});
         big.normals.resize(1000, {0, 0, 1});
         big.texCoords.resize(1000, {0, 0});
         big.blendIndexes.clear();
         big.blendWeights.clear();
         big.meshes[0].vertexCount = 1000;
         return Mkmodel_IQM(big);
       },
       "R_LoadIQM: models/bad.iqm has more than 999 verts on Box (1000).\n"},
      {"poses and joints",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t p = m;
         // The new joint has a valid parent, so only the count is wrong: the frames still hold 2
         // poses.
         p.joints.push_back({"extra", 1, {}, {0, 0, 0, 1}, {1, 1, 1}});
         return Mkmodel_IQM(p);
       },
       "R_LoadIQM: models/bad.iqm has 2 poses and 3 joints, must have the same number or 0 poses\n"},
      {"joint index past the joints",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t p = m;
         p.blendIndexes[3][0] = 2;
         return Mkmodel_IQM(p);
       },
       ""},
      {"parent after the joint",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t p = m;
         p.joints[0].parent = 1;
         return Mkmodel_IQM(p);
       },
       ""},
      {"triangle outside its mesh",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t p = m;
         // The file keeps all 24 vertexes, but triangles reaching up to vertex 23 now leave a mesh
         // that claims only 20.
         p.meshes[0].vertexCount = 20;
         return Mkmodel_IQM(p);
       },
       ""},
      {"meshes sharing vertexes",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t p = m;
         // The copy claims the same vertex range as the first mesh, and two meshes may not
         // overlap.
         p.meshes.push_back(p.meshes[0]);
         return Mkmodel_IQM(p);
       },
       ""},
      {"mesh past the triangles",
       [](const mkmodelIqm_t& m) {
         mkmodelIqm_t p = m;
         p.meshes[0].triangleCount = 13;
         return Mkmodel_IQM(p);
       },
       ""},
      {"frame channels past the file",
       [](const mkmodelIqm_t&) {
         std::vector<uint8_t> b = boxFile();
         // Word 19 lies at byte 92. The channel data was written for 2 frames, so 100000 would
         // read far beyond the end.
         setWord(b, 16 + 4 * 19, 100000);  // frames
         return b;
       },
       ""},
  };
  for (const damage_t& c : cases) {
    SCOPED_TRACE(c.what);
    put("models/bad.iqm", c.build(box));
    refHandle_t handle = -1;
    const std::string printed = registerAfterRestart("models/bad.iqm", &handle);
    EXPECT_EQ(handle, 0);
    // Every string contains the empty one, so cases with "" rest on the registration's line and
    // the zero handle.
    EXPECT_THAT(printed, HasSubstr(c.said));
    EXPECT_THAT(printed, HasSubstr("R_RegisterIQM: couldn't load iqm file models/bad.iqm\n"));
  }
  // The same model without joints keeps its blend arrays out of the way and loads.
  mkmodelIqm_t unjointed = box;
  unjointed.joints.clear();
  // The frames must go with the joints, since 2 poses beside 0 joints would be refused.
  unjointed.frames.clear();
  put("models/plain.iqm", Mkmodel_IQM(unjointed));
  refHandle_t handle = 0;
  registerAfterRestart("models/plain.iqm", &handle);
  EXPECT_GT(handle, 0);
}

}  // namespace
}  // namespace rendertest
