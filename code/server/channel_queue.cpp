// The server's side of each client channel: the send queue of messages that wait
// behind unsent fragments, and the scrambling of the older protocol's message bodies.
// May call: the core (zone, printing, cvars), the system clock, the network channel
// and message buffers; the client drop (client_slots.cpp).
// The scrambling itself is the network layer's (net/legacy_scramble.h), the same
// routine the client runs.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/legacy_scramble.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server_internal.h"
#include "server_testing.h"
#include "system/system.h"

namespace {

// The client's reliable command that a legacy client message acknowledges: the key
// text of its body.
const char* acknowledgedCommand(int32_t reliableAcknowledge, const void* context) {
  const auto* client = static_cast<const svClient_t*>(context);
  return client->relCmdRing[reliableAcknowledge & (RELIABLE_RING_SIZE - 1)];
}

// Hands the message to the channel, scrambled for a legacy client with text.
void sendToChannel(svClient_t* client, msg_t* msg, const char* text) {
  if (client->legacyProtocol) {
    NET_LegacyScrambleServerMessage(msg, 0, client->challengeNum, client->channel.outgoingSequence, text);
  }
  Netchan_Transmit(&client->channel, msg->size, msg->buffer);
}

// A game state leaves "in flight" once its last byte went to the channel and no
// copy of it waits in the queue.
void noteSent(svClient_t* client) {
  if (client->channel.unsentFragments) {
    return;
  }
  for (const svQueuedMessage_t* m = client->sendQueueHead; m != nullptr; m = m->next) {
    if (m->isGamestate) {
      return;
    }
  }
  client->gamestateInFlight = 0;
}

}  // namespace

int32_t svSendQueueLength(const svClient_t* client) {
  int32_t n = 0;
  for (const svQueuedMessage_t* m = client->sendQueueHead; m != nullptr; m = m->next) {
    n++;
  }
  return n;
}

// ---- Sending -----------------------------------------------------------------------

void svNetchanTransmit(svClient_t* client, msg_t* msg, bool gamestate) {
  MSG_WriteUint8(msg, svc_EOF);
  if (client->channel.unsentFragments || client->sendQueueHead != nullptr) {
    Com_PrintDevMessage("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
    if (svSendQueueLength(client) >= SEND_QUEUE_LIMIT) {
      SV_DisconnectClient(client, "send queue overflow");
      return;
    }
    auto* entry = static_cast<svQueuedMessage_t*>(Z_AllocZeroed(static_cast<int32_t>(sizeof(svQueuedMessage_t))));
    MSG_Copy(&entry->message, entry->data, MAX_MSGLEN, msg);
    if (client->legacyProtocol) {
      std::memcpy(entry->scrambleText, client->clientCmdText, sizeof(entry->scrambleText));
    }
    entry->isGamestate = gamestate ? 1 : 0;
    if (client->sendQueueTail == nullptr) {
      client->sendQueueTail = &client->sendQueueHead;
    }
    *client->sendQueueTail = entry;
    client->sendQueueTail = &entry->next;
    return;
  }
  if (gamestate) {
    client->gamestateSentSeq = client->channel.outgoingSequence;
  }
  sendToChannel(client, msg, client->clientCmdText);
  noteSent(client);
}

void SV_Netchan_Transmit(svClient_t* client, msg_t* msg) { svNetchanTransmit(client, msg, false); }

void SV_Netchan_SendQueued(svClient_t* client) {
  svQueuedMessage_t* entry = client->sendQueueHead;
  if (entry == nullptr) {
    return;
  }
  Com_PrintDevMessage("#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n");
  const bool gamestate = entry->isGamestate != 0;
  if (gamestate) {
    client->gamestateSentSeq = client->channel.outgoingSequence;
  }
  sendToChannel(client, &entry->message, entry->scrambleText);
  client->sendQueueHead = entry->next;
  if (client->sendQueueHead == nullptr) {
    Com_PrintDevMessage("#462 Netchan_TransmitNextFragment: emptied queue\n");
    client->sendQueueTail = &client->sendQueueHead;
  } else {
    Com_PrintDevMessage("#462 Netchan_TransmitNextFragment: remaining queued message\n");
  }
  Z_Free(entry);
  noteSent(client);
}

int32_t SV_Netchan_SendNext(svClient_t* client) {
  if (client->channel.unsentFragments) {
    Netchan_TransmitNextFragment(&client->channel);
    noteSent(client);
    return SV_ClientSendDelay(client);
  }
  if (client->sendQueueHead != nullptr) {
    SV_Netchan_SendQueued(client);
    return SV_ClientSendDelay(client);
  }
  return -1;
}

void SV_Netchan_DropQueue(svClient_t* client) {
  svQueuedMessage_t* entry = client->sendQueueHead;
  while (entry != nullptr) {
    svQueuedMessage_t* next = entry->next;
    Z_Free(entry);
    entry = next;
  }
  client->sendQueueHead = nullptr;
  client->sendQueueTail = &client->sendQueueHead;
  client->gamestateInFlight = client->channel.unsentFragments && client->gamestateInFlight;
}

// ---- Receiving ---------------------------------------------------------------------

int32_t SV_Netchan_Receive(svClient_t* client, msg_t* msg) {
  if (!Netchan_AcceptPacket(&client->channel, msg)) {
    return 0;
  }
  if (client->legacyProtocol) {
    NET_LegacyScrambleClientMessage(msg, msg->readOffset, client->challengeNum, acknowledgedCommand, client);
  }
  return 1;
}
