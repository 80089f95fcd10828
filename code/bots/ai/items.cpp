// Items and level items: the item file read at set-up, the level items, map
// locations and camp spots built from the map's entities at every map load, the
// per-frame upkeep that follows item entities (dropped items), and the queries
// that turn an item, a location or a camp spot into a goal record.
// May call: the precompiler and structure reader, navigation (entity text, areas,
// entities, reachable areas), the library allocator, variables and log.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ai_internal.h"
#include "core/kstring.h"

namespace {

// Holds the item definitions, a fixed heap of level item records, and the map's locations and camp
// spots. Set-up reads the definitions; each map load then rebuilds the rest from the map's entity
// text, and the per-frame call binds the items to live entities, moves them, adds dropped ones and
// removes those that ran out. Records pass between the free list and the level list through the
// same next field, so a record may be on only one of them at a time. Level items refer to
// definitions by index, so the config must be loaded before they are built or followed.
struct itemModuleState_t {
  botItemConfig_t* config;
  int32_t gameType;
  botVar_t* droppedWeight;
  botLevelItem_t* heap;  // max_levelitems records from the zone
  botLevelItem_t* freeItems;
  botLevelItem_t* levelItems;  // newest first
  int32_t numLevelItems;       // map items only
  botMapLocation_t* locations;
  botCampSpot_t* campSpots;
};

itemModuleState_t items = {};

#define ITEM_FIELD(name, member, type, count) \
  {name, static_cast<int32_t>(offsetof(botItemInfo_t, member)), type, count, 0, 0, nullptr}

// Ties the field names in the item file to their place in botItemInfo_t. The class name and the
// number are missing because readDefinitions sets them itself. The row with the null name ends the
// table.
constexpr structField_t itemFields[] = {
    ITEM_FIELD("name", name, FIELD_STRING, 0),
    ITEM_FIELD("model", model, FIELD_STRING, 0),
    ITEM_FIELD("modelindex", modelindex, FIELD_INT, 0),
    ITEM_FIELD("type", type, FIELD_INT, 0),
    ITEM_FIELD("index", index, FIELD_INT, 0),
    ITEM_FIELD("respawntime", respawntime, FIELD_FLOAT, 0),
    ITEM_FIELD("mins", mins, FIELD_FLOAT | FIELD_ARRAY, 3),
    ITEM_FIELD("maxs", maxs, FIELD_FLOAT | FIELD_ARRAY, 3),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structDef_t itemDef = {sizeof(botItemInfo_t), itemFields};

#undef ITEM_FIELD

// Entity spawn flag of an item that hangs in the air where it was placed.
constexpr int32_t SPAWNFLAG_SUSPENDED = 1;
constexpr int32_t CONTENTS_WATER_BIT = 0x20;
constexpr int32_t MASK_SOLID_AND_PLAYERCLIP = 0x10001;
constexpr int32_t ENTITY_TYPE_ITEM = 2;
// An entity this close to a map item's origin is taken to be that item.
constexpr float ITEM_MATCH_DISTANCE = 30.0f;

// A table size from a library variable; values no table could hold are reported
// and set back to the default.
int32_t tableLimit(const char* name, const char* defaultText, int32_t defaultValue) {
  const float value = BotVar_RegisterValue(name, defaultText);
  // Negated so that a value that is not a number fails as well as one that is too large.
  if (!(value < static_cast<float>(BOTITEM_MAX_TABLE) + 1)) {
    // Converting a float of 2147483648 or more to int32_t is undefined, so the largest integer is
    // shown instead.
    const int32_t shown = value < 2147483648.0f ? static_cast<int32_t>(value) : INT32_MAX;
    botPrint(BOTPRINT_ERROR, "%s = %d\n", name, shown);
    BotVar_Set(name, defaultText);
    return defaultValue;
  }
  return static_cast<int32_t>(value);
}

// Each definition is the word iteminfo, a quoted class name and the structure that Struct_Parse
// reads. The first error ends the whole read.
bool readDefinitions(precompSource_t* source, botItemConfig_t* config) {
  scriptToken_t token;
  while (Precomp_GetToken(source, &token)) {
    if (std::strcmp(token.text, "iteminfo") != 0) {
      Precomp_ReportError(source, "unknown definition %s", token.text);
      return false;
    }
    // Tested before the slot is used, so a file with exactly maxItemInfo definitions still loads.
    if (config->numItemInfo >= config->maxItemInfo) {
      Precomp_ReportError(source, "more than %d item info defined", config->maxItemInfo);
      return false;
    }
    botItemInfo_t& info = config->itemInfo[config->numItemInfo];
    info = {};
    if (!Precomp_ExpectType(source, TOKEN_STRING, 0, &token)) {
      return false;
    }
    Script_StripQuotes(token.text);
    K_strncpyz(info.classname, token.text, sizeof(info.classname));
    if (!Struct_Parse(source, &itemDef, &info)) {
      return false;
    }
    // The number equals the index in the array. The count goes up only after a full parse, so a
    // broken definition is not counted.
    info.number = config->numItemInfo;
    config->numItemInfo++;
  }
  return true;
}

void vecCopy(const float from[3], float to[3]) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

float distance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// An exact comparison: the smallest change in a coordinate counts as a move.
bool sameOrigin(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// ---- Level item records ----

botLevelItem_t* takeLevelItem() {
  botLevelItem_t* item = items.freeItems;
  if (!item) {
    botPrint(BOTPRINT_FATAL, "out of level items\n");
    return nullptr;
  }
  // The link must be read before the next line clears the record.
  items.freeItems = item->next;
  *item = {};
  return item;
}

// Expects a record that is on neither list.
void linkFirst(botLevelItem_t* item) {
  item->prev = nullptr;
  item->next = items.levelItems;
  if (items.levelItems) {
    items.levelItems->prev = item;
  }
  items.levelItems = item;
}

// Only for a record on the level list. An empty prev is taken to mean the head, so passing a
// record that was never linked would replace the head with that record's next and lose the list.
void returnLevelItem(botLevelItem_t* item) {
  if (item->prev) {
    item->prev->next = item->next;
  } else {
    items.levelItems = item->next;
  }
  if (item->next) {
    item->next->prev = item->prev;
  }
  item->prev = nullptr;
  item->next = items.freeItems;
  items.freeItems = item;
}

// The records are one block, so the level list and the free list end together. With the count back
// at 0, numbering starts again at 1.
void freeLevelItemHeap() {
  BotMem_Free(items.heap);
  items.heap = nullptr;
  items.freeItems = nullptr;
  items.levelItems = nullptr;
  items.numLevelItems = 0;
}

void freeLocations() {
  while (botMapLocation_t* location = items.locations) {
    // The head moves on before the record is freed, since the link lies inside it.
    items.locations = location->next;
    BotMem_Free(location);
  }
  while (botCampSpot_t* spot = items.campSpots) {
    items.campSpots = spot->next;
    BotMem_Free(spot);
  }
}

const botItemInfo_t* definition(const botLevelItem_t* item) { return &items.config->itemInfo[item->itemInfo]; }

// Where a bot goes for the item: the reachable area near its origin.
void placeGoal(botLevelItem_t* item) {
  const botItemInfo_t* info = definition(item);
  // A goal area of 0 means that no reachable area was found; the callers test for it.
  item->goalAreaNum = AAS_BestReachableArea(item->origin, info->mins, info->maxs, item->goalOrigin);
}

// ---- Building from the map's entities ----

void collectLocations() {
  freeLocations();
  int32_t numLocations = 0;
  int32_t numCampSpots = 0;
  char classname[BOTGOAL_NAME];
  // Entity 0 starts the walk and also marks its end.
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    if (!AAS_BspEntityValue(ent, "classname", classname, sizeof(classname))) {
      continue;
    }
    if (std::strcmp(classname, "target_location") == 0) {
      auto* location = static_cast<botMapLocation_t*>(BotMem_AllocZeroed(sizeof(botMapLocation_t)));
      if (!location) {
        continue;
      }
      AAS_BspEntityVector(ent, "origin", location->origin);
      AAS_BspEntityValue(ent, "message", location->name, sizeof(location->name));
      location->areaNum = AAS_PointAreaNum(location->origin);
      // Each record goes in at the front, so the list runs in the reverse order of the map's
      // entities.
      location->next = items.locations;
      items.locations = location;
      numLocations++;
    } else if (std::strcmp(classname, "info_camp") == 0) {
      auto* spot = static_cast<botCampSpot_t*>(BotMem_AllocZeroed(sizeof(botCampSpot_t)));
      if (!spot) {
        continue;
      }
      AAS_BspEntityVector(ent, "origin", spot->origin);
      AAS_BspEntityValue(ent, "message", spot->name, sizeof(spot->name));
      AAS_BspEntityFloat(ent, "range", &spot->range);
      AAS_BspEntityFloat(ent, "weight", &spot->weight);
      AAS_BspEntityFloat(ent, "wait", &spot->wait);
      AAS_BspEntityFloat(ent, "random", &spot->random);
      spot->areaNum = AAS_PointAreaNum(spot->origin);
      // A camp spot outside every area is dropped, while a location is kept even with area 0.
      if (!spot->areaNum) {
        botPrint(BOTPRINT_MESSAGE, "camp spot at %1.1f %1.1f %1.1f in solid\n", spot->origin[0], spot->origin[1],
                 spot->origin[2]);
        BotMem_Free(spot);
        continue;
      }
      spot->next = items.campSpots;
      items.campSpots = spot;
      numCampSpots++;
    }
  }
  if (botDeveloper()) {
    botPrint(BOTPRINT_MESSAGE, "%d map locations\n", numLocations);
    botPrint(BOTPRINT_MESSAGE, "%d camp spots\n", numCampSpots);
  }
}

bool allocateLevelItemHeap() {
  freeLevelItemHeap();
  const int32_t count = tableLimit("max_levelitems", "256", 256);
  // A limit below 1 leaves no heap but is no failure; the first item that asks for a record then
  // finds none.
  if (count < 1) {
    return true;
  }
  items.heap = static_cast<botLevelItem_t*>(
      BotMem_AllocZeroed(static_cast<int32_t>(static_cast<int64_t>(count) * sizeof(botLevelItem_t))));
  if (!items.heap) {
    return false;
  }
  for (int32_t i = 0; i < count; i++) {
    // Chains the records in order and ends at the last: with a count of 3, record 0 leads to 1, 1
    // to 2, and 2 to null.
    items.heap[i].next = i + 1 < count ? &items.heap[i + 1] : nullptr;
  }
  items.freeItems = items.heap;
  return true;
}

// The match is exact, including case, and the first definition with the name wins.
int32_t definitionByClass(const char* classname) {
  for (int32_t i = 0; i < items.config->numItemInfo; i++) {
    if (std::strcmp(items.config->itemInfo[i].classname, classname) == 0) {
      return i;
    }
  }
  return -1;
}

int32_t definitionByModel(int32_t modelindex) {
  for (int32_t i = 0; i < items.config->numItemInfo; i++) {
    if (items.config->itemInfo[i].modelindex == modelindex) {
      return i;
    }
  }
  return -1;
}

int32_t entityFlag(int32_t ent, const char* key, int32_t flag) {
  int32_t value = 0;
  AAS_BspEntityInt(ent, key, &value);
  // Any value other than 0 turns the flag on; the start value of 0 leaves it off when the key sets
  // nothing.
  return value ? flag : 0;
}

// One map entity; false when the heap ran out and building must stop.
bool collectItem(int32_t ent, const char* classname) {
  int32_t spawnFlags = 0;
  AAS_BspEntityInt(ent, "spawnflags", &spawnFlags);
  const int32_t index = definitionByClass(classname);
  // Returning true moves on to the next entity. Entities that are no items at all, such as lights,
  // end here too.
  if (index < 0) {
    BotLog_Write("entity %s unknown item\r\n", classname);
    return true;
  }
  const botItemInfo_t& info = items.config->itemInfo[index];
  float origin[3];
  if (!AAS_BspEntityVector(ent, "origin", origin)) {
    botPrint(BOTPRINT_ERROR, "item %s without origin\n", classname);
    return true;
  }
  const bool suspended = (spawnFlags & SPAWNFLAG_SUSPENDED) != 0;
  int32_t jumpPadArea = 0;
  // A suspended item in water skips the jump pad search and is placed like any other.
  if (suspended && !(AAS_BspContents(origin) & CONTENTS_WATER_BIT)) {
    const float below[3] = {origin[0], origin[1], origin[2] - 32};
    const botTrace_t trace = AAS_BspTrace(origin, info.mins, info.maxs, below, -1, MASK_SOLID_AND_PLAYERCLIP);
    // A fraction of 1 means the item's box moved the full 32 units down without hitting anything.
    if (trace.completedFraction >= 1) {
      // Nothing under it: it floats above a jump pad, and a bot reaches it by
      // being thrown up from the pad.
      jumpPadArea = AAS_JumpPadBestArea(origin, info.mins, info.maxs);
      BotLog_Write("item %s reachable from jumppad area %d\r\n", classname, jumpPadArea);
      // With no pad to throw a bot up to it, the item is left out before a record is taken.
      if (!jumpPadArea) {
        return true;
      }
    }
  }
  botLevelItem_t* item = takeLevelItem();
  if (!item) {
    return false;
  }
  // Map items are numbered from 1 upwards; dropped items get numbers above the final count.
  item->number = ++items.numLevelItems;
  item->flags = entityFlag(ent, "notfree", LIF_NOT_FREE) | entityFlag(ent, "notteam", LIF_NOT_TEAM) |
                entityFlag(ent, "notsingle", LIF_NOT_SINGLE) | entityFlag(ent, "notbot", LIF_NOT_BOT);
  if (std::strcmp(classname, "item_botroam") == 0) {
    item->flags |= LIF_ROAM;
    // This weight is what the goal choice multiplies a roam item's fuzzy weight by.
    AAS_BspEntityFloat(ent, "weight", &item->weight);
  }
  // Done before the origin is copied and the goal area looked up. A failure is only reported; the
  // item is still added.
  if (!suspended && !AAS_SettleOnFloor(origin, info.mins, info.maxs)) {
    botPrint(BOTPRINT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0], origin[1], origin[2]);
  }
  vecCopy(origin, item->origin);
  item->itemInfo = index;
  // For an item above a pad the bot must head for the pad's area, so the search around the item's
  // own origin is skipped.
  if (jumpPadArea) {
    item->goalAreaNum = jumpPadArea;
    vecCopy(origin, item->goalOrigin);
  } else {
    placeGoal(item);
    // The item is kept with area 0. The goal choice passes over it, but its entity can still be
    // matched and is then not mistaken for a dropped item.
    if (!item->goalAreaNum) {
      botPrint(BOTPRINT_MESSAGE, "%s not reachable for bots at (%1.1f %1.1f %1.1f)\n", classname, origin[0],
               origin[1], origin[2]);
    }
  }
  linkFirst(item);
  return true;
}

// ---- Following item entities ----

void forgetExpiredItems() {
  const float now = AAS_WorldTime();
  botLevelItem_t* item = items.levelItems;
  while (item) {
    // Read in advance, because returnLevelItem points next into the free list.
    botLevelItem_t* next = item->next;
    // Map items have a timeout of 0 and do not expire.
    if (item->timeout != 0 && item->timeout < now) {
      returnLevelItem(item);
    }
    item = next;
  }
}

void moveItemTo(botLevelItem_t* item, const float origin[3]) {
  // The search for a goal area is repeated only when the item has really moved.
  if (!sameOrigin(item->origin, origin)) {
    vecCopy(origin, item->origin);
    placeGoal(item);
  }
}

void trackEntity(int32_t ent, const navEntityInfo_t& info) {
  // An item already bound to this entity.
  botLevelItem_t* start = items.levelItems;
  for (botLevelItem_t* item = items.levelItems; item; item = item->next) {
    if (item->entityNum != ent) {
      continue;
    }
    // The entity still shows the same model, so it is the same item. With another model, the
    // number now belongs to something else and the old record goes back to the free list.
    if (definition(item)->modelindex == info.modelindex) {
      moveItemTo(item, info.origin);
      return;
    }
    // The link is saved before the record is returned, since its next then belongs to the free
    // list.
    start = item->next;
    returnLevelItem(item);
    break;
  }
  // A map item not yet bound, close enough to be this entity.
  for (botLevelItem_t* item = start; item; item = item->next) {
    // To be bound, a map item must be unbound, take part in this game type, have the same model
    // and lie less than 30 units away. An entity 24 units below the item's origin matches; one
    // exactly 30 away does not.
    if (item->entityNum != 0 || BotGoalGameTypeExcludes(item->flags) ||
        definition(item)->modelindex != info.modelindex || !(distance(item->origin, info.origin) < ITEM_MATCH_DISTANCE)) {
      continue;
    }
    item->entityNum = ent;
    moveItemTo(item, info.origin);
    return;
  }
  // Anything else is an item that was dropped.
  const int32_t index = definitionByModel(info.modelindex);
  // No definition has this model, so there is nothing to weigh the entity by.
  if (index < 0) {
    return;
  }
  botLevelItem_t* item = takeLevelItem();
  if (!item) {
    return;
  }
  // Entity numbers here are above 0, so the result lies beyond every map item: with 40 map items,
  // entity 75 becomes item 115.
  item->number = items.numLevelItems + ent;
  vecCopy(info.origin, item->origin);
  item->entityNum = ent;
  item->itemInfo = index;
  placeGoal(item);
  if (item->goalAreaNum && AAS_TestJumpPadContents(item->goalAreaNum)) {
    // It will be thrown away from here before a bot could get to it.
    item->next = items.freeItems;
    // Put back by hand because the record was never linked; returnLevelItem would take it for the
    // head of the level list.
    items.freeItems = item;
    return;
  }
  // The timeout also marks the item as dropped. If its entity is still lying there when the time
  // runs out, the same frame's tracking adds it again under the same number.
  item->timeout = AAS_WorldTime() + DROPPED_ITEM_LIFE;
  linkFirst(item);
}

// Sets the item and dropped flags, but not the roam flag that the goal choice adds to its own
// goals.
void fillItemGoal(const botLevelItem_t* item, botGoal_t* goal) {
  const botItemInfo_t* info = definition(item);
  *goal = {};
  vecCopy(item->goalOrigin, goal->origin);
  goal->areaNum = item->goalAreaNum;
  vecCopy(info->mins, goal->mins);
  vecCopy(info->maxs, goal->maxs);
  goal->entityNum = item->entityNum;
  goal->number = item->number;
  goal->flags = GOAL_ITEM | (item->timeout != 0 ? GOAL_DROPPED : 0);
  goal->itemInfo = item->itemInfo;
}

// Gives the spot a box of 16 units a side. The flags stay 0, so BotGoalItemGoneFromView answers 0
// for such a goal.
void fillSpotGoal(const float origin[3], int32_t areaNum, botGoal_t* goal) {
  *goal = {};
  vecCopy(origin, goal->origin);
  goal->areaNum = areaNum;
  for (int k = 0; k < 3; k++) {
    goal->mins[k] = -8;
    goal->maxs[k] = 8;
  }
}

}  // namespace

