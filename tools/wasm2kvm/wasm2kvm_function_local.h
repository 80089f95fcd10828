// Shared by the files that translate one function body (wasm2kvm_function.cpp,
// wasm2kvm_memory.cpp, wasm2kvm_int64.cpp): the translation state of one function,
// its value and frame model, and the emitting and stack helpers the instruction
// families build on. Private to the translator.
// Calls only the C++ library and the instruction-set table (vm/module_format.h).
#pragma once

#ifndef CORVANE_BUILDING_WASM2KVM
#error "wasm2kvm_function_local.h is private to tools/wasm2kvm"
#endif

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "wasm2kvm_local.h"

// The names below are the translator's own; the namespace keeps its records
// (entry_t, ctrl_t, ...) from meeting others of the same name in a program that
// links the translator with the engine.
namespace wasmFunction {

// ---- Frames and the value model ----

enum frameKind_t : uint8_t { FRAME_FUNCTION = 0, FRAME_BLOCK = 1, FRAME_LOOP = 2, FRAME_IF = 3 };

// A comparison whose boolean has not been made yet: its two operands are on the
// operand stack and `op` is the branch that tests it. For the float orderings,
// whose negation is not another ordering (NaN), `negated` inverts the outcome.
struct cond_t {
  uint8_t op = 0;
  bool negated;
};

// One value of the WebAssembly stack. Values on the operand stack always form
// the top of the WebAssembly stack; the rest are in their frame slots.
struct entry_t {
  wasmType_t type = WT_NONE;
  bool onStack;
  bool isCond;
  cond_t cond;
  int32_t endPos;    // code position right after the value was produced (on the stack only)
  int32_t constPos;  // position of the const that is this value, or -1
  uint8_t align = 0;  // the value is known to be a multiple of 1 << align
};


// A web (assignments of one local and the reads they reach) whose every
// assignment is a comparison of one kind and whose every read is tested by a
// br_if, an if, a select or an eqz keeps the comparison's two operands in
// frame words of its own (the right one left out when every assignment compares
// with the same constant) instead of a boolean: no boolean is made for it.
struct condWeb_t {
  uint8_t op = 0;  // the branch that tests the operands
  bool constantRight = false;
  uint32_t right = 0;
  int32_t offset = -1;  // its first frame word, laid out per pass
};

struct condWebs_t {
  std::vector<int32_t> webOfAccess;  // per local.get, set and tee in body order: its web, or -1
  std::vector<condWeb_t> webs;
};

struct ctrl_t {
  frameKind_t kind;
  wasmType_t result;  // WT_NONE or its one result
  int32_t height;     // stack height at entry
  bool unreachable;   // the rest of this frame cannot run
  bool live;          // code is emitted for this frame (its start could run)
  int32_t label;      // end (block, if) or start (loop)
  int32_t elseLabel = 0;
  bool sawElse;
  size_t undoMark;  // zero-initialisation analysis: assignments made inside
};

// What one pass learned and the next one lays the frame out by.
struct passFacts_t {
  int32_t outgoingWords = 1;
  int32_t maxHeight = 0;
  bool calls = true;
  std::vector<uint8_t> zeroInit;  // per local: read before any assignment on some path
  // Per local: the alignment every value it can hold has (see entry_t::align).
  // Assumed at its largest first and lowered pass by pass to what every
  // assignment keeps, so the facts that settle hold by induction over a run.
  std::vector<uint8_t> localAlign;
  std::vector<uint8_t> paramUses;  // per parameter: its local.get, set and tee, up to 2
  bool operator==(const passFacts_t&) const = default;
};

struct fn_t {
  kvmTranslation_t* t;
  const wasmModule_t* m;
  uint32_t index;  // function index (imports first)
  int32_t id;      // kvm function id
  const wasmFuncType_t* type;
  std::vector<wasmType_t> locals;  // parameters first
  std::vector<int32_t> localOffset;
  wasmReader_t r;
  kvmFunction_t* out;
  std::vector<entry_t> stack;
  std::vector<ctrl_t> ctrl;

  passFacts_t layout;  // what this pass lays out by
  passFacts_t seen;    // what this pass finds
  std::vector<uint8_t> assigned;
  std::vector<uint32_t> undo;

  condWebs_t condWebs;  // found once, before the first pass
  bool websFound = false;
  size_t localAccesses = 0;  // local.get, set and tee read so far in this pass

