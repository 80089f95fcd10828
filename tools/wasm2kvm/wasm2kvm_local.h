// Declarations shared by the translator's files: the bounded reader of the
// binary format, the parsed module record, the bytecode of one function before
// layout, and the state the function translations share.
// Calls only the C++ library.
#pragma once

#ifndef CORVANE_BUILDING_WASM2KVM
#error "wasm2kvm_local.h is private to tools/wasm2kvm"
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "wasm2kvm/wasm2kvm.h"

// ---- Value types ----

enum wasmType_t : uint8_t {
  WT_NONE = 0x00,     // no value (an empty block type)
  WT_UNKNOWN = 0x01,  // any type, on the stack of unreachable code
  WT_I32 = 0x7f,
  WT_I64 = 0x7e,
  WT_F32 = 0x7d,
  WT_F64 = 0x7c,
  WT_V128 = 0x7b,
  WT_FUNCREF = 0x70,
  WT_EXTERNREF = 0x6f,
};

const char* Wasm2Kvm_TypeName(wasmType_t type);

// ---- Reading the binary format ----

// A bounded cursor over part of the input. Every read checks the bound; the first
// failure records its message (with the offset in the file) and later reads fail.
struct wasmReader_t {
  const uint8_t* p;
  const uint8_t* end;
  const uint8_t* fileStart;
  std::string* error;

  bool fail(const std::string& what) {
    if (error->empty()) {
      char where[48];
      std::snprintf(where, sizeof(where), " (at byte offset 0x%zx)", static_cast<size_t>(p - fileStart));
      *error = "malformed WebAssembly: " + what + where;
    }
    p = end;
    return false;
  }
  bool atEnd() const { return p >= end; }

  bool u8(uint8_t& value) {
    value = 0;
    if (p >= end) return fail("unexpected end");
    value = *p++;
    return true;
  }
  // Unsigned LEB128 of at most 32 bits (5 bytes, unused high bits zero).
  bool u32(uint32_t& value) {
    value = 0;
    uint32_t result = 0;
    for (int32_t shift = 0; shift < 35; shift += 7) {
      uint8_t byte = 0;
      if (!u8(byte)) return false;
      if (shift == 28 && (byte & 0x70) != 0) return fail("integer too large");
      result |= static_cast<uint32_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        value = result;
        return true;
      }
    }
    return fail("integer representation too long");
  }
  // Signed LEB128 of at most `bits` bits (32 or 64).
  bool sleb(int32_t bits, int64_t& value) {
    value = 0;
    uint64_t result = 0;
    const int32_t maxBytes = (bits + 6) / 7;
    for (int32_t i = 0; i < maxBytes; ++i) {
      uint8_t byte = 0;
      if (!u8(byte)) return false;
      const int32_t shift = 7 * i;
      if (i == maxBytes - 1) {
        // The unused bits of the last byte must repeat the sign bit.
        const int32_t used = bits - shift;  // value bits in this byte, 1..7
        const uint8_t rest = static_cast<uint8_t>(byte & 0x7f) >> (used - 1);
        const uint8_t all = static_cast<uint8_t>(0x7f >> (used - 1));
        if ((byte & 0x80) != 0 || (rest != 0 && rest != all)) return fail("integer too large");
      }
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        if (shift + 7 < 64 && (byte & 0x40) != 0) result |= ~uint64_t{0} << (shift + 7);
        value = static_cast<int64_t>(result);
        if (bits == 32) value = static_cast<int32_t>(static_cast<uint32_t>(result));
        return true;
      }
    }
    return fail("integer representation too long");
  }
  bool s32(int32_t& value) {
    value = 0;
    int64_t wide = 0;
    if (!sleb(32, wide)) return false;
    value = static_cast<int32_t>(wide);
    return true;
  }
  // Four little-endian bytes, as the raw pattern of an f32 or a fixed word.
  bool word(uint32_t& value) {
    value = 0;
    if (end - p < 4) return fail("unexpected end");
    value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
            static_cast<uint32_t>(p[3]) << 24;
    p += 4;
    return true;
  }
  bool skip(size_t count) {
    if (static_cast<size_t>(end - p) < count) return fail("unexpected end");
    p += count;
    return true;
  }
  bool name(std::string& text) {
    uint32_t length;
    if (!u32(length)) return false;
    if (static_cast<uint32_t>(end - p) < length) return fail("name runs past its section");
    text.assign(reinterpret_cast<const char*>(p), length);
    p += length;
    return true;
  }
};

