// The client, key-binding, input and sound entry points of the dedicated program: it
// has none of those parts, so each does nothing (or answers "not handled"), and the
// shared code calls them unchanged. Only CL_InitSubsystem registers cl_shownet, which
// the network layer's delta traces read in both programs.
// May call: the cvar store.
#include "engine/client_services.h"
#include "core/cvar.h"

void CL_InitSubsystem() { Cvar_Get("cl_shownet", "0", CVAR_TRANSIENT); }
void CL_ShutdownSubsystem(const char*, int32_t, int32_t) {}
void CL_DisconnectIfRunning(int32_t) {}
void CL_ReloadClientMedia() {}
void CL_PrepareLocalMap() {}
void CL_ReleaseSubsystems(int32_t) {}
void CL_EnsureSubsystemsStarted(int32_t) {}
void CL_HandlePacket(const netAddress_t*, msg_t*) {}
void CL_HandleKeyInput(int32_t, int32_t, int32_t) {}
void CL_HandleCharInput(int32_t) {}
void CL_HandleMouseMotion(int32_t, int32_t, int32_t) {}
void CL_JoystickEvent(int32_t, int32_t, int32_t) {}
int32_t CL_CGameConsoleCommand() { return 0; }
int32_t CL_UIConsoleCommand() { return 0; }
void CL_ForwardUnknownCommand(const char*) {}
void Key_RegisterCommands() {}
void Key_SaveBindings(int32_t) {}
void IN_PumpEvents() {}
void IN_Reopen() {}
void S_FlushSoundBuffer() {}
