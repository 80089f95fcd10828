// The server's two records (svs and svLevel) and its cvars: registration at start-up,
// the resets of both records, the client table and its resize, and the snapshot-entity
// store with its size check against the hunk.
// May call: the core (cvars, commands, zone, hunk, errors, printing).
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

char unregisteredText[] = "";

cvar_t unregisteredCvar() {
  cvar_t v{};
  v.name = unregisteredText;
  v.text = unregisteredText;
  v.defaultText = unregisteredText;
  return v;
}

}  // namespace

cvar_t svUnregisteredCvar = unregisteredCvar();

svPersistent_t svPersistentRecord;
svLevel_t svLevelRecord;
svCvars_t svCvarsRecord;

namespace {

// What every unset configuration string points at, so no string is ever null.
const char emptyConfigString[] = "";

// Clamps sv_maxclients to 1..64 and to at least keep; returns the value.
int32_t clampedMaxClients(int32_t keep) {
  cvar_t* maxclients = Cvar_Get("sv_maxclients", "8", 0);
  maxclients->changed = 0;
  int32_t value = maxclients->intValue;
  if (value < keep) {
    value = keep;
  } else if (value > MAX_CLIENT_SLOTS) {
    value = MAX_CLIENT_SLOTS;
  } else if (value < 1) {
    value = 1;
  }
  if (value != maxclients->intValue) {
    Cvar_AssignString("sv_maxclients", K_FormatTemp("%i", value));
    maxclients->changed = 0;
  }
  return value;
}

int32_t snapshotStatesFor(int32_t slotCount) {
  const int32_t perSlot =
      Cvar_ReadInteger("dedicated") != 0 ? SNAPSHOT_STATES_DEDICATED : SNAPSHOT_STATES_LISTEN;
  return slotCount * perSlot;
}

}  // namespace


const char* svEmptyConfigString() { return emptyConfigString; }

bool svIsBot(const svClient_t* client) { return client->channel.remoteAddress.type == ADDR_BOT; }

svClient_t* SV_ClientByNum(int32_t n) {
  if (svPersistentRecord.clients == nullptr || n < 0 || n >= svPersistentRecord.clientCount) {
    return nullptr;
  }
  return &svPersistentRecord.clients[n];
}

// ---- Start-up ----------------------------------------------------------------------

