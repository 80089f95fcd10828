// The interpreter: every opcode over a table of operands, frames and calls,
// recursion, memory access through the mask, and the checks that stop a module
// (unbalanced stack, targets outside the code, forged returns, endless loops).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fib_proc.h"
#include "vm_fixture.h"

namespace {

using namespace vmtest;

class VmInterpreter : public VmFixture {};

int32_t bitsOf(float f) { return std::bit_cast<int32_t>(f); }
float floatOf(int32_t bits) { return std::bit_cast<float>(bits); }

// Loads source, calls entry 0 with two arguments, frees the module and returns
// the result, or drops.
int32_t runModule(const std::string& source, int32_t a1 = 0, int32_t a2 = 0) {
  vm_t* vm = load("program", source);
  EXPECT_NE(vm, nullptr);
  if (!vm) return 0;
  int32_t result = 0;
  try {
    result = call(vm, 0, a1, a2);
  } catch (...) {
    PrintedBy([&] {
      VM_BeginForcedUnload();
      VM_Free(vm);
      VM_EndForcedUnload();
    });
    throw;
  }
  PrintedBy([&] { VM_Free(vm); });
  return result;
}

// Runs body as the entry function (frame 8 bytes) of a module whose image is 1024 bytes.
int32_t run(const std::string& body, int32_t a1 = 0, int32_t a2 = 0) {
  return runModule(".stack 1024\nproc main 8\n" + body + "\nendproc\n", a1, a2);
}

// The body with every '@' taken out, or (plain) made a pair of no effect, so the
// steps on either side of it no longer fuse into one.
std::string brokenAt(std::string body, bool plain) {
  for (size_t at = body.find('@'); at != std::string::npos; at = body.find('@')) {
    body.replace(at, 1, plain ? "push_slot\ndrop\n" : "");
  }
  return body;
}

// Runs module(body) fused and broken at every '@', expecting one result; returns it.
template <typename Module>
int32_t agreedBothWays(const Module& module, const std::string& body, int32_t a1, int32_t a2) {
  const int32_t fused = runModule(module(brokenAt(body, false)), a1, a2);
  EXPECT_EQ(fused, runModule(module(brokenAt(body, true)), a1, a2)) << body;
  return fused;
}

// S op T with S and T passed as arguments 1 and 2, and again with T as a
// constant (the interpreter fuses some such pairs): both must agree.
int32_t binary(const char* op, int32_t s, int32_t t) {
  const int32_t fromArguments = run(std::string("param 1\nread32\nparam 2\nread32\n") + op + "\nret", s, t);
  const int32_t withConstant =
      run(std::string("param 1\nread32\nconst ") + std::to_string(t) + "\n" + op + "\nret", s);
  EXPECT_EQ(fromArguments, withConstant) << op;
  return fromArguments;
}

int32_t unary(const char* op, int32_t t) { return run(std::string("param 1\nread32\n") + op + "\nret", t); }

bool branches(const char* op, int32_t s, int32_t t) {
  const std::string tail = std::string(op) + " yes\nconst 0\nret\nyes: const 1\nret";
  const int32_t fromArguments = run("param 1\nread32\nparam 2\nread32\n" + tail, s, t);
  const int32_t withConstant = run("param 1\nread32\nconst " + std::to_string(t) + "\n" + tail, s);
  EXPECT_EQ(fromArguments, withConstant) << op;
  return fromArguments == 1;
}

constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t MAX = std::numeric_limits<int32_t>::max();

TEST_F(VmInterpreter, IntegerBinaryOperations) {
  const struct {
    const char* op;
    int32_t s, t, expected;
  } cases[] = {
      {"iadd", 5, 7, 12},         {"iadd", MAX, 1, MIN},      {"isub", 5, 7, -2},
      {"isub", MIN, 1, MAX},      {"smul", 6, -7, -42},       {"smul", 0x10000, 0x10000, 0},
      {"umul", -1, -1, 1},        {"sdiv", 7, 2, 3},          {"sdiv", -7, 2, -3},
      {"sdiv", 7, 0, 0},          {"sdiv", MIN, -1, MIN},     {"sdiv", 9, -1, -9},
      {"udiv", -2, 2, MAX},       {"udiv", 7, 0, 0},          {"smod", -7, 2, -1},
      {"smod", 7, -3, 1},         {"smod", 7, 0, 0},          {"smod", MIN, -1, 0},
      {"umod", -1, 10, 5},        {"umod", 7, 0, 0},          {"and", 0x0ff0, 0x00ff, 0x00f0},
      {"or", 0x0f00, 0x00f0, 0x0ff0}, {"xor", 0x0ff0, 0x00ff, 0x0f0f},
      {"shl", 1, 31, MIN},        {"shl", 1, 32, 0},          {"shl", 1, 33, 0},
      {"shl", 1, 65, 2},          {"sar", -8, 1, -4},         {"sar", -8, 40, -1},
      {"sar", 8, 40, 0},          {"sar", MIN, 31, -1},       {"shr", -1, 31, 1},
      {"shr", -1, 32, 0},         {"shr", -8, 64 + 28, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.s) + " " + std::to_string(c.t));
    EXPECT_EQ(binary(c.op, c.s, c.t), c.expected);
  }
}

TEST_F(VmInterpreter, UnaryOperations) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* op;
    int32_t t, expected;
  } cases[] = {
      {"ineg", 5, -5},
      {"ineg", MIN, MIN},
      {"not", 0, -1},
      {"extend8", 0x17f, 127},
      {"extend8", 0x80, -128},
      {"extend16", 0x18000, -32768},
      {"extend16", 0x7fff, 32767},
      {"fneg", bitsOf(1.5f), bitsOf(-1.5f)},
      {"fneg", 0, static_cast<int32_t>(0x80000000u)},
      {"fneg", bitsOf(nan), static_cast<int32_t>(static_cast<uint32_t>(bitsOf(nan)) ^ 0x80000000u)},
      {"itof", -3, bitsOf(-3.0f)},
      {"itof", 16777217, bitsOf(16777216.0f)},  // rounded to nearest
      // Truncation toward zero, saturating, NaN to the lowest value.
      {"ftoi", bitsOf(2.5f), 2},
      {"ftoi", bitsOf(3.5f), 3},
      {"ftoi", bitsOf(-2.7f), -2},
      {"ftoi", bitsOf(0.99f), 0},
      {"ftoi", bitsOf(2147483520.0f), 2147483520},
      {"ftoi", bitsOf(-2147483648.0f), MIN},
      {"ftoi", bitsOf(3e9f), MAX},
      {"ftoi", bitsOf(-3e9f), MIN},
      {"ftoi", bitsOf(inf), MAX},
      {"ftoi", bitsOf(-inf), MIN},
      {"ftoi", bitsOf(nan), MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.t));
    EXPECT_EQ(unary(c.op, c.t), c.expected);
  }
}

TEST_F(VmInterpreter, FloatArithmetic) {
  const struct {
    const char* op;
    float s, t, expected;
  } cases[] = {
      {"fadd", 1.5f, 2.25f, 3.75f}, {"fsub", 1.5f, 2.25f, -0.75f}, {"fmul", 1.5f, -4.0f, -6.0f},
      {"fdiv", 1.0f, 4.0f, 0.25f},  {"fdiv", 1.0f, 0.0f, std::numeric_limits<float>::infinity()},
      {"fadd", 0.1f, 0.2f, 0.1f + 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(binary(c.op, bitsOf(c.s), bitsOf(c.t)), bitsOf(c.expected));
  }
  EXPECT_TRUE(std::isnan(floatOf(binary("fdiv", bitsOf(0.0f), bitsOf(0.0f)))));
}

TEST_F(VmInterpreter, ConditionalBranches) {
  const struct {
    const char* op;
    int32_t s, t;
    bool taken;
  } cases[] = {
      {"br_eq", 3, 3, true},    {"br_eq", 3, 4, false},   {"br_ne", 3, 4, true},   {"br_ne", 3, 3, false},
      {"br_lts", -1, 0, true},  {"br_lts", 0, 0, false},  {"br_les", 0, 0, true},  {"br_les", 1, 0, false},
      {"br_gts", 0, -1, true},  {"br_gts", 0, 0, false},  {"br_ges", 0, 0, true},  {"br_ges", -1, 0, false},
      {"br_ltu", 0, -1, true},  {"br_ltu", -1, 0, false}, {"br_leu", -1, -1, true}, {"br_leu", -1, 0, false},
      {"br_gtu", -1, 0, true},  {"br_gtu", 0, -1, false}, {"br_geu", 5, 5, true},  {"br_geu", 0, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.s) + " " + std::to_string(c.t));
    EXPECT_EQ(branches(c.op, c.s, c.t), c.taken);
  }
}

TEST_F(VmInterpreter, FloatBranchesFollowIeeeRulesForNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* op;
    float s, t;
    bool taken;
  } cases[] = {
      {"br_eqf", 1.0f, 1.0f, true},  {"br_eqf", 0.0f, -0.0f, true}, {"br_eqf", nan, nan, false},
      {"br_nef", 1.0f, 2.0f, true},  {"br_nef", nan, 1.0f, true},   {"br_nef", 2.0f, 2.0f, false},
      {"br_ltf", 1.0f, 2.0f, true},  {"br_ltf", nan, 2.0f, false},  {"br_lef", 2.0f, 2.0f, true},
      {"br_lef", 1.0f, nan, false},  {"br_gtf", 3.0f, 2.0f, true},  {"br_gtf", nan, 2.0f, false},
      {"br_gef", 2.0f, 2.0f, true},  {"br_gef", nan, 2.0f, false},  {"br_gef", 1.0f, 2.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.s) + " " + std::to_string(c.t));
    EXPECT_EQ(branches(c.op, bitsOf(c.s), bitsOf(c.t)), c.taken);
  }
}

TEST_F(VmInterpreter, ConstantsFrameAddressesAndNoEffectInstructions) {
  EXPECT_EQ(run("const -123456\nret"), -123456);
  // The entry's frame base is P - 60 - 8 with P = 1024.
  EXPECT_EQ(run("frame_addr 4\nret"), 1024 - 60 - 8 + 4);
  EXPECT_EQ(run("nop\nbreakpoint\ninvalid\nop 60\nop 200\nop 255\npush_slot\ndrop\nconst 9\nret"), 9);
}

TEST_F(VmInterpreter, TheSecondHalfOfAFusedPairRunsAloneWhenEnteredDirectly) {
  const std::string body = R"(
      param 1
      read32
      const 0
      br_eq direct
      const 100
      const 5
      second: iadd
      ret
      direct:
      const 200
      const 3
      const second
      jump
  )";
  EXPECT_EQ(run(body, 1), 105);
  EXPECT_EQ(run(body, 0), 203);
}

// A byte array filled in steps, as translated C has it: a constant byte stored
// at a frame word, and the word stepped by another frame word, each of which
// the interpreter runs as one step. Entered in the middle, the stepping runs
// instruction by instruction.
TEST_F(VmInterpreter, ASteppedIndexAndAConstantByteStoreKeepTheirMeaning) {
  const std::string fill = R"(
      param 1
      read32
      put_arg 0
      param 2
      read32
      put_arg 4
      loop:
      frame_addr 0
      read32
      const 7
      write8
      frame_addr 0
      read32
      frame_addr 4
      read32
      iadd
      put_arg 0
      frame_addr 0
      read32
      const 600
      br_ltu loop
      const 500
      read8
      const 501
      read8
      const 4
      shl
      iadd
      const 503
      read8
      const 8
      shl
      iadd
      const 599
      read8
      const 12
      shl
      iadd
      frame_addr 0
      read32
      const 16
      shl
      iadd
      ret
  )";
  // Bytes 500, 503, ... 599 become 7; the index stops at 602.
  EXPECT_EQ(run(fill, 500, 3), 7 + (0 << 4) + (7 << 8) + (7 << 12) + (602 << 16));
  const std::string entered = R"(
      param 1
      read32
      put_arg 4
      param 2
      read32
      const 0
      br_ne direct
      frame_addr 4
      read32
      second: frame_addr 4
      read32
      iadd
      put_arg 0
      frame_addr 0
      read32
      ret
      direct:
      const 1000
      const second
      jump
  )";
  EXPECT_EQ(run(entered, 21, 0), 42);
  EXPECT_EQ(run(entered, 21, 1), 1021);
}

