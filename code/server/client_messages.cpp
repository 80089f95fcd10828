// Client messages: the acknowledges and server-id window, reliable client commands
// with flood protection and the client command table, the user-command block and the
// game's client-think entry, and the pure check ("cp", "vdr").
// May call: the core (commands, cvars, printing, string helpers), the file system
// (pure checksums, download handles), the network layer (messages, delta coding), the
// VM (the game's command and think entries), and the server's slot, connection and
// channel code.
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"
#include "net/delta.h"
#include "net/msg.h"
#include "server_internal.h"

namespace {

// Snapshots older than this many messages are no delta base.
constexpr int32_t MAX_DELTA_AGE = 28;
constexpr int32_t MAX_PURE_CHECKSUMS = 1024;
constexpr int32_t FLOOD_INTERVAL_MSEC = 1000;
constexpr int32_t GAMESTATE_RESEND_MSEC = 1000;

// The pure check's two checksum lists: too large for a small stack.
struct svClientMessagesState_t {
  int32_t theirChecksums[MAX_COMMAND_ARGS];
  int32_t ourChecksums[MAX_PURE_CHECKSUMS];
};

svClientMessagesState_t messages;

struct svClientCommand_t {
  const char* name;
  void (*handler)(svClient_t* client);
};

constexpr auto clientCommands = std::to_array<svClientCommand_t>({
    {"userinfo", SV_ClientUserinfo_f},
    {"disconnect", SV_ClientQuit_f},
    {"cp", SV_CheckPureChecksums_f},
    {"vdr", SV_ClearPureState_f},
    {"download", SV_StartDownload_f},
    {"nextdl", SV_AckDownloadBlock_f},
    {"stopdl", SV_AbortDownload_f},
    {"donedl", SV_DownloadFinished_f},
    {"voip", SV_VoipCommand_f},
});
static_assert(clientCommands.size() == 9, "a client command added or removed");

// Reads the reliable commands; false when the rest of the message is not to be read
// (end of message, a drop), else the op byte that ended them.
bool readClientCommands(svClient_t* client, msg_t* msg, int32_t* opOut) {
  for (;;) {
    const int32_t op = MSG_ReadUint8(msg);
    if (op == clo_EOF) {
      return false;
    }
    if (op != clo_clientCommand) {
      *opOut = op;
      return true;
    }
    const int32_t seq = MSG_ReadInt32(msg);
    char text[MAX_RELIABLE_COMMAND_CHARS];
    K_strncpyz(text, MSG_ReadText(msg), sizeof(text));
    if (seq > client->clientCmdSeq) {
      Com_PrintDevMessage("clientCommand: %s : %i : %s\n", client->playerName, seq, text);
      const int64_t missing = static_cast<int64_t>(seq) - client->clientCmdSeq - 1;
      if (missing > 0) {
        Com_PrintMessage("Client %s lost %i clientCommands\n", client->playerName, static_cast<int32_t>(missing));
        SV_DisconnectClient(client, "Lost reliable commands");
        return false;
      }
      int32_t clientOk = 1;
      if (svCvars().clRunning->intValue == 0 && client->state == CS_ACTIVE &&
          svCvars().floodProtect->intValue != 0 && svs().time < client->cmdFloodUntil) {
        clientOk = 0;
      }
      client->cmdFloodUntil = svs().time + FLOOD_INTERVAL_MSEC;
      SV_RunClientCommand(client, text, clientOk);
      client->clientCmdSeq = seq;
      K_strncpyz(client->clientCmdText, text, sizeof(client->clientCmdText));
    }
    if (client->state == CS_ZOMBIE) {
      return false;
    }
  }
}

}  // namespace

// ---- The message ------------------------------------------------------------------------

