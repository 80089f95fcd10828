// The server-game module's system calls: SV_DispatchGameTrap over one table of 582
// slots, built from this file's rows and the bot calls' (bot_calls.cpp). Every module
// address goes through the VM's accessors (whole ranges checked, strings bounded,
// bytes in the module's order); results that are addresses are module addresses.
// May call: the core (printing, errors, cvars, commands, maths, calendar), the file
// system, the VM accessors, collision, and the server's own services.
//
// Index: helpers; engine calls 0-45; run-time calls 100-111; the table.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <span>

#include "collision/collision.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kmath.h"
#include "core/kscript.h"
#include "core/services.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"
#include "game_calls_internal.h"
#include "server_internal.h"

namespace {

// ---- Helpers -----------------------------------------------------------------------

int32_t floatResult(double value) { return std::bit_cast<int32_t>(static_cast<float>(value)); }

// Three floats at a module address (words in host order).
struct moduleVec_t {
  vec3_t v;
  moduleVec_t(int32_t address, const char* call) {
    std::memcpy(v, VM_RecordPointer(module(), address, sizeof(vec3_t), call), sizeof(vec3_t));
  }
};

void writeVec(int32_t address, const vec3_t v, const char* call) {
  std::memcpy(VM_RecordPointer(module(), address, sizeof(vec3_t), call), v, sizeof(vec3_t));
}

gameEntity_t* entityArg(int32_t address, const char* call) {
  return static_cast<gameEntity_t*>(VM_RecordPointer(module(), address, sizeof(gameEntity_t), call));
}

// The trace record: words, the plane's two type bytes and padding, then words.
void writeTrace(int32_t address, const traceResult_t& trace, const char* call) {
  static_assert(offsetof(traceResult_t, hitPlane) + offsetof(clipPlane_t, type) == 40);
  auto* out = static_cast<uint8_t*>(VM_RecordPointer(module(), address, sizeof(traceResult_t), call));
  const auto* in = reinterpret_cast<const uint8_t*>(&trace);
  std::memcpy(out, in, 40);
  VM_WriteBytes(module(), address + 40, in + 40, 4, call);
  std::memcpy(out + 44, in + 44, sizeof(traceResult_t) - 44);
}

// The cvar record: four words, then the text bytes.
constexpr int32_t CVAR_WORD_BYTES = offsetof(moduleCvar_t, text);
void readModuleCvar(int32_t address, moduleCvar_t* record, const char* call) {
  std::memcpy(record, VM_RecordPointer(module(), address, sizeof(moduleCvar_t), call), CVAR_WORD_BYTES);
  VM_ReadBytes(module(), address + CVAR_WORD_BYTES, record->text, sizeof(record->text), call);
}
void writeModuleCvar(int32_t address, const moduleCvar_t& record, const char* call) {
  std::memcpy(VM_RecordPointer(module(), address, sizeof(moduleCvar_t), call), &record, CVAR_WORD_BYTES);
  VM_WriteBytes(module(), address + CVAR_WORD_BYTES, record.text, sizeof(record.text), call);
}

// The user command: five words, then four bytes.
constexpr int32_t USERCMD_WORD_BYTES = offsetof(userCmd_t, weapon);
void writeUsercmd(int32_t address, const userCmd_t& cmd, const char* call) {
  std::memcpy(VM_RecordPointer(module(), address, sizeof(userCmd_t), call), &cmd, USERCMD_WORD_BYTES);
  VM_WriteBytes(module(), address + USERCMD_WORD_BYTES, &cmd.weapon, sizeof(userCmd_t) - USERCMD_WORD_BYTES, call);
}

// Calls whose numbers the table leaves empty.
int32_t badTrap(const int32_t* args) {
  // The number as the unsigned compare saw it, whatever the width of long.
  Com_RaiseError(ERRKIND_DROP, "Bad game system trap: %lld", static_cast<long long>(static_cast<uint32_t>(args[0])));
}

// ---- Engine calls 0-45 ---------------------------------------------------------------

int32_t trapPrint(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "G_PRINT");
  Com_PrintMessage("%s", text.text);
  return 0;
}

