// The sample game's shapes, built of solids: boxes and many-sided prisms, each face
// wound as the world's faces are (clockwise seen from outside), so the renderer's
// default culling keeps the outside. The figure's limbs swing about their joints from
// frame to frame; items and weapons hold still (the client game turns the items).
#include <algorithm>
#include <cmath>

#include "mkmodel/mkmodel.h"

namespace {

constexpr float PI = 3.14159265358979323846f;

struct mesh_t {
  std::vector<mkmodelVec3_t> positions;
  std::vector<mkmodelVec3_t> normals;
  std::vector<mkmodelVec2_t> texCoords;
  std::vector<mkmodelTriangle_t> triangles;
};

mkmodelVec3_t sub(const mkmodelVec3_t& a, const mkmodelVec3_t& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
mkmodelVec3_t cross(const mkmodelVec3_t& a, const mkmodelVec3_t& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const mkmodelVec3_t& a, const mkmodelVec3_t& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Where a solid's points go: turned by `swing` radians about the y axis through
// `pivot` (a limb hanging down moves towards +x).
struct pose_t {
  mkmodelVec3_t pivot{};
  float swing = 0;

  mkmodelVec3_t turn(const mkmodelVec3_t& v) const {
    const float c = std::cos(swing), s = std::sin(swing);
    return {v[0] * c - v[2] * s, v[1], v[0] * s + v[2] * c};
  }
  mkmodelVec3_t point(const mkmodelVec3_t& p) const {
    const mkmodelVec3_t t = turn(sub(p, pivot));
    return {t[0] + pivot[0], t[1] + pivot[1], t[2] + pivot[2]};
  }
};

// One flat face of `count` points (a convex polygon) with its outward normal, fanned
// into triangles whose (c - a) x (b - a) points along the normal.
void addFace(mesh_t& mesh, const std::vector<mkmodelVec3_t>& points, const std::vector<mkmodelVec2_t>& st,
             const mkmodelVec3_t& outward, const pose_t& pose) {
  const int32_t first = static_cast<int32_t>(mesh.positions.size());
  const mkmodelVec3_t normal = pose.turn(outward);
  for (size_t i = 0; i < points.size(); i++) {
    mesh.positions.push_back(pose.point(points[i]));
    mesh.normals.push_back(normal);
    mesh.texCoords.push_back(st[i]);
  }
  for (int32_t i = 1; i + 1 < static_cast<int32_t>(points.size()); i++) {
    mkmodelTriangle_t t{first, first + i, first + i + 1};
    const mkmodelVec3_t& a = mesh.positions[t[0]];
    const mkmodelVec3_t& b = mesh.positions[t[1]];
    const mkmodelVec3_t& c = mesh.positions[t[2]];
    if (dot(cross(sub(c, a), sub(b, a)), normal) < 0) {
      std::swap(t[1], t[2]);
    }
    mesh.triangles.push_back(t);
  }
}

// A box from mins to maxs; each face takes the whole texture.
void addBox(mesh_t& mesh, const mkmodelVec3_t& mins, const mkmodelVec3_t& maxs, const pose_t& pose = {}) {
  for (int32_t axis = 0; axis < 3; axis++) {
    const int32_t u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int32_t side = 0; side < 2; side++) {
      std::vector<mkmodelVec3_t> points;
      const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& corner : corners) {
        mkmodelVec3_t p{};
        p[axis] = side != 0 ? maxs[axis] : mins[axis];
        p[u] = corner[0] != 0 ? maxs[u] : mins[u];
        p[v] = corner[1] != 0 ? maxs[v] : mins[v];
        points.push_back(p);
      }
      mkmodelVec3_t outward{};
      outward[axis] = side != 0 ? 1.0f : -1.0f;
      addFace(mesh, points, {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, outward, pose);
    }
  }
}

// A prism of `sides` sides along `axis` (0 x, 1 y, 2 z) from `from` to `to` on that
// axis around `centre`, its radius going from r0 to r1 (a cone when r1 is 0); one
// side's corner lies on the negative first axis across. The texture wraps once
// around the sides; each end cap takes it whole.
void addPrism(mesh_t& mesh, int32_t axis, const mkmodelVec3_t& centre, float from, float to, float r0, float r1,
              int32_t sides, const pose_t& pose = {}) {
  const int32_t u = (axis + 1) % 3, v = (axis + 2) % 3;
  auto ring = [&](float along, float radius, int32_t k) {
    const float angle = PI + 2 * PI * static_cast<float>(k) / static_cast<float>(sides);
    mkmodelVec3_t p = centre;
    p[axis] = along;
    p[u] += radius * std::cos(angle);
    p[v] += radius * std::sin(angle);
    return p;
  };
  const float slope = (r0 - r1) / (to - from);
  for (int32_t k = 0; k < sides; k++) {
    const float mid = PI + 2 * PI * (static_cast<float>(k) + 0.5f) / static_cast<float>(sides);
    mkmodelVec3_t outward{};
    outward[axis] = slope;
    outward[u] = std::cos(mid);
    outward[v] = std::sin(mid);
    const float length = std::sqrt(dot(outward, outward));
    for (float& c : outward) c /= length;
    const float s0 = static_cast<float>(k) / static_cast<float>(sides);
    const float s1 = static_cast<float>(k + 1) / static_cast<float>(sides);
    std::vector<mkmodelVec3_t> points{ring(from, r0, k), ring(from, r0, k + 1), ring(to, r1, k + 1)};
    std::vector<mkmodelVec2_t> st{{s0, 1}, {s1, 1}, {s1, 0}};
    if (r1 > 0) {
      points.push_back(ring(to, r1, k));
      st.push_back({s0, 0});
    }
    addFace(mesh, points, st, outward, pose);
  }
  for (int32_t end = 0; end < 2; end++) {
    const float radius = end == 0 ? r0 : r1;
    if (radius <= 0) continue;
    std::vector<mkmodelVec3_t> points;
    std::vector<mkmodelVec2_t> st;
    for (int32_t k = 0; k < sides; k++) {
      points.push_back(ring(end == 0 ? from : to, radius, k));
      const float angle = 2 * PI * static_cast<float>(k) / static_cast<float>(sides);
      st.push_back({0.5f - 0.5f * std::cos(angle), 0.5f - 0.5f * std::sin(angle)});
    }
    mkmodelVec3_t outward{};
    outward[axis] = end == 0 ? -1.0f : 1.0f;
    addFace(mesh, points, st, outward, pose);
  }
}

mkmodelMd3Surface_t md3Surface(const std::string& name, const std::string& shader, const mesh_t& mesh) {
  mkmodelMd3Surface_t surface;
  surface.name = name;
  surface.shaders = {shader};
  surface.texCoords = mesh.texCoords;
  surface.triangles = mesh.triangles;
  surface.positions = {mesh.positions};
  surface.normals = {mesh.normals};
  return surface;
}

// A still model of one frame.
mkmodelMd3_t stillMd3(const std::vector<mkmodelMd3Surface_t>& surfaces) {
  mkmodelMd3_t model;
  model.frameNames = {"still"};
  model.surfaces = surfaces;
  return model;
}

// ---- The figure ----------------------------------------------------------------------

// One frame's joint angles in degrees (positive: the limb forward).
struct figurePose_t {
  const char* name;
  float leftLeg, rightLeg, leftArm, rightArm;
};

// Standing, four steps of the walk (the left leg forward, passing, the right forward,
// passing), and the leap with the legs tucked and the arms thrown up.
constexpr figurePose_t figurePoses[MKMODEL_FIGURE_FRAMES] = {
    {"stand", 0, 0, 0, 0},
    {"walk1", 30, -30, -24, 24},
    {"walk2", 0, 0, 0, 0},
    {"walk3", -30, 30, 24, -24},
    {"walk4", 0, 0, 0, 0},
    {"leap", 45, -20, 140, 140},
};

float radians(float degrees) { return degrees * PI / 180.0f; }

}  // namespace

mkmodelMd3_t Mkmodel_FigureMD3() {
  mkmodelMd3_t model;
  const char* const parts[4] = {"head", "torso", "arms", "legs"};
  for (const char* part : parts) {
    mkmodelMd3Surface_t surface;
    surface.name = part;
    surface.shaders = {std::string("models/figures/wanderer_") + part};
    model.surfaces.push_back(surface);
  }
  for (const figurePose_t& frame : figurePoses) {
    mesh_t head, torso, arms, legs;
    addBox(head, {-4, -4, 23}, {5, 4, 32});
    addBox(head, {5, -1, 26}, {6.5f, 1, 28.5f});  // the nose shows the way it faces
    addBox(torso, {-5, -9, 0}, {5, 9, 22});
    for (int32_t side = -1; side <= 1; side += 2) {
      const float y = static_cast<float>(side);
      const float arm = side < 0 ? frame.rightArm : frame.leftArm;
      const float leg = side < 0 ? frame.rightLeg : frame.leftLeg;
      addBox(arms, {-2.5f, 12 * y - 2.5f, 2}, {2.5f, 12 * y + 2.5f, 22}, {{0, 12 * y, 21}, radians(arm)});
      const pose_t hip{{0, 5 * y, 0}, radians(leg)};
      addBox(legs, {-3, 5 * y - 3, -21}, {3, 5 * y + 3, 0}, hip);
      addBox(legs, {-3, 5 * y - 3.5f, -24}, {6, 5 * y + 3.5f, -21}, hip);  // the boot, toes forward
    }
    // Spread legs reach less far down: the whole body comes down until the lowest
    // boot stands on the player's floor (-24) again.
    float lowest = legs.positions[0][2];
    for (const mkmodelVec3_t& p : legs.positions) lowest = std::min(lowest, p[2]);
    for (mesh_t* mesh : {&head, &torso, &arms, &legs}) {
      for (mkmodelVec3_t& p : mesh->positions) p[2] += -24 - lowest;
    }
    const mesh_t* meshes[4] = {&head, &torso, &arms, &legs};
    for (int32_t s = 0; s < 4; s++) {
      mkmodelMd3Surface_t& surface = model.surfaces[s];
      if (surface.triangles.empty()) {
        surface.triangles = meshes[s]->triangles;
        surface.texCoords = meshes[s]->texCoords;
      }
      surface.positions.push_back(meshes[s]->positions);
      surface.normals.push_back(meshes[s]->normals);
    }
    model.frameNames.push_back(frame.name);
  }
  return model;
}

// ---- Items -----------------------------------------------------------------------------

// A wide glass flask with a narrow neck and a stopper.
mkmodelMd3_t Mkmodel_TonicMD3() {
  mesh_t glass, stopper;
  addPrism(glass, 2, {0, 0, 0}, -15, -2, 15, 15, 8);
  addPrism(glass, 2, {0, 0, 0}, -2, 3, 15, 6, 8);
  addPrism(glass, 2, {0, 0, 0}, 3, 11, 5, 5, 8);
  addPrism(stopper, 2, {0, 0, 0}, 11, 15, 6.5f, 5.5f, 8);
  return stillMd3({md3Surface("flask", "models/kagame/tonic", glass),
                   md3Surface("stopper", "models/kagame/stopper", stopper)});
}

// A cuirass: a breastplate and a backplate joined by shoulder straps and side ribs.
mkmodelMdr_t Mkmodel_PlatingMDR() {
  mesh_t plates;
  addBox(plates, {7, -11, -13}, {11, 11, 12});    // breastplate
  addBox(plates, {11, -7, -9}, {13, 7, 8});       // its raised middle
  addBox(plates, {-15, -10, -13}, {-11, 10, 12}); // backplate
  for (int32_t side = -1; side <= 1; side += 2) {
    const float y = static_cast<float>(side);
    addBox(plates, {-15, 7 * y - 2.5f, 12}, {11, 7 * y + 2.5f, 15});  // shoulder strap
    addBox(plates, {-11, 11 * y - 1, -12}, {7, 11 * y + 1, -2});      // side rib
  }
  mkmodelMdr_t model;
  model.name = "plating";
  model.boneCount = 1;
  mkmodelMdrSurface_t surface;
  surface.name = "plates";
  surface.shader = "models/kagame/plating";
  surface.triangles = plates.triangles;
  mkmodelMdrFrame_t frame;
  frame.name = "still";
  frame.mins = plates.positions[0];
  frame.maxs = plates.positions[0];
  for (size_t v = 0; v < plates.positions.size(); v++) {
    mkmodelMdrVertex_t vertex;
    vertex.normal = plates.normals[v];
    vertex.texCoord = plates.texCoords[v];
    vertex.weights.push_back({0, 1.0f, plates.positions[v]});
    surface.vertexes.push_back(vertex);
    for (int32_t i = 0; i < 3; i++) {
      frame.mins[i] = std::min(frame.mins[i], plates.positions[v][i]);
      frame.maxs[i] = std::max(frame.maxs[i], plates.positions[v][i]);
    }
  }
  for (const mkmodelVec3_t& p : plates.positions) {
    frame.radius = std::max(frame.radius, std::sqrt(dot(p, p)));
  }
  frame.bones.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  model.frames.push_back(frame);
  model.lods.push_back({surface});
  return model;
}

// The rivet gun lying on the floor: a block of a body with a barrel, a drum of rivets
// underneath, a grip and a carrying handle over the top.
mkmodelIqm_t Mkmodel_RiveterIQM() {
  mesh_t gun;
  addBox(gun, {-15, -4, -2}, {5, 4, 6});
  addPrism(gun, 0, {0, 0, 2}, 5, 15, 3, 3, 8);
  addPrism(gun, 1, {-2, 0, -6}, -3.5f, 3.5f, 5, 5, 10);
  addBox(gun, {-13, -2.5f, -15}, {-7, 2.5f, -2});
  addBox(gun, {-10, -1.5f, 12}, {2, 1.5f, 15});
  addBox(gun, {-10, -1.5f, 6}, {-7, 1.5f, 12});
  addBox(gun, {-1, -1.5f, 6}, {2, 1.5f, 12});
  mkmodelIqm_t model;
  model.positions = gun.positions;
  model.normals = gun.normals;
  model.texCoords = gun.texCoords;
  model.triangles = gun.triangles;
  for (size_t v = 0; v < gun.positions.size(); v++) {
    model.blendIndexes.push_back({0, 0, 0, 0});
    model.blendWeights.push_back({1, 0, 0, 0});
  }
  model.meshes.push_back({"gun", "models/kagame/riveter", 0, static_cast<int32_t>(gun.positions.size()), 0,
                          static_cast<int32_t>(gun.triangles.size())});
  model.joints.push_back({"root", -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
  model.frames.push_back({mkmodelIqmPose_t{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}});
  return model;
}

// The harpoon gun: a long tube with the harpoon's barbed head out of its mouth, a
// reel of line on top and a grip below.
mkmodelMd3_t Mkmodel_HarpoonMD3() {
  mesh_t tube, head;
  addPrism(tube, 0, {0, 0, 0}, -15, 7, 3.5f, 3.5f, 8);
  addPrism(tube, 1, {-4, 0, 10}, -3, 3, 5, 5, 10);
  addBox(tube, {-5, -1.5f, 3}, {-3, 1.5f, 5});
  addBox(tube, {-11, -2, -12}, {-6, 2, -3});
  addPrism(head, 0, {0, 0, 0}, 7, 10, 1, 1, 6);
  addPrism(head, 0, {0, 0, 0}, 10, 15, 2.5f, 0, 6);
  return stillMd3({md3Surface("tube", "models/kagame/harpoon", tube), md3Surface("head", "models/kagame/barb", head)});
}

// ---- Weapons in the hand -------------------------------------------------------------

mkmodelMd3_t Mkmodel_HeldWeaponMD3(const std::string& name) {
  mesh_t body, grip;
  if (name == "nailer") {
    addBox(body, {-4, -1.5f, -1}, {6, 1.5f, 1.5f});
    addPrism(body, 0, {0, 0, 0.25f}, 6, 10, 0.8f, 0.8f, 6);
    addBox(grip, {-3.5f, -1, -4.5f}, {-1, 1, -1});
  } else if (name == "riveter") {
    addBox(body, {-5, -2, -1.5f}, {6, 2, 2});
    addPrism(body, 0, {0, 0, 0.25f}, 6, 11, 1.3f, 1.3f, 8);
    addPrism(body, 1, {1, 0, -2.5f}, -1.8f, 1.8f, 2, 2, 8);
    addBox(grip, {-4.5f, -1.2f, -5.5f}, {-2, 1.2f, -1.5f});
  } else if (name == "harpoon") {
    addPrism(body, 0, {0, 0, 0}, -6, 9, 1.6f, 1.6f, 8);
    addPrism(body, 0, {0, 0, 0}, 9, 10.5f, 0.5f, 0.5f, 6);
    addPrism(body, 0, {0, 0, 0}, 10.5f, 14, 1.1f, 0, 6);
    addBox(grip, {-4, -1, -5}, {-1.5f, 1, -1.5f});
  } else {
    return {};
  }
  return stillMd3({md3Surface("body", "models/weapons/gunmetal", body), md3Surface("grip", "models/weapons/grip", grip)});
}
