// Fuzzes what the server browser takes from outside: the first byte picks the
// reader, the rest is its input. 0: a master's list (getserversResponse) from the
// master asked; 1: the same as an extended list; 2: an "infoResponse" answering a
// waiting ping slot, or, with the local scan's source, adding a local entry; 3: a
// "statusResponse" for a requested status slot, printed; 4: the server cache file.
// After each input the menus' reads run over every list (entry info strings, ping
// results, the refresh) so that a count a reader left past its array shows.
// Seeds in corpus/browser_answers were written by this Python (python3, run in the folder):
//   e = lambda ip, port: b'\\' + bytes(ip) + port.to_bytes(2, 'big')
//   open('master', 'wb').write(b'\x00getserversResponse' + e([10,0,0,1], 27960) + e([10,0,0,1], 27960) + b'\\EOT\0\0\0')
//   open('extended', 'wb').write(b'\x01getserversExtResponse/' + bytes(16) + b'\x6d\x38' + e([10,0,0,2], 1) + b'\\EOT')
//   open('info', 'wb').write(b'\x02infoResponse\n\\gamename\\Kavrindome\\protocol\\71\\hostname\\Fen\\clients\\3\0second text')
//   open('status', 'wb').write(b'\x03statusResponse\n\\sv_hostname\\Fen\n5 40 "Wren"\n2\n')
//   import struct
//   open('cache', 'wb').write(b'\x04' + struct.pack('<iii', 2, 1, 726528) + bytes(200))
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fuzz_files.h"
#include "fuzz_support.h"
#include "net/msg.h"
#include "server/server.h"

namespace {

std::string cachePath;

void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("16");
  Cvar_AssignString("dedicated", "0");
  SV_InitSubsystem();
  const std::string root = scratchRoot("browser_answers");
  writeScratchFile(root + "/basek3/default.cfg", "// fuzzing\n");
  startScratchFileSystem(root, "");
  CL_InitConnection();
  Cvar_AssignString("cl_running", "1");
  Cvar_AssignString("com_gamename", "Kavrindome");
  cachePath = std::string(Cvar_ReadString("fs_homepath")) + "/servercache.dat";
}

netAddress_t peer() {
  netAddress_t a{};
  a.type = ADDR_IPV4;
  a.ipv4[0] = 127;
  a.ipv4[3] = 1;
  a.port = 0x3412;
  return a;
}

void readEverything() {
  char text[MAX_STRING_CHARS];
  for (int32_t source : {0, 1, 2, 3}) {
    for (int32_t n : {-1, 0, 127, 128, 4095, 4096}) {
      CL_ServerEntryInfoString(source, n, text, sizeof(text));
    }
  }
  int32_t ping = 0;
  for (int32_t n = -1; n <= MAX_PING_SLOTS; n++) {
    CL_PingResult(n, text, sizeof(text), &ping);
  }
  for (int32_t source : {0, 2, 3}) {
    CL_RefreshPings(source);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  if (size < 1 || size > MAX_MSGLEN - 8) {
    return 0;
  }
  clientBrowser_t& browser = clBrowser();
  std::memset(&browser, 0, sizeof(browser));
  const netAddress_t from = peer();
  const uint8_t mode = data[0] % 5;
  static std::vector<uint8_t> buffer(MAX_MSGLEN);
  buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0xFF;
  std::memcpy(buffer.data() + 4, data + 1, size - 1);
  msg_t msg;
  MSG_InitOutOfBandBuffer(&msg, buffer.data(), MAX_MSGLEN);
  msg.size = static_cast<int32_t>(size - 1 + 4);
  try {
    switch (mode) {
      case 0:
      case 1:
        browser.queriedMasters[0] = from;
        browser.queriedMasterCount = 1;
        browser.globalCount = -1;
        CL_ServersResponsePacket(&from, &msg, mode);
        break;
      case 2:
        browser.pingUpdateSource = (data[0] & 8) ? BROWSER_GLOBAL : BROWSER_LOCAL;
        if (data[0] & 16) {
          browser.pingSlots[3].address = from;
        }
        CL_HandlePacket(&from, &msg);
        break;
      case 3:
        browser.statusSlots[2].address = from;
        browser.statusSlots[2].print = 1;
        browser.statusSlots[2].pending = 1;
        CL_HandlePacket(&from, &msg);
        break;
      default:
        writeScratchFile(cachePath, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        CL_ReadServerCache();
        break;
    }
    readEverything();
  } catch (const comDrop_t&) {
    armQuietDrops();
  }
  beginSilence();
  return 0;
}
