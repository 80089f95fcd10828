// Shared inside the bot library by the AI layer and the interface above it:
// elementary actions, fuzzy weights, characters, weapons, genetic selection,
// movement and travel, goals and items, and chat with its loaders, text routines
// and message builder.
// May call: the navigation layer and the layers below; the engine only through the host table.
#pragma once

#if !defined(CORVANE_TESTING) && !(defined(CORVANE_BOTS_LAYER) && CORVANE_BOTS_LAYER >= 4)
#error "bots/ai/local headers are for the bot library's ai layer and the layers above it, tests, benchmarks and fuzz targets"
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "bots/bot_library.h"
#include "bots/nav_file.h"
#include "nav_internal.h"

// Index
//   Actions     the input records and the command actions
//   Weights     fuzzy weight files and their evaluation
//   Characters  character records and skill blending
//   Weapons     the weapon table and weapon states
//   Genetic     parents and child selection
//   Movement    movement records and flags, the shared helpers and the travel handlers
//   Movement states   handles, seeding, mover kinds, avoid spots
//   Route choice and the movement step
//   Goals       items, level items, goal states and goal choice
//   Chat        limits, records, loaders, states, text and messages (and the chat files' own state)

// ---- Actions ----------------------------------------------------------------------

// The library's own module calls (movement, chat) go through these too; each
// refuses a client number outside 0 .. maxclients-1 with an error print.
void BotActCommand(int32_t client, const char* command);
void BotActSay(int32_t client, const char* text);
void BotActSayTeam(int32_t client, const char* text);
void BotActTell(int32_t client, int32_t target, const char* text);
void BotActUseItem(int32_t client, const char* item);
void BotActDropItem(int32_t client, const char* item);
void BotActUseInventory(int32_t client, const char* item);
void BotActDropInventory(int32_t client, const char* item);
void BotActAction(int32_t client, int32_t bits);
void BotActGesture(int32_t client);
void BotActTalk(int32_t client);
void BotActAttack(int32_t client);
void BotActUse(int32_t client);
void BotActRespawn(int32_t client);
void BotActMoveUp(int32_t client);
void BotActMoveDown(int32_t client);
void BotActMoveForward(int32_t client);
void BotActMoveBack(int32_t client);
void BotActMoveLeft(int32_t client);
void BotActMoveRight(int32_t client);
void BotActCrouch(int32_t client);
void BotActWalk(int32_t client);
void BotActSelectWeapon(int32_t client, int32_t weapon);
void BotActJump(int32_t client);
void BotActDelayedJump(int32_t client);
void BotActMove(int32_t client, const float dir[3], float speed);
void BotActView(int32_t client, const float angles[3]);
void BotActEndFrame(int32_t client);
void BotActGetInput(int32_t client, botControls_t* out, float thinkTime);
void BotActResetInput(int32_t client);
// Library set-up: one zeroed record per client from the hunk; 0.
int32_t BotActSetup();
void BotActShutdown();

// ---- Weights ------------------------------------------------------------------------

inline constexpr int32_t FUZZY_MAX_WEIGHTS = 128;
inline constexpr int32_t FUZZY_MAX_FILES = 128;
inline constexpr int32_t FUZZY_DEFAULT_CASE = 999999;
// Switches nest at most this deep. Interpolating between two cases evaluates both
// of their subtrees, so an evaluation may visit 2^depth leaves: the cap bounds
// that as well as the reader's and the evaluator's recursion.
inline constexpr int32_t FUZZY_MAX_DEPTH = 10;

enum fuzzyKind_t : int32_t { FUZZY_CONSTANT = 0, FUZZY_BALANCE = 1 };

struct fuzzyNode_t {
  int32_t switchIndex;  // inventory index the switch tests; 0 for a bare return
  int32_t caseValue;    // FUZZY_DEFAULT_CASE for "default" and a bare return
  int32_t kind;         // fuzzyKind_t
  float weight;
  float minWeight;
  float maxWeight;
  fuzzyNode_t* child;  // first case of a nested switch
  fuzzyNode_t* next;   // next case of the same switch
};

struct fuzzyWeight_t {
  char* name;
  fuzzyNode_t* firstNode;
};

struct fuzzyConfig_t {
  int32_t numWeights;
  fuzzyWeight_t weights[FUZZY_MAX_WEIGHTS];
  char fileName[64];
  int32_t shared;  // 1 when cached in the file list (never freed before shutdown)
};

