// The cvar console commands (print, toggle, set/sets/setu/seta, reset, unset,
// cvarlist, cvar_modified, cvar_restart), the bare-name rule of the line executor,
// and the bytecode modules' records and setters.
// May call: the cvar store, the command table and arguments, printing and errors.
#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/completion.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/services.h"
#include "cvar_internal.h"

namespace {

// One column of the listing: the letter shows when the bit is set and a space when it is not, so
// rows stay aligned.
struct flagColumn_t {
  int32_t flag;
  char letter;
};

// The nine columns of cvarlist and cvar_modified, in print order.
constexpr flagColumn_t flagColumns[] = {
    {CVAR_IN_SERVERINFO, 'S'}, {CVAR_IN_SYSTEMINFO, 's'}, {CVAR_IN_USERINFO, 'U'},
    {CVAR_ROM, 'R'},           {CVAR_STARTUP_ONLY, 'I'},  {CVAR_ARCHIVE, 'A'},
    {CVAR_APPLY_ON_RESTART, 'L'}, {CVAR_CHEAT_PROTECTED, 'C'}, {CVAR_USER_CREATED, '?'},
};
// Tied to the ten-byte buffer in printFlagColumns, which holds nine letters and the terminator. A
// new column needs this count and that buffer raised together.
static_assert(sizeof(flagColumns) / sizeof(flagColumns[0]) == 9);

void printFlagColumns(const cvar_t* v) {
  char columns[10];
  int32_t i = 0;
  for (const flagColumn_t& column : flagColumns) {
    columns[i++] = (v->flags & column.flag) ? column.letter : ' ';
  }
  columns[i] = 0;
  Com_PrintMessage("%s", columns);
}

// A null filter accepts every name; the listing commands pass null when no pattern was typed.
bool matchesFilter(const char* filter, const char* name) {
  return !filter || Com_MatchWildcard(filter, name, false);
}

void printVariableOrMissing(const char* name) {
  const cvar_t* v = cvarFind(name);
  if (!v) {
    Com_PrintMessage("Cvar %s does not exist.\n", name);
    return;
  }
  Cvar_PrintOne(v);
}

// The first line of a module's record fill, shared by registration and update.
void fillRecord(moduleCvar_t* record, const cvar_t* v) {
  // Stored before the secret test, so a secret cvar's record also counts as current and
  // Cvar_Update leaves it alone until the next change.
  record->changeCount = v->changeCount;
  // The module can notice through the count that a secret changed, but gets an empty text and
  // zeros instead of the value.
  if (v->flags & CVAR_SECRET) {
    record->text[0] = '\0';
    record->floatValue = 0;
    record->intValue = 0;
    return;
  }
  const size_t length = std::strlen(v->text);
  // The terminator counts: 255 characters give 256 and still fit, while 256 characters raise the
  // error. An overlong text is thus refused instead of being cut short.
  if (length + 1 > static_cast<size_t>(MAX_CVAR_VALUE_STRING)) {
    Com_RaiseError(ERRKIND_DROP, "Cvar_Update: src %s length %u exceeds MAX_CVAR_VALUE_STRING",
                   v->text, static_cast<unsigned>(length));
  }
  K_strncpyz(record->text, v->text, MAX_CVAR_VALUE_STRING);
  record->floatValue = v->floatValue;
  record->intValue = v->intValue;
}

void formatNumber(char* text, int32_t size, float value) {
  // The test must come before the cast, since converting a float outside the 32-bit range is
  // undefined. 3.0 becomes "3" and 0.5 becomes "0.500000".
  if (K_HasNoFraction(value)) {
    Com_sprintf(text, size, "%i", static_cast<int32_t>(value));
  } else {
    Com_sprintf(text, size, "%f", value);
  }
}

// The message is itself passed as the format string with the cvar name as sole argument, so each
// entry needs exactly one %s.
struct moduleFlagRule_t {
  int32_t flag;
  const char* message;
};

// Flags a module may not give a cvar, dropped in this order with these messages.
constexpr moduleFlagRule_t moduleFlagRules[] = {
    {CVAR_USER_CREATED, "^3WARNING: VM tried to set CVAR_USER_CREATED on cvar '%s'\n"},
    {CVAR_SERVER_CREATED, "^3WARNING: VM tried to set CVAR_SERVER_CREATED on cvar '%s'\n"},
    {CVAR_PROTECTED, "^3WARNING: VM tried to set CVAR_PROTECTED on cvar '%s'\n"},
    {CVAR_SECRET, "^3WARNING: VM tried to set CVAR_SECRET on cvar '%s'\n"},
    {CVAR_MODIFIED, "^3WARNING: VM tried to set CVAR_MODIFIED on cvar '%s'\n"},
    {CVAR_NONEXISTENT, "^3WARNING: VM tried to set CVAR_NONEXISTENT on cvar '%s'\n"},
};

}  // namespace

