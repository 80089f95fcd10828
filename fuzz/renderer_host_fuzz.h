// The renderer's targets share this: the core services started once and silently,
// and a host table over them (printing nothing, drop errors through the core, the
// hunk, cvars and commands, no file listings). Each target then puts its own file
// reader and whatever else it needs into the table before handing it over.
#pragma once

#include <cstdint>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "renderer_internal.h"

namespace renderer_fuzz {

inline void print(int32_t, const char*, ...) {}
inline void raise(int32_t code, const char*, ...) {
  Com_RaiseError(code == 0 ? ERRKIND_FATAL : ERRKIND_DROP, "renderer fuzz drop");
}
inline void* hunkAlloc(int32_t size, int32_t preference) {
  return Hunk_Alloc(size, static_cast<hunkPreference_t>(preference));
}
inline char** noFiles(const char*, const char*, int32_t* count) {
  static char* none[1] = {nullptr};
  *count = 0;
  return none;
}
inline void freeNameList(char**) {}
inline void assignString(const char* name, const char* value) { Cvar_AssignString(name, value); }

// Zones, cvars, the command buffer and a 64 MB hunk; nothing printed from here on.
inline void startCore() {
  beginSilence();
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  Cbuf_Startup();
  Cmd_RegisterBuiltins();
  Cvar_AssignString("com_hunkMegs", "64");
  Hunk_Startup();
}

// The table over the core with the target's file reader.
inline refHost_t host(int32_t (*readFile)(const char*, void**), void (*freeFile)(void*)) {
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
  host.FS_ListFilesWithExtension = noFiles;
  host.FS_FreeNameList = freeNameList;
  return host;
}

}  // namespace renderer_fuzz