int32_t trapError(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[1], "G_ERROR");
  Com_RaiseError(ERRKIND_DROP, "%s", text.text);
}

int32_t trapMilliseconds(const int32_t*) { return Com_ElapsedMsec(); }

int32_t trapRegisterCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[2], "G_CVAR_REGISTER");
  const moduleText_t<SHORT_TEXT> value(a[3], "G_CVAR_REGISTER");
  if (a[1] == 0) {
    Cvar_RegisterForModule(nullptr, name.text, value.text, a[4]);
    return 0;
  }
  moduleCvar_t record;
  readModuleCvar(a[1], &record, "G_CVAR_REGISTER");
  Cvar_RegisterForModule(&record, name.text, value.text, a[4]);
  writeModuleCvar(a[1], record, "G_CVAR_REGISTER");
  return 0;
}

int32_t trapUpdateCvar(const int32_t* a) {
  moduleCvar_t record;
  readModuleCvar(a[1], &record, "G_CVAR_UPDATE");
  Cvar_Update(&record);
  writeModuleCvar(a[1], record, "G_CVAR_UPDATE");
  return 0;
}

int32_t trapSetCvar(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "G_CVAR_SET");
  const moduleText_t<LONG_TEXT> value(a[2], "G_CVAR_SET");
  Cvar_AssignStringFromModule(name.text, value.text);
  return 0;
}

int32_t trapCvarInteger(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "G_CVAR_VARIABLE_INTEGER_VALUE");
  return Cvar_ReadInteger(name.text);
}

int32_t trapCvarText(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "G_CVAR_VARIABLE_STRING_BUFFER");
  VM_WriteString(module(), a[2], a[3], Cvar_ReadString(name.text), "G_CVAR_VARIABLE_STRING_BUFFER");
  return 0;
}

int32_t trapArgCount(const int32_t*) { return Cmd_ArgCount(); }

int32_t trapArgument(const int32_t* a) {
  VM_WriteString(module(), a[2], a[3], Cmd_ArgAt(a[1]), "G_ARGV");
  return 0;
}

