// The server's public interface: the game entity record shared with the server-game
// module, start-up of the server's cvars and commands, map start and shutdown, the
// engine's hooks into the server, the server-game module and its system calls,
// configuration strings and user info, reliable server commands, client drops, the
// bot library glue, and world linking and traces.
// May call: the core, the file system, the network records, the VM, collision and
// the bot library's two tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bots/bot_library.h"
#include "collision/collision.h"
#include "core/kmath.h"
#include "net/addresses.h"
#include "net/netrecords.h"
#include "vm/vm.h"

struct msg_t;

// ---- Limits and entity numbers -----------------------------------------------

inline constexpr int32_t MAX_CLIENT_SLOTS = 64;
inline constexpr int32_t MAX_CONFIGSTRINGS = 1024;
inline constexpr int32_t MAX_ENTITY_SLOTS = MAX_GENTITIES;
// Configuration strings with a fixed meaning.
inline constexpr int32_t CONFIG_SERVERINFO = 0;
inline constexpr int32_t CONFIG_SYSTEMINFO = 1;
// The hit entity of a trace that stopped on the world.
inline constexpr int32_t ENTITY_WORLD = MAX_GENTITIES - 2;

// ---- Message operations (wire format) ---------------------------------------------

// Server-to-client operation bytes.
enum svcOp_t : int32_t {
  svc_bad = 0,
  svc_nop = 1,
  svc_gamestate = 2,
  svc_configstring = 3,
  svc_baseline = 4,
  svc_serverCommand = 5,
  svc_download = 6,
  svc_snapshot = 7,
  svc_EOF = 8,
  svc_voipSpeex = 9,
  svc_voipOpus = 10,
};
// Bits of a snapshot's flag byte.
enum snapFlag_t : int32_t {
  SNAPFLAG_DELAYED = 1,       // the snapshot before was held back by rate or fragments
  SNAPFLAG_INACTIVE = 2,      // the client is not in the world yet
  SNAPFLAG_LEVEL_TOGGLE = 4,  // flips at every map start
};
// Client-to-server operation bytes.
enum cloOp_t : int32_t {
  clo_bad = 0,
  clo_nop = 1,
  clo_move = 2,
  clo_moveNoDelta = 3,
  clo_clientCommand = 4,
  clo_EOF = 5,
  clo_voipSpeex = 6,
  clo_voipOpus = 7,
};
// User commands one client message carries at most.
inline constexpr int32_t MAX_PACKET_USERCMDS = 32;
// The game-state message's buffer.
inline constexpr int32_t GAMESTATE_MESSAGE_BYTES = 16384;

// ---- The game entity head shared with the server-game module -----------------
// Lives in module memory: 32-bit words in host order, floats IEEE single. The
// module's own records may be longer; the engine touches only this head.

enum serverFlags_t : int32_t {
  SVF_HIDDEN = 0x001,
  SVF_CLIENTMASK = 0x002,
  SVF_BOTCLIENT = 0x008,
  SVF_SENDALWAYS = 0x020,
  SVF_VIEWPORTAL = 0x040,
  SVF_ONLYTARGET = 0x100,
  SVF_NOINFOUPDATES = 0x200,
  SVF_CAPSULECLIP = 0x400,
  SVF_EXCEPTTARGET = 0x800,
};

// The server's part of a game entity, at offset 208 of the record.
struct entityLink_t {
  uint8_t moduleOwned[208];  // the engine neither reads nor writes these bytes
  int32_t isLinked;          // 1 while in a world sector
  int32_t linkCount;         // +1 at every link
  int32_t serverFlags;       // serverFlags_t bits
  int32_t targetClient;      // for SVF_ONLYTARGET, SVF_EXCEPTTARGET, SVF_CLIENTMASK
  int32_t isBrushModel;      // the shape is inline model s.modelindex
  float boundsMin[3];        // relative to worldOrigin
  float boundsMax[3];
  int32_t contentMask;     // contents as traces see the entity
  float absBoundsMin[3];   // world-space box, written by linking
  float absBoundsMax[3];
  float worldOrigin[3];    // origin used for collision
  float worldAngles[3];    // angles used for collision (brush models only)
  int32_t ownerEntity;     // traces passing this entity number ignore this one; ENTITY_NONE for none
};

