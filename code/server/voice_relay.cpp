// The voice relay: a client's voice payload read from its message and queued for
// every client that should hear it, within a cap on the zone memory all queues
// hold and on the payloads one talker may send per server frame; the "voip"
// client command; each recipient's queue written into its next message and freed.
// May call: the core (zone, printing, commands, cvars), the network layer's message
// readers and writers.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

constexpr int32_t VOIP_RECIPIENT_BYTES = 8;
constexpr int32_t VOIP_FLAG_SPATIAL = 1;
constexpr int32_t VOIP_FLAG_DIRECT = 2;

// What one talker did in the server frame of `time`.
struct svTalker_t {
  int32_t time;
  int32_t payloads;
  int32_t warned;
};

struct svVoipState_t {
  int64_t queuedBytes;  // zone bytes of every queued packet
  svTalker_t talkers[MAX_CLIENT_SLOTS];
  int32_t memoryWarnedTime;
  uint8_t payload[VOIP_MAX_PAYLOAD];  // the payload being relayed, copied into each queued packet
};

svVoipState_t voip;

int32_t packetBytes(int32_t length) { return static_cast<int32_t>(offsetof(svVoipPacket_t, data)) + length; }

void freePacket(svVoipPacket_t* packet) {
  voip.queuedBytes -= packetBytes(packet->length);
  if (voip.queuedBytes < 0) {
    voip.queuedBytes = 0;
  }
  Z_Free(packet);
}

// One more payload from sender in this server frame; false (saying so once per
// frame) when it is over the per-frame cap.
bool talkerMayRelay(int32_t sender) {
  svTalker_t* talker = &voip.talkers[sender];
  if (talker->time != svs().time) {
    talker->time = svs().time;
    talker->payloads = 0;
    talker->warned = 0;
  }
  if (talker->payloads >= VOIP_PAYLOADS_PER_FRAME) {
    if (!talker->warned) {
      talker->warned = 1;
      Com_PrintMessage("VoIP from client #%d throttled: more than %d payloads in one frame\n", sender,
                       VOIP_PAYLOADS_PER_FRAME);
    }
    return false;
  }
  talker->payloads++;
  return true;
}

}  // namespace

// ---- Relay ----------------------------------------------------------------------------

void SV_RelayClientVoip(svClient_t* client, msg_t* msg, int32_t discard) {
  const int32_t generation = MSG_ReadUint8(msg);
  const int32_t sequence = MSG_ReadInt32(msg);
  const int32_t frames = MSG_ReadUint8(msg);
  uint8_t recipients[VOIP_RECIPIENT_BYTES];
  MSG_ReadBytes(msg, recipients, sizeof(recipients));
  int32_t flags = MSG_ReadUint8(msg);
  int32_t length = MSG_ReadInt16(msg);
  if (msg->readOffset > msg->size) {
    return;
  }
  if (length < 0 || length > VOIP_MAX_PAYLOAD) {
    // A bogus payload is read past, never stored: its length is the sender's word and
    // may be far above any buffer. No more than the message still holds is skipped.
    const int32_t left = msg->size - msg->readOffset;
    length = length < 0 ? 0 : (length > left ? left : length);
    for (int32_t i = 0; i < length && msg->readOffset <= msg->size; i++) {
      MSG_ReadUint8(msg);
    }
    return;
  }
  uint8_t* data = voip.payload;
  MSG_ReadBytes(msg, data, length);
  if (msg->readOffset > msg->size) {
    return;  // the payload was cut short
  }
  if (discard || svCvars().voip->intValue == 0 || !client->voipCapable) {
    return;
  }
  const int32_t sender = svSlotNumber(client);
  if (!talkerMayRelay(sender)) {
    return;
  }
  svPersistent_t& s = svs();
  for (int32_t i = 0; i < s.clientCount; i++) {
    svClient_t* other = &s.clients[i];
    if (other->state != CS_ACTIVE || i == sender || !other->voipCapable || other->voipMuteAll ||
        other->voipIgnored[sender] || client->dlName[0] != '\0') {
      continue;
    }
    if (i < VOIP_RECIPIENT_BYTES * 8 && (recipients[i >> 3] & (1 << (i & 7))) != 0) {
      flags |= VOIP_FLAG_DIRECT;
    } else {
      flags &= ~VOIP_FLAG_DIRECT;
    }
    if ((flags & (VOIP_FLAG_SPATIAL | VOIP_FLAG_DIRECT)) == 0) {
      continue;
    }
    if (other->voipQueueCount >= VOIP_QUEUE_SIZE) {
      svPacketWarning(SVW_VOIP_QUEUE_FULL, "Too many VoIP packets queued for client #%d\n", i);
      continue;
    }
    // Every copy counts against one budget, so no talker can run the zone dry.
    const int32_t bytes = packetBytes(length);
    if (voip.queuedBytes + bytes > VOIP_MEMORY_LIMIT) {
      if (voip.memoryWarnedTime != s.time) {
        voip.memoryWarnedTime = s.time;
        Com_PrintMessage("VoIP memory full: packet from client #%d dropped\n", sender);
      }
      continue;
    }
    auto* packet = static_cast<svVoipPacket_t*>(Z_AllocZeroed(bytes));
    packet->generation = generation;
    packet->sequence = sequence;
    packet->frames = frames;
    packet->length = length;
    packet->sender = sender;
    packet->flags = flags;
    std::memcpy(packet->data, data, static_cast<size_t>(length));
    voip.queuedBytes += bytes;
    other->voipQueue[(other->voipQueueStart + other->voipQueueCount) & (VOIP_QUEUE_SIZE - 1)] = packet;
    other->voipQueueCount++;
  }
}

