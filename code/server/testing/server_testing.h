// The server's own records (the persistent record, the level record, the per-entity
// record, client slots, world sectors) and their accessors, shared by the server's
// files and by its tests, benchmarks and fuzz targets. Nothing here crosses a file,
// the wire or module memory, so the layouts are the natural ones.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SERVER)
#error "server_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "bots/botlib.h"
#include "core/cvar.h"
#include "net/netchan.h"
#include "net/netrecords.h"
#include "server/server.h"
#include "vm/vm.h"

// ---- Constants -------------------------------------------------------------------

inline constexpr int32_t RELIABLE_RING_SIZE = 64;
inline constexpr int32_t MAX_RELIABLE_COMMAND_CHARS = 1024;
inline constexpr int32_t MAX_INFO_STRING_CHARS = 1024;
inline constexpr int32_t MAX_PLAYER_NAME_CHARS = 32;
inline constexpr int32_t MAX_ENT_CLUSTERS = 16;
inline constexpr int32_t SECTOR_TREE_DEPTH = 4;
inline constexpr int32_t MAX_WORLD_SECTORS = 64;
inline constexpr int32_t MAX_LINK_LEAFS = 128;
// Entity states kept per client slot: 32 frames of 256 on a dedicated server, 4 of
// 256 on a listen server.
inline constexpr int32_t SNAPSHOT_STATES_DEDICATED = 8192;
inline constexpr int32_t SNAPSHOT_STATES_LISTEN = 1024;
inline constexpr int32_t SOLID_BRUSHMODEL = 0xFFFFFF;

// ---- Client slots ----------------------------------------------------------------

// Ordered: a slot at CS_CONNECTED or above is in use for the level.
enum svClientState_t : int32_t {
  CS_FREE = 0,
  CS_ZOMBIE = 1,
  CS_CONNECTED = 2,
  CS_PRIMED = 3,
  CS_ACTIVE = 4,
};

// The fields of a slot that the configuration strings, the reliable ring and the
// drop use so far; the connection, message, snapshot, download and voice fields
// join with the code that fills them.
struct svClient_t {
  svClientState_t state;
  char userInfo[MAX_INFO_STRING_CHARS];
  char relCmdRing[RELIABLE_RING_SIZE][MAX_RELIABLE_COMMAND_CHARS];  // command s in entry s & 63
  int32_t relCmdSeq;         // last command queued
  int32_t relCmdAcked;       // last command the client confirmed
  int32_t gamestateSentSeq;  // channel sequence of the last game state; -1 none
  gameEntity_t* gameEntity;  // the slot's entity in module memory, or null
  char playerName[MAX_PLAYER_NAME_CHARS];
  netChannel_t channel;
  int32_t csPending[MAX_CONFIGSTRINGS];  // changed while the client was primed
  userCmd_t latestUserCmd;   // the last move run for the client
  int32_t restartTimeBase;   // old level time, added to snapshot times until the new game state
  int32_t deltaBaseMessage;  // -1: no delta base
  int32_t lastSnapTime;      // svs.time of the last snapshot; 0 sends one at once
  int32_t lastHeardTime;     // svs.time of the last packet (a bot: of its last message read)
  int32_t rateBytes;         // bytes per second the client accepts
};

// ---- World sectors -----------------------------------------------------------------

struct svEntity_t;

struct worldSector_t {
  int32_t axis;  // -1 leaf, 0 split on x, 1 on y
  float dist;
  worldSector_t* children[2];  // [0] above dist, [1] below
  svEntity_t* entities;
};

// ---- Per-entity, per-level and persistent records -------------------------------

struct svEntity_t {
  worldSector_t* sector;  // null while unlinked
  svEntity_t* nextInSector;
  entityState_t baseline;
  int32_t clusterCount;
  int32_t clusters[MAX_ENT_CLUSTERS];
  int32_t lastCluster;  // highest cluster reached past the 16th, else 0
  int32_t areaNum;      // -1 none
  int32_t areaNum2;     // -1 none
  int32_t snapshotSerial;
};

enum svLevelState_t : int32_t {
  SVSTATE_DEAD = 0,
  SVSTATE_LOADING = 1,
  SVSTATE_GAME = 2,
};

