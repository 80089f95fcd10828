// The engine's shutdown paths: the error routine's hooks (what a drop or a fatal error
// stops before it unwinds or exits), "quit", and the program's last steps; and the
// other tables through which lower libraries reach the engine (file-system hooks,
// packet routes, hunk clear hooks).
// May call: every subsystem's stop and teardown, the system layer, the core.
#include <cstdlib>

#include "engine_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/hunk.h"
#include "engine/client_services.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "files/listings.h"
#include "files/files.h"
#include "net/dispatch.h"
#include "net/udp_socket.h"
#include "server/server.h"
#include "system/system.h"
#include "vm/vm.h"

namespace {

void beforeUnwind(errorKind_t kind, const char* text) {
  VM_BeginForcedUnload();
  if (kind == ERRKIND_DROP) {
    SV_StopServer(K_FormatTemp("Server crashed: %s", text));
  } else {
    SV_StopServer("Server disconnected");
  }
  if (Com_ClientToRestart()) {
    Com_ClientEntries().CL_InitSubsystem();
  }
  Com_ClientEntries().CL_DisconnectIfRunning(1);
  Com_ClientEntries().CL_ReloadClientMedia();
  VM_EndForcedUnload();
  FS_SetServerLoadedPaks("", "");
}

void beforeFatalExit(const char* text) {
  VM_BeginForcedUnload();
  Com_ClientEntries().CL_ShutdownSubsystem(K_FormatTemp("Client fatal crashed: %s", text), 1, 1);
  SV_StopServer(K_FormatTemp("Server fatal crashed: %s", text));
  VM_EndForcedUnload();
  Com_CloseCommonFiles();
}

void reportAndExit(const char* text, int32_t code) {
  Sys_ReportFatal(text);
  Sys_Terminate(code);
}

constexpr comErrorHooks_t ENGINE_ERROR_HOOKS = {
    .beforeUnwind = beforeUnwind,
    .beforeFatalExit = beforeFatalExit,
    .reportAndExit = reportAndExit,
};

bool isSafeMode() { return Com_IsSafeMode(); }
// Read at each call: the program's entry installs its table after these hooks exist.
void stopSound() { Com_ClientEntries().S_FlushSoundBuffer(); }

constexpr fsHooks_t ENGINE_FILE_HOOKS = {
    .stopSound = stopSound,
    .applyStartupVariable = Com_ApplyStartupVariable,
    .isSafeMode = isSafeMode,
    .restartGameIfIdle = Com_RestartGameIfIdle,
    .journalMode = Com_JournalMode,
    .journalDataHandle = Com_JournalDataHandle,
};

void prepareLocalClientForMap() {
  Com_ClientEntries().CL_PrepareLocalMap();
  Com_ClientEntries().CL_ReleaseSubsystems(0);
}
void showClientConsole() { Com_ClientEntries().CL_EnsureSubsystemsStarted(0); }
void disconnectLocalClient() { Com_ClientEntries().CL_DisconnectIfRunning(0); }

constexpr svHostHooks_t ENGINE_SERVER_HOOKS = {
    .frameStart = Com_FrameStart,
    .eventMilliseconds = Com_EventMilliseconds,
    .prepareLocalClient = prepareLocalClientForMap,
    .showConsole = showClientConsole,
    .disconnectLocalClient = disconnectLocalClient,
    .idleSleep = comIdleSleep,
    .setGameMsec = Com_SetGameMsec,
};

// While a server runs it takes every datagram; otherwise they go on to the client.
bool serverPacket(const netAddress_t* from, msg_t* msg) {
  if (Com_Cvars().svRunning->intValue == 0) {
    return false;
  }
  SV_PacketEvent(from, msg);
  return true;
}

void clientPacket(const netAddress_t* from, msg_t* msg) { Com_ClientEntries().CL_HandlePacket(from, msg); }

constexpr netPacketRoutes_t ENGINE_PACKET_ROUTES = {
    .server = serverPacket,
    .client = clientPacket,
};

// A console line no command or variable took goes, in this order, to the client-game
// module, the server-game module and the menus module, each while its side runs;
// what none of them took is the client's to forward to the server (the dedicated
// program's null slots take nothing and say nothing).
int32_t moduleCommand() {
  const comClientEntries_t& client = Com_ClientEntries();
  const bool clientRunning = Cvar_ReadInteger("cl_running") != 0;
  if (clientRunning && client.CL_CGameConsoleCommand() != 0) {
    return 1;
  }
  if (Cvar_ReadInteger("sv_running") != 0 && SV_GameConsoleCommand() != 0) {
    return 1;
  }
  if (clientRunning && client.CL_UIConsoleCommand() != 0) {
    return 1;
  }
  client.CL_ForwardUnknownCommand(Cmd_WholeLine());
  return 1;
}

}  // namespace

void Com_InstallEngineHooks() {
  Cmd_SetLineFallback(moduleCommand);
  Com_SetErrorHooks(&ENGINE_ERROR_HOOKS);
  SV_SetHostHooks(&ENGINE_SERVER_HOOKS);
  Hunk_AddClearHook(VM_FreeAll);
  FS_SetHooks(&ENGINE_FILE_HOOKS);
  NET_SetPacketRoutes(&ENGINE_PACKET_ROUTES);
}

void Com_CloseCommonFiles() {
  Com_CloseLogFile();
  Com_CloseJournal();
  Com_CloseCommandPipe();
}

void Com_QuitCmd_f() {
  if (Com_InErrorHandling()) {
    Sys_QuitNormally();
  }
  VM_BeginForcedUnload();
  const char* reason = Cmd_JoinArgs();
  char text[1024];
  K_strncpyz(text, reason[0] ? reason : "Server quit", sizeof(text));
  SV_StopServer(text);
  Com_ClientEntries().CL_ShutdownSubsystem(reason[0] ? text : "Client quit", 1, 1);
  VM_EndForcedUnload();
  Com_CloseCommonFiles();
  FS_TearDown(1);
  Sys_QuitNormally();
}

void Sys_Terminate(int32_t code) {
  Sys_RestoreConsole();
  Sys_ShutdownWindowSystem();
  if (code <= 1 && Com_StartupDone()) {
    Sys_DeletePidFile(FS_ActiveGameDir());
  }
  NET_CloseNetworking();
  Sys_PlatformShutdown();
  std::exit(code);
}

void Sys_QuitNormally() { Sys_Terminate(0); }
