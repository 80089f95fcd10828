// The PowerPC code generator: translates a module's bytecode at load time into
// 32-bit big-endian PowerPC code (System V calling convention) in executable
// memory. Running that code, and the entries it calls back, are in ppc_runner.cpp.
// May call: the error routine and printing, the zone, the assembler (vm_ppc_asm),
// the system layer's executable memory, and the runner's entry points.
//
// Contents:
//   1. Compiler state, growable work arrays
//   2. Emitting words, branches and labels
//   3. Reading the code segment into records
//   4. Kind and depth passes (registers and frames)
//   5. Translation of each instruction
//   6. Branch sizing, layout and resolution
//   7. vmCompileModule and the image
//
// Register contract of generated code: r14 the image start, r15 the data image,
// r16 the module stack pointer, r25 the data image address of r16, r26 the
// lowest native stack pointer of the run, r27 the module's stack limit (all six
// non-volatile, so they survive calls into the engine); r3 every function's
// result, and at a function's second entry its first parameter
// (argumentEntryPass). The operand stack lives in registers: integer slots in r3..r10 and,
// for the bottom slots that must survive calls, r17..r24; float slots in
// f0..f13 and f14..f21 (where a function has not built its native frame,
// framePass, all of its slots are in r3..r10 and f0..f13). A function's
// resident frame words (residentPass) take the slot registers its operand
// stack leaves free (in a function that makes no call), the free ones of
// r17..r24, and r28..r31. r0, r11, r12 and cr7 are scratch. Errors inside
// generated code reach C++ only through the system-call entry (ppc_runner.cpp),
// which jumps back to vmRunCompiled over the generated frames (they have no
// unwind tables; the jump restores every non-volatile register); vmRunCompiled
// raises them again.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/common.h"
#include "core/kbyteorder.h"
#include "system/executable_memory.h"
#include "vm/vm.h"
#include "vm/ppc_assembler.h"
#include "vm_internal.h"
#include "ppc_internal.h"

namespace {

// ==== 1. Compiler state ====

[[noreturn]] void compileError(const char* text);

// Allocations the compiler's lists may still make before they fail, for the tests of
// that path; negative: no limit.
int64_t allocationsBeforeFailure = -1;

// Unused bytes ahead of the block in its executable mapping, for timing the same
// code at another position relative to page lines; below 4096, so the mapping's
// start is the block's address rounded down to 4 KB.
int32_t placementLeadBytes = 0;

// A growing array in the system's memory, not the zone's: the lists of a large
// module outgrow any zone (hundreds of thousands of instructions take tens of MB),
// and they live only while one module compiles. A list that cannot grow is the
// compiler's drop error, never the zone's fatal one.
template <typename T>
struct workArray_t {
  T* data = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  void reserve(int64_t wanted) {
    if (wanted <= capacity) return;
    int64_t grown = capacity ? capacity : 256;
    while (grown < wanted) grown *= 2;
    const int64_t bytes = int64_t{sizeof(T)} * grown;
    if (grown > INT32_MAX || bytes > INT32_MAX) {
      compileError("vm_powerpc compiler error: Not enough memory\n");
    }
    T* const bigger = allocationsBeforeFailure == 0 ? nullptr
                                                    : static_cast<T*>(std::realloc(data, static_cast<size_t>(bytes)));
    if (allocationsBeforeFailure > 0) allocationsBeforeFailure--;
    if (!bigger) {
      compileError("vm_powerpc compiler error: Not enough memory\n");
    }
    data = bigger;
    capacity = static_cast<int32_t>(grown);
  }
  int32_t push(const T& value) {
    reserve(int64_t{count} + 1);
    data[count] = value;
    return count++;
  }
  void release() {
    std::free(data);
    *this = workArray_t{};
  }
};

enum valueKind_t : uint8_t {
  KIND_NONE = 0,
  KIND_INT = 1,
  KIND_FLOAT = 2,
};

// Flags of a record.
constexpr uint8_t RF_TARGET = 0x01;     // a branch or a constant jump names this instruction
constexpr uint8_t RF_SURVIVES = 0x02;   // its value is on the stack across a call
constexpr uint8_t RF_CONVERT = 0x04;    // an integer result (of a call) wanted as a float
constexpr uint8_t RF_FOLDED = 0x08;     // a constant folded into the next instruction
constexpr uint8_t RF_FUNCTION = 0x10;   // the first instruction of a function
constexpr uint8_t RF_FRAME_READ = 0x20; // a frame address the next instruction reads from
constexpr uint8_t RF_DONE = 0x40;       // done by an earlier instruction's words: none of its own
constexpr uint8_t RF_FRAME_BUILT = 0x80; // in a function that builds its frame late: built when it starts

// One bytecode instruction.
struct compileRecord_t {
  int32_t operand;      // 4-byte operands from little-endian, the 1-byte operand as a byte
  int32_t producer[2];  // records whose values it pops as T and S, or -1
  int32_t function;     // instruction number where its function starts
  uint8_t opcode;
  uint8_t pushKind;     // kind of the value it pushes, KIND_NONE when it pushes none
  int8_t pushSlot;      // register-stack slot of that value (1 = bottom)
  uint8_t flags;
  // Set by the resident-word pass of the record's function (residentPass):
  int32_t consumer;     // the record that pops its value, or -1
  uint8_t frameReg;     // the register holding the frame word it addresses, reads or writes; 0: memory
  uint8_t direct;       // a read whose consumer takes frameReg itself as its operand
  uint8_t intoReg;      // a value computed straight into the resident word its consumer stores; 0: its slot
  // Bit k: the value it pops as operand k may come from another way than
  // producer[k], the straight-line one (a branch target lies after that
  // producer, up to this record), so nothing known of that producer holds.
  uint8_t joined;
};

// Words generated for one instruction, or one branch.
enum pieceBranch_t : uint8_t {
  PIECE_WORDS = 0,
  PIECE_BRANCH = 1,       // b
  PIECE_CALL = 2,         // bl
  PIECE_CONDITIONAL = 3,  // bc, or the inverted bc over a b when it cannot reach
};

struct piece_t {
  int32_t instruction;  // instruction number, or one of the PIECE_OWNER_ values
  int32_t firstWord;    // in the word list (PIECE_WORDS)
  int32_t wordCount;
  int32_t offset;       // bytes from the entry stub, after layout
  int32_t target;       // branch: instruction number, or label when targetIsLabel
  uint8_t kind;         // pieceBranch_t
  uint8_t targetIsLabel;
  uint8_t bo, bi;
  uint8_t longForm;
};

constexpr int32_t PIECE_OWNER_STUB = -1;  // the entry stub
constexpr int32_t PIECE_OWNER_TAIL = -2;  // after the last function: running past the end
constexpr int32_t PIECE_OWNER_FAULT = -3; // the fault stubs
constexpr int32_t PIECE_OWNER_COPY = -4;  // a function's copy of code without its frame

// Free volatile slot registers (r3..r10), r17..r24 and r28..r31 at most.
constexpr int32_t MAX_RESIDENTS = 20;

// One function, from its first instruction to the next function's.
struct compileFunction_t {
  int32_t start, end;
  int32_t savedGprs;  // bottom integer slots in r17..r24
  int32_t savedFprs;  // bottom float slots in f14..f21
  int32_t frameSize;  // 0: no PowerPC frame
  int32_t fprSaveOffset;
  bool calls;
  bool usesTemp;
  // The frame is built only on the ways that reach an instruction needing it
  // (framePass): records then carry RF_FRAME_BUILT.
  bool lateFrame;
  // Then, where the frame is not built, the operand stack's bottom slots take
  // volatile registers too (none is to be saved there).
  bool lateSlots;
  // And the module's stack pointer moves with it (lateStack): where the frame
  // is not built, r16 and r25 still hold the caller's values and every frame
  // offset is taken from there, less the prologue's size (stackBias).
  bool lateStack;
  // Code reached both with the frame and without it has a second copy, run
  // where the frame is not built (copyPass): cs.copyLabel.
  bool copies;
  int32_t maxInts;    // deepest integer stack
  // Frame words kept in registers for the whole function (residentPass).
  int32_t residents;
  int32_t residentOffset[MAX_RESIDENTS];
  uint8_t residentReg[MAX_RESIDENTS];
  bool residentWritten[MAX_RESIDENTS];
  int32_t residentSaved;  // the non-volatile ones among them, saved after r17..
  uint8_t residentSavedReg[MAX_RESIDENTS];
};

constexpr int32_t MAX_INT_SLOTS = 16;
constexpr int32_t MAX_FLOAT_SLOTS = 22;
constexpr int32_t MAX_OPERAND_VALUES = MAX_INT_SLOTS + MAX_FLOAT_SLOTS;

// One load or store of a frame word at a fixed offset, for the resident-word pass.
struct frameAccess_t {
  int32_t offset;
  int32_t width;
  int32_t record;   // the read, write or put_arg
  int32_t address;  // its frame address record, or -1 (put_arg)
  int32_t weight;
  bool exact;       // four bytes at exactly the offset, the shape a register can hold
};

constexpr int32_t NO_FRAME_WORD = INT32_MIN;
constexpr int32_t KNOWN_WORDS_PER_REGISTER = 2;

struct compilerState_t {
  vm_t* vm;
  int32_t total;
  workArray_t<compileRecord_t> records;
  workArray_t<uint32_t> words;
  workArray_t<piece_t> pieces;
  workArray_t<int32_t> labels;  // piece index of each label, -1 until bound
  workArray_t<int32_t> pool;    // float constant bits, without duplicates
  workArray_t<int32_t> poolHash;  // open addressing: pool index + 1, 0 empty
  workArray_t<int32_t> instrStart;  // byte offset of each instruction's code, after layout
  // Bytes of its caller's frame a function may reach at fixed offsets above its
  // own (its parameters), by function start; INT32_MAX when not known.
  workArray_t<int32_t> callerReach;
  int32_t widestCallerReach;  // of all functions: what a call through a register may reach
  // By function start: the label of its second entry, which takes its first
  // parameter in r3 (argumentEntryPass), or -1.
  workArray_t<int32_t> argumentEntry;
  // In the function being translated: the instruction where its first
  // parameter is known to be in r3 still, when only the prologue leads there
  // (its fused test's target), or -1.
  int32_t argumentKnownAt;
  // Every prologue reserves 0 bytes or more and every leave releases exactly its
  // function's prologue: see directFrameAccess.
  bool framesNest;
  workArray_t<int32_t> scratch;       // the resident-word pass's per-instruction counts
  workArray_t<frameAccess_t> accesses;  // and its frame accesses
  workArray_t<int32_t> pending;  // framePass: instructions whose successors are still to mark
  workArray_t<int32_t> depths;   // framePass: integer and float values on the stack before each
  bool volatileSlots;  // the instruction being translated has no frame: slots in r3.. and f0..
  // This function's ways in that build the frame first: pairs of the target
  // instruction and the label of the words that build it and branch there.
  workArray_t<int32_t> frameWays;
  // copyPass, per instruction of the function: the label of its copy without
  // the frame, or -1; and the marks of the pass.
  workArray_t<int32_t> copyLabel;
  workArray_t<uint8_t> copyMarks;
  workArray_t<uint8_t> pieceEntered;  // threadBranches: pieces control may enter other than by falling in
  workArray_t<uint8_t> jumpsByTable;  // by function start: it has a jump through the instruction table
  bool inCopy;  // the words being emitted are the copy without the frame
  int32_t currentOwner;   // instruction the next words belong to
  bool startNewPiece;     // a label was bound: the next word starts a piece
  uint32_t mask;
  int32_t maskBegin;      // rlwinm's MB for the mask (its ME is 31)
  bool maskIsZero;        // a one-byte image: every address is 0
  int32_t faultLabel[COMPILED_FAULT_COUNT];       // the shared fault stubs after all code
  int32_t localFaultLabel[COMPILED_FAULT_COUNT];  // this function's branches to them, or -1
  compileFunction_t fn;   // the function being translated
  compileStats_t stats;
  // Frame words known to be in registers: knownFrameWord[r] holds the offsets
  // from r16 of the words whose value general register r holds, or NO_FRAME_WORD
  // (a value read from one word and stored to another is both). Straight-line
  // code only: forgotten at every branch target, call and store into module
  // memory other than the frame word itself, and per register when it is written.
  int32_t knownFrameWord[32][KNOWN_WORDS_PER_REGISTER];
  int32_t frameStoreOffset;  // the frame word the next store writes, or NO_FRAME_WORD
  // The stack limit of the module's first limit test after a prologue (translated
  // C has one for the whole module), kept in r27 by the entry stub; 0 for none.
  int32_t stackLimitInRegister;
};

struct ppcState_t {
  compilerState_t compiler;
  compileStats_t lastStats;
};

ppcState_t ppc;
compilerState_t& cs = ppc.compiler;

// Registers and condition bits of the contract.
constexpr int32_t R0 = 0, R1 = 1, R3 = 3, R4 = 4, R5 = 5, R11 = 11, R12 = 12;
constexpr int32_t R_IMAGE = 14, R_DATA = 15, R_STACK = 16;
// r25 = r15 + r16 at all times (the engine address of the module's stack
// pointer), moved with r16 by every prologue and leave: a word of the function's
// own frame is one displacement load or store from it.
constexpr int32_t R_FRAME = 25;
// r26 holds the lowest native stack pointer of this run, loaded by the entry
// stub: a frame's check is then one compare with no loads.
constexpr int32_t R_NATIVE_LIMIT = 26;
// r27 holds the module's stack limit (see stackLimitInRegister), set by the stub.
constexpr int32_t R_STACK_LIMIT = 27;
constexpr int32_t CR7 = 7;
constexpr uint8_t BI_LT = 28, BI_GT = 29, BI_EQ = 30;  // cr7's bits
constexpr uint8_t BO_ALWAYS = 20, BO_TRUE = 12, BO_FALSE = 4;
constexpr int32_t TEMP_OFFSET = 8;  // the 8-byte stack temporary in a frame

// Offset from r14 of a prefix word.
constexpr int32_t prefixOffset(size_t field) { return static_cast<int32_t>(field) - static_cast<int32_t>(sizeof(compiledPrefix_t)); }

void compileError(const char* text) { Com_RaiseError(ERRKIND_DROP, "%s", text); }

bool fitsSigned16(int64_t v) { return v >= -32768 && v <= 32767; }

// The low 32 bits of an engine address. On a 32-bit host this is the address;
// where pointers are wider the image never runs, and the low half still gives
// positions relative to the image for the generator's checks.
int32_t addressWord(const void* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

// ==== 2. Emitting ====

void emitWord(uint32_t word) {
  const bool extend = !cs.startNewPiece && cs.pieces.count > 0 &&
                      cs.pieces.data[cs.pieces.count - 1].kind == PIECE_WORDS &&
                      cs.pieces.data[cs.pieces.count - 1].instruction == cs.currentOwner;
  const int32_t index = cs.words.push(word);
  if (extend) {
    ++cs.pieces.data[cs.pieces.count - 1].wordCount;
    return;
  }
  cs.pieces.push(piece_t{cs.currentOwner, index, 1, 0, 0, PIECE_WORDS, 0, 0, 0, 0});
  cs.startNewPiece = false;
}

// Assembles one instruction; an operand the assembler cannot encode exactly
// fails the compilation instead of leaving a wrong word in the code.
void forgetFrameWords() {
  for (auto& words : cs.knownFrameWord) {
    for (int32_t& known : words) known = NO_FRAME_WORD;
  }
}

void forgetRegister(int32_t reg) {
  for (int32_t& known : cs.knownFrameWord[reg]) known = NO_FRAME_WORD;
}

// Register reg now also holds the word at offset (its value was just stored
// there, or just read from there into a register forgotten first).
void rememberFrameWord(int32_t reg, int32_t offset) {
  // Only operand-stack registers are remembered: r0, r11 and r12 are scratch.
  if (reg == R0 || reg == R11 || reg == R12) return;
  int32_t* const words = cs.knownFrameWord[reg];
  for (int32_t k = 0; k < KNOWN_WORDS_PER_REGISTER; ++k) {
    if (words[k] == offset) return;
  }
  for (int32_t k = 0; k < KNOWN_WORDS_PER_REGISTER; ++k) {
    if (words[k] == NO_FRAME_WORD) {
      words[k] = offset;
      return;
    }
  }
  // Full: the newest word displaces the oldest.
  for (int32_t k = 1; k < KNOWN_WORDS_PER_REGISTER; ++k) words[k - 1] = words[k];
  words[KNOWN_WORDS_PER_REGISTER - 1] = offset;
}

// The register known to hold the word at offset, or -1.
int32_t registerHoldingFrameWord(int32_t offset) {
  for (int32_t reg = 0; reg < 32; ++reg) {
    for (int32_t known : cs.knownFrameWord[reg]) {
      if (known == offset) return reg;
    }
  }
  return -1;
}

// Forgets the registers holding a frame word that the word at offset overlaps
// (in the masked image: offsets a multiple of its size apart are one word).
void forgetFrameWordsAt(int32_t offset) {
  for (auto& words : cs.knownFrameWord) {
    for (int32_t& known : words) {
      if (known == NO_FRAME_WORD) continue;
      const uint32_t apart = (static_cast<uint32_t>(known) - static_cast<uint32_t>(offset)) & cs.mask;
      if (apart < 4 || apart > cs.mask - 3) known = NO_FRAME_WORD;
    }
  }
}

// What an instruction word does to the known frame words: a store into module
// memory forgets them (all, or the overlapped ones for a frame word store), a
// call forgets all, and any instruction that writes a general register (or a
// float register of the same number: harmlessly) forgets that one.
void noteEffects(int32_t mnemonic, const int32_t* args, int32_t count) {
  switch (mnemonic) {
    case PPC_STWX: case PPC_STBX: case PPC_STHX: case PPC_STFSX:
      if (cs.frameStoreOffset != NO_FRAME_WORD) {
        forgetFrameWordsAt(cs.frameStoreOffset);
      } else {
        forgetFrameWords();
      }
      return;
    case PPC_STW: case PPC_STWU: case PPC_STB: case PPC_STH: case PPC_STFS: case PPC_STFD: case PPC_STD:
    case PPC_STDU:
      if (cs.frameStoreOffset != NO_FRAME_WORD) {
        forgetFrameWordsAt(cs.frameStoreOffset);
      } else if (count < 3 || args[2] != R1) {
        forgetFrameWords();  // the native stack aliases no module memory
      }
      return;
    case PPC_BL: case PPC_BCL: case PPC_BCTRL: forgetFrameWords(); return;
    case PPC_CMPLWI: case PPC_CMPWI: case PPC_CMPW: case PPC_CMPLW: case PPC_FCMPU: case PPC_BLTM: case PPC_BC:
    case PPC_B: case PPC_BLR: case PPC_BCTR: case PPC_NOP: case PPC_MTLR: case PPC_MTCTR: return;
    default:
      if (count > 0 && args[0] >= 0 && args[0] < 32) forgetRegister(args[0]);
      return;
  }
}

void op(int32_t mnemonic, std::initializer_list<int32_t> args) {
  ppcAsmStatus_t status;
  const uint32_t word =
      PPC_AssembleChecked(mnemonic, static_cast<int32_t>(args.size()), std::data(args), &status);
  if (status.outcome != PPC_ASM_OK) {
    Com_RaiseError(ERRKIND_DROP, "vm_powerpc compiler error: %s\n", status.message);
  }
  emitWord(word);
  noteEffects(mnemonic, std::data(args), static_cast<int32_t>(args.size()));
}

int32_t newLabel() { return cs.labels.push(-1); }

void bindLabel(int32_t label) {
  cs.labels.data[label] = cs.pieces.count;
  cs.startNewPiece = true;
}

void emitBranch(pieceBranch_t kind, int32_t target, bool toLabel, uint8_t bo = BO_ALWAYS, uint8_t bi = 0) {
  cs.pieces.push(piece_t{cs.currentOwner, 0, 0, 0, target, static_cast<uint8_t>(kind),
                         static_cast<uint8_t>(toLabel ? 1 : 0), bo, bi, 0});
  cs.startNewPiece = false;
}

// Conditional branches to a fault go to a word after the function that branches
// on to the shared stub: they stay single words that fall through in the
// common case, however far the stubs are.
void branchToFault(compiledFault_t fault, uint8_t bo = BO_ALWAYS, uint8_t bi = 0) {
  if (bo == BO_ALWAYS) {
    emitBranch(PIECE_BRANCH, cs.faultLabel[fault], true);
    return;
  }
  if (cs.localFaultLabel[fault] < 0) cs.localFaultLabel[fault] = newLabel();
  emitBranch(PIECE_CONDITIONAL, cs.localFaultLabel[fault], true, bo, bi);
}

// reg = v, in one or two words.
void loadConstant(int32_t reg, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  if (fitsSigned16(v)) {
    op(PPC_LI, {reg, v});
  } else if (u <= 0xffffu) {
    op(PPC_LI, {reg, 0});
    op(PPC_ORI, {reg, reg, static_cast<int32_t>(u)});
  } else {
    op(PPC_LIS, {reg, static_cast<int16_t>(u >> 16)});
    if (u & 0xffffu) op(PPC_ORI, {reg, reg, static_cast<int32_t>(u & 0xffffu)});
  }
}

// dst = src + v (src is never r0, which addi would read as the value 0).
void addConstant(int32_t dst, int32_t src, int32_t v) {
  if (fitsSigned16(v)) {
    if (v != 0 || dst != src) op(PPC_ADDI, {dst, src, v});
    return;
  }
  const uint32_t u = static_cast<uint32_t>(v);
  const int16_t low = static_cast<int16_t>(u & 0xffffu);
  const int16_t high = static_cast<int16_t>((u + 0x8000u) >> 16);
  op(PPC_ADDIS, {dst, src, high});
  if (low) op(PPC_ADDI, {dst, dst, low});
}

// dst = src & dataAddressMask.
void maskAddress(int32_t dst, int32_t src) {
  if (cs.maskIsZero) {
    op(PPC_LI, {dst, 0});
  } else {
    op(PPC_RLWINM, {dst, src, 0, cs.maskBegin, 31});
  }
}

// cr7 = reg compared unsigned with v.
void compareUnsigned(int32_t reg, uint32_t v) {
  if (v <= 0xffffu) {
    op(PPC_CMPLWI, {CR7, reg, static_cast<int32_t>(v)});
  } else {
    loadConstant(R0, static_cast<int32_t>(v));
    op(PPC_CMPLW, {CR7, reg, R0});
  }
}

// ==== 3. Reading the code segment ====

void readRecords(const vmHeader_t& header, const uint8_t* code) {
  const int32_t total = header.instructionTotal;
  cs.records.reserve(total);
  int32_t p = 0;
  int32_t function = 0;
  for (int32_t i = 0; i < total; ++i) {
    const int32_t opcode = p < header.codeLength ? code[p] : 0;
    const int32_t props = vmOpcodeProperties[static_cast<size_t>(opcode)];
    const int32_t operandBytes = (props & OPF_IMM4) ? 4 : (props & OPF_IMM1) ? 1 : 0;
    // The whole instruction must lie inside the segment before any of it is read.
    if (p >= header.codeLength || p + 1 + operandBytes > header.codeLength) {
      compileError("vm_powerpc compiler error: pc > header->codeLength\n");
    }
    int32_t operand = 0;
    if (operandBytes == 4) {
      int32_t raw;
      std::memcpy(&raw, code + p + 1, sizeof(raw));
      operand = K_ByteSwap32(raw);
    } else if (operandBytes == 1) {
      operand = code[p + 1];
    }
    if (opcode == OP_PROLOGUE || i == 0) {
      function = i;
    }
    cs.records.push(compileRecord_t{operand, {-1, -1}, function, static_cast<uint8_t>(opcode), KIND_NONE, 0,
                                    static_cast<uint8_t>(function == i ? RF_FUNCTION : 0), -1, 0, 0, 0, 0});
    p += 1 + operandBytes;
  }
  // Branch targets, and the targets of constant jumps: no constant may be folded
  // into an instruction that is entered from elsewhere.
  for (int32_t i = 0; i < total; ++i) {
    const compileRecord_t& r = cs.records.data[i];
    int32_t target = -1;
    if (VM_IsBranch(r.opcode)) {
      target = r.operand;
    } else if (r.opcode == OP_CONST && i + 1 < total && cs.records.data[i + 1].opcode == OP_JUMP) {
      target = r.operand;
    }
    if (target >= 0 && target < total) {
      cs.records.data[target].flags |= RF_TARGET;
    }
  }
  // A version-2 file lists its jump-table targets too.
  for (int32_t k = 0; k < cs.vm->jumpTargetCount; ++k) {
    const int32_t target = cs.vm->jumpTargets[k];
    if (target >= 0 && target < total) {
      cs.records.data[target].flags |= RF_TARGET;
    }
  }
}

bool isFunctionStart(int32_t instruction) {
  return instruction >= 0 && instruction < cs.total && (cs.records.data[instruction].flags & RF_FUNCTION);
}

// ==== 4. Kind and depth passes ====

[[noreturn]] void tooDeep(int32_t floatsOnStack) {
  compileError(floatsOnStack > MAX_FLOAT_SLOTS ? "vm_powerpc compiler error: Need more FPRs\n"
                                               : "vm_powerpc compiler error: Need more GPRs\n");
}

// Which values are integers and which floats, which survive calls, and whether
// the function calls.
void kindPass(compileFunction_t& fn) {
  int32_t stack[MAX_OPERAND_VALUES];
  int32_t depth = 0;
  compileRecord_t* const rec = cs.records.data;

  auto pop = [&](bool wantInt, bool wantFloat) -> int32_t {
    if (depth == 0) {
      compileError("vm_powerpc compiler error: unrecognized instruction combination\n");
    }
    const int32_t p = stack[--depth];
    compileRecord_t& producer = rec[p];
    const uint8_t props = vmOpcodeProperties[producer.opcode];
    if (wantInt && wantFloat) {
      return p;  // takes either kind as it comes
    }
    if (wantFloat) {
      if (props & OPF_RESULT_FLOAT) {
        producer.pushKind = KIND_FLOAT;
      } else if (producer.opcode == OP_CALL) {
        // A function or system call returning a float delivers its bits in r3.
        producer.pushKind = KIND_FLOAT;
        producer.flags |= RF_CONVERT;
      } else {
        compileError("vm_powerpc compiler error: unrecognized instruction combination\n");
      }
    } else if (producer.pushKind != KIND_INT) {
      compileError("vm_powerpc compiler error: unrecognized instruction combination\n");
    }
    return p;
  };

  int32_t lastTarget = -1;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    compileRecord_t& r = rec[i];
    const uint8_t props = vmOpcodeProperties[r.opcode];
    if (r.flags & RF_TARGET) lastTarget = i;
    if (props & (OPF_USES_INT | OPF_USES_FLOAT)) {
      r.producer[0] = pop(props & OPF_USES_INT, props & OPF_USES_FLOAT);
    }
    if (props & (OPF_USES2_INT | OPF_USES2_FLOAT)) {
      r.producer[1] = pop(props & OPF_USES2_INT, props & OPF_USES2_FLOAT);
    }
    r.joined = 0;
    for (int32_t k = 0; k < 2; ++k) {
      if (r.producer[k] >= 0 && lastTarget > r.producer[k]) r.joined |= static_cast<uint8_t>(1 << k);
    }
    if (r.opcode == OP_CALL || (r.opcode == OP_BLOCK_COPY && static_cast<uint32_t>(r.operand) >= 17)) {
      for (int32_t k = 0; k < depth; ++k) rec[stack[k]].flags |= RF_SURVIVES;
      fn.calls = true;
    }
    if (props & (OPF_RESULT_INT | OPF_RESULT_FLOAT)) {
      // The fixed stack holds no more values than the registers could.
      if (depth == MAX_OPERAND_VALUES) {
        int32_t floats = 0;
        for (int32_t k = 0; k < depth; ++k) floats += rec[stack[k]].pushKind == KIND_FLOAT;
        tooDeep(floats + 1);
      }
      r.pushKind = (props & OPF_RESULT_INT) ? KIND_INT : KIND_FLOAT;
      stack[depth++] = i;
    }
  }
}

// Whether an instruction calls out of generated code (the link register is
// then lost, so its return address must be in the frame).
bool makesCall(const compileRecord_t& r) {
  return r.opcode == OP_CALL || (r.opcode == OP_BLOCK_COPY && static_cast<uint32_t>(r.operand) >= 17);
}

// These go through the stack temporary, which only a frame provides safely
// (nothing guarantees the memory below the stack pointer).
bool usesStackTemporary(const compileRecord_t& r) {
  return r.opcode == OP_ITOF || r.opcode == OP_FTOI || (r.flags & RF_CONVERT) ||
         (r.opcode == OP_LEAVE && r.producer[0] >= 0 && cs.records.data[r.producer[0]].pushKind == KIND_FLOAT);
}

// The register-stack depths after r has taken its operands.
void popOperands(const compileRecord_t* rec, const compileRecord_t& r, int32_t& ints, int32_t& floats) {
  for (int32_t k = 0; k < 2; ++k) {
    if (r.producer[k] < 0) continue;
    if (rec[r.producer[k]].pushKind == KIND_INT) {
      --ints;
    } else {
      --floats;
    }
  }
}

// Register-stack slots, the registers that must be saved, and the frame.
void depthPass(compileFunction_t& fn) {
  compileRecord_t* const rec = cs.records.data;
  int32_t intDepth = 0, floatDepth = 0, maxInt = 0, maxFloat = 0, survivingInts = 0, survivingFloats = 0;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    compileRecord_t& r = rec[i];
    const int32_t intsBefore = intDepth;
    popOperands(rec, r, intDepth, floatDepth);
    if (r.opcode == OP_CALL || (r.opcode == OP_BLOCK_COPY && static_cast<uint32_t>(r.operand) >= 17)) {
      survivingInts = intDepth > survivingInts ? intDepth : survivingInts;
      survivingFloats = floatDepth > survivingFloats ? floatDepth : survivingFloats;
    }
    // An inline block copy borrows the two integer registers above its operands.
    if (r.opcode == OP_BLOCK_COPY && static_cast<uint32_t>(r.operand) < 17) {
      maxInt = intsBefore + 2 > maxInt ? intsBefore + 2 : maxInt;
    }
    if (r.pushKind == KIND_INT) {
      r.pushSlot = static_cast<int8_t>(++intDepth);
      maxInt = intDepth > maxInt ? intDepth : maxInt;
    } else if (r.pushKind == KIND_FLOAT) {
      r.pushSlot = static_cast<int8_t>(++floatDepth);
      maxFloat = floatDepth > maxFloat ? floatDepth : maxFloat;
    }
    // Integer to float conversion borrows the float register above its result.
    if (r.opcode == OP_ITOF) {
      maxFloat = floatDepth + 1 > maxFloat ? floatDepth + 1 : maxFloat;
    }
    if (usesStackTemporary(r)) fn.usesTemp = true;
  }
  const int32_t savedGprs = survivingInts > maxInt - 8 ? survivingInts : maxInt - 8;
  const int32_t savedFprs = survivingFloats > maxFloat - 14 ? survivingFloats : maxFloat - 14;
  if (savedGprs > 8) compileError("vm_powerpc compiler error: Need more GPRs\n");
  if (savedFprs > 8) compileError("vm_powerpc compiler error: Need more FPRs\n");
  fn.savedGprs = savedGprs > 0 ? savedGprs : 0;
  fn.savedFprs = savedFprs > 0 ? savedFprs : 0;
  fn.maxInts = maxInt;
}

