// The PowerPC code generator's declarations shared between its two files inside
// code/vm: the generator (ppc_generator.cpp) and the runner of generated code
// (ppc_runner.cpp), which serves the system calls, faults and block copies that
// code makes. The image layout tests also read is in vm_testing.h.
#pragma once
#ifndef CORVANE_BUILDING_VM
#error "vm/local headers are private to code/vm"
#endif

#include <array>
#include <cstddef>
#include <cstdint>

#include "vm/vm.h"
#include "vm/module_format.h"
#include "vm_testing.h"

// What generated code reports through vmCompiledSyscallEntry with a target of
// 0 or more (system calls always pass a negative one): each is a drop error.
enum compiledFault_t : int32_t {
  COMPILED_FAULT_CALL_RANGE = 0,        // "VM program counter out of range in OP_CALL"
  COMPILED_FAULT_JUMP_RANGE = 1,        // "VM program counter out of range in OP_JUMP"
  COMPILED_FAULT_PROLOGUE_STACK = 2,    // stack pointer out of range in OP_PROLOGUE
  COMPILED_FAULT_LEAVE_STACK = 3,       // stack pointer out of range in OP_LEAVE
  COMPILED_FAULT_BLOCK_COPY = 4,        // "OP_BLOCK_COPY out of range!"
  COMPILED_FAULT_PAST_END = 5,          // ran past the last instruction
  COMPILED_FAULT_CALL_NOT_FUNCTION = 6, // a call to an instruction that starts no function
  COMPILED_FAULT_LEAVES_FUNCTION = 7,   // a branch or jump into another function
  COMPILED_FAULT_NATIVE_STACK = 8,      // frames reach deeper than the native stack allows
  COMPILED_FAULT_ENTERS_START = 9,      // a branch or jump to a function's OP_PROLOGUE
};
inline constexpr int32_t COMPILED_FAULT_COUNT = 10;

// ---- Opcode properties of the compiler's passes ----

inline constexpr uint8_t OPF_IMM1 = 0x01;
inline constexpr uint8_t OPF_IMM4 = 0x02;
inline constexpr uint8_t OPF_RESULT_INT = 0x04;
inline constexpr uint8_t OPF_RESULT_FLOAT = 0x08;
inline constexpr uint8_t OPF_USES_INT = 0x10;
inline constexpr uint8_t OPF_USES_FLOAT = 0x20;
inline constexpr uint8_t OPF_USES2_INT = 0x40;
inline constexpr uint8_t OPF_USES2_FLOAT = 0x80;

// One byte per opcode value; 60..255 are 0.
inline constexpr std::array<uint8_t, 256> vmOpcodeProperties = [] {
  std::array<uint8_t, 256> p{};
  p[OP_PROLOGUE] = 0x02;
  p[OP_LEAVE] = 0x32;
  p[OP_CALL] = 0x14;
  p[OP_PUSH_SLOT] = 0x0c;
  p[OP_DROP] = 0x30;
  p[OP_CONST] = 0x0e;
  p[OP_FRAME_ADDR] = 0x06;
  p[OP_JUMP] = 0x10;
  for (int32_t op = OP_BR_EQ; op <= OP_BR_GEU; ++op) p[static_cast<size_t>(op)] = 0x52;
  for (int32_t op = OP_BR_EQF; op <= OP_BR_GEF; ++op) p[static_cast<size_t>(op)] = 0xa2;
  p[OP_READ8] = 0x14;
  p[OP_READ16] = 0x14;
  p[OP_READ32] = 0x1c;
  p[OP_WRITE8] = 0x50;
  p[OP_WRITE16] = 0x50;
  p[OP_WRITE32] = 0x70;
  p[OP_PUT_ARG] = 0x31;
  p[OP_BLOCK_COPY] = 0x52;
  p[OP_EXTEND8] = 0x14;
  p[OP_EXTEND16] = 0x14;
  p[OP_INEG] = 0x14;
  p[OP_NOT] = 0x14;
  for (int32_t op = OP_IADD; op <= OP_XOR; ++op) p[static_cast<size_t>(op)] = 0x54;
  for (int32_t op = OP_SHL; op <= OP_SHR; ++op) p[static_cast<size_t>(op)] = 0x54;
  p[OP_FNEG] = 0x28;
  for (int32_t op = OP_FADD; op <= OP_FMUL; ++op) p[static_cast<size_t>(op)] = 0xa8;
  p[OP_ITOF] = 0x18;
  p[OP_FTOI] = 0x24;
  return p;
}();

// ---- Running ----

// Runs instruction 0 of a compiled module with the 13-word block (number,
// a1..a12) and returns its result. A drop error inside the module's code (a
// system call's or the code's own) unwinds out of it and is raised again here.
// Drop error on a host where compiled code cannot run.
int32_t vmRunCompiled(vm_t* vm, const int32_t* args);

// The block copy generated code calls for long copies (its address goes into the
// image header); a range error leaves the generated frames as a system call's does.
int32_t vmCompiledBlockCopy(int32_t destination, int32_t source, int32_t count);

// The word generated code compares its native stack pointer with (its address goes
// into the image prefix); set by the outermost vmRunCompiled.
const uint32_t* vmCompiledStackLimit();
