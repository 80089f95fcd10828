// The client, key-binding, input and sound entry points that the engine calls (and,
// through the engine's routes and hooks, the network layer, the file system and the
// server): one table, installed by each program's entry. The null table is the
// dedicated program's own, which has none of those parts; the client program installs
// the client's. Lives in client_entries.cpp.
#pragma once

#include <cstdint>

struct msg_t;
struct netAddress_t;

// The slots carry the entry points' own names. Every slot of the installed table is
// filled, so callers never test one.
struct comClientEntries_t {
  // Starts the client (cvars, commands, renderer, key file, input). Null: only
  // registers cl_shownet ("0", CVAR_TRANSIENT), which the network layer's delta
  // traces read in both programs.
  void (*CL_InitSubsystem)();
  // One client frame of msec milliseconds (already scaled), after the server's frame.
  // Null: nothing.
  void (*CL_AdvanceFrame)(int32_t msec);
  // Shuts the client down with a reason; with `disconnect` it drops the connection
  // first. Does nothing unless cl_running is non-zero.
  void (*CL_ShutdownSubsystem)(const char* reason, int32_t disconnect, int32_t flag);
  // Drops the connection while cl_running is non-zero.
  void (*CL_DisconnectIfRunning)(int32_t flag);
  // After an error, or when `dedicated` becomes 0: releases and restarts the client's
  // media so that the console is usable again.
  void (*CL_ReloadClientMedia)();
  // Starts whichever of renderer, sound registration and menus is not running.
  void (*CL_EnsureSubsystemsStarted)(int32_t flag);
  // Called by the map spawn: sets the local client up to join the new server.
  void (*CL_PrepareLocalMap)();
  // Called by the map spawn before the hunk is cleared: stops what lives in it.
  void (*CL_ReleaseSubsystems)(int32_t flag);
  // One datagram for the client (loopback, or the socket while no server runs).
  // Null: dropped.
  void (*CL_HandlePacket)(const netAddress_t* from, msg_t* message);
  // The input events of the event loop, with the event's time where it has one.
  void (*CL_HandleKeyInput)(int32_t key, int32_t down, int32_t time);
  void (*CL_HandleCharInput)(int32_t character);
  void (*CL_HandleMouseMotion)(int32_t dx, int32_t dy, int32_t time);
  // An axis outside 0..15 is a drop error in the client.
  void (*CL_JoystickEvent)(int32_t axis, int32_t value, int32_t time);
  // The console-command hooks of the client-game and menu modules: non-zero when the
  // module handled the current command line; 0 when no such module runs (null: 0).
  int32_t (*CL_CGameConsoleCommand)();
  int32_t (*CL_UIConsoleCommand)();
  // Last stop of a command line nobody handled (text of the whole line). Null: the
  // line is dropped without a message.
  void (*CL_ForwardUnknownCommand)(const char* text);
  // Registers "bind", "unbind", "unbindall" and "bindlist".
  void (*Key_RegisterCommands)();
  // Writes "unbindall" and the "bind" lines into the configuration file being
  // written through the core's file calls (engine.h). Null: no bindings.
  void (*Key_SaveBindings)(int32_t fileHandle);
  // Queues the pending input events (Com_QueueEvent).
  void (*IN_PumpEvents)();
  // Closes and reopens the input devices ("in_restart").
  void (*IN_Reopen)();
  // Stops everything that plays, before the file system touches the disk.
  void (*S_FlushSoundBuffer)();
};
static_assert(sizeof(comClientEntries_t) == 21 * sizeof(void (*)()), "slot added or removed");
// The client program's own entry points that the dedicated program lacks (its console
// text, key-name completion, stopping its modules and cinematics)
// join the table, or the core's hooks, where the shared code first calls them.

// Installs the entry points; the table is copied, and null (or a null slot) puts the
// null version back. Until a program installs its table the null one is in place.
void Com_SetClientEntries(const comClientEntries_t* entries);
const comClientEntries_t& Com_ClientEntries();