// The producer of operand k when no other way can bring the value; else -1.
int32_t straightProducer(const compileRecord_t& r, int32_t k) { return (r.joined >> k) & 1 ? -1 : r.producer[k]; }

int32_t gprOf(const compileFunction_t& fn, int32_t slot) {
  return slot <= fn.savedGprs ? 17 + fn.savedGprs - slot : 2 + slot - fn.savedGprs;
}

bool insideOwnFrame(int32_t offset, int32_t width);
int32_t accessWidth(int32_t opcode);

// The native frame: back chain and the callee's link-register word, the
// temporary, the saved general registers (the operand stack's, then the
// resident words'), then the saved float registers 8-aligned.
void layFrame(compileFunction_t& fn) {
  const int32_t gprs = fn.savedGprs + fn.residentSaved;
  if (fn.calls || fn.usesTemp || gprs || fn.savedFprs) {
    fn.fprSaveOffset = (16 + 4 * gprs + 7) & ~7;
    fn.frameSize = (fn.fprSaveOffset + 8 * fn.savedFprs + 15) & ~15;
  } else {
    fn.fprSaveOffset = 0;
    fn.frameSize = 0;
  }
}

// ---- Building the frame late ----
//
// The native frame keeps the return address, the stack temporary and the saved
// registers. A function builds it only on the ways that lead to an instruction
// needing it, so a recursion's leaf, and any early return that makes no call,
// returns without touching the native stack. Every instruction is reached
// either always with the frame built or always without: the frame is built on
// a fall-through from the one kind into the other, and on its own way in for a
// branch or constant jump (frameWayTo). A function with a jump through a
// register (it could land on either kind), or with resident words in saved
// registers (loaded right after the prologue), builds it at its start.

// The value an instruction's producer leaves, when known from constants alone
// on its straight line (the translator's trap jumps to ~0).
bool knownValue(int32_t p, int32_t depth, int32_t* value) {
  if (p < 0 || depth > 4) return false;
  const compileRecord_t& r = cs.records.data[p];
  if (r.opcode == OP_CONST && r.pushKind == KIND_INT) {
    *value = r.operand;
    return true;
  }
  int32_t inner = 0;
  if ((r.opcode == OP_NOT || r.opcode == OP_INEG) && knownValue(straightProducer(r, 0), depth + 1, &inner)) {
    *value = r.opcode == OP_NOT ? ~inner : static_cast<int32_t>(0u - static_cast<uint32_t>(inner));
    return true;
  }
  return false;
}

// Whether control may go from a branch or jump to `target` (otherwise it is a
// fault, which needs no frame).
bool entersInstruction(const compileFunction_t& fn, int32_t target) {
  return target >= fn.start && target < fn.end && cs.records.data[target].opcode != OP_PROLOGUE;
}

// A jump whose target the constant right before it gives, which translateJump
// takes as a direct branch (the constant is folded into it).
bool isConstantJump(int32_t i) {
  const compileRecord_t& r = cs.records.data[i];
  if (r.opcode != OP_JUMP || (r.flags & RF_TARGET) || r.producer[0] != i - 1) return false;
  const compileRecord_t& constant = cs.records.data[i - 1];
  return constant.opcode == OP_CONST && constant.pushKind == KIND_INT;
}

