// The server game's bot calls: 200-211 served by the server's bot glue, and
// 202-208 and 300-581 passed to slots of the bot library's export table. Every
// module address goes through the VM's accessors; the library only ever sees engine
// buffers, filled or copied back here, never a module address or a pointer into
// module memory. Float arguments and results pass as bit patterns (std::bit_cast).
// May call: the core (errors), the VM accessors, the server's bot glue and the bot
// library's export table.
#include <array>
#include <bit>
#include <cstring>

#include "core/common.h"
#include "sv_local.h"

namespace {

using trapHandler_t = int32_t (*)(const int32_t* args);

// ---- Helpers ----------------------------------------------------------------------

constexpr int32_t SHORT_TEXT = 1024;
constexpr int32_t LONG_TEXT = 16384;

vm_t* module() {
  vm_t* vm = svGameModule();
  if (vm == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "SV_DispatchGameTrap: no game module");
  }
  return vm;
}

template <int32_t N>
struct moduleText_t {
  char text[N];
  moduleText_t(int32_t address, const char* call) { VM_ReadString(module(), address, text, N, call); }
};

// An optional vector argument (0: none), copied out of module memory.
const float* optionalVec(int32_t address, float storage[3], const char* call) {
  const void* at = VM_OptionalRecordPointer(module(), address, 3 * sizeof(float), call);
  if (at == nullptr) {
    return nullptr;
  }
  std::memcpy(storage, at, 3 * sizeof(float));
  return storage;
}

const botlibApi_t& library() { return *SV_BotExportTable(); }

int32_t badTrap(const int32_t* args) {
  Com_RaiseError(ERRKIND_DROP, "Bad game system trap: %lld", static_cast<long long>(static_cast<uint32_t>(args[0])));
}

// ---- Calls the server serves -------------------------------------------------------

int32_t trapLibrarySetup(const int32_t*) { return SV_BotLibSetup(); }
int32_t trapLibraryShutdown(const int32_t*) { return SV_BotLibTeardown(); }
int32_t trapSnapshotEntity(const int32_t* a) { return SV_BotSnapshotEntity(a[1], a[2]); }

int32_t trapNextConsoleMessage(const int32_t* a) {
  vm_t* vm = module();
  // The buffer is checked before the message is taken, so a bad one loses nothing.
  VM_CheckRange(vm, a[2], a[3] > 0 ? a[3] : 0, "BOT_NEXT_CONSOLE_MESSAGE");
  if (a[3] < 1) {
    return 0;
  }
  char text[MAX_RELIABLE_COMMAND_CHARS];
  if (SV_BotNextConsoleMessage(a[1], text, a[3] < MAX_RELIABLE_COMMAND_CHARS ? a[3] : MAX_RELIABLE_COMMAND_CHARS) ==
      0) {
    return 0;
  }
  VM_WriteString(vm, a[2], a[3], text, "BOT_NEXT_CONSOLE_MESSAGE");
  return 1;
}

// The user command: five words, then four bytes.
int32_t trapBotUserCommand(const int32_t* a) {
  constexpr int32_t wordBytes = offsetof(userCmd_t, weapon);
  vm_t* vm = module();
  userCmd_t cmd;
  std::memcpy(&cmd, VM_RecordPointer(vm, a[2], sizeof(userCmd_t), "BOT_USER_COMMAND"), wordBytes);
  VM_ReadBytes(vm, a[2] + wordBytes, &cmd.weapon, sizeof(userCmd_t) - wordBytes, "BOT_USER_COMMAND");
  svBotRunMove(a[1], &cmd);
  return 0;
}

// ---- Export slots: library operations and script handles --------------------------------

int32_t exportSetVariable(const int32_t* a) {  // slot 123
  const moduleText_t<SHORT_TEXT> name(a[1], "BOT_SET_VARIABLE");
  const moduleText_t<LONG_TEXT> value(a[2], "BOT_SET_VARIABLE");
  return library().BotLibSetVariable(name.text, value.text);
}

