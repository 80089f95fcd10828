// The server's own records (the persistent record, the level record, the per-entity
// record, client slots, world sectors) and their accessors, shared by the server's
// files and by its tests, benchmarks and fuzz targets. Nothing here crosses a file,
// the wire or module memory, so the layouts are the natural ones.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SERVER)
#error "server_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "bots/bot_library.h"
#include "core/cvar.h"
#include "net/msg.h"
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

inline constexpr int32_t SNAPSHOT_BACKUP = 32;
inline constexpr int32_t DL_WINDOW_BLOCKS = 48;
inline constexpr int32_t DL_BLOCK_BYTES = 1024;
inline constexpr int32_t VOIP_QUEUE_SIZE = 64;
inline constexpr int32_t MAX_DOWNLOAD_NAME_CHARS = 64;
inline constexpr int32_t MAX_AREA_BYTES = 32;
// Messages a client's send queue holds behind unsent fragments; one more drops the
// client. Snapshots wait while fragments are pending, so a well-behaved client
// never comes near it.
inline constexpr int32_t SEND_QUEUE_LIMIT = 16;

// The largest voice payload a client may send.
inline constexpr int32_t VOIP_MAX_PAYLOAD = 4000;

// One voice payload queued for a recipient (zone memory, owned by the recipient's
// slot). Only offsetof(data) + length bytes are allocated.
struct svVoipPacket_t {
  int32_t generation;
  int32_t sequence;
  int32_t frames;
  int32_t length;
  int32_t sender;  // slot of the talker
  int32_t flags;   // the payload's flags, bit 1 set when the recipient was addressed
  uint8_t data[VOIP_MAX_PAYLOAD];
};

// One message sent to a client, kept for delta coding and the ping.
struct svSnapshotFrame_t {
  int32_t areaByteCount;
  uint8_t areaBits[MAX_AREA_BYTES];
  playerState_t playerState;
  int32_t entityCount;
  int32_t firstEntity;
  int32_t msgSentTime;   // svs.time
  int32_t msgAckedTime;  // svs.time of the acknowledge; -1 until then
  int32_t msgSize;
};

// A message waiting behind unsent fragments (zone memory, owned by its slot).
struct svQueuedMessage_t {
  msg_t message;  // buffer points at data
  uint8_t data[MAX_MSGLEN];
  char scrambleText[MAX_RELIABLE_COMMAND_CHARS];  // legacy clients: the text at queuing time
  int32_t isGamestate;  // the slot's game state: it is in flight until sent
  svQueuedMessage_t* next;
};

