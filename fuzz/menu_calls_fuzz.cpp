// Fuzzes the menus module's system calls: CL_DispatchUITrap with argument blocks from
// the input, over a 64 KB module image whose first 1 KB also comes from the input. A
// bad call may only end in a drop error. The client's renderer table is empty (its
// slots null, as for a renderer that holds none of them), sound is not started, and
// the calls that reach the file system (not started here: files, a cinematic's film)
// or open script files are turned into prints, as are the server cache's load and
// save. The server-list calls
// run against an empty browser at the start of each input; the addresses they parse
// are the input's own texts. The script calls reach the real bot library's export table
// (bound by the server's start-up); its global defines and handles are dropped after
// each input, so long runs keep a bounded zone.
//
// Input: 1024 bytes of image (missing bytes read as zero), then 64-byte blocks of
// sixteen little-endian words: the call number (taken modulo 128, so the table's end
// and the numbers past it are both reached) and its arguments.
// Seeds in corpus/menu_calls were written by this Python (python3, run in the folder):
//   import struct
//   img = b'probe_cvar\0'.ljust(64, b'\0') + b'echo hello\0'.ljust(64, b'\0') + b'#define X 1\0'.ljust(64, b'\0')
//   img = img.ljust(1024, b'\0')
//   blk = lambda *w: struct.pack('<16i', *(list(w) + [0] * (16 - len(w))))
//   open('calls.bin', 'wb').write(img + blk(5, 0, 1024, 64) + blk(11, 0, 4090, 64) + blk(12, 0, 64)
//       + blk(12, 7, 64) + blk(44, 1024) + blk(43, 60000) + blk(45, 1023, 2048, 16) + blk(102, 300, 64, 9)
//       + blk(9, 2, 2048, 512) + blk(57, 128) + blk(60, 1, 3000) + blk(53) + blk(120))
//   open('records.bin', 'wb').write(img + blk(50, 1024, 0, 0, 0) + blk(51, 1024) + blk(26, 2048) + blk(26, 0)
//       + blk(64, 4000) + blk(56, 1, 65530, 0) + blk(100, 65500, 1, 100) + blk(101, 0, 65530, 64))
//   lists = b'Fen\0'.ljust(64, b'\0') + b'127.0.0.1:27961\0'.ljust(64, b'\0') + b'127.0.0.1:27962\0'.ljust(64, b'\0')
//   open('servers.bin', 'wb').write(lists.ljust(1024, b'\0') + blk(73, 0, 0, 64) + blk(73, 3, 0, 128)
//       + blk(73, 2, 0, 64) + blk(73, 9, 0, 64) + blk(65, 0) + blk(65, 1) + blk(66, 0, 0, 512, 64)
//       + blk(66, 0, 128, 512, 64) + blk(66, 3, -1, 512, 64) + blk(67, 2, 0, 512, 512) + blk(67, 0, 0, 65500, 512)
//       + blk(68, 0, -1, 1) + blk(68, 1, 5000, 0) + blk(69, 0) + blk(69, 1) + blk(46) + blk(48, 0, 512, 64, 600)
//       + blk(48, 32, 512, 64, 65534) + blk(49, 0, 512, 65535) + blk(47, -1) + blk(70, 2) + blk(83, 0, 0)
//       + blk(83, 0, 128) + blk(84, 3, 0) + blk(85, 0, 0, 1, 0, 1) + blk(85, 0, 4, 0, -1, 0) + blk(82, 64, 512, 256)
//       + blk(82, 64, 0, 0) + blk(82, 0, 0, 0) + blk(82, 64, 65500, 256) + blk(74, 0, 64) + blk(74, 3, 128))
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
#include "call_blocks_fuzz.h"
#include "fuzz_support.h"
#include "script_internal.h"
#include "script_testing.h"
#include "server/server.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kImage = 65536;
constexpr int32_t kInputImage = 1024;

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
  // The server's start-up binds the bot library's export table the script calls use.
  SV_InitSubsystem();
  fuzzState_t& s = state();
  s.image.assign(kImage + 4, 0);
  std::strcpy(s.vm.name, "ui");
  s.vm.dataImage = s.image.data();
  s.vm.dataAddressMask = kImage - 1;
  s.vm.dataAllocated = kImage + 4;
  CL_SetUIModuleForTests(&s.vm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  fuzzState_t& s = state();
  std::memset(s.image.data(), 0, s.image.size());
  std::memcpy(s.image.data(), data, size < kInputImage ? size : kInputImage);
  std::memset(&clBrowser(), 0, sizeof(clientBrowser_t));

  for (size_t at = kInputImage; at + CALL_BLOCK_BYTES <= size; at += CALL_BLOCK_BYTES) {
    int32_t block[VM_SYSCALL_BLOCK_WORDS];
    readCallBlock(data + at, 128u, block);
    switch (block[0]) {
      case 13: case 14: case 15: case 16: case 17: case 58: case 71: case 72: case 75: case 86: block[0] = 1; break;
      default: break;
    }
    try {
      CL_DispatchUITrap(block);
    } catch (const comDrop_t&) {
      armQuietDrops();
    }
  }
  // The texts queued for the command buffer are never run here.
  Cbuf_Startup();
  Precomp_DropGlobalDefines();
  Precomp_CloseAllHandlesForTests();
  return 0;
}
