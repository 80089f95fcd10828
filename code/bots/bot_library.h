// The bot library's whole boundary: the host table the server fills, the export
// table the library hands back, and the records that cross between them.
// The library reaches the engine only through the host table; the server reaches
// the library only through BotLibExchangeTables and the export table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- Interface version, print kinds, results ----------------------------------

inline constexpr int32_t BOTLIB_API_VERSION = 2;

enum botPrintKind_t : int32_t {
  BOTPRINT_MESSAGE = 1,
  BOTPRINT_WARNING = 2,
  BOTPRINT_ERROR = 3,
  BOTPRINT_FATAL = 4,  // printed like the others; the library goes on
  BOTPRINT_EXIT = 5,   // the host ends the current game with a drop error
};

enum botlibResult_t : int32_t {
  BOTLIB_OK = 0,
  BOTLIB_ERR_NOT_SET_UP = 1,
  BOTLIB_ERR_BAD_ENTITY = 2,
  BOTLIB_ERR_CHAT_FILE = 8,  // a bot's chat file or chat could not be loaded
  // A set-up while set up is refused: rebuilding the tables would pull them from
  // under the handles the module holds.
  BOTLIB_ERR_ALREADY_SET_UP = 3,
  BOTLIB_ERR_ITEM_WEIGHTS = 9,  // a goal state's item weights could not be loaded
  BOTLIB_ERR_ITEM_CONFIG = 10,  // the item file could not be loaded
  BOTLIB_ERR_WEAPON_WEIGHTS = 11,
  BOTLIB_ERR_WEAPON_CONFIG = 12,
};

// The inventories modules hand the library (best weapon, item goals) hold this many
// int32. The server checks that extent of module memory before the call, and weight
// files that test an index at or past it are refused when they load.
inline constexpr int32_t BOTLIB_INVENTORY_SIZE = 256;

// ---- Trace record filled by the host's trace slots ----------------------------

// A plane of the hit surface, laid out as the engine's clip plane.
struct botPlane_t {
  float normal[3];
  float dist;
  uint8_t type;
  uint8_t signBits;
  uint8_t pad[2];
};

struct botTrace_t {
  int32_t solidThroughout;
  int32_t startedSolid;
  float completedFraction;
  float stopPosition[3];
  botPlane_t hitPlane;
  float expandDistance;
  int32_t sideIndex;
  char surfaceName[16];
  int32_t surfaceFlags;
  int32_t surfaceValue;
  int32_t contents;
  int32_t hitEntity;
};
static_assert(sizeof(botPlane_t) == 20);
static_assert(sizeof(botTrace_t) == 84);
static_assert(offsetof(botTrace_t, hitPlane) == 24);
static_assert(offsetof(botTrace_t, expandDistance) == 44);
static_assert(offsetof(botTrace_t, surfaceName) == 52);
static_assert(offsetof(botTrace_t, hitEntity) == 80);
static_assert(std::is_trivially_copyable_v<botTrace_t>);

// ---- Navigation records that cross to the game module --------------------------

// Codes the navigation loader returns through BotLoadMap beside botlibResult_t.
enum navLoadResult_t : int32_t {
  NAVERR_NOT_LOADED = 3,     // an entity update with no navigation file loaded
  NAVERR_CANNOT_OPEN = 4,    // "can't open %s"
  NAVERR_BAD_IDENT = 5,      // "%s is not an AAS file"
  NAVERR_BAD_VERSION = 6,    // not version 4 or 5, or built for another map
  NAVERR_BAD_SEEK = 7,       // "can't seek to aas lump"
  NAVERR_BAD_DATA = 16,      // truncated, negative lengths or a number outside its array
  NAVERR_NAME_TOO_LONG = 17, // the map name does not fit "maps/%s.aas"
};

// One entity's new state as the game module reports it (module memory layout).
struct botEntityUpdate_t {
  int32_t eType;
  int32_t eFlags;
  float origin[3];
  float angles[3];
  float prevOrigin[3];
  float boundsMin[3];
  float boundsMax[3];
  int32_t groundEntityNum;
  int32_t solid;  // 2 axis-aligned box, 3 brush model
  int32_t modelindex;
  int32_t modelindex2;
  int32_t frame;
  int32_t event;
  int32_t eventParm;
  int32_t powerups;
  int32_t weapon;
  int32_t legsAnim;
  int32_t torsoAnim;
};
static_assert(sizeof(botEntityUpdate_t) == 112);
static_assert(offsetof(botEntityUpdate_t, origin) == 8 && offsetof(botEntityUpdate_t, boundsMax) == 56);
static_assert(offsetof(botEntityUpdate_t, groundEntityNum) == 68 && offsetof(botEntityUpdate_t, torsoAnim) == 108);
static_assert(std::is_trivially_copyable_v<botEntityUpdate_t>);

// Navigation's view of one entity, copied out whole by export slot 0.
struct navEntityInfo_t {
  int32_t valid;  // updated since the last frame
  int32_t eType;
  int32_t eFlags;
  float lastUpdate;
  float updateInterval;
  int32_t number;
  float origin[3];
  float angles[3];
  float prevOrigin[3];
  float lastOrigin[3];
  float boundsMin[3];
  float boundsMax[3];
  int32_t groundEntityNum;
  int32_t solid;
  int32_t modelindex;
  int32_t modelindex2;
  int32_t frame;
  int32_t event;
  int32_t eventParm;
  int32_t powerups;
  int32_t weapon;
  int32_t legsAnim;
  int32_t torsoAnim;
};
static_assert(sizeof(navEntityInfo_t) == 140);
static_assert(offsetof(navEntityInfo_t, origin) == 24 && offsetof(navEntityInfo_t, lastOrigin) == 60);
static_assert(offsetof(navEntityInfo_t, groundEntityNum) == 96 && offsetof(navEntityInfo_t, torsoAnim) == 136);
static_assert(std::is_trivially_copyable_v<navEntityInfo_t>);

