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
  // What the next user command is made from (buttons.cpp, movement.cpp,
  // user_commands.cpp): mouse motion in two slots (one filling, one kept for the
  // filter), the last value of each joystick axis, the view, and the two values the
  // client-game module sets for the commands.
  int32_t mouseDeltaX[2];
  int32_t mouseDeltaY[2];
  int32_t mouseSlot;
  int32_t joystickAxes[16];
  float viewAngles[3];  // degrees: pitch, yaw, roll
  int32_t weaponChoice;
  float sensitivityScale;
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

// ---- The menus module and the screen (menu_module.cpp, menu_services.cpp, screen.cpp) ----

struct vm_t;

// The menus module's entries; their numbers are fixed for existing module files.
enum uiModuleEntry_t : int32_t {
  UIMOD_API_VERSION = 0,
  UIMOD_INIT = 1,
  UIMOD_SHUTDOWN = 2,
  UIMOD_KEY_EVENT = 3,
  UIMOD_MOUSE_EVENT = 4,
  UIMOD_REFRESH = 5,
  UIMOD_IS_FULLSCREEN = 6,
  UIMOD_SET_MENU = 7,
  UIMOD_CONSOLE_COMMAND = 8,
  UIMOD_DRAW_CONNECT_SCREEN = 9,
};
inline constexpr int32_t UI_API_VERSION = 6;
inline constexpr int32_t UI_OLD_API_VERSION = 4;

// What the module learns of the connection (its system call 44). Words in host
// order, then the texts as bytes in the module's order.
struct menuClientState_t {
  int32_t connectionState;
  int32_t connectAttempts;
  int32_t clientNum;
  char serverText[MAX_STRING_CHARS];
  char updateInfoText[MAX_STRING_CHARS];
  char serverMessage[MAX_STRING_CHARS];
};
static_assert(sizeof(menuClientState_t) == 3084, "the menu client state is 3084 bytes");
static_assert(offsetof(menuClientState_t, connectionState) == 0);
static_assert(offsetof(menuClientState_t, connectAttempts) == 4);
static_assert(offsetof(menuClientState_t, clientNum) == 8);
static_assert(offsetof(menuClientState_t, serverText) == 12);
static_assert(offsetof(menuClientState_t, updateInfoText) == 1036);
static_assert(offsetof(menuClientState_t, serverMessage) == 2060);
static_assert(std::is_trivially_copyable_v<menuClientState_t>);

// The loaded menus module, or null.
vm_t* CL_UIModule();
// Fills the record from the client's records (texts cut and terminated).
void CL_FillMenuClientState(menuClientState_t* state);

// The eight colours '^' and a letter or digit select (entry = character & 7).
extern const float clColorTable[8][4];

// The screen's refresh nesting depth (0 outside SCR_UpdateScreen).
int32_t SCR_NestingDepth();
// ---- Input: buttons, movement and user commands (buttons.cpp, movement.cpp,
// user_commands.cpp) and the SDL input layer (device_input.cpp) ----

inline constexpr int32_t JOYSTICK_AXIS_COUNT = 16;
inline constexpr int32_t ACTION_BUTTON_COUNT = 15;
// The user command's flags beside the action buttons.
inline constexpr int32_t BUTTON_TALK = 0x2;     // some key focus is active
inline constexpr int32_t BUTTON_WALKING = 0x10;
inline constexpr int32_t BUTTON_ANY = 0x800;    // a key is held in game

// One "+"/"-" command pair's record: which keys hold it, since when, and how long it
// was held that no command has accounted for yet.
struct inputButton_t {
  int32_t heldByKey[2];  // 0 = free; -1 = held from the console
  int32_t pressTime;
  int32_t heldMsec;
  int32_t isDown;
  int32_t pressedSinceSent;
};

