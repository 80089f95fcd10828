// The engine's shutdown paths: the error routine's hooks (what a drop or a fatal error
// stops before it unwinds or exits), "quit", and the program's last steps; and the
// other tables through which lower libraries reach the engine (file-system hooks,
// packet routes, hunk clear hooks).
// May call: every subsystem's stop and teardown, the system layer, the core.
#include <cstdlib>

#include "core/common.h"
#include "core/hunk.h"
#include "engine/client_services.h"
#include "engine/com_main.h"
#include "engine/events.h"
#include "files/fs_lists.h"
#include "files/files.h"
#include "net/net_dispatch.h"
#include "net/net_socket.h"
#include "system/system.h"
#include "vm/vm.h"

namespace {

void beforeUnwind(errorKind_t, const char*) {
  VM_BeginForcedUnload();
  // Once those subsystems exist, the server stops here with "Server disconnected"
  // or, for a drop, "Server crashed: <text>" (SV_StopServer), and the client
  // disconnects and reloads its media (CL_DisconnectIfRunning, CL_ReloadClientMedia).
  VM_EndForcedUnload();
  FS_SetServerLoadedPaks("", "");
}

void beforeFatalExit(const char*) {
  VM_BeginForcedUnload();
  // Once those subsystems exist, the client shuts down here with "Client fatal
  // crashed: <text>" (CL_ShutdownSubsystem) and the server stops with "Server fatal
  // crashed: <text>".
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

constexpr fsHooks_t ENGINE_FILE_HOOKS = {
    .stopSound = S_FlushSoundBuffer,
    .applyStartupVariable = Com_ApplyStartupVariable,
    .isSafeMode = isSafeMode,
    .restartGameIfIdle = Com_RestartGameIfIdle,
    .journalMode = Com_JournalMode,
    .journalDataHandle = Com_JournalDataHandle,
};

// Until the server exists, no server takes a datagram; the client's handler gets them.
bool noServer(const netAddress_t*, msg_t*) { return false; }

constexpr netPacketRoutes_t ENGINE_PACKET_ROUTES = {
    .server = noServer,
    .client = CL_HandlePacket,
};

}  // namespace

void Com_InstallEngineHooks() {
  Com_SetErrorHooks(&ENGINE_ERROR_HOOKS);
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
  // Once those subsystems exist, the server stops here with the joined arguments as
  // the reason, or "Server quit", and the client shuts down with them, or "Client quit".
  VM_EndForcedUnload();
  Com_CloseCommonFiles();
  FS_TearDown(1);
  Sys_QuitNormally();
}

void Sys_Terminate(int32_t code) {
  Sys_RestoreConsole();
  // The client program shuts SDL2 down here once the client exists.
  if (code <= 1 && Com_StartupDone()) {
    Sys_DeletePidFile(FS_ActiveGameDir());
  }
  NET_CloseNetworking();
  Sys_PlatformShutdown();
  std::exit(code);
}

void Sys_QuitNormally() { Sys_Terminate(0); }