void SV_InitSubsystem() {
  SV_RegisterOperatorCommands();

  constexpr int32_t S = CVAR_IN_SERVERINFO;
  constexpr int32_t Y = CVAR_IN_SYSTEMINFO;
  constexpr int32_t A = CVAR_ARCHIVE;
  constexpr int32_t L = CVAR_APPLY_ON_RESTART;
  constexpr int32_t R = CVAR_ROM;
  constexpr int32_t T = CVAR_TRANSIENT;
  svCvars_t& c = svCvarsRecord;
  Cvar_Get("dmflags", "0", S);
  Cvar_Get("fraglimit", "20", S);
  Cvar_Get("timelimit", "0", S);
  c.gametype = Cvar_Get("g_gametype", "0", S | L);
  Cvar_Get("sv_keywords", "", S);
  c.mapname = Cvar_Get("mapname", "nomap", S | R);
  c.privateClients = Cvar_Get("sv_privateClients", "0", S);
  c.hostname = Cvar_Get("sv_hostname", "noname", S | A);
  c.maxclients = Cvar_Get("sv_maxclients", "8", S | L);
  c.minRate = Cvar_Get("sv_minRate", "0", A | S);
  c.maxRate = Cvar_Get("sv_maxRate", "0", A | S);
  c.dlRate = Cvar_Get("sv_dlRate", "100", A | S);
  c.minPing = Cvar_Get("sv_minPing", "0", A | S);
  c.maxPing = Cvar_Get("sv_maxPing", "0", A | S);
  c.floodProtect = Cvar_Get("sv_floodProtect", "1", A | S);
  Cvar_Get("sv_cheats", "1", Y | R);
  c.serverid = Cvar_Get("sv_serverid", "0", Y | R);
  c.pure = Cvar_Get("sv_pure", "1", Y);
  c.voip = Cvar_Get("sv_voip", "1", L);
  Cvar_LimitRange(c.voip, 1, 0, 1);
  c.voipProtocol = Cvar_Get("sv_voipProtocol", c.voip->intValue != 0 ? "opus" : "", Y | R);
  Cvar_Get("sv_paks", "", Y | R);
  Cvar_Get("sv_pakNames", "", Y | R);
  Cvar_Get("sv_referencedPaks", "", Y | R);
  Cvar_Get("sv_referencedPakNames", "", Y | R);
  // Passwords: the modules never read them.
  c.rconPassword = Cvar_Get("rconPassword", "", T | CVAR_SECRET);
  c.privatePassword = Cvar_Get("sv_privatePassword", "", T | CVAR_SECRET);
  c.fps = Cvar_Get("sv_fps", "20", T);
  c.timeout = Cvar_Get("sv_timeout", "200", T);
  c.zombietime = Cvar_Get("sv_zombietime", "2", T);
  c.nextmap = Cvar_Get("nextmap", "", T);
  c.allowDownload = Cvar_Get("sv_allowDownload", "0", S);
  Cvar_Get("sv_dlURL", "", A | S);
  // There is no community master list of our own yet: the two default masters are
  // configuration, so a fresh server announces itself nowhere.
  c.masters[0] = Cvar_Get("sv_master1", "", 0);
  c.masters[1] = Cvar_Get("sv_master2", "", 0);
  for (int32_t i = 2; i < 5; i++) {
    c.masters[i] = Cvar_Get(K_FormatTemp("sv_master%d", i + 1), "", A);
  }
  c.reconnectlimit = Cvar_Get("sv_reconnectlimit", "3", 0);
  Cvar_Get("sv_showloss", "0", 0);
  c.padPackets = Cvar_Get("sv_padPackets", "0", 0);
  c.killserver = Cvar_Get("sv_killserver", "0", 0);
  c.mapChecksum = Cvar_Get("sv_mapChecksum", "", R);
  c.lanForceRate = Cvar_Get("sv_lanForceRate", "1", A);
  c.banFile = Cvar_Get("sv_banFile", "serverbans.dat", A);
  // The engine registers these two with the same default and flags; the server
  // reads them every frame and datagram, so it keeps the pointers too.
  c.running = Cvar_Get("sv_running", "0", R);
  c.paused = Cvar_Get("sv_paused", "0", R);
  c.timescale = Cvar_Get("timescale", "1", CVAR_CHEAT_PROTECTED | Y);
  c.speeds = Cvar_Get("com_speeds", "0", 0);
  c.clPaused = Cvar_Get("cl_paused", "0", R);
  c.clRunning = Cvar_Get("cl_running", "0", R);
  SV_BotRegisterCvars();
  SV_BotInitBotLib();
  // Read when the command buffer next runs, which is after the first map started.
  Cbuf_AddText("rehashbans\n");
}

// ---- Resets ------------------------------------------------------------------------

void svResetLevel() {
  svLevel_t& level = svLevelRecord;
  for (const char*& text : level.configStrings) {
    if (text != nullptr && text != emptyConfigString) {
      Z_Free(const_cast<char*>(text));
    }
  }
  std::memset(&level, 0, sizeof(level));
  svClearWorldSectors();
  for (const char*& text : level.configStrings) {
    text = emptyConfigString;
  }
}

void svResetPersistent() {
  if (svPersistentRecord.clients != nullptr) {
    for (int32_t i = 0; i < svPersistentRecord.clientCount; i++) {
      SV_ReleaseClientResources(&svPersistentRecord.clients[i]);
    }
    Z_Free(svPersistentRecord.clients);
  }
  std::memset(&svPersistentRecord, 0, sizeof(svPersistentRecord));
}

// ---- Client table ------------------------------------------------------------------

void svCreateClientTable() {
  svPersistent_t& s = svPersistentRecord;
  if (s.initialized) {
    Com_RaiseError(ERRKIND_FATAL, "SV_Startup: svs.initialized");
  }
  const int32_t count = clampedMaxClients(1);
  s.clients = static_cast<svClient_t*>(Z_AllocZeroed(static_cast<int32_t>(sizeof(svClient_t)) * count));
  s.clientCount = count;
  s.numSnapshotEntities = snapshotStatesFor(count);
  s.initialized = 1;
}

