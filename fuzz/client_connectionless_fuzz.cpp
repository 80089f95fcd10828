// Fuzzes the client's connectionless replies in every connection state: CL_HandlePacket
// with four 0xFF bytes and the input after its first byte. The first byte picks the
// state (low nibble: 1 disconnected, 3 connecting, 4 challenging, 5-9 connected and
// beyond; others as 1), whether the sender is the server (bit 4; else another port),
// the rcon address (bit 5) or the motd server with a pending query (bit 6), and the
// older protocol (bit 7). challengeResponse, connectResponse, echo, print, motd and
// unknown words all reach their handlers; replies go nowhere (no socket).
// Seeds in corpus/client_connectionless were written by this Python (python3, run in the folder):
//   for name, text in [('challenge', b'\x13challengeResponse 5 77 71'), ('challengelegacy', b'\x03challengeResponse 5'),
//                      ('connect', b'\x14connectResponse 77'), ('dup', b'\x15connectResponse 77'),
//                      ('print', b'\x15print\nhello there\n'), ('echo', b'\x25echo "a b"'),
//                      ('motd', b'\x41motd "\\challenge\\12\\motd\\hi"'), ('lists', b'\x01getserversResponse\\abcdefg\\')]:
//       open(name, 'wb').write(text)
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/client.h"
#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fuzz_files.h"
#include "fuzz_support.h"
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
  const std::string root = scratchRoot("client_connectionless");
  writeScratchFile(root + "/basek3/default.cfg", "// fuzzing\n");
  startScratchFileSystem(root, "");
  CL_InitConnection();
  Cvar_AssignString("cl_running", "1");
}

netAddress_t localPort(uint16_t port) {
  netAddress_t a{};
  a.type = ADDR_IPV4;
  a.ipv4[0] = 127;
  a.ipv4[3] = 1;
  auto* bytes = reinterpret_cast<uint8_t*>(&a.port);
  bytes[0] = static_cast<uint8_t>(port >> 8);
  bytes[1] = static_cast<uint8_t>(port & 0xFF);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  if (size < 1 || size > 4000) {
    return 0;
  }
  std::memset(&clLink(), 0, sizeof(clientLink_t));
  std::memset(&clHost(), 0, sizeof(clientHost_t));
  const int32_t nibble = data[0] & 15;
  clLink().state = (nibble == 3 || nibble >= 4) && nibble <= 9 ? nibble : CONN_DISCONNECTED;
  clLink().serverAddress = localPort(27960);
  clLink().challenge = 77;
  clLink().legacyProtocol = (data[0] & 128) ? 1 : 0;
  if (clLink().state >= CONN_CONNECTED) {
    Netchan_InitChannel(SIDE_CLIENT, &clLink().netchan, &clLink().serverAddress, 1, 77, clLink().legacyProtocol);
  }
  clHost().rconAddress = localPort(27961);
  clHost().motdAddress = localPort(27951);
  if (data[0] & 64) {
    std::strcpy(clHost().motdChallenge, "12");
  }
  netAddress_t from = localPort(40000);
  if (data[0] & 16) from = clLink().serverAddress;
  if (data[0] & 32) from = clHost().rconAddress;
  if (data[0] & 64) from = clHost().motdAddress;

  static uint8_t buffer[MAX_MSGLEN];
  std::memset(buffer, 0xFF, 4);
  std::memcpy(buffer + 4, data + 1, size - 1);
  msg_t msg;
  MSG_InitOutOfBandBuffer(&msg, buffer, sizeof(buffer));
  msg.size = static_cast<int32_t>(size) + 3;
  try {
    CL_HandlePacket(&from, &msg);
  } catch (const comDrop_t&) {
    armQuietDrops();
  }
  beginSilence();
  return 0;
}