struct svClient_t {
  svClientState_t state;
  char userInfo[MAX_INFO_STRING_CHARS];
  char relCmdRing[RELIABLE_RING_SIZE][MAX_RELIABLE_COMMAND_CHARS];  // command s in entry s & 63
  int32_t relCmdSeq;         // last command queued
  int32_t relCmdAcked;       // last command the client confirmed
  int32_t relCmdSent;        // last command written into a message
  int32_t ackedMessageNum;   // last server message the client acknowledged
  int32_t gamestateSentSeq;  // channel sequence of the last game state; -1 none
  int32_t challengeNum;
  userCmd_t latestUserCmd;   // the last move run for the client
  int32_t clientCmdSeq;      // last reliable client command executed
  char clientCmdText[MAX_RELIABLE_COMMAND_CHARS];
  gameEntity_t* gameEntity;  // the slot's entity in module memory, or null
  char playerName[MAX_PLAYER_NAME_CHARS];
  char dlName[MAX_DOWNLOAD_NAME_CHARS];  // empty: no download
  int32_t dlFile;                        // fsHandle_t, 0 none
  int32_t dlSize;
  int32_t dlBytesRead;
  int32_t dlAckedBlock;
  int32_t dlNextBlock;
  int32_t dlSendBlock;
  uint8_t* dlBlockData[DL_WINDOW_BLOCKS];  // zone buffers of DL_BLOCK_BYTES
  int32_t dlBlockLength[DL_WINDOW_BLOCKS];
  int32_t dlEndQueued;
  int32_t dlLastSendTime;
  int32_t deltaBaseMessage;  // -1: no delta base
  int32_t cmdFloodUntil;     // svs.time before which a command counts as flooding
  int32_t lastHeardTime;     // svs.time of the last packet (a bot: of its last message read)
  int32_t connectTime;       // svs.time of the accepted connect
  int32_t lastSnapTime;      // svs.time of the last snapshot; 0 sends one at once
  int32_t snapDelayedByRate;
  int32_t silentFrameCount;
  svSnapshotFrame_t snapFrames[SNAPSHOT_BACKUP];  // entry message number & 31
  int32_t pingMsec;
  int32_t rateBytes;
  int32_t snapIntervalMsec;
  int32_t pureVerified;
  int32_t pureReplyReceived;
  netChannel_t channel;
  svQueuedMessage_t* sendQueueHead;
  svQueuedMessage_t** sendQueueTail;  // &sendQueueHead when empty
  int32_t voipCapable;
  int32_t voipMuteAll;
  int32_t voipIgnored[MAX_CLIENT_SLOTS];
  svVoipPacket_t* voipQueue[VOIP_QUEUE_SIZE];  // zone packets
  int32_t voipQueueCount;
  int32_t voipQueueStart;
  int32_t restartTimeBase;  // old level time, added to snapshot times until the new game state
  int32_t csPending[MAX_CONFIGSTRINGS];  // changed while the client was primed
  int32_t legacyProtocol;   // scrambled messages
  // Guards against a client that makes the server resend its game state: set while
  // a game state is queued or going out in fragments, so no second one is queued.
  int32_t gamestateInFlight;
  // The pure gate resent the game state (or a "cp" came) since the last game state:
  // a "vdr" after that makes moves wait for the next "cp" instead of another resend.
  int32_t pureAnsweredOrResent;
  // A "download" came since the last game state: only then may "donedl" ask for one.
  int32_t downloadSinceGamestate;
  // svs.time before which a wrong server id gets no game state again: a client that
  // keeps sending one would otherwise cost a whole game state every round trip.
  int32_t gamestateResendUntil;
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

inline constexpr int32_t MAX_CHALLENGE_SLOTS = 2048;

// One challenge handed out to an address.
struct svChallenge_t {
  netAddress_t address;  // port included
  int32_t challengeNum;
  int32_t clientChallenge;
  int32_t issueTime;  // svs.time of the last fill; the oldest is reused first
  int32_t pingTime;   // svs.time of the reply
  int32_t refused;    // a connect was refused for its ping
  int32_t connected;  // a connect passed the challenge checks
};

// From the first map start to shutdown. The master look-up times join with the
// heartbeats.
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
  int32_t masterLookupDue[5];  // svs.time of each master's next name look-up
  svChallenge_t challengeSlots[MAX_CHALLENGE_SLOTS];
  netAddress_t rconReplyAddress;
};

// The value of heartbeatDueTime that forces a heartbeat at the next frame.
inline constexpr int32_t HEARTBEAT_FORCED = -9999999;

// The two records (server_state.cpp owns them).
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

// ---- Rate limiter ------------------------------------------------------------------

inline constexpr int32_t MAX_RATE_BUCKETS = 16384;
inline constexpr int32_t MAX_RATE_HASHES = 1024;

// One remembered sender (or a shared bucket without an address).
struct rateBucket_t {
  int32_t addressType;  // netAddressType_t; 0 a free bucket
  uint8_t addressBytes[16];
  int32_t lastTime;  // platform clock at the last refill
  int8_t burstCount;
  int32_t hash;
  rateBucket_t* prev;
  rateBucket_t* next;
};

