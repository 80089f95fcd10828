// The bytecode interpreter: preparing a module's code segment into a word array,
// and running it with a per-run operand stack.
// May call: the error routine, the hunk, the byte-order helpers, the block copy and
// the system-call step (module_slots.cpp).
//
// Contents:
//   the prepared opcodes and fused sequences, and the arithmetic that cannot trap
//   Preparation: words, branch targets, fused sequences
//   Running: the frame, the operand stack, the handlers, then the fused ones
//
// The run loop dispatches through a table of label addresses (a GNU extension
// that g++ and clang both have): each handler ends in its own indirect jump, with
// no shared range check. The top of the operand stack lives in a local, so most
// instructions touch the array once. Fusing common instruction pairs (below) took
// the benchmark's mixed workload from about 19 to about 13 times native code;
// fusing the longer sequences of translated C (frame reads with the operation
// that consumes them, stores followed by reads) took zlib's deflate from about
// 10 to about 7.5 times native code, inflate from about 15 to about 10 and
// crc32 from about 5 to about 3. A frame word compared with a constant, and the
// stack test translated C makes after its prologue, each as one step, took the
// calls section from about 0.64 to 0.59 ms a call and deflate from about 114 to
// 106 ms (alternating runs). A byte added to a sum, and a sum stored with a
// frame word read and added (checksum loops), took adler32 from about 1.17 to
// 1.10 ms; a frame word copied into another, the hash from about 0.87 to 0.80 ms
// and calls by about 4 percent. A constant stored through an address did not
// show in the timings and was left out. A constant jump, a sum stepped into a
// frame word, a returned local or constant, each one step, and constant call
// targets resolved to their word when the code is prepared took the calls
// section from about 0.545 to 0.465 ms a call; byte stores, byte reads and word
// stores at addresses frame words give, each one step, took byte arrays from
// about 3.6 to 2.8 ms. Handler addresses in place of opcode words (one load
// fewer a dispatch, twice the memory on a 64-bit host) did not show in the
// calls section and were left out. A byte or word read at a frame word (plus a
// constant), a frame word plus the byte at another, the byte at a sum of frame
// words stored into the frame, and a frame word's flags tested, each one step,
// took adler32 from about 1.06 to 0.85 ms, crc32 from about 2.19 to 1.94 ms,
// inflate from about 8.9 to 8.4 ms and byte arrays from about 2.82 to 2.70 ms
// (alternating runs, medians); a checksum's step over one byte (its two sums,
// one in the frame, one on the stack) as one step took adler32 on to about
// 0.69 ms and inflate to 8.3 ms; a byte at a frame word plus a constant
// compared with the value below, and a counter stepped and compared with its
// bound, each one step, took inflate on to about 7.55 ms and deflate from about
// 100 to 98 ms (crc32, which runs neither, moved from about 1.94 to 2.01 ms with
// the handlers' new places). An element of a halfword array read in one
// step (a shift, a sum and the read) did not show in deflate and was left out.
// Returning a sum in one step did not show in the calls section and was left
// out: there the steps already name frame words and constants directly, and
// their count, not the work of each, sets the time (turning off the address
// masks, the stack tests, the return and call checks or the transfer budget
// each moved it by 4 percent at most). Once comparisons were branched on
// directly instead of made into booleans: a parameter copied into its local
// and tested at once took the calls section from about 0.389 to 0.369 ms, an
// argument stepped before a constant call (the call's dispatch saved) on from
// about 0.376 to 0.369; the word at a sum of frame words stored and a frame
// word times a constant took the hash from about 0.70 to 0.67 ms (the product
// alone about 6 percent); two frame words compared took inflate from about
// 7.59 to 7.44 ms. A sum returned in one step did not show and was left out.
// A sum stepped into a frame word followed by a frame word copied (with or
// without a constant) as one step took calls on from about 0.367 to 0.348 ms;
// a value stored and then a frame word copied (a loop's counters shuffled), the
// hash from about 0.651 to 0.597 ms. Whole loops of a sieve, each one step that
// keeps the loop's frame words in host registers: the marking loop (a byte
// stored at a frame word plus another, the first stepped by a third and
// branched back) and the loop skipping over set bytes (a flag test, a counter
// stepped and tested, the next byte read and a jump back, three steps apart)
// took byte arrays from about 2.74 to 0.87 ms (without the marking loop 1.59,
// without the skipping loop 1.77); a counter stepped by a constant and tested
// (about 5 percent there), a frame word stored at another plus a constant (an
// unrolled fill, about 8 percent) and a byte read stored before a constant jump
// (about 2 percent), each one step, are parts of it. The loops' iterations run
// in functions of their own: written inside this one, they took the integers
// section from 2.39 to 5.36 ms and crc32 from 1.95 to 3.36 (this function's
// registers spilled). A sum stepped, a frame word copied and another tested as
// one step (the calls section's loop) did not show (0.365 against 0.370 ms) and
// was left out. On translated C with small callees inlined, the inlined bodies'
// ends (a result copied before the jump to the body's end; a value set aside,
// then the body's result added to the caller's sum) and an inlined body's sum
// set to zero before its parameter's test, each one step, with a word read back
// right after its store taken from the register where the offsets are equal,
// took the calls section from about 0.267 to 0.235 ms (without the read-back
// 0.247, without the sum 0.251). Tested at every run of the step instead of
// chosen when the code is prepared, the read-back cost deflate 1 to 2 percent.
// Left out, each measured: clang's rotated countdown (the old count kept, the
// count stepped through a temporary, the old one tested) as one step (0.238
// against 0.233 ms: slower); the function's entry (the prologue, the stack test
// and the parameter's copy and test) as one step (0.241 against 0.240); a
// direct jump in place of the dispatch after a return (no change: nearly every
// module return in that section goes to one call site, so the return's dispatch
// is already predicted). Timer samples put what is left on the first
// instruction of the steps after the recursion's data-dependent branches;
// making those branches' targets a selection instead of a branch (one dispatch
// jump for both ways) took the section from 0.244 to 0.431 ms. With the
// recursion inlined four levels, the rotated countdown came back as one step
// with what comes before it (a sum stepped, or OPF_COPY_SUM_PUT's copy and
// sum): the count read once and the copy, the step, the stored count and the
// test all taken from that register (chosen when the code is prepared, only
// where the old count meets none of the words stored after it), so no wait on
// a store sits ahead of the data-dependent branch. It took the calls section
// from about 0.226 to 0.203 ms and from about 142,000 to 80,000 steps a call
// (built with the step present but never chosen, 0.230 ms; inflate, which
// never runs it, about 1 percent slower, as much when it is never chosen: the
// handlers' new places). The loop's next call made from the count in
// its register as well, without a dispatch of its own, did not show (0.200
// against 0.201 ms with the same code present but never chosen) and was left
// out. Copies of the branching steps that section runs (a frame word against a
// constant, the stepped and the copied tests that read back their stores, a
// constant stored before a stepped test, the countdown tails), each copy its
// own host branch and dispatch jump, one copy given to each module branch when
// the code is prepared so that the inlined levels' tests ran distinct host
// branches, did not show: with 2, 4 or 8 copies 0.216, 0.216 and 0.218 against
// 0.217 ms (four copies present but never chosen, 0.220), while two copies took
// the integers section from about 2.37 to 2.68 ms and eight took deflate from
// about 90.3 to 95.3 ms and crc32 from 1.95 to 2.04 (the handlers' new places
// and the run loop's size). They were left out: the host's predictor seems to
// tell the branches apart by the path to them already.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/common.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "vm/vm.h"
#include "vm_internal.h"

