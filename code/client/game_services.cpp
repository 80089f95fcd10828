// The client's answers to the client-game module's requests for snapshots, user
// commands and the server's reliable commands (with split configuration strings put
// together and changed ones applied to the game state), and the module's clock:
// the server time it draws, the tuned offset to the server's clock, and the step to
// CONN_ACTIVE on the first snapshot that counts.
// May call: the core (commands, cvars, printing, errors), and the client's records.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "client_testing.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"

namespace {

constexpr int32_t SNAPFLAG_NOT_ACTIVE = 2;
constexpr int32_t MAX_TIME_NUDGE = 30;
constexpr int32_t RESET_TIME_GAP = 500;
constexpr int32_t FAST_ADJUST_GAP = 100;

struct cgameServicesState_t {
  // Split configuration strings are put together here: "cs <index> "<text>"".
  char bigConfigString[BIG_INFO_STRING];
  // The game state as it was before a change, while it is built again.
  gamestate_t previous;
};

cgameServicesState_t services;

// Clock sums of the server's times and the local one, which a server may send
// anywhere in the int32 range: they wrap as the clocks do instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Commands a module may hand back to the engine, compared in this order.
void serverDisconnected() {
  if (Cmd_ArgCount() >= 2) {
    Com_RaiseError(ERRKIND_SERVER_DISCONNECT, "Server disconnected - %s", Cmd_ArgAt(1));
  }
  Com_RaiseError(ERRKIND_SERVER_DISCONNECT, "Server disconnected");
}

}  // namespace

const char* CL_BigConfigStringForTests() { return services.bigConfigString; }

// ---- Snapshots and user commands --------------------------------------------------------

