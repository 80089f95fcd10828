// The 64-bit integer instructions: a value is two words, low word below, on
// the operand stack and in its frame slot alike. Wrapping, extending, the
// bitwise operations, comparisons, addition, subtraction, shifts and rotations
// are sequences of word instructions; multiplication, division, remainder and
// the conversions to and from floats are helper functions; the bit counts call
// the 32-bit ones once per word.
// Calls only the C++ library, the instruction-set table and the function
// translator's helpers (wasm2kvm_function_local.h).
#include <cstdint>
#include <string>
#include <vector>

#include "vm/module_format.h"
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
  const int64_t count = f.out->code[static_cast<size_t>(e.constPos)].operand & 63;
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

// ---- Arithmetic on temporaries ----
// The sequences below read their operands from temporaries and build results on
// the operand stack without branches: the bytecode's shifts take their count
// modulo 64 and give 0 (or the sign, for sar) from 32 on, which the formulas
// rely on, and carries and borrows come from the top bit of a word formula.

static void load(fn_t& f, int32_t k) { loadFrame(f, temp(f, k)); }
static void store(fn_t& f, int32_t k) { storeFrame(f, temp(f, k)); }

// Pushes the carry (0 or 1) out of sum = a + b.
static void emitCarry(fn_t& f, int32_t a, int32_t b, int32_t sum) {
  load(f, a);
  load(f, b);
  emit(f, OP_AND);
  load(f, a);
  load(f, b);
  emit(f, OP_OR);
  load(f, sum);
  emit(f, OP_NOT);
  emit(f, OP_AND);
  emit(f, OP_OR);
  emitConst(f, 31);
  emit(f, OP_SHR);
}

// Pushes the borrow (0 or 1) out of difference = a - b (- a borrow in).
static void emitBorrow(fn_t& f, int32_t a, int32_t b, int32_t difference) {
  load(f, a);
  emit(f, OP_NOT);
  load(f, b);
  emit(f, OP_AND);
  load(f, a);
  load(f, b);
  emit(f, OP_XOR);
  emit(f, OP_NOT);
  load(f, difference);
  emit(f, OP_AND);
  emit(f, OP_OR);
  emitConst(f, 31);
  emit(f, OP_SHR);
}

// Pushes 32 - count or count - 32 for the count in temporary k.
static void emitCountFrom32(fn_t& f, int32_t k, bool countFirst) {
  if (countFirst) {
    load(f, k);
    emitConst(f, 32);
  } else {
    emitConst(f, 32);
    load(f, k);
  }
  emit(f, OP_ISUB);
}

// Pushes the low and the high word of (lo, hi) << n, n in temporary k (0..63).
static void emitShiftLeft(fn_t& f, int32_t lo, int32_t hi, int32_t k) {
  load(f, lo);
  load(f, k);
  emit(f, OP_SHL);
  load(f, hi);
  load(f, k);
  emit(f, OP_SHL);
  load(f, lo);
  emitCountFrom32(f, k, false);
  emit(f, OP_SHR);
  emit(f, OP_OR);
  load(f, lo);
  emitCountFrom32(f, k, true);
  emit(f, OP_SHL);
  emit(f, OP_OR);
}

// Pushes the low word of (lo, hi) >> n, unsigned, n in temporary k (0..63).
static void emitLowShiftedRight(fn_t& f, int32_t lo, int32_t hi, int32_t k) {
  load(f, lo);
  load(f, k);
  emit(f, OP_SHR);
  load(f, hi);
  emitCountFrom32(f, k, false);
  emit(f, OP_SHL);
  emit(f, OP_OR);
  load(f, hi);
  emitCountFrom32(f, k, true);
  emit(f, OP_SHR);
  emit(f, OP_OR);
}