// The button records, one per command pair, live for the whole program.
enum inputButtonId_t : int32_t {
  BUTTON_ID_STRAFE = 0,
  BUTTON_ID_ACTION0 = 1,  // ... BUTTON_ID_ACTION0 + 14
  BUTTON_ID_SPEED = 16,
  BUTTON_ID_VOIPRECORD = 17,
  BUTTON_ID_MOVEUP = 18,
  BUTTON_ID_LOOKUP = 19,
  BUTTON_ID_FORWARD = 20,
  BUTTON_ID_MOVELEFT = 21,
  BUTTON_ID_RIGHT = 22,
  BUTTON_ID_BACK = 23,
  BUTTON_ID_LEFT = 24,
  BUTTON_ID_LOOKDOWN = 25,
  BUTTON_ID_MOVEDOWN = 26,
  BUTTON_ID_MOVERIGHT = 27,
  BUTTON_ID_COUNT = 28,
};
inputButton_t& clButton(inputButtonId_t id);
// Set by "+mlook", cleared by "-mlook".
int32_t CL_MouseLooking();
// Clears every button record and the mouse-look flag (client start-up).
void CL_ResetButtons();
float IN_ButtonHeldFraction(inputButton_t* button);
void IN_ButtonPress(inputButton_t* button);
void IN_ButtonRelease(inputButton_t* button);
// "+moveup" ... "+voiprecord" and "centerview", in their order; then cl_nodelta and
// cl_debugMove. The unregistering drops the same 61 names.
void CL_RegisterInputCommands();
void CL_UnregisterInputCommands();

// The steps of making a user command, in the order the maker calls them.
void CL_TurnFromKeys();
void CL_MoveFromKeys(userCmd_t* cmd);
void CL_MoveFromMouse(userCmd_t* cmd);
void CL_MoveFromJoystick(userCmd_t* cmd);

// The length of the frame the last command was made for (1..200 ms), and that
// frame's core frame clock; they outlive connections.
struct commandClock_t {
  uint32_t commandFrameMsec;
  int32_t lastCommandFrameTime;
};
commandClock_t& clCommandClock();
// One filled user command from the input state (user_commands.cpp).
userCmd_t CL_AssembleUserCmd();

// What input needs of the key routing and of the two modules, which live in files of
// their own: a table they install once they run. The null version has no key focus,
// no held key, no bindings, and knows the key names of single printable characters
// and "0x" numbers only; module mouse events go nowhere.
struct clientInputPeers_t {
  int32_t (*Key_GetFocusMask)();
  int32_t (*heldKeyCount)();
  int32_t (*Key_NameToNumber)(const char* name);
  const char* (*Key_NumberToName)(int32_t key);
  const char* (*Key_BindingFor)(int32_t key);  // "" when unbound
  void (*uiMouseEvent)(int32_t dx, int32_t dy);
  void (*cgameMouseEvent)(int32_t dx, int32_t dy);
  // 1 while the key routing holds the key down (CTRL for the control characters).
  int32_t (*Key_IsHeld)(int32_t key);
};
static_assert(sizeof(clientInputPeers_t) == 8 * sizeof(void (*)()), "slot added or removed");
// Copies the table; null (or a null slot) puts the null version back.
void CL_SetInputPeers(const clientInputPeers_t* peers);
const clientInputPeers_t& clInputPeers();
// key_routing.cpp: installs the input peers of the key code and the menus module
// (the client-game module's mouse entry stays the null one). Client start-up.
void Key_InstallInputPeers();
// menu_module.cpp: mouse motion for the menus module; nothing without a module.
void CL_UIMouseEvent(int32_t dx, int32_t dy);
// ---- Keys and the console (key_names.cpp, key_routing.cpp, console.cpp) ----

#include "core/completion.h"

struct keyState_t {
  int32_t down;
  int32_t repeats;
  char* binding;  // zone text; null when never bound, "" once unbound
};
// The 372 key records, index = key number.
keyState_t* clKeys();

inline constexpr int32_t KEY_BINDING_SIZE = 1024;
inline constexpr int32_t EDIT_LINE_MAX_CHARS = EDIT_LINE_SIZE - 2;
inline constexpr int32_t CONSOLE_HISTORY_LINES = 32;
inline constexpr int32_t CONSOLE_LINE_WIDTH = 78;

