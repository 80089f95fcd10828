// The client-game module's system calls: CL_DispatchCGameTrap over one table of 112
// slots, 99 of them calls. Every module address goes through the VM's accessors: each
// record and counted buffer is checked over its whole span (not its start alone),
// strings are read bounded into engine buffers, and byte fields are copied in the
// module's own byte order.
// May call: the core (printing, errors, cvars, commands, memory, calendar, maths), the
// file system, the VM accessors, collision, the renderer's table, the sound front
// end, the bot library's script handles (through the server's pointer to its table)
// and the client's own services.
//
// Index: helpers; engine calls 0-20; collision 22-27, 82-84; sound 28-35, 69, 80, 81;
// renderer 36-48, 57, 59, 73, 79, 85-88; client state 49-56, 58, 60-63; scripts
// 64-68; files 10-13, 89; run-time calls 70-72, 100-111; cinematics 74-78; the table.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "bots/bot_library.h"
#include "client_internal.h"
#include "collision/collision.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kmath.h"
#include "core/services.h"
#include "files/files.h"
#include "sound/sound.h"
#include "vm/vm.h"

namespace {

// ---- Helpers -------------------------------------------------------------------------

using cgameTrapHandler_t = int32_t (*)(const int32_t* args);

struct cgameTrapRow_t {
  int32_t number;
  cgameTrapHandler_t handler;
};

// Longest texts read from the module: names and short texts, and texts that may be
// long (prints, commands, definitions).
constexpr int32_t SHORT_TEXT = 1024;
constexpr int32_t LONG_TEXT = 16384;

// The module records the renderer reads and writes, by their fixed layouts: word
// fields copied as words, byte fields through the byte accessors.
constexpr int32_t TAG_BYTES = 48;
constexpr int32_t FRAGMENT_BYTES = 8;
constexpr int32_t POINT_BYTES = 12;
constexpr int32_t GLYPH_BYTES = 80;
constexpr int32_t GLYPH_WORD_BYTES = 48;  // metrics, texture coordinates, shader
constexpr int32_t GLYPH_COUNT = 256;
constexpr int32_t FONT_BYTES = GLYPH_COUNT * GLYPH_BYTES + 4 + 64;
constexpr int32_t FONT_NAME = GLYPH_COUNT * GLYPH_BYTES + 4;
static_assert(FONT_BYTES == 20548, "the font record is 20548 bytes");


vm_t* module() {
  vm_t* vm = CL_CGameModule();
  if (vm == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "CL_DispatchCGameTrap: no cgame module");
  }
  return vm;
}

float asFloat(int32_t bits) { return std::bit_cast<float>(bits); }

// A module address further on: module addresses wrap as the module's own pointer
// sums do (the accessors mask them), never as a signed overflow.
int32_t moduleOffset(int32_t address, int64_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(address) + static_cast<uint32_t>(offset));
}
int32_t floatResult(double value) { return std::bit_cast<int32_t>(static_cast<float>(value)); }

// A string argument, read into an engine buffer.
template <int32_t N>
struct moduleText_t {
  char text[N];
  moduleText_t(int32_t address, const char* call) { VM_ReadString(module(), address, text, N, call); }
};

// Three floats at a module address.
struct moduleVec_t {
  vec3_t v;
  moduleVec_t(int32_t address, const char* call) {
    std::memcpy(v, VM_RecordPointer(module(), address, sizeof(vec3_t), call), sizeof(vec3_t));
  }
};

// An optional vector (0: none).
const float* optionalVec(int32_t address, float storage[3], const char* call) {
  const void* at = VM_OptionalRecordPointer(module(), address, sizeof(vec3_t), call);
  if (at == nullptr) {
    return nullptr;
  }
  std::memcpy(storage, at, sizeof(vec3_t));
  return storage;
}

void writeWords(int32_t address, const void* source, int32_t bytes, const char* call) {
  std::memcpy(VM_RecordPointer(module(), address, bytes, call), source, static_cast<size_t>(bytes));
}

// A record of `bytes` bytes with one run of byte fields at [byteStart, byteEnd),
// copied out of module memory.
void readMixedRecord(int32_t address, uint8_t* out, int32_t bytes, int32_t byteStart, int32_t byteEnd,
                     const char* call) {
  vm_t* vm = module();
  const auto* words = static_cast<const uint8_t*>(VM_RecordPointer(vm, address, bytes, call));
  std::memcpy(out, words, static_cast<size_t>(bytes));
  if (vm->bytesMirrored) {
    VM_ReadBytes(vm, moduleOffset(address, byteStart), out + byteStart, byteEnd - byteStart, call);
  }
}

void writeMixedRecord(int32_t address, const uint8_t* in, int32_t bytes, int32_t byteStart, int32_t byteEnd,
                      const char* call) {
  vm_t* vm = module();
  auto* words = static_cast<uint8_t*>(VM_RecordPointer(vm, address, bytes, call));
  std::memcpy(words, in, static_cast<size_t>(bytes));
  if (vm->bytesMirrored) {
    VM_WriteBytes(vm, moduleOffset(address, byteStart), in + byteStart, byteEnd - byteStart, call);
  }
}

// The trace record: words, the plane's two type bytes and padding, then words.
void writeTrace(int32_t address, const traceResult_t& trace, const char* call) {
  static_assert(offsetof(traceResult_t, hitPlane) + offsetof(clipPlane_t, type) == 40);
  writeMixedRecord(address, reinterpret_cast<const uint8_t*>(&trace), sizeof(traceResult_t), 40, 44, call);
}

