// The client: its connection to a server (the handshake, resends and time-outs, the
// orderly disconnect), the datagrams it receives (connectionless replies and the
// sequenced server messages), the parsing of the game state and the snapshots into
// the snapshot ring, and the channel with its queue of reliable text commands.
// It also starts, frames and shuts down the client as a whole, binding the renderer
// and driving the sound system.
// May call: the core, the file system, the network layer, the collision model, the
// server library (a local server is stopped and stepped through its entries), the
// renderer (through its one entry and the table it hands back) and the sound system.
#pragma once

#include <cstdint>

struct msg_t;
struct netAddress_t;

// The connection state; the number is what the user-interface module sees, and the
// tests on it are numeric ("connected" is CONN_CONNECTED or above).
enum connState_t : int32_t {
  CONN_UNINITIALIZED = 0,
  CONN_DISCONNECTED = 1,
  // 2 is never entered and keeps its number.
  CONN_CONNECTING = 3,
  CONN_CHALLENGING = 4,
  CONN_CONNECTED = 5,
  CONN_LOADING = 6,
  CONN_PRIMED = 7,
  CONN_ACTIVE = 8,
  CONN_CINEMATIC = 9,
};

// ---- Start-up, frame and shutdown (subsystems.cpp, renderer_binding.cpp) ----

// Client start-up: the client's cvars and commands in their order, the renderer bound,
// cl_running "1", cl_guid from the key file. The level record is zeroed only before
// the engine's first full start-up has finished.
void CL_InitSubsystem();
// Client shutdown with a reason; with `disconnect` the connection is dropped first;
// `quit` is kept for the disconnect's game-restart decision. Nothing unless cl_running
// is non-zero; called again while it runs: "WARNING: Recursive shutdown".
void CL_ShutdownSubsystem(const char* reason, int32_t disconnect, int32_t quit);
// One client frame of msec (already scaled) milliseconds. Nothing while cl_running is 0.
void CL_AdvanceFrame(int32_t msec);
// Starts what is not running: the renderer with the console art, then unless
// rendererOnly the sound system and its registration.
void CL_EnsureSubsystemsStarted(int32_t rendererOnly);
// Stops sound playback and the renderer (its window too with destroyWindow) and clears
// the started flags, all but soundStarted.
void CL_ReleaseSubsystems(int32_t destroyWindow);
// CL_ReleaseSubsystems, then the hunk rewound to its mark while a local server runs,
// else cleared with the collision map.
void CL_ReleaseLevelMemory(int32_t destroyWindow);
// After a recoverable error: CL_ReleaseLevelMemory(0), CL_EnsureSubsystemsStarted(0).
void CL_ReloadClientMedia();
// "vid_restart": the renderer rebound and everything missing started again.
void CL_RebuildVideo();
// "snd_restart": the sound system shut down, then "vid_restart".
void CL_RestartSound_f();
// Shuts the sound system down and marks it stopped.
void CL_StopSound();
// Binds the renderer through its one entry (a refusal is fatal: "Couldn't initialize
// refresh") and keeps a copy of its entry table.
void CL_ConnectRenderer();
// Shuts the renderer down with its window and forgets its entry table.
void CL_StopRenderer();
// The renderer's start of registration and the console's three shaders.
void CL_LoadConsoleArt();

// ---- The frame's connection steps ----

// Registers the cvars and commands the connection, the parser and the channel use
// ("connect", "reconnect", "disconnect") and puts the client into
// CONN_DISCONNECTED. Part of client start-up; cl_running stays as it is.
void CL_InitConnection();
// Removes the commands CL_InitConnection registered.
void CL_ShutdownConnection();
// The connection's part of one client frame of msec milliseconds: the real time,
// the user info update, the time-out, a packet when one is due, the handshake
// resend. Nothing while cl_running is 0.
void CL_AdvanceConnection(int32_t msec);
// The current state.
connState_t CL_ConnectionState();

// ---- Connection (connection.cpp) ----

