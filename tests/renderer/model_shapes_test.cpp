// The sample game's ready shapes from tools/mkmodel: every triangle wound as the
// world's faces are and agreeing with its vertexes' normals, every solid closed (a
// positive enclosed volume), the items inside their box, the figure's limbs rigid
// from frame to frame with a foot on the ground, and each file loading as its kind.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model_fixture.h"

namespace rendertest {
namespace {

using vec3 = mkmodelVec3_t;

// One frame of a shape as plain triangles over positions and normals.
struct frameMesh_t {
  std::vector<vec3> positions;
  std::vector<vec3> normals;
  std::vector<mkmodelTriangle_t> triangles;
};

std::vector<frameMesh_t> framesOf(const mkmodelMd3_t& model) {
  std::vector<frameMesh_t> out(model.frameNames.size());
  for (size_t f = 0; f < out.size(); f++) {
    for (const mkmodelMd3Surface_t& s : model.surfaces) {
      const int32_t base = static_cast<int32_t>(out[f].positions.size());
      out[f].positions.insert(out[f].positions.end(), s.positions[f].begin(), s.positions[f].end());
      out[f].normals.insert(out[f].normals.end(), s.normals[f].begin(), s.normals[f].end());
      for (const mkmodelTriangle_t& t : s.triangles) out[f].triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    }
  }
  return out;
}
std::vector<frameMesh_t> framesOf(const mkmodelMdr_t& model) {
  frameMesh_t mesh;
  for (const mkmodelMdrSurface_t& s : model.lods[0]) {
    const int32_t base = static_cast<int32_t>(mesh.positions.size());
    for (const mkmodelMdrVertex_t& v : s.vertexes) {
      mesh.positions.push_back(v.weights[0].offset);
      mesh.normals.push_back(v.normal);
    }
    for (const mkmodelTriangle_t& t : s.triangles) mesh.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return {mesh};
}
std::vector<frameMesh_t> framesOf(const mkmodelIqm_t& model) {
  return {frameMesh_t{model.positions, model.normals, model.triangles}};
}

vec3 sub(const vec3& a, const vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The volume the triangles enclose when (c - a) x (b - a) points out of it.
float enclosedVolume(const frameMesh_t& mesh) {
  double volume = 0;
  for (const mkmodelTriangle_t& t : mesh.triangles) {
    const vec3& a = mesh.positions[t[0]];
    const vec3& b = mesh.positions[t[1]];
    const vec3& c = mesh.positions[t[2]];
    volume += dot(a, cross(c, b)) / 6.0;
  }
  return static_cast<float>(volume);
}

struct shapeCase_t {
  const char* name;
  std::function<std::vector<frameMesh_t>()> frames;
  float volume;  // the solids' own volumes added up (overlaps counted twice)
};

TEST(ModelShapes, TrianglesAreWoundAsTheWorldsAndEnclosePositiveVolume) {
  constexpr float pi = 3.14159265f;
  // Prisms of n sides of circumradius r: n r^2 sin(2 pi / n) / 2 per unit of length;
  // a cone a third of that.
  const auto prism = [&](float r, float length, int n) { return n * r * r * std::sin(2 * pi / n) / 2 * length; };
  const auto frustum = [&](float r0, float r1, float length, int n) {
    return n * std::sin(2 * pi / n) / 2 * length * (r0 * r0 + r0 * r1 + r1 * r1) / 3;
  };
  const shapeCase_t cases[] = {
      {"box", [] { return framesOf(Mkmodel_BoxMD3(8, 2, 0)); }, 16 * 16 * 16},
      {"figure", [] { return framesOf(Mkmodel_FigureMD3()); },
       9 * 8 * 9 + 1.5f * 2 * 2.5f + 10 * 18 * 22 + 2 * (5 * 5 * 20) + 2 * (6 * 6 * 21 + 9 * 7 * 3)},
      {"tonic", [] { return framesOf(Mkmodel_TonicMD3()); },
       prism(15, 13, 8) + frustum(15, 6, 5, 8) + prism(5, 8, 8) + frustum(6.5f, 5.5f, 4, 8)},
      {"plating", [] { return framesOf(Mkmodel_PlatingMDR()); },
       4 * 22 * 25 + 2 * 14 * 17 + 4 * 20 * 25 + 2 * (26 * 5 * 3) + 2 * (18 * 2 * 10)},
      {"riveter", [] { return framesOf(Mkmodel_RiveterIQM()); },
       20 * 8 * 8 + prism(3, 10, 8) + prism(5, 7, 10) + 6 * 5 * 13 + 12 * 3 * 3 + 2 * (3 * 3 * 6)},
      {"harpoon", [] { return framesOf(Mkmodel_HarpoonMD3()); },
       prism(3.5f, 22, 8) + prism(5, 6, 10) + 2 * 3 * 2 + 5 * 4 * 9 + prism(1, 3, 6) + frustum(2.5f, 0, 5, 6)},
      {"held nailer", [] { return framesOf(Mkmodel_HeldWeaponMD3("nailer")); },
       10 * 3 * 2.5f + prism(0.8f, 4, 6) + 2.5f * 2 * 3.5f},
      {"held riveter", [] { return framesOf(Mkmodel_HeldWeaponMD3("riveter")); },
       11 * 4 * 3.5f + prism(1.3f, 5, 8) + prism(2, 3.6f, 8) + 2.5f * 2.4f * 4},
      {"held harpoon", [] { return framesOf(Mkmodel_HeldWeaponMD3("harpoon")); },
       prism(1.6f, 15, 8) + prism(0.5f, 1.5f, 6) + frustum(1.1f, 0, 3.5f, 6) + 2.5f * 2 * 3.5f},
  };
  for (const shapeCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<frameMesh_t> frames = c.frames();
    ASSERT_FALSE(frames.empty());
    for (size_t f = 0; f < frames.size(); f++) {
      SCOPED_TRACE("frame " + std::to_string(f));
      const frameMesh_t& mesh = frames[f];
      ASSERT_FALSE(mesh.triangles.empty());
      int32_t against = 0;
      for (const mkmodelTriangle_t& t : mesh.triangles) {
        for (int32_t i : t) ASSERT_LT(static_cast<size_t>(i), mesh.positions.size());
        const vec3 n = cross(sub(mesh.positions[t[2]], mesh.positions[t[0]]), sub(mesh.positions[t[1]], mesh.positions[t[0]]));
        against += dot(n, mesh.normals[t[0]]) <= 0 ? 1 : 0;
      }
      EXPECT_EQ(against, 0) << "triangles wound against their normals";
      // Rigid limbs: every frame encloses what the solids' sizes add up to.
      EXPECT_NEAR(enclosedVolume(mesh), c.volume, c.volume * 0.002f);
    }
  }
}

// The lowest and highest point of a frame on one axis.
std::pair<float, float> extent(const frameMesh_t& mesh, int32_t axis) {
  float lo = mesh.positions[0][axis], hi = lo;
  for (const vec3& p : mesh.positions) lo = std::min(lo, p[axis]), hi = std::max(hi, p[axis]);
  return {lo, hi};
}

TEST(ModelShapes, TheFiguresFramesStandOnTheGroundAndTheItemsFillTheirBox) {
  const mkmodelMd3_t figure = Mkmodel_FigureMD3();
  ASSERT_EQ(figure.frameNames.size(), static_cast<size_t>(MKMODEL_FIGURE_FRAMES));
  EXPECT_EQ(figure.frameNames[MKMODEL_FIGURE_STAND], "stand");
  EXPECT_EQ(figure.frameNames[MKMODEL_FIGURE_LEAP], "leap");
  std::vector<std::string> surfaces;
  for (const mkmodelMd3Surface_t& s : figure.surfaces) {
    surfaces.push_back(s.name);
    EXPECT_EQ(s.shaders, std::vector<std::string>{"models/figures/wanderer_" + s.name});
  }
  EXPECT_EQ(surfaces, (std::vector<std::string>{"head", "torso", "arms", "legs"}));
  const std::vector<frameMesh_t> frames = framesOf(figure);
  for (size_t f = 0; f < frames.size(); f++) {
    SCOPED_TRACE(figure.frameNames[f]);
    EXPECT_NEAR(extent(frames[f], 2).first, -24, 0.01f) << "a foot on the player's floor";
  }
  EXPECT_NEAR(extent(frames[MKMODEL_FIGURE_STAND], 2).second, 32, 0.01f) << "the head at the player's top";
  EXPECT_GT(extent(frames[MKMODEL_FIGURE_LEAP], 2).second, 34) << "the arms thrown over the head";
  // The walk's first step puts a boot forward of where it stands.
  EXPECT_GT(extent(frames[MKMODEL_FIGURE_WALK], 0).second, extent(frames[MKMODEL_FIGURE_STAND], 0).second + 5);

  // The items stay inside the bot data's box of half side 15 and reach its -x side and
  // its top, which the client's bounds rely on.
  const std::pair<const char*, std::vector<frameMesh_t>> items[] = {
      {"tonic", framesOf(Mkmodel_TonicMD3())},
      {"plating", framesOf(Mkmodel_PlatingMDR())},
      {"riveter", framesOf(Mkmodel_RiveterIQM())},
      {"harpoon", framesOf(Mkmodel_HarpoonMD3())},
  };
  for (const auto& [name, meshes] : items) {
    SCOPED_TRACE(name);
    for (int32_t axis = 0; axis < 3; axis++) {
      EXPECT_GE(extent(meshes[0], axis).first, -15.001f);
      EXPECT_LE(extent(meshes[0], axis).second, 15.001f);
    }
    EXPECT_NEAR(extent(meshes[0], 0).first, -15, 0.001f);
    EXPECT_NEAR(extent(meshes[0], 2).second, 15, 0.001f);
  }
  // A weapon the hand does not know has nothing to draw.
  EXPECT_TRUE(Mkmodel_HeldWeaponMD3("trident").surfaces.empty());
  EXPECT_TRUE(Mkmodel_HeldWeaponMD3("trident").frameNames.empty());
}

class ModelShapesLoaded : public ModelTest {};

TEST_F(ModelShapesLoaded, EachShapeLoadsAsItsKindWithItsFrames) {
  struct loadCase_t {
    const char* path;
    std::vector<uint8_t> bytes;
    int32_t kind;
    int32_t frames;
  };
  const loadCase_t cases[] = {
      {"models/s/figure.md3", Mkmodel_MD3(Mkmodel_FigureMD3()), MODKIND_MD3, MKMODEL_FIGURE_FRAMES},
      {"models/s/tonic.md3", Mkmodel_MD3(Mkmodel_TonicMD3()), MODKIND_MD3, 1},
      {"models/s/plating.mdr", Mkmodel_MDR(Mkmodel_PlatingMDR()), MODKIND_MDR, 1},
      {"models/s/riveter.iqm", Mkmodel_IQM(Mkmodel_RiveterIQM()), MODKIND_IQM, 1},
      {"models/s/harpoon.md3", Mkmodel_MD3(Mkmodel_HarpoonMD3()), MODKIND_MD3, 1},
      {"models/s/nailer.md3", Mkmodel_MD3(Mkmodel_HeldWeaponMD3("nailer")), MODKIND_MD3, 1},
  };
  for (const loadCase_t& c : cases) put(c.path, c.bytes);
  restart();
  for (const loadCase_t& c : cases) {
    SCOPED_TRACE(c.path);
    refHandle_t handle = 0;
    const std::string printed = PrintedBy([&] { handle = api->RE_RegisterModel(c.path); });
    ASSERT_GT(handle, 0) << printed;
    const renderModel_t* model = R_ModelForHandle(handle);
    EXPECT_EQ(model->kind, c.kind);
    const int32_t frames = model->kind == MODKIND_MD3   ? model->lods[0]->frameCount
                           : model->kind == MODKIND_MDR ? static_cast<const mdrHeader_t*>(model->data)->frameCount
                                                        : static_cast<const iqmModel_t*>(model->data)->frameCount;
    EXPECT_EQ(frames, c.frames);
    float mins[3], maxs[3];
    api->R_GetModelBounds(handle, mins, maxs);
    EXPECT_LT(mins[2], maxs[2]);
  }
}

}  // namespace
}  // namespace rendertest