// The cvar record: four words, then the text bytes.
constexpr int32_t CVAR_WORD_BYTES = offsetof(moduleCvar_t, text);
void readModuleCvar(int32_t address, moduleCvar_t* record, const char* call) {
  readMixedRecord(address, reinterpret_cast<uint8_t*>(record), sizeof(moduleCvar_t), CVAR_WORD_BYTES,
                  sizeof(moduleCvar_t), call);
}
void writeModuleCvar(int32_t address, const moduleCvar_t& record, const char* call) {
  writeMixedRecord(address, reinterpret_cast<const uint8_t*>(&record), sizeof(moduleCvar_t), CVAR_WORD_BYTES,
                   sizeof(moduleCvar_t), call);
}

// A count the module gives for a buffer: negative is its fault.
int32_t countArg(int32_t count, const char* call) {
  if (count < 0) {
    Com_RaiseError(ERRKIND_DROP, "%s: bad count %i", call, count);
  }
  return count;
}

const refApi_t& renderer() { return clRenderer(); }

// The calls whose numbers the table leaves empty.
int32_t badTrap(const int32_t* args) {
  Com_RaiseError(ERRKIND_DROP, "Bad cgame system trap: %ld", static_cast<long>(args[0]));
}

// ---- Engine calls 0-20 -------------------------------------------------------------------

int32_t trapPrint(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "CGSYS_PRINT_TEXT");
  Com_PrintMessage("%s", text.text);
  return 0;
}

int32_t trapError(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "CGSYS_RAISE_ERROR");
  Com_RaiseError(ERRKIND_DROP, "%s", text.text);
}

int32_t trapMilliseconds(const int32_t*) { return Com_ElapsedMsec(); }

int32_t trapRegisterCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[2], "CGSYS_REGISTER_CVAR");
  const moduleText_t<SHORT_TEXT> value(a[3], "CGSYS_REGISTER_CVAR");
  if (a[1] == 0) {
    Cvar_RegisterForModule(nullptr, name.text, value.text, a[4]);
    return 0;
  }
  moduleCvar_t record;
  readModuleCvar(a[1], &record, "CGSYS_REGISTER_CVAR");
  Cvar_RegisterForModule(&record, name.text, value.text, a[4]);
  writeModuleCvar(a[1], record, "CGSYS_REGISTER_CVAR");
  return 0;
}

int32_t trapUpdateCvar(const int32_t* a) {
  moduleCvar_t record;
  readModuleCvar(a[1], &record, "CGSYS_UPDATE_CVAR");
  Cvar_Update(&record);
  writeModuleCvar(a[1], record, "CGSYS_UPDATE_CVAR");
  return 0;
}

int32_t trapAssignCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_ASSIGN_CVAR");
  const moduleText_t<LONG_TEXT> value(a[2], "CGSYS_ASSIGN_CVAR");
  Cvar_AssignStringFromModule(name.text, value.text);
  return 0;
}

int32_t trapCvarText(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_READ_CVAR_TEXT");
  VM_WriteString(module(), a[2], a[3], Cvar_ReadString(name.text), "CGSYS_READ_CVAR_TEXT");
  return 0;
}

int32_t trapArgCount(const int32_t*) { return Cmd_ArgCount(); }

int32_t trapArgAt(const int32_t* a) {
  VM_WriteString(module(), a[2], a[3], Cmd_ArgAt(a[1]), "CGSYS_ARG_AT");
  return 0;
}

int32_t trapJoinedArgs(const int32_t* a) {
  VM_WriteString(module(), a[1], a[2], Cmd_JoinArgsFrom(1), "CGSYS_JOINED_ARGS");
  return 0;
}

int32_t trapAppendCommandText(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "CGSYS_APPEND_COMMAND_TEXT");
  Cbuf_AddText(text.text);
  return 0;
}

int32_t trapAddCommand(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_ADD_COMMAND");
  Cmd_AddCommand(name.text, nullptr);
  return 0;
}

int32_t trapSendClientCommand(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "CGSYS_SEND_CLIENT_COMMAND");
  (void)CL_QueueReliableCommand(text.text, 0);
  return 0;
}

// The screen as the client draws it between frames: the renderer's frame around
// nothing but what is queued. A module asking again from inside its own draw gets
// nothing, so no frame is begun inside another.
int32_t trapUpdateScreen(const int32_t*) {
  static bool drawing = false;
  if (drawing || !clHost().rendererStarted || !CL_RendererBound()) {
    return 0;
  }
  drawing = true;
  int32_t frontMsec = 0;
  int32_t backMsec = 0;
  renderer().RE_BeginFrame(0);
  renderer().RE_FinishFrame(&frontMsec, &backMsec);
  drawing = false;
  return 0;
}

int32_t trapLoadClipMap(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_LOAD_CLIP_MAP");
  int32_t checksum = 0;
  CM_LoadMap(name.text, 1, &checksum);
  return 0;
}

int32_t trapInlineModelCount(const int32_t*) { return CM_InlineModelCount(); }
int32_t trapInlineModel(const int32_t* a) { return CM_InlineModel(a[1]); }

// ---- Collision 22-27, 82-84 -----------------------------------------------------------------

int32_t tempBox(const int32_t* a, int32_t capsule, const char* call) {
  const moduleVec_t mins(a[1], call);
  const moduleVec_t maxs(a[2], call);
  return CM_MakeTemporaryBox(mins.v, maxs.v, capsule);
}
int32_t trapTempBox(const int32_t* a) { return tempBox(a, 0, "CGSYS_TEMP_BOX"); }
int32_t trapTempCapsule(const int32_t* a) { return tempBox(a, 1, "CGSYS_TEMP_CAPSULE"); }