void SV_ProcessClientMessage(svClient_t* client, msg_t* msg) {
  MSG_SelectBitstream(msg);
  const int32_t serverId = MSG_ReadInt32(msg);
  const int32_t acknowledge = MSG_ReadInt32(msg);
  if (acknowledge < 0) {
    return;
  }
  // A message the server has not sent cannot have arrived: such an acknowledge would
  // make a future frame a delta base and fake a lost game state.
  if (acknowledge >= client->channel.outgoingSequence) {
    svPacketWarning(SVW_UNSENT_ACK, "%s : acknowledge %i of an unsent message, ignored\n", client->playerName,
                    acknowledge);
    return;
  }
  client->ackedMessageNum = acknowledge;

  client->relCmdAcked = MSG_ReadInt32(msg);
  // The client's number is any 32-bit word: the distance is taken without overflow.
  if (static_cast<uint32_t>(client->relCmdSeq) - static_cast<uint32_t>(client->relCmdAcked) >
      static_cast<uint32_t>(RELIABLE_RING_SIZE - 1)) {
    client->relCmdAcked = client->relCmdSeq;
    return;
  }

  svLevel_t& level = svLevel();
  if (serverId != level.serverId) {
    const bool downloading = client->dlName[0] != '\0' || std::strstr(client->clientCmdText, "nextdl") != nullptr;
    if (!downloading) {
      if (serverId >= level.previousServerId && serverId < level.serverId) {
        svPacketWarning(SVW_OUTDATED_MESSAGE, "%s : ignoring pre map_restart / outdated client message\n",
                        client->playerName);
      } else if (client->state != CS_ACTIVE && client->ackedMessageNum > client->gamestateSentSeq &&
                 static_cast<int64_t>(svs().time) >= client->gamestateResendUntil) {
        // At most one game state a second: a client that keeps sending a wrong id
        // would otherwise get a whole game state for every round trip.
        svPacketWarning(SVW_GAMESTATE_RESEND, "%s : dropped gamestate, resending\n", client->playerName);
        client->gamestateResendUntil = svs().time + GAMESTATE_RESEND_MSEC;
        SV_SendClientGameState(client);
      }
      return;
    }
  } else if (client->restartTimeBase != 0) {
    Com_PrintDevMessage("%s acknowledged gamestate\n", client->playerName);
    client->restartTimeBase = 0;
  }

  int32_t op = 0;
  if (!readClientCommands(client, msg, &op)) {
    return;
  }
  if (op == clo_voipSpeex) {
    SV_RelayClientVoip(client, msg, 1);
    op = MSG_ReadUint8(msg);
  }
  if (op == clo_voipOpus) {
    SV_RelayClientVoip(client, msg, 0);
    op = MSG_ReadUint8(msg);
  }
  if (op == clo_move) {
    SV_ReadUserMoves(client, msg, 1);
  } else if (op == clo_moveNoDelta) {
    SV_ReadUserMoves(client, msg, 0);
  } else if (op != clo_EOF) {
    svPacketWarning(SVW_BAD_COMMAND_BYTE, "WARNING: bad command byte for client %i\n", svSlotNumber(client));
  }
}

void SV_RunClientCommand(svClient_t* client, const char* text, int32_t clientOk) {
  Cmd_Tokenize(text);
  const char* word = Cmd_ArgAt(0);
  for (const svClientCommand_t& command : clientCommands) {
    if (std::strcmp(word, command.name) == 0) {
      command.handler(client);
      return;
    }
  }
  if (!clientOk) {
    svPacketWarning(SVW_CLIENT_TEXT_IGNORED, "client text ignored for %s: %s\n", client->playerName, word);
    return;
  }
  if (svLevel().state == SVSTATE_GAME && client->state >= CS_PRIMED) {
    if (vm_t* game = svGameModule()) {
      Cmd_SanitizeArgs();
      VM_Call(game, GMOD_CLIENT_COMMAND, svSlotNumber(client));
    }
  }
}

// ---- User commands -----------------------------------------------------------------

void SV_ReadUserMoves(svClient_t* client, msg_t* msg, int32_t delta) {
  const int64_t age = static_cast<int64_t>(client->channel.outgoingSequence) - client->ackedMessageNum;
  client->deltaBaseMessage = (delta && age > 0 && age <= MAX_DELTA_AGE) ? client->ackedMessageNum : -1;

  const int32_t count = MSG_ReadUint8(msg);
  if (count < 1) {
    svPacketWarning(SVW_NO_MOVES, "cmdCount < 1\n");
    return;
  }
  if (count > MAX_PACKET_USERCMDS) {
    svPacketWarning(SVW_TOO_MANY_MOVES, "cmdCount > MAX_PACKET_USERCMDS\n");
    return;
  }
  const int32_t key = svLevel().checksumFeed ^ client->ackedMessageNum ^
                      MSG_ComputeStringKey(client->relCmdRing[client->relCmdAcked & (RELIABLE_RING_SIZE - 1)], 32);
  userCmd_t cmds[MAX_PACKET_USERCMDS];
  userCmd_t previous{};
  for (int32_t i = 0; i < count; i++) {
    MSG_ReadKeyedUserCmdDelta(msg, key, &previous, &cmds[i]);
    previous = cmds[i];
  }
  if (age > 0 && age <= SNAPSHOT_BACKUP) {
    client->snapFrames[client->ackedMessageNum & (SNAPSHOT_BACKUP - 1)].msgAckedTime = svs().time;
  }

  const bool pure = svCvars().pure->intValue != 0;
  if (pure && !client->pureVerified && !client->pureReplyReceived) {
    // Once per game state: after a "vdr" the moves wait for the next "cp".
    if (client->state == CS_ACTIVE && !client->pureAnsweredOrResent) {
      Com_PrintDevMessage("%s: didn't get cp command, resending gamestate\n", client->playerName);
      SV_SendClientGameState(client);
      client->pureAnsweredOrResent = 1;
    }
    return;
  }
  if (client->state == CS_PRIMED) {
    SV_ActivateClient(client, &cmds[0]);
  }
  if (pure && !client->pureVerified) {
    SV_DisconnectClient(client, "Cannot validate pure client!");
    return;
  }
  if (client->state != CS_ACTIVE) {
    client->deltaBaseMessage = -1;
    return;
  }
  const int32_t lastTime = cmds[count - 1].serverTime;
  for (int32_t i = 0; i < count; i++) {
    if (cmds[i].serverTime > lastTime || cmds[i].serverTime <= client->latestUserCmd.serverTime) {
      continue;
    }
    SV_RunClientThink(client, &cmds[i]);
  }
}

