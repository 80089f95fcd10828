// Checks one WebAssembly function body and translates it into bytecode. Loads
// and stores are in wasm2kvm_memory.cpp, the 64-bit integer instructions in
// wasm2kvm_int64.cpp; the state and helpers they share are in
// wasm2kvm_function_local.h.
// Calls only the C++ library and the instruction-set table (vm/module_format.h).
//
// Contents:
//   1. Limits and refusals
//   2. Emitting instructions and labels
//   3. Values on the operand stack and in frame slots
//   4. Conditions
//   5. Control flow
//   6. Calls
//   7. Numeric instructions (32-bit and float)
//   8. The instruction loop and the two passes
//
// How WebAssembly maps onto the bytecode. WebAssembly locals live in the
// function's frame; its value stack maps onto the operand stack. At every point
// where control flow joins (block, loop, if, else, end) and at every call, the
// values the function holds are moved into frame slots first, so the operand
// stack is empty there and at every branch: the code generator assigns
// registers by walking the instructions in order, which is only correct when
// every path reaches a join with the same depth, and the interpreter's operand
// stack (256 slots shared by every call of one run) never grows with the depth
// of recursion. Values that cross a WebAssembly block boundary therefore pass
// through memory; within straight-line code they stay on the operand stack.
//
// Byte order. WebAssembly memory is little-endian, and clang's code relies on it
// (it narrows loads, merges stores and combines bytes). On a big-endian host the
// loader turns every word of the data image into host order, so the module keeps
// its memory as host-order words and finds byte k of a word at k ^ 3 (and the
// half-word at 2 at 0): byte and half-word addresses are flipped, word accesses
// are not, and an access less aligned than its size goes byte by byte.
#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "vm/module_format.h"
#include "wasm2kvm_function_local.h"

