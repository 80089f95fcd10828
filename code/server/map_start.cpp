// Map start and shutdown: SV_StartMap's steps from the old level's end to the new
// one's first frame, the final notice to clients, SV_StopServer, and the hooks the
// engine installs for what the server needs of it.
// May call: the core (cvars, hunk, printing, info strings), the file system, the
// network layer's server hooks, collision, the VM, and the server's own parts.
#include <cstdlib>
#include <cstring>

#include "collision/collision.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kstring.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/udp_socket.h"
#include "server_internal.h"
#include "system/system.h"

namespace {

// Starts a level and takes the server down. SV_StartMap ends the old game module, clears the hunk,
// resets the level record, loads the collision map and starts the new module; settling frames,
// baselines, client readmission and the published cvars and info strings follow in that order.
// SV_StopServer sends its last notice while the client table still exists, then resets the level
// and the persistent state. Both reach the host through the hook table in mapState, which falls
// back on defaults.
void noClientStep() {}
void idleSleepBySystem() { Sys_SleepMsec(-1); }
void noGameMsec(int32_t) {}

constexpr svHostHooks_t NULL_HOST_HOOKS = {
    .frameStart = Com_ElapsedMsec,
    .eventMilliseconds = Com_ElapsedMsec,
    .prepareLocalClient = noClientStep,
    .showConsole = noClientStep,
    .disconnectLocalClient = noClientStep,
    .idleSleep = idleSleepBySystem,
    .setGameMsec = noGameMsec,
};

struct svMapState_t {
  // Never null, since SV_SetHostHooks turns null into the defaults, so callers need no test. The
  // table is pointed at, not copied, and must outlive its use here.
  const svHostHooks_t* hooks = &NULL_HOST_HOOKS;
};

svMapState_t mapState;

constexpr int32_t SETTLING_FRAMES = 3;
// Three frames run before the baselines and one after readmission, so a start moves both clocks by
// 4 * 100 = 400 msec.
constexpr int32_t SETTLING_FRAME_MSEC = 100;
constexpr int32_t MAX_SYSTEMINFO_CHARS = 16384;
constexpr int32_t MAP_NAME_SIZE = 64;

// One game frame of the level's start: the game's frame entry, then the clocks.
void settlingFrame(vm_t* game) {
  svLevel_t& level = svLevel();
  VM_Call(game, GMOD_RUN_FRAME, level.levelTime);
  // The game and the bots get the same time; both clocks advance only afterwards, and by the same
  // amount.
  SV_BotStartFrame(level.levelTime);
  level.levelTime += SETTLING_FRAME_MSEC;
  svs().time += SETTLING_FRAME_MSEC;
}

// Every linked entity but the world gets its state as it settled as its baseline.
void storeBaselines() {
  svLevel_t& level = svLevel();
  for (int32_t n = 1; n < level.gameEntityCount; n++) {
    gameEntity_t* entity = SV_GameEntityByNum(n);
    if (!entity->link.isLinked) {
      continue;
    }
    // Set before the copy, so that the baseline carries its own entity number.
    entity->s.number = n;
    level.serverEntities[n].baseline = entity->s;
  }
}

// The refusal text a connect entry returned, copied out of module memory.
void refusalText(vm_t* game, int32_t address, char* text, int32_t size) {
  VM_ReadString(game, address, text, size, "GMOD_CLIENT_CONNECT");
}

// Connected clients ask the new level's module again; refused ones are dropped.
void readmitClients(vm_t* game, int32_t dropBots) {
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state < CS_CONNECTED) {
      continue;
    }
    const bool bot = svIsBot(client);
    if (bot && dropBots) {
      SV_DisconnectClient(client, "");
      continue;
    }
    // Zero admits the client; any other value is the module's address of the refusal text, not a
    // pointer this code could read directly.
    const int32_t refusal = VM_Call(game, GMOD_CLIENT_CONNECT, i, 0, bot ? 1 : 0);
    if (refusal != 0) {
      char text[MAX_INFO_STRING_CHARS];
      refusalText(game, refusal, text, sizeof(text));
      SV_DisconnectClient(client, text);
      continue;
    }
    if (bot) {
      // A bot goes active and begins at once. Other clients fall back to CS_CONNECTED even if they
      // were active, so they have to enter the new level again.
      client->state = CS_ACTIVE;
      gameEntity_t* entity = SV_GameEntityByNum(i);
      entity->s.number = i;
      client->gameEntity = entity;
      client->deltaBaseMessage = -1;
      client->lastSnapTime = 0;
      VM_Call(game, GMOD_CLIENT_BEGIN, i);
    } else {
      client->state = CS_CONNECTED;
    }
  }
}

