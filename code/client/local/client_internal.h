// The client's three records and what its own files share: the connection record
// (cleared at each disconnect), the static record (outlives connections) and the
// level record (cleared at each connection and game state), the snapshot frame and
// the game state's configstring pool, and the steps one file calls in another.
// Private to code/client and its tests.
#pragma once

#if !defined(CORVANE_BUILDING_CLIENT) && !defined(CORVANE_TESTING)
#error "client/local headers are private to code/client and its tests"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "client/client.h"
#include "core/info.h"
#include "net/addresses.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "net/netrecords.h"
#include "renderer/renderer.h"
#include "server/server.h"  // the wire's operations and limits, shared with the server

struct cvar_t;

#ifndef CORVANE_MOTD_HOST
// The message-of-the-day server is a build setting; our build names none, so the
// client never queries one unless a build asks for it.
#define CORVANE_MOTD_HOST ""
#endif

inline constexpr int32_t MAX_GAMESTATE_CHARS = 16000;
inline constexpr int32_t PACKET_BACKUP = 32;
inline constexpr int32_t PACKET_MASK = PACKET_BACKUP - 1;
inline constexpr int32_t MAX_PARSE_ENTITIES = 8192;
inline constexpr int32_t PARSE_ENTITIES_MASK = MAX_PARSE_ENTITIES - 1;
// A frame can hold at most this many entities, so a base older than the ring size
// less this may have been overwritten.
inline constexpr int32_t MAX_SNAPSHOT_ENTITIES = 256;
inline constexpr int32_t MAX_RELIABLE_COMMANDS = 64;
inline constexpr int32_t RELIABLE_MASK = MAX_RELIABLE_COMMANDS - 1;
inline constexpr int32_t USERCMD_RING_SIZE = 64;
inline constexpr int32_t USERCMD_MASK = USERCMD_RING_SIZE - 1;
inline constexpr int32_t AREA_MASK_BYTES = 32;
inline constexpr int32_t CONNECT_RESEND_MSEC = 3000;
// The handshake's connectTime that makes the next frame send at once.
inline constexpr int32_t CONNECT_SEND_NOW = -99999;

// The configstrings of one level: offsets into a text pool whose byte 0 is the
// empty text. The client-game module receives this record as it stands.
struct gamestate_t {
  int32_t offsets[MAX_CONFIGSTRINGS];
  char stringData[MAX_GAMESTATE_CHARS];
  int32_t dataCount;
};
static_assert(sizeof(gamestate_t) == 20100, "the game state record is 20100 bytes");

// One snapshot as the client keeps it in its ring of PACKET_BACKUP.
struct clFrame_t {
  int32_t valid;
  int32_t snapFlags;
  int32_t serverTime;
  int32_t messageNum;
  int32_t deltaNum;
  int32_t ping;
  uint8_t areaMask[AREA_MASK_BYTES];
  int32_t cmdNum;
  playerState_t playerState;
  int32_t entityCount;
  int32_t firstParseEntity;
  int32_t serverCommandNum;
};

// What the client remembers of each packet it sent, for the ping and the count of
// commands repeated.
struct sentPacket_t {
  int32_t lastCmdNumber;
  int32_t lastServerTime;
  int32_t sentRealTime;
};

struct clientLevel_t {
  int32_t timeoutCount;
  clFrame_t snap;
  int32_t serverTime;
  int32_t oldServerTime;
  int32_t oldFrameServerTime;
  int32_t serverTimeDelta;
  int32_t extrapolatedSnapshot;
  int32_t newSnapshots;
  gamestate_t gameState;
  char mapName[64];
  int32_t parseEntitiesNum;
  userCmd_t cmds[USERCMD_RING_SIZE];
  int32_t cmdNumber;
  sentPacket_t sentPackets[PACKET_BACKUP];
  int32_t serverId;
  clFrame_t snapshots[PACKET_BACKUP];
  entityState_t entityBaselines[MAX_GENTITIES];
  entityState_t parseEntities[MAX_PARSE_ENTITIES];
};