// Whether an instruction's words need the frame: a call (the return address)
// or the stack temporary.
bool needsFrame(const compileRecord_t& r) { return makesCall(r) || usesStackTemporary(r); }

// The integer and float values on the operand stack before each instruction of
// the function pops its operands, into cs.depths, read straight down as
// depthPass does; and the deepest stack (with the registers an inline copy
// borrows) where the frame is not built.
void stackDepths(const compileFunction_t& fn, int32_t* deepestInts, int32_t* deepestFloats) {
  const compileRecord_t* const rec = cs.records.data;
  cs.depths.reserve(2 * int64_t{fn.end - fn.start});
  int32_t ints = 0, floats = 0;
  *deepestInts = 0;
  *deepestFloats = 0;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    const compileRecord_t& r = rec[i];
    cs.depths.data[2 * (i - fn.start)] = ints;
    cs.depths.data[2 * (i - fn.start) + 1] = floats;
    // (The two registers above its operands.)
    const int32_t borrowed = r.opcode == OP_BLOCK_COPY ? ints + 2 : 0;
    popOperands(rec, r, ints, floats);
    if (r.pushKind == KIND_INT) ++ints;
    if (r.pushKind == KIND_FLOAT) ++floats;
    if (!(r.flags & RF_FRAME_BUILT)) {
      *deepestInts = std::max({*deepestInts, ints, borrowed});
      *deepestFloats = std::max(*deepestFloats, floats);
    }
  }
}

// Where a branch or jump may go (-1: nowhere, or not one).
int32_t transferTarget(const compileRecord_t& r) {
  int32_t target = -1;
  if (VM_IsBranch(r.opcode)) {
    target = r.operand;
  } else if (r.opcode == OP_JUMP && !knownValue(straightProducer(r, 0), 0, &target)) {
    target = -1;
  }
  return target;
}

bool prologueTestsSign(int32_t size);

void framePass(compileFunction_t& fn) {
  compileRecord_t* const rec = cs.records.data;
  fn.lateFrame = false;
  fn.lateStack = false;
  for (int32_t i = fn.start; i < fn.end; ++i) rec[i].flags &= static_cast<uint8_t>(~RF_FRAME_BUILT);
  fn.lateSlots = false;
  const bool moveSlots = fn.savedGprs > 0 || fn.savedFprs > 0;
  // Resident words in saved registers are loaded right after the prologue;
  // resident words in volatile ones would meet the moved slots.
  if (!fn.frameSize || fn.residentSaved || (moveSlots && fn.residents)) return;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    if (rec[i].opcode == OP_JUMP) {
      int32_t target = 0;
      if (!knownValue(straightProducer(rec[i], 0), 0, &target)) return;  // could land anywhere
    }
  }
  // Built where needed, and everywhere reachable from there.
  cs.pending.count = 0;
  auto mark = [&](int32_t k) {
    if (rec[k].flags & RF_FRAME_BUILT) return;
    rec[k].flags |= RF_FRAME_BUILT;
    cs.pending.push(k);
  };
  for (int32_t i = fn.start; i < fn.end; ++i) {
    if (needsFrame(rec[i])) mark(i);
  }
  while (cs.pending.count > 0) {
    const int32_t i = cs.pending.data[--cs.pending.count];
    const compileRecord_t& r = rec[i];
    const int32_t target = transferTarget(r);
    if (entersInstruction(fn, target)) mark(target);
    if (r.opcode != OP_LEAVE && r.opcode != OP_JUMP && i + 1 < fn.end) mark(i + 1);
  }
  // And back along the straight line to where a branch may land or one
  // leaves: one instruction's words may do its successors' work (a rotate, the
  // prologue's fused test) and so write their registers, but never across such
  // a point; the frame is then built where a block of code starts.
  for (int32_t i = fn.end - 2; i >= fn.start; --i) {
    const compileRecord_t& r = rec[i];
    if ((rec[i + 1].flags & RF_FRAME_BUILT) && !(rec[i + 1].flags & RF_TARGET) && !VM_IsBranch(r.opcode) &&
        r.opcode != OP_LEAVE && r.opcode != OP_JUMP) {
      rec[i].flags |= RF_FRAME_BUILT;
    }
  }
  if (rec[fn.start].flags & RF_FRAME_BUILT) return;  // built at the start as usual
  // A branch or a constant jump from where it is not built to where it is
  // goes through words that build it (frameWayTo); a jump through a register
  // lands on the target's own code, so there the frame is built at the start.
  // Where the slots move, no value may be on the stack from one kind to the
  // other, and the stack where the frame is not built must fit r3..r10 and
  // f0..f13.
  int32_t deepestInts = 0, deepestFloats = 0;
  stackDepths(fn, &deepestInts, &deepestFloats);
  bool fits = !moveSlots || (deepestInts <= 8 && deepestFloats <= 14);
  for (int32_t i = fn.start; i < fn.end && fits; ++i) {
    const compileRecord_t& r = rec[i];
    if (r.flags & RF_FRAME_BUILT) continue;
    const int32_t target = transferTarget(r);
    if (entersInstruction(fn, target) && (rec[target].flags & RF_FRAME_BUILT)) {
      // (A branch's operands are popped on the way: what lies under them stays.)
      const int32_t under = cs.depths.data[2 * (i - fn.start)] + cs.depths.data[2 * (i - fn.start) + 1] -
                            (r.producer[0] >= 0) - (r.producer[1] >= 0);
      fits = (VM_IsBranch(r.opcode) || isConstantJump(i)) && (!moveSlots || under == 0);
    }
    if (i + 1 < fn.end && (rec[i + 1].flags & RF_FRAME_BUILT) && r.opcode != OP_LEAVE && r.opcode != OP_JUMP &&
        moveSlots) {
      fits = fits && cs.depths.data[2 * (i + 1 - fn.start)] + cs.depths.data[2 * (i + 1 - fn.start) + 1] == 0;
    }
  }
  if (!fits) {
    for (int32_t k = fn.start; k < fn.end; ++k) rec[k].flags &= static_cast<uint8_t>(~RF_FRAME_BUILT);
    return;
  }
  fn.lateFrame = true;
  fn.lateSlots = moveSlots;
  // The stack pointer may stay where it is until the frame is built when the
  // prologue tests it by its sign (its test then reads a scratch copy, below),
  // every leave releases exactly the prologue's frame, no word is resident
  // (those are addressed from r25 on every way), the frame's offsets fit a
  // displacement from the caller's r25, and no way falls into the next
  // function (whose prologue moves on from this one's stack pointer).
  const int32_t size = rec[fn.start].operand;
  const int32_t last = rec[fn.end - 1].opcode;
  bool leavesMatch = true;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    if (rec[i].opcode == OP_LEAVE && rec[i].operand != size) leavesMatch = false;
  }
  fn.lateStack = leavesMatch && fn.residents == 0 && prologueTestsSign(size) && size <= 0x7fff &&
                 (last == OP_LEAVE || last == OP_JUMP || fn.end == cs.total);
}

bool frameBuiltAt(int32_t i) { return !cs.fn.lateFrame || (cs.records.data[i].flags & RF_FRAME_BUILT); }

// ---- A copy without the frame ----
//
// Code that both kinds of way reach runs with the frame on all of them
// (framePass), so a way that never calls still pays for building it when it
// meets code a calling way reaches too: an inlined recursion's early exits
// join its calling levels. Where that code is small, it gets a second copy
// for the ways without the frame. The copy covers what the start reaches
// without passing a block of code that needs the frame; it builds the frame
// where it meets one (on a fall-through, right there; on a branch or constant
// jump, on the way frameWayTo gives), and never returns to the first copy but
// where that code has no frame either. It is laid right after the code that
// falls into it, or after the function.

constexpr int32_t MAX_COPIED_INSTRUCTIONS = 256;
constexpr uint8_t COPY_NEEDS_FRAME = 1;  // in a block of code that needs the frame
constexpr uint8_t COPY_WITHOUT = 2;      // reached from the start without the frame

// Where control leaves the straight line after r (a block of code then starts).
bool endsBlock(const compileRecord_t& r) {
  return VM_IsBranch(r.opcode) || r.opcode == OP_LEAVE || r.opcode == OP_JUMP;
}

void copyPass(compileFunction_t& fn) {
  const compileRecord_t* const rec = cs.records.data;
  fn.copies = false;
  // Where the slots move, the copy would need the slot conditions of every
  // way it meets the frame on; and neither copy may fall into the next
  // function.
  const int32_t last = rec[fn.end - 1].opcode;
  if (!fn.lateFrame || fn.lateSlots || (last != OP_LEAVE && last != OP_JUMP)) return;
  const int32_t n = fn.end - fn.start;
  cs.copyMarks.reserve(n);
  cs.copyLabel.reserve(n);
  uint8_t* const marks = cs.copyMarks.data;
  std::memset(marks, 0, static_cast<size_t>(n));
  // The blocks needing the frame: each such instruction, back to where its
  // block starts (where framePass would build the frame).
  for (int32_t i = fn.start; i < fn.end; ++i) {
    if (!needsFrame(rec[i])) continue;
    int32_t k = i;
    marks[k - fn.start] |= COPY_NEEDS_FRAME;
    while (k > fn.start && !(rec[k].flags & RF_TARGET) && !endsBlock(rec[k - 1])) {
      --k;
      marks[k - fn.start] |= COPY_NEEDS_FRAME;
    }
  }
  if (marks[0] & COPY_NEEDS_FRAME) return;
  // What the start reaches without entering one of them.
  cs.pending.count = 0;
  auto visit = [&](int32_t k) {
    if (marks[k - fn.start]) return;
    marks[k - fn.start] = COPY_WITHOUT;
    cs.pending.push(k);
  };
  visit(fn.start);
  while (cs.pending.count > 0) {
    const int32_t i = cs.pending.data[--cs.pending.count];
    const int32_t target = transferTarget(rec[i]);
    if (entersInstruction(fn, target)) visit(target);
    if (rec[i].opcode != OP_LEAVE && rec[i].opcode != OP_JUMP && i + 1 < fn.end) visit(i + 1);
  }
  int32_t copied = 0;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    copied += (marks[i - fn.start] & COPY_WITHOUT) && frameBuiltAt(i);
  }
  if (copied == 0 || copied > MAX_COPIED_INSTRUCTIONS) return;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    cs.copyLabel.data[i - fn.start] = (marks[i - fn.start] & COPY_WITHOUT) && frameBuiltAt(i) ? newLabel() : -1;
  }
  fn.copies = true;
}

// The label of the copy of instruction i without the frame, or -1.
int32_t copyLabelOf(int32_t i) {
  if (!cs.fn.copies || i < cs.fn.start || i >= cs.fn.end) return -1;
  return cs.copyLabel.data[i - cs.fn.start];
}

// Whether the words being emitted run without the frame.
bool emittingWithoutFrame() {
  return cs.inCopy || (cs.currentOwner >= cs.fn.start && !frameBuiltAt(cs.currentOwner));
}

// What to add to a frame offset taken from r16 or r25 in the code being
// translated: less the prologue's size where the stack pointer has not moved.
int32_t stackBias() {
  if (!cs.fn.lateStack || !emittingWithoutFrame()) return 0;
  return -cs.records.data[cs.fn.start].operand;
}

// A frame offset (any 32-bit value a module gives) from the stack pointer as
// it stands, wrapping as the module's own address arithmetic does.
int32_t biasedOffset(int32_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(stackBias()));
}

// The label of the words that build the frame and branch to `target`, for a
// branch or jump from where the frame is not built (emitted after the function).
int32_t frameWayTo(int32_t target) {
  for (int32_t k = 0; k + 1 < cs.frameWays.count; k += 2) {
    if (cs.frameWays.data[k] == target) return cs.frameWays.data[k + 1];
  }
  const int32_t label = newLabel();
  cs.frameWays.push(target);
  cs.frameWays.push(label);
  return label;
}

// ---- Frame words resident in registers ----
//
// Where a function's frame addresses never escape (each is consumed at once as
// the address of a load or store at its fixed offset, or only compared), its
// hottest frame words live in free registers for the whole function: loaded
// after the prologue's checks, read and written there, and written back at
// every way out that returns. Memory may then be stale while the function runs,
// which only something addressing the frame from elsewhere could see: a callee
// reaching above its own frame at fixed offsets (its parameters, and a system
// call's block) is counted, and words it can reach stay in memory; a wild
// pointer into the stack may read a stale word, which stays inside the image.

// Syscall blocks start 4 bytes above the caller's stack pointer.
constexpr int32_t SYSCALL_REACH = 4 + 4 * VM_SYSCALL_BLOCK_WORDS;
// A word is worth a register when accessed in a loop without calls at least once
// (16 a loop level) or this often in straight-line code.
constexpr int32_t RESIDENT_MIN_WEIGHT = 16;
constexpr int32_t LOOP_WEIGHT = 16;

bool isRead(int32_t opcode) { return opcode == OP_READ8 || opcode == OP_READ16 || opcode == OP_READ32; }
bool isWrite(int32_t opcode) { return opcode == OP_WRITE8 || opcode == OP_WRITE16 || opcode == OP_WRITE32; }

// Per function start: how far above its own frame a function's fixed-offset
// frame accesses reach into its caller's (a block copy anywhere in it widens each
// by its size; a function without a prologue works in its caller's frame).
// Also whether the module's frames nest.
void callerReachPass() {
  const compileRecord_t* const rec = cs.records.data;
  cs.callerReach.reserve(cs.total);
  cs.callerReach.count = cs.total;
  cs.widestCallerReach = 0;
  cs.framesNest = true;
  int32_t start = 0;
  for (int32_t i = 1; i <= cs.total; ++i) {
    if (i < cs.total && !(rec[i].flags & RF_FUNCTION)) continue;
    const int32_t reserved = rec[start].opcode == OP_PROLOGUE ? rec[start].operand : 0;
    if (reserved < 0) cs.framesNest = false;
    for (int32_t k = start; k < i; ++k) {
      if (rec[k].opcode == OP_LEAVE && rec[k].operand != reserved) cs.framesNest = false;
    }
    int64_t reach = 0;
    int64_t widest = 4;
    for (int32_t k = start; k < i; ++k) {
      if (rec[k].opcode == OP_BLOCK_COPY) widest = std::max<int64_t>(widest, static_cast<uint32_t>(rec[k].operand));
    }
    const bool prologue = rec[start].opcode == OP_PROLOGUE && rec[start].operand >= 0;
    const int64_t frame = prologue ? rec[start].operand : 0;
    for (int32_t k = start; k < i && prologue; ++k) {
      if (rec[k].opcode != OP_FRAME_ADDR && rec[k].opcode != OP_PUT_ARG) continue;
      const int64_t y = rec[k].operand;
      // Outside the image's span an offset wraps through the mask to anywhere.
      if (y < 0 || y > static_cast<int64_t>(cs.mask)) {
        reach = INT32_MAX;
        break;
      }
      const int64_t extent = rec[k].opcode == OP_PUT_ARG ? 4 : widest;
      reach = std::max(reach, y + extent - frame);
    }
    const int32_t value = prologue ? static_cast<int32_t>(std::min<int64_t>(reach, INT32_MAX)) : INT32_MAX;
    cs.callerReach.data[start] = value;
    cs.widestCallerReach = std::max(cs.widestCallerReach, value);
    start = i;
  }
}

// The bytes of this function's frame, from its stack pointer up, that its calls
// may reach.
int32_t calleesReach(const compileFunction_t& fn) {
  const compileRecord_t* const rec = cs.records.data;
  int32_t reach = 0;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    // (An engine block copy copies only what its operands name.)
    if (rec[i].opcode != OP_CALL) continue;
    const int32_t p = straightProducer(rec[i], 0);
    if (p >= 0 && rec[p].opcode == OP_CONST) {
      const int32_t target = rec[p].operand;
      if (target < 0) {
        reach = std::max(reach, SYSCALL_REACH);
      } else if (isFunctionStart(target)) {
        reach = std::max(reach, cs.callerReach.data[target]);
      }
    } else {
      reach = std::max({reach, SYSCALL_REACH, cs.widestCallerReach});
    }
  }
  return reach;
}

// ---- The first parameter in a register ----
//
// A call passes its arguments in the caller's frame, so the callee's first
// act, reading its first parameter, waits on the store the caller has just
// made. A function that reads it first of all also has a second entry, right
// after its first words load that word into r3: a call to it from where the
// word is known to be in a register (just stored there) enters there with r3
// set. The load comes before the prologue's tests, which only a word inside
// the image allows: while frames nest, every caller's stack pointer has
// VM_Call's frame of image above it (directFrameAccess).

