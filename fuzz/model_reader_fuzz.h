// Shared by the model loader targets: the input is the one model file the renderer
// finds (an exact-size copy, so any read past it is seen), loaded through
// RE_RegisterModel as a server's pk3 would have it, then queried as the modules do
// (tags and bounds at odd frames and names) and every surface tessellated at odd
// frames into the batch. Models come from pk3 archives that servers send: no read
// past the file or the model, no crash, no file left open. Needs no GL context: no
// image exists, so no shader uploads anything, and no batch is drawn.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "renderer_host_fuzz.h"
#include "renderer_internal.h"

namespace modelfuzz {

inline const uint8_t* input = nullptr;
inline size_t inputSize = 0;
inline const char* extension = "";
inline int32_t openFiles = 0;

// Every name with the target's extension is the input; nothing else exists (so the
// other levels of detail and loaders find nothing, and no image is found).
inline int32_t readFile(const char* name, void** buffer) {
  const size_t length = std::strlen(name);
  const size_t tail = std::strlen(extension);
  if (length < tail || std::strcmp(name + length - tail, extension) != 0) {
    if (buffer != nullptr) {
      *buffer = nullptr;
    }
    return -1;
  }
  if (buffer != nullptr) {
    auto* copy = static_cast<uint8_t*>(std::malloc(inputSize + 1));
    if (inputSize != 0) {
      std::memcpy(copy, input, inputSize);
    }
    copy[inputSize] = 0;
    *buffer = copy;
    openFiles++;
  }
  return static_cast<int32_t>(inputSize);
}
inline void freeFile(void* buffer) {
  openFiles--;
  std::free(buffer);
}
inline long floatToInteger(float value) { return static_cast<long>(value); }

inline void start() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  renderer_fuzz::startCore();
  refHost_t host = renderer_fuzz::host(readFile, freeFile);
  host.FloatToInteger = floatToInteger;
  RE_ProvideInterface(REF_API_VERSION, &host);
  R_RegisterSettings();
  R_BuildWaveTables();
}

// Frame numbers a module may send: in range, the count itself, negative, huge.
inline constexpr int32_t oddFrames[] = {0, 1, 2, -1, 7, 1000000, -2147483647 - 1};

inline void queryTagsAndBounds(refHandle_t handle) {
  const char* names[] = {"tag_top", "top", "root", "", "tag_none"};
  for (const char* name : names) {
    for (int32_t frame : oddFrames) {
      tagOrientation_t tag;
      R_InterpolateTag(&tag, handle, frame, 1, 0.5f, name);
    }
  }
  float mins[3], maxs[3];
  R_GetModelBounds(handle, mins, maxs);
}

// Each surface alone in an empty batch: at most 999 vertexes and 5997 indexes, so
// the batch is never drawn. Every appended index must name an appended vertex.
inline void checkBatch() {
  for (int32_t i = 0; i < tess.indexCount; i++) {
    if (tess.indexes[i] < 0 || tess.indexes[i] >= tess.vertexCount) std::abort();
  }
  if (tess.vertexCount >= SHADER_MAX_VERTEXES || tess.indexCount >= SHADER_MAX_INDEXES) std::abort();
  tess.vertexCount = 0;
  tess.indexCount = 0;
}

// Loads the input as "models/fuzz<ext>" and runs `surfaces` over the model.
inline void run(const uint8_t* data, size_t size, const char* ext, void (*surfaces)(const renderModel_t*)) {
  start();
  armQuietDrops();
  Hunk_Clear();
  tr = rendererGlobals_t{};
  static renderImage_t white{};
  tr.whiteImage = &white;
  tr.defaultImage = &white;
  for (renderImage_t*& scratchImage : tr.scratchImage) {
    scratchImage = &white;
  }
  input = data;
  inputSize = size;
  extension = ext;
  try {
    R_StartShaderSystem();
    R_ResetModelTable();
    char name[32];
    std::snprintf(name, sizeof(name), "models/fuzz%s", ext);
    const refHandle_t handle = RE_RegisterModel(name);
    if (handle != 0) {
      queryTagsAndBounds(handle);
      tess.vertexCount = 0;
      tess.indexCount = 0;
      surfaces(R_ModelForHandle(handle));
    }
  } catch (const comDrop_t&) {
    std::abort();  // the loaders refuse; nothing here drops
  }
  if (openFiles != 0) std::abort();
}

}  // namespace modelfuzz
