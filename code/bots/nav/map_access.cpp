// Navigation's window on the engine's world: box traces, contents, visibility and
// model bounds forwarded to the host table, and the map's entity text parsed into
// per-entity key and value lists with the script lexer.
// May call: the library's lexer, memory and print; the engine only through the host table.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nav_internal.h"
#include "core/kstring.h"

namespace {

struct bspPair_t {
  char* key;
  char* value;
  bspPair_t* next;  // the pair parsed before this one
};

struct bspWorld_t {
  int32_t loaded;
  int32_t textSize;
  char* text;
  int32_t numEntities;  // one more than the entities parsed
  bspPair_t* entities[BSP_MAX_ENTITIES];
};

bspWorld_t bspWorld = {};

// Pairs and their strings come from the hunk, which the release leaves in place;
// the memory returns when the host clears the hunk at the next map.
void freeEntities() {
  for (int32_t i = 0; i < BSP_MAX_ENTITIES; i++) {
    for (bspPair_t* pair = bspWorld.entities[i]; pair;) {
      bspPair_t* next = pair->next;
      BotMem_Free(pair->key);
      BotMem_Free(pair->value);
      BotMem_Free(pair);
      pair = next;
    }
    bspWorld.entities[i] = nullptr;
  }
  bspWorld.numEntities = 0;
}

char* hunkString(const char* text) {
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(BotMem_HunkAlloc(static_cast<int32_t>(length)));
  if (copy) {
    std::memcpy(copy, text, length);
  }
  return copy;
}

void readEntityText() {
  scriptState_t* script = Script_OpenMemory(bspWorld.text, bspWorld.textSize - 1, "entdata");
  if (!script) {
    return;
  }
  Script_AssignFlags(script, SCRIPTFLAG_NO_STRING_JOIN | SCRIPTFLAG_NO_STRING_ESCAPES);
  bspWorld.numEntities = 1;
  scriptToken_t token;
  while (Script_NextToken(script, &token)) {
    if (std::strcmp(token.text, "{") != 0) {
      Script_ReportError(script, "invalid %s", token.text);
      freeEntities();
      break;
    }
    if (bspWorld.numEntities >= BSP_MAX_ENTITIES) {
      botPrint(BOTPRINT_MESSAGE, "too many entities in BSP file\n");
      break;
    }
    bspPair_t** list = &bspWorld.entities[bspWorld.numEntities++];
    bool failed = false;
    for (;;) {
      if (!Script_NextToken(script, &token)) {
        Script_ReportError(script, "missing }");
        failed = true;
        break;
      }
      if (std::strcmp(token.text, "}") == 0) {
        break;
      }
      auto* pair = static_cast<bspPair_t*>(BotMem_HunkAllocZeroed(sizeof(bspPair_t)));
      if (!pair) {
        failed = true;
        break;
      }
      pair->next = *list;
      *list = pair;
      if (token.type != TOKEN_STRING) {
        Script_ReportError(script, "invalid %s", token.text);
        failed = true;
        break;
      }
      Script_StripQuotes(token.text);
      pair->key = hunkString(token.text);
      if (!Script_ExpectType(script, TOKEN_STRING, 0, &token)) {
        failed = true;
        break;
      }
      Script_StripQuotes(token.text);
      pair->value = hunkString(token.text);
    }
    if (failed) {
      freeEntities();
      break;
    }
  }
  Script_Release(script);
}

bool entityInRange(int32_t ent) {
  if (ent <= 0 || ent >= bspWorld.numEntities) {
    botPrint(BOTPRINT_MESSAGE, "bsp entity out of range\n");
    return false;
  }
  return true;
}

const char* findValue(int32_t ent, const char* key) {
  for (const bspPair_t* pair = bspWorld.entities[ent]; pair; pair = pair->next) {
    if (pair->key && std::strcmp(pair->key, key) == 0) {
      return pair->value ? pair->value : "";
    }
  }
  return nullptr;
}

// The value of key copied into a 128-character buffer, or false.
bool valueText(int32_t ent, const char* key, char (&buffer)[128]) {
  buffer[0] = '\0';
  if (!entityInRange(ent)) {
    return false;
  }
  const char* value = findValue(ent, key);
  if (!value) {
    return false;
  }
  K_strncpyz(buffer, value, sizeof(buffer));
  return true;
}

}  // namespace