// Where the straight line from a function's start (through translated C's
// stack test after its prologue, when that test fuses with it and nothing else
// leads to its target) first goes on, if that reads the first parameter; else -1.
int32_t firstParameterRead(int32_t start, int32_t end) {
  const compileRecord_t* const rec = cs.records.data;
  const compileRecord_t& head = rec[start];
  if (head.opcode != OP_PROLOGUE || head.operand < 0 || head.operand > INT32_MAX - 8 || !cs.framesNest ||
      cs.maskIsZero || cs.mask > 0x7fffffffu) {
    return -1;
  }
  int32_t at = start + 1;
  const bool fused = start + 3 < end && rec[start + 1].opcode == OP_FRAME_ADDR && rec[start + 1].operand == 0 &&
                     rec[start + 2].opcode == OP_CONST && rec[start + 2].operand > 0 &&
                     rec[start + 3].opcode == OP_BR_GEU && !(rec[start + 1].flags & RF_TARGET) &&
                     !(rec[start + 2].flags & RF_TARGET) && !(rec[start + 3].flags & RF_TARGET);
  if (fused) {
    at = rec[start + 3].operand;
    if (at <= start + 3 || at >= end || (rec[at - 1].opcode != OP_LEAVE && rec[at - 1].opcode != OP_JUMP)) return -1;
    for (int32_t k = start + 4; k < end; ++k) {
      if (VM_IsBranch(rec[k].opcode) && rec[k].operand == at) return -1;
      if (rec[k].opcode != OP_JUMP) continue;
      // A jump that is not itself a target takes what the instruction before
      // it leaves: a constant, or translated C's trap (not or minus a constant).
      if (rec[k].flags & RF_TARGET) return -1;
      uint32_t target = static_cast<uint32_t>(rec[k - 1].operand);
      if (rec[k - 1].opcode != OP_CONST) {
        const int32_t unary = rec[k - 1].opcode;
        if ((unary != OP_NOT && unary != OP_INEG) || k - 2 <= start + 3 || rec[k - 2].opcode != OP_CONST ||
            (rec[k - 1].flags & RF_TARGET)) {
          return -1;
        }
        const uint32_t value = static_cast<uint32_t>(rec[k - 2].operand);
        target = unary == OP_NOT ? ~value : 0u - value;
      }
      if (target == static_cast<uint32_t>(at)) return -1;
    }
  } else if (at < end && (rec[at].flags & RF_TARGET)) {
    return -1;
  }
  if (at + 1 >= end || rec[at].opcode != OP_FRAME_ADDR || rec[at].operand != head.operand + 8 ||
      rec[at + 1].opcode != OP_READ32 || (rec[at + 1].flags & RF_TARGET)) {
    return -1;
  }
  return at;
}

void argumentEntryPass() {
  cs.argumentEntry.reserve(cs.total);
  cs.argumentEntry.count = cs.total;
  int32_t start = 0;
  for (int32_t i = 1; i <= cs.total; ++i) {
    if (i < cs.total && !(cs.records.data[i].flags & RF_FUNCTION)) continue;
    cs.argumentEntry.data[start] = firstParameterRead(start, i) >= 0 ? newLabel() : -1;
    for (int32_t k = start + 1; k < i; ++k) cs.argumentEntry.data[k] = -1;
    start = i;
  }
}

// Whether the 4-byte word at x and the access at y of `width` bytes share a
// byte in the masked image.
bool overlapsWord(int32_t x, int32_t y, int32_t width) {
  const uint32_t after = (static_cast<uint32_t>(y) - static_cast<uint32_t>(x)) & cs.mask;
  const uint32_t before = (static_cast<uint32_t>(x) - static_cast<uint32_t>(y)) & cs.mask;
  return after < 4 || before < static_cast<uint32_t>(width);
}

void residentPass(compileFunction_t& fn) {
  compileRecord_t* const rec = cs.records.data;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    rec[i].consumer = -1;
    rec[i].frameReg = 0;
    rec[i].direct = 0;
    rec[i].intoReg = 0;
  }
  const compileRecord_t& head = rec[fn.start];
  if (head.opcode != OP_PROLOGUE || head.operand <= 0 || cs.maskIsZero || cs.mask > 0x7fffffffu) return;

  // Every frame address must be consumed at once as an address, or compared,
  // by a consumer no other way reaches with another value.
  for (int32_t i = fn.start; i < fn.end; ++i) {
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t p = rec[i].producer[k];
      if (p < 0) continue;
      rec[p].consumer = i;
      if (rec[p].opcode != OP_FRAME_ADDR) continue;
      if ((rec[i].joined >> k) & 1) return;
      const int32_t opcode = rec[i].opcode;
      const bool asAddress = (isRead(opcode) && k == 0) || (isWrite(opcode) && k == 1);
      if (!asAddress && !VM_IsBranch(opcode)) return;
    }
  }
  for (int32_t i = fn.start; i < fn.end; ++i) {
    if (rec[i].opcode == OP_FRAME_ADDR && rec[i].consumer < 0) return;
  }

  // Loop levels without calls, by instruction: a backward branch or constant
  // jump over a range that makes no call.
  const int32_t n = fn.end - fn.start;
  cs.scratch.reserve(2 * (int64_t{n} + 1));
  int32_t* const callsBefore = cs.scratch.data;
  int32_t* const level = cs.scratch.data + n + 1;
  callsBefore[0] = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t opcode = rec[fn.start + k].opcode;
    const bool calls = opcode == OP_CALL || (opcode == OP_BLOCK_COPY && static_cast<uint32_t>(rec[fn.start + k].operand) >= 17);
    callsBefore[k + 1] = callsBefore[k] + (calls ? 1 : 0);
  }
  std::memset(level, 0, sizeof(int32_t) * (static_cast<size_t>(n) + 1));
  for (int32_t b = fn.start; b < fn.end; ++b) {
    int32_t target = -1;
    if (VM_IsBranch(rec[b].opcode)) {
      target = rec[b].operand;
    } else if (rec[b].opcode == OP_JUMP && b > fn.start && rec[b].producer[0] == b - 1 && rec[b - 1].opcode == OP_CONST) {
      target = rec[b - 1].operand;
    }
    if (target < fn.start || target > b) continue;
    if (callsBefore[b + 1 - fn.start] != callsBefore[target - fn.start]) continue;
    level[target - fn.start]++;
    level[b + 1 - fn.start]--;
  }
  for (int32_t k = 1; k <= n; ++k) level[k] += level[k - 1];

  // Every fixed-offset access.
  cs.accesses.count = 0;
  auto weightOf = [&](int32_t record) {
    const int32_t depth = std::min(level[record - fn.start], 3);
    return depth > 0 ? LOOP_WEIGHT * depth : 1;
  };
  for (int32_t i = fn.start; i < fn.end; ++i) {
    const compileRecord_t& r = rec[i];
    if (r.opcode == OP_PUT_ARG) {
      cs.accesses.push(frameAccess_t{r.operand, 4, i, -1, weightOf(i), true});
    } else if (r.opcode == OP_FRAME_ADDR && !VM_IsBranch(rec[r.consumer].opcode)) {
      const compileRecord_t& c = rec[r.consumer];
      const int32_t width = accessWidth(c.opcode);
      cs.accesses.push(frameAccess_t{r.operand, width, r.consumer, i, weightOf(r.consumer), width == 4});
    }
  }
  frameAccess_t* const all = cs.accesses.data;
  const int32_t count = cs.accesses.count;
  if (count == 0) return;
  std::sort(all, all + count, [](const frameAccess_t& a, const frameAccess_t& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.record < b.record;
  });

  // Candidates: every access at the offset exact, inside the frame, beyond the
  // callees' reach, worth a register; the heaviest first.
  const int32_t reach = fn.calls ? calleesReach(fn) : 0;
  struct candidate_t {
    int32_t offset, weight;
  };
  constexpr int32_t MAX_CANDIDATES = MAX_RESIDENTS * 4;
  candidate_t best[MAX_CANDIDATES];
  int32_t candidates = 0;
  for (int32_t k = 0; k < count;) {
    int32_t next = k;
    int32_t weight = 0;
    bool exact = true;
    while (next < count && all[next].offset == all[k].offset) {
      weight += all[next].weight;
      exact = exact && all[next].exact;
      ++next;
    }
    const int32_t x = all[k].offset;
    const bool full = candidates == MAX_CANDIDATES;
    if (exact && weight >= RESIDENT_MIN_WEIGHT && insideOwnFrame(x, 4) && x <= 0x7fff - 4 && x >= reach &&
        !(full && weight <= best[MAX_CANDIDATES - 1].weight)) {
      // The heaviest few, in order.
      int32_t at = full ? MAX_CANDIDATES - 1 : candidates++;
      while (at > 0 && best[at - 1].weight < weight) {
        best[at] = best[at - 1];
        --at;
      }
      best[at] = candidate_t{x, weight};
    }
    k = next;
  }

  // Registers: free volatile slot registers in a function that makes no call,
  // then the non-volatile ones the operand stack leaves free.
  uint8_t pool[MAX_RESIDENTS];
  int32_t free = 0;
  if (!fn.calls) {
    for (int32_t slot = fn.maxInts + 1; slot <= fn.savedGprs + 8; ++slot) pool[free++] = static_cast<uint8_t>(gprOf(fn, slot));
  }
  for (int32_t reg = 17 + fn.savedGprs; reg <= 24; ++reg) pool[free++] = static_cast<uint8_t>(reg);
  for (int32_t reg = 28; reg <= 31; ++reg) pool[free++] = static_cast<uint8_t>(reg);

  for (int32_t c = 0; c < candidates && fn.residents < free; ++c) {
    const int32_t x = best[c].offset;
    bool alone = true;
    for (int32_t k = 0; k < count && alone; ++k) {
      alone = all[k].offset == x || !overlapsWord(x, all[k].offset, all[k].width);
    }
    if (!alone) continue;
    const uint8_t reg = pool[fn.residents];
    bool written = false;
    for (int32_t k = 0; k < count; ++k) {
      if (all[k].offset != x) continue;
      rec[all[k].record].frameReg = reg;
      if (all[k].address >= 0) rec[all[k].address].frameReg = reg;
      written = written || rec[all[k].record].opcode != OP_READ32;
    }
    fn.residentOffset[fn.residents] = x;
    fn.residentReg[fn.residents] = reg;
    fn.residentWritten[fn.residents] = written;
    if (reg >= 17) fn.residentSavedReg[fn.residentSaved++] = reg;
    ++fn.residents;
  }

  // A read whose value its consumer takes straight away (no store to the word
  // and no branch target between) needs no copy into its slot register; a
  // block copy uses its operands' registers as scratch, so it gets copies.
  // The consumer is only the one the straight line reaches: a branch or jump
  // between may carry the value on the operand stack to a join, where code
  // takes it from its slot (a select keeps its first value that way), so the
  // span must also have no way out.
  constexpr int32_t DIRECT_SPAN = 64;
  for (int32_t i = fn.start; i < fn.end; ++i) {
    compileRecord_t& r = rec[i];
    if (r.opcode != OP_READ32 || !r.frameReg || r.pushKind != KIND_INT) continue;
    const int32_t u = r.consumer;
    if (u <= i || u - i > DIRECT_SPAN || rec[u].opcode == OP_BLOCK_COPY) continue;
    bool clear = true;
    for (int32_t k = i + 1; k <= u && clear; ++k) {
      if (rec[k].flags & RF_TARGET) clear = false;
      if (k < u && (VM_IsBranch(rec[k].opcode) || rec[k].opcode == OP_JUMP)) clear = false;
      if (k < u && rec[k].frameReg == r.frameReg && rec[k].opcode != OP_READ32 && rec[k].opcode != OP_FRAME_ADDR) {
        clear = false;
      }
    }
    r.direct = clear ? 1 : 0;
  }

  // An integer stored into a resident word right after it is computed is
  // computed into the word's register (every translation writes its result
  // after its last read of an operand).
  for (int32_t i = fn.start + 1; i < fn.end; ++i) {
    const compileRecord_t& r = rec[i];
    if (!r.frameReg || (r.opcode != OP_PUT_ARG && r.opcode != OP_WRITE32) || (r.flags & RF_TARGET)) continue;
    compileRecord_t& value = rec[i - 1];
    if (r.producer[0] != i - 1 || value.pushKind != KIND_INT || value.direct || value.opcode == OP_CONST ||
        value.opcode == OP_PUSH_SLOT) {
      continue;
    }
    value.intoReg = r.frameReg;
  }
}

int32_t gpr(int32_t slot) { return cs.volatileSlots ? 2 + slot : gprOf(cs.fn, slot); }
int32_t fpr(int32_t slot) {
  if (cs.volatileSlots) return slot - 1;
  return slot <= cs.fn.savedFprs ? 14 + cs.fn.savedFprs - slot : slot - cs.fn.savedFprs - 1;
}

// ==== 5. Translation ====

// A popped operand as the translation sees it.
struct operand_t {
  bool isConst;   // a constant folded into this instruction
  int32_t value;  // the constant
  int32_t reg;    // its register (the constant's slot register when folded)
  int32_t slot;   // its register-stack slot
  uint8_t kind;
};

operand_t operandOf(const compileRecord_t& r, int32_t which) {
  const int32_t p = r.producer[which];
  if (p < 0) return operand_t{false, 0, 0, 0, KIND_NONE};
  const compileRecord_t& producer = cs.records.data[p];
  const int32_t reg = producer.direct ? producer.frameReg
                     : producer.intoReg ? producer.intoReg
                     : producer.pushKind == KIND_FLOAT ? fpr(producer.pushSlot)
                                                        : gpr(producer.pushSlot);
  return operand_t{(producer.flags & RF_FOLDED) != 0, producer.operand, reg, producer.pushSlot, producer.pushKind};
}

int32_t resultReg(const compileRecord_t& r) {
  if (r.intoReg) return r.intoReg;
  return r.pushKind == KIND_FLOAT ? fpr(r.pushSlot) : gpr(r.pushSlot);
}

// A folded constant that this instruction has no immediate form for goes into
// the register its slot would have had.
void materialize(operand_t& o) {
  if (o.isConst) {
    loadConstant(o.reg, o.value);
    o.isConst = false;
  }
}

int32_t poolIndexOf(int32_t bits) {
  // Open addressing over a table kept at least twice the pool's size.
  if (cs.poolHash.capacity == 0 || (cs.pool.count + 1) * 2 > cs.poolHash.count) {
    const int32_t size = cs.poolHash.count ? cs.poolHash.count * 2 : 64;
    cs.poolHash.release();
    cs.poolHash.reserve(size);
    cs.poolHash.count = size;
    std::memset(cs.poolHash.data, 0, sizeof(int32_t) * static_cast<size_t>(size));
    for (int32_t k = 0; k < cs.pool.count; ++k) {
      uint32_t h = (static_cast<uint32_t>(cs.pool.data[k]) * 2654435761u) & static_cast<uint32_t>(size - 1);
      while (cs.poolHash.data[h]) h = (h + 1) & static_cast<uint32_t>(size - 1);
      cs.poolHash.data[h] = k + 1;
    }
  }
  const uint32_t sizeMask = static_cast<uint32_t>(cs.poolHash.count - 1);
  uint32_t h = (static_cast<uint32_t>(bits) * 2654435761u) & sizeMask;
  while (cs.poolHash.data[h]) {
    const int32_t k = cs.poolHash.data[h] - 1;
    if (cs.pool.data[k] == bits) return k;
    h = (h + 1) & sizeMask;
  }
  const int32_t k = cs.pool.push(bits);
  cs.poolHash.data[h] = k + 1;
  return k;
}

// The float constant bits into fpr `reg`, from the pool after the header.
void loadPooledFloat(int32_t reg, int32_t bits) {
  const int32_t offset = 4 * COMPILED_HEADER_WORDS + 4 * poolIndexOf(bits);
  if (fitsSigned16(offset)) {
    op(PPC_LFS, {reg, offset, R_IMAGE});
  } else {
    const uint32_t u = static_cast<uint32_t>(offset);
    op(PPC_ADDIS, {R11, R_IMAGE, static_cast<int16_t>((u + 0x8000u) >> 16)});
    op(PPC_LFS, {reg, static_cast<int16_t>(u & 0xffffu), R11});
  }
}

// r16 against the highest value the interpreter lets the stack pointer take.
void checkStackPointer(compiledFault_t fault) {
  const uint32_t top = cs.mask + 1;
  if (top <= 0xffffu) {
    op(PPC_CMPLWI, {CR7, R_STACK, static_cast<int32_t>(top)});
  } else {
    op(PPC_LWZ, {R11, prefixOffset(offsetof(compiledPrefix_t, stackTop)), R_IMAGE});
    op(PPC_CMPLW, {CR7, R_STACK, R11});
  }
  branchToFault(fault, BO_TRUE, BI_GT);
}

void emitFrameSetup() {
  const compileFunction_t& fn = cs.fn;
  if (!fn.frameSize) return;
  if (fn.lateStack) {
    const int32_t size = cs.records.data[fn.start].operand;
    addConstant(R_STACK, R_STACK, -size);
    addConstant(R_FRAME, R_FRAME, -size);
  }
  if (fn.calls) op(PPC_MFLR, {R0});
  op(PPC_STWU, {R1, -fn.frameSize, R1});
  if (fn.calls) op(PPC_STW, {R0, fn.frameSize + 4, R1});
  for (int32_t k = 0; k < fn.savedGprs; ++k) op(PPC_STW, {17 + k, 16 + 4 * k, R1});
  for (int32_t k = 0; k < fn.residentSaved; ++k) {
    op(PPC_STW, {fn.residentSavedReg[k], 16 + 4 * (fn.savedGprs + k), R1});
  }
  for (int32_t k = 0; k < fn.savedFprs; ++k) op(PPC_STFD, {14 + k, fn.fprSaveOffset + 8 * k, R1});
  // Recursion that the module's own stack would allow could still exhaust the
  // native one: every frame is checked against the limit of this run, a leaf's
  // too, so that no frame relies on its caller's margin. (No frame is built but
  // by a call: a branch or jump to a function's first instruction is a fault.)
  op(PPC_CMPLW, {CR7, R1, R_NATIVE_LIMIT});
  branchToFault(COMPILED_FAULT_NATIVE_STACK, BO_TRUE, BI_LT);
}