int32_t trapOpenFile(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> name(a[1], "G_FS_FOPEN_FILE");
  auto* handleWord = static_cast<int32_t*>(VM_OptionalRecordPointer(module(), a[2], 4, "G_FS_FOPEN_FILE"));
  // The file system ends the program on a mode it does not know; a module's word
  // must not do that.
  if (a[3] < FS_MODE_READ || a[3] > FS_MODE_APPEND_SYNC) {
    Com_RaiseError(ERRKIND_DROP, "G_FS_FOPEN_FILE: bad mode %i", a[3]);
  }
  // Writing a protected name is fatal in the file system: from a module it is the
  // module's fault, not the program's end.
  if (a[3] != FS_MODE_READ && FS_IsProtectedName(name.text)) {
    Com_RaiseError(ERRKIND_DROP, "G_FS_FOPEN_FILE: refusing to write %s", name.text);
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

// The engine's own handles (configuration, journal, logs) are not the module's to use.
void requireModuleHandle(int32_t handle, const char* call) {
  if (!FS_IsModuleHandle(handle)) {
    Com_RaiseError(ERRKIND_DROP, "%s: handle %i is not one the module opened", call, handle);
  }
}

int32_t trapReadFile(const int32_t* a) {
  vm_t* vm = module();
  VM_CheckRange(vm, a[1], a[2], "G_FS_READ");
  requireModuleHandle(a[3], "G_FS_READ");
  char chunk[FILE_CHUNK];
  for (int32_t done = 0; done < a[2];) {
    const int32_t want = a[2] - done < FILE_CHUNK ? a[2] - done : FILE_CHUNK;
    const int32_t got = FS_Read(chunk, want, a[3]);
    if (got <= 0) {
      break;
    }
    VM_WriteBytes(vm, a[1] + done, chunk, got, "G_FS_READ");
    done += got;
    if (got < want) {
      break;
    }
  }
  return 0;
}

int32_t trapWriteFile(const int32_t* a) {
  vm_t* vm = module();
  VM_CheckRange(vm, a[1], a[2], "G_FS_WRITE");
  requireModuleHandle(a[3], "G_FS_WRITE");
  char chunk[FILE_CHUNK];
  for (int32_t done = 0; done < a[2];) {
    const int32_t n = a[2] - done < FILE_CHUNK ? a[2] - done : FILE_CHUNK;
    VM_ReadBytes(vm, a[1] + done, chunk, n, "G_FS_WRITE");
    if (FS_Write(chunk, n, a[3]) <= 0) {
      break;
    }
    done += n;
  }
  return 0;
}

int32_t trapCloseFile(const int32_t* a) {
  requireModuleHandle(a[1], "G_FS_FCLOSE_FILE");
  FS_CloseHandle(a[1]);
  return 0;
}

int32_t trapCommandText(const int32_t* a) {
  // The command buffer ends the program on a mode it does not know.
  if (a[1] < EXEC_NOW || a[1] > EXEC_AT_END) {
    Com_RaiseError(ERRKIND_DROP, "G_SEND_CONSOLE_COMMAND: bad mode %i", a[1]);
  }
  const moduleText_t<LONG_TEXT> text(a[2], "G_SEND_CONSOLE_COMMAND");
  Cbuf_ExecuteText(static_cast<execWhen_t>(a[1]), text.text);
  return 0;
}

int32_t trapEntityTables(const int32_t* a) {
  vm_t* vm = module();
  const int32_t count = a[2];
  const int32_t entitySize = a[3];
  const int32_t clientSize = a[5];
  if (count < 0 || count > MAX_ENTITY_SLOTS || entitySize < static_cast<int32_t>(sizeof(gameEntity_t)) ||
      clientSize < MIN_GAME_CLIENT_SIZE) {
    Com_RaiseError(ERRKIND_DROP, "G_LOCATE_GAME_DATA: bad tables (%i entities of %i bytes, clients of %i bytes)",
                   count, entitySize, clientSize);
  }
  // Every record the engine may index must lie in the module: the entities below
  // count, and a client record for every slot sv_maxclients allows.
  const int32_t maxClients = svCvars().maxclients->intValue;
  const int64_t clientSlots = maxClients > MAX_CLIENT_SLOTS ? MAX_CLIENT_SLOTS : maxClients;
  auto* entities = static_cast<uint8_t*>(VM_CheckRange(vm, a[1], int64_t{count} * entitySize, "G_LOCATE_GAME_DATA"));
  auto* clients = static_cast<uint8_t*>(
      VM_CheckRange(vm, a[4], (clientSlots > 0 ? clientSlots : 1) * int64_t{clientSize}, "G_LOCATE_GAME_DATA"));
  SV_SetGameEntityTables(entities, count, entitySize, clients, clientSize);
  return 0;
}

int32_t trapDropClient(const int32_t* a) {
  const moduleText_t<SHORT_TEXT> reason(a[2], "G_DROP_CLIENT");
  SV_GameKickClient(a[1], reason.text);
  return 0;
}

int32_t trapServerCommand(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[2], "G_SEND_SERVER_COMMAND");
  SV_GameSendCommand(a[1], text.text);
  return 0;
}

int32_t trapSetConfigstring(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[2], "G_SET_CONFIGSTRING");
  SV_SetConfigstring(a[1], text.text);
  return 0;
}

int32_t trapGetConfigstring(const int32_t* a) {
  vm_t* vm = module();
  char text[LONG_TEXT];
  // The size test comes first, as the engine's own routine does it.
  SV_GetConfigstring(a[1], text, a[3] < LONG_TEXT ? a[3] : LONG_TEXT);
  VM_WriteString(vm, a[2], a[3], text, "G_GET_CONFIGSTRING");
  return 0;
}

