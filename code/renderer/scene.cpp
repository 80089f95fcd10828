// Scenes from the modules: entities, free polygons and dynamic lights copied into the
// frame's fixed stores, and the render of one scene from a view. Several scenes may
// share a frame; each renders only what was added since the one before.
// May call: the front end, the shader table, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

// Each store is an array with a running count and a "first" index, and the entries between the two
// are the pending scene. The add calls append at the count. RE_RenderScene publishes the pending
// ranges in tr.scene as pointers and lengths, runs R_DrawView, then moves every first index up to
// its count. R_QueueScenePolygons reads tr.scene rather than the stores, so that record must be
// filled before it runs. The record points into the stores, so entries must stay in place until
// their scene is drawn.
sceneStores_t scene;

// Rewinds every store to empty, which makes pointers taken from an earlier scene stale. nanWarned
// and storedAreamask are left alone, so they carry over from one rewind to the next.
void R_ResetSceneStores() {
  scene.entityCount = scene.firstEntity = 0;
  scene.lightCount = scene.firstLight = 0;
  scene.polyCount = scene.firstPoly = 0;
  scene.polyVertCount = 0;
  scene.drawSurfCount = scene.firstDrawSurf = 0;
  scene.ringFullWarned = 0;
}

// Discards the pending entries by stepping over them: with firstEntity 10 and entityCount 14, both
// become 14 and four entities are never drawn. Their slots stay used until R_ResetSceneStores.
void RE_ResetScene() {
  scene.firstEntity = scene.entityCount;
  scene.firstLight = scene.lightCount;
  scene.firstPoly = scene.polyCount;
}

void RE_AddRefEntityToScene(const refEntity_t* entity) {
  if (!tr.registered) {
    return;
  }
  if (scene.entityCount >= MAX_REFENTITIES) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "RE_AddRefEntityToScene: Dropping refEntity, reached MAX_REFENTITIES\n");
    return;
  }
  if (std::isnan(entity->origin[0]) || std::isnan(entity->origin[1]) || std::isnan(entity->origin[2])) {
    if (scene.nanWarned == 0) {
      scene.nanWarned = 1;  // set once: the warning is printed once per run
      ri.PrintAtLevel(PRINT_WARNING,
                      "RE_AddRefEntityToScene passed a refEntity which has an origin with a NaN component\n");
    }
    return;
  }
  // The unsigned cast turns a negative reType into a huge value, so one comparison rejects both
  // ends of the range. RaiseError does not return, so a bad entity takes no slot.
  if (static_cast<uint32_t>(entity->reType) > REFTYPE_PORTAL) {
    ri.RaiseError(ERRKIND_DROP_CODE, "RE_AddRefEntityToScene: bad reType %i", entity->reType);
  }
  sceneEntity_t& slot = scene.entities[scene.entityCount++];
  // Slots are reused after a rewind, so fields outside the copied entity must be cleared of their
  // former contents.
  slot = sceneEntity_t{};
  slot.e = *entity;
  slot.lightingDone = 0;
}

// Returns the lowest-numbered fog whose box meets the polygon's bounding box, or 0 for none; entry
// 0 is never tested. The box is used, not the exact shape, so a slanted polygon can match a fog
// that only its box reaches.
static int32_t polygonFog(const polyVert_t* vertices, int32_t count) {
  const worldModel_t* world = R_World();
  if (world == nullptr || world->fogCount <= 1) {
    return 0;
  }
  float mins[3], maxs[3];
  K_ResetBounds(mins, maxs);
  for (int32_t i = 0; i < count; i++) {
    K_GrowBounds(vertices[i].position, mins, maxs);
  }
  for (int32_t f = 1; f < world->fogCount; f++) {
    const worldFog_t& fog = world->fogs[f];
    bool overlaps = true;
    for (int32_t j = 0; j < 3 && overlaps; j++) {
      // Both comparisons are inclusive: a polygon ending at 20 on an axis meets a fog starting at
      // 20. One separated axis is enough to end the test.
      overlaps = maxs[j] >= fog.bounds[0][j] && mins[j] <= fog.bounds[1][j];
    }
    if (overlaps) {
      return f;
    }
  }
  return 0;
}