int32_t trapContentsAtPoint(const int32_t* a) {
  const moduleVec_t point(a[1], "CGSYS_CONTENTS_AT_POINT");
  return CM_ContentsAtPoint(point.v, a[2]);
}

int32_t trapContentsAtPlacedPoint(const int32_t* a) {
  constexpr const char* call = "CGSYS_CONTENTS_AT_PLACED_POINT";
  const moduleVec_t point(a[1], call);
  const moduleVec_t origin(a[3], call);
  const moduleVec_t angles(a[4], call);
  return CM_ContentsAtRotatedPoint(point.v, a[2], origin.v, angles.v);
}

// Arguments: trace, start, end, mins, maxs, model, mask [, origin, angles].
int32_t traceCall(const int32_t* a, int32_t capsule, bool placed, const char* call) {
  VM_RecordPointer(module(), a[1], sizeof(traceResult_t), call);
  const moduleVec_t start(a[2], call);
  const moduleVec_t end(a[3], call);
  vec3_t minsStorage;
  vec3_t maxsStorage;
  const float* mins = optionalVec(a[4], minsStorage, call);
  const float* maxs = optionalVec(a[5], maxsStorage, call);
  traceResult_t trace{};
  if (placed) {
    const moduleVec_t origin(a[8], call);
    const moduleVec_t angles(a[9], call);
    CM_TraceBoxPlaced(&trace, start.v, end.v, mins, maxs, a[6], a[7], origin.v, angles.v, capsule);
  } else {
    CM_TraceBox(&trace, start.v, end.v, mins, maxs, a[6], a[7], capsule);
  }
  writeTrace(a[1], trace, call);
  return 0;
}
int32_t trapTraceBox(const int32_t* a) { return traceCall(a, 0, false, "CGSYS_TRACE_BOX"); }
int32_t trapTracePlacedBox(const int32_t* a) { return traceCall(a, 0, true, "CGSYS_TRACE_PLACED_BOX"); }
int32_t trapTraceCapsule(const int32_t* a) { return traceCall(a, 1, false, "CGSYS_TRACE_CAPSULE"); }
int32_t trapTracePlacedCapsule(const int32_t* a) { return traceCall(a, 1, true, "CGSYS_TRACE_PLACED_CAPSULE"); }

// The renderer writes the points and fragments straight into the module's buffers,
// both checked whole first; they hold only words.
int32_t trapProjectDecals(const int32_t* a) {
  constexpr const char* call = "CGSYS_PROJECT_DECALS";
  vm_t* vm = module();
  const int32_t pointCount = countArg(a[1], call);
  const auto* points = static_cast<const float*>(VM_RecordPointer(vm, a[2], int64_t{pointCount} * POINT_BYTES, call));
  const moduleVec_t projection(a[3], call);
  const int32_t maxPoints = countArg(a[4], call);
  auto* pointBuffer = static_cast<float*>(VM_RecordPointer(vm, a[5], int64_t{maxPoints} * POINT_BYTES, call));
  const int32_t maxFragments = countArg(a[6], call);
  auto* fragments =
      static_cast<markFragment_t*>(VM_RecordPointer(vm, a[7], int64_t{maxFragments} * FRAGMENT_BYTES, call));
  if (renderer().R_ProjectMarkFragments == nullptr) {
    return 0;
  }
  return renderer().R_ProjectMarkFragments(pointCount, points, projection.v, maxPoints, pointBuffer, maxFragments,
                                           fragments);
}

// ---- Sound 28-35, 69, 80, 81 -------------------------------------------------------------

int32_t trapStartSound(const int32_t* a) {
  vec3_t storage;
  // A null origin stays null: the sound follows the entity.
  const float* origin = optionalVec(a[1], storage, "CGSYS_START_SOUND");
  S_StartSound(origin, a[2], a[3], a[4]);
  return 0;
}

int32_t trapStartLocalSound(const int32_t* a) {
  S_StartLocalSound(a[1], a[2]);
  return 0;
}

int32_t trapResetLoopingSounds(const int32_t* a) {
  S_ResetLoopingSounds(a[1]);
  return 0;
}

int32_t loopingSound(const int32_t* a, bool real, const char* call) {
  const moduleVec_t origin(a[2], call);
  const moduleVec_t velocity(a[3], call);
  if (real) {
    S_AddRealLoopingSound(a[1], origin.v, velocity.v, a[4]);
  } else {
    S_AddLoopingSound(a[1], origin.v, velocity.v, a[4]);
  }
  return 0;
}
int32_t trapAddLoopingSound(const int32_t* a) { return loopingSound(a, false, "CGSYS_ADD_LOOPING_SOUND"); }
int32_t trapAddRealLoopingSound(const int32_t* a) { return loopingSound(a, true, "CGSYS_ADD_REAL_LOOPING_SOUND"); }

int32_t trapStopLoopingSound(const int32_t* a) {
  S_EndLoopingSound(a[1]);
  return 0;
}

int32_t trapPlaceEntitySound(const int32_t* a) {
  const moduleVec_t origin(a[2], "CGSYS_PLACE_ENTITY_SOUND");
  S_UpdateEntityPosition(a[1], origin.v);
  return 0;
}

int32_t trapPlaceListener(const int32_t* a) {
  constexpr const char* call = "CGSYS_PLACE_LISTENER";
  const moduleVec_t origin(a[2], call);
  vec3_t axes[3];
  std::memcpy(axes, VM_RecordPointer(module(), a[3], sizeof(axes), call), sizeof(axes));
  S_PlaceListener(a[1], origin.v, axes, a[4]);
  return 0;
}