int32_t trapGetUserinfo(const int32_t* a) {
  vm_t* vm = module();
  char text[MAX_INFO_STRING_CHARS];
  SV_GetUserinfo(a[1], text, a[3] < MAX_INFO_STRING_CHARS ? a[3] : MAX_INFO_STRING_CHARS);
  VM_WriteString(vm, a[2], a[3], text, "G_GET_USERINFO");
  return 0;
}

int32_t trapSetUserinfo(const int32_t* a) {
  const moduleText_t<LONG_TEXT> text(a[2], "G_SET_USERINFO");
  SV_SetUserinfo(a[1], text.text);
  return 0;
}

int32_t trapGetServerinfo(const int32_t* a) {
  vm_t* vm = module();
  char text[LONG_TEXT];
  SV_GetServerinfo(text, a[2] < LONG_TEXT ? a[2] : LONG_TEXT);
  VM_WriteString(vm, a[1], a[2], text, "G_GET_SERVERINFO");
  return 0;
}

int32_t trapSetBrushModel(const int32_t* a) {
  gameEntity_t* entity = entityArg(a[1], "G_SET_BRUSH_MODEL");
  const moduleText_t<SHORT_TEXT> name(a[2], "G_SET_BRUSH_MODEL");
  SV_SetBrushModel(entity, name.text);
  return 0;
}

int32_t traceCall(const int32_t* a, int32_t capsule, const char* call) {
  const moduleVec_t start(a[2], call);
  vec3_t minsStorage;
  vec3_t maxsStorage;
  const float* mins = optionalVec(a[3], minsStorage, call);
  const float* maxs = optionalVec(a[4], maxsStorage, call);
  const moduleVec_t end(a[5], call);
  VM_RecordPointer(module(), a[1], sizeof(traceResult_t), call);
  traceResult_t trace{};
  SV_TraceMove(&trace, start.v, mins, maxs, end.v, a[6], a[7], capsule);
  writeTrace(a[1], trace, call);
  return 0;
}

int32_t trapTrace(const int32_t* a) { return traceCall(a, 0, "G_TRACE"); }
int32_t trapCapsuleTrace(const int32_t* a) { return traceCall(a, 1, "G_TRACECAPSULE"); }

int32_t trapPointContents(const int32_t* a) {
  const moduleVec_t point(a[1], "G_POINT_CONTENTS");
  return SV_ContentsAtPoint(point.v, a[2]);
}

int32_t trapInPVS(const int32_t* a) {
  const moduleVec_t p1(a[1], "G_IN_PVS");
  const moduleVec_t p2(a[2], "G_IN_PVS");
  return SV_InPVS(p1.v, p2.v);
}

int32_t trapInPVSNoPortals(const int32_t* a) {
  const moduleVec_t p1(a[1], "G_IN_PVS_IGNORE_PORTALS");
  const moduleVec_t p2(a[2], "G_IN_PVS_IGNORE_PORTALS");
  return SV_InPVSNoPortals(p1.v, p2.v);
}

int32_t trapAreaPortalState(const int32_t* a) {
  SV_SetEntityAreaPortal(entityArg(a[1], "G_ADJUST_AREA_PORTAL_STATE"), a[2]);
  return 0;
}

int32_t trapAreasConnected(const int32_t* a) { return CM_AreasJoined(a[1], a[2]); }

int32_t trapLinkEntity(const int32_t* a) {
  SV_RelinkEntity(entityArg(a[1], "G_LINKENTITY"));
  return 0;
}

int32_t trapUnlinkEntity(const int32_t* a) {
  SV_UnlinkEntity(entityArg(a[1], "G_UNLINKENTITY"));
  return 0;
}

