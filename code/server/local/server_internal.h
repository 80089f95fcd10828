// The server's own records (the persistent record, the level record, the per-entity
// record, client slots, world sectors) and the accessors its files share; its tests,
// benchmarks and fuzz targets reach them too. Nothing here crosses a file, the wire
// or module memory, so the layouts are the natural ones.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SERVER)
#error "server/local headers are for code/server and its tests, benchmarks and fuzz targets"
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
  int32_t firstEntity;   // counter of its first entry in the frame-entry ring
  int32_t oldestState;   // state-store counter of the oldest state its entries name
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
  // Store counter and slot of this entity's latest copy in the state store; a frame
  // whose entity still holds the same contents names that copy instead of making one.
  int32_t storedState;
  int32_t storedSlot;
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
  // Two rings of numSnapshotEntities entries in the hunk: the states copied for
  // snapshots (each distinct state once, shared by every frame that sends it, with
  // the store counter of the copy each slot holds) and the frames' entries, each the
  // state-store slot of one of the frame's entities.
  int32_t numSnapshotEntities;
  int32_t nextSnapshotEntities;  // frame-entry ring counter
  int32_t nextSnapshotStates;    // state-store counter
  entityState_t* snapshotEntities;
  int32_t* snapshotStateCounters;
  int32_t* snapshotEntries;
  int32_t heartbeatDueTime;
  int32_t masterLookupDue[5];  // svs.time of each master's next name look-up
  svChallenge_t challengeSlots[MAX_CHALLENGE_SLOTS];
  netAddress_t rconReplyAddress;
};

// The value of heartbeatDueTime that forces a heartbeat at the next frame.
inline constexpr int32_t HEARTBEAT_FORCED = -9999999;

// The two records (server_state.cpp owns them), reached inline: the accessors run
// for every entity of every snapshot and trace.
extern svPersistent_t svPersistentRecord;
extern svLevel_t svLevelRecord;
inline svPersistent_t& svs() { return svPersistentRecord; }
inline svLevel_t& svLevel() { return svLevelRecord; }

// What every field of the cvar record points at until SV_InitSubsystem registers
// the cvars: it reads as a missing cvar read by name does (0, 0.0 and "").
extern cvar_t svUnregisteredCvar;

// The server cvars, registered by SV_InitSubsystem.
struct svCvars_t {
  cvar_t* gametype = &svUnregisteredCvar;
  cvar_t* mapname = &svUnregisteredCvar;
  cvar_t* maxclients = &svUnregisteredCvar;
  cvar_t* serverid = &svUnregisteredCvar;
  cvar_t* pure = &svUnregisteredCvar;
  cvar_t* voip = &svUnregisteredCvar;
  cvar_t* fps = &svUnregisteredCvar;
  cvar_t* timeout = &svUnregisteredCvar;
  cvar_t* zombietime = &svUnregisteredCvar;
  cvar_t* nextmap = &svUnregisteredCvar;
  cvar_t* masters[5] = {&svUnregisteredCvar, &svUnregisteredCvar, &svUnregisteredCvar, &svUnregisteredCvar,
                        &svUnregisteredCvar};
  cvar_t* killserver = &svUnregisteredCvar;
  cvar_t* mapChecksum = &svUnregisteredCvar;
  cvar_t* lanForceRate = &svUnregisteredCvar;
  cvar_t* banFile = &svUnregisteredCvar;
  cvar_t* running = &svUnregisteredCvar;
  cvar_t* paused = &svUnregisteredCvar;
  cvar_t* hostname = &svUnregisteredCvar;
  cvar_t* privateClients = &svUnregisteredCvar;
  cvar_t* privatePassword = &svUnregisteredCvar;
  cvar_t* rconPassword = &svUnregisteredCvar;
  cvar_t* minRate = &svUnregisteredCvar;
  cvar_t* maxRate = &svUnregisteredCvar;
  cvar_t* dlRate = &svUnregisteredCvar;
  cvar_t* minPing = &svUnregisteredCvar;
  cvar_t* maxPing = &svUnregisteredCvar;
  cvar_t* floodProtect = &svUnregisteredCvar;
  cvar_t* voipProtocol = &svUnregisteredCvar;
  cvar_t* allowDownload = &svUnregisteredCvar;
  cvar_t* reconnectlimit = &svUnregisteredCvar;
  cvar_t* padPackets = &svUnregisteredCvar;
  // The engine's own, read by the server per client and per datagram.
  cvar_t* timescale = &svUnregisteredCvar;
  cvar_t* speeds = &svUnregisteredCvar;
  cvar_t* clPaused = &svUnregisteredCvar;
  cvar_t* clRunning = &svUnregisteredCvar;
};
extern svCvars_t svCvarsRecord;
inline const svCvars_t& svCvars() { return svCvarsRecord; }

