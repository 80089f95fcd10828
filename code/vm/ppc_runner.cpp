// Running generated PowerPC code on a 32-bit PowerPC host: entering a compiled
// image, and the entries generated code calls back (system calls and faults, long
// block copies), which turn an error raised inside them into a jump back to the
// entering vmRunCompiled over the generated frames, where it is raised again.
// May call: the error routine, the VM's system-call step and block copy.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <exception>

#include "core/common.h"
#include "vm/vm.h"
#include "vm_internal.h"
#include "ppc_internal.h"

namespace {

// A run of compiled code: where an error inside it jumps back to.
struct compiledRun_t {
  jmp_buf jump;
  std::exception_ptr error;
  compiledRun_t* previous;
};

struct runnerState_t {
  compiledRun_t* run;   // the innermost vmRunCompiled in progress
  uint32_t stackLimit;  // native stack pointers below this are refused
};

runnerState_t runner;

using compiledEntry_t = int32_t (*)(void* image, int32_t stackPointer, uint8_t* data);

// Runs the image; false when an error inside it jumped back here instead.
// Nothing in this frame changes between setjmp and the jump back.
__attribute__((noinline)) bool enterImage(compiledRun_t* run, compiledEntry_t entry, void* image, int32_t s,
                                          uint8_t* data, int32_t* result) {
  if (setjmp(run->jump) != 0) {
    return false;
  }
  *result = entry(image, s, data);
  return true;
}

// Leaves the generated frames for the vmRunCompiled that entered them, with the
// error in flight kept to be raised again there.
[[noreturn]] void abandonRun(compiledRun_t* run) { longjmp(run->jump, 1); }

[[noreturn]] void raiseFault(const vm_t* vm, int32_t fault) {
  const char* const name = vm ? vm->name : "";
  switch (fault) {
    case COMPILED_FAULT_CALL_RANGE: Com_RaiseError(ERRKIND_DROP, "VM program counter out of range in OP_CALL");
    case COMPILED_FAULT_JUMP_RANGE: Com_RaiseError(ERRKIND_DROP, "VM program counter out of range in OP_JUMP");
    case COMPILED_FAULT_PROLOGUE_STACK:
      Com_RaiseError(ERRKIND_DROP, "%s: VM stack pointer out of range in OP_PROLOGUE", name);
    case COMPILED_FAULT_LEAVE_STACK:
      Com_RaiseError(ERRKIND_DROP, "%s: VM stack pointer out of range in OP_LEAVE", name);
    case COMPILED_FAULT_BLOCK_COPY: Com_RaiseError(ERRKIND_DROP, "OP_BLOCK_COPY out of range!");
    case COMPILED_FAULT_PAST_END:
      Com_RaiseError(ERRKIND_DROP, "%s: VM program counter ran past the last instruction", name);
    case COMPILED_FAULT_CALL_NOT_FUNCTION:
      Com_RaiseError(ERRKIND_DROP, "%s: VM call target is not the start of a function", name);
    case COMPILED_FAULT_LEAVES_FUNCTION:
      Com_RaiseError(ERRKIND_DROP, "%s: VM branch or jump leaves its function", name);
    case COMPILED_FAULT_NATIVE_STACK:
      Com_RaiseError(ERRKIND_DROP, "%s: VM calls nest too deeply for compiled code", name);
    case COMPILED_FAULT_ENTERS_START:
      Com_RaiseError(ERRKIND_DROP, "%s: VM branch or jump to the start of a function", name);
    default: Com_RaiseError(ERRKIND_DROP, "%s: unknown compiled code fault %d", name, fault);
  }
}

compiledRun_t* currentRun() {
  if (!runner.run) {
    Com_RaiseError(ERRKIND_FATAL, "compiled module code entered the engine outside VM_RunCompiled");
  }
  return runner.run;
}

}  // namespace

const uint32_t* vmCompiledStackLimit() { return &runner.stackLimit; }

int32_t vmCompiledBlockCopy(int32_t destination, int32_t source, int32_t count) {
  compiledRun_t* const run = currentRun();
  try {
    VM_CopyBlock(destination, source, count);
    return 0;
  } catch (...) {
    run->error = std::current_exception();
  }
  abandonRun(run);
}

int32_t vmCompiledSyscallEntry(int32_t target, int32_t stackPointer) {
  compiledRun_t* const run = currentRun();
  try {
    vm_t* const vm = VM_ActiveModule();
    if (target >= 0) {
      raiseFault(vm, target);
    }
    return vmPerformSystemCall(vm, stackPointer, -1 - target);
  } catch (...) {
    run->error = std::current_exception();
  }
  abandonRun(run);
}

int32_t vmRunCompiled(vm_t* vm, const int32_t* args) {
  if (!vmHostRunsCompiledCode()) {
    Com_RaiseError(ERRKIND_DROP, "%s: compiled code runs only on a 32-bit PowerPC host", vm->name);
  }
  const uint32_t top = vm->dataAddressMask + 1;
  const int32_t sp = vm->stackPointer;
  if (sp < 4 * VM_CALL_FRAME_WORDS || static_cast<uint32_t>(sp) > top) {
    Com_RaiseError(ERRKIND_DROP, "%s: VM stack pointer out of range in VM_Call", vm->name);
  }
  // The frame: return position -1, the system-call slot, then the argument block.
  const int32_t s = sp - 4 * VM_CALL_FRAME_WORDS;
  const int32_t head[2] = {-1, 0};
  std::memcpy(vm->dataImage + s, head, sizeof(head));
  std::memcpy(vm->dataImage + s + 8, args, 4 * (1 + VM_CALL_ARGS));

  compiledRun_t run;
  run.previous = runner.run;
  if (!run.previous) {
    runner.stackLimit = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))) -
                     static_cast<uint32_t>(COMPILED_NATIVE_STACK_BUDGET);
  }
  runner.run = &run;
  uint8_t* const image = reinterpret_cast<uint8_t*>(vm->codeImage);
  int32_t entryOffset;
  std::memcpy(&entryOffset, image, sizeof(entryOffset));
  const auto entry = reinterpret_cast<compiledEntry_t>(image + entryOffset);
  int32_t result = 0;
  const bool returned = enterImage(&run, entry, image, s, vm->dataImage, &result);
  runner.run = run.previous;
  if (!returned) {
    std::rethrow_exception(run.error);
  }
  vm->stackPointer = sp;
  return result;
}