int32_t trapRegisterSound(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_REGISTER_SOUND");
  return S_RegisterSfx(name.text, a[2]);
}

int32_t trapStartMusic(const int32_t* a) {
  // The loop track is optional: 0 gives none and the intro repeats.
  const moduleText_t<SHORT_TEXT> intro(a[1], "CGSYS_START_MUSIC");
  char loop[SHORT_TEXT] = "";
  if (a[2] != 0) {
    VM_ReadString(module(), a[2], loop, SHORT_TEXT, "CGSYS_START_MUSIC");
  }
  S_StartBackgroundTrack(intro.text, loop);
  return 0;
}

int32_t trapStopMusic(const int32_t*) {
  S_HaltBackgroundTrack();
  return 0;
}

// ---- Renderer 36-48, 57, 59, 73, 79, 85-88 --------------------------------------------------
// Slots the bound renderer leaves empty (and every slot while none is bound) do
// nothing and give 0: the default handle, no tag, no light.

int32_t trapLoadWorld(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_LOAD_WORLD");
  if (renderer().RE_LoadWorldMap != nullptr) {
    renderer().RE_LoadWorldMap(name.text);
  }
  return 0;
}

using registerSlot_t = refHandle_t (*)(const char* name);
int32_t registerName(registerSlot_t slot, int32_t address, const char* call) {
  const moduleText_t<SHORT_TEXT> name(address, call);
  return slot != nullptr ? slot(name.text) : 0;
}
int32_t trapRegisterModel(const int32_t* a) {
  return registerName(renderer().RE_RegisterModel, a[1], "CGSYS_REGISTER_MODEL");
}
int32_t trapRegisterSkin(const int32_t* a) { return registerName(renderer().RE_RegisterSkin, a[1], "CGSYS_REGISTER_SKIN"); }
int32_t trapRegisterShader(const int32_t* a) {
  return registerName(renderer().RE_RegisterShaderMipped, a[1], "CGSYS_REGISTER_SHADER");
}
int32_t trapRegisterShaderNoMip(const int32_t* a) {
  return registerName(renderer().RE_RegisterShaderUnmipped, a[1], "CGSYS_REGISTER_SHADER_NOMIP");
}

int32_t trapResetScene(const int32_t*) {
  if (renderer().RE_ResetScene != nullptr) {
    renderer().RE_ResetScene();
  }
  return 0;
}

int32_t trapAddEntity(const int32_t* a) {
  CL_ModuleAddEntity(module(), a[1], "CGSYS_ADD_ENTITY");
  return 0;
}
int32_t trapAddPoly(const int32_t* a) {
  CL_ModuleAddPolygons(module(), a[1], a[2], a[3], 1, "CGSYS_ADD_POLY");
  return 0;
}
int32_t trapAddPolys(const int32_t* a) {
  CL_ModuleAddPolygons(module(), a[1], a[2], a[3], a[4], "CGSYS_ADD_POLYS");
  return 0;
}

int32_t light(const int32_t* a, bool additive, const char* call) {
  const moduleVec_t origin(a[1], call);
  const auto slot = additive ? renderer().RE_AddAdditiveDynamicLight : renderer().RE_AddDynamicLight;
  if (slot != nullptr) {
    slot(origin.v, asFloat(a[2]), asFloat(a[3]), asFloat(a[4]), asFloat(a[5]));
  }
  return 0;
}
int32_t trapAddLight(const int32_t* a) { return light(a, false, "CGSYS_ADD_LIGHT"); }
int32_t trapAddAdditiveLight(const int32_t* a) { return light(a, true, "CGSYS_ADD_ADDITIVE_LIGHT"); }

int32_t trapRenderScene(const int32_t* a) {
  CL_ModuleRenderScene(module(), a[1], "CGSYS_RENDER_SCENE");
  return 0;
}

int32_t trapSetDrawColor(const int32_t* a) {
  float rgba[4];
  const void* at = VM_OptionalRecordPointer(module(), a[1], sizeof(rgba), "CGSYS_SET_DRAW_COLOR");
  if (at != nullptr) {
    std::memcpy(rgba, at, sizeof(rgba));
  }
  if (renderer().RE_SetDrawColor != nullptr) {
    renderer().RE_SetDrawColor(at != nullptr ? rgba : nullptr);
  }
  return 0;
}

int32_t trapDrawStretchedPic(const int32_t* a) {
  if (renderer().RE_DrawStretchedPic != nullptr) {
    renderer().RE_DrawStretchedPic(asFloat(a[1]), asFloat(a[2]), asFloat(a[3]), asFloat(a[4]), asFloat(a[5]),
                                   asFloat(a[6]), asFloat(a[7]), asFloat(a[8]), a[9]);
  }
  return 0;
}

int32_t trapModelBounds(const int32_t* a) {
  constexpr const char* call = "CGSYS_MODEL_BOUNDS";
  VM_RecordPointer(module(), a[2], sizeof(vec3_t), call);
  VM_RecordPointer(module(), a[3], sizeof(vec3_t), call);
  vec3_t mins = {0, 0, 0};
  vec3_t maxs = {0, 0, 0};
  if (renderer().R_GetModelBounds != nullptr) {
    renderer().R_GetModelBounds(a[1], mins, maxs);
  }
  writeWords(a[2], mins, sizeof(mins), call);
  writeWords(a[3], maxs, sizeof(maxs), call);
  return 0;
}