// --- Console commands ---

void Cvar_PrintOne(const cvar_t* v) {
  Com_PrintMessage("\"%s\" is:\"%s^7\"", v->name, v->text);
  // Read-only cvars get no default part. The comparison ignores case, so "ABC" with default "abc"
  // prints as the default here, although cvar_modified, which compares exactly, lists it.
  if (!(v->flags & CVAR_ROM)) {
    if (K_CompareNoCase(v->text, v->defaultText) != 0) {
      Com_PrintMessage(" default:\"%s^7\"", v->defaultText);
    } else {
      Com_PrintMessage(", the default");
    }
  }
  Com_PrintMessage("\n");
  if (v->latchedText) {
    Com_PrintMessage("latched: \"%s\"\n", v->latchedText);
  }
  if (v->helpText) {
    Com_PrintMessage("%s\n", v->helpText);
  }
}

static void Cvar_PrintVariable_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("usage: print <variable>\n");
    return;
  }
  printVariableOrMissing(Cmd_ArgAt(1));
}

// With just a name it flips between 1 and 0; with a list it steps to the value after the current
// one. Each set is unforced, so the setter's protections still apply.
static void Cvar_ToggleCmd_f() {
  const int32_t count = Cmd_ArgCount();
  if (count < 2) {
    Com_PrintMessage("usage: toggle <variable> [value1, value2, ...]\n");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  const cvar_t* v = cvarFind(name);
  if (count == 2) {
    char text[16];
    // A missing cvar counts as zero and is set to 1. Any nonzero value goes to 0, so 0.5 becomes
    // 0, not 1.
    Com_sprintf(text, sizeof(text), "%d", (!v || v->floatValue == 0.0f) ? 1 : 0);
    Cvar_SetWithForce(name, text, 0);
    return;
  }
  if (count == 3) {
    Com_PrintMessage("toggle: nothing to toggle to\n");
    return;
  }
  const char* current = v ? v->text : "";
  // Stops one short of the last value so that i + 1 is a valid argument. For "toggle x a b c" the
  // count is 5 and i takes 2 and 3: a goes to b, b to c. A current value of c matches nothing and
  // wraps to a below. The first match wins, so with "a b a c" the value c is never reached.
  for (int32_t i = 2; i + 1 < count; i++) {
    if (std::strcmp(current, Cmd_ArgAt(i)) == 0) {
      Cvar_SetWithForce(name, Cmd_ArgAt(i + 1), 0);
      return;
    }
  }
  Cvar_SetWithForce(name, Cmd_ArgAt(2), 0);
}

// Shared by set, sets, setu and seta; the word typed as argument 0 decides which flag is added
// after the value is set.
static void Cvar_SetCmd_f() {
  const int32_t count = Cmd_ArgCount();
  const char* command = Cmd_ArgAt(0);
  if (count < 2) {
    Com_PrintMessage("usage: %s <variable> <value>\n", command);
    return;
  }
  if (count == 2) {
    printVariableOrMissing(Cmd_ArgAt(1));
    return;
  }
  // Joining the remaining arguments lets "set x a b" store "a b" without quotes. A refused set
  // still returns the cvar, so the flag step below runs even when the value did not change.
  cvar_t* v = Cvar_SetWithForce(Cmd_ArgAt(1), Cmd_JoinArgsFrom(2), 0);
  if (!v) {
    return;
  }
  // Only the lower-case spelling adds a flag, so "SETA" is a plain set.
  int32_t flag = 0;
  if (std::strlen(command) >= 4) {
    switch (command[3]) {
      case 's': flag = CVAR_IN_SERVERINFO; break;
      case 'u': flag = CVAR_IN_USERINFO; break;
      case 'a': flag = CVAR_ARCHIVE; break;
      default: break;
    }
  }
  // The flag is written straight into the cvar, past the setter, so the shared changed flags must
  // be told here. Repeating the command on a cvar that already has the flag reports nothing more.
  if (flag && !(v->flags & flag)) {
    v->flags |= flag;
    Cvar_AddChangedFlags(flag);
  }
}

static void Cvar_ResetCmd_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("usage: reset <variable>\n");
    return;
  }
  Cvar_SetToDefault(Cmd_ArgAt(1), 0);
}

