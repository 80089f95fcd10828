// Weapons: the weapon and projectile table read once at set-up from the weapon
// file, the bots' weapon states with their weight files, and the choice of the
// best weapon to fight with.
// May call: the precompiler and structure reader, fuzzy weights, the library
// allocator and variables.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ai_internal.h"

namespace {

// Reads weapon and projectile blocks into one shared table, then scores its weapons against a
// bot's inventory with that bot's own weights. BotWeapSetup fills the table through
// BotWeapReadConfig and readBlocks, after which linkProjectiles copies into each defined weapon
// the projectile it names. A bot takes a handle from BotWeapNewState, and BotWeapLoadWeights maps
// weapon slots to weights by weapon name. BotWeapBestFight walks that map for the top score.
// Set-up must come before the weights are loaded, because the map is built from the table.
struct weaponModuleState_t {
  botWeaponTable_t* table;
  // Indexed by the handle itself, which is why there is one entry more than there are handles;
  // null marks a free handle.
  botWeaponState_t* states[BOTWEAP_HANDLES + 1];  // 0 unused
};

weaponModuleState_t weap = {};

#define WEAPON_FIELD(name, member, type, count) \
  {name, static_cast<int32_t>(offsetof(botWeaponInfo_t, member)), type, count, 0, 0, nullptr}
#define PROJECTILE_FIELD(name, member, type) \
  {name, static_cast<int32_t>(offsetof(botProjectileInfo_t, member)), type, 0, 0, 0, nullptr}

// Ties each keyword of a weaponinfo block to the offset of the member it fills. The members valid
// and proj have no entry, since readBlocks and linkProjectiles set them. The entry with the null
// name closes the list, as weaponDef carries no field count.
constexpr structField_t weaponFields[] = {
    WEAPON_FIELD("number", number, FIELD_INT, 0),
    WEAPON_FIELD("name", name, FIELD_STRING, 0),
    WEAPON_FIELD("level", level, FIELD_INT, 0),
    WEAPON_FIELD("model", model, FIELD_STRING, 0),
    WEAPON_FIELD("weaponindex", weaponindex, FIELD_INT, 0),
    WEAPON_FIELD("flags", flags, FIELD_INT, 0),
    WEAPON_FIELD("projectile", projectile, FIELD_STRING, 0),
    WEAPON_FIELD("numprojectiles", numprojectiles, FIELD_INT, 0),
    WEAPON_FIELD("hspread", hspread, FIELD_FLOAT, 0),
    WEAPON_FIELD("vspread", vspread, FIELD_FLOAT, 0),
    WEAPON_FIELD("speed", speed, FIELD_FLOAT, 0),
    WEAPON_FIELD("acceleration", acceleration, FIELD_FLOAT, 0),
    WEAPON_FIELD("recoil", recoil, FIELD_FLOAT | FIELD_ARRAY, 3),
    WEAPON_FIELD("offset", offset, FIELD_FLOAT | FIELD_ARRAY, 3),
    WEAPON_FIELD("angleoffset", angleoffset, FIELD_FLOAT | FIELD_ARRAY, 3),
    WEAPON_FIELD("extrazvelocity", extrazvelocity, FIELD_FLOAT, 0),
    WEAPON_FIELD("ammoamount", ammoamount, FIELD_INT, 0),
    WEAPON_FIELD("ammoindex", ammoindex, FIELD_INT, 0),
    WEAPON_FIELD("activate", activate, FIELD_FLOAT, 0),
    WEAPON_FIELD("reload", reload, FIELD_FLOAT, 0),
    WEAPON_FIELD("spinup", spinup, FIELD_FLOAT, 0),
    WEAPON_FIELD("spindown", spindown, FIELD_FLOAT, 0),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structDef_t weaponDef = {sizeof(botWeaponInfo_t), weaponFields};

// Projectiles have no number keyword: they are stored in file order and found by name, so the name
// here must match the projectile text of a weapon.
constexpr structField_t projectileFields[] = {
    PROJECTILE_FIELD("name", name, FIELD_STRING),
    PROJECTILE_FIELD("model", model, FIELD_STRING),
    PROJECTILE_FIELD("flags", flags, FIELD_INT),
    PROJECTILE_FIELD("gravity", gravity, FIELD_FLOAT),
    PROJECTILE_FIELD("damage", damage, FIELD_INT),
    PROJECTILE_FIELD("radius", radius, FIELD_FLOAT),
    PROJECTILE_FIELD("visdamage", visdamage, FIELD_INT),
    PROJECTILE_FIELD("damagetype", damagetype, FIELD_INT),
    PROJECTILE_FIELD("healthinc", healthinc, FIELD_INT),
    PROJECTILE_FIELD("push", push, FIELD_FLOAT),
    PROJECTILE_FIELD("detonation", detonation, FIELD_FLOAT),
    PROJECTILE_FIELD("bounce", bounce, FIELD_FLOAT),
    PROJECTILE_FIELD("bouncefric", bouncefric, FIELD_FLOAT),
    PROJECTILE_FIELD("bouncestop", bouncestop, FIELD_FLOAT),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structDef_t projectileDef = {sizeof(botProjectileInfo_t), projectileFields};

#undef WEAPON_FIELD
#undef PROJECTILE_FIELD

// A table size from a library variable. The variables cannot hold a negative
// number (their text reads as 0 then), so the check for one catches only values
// too large for any table: those are reported and reset like a negative one.
int32_t tableLimit(const char* name) {
  const float value = BotVar_RegisterValue(name, "32");
  // Written as a negated less-than so that a NaN, which fails every comparison, is reset as well.
  // Adding 1 to the limit lets a fraction above the top slot count through, and the cast at the
  // end cuts it back to that count.
  if (!(value < static_cast<float>(BOTWEAP_MAX_SLOTS) + 1)) {
    // Casting a float of 2^31 or more to int32_t is undefined, so such values are shown as
    // INT32_MAX.
    const int32_t shown = value < 2147483648.0f ? static_cast<int32_t>(value) : INT32_MAX;
    botPrint(BOTPRINT_ERROR, "%s = %d\n", name, shown);
    BotVar_Set(name, "32");
    return 32;
  }
  return static_cast<int32_t>(value);
}

// The end-of-file checks: every defined weapon has a name and a projectile that
// the file defines; false (reported) on the first that does not.
bool linkProjectiles(botWeaponTable_t* table, const char* fileName) {
  for (int32_t i = 0; i < table->numWeapons; i++) {
    botWeaponInfo_t& w = table->weapons[i];
    if (!w.valid) {
      continue;
    }
    if (!w.name[0]) {
      botPrint(BOTPRINT_ERROR, "weapon %d has no name in %s\n", i, fileName);
      return false;
    }
    if (!w.projectile[0]) {
      botPrint(BOTPRINT_ERROR, "weapon %s has no projectile in %s\n", w.name, fileName);
      return false;
    }
    bool found = false;
    for (int32_t p = 0; p < table->numProjectiles && !found; p++) {
      if (std::strcmp(table->projectiles[p].name, w.projectile) == 0) {
        // The weapon gets its own copy of the projectile, so whoever copies a weapon record out
        // gets the projectile data with it. If two projectiles share a name, the first in the file
        // wins.
        w.proj = table->projectiles[p];
        found = true;
      }
    }
    if (!found) {
      botPrint(BOTPRINT_ERROR, "weapon %s uses undefined projectile in %s\n", w.name, fileName);
      return false;
    }
  }
  return true;
}

// Takes the file block by block until the tokens run out, and stops at the first bad block. What
// was stored up to then stays in the table, so on false the caller must drop the whole table.
bool readBlocks(precompSource_t* source, botWeaponTable_t* table, const char* fileName) {
  scriptToken_t token;
  while (Precomp_GetToken(source, &token)) {
    if (std::strcmp(token.text, "weaponinfo") == 0) {
      botWeaponInfo_t weapon = {};
      if (!Struct_Parse(source, &weaponDef, &weapon)) {
        return false;
      }
      // numWeapons is the number of slots, not of weapons defined: with 32 slots the numbers 0 to
      // 31 pass and 32 fails the load.
      if (weapon.number < 0 || weapon.number >= table->numWeapons) {
        botPrint(BOTPRINT_ERROR, "weapon info number %d out of range in %s\n", weapon.number, fileName);
        return false;
      }
      weapon.valid = 1;
      // The number picks the slot, so a later block with the same number replaces the earlier one
      // entirely, and unused numbers leave gaps with valid at 0.
      table->weapons[weapon.number] = weapon;
    } else if (std::strcmp(token.text, "projectileinfo") == 0) {
      if (table->numProjectiles >= table->maxProjectiles) {
        botPrint(BOTPRINT_ERROR, "more than %d projectiles defined in %s\n", table->maxProjectiles, fileName);
        return false;
      }
      botProjectileInfo_t projectile = {};
      if (!Struct_Parse(source, &projectileDef, &projectile)) {
        return false;
      }
      table->projectiles[table->numProjectiles++] = projectile;
    } else {
      botPrint(BOTPRINT_ERROR, "unknown definition %s in %s\n", token.text, fileName);
      return false;
    }
  }
  return linkProjectiles(table, fileName);
}

// Turns a handle into its state, or reports it and returns null when it is out of range or has no
// state; callers must stop on null.
botWeaponState_t* lookupState(int32_t handle) {
  if (handle <= 0 || handle > BOTWEAP_HANDLES) {
    botPrint(BOTPRINT_FATAL, "weapon state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!weap.states[handle]) {
    botPrint(BOTPRINT_FATAL, "invalid weapon state %d\n", handle);
    return nullptr;
  }
  return weap.states[handle];
}

// Resets the pointers and the count together, so a load that fails afterwards leaves a state
// without weights rather than one pointing at freed memory.
void releaseWeights(botWeaponState_t* state) {
  Fuzzy_FreeConfig(state->weightConfig);
  BotMem_Free(state->weightIndex);
  state->weightConfig = nullptr;
  state->weightIndex = nullptr;
  state->indexCount = 0;
}

}  // namespace

botWeaponTable_t* BotWeapReadConfig(const char* fileName) {
  const int32_t maxWeapons = tableLimit("max_weaponinfo");
  const int32_t maxProjectiles = tableLimit("max_projectileinfo");
  Precomp_SetRootFolder("botfiles");
  precompSource_t* source = Precomp_LoadFile(fileName);
  if (!source) {
    botPrint(BOTPRINT_ERROR, "couldn't load %s\n", fileName);
    return nullptr;
  }
  // One hunk block: the table, then the projectiles, then the weapons; each part
  // starts on a 16-byte boundary, as the block does.
  constexpr size_t head = (sizeof(botWeaponTable_t) + 15) & ~static_cast<size_t>(15);
  // The weapons follow directly after the projectile array, so they keep the 16-byte boundary for
  // any projectile count only if one projectile is a multiple of 16 bytes.
  static_assert(sizeof(botProjectileInfo_t) % 16 == 0);
  const int64_t bytes = static_cast<int64_t>(head) +
                        static_cast<int64_t>(maxProjectiles) * static_cast<int64_t>(sizeof(botProjectileInfo_t)) +
                        static_cast<int64_t>(maxWeapons) * static_cast<int64_t>(sizeof(botWeaponInfo_t));
  // The zeroed block is relied on: numProjectiles starts at 0, and each weapon slot counts as
  // undefined until readBlocks fills it.
  uint8_t* block = static_cast<uint8_t*>(BotMem_HunkAllocZeroed(static_cast<int32_t>(bytes)));
  if (!block) {
    botPrint(BOTPRINT_ERROR, "no memory for the weapon table of %s\n", fileName);
    Precomp_Free(source);
    return nullptr;
  }
  botWeaponTable_t* table = reinterpret_cast<botWeaponTable_t*>(block);
  table->numWeapons = maxWeapons;
  table->maxProjectiles = maxProjectiles;
  table->projectiles = reinterpret_cast<botProjectileInfo_t*>(block + head);
  table->weapons = reinterpret_cast<botWeaponInfo_t*>(
      block + head + static_cast<size_t>(maxProjectiles) * sizeof(botProjectileInfo_t));
  const bool read = readBlocks(source, table, fileName);
  Precomp_Free(source);
  if (!read) {
    return nullptr;  // the hunk keeps the block until the engine clears it
  }
  if (table->numWeapons == 0) {
    botPrint(BOTPRINT_WARNING, "no weapon info loaded\n");
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s\n", fileName);
  return table;
}

const botWeaponTable_t* BotWeapTable() { return weap.table; }

int32_t BotWeapSetup() {
  const char* fileName = BotVar_RegisterString("weaponconfig", "weapons.c");
  // The result is stored even when it is null, so a failed set-up also drops a table from an
  // earlier one.
  weap.table = BotWeapReadConfig(fileName);
  if (!weap.table) {
    botPrint(BOTPRINT_FATAL, "couldn't load the weapon config\n");
    return BOTLIB_ERR_WEAPON_CONFIG;
  }
  return BOTLIB_OK;
}

void BotWeapShutdown() {
  // The table is let go without a free because it lies on the hunk, while the states and their
  // weights are freed one by one.
  weap.table = nullptr;
  for (int32_t h = 1; h <= BOTWEAP_HANDLES; h++) {
    if (weap.states[h]) {
      releaseWeights(weap.states[h]);
      BotMem_Free(weap.states[h]);
      weap.states[h] = nullptr;
    }
  }
}

// Returns the slot number of the best weapon, or 0 when the handle, table, weights or inventory is
// absent or no weapon scores above 0.
int32_t BotWeapBestFight(int32_t handle, const int32_t* inventory) {
  const botWeaponState_t* state = lookupState(handle);
  const botWeaponTable_t* table = weap.table;
  if (!state || !table || !state->weightConfig || !inventory || table->numWeapons == 0) {
    return 0;
  }
  const std::span<const int32_t> items(inventory, static_cast<size_t>(BOTLIB_INVENTORY_SIZE));
  // A state whose weights were indexed for an older table answers for the slots
  // both know.
  const int32_t slots = table->numWeapons < state->indexCount ? table->numWeapons : state->indexCount;
  int32_t best = 0;
  float bestScore = 0;
  for (int32_t i = 0; i < slots; i++) {
    // Skips gaps in the table and weapons for which the weight file gave no index.
    if (!table->weapons[i].valid || state->weightIndex[i] < 0) {
      continue;
    }
    const float score = Fuzzy_WeightValue(items, state->weightConfig, state->weightIndex[i]);
    // The strict comparison keeps the lower slot on a tie: scores of 0, 40 and 40 in slots 1, 2
    // and 3 choose slot 2.
    if (score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

// Copies one weapon record, projectile included, to the caller. On a bad number or handle, out is
// left untouched, so the caller cannot rely on it being filled. The handle is merely checked; the
// data is the same for all bots.
void BotWeapInfo(int32_t handle, int32_t weapon, botWeaponInfo_t* out) {
  const int32_t slots = weap.table ? weap.table->numWeapons : 0;
  // Slot 0 is refused, matching its use as the "no weapon" answer of BotWeapBestFight. Without a
  // table slots is 0, so every number fails here and the table pointer is not followed below.
  if (weapon < 1 || weapon > slots - 1) {
    botPrint(BOTPRINT_ERROR, "weapon number out of range\n");
    return;
  }
  if (!lookupState(handle)) {
    return;
  }
  *out = weap.table->weapons[weapon];
}

int32_t BotWeapLoadWeights(int32_t handle, const char* fileName) {
  botWeaponState_t* state = lookupState(handle);
  if (!state) {
    return BOTLIB_ERR_WEAPON_WEIGHTS;
  }
  // The old weights go before the new file is tried, so a failed load leaves the bot with none and
  // BotWeapBestFight answers 0.
  releaseWeights(state);
  state->weightConfig = Fuzzy_LoadConfig(fileName);
  if (!state->weightConfig) {
    botPrint(BOTPRINT_FATAL, "couldn't load weapon config %s\n", fileName);
    return BOTLIB_ERR_WEAPON_WEIGHTS;
  }
  const botWeaponTable_t* table = weap.table;
  if (!table) {
    // The weight configuration stays loaded here but has no index, so the weights must be loaded
    // again once a table exists.
    return BOTLIB_ERR_WEAPON_CONFIG;
  }
  if (table->numWeapons > 0) {
    state->weightIndex =
        static_cast<int32_t*>(BotMem_Alloc(static_cast<int32_t>(sizeof(int32_t)) * table->numWeapons));
    if (!state->weightIndex) {
      return BOTLIB_ERR_WEAPON_WEIGHTS;
    }
    for (int32_t i = 0; i < table->numWeapons; i++) {
      state->weightIndex[i] = Fuzzy_WeightIndex(state->weightConfig, table->weapons[i].name);
    }
    // Set after the array is filled. If its allocation fails, the count is still 0 and
    // BotWeapBestFight does not touch the null array.
    state->indexCount = table->numWeapons;
  }
  return BOTLIB_OK;
}

// Hands out the lowest free handle: with 1 and 3 taken it returns 2. A result of 0 means that all
// handles are taken or memory ran out. The zeroed state starts without weights.
int32_t BotWeapNewState() {
  for (int32_t h = 1; h <= BOTWEAP_HANDLES; h++) {
    if (!weap.states[h]) {
      weap.states[h] = static_cast<botWeaponState_t*>(BotMem_AllocZeroed(sizeof(botWeaponState_t)));
      return weap.states[h] ? h : 0;
    }
  }
  return 0;
}

void BotWeapReleaseState(int32_t handle) {
  botWeaponState_t* state = lookupState(handle);
  if (!state) {
    return;
  }
  releaseWeights(state);
  BotMem_Free(state);
  // Emptying the entry makes lookupState reject the handle and lets BotWeapNewState give the same
  // number out again, so callers must forget it after release.
  weap.states[handle] = nullptr;
}

// Checks the handle and reports a bad one; the loaded weights and their index stay as they are.
void BotWeapClearState(int32_t handle) { lookupState(handle); }
