// Console variables: the fixed table of named settings, their registration, the
// setter with its protections, ranges, restart, info-string building and the text of
// the archived "seta" lines; the console commands over them and the modules' records.
// May call: the error routine and printing (common.h), info strings, string helpers,
// the zone for texts, and the command table for the console commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Flag bits of a cvar. The values are shared with the bytecode modules.
enum cvarFlags_t : int32_t {
  CVAR_ARCHIVE = 0x1,
  CVAR_IN_USERINFO = 0x2,
  CVAR_IN_SERVERINFO = 0x4,
  CVAR_IN_SYSTEMINFO = 0x8,
  CVAR_STARTUP_ONLY = 0x10,
  CVAR_APPLY_ON_RESTART = 0x20,
  CVAR_ROM = 0x40,
  CVAR_USER_CREATED = 0x80,
  CVAR_TRANSIENT = 0x100,
  CVAR_CHEAT_PROTECTED = 0x200,
  CVAR_KEEP_ON_RESTART = 0x400,
  CVAR_SERVER_CREATED = 0x800,
  CVAR_MODULE_CREATED = 0x1000,
  CVAR_PROTECTED = 0x2000,
  // The value is a secret (a password): bytecode modules never see it, and a module
  // may neither set the flag nor the cvar.
  CVAR_SECRET = 0x4000,
  CVAR_MODIFIED = 0x40000000,
  CVAR_NONEXISTENT = static_cast<int32_t>(0x80000000u),
};

inline constexpr int32_t CVAR_TABLE_SIZE = 2048;
inline constexpr int32_t CVAR_HASH_SIZE = 256;
// Longest text a module's record can hold, terminator included.
inline constexpr int32_t MAX_CVAR_VALUE_STRING = 256;

// One table slot. Subsystems keep the pointer and read text, intValue, floatValue,
// changed and changeCount directly; the pointer stays valid until the cvar is deleted.
struct cvar_t {
  char* name;         // spelling of the first registration; lookups ignore case
  char* text;         // current value
  char* defaultText;
  char* latchedText;  // value waiting for the owner's next registration, or null
  int32_t flags;
  int32_t changed;      // 1 at creation and every change; watchers clear it
  int32_t changeCount;  // 1 at creation, +1 at every change
  float floatValue;
  int32_t intValue;
  int32_t hasRange;
  int32_t integralOnly;
  float minValue;
  float maxValue;
  char* helpText;  // or null
  cvar_t* next;    // all-variables list, most recently created first
  cvar_t* prev;
  cvar_t* bucketNext;
  cvar_t* bucketPrev;
  int32_t bucket;
};

// A module's view of one cvar, in module memory (host byte order, 272 bytes).
struct moduleCvar_t {
  int32_t handle;       // slot index in the cvar table
  int32_t changeCount;  // -1 until first filled
  float floatValue;
  int32_t intValue;
  char text[MAX_CVAR_VALUE_STRING];
};
static_assert(sizeof(moduleCvar_t) == 272, "module record layout");
static_assert(offsetof(moduleCvar_t, handle) == 0);
static_assert(offsetof(moduleCvar_t, changeCount) == 4);
static_assert(offsetof(moduleCvar_t, floatValue) == 8);
static_assert(offsetof(moduleCvar_t, intValue) == 12);
static_assert(offsetof(moduleCvar_t, text) == 16);
static_assert(std::is_trivially_copyable_v<moduleCvar_t>);

// --- Start-up, registration and lookup ---

// Empties the store (giving back the texts of an earlier start-up), creates
// "sv_cheats" ("1", ROM | SYSTEMINFO) and registers the cvar console commands.
// Needs the small zone.
void Cvar_Startup();
// Finds or registers a cvar and merges flags, default and a pending latched value.
// Null name or default: fatal. A name holding '\\', '"', ';' or a byte <= 32 (or an
// empty name) is reported and "BADNAME" used instead. Full table: fatal for the
// engine's own registrations; for user-, server- or module-created cvars (and during
// error handling) a warning and null.
cvar_t* Cvar_Get(const char* name, const char* defaultText, int32_t flags);
// Attaches a range and re-sets the cvar to its own text, correcting it with warnings.
void Cvar_LimitRange(cvar_t* cvar, int32_t integralOnly, float minValue, float maxValue);
// Keeps a copy of the help text; a null or empty text is ignored.
void Cvar_AttachHelp(cvar_t* cvar, const char* text);
// Calls `callback` with every cvar name, most recently created first.
void Cvar_ForEachName(void (*callback)(const char* name));
// Bucket 0..255 of a name: sum of lower-cased bytes times (position + 119), low 8 bits.
int32_t Cvar_HashName(const char* name);