// 1 when a request against bucket must be refused (a null bucket always is).
int32_t SV_BucketRateLimited(rateBucket_t* bucket, int32_t burst, int32_t period);
// The bucket the status and information replies share, the challenge replies' own
// (so a query flood cannot starve new players), and the one of remote-console
// requests with a wrong password.
rateBucket_t* svOutboundBucket();
rateBucket_t* svChallengeBucket();
rateBucket_t* svBadRconBucket();
// Frees every bucket (they otherwise live for the whole program) and forgets the
// packet warnings held back.
void svResetRateLimits();
// Buckets in use.
int32_t svRateBucketsInUse();

// ---- Channel queue and scrambling ----------------------------------------------------

// Messages waiting in a client's send queue.
int32_t svSendQueueLength(const svClient_t* client);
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

// ---- Operator commands ---------------------------------------------------------------

// Drops every operator command and lets the next registration run again (with the
// "dedicated" value it then finds).
void svForgetOperatorCommands();

// ---- Ban list -----------------------------------------------------------------------

inline constexpr int32_t MAX_BAN_ENTRIES = 1024;

// One banned or excepted range.
struct banEntry_t {
  netAddress_t address;  // base of the range; the port is not used
  int32_t prefixBits;    // leading bits that must match
  int32_t isException;   // 0 ban, 1 exception
};

// 1 when the connection handler must refuse from: no exception covers it and a ban does.
bool svAddressBanned(const netAddress_t* from);
int32_t svBanCount();
// Entry index of the table, or null outside it.
const banEntry_t* svBanEntry(int32_t index);
// Replaces the table with the lines of a ban file's text (length bytes, written to:
// the separators become terminators); the number of entries taken.
int32_t svParseBanText(char* data, int32_t length);
// Empties the table (it otherwise lives for the whole program).
void svForgetBans();

// ---- Master servers ------------------------------------------------------------------

// Forgets every looked-up master address (they otherwise live for the whole program).
void svForgetMasterAddresses();

// ---- Voice relay ----------------------------------------------------------------------

// Payloads one talker may have relayed in one server frame; more are dropped.
inline constexpr int32_t VOIP_PAYLOADS_PER_FRAME = 8;
// Zone bytes all queued voice packets may hold together.
inline constexpr int64_t VOIP_MEMORY_LIMIT = 2 * 1024 * 1024;

// Writes the client's queued voice packets into its message (dropping them unsent
// while it downloads), each freed as it leaves the queue; stops at the first that
// would take the packets past half the room the message had left.
void svWriteVoipPackets(svClient_t* client, msg_t* msg);
// Zone bytes the queued packets hold now.
int64_t svVoipQueuedBytes();
// Clears the per-talker counts and the byte total.
void svForgetVoipState();

// ---- Server frame --------------------------------------------------------------------

// Milliseconds the download pass of blocks blocks waits at sv_dlRate dlRate (KB/s),
// computed in 64 bits; 0 for a rate of 0 or less.
int64_t svDownloadPassDelay(int32_t blocks, int32_t dlRate);

// ---- Snapshots -------------------------------------------------------------------------

inline constexpr int32_t MAX_SNAP_ENTITIES = 256;

// The entity numbers one snapshot build found visible.
struct svVisibleList_t {
  int32_t count;
  int32_t numbers[MAX_SNAP_ENTITIES];
};

// Builds the client's current frame (the one of its next outgoing message).
void SV_AssembleSnapshot(svClient_t* client);
// Adds what is visible from origin (and through portals) to list and the area bits
// of frame; the frame's player state gives the client number.
void SV_CollectVisibleEntities(const vec3_t origin, svSnapshotFrame_t* frame, svVisibleList_t* list);
// Orders two entity numbers; equal ones are a drop error.
int32_t SV_QsortEntityStates(const void* a, const void* b);
// Writes and sends the message of the current frame.
void SV_EmitSnapshot(svClient_t* client);