// ---- Set-up and shutdown ----

botItemConfig_t* BotGoalReadItemConfig(const char* fileName) {
  const int32_t maxItems = tableLimit("max_iteminfo", "256", 256);
  char path[64];
  K_strncpyz(path, fileName, sizeof(path));
  Precomp_SetRootFolder("botfiles");
  precompSource_t* source = Precomp_LoadFile(path);
  if (!source) {
    botPrint(BOTPRINT_ERROR, "couldn't load %s\n", path);
    return nullptr;
  }
  // One hunk block: the record, then the definitions on a 16-byte boundary.
  constexpr size_t head = (sizeof(botItemConfig_t) + 15) & ~static_cast<size_t>(15);
  // The definitions start at the record's size rounded up to a multiple of 16: a size of 20 would
  // give 32, while 16 stays 16. The product is formed in 64 bits.
  const int64_t bytes = static_cast<int64_t>(head) + static_cast<int64_t>(maxItems) * sizeof(botItemInfo_t);
  auto* block = static_cast<uint8_t*>(BotMem_HunkAllocZeroed(static_cast<int32_t>(bytes)));
  if (!block) {
    botPrint(BOTPRINT_ERROR, "no memory for the item config of %s\n", path);
    Precomp_Free(source);
    return nullptr;
  }
  auto* config = reinterpret_cast<botItemConfig_t*>(block);
  config->maxItemInfo = maxItems;
  config->itemInfo = reinterpret_cast<botItemInfo_t*>(block + head);
  const bool read = readDefinitions(source, config);
  // The source is finished with whether or not the read succeeded, so it is freed before the
  // result is tested.
  Precomp_Free(source);
  if (!read) {
    return nullptr;  // the hunk keeps the block until the engine clears it
  }
  // An empty file is only worth a warning: the config is returned, and no entity will match a
  // definition.
  if (config->numItemInfo == 0) {
    botPrint(BOTPRINT_WARNING, "no item info loaded\n");
  }
  botPrint(BOTPRINT_MESSAGE, "loaded %s\n", path);
  return config;
}