// A frame word compared with a constant, and translated C's stack test right
// after its prologue, each run as one step: entered in the middle they keep the
// plain meaning, a stack under the limit falls into the trap, a frame that
// wraps is still the prologue's drop, and a taken test counts as a transfer.
TEST_F(VmInterpreter, AFrameWordTestAndTheStackTestAfterAPrologueKeepTheirMeaning) {
  const std::string compared = R"(
      param 2
      read32
      put_arg 0
      param 1
      read32
      const 0
      br_ne direct
      frame_addr 0
      read32
      middle: const 5
      br_lts small
      const 1
      ret
      small: const 2
      ret
      direct:
      const 3
      const middle
      jump
  )";
  EXPECT_EQ(run(compared, 0, 9), 1);
  EXPECT_EQ(run(compared, 0, 4), 2);
  EXPECT_EQ(run(compared, 0, -9), 2);
  EXPECT_EQ(run(compared, 1, 9), 2);

  const auto limited = [](const char* frame, const char* limit, const char* body) {
    return std::string(".stack 1024\nproc main ") + frame + "\nframe_addr 0\nconst " + limit +
           "\nbr_geu ok\nconst 0\nnot\njump\nok:\n" + body + "\nendproc\n";
  };
  // The entry's frame starts at 1024 - 60 - 8 = 956.
  const struct {
    std::string source;
    int32_t value;
    const char* drop;  // null: returns value
  } cases[] = {
      {limited("8", "956", "const 5\nret"), 5, nullptr},
      {limited("8", "957", "const 5\nret"), 0, "VM program counter out of range in OP_JUMP"},
      {limited("8", "-1", "const 5\nret"), 0, "VM program counter out of range in OP_JUMP"},
      {limited("8", "0", "frame_addr 0\nret"), 956, nullptr},
      {limited("64", "600", "call main\nret"), 0, "VM program counter out of range in OP_JUMP"},
      {limited("0x7fff0000", "16", "const 5\nret"), 0, "program: VM stack pointer out of range in OP_PROLOGUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    if (c.drop) {
      EXPECT_EQ(DropTextOf([&] { runModule(c.source); }), c.drop);
    } else {
      EXPECT_EQ(runModule(c.source), c.value);
    }
  }
  // Entered at its branch, the test compares whatever is on the stack.
  EXPECT_EQ(run("const 9\nconst 10\nconst test\njump\nframe_addr 0\nconst 1000\ntest: br_geu ok\nconst 1\nret\n"
                "ok: const 2\nret"),
            1);

  vmSetTransferBudget(0);
  EXPECT_EQ(DropTextOf([&] { runModule(limited("8", "16", "const 5\nret")); }), "VM instruction budget exhausted");
  EXPECT_EQ(DropTextOf([&] { run("const 0\nput_arg 4\nspin: frame_addr 4\nread32\nconst 0\nbr_eq spin\nret"); }),
            "VM instruction budget exhausted");
  vmSetTransferBudget(1);
  EXPECT_EQ(runModule(limited("8", "16", "const 5\nret")), 5);
  vmSetTransferBudget(-1);
}

// A byte at a frame word plus a constant added to the value below, and a sum
// stored with another frame word read and added, as translated C's checksums have them: each
// runs as one step, and entered in the middle each keeps the plain meaning.
TEST_F(VmInterpreter, AByteAddedToASumAndASumStoredAndAddedKeepTheirMeaning) {
  const std::string sum = R"(
      .stack 1024
      proc main 16
      const 1000
      param 1
      read32
      put_arg 0
      const 500
      put_arg 4
      const 40000
      put_arg 12
      const 501
      const 200
      write8
      param 2
      read32
      const 1
      br_eq direct
      param 2
      read32
      const 2
      br_eq bytewise
      frame_addr 0
      read32
      frame_addr 4
      read32
      const 1
      iadd
      byte: read8
      iadd
      put_arg 0
      stored: frame_addr 12
      read32
      iadd
      frame_addr 0
      read32
      const 16
      shl
      iadd
      ret
      direct:
      const 7
      put_arg 0
      const stored
      jump
      bytewise:
      const 0
      const 501
      const byte
      jump
      endproc
  )";
  const struct {
    int32_t a1, a2, expected;
  } cases[] = {
      {5, 0, 41000 + (205 << 16)},
      {-300, 0, 41000 + static_cast<int32_t>(static_cast<uint32_t>(-100) << 16)},
      {5, 1, 41000 + (7 << 16)},
      {5, 2, 41000 + (200 << 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a1) + " " + std::to_string(c.a2));
    EXPECT_EQ(runModule(sum, c.a1, c.a2), c.expected);
  }
}

// A frame word copied into another runs as one step; entered at its store, the
// store takes whatever is on the stack.
TEST_F(VmInterpreter, AFrameWordCopiedIntoAnotherKeepsItsMeaning) {
  const std::string copy = R"(
      param 1
      read32
      put_arg 0
      param 2
      read32
      const 0
      br_ne direct
      frame_addr 0
      read32
      into: put_arg 4
      frame_addr 4
      read32
      frame_addr 0
      read32
      const 16
      shl
      iadd
      ret
      direct:
      const 77
      const into
      jump
  )";
  EXPECT_EQ(run(copy, 5, 0), 5 + (5 << 16));
  EXPECT_EQ(run(copy, -1, 0), -1 + static_cast<int32_t>(0xffff0000u));
  EXPECT_EQ(run(copy, 5, 1), 77 + (5 << 16));
}

// A constant jump, a constant call, a sum stepped into a frame word and a value
// returned each run as one step: the targets are resolved when the code is
// prepared, so each must still refuse what the plain instructions refuse (a
// function's start, a target past the code), count as transfers, keep the stack
// checks at their very edge, and keep the plain meaning when entered in the middle.
TEST_F(VmInterpreter, ConstantJumpsCallsSteppedSumsAndReturnsKeepTheirMeaning) {
  const std::string jumps = R"(
      const second
      param 1
      read32
      const 0
      br_ne atjump
      drop
      const first
      atjump: jump
      first: const 1
      ret
      second: const 2
      ret
  )";
  EXPECT_EQ(run(jumps, 0), 1);
  EXPECT_EQ(run(jumps, 1), 2);

  const std::string stepped = R"(
      param 1
      read32
      put_arg 0
      param 2
      read32
      const 0
      br_ne direct
      const 1000
      frame_addr 0
      read32
      middle: iadd
      put_arg 4
      frame_addr 4
      read32
      ret
      direct:
      const 5
      const 6
      const middle
      jump
  )";
  EXPECT_EQ(run(stepped, 7, 0), 1007);
  EXPECT_EQ(run(stepped, MAX, 0), MIN + 999);
  EXPECT_EQ(run(stepped, 7, 1), 11);

  // The value below a returned one stays for the balance check; entered at its
  // leave, a returned local leaves whatever is on top.
  EXPECT_EQ(run("param 1\nread32\nret", -42), -42);
  EXPECT_EQ(DropTextOf([] { run("const 3\nparam 1\nread32\nret", 1); }),
            "Interpreter error: opStack[0] = DEADBEEF, opStackOfs = 2");
  const std::string entered =
      "param 2\nread32\nparam 2\nread32\nconst 0\nbr_ne leave\ndrop\nparam 1\nread32\nleave: ret";
  EXPECT_EQ(run(entered, 4, 9), 9);
  EXPECT_EQ(run(entered, 4, 0), 4);

  const auto module = [](const char* helperFrame, const char* body) {
    return std::string(".stack 1024\nproc main 8\n") + body + "\nret\nendproc\nproc helper " + helperFrame +
           "\nframe_addr 0\nret\nendproc\n";
  };
  // main's frame starts at 1024 - 60 - 8 = 956; the helper returns its own stack pointer.
  const struct {
    std::string source;
    int32_t value;
    const char* drop;  // null: returns value
  } cases[] = {
      {module("956", "call helper"), 0, nullptr},
      {module("900", "call helper"), 56, nullptr},
      {module("957", "call helper"), 0, "program: VM stack pointer out of range in OP_PROLOGUE"},
      {module("8", "const 9999\ncall"), 0, "VM program counter out of range in OP_CALL"},
      {module("8", "const helper\njump"), 0, "program: VM branch or jump to the start of a function"},
      {module("8", "const 9999\njump"), 0, "VM program counter out of range in OP_JUMP"},
      {module("8", "const -1\njump"), 0, "VM program counter out of range in OP_JUMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    if (c.drop) {
      EXPECT_EQ(DropTextOf([&] { runModule(c.source); }), c.drop);
    } else {
      EXPECT_EQ(runModule(c.source), c.value);
    }
  }

  // The call and the helper's leave are two transfers (main's own leave ends
  // the run); the constant jump is one.
  const std::string calling = module("8", "call helper\ndrop\nconst 7");
  const std::string jumping = module("8", "const there\njump\nconst 1\nret\nthere: const 7");
  const struct {
    const std::string* source;
    int64_t budget;
    bool exhausted;
  } budgets[] = {
      {&calling, 0, true}, {&calling, 1, true}, {&calling, 2, false}, {&jumping, 0, true}, {&jumping, 1, false},
  };
  for (const auto& b : budgets) {
    SCOPED_TRACE(*b.source + " with " + std::to_string(b.budget));
    vmSetTransferBudget(b.budget);
    if (b.exhausted) {
      EXPECT_EQ(DropTextOf([&] { runModule(*b.source); }), "VM instruction budget exhausted");
    } else {
      EXPECT_EQ(runModule(*b.source), 7);
    }
  }
  vmSetTransferBudget(-1);
}

// Byte arrays indexed by frame words, as translated C has them: a constant byte
// stored at the sum of two frame words, the byte at such a sum read, and a frame
// word stored at the address another holds each run as one step. Addresses go
// through the mask as the plain instructions' do, and entered in the middle the
// steps keep the plain meaning.
TEST_F(VmInterpreter, ByteArraysIndexedByFrameWordsKeepTheirMeaning) {
  const std::string indexed = R"(
      param 1
      read32
      put_arg 0
      param 2
      read32
      put_arg 4
      frame_addr 0
      read32
      frame_addr 4
      read32
      iadd
      const 0x1a5
      write8
      frame_addr 0
      read32
      const 0x40
      iadd
      put_arg 8
      const 0x11223344
      put_arg 12
      frame_addr 8
      read32
      frame_addr 12
      read32
      write32
      frame_addr 0
      read32
      frame_addr 4
      read32
      iadd
      read8
      frame_addr 8
      read32
      read32
      const 8
      shl
      iadd
      ret
  )";
  const int32_t word = 0x11223344 << 8;
  const int32_t lowest = std::endian::native == std::endian::little ? 0x44 : 0x11;
  const struct {
    int32_t base, index, result;
  } cases[] = {
      {0x100, 0x20, word + 0xa5},
      {0x12340000, 0x100, word + 0xa5},  // both addresses masked into the image
      {-1, 0x101, word + 0xa5},           // the sum wraps
      {0x3c, 0x40, word + lowest},         // the word overwrote the byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(runModule(".stack 1024\nproc main 16\n" + indexed + "\nendproc\n", c.base, c.index), c.result);
  }

  const std::string entered = R"(
      param 1
      read32
      put_arg 0
      param 2
      read32
      const 0
      br_ne direct
      frame_addr 0
      read32
      frame_addr 0
      read32
      middle: iadd
      const 7
      write8
      frame_addr 0
      read32
      frame_addr 0
      read32
      iadd
      read8
      ret
      direct:
      const 0x30
      const 0x10
      const middle
      jump
  )";
  EXPECT_EQ(run(entered, 0x20, 0), 7);
  EXPECT_EQ(run(entered, 0x20, 1), 7);
  EXPECT_EQ(run(entered, 0x30, 1), 0);
}

// A function body run with two arguments, and what it returns.
struct bodyCase_t {
  std::string body;
  int32_t a1, a2, result;
};

template <typename Module, size_t N>
void expectBodies(const Module& module, const bodyCase_t (&cases)[N]) {
  for (const bodyCase_t& c : cases) {
    SCOPED_TRACE(c.body + " with " + std::to_string(c.a1) + ", " + std::to_string(c.a2));
    EXPECT_EQ(runModule(module(c.body), c.a1, c.a2), c.result);
  }
}

// A fused sequence entered at a later instruction: with frame word 4 set (the
// second argument 1), the body's `direct` path pushes its own operands and
// jumps into the middle, so the plain instructions from there must run.
struct enteredCase_t {
  const char* name;
  std::string body;
  int32_t result;
};

template <typename Module, size_t N>
void expectEnteredMidway(const Module& module, const enteredCase_t (&entered)[N]) {
  for (const enteredCase_t& e : entered) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(runModule(module("frame_addr 4\nread32\nconst 0\nbr_ne direct\n" + e.body), 0, 1), e.result);
  }
}