int32_t exportGetVariable(const int32_t* a) {  // slot 124
  vm_t* vm = module();
  const moduleText_t<SHORT_TEXT> name(a[1], "BOT_GET_VARIABLE");
  VM_CheckRange(vm, a[2], a[3] > 0 ? a[3] : 0, "BOT_GET_VARIABLE");
  char text[LONG_TEXT] = "";
  const int32_t result = library().BotLibGetVariable(name.text, text, a[3] < LONG_TEXT ? a[3] : LONG_TEXT);
  VM_WriteString(vm, a[2], a[3], text, "BOT_GET_VARIABLE");
  return result;
}

int32_t exportDefineGlobal(const int32_t* a) {  // slot 125
  const moduleText_t<LONG_TEXT> text(a[1], "BOT_DEFINE_GLOBAL");
  return library().Precomp_DefineGlobal(text.text);
}

int32_t exportOpenScript(const int32_t* a) {  // slot 126
  const moduleText_t<SHORT_TEXT> name(a[1], "BOT_OPEN_SCRIPT");
  return library().Precomp_OpenHandle(name.text);
}

int32_t exportCloseScript(const int32_t* a) { return library().Precomp_CloseHandle(a[1]); }  // slot 127

// The token record: four words, then the text bytes in the module's order. Checked
// before the token is read, so a bad record loses no token.
int32_t exportScriptToken(const int32_t* a) {  // slot 128
  constexpr int32_t wordBytes = offsetof(moduleToken_t, text);
  vm_t* vm = module();
  void* words = VM_RecordPointer(vm, a[2], sizeof(moduleToken_t), "BOT_SCRIPT_TOKEN");
  moduleToken_t token{};
  const int32_t result = library().Precomp_HandleToken(a[1], &token);
  std::memcpy(words, &token, wordBytes);
  VM_WriteBytes(vm, a[2] + wordBytes, token.text, sizeof(token.text), "BOT_SCRIPT_TOKEN");
  return result;
}

// The name is written with its terminator and no further, so a module's buffer
// need only hold the name.
int32_t exportScriptPosition(const int32_t* a) {  // slot 129
  constexpr int32_t nameBytes = 1024;
  vm_t* vm = module();
  auto* lineWord = static_cast<int32_t*>(VM_RecordPointer(vm, a[3], sizeof(int32_t), "BOT_SCRIPT_POSITION"));
  char name[nameBytes] = "";
  int32_t line = 0;
  const int32_t result = library().Precomp_HandlePosition(a[1], name, &line);
  if (result != 0) {
    name[nameBytes - 1] = 0;
    VM_WriteString(vm, a[2], static_cast<int32_t>(std::strlen(name)) + 1, name, "BOT_SCRIPT_POSITION");
    *lineWord = line;
  }
  return result;
}

// The second argument is a pointer the slot never reads: no module address is
// turned into an engine pointer for it.
int32_t exportSelfTest(const int32_t* a) {  // slot 133
  float origin[3];
  float angles[3];
  const float* o = optionalVec(a[3], origin, "BOT_SELF_TEST");
  const float* v = optionalVec(a[4], angles, "BOT_SELF_TEST");
  return library().BotLibSelfTest(a[1], nullptr, o, v);
}

// ---- The library frame, map loading and entity updates (slots 130-132) ----------

int32_t exportStartFrame(const int32_t* a) { return library().BotStartFrame(std::bit_cast<float>(a[1])); }

int32_t exportLoadMap(const int32_t* a) {  // slot 131
  const moduleText_t<SHORT_TEXT> name(a[1], "BOT_LOAD_MAP");
  return library().BotLoadMap(name.text);
}

// A null record unlinks the entity.
int32_t exportUpdateEntity(const int32_t* a) {  // slot 132
  const void* at = VM_OptionalRecordPointer(module(), a[2], sizeof(botEntityUpdate_t), "BOT_UPDATE_ENTITY");
  if (at == nullptr) {
    return library().BotUpdateEntity(a[1], nullptr);
  }
  botEntityUpdate_t state;
  std::memcpy(&state, at, sizeof(state));
  return library().BotUpdateEntity(a[1], &state);
}

