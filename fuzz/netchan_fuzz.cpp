// Fuzzes the channel's receive side on peer datagrams: the first byte picks the
// channel's side, the older protocol and the traces, the next four its challenge;
// the rest is a run of datagrams (a 2-byte little-endian length, then the bytes),
// each offered to Netchan_AcceptPacket in the receive loop's 16385-byte buffer, so
// that sequences and fragment reassembly carry over from one datagram to the next.
// Nothing may raise; the cursors and the reassembly must stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "fuzz_support.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"
#include "net/netchan.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

bool started = false;
netChannel_t channel;
uint8_t storage[MAX_MSGLEN + 1];

void startOnce() {
  if (started) {
    return;
  }
  started = true;
  Z_InitSmallZone();
  Cvar_Startup();
  Netchan_Startup(0x1234);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) {
    return 0;
  }
  static char silenced[4096];
  Com_BeginCapture(silenced, sizeof(silenced), [](char*) {});
  startOnce();
  Com_SetClock(spacedClock);
  Com_ArmRecovery();

  const uint8_t flags = data[0];
  const int32_t challenge = static_cast<int32_t>(static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                                                 static_cast<uint32_t>(data[3]) << 16 |
                                                 static_cast<uint32_t>(data[4]) << 24);
  Cvar_AssignString("showpackets", (flags & 4) ? "1" : "0");
  Cvar_AssignString("showdrop", (flags & 8) ? "1" : "0");
  netAddress_t from{};
  from.type = ADDR_LOOPBACK;
  Netchan_InitChannel((flags & 1) ? SIDE_SERVER : SIDE_CLIENT, &channel, &from, 0, challenge, (flags & 2) ? 1 : 0);

  size_t at = 5;
  try {
    while (at + 2 <= size) {
      size_t length = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
      at += 2;
      if (length > size - at) {
        length = size - at;
      }
      if (length > MAX_MSGLEN) {
        length = MAX_MSGLEN;  // the receive loop refuses longer datagrams itself
      }
      std::memcpy(storage, data + at, length);
      at += length;
      msg_t msg;
      MSG_InitBuffer(&msg, storage, sizeof(storage));
      msg.size = static_cast<int32_t>(length);
      const int32_t previous = channel.incomingSequence;
      const int32_t accepted = Netchan_AcceptPacket(&channel, &msg);
      check(channel.fragmentLength >= 0 && channel.fragmentLength <= MAX_MSGLEN);
      check(msg.size >= 0 && msg.size <= msg.maxsize);
      if (accepted) {
        check(msg.readOffset <= msg.size);
        check(channel.incomingSequence > previous);
        // What the owner does next: parse the message in coded mode to its end.
        MSG_SelectBitstream(&msg);
        for (int32_t i = 0; i < 64 && msg.readOffset <= msg.size; ++i) {
          MSG_ReadInt32(&msg);
        }
      } else {
        check(channel.incomingSequence == previous);
      }
    }
  } catch (const comDrop_t&) {
    check(false);
  }
  Com_DisarmRecovery();
  Com_EndCapture();
  return 0;
}