// What export slot 8 copies out about one area.
struct navAreaInfo_t {
  int32_t contents;
  int32_t flags;
  int32_t presenceType;
  int32_t cluster;
  float mins[3];
  float maxs[3];
  float center[3];
};
static_assert(sizeof(navAreaInfo_t) == 52);
static_assert(offsetof(navAreaInfo_t, mins) == 16 && offsetof(navAreaInfo_t, center) == 40);
static_assert(std::is_trivially_copyable_v<navAreaInfo_t>);

// A trace through the navigation areas (box or point), as the prediction reports it.
struct navTrace_t {
  int32_t startSolid;
  float fraction;
  float endPos[3];
  int32_t entityNum;
  int32_t lastArea;
  int32_t area;
  int32_t planeNum;
};
static_assert(sizeof(navTrace_t) == 36);
static_assert(std::is_trivially_copyable_v<navTrace_t>);

// Stop events of a movement prediction; a request is a mask of them.
inline constexpr int32_t STOP_GROUND = 0x1;
inline constexpr int32_t STOP_LEAVE_GROUND = 0x2;
inline constexpr int32_t STOP_WATER = 0x4;
inline constexpr int32_t STOP_SLIME = 0x8;
inline constexpr int32_t STOP_LAVA = 0x10;
inline constexpr int32_t STOP_HARD_LANDING = 0x20;
inline constexpr int32_t STOP_GAP = 0x40;
inline constexpr int32_t STOP_JUMP_PAD = 0x80;
inline constexpr int32_t STOP_TELEPORTER = 0x100;
inline constexpr int32_t STOP_ENTER_AREA = 0x200;
inline constexpr int32_t STOP_LAND_IN_AREA = 0x400;
inline constexpr int32_t STOP_TOUCH_BOX = 0x800;
inline constexpr int32_t STOP_CLUSTER_PORTAL = 0x1000;

// Where a predicted move ended and why.
struct navMovePrediction_t {
  float endPos[3];
  int32_t endArea;
  float velocity[3];
  navTrace_t trace;
  int32_t presenceType;
  int32_t stopEvent;
  int32_t endContents;
  float time;
  int32_t frames;
};
static_assert(sizeof(navMovePrediction_t) == 84);
static_assert(offsetof(navMovePrediction_t, trace) == 28 && offsetof(navMovePrediction_t, frames) == 80);
static_assert(std::is_trivially_copyable_v<navMovePrediction_t>);

// Route forecast stop events; the caller's mask combines the last three.
inline constexpr int32_t RF_NONE = 0;
inline constexpr int32_t RF_NO_ROUTE = 1;
inline constexpr int32_t RF_TRAVEL_TYPE = 2;
inline constexpr int32_t RF_ENTER_CONTENTS = 4;
inline constexpr int32_t RF_ENTER_AREA = 8;

struct navRouteForecast_t {
  float endPos[3];
  int32_t endArea;
  int32_t stopEvent;
  int32_t endContents;
  int32_t endTravelFlags;
  int32_t numAreas;
  int32_t time;  // hundredths of a second
};
static_assert(sizeof(navRouteForecast_t) == 36);
static_assert(std::is_trivially_copyable_v<navRouteForecast_t>);

// Detour kinds (the caller's mask).
inline constexpr int32_t DG_ALL = 1;
inline constexpr int32_t DG_CLUSTER_PORTALS = 2;
inline constexpr int32_t DG_VIEW_PORTALS = 4;

struct navDetourGoal_t {
  float origin[3];
  int32_t areaNum;
  uint16_t startTravelTime;
  uint16_t goalTravelTime;
  int16_t extraTravelTime;
};
static_assert(sizeof(navDetourGoal_t) == 24);
static_assert(offsetof(navDetourGoal_t, extraTravelTime) == 20);
static_assert(std::is_trivially_copyable_v<navDetourGoal_t>);

// ---- Goals and movement records (laid out as in module memory) ------------------

inline constexpr int32_t GOAL_ITEM = 1;
inline constexpr int32_t GOAL_ROAM = 2;
inline constexpr int32_t GOAL_DROPPED = 4;

struct botGoal_t {
  float origin[3];
  int32_t areaNum;
  float mins[3];
  float maxs[3];
  int32_t entityNum;
  int32_t number;
  int32_t flags;
  int32_t itemInfo;
};
static_assert(sizeof(botGoal_t) == 56);
static_assert(offsetof(botGoal_t, entityNum) == 40 && offsetof(botGoal_t, itemInfo) == 52);
static_assert(std::is_trivially_copyable_v<botGoal_t>);

struct botMoveInit_t {
  float origin[3];
  float velocity[3];
  float viewOffset[3];
  int32_t entityNum;
  int32_t client;
  float thinkTime;
  int32_t presenceType;
  float viewAngles[3];
  int32_t moveFlags;
};
static_assert(sizeof(botMoveInit_t) == 68);
static_assert(offsetof(botMoveInit_t, entityNum) == 36 && offsetof(botMoveInit_t, viewAngles) == 52);
static_assert(std::is_trivially_copyable_v<botMoveInit_t>);

struct botMoveResult_t {
  int32_t failure;
  int32_t type;
  int32_t blocked;
  int32_t blockEntity;
  int32_t travelType;
  int32_t flags;
  int32_t weapon;
  float moveDir[3];
  float idealViewAngles[3];
};
static_assert(sizeof(botMoveResult_t) == 52);
static_assert(offsetof(botMoveResult_t, moveDir) == 28 && offsetof(botMoveResult_t, idealViewAngles) == 40);
static_assert(std::is_trivially_copyable_v<botMoveResult_t>);

