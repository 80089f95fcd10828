// The VM's slots and globals, calls into modules, the system-call step, pointer
// translation and range checks into module memory, the block copy, freeing, and
// the "vminfo" and "vmprofile" commands.
// May call: the error routine and printing, the zone, the cvar store, the command
// table, and the interpreter (interpreter.cpp).
#include "vm/vm.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "vm_internal.h"
#include "ppc_internal.h"

namespace {

constexpr int64_t NO_TRANSFER_LIMIT = INT64_MAX;

vmState_t vms = {{}, nullptr, nullptr, 0, false, NO_TRANSFER_LIMIT};

// Bytes of the module's addressable memory (P); the image holds 4 more.
uint64_t addressableBytes(const vm_t* vm) { return static_cast<uint64_t>(vm->dataAddressMask) + 1; }

}  // namespace

vmState_t& vmState() { return vms; }

void vmSetTransferBudget(int64_t transfers) {
  vms.transferBudget = transfers < 0 ? NO_TRANSFER_LIMIT : transfers;
}

// ---- Start-up ----

void VM_Startup() {
  Cvar_Get("vm_cgame", "2", CVAR_ARCHIVE);
  Cvar_Get("vm_game", "2", CVAR_ARCHIVE);
  Cvar_Get("vm_ui", "2", CVAR_ARCHIVE);
  // A second start-up (tests, a restarted core) finds the commands already there.
  if (!Cmd_LookupCommand("vmprofile")) {
    Cmd_AddCommand("vmprofile", VM_ProfileReport_f);
  }
  if (!Cmd_LookupCommand("vminfo")) {
    Cmd_AddCommand("vminfo", VM_PrintInfo_f);
  }
  vms = vmState_t{{}, nullptr, nullptr, 0, false, NO_TRANSFER_LIMIT};
}

vm_t* VM_ActiveModule() { return vms.active; }
vm_t* VM_LastCalledModule() { return vms.lastCalled; }

// ---- Calls ----

namespace {

// What entering a module raised, undone on the way out of VM_Call whether the call
// returns or a drop error unwinds through it. Calls nest (a system call of one module
// calls into another, or into itself): a drop raised in an inner call must not leave
// the modules counted as running, the inner one active, or the stack pointer below
// the abandoned frames. A drop out of compiled code reaches here too: the system-call
// entry jumps back to vmRunCompiled over the generated frames, which raises it again.
class moduleCallScope_t {
 public:
  explicit moduleCallScope_t(vm_t* vm) : vm_(vm), previous_(vms.active), stackPointer_(vm->stackPointer) {
    vms.active = vm;
    vms.lastCalled = vm;
    ++vm->callDepth;
  }
  ~moduleCallScope_t() {
    // A module freed while this call ran has a zeroed record (and may even have been
    // loaded again into the same slot): nothing of this call is left in it.
    if (vm_->name[0] && vm_->callDepth > 0) {
      --vm_->callDepth;
      vm_->stackPointer = stackPointer_;
    }
    // Nor may a freed module become active again: translating through it would give
    // pointers into nothing.
    if (previous_ && previous_->name[0]) {
      vms.active = previous_;
    }
  }
  moduleCallScope_t(const moduleCallScope_t&) = delete;
  moduleCallScope_t& operator=(const moduleCallScope_t&) = delete;

 private:
  vm_t* const vm_;
  vm_t* const previous_;
  const int32_t stackPointer_;
};

}  // namespace

