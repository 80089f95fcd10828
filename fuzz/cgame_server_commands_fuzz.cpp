// Fuzzes the server's reliable commands as the client-game module has the client
// read them: each input line is stored as the next server command and handed to
// CL_GetServerCommand, as the module asks for it, so split configuration strings
// ("bcs0", "bcs1", "bcs2": odd quoting, parts without a first part, overlong wholes),
// changed ones ("cs" with any index and size, the system information among them),
// "map_restart", "clientLevelShot" and "disconnect" all reach the client's handling.
// The game state starts each input with two strings in it. Faults are drop errors.
// Seeds in corpus/cgame_server_commands were written by this Python (python3, run in
// the folder):
//   open('split', 'wb').write(b'bcs0 5 abc\nbcs1 5 def\nbcs2 5 ghi\ncs 5 "abcdefghi"\n')
//   open('unstarted', 'wb').write(b'bcs1 7 "x\nbcs2 7 y"\nbcs2 900 z\n')
//   open('strings', 'wb').write(b'cs 0 "\\\\mapname\\\\probe"\ncs 1 \\\\sv_serverid\\\\12\ncs 1023 ' + b'q' * 900
//       + b'\ncs 1024 x\ncs -5 y\nmap_restart\nclientLevelShot\nprint hi\n')
//   open('leave', 'wb').write(b'cs 3 a\ndisconnect "bye"\ncs 4 b\n')
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client_internal.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "fuzz_files.h"
#include "fuzz_support.h"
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
  const std::string root = scratchRoot("cgame_server_commands");
  writeScratchFile(root + "/basek3/default.cfg", "// fuzzing\n");
  startScratchFileSystem(root, "");
  CL_InitConnection();
  Cvar_AssignString("cl_running", "1");
}

void putString(gamestate_t& gs, int32_t index, const char* text) {
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  gs.offsets[index] = gs.dataCount;
  std::memcpy(gs.stringData + gs.dataCount, text, static_cast<size_t>(length) + 1);
  gs.dataCount += length + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  if (size > 65536) {
    return 0;
  }
  std::memset(&clLevel(), 0, sizeof(clientLevel_t));
  std::memset(&clLink(), 0, sizeof(clientLink_t));
  clLink().state = CONN_ACTIVE;
  gamestate_t& gs = clLevel().gameState;
  gs.dataCount = 1;
  putString(gs, 0, "\\mapname\\probe");
  putString(gs, 1, "\\sv_serverid\\9");
  clientLink_t& link = clLink();
  const char* text = reinterpret_cast<const char*>(data);
  size_t at = 0;
  while (at < size) {
    const void* end = std::memchr(text + at, '\n', size - at);
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - (text + at)) : size - at;
    char line[MAX_STRING_CHARS];
    const size_t kept = length < sizeof(line) - 1 ? length : sizeof(line) - 1;
    std::memcpy(line, text + at, kept);
    line[kept] = 0;
    at += length + 1;
    const int32_t sequence = ++link.serverCommandSequence;
    K_strncpyz(link.serverCommands[sequence & RELIABLE_MASK], line, MAX_STRING_CHARS);
    try {
      CL_GetServerCommand(sequence);
    } catch (const comDrop_t&) {
      armQuietDrops();
    }
  }
  return 0;
}
