// The model table: registration by name with the choice of loader by extension and its
// fallbacks, handles, tag interpolation, model bounds and "modellist".
// May call: the host table, the shader registry, the command queue and the loaders.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/kstring.h"
#include "renderer_internal.h"

namespace {

// Keeps the renderer's models in one table whose index is the handle, with slot 0 reserved for a
// bad model that stands in for handles out of range. R_ResetModelTable has to run first, because
// lookups fall back on that slot. RE_RegisterModel returns a known name's earlier result, or takes
// a slot and tries loaders until one returns a nonzero handle. Tag and bounds queries then branch
// on the kind the loader left in the model.
struct modelTable_t {
  renderModel_t* models[MAX_RENDER_MODELS];
  int32_t count;
};
modelTable_t table;

// A loader fills the model it is given and returns a nonzero handle, or returns 0 so that another
// can be tried on the same model.
struct modelLoader_t {
  const char* extension;
  refHandle_t (*load)(const char* name, renderModel_t* model);
};
// Tried in this order when the name's own extension does not load.
constexpr modelLoader_t loaders[] = {
    {"iqm", R_RegisterIQM},
    {"mdr", R_RegisterMDR},
    {"md3", R_RegisterMD3},
};
constexpr int32_t LOADER_COUNT = static_cast<int32_t>(sizeof(loaders) / sizeof(loaders[0]));

void identityTag(tagOrientation_t* tag) {
  *tag = tagOrientation_t{};
  tag->axes[0][0] = tag->axes[1][1] = tag->axes[2][2] = 1;
}

// Frame numbers come from modules: out of range ones name the nearest frame.
int32_t clampFrame(int32_t frame, int32_t frameCount) {
  if (frame >= frameCount) {
    return frameCount - 1;
  }
  return frame < 0 ? 0 : frame;
}

// Tags lie frame after frame, tagCount to a frame: with 3 tags, frame 2 starts at index 6. Names
// must match exactly; null means no such tag.
const md3Tag_t* findMD3Tag(const md3Header_t* md3, int32_t frame, const char* name) {
  const md3Tag_t* tags = R_MD3Tags(md3) + static_cast<int64_t>(clampFrame(frame, md3->frameCount)) * md3->tagCount;
  for (int32_t i = 0; i < md3->tagCount; i++) {
    if (std::strcmp(tags[i].name, name) == 0) {
      return &tags[i];
    }
  }
  return nullptr;
}

}  // namespace

// Empties the table and makes the bad model first, so that it lands in slot 0. Handles given out
// earlier no longer name their models.
void R_ResetModelTable() {
  table = modelTable_t{};
  renderModel_t* bad = R_AllocModel();
  bad->kind = MODKIND_BAD;
}

// Takes the next slot and returns a cleared model whose handle is its index, or null when the
// table is full. Slots are not given back singly, so a failed load keeps its own.
renderModel_t* R_AllocModel() {
  if (table.count >= MAX_RENDER_MODELS) {
    return nullptr;
  }
  auto* model = static_cast<renderModel_t*>(ri.Hunk_Alloc(sizeof(renderModel_t), 1));
  *model = renderModel_t{};
  model->handle = table.count;
  table.models[table.count++] = model;
  return model;
}

// Handles below 1 or past the last model give slot 0, so callers can test the kind instead of a
// null pointer.
renderModel_t* R_ModelForHandle(refHandle_t handle) {
  if (handle < 1 || handle >= table.count) {
    return table.models[0];
  }
  return table.models[handle];
}

int32_t R_ModelCount() { return table.count; }

// Gives 0 for a shader that came back defaulted, so a surface can tell it has none of its own.
int32_t R_ModelShaderHandle(const char* name) {
  shaderRecord_t* shader = R_LookupShader(name, LIGHTMAP_NONE, 1);
  return shader->isDefaulted ? 0 : shader->handle;
}