  int32_t tempsBase = 0;
  int32_t spillBase = 0;
  int32_t frameSize = 0;
  size_t jumpMark = 0;
};

// The frame word of temporary k (0 .. 5).
inline int32_t temp(const fn_t& f, int32_t k) { return f.tempsBase + 4 * k; }
inline int32_t slotOf(const fn_t& f, size_t height) { return f.spillBase + 8 * static_cast<int32_t>(height); }
inline int32_t widthOf(wasmType_t type) { return type == WT_I64 ? 2 : 1; }
inline int32_t slotsOf(const entry_t& e) { return e.isCond ? 2 : widthOf(e.type); }
inline bool emitting(const fn_t& f) { return f.ctrl.back().live && !f.ctrl.back().unreachable; }
// The code position the next instruction gets.
inline int32_t here(const fn_t& f) { return static_cast<int32_t>(f.out->code.size()); }

// ---- Refusals (wasm2kvm_function.cpp) ----

// Record the first error of the translation, with the function's name, and stop
// reading the body; both return false.
bool malformed(fn_t& f, const std::string& what);
bool refuse(fn_t& f, const std::string& what);

// ---- Emitting (wasm2kvm_function.cpp) ----

void emit(fn_t& f, uint8_t opcode, int32_t operand = 0);
void emitConst(fn_t& f, uint32_t value);
// Puts instructions before position `at`; labels at or after it move with the
// code that follows them.
void insertAt(fn_t& f, int32_t at, std::span<const kvmInsn_t> insns);
// Labels of the function's code: made, bound here, branched and jumped to.
int32_t newLabel(fn_t& f);
void bind(fn_t& f, int32_t label);
void branchTo(fn_t& f, uint8_t op, int32_t label);
void jumpTo(fn_t& f, int32_t label);
// Pushes the frame word at offset.
void loadFrame(fn_t& f, int32_t offset);
// Pops the top slot into the frame word at offset.
void storeFrame(fn_t& f, int32_t offset);

// ---- The value stack (wasm2kvm_function.cpp) ----

// Pushes the result of an instruction whose code was just emitted.
void push(fn_t& f, wasmType_t type, int32_t constPos = -1);
// Puts value i of the stack, which is in its slot, back on the operand stack.
void reload(fn_t& f, size_t i);
// Makes the top k values the top of the operand stack, in order.
void need(fn_t& f, size_t k);
// Pops the top value; returns the frame word it can be read from afterwards (the
// temporary tempIndex when it was on the operand stack, else its slot).
int32_t popToLocation(fn_t& f, int32_t tempIndex);
// The two operands on top become a boolean still to be made, tested by c.
void finishCondition(fn_t& f, cond_t c);
// Checks the types on top of the stack (bottom first); false with the error set.
bool check(fn_t& f, std::initializer_list<wasmType_t> types);
// Pops n values in code that is not emitted.
void popN(fn_t& f, size_t n);

// An instruction that pops `in` (bottom first) and pushes `out`, emitted by body
// when code is emitted.
template <typename Body>
bool numeric(fn_t& f, std::initializer_list<wasmType_t> in, wasmType_t out, Body body) {
  if (!check(f, in)) return false;
  if (!emitting(f)) {
    popN(f, in.size());
    if (out != WT_NONE) push(f, out);
    return true;
  }
  body();
  return true;
}

// Calls helper, whose `words` argument words are already in the outgoing
// words, with the operand stack emptied first as at every call; the helper's
// one result is left on the operand stack, outside the value model.
void callHelperWithArguments(fn_t& f, kvmHelper_t helper, int32_t words);

// ---- Condition webs (wasm2kvm_conditions.cpp) ----

// The condition webs of the instructions from start to end (the body after its
// locals); none when the body holds anything the search does not know.
condWebs_t findConditionWebs(const uint8_t* start, const uint8_t* end, const uint8_t* fileStart,
                             const std::vector<wasmType_t>& locals, size_t paramCount);

// ---- Memory accesses (wasm2kvm_memory.cpp) ----

// True for the opcodes of loads and stores.
bool isMemoryAccess(uint8_t op);
// Translates the load or store op (isMemoryAccess), its immediates next in the body.
bool doMemoryAccess(fn_t& f, uint8_t op);

// ---- 64-bit integers (wasm2kvm_int64.cpp) ----

// The high word of a 64-bit value whose low word is on top: 0, or its sign.
void pushHighWord(fn_t& f, bool isSigned);
bool wrap64(fn_t& f);
bool extendTo64(fn_t& f, bool isSigned, wasmType_t from, uint8_t narrow);
// and, or, xor by opcode, word by word.
bool bitwise64(fn_t& f, uint8_t opcode);
bool equal64(fn_t& f, bool equal);
bool eqz64(fn_t& f);
// shl, shr_s, shr_u, rotl and rotr (op).
bool shift64(fn_t& f, uint8_t op);
// add (isAdd) or sub.
bool add64(fn_t& f, bool isAdd);
bool multiply64(fn_t& f);
// div_s, div_u, rem_s, rem_u (op).
bool divide64(fn_t& f, uint8_t op);
// clz, ctz, popcnt (op).
bool countBits64(fn_t& f, uint8_t op);
// f32.convert_i64_s / _u.
bool floatFrom64(fn_t& f, bool isSigned);
// i64.trunc_f32_s / _u and their saturating forms.
bool truncateTo64(fn_t& f, bool isUnsigned);
// lt_s .. ge_u (op).
bool compare64(fn_t& f, uint8_t op);

}  // namespace wasmFunction
