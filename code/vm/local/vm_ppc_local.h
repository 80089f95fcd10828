// The PowerPC code generator inside code/vm and for its tests: compiling a module,
// running and releasing its compiled image, the system-call entry of generated
// code, the compiled image's layout and the opcode properties the passes use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vm/vm.h"
#include "vm/vmformat.h"

// ---- The compiled image ----
// Block layout: a 16-byte run-time prefix (compiledPrefix_t), then the image that
// codeImage points at: the header, the float constant pool, the entry stub and
// every function's code, then the table of call targets.

// The image's first seven words, read by generated code at r14 + 0 ... r14 + 24.
struct compiledImageHeader_t {
  int32_t entryOffset;              // bytes from the image start to the entry stub: 28 + 4 x pooled constants
  int32_t codeBytes;                // the entry stub and all function code
  int32_t syscallEntry;             // address of VM_CompiledSyscallEntry
  int32_t blockCopyEntry;           // address of the block copy generated code calls
  int32_t instructionTableAddress;  // address of the module's instructionTable
  int32_t dataMask;                 // the module's dataAddressMask
  int32_t intToFloatBias;           // the float bits 0x59800004 (2^52 + 2^31)
};
static_assert(sizeof(compiledImageHeader_t) == 28, "seven header words");
static_assert(offsetof(compiledImageHeader_t, syscallEntry) == 8);
static_assert(offsetof(compiledImageHeader_t, blockCopyEntry) == 12);
static_assert(offsetof(compiledImageHeader_t, instructionTableAddress) == 16);
static_assert(offsetof(compiledImageHeader_t, dataMask) == 20);
static_assert(offsetof(compiledImageHeader_t, intToFloatBias) == 24);

// Words just below the image start (r14 - 16 ... r14 - 4): what generated code
// needs beyond the header to keep a hostile module inside its limits.
struct compiledPrefix_t {
  int32_t allocatedBytes;      // the whole block, for its release
  int32_t callTableAddress;    // one word per instruction: function starts, or the fault stub
  int32_t stackTop;            // P: the highest value the module's stack pointer may take
  int32_t stackLimitAddress;   // address of the lowest native stack pointer generated code may use
};
static_assert(sizeof(compiledPrefix_t) == 16, "four prefix words");

inline constexpr int32_t COMPILED_HEADER_WORDS = 7;
inline constexpr int32_t COMPILED_ENTRY_STUB_WORDS = 17;
inline constexpr uint32_t COMPILED_INT_TO_FLOAT_BIAS = 0x59800004u;

// What generated code reports through VM_CompiledSyscallEntry with a target of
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
  COMPILED_FAULT_NATIVE_STACK = 8,      // calls nest deeper than the native stack allows
};
inline constexpr int32_t COMPILED_FAULT_COUNT = 9;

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

// ---- Compiling and running ----

// True where generated code can run: a 32-bit PowerPC host. Elsewhere the
// generator still compiles (its output can be checked) but nothing runs it.
constexpr bool VM_HostRunsCompiledCode() {
#if defined(__powerpc__) && !defined(__powerpc64__)
  return true;
#else
  return false;
#endif
}

// Compiles the module's code segment (header.codeLength bytes at code) and
// installs the image: codeImage, codeSize, instructionTable (an address per
// instruction), destroyHook = VM_ReleaseCompiledImage, isCompiled = 1. Every
// failure is a drop error "vm_powerpc compiler error: ..." (the module is then
// unchanged apart from its instruction table).
void VM_CompileModule(vm_t* vm, const vmHeader_t& header, const uint8_t* code);

// Runs instruction 0 of a compiled module with the 13-word block (number,
// a1..a12) and returns its result. A drop error inside the module's code (a
// system call's or the code's own) unwinds out of it and is raised again here.
// Drop error on a host where compiled code cannot run.
int32_t VM_RunCompiled(vm_t* vm, const int32_t* args);

// Called by generated code: a negative target is system call -1 - target with the
// module stack pointer s; 0 and up report a compiledFault_t (never returns).
int32_t VM_CompiledSyscallEntry(int32_t target, int32_t stackPointer);

// The destroyHook of compiled modules: releases the image, clears codeImage.
void VM_ReleaseCompiledImage(vm_t* vm);

// ---- For the generator's tests ----

struct compileStats_t {
  int32_t functions;
  int32_t pooledConstants;
  int32_t codeWords;        // the entry stub, functions, and the fault stubs
  int32_t shortBranches;    // conditional branches in one word
  int32_t longBranches;     // conditional branches turned into a pair
  int32_t layoutPasses;     // layouts until no branch needed to grow
};

// What the last successful VM_CompileModule produced.
compileStats_t VM_LastCompileStats();

// Bytes of native stack generated code may use below the outermost VM_RunCompiled
// (calls nesting deeper are a drop error).
inline constexpr int32_t COMPILED_NATIVE_STACK_BUDGET = 1 << 20;
