// Library variables: the bot library's own named settings, one list newest first,
// names compared without case.
// May call: the library allocator and the core's string helpers.
#include <cstring>

#include "support_internal.h"
#include "core/kstring.h"

namespace {

// Keeps each setting as a heap record holding its text and the number parsed from it, so reading a
// value costs a search but no parsing. Registering keeps an existing record, while setting
// replaces its contents or makes one. Making or freeing a record advances the shared generation,
// which tells a botVarCache_t to search again.
struct botVarState_t {
  botVar_t* list;
  uint32_t generation;  // counts the records made and freed; never 0
};

// Starts at 1 so that a cache with generation 0 always searches on first use.
botVarState_t vars = {nullptr, 1};

void listChanged() {
  vars.generation++;
  // On wrapping round, 0 is skipped, since caches use it for "never looked up".
  if (vars.generation == 0) {
    vars.generation = 1;
  }
}

botVar_t* BotVar_Alloc(const char* name) {
  botVar_t* var = static_cast<botVar_t*>(BotMem_AllocZeroed(sizeof(botVar_t)));
  if (!var) {
    return nullptr;
  }
  var->name = BotMem_CopyString(name);
  if (!var->name) {
    BotMem_Free(var);
    return nullptr;
  }
  // Linked only once both allocations have succeeded, so a failure leaves the list as it was.
  var->next = vars.list;
  vars.list = var;
  listChanged();
  return var;
}

// The caller must unlink the record first.
void BotVar_Free(botVar_t* var) {
  listChanged();
  BotMem_Free(var->name);
  BotMem_Free(var->text);
  BotMem_Free(var);
}

}  // namespace

float BotVar_ParseFloat(const char* text) {
  float value = 0;
  float scale = 0;  // 0 before the point, then 0.1, 0.01, ...
  bool point = false;
  for (const char* c = text; *c; c++) {
    if (*c == '.') {
      if (point) {
        return 0;
      }
      point = true;
      scale = 0.1f;
    } else if (*c >= '0' && *c <= '9') {
      if (point) {
        // For "12.5" value reaches 12, then the 5 adds 5 * 0.1.
        value += static_cast<float>(*c - '0') * scale;
        scale /= 10;
      } else {
        value = value * 10 + static_cast<float>(*c - '0');
      }
    } else {
      // One bad character discards the digits already read: "12a" gives 0.
      return 0;
    }
  }
  return value;
}

botVar_t* BotVar_Find(const char* name) {
  for (botVar_t* var = vars.list; var; var = var->next) {
    if (K_CompareNoCase(var->name, name) == 0) {
      return var;
    }
  }
  return nullptr;
}

const char* BotVar_GetString(const char* name) {
  const botVar_t* var = BotVar_Find(name);
  return var && var->text ? var->text : "";
}

const botVar_t* BotVar_Cached(botVarCache_t* cache) {
  // A failed search is cached too. BotVar_Set on an existing record needs no new search, as the
  // record stays in place.
  if (cache->generation != vars.generation) {
    cache->var = BotVar_Find(cache->name);
    cache->generation = vars.generation;
  }
  return cache->var;
}

float BotVar_CachedValue(botVarCache_t* cache) {
  const botVar_t* var = BotVar_Cached(cache);
  return var ? var->value : 0;
}

float BotVar_GetValue(const char* name) {
  const botVar_t* var = BotVar_Find(name);
  return var ? var->value : 0;
}

botVar_t* BotVar_Register(const char* name, const char* defaultText) {
  botVar_t* var = BotVar_Find(name);
  // An existing value wins; defaultText is then ignored.
  if (var) {
    return var;
  }
  var = BotVar_Alloc(name);
  if (!var) {
    return nullptr;
  }
  var->text = BotMem_CopyString(defaultText);
  var->value = BotVar_ParseFloat(defaultText);
  var->changed = 1;
  return var;
}

const char* BotVar_RegisterString(const char* name, const char* defaultText) {
  const botVar_t* var = BotVar_Register(name, defaultText);
  return var && var->text ? var->text : "";
}

float BotVar_RegisterValue(const char* name, const char* defaultText) {
  const botVar_t* var = BotVar_Register(name, defaultText);
  return var ? var->value : 0;
}

void BotVar_Set(const char* name, const char* text) {
  botVar_t* var = BotVar_Find(name);
  if (!var) {
    var = BotVar_Alloc(name);
    if (!var) {
      return;
    }
  }
  // text must not point to this variable's own old text, which is released before the copy.
  BotMem_Free(var->text);
  var->text = BotMem_CopyString(text);
  var->value = BotVar_ParseFloat(text);
  // Set even when the new text equals the old.
  var->changed = 1;
}

int32_t BotVar_IsChanged(const char* name) {
  const botVar_t* var = BotVar_Find(name);
  return var ? var->changed : 0;
}

void BotVar_ResetChanged(const char* name) {
  botVar_t* var = BotVar_Find(name);
  if (var) {
    var->changed = 0;
  }
}

void BotVar_FreeAll() {
  while (vars.list) {
    botVar_t* var = vars.list;
    // Unlinked before the record is freed, while next can still be read.
    vars.list = var->next;
    BotVar_Free(var);
  }
}