// A shift or rotation by a count that is not a constant: the value in
// temporaries 0 and 1, the count's low word in 2.
static void shiftByVariable(fn_t& f, uint8_t op) {
  load(f, 2);
  emitConst(f, 63);
  emit(f, OP_AND);
  store(f, 2);
  switch (op) {
    case 0x86: emitShiftLeft(f, 0, 1, 2); break;
    case 0x88:
      emitLowShiftedRight(f, 0, 1, 2);
      load(f, 1);
      load(f, 2);
      emit(f, OP_SHR);
      break;
    case 0x87:
      // The low word is the unsigned formula below 32 and the high word shifted
      // arithmetically from 32 on; a mask (all ones from 32 on) picks one.
      load(f, 2);
      emitConst(f, 5);
      emit(f, OP_SHR);
      emit(f, OP_INEG);
      store(f, 3);
      load(f, 0);
      load(f, 2);
      emit(f, OP_SHR);
      load(f, 1);
      emitCountFrom32(f, 2, false);
      emit(f, OP_SHL);
      emit(f, OP_OR);
      load(f, 3);
      emit(f, OP_NOT);
      emit(f, OP_AND);
      load(f, 1);
      emitCountFrom32(f, 2, true);
      emit(f, OP_SAR);
      load(f, 3);
      emit(f, OP_AND);
      emit(f, OP_OR);
      load(f, 1);
      load(f, 2);
      emit(f, OP_SAR);
      break;
    default:
      // rotl n = (x << n) | (x >> (-n & 63)); rotr n = rotl (-n & 63).
      if (op == 0x8a) {
        emitConst(f, 0);
        load(f, 2);
        emit(f, OP_ISUB);
        emitConst(f, 63);
        emit(f, OP_AND);
        store(f, 2);
      }
      emitShiftLeft(f, 0, 1, 2);
      store(f, 4);
      store(f, 3);
      emitConst(f, 0);
      load(f, 2);
      emit(f, OP_ISUB);
      emitConst(f, 63);
      emit(f, OP_AND);
      store(f, 2);
      emitLowShiftedRight(f, 0, 1, 2);
      load(f, 3);
      emit(f, OP_OR);
      load(f, 1);
      load(f, 2);
      emit(f, OP_SHR);
      load(f, 4);
      emit(f, OP_OR);
      break;
  }
}

// A shift or rotation by the constant k (0..63) of the value on top.
static void shiftByConstant(fn_t& f, uint8_t op, int32_t k) {
  if (op == 0x8a) k = (64 - k) & 63;
  if (k == 0) return;
  store(f, 1);
  store(f, 0);
  if (op == 0x89 || op == 0x8a) {
    // A rotation by 32 or more exchanges the words first.
    int32_t lo = 0, hi = 1;
    if (k >= 32) {
      lo = 1;
      hi = 0;
      k -= 32;
    }
    if (k == 0) {
      load(f, lo);
      load(f, hi);
      return;
    }
    load(f, lo);
    emitConst(f, static_cast<uint32_t>(k));
    emit(f, OP_SHL);
    load(f, hi);
    emitConst(f, static_cast<uint32_t>(32 - k));
    emit(f, OP_SHR);
    emit(f, OP_OR);
    load(f, hi);
    emitConst(f, static_cast<uint32_t>(k));
    emit(f, OP_SHL);
    load(f, lo);
    emitConst(f, static_cast<uint32_t>(32 - k));
    emit(f, OP_SHR);
    emit(f, OP_OR);
    return;
  }
  if (op == 0x86) {  // shl
    if (k >= 32) {
      emitConst(f, 0);
      load(f, 0);
      emitConst(f, static_cast<uint32_t>(k - 32));
      emit(f, OP_SHL);
    } else {
      load(f, 0);
      emitConst(f, static_cast<uint32_t>(k));
      emit(f, OP_SHL);
      load(f, 1);
      emitConst(f, static_cast<uint32_t>(k));
      emit(f, OP_SHL);
      load(f, 0);
      emitConst(f, static_cast<uint32_t>(32 - k));
      emit(f, OP_SHR);
      emit(f, OP_OR);
    }
    return;
  }
  const uint8_t right = op == 0x87 ? OP_SAR : OP_SHR;
  if (k >= 32) {
    load(f, 1);
    emitConst(f, static_cast<uint32_t>(k - 32));
    emit(f, right);
    if (op == 0x87) {
      load(f, 1);
      emitConst(f, 31);
      emit(f, OP_SAR);
    } else {
      emitConst(f, 0);
    }
  } else {
    load(f, 0);
    emitConst(f, static_cast<uint32_t>(k));
    emit(f, OP_SHR);
    load(f, 1);
    emitConst(f, static_cast<uint32_t>(32 - k));
    emit(f, OP_SHL);
    emit(f, OP_OR);
    load(f, 1);
    emitConst(f, static_cast<uint32_t>(k));
    emit(f, right);
  }
}

