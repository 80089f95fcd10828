// The renderer started once for the benchmarks on llvmpipe through SDL's offscreen
// driver at 640x480, over a host table of the real core services (quiet prints, a
// fixed clock, no game data: no shader scripts, files or cinematics).
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "renderer/renderer.h"

namespace renderer_bench {

inline void quietPrint(int32_t, const char*, ...) {}
// Formats into a fixed 1024-byte buffer, so longer messages are cut. Code 0 becomes a fatal error
// and every other code a drop. The finished text goes on as an argument of "%s", so a percent sign
// in it is not read as a format again.
inline void raiseError(int32_t code, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Com_RaiseError(code == 0 ? ERRKIND_FATAL : ERRKIND_DROP, "%s", text);
}
// Time stands still at 1000 ms, so work that depends on this clock does not vary from one
// iteration to the next.
inline int32_t clockMsec() { return 1000; }
inline void* hunkAlloc(int32_t size, int32_t preference) { return Hunk_Alloc(size, static_cast<hunkPreference_t>(preference)); }
inline void* zoneAlloc(int32_t size) { return Z_TagMalloc(size, ZONE_TAG_RENDERER); }
inline void assignString(const char* name, const char* value) { Cvar_AssignString(name, value); }
inline void executeText(int32_t mode, const char* text) { Cbuf_ExecuteText(static_cast<execWhen_t>(mode), text); }
inline void noPolygons(refDebugPolygon_t) {}
inline void nothing() {}
inline void nothingWindow(void*) {}
inline int32_t zero() { return 0; }
// No game data: no shader scripts and no files.
inline char** noFiles(const char*, const char*, int32_t* count) {
  *count = 0;
  // The null list goes with a count of zero, which is why freeNames has nothing to release.
  return nullptr;
}
inline void freeNames(char**) {}
// Leaves the buffer pointer unwritten; the length of -1 is the only sign that there is no file.
inline int32_t noFile(const char*, void**) { return -1; }
inline void freeFile(void*) {}
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
inline long nearest(float value) { return std::lround(value); }
inline int32_t noCinematic(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }

// The first call does the whole startup; later calls return the same table, so benchmarks in one
// program can each call this without starting twice.
inline const refApi_t* startRenderer() {
  static const refApi_t* api = nullptr;
  if (api != nullptr) {
    return api;
  }
  // Set before the renderer opens its window, since SDL and the GL driver read these while
  // starting. The last argument replaces values already in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  Cbuf_Startup();
  Cmd_RegisterBuiltins();
  // Has to come after Cvar_Startup and before Hunk_Startup, so that the value is in place when the
  // hunk is set up.
  Cvar_AssignString("com_hunkMegs", "64");
  Hunk_Startup();
  for (const char* const* row : {(const char* const[]){"r_mode", "3"}, (const char* const[]){"r_fullscreen", "0"},
                                 (const char* const[]){"r_swapInterval", "0"}}) {
    // Assigned before registration starts the video. A swap interval of 0 keeps the wait for a
    // screen refresh out of the measured frame times.
    Cvar_AssignString(row[0], row[1]);
  }
  // Static, so the table outlives this call, and zeroed, so a service not assigned below is a null
  // pointer.
  static refHost_t host{};
  host.PrintAtLevel = quietPrint;
  host.RaiseError = raiseError;
  host.ScaledMsec = clockMsec;
  host.Hunk_Alloc = hunkAlloc;
  host.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
  host.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
  host.TaggedZoneAlloc = zoneAlloc;
  host.Z_Free = Z_Free;
  host.Cvar_Get = Cvar_Get;
  host.Cvar_AssignString = assignString;
  host.Cvar_AssignNumber = Cvar_AssignNumber;
  host.Cvar_LimitRange = Cvar_LimitRange;
  host.Cvar_AttachHelp = Cvar_AttachHelp;
  host.Cvar_ReadInteger = Cvar_ReadInteger;
  host.Cmd_AddCommand = Cmd_AddCommand;
  host.Cmd_DropCommand = Cmd_DropCommand;
  host.Cmd_ArgCount = Cmd_ArgCount;
  host.Cmd_ArgAt = Cmd_ArgAt;
  host.Cbuf_ExecuteText = executeText;
  host.CM_EmitDebugPolygons = noPolygons;
  host.IN_Init = nothingWindow;
  host.IN_Close = nothing;
  host.IN_Reopen = nothing;
  host.SpareGLHook = nothing;
  host.BeforeVideoStart = nothing;
  host.IsMemoryScarce = zero;
  host.FS_ListFilesWithExtension = noFiles;
  host.FS_FreeNameList = freeNames;
  host.FS_ReadFile = noFile;
  host.FS_FreeFile = freeFile;
  host.CIN_PlayCinematic = noCinematic;
  host.FloatToInteger = nearest;
  api = RE_ProvideInterface(REF_API_VERSION, &host);
  static videoConfig_t config;
  api->RE_StartRegistration(&config);
  return api;
}

}  // namespace renderer_bench