namespace {

// Prepared opcode that fills the words after the last instruction: running into
// it means the module ran past its code.
constexpr int32_t OP_END_OF_CODE = VM_OPCODE_COUNT;

// instructionStarts: 1 where an instruction begins, 2 where that instruction is
// an OP_PROLOGUE. A branch or jump may not reach an OP_PROLOGUE: running one
// again reserves the frame twice, and the return would then take its position
// from a word no call wrote (compiled code would leave native frames behind).
// Branches to one are pointed at the word after the code's last, which holds
// OP_ENTERS_START.
constexpr uint8_t STARTS_INSTRUCTION = 1;
constexpr uint8_t STARTS_FUNCTION = 2;
constexpr int32_t OP_ENTERS_START = VM_OPCODE_COUNT + 15;

// Fused sequences. The first instruction's opcode word is replaced by one of
// these, which does the work of the whole sequence and continues after its last
// instruction; every word keeps its place, so an instruction reached directly (a
// branch target, a return position) still runs alone. The sequences are the
// commonest in translated C, counted over the module benchmarks' workloads
// (integers, calls, floats, byte arrays, zlib): a frame word read, often
// followed by an operation on the value below it or by a second read; a value
// stored into the frame followed by a read; an operation, comparison, address
// offset or store with a constant; and a call of a constant function.
enum fusedOpcode_t : int32_t {
  OPF_FRAME_READ32 = VM_OPCODE_COUNT + 1,  // frame_addr n; read32
  OPF_CONST_IADD = VM_OPCODE_COUNT + 2,    // const v; iadd
  OPF_CONST_ISUB = VM_OPCODE_COUNT + 3,
  OPF_CONST_MUL = VM_OPCODE_COUNT + 4,     // const v; smul or umul
  OPF_CONST_BR_EQ = VM_OPCODE_COUNT + 5,   // const v; br_eq i ... br_geu i
  OPF_CONST_BR_NE = VM_OPCODE_COUNT + 6,
  OPF_CONST_BR_LTS = VM_OPCODE_COUNT + 7,
  OPF_CONST_BR_LES = VM_OPCODE_COUNT + 8,
  OPF_CONST_BR_GTS = VM_OPCODE_COUNT + 9,
  OPF_CONST_BR_GES = VM_OPCODE_COUNT + 10,
  OPF_CONST_BR_LTU = VM_OPCODE_COUNT + 11,
  OPF_CONST_BR_LEU = VM_OPCODE_COUNT + 12,
  OPF_CONST_BR_GTU = VM_OPCODE_COUNT + 13,
  OPF_CONST_BR_GEU = VM_OPCODE_COUNT + 14,
  // VM_OPCODE_COUNT + 15 is OP_ENTERS_START.
  OPF_CONST_AND = VM_OPCODE_COUNT + 16,  // const v; and ... sar
  OPF_CONST_OR = VM_OPCODE_COUNT + 17,
  OPF_CONST_XOR = VM_OPCODE_COUNT + 18,
  OPF_CONST_SHL = VM_OPCODE_COUNT + 19,
  OPF_CONST_SHR = VM_OPCODE_COUNT + 20,
  OPF_CONST_SAR = VM_OPCODE_COUNT + 21,
  OPF_FRAME_IADD = VM_OPCODE_COUNT + 22,  // frame_addr n; read32; iadd ... sar
  OPF_FRAME_ISUB = VM_OPCODE_COUNT + 23,
  OPF_FRAME_MUL = VM_OPCODE_COUNT + 24,
  OPF_FRAME_AND = VM_OPCODE_COUNT + 25,
  OPF_FRAME_OR = VM_OPCODE_COUNT + 26,
  OPF_FRAME_XOR = VM_OPCODE_COUNT + 27,
  OPF_FRAME_SHL = VM_OPCODE_COUNT + 28,
  OPF_FRAME_SHR = VM_OPCODE_COUNT + 29,
  OPF_FRAME_SAR = VM_OPCODE_COUNT + 30,
  OPF_FRAME_FRAME = VM_OPCODE_COUNT + 31,     // frame_addr n; read32; frame_addr m; read32
  OPF_FRAME_CONST_IADD = VM_OPCODE_COUNT + 32,  // frame_addr n; read32; const v; iadd
  OPF_PUT_FRAME = VM_OPCODE_COUNT + 33,       // put_arg n; frame_addr m; read32
  OPF_CONST_PUT = VM_OPCODE_COUNT + 34,       // const v; put_arg n
  OPF_OFFSET_READ8 = VM_OPCODE_COUNT + 35,    // const v; iadd; read8
  OPF_OFFSET_READ32 = VM_OPCODE_COUNT + 36,   // const v; iadd; read32
  OPF_CALL_CONST = VM_OPCODE_COUNT + 37,      // const f; call (f an instruction number)
  OPF_FRAME_FRAME_IADD = VM_OPCODE_COUNT + 38,  // frame_addr n; read32; frame_addr m; read32; iadd
  OPF_FRAME_CONST_IADD_PUT = VM_OPCODE_COUNT + 39,  // frame_addr n; read32; const v; iadd; put_arg m
  OPF_FRAME_CONST_AND = VM_OPCODE_COUNT + 40,   // frame_addr n; read32; const v; and
  OPF_IADD_PUT = VM_OPCODE_COUNT + 41,          // iadd; put_arg n
  // A rotate by a constant k, as translated C has it (the value read twice):
  // frame_addr n; read32; const k; shl; frame_addr n; read32; const 32 - k; shr; or
  OPF_FRAME_ROTATE = VM_OPCODE_COUNT + 42,
  OPF_PUT_ROTATE = VM_OPCODE_COUNT + 43,  // put_arg n, then the rotate of frame word n
  // frame_addr n; read32; frame_addr m; read32; iadd; put_arg k (an index
  // stepped by another frame word)
  OPF_FRAME_FRAME_IADD_PUT = VM_OPCODE_COUNT + 44,
  OPF_CONST_WRITE8 = VM_OPCODE_COUNT + 45,  // const v; write8 (a constant byte stored)
  // frame_addr n; read32; const v; br_eq i ... br_geu i (a loop's test of its
  // counter, or any frame word compared with a constant)
  OPF_FRAME_CONST_BR_EQ = VM_OPCODE_COUNT + 46,
  OPF_FRAME_CONST_BR_NE = VM_OPCODE_COUNT + 47,
  OPF_FRAME_CONST_BR_LTS = VM_OPCODE_COUNT + 48,
  OPF_FRAME_CONST_BR_LES = VM_OPCODE_COUNT + 49,
  OPF_FRAME_CONST_BR_GTS = VM_OPCODE_COUNT + 50,
  OPF_FRAME_CONST_BR_GES = VM_OPCODE_COUNT + 51,
  OPF_FRAME_CONST_BR_LTU = VM_OPCODE_COUNT + 52,
  OPF_FRAME_CONST_BR_LEU = VM_OPCODE_COUNT + 53,
  OPF_FRAME_CONST_BR_GTU = VM_OPCODE_COUNT + 54,
  OPF_FRAME_CONST_BR_GEU = VM_OPCODE_COUNT + 55,
  // prologue n; frame_addr 0; const v; br_geu i (translated C's stack test)
  OPF_PROLOGUE_LIMIT = VM_OPCODE_COUNT + 56,
  OPF_OFFSET_READ8_IADD = VM_OPCODE_COUNT + 57,  // const v; iadd; read8; iadd (a byte added to a sum)
  OPF_PUT_FRAME_IADD = VM_OPCODE_COUNT + 58,     // put_arg n; frame_addr m; read32; iadd
  OPF_FRAME_COPY = VM_OPCODE_COUNT + 59,         // frame_addr n; read32; put_arg m (a local copied)
  // const L; jump (L an instruction number): the target's word is found when
  // the code is prepared and replaces the constant's operand.
  OPF_CONST_JUMP = VM_OPCODE_COUNT + 60,
  OPF_FRAME_IADD_PUT = VM_OPCODE_COUNT + 61,  // frame_addr n; read32; iadd; put_arg m (a sum stepped)
  OPF_FRAME_LEAVE = VM_OPCODE_COUNT + 62,     // frame_addr n; read32; leave k (a local returned)
  OPF_CONST_LEAVE = VM_OPCODE_COUNT + 63,     // const v; leave k
  // Byte arrays indexed by frame words: frame_addr n; read32; frame_addr m;
  // read32; then iadd; const v; write8 (a constant byte stored at the sum),
  // iadd; read8 (the byte at the sum read), or write32 (a frame word stored at
  // the address another holds).
  OPF_FRAME_FRAME_IADD_CONST_WRITE8 = VM_OPCODE_COUNT + 64,
  OPF_FRAME_FRAME_IADD_READ8 = VM_OPCODE_COUNT + 65,
  OPF_FRAME_FRAME_WRITE32 = VM_OPCODE_COUNT + 66,
  // A byte or word at a frame word plus a constant (a field through a pointer,
  // an element of a global array at a local index): frame_addr n; read32;
  // const v; iadd; read8 or read32. The byte at a frame word: frame_addr n;
  // read32; read8.
  OPF_FRAME_OFFSET_READ8 = VM_OPCODE_COUNT + 67,
  OPF_FRAME_OFFSET_READ32 = VM_OPCODE_COUNT + 68,
  OPF_FRAME_READ8 = VM_OPCODE_COUNT + 69,
  // frame_addr n; read32; frame_addr m; read32; const v; iadd; read8; iadd (a
  // frame word plus the byte at another plus a constant: a checksum's step)
  OPF_FRAME_FRAME_OFFSET_READ8_IADD = VM_OPCODE_COUNT + 70,
  // frame_addr n; read32; frame_addr m; read32; iadd; read8; put_arg k (the
  // byte at a sum of frame words into a frame word)
  OPF_FRAME_FRAME_IADD_READ8_PUT = VM_OPCODE_COUNT + 71,
  // frame_addr n; read32; const v; and; const w; br_eq i or br_ne i (a flag
  // tested)
  OPF_FRAME_CONST_AND_BR_EQ = VM_OPCODE_COUNT + 72,
  OPF_FRAME_CONST_AND_BR_NE = VM_OPCODE_COUNT + 73,
  // A checksum's step over one byte, its two sums in a frame word and on the
  // stack: frame_addr n; read32; frame_addr m; read32; const v; iadd; read8;
  // iadd; put_arg k; frame_addr j; read32; iadd
  OPF_CHECKSUM_STEP = VM_OPCODE_COUNT + 74,
  // The byte at a frame word plus a constant compared with the value below:
  // frame_addr n; read32; const v; iadd; read8; br_eq i or br_ne i
  OPF_FRAME_OFFSET_READ8_BR_EQ = VM_OPCODE_COUNT + 75,
  OPF_FRAME_OFFSET_READ8_BR_NE = VM_OPCODE_COUNT + 76,
  // A counter stepped and compared with its bound (a rotated loop's test):
  // frame_addr b; read32; frame_addr n; read32; const v; iadd; put_arg k;
  // frame_addr j; read32; br_eq i ... br_geu i
  OPF_STEP_BR_EQ = VM_OPCODE_COUNT + 77,
  OPF_STEP_BR_NE = VM_OPCODE_COUNT + 78,
  OPF_STEP_BR_LTS = VM_OPCODE_COUNT + 79,
  OPF_STEP_BR_LES = VM_OPCODE_COUNT + 80,
  OPF_STEP_BR_GTS = VM_OPCODE_COUNT + 81,
  OPF_STEP_BR_GES = VM_OPCODE_COUNT + 82,
  OPF_STEP_BR_LTU = VM_OPCODE_COUNT + 83,
  OPF_STEP_BR_LEU = VM_OPCODE_COUNT + 84,
  OPF_STEP_BR_GTU = VM_OPCODE_COUNT + 85,
  OPF_STEP_BR_GEU = VM_OPCODE_COUNT + 86,
  // A frame word copied into another, then a frame word compared with a
  // constant (a parameter copied into its local and tested at once):
  // frame_addr a; read32; put_arg b; frame_addr c; read32; const v; br_eq i ... br_geu i
  OPF_COPY_BR_EQ = VM_OPCODE_COUNT + 87,
  OPF_COPY_BR_NE = VM_OPCODE_COUNT + 88,
  OPF_COPY_BR_LTS = VM_OPCODE_COUNT + 89,
  OPF_COPY_BR_LES = VM_OPCODE_COUNT + 90,
  OPF_COPY_BR_GTS = VM_OPCODE_COUNT + 91,
  OPF_COPY_BR_GES = VM_OPCODE_COUNT + 92,
  OPF_COPY_BR_LTU = VM_OPCODE_COUNT + 93,
  OPF_COPY_BR_LEU = VM_OPCODE_COUNT + 94,
  OPF_COPY_BR_GTU = VM_OPCODE_COUNT + 95,
  OPF_COPY_BR_GEU = VM_OPCODE_COUNT + 96,
  // Two frame words compared: frame_addr a; read32; frame_addr b; read32; br_eq i ... br_geu i
  OPF_FRAME_FRAME_BR_EQ = VM_OPCODE_COUNT + 97,
  OPF_FRAME_FRAME_BR_NE = VM_OPCODE_COUNT + 98,
  OPF_FRAME_FRAME_BR_LTS = VM_OPCODE_COUNT + 99,
  OPF_FRAME_FRAME_BR_LES = VM_OPCODE_COUNT + 100,
  OPF_FRAME_FRAME_BR_GTS = VM_OPCODE_COUNT + 101,
  OPF_FRAME_FRAME_BR_GES = VM_OPCODE_COUNT + 102,
  OPF_FRAME_FRAME_BR_LTU = VM_OPCODE_COUNT + 103,
  OPF_FRAME_FRAME_BR_LEU = VM_OPCODE_COUNT + 104,
  OPF_FRAME_FRAME_BR_GTU = VM_OPCODE_COUNT + 105,
  OPF_FRAME_FRAME_BR_GEU = VM_OPCODE_COUNT + 106,
  // frame_addr n; read32; const v; iadd; put_arg k; const f; call (an argument
  // stepped from a frame word, then a constant function called)
  OPF_FRAME_CONST_IADD_PUT_CALL = VM_OPCODE_COUNT + 107,
  // frame_addr a; read32; frame_addr b; read32; iadd; read32; put_arg k (the
  // word at a sum of frame words into a frame word)
  OPF_FRAME_FRAME_IADD_READ32_PUT = VM_OPCODE_COUNT + 108,
  OPF_FRAME_CONST_MUL = VM_OPCODE_COUNT + 109,  // frame_addr n; read32; const v; smul or umul
  // A sum stepped, then a frame word copied: frame_addr n; read32; iadd; put_arg
  // m; frame_addr a; read32; put_arg b. The same with a constant: frame_addr n;
  // read32; const v; iadd; put_arg m; frame_addr a; read32; put_arg b.
  OPF_FRAME_IADD_PUT_COPY = VM_OPCODE_COUNT + 110,
  OPF_FRAME_CONST_IADD_PUT_COPY = VM_OPCODE_COUNT + 111,
  OPF_PUT_COPY = VM_OPCODE_COUNT + 112,  // put_arg m; frame_addr a; read32; put_arg b
  // const v; smul or umul; const w; iadd (a multiply-and-add step of a hash)
  OPF_CONST_MUL_CONST_IADD = VM_OPCODE_COUNT + 113,
  // A loop counter's shuffle: the top stored, the counter copied, then stepped:
  // put_arg m; frame_addr a; read32; put_arg b; frame_addr c; read32; const v;
  // iadd; put_arg d
  OPF_PUT_COPY_STEP = VM_OPCODE_COUNT + 114,
  // The shuffle, then a frame word compared with a constant (the loop's test of
  // the counter's old value): put_arg m ... put_arg d; frame_addr e; read32;
  // const w; br_eq i ... br_geu i
  OPF_SHUFFLE_BR_EQ = VM_OPCODE_COUNT + 115,
  OPF_SHUFFLE_BR_NE = VM_OPCODE_COUNT + 116,
  OPF_SHUFFLE_BR_LTS = VM_OPCODE_COUNT + 117,
  OPF_SHUFFLE_BR_LES = VM_OPCODE_COUNT + 118,
  OPF_SHUFFLE_BR_GTS = VM_OPCODE_COUNT + 119,
  OPF_SHUFFLE_BR_GES = VM_OPCODE_COUNT + 120,
  OPF_SHUFFLE_BR_LTU = VM_OPCODE_COUNT + 121,
  OPF_SHUFFLE_BR_LEU = VM_OPCODE_COUNT + 122,
  OPF_SHUFFLE_BR_GTU = VM_OPCODE_COUNT + 123,
  OPF_SHUFFLE_BR_GEU = VM_OPCODE_COUNT + 124,
  // A whole loop filling bytes: frame_addr a; read32; frame_addr b; read32;
  // iadd; const v; write8; frame_addr a; read32; frame_addr p; read32; iadd;
  // put_arg a; frame_addr a; read32; const w; br_eq i ... br_geu i, i its own
  // first instruction (a sieve's marking loop: the counter a stepped by p, the
  // array at b). The counter stays in a host register across iterations.
  OPF_BYTE_LOOP_EQ = VM_OPCODE_COUNT + 125,
  OPF_BYTE_LOOP_NE = VM_OPCODE_COUNT + 126,
  OPF_BYTE_LOOP_LTS = VM_OPCODE_COUNT + 127,
  OPF_BYTE_LOOP_LES = VM_OPCODE_COUNT + 128,
  OPF_BYTE_LOOP_GTS = VM_OPCODE_COUNT + 129,
  OPF_BYTE_LOOP_GES = VM_OPCODE_COUNT + 130,
  OPF_BYTE_LOOP_LTU = VM_OPCODE_COUNT + 131,
  OPF_BYTE_LOOP_LEU = VM_OPCODE_COUNT + 132,
  OPF_BYTE_LOOP_GTU = VM_OPCODE_COUNT + 133,
  OPF_BYTE_LOOP_GEU = VM_OPCODE_COUNT + 134,
  // A frame word stepped by a constant, then a frame word compared with a
  // constant: frame_addr n; read32; const v; iadd; put_arg k; frame_addr j;
  // read32; const w; br_eq i ... br_geu i
  OPF_STEP_CONST_BR_EQ = VM_OPCODE_COUNT + 135,
  OPF_STEP_CONST_BR_NE = VM_OPCODE_COUNT + 136,
  OPF_STEP_CONST_BR_LTS = VM_OPCODE_COUNT + 137,
  OPF_STEP_CONST_BR_LES = VM_OPCODE_COUNT + 138,
  OPF_STEP_CONST_BR_GTS = VM_OPCODE_COUNT + 139,
  OPF_STEP_CONST_BR_GES = VM_OPCODE_COUNT + 140,
  OPF_STEP_CONST_BR_LTU = VM_OPCODE_COUNT + 141,
  OPF_STEP_CONST_BR_LEU = VM_OPCODE_COUNT + 142,
  OPF_STEP_CONST_BR_GTU = VM_OPCODE_COUNT + 143,
  OPF_STEP_CONST_BR_GEU = VM_OPCODE_COUNT + 144,
  // frame_addr n; read32; const v; iadd; frame_addr m; read32; write32 (a frame
  // word stored at another plus a constant: an unrolled fill)
  OPF_FRAME_OFFSET_FRAME_WRITE32 = VM_OPCODE_COUNT + 145,
  // frame_addr n; read32; frame_addr m; read32; iadd; read8; put_arg k; const
  // L; jump (the byte at a sum of frame words into a frame word, then a
  // constant jump: a loop's next element read on its way back to the test)
  OPF_FRAME_FRAME_IADD_READ8_PUT_JUMP = VM_OPCODE_COUNT + 146,
  // A loop skipping over set bytes, three steps apart in the code: a flag test
  // (OPF_FRAME_CONST_AND_BR_NE of frame word v) whose branch leads to a counter
  // stepped and tested (OPF_STEP_CONST_BR_EQ ... of frame word p, leaving the
  // loop when it holds), followed by the byte at p plus another frame word
  // stored into v and a jump back to the flag test (a sieve's outer loop). The
  // flag test's word is replaced once the code is prepared.
  OPF_SKIP_LOOP = VM_OPCODE_COUNT + 147,
  // Inlined callees' ends: frame_addr a; read32; put_arg b; const L; jump (a
  // result stored before the jump to the inlined body's end), and frame_addr a;
  // read32; put_arg b; frame_addr c; read32; frame_addr d; read32; iadd; put_arg
  // e (a value set aside, then two frame words summed into a third: where the
  // body's result is added to the caller's sum).
  OPF_COPY_JUMP = VM_OPCODE_COUNT + 148,
  OPF_COPY_SUM_PUT = VM_OPCODE_COUNT + 149,
  // const z; put_arg p; then the step of OPF_STEP_SELF_BR_EQ ... (an inlined
  // body's sum set to zero before its parameter's test)
  OPF_CONST_PUT_STEP_BR_EQ = VM_OPCODE_COUNT + 150,
  OPF_CONST_PUT_STEP_BR_NE = VM_OPCODE_COUNT + 151,
  OPF_CONST_PUT_STEP_BR_LTS = VM_OPCODE_COUNT + 152,
  OPF_CONST_PUT_STEP_BR_LES = VM_OPCODE_COUNT + 153,
  OPF_CONST_PUT_STEP_BR_GTS = VM_OPCODE_COUNT + 154,
  OPF_CONST_PUT_STEP_BR_GES = VM_OPCODE_COUNT + 155,
  OPF_CONST_PUT_STEP_BR_LTU = VM_OPCODE_COUNT + 156,
  OPF_CONST_PUT_STEP_BR_LEU = VM_OPCODE_COUNT + 157,
  OPF_CONST_PUT_STEP_BR_GTU = VM_OPCODE_COUNT + 158,
  OPF_CONST_PUT_STEP_BR_GEU = VM_OPCODE_COUNT + 159,
  // OPF_STEP_CONST_BR_EQ ..., OPF_COPY_BR_EQ ... and
  // OPF_FRAME_CONST_IADD_PUT_COPY where the word read after the store is the
  // word stored (chosen when the code is prepared): the value read is the one
  // just stored, kept in a register, so the branch or the copy waits on no
  // round trip through memory.
  OPF_STEP_SELF_BR_EQ = VM_OPCODE_COUNT + 160,
  OPF_STEP_SELF_BR_NE = VM_OPCODE_COUNT + 161,
  OPF_STEP_SELF_BR_LTS = VM_OPCODE_COUNT + 162,
  OPF_STEP_SELF_BR_LES = VM_OPCODE_COUNT + 163,
  OPF_STEP_SELF_BR_GTS = VM_OPCODE_COUNT + 164,
  OPF_STEP_SELF_BR_GES = VM_OPCODE_COUNT + 165,
  OPF_STEP_SELF_BR_LTU = VM_OPCODE_COUNT + 166,
  OPF_STEP_SELF_BR_LEU = VM_OPCODE_COUNT + 167,
  OPF_STEP_SELF_BR_GTU = VM_OPCODE_COUNT + 168,
  OPF_STEP_SELF_BR_GEU = VM_OPCODE_COUNT + 169,
  OPF_COPY_SELF_BR_EQ = VM_OPCODE_COUNT + 170,
  OPF_COPY_SELF_BR_NE = VM_OPCODE_COUNT + 171,
  OPF_COPY_SELF_BR_LTS = VM_OPCODE_COUNT + 172,
  OPF_COPY_SELF_BR_LES = VM_OPCODE_COUNT + 173,
  OPF_COPY_SELF_BR_GTS = VM_OPCODE_COUNT + 174,
  OPF_COPY_SELF_BR_GES = VM_OPCODE_COUNT + 175,
  OPF_COPY_SELF_BR_LTU = VM_OPCODE_COUNT + 176,
  OPF_COPY_SELF_BR_LEU = VM_OPCODE_COUNT + 177,
  OPF_COPY_SELF_BR_GTU = VM_OPCODE_COUNT + 178,
  OPF_COPY_SELF_BR_GEU = VM_OPCODE_COUNT + 179,
  OPF_FRAME_CONST_IADD_PUT_TWICE = VM_OPCODE_COUNT + 180,
  // A countdown's iteration tail: frame_addr n; read32; put_arg old; frame_addr
  // n; read32; const c; iadd; put_arg t; frame_addr t; read32; put_arg n2;
  // frame_addr old; read32; const w; br_eq i ... br_geu i (the old count kept,
  // the count stepped through t, the old one tested), after a sum stepped
  // (frame_addr a; read32; iadd; put_arg b) or after OPF_COPY_SUM_PUT's nine
  // instructions. Chosen by countdownAt only where both reads of the count are
  // of one word, t is read back from its own store, old is tested where it was
  // copied to and meets none of the words stored after it: the count's first
  // read then gives the copy, the step and the test from registers.
  OPF_SUM_COUNTDOWN_BR_EQ = VM_OPCODE_COUNT + 181,
  OPF_SUM_COUNTDOWN_BR_NE = VM_OPCODE_COUNT + 182,
  OPF_SUM_COUNTDOWN_BR_LTS = VM_OPCODE_COUNT + 183,
  OPF_SUM_COUNTDOWN_BR_LES = VM_OPCODE_COUNT + 184,
  OPF_SUM_COUNTDOWN_BR_GTS = VM_OPCODE_COUNT + 185,
  OPF_SUM_COUNTDOWN_BR_GES = VM_OPCODE_COUNT + 186,
  OPF_SUM_COUNTDOWN_BR_LTU = VM_OPCODE_COUNT + 187,
  OPF_SUM_COUNTDOWN_BR_LEU = VM_OPCODE_COUNT + 188,
  OPF_SUM_COUNTDOWN_BR_GTU = VM_OPCODE_COUNT + 189,
  OPF_SUM_COUNTDOWN_BR_GEU = VM_OPCODE_COUNT + 190,
  OPF_COPY_SUM_COUNTDOWN_BR_EQ = VM_OPCODE_COUNT + 191,
  OPF_COPY_SUM_COUNTDOWN_BR_NE = VM_OPCODE_COUNT + 192,
  OPF_COPY_SUM_COUNTDOWN_BR_LTS = VM_OPCODE_COUNT + 193,
  OPF_COPY_SUM_COUNTDOWN_BR_LES = VM_OPCODE_COUNT + 194,
  OPF_COPY_SUM_COUNTDOWN_BR_GTS = VM_OPCODE_COUNT + 195,
  OPF_COPY_SUM_COUNTDOWN_BR_GES = VM_OPCODE_COUNT + 196,
  OPF_COPY_SUM_COUNTDOWN_BR_LTU = VM_OPCODE_COUNT + 197,
  OPF_COPY_SUM_COUNTDOWN_BR_LEU = VM_OPCODE_COUNT + 198,
  OPF_COPY_SUM_COUNTDOWN_BR_GTU = VM_OPCODE_COUNT + 199,
  OPF_COPY_SUM_COUNTDOWN_BR_GEU = VM_OPCODE_COUNT + 200,
};
constexpr int32_t DISPATCH_SIZE = VM_OPCODE_COUNT + 201;

struct fused_t {
  int32_t opcode;  // 0: none
  int32_t length;  // instructions it covers
};

// The fused opcode for the instructions starting with op[0] (count of them
// known), longest first.
fused_t fusedOpcodeFor(const int32_t* op, int32_t count, int32_t constOperand, int32_t frameOperand,
                       int32_t instructionTotal) {
  const int32_t second = count > 1 ? op[1] : -1;
  const int32_t third = count > 2 ? op[2] : -1;
  const int32_t fourth = count > 3 ? op[3] : -1;
  const int32_t fifth = count > 4 ? op[4] : -1;
  const int32_t sixth = count > 5 ? op[5] : -1;
  const int32_t seventh = count > 6 ? op[6] : -1;
  const int32_t eighth = count > 7 ? op[7] : -1;
  if (op[0] == OP_FRAME_ADDR && second == OP_READ32) {
    static constexpr int32_t checksumStep[12] = {OP_FRAME_ADDR, OP_READ32, OP_FRAME_ADDR, OP_READ32,
                                                 OP_CONST,      OP_IADD,   OP_READ8,      OP_IADD,
                                                 OP_PUT_ARG,    OP_FRAME_ADDR, OP_READ32, OP_IADD};
    if (count >= 12 && std::equal(checksumStep, checksumStep + 12, op)) return {OPF_CHECKSUM_STEP, 12};
    static constexpr int32_t step[9] = {OP_FRAME_ADDR, OP_READ32,  OP_FRAME_ADDR, OP_READ32, OP_CONST,
                                        OP_IADD,       OP_PUT_ARG, OP_FRAME_ADDR, OP_READ32};
    if (count >= 10 && std::equal(step, step + 9, op) && op[9] >= OP_BR_EQ && op[9] <= OP_BR_GEU) {
      return {OPF_STEP_BR_EQ + (op[9] - OP_BR_EQ), 10};
    }
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_READ8 && (sixth == OP_BR_EQ || sixth == OP_BR_NE)) {
      return {sixth == OP_BR_EQ ? OPF_FRAME_OFFSET_READ8_BR_EQ : OPF_FRAME_OFFSET_READ8_BR_NE, 6};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_CONST && sixth == OP_IADD &&
        seventh == OP_READ8 && eighth == OP_IADD) {
      return {OPF_FRAME_FRAME_OFFSET_READ8_IADD, 8};
    }
    // The jump's constant is checked when the code is prepared (after matching).
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_IADD && sixth == OP_READ8 &&
        seventh == OP_PUT_ARG && eighth == OP_CONST && count > 8 && op[8] == OP_JUMP) {
      return {OPF_FRAME_FRAME_IADD_READ8_PUT_JUMP, 9};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_IADD && sixth == OP_READ8 &&
        seventh == OP_PUT_ARG) {
      return {OPF_FRAME_FRAME_IADD_READ8_PUT, 7};
    }
    if (third == OP_CONST && fourth == OP_AND && fifth == OP_CONST && (sixth == OP_BR_EQ || sixth == OP_BR_NE)) {
      return {sixth == OP_BR_EQ ? OPF_FRAME_CONST_AND_BR_EQ : OPF_FRAME_CONST_AND_BR_NE, 6};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_IADD && sixth == OP_PUT_ARG) {
      return {OPF_FRAME_FRAME_IADD_PUT, 6};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_IADD && sixth == OP_CONST &&
        seventh == OP_WRITE8) {
      return {OPF_FRAME_FRAME_IADD_CONST_WRITE8, 7};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_IADD && sixth == OP_READ8) {
      return {OPF_FRAME_FRAME_IADD_READ8, 6};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_IADD && sixth == OP_READ32 &&
        seventh == OP_PUT_ARG) {
      return {OPF_FRAME_FRAME_IADD_READ32_PUT, 7};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth >= OP_BR_EQ && fifth <= OP_BR_GEU) {
      return {OPF_FRAME_FRAME_BR_EQ + (fifth - OP_BR_EQ), 5};
    }
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_IADD) return {OPF_FRAME_FRAME_IADD, 5};
    if (third == OP_FRAME_ADDR && fourth == OP_READ32 && fifth == OP_WRITE32) return {OPF_FRAME_FRAME_WRITE32, 5};
    if (third == OP_FRAME_ADDR && fourth == OP_READ32) return {OPF_FRAME_FRAME, 4};
    // The call's constant is checked when the code is prepared (after matching).
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_PUT_ARG && sixth == OP_CONST && seventh == OP_CALL) {
      return {OPF_FRAME_CONST_IADD_PUT_CALL, 7};
    }
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_PUT_ARG && sixth == OP_FRAME_ADDR && seventh == OP_READ32 &&
        eighth == OP_PUT_ARG) {
      return {OPF_FRAME_CONST_IADD_PUT_COPY, 8};
    }
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_PUT_ARG && sixth == OP_FRAME_ADDR &&
        seventh == OP_READ32 && eighth == OP_CONST && count > 8 && op[8] >= OP_BR_EQ && op[8] <= OP_BR_GEU) {
      return {OPF_STEP_CONST_BR_EQ + (op[8] - OP_BR_EQ), 9};
    }
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_PUT_ARG) return {OPF_FRAME_CONST_IADD_PUT, 5};
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_FRAME_ADDR && sixth == OP_READ32 &&
        seventh == OP_WRITE32) {
      return {OPF_FRAME_OFFSET_FRAME_WRITE32, 7};
    }
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_READ8) return {OPF_FRAME_OFFSET_READ8, 5};
    if (third == OP_CONST && fourth == OP_IADD && fifth == OP_READ32) return {OPF_FRAME_OFFSET_READ32, 5};
    if (third == OP_CONST && fourth == OP_IADD) return {OPF_FRAME_CONST_IADD, 4};
    if (third == OP_CONST && fourth == OP_AND) return {OPF_FRAME_CONST_AND, 4};
    if (third == OP_CONST && (fourth == OP_SMUL || fourth == OP_UMUL)) return {OPF_FRAME_CONST_MUL, 4};
    if (third == OP_PUT_ARG && fourth == OP_FRAME_ADDR && fifth == OP_READ32 && sixth == OP_CONST &&
        seventh >= OP_BR_EQ && seventh <= OP_BR_GEU) {
      return {OPF_COPY_BR_EQ + (seventh - OP_BR_EQ), 7};
    }
    // The jump's constant is checked when the code is prepared (after matching).
    if (third == OP_PUT_ARG && fourth == OP_CONST && fifth == OP_JUMP) return {OPF_COPY_JUMP, 5};
    if (third == OP_PUT_ARG && fourth == OP_FRAME_ADDR && fifth == OP_READ32 && sixth == OP_FRAME_ADDR &&
        seventh == OP_READ32 && eighth == OP_IADD && count > 8 && op[8] == OP_PUT_ARG) {
      return {OPF_COPY_SUM_PUT, 9};
    }
    if (third == OP_PUT_ARG) return {OPF_FRAME_COPY, 3};
    if (third == OP_IADD && fourth == OP_PUT_ARG && fifth == OP_FRAME_ADDR && sixth == OP_READ32 &&
        seventh == OP_PUT_ARG) {
      return {OPF_FRAME_IADD_PUT_COPY, 7};
    }
    if (third == OP_IADD && fourth == OP_PUT_ARG) return {OPF_FRAME_IADD_PUT, 4};
    if (third == OP_LEAVE) return {OPF_FRAME_LEAVE, 3};
    if (third == OP_READ8) return {OPF_FRAME_READ8, 3};
    if (third == OP_CONST && fourth >= OP_BR_EQ && fourth <= OP_BR_GEU) {
      return {OPF_FRAME_CONST_BR_EQ + (fourth - OP_BR_EQ), 4};
    }
    switch (third) {
      case OP_IADD: return {OPF_FRAME_IADD, 3};
      case OP_ISUB: return {OPF_FRAME_ISUB, 3};
      case OP_SMUL:
      case OP_UMUL: return {OPF_FRAME_MUL, 3};
      case OP_AND: return {OPF_FRAME_AND, 3};
      case OP_OR: return {OPF_FRAME_OR, 3};
      case OP_XOR: return {OPF_FRAME_XOR, 3};
      case OP_SHL: return {OPF_FRAME_SHL, 3};
      case OP_SHR: return {OPF_FRAME_SHR, 3};
      case OP_SAR: return {OPF_FRAME_SAR, 3};
      default: return {OPF_FRAME_READ32, 2};
    }
  }
  if (op[0] == OP_PROLOGUE && second == OP_FRAME_ADDR && third == OP_CONST && fourth == OP_BR_GEU &&
      frameOperand == 0) {
    return {OPF_PROLOGUE_LIMIT, 4};
  }
  if (op[0] == OP_PUT_ARG && second == OP_FRAME_ADDR && third == OP_READ32 && fourth == OP_PUT_ARG) {
    if (fifth == OP_FRAME_ADDR && sixth == OP_READ32 && seventh == OP_CONST && eighth == OP_IADD && count > 8 &&
        op[8] == OP_PUT_ARG) {
      if (count >= 13 && op[9] == OP_FRAME_ADDR && op[10] == OP_READ32 && op[11] == OP_CONST &&
          op[12] >= OP_BR_EQ && op[12] <= OP_BR_GEU) {
        return {OPF_SHUFFLE_BR_EQ + (op[12] - OP_BR_EQ), 13};
      }
      return {OPF_PUT_COPY_STEP, 9};
    }
    return {OPF_PUT_COPY, 4};
  }
  if (op[0] == OP_PUT_ARG && second == OP_FRAME_ADDR && third == OP_READ32) {
    return fourth == OP_IADD ? fused_t{OPF_PUT_FRAME_IADD, 4} : fused_t{OPF_PUT_FRAME, 3};
  }
  if (op[0] == OP_IADD && second == OP_PUT_ARG) return {OPF_IADD_PUT, 2};
  if (op[0] != OP_CONST) return {0, 1};
  if (second == OP_IADD && third == OP_READ8) {
    return fourth == OP_IADD ? fused_t{OPF_OFFSET_READ8_IADD, 4} : fused_t{OPF_OFFSET_READ8, 3};
  }
  if (second == OP_IADD && third == OP_READ32) return {OPF_OFFSET_READ32, 3};
  static constexpr int32_t steppedTest[8] = {OP_FRAME_ADDR, OP_READ32,  OP_CONST,      OP_IADD,
                                             OP_PUT_ARG,    OP_FRAME_ADDR, OP_READ32, OP_CONST};
  if (second == OP_PUT_ARG && count >= 11 && std::equal(steppedTest, steppedTest + 8, op + 2) &&
      op[10] >= OP_BR_EQ && op[10] <= OP_BR_GEU) {
    return {OPF_CONST_PUT_STEP_BR_EQ + (op[10] - OP_BR_EQ), 11};
  }
  if ((second == OP_SMUL || second == OP_UMUL) && third == OP_CONST && fourth == OP_IADD) {
    return {OPF_CONST_MUL_CONST_IADD, 4};
  }
  if (second == OP_CALL && constOperand >= 0 && constOperand < instructionTotal) return {OPF_CALL_CONST, 2};
  if (second == OP_JUMP && constOperand >= 0 && constOperand < instructionTotal) return {OPF_CONST_JUMP, 2};
  if (second == OP_LEAVE) return {OPF_CONST_LEAVE, 2};
  if (second == OP_WRITE8) return {OPF_CONST_WRITE8, 2};
  switch (second) {
    case OP_IADD: return {OPF_CONST_IADD, 2};
    case OP_ISUB: return {OPF_CONST_ISUB, 2};
    case OP_SMUL:
    case OP_UMUL: return {OPF_CONST_MUL, 2};
    case OP_AND: return {OPF_CONST_AND, 2};
    case OP_OR: return {OPF_CONST_OR, 2};
    case OP_XOR: return {OPF_CONST_XOR, 2};
    case OP_SHL: return {OPF_CONST_SHL, 2};
    case OP_SHR: return {OPF_CONST_SHR, 2};
    case OP_SAR: return {OPF_CONST_SAR, 2};
    case OP_PUT_ARG: return {OPF_CONST_PUT, 2};
    default: break;
  }
  if (second >= OP_BR_EQ && second <= OP_BR_GEU) return {OPF_CONST_BR_EQ + (second - OP_BR_EQ), 2};
  return {0, 1};
}