// A config for fileName ("botfiles" root), shared while "bot_reloadcharacters" is
// 0, else private to the caller; null (reported) on any error.
fuzzyConfig_t* Fuzzy_LoadConfig(const char* fileName);
// Frees a private config; a shared one (or null) is left alone.
void Fuzzy_FreeConfig(fuzzyConfig_t* config);
int32_t Fuzzy_WeightIndex(const fuzzyConfig_t* config, const char* name);
// The value of weight index for the inventory; an index outside the config gives
// 0, and a switch testing past the inventory's end reads that value as 0.
float Fuzzy_WeightValue(std::span<const int32_t> inventory, const fuzzyConfig_t* config, int32_t index);
float Fuzzy_WeightValueRandom(std::span<const int32_t> inventory, const fuzzyConfig_t* config, int32_t index);
void Fuzzy_MutateConfig(fuzzyConfig_t* config);
void Fuzzy_Interbreed(const fuzzyConfig_t* parent1, const fuzzyConfig_t* parent2, fuzzyConfig_t* child);
void Fuzzy_ScaleWeight(fuzzyConfig_t* config, const char* name, float scale);
void Fuzzy_ScaleBalanceRanges(fuzzyConfig_t* config, float scale);
void Fuzzy_Shutdown();

// ---- Characters -----------------------------------------------------------------------

inline constexpr int32_t BOTCHAR_COUNT = 80;
inline constexpr int32_t BOTCHAR_HANDLES = 64;
inline constexpr const char* BOTCHAR_DEFAULT_FILE = "bots/default_c.c";

enum botCharType_t : uint8_t { BOTCHAR_UNSET = 0, BOTCHAR_INTEGER = 1, BOTCHAR_FLOAT = 2, BOTCHAR_STRING = 3 };

struct botCharacteristic_t {
  uint8_t type;  // botCharType_t
  union {
    int32_t integer;
    float real;
    char* string;  // owned
  } value;
};

struct botCharRecord_t {
  char fileName[64];
  float skill;
  // 0..79 are the characteristics; the reader also stores index 80, which the
  // queries refuse.
  botCharacteristic_t characteristics[BOTCHAR_COUNT + 1];
};

int32_t BotCharLoad(const char* charFile, float skill);
void BotCharRelease(int32_t handle);
float BotCharFloat(int32_t handle, int32_t index);
float BotCharFloatClamped(int32_t handle, int32_t index, float min, float max);
int32_t BotCharInt(int32_t handle, int32_t index);
int32_t BotCharIntClamped(int32_t handle, int32_t index, int32_t min, int32_t max);
void BotCharString(int32_t handle, int32_t index, char* buffer, int32_t size);
// The record behind a handle, or null (reported) for a bad or empty one.
const botCharRecord_t* BotCharLookup(int32_t handle);
void BotCharShutdown();

// ---- Weapons -------------------------------------------------------------------------

inline constexpr int32_t BOTWEAP_HANDLES = 64;
// Weapon numbers the structure reader can give lie below 32768, so a larger table
// could never be filled.
inline constexpr int32_t BOTWEAP_MAX_SLOTS = 32768;

struct botWeaponTable_t {
  int32_t numWeapons;
  int32_t numProjectiles;
  int32_t maxProjectiles;
  botProjectileInfo_t* projectiles;  // maxProjectiles records
  botWeaponInfo_t* weapons;          // numWeapons records
};

struct botWeaponState_t {
  fuzzyConfig_t* weightConfig;
  int32_t* weightIndex;  // per weapon slot, the weight's index or -1
  int32_t indexCount;    // the slots weightIndex was built for
};

// The table from fileName ("botfiles" root, hunk memory), or null (reported).
botWeaponTable_t* BotWeapReadConfig(const char* fileName);
// The table set-up read, or null.
const botWeaponTable_t* BotWeapTable();
int32_t BotWeapSetup();
void BotWeapShutdown();
int32_t BotWeapBestFight(int32_t handle, const int32_t* inventory);
void BotWeapInfo(int32_t handle, int32_t weapon, botWeaponInfo_t* out);
int32_t BotWeapLoadWeights(int32_t handle, const char* fileName);
int32_t BotWeapNewState();
void BotWeapReleaseState(int32_t handle);
void BotWeapClearState(int32_t handle);

// ---- Genetic --------------------------------------------------------------------------

inline constexpr int32_t GENETIC_MAX_BOTS = 256;

int32_t GeneticParentsAndChildSelection(int32_t numRanks, const float* ranks, int32_t* parent1, int32_t* parent2,
                                        int32_t* child);
