// The cvar store: fixed table, name hash, registration, the setter and its
// protections, range validation, deletion and restart, info-string building and the
// archived "seta" lines. Console commands and module records live in cvarcmds.cpp.
// May call: the error routine and printing, info strings, string helpers, the zone.
#include "core/cvar.h"

#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/info.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "cvar_internal.h"

namespace {

constexpr int32_t VALIDATED_TEXT_SIZE = 256;
constexpr int32_t ARCHIVE_LINE_SIZE = 1024;
constexpr int32_t CREATOR_FLAGS = CVAR_USER_CREATED | CVAR_SERVER_CREATED | CVAR_MODULE_CREATED;

struct cvarState_t {
  cvar_t table[CVAR_TABLE_SIZE];
  cvar_t* hash[CVAR_HASH_SIZE];
  cvar_t* allVariables;
  int32_t indexCount;
  int32_t changedFlags;
  cvar_t* cheatsVar;
  char validatedText[VALIDATED_TEXT_SIZE];
  char infoString[MAX_STRING_CHARS];
  char bigInfoString[BIG_INFO_STRING];
};

cvarState_t cvar;

// Texts are small-zone copies; the store frees each one when it is replaced.
char* copyText(const char* text) { return Z_DuplicateString(text); }

void freeText(char* text) {
  if (text) {
    Z_Free(text);
  }
}

void freeTexts(cvar_t* v) {
  freeText(v->name);
  freeText(v->text);
  freeText(v->latchedText);
  freeText(v->defaultText);
  freeText(v->helpText);
}

// Copies first, so `text` may be (part of) the old value.
void replaceText(char** slot, const char* text) {
  char* copy = copyText(text);
  freeText(*slot);
  *slot = copy;
}

// atof and atoi readings, with values beyond float or int32 range pinned to the
// nearest representable one instead of the undefined conversion.
float readFloat(const char* text) {
  const double value = std::atof(text);
  if (std::isnan(value)) {
    return NAN;
  }
  if (value > FLT_MAX) {
    return INFINITY;
  }
  if (value < -FLT_MAX) {
    return -INFINITY;
  }
  return static_cast<float>(value);
}

int32_t readInteger(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) {
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

void readNumbers(cvar_t* v) {
  v->floatValue = readFloat(v->text);
  v->intValue = readInteger(v->text);
}

// Blanks and control bytes would split the name when a "seta" line is read back, and
// the other three would end or break the command.
bool validName(const char* name) {
  if (!name || !*name) {
    return false;
  }
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
    if (*p <= ' ' || *p == '\\' || *p == '"' || *p == ';') {
      return false;
    }
  }
  return true;
}

const char* checkedName(const char* name) {
  if (validName(name)) {
    return name;
  }
  Com_PrintMessage("invalid cvar name string: %s\n", name ? name : "");
  return "BADNAME";
}

bool hasFraction(float x) { return std::isfinite(x) && x != std::trunc(x); }

int32_t lowestFreeSlot() {
  for (int32_t i = 0; i < cvar.indexCount; i++) {
    if (!cvar.table[i].name) {
      return i;
    }
  }
  return cvar.indexCount < CVAR_TABLE_SIZE ? cvar.indexCount : -1;
}

cvar_t* createVar(const char* name, const char* defaultText, int32_t flags, bool engineSource) {
  const int32_t slot = lowestFreeSlot();
  if (slot < 0) {
    if (Com_InErrorHandling()) {
      return nullptr;
    }
    if (!engineSource) {
      // A server's system info or a module can name thousands of cvars; that
      // must cost them the cvar, not end the program.
      Com_PrintMessage("^3WARNING: too many cvars, cannot create \"%s\"\n", name);
      return nullptr;
    }
    Com_RaiseError(ERRKIND_FATAL, "Error: Too many cvars, cannot create a new one!");
  }
  if (slot + 1 > cvar.indexCount) {
    cvar.indexCount = slot + 1;
  }
  cvar_t* v = &cvar.table[slot];
  v->name = copyText(name);
  v->text = copyText(defaultText);
  v->defaultText = copyText(defaultText);
  v->latchedText = nullptr;
  v->helpText = nullptr;
  v->changed = 1;
  v->changeCount = 1;
  v->hasRange = 0;
  v->integralOnly = 0;
  v->minValue = 0;
  v->maxValue = 0;
  v->flags = flags;
  readNumbers(v);

  v->prev = nullptr;
  v->next = cvar.allVariables;
  if (cvar.allVariables) {
    cvar.allVariables->prev = v;
  }
  cvar.allVariables = v;

  v->bucket = Cvar_HashName(name);
  v->bucketPrev = nullptr;
  v->bucketNext = cvar.hash[v->bucket];
  if (v->bucketNext) {
    v->bucketNext->bucketPrev = v;
  }
  cvar.hash[v->bucket] = v;

  cvar.changedFlags |= flags;
  return v;
}

// Registration. engineSource is false for texts that a server or module supplied;
// the creator flags say the same for direct calls.
cvar_t* getVar(const char* name, const char* defaultText, int32_t flags, bool engineSource) {
  if (!name || !defaultText) {
    Com_RaiseError(ERRKIND_FATAL, "Cvar_Get: NULL parameter");
  }
  name = checkedName(name);
  cvar_t* v = cvarFind(name);
  if (!v) {
    return createVar(name, defaultText, flags, engineSource && !(flags & CREATOR_FLAGS));
  }

  if (v->hasRange) {
    defaultText = Cvar_CheckValue(v, defaultText, 0);
  }
  if ((v->flags & CVAR_MODULE_CREATED) && !(flags & CVAR_MODULE_CREATED)) {
    v->flags &= ~CVAR_MODULE_CREATED;  // the engine owns it from now on
  } else if (!(v->flags & CVAR_MODULE_CREATED) && (flags & CVAR_MODULE_CREATED)) {
    flags &= ~CVAR_MODULE_CREATED;  // a module cannot claim an engine cvar
  }
  if (v->flags & CVAR_USER_CREATED) {
    v->flags &= ~CVAR_USER_CREATED;
    replaceText(&v->defaultText, defaultText);
    if (flags & CVAR_ROM) {
      // A read-only registration must win over what the user set before it.
      replaceText(&v->latchedText, defaultText);
    }
  }
  if ((v->flags & CVAR_SERVER_CREATED) && !(flags & CVAR_SERVER_CREATED)) {
    v->flags &= ~CVAR_SERVER_CREATED;
  } else if (!(v->flags & CVAR_SERVER_CREATED) && (flags & CVAR_SERVER_CREATED)) {
    flags &= ~CVAR_SERVER_CREATED;
  }
  // Only flags the cvar gains count as a change: a server registering its archived
  // rate cvars again for every client made the configuration file be rewritten
  // every frame.
  const int32_t gained = flags & ~v->flags;
  v->flags |= flags;

  if (!v->defaultText[0]) {
    replaceText(&v->defaultText, defaultText);
  } else if (defaultText[0] && std::strcmp(defaultText, v->defaultText) != 0) {
    Com_PrintDevMessage("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", v->name,
                        v->defaultText, defaultText);
  }

  if (v->latchedText) {
    char* latched = v->latchedText;
    v->latchedText = nullptr;
    Cvar_SetWithForce(v->name, latched, 1);
    freeText(latched);
  }
  cvar.changedFlags |= gained;
  return v;
}

cvar_t* setVar(const char* name, const char* value, int32_t force, bool engineSource) {
  name = checkedName(name);
  cvar_t* v = cvarFind(name);
  if (!v) {
    if (!value) {
      return nullptr;
    }
    return getVar(name, value, force ? 0 : CVAR_USER_CREATED, engineSource);
  }

  if (!value) {
    value = v->defaultText;
  }
  if (v->hasRange) {
    value = Cvar_CheckValue(v, value, 1);
  }
  if ((v->flags & CVAR_APPLY_ON_RESTART) && v->latchedText) {
    if (std::strcmp(value, v->text) == 0) {
      freeText(v->latchedText);
      v->latchedText = nullptr;
      return v;
    }
    if (std::strcmp(value, v->latchedText) == 0) {
      return v;
    }
  } else if (std::strcmp(value, v->text) == 0) {
    return v;
  }

  cvar.changedFlags |= v->flags;

  if (force) {
    freeText(v->latchedText);
    v->latchedText = nullptr;
  } else {
    if (v->flags & CVAR_ROM) {
      Com_PrintMessage("%s is read only.\n", name);
      return v;
    }
    if (v->flags & CVAR_STARTUP_ONLY) {
      Com_PrintMessage("%s is write protected.\n", name);
      return v;
    }
    if ((v->flags & CVAR_CHEAT_PROTECTED) && (!cvar.cheatsVar || cvar.cheatsVar->intValue == 0)) {
      Com_PrintMessage("%s is cheat protected.\n", name);
      return v;
    }
    if (v->flags & CVAR_APPLY_ON_RESTART) {
      const char* pending = v->latchedText ? v->latchedText : v->text;
      if (std::strcmp(value, pending) == 0) {
        return v;
      }
      replaceText(&v->latchedText, value);
      Com_PrintMessage("%s will be changed upon restarting.\n", name);
      v->changed = 1;
      v->changeCount++;
      return v;
    }
  }

  if (std::strcmp(value, v->text) == 0) {
    return v;
  }
  v->changed = 1;
  v->changeCount++;
  replaceText(&v->text, value);
  readNumbers(v);
  return v;
}

// Appends to a warning being put together; the pieces never exceed the buffer by
// much, and a cut warning is still a warning.
void appendText(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void appendText(char* buffer, size_t size, const char* format, ...) {
  const size_t used = std::strlen(buffer);
  if (used + 1 >= size) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + used, size - used, format, args);
  va_end(args);
}

// Names and values that read back as the same single "seta" command. Block and line
// comment markers in a name would swallow the following lines; a quote or a line
// break in a value would end the quoted argument and let the rest run as commands.
bool archiveSafeName(const char* name) {
  return validName(name) && !std::strstr(name, "//") && !std::strstr(name, "/*");
}

bool archiveSafeValue(const char* value) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; p++) {
    if (*p < ' ' || *p == '"') {
      return false;
    }
  }
  return true;
}

}  // namespace

