// Fuzz target for the interpreter and the PowerPC code generator on valid code: the
// input drives the random-module generator the differential module test uses
// (tests/support/random_module.h), so every input is a module that loads, compiles
// (long branches included) and runs interpreted under a control-transfer budget.
// libFuzzer exists only on x86_64, where compiled code cannot run: the ppc lane's
// test (tests/vm/random_modules_test.cpp) runs both copies of the same modules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common.h"
#include "core/hunk.h"
#include "fuzz_support.h"
#include "kvmasm/kvmasm.h"
#include "support/random_module.h"
#include "vm/vm.h"
#include "vm_testing.h"

namespace {

int32_t hashingHandler(int32_t* args) {
  const int32_t count = args[0] >= 0 ? args[0] % 16 : 0;
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(args[0]);
  for (int32_t i = 1; i <= count; ++i) {
    h = (h ^ static_cast<uint32_t>(args[i])) * 16777619u;
  }
  return static_cast<int32_t>(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startModuleCore("24");
  armQuietDrops();
  const std::string source = randommodule::generator_t(randommodule::fromBytes(data, size)).module();
  const kvmasmResult_t assembled = KvmAsm_Assemble(source);
  if (!assembled.ok) {
    std::abort();  // the generator wrote text its own assembler refuses
  }
  const vmFileImage_t image{assembled.module.data(), static_cast<int32_t>(assembled.module.size()), nullptr};
  const int32_t* h = assembled.header;
  const vmHeader_t header{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], assembled.headerWordCount > 8 ? h[8] : 0};
  vm_t* interpreted = nullptr;
  vm_t* compiled = nullptr;
  try {
    interpreted = vmCreateFromImages("interp", hashingHandler, VMKIND_INTERPRETED, &image, 1);
    compiled = vmCreateFromImages("compiled", hashingHandler, VMKIND_INTERPRETED, &image, 1);
    vmCompileModule(compiled, header, assembled.module.data() + header.codeStart);
  } catch (const comDrop_t&) {
    std::abort();  // valid code the loader or the compiler refused
  }
  vmSetTransferBudget(200000);
  try {
    VM_Call(interpreted, 0, 3, -5);
  } catch (const comDrop_t&) {
    // A refused jump, call or copy: the generator makes a few on purpose.
  }
  vmSetTransferBudget(-1);
  VM_BeginForcedUnload();
  VM_FreeAll();
  VM_EndForcedUnload();
  Hunk_Clear();
  return 0;
}