void CL_ConnectToServer_f();  // "connect [-4|-6] server"
void CL_Reconnect_f();        // "reconnect"
void CL_LeaveServer_f();      // "disconnect"
// The orderly disconnect: "disconnect" to the server, records cleared, state
// CONN_DISCONNECTED.
void CL_DropConnection(int32_t closeMenu);
// CL_DropConnection while cl_running is non-zero.
void CL_DisconnectIfRunning(int32_t closeMenu);
// The handshake resend: a "getchallenge" or "connect" every 3 s while handshaking.
void CL_RetryHandshake();
// Drops a connection whose server has been silent past cl_timeout.
void CL_WatchTimeout();
// Sends a changed user info as a reliable command.
void CL_SyncUserinfo();
// cl_paused non-zero or changed in this frame.
bool CL_CheckPaused();
// Called by a local server when it starts a map: connects to it over the loopback
// or keeps the existing loopback connection.
void CL_PrepareLocalMap();

// ---- Datagrams (connectionless.cpp) ----

// One received datagram, from the socket or the loopback queue.
void CL_HandlePacket(const netAddress_t* from, msg_t* msg);
// One connectionless datagram (four 0xFF bytes, then a text line).
void CL_HandleOutOfBandPacket(const netAddress_t* from, msg_t* msg);
// Sends the message-of-the-day query to the resolved motd address.
void CL_QueryMotd();

// ---- Server messages (server_messages.cpp, snapshot_ring.cpp) ----

// Parses one sequenced server message from its reliable acknowledge to svc_EOF;
// every fault in it is a drop error.
void CL_ParseServerMessage(msg_t* msg);
// Applies configstring 1 (the server's system info) to the cvars.
void CL_ApplySystemInfo();

// ---- Channel and reliable commands (reliable_commands.cpp, client_packet.cpp) ----

// Queues a text command for the server. Overflow is the drop error "Client command
// overflow" (silent while an error is being handled); a text too long for one
// command is refused with a warning. True when queued.
bool CL_QueueReliableCommand(const char* text, int32_t disconnect);
// A console command no one on the client handled: forwarded to the server.
void CL_ForwardUnknownCommand(const char* text);
// Sends a client packet now (acknowledges, reliable commands, the newest user
// commands of the ring), whatever the pacing says.
void CL_FlushPacket();

// ---- The user-interface module (menu_module.cpp, menu_services.cpp) ----

// Loads the menus module "ui" (kind from vm_ui), checks its interface version (4 and
// 6 are accepted: anything else frees it and is a drop error) and initialises it
// with the in-game flag. No module file: fatal "VM_Create on UI failed".
void CL_StartUI();
// Shuts the module down and frees it; clears the UI-started flag. Nothing more
// without a module.
void CL_StopUI();
// Offers the current command line to the module: non-zero when it handled it; 0
// without a module.
int32_t CL_UIConsoleCommand();
// The menus module's system calls: args[0] the call number, args[1..] its words.
// A number the table does not serve is the drop error "Bad UI system trap: %ld".
int32_t CL_DispatchUITrap(int32_t* args);

// ---- The screen and 2D drawing (screen.cpp, drawing.cpp) ----

// Registers the screen's cvars and marks the screen usable.
void SCR_Setup();
// One refresh: the screen field for each eye, then the renderer's end of frame.
// Nothing before SCR_Setup or without a renderer. A refresh may nest one level
// (a module's system call asking for one during loading); deeper is the drop error
// "SCR_UpdateScreen: recursively called".
void SCR_UpdateScreen();
// Draws one eye (0 centre, 1 left, 2 right) for the connection state. An
// impossible state is fatal: "SCR_DrawScreenField: bad clc.state".
void SCR_DrawScreenField(int32_t stereoFrame);
// Stores one value of the debug graph.
void SCR_PlotGraphValue(float value);
// The debug graph over the bottom graphheight rows of the window.
void SCR_DrawGraph();
// The "RECORDING" line of a demo being written: its name and the file's position.
void SCR_DrawRecordingMeter(const char* demoName, int64_t filePosition);
// The voice capture's meter: a 10-character bar of capture power x 10 stars.
void SCR_DrawVoiceMeter(float capturePower);

