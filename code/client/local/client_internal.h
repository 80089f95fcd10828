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
#include "files/files.h"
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

// ---- Console commands and the key file (client_commands.cpp, key_file.cpp) ----

// Registers "cmd", "configstrings", "clientinfo", "rcon", "fs_openedList",
// "fs_referencedList", "model" and "sayto" with their completions; the drop removes
// them.
void CL_AddConsoleCommands();
void CL_DropConsoleCommands();
void CL_ForwardToServer_f();
void CL_RemoteCommand_f();
void CL_CompleteRemoteCommand(const char* lineText, int32_t argNumber);
void CL_PrintClientInfo_f();
void CL_ListConfigstrings_f();
void CL_ListOpenedPaks_f();
void CL_ListReferencedPaks_f();
void CL_SetModel_f();
void CL_SayTo_f();
void CL_CompleteSayTo(const char* lineText, int32_t argNumber);
// The colour-stripped names of the other players (the client's own number left
// out), sorted by bytes; *namesOut stays valid until the next call. Returns the count.
int32_t CL_ListPlayerNames(const char*** namesOut);
// Makes the "kkey" file under the home path unless one of exactly 2048 bytes exists.
void CL_EnsureClientKey();

// ---- Demos (demos.cpp) ----

inline constexpr int32_t TIMEDEMO_SAMPLES = 4096;
// The demo state beside the connection's recording, waiting and playing flags.
struct clientDemo_t {
  fsHandle_t file;  // the demo being recorded or played
  int32_t singlePlayer;
  char name[64];
  int32_t firstFrameSkipped;
  int32_t autoRecordTried;  // automatic recording tried in this level
  int32_t timedemoStartMsec;
  int32_t timedemoFrames;
  int32_t timedemoMinMsec;
  int32_t timedemoMaxMsec;
  uint8_t timedemoDurations[TIMEDEMO_SAMPLES];  // each clamped to 255
};
clientDemo_t& clDemo();
// Registers "record", "demo" (with its completion) and "stoprecord"; the drop
// removes them.
void CL_AddDemoCommands();
void CL_DropDemoCommands();
void CL_RecordDemo_f();
// "stoprecord": "Not recording a demo." when there is none.
void CL_StopDemoRecording();
// The end of a recording (end record, close, "Stopped demo."); nothing when none runs.
void CL_EndDemoRecording();
// Ends a recording and closes a played demo: the connection's drop.
void CL_CloseDemoFiles();
// One record from the message bytes after its header of headerLength bytes.
void CL_AppendDemoMessage(const msg_t* msg, int32_t headerLength);
// The client frame's automatic recording: in CONN_ACTIVE, tried once per level.
void CL_AutoRecordDemo();
// Opens demos/<name>.dm_<protocol> for the accepted protocols in turn into the demo
// state; the protocol found, or -1. path receives the last path tried.
int32_t CL_OpenDemoFile(const char* name, char* path, int32_t pathSize);
// "demo <name>": a missing file is the drop error "couldn't open %s".
void CL_BeginDemoPlayback();
// Reads and parses the next record, or ends playback.
void CL_ReadDemoMessage();
// One played frame's duration for the timedemo figures (the first starts the clock).
void CL_NoteTimedemoFrame(int32_t duration);
void CL_DemoFinished();
void CL_NextDemo();
// "demo%i%i%i%i" with the four digits of number (9999 for any above).
void CL_MakeDemoName(int32_t number, char* buffer, int32_t size);

// ---- The server browser (server_browser.cpp, server_status.cpp, server_cache.cpp) ----

inline constexpr int32_t MAX_OTHER_SERVERS = 128;
inline constexpr int32_t MAX_GLOBAL_SERVERS = 4096;
inline constexpr int32_t MAX_PING_SLOTS = 32;
inline constexpr int32_t MAX_STATUS_SLOTS = 16;
inline constexpr int32_t STATUS_TEXT_CHARS = 8192;
// The menus' list numbers (1 is not served by the ping refresh).
enum browserSource_t : int32_t {
  BROWSER_LOCAL = 0,
  BROWSER_GLOBAL = 2,
  BROWSER_FAVOURITES = 3,
};

// One listed server; the cache file holds these records as they lie in memory.
struct browserEntry_t {
  netAddress_t address;
  char hostName[32];
  char mapName[32];
  char game[32];
  int32_t netType;  // 1 IPv4 or broadcast, 2 IPv6, 0 other
  int32_t gameType;
  int32_t clients;
  int32_t maxClients;
  int32_t minPing;
  int32_t maxPing;
  int32_t ping;  // -1 not pinged, 0 waiting or lost
  int32_t visible;
  int32_t punkbuster;
  int32_t humanPlayers;
  int32_t needPass;
};
static_assert(sizeof(browserEntry_t) == 172);
static_assert(offsetof(browserEntry_t, hostName) == 32);
static_assert(offsetof(browserEntry_t, mapName) == 64);
static_assert(offsetof(browserEntry_t, game) == 96);
static_assert(offsetof(browserEntry_t, netType) == 128);
static_assert(offsetof(browserEntry_t, ping) == 152);
static_assert(offsetof(browserEntry_t, visible) == 156);
static_assert(offsetof(browserEntry_t, needPass) == 168);
static_assert(std::is_trivially_copyable_v<browserEntry_t>);

