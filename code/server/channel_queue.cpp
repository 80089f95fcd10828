// The server's side of each client channel: the send queue of messages that wait
// behind unsent fragments, and the scrambling of the older protocol's message bodies.
// May call: the core (zone, printing, cvars), the system clock, the network channel
// and message buffers; the client drop (client_slots.cpp).
//
// The older protocol's scramble rule (the client side must apply the same):
//   A key byte starts from a seed; for the i-th scrambled byte (i = 0, 1, ...) the
//   key is rotated left by one bit and XORed with the i-th character of a text
//   (cycled from its start; an empty text gives 0) and with the low byte of i, and
//   the message byte is XORed with the key. Characters above 127 and '%' count as
//   '.', as the message string coding delivers them, so both ends see one text.
//   Server to client: seed = low byte of (challenge XOR the message's channel
//   sequence); text = the last reliable command text the client sent; scrambled from
//   body byte 4, or from the byte after the one holding the last bit of the first
//   (coded) word when that word's code runs past byte 4.
//   Client to server: seed = low byte of (challenge XOR server id XOR message
//   acknowledge); text = the server's reliable command the client acknowledged;
//   scrambled from body byte 12, or past the three coded words when they run longer.
//   Starting past the words lets the receiver read them before it unscrambles.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server_internal.h"
#include "server_testing.h"
#include "system/system.h"

namespace {

constexpr int32_t OUTGOING_CLEAR_BYTES = 4;
constexpr int32_t INCOMING_CLEAR_BYTES = 12;

uint8_t keyCharacter(const char* text, int32_t length, int32_t i) {
  if (length == 0) {
    return 0;
  }
  const auto c = static_cast<uint8_t>(text[i % length]);
  return (c > 127 || c == '%') ? static_cast<uint8_t>('.') : c;
}

// The byte after the one holding the last bit of `words` coded 32-bit words read
// from byte `body` on, and at least `clear` bytes past body. The cursors stay.
int32_t scrambleStart(msg_t* msg, int32_t body, int32_t words, int32_t clear, int32_t* values) {
  const int32_t readOffset = msg->readOffset;
  const int32_t bitOffset = msg->bitOffset;
  const int32_t rawMode = msg->rawMode;
  msg->readOffset = body;
  msg->bitOffset = body * 8;
  msg->rawMode = 0;
  for (int32_t w = 0; w < words; w++) {
    values[w] = MSG_ReadInt32(msg);
  }
  int32_t start = (msg->bitOffset + 7) / 8;
  if (start < body + clear) {
    start = body + clear;
  }
  msg->readOffset = readOffset;
  msg->bitOffset = bitOffset;
  msg->rawMode = rawMode;
  return start;
}

}  // namespace

void svScrambleBytes(uint8_t* data, int32_t length, uint32_t seed, const char* text) {
  const auto textLength = static_cast<int32_t>(strnlen(text, MAX_RELIABLE_COMMAND_CHARS));
  uint8_t key = static_cast<uint8_t>(seed & 0xFF);
  for (int32_t i = 0; i < length; i++) {
    key = static_cast<uint8_t>((key << 1) | (key >> 7));
    key ^= keyCharacter(text, textLength, i) ^ static_cast<uint8_t>(i & 0xFF);
    data[i] ^= key;
  }
}

namespace {

// Scrambles a whole outgoing message for a legacy client (sequence: the channel
// sequence it will carry).
void scrambleOutgoing(const svClient_t* client, msg_t* msg, const char* text) {
  if (msg->size < OUTGOING_CLEAR_BYTES) {
    return;  // too short to carry anything but the acknowledge
  }
  int32_t firstWord = 0;
  const int32_t start = scrambleStart(msg, 0, 1, OUTGOING_CLEAR_BYTES, &firstWord);
  if (start >= msg->size) {
    return;
  }
  const uint32_t seed = static_cast<uint32_t>(client->challengeNum) ^
                        static_cast<uint32_t>(client->channel.outgoingSequence);
  svScrambleBytes(msg->buffer + start, msg->size - start, seed, text);
}

void unscrambleIncoming(const svClient_t* client, msg_t* msg) {
  int32_t words[3] = {};
  const int32_t start = scrambleStart(msg, msg->readOffset, 3, INCOMING_CLEAR_BYTES, words);
  if (start >= msg->size) {
    return;
  }
  const uint32_t seed = static_cast<uint32_t>(client->challengeNum) ^ static_cast<uint32_t>(words[0]) ^
                        static_cast<uint32_t>(words[1]);
  const char* text = client->relCmdRing[words[2] & (RELIABLE_RING_SIZE - 1)];
  svScrambleBytes(msg->buffer + start, msg->size - start, seed, text);
}

// Hands the message to the channel, scrambled for a legacy client with text.
void sendToChannel(svClient_t* client, msg_t* msg, const char* text) {
  if (client->legacyProtocol) {
    scrambleOutgoing(client, msg, text);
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
    unscrambleIncoming(client, msg);
  }
  return 1;
}
