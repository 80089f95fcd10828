// The table of client, key-binding, input and sound entry points, and its null
// version: what the dedicated program, which has none of those parts, runs. Each
// null entry does nothing (or answers "not handled"), so the shared code calls them
// unchanged in both programs.
// May call: the cvar store.
#include "engine/client_services.h"
#include "core/cvar.h"

namespace {

void noInitSubsystem() { Cvar_Get("cl_shownet", "0", CVAR_TRANSIENT); }
void noShutdownSubsystem(const char*, int32_t, int32_t) {}
void noFlagged(int32_t) {}
void noCall() {}
void noPacket(const netAddress_t*, msg_t*) {}
void noTimedPair(int32_t, int32_t, int32_t) {}
int32_t notHandled() { return 0; }
void noText(const char*) {}

constexpr comClientEntries_t NULL_CLIENT_ENTRIES = {
    .CL_InitSubsystem = noInitSubsystem,
    .CL_AdvanceFrame = noFlagged,
    .CL_ShutdownSubsystem = noShutdownSubsystem,
    .CL_DisconnectIfRunning = noFlagged,
    .CL_ReloadClientMedia = noCall,
    .CL_EnsureSubsystemsStarted = noFlagged,
    .CL_PrepareLocalMap = noCall,
    .CL_ReleaseSubsystems = noFlagged,
    .CL_HandlePacket = noPacket,
    .CL_HandleKeyInput = noTimedPair,
    .CL_HandleCharInput = noFlagged,
    .CL_HandleMouseMotion = noTimedPair,
    .CL_JoystickEvent = noTimedPair,
    .CL_CGameConsoleCommand = notHandled,
    .CL_UIConsoleCommand = notHandled,
    .CL_ForwardUnknownCommand = noText,
    .Key_RegisterCommands = noCall,
    .Key_SaveBindings = noFlagged,
    .IN_PumpEvents = noCall,
    .IN_Reopen = noCall,
    .S_FlushSoundBuffer = noCall,
};

comClientEntries_t entries = NULL_CLIENT_ENTRIES;

// A slot left empty does what the null table does.
template <typename Slot>
void fillEmpty(Slot& slot, Slot fallback) {
  if (!slot) {
    slot = fallback;
  }
}

}  // namespace

void Com_SetClientEntries(const comClientEntries_t* installed) {
  entries = installed ? *installed : NULL_CLIENT_ENTRIES;
  const comClientEntries_t& n = NULL_CLIENT_ENTRIES;
  fillEmpty(entries.CL_InitSubsystem, n.CL_InitSubsystem);
  fillEmpty(entries.CL_AdvanceFrame, n.CL_AdvanceFrame);
  fillEmpty(entries.CL_ShutdownSubsystem, n.CL_ShutdownSubsystem);
  fillEmpty(entries.CL_DisconnectIfRunning, n.CL_DisconnectIfRunning);
  fillEmpty(entries.CL_ReloadClientMedia, n.CL_ReloadClientMedia);
  fillEmpty(entries.CL_EnsureSubsystemsStarted, n.CL_EnsureSubsystemsStarted);
  fillEmpty(entries.CL_PrepareLocalMap, n.CL_PrepareLocalMap);
  fillEmpty(entries.CL_ReleaseSubsystems, n.CL_ReleaseSubsystems);
  fillEmpty(entries.CL_HandlePacket, n.CL_HandlePacket);
  fillEmpty(entries.CL_HandleKeyInput, n.CL_HandleKeyInput);
  fillEmpty(entries.CL_HandleCharInput, n.CL_HandleCharInput);
  fillEmpty(entries.CL_HandleMouseMotion, n.CL_HandleMouseMotion);
  fillEmpty(entries.CL_JoystickEvent, n.CL_JoystickEvent);
  fillEmpty(entries.CL_CGameConsoleCommand, n.CL_CGameConsoleCommand);
  fillEmpty(entries.CL_UIConsoleCommand, n.CL_UIConsoleCommand);
  fillEmpty(entries.CL_ForwardUnknownCommand, n.CL_ForwardUnknownCommand);
  fillEmpty(entries.Key_RegisterCommands, n.Key_RegisterCommands);
  fillEmpty(entries.Key_SaveBindings, n.Key_SaveBindings);
  fillEmpty(entries.IN_PumpEvents, n.IN_PumpEvents);
  fillEmpty(entries.IN_Reopen, n.IN_Reopen);
  fillEmpty(entries.S_FlushSoundBuffer, n.S_FlushSoundBuffer);
}

const comClientEntries_t& Com_ClientEntries() { return entries; }