// The resident words from the frame, once the prologue's checks have passed
// (the frame then lies inside the image), and back into it before a return.
// Of those, only the ones that the straight-line code from `from` may read
// before writing them (ended by a branch target, a branch, a jump or a return:
// a return would store the others back); all when `from` is not in the function.
void emitResidentLoads(int32_t from = -1) {
  const compileFunction_t& fn = cs.fn;
  bool needed[MAX_RESIDENTS];
  bool settled[MAX_RESIDENTS] = {};
  for (int32_t k = 0; k < fn.residents; ++k) needed[k] = true;
  if (from > fn.start && from < fn.end) {
    for (int32_t i = from; i < fn.end; ++i) {
      const compileRecord_t& r = cs.records.data[i];
      if (i != from && (r.flags & RF_TARGET)) break;
      if (VM_IsBranch(r.opcode) || r.opcode == OP_JUMP || r.opcode == OP_LEAVE || r.opcode == OP_PROLOGUE) break;
      if (!r.frameReg || r.opcode == OP_FRAME_ADDR) continue;
      for (int32_t k = 0; k < fn.residents; ++k) {
        if (fn.residentReg[k] != r.frameReg || settled[k]) continue;
        settled[k] = true;
        needed[k] = r.opcode == OP_READ32;
      }
    }
  }
  for (int32_t k = 0; k < fn.residents; ++k) {
    if (needed[k]) op(PPC_LWZ, {fn.residentReg[k], fn.residentOffset[k], R_FRAME});
  }
}
void emitResidentStores() {
  for (int32_t k = 0; k < cs.fn.residents; ++k) {
    if (cs.fn.residentWritten[k]) op(PPC_STW, {cs.fn.residentReg[k], cs.fn.residentOffset[k], R_FRAME});
  }
}

bool isResidentReg(int32_t reg) {
  for (int32_t k = 0; k < cs.fn.residents; ++k) {
    if (cs.fn.residentReg[k] == reg) return true;
  }
  return false;
}

// Restores what the frame saved and releases it; the link register holds the
// return address again.
void emitFrameRelease(int32_t at) {
  const compileFunction_t& fn = cs.fn;
  if (!fn.frameSize || cs.inCopy || !frameBuiltAt(at)) return;
  for (int32_t k = 0; k < fn.savedGprs; ++k) op(PPC_LWZ, {17 + k, 16 + 4 * k, R1});
  for (int32_t k = 0; k < fn.residentSaved; ++k) {
    op(PPC_LWZ, {fn.residentSavedReg[k], 16 + 4 * (fn.savedGprs + k), R1});
  }
  for (int32_t k = 0; k < fn.savedFprs; ++k) op(PPC_LFD, {14 + k, fn.fprSaveOffset + 8 * k, R1});
  if (fn.calls) {
    op(PPC_LWZ, {R0, fn.frameSize + 4, R1});
    op(PPC_MTLR, {R0});
  }
  op(PPC_ADDI, {R1, R1, fn.frameSize});
}

// A conditional branch to bytecode instruction `target`, or to a fault when the
// target lies in another function (the frames would not match).
void branchToInstruction(pieceBranch_t kind, int32_t target, uint8_t bo, uint8_t bi) {
  if (target < 0 || target >= cs.total) {
    compileError("vm_powerpc compiler error: No instruction to jump to\n");
  }
  // An OP_PROLOGUE reached other than by a call would build its frames again,
  // and a return would then leave the extra native frames behind; the
  // interpreter refuses such a transfer too.
  if (cs.records.data[target].opcode == OP_PROLOGUE) {
    branchToFault(COMPILED_FAULT_ENTERS_START, bo, bi);
    return;
  }
  if (cs.records.data[target].function != cs.fn.start) {
    branchToFault(COMPILED_FAULT_LEAVES_FUNCTION, bo, bi);
    return;
  }
  if (emittingWithoutFrame()) {
    const int32_t copy = copyLabelOf(target);
    if (copy >= 0) {
      emitBranch(kind, copy, true, bo, bi);
      return;
    }
    if (frameBuiltAt(target)) {
      emitBranch(kind, frameWayTo(target), true, bo, bi);
      return;
    }
  }
  emitBranch(kind, target, false, bo, bi);
}

// A system call: target in r3 already unless given as a constant.
void emitSystemCall(bool constantTarget, int32_t target) {
  op(PPC_LWZ, {R0, static_cast<int32_t>(offsetof(compiledImageHeader_t, syscallEntry)), R_IMAGE});
  if (constantTarget) loadConstant(R3, target);
  op(PPC_MR, {R4, R_STACK});
  op(PPC_MTCTR, {R0});
  op(PPC_BCTRL, {});
}

void translateCall(const compileRecord_t& r, operand_t t) {
  if (t.isConst) {
    const int32_t target = t.value;
    if (target < 0) {
      emitSystemCall(true, target);
    } else if (target >= cs.total) {
      branchToFault(COMPILED_FAULT_CALL_RANGE);
    } else if (!isFunctionStart(target)) {
      branchToFault(COMPILED_FAULT_CALL_NOT_FUNCTION);
    } else {
      // The callee's first parameter is this frame's word at 8.
      const int32_t entry = cs.argumentEntry.data[target];
      const int32_t holder = entry >= 0 ? registerHoldingFrameWord(8) : -1;
      if (holder >= 0) {
        if (holder != R3) op(PPC_MR, {R3, holder});
        emitBranch(PIECE_CALL, entry, true);
      } else {
        emitBranch(PIECE_CALL, target, false);
      }
    }
  } else {
    const int32_t system = newLabel();
    const int32_t done = newLabel();
    op(PPC_CMPWI, {CR7, t.reg, 0});
    emitBranch(PIECE_CONDITIONAL, system, true, BO_TRUE, BI_LT);
    compareUnsigned(t.reg, static_cast<uint32_t>(cs.total));
    branchToFault(COMPILED_FAULT_CALL_RANGE, BO_FALSE, BI_LT);
    // Through the call table: function starts, and a fault for everything else.
    op(PPC_RLWINM, {R0, t.reg, 2, 0, 29});
    op(PPC_LWZ, {R11, prefixOffset(offsetof(compiledPrefix_t, callTableAddress)), R_IMAGE});
    op(PPC_LWZX, {R0, R11, R0});
    op(PPC_MTCTR, {R0});
    op(PPC_BCTRL, {});
    emitBranch(PIECE_BRANCH, done, true);
    bindLabel(system);
    if (t.reg != R3) op(PPC_MR, {R3, t.reg});
    emitSystemCall(false, 0);
    bindLabel(done);
  }
  if (r.flags & RF_CONVERT) {
    op(PPC_STW, {R3, TEMP_OFFSET, R1});
    op(PPC_LFS, {resultReg(r), TEMP_OFFSET, R1});
  } else if (resultReg(r) != R3) {
    op(PPC_MR, {resultReg(r), R3});
  }
}

void translateJump(const compileRecord_t& r, operand_t t) {
  const compileFunction_t& fn = cs.fn;
  if (t.isConst) {
    if (static_cast<uint32_t>(t.value) >= static_cast<uint32_t>(cs.total)) {
      branchToFault(COMPILED_FAULT_JUMP_RANGE);
    } else {
      branchToInstruction(PIECE_BRANCH, t.value, BO_ALWAYS, 0);
    }
    return;
  }
  // The translator's traps jump to ~0: the range test would always fail, and
  // a function without a jump through the table is entered only where its
  // branches, calls and labels say (threadBranches).
  int32_t known = 0;
  if (knownValue(straightProducer(r, 0), 0, &known) &&
      static_cast<uint32_t>(known) >= static_cast<uint32_t>(cs.total)) {
    branchToFault(COMPILED_FAULT_JUMP_RANGE);
    return;
  }
  cs.jumpsByTable.data[fn.start] = 1;
  compareUnsigned(t.reg, static_cast<uint32_t>(cs.total));
  branchToFault(COMPILED_FAULT_JUMP_RANGE, BO_FALSE, BI_LT);
  if (fn.start != 0 || fn.end != cs.total) {
    addConstant(R11, t.reg, -fn.start);
    compareUnsigned(R11, static_cast<uint32_t>(fn.end - fn.start));
    branchToFault(COMPILED_FAULT_LEAVES_FUNCTION, BO_FALSE, BI_LT);
  }
  // Inside the function only its first instruction can be an OP_PROLOGUE.
  if (cs.records.data[fn.start].opcode == OP_PROLOGUE) {
    compareUnsigned(t.reg, static_cast<uint32_t>(fn.start));
    branchToFault(COMPILED_FAULT_ENTERS_START, BO_TRUE, BI_EQ);
  }
  op(PPC_RLWINM, {R0, t.reg, 2, 0, 29});
  op(PPC_LWZ, {R11, static_cast<int32_t>(offsetof(compiledImageHeader_t, instructionTableAddress)), R_IMAGE});
  op(PPC_LWZX, {R0, R11, R0});
  op(PPC_MTCTR, {R0});
  op(PPC_BCTR, {});
}

void translateBranch(const compileRecord_t& r, operand_t t, operand_t s) {
  const int32_t opcode = r.opcode;
  if (opcode >= OP_BR_EQF) {
    op(PPC_FCMPU, {CR7, s.reg, t.reg});
  } else {
    const bool isUnsigned = opcode >= OP_BR_LTU;
    const bool equality = opcode == OP_BR_EQ || opcode == OP_BR_NE;
    const uint32_t u = static_cast<uint32_t>(t.value);
    if (t.isConst && (equality || !isUnsigned) && fitsSigned16(t.value)) {
      op(PPC_CMPWI, {CR7, s.reg, t.value});
    } else if (t.isConst && (equality || isUnsigned) && u <= 0xffffu) {
      op(PPC_CMPLWI, {CR7, s.reg, static_cast<int32_t>(u)});
    } else {
      if (t.isConst) {
        loadConstant(R0, t.value);
        t.reg = R0;
      }
      op(isUnsigned ? PPC_CMPLW : PPC_CMPW, {CR7, s.reg, t.reg});
    }
  }
  uint8_t bo = BO_TRUE, bi = BI_EQ;
  switch (opcode) {
    case OP_BR_EQ: case OP_BR_EQF: bo = BO_TRUE; bi = BI_EQ; break;
    case OP_BR_NE: case OP_BR_NEF: bo = BO_FALSE; bi = BI_EQ; break;
    case OP_BR_LTS: case OP_BR_LTU: case OP_BR_LTF: bo = BO_TRUE; bi = BI_LT; break;
    case OP_BR_LES: case OP_BR_LEU: bo = BO_FALSE; bi = BI_GT; break;
    case OP_BR_GTS: case OP_BR_GTU: case OP_BR_GTF: bo = BO_TRUE; bi = BI_GT; break;
    case OP_BR_GES: case OP_BR_GEU: bo = BO_FALSE; bi = BI_LT; break;
    // "Not greater" would be true for unordered operands too: a NaN must not
    // branch, so less-or-equal is less, then equal (and the same for greater).
    case OP_BR_LEF: bo = BO_TRUE; bi = BI_LT; break;
    case OP_BR_GEF: bo = BO_TRUE; bi = BI_GT; break;
    default: break;
  }
  branchToInstruction(PIECE_CONDITIONAL, r.operand, bo, bi);
  if (opcode == OP_BR_LEF || opcode == OP_BR_GEF) {
    branchToInstruction(PIECE_CONDITIONAL, r.operand, BO_TRUE, BI_EQ);
  }
}

// Word by word, then a 16-bit and an 8-bit tail, every load before the first
// store so that overlapping ranges behave as in the engine's block copy. The
// ranges are tested as the block copy tests them.
void translateInlineCopy(uint32_t count, operand_t t, operand_t s) {
  if (count > cs.mask) {
    branchToFault(COMPILED_FAULT_BLOCK_COPY);
    return;
  }
  const uint32_t limit = cs.mask - count;
  compareUnsigned(s.reg, limit);
  branchToFault(COMPILED_FAULT_BLOCK_COPY, BO_TRUE, BI_GT);
  compareUnsigned(t.reg, limit);
  branchToFault(COMPILED_FAULT_BLOCK_COPY, BO_TRUE, BI_GT);
  if (count == 0) return;
  op(PPC_ADD, {R11, R_DATA, t.reg});
  op(PPC_ADD, {R12, R_DATA, s.reg});
  // The operands' registers are free once the addresses are formed; the two
  // slots above them were kept free by the depth pass.
  const int32_t data[5] = {R0, t.reg, s.reg, gpr(t.slot + 1), gpr(t.slot + 2)};
  struct move_t {
    int32_t load, store, offset;
  } moves[5];
  int32_t n = 0;
  for (uint32_t k = 0; k < count / 4; ++k) moves[n++] = {PPC_LWZ, PPC_STW, static_cast<int32_t>(4 * k)};
  if (count & 2) moves[n++] = {PPC_LHZ, PPC_STH, static_cast<int32_t>(count & ~3u)};
  if (count & 1) moves[n++] = {PPC_LBZ, PPC_STB, static_cast<int32_t>(count - 1)};
  for (int32_t k = 0; k < n; ++k) op(moves[k].load, {data[k], moves[k].offset, R11});
  for (int32_t k = 0; k < n; ++k) op(moves[k].store, {data[k], moves[k].offset, R12});
}

// rlwinm's MB and ME for a mask that is one run of ones (possibly wrapping
// around bit 0); false for other masks.
bool rotateMaskBounds(uint32_t mask, int32_t* mb, int32_t* me) {
  auto run = [](uint32_t m, int32_t* first, int32_t* last) {
    if (m == 0 || m == 0xffffffffu) return false;
    const int32_t low = __builtin_ctz(m);
    const uint32_t shifted = m >> low;
    if ((shifted & (shifted + 1)) != 0) return false;
    const int32_t length = 32 - __builtin_clz(shifted);
    *first = 31 - (low + length - 1);  // the architecture numbers bits from the top
    *last = 31 - low;
    return true;
  };
  if (run(mask, mb, me)) return true;
  int32_t first = 0, last = 0;
  if (run(~mask, &first, &last)) {
    *mb = last + 1;
    *me = first - 1;
    return true;
  }
  return false;
}

void translateDivision(const compileRecord_t& r, operand_t t, operand_t s, int32_t d) {
  const bool isSigned = r.opcode == OP_SDIV || r.opcode == OP_SMOD;
  const bool remainder = r.opcode == OP_SMOD || r.opcode == OP_UMOD;
  const int32_t divide = isSigned ? PPC_DIVW : PPC_DIVWU;
  // The processor leaves these quotients undefined; the interpreter gives 0 for
  // a divisor of 0 and, signed, -S for -1 (remainders 0).
  if (t.isConst) {
    if (t.value == 0 || (isSigned && t.value == -1 && remainder)) {
      op(PPC_LI, {d, 0});
    } else if (isSigned && t.value == -1) {
      op(PPC_NEG, {d, s.reg});
    } else {
      loadConstant(R0, t.value);
      if (remainder) {
        op(divide, {R11, s.reg, R0});
        op(PPC_MULLW, {R11, R11, R0});
        op(PPC_SUB, {d, s.reg, R11});
      } else {
        op(divide, {d, s.reg, R0});
      }
    }
    return;
  }
  // Fixed short skips inside one piece: the words between are all known.
  if (isSigned) {
    // T + 1 <= 1 unsigned: T is 0 or -1, where S x T is exactly the quotient.
    op(PPC_ADDI, {R0, t.reg, 1});
    op(PPC_CMPLWI, {CR7, R0, 1});
  } else {
    op(PPC_CMPLWI, {CR7, t.reg, 0});
  }
  const int32_t special = remainder ? 16 : 8;
  op(PPC_BC, {isSigned ? BO_TRUE : BO_FALSE, isSigned ? BI_GT : BI_EQ, 12});
  if (remainder || !isSigned) {
    op(PPC_LI, {d, 0});
  } else {
    op(PPC_MULLW, {d, s.reg, t.reg});
  }
  op(PPC_B, {special});
  if (remainder) {
    op(divide, {R11, s.reg, t.reg});
    op(PPC_MULLW, {R11, R11, t.reg});
    op(PPC_SUB, {d, s.reg, R11});
  } else {
    op(divide, {d, s.reg, t.reg});
  }
}