// --- Folder-private access ---

cvar_t* cvarFind(const char* name) {
  if (!name) {
    return nullptr;
  }
  for (cvar_t* v = cvar.hash[Cvar_HashName(name)]; v; v = v->bucketNext) {
    if (K_CompareNoCase(name, v->name) == 0) {
      return v;
    }
  }
  return nullptr;
}

cvar_t* cvarSlot(int32_t index) { return &cvar.table[index]; }

cvar_t* cvarListHead() { return cvar.allVariables; }

cvar_t* cvarSetFromOutside(const char* name, const char* value, int32_t force) {
  return setVar(name, value, force, false);
}

// --- Start-up, registration and lookup ---

void Cvar_Startup() {
  // Only a second start-up in one process (tests) finds texts to give back.
  for (int32_t i = 0; i < cvar.indexCount; i++) {
    freeTexts(&cvar.table[i]);
  }
  std::memset(&cvar, 0, sizeof(cvar));
  cvar.cheatsVar = Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_IN_SYSTEMINFO);
  cvarRegisterCommands();
}

cvar_t* Cvar_Get(const char* name, const char* defaultText, int32_t flags) {
  return getVar(name, defaultText, flags, true);
}

void Cvar_LimitRange(cvar_t* v, int32_t integralOnly, float minValue, float maxValue) {
  v->hasRange = 1;
  v->integralOnly = integralOnly;
  v->minValue = minValue;
  v->maxValue = maxValue;
  Cvar_SetWithForce(v->name, v->text, 1);
}

