// The translation as a whole: checks what the module imports and exports, lays
// out the data image, translates every function (wasm2kvm_function.cpp), adds
// the entry stub and the helper functions, resolves instruction numbers and
// writes the module file and its symbol map.
// Calls the C++ library, the byte-order helpers and the instruction-set table.
//
// The data image, in module addresses:
//   [0, M)           the linear memory (M = its pages x 64 KB), with the data segments
//   [M, M + R)       words only the translated code uses: the byte-order marker,
//                    the globals, the function table, the branch tables
//   [M + R, S)       a guard that functions without calls may reach into
//   [S, P)           the module stack, whose pointer starts at P (a power of two)
// Everything below M + R is the file's initialised data (little-endian words,
// turned into host order by the loader); the rest is zero-filled.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/kbyteorder.h"
#include "vm/module_format.h"
#include "wasm2kvm_local.h"

namespace {

constexpr int32_t MAX_ENTRY_ARGS = 1 + VM_CALL_ARGS;  // the entry number and the call's words
constexpr uint32_t STACK_GUARD_BYTES = 1024;
constexpr uint32_t MAX_IMAGE_BYTES = 1u << 30;
// The byte-order marker: these bytes as a little-endian word. Its first byte
// reads 1 on a little-endian host and 4 on a big-endian one, where the loader
// turned the word around.
constexpr uint8_t MARKER_BYTES[4] = {1, 2, 3, 4};

bool fail(wasm2kvmResult_t& result, const std::string& what) {
  result.ok = false;
  result.error = what;
  result.module.clear();
  result.symbolMap.clear();
  return false;
}

void emit(kvmFunction_t& fn, uint8_t opcode, int32_t operand = 0) {
  fn.code.push_back(kvmInsn_t{opcode, REF_NONE, operand, 0});
}

void emitRef(kvmFunction_t& fn, uint8_t opcode, kvmRef_t ref, int32_t target) {
  fn.code.push_back(kvmInsn_t{opcode, static_cast<uint8_t>(ref), 0, target});
}

int32_t newLabel(kvmFunction_t& fn) {
  fn.labels.push_back(-1);
  return static_cast<int32_t>(fn.labels.size()) - 1;
}

void bind(kvmFunction_t& fn, int32_t label) {
  fn.labels[static_cast<size_t>(label)] = static_cast<int32_t>(fn.code.size());
}

void emitTrap(kvmFunction_t& fn) {
  emit(fn, OP_CONST, 0);
  emit(fn, OP_NOT);
  emit(fn, OP_JUMP);
}

void loadFrame(kvmFunction_t& fn, int32_t offset) {
  emit(fn, OP_FRAME_ADDR, offset);
  emit(fn, OP_READ32);
}

// Instruction 0: checks the stack and the host's byte order, then calls the
// exported entry with the call's words as its parameters.
void buildEntryStub(kvmFunction_t& fn, int32_t entryId, int32_t params, uint32_t markerAddress, bool bigEndian) {
  const int32_t frame = 8 + 4 * params;
  fn.name = "vmEntry";
  emit(fn, OP_PROLOGUE, frame);
  const int32_t roomLeft = newLabel(fn);
  emit(fn, OP_FRAME_ADDR, 0);
  emitRef(fn, OP_CONST, REF_STACK_LIMIT, 0);
  emitRef(fn, OP_BR_GEU, REF_LABEL, roomLeft);
  emitTrap(fn);
  bind(fn, roomLeft);
  const int32_t rightOrder = newLabel(fn);
  emit(fn, OP_CONST, static_cast<int32_t>(markerAddress));
  emit(fn, OP_READ8);
  emit(fn, OP_CONST, bigEndian ? MARKER_BYTES[3] : MARKER_BYTES[0]);
  emitRef(fn, OP_BR_EQ, REF_LABEL, rightOrder);
  emitTrap(fn);
  bind(fn, rightOrder);
  for (int32_t i = 0; i < params; ++i) {
    loadFrame(fn, frame + 8 + 4 * i);
    emit(fn, OP_PUT_ARG, 8 + 4 * i);
  }
  emitRef(fn, OP_CONST, REF_FUNCTION, entryId);
  emit(fn, OP_CALL);
  emit(fn, OP_LEAVE, frame);
}

// popcnt(x): the classic sum of bit pairs, nibbles and bytes. Frame 12: the
// value at 8, the parameter at 20.
void buildPopcnt(kvmFunction_t& fn) {
  fn.name = "kvm_popcnt";
  emit(fn, OP_PROLOGUE, 12);
  loadFrame(fn, 20);
  loadFrame(fn, 20);
  emit(fn, OP_CONST, 1);
  emit(fn, OP_SHR);
  emit(fn, OP_CONST, 0x55555555);
  emit(fn, OP_AND);
  emit(fn, OP_ISUB);
  emit(fn, OP_PUT_ARG, 8);
  loadFrame(fn, 8);
  emit(fn, OP_CONST, 0x33333333);
  emit(fn, OP_AND);
  loadFrame(fn, 8);
  emit(fn, OP_CONST, 2);
  emit(fn, OP_SHR);
  emit(fn, OP_CONST, 0x33333333);
  emit(fn, OP_AND);
  emit(fn, OP_IADD);
  emit(fn, OP_PUT_ARG, 8);
  loadFrame(fn, 8);
  loadFrame(fn, 8);
  emit(fn, OP_CONST, 4);
  emit(fn, OP_SHR);
  emit(fn, OP_IADD);
  emit(fn, OP_CONST, 0x0f0f0f0f);
  emit(fn, OP_AND);
  emit(fn, OP_CONST, 0x01010101);
  emit(fn, OP_SMUL);
  emit(fn, OP_CONST, 24);
  emit(fn, OP_SHR);
  emit(fn, OP_LEAVE, 12);
}

// clz(x): 32 for 0, else a binary search for the highest set bit. Frame 16: the
// value at 8, the count at 12, the parameter at 24.
void buildClz(kvmFunction_t& fn) {
  fn.name = "kvm_clz";
  emit(fn, OP_PROLOGUE, 16);
  loadFrame(fn, 24);
  emit(fn, OP_PUT_ARG, 8);
  const int32_t nonZero = newLabel(fn);
  loadFrame(fn, 8);
  emit(fn, OP_CONST, 0);
  emitRef(fn, OP_BR_NE, REF_LABEL, nonZero);
  emit(fn, OP_CONST, 32);
  emit(fn, OP_LEAVE, 16);
  bind(fn, nonZero);
  emit(fn, OP_CONST, 0);
  emit(fn, OP_PUT_ARG, 12);
  static constexpr struct {
    int32_t shift;
    uint32_t mask;
  } steps[] = {{16, 0xffff0000u}, {8, 0xff000000u}, {4, 0xf0000000u}, {2, 0xc0000000u}, {1, 0x80000000u}};
  for (const auto& step : steps) {
    const int32_t skip = newLabel(fn);
    loadFrame(fn, 8);
    emit(fn, OP_CONST, static_cast<int32_t>(step.mask));
    emit(fn, OP_AND);
    emit(fn, OP_CONST, 0);
    emitRef(fn, OP_BR_NE, REF_LABEL, skip);
    loadFrame(fn, 12);
    emit(fn, OP_CONST, step.shift);
    emit(fn, OP_IADD);
    emit(fn, OP_PUT_ARG, 12);
    loadFrame(fn, 8);
    emit(fn, OP_CONST, step.shift);
    emit(fn, OP_SHL);
    emit(fn, OP_PUT_ARG, 8);
    bind(fn, skip);
  }
  loadFrame(fn, 12);
  emit(fn, OP_LEAVE, 16);
}

// The low 64 bits of a 64 x 64-bit product, from 16-bit partial products of the
// low words (whose 64-bit product the instruction set cannot form) plus the two
// cross products that reach the high word. Frame 36: the halves of a's and b's
// low words at 8..20, the two middle products at 24 and 28, the middle sum at
// 32; the parameters (a low, a high, b low, b high) at 44..56. The high word
// goes into the first parameter's word.
void buildMul64(kvmFunction_t& fn) {
  constexpr int32_t frame = 36;
  constexpr int32_t aLow = frame + 8, aHigh = frame + 12, bLow = frame + 16, bHigh = frame + 20;
  constexpr int32_t a0 = 8, a1 = 12, b0 = 16, b1 = 20, p01 = 24, p10 = 28, mid = 32;
  fn.name = "kvm_mul64";
  emit(fn, OP_PROLOGUE, frame);
  const auto half = [&](int32_t from, bool high, int32_t to) {
    loadFrame(fn, from);
    emit(fn, OP_CONST, high ? 16 : 0xffff);
    emit(fn, high ? OP_SHR : OP_AND);
    emit(fn, OP_PUT_ARG, to);
  };
  const auto product = [&](int32_t x, int32_t y) {
    loadFrame(fn, x);
    loadFrame(fn, y);
    emit(fn, OP_UMUL);
  };
  const auto shifted = [&](int32_t from) {
    loadFrame(fn, from);
    emit(fn, OP_CONST, 16);
    emit(fn, OP_SHR);
  };
  half(aLow, false, a0);
  half(aLow, true, a1);
  half(bLow, false, b0);
  half(bLow, true, b1);
  product(a0, b1);
  emit(fn, OP_PUT_ARG, p01);
  product(a1, b0);
  emit(fn, OP_PUT_ARG, p10);
  // mid = (a0 * b0 >> 16) + low halves of the middle products: at most 3 * 0xffff.
  product(a0, b0);
  emit(fn, OP_CONST, 16);
  emit(fn, OP_SHR);
  loadFrame(fn, p01);
  emit(fn, OP_CONST, 0xffff);
  emit(fn, OP_AND);
  emit(fn, OP_IADD);
  loadFrame(fn, p10);
  emit(fn, OP_CONST, 0xffff);
  emit(fn, OP_AND);
  emit(fn, OP_IADD);
  emit(fn, OP_PUT_ARG, mid);
  // high = a1 * b1 + the carries out of the middle + the cross products.
  product(a1, b1);
  shifted(p01);
  emit(fn, OP_IADD);
  shifted(p10);
  emit(fn, OP_IADD);
  shifted(mid);
  emit(fn, OP_IADD);
  product(aLow, bHigh);
  emit(fn, OP_IADD);
  product(aHigh, bLow);
  emit(fn, OP_IADD);
  product(aLow, bLow);  // the result, read before its word is overwritten
  emit(fn, OP_PUT_ARG, 4);
  emit(fn, OP_PUT_ARG, aLow);
  loadFrame(fn, 4);
  emit(fn, OP_LEAVE, frame);
}

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  const int32_t little = K_ByteSwap32(static_cast<int32_t>(value));
  std::memcpy(bytes.data() + at, &little, sizeof(little));
}

