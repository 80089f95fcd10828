// Client slot transitions: the drop of a client, the release of what a slot holds,
// putting a client into the world, the game-state message, the "disconnect" command
// and the pass over queued fragments.
// May call: the core (printing, cvars, zone), the file system (download handles),
// the network layer (messages, delta coding), the VM (the game's entries); reliable
// commands, user info, configuration strings and the channel queue.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files/files.h"
#include "net/delta.h"
#include "net/msg.h"
#include "server_internal.h"

namespace {

// The game state is built here: too large for a small stack.
struct svClientSlotsState_t {
  uint8_t gamestateBytes[GAMESTATE_MESSAGE_BYTES];
};

svClientSlotsState_t slots;

// Bytes kept free for the end byte: its code is at most a few bits past a byte.
constexpr int32_t GAMESTATE_END_ROOM = 4;

}  // namespace

// ---- Drop and release ------------------------------------------------------------------

void SV_DisconnectClient(svClient_t* client, const char* reason) {
  if (client->state == CS_ZOMBIE) {
    return;  // drops from several causes in one frame act once
  }
  const bool bot = svIsBot(client);
  if (!bot) {
    // A reconnect from there must ask for a new challenge.
    svClearChallengeOf(&client->channel.remoteAddress);
  }
  SV_ReleaseClientResources(client);

  // Pending commands are abandoned by counting them as acknowledged, not by
  // rewinding the sequence: the client may already hold commands with those
  // numbers and would discard the drop's notice as a duplicate. The "print" and
  // "disconnect" below so take fresh numbers right after the ring's last, and the
  // overflow test (which drops at one past a full ring) never fires on them.
  client->relCmdAcked = client->relCmdSeq;
  client->gamestateSentSeq = -1;
  SV_IssueServerCommand(nullptr, "print \"%s^7 %s\n\"", client->playerName, reason);
  if (vm_t* game = svGameModule()) {
    VM_Call(game, GMOD_CLIENT_DISCONNECT, svSlotNumber(client));
  }
  SV_IssueServerCommand(client, "disconnect \"%s\"", reason);
  if (bot) {
    SV_BotFreeClient(svSlotNumber(client));
  } else {
    Com_PrintDevMessage("Going to CS_ZOMBIE for %s\n", client->playerName);
    client->state = CS_ZOMBIE;
  }
  SV_SetUserinfo(svSlotNumber(client), "");

  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    if (s.clients[i].state >= CS_CONNECTED) {
      return;
    }
  }
  s.heartbeatDueTime = HEARTBEAT_FORCED;
}

void SV_ReleaseClientResources(svClient_t* client) {
  svReleaseVoipQueue(client);
  SV_Netchan_DropQueue(client);
  svCloseDownload(client);
}

// ---- Into the world --------------------------------------------------------------------

void SV_ActivateClient(svClient_t* client, const userCmd_t* cmd) {
  Com_PrintDevMessage("Going from CS_PRIMED to CS_ACTIVE for %s\n", client->playerName);
  client->state = CS_ACTIVE;
  SV_FlushPendingConfigstrings(client);
  const int32_t n = svSlotNumber(client);
  gameEntity_t* entity = SV_GameEntityByNum(n);
  if (entity != nullptr) {
    entity->s.number = n;
  }
  client->gameEntity = entity;
  client->deltaBaseMessage = -1;
  client->lastSnapTime = 0;
  if (cmd != nullptr) {
    client->latestUserCmd = *cmd;
  } else {
    std::memset(&client->latestUserCmd, 0, sizeof(client->latestUserCmd));
  }
  if (vm_t* game = svGameModule()) {
    VM_Call(game, GMOD_CLIENT_BEGIN, n);
  }
}

// ---- Game state ------------------------------------------------------------------------

void SV_SendClientGameState(svClient_t* client) {
  // A game state still queued or going out in fragments is on its way: a client
  // that asks again (old server ids, "donedl", the pure gate) gets no second copy.
  if (client->gamestateInFlight) {
    return;
  }
  Com_PrintDevMessage("SV_SendClientGameState() for %s\n", client->playerName);
  Com_PrintDevMessage("Going from CS_CONNECTED to CS_PRIMED for %s\n", client->playerName);
  client->state = CS_PRIMED;
  client->pureVerified = 0;
  client->pureReplyReceived = 0;
  client->pureAnsweredOrResent = 0;
  client->downloadSinceGamestate = 0;
  client->gamestateSentSeq = client->channel.outgoingSequence;

  msg_t msg;
  // Room is kept for the end byte the channel queue appends.
  MSG_InitBuffer(&msg, slots.gamestateBytes, GAMESTATE_MESSAGE_BYTES - GAMESTATE_END_ROOM);
  MSG_WriteInt32(&msg, client->clientCmdSeq);
  SV_WritePendingCommands(client, &msg);
  MSG_WriteUint8(&msg, svc_gamestate);
  MSG_WriteInt32(&msg, client->relCmdSeq);
  svLevel_t& level = svLevel();
  for (int32_t i = 0; i < MAX_CONFIGSTRINGS; i++) {
    if (level.configStrings[i][0] != '\0') {
      MSG_WriteUint8(&msg, svc_configstring);
      MSG_WriteInt16(&msg, i);
      MSG_WriteLargeString(&msg, level.configStrings[i]);
    }
  }
  static const entityState_t nullState{};
  for (int32_t n = 0; n < MAX_ENTITY_SLOTS; n++) {
    const entityState_t* baseline = &level.serverEntities[n].baseline;
    if (baseline->number == 0) {
      continue;
    }
    MSG_WriteUint8(&msg, svc_baseline);
    MSG_WriteDeltaEntity(&msg, &nullState, baseline, 1);
  }
  MSG_WriteUint8(&msg, svc_EOF);
  MSG_WriteInt32(&msg, svSlotNumber(client));
  MSG_WriteInt32(&msg, level.checksumFeed);
  // A cut game state would lack its end, slot number and checksum feed, and the
  // client could not load the level: it is never sent.
  if (msg.hasOverflowed) {
    Com_PrintMessage("WARNING: game state for %s does not fit %i bytes\n", client->playerName,
                     GAMESTATE_MESSAGE_BYTES);
    SV_DisconnectClient(client, "game state too large for one message");
    return;
  }
  msg.maxsize = GAMESTATE_MESSAGE_BYTES;
  client->gamestateInFlight = 1;
  svSnapshotFrame_t* frame = &client->snapFrames[client->channel.outgoingSequence & (SNAPSHOT_BACKUP - 1)];
  frame->msgSentTime = svs().time;
  frame->msgSize = msg.size;
  frame->msgAckedTime = -1;
  svNetchanTransmit(client, &msg, true);
}

void SV_ClientQuit_f(svClient_t* client) { SV_DisconnectClient(client, "disconnected"); }

int32_t SV_SendQueuedFragments() {
  int32_t result = -1;
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* client = &s.clients[i];
    if (client->state == CS_FREE) {
      continue;
    }
    int32_t delay = SV_ClientSendDelay(client);
    if (delay == 0) {
      delay = SV_Netchan_SendNext(client);
    }
    if (delay >= 0 && (result == -1 || result > delay)) {
      result = delay;
    }
  }
  return result;
}