// --- Reading by name (a missing name gives 0, 0, "", or CVAR_NONEXISTENT) ---

float Cvar_ReadFloat(const char* name);
int32_t Cvar_ReadInteger(const char* name);
const char* Cvar_ReadString(const char* name);
// Copies the text into buffer (an empty text when missing); nothing when size < 1.
void Cvar_ReadStringInto(const char* name, char* buffer, int32_t size);
// The stored flags, plus CVAR_MODIFIED while `changed` is set.
int32_t Cvar_ReadFlags(const char* name);

// --- Setting ---

// The one setter. A null value means the default. Without force the read-only,
// start-up-only, cheat and latch rules apply (a refused set still returns the cvar).
// A missing cvar is created (user-created when not forced); null when value is null.
cvar_t* Cvar_SetWithForce(const char* name, const char* value, int32_t force);
cvar_t* Cvar_AssignString(const char* name, const char* value);      // forced
cvar_t* Cvar_AssignStringSoft(const char* name, const char* value);  // not forced
// Forced set of the value as "%i" when it is whole (and fits 32 bits), else "%f".
void Cvar_AssignNumber(const char* name, float value);
void Cvar_SetToDefault(const char* name, int32_t force);
void Cvar_ForceDefault(const char* name);
void Cvar_RestoreDefault(const char* name);
// Drops latched values of cheat-protected cvars and forces them to their defaults.
void Cvar_ResetCheatVariables();
// Validates text against the cvar's range: returns text itself when it passes, else
// the corrected text in a static 256-byte buffer (valid until the next call).
const char* Cvar_CheckValue(cvar_t* cvar, const char* text, int32_t warn);

// --- Whole store ---

// Frees the cvar's texts, unlinks it and frees its slot; its flags join the changed flags.
void Cvar_Delete(cvar_t* cvar);
// Deletes user-created cvars (and module-created ones when asked) and resets the
// rest, except KEEP_ON_RESTART, ROM and STARTUP_ONLY cvars, without force.
void Cvar_RestartAll(int32_t includeModuleCvars);
// Info string of all cvars having a flag of mask: 1024 bytes, oldest first, empty
// values left out. Static buffer, valid until the next call.
const char* Cvar_BuildInfoString(int32_t mask);
// The same in 8192 bytes, most recently created first, empty values kept.
const char* Cvar_BuildBigInfoString(int32_t mask);
// Cvar_BuildInfoString copied into buffer; nothing when size < 1.
void Cvar_CopyInfoString(int32_t mask, char* buffer, int32_t size);

// Receives each "seta" line of Cvar_WriteArchived (line end included, not 0-terminated
// at length). The configuration writer passes one that writes to its open file.
using cvarLineWriter_t = void (*)(void* context, const char* line, int32_t length);
// Writes "seta name \"value\"\n" for every archived cvar (the latched value when one is
// pending), most recently created first. Lines over 1024 characters, and cvars whose
// name or value could not be read back as the same single command, are left out
// with a warning.
void Cvar_WriteArchived(cvarLineWriter_t writer, void* context);

// --- Shared change flags ---

// OR of the flags of every cvar changed (or registered) since the bits were cleared.
int32_t Cvar_ChangedFlags();
void Cvar_AddChangedFlags(int32_t bits);
void Cvar_ClearChangedFlags(int32_t bits);
// Highest slot index ever used plus one.
int32_t Cvar_IndexCount();

// --- Console side ---

// For the line executor: argument 0 names a cvar -> prints it (no more arguments) or
// sets it without force to the joined arguments; returns 1. Else 0.
int32_t Cvar_HandleCommand();
// Prints "\"name\" is:\"text^7\"", the default part, a pending latch and the help.
void Cvar_PrintOne(const cvar_t* cvar);
// Completion of a cvar-name argument: for argument 2 skips the command word and
// offers cvar names through the edit-line completion (nothing to offer to until
// the edit line exists).
void Cvar_CompleteVariableArg(const char* lineText, int32_t argumentNumber);

// --- Bytecode modules (record pointers already translated into module memory) ---

// Registers a cvar for a module (flags it may not set are removed; a protected cvar
// is not re-registered) and fills the record when given. Drop error on a bad handle
// or a text too long for the record.
void Cvar_RegisterForModule(moduleCvar_t* record, const char* name, const char* defaultText,
                            int32_t flags);
// Refreshes the record when its cvar changed. Drop error on a handle out of range or
// a text too long for the record.
void Cvar_Update(moduleCvar_t* record);
// Forced set for a module; drop error on a CVAR_PROTECTED cvar. A full table is a
// warning, never fatal.
void Cvar_AssignStringFromModule(const char* name, const char* value);
void Cvar_AssignNumberFromModule(const char* name, float value);