// Rebuilt at every map start and zeroed at shutdown.
struct svLevel_t {
  svLevelState_t state;
  int32_t restartInProgress;
  int32_t serverId;
  int32_t previousServerId;
  int32_t checksumFeed;
  int32_t feedServerId;
  int32_t snapshotSerial;
  int32_t residualMsec;
  const char* configStrings[MAX_CONFIGSTRINGS];  // zone copies, or the shared empty text
  svEntity_t serverEntities[MAX_ENTITY_SLOTS];
  const char* entityTextCursor;
  uint8_t* gameEntities;  // module memory, set by the entity-table call
  int32_t gameEntitySize;
  int32_t gameEntityCount;
  uint8_t* gameClients;
  int32_t gameClientSize;
  int32_t restartDueTime;
  int32_t levelTime;
};

// From the first map start to shutdown. The challenges, the remote-console reply
// address and the master look-up times join with the Parts that use them.
struct svPersistent_t {
  int32_t initialized;
  int32_t time;
  int32_t snapFlagLevelBit;  // 0 or 4
  svClient_t* clients;       // zone table of clientCount slots
  int32_t clientCount;       // slots in the table (sv_maxclients when it was sized)
  int32_t numSnapshotEntities;
  int32_t nextSnapshotEntities;
  entityState_t* snapshotEntities;  // hunk
  int32_t heartbeatDueTime;
};

// The value of heartbeatDueTime that forces a heartbeat at the next frame.
inline constexpr int32_t HEARTBEAT_FORCED = -9999999;

// The two records (sv_main.cpp owns them).
svPersistent_t& svs();
svLevel_t& svLevel();

// The server cvars, registered by SV_InitSubsystem (null before).
struct svCvars_t {
  cvar_t* gametype;
  cvar_t* mapname;
  cvar_t* maxclients;
  cvar_t* serverid;
  cvar_t* pure;
  cvar_t* voip;
  cvar_t* fps;
  cvar_t* timeout;
  cvar_t* zombietime;
  cvar_t* nextmap;
  cvar_t* masters[5];
  cvar_t* killserver;
  cvar_t* mapChecksum;
  cvar_t* lanForceRate;
  cvar_t* banFile;
};
const svCvars_t& svCvars();

// ---- State reset, client table and snapshot store ---------------------------------

// Frees every configuration string, zeroes the level record and empties the world
// sectors (their lists point into it), then points every string at the shared
// empty text.
void svResetLevel();
// Frees the client table and zeroes the persistent record.
void svResetPersistent();
// First start: clamps sv_maxclients to 1..64, creates the zeroed client table and
// sets the snapshot-store size. Fatal "SV_Startup: svs.initialized" when one exists.
void svCreateClientTable();
// Bytes of the snapshot-entity store for a slot count (dedicated non-zero: 8192
// states per slot, else 1024), in 64 bits.
int64_t svSnapshotStoreBytes(int32_t slotCount, int32_t dedicated);
// Allocates the snapshot-entity store from the hunk, resets its counter and toggles
// the level bit. When the hunk cannot hold it: a drop error that names both
// com_hunkMegs and sv_maxclients, before anything is allocated.
void svAllocateSnapshotStore();

// ---- World ----------------------------------------------------------------------

// The sector table and its used count.
const worldSector_t* svSectors();
int32_t svSectorCount();
// The svEntity_t of a game entity (drop error "SV_SvEntityForGentity: bad gEnt").
svEntity_t* svEntityForGentity(const gameEntity_t* entity);
gameEntity_t* gameEntityForSvEntity(const svEntity_t* svEntity);
// The "sectorlist" command.
void svPrintSectors_f();

// ---- Game module -------------------------------------------------------------------

// The server game's module, or null while no level runs.
vm_t* svGameModule();
// Puts a module record (a test's fake image) in place of the server game's, so
// system calls can be driven without loading one; null removes it.
void svSetGameModule(vm_t* vm);
// The bots-enabled flag that the module start reads from bot_enable, and a
// setter for tests that drive the bot calls without starting a module.
int32_t svBotsEnabled();
void svSetBotsEnabled(int32_t enabled);

// The system-call table's rows: the handler of call n, or the bad-trap handler.
inline constexpr int32_t GAME_TRAP_COUNT = 582;

// ---- Bot library glue ----------------------------------------------------------------

// One debug polygon slot (engine memory only).
struct botDebugPoly_t {
  int32_t inUse;
  int32_t color;
  int32_t numPoints;
  float points[BOT_DEBUG_POLY_POINTS][3];
};

// The host table SV_BotInitBotLib hands the library, so tests can call each slot.
botlibHost_t svBotHostTable();
// Puts exports in place of the library's table (a test's recording table); null
// leaves the server without one.
void svSetBotExports(const botlibApi_t* exports);
// The debug polygon table and its slot count (null and 0 without one).
const botDebugPoly_t* svBotDebugPolys();
int32_t svBotDebugPolyCount();
