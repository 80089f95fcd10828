/* The sample game's records and services. The head of every entity, the player
 * state, the user command, the trace result and the cvar record have the engine's
 * layouts (checked below; the player's records, which the client game shares, in
 * ../shared/player_records.h); the system calls are plain declarations that the
 * module's build turns into numbered calls (system_calls.txt); the bot library's are
 * in bot_calls.h. Last, what the game's files share: the level, items, weapons, bots. */
#ifndef G_LOCAL_H
#define G_LOCAL_H

#include "../shared/player_records.h"
#include "../shared/game_events.h"

/* ---- Records shared with the engine ---- */

typedef struct {
  int trType, trTime, trDuration;
  vec3_t trBase, trDelta;
} trMotion_t;

typedef struct {
  int number, eType, eFlags;
  trMotion_t pos, apos;
  int time, time2;
  vec3_t origin, origin2, angles, angles2;
  int otherEntityNum, otherEntityNum2, groundEntityNum, constantLight, loopSound;
  int modelindex, modelindex2, clientNum, frame, solid, event, eventParm, powerups, weapon;
  int legsAnim, torsoAnim, generic1;
} entityState_t;

typedef struct {
  char engineOnly[208];
  int isLinked, linkCount, serverFlags, targetClient, isBrushModel;
  vec3_t boundsMin, boundsMax;
  int contentMask;
  vec3_t absBoundsMin, absBoundsMax, worldOrigin, worldAngles;
  int ownerEntity;
} entityLink_t;

typedef struct {
  int handle, modificationCount;
  float value;
  int integer;
  char string[256];
} vmCvar_t;

_Static_assert(sizeof(entityState_t) == 208, "entity state");
_Static_assert(sizeof(entityLink_t) == 308, "entity link");
_Static_assert(sizeof(vmCvar_t) == 272, "cvar record");

/* ---- The game's own records ---- */

enum { MAX_CLIENTS = 64, MAX_ENTITIES = 256, ENTITYNUM_NONE = 1023, ENTITYNUM_WORLD = 1022 };
enum { SVF_BOTCLIENT = 0x8 };
enum { MASK_SHOT = CONTENTS_SOLID | CONTENTS_BODY };
enum { ET_GENERAL = 0, ET_PLAYER = 1, ET_ITEM = 2, ET_MOVER = 4 };

/* What a player carries: the status words of its player state. */
enum { STAT_HEALTH = 0, STAT_ARMOUR = 1, STAT_WEAPONS = 2 };
enum { WP_NONE = 0, WP_NAILER = 1, WP_RIVETER = 2, WP_HARPOON = 3, WP_COUNT = 4 };
enum { MAX_HEALTH = 100, MAX_ARMOUR = 100 };

typedef struct gclient_s {
  playerState_t ps; /* first: the engine reads it */
  int connected;
  int inPool;
  int onGround;
  int isBot;
  int pickups;
  int kills, deaths;
  char name[32];
  float stride;      /* ground covered since the last footstep */
  int footstep;      /* the footstep sound the next one plays */
  int sharedEvents;  /* the player state's events already put on its entity */
  int enterTime;     /* the level time it entered the arena */
  int scoresSentAt;  /* the level time it was last sent the scores, 0 never */
} gclient_t;

typedef struct gentity_s {
  entityState_t s;
  entityLink_t r;
  /* the game's own part, past the engine's head */
  int inUse;
  gclient_t* client;
  int itemKind;    /* an item: its kind (items.c), else 0 */
  int respawnTime; /* a taken item: the level time it returns */
  int moverKind;   /* MOVER_DOOR for a door (doors.c), else 0 */
  float moverSpeed, moverTravel;
  int portalOpen; /* a door's area portal is open while it is not shut */
  int doorMoving;  /* a door: it moved in the last frame */
  int eventTime;   /* the level time its event was set, to clear it after a while */
  int freeAt;      /* an event entity: the level time it is freed */
  int freedAt;     /* a freed entity: when, so its number is not reused at once */
  float platHeight;  /* a platform: how far it rises */
  int platIdleSince; /* a platform: the level time nobody stood on it since, 0 while one does */
} gentity_t;

enum { MOVER_DOOR = 1, MOVER_PLATFORM = 2 };

_Static_assert(__builtin_offsetof(gentity_t, r) == 208, "link at 208");
_Static_assert(__builtin_offsetof(entityLink_t, isLinked) == 208, "isLinked at 416");

/* ---- System calls ---- */

void trap_Print(const char* text);
void trap_Error(const char* text);
int trap_Milliseconds(void);
void trap_Cvar_Register(vmCvar_t* cvar, const char* name, const char* value, int flags);
void trap_Cvar_Update(vmCvar_t* cvar);
void trap_Cvar_Set(const char* name, const char* value);
int trap_Cvar_VariableIntegerValue(const char* name);
int trap_Argc(void);
void trap_Argv(int n, char* buffer, int size);
void trap_SendConsoleCommand(int when, const char* text);
void trap_LocateGameData(gentity_t* entities, int count, int entitySize, gclient_t* clients, int clientSize);
void trap_DropClient(int clientNum, const char* reason);
void trap_SendServerCommand(int clientNum, const char* text);
void trap_SetConfigstring(int index, const char* text);
void trap_GetUserinfo(int clientNum, char* buffer, int size);
void trap_SetBrushModel(gentity_t* entity, const char* name);
void trap_Trace(trace_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                int passEntity, int mask);
int trap_PointContents(const vec3_t point, int passEntity);
void trap_LinkEntity(gentity_t* entity);
void trap_UnlinkEntity(gentity_t* entity);
/* Opens or closes the area portal the entity's brush model stands in. */
void trap_AdjustAreaPortalState(gentity_t* entity, int open);
void trap_GetUsercmd(int clientNum, userCmd_t* cmd);
int trap_GetEntityToken(char* buffer, int size);
void trap_Memset(void* to, int value, int count);
float sqrtf(float x);
float trap_Sin(float x);
float trap_Cos(float x);
/* The bot library: its variables, set-up, the map's navigation and shutdown. */
void trap_Cvar_VariableStringBuffer(const char* name, char* buffer, int size);
int trap_BotSetVariable(const char* name, const char* value);
int trap_BotSetup(void);
int trap_BotLoadMap(const char* mapName);
int trap_AAS_Initialized(void);
int trap_BotShutdown(void);