// ---- Token record of the module script handles --------------------------------

// Lives in module memory (1040 bytes, module words in host order); the server's
// traps copy it out field by field. Strings arrive without their double quotes.
inline constexpr int32_t MODULE_TOKEN_TEXT = 1024;
struct moduleToken_t {
  int32_t kind;     // 1 string, 2 literal, 3 number, 4 name, 5 punctuation
  int32_t subKind;  // text length, number bits or punctuation id
  int32_t intValue;
  float floatValue;
  char text[MODULE_TOKEN_TEXT];
};
static_assert(sizeof(moduleToken_t) == 1040);
static_assert(offsetof(moduleToken_t, kind) == 0);
static_assert(offsetof(moduleToken_t, subKind) == 4);
static_assert(offsetof(moduleToken_t, intValue) == 8);
static_assert(offsetof(moduleToken_t, floatValue) == 12);
static_assert(offsetof(moduleToken_t, text) == 16);
static_assert(std::is_trivially_copyable_v<moduleToken_t>);

// ---- Chat records in module memory ------------------------------------------

// What the chat slots fill for the game module; the server's traps copy them to and
// from module memory field by field.
inline constexpr int32_t CHAT_MAX_VARIABLES = 8;

struct chatMatchVariable_t {
  uint8_t offset;  // where the variable starts in string; 255 unset
  uint8_t pad[3];
  int32_t length;
};
struct chatMatch_t {
  char string[256];  // the matched line
  int32_t type;
  int32_t subtype;
  chatMatchVariable_t variables[CHAT_MAX_VARIABLES];
};
static_assert(sizeof(chatMatchVariable_t) == 8);
static_assert(sizeof(chatMatch_t) == 328);
static_assert(offsetof(chatMatch_t, type) == 256);
static_assert(offsetof(chatMatch_t, subtype) == 260);
static_assert(offsetof(chatMatch_t, variables) == 264);
static_assert(offsetof(chatMatchVariable_t, length) == 4);
static_assert(std::is_trivially_copyable_v<chatMatch_t>);

// One queued console message as BotChatPeekConsoleMessage hands it out.
struct botConsoleMessage_t {
  int32_t handle;
  float time;
  int32_t type;
  char text[256];
};
static_assert(sizeof(botConsoleMessage_t) == 268);
static_assert(offsetof(botConsoleMessage_t, time) == 4);
static_assert(offsetof(botConsoleMessage_t, type) == 8);
static_assert(offsetof(botConsoleMessage_t, text) == 12);
static_assert(std::is_trivially_copyable_v<botConsoleMessage_t>);
// ---- Bot input record -----------------------------------------------------------

// One bot client's input for a frame; copied whole into module memory (module words
// in host order), so its layout is part of the module interface.
struct botControls_t {
  float thinkTime;
  float moveDir[3];
  float moveSpeed;  // within [-400, 400]
  float lookAngles[3];
  int32_t actionBits;  // botInputBit_t
  int32_t weaponNum;
};
static_assert(sizeof(botControls_t) == 40);
static_assert(offsetof(botControls_t, thinkTime) == 0);
static_assert(offsetof(botControls_t, moveDir) == 4);
static_assert(offsetof(botControls_t, moveSpeed) == 16);
static_assert(offsetof(botControls_t, lookAngles) == 20);
static_assert(offsetof(botControls_t, actionBits) == 32);
static_assert(offsetof(botControls_t, weaponNum) == 36);
static_assert(std::is_trivially_copyable_v<botControls_t>);

enum botInputBit_t : int32_t {
  BOTINPUT_ATTACK = 0x1,
  BOTINPUT_USE = 0x2,
  BOTINPUT_RESPAWN = 0x8,
  BOTINPUT_JUMP = 0x10,
  BOTINPUT_MOVE_UP = 0x20,
  BOTINPUT_CROUCH = 0x80,
  BOTINPUT_MOVE_DOWN = 0x100,
  BOTINPUT_FORWARD = 0x200,
  BOTINPUT_BACK = 0x800,
  BOTINPUT_LEFT = 0x1000,
  BOTINPUT_RIGHT = 0x2000,
  BOTINPUT_DELAYED_JUMP = 0x8000,
  BOTINPUT_TALK = 0x10000,
  BOTINPUT_GESTURE = 0x20000,
  BOTINPUT_WALK = 0x80000,
  BOTINPUT_JUMPED_LAST_FRAME = 0x10000000,
};

// ---- Weapon and projectile facts ---------------------------------------------------

// Strings of both records hold at most 79 characters and are zero-terminated.
inline constexpr int32_t BOTWEAP_STRING = 80;

struct botProjectileInfo_t {
  char name[BOTWEAP_STRING];
  char model[BOTWEAP_STRING];
  int32_t flags;
  float gravity;
  int32_t damage;
  float radius;
  int32_t visdamage;
  int32_t damagetype;
  int32_t healthinc;
  float push;
  float detonation;
  float bounce;
  float bouncefric;
  float bouncestop;
};
static_assert(sizeof(botProjectileInfo_t) == 208);
static_assert(offsetof(botProjectileInfo_t, model) == 80);
static_assert(offsetof(botProjectileInfo_t, flags) == 160);
static_assert(offsetof(botProjectileInfo_t, gravity) == 164);
static_assert(offsetof(botProjectileInfo_t, damage) == 168);
static_assert(offsetof(botProjectileInfo_t, radius) == 172);
static_assert(offsetof(botProjectileInfo_t, visdamage) == 176);
static_assert(offsetof(botProjectileInfo_t, damagetype) == 180);
static_assert(offsetof(botProjectileInfo_t, healthinc) == 184);
static_assert(offsetof(botProjectileInfo_t, push) == 188);
static_assert(offsetof(botProjectileInfo_t, detonation) == 192);
static_assert(offsetof(botProjectileInfo_t, bounce) == 196);
static_assert(offsetof(botProjectileInfo_t, bouncefric) == 200);
static_assert(offsetof(botProjectileInfo_t, bouncestop) == 204);
static_assert(std::is_trivially_copyable_v<botProjectileInfo_t>);

