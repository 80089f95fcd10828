// Fuzz target for module files: loads the input as a module (header checks, data
// image, preparation) and runs its entry under a control-transfer budget, with a
// system-call handler that touches module memory only through the range check.
#include <cstddef>
#include <cstdint>

#include "core/common.h"
#include "core/hunk.h"
#include "fuzz_support.h"
#include "vm_testing.h"
#include "vm/vm.h"

namespace {

// Call 0: fill (address, length) with a pattern; call 1: read the byte at an
// address; call 2: enter the module again; others: echo the number.
int32_t stubHandler(int32_t* args) {
  vm_t* const vm = VM_ActiveModule();
  switch (args[0]) {
    case 0: {
      const int32_t length = args[2] & 0xfff;
      auto* bytes = static_cast<uint8_t*>(VM_CheckRange(vm, args[1], length, "fuzz_Fill"));
      for (int32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i);
      return length;
    }
    case 1: {
      const auto* byte = static_cast<const uint8_t*>(VM_PointerFromArg(args[1]));
      return byte ? *byte : -1;
    }
    case 2:
      return vm->callDepth < 4 ? VM_Call(vm, args[1], args[2]) : 0;
    default:
      return args[0];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startModuleCore("24");
  if (size > 1 << 20) {
    return 0;
  }
  const vmFileImage_t image{data, static_cast<int32_t>(size), nullptr};
  try {
    vm_t* vm = vmCreateFromImages("fuzz", stubHandler, VMKIND_INTERPRETED, &image, 1);
    if (vm) {
      vmSetTransferBudget(20000);
      VM_Call(vm, 0, 1, 2, 3);
      VM_Call(vm, 1, 0, 0x7fffffff, -1);
    }
  } catch (const comDrop_t&) {
    // A refused module or a stopped run: both are expected outcomes.
  }
  vmSetTransferBudget(-1);
  VM_BeginForcedUnload();
  VM_FreeAll();
  VM_EndForcedUnload();
  Hunk_Clear();
  return 0;
}