void translateShiftOrLogic(const compileRecord_t& r, operand_t t, operand_t s, int32_t d) {
  if (t.isConst) {
    const uint32_t u = static_cast<uint32_t>(t.value);
    const int32_t c = static_cast<int32_t>(u & 63u);
    int32_t mb = 0, me = 0;
    switch (r.opcode) {
      case OP_SHL:
        if (c >= 32) {
          op(PPC_LI, {d, 0});
        } else {
          op(PPC_RLWINM, {d, s.reg, c, 0, 31 - c});
        }
        return;
      case OP_SHR:
        if (c >= 32) {
          op(PPC_LI, {d, 0});
        } else {
          op(PPC_RLWINM, {d, s.reg, (32 - c) & 31, c, 31});
        }
        return;
      case OP_SAR:
        op(PPC_LI, {R0, c});
        op(PPC_SRAW, {d, s.reg, R0});
        return;
      case OP_AND:
        if (u == 0) {
          op(PPC_LI, {d, 0});
          return;
        }
        if (u == 0xffffffffu) {
          if (d != s.reg) op(PPC_MR, {d, s.reg});
          return;
        }
        if (rotateMaskBounds(u, &mb, &me)) {
          op(PPC_RLWINM, {d, s.reg, 0, mb, me});
          return;
        }
        break;
      case OP_OR:
        if (u <= 0xffffu) {
          op(PPC_ORI, {d, s.reg, static_cast<int32_t>(u)});
          return;
        }
        break;
      case OP_XOR:
        if (u <= 0xffffu) {
          op(PPC_XORI, {d, s.reg, static_cast<int32_t>(u)});
          return;
        }
        if ((u & 0xffffu) == 0) {
          op(PPC_XORIS, {d, s.reg, static_cast<int32_t>(u >> 16)});
          return;
        }
        break;
      default:
        break;
    }
    materialize(t);
  }
  // The processor's shifts take six bits of the count, as the instruction set
  // does: from 32 on they give 0, or the sign for the arithmetic shift.
  switch (r.opcode) {
    case OP_SHL: op(PPC_SLW, {d, s.reg, t.reg}); break;
    case OP_SHR: op(PPC_SRW, {d, s.reg, t.reg}); break;
    case OP_SAR: op(PPC_SRAW, {d, s.reg, t.reg}); break;
    case OP_AND: op(PPC_AND, {d, s.reg, t.reg}); break;
    case OP_OR: op(PPC_OR, {d, s.reg, t.reg}); break;
    case OP_XOR: op(PPC_XOR, {d, s.reg, t.reg}); break;
    default: break;
  }
}

// True when the word of `width` bytes at offset from r16 lies inside the frame
// the function's prologue reserved, which needs no mask: the prologue left
// r16 + frame size equal to the caller's stack pointer, which is at most the top
// of the image (a frame size below 2^31, with an image of at most 2^31 bytes,
// cannot wrap without failing the prologue's check).
bool insideOwnFrame(int32_t offset, int32_t width) {
  const compileRecord_t& head = cs.records.data[cs.fn.start];
  if (head.opcode != OP_PROLOGUE || head.operand < 0 || cs.mask > 0x7fffffffu) return false;
  return offset >= 0 && static_cast<int64_t>(offset) + width <= head.operand;
}

// Bytes of VM_Call's frame above the stack pointer it starts a run with.
constexpr int32_t CALL_FRAME_BYTES = 4 * VM_CALL_FRAME_WORDS;

// Also true for the caller's words right above the frame (its parameters) when
// frames nest: the stack pointer then never rises above the one the run
// started with, which has VM_Call's 60-byte frame above it, so every caller's
// stack pointer has at least 60 bytes of the image above it.
bool directFrameAccess(int32_t offset, int32_t width) {
  if (insideOwnFrame(offset, width)) return true;
  const compileRecord_t& head = cs.records.data[cs.fn.start];
  if (!cs.framesNest || head.opcode != OP_PROLOGUE || head.operand < 0 || cs.mask > 0x7fffffffu) return false;
  return offset >= head.operand && int64_t{offset} + width <= int64_t{head.operand} + CALL_FRAME_BYTES;
}

int32_t accessWidth(int32_t opcode) {
  return opcode == OP_READ8 || opcode == OP_WRITE8 ? 1 : opcode == OP_READ16 || opcode == OP_WRITE16 ? 2 : 4;
}

// Masks the address in src into dst unless it is a frame address inside the
// function's own frame or its caller's parameters (producer -1: the address
// may come another way, and is masked).
void maskUnlessOwnFrame(int32_t dst, int32_t src, int32_t producer, int32_t width) {
  const compileRecord_t* const from = producer >= 0 ? &cs.records.data[producer] : nullptr;
  if (from && from->opcode == OP_FRAME_ADDR && directFrameAccess(from->operand, width)) {
    if (dst != src) op(PPC_MR, {dst, src});
    return;
  }
  maskAddress(dst, src);
}

// A resident word's read and write. Translated C may keep a float in a word
// that otherwise holds integers: its float accesses pass through the frame.
void readResidentWord(const compileRecord_t& r, int32_t d) {
  const int32_t offset = cs.records.data[r.producer[0]].operand;
  if (r.pushKind == KIND_FLOAT) {
    cs.frameStoreOffset = offset;
    op(PPC_STW, {r.frameReg, offset, R_FRAME});
    cs.frameStoreOffset = NO_FRAME_WORD;
    op(PPC_LFS, {d, offset, R_FRAME});
  } else if (!r.direct && d != r.frameReg) {
    op(PPC_MR, {d, r.frameReg});
  }
}

void writeResidentWord(const compileRecord_t& r, const operand_t& t) {
  const int32_t offset = r.opcode == OP_PUT_ARG ? r.operand : cs.records.data[r.producer[1]].operand;
  if (t.kind == KIND_FLOAT) {
    cs.frameStoreOffset = offset;
    op(PPC_STFS, {t.reg, offset, R_FRAME});
    cs.frameStoreOffset = NO_FRAME_WORD;
    op(PPC_LWZ, {r.frameReg, offset, R_FRAME});
  } else if (t.isConst) {
    loadConstant(r.frameReg, t.value);
  } else if (t.reg != r.frameReg) {
    op(PPC_MR, {r.frameReg, t.reg});
  }
}

void translateMemory(const compileRecord_t& r, operand_t t, operand_t s, int32_t d) {
  const bool isFloat = r.pushKind == KIND_FLOAT || (r.opcode == OP_WRITE32 && t.kind == KIND_FLOAT);
  int32_t direct = 0, indexed = 0;
  switch (r.opcode) {
    case OP_READ8: direct = PPC_LBZ; indexed = PPC_LBZX; break;
    case OP_READ16: direct = PPC_LHZ; indexed = PPC_LHZX; break;
    case OP_READ32: direct = isFloat ? PPC_LFS : PPC_LWZ; indexed = isFloat ? PPC_LFSX : PPC_LWZX; break;
    case OP_WRITE8: indexed = PPC_STBX; break;
    case OP_WRITE16: indexed = PPC_STHX; break;
    case OP_WRITE32: indexed = isFloat ? PPC_STFSX : PPC_STWX; break;
    default: break;
  }
  if (r.frameReg) {
    if (r.opcode == OP_READ32) {
      readResidentWord(r, d);
    } else {
      writeResidentWord(r, t);
    }
    return;
  }
  if (r.opcode <= OP_READ32) {
    const compileRecord_t* const from = r.producer[0] >= 0 ? &cs.records.data[r.producer[0]] : nullptr;
    if (from && (from->flags & RF_FRAME_READ)) {
      const int32_t offset = from->operand;
      const int32_t holder = registerHoldingFrameWord(offset);
      if (holder >= 0) {
        if (holder != d) op(PPC_MR, {d, holder});
      } else if (directFrameAccess(offset, 4) && fitsSigned16(int64_t{offset} + stackBias())) {
        op(direct, {d, biasedOffset(offset), R_FRAME});
      } else {
        addConstant(t.reg, R_STACK, biasedOffset(offset));
        maskAddress(t.reg, t.reg);
        op(indexed, {d, R_DATA, t.reg});
      }
      rememberFrameWord(d, offset);
      return;
    }
    if (t.isConst) {
      // A constant address is masked here, and usually fits the displacement.
      const uint32_t address = static_cast<uint32_t>(t.value) & cs.mask;
      if (address <= 0x7fffu) {
        op(direct, {d, static_cast<int32_t>(address), R_DATA});
      } else {
        loadConstant(R0, static_cast<int32_t>(address));
        op(indexed, {d, R_DATA, R0});
      }
    } else {
      // An address read straight from a resident word must leave its register alone.
      const int32_t address = isResidentReg(t.reg) ? R11 : t.reg;
      maskUnlessOwnFrame(address, t.reg, straightProducer(r, 0), accessWidth(r.opcode));
      op(indexed, {d, R_DATA, address});
    }
    return;
  }
  int32_t value = t.reg;
  if (t.isConst) {
    loadConstant(R0, t.value);
    value = R0;
  }
  const int32_t address = straightProducer(r, 1);
  const compileRecord_t* const to = address >= 0 ? &cs.records.data[address] : nullptr;
  if (to && to->opcode == OP_FRAME_ADDR && directFrameAccess(to->operand, accessWidth(r.opcode))) {
    op(indexed, {value, R_DATA, s.reg});
    return;
  }
  maskAddress(R11, s.reg);
  op(indexed, {value, R_DATA, R11});
}

// Translated C rotates by a constant k as x << k | x >> (32 - k), x read twice
// from one frame word with nothing between the reads: at the left shift, one
// rlwinm into the register the or leaves its result in; the second read, its
// shift and the or are then done (no branch may land among them).
bool translateConstantRotate(int32_t i, operand_t t, operand_t s) {
  compileRecord_t* const rec = cs.records.data;
  if (!t.isConst || i + 5 >= cs.fn.end) return false;
  const int32_t k = t.value;
  const int32_t firstRead = rec[i].producer[1];
  // The first read right before the count: nothing can have written the word since.
  if (k < 1 || k > 31 || firstRead != i - 2 || rec[firstRead].opcode != OP_READ32 || rec[firstRead].producer[0] < 0) {
    return false;
  }
  const compileRecord_t& firstAddress = rec[rec[firstRead].producer[0]];
  static constexpr uint8_t shape[5] = {OP_FRAME_ADDR, OP_READ32, OP_CONST, OP_SHR, OP_OR};
  for (int32_t n = 0; n < 5; ++n) {
    const compileRecord_t& next = rec[i + 1 + n];
    if (next.opcode != shape[n] || (next.flags & RF_TARGET) || next.pushKind != KIND_INT) return false;
  }
  const compileRecord_t& orRecord = rec[i + 5];
  if (firstAddress.opcode != OP_FRAME_ADDR || rec[i + 1].operand != firstAddress.operand ||
      rec[i + 3].operand != 32 - k || rec[i + 2].producer[0] != i + 1 || rec[i + 4].producer[0] != i + 3 ||
      rec[i + 4].producer[1] != i + 2 || orRecord.producer[0] != i + 4 || orRecord.producer[1] != i ||
      orRecord.pushSlot != rec[i].pushSlot) {
    return false;
  }
  op(PPC_RLWINM, {resultReg(orRecord), s.reg, k, 0, 31});
  for (int32_t n = 1; n <= 5; ++n) rec[i + n].flags |= RF_DONE;
  return true;
}

// Whether a prologue of this size may test r16 by its sign. r16 enters every
// prologue at most P (the run's entry and every leave keep it there), and P is
// at most 2^31: taking 0 < size < 2^31 from it leaves a value above P exactly
// when it went below zero, which the signed view shows as negative.
bool prologueTestsSign(int32_t size) { return size > 0 && static_cast<uint64_t>(cs.mask) + 1 <= 0x80000000u; }

// The frame word, constant and unsigned branch that translated C puts right
// after its prologue: "frame address 0 >= limit, else fall into a trap". With
// 0 < limit < 2^31 one signed compare of r16 with the limit does both that test
// and the prologue's own: r16 >= limit (signed) is r16 >= 0 and r16 >= limit
// (unsigned). Returns the limit's record, or -1 when the shape is not there.
int32_t fusableStackLimitCheck(int32_t i) {
  if (i + 3 >= cs.fn.end) return -1;
  const compileRecord_t& frame = cs.records.data[i + 1];
  const compileRecord_t& limit = cs.records.data[i + 2];
  const compileRecord_t& branch = cs.records.data[i + 3];
  if (frame.opcode != OP_FRAME_ADDR || frame.operand != 0 || limit.opcode != OP_CONST || limit.operand <= 0 ||
      branch.opcode != OP_BR_GEU || branch.producer[0] != i + 2 || branch.producer[1] != i + 1) {
    return -1;
  }
  for (int32_t k = i + 1; k <= i + 3; ++k) {
    if (cs.records.data[k].flags & RF_TARGET) return -1;
  }
  return i + 2;
}

// The prologue's stack test, with the limit test after it when the two fuse.
// `sp` holds the stack pointer the prologue makes (r16, or a scratch copy
// where r16 moves only with the frame).
void translatePrologueCheck(int32_t i, int32_t sp) {
  compileRecord_t& r = cs.records.data[i];
  if (!prologueTestsSign(r.operand)) {  // (never with sp a copy: see framePass)
    checkStackPointer(COMPILED_FAULT_PROLOGUE_STACK);
    emitResidentLoads(i + 1);
    return;
  }
  const int32_t limit = fusableStackLimitCheck(i);
  if (limit < 0) {
    op(PPC_CMPWI, {CR7, sp, 0});
    branchToFault(COMPILED_FAULT_PROLOGUE_STACK, BO_TRUE, BI_LT);
    emitResidentLoads(i + 1);
    return;
  }
  const int32_t value = cs.records.data[limit].operand;
  if (value == cs.stackLimitInRegister) {
    op(PPC_CMPW, {CR7, sp, R_STACK_LIMIT});
  } else if (fitsSigned16(value)) {
    op(PPC_CMPWI, {CR7, sp, value});
  } else {
    loadConstant(R0, value);
    op(PPC_CMPW, {CR7, sp, R0});
  }
  const int32_t target = cs.records.data[i + 3].operand;
  if (cs.fn.residents == 0) {
    branchToInstruction(PIECE_CONDITIONAL, target, BO_FALSE, BI_LT);
  } else {
    // The resident words are loaded on both ways on.
    const int32_t below = newLabel();
    emitBranch(PIECE_CONDITIONAL, below, true, BO_TRUE, BI_LT);
    emitResidentLoads(target);
    branchToInstruction(PIECE_BRANCH, target, BO_ALWAYS, 0);
    bindLabel(below);
  }
  // Below the limit: a negative r16 is the prologue's fault, anything else
  // falls into the trap after the branch, as the unfused code would.
  op(PPC_CMPWI, {CR7, sp, 0});
  branchToFault(COMPILED_FAULT_PROLOGUE_STACK, BO_TRUE, BI_LT);
  emitResidentLoads();
  for (int32_t k = i + 1; k <= i + 3; ++k) cs.records.data[k].flags |= RF_DONE;
}