// The fused rotate starting at instruction i (OPF_FRAME_ROTATE or
// OPF_PUT_ROTATE with its length), or {0, 1}: opcodes and operands checked.
fused_t rotateAt(const int32_t* words, const int32_t* table, int32_t i, int32_t total) {
  const bool stored = words[table[i]] == OP_PUT_ARG;
  const int32_t first = stored ? i + 1 : i;
  if (first + 9 > total) return {0, 1};
  static constexpr int32_t shape[9] = {OP_FRAME_ADDR, OP_READ32, OP_CONST, OP_SHL, OP_FRAME_ADDR,
                                       OP_READ32,     OP_CONST,  OP_SHR,   OP_OR};
  for (int32_t k = 0; k < 9; ++k) {
    if (words[table[first + k]] != shape[k]) return {0, 1};
  }
  const auto operand = [&](int32_t k) { return words[table[first + k] + 1]; };
  const int32_t count = operand(2);
  if (operand(0) != operand(4) || count < 1 || count > 31 || operand(6) != 32 - count) return {0, 1};
  if (stored && words[table[i] + 1] != operand(0)) return {0, 1};
  return stored ? fused_t{OPF_PUT_ROTATE, 10} : fused_t{OPF_FRAME_ROTATE, 9};
}

// The byte-filling loop starting at instruction i (see OPF_BYTE_LOOP_EQ), or
// {0, 1}: opcodes and operands checked, the branch already resolved to its
// word. The counter must be one frame word throughout and the branch must lead
// back to the loop's first instruction.
fused_t byteLoopAt(const int32_t* words, const int32_t* table, int32_t i, int32_t total) {
  if (i + 17 > total) return {0, 1};
  static constexpr int32_t shape[16] = {OP_FRAME_ADDR, OP_READ32, OP_FRAME_ADDR, OP_READ32, OP_IADD,   OP_CONST,
                                        OP_WRITE8,     OP_FRAME_ADDR, OP_READ32, OP_FRAME_ADDR, OP_READ32, OP_IADD,
                                        OP_PUT_ARG,    OP_FRAME_ADDR, OP_READ32, OP_CONST};
  for (int32_t k = 0; k < 16; ++k) {
    if (words[table[i + k]] != shape[k]) return {0, 1};
  }
  const int32_t branch = words[table[i + 16]];
  if (branch < OP_BR_EQ || branch > OP_BR_GEU) return {0, 1};
  const auto operand = [&](int32_t k) { return words[table[i + k] + 1]; };
  const int32_t counter = operand(0);
  if (operand(7) != counter || operand(12) != counter || operand(13) != counter) return {0, 1};
  if (operand(16) != table[i]) return {0, 1};
  return {OPF_BYTE_LOOP_EQ + (branch - OP_BR_EQ), 17};
}

