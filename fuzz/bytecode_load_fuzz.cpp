// Fuzz target for module files: loads the input as a module (header checks, data
// image, preparation) and runs its entry under a control-transfer budget, with a
// system-call handler that touches module memory only through the range check.
// Then the same module goes the way a game's does: written as vm/fuzz.kvm into a
// scratch game directory, with the input's bytes past the module's last segment as
// its symbol map vm/fuzz.map, found by VM_Create through the file search, restarted
// from the same file, and restarted from a file cut short, which must be refused.
// (Interpreted: the code generator has its own target, and doubled the cost here.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "fuzz_files.h"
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

// The game directory the module files are written into.
const std::string& moduleDirectory() {
  static const std::string directory = [] {
    const std::string root = scratchRoot("bytecode_load-fuzz");
    writeScratchPk3(root + "/basek3/pak0.pk3", {{"default.cfg", "// stock\n"}});
    startScratchFileSystem(root, "");
    Cvar_AssignString("developer", "1");  // symbol maps are read only for developers
    return root + "/basek3/vm/";
  }();
  return directory;
}

int32_t littleWord(const uint8_t* data, size_t size, int32_t word) {
  const size_t at = static_cast<size_t>(word) * 4;
  if (at + 4 > size) {
    return 0;
  }
  return static_cast<int32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24);
}

// Where the module's segments end by its header (the whole input when they reach
// past it, or the header is unreadable).
size_t moduleEnd(const uint8_t* data, size_t size) {
  const int32_t magic = littleWord(data, size, VMH_MAGIC);
  if (size < 4 * VM_HEADER_WORDS_VER2 || (magic != VM_MAGIC_VER1 && magic != VM_MAGIC_VER2)) {
    return size;
  }
  const int64_t code = int64_t{littleWord(data, size, VMH_CODE_START)} + littleWord(data, size, VMH_CODE_LENGTH);
  int64_t segments = int64_t{littleWord(data, size, VMH_DATA_START)} + littleWord(data, size, VMH_DATA_SIZE) +
                     littleWord(data, size, VMH_LITERAL_SIZE);
  if (magic == VM_MAGIC_VER2) {
    segments += littleWord(data, size, VMH_JUMP_TABLE_SIZE) & ~3;
  }
  const int64_t end = code > segments ? code : segments;
  return end < 0 || end > static_cast<int64_t>(size) ? size : static_cast<size_t>(end);
}

void loadThroughFileSystem(const uint8_t* data, size_t size) {
  const std::string& directory = moduleDirectory();
  const size_t end = moduleEnd(data, size);
  const std::string module(reinterpret_cast<const char*>(data), end);
  writeScratchFile(directory + "fuzz.kvm", module);
  writeScratchFile(directory + "fuzz.map", std::string(reinterpret_cast<const char*>(data) + end, size - end));
  try {
    vm_t* vm = VM_Create("fuzz", stubHandler, VMKIND_INTERPRETED);
    if (!vm) {
      return;
    }
    // The run itself was fuzzed above: a short one here shows the restart reset it.
    vmSetTransferBudget(500);
    VM_Call(vm, 0, 1, 2, 3);
    vm = VM_Restart(vm, 1);
    VM_Call(vm, 0, 4, 5, 6);
    if (module.size() > 4) {
      writeScratchFile(directory + "fuzz.kvm", module.substr(0, module.size() - 4));
      VM_Restart(vm, 1);
    }
  } catch (const comDrop_t&) {
    // Refused, stopped, or a restart from a file whose sizes changed.
  }
}

void freeModules() {
  vmSetTransferBudget(-1);
  VM_BeginForcedUnload();
  VM_FreeAll();
  VM_EndForcedUnload();
  Hunk_Clear();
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
  freeModules();
  armQuietDrops();
  loadThroughFileSystem(data, size);
  freeModules();
  if (FS_OpenLoadCount() != 0) {
    __builtin_trap();
  }
  return 0;
}
