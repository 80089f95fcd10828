// The front end of one view: the viewer's and entities' orientations, the projection
// and the frustum, the box and sphere culls every surface producer uses, the entity
// pass, the far plane that follows what the walk reached, and the debug facets.
// May call: the world traversal, the scene's polygons, the sort, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

// R_DrawView takes a view definition through to sorted surfaces: it copies it into tr.view,
// derives the viewer's matrix and the frustum, queues surfaces, then sorts the range it added. The
// order matters. The frustum needs the view's origin and axes, and the far distance is measured
// from the bounds left by the world walk, so the depth terms of the projection are filled in late.
// The box cull and the entity transforms read whatever orientation fe.orient holds at the time,
// while the frustum planes they are tested against stay in world space.
frontEndState_t fe;

// Points are multiplied as rows, so the transform in a applies before the one in b. out is written
// while both inputs are still being read and must not overlap either.
void R_MultiplyMatrix4(const float* a, const float* b, float* out) {
  for (int32_t i = 0; i < 4; i++) {
    for (int32_t j = 0; j < 4; j++) {
      out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                       a[i * 4 + 3] * b[3 * 4 + j];
    }
  }
}

// The renderer's world axes (x forward, y left, z up) into GL eye axes.
static constexpr float axisFlip[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

void R_OrientForViewer() {
  viewDef_t& view = tr.view;
  // A zero origin and unit axes make the entity-to-world helpers leave world coordinates
  // unchanged.
  fe.orient = frameOrient_t{};
  fe.orient.axis[0][0] = fe.orient.axis[1][1] = fe.orient.axis[2][2] = 1;
  K_CopyVector(view.viewOrigin, fe.orient.viewOrigin);
  float viewer[16];
  const float* o = view.viewOrigin;
  for (int32_t r = 0; r < 3; r++) {
    const float* axis = view.viewAxis[r];
    viewer[0 + r] = axis[0];
    viewer[4 + r] = axis[1];
    viewer[8 + r] = axis[2];
    // Moves the eye to zero: with the viewer at x 10 looking along +x, element 12 is -10, and a
    // point at x 10 comes out at 0.
    viewer[12 + r] = -K_VectorDot(o, axis);
  }
  viewer[3] = viewer[7] = viewer[11] = 0;
  viewer[15] = 1;
  R_MultiplyMatrix4(viewer, axisFlip, fe.orient.modelMatrix);
  // Kept because R_OrientForEntity multiplies by this matrix, and hands out the whole orientation
  // for entities that are not models.
  view.world = fe.orient;
}

void R_OrientForEntity(const sceneEntity_t* entity, const viewDef_t& view, frameOrient_t* out) {
  if (entity->e.reType != REFTYPE_MODEL) {
    *out = view.world;
    return;
  }
  K_CopyVector(entity->e.origin, out->origin);
  for (int32_t i = 0; i < 3; i++) {
    K_CopyVector(entity->e.axes[i], out->axis[i]);
  }
  float m[16];
  for (int32_t i = 0; i < 3; i++) {
    m[i * 4 + 0] = out->axis[i][0];
    m[i * 4 + 1] = out->axis[i][1];
    m[i * 4 + 2] = out->axis[i][2];
    m[i * 4 + 3] = 0;
  }
  m[12] = out->origin[0], m[13] = out->origin[1], m[14] = out->origin[2], m[15] = 1;
  // Entity to world comes first, then world to eye, so one matrix takes model positions straight
  // to eye space.
  R_MultiplyMatrix4(m, view.world.modelMatrix, out->modelMatrix);
  float delta[3];
  K_SubtractVectors(view.viewOrigin, out->origin, delta);
  float scale = 1;
  if (entity->e.scaledAxes) {
    const float length = std::sqrt(K_VectorDot(out->axis[0], out->axis[0]));
    // A zero-length first axis gives scale 0, which puts the local eye at zero instead of dividing
    // by zero.
    scale = length == 0 ? 0 : 1.0f / length;
  }
  for (int32_t i = 0; i < 3; i++) {
    out->viewOrigin[i] = K_VectorDot(delta, out->axis[i]) * scale;
  }
}

// The normal must be filled in beforehand: the distance is the apex measured along it, which makes
// the plane pass through the apex.
static void setFrustumPlane(clipPlane_t* plane, const float apex[3]) {
  plane->type = 3;
  plane->dist = K_VectorDot(apex, plane->normal);
  K_PlaneSignBits(plane);
}

// The normals point into the view. At a 90 degree field of view xMax equals zProj, so plane 0 is
// 0.707 forward plus 0.707 left, and a point straight ahead lies in front of it.
static void buildFrustum(viewDef_t* view, float xMin, float xMax, float yMax, float zProj, float s) {
  const float* forward = view->viewAxis[0];
  const float* left = view->viewAxis[1];
  const float* up = view->viewAxis[2];
  float apex[3];
  K_CopyVector(view->viewOrigin, apex);
  if (s == 0 && xMin == -xMax) {
    const float l = std::sqrt(xMax * xMax + zProj * zProj);
    for (int32_t j = 0; j < 3; j++) {
      view->frustum[0].normal[j] = (xMax / l) * forward[j] + (zProj / l) * left[j];
      view->frustum[1].normal[j] = (xMax / l) * forward[j] - (zProj / l) * left[j];
    }
  } else {
    // For a stereo eye the apex moves s along left and the side planes tilt unequally: with xMax 4
    // and s 1, a is 5 and -b is 3.
    K_VectorMultiplyAdd(view->viewOrigin, s, left, apex);
    const float a = xMax + s;
    const float l = std::sqrt(a * a + zProj * zProj);
    const float b = xMin + s;
    const float l2 = std::sqrt(b * b + zProj * zProj);
    for (int32_t j = 0; j < 3; j++) {
      view->frustum[0].normal[j] = (a / l) * forward[j] + (zProj / l) * left[j];
      view->frustum[1].normal[j] = (-b / l2) * forward[j] - (zProj / l2) * left[j];
    }
  }
  const float l = std::sqrt(yMax * yMax + zProj * zProj);
  for (int32_t j = 0; j < 3; j++) {
    view->frustum[2].normal[j] = (yMax / l) * forward[j] + (zProj / l) * up[j];
    view->frustum[3].normal[j] = (yMax / l) * forward[j] - (zProj / l) * up[j];
  }
  for (auto& plane : view->frustum) {
    setFrustumPlane(&plane, apex);
  }
}

// Elements 2, 6, 10 and 14 are left alone here; R_SetDepthRange writes them once the far distance
// is known.
void R_BuildProjection(viewDef_t* view, float zProj, int32_t withFrustum) {
  float s = 0;
  const float separation = rc.r_stereoSeparation->floatValue;
  if (separation != 0 && view->stereoEye != 0) {
    s = view->stereoEye == 1 ? zProj / separation : zProj / -separation;
  }
  // Dividing by 360 both halves the angle and converts it from degrees: 90 gives tan(pi/4), which
  // is 1, so yMax equals zProj.
  const float yMax = zProj * std::tan(view->fovY * static_cast<float>(M_PI) / 360.0f);
  const float xMax = zProj * std::tan(view->fovX * static_cast<float>(M_PI) / 360.0f);
  const float width = 2 * xMax, height = 2 * yMax;
  float* p = view->projectionMatrix;
  // Elements 8 and 12 together add 2s/width times (z + zProj) to clip x, so a point at distance
  // zProj stays in place for either eye and others shift.
  p[0] = 2 * zProj / width, p[4] = 0, p[8] = 2 * s / width, p[12] = 2 * zProj * s / width;
  p[1] = 0, p[5] = 2 * zProj / height, p[9] = 0, p[13] = 0;
  p[3] = 0, p[7] = 0, p[11] = -1, p[15] = 0;
  if (withFrustum) {
    buildFrustum(view, -xMax, xMax, yMax, zProj, s);
  }
}

// Needs zFar set and different from r_znear, since both terms divide by f - n. With n 1 and f 3
// they are -2 and -3, which takes eye z -1 to depth -1 and eye z -3 to depth 1.
void R_SetDepthRange(viewDef_t* view) {
  const float n = rc.r_znear->floatValue;
  const float f = view->zFar;
  float* p = view->projectionMatrix;
  p[2] = 0, p[6] = 0;
  p[10] = -(f + n) / (f - n);
  p[14] = -2 * f * n / (f - n);
}

// ---- Culls and transforms -----------------------------------------------------------

void R_EntityVectorToWorld(const float in[3], float out[3]) {
  // out is written while in is still being read, so the two must be different arrays. The point
  // version below goes through a temporary and has no such limit.
  for (int32_t j = 0; j < 3; j++) {
    out[j] = in[0] * fe.orient.axis[0][j] + in[1] * fe.orient.axis[1][j] + in[2] * fe.orient.axis[2][j];
  }
}

void R_EntityPointToWorld(const float in[3], float out[3]) {
  float v[3];
  R_EntityVectorToWorld(in, v);
  K_AddVectors(v, fe.orient.origin, out);
}

void R_WorldVectorToEntity(const float in[3], float out[3]) {
  float v[3];
  for (int32_t i = 0; i < 3; i++) {
    v[i] = K_VectorDot(in, fe.orient.axis[i]);
  }
  K_CopyVector(v, out);
}

// The bounds are in the space of fe.orient, which must be set first. The answer is conservative: a
// box outside the frustum but not wholly behind any single plane comes back as CULL_CLIP.
int32_t R_CullBoxInView(const float bounds[2][3]) {
  if (rc.r_nocull->intValue != 0) {
    return CULL_CLIP;
  }
  float corners[8][3];
  for (int32_t i = 0; i < 8; i++) {
    // The bits of i pick minimum or maximum per axis: 5 is binary 101, so maximum x, minimum y,
    // maximum z.
    const float local[3] = {bounds[i & 1][0], bounds[(i >> 1) & 1][1], bounds[(i >> 2) & 1][2]};
    R_EntityPointToWorld(local, corners[i]);
  }
  bool clipped = false;
  for (const clipPlane_t& plane : tr.view.frustum) {
    bool front = false, back = false;
    for (const auto& corner : corners) {
      if (K_VectorDot(corner, plane.normal) > plane.dist) {
        front = true;
      } else {
        back = true;
      }
    }
    if (!front) {
      return CULL_OUT;
    }
    clipped = clipped || back;
  }
  return clipped ? CULL_CLIP : CULL_IN;
}

// The centre is in world space. For radius 10, a plane distance of -12 rejects the sphere, -5
// marks it clipped and 12 leaves it inside that plane.
int32_t R_CullSphereInView(const float center[3], float radius) {
  if (rc.r_nocull->intValue != 0) {
    return CULL_CLIP;
  }
  bool clipped = false;
  for (const clipPlane_t& plane : tr.view.frustum) {
    const float d = K_VectorDot(center, plane.normal) - plane.dist;
    if (d < -radius) {
      return CULL_OUT;
    }
    if (d <= radius) {
      clipped = true;
    }
  }
  return clipped ? CULL_CLIP : CULL_IN;
}

// Just the centre is transformed; the radius is used as given, in world units.
int32_t R_CullLocalSphereInView(const float center[3], float radius) {
  float world[3];
  R_EntityPointToWorld(center, world);
  return R_CullSphereInView(world, radius);
}

void R_TransformToClip(const float point[3], const float* modelView, const float* projection, float eye[4],
                       float clip[4]) {
  for (int32_t i = 0; i < 4; i++) {
    eye[i] = point[0] * modelView[i] + point[1] * modelView[4 + i] + point[2] * modelView[8 + i] + modelView[12 + i];
  }
  for (int32_t i = 0; i < 4; i++) {
    clip[i] = eye[0] * projection[i] + eye[1] * projection[4 + i] + eye[2] * projection[8 + i] +
              eye[3] * projection[12 + i];
  }
}

// clip[3] must not be zero. Window x and y are relative to the viewport's corner, as its offset is
// not added.
void R_ClipToWindow(const float clip[4], const viewDef_t& view, float normalised[3], float window[3]) {
  normalised[0] = clip[0] / clip[3];
  normalised[1] = clip[1] / clip[3];
  // Depth goes from the range -w to w into 0 to 1.
  normalised[2] = (clip[2] + clip[3]) / (2 * clip[3]);
  window[0] = std::trunc((normalised[0] + 1) * 0.5f * view.viewportWidth + 0.5f);
  window[1] = std::trunc((normalised[1] + 1) * 0.5f * view.viewportHeight + 0.5f);
  window[2] = normalised[2];
}

// ---- Entities -------------------------------------------------------------------------

int32_t R_EntityFogVolume(const sceneEntity_t* entity) {
  const worldModel_t* world = R_World();
  if ((tr.scene.viewFlags & VIEWFLAG_NOWORLD) || (entity->e.renderFlags & REFFLAG_SIGHT) || world == nullptr ||
      world->fogCount <= 1) {
    return 0;
  }
  const float* o = entity->e.origin;
  const float r = entity->e.radius;
  // Index 0 means no fog, so the search starts at 1, and the lowest matching index wins when
  // volumes overlap.
  for (int32_t i = 1; i < world->fogCount; i++) {
    const worldFog_t& fog = world->fogs[i];
    bool inside = true;
    for (int32_t j = 0; j < 3 && inside; j++) {
      // Tests overlap, not containment: origin 10 with radius 4 spans 6 to 14 and matches a volume
      // from 0 to 8. Merely touching does not count.
      inside = o[j] - r < fog.bounds[1][j] && o[j] + r > fog.bounds[0][j];
    }
    if (inside) {
      return i;
    }
  }
  return 0;
}

void R_AddEntitySurfaces() {
  if (rc.r_drawentities->intValue == 0) {
    return;
  }
  for (int32_t i = 0; i < tr.scene.entityCount; i++) {
    sceneEntity_t* entity = &tr.scene.entities[i];
    // Set before anything is queued for this entity, because the queueing calls are not passed the
    // entity's number.
    fe.entityNum = i;
    fe.shiftedEntityNum = i << 7;
    fe.entity = entity;
    entity->dlightFlag = 0;
    if (tr.view.isPortal && (entity->e.renderFlags & REFFLAG_DIRECTONLY)) {
      continue;
    }
    switch (entity->e.reType) {
      case REFTYPE_PORTAL: break;
      case REFTYPE_SPRITE:
      case REFTYPE_BEAM:
      case REFTYPE_RAILCORE:
      case REFTYPE_RAILRINGS:
      case REFTYPE_CROSSBEAM:
        // Mirror-only entities show up just in portal views. Models skip this test here and go to
        // R_AddModelEntity with their flags unread.
        if ((entity->e.renderFlags & REFFLAG_MIRRORONLY) && !tr.view.isPortal) {
          break;
        }
        R_QueueDrawSurface(&entityBody, R_GetShaderByHandle(entity->e.shaderOverride), R_EntityFogVolume(entity), 0);
        break;
      case REFTYPE_MODEL: R_AddModelEntity(entity); break;
      default: ri.RaiseError(ERRKIND_DROP_CODE, "R_AddEntitySurfaces: Bad reType");
    }
  }
  fe.entity = nullptr;
}

// ---- The view -------------------------------------------------------------------------

static void buildDrawSurfaces() {
  // Must run before reachedBounds is read below, since the world walk is what updates it.
  R_QueueWorldSurfaces();
  R_QueueScenePolygons();
  viewDef_t& view = tr.view;
  if (tr.scene.viewFlags & VIEWFLAG_NOWORLD) {
    view.zFar = 2048;
  } else {
    // The farthest corner of the reached box sets the far plane. Squared lengths are enough for
    // comparing, so one root is taken at the end.
    float farthest = 0;
    for (int32_t i = 0; i < 8; i++) {
      const float corner[3] = {view.reachedBounds[i & 1][0], view.reachedBounds[(i >> 1) & 1][1],
                               view.reachedBounds[(i >> 2) & 1][2]};
      float d[3];
      K_SubtractVectors(corner, view.viewOrigin, d);
      const float squared = K_VectorDot(d, d);
      if (squared > farthest) {
        farthest = squared;
      }
    }
    view.zFar = std::sqrt(farthest);
  }
  R_SetDepthRange(&view);
  R_AddEntitySurfaces();
}

static void drawDebugFacet(int32_t color, int32_t count, const float* points) {
  R_DrawDebugPolygon(color, count, points);
}

static void drawDebugSurfaces() {
  if (tr.scene.viewFlags & VIEWFLAG_NOWORLD) {
    return;
  }
  if (rc.r_drawworld->intValue == 0 || rc.r_debugSurface->intValue == 0) {
    return;
  }
  // Commands still queued have to reach GL before the direct drawing below.
  R_FlushPendingCommands();
  GL_Bind(tr.whiteImage);
  GL_SetCullMode(CT_FRONT_SIDED);
  ri.CM_EmitDebugPolygons(drawDebugFacet);
}

void R_DrawView(const viewDef_t& definition) {
  if (definition.viewportWidth < 1 || definition.viewportHeight < 1) {
    return;
  }
  tr.viewCount += 2;
  // The last walk's reach stays for a view that does not walk (r_drawworld 0).
  float reached[2][3];
  std::memcpy(reached, tr.view.reachedBounds, sizeof(reached));
  tr.view = definition;
  std::memcpy(tr.view.reachedBounds, reached, sizeof(reached));
  tr.view.sceneNumber = tr.frameSceneNum;
  tr.view.frameNumber = tr.frameCount;
  // The list may already hold surfaces of earlier views: with 100 before and 250 after, the sort
  // gets start 100 and count 150.
  const int32_t first = scene.drawSurfCount;
  R_OrientForViewer();
  R_BuildProjection(&tr.view, rc.r_zproj->floatValue, 1);
  buildDrawSurfaces();
  R_SortViewSurfaces(first, scene.drawSurfCount - first);
  drawDebugSurfaces();
}