int32_t trapInterpolateTag(const int32_t* a) {
  constexpr const char* call = "CGSYS_INTERPOLATE_TAG";
  VM_RecordPointer(module(), a[1], TAG_BYTES, call);
  const moduleText_t<SHORT_TEXT> name(a[6], call);
  alignas(4) uint8_t tag[TAG_BYTES] = {};
  int32_t found = 0;
  if (renderer().R_InterpolateTag != nullptr) {
    found = renderer().R_InterpolateTag(reinterpret_cast<tagOrientation_t*>(tag), a[2], a[3], a[4], asFloat(a[5]),
                                        name.text);
  }
  writeWords(a[1], tag, TAG_BYTES, call);
  return found;
}

// The font record: per glyph twelve words and a 32-byte shader path, then the scale
// word and the 64-byte name.
int32_t trapRegisterFont(const int32_t* a) {
  constexpr const char* call = "CGSYS_REGISTER_FONT";
  vm_t* vm = module();
  const moduleText_t<SHORT_TEXT> name(a[1], call);
  auto* out = static_cast<uint8_t*>(VM_RecordPointer(vm, a[3], FONT_BYTES, call));
  if (renderer().RE_RegisterFont == nullptr) {
    return 0;
  }
  alignas(4) static uint8_t font[FONT_BYTES];
  std::memcpy(font, out, FONT_BYTES);
  renderer().RE_RegisterFont(name.text, a[2], reinterpret_cast<fontData_t*>(font));
  std::memcpy(out, font, FONT_BYTES);
  if (vm->bytesMirrored) {
    for (int32_t i = 0; i < GLYPH_COUNT; i++) {
      const int32_t path = i * GLYPH_BYTES + GLYPH_WORD_BYTES;
      VM_WriteBytes(vm, moduleOffset(a[3], path), font + path, GLYPH_BYTES - GLYPH_WORD_BYTES, call);
    }
    VM_WriteBytes(vm, moduleOffset(a[3], FONT_NAME), font + FONT_NAME, FONT_BYTES - FONT_NAME, call);
  }
  return 0;
}

int32_t trapLightAtPoint(const int32_t* a) {
  constexpr const char* call = "CGSYS_LIGHT_AT_POINT";
  const moduleVec_t point(a[1], call);
  for (int32_t i = 2; i <= 4; i++) {
    VM_RecordPointer(module(), a[i], sizeof(vec3_t), call);
  }
  vec3_t out[3] = {};
  int32_t result = 0;
  if (renderer().R_SampleLightAtPoint != nullptr) {
    result = renderer().R_SampleLightAtPoint(point.v, out[0], out[1], out[2]);
  }
  for (int32_t i = 0; i < 3; i++) {
    writeWords(a[2 + i], out[i], sizeof(vec3_t), call);
  }
  return result;
}

int32_t trapRemapShader(const int32_t* a) {
  constexpr const char* call = "CGSYS_REMAP_SHADER";
  const moduleText_t<SHORT_TEXT> oldName(a[1], call);
  const moduleText_t<SHORT_TEXT> newName(a[2], call);
  const moduleText_t<SHORT_TEXT> timeOffset(a[3], call);
  if (renderer().R_RemapShader != nullptr) {
    renderer().R_RemapShader(oldName.text, newName.text, timeOffset.text);
  }
  return 0;
}

int32_t trapNextEntityToken(const int32_t* a) {
  constexpr const char* call = "CGSYS_NEXT_ENTITY_TOKEN";
  vm_t* vm = module();
  VM_CheckRange(vm, a[1], a[2] > 0 ? a[2] : 0, call);
  if (a[2] < 1 || renderer().R_NextEntityToken == nullptr) {
    return 0;
  }
  char token[LONG_TEXT] = "";
  const int32_t more = renderer().R_NextEntityToken(token, a[2] < LONG_TEXT ? a[2] : LONG_TEXT);
  token[LONG_TEXT - 1] = 0;
  VM_WriteString(vm, a[1], a[2], token, call);
  return more;
}

int32_t trapInSameVis(const int32_t* a) {
  const moduleVec_t p1(a[1], "CGSYS_IN_SAME_VIS");
  const moduleVec_t p2(a[2], "CGSYS_IN_SAME_VIS");
  return renderer().R_InSameVis != nullptr ? renderer().R_InSameVis(p1.v, p2.v) : 0;
}

// ---- Client state 49-56, 58, 60-63 ----------------------------------------------------------

// The video configuration: four texts, then words.
int32_t trapVideoConfig(const int32_t* a) {
  constexpr int32_t textBytes = offsetof(videoConfig_t, textureSizeLimit);
  writeMixedRecord(a[1], reinterpret_cast<const uint8_t*>(&clHost().videoConfig), sizeof(videoConfig_t), 0,
                   textBytes, "CGSYS_VIDEO_CONFIG");
  return 0;
}

// The game state: the offset words, the text bytes, the count word.
int32_t trapGamestate(const int32_t* a) {
  writeMixedRecord(a[1], reinterpret_cast<const uint8_t*>(&clLevel().gameState), sizeof(gamestate_t),
                   offsetof(gamestate_t, stringData), offsetof(gamestate_t, dataCount), "CGSYS_GAMESTATE");
  return 0;
}

int32_t trapCurrentSnapshotNumber(const int32_t* a) {
  constexpr const char* call = "CGSYS_CURRENT_SNAPSHOT_NUMBER";
  auto* number = static_cast<int32_t*>(VM_RecordPointer(module(), a[1], 4, call));
  auto* serverTime = static_cast<int32_t*>(VM_RecordPointer(module(), a[2], 4, call));
  *number = clLevel().snap.messageNum;
  *serverTime = clLevel().snap.serverTime;
  return 0;
}