void Cvar_AttachHelp(cvar_t* v, const char* text) {
  if (!text || !*text) {
    return;
  }
  replaceText(&v->helpText, text);
}

void Cvar_ForEachName(void (*callback)(const char* name)) {
  for (cvar_t* v = cvar.allVariables; v; v = v->next) {
    callback(v->name);
  }
}

int32_t Cvar_HashName(const char* name) {
  uint32_t sum = 0;
  for (uint32_t i = 0; name[i]; i++) {
    uint32_t c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    sum += c * (i + 119);
  }
  return static_cast<int32_t>(sum & (CVAR_HASH_SIZE - 1));
}

// --- Reading by name ---

float Cvar_ReadFloat(const char* name) {
  const cvar_t* v = cvarFind(name);
  return v ? v->floatValue : 0.0f;
}

int32_t Cvar_ReadInteger(const char* name) {
  const cvar_t* v = cvarFind(name);
  return v ? v->intValue : 0;
}

const char* Cvar_ReadString(const char* name) {
  const cvar_t* v = cvarFind(name);
  return v ? v->text : "";
}

void Cvar_ReadStringInto(const char* name, char* buffer, int32_t size) {
  if (size < 1) {
    return;  // a module asking for nothing gets nothing, not a fatal copy error
  }
  const cvar_t* v = cvarFind(name);
  K_strncpyz(buffer, v ? v->text : "", size);
}

