// The server-game module: its start, restart and stop, the console command offered
// to it, and the small server services its system calls reach (brush models,
// visibility, area portals, contact tests, server info, user commands, kicks).
// May call: the core (cvars, errors, info strings), the VM, collision, and the
// server's world, client and record code.
#include <cstdlib>
#include <cstring>

#include "collision/collision.h"
#include "core/common.h"
#include "core/cvar.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

struct svGameState_t {
  vm_t* module;
  int32_t botsEnabled;
};

svGameState_t game;

// A hunk clear frees every module record; a record whose name is gone is no
// longer the game's.
vm_t* liveModule() {
  if (game.module != nullptr && game.module->name[0] == 0) {
    game.module = nullptr;
  }
  return game.module;
}

// Steps 4 and 5 of the start, shared with the restart: the entity text from its
// start, and no client keeps a pointer into the old module memory.
void prepareForInit() {
  svLevel().entityTextCursor = CM_EntityText();
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    s.clients[i].gameEntity = nullptr;
  }
}

// The leaf's cluster and area at a point.
void clusterAndArea(const vec3_t point, int32_t* cluster, int32_t* area) {
  const int32_t leaf = CM_LeafAtPoint(point);
  *cluster = CM_LeafCluster(leaf);
  *area = CM_LeafArea(leaf);
}

bool clusterVisible(int32_t fromCluster, int32_t toCluster) {
  // Without a map there is nothing to hide behind; a point in solid (no cluster)
  // sees nothing; a map without visibility data gives an all-visible row.
  const uint8_t* row = CM_VisRowForCluster(fromCluster);
  if (row == nullptr) {
    return true;
  }
  if (toCluster < 0 || toCluster >= CM_ClusterCount()) {
    return false;
  }
  return (row[toCluster >> 3] & (1 << (toCluster & 7))) != 0;
}

}  // namespace

vm_t* svGameModule() { return liveModule(); }
void svSetGameModule(vm_t* vm) { game.module = vm; }
int32_t svBotsEnabled() { return game.botsEnabled; }
void svSetBotsEnabled(int32_t enabled) { game.botsEnabled = enabled; }

// ---- Lifecycle -----------------------------------------------------------------------

void SV_StartGameModule() {
  cvar_t* botEnable = Cvar_Get("bot_enable", "1", CVAR_APPLY_ON_RESTART);
  game.botsEnabled = botEnable->intValue;
  const auto kind = static_cast<vmKind_t>(static_cast<uint32_t>(Cvar_ReadInteger("vm_game")));
  game.module = VM_Create("kagame", SV_DispatchGameTrap, kind);
  if (game.module == nullptr) {
    Com_RaiseError(ERRKIND_FATAL, "VM_Create on game failed");
  }
  prepareForInit();
  VM_Call(game.module, GMOD_INIT, svLevel().levelTime, svHostEventMilliseconds(), 0);
}

void SV_RestartGameModule() {
  vm_t* vm = liveModule();
  if (vm == nullptr) {
    return;
  }
  VM_Call(vm, GMOD_SHUTDOWN, 1);
  game.module = VM_Restart(vm, 1);
  if (game.module == nullptr) {
    Com_RaiseError(ERRKIND_FATAL, "VM_Restart on game failed");
  }
  prepareForInit();
  VM_Call(game.module, GMOD_INIT, svLevel().levelTime, svHostEventMilliseconds(), 1);
}

void SV_StopGameModule() {
  vm_t* vm = liveModule();
  if (vm == nullptr) {
    return;
  }
  VM_Call(vm, GMOD_SHUTDOWN, 0);
  VM_Free(vm);
  game.module = nullptr;
}

int32_t SV_GameConsoleCommand() {
  vm_t* vm = liveModule();
  if (vm == nullptr || svLevel().state != SVSTATE_GAME) {
    return 0;
  }
  return VM_Call(vm, GMOD_CONSOLE_COMMAND);
}