void publishPakLists() {
  if (svCvars().pure->intValue != 0) {
    const char* checksums = FS_LoadedPakChecksumList();
    Cvar_AssignString("sv_paks", checksums);
    if (checksums[0] == 0) {
      Com_PrintMessage("WARNING: sv_pure set but no PK3 files loaded\n");
    }
    Cvar_AssignString("sv_pakNames", FS_LoadedPakNameList());
    // Opening the client modules marks the paks that hold them as referenced.
    for (const char* name : {"vm/cgame.kvm", "vm/ui.kvm"}) {
      fsHandle_t handle = 0;
      FS_FOpenFileRead(name, &handle, 0);
      if (handle != 0) {
        FS_CloseHandle(handle);
      }
    }
  } else {
    Cvar_AssignString("sv_paks", "");
    Cvar_AssignString("sv_pakNames", "");
  }
  // Read last, because the opens above can add to the referenced paks.
  Cvar_AssignString("sv_referencedPaks", FS_ReferencedPakChecksumList());
  Cvar_AssignString("sv_referencedPakNames", FS_ReferencedPakNameList());
}

void publishInfoStrings() {
  char systemInfo[MAX_SYSTEMINFO_CHARS];
  K_strncpyz(systemInfo, Cvar_BuildBigInfoString(CVAR_IN_SYSTEMINFO), sizeof(systemInfo));
  Cvar_ClearChangedFlags(CVAR_IN_SYSTEMINFO);
  if (std::strcmp(systemInfo, svLevel().configStrings[CONFIG_SYSTEMINFO]) != 0) {
    SV_SetConfigstring(CONFIG_SYSTEMINFO, systemInfo);
  }
  SV_SetConfigstring(CONFIG_SERVERINFO, Cvar_BuildInfoString(CVAR_IN_SERVERINFO));
  Cvar_ClearChangedFlags(CVAR_IN_SERVERINFO);
}

}  // namespace

void SV_SetHostHooks(const svHostHooks_t* hooks) { mapState.hooks = hooks != nullptr ? hooks : &NULL_HOST_HOOKS; }

int32_t svHostFrameStart() { return mapState.hooks->frameStart(); }
int32_t svHostEventMilliseconds() { return mapState.hooks->eventMilliseconds(); }
void svHostIdleSleep() { mapState.hooks->idleSleep(); }
void svHostSetGameMsec(int32_t msec) { mapState.hooks->setGameMsec(msec); }

// ---- Map start -------------------------------------------------------------------------