// Copied whole into module memory by BotWeapInfo (module words in host order).
struct botWeaponInfo_t {
  int32_t valid;  // 1 when a weaponinfo block defined this slot
  int32_t number;
  char name[BOTWEAP_STRING];
  char model[BOTWEAP_STRING];
  int32_t level;
  int32_t weaponindex;
  int32_t flags;
  char projectile[BOTWEAP_STRING];  // the projectile's name
  int32_t numprojectiles;
  float hspread;
  float vspread;
  float speed;
  float acceleration;
  float recoil[3];
  float offset[3];
  float angleoffset[3];
  float extrazvelocity;
  int32_t ammoamount;
  int32_t ammoindex;
  float activate;
  float reload;
  float spinup;
  float spindown;
  botProjectileInfo_t proj;  // a copy of the named projectile
};
static_assert(sizeof(botWeaponInfo_t) == 552);
static_assert(offsetof(botWeaponInfo_t, number) == 4);
static_assert(offsetof(botWeaponInfo_t, name) == 8);
static_assert(offsetof(botWeaponInfo_t, model) == 88);
static_assert(offsetof(botWeaponInfo_t, level) == 168);
static_assert(offsetof(botWeaponInfo_t, weaponindex) == 172);
static_assert(offsetof(botWeaponInfo_t, flags) == 176);
static_assert(offsetof(botWeaponInfo_t, projectile) == 180);
static_assert(offsetof(botWeaponInfo_t, numprojectiles) == 260);
static_assert(offsetof(botWeaponInfo_t, hspread) == 264);
static_assert(offsetof(botWeaponInfo_t, vspread) == 268);
static_assert(offsetof(botWeaponInfo_t, speed) == 272);
static_assert(offsetof(botWeaponInfo_t, acceleration) == 276);
static_assert(offsetof(botWeaponInfo_t, recoil) == 280);
static_assert(offsetof(botWeaponInfo_t, offset) == 292);
static_assert(offsetof(botWeaponInfo_t, angleoffset) == 304);
static_assert(offsetof(botWeaponInfo_t, extrazvelocity) == 316);
static_assert(offsetof(botWeaponInfo_t, ammoamount) == 320);
static_assert(offsetof(botWeaponInfo_t, ammoindex) == 324);
static_assert(offsetof(botWeaponInfo_t, activate) == 328);
static_assert(offsetof(botWeaponInfo_t, reload) == 332);
static_assert(offsetof(botWeaponInfo_t, spinup) == 336);
static_assert(offsetof(botWeaponInfo_t, spindown) == 340);
static_assert(offsetof(botWeaponInfo_t, proj) == 344);
static_assert(std::is_trivially_copyable_v<botWeaponInfo_t>);

// ---- Host table: 22 engine services, in slot order ----------------------------

struct botlibHost_t {
  // 0: kind (botPrintKind_t) and printf-style text; messages carry their own line end.
  void (*PrintTyped)(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // 1, 2: box trace through the world skipping passEntity / against one entity.
  // mins and maxs may be null (a line).
  void (*TraceWorld)(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3],
                     const float end[3], int32_t passEntity, int32_t contentMask);
  void (*TraceEntity)(botTrace_t* out, const float start[3], const float mins[3], const float maxs[3],
                      const float end[3], int32_t entityNum, int32_t contentMask);
  // 3: contents bits at the point.
  int32_t (*ContentsAtPoint)(const float point[3]);
  // 4: 1 when b is potentially visible from a and their areas are connected.
  int32_t (*PointsInPvs)(const float a[3], const float b[3]);
  // 5: the loaded map's entity text (not kept by the library).
  const char* (*WorldEntityText)();
  // 6: inline model bounds; each out may be null.
  void (*InlineModelBounds)(int32_t model, const float angles[3], float mins[3], float maxs[3], float origin[3]);
  // 7: runs command as a client command of that client.
  void (*SendClientCommand)(int32_t client, const char* command);
  // 8-11: engine zone (tag of the bot library) and hunk; sizes in bytes.
  void* (*ZoneAlloc)(int32_t size);
  void (*ZoneFree)(void* block);
  int32_t (*ZoneAvailable)();
  void* (*HunkAllocate)(int32_t size);
  // 12-16: game data files. FileOpen stores 0 in *handle when the file cannot be
  // opened and returns the file's length; mode 0 reads, 1 writes.
  int32_t (*FileOpen)(const char* path, int32_t* handle, int32_t mode);
  int32_t (*FileRead)(void* buffer, int32_t length, int32_t handle);
  int32_t (*FileWrite)(const void* buffer, int32_t length, int32_t handle);
  void (*FileClose)(int32_t handle);
  int32_t (*FileSeek)(int32_t handle, int32_t offset, int32_t origin);
  // 17-21: debug lines and polygons; ids 0 mean none free.
  int32_t (*DebugLineAlloc)();
  void (*DebugLineRelease)(int32_t line);
  void (*DebugLineDraw)(int32_t line, const float start[3], const float end[3], int32_t colour);
  int32_t (*DebugPolygonAdd)(int32_t colour, int32_t numPoints, const float (*points)[3]);
  void (*DebugPolygonRemove)(int32_t polygon);
};
static_assert(sizeof(botlibHost_t) == 22 * sizeof(void (*)()), "host slot added or removed");

