// Entity lighting and dynamic lights on moved models: an entity's ambient and directed
// colours and its light direction, once per scene, from the eight light-grid points
// around it, the scene's dynamic lights and a fixed minimum; the same grid answers
// the point query; brush models learn which dynamic lights reach them.
// May call: the world record, the wave tables, the host table.
#include <cmath>

#include "renderer_internal.h"

namespace {

// R_SampleLightGrid and R_LightEntity both ask here, so the grid sample and the dynamic light
// distances are measured from the same point.
const float* lightingPoint(const sceneEntity_t* entity) {
  return (entity->e.renderFlags & REFFLAG_LIGHTORIGIN) ? entity->e.lightOrigin : entity->e.origin;
}

}  // namespace

// Blends the eight grid points around the lighting point, weighting each by its nearness. It reads
// the world and its grid without a null check, so both callers test them first. The resulting
// lightVector is in world space.
void R_SampleLightGrid(sceneEntity_t* entity) {
  const worldModel_t* world = R_World();
  const float* p = lightingPoint(entity);
  int32_t cell[3];
  float fraction[3];
  for (int32_t j = 0; j < 3; j++) {
    // With a step inverse of 1/64, a point 160 units from the grid's origin gives v = 2.5: cell 2,
    // fraction 0.5. The fraction comes from the unclamped floor, so clamping the cell does not
    // change it.
    const float v = (p[j] - world->gridOrigin[j]) * world->gridStepInverse[j];
    const float whole = std::floor(v);
    fraction[j] = v - whole;
    // Far outside the grid (or NaN from a module's point) a float would not fit an
    // int; the clamp comes first.
    const float last = static_cast<float>(world->gridDims[j] - 1);
    cell[j] = static_cast<int32_t>(!(whole >= 0) ? 0 : whole > last ? last : whole);
  }
  float ambient[3] = {0, 0, 0};
  float directed[3] = {0, 0, 0};
  float direction[3] = {0, 0, 0};
  float total = 0;
  // A grid point takes eight bytes, with x varying fastest, then y, then z. A grid 10 wide and 20
  // deep has strides of 8, 80 and 1600. The products are formed in 64 bits so that a large grid
  // does not overflow.
  const int64_t strides[3] = {8, 8 * static_cast<int64_t>(world->gridDims[0]),
                              8 * static_cast<int64_t>(world->gridDims[0]) * world->gridDims[1]};
  const uint8_t* base = world->gridPoints + cell[0] * strides[0] + cell[1] * strides[1] + cell[2] * strides[2];
  for (int32_t i = 0; i < 8; i++) {
    float weight = 1;
    const uint8_t* point = base;
    bool beyond = false;
    for (int32_t j = 0; j < 3; j++) {
      // Each bit of i picks the near or far side on one axis. For i = 5 the corner is one step up
      // in x and z but not in y, and its weight is fx * (1 - fy) * fz.
      if (i & (1 << j)) {
        if (cell[j] >= world->gridDims[j] - 1) {
          beyond = true;
          break;
        }
        weight *= fraction[j];
        point += strides[j];
      } else {
        weight *= 1 - fraction[j];
      }
    }
    if (beyond || point[0] + point[1] + point[2] == 0) {
      continue;  // past the grid's last point, or a point inside solid
    }
    total += weight;
    for (int32_t k = 0; k < 3; k++) {
      ambient[k] += weight * point[k];
      directed[k] += weight * point[3 + k];
    }
    // A byte times 4 spreads 0..255 over a 1024-step circle, and adding 256, a quarter turn, reads
    // the cosine from the sine table. The first angle is measured from the z axis: 0 points
    // straight up, 64 lies level.
    const int32_t longitude = point[6] * 4;
    const int32_t latitude = point[7] * 4;
    const float sinLng = waves.sine[longitude & 1023], cosLng = waves.sine[(longitude + 256) & 1023];
    const float sinLat = waves.sine[latitude & 1023], cosLat = waves.sine[(latitude + 256) & 1023];
    direction[0] += weight * sinLng * cosLat;
    direction[1] += weight * sinLng * sinLat;
    direction[2] += weight * cosLng;
  }
  // Skipped corners leave the weights short of 1, which would darken the result. If the corners
  // that count weigh 0.5 and sum to 40, dividing restores 80. A total of 0 stays black and is
  // never divided by. The direction needs no such step, as it is normalised below.
  if (total > 0 && total < 0.99f) {
    for (int32_t k = 0; k < 3; k++) {
      ambient[k] /= total;
      directed[k] /= total;
    }
  }
  for (int32_t k = 0; k < 3; k++) {
    entity->ambientColor[k] = ambient[k] * rc.r_ambientScale->floatValue;
    entity->directedColor[k] = directed[k] * rc.r_directedScale->floatValue;
  }
  K_NormalizeVectorTo(direction, entity->lightVector);
}