void SV_StartMap(const char* mapName, int32_t dropBots) {
  SV_StopGameModule();
  Com_PrintMessage("------ Server Initialization ------\n");
  Com_PrintMessage("Server: %s\n", mapName);
  // The map name is used after the hunk is cleared; a caller's text may live there.
  char map[MAP_NAME_SIZE];
  K_strncpyz(map, mapName, sizeof(map));

  mapState.hooks->prepareLocalClient();
  Hunk_Clear();
  CM_ResetMap();

  svPersistent_t& s = svs();
  if (!svServerRunning()) {
    svCreateClientTable();
    // A stop request left over from before must not stay set for the new server.
    if (svCvars().killserver->intValue != 0) {
      Cvar_AssignString("sv_killserver", "0");
    }
    Cvar_AssignString("sv_running", "1");
    NET_ServerStartedHook();
  } else if (svCvars().maxclients->changed) {
    SV_ResizeClientTable();
  }

  FS_ResetPakReferences(0);
  svAllocateSnapshotStore();
  Cvar_AssignString("nextmap", "map_restart 0");
  for (int32_t i = 0; i < s.clientCount; i++) {
    if (s.clients[i].state >= CS_CONNECTED) {
      // Takes the old level's last time, so this loop has to run before svResetLevel.
      s.clients[i].restartTimeBase = svLevel().levelTime;
    }
  }

  svResetLevel();
  Cvar_AssignString("cl_paused", "0");

  svLevel_t& level = svLevel();
  // Two rand values and the clock are mixed as unsigned, so the shift cannot overflow a signed
  // int. With 1, 2 and a clock of 5 the feed is 65536 ^ 2 ^ 5 = 65543.
  const uint32_t high = static_cast<uint32_t>(std::rand()) << 16;
  level.checksumFeed = static_cast<int32_t>((high ^ static_cast<uint32_t>(std::rand())) ^
                                            static_cast<uint32_t>(svHostEventMilliseconds()));
  FS_Reload(level.checksumFeed);

  int32_t checksum = 0;
  CM_LoadMap(K_FormatTemp("maps/%s.bsp", map), 0, &checksum);
  Cvar_AssignString("mapname", map);
  Cvar_AssignString("sv_mapChecksum", K_FormatTemp("%i", checksum));

  // The frame's start time serves as the id, and mapRestart_f compares the two to refuse a restart
  // in the same frame. All three ids agree here; an in-place restart assigns only serverId.
  level.serverId = svHostFrameStart();
  level.previousServerId = level.serverId;
  level.feedServerId = level.serverId;
  Cvar_AssignString("sv_serverid", K_FormatTemp("%i", level.serverId));

  SV_ResetWorldSectors();
  level.state = SVSTATE_LOADING;

  SV_StartGameModule();
  // The module has just started with the current game type, so mapRestart_f need not take it for a
  // pending change.
  svCvars().gametype->changed = 0;
  vm_t* game = svGameModule();
  for (int32_t frame = 0; frame < SETTLING_FRAMES; frame++) {
    settlingFrame(game);
  }
  // Baselines come before readmission, so they hold the level as it settled, before the new module
  // was asked about a client.
  storeBaselines();
  readmitClients(game, dropBots);
  settlingFrame(game);

  // The pak cvars go first, so that info strings built from them carry the new values.
  publishPakLists();
  publishInfoStrings();

  level.state = SVSTATE_GAME;
  s.heartbeatDueTime = HEARTBEAT_FORCED;
  Hunk_SaveMark();

  if (Cvar_ReadInteger("dedicated") != 0) {
    mapState.hooks->showConsole();
  }
  Com_PrintMessage("-----------------------------------\n");
}

// ---- Shutdown ----------------------------------------------------------------------------

void SV_SendFinalNotice(const char* message) {
  svPersistent_t& s = svs();
  // The whole notice goes out twice, since a single datagram may be lost.
  for (int32_t pass = 0; pass < 2; pass++) {
    for (int32_t i = 0; i < s.clientCount; i++) {
      svClient_t* client = &s.clients[i];
      if (client->state < CS_CONNECTED) {
        continue;
      }
      if (client->channel.remoteAddress.type != ADDR_LOOPBACK) {
        SV_IssueServerCommand(client, "print \"%s\n\"\n", message);
        SV_IssueServerCommand(client, "disconnect \"%s\"", message);
      }
      // The snapshot is sent directly from here, because the server is about to stop and no later
      // frame can be counted on.
      client->lastSnapTime = 0;
      SV_SendSnapshotTo(client);
    }
  }
}

void SV_StopServer(const char* reason) {
  svEndRconCapture();
  if (!svServerRunning()) {
    return;
  }
  Com_PrintMessage("----- Server Shutdown (%s) -----\n", reason);
  NET_ServerStoppedHook();
  // The notice needs the client table, so it comes before svResetPersistent; during error handling
  // it is left out.
  if (svs().clients != nullptr && !Com_InErrorHandling()) {
    SV_SendFinalNotice(reason);
  }
  SV_UnregisterOperatorCommands();
  SV_NotifyMastersShutdown();
  SV_StopGameModule();
  svResetLevel();
  svResetPersistent();
  Cvar_AssignString("sv_running", "0");
  Cvar_AssignString("ui_singlePlayerActive", "0");
  Com_PrintMessage("---------------------------\n");
  // With sv_killserver at 2 the server stops but the local client is not disconnected.
  if (svCvars().killserver->intValue != 2) {
    mapState.hooks->disconnectLocalClient();
  }
}
