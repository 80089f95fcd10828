// The two loopback queues between the client and the listen server, and the
// connectionless text and data senders.
// May call: the packet dispatch, the message buffers and the Huffman coder, and
// printing.
#include "net/loopback.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "net/huffman.h"
#include "net/msg.h"
#include "net/dispatch.h"

namespace {

constexpr int32_t CONNECTIONLESS_TEXT_BYTES = 16384;
constexpr int32_t CONNECTIONLESS_DATA_BYTES = 32768;
constexpr int32_t CONNECTIONLESS_PREFIX_BYTES = 4;
// The command word and its blank stay readable in front of the compressed rest.
constexpr int32_t CONNECTIONLESS_PLAIN_BYTES = 12;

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

struct loopbackState_t {
  loopbackQueue_t queues[2];  // indexed by the side that reads
  char textBuffer[CONNECTIONLESS_TEXT_BYTES];
  uint8_t dataBuffer[CONNECTIONLESS_DATA_BYTES];
};

loopbackState_t loopback;

loopbackQueue_t& queueOf(netSide_t side) { return loopback.queues[side == SIDE_SERVER ? 1 : 0]; }

netSide_t otherSide(netSide_t side) { return side == SIDE_SERVER ? SIDE_CLIENT : SIDE_SERVER; }

}  // namespace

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
  char* buffer = loopback.textBuffer;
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
  uint8_t* buffer = loopback.dataBuffer;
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
