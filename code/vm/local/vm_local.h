// Declarations shared inside code/vm (loader, calls, interpreter) and with the
// VM's tests, fuzz target and benchmark: the slot state, loading from a file image
// already in memory, the interpreter's two steps and the system-call step.
#pragma once

#include <cstdint>

#include "vm/vm.h"

// ---- Shared state (one record, in vm.cpp) ----

struct vmState_t {
  vm_t slots[VM_SLOT_COUNT];
  vm_t* active;      // vmActive
  vm_t* lastCalled;  // vmLastCalled
  int32_t forcedUnload;
  bool interpretedNoticePrinted;  // the "runs interpreted" line is printed once
  // Control transfers (taken branches, jumps, calls, leaves) still allowed before
  // the interpreter stops the module; negative means no limit. Tests and fuzzing only.
  int64_t transferBudget;
};

vmState_t& VM_State();

// ---- Loading from memory ----

// One module file as a search location would give it: bytes null means the file
// could not be read there. symbolMap is the text of "vm/<name>.map" (zero-terminated)
// or null when there is none.
struct vmFileImage_t {
  const uint8_t* bytes;
  int32_t length;
  const char* symbolMap;
};

// VM_Create with the file system's search replaced by `count` candidate files,
// tried in order as the search would try its locations.
vm_t* VM_CreateFromImages(const char* name, vmSyscallHandler_t syscallHandler, vmKind_t kind,
                          const vmFileImage_t* images, int32_t count);

// VM_Restart with the file given (null bytes: the file cannot be read).
vm_t* VM_RestartFromImage(vm_t* vm, const vmFileImage_t& image);

// Reads a symbol map from its text (developer need not be set); path only names it
// in messages. Null text: "Couldn't load symbol file".
void VM_ParseSymbolMap(vm_t* vm, const char* text, const char* path);

// ---- Interpreter ----

// Builds codeImage, instructionTable, instructionStarts from the code segment
// (header.codeLength bytes at code). Drop errors for a truncated instruction or a
// branch to no instruction.
void VM_PrepareInterpreter(vm_t* vm, const vmHeader_t& header, const uint8_t* code);

// Runs instruction 0 with the 13-word block (number, a1..a12); returns the result.
int32_t VM_RunInterpreted(vm_t* vm, const int32_t* args);

// ---- System calls ----

// The system-call step for module code whose stack pointer is s (a checked
// module address): saves s - 4 as the stack pointer, writes the call number at
// s + 4 and runs the handler on the block there. Drop error when the block does
// not lie inside the image. Leaves vm active again and returns the handler's word.
int32_t VM_PerformSystemCall(vm_t* vm, int32_t s, int32_t callNumber);

// Limits the control transfers of every following interpreter run (taken
// branches, jumps, calls, leaves): drop error "VM instruction budget exhausted"
// when they run out. Negative: no limit (the default).
void VM_SetTransferBudget(int64_t transfers);