// The bot cvars the glue reads itself, registered with the rest of the bot cvars by
// SV_BotRegisterCvars (bot_glue.cpp).
struct svBotCvars_t {
  cvar_t* debug = &svUnregisteredCvar;
  cvar_t* maxDebugPolys = &svUnregisteredCvar;
  cvar_t* groundOnly = &svUnregisteredCvar;
  cvar_t* reachability = &svUnregisteredCvar;
};
const svBotCvars_t& svBotCvars();

// sv_running: a map has started and the server has not stopped since.
inline bool svServerRunning() { return svCvars().running->intValue != 0; }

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
// Allocates the snapshot-entity store from the hunk, resets its counter and toggles
// the level bit. When the hunk cannot hold it: a drop error that names both
// com_hunkMegs and sv_maxclients, before anything is allocated.
void svAllocateSnapshotStore();

// ---- World ----------------------------------------------------------------------

// The svEntity_t of a game entity (drop error "SV_SvEntityForGentity: bad gEnt").
svEntity_t* svEntityForGentity(const gameEntity_t* entity);
// SV_GameEntityByNum inline, for the loops over every entity (snapshots, area queries).
inline gameEntity_t* svGameEntityAt(int32_t n) {
  const svLevel_t& level = svLevel();
  if (level.gameEntities == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<gameEntity_t*>(level.gameEntities + static_cast<intptr_t>(n) * level.gameEntitySize);
}
inline gameEntity_t* gameEntityForSvEntity(const svEntity_t* svEntity) {
  return svGameEntityAt(static_cast<int32_t>(svEntity - svLevel().serverEntities));
}
// The "sectorlist" command.
void svPrintSectors_f();

// ---- Game module -------------------------------------------------------------------

// The server game's module, or null while no level runs.
vm_t* svGameModule();
// The bots-enabled flag that the module start reads from bot_enable.
int32_t svBotsEnabled();

// Game system calls 0 to 581 (game_calls.cpp holds their one table).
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

// ---- Bot library glue ----------------------------------------------------------------

// One debug polygon slot (engine memory only).
struct botDebugPoly_t {
  int32_t inUse;
  int32_t color;
  int32_t numPoints;
  float points[BOT_DEBUG_POLY_POINTS][3];
};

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

// ---- Voice relay ----------------------------------------------------------------------

// Payloads one talker may have relayed in one server frame; more are dropped.
inline constexpr int32_t VOIP_PAYLOADS_PER_FRAME = 8;
// Zone bytes all queued voice packets may hold together.
inline constexpr int64_t VOIP_MEMORY_LIMIT = 2 * 1024 * 1024;

// Writes the client's queued voice packets into its message (dropping them unsent
// while it downloads), each freed as it leaves the queue; stops at the first that
// would take the packets past half the room the message had left.
void svWriteVoipPackets(svClient_t* client, msg_t* msg);

// ---- Snapshots -------------------------------------------------------------------------

inline constexpr int32_t MAX_SNAP_ENTITIES = 256;

// The entity numbers one snapshot build found visible.
struct svVisibleList_t {
  int32_t count;
  int32_t numbers[MAX_SNAP_ENTITIES];
};

// How the entity entries of snapshot messages were made: coded, or copied from the
// same step coded for another message.
struct svSharedDeltaCounts_t {
  int64_t encoded;
  int64_t copied;
};

// Empties the shared entry encodings (their keys name copies in the store).
void svForgetSharedEntries();

// ---- Shared between files -------------------------------------------------------------

// The slot number of a client of the table.
inline int32_t svSlotNumber(const svClient_t* client) { return static_cast<int32_t>(client - svs().clients); }
// Slot is one of the table's, a bot (its channel address has the bot kind).
bool svIsBot(const svClient_t* client);
// The one empty text every unset configuration string points at (never freed).
const char* svEmptyConfigString();
// Empties the sector table, whose lists point into the level record being reset.
void svClearWorldSectors();

// The engine's hooks (map_start.cpp holds them): the frame's start and event clocks.
int32_t svHostFrameStart();
int32_t svHostEventMilliseconds();
// The idle sleep of a dedicated server without a map, and the game module's
// milliseconds of the last frame for the com_speeds line.
void svHostIdleSleep();
void svHostSetGameMsec(int32_t msec);

// The channel queue's transmit; gamestate marks the message as the slot's game
// state, whose channel sequence is noted when it actually goes out.
void svNetchanTransmit(svClient_t* client, msg_t* msg, bool gamestate);

// The challenge record of an address (port included) cleared by a drop.
void svClearChallengeOf(const netAddress_t* address);
// Ends the remote console's capture when one is active: a drop error inside the
// remote command unwinds past its end, and the server's stop ends it instead.
void svEndRconCapture();
// The bot glue's pieces that live in different files: the debug table's making
// (at start-up) and the host slots of debug lines (bot_debug_polygons.cpp); the move
// a bot's game module hands in (bot_glue.cpp).
void svBotMakeDebugTable(int32_t count);
int32_t svBotCreateDebugLine();
void svBotDeleteDebugLine(int32_t id);
void svBotShowDebugLine(int32_t id, const float start[3], const float end[3], int32_t color);
void svBotRunMove(int32_t clientNum, const userCmd_t* cmd);

// Frees a slot's queued voice packets.
void svReleaseVoipQueue(svClient_t* client);
// Closes a download: its file, its name and its block buffers.
void svCloseDownload(svClient_t* client);

// Warnings the packet path may print once per packet, so that a flood of bad
// packets cannot fill the console and the log: the first of a kind is printed, the
// rest are counted and their count printed at most once a second.
enum svPacketWarning_t : int32_t {
  SVW_CONNECTIONLESS_TRACE,
  SVW_BAD_CONNECTIONLESS,
  SVW_ADDRESS_LIMIT,
  SVW_SHARED_LIMIT,
  SVW_PORT_FIXUP,
  SVW_CONNECT_TRACE,
  SVW_CONNECT_REFUSED,
  SVW_CHALLENGE_PING,
  SVW_UNSENT_ACK,
  SVW_OUTDATED_MESSAGE,
  SVW_GAMESTATE_RESEND,
  SVW_BAD_COMMAND_BYTE,
  SVW_NO_MOVES,
  SVW_TOO_MANY_MOVES,
  SVW_CLIENT_TEXT_IGNORED,
  SVW_OUTDATED_CP,
  SVW_VOIP_QUEUE_FULL,
  SVW_KIND_COUNT,
};
// Prints the warning (a developer message for the trace and refusal kinds) or counts it.
void svPacketWarning(svPacketWarning_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints the counts of the kinds whose second is over (the server frame calls it).
void svFlushPacketWarnings();
// Replaces the control characters (below 32, and 127) of a user-info text as it
// comes in, so no value can break a reply's or a log's lines.
void svCleanUserinfo(char* userinfo);