// ---- Navigation queries (slots 0-14) -------------------------------------------------

// Records of words only: copied whole between module memory and engine buffers.
template <typename Record>
void writeRecord(int32_t address, const Record& record, const char* call) {
  std::memcpy(VM_RecordPointer(module(), address, sizeof(Record), call), &record, sizeof(Record));
}

const float* requiredVec(int32_t address, float storage[3], const char* call) {
  std::memcpy(storage, VM_RecordPointer(module(), address, 3 * sizeof(float), call), 3 * sizeof(float));
  return storage;
}

// An answer list the module sizes: never more than this many entries in one call.
constexpr int32_t MAX_AREA_ANSWERS = 4096;

int32_t clampedCount(int32_t count) { return count < 1 ? 0 : (count > MAX_AREA_ANSWERS ? MAX_AREA_ANSWERS : count); }

int32_t exportEntityInfo(const int32_t* a) {  // slot 0
  navEntityInfo_t info{};
  VM_RecordPointer(module(), a[2], sizeof(info), "AAS_ENTITY_INFO");
  library().AAS_EntityInfo(a[1], &info);
  writeRecord(a[2], info, "AAS_ENTITY_INFO");
  return 0;
}

int32_t exportIsReady(const int32_t*) { return library().AAS_IsReady(); }  // slot 1