// Returns the model's handle, or 0 for a bad name, a full table or a file no loader accepts. The
// same name asked for again does not load twice.
refHandle_t RE_RegisterModel(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    ri.PrintAtLevel(PRINT_ALL, "RE_RegisterModel: NULL name\n");
    return 0;
  }
  if (std::strlen(name) >= 64) {
    ri.PrintAtLevel(PRINT_ALL, "Model name exceeds MAX_QPATH\n");
    return 0;
  }
  // A failed load is remembered under its name until the table is reset.
  for (int32_t i = 1; i < table.count; i++) {
    if (std::strcmp(table.models[i]->name, name) == 0) {
      return table.models[i]->kind == MODKIND_BAD ? 0 : table.models[i]->handle;
    }
  }
  renderModel_t* model = R_AllocModel();
  if (model == nullptr) {
    ri.PrintAtLevel(PRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
    return 0;
  }
  // The name asked for is stored, not the one that loads: if x.md3 ends up using x.iqm, later
  // requests for x.md3 still find this slot.
  K_strncpyz(model->name, name, sizeof(model->name));
  // The back end must not be drawing while model data is being made.
  R_FlushPendingCommands();
  // Set before any loader runs, because a loader may return 0 without touching the model.
  model->kind = MODKIND_BAD;
  model->lodCount = 0;

  char localName[64];
  K_strncpyz(localName, name, sizeof(localName));
  const char* slash = std::strrchr(localName, '/');
  char* dot = std::strrchr(localName, '.');
  // A dot before the last slash belongs to a directory: models/v1.2/head has no extension.
  if (dot != nullptr && slash != nullptr && dot < slash) {
    dot = nullptr;
  }
  int32_t failedLoader = -1;
  if (dot != nullptr) {
    for (int32_t i = 0; i < LOADER_COUNT; i++) {
      if (K_CompareNoCase(dot + 1, loaders[i].extension) == 0) {
        const refHandle_t handle = loaders[i].load(localName, model);
        if (handle != 0) {
          return handle;
        }
        failedLoader = i;
        *dot = '\0';
        break;
      }
    }
  }
  refHandle_t handle = 0;
  for (int32_t i = 0; i < LOADER_COUNT; i++) {
    // This loader has already failed on the same path, so x.md3 falls back to x.iqm and x.mdr
    // only.
    if (i == failedLoader) {
      continue;
    }
    char alternative[80];
    std::snprintf(alternative, sizeof(alternative), "%s.%s", localName, loaders[i].extension);
    handle = loaders[i].load(alternative, model);
    if (handle != 0) {
      if (failedLoader >= 0) {
        ri.PrintAtLevel(PRINT_DEVELOPER, "WARNING: %s not present, using %s instead\n", name, alternative);
      }
      break;
    }
  }
  return handle;
}

