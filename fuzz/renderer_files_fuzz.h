// Shared by the skin and font file targets: the core services, a host table whose one
// file is the input under a name the target chooses (an exact-size copy, so any read
// past it is seen), no image files, and the shader system started over no scripts so
// that the names the files give become shaders. Skin and font files come from pk3
// archives that servers send. Needs no GL context: no image is uploaded.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "renderer_host_fuzz.h"
#include "renderer_internal.h"

namespace rendererfiles {

inline std::string fileName;
inline std::string fileBytes;
inline int32_t openFiles = 0;

inline int32_t readFile(const char* name, void** buffer) {
  if (fileName != name) {
    return -1;
  }
  if (buffer != nullptr) {
    auto* copy = static_cast<char*>(std::malloc(fileBytes.size() + 1));
    std::memcpy(copy, fileBytes.data(), fileBytes.size());
    copy[fileBytes.size()] = '\0';
    *buffer = copy;
    openFiles++;
  }
  return static_cast<int32_t>(fileBytes.size());
}
inline void freeFile(void* buffer) {
  openFiles--;
  std::free(buffer);
}

inline void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  renderer_fuzz::startCore();
  refHost_t host = renderer_fuzz::host(readFile, freeFile);
  RE_ProvideInterface(REF_API_VERSION, &host);
  R_RegisterSettings();
}

// A fresh hunk, shader system and skin table for one input.
inline void startRun(const std::string& name, std::string bytes) {
  startOnce();
  armQuietDrops();
  Hunk_Clear();
  tr = rendererGlobals_t{};
  static renderImage_t white{};
  tr.whiteImage = &white;
  tr.defaultImage = &white;
  for (renderImage_t*& scratchImage : tr.scratchImage) {
    scratchImage = &white;
  }
  fileName = name;
  fileBytes = std::move(bytes);
  openFiles = 0;
  R_StartShaderSystem();
  R_InitSkinTable();
  R_ResetFontsAtInit();
}

// Aborts when a file was left open.
inline void endRun() {
  if (openFiles != 0) {
    std::abort();
  }
}

}  // namespace rendererfiles