// Any of the four may be null: x and width scaled by window width / 640, y and
// height by window height / 480.
void SCR_ScaleFrom640(float* x, float* y, float* width, float* height);
// A box of colour rgba over the virtual rectangle (the colour is reset after).
void SCR_FillBox(float x, float y, float width, float height, const float* rgba);
// The shader stretched over the virtual rectangle.
void SCR_DrawImage(float x, float y, float width, float height, int32_t shader);
// One 8 x 16 pixel character of the character sheet at pixel x, y.
void SCR_DrawTinyChar(int32_t x, int32_t y, int32_t character);
// 8 x 16 pixel characters from pixel x, y in colour rgba; colour codes pick the
// colour table's entry (with rgba's alpha) unless forceColor, and are skipped
// unless noColorEscape (then drawn as text).
void SCR_DrawSmallText(int32_t x, int32_t y, const char* text, const float* rgba, int32_t forceColor,
                       int32_t noColorEscape);
// A shadowed string of size x size virtual characters: black at +2, +2, then in
// rgba with the colour codes applied as SCR_DrawSmallText does.
void SCR_DrawTextExt(float x, float y, const char* text, const float* rgba, int32_t forceColor,
                     int32_t noColorEscape, float size);
// SCR_DrawTextExt in white of the given alpha, 16 units, colours not forced.
void SCR_DrawBigText(float x, float y, const char* text, int32_t noColorEscape, float alpha);
// As SCR_DrawTextExt, but the second pass keeps rgba (colour codes only skipped).
void SCR_DrawShadowedText(float x, float y, const char* text, const float* rgba, int32_t noColorEscape,
                          float size);
// Once per client frame: from CONN_PRIMED on makes the frame's user command (not
// while a local server and the client are both paused), and sends a client packet
// when the pacing allows one. Nothing up to CONN_CHALLENGING.
void CL_SendUserCommands();

// ---- Input: buttons, movement and SDL input (movement.cpp, device_input.cpp) ----

// Mouse motion from the event loop: to the user-interface module or the client-game
// module while it holds the key focus, else gathered for the next user command.
void CL_HandleMouseMotion(int32_t dx, int32_t dy);
// A joystick axis value from the event loop, kept for the next user command. An axis
// outside 0..15 is the drop error "CL_JoystickEvent: bad axis %i".
void CL_JoystickEvent(int32_t axis, int32_t value);

// The kinds of system event the input layer queues; their numbers are the event
// queue's own.
enum inputEventKind_t : int32_t {
  INPUT_EVENT_KEY = 1,            // value: key number, value2: 1 down / 0 up
  INPUT_EVENT_CHAR = 2,           // value: character
  INPUT_EVENT_MOUSE = 3,          // value, value2: relative motion
  INPUT_EVENT_JOYSTICK_AXIS = 4,  // value: axis, value2: axis value
};
// Where queued input events go: the program installs its event queue. The null sink
// drops them. Null puts the null sink back.
using inputEventSink_t = void (*)(int32_t time, inputEventKind_t kind, int32_t value, int32_t value2);
void IN_SetEventSink(inputEventSink_t sink);

// Starts input on the renderer's SDL window (an SDL_Window*): fatal "IN_Init called
// before SDL_Init( SDL_INIT_VIDEO )" when SDL's video part is not running.
void IN_Init(void* window);
// Stops text input, releases the mouse and closes the joystick devices.
void IN_Close();
// Closes the devices and starts input again on the window IN_Init was given.
void IN_Reopen();
// "in_restart": IN_Reopen while SDL's video part runs, else the message "in_restart:
// Cannot restart input while video is shutdown".
void IN_Restart_f();
// Once per frame, before the event loop: the devices, the mouse capture, every
// pending SDL event into the event sink, and the restart one second after a resize.
void IN_PumpEvents();