int32_t CL_GetSnapshot(int32_t snapshotNumber, snapshot_t* out) {
  const clientLevel_t& level = clLevel();
  if (snapshotNumber > level.snap.messageNum) {
    Com_RaiseError(ERRKIND_DROP, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
  }
  // In 64 bits: a module's most negative numbers must not wrap into the ring's range.
  if (int64_t{level.snap.messageNum} - snapshotNumber >= PACKET_BACKUP) {
    return 0;
  }
  const clFrame_t& frame = level.snapshots[snapshotNumber & PACKET_MASK];
  if (!frame.valid) {
    return 0;
  }
  if (int64_t{level.parseEntitiesNum} - frame.firstParseEntity > MAX_PARSE_ENTITIES - 1) {
    return 0;
  }
  out->snapshotFlags = frame.snapFlags;
  out->ping = frame.ping;
  out->serverTime = frame.serverTime;
  std::memcpy(out->areamask, frame.areaMask, sizeof(out->areamask));
  out->playerState = frame.playerState;
  out->lastServerCommand = frame.serverCommandNum;
  int32_t count = frame.entityCount;
  if (count > MAX_SNAPSHOT_ENTITIES) {
    Com_PrintDevMessage("CL_GetSnapshot: truncated %i entities to %i\n", count, MAX_SNAPSHOT_ENTITIES);
    count = MAX_SNAPSHOT_ENTITIES;
  }
  count = count < 0 ? 0 : count;
  out->entityCount = count;
  for (int32_t i = 0; i < count; i++) {
    out->entities[i] = level.parseEntities[(frame.firstParseEntity + i) & PARSE_ENTITIES_MASK];
  }
  return 1;
}

int32_t CL_GetUserCmd(int32_t commandNumber, userCmd_t* out) {
  const clientLevel_t& level = clLevel();
  if (commandNumber > level.cmdNumber) {
    Com_RaiseError(ERRKIND_DROP, "CL_GetUserCmd: %i >= %i", commandNumber, level.cmdNumber);
  }
  if (commandNumber <= int64_t{level.cmdNumber} - USERCMD_RING_SIZE) {
    return 0;
  }
  *out = level.cmds[commandNumber & USERCMD_MASK];
  return 1;
}

// ---- Reliable server commands --------------------------------------------------------------

int32_t CL_GetServerCommand(int32_t commandNumber) {
  clientLink_t& link = clLink();
  if (commandNumber <= int64_t{link.serverCommandSequence} - MAX_RELIABLE_COMMANDS) {
    if (link.demoPlaying) {
      return 0;
    }
    Com_RaiseError(ERRKIND_DROP, "CL_GetServerCommand: a reliable command was cycled out");
  }
  if (commandNumber > link.serverCommandSequence) {
    Com_RaiseError(ERRKIND_DROP, "CL_GetServerCommand: requested a command not received");
  }
  link.lastExecutedServerCommand = commandNumber;
  const char* text = link.serverCommands[commandNumber & RELIABLE_MASK];
  Com_PrintDevMessage("serverCommand: %i : %s\n", commandNumber, text);
  Cmd_Tokenize(text);

  char* big = services.bigConfigString;
  for (;;) {
    const char* name = Cmd_ArgAt(0);
    if (std::strcmp(name, "disconnect") == 0) {
      serverDisconnected();
    }
    if (std::strcmp(name, "bcs0") == 0) {
      std::snprintf(big, BIG_INFO_STRING, "cs %s \"%s", Cmd_ArgAt(1), Cmd_ArgAt(2));
      return 0;
    }
    if (std::strcmp(name, "bcs1") == 0) {
      const char* part = Cmd_ArgAt(2);
      if (std::strlen(big) + std::strlen(part) > BIG_INFO_STRING - 1) {
        Com_RaiseError(ERRKIND_DROP, "bcs exceeded BIG_INFO_STRING");
      }
      std::strcat(big, part);
      return 0;
    }
    if (std::strcmp(name, "bcs2") == 0) {
      const char* part = Cmd_ArgAt(2);
      if (std::strlen(big) + std::strlen(part) + 1 > BIG_INFO_STRING - 1) {
        Com_RaiseError(ERRKIND_DROP, "bcs exceeded BIG_INFO_STRING");
      }
      std::strcat(big, part);
      std::strcat(big, "\"");
      text = big;
      Cmd_Tokenize(text);
      continue;
    }
    break;
  }

  const char* name = Cmd_ArgAt(0);
  if (std::strcmp(name, "cs") == 0) {
    CL_ConfigstringModified();
    // Applying the system information may have tokenized other text.
    Cmd_Tokenize(text);
    return 1;
  }
  if (std::strcmp(name, "map_restart") == 0) {
    // The console's notify times are cleared here once the console exists.
    Cmd_Tokenize(text);
    std::memset(clLevel().cmds, 0, sizeof(clLevel().cmds));
    return 1;
  }
  if (std::strcmp(name, "clientLevelShot") == 0) {
    // Only a local server may have the client take the level shot.
    if (Cvar_ReadInteger("sv_running") == 0) {
      return 0;
    }
    Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
    return 1;
  }
  return 1;
}

void CL_ConfigstringModified() {
  const int32_t index = std::atoi(Cmd_ArgAt(1));
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    Com_RaiseError(ERRKIND_DROP, "CL_ConfigstringModified: bad index %i", index);
  }
  // Copied: the join's text lives only until the next tokenize or join.
  char changed[BIG_INFO_STRING];
  K_strncpyz(changed, Cmd_JoinArgsFrom(2), sizeof(changed));
  if (std::strcmp(changed, CL_ConfigString(index)) == 0) {
    return;
  }
  gamestate_t& gs = clLevel().gameState;
  gamestate_t& old = services.previous;
  old = gs;
  std::memset(&gs, 0, sizeof(gs));
  gs.dataCount = 1;
  for (int32_t i = 0; i < MAX_CONFIGSTRINGS; i++) {
    const char* text = changed;
    if (i != index) {
      const int32_t offset = old.offsets[i];
      text = (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) ? "" : old.stringData + offset;
    }
    if (text[0] == 0) {
      continue;
    }
    const int32_t length = static_cast<int32_t>(strnlen(text, MAX_GAMESTATE_CHARS));
    if (gs.dataCount + length + 1 > MAX_GAMESTATE_CHARS) {
      Com_RaiseError(ERRKIND_DROP, "MAX_GAMESTATE_CHARS exceeded");
    }
    gs.offsets[i] = gs.dataCount;
    std::memcpy(gs.stringData + gs.dataCount, text, static_cast<size_t>(length));
    gs.stringData[gs.dataCount + length] = 0;
    gs.dataCount += length + 1;
  }
  if (index == CONFIG_SYSTEMINFO) {
    CL_ApplySystemInfo();
  }
}

// ---- The module's clock -------------------------------------------------------------------

void CL_OnFirstSnapshot() {
  clientLevel_t& level = clLevel();
  clLink().state = CONN_ACTIVE;
  level.serverTimeDelta = wrapSub(level.snap.serverTime, clHost().realTime);
  level.oldServerTime = level.snap.serverTime;
  clDemo().timedemoBaseTime = level.snap.serverTime;
  const char* action = Cvar_ReadString("activeAction");
  if (action[0] != 0) {
    Cbuf_AddText(action);
    Cvar_AssignString("activeAction", "");
  }
  // The positional-audio link is set up here once the client has it.
  CL_VoiceSetup();
}