void SV_ResizeClientTable() {
  svPersistent_t& s = svPersistentRecord;
  int32_t keep = 1;
  for (int32_t i = 0; i < s.clientCount; i++) {
    if (s.clients[i].state >= CS_CONNECTED) {
      keep = i + 1;
    }
  }
  const int32_t count = clampedMaxClients(keep);
  if (count == s.clientCount) {
    return;
  }
  const int32_t slotBytes = static_cast<int32_t>(sizeof(svClient_t));
  auto* kept = static_cast<svClient_t*>(Hunk_AllocateTempMemory(slotBytes * keep));
  for (int32_t i = 0; i < keep; i++) {
    if (i < s.clientCount && s.clients[i].state >= CS_CONNECTED) {
      kept[i] = s.clients[i];
    } else {
      std::memset(&kept[i], 0, sizeof(kept[i]));
    }
  }
  if (s.clients != nullptr) {
    Z_Free(s.clients);
  }
  s.clients = static_cast<svClient_t*>(Z_AllocZeroed(slotBytes * count));
  for (int32_t i = 0; i < keep; i++) {
    if (kept[i].state >= CS_CONNECTED) {
      s.clients[i] = kept[i];
    }
  }
  // A slot's queue tail points into the slot: it moved with it.
  for (int32_t i = 0; i < count; i++) {
    svClient_t* client = &s.clients[i];
    client->sendQueueTail = &client->sendQueueHead;
    while (*client->sendQueueTail != nullptr) {
      client->sendQueueTail = &(*client->sendQueueTail)->next;
    }
  }
  Hunk_FreeTempMemory(kept);
  s.clientCount = count;
  s.numSnapshotEntities = snapshotStatesFor(count);
}

// ---- Snapshot-entity store ---------------------------------------------------------

int64_t svSnapshotStoreBytes(int32_t slotCount, int32_t dedicated) {
  const int64_t perSlot = dedicated != 0 ? SNAPSHOT_STATES_DEDICATED : SNAPSHOT_STATES_LISTEN;
  return static_cast<int64_t>(slotCount) * perSlot * static_cast<int64_t>(sizeof(entityState_t) + 2 * sizeof(int32_t));
}

void svAllocateSnapshotStore() {
  svPersistent_t& s = svPersistentRecord;
  const int64_t stateBytes = static_cast<int64_t>(s.numSnapshotEntities) * static_cast<int64_t>(sizeof(entityState_t));
  const int64_t entryBytes = static_cast<int64_t>(s.numSnapshotEntities) * static_cast<int64_t>(sizeof(int32_t));
  const int64_t bytes = stateBytes + 2 * entryBytes;
  // A dedicated server keeps 32 frames per slot, so a large sv_maxclients outgrows the
  // default hunk. Say so here, before the level is half built, rather than let a later
  // allocation fail with a bare size.
  if (bytes > Hunk_RemainingBytes()) {
    constexpr int64_t mb = 1024 * 1024;
    Com_RaiseError(ERRKIND_DROP,
                   "sv_maxclients %i needs %i MB of hunk for snapshots but only %i MB are free: raise "
                   "com_hunkMegs (now %i) or lower sv_maxclients",
                   s.clientCount, static_cast<int32_t>((bytes + mb - 1) / mb),
                   static_cast<int32_t>(Hunk_RemainingBytes() / mb), Cvar_ReadInteger("com_hunkMegs"));
  }
  s.snapshotEntities = static_cast<entityState_t*>(Hunk_Alloc(static_cast<int32_t>(stateBytes), HUNK_PREFER_HIGH));
  s.snapshotStateCounters = static_cast<int32_t*>(Hunk_Alloc(static_cast<int32_t>(entryBytes), HUNK_PREFER_HIGH));
  s.snapshotEntries = static_cast<int32_t*>(Hunk_Alloc(static_cast<int32_t>(entryBytes), HUNK_PREFER_HIGH));
  s.nextSnapshotEntities = 0;
  s.nextSnapshotStates = 0;
  svForgetSharedEntries();
  s.snapFlagLevelBit ^= 4;
}