// ---- Keys, bindings, key routing and the console (key_names.cpp, bindings.cpp,
// key_routing.cpp, edit_line.cpp, console_history.cpp, console.cpp, console_draw.cpp) ----

struct editLine_t;

// Key numbers, shared with the bytecode modules (they must not change). Printable
// characters 33..126 are their ASCII codes (letters lower case).
enum keyCode_t : int32_t {
  KEY_TAB = 9,
  KEY_ENTER = 13,
  KEY_ESCAPE = 27,
  KEY_SPACE = 32,
  KEY_BACKSPACE = 127,
  KEY_COMMAND = 128,
  KEY_CAPSLOCK = 129,
  KEY_POWER = 130,
  KEY_PAUSE = 131,
  KEY_UPARROW = 132,
  KEY_DOWNARROW = 133,
  KEY_LEFTARROW = 134,
  KEY_RIGHTARROW = 135,
  KEY_ALT = 136,
  KEY_CTRL = 137,
  KEY_SHIFT = 138,
  KEY_INS = 139,
  KEY_DEL = 140,
  KEY_PGDN = 141,
  KEY_PGUP = 142,
  KEY_HOME = 143,
  KEY_END = 144,
  KEY_F1 = 145,
  KEY_KP_UPARROW = 161,
  KEY_KP_ENTER = 169,
  KEY_KP_INS = 170,
  KEY_KP_DOWNARROW = 167,
  KEY_MOUSE1 = 178,
  KEY_MWHEELDOWN = 183,
  KEY_MWHEELUP = 184,
  KEY_CONSOLE = 371,
};
inline constexpr int32_t MAX_KEYS = 372;
// Added to a character handed to the user-interface module as a key event.
inline constexpr int32_t KEY_CHAR_BIT = 1024;

// Bits of the key focus mask.
inline constexpr int32_t KEYFOCUS_CONSOLE = 1;
inline constexpr int32_t KEYFOCUS_UI = 2;
inline constexpr int32_t KEYFOCUS_CHAT = 4;
inline constexpr int32_t KEYFOCUS_CGAME = 8;

// -1 for a null or empty name or one that names no key.
int32_t Key_NameToNumber(const char* name);
// One-character and hexadecimal names live in a static buffer until the next call.
const char* Key_NumberToName(int32_t key);
int32_t Key_IsHeld(int32_t key);
// Null when the key was never bound; "" for keys outside 0..371.
const char* Key_BindingFor(int32_t key);
// A text that could not be read back from the configuration file exactly (a quote,
// a line break or another control character, or more than 1023 characters) is
// refused with a warning and the old binding stays.
void Key_AssignBinding(int32_t key, const char* text);
int32_t Key_FindBoundKey(const char* text);
void Key_CompleteKeyName(void (*callback)(const char* name));
// "unbindall" and one "bind" line per bound key, into a file of the file system.
void Key_SaveBindings(int32_t fileHandle);
void Key_RegisterCommands();

void CL_HandleKeyInput(int32_t key, int32_t down, int32_t time);
void CL_HandleCharInput(int32_t character);
int32_t Key_GetFocusMask();
// Releases every held key first when the mask changes.
void Key_SetFocusMask(int32_t mask);
void Key_ReleaseAllKeys();
int32_t Key_GetOverstrike();
void Key_SetOverstrike(int32_t flag);
// Keys currently down.
int32_t Key_HeldCount();

void EditLine_TypeChar(editLine_t* line, int32_t character);
void EditLine_HandleKey(editLine_t* line, int32_t key);
void EditLine_PasteClipboard(editLine_t* line);
void EditLine_RenderSized(editLine_t* line, int32_t x, int32_t y, int32_t size, int32_t showCursor,
                          int32_t noColorEscape);
void EditLine_RenderSmall(editLine_t* line, int32_t x, int32_t y, int32_t width, int32_t showCursor,
                          int32_t noColorEscape);
void EditLine_RenderLarge(editLine_t* line, int32_t x, int32_t y, int32_t width, int32_t showCursor,
                          int32_t noColorEscape);