namespace wasmFunction {

// ==== 1. Limits and refusals ====

// The far store's scratch word: frame word 4, which only a system call made by
// this function writes (its call number). It must not be an outgoing argument:
// values waiting below a call's arguments are stored after the arguments are.
constexpr int32_t SCRATCH = 4;
constexpr int32_t TEMP_WORDS = 6;  // temporaries of the multi-instruction sequences
constexpr int32_t PUT_ARG_REACH = 255;
// The temporaries follow the outgoing arguments and must stay within put_arg's reach.
constexpr int32_t MAX_CALL_ARGS = (PUT_ARG_REACH + 1 - 8 - 4 * TEMP_WORDS) / 4;
constexpr int32_t OPERAND_SLOT_LIMIT = 10;  // runtime slots kept on the operand stack before spilling
constexpr uint32_t MAX_LOCALS = 50000;
constexpr int32_t MAX_FRAME_BYTES = 1 << 20;
constexpr int32_t MAX_NESTING = 10000;
// Passes over one body before its locals' alignments are given up.
constexpr int32_t ALIGNMENT_PASSES = 6;
// A function that calls nothing and whose frame is at most this big skips the
// stack check: its caller's check left this much room below the stack limit.
constexpr int32_t STACK_GUARD = 1024;
constexpr uint32_t FLOAT_2_31 = 0x4f000000u;  // 2147483648.0f
constexpr uint32_t FLOAT_2_32 = 0x4f800000u;  // 4294967296.0f
constexpr uint32_t FLOAT_TWO = 0x40000000u;   // 2.0f

static std::string functionText(const fn_t& f) { return "function " + Wasm2Kvm_FunctionLabel(*f.m, f.index); }

bool malformed(fn_t& f, const std::string& what) {
  if (f.t->error.empty()) {
    char where[48];
    std::snprintf(where, sizeof(where), " (at byte offset 0x%zx)", static_cast<size_t>(f.r.p - f.m->fileStart));
    f.t->error = "malformed WebAssembly in " + functionText(f) + ": " + what + where;
  }
  f.r.p = f.r.end;
  return false;
}

bool refuse(fn_t& f, const std::string& what) {
  if (f.t->error.empty()) {
    f.t->error = functionText(f) + " uses " + what;
  }
  f.r.p = f.r.end;
  return false;
}

// ==== 2. Emitting instructions and labels ====

void emit(fn_t& f, uint8_t opcode, int32_t operand) {
  f.out->code.push_back(kvmInsn_t{opcode, REF_NONE, operand, 0});
}

static void emitRef(fn_t& f, uint8_t opcode, kvmRef_t ref, int32_t target) {
  f.out->code.push_back(kvmInsn_t{opcode, static_cast<uint8_t>(ref), 0, target});
}

void emitConst(fn_t& f, uint32_t value) { emit(f, OP_CONST, static_cast<int32_t>(value)); }

int32_t newLabel(fn_t& f) {
  f.out->labels.push_back(-1);
  return static_cast<int32_t>(f.out->labels.size()) - 1;
}

void bind(fn_t& f, int32_t label) { f.out->labels[static_cast<size_t>(label)] = here(f); }

void branchTo(fn_t& f, uint8_t op, int32_t label) { emitRef(f, op, REF_LABEL, label); }

void jumpTo(fn_t& f, int32_t label) {
  emitRef(f, OP_CONST, REF_LABEL, label);
  emit(f, OP_JUMP);
}

// Stops the module: a computed jump to instruction -1 is refused at run time by
// the interpreter and by compiled code alike, with a drop error.
static void emitTrap(fn_t& f) {
  emitConst(f, 0);
  emit(f, OP_NOT);
  emit(f, OP_JUMP);
}

// Puts instructions before position `at`. Labels at or after it move with the
// code that follows them; nothing else records positions past a value still on
// the operand stack.
void insertAt(fn_t& f, int32_t at, std::span<const kvmInsn_t> insns) {
  std::vector<kvmInsn_t>& code = f.out->code;
  code.insert(code.begin() + at, insns.begin(), insns.end());
  const int32_t count = static_cast<int32_t>(insns.size());
  for (int32_t& position : f.out->labels) {
    if (position >= at) position += count;
  }
}

void loadFrame(fn_t& f, int32_t offset) {
  emit(f, OP_FRAME_ADDR, offset);
  emit(f, OP_READ32);
}

// Pops the top slot into the frame word at offset.
void storeFrame(fn_t& f, int32_t offset) {
  if (offset <= PUT_ARG_REACH) {
    emit(f, OP_PUT_ARG, offset);
    return;
  }
  emit(f, OP_PUT_ARG, SCRATCH);
  emit(f, OP_FRAME_ADDR, offset);
  loadFrame(f, SCRATCH);
  emit(f, OP_WRITE32);
}

// ==== 3. Values on the operand stack and in frame slots ====

static void materialize(fn_t& f, entry_t& e);

static void noteHeight(fn_t& f) { f.seen.maxHeight = std::max(f.seen.maxHeight, static_cast<int32_t>(f.stack.size())); }

static int32_t onStackSlots(const fn_t& f) {
  int32_t slots = 0;
  for (size_t i = f.stack.size(); i-- > 0 && f.stack[i].onStack;) slots += slotsOf(f.stack[i]);
  return slots;
}

// Stores every value on the operand stack into its slot, top first.
static void spillAll(fn_t& f) {
  for (size_t i = f.stack.size(); i-- > 0 && f.stack[i].onStack;) {
    entry_t& e = f.stack[i];
    if (e.isCond) materialize(f, e);
    const int32_t slot = slotOf(f, i);
    if (widthOf(e.type) == 2) storeFrame(f, slot + 4);
    storeFrame(f, slot);
    e.onStack = false;
    e.constPos = -1;
  }
}

// Pushes the result of an instruction whose code was just emitted.
void push(fn_t& f, wasmType_t type, int32_t constPos) {
  f.stack.push_back(entry_t{type, true, false, cond_t{0, false}, here(f), constPos});
  noteHeight(f);
  if (emitting(f) && onStackSlots(f) > OPERAND_SLOT_LIMIT) spillAll(f);
}

// A value that exists only in its slot (a block's result).
static void pushInSlot(fn_t& f, wasmType_t type) {
  f.stack.push_back(entry_t{type, false, false, cond_t{0, false}, 0, -1});
  noteHeight(f);
}

void reload(fn_t& f, size_t i) {
  entry_t& e = f.stack[i];
  const int32_t slot = slotOf(f, i);
  loadFrame(f, slot);
  if (widthOf(e.type) == 2) loadFrame(f, slot + 4);
  e.onStack = true;
  e.endPos = here(f);
  e.constPos = -1;
}

// Makes the top k values the top of the operand stack, in order.
void need(fn_t& f, size_t k) {
  const size_t size = f.stack.size();
  bool all = true;
  for (size_t i = size - k; i < size; ++i) all = all && f.stack[i].onStack;
  if (all) return;
  spillAll(f);
  for (size_t i = size - k; i < size; ++i) reload(f, i);
}

// Moves the top value, on the stack or in its slot, into frame words at `to`.
static void moveTopTo(fn_t& f, int32_t to) {
  const size_t i = f.stack.size() - 1;
  entry_t& e = f.stack[i];
  const int32_t width = widthOf(e.type);
  if (e.onStack) {
    if (width == 2) storeFrame(f, to + 4);
    storeFrame(f, to);
    e.onStack = false;
  } else {
    const int32_t slot = slotOf(f, i);
    if (slot == to) return;
    for (int32_t w = 0; w < width; ++w) {
      loadFrame(f, slot + 4 * w);
      storeFrame(f, to + 4 * w);
    }
  }
}

// Where the top value can be read from after it is popped: a temporary when it
// was on the operand stack, else its slot.
int32_t popToLocation(fn_t& f, int32_t tempIndex) {
  const size_t i = f.stack.size() - 1;
  const entry_t e = f.stack[i];
  int32_t location = 0;
  if (e.onStack) {
    location = temp(f, tempIndex);
    if (widthOf(e.type) == 2) storeFrame(f, location + 4);
    storeFrame(f, location);
  } else {
    location = slotOf(f, i);
  }
  f.stack.pop_back();
  return location;
}

static void dropOnStack(fn_t& f, size_t below) {
  for (size_t i = below; i-- > 0 && f.stack[i].onStack;) {
    for (int32_t s = slotsOf(f.stack[i]); s > 0; --s) emit(f, OP_DROP);
  }
}

// ==== 4. Conditions ====

static cond_t negate(cond_t c) {
  switch (c.op) {
    case OP_BR_EQ: return {OP_BR_NE, false};
    case OP_BR_NE: return {OP_BR_EQ, false};
    case OP_BR_LTS: return {OP_BR_GES, false};
    case OP_BR_LES: return {OP_BR_GTS, false};
    case OP_BR_GTS: return {OP_BR_LES, false};
    case OP_BR_GES: return {OP_BR_LTS, false};
    case OP_BR_LTU: return {OP_BR_GEU, false};
    case OP_BR_LEU: return {OP_BR_GTU, false};
    case OP_BR_GTU: return {OP_BR_LEU, false};
    case OP_BR_GEU: return {OP_BR_LTU, false};
    case OP_BR_EQF: return {OP_BR_NEF, false};
    case OP_BR_NEF: return {OP_BR_EQF, false};
    default: return {c.op, !c.negated};
  }
}

// Pops the condition's two operands and continues at label when the condition
// is whenTrue.
static void branchOn(fn_t& f, cond_t c, int32_t label, bool whenTrue) {
  const cond_t effective = whenTrue ? c : negate(c);
  if (!effective.negated) {
    branchTo(f, effective.op, label);
    return;
  }
  const int32_t skip = newLabel(f);
  branchTo(f, effective.op, skip);
  jumpTo(f, label);
  bind(f, skip);
}

// Pops the condition c's operands and stores its outcome, 0 or 1, into the
// frame word at offset.
static void storeOutcome(fn_t& f, cond_t c, int32_t offset) {
  const int32_t isTrue = newLabel(f);
  const int32_t done = newLabel(f);
  branchOn(f, c, isTrue, true);
  emitConst(f, 0);
  storeFrame(f, offset);
  jumpTo(f, done);
  bind(f, isTrue);
  emitConst(f, 1);
  storeFrame(f, offset);
  bind(f, done);
}

// Turns a condition at the top of the operand stack into 0 or 1.
static void materialize(fn_t& f, entry_t& e) {
  storeOutcome(f, e.cond, temp(f, 0));
  loadFrame(f, temp(f, 0));
  e.isCond = false;
  e.type = WT_I32;
  e.endPos = here(f);
  e.constPos = -1;
}

// True for the instructions that test the i32 on top without needing it as a
// number: br_if, if, select (both forms) and eqz.
static bool testsCondition(uint8_t op) { return op == 0x0d || op == 0x04 || op == 0x1b || op == 0x1c || op == 0x45; }

// A comparison's two operands are on the operand stack: keep it as a condition
// when the next instruction branches or selects on it or stores it into a
// local, else make its boolean.
void finishCondition(fn_t& f, cond_t c) {
  f.stack.pop_back();
  f.stack.pop_back();
  f.stack.push_back(entry_t{WT_I32, true, true, c, here(f), -1});
  noteHeight(f);
  // A local.set or tee stores the outcome itself (doLocal).
  const uint8_t next = f.r.p < f.r.end ? *f.r.p : 0;
  if (!testsCondition(next) && next != 0x21 && next != 0x22) {
    materialize(f, f.stack.back());
  }
}

// Pops the i32 or condition on top for a branch, with every value below it moved
// to its slot, and returns the condition its two operands now test.
static cond_t takeCondition(fn_t& f) {
  entry_t e = f.stack.back();
  const bool valuesBelow = f.stack.size() >= 2 && f.stack[f.stack.size() - 2].onStack;
  if (!e.onStack) {
    loadFrame(f, slotOf(f, f.stack.size() - 1));
    f.stack.pop_back();
    emitConst(f, 0);
    return {OP_BR_NE, false};
  }
  f.stack.pop_back();
  if (e.isCond) {
    if (valuesBelow) {
      storeFrame(f, temp(f, 5));
      storeFrame(f, temp(f, 4));
      spillAll(f);
      loadFrame(f, temp(f, 4));
      loadFrame(f, temp(f, 5));
    }
    return e.cond;
  }
  if (valuesBelow) {
    storeFrame(f, temp(f, 4));
    spillAll(f);
    loadFrame(f, temp(f, 4));
  }
  emitConst(f, 0);
  return {OP_BR_NE, false};
}

// ==== 5. Control flow ====

// Checks that the top values match types (bottom first) without popping them.
bool check(fn_t& f, std::initializer_list<wasmType_t> types) {
  const ctrl_t& frame = f.ctrl.back();
  const size_t n = types.size();
  const wasmType_t* list = types.begin();
  for (size_t j = 0; j < n; ++j) {
    const wasmType_t want = list[n - 1 - j];
    const int64_t i = static_cast<int64_t>(f.stack.size()) - 1 - static_cast<int64_t>(j);
    if (i < frame.height) {
      if (frame.unreachable) return true;
      return malformed(f, "operand stack underflow (wanted " + std::string(Wasm2Kvm_TypeName(want)) + ")");
    }
    const wasmType_t have = f.stack[static_cast<size_t>(i)].type;
    if (have != want && have != WT_UNKNOWN && want != WT_UNKNOWN) {
      return malformed(f, std::string("type mismatch: ") + Wasm2Kvm_TypeName(want) + " wanted, " +
                              Wasm2Kvm_TypeName(have) + " found");
    }
  }
  return true;
}

static bool checkResult(fn_t& f, wasmType_t result) { return result == WT_NONE ? true : check(f, {result}); }

void popN(fn_t& f, size_t n) {
  const size_t floor = static_cast<size_t>(f.ctrl.back().height);
  for (size_t k = 0; k < n && f.stack.size() > floor; ++k) f.stack.pop_back();
}

static void becomeUnreachable(fn_t& f) {
  ctrl_t& frame = f.ctrl.back();
  f.stack.resize(static_cast<size_t>(frame.height));
  frame.unreachable = true;
}

static wasmType_t labelType(const ctrl_t& target) { return target.kind == FRAME_LOOP ? WT_NONE : target.result; }

static void emitReturn(fn_t& f) {
  const size_t size = f.stack.size();
  if (f.ctrl.front().result != WT_NONE) {
    const entry_t& e = f.stack[size - 1];
    if (e.type == WT_I64) {
      // The high word goes into the first argument word of the caller's
      // outgoing words (there is always one); the low word is the result.
      if (e.onStack) {
        storeFrame(f, f.frameSize + 8);
      } else {
        loadFrame(f, slotOf(f, size - 1) + 4);
        storeFrame(f, f.frameSize + 8);
      }
    }
    if (e.onStack) {
      if (size >= 2 && f.stack[size - 2].onStack) {
        storeFrame(f, temp(f, 0));
        dropOnStack(f, size - 1);
        loadFrame(f, temp(f, 0));
      }
    } else {
      loadFrame(f, slotOf(f, size - 1));
    }
  } else {
    dropOnStack(f, size);
    emitConst(f, 0);
  }
  emit(f, OP_LEAVE, f.frameSize);
}

// The code of a branch to target from here: the result into the target's slot,
// the operand stack emptied, then the jump (or the return).
static void branchOut(fn_t& f, const ctrl_t& target) {
  if (target.kind == FRAME_FUNCTION) {
    emitReturn(f);
    return;
  }
  size_t below = f.stack.size();
  if (labelType(target) != WT_NONE) {
    const bool wasOnStack = f.stack.back().onStack;
    const entry_t saved = f.stack.back();
    moveTopTo(f, slotOf(f, static_cast<size_t>(target.height)));
    f.stack.back() = saved;
    if (wasOnStack) below -= 1;
  }
  dropOnStack(f, below);
  jumpTo(f, target.label);
}

static bool readBlockType(fn_t& f, wasmType_t& result) {
  if (f.r.p >= f.r.end) return malformed(f, "unexpected end");
  const uint8_t byte = *f.r.p;
  if (byte == 0x40) {
    ++f.r.p;
    result = WT_NONE;
  } else if (byte >= 0x6f && byte <= 0x7f) {
    ++f.r.p;
    result = static_cast<wasmType_t>(byte);
  } else {
    int64_t index = 0;
    if (!f.r.sleb(33, index)) return malformed(f, "bad block type");
    if (index < 0 || static_cast<uint64_t>(index) >= f.m->types.size()) return malformed(f, "unknown block type");
    const wasmFuncType_t& type = f.m->types[static_cast<size_t>(index)];
    if (!type.params.empty() || type.results.size() > 1)
      return refuse(f, "a block with parameters or several results (multi-value)");
    result = type.results.empty() ? WT_NONE : type.results[0];
  }
  switch (result) {
    case WT_NONE:
    case WT_I32:
    case WT_I64:
    case WT_F32: return true;
    case WT_F64: return refuse(f, "a double-precision block result");
    case WT_V128: return refuse(f, "a SIMD block result");
    case WT_FUNCREF:
    case WT_EXTERNREF: return refuse(f, "a reference-typed block result");
    default: return malformed(f, "bad block type");
  }
}

static bool openFrame(fn_t& f, frameKind_t kind) {
  wasmType_t result = WT_NONE;
  if (!readBlockType(f, result)) return false;
  if (f.ctrl.size() >= static_cast<size_t>(MAX_NESTING)) return refuse(f, "blocks nested too deeply");
  cond_t c{0, false};
  const bool live = emitting(f);
  if (kind == FRAME_IF) {
    if (!check(f, {WT_I32})) return false;
    if (live) {
      c = takeCondition(f);
    } else {
      popN(f, 1);
    }
  }
  ctrl_t frame{kind, result, static_cast<int32_t>(f.stack.size()), false, live, -1, -1, false, f.undo.size()};
  if (live) {
    if (kind != FRAME_IF) spillAll(f);
    frame.label = newLabel(f);
    if (kind == FRAME_LOOP) bind(f, frame.label);
    if (kind == FRAME_IF) {
      frame.elseLabel = newLabel(f);
      branchOn(f, c, frame.elseLabel, false);
    }
  }
  f.ctrl.push_back(frame);
  return true;
}

static void forgetAssignments(fn_t& f, size_t mark) {
  while (f.undo.size() > mark) {
    f.assigned[f.undo.back()] = 0;
    f.undo.pop_back();
  }
}

// The frame's values at its end: exactly its result (or nothing) above its height.
static bool checkFrameEnd(fn_t& f) {
  const ctrl_t& frame = f.ctrl.back();
  if (!checkResult(f, frame.result)) return false;
  const size_t arity = frame.result == WT_NONE ? 0 : 1;
  if (f.stack.size() > static_cast<size_t>(frame.height) + arity)
    return malformed(f, "values left on the stack at the end of a block");
  return true;
}

// The result of a reachable block end goes to the frame's slot.
static void storeFrameResult(fn_t& f, const ctrl_t& frame) {
  if (frame.result != WT_NONE && f.stack.size() > static_cast<size_t>(frame.height)) {
    moveTopTo(f, slotOf(f, static_cast<size_t>(frame.height)));
  }
}

static bool doElse(fn_t& f) {
  ctrl_t& frame = f.ctrl.back();
  if (frame.kind != FRAME_IF || frame.sawElse) return malformed(f, "else without if");
  if (!checkFrameEnd(f)) return false;
  if (frame.live) {
    if (!frame.unreachable) {
      storeFrameResult(f, frame);
      jumpTo(f, frame.label);
    }
    bind(f, frame.elseLabel);
  }
  f.stack.resize(static_cast<size_t>(frame.height));
  frame.unreachable = false;
  frame.sawElse = true;
  forgetAssignments(f, frame.undoMark);
  return true;
}

static bool doEnd(fn_t& f) {
  ctrl_t frame = f.ctrl.back();
  if (!checkFrameEnd(f)) return false;
  if (frame.kind == FRAME_FUNCTION) {
    if (emitting(f)) emitReturn(f);
    f.ctrl.pop_back();
    if (f.r.p != f.r.end) return malformed(f, "instructions after the function's end");
    return true;
  }
  if (frame.kind == FRAME_IF && !frame.sawElse && frame.result != WT_NONE) {
    return malformed(f, "if without else returns a value");
  }
  const bool reachedEnd = frame.live && !frame.unreachable;
  entry_t result{};
  const bool keepLoopResult = frame.kind == FRAME_LOOP && reachedEnd && frame.result != WT_NONE;
  if (keepLoopResult) result = f.stack.back();
  if (frame.live && frame.kind != FRAME_LOOP) {
    if (reachedEnd) storeFrameResult(f, frame);
    if (frame.kind == FRAME_IF && !frame.sawElse) bind(f, frame.elseLabel);
    bind(f, frame.label);
  }
  f.ctrl.pop_back();
  f.stack.resize(static_cast<size_t>(frame.height));
  if (keepLoopResult) {
    f.stack.push_back(result);
  } else if (frame.result != WT_NONE) {
    pushInSlot(f, frame.result);
  }
  // A loop's end is reached only by falling through its body (its label is its
  // start), so what the body assigned on the way is assigned after it; what
  // its inner blocks assigned they forgot themselves.
  if (frame.kind != FRAME_LOOP) forgetAssignments(f, frame.undoMark);
  return true;
}

static bool readDepth(fn_t& f, uint32_t& depth) {
  if (!f.r.u32(depth)) return malformed(f, "bad branch depth");
  if (depth >= f.ctrl.size()) return malformed(f, "branch to an unknown label");
  return true;
}

static bool doBr(fn_t& f) {
  uint32_t depth = 0;
  if (!readDepth(f, depth)) return false;
  const ctrl_t target = f.ctrl[f.ctrl.size() - 1 - depth];
  if (!checkResult(f, labelType(target))) return false;
  if (emitting(f)) branchOut(f, target);
  becomeUnreachable(f);
  return true;
}

static bool doBrIf(fn_t& f) {
  uint32_t depth = 0;
  if (!readDepth(f, depth)) return false;
  const ctrl_t target = f.ctrl[f.ctrl.size() - 1 - depth];
  const wasmType_t type = labelType(target);
  if (!(type == WT_NONE ? check(f, {WT_I32}) : check(f, {type, WT_I32}))) return false;
  if (!emitting(f)) {
    popN(f, 1);
    return true;
  }
  const cond_t c = takeCondition(f);
  if (target.kind != FRAME_FUNCTION && type == WT_NONE) {
    branchOn(f, c, target.label, true);
    return true;
  }
  const int32_t skip = newLabel(f);
  branchOn(f, c, skip, false);
  branchOut(f, target);
  bind(f, skip);
  return true;
}

static bool doBrTable(fn_t& f) {
  uint32_t count = 0;
  if (!f.r.u32(count)) return malformed(f, "bad branch table");
  if (count > WASM_MAX_TABLE) return refuse(f, "a branch table of more than 65536 entries");
  std::vector<uint32_t> depths(count + 1);
  for (uint32_t k = 0; k <= count; ++k) {
    if (!readDepth(f, depths[k])) return false;
  }
  const wasmType_t type = labelType(f.ctrl[f.ctrl.size() - 1 - depths[count]]);
  for (uint32_t k = 0; k < count; ++k) {
    if (labelType(f.ctrl[f.ctrl.size() - 1 - depths[k]]) != type)
      return malformed(f, "branch table labels of different types");
  }
  if (!(type == WT_NONE ? check(f, {WT_I32}) : check(f, {type, WT_I32}))) return false;
  if (emitting(f)) {
    const bool valuesBelow = f.stack.size() >= 2 && f.stack[f.stack.size() - 2].onStack;
    int32_t index = 0;
    if (f.stack.back().onStack) {
      index = popToLocation(f, 4);
      if (valuesBelow) spillAll(f);
    } else {
      index = popToLocation(f, 4);
    }
    // Every value is in its slot now. A label that needs a result moved or a
    // return gets a stub; the others are jumped to directly.
    std::map<uint32_t, int32_t> landing;
    std::vector<std::pair<uint32_t, int32_t>> stubs;
    auto landingOf = [&](uint32_t depth) {
      const auto found = landing.find(depth);
      if (found != landing.end()) return found->second;
      const ctrl_t& target = f.ctrl[f.ctrl.size() - 1 - depth];
      int32_t label = target.label;
      if (target.kind == FRAME_FUNCTION || labelType(target) != WT_NONE) {
        label = newLabel(f);
        stubs.emplace_back(depth, label);
      }
      landing[depth] = label;
      return label;
    };
    const int32_t fallback = landingOf(depths[count]);
    if (count > 0) {
      const uint32_t table = f.t->jumpTablesAddress + 4 * static_cast<uint32_t>(f.t->jumpEntries.size());
      for (uint32_t k = 0; k < count; ++k) f.t->jumpEntries.push_back(kvmJumpEntry_t{f.id, landingOf(depths[k])});
      loadFrame(f, index);
      emitConst(f, count);
      branchTo(f, OP_BR_GEU, fallback);
      loadFrame(f, index);
      emitConst(f, 4);
      emit(f, OP_SMUL);
      emitConst(f, table);
      emit(f, OP_IADD);
      emit(f, OP_READ32);
      emit(f, OP_JUMP);
    } else {
      jumpTo(f, fallback);
    }
    for (const auto& [depth, label] : stubs) {
      bind(f, label);
      branchOut(f, f.ctrl[f.ctrl.size() - 1 - depth]);
    }
  }
  becomeUnreachable(f);
  return true;
}

// ==== 6. Calls ====

// A 64-bit argument takes two words, low word first.
static int32_t argumentWords(const wasmFuncType_t& type) {
  int32_t words = 0;
  for (const wasmType_t t : type.params) words += widthOf(t);
  return words;
}

static bool checkSignature(fn_t& f, const wasmFuncType_t& type, const std::string& callee) {
  if (type.results.size() > 1) return refuse(f, "a call of " + callee + " with several results (multi-value)");
  if (argumentWords(type) > MAX_CALL_ARGS) {
    return refuse(f, "a call of " + callee + " with more than " + std::to_string(MAX_CALL_ARGS) + " argument words");
  }
  for (const wasmType_t t : type.params) {
    if (t != WT_I32 && t != WT_I64 && t != WT_F32)
      return refuse(f, "a call of " + callee + " with a " + Wasm2Kvm_TypeName(t) + " argument");
  }
  for (const wasmType_t t : type.results) {
    if (t != WT_I32 && t != WT_I64 && t != WT_F32)
      return refuse(f, "a call of " + callee + " returning " + Wasm2Kvm_TypeName(t));
  }
  return true;
}

static bool checkArguments(fn_t& f, const wasmFuncType_t& type, bool withIndex) {
  std::vector<wasmType_t> want(type.params);
  if (withIndex) want.push_back(WT_I32);
  const ctrl_t& frame = f.ctrl.back();
  for (size_t j = 0; j < want.size(); ++j) {
    const int64_t i = static_cast<int64_t>(f.stack.size()) - 1 - static_cast<int64_t>(j);
    const wasmType_t w = want[want.size() - 1 - j];
    if (i < frame.height) {
      if (frame.unreachable) return true;
      return malformed(f, "operand stack underflow at a call");
    }
    const wasmType_t have = f.stack[static_cast<size_t>(i)].type;
    if (have != w && have != WT_UNKNOWN) return malformed(f, "argument type mismatch at a call");
  }
  return true;
}

// The arguments (top of the stack) into the outgoing slots, the rest of the
// operand stack into its slots.
static void storeArguments(fn_t& f, size_t count) {
  const size_t base = f.stack.size() - count;
  int32_t words = 0;
  for (size_t i = 0; i < count; ++i) words += widthOf(f.stack[base + i].type);
  int32_t word = words;
  for (size_t i = count; i-- > 0;) {
    const entry_t& e = f.stack[base + i];
    const int32_t width = widthOf(e.type);
    word -= width;
    // On the operand stack the high word is on top; in a slot it is the second word.
    for (int32_t w = width; w-- > 0;) {
      if (!e.onStack) loadFrame(f, slotOf(f, base + i) + 4 * w);
      emit(f, OP_PUT_ARG, 8 + 4 * (word + w));
    }
  }
  f.stack.resize(base);
  spillAll(f);
  f.seen.outgoingWords = std::max(f.seen.outgoingWords, words);
  f.seen.calls = true;
}

static void pushCallResult(fn_t& f, const wasmFuncType_t& type) {
  if (type.results.empty()) {
    emit(f, OP_DROP);  // every bytecode function leaves one value
    return;
  }
  if (type.results[0] == WT_F32) {
    // A call's result is an integer to the code generator; a float goes
    // through memory to become one.
    storeFrame(f, temp(f, 0));
    loadFrame(f, temp(f, 0));
  }
  // A 64-bit result's high word is in the callee's first argument word.
  if (type.results[0] == WT_I64) loadFrame(f, 8);
  push(f, type.results[0]);
}

static void finishCallModel(fn_t& f, const wasmFuncType_t& type, size_t popped) {
  popN(f, popped);
  if (!type.results.empty()) push(f, type.results[0]);
}

// A call of a bytecode function (ref REF_FUNCTION) or a system call (number).
static void emitCall(fn_t& f, const wasmFuncType_t& type, bool isSyscall, int32_t target) {
  storeArguments(f, type.params.size());
  if (isSyscall) {
    emitConst(f, static_cast<uint32_t>(-1 - target));
  } else {
    emitRef(f, OP_CONST, REF_FUNCTION, target);
  }
  emit(f, OP_CALL);
  pushCallResult(f, type);
}

static const wasmFuncType_t& unaryType(wasmType_t param, wasmType_t result) {
  static const wasmFuncType_t f32ToF32{{WT_F32}, {WT_F32}, 0};
  static const wasmFuncType_t i32ToI32{{WT_I32}, {WT_I32}, 0};
  (void)param;
  return result == WT_F32 ? f32ToF32 : i32ToI32;
}

static bool doCall(fn_t& f) {
  uint32_t callee = 0;
  if (!f.r.u32(callee)) return malformed(f, "bad call");
  if (callee >= f.m->functionTypes.size()) return malformed(f, "call of an unknown function");
  const wasmFuncType_t& type = f.m->types[f.m->functionTypes[callee]];
  const std::string name = "function " + Wasm2Kvm_FunctionLabel(*f.m, callee);
  if (!checkSignature(f, type, name) || !checkArguments(f, type, false)) return false;
  const bool isImport = callee < f.m->imports.size();
  int32_t target = 0;
  if (isImport) {
    const std::string& field = f.m->imports[callee].name;
    const auto found = f.t->options->syscalls.find(field);
    if (found == f.t->options->syscalls.end()) {
      return refuse(f, "the import '" + field + "', which has no number in the system-call list");
    }
    target = found->second;
  } else {
    target = 1 + static_cast<int32_t>(callee - f.m->imports.size());
  }
  if (!emitting(f)) {
    finishCallModel(f, type, type.params.size());
    return true;
  }
  emitCall(f, type, isImport, target);
  return true;
}

static bool doCallIndirect(fn_t& f) {
  uint32_t typeIndex = 0, table = 0;
  if (!f.r.u32(typeIndex) || !f.r.u32(table)) return malformed(f, "bad call_indirect");
  if (typeIndex >= f.m->types.size()) return malformed(f, "call_indirect of an unknown type");
  if (table != 0 || !f.m->hasTable) return malformed(f, "call_indirect without a table");
  const wasmFuncType_t& type = f.m->types[typeIndex];
  if (!checkSignature(f, type, "a function pointer") || !checkArguments(f, type, true)) return false;
  if (!emitting(f)) {
    finishCallModel(f, type, type.params.size() + 1);
    return true;
  }
  const int32_t index = popToLocation(f, 4);
  storeArguments(f, type.params.size());
  // The index must name a table entry whose function has the call's type.
  const int32_t inRange = newLabel(f);
  loadFrame(f, index);
  emitConst(f, f.m->tableSize);
  branchTo(f, OP_BR_LTU, inRange);
  emitTrap(f);
  bind(f, inRange);
  const int32_t typeMatches = newLabel(f);
  loadFrame(f, index);
  emitConst(f, 8);
  emit(f, OP_SMUL);
  emitConst(f, f.t->functionTableAddress);
  emit(f, OP_IADD);
  emit(f, OP_READ32);
  emitConst(f, type.canonical);
  branchTo(f, OP_BR_EQ, typeMatches);
  emitTrap(f);
  bind(f, typeMatches);
  loadFrame(f, index);
  emitConst(f, 8);
  emit(f, OP_SMUL);
  emitConst(f, f.t->functionTableAddress + 4);
  emit(f, OP_IADD);
  emit(f, OP_READ32);
  emit(f, OP_CALL);
  pushCallResult(f, type);
  return true;
}

// The top value becomes the one argument of a helper function.
static void callHelper(fn_t& f, kvmHelper_t helper) {
  f.t->helperUsed[helper] = true;
  emitCall(f, unaryType(WT_I32, WT_I32), false, Wasm2Kvm_HelperId(*f.t, helper));
}

void callHelperWithArguments(fn_t& f, kvmHelper_t helper, int32_t words) {
  spillAll(f);
  f.seen.outgoingWords = std::max(f.seen.outgoingWords, words);
  f.seen.calls = true;
  f.t->helperUsed[helper] = true;
  emitRef(f, OP_CONST, REF_FUNCTION, Wasm2Kvm_HelperId(*f.t, helper));
  emit(f, OP_CALL);
}

// ==== 7. Numeric instructions (32-bit and float) ====

// True when the top value is the constant 0 just emitted, with no label after
// it: an operand that can be taken back.
static bool zeroJustPushed(const fn_t& f) {
  const entry_t& e = f.stack.back();
  if (!e.onStack || e.isCond || e.constPos < 0 || e.constPos != here(f) - 1) return false;
  const kvmInsn_t& insn = f.out->code[static_cast<size_t>(e.constPos)];
  if (insn.opcode != OP_CONST || insn.ref != REF_NONE || insn.operand != 0) return false;
  for (const int32_t position : f.out->labels) {
    if (position > e.constPos) return false;
  }
  return true;
}

static bool simple(fn_t& f, std::initializer_list<wasmType_t> in, wasmType_t out, uint8_t opcode) {
  return numeric(f, in, out, [&] {
    need(f, in.size());
    const bool keepsFirst = opcode == OP_IADD || opcode == OP_ISUB || opcode == OP_OR || opcode == OP_XOR;
    if (keepsFirst && zeroJustPushed(f)) {
      // x + 0, x - 0, x | 0, x ^ 0 (clang leaves some): x itself.
      f.out->code.pop_back();
      f.stack.pop_back();
      return;
    }
    emit(f, opcode);
    f.stack.resize(f.stack.size() - in.size());
    push(f, out);
  });
}

static bool compare(fn_t& f, wasmType_t type, uint8_t branch) {
  return numeric(f, {type, type}, WT_I32, [&] {
    need(f, 2);
    finishCondition(f, cond_t{branch, false});
  });
}

static bool doEqz(fn_t& f) {
  return numeric(f, {WT_I32}, WT_I32, [&] {
    entry_t& e = f.stack.back();
    if (e.onStack && e.isCond) {
      const cond_t c = negate(e.cond);
      f.stack.pop_back();
      // finishCondition pops two model entries: give it a placeholder.
      f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
      f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
      finishCondition(f, c);
      return;
    }
    need(f, 1);
    emitConst(f, 0);
    f.stack.push_back(entry_t{WT_I32, true, false, cond_t{0, false}, here(f), -1});
    finishCondition(f, cond_t{OP_BR_EQ, false});
  });
}

static bool shift32(fn_t& f, uint8_t opcode) {
  return numeric(f, {WT_I32, WT_I32}, WT_I32, [&] {
    need(f, 2);
    entry_t& count = f.stack.back();
    if (count.constPos >= 0 && count.constPos == here(f) - 1) {
      f.out->code[static_cast<size_t>(count.constPos)].operand &= 31;
    } else {
      emitConst(f, 31);
      emit(f, OP_AND);
    }
    emit(f, opcode);
    f.stack.resize(f.stack.size() - 2);
    push(f, WT_I32);
  });
}

// True when the top value's code is a frame word read just emitted (a local or
// a spilled value), which can be read again instead of being spilled.
static bool isFrameRead(const fn_t& f, const entry_t& e, int32_t* offset) {
  const std::vector<kvmInsn_t>& code = f.out->code;
  const int32_t at = here(f) - 2;
  if (!e.onStack || e.isCond || e.endPos != here(f) || at < 0) return false;
  if (code[static_cast<size_t>(at)].opcode != OP_FRAME_ADDR || code[static_cast<size_t>(at)].ref != REF_NONE ||
      code[static_cast<size_t>(at) + 1].opcode != OP_READ32) {
    return false;
  }
  *offset = code[static_cast<size_t>(at)].operand;
  return true;
}

static bool rotate(fn_t& f, bool left) {
  return numeric(f, {WT_I32, WT_I32}, WT_I32, [&] {
    need(f, 2);
    const entry_t& count = f.stack.back();
    bool labelAfter = false;
    for (const int32_t position : f.out->labels) labelAfter = labelAfter || position > count.constPos;
    if (count.constPos >= 0 && count.constPos == here(f) - 1 && !labelAfter) {
      // A constant count: two constant shifts, which the code generator makes
      // one rotate instruction of. The value is read twice: again from its
      // frame word when it was just read from one, else through a temporary.
      const uint32_t k = static_cast<uint32_t>(f.out->code[static_cast<size_t>(count.constPos)].operand) & 31u;
      f.out->code.resize(static_cast<size_t>(count.constPos));
      f.stack.pop_back();
      const uint32_t leftCount = left ? k : (32u - k) & 31u;
      if (leftCount != 0) {
        int32_t word = 0;
        if (!isFrameRead(f, f.stack.back(), &word)) {
          word = temp(f, 0);
          storeFrame(f, word);
          loadFrame(f, word);
        }
        emitConst(f, leftCount);
        emit(f, OP_SHL);
        loadFrame(f, word);
        emitConst(f, 32u - leftCount);
        emit(f, OP_SHR);
        emit(f, OP_OR);
      }
      f.stack.pop_back();
      push(f, WT_I32);
      return;
    }
    storeFrame(f, temp(f, 1));
    storeFrame(f, temp(f, 0));
    // x shifted by k, or-ed with x shifted the other way by 32 - k (the shift
    // by 32 that k = 0 gives yields 0).
    loadFrame(f, temp(f, 0));
    loadFrame(f, temp(f, 1));
    emitConst(f, 31);
    emit(f, OP_AND);
    emit(f, left ? OP_SHL : OP_SHR);
    loadFrame(f, temp(f, 0));
    emitConst(f, 32);
    loadFrame(f, temp(f, 1));
    emitConst(f, 31);
    emit(f, OP_AND);
    emit(f, OP_ISUB);
    emit(f, left ? OP_SHR : OP_SHL);
    emit(f, OP_OR);
    f.stack.resize(f.stack.size() - 2);
    push(f, WT_I32);
  });
}

static bool countBits(fn_t& f, uint8_t op) {
  return numeric(f, {WT_I32}, WT_I32, [&] {
    need(f, 1);
    if (op == 0x68) {
      // Trailing zeros: the ones below the lowest set bit, popcnt(~x & (x - 1)),
      // which is 32 for x = 0.
      storeFrame(f, temp(f, 0));
      loadFrame(f, temp(f, 0));
      emit(f, OP_NOT);
      loadFrame(f, temp(f, 0));
      emitConst(f, 1);
      emit(f, OP_ISUB);
      emit(f, OP_AND);
      f.stack.back().endPos = here(f);
      f.stack.back().constPos = -1;
    }
    callHelper(f, op == 0x67 ? HELPER_CLZ : HELPER_POPCNT);
  });
}

// Moves the float on top through memory, leaving its bits as an integer (or an
// integer's bits as a float): the two kinds of value never meet in one slot.
static void reinterpretTop(fn_t& f) {
  storeFrame(f, temp(f, 0));
  loadFrame(f, temp(f, 0));
}

// f32.abs and f32.copysign work on the sign bit.
static void emitSignBits(fn_t& f, bool copySign) {
  const size_t operands = copySign ? 2 : 1;
  need(f, operands);
  if (copySign) storeFrame(f, temp(f, 1));
  storeFrame(f, temp(f, 0));
  loadFrame(f, temp(f, 0));
  emitConst(f, 0x7fffffffu);
  emit(f, OP_AND);
  if (copySign) {
    loadFrame(f, temp(f, 1));
    emitConst(f, 0x80000000u);
    emit(f, OP_AND);
    emit(f, OP_OR);
  }
  reinterpretTop(f);
  f.stack.resize(f.stack.size() - operands);
  push(f, WT_F32);
}

static bool floatBits(fn_t& f, bool copySign) {
  if (copySign) return numeric(f, {WT_F32, WT_F32}, WT_F32, [&] { emitSignBits(f, true); });
  return numeric(f, {WT_F32}, WT_F32, [&] { emitSignBits(f, false); });
}

// f32.sqrt and the roundings become the system call the list names for them.
static bool floatLibrary(fn_t& f, uint8_t op) {
  const char* name = op == 0x91   ? "sqrtf"
                     : op == 0x8d ? "ceilf"
                     : op == 0x8e ? "floorf"
                     : op == 0x8f ? "truncf"
                                  : "nearbyintf";
  const auto found = f.t->options->syscalls.find(name);
  if (found == f.t->options->syscalls.end()) {
    return refuse(f, std::string(Wasm2Kvm_OpcodeName(op)) + " (" + name + "), which has no bytecode instruction; give '" + name +
                         "' a number in the system-call list");
  }
  return numeric(f, {WT_F32}, WT_F32, [&] { emitCall(f, unaryType(WT_F32, WT_F32), true, found->second); });
}

// Unsigned truncation: values from 2^31 up are brought into range first.
static void truncateUnsigned(fn_t& f, int32_t value, int32_t result, int32_t done) {
  const int32_t small = newLabel(f);
  loadFrame(f, value);
  emitConst(f, FLOAT_2_31);
  branchTo(f, OP_BR_LTF, small);
  loadFrame(f, value);
  emitConst(f, FLOAT_2_31);
  emit(f, OP_FSUB);
  emit(f, OP_FTOI);
  emitConst(f, 0x80000000u);
  emit(f, OP_XOR);
  storeFrame(f, result);
  jumpTo(f, done);
  bind(f, small);
  loadFrame(f, value);
  emit(f, OP_FTOI);
  storeFrame(f, result);
}

static bool truncate(fn_t& f, bool isUnsigned, bool saturating) {
  return numeric(f, {WT_F32}, WT_I32, [&] {
    need(f, 1);
    if (!isUnsigned && !saturating) {
      emit(f, OP_FTOI);
    } else {
      const int32_t value = temp(f, 0);
      const int32_t result = temp(f, 1);
      const int32_t done = newLabel(f);
      storeFrame(f, value);
      if (!isUnsigned) {
        // Saturating signed: NaN gives 0; the conversion itself saturates.
        const int32_t isNumber = newLabel(f);
        loadFrame(f, value);
        loadFrame(f, value);
        branchTo(f, OP_BR_EQF, isNumber);
        emitConst(f, 0);
        storeFrame(f, result);
        jumpTo(f, done);
        bind(f, isNumber);
        loadFrame(f, value);
        emit(f, OP_FTOI);
        storeFrame(f, result);
      } else if (!saturating) {
        truncateUnsigned(f, value, result, done);
      } else {
        // Saturating unsigned: NaN and values up to 0 give 0, values from 2^32 up all ones.
        const int32_t positive = newLabel(f);
        const int32_t inRange = newLabel(f);
        loadFrame(f, value);
        emitConst(f, 0);
        branchTo(f, OP_BR_GTF, positive);
        emitConst(f, 0);
        storeFrame(f, result);
        jumpTo(f, done);
        bind(f, positive);
        loadFrame(f, value);
        emitConst(f, FLOAT_2_32);
        branchTo(f, OP_BR_LTF, inRange);
        emitConst(f, 0xffffffffu);
        storeFrame(f, result);
        jumpTo(f, done);
        bind(f, inRange);
        truncateUnsigned(f, value, result, done);
      }
      bind(f, done);
      loadFrame(f, result);
    }
    f.stack.pop_back();
    push(f, WT_I32);
  });
}

static bool convertUnsigned(fn_t& f) {
  return numeric(f, {WT_I32}, WT_F32, [&] {
    need(f, 1);
    // From 2^31 up: halve with the lost bit kept as a sticky bit, convert, double;
    // the rounding is that of a direct conversion.
    const int32_t value = temp(f, 0);
    const int32_t result = temp(f, 1);
    const int32_t large = newLabel(f);
    const int32_t done = newLabel(f);
    storeFrame(f, value);
    loadFrame(f, value);
    emitConst(f, 0);
    branchTo(f, OP_BR_LTS, large);
    loadFrame(f, value);
    emit(f, OP_ITOF);
    storeFrame(f, result);
    jumpTo(f, done);
    bind(f, large);
    loadFrame(f, value);
    emitConst(f, 1);
    emit(f, OP_SHR);
    loadFrame(f, value);
    emitConst(f, 1);
    emit(f, OP_AND);
    emit(f, OP_OR);
    emit(f, OP_ITOF);
    emitConst(f, FLOAT_TWO);
    emit(f, OP_FMUL);
    storeFrame(f, result);
    bind(f, done);
    loadFrame(f, result);
    f.stack.pop_back();
    push(f, WT_F32);
  });
}

static bool reinterpret(fn_t& f, wasmType_t from, wasmType_t to) {
  return numeric(f, {from}, to, [&] {
    need(f, 1);
    reinterpretTop(f);
    f.stack.pop_back();
    push(f, to);
  });
}

// An i32 select on the operand stack: when the condition holds, the second value
// is dropped; else the first is replaced by the second, stored and read twice so
// that both paths meet with two values (the code generator assigns registers by
// depth). Only for integers: the first value may be in a float register
// otherwise.
static void selectWord(fn_t& f) {
  need(f, 3);
  const entry_t c = f.stack.back();
  f.stack.pop_back();
  cond_t condition{OP_BR_NE, false};
  if (c.isCond) {
    condition = c.cond;
  } else {
    emitConst(f, 0);
  }
  const int32_t keepFirst = newLabel(f);
  branchOn(f, condition, keepFirst, true);
  storeFrame(f, temp(f, 0));
  storeFrame(f, temp(f, 1));
  loadFrame(f, temp(f, 0));
  loadFrame(f, temp(f, 0));
  bind(f, keepFirst);
  emit(f, OP_DROP);
  f.stack.resize(f.stack.size() - 2);
  push(f, WT_I32);
}

static bool doSelect(fn_t& f, bool typed) {
  if (typed) {
    uint32_t count = 0;
    wasmType_t type = WT_NONE;
    if (!f.r.u32(count)) return malformed(f, "bad select");
    if (count != 1) return malformed(f, "select with other than one type");
    uint8_t byte = 0;
    if (!f.r.u8(byte)) return malformed(f, "bad select");
    type = static_cast<wasmType_t>(byte);
    if (type != WT_I32 && type != WT_I64 && type != WT_F32)
      return refuse(f, std::string("a select of ") + Wasm2Kvm_TypeName(type));
    if (!check(f, {type, type, WT_I32})) return false;
  } else {
    if (!check(f, {WT_I32})) return false;
  }
  const ctrl_t& frame = f.ctrl.back();
  // The two values' type: whichever of them is known.
  wasmType_t type = WT_UNKNOWN;
  for (int64_t j = 2; j <= 3; ++j) {
    const int64_t i = static_cast<int64_t>(f.stack.size()) - j;
    if (i >= frame.height && f.stack[static_cast<size_t>(i)].type != WT_UNKNOWN) {
      const wasmType_t t = f.stack[static_cast<size_t>(i)].type;
      if (type != WT_UNKNOWN && type != t) return malformed(f, "select of two types");
      type = t;
    }
  }
  if (type == WT_F64) return refuse(f, "a select of double-precision values");
  if (type == WT_V128 || type == WT_FUNCREF || type == WT_EXTERNREF) return refuse(f, "a select of non-numbers");
  if (!check(f, {type, type, WT_I32})) return false;
  if (!emitting(f)) {
    popN(f, 3);
    push(f, type);
    return true;
  }
  if (type == WT_I32) {
    selectWord(f);
    return true;
  }
  const int32_t width = widthOf(type);
  const entry_t c = f.stack.back();
  int32_t condAt = -1;
  if (c.onStack && c.isCond) {
    storeFrame(f, temp(f, 5));
    storeFrame(f, temp(f, 4));
    f.stack.pop_back();
  } else {
    condAt = popToLocation(f, 4);
  }
  const int32_t second = popToLocation(f, 2);
  const entry_t first = f.stack.back();
  const int32_t result = temp(f, 0);
  if (first.onStack) {
    if (width == 2) storeFrame(f, result + 4);
    storeFrame(f, result);
  } else {
    for (int32_t w = 0; w < width; ++w) {
      loadFrame(f, slotOf(f, f.stack.size() - 1) + 4 * w);
      storeFrame(f, result + 4 * w);
    }
  }
  f.stack.pop_back();
  const int32_t keep = newLabel(f);
  if (condAt < 0) {
    loadFrame(f, temp(f, 4));
    loadFrame(f, temp(f, 5));
    branchOn(f, c.cond, keep, true);
  } else {
    loadFrame(f, condAt);
    emitConst(f, 0);
    branchTo(f, OP_BR_NE, keep);
  }
  for (int32_t w = 0; w < width; ++w) {
    loadFrame(f, second + 4 * w);
    storeFrame(f, result + 4 * w);
  }
  bind(f, keep);
  for (int32_t w = 0; w < width; ++w) loadFrame(f, result + 4 * w);
  push(f, type);
  return true;
}

// ---- Locals and globals ----

static int32_t localAt(const fn_t& f, uint32_t index) { return f.localOffset[index]; }

// local.get or local.set of a condition web. Its assignments are comparisons
// kept as conditions (finishCondition), its reads tested next.
static bool conditionWeb(fn_t& f, uint8_t op, uint32_t index, const condWeb_t& c) {
  const int32_t at = c.offset;
  if (op == 0x20) {
    if (emitting(f)) {
      loadFrame(f, at);
      if (c.constantRight) {
        emitConst(f, c.right);
      } else {
        loadFrame(f, at + 4);
      }
    }
    f.stack.push_back(entry_t{WT_I32, true, emitting(f), cond_t{c.op, false}, here(f), -1});
    noteHeight(f);
    if (emitting(f)) {
      if (f.r.p >= f.r.end || !testsCondition(*f.r.p)) materialize(f, f.stack.back());
      if (onStackSlots(f) > OPERAND_SLOT_LIMIT) spillAll(f);
    }
    return true;
  }
  if (!check(f, {WT_I32})) return false;
  if (!f.assigned[index]) {
    f.assigned[index] = 1;
    f.undo.push_back(index);
  }
  if (!emitting(f)) {
    popN(f, 1);
    return true;
  }
  const entry_t e = f.stack.back();
  if (!e.onStack || !e.isCond || e.cond.op != c.op || e.cond.negated) {
    f.t->error = "internal error: a comparison kept in " + functionText(f) + " is not the one found for it";
    f.r.p = f.r.end;
    return false;
  }
  if (c.constantRight) {
    const int32_t constPos = here(f) - 1;
    const kvmInsn_t& last = f.out->code[static_cast<size_t>(constPos)];
    bool labelAfter = false;
    for (const int32_t position : f.out->labels) labelAfter = labelAfter || position > constPos;
    if (last.opcode == OP_CONST && last.ref == REF_NONE && static_cast<uint32_t>(last.operand) == c.right &&
        !labelAfter) {
      f.out->code.pop_back();
    } else {
      emit(f, OP_DROP);
    }
  } else {
    storeFrame(f, at + 4);
  }
  storeFrame(f, at);
  f.stack.pop_back();
  return true;
}

static bool doLocal(fn_t& f, uint8_t op) {
  uint32_t index = 0;
  if (!f.r.u32(index)) return malformed(f, "bad local index");
  if (index >= f.locals.size()) return malformed(f, "unknown local");
  const wasmType_t type = f.locals[index];
  const int32_t at = localAt(f, index);
  const int32_t width = widthOf(type);
  if (index < f.seen.paramUses.size() && f.seen.paramUses[index] < 2) ++f.seen.paramUses[index];
  const size_t access = f.localAccesses++;
  if (access < f.condWebs.webOfAccess.size() && f.condWebs.webOfAccess[access] >= 0 && op != 0x22) {
    return conditionWeb(f, op, index, f.condWebs.webs[static_cast<size_t>(f.condWebs.webOfAccess[access])]);
  }
  if (op == 0x20) {
    if (!f.assigned[index] && index >= f.type->params.size()) f.seen.zeroInit[index] = 1;
    if (emitting(f)) {
      loadFrame(f, at);
      if (width == 2) loadFrame(f, at + 4);
    }
    push(f, type);
    f.stack.back().align = f.layout.localAlign[index];
    return true;
  }
  if (!check(f, {type})) return false;
  if (!f.assigned[index]) {
    f.assigned[index] = 1;
    f.undo.push_back(index);
  }
  if (!emitting(f)) {
    if (op == 0x21) popN(f, 1);
    return true;
  }
  entry_t& e = f.stack.back();
  f.seen.localAlign[index] = std::min(f.seen.localAlign[index], e.align);
  const bool wasOnStack = e.onStack;
  if (e.onStack && e.isCond) {
    // A comparison's outcome made straight into the local.
    storeOutcome(f, e.cond, at);
    e.isCond = false;
  } else {
    moveTopTo(f, at);
  }
  if (op == 0x21) {
    f.stack.pop_back();
  } else if (wasOnStack) {
    loadFrame(f, at);
    if (width == 2) loadFrame(f, at + 4);
    e.onStack = true;
    e.endPos = here(f);
    e.constPos = -1;
  }
  return true;
}

static bool doGlobal(fn_t& f, uint8_t op) {
  uint32_t index = 0;
  if (!f.r.u32(index)) return malformed(f, "bad global index");
  if (index >= f.m->globals.size()) return malformed(f, "unknown global");
  const wasmGlobal_t& g = f.m->globals[index];
  const uint32_t address = f.t->globalAddress[index];
  if (op == 0x23) {
    int32_t constPos = -1;
    if (emitting(f)) {
      if (g.isMutable) {
        emitConst(f, address);
        emit(f, OP_READ32);
      } else {
        constPos = here(f);
        emitConst(f, g.initBits);
      }
    }
    push(f, g.type, constPos);
    f.stack.back().align = g.isMutable ? f.t->globalAlign[index] : alignOfConstant(g.initBits);
    return true;
  }
  if (!g.isMutable) return malformed(f, "global.set of an immutable global");
  if (!check(f, {g.type})) return false;
  if (emitting(f)) {
    uint8_t& seen = f.t->globalAlignSeen[index];
    seen = std::min(seen, f.stack.back().align);
    const int32_t value = popToLocation(f, 0);
    emitConst(f, address);
    loadFrame(f, value);
    emit(f, OP_WRITE32);
  } else {
    popN(f, 1);
  }
  return true;
}

// ==== 8. The instruction loop and the two passes ====

static bool refuseOpcode(fn_t& f, uint8_t op) {
  const char* name = Wasm2Kvm_OpcodeName(op);
  std::string what = name ? name : "opcode " + std::to_string(op);
  if (op >= 0x06 && op <= 0x09) return refuse(f, what + " (exceptions)");
  if (op == 0x18 || op == 0x19) return refuse(f, what + " (exceptions)");
  if (op == 0x12 || op == 0x13) return refuse(f, what + " (tail calls)");
  if (op == 0x25 || op == 0x26) return refuse(f, what + " (reference types)");
  if (op == 0x40) return refuse(f, "memory.grow: the memory's size is fixed");
  if (name && std::strstr(name, "f64")) return refuse(f, what + " (double precision)");
  if (op == 0x96 || op == 0x97) return refuse(f, what + " (no C code makes it without -ffast-math)");
  // A named instruction is valid input: it is refused by its name, never as
  // malformed.
  if (name) return refuse(f, what);
  return malformed(
      f, "unknown opcode 0x" + [op] {
        char text[8];
        std::snprintf(text, sizeof(text), "%02x", op);
        return std::string(text);
      }());
}

static bool doPrefixed(fn_t& f) {
  uint32_t sub = 0;
  if (!f.r.u32(sub)) return malformed(f, "bad prefixed opcode");
  switch (sub) {
    case 0: return truncate(f, false, true);
    case 1: return truncate(f, true, true);
    case 2:
    case 3: return refuse(f, "i32.trunc_sat_f64 (double precision)");
    case 4: return truncateTo64(f, false);
    case 5: return truncateTo64(f, true);
    case 6:
    case 7: return refuse(f, "i64.trunc_sat_f64 (double precision)");
    case 8:
    case 9:
    case 10:
    case 11: return refuse(f, "memory.init, data.drop, memory.copy or memory.fill (bulk memory)");
    default: return refuse(f, "table instructions (bulk memory or reference types)");
  }
}

// The alignment the result of the 32-bit add, sub, mul, and, or, xor or shl op
// has, from its operands a and b (b the constant count of a shl just pushed).
static uint8_t alignOfResult(const fn_t& f, uint8_t op, const entry_t& a, const entry_t& b) {
  switch (op) {
    case 0x6a:
    case 0x6b:
    case 0x72:
    case 0x73: return std::min(a.align, b.align);
    case 0x71: return std::max(a.align, b.align);
    case 0x6c: return static_cast<uint8_t>(std::min<int32_t>(MAX_KNOWN_ALIGN, a.align + b.align));
    case 0x74: {
      if (!b.onStack || b.constPos < 0 || b.constPos != here(f) - 1) return a.align;
      const int32_t count = f.out->code[static_cast<size_t>(b.constPos)].operand & 31;
      return static_cast<uint8_t>(std::min<int32_t>(MAX_KNOWN_ALIGN, a.align + count));
    }
    default: return 0;
  }
}

static bool numericInstruction(fn_t& f, uint8_t op);

static bool instruction(fn_t& f) {
  uint8_t op = 0;
  if (!f.r.u8(op)) return malformed(f, "function body without end");
  if (isMemoryAccess(op)) return doMemoryAccess(f, op);
  const bool keepsAlignment = op == 0x6a || op == 0x6b || op == 0x6c || (op >= 0x71 && op <= 0x74);
  if (keepsAlignment && emitting(f) && f.stack.size() >= 2 + static_cast<size_t>(f.ctrl.back().height)) {
    const uint8_t align = alignOfResult(f, op, f.stack[f.stack.size() - 2], f.stack.back());
    if (!numericInstruction(f, op)) return false;
    f.stack.back().align = align;
    return true;
  }
  return numericInstruction(f, op);
}

static bool numericInstruction(fn_t& f, uint8_t op) {
  switch (op) {
    case 0x00:
      if (emitting(f)) emitTrap(f);
      becomeUnreachable(f);
      return true;
    case 0x01: return true;
    case 0x02: return openFrame(f, FRAME_BLOCK);
    case 0x03: return openFrame(f, FRAME_LOOP);
    case 0x04: return openFrame(f, FRAME_IF);
    case 0x05: return doElse(f);
    case 0x0b: return doEnd(f);
    case 0x0c: return doBr(f);
    case 0x0d: return doBrIf(f);
    case 0x0e: return doBrTable(f);
    case 0x0f:
      if (!checkResult(f, f.ctrl.front().result)) return false;
      if (emitting(f)) emitReturn(f);
      becomeUnreachable(f);
      return true;
    case 0x10: return doCall(f);
    case 0x11: return doCallIndirect(f);
    case 0x1a:
      if (!check(f, {WT_UNKNOWN})) return false;
      if (emitting(f)) {
        for (int32_t k = f.stack.back().onStack ? slotsOf(f.stack.back()) : 0; k > 0; --k) emit(f, OP_DROP);
        f.stack.pop_back();
      } else {
        popN(f, 1);
      }
      return true;
    case 0x1b: return doSelect(f, false);
    case 0x1c: return doSelect(f, true);
    case 0x20:
    case 0x21:
    case 0x22: return doLocal(f, op);
    case 0x23:
    case 0x24: return doGlobal(f, op);
    case 0x2b:
    case 0x39: return refuse(f, std::string(Wasm2Kvm_OpcodeName(op)) + " (double precision)");
    case 0x3f: {
      uint8_t zero = 0;
      if (!f.r.u8(zero) || zero != 0) return malformed(f, "memory.size of an unknown memory");
      if (!f.m->hasMemory) return malformed(f, "memory.size without a memory");
      int32_t constPos = -1;
      if (emitting(f)) {
        constPos = here(f);
        emitConst(f, f.m->memoryPages);
      }
      push(f, WT_I32, constPos);
      return true;
    }
    case 0x41: {
      int32_t value = 0;
      if (!f.r.s32(value)) return malformed(f, "bad i32.const");
      int32_t constPos = -1;
      if (emitting(f)) {
        constPos = here(f);
        emitConst(f, static_cast<uint32_t>(value));
      }
      push(f, WT_I32, constPos);
      f.stack.back().align = alignOfConstant(static_cast<uint32_t>(value));
      return true;
    }
    case 0x42: {
      int64_t value = 0;
      if (!f.r.sleb(64, value)) return malformed(f, "bad i64.const");
      int32_t constPos = -1;
      if (emitting(f)) {
        constPos = here(f);
        emitConst(f, static_cast<uint32_t>(static_cast<uint64_t>(value)));
        emitConst(f, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
      }
      push(f, WT_I64, constPos);
      return true;
    }
    case 0x43: {
      uint32_t bits = 0;
      if (!f.r.word(bits)) return malformed(f, "bad f32.const");
      int32_t constPos = -1;
      if (emitting(f)) {
        constPos = here(f);
        emitConst(f, bits);
      }
      push(f, WT_F32, constPos);
      return true;
    }
    case 0x45: return doEqz(f);
    case 0x46: return compare(f, WT_I32, OP_BR_EQ);
    case 0x47: return compare(f, WT_I32, OP_BR_NE);
    case 0x48: return compare(f, WT_I32, OP_BR_LTS);
    case 0x49: return compare(f, WT_I32, OP_BR_LTU);
    case 0x4a: return compare(f, WT_I32, OP_BR_GTS);
    case 0x4b: return compare(f, WT_I32, OP_BR_GTU);
    case 0x4c: return compare(f, WT_I32, OP_BR_LES);
    case 0x4d: return compare(f, WT_I32, OP_BR_LEU);
    case 0x4e: return compare(f, WT_I32, OP_BR_GES);
    case 0x4f: return compare(f, WT_I32, OP_BR_GEU);
    case 0x50: return eqz64(f);
    case 0x51: return equal64(f, true);
    case 0x52: return equal64(f, false);
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x57:
    case 0x58:
    case 0x59:
    case 0x5a: return compare64(f, op);
    case 0x5b: return compare(f, WT_F32, OP_BR_EQF);
    case 0x5c: return compare(f, WT_F32, OP_BR_NEF);
    case 0x5d: return compare(f, WT_F32, OP_BR_LTF);
    case 0x5e: return compare(f, WT_F32, OP_BR_GTF);
    case 0x5f: return compare(f, WT_F32, OP_BR_LEF);
    case 0x60: return compare(f, WT_F32, OP_BR_GEF);
    case 0x67:
    case 0x68:
    case 0x69: return countBits(f, op);
    case 0x6a: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_IADD);
    case 0x6b: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_ISUB);
    case 0x6c: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_SMUL);
    case 0x6d: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_SDIV);
    case 0x6e: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_UDIV);
    case 0x6f: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_SMOD);
    case 0x70: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_UMOD);
    case 0x71: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_AND);
    case 0x72: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_OR);
    case 0x73: return simple(f, {WT_I32, WT_I32}, WT_I32, OP_XOR);
    case 0x74: return shift32(f, OP_SHL);
    case 0x75: return shift32(f, OP_SAR);
    case 0x76: return shift32(f, OP_SHR);
    case 0x77: return rotate(f, true);
    case 0x78: return rotate(f, false);
    case 0x79:
    case 0x7a:
    case 0x7b: return countBits64(f, op);
    case 0x7c: return add64(f, true);
    case 0x7d: return add64(f, false);
    case 0x7e: return multiply64(f);
    case 0x7f:
    case 0x80:
    case 0x81:
    case 0x82: return divide64(f, op);
    case 0x83: return bitwise64(f, OP_AND);
    case 0x84: return bitwise64(f, OP_OR);
    case 0x85: return bitwise64(f, OP_XOR);
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8a: return shift64(f, op);
    case 0x8b: return floatBits(f, false);
    case 0x8c: return simple(f, {WT_F32}, WT_F32, OP_FNEG);
    case 0x8d:
    case 0x8e:
    case 0x8f:
    case 0x90:
    case 0x91: return floatLibrary(f, op);
    case 0x92: return simple(f, {WT_F32, WT_F32}, WT_F32, OP_FADD);
    case 0x93: return simple(f, {WT_F32, WT_F32}, WT_F32, OP_FSUB);
    case 0x94: return simple(f, {WT_F32, WT_F32}, WT_F32, OP_FMUL);
    case 0x95: return simple(f, {WT_F32, WT_F32}, WT_F32, OP_FDIV);
    case 0x98: return floatBits(f, true);
    case 0xa7: return wrap64(f);
    case 0xa8: return truncate(f, false, false);
    case 0xa9: return truncate(f, true, false);
    case 0xac: return extendTo64(f, true, WT_I32, 0);
    case 0xad: return extendTo64(f, false, WT_I32, 0);
    case 0xae: return truncateTo64(f, false);
    case 0xaf: return truncateTo64(f, true);
    case 0xb2: return simple(f, {WT_I32}, WT_F32, OP_ITOF);
    case 0xb3: return convertUnsigned(f);
    case 0xb4: return floatFrom64(f, true);
    case 0xb5: return floatFrom64(f, false);
    case 0xbc: return reinterpret(f, WT_F32, WT_I32);
    case 0xbe: return reinterpret(f, WT_I32, WT_F32);
    case 0xc0: return simple(f, {WT_I32}, WT_I32, OP_EXTEND8);
    case 0xc1: return simple(f, {WT_I32}, WT_I32, OP_EXTEND16);
    case 0xc2: return extendTo64(f, true, WT_I64, OP_EXTEND8);
    case 0xc3: return extendTo64(f, true, WT_I64, OP_EXTEND16);
    case 0xc4: return extendTo64(f, true, WT_I64, 0);
    case 0xfc: return doPrefixed(f);
    case 0xd0:
    case 0xd1:
    case 0xd2:
      return refuse(f, std::string(op == 0xd0   ? "ref.null"
                                   : op == 0xd1 ? "ref.is_null"
                                                : "ref.func") +
                           " (reference types)");
    case 0xfd: return refuse(f, "a SIMD instruction");
    case 0xfe: return refuse(f, "an atomic instruction (threads)");
    default: return refuseOpcode(f, op);
  }
}