struct clientKeyInput_t {
  int32_t focusMask;
  int32_t keysHeld;
  int32_t overstrike;
  editLine_t consoleLine;
  editLine_t chatLine;
  editLine_t historyLines[CONSOLE_HISTORY_LINES];
  int32_t historyNext;
  int32_t historyCursor;
  int32_t chatTargetClient;
  int32_t chatToTeam;
  int32_t consoleLineWidth;
};
clientKeyInput_t& clKeyInput();
// console_history.cpp: the history lines from the text of a history file (size bytes,
// no terminator needed), as Con_LoadHistory reads them.
void Con_ParseHistory(const char* data, int32_t size);

inline constexpr int32_t CONSOLE_TEXT_CELLS = 32768;
inline constexpr int32_t CONSOLE_TOTAL_LINES = 420;
inline constexpr int32_t CONSOLE_NOTIFY_LINES = 4;
inline constexpr uint16_t CONSOLE_BLANK_CELL = 0x0720;

struct clientConsole_t {
  int32_t initialized;
  uint16_t text[CONSOLE_TEXT_CELLS];
  int32_t currentLine;
  int32_t column;
  int32_t displayLine;
  int32_t lineWidth;
  int32_t totalLines;
  float xAdjust;
  float displayFraction;
  float targetFraction;
  int32_t visibleLines;
  int32_t notifyTimes[CONSOLE_NOTIFY_LINES];
  float inputColor[4];
};
clientConsole_t& clConsole();
// The console's eight colours (RGBA).
extern const float CONSOLE_COLORS[8][4];

// The console and the edit lines draw their text with the screen's SCR_DrawTinyChar,
// SCR_DrawSmallText and SCR_DrawBigText (drawing.cpp).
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

// The loaded module, or null (also once a hunk clear has freed its record).
vm_t* CL_CGameModule();
// The system-call handler of the module (game_module_calls.cpp). Every pointer-plus-
// length argument is checked over its whole span; a bad number is the drop error
// "Bad cgame system trap: %ld".
int32_t CL_DispatchCGameTrap(int32_t* args);

// The scene calls of both modules (scene_calls.cpp): an entity, polygonCount polygons
// of vertexCount vertices each, and a scene view, read from the module's memory by
// their fixed layouts (every record checked over its whole length: a drop error
// naming call) and handed to the renderer.
void CL_ModuleAddEntity(vm_t* vm, int32_t address, const char* call);
void CL_ModuleAddPolygons(vm_t* vm, int32_t shader, int32_t vertexCount, int32_t address, int32_t polygonCount,
                          const char* call);
void CL_ModuleRenderScene(vm_t* vm, int32_t address, const char* call);
// The module's key event (down 1 or 0), mouse motion and input mode (0: it lost the
// key focus); nothing without a module.
void CL_CGameKeyEvent(int32_t key, int32_t down);
void CL_CGameMouseEvent(int32_t dx, int32_t dy);
void CL_CGameSetInputMode(int32_t mode);
// The key focus mask as the module's calls read and set it: the key routing's own.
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

// ---- RoQ decoding (roq_decoder.cpp) ----

// Frames are at most 512 x 512 (one frame buffer of the shared work area) and chunks
// at most 65536 bytes.
inline constexpr int32_t ROQ_MAX_FRAME_PIXELS = 512 * 512;
inline constexpr int32_t ROQ_MAX_CHUNK = 65536;
inline constexpr int32_t ROQ_HEADER_BYTES = 16;
inline constexpr int32_t ROQ_SOUND_RATE = 22050;

enum roqChunkId_t : int32_t {
  ROQ_ID_SIGNATURE = 0x1084,
  ROQ_ID_INFO = 0x1001,
  ROQ_ID_CODEBOOK = 0x1002,
  ROQ_ID_FRAME = 0x1011,
  ROQ_ID_NOOP = 0x1012,
  ROQ_ID_EMPTY = 0x1013,
  ROQ_ID_MONO = 0x1020,
  ROQ_ID_STEREO = 0x1021,
  ROQ_ID_PACKET = 0x1030,
};

