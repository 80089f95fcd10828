// mkmodel, our writer of model files for tests, benchmarks, fuzz seeds and sample data:
// vertex-animated MD3 (frames, tags, surfaces; levels of detail are separate files),
// skeletal MDR (bones, plain or compressed frames, levels of detail, tags) and IQM
// version 2 (meshes, vertex arrays, joints, poses, frames, bounds), described by code,
// and a few ready shapes. Every file is written little-endian, byte for byte the same
// on every host. Calls only the standard library and the byte-order helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using mkmodelVec2_t = std::array<float, 2>;
using mkmodelVec3_t = std::array<float, 3>;
using mkmodelTriangle_t = std::array<int32_t, 3>;

// ---- MD3 ------------------------------------------------------------------------

struct mkmodelTag_t {
  std::string name;
  mkmodelVec3_t origin{};
  std::array<mkmodelVec3_t, 3> axes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

struct mkmodelMd3Surface_t {
  std::string name;
  std::vector<std::string> shaders;
  std::vector<mkmodelVec2_t> texCoords;  // one per vertex
  std::vector<mkmodelTriangle_t> triangles;
  // [frame][vertex]; positions are stored in 1/64 units, normals as latitude and
  // longitude bytes.
  std::vector<std::vector<mkmodelVec3_t>> positions;
  std::vector<std::vector<mkmodelVec3_t>> normals;
};

struct mkmodelMd3_t {
  std::vector<std::string> frameNames;           // one per frame; bounds come from the vertexes
  std::vector<std::vector<mkmodelTag_t>> tags;   // [frame][tag], every frame the same names
  std::vector<mkmodelMd3Surface_t> surfaces;
  int32_t version = 15;
};

std::vector<uint8_t> Mkmodel_MD3(const mkmodelMd3_t& model);
// The packed normal of a unit vector, as the file stores it.
int16_t Mkmodel_PackNormal(const mkmodelVec3_t& normal);

// ---- MDR ------------------------------------------------------------------------

using mkmodelBone_t = std::array<float, 12>;  // 3 x 4, rows of rotation, translation in column 4

struct mkmodelMdrWeight_t {
  int32_t bone = 0;
  float weight = 1;
  mkmodelVec3_t offset{};
};
struct mkmodelMdrVertex_t {
  mkmodelVec3_t normal{0, 0, 1};
  mkmodelVec2_t texCoord{};
  std::vector<mkmodelMdrWeight_t> weights;
};
struct mkmodelMdrSurface_t {
  std::string name;
  std::string shader;
  std::vector<mkmodelMdrVertex_t> vertexes;
  std::vector<mkmodelTriangle_t> triangles;
};
struct mkmodelMdrFrame_t {
  mkmodelVec3_t mins{}, maxs{}, localOrigin{};
  float radius = 0;
  std::string name;
  std::vector<mkmodelBone_t> bones;  // boneCount of them
};
struct mkmodelMdrTag_t {
  int32_t bone = 0;
  std::string name;
};
struct mkmodelMdr_t {
  std::string name;
  int32_t boneCount = 0;
  std::vector<mkmodelMdrFrame_t> frames;
  std::vector<std::vector<mkmodelMdrSurface_t>> lods;
  std::vector<mkmodelMdrTag_t> tags;
  bool compressed = false;  // frames as 16-bit values (translation x 64, rotation x 32766)
  int32_t version = 2;
};

std::vector<uint8_t> Mkmodel_MDR(const mkmodelMdr_t& model);
// One compressed value as the file stores it: round(value x scale) + 32768, clamped.
uint16_t Mkmodel_CompressBoneValue(float value, float scale);

// ---- IQM ------------------------------------------------------------------------

struct mkmodelIqmMesh_t {
  std::string name;
  std::string material;
  int32_t firstVertex = 0, vertexCount = 0, firstTriangle = 0, triangleCount = 0;
};
struct mkmodelIqmJoint_t {
  std::string name;
  int32_t parent = -1;
  mkmodelVec3_t translation{};
  std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
  mkmodelVec3_t scale{1, 1, 1};
};
// One pose in one frame: translation[3], rotation[4], scale[3].
using mkmodelIqmPose_t = std::array<float, 10>;

struct mkmodelIqm_t {
  std::vector<mkmodelVec3_t> positions;
  std::vector<mkmodelVec3_t> normals;
  std::vector<mkmodelVec2_t> texCoords;
  std::vector<std::array<uint8_t, 4>> blendIndexes;  // empty: no blend arrays
  std::vector<std::array<float, 4>> blendWeights;    // 0 .. 1
  bool byteWeights = false;  // weights as bytes (x 255) instead of floats
  bool intIndexes = false;   // indexes as 32-bit integers instead of bytes
  std::vector<std::array<uint8_t, 4>> colours;  // empty: no colour array
  std::vector<mkmodelTriangle_t> triangles;
  std::vector<mkmodelIqmMesh_t> meshes;
  std::vector<mkmodelIqmJoint_t> joints;
  // [frame][pose]; a channel that changes between frames is stored as 16-bit steps
  // between its least and greatest value, a constant one as the pose's offset alone.
  std::vector<std::vector<mkmodelIqmPose_t>> frames;
  bool bounds = true;  // per-frame boxes from the vertexes as given
  int32_t version = 2;
};

std::vector<uint8_t> Mkmodel_IQM(const mkmodelIqm_t& model);

// ---- Ready shapes -----------------------------------------------------------------

// Every ready shape's faces are wound as the world's are: clockwise seen from
// outside, so that drawing with back faces culled shows the outside.
// A cube of the given half side around the origin (24 vertexes, 12 triangles) whose
// frames grow by `growth` units each; one tag "tag_top" on its top face, shader
// "models/box/skin", surface "box".
mkmodelMd3_t Mkmodel_BoxMD3(float half, int32_t frames, float growth);
// A strip of `columns` x `rows` quads, 1 unit each, flat at z = 0 (a mesh of any size
// for benchmarks); frames move every vertex up by 1 unit per frame.
mkmodelMd3_t Mkmodel_GridMD3(int32_t columns, int32_t rows, int32_t frames);
// The same cube on two bones: its lower half on bone 0, its upper on bone 1; frame f
// lifts bone 1 by f units. Tag "tag_top" on bone 1.
mkmodelMdr_t Mkmodel_BoxMDR(float half, int32_t frames, bool compressed);
// The same cube with two joints ("root", and "top" its child, 1 unit above it) and
// the upper half weighted to "top"; frame f lifts "top" by f units.
mkmodelIqm_t Mkmodel_BoxIQM(float half, int32_t frames);

// ---- The sample game's shapes ------------------------------------------------------

// The players' figure, a body of boxes facing +x with its feet at z = -24 and its head
// reaching z = 32: surfaces "head", "torso", "arms" and "legs" (shaders
// "models/figures/wanderer_<surface>"), one frame each to stand, walk and leap.
enum {
  MKMODEL_FIGURE_STAND = 0,
  MKMODEL_FIGURE_WALK = 1,        // the first of the walk's frames
  MKMODEL_FIGURE_WALK_FRAMES = 4,
  MKMODEL_FIGURE_LEAP = 5,
  MKMODEL_FIGURE_FRAMES = 6
};
mkmodelMd3_t Mkmodel_FigureMD3();
// The four items, each inside the items' box of half side 15 and reaching its -x side
// and its top: a flask (surfaces "flask", "stopper"), a cuirass on one bone (surface
// "plates"), a rivet gun on one joint (mesh "gun") and a harpoon gun ("tube", "head");
// shaders "models/kagame/<item>" and for the extra parts "models/kagame/stopper" and
// "models/kagame/barb". One frame each.
mkmodelMd3_t Mkmodel_TonicMD3();
mkmodelMdr_t Mkmodel_PlatingMDR();
mkmodelIqm_t Mkmodel_RiveterIQM();
mkmodelMd3_t Mkmodel_HarpoonMD3();
// A weapon as the hand holds it, its barrel along +x: "nailer", "riveter" or
// "harpoon" (surfaces "body" and "grip", shaders "models/weapons/gunmetal" and
// "models/weapons/grip"); any other name gives a model without frames or surfaces.
mkmodelMd3_t Mkmodel_HeldWeaponMD3(const std::string& name);
