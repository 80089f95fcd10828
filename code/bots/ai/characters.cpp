// Bot characters: skill blocks read from character files, the shared handle table
// with its cache, gaps filled from the default character, blended intermediate
// skills, and the typed queries.
// May call: the precompiler, the library allocator, variables and log.
#include <cmath>
#include <cstring>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

struct charState_t {
  botCharRecord_t* handles[BOTCHAR_HANDLES + 1];  // 0 unused
};

charState_t chars = {};

bool reloading() { return static_cast<int32_t>(BotVar_GetValue("bot_reloadcharacters")) != 0; }

// ---- Records ----

void freeRecord(botCharRecord_t* record) {
  // Index 80 included: the reader stores it like the others.
  for (botCharacteristic_t& c : record->characteristics) {
    if (c.type == BOTCHAR_STRING) {
      BotMem_Free(c.value.string);
    }
  }
  BotMem_Free(record);
}

void freeHandle(int32_t handle) {
  freeRecord(chars.handles[handle]);
  chars.handles[handle] = nullptr;
}

// A copy of from into to (an unset entry), strings duplicated; false when the
// zone has no room for the string.
bool copyCharacteristic(botCharacteristic_t* to, const botCharacteristic_t& from) {
  if (from.type == BOTCHAR_STRING) {
    char* copy = BotMem_CopyString(from.value.string);
    if (!copy) {
      return false;
    }
    to->type = BOTCHAR_STRING;
    to->value.string = copy;
    return true;
  }
  *to = from;
  return true;
}

int32_t freeHandleSlot() {
  for (int32_t h = 1; h <= BOTCHAR_HANDLES; h++) {
    if (!chars.handles[h]) {
      return h;
    }
  }
  return 0;
}

// A loaded record of file whose skill is within 0.01 of skill (any skill when
// anySkill); its handle or 0.
int32_t cachedHandle(const char* file, float skill, bool anySkill) {
  for (int32_t h = 1; h <= BOTCHAR_HANDLES; h++) {
    const botCharRecord_t* record = chars.handles[h];
    if (record && std::strcmp(record->fileName, file) == 0 &&
        (anySkill || std::fabs(record->skill - skill) < 0.01f)) {
      return h;
    }
  }
  return 0;
}

// ---- Reading ----

bool isPunctuation(const scriptToken_t& token, int32_t id) {
  return token.type == TOKEN_PUNCTUATION && token.subtype == id;
}

// The entries of a skill block after its "{", up to its "}" (or the end of the
// file, which keeps what was read).
bool readBlock(precompSource_t* source, botCharRecord_t* record) {
  scriptToken_t token;
  while (Precomp_GetToken(source, &token)) {
    if (isPunctuation(token, P_BRACECLOSE)) {
      return true;
    }
    if (token.type != TOKEN_NUMBER || !(token.subtype & NUMBER_INTEGER)) {
      Precomp_ReportError(source, "expected integer index, found %s", token.text);
      return false;
    }
    if (token.intValue > static_cast<uint32_t>(BOTCHAR_COUNT)) {
      Precomp_ReportError(source, "characteristic index out of range [0, %d]", BOTCHAR_COUNT);
      return false;
    }
    const int32_t index = static_cast<int32_t>(token.intValue);
    botCharacteristic_t& c = record->characteristics[index];
    if (c.type != BOTCHAR_UNSET) {
      Precomp_ReportError(source, "characteristic %d already initialized", index);
      return false;
    }
    if (!Precomp_ExpectAny(source, &token)) {
      return false;
    }
    if (token.type == TOKEN_NUMBER && (token.subtype & NUMBER_FLOAT)) {
      c.type = BOTCHAR_FLOAT;
      c.value.real = token.floatValue;
    } else if (token.type == TOKEN_NUMBER) {
      c.type = BOTCHAR_INTEGER;
      c.value.integer = static_cast<int32_t>(token.intValue);
    } else if (token.type == TOKEN_STRING) {
      Script_StripQuotes(token.text);
      c.value.string = BotMem_CopyString(token.text);
      if (!c.value.string) {
        Precomp_ReportError(source, "out of memory for characteristic %d", index);
        return false;
      }
      c.type = BOTCHAR_STRING;
    } else {
      Precomp_ReportError(source, "expected integer, float or string, found %s", token.text);
      return false;
    }
  }
  return true;
}