// Filled in place; only the area mask needs the module's byte order afterwards.
int32_t trapSnapshot(const int32_t* a) {
  constexpr const char* call = "CGSYS_SNAPSHOT";
  vm_t* vm = module();
  auto* out = static_cast<snapshot_t*>(VM_RecordPointer(vm, a[2], sizeof(snapshot_t), call));
  const int32_t result = CL_GetSnapshot(a[1], out);
  if (result != 0 && vm->bytesMirrored) {
    uint8_t mask[AREA_MASK_BYTES];
    std::memcpy(mask, out->areamask, sizeof(mask));
    VM_WriteBytes(vm, moduleOffset(a[2], offsetof(snapshot_t, areamask)), mask, sizeof(mask), call);
  }
  return result;
}

int32_t trapServerCommand(const int32_t* a) { return CL_GetServerCommand(a[1]); }

int32_t trapCurrentCommandNumber(const int32_t*) { return clLevel().cmdNumber; }

// The user command: five words, then four bytes.
int32_t trapUserCommand(const int32_t* a) {
  constexpr int32_t wordBytes = offsetof(userCmd_t, weapon);
  VM_RecordPointer(module(), a[2], sizeof(userCmd_t), "CGSYS_USER_COMMAND");
  userCmd_t cmd{};
  const int32_t result = CL_GetUserCmd(a[1], &cmd);
  if (result != 0) {
    writeMixedRecord(a[2], reinterpret_cast<const uint8_t*>(&cmd), sizeof(userCmd_t), wordBytes, sizeof(userCmd_t),
                     "CGSYS_USER_COMMAND");
  }
  return result;
}

int32_t trapSetUserCommandValue(const int32_t* a) {
  // The level's values the user-command builder reads.
  clientLevel_t& level = clLevel();
  level.weaponChoice = a[1];
  level.sensitivityScale = asFloat(a[2]);
  return 0;
}

int32_t trapRemainingMemory(const int32_t*) { return Hunk_RemainingBytes(); }

// The key routing's own state: what is held, the focus mask (the console's bit kept),
// and the first key bound to a text.
int32_t trapKeyIsDown(const int32_t* a) { return Key_IsHeld(a[1]); }
int32_t trapGetKeyFocus(const int32_t*) { return CL_KeyFocusMask(); }
int32_t trapSetKeyFocus(const int32_t* a) {
  CL_SetKeyFocusMask(a[1] | (CL_KeyFocusMask() & KEYFOCUS_CONSOLE));
  return 0;
}
int32_t trapKeyForBinding(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> binding(a[1], "CGSYS_KEY_FOR_BINDING");
  return Key_FindBoundKey(binding.text);
}

// ---- Scripts 64-68 ------------------------------------------------------------------------
// Served by the bot library's table, as the server stored its pointer. Without one
// (the library refused the interface) every script call fails as a missing file does.

const botlibApi_t* scripts() { return SV_BotExportTable(); }

int32_t trapScriptDefine(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "CGSYS_SCRIPT_DEFINE");
  return scripts() != nullptr ? scripts()->Precomp_DefineGlobal(text.text) : 0;
}

int32_t trapScriptOpen(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_SCRIPT_OPEN");
  return scripts() != nullptr ? scripts()->Precomp_OpenHandle(name.text) : 0;
}

int32_t trapScriptClose(const int32_t* a) { return scripts() != nullptr ? scripts()->Precomp_CloseHandle(a[1]) : 0; }

// The token record: four words, then the text bytes. Checked before the token is
// read, so a bad record loses no token.
int32_t trapScriptToken(const int32_t* a) {
  constexpr const char* call = "CGSYS_SCRIPT_TOKEN";
  VM_RecordPointer(module(), a[2], sizeof(moduleToken_t), call);
  moduleToken_t token{};
  const int32_t result = scripts() != nullptr ? scripts()->Precomp_HandleToken(a[1], &token) : 0;
  writeMixedRecord(a[2], reinterpret_cast<const uint8_t*>(&token), sizeof(moduleToken_t), offsetof(moduleToken_t, text),
                   sizeof(moduleToken_t), call);
  return result;
}

// The name is written with its terminator and no further, so the module's buffer
// need only hold the name.
int32_t trapScriptPosition(const int32_t* a) {
  constexpr const char* call = "CGSYS_SCRIPT_POSITION";
  constexpr int32_t nameBytes = 1024;
  auto* lineWord = static_cast<int32_t*>(VM_RecordPointer(module(), a[3], sizeof(int32_t), call));
  char name[nameBytes] = "";
  int32_t line = 0;
  const int32_t result = scripts() != nullptr ? scripts()->Precomp_HandlePosition(a[1], name, &line) : 0;
  if (result != 0) {
    name[nameBytes - 1] = 0;
    VM_WriteString(module(), a[2], static_cast<int32_t>(std::strlen(name)) + 1, name, call);
    *lineWord = line;
  }
  return result;
}

// ---- Files 10-13, 89 ----------------------------------------------------------------------

// The engine's own handles (configuration, journal, logs) are not the module's.
void requireModuleHandle(int32_t handle, const char* call) {
  if (!FS_IsModuleHandle(handle)) {
    Com_RaiseError(ERRKIND_DROP, "%s: handle %i is not one the module opened", call, handle);
  }
}

