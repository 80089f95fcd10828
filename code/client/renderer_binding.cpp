// Binding the renderer: the table of engine services the client hands it, the
// three services the client writes itself, the client's copy of the renderer's
// entry table, and stopping the renderer and registering the console's art.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client_internal.h"
#include "client_testing.h"
#include "collision/collision.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"
#include "system/system.h"

namespace {

// Joins the client and the renderer in both directions: makeHost fills a table of engine functions
// for the renderer to call, and the renderer's own entries are copied into one static refApi_t
// that the client reaches through clRenderer(). CL_ConnectRenderer has to come first, since an
// empty RE_Shutdown slot is how CL_RendererBound tells that nothing is connected.
// CL_LoadConsoleArt then starts registration and fetches the console's shaders, and
// CL_StopRenderer shuts the renderer down and empties the copy.
constexpr int32_t RENDERER_PRINT_BYTES = 4096;

refApi_t renderer;

// The attribute has the compiler check arguments against the format; it needs this separate
// declaration because GCC rejects it after the declarator of a definition.
void rendererPrint(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text beyond 4095 characters is cut by vsnprintf, and a level outside 0 to 3 prints nothing. The
// finished text goes on through "%s" so that a percent sign in it is not read as a conversion
// again.
void rendererPrint(int32_t level, const char* format, ...) {
  char text[RENDERER_PRINT_BYTES];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  switch (level) {
    case 0:
      Com_PrintMessage("%s", text);
      break;
    case 1:
      Com_PrintDevMessage("^1%s", text);
      break;
    case 2:
      Com_PrintMessage("^3%s", text);
      break;
    case 3:
      Com_PrintMessage("^1%s", text);
      break;
    default:
      break;
  }
}

void rendererError(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void rendererError(int32_t code, const char* format, ...) {
  char text[RENDERER_PRINT_BYTES];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The renderer raises only the fatal and the drop kinds; anything else it passes is
  // taken as the graver one.
  Com_RaiseError(code == ERRKIND_DROP ? ERRKIND_DROP : ERRKIND_FATAL, "%s", text);
}

// With timescale at 0.5, 1000 elapsed milliseconds are reported as 500; the fraction is cut off.
int32_t timescaledMsec() {
  return static_cast<int32_t>(static_cast<float>(Sys_ElapsedMsec()) * Cvar_ReadFloat("timescale"));
}

// The slot takes the preference as a plain integer, so this adapter casts it to the engine's enum.
void* hunkAlloc(int32_t size, int32_t preference) {
  return Hunk_Alloc(size, static_cast<hunkPreference_t>(preference));
}

void* rendererAlloc(int32_t size) { return Z_TagMalloc(size, ZONE_TAG_RENDERER); }

void assignString(const char* name, const char* value) { Cvar_AssignString(name, value); }

void executeText(int32_t mode, const char* text) { Cbuf_ExecuteText(static_cast<execWhen_t>(mode), text); }

void emitDebugPolygons(refDebugPolygon_t drawPolygon) { CM_EmitDebugPolygons(drawPolygon); }


// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
long floatToInteger(float value) { return std::lround(value); }

int32_t isMemoryScarce() { return Sys_IsMemoryScarce() ? 1 : 0; }


// The host table in the renderer's slot order.
refHost_t makeHost() {
  // Designated initialisers must follow the member order of refHost_t, so a new service goes in at
  // its slot's position; a slot left out is value-initialised, which makes a function pointer
  // null.
  return refHost_t{
      .PrintAtLevel = rendererPrint,
      .RaiseError = rendererError,
      .ScaledMsec = timescaledMsec,
      .Hunk_Alloc = hunkAlloc,
      .Hunk_AllocateTempMemory = Hunk_AllocateTempMemory,
      .Hunk_FreeTempMemory = Hunk_FreeTempMemory,
      .TaggedZoneAlloc = rendererAlloc,
      .Z_Free = Z_Free,
      .Cvar_Get = Cvar_Get,
      .Cvar_AssignString = assignString,
      .Cvar_AssignNumber = Cvar_AssignNumber,
      .Cvar_LimitRange = Cvar_LimitRange,
      .Cvar_AttachHelp = Cvar_AttachHelp,
      .Cvar_ReadInteger = Cvar_ReadInteger,
      .Cmd_AddCommand = Cmd_AddCommand,
      .Cmd_DropCommand = Cmd_DropCommand,
      .Cmd_ArgCount = Cmd_ArgCount,
      .Cmd_ArgAt = Cmd_ArgAt,
      .Cbuf_ExecuteText = executeText,
      .CM_VisRowForCluster = CM_VisRowForCluster,
      .CM_EmitDebugPolygons = emitDebugPolygons,
      .FS_FileInsidePak = FS_FileInsidePak,
      .FS_ReadFile = FS_ReadFile,
      .FS_FreeFile = FS_FreeFile,
      .FS_ListFilesWithExtension = FS_ListFilesWithExtension,
      .FS_FreeNameList = FS_FreeNameList,
      .FS_WriteFile = FS_WriteFile,
      .FS_HomeFileExists = FS_HomeFileExists,
      .CIN_PushFrame = CIN_PushFrame,
      .CIN_PlayCinematic = CIN_PlayCinematic,
      .CIN_StepPlayback = CIN_StepPlayback,
      .RecordVideoFrame = CL_AviWriteVideo,
      .IN_Init = IN_Init,
      .IN_Close = IN_Close,
      .IN_Reopen = IN_Reopen,
      .FloatToInteger = floatToInteger,
      .SetEnvironmentVar = Sys_SetEnvironmentVar,
      .SpareGLHook = Sys_SpareGLHook,
      .BeforeVideoStart = Sys_BeforeVideoStart,
      .IsMemoryScarce = isMemoryScarce,
  };
}

}  // namespace

// The entries are null before CL_ConnectRenderer and after CL_StopRenderer, so check
// CL_RendererBound before calling through them.
refApi_t& clRenderer() { return renderer; }

bool CL_RendererBound() { return renderer.RE_Shutdown != nullptr; }

refHost_t CL_RendererHostForTests() { return makeHost(); }

void CL_ConnectRenderer() {
  Com_PrintMessage("----- Initializing Renderer ----\n");
  // The table lives on this stack frame, so the pointer passed below is good only until this
  // function returns.
  const refHost_t host = makeHost();
  const refApi_t* entries = RE_ProvideInterface(REF_API_VERSION, &host);
  Com_PrintMessage("-------------------------------\n");
  if (entries == nullptr) {
    // The copy below dereferences entries, so this branch relies on Com_RaiseError not returning.
    Com_RaiseError(ERRKIND_FATAL, "Couldn't initialize refresh");
  }
  renderer = *entries;
  Cvar_SetWithForce("cl_paused", "0", 1);
}

void CL_StopRenderer() {
  if (CL_RendererBound()) {
    renderer.RE_Shutdown(1);
  }
  // Emptying the slots makes CL_RendererBound false, so a second stop does not call RE_Shutdown
  // again.
  renderer = refApi_t{};
}

void CL_LoadConsoleArt() {
  if (!CL_RendererBound()) {
    return;
  }
  clientHost_t& host = clHost();
  renderer.RE_StartRegistration(&host.videoConfig);
  // A renderer without its shader registry yet leaves the slot empty: the handles
  // stay 0, the default shader.
  if (renderer.RE_RegisterShaderMipped != nullptr) {
    host.consoleFontShader = renderer.RE_RegisterShaderMipped("gfx/2d/bigchars");
    host.whiteShader = renderer.RE_RegisterShaderMipped("white");
    host.consoleShader = renderer.RE_RegisterShaderMipped("console");
  }
  // A displayWidth of 640 gives 640 / 8 - 2 = 78.
  Con_SetInputLineWidth(host.videoConfig.displayWidth / 8 - 2);
}