static bool readLocals(fn_t& f) {
  f.locals = f.type->params;
  uint32_t groups = 0;
  if (!f.r.u32(groups)) return malformed(f, "bad locals");
  uint64_t total = f.locals.size();
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t count = 0;
    uint8_t byte = 0;
    if (!f.r.u32(count) || !f.r.u8(byte)) return malformed(f, "bad locals");
    total += count;
    if (total > MAX_LOCALS) return refuse(f, "more than 50000 locals");
    const wasmType_t type = static_cast<wasmType_t>(byte);
    switch (type) {
      case WT_I32:
      case WT_I64:
      case WT_F32: break;
      case WT_F64: return refuse(f, "a double-precision local");
      case WT_V128: return refuse(f, "a SIMD local");
      case WT_FUNCREF:
      case WT_EXTERNREF: return refuse(f, "a reference-typed local");
      default: return malformed(f, "unknown local type");
    }
    f.locals.insert(f.locals.end(), count, type);
  }
  return true;
}

// One pass over the body, laying the frame out by f.layout.
static bool translatePass(fn_t& f, const wasmBody_t& body) {
  f.r = wasmReader_t{body.start, body.end, f.m->fileStart, &f.t->error};
  f.out->code.clear();
  f.out->labels.clear();
  f.stack.clear();
  f.ctrl.clear();
  f.undo.clear();
  f.t->jumpEntries.resize(f.jumpMark);
  if (!readLocals(f)) return false;

  const size_t localCount = f.locals.size();
  f.assigned.assign(localCount, 0);
  f.seen = passFacts_t{};
  f.seen.outgoingWords = 1;
  f.seen.calls = false;
  f.seen.zeroInit.assign(localCount, 0);
  if (f.layout.zeroInit.size() != localCount) f.layout.zeroInit.assign(localCount, 1);
  if (f.layout.localAlign.size() != localCount) {
    // Parameters come from anywhere; the rest start at 0, aligned to anything.
    f.layout.localAlign.assign(localCount, MAX_KNOWN_ALIGN);
    std::fill_n(f.layout.localAlign.begin(), f.type->params.size(), 0);
  }
  f.seen.localAlign = f.layout.localAlign;
  const size_t paramCount = f.type->params.size();
  f.seen.paramUses.assign(paramCount, 0);
  if (f.layout.paramUses.size() != paramCount) f.layout.paramUses.assign(paramCount, 0);
  if (!f.websFound) {
    f.condWebs = findConditionWebs(f.r.p, f.r.end, f.m->fileStart, f.locals, paramCount);
    f.websFound = true;
  }
  f.localAccesses = 0;

  f.tempsBase = 8 + 4 * f.layout.outgoingWords;
  int32_t offset = f.tempsBase + 4 * TEMP_WORDS;
  f.localOffset.assign(localCount, -1);
  for (size_t i = paramCount; i < localCount; ++i) {
    f.localOffset[i] = offset;
    offset += 4 * widthOf(f.locals[i]);
  }
  for (condWeb_t& web : f.condWebs.webs) {
    web.offset = offset;
    offset += web.constantRight ? 4 : 8;
  }
  // A parameter used more than once gets a word of this frame and is copied
  // there on entry: compiled code reaches its own frame without masking the
  // address, but the caller's outgoing words only through the mask.
  for (size_t i = 0; i < paramCount; ++i) {
    if (f.layout.paramUses[i] < 2) continue;
    f.localOffset[i] = offset;
    offset += 4 * widthOf(f.locals[i]);
  }
  f.spillBase = offset;
  f.frameSize = f.spillBase + 8 * f.layout.maxHeight;
  if (f.frameSize > MAX_FRAME_BYTES) return refuse(f, "a frame larger than 1 MB (too many locals or values)");
  // The parameters are the caller's outgoing words, above this frame.
  std::vector<int32_t> parameterWords(paramCount);
  int32_t parameterWord = f.frameSize + 8;
  for (size_t i = 0; i < paramCount; ++i) {
    parameterWords[i] = parameterWord;
    if (f.localOffset[i] < 0) f.localOffset[i] = parameterWord;
    parameterWord += 4 * widthOf(f.locals[i]);
  }

  const wasmType_t result = f.type->results.empty() ? WT_NONE : f.type->results[0];
  f.ctrl.push_back(ctrl_t{FRAME_FUNCTION, result, 0, false, true, -1, -1, false, 0});

  emit(f, OP_PROLOGUE, f.frameSize);
  if (f.layout.calls || f.frameSize > STACK_GUARD) {
    const int32_t roomLeft = newLabel(f);
    emit(f, OP_FRAME_ADDR, 0);
    emitRef(f, OP_CONST, REF_STACK_LIMIT, 0);
    branchTo(f, OP_BR_GEU, roomLeft);
    emitTrap(f);
    bind(f, roomLeft);
  }
  for (size_t i = 0; i < paramCount; ++i) {
    if (f.localOffset[i] == parameterWords[i]) continue;
    for (int32_t w = 0; w < widthOf(f.locals[i]); ++w) {
      loadFrame(f, parameterWords[i] + 4 * w);
      storeFrame(f, f.localOffset[i] + 4 * w);
    }
  }
  for (size_t i = f.type->params.size(); i < localCount; ++i) {
    if (!f.layout.zeroInit[i]) continue;
    for (int32_t w = 0; w < widthOf(f.locals[i]); ++w) {
      emitConst(f, 0);
      storeFrame(f, f.localOffset[i] + 4 * w);
    }
  }

  while (!f.ctrl.empty()) {
    if (!instruction(f)) return false;
  }
  // A label that ends the code would lead into the next function.
  for (const int32_t position : f.out->labels) {
    if (position == here(f)) {
      emitTrap(f);
      break;
    }
  }
  return true;
}

}  // namespace wasmFunction

