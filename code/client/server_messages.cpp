// The server's sequenced messages: the reliable acknowledge, then operations up to
// svc_EOF. The game state fills the configstring pool and the entity baselines, the
// reliable server commands fill their ring, and the system info configures the
// client for this server. Every field is checked against the ring or table it
// indexes; a message that does not read is a drop error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/kstring.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/delta.h"
#include "server/server.h"

namespace {

// Reads one sequenced server message from front to back and hands each operation to its reader.
// CL_ParseServerMessage settles the reliable acknowledge, then takes operation bytes until
// svc_EOF; a gamestate has an inner loop that ends at an svc_EOF of its own. parseGamestate wipes
// the level state, refills the configstring pool and the baselines, and only then calls
// CL_ApplySystemInfo, which finds its text through CL_ConfigString. An overrun is noticed after
// the reads, by comparing readOffset with size.
constexpr const char* OPERATION_NAMES[] = {
    "svc_bad",      "svc_nop",      "svc_gamestate", "svc_configstring", "svc_baseline", "svc_serverCommand",
    "svc_download", "svc_snapshot", "svc_EOF",       "svc_voipSpeex",    "svc_voipOpus",  nullptr,
};
// Leaves out the closing nullptr: operation 10 prints as svc_voipOpus, while 11 is reported as a
// bad command.
constexpr int32_t NAMED_OPERATIONS = 11;

void readPastEnd() { Com_RaiseError(ERRKIND_DROP, "CL_ParseServerMessage: read past end of server message"); }

// Both fields are read before the duplicate test, so a repeated command is still consumed and the
// next operation byte is found in its place. The low bits of the sequence choose the slot: with 64
// slots, command 70 goes to slot 6 and replaces command 6.
void storeServerCommand(msg_t* msg) {
  clientLink_t& link = clLink();
  const int32_t sequence = MSG_ReadInt32(msg);
  const char* text = MSG_ReadText(msg);
  if (msg->readOffset > msg->size) {
    readPastEnd();
  }
  if (sequence <= link.serverCommandSequence) {
    return;  // a duplicate of one already stored
  }
  // A sequence far ahead would skip slots the client still has to execute; the ring
  // keeps the newest 64 in any case, so storing is safe.
  K_strncpyz(link.serverCommands[sequence & RELIABLE_MASK], text, MAX_STRING_CHARS);
  link.serverCommandSequence = sequence;
}

void parseGamestate(msg_t* msg) {
  clientLink_t& link = clLink();
  clientLevel_t& level = clLevel();
  link.connectPacketCount = 0;
  // An automatic recording ends with its level, not with the next one's load.
  if (link.demoRecording && Cvar_ReadInteger("cl_autoRecordDemo") != 0) {
    CL_EndDemoRecording();
  }
  // Must come before the loop: an offset of 0 has to mean "not sent", so nothing of the old level
  // may remain.
  CL_ResetGameState();
  // Commands up to this number count as already stored; storeServerCommand drops them as
  // duplicates.
  link.serverCommandSequence = MSG_ReadInt32(msg);
  gamestate_t& gs = level.gameState;
  // Byte 0 of the pool stays an empty text, which frees offset 0 to mean an unset configstring. A
  // first text "abc" goes to offset 1, takes 4 bytes with its terminator and moves dataCount to 5.
  gs.dataCount = 1;
  for (;;) {
    const int32_t op = MSG_ReadUint8(msg);
    if (op == svc_EOF) {
      break;
    }
    if (op == svc_configstring) {
      const int32_t index = MSG_ReadInt16(msg);
      if (index < 0 || index >= MAX_CONFIGSTRINGS) {
        Com_RaiseError(ERRKIND_DROP, "configstring > MAX_CONFIGSTRINGS");
      }
      const char* text = MSG_ReadLargeText(msg);
      const int32_t length = static_cast<int32_t>(std::strlen(text));
      // The 1 is the terminator. An index sent twice keeps the later offset, but the earlier text
      // still takes up its room.
      if (gs.dataCount + length + 1 > MAX_GAMESTATE_CHARS) {
        Com_RaiseError(ERRKIND_DROP, "MAX_GAMESTATE_CHARS exceeded");
      }
      gs.offsets[index] = gs.dataCount;
      std::memcpy(gs.stringData + gs.dataCount, text, static_cast<size_t>(length) + 1);
      gs.dataCount += length + 1;
    } else if (op == svc_baseline) {
      const int32_t number = MSG_ReadBitField(msg, GENTITYNUM_BITS);
      if (number < 0 || number >= MAX_GENTITIES) {
        Com_RaiseError(ERRKIND_DROP, "Baseline number out of range: %i", number);
      }
      // Read without a base; the result is itself the base for an entity that a snapshot's old
      // frame lacks.
      MSG_ReadEntityDelta(msg, nullptr, &level.entityBaselines[number], number);
    } else {
      Com_RaiseError(ERRKIND_DROP, "CL_ParseGamestate: bad command byte");
    }
    if (msg->readOffset > msg->size) {
      readPastEnd();
    }
  }
  link.clientNum = MSG_ReadInt32(msg);
  link.checksumFeed = MSG_ReadInt32(msg);
  if (msg->readOffset > msg->size) {
    readPastEnd();
  }
  if (link.clientNum < 0 || link.clientNum >= MAX_CLIENT_SLOTS) {
    Com_RaiseError(ERRKIND_DROP, "CL_ParseServerMessage: Illegible server message");
  }
  // Copied before CL_ApplySystemInfo can replace fs_game, since savedGameDir needs the old value.
  char oldGame[64];
  Cvar_ReadStringInto("fs_game", oldGame, sizeof(oldGame));
  const char* serverInfo = CL_ConfigString(0);
  link.downloadPermission = std::atoi(Info_ValueForKey(serverInfo, "sv_allowDownload"));
  K_strncpyz(link.downloadURL, Info_ValueForKey(serverInfo, "sv_dlURL"), sizeof(link.downloadURL));
  CL_ApplySystemInfo();
  clientPersistent_t& persistent = clPersistent();
  // Only the first change is recorded: while gameDirChanged is set, another gamestate leaves
  // savedGameDir alone.
  if (!persistent.gameDirChanged && (Cvar_ReadFlags("fs_game") & CVAR_MODIFIED) != 0) {
    persistent.gameDirChanged = 1;
    K_strncpyz(persistent.savedGameDir, oldGame, sizeof(persistent.savedGameDir));
  }
  FS_RestartIfNeeded(link.checksumFeed, 0);
  CL_BeginPakDownloads();
  Cvar_AssignString("cl_paused", "0");
}

// The operation byte is already read, so 1 is taken off to show where it began: readOffset 13
// prints as 12.
void trace(const msg_t* msg, const char* text) {
  if (clCvars().shownet->intValue >= 2) {
    Com_PrintMessage("%3i:%s\n", msg->readOffset - 1, text);
  }
}

}  // namespace

