// Client slot transitions that need no network frame yet: the drop of a client.
// May call: the core (printing, cvars), the VM (the game's disconnect entry);
// reliable commands, user info.
#include "core/common.h"
#include "core/cvar.h"
#include "sv_local.h"

void SV_DisconnectClient(svClient_t* client, const char* reason) {
  if (client->state == CS_ZOMBIE) {
    return;  // drops from several causes in one frame act once
  }
  const bool bot = svIsBot(client);
  // Clearing the client's challenge record and releasing its download, voice and
  // queued messages join with the connection, download and voice code.

  // Pending commands are abandoned by counting them as acknowledged, not by
  // rewinding the sequence: the client may already hold commands with those
  // numbers and would discard the drop's notice as a duplicate.
  client->relCmdAcked = client->relCmdSeq;
  client->gamestateSentSeq = -1;
  SV_IssueServerCommand(nullptr, "print \"%s^7 %s\n\"", client->playerName, reason);
  if (vm_t* game = svGameModule()) {
    VM_Call(game, GMOD_CLIENT_DISCONNECT, static_cast<int32_t>(client - svs().clients));
  }
  SV_IssueServerCommand(client, "disconnect \"%s\"", reason);
  if (bot) {
    SV_BotFreeClient(static_cast<int32_t>(client - svs().clients));
  } else {
    if (Cvar_ReadInteger("developer") != 0) {
      Com_PrintMessage("Going to CS_ZOMBIE for %s\n", client->playerName);
    }
    client->state = CS_ZOMBIE;
  }
  SV_SetUserinfo(static_cast<int32_t>(client - svs().clients), "");

  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    if (s.clients[i].state >= CS_CONNECTED) {
      return;
    }
  }
  s.heartbeatDueTime = HEARTBEAT_FORCED;
}
