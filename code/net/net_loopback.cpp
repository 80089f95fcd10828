// Packet dispatch: the two loopback queues, the delayed-packet list and the
// connectionless text and data senders.
// May call: the socket layer's Sys_SendPacket, the message buffers and the Huffman
// coder, the small zone, the cvars by name, printing and the system clock.
#include "net/net_loopback.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/huffman.h"
#include "net/msg.h"
#include "net/net_socket.h"
#include "system/system.h"

namespace {

constexpr int32_t CONNECTIONLESS_TEXT_BYTES = 16384;
constexpr int32_t CONNECTIONLESS_DATA_BYTES = 32768;
constexpr int32_t CONNECTIONLESS_PREFIX_BYTES = 4;
// The command word and its blank stay readable in front of the compressed rest.
constexpr int32_t CONNECTIONLESS_PLAIN_BYTES = 12;
// A delay divided by a tiny timescale stays far inside the clock's range.
constexpr float LONGEST_SCALED_DELAY = 1 << 30;

struct loopbackSlot_t {
  uint8_t data[LOOPBACK_SLOT_BYTES];
  int32_t length;
};

// Counters only grow (unsigned, so that their wrap is defined); a packet's slot is
// its count modulo LOOPBACK_SLOTS.
struct loopbackQueue_t {
  loopbackSlot_t slots[LOOPBACK_SLOTS];
  uint32_t readCount;
  uint32_t writeCount;
};

struct pendingPacket_t {
  pendingPacket_t* next;
  int32_t length;
  uint8_t* data;  // small-zone copy
  netAddress_t destination;
  int32_t releaseTime;  // Sys_ElapsedMsec
};

struct dispatchState_t {
  loopbackQueue_t queues[2];  // indexed by the side that reads
  pendingPacket_t* pendingHead;
  pendingPacket_t* pendingTail;
  char textBuffer[CONNECTIONLESS_TEXT_BYTES];
  uint8_t dataBuffer[CONNECTIONLESS_DATA_BYTES];
};

dispatchState_t dispatch;

loopbackQueue_t& queueOf(netSide_t side) { return dispatch.queues[side == SIDE_SERVER ? 1 : 0]; }

netSide_t otherSide(netSide_t side) { return side == SIDE_SERVER ? SIDE_CLIENT : SIDE_SERVER; }

bool isConnectionless(int32_t length, const void* data) {
  if (length < CONNECTIONLESS_PREFIX_BYTES) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  return bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF;
}

// The delay in ms divided by timescale, cut toward zero. A timescale that is not a
// positive number (0 freezes the game) would make the division meaningless or trap:
// such delays are not scaled.
int32_t scaledDelay(int32_t delay) {
  const float timescale = Cvar_ReadFloat("timescale");
  if (!(timescale > 0.0f) || !std::isfinite(timescale)) {
    return delay;
  }
  const float scaled = static_cast<float>(delay) / timescale;
  return static_cast<int32_t>(scaled > LONGEST_SCALED_DELAY ? LONGEST_SCALED_DELAY : scaled);
}

void queueDelayed(int32_t delay, int32_t length, const void* data, const netAddress_t* to) {
  if (delay > PACKET_DELAY_LIMIT) {
    delay = PACKET_DELAY_LIMIT;
  }
  auto* packet = static_cast<pendingPacket_t*>(Z_AllocSmall(static_cast<int32_t>(sizeof(pendingPacket_t))));
  packet->next = nullptr;
  packet->length = length;
  packet->data = static_cast<uint8_t*>(Z_AllocSmall(length > 0 ? length : 1));
  if (length > 0) {
    std::memcpy(packet->data, data, static_cast<size_t>(length));
  }
  packet->destination = *to;
  packet->releaseTime = static_cast<int32_t>(static_cast<uint32_t>(Sys_ElapsedMsec()) +
                                             static_cast<uint32_t>(scaledDelay(delay)));
  // Packets leave in the order they were queued, even when a later one is due first.
  if (dispatch.pendingTail) {
    dispatch.pendingTail->next = packet;
  } else {
    dispatch.pendingHead = packet;
  }
  dispatch.pendingTail = packet;
}

}  // namespace

void NET_DispatchPacket(netSide_t side, int32_t length, const void* data, const netAddress_t* to) {
  if (isConnectionless(length, data) && Cvar_ReadInteger("showpackets") != 0) {
    Com_PrintMessage("send packet %4i\n", length);
  }
  switch (to->type) {
    case ADDR_LOOPBACK:
      NET_WriteLoopback(side, length, data);
      return;
    case ADDR_NONE:
    case ADDR_BOT:
      return;
    default:
      break;
  }
  const int32_t delay = Cvar_ReadInteger(side == SIDE_CLIENT ? "cl_packetdelay" : "sv_packetdelay");
  if (delay > 0) {
    queueDelayed(delay, length, data, to);
    return;
  }
  Sys_SendPacket(length, data, to);
}