void CL_ResetGameState() { std::memset(&clLevel(), 0, sizeof(clientLevel_t)); }

// Gives an empty text, not null, for a bad index or a configstring that was not sent. Other
// results point into the pool, which CL_ResetGameState wipes.
const char* CL_ConfigString(int32_t index) {
  const gamestate_t& gs = clLevel().gameState;
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    return "";
  }
  const int32_t offset = gs.offsets[index];
  return (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) ? "" : gs.stringData + offset;
}

void CL_ApplySystemInfo() {
  clientLink_t& link = clLink();
  clientLevel_t& level = clLevel();
  const char* systemInfo = CL_ConfigString(CONFIG_SYSTEMINFO);
  level.serverId = std::atoi(Info_ValueForKey(systemInfo, "sv_serverid"));
  link.voipEnabled = link.legacyProtocol ? 0 : (K_CompareNoCase(Info_ValueForKey(systemInfo, "sv_voipProtocol"), "opus") == 0);
  // A demo takes only the server id and the voice setting; its system info changes no cvars and no
  // pak lists.
  if (link.demoPlaying) {
    return;
  }
  clientPersistent_t& persistent = clPersistent();
  persistent.cheatServer = std::atoi(Info_ValueForKey(systemInfo, "sv_cheats"));
  if (persistent.cheatServer == 0) {
    Cvar_ResetCheatVariables();
  }
  // The four lists are copied first: the info reader's result is shared.
  char paks[BIG_INFO_STRING];
  char pakNames[BIG_INFO_STRING];
  K_strncpyz(paks, Info_ValueForKey(systemInfo, "sv_paks"), sizeof(paks));
  K_strncpyz(pakNames, Info_ValueForKey(systemInfo, "sv_pakNames"), sizeof(pakNames));
  FS_SetServerLoadedPaks(paks, pakNames);
  K_strncpyz(paks, Info_ValueForKey(systemInfo, "sv_referencedPaks"), sizeof(paks));
  K_strncpyz(pakNames, Info_ValueForKey(systemInfo, "sv_referencedPakNames"), sizeof(pakNames));
  FS_SetServerReferencedPaks(paks, pakNames);

  bool gameSet = false;
  const char* cursor = systemInfo;
  char key[BIG_INFO_STRING];
  char value[BIG_INFO_STRING];
  while (*cursor != '\0') {
    const char* before = cursor;
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    if (cursor == before) {
      break;
    }
    if (key[0] == '\0') {
      continue;
    }
    if (K_CompareNoCase(key, "fs_game") == 0) {
      // A refused name leaves gameSet false, so the step after the loop clears fs_game as if the
      // server had sent none.
      if (FS_GameDirNameInvalid(value)) {
        Com_PrintMessage("^3WARNING: Server sent invalid fs_game value %s\n", value);
        continue;
      }
      gameSet = true;
    }
    // An unknown name is created with CVAR_SERVER_CREATED, and that flag is what lets a later
    // system info change it. An existing cvar without one of the listed flags or names keeps its
    // value.
    const int32_t flags = Cvar_ReadFlags(key);
    if (flags == CVAR_NONEXISTENT) {
      Cvar_Get(key, value, CVAR_SERVER_CREATED | CVAR_ROM);
    } else if ((flags & (CVAR_IN_SYSTEMINFO | CVAR_SERVER_CREATED | CVAR_USER_CREATED)) != 0 ||
               K_CompareNoCase(key, "g_synchronousClients") == 0 || K_CompareNoCase(key, "pmove_fixed") == 0 ||
               K_CompareNoCase(key, "pmove_msec") == 0) {
      Cvar_AssignStringFromModule(key, value);
    } else {
      Com_PrintMessage("^3WARNING: server is not allowed to set %s=%s\n", key, value);
    }
  }
  if (!gameSet && Cvar_ReadString("fs_game")[0] != '\0') {
    Cvar_SetWithForce("fs_game", "", 1);
  }
  // Read last, because the loop may just have set sv_pure.
  persistent.pureServer = Cvar_ReadInteger("sv_pure");
}