int32_t Cvar_ReadFlags(const char* name) {
  const cvar_t* v = cvarFind(name);
  if (!v) {
    return CVAR_NONEXISTENT;
  }
  return v->changed ? (v->flags | CVAR_MODIFIED) : v->flags;
}

// --- Setting ---

cvar_t* Cvar_SetWithForce(const char* name, const char* value, int32_t force) {
  return setVar(name, value, force, true);
}

cvar_t* Cvar_AssignString(const char* name, const char* value) {
  return Cvar_SetWithForce(name, value, 1);
}

cvar_t* Cvar_AssignStringSoft(const char* name, const char* value) {
  return Cvar_SetWithForce(name, value, 0);
}

void Cvar_AssignNumber(const char* name, float value) {
  // "%f" of the largest floats takes 47 characters, more than the 32 a small
  // buffer would keep, and a cut number would be a different value.
  char text[64];
  if (K_HasNoFraction(value)) {
    Com_sprintf(text, sizeof(text), "%i", static_cast<int32_t>(value));
  } else {
    Com_sprintf(text, sizeof(text), "%f", value);
  }
  Cvar_SetWithForce(name, text, 1);
}

void Cvar_SetToDefault(const char* name, int32_t force) { Cvar_SetWithForce(name, nullptr, force); }

void Cvar_ForceDefault(const char* name) { Cvar_SetWithForce(name, nullptr, 1); }

void Cvar_RestoreDefault(const char* name) { Cvar_SetWithForce(name, nullptr, 0); }

void Cvar_ResetCheatVariables() {
  for (cvar_t* v = cvar.allVariables; v; v = v->next) {
    if (!(v->flags & CVAR_CHEAT_PROTECTED)) {
      continue;
    }
    freeText(v->latchedText);
    v->latchedText = nullptr;
    if (std::strcmp(v->text, v->defaultText) != 0) {
      Cvar_SetWithForce(v->name, v->defaultText, 1);
    }
  }
}

const char* Cvar_CheckValue(cvar_t* v, const char* text, int32_t warn) {
  char warning[512] = "";
  bool corrected = false;
  float x;
  // NaN passes every range compare, so it counts as not numeric.
  if (K_IsNumeric(text) && !std::isnan(readFloat(text))) {
    x = readFloat(text);
    if (v->integralOnly && hasFraction(x)) {
      x = std::trunc(x);
      corrected = true;
      if (warn) {
        appendText(warning, sizeof(warning), "WARNING: cvar '%s' must be integral", v->name);
      }
    }
  } else {
    if (warn) {
      appendText(warning, sizeof(warning), "WARNING: cvar '%s' must be numeric", v->name);
    }
    x = readFloat(v->defaultText);
    corrected = true;
  }

  const char* side = nullptr;
  float limit = 0;
  // Written so that a NaN (a default text of "nan") counts as below the minimum.
  if (!(x >= v->minValue)) {
    side = "min";
    limit = v->minValue;
  } else if (x > v->maxValue) {
    side = "max";
    limit = v->maxValue;
  } else if (!corrected) {
    return text;
  }
  if (side) {
    x = limit;
    if (warn) {
      if (warning[0]) {
        appendText(warning, sizeof(warning), " and is");
      } else {
        appendText(warning, sizeof(warning), "WARNING: cvar '%s'", v->name);
      }
      if (K_HasNoFraction(limit)) {
        appendText(warning, sizeof(warning), " out of range (%s %d)", side, static_cast<int32_t>(limit));
      } else {
        appendText(warning, sizeof(warning), " out of range (%s %f)", side, limit);
      }
    }
  }

  if (K_HasNoFraction(x)) {
    Com_sprintf(cvar.validatedText, sizeof(cvar.validatedText), "%d", static_cast<int32_t>(x));
  } else {
    Com_sprintf(cvar.validatedText, sizeof(cvar.validatedText), "%f", x);
  }
  if (warn) {
    appendText(warning, sizeof(warning), ", setting to %s\n", cvar.validatedText);
    Com_PrintMessage("%s", warning);
  }
  return cvar.validatedText;
}

