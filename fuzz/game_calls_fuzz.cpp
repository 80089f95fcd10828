// Fuzzes the server game's system calls: SV_DispatchGameTrap with argument blocks
// from the input, over a 64 KB module image whose first 4 KB also come from the
// input, on a small mkmap room with a registered entity table and two client slots.
// A bad call may only end in a drop error. Calls that reach the file system or the
// command buffer (neither is started here) are turned into prints. The bot calls
// reach the server's bot glue and the real bot library's export table (bots stay
// disabled, so the library is never set up and writes no log); what the library
// keeps between calls (variables, global defines, script handles) is dropped after
// each input, so long runs keep a bounded zone.
//
// Input: 4096 bytes of image (missing bytes read as zero), then 64-byte blocks of
// sixteen little-endian words: the call number (taken modulo 600, so the table's end
// and the numbers past it are both reached) and its arguments.
// Seeds in corpus/game_calls were written by this Python (python3, run in the folder):
//   import struct
//   img = b'sv_hostname\0'.ljust(64, b'\0') + b'{ "classname" "x" }\0'.ljust(64, b'\0')
//   img = img.ljust(4096, b'\0')
//   blk = lambda *w: struct.pack('<16i', *(list(w) + [0] * (16 - len(w))))
//   open('calls.bin', 'wb').write(img + blk(7, 0, 256, 32) + blk(24, 512, 1024, 0, 0, 1040, 1023, 1)
//       + blk(102, 300, 64, 9) + blk(32, 1024, 1040, 2048, 8) + blk(37, 3000, 64) + blk(581, 1, 2))
//   open('bots.bin', 'wb').write(img + blk(34) + blk(39, 2, 3, 1024) + blk(39, 2, 200, 1024) + blk(40, 1)
//       + blk(210, 1, 3000, 64) + blk(209, 1, 0) + blk(211, 1, 1024) + blk(202, 0, 64) + blk(203, 0, 3000, 32)
//       + blk(204, 64) + blk(580, 1, 2048) + blk(208, 1, 0, 1024, 1036) + blk(35, 1) + blk(200) + blk(201))
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision/collision.h"
#include "collision_testing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "call_blocks_fuzz.h"
#include "fuzz_support.h"
#include "server/server.h"
#include "script_internal.h"
#include "server_internal.h"
#include "server_testing.h"
#include "script_testing.h"

namespace {

constexpr int32_t kImage = 65536;
constexpr int32_t kInputImage = 4096;
constexpr int32_t kEntities = 8192;   // 64 entity records
constexpr int32_t kClients = 49152;   // two client records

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
  startModuleCore("32");
  SV_InitSubsystem();
  Cvar_AssignString("sv_maxclients", "2");
  svCreateClientTable();
  const std::vector<uint8_t> map = mapFromText("room -256 -256 0 256 256 256\ndoor 0 -32 0 16 32 96\n");
  int32_t checksum = 0;
  loadMapFromMemory("maps/fuzz.bsp", 0, map.data(), static_cast<int32_t>(map.size()), &checksum);
  fuzzState_t& s = state();
  s.image.assign(kImage + 4, 0);
  std::strcpy(s.vm.name, "kagame");
  s.vm.dataImage = s.image.data();
  s.vm.dataAddressMask = kImage - 1;
  s.vm.dataAllocated = kImage + 4;
  // The entries the server calls back (a client's disconnect) answer 0.
  s.vm.nativeEntry = quietEntry;
  svSetGameModule(&s.vm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  fuzzState_t& s = state();
  std::memset(s.image.data(), 0, s.image.size());
  std::memcpy(s.image.data(), data, size < kInputImage ? size : kInputImage);
  svResetLevel();
  SV_ResetWorldSectors();
  for (int32_t n = 0; n < 64; n++) {
    auto* entity = reinterpret_cast<gameEntity_t*>(s.image.data() + kEntities + 516 * n);
    entity->s.number = n;
    entity->link.ownerEntity = ENTITY_NONE;
  }
  SV_SetGameEntityTables(s.image.data() + kEntities, 64, 516, s.image.data() + kClients, 468);
  svs().clients[0].state = CS_ACTIVE;
  svs().clients[1].state = CS_CONNECTED;

  for (size_t at = kInputImage; at + CALL_BLOCK_BYTES <= size; at += CALL_BLOCK_BYTES) {
    int32_t block[VM_SYSCALL_BLOCK_WORDS];
    readCallBlock(data + at, 600u, block);
    switch (block[0]) {
      case 10: case 11: case 12: case 13: case 14: case 38: case 45: case 578: block[0] = 0; break;
      default: break;
    }
    try {
      SV_DispatchGameTrap(block);
    } catch (const comDrop_t&) {
      armQuietDrops();
    }
  }
  BotVar_FreeAll();
  Precomp_DropGlobalDefines();
  Precomp_CloseAllHandlesForTests();
  return 0;
}