struct clientHost_t {
  int32_t rendererStarted;
  int32_t soundStarted;
  int32_t soundRegistered;
  int32_t uiStarted;
  int32_t cgameStarted;
  int32_t frameCount;
  int32_t realFrameMsec;
  int32_t realTime;
  int32_t frameMsec;
  netAddress_t motdAddress;
  char updateInfoText[MAX_STRING_CHARS];
  netAddress_t rconAddress;
  char motdChallenge[MAX_STRING_CHARS];
  videoConfig_t videoConfig;
  int32_t consoleFontShader;
  int32_t whiteShader;
  int32_t consoleShader;
};

struct clientLink_t {
  int32_t state;  // connState_t
  int32_t clientNum;
  int32_t lastPacketSentTime;
  int32_t lastPacketTime;
  char serverName[MAX_STRING_CHARS];
  netAddress_t serverAddress;
  int32_t connectTime;
  int32_t connectPacketCount;
  char serverMessage[MAX_STRING_CHARS];
  int32_t challenge;
  int32_t checksumFeed;
  int32_t reliableSequence;
  int32_t reliableAcknowledge;
  char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
  int32_t serverMessageSequence;
  int32_t serverCommandSequence;
  int32_t lastExecutedServerCommand;
  char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
  int32_t downloadPermission;  // the server's sv_allowDownload
  char downloadURL[256];
  int32_t voipEnabled;
  int32_t demoRecording;
  int32_t demoPlaying;
  int32_t demoWaiting;
  int32_t legacyProtocol;
  netChannel_t netchan;
};

clientLink_t& clLink();
clientHost_t& clHost();
clientLevel_t& clLevel();

// Kept across disconnects (client_state.cpp).
struct clientPersistent_t {
  char reconnectArgs[MAX_STRING_CHARS];
  int32_t noGameRestart;
  int32_t gameDirChanged;
  char savedGameDir[64];
  int32_t cheatServer;  // the server's sv_cheats
  int32_t pureServer;   // the server's sv_pure
};
clientPersistent_t& clPersistent();

// The cvars the connection, the parser and the channel read (connection.cpp).
struct clientCvars_t {
  cvar_t* timeout;
  cvar_t* shownet;
  cvar_t* motd;
  cvar_t* guidServerUniq;
  cvar_t* paused;
  cvar_t* running;
  cvar_t* packetdup;
  cvar_t* nodelta;
};
clientCvars_t& clCvars();

// The client's copy of the renderer's entry table (renderer_binding.cpp): every
// renderer call goes through it; all slots null while no renderer is bound.
refApi_t& clRenderer();
bool CL_RendererBound();

// ---- Steps shared between the files ----

// subsystems.cpp: the cvars of the client's start-up table, in its order.
void CL_RegisterClientCvars();
// client_state.cpp: the cvars the connection keeps beside that table.
void CL_RegisterConnectionCvars();

// server_messages.cpp: zeroes the level record.
void CL_ResetGameState();
// The configstring text at index (the empty text when unset).
const char* CL_ConfigString(int32_t index);
// The cl_guid value: the digest of the client key file, with `address` fed first
// when it is not null (connection.cpp).
void CL_UpdateGuid(const char* address);
// The level hand-over once the game state is in (connection.cpp).
void CL_FinishDownloads();
// client_packet.cpp
void CL_BuildOutgoingPacket();
// reliable_commands.cpp: the client's side of the channel.
void CL_Netchan_Send(netChannel_t* channel, msg_t* msg);
void CL_Netchan_SendNext(netChannel_t* channel);
bool CL_Netchan_Receive(netChannel_t* channel, msg_t* msg);
// connection.cpp: the handshake replies, with the sender and the tokenized text.
void CL_HandleChallengeResponse(const netAddress_t* from);
void CL_HandleConnectResponse(const netAddress_t* from);
// A fresh challenge from the system's entropy.
int32_t CL_MakeChallenge();
// snapshot_ring.cpp
void CL_ParseSnapshot(msg_t* msg);
void CL_ParsePacketEntities(msg_t* msg, const clFrame_t* oldFrame, clFrame_t* newFrame);

// ---- The client-game module (game_module.cpp, game_module_calls.cpp, game_services.cpp) ----

struct vm_t;