// ---- The parsed module ----

struct wasmFuncType_t {
  std::vector<wasmType_t> params;
  std::vector<wasmType_t> results;
  uint32_t canonical;  // lowest type index with the same signature (call_indirect compares these)
};

struct wasmImport_t {
  std::string module;
  std::string name;
  uint32_t type;
};

struct wasmGlobal_t {
  wasmType_t type;  // WT_I32 or WT_F32
  bool isMutable;
  uint32_t initBits;
};

struct wasmElement_t {
  uint32_t offset;
  std::vector<uint32_t> functions;
};

struct wasmData_t {
  uint32_t offset;
  const uint8_t* bytes;
  uint32_t size;
};

struct wasmBody_t {
  const uint8_t* start;  // the locals, then the instructions up to the final end
  const uint8_t* end;
};

struct wasmModule_t {
  const uint8_t* fileStart = nullptr;
  std::vector<wasmFuncType_t> types;
  std::vector<wasmImport_t> imports;    // imported functions (the only imports accepted)
  std::vector<uint32_t> functionTypes;  // type index of every function, imports first
  bool hasTable = false;
  uint32_t tableSize = 0;
  bool hasMemory = false;
  uint32_t memoryPages = 0;
  std::vector<wasmGlobal_t> globals;
  std::map<std::string, uint32_t> functionExports;
  std::vector<wasmElement_t> elements;
  std::vector<wasmBody_t> bodies;  // defined functions, in index order after the imports
  std::vector<wasmData_t> data;
  std::map<uint32_t, std::string> functionNames;
};

inline constexpr uint32_t WASM_PAGE_BYTES = 65536;
inline constexpr uint32_t WASM_MAX_TABLE = 65536;

// The value types the translator takes (no double precision).
bool isTranslatableValueType(uint8_t type);

// One instruction as the passes that read a body ahead of its translation see
// it (the inliner, the condition finder): its opcode, the immediates they look
// at and its bytes.
struct wasmInsn_t {
  uint8_t op;
  uint32_t index;                // local, branch depth, call target
  std::vector<uint32_t> depths;  // br_table's, the default last
  uint32_t constValue;           // i32.const's
  const uint8_t* start;
  const uint8_t* end;
};

// Decodes the instruction at r; false for anything it does not know and, with
// translatableOnly, for what the translator refuses (double precision,
// memory.grow, block and select types other than i32, i64, f32).
bool decodeWasmInsn(wasmReader_t& r, wasmInsn_t& insn, bool translatableOnly);

// Parses and checks the module's sections (function bodies are checked when they
// are translated). Returns false with error set.
bool Wasm2Kvm_ParseModule(std::span<const uint8_t> wasm, const wasm2kvmOptions_t& options, wasmModule_t& module,
                          std::string& error);

// "'name'" from the name section, else "#index", for messages.
std::string Wasm2Kvm_FunctionLabel(const wasmModule_t& module, uint32_t index);

// The name of a single-byte opcode ("i32.add"), or null for none.
const char* Wasm2Kvm_OpcodeName(uint8_t op);

// ---- Bytecode of one function before layout ----

enum kvmRef_t : uint8_t {
  REF_NONE = 0,
  REF_LABEL = 1,        // operand = instruction number of a label of the same function
  REF_FUNCTION = 2,     // operand = first instruction of function `target`
  REF_STACK_LIMIT = 3,  // operand = lowest module-stack address a function may reach
};

struct kvmInsn_t {
  uint8_t opcode;
  uint8_t ref;  // kvmRef_t
  int32_t operand;
  int32_t target;  // label or function id, by ref
};