// The word the interpreter reads at `address` of a literal table whose byte k
// holds k + 1 (host order, as the image holds it).
int32_t tableWordAt(int32_t address) {
  uint8_t bytes[4];
  for (int32_t k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(address + k + 1);
  int32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// Bytes and words read at frame words (plus a constant, or plus the byte itself
// added to another frame word), the byte at a sum of frame words stored into the
// frame, and a frame word's flags tested against a constant each run as one
// step. Every address goes through the mask as the plain instructions' do and
// wraps as 32-bit sums; entered in the middle, the steps keep the plain meaning;
// a taken flag test is a transfer the budget counts.
TEST_F(VmInterpreter, ReadsAtFrameWordsAndFlagTestsKeepTheirMeaning) {
  // The image is 1024 bytes (16 literal bytes and the stack): byte k of the
  // table, at address k, holds k + 1.
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 16\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\n.lit\ntable: .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\n";
  };
  const std::string offsetByte = "frame_addr 0\nread32\nconst 3\niadd\nread8\nret";
  const std::string offsetWord = "frame_addr 0\nread32\nconst 4\niadd\nread32\nret";
  const std::string byteAt = "frame_addr 0\nread32\nread8\nret";
  // frame word 0 plus the byte at frame word 4 plus 2
  const std::string byteAdded = "frame_addr 0\nread32\nframe_addr 4\nread32\nconst 2\niadd\nread8\niadd\nret";
  const std::string byteStored =
      "frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread8\nput_arg 8\nframe_addr 8\nread32\nret";
  // A checksum's step: frame word 8 = frame word 0 plus the byte at frame word
  // 4 plus 2, then a frame word added to the sum on the stack.
  const auto checksumStep = [](const char* stored, const char* added) {
    return std::string("const 1000\nframe_addr 0\nread32\nframe_addr 4\nread32\nconst 2\niadd\nread8\niadd\nput_arg ") +
           stored + "\nframe_addr " + added + "\nread32\niadd\nret";
  };
  // A constant compared with the byte at frame word 0 plus 3 (a constant, so
  // that no longer sequence starts before the comparison's).
  const auto byteBranch = [](const char* value, const char* branch) {
    return std::string("const ") + value + "\nframe_addr 0\nread32\nconst 3\niadd\nread8\n" + branch +
           " yes\nconst 1\nret\nyes: const 2\nret";
  };
  // Frame word 4 stepped by one while the branch of the bound in frame word 0
  // against the stepped value holds; the last value is returned.
  const auto counted = [](const char* branch) {
    return std::string("top: frame_addr 0\nread32\nframe_addr 4\nread32\nconst 1\niadd\nput_arg 4\nframe_addr 4\nread32\n") +
           branch + " top\nframe_addr 4\nread32\nret";
  };
  // The bound's own word overwritten by the step: the bound was read before.
  const std::string boundStored =
      "frame_addr 0\nread32\nframe_addr 4\nread32\nconst 1\niadd\nput_arg 0\nframe_addr 0\nread32\nbr_eq yes\n"
      "const 1\nret\nyes: const 2\nret";
  const auto flagTest = [](const char* flags, const char* value, const char* branch) {
    return std::string("frame_addr 0\nread32\nconst ") + flags + "\nand\nconst " + value + "\n" + branch +
           " yes\nconst 1\nret\nyes: const 2\nret";
  };
  const bodyCase_t cases[] = {
      {offsetByte, 0, 0, 4},
      {offsetByte, 0x12345408, 0, 12},  // masked into the image
      {offsetByte, -1, 0, 3},           // the sum wraps
      {offsetWord, 0, 0, tableWordAt(4)},
      {offsetWord, -4, 0, tableWordAt(0)},           // the sum wraps
      {offsetWord, 0x7ffffc08, 0, tableWordAt(12)},  // masked into the image
      {byteAt, 5, 0, 6},
      {byteAt, 0x7405, 0, 6},
      {byteAdded, 1000, 0, 1003},
      {byteAdded, 1000, -2, 1001},
      {byteAdded, MAX, 13, MIN + 15},
      {byteAdded, 7, 0x40000400, 10},
      {byteStored, 3, 4, 8},
      {byteStored, 0x12345400, 1, 2},
      {byteStored, -1, 2, 2},
      {checksumStep("8", "8"), 5, 0, 1008},
      {checksumStep("8", "0"), 5, 0, 1005},    // another word added
      {checksumStep("4", "4"), 5, 0, 1008},    // the pointer's word overwritten
      {checksumStep("8", "8"), 5, 0x12345400, 1008},
      {checksumStep("8", "8"), MAX, -1, MIN + 1001},  // both sums wrap
      {byteBranch("4", "br_eq"), 0, 0, 2},
      {byteBranch("5", "br_eq"), 0, 0, 1},
      {byteBranch("5", "br_ne"), 0, 0, 2},
      {byteBranch("4", "br_eq"), 0x12345400, 0, 2},
      {byteBranch("3", "br_eq"), -1, 0, 2},
      {byteBranch("0x104", "br_eq"), 0, 0, 1},  // the byte is compared as read
      {counted("br_ne"), 10, 0, 10},
      {counted("br_gts"), 10, 0, 10},
      {counted("br_gts"), 10, 20, 21},
      {counted("br_gts"), 5, -3, 5},
      {counted("br_gtu"), 5, -3, -2},  // unsigned: 5 is below -2
      {counted("br_gtu"), -1, -16, -1},
      {counted("br_ges"), 4, 0, 5},
      {counted("br_eq"), 1, 0, 2},
      {counted("br_lts"), 3, 0, 1},
      {boundStored, 7, 4, 1},
      {boundStored, 5, 4, 2},
      {flagTest("0xff", "0", "br_eq"), 0x100, 0, 2},
      {flagTest("0xff", "0", "br_eq"), 0x101, 0, 1},
      {flagTest("0xff", "0", "br_ne"), 0x101, 0, 2},
      {flagTest("0x0f", "5", "br_eq"), 0x35, 0, 2},
      {flagTest("0x0f", "5", "br_eq"), 0x36, 0, 1},
      {flagTest("0x0f", "5", "br_ne"), 0x36, 0, 2},
      {flagTest("-2147483648", "-2147483648", "br_eq"), MIN + 1, 0, 2},
      {flagTest("-2147483648", "-2147483648", "br_ne"), MAX, 0, 2},
  };
  expectBodies(module, cases);

  // Each sequence entered at a later instruction: the direct path pushes its
  // own operands and jumps in.
  const enteredCase_t entered[] = {
      {"a byte added, at its constant",
       "frame_addr 0\nread32\nframe_addr 4\nread32\nmiddle: const 2\niadd\nread8\niadd\nret\n"
       "direct: const 100\nconst 5\nconst middle\njump",
       100 + 8},
      {"a byte at a frame word plus a constant, at its addition",
       "frame_addr 0\nread32\nconst 3\nmiddle: iadd\nread8\nret\ndirect: const 6\nconst 4\nconst middle\njump", 11},
      {"a byte stored into the frame, at its read",
       "frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nmiddle: read8\nput_arg 8\nframe_addr 8\nread32\nret\n"
       "direct: const 9\nconst middle\njump",
       10},
      {"a checksum's step, at its store",
       "const 1000\nframe_addr 0\nread32\nframe_addr 4\nread32\nconst 2\niadd\nread8\niadd\nmiddle: put_arg 8\n"
       "frame_addr 8\nread32\niadd\nret\ndirect: const 1000\nconst 77\nconst middle\njump",
       1077},
      {"a counter's step and test, at its store",
       "frame_addr 0\nread32\nframe_addr 4\nread32\nconst 1\niadd\nmiddle: put_arg 8\nframe_addr 8\nread32\nbr_eq yes\n"
       "const 1\nret\nyes: const 2\nret\ndirect: const 6\nconst 6\nconst middle\njump",
       2},
      {"a byte compared, at its read",
       "frame_addr 4\nread32\nframe_addr 0\nread32\nconst 3\niadd\nmiddle: read8\nbr_eq yes\nconst 1\nret\n"
       "yes: const 2\nret\ndirect: const 9\nconst 8\nconst middle\njump",
       2},
      {"a flag test, at its compared constant",
       "frame_addr 0\nread32\nconst 0xff\nand\nmiddle: const 0\nbr_eq yes\nconst 1\nret\nyes: const 2\nret\n"
       "direct: const 0x100\nconst middle\njump",
       1},
  };
  expectEnteredMidway(module, entered);

  const std::string spin = module("spin: frame_addr 0\nread32\nconst 1\nand\nconst 0\nbr_eq spin\nconst 3\nret");
  vmSetTransferBudget(0);
  EXPECT_EQ(DropTextOf([&] { runModule(spin, 2); }), "VM instruction budget exhausted");
  EXPECT_EQ(runModule(spin, 1), 3);  // not taken: no transfer
  vmSetTransferBudget(100);
  EXPECT_EQ(DropTextOf([&] { runModule(spin, 0); }), "VM instruction budget exhausted");
  // A taken byte comparison is a transfer too.
  vmSetTransferBudget(0);
  EXPECT_EQ(DropTextOf([&] { runModule(module(byteBranch("4", "br_eq"))); }), "VM instruction budget exhausted");
  EXPECT_EQ(runModule(module(byteBranch("5", "br_eq"))), 1);
  // Nine steps back to the top, each a transfer.
  vmSetTransferBudget(9);
  EXPECT_EQ(runModule(module(counted("br_ne")), 10, 0), 10);
  vmSetTransferBudget(8);
  EXPECT_EQ(DropTextOf([&] { runModule(module(counted("br_ne")), 10, 0); }), "VM instruction budget exhausted");
  vmSetTransferBudget(-1);
}

// Translated C rotates by a constant as two shifts of a frame word read twice,
// which the interpreter runs as one step; sequences that only look alike (other
// counts, another word) and a jump into the middle must keep the plain meaning.
TEST_F(VmInterpreter, ConstantRotatesGiveTheShiftsMeaning) {
  const uint32_t x = 0x81234567u, y = 0x0f0f00ffu;
  const auto shifts = [](uint32_t a, int32_t left, uint32_t b, int32_t right) {
    return static_cast<int32_t>(a << left | b >> right);
  };
  const struct {
    const char* what;
    int32_t left, right;
    bool stored;  // the value stored into the frame word first
    bool other;   // the second read from another word
    int32_t expected;
  } cases[] = {
      {"rotate 13", 13, 19, false, false, shifts(x, 13, x, 19)},
      {"rotate 1 after a store", 1, 31, true, false, shifts(x, 1, x, 31)},
      {"rotate 31 after a store", 31, 1, true, false, shifts(x, 31, x, 1)},
      {"counts that do not add to 32", 13, 20, true, false, shifts(x, 13, x, 20)},
      {"the second read from another word", 8, 24, true, true, shifts(x, 8, y, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = std::string("param 1\nread32\n") + (c.stored ? "put_arg 4\n" : "put_arg 4\nconst 0\n") +
                             "frame_addr 4\nread32\nconst " + std::to_string(c.left) + "\nshl\n" +
                             (c.other ? "param 2\n" : "frame_addr 4\n") + "read32\nconst " + std::to_string(c.right) +
                             "\nshr\nor\n" + (c.stored ? "" : "iadd\n") + "ret";
    EXPECT_EQ(run(body, static_cast<int32_t>(x), static_cast<int32_t>(y)), c.expected);
  }
  // Entered at its second read, the sequence runs instruction by instruction.
  const std::string entered = R"(
      param 1
      read32
      put_arg 4
      param 2
      read32
      const 0
      br_ne direct
      frame_addr 4
      read32
      const 13
      shl
      second: frame_addr 4
      read32
      const 19
      shr
      or
      ret
      direct:
      const 0x100
      const second
      jump
  )";
  EXPECT_EQ(run(entered, static_cast<int32_t>(x), 0), shifts(x, 13, x, 19));
  EXPECT_EQ(run(entered, static_cast<int32_t>(x), 1), static_cast<int32_t>(0x100u | x >> 19));
}

TEST_F(VmInterpreter, MemoryAccessIsMaskedIntoTheImage) {
  // P = 1024 here: address 0x12340010 is 0x10 in the image.
  EXPECT_EQ(run("const 0x12340010\nconst 0x11223344\nwrite32\nconst 0x10\nread32\nret"), 0x11223344);
  EXPECT_EQ(run("const 0x10\nconst 0x1ff\nwrite8\nconst 0x410\nread8\nret"), 0xff);
  EXPECT_EQ(run("const 0x20\nconst -1\nwrite16\nconst 0x20\nread16\nret"), 0xffff);
  EXPECT_EQ(run("const 0x20\nconst 0x12345678\nwrite32\nconst 0x20\nread8\nret"),
            std::endian::native == std::endian::little ? 0x78 : 0x12);

  // A word read at P - 1 takes the last byte and three of the four spare bytes.
  vm_t* vm = load("edge", ".stack 1024\nproc main 8\nconst 1023\nconst 0xAB\nwrite8\nconst 1023\nread32\nret\nendproc\n");
  ASSERT_NE(vm, nullptr);
  const uint8_t spare[3] = {0x01, 0x02, 0x03};
  std::memcpy(vm->dataImage + 1024, spare, 3);
  const uint8_t bytes[4] = {0xAB, 0x01, 0x02, 0x03};
  int32_t expected;
  std::memcpy(&expected, bytes, 4);
  EXPECT_EQ(call(vm, 0), expected);
}

TEST_F(VmInterpreter, DataWordsAndLiteralsAreReadable) {
  vm_t* vm = load("data", R"(
      .stack 1024
      proc main 8
      const word
      read32
      const text+1
      read8
      iadd
      ret
      endproc
      .data
      word: .word 1000
      .lit
      text: .string "AB"
  )");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0), 1000 + 'B');
}

TEST_F(VmInterpreter, CallsPassArgumentsAndReturnResults) {
  vm_t* vm = load("calls", R"(
      .stack 4096
      ; main(entry, a, b): returns combine(a, b, 100)
      proc main 24
      param 1
      read32
      arg 0
      param 2
      read32
      arg 1
      const 100
      arg 2
      call combine
      ret
      endproc
      ; combine(x, y, z) = x * 10 + y - z
      proc combine 16
      param 0
      read32
      const 10
      smul
      param 1
      read32
      iadd
      param 2
      read32
      isub
      ret
      endproc
  )");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0, 7, 3), 7 * 10 + 3 - 100);
  EXPECT_EQ(vm->stackPointer, 4096);
  EXPECT_EQ(vm->callDepth, 0);
}

TEST_F(VmInterpreter, RecursionUsesTheStack) {
  vm_t* vm = load("fib", std::string(R"(
      .stack 8192
      proc main 16
      param 1
      read32
      arg 0
      call fib
      ret
      endproc
  )") + kFibProc);
  ASSERT_NE(vm, nullptr);
  const int32_t expected[] = {0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 2584, 4181, 6765};
  for (int32_t n = 0; n <= 20; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(call(vm, 0, n), expected[n]);
  }
}

TEST_F(VmInterpreter, JumpsGoToInstructionNumbers) {
  EXPECT_EQ(run("const there\njump\nconst 1\nret\nthere: const 2\nret"), 2);
  // A computed target: instruction numbers from a table in the data.
  vm_t* vm = load("switch", R"(
      .stack 1024
      proc main 8
      const table
      param 1
      read32
      const 4
      smul
      iadd
      read32
      jump
      zero: const 10
      ret
      one: const 11
      ret
      endproc
      .data
      table: .word zero, one
  )");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0, 0), 10);
  EXPECT_EQ(call(vm, 0, 1), 11);
}

TEST_F(VmInterpreter, UnbalancedOperandStackIsReported) {
  EXPECT_EQ(DropTextOf([] { run("const 1\nconst 2\nret"); }),
            "Interpreter error: opStack[0] = DEADBEEF, opStackOfs = 2");
  EXPECT_EQ(DropTextOf([] { run("ret"); }), "Interpreter error: opStack[0] = DEADBEEF, opStackOfs = 0");
  // 256 pushes wrap the index onto the sentinel's slot.
  std::string pushes;
  for (int32_t i = 0; i < 256; ++i) pushes += "const 7\n";
  EXPECT_EQ(DropTextOf([&] { run(pushes + "ret"); }), "Interpreter error: opStack[0] = 7, opStackOfs = 0");
}

TEST_F(VmInterpreter, TargetsOutsideTheCodeAreRefused) {
  EXPECT_EQ(DropTextOf([] { run("const 9999\ncall\nret"); }), "VM program counter out of range in OP_CALL");
  EXPECT_EQ(DropTextOf([] { run("const 9999\njump\nconst 0\nret"); }), "VM program counter out of range in OP_JUMP");
  EXPECT_EQ(DropTextOf([] { run("const -1\njump\nconst 0\nret"); }), "VM program counter out of range in OP_JUMP");
  // Without a final leave the code runs out.
  EXPECT_EQ(DropTextOf([] { run("const 1"); }), "program: VM program counter ran past the last instruction");
}

TEST_F(VmInterpreter, ReturnsGoOnlyToInstructionStarts) {
  // helper moves its own return position by `delta` words, then returns.
  auto withForgedReturn = [](int32_t delta) {
    return R"(
        .stack 1024
        proc main 8
        call helper
        const 5
        drop
        ret
        endproc
        proc helper 8
        frame_addr 8
        frame_addr 8
        read32
        const )" +
           std::to_string(delta) + R"(
        iadd
        write32
        const 0
        ret
        endproc
    )";
  };
  EXPECT_EQ(runModule(withForgedReturn(0)), 0);

  // One word on lands on the operand of `const 5`: that value must never run as an opcode.
  EXPECT_EQ(DropTextOf([&] { runModule(withForgedReturn(1)); }), "VM program counter out of range in OP_LEAVE");
  // Two words on is the start of `drop`: allowed, the module only upsets its own stack.
  EXPECT_EQ(DropTextOf([&] { runModule(withForgedReturn(2)); }), "Interpreter error: opStack[0] = DEADBEEF, opStackOfs = 0");
  EXPECT_EQ(DropTextOf([&] { runModule(withForgedReturn(1000)); }), "VM program counter out of range in OP_LEAVE");
}

TEST_F(VmInterpreter, BlockCopyMovesBytesInsideTheImage) {
  vm_t* vm = load("copy", R"(
      .stack 1024
      proc main 8
      const target
      const source
      block_copy 8
      const target+4
      read32
      ret
      endproc
      .data
      source: .word 11, 22
      target: .word 0, 0
  )");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(call(vm, 0), 22);
  EXPECT_EQ(imageWord(vm, 8), 11);
}

TEST_F(VmInterpreter, TransferBudgetStopsEndlessLoops) {
  const std::string counting = R"(
      const 0
      loop:
      const 1
      iadd
      push_slot
      drop
      const loop
      jump
  )";
  vmSetTransferBudget(1000);
  EXPECT_EQ(DropTextOf([&] { run(counting); }), "VM instruction budget exhausted");
  EXPECT_EQ(DropTextOf([&] { run("const 0\nspin: const 0\nconst 0\nbr_eq spin\nret"); }),
            "VM instruction budget exhausted");
  // Without a budget a long loop runs to its end (a counter in the frame's word 4).
  vmSetTransferBudget(-1);
  EXPECT_EQ(run(R"(
      frame_addr 4
      const 0
      write32
      again:
      frame_addr 4
      frame_addr 4
      read32
      const 1
      iadd
      write32
      frame_addr 4
      read32
      const 100000
      br_lts again
      frame_addr 4
      read32
      ret
  )"),
            100000);
}

}  // namespace

