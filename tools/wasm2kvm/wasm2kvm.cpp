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
#include <utility>

#include "core/kbyteorder.h"
#include "vm/module_format.h"
#include "wasm2kvm_local.h"

namespace {

constexpr int32_t MAX_ENTRY_ARGS = 1 + VM_CALL_ARGS;  // the entry number and the call's words
constexpr uint32_t STACK_GUARD_BYTES = 1024;
constexpr uint32_t MAX_IMAGE_BYTES = 1u << 30;
// Rounds over the functions before the globals' alignments are given up.
constexpr int32_t GLOBAL_ALIGNMENT_ROUNDS = 4;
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

// The longer helpers below in a few words: frame words, constants, branches.
// Every branch leaves the operand stack empty, as the code generator needs.
struct helperCode_t {
  kvmFunction_t& fn;
  void load(int32_t offset) { loadFrame(fn, offset); }
  void store(int32_t offset) { emit(fn, OP_PUT_ARG, offset); }
  void k(uint32_t value) { emit(fn, OP_CONST, static_cast<int32_t>(value)); }
  void op(uint8_t opcode) { emit(fn, opcode); }
  int32_t label() { return newLabel(fn); }
  void at(int32_t label) { bind(fn, label); }
  void branch(uint8_t opcode, int32_t label) { emitRef(fn, opcode, REF_LABEL, label); }
  void jump(int32_t label) {
    emitRef(fn, OP_CONST, REF_LABEL, label);
    emit(fn, OP_JUMP);
  }
  // Branches to label when (word at offset & mask) is zero, or is not.
  void test(int32_t offset, uint32_t mask, bool whenZero, int32_t label) {
    load(offset);
    k(mask);
    op(OP_AND);
    k(0);
    branch(whenZero ? OP_BR_EQ : OP_BR_NE, label);
  }
  // The 64-bit value in words lo and lo + 4 negated in place: the high word
  // borrows when the low word is not zero.
  void negate64(int32_t lo) {
    k(0);
    load(lo + 4);
    op(OP_ISUB);
    load(lo);
    load(lo);
    op(OP_INEG);
    op(OP_OR);
    k(31);
    op(OP_SHR);
    op(OP_ISUB);
    store(lo + 4);
    load(lo);
    op(OP_INEG);
    store(lo);
  }
};

// 64-bit division and remainder: the operands' magnitudes, a 32-bit division
// when both fit in a word, else 64 steps of shift and subtract with the
// quotient's bits shifted into the dividend's words; the signs last. As the
// word division does, a divisor of 0 gives 0 and INT64_MIN / -1 gives
// INT64_MIN (remainder 0), which the magnitudes give by themselves. Frame 44:
// the dividend (then the quotient) at 8, the divisor at 16, the remainder at
// 24, the step count at 32, the quotient's and the remainder's signs at 36 and
// 40; the parameters (a low, a high, b low, b high, mode) at 52..68.
void buildDiv64(kvmFunction_t& fn) {
  constexpr int32_t frame = 44;
  constexpr int32_t aLow = frame + 8, aHigh = frame + 12, bLow = frame + 16, bHigh = frame + 20, mode = frame + 24;
  constexpr int32_t n = 8, d = 16, r = 24, count = 32, negQ = 36, negR = 40;
  fn.name = "kvm_div64";
  helperCode_t c{fn};
  emit(fn, OP_PROLOGUE, frame);
  const int32_t nonZero = c.label();
  c.load(bLow);
  c.load(bHigh);
  c.op(OP_OR);
  c.k(0);
  c.branch(OP_BR_NE, nonZero);
  c.k(0);
  c.store(aLow);
  c.k(0);
  emit(fn, OP_LEAVE, frame);
  c.at(nonZero);
  for (const auto& [from, to] : {std::pair{aLow, n}, {aHigh, n + 4}, {bLow, d}, {bHigh, d + 4}}) {
    c.load(from);
    c.store(to);
  }
  for (const int32_t word : {negQ, negR, r, r + 4}) {
    c.k(0);
    c.store(word);
  }
  const int32_t magnitudes = c.label();
  c.test(mode, DIV64_SIGNED, true, magnitudes);
  const int32_t aPositive = c.label();
  c.load(aHigh);
  c.k(0);
  c.branch(OP_BR_GES, aPositive);
  c.negate64(n);
  c.k(1);
  c.store(negQ);
  c.k(1);
  c.store(negR);
  c.at(aPositive);
  const int32_t bPositive = c.label();
  c.load(bHigh);
  c.k(0);
  c.branch(OP_BR_GES, bPositive);
  c.negate64(d);
  c.load(negQ);
  c.k(1);
  c.op(OP_XOR);
  c.store(negQ);
  c.at(bPositive);
  c.at(magnitudes);

  const int32_t wide = c.label();
  const int32_t divided = c.label();
  c.load(n + 4);
  c.load(d + 4);
  c.op(OP_OR);
  c.k(0);
  c.branch(OP_BR_NE, wide);
  c.load(n);
  c.load(d);
  c.op(OP_UMOD);
  c.store(r);
  c.load(n);
  c.load(d);
  c.op(OP_UDIV);
  c.store(n);
  c.jump(divided);

  c.at(wide);
  c.k(64);
  c.store(count);
  const int32_t step = c.label();
  c.at(step);
  // (r, n) shifted left as one 128-bit value.
  for (const auto& [word, below] : {std::pair{r + 4, r}, {r, n + 4}, {n + 4, n}}) {
    c.load(word);
    c.k(1);
    c.op(OP_SHL);
    c.load(below);
    c.k(31);
    c.op(OP_SHR);
    c.op(OP_OR);
    c.store(word);
  }
  c.load(n);
  c.k(1);
  c.op(OP_SHL);
  c.store(n);
  const int32_t smaller = c.label();
  const int32_t subtract = c.label();
  c.load(r + 4);
  c.load(d + 4);
  c.branch(OP_BR_LTU, smaller);
  c.load(r + 4);
  c.load(d + 4);
  c.branch(OP_BR_GTU, subtract);
  c.load(r);
  c.load(d);
  c.branch(OP_BR_LTU, smaller);
  c.at(subtract);
  const int32_t noBorrow = c.label();
  c.load(r);
  c.load(d);
  c.branch(OP_BR_GEU, noBorrow);
  c.load(r + 4);
  c.k(1);
  c.op(OP_ISUB);
  c.store(r + 4);
  c.at(noBorrow);
  for (const int32_t word : {r + 4, r}) {
    c.load(word);
    c.load(word - r + d);
    c.op(OP_ISUB);
    c.store(word);
  }
  c.load(n);
  c.k(1);
  c.op(OP_OR);
  c.store(n);
  c.at(smaller);
  c.load(count);
  c.k(1);
  c.op(OP_ISUB);
  c.store(count);
  c.load(count);
  c.k(0);
  c.branch(OP_BR_NE, step);

  c.at(divided);
  const int32_t quotient = c.label();
  c.test(mode, DIV64_REMAINDER, true, quotient);
  for (const auto& [from, to] : {std::pair{r, n}, {r + 4, n + 4}, {negR, negQ}}) {
    c.load(from);
    c.store(to);
  }
  c.at(quotient);
  const int32_t positive = c.label();
  c.load(negQ);
  c.k(0);
  c.branch(OP_BR_EQ, positive);
  c.negate64(n);
  c.at(positive);
  c.load(n + 4);
  c.store(aLow);
  c.load(n);
  emit(fn, OP_LEAVE, frame);
}

// A 64-bit integer to the nearest float. A value of one word converts as an
// unsigned word does (halved with a sticky bit from 2^31 up); a wider one is
// shifted right until it fits one word, every lost bit or-ed into a sticky bit
// below the rounding position, converted, and scaled back by a power of two,
// which is exact. Frame 32: the magnitude at 8, the sticky bit at 16, the
// scale's bits at 20, the sign at 24, the result at 28; the parameters (low,
// high, isSigned) at 40..48.
void buildI64ToF32(kvmFunction_t& fn) {
  constexpr uint32_t FLOAT_TWO = 0x40000000u;  // 2.0f
  constexpr int32_t frame = 32;
  constexpr int32_t low = frame + 8, high = frame + 12, isSigned = frame + 16;
  constexpr int32_t v = 8, sticky = 16, scale = 20, negative = 24, result = 28;
  fn.name = "kvm_i64tof32";
  helperCode_t c{fn};
  emit(fn, OP_PROLOGUE, frame);
  c.load(low);
  c.store(v);
  c.load(high);
  c.store(v + 4);
  c.k(0);
  c.store(negative);
  const int32_t magnitude = c.label();
  c.test(isSigned, 1, true, magnitude);
  c.load(high);
  c.k(0);
  c.branch(OP_BR_GES, magnitude);
  c.negate64(v);
  c.k(1);
  c.store(negative);
  c.at(magnitude);

  const int32_t wide = c.label();
  const int32_t converted = c.label();
  const int32_t halved = c.label();
  c.load(v + 4);
  c.k(0);
  c.branch(OP_BR_NE, wide);
  c.load(v);
  c.k(0);
  c.branch(OP_BR_LTS, halved);
  c.load(v);
  c.op(OP_ITOF);
  c.store(result);
  c.jump(converted);
  c.at(halved);
  c.k(0);
  c.store(sticky);
  c.k(FLOAT_TWO);
  c.store(scale);
  const int32_t scaled = c.label();
  c.jump(scaled);

  c.at(wide);
  c.k(0);
  c.store(sticky);
  c.k(FLOAT_TWO);
  c.store(scale);
  const int32_t step = c.label();
  c.at(step);
  c.load(sticky);
  c.load(v);
  c.k(1);
  c.op(OP_AND);
  c.op(OP_OR);
  c.store(sticky);
  c.load(v);
  c.k(1);
  c.op(OP_SHR);
  c.load(v + 4);
  c.k(31);
  c.op(OP_SHL);
  c.op(OP_OR);
  c.store(v);
  c.load(v + 4);
  c.k(1);
  c.op(OP_SHR);
  c.store(v + 4);
  c.load(scale);
  c.k(1u << 23);
  c.op(OP_IADD);
  c.store(scale);
  c.load(v + 4);
  c.k(0);
  c.branch(OP_BR_NE, step);
  // The word now has its top bit set: halve it too, keeping the sticky bit.
  c.at(scaled);
  c.load(v);
  c.k(1);
  c.op(OP_SHR);
  c.load(v);
  c.k(1);
  c.op(OP_AND);
  c.op(OP_OR);
  c.load(sticky);
  c.op(OP_OR);
  c.op(OP_ITOF);
  c.load(scale);
  c.op(OP_FMUL);
  c.store(result);

  c.at(converted);
  const int32_t done = c.label();
  c.load(negative);
  c.k(0);
  c.branch(OP_BR_EQ, done);
  c.load(result);
  c.k(0x80000000u);
  c.op(OP_XOR);
  c.store(result);
  c.at(done);
  c.load(result);
  emit(fn, OP_LEAVE, frame);
}

// A float truncated toward zero to a 64-bit integer, from its bits: the
// significand shifted by the exponent, then the sign. Values beyond the range
// saturate and NaN gives 0, the saturating instructions' results; the trapping
// ones give the same, as C leaves those conversions undefined. Frame 28: the biased
// exponent at 8, the significand at 12, the result at 16, the shift at 24; the
// parameters (float bits, isUnsigned) at 36 and 40.
void buildF32ToI64(kvmFunction_t& fn) {
  constexpr int32_t frame = 28;
  constexpr int32_t bits = frame + 8, isUnsigned = frame + 12;
  constexpr int32_t exponent = 8, significand = 12, result = 16, shift = 24;
  fn.name = "kvm_f32toi64";
  helperCode_t c{fn};
  emit(fn, OP_PROLOGUE, frame);
  c.load(bits);
  c.k(23);
  c.op(OP_SHR);
  c.k(255);
  c.op(OP_AND);
  c.store(exponent);
  c.k(0);
  c.store(result);
  c.k(0);
  c.store(result + 4);
  const int32_t done = c.label();
  const int32_t tooLow = c.label();
  const int32_t tooHigh = c.label();
  const int32_t convert = c.label();

  const int32_t notNaN = c.label();
  c.load(exponent);
  c.k(255);
  c.branch(OP_BR_NE, notNaN);
  c.test(bits, 0x7fffffu, true, notNaN);
  c.jump(done);
  c.at(notNaN);
  // Below 1 in magnitude: 0.
  c.load(exponent);
  c.k(127);
  c.branch(OP_BR_LTU, done);
  const int32_t signedRange = c.label();
  c.test(isUnsigned, 1, true, signedRange);
  c.load(bits);
  c.k(0);
  c.branch(OP_BR_LTS, tooLow);
  c.load(exponent);
  c.k(127 + 64);
  c.branch(OP_BR_GEU, tooHigh);
  c.jump(convert);
  c.at(signedRange);
  c.load(exponent);
  c.k(127 + 63);
  c.branch(OP_BR_LTU, convert);
  const int32_t notMinimum = c.label();
  c.load(bits);
  c.k(0xdf000000u);  // -2^63, the one value from 2^63 up in magnitude that fits
  c.branch(OP_BR_NE, notMinimum);
  c.k(0x80000000u);
  c.store(result + 4);
  c.jump(done);
  c.at(notMinimum);
  c.load(bits);
  c.k(0);
  c.branch(OP_BR_LTS, tooLow);
  c.jump(tooHigh);

  c.at(tooLow);
  c.test(isUnsigned, 1, false, done);
  c.k(0x80000000u);
  c.store(result + 4);
  c.jump(done);

  c.at(tooHigh);
  c.k(0xffffffffu);
  c.store(result);
  c.k(0x7fffffffu);
  c.store(result + 4);
  c.test(isUnsigned, 1, true, done);
  c.k(0xffffffffu);
  c.store(result + 4);
  c.jump(done);

  // The bytecode's shifts give 0 from 32 on and take the count modulo 64, so
  // each word's formula holds for every shift from 0 to 40.
  c.at(convert);
  c.load(bits);
  c.k(0x7fffffu);
  c.op(OP_AND);
  c.k(0x800000u);
  c.op(OP_OR);
  c.store(significand);
  c.load(exponent);
  c.k(150);
  c.op(OP_ISUB);
  c.store(shift);
  const int32_t right = c.label();
  const int32_t sign = c.label();
  c.load(shift);
  c.k(0);
  c.branch(OP_BR_LTS, right);
  c.load(significand);
  c.load(shift);
  c.op(OP_SHL);
  c.store(result);
  c.load(significand);
  c.k(32);
  c.load(shift);
  c.op(OP_ISUB);
  c.op(OP_SHR);
  c.load(significand);
  c.load(shift);
  c.k(32);
  c.op(OP_ISUB);
  c.op(OP_SHL);
  c.op(OP_OR);
  c.store(result + 4);
  c.jump(sign);
  c.at(right);
  c.load(significand);
  c.k(0);
  c.load(shift);
  c.op(OP_ISUB);
  c.op(OP_SHR);
  c.store(result);
  c.at(sign);
  c.load(bits);
  c.k(0);
  c.branch(OP_BR_GES, done);
  c.negate64(result);

  c.at(done);
  c.load(result + 4);
  c.store(bits);
  c.load(result);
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
    case HELPER_DIV64: buildDiv64(out); break;
    case HELPER_I64TOF32: buildI64ToF32(out); break;
    case HELPER_F32TOI64: buildF32ToI64(out); break;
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
  // The engine calls the entry with words and takes one word back.
  for (const std::vector<wasmType_t>* types : {&entryType.params, &entryType.results}) {
    for (const wasmType_t type : *types) {
      if (type == WT_I64) {
        fail(result, "unsupported WebAssembly: the entry function '" + options.entry + "' " +
                         (types == &entryType.params ? "takes" : "returns") + " a 64-bit integer");
        return result;
      }
    }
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
  // The globals' alignments are assumed at their largest and lowered round by
  // round to what every global.set keeps (the stack pointer's stays a multiple
  // of 16); if they do not settle in a few rounds, a last one assumes none.
  t.globalAlign.assign(m.globals.size(), MAX_KNOWN_ALIGN);
  // A body with calls inlined that the translator cannot take (too large for
  // a limit, or a callee it refuses) is given up for the function's own body,
  // which then translates or is refused in its own words.
  std::vector<std::vector<uint8_t>> inlined;
  if (options.inlineCalls) Wasm2Kvm_InlineCalls(m, inlined);
  inlined.resize(defined);
  for (int32_t round = 1;; ++round) {
    const bool last = round > GLOBAL_ALIGNMENT_ROUNDS;
    if (last) std::fill(t.globalAlign.begin(), t.globalAlign.end(), 0);
    t.globalAlignSeen.clear();
    for (size_t i = 0; i < m.globals.size(); ++i) {
      const wasmGlobal_t& g = m.globals[i];
      const uint8_t initial = g.type == WT_I32 ? alignOfConstant(g.initBits) : 0;
      t.globalAlignSeen.push_back(std::min(t.globalAlign[i], initial));
    }
    t.jumpEntries.clear();
    std::fill(std::begin(t.helperUsed), std::end(t.helperUsed), false);
    for (size_t d = 0; d < defined; ++d) {
      if (!inlined[d].empty()) {
        const size_t jumpMark = t.jumpEntries.size();
        const std::vector<uint8_t> alignSeen = t.globalAlignSeen;
        bool helpers[HELPER_COUNT];
        std::copy(std::begin(t.helperUsed), std::end(t.helperUsed), helpers);
        const wasmBody_t body{inlined[d].data(), inlined[d].data() + inlined[d].size()};
        if (Wasm2Kvm_TranslateFunctionBody(t, static_cast<uint32_t>(d), body, functions[1 + d])) continue;
        t.error.clear();
        t.jumpEntries.resize(jumpMark);
        t.globalAlignSeen = alignSeen;
        std::copy(std::begin(helpers), std::end(helpers), t.helperUsed);
        inlined[d].clear();
      }
      functions[1 + d] = kvmFunction_t{};
      if (!Wasm2Kvm_TranslateFunction(t, static_cast<uint32_t>(d), functions[1 + d])) {
        fail(result, t.error);
        return result;
      }
    }
    if (last || t.globalAlignSeen == t.globalAlign) break;
    t.globalAlign = t.globalAlignSeen;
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