// Whether two frame words, at offsets a and b from any one frame, never share a
// byte: their addresses differ by a - b around the image (the mask is one less
// than its size), so they are apart when that difference is at least a word
// either way.
bool framesApart(int32_t a, int32_t b, uint32_t mask) {
  const uint32_t difference = (static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) & mask;
  return mask >= 7 && difference >= 4 && difference <= mask - 3;
}

// The countdown tail starting at instruction i (see OPF_SUM_COUNTDOWN_BR_EQ),
// or {0, 1}: opcodes and operands checked, the branch already resolved to its
// word. Where a read is not the word just stored, or the old count may meet a
// word stored after it, the plain steps keep the sequence.
fused_t countdownAt(const int32_t* words, const int32_t* table, int32_t i, int32_t total, uint32_t mask) {
  static constexpr int32_t sum[4] = {OP_FRAME_ADDR, OP_READ32, OP_IADD, OP_PUT_ARG};
  static constexpr int32_t copySum[9] = {OP_FRAME_ADDR, OP_READ32, OP_PUT_ARG, OP_FRAME_ADDR, OP_READ32,
                                         OP_FRAME_ADDR, OP_READ32, OP_IADD,    OP_PUT_ARG};
  static constexpr int32_t countdown[14] = {OP_FRAME_ADDR, OP_READ32, OP_PUT_ARG, OP_FRAME_ADDR, OP_READ32,
                                            OP_CONST,      OP_IADD,   OP_PUT_ARG, OP_FRAME_ADDR, OP_READ32,
                                            OP_PUT_ARG,    OP_FRAME_ADDR, OP_READ32, OP_CONST};
  const auto shapeAt = [&](int32_t first, const int32_t* shape, int32_t length) {
    if (first + length > total) return false;
    for (int32_t k = 0; k < length; ++k) {
      if (words[table[first + k]] != shape[k]) return false;
    }
    return true;
  };
  int32_t head;
  int32_t opcode;
  if (shapeAt(i, sum, 4)) {
    head = 4;
    opcode = OPF_SUM_COUNTDOWN_BR_EQ;
  } else if (shapeAt(i, copySum, 9)) {
    head = 9;
    opcode = OPF_COPY_SUM_COUNTDOWN_BR_EQ;
  } else {
    return {0, 1};
  }
  const int32_t first = i + head;
  if (!shapeAt(first, countdown, 14) || first + 15 > total) return {0, 1};
  const int32_t branch = words[table[first + 14]];
  if (branch < OP_BR_EQ || branch > OP_BR_GEU) return {0, 1};
  const auto operand = [&](int32_t k) { return words[table[first + k] + 1]; };
  const int32_t count = operand(0);
  const int32_t old = operand(2);
  const int32_t stepped = operand(7);
  const int32_t stored = operand(10);
  if (operand(3) != count || operand(8) != stepped || operand(11) != old) return {0, 1};
  if (!framesApart(old, count, mask) || !framesApart(old, stepped, mask) || !framesApart(old, stored, mask)) {
    return {0, 1};
  }
  return {opcode + (branch - OP_BR_EQ), head + 15};
}

constexpr int32_t OPERAND_STACK_SLOTS = 256;
constexpr int32_t OPERAND_STACK_SENTINEL = static_cast<int32_t>(0xdeadbeefu);

inline int32_t readWord(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

inline void writeWord(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof(value)); }

inline float asFloat(int32_t bits) { return std::bit_cast<float>(bits); }
inline int32_t asBits(float value) { return std::bit_cast<int32_t>(value); }

// The comparison of a prepared branch, by its offset from OP_BR_EQ.
template <int32_t KIND>
inline bool compares(int32_t below, int32_t t) {
  const uint32_t ub = static_cast<uint32_t>(below);
  const uint32_t ut = static_cast<uint32_t>(t);
  if constexpr (KIND == 0) return below == t;
  if constexpr (KIND == 1) return below != t;
  if constexpr (KIND == 2) return below < t;
  if constexpr (KIND == 3) return below <= t;
  if constexpr (KIND == 4) return below > t;
  if constexpr (KIND == 5) return below >= t;
  if constexpr (KIND == 6) return ub < ut;
  if constexpr (KIND == 7) return ub <= ut;
  if constexpr (KIND == 8) return ub > ut;
  if constexpr (KIND == 9) return ub >= ut;
}

enum fillEnd_t { FILL_DONE, FILL_OUT_OF_BUDGET, FILL_PLAIN };

struct skipEnd_t {
  const int32_t* ip;  // where the plain steps go on
  fillEnd_t end;
};

// A loop skipping over set bytes (see OPF_SKIP_LOOP), entered at its flag test
// c, KIND the stepped counter's comparison. The counter, the other frame word
// of the byte's address and the tested word stay in registers; the counter and
// the tested word are stored each time the plain steps would store them, so
// the bytes read see memory as the plain steps do. Frame words that overlap
// hand the loop to the plain steps.
template <int32_t KIND>
__attribute__((noinline)) skipEnd_t skipBytes(uint8_t* image, uint32_t mask, uint32_t s, const int32_t* code,
                                              const int32_t* c, int64_t* budget) {
  const int32_t* const step = code + c[9];
  const int32_t* const read = step + 15;
  const uint32_t testedAt = (s + static_cast<uint32_t>(c[1])) & mask;
  const uint32_t counterAt = (s + static_cast<uint32_t>(step[1])) & mask;
  const int32_t other = read[1] == step[1] ? read[4] : read[1];
  const uint32_t otherAt = (s + static_cast<uint32_t>(other)) & mask;
  if (testedAt - counterAt + 3 <= 6 || testedAt - otherAt + 3 <= 6 || counterAt - otherAt + 3 <= 6) {
    return {c, FILL_PLAIN};
  }
  int32_t tested = readWord(image + testedAt);
  int32_t counter = readWord(image + counterAt);
  const int32_t base = readWord(image + otherAt);
  const int32_t flags = c[4];
  const int32_t clear = c[7];
  const int32_t stride = step[4];
  const int32_t limit = step[12];
  int64_t left = *budget;
  skipEnd_t end{c + 10, FILL_DONE};
  for (;;) {
    if ((tested & flags) == clear) break;
    if (--left < 0) {
      end.end = FILL_OUT_OF_BUDGET;
      break;
    }
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(stride));
    writeWord(image + counterAt, counter);
    if (compares<KIND>(counter, limit)) {
      end = --left < 0 ? skipEnd_t{c, FILL_OUT_OF_BUDGET} : skipEnd_t{code + step[14], FILL_DONE};
      break;
    }
    tested = image[(static_cast<uint32_t>(counter) + static_cast<uint32_t>(base)) & mask];
    writeWord(image + testedAt, tested);
    if (--left < 0) {
      end.end = FILL_OUT_OF_BUDGET;
      break;
    }
  }
  *budget = left;
  return end;
}

using skipLoop_t = skipEnd_t (*)(uint8_t*, uint32_t, uint32_t, const int32_t*, const int32_t*, int64_t*);
constexpr skipLoop_t SKIP_LOOPS[10] = {skipBytes<0>, skipBytes<1>, skipBytes<2>, skipBytes<3>, skipBytes<4>,
                                       skipBytes<5>, skipBytes<6>, skipBytes<7>, skipBytes<8>, skipBytes<9>};

