/* The sample game's client game: what its files share. First the records the engine
 * hands over or reads (entity state, snapshot, game state, scene entity, view),
 * in the engine's layouts (checked below); then the system calls, plain declarations
 * the module's build turns into numbered calls (system_calls.txt); last the state of
 * the level as this client sees it and each file's entry points. */
#ifndef SAMPLE_VIEW_CGAME_H
#define SAMPLE_VIEW_CGAME_H

#include "../shared/player_records.h"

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

enum { MAX_SNAPSHOT_ENTITIES = 256 };

typedef struct {
  int snapFlags, ping, serverTime;
  unsigned char areamask[32];
  playerState_t ps;
  int numEntities;
  entityState_t entities[MAX_SNAPSHOT_ENTITIES];
  int numServerCommands, serverCommandSequence;
} snapshot_t;

enum { MAX_CONFIGSTRINGS = 1024, GAMESTATE_TEXT = 16000 };

typedef struct {
  int offsets[MAX_CONFIGSTRINGS];
  char text[GAMESTATE_TEXT];
  int used;
} gameState_t;

typedef struct {
  int reType, renderfx, hModel;
  vec3_t lightingOrigin;
  float shadowPlane;
  vec3_t axis[3];
  int nonNormalizedAxes;
  vec3_t origin;
  int frame;
  vec3_t oldorigin;
  int oldframe;
  float backlerp;
  int skinNum, customSkin, customShader;
  unsigned char shaderRGBA[4];
  float shaderTexCoord[2], shaderTime, radius, rotation;
} refEntity_t;

typedef struct {
  int x, y, width, height;
  float fov_x, fov_y;
  vec3_t vieworg, viewaxis[3];
  int time, rdflags;
  unsigned char areamask[32];
  char text[8][32];
} refdef_t;

typedef struct {
  vec3_t xyz;
  float st[2];
  unsigned char modulate[4];
} polyVert_t;

_Static_assert(sizeof(polyVert_t) == 24, "polygon vertex");
_Static_assert(sizeof(entityState_t) == 208, "entity state");
_Static_assert(sizeof(snapshot_t) == 53772, "snapshot");
_Static_assert(__builtin_offsetof(snapshot_t, ps) == 44, "player state at 44");
_Static_assert(__builtin_offsetof(snapshot_t, entities) == 516, "entities at 516");
_Static_assert(sizeof(gameState_t) == 20100, "game state");
_Static_assert(sizeof(refEntity_t) == 140, "scene entity");
_Static_assert(__builtin_offsetof(refEntity_t, shaderRGBA) == 116, "tint at 116");
_Static_assert(sizeof(refdef_t) == 368, "view");
_Static_assert(__builtin_offsetof(refdef_t, areamask) == 80, "area mask at 80");

/* The module's entries, as the client calls them. */
enum {
  CG_INIT, CG_SHUTDOWN, CG_CONSOLE_COMMAND, CG_DRAW_ACTIVE_FRAME, CG_CROSSHAIR_PLAYER, CG_LAST_ATTACKER,
  CG_KEY_EVENT, CG_MOUSE_EVENT, CG_SET_INPUT_MODE
};

enum { MAX_CLIENTS = 64, ENTITYNUM_NONE = 1023, ENTITYNUM_WORLD = 1022 };
enum { ET_GENERAL = 0, ET_PLAYER = 1, ET_ITEM = 2, ET_MOVER = 4 };
enum { RT_MODEL = 0, RT_SPRITE = 2 };
enum { RDF_NOWORLDMODEL = 1 };
enum { STAT_HEALTH = 0, STAT_ARMOUR = 1 };
/* The configuration string the game reads: the server's info. */
enum { CS_SERVERINFO = 0 };
enum { SCREEN_WIDTH = 640, SCREEN_HEIGHT = 480 };

/* ---- System calls ---- */

void trap_Print(const char* text);
void trap_Argv(int n, char* buffer, int size);
int trap_Argc(void);
void trap_SendClientCommand(const char* text);
void trap_AddCommand(const char* name);
void trap_CM_LoadMap(const char* name);
int trap_CM_InlineModel(int index);
void trap_CM_BoxTrace(trace_t* result, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                      int model, int mask);
void trap_CM_TransformedBoxTrace(trace_t* result, const vec3_t start, const vec3_t end, const vec3_t mins,
                                 const vec3_t maxs, int model, int mask, const vec3_t origin, const vec3_t angles);
void trap_R_LoadWorldMap(const char* name);
int trap_R_RegisterModel(const char* name);
int trap_R_RegisterSkin(const char* name);
int trap_R_RegisterShader(const char* name);
void trap_R_ClearScene(void);
void trap_R_AddRefEntityToScene(const refEntity_t* entity);
void trap_R_RenderScene(const refdef_t* view);
void trap_R_SetColor(const float* rgba);
void trap_R_DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader);
void trap_GetGameState(gameState_t* state);
void trap_GetCurrentSnapshotNumber(int* number, int* serverTime);
int trap_GetSnapshot(int number, snapshot_t* snapshot);
int trap_GetServerCommand(int number);
int trap_GetCurrentCmdNumber(void);
int trap_GetUserCmd(int number, userCmd_t* cmd);
float trap_Sin(float x);
float trap_Cos(float x);
void trap_Memset(void* to, int value, int count);
float sqrtf(float x);
int trap_CM_PointContents(const vec3_t point, int model);
void trap_R_AddPoly(int shader, int count, const polyVert_t* vertices);
/* Sounds: origin 0 starts the sound at the entity, where it follows the entity. */
void trap_S_StartSound(const float* origin, int entityNum, int channel, int sound);
int trap_S_RegisterSound(const char* name, int compressed);
void trap_S_PlaceEntitySound(int entityNum, const vec3_t origin);
void trap_S_PlaceListener(int entityNum, const vec3_t origin, const vec3_t axis[3], int inWater);
void trap_S_StartMusic(const char* intro, const char* loop);
void trap_S_StopMusic(void);

