// The front end's pass over a model entity: frames checked, the model culled against
// the view, a level of detail picked, the entity lit, its fog volume found, a shader
// chosen per surface (override, skin, or the model's own) and one draw surface queued
// per model surface, with the shadow surfaces the shadow mode asks for.
// May call: the model registry, the skins, the front end's culls and queue, the host table.
#include <cmath>
#include <cstring>

#include "renderer_internal.h"

namespace {

const modelCullTests_t viewTests{R_CullLocalSphereInView, R_CullBoxInView};

// Drawn only in portal and mirror views; in the main view such a model may still cast
// its shadow.
bool mirrorOnly(const sceneEntity_t* entity) {
  return (entity->e.renderFlags & REFFLAG_MIRRORONLY) != 0 && !tr.view.isPortal;
}

int32_t fogOfSphere(const float centre[3], float radius) {
  const worldModel_t* world = R_World();
  if ((tr.scene.viewFlags & VIEWFLAG_NOWORLD) || world == nullptr) {
    return 0;
  }
  for (int32_t i = 1; i < world->fogCount; i++) {
    const worldFog_t& fog = world->fogs[i];
    bool overlaps = true;
    for (int32_t j = 0; j < 3 && overlaps; j++) {
      overlaps = centre[j] - radius < fog.bounds[1][j] && centre[j] + radius > fog.bounds[0][j];
    }
    if (overlaps) {
      return i;
    }
  }
  return 0;
}

int32_t fogOfFrame(const sceneEntity_t* entity, const float localOrigin[3], float radius) {
  float centre[3];
  K_AddVectors(entity->e.origin, localOrigin, centre);
  return fogOfSphere(centre, radius);
}

// The skin's shader for a surface name, or null when the entity names no skin in range.
// A skin without the name gives the default shader.
shaderRecord_t* skinShader(refHandle_t skinHandle, const char* surfaceName, bool warn) {
  if (skinHandle < 1 || skinHandle >= R_SkinCount()) {
    return nullptr;
  }
  const skinRecord_t* skin = R_SkinForHandle(skinHandle);
  for (int32_t i = 0; i < skin->surfaceCount; i++) {
    const skinEntry_t& entry = skin->entries[i];
    if (std::strcmp(entry.name, surfaceName) == 0) {
      if (warn && entry.shader->isDefaulted) {
        ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", entry.shader->name,
                        skin->name);
      }
      return entry.shader;
    }
  }
  if (warn) {
    ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surfaceName, skin->name);
  }
  return tr.defaultShader;
}

// The shadow surfaces, then the surface itself.
void queueModelSurface(int32_t* body, shaderRecord_t* shader, int32_t fog, const sceneEntity_t* entity,
                       bool mirror) {
  const int32_t shadows = rc.cg_shadows->intValue;
  const int32_t flags = entity->e.renderFlags;
  const bool opaque = shader->sortKey == SS_OPAQUE;
  if (!mirror && shadows == 2 && fog == 0 && !(flags & (REFFLAG_CASTNOSHADOW | REFFLAG_NEARDEPTH)) && opaque) {
    R_QueueDrawSurface(body, tr.stencilShadowShader, 0, 0);
  }
  if (shadows == 3 && fog == 0 && (flags & REFFLAG_GROUNDSHADOW) && opaque) {
    R_QueueDrawSurface(body, tr.projectionShadowShader, 0, 0);
  }
  if (!mirror) {
    R_QueueDrawSurface(body, shader, fog, entity->dlightFlag);
  }
}

void lightUnlessShadowOnly(sceneEntity_t* entity, bool mirror) {
  if (!mirror || rc.cg_shadows->intValue > 1) {
    R_LightEntity(entity);
  }
}

modelFrameBounds_t boundsOf(const md3Frame_t* f) { return {f->mins, f->maxs, f->localOrigin, f->radius}; }
modelFrameBounds_t boundsOf(const mdrFrame_t* f) { return {f->mins, f->maxs, f->localOrigin, f->radius}; }

}  // namespace

int32_t R_MD3FogIndex(const md3Header_t* lod, const sceneEntity_t* entity) {
  const md3Frame_t* frame = R_MD3Frame(lod, entity->e.frame);
  return fogOfFrame(entity, frame->localOrigin, frame->radius);
}