// A byte-filling loop's iterations (see OPF_BYTE_LOOP_EQ) with its counter in a
// register; the counter is stored however it ends. Out of line, so that the
// run loop's own registers stay as they are.
template <int32_t KIND>
__attribute__((noinline)) fillEnd_t fillBytes(uint8_t* image, uint32_t mask, uint32_t counterAt, uint32_t baseAt,
                                              uint32_t strideAt, uint8_t value, int32_t limit, int64_t* budget) {
  int32_t counter = readWord(image + counterAt);
  const int32_t base = readWord(image + baseAt);
  const int32_t stride = readWord(image + strideAt);
  int64_t left = *budget;
  fillEnd_t end = FILL_DONE;
  for (;;) {
    const uint32_t at = (static_cast<uint32_t>(counter) + static_cast<uint32_t>(base)) & mask;
    if (at - counterAt < 4 || at - baseAt < 4 || at - strideAt < 4) {
      end = FILL_PLAIN;
      break;
    }
    image[at] = value;
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(stride));
    if (!compares<KIND>(counter, limit)) break;
    if (--left < 0) {
      end = FILL_OUT_OF_BUDGET;
      break;
    }
  }
  writeWord(image + counterAt, counter);
  *budget = left;
  return end;
}

// Integer arithmetic that cannot trap the host: division by zero gives 0, and
// -2147483648 / -1 wraps to -2147483648 as all 32-bit arithmetic does (remainder 0).
inline int32_t signedDivide(int32_t s, int32_t t) {
  if (t == 0) {
    return 0;
  }
  if (t == -1) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(s));
  }
  return s / t;
}
inline int32_t signedRemainder(int32_t s, int32_t t) {
  if (t == 0 || t == -1) {
    return 0;
  }
  return s % t;
}

// Truncation toward zero, as compiled C code expects; values beyond the 32-bit
// range saturate and NaN gives -2147483648, which is what the PowerPC's
// truncating conversion produces, so both execution paths agree.
inline int32_t floatToInt(float f) {
  if (f >= 2147483648.0f) {
    return INT32_MAX;
  }
  if (f >= -2147483648.0f) {
    return static_cast<int32_t>(f);
  }
  return INT32_MIN;  // below the range, or NaN
}

// The profile count of the function whose first instruction is at `word` (a
// call's target word): only while a symbol map is loaded, so the search is off
// the common path.
__attribute__((noinline, cold)) void countCallAt(const vm_t* vm, int32_t word) {
  const int32_t* const table = vm->instructionTable;
  const int32_t* const found = std::lower_bound(table, table + vm->instructionTotal, word);
  if (found == table + vm->instructionTotal || *found != word) return;
  vmSymbolEntry_t* const symbol = vm->symbolAtInstruction[found - table];
  if (symbol) ++symbol->profileCount;
}

[[noreturn]] __attribute__((noinline, cold)) void dropStackPointer(const vm_t* vm, const char* where) {
  Com_RaiseError(ERRKIND_DROP, "%s: VM stack pointer out of range in %s", vm->name, where);
}

}  // namespace

// ---- Preparation ----

void vmPrepareInterpreter(vm_t* vm, const vmHeader_t& header, const uint8_t* code) {
  const int32_t codeLength = header.codeLength;
  const int32_t total = header.instructionTotal;
  // One word per code byte at most, plus one end-of-code word and the word
  // branches to an OP_PROLOGUE lead to.
  int32_t* const words = static_cast<int32_t*>(Hunk_Alloc((codeLength + 2) * 4, HUNK_PREFER_HIGH));
  uint8_t* const starts = static_cast<uint8_t*>(Hunk_Alloc(codeLength + 2, HUNK_PREFER_HIGH));
  vm->codeImage = words;
  vm->instructionStarts = starts;

  int32_t p = 0;
  int32_t w = 0;
  for (int32_t i = 0; i < total; ++i) {
    vm->instructionTable[i] = w;
    starts[w] = STARTS_INSTRUCTION;
    // The whole instruction must be inside the segment before any of it is read.
    const int32_t opcode = p < codeLength ? code[p] : 0;
    const int32_t operandBytes = VM_OperandBytes(opcode);
    if (p >= codeLength || p + 1 + operandBytes > codeLength) {
      Com_RaiseError(ERRKIND_DROP, "VM_PrepareInterpreter: pc > header->codeLength");
    }
    // Opcodes past the table are one-byte instructions without effect.
    if (opcode == OP_PROLOGUE) starts[w] = STARTS_FUNCTION;
    words[w++] = opcode < VM_OPCODE_COUNT ? opcode : OP_NOP;
    if (operandBytes == 4) {
      int32_t operand;
      std::memcpy(&operand, code + p + 1, sizeof(operand));
      words[w++] = K_ByteSwap32(operand);
    } else if (operandBytes == 1) {
      words[w++] = code[p + 1];
    }
    p += 1 + operandBytes;
  }
  vm->codeWordCount = w;
  for (int32_t k = w; k <= codeLength; ++k) {
    words[k] = OP_END_OF_CODE;
  }
  const int32_t entersStart = codeLength + 1;
  words[entersStart] = OP_ENTERS_START;
  starts[entersStart] = 0;

  // Branch operands become the target's word index; only real instructions are
  // visited, so no operand is ever taken for an opcode.
  for (int32_t i = 0; i < total; ++i) {
    const int32_t at = vm->instructionTable[i];
    if (!VM_IsBranch(words[at])) {
      continue;
    }
    const int32_t target = words[at + 1];
    if (target < 0 || target >= total) {
      Com_RaiseError(ERRKIND_DROP, "VM_PrepareInterpreter: Jump to invalid instruction number");
    }
    const int32_t word = vm->instructionTable[target];
    words[at + 1] = starts[word] == STARTS_FUNCTION ? entersStart : word;
  }

  // Every instruction starts a fused sequence where one begins with it. The
  // loop runs forwards, so the instructions after i still hold their own
  // opcodes when i is matched, and overlapping sequences each keep their words.
  constexpr int32_t LONGEST = 13;  // fusedOpcodeFor's window (longer shapes match on their own)
  int32_t window[LONGEST];
  for (int32_t i = 0; i < total; ++i) {
    const int32_t count = total - i < LONGEST ? total - i : LONGEST;
    for (int32_t k = 0; k < count; ++k) {
      window[k] = words[vm->instructionTable[i + k]];
    }
    const int32_t at = vm->instructionTable[i];
    fused_t fused = byteLoopAt(words, vm->instructionTable, i, total);
    if (!fused.opcode) fused = rotateAt(words, vm->instructionTable, i, total);
    if (!fused.opcode) fused = countdownAt(words, vm->instructionTable, i, total, vm->dataAddressMask);
    // The second instruction's operand (a prologue's frame address), where there is one.
    const int32_t second = i + 1 < total ? words[vm->instructionTable[i + 1] + 1] : 0;
    if (!fused.opcode) fused = fusedOpcodeFor(window, count, words[at + 1], second, total);
    if (fused.opcode) {
      words[at] = fused.opcode;
    }
  }

  // A constant call or jump target becomes its word once every sequence is
  // matched (no sequence that covers such a constant reads it as a value). A
  // jump to a function's start leads to the word that refuses it, as the plain
  // jump does at run time.
  for (int32_t i = 0; i < total; ++i) {
    const int32_t at = vm->instructionTable[i];
    if (words[at] == OPF_FRAME_CONST_IADD_PUT_CALL && words[at + 8] != OPF_CALL_CONST) {
      // The function constant is no instruction: the store runs alone and the
      // call refuses the target at run time.
      words[at] = OPF_FRAME_CONST_IADD_PUT;
    } else if (words[at] == OPF_FRAME_FRAME_IADD_READ8_PUT_JUMP && words[at + 10] != OPF_CONST_JUMP) {
      // The jump's constant is no instruction: the store runs alone and the
      // jump refuses the target at run time.
      words[at] = OPF_FRAME_FRAME_IADD_READ8_PUT;
    } else if (words[at] == OPF_COPY_JUMP && words[at + 5] != OPF_CONST_JUMP) {
      // Likewise: the copy runs alone.
      words[at] = OPF_FRAME_COPY;
    } else if (words[at] == OPF_CALL_CONST) {
      words[at + 1] = vm->instructionTable[words[at + 1]];
    } else if (words[at] == OPF_CONST_JUMP) {
      const int32_t word = vm->instructionTable[words[at + 1]];
      words[at + 1] = starts[word] == STARTS_FUNCTION ? entersStart : word;
    }
  }

  // Where the word a step reads after its store is the word stored (the same
  // offset), it takes the stored value instead.
  for (int32_t i = 0; i < total; ++i) {
    const int32_t at = vm->instructionTable[i];
    const int32_t opcode = words[at];
    if (opcode >= OPF_STEP_CONST_BR_EQ && opcode <= OPF_STEP_CONST_BR_GEU && words[at + 7] == words[at + 9]) {
      words[at] = OPF_STEP_SELF_BR_EQ + (opcode - OPF_STEP_CONST_BR_EQ);
    } else if (opcode >= OPF_COPY_BR_EQ && opcode <= OPF_COPY_BR_GEU && words[at + 4] == words[at + 6]) {
      words[at] = OPF_COPY_SELF_BR_EQ + (opcode - OPF_COPY_BR_EQ);
    } else if (opcode == OPF_FRAME_CONST_IADD_PUT_COPY && words[at + 7] == words[at + 9]) {
      words[at] = OPF_FRAME_CONST_IADD_PUT_TWICE;
    } else if (opcode >= OPF_CONST_PUT_STEP_BR_EQ && opcode <= OPF_CONST_PUT_STEP_BR_GEU &&
               words[at + 11] != words[at + 13]) {
      // The constant's store runs into the stepped test's own step, which reads
      // its store back from memory.
      words[at] = OPF_CONST_PUT;
    }
  }

  // Loops skipping over set bytes, once every branch and jump leads to its
  // word: the flag test's branch, the stepped counter after it and the jump
  // back must form the cycle, the counter one frame word throughout, the byte
  // stored into the word tested.
  for (int32_t i = 0; i < total; ++i) {
    const int32_t c = vm->instructionTable[i];
    if (words[c] != OPF_FRAME_CONST_AND_BR_NE) continue;
    const int32_t t = words[c + 9];
    // The counter is stepped and tested in one word, so its test became the
    // step that reads back its own store; it gets its plain opcode back, from
    // which the loop's step takes its comparison.
    if (words[t] < OPF_STEP_SELF_BR_EQ || words[t] > OPF_STEP_SELF_BR_GEU) continue;
    const int32_t counter = words[t + 1];
    if (words[t + 7] != counter || words[t + 9] != counter) continue;
    const int32_t b = t + 15;
    if (words[b] != OPF_FRAME_FRAME_IADD_READ8_PUT_JUMP || words[b + 11] != c) continue;
    if (words[b + 9] != words[c + 1] || (words[b + 1] != counter && words[b + 4] != counter)) continue;
    words[c] = OPF_SKIP_LOOP;
    words[t] = OPF_STEP_CONST_BR_EQ + (words[t] - OPF_STEP_SELF_BR_EQ);
  }
}

// ---- Running ----

