// Goal states: each bot's goal stack, its avoided goals and its item weights, and
// the two item choices (a long-term goal, and a nearby item on the way) that weigh
// every level item by fuzzy weight per travel time.
// May call: the level items, fuzzy weights, navigation (routing, areas, entities,
// traces), the movement module's routing area, the library allocator and log.
#include <cstring>
#include <span>

#include "ai_internal.h"

namespace {

// Keeps one state record per handle and turns level items into goals for the bot behind it. Both
// item choices run through pickItem, which finds the area to route from, drops items the bot
// cannot use, scores the rest by weight per travel time, marks the winner as avoided and pushes it
// on the stack. The stack and the avoid list live in the same record, so one choice shapes the
// next. A state must be made, and its weights loaded while an item config is present, before a
// choice can find anything; the stack calls need only the state.
struct goalModuleState_t {
  botGoalState_t* states[MAX_GOALSTATES + 1];  // 0 unused
};

goalModuleState_t goals = {};

constexpr int32_t PRESENCE_NORMAL = 2;
// Seconds a chosen dropped item is avoided: it may be gone by the time the bot
// has turned round.
constexpr float DROPPED_AVOID_TIME = 10.0f;
// An item entity not updated for this long is no longer there.
constexpr float ITEM_UPDATE_GRACE = 0.5f;

// The range test comes first because the handle indexes the table. The caller's format must take
// one integer, the handle. A null result has already been reported, so callers just leave.
botGoalState_t* stateOf(int32_t handle, const char* invalidFormat) {
  if (handle <= 0 || handle > MAX_GOALSTATES) {
    botPrint(BOTPRINT_FATAL, "goal state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!goals.states[handle]) {
    botPrint(BOTPRINT_FATAL, invalidFormat, handle);
    return nullptr;
  }
  return goals.states[handle];
}

// Setting the count to 0 makes itemEligible turn down every item, so the freed index array is not
// read before new weights are loaded.
void releaseWeights(botGoalState_t* state) {
  Fuzzy_FreeConfig(state->itemWeights);
  BotMem_Free(state->itemWeightIndex);
  state->itemWeights = nullptr;
  state->itemWeightIndex = nullptr;
  state->itemWeightCount = 0;
}

// The caller must have checked that the handle holds a state. The weights go first, as the record
// holds the pointers to them.
void releaseState(int32_t handle) {
  releaseWeights(goals.states[handle]);
  BotMem_Free(goals.states[handle]);
  goals.states[handle] = nullptr;
}

// The first active slot holding number, or -1.
int32_t activeAvoidSlot(const botGoalState_t* state, int32_t number) {
  const float now = AAS_WorldTime();
  for (int32_t i = 0; i < MAX_AVOIDGOALS; i++) {
    // Both tests are needed: an expired slot keeps its number until it is reused, so a matching
    // number alone does not mean the goal is still avoided.
    if (state->avoidGoals[i] == number && state->avoidGoalTimes[i] >= now) {
      return i;
    }
  }
  return -1;
}

float avoidTimeLeft(const botGoalState_t* state, int32_t number) {
  const int32_t slot = activeAvoidSlot(state, number);
  return slot < 0 ? 0 : state->avoidGoalTimes[slot] - AAS_WorldTime();
}

void addAvoidGoal(botGoalState_t* state, int32_t number, float seconds) {
  const float now = AAS_WorldTime();
  // The first pass looks for the number in expired slots too, so renewing it does not take a
  // second slot. The new time replaces the old one even when it is shorter.
  for (int32_t i = 0; i < MAX_AVOIDGOALS; i++) {
    if (state->avoidGoals[i] == number) {
      state->avoidGoalTimes[i] = now + seconds;
      return;
    }
  }
  // Otherwise the first expired slot is overwritten. If every slot is still running, the number is
  // not recorded.
  for (int32_t i = 0; i < MAX_AVOIDGOALS; i++) {
    if (state->avoidGoalTimes[i] < now) {
      state->avoidGoals[i] = number;
      state->avoidGoalTimes[i] = now + seconds;
      return;
    }
  }
}

// How long a taken item stays avoided: until it has come back.
float respawnAvoidTime(const botItemInfo_t& info) {
  float t = info.respawntime;
  // A respawn time of 0 counts as 30 seconds, and anything under 10 is raised to 10: 0 gives 30, 5
  // gives 10 and 25 stays 25.
  if (t == 0) {
    t = 30;
  }
  return t < 10 ? 10 : t;
}

void itemNameOf(int32_t number, char* buffer, int32_t size) {
  // BotGoalItemName leaves the buffer alone when no item config is loaded, so it must hold an
  // empty string beforehand.
  buffer[0] = '\0';
  BotGoalItemName(number, buffer, size);
}

void logStack(const botGoalState_t* state) {
  // Goals start at slot 1. Slot 0 is never filled, which lets a top of 0 mean an empty stack.
  for (int32_t i = 1; i <= state->goalStackTop; i++) {
    char name[BOTITEM_STRING];
    itemNameOf(state->goalStack[i].number, name, sizeof(name));
    BotLog_Write("%d: %s\r\n", i, name);
  }
}

// 1 when pushed, 0 (reported) when the stack is full.
int32_t pushGoal(botGoalState_t* state, const botGoal_t& goal) {
  // The top may reach MAX_GOALSTACK - 1, the last index of the array. With slot 0 unused, an array
  // of 8 would hold 7 goals.
  if (state->goalStackTop >= MAX_GOALSTACK - 1) {
    botPrint(BOTPRINT_ERROR, "goal heap overflow\n");
    logStack(state);
    return 0;
  }
  state->goalStackTop++;
  state->goalStack[state->goalStackTop] = goal;
  return 1;
}

// The area the bot routes from, remembered while it has reachabilities; 0 when
// the bot has never stood in one.
int32_t routingArea(botGoalState_t* state, const float origin[3]) {
  const int32_t area = BotMoveRoutingArea(origin, state->client);
  // An area without reachabilities is no use as a start for routing, so the last good one stands
  // in for it.
  if (area && AAS_AreaReachability(area)) {
    state->lastReachArea = area;
    return area;
  }
  return state->lastReachArea;
}

// What a choice weighs: the items a bot could go for now.
bool itemEligible(const botGoalState_t* state, const botLevelItem_t& item) {
  if (BotGoalGameTypeExcludes(item.flags) || (item.flags & LIF_NOT_BOT) || item.goalAreaNum == 0) {
    return false;
  }
  if (item.entityNum == 0 && !(item.flags & LIF_ROAM)) {
    return false;  // not seen as an entity: absent
  }
  // The count is tested before the index is read and is 0 while no weights are loaded. A negative
  // index means the definition has no fuzzy weight.
  return item.itemInfo < state->itemWeightCount && state->itemWeightIndex[item.itemInfo] >= 0;
}

float itemWeight(const botGoalState_t* state, const botLevelItem_t& item, std::span<const int32_t> inventory) {
  float weight = Fuzzy_WeightValueRandom(inventory, state->itemWeights, state->itemWeightIndex[item.itemInfo]);
  // A timeout other than 0 marks a dropped item. With the default bonus of 1000, a fuzzy weight of
  // 40 becomes 1040.
  if (item.timeout != 0) {
    weight += BotGoalDroppedWeight();
  }
  if (item.flags & LIF_ROAM) {
    // The map's own weight scales a roam item: a fuzzy weight of 50 and an item weight of 2 give
    // 100.
    weight *= item.weight;
  }
  return weight;
}

void buildGoal(const botLevelItem_t& item, const botItemInfo_t& info, botGoal_t* goal) {
  *goal = {};
  // The goal lies at goalOrigin, the spot found for the bot to go to, which can differ from where
  // the item itself is. The box comes from the definition.
  std::memcpy(goal->origin, item.goalOrigin, sizeof(goal->origin));
  goal->areaNum = item.goalAreaNum;
  std::memcpy(goal->mins, info.mins, sizeof(goal->mins));
  std::memcpy(goal->maxs, info.maxs, sizeof(goal->maxs));
  goal->entityNum = item.entityNum;
  goal->number = item.number;
  goal->itemInfo = item.itemInfo;
  goal->flags = GOAL_ITEM | ((item.flags & LIF_ROAM) ? GOAL_ROAM : 0) | (item.timeout != 0 ? GOAL_DROPPED : 0);
}

// The arguments of both choices in one record. The two callers fill it by position, so the order
// of the fields matters. The pointers are borrowed for the length of the call.
struct choice_t {
  const float* origin;
  const int32_t* inventory;
  int32_t travelFlags;
  const botGoal_t* longTermGoal;  // nearby choice only, may be null
  float maxTime;                  // nearby choice only
  bool nearby;
};

int32_t pickItem(int32_t handle, const choice_t& c) {
  botGoalState_t* state = stateOf(handle, "invalid goal state %d\n");
  if (!state) {
    return 0;
  }
  const botItemConfig_t* config = BotGoalItemConfig();
  if (!state->itemWeights || !config || !BotGoalLevelItems() || !c.origin || !c.inventory) {
    return 0;
  }
  const int32_t area = routingArea(state, c.origin);
  if (!area) {
    return 0;
  }
  // The caller's array must hold BOTLIB_INVENTORY_SIZE entries; its length cannot be checked here.
  const std::span<const int32_t> inventory(c.inventory, static_cast<size_t>(BOTLIB_INVENTORY_SIZE));
  int32_t ltgTime = 99999;
  if (c.nearby && c.longTermGoal) {
    ltgTime = AAS_AreaTravelTimeToGoalArea(area, c.origin, c.longTermGoal->areaNum, c.travelFlags);
  }
  const botLevelItem_t* best = nullptr;
  float bestWeight = 0;
  for (const botLevelItem_t* item = BotGoalLevelItems(); item; item = item->next) {
    if (!itemEligible(state, *item)) {
      continue;
    }
    const float weight = itemWeight(state, *item, inventory);
    // Written as a negated test so that a weight that is not a number is dropped as well.
    if (!(weight > 0)) {
      continue;
    }
    const int32_t t = AAS_AreaTravelTimeToGoalArea(area, c.origin, item->goalAreaNum, c.travelFlags);
    // Skipping times of 0 or less also keeps the division below away from zero. maxTime is in the
    // same unit as t, hundredths of a second.
    if (t <= 0 || (c.nearby && !(static_cast<float>(t) < c.maxTime))) {
      continue;
    }
    // Still avoided once nine tenths of the way there is behind the bot.
    if (avoidTimeLeft(state, item->number) - 0.009f * static_cast<float>(t) > 0) {
      // With t = 1000 the allowance is 9 seconds: an item avoided for 8 more seconds stays in the
      // running, one avoided for 12 is skipped.
      continue;
    }
    // Weight per second of travel. A weight of 50 at t = 200 scores 25 and beats a weight of 80 at
    // t = 400, which scores 20.
    const float w = weight / (static_cast<float>(t) * 0.01f);
    // On a tie the item met first stays, which is the newer one because the list runs newest
    // first.
    if (!(w > bestWeight)) {
      continue;
    }
    // This test comes last so that the second route is worked out only for an item that would take
    // the lead. Dropped items are exempt from it.
    if (c.nearby && c.longTermGoal && item->timeout == 0) {
      // A nearby item must not lead away from the long-term goal.
      const int32_t onward =
          AAS_AreaTravelTimeToGoalArea(item->goalAreaNum, item->goalOrigin, c.longTermGoal->areaNum, c.travelFlags);
      // If the long-term goal is 600 away from the bot, an item from which it is still 700 away is
      // passed over.
      if (onward > ltgTime) {
        continue;
      }
    }
    best = item;
    bestWeight = w;
  }
  if (!best) {
    return 0;
  }
  const botItemInfo_t& info = config->itemInfo[best->itemInfo];
  botGoal_t goal;
  buildGoal(*best, info, &goal);
  // Avoiding the item from the moment it is chosen makes the next choice look elsewhere. This is
  // done before the push, so it holds even when the stack is full.
  addAvoidGoal(state, goal.number, best->timeout != 0 ? DROPPED_AVOID_TIME : respawnAvoidTime(info));
  // A goal that did not fit on the stack is no choice: the bot would follow an
  // older top goal while believing it had a new one.
  return pushGoal(state, goal);
}

}  // namespace

// Tests the slots directly instead of through stateOf, which would report each empty one as an
// error.
void releaseGoalStates() {
  for (int32_t h = 1; h <= MAX_GOALSTATES; h++) {
    if (goals.states[h]) {
      releaseState(h);
    }
  }
}

// ---- States and weights ----

botGoalState_t* BotGoalLookupState(int32_t handle) { return stateOf(handle, "invalid goal state %d\n"); }

// Hands out the lowest free handle. 0 means failure: a client out of range, no memory, or a full
// table.
int32_t BotGoalNewState(int32_t client) {
  if (client < 0 || client >= botMaxClients()) {
    botPrint(BOTPRINT_ERROR, "%s: invalid client number %d, [0, %d]\n", "BotGoalNewState", client, botMaxClients());
    return 0;
  }
  for (int32_t h = 1; h <= MAX_GOALSTATES; h++) {
    if (!goals.states[h]) {
      // The zeroed record is what gives a new state an empty stack, no avoided goals and no
      // weights.
      goals.states[h] = static_cast<botGoalState_t*>(BotMem_AllocZeroed(sizeof(botGoalState_t)));
      if (!goals.states[h]) {
        return 0;
      }
      goals.states[h]->client = client;
      return h;
    }
  }
  return 0;
}

void BotGoalReleaseState(int32_t handle) {
  if (stateOf(handle, "invalid goal state handle %d\n")) {
    releaseState(handle);
  }
}

int32_t BotGoalLoadWeights(int32_t handle, const char* fileName) {
  botGoalState_t* state = BotGoalLookupState(handle);
  if (!state) {
    return BOTLIB_ERR_ITEM_WEIGHTS;
  }
  // The old weights go before the new file is read, so after a failed load the state has none and
  // its choices return 0.
  releaseWeights(state);
  state->itemWeights = Fuzzy_LoadConfig(fileName);
  if (!state->itemWeights) {
    botPrint(BOTPRINT_FATAL, "couldn't load weights\n");
    return BOTLIB_ERR_ITEM_WEIGHTS;
  }
  const botItemConfig_t* config = BotGoalItemConfig();
  // The definitions must be loaded by now, since the index below is built from them. Leaving here
  // keeps the count at 0, and no item is eligible.
  if (!config) {
    return BOTLIB_ERR_ITEM_WEIGHTS;
  }
  if (config->numItemInfo > 0) {
    state->itemWeightIndex =
        static_cast<int32_t*>(BotMem_Alloc(static_cast<int32_t>(sizeof(int32_t)) * config->numItemInfo));
    if (!state->itemWeightIndex) {
      return BOTLIB_ERR_ITEM_WEIGHTS;
    }
    // One entry per definition, in the same order, so a choice gets from an item to its fuzzy
    // weight without comparing names.
    for (int32_t i = 0; i < config->numItemInfo; i++) {
      const char* classname = config->itemInfo[i].classname;
      state->itemWeightIndex[i] = Fuzzy_WeightIndex(state->itemWeights, classname);
      if (state->itemWeightIndex[i] < 0) {
        BotLog_Write("item info %d \"%s\" has no fuzzy weight\r\n", i, classname);
      }
    }
    // Set last, once the whole index is filled, because the count is what opens the array to
    // itemEligible.
    state->itemWeightCount = config->numItemInfo;
  }
  return BOTLIB_OK;
}

void BotGoalFreeWeights(int32_t handle) {
  if (botGoalState_t* state = BotGoalLookupState(handle)) {
    releaseWeights(state);
  }
}

// The range the game passes is not used: the mutation draws its own steps.
void BotGoalMutateWeights(int32_t handle, float) {
  botGoalState_t* state = BotGoalLookupState(handle);
  if (state && state->itemWeights) {
    Fuzzy_MutateConfig(state->itemWeights);
  }
}

void BotGoalBreedWeights(int32_t parent1, int32_t parent2, int32_t child) {
  const botGoalState_t* p1 = BotGoalLookupState(parent1);
  const botGoalState_t* p2 = BotGoalLookupState(parent2);
  botGoalState_t* c = BotGoalLookupState(child);
  // All three states need loaded weights; otherwise the child keeps what it has.
  if (!p1 || !p2 || !c || !p1->itemWeights || !p2->itemWeights || !c->itemWeights) {
    return;
  }
  Fuzzy_Interbreed(p1->itemWeights, p2->itemWeights, c->itemWeights);
}

void BotGoalSaveWeights(int32_t, const char*) {}

// ---- The goal stack ----

void BotGoalClearState(int32_t handle) {
  if (botGoalState_t* state = BotGoalLookupState(handle)) {
    // Only the stack and the avoid list are cleared. The client, the weights and the remembered
    // routing area stay.
    std::memset(state->goalStack, 0, sizeof(state->goalStack));
    state->goalStackTop = 0;
    std::memset(state->avoidGoals, 0, sizeof(state->avoidGoals));
    std::memset(state->avoidGoalTimes, 0, sizeof(state->avoidGoalTimes));
  }
}

void BotGoalStackPush(int32_t handle, const botGoal_t* goal) {
  botGoalState_t* state = BotGoalLookupState(handle);
  if (state && goal) {
    pushGoal(state, *goal);
  }
}

void BotGoalStackPop(int32_t handle) {
  botGoalState_t* state = BotGoalLookupState(handle);
  if (state && state->goalStackTop > 0) {
    // Only the top moves; the popped record stays in the array until a later push overwrites it.
    // Popping an empty stack does nothing.
    state->goalStackTop--;
  }
}

void BotGoalClearStack(int32_t handle) {
  if (botGoalState_t* state = BotGoalLookupState(handle)) {
    state->goalStackTop = 0;
  }
}

int32_t BotGoalTop(int32_t handle, botGoal_t* goal) {
  const botGoalState_t* state = BotGoalLookupState(handle);
  // The caller's record is left untouched when 0 is returned.
  if (!state || state->goalStackTop < 1) {
    return 0;
  }
  *goal = state->goalStack[state->goalStackTop];
  return 1;
}

int32_t BotGoalSecond(int32_t handle, botGoal_t* goal) {
  const botGoalState_t* state = BotGoalLookupState(handle);
  // Two goals are needed: with the top at 2, the one below it is read from slot 1.
  if (!state || state->goalStackTop < 2) {
    return 0;
  }
  *goal = state->goalStack[state->goalStackTop - 1];
  return 1;
}

void BotGoalLogStack(int32_t handle) {
  if (const botGoalState_t* state = BotGoalLookupState(handle)) {
    logStack(state);
  }
}

// ---- Avoided goals ----

void BotGoalClearAvoidGoals(int32_t handle) {
  if (botGoalState_t* state = BotGoalLookupState(handle)) {
    std::memset(state->avoidGoals, 0, sizeof(state->avoidGoals));
    std::memset(state->avoidGoalTimes, 0, sizeof(state->avoidGoalTimes));
  }
}

void BotGoalAvoidFor(int32_t handle, int32_t number, float seconds) {
  botGoalState_t* state = BotGoalLookupState(handle);
  if (!state) {
    return;
  }
  // A negative time asks for the item's own respawn delay, with the limits of respawnAvoidTime. An
  // unknown item number then leaves the list as it was.
  if (seconds < 0) {
    const botLevelItem_t* item = BotGoalLevelItemByNumber(number);
    const botItemConfig_t* config = BotGoalItemConfig();
    if (!item || !config) {
      return;
    }
    seconds = respawnAvoidTime(config->itemInfo[item->itemInfo]);
  }
  addAvoidGoal(state, number, seconds);
}

void BotGoalDropAvoidGoal(int32_t handle, int32_t number) {
  botGoalState_t* state = BotGoalLookupState(handle);
  if (!state) {
    return;
  }
  const int32_t slot = activeAvoidSlot(state, number);
  if (slot >= 0) {
    // A time of 0 lies in the past once the world clock runs, which frees the slot for
    // addAvoidGoal.
    state->avoidGoalTimes[slot] = 0;
  }
}

float BotGoalAvoidTimeLeft(int32_t handle, int32_t number) {
  const botGoalState_t* state = BotGoalLookupState(handle);
  return state ? avoidTimeLeft(state, number) : 0;
}

void BotGoalLogAvoidGoals(int32_t handle) {
  const botGoalState_t* state = BotGoalLookupState(handle);
  if (!state) {
    return;
  }
  const float now = AAS_WorldTime();
  for (int32_t i = 0; i < MAX_AVOIDGOALS; i++) {
    if (state->avoidGoalTimes[i] >= now) {
      char name[BOTITEM_STRING];
      itemNameOf(state->avoidGoals[i], name, sizeof(name));
      BotLog_Write("avoid goal %s, number %d for %f seconds\r\n", name, state->avoidGoals[i],
                   static_cast<double>(state->avoidGoalTimes[i] - now));
    }
  }
}

// ---- Choice ----

int32_t BotGoalPickLongTermItem(int32_t handle, const float origin[3], const int32_t* inventory, int32_t travelFlags) {
  // With nearby false, the null goal and the time of 0 are not looked at.
  return pickItem(handle, {origin, inventory, travelFlags, nullptr, 0, false});
}

int32_t BotGoalPickNearbyItem(int32_t handle, const float origin[3], const int32_t* inventory, int32_t travelFlags,
                              const botGoal_t* longTermGoal, float maxTime) {
  return pickItem(handle, {origin, inventory, travelFlags, longTermGoal, maxTime, true});
}

// Tests whether the bot's box touches the goal's box by growing the goal's box by the bot's and
// testing the origin as a point. With a goal at x = 100, maxs of 15 and bot mins of -15, the bot
// has reached it up to and including x = 130.
int32_t BotGoalReached(const float origin[3], const botGoal_t* goal) {
  float boxMins[3];
  float boxMaxs[3];
  AAS_PresenceTypeBoundingBox(PRESENCE_NORMAL, boxMins, boxMaxs);
  for (int k = 0; k < 3; k++) {
    if (origin[k] < goal->origin[k] + goal->mins[k] - boxMaxs[k] ||
        origin[k] > goal->origin[k] + goal->maxs[k] - boxMins[k]) {
      return 0;
    }
  }
  return 1;
}

// Answers 1 only when the line from the eye to the centre of the goal is clear and the entity has
// stopped being updated. The unnamed vector takes no part.
int32_t BotGoalItemGoneFromView(int32_t viewer, const float eye[3], const float[3], const botGoal_t* goal) {
  if (!(goal->flags & GOAL_ITEM)) {
    return 0;
  }
  float centre[3];
  for (int k = 0; k < 3; k++) {
    centre[k] = goal->origin[k] + (goal->mins[k] + goal->maxs[k]) * 0.5f;
  }
  const float point[3] = {0, 0, 0};
  const botTrace_t trace = AAS_BspTrace(eye, point, point, centre, viewer, 1);
  if (trace.completedFraction < 1) {
    return 0;
  }
  // An entity number the navigation has no record for has no last update to
  // compare: the item cannot be said to be gone.
  if (goal->entityNum <= 0 || goal->entityNum >= AAS_World().maxEntities) {
    return 0;
  }
  navEntityInfo_t info{};
  AAS_EntityInfo(goal->entityNum, &info);
  // An entity last updated at 20.0 counts as gone once the world time passes 20.5.
  return info.lastUpdate < AAS_WorldTime() - ITEM_UPDATE_GRACE ? 1 : 0;
}
