// Fuzzes the client-game module's system calls: CL_DispatchCGameTrap with argument
// blocks from the input, over a 64 KB module image whose first 4 KB also come from
// the input, on a client with a snapshot ring (messages 9..40, entities in the store),
// a user-command ring and a server-command ring of fixed texts. A bad call, number,
// address or count may only end in a drop error. Calls that would grow the engine's
// tables without bound over millions of runs (cvar creation and assignment, command
// names, the command buffer) or reach files are turned into prints.
//
// Input: 4096 bytes of image (missing bytes read as zero), then 64-byte blocks of
// sixteen little-endian words: the call number (taken modulo 128, so the table's end
// and the numbers past it are both reached) and its arguments.
// Seeds in corpus/cgame_calls were written by this Python (python3, run in the folder):
//   import struct
//   img = b'cg_probe\0'.ljust(64, b'\0') + b'abc\0'.ljust(64, b'\0')
//   img = img.ljust(4096, b'\0')
//   blk = lambda *w: struct.pack('<16i', *(list(w) + [0] * (16 - len(w))))
//   open('calls.bin', 'wb').write(img + blk(52, 40, 512) + blk(52, -2147483647, 512) + blk(55, 70, 256)
//       + blk(53, 38) + blk(50, 1024) + blk(100, 65530, 1, 16) + blk(102, 300, 64, 9) + blk(62, 8)
//       + blk(87, 0, 3, 2048, 2) + blk(41, 3000) + blk(25, 1024, 0, 0, 0, 0, 0, 1) + blk(90) + blk(111, 1065353216))
//   open('edges.bin', 'wb').write(img + blk(49, 65536 - 11332) + blk(49, 65536 - 11328) + blk(6, 0, 65530, 64)
//       + blk(8, 0, 65500, 64) + blk(27, 4, 0, 64, 8, 1024, 8, 2048) + blk(59, 0, 12, 40000) + blk(70, 0)
//       + blk(51, 64, 68) + blk(53, -2147483648) + blk(125) + blk(21))
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client_internal.h"
#include "client_testing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "fuzz_files.h"
#include "call_blocks_fuzz.h"
#include "fuzz_support.h"
#include "server/server.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kImage = 65536;
constexpr int32_t kInputImage = 4096;

int32_t quietEntry(int32_t, ...) { return 0; }

struct fuzzState_t {
  std::vector<uint8_t> image;
  vm_t vm{};
};

fuzzState_t& state() {
  static fuzzState_t s;
  return s;
}

void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("16");
  Cvar_AssignString("dedicated", "0");
  SV_InitSubsystem();
  const std::string root = scratchRoot("cgame_calls");
  writeScratchFile(root + "/basek3/default.cfg", "// fuzzing\n");
  startScratchFileSystem(root, "");
  CL_InitConnection();
  Cvar_AssignString("cl_running", "1");
  fuzzState_t& s = state();
  s.image.assign(kImage + 4, 0);
  std::strcpy(s.vm.name, "cgame");
  s.vm.dataImage = s.image.data();
  s.vm.dataAddressMask = kImage - 1;
  s.vm.dataAllocated = kImage + 4;
  s.vm.nativeEntry = quietEntry;
  CL_SetCGameModuleForTests(&s.vm);
}

// The client as a module sees it mid-game.
void resetClient() {
  std::memset(&clLevel(), 0, sizeof(clientLevel_t));
  std::memset(&clLink(), 0, sizeof(clientLink_t));
  clientLink_t& link = clLink();
  clientLevel_t& level = clLevel();
  link.state = CONN_ACTIVE;
  level.gameState.dataCount = 1;
  for (int32_t n = 9; n <= 40; n++) {
    clFrame_t& frame = level.snapshots[n & PACKET_MASK];
    frame.valid = n % 5 != 0;
    frame.messageNum = n;
    frame.serverTime = n * 50;
    frame.entityCount = n == 40 ? 300 : n % 4;
    frame.firstParseEntity = level.parseEntitiesNum;
    level.parseEntitiesNum += frame.entityCount;
    frame.serverCommandNum = 38;
  }
  level.snap = level.snapshots[40 & PACKET_MASK];
  level.cmdNumber = 70;
  const char* texts[] = {"print hello", "cs 5 \"abc\"", "bcs0 6 ab", "bcs1 6 cd", "bcs2 6 ef", "map_restart"};
  for (int32_t i = 0; i < 6; i++) {
    std::strcpy(link.serverCommands[(33 + i) & RELIABLE_MASK], texts[i]);
  }
  link.serverCommandSequence = 38;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  fuzzState_t& s = state();
  std::memset(s.image.data(), 0, s.image.size());
  std::memcpy(s.image.data(), data, size < kInputImage ? size : kInputImage);
  resetClient();
  for (size_t at = kInputImage; at + CALL_BLOCK_BYTES <= size; at += CALL_BLOCK_BYTES) {
    int32_t block[VM_SYSCALL_BLOCK_WORDS];
    readCallBlock(data + at, 128u, block);
    switch (block[0]) {
      case 3: case 5: case 10: case 11: case 12: case 13: case 14: case 15: case 18: case 74: case 89: block[0] = 0; break;
      default: break;
    }
    try {
      CL_DispatchCGameTrap(block);
    } catch (const comDrop_t&) {
      armQuietDrops();
    }
  }
  return 0;
}