// Translated C that branches on comparisons directly: a parameter copied into
// its local and tested, two frame words compared, an argument
// stepped and a function called, the word at a sum of frame words stored and a
// frame word times a constant, each one step with the plain meaning: every
// comparison kind, masked and wrapping addresses, entered in the middle, and
// the taken branches and the call counting against the budget.
TEST_F(VmInterpreter, DirectComparisonsAndCallSequencesKeepTheirMeaning) {
  // Frame words 0 and 4 hold the arguments; the image is 1024 bytes, its first
  // 16 bytes the literal table (byte k holds k + 1).
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 24\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\nproc helper 8\nparam 0\nread32\nconst 100\nsmul\nret\nendproc\n"
           ".lit\ntable: .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\n";
  };
  const std::string yesNo = " yes\nconst 1\nret\nyes: const 2\nret";
  // Frame word 0 copied into word 12, then word `compared` tested against 5.
  const auto copyBranch = [&](const char* compared, const char* branch) {
    return std::string("frame_addr 0\nread32\nput_arg 12\nframe_addr ") + compared + "\nread32\nconst 5\n" + branch +
           yesNo;
  };
  const auto frameBranch = [&](const char* branch) {
    return std::string("frame_addr 0\nread32\nframe_addr 4\nread32\n") + branch + yesNo;
  };
  const std::string stepCalled = "frame_addr 0\nread32\nconst 3\niadd\nput_arg 8\ncall helper\nret";
  const std::string wordStored =
      "frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread32\nput_arg 12\nframe_addr 12\nread32\nret";
  const std::string multiplied = "frame_addr 0\nread32\nconst -3\nsmul\nret";
  // A sum stepped into word 12, then word `copied` copied into word 16 (read
  // after the store); word 16 returned, or words 12 and 16 combined.
  const auto stepCopied = [](const char* copied) {
    return std::string("const 1000\nframe_addr 0\nread32\niadd\nput_arg 12\nframe_addr ") + copied +
           "\nread32\nput_arg 16\nframe_addr 12\nread32\nconst 10000\nsmul\nframe_addr 16\nread32\niadd\nret";
  };
  const auto storedCopied = [](const char* copied) {
    return std::string("const 1\nconst 77\nput_arg 12\nframe_addr ") + copied +
           "\nread32\nput_arg 16\nframe_addr 12\nread32\nconst 10000\nsmul\nframe_addr 16\nread32\niadd\n"
           "iadd\nconst -1\niadd\nret";
  };
  const auto constStepCopied = [](const char* copied) {
    return std::string("frame_addr 0\nread32\nconst -2\niadd\nput_arg 12\nframe_addr ") + copied +
           "\nread32\nput_arg 16\nframe_addr 12\nread32\nconst 10000\nsmul\nframe_addr 16\nread32\niadd\nret";
  };
  const struct {
    const char* branch;
    int32_t s, t;  // S compared with T
  } comparisons[] = {
      {"br_eq", 5, 5},   {"br_eq", 4, 5},   {"br_ne", 4, 5},   {"br_ne", 5, 5},   {"br_lts", -1, 5},
      {"br_lts", 5, 5},  {"br_les", 5, 5},  {"br_les", 6, 5},  {"br_gts", 6, 5},  {"br_gts", MIN, 5},
      {"br_ges", 5, 5},  {"br_ges", 4, 5},  {"br_ltu", 4, 5},  {"br_ltu", -1, 5}, {"br_leu", 5, 5},
      {"br_leu", -1, 5}, {"br_gtu", -1, 5}, {"br_gtu", 5, 5},  {"br_geu", 5, 5},  {"br_geu", 0, 5},
  };
  for (const auto& c : comparisons) {
    const bool expected = branches(c.branch, c.s, c.t);
    SCOPED_TRACE(std::string(c.branch) + " " + std::to_string(c.s) + " " + std::to_string(c.t));
    EXPECT_EQ(runModule(module(copyBranch("12", c.branch)), c.s), expected ? 2 : 1);
    EXPECT_EQ(runModule(module(copyBranch("0", c.branch)), c.s), expected ? 2 : 1);
    EXPECT_EQ(runModule(module(frameBranch(c.branch)), c.s, c.t), expected ? 2 : 1);
  }
  const bodyCase_t cases[] = {
      {copyBranch("4", "br_eq"), 0, 5, 2},  // another word compared, read after the store
      {copyBranch("4", "br_eq"), 5, 4, 1},
      {stepCalled, 4, 0, 700},
      {stepCalled, MAX, 0, static_cast<int32_t>((0x80000002u) * 100u)},
      {wordStored, 2, 2, tableWordAt(4)},
      {wordStored, 0x12345400, 8, tableWordAt(8)},  // masked into the image
      {wordStored, -4, 12, tableWordAt(8)},         // the sum wraps
      {multiplied, 7, 0, -21},
      {stepCopied("12"), 5, 0, 1005 * 10000 + 1005},  // the stored word copied
      {stepCopied("4"), 5, 9, 1005 * 10000 + 9},
      {stepCopied("4"), MAX, 9, static_cast<int32_t>((0x80000000u + 999u) * 10000u + 9u)},  // the sum wraps
      {constStepCopied("12"), 5, 0, 3 * 10000 + 3},
      {constStepCopied("0"), 5, 0, 3 * 10000 + 5},
      {constStepCopied("4"), MIN, 7, static_cast<int32_t>(0x7ffffffeu * 10000u + 7u)},
      {storedCopied("12"), 5, 0, 77 * 10000 + 77},  // the stored word copied
      {storedCopied("0"), 5, 0, 77 * 10000 + 5},
      {multiplied, MIN + 1, 0, static_cast<int32_t>(0x80000001u * 0xfffffffdu)},
  };
  expectBodies(module, cases);

  // Each sequence entered at a later instruction: the direct path pushes its
  // own operands and jumps in (frame word 4 is 1 there).
  const enteredCase_t entered[] = {
      {"a copy and test, at the compared word's read",
       "frame_addr 0\nread32\nput_arg 12\nmiddle: frame_addr 12\nread32\nconst 5\nbr_eq yes\nconst 1\nret\n"
       "yes: const 2\nret\ndirect: const middle\njump",
       1},  // word 12 was never stored
      {"a copy and test, at its store",
       "frame_addr 0\nread32\nmiddle: put_arg 12\nframe_addr 12\nread32\nconst 5\nbr_eq yes\nconst 1\nret\n"
       "yes: const 2\nret\ndirect: const 5\nconst middle\njump",
       2},
      {"two words compared, at the second read",
       "frame_addr 0\nread32\nframe_addr 4\nmiddle: read32\nbr_eq yes\nconst 1\nret\nyes: const 2\nret\n"
       "direct: const 0\nframe_addr 0\nconst middle\njump",
       2},
      {"an argument stepped and a call, at its store",
       "frame_addr 0\nread32\nconst 3\niadd\nmiddle: put_arg 8\ncall helper\nret\ndirect: const 6\nconst middle\njump",
       600},
      {"a word at a sum stored, at its read",
       "frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nmiddle: read32\nput_arg 12\nframe_addr 12\nread32\nret\n"
       "direct: const 4\nconst middle\njump",
       tableWordAt(4)},
      {"a sum stepped and a copy, at the copy's read",
       "const 1000\nframe_addr 0\nread32\niadd\nput_arg 12\nframe_addr 4\nmiddle: read32\nput_arg 16\n"
       "frame_addr 16\nread32\nret\ndirect: frame_addr 0\nconst middle\njump",
       0},
      {"a sum stepped and a copy, at its store",
       "const 1000\nframe_addr 0\nread32\niadd\nmiddle: put_arg 12\nframe_addr 12\nread32\nput_arg 16\n"
       "frame_addr 16\nread32\nret\ndirect: const 44\nconst middle\njump",
       44},
      {"a constant step and a copy, at its addition",
       "frame_addr 0\nread32\nconst -2\nmiddle: iadd\nput_arg 12\nframe_addr 12\nread32\nput_arg 16\n"
       "frame_addr 16\nread32\nret\ndirect: const 50\nconst 8\nconst middle\njump",
       58},
      {"a store and a copy, at the copy's read",
       "const 77\nput_arg 12\nframe_addr 12\nmiddle: read32\nput_arg 16\nframe_addr 16\nread32\nret\n"
       "direct: frame_addr 4\nconst middle\njump",
       1},
      {"a frame word times a constant, at the constant",
       "frame_addr 0\nread32\nmiddle: const -3\nsmul\nret\ndirect: const 5\nconst middle\njump", -15},
  };
  expectEnteredMidway(module, entered);

  // The call is a constant function only where it is one: a number past the
  // code is refused at run time with the plain call's message.
  EXPECT_EQ(DropTextOf([&] { runModule(module("frame_addr 0\nread32\nconst 3\niadd\nput_arg 8\nconst 9999\ncall\nret")); }),
            "VM program counter out of range in OP_CALL");

  // Taken branches are transfers, untaken ones not; the call and the helper's
  // leave are two.
  const struct {
    std::string body;
    int32_t a1, a2;
    int64_t budget;
    bool exhausted;
  } budgets[] = {
      {copyBranch("12", "br_eq"), 5, 0, 0, true},
      {copyBranch("12", "br_eq"), 4, 0, 0, false},
      {frameBranch("br_ltu"), 1, 2, 0, true},
      {frameBranch("br_ltu"), 2, 1, 0, false},
      {stepCalled, 1, 0, 1, true},
      {stepCalled, 1, 0, 2, false},
      {"spin: frame_addr 0\nread32\nframe_addr 4\nread32\nbr_eq spin\nconst 3\nret", 1, 1, 100, true},
      {"spin: frame_addr 0\nread32\nput_arg 12\nframe_addr 12\nread32\nconst 5\nbr_ne spin\nconst 3\nret", 1, 0, 100,
       true},
  };
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.body + " with budget " + std::to_string(b.budget));
    vmSetTransferBudget(b.budget);
    if (b.exhausted) {
      EXPECT_EQ(DropTextOf([&] { runModule(module(b.body), b.a1, b.a2); }), "VM instruction budget exhausted");
    } else {
      EXPECT_NO_THROW(runModule(module(b.body), b.a1, b.a2));
    }
  }
  vmSetTransferBudget(-1);
}