int32_t R_MDRFogIndex(const mdrHeader_t* mdr, const sceneEntity_t* entity) {
  const mdrFrame_t* frame = R_MDRFrame(mdr, entity->e.frame);
  return fogOfFrame(entity, frame->localOrigin, frame->radius);
}

int32_t R_IQMFogIndex(const iqmModel_t* iqm, const sceneEntity_t* entity) {
  static const float fallback[6] = {-8, -8, -8, 8, 8, 8};
  const float* box = fallback;
  if (iqm->frameBounds != nullptr) {
    // A static model has one box for every frame.
    const int32_t frames = iqm->frameCount > 0 ? iqm->frameCount : 1;
    const int32_t frame = entity->e.frame >= 0 && entity->e.frame < frames ? entity->e.frame : 0;
    box = iqm->frameBounds + 6 * frame;
  }
  float half[3];
  float centre[3];
  for (int32_t i = 0; i < 3; i++) {
    half[i] = 0.5f * (box[3 + i] - box[i]);
    centre[i] = box[i] + half[i];
  }
  return fogOfFrame(entity, centre, std::sqrt(K_VectorDot(half, half)));
}

void R_AddMD3Surfaces(sceneEntity_t* entity) {
  renderModel_t* model = R_ModelForHandle(entity->e.model);
  refEntity_t& e = entity->e;
  const bool mirror = mirrorOnly(entity);
  R_CheckModelFrames(&e.frame, &e.prevFrame, model->lods[0]->frameCount, e.renderFlags & REFFLAG_WRAPFRAMES,
                     "R_AddMD3Surfaces", model->name);
  const int32_t lod = R_PickModelLOD(model, e.frame, e.origin);
  md3Header_t* header = model->lods[lod];
  const md3Frame_t* current = R_MD3Frame(header, e.frame);
  const md3Frame_t* previous = R_MD3Frame(header, e.prevFrame);
  if (R_CullModelFrames(boundsOf(current), boundsOf(previous), e.frame == e.prevFrame, current == previous,
                        e.scaledAxes, viewTests) == CULL_OUT) {
    return;
  }
  lightUnlessShadowOnly(entity, mirror);
  const int32_t fog = R_MD3FogIndex(header, entity);
  md3Surface_t* surface = R_MD3FirstSurface(header);
  for (int32_t i = 0; i < header->surfaceCount; i++, surface = R_MD3NextSurface(surface)) {
    shaderRecord_t* shader = nullptr;
    if (e.shaderOverride == 0) {
      shader = skinShader(e.skinOverride, surface->name, true);
    }
    if (shader == nullptr) {
      shader = R_MD3SurfaceShader(surface, e.shaderOverride, e.skinIndex);
    }
    queueModelSurface(&surface->ident, shader, fog, entity, mirror);
  }
}

void R_MDRAddAnimSurfaces(sceneEntity_t* entity) {
  renderModel_t* model = R_ModelForHandle(entity->e.model);
  auto* mdr = static_cast<mdrHeader_t*>(model->data);
  refEntity_t& e = entity->e;
  const bool mirror = mirrorOnly(entity);
  R_CheckModelFrames(&e.frame, &e.prevFrame, mdr->frameCount, e.renderFlags & REFFLAG_WRAPFRAMES,
                     "R_MDRAddAnimSurfaces", model->name);
  if (mdr->frameCount < 1) {
    return;  // nothing to cull or draw with
  }
  const mdrFrame_t* current = R_MDRFrame(mdr, e.frame);
  const mdrFrame_t* previous = R_MDRFrame(mdr, e.prevFrame);
  if (R_CullModelFrames(boundsOf(current), boundsOf(previous), e.frame == e.prevFrame, current == previous,
                        e.scaledAxes, viewTests) == CULL_OUT) {
    return;
  }
  if (mdr->lodCount < 1) {
    return;
  }
  int32_t lodNumber = R_PickModelLOD(model, e.frame, e.origin);
  if (lodNumber >= mdr->lodCount) {
    lodNumber = mdr->lodCount - 1;
  }
  auto* lod = reinterpret_cast<mdrLod_t*>(reinterpret_cast<uint8_t*>(mdr) + mdr->lodsOffset);
  for (int32_t i = 0; i < lodNumber; i++) {
    lod = reinterpret_cast<mdrLod_t*>(reinterpret_cast<uint8_t*>(lod) + lod->endOffset);
  }
  lightUnlessShadowOnly(entity, mirror);
  const int32_t fog = R_MDRFogIndex(mdr, entity);
  auto* surface = reinterpret_cast<mdrSurface_t*>(reinterpret_cast<uint8_t*>(lod) + lod->surfacesOffset);
  for (int32_t i = 0; i < lod->surfaceCount; i++) {
    shaderRecord_t* shader = nullptr;
    if (e.shaderOverride == 0) {
      shader = skinShader(e.skinOverride, surface->name, false);
    }
    if (shader == nullptr) {
      shader = R_MDRSurfaceShader(surface, e.shaderOverride);
    }
    queueModelSurface(&surface->ident, shader, fog, entity, mirror);
    surface = reinterpret_cast<mdrSurface_t*>(reinterpret_cast<uint8_t*>(surface) + surface->endOffset);
  }
}

