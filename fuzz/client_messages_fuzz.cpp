// Fuzzes the whole client message against a connected slot: SV_PacketEvent with a
// valid channel header (the next sequence, the slot's kport, the check word) and the
// input after its first byte as the body. The first byte picks the slot's state
// (bits 0-1: connected, primed, active), the older protocol (bit 2, whose bodies are
// unscrambled first), a pure server (bit 3) and whether the body names the level's
// server id (bit 4, which replaces the input's first four bytes). With bit 5 the body
// is the message's plain bytes, coded here before it is read, so that mutations land
// on fields rather than on the Huffman code (voice blocks at and past their limit are
// seeded so, by tools/limitseeds). Acknowledges, command strings, counts, voice
// payloads and keyed moves all come from the input.
// Seeds in corpus/client_messages were written by this Python (python3, run in the folder):
//   import random; random.seed(7)
//   for mode in (0x10, 0x12, 0x16, 0x1A, 0x02, 0x05):
//       open('mode%02x' % mode, 'wb').write(bytes([mode]) + bytes(random.randrange(256) for _ in range(60)))
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "fuzz_support.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server/server.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

int32_t quietEntry(int32_t, ...) { return 0; }

constexpr int32_t kChallenge = 0x5EED;
constexpr int32_t kKport = 7;

void startOnce() {
  static bool started = false;
  static vm_t vm{};
  static std::vector<uint8_t> image(65536 + 4, 0);
  if (started) {
    return;
  }
  started = true;
  startModuleCore("32");
  SV_InitSubsystem();
  Cvar_AssignString("sv_maxclients", "2");
  Cvar_AssignString("sv_running", "1");
  svCreateClientTable();
  svResetLevel();
  svLevel().state = SVSTATE_GAME;
  svLevel().serverId = 1000;
  svLevel().previousServerId = 900;
  std::strcpy(vm.name, "kagame");
  vm.dataImage = image.data();
  vm.dataAddressMask = 65535;
  vm.dataAllocated = 65536 + 4;
  vm.nativeEntry = quietEntry;
  svSetGameModule(&vm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  if (size < 1 || size > MAX_MSGLEN / 2) {
    return 0;
  }
  const uint8_t mode = data[0];
  netAddress_t from{};
  from.type = ADDR_IPV4;
  from.ipv4[0] = 127;
  from.ipv4[3] = 1;
  svClient_t* cl = &svs().clients[0];
  SV_ReleaseClientResources(cl);
  std::memset(cl, 0, sizeof(*cl));
  const int32_t legacy = (mode & 4) ? 1 : 0;
  Netchan_InitChannel(SIDE_SERVER, &cl->channel, &from, kKport, kChallenge, legacy);
  cl->channel.outgoingSequence = 40;  // messages the client may acknowledge
  cl->legacyProtocol = legacy;
  cl->challengeNum = kChallenge;
  cl->sendQueueTail = &cl->sendQueueHead;
  cl->gamestateSentSeq = -1;
  cl->rateBytes = 90000;
  cl->state = static_cast<svClientState_t>(CS_CONNECTED + (mode & 3) % 3);
  Cvar_AssignString("sv_pure", (mode & 8) ? "1" : "0");

  static uint8_t buffer[MAX_MSGLEN];
  const int32_t header = legacy ? 6 : 10;
  const int32_t sequence = 1;
  const int32_t seqWord = K_ByteSwap32(sequence);
  std::memcpy(buffer, &seqWord, 4);
  const int16_t kport = K_ByteSwap16(static_cast<int16_t>(kKport));
  std::memcpy(buffer + 4, &kport, 2);
  if (!legacy) {
    const auto c = static_cast<uint32_t>(kChallenge);
    const int32_t check = K_ByteSwap32(static_cast<int32_t>(c ^ (static_cast<uint32_t>(sequence) * c)));
    std::memcpy(buffer + 6, &check, 4);
  }
  msg_t msg;
  MSG_InitBuffer(&msg, buffer, sizeof(buffer));
  if (mode & 32) {
    msg_t body;
    MSG_InitBuffer(&body, buffer + header, static_cast<int32_t>(sizeof(buffer)) - header);
    for (size_t i = 1; i < size; i++) {
      MSG_WriteUint8(&body, (mode & 16) && i < 5 ? (svLevel().serverId >> (8 * (i - 1))) & 0xFF : data[i]);
    }
    if (body.hasOverflowed) {
      return 0;
    }
    msg.size = header + body.size;
  } else {
    std::memcpy(buffer + header, data + 1, size - 1);
    msg.size = header + static_cast<int32_t>(size) - 1;
  }
  if ((mode & 48) == 16 && size >= 5) {
    // The level's server id as the body's first coded word.
    msg_t id;
    uint8_t word[16];
    MSG_InitBuffer(&id, word, sizeof(word));
    MSG_WriteInt32(&id, svLevel().serverId);
    const int32_t bytes = id.bitOffset / 8;
    std::memcpy(buffer + header, word, static_cast<size_t>(bytes < 4 ? bytes : 4));
  }
  try {
    SV_PacketEvent(&from, &msg);
  } catch (const comDrop_t&) {
    armQuietDrops();
  }
  return 0;
}