int32_t BotGoalSetup() {
  // The game type is stored at set-up, so a later change of the variable has no effect until
  // set-up runs again.
  const float gameType = BotVar_RegisterValue("g_gametype", "0");
  items.gameType = gameType < 2147483648.0f ? static_cast<int32_t>(gameType) : INT32_MAX;
  items.config = BotGoalReadItemConfig(BotVar_RegisterString("itemconfig", "items.c"));
  if (!items.config) {
    botPrint(BOTPRINT_FATAL, "couldn't load item config\n");
    return BOTLIB_ERR_ITEM_CONFIG;
  }
  // The variable itself is kept, not its value, so a change to it counts from the next item
  // weighed.
  items.droppedWeight = BotVar_Register("droppedweight", "1000");
  return BOTLIB_OK;
}

// The goal states are released here too, so handles given out earlier are no longer valid
// afterwards.
void BotGoalShutdown() {
  items.config = nullptr;  // a hunk block: the engine clears it
  freeLevelItemHeap();
  freeLocations();
  releaseGoalStates();
  items.droppedWeight = nullptr;
}

// ---- What the goal choice reads ----

const botItemConfig_t* BotGoalItemConfig() { return items.config; }
// The head changes as items are dropped or run out, so callers should fetch it for each walk and
// not keep it.
const botLevelItem_t* BotGoalLevelItems() { return items.levelItems; }
const botMapLocation_t* BotGoalMapLocations() { return items.locations; }
const botCampSpot_t* BotGoalCampSpots() { return items.campSpots; }