// Blends a tag between two frames and returns 1. If either frame lacks the tag, or the kind has no
// tags, the result is the identity and 0.
int32_t R_InterpolateTag(tagOrientation_t* tag, refHandle_t handle, int32_t startFrame, int32_t endFrame,
                         float fraction, const char* tagName) {
  const renderModel_t* model = R_ModelForHandle(handle);
  tagOrientation_t start;
  tagOrientation_t end;
  if (model->kind == MODKIND_MD3 && model->lods[0] != nullptr) {
    const md3Tag_t* a = findMD3Tag(model->lods[0], startFrame, tagName);
    const md3Tag_t* b = findMD3Tag(model->lods[0], endFrame, tagName);
    if (a == nullptr || b == nullptr) {
      identityTag(tag);
      return 0;
    }
    std::memcpy(start.origin, a->origin, sizeof(start.origin));
    std::memcpy(start.axes, a->axes, sizeof(start.axes));
    std::memcpy(end.origin, b->origin, sizeof(end.origin));
    std::memcpy(end.axes, b->axes, sizeof(end.axes));
  } else if (model->kind == MODKIND_MDR) {
    const auto* mdr = static_cast<const mdrHeader_t*>(model->data);
    if (R_FindMDRTag(mdr, startFrame, tagName, &start) == nullptr ||
        R_FindMDRTag(mdr, endFrame, tagName, &end) == nullptr) {
      identityTag(tag);
      return 0;
    }
  } else if (model->kind == MODKIND_IQM) {
    // IQM does its own blending, so it skips the mixing below.
    return R_IQMTagOrientation(tag, static_cast<const iqmModel_t*>(model->data), startFrame, endFrame, fraction,
                               tagName);
  } else {
    identityTag(tag);
    return 0;
  }
  // A fraction of 0 gives the start frame and 1 the end frame.
  const float keep = 1.0f - fraction;
  for (int32_t i = 0; i < 3; i++) {
    tag->origin[i] = start.origin[i] * keep + end.origin[i] * fraction;
    for (int32_t k = 0; k < 3; k++) {
      tag->axes[i][k] = start.axes[i][k] * keep + end.axes[i][k] * fraction;
    }
  }
  // Blending shortens axes: halfway from (1,0,0) to (0,1,0) is (0.5,0.5,0), length 0.707, rescaled
  // to (0.707,0.707,0). Opposite axes can cancel to zero, and the test avoids dividing by that.
  for (auto& axis : tag->axes) {
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length != 0.0f) {
      for (float& v : axis) {
        v /= length;
      }
    }
  }
  return 1;
}

// Gives the box of the first frame, not of the whole animation. A bad model, or an IQM without
// bounds, keeps the zeros.
void R_GetModelBounds(refHandle_t handle, float* mins, float* maxs) {
  const renderModel_t* model = R_ModelForHandle(handle);
  for (int32_t i = 0; i < 3; i++) {
    mins[i] = maxs[i] = 0;
  }
  const float* low = nullptr;
  const float* high = nullptr;
  if (model->kind == MODKIND_MD3 && model->lods[0] != nullptr) {
    const md3Frame_t* frame = R_MD3Frames(model->lods[0]);
    low = frame->mins;
    high = frame->maxs;
  } else if (model->kind == MODKIND_MDR) {
    const mdrFrame_t* frame = R_MDRFrame(static_cast<const mdrHeader_t*>(model->data), 0);
    low = frame->mins;
    high = frame->maxs;
  } else if (model->kind == MODKIND_IQM) {
    const auto* iqm = static_cast<const iqmModel_t*>(model->data);
    if (iqm->frameBounds != nullptr) {
      low = iqm->frameBounds;
      // A box is six floats, the mins followed by the maxs.
      high = iqm->frameBounds + 3;
    }
  } else if (model->kind == MODKIND_BRUSH) {
    const auto* brush = static_cast<const brushModel_t*>(model->brushModel);
    low = brush->bounds[0];
    high = brush->bounds[1];
  }
  if (low != nullptr) {
    std::memcpy(mins, low, 3 * sizeof(float));
    std::memcpy(maxs, high, 3 * sizeof(float));
  }
}

void R_ModelListCmd() {
  int32_t total = 0;
  for (int32_t i = 1; i < table.count; i++) {
    const renderModel_t* model = table.models[i];
    int32_t lods = 1;
    for (int32_t j = 1; j < MD3_MAX_LODS; j++) {
      // A level that repeats the pointer before it is not counted: slots A, A, B make 2 levels.
      // Models that leave these slots empty show 1.
      if (model->lods[j] != nullptr && model->lods[j] != model->lods[j - 1]) {
        lods++;
      }
    }
    ri.PrintAtLevel(PRINT_ALL, "%8i : (%i) %s\n", model->dataBytes, lods, model->name);
    total += model->dataBytes;
  }
  ri.PrintAtLevel(PRINT_ALL, "%8i : Total models\n", total);
}
