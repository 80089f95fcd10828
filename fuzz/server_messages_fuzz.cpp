// Fuzzes the client's server-message parser: CL_ParseServerMessage on a connected
// client, the input after its first byte as the message. The first byte's bit 0
// makes the body the message's plain bytes, coded here before it is read, so that
// mutations land on fields (acknowledge, operations, configstring indexes and texts,
// baselines, snapshot headers, area masks, entity lists, player states, server
// commands, download and voice blocks) rather than on the Huffman code; bit 1 first
// loads a fixed game state with baselines and a snapshot of the target's own, so
// delta snapshots find a base. With bit 2 the rest is a whole datagram from the
// server through CL_HandlePacket on a channel of the older protocol (no check word),
// so the channel header, fragments and the unscrambling of short bodies are reached
// before the parser. Nothing may crash or overrun; faults are drop errors.
// Seeds in corpus/server_messages were written by this Python (python3, run in the folder):
//   import struct
//   w = lambda v: struct.pack('<i', v)
//   gs = w(0) + b'\x02' + w(3) + b'\x03' + struct.pack('<h', 0) + b'\\mapname\\brinefold\x00' \
//        + b'\x03' + struct.pack('<h', 1) + b'\\sv_serverid\\9\\fs_game\\..\x00' + b'\x08' + w(1) + w(5) + b'\x08'
//   cmds = w(0) + b'\x05' + w(1) + b'print hi\x00' + b'\x05' + w(1) + b'dup\x00' + b'\x01\x08'
//   snap = w(0) + b'\x07' + w(1000) + b'\x01\x00\x04\xff\xff\xff\xff' + b'\x00' * 12 + b'\x08'
//   dl = w(0) + b'\x06' + struct.pack('<hih', 0, 3, 3) + b'abc' + b'\x08'
//   for name, mode, body in [('gamestate', 1, gs), ('commands', 1, cmds), ('snapshot', 3, snap),
//                            ('download', 1, dl), ('codedsnapshot', 2, snap)]:
//       open(name, 'wb').write(bytes([mode]) + body)
//   import random; random.seed(3)
//   open('legacydatagram', 'wb').write(b'\x04' + w(1) + bytes(random.randrange(256) for _ in range(40)))
//   open('legacyshort', 'wb').write(b'\x04' + w(2) + b'\x01\x02\x03\x04\x05')
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fuzz_files.h"
#include "fuzz_support.h"
#include "net/delta.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server/server.h"

namespace {

void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("16");
  Cvar_AssignString("dedicated", "0");
  SV_InitSubsystem();
  const std::string root = scratchRoot("server_messages");
  writeScratchFile(root + "/basek3/default.cfg", "// fuzzing\n");
  writeMenusModule(root);
  startScratchFileSystem(root, "");
  CL_InitConnection();
  Cvar_AssignString("cl_running", "1");
  // A game state hands the level over, which starts what is missing: no sound
  // device is opened for each input.
  Cvar_AssignString("s_initsound", "0");
}

// A game state with three baselines, then a snapshot holding two entities.
void loadLevel() {
  static std::vector<uint8_t> data(MAX_MSGLEN);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), MAX_MSGLEN);
  MSG_WriteInt32(&msg, 0);
  MSG_WriteUint8(&msg, svc_gamestate);
  MSG_WriteInt32(&msg, 0);
  MSG_WriteUint8(&msg, svc_configstring);
  MSG_WriteInt16(&msg, 1);
  MSG_WriteLargeString(&msg, "\\sv_serverid\\9");
  for (int32_t n : {4, 40, 400}) {
    entityState_t e{};
    e.number = n;
    e.modelindex = n & 7;
    MSG_WriteUint8(&msg, svc_baseline);
    MSG_WriteDeltaEntity(&msg, nullptr, &e, 1);
  }
  MSG_WriteUint8(&msg, svc_EOF);
  MSG_WriteInt32(&msg, 0);
  MSG_WriteInt32(&msg, 0);
  MSG_WriteUint8(&msg, svc_snapshot);
  MSG_WriteInt32(&msg, 1000);
  MSG_WriteUint8(&msg, 0);
  MSG_WriteUint8(&msg, 0);
  MSG_WriteUint8(&msg, 0);
  playerState_t ps{};
  MSG_WritePlayerStateDelta(&msg, nullptr, &ps);
  for (int32_t n : {4, 40}) {
    entityState_t e{};
    e.number = n;
    MSG_WriteDeltaEntity(&msg, nullptr, &e, 1);
  }
  MSG_WriteBits(&msg, ENTITY_NONE, GENTITYNUM_BITS);
  MSG_WriteUint8(&msg, svc_EOF);
  msg.readOffset = 0;
  msg.bitOffset = 0;
  clLink().serverMessageSequence = 1;
  CL_ParseServerMessage(&msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  if (size < 1 || size > 8000) {
    return 0;
  }
  std::memset(&clLevel(), 0, sizeof(clientLevel_t));
  std::memset(&clLink(), 0, sizeof(clientLink_t));
  clLink().state = CONN_CONNECTED;
  clLink().reliableSequence = 70;
  clLink().reliableAcknowledge = 60;
  try {
    if (data[0] & 2) {
      loadLevel();
    }
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    if (data[0] & 4) {
      netAddress_t server{};
      server.type = ADDR_IPV4;
      server.ipv4[0] = 127;
      server.ipv4[3] = 1;
      server.port = 0x3412;
      clLink().serverAddress = server;
      Netchan_InitChannel(SIDE_CLIENT, &clLink().netchan, &server, 1, 77, 1);
      clLink().legacyProtocol = 1;
      std::strcpy(clLink().reliableCommands[60 & RELIABLE_MASK], "say %keyed\xC3");
      const size_t length = size - 1 < buffer.size() ? size - 1 : buffer.size();
      std::memcpy(buffer.data(), data + 1, length);
      msg_t datagram;
      MSG_InitOutOfBandBuffer(&datagram, buffer.data(), MAX_MSGLEN);
      datagram.size = static_cast<int32_t>(length);
      CL_HandlePacket(&server, &datagram);
      beginSilence();
      return 0;
    }
    msg_t msg;
    MSG_InitBuffer(&msg, buffer.data(), MAX_MSGLEN);
    const auto length = static_cast<int32_t>(size - 1);
    if (data[0] & 1) {
      for (int32_t i = 0; i < length; i++) {
        MSG_WriteOctet(&msg, data[1 + i]);
      }
    } else {
      std::memcpy(buffer.data(), data + 1, static_cast<size_t>(length));
      msg.size = length;
    }
    msg.readOffset = 0;
    msg.bitOffset = 0;
    clLink().serverMessageSequence = 2 + data[0] / 4;
    CL_ParseServerMessage(&msg);
  } catch (const comDrop_t&) {
    armQuietDrops();
  }
  beginSilence();
  return 0;
}