// A hash's loop: a multiply-and-add by constants, and the counter's shuffle (the
// top stored, the counter copied, then stepped), each one step with the plain
// meaning: wrapping arithmetic, masked frame addresses, the frame words read
// after the stores before them, and entered in the middle.
TEST_F(VmInterpreter, HashLoopSequencesKeepTheirMeaning) {
  // Frame words 0 and 4 hold the arguments; the image is 1024 bytes.
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 24\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\n";
  };
  // The value below is never a frame word read just before (that is a step of its own).
  const auto mulAdd = [](const char* mul) {
    return std::string("frame_addr 0\nread32\nconst 0\nxor\nconst 5\n") + mul + "\nconst -430675100\niadd\nret";
  };
  // (word 0 xor 77) stored into word 12, word `copied` into word 16, word
  // `stepped` plus 4 into word `into`; then words 12, 16 and `into` combined.
  const auto shuffle = [](const char* copied, const char* stepped, const char* into) {
    return std::string("frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr ") + copied +
           "\nread32\nput_arg 16\nframe_addr " + stepped + "\nread32\nconst 4\niadd\nput_arg " + into +
           "\nframe_addr 12\nread32\nconst 10000\nsmul\nframe_addr 16\nread32\nconst 100\nsmul\niadd\nframe_addr " +
           into + "\nread32\niadd\nret";
  };
  const bodyCase_t cases[] = {
      {mulAdd("smul"), 7, 0, 35 - 430675100},
      {mulAdd("umul"), 7, 0, 35 - 430675100},
      {mulAdd("smul"), MAX, 0, static_cast<int32_t>(0x7fffffffu * 5u + 0xe6546b64u)},  // wraps
      {mulAdd("umul"), -1, 0, static_cast<int32_t>(0xffffffffu * 5u + 0xe6546b64u)},
      {shuffle("4", "4", "20"), 0, 9, 77 * 10000 + 9 * 100 + 13},
      {shuffle("12", "16", "20"), 1, 0, 76 * 10000 + 76 * 100 + 80},  // the stored word, then its copy
      {shuffle("4", "16", "16"), 0, 9, 77 * 10000 + 13 * 100 + 13},    // the step overwrites the copy
      {shuffle("4", "12", "12"), 0, 9, 81 * 10000 + 9 * 100 + 81},     // and the stored word
      {shuffle("1028", "1028", "20"), 0, 9, 77 * 10000 + 9 * 100 + 13},  // masked into the frame
      {shuffle("4", "4", "20"), 0, MAX, static_cast<int32_t>(770000u + 0x7fffffffu * 100u + 0x80000003u)},
  };
  expectBodies(module, cases);

  // Each sequence entered at a later instruction: the direct path pushes its
  // own operands and jumps in (frame word 4 is 1 there, word 0 is 0).
  const enteredCase_t entered[] = {
      {"a multiply-and-add, at the multiply",
       "frame_addr 0\nread32\nconst 0\nxor\nconst 5\nmiddle: smul\nconst 7\niadd\nret\n"
       "direct: const 6\nconst 3\nconst middle\njump",
       25},
      {"a multiply-and-add, at the added constant",
       "frame_addr 0\nread32\nconst 0\nxor\nconst 5\nsmul\nmiddle: const 7\niadd\nret\n"
       "direct: const 100\nconst middle\njump",
       107},
      {"a shuffle, at the copy's read",
       "frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr 4\nmiddle: read32\nput_arg 16\nframe_addr 16\n"
       "read32\nconst 4\niadd\nput_arg 20\nframe_addr 20\nread32\nret\ndirect: frame_addr 0\nconst middle\njump",
       4},
      {"a shuffle, at the copy's store",
       "frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr 4\nread32\nmiddle: put_arg 16\nframe_addr 16\n"
       "read32\nconst 4\niadd\nput_arg 20\nframe_addr 20\nread32\nret\ndirect: const 44\nconst middle\njump",
       48},
      {"a shuffle, at the step's store",
       "frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr 4\nread32\nput_arg 16\nframe_addr 16\n"
       "read32\nconst 4\niadd\nmiddle: put_arg 20\nframe_addr 20\nread32\nret\ndirect: const 9\nconst middle\njump",
       9},
  };
  expectEnteredMidway(module, entered);

  // The shuffle of word 4 (copied into word 16, stepped by 4), then word
  // `compared` tested against 5: read after the stores.
  const auto shuffleBranch = [](const char* compared, const char* branch) {
    return std::string("frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr 4\nread32\nput_arg 16\n"
                       "frame_addr 4\nread32\nconst 4\niadd\nput_arg 4\nframe_addr ") +
           compared + "\nread32\nconst 5\n" + branch + " yes\nconst 1\nret\nyes: const 2\nret";
  };
  const struct {
    const char* branch;
    int32_t s;  // compared with 5
  } comparisons[] = {
      {"br_eq", 5},  {"br_eq", 4},  {"br_ne", 4},  {"br_ne", 5},  {"br_lts", -1}, {"br_lts", 5}, {"br_les", 5},
      {"br_les", 6}, {"br_gts", 6}, {"br_gts", MIN}, {"br_ges", 5}, {"br_ges", 4}, {"br_ltu", 4}, {"br_ltu", -1},
      {"br_leu", 5}, {"br_leu", -1}, {"br_gtu", -1}, {"br_gtu", 5}, {"br_geu", 5}, {"br_geu", 0},
  };
  for (const auto& c : comparisons) {
    const bool expected = branches(c.branch, c.s, 5);
    SCOPED_TRACE(std::string(c.branch) + " " + std::to_string(c.s));
    EXPECT_EQ(runModule(module(shuffleBranch("16", c.branch)), 0, c.s), expected ? 2 : 1);  // the copy
    const int32_t before = static_cast<int32_t>(static_cast<uint32_t>(c.s) - 4u);
    EXPECT_EQ(runModule(module(shuffleBranch("4", c.branch)), 0, before), expected ? 2 : 1);  // the stepped word
    EXPECT_EQ(runModule(module(shuffleBranch("1036", c.branch)), c.s ^ 77, 0), expected ? 2 : 1);  // masked: word 12
  }
  const struct {
    const char* name;
    std::string body;
    int32_t result;
  } enteredBranch[] = {
      {"a shuffle and test, at the compared word's read",
       "frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr 4\nread32\nput_arg 16\nframe_addr 4\n"
       "read32\nconst 4\niadd\nput_arg 20\nframe_addr 20\nmiddle: read32\nconst 5\nbr_eq yes\nconst 1\nret\n"
       "yes: const 2\nret\ndirect: frame_addr 4\nconst middle\njump",
       1},  // word 4 is 1
      {"a shuffle and test, at the step's store",
       "frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr 4\nread32\nput_arg 16\nframe_addr 4\n"
       "read32\nconst 4\niadd\nmiddle: put_arg 20\nframe_addr 20\nread32\nconst 5\nbr_eq yes\nconst 1\nret\n"
       "yes: const 2\nret\ndirect: const 5\nconst middle\njump",
       2},
  };
  for (const auto& e : enteredBranch) {
    SCOPED_TRACE(e.name);
    const std::string body = "frame_addr 4\nread32\nconst 0\nbr_ne direct\n" + e.body;
    EXPECT_EQ(runModule(module(body), 0, 1), e.result);
  }

  // A taken branch is a transfer, an untaken one not.
  const struct {
    std::string body;
    int32_t a2;
    int64_t budget;
    bool exhausted;
  } budgets[] = {
      {shuffleBranch("16", "br_eq"), 5, 0, true},
      {shuffleBranch("16", "br_eq"), 4, 0, false},
      {"spin: frame_addr 0\nread32\nconst 77\nxor\nput_arg 12\nframe_addr 4\nread32\nput_arg 16\nframe_addr 4\n"
       "read32\nconst 4\niadd\nput_arg 4\nframe_addr 16\nread32\nconst 5\nbr_ne spin\nconst 3\nret",
       0, 100, true},
  };
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.body + " with budget " + std::to_string(b.budget));
    vmSetTransferBudget(b.budget);
    if (b.exhausted) {
      EXPECT_EQ(DropTextOf([&] { runModule(module(b.body), 0, b.a2); }), "VM instruction budget exhausted");
    } else {
      EXPECT_NO_THROW(runModule(module(b.body), 0, b.a2));
    }
  }
  vmSetTransferBudget(-1);
}

// A whole byte-filling loop (a sieve's marking loop: a byte stored at a frame
// word plus another, the first stepped by a third, compared and branched back)
// runs as one step holding its counter in a register. Every case runs twice:
// as written, and with a no-effect pair after the store so the plain steps run
// it; both must agree, including where the bytes stored land on the loop's own
// frame words or those words overlap.
TEST_F(VmInterpreter, AByteFillingLoopKeepsItsMeaning) {
  // Frame words 0 and 4 hold the arguments; the image is 1024 bytes. The loop's
  // counter is word 16, the array's address word 8, the step word 12.
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 24\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\n";
  };
  // The counter shifted left by 16, or-ed with bytes 64 to 79 as bits.
  std::string summary = "frame_addr 16\nread32\nconst 16\nshl\n";
  for (int32_t k = 0; k < 16; ++k) {
    summary += "const " + std::to_string(64 + k) + "\nread8\nconst " + std::to_string(k) + "\nshl\nor\n";
  }
  summary += "ret\n";
  struct loop_t {
    std::string setup;  // sets words 8, 12 and 16
    std::string branch;
    int32_t limit;
    const char* counter = "16";  // the loop's frame words
    const char* base = "8";
    const char* stride = "12";
  };
  const auto body = [&](const loop_t& l, bool plain, const std::string& tail = "") {
    return l.setup + "loop:\nframe_addr " + l.counter + "\nread32\nframe_addr " + l.base +
           "\nread32\niadd\nconst 1\nwrite8\n" + (plain ? "push_slot\ndrop\n" : "") + "middle:\nframe_addr " +
           l.counter + "\nread32\nframe_addr " + l.stride + "\nread32\niadd\nput_arg " + l.counter +
           "\ntest:\nframe_addr " + l.counter + "\nread32\nconst " + std::to_string(l.limit) + "\n" + l.branch +
           " loop\n" + summary + tail;
  };
  // Counter start, step and array address as constants.
  const auto set = [](int32_t start, int32_t stride, int32_t base) {
    return "const " + std::to_string(start) + "\nput_arg 16\nconst " + std::to_string(stride) + "\nput_arg 12\nconst " +
           std::to_string(base) + "\nput_arg 8\n";
  };
  const auto bits = [](std::initializer_list<int32_t> bytes) {
    int32_t value = 0;
    for (const int32_t b : bytes) value |= 1 << b;
    return value;
  };
  const struct {
    loop_t loop;
    int32_t result;  // -1: only the two runs compared
  } cases[] = {
      {{set(0, 3, 64), "br_ltu", 16}, 18 << 16 | bits({0, 3, 6, 9, 12, 15})},
      {{set(-8, 4, 64), "br_ltu", 8}, -4 << 16},  // unsigned: one pass, below the bits
      {{set(-8, 4, 64), "br_lts", 8}, 8 << 16 | bits({0, 4})},
      {{set(5, 1, 64), "br_eq", 6}, 7 << 16 | bits({5, 6})},
      {{set(0, 4, 64), "br_ne", 16}, 16 << 16 | bits({0, 4, 8, 12})},
      {{set(0, 5, 64), "br_les", 10}, 15 << 16 | bits({0, 5, 10})},
      {{set(15, -4, 64), "br_gts", 2}, -1 << 16 | bits({15, 11, 7, 3})},
      {{set(15, -5, 64), "br_ges", 0}, -5 << 16 | bits({15, 10, 5, 0})},
      {{set(1, 7, 64), "br_leu", 15}, 22 << 16 | bits({1, 8, 15})},
      {{set(12, -3, 64), "br_gtu", 2}, 0 | bits({12, 9, 6, 3})},
      {{set(12, -4, 64), "br_geu", 1}, 0 | bits({12, 8, 4})},
      {{set(0, 2, 64 + 1024 * 5), "br_lts", 8}, 8 << 16 | bits({0, 2, 4, 6})},  // masked
      {{set(0, 3, 64 - 1024), "br_lts", 9}, 9 << 16 | bits({0, 3, 6})},         // wraps below zero
      {{set(MAX - 1, 1, 66 - MAX), "br_ne", MIN + 1}, 1 << 16 | bits({1, 2, 3})},  // the sums wrap
      // Bytes stored on the counter, the step and the array's address.
      {{"const 0\nput_arg 16\nconst 1\nput_arg 12\nframe_addr 16\nput_arg 8\n", "br_ltu", 6}, -1},
      {{"const 0\nput_arg 16\nconst 1\nput_arg 12\nframe_addr 12\nput_arg 8\n", "br_ltu", 6}, -1},
      {{"const 0\nput_arg 16\nconst 1\nput_arg 12\nframe_addr 8\nconst -2\niadd\nput_arg 8\n", "br_ltu", 6}, -1},
      {{"const 0\nput_arg 16\nconst 1\nput_arg 12\nframe_addr 12\nconst -3\niadd\nput_arg 8\n", "br_ltu", 9}, -1},
      // The loop's frame words overlapping: the array's address, the step.
      {{set(0, 2, 64) + "const 64\nput_arg 17\n", "br_ltu", 10, "16", "17", "12"}, -1},
      {{set(0, 2, 64) + "const 2\nput_arg 14\n", "br_ltu", 10, "16", "8", "14"}, -1},
      {{set(1, 2, 64), "br_ltu", 10, "16", "8", "16"}, 16 << 16 | bits({1, 2, 4, 8})},  // stepped by itself
      {{set(0, 2, 64) + "frame_addr 16\nput_arg 8\n", "br_ltu", 10, "16", "8", "12"}, -1},
  };
  // A budget, so that a loop the stores send astray still ends (alike on both).
  const auto outcome = [](const std::string& text) {
    vmSetTransferBudget(1000);
    int32_t result = 0;
    const std::string dropped = DropTextOf([&] { result = runModule(text); });
    vmSetTransferBudget(-1);
    return dropped == "<no drop>" ? std::to_string(result) : dropped;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(body(c.loop, false));
    const std::string fused = outcome(module(body(c.loop, false)));
    EXPECT_EQ(fused, outcome(module(body(c.loop, true))));
    if (c.result != -1) {
      EXPECT_EQ(fused, std::to_string(c.result));
    }
  }

  // Entered at a later instruction (the direct path sets the words, then jumps
  // in): the plain steps from there, then the loop as one step again.
  const loop_t plainLoop{set(0, 3, 64), "br_ltu", 16};
  const struct {
    const char* name;
    const char* direct;
    int32_t result;
  } entered[] = {
      {"at the step", "const 1\nput_arg 16\nconst 3\nput_arg 12\nconst 64\nput_arg 8\nconst middle\njump",
       16 << 16 | bits({4, 7, 10, 13})},
      {"at the test", "const 2\nput_arg 16\nconst 3\nput_arg 12\nconst 64\nput_arg 8\nconst test\njump",
       17 << 16 | bits({2, 5, 8, 11, 14})},
      {"at the store",
       "const 0\nput_arg 16\nconst 4\nput_arg 12\nconst 64\nput_arg 8\nconst 71\nconst 1\nconst store\njump",
       16 << 16 | bits({7, 4, 8, 12})},
  };
  for (const auto& e : entered) {
    SCOPED_TRACE(e.name);
    std::string text =
        "frame_addr 4\nread32\nconst 0\nbr_ne direct\n" + body(plainLoop, false, "direct:\n" + std::string(e.direct));
    const size_t write = text.find("write8");
    text.insert(write, "store:\n");
    EXPECT_EQ(runModule(module(text), 0, 1), e.result);
  }

  // Each iteration's branch back is a transfer the budget counts: six
  // iterations take five.
  for (const int64_t budget : {int64_t{4}, int64_t{5}}) {
    for (const bool plain : {false, true}) {
      SCOPED_TRACE(std::to_string(budget) + (plain ? " plain" : " fused"));
      vmSetTransferBudget(budget);
      const std::string text = module(body(plainLoop, plain));
      if (budget < 5) {
        EXPECT_EQ(DropTextOf([&] { runModule(text); }), "VM instruction budget exhausted");
      } else {
        EXPECT_EQ(runModule(text), 18 << 16 | bits({0, 3, 6, 9, 12, 15}));
      }
    }
  }
  vmSetTransferBudget(-1);
}