void translateInstruction(int32_t i) {
  compileRecord_t& r = cs.records.data[i];
  operand_t t = operandOf(r, 0);
  operand_t s = operandOf(r, 1);
  const int32_t d = r.pushKind != KIND_NONE ? resultReg(r) : 0;

  switch (r.opcode) {
    case OP_PROLOGUE:
      // The frame itself is set up at the function's first instruction, or
      // with the stack pointer's move where it is built late (emitFrameSetup).
      if (stackBias() != 0) {
        addConstant(R11, R_STACK, -r.operand);
        translatePrologueCheck(i, R11);
        break;
      }
      addConstant(R_STACK, R_STACK, static_cast<int32_t>(0u - static_cast<uint32_t>(r.operand)));
      addConstant(R_FRAME, R_FRAME, static_cast<int32_t>(0u - static_cast<uint32_t>(r.operand)));
      translatePrologueCheck(i, R_STACK);
      break;

    case OP_LEAVE:
      emitResidentStores();  // before r3 is set: it may hold one
      if (t.kind == KIND_FLOAT) {
        op(PPC_STFS, {t.reg, TEMP_OFFSET, R1});
        op(PPC_LWZ, {R3, TEMP_OFFSET, R1});
      } else if (t.isConst) {
        loadConstant(R3, t.value);
      } else if (t.reg != R3) {
        op(PPC_MR, {R3, t.reg});
      }
      emitFrameRelease(i);
      if (stackBias() == 0) {  // else never moved
        addConstant(R_STACK, R_STACK, r.operand);
        addConstant(R_FRAME, R_FRAME, r.operand);
      }
      // Releasing exactly the frame the prologue made gives back the r16 the
      // function was called with, which its caller's checks kept in range
      // (only prologues and leaves move r16); anything else is checked.
      if (!(cs.records.data[cs.fn.start].opcode == OP_PROLOGUE &&
            r.operand == cs.records.data[cs.fn.start].operand)) {
        checkStackPointer(COMPILED_FAULT_LEAVE_STACK);
      }
      op(PPC_BLR, {});
      break;

    case OP_CALL:
      translateCall(r, t);
      break;

    case OP_PUSH_SLOT:
    case OP_DROP:
      break;

    case OP_CONST: {
      if (i + 1 >= cs.fn.end) {
        compileError("vm_powerpc compiler error: left (unused) OP_CONST\n");
      }
      const compileRecord_t& next = cs.records.data[i + 1];
      if (r.pushKind == KIND_INT && next.producer[0] == i && !(next.flags & RF_TARGET)) {
        r.flags |= RF_FOLDED;  // the next instruction takes it as an immediate
      } else if (r.pushKind == KIND_FLOAT) {
        loadPooledFloat(d, r.operand);
      } else {
        loadConstant(d, r.operand);
      }
      break;
    }

    case OP_FRAME_ADDR: {
      if (r.frameReg) break;  // the word's register is the access
      // A word read straight from the frame is left to the read, which may find
      // the word already in a register.
      const compileRecord_t& next = cs.records.data[i + 1 < cs.fn.end ? i + 1 : i];
      if (i + 1 < cs.fn.end && next.opcode == OP_READ32 && next.pushKind == KIND_INT && next.producer[0] == i &&
          !(next.flags & RF_TARGET)) {
        r.flags |= RF_FRAME_READ;
      } else {
        addConstant(d, R_STACK, biasedOffset(r.operand));
      }
      break;
    }

    case OP_JUMP:
      translateJump(r, t);
      break;

    case OP_BR_EQ: case OP_BR_NE: case OP_BR_LTS: case OP_BR_LES: case OP_BR_GTS: case OP_BR_GES:
    case OP_BR_LTU: case OP_BR_LEU: case OP_BR_GTU: case OP_BR_GEU: case OP_BR_EQF: case OP_BR_NEF:
    case OP_BR_LTF: case OP_BR_LEF: case OP_BR_GTF: case OP_BR_GEF:
      translateBranch(r, t, s);
      break;

    case OP_READ8: case OP_READ16: case OP_READ32: case OP_WRITE8: case OP_WRITE16: case OP_WRITE32:
      translateMemory(r, t, s, d);
      break;

    case OP_PUT_ARG: {
      if (r.frameReg) {
        writeResidentWord(r, t);
        break;
      }
      int32_t value = t.reg;
      if (t.isConst) {
        loadConstant(R0, t.value);
        value = R0;
      }
      cs.frameStoreOffset = r.operand;
      if (directFrameAccess(r.operand, 4)) {
        op(t.kind == KIND_FLOAT ? PPC_STFS : PPC_STW, {value, biasedOffset(r.operand), R_FRAME});
      } else {
        addConstant(R11, R_STACK, biasedOffset(r.operand));
        maskAddress(R11, R11);
        op(t.kind == KIND_FLOAT ? PPC_STFSX : PPC_STWX, {value, R_DATA, R11});
      }
      cs.frameStoreOffset = NO_FRAME_WORD;
      if (t.kind != KIND_FLOAT && !t.isConst) rememberFrameWord(value, r.operand);
      break;
    }

    case OP_BLOCK_COPY: {
      const uint32_t count = static_cast<uint32_t>(r.operand);
      if (count >= 17) {
        if (t.isConst) {
          op(PPC_MR, {R3, s.reg});
          loadConstant(R4, t.value);
        } else {
          op(PPC_MR, {R0, t.reg});
          op(PPC_MR, {R3, s.reg});
          op(PPC_MR, {R4, R0});
        }
        loadConstant(R5, r.operand);
        op(PPC_LWZ, {R0, static_cast<int32_t>(offsetof(compiledImageHeader_t, blockCopyEntry)), R_IMAGE});
        op(PPC_MTCTR, {R0});
        op(PPC_BCTRL, {});
      } else {
        materialize(t);
        translateInlineCopy(count, t, s);
      }
      break;
    }

    case OP_EXTEND8: materialize(t); op(PPC_EXTSB, {d, t.reg}); break;
    case OP_EXTEND16: materialize(t); op(PPC_EXTSH, {d, t.reg}); break;
    case OP_INEG: materialize(t); op(PPC_NEG, {d, t.reg}); break;
    case OP_NOT: materialize(t); op(PPC_NOT, {d, t.reg}); break;

    case OP_IADD:
      if (t.isConst) {
        addConstant(d, s.reg, t.value);
      } else {
        op(PPC_ADD, {d, s.reg, t.reg});
      }
      break;
    case OP_ISUB:
      if (t.isConst) {
        addConstant(d, s.reg, static_cast<int32_t>(0u - static_cast<uint32_t>(t.value)));
      } else {
        op(PPC_SUB, {d, s.reg, t.reg});
      }
      break;

    case OP_SDIV: case OP_UDIV: case OP_SMOD: case OP_UMOD:
      translateDivision(r, t, s, d);
      break;

    case OP_SMUL: case OP_UMUL:
      // The low word of a product is the same signed or unsigned.
      if (t.isConst && fitsSigned16(t.value)) {
        op(PPC_MULLI, {d, s.reg, t.value});
        break;
      }
      materialize(t);
      op(PPC_MULLW, {d, s.reg, t.reg});
      break;

    case OP_SHL:
      if (!translateConstantRotate(i, t, s)) translateShiftOrLogic(r, t, s, d);
      break;
    case OP_AND: case OP_OR: case OP_XOR: case OP_SAR: case OP_SHR:
      translateShiftOrLogic(r, t, s, d);
      break;

    case OP_FNEG: op(PPC_FNEG, {d, t.reg}); break;
    case OP_FADD: op(PPC_FADDS, {d, s.reg, t.reg}); break;
    case OP_FSUB: op(PPC_FSUBS, {d, s.reg, t.reg}); break;
    case OP_FDIV: op(PPC_FDIVS, {d, s.reg, t.reg}); break;
    case OP_FMUL: op(PPC_FMULS, {d, s.reg, t.reg}); break;

    case OP_ITOF: {
      // The double with high word 0x43300000 and low word T ^ 0x80000000 is
      // 2^52 + 2^31 + T exactly; taking the bias away leaves T, rounded once to single.
      materialize(t);
      const int32_t scratch = fpr(r.pushSlot + 1);
      op(PPC_XORIS, {R0, t.reg, 0x8000});
      op(PPC_LIS, {R11, 0x4330});
      op(PPC_STW, {R11, TEMP_OFFSET, R1});
      op(PPC_STW, {R0, TEMP_OFFSET + 4, R1});
      op(PPC_LFD, {d, TEMP_OFFSET, R1});
      op(PPC_LFS, {scratch, static_cast<int32_t>(offsetof(compiledImageHeader_t, intToFloatBias)), R_IMAGE});
      op(PPC_FSUB, {d, d, scratch});
      op(PPC_FRSP, {d, d});
      break;
    }

    case OP_FTOI:
      // Truncation toward zero; NaN and values outside the range give the same
      // pinned results as the interpreter (0x80000000 and the saturated ends).
      op(PPC_FCTIWZ, {t.reg, t.reg});
      op(PPC_STFD, {t.reg, TEMP_OFFSET, R1});
      op(PPC_LWZ, {d, TEMP_OFFSET + 4, R1});
      break;

    default:  // OP_INVALID, OP_NOP, OP_BREAKPOINT and 60..255: no effect
      op(PPC_NOP, {});
      break;
  }
}

// The run of copied instructions from `first` on, without the frame; where it
// falls into a block that needs the frame, it builds the frame there and goes
// on in that block.
void emitCopy(int32_t first) {
  const compileRecord_t* const rec = cs.records.data;
  cs.inCopy = true;
  cs.currentOwner = PIECE_OWNER_COPY;
  cs.volatileSlots = cs.fn.lateSlots;
  int32_t i = first;
  for (; i < cs.fn.end && copyLabelOf(i) >= 0; ++i) {
    bindLabel(copyLabelOf(i));
    if (rec[i].flags & RF_TARGET) forgetFrameWords();
    if (i == cs.argumentKnownAt) rememberFrameWord(R3, rec[cs.fn.start].operand + 8);
    if (rec[i].flags & RF_DONE) continue;
    translateInstruction(i);
    const int32_t opcode = rec[i].opcode;
    if (opcode == OP_LEAVE || opcode == OP_BLOCK_COPY || opcode == OP_JUMP) forgetFrameWords();
  }
  // (The function ends in a leave or jump: copyPass.)
  if (!endsBlock(rec[i - 1]) || VM_IsBranch(rec[i - 1].opcode)) {
    cs.inCopy = false;
    emitFrameSetup();
    emitBranch(PIECE_BRANCH, i, false);
  }
  cs.inCopy = false;
  cs.volatileSlots = false;
  forgetFrameWords();
}

// One function, from its first instruction to the next function's: the kind and
// depth passes, then each instruction's words.
void translateFunction(int32_t start, int32_t end) {
  compileFunction_t fn{};
  fn.start = start;
  fn.end = end;
  kindPass(fn);
  depthPass(fn);
  cs.fn = fn;
  residentPass(cs.fn);
  layFrame(cs.fn);
  framePass(cs.fn);
  cs.frameWays.count = 0;
  copyPass(cs.fn);
  for (int32_t& label : cs.localFaultLabel) label = -1;
  ++cs.stats.functions;
  cs.argumentKnownAt = -1;
  if (cs.argumentEntry.data[start] >= 0 && !isResidentReg(R3)) {
    // (Found fused by its shape alone: the words must fuse it too.)
    const int32_t at = firstParameterRead(start, end);
    const bool fused = fusableStackLimitCheck(start) == start + 2;
    if (at == start + 1 ? !fused : fused) cs.argumentKnownAt = at;
  }
  for (int32_t i = start; i < end; ++i) {
    cs.currentOwner = i;
    if (i == start || (cs.records.data[i].flags & RF_TARGET)) forgetFrameWords();
    if (i == cs.argumentKnownAt) rememberFrameWord(R3, cs.records.data[start].operand + 8);
    if (i == start) {
      if (cs.argumentEntry.data[start] >= 0) {
        // The caller's word at 8, from its unmoved stack pointer.
        op(PPC_LWZ, {R3, 8, R_FRAME});
        bindLabel(cs.argumentEntry.data[start]);
      }
      if (frameBuiltAt(start)) emitFrameSetup();
    } else if (frameBuiltAt(i) && !frameBuiltAt(i - 1)) {
      // Only a fall-through comes here without the frame (framePass): it is
      // built on that way, before any branch to this instruction lands.
      const int32_t before = cs.records.data[i - 1].opcode;
      if (before != OP_LEAVE && before != OP_JUMP) {
        if (copyLabelOf(i) >= 0) {
          // Into code with a copy: that copy goes on right here, and this
          // instruction's first copy is reached by branches alone.
          emitCopy(i);
        } else {
          cs.currentOwner = i - 1;
          emitFrameSetup();
        }
        cs.currentOwner = i;
      }
    }
    cs.volatileSlots = cs.fn.lateSlots && !frameBuiltAt(i);
    if (cs.records.data[i].flags & RF_DONE) continue;
    translateInstruction(i);
    // The frame moves at a prologue or leave, a call or block copy may change
    // any memory, and a jump ends the straight line.
    const int32_t opcode = cs.records.data[i].opcode;
    if (opcode == OP_PROLOGUE || opcode == OP_LEAVE || opcode == OP_CALL || opcode == OP_BLOCK_COPY ||
        opcode == OP_JUMP) {
      forgetFrameWords();
    }
  }
  cs.volatileSlots = false;
  bool localFaults = false;
  for (int32_t label : cs.localFaultLabel) localFaults = localFaults || label >= 0;
  localFaults = localFaults || cs.frameWays.count > 0;
  const int32_t last = cs.records.data[end - 1].opcode;
  if (end == cs.total) {
    // Running past the last instruction is an error, as in the interpreter.
    cs.currentOwner = PIECE_OWNER_TAIL;
    branchToFault(COMPILED_FAULT_PAST_END);
  } else if (last != OP_LEAVE && last != OP_JUMP) {
    // Falling into the next function: its prologue builds its own frame from
    // the same return address, so this one's is released first.
    cs.currentOwner = end - 1;
    emitResidentStores();
    emitFrameRelease(end - 1);
    if (localFaults) emitBranch(PIECE_BRANCH, end, false);
  }
  // The copies not laid out above, each reached by branches alone.
  for (int32_t i = start; i < end; ++i) {
    if (copyLabelOf(i) < 0 || (i > start && copyLabelOf(i - 1) >= 0)) continue;
    if (cs.labels.data[copyLabelOf(i)] >= 0) continue;
    forgetFrameWords();
    emitCopy(i);
  }
  cs.currentOwner = PIECE_OWNER_FAULT;
  for (int32_t k = 0; k + 1 < cs.frameWays.count; k += 2) {
    bindLabel(cs.frameWays.data[k + 1]);
    emitFrameSetup();
    emitBranch(PIECE_BRANCH, cs.frameWays.data[k], false);
  }
  for (int32_t fault = 0; fault < COMPILED_FAULT_COUNT; ++fault) {
    if (cs.localFaultLabel[fault] < 0) continue;
    bindLabel(cs.localFaultLabel[fault]);
    emitBranch(PIECE_BRANCH, cs.faultLabel[fault], true);
  }
}

// ==== 6. Branch sizing, layout and resolution ====

// ---- Branches threaded over the finished pieces ----
// Every taken branch costs the processor a fetch; these rewrites change only
// which words control passes through, never what runs. They see pieces only:
// a piece where an instruction starts may be entered by any jump (the
// instruction table), so only pieces inside an instruction's words, or inside
// a copy without the frame, and no branch's target, are ever dropped.

uint32_t assembleWord(int32_t mnemonic, std::initializer_list<int32_t> args);

bool threadableOwner(const piece_t& p) { return p.instruction >= 0 || p.instruction == PIECE_OWNER_COPY; }

// Dropped pieces keep their place with no words, so labels and the
// instruction starts stay valid: each then means the next live piece.
void dropPiece(int32_t k) {
  piece_t& p = cs.pieces.data[k];
  p.kind = PIECE_WORDS;
  p.wordCount = 0;
  p.targetIsLabel = 0;
}

bool droppedPiece(const piece_t& p) { return p.kind == PIECE_WORDS && p.wordCount == 0; }

int32_t liveFrom(int32_t k) {
  while (k < cs.pieces.count && droppedPiece(cs.pieces.data[k])) ++k;
  return k;
}

// The piece a branch lands on (instrStart holds piece numbers during the pass).
int32_t landingPiece(const piece_t& p) {
  return liveFrom(p.targetIsLabel ? cs.labels.data[p.target] : cs.instrStart.data[p.target]);
}

bool isFaultLabel(const piece_t& p) {
  if (!p.targetIsLabel) return false;
  for (int32_t label : cs.faultLabel) {
    if (label == p.target) return true;
  }
  return false;
}

bool startsWithReturn(int32_t k, uint32_t returnWord) {
  if (k >= cs.pieces.count) return false;
  const piece_t& p = cs.pieces.data[k];
  return p.kind == PIECE_WORDS && p.wordCount > 0 && cs.words.data[p.firstWord] == returnWord;
}

// A one-word piece with a return taken under the branch's condition.
void becomeReturn(int32_t k, uint8_t bo, uint8_t bi, uint32_t returnWord) {
  // bclr shares bc's BO and BI fields.
  const uint32_t conditional = (assembleWord(PPC_BC, {bo, bi, 0}) & 0x03ff0000u) | 0x4c000020u;
  const int32_t word = cs.words.push(bo == BO_ALWAYS ? returnWord : conditional);
  piece_t& p = cs.pieces.data[k];
  p.kind = PIECE_WORDS;
  p.firstWord = word;
  p.wordCount = 1;
  p.targetIsLabel = 0;
}

void threadBranches() {
  const int32_t count = cs.pieces.count;
  const uint32_t returnWord = assembleWord(PPC_BLR, {});
  cs.pieceEntered.reserve(int64_t{count} + 1);
  uint8_t* const entered = cs.pieceEntered.data;
  std::memset(entered, 0, static_cast<size_t>(count) + 1);
  // Where each instruction starts, as placePieces will find it.
  int32_t next = 0;
  for (int32_t k = 0; k < count; ++k) {
    const piece_t& p = cs.pieces.data[k];
    const int32_t upTo = p.instruction >= 0 ? p.instruction : p.instruction == PIECE_OWNER_TAIL ? cs.total - 1 : -1;
    // Any instruction of a function that jumps through the table, and every
    // function's start (calls), may be entered where its words begin.
    const bool anyInstruction = p.instruction < 0 || cs.jumpsByTable.data[cs.records.data[p.instruction].function];
    for (; next <= upTo; ++next) {
      cs.instrStart.data[next] = k;
      if (anyInstruction || next == 0 || isFunctionStart(next)) entered[k] = 1;
    }
  }
  while (next < cs.total) cs.instrStart.data[next++] = count;
  for (int32_t k = 0; k < count; ++k) {
    const piece_t& p = cs.pieces.data[k];
    if (p.kind != PIECE_WORDS) entered[landingPiece(p)] = 1;
  }
  for (int32_t label : cs.faultLabel) {
    if (label >= 0 && cs.labels.data[label] >= 0) entered[cs.labels.data[label]] = 1;
  }

  for (int32_t k = 0; k < count; ++k) {
    piece_t& p = cs.pieces.data[k];
    if ((p.kind != PIECE_BRANCH && p.kind != PIECE_CONDITIONAL) || !threadableOwner(p)) continue;
    const uint8_t bo = p.kind == PIECE_BRANCH ? BO_ALWAYS : p.bo;
    // A branch to a branch goes to the final target (fault stubs stay reached
    // through their local words: conditional ones must stay one word).
    for (int32_t hops = 0; hops < 8; ++hops) {
      const int32_t t = landingPiece(p);
      if (t >= count || t == k) break;
      const piece_t& on = cs.pieces.data[t];
      if (on.kind != PIECE_BRANCH || isFaultLabel(on)) break;
      p.target = on.target;
      p.targetIsLabel = on.targetIsLabel;
    }
    const int32_t landing = landingPiece(p);
    const int32_t following = liveFrom(k + 1);
    if (startsWithReturn(landing, returnWord)) {
      becomeReturn(k, bo, p.bi, returnWord);
      continue;
    }
    if (landing == following) {
      if (entered[k]) entered[following] = 1;
      dropPiece(k);
      continue;
    }
    // A conditional branch over one unconditional branch or return, which
    // nothing else enters, takes the inverted condition to where that went.
    if (p.kind != PIECE_CONDITIONAL || following >= count || entered[following]) continue;
    const piece_t& over = cs.pieces.data[following];
    if (!threadableOwner(over) || landing != liveFrom(following + 1)) continue;
    if (p.bo != BO_TRUE && p.bo != BO_FALSE) continue;
    const uint8_t inverted = p.bo == BO_TRUE ? BO_FALSE : BO_TRUE;
    if (over.kind == PIECE_BRANCH && !isFaultLabel(over)) {
      p.bo = inverted;
      p.target = over.target;
      p.targetIsLabel = over.targetIsLabel;
      dropPiece(following);
    } else if (over.kind == PIECE_WORDS && over.wordCount == 1 && cs.words.data[over.firstWord] == returnWord) {
      becomeReturn(k, inverted, p.bi, returnWord);
      dropPiece(following);
    }
  }
  // Jumps retargeted down a chain whose later links were dropped after them
  // may land on the next word after all: from the end back, each such one goes.
  for (int32_t k = count - 1; k >= 0; --k) {
    const piece_t& p = cs.pieces.data[k];
    if ((p.kind == PIECE_BRANCH || p.kind == PIECE_CONDITIONAL) && threadableOwner(p) &&
        landingPiece(p) == liveFrom(k + 1)) {
      dropPiece(k);
    }
  }
}

