/* The bot library as the sample game calls it: the records that cross into the
 * library in module memory (layouts checked below), and the system calls that reach
 * its export table, declared for the module's build (system_calls.txt). */
#ifndef G_BOTLIB_H
#define G_BOTLIB_H

#include "game.h"

/* One entity as the library sees it in a frame. The driver zeroes the record first, so fields it
   leaves unset go over as 0, and it passes a null record once an entity it had reported is gone. */
typedef struct {
  int eType, eFlags;
  vec3_t origin, angles, prevOrigin, boundsMin, boundsMax;
  int groundEntityNum, solid, modelindex, modelindex2, frame, event, eventParm, powerups, weapon, legsAnim,
      torsoAnim;
} botEntityUpdate_t;

typedef struct {
  vec3_t origin;
  int areaNum;
  vec3_t mins, maxs;
  int entityNum, number, flags, itemInfo;
} botGoal_t;

/* Taken afresh from the player state on each think. Here thinkTime is in seconds, and only the
   height of viewOffset is filled in. */
typedef struct {
  vec3_t origin, velocity, viewOffset;
  int entityNum, client;
  float thinkTime;
  int presenceType;
  vec3_t viewAngles;
  int moveFlags;
} botMoveInit_t;

/* A nonzero failure makes the bot drop its goal. The idealViewAngles count only when flags holds a
   movement-view or swim-view bit; otherwise the bot looks along moveDir. */
typedef struct {
  int failure, type, blocked, blockEntity, travelType, flags, weapon;
  vec3_t moveDir, idealViewAngles;
} botMoveResult_t;

/* Angles are in degrees. The driver scales moveSpeed by 127/400, so 400 becomes a full move of 127
   and 200 becomes 63. */
typedef struct {
  float thinkTime;
  vec3_t moveDir;
  float moveSpeed;
  vec3_t lookAngles;
  int actionBits, weaponNum;
} botControls_t;

/* Both sides read these records by offset, so a changed field must change on the library's side
   too. Every member is four bytes wide, which leaves no padding: 2 ints, 5 vectors and 11 ints
   make 8 + 60 + 44 = 112. */
_Static_assert(sizeof(botEntityUpdate_t) == 112, "entity update");
_Static_assert(sizeof(botGoal_t) == 56, "goal");
_Static_assert(sizeof(botMoveInit_t) == 68, "move init");
_Static_assert(sizeof(botMoveResult_t) == 52, "move result");
_Static_assert(sizeof(botControls_t) == 40, "bot input");

enum { SOLID_BOX = 2, SOLID_BRUSH = 3 };
enum { PRESENCE_NORMAL = 2 };
enum { MF_ON_GROUND = 0x2 };
enum { MRF_MOVEMENT_VIEW = 0x1, MRF_SWIM_VIEW = 0x2, MRF_MOVEMENT_VIEW_SET = 0x8 };
/* Where opposite bits are both set, the driver's later test wins: back over forward, left over
   right, crouch or down over jump or up. */
enum {
  INPUT_ATTACK = 0x1, INPUT_JUMP = 0x10, INPUT_MOVE_UP = 0x20, INPUT_CROUCH = 0x80, INPUT_MOVE_DOWN = 0x100,
  INPUT_FORWARD = 0x200, INPUT_BACK = 0x800, INPUT_LEFT = 0x1000, INPUT_RIGHT = 0x2000, INPUT_DELAYED_JUMP = 0x8000
};
/* Walking, crouching, jumps, ladders, drops, swimming, teleporters, bobbing movers,
 * air and water; no elevator rides: the sample game's platforms do not move. */
enum { TRAVEL_ELEVATOR = 0x800, TRAVEL_DEFAULT = 0x11C0FBE & ~TRAVEL_ELEVATOR };
enum { INVENTORY_SIZE = 256 };

/* Navigation. */
int trap_AAS_PointAreaNum(const vec3_t point);

/* Elementary actions. */
void trap_BotActAttack(int client);
void trap_BotActSelectWeapon(int client, int weapon);
void trap_BotActView(int client, const vec3_t angles);
void trap_BotActGetInput(int client, float thinkTime, botControls_t* input);
/* Called right after the input is read, so one think's attack does not carry over into the next. */
void trap_BotActResetInput(int client);

/* Characters. */
int trap_BotCharLoad(const char* file, float skill);
void trap_BotCharRelease(int character);
float trap_BotCharFloat(int character, int index);
void trap_BotCharString(int character, int index, char* buffer, int size);

/* Chat. */
int trap_BotChatNewState(void);
/* Handle 0 means no state, so callers test for it before releasing. */
void trap_BotChatReleaseState(int handle);
void trap_BotChatPickInitial(int handle, const char* type, int context, const char* var0, const char* var1,
                         const char* var2, const char* var3, const char* var4, const char* var5, const char* var6,
                         const char* var7);
int trap_BotChatPendingLength(int handle);
void trap_BotChatSend(int handle, int client, int mode);
/* Returns 0 on success, as the weight loaders do, whereas the calls that make a state return 0 on
   failure. */
int trap_BotChatReadFile(int handle, const char* file, const char* name);
void trap_BotChatAssignGender(int handle, int gender);
void trap_BotChatAssignName(int handle, const char* name, int client);

/* Goals. */
void trap_BotGoalClearState(int handle);
void trap_BotGoalStackPush(int handle, const botGoal_t* goal);
void trap_BotGoalStackPop(int handle);
void trap_BotGoalClearStack(int handle);
/* Returns 0 when the stack is empty, which is the driver's cue to pick a new long-term item. */
int trap_BotGoalTop(int handle, botGoal_t* goal);
int trap_BotGoalPickLongTermItem(int handle, const vec3_t origin, const int* inventory, int travelFlags);
/* The maxTime is in hundredths of a second: the driver's 150 allows a detour of 1.5 seconds. */
int trap_BotGoalPickNearbyItem(int handle, const vec3_t origin, const int* inventory, int travelFlags,
                          const botGoal_t* ltg, float maxTime);
int trap_BotGoalReached(const vec3_t origin, const botGoal_t* goal);
void trap_BotGoalTrackDroppedItems(void);
int trap_BotGoalLoadWeights(int handle, const char* file);
int trap_BotGoalNewState(int client);
void trap_BotGoalReleaseState(int handle);

/* Movement. */
void trap_BotMoveClearState(int handle);
void trap_BotMoveTowardGoal(botMoveResult_t* result, int handle, const botGoal_t* goal, int travelFlags);
void trap_BotMoveClearAvoidReach(int handle);
int trap_BotMoveNewState(void);
void trap_BotMoveReleaseState(int handle);
/* Must come before trap_BotMoveTowardGoal in each think, so that the step starts from where the
   bot now stands. */
void trap_BotMoveSeedState(int handle, const botMoveInit_t* init);

/* Weapons. */
int trap_BotWeapBestFight(int handle, const int* inventory);
int trap_BotWeapLoadWeights(int handle, const char* file);
int trap_BotWeapNewState(void);
void trap_BotWeapReleaseState(int handle);
void trap_BotWeapClearState(int handle);

#endif