// A frame word stepped by a constant and then a frame word compared with a
// constant, a frame word stored at another plus a constant, and the byte at a
// sum of frame words stored before a constant jump, each one step with the
// plain meaning: every comparison kind (against the plain run with a no-effect
// pair in between), the compared word read after the store, masked and
// wrapping addresses, entered in the middle, the jump's refusals and the
// transfers the budget counts.
TEST_F(VmInterpreter, SteppedTestsWordStoresAndByteReadsBeforeAJumpKeepTheirMeaning) {
  // Frame words 0 and 4 hold the arguments; the image is 1024 bytes, its first
  // 16 bytes the literal table (byte k holds k + 1).
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 24\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\nproc helper 8\nconst 3\nret\nendproc\n"
           ".lit\ntable: .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\n";
  };
  // Word 0 plus 3 into word 16, then word `compared` against 5; the stored
  // word shifted left by 4, or-ed with 2 where the branch is taken, 1 where not.
  const auto stepTest = [](const char* compared, const char* branch, bool plain) {
    return std::string("frame_addr 0\nread32\nconst 3\niadd\nput_arg 16\n") + (plain ? "push_slot\ndrop\n" : "") +
           "frame_addr " + compared + "\nread32\nconst 5\n" + branch +
           " yes\nframe_addr 16\nread32\nconst 4\nshl\nconst 1\nor\nret\n"
           "yes: frame_addr 16\nread32\nconst 4\nshl\nconst 2\nor\nret";
  };
  const char* const kinds[] = {"br_eq", "br_ne", "br_lts", "br_les", "br_gts",
                               "br_ges", "br_ltu", "br_leu", "br_gtu", "br_geu"};
  for (const char* kind : kinds) {
    for (const int32_t a : {-4, 1, 2, 3, MAX, MAX - 1}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(a));
      const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(a) + 3u);
      const int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(stored) << 4) |
                               (branches(kind, stored, 5) ? 2 : 1);
      EXPECT_EQ(runModule(module(stepTest("16", kind, false)), a), expected);  // the stepped word
      EXPECT_EQ(runModule(module(stepTest("1040", kind, false)), a), expected);  // masked
      EXPECT_EQ(runModule(module(stepTest("4", kind, false)), a, stored),
                runModule(module(stepTest("4", kind, true)), a, stored));  // another word
    }
  }

  // The word at word 0 plus `offset` gets word 4, then the word at 108 is returned.
  const auto store = [](int32_t offset) {
    return "frame_addr 0\nread32\nconst " + std::to_string(offset) +
           "\niadd\nframe_addr 4\nread32\nwrite32\nconst 108\nread32\nret";
  };
  // The word at 108 once 77 is stored at 109 (host order, as the image holds it).
  uint8_t besideBytes[8] = {};
  const int32_t seventySeven = 77;
  std::memcpy(besideBytes + 1, &seventySeven, sizeof(seventySeven));
  int32_t beside;
  std::memcpy(&beside, besideBytes, sizeof(beside));
  const bodyCase_t cases[] = {
      {store(8), 100, 77, 77},
      {store(8), 100 + 1024 * 3, 77, 77},  // masked
      {store(116), -8, 77, 77},            // wraps below zero
      {store(108 - MAX), MAX, MIN, MIN},    // the sum wraps
      {store(9), 100, 77, beside},          // a word beside it
      // A frame word stored over itself and over the address's word.
      {"frame_addr 4\nput_arg 0\nframe_addr 0\nread32\nconst 0\niadd\nframe_addr 4\nread32\nwrite32\nframe_addr 4\n"
       "read32\nret",
       0, 55, 55},
      {"frame_addr 4\nput_arg 0\nframe_addr 0\nread32\nconst -4\niadd\nframe_addr 4\nread32\nwrite32\nframe_addr 0\n"
       "read32\nret",
       0, 55, 55},
      // The byte at word 0 plus word 4 into word 16, then a jump to its read.
      {"frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread8\nput_arg 16\nconst back\njump\nconst 0\nret\n"
       "back: frame_addr 16\nread32\nret",
       3, 4, 8},
      {"frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread8\nput_arg 16\nconst back\njump\nconst 0\nret\n"
       "back: frame_addr 16\nread32\nret",
       1024 * 7 + 3, -1, 3},  // masked and wrapping
  };
  expectBodies(module, cases);

  // A jump to no instruction, or to a function's start, is refused as alone.
  const struct {
    const char* target;
    const char* drop;
  } refused[] = {
      {"9999", "VM program counter out of range in OP_JUMP"},
      {"-1", "VM program counter out of range in OP_JUMP"},
      {"helper", "program: VM branch or jump to the start of a function"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.target);
    const std::string body =
        std::string("frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread8\nput_arg 16\nconst ") + r.target +
        "\njump\nconst 0\nret";
    EXPECT_EQ(DropTextOf([&] { runModule(module(body), 3, 4); }), r.drop);
  }

  const enteredCase_t entered[] = {
      {"a stepped test, at the store",
       "frame_addr 0\nread32\nconst 3\niadd\nmiddle: put_arg 16\nframe_addr 16\nread32\nconst 5\nbr_eq yes\n"
       "const 1\nret\nyes: const 2\nret\ndirect: const 5\nconst middle\njump",
       2},
      {"a stepped test, at the compared word",
       "frame_addr 0\nread32\nconst 3\niadd\nput_arg 16\nmiddle: frame_addr 4\nread32\nconst 5\nbr_eq yes\n"
       "const 1\nret\nyes: const 2\nret\ndirect: const middle\njump",
       1},
      {"a word store, at the value",
       "frame_addr 0\nread32\nconst 108\niadd\nmiddle: frame_addr 4\nread32\nwrite32\nconst 108\nread32\nret\n"
       "direct: const 104\nconst middle\njump",
       0},  // word 4 (1) stored at 104
      {"a word store, at the store",
       "frame_addr 0\nread32\nconst 108\niadd\nframe_addr 4\nread32\nmiddle: write32\nconst 108\nread32\nret\n"
       "direct: const 108\nconst 66\nconst middle\njump",
       66},
      {"a byte read before a jump, at the store",
       "frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread8\nmiddle: put_arg 16\nconst back\njump\nconst 0\nret\n"
       "back: frame_addr 16\nread32\nret\ndirect: const 9\nconst middle\njump",
       9},
      {"a byte read before a jump, at the jump",
       "frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread8\nput_arg 16\nmiddle: const back\njump\nconst 0\nret\n"
       "back: frame_addr 16\nread32\nret\ndirect: const 6\nput_arg 16\nconst middle\njump",
       6},
  };
  expectEnteredMidway(module, entered);

  // A taken test and the jump are transfers; an untaken test is not.
  const struct {
    std::string body;
    int32_t a1;
    int64_t budget;
    bool exhausted;
  } budgets[] = {
      {stepTest("16", "br_eq", false), 2, 0, true},
      {stepTest("16", "br_eq", false), 1, 0, false},
      {"spin: frame_addr 0\nread32\nconst 1\niadd\nput_arg 0\nframe_addr 4\nread32\nconst 5\nbr_ne spin\nconst 3\nret",
       0, 100, true},
      {"frame_addr 0\nread32\nframe_addr 4\nread32\niadd\nread8\nput_arg 16\nconst back\njump\nconst 0\nret\n"
       "back: frame_addr 16\nread32\nret",
       3, 0, true},
  };
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.body + " with budget " + std::to_string(b.budget));
    vmSetTransferBudget(b.budget);
    if (b.exhausted) {
      EXPECT_EQ(DropTextOf([&] { runModule(module(b.body), b.a1, 4); }), "VM instruction budget exhausted");
    } else {
      EXPECT_NO_THROW(runModule(module(b.body), b.a1, 4));
    }
  }
  vmSetTransferBudget(-1);
}