static void Cvar_UnsetCmd_f() {
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("Usage: %s <varname>\n", Cmd_ArgAt(0));
    return;
  }
  cvar_t* v = cvarFind(Cmd_ArgAt(1));
  if (!v) {
    return;
  }
  // Other cvars may have their pointers held by subsystems, and deletion would leave those
  // dangling. A missing name is ignored silently.
  if (v->flags & CVAR_USER_CREATED) {
    Cvar_Delete(v);
  } else {
    Com_PrintMessage("Error: %s: Variable %s is not user created.\n", Cmd_ArgAt(0), v->name);
  }
}

static void Cvar_ListVariables_f() {
  const char* filter = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
  int32_t total = 0;
  for (const cvar_t* v = cvarListHead(); v; v = v->next) {
    // Counted before the filter, so the total covers the whole store whatever pattern was given.
    // The index count printed after it is a high-water mark and can exceed the total once cvars
    // were deleted.
    total++;
    if (!matchesFilter(filter, v->name)) {
      continue;
    }
    printFlagColumns(v);
    Com_PrintMessage(" %s \"%s\"\n", v->name, v->text);
  }
  Com_PrintMessage("\n%i total cvars\n", total);
  Com_PrintMessage("%i cvar indexes\n", Cvar_IndexCount());
}

static void Cvar_ListChanged_f() {
  const char* filter = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
  int32_t total = 0;
  for (const cvar_t* v = cvarListHead(); v; v = v->next) {
    // A latched value takes precedence: with text "1", default "1" and latched "2", the cvar is
    // listed as "2".
    const char* pending = v->latchedText ? v->latchedText : v->text;
    if (!v->changeCount || std::strcmp(pending, v->defaultText) == 0) {
      continue;
    }
    total++;
    if (!matchesFilter(filter, v->name)) {
      continue;
    }
    printFlagColumns(v);
    Com_PrintMessage(" %s \"%s\", default \"%s\"\n", v->name, pending, v->defaultText);
  }
  Com_PrintMessage("\n%i total modified cvars\n", total);
}

// Passing 0 spares module-created cvars from deletion; user-created ones are still removed.
static void Cvar_RestartCmd_f() { Cvar_RestartAll(0); }

void cvarRegisterCommands() {
  struct commandEntry_t {
    const char* name;
    commandHandler_t handler;
    bool completesVariable;
  };
  static constexpr commandEntry_t commands[] = {
      {"print", Cvar_PrintVariable_f, false}, {"toggle", Cvar_ToggleCmd_f, true},
      {"set", Cvar_SetCmd_f, true},           {"sets", Cvar_SetCmd_f, true},
      {"setu", Cvar_SetCmd_f, true},          {"seta", Cvar_SetCmd_f, true},
      {"reset", Cvar_ResetCmd_f, true},       {"unset", Cvar_UnsetCmd_f, true},
      {"cvarlist", Cvar_ListVariables_f, false}, {"cvar_modified", Cvar_ListChanged_f, false},
      {"cvar_restart", Cvar_RestartCmd_f, false},
  };
  for (const commandEntry_t& entry : commands) {
    Cmd_AddCommand(entry.name, entry.handler);
    if (entry.completesVariable) {
      Cmd_SetCompletion(entry.name, Cvar_CompleteVariableArg);
    }
  }
}

int32_t Cvar_HandleCommand() {
  cvar_t* v = cvarFind(Cmd_ArgAt(0));
  if (!v) {
    return 0;
  }
  if (Cmd_ArgCount() == 1) {
    Cvar_PrintOne(v);
    return 1;
  }
  // Reached only for an existing cvar, so a mistyped bare name never creates one, unlike the set
  // command.
  Cvar_SetWithForce(v->name, Cmd_JoinArgs(), 0);
  return 1;
}