void RE_AddPolyToScene(refHandle_t shader, int32_t vertexCount, const polyVert_t* vertices, int32_t polygonCount) {
  if (!tr.registered) {
    return;
  }
  if (shader == 0) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: RE_AddPolyToScene: NULL poly shader\n");
    return;
  }
  if (polygonCount <= 0) {
    return;
  }
  // A polygon has at least three corners and fits the batch buffer whole.
  if (vertexCount < 3 || vertexCount >= SHADER_MAX_VERTEXES) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: RE_AddPolyToScene: polygon of %i vertices ignored\n", vertexCount);
    return;
  }
  scenePoly_t* polys = R_ScenePolys();
  for (int32_t p = 0; p < polygonCount; p++) {
    // Room is checked per polygon, so those already stored stay when the rest are dropped. With
    // maxPolyVerts 600, 596 vertices used and quads coming in, the first fits exactly and the
    // second is refused.
    if (scene.polyVertCount + vertexCount > frame.maxPolyVerts || scene.polyCount >= frame.maxPolys) {
      ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
      return;
    }
    scenePoly_t& poly = polys[scene.polyCount];
    poly.surfaceKind = SK_POLY;
    poly.shader = shader;
    poly.vertexCount = vertexCount;
    poly.vertices = frame.frameData->polyVerts + scene.polyVertCount;
    // The vertices are copied, so the caller may reuse its array after the call. Polygon p starts
    // at p * vertexCount, computed in 64 bits to keep a large batch from overflowing.
    std::memcpy(poly.vertices, vertices + static_cast<int64_t>(p) * vertexCount,
                static_cast<size_t>(vertexCount) * sizeof(polyVert_t));
    poly.fogIndex = polygonFog(poly.vertices, vertexCount);
    scene.polyCount++;
    scene.polyVertCount += vertexCount;
  }
}

void R_AddSceneLight(const float* origin, int32_t additive, float intensity, float red, float green, float blue) {
  // Writing the test as !(intensity > 0) also rejects NaN, which intensity <= 0 would let through.
  // A full store drops the light silently.
  if (!tr.registered || scene.lightCount >= MAX_SCENE_LIGHTS || !(intensity > 0)) {
    return;
  }
  sceneLight_t& light = scene.lights[scene.lightCount++];
  light = sceneLight_t{};
  K_CopyVector(origin, light.origin);
  light.color[0] = red, light.color[1] = green, light.color[2] = blue;
  light.radius = intensity;
  light.additive = additive;
}

void RE_AddDynamicLight(const float* origin, float intensity, float red, float green, float blue) {
  R_AddSceneLight(origin, 0, intensity, red, green, blue);
}

void RE_AddAdditiveDynamicLight(const float* origin, float intensity, float red, float green, float blue) {
  R_AddSceneLight(origin, 1, intensity, red, green, blue);
}

void R_QueueScenePolygons() {
  // Free polygons belong to no entity, so they are queued under the world's number with a null
  // entity pointer.
  fe.entityNum = WORLD_ENTITY_NUM;
  fe.shiftedEntityNum = WORLD_ENTITY_NUM << 7;
  fe.entity = nullptr;
  for (int32_t i = 0; i < tr.scene.polyCount; i++) {
    scenePoly_t& poly = tr.scene.polys[i];
    R_QueueDrawSurface(&poly.surfaceKind, R_GetShaderByHandle(poly.shader), poly.fogIndex, 0);
  }
}