struct gameEntity_t {
  entityState_t s;  // s.number is the entity number
  entityLink_t link;
};

static_assert(sizeof(gameEntity_t) == 516, "module record layout");
static_assert(offsetof(gameEntity_t, s) == 0);
static_assert(offsetof(gameEntity_t, link) == 208);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, isLinked) == 416);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, linkCount) == 420);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, serverFlags) == 424);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, targetClient) == 428);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, isBrushModel) == 432);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, boundsMin) == 436);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, boundsMax) == 448);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, contentMask) == 460);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, absBoundsMin) == 464);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, absBoundsMax) == 476);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, worldOrigin) == 488);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, worldAngles) == 500);
static_assert(offsetof(gameEntity_t, link) + offsetof(entityLink_t, ownerEntity) == 512);
static_assert(std::is_trivially_copyable_v<gameEntity_t>);

// The smallest client record a module may register: it begins with a playerState_t.
inline constexpr int32_t MIN_GAME_CLIENT_SIZE = static_cast<int32_t>(sizeof(playerState_t));

// ---- Start-up ------------------------------------------------------------------

// Once, from the core's start-up: registers the server cvars in their fixed order
// and the "sectorlist" command.
void SV_InitSubsystem();
// Resizes the client table to sv_maxclients (clamped to 1..64 and never below the
// highest slot in use plus one); connected clients keep their slots.
void SV_ResizeClientTable();

// ---- Map start and shutdown ----------------------------------------------------

// What the server needs of the engine above it, installed by the engine at
// start-up. The null version (used until then, and by tests) reads the core's
// clock for both times, has no local client, sleeps 10 ms through the system layer
// when idle and keeps no timing.
struct svHostHooks_t {
  int32_t (*frameStart)();         // the frame loop's start time of this frame (ms)
  int32_t (*eventMilliseconds)();  // the event clock (ms)
  void (*prepareLocalClient)();    // before the hunk is cleared for a new map
  void (*showConsole)();           // a level is up on a listen server's host: start its screen
  void (*disconnectLocalClient)(); // the server stopped
  void (*idleSleep)();             // a dedicated server's frame without a map
  void (*setGameMsec)(int32_t msec);  // the game module's share of the last frame
};
static_assert(sizeof(svHostHooks_t) == 7 * sizeof(void (*)()), "slot added or removed");
// Installs hooks (null: the null version).
void SV_SetHostHooks(const svHostHooks_t* hooks);

// Spawns the server on "maps/<mapName>.bsp" with the server game: the client table
// on a first start, the level record, the collision model, the game module with its
// settling frames, baselines, connected clients re-admitted (bots dropped when
// dropBots is non-zero), system and server info. Errors are the parts' own (a
// missing map or module, a hunk too small for the snapshot store).
void SV_StartMap(const char* mapName, int32_t dropBots);
// Queues the notice "print" and "disconnect" with message for every connected
// client not on loopback, twice.
void SV_SendFinalNotice(const char* message);
// Shuts the server down (nothing unless sv_running is set): the notice to clients
// (not while the error routine runs), the game module, both records; sv_running 0.
void SV_StopServer(const char* reason);

// ---- Server-game module ----------------------------------------------------------

// Entry numbers of the server-game module.
enum gameModuleEntry_t : int32_t {
  GMOD_INIT = 0,
  GMOD_SHUTDOWN = 1,
  GMOD_CLIENT_CONNECT = 2,
  GMOD_CLIENT_BEGIN = 3,
  GMOD_CLIENT_USERINFO = 4,
  GMOD_CLIENT_DISCONNECT = 5,
  GMOD_CLIENT_COMMAND = 6,
  GMOD_CLIENT_THINK = 7,
  GMOD_RUN_FRAME = 8,
  GMOD_CONSOLE_COMMAND = 9,
  GMOD_BOT_THINK = 10,
};