// Works in a fixed order: base light, minimum, dynamic lights, cap, then the turn into the
// entity's axes. Until that last step lightVector holds a world space direction.
void R_LightEntity(sceneEntity_t* entity) {
  // While the flag stays set, later calls keep the first result, even if the entity or the lights
  // have moved since.
  if (entity->lightingDone) {
    return;
  }
  entity->lightingDone = 1;
  const float* p = lightingPoint(entity);
  const worldModel_t* world = R_World();
  const float level = tr.identityLight;
  if (!(tr.scene.viewFlags & VIEWFLAG_NOWORLD) && world != nullptr && world->gridPoints != nullptr) {
    R_SampleLightGrid(entity);
  } else {
    for (int32_t k = 0; k < 3; k++) {
      entity->ambientColor[k] = entity->directedColor[k] = 150 * level;
    }
    K_CopyVector(tr.sunDirection, entity->lightVector);
  }
  // The minimum is added rather than used as a floor, so even a black grid sample leaves some
  // ambient light.
  for (int32_t k = 0; k < 3; k++) {
    entity->ambientColor[k] += 32 * level;
  }
  // The base direction is weighted by the length of the directed colour, so that it competes
  // fairly with the dynamic lights: a colour of (30, 40, 0) counts as 50.
  const float strength0 = std::sqrt(K_VectorDot(entity->directedColor, entity->directedColor));
  float towards[3];
  K_ScaleVector(entity->lightVector, strength0, towards);
  for (int32_t i = 0; i < tr.scene.lightCount && i < MAX_SCENE_LIGHTS; i++) {
    const sceneLight_t& light = tr.scene.lights[i];
    float v[3];
    K_SubtractVectors(light.origin, p, v);
    float distance = K_NormalizeVector(v);
    // The least distance of 16 keeps a light at the entity's own point from dividing by zero.
    // Strength falls with the square of distance and has no cutoff at the radius: radius 200 at
    // distance 400 gives 16 * 40000 / 160000 = 4.
    distance = distance < 16 ? 16 : distance;
    const float strength = 16 * light.radius * light.radius / (distance * distance);
    K_VectorMultiplyAdd(entity->directedColor, strength, light.color, entity->directedColor);
    K_VectorMultiplyAdd(towards, strength, v, towards);
  }
  // Just the ambient colour is capped, ahead of its narrowing to bytes; directedColor may leave
  // here above the ceiling.
  const auto ceiling = static_cast<float>(tr.identityLightByte);
  for (int32_t k = 0; k < 3; k++) {
    entity->ambientColor[k] = entity->ambientColor[k] > ceiling ? ceiling : entity->ambientColor[k];
  }
  if (rc.r_debuglight->intValue != 0 && (entity->e.renderFlags & REFFLAG_DIRECTONLY)) {
    const auto largest = [](const float* c) { return std::fmax(c[0], std::fmax(c[1], c[2])); };
    ri.PrintAtLevel(PRINT_ALL, "amb:%i  dir:%i\n", static_cast<int32_t>(largest(entity->ambientColor)),
                    static_cast<int32_t>(largest(entity->directedColor)));
  }
  for (int32_t k = 0; k < 3; k++) {
    entity->ambientColorBytes[k] = static_cast<uint8_t>(ri.FloatToInteger(entity->ambientColor[k]));
  }
  entity->ambientColorBytes[3] = 255;
  K_NormalizeVector(towards);
  // The dot products express the world direction in the entity's own axes. For an entity turned a
  // quarter about z, with axes (0,1,0), (-1,0,0) and (0,0,1), the direction (1,0,0) becomes
  // (0,-1,0).
  for (int32_t i = 0; i < 3; i++) {
    entity->lightVector[i] = K_VectorDot(towards, entity->e.axes[i]);
  }
}

