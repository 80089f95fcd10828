// Fuzz target for the PowerPC code generator: loads the input as a module (the
// loader checks the header and segments), then compiles its code segment. The
// generated code is not run; the compiler must refuse bad code with a drop error
// and never read or write outside its inputs and lists.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "core/zone.h"
#include "vm/local/vm_local.h"
#include "vm/local/vm_ppc_local.h"
#include "vm/vm.h"

namespace {

char discarded[65536];
void discard(char*) {}
// Drops come back to back: a clock that jumps keeps the rapid-error rule quiet.
int32_t msec = 0;
int32_t jumpingClock() { return msec += 1000; }

bool startCore() {
  Com_SetClock(jumpingClock);
  Com_ArmRecovery();
  Com_BeginCapture(discarded, sizeof(discarded), discard);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cbuf_Startup();
  Cvar_Startup();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("com_hunkMegs", "24");
  Hunk_Startup();
  VM_Startup();
  return true;
}

int32_t echoHandler(int32_t* args) { return args[0]; }

int32_t headerWord(const uint8_t* data, int32_t index) {
  int32_t raw;
  std::memcpy(&raw, data + 4 * index, sizeof(raw));
  return K_ByteSwap32(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = startCore();
  (void)started;
  if (size > (1u << 20)) return 0;
  const vmFileImage_t image{data, static_cast<int32_t>(size), nullptr};
  try {
    vm_t* const vm = VM_CreateFromImages("fuzzed", echoHandler, VMKIND_INTERPRETED, &image, 1);
    if (vm) {
      // The loader accepted the header, so its words are there and sound.
      const vmHeader_t header{headerWord(data, 0), headerWord(data, 1), headerWord(data, 2),
                              headerWord(data, 3), headerWord(data, 4), headerWord(data, 5),
                              headerWord(data, 6), headerWord(data, 7),
                              headerWord(data, 0) == VM_MAGIC_VER2 ? headerWord(data, 8) : 0};
      VM_CompileModule(vm, header, data + header.codeStart);
    }
  } catch (const comDrop_t&) {
  }
  VM_BeginForcedUnload();
  VM_FreeAll();
  VM_EndForcedUnload();
  Hunk_Clear();
  return 0;
}