/* ---- Text helpers (text.c) ---- */

int CG_Strlen(const char* s);
int CG_Strcmp(const char* a, const char* b);
void CG_Strcpyz(char* to, const char* from, int size);
void CG_Strcat(char* to, int size, const char* from);
void CG_AppendInt(char* to, int size, int value);
/* The value of key in an info string ("\key\value..."), into out (empty when missing). */
void CG_InfoValue(const char* info, const char* key, char* out, int size);

/* ---- The level as this client sees it (entry.c) ---- */

typedef struct {
  int clientNum;
  int time;           /* the server time drawn this frame */
  int frames;         /* frames drawn since init, for the console's report */
  char mapName[64];
  gameState_t gameState;
  int worldShader, charShader;
  int itemModels[5];  /* by an item's model index */
  int figureModel;    /* the players' figure */
  int weaponModels[4]; /* the weapons in the hand, by weapon number */
  int inlineModels[64]; /* collision handles of the brush models "*N" */
  int brushModels[64];  /* their renderer handles */
  int scoreboardHeld;
  int crosshairClient;  /* the player under the crosshair in the last frame, or -1 */
} cgLevel_t;

extern cgLevel_t cg;
const char* CG_ConfigString(int index);

/* ---- Snapshots (snapshots.c) ---- */

/* Reads the snapshots the client has gathered up to the frame's time and runs the
 * server's commands each carries; 0 until there is one to draw. */
int CG_AdvanceSnapshots(int time);
/* Forgets every snapshot: the level starts. */
void CG_ResetSnapshots(void);
const snapshot_t* CG_CurrentSnapshot(void);
/* The snapshot after the current one, or 0 when the client has none yet. */
const snapshot_t* CG_NextSnapshot(void);
/* How far the frame's time is from the current snapshot to the next, 0 to 1. */
float CG_Fraction(void);
/* The entity's origin between the two snapshots; the current one's alone when the
 * next does not hold it. */
void CG_EntityOrigin(const entityState_t* es, vec3_t out);
/* How many snapshots were read, for the console's report. */
int CG_SnapshotCount(void);

/* ---- Server commands (server_commands.c) ---- */

/* Where the level's commands start: the last one the client ran before it. */
void CG_StartServerCommands(int sequence);
/* Runs the server's commands up to sequence (the one a snapshot carries). */
void CG_RunServerCommands(int sequence);
/* Chat and print lines, newest last. */
enum { CHAT_LINES = 4, CHAT_WIDTH = 64 };
int CG_ChatLineCount(void);
const char* CG_ChatLine(int index);

/* The scoreboard's list, as the server game's last "scores" answer gave it (the
  * board asks again about once a second while it is up). */
typedef struct {
  int client, score, ping, minutes;
} cgScore_t;
int CG_ScoreCount(void);
const cgScore_t* CG_Score(int index);

/* ---- Prediction (prediction.c) ---- */

/* The local player's state from the newest snapshot moved by the commands sent
 * since; out is the snapshot's when nothing could be predicted. */
void CG_PredictPlayer(playerState_t* out);
int CG_PredictedCommands(void);

/* ---- The scene (scene.c, view_setup.c) ---- */

void CG_AddEntities(void);
/* Registers the players' figure and its liveries (scene.c). */
void CG_RegisterFigure(void);
int CG_EntitiesAdded(void);
void CG_RenderView(const playerState_t* ps);
/* The weapon in the hand (weapon_view.c). */
void CG_RegisterWeapons(void);
void CG_AddViewWeapon(const playerState_t* ps, const vec3_t eye, const vec3_t axis[3]);

/* ---- Events, their sounds and the music (events.c) ---- */

void CG_RegisterSounds(void);
/* Plays the new events of the snapshot drawn: the player state's and the entities'. */
void CG_CheckEvents(void);
/* The listener at the eye, every entity's sound where it is drawn. */
void CG_PlaceSounds(const playerState_t* ps, const vec3_t eye, const vec3_t axis[3]);
/* Starts, changes or stops the music as its configuration string says. */
void CG_UpdateMusic(void);
int CG_EventsPlayed(void);
/* The eye and the forward, left and up axes the view looks along. */
void CG_EyeAndAxes(const playerState_t* ps, vec3_t eye, vec3_t axis[3]);

/* ---- Shots (shots.c) ---- */

void CG_RegisterShots(void);
/* A shot's event entity seen for the first time: its line is drawn from now on. */
void CG_AddShot(const entityState_t* es);
void CG_AddShots(const vec3_t eye, const vec3_t axis[3]);
int CG_ShotsDrawn(void);

/* ---- The screen (hud.c) ---- */

void CG_DrawHud(const playerState_t* ps);
void CG_DrawText(float x, float y, float size, const char* text);

#endif
