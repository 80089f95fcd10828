// The bot AI's first layer as the library's other modules, tests, benchmarks and
// fuzz targets see it: elementary actions, fuzzy weights, characters, weapons,
// genetic selection and the AI's random unit. Included by bots_testing.h.
// May call: the library's support modules; the engine only through the host table.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_BOTS)
#error "bots_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>
#include <span>

#include "bots/nav_file.h"
#include "bots/bot_library.h"

// Index
//   Random      BotRandomUnit and its test seam
//   Actions     the input records and the command actions
//   Weights     fuzzy weight files and their evaluation
//   Characters  character records and skill blending
//   Weapons     the weapon table and weapon states
//   Genetic     parents and child selection
//   Movement    movement records and flags, the shared helpers and the travel handlers
//   Movement states   handles, seeding, mover kinds, avoid spots
//   Route choice and the movement step
//   Goals       items, level items, goal states and goal choice

// ---- Random ---------------------------------------------------------------------

// The next pseudo-random value r, as (r & 0x7FFF) / 32767: from 0 to 1 inclusive.
float BotRandomUnit();
// Test seam: draws r from next instead of the C library's generator; null goes back.
void BotRandom_SetSourceForTests(int32_t (*next)());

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
// Test seam: the state behind a handle, null when free or out of range.
botMoveState_t* BotMove_StateForTests(int32_t handle);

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
// Items and level items (be_ai_items.cpp), goal states and goal choice
// (be_ai_goal.cpp).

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