// ---- Services of the system calls --------------------------------------------------

void SV_GameKickClient(int32_t clientNum, const char* reason) {
  if (clientNum < 0 || clientNum >= svCvars().maxclients->intValue) {
    return;
  }
  svClient_t* client = SV_ClientByNum(clientNum);
  if (client != nullptr) {
    SV_DisconnectClient(client, reason);
  }
}

void SV_SetBrushModel(gameEntity_t* entity, const char* name) {
  if (name == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "SV_SetBrushModel: NULL");
  }
  if (name[0] != '*') {
    Com_RaiseError(ERRKIND_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
  }
  entity->s.modelindex = std::atoi(name + 1);
  // CM_InlineModel refuses a number the map does not have.
  const clipHandle_t model = CM_InlineModel(entity->s.modelindex);
  vec3_t mins;
  vec3_t maxs;
  CM_ClipModelBounds(model, mins, maxs);
  for (int32_t i = 0; i < 3; i++) {
    entity->link.boundsMin[i] = mins[i];
    entity->link.boundsMax[i] = maxs[i];
  }
  entity->link.isBrushModel = 1;
  entity->link.contentMask = -1;
  SV_RelinkEntity(entity);
}

int32_t SV_InPVS(const vec3_t p1, const vec3_t p2) {
  int32_t cluster1;
  int32_t area1;
  int32_t cluster2;
  int32_t area2;
  clusterAndArea(p1, &cluster1, &area1);
  clusterAndArea(p2, &cluster2, &area2);
  if (!clusterVisible(cluster1, cluster2)) {
    return 0;
  }
  return CM_AreasJoined(area1, area2) != 0 ? 1 : 0;
}

int32_t SV_InPVSNoPortals(const vec3_t p1, const vec3_t p2) {
  int32_t cluster1;
  int32_t area1;
  int32_t cluster2;
  int32_t area2;
  clusterAndArea(p1, &cluster1, &area1);
  clusterAndArea(p2, &cluster2, &area2);
  return clusterVisible(cluster1, cluster2) ? 1 : 0;
}

void SV_SetEntityAreaPortal(gameEntity_t* entity, int32_t open) {
  const svEntity_t* svEntity = svEntityForGentity(entity);
  if (svEntity->areaNum2 == -1) {
    return;
  }
  CM_AdjustAreaPortalState(svEntity->areaNum, svEntity->areaNum2, open);
}

int32_t SV_EntityContactTest(const vec3_t mins, const vec3_t maxs, const gameEntity_t* entity, int32_t capsule) {
  const clipHandle_t model = SV_EntityClipModel(entity);
  const vec3_t origin = {entity->link.worldOrigin[0], entity->link.worldOrigin[1], entity->link.worldOrigin[2]};
  const vec3_t angles = {entity->link.worldAngles[0], entity->link.worldAngles[1], entity->link.worldAngles[2]};
  const vec3_t zero = {0, 0, 0};
  traceResult_t trace{};
  CM_TraceBoxPlaced(&trace, zero, zero, mins, maxs, model, -1, origin, angles, capsule);
  return trace.startedSolid;
}

void SV_GetServerinfo(char* buffer, int32_t size) {
  if (size < 1) {
    Com_RaiseError(ERRKIND_DROP, "SV_GetServerinfo: bufferSize == %i", size);
  }
  Cvar_CopyInfoString(CVAR_IN_SERVERINFO, buffer, size);
}

void SV_GetUsercmd(int32_t clientNum, userCmd_t* out) {
  svClient_t* client = SV_ClientByNum(clientNum);
  if (clientNum < 0 || clientNum >= svCvars().maxclients->intValue || client == nullptr) {
    Com_RaiseError(ERRKIND_DROP, "SV_GetUsercmd: bad clientNum:%i", clientNum);
  }
  *out = client->latestUserCmd;
}
