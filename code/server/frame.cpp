// The server frame and its send timing: SV_AdvanceFrame's steps (kill request, pause,
// frame length, banked time, wrap protection, delayed restart, info strings, pings,
// game frames, time-outs, snapshots), the frame loop's wait (SV_MsecUntilFrame,
// SV_SendPendingTraffic) and the rate's send delay.
// May call: the core (cvars, command buffer, printing), the system clock, the VM (the
// game's frame entry), and the server's own parts (drops, snapshots, the channel queue).
#include <cstdint>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "server_internal.h"
#include "server_testing.h"
#include "system/system.h"

namespace {

// UDP and IP headers the rate counts per datagram.
constexpr int32_t IPV4_HEADER_BYTES = 28;
constexpr int32_t IPV6_HEADER_BYTES = 48;
constexpr int32_t MIN_RATE_LIMIT = 1000;
// Past these the clocks or the store counter would wrap within a few days of frames.
constexpr int32_t TIME_WRAP_LIMIT = 1879048192;
constexpr int32_t SNAPSHOT_COUNTER_LIMIT = 2147483646;
constexpr int32_t PING_UNMEASURED = 999;
// Frames a silent client survives past its drop point.
constexpr int32_t SILENT_FRAMES_BEFORE_DROP = 5;
constexpr int32_t NOTHING_PENDING = INT32_MAX;
// sv_fps outside this range would make a frame shorter than a millisecond or ask for
// a timescale the operator did not set.
constexpr int32_t MIN_SERVER_FPS = 1;
constexpr int32_t MAX_SERVER_FPS = 1000;
constexpr int32_t REPAIRED_SERVER_FPS = 10;

// Offset of the ping word in a game client record: the first of the player state's
// four words that are never sent.
constexpr size_t PING_WORD_OFFSET = 452;
static_assert(offsetof(playerState_t, moduleWords) == PING_WORD_OFFSET);

struct svFrameState_t {
  int32_t nextDownloadPassTime;
};

svFrameState_t frameState;

// sv_fps as the frame uses it, without writing the cvar.
int32_t effectiveFps(int32_t fps) {
  if (fps < MIN_SERVER_FPS) {
    return REPAIRED_SERVER_FPS;
  }
  return fps > MAX_SERVER_FPS ? MAX_SERVER_FPS : fps;
}

// Repairs sv_fps in place (below 1: "10"; above 1000: "1000") and returns it.
int32_t repairedFps() {
  cvar_t* fps = svCvars().fps;
  const int32_t value = effectiveFps(fps->intValue);
  if (value != fps->intValue) {
    Cvar_AssignString("sv_fps", K_FormatTemp("%i", value));
  }
  return value;
}

// Step 3: true when the frame pauses (one human or none connected with cl_paused).
bool pausedFrame() {
  if (svCvars().clPaused->intValue == 0) {
    return false;
  }
  const svPersistent_t& s = svs();
  int32_t humans = 0;
  for (int32_t i = 0; i < s.clientCount; i++) {
    if (s.clients[i].state >= CS_CONNECTED && !svIsBot(&s.clients[i])) {
      humans++;
    }
  }
  if (humans > 1) {
    if (svCvars().paused->intValue != 0) {
      Cvar_AssignString("sv_paused", "0");
    }
    return false;
  }
  if (svCvars().paused->intValue == 0) {
    Cvar_AssignString("sv_paused", "1");
  }
  return true;
}

// Step 7: stops the server and queues the same map afresh when a counter nears its end.
bool restartedForWrap() {
  const svPersistent_t& s = svs();
  const char* reason = nullptr;
  if (s.time > TIME_WRAP_LIMIT) {
    reason = "Restarting server due to time wrapping";
  } else if (s.nextSnapshotEntities >= SNAPSHOT_COUNTER_LIMIT - s.numSnapshotEntities) {
    reason = "Restarting server due to numSnapshotEntities wrapping";
  }
  if (reason == nullptr) {
    return false;
  }
  char map[MAX_INFO_STRING_CHARS];
  K_strncpyz(map, svCvars().mapname->text, sizeof(map));
  SV_StopServer(reason);
  Cbuf_AddText(K_FormatTemp("map %s\n", map));
  return true;
}

void publishChangedInfo() {
  if (Cvar_ChangedFlags() & CVAR_IN_SERVERINFO) {
    SV_SetConfigstring(CONFIG_SERVERINFO, Cvar_BuildInfoString(CVAR_IN_SERVERINFO));
    Cvar_ClearChangedFlags(CVAR_IN_SERVERINFO);
  }
  if (Cvar_ChangedFlags() & CVAR_IN_SYSTEMINFO) {
    SV_SetConfigstring(CONFIG_SYSTEMINFO, Cvar_BuildBigInfoString(CVAR_IN_SYSTEMINFO));
    Cvar_ClearChangedFlags(CVAR_IN_SYSTEMINFO);
  }
}

int32_t measuredPing(const svClient_t* client) {
  int64_t total = 0;
  int32_t count = 0;
  for (const svSnapshotFrame_t& frame : client->snapFrames) {
    if (frame.msgAckedTime > 0) {
      total += static_cast<int64_t>(frame.msgAckedTime) - frame.msgSentTime;
      count++;
    }
  }
  if (count == 0) {
    return PING_UNMEASURED;
  }
  const int64_t average = total / count;
  return average > PING_UNMEASURED ? PING_UNMEASURED : static_cast<int32_t>(average);
}

// Step 11; the game module reads the ping from its own client record. A free slot is
// passed over on its state alone: a slot record spans many pages, and touching three
// of them in each of 64 free slots every frame was a sixth of an idle server's time.
// Nothing reads a free slot's ping, and a slot taken is measured the frame after.
void measurePings() {
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE) {
      continue;
    }
    if (client->state != CS_ACTIVE || client->gameEntity == nullptr) {
      client->pingMsec = PING_UNMEASURED;
      continue;
    }
    if (client->gameEntity->link.serverFlags & SVF_BOTCLIENT) {
      client->pingMsec = 0;
      continue;
    }
    client->pingMsec = measuredPing(client);
    if (playerState_t* ps = SV_GameClientByNum(i)) {
      ps->moduleWords[0] = client->pingMsec;
    }
  }
}

