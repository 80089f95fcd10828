// The server game's bot calls: 200-211 served by the server's bot glue, and
// 202-208 and 300-581 passed to slots of the bot library's export table. Every
// module address goes through the VM's accessors; the library only ever sees engine
// buffers, filled or copied back here, never a module address or a pointer into
// module memory. Float arguments and results pass as bit patterns (std::bit_cast).
// May call: the core (errors), the VM accessors, the server's bot glue and the bot
// library's export table.
#include <array>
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
    {208, exportSelfTest, true},
    {209, trapSnapshotEntity, false},
    {210, trapNextConsoleMessage, false},
    {211, trapBotUserCommand, false},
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