struct pingSlot_t {
  netAddress_t address;  // port 0: free
  int32_t sendTime;      // system ms
  int32_t ping;          // 0 while waiting
  char info[MAX_STRING_CHARS];
};
static_assert(sizeof(pingSlot_t) == 1064);

struct statusSlot_t {
  char text[STATUS_TEXT_CHARS];
  netAddress_t address;
  int32_t answerTime;
  int32_t requestTime;
  int32_t pending;
  int32_t print;
  int32_t retrieved;
};
static_assert(sizeof(statusSlot_t) == 8244);

struct clientBrowser_t {
  browserEntry_t localServers[MAX_OTHER_SERVERS];
  int32_t localCount;
  browserEntry_t globalServers[MAX_GLOBAL_SERVERS];
  int32_t globalCount;  // -1 from a master request to its first answer
  netAddress_t overflowAddresses[MAX_GLOBAL_SERVERS];
  int32_t overflowCount;
  browserEntry_t favouriteServers[MAX_OTHER_SERVERS];
  int32_t favouriteCount;
  int32_t pingUpdateSource;
  pingSlot_t pingSlots[MAX_PING_SLOTS];
  statusSlot_t statusSlots[MAX_STATUS_SLOTS];
  // The masters of the request in progress, whose answers alone are taken.
  netAddress_t queriedMasters[5];
  int32_t queriedMasterCount;
  int32_t keepQueried;  // requests "globalservers 0" queued that join its list
};
clientBrowser_t& clBrowser();

void CL_AddBrowserCommands();
void CL_DropBrowserCommands();
void CL_ScanLanServers_f();
void CL_GlobalServers_f();
void CL_PingServer_f();
void CL_ShowServerStatus_f();
// A master's list (extended: IPv6 entries too); dropped unless it comes from a master
// of the request in progress.
void CL_ServersResponsePacket(const netAddress_t* from, const msg_t* msg, int32_t extended);
void CL_HandleInfoReply(const netAddress_t* from, msg_t* msg);
void CL_HandleStatusReply(const netAddress_t* from, msg_t* msg);
void CL_InitServerEntry(browserEntry_t* entry, const netAddress_t* address);
void CL_FillServerEntry(browserEntry_t* entry, const char* info, int32_t ping);
void CL_UpdateServerEntryByAddress(const netAddress_t* address, const char* info, int32_t ping);
// Ping slots for the menus; a slot number outside 0..31 gives the empty answer.
int32_t CL_TakePingSlot();
void CL_PingResult(int32_t n, char* addressOut, int32_t size, int32_t* pingOut);
void CL_PingSlotInfo(int32_t n, char* infoOut, int32_t size);
void CL_ReleasePingSlot(int32_t n);
int32_t CL_CountPingSlots();
// True while pings of the source's list are outstanding.
bool CL_RefreshPings(int32_t source);
// The info text of entry n of a list (empty for a number outside it).
void CL_ServerEntryInfoString(int32_t source, int32_t n, char* out, int32_t size);
statusSlot_t* CL_FindStatusSlot(const netAddress_t* address);
bool CL_QueryServerStatus(const char* addressText, char* out, int32_t size);
void CL_ReadServerCache();
void CL_WriteServerCache();

// ---- Pak downloads (downloads.cpp) ----

// One pak at a time, in band; the list holds "@remote@local" pairs still to fetch.
struct clientDownload_t {
  char list[MAX_STRING_CHARS];
  char name[MAX_STRING_CHARS];      // the local file being fetched; empty when none
  char tempName[MAX_STRING_CHARS];  // name + ".tmp"
  fsHandle_t file;
  int32_t block;  // the next block expected
  int32_t count;
  int32_t size;
  int32_t restart;  // a pak arrived: the file system is reloaded
};
clientDownload_t& clDownload();
// After a game state: fetches the missing paks the server references, or hands the
// level over.
void CL_BeginPakDownloads();
void CL_DownloadNextPak();
void CL_BeginDownload(const char* localName, const char* remoteName);
// One svc_download block; an unrequested one is read past and refused with "stopdl".
void CL_ParseDownload(msg_t* msg);
// When paks arrived: the file system reloaded and "donedl" queued; true then.
bool CL_RestartAfterDownloads();
// Closes a transfer's file (left under its temporary name) and clears the state.
void CL_CloseDownload();
void CL_ReportPakChecksums();
void CL_SendPureReset();
