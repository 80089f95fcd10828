// The client, key-binding, input and sound entry points that the engine core (and
// later the network layer and the server) call. The client program links the
// client's versions; the dedicated program links empty ones (code/engine/dedicated),
// so the shared code calls them unconditionally and runs unchanged in both.
// Declarations only: nothing in code/core implements these.
#pragma once

#include <cstdint>

struct msg_t;
struct netAddress_t;

// ---- Both programs (the dedicated program's versions are empty) --------------------

// Starts the client (cvars, commands, renderer, key file, input). The dedicated
// program's version only registers cl_shownet ("0", CVAR_TRANSIENT).
void CL_InitSubsystem();
// Shuts the client down with a reason; with `disconnect` it drops the connection
// first. Does nothing unless cl_running is non-zero.
void CL_ShutdownSubsystem(const char* reason, int32_t disconnect, int32_t flag);
// Drops the connection while cl_running is non-zero.
void CL_DisconnectIfRunning(int32_t flag);
// After an error, or when `dedicated` becomes 0: releases and restarts the client's
// media so that the console is usable again.
void CL_ReloadClientMedia();
// Starts whichever of renderer, sound registration and menus is not running.
void CL_EnsureSubsystemsStarted(int32_t flag);
// Called by the map spawn: sets the local client up to join the new server.
void CL_PrepareLocalMap();
// Called by the map spawn before the hunk is cleared: stops what lives in it.
void CL_ReleaseSubsystems(int32_t flag);
// One datagram for the client (loopback, or the socket while no server runs).
void CL_HandlePacket(const netAddress_t* from, msg_t* message);
// The input events of the event loop, with the event's time where it has one.
void CL_HandleKeyInput(int32_t key, int32_t down, int32_t time);
void CL_HandleCharInput(int32_t character);
void CL_HandleMouseMotion(int32_t dx, int32_t dy, int32_t time);
// An axis outside 0..15 is a drop error in the client.
void CL_JoystickEvent(int32_t axis, int32_t value, int32_t time);
// The console-command hooks of the client-game and menu modules: non-zero when the
// module handled the current command line; 0 when no such module runs.
int32_t CL_CGameConsoleCommand();
int32_t CL_UIConsoleCommand();
// Last stop of a command line nobody handled (text of the whole line).
void CL_ForwardUnknownCommand(const char* text);
// Registers "bind", "unbind", "unbindall" and "bindlist".
void Key_RegisterCommands();
// Writes "unbindall" and the "bind" lines into the configuration file being
// written through the core's file calls (engine.h).
void Key_SaveBindings(int32_t fileHandle);
// Queues the pending input events (Com_QueueEvent).
void IN_PumpEvents();
// Closes and reopens the input devices ("in_restart").
void IN_Reopen();
// Stops everything that plays, before the file system touches the disk.
void S_FlushSoundBuffer();

// ---- Client program only (the dedicated program has no such entry points) --------

// The client's frame: downloads, menus, demo and video timing, packet, screen.
void CL_AdvanceFrame(int32_t msec);
// Appends printed text to the client's console buffer.
void Con_AppendText(const char* text);
// Calls `callback` with every key name.
void Key_CompleteKeyName(void (*callback)(const char* name));
void CL_StopCGame();
void CL_StopUI();
void CIN_CloseAll();