// ---- Host forwarders ----

botTrace_t AAS_BspTrace(const float start[3], const float mins[3], const float maxs[3], const float end[3],
                        int32_t passEnt, int32_t contentMask) {
  botTrace_t trace = {};
  botHost().TraceWorld(&trace, start, mins, maxs, end, passEnt, contentMask);
  return trace;
}

int32_t AAS_BspContents(const float point[3]) { return botHost().ContentsAtPoint(point); }

int32_t AAS_BspTraceEntity(int32_t ent, const float start[3], const float mins[3], const float maxs[3],
                           const float end[3], int32_t contentMask, botTrace_t* trace) {
  // Cleared as a whole 80 bytes and the last word: an 84-byte record cleared at once
  // became a string store, a tenth of a server with bots, asked for every entity in
  // every area a bot's move crosses.
  botTrace_t hit;
  static_assert(sizeof(botTrace_t) == 84 && offsetof(botTrace_t, hitEntity) == 80);
  std::memset(&hit, 0, 80);
  hit.hitEntity = 0;
  botHost().TraceEntity(&hit, start, mins, maxs, end, ent, contentMask);
  if (hit.completedFraction < trace->completedFraction) {
    *trace = hit;
    return 1;
  }
  return 0;
}

int32_t AAS_BspInPvs(const float a[3], const float b[3]) { return botHost().PointsInPvs(a, b); }

int32_t AAS_BspInPhs(const float*, const float*) { return 1; }

void AAS_BspModelBounds(int32_t model, const float angles[3], float mins[3], float maxs[3], float origin[3]) {
  botHost().InlineModelBounds(model, angles, mins, maxs, origin);
}

// ---- Entity text ----

int32_t AAS_BspLoad() {
  freeEntities();
  BotMem_Free(bspWorld.text);
  bspWorld = {};
  const char* text = botHost().WorldEntityText();
  if (!text) {
    text = "";
  }
  const size_t length = std::strlen(text);
  bspWorld.textSize = static_cast<int32_t>(length + 1);
  bspWorld.text = static_cast<char*>(BotMem_HunkAllocZeroed(bspWorld.textSize));
  if (!bspWorld.text) {
    bspWorld.textSize = 0;
    return 0;
  }
  std::memcpy(bspWorld.text, text, length + 1);
  readEntityText();
  bspWorld.loaded = 1;
  return 0;
}

void AAS_BspFree() {
  freeEntities();
  BotMem_Free(bspWorld.text);
  bspWorld = {};
}

int32_t AAS_BspNumEntities() { return bspWorld.numEntities; }

int32_t AAS_BspNextEntity(int32_t ent) {
  if (ent < 0) {
    return 0;
  }
  const int32_t next = ent + 1;
  return next < bspWorld.numEntities ? next : 0;
}

int32_t AAS_BspEntityValue(int32_t ent, const char* key, char* value, int32_t size) {
  // A module's size below 1 leaves no room even for the terminator.
  if (size < 1) {
    return 0;
  }
  value[0] = '\0';
  if (!entityInRange(ent)) {
    return 0;
  }
  const char* found = findValue(ent, key);
  if (!found) {
    return 0;
  }
  K_strncpyz(value, found, size);
  return 1;
}

int32_t AAS_BspEntityVector(int32_t ent, const char* key, float v[3]) {
  v[0] = v[1] = v[2] = 0;
  char buffer[128];
  if (!valueText(ent, key, buffer)) {
    return 0;
  }
  double d[3] = {0, 0, 0};
  std::sscanf(buffer, "%lf %lf %lf", &d[0], &d[1], &d[2]);
  for (int32_t i = 0; i < 3; i++) {
    v[i] = static_cast<float>(d[i]);
  }
  return 1;
}

int32_t AAS_BspEntityFloat(int32_t ent, const char* key, float* value) {
  *value = 0;
  char buffer[128];
  if (!valueText(ent, key, buffer)) {
    return 0;
  }
  *value = static_cast<float>(std::strtod(buffer, nullptr));
  return 1;
}

int32_t AAS_BspEntityInt(int32_t ent, const char* key, int32_t* value) {
  *value = 0;
  char buffer[128];
  if (!valueText(ent, key, buffer)) {
    return 0;
  }
  *value = static_cast<int32_t>(std::strtol(buffer, nullptr, 10));
  return 1;
}