void CL_ParseServerMessage(msg_t* msg) {
  clientLink_t& link = clLink();
  const int32_t shownet = clCvars().shownet->intValue;
  if (shownet == 1) {
    Com_PrintMessage("%i ", msg->size);
  } else if (shownet >= 2) {
    Com_PrintMessage("------------------\n");
  }
  MSG_SelectBitstream(msg);
  int32_t acknowledge = MSG_ReadInt32(msg);
  // Neither an ancient acknowledge (the ring would resend commands long replaced)
  // nor one above what was sent (the count of unacknowledged commands would go
  // negative and the queue never overflow) is believed.
  if (acknowledge < link.reliableSequence - MAX_RELIABLE_COMMANDS || acknowledge > link.reliableSequence) {
    acknowledge = link.reliableSequence;
  }
  link.reliableAcknowledge = acknowledge;
  for (;;) {
    if (msg->readOffset > msg->size) {
      readPastEnd();
    }
    const int32_t op = MSG_ReadUint8(msg);
    if (op == svc_EOF) {
      trace(msg, "END OF MESSAGE");
      return;
    }
    if (shownet >= 2) {
      if (op < 0 || op >= NAMED_OPERATIONS) {
        Com_PrintMessage("%3i:BAD CMD %i\n", msg->readOffset - 1, op);
      } else {
        trace(msg, OPERATION_NAMES[op]);
      }
    }
    switch (op) {
      case svc_nop:
        break;
      case svc_serverCommand:
        storeServerCommand(msg);
        break;
      case svc_gamestate:
        parseGamestate(msg);
        break;
      case svc_snapshot:
        CL_ParseSnapshot(msg);
        break;
      case svc_download:
        CL_ParseDownload(msg);
        break;
      case svc_voipSpeex:
        // The older codec is not played: its messages are only read past.
        CL_ReadVoipPacket(msg, 1);
        break;
      case svc_voipOpus:
        // With voice off the packet is still read past; otherwise its bytes would be taken for
        // operations.
        CL_ReadVoipPacket(msg, clLink().voipEnabled == 0 ? 1 : 0);
        break;
      default:
        // svc_configstring and svc_baseline end here too, as they are accepted only inside a
        // gamestate.
        Com_RaiseError(ERRKIND_DROP, "CL_ParseServerMessage: Illegible server message");
    }
  }
}