int32_t trapEntitiesInBox(const int32_t* a) {
  const moduleVec_t mins(a[1], "G_ENTITIES_IN_BOX");
  const moduleVec_t maxs(a[2], "G_ENTITIES_IN_BOX");
  if (a[4] < 0) {
    Com_RaiseError(ERRKIND_DROP, "G_ENTITIES_IN_BOX: bad count %i", a[4]);
  }
  auto* out = static_cast<int32_t*>(VM_RecordPointer(module(), a[3], int64_t{a[4]} * 4, "G_ENTITIES_IN_BOX"));
  int32_t list[MAX_ENTITY_SLOTS];
  const int32_t count = SV_AreaEntities(mins.v, maxs.v, list, a[4] < MAX_ENTITY_SLOTS ? a[4] : MAX_ENTITY_SLOTS);
  std::memcpy(out, list, sizeof(int32_t) * static_cast<size_t>(count));
  return count;
}

int32_t contactCall(const int32_t* a, int32_t capsule, const char* call) {
  const moduleVec_t mins(a[1], call);
  const moduleVec_t maxs(a[2], call);
  return SV_EntityContactTest(mins.v, maxs.v, entityArg(a[3], call), capsule);
}

int32_t trapEntityContact(const int32_t* a) { return contactCall(a, 0, "G_ENTITY_CONTACT"); }
int32_t trapCapsuleContact(const int32_t* a) { return contactCall(a, 1, "G_ENTITY_CONTACTCAPSULE"); }

int32_t trapAllocateBotClient(const int32_t*) { return SV_BotClaimClientSlot(); }

int32_t trapFreeBotClient(const int32_t* a) {
  SV_BotFreeClient(a[1]);
  return 0;
}

// A count the slot cannot hold is refused before anything is read.
int32_t trapAddDebugPolygon(const int32_t* a) {
  if (a[2] < 0 || a[2] > BOT_DEBUG_POLY_POINTS) {
    return 0;
  }
  float points[BOT_DEBUG_POLY_POINTS][3];
  const int64_t bytes = int64_t{a[2]} * static_cast<int64_t>(sizeof(points[0]));
  std::memcpy(points, VM_RecordPointer(module(), a[3], bytes, "G_ADD_DEBUG_POLYGON"), static_cast<size_t>(bytes));
  return SV_BotCreateDebugPolygon(a[1], a[2], points);
}

int32_t trapRemoveDebugPolygon(const int32_t* a) {
  SV_BotDeleteDebugPolygon(a[1]);
  return 0;
}

int32_t trapGetUsercmd(const int32_t* a) {
  userCmd_t cmd;
  SV_GetUsercmd(a[1], &cmd);
  writeUsercmd(a[2], cmd, "G_GET_USERCMD");
  return 0;
}

int32_t trapNextEntityToken(const int32_t* a) {
  vm_t* vm = module();
  // The whole buffer must be the module's before anything is read.
  VM_CheckRange(vm, a[1], a[2] > 0 ? a[2] : 0, "G_GET_ENTITY_TOKEN");
  const char*& cursor = svLevel().entityTextCursor;
  // The reader leaves the cursor null once only blanks remain; an empty token
  // before that is a quoted empty value, not the end.
  const char* token = Com_ReadTokenAcrossLines(&cursor);
  VM_WriteString(vm, a[1], a[2], token, "G_GET_ENTITY_TOKEN");
  return token[0] != 0 || cursor != nullptr ? 1 : 0;
}

int32_t trapFileList(const int32_t* a) {
  vm_t* vm = module();
  const moduleText_t<SHORT_TEXT> directory(a[1], "G_FS_GETFILELIST");
  const moduleText_t<SHORT_TEXT> extension(a[2], "G_FS_GETFILELIST");
  if (a[4] < 1) {
    return 0;
  }
  VM_CheckRange(vm, a[3], a[4], "G_FS_GETFILELIST");
  auto* names = static_cast<char*>(Z_AllocZeroed(a[4]));
  const int32_t count = FS_FillFileList(directory.text, extension.text, names, a[4]);
  VM_WriteBytes(vm, a[3], names, a[4], "G_FS_GETFILELIST");
  Z_Free(names);
  return count;
}