void SV_VoipCommand_f(svClient_t* client) {
  const char* what = Cmd_ArgAt(1);
  const char* target = Cmd_ArgAt(2);
  const bool ignore = std::strcmp(what, "ignore") == 0;
  if (ignore || std::strcmp(what, "unignore") == 0) {
    if (target[0] >= '0' && target[0] <= '9') {
      const int32_t n = std::atoi(target);
      if (n >= 0 && n < MAX_CLIENT_SLOTS) {
        client->voipIgnored[n] = ignore ? 1 : 0;
      }
    }
  } else if (std::strcmp(what, "muteall") == 0) {
    client->voipMuteAll = 1;
  } else if (std::strcmp(what, "unmuteall") == 0) {
    client->voipMuteAll = 0;
  }
}

// ---- Queues ---------------------------------------------------------------------------

void svWriteVoipPackets(svClient_t* client, msg_t* msg) {
  const bool downloading = client->dlName[0] != '\0';
  const int32_t budget = (msg->maxsize - msg->size) / 2;
  int32_t total = 0;
  while (client->voipQueueCount > 0) {
    svVoipPacket_t*& slot = client->voipQueue[client->voipQueueStart & (VOIP_QUEUE_SIZE - 1)];
    svVoipPacket_t* packet = slot;
    if (!downloading) {
      total += packet->length;
      if (total > budget) {
        break;
      }
      MSG_WriteUint8(msg, svc_voipOpus);
      MSG_WriteInt16(msg, packet->sender);
      MSG_WriteUint8(msg, packet->generation);
      MSG_WriteInt32(msg, packet->sequence);
      MSG_WriteUint8(msg, packet->frames);
      MSG_WriteInt16(msg, packet->length);
      MSG_WriteBits(msg, packet->flags, 2);
      MSG_WriteBytes(msg, packet->data, packet->length);
    }
    freePacket(packet);
    slot = nullptr;
    client->voipQueueStart = (client->voipQueueStart + 1) & (VOIP_QUEUE_SIZE - 1);
    client->voipQueueCount--;
  }
}

void svReleaseVoipQueue(svClient_t* client) {
  for (int32_t i = 0; i < client->voipQueueCount; i++) {
    svVoipPacket_t*& packet = client->voipQueue[(client->voipQueueStart + i) & (VOIP_QUEUE_SIZE - 1)];
    if (packet != nullptr) {
      freePacket(packet);
      packet = nullptr;
    }
  }
  client->voipQueueCount = 0;
  client->voipQueueStart = 0;
}

int64_t svVoipQueuedBytes() { return voip.queuedBytes; }

void svForgetVoipState() { std::memset(&voip, 0, sizeof(voip)); }