void appendWord(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.resize(bytes.size() + 4);
  putWord(bytes, bytes.size() - 4, value);
}

uint32_t alignUp(uint32_t value, uint32_t to) { return (value + to - 1) & ~(to - 1); }

bool checkImports(const wasmModule_t& m, wasm2kvmResult_t& result) {
  for (const wasmImport_t& import : m.imports) {
    const wasmFuncType_t& type = m.types[import.type];
    const std::string what = "unsupported WebAssembly: the imported function '" + import.name + "' ";
    if (type.results.size() > 1) return fail(result, what + "has several results (multi-value)");
    for (const wasmType_t t : type.params) {
      if (t != WT_I32 && t != WT_F32) return fail(result, what + "takes a " + Wasm2Kvm_TypeName(t) + " parameter");
    }
    for (const wasmType_t t : type.results) {
      if (t != WT_I32 && t != WT_F32) return fail(result, what + "returns " + Wasm2Kvm_TypeName(t));
    }
    if (type.params.size() + 1 > static_cast<size_t>(VM_SYSCALL_BLOCK_WORDS)) {
      return fail(result, what + "takes more parameters than a system call passes");
    }
  }
  for (const wasmElement_t& element : m.elements) {
    for (const uint32_t function : element.functions) {
      if (function < m.imports.size()) {
        return fail(result, "unsupported WebAssembly: the function table holds the imported function '" +
                                m.imports[function].name + "' (take the address of a C wrapper instead)");
      }
    }
  }
  return true;
}