void Con_HandleKey(int32_t key);
void Con_HandleChatKey(int32_t key);
void Con_LoadHistory();
void Con_SaveHistory();

// The console: its cvars, commands and history (Con_Setup), the print hook, drawing,
// the drop animation, toggling and scrolling.
void Con_Setup();
void Con_Teardown();
void Con_AppendText(const char* text);
void Con_Render();
void Con_AnimateDrop();
void Con_ApplyLineWidth();
void Con_Toggle_f();
void Con_Dismiss();
void Con_ResetNotifyTimes();
void Con_ScrollUp();
void Con_ScrollDown();
void Con_ScrollTop();
void Con_ScrollBottom();
// The console line's visible width in characters (78 until the renderer starts).
void Con_SetInputLineWidth(int32_t width);
// Sends a client packet when the pacing allows one.
void CL_SendPacketIfDue();

// ---- The client-game module (game_module.cpp) ----

// Loads "cgame" for the current game state: CONN_LOADING, the module's start,
// CONN_PRIMED. Drop error "VM_Create on cgame failed" when no module loads.
void CL_InitCGame();
// Clears the module's key focus bit and the started flag; a loaded module is shut
// down and freed.
void CL_StopCGame();
// Non-zero when the loaded module handled the tokenized command; 0 without a module.
int32_t CL_CGameConsoleCommand();
// The module draws its view of the current server time (stereo 0 centre, 1 left,
// 2 right). Nothing without a module.
void CL_RenderCGameView(int32_t stereoFrame);

// ---- RoQ cinematics (cinematics.cpp, roq_decoder.cpp) ----
// Handles are 0..15; every call checks its handle (a bad or free one does nothing,
// or reports status 2). Status: 0 idle (holding its last frame), 1 playing,
// 2 stopped, 5 just restarted by looping.

// Opens "video/<name>" (the name as is when it holds '/' or '\\') at the virtual
// 640 x 480 placement. Flags: 1 full screen (takes the connection to CONN_CINEMATIC),
// 2 loop, 4 hold at the end, 8 silent, 16 on a world surface. Without flag 1 an open
// video of the same path gives its handle again. -1 when the file is missing, empty
// or not a RoQ file; a 17th open video is the drop error "CIN_HandleForVideo: none
// free".
int32_t CIN_PlayCinematic(const char* name, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags);
// Decodes up to the frame due by the client clock (30 a second); the status.
int32_t CIN_StepPlayback(int32_t handle);
// Draws the current frame at its placement (nothing before the first frame).
void CIN_RenderCinematic(int32_t handle);
// Moves an open video.
void CIN_PlaceCinematic(int32_t handle, int32_t x, int32_t y, int32_t width, int32_t height);
// Stops and frees a video; 2, or the unchanged status of a full-screen video outside
// CONN_CINEMATIC (which is not stopped).
int32_t CIN_HaltCinematic(int32_t handle);
// Uploads the current frame for a world surface.
void CIN_PushFrame(int32_t handle);
// Stops every open video (the hunk's clear hook and shutdown).
void CIN_CloseAll();
// The full-screen cinematic: run (its status; 2 when none), draw, stop.
int32_t SCR_AdvanceCinematic();
void SCR_DrawFullscreenCinematic();
void SCR_HaltCinematic();

// ---- Frame timing probe (frame_probe.cpp) ----
// The parts of a client frame whose time a measuring program wants apart from the
// renderer's (which it can time through the renderer table): the client-game
// module's view and the sound update with its mixing.
enum clFramePart_t : int32_t { CL_FRAME_PART_CGAME_VIEW = 0, CL_FRAME_PART_SOUND = 1 };
// Called with entering 1 before a part and 0 after it (also when the part ends in a
// drop error, so that begin and end always pair).
using clFrameProbe_t = void (*)(clFramePart_t part, int32_t entering);
// Installs the probe; null restores the one that does nothing.
void CL_SetFrameProbe(clFrameProbe_t probe);