bool Wasm2Kvm_TranslateFunction(kvmTranslation_t& t, uint32_t defined, kvmFunction_t& out) {
  return Wasm2Kvm_TranslateFunctionBody(t, defined, t.module->bodies[defined], out);
}

bool Wasm2Kvm_TranslateFunctionBody(kvmTranslation_t& t, uint32_t defined, const wasmBody_t& body,
                                    kvmFunction_t& out) {
  using namespace wasmFunction;
  const wasmModule_t& m = *t.module;
  fn_t f{};
  f.t = &t;
  f.m = &m;
  f.index = static_cast<uint32_t>(m.imports.size()) + defined;
  f.id = 1 + static_cast<int32_t>(defined);
  f.type = &m.types[m.functionTypes[f.index]];
  f.out = &out;
  f.jumpMark = t.jumpEntries.size();
  const auto named = m.functionNames.find(f.index);
  out.name =
      named != m.functionNames.end() && !named->second.empty() ? named->second : "function" + std::to_string(f.index);
  f.r = wasmReader_t{body.start, body.end, m.fileStart, &t.error};

  if (f.type->results.size() > 1) return refuse(f, "several results (multi-value)");
  for (const wasmType_t p : f.type->params) {
    if (p == WT_F64) return refuse(f, "a double-precision parameter");
    if (p != WT_I32 && p != WT_I64 && p != WT_F32)
      return refuse(f, std::string("a ") + Wasm2Kvm_TypeName(p) + " parameter");
  }
  for (const wasmType_t r : f.type->results) {
    if (r == WT_F64) return refuse(f, "a double-precision result");
    if (r != WT_I32 && r != WT_I64 && r != WT_F32)
      return refuse(f, std::string("a ") + Wasm2Kvm_TypeName(r) + " result");
  }
  if (argumentWords(*f.type) > MAX_CALL_ARGS) return refuse(f, "too many parameters");

  // The first pass finds the frame's sizes, the second lays the frame out by
  // them; those facts cannot change between the two, as they come from the
  // WebAssembly alone. The locals' alignments only fall from pass to pass: a
  // few more passes settle them, or, failing that, one with none assumed.
  f.layout = passFacts_t{};
  if (!translatePass(f, body)) return false;
  for (int32_t pass = 2; !(f.seen == f.layout); ++pass) {
    f.layout = f.seen;
    if (pass > ALIGNMENT_PASSES) std::fill(f.layout.localAlign.begin(), f.layout.localAlign.end(), 0);
    if (!translatePass(f, body)) return false;
    if (pass > ALIGNMENT_PASSES) break;
  }
  if (!(f.seen == f.layout)) {
    t.error = "internal error: the frame of " + functionText(f) + " did not settle";
    return false;
  }
  return true;
}
