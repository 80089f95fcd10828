// Loads and stores of the linear memory. The memory is the module's data image
// from address 0, so an effective address is the WebAssembly address plus the
// access's offset, with the byte-order flip of a big-endian host applied last
// (see wasm2kvm_function.cpp): one address set-up below serves every access.
// Calls only the C++ library, the instruction-set table and the function
// translator's helpers (wasm2kvm_function_local.h).
#include <algorithm>
#include <cstdint>
#include <span>

#include "vm/module_format.h"
#include "wasm2kvm_function_local.h"

namespace wasmFunction {
namespace {

struct memOp_t {
  uint8_t opcode = 0;
  uint8_t bytes;    // bytes accessed
  wasmType_t type;  // value type
  bool isStore;
  bool isSigned;
};

bool memOpOf(uint8_t op, memOp_t& mo) {
  switch (op) {
    case 0x28: mo = {op, 4, WT_I32, false, false}; return true;
    case 0x29: mo = {op, 8, WT_I64, false, false}; return true;
    case 0x2a: mo = {op, 4, WT_F32, false, false}; return true;
    case 0x2c: mo = {op, 1, WT_I32, false, true}; return true;
    case 0x2d: mo = {op, 1, WT_I32, false, false}; return true;
    case 0x2e: mo = {op, 2, WT_I32, false, true}; return true;
    case 0x2f: mo = {op, 2, WT_I32, false, false}; return true;
    case 0x30: mo = {op, 1, WT_I64, false, true}; return true;
    case 0x31: mo = {op, 1, WT_I64, false, false}; return true;
    case 0x32: mo = {op, 2, WT_I64, false, true}; return true;
    case 0x33: mo = {op, 2, WT_I64, false, false}; return true;
    case 0x34: mo = {op, 4, WT_I64, false, true}; return true;
    case 0x35: mo = {op, 4, WT_I64, false, false}; return true;
    case 0x36: mo = {op, 4, WT_I32, true, false}; return true;
    case 0x37: mo = {op, 8, WT_I64, true, false}; return true;
    case 0x38: mo = {op, 4, WT_F32, true, false}; return true;
    case 0x3a: mo = {op, 1, WT_I32, true, false}; return true;
    case 0x3b: mo = {op, 2, WT_I32, true, false}; return true;
    case 0x3c: mo = {op, 1, WT_I64, true, false}; return true;
    case 0x3d: mo = {op, 2, WT_I64, true, false}; return true;
    case 0x3e: mo = {op, 4, WT_I64, true, false}; return true;
    default: return false;
  }
}

int32_t log2Of(int32_t bytes) { return bytes == 8 ? 3 : bytes == 4 ? 2 : bytes == 2 ? 1 : 0; }

uint8_t loadOpcode(int32_t bytes) { return bytes == 1 ? OP_READ8 : bytes == 2 ? OP_READ16 : OP_READ32; }

uint8_t storeOpcode(int32_t bytes) { return bytes == 1 ? OP_WRITE8 : bytes == 2 ? OP_WRITE16 : OP_WRITE32; }

// ---- The address set-up ----

// The address flip of an access of `bytes` (at most a word) on a big-endian host.
uint32_t flipOf(const fn_t& f, int32_t bytes) {
  if (!f.t->options->bigEndian) return 0;
  return bytes == 1 ? 3u : bytes == 2 ? 2u : 0u;
}

// The instructions that turn the address on top of the operand stack into the
// effective one: offset added, then the flip. None when both are 0.
struct addressSetUp_t {
  kvmInsn_t insns[4];
  int32_t count;
  std::span<const kvmInsn_t> code() const { return {insns, static_cast<size_t>(count)}; }
};

addressSetUp_t addressSetUp(uint32_t offset, uint32_t flip) {
  addressSetUp_t s{};
  if (offset != 0) {
    s.insns[s.count++] = kvmInsn_t{OP_CONST, REF_NONE, static_cast<int32_t>(offset), 0};
    s.insns[s.count++] = kvmInsn_t{OP_IADD, REF_NONE, 0, 0};
  }
  if (flip != 0) {
    s.insns[s.count++] = kvmInsn_t{OP_CONST, REF_NONE, static_cast<int32_t>(flip), 0};
    s.insns[s.count++] = kvmInsn_t{OP_XOR, REF_NONE, 0, 0};
  }
  return s;
}

// Emits the set-up after the code so far. (insertAt at the end would move labels
// bound there past it.)
void emitAddressSetUp(fn_t& f, uint32_t offset, uint32_t flip) {
  const addressSetUp_t s = addressSetUp(offset, flip);
  f.out->code.insert(f.out->code.end(), s.insns, s.insns + s.count);
}

// The same set-up folded into the constant address instruction c.
void foldIntoConstant(kvmInsn_t& c, uint32_t offset, uint32_t flip) {
  c.operand = static_cast<int32_t>((static_cast<uint32_t>(c.operand) + offset) ^ flip);
}

// Applies the set-up to the address on top, folding it into the address when
// that is a constant just pushed.
void adjustAddress(fn_t& f, uint32_t offset, uint32_t flip) {
  entry_t& e = f.stack.back();
  if (e.onStack && e.constPos >= 0 && e.constPos == here(f) - 1) {
    foldIntoConstant(f.out->code[static_cast<size_t>(e.constPos)], offset, flip);
    return;
  }
  emitAddressSetUp(f, offset, flip);
}

// Pushes the effective address of the base address in frame word `at` plus extra.
void pushFrameAddress(fn_t& f, int32_t at, uint32_t extra, uint32_t flip) {
  loadFrame(f, at);
  emitAddressSetUp(f, extra, flip);
}

// ---- Loads ----

// Reads the word (bytes 4) or less at the address in frame word `at` plus extra.
// Under-aligned on a big-endian host, it goes one byte at a time, little-endian.
void loadPart(fn_t& f, int32_t at, uint32_t extra, int32_t bytes, bool underAligned) {
  if (!(underAligned && bytes > 1)) {
    pushFrameAddress(f, at, extra, flipOf(f, bytes));
    emit(f, loadOpcode(bytes));
    return;
  }
  for (int32_t k = 0; k < bytes; ++k) {
    pushFrameAddress(f, at, extra + static_cast<uint32_t>(k), 3);
    emit(f, OP_READ8);
    if (k > 0) {
      emitConst(f, static_cast<uint32_t>(8 * k));
      emit(f, OP_SHL);
      emit(f, OP_OR);
    }
  }
}

void extendLoaded(fn_t& f, const memOp_t& mo) {
  if (!mo.isSigned) return;
  if (mo.bytes == 1) emit(f, OP_EXTEND8);
  if (mo.bytes == 2) emit(f, OP_EXTEND16);
}

// An under-aligned load on a big-endian host whose address turns out aligned
// at run time (nearly always: C compilers mark every access through memcpy or
// a byte pointer so) takes the aligned load; only the rest go byte by byte.
// Both ways leave the parts in temporaries 0 and 1, so the operand stack has the
// same depth where they join.
void loadTestingAlignment(fn_t& f, int32_t at, int32_t partBytes, int32_t parts) {
  const int32_t unaligned = newLabel(f);
  const int32_t done = newLabel(f);
  loadFrame(f, at);
  emitConst(f, static_cast<uint32_t>(partBytes - 1));
  emit(f, OP_AND);
  emitConst(f, 0);
  branchTo(f, OP_BR_NE, unaligned);
  for (int32_t k = 0; k < parts; ++k) {
    loadPart(f, at, static_cast<uint32_t>(4 * k), partBytes, false);
    storeFrame(f, temp(f, k));
  }
  jumpTo(f, done);
  bind(f, unaligned);
  for (int32_t k = 0; k < parts; ++k) {
    loadPart(f, at, static_cast<uint32_t>(4 * k), partBytes, true);
    storeFrame(f, temp(f, k));
  }
  bind(f, done);
  for (int32_t k = 0; k < parts; ++k) loadFrame(f, temp(f, k));
}

void emitLoad(fn_t& f, const memOp_t& mo, uint32_t offset, bool underAligned) {
  need(f, 1);
  const int32_t partBytes = mo.bytes == 8 ? 4 : mo.bytes;
  if (mo.bytes == 8 || underAligned) {
    adjustAddress(f, offset, 0);
    const int32_t at = popToLocation(f, 4);
    if (underAligned && partBytes > 1) {
      loadTestingAlignment(f, at, partBytes, mo.bytes == 8 ? 2 : 1);
    } else {
      loadPart(f, at, 0, partBytes, underAligned);
      if (mo.bytes == 8) loadPart(f, at, 4, 4, underAligned);
    }
  } else {
    adjustAddress(f, offset, flipOf(f, mo.bytes));
    emit(f, loadOpcode(mo.bytes));
    f.stack.pop_back();
  }
  if (mo.bytes < 8) {
    extendLoaded(f, mo);
    if (mo.type == WT_I64) pushHighWord(f, mo.isSigned);
  }
  push(f, mo.type);
}

// ---- Stores ----

// Writes the part (bytes 1, 2 or 4) of the value in frame word `value` to the
// address in frame word `at` plus extra; byte by byte when under-aligned.
void storePart(fn_t& f, int32_t at, uint32_t extra, int32_t value, int32_t bytes, bool underAligned) {
  if (!(underAligned && bytes > 1)) {
    pushFrameAddress(f, at, extra, flipOf(f, bytes));
    loadFrame(f, value);
    emit(f, storeOpcode(bytes));
    return;
  }
  for (int32_t k = 0; k < bytes; ++k) {
    pushFrameAddress(f, at, extra + static_cast<uint32_t>(k), 3);
    loadFrame(f, value);
    if (k > 0) {
      emitConst(f, static_cast<uint32_t>(8 * k));
      emit(f, OP_SHR);
    }
    emit(f, OP_WRITE8);
  }
}

// Writes the half-word, the word or the two words (parts of partBytes) of the
// value in frame word `value`, testing the address as loadTestingAlignment
// does: one store a part when it is aligned, byte by byte otherwise. Both ways
// leave the operand stack as they found it.
void storeTestingAlignment(fn_t& f, int32_t at, int32_t value, int32_t partBytes, int32_t parts) {
  const int32_t unaligned = newLabel(f);
  const int32_t done = newLabel(f);
  loadFrame(f, at);
  emitConst(f, static_cast<uint32_t>(partBytes - 1));
  emit(f, OP_AND);
  emitConst(f, 0);
  branchTo(f, OP_BR_NE, unaligned);
  for (int32_t k = 0; k < parts; ++k) storePart(f, at, static_cast<uint32_t>(4 * k), value + 4 * k, partBytes, false);
  jumpTo(f, done);
  bind(f, unaligned);
  for (int32_t k = 0; k < parts; ++k) storePart(f, at, static_cast<uint32_t>(4 * k), value + 4 * k, partBytes, true);
  bind(f, done);
}

void emitStore(fn_t& f, const memOp_t& mo, uint32_t offset, bool underAligned) {
  // A 64-bit value stored in part: only its low word matters.
  if (mo.type == WT_I64 && mo.bytes < 8) {
    entry_t& v = f.stack.back();
    if (v.onStack) {
      emit(f, OP_DROP);
      v.endPos = here(f);
    }
    v.type = WT_I32;
    v.constPos = -1;
  }
  const size_t size = f.stack.size();
  entry_t& address = f.stack[size - 2];
  if (mo.bytes <= 4 && !underAligned && address.onStack) {
    // The address is below the value on the operand stack: its set-up goes in
    // right after the address's own code.
    const uint32_t flip = flipOf(f, mo.bytes);
    if (address.constPos >= 0) {
      foldIntoConstant(f.out->code[static_cast<size_t>(address.constPos)], offset, flip);
    } else {
      insertAt(f, address.endPos, addressSetUp(offset, flip).code());
    }
    emit(f, storeOpcode(mo.bytes));
    f.stack.resize(size - 2);
    return;
  }
  const int32_t value = popToLocation(f, 0);
  if (!f.stack.back().onStack) {
    reload(f, f.stack.size() - 1);
  }
  adjustAddress(f, offset, 0);
  const int32_t at = popToLocation(f, 4);
  if (underAligned && mo.bytes > 1) {
    storeTestingAlignment(f, at, value, mo.bytes == 8 ? 4 : mo.bytes, mo.bytes == 8 ? 2 : 1);
  } else if (mo.bytes == 8) {
    storePart(f, at, 0, value, 4, underAligned);
    storePart(f, at, 4, value + 4, 4, underAligned);
  } else {
    storePart(f, at, 0, value, mo.bytes, underAligned);
  }
}

}  // namespace

bool isMemoryAccess(uint8_t op) {
  memOp_t mo;
  return memOpOf(op, mo);
}

bool doMemoryAccess(fn_t& f, uint8_t op) {
  memOp_t mo;
  memOpOf(op, mo);
  uint32_t align = 0, offset = 0;
  if (!f.r.u32(align) || !f.r.u32(offset)) return malformed(f, "bad memory immediate");
  if (!f.m->hasMemory) return malformed(f, "memory access without a memory");
  if (align > static_cast<uint32_t>(log2Of(mo.bytes))) return malformed(f, "alignment larger than the access");
  // Words of a 64-bit access only need word alignment.
  const uint32_t wordAlign = mo.bytes == 8 ? 2 : static_cast<uint32_t>(log2Of(mo.bytes));
  // An address proven aligned (a constant, the stack pointer, a local that only
  // ever holds such values, plus an aligned offset) needs no test on a big-endian host.
  const auto proven = [&](const entry_t& address) {
    return std::min(address.align, alignOfConstant(offset)) >= wordAlign;
  };
  bool underAligned = f.t->options->bigEndian && align < wordAlign;
  if (mo.isStore) {
    if (!check(f, {WT_I32, mo.type})) return false;
    underAligned = underAligned && !proven(f.stack[f.stack.size() - 2]);
    if (emitting(f)) {
      emitStore(f, mo, offset, underAligned);
    } else {
      popN(f, 2);
    }
    return true;
  }
  if (!check(f, {WT_I32})) return false;
  underAligned = underAligned && !proven(f.stack.back());
  if (emitting(f)) {
    emitLoad(f, mo, offset, underAligned);
  } else {
    popN(f, 1);
    push(f, mo.type);
  }
  return true;
}

}  // namespace wasmFunction