// What one step of the chunk walk came to.
enum roqStep_t : int32_t {
  ROQ_STEP_OK = 0,
  ROQ_STEP_END = 1,  // the file is used up
  ROQ_STEP_BAD = 2,  // a chunk the player cannot take: the video stops
};

// Where a stream's bytes come from (a file of the file system, or memory).
struct roqSource_t {
  void* context;
  // Reads up to length bytes; the count read.
  int32_t (*read)(void* context, uint8_t* to, int32_t length);
};

// One stream's decoding state; the pictures themselves are in the shared work area.
struct roqStream_t {
  int32_t frameWidth, frameHeight;
  int32_t bytesPerLine, frameBytes;
  int32_t framesDecoded;  // -1 before the first info chunk
  int32_t fps;
  int32_t fileSize;
  int32_t bytesRead;
  int32_t chunkId, chunkSize, chunkArgument;
  int32_t chunkPending;  // the header above was read whole: there is a chunk to decode
  int32_t silent;
  int32_t clockRestarted;  // set by an info chunk: the caller restarts its clock
  int32_t currentBuffer;   // work-area frame buffer last written, -1 before a frame
  int32_t uploadWidth, uploadHeight;
  int32_t info[2];  // the info chunk's two further values
};

// Clears the shared work area (both frame buffers, codebooks, block list).
void Roq_ClearWorkArea();
// Reads and checks the 16-byte header; false (with stream untouched) when it is not a
// RoQ header. limitedTextures clamps the upload size to 256 (small texture limits).
bool Roq_ReadHeader(roqStream_t* stream, const uint8_t header[ROQ_HEADER_BYTES], int32_t fileSize);
// Decodes the next chunk from source, queueing its sound unless silent.
roqStep_t Roq_DecodeNextChunk(roqStream_t* stream, const roqSource_t& source, int32_t maxTextureSize);
// The last decoded picture (RGBA, frameWidth x frameHeight), null before the first.
const uint8_t* Roq_CurrentFrame(const roqStream_t& stream);
// The picture reduced to 256 x 256 for limited hardware (a work-area buffer).
const uint8_t* Roq_ReduceTo256(const roqStream_t& stream);

// ---- Cinematic slots (cinematics.cpp) ----

inline constexpr int32_t MAX_CINEMATICS = 16;
enum cinematicFlag_t : int32_t {
  CIN_FULLSCREEN = 1,
  CIN_LOOP = 2,
  CIN_HOLD = 4,
  CIN_SILENT = 8,
  CIN_ON_SURFACE = 16,
};
enum cinematicStatus_t : int32_t {
  CIN_IDLE = 0,
  CIN_PLAYING = 1,
  CIN_STOPPED = 2,
  CIN_RESTARTED = 5,
};
// The "cinematic" command and the hunk's clear hook are registered by client start-up.
void CL_PlayCinematic_f();
// The decoding state of an open slot, null for a free slot or a bad handle.
const roqStream_t* CIN_StreamOf(int32_t handle);

// ---- The positional-audio link (audio_link.cpp) ----

// The shared record's size in bytes (its layout is in audio_link.cpp).
inline constexpr int32_t MUMBLE_RECORD_BYTES = 4436;
// 0 on success. Here no shared record exists: 0, and nothing is attached.
int32_t Mumble_Attach(const char* applicationName);
bool Mumble_IsAttached();
// Each does nothing without a record. Positions in metres; front and top unit vectors.
void Mumble_UpdatePosition(const float* position, const float* front, const float* top);
void Mumble_UpdatePositionAndCamera(const float* avatarPosition, const float* avatarFront, const float* avatarTop,
                                    const float* cameraPosition, const float* cameraFront, const float* cameraTop);
void Mumble_SetIdentity(const char* identity);     // at most 256 bytes with its terminator
void Mumble_SetContext(const uint8_t* context, int32_t length);  // at most 256 bytes
void Mumble_SetDescription(const char* description);  // at most 2048 bytes with its terminator
void Mumble_Detach();
// The callers' steps: at the first snapshot (with cl_useMumble set, link and print
// the outcome), at disconnect (unlink when linked), and each frame (the view origin
// in game units scaled by cl_mumbleScale, the view's forward and up axes).
void CL_LinkPositionalAudio();
void CL_UnlinkPositionalAudio();
void CL_UpdatePositionalAudio(const float* origin, const float* forward, const float* up);

