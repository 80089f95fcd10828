// The server game's bot calls: 200-211 served by the server's bot glue, and
// 202-208 and 300-581 passed to slots of the bot library's export table. Every
// module address goes through the VM's accessors; the library only ever sees engine
// buffers, filled or copied back here, never a module address or a pointer into
// module memory. Float arguments and results pass as bit patterns (std::bit_cast).
// May call: the core (errors), the VM accessors, the server's bot glue and the bot
// library's export table.
//
// Index: helpers; calls the server serves; library operations and script handles;
// frame, map loading, entity updates; navigation; records with byte fields;
// elementary actions; characters and genetic selection; chat; goals and items;
// weapons; movement; forecasts, detours and prediction; the rows (game_calls.cpp
// holds the one table they join).
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>

#include "core/common.h"
#include "game_calls_internal.h"
#include "server_internal.h"

namespace {

// ---- Helpers ----------------------------------------------------------------------

const botlibApi_t& library() { return *SV_BotExportTable(); }

// ---- Calls the server serves -------------------------------------------------------

int32_t trapLibrarySetup(const int32_t*) { return SV_BotLibSetup(); }
// The slots behind set-up and shutdown (121 and 122) are reached through the server's own
// functions, not through the export table. These two rows therefore carry no viaLibrary guard and
// work while no table exists, as set-up must.
int32_t trapLibraryShutdown(const int32_t*) { return SV_BotLibTeardown(); }
// The handlers take their arguments from a[1] upwards and leave a[0] unread. The highest index
// read is 12, by exportChatPickReply and exportPredictMovement, so the array passed in must hold
// at least 13 words.
int32_t trapSnapshotEntity(const int32_t* a) { return SV_BotSnapshotEntity(a[1], a[2]); }

int32_t trapNextConsoleMessage(const int32_t* a) {
  vm_t* vm = module();
  // The buffer is checked before the message is taken, so a bad one loses nothing.
  VM_CheckRange(vm, a[2], a[3] > 0 ? a[3] : 0, "BOT_NEXT_CONSOLE_MESSAGE");
  // With no room even for a terminator the call answers 0 before the queue is touched, so the
  // message stays there for a later call with a real buffer.
  if (a[3] < 1) {
    return 0;
  }
  // The text lands in an engine buffer first. The size passed on is the smaller of the module's
  // and this one: a module size of 100 is passed as 100 if the limit is larger, and a size above
  // the limit is cut to it.
  char text[MAX_RELIABLE_COMMAND_CHARS];
  if (SV_BotNextConsoleMessage(a[1], text, a[3] < MAX_RELIABLE_COMMAND_CHARS ? a[3] : MAX_RELIABLE_COMMAND_CHARS) ==
      0) {
    // A zero answer means no message was taken, and the module's buffer keeps its old contents.
    return 0;
  }
  VM_WriteString(vm, a[2], a[3], text, "BOT_NEXT_CONSOLE_MESSAGE");
  return 1;
}

// The user command: five words, then four bytes.
int32_t trapBotUserCommand(const int32_t* a) {
  // The offset of weapon is where the words end and the byte fields begin. With five words ahead
  // of it that is 20, and the record's last four bytes follow.
  constexpr int32_t wordBytes = offsetof(userCmd_t, weapon);
  vm_t* vm = module();
  // The command is left unset here because the two copies below cover it completely, the first
  // wordBytes bytes by memcpy and the rest by VM_ReadBytes.
  userCmd_t cmd;
  // The pointer is asked for with the full record size although only the words are copied through
  // it, so the byte fields read next lie in a range that has already been checked.
  std::memcpy(&cmd, VM_RecordPointer(vm, a[2], sizeof(userCmd_t), "BOT_USER_COMMAND"), wordBytes);
  // The trailing fields are single bytes. Copied as a word, they would arrive in swapped places
  // from a module whose bytes are mirrored within words, so they go through the byte accessor.
  VM_ReadBytes(vm, a[2] + wordBytes, &cmd.weapon, sizeof(userCmd_t) - wordBytes, "BOT_USER_COMMAND");
  // The server receives the engine's copy of the command. It is a local, so the pointer is good
  // only until this handler returns.
  svBotRunMove(a[1], &cmd);
  return 0;
}

// ---- Export slots: library operations and script handles --------------------------------

int32_t exportSetVariable(const int32_t* a) {  // slot 123
  // Both strings are copied into locals before the library is called. The pointers it receives end
  // with this handler, as do those in the other handlers that use moduleText_t.
  const moduleText_t<SHORT_TEXT> name(a[1], "BOT_SET_VARIABLE");
  const moduleText_t<LONG_TEXT> value(a[2], "BOT_SET_VARIABLE");
  return library().BotLibSetVariable(name.text, value.text);
}

int32_t exportGetVariable(const int32_t* a) {  // slot 124
  vm_t* vm = module();
  const moduleText_t<SHORT_TEXT> name(a[1], "BOT_GET_VARIABLE");
  // A negative size is checked as an empty range, so it cannot turn into a huge or backwards one.
  VM_CheckRange(vm, a[2], a[3] > 0 ? a[3] : 0, "BOT_GET_VARIABLE");
  // The buffer starts as an empty string, so a lookup that stores nothing still leaves a
  // terminated text for the write below.
  char text[LONG_TEXT] = "";
  // The library is told the smaller of the module's size and LONG_TEXT, because it fills the
  // engine buffer and not the module's. A size of zero or less is passed on unchanged.
  const int32_t result = library().BotLibGetVariable(name.text, text, a[3] < LONG_TEXT ? a[3] : LONG_TEXT);
  // The text goes back whatever the result was, so a module has to look at the returned value to
  // tell a missing variable from an empty one.
  VM_WriteString(vm, a[2], a[3], text, "BOT_GET_VARIABLE");
  return result;
}

int32_t exportDefineGlobal(const int32_t* a) {  // slot 125
  const moduleText_t<LONG_TEXT> text(a[1], "BOT_DEFINE_GLOBAL");
  return library().Precomp_DefineGlobal(text.text);
}

// The number returned is the handle that exportScriptToken, exportScriptPosition and
// exportCloseScript expect as their first argument. The module owns it and has to close it through
// call 579.
int32_t exportOpenScript(const int32_t* a) {  // slot 126
  const moduleText_t<SHORT_TEXT> name(a[1], "BOT_OPEN_SCRIPT");
  return library().Precomp_OpenHandle(name.text);
}

int32_t exportCloseScript(const int32_t* a) { return library().Precomp_CloseHandle(a[1]); }  // slot 127

// The token record: four words, then the text bytes in the module's order. Checked
// before the token is read, so a bad record loses no token.
int32_t exportScriptToken(const int32_t* a) {  // slot 128
  // The offset of text splits the record: with four words in front it is 16. The words before it
  // are copied in host order, and the characters from there on need the byte accessor.
  constexpr int32_t wordBytes = offsetof(moduleToken_t, text);
  vm_t* vm = module();
  void* words = VM_RecordPointer(vm, a[2], sizeof(moduleToken_t), "BOT_SCRIPT_TOKEN");
  // The token is zeroed because it is copied out even when the library reports no token. A library
  // that stores nothing then yields zeros and an empty text, not stale stack bytes.
  moduleToken_t token{};
  const int32_t result = library().Precomp_HandleToken(a[1], &token);
  std::memcpy(words, &token, wordBytes);
  // This second write covers the rest of the record. The text array goes back at its full length
  // and not just up to its terminator, so the module must supply a complete record.
  VM_WriteBytes(vm, a[2] + wordBytes, token.text, sizeof(token.text), "BOT_SCRIPT_TOKEN");
  return result;
}

// The name is written with its terminator and no further, so a module's buffer
// need only hold the name.
int32_t exportScriptPosition(const int32_t* a) {  // slot 129
  // The library's slot takes no size argument, so this buffer has to be at least as long as any
  // name the library writes. Do not shrink it without checking that side.
  constexpr int32_t nameBytes = 1024;
  vm_t* vm = module();
  // The line word is checked before the library runs. The name's range cannot be checked yet,
  // because its length is known only once the library has supplied the name.
  auto* lineWord = static_cast<int32_t*>(VM_RecordPointer(vm, a[3], sizeof(int32_t), "BOT_SCRIPT_POSITION"));
  char name[nameBytes] = "";
  int32_t line = 0;
  const int32_t result = library().Precomp_HandlePosition(a[1], name, &line);
  // On a zero result neither the name nor the line is written, so the module's old values stay in
  // place.
  if (result != 0) {
    // Forcing a terminator into the last byte keeps the strlen below inside the array even if the
    // name fills it.
    name[nameBytes - 1] = 0;
    // The size given is the text length plus one: a name of three characters is written as four
    // bytes, whatever the real size of the module's buffer.
    VM_WriteString(vm, a[2], static_cast<int32_t>(std::strlen(name)) + 1, name, "BOT_SCRIPT_POSITION");
    *lineWord = line;
  }
  return result;
}

// The second argument is a pointer the slot never reads: no module address is
// turned into an engine pointer for it.
int32_t exportSelfTest(const int32_t* a) {  // slot 133
  // These arrays only provide storage. The pointers o and v refer to them when the module gave a
  // vector and are null when it passed address 0, so the library can tell an absent vector from a
  // zero one.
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
  // The update is copied into this local, and the library gets the local's address. The pointer is
  // valid only during the call, so whatever has to last must be copied by the library.
  botEntityUpdate_t state;
  std::memcpy(&state, at, sizeof(state));
  return library().BotUpdateEntity(a[1], &state);
}

// ---- Navigation queries and routing (slots 0-17) ----------------------------------------

// Records of words only: copied whole between module memory and engine buffers.
template <typename Record>
void writeRecord(int32_t address, const Record& record, const char* call) {
  // Record may also be an array type: given float mins[3] it is deduced as float[3], so 12 bytes
  // are copied. The address goes through VM_RecordPointer again here, even when the handler has
  // already checked it.
  std::memcpy(VM_RecordPointer(module(), address, sizeof(Record), call), &record, sizeof(Record));
}

// The three floats are copied into the caller's storage, and that same storage is returned so the
// call can sit directly in an argument list. Address 0 gets no special treatment here; use
// optionalVec where a missing vector has a meaning.
const float* requiredVec(int32_t address, float storage[3], const char* call) {
  std::memcpy(storage, VM_RecordPointer(module(), address, 3 * sizeof(float), call), 3 * sizeof(float));
  return storage;
}

// An answer list the module sizes: never more than this many entries in one call.
constexpr int32_t MAX_AREA_ANSWERS = 4096;

// Limits a module's count to the shared buffers: -5 and 0 give 0, 100 stays 100, and 5000 becomes
// 4096. The cap also keeps the byte sizes computed from it small, at most 4096 * 12 = 49152, well
// inside an int32_t.
int32_t clampedCount(int32_t count) { return count < 1 ? 0 : (count > MAX_AREA_ANSWERS ? MAX_AREA_ANSWERS : count); }

// The goals the module asks for, at most this many in one call.
constexpr int32_t MAX_DETOUR_GOALS = 256;

// Answer buffers too large for a small stack: the library fills one and the handler
// copies it out before it returns, so calls share them.
struct botCallBuffers_t {
  // Area numbers and points are parallel lists for exportTraceAreas: entry i of one belongs with
  // entry i of the other. Together they take 16384 + 49152 bytes, which is why they are not
  // locals.
  int32_t areas[MAX_AREA_ANSWERS];
  float points[MAX_AREA_ANSWERS][3];
  // Used by exportFindDetourGoals, which clamps its count to the same constant. Change the array
  // and that clamp together.
  navDetourGoal_t goals[MAX_DETOUR_GOALS];
};

// There is one set of buffers for all calls, so a handler must finish copying before another one
// that uses them can run. Nothing clears them in between: entries past the count the library
// reports may be left from an earlier call.
botCallBuffers_t buffers;

int32_t exportEntityInfo(const int32_t* a) {  // slot 0
  navEntityInfo_t info{};
  // The returned pointer is dropped on purpose. The call is made for its check, so a bad address
  // is caught before the library does any work; writeRecord fetches the pointer again afterwards.
  // Many handlers below follow the same pattern.
  VM_RecordPointer(module(), a[2], sizeof(info), "AAS_ENTITY_INFO");
  library().AAS_EntityInfo(a[1], &info);
  writeRecord(a[2], info, "AAS_ENTITY_INFO");
  return 0;
}

int32_t exportIsReady(const int32_t*) { return library().AAS_IsReady(); }  // slot 1

int32_t exportPresenceBox(const int32_t* a) {  // slot 2
  float mins[3];
  float maxs[3];
  // Both destinations are checked before either is written, so a bad second address cannot leave
  // the module with new mins and old maxs.
  VM_RecordPointer(module(), a[2], sizeof(mins), "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  VM_RecordPointer(module(), a[3], sizeof(maxs), "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  library().AAS_PresenceTypeBoundingBox(a[1], mins, maxs);
  writeRecord(a[2], mins, "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  writeRecord(a[3], maxs, "AAS_PRESENCE_TYPE_BOUNDING_BOX");
  return 0;
}

// The module expects the float's bits in its integer result. A time of 1.0 returns as 0x3F800000,
// while an ordinary conversion would turn 12.5 into 12 and lose the fraction.
int32_t exportWorldTime(const int32_t*) { return std::bit_cast<int32_t>(library().AAS_WorldTime()); }  // slot 3

int32_t exportPointAreaNum(const int32_t* a) {  // slot 4
  float point[3];
  return library().AAS_PointAreaNum(requiredVec(a[1], point, "AAS_POINT_AREA_NUM"));
}

// Unlike exportPointAreaNum, this query accepts address 0 and hands the null on to the library,
// where it selects a different question and is not an error.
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
  // The module's limit is clamped once, and the same count then serves the range checks and the
  // library call, so the checked space and the space the library may fill agree.
  const int32_t count = clampedCount(a[5]);
  vm_t* vm = module();
  VM_CheckRange(vm, a[3], static_cast<int32_t>(count * sizeof(int32_t)), call);
  // Address 0 for the points list means the module wants area numbers only. The library then gets
  // a null list, and both the range check and the write for points are skipped.
  const bool wantPoints = a[4] != 0;
  if (wantPoints) {
    VM_CheckRange(vm, a[4], static_cast<int32_t>(count * 3 * sizeof(float)), call);
  }
  const int32_t found =
      library().AAS_TraceAreas(start, end, buffers.areas, wantPoints ? buffers.points : nullptr, count);
  // Only the entries found are copied, so the rest of the module's list keeps its old contents.
  // With 3 areas found, 12 bytes go back here and 36 bytes of points below.
  VM_WriteBytes(vm, a[3], buffers.areas, static_cast<int32_t>(found * sizeof(int32_t)), call);
  if (wantPoints) {
    VM_WriteBytes(vm, a[4], buffers.points, static_cast<int32_t>(found * 3 * sizeof(float)), call);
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
  // The range is checked for the full clamped count, before the number of areas is known. A module
  // must therefore own room for what it asked for, even if fewer areas come back.
  VM_CheckRange(module(), a[3], static_cast<int32_t>(count * sizeof(int32_t)), call);
  const int32_t found = library().AAS_AreasInBox(mins, maxs, buffers.areas, count);
  VM_WriteBytes(module(), a[3], buffers.areas, static_cast<int32_t>(found * sizeof(int32_t)), call);
  return found;
}

int32_t exportAreaInfo(const int32_t* a) {  // slot 8
  // The record is zeroed because it is written back whatever the result. If the library fills
  // nothing for an area, the module sees zeros and must use the returned value to tell success
  // from failure.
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
  // A buffer with no room answers 0 without asking the library, so the module learns nothing about
  // whether the key exists.
  if (a[4] < 1) {
    return 0;
  }
  char value[SHORT_TEXT];
  // The smaller size is used both for the library call and for the write back, so a module buffer
  // larger than SHORT_TEXT is filled only up to SHORT_TEXT.
  const int32_t size = a[4] < SHORT_TEXT ? a[4] : SHORT_TEXT;
  const int32_t result = library().AAS_BspEntityValue(a[1], key.text, value, size);
  VM_WriteString(module(), a[3], size, value, call);
  return result;
}

int32_t exportEntityVector(const int32_t* a) {  // slot 12
  constexpr const char* call = "AAS_VECTOR_FOR_BSP_EPAIR_KEY";
  const moduleText_t<SHORT_TEXT> key(a[2], call);
  // The vector starts at zero and is written back even when the result is 0. A key the library
  // does not fill in therefore reads as 0 0 0 in the module, not as its previous value.
  float v[3] = {0, 0, 0};
  VM_RecordPointer(module(), a[3], sizeof(v), call);
  const int32_t result = library().AAS_BspEntityVector(a[1], key.text, v);
  writeRecord(a[3], v, call);
  return result;
}

int32_t exportEntityFloat(const int32_t* a) {  // slot 13
  constexpr const char* call = "AAS_FLOAT_FOR_BSP_EPAIR_KEY";
  const moduleText_t<SHORT_TEXT> key(a[2], call);
  // As with the vector lookup, the zero start is what the module receives if the library stores no
  // value, so a default set by the module beforehand does not survive the call.
  float value = 0;
  VM_RecordPointer(module(), a[3], sizeof(value), call);
  const int32_t result = library().AAS_BspEntityFloat(a[1], key.text, &value);
  writeRecord(a[3], value, call);
  return result;
}

int32_t exportEntityInt(const int32_t* a) {  // slot 14
  constexpr const char* call = "AAS_INT_FOR_BSP_EPAIR_KEY";
  const moduleText_t<SHORT_TEXT> key(a[2], call);
  // The default of 0 cannot be told from a key whose value really is 0 except by the result that
  // is returned.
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

// ---- Records with byte fields --------------------------------------------------------

// A record's words pass in host order through its engine pointer; its byte fields
// (texts) go through the byte accessors so they keep the module's own order.
struct byteSpan_t {
  // The same offset is applied to the module's address and to the engine struct, so the two
  // layouts must agree byte for byte.
  int32_t offset;
  int32_t length;
};

// The whole record is copied first and the byte fields are then read over it. The order matters:
// in a mirrored module a raw copy of "abcd" arrives as "dcba", and the second step puts it right.
// A new text field that is not listed in bytes would stay scrambled.
template <typename Record, size_t N>
void readFields(int32_t address, Record& record, const std::array<byteSpan_t, N>& bytes, const char* call) {
  std::memcpy(&record, VM_RecordPointer(module(), address, sizeof(Record), call), sizeof(Record));
  for (const byteSpan_t& span : bytes) {
    VM_ReadBytes(module(), address + span.offset, reinterpret_cast<char*>(&record) + span.offset, span.length, call);
  }
}

// The reverse of readFields, in the same order: the raw copy goes first and the listed byte fields
// are then rewritten in the module's order. Doing the raw copy last would undo them. Padding is
// overwritten too, with whatever the engine's record holds there.
template <typename Record, size_t N>
void writeFields(int32_t address, const Record& record, const std::array<byteSpan_t, N>& bytes, const char* call) {
  std::memcpy(VM_RecordPointer(module(), address, sizeof(Record), call), &record, sizeof(Record));
  for (const byteSpan_t& span : bytes) {
    VM_WriteBytes(module(), address + span.offset, reinterpret_cast<const char*>(&record) + span.offset, span.length,
                  call);
  }
}

// A module text buffer of size bytes the library fills: checked first, the library
// called with at most SHORT_TEXT of it, and written back only for a size of 1 or more.
struct textBuffer_t {
  // The size may be zero or negative, just as the module gave it. Callers test for size > 0 before
  // they read or write module memory with it.
  int32_t size;
  char text[SHORT_TEXT];
};

textBuffer_t checkedTextBuffer(int32_t address, int32_t size, const char* call) {
  // A size of zero or less is checked as an empty range; the handler still goes on and calls the
  // library.
  VM_CheckRange(module(), address, size > 0 ? size : 0, call);
  // Only the upper end is limited: a small positive size stays as it is, one above SHORT_TEXT is
  // cut to it, and -1 stays -1. The characters are all zero at the start, so an untouched buffer
  // reads as an empty string.
  textBuffer_t buffer{size < SHORT_TEXT ? size : SHORT_TEXT, ""};
  return buffer;
}

// An optional string argument (0: none), copied out of module memory.
struct optionalText_t {
  // After read, value points into this object's own text. A copied object would still point at the
  // original's characters, so the handlers build these in place in an array and do not copy them.
  char text[SHORT_TEXT];
  const char* value;
  optionalText_t() : text{}, value(nullptr) {}
  void read(int32_t address, const char* call) {
    // Address 0 leaves value null, so the library sees a missing argument. The address of an empty
    // string gives a non-null pointer to "", which is a different thing.
    if (address != 0) {
      VM_ReadString(module(), address, text, SHORT_TEXT, call);
      value = text;
    }
  }
};

// ---- Elementary actions (slots 22-45) ----------------------------------------------

template <auto Slot>
int32_t exportWithInt(const int32_t* a) {
  (library().*Slot)(a[1]);
  // Whatever the slot returns is dropped and the module gets 0. Use this template only for slots
  // whose result the module does not need; a slot with a useful result wants a handler of its own.
  return 0;
}

// The slot is a template argument, so each table row gets its own plain function with the common
// handler signature. Both words are passed as integers, so a slot that takes a float needs a
// separate handler that goes through asFloat.
template <auto Slot>
int32_t exportWithTwoInts(const int32_t* a) {
  (library().*Slot)(a[1], a[2]);
  return 0;
}

// The client number goes through as it is and the text as an engine copy. The say and say-team
// handlers below work the same way and differ in the slot called and the name used for errors.
int32_t exportActCommand(const int32_t* a) {  // slot 22
  const moduleText_t<SHORT_TEXT> text(a[2], "BOTLIB_EA_COMMAND");
  library().BotActCommand(a[1], text.text);
  return 0;
}

int32_t exportActSay(const int32_t* a) {  // slot 23
  const moduleText_t<SHORT_TEXT> text(a[2], "BOTLIB_EA_SAY");
  library().BotActSay(a[1], text.text);
  return 0;
}

int32_t exportActSayTeam(const int32_t* a) {  // slot 24
  const moduleText_t<SHORT_TEXT> text(a[2], "BOTLIB_EA_SAY_TEAM");
  library().BotActSayTeam(a[1], text.text);
  return 0;
}

int32_t exportActMove(const int32_t* a) {  // slot 41
  float dir[3];
  // The third argument is a float carried in an integer word: 0x43C80000 means 400.0. Passed
  // without asFloat it would be converted as a huge integer instead.
  library().BotActMove(a[1], requiredVec(a[2], dir, "BOTLIB_EA_MOVE"), asFloat(a[3]));
  return 0;
}

int32_t exportActView(const int32_t* a) {  // slot 42
  float angles[3];
  library().BotActView(a[1], requiredVec(a[2], angles, "BOTLIB_EA_VIEW"));
  return 0;
}

int32_t exportActGetInput(const int32_t* a) {  // slot 44; the record is all words
  constexpr const char* call = "BOTLIB_EA_GET_INPUT";
  // The record is checked before the library is asked for the input, so a bad address stops the
  // call before the library has acted on it.
  VM_RecordPointer(module(), a[3], sizeof(botControls_t), call);
  botControls_t input{};
  // The order of arguments differs on the two sides: the module passes the time second and the
  // record third, while the library takes the record before the time.
  library().BotActGetInput(a[1], &input, asFloat(a[2]));
  writeRecord(a[3], input, call);
  return 0;
}

// ---- Characters and genetic selection (slots 46-52, 120) ---------------------------

int32_t exportCharLoad(const int32_t* a) {  // slot 46
  const moduleText_t<SHORT_TEXT> name(a[1], "BOTLIB_AI_LOAD_CHARACTER");
  // The second argument is a float's bit pattern, while the name is a copied string. The library's
  // result is returned unchanged.
  return library().BotCharLoad(name.text, asFloat(a[2]));
}

int32_t exportCharFloat(const int32_t* a) {  // slot 48
  return std::bit_cast<int32_t>(library().BotCharFloat(a[1], a[2]));
}

// The two bounds arrive as float bits and the result leaves as float bits, while the first two
// arguments are plain integers. The integer version below needs no conversion at all.
int32_t exportCharFloatClamped(const int32_t* a) {  // slot 49
  return std::bit_cast<int32_t>(library().BotCharFloatClamped(a[1], a[2], asFloat(a[3]), asFloat(a[4])));
}

int32_t exportCharInt(const int32_t* a) { return library().BotCharInt(a[1], a[2]); }  // slot 50

int32_t exportCharIntClamped(const int32_t* a) {  // slot 51
  return library().BotCharIntClamped(a[1], a[2], a[3], a[4]);
}

// The library leaves the buffer alone on an error, so the engine copy starts as the
// module's bytes and goes back whole.
int32_t exportCharString(const int32_t* a) {  // slot 52
  constexpr const char* call = "BOTLIB_AI_CHARACTERISTIC_STRING";
  textBuffer_t buffer = checkedTextBuffer(a[3], a[4], call);
  // The module's bytes are read only for a positive size. With none, the library is still called,
  // with an empty engine buffer and the size as given.
  if (buffer.size > 0) {
    VM_ReadBytes(module(), a[3], buffer.text, buffer.size, call);
  }
  library().BotCharString(a[1], a[2], buffer.text, buffer.size);
  if (buffer.size > 0) {
    // The bytes go back at full length and not up to a terminator, so when the library leaves the
    // buffer alone the module's contents come out exactly as they went in, even if they held no
    // terminated string.
    VM_WriteBytes(module(), a[3], buffer.text, buffer.size, call);
  }
  return 0;
}

// The library refuses more than BOTLIB_INVENTORY_SIZE ranks before reading any.
int32_t exportGeneticSelection(const int32_t* a) {  // slot 120
  constexpr const char* call = "BOTLIB_AI_GENETIC_PARENTS_AND_CHILD_SELECTION";
  constexpr int32_t maxRanks = 256;
  // Zeroed because the copy below is skipped for a count outside 1 to 256. The library is still
  // called with that count and gives the answer for it.
  float ranks[maxRanks] = {};
  // The count is tested before it is used as a size, so neither a negative nor an oversized one
  // reaches the memcpy into this fixed array. For 4 ranks, 16 bytes are copied.
  if (a[1] > 0 && a[1] <= maxRanks) {
    std::memcpy(ranks, VM_RecordPointer(module(), a[2], a[1] * static_cast<int64_t>(sizeof(float)), call),
                static_cast<size_t>(a[1]) * sizeof(float));
  }
  // Arguments 3 to 5 are the three result words. They are all checked before the selection runs,
  // so a bad one cannot leave some results written and others not.
  for (int32_t i = 3; i <= 5; i++) {
    VM_RecordPointer(module(), a[i], sizeof(int32_t), call);
  }
  // The results start at 0 and are written back whatever the outcome, so after a refused selection
  // the module can find zeros here and has to look at the returned value.
  int32_t parent1 = 0;
  int32_t parent2 = 0;
  int32_t child = 0;
  const int32_t result = library().GeneticParentsAndChildSelection(a[1], ranks, &parent1, &parent2, &child);
  writeRecord(a[3], parent1, call);
  writeRecord(a[4], parent2, call);
  writeRecord(a[5], child, call);
  return result;
}

// ---- Chat (slots 53-72) ---------------------------------------------------------------

constexpr auto consoleMessageBytes = std::to_array<byteSpan_t>({{offsetof(botConsoleMessage_t, text), 256}});

// The matched line and each variable's offset byte (with its padding) are bytes.
constexpr std::array<byteSpan_t, 1 + CHAT_MAX_VARIABLES> chatMatchBytes() {
  // The first entry is for the matched line and the others are for the variables, which is why the
  // array is one longer than CHAT_MAX_VARIABLES and the loop stores at i + 1.
  std::array<byteSpan_t, 1 + CHAT_MAX_VARIABLES> spans{};
  spans[0] = {offsetof(chatMatch_t, string), 256};
  for (int32_t i = 0; i < CHAT_MAX_VARIABLES; i++) {
    // Variable i starts i whole records into the variables array, and its first 4 bytes are the
    // byte field with its padding. For i = 2 that is the offset of variables plus 2 *
    // sizeof(chatMatchVariable_t), stored in spans[3]. The rest of each variable is words and
    // needs no entry.
    spans[static_cast<size_t>(i) + 1] = {
        static_cast<int32_t>(offsetof(chatMatch_t, variables) + i * sizeof(chatMatchVariable_t)), 4};
  }
  return spans;
}
// The offsets are worked out at compile time and used by both chat match handlers, so a change in
// chatMatch_t is followed here without edits, as long as each variable still starts with its byte
// field.
constexpr auto matchBytes = chatMatchBytes();

// The library rewrites these in place within 256 bytes.
constexpr int32_t CHAT_TEXT = 256;

int32_t exportChatNewState(const int32_t*) { return library().BotChatNewState(); }  // slot 53

int32_t exportChatPush(const int32_t* a) {  // slot 55
  // The message is cut to what SHORT_TEXT allows when it is copied, before the library queues it.
  const moduleText_t<SHORT_TEXT> text(a[3], "BOTLIB_AI_QUEUE_CONSOLE_MESSAGE");
  library().BotChatPushConsoleMessage(a[1], a[2], text.text);
  return 0;
}

// The record starts as the module's, so a call with nothing queued hands it back as it was.
int32_t exportChatPeek(const int32_t* a) {  // slot 57
  constexpr const char* call = "BOTLIB_AI_NEXT_CONSOLE_MESSAGE";
  botConsoleMessage_t message;
  // This fills every byte of the message, which has no initializer of its own, and also checks the
  // record before the library is asked.
  readFields(a[2], message, consoleMessageBytes, call);
  const int32_t result = library().BotChatPeekConsoleMessage(a[1], &message);
  writeFields(a[2], message, consoleMessageBytes, call);
  return result;
}

int32_t exportChatCount(const int32_t* a) { return library().BotChatConsoleMessageCount(a[1]); }  // slot 58

int32_t exportChatPickInitial(const int32_t* a) {  // slot 59
  constexpr const char* call = "BOTLIB_AI_INITIAL_CHAT";
  const moduleText_t<SHORT_TEXT> type(a[2], call);
  std::array<optionalText_t, 8> texts;
  // The eight optional strings are arguments 4 to 11. Each is tested on its own, so a gap is
  // allowed: a null in the middle stays null in its place and the later ones do not move up.
  for (size_t i = 0; i < texts.size(); i++) {
    texts[i].read(a[4 + i], call);
  }
  // The slot takes eight separate pointers and not a list, so each one is named here in order. The
  // strings live in texts until the handler returns.
  library().BotChatPickInitial(a[1], type.text, a[3], texts[0].value, texts[1].value, texts[2].value, texts[3].value,
                               texts[4].value, texts[5].value, texts[6].value, texts[7].value);
  return 0;
}

int32_t exportChatInitialCount(const int32_t* a) {  // slot 60
  const moduleText_t<SHORT_TEXT> type(a[2], "BOTLIB_AI_NUM_INITIAL_CHATS");
  return library().BotChatInitialCount(a[1], type.text);
}

int32_t exportChatPickReply(const int32_t* a) {  // slot 61
  constexpr const char* call = "BOTLIB_AI_REPLY_CHAT";
  const moduleText_t<SHORT_TEXT> message(a[2], call);
  std::array<optionalText_t, 8> texts;
  // Here the strings start one argument later than in the initial chat call, at 5 and up to 12,
  // because this slot takes two numbers before them.
  for (size_t i = 0; i < texts.size(); i++) {
    texts[i].read(a[5 + i], call);
  }
  return library().BotChatPickReply(a[1], message.text, a[3], a[4], texts[0].value, texts[1].value, texts[2].value,
                                    texts[3].value, texts[4].value, texts[5].value, texts[6].value, texts[7].value);
}

int32_t exportChatPendingLength(const int32_t* a) { return library().BotChatPendingLength(a[1]); }  // slot 62

int32_t exportChatSend(const int32_t* a) {  // slot 63
  library().BotChatSend(a[1], a[2], a[3]);
  return 0;
}

// The library empties the pending message whatever the size, so it is always called.
int32_t exportChatTake(const int32_t* a) {  // slot 64
  constexpr const char* call = "BOTLIB_AI_GET_CHAT_MESSAGE";
  textBuffer_t buffer = checkedTextBuffer(a[2], a[3], call);
  library().BotChatTakeMessage(a[1], buffer.text, buffer.size);
  // With no room in the module's buffer the text is lost to the module: the library has already
  // been called and the message is not kept for another try.
  if (buffer.size > 0) {
    VM_WriteString(module(), a[2], buffer.size, buffer.text, call);
  }
  return 0;
}

int32_t exportChatFind(const int32_t* a) {  // slot 65
  const moduleText_t<SHORT_TEXT> text(a[1], "BOTLIB_AI_STRING_CONTAINS");
  const moduleText_t<SHORT_TEXT> part(a[2], "BOTLIB_AI_STRING_CONTAINS");
  return library().BotChatFindSubstring(text.text, part.text, a[3]);
}

int32_t exportChatMatch(const int32_t* a) {  // slot 66
  constexpr const char* call = "BOTLIB_AI_FIND_MATCH";
  const moduleText_t<SHORT_TEXT> text(a[1], call);
  chatMatch_t match;
  // The record goes in as well as out, so what the module put in it reaches the library, and
  // fields that a failed match does not touch return with their old values.
  readFields(a[2], match, matchBytes, call);
  const int32_t result = library().BotChatMatchTemplates(text.text, &match, a[3]);
  writeFields(a[2], match, matchBytes, call);
  return result;
}

int32_t exportMatchVariable(const int32_t* a) {  // slot 67
  constexpr const char* call = "BOTLIB_AI_MATCH_VARIABLE";
  chatMatch_t match;
  // The match is only an input here and is not written back. It should be a record that call 518
  // filled earlier, passed back unchanged.
  readFields(a[1], match, matchBytes, call);
  textBuffer_t buffer = checkedTextBuffer(a[3], a[4], call);
  library().BotMatchVariable(&match, a[2], buffer.text, buffer.size);
  // The text is written back only when the module's size is at least 1. For a smaller size the
  // library is still called, but module memory stays as it was.
  if (buffer.size > 0) {
    VM_WriteString(module(), a[3], buffer.size, buffer.text, call);
  }
  return 0;
}

// A text the module hands in is cut to 255 characters before the library sees it.
void readChatText(int32_t address, char (&text)[CHAT_TEXT], const char* call) {
  // All 256 bytes are read however short the text is, so the module must pass a buffer of that
  // full size and not just a string.
  VM_ReadBytes(module(), address, text, CHAT_TEXT, call);
  // The last byte becomes a terminator, so the library always gets an ended string. A text of 300
  // characters keeps its first 255.
  text[CHAT_TEXT - 1] = 0;
}

int32_t exportChatCleanWhiteSpace(const int32_t* a) {  // slot 68
  constexpr const char* call = "BOTLIB_AI_UNIFY_WHITE_SPACES";
  char text[CHAT_TEXT];
  readChatText(a[1], text, call);
  library().BotChatCleanWhiteSpace(text);
  // The full 256 bytes return, including the terminator set by readChatText and whatever followed
  // the text. Byte 255 of the module's buffer can therefore change even if the library alters
  // nothing.
  VM_WriteBytes(module(), a[1], text, CHAT_TEXT, call);
  return 0;
}

int32_t exportChatSynonyms(const int32_t* a) {  // slot 69
  constexpr const char* call = "BOTLIB_AI_REPLACE_SYNONYMS";
  char text[CHAT_TEXT];
  readChatText(a[1], text, call);
  // The text is rewritten in place, as in the white-space call. The second argument is passed on
  // as a plain integer.
  library().BotChatApplySynonyms(text, a[2]);
  VM_WriteBytes(module(), a[1], text, CHAT_TEXT, call);
  return 0;
}

int32_t exportChatReadFile(const int32_t* a) {  // slot 70
  const moduleText_t<SHORT_TEXT> file(a[2], "BOTLIB_AI_LOAD_CHAT");
  const moduleText_t<SHORT_TEXT> name(a[3], "BOTLIB_AI_LOAD_CHAT");
  return library().BotChatReadFile(a[1], file.text, name.text);
}

int32_t exportChatName(const int32_t* a) {  // slot 72
  const moduleText_t<SHORT_TEXT> name(a[2], "BOTLIB_AI_SET_CHAT_NAME");
  library().BotChatAssignName(a[1], name.text, a[3]);
  return 0;
}

// ---- Goals and items (slots 73-101) --------------------------------------------------

// The goal record is all words; each field is copied on its own so the record's
// layout is spelt out where it crosses.
botGoal_t readGoal(int32_t address, const char* call) {
  // A byte pointer is used so that offsetof can be added directly and the fields read with memcpy,
  // without treating module memory as a botGoal_t object.
  const auto* at = static_cast<const uint8_t*>(VM_RecordPointer(module(), address, sizeof(botGoal_t), call));
  // The goal has no initializer, so each field must be copied below. A field added to botGoal_t
  // has to be added here and in writeGoal, or the library would read an indeterminate value.
  botGoal_t goal;
  std::memcpy(goal.origin, at + offsetof(botGoal_t, origin), sizeof(goal.origin));
  std::memcpy(&goal.areaNum, at + offsetof(botGoal_t, areaNum), sizeof(goal.areaNum));
  std::memcpy(goal.mins, at + offsetof(botGoal_t, mins), sizeof(goal.mins));
  std::memcpy(goal.maxs, at + offsetof(botGoal_t, maxs), sizeof(goal.maxs));
  std::memcpy(&goal.entityNum, at + offsetof(botGoal_t, entityNum), sizeof(goal.entityNum));
  std::memcpy(&goal.number, at + offsetof(botGoal_t, number), sizeof(goal.number));
  std::memcpy(&goal.flags, at + offsetof(botGoal_t, flags), sizeof(goal.flags));
  std::memcpy(&goal.itemInfo, at + offsetof(botGoal_t, itemInfo), sizeof(goal.itemInfo));
  return goal;
}

// The counterpart of readGoal, with the same list of fields. The address is checked again here, so
// handlers that checked it before calling the library may use this directly.
void writeGoal(int32_t address, const botGoal_t& goal, const char* call) {
  auto* at = static_cast<uint8_t*>(VM_RecordPointer(module(), address, sizeof(botGoal_t), call));
  std::memcpy(at + offsetof(botGoal_t, origin), goal.origin, sizeof(goal.origin));
  std::memcpy(at + offsetof(botGoal_t, areaNum), &goal.areaNum, sizeof(goal.areaNum));
  std::memcpy(at + offsetof(botGoal_t, mins), goal.mins, sizeof(goal.mins));
  std::memcpy(at + offsetof(botGoal_t, maxs), goal.maxs, sizeof(goal.maxs));
  std::memcpy(at + offsetof(botGoal_t, entityNum), &goal.entityNum, sizeof(goal.entityNum));
  std::memcpy(at + offsetof(botGoal_t, number), &goal.number, sizeof(goal.number));
  std::memcpy(at + offsetof(botGoal_t, flags), &goal.flags, sizeof(goal.flags));
  std::memcpy(at + offsetof(botGoal_t, itemInfo), &goal.itemInfo, sizeof(goal.itemInfo));
}

// A goal the library fills only on success: checked first, handed back only then.
template <auto Slot>
int32_t exportGoalOut(const int32_t* a, const char* call) {
  VM_RecordPointer(module(), a[2], sizeof(botGoal_t), call);
  botGoal_t goal{};
  const int32_t result = (library().*Slot)(a[1], &goal);
  // Any nonzero result counts as success. On zero the module's goal record is not touched, so it
  // keeps what it held before the call.
  if (result) {
    writeGoal(a[2], goal, call);
  }
  return result;
}

int32_t exportGoalPush(const int32_t* a) {  // slot 76
  // The module's goal is copied into this local first, so the library never holds an address in
  // module memory. The local ends with the handler and must be copied by the library if it is to
  // stay on the stack.
  const botGoal_t goal = readGoal(a[2], "BotGoalStackPush");
  library().BotGoalStackPush(a[1], &goal);
  return 0;
}

int32_t exportGoalItemName(const int32_t* a) {  // slot 81
  constexpr const char* call = "BotGoalItemName";
  textBuffer_t buffer = checkedTextBuffer(a[2], a[3], call);
  if (buffer.size > 0) {
    // The library leaves the buffer alone without an item file.
    VM_ReadBytes(module(), a[2], buffer.text, buffer.size, call);
    // The module's old bytes may hold no terminator, and they are still there if the library
    // stores nothing. Ending them here keeps VM_WriteString within the engine buffer.
    buffer.text[buffer.size - 1] = 0;
  }
  library().BotGoalItemName(a[1], buffer.text, buffer.size);
  if (buffer.size > 0) {
    VM_WriteString(module(), a[2], buffer.size, buffer.text, call);
  }
  return 0;
}

// This call and the next two differ only in the slot asked and the error name. The shared template
// does the check before the library call and the write back after it.
int32_t exportGoalTop(const int32_t* a) {  // slot 82
  return exportGoalOut<&botlibApi_t::BotGoalTop>(a, "BotGoalTop");
}

int32_t exportGoalSecond(const int32_t* a) {  // slot 83
  return exportGoalOut<&botlibApi_t::BotGoalSecond>(a, "BotGoalSecond");
}

int32_t exportNextCampSpot(const int32_t* a) {  // slot 89
  return exportGoalOut<&botlibApi_t::BotGoalNextCampSpot>(a, "BotGoalNextCampSpot");
}

// The parameter is a reference to an array, so sizeof gives the whole inventory and not the size
// of a pointer. All BOTLIB_INVENTORY_SIZE words are read each time, so the module must pass a
// complete inventory.
const int32_t* readInventory(int32_t address, int32_t (&inventory)[BOTLIB_INVENTORY_SIZE], const char* call) {
  std::memcpy(inventory, VM_RecordPointer(module(), address, sizeof(inventory), call), sizeof(inventory));
  return inventory;
}

int32_t exportPickLongTermItem(const int32_t* a) {  // slot 84
  constexpr const char* call = "BotGoalPickLongTermItem";
  float origin[3];
  int32_t inventory[BOTLIB_INVENTORY_SIZE];
  requiredVec(a[2], origin, call);
  // The return value is not needed here because the array is passed on by name. As with the
  // origin, it is a snapshot, and changes made to it would not reach the module.
  readInventory(a[3], inventory, call);
  return library().BotGoalPickLongTermItem(a[1], origin, inventory, a[4]);
}

int32_t exportPickNearbyItem(const int32_t* a) {  // slot 85; the long-term goal may be null
  constexpr const char* call = "BotGoalPickNearbyItem";
  float origin[3];
  int32_t inventory[BOTLIB_INVENTORY_SIZE];
  requiredVec(a[2], origin, call);
  readInventory(a[3], inventory, call);
  botGoal_t longTerm;
  // The pointer stays null unless the module supplied a goal, so the library can tell that there
  // is no long-term goal. The storage is declared outside the block because the pointer has to
  // remain valid for the call below.
  const botGoal_t* ltg = nullptr;
  if (a[5] != 0) {
    longTerm = readGoal(a[5], call);
    ltg = &longTerm;
  }
  return library().BotGoalPickNearbyItem(a[1], origin, inventory, a[4], ltg, asFloat(a[6]));
}

int32_t exportGoalReached(const int32_t* a) {  // slot 86
  constexpr const char* call = "BotGoalReached";
  float origin[3];
  requiredVec(a[1], origin, call);
  // The goal is read only. The answer is the returned value, and nothing goes back to the module's
  // record.
  const botGoal_t goal = readGoal(a[2], call);
  return library().BotGoalReached(origin, &goal);
}

int32_t exportItemGoneFromView(const int32_t* a) {  // slot 87; the view angles may be null
  constexpr const char* call = "BotGoalItemGoneFromView";
  float eye[3];
  float angles[3];
  requiredVec(a[2], eye, call);
  // Address 0 leaves viewAngles null, and the library sees that the angles are missing. The eye
  // position and the goal are required.
  const float* viewAngles = optionalVec(a[3], angles, call);
  const botGoal_t goal = readGoal(a[4], call);
  return library().BotGoalItemGoneFromView(a[1], eye, viewAngles, &goal);
}

int32_t exportFindLevelItem(const int32_t* a) {  // slot 88
  constexpr const char* call = "BotGoalFindLevelItem";
  const moduleText_t<SHORT_TEXT> name(a[2], call);
  VM_RecordPointer(module(), a[3], sizeof(botGoal_t), call);
  botGoal_t goal{};
  const int32_t result = library().BotGoalFindLevelItem(a[1], name.text, &goal);
  // This slot uses another success test than the other goal queries: 0 is a valid answer and only
  // a negative one means nothing was found. Testing for nonzero here would drop a goal returned
  // with 0 and write one for -1.
  if (result >= 0) {
    writeGoal(a[3], goal, call);
  }
  return result;
}

int32_t exportMapLocation(const int32_t* a) {  // slot 90
  constexpr const char* call = "BotGoalMapLocation";
  const moduleText_t<SHORT_TEXT> name(a[1], call);
  VM_RecordPointer(module(), a[2], sizeof(botGoal_t), call);
  botGoal_t goal{};
  const int32_t result = library().BotGoalMapLocation(name.text, &goal);
  // Success is any nonzero result here, unlike in exportFindLevelItem, where 0 also counts.
  if (result) {
    writeGoal(a[2], goal, call);
  }
  return result;
}

int32_t exportAvoidTimeLeft(const int32_t* a) {  // slot 91
  // The time left is a float and goes back as its bits, so the module must read the result as a
  // float.
  return std::bit_cast<int32_t>(library().BotGoalAvoidTimeLeft(a[1], a[2]));
}

int32_t exportAvoidFor(const int32_t* a) {  // slot 92
  // The duration arrives as float bits: 0x41200000 is 10.0. The two numbers before it are plain
  // integers.
  library().BotGoalAvoidFor(a[1], a[2], asFloat(a[3]));
  return 0;
}

int32_t exportCollectLevelItems(const int32_t*) {  // slot 93
  library().BotGoalCollectLevelItems();
  return 0;
}

int32_t exportTrackDroppedItems(const int32_t*) {  // slot 94
  library().BotGoalTrackDroppedItems();
  return 0;
}

int32_t exportGoalLoadWeights(const int32_t* a) {  // slot 95
  const moduleText_t<SHORT_TEXT> file(a[2], "BotGoalLoadWeights");
  return library().BotGoalLoadWeights(a[1], file.text);
}

// The library's result is not passed on: the module gets 0 whether or not the weights could be
// saved.
int32_t exportGoalSaveWeights(const int32_t* a) {  // slot 98
  const moduleText_t<SHORT_TEXT> file(a[2], "BotGoalSaveWeights");
  library().BotGoalSaveWeights(a[1], file.text);
  return 0;
}

int32_t exportGoalBreed(const int32_t* a) {  // slot 97
  library().BotGoalBreedWeights(a[1], a[2], a[3]);
  return 0;
}

int32_t exportGoalMutate(const int32_t* a) {  // slot 99
  // The amount is a float in an integer word, so it needs asFloat; this is why the call has its
  // own handler and does not use exportWithTwoInts.
  library().BotGoalMutateWeights(a[1], asFloat(a[2]));
  return 0;
}

int32_t exportGoalNewState(const int32_t* a) { return library().BotGoalNewState(a[1]); }  // slot 100

// ---- Weapons (slots 114-119) ---------------------------------------------------------------

int32_t exportWeapBestFight(const int32_t* a) {  // slot 114
  int32_t inventory[BOTLIB_INVENTORY_SIZE];
  // The same full copy of the inventory as readInventory makes, written out here with this call's
  // own name for errors.
  std::memcpy(inventory, VM_RecordPointer(module(), a[2], sizeof(inventory), "BOTLIB_AI_CHOOSE_BEST_FIGHT_WEAPON"),
              sizeof(inventory));
  return library().BotWeapBestFight(a[1], inventory);
}

// The first and third spans are twice BOTWEAP_STRING long, so each covers name and the equally
// long stretch right after it. The third adds two offsets because its name lies inside the nested
// proj record. If fields are moved or inserted there, these spans have to be changed by hand.
constexpr auto weaponInfoBytes = std::to_array<byteSpan_t>({
    {offsetof(botWeaponInfo_t, name), 2 * BOTWEAP_STRING},
    {offsetof(botWeaponInfo_t, projectile), BOTWEAP_STRING},
    {offsetof(botWeaponInfo_t, proj) + offsetof(botProjectileInfo_t, name), 2 * BOTWEAP_STRING},
});

// The library leaves the record alone on an error, so it starts as the module's.
int32_t exportWeapInfo(const int32_t* a) {  // slot 115
  constexpr const char* call = "BOTLIB_AI_GET_WEAPON_INFO";
  botWeaponInfo_t info;
  // This sets the whole record from module memory, words first and the texts after. The same list
  // is used on the way back, so a text the library does not change returns byte for byte.
  readFields(a[3], info, weaponInfoBytes, call);
  library().BotWeapInfo(a[1], a[2], &info);
  writeFields(a[3], info, weaponInfoBytes, call);
  return 0;
}

int32_t exportWeapLoadWeights(const int32_t* a) {  // slot 116
  const moduleText_t<SHORT_TEXT> file(a[2], "BOTLIB_AI_LOAD_WEAPON_WEIGHTS");
  return library().BotWeapLoadWeights(a[1], file.text);
}

int32_t exportWeapNewState(const int32_t*) { return library().BotWeapNewState(); }  // slot 117

// ---- Movement (slots 102-113) ----------------------------------------------------------

// The movement records are words only (module words in host order); each field is
// copied on its own between module memory and the engine's record, so the engine
// never keeps a pointer into the module.
template <typename Field>
void readField(const uint8_t* at, size_t offset, Field* field) {
  // Field can be an array, as with moveDir, where it is deduced as float[3] and 12 bytes are
  // copied. memcpy also avoids any need for the source to be aligned for the field's type.
  std::memcpy(field, at + offset, sizeof(Field));
}
template <typename Field>
void writeField(uint8_t* at, size_t offset, const Field& field) {
  std::memcpy(at + offset, &field, sizeof(Field));
}

// These sizes are the layout shared with the module, so a changed struct must fail to build. 56
// bytes are fourteen words, and the step from mins at 16 to maxs at 28 is exactly three floats.
static_assert(sizeof(botGoal_t) == 56 && offsetof(botGoal_t, mins) == 16 && offsetof(botGoal_t, maxs) == 28 &&
              offsetof(botGoal_t, number) == 44 && offsetof(botGoal_t, flags) == 48);
// 68 bytes are seventeen words. The gap from viewOffset at 24 to client at 40 holds three floats
// and one word for entityNum, and the gap from 48 to 64 holds presenceType and the three view
// angles.
static_assert(sizeof(botMoveInit_t) == 68 && offsetof(botMoveInit_t, velocity) == 12 &&
              offsetof(botMoveInit_t, viewOffset) == 24 && offsetof(botMoveInit_t, client) == 40 &&
              offsetof(botMoveInit_t, thinkTime) == 44 && offsetof(botMoveInit_t, presenceType) == 48 &&
              offsetof(botMoveInit_t, moveFlags) == 64);
// 52 bytes are thirteen words: seven single ones up to and including weapon at 24, then two
// vectors of 12 bytes each, since 28 + 12 + 12 = 52.
static_assert(sizeof(botMoveResult_t) == 52 && offsetof(botMoveResult_t, type) == 4 &&
              offsetof(botMoveResult_t, blocked) == 8 && offsetof(botMoveResult_t, blockEntity) == 12 &&
              offsetof(botMoveResult_t, travelType) == 16 && offsetof(botMoveResult_t, flags) == 20 &&
              offsetof(botMoveResult_t, weapon) == 24);

// A goal argument, or null for a module's null address.
const botGoal_t* optionalGoal(int32_t address, botGoal_t* goal, const char* call) {
  if (address == 0) {
    return nullptr;
  }
  *goal = readGoal(address, call);
  // The pointer returned is the caller's own storage, so that storage must stay in scope until the
  // library call is over. The handlers declare it beside the pointer for this reason.
  return goal;
}

int32_t exportMoveTowardGoal(const int32_t* a) {  // slot 103
  constexpr const char* call = "BotMoveTowardGoal";
  botGoal_t goalStorage;
  const botGoal_t* goal = optionalGoal(a[3], &goalStorage, call);
  // The caller's weapon, direction and view stand unless a move replaces them.
  auto* at = static_cast<uint8_t*>(VM_RecordPointer(module(), a[1], sizeof(botMoveResult_t), call));
  // The record has no initializer, so the nine reads below have to cover all its fields. A new
  // field needs a line in this list and one in the list after the call; leaving out the second
  // would lose what the library stored.
  botMoveResult_t result;
  readField(at, offsetof(botMoveResult_t, failure), &result.failure);
  readField(at, offsetof(botMoveResult_t, type), &result.type);
  readField(at, offsetof(botMoveResult_t, blocked), &result.blocked);
  readField(at, offsetof(botMoveResult_t, blockEntity), &result.blockEntity);
  readField(at, offsetof(botMoveResult_t, travelType), &result.travelType);
  readField(at, offsetof(botMoveResult_t, flags), &result.flags);
  readField(at, offsetof(botMoveResult_t, weapon), &result.weapon);
  readField(at, offsetof(botMoveResult_t, moveDir), &result.moveDir);
  readField(at, offsetof(botMoveResult_t, idealViewAngles), &result.idealViewAngles);
  // The library takes the result record first and then the move state, as the module does. The
  // goal may be null here.
  library().BotMoveTowardGoal(&result, a[2], goal, a[4]);
  // All fields are written back, changed or not. Those the library left alone return the values
  // read above, so the module sees no difference in them.
  writeField(at, offsetof(botMoveResult_t, failure), result.failure);
  writeField(at, offsetof(botMoveResult_t, type), result.type);
  writeField(at, offsetof(botMoveResult_t, blocked), result.blocked);
  writeField(at, offsetof(botMoveResult_t, blockEntity), result.blockEntity);
  writeField(at, offsetof(botMoveResult_t, travelType), result.travelType);
  writeField(at, offsetof(botMoveResult_t, flags), result.flags);
  writeField(at, offsetof(botMoveResult_t, weapon), result.weapon);
  writeField(at, offsetof(botMoveResult_t, moveDir), result.moveDir);
  writeField(at, offsetof(botMoveResult_t, idealViewAngles), result.idealViewAngles);
  return 0;
}

int32_t exportMoveAlongDirection(const int32_t* a) {  // slot 104
  float dir[3];
  // The direction is required and copied before the call. The speed that follows is a float's
  // bits, and the last argument is a plain integer.
  requiredVec(a[2], dir, "BotMoveAlongDirection");
  return library().BotMoveAlongDirection(a[1], dir, asFloat(a[3]), a[4]);
}

int32_t exportMoveRoutingArea(const int32_t* a) {  // slot 107
  float origin[3];
  return library().BotMoveRoutingArea(requiredVec(a[1], origin, "BotMoveRoutingArea"), a[2]);
}

// The target is written back whole; a query that finds none leaves its old value.
int32_t exportMoveLookTarget(const int32_t* a) {  // slot 108
  constexpr const char* call = "BotMoveLookTarget";
  botGoal_t goalStorage;
  const botGoal_t* goal = optionalGoal(a[2], &goalStorage, call);
  float target[3];
  // The old target is read first, which both checks the address and gives the local the value that
  // is written back if the library stores nothing.
  requiredVec(a[5], target, call);
  const int32_t result = library().BotMoveLookTarget(a[1], goal, a[3], asFloat(a[4]), target);
  writeRecord(a[5], target, call);
  return result;
}

int32_t exportMoveFirstVisiblePoint(const int32_t* a) {  // slot 109
  constexpr const char* call = "BotMoveFirstVisiblePoint";
  float origin[3];
  requiredVec(a[1], origin, call);
  botGoal_t goalStorage;
  const botGoal_t* goal = optionalGoal(a[3], &goalStorage, call);
  float target[3];
  // The target is an input as well as an output, as in the look target call: a search without a
  // result hands the module's own three floats back to it.
  requiredVec(a[5], target, call);
  const int32_t result = library().BotMoveFirstVisiblePoint(origin, a[2], goal, a[4], target);
  writeRecord(a[5], target, call);
  return result;
}

int32_t exportMoveNewState(const int32_t*) { return library().BotMoveNewState(); }  // slot 110

int32_t exportMoveSeedState(const int32_t* a) {  // slot 112
  // The record is only read, so nothing is written back to the module.
  const auto* at = static_cast<const uint8_t*>(
      VM_RecordPointer(module(), a[2], sizeof(botMoveInit_t), "BotMoveSeedState"));
  // Left unset, because the nine reads below cover it: three vectors, four single words, the view
  // angles and the flags. A field added to botMoveInit_t without a line here would reach the
  // library with an indeterminate value.
  botMoveInit_t init;
  readField(at, offsetof(botMoveInit_t, origin), &init.origin);
  readField(at, offsetof(botMoveInit_t, velocity), &init.velocity);
  readField(at, offsetof(botMoveInit_t, viewOffset), &init.viewOffset);
  readField(at, offsetof(botMoveInit_t, entityNum), &init.entityNum);
  readField(at, offsetof(botMoveInit_t, client), &init.client);
  readField(at, offsetof(botMoveInit_t, thinkTime), &init.thinkTime);
  readField(at, offsetof(botMoveInit_t, presenceType), &init.presenceType);
  readField(at, offsetof(botMoveInit_t, viewAngles), &init.viewAngles);
  readField(at, offsetof(botMoveInit_t, moveFlags), &init.moveFlags);
  library().BotMoveSeedState(a[1], &init);
  return 0;
}

// Clearing needs no spot: a null origin stands for the world's origin.
int32_t exportMoveAvoidSpot(const int32_t* a) {  // slot 113
  float origin[3] = {0, 0, 0};
  const float* at = optionalVec(a[2], origin, "BotMoveAvoidSpot");
  // The library is given a real vector in both cases and never a null, so the slot need not handle
  // one. With address 0 it sees the zeros set above.
  library().BotMoveAvoidSpot(a[1], at ? at : origin, asFloat(a[3]), a[4]);
  return 0;
}

// ---- Forecasts, detour goals and movement prediction (slots 18-21) -------------------

int32_t exportForecastRoute(const int32_t* a) {  // slot 18
  constexpr const char* call = "AAS_FORECAST_ROUTE";
  float origin[3];
  requiredVec(a[3], origin, call);
  // The forecast is zeroed because it is written back whatever the result. Fields the library does
  // not set read as 0 in the module, not as their old values.
  navRouteForecast_t forecast{};
  VM_RecordPointer(module(), a[1], sizeof(forecast), call);
  const int32_t result =
      library().AAS_ForecastRoute(&forecast, a[2], origin, a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
  writeRecord(a[1], forecast, call);
  return result;
}

// A 16-bit field in the module's own byte order: host order, except in a module
// whose bytes are mirrored within words, which reads its halves little-endian.
void writeHalf(int32_t address, uint16_t value, const char* call) {
  vm_t* vm = module();
  uint8_t bytes[2];
  // Example with 0x1234: a mirrored module gets the bytes 34 12 on any host. Otherwise the host's
  // own order is copied, which is 34 12 on a little-endian machine and 12 34 on a big-endian one.
  if (vm->bytesMirrored) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
  } else {
    std::memcpy(bytes, &value, sizeof(bytes));
  }
  VM_WriteBytes(vm, address, bytes, sizeof(bytes), call);
}

// Each goal: four words, then three 16-bit fields; the padding is left alone.
int32_t exportFindDetourGoals(const int32_t* a) {  // slot 19
  constexpr const char* call = "AAS_FIND_DETOUR_GOALS";
  float start[3];
  float goal[3];
  requiredVec(a[1], start, call);
  requiredVec(a[3], goal, call);
  // The count is limited to the shared goals array: -1 gives 0, 40 stays 40, and 1000 becomes 256.
  const int32_t count = a[7] < 1 ? 0 : (a[7] > MAX_DETOUR_GOALS ? MAX_DETOUR_GOALS : a[7]);
  // The whole list is checked before the search, at its clamped length. The product is formed in
  // 64 bits.
  VM_CheckRange(module(), a[6], static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(navDetourGoal_t)), call);
  navDetourGoal_t* goals = buffers.goals;
  const int32_t found = library().AAS_FindDetourGoals(start, a[2], goal, a[4], a[5], goals, count, a[8]);
  // The loop is bound by both numbers, so a negative answer writes nothing and one above the count
  // stops at the end of the list. The value returned is still the library's own.
  for (int32_t i = 0; i < found && i < count; i++) {
    // A record is 16 bytes of words, 6 bytes of halves and 2 of padding, so 24 in all, and the
    // goal with i = 2 starts 48 bytes after a[6].
    const int32_t at = a[6] + i * static_cast<int32_t>(sizeof(navDetourGoal_t));
    constexpr int32_t wordBytes = offsetof(navDetourGoal_t, startTravelTime);
    // Only the words go through the engine pointer. The halves are written one by one, because in
    // a mirrored module a raw copy would leave them swapped within their word.
    std::memcpy(VM_RecordPointer(module(), at, wordBytes, call), &goals[i], wordBytes);
    writeHalf(at + offsetof(navDetourGoal_t, startTravelTime), goals[i].startTravelTime, call);
    writeHalf(at + offsetof(navDetourGoal_t, goalTravelTime), goals[i].goalTravelTime, call);
    // The cast keeps the 16 bits unchanged, so a signed value such as -1 crosses as 0xFFFF and the
    // module reads -1 again from its own signed field.
    writeHalf(at + offsetof(navDetourGoal_t, extraTravelTime), static_cast<uint16_t>(goals[i].extraTravelTime), call);
  }
  return found;
}

int32_t exportInLiquid(const int32_t* a) {  // slot 20
  float origin[3];
  return library().AAS_InLiquid(requiredVec(a[1], origin, "AAS_IN_LIQUID"));
}

// The module passes no visualize flag: the prediction draws nothing. The frame time
// is a float.
int32_t exportPredictMovement(const int32_t* a) {  // slot 21
  constexpr const char* call = "AAS_PREDICT_ENTITY_MOVEMENT";
  float origin[3];
  float velocity[3];
  float cmdMove[3];
  // The three vectors are copied first, in the order in which the module passes them: arguments 3,
  // 6 and 7. They are inputs only; the predicted state returns in the record given as argument 1.
  requiredVec(a[3], origin, call);
  requiredVec(a[6], velocity, call);
  requiredVec(a[7], cmdMove, call);
  navMovePrediction_t move{};
  // The result record is checked before the prediction, which can be long work, and the zeroed
  // local is what the library fills.
  VM_RecordPointer(module(), a[1], sizeof(move), call);
  const int32_t result = library().AAS_PredictEntityMovement(&move, a[2], origin, a[4], a[5], velocity, cmdMove, a[8],
                                                             asFloat(a[9]), a[10], a[11], a[12], 0);
  writeRecord(a[1], move, call);
  return result;
}

// ---- The rows ---------------------------------------------------------------------------

// A call that reaches the export table answers 0 while there is none.
template <gameTrapHandler_t Handler>
int32_t viaLibrary(const int32_t* args) {
  // The table is tested on each call and not once at start, so the rows begin to work as soon as
  // set-up supplies it and answer 0 again once it is gone. library() dereferences the pointer
  // without a test, so a handler that uses it must be wrapped in this template.
  return SV_BotExportTable() == nullptr ? 0 : Handler(args);
}

// The left number is the module's call number; the slot numbers noted beside the handlers are
// positions in the export table and follow another order. A handler that uses library() needs
// viaLibrary around it, and a new row must go in its numeric place.
constexpr auto botTraps = std::to_array<gameTrapRow_t>({
    {200, trapLibrarySetup},
    {201, trapLibraryShutdown},
    {202, viaLibrary<exportSetVariable>},
    {203, viaLibrary<exportGetVariable>},
    {204, viaLibrary<exportDefineGlobal>},
    {205, viaLibrary<exportStartFrame>},
    {206, viaLibrary<exportLoadMap>},
    {207, viaLibrary<exportUpdateEntity>},
    {208, viaLibrary<exportSelfTest>},
    {209, trapSnapshotEntity},
    {210, trapNextConsoleMessage},
    {211, trapBotUserCommand},
    {300, viaLibrary<exportEnableRoutingArea>},
    {301, viaLibrary<exportAreasInBox>},
    {302, viaLibrary<exportAreaInfo>},
    {303, viaLibrary<exportEntityInfo>},
    {304, viaLibrary<exportIsReady>},
    {305, viaLibrary<exportPresenceBox>},
    {306, viaLibrary<exportWorldTime>},
    {307, viaLibrary<exportPointAreaNum>},
    {308, viaLibrary<exportTraceAreas>},
    {309, viaLibrary<exportBspContents>},
    {310, viaLibrary<exportNextEntity>},
    {311, viaLibrary<exportEntityValue>},
    {312, viaLibrary<exportEntityVector>},
    {313, viaLibrary<exportEntityFloat>},
    {314, viaLibrary<exportEntityInt>},
    {315, viaLibrary<exportAreaReachability>},
    {316, viaLibrary<exportTravelTime>},
    {317, viaLibrary<exportInLiquid>},
    {318, viaLibrary<exportPredictMovement>},
    {400, viaLibrary<exportActSay>},
    {401, viaLibrary<exportActSayTeam>},
    {402, viaLibrary<exportActCommand>},
    {403, viaLibrary<exportWithTwoInts<&botlibApi_t::BotActAction>>},
    {404, viaLibrary<exportWithInt<&botlibApi_t::BotActGesture>>},
    {405, viaLibrary<exportWithInt<&botlibApi_t::BotActTalk>>},
    {406, viaLibrary<exportWithInt<&botlibApi_t::BotActAttack>>},
    {407, viaLibrary<exportWithInt<&botlibApi_t::BotActUse>>},
    {408, viaLibrary<exportWithInt<&botlibApi_t::BotActRespawn>>},
    {409, viaLibrary<exportWithInt<&botlibApi_t::BotActCrouch>>},
    {410, viaLibrary<exportWithInt<&botlibApi_t::BotActMoveUp>>},
    {411, viaLibrary<exportWithInt<&botlibApi_t::BotActMoveDown>>},
    {412, viaLibrary<exportWithInt<&botlibApi_t::BotActMoveForward>>},
    {413, viaLibrary<exportWithInt<&botlibApi_t::BotActMoveBack>>},
    {414, viaLibrary<exportWithInt<&botlibApi_t::BotActMoveLeft>>},
    {415, viaLibrary<exportWithInt<&botlibApi_t::BotActMoveRight>>},
    {416, viaLibrary<exportWithTwoInts<&botlibApi_t::BotActSelectWeapon>>},
    {417, viaLibrary<exportWithInt<&botlibApi_t::BotActJump>>},
    {418, viaLibrary<exportWithInt<&botlibApi_t::BotActDelayedJump>>},
    {419, viaLibrary<exportActMove>},
    {420, viaLibrary<exportActView>},
    {421, viaLibrary<exportWithInt<&botlibApi_t::BotActEndFrame>>},  // the time is unused
    {422, viaLibrary<exportActGetInput>},
    {423, viaLibrary<exportWithInt<&botlibApi_t::BotActResetInput>>},
    {500, viaLibrary<exportCharLoad>},
    {501, viaLibrary<exportWithInt<&botlibApi_t::BotCharRelease>>},
    {502, viaLibrary<exportCharFloat>},
    {503, viaLibrary<exportCharFloatClamped>},
    {504, viaLibrary<exportCharInt>},
    {505, viaLibrary<exportCharIntClamped>},
    {506, viaLibrary<exportCharString>},
    {507, viaLibrary<exportChatNewState>},
    {508, viaLibrary<exportWithInt<&botlibApi_t::BotChatReleaseState>>},
    {509, viaLibrary<exportChatPush>},
    {510, viaLibrary<exportWithTwoInts<&botlibApi_t::BotChatDropConsoleMessage>>},
    {511, viaLibrary<exportChatPeek>},
    {512, viaLibrary<exportChatCount>},
    {513, viaLibrary<exportChatPickInitial>},
    {514, viaLibrary<exportChatPickReply>},
    {515, viaLibrary<exportChatPendingLength>},
    {516, viaLibrary<exportChatSend>},
    {517, viaLibrary<exportChatFind>},
    {518, viaLibrary<exportChatMatch>},
    {519, viaLibrary<exportMatchVariable>},
    {520, viaLibrary<exportChatCleanWhiteSpace>},
    {521, viaLibrary<exportChatSynonyms>},
    {522, viaLibrary<exportChatReadFile>},
    {523, viaLibrary<exportWithTwoInts<&botlibApi_t::BotChatAssignGender>>},
    {524, viaLibrary<exportChatName>},
    {525, viaLibrary<exportWithInt<&botlibApi_t::BotGoalClearState>>},
    {526, viaLibrary<exportWithInt<&botlibApi_t::BotGoalClearAvoidGoals>>},
    {527, viaLibrary<exportGoalPush>},
    {528, viaLibrary<exportWithInt<&botlibApi_t::BotGoalStackPop>>},
    {529, viaLibrary<exportWithInt<&botlibApi_t::BotGoalClearStack>>},
    {530, viaLibrary<exportWithInt<&botlibApi_t::BotGoalLogAvoidGoals>>},
    {531, viaLibrary<exportWithInt<&botlibApi_t::BotGoalLogStack>>},
    {532, viaLibrary<exportGoalItemName>},
    {533, viaLibrary<exportGoalTop>},
    {534, viaLibrary<exportGoalSecond>},
    {535, viaLibrary<exportPickLongTermItem>},
    {536, viaLibrary<exportPickNearbyItem>},
    {537, viaLibrary<exportGoalReached>},
    {538, viaLibrary<exportItemGoneFromView>},
    {539, viaLibrary<exportFindLevelItem>},
    {540, viaLibrary<exportAvoidTimeLeft>},
    {541, viaLibrary<exportCollectLevelItems>},
    {542, viaLibrary<exportTrackDroppedItems>},
    {543, viaLibrary<exportGoalLoadWeights>},
    {544, viaLibrary<exportWithInt<&botlibApi_t::BotGoalFreeWeights>>},
    {545, viaLibrary<exportGoalSaveWeights>},
    {546, viaLibrary<exportGoalNewState>},
    {547, viaLibrary<exportWithInt<&botlibApi_t::BotGoalReleaseState>>},
    {548, viaLibrary<exportWithInt<&botlibApi_t::BotMoveClearState>>},
    {549, viaLibrary<exportMoveTowardGoal>},
    {550, viaLibrary<exportMoveAlongDirection>},
    {551, viaLibrary<exportWithInt<&botlibApi_t::BotMoveClearAvoidReach>>},
    {552, viaLibrary<exportWithInt<&botlibApi_t::BotMoveEndLastAvoidReach>>},
    {553, viaLibrary<exportMoveRoutingArea>},
    {554, viaLibrary<exportMoveLookTarget>},
    {555, viaLibrary<exportMoveNewState>},
    {556, viaLibrary<exportWithInt<&botlibApi_t::BotMoveReleaseState>>},
    {557, viaLibrary<exportMoveSeedState>},
    {558, viaLibrary<exportWeapBestFight>},
    {559, viaLibrary<exportWeapInfo>},
    {560, viaLibrary<exportWeapLoadWeights>},
    {561, viaLibrary<exportWeapNewState>},
    {562, viaLibrary<exportWithInt<&botlibApi_t::BotWeapReleaseState>>},
    {563, viaLibrary<exportWithInt<&botlibApi_t::BotWeapClearState>>},
    {564, viaLibrary<exportGeneticSelection>},
    {565, viaLibrary<exportGoalBreed>},
    {566, viaLibrary<exportGoalMutate>},
    {567, viaLibrary<exportNextCampSpot>},
    {568, viaLibrary<exportMapLocation>},
    {569, viaLibrary<exportChatInitialCount>},
    {570, viaLibrary<exportChatTake>},
    {571, viaLibrary<exportWithTwoInts<&botlibApi_t::BotGoalDropAvoidGoal>>},
    {572, viaLibrary<exportMoveFirstVisiblePoint>},
    {573, viaLibrary<exportAvoidFor>},
    {574, viaLibrary<exportMoveAvoidSpot>},
    {575, viaLibrary<exportFindDetourGoals>},
    {576, viaLibrary<exportForecastRoute>},
    {577, viaLibrary<exportReachAreaIndex>},
    {578, viaLibrary<exportOpenScript>},
    {579, viaLibrary<exportCloseScript>},
    {580, viaLibrary<exportScriptToken>},
    {581, viaLibrary<exportScriptPosition>},
});

// The library rows are 7 for 202-208, 19 for 300-318, 24 for 400-423 and 82 for 500-581, which
// makes 132. The other five are 200, 201 and 209-211. A row dropped or added by mistake stops the
// build here.
static_assert(botTraps.size() == 5 + 132,
              "five calls the server serves, 132 export slots (121 and 122 are set-up and shutdown)");
// The order is checked at compile time, so a row put in the wrong place is found in the build and
// not when a module makes the call.
static_assert(gameTrapRowsAscend(botTraps, FIRST_BOT_TRAP, GAME_TRAP_COUNT), "bot rows ascend from 200 to 581");

}  // namespace

// The span only views botTraps, which has static storage and so outlives every user. The array
// itself is private to the unnamed namespace, and this is the name other code uses for the rows. A
// constexpr variable has internal linkage by default, so it relies on an earlier extern
// declaration to be visible elsewhere.
constexpr std::span<const gameTrapRow_t> svBotTrapRows(botTraps);