bool shift64(fn_t& f, uint8_t op) {
  return numeric(f, {WT_I64, WT_I64}, WT_I64, [&] {
    const int64_t count = f.stack.back().onStack ? takeConstantCount(f, 2) : -1;
    if (count >= 0) {
      f.stack.pop_back();
      need(f, 1);
      shiftByConstant(f, op, static_cast<int32_t>(count & 63));
      f.stack.pop_back();
    } else {
      spillPair(f);
      shiftByVariable(f, op);
    }
    push(f, WT_I64);
  });
}

bool add64(fn_t& f, bool isAdd) {
  return numeric(f, {WT_I64, WT_I64}, WT_I64, [&] {
    spillPair(f);
    load(f, 0);
    load(f, 2);
    emit(f, isAdd ? OP_IADD : OP_ISUB);
    store(f, 4);
    load(f, 4);
    load(f, 1);
    load(f, 3);
    emit(f, isAdd ? OP_IADD : OP_ISUB);
    if (isAdd) {
      emitCarry(f, 0, 2, 4);
      emit(f, OP_IADD);
    } else {
      emitBorrow(f, 0, 2, 4);
      emit(f, OP_ISUB);
    }
    push(f, WT_I64);
  });
}

bool multiply64(fn_t& f) {
  return numeric(f, {WT_I64, WT_I64}, WT_I64, [&] {
    need(f, 2);
    for (int32_t k = 3; k >= 0; --k) emit(f, OP_PUT_ARG, 8 + 4 * k);
    f.stack.resize(f.stack.size() - 2);
    callHelperWithArguments(f, HELPER_MUL64, 4);
    loadFrame(f, 8);  // the high word, which the helper left in its first argument's word
    push(f, WT_I64);
  });
}

bool divide64(fn_t& f, uint8_t op) {
  return numeric(f, {WT_I64, WT_I64}, WT_I64, [&] {
    need(f, 2);
    for (int32_t k = 3; k >= 0; --k) emit(f, OP_PUT_ARG, 8 + 4 * k);
    f.stack.resize(f.stack.size() - 2);
    const int32_t k = op - 0x7f;  // div_s div_u rem_s rem_u
    emitConst(f, static_cast<uint32_t>(((k & 1) == 0 ? DIV64_SIGNED : 0) | (k >= 2 ? DIV64_REMAINDER : 0)));
    emit(f, OP_PUT_ARG, 24);
    callHelperWithArguments(f, HELPER_DIV64, 5);
    loadFrame(f, 8);
    push(f, WT_I64);
  });
}

// Calls the one-word bit count on the word at temporary `from`, the count into
// temporary `to`.
static void countWord(fn_t& f, kvmHelper_t helper, int32_t from, int32_t to) {
  load(f, from);
  emit(f, OP_PUT_ARG, 8);
  callHelperWithArguments(f, helper, 1);
  store(f, to);
}

// Trailing zeros of the word at temporary k, in place: the ones below its
// lowest set bit, ~x & (x - 1), which popcnt counts.
static void belowLowestBit(fn_t& f, int32_t k) {
  load(f, k);
  emit(f, OP_NOT);
  load(f, k);
  emitConst(f, 1);
  emit(f, OP_ISUB);
  emit(f, OP_AND);
  store(f, k);
}

