// The renderer on llvmpipe through SDL's offscreen driver at 640x480: an empty frame
// (frame start, a full-screen 2D clear picture, frame end with the swap); and 1000 2D
// pictures through the command queue (queued, batched, drawn) against the same quads
// drawn straight with one GL draw call each: the ratio is the queue's cost per picture
// over a direct draw.
#include <benchmark/benchmark.h>

#include <chrono>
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
#include "renderer_internal.h"

namespace {

void quietPrint(int32_t, const char*, ...) {}
void raiseError(int32_t code, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Com_RaiseError(code == 0 ? ERRKIND_FATAL : ERRKIND_DROP, "%s", text);
}
int32_t clockMsec() { return 1000; }
void* hunkAlloc(int32_t size, int32_t preference) { return Hunk_Alloc(size, static_cast<hunkPreference_t>(preference)); }
void* zoneAlloc(int32_t size) { return Z_TagMalloc(size, ZONE_TAG_RENDERER); }
void assignString(const char* name, const char* value) { Cvar_AssignString(name, value); }
void executeText(int32_t mode, const char* text) { Cbuf_ExecuteText(static_cast<execWhen_t>(mode), text); }
void noPolygons(refDebugPolygon_t) {}
void nothing() {}
void nothingWindow(void*) {}
int32_t zero() { return 0; }
// No game data: no shader scripts and no files.
char** noFiles(const char*, const char*, int32_t* count) {
  *count = 0;
  return nullptr;
}
void freeNames(char**) {}
int32_t noFile(const char*, void**) { return -1; }
void freeFile(void*) {}
long nearest(float value) { return std::lround(value); }
int32_t noCinematic(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }

const refApi_t* startRenderer() {
  static const refApi_t* api = nullptr;
  if (api != nullptr) {
    return api;
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  Cbuf_Startup();
  Cmd_RegisterBuiltins();
  Cvar_AssignString("com_hunkMegs", "64");
  Hunk_Startup();
  for (const char* const* row : {(const char* const[]){"r_mode", "3"}, (const char* const[]){"r_fullscreen", "0"},
                                 (const char* const[]){"r_swapInterval", "0"}}) {
    Cvar_AssignString(row[0], row[1]);
  }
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

void BM_EmptyFrame(benchmark::State& state) {
  const refApi_t* api = startRenderer();
  static const float black[4] = {0, 0, 0, 1};
  for (auto _ : state) {
    api->RE_BeginFrame(0);
    api->RE_SetDrawColor(black);
    api->RE_DrawStretchedPic(0, 0, 640, 480, 0, 0, 1, 1, 0);
    api->RE_FinishFrame(nullptr, nullptr);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int32_t pictures = 1000;

// One small quad per picture, spread over the screen.
void pictureRect(int32_t i, float* x, float* y) {
  *x = static_cast<float>((i * 37) % 620);
  *y = static_cast<float>((i * 53) % 460);
}

double queuedPictures(const refApi_t* api) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < pictures; i++) {
    float x, y;
    pictureRect(i, &x, &y);
    api->RE_DrawStretchedPic(x, y, 16, 16, 0, 0, 1, 1, 0);
  }
  R_FlushPendingCommands();
  kglFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double directDraws() {
  float quad[4][3] = {};
  const auto t0 = std::chrono::steady_clock::now();
  kglDisableClientState(GL_COLOR_ARRAY);
  kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
  kglVertexPointer(3, GL_FLOAT, 0, quad);
  for (int32_t i = 0; i < pictures; i++) {
    float x, y;
    pictureRect(i, &x, &y);
    quad[0][0] = x, quad[0][1] = y;
    quad[1][0] = x + 16, quad[1][1] = y;
    quad[2][0] = x + 16, quad[2][1] = y + 16;
    quad[3][0] = x, quad[3][1] = y + 16;
    kglDrawArrays(GL_QUADS, 0, 4);
  }
  kglFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_QueuedPictureAgainstDirectDraw(benchmark::State& state) {
  const refApi_t* api = startRenderer();
  double queued = 0, direct = 0;
  for (auto _ : state) {
    api->RE_BeginFrame(0);
    queued += queuedPictures(api);
    direct += directDraws();
    api->RE_FinishFrame(nullptr, nullptr);
  }
  const double n = static_cast<double>(state.iterations()) * pictures;
  state.counters["queued_ns_per_picture"] = queued / n * 1e9;
  state.counters["direct_ns_per_draw"] = direct / n * 1e9;
  state.counters["queued_over_direct"] = direct > 0 ? queued / direct : 0;
}
BENCHMARK(BM_QueuedPictureAgainstDirectDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
