// The test host table over the core services.
#include "render_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"
#include "support/engine_output.h"

namespace rendertest {

namespace {

// One record for the whole process, written by the callbacks below and handed to tests by
// HostCalls. RenderTest::SetUp assigns a fresh one, so counts do not carry over between its tests.
hostCalls_t calls;
int32_t scaledMsec = 1000;

// Formats here, cutting at 4095 characters, then passes the result on as an argument to "%s" so
// that a percent sign in the finished text is not read as a format again.
void printAtLevel(int32_t level, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  switch (level) {
    case 1: Com_PrintDevMessage("%s", text); break;
    case 2: Com_PrintMessage("^3%s", text); break;
    case 3: Com_PrintMessage("^1%s", text); break;
    default: Com_PrintMessage("%s", text); break;
  }
}

void raiseError(int32_t code, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Code 0 becomes the fatal kind and any other code a drop.
  Com_RaiseError(code == 0 ? ERRKIND_FATAL : ERRKIND_DROP, "%s", text);
}

int32_t readScaledMsec() { return scaledMsec; }
void* hunkAlloc(int32_t size, int32_t preference) {
  return Hunk_Alloc(size, static_cast<hunkPreference_t>(preference));
}
void* rendererZoneAlloc(int32_t size) { return Z_TagMalloc(size, ZONE_TAG_RENDERER); }
void assignString(const char* name, const char* value) { Cvar_AssignString(name, value); }
void executeText(int32_t mode, const char* text) {
  // Recorded before it runs, so the text is already in the list if the command raises an error.
  calls.executed.emplace_back(text);
  Cbuf_ExecuteText(static_cast<execWhen_t>(mode), text);
}
void emitDebugPolygons(refDebugPolygon_t draw) {
  calls.emitDebugPolygons++;
  // The call is counted even when the test set no polygon. The points are packed as three floats
  // each, so 12 floats are passed on as 4 points.
  if (!calls.debugPolygon.empty()) {
    draw(calls.debugColor, static_cast<int32_t>(calls.debugPolygon.size() / 3), calls.debugPolygon.data());
  }
}
const uint8_t* visRow(int32_t) { return nullptr; }
int32_t fileInsidePak(const char*, int32_t*) { return 0; }
// Chooses between an empty file system and the real one for the four callbacks below. It keeps its
// value until UseFileSystem is called again, also across tests.
bool realFiles = false;
int32_t readFile(const char* name, void** buffer) {
  if (!realFiles) {
    // The buffer pointer is left untouched here, so a caller has to go by the negative result.
    return -1;
  }
  return FS_ReadFile(name, buffer);
}
void freeFile(void* buffer) {
  // Buffers and lists are released only while the switch is on, so whatever was read with it on
  // must be freed before it is turned off.
  if (realFiles) {
    FS_FreeFile(buffer);
  }
}
char** listFiles(const char* directory, const char* extension, int32_t* count) {
  if (!realFiles) {
    *count = 0;
    return nullptr;
  }
  return FS_ListFilesWithExtension(directory, extension, count);
}
void freeNameList(char** list) {
  if (realFiles) {
    FS_FreeNameList(list);
  }
}
// From here to the cinematic calls the callbacks are inert: written files are discarded and
// queries get a fixed answer.
void writeFile(const char*, const void*, int32_t) {}
int32_t homeFileExists(const char*) { return 0; }
void cinPushFrame(int32_t) {}
int32_t cinPlay(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }
int32_t cinStep(int32_t) { return 0; }
void recordVideoFrame(const uint8_t*, int32_t) {}
void inputInit(void*) { calls.inputInit++; }
void inputClose() { calls.inputClose++; }
void inputReopen() { calls.inputReopen++; }
long floatToInteger(float value) { return std::lround(value); }
void setEnvironmentVar(const char* name, const char* value) { setenv(name, value, 1); }
void spareGLHook() { calls.spareGLHook++; }
void beforeVideoStart() { calls.beforeVideoStart++; }
int32_t isMemoryScarce() { return 0; }

}  // namespace

hostCalls_t& HostCalls() { return calls; }
void UseFileSystem(bool on) { realFiles = on; }
// Time stands still between calls: the renderer reads the same value until a test sets another,
// which keeps time-driven drawing repeatable.
void SetScaledMsec(int32_t msec) { scaledMsec = msec; }

// The initialisers must stay in the order in which refHost_t declares its members, as C++
// requires. The table is returned by value, but the callbacks work on this file's variables, so
// each copy shares the same record and switches.
refHost_t MakeHost() {
  return refHost_t{
      .PrintAtLevel = printAtLevel,
      .RaiseError = raiseError,
      .ScaledMsec = readScaledMsec,
      .Hunk_Alloc = hunkAlloc,
      .Hunk_AllocateTempMemory = Hunk_AllocateTempMemory,
      .Hunk_FreeTempMemory = Hunk_FreeTempMemory,
      .TaggedZoneAlloc = rendererZoneAlloc,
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
      .CM_VisRowForCluster = visRow,
      .CM_EmitDebugPolygons = emitDebugPolygons,
      .FS_FileInsidePak = fileInsidePak,
      .FS_ReadFile = readFile,
      .FS_FreeFile = freeFile,
      .FS_ListFilesWithExtension = listFiles,
      .FS_FreeNameList = freeNameList,
      .FS_WriteFile = writeFile,
      .FS_HomeFileExists = homeFileExists,
      .CIN_PushFrame = cinPushFrame,
      .CIN_PlayCinematic = cinPlay,
      .CIN_StepPlayback = cinStep,
      .RecordVideoFrame = recordVideoFrame,
      .IN_Init = inputInit,
      .IN_Close = inputClose,
      .IN_Reopen = inputReopen,
      .FloatToInteger = floatToInteger,
      .SetEnvironmentVar = setEnvironmentVar,
      .SpareGLHook = spareGLHook,
      .BeforeVideoStart = beforeVideoStart,
      .IsMemoryScarce = isMemoryScarce,
  };
}

// The services start once per process. Later calls only clear the hunk, so cvars and commands keep
// their state from the test before, and the fixture has to pin its settings again each time.
void StartCoreServices() {
  static bool started = false;
  if (started) {
    Hunk_Clear();
    return;
  }
  started = true;
  Z_InitSmallZone();
  Z_InitMainZone();
  // The startup messages are captured and dropped to keep them out of the test output.
  corvane_test::PrintedBy([] {
    Cvar_Startup();
    Cbuf_Startup();
    Cmd_RegisterBuiltins();
    // Set between Cvar_Startup and Hunk_Startup, so that the cvar system is running and the size
    // is in place before the hunk starts.
    Cvar_AssignString("com_hunkMegs", "64");
    Hunk_Startup();
  });
}

}  // namespace rendertest
