// Declarations shared inside code/vm (slots, loader, calls, interpreter): the
// interpreter's run step and the system-call step. The records tests also see
// (the slot state, file images in memory) are in vm_testing.h.
#pragma once
#ifndef CORVANE_BUILDING_VM
#error "vm/local headers are private to code/vm"
#endif

#include <cstdint>

#include "vm/vm.h"
#include "vm_testing.h"

// ---- Interpreter ----

// Runs instruction 0 with the 13-word block (number, a1..a12); returns the result.
int32_t vmRunInterpreted(vm_t* vm, const int32_t* args);

// ---- System calls ----

// The system-call step for module code whose stack pointer is s (a checked
// module address): saves s - 4 as the stack pointer, writes the call number at
// s + 4 and runs the handler on the block there. Drop error when the block does
// not lie inside the image. Leaves vm active again and returns the handler's word.
int32_t vmPerformSystemCall(vm_t* vm, int32_t s, int32_t callNumber);
