// Fuzz target for the WebAssembly translator: arbitrary bytes are refused or
// translated, never a crash. A translation must then load (its code prepares
// without error, so its branches and calls are in range) and run under a
// control-transfer budget with a handler that answers every system call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "fuzz_support.h"
#include "vm_testing.h"
#include "vm/vm.h"
#include "wasm2kvm/wasm2kvm.h"

namespace {

char discarded[65536];
void discard(char*) {}
bool startCore() {
  Com_SetClock(spacedClock);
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

int32_t answerHandler(int32_t* args) { return args[0] + args[1]; }

wasm2kvmOptions_t fuzzOptions() {
  wasm2kvmOptions_t options;
  options.maxMemoryPages = 4;
  options.moduleStackBytes = 8192;
  for (const char* name : {"a", "b", "env", "f", "sqrtf", "floorf", "ceilf", "truncf", "nearbyintf"}) {
    options.syscalls[name] = static_cast<int32_t>(options.syscalls.size());
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = startCore();
  static const wasm2kvmOptions_t options = fuzzOptions();
  (void)started;
  if (size > 1 << 16) return 0;
  const wasm2kvmResult_t result = Wasm2Kvm_Translate(std::span<const uint8_t>(data, size), options);
  if (!result.ok) return 0;
  const vmFileImage_t image{result.module.data(), static_cast<int32_t>(result.module.size()), nullptr};
  vm_t* vm = nullptr;
  try {
    vm = vmCreateFromImages("fuzz", answerHandler, VMKIND_INTERPRETED, &image, 1);
  } catch (const comDrop_t&) {
    // The translator wrote code the loader refuses: a translator fault.
    std::abort();
  }
  if (!vm) std::abort();
  try {
    vmSetTransferBudget(20000);
    VM_Call(vm, 0, 1, 2, 3);
  } catch (const comDrop_t&) {
    // A trap or the exhausted budget: expected outcomes.
  }
  vmSetTransferBudget(-1);
  VM_BeginForcedUnload();
  VM_FreeAll();
  VM_EndForcedUnload();
  Hunk_Clear();
  return 0;
}
