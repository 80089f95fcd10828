// Portal and mirror views: a surface whose shader sorts as a portal, on screen, facing
// the eye and near enough, opens a second view through the portal entity that lies in
// its plane: a mirror reflects the eye in the plane, a portal places it at a remote
// camera. The second view is drawn before the one that holds the surface, clipped at
// the portal, and opens no further portals.
// May call: the front end, the batch buffer and the tessellators, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

struct portalFrame_t {
  float origin[3];
  float axes[3][3];
};

void cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void reflectPoint(const float in[3], const portalFrame_t& surface, const portalFrame_t& camera, float out[3]) {
  float local[3];
  K_SubtractVectors(in, surface.origin, local);
  float result[3];
  K_CopyVector(camera.origin, result);
  for (int32_t i = 0; i < 3; i++) {
    K_VectorMultiplyAdd(result, K_VectorDot(local, surface.axes[i]), camera.axes[i], result);
  }
  K_CopyVector(result, out);
}

void reflectVector(const float in[3], const portalFrame_t& surface, const portalFrame_t& camera, float out[3]) {
  float result[3] = {0, 0, 0};
  for (int32_t i = 0; i < 3; i++) {
    K_VectorMultiplyAdd(result, K_VectorDot(in, surface.axes[i]), camera.axes[i], result);
  }
  K_CopyVector(result, out);
}

bool nearPlane(const sceneEntity_t& entity, const float normal[3], float dist) {
  const float d = K_VectorDot(entity.e.origin, normal) - dist;
  return d >= -64 && d <= 64;
}

bool isMirrorEntity(const sceneEntity_t& entity) {
  return entity.e.otherOrigin[0] == entity.e.origin[0] && entity.e.otherOrigin[1] == entity.e.origin[1] &&
         entity.e.otherOrigin[2] == entity.e.origin[2];
}

// The surface's plane in the frame of its entity, with the entity made current when
// it is not the world.
void entityPlane(int32_t* body, int32_t entityNum, float localNormal[3], float* localDist, float worldNormal[3],
                 float* worldDist) {
  R_SurfaceBodyPlane(body, localNormal, localDist);
  K_CopyVector(localNormal, worldNormal);
  *worldDist = *localDist;
  if (entityNum != WORLD_ENTITY_NUM && entityNum < tr.scene.entityCount) {
    sceneEntity_t* entity = &tr.scene.entities[entityNum];
    fe.entity = entity;
    R_OrientForEntity(entity, tr.view, &fe.orient);
    R_EntityVectorToWorld(localNormal, worldNormal);
    *worldDist = *localDist + K_VectorDot(worldNormal, entity->e.origin);
    *localDist += K_VectorDot(localNormal, entity->e.origin);
  }
}

bool findPortalFrames(int32_t* body, int32_t entityNum, portalFrame_t* surface, portalFrame_t* camera,
                      float pvsPoint[3], int32_t* isMirror) {
  float localNormal[3], worldNormal[3], localDist, worldDist;
  entityPlane(body, entityNum, localNormal, &localDist, worldNormal, &worldDist);
  K_CopyVector(worldNormal, surface->axes[0]);
  K_PerpendicularOf(surface->axes[1], surface->axes[0]);
  cross(surface->axes[0], surface->axes[1], surface->axes[2]);
  for (int32_t i = 0; i < tr.scene.entityCount; i++) {
    const sceneEntity_t& e = tr.scene.entities[i];
    if (e.e.reType != REFTYPE_PORTAL || !nearPlane(e, localNormal, localDist)) {
      continue;
    }
    K_CopyVector(e.e.otherOrigin, pvsPoint);
    if (isMirrorEntity(e)) {
      K_ScaleVector(worldNormal, worldDist, surface->origin);
      K_CopyVector(surface->origin, camera->origin);
      K_ScaleVector(surface->axes[0], -1, camera->axes[0]);
      K_CopyVector(surface->axes[1], camera->axes[1]);
      K_CopyVector(surface->axes[2], camera->axes[2]);
      *isMirror = 1;
      return true;
    }
    const float d = K_VectorDot(e.e.origin, worldNormal) - worldDist;
    K_VectorMultiplyAdd(e.e.origin, -d, surface->axes[0], surface->origin);
    K_CopyVector(e.e.otherOrigin, camera->origin);
    K_ScaleVector(e.e.axes[0], -1, camera->axes[0]);
    K_ScaleVector(e.e.axes[1], -1, camera->axes[1]);
    K_CopyVector(e.e.axes[2], camera->axes[2]);
    float angle = 0;
    bool turn = false;
    const auto time = static_cast<float>(tr.scene.time);
    if (e.e.prevFrame != 0 && e.e.frame != 0) {
      angle = time / 1000.0f * static_cast<float>(e.e.frame), turn = true;
    } else if (e.e.prevFrame != 0) {
      angle = static_cast<float>(e.e.skinIndex) + 4 * std::sin(time * 0.003f), turn = true;
    } else if (e.e.skinIndex != 0) {
      angle = static_cast<float>(e.e.skinIndex), turn = true;
    }
    if (turn) {
      float turned[3];
      K_RotatePointAroundAxis(turned, camera->axes[0], camera->axes[1], angle);
      K_CopyVector(turned, camera->axes[1]);
      cross(camera->axes[0], camera->axes[1], camera->axes[2]);
    }
    *isMirror = 0;
    return true;
  }
  return false;
}