void R_AddIQMSurfaces(sceneEntity_t* entity) {
  renderModel_t* model = R_ModelForHandle(entity->e.model);
  auto* iqm = static_cast<iqmModel_t*>(model->data);
  refEntity_t& e = entity->e;
  const bool mirror = mirrorOnly(entity);
  R_CheckModelFrames(&e.frame, &e.prevFrame, iqm->frameCount, e.renderFlags & REFFLAG_WRAPFRAMES,
                     "R_AddIQMSurfaces", model->name);
  if (iqm->frameBounds == nullptr) {
    tr.pc.modelBoxClip++;  // without bounds it can only count as crossing the view
  } else {
    // A static model's one box stands for every frame.
    const int32_t last = iqm->frameCount > 0 ? iqm->frameCount - 1 : 0;
    const float* a = iqm->frameBounds + 6 * (e.frame > last ? last : e.frame);
    const float* b = iqm->frameBounds + 6 * (e.prevFrame > last ? last : e.prevFrame);
    float bounds[2][3];
    for (int32_t i = 0; i < 3; i++) {
      bounds[0][i] = std::fmin(a[i], b[i]);
      bounds[1][i] = std::fmax(a[3 + i], b[3 + i]);
    }
    const int32_t cull = R_CullBoxInView(bounds);
    if (cull == CULL_OUT) {
      tr.pc.modelBoxOut++;
      return;
    }
    (cull == CULL_IN ? tr.pc.modelBoxIn : tr.pc.modelBoxClip)++;
  }
  lightUnlessShadowOnly(entity, mirror);
  const int32_t fog = R_IQMFogIndex(iqm, entity);
  for (int32_t i = 0; i < iqm->surfaceCount; i++) {
    iqmSurface_t* surface = &iqm->meshSurfaces[i];
    shaderRecord_t* shader = nullptr;
    if (e.shaderOverride == 0) {
      shader = skinShader(e.skinOverride, surface->name, false);
    }
    if (shader == nullptr) {
      shader = R_IQMSurfaceShader(surface, e.shaderOverride);
    }
    queueModelSurface(&surface->surfaceKind, shader, fog, entity, mirror);
  }
}

void R_AddModelEntity(sceneEntity_t* entity) {
  R_OrientForEntity(entity, tr.view, &fe.orient);
  renderModel_t* model = R_ModelForHandle(entity->e.model);
  switch (model->kind) {
    case MODKIND_MD3: R_AddMD3Surfaces(entity); break;
    case MODKIND_MDR: R_MDRAddAnimSurfaces(entity); break;
    case MODKIND_IQM: R_AddIQMSurfaces(entity); break;
    case MODKIND_BRUSH: R_QueueBrushModelSurfaces(entity, static_cast<brushModel_t*>(model->brushModel)); break;
    case MODKIND_BAD:
      // A missing model shows as the debug axis; a model that failed to load is left
      // out of the main view when it is drawn only in mirrors.
      if (model->handle == 0 || !mirrorOnly(entity)) {
        R_QueueDrawSurface(&entityBody, tr.defaultShader, 0, 0);
      }
      break;
    default: ri.RaiseError(ERRKIND_DROP_CODE, "R_AddEntitySurfaces: Bad modeltype");
  }
}