std::string mapName(const std::string& name) {
  std::string text = name.empty() ? "unnamed" : name;
  for (char& c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

}  // namespace

void Wasm2Kvm_BuildHelper(kvmHelper_t helper, kvmFunction_t& out) {
  out = kvmFunction_t{};
  switch (helper) {
    case HELPER_POPCNT: buildPopcnt(out); break;
    case HELPER_CLZ: buildClz(out); break;
    default: buildMul64(out); break;
  }
}

wasm2kvmResult_t Wasm2Kvm_Translate(std::span<const uint8_t> wasm, const wasm2kvmOptions_t& options) {
  wasm2kvmResult_t result;
  if (options.moduleStackBytes < 4096 || options.moduleStackBytes > (64 << 20)) {
    fail(result, "the module stack must be 4 KB to 64 MB");
    return result;
  }
  if (options.maxMemoryPages < 0 || options.maxMemoryPages > 16384) {
    fail(result, "the memory limit must be 0 to 16384 pages");
    return result;
  }
  wasmModule_t m;
  std::string error;
  if (!Wasm2Kvm_ParseModule(wasm, options, m, error)) {
    fail(result, error);
    return result;
  }
  if (!checkImports(m, result)) return result;

  const auto exported = m.functionExports.find(options.entry);
  if (exported == m.functionExports.end()) {
    fail(result, "the module does not export its entry function '" + options.entry +
                     "' (link with --export=" + options.entry + ")");
    return result;
  }
  const uint32_t entryIndex = exported->second;
  if (entryIndex < m.imports.size()) {
    fail(result, "the entry function '" + options.entry + "' is an import");
    return result;
  }
  const wasmFuncType_t& entryType = m.types[m.functionTypes[entryIndex]];
  if (entryType.params.size() > static_cast<size_t>(MAX_ENTRY_ARGS)) {
    fail(result, "the entry function '" + options.entry + "' takes more than 13 parameters");
    return result;
  }

  // ---- The reserved words after the linear memory ----
  kvmTranslation_t t{};
  t.module = &m;
  t.options = &options;
  t.memoryBytes = m.memoryPages * WASM_PAGE_BYTES;
  // Without a memory the reserved words still keep clear of address 0.
  const uint32_t reservedBase = std::max<uint32_t>(t.memoryBytes, 16);
  t.markerAddress = reservedBase;
  uint32_t cursor = reservedBase + 8;
  for (size_t i = 0; i < m.globals.size(); ++i) {
    t.globalAddress.push_back(cursor);
    cursor += 4;
  }
  cursor = alignUp(cursor, 8);
  t.functionTableAddress = cursor;
  cursor += 8 * m.tableSize;
  t.jumpTablesAddress = cursor;

  // ---- Functions: the entry stub, the module's functions, the helpers ----
  const size_t defined = m.bodies.size();
  std::vector<kvmFunction_t> functions(1 + defined + HELPER_COUNT);
  for (size_t d = 0; d < defined; ++d) {
    if (!Wasm2Kvm_TranslateFunction(t, static_cast<uint32_t>(d), functions[1 + d])) {
      fail(result, t.error);
      return result;
    }
  }
  const int32_t entryId = 1 + static_cast<int32_t>(entryIndex - m.imports.size());
  buildEntryStub(functions[0], entryId, static_cast<int32_t>(entryType.params.size()), t.markerAddress,
                 options.bigEndian);
  for (int32_t h = 0; h < HELPER_COUNT; ++h) {
    if (t.helperUsed[h]) Wasm2Kvm_BuildHelper(static_cast<kvmHelper_t>(h), functions[1 + defined + h]);
  }

  if (t.jumpEntries.size() > (1u << 24)) {
    fail(result, "the module's branch tables have too many entries");
    return result;
  }
  const uint32_t reservedEnd = t.jumpTablesAddress + 4 * static_cast<uint32_t>(t.jumpEntries.size());
  const uint32_t stackLimit = reservedEnd + STACK_GUARD_BYTES;
  const uint64_t needed = static_cast<uint64_t>(stackLimit) + static_cast<uint64_t>(options.moduleStackBytes);
  uint64_t image = 1;
  while (image < needed) image <<= 1;
  if (image > MAX_IMAGE_BYTES) {
    fail(result, "the data image would exceed 1 GB");
    return result;
  }

  // ---- Instruction numbers ----
  std::vector<int32_t> starts(functions.size(), -1);
  int64_t total = 0;
  for (size_t id = 0; id < functions.size(); ++id) {
    if (functions[id].code.empty()) continue;
    starts[id] = static_cast<int32_t>(total);
    total += static_cast<int64_t>(functions[id].code.size());
  }
  if (total > (1 << 26)) {
    fail(result, "the module has too many instructions");
    return result;
  }

  std::vector<uint8_t> code;
  for (size_t id = 0; id < functions.size(); ++id) {
    const kvmFunction_t& fn = functions[id];
    for (const kvmInsn_t& insn : fn.code) {
      int32_t operand = insn.operand;
      switch (insn.ref) {
        case REF_LABEL: operand = starts[id] + fn.labels[static_cast<size_t>(insn.target)]; break;
        case REF_FUNCTION: operand = starts[static_cast<size_t>(insn.target)]; break;
        case REF_STACK_LIMIT: operand = static_cast<int32_t>(stackLimit); break;
        default: break;
      }
      if ((insn.ref == REF_LABEL && fn.labels[static_cast<size_t>(insn.target)] < 0) ||
          (insn.ref == REF_FUNCTION && operand < 0)) {
        fail(result, "internal error: an unresolved reference in " + fn.name);
        return result;
      }
      code.push_back(insn.opcode);
      const int32_t operandBytes = VM_OperandBytes(insn.opcode);
      if (operandBytes == 4) {
        appendWord(code, static_cast<uint32_t>(operand));
      } else if (operandBytes == 1) {
        code.push_back(static_cast<uint8_t>(operand));
      }
    }
  }

  // ---- The initialised data: the memory, then the reserved words ----
  std::vector<uint8_t> data(reservedEnd, 0);
  for (const wasmData_t& segment : m.data) {
    std::memcpy(data.data() + segment.offset, segment.bytes, segment.size);
  }
  std::memcpy(data.data() + t.markerAddress, MARKER_BYTES, sizeof(MARKER_BYTES));
  for (size_t i = 0; i < m.globals.size(); ++i) putWord(data, t.globalAddress[i], m.globals[i].initBits);
  for (uint32_t k = 0; k < m.tableSize; ++k) {
    putWord(data, t.functionTableAddress + 8 * k, 0xffffffffu);
    putWord(data, t.functionTableAddress + 8 * k + 4, 0xffffffffu);
  }
  for (const wasmElement_t& element : m.elements) {
    for (size_t k = 0; k < element.functions.size(); ++k) {
      const uint32_t function = element.functions[k];
      const uint32_t at = t.functionTableAddress + 8 * (element.offset + static_cast<uint32_t>(k));
      putWord(data, at, m.types[m.functionTypes[function]].canonical);
      putWord(data, at + 4, static_cast<uint32_t>(starts[1 + function - m.imports.size()]));
    }
  }
  std::vector<uint32_t> jumpTargets;
  for (size_t k = 0; k < t.jumpEntries.size(); ++k) {
    const kvmJumpEntry_t& entry = t.jumpEntries[k];
    const kvmFunction_t& fn = functions[static_cast<size_t>(entry.function)];
    const uint32_t target = static_cast<uint32_t>(starts[static_cast<size_t>(entry.function)] +
                                                  fn.labels[static_cast<size_t>(entry.label)]);
    putWord(data, t.jumpTablesAddress + 4 * static_cast<uint32_t>(k), target);
    jumpTargets.push_back(target);
  }

  // ---- The file: a version-2 header listing the branch-table targets ----
  // The layout word after the header tells the engine how the module's bytes sit
  // in its words, so system calls can copy strings in the module's order.
  const uint32_t headerBytes = 4 * VM_HEADER_WORDS_WITH_LAYOUT;
  std::vector<uint8_t>& file = result.module;
  const uint32_t header[VM_HEADER_WORDS_WITH_LAYOUT] = {
      static_cast<uint32_t>(VM_MAGIC_VER2),
      static_cast<uint32_t>(total),
      headerBytes,
      static_cast<uint32_t>(code.size()),
      headerBytes + static_cast<uint32_t>(code.size()),
      reservedEnd,
      0,
      static_cast<uint32_t>(image) - reservedEnd,
      4 * static_cast<uint32_t>(jumpTargets.size()),
      static_cast<uint32_t>(options.bigEndian ? VM_LAYOUT_C_BIG : VM_LAYOUT_C_LITTLE),
  };
  for (const uint32_t word : header) appendWord(file, word);
  file.insert(file.end(), code.begin(), code.end());
  file.insert(file.end(), data.begin(), data.end());
  for (const uint32_t target : jumpTargets) appendWord(file, target);

  for (size_t id = 0; id < functions.size(); ++id) {
    if (starts[id] < 0) continue;
    char line[32];
    std::snprintf(line, sizeof(line), "0 %x ", static_cast<unsigned>(starts[id]));
    result.symbolMap += line + mapName(functions[id].name) + "\n";
  }
  result.ok = true;
  result.memoryBytes = t.memoryBytes;
  result.imageBytes = static_cast<uint32_t>(image);
  result.instructionTotal = static_cast<int32_t>(total);
  return result;
}

bool Wasm2Kvm_ParseSyscallList(std::string_view text, std::map<std::string, int32_t>& syscalls, std::string& error) {
  int32_t line = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view row = text.substr(at, end - at);
    at = end + 1;
    ++line;
    const size_t hash = row.find('#');
    if (hash != std::string_view::npos) row = row.substr(0, hash);
    std::vector<std::string> words;
    size_t k = 0;
    while (k < row.size()) {
      while (k < row.size() && std::isspace(static_cast<unsigned char>(row[k]))) ++k;
      size_t start = k;
      while (k < row.size() && !std::isspace(static_cast<unsigned char>(row[k]))) ++k;
      if (k > start) words.emplace_back(row.substr(start, k - start));
    }
    if (words.empty()) continue;
    auto bad = [&](const std::string& what) {
      error = "line " + std::to_string(line) + ": " + what;
      return false;
    };
    if (words.size() != 2) return bad("expected a name and a number");
    const std::string& number = words[1];
    int64_t value = 0;
    if (number.empty() || number.size() > 10) return bad("bad number '" + number + "'");
    for (const char c : number) {
      if (c < '0' || c > '9') return bad("bad number '" + number + "'");
      value = value * 10 + (c - '0');
    }
    if (value > 2147483646) return bad("number out of range");
    if (!syscalls.emplace(words[0], static_cast<int32_t>(value)).second) return bad("'" + words[0] + "' listed twice");
  }
  return true;
}