// Creates "kagame" (vm_game gives the kind) and runs its init entry with restart 0.
// Fatal "VM_Create on game failed" when no module can be created.
void SV_StartGameModule();
// Map restart: shutdown entry with 1, the data image reloaded in place, init with 1.
// Fatal "VM_Restart on game failed". Nothing without a module.
void SV_RestartGameModule();
// Shutdown entry with 0 and the module freed; nothing without one.
void SV_StopGameModule();
// Offers the current console command to the module while the level runs; non-zero
// when it handled it.
int32_t SV_GameConsoleCommand();
// Drops client clientNum with reason; a number outside the table does nothing.
void SV_GameKickClient(int32_t clientNum, const char* reason);
// Gives entity the bounds of inline model "*<n>" and links it. Drop errors
// "SV_SetBrushModel: NULL" and "SV_SetBrushModel: %s isn't a brush model".
void SV_SetBrushModel(gameEntity_t* entity, const char* name);
// 1 when p2's cluster is in p1's visibility row (no visibility data: 1), and for
// SV_InPVS also their areas are joined.
int32_t SV_InPVS(const vec3_t p1, const vec3_t p2);
int32_t SV_InPVSNoPortals(const vec3_t p1, const vec3_t p2);
// Opens or closes the portal between the entity's two areas, when it has two.
void SV_SetEntityAreaPortal(gameEntity_t* entity, int32_t open);
// 1 when the world-space box mins..maxs touches the entity's clip model.
int32_t SV_EntityContactTest(const vec3_t mins, const vec3_t maxs, const gameEntity_t* entity, int32_t capsule);
// The server-info string cut to size - 1; drop "SV_GetServerinfo: bufferSize == %i"
// for a size below 1.
void SV_GetServerinfo(char* buffer, int32_t size);
// Client clientNum's last move; drop "SV_GetUsercmd: bad clientNum:%i" outside
// 0..sv_maxclients - 1.
void SV_GetUsercmd(int32_t clientNum, userCmd_t* out);
// The system-call server of the server-game module (vmSyscallHandler_t): args[0]
// is the call number; every module address is range-checked. Drop error "Bad game
// system trap: %ld" for a number outside the table.
int32_t SV_DispatchGameTrap(int32_t* args);

// ---- Game entity tables --------------------------------------------------------

// Registers the module's entity and client arrays (engine pointers into module
// memory that the VM has range-checked). Drop error when count is outside
// 0..1024, entitySize below 516 or clientSize below 468, when a size is not a
// multiple of 4, or when a base is not 4-byte aligned.
void SV_SetGameEntityTables(uint8_t* entities, int32_t count, int32_t entitySize, uint8_t* clients,
                            int32_t clientSize);
// Record addresses of entity n and of client n's record (null without tables).
gameEntity_t* SV_GameEntityByNum(int32_t n);
playerState_t* SV_GameClientByNum(int32_t n);
// (entity - table base) / entity size.
int32_t SV_EntityNumber(const gameEntity_t* entity);

// ---- Configuration strings and user info ---------------------------------------

// Stores string index (null = empty) and tells the clients that need it. Drop
// error "SV_SetConfigstring: bad index %i" outside 0..1023.
void SV_SetConfigstring(int32_t index, const char* text);
// Copies string index, cut to bufferSize - 1 characters. Drop errors for
// bufferSize < 1 (tested first) and for an index outside 0..1023.
void SV_GetConfigstring(int32_t index, char* buffer, int32_t bufferSize);
// Stores a client's user info (null = empty, cut to 1023) and its "name" (cut to
// 31). Drop error for a client number outside the client table.
void SV_SetUserinfo(int32_t clientNum, const char* text);
// Copies a client's user info. Drop errors for bufferSize < 1 (tested first) and
// for a client number outside the client table.
void SV_GetUserinfo(int32_t clientNum, char* buffer, int32_t bufferSize);

// ---- Client slots, reliable server commands and drops --------------------------

// One client slot; its fields are the server's own.
struct svClient_t;