// A loop skipping over set bytes (a flag test branching to a counter stepped
// and tested, then the byte at the counter plus another frame word stored into
// the tested word and a jump back to the test) runs as one step. Every case
// runs as written and with a no-effect pair after the counter's store, which
// leaves the plain steps; both must agree, including bytes read from the loop's
// own frame words and frame words that overlap.
TEST_F(VmInterpreter, ALoopSkippingSetBytesKeepsItsMeaning) {
  // Frame words 0 and 4 hold the arguments; the image is 1024 bytes, its first
  // 16 bytes the literal table (byte k holds k + 1), the bytes after it zero.
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 24\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\n.lit\ntable: .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\n";
  };
  struct loop_t {
    std::string setup;  // sets the counter, the address's other word and the tested word
    std::string branch = "br_eq";
    int32_t limit = 100;
    const char* tested = "8";
    const char* counter = "16";
    const char* other = "12";
    int32_t flags = 255;
    const char* stepped = "16";   // where the counter's step is stored
    const char* compared = "16";  // the word the counter's test reads
    bool otherFirst = false;      // the byte's address read as other plus counter
    const char* back = "head";    // where the jump after the byte's read goes
  };
  // Returns the counter times 1000 plus the tested word, plus 1 000 000 000
  // where the counter's test left the loop (2 000 000 000 where the jump after
  // the byte's read went elsewhere).
  const auto body = [](const loop_t& l, bool plain) {
    const std::string address = l.otherFirst ? std::string(l.other) + "\nread32\nframe_addr " + l.counter
                                             : std::string(l.counter) + "\nread32\nframe_addr " + l.other;
    return l.setup + "head: frame_addr " + l.tested + "\nread32\nconst " + std::to_string(l.flags) +
           "\nand\nconst 0\nbr_ne step\nconst 0\nresult: frame_addr " + l.counter +
           "\nread32\nconst 1000\nsmul\niadd\nframe_addr " + l.tested + "\nread32\niadd\nret\n" +
           "step: frame_addr " + l.counter + "\nread32\nconst 1\niadd\nput_arg " + l.stepped + "\n" +
           (plain ? "push_slot\ndrop\n" : "") + "frame_addr " + l.compared + "\nread32\nconst " +
           std::to_string(l.limit) + "\n" + l.branch + " done\nframe_addr " + address +
           "\nread32\niadd\nread8\nput_arg " + l.tested + "\nconst " + l.back + "\njump\n" +
           "done: const 1000000000\nconst result\njump\n"
           "elsewhere: const 2000000000\nconst result\njump";
  };
  const auto set = [](int32_t counter, int32_t other, int32_t tested) {
    return "const " + std::to_string(counter) + "\nput_arg 16\nconst " + std::to_string(other) +
           "\nput_arg 12\nconst " + std::to_string(tested) + "\nput_arg 8\n";
  };
  const auto outcome = [](const std::string& text, int64_t budget) {
    vmSetTransferBudget(budget);
    int32_t result = 0;
    const std::string dropped = DropTextOf([&] { result = runModule(text); });
    vmSetTransferBudget(-1);
    return dropped == "<no drop>" ? std::to_string(result) : dropped;
  };
  loop_t stepsTo16{set(-1, 0, 1)};
  const struct {
    loop_t loop;
    int32_t result;  // -1: only the two runs compared
  } cases[] = {
      {stepsTo16, 16 * 1000},                                // bytes 0 to 15 set, 16 clear
      {{set(3, 0, 0)}, 3 * 1000},                            // clear at once
      {{set(-1, 0, 1), "br_eq", 5}, 1000000000 + 5 * 1000 + 5},  // the counter's test leaves
      {{set(-1, 1024 * 9, 1)}, 16 * 1000},                   // masked
      {{set(-1 - MAX, MAX, 1)}, 17 * 1000},  // the sum wraps: MIN + 17 reads byte 16
      {{set(-1, 0, 1), "br_ne", 7}, 1000000000 + 0 * 1000 + 1},
      {{set(-1, 0, 1), "br_gts", 9}, 1000000000 + 10 * 1000 + 10},
      {{set(-1, 0, 1), "br_geu", 3}, 1000000000 + 3 * 1000 + 3},
      {{set(-1, 0, 256), "br_eq", 100, "8", "16", "12", 255}, -1},  // flags clear
      // Bytes read from the loop's own words, and words that overlap.
      {{"const -1\nput_arg 16\nframe_addr 8\nput_arg 12\nconst 1\nput_arg 8\n"}, -1},
      {{"const -1\nput_arg 16\nframe_addr 16\nput_arg 12\nconst 1\nput_arg 8\n"}, -1},
      {{"const -1\nput_arg 16\nframe_addr 12\nput_arg 12\nconst 1\nput_arg 8\n"}, -1},
      {{set(-1, 0, 1), "br_eq", 100, "17", "16", "12"}, -1},
      {{set(-1, 0, 1), "br_eq", 100, "8", "16", "14"}, -1},
      {{set(-1, 0, 1), "br_eq", 100, "8", "16", "16"}, -1},  // the counter twice
      // Shapes near the loop's: the step stored elsewhere, another word
      // tested, the address's words the other way round, the jump elsewhere.
      {{set(-1, 0, 1), "br_eq", 100, "8", "16", "12", 255, "20"}, -1},
      {{set(-1, 0, 1), "br_eq", 3, "8", "16", "12", 255, "16", "0"}, -1},
      {{set(-1, 3, 1), "br_eq", 100, "8", "16", "12", 255, "16", "16", true}, 13 * 1000},
      {{set(-1, 0, 1), "br_eq", 100, "8", "16", "12", 255, "16", "16", false, "elsewhere"}, 2000000000 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(body(c.loop, false));
    const std::string fused = outcome(module(body(c.loop, false)), 1000);
    EXPECT_EQ(fused, outcome(module(body(c.loop, true)), 1000));
    if (c.result != -1) {
      EXPECT_EQ(fused, std::to_string(c.result));
    }
  }
  // Every comparison kind of the counter's test.
  const char* const kinds[] = {"br_eq", "br_ne", "br_lts", "br_les", "br_gts",
                               "br_ges", "br_ltu", "br_leu", "br_gtu", "br_geu"};
  for (const char* kind : kinds) {
    for (const int32_t limit : {-1, 4, 20}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(limit));
      const loop_t l{set(-1, 0, 1), kind, limit};
      EXPECT_EQ(outcome(module(body(l, false)), 1000), outcome(module(body(l, true)), 1000));
    }
  }
  // The budget runs out at each of the loop's transfers (the flag test's
  // branch, the jump back, the counter's test) as it does for the plain steps.
  const loop_t leaves{set(-1, 0, 1), "br_eq", 5};
  for (int64_t budget = 0; budget <= 14; ++budget) {
    SCOPED_TRACE(budget);
    EXPECT_EQ(outcome(module(body(stepsTo16, false)), budget), outcome(module(body(stepsTo16, true)), budget));
    EXPECT_EQ(outcome(module(body(leaves, false)), budget), outcome(module(body(leaves, true)), budget));
  }
  // Twelve transfers in the loop, the thirteenth the jump to the result.
  EXPECT_EQ(outcome(module(body(leaves, false)), 12), "VM instruction budget exhausted");
  EXPECT_EQ(outcome(module(body(leaves, false)), 13), std::to_string(1000000000 + 5 * 1000 + 5));

  // Entered at the counter's step and at the byte's read, then the loop again.
  const struct {
    const char* name;
    const char* label;  // inserted before this line of the body
    const char* direct;
    int32_t result;
  } entered[] = {
      {"at the step", "step: ", "const 3\nput_arg 16\nconst 0\nput_arg 12\nconst 0\nput_arg 8\nconst step\njump",
       16 * 1000},
      {"at the read", "frame_addr 16\nread32\nframe_addr 12\nread32\niadd\nread8",
       "const 14\nput_arg 16\nconst 0\nput_arg 12\nconst 0\nput_arg 8\nconst middle\njump", 16 * 1000},
  };
  for (const auto& e : entered) {
    SCOPED_TRACE(e.name);
    std::string text = body(stepsTo16, false);
    const size_t at = text.find(e.label);
    ASSERT_NE(at, std::string::npos);
    if (std::string(e.label) != "step: ") text.insert(at, "middle:\n");
    text = "frame_addr 4\nread32\nconst 0\nbr_ne direct\n" + text + "\ndirect:\n" + e.direct;
    EXPECT_EQ(runModule(module(text), 0, 1), e.result);
  }
}

// The ends of inlined callees, each one step: a result copied before a constant
// jump, a value set aside and two frame words summed into a third, and a
// constant stored before a stepped test; and the steps that read back the word
// they have just stored. A word read at the offset just stored is the value
// stored; a word overlapping it, or meeting it through the mask, is read from
// memory after the store. Every body also runs with its sequence broken by a
// pair of no effect (`@` marks the place), and both must agree.
TEST_F(VmInterpreter, InlinedCallEndsKeepTheirMeaning) {
  // Frame words 0 and 4 hold the arguments; the image is 1024 bytes.
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 32\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\nproc helper 8\nconst 3\nret\nendproc\n";
  };
  const auto agreed = [&](const std::string& body, int32_t a1, int32_t a2) {
    return agreedBothWays(module, body, a1, a2);
  };
  // Words 0, 12, 16, 20, 24 and 28, each in its own byte of the result (wrapping).
  const std::string words =
      "frame_addr 0\nread32\nconst 5\nshl\nframe_addr 12\nread32\nxor\nconst 5\nshl\nframe_addr 16\nread32\nxor\n"
      "const 5\nshl\nframe_addr 20\nread32\nxor\nconst 5\nshl\nframe_addr 24\nread32\nxor\nconst 5\nshl\n"
      "frame_addr 28\nread32\nxor\nconst 2\nshl\n";
  const auto summary = [&](int32_t flag) { return words + "const " + std::to_string(flag) + "\nor\nret\n"; };
  const auto packed = [](std::initializer_list<int32_t> w, int32_t flag) {
    uint32_t r = 0;
    for (const int32_t v : w) r = (r << 5) ^ static_cast<uint32_t>(v);
    return static_cast<int32_t>((r << 2) | static_cast<uint32_t>(flag));
  };

  // Word 0 copied into word 12, then a jump to `end`.
  const auto copyJump = [](const char* target) {
    return std::string("frame_addr 0\nread32\n@put_arg 12\nconst ") + target +
           "\njump\nconst 99\nret\nend: frame_addr 12\nread32\nconst 100\niadd\nret";
  };
  // Word 0 into word 12, then words c and d summed into word 16.
  const auto copySum = [&](const char* c, const char* d) {
    return std::string("frame_addr 0\nread32\n@put_arg 12\nframe_addr ") + c + "\nread32\nframe_addr " + d +
           "\nread32\niadd\nput_arg 16\n" + summary(0);
  };
  const bodyCase_t sums[] = {
      {copyJump("end"), 7, 0, 107},
      {copySum("12", "4"), 7, 5, packed({7, 7, 12, 0, 0, 0}, 0)},
      {copySum("4", "12"), 7, 5, packed({7, 7, 12, 0, 0, 0}, 0)},
      {copySum("12", "12"), 7, 5, packed({7, 7, 14, 0, 0, 0}, 0)},
      {copySum("4", "4"), 7, 5, packed({7, 7, 10, 0, 0, 0}, 0)},
      {copySum("0", "4"), MAX, 5, packed({MAX, MAX, static_cast<int32_t>(0x80000004u), 0, 0, 0}, 0)},
      {copySum("1036", "4"), 7, 5, packed({7, 7, 12, 0, 0, 0}, 0)},  // word 12 through the mask
      {copySum("14", "4"), 0x01020304, 5, 0},                         // overlapping word 12: compared below
      {copySum("4", "10"), 0x01020304, 5, 0},
  };
  for (const bodyCase_t& c : sums) {
    SCOPED_TRACE(c.body);
    const int32_t result = agreed(c.body, c.a1, c.a2);
    if (c.result) {
      EXPECT_EQ(result, c.result);
    }
  }
  // Words read across the stored word's edge are its bytes and the next ones.
  const auto overlapping = [](int32_t stored, int32_t below, int32_t shift) {
    uint8_t bytes[8];
    std::memcpy(bytes, &stored, 4);
    std::memcpy(bytes + 4, &below, 4);
    int32_t word;
    std::memcpy(&word, bytes + shift, 4);
    return word;
  };
  const int32_t acrossTheEdge = static_cast<int32_t>(static_cast<uint32_t>(overlapping(0x01020304, 0, 2)) + 5u);
  EXPECT_EQ(runModule(module(brokenAt(copySum("14", "4"), false)), 0x01020304, 5),
            packed({0x01020304, 0x01020304, acrossTheEdge, 0, 0, 0}, 0));

  // The constant 9 stored into word `zeroed`, then word 0 stepped by -1 into
  // word 12 and word `tested` against 2.
  const auto constStep = [&](const char* zeroed, const char* tested, const char* branch) {
    return std::string("const 9\nput_arg ") + zeroed +
           "\n@frame_addr 0\nread32\nconst -1\niadd\nput_arg 12\nframe_addr " + tested + "\nread32\nconst 2\n" + branch +
           " yes\n" + summary(1) + "yes:\n" + summary(2);
  };
  const char* const kinds[] = {"br_eq", "br_ne", "br_lts", "br_les", "br_gts",
                               "br_ges", "br_ltu", "br_leu", "br_gtu", "br_geu"};
  for (const char* kind : kinds) {
    for (const int32_t a : {-1, 2, 3, 4, MIN, MAX}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(a));
      const int32_t stepped = static_cast<int32_t>(static_cast<uint32_t>(a) - 1u);
      const int32_t stepFlag = branches(kind, stepped, 2) ? 2 : 1;
      EXPECT_EQ(agreed(constStep("28", "12", kind), a, 0), packed({a, stepped, 0, 0, 0, 9}, stepFlag));
      EXPECT_EQ(agreed(constStep("28", "28", kind), a, 0),
                packed({a, stepped, 0, 0, 0, 9}, branches(kind, 9, 2) ? 2 : 1));
    }
  }
  const bodyCase_t readBack[] = {
      {constStep("0", "12", "br_eq"), 5, 0, packed({9, 8, 0, 0, 0, 0}, 1)},  // the step reads the constant
      {constStep("12", "12", "br_eq"), 5, 0, packed({5, 4, 0, 0, 0, 0}, 1)},
      {constStep("14", "12", "br_eq"), 3, 0, 0},
      // A constant step and a copy: the sum, a word overlapping it, the sum through the mask.
      {"frame_addr 0\nread32\nconst -2\niadd\nput_arg 12\n@frame_addr 12\nread32\nput_arg 16\n" + summary(0), 9, 0,
       packed({9, 7, 7, 0, 0, 0}, 0)},
      {"frame_addr 0\nread32\nconst -2\niadd\nput_arg 12\n@frame_addr 14\nread32\nput_arg 16\n" + summary(0),
       0x01020304, 0, 0},
      {"frame_addr 0\nread32\nconst -2\niadd\nput_arg 12\n@frame_addr 1036\nread32\nput_arg 16\n" + summary(0), 9, 0,
       packed({9, 7, 7, 0, 0, 0}, 0)},
  };
  for (const bodyCase_t& c : readBack) {
    SCOPED_TRACE(c.body);
    const int32_t result = agreed(c.body, c.a1, c.a2);
    if (c.result) {
      EXPECT_EQ(result, c.result);
    }
  }

  // Each sequence entered at a later instruction (frame word 4 is 1 there).
  const enteredCase_t entered[] = {
      {"a copy and jump, at its constant",
       "frame_addr 0\nread32\nput_arg 12\nmiddle: const end\njump\nconst 99\nret\nend: frame_addr 12\nread32\nret\n"
       "direct: const middle\njump",
       0},  // word 12 was never stored
      {"a copy and sum, at the second read",
       "frame_addr 0\nread32\nput_arg 12\nframe_addr 4\nread32\nframe_addr 12\nmiddle: read32\niadd\nput_arg 16\n"
       "frame_addr 16\nread32\nret\ndirect: const 40\nframe_addr 4\nconst middle\njump",
       41},
      {"a constant and a stepped test, at the step's read",
       "const 0\nput_arg 28\nframe_addr 0\nmiddle: read32\nconst -1\niadd\nput_arg 12\nframe_addr 12\nread32\n"
       "const 0\nbr_eq yes\nconst 1\nret\nyes: const 2\nret\ndirect: frame_addr 4\nconst middle\njump",
       2},
  };
  expectEnteredMidway(module, entered);

  // The jump is a constant one only where its constant is an instruction; a
  // jump to a function's start is refused as the plain jump refuses it.
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "broken" : "fused");
    EXPECT_EQ(DropTextOf([&] { runModule(module(brokenAt(copyJump("9999"), plain))); }),
              "VM program counter out of range in OP_JUMP");
    EXPECT_EQ(DropTextOf([&] { runModule(module(brokenAt(copyJump("helper"), plain))); }),
              DropTextOf([&] { runModule(module("const helper\njump")); }));
  }

  // Taken branches and jumps are transfers, untaken branches not.
  const struct {
    std::string body;
    int32_t a1;
    int64_t budget;
    bool exhausted;
  } budgets[] = {
      {brokenAt(copyJump("end"), false), 1, 0, true},
      {brokenAt(copyJump("end"), false), 1, 1, false},
      {brokenAt(constStep("28", "12", "br_ges"), false), 3, 0, true},
      {brokenAt(constStep("28", "12", "br_ges"), false), 2, 0, false},
  };
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.body + " with budget " + std::to_string(b.budget));
    vmSetTransferBudget(b.budget);
    if (b.exhausted) {
      EXPECT_EQ(DropTextOf([&] { runModule(module(b.body), b.a1); }), "VM instruction budget exhausted");
    } else {
      EXPECT_NO_THROW(runModule(module(b.body), b.a1));
    }
  }
  vmSetTransferBudget(-1);
}