int32_t exportPresenceBox(const int32_t* a) {  // slot 2
  float mins[3];
  float maxs[3];
  VM_RecordPointer(module(), a[2], sizeof(mins), "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  VM_RecordPointer(module(), a[3], sizeof(maxs), "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  library().AAS_PresenceTypeBoundingBox(a[1], mins, maxs);
  writeRecord(a[2], mins, "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  writeRecord(a[3], maxs, "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  return 0;
}

int32_t exportWorldTime(const int32_t*) { return std::bit_cast<int32_t>(library().AAS_WorldTime()); }  // slot 3

int32_t exportPointAreaNum(const int32_t* a) {  // slot 4
  float point[3];
  return library().AAS_PointAreaNum(requiredVec(a[1], point, "AAS_POINT_AREA_NUM"));
}

int32_t exportReachAreaIndex(const int32_t* a) {  // slot 5; a null point asks for the count
  float point[3];
  return library().AAS_ReachAreaIndexAtPoint(optionalVec(a[1], point, "AAS_POINT_REACHABILITY_AREA_INDEX"));
}

int32_t exportTraceAreas(const int32_t* a) {  // slot 6; the points list may be null
  constexpr const char* call = "AAS_TRACE_AREAS";
  float start[3];
  float end[3];
  requiredVec(a[1], start, call);
  requiredVec(a[2], end, call);
  const int32_t count = clampedCount(a[5]);
  vm_t* vm = module();
  VM_CheckRange(vm, a[3], static_cast<int32_t>(count * sizeof(int32_t)), call);
  const bool wantPoints = a[4] != 0;
  if (wantPoints) {
    VM_CheckRange(vm, a[4], static_cast<int32_t>(count * 3 * sizeof(float)), call);
  }
  static int32_t areas[MAX_AREA_ANSWERS];
  static float points[MAX_AREA_ANSWERS][3];
  const int32_t found = library().AAS_TraceAreas(start, end, areas, wantPoints ? points : nullptr, count);
  VM_WriteBytes(vm, a[3], areas, static_cast<int32_t>(found * sizeof(int32_t)), call);
  if (wantPoints) {
    VM_WriteBytes(vm, a[4], points, static_cast<int32_t>(found * 3 * sizeof(float)), call);
  }
  return found;
}

int32_t exportAreasInBox(const int32_t* a) {  // slot 7
  constexpr const char* call = "AAS_BBOX_AREAS";
  float mins[3];
  float maxs[3];
  requiredVec(a[1], mins, call);
  requiredVec(a[2], maxs, call);
  const int32_t count = clampedCount(a[4]);
  VM_CheckRange(module(), a[3], static_cast<int32_t>(count * sizeof(int32_t)), call);
  static int32_t areas[MAX_AREA_ANSWERS];
  const int32_t found = library().AAS_AreasInBox(mins, maxs, areas, count);
  VM_WriteBytes(module(), a[3], areas, static_cast<int32_t>(found * sizeof(int32_t)), call);
  return found;
}

int32_t exportAreaInfo(const int32_t* a) {  // slot 8
  navAreaInfo_t info{};
  VM_RecordPointer(module(), a[2], sizeof(info), "AAS_AREA_INFO");
  const int32_t result = library().AAS_AreaInfo(a[1], &info);
  writeRecord(a[2], info, "AAS_AREA_INFO");
  return result;
}

int32_t exportBspContents(const int32_t* a) {  // slot 9
  float point[3];
  return library().AAS_BspContents(requiredVec(a[1], point, "AAS_POINT_CONTENTS"));
}

int32_t exportNextEntity(const int32_t* a) { return library().AAS_BspNextEntity(a[1]); }  // slot 10

int32_t exportEntityValue(const int32_t* a) {  // slot 11
  constexpr const char* call = "AAS_VALUE_FOR_BSP_EPAIR_KEY";
  const moduleText_t<SHORT_TEXT> key(a[2], call);
  VM_CheckRange(module(), a[3], a[4] > 0 ? a[4] : 0, call);
  if (a[4] < 1) {
    return 0;
  }
  char value[SHORT_TEXT];
  const int32_t size = a[4] < SHORT_TEXT ? a[4] : SHORT_TEXT;
  const int32_t result = library().AAS_BspEntityValue(a[1], key.text, value, size);
  VM_WriteString(module(), a[3], size, value, call);
  return result;
}

int32_t exportEntityVector(const int32_t* a) {  // slot 12
  constexpr const char* call = "AAS_VECTOR_FOR_BSP_EPAIR_KEY";
  const moduleText_t<SHORT_TEXT> key(a[2], call);
  float v[3] = {0, 0, 0};
  VM_RecordPointer(module(), a[3], sizeof(v), call);
  const int32_t result = library().AAS_BspEntityVector(a[1], key.text, v);
  writeRecord(a[3], v, call);
  return result;
}

int32_t exportEntityFloat(const int32_t* a) {  // slot 13
  constexpr const char* call = "AAS_FLOAT_FOR_BSP_EPAIR_KEY";
  const moduleText_t<SHORT_TEXT> key(a[2], call);
  float value = 0;
  VM_RecordPointer(module(), a[3], sizeof(value), call);
  const int32_t result = library().AAS_BspEntityFloat(a[1], key.text, &value);
  writeRecord(a[3], value, call);
  return result;
}

int32_t exportEntityInt(const int32_t* a) {  // slot 14
  constexpr const char* call = "AAS_INT_FOR_BSP_EPAIR_KEY";
  const moduleText_t<SHORT_TEXT> key(a[2], call);
  int32_t value = 0;
  VM_RecordPointer(module(), a[3], sizeof(value), call);
  const int32_t result = library().AAS_BspEntityInt(a[1], key.text, &value);
  writeRecord(a[3], value, call);
  return result;
}

int32_t exportAreaReachability(const int32_t* a) { return library().AAS_AreaReachability(a[1]); }  // slot 15

int32_t exportTravelTime(const int32_t* a) {  // slot 16; a null origin routes from the area
  float origin[3];
  return library().AAS_AreaTravelTimeToGoalArea(a[1], optionalVec(a[2], origin, "AAS_AREA_TRAVEL_TIME_TO_GOAL_AREA"),
                                                a[3], a[4]);
}

int32_t exportEnableRoutingArea(const int32_t* a) { return library().AAS_EnableRoutingArea(a[1], a[2]); }  // slot 17

// Calls whose slots (navigation, elementary actions, AI, the library frame, map
// loading and entity updates) are not in the export table yet: they answer 0, as a
// library without those parts would.
int32_t exportNotBuilt(const int32_t*) { return 0; }

// ---- The table ------------------------------------------------------------------------

constexpr int32_t FIRST_BOT_TRAP = 200;

struct botTrapRow_t {
  int32_t number;
  trapHandler_t handler;
  bool needsLibrary;  // a slot of the export table: 0 while there is none
};

constexpr auto botTraps = std::to_array<botTrapRow_t>({
    {200, trapLibrarySetup, false},
    {201, trapLibraryShutdown, false},
    {202, exportSetVariable, true},
    {203, exportGetVariable, true},
    {204, exportDefineGlobal, true},
    {205, exportStartFrame, true},
    {206, exportLoadMap, true},
    {207, exportUpdateEntity, true},
    {208, exportSelfTest, true},
    {209, trapSnapshotEntity, false},
    {210, trapNextConsoleMessage, false},
    {211, trapBotUserCommand, false},
    {300, exportEnableRoutingArea, true},
    {301, exportAreasInBox, true},
    {302, exportAreaInfo, true},
    {303, exportEntityInfo, true},
    {304, exportIsReady, true},
    {305, exportPresenceBox, true},
    {306, exportWorldTime, true},
    {307, exportPointAreaNum, true},
    {308, exportTraceAreas, true},
    {309, exportBspContents, true},
    {310, exportNextEntity, true},
    {311, exportEntityValue, true},
    {312, exportEntityVector, true},
    {313, exportEntityFloat, true},
    {314, exportEntityInt, true},
    {315, exportAreaReachability, true},
    {316, exportTravelTime, true},
    {577, exportReachAreaIndex, true},
    {578, exportOpenScript, true},
    {579, exportCloseScript, true},
    {580, exportScriptToken, true},
    {581, exportScriptPosition, true},
});

// The numbers that reach the export table.
struct trapRange_t {
  int32_t first;
  int32_t last;
};
constexpr auto exportRanges = std::to_array<trapRange_t>({{202, 208}, {300, 318}, {400, 423}, {500, 581}});
static_assert(7 + 19 + 24 + 82 == 132, "132 export slots reached by calls (121 and 122 are set-up and shutdown)");

struct botTrapSlot_t {
  trapHandler_t handler;
  bool needsLibrary;
};

constexpr std::array<botTrapSlot_t, GAME_TRAP_COUNT - FIRST_BOT_TRAP> buildBotTable() {
  std::array<botTrapSlot_t, GAME_TRAP_COUNT - FIRST_BOT_TRAP> table{};
  for (botTrapSlot_t& slot : table) {
    slot = {badTrap, false};
  }
  for (const trapRange_t& range : exportRanges) {
    for (int32_t n = range.first; n <= range.last; n++) {
      table[static_cast<size_t>(n - FIRST_BOT_TRAP)] = {exportNotBuilt, false};
    }
  }
  for (const botTrapRow_t& row : botTraps) {
    table[static_cast<size_t>(row.number - FIRST_BOT_TRAP)] = {row.handler, row.needsLibrary};
  }
  return table;
}

constexpr auto botTrapTable = buildBotTable();

}  // namespace

int32_t svDispatchBotTrap(const int32_t* args) {
  const uint32_t number = static_cast<uint32_t>(args[0]);
  if (number < static_cast<uint32_t>(FIRST_BOT_TRAP) || number >= static_cast<uint32_t>(GAME_TRAP_COUNT)) {
    badTrap(args);
  }
  const botTrapSlot_t& slot = botTrapTable[number - FIRST_BOT_TRAP];
  if (slot.needsLibrary && SV_BotExportTable() == nullptr) {
    return 0;
  }
  return slot.handler(args);
}