// An index whose value is 0 or more, chosen with a chance proportional to its value
// (uniformly from a random start when the values sum to 0); 0 when none is.
int32_t GeneticPickWeighted(const float* values, int32_t count);

// ---- Movement -----------------------------------------------------------------------

inline constexpr int32_t MAX_MOVESTATES = 64;
inline constexpr int32_t MAX_AVOIDSPOTS = 32;
inline constexpr float AVOIDREACH_TIME = 6.0f;
inline constexpr int32_t AVOIDREACH_TRIES = 4;

inline constexpr int32_t MF_BARRIER_JUMP = 0x1;
inline constexpr int32_t MF_ON_GROUND = 0x2;
inline constexpr int32_t MF_SWIMMING = 0x4;
inline constexpr int32_t MF_AGAINST_LADDER = 0x8;
inline constexpr int32_t MF_WATER_JUMP = 0x10;
inline constexpr int32_t MF_TELEPORTED = 0x20;
inline constexpr int32_t MF_GRAPPLE_PULL = 0x40;
inline constexpr int32_t MF_GRAPPLE_ACTIVE = 0x80;
inline constexpr int32_t MF_GRAPPLE_RESET = 0x100;
inline constexpr int32_t MF_WALK = 0x200;

inline constexpr int32_t MR_WAIT_ELEVATOR = 1;
inline constexpr int32_t MR_WAIT_BOBBING = 2;
inline constexpr int32_t MR_IN_SOLID = 8;

inline constexpr int32_t MRF_MOVEMENT_VIEW = 0x1;
inline constexpr int32_t MRF_SWIM_VIEW = 0x2;
inline constexpr int32_t MRF_WAITING = 0x4;
inline constexpr int32_t MRF_MOVEMENT_VIEW_SET = 0x8;
inline constexpr int32_t MRF_MOVEMENT_WEAPON = 0x10;
inline constexpr int32_t MRF_ON_OBSTACLE = 0x20;
inline constexpr int32_t MRF_ON_BOBBING = 0x40;
inline constexpr int32_t MRF_ON_ELEVATOR = 0x80;
inline constexpr int32_t MRF_AVOID_SPOT_BLOCKED = 0x100;

inline constexpr int32_t MOVER_NONE = 0;
inline constexpr int32_t MOVER_PLAT = 1;
inline constexpr int32_t MOVER_BOBBING = 2;
inline constexpr int32_t MOVER_DOOR = 3;
inline constexpr int32_t MOVER_STATIC = 4;

inline constexpr int32_t MOVEDIR_CROUCH = 0x2;
inline constexpr int32_t MOVEDIR_JUMP = 0x4;

inline constexpr int32_t AVOIDSPOT_CLEAR = 0;
inline constexpr int32_t AVOIDSPOT_ALWAYS = 1;

struct botAvoidSpot_t {
  float origin[3];
  float radius;
  int32_t type;
};

struct botMoveState_t {
  float origin[3];
  float velocity[3];
  float viewOffset[3];
  int32_t entityNum;
  int32_t client;
  float thinkTime;
  int32_t presenceType;
  float viewAngles[3];
  int32_t areaNum;
  int32_t lastAreaNum;
  int32_t lastGoalAreaNum;
  int32_t lastReachNum;
  float lastOrigin[3];
  int32_t reachAreaNum;
  int32_t moveFlags;
  int32_t jumpReach;
  float grappleVisibleTime;
  float lastGrappleDist;
  float reachTime;
  int32_t avoidReach;
  float avoidReachTime;
  int32_t avoidReachTries;
  botAvoidSpot_t avoidSpots[MAX_AVOIDSPOTS];
  int32_t numAvoidSpots;
};

// Shared by the step toward a goal and the travel handlers.
void BotMoveCheckBlocked(botMoveState_t* ms, const float dir[3], int32_t checkBottom, botMoveResult_t* result);
float BotMoveGapDistance(const float origin[3], const float horDir[3], int32_t entNum);
int32_t BotMoveTryBarrierJump(botMoveState_t* ms, const float dir[3], float speed);
int32_t BotMoveAirControl(const float origin[3], const float velocity[3], const float goal[3], float dir[3],
                          float* speed);
// The kind of the mover with that inline model number (MOVER_NONE outside 0..255).
int32_t BotMoveMoverKind(int32_t modelNum);

