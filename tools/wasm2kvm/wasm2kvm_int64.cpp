// The 64-bit integer instructions the translator accepts: a value is two words,
// low word below, on the operand stack and in its frame slot alike. Wrapping,
// extending, the bitwise operations, equality, and shifts by a constant count
// (the instruction loop refuses the rest of 64-bit arithmetic).
// Calls only the C++ library, the instruction-set table and the function
// translator's helpers (wasm2kvm_function_local.h).
#include <cstdint>
#include <string>
#include <vector>

#include "vm/vmformat.h"
#include "wasm2kvm_function_local.h"

namespace wasmFunction {

void pushHighWord(fn_t& f, bool isSigned) {
  if (!isSigned) {
    emitConst(f, 0);
    return;
  }
  storeFrame(f, temp(f, 0));
  loadFrame(f, temp(f, 0));
  loadFrame(f, temp(f, 0));
  emitConst(f, 31);
  emit(f, OP_SAR);
}

// The constant count of a shift just pushed, removed from the code; -1 when the
// count is not such a constant.
static int64_t takeConstantCount(fn_t& f, int32_t words) {
  const entry_t& e = f.stack.back();
  if (!e.onStack || e.constPos < 0 || e.constPos != here(f) - words) return -1;
  const std::vector<int32_t>& labels = f.out->labels;
  for (const int32_t position : labels) {
    if (position > e.constPos) return -1;
  }
  const int64_t count = f.out->code[static_cast<size_t>(e.constPos)].operand;
  f.out->code.resize(static_cast<size_t>(e.constPos));
  return count;
}

bool wrap64(fn_t& f) {
  return numeric(f, {WT_I64}, WT_I32, [&] {
    entry_t& e = f.stack.back();
    // The low word is the lower slot word, on the stack and in a frame slot alike.
    if (e.onStack) {
      emit(f, OP_DROP);
      e.endPos = here(f);
    }
    e.type = WT_I32;
    e.constPos = -1;
  });
}

bool extendTo64(fn_t& f, bool isSigned, wasmType_t from, uint8_t narrow) {
  return numeric(f, {from}, WT_I64, [&] {
    need(f, 1);
    if (from == WT_I64) emit(f, OP_DROP);
    if (narrow) emit(f, narrow);
    pushHighWord(f, isSigned);
    f.stack.pop_back();
    push(f, WT_I64);
  });
}

// Moves the two 64-bit operands on top into temporaries 0..3 (a low, a high,
// b low, b high).
static void spillPair(fn_t& f) {
  need(f, 2);
  storeFrame(f, temp(f, 3));
  storeFrame(f, temp(f, 2));
  storeFrame(f, temp(f, 1));
  storeFrame(f, temp(f, 0));
  f.stack.resize(f.stack.size() - 2);
}

bool bitwise64(fn_t& f, uint8_t opcode) {
  return numeric(f, {WT_I64, WT_I64}, WT_I64, [&] {
    spillPair(f);
    loadFrame(f, temp(f, 0));
    loadFrame(f, temp(f, 2));
    emit(f, opcode);
    loadFrame(f, temp(f, 1));
    loadFrame(f, temp(f, 3));
    emit(f, opcode);
    push(f, WT_I64);
  });
}

bool equal64(fn_t& f, bool equal) {
  return numeric(f, {WT_I64, WT_I64}, WT_I32, [&] {
    spillPair(f);
    loadFrame(f, temp(f, 0));
    loadFrame(f, temp(f, 2));
    emit(f, OP_XOR);
    loadFrame(f, temp(f, 1));
    loadFrame(f, temp(f, 3));
    emit(f, OP_XOR);
    emit(f, OP_OR);
    emitConst(f, 0);
    f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
    f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
    finishCondition(f, cond_t{static_cast<uint8_t>(equal ? OP_BR_EQ : OP_BR_NE), false});
  });
}

bool eqz64(fn_t& f) {
  return numeric(f, {WT_I64}, WT_I32, [&] {
    need(f, 1);
    emit(f, OP_OR);
    emitConst(f, 0);
    f.stack.pop_back();
    f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
    f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
    finishCondition(f, cond_t{OP_BR_EQ, false});
  });
}

bool shift64(fn_t& f, uint8_t op) {
  if (!check(f, {WT_I64, WT_I64})) return false;
  if (!emitting(f)) {
    popN(f, 2);
    push(f, WT_I64);
    return true;
  }
  const int64_t count = f.stack.back().onStack ? takeConstantCount(f, 2) : -1;
  if (count < 0) return refuse(f, std::string(Wasm2Kvm_OpcodeName(op)) + " by a variable amount (64-bit integer arithmetic)");
  f.stack.pop_back();
  const int32_t k = static_cast<int32_t>(count & 63);
  need(f, 1);
  if (k != 0) {
    const int32_t lo = temp(f, 0);
    const int32_t hi = temp(f, 1);
    storeFrame(f, hi);
    storeFrame(f, lo);
    if (op == 0x86) {  // shl
      if (k >= 32) {
        emitConst(f, 0);
        loadFrame(f, lo);
        emitConst(f, static_cast<uint32_t>(k - 32));
        emit(f, OP_SHL);
      } else {
        loadFrame(f, lo);
        emitConst(f, static_cast<uint32_t>(k));
        emit(f, OP_SHL);
        loadFrame(f, hi);
        emitConst(f, static_cast<uint32_t>(k));
        emit(f, OP_SHL);
        loadFrame(f, lo);
        emitConst(f, static_cast<uint32_t>(32 - k));
        emit(f, OP_SHR);
        emit(f, OP_OR);
      }
    } else {
      const uint8_t right = op == 0x87 ? OP_SAR : OP_SHR;
      if (k >= 32) {
        loadFrame(f, hi);
        emitConst(f, static_cast<uint32_t>(k - 32));
        emit(f, right);
        if (op == 0x87) {
          loadFrame(f, hi);
          emitConst(f, 31);
          emit(f, OP_SAR);
        } else {
          emitConst(f, 0);
        }
      } else {
        loadFrame(f, lo);
        emitConst(f, static_cast<uint32_t>(k));
        emit(f, OP_SHR);
        loadFrame(f, hi);
        emitConst(f, static_cast<uint32_t>(32 - k));
        emit(f, OP_SHL);
        emit(f, OP_OR);
        loadFrame(f, hi);
        emitConst(f, static_cast<uint32_t>(k));
        emit(f, right);
      }
    }
  }
  f.stack.pop_back();
  push(f, WT_I64);
  return true;
}

}  // namespace wasmFunction