// Only one flag counts for each game type: not-single for 2, not-team above 2 and not-free for the
// rest. An item flagged not-team is left out in game type 3 but present in 0.
int32_t BotGoalGameTypeExcludes(int32_t flags) {
  if (items.gameType == 2) {
    return (flags & LIF_NOT_SINGLE) != 0;
  }
  if (items.gameType > 2) {
    return (flags & LIF_NOT_TEAM) != 0;
  }
  return (flags & LIF_NOT_FREE) != 0;
}

float BotGoalDroppedWeight() { return items.droppedWeight ? items.droppedWeight->value : 0; }

const botLevelItem_t* BotGoalLevelItemByNumber(int32_t number) {
  for (const botLevelItem_t* item = items.levelItems; item; item = item->next) {
    if (item->number == number) {
      return item;
    }
  }
  return nullptr;
}

// ---- Building and upkeep ----

void BotGoalCollectLevelItems() {
  // Locations and camp spots are collected before the config and navigation are tested, so they do
  // not depend on either test.
  collectLocations();
  if (!allocateLevelItemHeap()) {
    return;
  }
  if (!items.config || !AAS_HasNavData()) {
    return;
  }
  for (int32_t i = 0; i < items.config->numItemInfo; i++) {
    // Tracking skips entities with model index 0, so an item with such a definition is never bound
    // to its entity. It is logged here.
    if (items.config->itemInfo[i].modelindex == 0) {
      BotLog_Write("item %s has modelindex 0\r\n", items.config->itemInfo[i].classname);
    }
  }
  char classname[BOTITEM_CLASSNAME * 4];
  for (int32_t ent = AAS_BspNextEntity(0); ent; ent = AAS_BspNextEntity(ent)) {
    if (!AAS_BspEntityValue(ent, "classname", classname, sizeof(classname))) {
      continue;
    }
    // The heap is used up. Items linked so far remain in use, and the closing count is not
    // printed.
    if (!collectItem(ent, classname)) {
      return;
    }
  }
  botPrint(BOTPRINT_MESSAGE, "found %d level items\n", items.numLevelItems);
}