// Step 15. Times are compared in 64 bits: sv_timeout comes from the operator.
void retireSilentClients() {
  svPersistent_t& s = svs();
  const int64_t dropPoint = static_cast<int64_t>(s.time) - 1000 * static_cast<int64_t>(svCvars().timeout->intValue);
  const int64_t zombiePoint =
      static_cast<int64_t>(s.time) - 1000 * static_cast<int64_t>(svCvars().zombietime->intValue);
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    // A slot is taken with its silence count cleared and its time set.
    if (client->state == CS_FREE) {
      continue;
    }
    if (client->lastHeardTime > s.time) {
      client->lastHeardTime = s.time;
    }
    if (client->state == CS_ZOMBIE && client->lastHeardTime < zombiePoint) {
      Com_PrintDevMessage("Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
      client->state = CS_FREE;
      continue;
    }
    if (client->state >= CS_CONNECTED && client->lastHeardTime < dropPoint) {
      client->silentFrameCount++;
      if (client->silentFrameCount > SILENT_FRAMES_BEFORE_DROP) {
        SV_DisconnectClient(client, "timed out");
        client->state = CS_FREE;
      }
      continue;
    }
    client->silentFrameCount = 0;
  }
}

// One pass of download blocks; the number sent.
int32_t sendDownloadPass() { return SV_SendDownloadBlocks(); }

}  // namespace

// ---- The frame loop's wait ------------------------------------------------------------

int32_t SV_MsecUntilFrame() {
  const cvar_t* fps = svCvars().fps;
  if (fps == nullptr) {
    return 1;
  }
  // The integer is clamped first: sv_fps 0 would turn an infinite quotient into an int.
  const auto frameMsec = static_cast<int32_t>(1000.0f / static_cast<float>(effectiveFps(fps->intValue)));
  const int32_t residual = svLevel().residualMsec;
  return residual > frameMsec ? 0 : frameMsec - residual;
}

int32_t SV_ClientSendDelay(svClient_t* client) {
  int32_t rate = client->rateBytes;
  const svCvars_t& cvars = svCvars();
  if (const cvar_t* maxRate = cvars.maxRate; maxRate->intValue != 0) {
    if (maxRate->intValue < MIN_RATE_LIMIT) {
      Cvar_AssignString("sv_MaxRate", "1000");
    }
    rate = rate < maxRate->intValue ? rate : maxRate->intValue;
  }
  if (const cvar_t* minRate = cvars.minRate; minRate->intValue != 0) {
    if (minRate->intValue < MIN_RATE_LIMIT) {
      Cvar_AssignString("sv_minRate", "1000");
    }
    rate = rate > minRate->intValue ? rate : minRate->intValue;
  }
  // A slot whose rate was never set (no user info yet) is not held back.
  if (rate <= 0) {
    return 0;
  }
  const int32_t headers =
      client->channel.remoteAddress.type == ADDR_IPV6 ? IPV6_HEADER_BYTES : IPV4_HEADER_BYTES;
  const int64_t size = static_cast<int64_t>(client->channel.lastSentSize) + headers;
  // timescale 0 (frozen time) or one below 1 / rate is legal: the divisor stays at
  // least 1, as the frame cannot repair timescale while paused or before it runs.
  const double scaled = static_cast<double>(rate) * cvars.timescale->floatValue;
  const int64_t divisor = scaled >= 1.0 ? (scaled < 1e12 ? static_cast<int64_t>(scaled) : INT64_C(1000000000000)) : 1;
  const int64_t rateMsec = size * 1000 / divisor;
  const int64_t elapsed = static_cast<int64_t>(Sys_ElapsedMsec()) - client->channel.lastSentTime;
  if (elapsed > rateMsec) {
    return 0;
  }
  const int64_t wait = rateMsec - elapsed;
  return wait > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wait);
}