// Skips a block after its "{" by counting braces; false at the end of the file.
bool skipBlock(precompSource_t* source) {
  scriptToken_t token;
  for (int32_t depth = 1; depth > 0;) {
    if (!Precomp_GetToken(source, &token)) {
      return false;
    }
    if (isPunctuation(token, P_BRACEOPEN)) {
      depth++;
    } else if (isPunctuation(token, P_BRACECLOSE)) {
      depth--;
    }
  }
  return true;
}

// The block of skill (-1: the first block) of file, or null: reported when the
// file cannot be opened or is wrong, silent when it has no such block.
botCharRecord_t* BotCharReadFile(const char* file, int32_t skill) {
  Precomp_SetRootFolder("botfiles");
  precompSource_t* source = Precomp_LoadFile(file);
  if (!source) {
    botPrint(BOTPRINT_ERROR, "couldn't load %s\n", file);
    return nullptr;
  }
  botCharRecord_t* record = static_cast<botCharRecord_t*>(BotMem_AllocZeroed(sizeof(botCharRecord_t)));
  if (!record) {
    Precomp_Free(source);
    return nullptr;
  }
  K_strncpyz(record->fileName, file, sizeof(record->fileName));
  scriptToken_t token;
  bool found = false;
  bool failed = false;
  while (!found && !failed && Precomp_GetToken(source, &token)) {
    if (std::strcmp(token.text, "skill") != 0) {
      Precomp_ReportError(source, "unknown definition %s", token.text);
      failed = true;
    } else if (!Precomp_ExpectType(source, TOKEN_NUMBER, 0, &token)) {
      failed = true;
    } else {
      const int32_t block = static_cast<int32_t>(token.intValue);
      if (!Precomp_ExpectString(source, "{")) {
        failed = true;
      } else if (skill == -1 || skill == block) {
        record->skill = static_cast<float>(block);
        found = true;
        failed = !readBlock(source, record);
      } else if (!skipBlock(source)) {
        break;
      }
    }
  }
  Precomp_Free(source);
  if (!found || failed) {
    freeRecord(record);
    return nullptr;
  }
  return record;
}

// Reads file at skill into the free handle; false (the handle left empty) on failure.
bool readInto(int32_t handle, const char* file, int32_t skill) {
  botCharRecord_t* record = BotCharReadFile(file, skill);
  chars.handles[handle] = record;
  return record != nullptr;
}

// The character of file at skill, reading or reusing a cached record, with the
// fallbacks to the default character and to the first block; 0 when nothing loads.
int32_t BotCharFetchSkill(const char* file, bool reload, float skill) {
  const int32_t handle = freeHandleSlot();
  if (!handle) {
    return 0;
  }
  const int32_t wanted = static_cast<int32_t>(skill + 0.5f);
  if (!reload) {
    if (const int32_t cached = cachedHandle(file, skill, false)) {
      botPrint(BOTPRINT_MESSAGE, "loaded cached skill %f from %s\n", static_cast<double>(skill), file);
      return cached;
    }
  }
  if (readInto(handle, file, wanted)) {
    botPrint(BOTPRINT_MESSAGE, "loaded skill %d from %s\n", wanted, file);
    return handle;
  }
  botPrint(BOTPRINT_WARNING, "couldn't find skill %d in %s\n", wanted, file);
  if (!reload) {
    if (const int32_t cached = cachedHandle(BOTCHAR_DEFAULT_FILE, skill, false)) {
      botPrint(BOTPRINT_MESSAGE, "loaded cached default skill %d from %s\n", wanted, file);
      return cached;
    }
  }
  if (readInto(handle, BOTCHAR_DEFAULT_FILE, wanted)) {
    botPrint(BOTPRINT_MESSAGE, "loaded default skill %d from %s\n", wanted, file);
    return handle;
  }
  if (!reload) {
    if (const int32_t cached = cachedHandle(file, 0, true)) {
      botPrint(BOTPRINT_MESSAGE, "loaded cached skill %f from %s\n", static_cast<double>(chars.handles[cached]->skill),
               file);
      return cached;
    }
  }
  if (readInto(handle, file, -1)) {
    botPrint(BOTPRINT_MESSAGE, "loaded skill %f from %s\n", static_cast<double>(chars.handles[handle]->skill), file);
    return handle;
  }
  if (!reload) {
    if (const int32_t cached = cachedHandle(BOTCHAR_DEFAULT_FILE, 0, true)) {
      botPrint(BOTPRINT_MESSAGE, "loaded cached default skill %f from %s\n",
               static_cast<double>(chars.handles[cached]->skill), file);
      return cached;
    }
  }
  if (readInto(handle, BOTCHAR_DEFAULT_FILE, -1)) {
    botPrint(BOTPRINT_MESSAGE, "loaded default skill %f from %s\n", static_cast<double>(chars.handles[handle]->skill),
             file);
    return handle;
  }
  botPrint(BOTPRINT_WARNING, "couldn't load any skill from %s\n", file);
  return 0;
}