/* Server calls for bots. */
void trap_SetUserinfo(int clientNum, const char* text);
int trap_BotClaimClient(void);
void trap_BotReleaseClient(int clientNum);
int trap_BotStartFrame(float time);
int trap_BotUpdateEntity(int entityNum, const void* state);
int trap_BotNextConsoleMessage(int clientNum, char* buffer, int size);
void trap_BotRunCommand(int clientNum, const userCmd_t* cmd);
float trap_Atan2(float y, float x);

/* ---- Text helpers (text.c) ---- */

int G_Strlen(const char* s);
int G_Strcmp(const char* a, const char* b);
void G_Strcpyz(char* to, const char* from, int size);
void G_Strcat(char* to, int size, const char* from);
void G_AppendInt(char* to, int size, int value);
float G_Atof(const char* s);
/* The value of key in an info string, into out (empty when missing). */
void G_InfoValue(const char* info, const char* key, char* out, int size);

/* ---- Movement (movement.c) ---- */

/* Returns the milliseconds the command covered. */
int G_MovePlayer(gentity_t* ent, const userCmd_t* cmd);

/* ---- The level: what every file of the game shares (entry.c) ---- */

extern gentity_t g_entities[MAX_ENTITIES];
extern gclient_t g_clients[MAX_CLIENTS];
int G_LevelTime(void);
int G_EntityCount(void);
/* Claims the next free entity past the clients, or 0 when none is left. */
gentity_t* G_Spawn(void);
void G_PlaceAtSpawn(gentity_t* ent);
/* The module's connect and begin entries; connect returns a refusal text or 0. */
const char* G_ClientConnect(int clientNum, int firstTime, int isBot);
void G_ClientBegin(int clientNum);
void G_Print3(const char* a, const char* b, const char* c);

/* Gives the entity back: unlinked, cleared, its number free for G_Spawn. */
void G_FreeEntity(gentity_t* ent);

/* ---- Events (events.c) ---- */

/* A new event in the player's own state (its client game plays it). */
void G_AddPlayerEvent(gclient_t* client, int event, int parm);
/* The event on the entity, for every client that sees it. */
void G_AddEntityEvent(gentity_t* ent, int event, int parm);
/* A new event entity at origin, or 0 when no entity is left; linked by the caller. */
gentity_t* G_EventEntity(int event, const vec3_t origin);
/* Puts the player's newest state events on its entity, for the other clients. */
void G_SharePlayerEvents(gentity_t* ent);
/* Each frame: events held long enough cleared, event entities past their time freed. */
void G_RunEvents(void);
/* A footstep for every stride of ground the move covered. */
void G_Footsteps(gentity_t* ent, const vec3_t before);

/* ---- Items (items.c) ---- */

/* Spawns classname at origin when it names an item; 1 when it did. */
int G_SpawnItem(const char* classname, const vec3_t origin);
void G_TouchItems(gentity_t* player);
void G_RespawnItems(void);
int G_ItemCount(void);
/* The health, armour and weapons a player starts with. */
void G_GiveStartKit(gclient_t* client);

/* ---- Doors (doors.c) ---- */

void G_SpawnDoor(gentity_t* ent, float speed);
void G_RunMovers(int msec);

/* ---- Platforms (platforms.c) ---- */

void G_SpawnPlatform(gentity_t* ent, float speed, float height);
void G_RunPlatforms(int msec);
/* Whether the player stands on the platform. */
int G_StandsOn(const gentity_t* player, const gentity_t* platform);

/* ---- The scoreboard (scores.c) ---- */

/* The player's name into its configuration string; cleared when it leaves. */
void G_SetPlayerConfigString(int clientNum);
void G_ClearPlayerConfigString(int clientNum);
/* Answers the client's "scores" with every player's score, ping and time. */
void G_SendScores(int clientNum);

/* ---- Weapons and scores (weapons.c) ---- */

void G_FireWeapon(gentity_t* ent, const userCmd_t* cmd, int msec);

/* ---- Bots (bots.c) ---- */

void G_BotSetUpLibrary(void);
void G_BotResumeLibrary(void);
void G_BotShutDown(int restart);
int G_BotLibraryReady(void);
int G_BotConnect(int clientNum);
void G_BotEntered(int clientNum);
void G_BotDisconnect(int clientNum);
void G_BotFrame(int time);
void G_BotKilled(int attacker, int victim);
void G_AddBot_f(void);
void G_RemoveBot_f(void);
void G_BotReport_f(void);

#endif