// ---- Export table --------------------------------------------------------------
// The slots keep their numbers (the server's traps map trap numbers onto them).
// Every slot, 0-133, is built.
//
// Client numbers below are 0 .. maxclients-1 (the library variable at set-up);
// another number prints an error and changes nothing. Character and weapon state
// handles are 1..64; a bad one prints a fatal-kind message and the call does
// nothing (results 0). Buffer sizes below 1 copy nothing.

inline constexpr int32_t BOTLIB_EXPORT_SLOTS = 134;

struct botlibApi_t {
  // 0: copies entity ent's navigation record; zeroed (reported) when the world is
  // not ready or ent is out of range.
  void (*AAS_EntityInfo)(int32_t ent, navEntityInfo_t* info);
  // 1: 1 once the loaded map's navigation is complete and routing is set up.
  int32_t (*AAS_IsReady)();
  // 2: the box of presence type 2 (standing) or 4 (crouched); another type is
  // reported and gives the crouched box.
  void (*AAS_PresenceTypeBoundingBox)(int32_t presenceType, float mins[3], float maxs[3]);
  // 3: the library time in seconds of the latest frame.
  float (*AAS_WorldTime)();
  // 4: the area holding the point, 0 in solid or when nothing is loaded.
  int32_t (*AAS_PointAreaNum)(const float point[3]);
  // 5: the point's area numbered among all reachable areas; null point: their count.
  int32_t (*AAS_ReachAreaIndexAtPoint)(const float point[3]);
  // 6: the areas the line passes, from the start, at most maxAreas (0 for a
  // maximum below 1); points (may be null) gets where it enters each.
  int32_t (*AAS_TraceAreas)(const float start[3], const float end[3], int32_t* areas, float (*points)[3],
                            int32_t maxAreas);
  // 7: the areas the box touches, at most maxAreas (0 for a maximum below 1).
  int32_t (*AAS_AreasInBox)(const float absMins[3], const float absMaxs[3], int32_t* areas, int32_t maxAreas);
  // 8: 52 with the area's info copied, 0 for no record or a bad area (reported).
  int32_t (*AAS_AreaInfo)(int32_t area, navAreaInfo_t* info);
  // 9: contents bits of the world at the point (through the host).
  int32_t (*AAS_BspContents)(const float point[3]);
  // 10: the map entity after ent (0 gives the first), 0 at the end.
  int32_t (*AAS_BspNextEntity)(int32_t ent);
  // 11-14: a key of a map entity as text (size bytes, terminated), vector, float or
  // integer; 1 when the key exists, else 0 with the output emptied.
  int32_t (*AAS_BspEntityValue)(int32_t ent, const char* key, char* value, int32_t size);
  int32_t (*AAS_BspEntityVector)(int32_t ent, const char* key, float v[3]);
  int32_t (*AAS_BspEntityFloat)(int32_t ent, const char* key, float* value);
  int32_t (*AAS_BspEntityInt)(int32_t ent, const char* key, int32_t* value);
  // 15: the number of reachabilities leaving the area; 0 (reported) out of range.
  int32_t (*AAS_AreaReachability)(int32_t area);
  // 16: hundredths of a second from origin (or none) in area to the goal area with
  // the travel flags; 0 when unreachable.
  int32_t (*AAS_AreaTravelTimeToGoalArea)(int32_t area, const float origin[3], int32_t goal, int32_t travelFlags);
  // 17: state 1 enables, 0 disables, -1 asks; 1 when the area was enabled before.
  int32_t (*AAS_EnableRoutingArea)(int32_t area, int32_t enable);
  // 18: follows the route from origin in area to goal until a stop of stopEvent
  // (RF_ mask) happens, at most maxAreas steps and maxTime (0: no limit); 1 when
  // the goal was reached or a stop happened, else 0 (stopEvent tells which).
  int32_t (*AAS_ForecastRoute)(navRouteForecast_t* forecast, int32_t area, const float origin[3], int32_t goal,
                               int32_t travelFlags, int32_t maxAreas, int32_t maxTime, int32_t stopEvent,
                               int32_t stopContents, int32_t stopTravelFlags, int32_t stopArea);
  // 19: up to maxGoals goals of alternative routes from start to goal among the
  // areas of the DG_ kinds; the number written.
  int32_t (*AAS_FindDetourGoals)(const float startOrigin[3], int32_t startArea, const float goalOrigin[3],
                                 int32_t goalArea, int32_t travelFlags, navDetourGoal_t* goals, int32_t maxGoals,
                                 int32_t kindMask);
  // 20: 1 when water, slime or lava lies 2 units below the origin.
  int32_t (*AAS_InLiquid)(const float origin[3]);
  // 21: predicts a player box frame by frame until a STOP_ event of stopEvent or
  // maxFrames; 1 with *move filled, 0 (cleared) without a world or when a frame's
  // move needs more than 21 traces. A frame time of 0 or less is taken as 0.1.
  int32_t (*AAS_PredictEntityMovement)(navMovePrediction_t* move, int32_t entNum, const float origin[3],
                                       int32_t presenceType, int32_t onGround, const float velocity[3],
                                       const float cmdMove[3], int32_t cmdFrames, float frameTime,
                                       int32_t maxFrames, int32_t stopEvent, int32_t stopAreaNum,
                                       int32_t visualize);
  // 22-24: run a text command as if the bot's client typed it: the text, "say
  // <text>", "say_team <text>".
  void (*BotActCommand)(int32_t client, const char* command);
  void (*BotActSay)(int32_t client, const char* text);
  void (*BotActSayTeam)(int32_t client, const char* text);
  // 25: ors bits into the client's action bits.
  void (*BotActAction)(int32_t client, int32_t bits);
  // 26-37: set one action bit each (gesture, talk, attack, use, respawn, move up,
  // move down, forward, back, left, right, crouch).
  void (*BotActGesture)(int32_t client);
  void (*BotActTalk)(int32_t client);
  void (*BotActAttack)(int32_t client);
  void (*BotActUse)(int32_t client);
  void (*BotActRespawn)(int32_t client);
  void (*BotActMoveUp)(int32_t client);
  void (*BotActMoveDown)(int32_t client);
  void (*BotActMoveForward)(int32_t client);
  void (*BotActMoveBack)(int32_t client);
  void (*BotActMoveLeft)(int32_t client);
  void (*BotActMoveRight)(int32_t client);
  void (*BotActCrouch)(int32_t client);
  // 38: the weapon the user command selects.
  void (*BotActSelectWeapon)(int32_t client, int32_t weapon);
  // 39, 40: a jump (plain or delayed); asked again the frame after a jump, it
  // clears instead, so a bot holding jump jumps every other frame.
  void (*BotActJump)(int32_t client);
  void (*BotActDelayedJump)(int32_t client);
  // 41: movement direction and speed (clamped to [-400, 400]).
  void (*BotActMove)(int32_t client, const float dir[3], float speed);
  // 42: view angles (pitch, yaw, roll) in degrees.
  void (*BotActView)(int32_t client, const float angles[3]);
  // 43: does nothing.
  void (*BotActEndFrame)(int32_t client);
  // 44: stores thinkTime and copies the client's record to out (a bad client
  // number gives a zeroed record).
  void (*BotActGetInput)(int32_t client, botControls_t* out, float thinkTime);
  // 45: clears time, direction, speed and actions (a jump becomes "jumped last
  // frame"); angles and weapon stay.
  void (*BotActResetInput)(int32_t client);
  // 46: a character handle for charFile at skill (clamped to [1, 5]; between the
  // skills a file gives, a blend); 0 on failure.
  int32_t (*BotCharLoad)(const char* charFile, float skill);
  // 47: frees the character while "bot_reloadcharacters" is set; else nothing.
  void (*BotCharRelease)(int32_t handle);
  // 48-51: characteristic index 0..79 as float or integer, optionally clamped;
  // 0 (after an error print) when unset, a string, out of range or min > max.
  float (*BotCharFloat)(int32_t handle, int32_t index);
  float (*BotCharFloatClamped)(int32_t handle, int32_t index, float min, float max);
  int32_t (*BotCharInt)(int32_t handle, int32_t index);
  int32_t (*BotCharIntClamped)(int32_t handle, int32_t index, int32_t min, int32_t max);
  // 52: a string characteristic into buffer (size bytes, always terminated); the
  // buffer is left alone on any error.
  void (*BotCharString)(int32_t handle, int32_t index, char* buffer, int32_t size);
  // ---- Chat, slots 53-72. States are handles 1..64; a bad handle prints kind 4
  // and the call does nothing (0). Texts a slot rewrites are 256-byte records.
  // 53: a new chat state; its handle, 0 when all 64 are taken.
  int32_t (*BotChatNewState)();
  // 54: frees the state, its private chat and its queued console messages.
  void (*BotChatReleaseState)(int32_t state);
  // 55: queues a console line (cut to 255 characters); dropped with kind 3 when
  // the shared heap has no free record.
  void (*BotChatPushConsoleMessage)(int32_t state, int32_t type, const char* text);
  // 56: unqueues the message with that handle, if any.
  void (*BotChatDropConsoleMessage)(int32_t state, int32_t handle);
  // 57: copies the oldest message to *out; its handle, 0 when none.
  int32_t (*BotChatPeekConsoleMessage)(int32_t state, botConsoleMessage_t* out);
  // 58: queued messages.
  int32_t (*BotChatConsoleMessageCount)(int32_t state);
  // 59: builds an initial chat line of that type into the pending message; the
  // eight texts (each may be null) are its variables 0..7.
  void (*BotChatPickInitial)(int32_t state, const char* type, int32_t mcontext, const char* text0, const char* text1,
                             const char* text2, const char* text3, const char* text4, const char* text5,
                             const char* text6, const char* text7);
  // 60: lines of that initial chat type.
  int32_t (*BotChatInitialCount)(int32_t state, const char* type);
  // 61: builds a reply to message into the pending message; 1 when one was built.
  int32_t (*BotChatPickReply)(int32_t state, const char* message, int32_t mcontext, int32_t vcontext,
                              const char* text0, const char* text1, const char* text2, const char* text3,
                              const char* text4, const char* text5, const char* text6, const char* text7);
  // 62: length of the pending message.
  int32_t (*BotChatPendingLength)(int32_t state);
  // 63: says the pending message as the state's client (mode 1 team, 2 tell to
  // target, else all) and empties it. The text travels as one quoted argument.
  void (*BotChatSend)(int32_t state, int32_t target, int32_t mode);
  // 64: copies the pending message into buffer of size bytes (size < 1: nothing)
  // and empties it.
  void (*BotChatTakeMessage)(int32_t state, char* buffer, int32_t size);
  // 65: index of part in text, -1 when absent; exact bytes when caseSensitive.
  int32_t (*BotChatFindSubstring)(const char* text, const char* part, int32_t caseSensitive);
  // 66: classifies text by the match templates of that context; 1 on a match.
  int32_t (*BotChatMatchTemplates)(const char* text, chatMatch_t* match, int32_t context);
  // 67: variable 0..7 of a match into buffer (size bytes, always terminated); the
  // record's offset and length are clamped to its string.
  void (*BotMatchVariable)(const chatMatch_t* match, int32_t variable, char* buffer, int32_t size);
  // 68, 69: rewrite a 256-byte text in place; the result stays within 255 characters.
  void (*BotChatCleanWhiteSpace)(char* text);
  void (*BotChatApplySynonyms)(char* text, int32_t context);
  // 70: loads a bot's initial chat; 0, or BOTLIB_ERR_CHAT_FILE.
  int32_t (*BotChatReadFile)(int32_t state, const char* chatFile, const char* chatName);
  // 71: 1 female, 2 male, anything else neuter.
  void (*BotChatAssignGender)(int32_t state, int32_t gender);
  // 72: the bot's name (cut to 31 characters) and client number.
  void (*BotChatAssignName)(int32_t state, const char* name, int32_t client);
  // ---- Goals and items, slots 73-101. Goal states are handles 1..64; a bad handle
  // prints kind 4 and the call does nothing (0; 9 for loading weights). Goal
  // numbers are level item numbers; times are library seconds.
  // 73: empties the goal stack and the avoided goals.
  void (*BotGoalClearState)(int32_t handle);
  // 74: forgets every avoided goal.
  void (*BotGoalClearAvoidGoals)(int32_t handle);
  // 75: stops avoiding that goal number.
  void (*BotGoalDropAvoidGoal)(int32_t handle, int32_t number);
  // 76: pushes a copy of goal; with 7 goals stacked it is dropped with an error.
  void (*BotGoalStackPush)(int32_t handle, const botGoal_t* goal);
  // 77, 78: pops the top goal; empties the stack.
  void (*BotGoalStackPop)(int32_t handle);
  void (*BotGoalClearStack)(int32_t handle);
  // 79, 80: write the avoided goals, the goal stack to the bot log.
  void (*BotGoalLogAvoidGoals)(int32_t handle);
  void (*BotGoalLogStack)(int32_t handle);
  // 81: the item name of that level item into buffer (size bytes, terminated;
  // empty when none; size < 1 or no item file loaded: untouched).
  void (*BotGoalItemName)(int32_t number, char* buffer, int32_t size);
  // 82, 83: copies the top goal, the one under it; 1, or 0 when there is none.
  int32_t (*BotGoalTop)(int32_t handle, botGoal_t* goal);
  int32_t (*BotGoalSecond)(int32_t handle, botGoal_t* goal);
  // 84: picks the level item best worth its travel time for the inventory
  // (BOTLIB_INVENTORY_SIZE values) and pushes it; 1, or 0 when none was pushed.
  int32_t (*BotGoalPickLongTermItem)(int32_t handle, const float origin[3], const int32_t* inventory,
                                     int32_t travelFlags);
  // 85: the same among items closer than maxTime (hundredths) that do not lead
  // away from longTermGoal (may be null).
  int32_t (*BotGoalPickNearbyItem)(int32_t handle, const float origin[3], const int32_t* inventory,
                                   int32_t travelFlags, const botGoal_t* longTermGoal, float maxTime);
  // 86: 1 when origin lies in the goal's box grown by the standing box.
  int32_t (*BotGoalReached)(const float origin[3], const botGoal_t* goal);
  // 87: 1 when an item goal is in sight from eye but its entity has not been
  // updated for half a second (viewAngles unused).
  int32_t (*BotGoalItemGoneFromView)(int32_t viewer, const float eye[3], const float viewAngles[3],
                                     const botGoal_t* goal);
  // 88: the next level item after number start (negative: from the first) with
  // that item name; its number and goal filled, or -1.
  int32_t (*BotGoalFindLevelItem)(int32_t start, const char* name, botGoal_t* goal);
  // 89: camp spot index (from 0) as a goal; index + 1, or 0 past the last.
  int32_t (*BotGoalNextCampSpot)(int32_t index, botGoal_t* goal);
  // 90: the map location of that name as a goal; 1, or 0 when none.
  int32_t (*BotGoalMapLocation)(const char* name, botGoal_t* goal);
  // 91: seconds the goal number is still avoided; 0 when it is not.
  float (*BotGoalAvoidTimeLeft)(int32_t handle, int32_t number);
  // 92: avoids the goal number for seconds (negative: until its item respawns).
  void (*BotGoalAvoidFor)(int32_t handle, int32_t number, float seconds);
  // 93: rebuilds the level items, map locations and camp spots of the loaded map.
  void (*BotGoalCollectLevelItems)();
  // 94: follows the item entities: binds map items, adds and forgets dropped ones.
  void (*BotGoalTrackDroppedItems)();
  // 95: loads the state's item weights; 0 or BOTLIB_ERR_ITEM_WEIGHTS.
  int32_t (*BotGoalLoadWeights)(int32_t handle, const char* fileName);
  // 96: frees the state's item weights.
  void (*BotGoalFreeWeights)(int32_t handle);
  // 97: the child's weights become the mean of the parents'.
  void (*BotGoalBreedWeights)(int32_t parent1, int32_t parent2, int32_t child);
  // 98: does nothing.
  void (*BotGoalSaveWeights)(int32_t handle, const char* fileName);
  // 99: mutates the state's item weights (range unused); nothing without weights.
  void (*BotGoalMutateWeights)(int32_t handle, float range);
  // 100: a new goal state for client; its handle, 0 when all 64 are taken.
  int32_t (*BotGoalNewState)(int32_t client);
  // 101: frees the state and its weights.
  void (*BotGoalReleaseState)(int32_t handle);
  // ---- Movement, slots 102-113. States are handles 1..64; a bad handle prints kind
  // 4 and the call does nothing (0).
  // 102: forgets route, flags, avoided reachability and avoid spots.
  void (*BotMoveClearState)(int32_t handle);
  // 103: one step toward goal (null: failure) with the travel flags; weapon,
  // moveDir and idealViewAngles keep the caller's values unless a move sets them.
  void (*BotMoveTowardGoal)(botMoveResult_t* result, int32_t handle, const botGoal_t* goal, int32_t travelFlags);
  // 104: moves along dir without a route (2 crouch, 4 jump); 1, or 0 when unsafe.
  int32_t (*BotMoveAlongDirection)(int32_t handle, const float dir[3], float speed, int32_t type);
  // 105, 106: forgets the avoided reachability / ends its avoid time.
  void (*BotMoveClearAvoidReach)(int32_t handle);
  void (*BotMoveEndLastAvoidReach)(int32_t handle);
  // 107: the area to route from at origin, skipping entity skip.
  int32_t (*BotMoveRoutingArea)(const float origin[3], int32_t skip);
  // 108: 1 and the point lookAhead units along the route (at most 64 hops); 0
  // without a goal or route.
  int32_t (*BotMoveLookTarget)(int32_t handle, const botGoal_t* goal, int32_t travelFlags, float lookAhead,
                               float target[3]);
  // 109: 1 and the first route point from origin that the goal's origin sees.
  int32_t (*BotMoveFirstVisiblePoint)(const float origin[3], int32_t area, const botGoal_t* goal,
                                      int32_t travelFlags, float target[3]);
  // 110, 111: a new zeroed state (0 when all 64 are taken); release.
  int32_t (*BotMoveNewState)();
  void (*BotMoveReleaseState)(int32_t handle);
  // 112: the bot's frame state; client or entity numbers outside the library's
  // tables are refused (error print).
  void (*BotMoveSeedState)(int32_t handle, const botMoveInit_t* init);
  // 113: adds an avoid spot (at most 32); type 0 clears them all.
  void (*BotMoveAvoidSpot)(int32_t handle, const float origin[3], float radius, int32_t type);
  // 114: the best weapon to fight with for inventory (BOTLIB_INVENTORY_SIZE
  // values); 0 when nothing scores above 0.
  int32_t (*BotWeapBestFight)(int32_t handle, const int32_t* inventory);
  // 115: copies weapon's facts (1 .. slots-1) to out; out untouched on an error.
  void (*BotWeapInfo)(int32_t handle, int32_t weapon, botWeaponInfo_t* out);
  // 116: the state's weapon weights; 0, BOTLIB_ERR_WEAPON_WEIGHTS or, without a
  // weapon table, BOTLIB_ERR_WEAPON_CONFIG.
  int32_t (*BotWeapLoadWeights)(int32_t handle, const char* fileName);
  // 117-119: a new weapon state (0 when all 64 are taken), release, clear (nothing).
  int32_t (*BotWeapNewState)();
  void (*BotWeapReleaseState)(int32_t handle);
  void (*BotWeapClearState)(int32_t handle);
  // 120: two parents and a child among numRanks bots (at most 256; a negative rank
  // takes no part), picked with chances weighted by rank (the child by inverted
  // rank); 1, or 0 with all three 0.
  int32_t (*GeneticParentsAndChildSelection)(int32_t numRanks, const float* ranks, int32_t* parent1,
                                             int32_t* parent2, int32_t* child);
  // ---- Library control and the module script precompiler.
  // 121: runs every module's set-up; 0 or the first failing module's code. While
  // set up it is refused with BOTLIB_ERR_ALREADY_SET_UP (shut down first).
  int32_t (*BotLibInitialize)();
  // 122: 1 before set-up (refused), else shuts every module down; 0.
  int32_t (*BotLibShutdown)();
  // 123: sets a library variable (created when absent); 0. Any state.
  int32_t (*BotLibSetVariable)(const char* name, const char* value);
  // 124: copies a variable's text (empty when never set) into buffer of size
  // bytes, always terminated; size < 1 copies nothing. 0. Any state.
  int32_t (*BotLibGetVariable)(const char* name, char* buffer, int32_t size);
  // 125: a define for every source opened afterwards ("NAME(a) body"); 1 or 0.
  int32_t (*Precomp_DefineGlobal)(const char* text);
  // 126: opens a script from the game-data root; its handle 1..63, or 0.
  int32_t (*Precomp_OpenHandle)(const char* fileName);
  // 127: closes a handle; 1, or 0 for a bad or closed handle.
  int32_t (*Precomp_CloseHandle)(int32_t handle);
  // 128: next precompiled token into *token; 1, or 0 at the end, after an error
  // or for a bad handle.
  int32_t (*Precomp_HandleToken)(int32_t handle, moduleToken_t* token);
  // 129: the handle's file name (fileName holds 1024 bytes) and the innermost
  // script's line; 1, or 0 for a bad handle.
  int32_t (*Precomp_HandlePosition)(int32_t handle, char* fileName, int32_t* line);
  // 130: the navigation frame at time (seconds); 1 before set-up (refused).
  int32_t (*BotStartFrame)(float time);
  // 131: loads the map's navigation; 0, 1 before set-up, or a navLoadResult_t.
  int32_t (*BotLoadMap)(const char* mapName);
  // 132: stores an entity's state (null unlinks it); 0, 1 before set-up, 2 for a
  // number outside [0, maxentities), 3 with no navigation loaded.
  int32_t (*BotUpdateEntity)(int32_t ent, const botEntityUpdate_t* state);
  // 133: the server's debug drawing hook (flags: 1 attack held, 2 reachability
  // shown, 4 ground only; the view's origin and angles). Does nothing; 0 in every state.
  int32_t (*BotLibSelfTest)(int32_t flags, void* reserved, const float origin[3], const float angles[3]);
};
static_assert(sizeof(botlibApi_t) == BOTLIB_EXPORT_SLOTS * sizeof(void (*)()), "export slot added or removed");

// ---- The entry point ------------------------------------------------------------

// Copies the host table, clears the export table and, for version 2, fills it and
// returns it (valid for the program's life). Another version prints
// "Mismatched BOTLIB_API_VERSION" through the copied print slot and returns null.
botlibApi_t* BotLibExchangeTables(int32_t version, const botlibHost_t* host);