bool countBits64(fn_t& f, uint8_t op) {
  return numeric(f, {WT_I64}, WT_I64, [&] {
    need(f, 1);
    store(f, 1);
    store(f, 0);
    f.stack.pop_back();
    if (op == 0x7b) {  // popcnt: the two words' counts
      countWord(f, HELPER_POPCNT, 0, 2);
      countWord(f, HELPER_POPCNT, 1, 3);
      load(f, 2);
      load(f, 3);
      emit(f, OP_IADD);
    } else {
      // clz: the high word's count, plus the low word's when that is 32 (the
      // high word is zero); ctz the same with the words exchanged.
      const int32_t first = op == 0x79 ? 1 : 0;
      if (op == 0x7a) {
        belowLowestBit(f, 0);
        belowLowestBit(f, 1);
      }
      const kvmHelper_t helper = op == 0x79 ? HELPER_CLZ : HELPER_POPCNT;
      countWord(f, helper, first, 2);
      countWord(f, helper, 1 - first, 3);
      load(f, 2);
      emitConst(f, 5);
      emit(f, OP_SHR);
      emit(f, OP_INEG);
      load(f, 3);
      emit(f, OP_AND);
      load(f, 2);
      emit(f, OP_IADD);
    }
    emitConst(f, 0);
    push(f, WT_I64);
  });
}

bool floatFrom64(fn_t& f, bool isSigned) {
  return numeric(f, {WT_I64}, WT_F32, [&] {
    need(f, 1);
    emit(f, OP_PUT_ARG, 12);
    emit(f, OP_PUT_ARG, 8);
    f.stack.pop_back();
    emitConst(f, isSigned ? 1 : 0);
    emit(f, OP_PUT_ARG, 16);
    callHelperWithArguments(f, HELPER_I64TOF32, 3);
    // The helper gives the float's bits; through memory they become a float.
    store(f, 0);
    load(f, 0);
    push(f, WT_F32);
  });
}

// The trapping and the saturating forms alike saturate: out of range the
// first is undefined in C.
bool truncateTo64(fn_t& f, bool isUnsigned) {
  return numeric(f, {WT_F32}, WT_I64, [&] {
    need(f, 1);
    emit(f, OP_PUT_ARG, 8);
    f.stack.pop_back();
    emitConst(f, isUnsigned ? 1 : 0);
    emit(f, OP_PUT_ARG, 12);
    callHelperWithArguments(f, HELPER_F32TOI64, 2);
    loadFrame(f, 8);
    push(f, WT_I64);
  });
}

// a < b is the borrow out of the 64-bit a - b; signed, after flipping the sign
// bits. The other orderings swap the operands or negate the outcome.
bool compare64(fn_t& f, uint8_t op) {
  return numeric(f, {WT_I64, WT_I64}, WT_I32, [&] {
    const int32_t k = op - 0x53;  // lt_s lt_u gt_s gt_u le_s le_u ge_s ge_u
    const bool isSigned = (k & 1) == 0;
    const bool swapped = k == 2 || k == 3 || k == 4 || k == 5;  // gt, le: b < a
    const bool negated = k >= 4;                                 // le, ge: not (b < a), not (a < b)
    spillPair(f);
    if (isSigned) {
      for (const int32_t high : {1, 3}) {
        load(f, high);
        emitConst(f, 0x80000000u);
        emit(f, OP_XOR);
        store(f, high);
      }
    }
    const int32_t a = swapped ? 2 : 0;
    const int32_t b = swapped ? 0 : 2;
    load(f, a);
    load(f, b);
    emit(f, OP_ISUB);
    store(f, 4);
    emitBorrow(f, a, b, 4);
    store(f, 5);
    load(f, a + 1);
    load(f, b + 1);
    emit(f, OP_ISUB);
    load(f, 5);
    emit(f, OP_ISUB);
    store(f, 4);
    emitBorrow(f, a + 1, b + 1, 4);
    emitConst(f, 0);
    f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
    f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
    finishCondition(f, cond_t{static_cast<uint8_t>(negated ? OP_BR_EQ : OP_BR_NE), false});
  });
}

}  // namespace wasmFunction