int32_t BotCharLoadWithDefaults(const char* file, float skill) {
  const int32_t defaults = BotCharFetchSkill(BOTCHAR_DEFAULT_FILE, false, skill);
  const int32_t handle = BotCharFetchSkill(file, reloading(), skill);
  if (defaults && handle && defaults != handle) {
    botCharRecord_t* record = chars.handles[handle];
    const botCharRecord_t* fill = chars.handles[defaults];
    for (int32_t i = 0; i < BOTCHAR_COUNT; i++) {
      if (record->characteristics[i].type == BOTCHAR_UNSET) {
        copyCharacteristic(&record->characteristics[i], fill->characteristics[i]);
      }
    }
  }
  return handle;
}

void logRecord(const botCharRecord_t* record) {
  BotLog_Write("%s\n", record->fileName);
  BotLog_Write("skill %.1f\n", static_cast<double>(record->skill));
  BotLog_Write("{\n");
  for (int32_t i = 0; i < BOTCHAR_COUNT; i++) {
    const botCharacteristic_t& c = record->characteristics[i];
    if (c.type == BOTCHAR_INTEGER) {
      BotLog_Write(" %4d %d\n", i, c.value.integer);
    } else if (c.type == BOTCHAR_FLOAT) {
      BotLog_Write(" %4d %f\n", i, static_cast<double>(c.value.real));
    } else if (c.type == BOTCHAR_STRING) {
      BotLog_Write(" %4d %s\n", i, c.value.string);
    }
  }
  BotLog_Write("}\n");
}

int32_t BotCharBlendSkills(int32_t first, int32_t second, float skill) {
  const botCharRecord_t* a = BotCharLookup(first);
  const botCharRecord_t* b = BotCharLookup(second);
  const int32_t handle = freeHandleSlot();
  if (!a || !b || !handle) {
    return 0;
  }
  botCharRecord_t* out = static_cast<botCharRecord_t*>(BotMem_AllocZeroed(sizeof(botCharRecord_t)));
  if (!out) {
    return 0;
  }
  chars.handles[handle] = out;
  K_strncpyz(out->fileName, a->fileName, sizeof(out->fileName));
  out->skill = skill;
  // Two records of one skill (the fallbacks can hand back the same record for
  // both) have nothing between them: the first is copied whole.
  const bool same = a == b || a->skill == b->skill;
  const float s = same ? 0 : (skill - a->skill) / (b->skill - a->skill);
  for (int32_t i = 0; i < BOTCHAR_COUNT; i++) {
    const botCharacteristic_t& from = a->characteristics[i];
    const botCharacteristic_t& to = b->characteristics[i];
    if (from.type == BOTCHAR_FLOAT && !same) {
      if (to.type == BOTCHAR_FLOAT) {
        out->characteristics[i].type = BOTCHAR_FLOAT;
        out->characteristics[i].value.real = from.value.real + s * (to.value.real - from.value.real);
      }
    } else if (from.type != BOTCHAR_UNSET) {
      copyCharacteristic(&out->characteristics[i], from);
    }
  }
  return handle;
}

// The characteristic at index, or null after the message for a missing one.
const botCharacteristic_t* characteristic(int32_t handle, int32_t index) {
  if (!BotCharLookup(handle)) {
    return nullptr;
  }
  // Compared unsigned, so negative indexes are too large as well.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(BOTCHAR_COUNT)) {
    botPrint(BOTPRINT_ERROR, "characteristic %d does not exist\n", index);
    return nullptr;
  }
  const botCharacteristic_t* c = &chars.handles[handle]->characteristics[index];
  if (c->type == BOTCHAR_UNSET) {
    botPrint(BOTPRINT_ERROR, "characteristic %d is not initialized\n", index);
    return nullptr;
  }
  return c;
}

// Truncated toward zero, saturating where the plain conversion is undefined.
int32_t truncated(float value) {
  if (!(value > -2147483648.0f)) {
    return value != value ? 0 : INT32_MIN;
  }
  return value < 2147483648.0f ? static_cast<int32_t>(value) : INT32_MAX;
}

}  // namespace

const botCharRecord_t* BotCharLookup(int32_t handle) {
  if (handle <= 0 || handle > BOTCHAR_HANDLES) {
    botPrint(BOTPRINT_FATAL, "character handle %d out of range\n", handle);
    return nullptr;
  }
  if (!chars.handles[handle]) {
    botPrint(BOTPRINT_FATAL, "invalid character %d\n", handle);
    return nullptr;
  }
  return chars.handles[handle];
}