int32_t trapFileOpen(const int32_t* a) {
  constexpr const char* call = "CGSYS_FILE_OPEN";
  const moduleText_t<SHORT_TEXT> name(a[1], call);
  auto* handleWord = static_cast<int32_t*>(VM_OptionalRecordPointer(module(), a[2], 4, call));
  // The file system ends the program on a mode it does not know, and on writing a
  // protected name: from a module either is the module's fault.
  if (a[3] < FS_MODE_READ || a[3] > FS_MODE_APPEND_SYNC) {
    Com_RaiseError(ERRKIND_DROP, "%s: bad mode %i", call, a[3]);
  }
  if (a[3] != FS_MODE_READ && FS_IsProtectedName(name.text)) {
    Com_RaiseError(ERRKIND_DROP, "%s: refusing to write %s", call, name.text);
  }
  fsHandle_t handle = 0;
  const int32_t result = FS_FOpenFileByMode(name.text, handleWord ? &handle : nullptr, static_cast<fsOpenMode_t>(a[3]));
  if (handleWord) {
    *handleWord = handle;
  }
  return result;
}

// File bytes pass through an engine buffer, so they land in the module's order.
constexpr int32_t FILE_CHUNK = 4096;

int32_t trapFileRead(const int32_t* a) {
  constexpr const char* call = "CGSYS_FILE_READ";
  vm_t* vm = module();
  VM_CheckRange(vm, a[1], countArg(a[2], call), call);
  requireModuleHandle(a[3], call);
  char chunk[FILE_CHUNK];
  for (int32_t done = 0; done < a[2];) {
    const int32_t want = a[2] - done < FILE_CHUNK ? a[2] - done : FILE_CHUNK;
    const int32_t got = FS_Read(chunk, want, a[3]);
    if (got <= 0) {
      break;
    }
    VM_WriteBytes(vm, moduleOffset(a[1], done), chunk, got, call);
    done += got;
    if (got < want) {
      break;
    }
  }
  return 0;
}

int32_t trapFileWrite(const int32_t* a) {
  constexpr const char* call = "CGSYS_FILE_WRITE";
  vm_t* vm = module();
  VM_CheckRange(vm, a[1], countArg(a[2], call), call);
  requireModuleHandle(a[3], call);
  char chunk[FILE_CHUNK];
  for (int32_t done = 0; done < a[2];) {
    const int32_t n = a[2] - done < FILE_CHUNK ? a[2] - done : FILE_CHUNK;
    VM_ReadBytes(vm, moduleOffset(a[1], done), chunk, n, call);
    if (FS_Write(chunk, n, a[3]) <= 0) {
      break;
    }
    done += n;
  }
  return 0;
}

int32_t trapFileClose(const int32_t* a) {
  requireModuleHandle(a[1], "CGSYS_FILE_CLOSE");
  FS_CloseHandle(a[1]);
  return 0;
}

int32_t trapFileSeek(const int32_t* a) {
  if (a[3] < FS_ORIGIN_CUR || a[3] > FS_ORIGIN_SET) {
    Com_RaiseError(ERRKIND_DROP, "CGSYS_FILE_SEEK: bad origin %i", a[3]);
  }
  requireModuleHandle(a[1], "CGSYS_FILE_SEEK");
  return FS_Seek(a[1], a[2], static_cast<fsSeekOrigin_t>(a[3]));
}

// ---- Run-time calls 70-72, 100-111 -----------------------------------------------------------

int32_t trapRealTime(const int32_t* a) {
  moduleTime_t record{};
  const int64_t seconds = Com_GetLocalTime(&record);
  void* out = VM_OptionalRecordPointer(module(), a[1], sizeof(moduleTime_t), "CGSYS_REAL_TIME");
  if (out != nullptr) {
    std::memcpy(out, &record, sizeof(record));
  }
  return static_cast<int32_t>(seconds);
}

int32_t trapSnapVector(const int32_t* a) {
  moduleVec_t v(a[1], "CGSYS_SNAP_VECTOR");
  // Halves go to the even neighbour, as the server game's snapping rounds them.
  for (float& f : v.v) {
    f = std::nearbyint(f);
  }
  writeWords(a[1], v.v, sizeof(vec3_t), "CGSYS_SNAP_VECTOR");
  return 0;
}

int32_t trapRemoveCommand(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_REMOVE_COMMAND");
  Cmd_DropModuleCommand(name.text);
  return 0;
}

int32_t trapFill(const int32_t* a) {
  VM_FillBytes(module(), a[1], a[2], a[3], "CGSYS_MEMSET");
  return 0;
}

int32_t trapCopy(const int32_t* a) {
  VM_MoveBytes(module(), a[1], a[2], a[3], "CGSYS_MEMCPY");
  return 0;
}

int32_t trapBoundedCopy(const int32_t* a) {
  VM_CopyStringBounded(module(), a[1], a[2], countArg(a[3], "CGSYS_STRNCPY"), "CGSYS_STRNCPY");
  return a[1];
}

// Sine, cosine and arc tangent in single precision: the platform's double versions
// switch the rounding mode with an instruction the 32-bit PowerPC lane's processor
// model lacks; the float versions are as accurate for float arguments.
int32_t trapSine(const int32_t* a) { return floatResult(std::sin(asFloat(a[1]))); }
int32_t trapCosine(const int32_t* a) { return floatResult(std::cos(asFloat(a[1]))); }
int32_t trapArcTangent(const int32_t* a) { return floatResult(std::atan2(asFloat(a[1]), asFloat(a[2]))); }
int32_t trapSquareRoot(const int32_t* a) { return floatResult(std::sqrt(static_cast<double>(asFloat(a[1])))); }
int32_t trapFloor(const int32_t* a) { return floatResult(std::floor(static_cast<double>(asFloat(a[1])))); }
int32_t trapCeiling(const int32_t* a) { return floatResult(std::ceil(static_cast<double>(asFloat(a[1])))); }
int32_t trapArcCosine(const int32_t* a) { return std::bit_cast<int32_t>(K_ClampedAcos(asFloat(a[1]))); }

