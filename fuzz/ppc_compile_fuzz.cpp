// Fuzz target for the PowerPC code generator: loads the input as a module (the
// loader checks the header and segments), then compiles its code segment. The
// generated code is not run; the compiler must refuse bad code with a drop error
// and never read or write outside its inputs and lists.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "fuzz_support.h"
#include "vm_testing.h"
#include "vm/vm.h"

namespace {

int32_t echoHandler(int32_t* args) { return args[0]; }

int32_t headerWord(const uint8_t* data, int32_t index) {
  int32_t raw;
  std::memcpy(&raw, data + 4 * index, sizeof(raw));
  return K_ByteSwap32(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startModuleCore("24");
  if (size > (1u << 20)) return 0;
  const vmFileImage_t image{data, static_cast<int32_t>(size), nullptr};
  try {
    vm_t* const vm = vmCreateFromImages("fuzzed", echoHandler, VMKIND_INTERPRETED, &image, 1);
    if (vm) {
      // The loader accepted the header, so its words are there and sound.
      const vmHeader_t header{headerWord(data, 0), headerWord(data, 1), headerWord(data, 2),
                              headerWord(data, 3), headerWord(data, 4), headerWord(data, 5),
                              headerWord(data, 6), headerWord(data, 7),
                              headerWord(data, 0) == VM_MAGIC_VER2 ? headerWord(data, 8) : 0};
      vmCompileModule(vm, header, data + header.codeStart);
    }
  } catch (const comDrop_t&) {
  }
  VM_BeginForcedUnload();
  VM_FreeAll();
  VM_EndForcedUnload();
  Hunk_Clear();
  return 0;
}