bool drawPortalView(int32_t* body, int32_t entityNum) {
  const viewDef_t kept = tr.view;
  viewDef_t next = tr.view;
  next.isPortal = 1;
  portalFrame_t surface{}, camera{};
  if (!findPortalFrames(body, entityNum, &surface, &camera, next.pvsPoint, &next.isMirror)) {
    return false;  // a portal surface without its entity draws nothing more
  }
  reflectPoint(kept.viewOrigin, surface, camera, next.viewOrigin);
  K_ScaleVector(camera.axes[0], -1, next.portalNormal);
  next.portalDist = K_VectorDot(camera.origin, next.portalNormal);
  for (int32_t i = 0; i < 3; i++) {
    reflectVector(kept.viewAxis[i], surface, camera, next.viewAxis[i]);
  }
  R_DrawView(next);
  tr.view = kept;
  return true;
}

}  // namespace

void R_SurfaceBodyPlane(int32_t* body, float normal[3], float* dist) {
  normal[0] = 1, normal[1] = 0, normal[2] = 0;
  *dist = 0;
  if (body == nullptr) {
    return;
  }
  clipPlane_t plane{};
  switch (*body) {
    case SK_FACE: {
      const clipPlane_t& p = reinterpret_cast<const faceBody_t*>(body)->plane;
      K_CopyVector(p.normal, normal);
      *dist = p.dist;
      return;
    }
    case SK_TRIANGLES: {
      const auto* soup = reinterpret_cast<const triSoupBody_t*>(body);
      // Three points in a line give no plane: the surface then keeps the fallback.
      if (soup->indexCount >= 3 &&
          K_PlaneFromTriangle(&plane, soup->vertices[soup->indexes[0]].position,
                              soup->vertices[soup->indexes[1]].position, soup->vertices[soup->indexes[2]].position)) {
        K_CopyVector(plane.normal, normal);
        *dist = plane.dist;
      }
      return;
    }
    case SK_POLY: {
      const auto* poly = reinterpret_cast<const scenePoly_t*>(body);
      if (poly->vertexCount >= 3 && K_PlaneFromTriangle(&plane, poly->vertices[0].position,
                                                        poly->vertices[1].position, poly->vertices[2].position)) {
        K_CopyVector(plane.normal, normal);
        *dist = plane.dist;
      }
      return;
    }
    default: return;
  }
}

bool R_TryPortalSurface(const drawSurfRef_t& ref) {
  if (tr.view.isPortal) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
    return false;
  }
  if (rc.r_noportals->intValue != 0 || rc.r_fastsky->intValue == 1) {
    return false;
  }
  R_OrientForViewer();
  int32_t entityNum, fog, dlight;
  shaderRecord_t* shader;
  R_SplitSortKey(ref.key, &entityNum, &shader, &fog, &dlight);
  const int32_t kind = *ref.body;
  // A flare would be handed to the flare records, which belong to the back end's pass,
  // and some entity surfaces draw at once: neither can be looked at here.
  if (kind < 0 || kind >= SK_KIND_COUNT || kind == SK_FLARE || kind == SK_ENTITY) {
    return false;
  }
  // Model surfaces read the entity they are drawn for: the scene entity of the key
  // stands in for the back end's while the batch is only looked at.
  const bool entityKind = kind == SK_MD3 || kind == SK_MDR || kind == SK_IQM;
  void* keptEntity = backEnd.currentEntity;
  if (entityNum != WORLD_ENTITY_NUM && entityNum < tr.scene.entityCount) {
    backEnd.currentEntity = &tr.scene.entities[entityNum];
  } else if (entityKind) {
    return false;
  }
  RB_OpenSurfaceBatch(shader, fog);
  rbSurfaceTable[kind](ref.body);
  backEnd.currentEntity = keptEntity;
  const int32_t vertexes = tess.vertexCount;
  const int32_t indexCount = tess.indexCount;
  // The batch was only looked at: nothing of it is drawn.
  tess.vertexCount = tess.indexCount = 0;
  if (vertexes == 0) {
    return false;
  }
  uint32_t all = 0xFF;
  for (int32_t i = 0; i < vertexes; i++) {
    float eye[4], clip[4];
    R_TransformToClip(tess.positions[i], tr.view.world.modelMatrix, tr.view.projectionMatrix, eye, clip);
    uint32_t flags = 0;
    for (int32_t j = 0; j < 3; j++) {
      flags |= clip[j] >= clip[3] ? 1u << (2 * j) : clip[j] <= -clip[3] ? 2u << (2 * j) : 0u;
    }
    all &= flags;
  }
  if (all != 0) {
    return false;
  }
  // Without normals in the batch (a shader that needs none) the surface's own plane
  // gives the facing of each triangle.
  float planeNormal[3], planeDist;
  R_SurfaceBodyPlane(ref.body, planeNormal, &planeDist);
  float shortest = 100000000;
  bool facing = false;
  for (int32_t i = 0; i + 2 < indexCount; i += 3) {
    const int32_t v = tess.indexes[i];
    float delta[3];
    K_SubtractVectors(tess.positions[v], tr.view.viewOrigin, delta);
    shortest = std::fmin(shortest, K_VectorDot(delta, delta));
    const float* normal = shader->wantsNormals ? tess.normals[v] : planeNormal;
    facing = facing || K_VectorDot(delta, normal) < 0;
  }
  if (!facing) {
    return false;
  }
  float localNormal[3], worldNormal[3], localDist, worldDist;
  entityPlane(ref.body, entityNum, localNormal, &localDist, worldNormal, &worldDist);
  for (int32_t i = 0; i < tr.scene.entityCount; i++) {
    const sceneEntity_t& e = tr.scene.entities[i];
    if (e.e.reType == REFTYPE_PORTAL && nearPlane(e, localNormal, localDist)) {
      if (isMirrorEntity(e)) {
        return drawPortalView(ref.body, entityNum);
      }
      break;
    }
  }
  const float range = shader->portalFadeRange;
  if (shortest > range * range) {
    return false;
  }
  return drawPortalView(ref.body, entityNum);
}