void SV_RunClientThink(svClient_t* client, const userCmd_t* cmd) {
  client->latestUserCmd = *cmd;
  if (client->state != CS_ACTIVE) {
    return;
  }
  if (vm_t* game = svGameModule()) {
    VM_Call(game, GMOD_CLIENT_THINK, svSlotNumber(client));
  }
}

// ---- Pure check ----------------------------------------------------------------------

void SV_CheckPureChecksums_f(svClient_t* client) {
  if (svCvars().pure->intValue == 0) {
    return;
  }
  int32_t cgameSum = 0;
  int32_t uiSum = 0;
  bool good = FS_FileInsidePak("vm/cgame.kvm", &cgameSum) == 1;
  if (good) {
    good = FS_FileInsidePak("vm/ui.kvm", &uiSum) == 1;
  }
  const int32_t n = Cmd_ArgCount();
  if (std::atoi(Cmd_ArgAt(1)) < svLevel().feedServerId) {
    svPacketWarning(SVW_OUTDATED_CP, "ignoring outdated cp command from client %s\n", client->playerName);
    return;
  }
  bool failed = !good || n < 6;
  const char* a2 = Cmd_ArgAt(2);
  const char* a3 = Cmd_ArgAt(3);
  failed = failed || a2[0] == '@' || std::atoi(a2) != cgameSum;
  failed = failed || a3[0] == '@' || std::atoi(a3) != uiSum;
  failed = failed || Cmd_ArgAt(4)[0] != '@';

  // The client's checksums come first: tokenizing the server's list replaces them.
  int32_t* theirs = messages.theirChecksums;
  int32_t k = 0;
  int32_t encoded = 0;
  if (!failed) {
    k = n - 6;
    for (int32_t i = 0; i < k; i++) {
      theirs[i] = std::atoi(Cmd_ArgAt(5 + i));
    }
    encoded = std::atoi(Cmd_ArgAt(n - 1));
    for (int32_t i = 0; i < k && !failed; i++) {
      for (int32_t j = i + 1; j < k; j++) {
        if (theirs[i] == theirs[j]) {
          failed = true;
          break;
        }
      }
    }
  }
  if (!failed) {
    int32_t* ours = messages.ourChecksums;
    Cmd_Tokenize(FS_LoadedPakPureChecksumList());
    const int32_t count = Cmd_ArgCount() < MAX_PURE_CHECKSUMS ? Cmd_ArgCount() : MAX_PURE_CHECKSUMS;
    for (int32_t i = 0; i < count; i++) {
      ours[i] = std::atoi(Cmd_ArgAt(i));
    }
    uint32_t expected = static_cast<uint32_t>(svLevel().checksumFeed);
    for (int32_t i = 0; i < k && !failed; i++) {
      bool found = false;
      for (int32_t j = 0; j < count && !found; j++) {
        found = ours[j] == theirs[i];
      }
      failed = !found;
      expected ^= static_cast<uint32_t>(theirs[i]);
    }
    expected ^= static_cast<uint32_t>(k);
    failed = failed || static_cast<int32_t>(expected) != encoded;
  }
  client->pureReplyReceived = 1;
  client->pureAnsweredOrResent = 1;
  if (!failed) {
    client->pureVerified = 1;
    return;
  }
  client->pureVerified = 0;
  client->lastSnapTime = 0;
  client->state = CS_ACTIVE;
  // The snapshot carries the pending commands; the drop's notice goes out with the
  // next message the client gets.
  SV_SendSnapshotTo(client);
  SV_DisconnectClient(client, "Unpure client detected. Invalid .PK3 files referenced!");
}

void SV_ClearPureState_f(svClient_t* client) {
  client->pureVerified = 0;
  client->pureReplyReceived = 0;
}