// Returns 0 and leaves the outputs untouched when there is no grid. The answer includes the
// ambient and directed scales, but neither the fixed minimum nor the dynamic lights.
int32_t R_SampleLightAtPoint(const float* point, float* ambient, float* directed, float* direction) {
  const worldModel_t* world = R_World();
  if (world == nullptr || world->gridPoints == nullptr) {
    return 0;
  }
  // Zeroed flags make lightingPoint choose e.origin, the one position filled in here.
  sceneEntity_t probe{};
  K_CopyVector(point, probe.e.origin);
  R_SampleLightGrid(&probe);
  K_CopyVector(probe.ambientColor, ambient);
  K_CopyVector(probe.directedColor, directed);
  K_CopyVector(probe.lightVector, direction);
  return 1;
}

// The result is written into the lights themselves, so localOrigin holds only for the orientation
// passed last.
void R_TransformDlightsToLocal(int32_t count, sceneLight_t* lights, const frameOrient_t& orient) {
  for (int32_t i = 0; i < count; i++) {
    float delta[3];
    K_SubtractVectors(lights[i].origin, orient.origin, delta);
    for (int32_t j = 0; j < 3; j++) {
      lights[i].localOrigin[j] = K_VectorDot(delta, orient.axis[j]);
    }
  }
}

// fe.orient must already be this entity's orientation, since model->bounds is compared in the
// model's own space.
uint32_t R_DlightBrushModel(sceneEntity_t* entity, const brushModel_t* model) {
  const int32_t count = tr.scene.lightCount < MAX_SCENE_LIGHTS ? tr.scene.lightCount : MAX_SCENE_LIGHTS;
  R_TransformDlightsToLocal(count, tr.scene.lights, fe.orient);
  uint32_t mask = 0;
  for (int32_t i = 0; i < count; i++) {
    const sceneLight_t& light = tr.scene.lights[i];
    bool touches = true;
    for (int32_t j = 0; j < 3 && touches; j++) {
      // Tests the box around the light's sphere, so a light just off a corner can count without
      // reaching it. At local x 100 with radius 50 it spans 50..150 and meets bounds of -64..64.
      touches = light.localOrigin[j] - light.radius <= model->bounds[1][j] &&
                light.localOrigin[j] + light.radius >= model->bounds[0][j];
    }
    if (touches) {
      // Bit i stands for scene light i, so MAX_SCENE_LIGHTS must not exceed the mask's 32 bits.
      mask |= 1u << i;
    }
  }
  entity->dlightFlag = mask != 0 ? 1 : 0;
  // The first int of a body tells its kind. A zero mask is written as well, which clears the bits
  // left by an earlier call.
  for (int32_t i = 0; i < model->surfaceCount; i++) {
    int32_t* body = model->surfaceStart[i].body;
    switch (*body) {
      case SK_FACE: reinterpret_cast<faceBody_t*>(body)->dlightMask = static_cast<int32_t>(mask); break;
      case SK_GRID: reinterpret_cast<gridBody_t*>(body)->dlightMask = static_cast<int32_t>(mask); break;
      case SK_TRIANGLES: reinterpret_cast<triSoupBody_t*>(body)->dlightMask = static_cast<int32_t>(mask); break;
      default: break;
    }
  }
  return mask;
}