// One snapshot as the client-game module receives it. Words in the module's order;
// the area mask is bytes.
struct snapshot_t {
  int32_t snapshotFlags;  // 2: the server has not yet made this client active
  int32_t ping;
  int32_t serverTime;
  uint8_t areamask[AREA_MASK_BYTES];
  playerState_t playerState;
  int32_t entityCount;
  entityState_t entities[MAX_SNAPSHOT_ENTITIES];
  int32_t serverCommandCount;  // the engine never writes it
  int32_t lastServerCommand;
};
static_assert(sizeof(snapshot_t) == 53772, "the snapshot record is 53772 bytes");
static_assert(offsetof(snapshot_t, snapshotFlags) == 0);
static_assert(offsetof(snapshot_t, ping) == 4);
static_assert(offsetof(snapshot_t, serverTime) == 8);
static_assert(offsetof(snapshot_t, areamask) == 12);
static_assert(offsetof(snapshot_t, playerState) == 44);
static_assert(offsetof(snapshot_t, entityCount) == 512);
static_assert(offsetof(snapshot_t, entities) == 516);
static_assert(offsetof(snapshot_t, serverCommandCount) == 53764);
static_assert(offsetof(snapshot_t, lastServerCommand) == 53768);
static_assert(std::is_trivially_copyable_v<snapshot_t>);
static_assert(offsetof(gamestate_t, offsets) == 0);
static_assert(offsetof(gamestate_t, stringData) == 4096);
static_assert(offsetof(gamestate_t, dataCount) == 20096);
static_assert(std::is_trivially_copyable_v<gamestate_t>);

// The module's entries.
enum cgameEntry_t : int32_t {
  CGMOD_INIT = 0,
  CGMOD_SHUTDOWN = 1,
  CGMOD_CONSOLE_COMMAND = 2,
  CGMOD_DRAW_FRAME = 3,
  CGMOD_CROSSHAIR_PLAYER = 4,
  CGMOD_LAST_ATTACKER = 5,
  CGMOD_KEY_EVENT = 6,
  CGMOD_MOUSE_EVENT = 7,
  CGMOD_SET_INPUT_MODE = 8,
};

// The system calls: numbers 0..111, of which 21, 90..99, 109 and 110 are not calls.
inline constexpr int32_t CGAME_TRAP_COUNT = 112;
inline constexpr int32_t CGAME_VALID_TRAP_COUNT = 99;

// The key focus bits the module's calls see.
inline constexpr int32_t KEYFOCUS_CONSOLE = 1;
inline constexpr int32_t KEYFOCUS_CGAME = 8;

// The loaded module, or null (also once a hunk clear has freed its record).
vm_t* CL_CGameModule();
// The system-call handler of the module (game_module_calls.cpp). Every pointer-plus-
// length argument is checked over its whole span; a bad number is the drop error
// "Bad cgame system trap: %ld".
int32_t CL_DispatchCGameTrap(int32_t* args);

// What the module sets for the user-command builder (system call 56).
struct cgameInputValues_t {
  int32_t weaponChoice;
  float sensitivityScale;
};
cgameInputValues_t& clCGameInput();
// The key focus mask as the module's calls read and set it, until the key routing
// keeps its own.
int32_t CL_KeyFocusMask();
void CL_SetKeyFocusMask(int32_t mask);

// The module's requests (game_services.cpp). Snapshot and command numbers come from
// the module: every age test is made in 64 bits and every ring index is masked.
// 1 with the snapshot copied into out (areamask bytes in engine order), 0 when it
// fell out of the ring or its entities were overwritten; drop error for a number
// past the current snapshot.
int32_t CL_GetSnapshot(int32_t snapshotNumber, snapshot_t* out);
// 1 with the command copied, 0 when it is too old; drop error past the newest.
int32_t CL_GetUserCmd(int32_t commandNumber, userCmd_t* out);
// 1 when the command is left tokenized for the module, 0 when the engine used it.
int32_t CL_GetServerCommand(int32_t commandNumber);
// Applies the tokenized "cs <index> <text...>" to the game state.
void CL_ConfigstringModified();
// The module's clock, once per client frame before the screen.
void CL_SetCGameTime();
void CL_OnFirstSnapshot();
// Retunes serverTimeDelta after new snapshots (clears newSnapshots).
void CL_TuneServerTimeDelta();