// ---- AVI capture (video_capture.cpp) ----

// Starts recording into fileName (home game directory): 1, or 0 when one already runs,
// cl_aviFrameRate is below 1 or a file cannot be opened.
int32_t CL_AviOpen(const char* fileName);
// Finishes the file (index appended, header rewritten): 1, or 0 when none was open.
int32_t CL_AviClose();
int32_t CL_AviIsRecording();
// Asks the renderer for the screen; it comes back through CL_AviWriteVideo.
void CL_AviCaptureFrame();
// An encoded frame (the renderer's RecordVideoFrame slot).
void CL_AviWriteVideo(const uint8_t* data, int32_t size);
// Mixed 16-bit stereo output (the mixer's video hook).
void CL_AviWriteAudio(const uint8_t* data, int32_t size);
// The client frame's pacing while recording: captures a frame and returns the frame's
// milliseconds at cl_aviFrameRate (the fraction carried to the next), or msec as it is
// when not recording.
int32_t CL_AviPaceFrame(int32_t msec);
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
// "video [name]": during demo playback only, into videos/<name>.avi or the first free
// videos/videoNNNN.avi of the home game directory; "stopvideo" closes it.
void CL_StartVideo_f();
void CL_StopVideo_f();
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
  int32_t timedemoLastMsec;
  int32_t timedemoBaseTime;  // the server time of the first snapshot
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
// The timedemo step of one played frame at nowMsec (elapsed milliseconds): the first
// starts the clock, each later one adds its duration to the figures.
void CL_NoteTimedemoFrame(int32_t nowMsec);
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
// The menus module's way to the ping refresh and the status query (menu_services.cpp).
bool CL_MenuRefreshPings(int32_t source);
bool CL_MenuQueryServerStatus(const char* addressText, char* out, int32_t size);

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

// ---- Voice chat (voice.cpp, voice_codec.cpp) ------------------------------------------

inline constexpr int32_t VOICE_RATE = 48000;
inline constexpr int32_t VOICE_FRAME_SAMPLES = 960;  // 20 ms
inline constexpr int32_t VOICE_MAX_FRAMES = 3;
inline constexpr int32_t VOICE_BATCH_SAMPLES = VOICE_FRAME_SAMPLES * VOICE_MAX_FRAMES;
inline constexpr int32_t VOICE_BATCH_BYTES = 1024;
inline constexpr int32_t VOICE_PACKET_BYTES = 4000;
inline constexpr int32_t VOICE_DECODE_SAMPLES = 11520;
inline constexpr int32_t VOICE_TALKERS = 64;
inline constexpr int32_t VOICE_FLAG_SPATIAL = 1;
inline constexpr int32_t VOICE_PLAY_POSITIONED = 1;
inline constexpr int32_t VOICE_PLAY_DIRECT = 2;

// Opaque coder states; null when the library refused them.
struct voiceEncoder_t;
struct voiceDecoder_t;
voiceEncoder_t* Voice_CreateEncoder(int32_t* error);
void Voice_DestroyEncoder(voiceEncoder_t* encoder);
void Voice_ResetEncoder(voiceEncoder_t* encoder);
// Bytes written, or a negative library error.
int32_t Voice_Encode(voiceEncoder_t* encoder, const int16_t* samples, int32_t count, uint8_t* out, int32_t room);
voiceDecoder_t* Voice_CreateDecoder(int32_t* error);
void Voice_DestroyDecoder(voiceDecoder_t* decoder);
void Voice_ResetDecoder(voiceDecoder_t* decoder);
// Samples decoded, or a negative library error; null data conceals one lost stretch
// of room samples.
int32_t Voice_Decode(voiceDecoder_t* decoder, const uint8_t* data, int32_t size, int16_t* out, int32_t room);

