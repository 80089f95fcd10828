// What the VM's tests, benchmarks and fuzz targets reach beyond vm/vm.h: the slot
// record, creating and reloading modules from file images already in memory, the
// symbol map's parser, the interpreter's preparation, the transfer budget, and the
// compiled image's layout with the generator's entry points. code/vm includes it
// too (through its local headers), so these are the very records the VM uses.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_VM)
#error "vm_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstddef>
#include <cstdint>

#include "vm/vm.h"
#include "vm/module_format.h"

// ---- Shared state (one record, in module_slots.cpp) ----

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

vmState_t& vmState();

// Limits the control transfers of every following interpreter run (taken
// branches, jumps, calls, leaves): drop error "VM instruction budget exhausted"
// when they run out. Negative: no limit (the default).
void vmSetTransferBudget(int64_t transfers);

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
vm_t* vmCreateFromImages(const char* name, vmSyscallHandler_t syscallHandler, vmKind_t kind,
                         const vmFileImage_t* images, int32_t count);

// VM_Restart with the file given (null bytes: the file cannot be read).
vm_t* vmRestartFromImage(vm_t* vm, const vmFileImage_t& image);

// Reads a symbol map from its text (developer need not be set); path only names it
// in messages. Null text: "Couldn't load symbol file".
void vmParseSymbolMap(vm_t* vm, const char* text, const char* path);

// ---- Interpreter ----

// Builds codeImage, instructionTable, instructionStarts from the code segment
// (header.codeLength bytes at code). Drop errors for a truncated instruction or a
// branch to no instruction.
void vmPrepareInterpreter(vm_t* vm, const vmHeader_t& header, const uint8_t* code);

// ---- The compiled image ----
// Block layout: a 16-byte run-time prefix (compiledPrefix_t), then the image that
// codeImage points at: the header, the float constant pool, the entry stub and
// every function's code, then the table of call targets.

// The image's first seven words, read by generated code at r14 + 0 ... r14 + 24.
struct compiledImageHeader_t {
  int32_t entryOffset;              // bytes from the image start to the entry stub: 28 + 4 x pooled constants
  int32_t codeBytes;                // the entry stub and all function code
  int32_t syscallEntry;             // address of vmCompiledSyscallEntry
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
  int32_t allocatedBytes;      // the whole mapping (any bytes ahead of the block too), for its release
  int32_t callTableAddress;    // one word per instruction: function starts, or the fault stub
  int32_t stackTop;            // P: the highest value the module's stack pointer may take
  int32_t stackLimitAddress;   // address of the lowest native stack pointer generated code may use
};
static_assert(sizeof(compiledPrefix_t) == 16, "four prefix words");

inline constexpr int32_t COMPILED_HEADER_WORDS = 7;
inline constexpr int32_t COMPILED_ENTRY_STUB_WORDS = 28;
inline constexpr uint32_t COMPILED_INT_TO_FLOAT_BIAS = 0x59800004u;

// Bytes of native stack generated code may use below the outermost vmRunCompiled
// (frames reaching deeper are a drop error).
inline constexpr int32_t COMPILED_NATIVE_STACK_BUDGET = 1 << 20;

// ---- Compiling ----

// True where generated code can run: a 32-bit PowerPC host. Elsewhere the
// generator still compiles (its output can be checked) but nothing runs it.
constexpr bool vmHostRunsCompiledCode() {
#if defined(__powerpc__) && !defined(__powerpc64__)
  return true;
#else
  return false;
#endif
}

// Compiles the module's code segment (header.codeLength bytes at code) and
// installs the image: codeImage, codeSize, instructionTable (an address per
// instruction), destroyHook = vmReleaseCompiledImage, isCompiled = 1. Every
// failure is a drop error "vm_powerpc compiler error: ..." (the module is then
// unchanged apart from its instruction table).
void vmCompileModule(vm_t* vm, const vmHeader_t& header, const uint8_t* code);

// The destroyHook of compiled modules: releases the image, clears codeImage.
void vmReleaseCompiledImage(vm_t* vm);

// Called by generated code: a negative target is system call -1 - target with the
// module stack pointer s; 0 and up report a compiledFault_t (never returns).
int32_t vmCompiledSyscallEntry(int32_t target, int32_t stackPointer);

struct compileStats_t {
  int32_t functions;
  int32_t pooledConstants;
  int32_t codeWords;        // the entry stub, functions, and the fault stubs
  int32_t shortBranches;    // conditional branches in one word
  int32_t longBranches;     // conditional branches turned into a pair
  int32_t layoutPasses;     // layouts until no branch needed to grow
};

// What the last successful vmCompileModule produced.
compileStats_t vmLastCompileStats();
// The compiler's work lists fail to grow after that many more allocations (a
// negative count: never), as on a host whose memory has run out.
void vmFailCompilerAllocationsForTests(int64_t allocationsBefore);
// Every image compiled from now on starts leadBytes (a multiple of 4 below 4096;
// 0 is the usual placement) later in its executable mapping: the same code at
// another position relative to page lines. Another value is a fatal error.
void vmPlaceCompiledCodeForTests(int32_t leadBytes);
