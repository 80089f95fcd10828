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
#include "renderer_internal.h"

namespace rendererfiles {

inline std::string fileName;
inline std::string fileBytes;
inline int32_t openFiles = 0;

inline void print(int32_t, const char*, ...) {}
inline void raise(int32_t code, const char*, ...) {
  Com_RaiseError(code == 0 ? ERRKIND_FATAL : ERRKIND_DROP, "renderer file fuzz drop");
}
inline void* hunkAlloc(int32_t size, int32_t preference) {
  return Hunk_Alloc(size, static_cast<hunkPreference_t>(preference));
}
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
inline char** listFiles(const char*, const char*, int32_t* count) {
  *count = 0;
  return nullptr;
}
inline void freeNameList(char**) {}
inline void assignString(const char* name, const char* value) { Cvar_AssignString(name, value); }

inline void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  beginSilence();
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  Cbuf_Startup();
  Cmd_RegisterBuiltins();
  Cvar_AssignString("com_hunkMegs", "64");
  Hunk_Startup();
  refHost_t host{};
  host.PrintAtLevel = print;
  host.RaiseError = raise;
  host.Hunk_Alloc = hunkAlloc;
  host.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
  host.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
  host.Cvar_Get = Cvar_Get;
  host.Cvar_AssignString = assignString;
  host.Cvar_LimitRange = Cvar_LimitRange;
  host.Cmd_AddCommand = Cmd_AddCommand;
  host.Cmd_DropCommand = Cmd_DropCommand;
  host.Cmd_ArgCount = Cmd_ArgCount;
  host.FS_ReadFile = readFile;
  host.FS_FreeFile = freeFile;
  host.FS_ListFilesWithExtension = listFiles;
  host.FS_FreeNameList = freeNameList;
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