int32_t trapRealTime(const int32_t* a) {
  auto* out = VM_RecordPointer(module(), a[1], sizeof(moduleTime_t), "G_REAL_TIME");
  moduleTime_t record{};
  const int64_t seconds = Com_GetLocalTime(&record);
  std::memcpy(out, &record, sizeof(record));
  return static_cast<int32_t>(seconds);
}

int32_t trapSnapVector(const int32_t* a) {
  moduleVec_t v(a[1], "G_SNAPVECTOR");
  // Halves go to the even neighbour: the rounding the float unit does by default.
  for (float& f : v.v) {
    f = std::nearbyint(f);
  }
  writeVec(a[1], v.v, "G_SNAPVECTOR");
  return 0;
}

int32_t trapSeekFile(const int32_t* a) {
  // As with the modes: an origin the file system does not know would be fatal.
  if (a[3] < FS_ORIGIN_CUR || a[3] > FS_ORIGIN_SET) {
    Com_RaiseError(ERRKIND_DROP, "G_FS_SEEK: bad origin %i", a[3]);
  }
  requireModuleHandle(a[1], "G_FS_SEEK");
  return FS_Seek(a[1], a[2], static_cast<fsSeekOrigin_t>(a[3]));
}

// ---- Run-time calls 100-111 ------------------------------------------------------------

int32_t trapFill(const int32_t* a) {
  VM_FillBytes(module(), a[1], a[2], a[3], "G_MEMSET");
  return 0;
}

int32_t trapCopy(const int32_t* a) {
  VM_MoveBytes(module(), a[1], a[2], a[3], "G_MEMCPY");
  return 0;
}