// ---- Cinematics 74-78 -------------------------------------------------------------------------
// The player checks every handle it is given.

int32_t trapCinPlay(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "CGSYS_CIN_PLAY");
  return CIN_PlayCinematic(name.text, a[2], a[3], a[4], a[5], a[6]);
}
int32_t trapCinStop(const int32_t* a) { return CIN_HaltCinematic(a[1]); }
int32_t trapCinRun(const int32_t* a) { return CIN_StepPlayback(a[1]); }
int32_t trapCinDraw(const int32_t* a) {
  CIN_RenderCinematic(a[1]);
  return 0;
}
int32_t trapCinPlace(const int32_t* a) {
  CIN_PlaceCinematic(a[1], a[2], a[3], a[4], a[5]);
  return 0;
}

// ---- The table --------------------------------------------------------------------------------

constexpr auto trapRows = std::to_array<cgameTrapRow_t>({
    {0, trapPrint},
    {1, trapError},
    {2, trapMilliseconds},
    {3, trapRegisterCvar},
    {4, trapUpdateCvar},
    {5, trapAssignCvar},
    {6, trapCvarText},
    {7, trapArgCount},
    {8, trapArgAt},
    {9, trapJoinedArgs},
    {10, trapFileOpen},
    {11, trapFileRead},
    {12, trapFileWrite},
    {13, trapFileClose},
    {14, trapAppendCommandText},
    {15, trapAddCommand},
    {16, trapSendClientCommand},
    {17, trapUpdateScreen},
    {18, trapLoadClipMap},
    {19, trapInlineModelCount},
    {20, trapInlineModel},
    {22, trapTempBox},
    {23, trapContentsAtPoint},
    {24, trapContentsAtPlacedPoint},
    {25, trapTraceBox},
    {26, trapTracePlacedBox},
    {27, trapProjectDecals},
    {28, trapStartSound},
    {29, trapStartLocalSound},
    {30, trapResetLoopingSounds},
    {31, trapAddLoopingSound},
    {32, trapPlaceEntitySound},
    {33, trapPlaceListener},
    {34, trapRegisterSound},
    {35, trapStartMusic},
    {36, trapLoadWorld},
    {37, trapRegisterModel},
    {38, trapRegisterSkin},
    {39, trapRegisterShader},
    {40, trapResetScene},
    {41, trapAddEntity},
    {42, trapAddPoly},
    {43, trapAddLight},
    {44, trapRenderScene},
    {45, trapSetDrawColor},
    {46, trapDrawStretchedPic},
    {47, trapModelBounds},
    {48, trapInterpolateTag},
    {49, trapVideoConfig},
    {50, trapGamestate},
    {51, trapCurrentSnapshotNumber},
    {52, trapSnapshot},
    {53, trapServerCommand},
    {54, trapCurrentCommandNumber},
    {55, trapUserCommand},
    {56, trapSetUserCommandValue},
    {57, trapRegisterShaderNoMip},
    {58, trapRemainingMemory},
    {59, trapRegisterFont},
    {60, trapKeyIsDown},
    {61, trapGetKeyFocus},
    {62, trapSetKeyFocus},
    {63, trapKeyForBinding},
    {64, trapScriptDefine},
    {65, trapScriptOpen},
    {66, trapScriptClose},
    {67, trapScriptToken},
    {68, trapScriptPosition},
    {69, trapStopMusic},
    {70, trapRealTime},
    {71, trapSnapVector},
    {72, trapRemoveCommand},
    {73, trapLightAtPoint},
    {74, trapCinPlay},
    {75, trapCinStop},
    {76, trapCinRun},
    {77, trapCinDraw},
    {78, trapCinPlace},
    {79, trapRemapShader},
    {80, trapAddRealLoopingSound},
    {81, trapStopLoopingSound},
    {82, trapTempCapsule},
    {83, trapTraceCapsule},
    {84, trapTracePlacedCapsule},
    {85, trapAddAdditiveLight},
    {86, trapNextEntityToken},
    {87, trapAddPolys},
    {88, trapInSameVis},
    {89, trapFileSeek},
    {100, trapFill},
    {101, trapCopy},
    {102, trapBoundedCopy},
    {103, trapSine},
    {104, trapCosine},
    {105, trapArcTangent},
    {106, trapSquareRoot},
    {107, trapFloor},
    {108, trapCeiling},
    {111, trapArcCosine},
});
static_assert(trapRows.size() == CGAME_VALID_TRAP_COUNT, "99 calls");

// Rows strictly ascend inside the table, so each slot is set once.
constexpr bool rowsAscend() {
  int32_t previous = -1;
  for (const cgameTrapRow_t& row : trapRows) {
    if (row.number <= previous || row.number >= CGAME_TRAP_COUNT) {
      return false;
    }
    previous = row.number;
  }
  return true;
}
static_assert(rowsAscend(), "rows ascend below 112");

constexpr std::array<cgameTrapHandler_t, CGAME_TRAP_COUNT> buildTrapTable() {
  std::array<cgameTrapHandler_t, CGAME_TRAP_COUNT> table{};
  table.fill(badTrap);
  for (const cgameTrapRow_t& row : trapRows) {
    table[static_cast<size_t>(row.number)] = row.handler;
  }
  return table;
}

constexpr std::array<cgameTrapHandler_t, CGAME_TRAP_COUNT> trapTable = buildTrapTable();

}  // namespace

int32_t CL_DispatchCGameTrap(int32_t* args) {
  const uint32_t number = static_cast<uint32_t>(args[0]);
  if (number >= static_cast<uint32_t>(CGAME_TRAP_COUNT)) {
    badTrap(args);
  }
  return trapTable[number](args);
}