int32_t pieceBytes(const piece_t& p) {
  if (p.kind == PIECE_WORDS) return 4 * p.wordCount;
  return p.longForm ? 8 : 4;
}

int32_t targetOffset(const piece_t& p) {
  return p.targetIsLabel ? cs.pieces.data[cs.labels.data[p.target]].offset : cs.instrStart.data[p.target];
}

// Places every piece and records where each instruction starts; returns the code bytes.
int32_t placePieces() {
  int32_t offset = 0;
  int32_t next = 0;
  for (int32_t k = 0; k < cs.pieces.count; ++k) {
    piece_t& p = cs.pieces.data[k];
    p.offset = offset;
    // An instruction without words of its own (a folded constant, a drop) starts
    // where the next code does.
    const int32_t upTo = p.instruction >= 0 ? p.instruction : p.instruction == PIECE_OWNER_TAIL ? cs.total - 1 : -1;
    while (next <= upTo) cs.instrStart.data[next++] = offset;
    offset += pieceBytes(p);
  }
  while (next < cs.total) cs.instrStart.data[next++] = offset;
  return offset;
}

// Conditional branches start in one word and grow into the pair when their
// target is out of reach; growing moves other code, so placing repeats until
// nothing grows (pieces only ever grow, so this ends).
int32_t layoutPieces() {
  for (;;) {
    ++cs.stats.layoutPasses;
    const int32_t bytes = placePieces();
    bool grew = false;
    for (int32_t k = 0; k < cs.pieces.count; ++k) {
      piece_t& p = cs.pieces.data[k];
      if (p.kind != PIECE_CONDITIONAL || p.longForm) continue;
      const int32_t d = targetOffset(p) - p.offset;
      if (d < -32768 || d > 32767) {
        p.longForm = 1;
        grew = true;
      }
    }
    if (!grew) return bytes;
  }
}

uint32_t assembleWord(int32_t mnemonic, std::initializer_list<int32_t> args) {
  ppcAsmStatus_t status;
  const uint32_t word =
      PPC_AssembleChecked(mnemonic, static_cast<int32_t>(args.size()), std::data(args), &status);
  if (status.outcome != PPC_ASM_OK) {
    Com_RaiseError(ERRKIND_DROP, "vm_powerpc compiler error: %s\n", status.message);
  }
  return word;
}

void writePieces(uint32_t* code) {
  for (int32_t k = 0; k < cs.pieces.count; ++k) {
    const piece_t& p = cs.pieces.data[k];
    uint32_t* const at = code + p.offset / 4;
    if (p.kind == PIECE_WORDS) {
      std::memcpy(at, cs.words.data + p.firstWord, 4 * static_cast<size_t>(p.wordCount));
      continue;
    }
    const int32_t target = targetOffset(p);
    if (p.kind == PIECE_BRANCH || p.kind == PIECE_CALL) {
      at[0] = assembleWord(p.kind == PIECE_CALL ? PPC_BL : PPC_B, {target - p.offset});
      continue;
    }
    const int32_t d = target - p.offset;
    if (!p.longForm) {
      if (d < -32768 || d > 32767) {
        compileError("vm_powerpc compiler error: additional space for long jump not prepared\n");
      }
      at[0] = assembleWord(PPC_BC, {p.bo, p.bi, d});
      ++cs.stats.shortBranches;
      continue;
    }
    // Out of reach: the inverted condition skips an unconditional branch.
    int32_t inverted;
    switch (p.bo) {
      case BO_TRUE: inverted = BO_FALSE; break;
      case BO_FALSE: inverted = BO_TRUE; break;
      default: compileError("vm_powerpc compiler error: unrecognized branch type\n");
    }
    at[0] = assembleWord(PPC_BC, {inverted, p.bi, 8});
    at[1] = assembleWord(PPC_B, {target - (p.offset + 4)});
    ++cs.stats.longBranches;
  }
}

// ==== 7. vmCompileModule ====

void releaseCompilerLists() {
  cs.records.release();
  cs.words.release();
  cs.pieces.release();
  cs.labels.release();
  cs.pool.release();
  cs.poolHash.release();
  cs.instrStart.release();
  cs.callerReach.release();
  cs.argumentEntry.release();
  cs.scratch.release();
  cs.accesses.release();
  cs.pending.release();
  cs.depths.release();
  cs.frameWays.release();
  cs.copyLabel.release();
  cs.copyMarks.release();
  cs.pieceEntered.release();
  cs.jumpsByTable.release();
}

void emitEntryStub() {
  cs.currentOwner = PIECE_OWNER_STUB;
  op(PPC_MFLR, {R0});
  op(PPC_STWU, {R1, -48, R1});
  op(PPC_STW, {R_IMAGE, 16, R1});
  op(PPC_STW, {R_STACK, 20, R1});
  op(PPC_STW, {R_DATA, 24, R1});
  op(PPC_STW, {R_FRAME, 28, R1});
  op(PPC_STW, {R_NATIVE_LIMIT, 32, R1});
  op(PPC_STW, {R_STACK_LIMIT, 36, R1});
  op(PPC_STW, {R0, 52, R1});
  op(PPC_MR, {R_IMAGE, R3});
  op(PPC_MR, {R_STACK, R4});
  op(PPC_MR, {R_DATA, R5});
  op(PPC_ADD, {R_FRAME, R5, R4});
  op(PPC_LWZ, {R_NATIVE_LIMIT, prefixOffset(offsetof(compiledPrefix_t, stackLimitAddress)), R_IMAGE});
  op(PPC_LWZ, {R_NATIVE_LIMIT, 0, R_NATIVE_LIMIT});
  // Always two words, so that the stub keeps one length.
  const uint32_t limit = static_cast<uint32_t>(cs.stackLimitInRegister);
  op(PPC_LIS, {R_STACK_LIMIT, static_cast<int16_t>(limit >> 16)});
  op(PPC_ORI, {R_STACK_LIMIT, R_STACK_LIMIT, static_cast<int32_t>(limit & 0xffffu)});
  emitBranch(PIECE_CALL, 0, false);
  op(PPC_LWZ, {R_IMAGE, 16, R1});
  op(PPC_LWZ, {R_STACK, 20, R1});
  op(PPC_LWZ, {R_DATA, 24, R1});
  op(PPC_LWZ, {R_FRAME, 28, R1});
  op(PPC_LWZ, {R_NATIVE_LIMIT, 32, R1});
  op(PPC_LWZ, {R_STACK_LIMIT, 36, R1});
  op(PPC_LWZ, {R0, 52, R1});
  op(PPC_MTLR, {R0});
  op(PPC_ADDI, {R1, R1, 48});
  op(PPC_BLR, {});
}

// Fresh lists for one module and its mask bounds.
void compilerReset(vm_t* vm, const vmHeader_t& header) {
  cs = compilerState_t{};
  cs.frameStoreOffset = NO_FRAME_WORD;
  forgetFrameWords();
  cs.vm = vm;
  cs.total = header.instructionTotal;
  cs.mask = vm->dataAddressMask;
  cs.maskIsZero = cs.mask == 0;
  // The mask is P - 1 for a power of two P: the ones from bit MB to bit 31.
  cs.maskBegin = cs.maskIsZero ? 31 : __builtin_clz(cs.mask);
  std::memset(vm->instructionTable, 0, 4 * static_cast<size_t>(cs.total));
  // Sized from the module at once (a few words and about one piece an instruction),
  // so that a module too large for memory fails here, before any work.
  cs.words.reserve(int64_t{cs.total} * 4 + 256);
  cs.pieces.reserve(int64_t{cs.total} + 256);
  cs.instrStart.reserve(cs.total);
  cs.jumpsByTable.reserve(cs.total);
  if (cs.total > 0) std::memset(cs.jumpsByTable.data, 0, static_cast<size_t>(cs.total));
  for (int32_t& label : cs.faultLabel) label = newLabel();
}

// The limit of the first limit test after a function's prologue, which every
// function of translated C shares; the stub puts it in r27 (a prologue that
// tests another limit loads its own).
// Read before the passes that find each value's producer: the opcodes alone.
int32_t moduleStackLimit() {
  const compileRecord_t* const rec = cs.records.data;
  for (int32_t i = 0; i + 3 < cs.total; ++i) {
    if (rec[i].opcode == OP_PROLOGUE && (rec[i].flags & RF_FUNCTION) && rec[i + 1].opcode == OP_FRAME_ADDR &&
        rec[i + 1].operand == 0 && rec[i + 2].opcode == OP_CONST && rec[i + 2].operand > 0 &&
        rec[i + 3].opcode == OP_BR_GEU) {
      return rec[i + 2].operand;
    }
  }
  return 0;
}

void emitFaultStubs() {
  cs.currentOwner = PIECE_OWNER_FAULT;
  for (int32_t fault = 0; fault < COMPILED_FAULT_COUNT; ++fault) {
    bindLabel(cs.faultLabel[fault]);
    op(PPC_LI, {R3, fault});
    emitSystemCall(false, 0);
  }
}

// Gives the compiler's lists back when one compilation ends, however it ends.
class compilerListsOwner_t {
 public:
  compilerListsOwner_t() = default;
  ~compilerListsOwner_t() { releaseCompilerLists(); }
  compilerListsOwner_t(const compilerListsOwner_t&) = delete;
  compilerListsOwner_t& operator=(const compilerListsOwner_t&) = delete;
};

// Executable memory held until the image in it is installed in its module.
class execBlockOwner_t {
 public:
  execBlockOwner_t() = default;
  ~execBlockOwner_t() { Sys_FreeExecMemory(block_, bytes_); }
  execBlockOwner_t(const execBlockOwner_t&) = delete;
  execBlockOwner_t& operator=(const execBlockOwner_t&) = delete;
  void hold(void* block, int32_t bytes) {
    block_ = block;
    bytes_ = bytes;
  }
  // The module's destroyHook frees it from now on.
  void release() { block_ = nullptr; }

 private:
  void* block_ = nullptr;
  int32_t bytes_ = 0;
};

template <typename F>
int32_t functionWord(F* function) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function)));
}

}  // namespace

void vmCompileModule(vm_t* vm, const vmHeader_t& header, const uint8_t* code) {
  const auto started = std::chrono::steady_clock::now();
  vm->isCompiled = 0;

  // The lists, and a block not yet installed, go back to the system on every way
  // out: bad code is refused with a drop from deep inside.
  const compilerListsOwner_t lists;
  execBlockOwner_t owned;
  compilerReset(vm, header);
  readRecords(header, code);
  cs.stackLimitInRegister = moduleStackLimit();
  callerReachPass();
  argumentEntryPass();
  emitEntryStub();
  int32_t start = 0;
  for (int32_t i = 1; i <= cs.total; ++i) {
    if (i == cs.total || (cs.records.data[i].flags & RF_FUNCTION)) {
      translateFunction(start, i);
      start = i;
    }
  }
  emitFaultStubs();

  cs.instrStart.reserve(cs.total);
  cs.instrStart.count = cs.total;
  threadBranches();
  const int32_t codeBytes = layoutPieces();
  const int64_t imageBytes = 4 * (int64_t{COMPILED_HEADER_WORDS} + cs.pool.count) + codeBytes;
  const int64_t allBytes = int64_t{sizeof(compiledPrefix_t)} + imageBytes + 4 * int64_t{cs.total};
  if (allBytes > INT32_MAX / 2) {
    compileError("vm_powerpc compiler error: Not enough memory\n");
  }
  const int32_t lead = placementLeadBytes;
  const int32_t mappedBytes = lead + static_cast<int32_t>(allBytes);
  uint8_t* const mapping = static_cast<uint8_t*>(Sys_AllocExecMemory(mappedBytes));
  owned.hold(mapping, mappedBytes);
  if (!mapping) {
    compileError("vm_powerpc compiler error: Not enough memory\n");
  }
  uint8_t* const block = mapping + lead;

  uint8_t* const image = block + sizeof(compiledPrefix_t);
  uint32_t* const codeWords = reinterpret_cast<uint32_t*>(image) + COMPILED_HEADER_WORDS + cs.pool.count;
  int32_t* const callTable = reinterpret_cast<int32_t*>(image + imageBytes);
  writePieces(codeWords);

  const uint32_t codeAddress = static_cast<uint32_t>(addressWord(codeWords));
  const uint32_t notAFunction =
      codeAddress + static_cast<uint32_t>(cs.pieces.data[cs.labels.data[cs.faultLabel[COMPILED_FAULT_CALL_NOT_FUNCTION]]].offset);
  for (int32_t i = 0; i < cs.total; ++i) {
    const uint32_t address = codeAddress + static_cast<uint32_t>(cs.instrStart.data[i]);
    vm->instructionTable[i] = static_cast<int32_t>(address);
    callTable[i] = static_cast<int32_t>(isFunctionStart(i) ? address : notAFunction);
  }

  compiledPrefix_t prefix{};
  prefix.allocatedBytes = mappedBytes;
  prefix.callTableAddress = addressWord(callTable);
  prefix.stackTop = static_cast<int32_t>(cs.mask + 1);
  prefix.stackLimitAddress = addressWord(vmCompiledStackLimit());
  const int32_t prefixWords[4] = {prefix.allocatedBytes, prefix.callTableAddress, prefix.stackTop,
                                  prefix.stackLimitAddress};
  std::memcpy(block, prefixWords, sizeof(prefixWords));

  const int32_t headerWords[COMPILED_HEADER_WORDS] = {
      4 * COMPILED_HEADER_WORDS + 4 * cs.pool.count,
      codeBytes,
      functionWord(&vmCompiledSyscallEntry),
      functionWord(&vmCompiledBlockCopy),
      addressWord(vm->instructionTable),
      static_cast<int32_t>(cs.mask),
      static_cast<int32_t>(COMPILED_INT_TO_FLOAT_BIAS),
  };
  std::memcpy(image, headerWords, sizeof(headerWords));
  if (cs.pool.count) {
    std::memcpy(image + sizeof(headerWords), cs.pool.data, 4 * static_cast<size_t>(cs.pool.count));
  }

  cs.stats.pooledConstants = cs.pool.count;
  cs.stats.codeWords = codeBytes / 4;
  releaseCompilerLists();

  // The processor must see the written words, not stale instruction cache lines.
  if (!Sys_SealExecMemory(mapping, mappedBytes)) {
    compileError("vm_powerpc compiler error: the code cannot be made executable\n");
  }

  vm->codeImage = reinterpret_cast<int32_t*>(image);
  vm->codeSize = static_cast<int32_t>(imageBytes);
  vm->destroyHook = vmReleaseCompiledImage;
  vm->isCompiled = 1;
  owned.release();
  ppc.lastStats = cs.stats;

  Com_PrintMessage("VM file %s compiled to %i bytes of code (%p - %p)\n", vm->name, vm->codeSize,
                   static_cast<void*>(vm->codeImage),
                   static_cast<void*>(reinterpret_cast<uint8_t*>(vm->codeImage) + vm->codeSize));
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  Com_PrintMessage("compilation took %lu.%06lu seconds\n", static_cast<unsigned long>(micros / 1000000),
                   static_cast<unsigned long>(micros % 1000000));
}

compileStats_t vmLastCompileStats() { return ppc.lastStats; }

void vmFailCompilerAllocationsForTests(int64_t allocationsBefore) { allocationsBeforeFailure = allocationsBefore; }

void vmPlaceCompiledCodeForTests(int32_t leadBytes) {
  if (leadBytes < 0 || leadBytes >= 4096 || leadBytes % 4 != 0) {
    Com_RaiseError(ERRKIND_FATAL, "vmPlaceCompiledCodeForTests: %d is not a multiple of 4 below 4096", leadBytes);
  }
  placementLeadBytes = leadBytes;
}

void vmReleaseCompiledImage(vm_t* vm) {
  if (!vm->codeImage) return;
  uint8_t* const block = reinterpret_cast<uint8_t*>(vm->codeImage) - sizeof(compiledPrefix_t);
  int32_t bytes;
  std::memcpy(&bytes, block + offsetof(compiledPrefix_t, allocatedBytes), sizeof(bytes));
  // Mappings start on a page line, and the block lies less than 4 KB after its own.
  uint8_t* const mapping = block - (reinterpret_cast<uintptr_t>(block) & 0xfffu);
  Sys_FreeExecMemory(mapping, bytes);
  vm->codeImage = nullptr;
}