int32_t vmRunInterpreted(vm_t* vm, const int32_t* args) {
  vmState_t& state = vmState();
  uint8_t* const image = vm->dataImage;
  const uint32_t mask = vm->dataAddressMask;
  const uint32_t top = mask + 1;  // P: no frame word may start above it
  const int32_t* const code = vm->codeImage;
  const int32_t* const table = vm->instructionTable;
  const uint8_t* const starts = vm->instructionStarts;
  const uint32_t instructionTotal = static_cast<uint32_t>(vm->instructionTotal);
  const uint32_t wordCount = static_cast<uint32_t>(vm->codeWordCount);
  vmSymbolEntry_t** const symbolAt = vm->symbolAtInstruction;

  const int32_t sp = vm->stackPointer;
  if (sp < 4 * VM_CALL_FRAME_WORDS || static_cast<uint32_t>(sp) > top) {
    dropStackPointer(vm, "VM_Call");
  }
  // The frame: return position -1, the system-call slot, then the argument block.
  uint32_t s = static_cast<uint32_t>(sp) - 4 * VM_CALL_FRAME_WORDS;
  writeWord(image + s, -1);
  writeWord(image + s + 4, 0);
  for (int32_t i = 0; i <= VM_CALL_ARGS; ++i) {
    writeWord(image + s + 8 + 4 * i, args[i]);
  }
  if (symbolAt && symbolAt[0]) {
    ++symbolAt[0]->profileCount;
  }

  // Operand stack: slot 0 holds the sentinel and the 8-bit index wraps. `tos` is
  // the slot at the index; every other slot lives in the array.
  int32_t stack[OPERAND_STACK_SLOTS] = {};
  stack[0] = OPERAND_STACK_SENTINEL;
  uint8_t index = 0;
  int32_t tos = OPERAND_STACK_SENTINEL;
  int64_t budget = state.transferBudget;
  const int32_t* ip = code;

  // The ten integer comparisons each branching step comes in, in their
  // opcodes' order: a family's handlers (its label prefix and its body, given
  // the test of `below` against `t`) and its dispatch entries.
#define INTEGER_COMPARISON_HANDLERS(prefix, BODY)                                \
  prefix##eq : BODY(below == t);                                                 \
  prefix##ne : BODY(below != t);                                                 \
  prefix##lts : BODY(below < t);                                                 \
  prefix##les : BODY(below <= t);                                                \
  prefix##gts : BODY(below > t);                                                 \
  prefix##ges : BODY(below >= t);                                                \
  prefix##ltu : BODY(static_cast<uint32_t>(below) < static_cast<uint32_t>(t));   \
  prefix##leu : BODY(static_cast<uint32_t>(below) <= static_cast<uint32_t>(t));  \
  prefix##gtu : BODY(static_cast<uint32_t>(below) > static_cast<uint32_t>(t));   \
  prefix##geu : BODY(static_cast<uint32_t>(below) >= static_cast<uint32_t>(t));
#define INTEGER_COMPARISON_LABELS(prefix)                                                           \
  &&prefix##eq, &&prefix##ne, &&prefix##lts, &&prefix##les, &&prefix##gts, &&prefix##ges, &&prefix##ltu, \
      &&prefix##leu, &&prefix##gtu, &&prefix##geu

  static const void* const dispatch[DISPATCH_SIZE] = {
      &&op_nop,       &&op_nop,      &&op_nop,      &&op_prologue,  &&op_leave,     &&op_call,      &&op_push_slot,
      &&op_drop,      &&op_const,    &&op_frame,    &&op_jump,      &&op_br_eq,     &&op_br_ne,     &&op_br_lts,
      &&op_br_les,    &&op_br_gts,   &&op_br_ges,   &&op_br_ltu,    &&op_br_leu,    &&op_br_gtu,    &&op_br_geu,
      &&op_br_eqf,    &&op_br_nef,   &&op_br_ltf,   &&op_br_lef,    &&op_br_gtf,    &&op_br_gef,    &&op_read8,
      &&op_read16,    &&op_read32,   &&op_write8,   &&op_write16,   &&op_write32,   &&op_put_arg,   &&op_block_copy,
      &&op_extend8,   &&op_extend16, &&op_ineg,     &&op_iadd,      &&op_isub,      &&op_sdiv,      &&op_udiv,
      &&op_smod,      &&op_umod,     &&op_smul,     &&op_umul,      &&op_and,       &&op_or,        &&op_xor,
      &&op_not,       &&op_shl,      &&op_sar,      &&op_shr,       &&op_fneg,      &&op_fadd,      &&op_fsub,
      &&op_fdiv,      &&op_fmul,     &&op_itof,     &&op_ftoi,      &&op_end_of_code,
      &&opf_frame_read32, &&opf_const_iadd, &&opf_const_isub, &&opf_const_mul, INTEGER_COMPARISON_LABELS(opf_const_br_), &&op_enters_start,
      &&opf_const_and, &&opf_const_or, &&opf_const_xor, &&opf_const_shl, &&opf_const_shr, &&opf_const_sar,
      &&opf_frame_iadd, &&opf_frame_isub, &&opf_frame_mul, &&opf_frame_and, &&opf_frame_or, &&opf_frame_xor,
      &&opf_frame_shl, &&opf_frame_shr, &&opf_frame_sar, &&opf_frame_frame, &&opf_frame_const_iadd,
      &&opf_put_frame, &&opf_const_put, &&opf_offset_read8, &&opf_offset_read32, &&opf_call_const,
      &&opf_frame_frame_iadd, &&opf_frame_const_iadd_put, &&opf_frame_const_and, &&opf_iadd_put,
      &&opf_frame_rotate, &&opf_put_rotate, &&opf_frame_frame_iadd_put, &&opf_const_write8,
      INTEGER_COMPARISON_LABELS(opf_frame_const_br_), &&opf_prologue_limit, &&opf_offset_read8_iadd,
      &&opf_put_frame_iadd, &&opf_frame_copy, &&opf_const_jump, &&opf_frame_iadd_put, &&opf_frame_leave,
      &&opf_const_leave, &&opf_frame_frame_iadd_const_write8, &&opf_frame_frame_iadd_read8,
      &&opf_frame_frame_write32, &&opf_frame_offset_read8, &&opf_frame_offset_read32, &&opf_frame_read8,
      &&opf_frame_frame_offset_read8_iadd, &&opf_frame_frame_iadd_read8_put, &&opf_frame_const_and_br_eq,
      &&opf_frame_const_and_br_ne, &&opf_checksum_step,
      &&opf_frame_offset_read8_br_eq, &&opf_frame_offset_read8_br_ne, INTEGER_COMPARISON_LABELS(opf_step_br_),
      INTEGER_COMPARISON_LABELS(opf_copy_br_),
      INTEGER_COMPARISON_LABELS(opf_frame_frame_br_),
      &&opf_frame_const_iadd_put_call, &&opf_frame_frame_iadd_read32_put,
      &&opf_frame_const_mul, &&opf_frame_iadd_put_copy, &&opf_frame_const_iadd_put_copy,
      &&opf_put_copy, &&opf_const_mul_const_iadd, &&opf_put_copy_step,
      INTEGER_COMPARISON_LABELS(opf_shuffle_br_),
      INTEGER_COMPARISON_LABELS(opf_byte_loop_),
      INTEGER_COMPARISON_LABELS(opf_step_const_br_),
      &&opf_frame_offset_frame_write32, &&opf_frame_frame_iadd_read8_put_jump, &&opf_skip_loop,
      &&opf_copy_jump, &&opf_copy_sum_put, INTEGER_COMPARISON_LABELS(opf_const_put_step_br_), INTEGER_COMPARISON_LABELS(opf_step_self_br_),
      INTEGER_COMPARISON_LABELS(opf_copy_self_br_), &&opf_frame_const_iadd_put_twice,
      INTEGER_COMPARISON_LABELS(opf_sum_countdown_br_), INTEGER_COMPARISON_LABELS(opf_copy_sum_countdown_br_),
  };
  static_assert(sizeof(dispatch) / sizeof(dispatch[0]) == DISPATCH_SIZE, "one handler per prepared opcode");

#define NEXT() goto* dispatch[*ip]
  // The frame word whose offset is word k of the sequence, read and stored.
#define FRAME_WORD(k) readWord(image + ((s + static_cast<uint32_t>(ip[k])) & mask))
#define SET_FRAME_WORD(k, value) writeWord(image + ((s + static_cast<uint32_t>(ip[k])) & mask), value)
#define PUSH(value)        \
  do {                     \
    stack[index] = tos;    \
    ++index;               \
    tos = (value);         \
  } while (0)
#define POP()              \
  do {                     \
    --index;               \
    tos = stack[index];    \
  } while (0)
  // Pops T and S and pushes the result of expr over them (S is `below`).
#define BINARY(expr)                    \
  do {                                  \
    const int32_t t = tos;              \
    --index;                            \
    const int32_t below = stack[index]; \
    tos = (expr);                       \
    (void)t;                            \
    (void)below;                        \
    ++ip;                               \
    NEXT();                             \
  } while (0)
#define FLOAT_BINARY(op) BINARY(asBits(asFloat(below) op asFloat(t)))
  // A step of `length` words ending in a branch (its target the last word): taken,
  // it costs the budget a transfer; else the next step follows.
#define BRANCH_OR_ON(cond, length)  \
  if (cond) {                       \
    if (--budget < 0) {             \
      goto budget_exhausted;        \
    }                               \
    ip = code + ip[(length)-1];     \
  } else {                          \
    ip += (length);                 \
  }                                 \
  NEXT()
  // Pops T and S; branches to the operand's word when cond holds.
#define BRANCH(cond)                    \
  do {                                  \
    const int32_t t = tos;              \
    --index;                            \
    const int32_t below = stack[index]; \
    --index;                            \
    tos = stack[index];                 \
    BRANCH_OR_ON(cond, 2);              \
  } while (0)
#define UBRANCH(op) BRANCH(static_cast<uint32_t>(below) op static_cast<uint32_t>(t))
#define FBRANCH(op) BRANCH(asFloat(below) op asFloat(t))

  NEXT();

op_nop:
  ++ip;
  NEXT();

op_prologue:
  s -= static_cast<uint32_t>(ip[1]);
  if (s > top) {
    dropStackPointer(vm, "OP_PROLOGUE");
  }
  ip += 2;
  NEXT();

  // The stack test after the prologue: the frame address 0 is the new stack
  // pointer, the limit the sixth word, the branch's target the eighth.
opf_prologue_limit:
  s -= static_cast<uint32_t>(ip[1]);
  if (s > top) {
    dropStackPointer(vm, "OP_PROLOGUE");
  }
  if (s >= static_cast<uint32_t>(ip[5])) {
    if (--budget < 0) {
      goto budget_exhausted;
    }
    ip = code + ip[7];
  } else {
    ip += 8;
  }
  NEXT();

op_leave: {
leave:
  s += static_cast<uint32_t>(ip[1]);
  if (s > top) {
    dropStackPointer(vm, "OP_LEAVE");
  }
  const int32_t r = readWord(image + s);
  if (r == -1) {
    goto finished;
  }
  if (--budget < 0) {
    goto budget_exhausted;
  }
  // Only an instruction start may be returned to: a forged position inside an
  // operand would run data as code.
  if (static_cast<uint32_t>(r) >= wordCount || !starts[r]) {
    Com_RaiseError(ERRKIND_DROP, "VM program counter out of range in OP_LEAVE");
  }
  ip = code + r;
  NEXT();
}

op_call: {
  const int32_t target = tos;
  POP();
  writeWord(image + s, static_cast<int32_t>(ip + 1 - code));
  if (--budget < 0) {
    goto budget_exhausted;
  }
  if (target >= 0) {
    if (static_cast<uint32_t>(target) >= instructionTotal) {
      Com_RaiseError(ERRKIND_DROP, "VM program counter out of range in OP_CALL");
    }
    if (symbolAt && symbolAt[target]) {
      ++symbolAt[target]->profileCount;
    }
    ip = code + table[target];
    NEXT();
  }
  // The handler may throw (a drop) or run other modules: the stack pointer and
  // position go back into the record first, the budget into the shared state.
  vm->programCounter = static_cast<int32_t>(ip - code);
  state.transferBudget = budget;
  const int32_t result = vmPerformSystemCall(vm, static_cast<int32_t>(s), -1 - target);
  budget = state.transferBudget;
  PUSH(result);
  // The module's memory (its frame word too) may have changed during the call.
  const int32_t r = readWord(image + s);
  if (static_cast<uint32_t>(r) >= wordCount || !starts[r]) {
    Com_RaiseError(ERRKIND_DROP, "VM program counter out of range in OP_CALL");
  }
  ip = code + r;
  NEXT();
}

op_push_slot:
  PUSH(0);
  ++ip;
  NEXT();

op_drop:
  POP();
  ++ip;
  NEXT();

op_const:
  PUSH(ip[1]);
  ip += 2;
  NEXT();

op_frame:
  PUSH(static_cast<int32_t>(s + static_cast<uint32_t>(ip[1])));
  ip += 2;
  NEXT();

op_jump: {
  const int32_t target = tos;
  POP();
  if (--budget < 0) {
    goto budget_exhausted;
  }
  if (static_cast<uint32_t>(target) >= instructionTotal) {
    Com_RaiseError(ERRKIND_DROP, "VM program counter out of range in OP_JUMP");
  }
  ip = code + table[target];
  if (starts[table[target]] == STARTS_FUNCTION) {
    goto op_enters_start;
  }
  NEXT();
}

op_br_eq:
  BRANCH(below == t);
op_br_ne:
  BRANCH(below != t);
op_br_lts:
  BRANCH(below < t);
op_br_les:
  BRANCH(below <= t);
op_br_gts:
  BRANCH(below > t);
op_br_ges:
  BRANCH(below >= t);
op_br_ltu:
  UBRANCH(<);
op_br_leu:
  UBRANCH(<=);
op_br_gtu:
  UBRANCH(>);
op_br_geu:
  UBRANCH(>=);
op_br_eqf:
  FBRANCH(==);
op_br_nef:
  FBRANCH(!=);
op_br_ltf:
  FBRANCH(<);
op_br_lef:
  FBRANCH(<=);
op_br_gtf:
  FBRANCH(>);
op_br_gef:
  FBRANCH(>=);

op_read8:
  tos = image[static_cast<uint32_t>(tos) & mask];
  ++ip;
  NEXT();

op_read16: {
  uint16_t value;
  std::memcpy(&value, image + (static_cast<uint32_t>(tos) & mask), sizeof(value));
  tos = value;
  ++ip;
  NEXT();
}

op_read32:
  tos = readWord(image + (static_cast<uint32_t>(tos) & mask));
  ++ip;
  NEXT();

op_write8: {
  const int32_t value = tos;
  --index;
  image[static_cast<uint32_t>(stack[index]) & mask] = static_cast<uint8_t>(value);
  --index;
  tos = stack[index];
  ++ip;
  NEXT();
}

op_write16: {
  const uint16_t value = static_cast<uint16_t>(tos);
  --index;
  std::memcpy(image + (static_cast<uint32_t>(stack[index]) & mask), &value, sizeof(value));
  --index;
  tos = stack[index];
  ++ip;
  NEXT();
}

op_write32: {
  const int32_t value = tos;
  --index;
  writeWord(image + (static_cast<uint32_t>(stack[index]) & mask), value);
  --index;
  tos = stack[index];
  ++ip;
  NEXT();
}

op_put_arg:
  SET_FRAME_WORD(1, tos);
  POP();
  ip += 2;
  NEXT();

op_block_copy: {
  const int32_t source = tos;
  --index;
  const int32_t destination = stack[index];
  --index;
  tos = stack[index];
  VM_CopyBlock(destination, source, ip[1]);
  ip += 2;
  NEXT();
}

op_extend8:
  tos = static_cast<int8_t>(tos);
  ++ip;
  NEXT();

op_extend16:
  tos = static_cast<int16_t>(tos);
  ++ip;
  NEXT();

op_ineg:
  tos = static_cast<int32_t>(0u - static_cast<uint32_t>(tos));
  ++ip;
  NEXT();

op_iadd:
  BINARY(static_cast<int32_t>(static_cast<uint32_t>(below) + static_cast<uint32_t>(t)));
op_isub:
  BINARY(static_cast<int32_t>(static_cast<uint32_t>(below) - static_cast<uint32_t>(t)));
op_sdiv:
  BINARY(signedDivide(below, t));
op_udiv:
  BINARY(t == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(below) / static_cast<uint32_t>(t)));
op_smod:
  BINARY(signedRemainder(below, t));
op_umod:
  BINARY(t == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(below) % static_cast<uint32_t>(t)));
op_smul:
op_umul:
  BINARY(static_cast<int32_t>(static_cast<uint32_t>(below) * static_cast<uint32_t>(t)));
op_and:
  BINARY(below & t);
op_or:
  BINARY(below | t);
op_xor:
  BINARY(below ^ t);

op_not:
  tos = ~tos;
  ++ip;
  NEXT();

  // Shift counts are taken modulo 64; from 32 on the result is explicit, since
  // C++ leaves such shifts undefined.
op_shl:
  BINARY((t & 63) >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(below) << (t & 63)));
op_sar:
  BINARY((t & 63) >= 32 ? (below < 0 ? -1 : 0) : below >> (t & 63));
op_shr:
  BINARY((t & 63) >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(below) >> (t & 63)));

op_fneg:
  tos = static_cast<int32_t>(static_cast<uint32_t>(tos) ^ 0x80000000u);
  ++ip;
  NEXT();

op_fadd:
  FLOAT_BINARY(+);