void NET_SendDueDelayedPackets() {
  while (pendingPacket_t* packet = dispatch.pendingHead) {
    const int32_t now = Sys_ElapsedMsec();
    // Due strictly after its release time; the difference keeps this right across
    // the clock's wrap.
    if (static_cast<int32_t>(static_cast<uint32_t>(packet->releaseTime) - static_cast<uint32_t>(now)) >= 0) {
      return;
    }
    dispatch.pendingHead = packet->next;
    if (!dispatch.pendingHead) {
      dispatch.pendingTail = nullptr;
    }
    Sys_SendPacket(packet->length, packet->data, &packet->destination);
    Z_Free(packet->data);
    Z_Free(packet);
  }
}

// ---- Loopback ----

void NET_WriteLoopback(netSide_t side, int32_t length, const void* data) {
  if (length < 0 || length > LOOPBACK_SLOT_BYTES) {
    Com_PrintMessage("NET_WriteLoopback: a packet of %i bytes does not fit a loopback slot\n", length);
    return;
  }
  loopbackQueue_t& queue = queueOf(otherSide(side));
  loopbackSlot_t& slot = queue.slots[queue.writeCount % LOOPBACK_SLOTS];
  queue.writeCount++;
  if (length > 0) {
    std::memcpy(slot.data, data, static_cast<size_t>(length));
  }
  slot.length = length;
}

int32_t NET_ReadLoopback(netSide_t side, netAddress_t* from, msg_t* msg) {
  loopbackQueue_t& queue = queueOf(side);
  for (;;) {
    // Packets that were overwritten before they were read are skipped.
    if (queue.writeCount - queue.readCount > static_cast<uint32_t>(LOOPBACK_SLOTS)) {
      queue.readCount = queue.writeCount - LOOPBACK_SLOTS;
    }
    if (queue.readCount == queue.writeCount) {
      return 0;
    }
    const loopbackSlot_t& slot = queue.slots[queue.readCount % LOOPBACK_SLOTS];
    queue.readCount++;
    if (slot.length > msg->maxsize) {
      Com_PrintMessage("NET_ReadLoopback: a packet of %i bytes does not fit a %i-byte message\n", slot.length,
                       msg->maxsize);
      continue;
    }
    if (slot.length > 0) {
      std::memcpy(msg->buffer, slot.data, static_cast<size_t>(slot.length));
    }
    msg->size = slot.length;
    std::memset(from, 0, sizeof(*from));
    from->type = ADDR_LOOPBACK;
    return 1;
  }
}

// ---- Connectionless packets ----

void NET_SendConnectionlessText(netSide_t side, const netAddress_t* to, const char* format, ...) {
  char* buffer = dispatch.textBuffer;
  std::memset(buffer, 0xFF, CONNECTIONLESS_PREFIX_BYTES);
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + CONNECTIONLESS_PREFIX_BYTES, CONNECTIONLESS_TEXT_BYTES - CONNECTIONLESS_PREFIX_BYTES,
                 format, args);
  va_end(args);
  const auto length = static_cast<int32_t>(std::strlen(buffer));
  NET_DispatchPacket(side, length, buffer, to);
}

void NET_SendConnectionlessData(netSide_t side, const netAddress_t* to, const uint8_t* data, int32_t length) {
  if (length < 0 || length > MAX_CONNECTIONLESS_DATA) {
    Com_PrintMessage("WARNING: NET_SendConnectionlessData: %i bytes of data refused\n", length);
    return;
  }
  uint8_t* buffer = dispatch.dataBuffer;
  std::memset(buffer, 0xFF, CONNECTIONLESS_PREFIX_BYTES);
  if (length > 0) {
    std::memcpy(buffer + CONNECTIONLESS_PREFIX_BYTES, data, static_cast<size_t>(length));
  }
  msg_t msg;
  MSG_InitBuffer(&msg, buffer, CONNECTIONLESS_DATA_BYTES);
  msg.size = length + CONNECTIONLESS_PREFIX_BYTES;
  if (!Huffman_CompressMessage(&msg, CONNECTIONLESS_PLAIN_BYTES)) {
    Com_PrintMessage("WARNING: NET_SendConnectionlessData: the compressed packet does not fit\n");
    return;
  }
  NET_DispatchPacket(side, msg.size, buffer, to);
}