int64_t svDownloadPassDelay(int32_t blocks, int32_t dlRate) {
  // sv_dlRate x 1024 overflows 32 bits from 2097152 on.
  const int64_t bytesPerSecond = static_cast<int64_t>(dlRate) * DL_BLOCK_BYTES;
  if (bytesPerSecond <= 0) {
    return 0;
  }
  return static_cast<int64_t>(blocks) * DL_BLOCK_BYTES * 1000 / bytesPerSecond;
}

int32_t SV_SendPendingTraffic() {
  const int32_t fragments = SV_SendQueuedFragments();
  int32_t timeVal = fragments >= 0 ? fragments : NOTHING_PENDING;
  const int32_t dlRate = svCvars().dlRate->intValue;
  if (dlRate == 0) {
    if (sendDownloadPass() > 0) {
      timeVal = 0;
    }
    return timeVal;
  }
  const int32_t now = Sys_ElapsedMsec();
  const int32_t untilPass = static_cast<int32_t>(static_cast<uint32_t>(frameState.nextDownloadPassTime) -
                                                 static_cast<uint32_t>(now));
  if (untilPass > 0) {
    return timeVal < untilPass + 1 ? timeVal : untilPass + 1;
  }
  const int32_t blocks = sendDownloadPass();
  if (blocks == 0) {
    return timeVal;
  }
  const int64_t spent = static_cast<int64_t>(Sys_ElapsedMsec()) - now;
  const int64_t delay = svDownloadPassDelay(blocks, dlRate);
  if (delay <= spent + 1) {
    frameState.nextDownloadPassTime = Sys_ElapsedMsec() + 1;
    return timeVal < 2 ? timeVal : 2;
  }
  frameState.nextDownloadPassTime = static_cast<int32_t>(now + delay);
  const int64_t wait = delay - spent;
  return timeVal < wait ? timeVal : static_cast<int32_t>(wait);
}

// ---- The server frame -------------------------------------------------------------------

void SV_AdvanceFrame(int32_t msec) {
  const svCvars_t& cvars = svCvars();
  if (cvars.killserver->intValue != 0) {
    SV_StopServer("Server was killed");
    Cvar_AssignString("sv_killserver", "0");
    return;
  }
  if (!svServerRunning()) {
    if (Sys_ProgramKind() == SYS_PROGRAM_DEDICATED) {
      svHostIdleSleep();
    }
    return;
  }
  // The counts of packet warnings held back go out even when no packet comes after.
  svFlushPacketWarnings();
  if (pausedFrame()) {
    return;
  }

  const int32_t fps = repairedFps();
  auto frameMsec = static_cast<int32_t>(static_cast<float>(1000 / fps) * cvars.timescale->floatValue);
  // timescale 0 or tiny: frames of 1 ms, and timescale stays as the operator set it.
  if (frameMsec < 1) {
    frameMsec = 1;
  }

  svLevel_t& level = svLevel();
  svPersistent_t& s = svs();
  level.residualMsec += msec;
  const bool dedicated = Cvar_ReadInteger("dedicated") != 0;
  if (!dedicated) {
    SV_BotStartFrame(level.levelTime + level.residualMsec);
  }

  if (restartedForWrap()) {
    return;
  }
  if (level.restartDueTime != 0 && level.restartDueTime <= level.levelTime) {
    level.restartDueTime = 0;
    Cbuf_AddText("map_restart 0\n");
    return;
  }
  publishChangedInfo();

  const bool speeds = cvars.speeds->intValue != 0;
  const int32_t gameStart = speeds ? Sys_ElapsedMsec() : 0;
  measurePings();
  if (dedicated) {
    SV_BotStartFrame(level.levelTime);
  }
  while (level.residualMsec >= frameMsec) {
    level.residualMsec -= frameMsec;
    s.time += frameMsec;
    level.levelTime += frameMsec;
    if (vm_t* game = svGameModule()) {
      VM_Call(game, GMOD_RUN_FRAME, level.levelTime);
    }
  }
  if (speeds) {
    svHostSetGameMsec(Sys_ElapsedMsec() - gameStart);
  }

  retireSilentClients();
  SV_DistributeSnapshots();
  SV_SendHeartbeats(SV_SECOND_MASTER_PROTOCOL);
}