int32_t VM_Call(vm_t* vm, int32_t number, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12) {
  if (!vm || !vm->name[0]) {
    Com_RaiseError(ERRKIND_FATAL, "VM_Call with NULL vm");
  }
  const moduleCallScope_t scope(vm);
  if (vm->nativeEntry) {
    return vm->nativeEntry(number, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
  }
  const int32_t args[1 + VM_CALL_ARGS] = {number, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
  return vm->isCompiled ? vmRunCompiled(vm, args) : vmRunInterpreted(vm, args);
}

int32_t vmPerformSystemCall(vm_t* vm, int32_t s, int32_t callNumber) {
  // The handler reads its block directly, without masking: all of it must lie in
  // the image, and the words must be aligned for the handler's int32 pointer.
  const int64_t blockStart = static_cast<int64_t>(s) + 4;
  if (s < 0 || (s & 3) != 0 || blockStart + 4 * VM_SYSCALL_BLOCK_WORDS > vm->dataAllocated) {
    Com_RaiseError(ERRKIND_DROP, "%s: VM stack pointer out of range in a system call", vm->name);
  }
  vm->stackPointer = s - 4;
  int32_t* const block = reinterpret_cast<int32_t*>(vm->dataImage + blockStart);
  block[0] = callNumber;
  const int32_t result = vm->syscallHandler(block);
  vms.active = vm;
  return result;
}

int32_t VM_NativeSyscallBridge(int32_t number, ...) {
  vm_t* const vm = vms.active;
  if (!vm) {
    Com_RaiseError(ERRKIND_DROP, "VM_NativeSyscallBridge: no active module");
  }
  int32_t block[VM_SYSCALL_BLOCK_WORDS];
  block[0] = number;
  va_list args;
  va_start(args, number);
  for (int32_t i = 1; i < VM_SYSCALL_BLOCK_WORDS; ++i) {
    block[i] = va_arg(args, int32_t);
  }
  va_end(args);
  return vm->syscallHandler(block);
}

// ---- Module memory ----

void* VM_PointerFromArg(int32_t address) {
  // A native module would hand over engine pointers unmasked; none ever loads on
  // this platform, so every active module translates through its image.
  return VM_PointerFromArgIn(vms.active, address);
}

void* VM_PointerFromArgIn(const vm_t* vm, int32_t address) {
  if (address == 0 || !vm || !vm->dataImage) {
    return nullptr;
  }
  return vm->dataImage + (static_cast<uint32_t>(address) & vm->dataAddressMask);
}

void* VM_CheckRange(const vm_t* vm, int32_t address, int64_t length, const char* callName) {
  if (!vm || !vm->dataImage) {
    Com_RaiseError(ERRKIND_DROP, "%s: no module memory to address", callName);
  }
  const uint32_t start = static_cast<uint32_t>(address) & vm->dataAddressMask;
  // 64-bit sum: a length near 2^32 must not wrap back into the image.
  if (length < 0 || start + static_cast<uint64_t>(length) > addressableBytes(vm)) {
    Com_RaiseError(ERRKIND_DROP, "%s: %lld bytes at 0x%x lie outside the memory of module %s", callName,
                   static_cast<long long>(length), static_cast<uint32_t>(address), vm->name);
  }
  return vm->dataImage + start;
}

void VM_CopyBlock(int32_t destination, int32_t source, int32_t count) {
  vm_t* const vm = vms.active;
  if (!vm || !vm->dataImage) {
    Com_RaiseError(ERRKIND_DROP, "OP_BLOCK_COPY out of range!");
  }
  // In 64 bits the ends cannot wrap: a huge count can never pass as a small end.
  const uint64_t outside = ~static_cast<uint64_t>(vm->dataAddressMask);
  const uint64_t dest = static_cast<uint32_t>(destination);
  const uint64_t src = static_cast<uint32_t>(source);
  const uint64_t n = static_cast<uint32_t>(count);
  if ((dest & outside) || (src & outside) || ((dest + n) & outside) || ((src + n) & outside)) {
    Com_RaiseError(ERRKIND_DROP, "OP_BLOCK_COPY out of range!");
  }
  std::memmove(vm->dataImage + dest, vm->dataImage + src, n);
}

// ---- Freeing ----

void VM_Free(vm_t* vm) {
  if (!vm) {
    return;
  }
  if (vm->callDepth) {
    if (!vms.forcedUnload) {
      Com_RaiseError(ERRKIND_FATAL, "VM_Free(%s) on running vm", vm->name);
    }
    Com_PrintMessage("forcefully unloading %s vm\n", vm->name);
  }
  if (vm->destroyHook) {
    vm->destroyHook(vm);
  }
  // A native module's library would be released here; none ever loads on this platform.
  // The image, prepared code, tables and symbols stay in the hunk until it is cleared.
  *vm = vm_t{};
  // Only the freed module stops being active: another one may be running and
  // still translate its own pointers.
  if (vms.active == vm) {
    vms.active = nullptr;
  }
  vms.lastCalled = nullptr;
}

void VM_FreeAll() {
  for (vm_t& slot : vms.slots) {
    VM_Free(&slot);
  }
}

void VM_BeginForcedUnload() { vms.forcedUnload = 1; }
void VM_EndForcedUnload() { vms.forcedUnload = 0; }

namespace {
int32_t traceLevel = 0;
}  // namespace

void VM_SetTraceLevel(int32_t level) { traceLevel = level; }
int32_t VM_TraceLevel() { return traceLevel; }

// ---- Console commands ----

void VM_PrintInfo_f() {
  Com_PrintMessage("Registered virtual machines:\n");
  for (const vm_t& vm : vms.slots) {
    if (!vm.name[0]) {
      break;
    }
    Com_PrintMessage("%s : ", vm.name);
    if (vm.nativeHandle) {
      Com_PrintMessage("native\n");
      continue;
    }
    Com_PrintMessage(vm.isCompiled ? "compiled on load\n" : "interpreted\n");
    Com_PrintMessage("    code length : %7i\n", vm.codeSize);
    Com_PrintMessage("    table length: %7i\n", vm.instructionTotal * 4);
    Com_PrintMessage("    data length : %7i\n", static_cast<int32_t>(vm.dataAddressMask + 1));
  }
}

void VM_ProfileReport_f() {
  vm_t* const vm = vms.lastCalled;
  if (!vm || vm->symbolCount <= 0 || !vm->symbolList) {
    return;
  }
  const int32_t count = vm->symbolCount;
  auto** sorted = static_cast<vmSymbolEntry_t**>(
      Z_AllocZeroed(static_cast<int32_t>(static_cast<size_t>(count) * sizeof(vmSymbolEntry_t*))));
  double total = 0;
  int32_t n = 0;
  for (vmSymbolEntry_t* symbol = vm->symbolList; symbol && n < count; symbol = symbol->next) {
    sorted[n++] = symbol;
    total += symbol->profileCount;
  }
  std::sort(sorted, sorted + n,
            [](const vmSymbolEntry_t* a, const vmSymbolEntry_t* b) { return a->profileCount < b->profileCount; });
  for (int32_t i = 0; i < n; ++i) {
    vmSymbolEntry_t* const symbol = sorted[i];
    // No calls counted at all: every share is 0 rather than 0/0.
    const int32_t share = total > 0 ? static_cast<int32_t>(symbol->profileCount * 100.0 / total) : 0;
    Com_PrintMessage("%2i%% %9i %s\n", share, symbol->profileCount, symbol->name);
    symbol->profileCount = 0;
  }
  Com_PrintMessage("    %9.0f total\n", total);
  Z_Free(sorted);
}