// --- Whole store ---

void Cvar_Delete(cvar_t* v) {
  cvar.changedFlags |= v->flags;
  freeTexts(v);

  if (v->prev) {
    v->prev->next = v->next;
  } else {
    cvar.allVariables = v->next;
  }
  if (v->next) {
    v->next->prev = v->prev;
  }
  if (v->bucketPrev) {
    v->bucketPrev->bucketNext = v->bucketNext;
  } else {
    cvar.hash[v->bucket] = v->bucketNext;
  }
  if (v->bucketNext) {
    v->bucketNext->bucketPrev = v->bucketPrev;
  }
  if (cvar.cheatsVar == v) {
    cvar.cheatsVar = nullptr;
  }
  std::memset(v, 0, sizeof(*v));
}

void Cvar_RestartAll(int32_t includeModuleCvars) {
  cvar_t* next;
  for (cvar_t* v = cvar.allVariables; v; v = next) {
    next = v->next;
    if ((v->flags & CVAR_USER_CREATED) || (includeModuleCvars && (v->flags & CVAR_MODULE_CREATED))) {
      Cvar_Delete(v);
      continue;
    }
    if (!(v->flags & (CVAR_KEEP_ON_RESTART | CVAR_ROM | CVAR_STARTUP_ONLY))) {
      Cvar_SetWithForce(v->name, nullptr, 0);
    }
  }
}

const char* Cvar_BuildInfoString(int32_t mask) {
  cvar.infoString[0] = 0;
  for (cvar_t* v = cvar.allVariables; v; v = v->next) {
    if (v->name && (v->flags & mask)) {
      Info_SetValueForKey(cvar.infoString, v->name, v->text);
    }
  }
  return cvar.infoString;
}

const char* Cvar_BuildBigInfoString(int32_t mask) {
  cvar.bigInfoString[0] = 0;
  for (cvar_t* v = cvar.allVariables; v; v = v->next) {
    if (v->name && (v->flags & mask)) {
      Info_SetValueForKeyLarge(cvar.bigInfoString, v->name, v->text);
    }
  }
  return cvar.bigInfoString;
}

void Cvar_CopyInfoString(int32_t mask, char* buffer, int32_t size) {
  if (size < 1) {
    return;
  }
  K_strncpyz(buffer, Cvar_BuildInfoString(mask), size);
}

void Cvar_WriteArchived(cvarLineWriter_t writer, void* context) {
  char line[ARCHIVE_LINE_SIZE];
  for (cvar_t* v = cvar.allVariables; v; v = v->next) {
    if (!v->name || !(v->flags & CVAR_ARCHIVE)) {
      continue;
    }
    const char* value = v->latchedText ? v->latchedText : v->text;
    if (std::strlen(v->name) + std::strlen(value) + 10 > ARCHIVE_LINE_SIZE) {
      Com_PrintMessage("^3WARNING: value of variable \"%s\" too long to write to file\n", v->name);
      continue;
    }
    if (!archiveSafeName(v->name) || !archiveSafeValue(value)) {
      Com_PrintMessage(
          "^3WARNING: variable \"%s\" not written to file: a quote, line break or control "
          "character would not read back\n",
          v->name);
      continue;
    }
    const int32_t length = Com_sprintf(line, sizeof(line), "seta %s \"%s\"\n", v->name, value);
    writer(context, line, length);
  }
}

// --- Shared change flags ---

int32_t Cvar_ChangedFlags() { return cvar.changedFlags; }

void Cvar_AddChangedFlags(int32_t bits) { cvar.changedFlags |= bits; }

void Cvar_ClearChangedFlags(int32_t bits) { cvar.changedFlags &= ~bits; }

int32_t Cvar_IndexCount() { return cvar.indexCount; }