op_fsub:
  FLOAT_BINARY(-);
op_fdiv:
  FLOAT_BINARY(/);
op_fmul:
  FLOAT_BINARY(*);

op_itof:
  tos = asBits(static_cast<float>(tos));
  ++ip;
  NEXT();

op_ftoi:
  tos = floatToInt(asFloat(tos));
  ++ip;
  NEXT();

  // ---- Fused sequences (the later instructions' words follow the first's) ----

opf_frame_read32:
  PUSH(FRAME_WORD(1));
  ip += 3;
  NEXT();

opf_const_iadd:
  tos = static_cast<int32_t>(static_cast<uint32_t>(tos) + static_cast<uint32_t>(ip[1]));
  ip += 3;
  NEXT();

opf_const_isub:
  tos = static_cast<int32_t>(static_cast<uint32_t>(tos) - static_cast<uint32_t>(ip[1]));
  ip += 3;
  NEXT();

opf_const_mul:
  tos = static_cast<int32_t>(static_cast<uint32_t>(tos) * static_cast<uint32_t>(ip[1]));
  ip += 3;
  NEXT();

  // S is the old top, T the constant; the branch's target is the fourth word.
#define CONST_BRANCH(cond)     \
  do {                         \
    const int32_t t = ip[1];   \
    const int32_t below = tos; \
    --index;                   \
    tos = stack[index];        \
    BRANCH_OR_ON(cond, 4);     \
  } while (0)

  INTEGER_COMPARISON_HANDLERS(opf_const_br_, CONST_BRANCH)

  // S is the frame word, T the constant (the fifth word); the branch's target is
  // the seventh. Nothing is left on the stack.
#define FRAME_CONST_BRANCH(cond)                                                     \
  do {                                                                               \
    const int32_t below = FRAME_WORD(1);                                             \
    const int32_t t = ip[4];                                                         \
    BRANCH_OR_ON(cond, 7);                                                           \
  } while (0)

  INTEGER_COMPARISON_HANDLERS(opf_frame_const_br_, FRAME_CONST_BRANCH)

  // The shifts' counts as for the instructions (modulo 64, explicit from 32 on).
#define SHIFT_LEFT(value, count) \
  (((count)&63) >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value) << ((count)&63)))
#define SHIFT_RIGHT(value, count) \
  (((count)&63) >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value) >> ((count)&63)))
#define SHIFT_ARITHMETIC(value, count) (((count)&63) >= 32 ? ((value) < 0 ? -1 : 0) : (value) >> ((count)&63))
#define UADD(a, b) static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b))
#define USUB(a, b) static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b))
#define UMUL(a, b) static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b))

  // const v; op: T is the constant, S the old top.
#define CONST_OP(expr)      \
  do {                      \
    const int32_t t = ip[1]; \
    const int32_t below = tos; \
    tos = (expr);           \
    ip += 3;                \
    NEXT();                 \
  } while (0)
opf_const_and:
  CONST_OP(below & t);
opf_const_or:
  CONST_OP(below | t);
opf_const_xor:
  CONST_OP(below ^ t);
opf_const_shl:
  CONST_OP(SHIFT_LEFT(below, t));
opf_const_shr:
  CONST_OP(SHIFT_RIGHT(below, t));
opf_const_sar:
  CONST_OP(SHIFT_ARITHMETIC(below, t));

  // frame_addr n; read32; op: T is the frame word, S the old top.
#define FRAME_OP(expr)                                                      \
  do {                                                                      \
    const int32_t t = FRAME_WORD(1);                                        \
    const int32_t below = tos;                                              \
    tos = (expr);                                                           \
    ip += 4;                                                                \
    NEXT();                                                                 \
  } while (0)
opf_frame_iadd:
  FRAME_OP(UADD(below, t));
opf_frame_isub:
  FRAME_OP(USUB(below, t));
opf_frame_mul:
  FRAME_OP(UMUL(below, t));
opf_frame_and:
  FRAME_OP(below & t);
opf_frame_or:
  FRAME_OP(below | t);
opf_frame_xor:
  FRAME_OP(below ^ t);
opf_frame_shl:
  FRAME_OP(SHIFT_LEFT(below, t));
opf_frame_shr:
  FRAME_OP(SHIFT_RIGHT(below, t));
opf_frame_sar:
  FRAME_OP(SHIFT_ARITHMETIC(below, t));

opf_frame_frame:
  PUSH(FRAME_WORD(1));
  PUSH(FRAME_WORD(4));
  ip += 6;
  NEXT();

opf_frame_const_iadd:
  PUSH(UADD(FRAME_WORD(1), ip[4]));
  ip += 6;
  NEXT();

opf_frame_frame_iadd:
  PUSH(UADD(FRAME_WORD(1),
            FRAME_WORD(4)));
  ip += 7;
  NEXT();

opf_frame_frame_iadd_put:
  SET_FRAME_WORD(8, UADD(FRAME_WORD(1), FRAME_WORD(4)));
  ip += 9;
  NEXT();

opf_frame_frame_iadd_const_write8:
  image[static_cast<uint32_t>(UADD(FRAME_WORD(1),
                                   FRAME_WORD(4))) &
        mask] = static_cast<uint8_t>(ip[8]);
  ip += 10;
  NEXT();

opf_frame_frame_iadd_read8:
  PUSH(image[static_cast<uint32_t>(UADD(FRAME_WORD(1),
                                        FRAME_WORD(4))) &
             mask]);
  ip += 8;
  NEXT();

  // The first frame word is the address, the second the value stored there.
opf_frame_frame_write32:
  writeWord(image + (static_cast<uint32_t>(FRAME_WORD(1)) & mask),
            FRAME_WORD(4));
  ip += 7;
  NEXT();

opf_const_write8:
  image[static_cast<uint32_t>(tos) & mask] = static_cast<uint8_t>(ip[1]);
  POP();
  ip += 3;
  NEXT();

  // A frame word plus a constant into a frame word: the operand stack is untouched.
opf_frame_const_iadd_put:
  SET_FRAME_WORD(7, UADD(FRAME_WORD(1), ip[4]));
  ip += 8;
  NEXT();

opf_frame_const_and:
  PUSH(FRAME_WORD(1) & ip[4]);
  ip += 6;
  NEXT();

opf_iadd_put: {
  --index;
  SET_FRAME_WORD(2, UADD(stack[index], tos));
  --index;
  tos = stack[index];
  ip += 3;
  NEXT();
}

opf_frame_rotate:
  PUSH(static_cast<int32_t>(
      std::rotl(static_cast<uint32_t>(FRAME_WORD(1)), ip[4])));
  ip += 13;
  NEXT();

  // The stored value is the word the rotate reads.
opf_put_rotate:
  SET_FRAME_WORD(1, tos);
  tos = static_cast<int32_t>(std::rotl(static_cast<uint32_t>(tos), ip[6]));
  ip += 15;
  NEXT();

  // The value goes into the frame and the read replaces it on top: the slot
  // below is the same before and after.
opf_put_frame:
  SET_FRAME_WORD(1, tos);
  tos = FRAME_WORD(3);
  ip += 5;
  NEXT();

opf_put_frame_iadd:
  SET_FRAME_WORD(1, tos);
  --index;
  tos = UADD(stack[index], FRAME_WORD(3));
  ip += 6;
  NEXT();

opf_frame_copy:
  SET_FRAME_WORD(4, FRAME_WORD(1));
  ip += 5;
  NEXT();

opf_const_put:
  SET_FRAME_WORD(3, ip[1]);
  ip += 4;
  NEXT();

opf_offset_read8:
  tos = image[static_cast<uint32_t>(UADD(tos, ip[1])) & mask];
  ip += 4;
  NEXT();

opf_offset_read8_iadd: {
  const int32_t byte = image[static_cast<uint32_t>(UADD(tos, ip[1])) & mask];
  --index;
  tos = UADD(stack[index], byte);
  ip += 5;
  NEXT();
}

opf_offset_read32:
  tos = readWord(image + (static_cast<uint32_t>(UADD(tos, ip[1])) & mask));
  ip += 4;
  NEXT();

  // const f; call with f checked when the code was prepared and its word in
  // the operand.
opf_call_const: {
call_const:
  const int32_t word = ip[1];
  writeWord(image + s, static_cast<int32_t>(ip + 3 - code));
  if (--budget < 0) {
    goto budget_exhausted;
  }
  if (symbolAt) {
    countCallAt(vm, word);
  }
  ip = code + word;
  NEXT();
}

  // const L; jump with L's word (checked) in the operand.
opf_const_jump:
const_jump:
  if (--budget < 0) {
    goto budget_exhausted;
  }
  ip = code + ip[1];
  NEXT();

opf_frame_iadd_put:
  SET_FRAME_WORD(5, UADD(tos, FRAME_WORD(1)));
  POP();
  ip += 6;
  NEXT();

  // The value is pushed as the plain instructions would, then the leave runs.
opf_frame_leave:
  PUSH(FRAME_WORD(1));
  ip += 3;
  goto leave;

opf_const_leave:
  PUSH(ip[1]);
  ip += 2;
  goto leave;


  // Word layout: frame_addr n (0, 1), read32 (2), const v (3, 4), iadd (5), then
  // the read (6).
opf_frame_offset_read8:
  PUSH(image[static_cast<uint32_t>(UADD(FRAME_WORD(1), ip[4])) & mask]);
  ip += 7;
  NEXT();

opf_frame_offset_read32:
  PUSH(readWord(image + (static_cast<uint32_t>(UADD(FRAME_WORD(1), ip[4])) & mask)));
  ip += 7;
  NEXT();

opf_frame_read8:
  PUSH(image[static_cast<uint32_t>(FRAME_WORD(1)) & mask]);
  ip += 4;
  NEXT();

  // The first frame word is the sum, the second the address the constant (the
  // seventh word) is added to.
opf_frame_frame_offset_read8_iadd:
  PUSH(UADD(FRAME_WORD(1), image[static_cast<uint32_t>(UADD(FRAME_WORD(4), ip[7])) & mask]));
  ip += 11;
  NEXT();

opf_frame_frame_iadd_read8_put:
  SET_FRAME_WORD(9, image[static_cast<uint32_t>(UADD(FRAME_WORD(1), FRAME_WORD(4))) & mask]);
  ip += 10;
  NEXT();

  // The flags are the fifth word, the compared constant the eighth, the
  // branch's target the tenth. Nothing is left on the stack.
#define FRAME_AND_BRANCH(cond)                   \
  do {                                           \
    const int32_t below = FRAME_WORD(1) & ip[4]; \
    const int32_t t = ip[7];                     \
    BRANCH_OR_ON(cond, 10);                      \
  } while (0)
opf_frame_const_and_br_eq:
  FRAME_AND_BRANCH(below == t);
opf_frame_const_and_br_ne:
  FRAME_AND_BRANCH(below != t);

  // The sum in the frame is stored before the word added to the one on the
  // stack is read (the same word, in the checksums this serves). Word layout:
  // frame words at 1 and 4, the constant at 7, the stored word at 12, the read
  // one at 14.
opf_checksum_step:
  SET_FRAME_WORD(12, UADD(FRAME_WORD(1), image[static_cast<uint32_t>(UADD(FRAME_WORD(4), ip[7])) & mask]));
  tos = UADD(tos, FRAME_WORD(14));
  ip += 17;
  NEXT();

  // S is the value below, popped; T the byte. The branch's target is the
  // tenth word.
#define BYTE_BRANCH(cond)                                                          \
  do {                                                                             \
    const int32_t t = image[static_cast<uint32_t>(UADD(FRAME_WORD(1), ip[4])) & mask]; \
    const int32_t below = tos;                                                     \
    POP();                                                                         \
    BRANCH_OR_ON(cond, 9);                                                         \
  } while (0)
opf_frame_offset_read8_br_eq:
  BYTE_BRANCH(below == t);
opf_frame_offset_read8_br_ne:
  BYTE_BRANCH(below != t);

  // Frame offsets in words 1 (the bound, S, read first), 4 (the stepped word),
  // 10 (where the step plus the constant in word 7 is stored) and 12 (T, read
  // after the store); the branch's target is word 15. Nothing is left on the
  // stack.
#define STEP_BRANCH(cond)                                                                \
  do {                                                                                   \
    const int32_t below = FRAME_WORD(1);                                                 \
    SET_FRAME_WORD(10, UADD(FRAME_WORD(4), ip[7]));                                      \
    const int32_t t = FRAME_WORD(12);                                                    \
    BRANCH_OR_ON(cond, 16);                                                              \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_step_br_, STEP_BRANCH)


  // Word layout: frame_addr a (0, 1), read32 (2), put_arg b (3, 4), frame_addr c
  // (5, 6), read32 (7), const v (8, 9), the branch (10, 11). The compared word
  // is read after the store (it is often the word stored). Nothing is left on
  // the stack.
#define COPY_BRANCH(cond)                                                 \
  do {                                                                    \
    SET_FRAME_WORD(4, FRAME_WORD(1));                                     \
    const int32_t below = FRAME_WORD(6);                                  \
    const int32_t t = ip[9];                                              \
    BRANCH_OR_ON(cond, 12);                                               \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_copy_br_, COPY_BRANCH)

  // S is the first frame word (offset in word 1), T the second (word 4); the
  // branch's target is word 7. Nothing is left on the stack.
#define FRAME_FRAME_BRANCH(cond)         \
  do {                                   \
    const int32_t below = FRAME_WORD(1); \
    const int32_t t = FRAME_WORD(4);     \
    BRANCH_OR_ON(cond, 8);               \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_frame_frame_br_, FRAME_FRAME_BRANCH)

  // The store of a frame word plus a constant, then the constant call (word 8,
  // an OPF_CALL_CONST whose target was resolved) runs as it does alone.
opf_frame_const_iadd_put_call:
  SET_FRAME_WORD(7, UADD(FRAME_WORD(1), ip[4]));
  ip += 8;
  goto call_const;

opf_frame_frame_iadd_read32_put:
  SET_FRAME_WORD(9, readWord(image + (static_cast<uint32_t>(UADD(FRAME_WORD(1), FRAME_WORD(4))) & mask)));
  ip += 10;
  NEXT();