int32_t BotCharLoad(const char* charFile, float skill) {
  // The record keeps 63 characters of the name; a longer one could never be
  // found in the cache again, and every load would take a handle of its own.
  if (std::strlen(charFile) >= sizeof(botCharRecord_t::fileName)) {
    botPrint(BOTPRINT_ERROR, "character file name %s is too long\n", charFile);
    return 0;
  }
  skill = skill < 1 ? 1 : (skill > 5 ? 5 : skill);
  if (!(skill >= 1)) {
    skill = 1;  // NaN
  }
  if (skill == 1 || skill == 4 || skill == 5) {
    return BotCharLoadWithDefaults(charFile, skill);
  }
  // In reload mode every bot gets a blend of its own: a shared one would be freed
  // under the other bots by the first release.
  const bool reload = reloading();
  if (!reload) {
    if (const int32_t cached = cachedHandle(charFile, skill, false)) {
      botPrint(BOTPRINT_MESSAGE, "loaded cached skill %f from %s\n", static_cast<double>(skill), charFile);
      return cached;
    }
  }
  const float low = skill < 4 ? 1 : 4;
  const float high = skill < 4 ? 4 : 5;
  const int32_t first = BotCharLoadWithDefaults(charFile, low);
  if (!first) {
    return 0;
  }
  const int32_t second = BotCharLoadWithDefaults(charFile, high);
  if (!second) {
    return first;
  }
  const int32_t blended = BotCharBlendSkills(first, second, skill);
  if (reload) {
    // The two skills were read for this blend alone; nobody else holds them.
    freeHandle(first);
    if (second != first) {
      freeHandle(second);
    }
  }
  if (blended) {
    logRecord(chars.handles[blended]);
  }
  return blended;
}

void BotCharRelease(int32_t handle) {
  if (!reloading() || !BotCharLookup(handle)) {
    return;
  }
  freeHandle(handle);
}

float BotCharFloat(int32_t handle, int32_t index) {
  const botCharacteristic_t* c = characteristic(handle, index);
  if (!c) {
    return 0;
  }
  if (c->type == BOTCHAR_STRING) {
    botPrint(BOTPRINT_ERROR, "characteristic %d is not a float\n", index);
    return 0;
  }
  return c->type == BOTCHAR_INTEGER ? static_cast<float>(c->value.integer) : c->value.real;
}

float BotCharFloatClamped(int32_t handle, int32_t index, float min, float max) {
  if (!BotCharLookup(handle)) {
    return 0;
  }
  if (min > max) {
    botPrint(BOTPRINT_ERROR, "cannot bound characteristic %d between %f and %f\n", index, static_cast<double>(min),
             static_cast<double>(max));
    return 0;
  }
  const float value = BotCharFloat(handle, index);
  return value < min ? min : (value > max ? max : value);
}

int32_t BotCharInt(int32_t handle, int32_t index) {
  const botCharacteristic_t* c = characteristic(handle, index);
  if (!c) {
    return 0;
  }
  if (c->type == BOTCHAR_STRING) {
    botPrint(BOTPRINT_ERROR, "characteristic %d is not an integer\n", index);
    return 0;
  }
  return c->type == BOTCHAR_INTEGER ? c->value.integer : truncated(c->value.real);
}

int32_t BotCharIntClamped(int32_t handle, int32_t index, int32_t min, int32_t max) {
  if (!BotCharLookup(handle)) {
    return 0;
  }
  if (max < min) {
    botPrint(BOTPRINT_ERROR, "cannot bound characteristic %d between %d and %d\n", index, min, max);
    return 0;
  }
  const int32_t value = BotCharInt(handle, index);
  return value < min ? min : (value > max ? max : value);
}

void BotCharString(int32_t handle, int32_t index, char* buffer, int32_t size) {
  const botCharacteristic_t* c = characteristic(handle, index);
  if (!c) {
    return;
  }
  if (c->type != BOTCHAR_STRING) {
    botPrint(BOTPRINT_ERROR, "characteristic %d is not a string\n", index);
    return;
  }
  // A module's size below 1 would be a fatal error of the bounded copy.
  if (size >= 1) {
    K_strncpyz(buffer, c->value.string, size);
  }
}

void BotCharShutdown() {
  for (int32_t h = 1; h <= BOTCHAR_HANDLES; h++) {
    if (chars.handles[h]) {
      freeHandle(h);
    }
  }
}