void CL_TuneServerTimeDelta() {
  clientLevel_t& level = clLevel();
  level.newSnapshots = 0;
  if (clLink().demoPlaying) {
    return;
  }
  const bool show = Cvar_ReadInteger("cl_showTimeDelta") != 0;
  const int32_t newDelta = wrapSub(level.snap.serverTime, clHost().realTime);
  const int64_t gap = int64_t{newDelta} - level.serverTimeDelta;
  const int64_t distance = gap < 0 ? -gap : gap;
  if (distance > RESET_TIME_GAP) {
    level.serverTimeDelta = newDelta;
    level.oldServerTime = level.snap.serverTime;
    level.serverTime = level.snap.serverTime;
    if (show) {
      Com_PrintMessage("<RESET> ");
    }
  } else if (distance > FAST_ADJUST_GAP) {
    if (show) {
      Com_PrintMessage("<FAST> ");
    }
    level.serverTimeDelta = static_cast<int32_t>((int64_t{level.serverTimeDelta} + newDelta) >> 1);
  } else {
    // Slow drift only at normal speed: a scaled clock would be chased forever.
    const float timescale = Cvar_ReadFloat("timescale");
    if (timescale == 0.0f || timescale == 1.0f) {
      if (level.extrapolatedSnapshot) {
        level.extrapolatedSnapshot = 0;
        level.serverTimeDelta = wrapSub(level.serverTimeDelta, 2);
      } else {
        level.serverTimeDelta = wrapAdd(level.serverTimeDelta, 1);
      }
    }
  }
  if (show) {
    Com_PrintMessage("%i ", level.serverTimeDelta);
  }
}

void CL_SetCGameTime() {
  clientLink_t& link = clLink();
  clientLevel_t& level = clLevel();
  if (link.state != CONN_PRIMED && link.state != CONN_ACTIVE) {
    return;
  }
  if (link.state == CONN_PRIMED) {
    if (link.demoPlaying) {
      // The first frame after the demo started only notes that it went by.
      clientDemo_t& demo = clDemo();
      if (!demo.firstFrameSkipped) {
        demo.firstFrameSkipped = 1;
        return;
      }
      CL_ReadDemoMessage();
    }
    if (level.newSnapshots) {
      level.newSnapshots = 0;
      if ((level.snap.snapFlags & SNAPFLAG_NOT_ACTIVE) == 0) {
        CL_OnFirstSnapshot();
      }
    }
    if (link.state != CONN_ACTIVE) {
      return;
    }
  }
  if (!level.snap.valid) {
    Com_RaiseError(ERRKIND_DROP, "CL_SetCGameTime: !cl.snap.valid");
  }
  if (Cvar_ReadInteger("sv_paused") != 0 && CL_CheckPaused() && Cvar_ReadInteger("sv_running") != 0) {
    return;
  }
  if (level.snap.serverTime < level.oldFrameServerTime) {
    Com_RaiseError(ERRKIND_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
  }
  level.oldFrameServerTime = level.snap.serverTime;

  const bool demoPlaying = link.demoPlaying != 0;
  if (!(demoPlaying && Cvar_ReadInteger("cl_freezeDemo") != 0)) {
    int32_t nudge = Cvar_ReadInteger("cl_timeNudge");
    nudge = nudge < -MAX_TIME_NUDGE ? -MAX_TIME_NUDGE : (nudge > MAX_TIME_NUDGE ? MAX_TIME_NUDGE : nudge);
    const int32_t unnudged = wrapAdd(clHost().realTime, level.serverTimeDelta);
    level.serverTime = wrapSub(unnudged, nudge);
    if (level.serverTime < level.oldServerTime) {
      level.serverTime = level.oldServerTime;
    }
    level.oldServerTime = level.serverTime;
    if (int64_t{unnudged} >= int64_t{level.snap.serverTime} - 5) {
      level.extrapolatedSnapshot = 1;
    }
  }
  if (level.newSnapshots) {
    CL_TuneServerTimeDelta();
  }
  if (!demoPlaying) {
    return;
  }
  // A timedemo plays a frame every 50 ms of server time, as fast as frames come.
  if (Cvar_ReadInteger("timedemo") != 0) {
    clientDemo_t& demo = clDemo();
    CL_NoteTimedemoFrame(Com_ElapsedMsec());
    level.serverTime = static_cast<int32_t>(static_cast<uint32_t>(demo.timedemoBaseTime) +
                                            static_cast<uint32_t>(demo.timedemoFrames) * 50u);
  }
  while (int64_t{level.serverTime} >= int64_t{level.snap.serverTime}) {
    CL_ReadDemoMessage();
    if (link.state != CONN_ACTIVE) {
      return;
    }
  }
}