void BotGoalTrackDroppedItems() {
  // Expired items go first, so their records are free again for items found in this frame.
  forgetExpiredItems();
  if (!items.config) {
    return;
  }
  for (int32_t ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent)) {
    navEntityInfo_t info{};
    AAS_EntityInfo(ent, &info);
    // Only entities at rest are followed. A dropped item still in flight is picked up once its
    // origin stops changing.
    if (info.eType != ENTITY_TYPE_ITEM || info.modelindex == 0 || !sameOrigin(info.origin, info.lastOrigin)) {
      continue;
    }
    trackEntity(ent, info);
  }
}

// ---- Queries ----

void BotGoalItemName(int32_t number, char* buffer, int32_t size) {
  // Without a config or room for the terminator, the buffer is not written at all; an unknown
  // number gives an empty string.
  if (!items.config || size < 1) {
    return;
  }
  const botLevelItem_t* item = BotGoalLevelItemByNumber(number);
  K_strncpyz(buffer, item ? definition(item)->name : "", size);
}

int32_t BotGoalFindLevelItem(int32_t start, const char* name, botGoal_t* goal) {
  if (!items.config) {
    return -1;
  }
  const botLevelItem_t* item = items.levelItems;
  // A negative start begins at the head of the list. Otherwise the search goes on behind the item
  // with that number, so passing each result back in walks through all matches until -1.
  if (start >= 0) {
    const botLevelItem_t* from = BotGoalLevelItemByNumber(start);
    // If the starting item has since been removed, the place in the list is lost and the search
    // ends.
    if (!from) {
      return -1;
    }
    item = from->next;
  }
  for (; item; item = item->next) {
    if (BotGoalGameTypeExcludes(item->flags) || (item->flags & LIF_NOT_BOT)) {
      continue;
    }
    // Compares the name field, not the class name, and ignores case.
    if (K_CompareNoCase(definition(item)->name, name) == 0) {
      fillItemGoal(item, goal);
      return item->number;
    }
  }
  return -1;
}

int32_t BotGoalMapLocation(const char* name, botGoal_t* goal) {
  for (const botMapLocation_t* location = items.locations; location; location = location->next) {
    // Of several locations with one name, the last in the map's entity order is found, as the list
    // is reversed.
    if (K_CompareNoCase(location->name, name) == 0) {
      fillSpotGoal(location->origin, location->areaNum, goal);
      return 1;
    }
  }
  return 0;
}

// The index works as a cursor: start with 0 and pass back each result. With two camp spots the
// results are 1, 2 and then 0, which means there are no more.
int32_t BotGoalNextCampSpot(int32_t index, botGoal_t* goal) {
  if (index < 0) {
    index = 0;
  }
  const botCampSpot_t* spot = items.campSpots;
  for (int32_t i = 0; spot && i < index; i++) {
    spot = spot->next;
  }
  if (!spot) {
    return 0;
  }
  fillSpotGoal(spot->origin, spot->areaNum, goal);
  return index + 1;
}