// A countdown's iteration tail (the old count kept, the count stepped through a
// temporary, the old one tested) after a sum stepped, or after a value set
// aside and two frame words summed into a third, runs as one step that takes
// the count from its first read: every comparison kind, counts that wrap,
// offsets that coincide, overlap or meet through the mask (where the plain
// steps must keep the sequence), entered in the middle, and the taken branch
// counted against the budget.
TEST_F(VmInterpreter, CountdownTailsKeepTheirMeaning) {
  // Frame words 0 and 4 hold the arguments, words 8 to 36 start at zero; the
  // image is 1024 bytes. The helper returns three times its caller's word 36,
  // plus one.
  const auto module = [](const std::string& body) {
    return ".stack 1000\nproc main 40\nparam 1\nread32\nput_arg 0\nparam 2\nread32\nput_arg 4\n" + body +
           "\nendproc\nproc helper 8\nparam 7\nread32\nconst 3\nsmul\nconst 1\niadd\nret\nendproc\n";
  };
  // Words 8 to 36 and a flag folded into the result, as digest() folds them.
  const auto summary = [](int32_t flag) {
    std::string text = "const 0\n";
    for (int32_t k = 8; k <= 36; k += 4) text += "const 33\numul\nframe_addr " + std::to_string(k) + "\nread32\niadd\n";
    return text + "const 4\numul\nconst " + std::to_string(flag) + "\niadd\nret\n";
  };
  const auto digest = [](std::initializer_list<int32_t> words, int32_t flag) {
    uint32_t r = 0;
    for (const int32_t w : words) r = r * 33u + static_cast<uint32_t>(w);
    for (size_t k = words.size(); k < 8; ++k) r *= 33u;
    return static_cast<int32_t>(r * 4u + static_cast<uint32_t>(flag));
  };
  const auto wrapped = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  };
  const auto agreed = [&](const std::string& body, int32_t a1, int32_t a2) {
    return agreedBothWays(module, body, a1, a2);
  };

  // The tail's offsets, its step and its bound; the count starts in word 12
  // (the first argument), word 8 at 100 and word 28 at the second argument.
  struct tail_t {
    int32_t a = 8, b = 24, c = 28, d = 24, e = 8;  // the sum stepped (a into e) or the copy and sum
    int32_t n = 12, old = 16, n2 = 12, t = 20, t2 = 20, n3 = 12, old2 = 16;
    int32_t step = -2, bound = 3;
  };
  const auto str = [](int32_t v) { return std::to_string(v); };
  const auto countdown = [&](const tail_t& x, const char* kind, const char* target = "yes") {
    return "frame_addr " + str(x.n) + "\nread32\nput_arg " + str(x.old) + "\n@frame_addr " + str(x.n2) +
           "\nread32\nconst " + str(x.step) + "\niadd\nput_arg " + str(x.t) + "\n@frame_addr " + str(x.t2) +
           "\nread32\nput_arg " + str(x.n3) + "\n@frame_addr " + str(x.old2) + "\nread32\nconst " + str(x.bound) +
           "\n" + kind + " " + target + "\n" + summary(1) + "yes:\n" + summary(2);
  };
  const std::string setUp = "frame_addr 0\nread32\nput_arg 12\nconst 100\nput_arg 8\nframe_addr 4\nread32\nput_arg 28\n";
  // The sum: the second argument on the stack (made by steps the sum's first
  // read does not join, as a call's result) added to word a, stored into e.
  const auto summed = [&](const tail_t& x, const char* kind) {
    return setUp + "const 0\nframe_addr 4\nread32\niadd\nframe_addr " + str(x.a) + "\nread32\niadd\nput_arg " +
           str(x.e) + "\n@" + countdown(x, kind);
  };
  // Word a set aside into b, words c and d summed into e.
  const auto copySummed = [&](const tail_t& x, const char* kind) {
    return setUp + "frame_addr " + str(x.a) + "\nread32\nput_arg " + str(x.b) + "\nframe_addr " + str(x.c) +
           "\nread32\nframe_addr " + str(x.d) + "\nread32\niadd\nput_arg " + str(x.e) + "\n@" + countdown(x, kind);
  };
  // What the helper returns for v.
  const auto helped = [](int32_t v) {
    return static_cast<int32_t>(3u * (static_cast<uint32_t>(v) - 1u) + 1u);
  };

  const char* const kinds[] = {"br_eq", "br_ne", "br_lts", "br_les", "br_gts",
                               "br_ges", "br_ltu", "br_leu", "br_gtu", "br_geu"};
  const auto holds = [](int32_t kind, int32_t s, int32_t t) {
    const uint32_t us = static_cast<uint32_t>(s);
    const uint32_t ut = static_cast<uint32_t>(t);
    const bool results[] = {s == t, s != t, s < t, s <= t, s > t, s >= t, us < ut, us <= ut, us > ut, us >= ut};
    return results[kind];
  };
  for (int32_t kind = 0; kind < 10; ++kind) {
    for (const int32_t step : {-2, 1}) {
      for (const int32_t n : {-1, 2, 3, 4, MIN, MAX}) {
        SCOPED_TRACE(std::string(kinds[kind]) + " from " + str(n) + " by " + str(step));
        tail_t x;
        x.step = step;
        const int32_t next = wrapped(n, step);
        const int32_t flag = holds(kind, n, 3) ? 2 : 1;
        EXPECT_EQ(agreed(summed(x, kinds[kind]), n, 7), digest({107, next, n, next, 0, 7}, flag));
        EXPECT_EQ(agreed(copySummed(x, kinds[kind]), n, 7), digest({107, next, n, next, 100, 7}, flag));
      }
    }
  }

  // Offsets changed one at a time from the ones above (count 5, second
  // argument 7): where the step takes values from registers the result must
  // still be what the plain steps give. Where `expected` is set, it is that
  // result worked out by hand.
  const struct {
    const char* name;
    tail_t x;
    int32_t expected;
  } variants[] = {
      {"the temporary is the count", {.t = 12, .t2 = 12}, digest({107, 3, 5, 0, 0, 7}, 2)},
      {"the old count is the sum", {.e = 16, .old = 8, .old2 = 8}, 0},
      {"the old count is the count", {.old = 12, .old2 = 12}, digest({107, 3, 0, 3, 0, 7}, 1)},
      {"the old count is the temporary", {.old = 20, .old2 = 20}, digest({107, 3, 0, 3, 0, 7}, 1)},
      {"the old count is the count stored", {.n3 = 16}, digest({107, 5, 3, 3, 0, 7}, 1)},
      {"the old count overlaps the count's last byte", {.old = 15, .old2 = 15}, 0},
      {"the old count overlaps the count's first byte", {.old = 9, .old2 = 9}, 0},
      {"the old count overlaps the count alone", {.old = 14, .n3 = 32, .old2 = 14}, 0},
      {"the old count a word below the count", {.b = 28, .e = 28, .old = 8, .old2 = 8}, 0},
      {"the old count overlaps the temporary", {.old = 22, .old2 = 22}, 0},
      {"the count meets the old count through the mask", {.n = 1040, .n2 = 1040}, digest({107, -2, 0, -2, 0, 7}, 1)},
      {"the count overlaps the old count's first byte through the mask", {.n = 1037, .n2 = 1037}, 0},
      {"the count overlaps the old count's last byte through the mask", {.n = 1043, .n2 = 1043}, 0},
      {"the count a word past the old count through the mask", {.n = 1044, .n2 = 1044}, 0},
      {"the count through the mask", {.n = 1036, .n2 = 1036}, digest({107, 3, 5, 3, 0, 7}, 2)},
      {"the count below the frame", {.n = -1012, .n2 = -1012}, digest({107, 3, 5, 3, 0, 7}, 2)},
      {"the count read again through the mask", {.n2 = 1036}, digest({107, 3, 5, 3, 0, 7}, 2)},
      {"the temporary read through the mask", {.t2 = 1044}, digest({107, 3, 5, 3, 0, 7}, 2)},
      {"the old count tested through the mask", {.old2 = 1040}, digest({107, 3, 5, 3, 0, 7}, 2)},
      {"the count read again from another word", {.n2 = 32}, digest({107, -2, 5, -2, 0, 7}, 2)},
      {"the temporary read from another word", {.t2 = 32}, digest({107, 0, 5, 3, 0, 7}, 2)},
      {"the old count tested from another word", {.old2 = 32}, digest({107, 3, 5, 3, 0, 7}, 1)},
      {"the temporary overlaps the count", {.t = 14, .t2 = 14}, 0},
      {"the temporary overlaps the count from below", {.t = 10, .t2 = 10}, 0},
      {"the sum stored into the count", {.b = 12, .e = 12}, 0},
      {"the sum stored into the old count", {.b = 16, .e = 16}, 0},
      {"the value set aside is the sum's other word", {.c = 24}, 0},
      {"the value set aside is neither summed word", {.d = 28}, 0},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    for (const bool copy : {false, true}) {
      SCOPED_TRACE(copy ? "after the copy and sum" : "after the sum");
      const int32_t result = agreed(copy ? copySummed(v.x, "br_gtu") : summed(v.x, "br_gtu"), 5, 7);
      if (v.expected && !copy) {
        EXPECT_EQ(result, v.expected);
      }
    }
  }

  // Each step entered at a later instruction (frame word 4 is 1 there, the
  // others zero): the plain steps run from there.
  const std::string test = "frame_addr 16\nread32\nconst 3\nbr_gtu yes\n" + summary(1) + "yes:\n" + summary(2);
  const std::string step = "frame_addr 12\nread32\nconst -2\niadd\nput_arg 20\nframe_addr 20\nread32\nput_arg 12\n";
  const enteredCase_t entered[] = {
      {"a sum and countdown, at the sum's read",
       "const 0\nframe_addr 4\nread32\niadd\nframe_addr 8\nmiddle: read32\niadd\nput_arg 8\nframe_addr 12\nread32\nput_arg 16\n" +
           step + test + "direct: const 40\nframe_addr 8\nconst middle\njump",
       digest({40, -2, 0, -2, 0, 0}, 1)},
      {"a sum and countdown, at the old count's store",
       "const 0\nframe_addr 4\nread32\niadd\nframe_addr 8\nread32\niadd\nput_arg 8\nframe_addr 12\nread32\nmiddle: put_arg 16\n" +
           step + test + "direct: const 5\nconst middle\njump",
       digest({0, -2, 5, -2, 0, 0}, 2)},
      {"a sum and countdown, at the test's read",
       "const 0\nframe_addr 4\nread32\niadd\nframe_addr 8\nread32\niadd\nput_arg 8\nframe_addr 12\nread32\nput_arg 16\n" + step +
           "frame_addr 16\nmiddle: read32\nconst 3\nbr_gtu yes\n" + summary(1) + "yes:\n" + summary(2) +
           "direct: const 9\nput_arg 24\nframe_addr 24\nconst middle\njump",
       digest({0, 0, 0, 0, 9, 0}, 2)},
      {"a copy, sum and countdown, at the sum's second read",
       "frame_addr 8\nread32\nput_arg 24\nframe_addr 28\nread32\nframe_addr 24\nmiddle: read32\niadd\nput_arg 8\n"
       "frame_addr 12\nread32\nput_arg 16\n" +
           step + test + "direct: const 40\nframe_addr 24\nconst middle\njump",
       digest({40, -2, 0, -2, 0, 0}, 1)},
  };
  expectEnteredMidway(module, entered);

  // The loop of a recursion inlined into itself: each pass calls the helper
  // with the count less one, adds its result and counts down by two while the
  // old count is above 3.
  const std::string loop = setUp +
                           "called: frame_addr 12\nread32\nconst -1\niadd\nput_arg 36\ncall helper\n"
                           "frame_addr 8\nread32\niadd\nput_arg 8\n@" +
                           countdown({}, "br_gtu", "called");
  for (const int32_t n : {0, 3, 4, 5, 9, 12}) {
    SCOPED_TRACE("a loop from " + str(n));
    int32_t sum = 100, count = n, old = 0;
    do {
      sum = wrapped(sum, helped(count));
      old = count;
      count = wrapped(count, -2);
    } while (static_cast<uint32_t>(old) > 3u);
    EXPECT_EQ(agreed(loop, n, 7), digest({sum, count, old, count, 0, 7, 0, wrapped(old, -1)}, 1));
  }

  // The taken branch is a transfer, the untaken one not.
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "after the copy and sum" : "after the sum");
    const std::string body = brokenAt(copy ? copySummed({}, "br_gtu") : summed({}, "br_gtu"), false);
    const struct {
      int32_t count;
      int64_t budget;
      bool exhausted;
    } budgets[] = {{4, 0, true}, {4, 1, false}, {3, 0, false}};
    for (const auto& b : budgets) {
      SCOPED_TRACE("from " + str(b.count) + " with budget " + std::to_string(b.budget));
      vmSetTransferBudget(b.budget);
      if (b.exhausted) {
        EXPECT_EQ(DropTextOf([&] { runModule(module(body), b.count, 7); }), "VM instruction budget exhausted");
      } else {
        EXPECT_NO_THROW(runModule(module(body), b.count, 7));
      }
    }
  }
  vmSetTransferBudget(-1);
}