// Slot n of the client table, or null outside it (or with no table).
svClient_t* SV_ClientByNum(int32_t n);
// Formats a command (into 16384 bytes) and queues it for client, or with a null
// client for every primed and active client. Texts over 1022 characters are
// discarded. A client with 64 unacknowledged commands is dropped with "Server
// command overflow" when one more arrives.
void SV_IssueServerCommand(svClient_t* client, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Queues an already formatted text for one client (same rules).
void SV_PushReliableCommand(svClient_t* client, const char* text);
// Queues text for slot clientNum, or for every client with -1; other numbers
// do nothing.
void SV_GameSendCommand(int32_t clientNum, const char* text);
// Drops a client: tells everybody why, queues "disconnect" for it and leaves a
// human as a zombie, a bot free. Nothing for a zombie.
void SV_DisconnectClient(svClient_t* client, const char* reason);
// Sends string index to one client as "cs", or in "bcs0"/"bcs1"/"bcs2" pieces
// when it is longer than 999 characters.
void SV_SendConfigstringToClient(svClient_t* client, int32_t index);
// Sends the strings that changed while the client was primed, and clears their flags.
void SV_FlushPendingConfigstrings(svClient_t* client);

// ---- Packets, connectionless commands and the remote console ------------------

// One received datagram while a server runs (from the socket or the loopback):
// a connectionless command line, or a client's sequenced packet matched to its
// slot by address and kport. Bad input is dropped, never answered with an error.
void SV_PacketEvent(const netAddress_t* from, msg_t* msg);
// "getstatus", "getinfo", "rcon": the line is tokenized, argument 0 the command word.
void SVC_Status(const netAddress_t* from);
void SVC_Info(const netAddress_t* from);
void SVC_RemoteCommand(const netAddress_t* from);
// The remote console's capture flush: "print\n<text>" to the requester.
void SV_RconOutputFlush(char* text);
// Finds or makes the rate bucket of an address; 1 when the request must be refused
// (also when no bucket is free).
int32_t SV_AddressRateLimited(const netAddress_t* from, int32_t burst, int32_t period);

// ---- Challenges and connection ---------------------------------------------------

// "getchallenge": argument 1 the client's number, argument 2 its game name.
void SV_GetChallenge(const netAddress_t* from);
// "connect": argument 1 the user info. Fills a slot or replies why not.
void SVC_DirectConnect(const netAddress_t* from);
// Name, rate, handicap, snapshot interval, voice and "ip" from the slot's user info;
// drops the client when "ip" no longer fits.
void SV_ApplyUserinfo(svClient_t* client);
// The client command "userinfo".
void SV_ClientUserinfo_f(svClient_t* client);

// ---- Client slot transitions -----------------------------------------------------

// Frees the slot's voice packets, queued messages and download.
void SV_ReleaseClientResources(svClient_t* client);
// Puts a connected client into the world starting from cmd (null: all zero).
void SV_ActivateClient(svClient_t* client, const userCmd_t* cmd);
// Sends the game state and makes the client primed. Nothing while one is still in
// flight; a game state that does not fit its message drops the client.
void SV_SendClientGameState(svClient_t* client);
// The client command "disconnect".
void SV_ClientQuit_f(svClient_t* client);
// Sends every client's next fragment or queued message that its rate allows; the
// smallest wait in ms before one may be sent more, or -1 when nothing is queued.
int32_t SV_SendQueuedFragments();

// ---- Server frame and send timing ----------------------------------------------------

// One server step with the milliseconds since the last: game frames at sv_fps from
// the banked time, pings, time-outs and snapshots (0 only carries out a kill request).
void SV_AdvanceFrame(int32_t msec);
// Milliseconds until the next game frame is due (1 before sv_fps exists).
int32_t SV_MsecUntilFrame();
// Sends queued fragments and download blocks; the longest the caller may wait before
// calling again (INT32_MAX when nothing is pending).
int32_t SV_SendPendingTraffic();
// Milliseconds before the client's rate allows another message (0: now).
int32_t SV_ClientSendDelay(svClient_t* client);

// ---- Snapshots -------------------------------------------------------------------

// After every server frame: a snapshot to every client that is due one.
void SV_DistributeSnapshots();
// Builds one client's snapshot and sends it now, past rate and interval (a bot gets
// the frame built but no message).
void SV_SendSnapshotTo(svClient_t* client);

// ---- Client messages -------------------------------------------------------------

// Reads one accepted client message (slots that are not zombies).
void SV_ProcessClientMessage(svClient_t* client, msg_t* msg);
// Executes one client command; clientOk 0 (flooding) runs only the server's own.
void SV_RunClientCommand(svClient_t* client, const char* text, int32_t clientOk);
// Reads a block of user commands; delta 1 for a move the next snapshot may delta.
void SV_ReadUserMoves(svClient_t* client, msg_t* msg, int32_t delta);
// Stores cmd as the client's last move and runs it through the game when active.
void SV_RunClientThink(svClient_t* client, const userCmd_t* cmd);
// "cp" and "vdr".
void SV_CheckPureChecksums_f(svClient_t* client);
void SV_ClearPureState_f(svClient_t* client);

// ---- Messages to a client ----------------------------------------------------------

// Writes every unacknowledged reliable command as svc_serverCommand.
void SV_WritePendingCommands(svClient_t* client, msg_t* msg);
// Stamps the snapshot frame of the message (send time, size, not acknowledged) and
// transmits it.
void SV_DeliverClientMessage(msg_t* msg, svClient_t* client);
// Ends the message with svc_EOF and sends it, or queues a copy behind unsent
// fragments (a client whose queue is full is dropped).
void SV_Netchan_Transmit(svClient_t* client, msg_t* msg);
// The next fragment, else the first queued message; the client's send delay after
// it, or -1 when there was nothing to send.
int32_t SV_Netchan_SendNext(svClient_t* client);
void SV_Netchan_SendQueued(svClient_t* client);
// Frees every queued message.
void SV_Netchan_DropQueue(svClient_t* client);
// 1 when the channel accepted the packet and msg holds a whole message (unscrambled
// for a legacy client), 0 otherwise.
[[nodiscard]] int32_t SV_Netchan_Receive(svClient_t* client, msg_t* msg);
// ---- Bot library glue ------------------------------------------------------------
// The server's side of the bot library: its cvars, the table exchange, set-up and
// shutdown for the game module, bot client slots, the bot frame, and the debug
// polygons the library (and the game module) draw.

// Once at start-up, in this order: the 30 bot_* cvars; then the debug polygon
// table of bot_maxdebugpolys slots, the host table handed to the library and the
// export table it returns (none when it refuses the interface version).
void SV_BotRegisterCvars();
void SV_BotInitBotLib();
// The export table the exchange returned (valid for the program's life), or null
// when the library refused the version or before start-up. The client modules'
// script-handle calls reach the library through it too.
const botlibApi_t* SV_BotExportTable();
// Game calls 200 and 201. Set-up: 0 and nothing when bot_enable was 0 at the game
// module's start; -1 (with an error print) without an export table; else the
// library's set-up result. Shutdown: -1 without an export table, else the library's.
int32_t SV_BotLibSetup();
int32_t SV_BotLibTeardown();
// The game module's bot think entry with time, when bots are enabled and a module runs.
void SV_BotStartFrame(int32_t time);
// Game calls 34 and 35. Claim: the first free slot goes straight to active as a
// bot; its number, or -1 when none is free. Free: drop error "SV_BotFreeClient:
// bad clientNum: %i" outside 0..sv_maxclients - 1.
int32_t SV_BotClaimClientSlot();
void SV_BotFreeClient(int32_t clientNum);
// Game call 210: the bot's next unread reliable command copied into buffer (size
// bytes, at least 1) and 1; 0 when none is waiting, it is empty, or clientNum is
// not a client.
int32_t SV_BotNextConsoleMessage(int32_t clientNum, char* buffer, int32_t size);
// Game call 209: the entity number of entry index of the bot's snapshot being
// built; -1 for an index outside it or a clientNum that is not a client.
int32_t SV_BotSnapshotEntity(int32_t clientNum, int32_t index);
// Host slot 7 and the bot command path: runs text as a client command of slot
// clientNum, as if that client had sent it. A clientNum that is not a client does
// nothing.
void SV_BotClientCommand(int32_t clientNum, const char* text);

// Debug polygons (also game calls 39 and 40). Ids run from 1 to bot_maxdebugpolys
// - 1. Create: the id, or 0 when no slot is free, there is no table, or numPoints
// is outside 0..128. Delete: an id outside the table does nothing.
inline constexpr int32_t BOT_DEBUG_POLY_POINTS = 128;
int32_t SV_BotCreateDebugPolygon(int32_t color, int32_t numPoints, const float (*points)[3]);
void SV_BotDeleteDebugPolygon(int32_t id);
// The collision model's debug drawing hands its drawer here (value unused): the
// library's self test when bot_debug is set, then every polygon in use.
void SV_BotDrawDebugPolygons(debugPolygonDrawer_t drawPolygon, int32_t value);

// ---- Operator commands and the ban list ------------------------------------------

// Registers the operator commands once ("say", "tell" and "sayto" only when
// "dedicated" is non-zero then); unregistering leaves them in place.
void SV_RegisterOperatorCommands();
void SV_UnregisterOperatorCommands();
// "heartbeat": the next server frame sends one.
void SV_ForceHeartbeat_f();
// Argument 1 as a slot number that is in use (zombies too), or null after saying why.
svClient_t* SV_ClientBySlotArg();
// Argument 1 as a slot number or a player name (with or without colour codes), or
// null after saying why.
svClient_t* SV_ClientByNameArg();
// Offers the colour-stripped names of the slots in use to the running completion.
void SV_CollectPlayerNames();
// "say": the joined arguments to every client as "console: ...".
void SV_ConsoleSay();
// The ban commands; "rehashbans" reads the ban file again (silently nothing while
// no server runs).
void SV_BanAddress_f();
void SV_ExceptAddress_f();
void SV_DeleteBan_f();
void SV_DeleteException_f();
void SV_ListBans_f();
void SV_FlushBans_f();
void SV_ReloadBans_f();
// Removes entry index; 1 when there is no such entry.
int32_t SV_RemoveBanEntry(int32_t index);
// Writes the table to "<game dir>/<sv_banFile>" under the home path.
void SV_SaveBanFile();

// ---- Master servers ----------------------------------------------------------------

// A public dedicated server ("dedicated" 2) announces itself to the masters named by
// sv_master1..5 when the heartbeat is due, looking their names up again daily or
// when the cvar changed.
// The word of the second master protocol the server speaks, which the server frame and
// the shutdown notice pass to SV_SendHeartbeats.
inline constexpr const char* SV_SECOND_MASTER_PROTOCOL = "Corvane";
void SV_SendHeartbeats(const char* protocolWord);
// Two heartbeats at once, so the masters poll, find nothing and forget the server.
void SV_NotifyMastersShutdown();

// ---- Voice relay and downloads -----------------------------------------------------

// Reads one voice payload from the client's message and queues a copy for every
// client that should hear it; discard 1 only reads it.
void SV_RelayClientVoip(svClient_t* client, msg_t* msg, int32_t discard);
// The client commands "voip", "download", "nextdl", "stopdl" and "donedl".
void SV_VoipCommand_f(svClient_t* client);
void SV_StartDownload_f(svClient_t* client);
void SV_AckDownloadBlock_f(svClient_t* client);
void SV_AbortDownload_f(svClient_t* client);
void SV_DownloadFinished_f(svClient_t* client);
// Opens the client's requested file (or refuses it) and writes at most one block
// entry; 1 when it wrote one.
int32_t SV_WriteDownloadBlocks(svClient_t* client, msg_t* msg);
// One download pass over every client; the entries sent.
int32_t SV_SendDownloadBlocks();

// ---- World linking and traces --------------------------------------------------

// Rebuilds the empty sector tree over the world model's bounds.
void SV_ResetWorldSectors();
// Links an entity into the sectors (unlinking it first); an entity outside the
// world stays unlinked. Drop error "SV_SvEntityForGentity: bad gEnt" for a null
// entity, a number outside 0..1023 or a record outside the registered table.
void SV_RelinkEntity(gameEntity_t* entity);
// Removes an entity from its sector (same drop error as linking).
void SV_UnlinkEntity(gameEntity_t* entity);
// Numbers of the linked entities whose absolute box touches mins..maxs, at most
// maxCount of them; returns the count.
int32_t SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int32_t* list, int32_t maxCount);
// Sweeps a box (null mins/maxs: a point) or its capsule through the world and the
// linked entities, skipping passEntityNum (ENTITY_NONE for none), what it owns and
// what shares its owner. hitEntity is the entity hit, ENTITY_WORLD or ENTITY_NONE.
void SV_TraceMove(traceResult_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                  const vec3_t end, int32_t passEntityNum, int32_t contentMask, int32_t capsule);
// The same against one entity only (entity number outside the table: drop error).
void SV_TraceAgainstEntity(traceResult_t* result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int32_t entityNum, int32_t contentMask, int32_t capsule);
// The entity's inline model, or a temporary box or capsule of its bounds.
clipHandle_t SV_EntityClipModel(const gameEntity_t* entity);
// The world's contents at point ORed with those of every entity containing it
// except passEntityNum.
int32_t SV_ContentsAtPoint(const vec3_t point, int32_t passEntityNum);