int32_t trapBoundedCopy(const int32_t* a) {
  if (a[3] < 0) {
    Com_RaiseError(ERRKIND_DROP, "G_STRNCPY: bad count %i", a[3]);
  }
  VM_CopyStringBounded(module(), a[1], a[2], a[3], "G_STRNCPY");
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

int32_t trapMatrixProduct(const int32_t* a) {
  constexpr int32_t bytes = sizeof(float[3][3]);
  float x[3][3];
  float y[3][3];
  float out[3][3];
  std::memcpy(x, VM_RecordPointer(module(), a[1], bytes, "G_MATRIXMULTIPLY"), bytes);
  std::memcpy(y, VM_RecordPointer(module(), a[2], bytes, "G_MATRIXMULTIPLY"), bytes);
  void* target = VM_RecordPointer(module(), a[3], bytes, "G_MATRIXMULTIPLY");
  K_MatrixMultiply3x3(x, y, out);
  std::memcpy(target, out, bytes);
  return 0;
}

int32_t trapAngleVectors(const int32_t* a) {
  const moduleVec_t angles(a[1], "G_ANGLEVECTORS");
  vec3_t vectors[3];
  void* targets[3];
  for (int32_t i = 0; i < 3; i++) {
    targets[i] = VM_OptionalRecordPointer(module(), a[2 + i], sizeof(vec3_t), "G_ANGLEVECTORS");
  }
  K_AnglesToVectors(angles.v, targets[0] ? vectors[0] : nullptr, targets[1] ? vectors[1] : nullptr,
                    targets[2] ? vectors[2] : nullptr);
  for (int32_t i = 0; i < 3; i++) {
    if (targets[i] != nullptr) {
      std::memcpy(targets[i], vectors[i], sizeof(vec3_t));
    }
  }
  return 0;
}

int32_t trapPerpendicular(const int32_t* a) {
  const moduleVec_t source(a[2], "G_PERPENDICULARVECTOR");
  VM_RecordPointer(module(), a[1], sizeof(vec3_t), "G_PERPENDICULARVECTOR");
  vec3_t out;
  K_PerpendicularOf(out, source.v);
  writeVec(a[1], out, "G_PERPENDICULARVECTOR");
  return 0;
}

// ---- The table -----------------------------------------------------------------------

constexpr auto engineTraps = std::to_array<gameTrapRow_t>({
    {0, trapPrint},
    {1, trapError},
    {2, trapMilliseconds},
    {3, trapRegisterCvar},
    {4, trapUpdateCvar},
    {5, trapSetCvar},
    {6, trapCvarInteger},
    {7, trapCvarText},
    {8, trapArgCount},
    {9, trapArgument},
    {10, trapOpenFile},
    {11, trapReadFile},
    {12, trapWriteFile},
    {13, trapCloseFile},
    {14, trapCommandText},
    {15, trapEntityTables},
    {16, trapDropClient},
    {17, trapServerCommand},
    {18, trapSetConfigstring},
    {19, trapGetConfigstring},
    {20, trapGetUserinfo},
    {21, trapSetUserinfo},
    {22, trapGetServerinfo},
    {23, trapSetBrushModel},
    {24, trapTrace},
    {25, trapPointContents},
    {26, trapInPVS},
    {27, trapInPVSNoPortals},
    {28, trapAreaPortalState},
    {29, trapAreasConnected},
    {30, trapLinkEntity},
    {31, trapUnlinkEntity},
    {32, trapEntitiesInBox},
    {33, trapEntityContact},
    {34, trapAllocateBotClient},
    {35, trapFreeBotClient},
    {36, trapGetUsercmd},
    {37, trapNextEntityToken},
    {38, trapFileList},
    {39, trapAddDebugPolygon},
    {40, trapRemoveDebugPolygon},
    {41, trapRealTime},
    {42, trapSnapVector},
    {43, trapCapsuleTrace},
    {44, trapCapsuleContact},
    {45, trapSeekFile},
    {100, trapFill},
    {101, trapCopy},
    {102, trapBoundedCopy},
    {103, trapSine},
    {104, trapCosine},
    {105, trapArcTangent},
    {106, trapSquareRoot},
    {107, trapMatrixProduct},
    {108, trapAngleVectors},
    {109, trapPerpendicular},
    {110, trapFloor},
    {111, trapCeiling},
});
static_assert(engineTraps.size() == 46 + 12, "engine and run-time calls");
static_assert(gameTrapRowsAscend(engineTraps, 0, FIRST_BOT_TRAP), "engine rows ascend below the bot calls");
// The check refuses what it is there for: a repeated number, a row out of order, a
// number past its range.
constexpr bool ascends(std::initializer_list<gameTrapRow_t> rows) {
  return gameTrapRowsAscend(std::span<const gameTrapRow_t>(rows.begin(), rows.size()), 0, 10);
}
static_assert(ascends({{0, badTrap}, {4, badTrap}, {9, badTrap}}));
static_assert(!ascends({{4, badTrap}, {4, badTrap}}) && !ascends({{5, badTrap}, {4, badTrap}}));
static_assert(!ascends({{10, badTrap}}) && !ascends({{-1, badTrap}}));

// Every number no row names is the bad-trap handler's. Both row lists ascend over
// disjoint ranges (checked where each is written), so each slot is set once.
std::array<gameTrapHandler_t, GAME_TRAP_COUNT> buildTrapTable() {
  std::array<gameTrapHandler_t, GAME_TRAP_COUNT> table{};
  table.fill(badTrap);
  for (const std::span<const gameTrapRow_t> rows : {std::span<const gameTrapRow_t>(engineTraps), svBotTrapRows}) {
    for (const gameTrapRow_t& row : rows) {
      table[static_cast<size_t>(row.number)] = row.handler;
    }
  }
  return table;
}

// The bot rows are constant-initialized, so they are in place before this is built.
const std::array<gameTrapHandler_t, GAME_TRAP_COUNT> trapTable = buildTrapTable();

}  // namespace

int32_t SV_DispatchGameTrap(int32_t* args) {
  const uint32_t number = static_cast<uint32_t>(args[0]);
  if (number >= static_cast<uint32_t>(GAME_TRAP_COUNT)) {
    badTrap(args);
  }
  return trapTable[number](args);
}
