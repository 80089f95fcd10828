// The client's records, the cvars and commands the connection uses, and the
// connection's part of the client frame.
#include <cstring>

#include "client_internal.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "files/files.h"

namespace {

clientLink_t link;
clientHost_t host;
clientLevel_t level;
clientPersistent_t persistent;
clientCvars_t cvars;

// The client key file behind cl_guid; only a file of exactly this size counts.
constexpr const char* CLIENT_KEY_FILE = "kkey";
constexpr int32_t CLIENT_KEY_BYTES = 2048;

}  // namespace

clientLink_t& clLink() { return link; }
clientHost_t& clHost() { return host; }
clientLevel_t& clLevel() { return level; }
clientPersistent_t& clPersistent() { return persistent; }
clientCvars_t& clCvars() { return cvars; }

connState_t CL_ConnectionState() { return static_cast<connState_t>(link.state); }

void CL_UpdateGuid(const char* address) {
  fsHandle_t handle = 0;
  const int32_t length = FS_SV_FOpenFileRead(CLIENT_KEY_FILE, &handle);
  if (handle != 0) {
    FS_CloseHandle(handle);
  }
  if (length != CLIENT_KEY_BYTES) {
    Cvar_SetWithForce("cl_guid", "", 1);
    return;
  }
  const int32_t prefixLength = address == nullptr ? 0 : static_cast<int32_t>(std::strlen(address));
  Cvar_SetWithForce("cl_guid", Com_DigestFileMd5(CLIENT_KEY_FILE, CLIENT_KEY_BYTES, address, prefixLength), 1);
}

void CL_RegisterConnectionCvars() {
  // Registered here, with no flag a server's system info may set, so that a server
  // cannot create it and have the text run when a demo ends.
  Cvar_Get("nextdemo", "", 0);
  cvars.nodelta = Cvar_Get("cl_nodelta", "0", 0);
  cvars.paused = Cvar_Get("cl_paused", "0", CVAR_ROM);
  cvars.running = Cvar_Get("cl_running", "0", CVAR_ROM);
  Cvar_Get("cl_currentServerAddress", "", CVAR_ROM);
  Cvar_Get("ui_singlePlayerActive", "0", 0);
  Cvar_Get("com_protocol", "71", 0);
  Cvar_Get("com_legacyprotocol", "68", 0);
}

void CL_InitConnection() {
  std::memset(&level, 0, sizeof(level));
  std::memset(&link, 0, sizeof(link));
  link.state = CONN_DISCONNECTED;
  persistent.gameDirChanged = 0;
  host.realTime = 0;

  CL_RegisterClientCvars();
  CL_RegisterConnectionCvars();
  Cvar_Get("cl_guid", "", CVAR_IN_USERINFO | CVAR_ROM);

  Cmd_AddCommand("disconnect", CL_LeaveServer_f);
  Cmd_AddCommand("connect", CL_ConnectToServer_f);
  Cmd_AddCommand("reconnect", CL_Reconnect_f);
  CL_UpdateGuid(nullptr);
}

void CL_ShutdownConnection() {
  Cmd_DropCommand("disconnect");
  Cmd_DropCommand("connect");
  Cmd_DropCommand("reconnect");
}

void CL_AdvanceConnection(int32_t msec) {
  if (cvars.running == nullptr || cvars.running->intValue == 0) {
    return;
  }
  host.realFrameMsec = msec;
  host.frameMsec = msec;
  host.realTime += msec;
  CL_SyncUserinfo();
  CL_WatchTimeout();
  CL_SendUserCommands();
  CL_RetryHandshake();
  CL_SetCGameTime();
  host.frameCount++;
}