opf_frame_const_mul:
  PUSH(UMUL(FRAME_WORD(1), ip[4]));
  ip += 6;
  NEXT();

  // The copy reads after the store (it often copies the stored word). Word
  // layout: frame_addr n (0, 1), read32 (2), iadd (3), put_arg m (4, 5),
  // frame_addr a (6, 7), read32 (8), put_arg b (9, 10).
opf_frame_iadd_put_copy:
  SET_FRAME_WORD(5, UADD(tos, FRAME_WORD(1)));
  POP();
  SET_FRAME_WORD(10, FRAME_WORD(7));
  ip += 11;
  NEXT();

  // frame_addr n (0, 1), read32 (2), const v (3, 4), iadd (5), put_arg m (6, 7),
  // frame_addr a (8, 9), read32 (10), put_arg b (11, 12).
opf_frame_const_iadd_put_copy:
  SET_FRAME_WORD(7, UADD(FRAME_WORD(1), ip[4]));
  SET_FRAME_WORD(12, FRAME_WORD(9));
  ip += 13;
  NEXT();

  // The top stored, then a frame word copied (read after the store).
opf_put_copy:
  SET_FRAME_WORD(1, tos);
  POP();
  SET_FRAME_WORD(6, FRAME_WORD(3));
  ip += 7;
  NEXT();

opf_const_mul_const_iadd:
  tos = UADD(static_cast<int32_t>(static_cast<uint32_t>(tos) * static_cast<uint32_t>(ip[1])), ip[4]);
  ip += 6;
  NEXT();

  // Each frame word is read after the stores before it (the counter may be
  // the word just stored, or its copy).
opf_put_copy_step:
  SET_FRAME_WORD(1, tos);
  POP();
  SET_FRAME_WORD(6, FRAME_WORD(3));
  SET_FRAME_WORD(14, UADD(FRAME_WORD(8), ip[11]));
  ip += 15;
  NEXT();

  // The shuffle's words as above; S is the frame word at offset word 16, read
  // after the three stores, T the constant in word 19, the branch's target word
  // 21.
#define SHUFFLE_BRANCH(cond)                                                                     \
  do {                                                                                           \
    SET_FRAME_WORD(1, tos);                                                                      \
    POP();                                                                                       \
    SET_FRAME_WORD(6, FRAME_WORD(3));                                                            \
    SET_FRAME_WORD(14, UADD(FRAME_WORD(8), ip[11]));                                             \
    const int32_t below = FRAME_WORD(16);                                                        \
    const int32_t t = ip[19];                                                                    \
    BRANCH_OR_ON(cond, 22);                                                                      \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_shuffle_br_, SHUFFLE_BRANCH)

  // Word layout: frame_addr a (0, 1), read32 (2), frame_addr b (3, 4), read32
  // (5), iadd (6), const v (7, 8), write8 (9), frame_addr a (10, 11), read32
  // (12), frame_addr p (13, 14), read32 (15), iadd (16), put_arg a (17, 18),
  // frame_addr a (19, 20), read32 (21), const w (22, 23), the branch back (24,
  // 25). The counter a, the array b and the step p are read once; a store that
  // would land on one of them, or frame words that overlap, hand the loop to
  // the plain steps (from this instruction, with the counter stored), so every
  // iteration reads what the plain sequence would. The counter is stored when
  // the loop ends, the budget runs out or the plain steps take over.
#define BYTE_LOOP(kind)                                                                          \
  do {                                                                                           \
    const uint32_t counterAt = (s + static_cast<uint32_t>(ip[1])) & mask;                        \
    const uint32_t baseAt = (s + static_cast<uint32_t>(ip[4])) & mask;                           \
    const uint32_t strideAt = (s + static_cast<uint32_t>(ip[14])) & mask;                        \
    if (counterAt - baseAt + 3 <= 6 || counterAt - strideAt + 3 <= 6) {                          \
      goto opf_frame_frame_iadd_const_write8;                                                    \
    }                                                                                            \
    int64_t left = budget;                                                                       \
    const fillEnd_t end = fillBytes<kind>(image, mask, counterAt, baseAt, strideAt,              \
                                          static_cast<uint8_t>(ip[8]), ip[23], &left);           \
    budget = left;                                                                               \
    if (end == FILL_PLAIN) goto opf_frame_frame_iadd_const_write8;                               \
    if (end == FILL_OUT_OF_BUDGET) goto budget_exhausted;                                        \
    ip += 26;                                                                                    \
    NEXT();                                                                                      \
  } while (0)
opf_byte_loop_eq:
  BYTE_LOOP(0);
opf_byte_loop_ne:
  BYTE_LOOP(1);
opf_byte_loop_lts:
  BYTE_LOOP(2);
opf_byte_loop_les:
  BYTE_LOOP(3);
opf_byte_loop_gts:
  BYTE_LOOP(4);
opf_byte_loop_ges:
  BYTE_LOOP(5);
opf_byte_loop_ltu:
  BYTE_LOOP(6);
opf_byte_loop_leu:
  BYTE_LOOP(7);
opf_byte_loop_gtu:
  BYTE_LOOP(8);
opf_byte_loop_geu:
  BYTE_LOOP(9);

  // The stepped test (STEP_CONST_BRANCH, below), the copy and test and the
  // constant step and copy, where the word read back is the word just stored.
  // (Placed ahead of the stepped test: after it, the host compiler's layout
  // took zlib's adler32 from about 0.69 to 0.79 ms, its own steps unchanged.)
#define STEP_SELF_BRANCH(cond)                                               \
  do {                                                                       \
    const int32_t below = UADD(FRAME_WORD(1), ip[4]);                        \
    SET_FRAME_WORD(7, below);                                                \
    const int32_t t = ip[12];                                                \
    BRANCH_OR_ON(cond, 15);                                                  \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_step_self_br_, STEP_SELF_BRANCH)
#define COPY_SELF_BRANCH(cond)                                               \
  do {                                                                       \
    const int32_t below = FRAME_WORD(1);                                     \
    SET_FRAME_WORD(4, below);                                                \
    const int32_t t = ip[9];                                                 \
    BRANCH_OR_ON(cond, 12);                                                  \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_copy_self_br_, COPY_SELF_BRANCH)

opf_frame_const_iadd_put_twice: {
  const int32_t sum = UADD(FRAME_WORD(1), ip[4]);
  SET_FRAME_WORD(7, sum);
  SET_FRAME_WORD(12, sum);
  ip += 13;
  NEXT();
}

  // The copy, then the constant jump (word 5, an OPF_CONST_JUMP whose target
  // was resolved) as it runs alone.
opf_copy_jump:
  SET_FRAME_WORD(4, FRAME_WORD(1));
  ip += 5;
  goto const_jump;

  // Word layout: frame_addr a (0, 1), read32 (2), put_arg b (3, 4), frame_addr
  // c (5, 6), read32 (7), frame_addr d (8, 9), read32 (10), iadd (11), put_arg e
  // (12, 13). A word read after a store at its own offset is the value stored,
  // taken from the register: the round trip through memory sat on the sum's
  // chain of dependent steps. Any other offset is read from memory after the
  // store, since it may still overlap the stored word or meet it through the
  // mask.
#define COPY_SUM_PUT()                                       \
  do {                                                       \
    const int32_t v = FRAME_WORD(1);                         \
    SET_FRAME_WORD(4, v);                                    \
    const int32_t below = ip[6] == ip[4] ? v : FRAME_WORD(6); \
    const int32_t t = ip[9] == ip[4] ? v : FRAME_WORD(9);    \
    SET_FRAME_WORD(13, UADD(below, t));                      \
  } while (0)
opf_copy_sum_put:
  COPY_SUM_PUT();
  ip += 14;
  NEXT();

  // The constant stored, then the stepped test from word 4 on, as it runs alone
  // (only where the test reads back the word stepped).
#define CONST_PUT_THEN(prefix, BODY)                                                         \
  prefix##eq : BODY(eq) prefix##ne : BODY(ne) prefix##lts : BODY(lts) prefix##les : BODY(les) \
  prefix##gts : BODY(gts) prefix##ges : BODY(ges) prefix##ltu : BODY(ltu) prefix##leu : BODY(leu) \
  prefix##gtu : BODY(gtu) prefix##geu : BODY(geu)
#define CONST_PUT_STEP(kind)                                                \
  SET_FRAME_WORD(3, ip[1]);                                                 \
  ip += 4;                                                                  \
  goto opf_step_self_br_##kind;
  CONST_PUT_THEN(opf_const_put_step_br_, CONST_PUT_STEP)

  // Word layout: frame_addr n (0, 1), read32 (2), const v (3, 4), iadd (5),
  // put_arg k (6, 7), frame_addr j (8, 9), read32 (10), const w (11, 12), the
  // branch (13, 14). The compared word is read after the store (it is usually
  // the word stepped). Nothing is left on the stack.
#define STEP_CONST_BRANCH(cond)                                                                  \
  do {                                                                                           \
    SET_FRAME_WORD(7, UADD(FRAME_WORD(1), ip[4]));                                               \
    const int32_t below = FRAME_WORD(9);                                                         \
    const int32_t t = ip[12];                                                                    \
    BRANCH_OR_ON(cond, 15);                                                                      \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_step_const_br_, STEP_CONST_BRANCH)

  // The address (frame word 1 plus the constant in word 4) is made before the
  // value (frame word 7) is read, as the plain instructions do.
opf_frame_offset_frame_write32: {
  const uint32_t at = static_cast<uint32_t>(UADD(FRAME_WORD(1), ip[4])) & mask;
  writeWord(image + at, FRAME_WORD(7));
  ip += 10;
  NEXT();
}

  // The store as alone, then the constant jump (word 10, an OPF_CONST_JUMP
  // whose target was resolved) runs as it does alone.
opf_frame_frame_iadd_read8_put_jump:
  SET_FRAME_WORD(9, image[static_cast<uint32_t>(UADD(FRAME_WORD(1), FRAME_WORD(4))) & mask]);
  ip += 10;
  goto const_jump;

opf_skip_loop: {
  int64_t left = budget;
  const skipEnd_t end = SKIP_LOOPS[code[ip[9]] - OPF_STEP_CONST_BR_EQ](image, mask, s, code, ip, &left);
  budget = left;
  if (end.end == FILL_PLAIN) goto opf_frame_const_and_br_ne;
  if (end.end == FILL_OUT_OF_BUDGET) goto budget_exhausted;
  ip = end.ip;
  NEXT();
}

  // The countdown from word `base` on: frame_addr n (base, base + 1), read32,
  // put_arg old (base + 3, base + 4), frame_addr n, read32, const c (base + 8,
  // base + 9), iadd, put_arg t (base + 11, base + 12), frame_addr t, read32,
  // put_arg n2 (base + 16, base + 17), frame_addr old, read32, const w (base +
  // 21, base + 22), the branch (base + 23, base + 24). The count is read once,
  // after the stores before it; the stores keep the plain steps' order, so
  // words that overlap end as they would. Nothing is left on the stack.
#define COUNTDOWN_BRANCH(base, cond)                     \
  const int32_t below = FRAME_WORD((base) + 1);          \
  SET_FRAME_WORD((base) + 4, below);                     \
  const int32_t next = UADD(below, ip[(base) + 9]);      \
  SET_FRAME_WORD((base) + 12, next);                     \
  SET_FRAME_WORD((base) + 17, next);                     \
  const int32_t t = ip[(base) + 22];                     \
  BRANCH_OR_ON(cond, (base) + 25)
  // The sum stepped first: frame_addr a (0, 1), read32, iadd, put_arg b (4, 5).
#define SUM_COUNTDOWN_BRANCH(cond)                       \
  do {                                                   \
    SET_FRAME_WORD(5, UADD(tos, FRAME_WORD(1)));         \
    POP();                                               \
    COUNTDOWN_BRANCH(6, cond);                           \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_sum_countdown_br_, SUM_COUNTDOWN_BRANCH)
#define COPY_SUM_COUNTDOWN_BRANCH(cond)                  \
  do {                                                   \
    COPY_SUM_PUT();                                      \
    COUNTDOWN_BRANCH(14, cond);                          \
  } while (0)
  INTEGER_COMPARISON_HANDLERS(opf_copy_sum_countdown_br_, COPY_SUM_COUNTDOWN_BRANCH)

op_end_of_code:
  Com_RaiseError(ERRKIND_DROP, "%s: VM program counter ran past the last instruction", vm->name);

op_enters_start:
  Com_RaiseError(ERRKIND_DROP, "%s: VM branch or jump to the start of a function", vm->name);

budget_exhausted:
  state.transferBudget = -1;
  Com_RaiseError(ERRKIND_DROP, "VM instruction budget exhausted");

finished:
  stack[index] = tos;
  state.transferBudget = budget;
  if (stack[0] != OPERAND_STACK_SENTINEL || index != 1) {
    Com_RaiseError(ERRKIND_DROP, "Interpreter error: opStack[0] = %X, opStackOfs = %d",
                   static_cast<uint32_t>(stack[0]), static_cast<int32_t>(index));
  }
  vm->stackPointer = sp;
  return stack[1];

#undef NEXT
#undef PUSH
#undef POP
#undef BINARY
#undef FLOAT_BINARY
#undef BRANCH_OR_ON
#undef BRANCH
#undef UBRANCH
#undef FBRANCH
#undef CONST_BRANCH
#undef FRAME_CONST_BRANCH
#undef INTEGER_COMPARISON_HANDLERS
#undef INTEGER_COMPARISON_LABELS
#undef SHIFT_LEFT
#undef SHIFT_RIGHT
#undef SHIFT_ARITHMETIC
#undef UADD
#undef USUB
#undef UMUL
#undef CONST_OP
#undef FRAME_OP
#undef FRAME_AND_BRANCH
#undef FRAME_WORD
#undef SET_FRAME_WORD
#undef BYTE_BRANCH
#undef STEP_BRANCH
#undef COPY_BRANCH
#undef FRAME_FRAME_BRANCH
#undef BYTE_LOOP
#undef STEP_CONST_BRANCH
#undef SHUFFLE_BRANCH
#undef STEP_SELF_BRANCH
#undef COPY_SELF_BRANCH
#undef CONST_PUT_THEN
#undef CONST_PUT_STEP
#undef COPY_SUM_PUT
#undef COUNTDOWN_BRANCH
#undef SUM_COUNTDOWN_BRANCH
#undef COPY_SUM_COUNTDOWN_BRANCH
}