struct voiceSender_t {
  int32_t ignored;
  float gain;
  int32_t lastGeneration;
  int32_t nextSequence;
};

struct voiceState_t {
  int32_t codecsReady;
  voiceEncoder_t* encoder;
  voiceDecoder_t* decoders[VOICE_TALKERS];
  voiceSender_t senders[VOICE_TALKERS];
  int32_t muteAll;
  uint8_t targets[VOICE_TALKERS / 8];
  uint8_t flags;
  // The outgoing batch.
  uint8_t generation;
  int32_t sequence;
  int32_t frames;
  int32_t size;
  uint8_t data[VOICE_BATCH_BYTES];
  float capturePower;
  int32_t capturing;
  // Change counts last seen of the cvars watched here (their `changed` flags belong
  // to other watchers).
  int32_t voipSeen;
  int32_t rateSeen;
  int32_t vadSeen;
  int32_t sendSeen;
};

voiceState_t& clVoice();
// At the first snapshot of a connection: the coders, the "voip" command and the
// default targets; at disconnect: all of it released.
void CL_VoiceSetup();
void CL_VoiceShutdown();
void CL_VoipCommand_f();
void CL_ParseVoipTargets();
// Once a client frame: capture, encode, and leave a batch for the next packet.
void CL_RecordVoice();
// One svc_voipOpus message after its operation byte; ignore reads and drops it.
void CL_ReadVoipPacket(msg_t* msg, int32_t ignore);
// Writes the waiting batch into the client packet (and the demo being recorded),
// or discards it when it has nobody to go to.
void CL_WriteVoiceBatch(msg_t* msg);
// The pak that arrived under downloadTempName takes its final name when the server
// listed its checksum; otherwise it is deleted and the drop error "Incorrect checksum
// for file: %s" raised. Closes nothing: the file must be closed already.
void CL_KeepArrivedPak();

// ---- Pak downloads over HTTP (http_downloads.cpp) ----

// One value for an option: the field the option's number says the library reads (a
// long below 10000, a data pointer below 20000, a function below 30000, a 64-bit
// offset from 30000 on).
struct curlOptionValue_t {
  int64_t number;
  const void* pointer;
  void (*function)();
};
// True when the library is open and all its entry points are bound (loads it the
// first time; prints why not).
bool CL_cURL_LoadLibrary();
// Starts fetching remoteURL into localName under the home path; setup failures are
// drop errors. Unless the server lets clients stay, the client leaves the server.
void CL_cURL_BeginDownload(const char* localName, const char* remoteURL);
// Once a frame while a transfer runs: a finished pak goes to the checks and the next
// pak starts; a failed transfer is the drop error "Download Error: ...".
void CL_cURL_Poll();
void CL_cURL_Cleanup();
void CL_cURL_Unload();
void CL_cURL_SetOption(void* easy, int32_t option, curlOptionValue_t value);
size_t CL_cURL_OnData(char* data, size_t size, size_t count, void* stream);
int CL_cURL_OnProgress(void* context, double total, double now, double upTotal, double upNow);
// A transfer's handles exist (the frame polls it).
bool CL_cURL_TransferRunning();
// The client left its server for this download phase (the frame is the reduced one).
bool CL_cURL_LeftServer();
// The end of a download phase that used HTTP: the library unloaded; when the client
// had left its server, the file system reloaded and "connect" queued with the saved
// arguments, and true (nothing more to do).
bool CL_cURL_EndPhase();
// A disconnect: the library unloaded and the phase's flags cleared.
void CL_cURL_Forget();

// ---- Frame timing probe (frame_probe.cpp) ----
// Brackets one part of the frame for the installed probe: entering at construction,
// leaving at destruction, so a drop error thrown inside still closes the part.
struct clFramePartScope_t {
  explicit clFramePartScope_t(clFramePart_t part);
  ~clFramePartScope_t();
  clFramePartScope_t(const clFramePartScope_t&) = delete;
  clFramePartScope_t& operator=(const clFramePartScope_t&) = delete;
  clFramePart_t part;
};
