// Fuzzes the server's connectionless lines: SV_PacketEvent with four 0xFF bytes and
// the input after its first byte (which picks the sender 127.0.0.<byte>, 0 the loopback), on a server
// with a three-slot table, a module whose entries answer 0 and no socket (replies go
// nowhere). "connect" lines are Huffman-decoded in place, so malformed coded data
// reaches the decoder; getstatus, getinfo, getchallenge and rcon (password "pw")
// reach their handlers. Nothing may crash, overrun or leave the print capture taken.
// Seeds in corpus/connectionless were written by this Python (python3, run in the folder):
//   for name, text in [('getinfo', b'\x01getinfo xyz'), ('getstatus', b'\x02getstatus 1'),
//                      ('challenge', b'\x03getchallenge 5 Kavrindome'), ('rcon', b'\x04rcon pw echo "a b"'),
//                      ('rconbad', b'\x04rcon "p w" status'), ('connect', b'\x05connect \xff\x13\x77\x01\x90'),
//                      ('connectplain', b'\x05CONNECT "\\protocol\\71\\challenge\\1"')]:
//       open(name, 'wb').write(text)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "fuzz_support.h"
#include "net/msg.h"
#include "server/server.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

int32_t quietEntry(int32_t, ...) { return 0; }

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
  Cvar_AssignString("sv_maxclients", "3");
  Cvar_Get("com_protocol", "71", 0);
  Cvar_Get("com_legacyprotocol", "68", 0);
  Cvar_Get("com_gamename", "Kavrindome", 0);
  Cvar_AssignString("rconPassword", "pw");
  Cvar_AssignString("sv_running", "1");
  svCreateClientTable();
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
  if (size < 1 || size > 4000) {
    return 0;
  }
  static uint8_t buffer[MAX_MSGLEN];
  std::memset(buffer, 0xFF, 4);
  std::memcpy(buffer + 4, data + 1, size - 1);
  msg_t msg;
  MSG_InitOutOfBandBuffer(&msg, buffer, sizeof(buffer));
  msg.size = static_cast<int32_t>(size) + 3;
  netAddress_t from{};
  from.type = ADDR_IPV4;
  from.ipv4[0] = 127;
  from.ipv4[3] = data[0];
  if (data[0] == 0) {
    from = {};
    from.type = ADDR_LOOPBACK;  // a local connect needs no challenge and builds a slot
  }
  try {
    SV_PacketEvent(&from, &msg);
  } catch (const comDrop_t&) {
    armQuietDrops();
  }
  // Whatever the line did, the slots are free again for the next run.
  for (int32_t i = 0; i < svs().clientCount; i++) {
    SV_ReleaseClientResources(&svs().clients[i]);
    std::memset(&svs().clients[i], 0, sizeof(svClient_t));
  }
  beginSilence();
  return 0;
}