// Travel handlers (on the ground, swimming or against a ladder) and finishing
// handlers (in the air); each returns a result that starts zeroed.
botMoveResult_t BotTravelWalk(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelCrouch(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelBarrierJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelLadder(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelWalkOffLedge(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelSwim(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelWaterJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelTeleport(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelElevator(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelRocketJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelBfgJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelGrapple(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelJumpPad(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotTravelBobbing(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishBarrierJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishWalkOffLedge(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishWaterJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishElevator(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishWeaponJump(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishJumpPad(botMoveState_t* ms, const navReachability_t* reach);
botMoveResult_t BotFinishBobbing(botMoveState_t* ms, const navReachability_t* reach);

// ---- Movement states ------------------------------------------------------------------
// Handles are 1..64; a handle out of range or free prints a fatal-kind message and
// the call does nothing (results 0).

// Builds the mover kinds and registers the movement variables; 0.
int32_t BotMoveSetup();
// Frees every movement state.
void BotMoveShutdown();
// The mover kinds of the current map's inline models ("*N" model keys only).
void BotMoveBuildMoverKinds();
// A new zeroed state; 0 when all 64 are taken.
int32_t BotMoveNewState();
void BotMoveReleaseState(int32_t handle);
// Copies the bot's position, motion, numbers and the game's move flags; a client
// or entity number outside the library's tables is refused (error print).
void BotMoveSeedState(int32_t handle, const botMoveInit_t* init);
void BotMoveClearState(int32_t handle);
void BotMoveClearAvoidReach(int32_t handle);
void BotMoveEndLastAvoidReach(int32_t handle);
// Type AVOIDSPOT_CLEAR forgets every spot; past 32 spots new ones are dropped.
void BotMoveAvoidSpot(int32_t handle, const float origin[3], float radius, int32_t type);

// ---- Route choice and the movement step ------------------------------------------------

// The squared distance from point to the segment a-b.
float BotMoveSegmentDistSq(const float point[3], const float a[3], const float b[3]);
// The type of the last avoid spot on the way to and along reach (AVOIDSPOT_ALWAYS
// at once); 0 when none is in the way.
int32_t BotMoveAvoidSpotTest(const float origin[3], const navReachability_t* reach, const botAvoidSpot_t* spots,
                             int32_t numSpots);
// An area at or near point that has reachabilities; else the first area found, 0.
int32_t BotMoveFuzzyReachArea(const float point[3]);
// The area to route from: the one a ridden plat or bobbing platform carries to, or
// the one at (or, in the air, below) origin.
int32_t BotMoveRoutingArea(const float origin[3], int32_t skipEnt);
// Seconds a reachability of its travel type may be followed.
float BotMoveReachTime(int32_t reachNum);
// Records a newly chosen reachability as the avoided one (or counts a try).
void BotMoveAddAvoidReach(botMoveState_t* ms, int32_t reachNum);
// The fastest reachability out of area toward the goal, 0 when none; spots (may be
// null) rule out reachabilities, noted in *flags (may be null).
int32_t BotMoveReachToGoal(const float origin[3], int32_t area, int32_t lastGoalArea, int32_t lastArea,
                           int32_t avoidReach, float avoidReachTime, int32_t avoidReachTries, const botGoal_t* goal,
                           int32_t travelFlags, const botAvoidSpot_t* spots, int32_t numSpots, int32_t* flags);
int32_t BotMoveReachToGoalSimple(const float origin[3], int32_t area, int32_t lastGoalArea, int32_t lastArea,
                                 int32_t avoidReach, float avoidReachTime, int32_t avoidReachTries,
                                 const botGoal_t* goal, int32_t travelFlags);
// 1 and the point lookAhead units along the route, 0 without a route; the walk
// stops after 64 hops whatever the distance.
int32_t BotMoveLookTarget(int32_t handle, const botGoal_t* goal, int32_t travelFlags, float lookAhead,
                          float target[3]);
// 1 and the first route point from origin that the goal's origin sees, else 0.
int32_t BotMoveFirstVisiblePoint(const float origin[3], int32_t area, const botGoal_t* goal, int32_t travelFlags,
                                 float target[3]);
// Moves straight at the goal's origin inside its area; forgets the route.
botMoveResult_t BotMoveInGoalArea(botMoveState_t* ms, const botGoal_t* goal);
// One movement step toward goal (null: failure); everything lands in *result.
void BotMoveTowardGoal(botMoveResult_t* result, int32_t handle, const botGoal_t* goal, int32_t travelFlags);
// Moves along dir at speed without a route (MOVEDIR_ bits in type); 1 when moving
// or nothing is needed, 0 when unsafe, blocked or the handle is bad.
int32_t BotMoveAlongDirection(int32_t handle, const float dir[3], float speed, int32_t type);

// ---- Goals ------------------------------------------------------------------------
// Items and level items (items.cpp), goal states and goal choice
// (goals.cpp).

inline constexpr int32_t BOTITEM_CLASSNAME = 32;
inline constexpr int32_t BOTITEM_STRING = 80;
inline constexpr int32_t BOTGOAL_NAME = 128;
inline constexpr int32_t MAX_GOALSTATES = 64;
inline constexpr int32_t MAX_GOALSTACK = 8;  // entry 0 unused
inline constexpr int32_t MAX_AVOIDGOALS = 256;
// Table sizes the library variables may ask for; a larger value is reported and
// set back to the default, since the variables cannot hold the negative values
// the check once caught.
inline constexpr int32_t BOTITEM_MAX_TABLE = 65536;

inline constexpr int32_t LIF_NOT_FREE = 1;
inline constexpr int32_t LIF_NOT_TEAM = 2;
inline constexpr int32_t LIF_NOT_SINGLE = 4;
inline constexpr int32_t LIF_NOT_BOT = 8;
inline constexpr int32_t LIF_ROAM = 16;

// Seconds a dropped item is remembered after it was first seen.
inline constexpr float DROPPED_ITEM_LIFE = 30.0f;

// One definition of the item file, in the order the file gives them.
struct botItemInfo_t {
  char classname[BOTITEM_CLASSNAME];
  char name[BOTITEM_STRING];
  char model[BOTITEM_STRING];
  int32_t modelindex;
  int32_t type;
  int32_t index;
  float respawntime;
  float mins[3];
  float maxs[3];
  int32_t number;
};
static_assert(sizeof(botItemInfo_t) == 236);

struct botItemConfig_t {
  int32_t numItemInfo;
  int32_t maxItemInfo;
  botItemInfo_t* itemInfo;  // maxItemInfo records
};

struct botLevelItem_t {
  int32_t number;
  int32_t itemInfo;
  int32_t flags;  // LIF_*
  float weight;
  float origin[3];
  int32_t goalAreaNum;
  float goalOrigin[3];
  int32_t entityNum;
  float timeout;  // 0 for map items
  botLevelItem_t* prev;
  botLevelItem_t* next;
};

struct botMapLocation_t {
  float origin[3];
  int32_t areaNum;
  char name[BOTGOAL_NAME];
  botMapLocation_t* next;
};

struct botCampSpot_t {
  float origin[3];
  int32_t areaNum;
  char name[BOTGOAL_NAME];
  float range;
  float weight;
  float wait;
  float random;
  botCampSpot_t* next;
};

struct botGoalState_t {
  fuzzyConfig_t* itemWeights;
  int32_t* itemWeightIndex;  // per item definition, -1 when it has no weight
  int32_t itemWeightCount;   // the definitions the index was built for
  int32_t client;
  int32_t lastReachArea;
  botGoal_t goalStack[MAX_GOALSTACK];
  int32_t goalStackTop;
  int32_t avoidGoals[MAX_AVOIDGOALS];
  float avoidGoalTimes[MAX_AVOIDGOALS];
};

// Library set-up and shutdown of the goal module: 0 or BOTLIB_ERR_ITEM_CONFIG.
int32_t BotGoalSetup();
void BotGoalShutdown();
// The item file read from fileName ("botfiles" root, hunk memory), or null.
botItemConfig_t* BotGoalReadItemConfig(const char* fileName);
// What the goal choice reads: the item configuration (null when none), the level
// items (newest first), the game-type filter and "droppedweight".
const botItemConfig_t* BotGoalItemConfig();
const botLevelItem_t* BotGoalLevelItems();
const botMapLocation_t* BotGoalMapLocations();
const botCampSpot_t* BotGoalCampSpots();
int32_t BotGoalGameTypeExcludes(int32_t flags);
float BotGoalDroppedWeight();
// The level item with that goal number, or null.
const botLevelItem_t* BotGoalLevelItemByNumber(int32_t number);

void BotGoalCollectLevelItems();
void BotGoalTrackDroppedItems();
void BotGoalItemName(int32_t number, char* buffer, int32_t size);
int32_t BotGoalFindLevelItem(int32_t start, const char* name, botGoal_t* goal);
int32_t BotGoalMapLocation(const char* name, botGoal_t* goal);
int32_t BotGoalNextCampSpot(int32_t index, botGoal_t* goal);

int32_t BotGoalNewState(int32_t client);
void BotGoalReleaseState(int32_t handle);
// The state behind a handle, or null (reported) for a bad or empty one.
botGoalState_t* BotGoalLookupState(int32_t handle);
int32_t BotGoalLoadWeights(int32_t handle, const char* fileName);
void BotGoalFreeWeights(int32_t handle);
void BotGoalMutateWeights(int32_t handle, float range);
void BotGoalBreedWeights(int32_t parent1, int32_t parent2, int32_t child);
void BotGoalSaveWeights(int32_t handle, const char* fileName);
void BotGoalClearState(int32_t handle);
void BotGoalStackPush(int32_t handle, const botGoal_t* goal);
void BotGoalStackPop(int32_t handle);
void BotGoalClearStack(int32_t handle);
int32_t BotGoalTop(int32_t handle, botGoal_t* goal);
int32_t BotGoalSecond(int32_t handle, botGoal_t* goal);
void BotGoalLogStack(int32_t handle);
void BotGoalClearAvoidGoals(int32_t handle);
void BotGoalAvoidFor(int32_t handle, int32_t number, float seconds);
void BotGoalDropAvoidGoal(int32_t handle, int32_t number);
float BotGoalAvoidTimeLeft(int32_t handle, int32_t number);
void BotGoalLogAvoidGoals(int32_t handle);
int32_t BotGoalPickLongTermItem(int32_t handle, const float origin[3], const int32_t* inventory, int32_t travelFlags);
int32_t BotGoalPickNearbyItem(int32_t handle, const float origin[3], const int32_t* inventory, int32_t travelFlags,
                              const botGoal_t* longTermGoal, float maxTime);
int32_t BotGoalReached(const float origin[3], const botGoal_t* goal);
int32_t BotGoalItemGoneFromView(int32_t viewer, const float eye[3], const float viewAngles[3], const botGoal_t* goal);


// Frees every goal state with its weights (library shutdown).
void releaseGoalStates();

// ---- Travel dispatch (movement and its dispatch table) ----

// Runs the travel handler (on the ground, swimming, against a ladder) or the
// finishing handler (in the air) of the reachability's travel type (its low 24
// bits), whose result replaces *result; 0 with *result untouched when the type
// has none. A type with no finishing move (crouch, teleport) gives 1 and leaves
// *result as it is.
int32_t botMoveTravel(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result);
int32_t botMoveFinish(botMoveState_t* ms, const navReachability_t* reach, botMoveResult_t* result);

// ---- Chat: Limits ------------------------------------------------------------------------

inline constexpr int32_t CHAT_MESSAGE_SIZE = 256;
inline constexpr char CHAT_ESCAPE = 1;
inline constexpr int32_t CHAT_MAX_CONTEXT_LEVELS = 32;
inline constexpr int32_t CHAT_MAX_STATES = 64;
inline constexpr int32_t CHAT_MAX_CACHED = 64;
inline constexpr int32_t CHAT_MAX_EXPANSIONS = 10;
inline constexpr float CHAT_REUSE_DELAY = 20;
inline constexpr float CHAT_LINE_START_TIME = -40;
inline constexpr int32_t CHAT_MESSAGE_HANDLE_MAX = 8192;
inline constexpr uint8_t CHAT_VARIABLE_UNSET = 255;

enum chatPieceKind_t : int32_t { PIECE_VARIABLE = 1, PIECE_STRING = 2 };

enum chatKeyFlag_t : int32_t {
  RKEY_AND = 0x1,
  RKEY_NOT = 0x2,
  RKEY_NAME = 0x4,
  RKEY_STRING = 0x8,
  RKEY_TEMPLATE = 0x10,
  RKEY_BOTNAMES = 0x20,
  RKEY_FEMALE = 0x40,
  RKEY_MALE = 0x80,
  RKEY_NEUTER = 0x100,
};

// ---- Chat: Records ---------------------------------------------------------------------------

struct chatSynonym_t {
  char* text;
  float weight;
  chatSynonym_t* next;
};
struct chatSynonymList_t {
  int32_t context;
  float totalWeight;
  chatSynonym_t* firstSynonym;  // the first replaces the others
  chatSynonymList_t* next;
};

struct chatRandomString_t {
  char* text;
  chatRandomString_t* next;
};
struct chatRandomList_t {
  char* name;
  int32_t numStrings;
  chatRandomString_t* firstString;  // reverse of file order
  chatRandomList_t* next;
};

struct chatAlternative_t {
  char* text;  // may be empty: the piece is optional
  chatAlternative_t* next;
};
struct chatTemplatePiece_t {
  int32_t kind;  // chatPieceKind_t
  chatAlternative_t* firstAlternative;
  int32_t variable;  // 0..7
  chatTemplatePiece_t* next;
};
struct chatTemplate_t {
  int32_t context;
  int32_t type;
  int32_t subtype;
  chatTemplatePiece_t* firstPiece;
  chatTemplate_t* next;
};

struct chatLine_t {
  char* text;
  float time;  // earliest library time of the next use
  chatLine_t* next;
};

struct chatReplyKey_t {
  int32_t flags;  // chatKeyFlag_t bits
  char* text;
  chatTemplatePiece_t* firstPiece;
  chatReplyKey_t* next;
};
struct chatReply_t {
  chatReplyKey_t* firstKey;  // reverse of file order
  float priority;
  int32_t numLines;
  chatLine_t* firstLine;  // reverse of file order
  chatReply_t* next;
};

struct chatType_t {
  char name[32];
  int32_t numLines;
  chatLine_t* firstLine;
  chatType_t* next;
};
struct chatFile_t {
  chatType_t* firstType;
};

struct chatConsoleMessage_t {
  int32_t handle;
  float time;
  int32_t type;
  char text[CHAT_MESSAGE_SIZE];
  chatConsoleMessage_t* prev;
  chatConsoleMessage_t* next;
};

enum chatGender_t : int32_t { CHAT_GENDER_NEUTER = 0, CHAT_GENDER_FEMALE = 1, CHAT_GENDER_MALE = 2 };

struct botChatState_t {
  int32_t gender;
  int32_t client;
  char name[32];
  char pendingMessage[CHAT_MESSAGE_SIZE];
  int32_t nextMessageHandle;
  chatConsoleMessage_t* firstMessage;
  chatConsoleMessage_t* lastMessage;
  int32_t numMessages;
  chatFile_t* chat;
  int32_t chatIsPrivate;  // loaded while "bot_reloadcharacters" was set: freed with the state
};

// The lists loaded at chat set-up (empty before and after).
chatSynonymList_t* BotChat_Synonyms();
chatRandomList_t* BotChat_RandomLists();
chatTemplate_t* BotChat_Templates();
chatReply_t* BotChat_Replies();
// Free records of the console message heap.
int32_t BotChat_FreeMessageRecords();

// ---- Chat: Loaders ---------------------------------------------------------------------------

// One message text into a CHAT_MESSAGE_SIZE buffer; 1 when it ended with ";", 0
// after a reported error.
int32_t BotChatReadMessageText(precompSource_t* source, char* buffer);
chatSynonymList_t* BotChatLoadSynonyms(const char* fileName);
chatRandomList_t* BotChatLoadRandomStrings(const char* fileName);
chatTemplate_t* BotChatLoadTemplates(const char* fileName);
chatReply_t* BotChatLoadReplies(const char* fileName);
// Warnings (kind 2, with file and line) about one reply chat's key set.
void BotChatCheckReplyKeys(precompSource_t* source, const chatReplyKey_t* first);
// Checks one line's escapes; returns the list of random names found missing so
// far (each logged once), which the caller hands back on the next call.
void* BotCheckChatMessageIntegrety(const char* text, void* missingList);
// A zone block the caller frees with BotMem_Free, or null.
chatFile_t* BotChatLoadInitialChat(const char* fileName, const char* chatName);
// The text of one random string of that name, or null.
const char* BotChatPickRandomString(const char* name);
int32_t BotChatReadFile(int32_t state, const char* chatFile, const char* chatName);
int32_t BotChatSetup();
void BotChatShutdown();
void BotDumpSynonyms();
void BotDumpRandomStrings();
void BotDumpTemplates();
void BotDumpReplyChat();
void BotDumpInitialChat(const chatFile_t* chat);

// ---- Chat: States and console messages (the export slots of the same names) ---------------

int32_t BotChatNewState();
void BotChatReleaseState(int32_t state);
void BotChatPushConsoleMessage(int32_t state, int32_t type, const char* text);
void BotChatDropConsoleMessage(int32_t state, int32_t handle);
int32_t BotChatPeekConsoleMessage(int32_t state, botConsoleMessage_t* out);
int32_t BotChatConsoleMessageCount(int32_t state);
void BotChatAssignGender(int32_t state, int32_t gender);
void BotChatAssignName(int32_t state, const char* name, int32_t client);

// ---- Chat: Text ------------------------------------------------------------------------------

int32_t BotChatFindSubstring(const char* text, const char* part, int32_t caseSensitive);
// Position of the first whole-word occurrence of word in text, or -1.
int32_t BotChatFindWord(const char* text, const char* word);
// text is a CHAT_MESSAGE_SIZE buffer; a replacement that would pass 255
// characters is skipped.
void BotChatReplaceWords(char* text, const char* word, const char* replacement);
int32_t BotChatMatchPieces(const chatTemplatePiece_t* pieces, chatMatch_t* match);
void BotChatCleanWhiteSpace(char* text);
void BotChatApplySynonyms(char* text, int32_t context);
int32_t BotChatMatchTemplates(const char* text, chatMatch_t* match, int32_t context);
void BotMatchVariable(const chatMatch_t* match, int32_t variable, char* buffer, int32_t size);

// ---- Chat: Messages --------------------------------------------------------------------------

void BotChatPickInitial(int32_t state, const char* type, int32_t mcontext, const char* text0, const char* text1,
                        const char* text2, const char* text3, const char* text4, const char* text5,
                        const char* text6, const char* text7);
int32_t BotChatInitialCount(int32_t state, const char* type);
int32_t BotChatPickReply(int32_t state, const char* message, int32_t mcontext, int32_t vcontext, const char* text0,
                         const char* text1, const char* text2, const char* text3, const char* text4,
                         const char* text5, const char* text6, const char* text7);
int32_t BotChatPendingLength(int32_t state);
void BotChatSend(int32_t state, int32_t target, int32_t mode);
void BotChatTakeMessage(int32_t state, char* buffer, int32_t size);
// One pass of building out (CHAT_MESSAGE_SIZE) from a template; 1 when a random
// string was put in.
int32_t BotConstructChat(char* out, const char* source, int32_t mcontext, const chatMatch_t* match, int32_t vcontext,
                         int32_t replyMode);
// What BotChatSend hands to the bot's client: the command for the pending text.
// The text becomes one quoted argument with nothing in it that could end it.
void BotChatFormatCommand(char* out, int32_t size, const char* text, int32_t target, int32_t mode);
void BotChatResetReplyTimes();

// ---- Chat: Module state --------------------------------------------------------------

struct chatCacheEntry_t {
  chatFile_t* chat;
  char fileName[64];
  char chatName[64];
};

struct chatModule_t {
  chatSynonymList_t* synonyms;
  chatRandomList_t* randomLists;
  chatTemplate_t* templates;
  chatReply_t* replies;
  chatConsoleMessage_t* freeMessages;
  int32_t freeMessageCount;
  botChatState_t* states[CHAT_MAX_STATES + 1];  // [0] unused
  chatCacheEntry_t* cache[CHAT_MAX_CACHED];
  float (*randomUnit)();
  float (*clock)();
};

chatModule_t& chatModule();

// The state behind handle, after the handle checks (kind 4 when it fails).
botChatState_t* chatLookup(int32_t handle);
// The bot AI's random unit, 0..1 inclusive.
float chatRandom();
// The library time in seconds: the navigation clock once it drives this module.
float chatTime();
// Frees a state's chat when it owns it.
void chatReleasePrivateChat(botChatState_t* state);
void chatFreeCache();

// ---- Chat: Two-pass block filling ------------------------------------------------------
// The first pass only measures (base null); the second takes its records from the
// block it measured, and a take past the block's end fails instead of writing, so
// a file that reads differently the second time cannot overrun the block.

struct chatBlock_t {
  char* base;
  size_t size;
  size_t used;
  bool overrun;
};

// Room for size bytes (rounded up to keep pointers aligned), zeroed; null while
// measuring, or on an overrun (which is remembered).
void* chatTake(chatBlock_t* block, size_t size);
// A copy of text in the block; null while measuring.
char* chatTakeString(chatBlock_t* block, const char* text);

// ---- Chat: Readers ---------------------------------------------------------------------

// Template pieces up to the token end ("=" or ")"), each record from the hunk; 1
// or 0 after a reported error.
int32_t chatReadPieces(precompSource_t* source, const char* end, chatTemplatePiece_t** first);

// Whether the escape at text[i] is a well-formed variable reference; the number
// read unsigned (values past 7 come back as 8 or more) and the index after it.
bool chatParseVariableEscape(const char* text, size_t* index, uint32_t* number);

// Case-insensitive compare folding only a-z onto A-Z.
int32_t chatCompareNoCase(const char* a, const char* b);
int32_t chatCompareNoCaseN(const char* a, const char* b, size_t count);
bool chatContainsNoCase(const char* text, const char* part);