void RE_RenderScene(const sceneView_t* view) {
  if (!tr.registered) {
    return;
  }
  GLimp_GLLogNote("====== RE_RenderScene =====\n");
  if (rc.r_norefresh->intValue != 0) {
    return;
  }
  const int32_t start = ri.ScaledMsec();
  if (R_World() == nullptr && !(view->viewFlags & VIEWFLAG_NOWORLD)) {
    ri.RaiseError(ERRKIND_DROP_CODE, "R_RenderScene: NULL worldmodel");
  }
  sceneRecord_t& record = tr.scene;
  std::memcpy(record.textLines, view->textLines, sizeof(record.textLines));
  for (auto& line : record.textLines) {
    line[sizeof(line) - 1] = '\0';  // a module's text is bounded by its field
  }
  record.x = view->x, record.y = view->y, record.width = view->width, record.height = view->height;
  record.fovX = view->fieldOfViewX, record.fovY = view->fieldOfViewY;
  K_CopyVector(view->viewOrigin, record.viewOrigin);
  for (int32_t i = 0; i < 3; i++) {
    K_CopyVector(view->viewAxes[i], record.viewAxis[i]);
  }
  record.time = view->time;
  record.viewFlags = view->viewFlags;
  record.areamaskChanged = 0;
  if (!(view->viewFlags & VIEWFLAG_NOWORLD)) {
    // The mask is compared with that of the last world scene. Scenes without a world skip this
    // block, so one drawn between two world views does not make the mask look changed.
    if (std::memcmp(scene.storedAreamask, view->areamask, sizeof(scene.storedAreamask)) != 0) {
      record.areamaskChanged = 1;
    }
    std::memcpy(scene.storedAreamask, view->areamask, sizeof(scene.storedAreamask));
    std::memcpy(record.areamask, view->areamask, sizeof(record.areamask));
  }
  // Milliseconds to seconds: 2500 becomes 2.5.
  record.floatTime = view->time * 0.001;
  record.entityCount = scene.entityCount - scene.firstEntity;
  record.entities = scene.entities + scene.firstEntity;
  record.lightCount = scene.lightCount - scene.firstLight;
  record.lights = scene.lights + scene.firstLight;
  record.polyCount = scene.polyCount - scene.firstPoly;
  record.polys = R_ScenePolys() + scene.firstPoly;
  // Unlike the other lists, this one keeps the store's base pointer and starts its count at
  // firstDrawSurf, so indexes include the surfaces of earlier scenes.
  record.drawSurfCount = scene.firstDrawSurf;
  record.drawSurfs = scene.drawSurfs;
  if (rc.r_dynamiclight->intValue == 0 || rc.r_vertexLight->intValue == 1) {
    // Only the record's count is cleared; the lights stay in the store and are stepped over below
    // with the rest.
    record.lightCount = 0;
  }
  tr.frameSceneNum++;

  viewDef_t definition{};
  definition.viewportX = view->x;
  // The view measures y from the top of the window, the viewport from the bottom. In a window 480
  // high, a view at y 100 with height 200 gets viewportY 180.
  definition.viewportY = glConfig.displayHeight - (view->y + view->height);
  definition.viewportWidth = view->width;
  definition.viewportHeight = view->height;
  definition.isPortal = 0;
  definition.fovX = view->fieldOfViewX;
  definition.fovY = view->fieldOfViewY;
  definition.stereoEye = record.stereoFrame;
  K_CopyVector(view->viewOrigin, definition.viewOrigin);
  for (int32_t i = 0; i < 3; i++) {
    K_CopyVector(view->viewAxes[i], definition.viewAxis[i]);
  }
  K_CopyVector(view->viewOrigin, definition.pvsPoint);
  R_DrawView(definition);

  // Must follow R_DrawView: the next scene then starts after everything this one used.
  scene.firstEntity = scene.entityCount;
  scene.firstLight = scene.lightCount;
  scene.firstPoly = scene.polyCount;
  scene.firstDrawSurf = scene.drawSurfCount;
  // Added up rather than assigned, because one frame may render several scenes.
  tr.frontEndMsec += ri.ScaledMsec() - start;
}