struct kvmFunction_t {
  std::string name;
  std::vector<kvmInsn_t> code;
  std::vector<int32_t> labels;  // position in code of each label
};

// Helper functions written in bytecode for instructions that have no opcode.
// A helper with a 64-bit result returns its low word and leaves the high word
// in its first argument word, which is word 8 of its caller's frame (as every
// function with a 64-bit result does).
//   HELPER_MUL64    (a low, a high, b low, b high): the product
//   HELPER_DIV64    (a low, a high, b low, b high, mode): the quotient, or with
//                   DIV64_REMAINDER the remainder; DIV64_SIGNED for signed
//                   operands; a divisor of 0 gives 0, as for words
//   HELPER_I64TOF32 (low, high, isSigned): the float's bits, rounded to nearest
//   HELPER_F32TOI64 (float bits, isUnsigned): truncated toward zero; out of
//                   range saturates and NaN gives 0
enum kvmHelper_t : int32_t {
  HELPER_POPCNT = 0,
  HELPER_CLZ = 1,
  HELPER_MUL64 = 2,
  HELPER_DIV64 = 3,
  HELPER_I64TOF32 = 4,
  HELPER_F32TOI64 = 5,
  HELPER_COUNT = 6,
};
inline constexpr int32_t DIV64_SIGNED = 1;
inline constexpr int32_t DIV64_REMAINDER = 2;


// One word of a jump table in the reserved area: the instruction of a label.
struct kvmJumpEntry_t {
  int32_t function;  // function id
  int32_t label;
};

// Shared by every function's translation. Function ids: 0 the entry stub,
// 1 + d the defined function d, 1 + definedCount + h the helper h.
// Alignments are kept as log2 of a power of two a value is known to be a
// multiple of, at most MAX_KNOWN_ALIGN (8 bytes: the most any access needs).
constexpr uint8_t MAX_KNOWN_ALIGN = 3;

inline uint8_t alignOfConstant(uint32_t value) {
  uint8_t a = 0;
  while (a < MAX_KNOWN_ALIGN && (value & (1u << a)) == 0) ++a;
  return a;
}

struct kvmTranslation_t {
  const wasmModule_t* module;
  const wasm2kvmOptions_t* options;
  uint32_t memoryBytes;
  uint32_t markerAddress;  // the byte-order marker word
  std::vector<uint32_t> globalAddress;
  uint32_t functionTableAddress;  // tableSize pairs of words: canonical type, first instruction
  uint32_t jumpTablesAddress;
  std::vector<kvmJumpEntry_t> jumpEntries;
  bool helperUsed[HELPER_COUNT];
  // Per global: the alignment its values are taken to have while translating
  // (see entry_t::align in wasm2kvm_function_local.h), and the least one found
  // in its initial value and every global.set of the round.
  std::vector<uint8_t> globalAlign;
  std::vector<uint8_t> globalAlignSeen;
  std::string error;
};

inline int32_t Wasm2Kvm_HelperId(const kvmTranslation_t& t, kvmHelper_t helper) {
  return 1 + static_cast<int32_t>(t.module->bodies.size()) + helper;
}

// Translates defined function `defined` (index among the bodies). Returns false
// with t.error naming the function.
bool Wasm2Kvm_TranslateFunction(kvmTranslation_t& t, uint32_t defined, kvmFunction_t& out);
// The same from another body for it (its calls inlined); errors then name the
// function but their byte offsets are not the file's.
bool Wasm2Kvm_TranslateFunctionBody(kvmTranslation_t& t, uint32_t defined, const wasmBody_t& body,
                                    kvmFunction_t& out);

// Per defined function, its body with calls to small functions replaced by their
// bodies, or empty where nothing was inlined (wasm2kvm_inline.cpp). Returns
// whether any was.
bool Wasm2Kvm_InlineCalls(const wasmModule_t& module, std::vector<std::vector<uint8_t>>& bodies);

// Bytecode of the helper functions.
void Wasm2Kvm_BuildHelper(kvmHelper_t helper, kvmFunction_t& out);
