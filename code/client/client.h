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
// Sends a client packet when the pacing allows one.
void CL_SendPacketIfDue();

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