void Cvar_CompleteVariableArg(const char* lineText, int32_t argumentNumber) {
  if (argumentNumber != 2) {
    return;
  }
  // Argument 2 is the word after the command, so "toggle sv_" leaves "sv_" to complete. An unmoved
  // pointer means no command word was skipped.
  const char* rest = K_SkipFields(lineText, 1, " ");
  if (rest == lineText) {
    return;
  }
  Com_CompleteCommandLine(rest, 0, 1);
}

// --- Bytecode modules ---

void Cvar_RegisterForModule(moduleCvar_t* record, const char* name, const char* defaultText,
                            int32_t flags) {
  if ((flags & CVAR_ROM) && (flags & CVAR_ARCHIVE)) {
    flags &= ~CVAR_ROM;
    Com_PrintDevMessage(
        "^3WARNING: Unsetting CVAR_ROM from cvar '%s', since it is also CVAR_ARCHIVE\n", name);
  }
  // Forbidden bits are stripped and registration goes on with the remaining flags instead of
  // failing.
  for (const moduleFlagRule_t& rule : moduleFlagRules) {
    if (flags & rule.flag) {
      flags &= ~rule.flag;
      Com_PrintDevMessage(rule.message, name);
    }
  }

  cvar_t* v = cvarFind(name);
  // The existing cvar stays untouched, but v is kept, so the record below is still filled with its
  // current value.
  if (v && (v->flags & CVAR_PROTECTED)) {
    Com_PrintDevMessage("^3WARNING: VM tried to register protected cvar '%s' with value '%s'%s\n",
                        name, defaultText, (flags & ~v->flags) ? " and new flags" : "");
  } else {
    // The added flag lets a restart that includes module cvars delete this one, and makes a full
    // table return null instead of being fatal.
    v = Cvar_Get(name, defaultText, flags | CVAR_MODULE_CREATED);
  }
  if (!record) {
    return;
  }
  if (!v) {
    // The store refused (full table) and said so. A handle no slot has makes the
    // module's next update a drop error instead of mirroring some other cvar.
    record->handle = -1;
    record->changeCount = -1;
    return;
  }
  // The handle is the distance from the first slot, which is what cvarSlot turns back into a
  // pointer in Cvar_Update.
  record->handle = static_cast<int32_t>(v - cvarSlot(0));
  record->changeCount = -1;
  if (static_cast<uint32_t>(record->handle) >= static_cast<uint32_t>(Cvar_IndexCount())) {
    Com_RaiseError(ERRKIND_DROP, "Cvar_Update: handle out of range");
  }
  if (v->text && v->changeCount != -1) {
    fillRecord(record, v);
  }
}

void Cvar_Update(moduleCvar_t* record) {
  // The handle comes from module memory and may hold anything. As unsigned, -1 becomes 4294967295,
  // so one comparison rejects both negative and too large values. The slot is used right after, so
  // the error call must not return.
  if (static_cast<uint32_t>(record->handle) >= static_cast<uint32_t>(Cvar_IndexCount())) {
    Com_RaiseError(ERRKIND_DROP, "Cvar_Update: handle out of range");
  }
  const cvar_t* v = cvarSlot(record->handle);
  // Equal counts mean the record is current, which keeps frequent polling cheap. A slot without
  // text leaves the record as it was.
  if (!v->text || v->changeCount == record->changeCount) {
    return;
  }
  fillRecord(record, v);
}

void Cvar_AssignStringFromModule(const char* name, const char* value) {
  const cvar_t* v = cvarFind(name);
  if (v && (v->flags & CVAR_PROTECTED)) {
    // A null value cannot be printed with %s, so it gets its own message.
    if (value) {
      Com_RaiseError(ERRKIND_DROP, "Restricted source tried to set \"%s\" to \"%s\"", name, value);
    }
    Com_RaiseError(ERRKIND_DROP, "Restricted source tried to modify \"%s\"", name);
  }
  cvarSetFromOutside(name, value, 1);
}

void Cvar_AssignNumberFromModule(const char* name, float value) {
  char text[64];  // "%f" of the largest floats needs 47 characters
  // Formatted before the protection check because the error message quotes the text.
  formatNumber(text, sizeof(text), value);
  const cvar_t* v = cvarFind(name);
  if (v && (v->flags & CVAR_PROTECTED)) {
    Com_RaiseError(ERRKIND_DROP, "Restricted source tried to set \"%s\" to \"%s\"", name, text);
  }
  cvarSetFromOutside(name, text, 1);
}
