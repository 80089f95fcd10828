// Random bytecode modules as kvmasm text, shared by the differential module test
// and the random-module fuzz target: arithmetic of every kind, floats and
// conversions, branches short and long, bounded loops, calls with arguments,
// system calls, block copies, and now and then a jump, call or copy out of range
// that both ways of running a module must refuse alike. Header only; plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace randommodule {

// Where the generator's choices come from: a seeded sequence (tests) or the bytes
// of a fuzz input, one or two per choice (choices past the end are all 0, which
// always picks the shortest form, so every input ends in a finished module).
struct choices_t {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
  uint32_t seed = 0;

  uint32_t next(int32_t n) {
    if (bytes == nullptr) {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    }
    uint32_t value = 0;
    for (int32_t i = 0; i < (n > 256 ? 2 : 1); ++i) {
      value = value << 8 | (at < size ? bytes[at++] : 0u);
    }
    return value;
  }
  int32_t pick(int32_t n) { return static_cast<int32_t>(next(n) % static_cast<uint32_t>(n)); }
  int32_t word() {
    const uint32_t high = next(65536);
    return static_cast<int32_t>(high << 16 | next(65536));
  }
};

inline choices_t seeded(uint32_t seed) {
  choices_t c;
  c.seed = seed;
  return c;
}

inline choices_t fromBytes(const uint8_t* bytes, size_t size) {
  choices_t c;
  c.bytes = bytes;
  c.size = size;
  return c;
}

// The system calls a module makes: number n passes n % 16 arguments; 33 takes a
// float and answers a float. The hosts answer every other number with a hash.
inline constexpr int32_t FLOAT_SYSCALL = 33;

// The globals area every module has (512 bytes at label "globals").
inline constexpr int32_t GLOBALS_BYTES = 512;
// Bytes reserved for the stack at the end of the bss.
inline constexpr int32_t STACK_BYTES = 8192;

class generator_t {
 public:
  explicit generator_t(choices_t choices) : c_(choices) {}

  // A whole module: main (entry) calls the last function with arguments 1 and 2
  // of the call; function k may call functions 0..k-1.
  std::string module() {
    const int32_t count = 1 + c_.pick(6);
    std::string functionsText;
    for (int32_t f = 0; f < count; ++f) {
      text_.clear();
      // Frame: arguments of its calls at 8..20, a loop counter at 24, locals at 28..40, a temporary at 44.
      line("proc f" + std::to_string(f) + " 48");
      for (int32_t k = 24; k <= 44; k += 4) {
        line("frame_addr " + std::to_string(k));
        line("const 0");
        line("write32");
      }
      const int32_t statements = 1 + c_.pick(8);
      for (int32_t s = 0; s < statements; ++s) {
        statement();
      }
      // The result mixes every local in, so that no statement goes unseen.
      intExpr(2);
      for (int32_t k = 28; k <= 44; k += 4) {
        line("frame_addr " + std::to_string(k));
        line("read32");
        line("const " + std::to_string(2 * k + 1));
        line("smul");
        line(k % 8 ? "xor" : "iadd");
      }
      line("ret");
      line("endproc");
      functionsText += text_;
      ++functions_;
    }
    text_.clear();
    line(".stack " + std::to_string(STACK_BYTES));
    line("proc main 16");
    line("param 1");
    line("read32");
    line("arg 0");
    line("param 2");
    line("read32");
    line("arg 1");
    line("call f" + std::to_string(count - 1));
    line("ret");
    line("endproc");
    text_ += functionsText;
    line(".bss");
    line("globals: .space " + std::to_string(GLOBALS_BYTES));
    return text_;
  }

 private:
  choices_t c_;
  std::string text_;
  int32_t labels_ = 0;
  int32_t functions_ = 0;

  void line(const std::string& s) { text_ += s + "\n"; }
  std::string label() { return "L" + std::to_string(labels_++); }
  void constant(int32_t value) { line("const " + std::to_string(value)); }

  int32_t edgeConstant() {
    static constexpr int32_t edges[] = {0,   1,      -1,     2,          3,     31,    32,
                                        33,  255,    0x8000, -32768,     0x7fffffff, INT32_MIN, 0x12345};
    return c_.pick(3) ? edges[c_.pick(14)] : c_.word();
  }

  void local(int32_t from) { line("frame_addr " + std::to_string(from + 4 * c_.pick(4))); }

  // Pushes one integer.
  void intExpr(int32_t depth) {
    switch (depth <= 0 ? c_.pick(4) : c_.pick(14)) {
      case 0:
        constant(edgeConstant());
        break;
      case 1:
        local(28);
        line("read32");
        break;
      case 2:
        line("param " + std::to_string(c_.pick(2)));
        line("read32");
        break;
      case 3: {
        static constexpr const char* reads[] = {"read8", "read16", "read32"};
        line("const globals");
        constant(c_.pick(GLOBALS_BYTES - 4));
        line("iadd");
        line(reads[c_.pick(3)]);
        break;
      }
      case 4:
      case 5:
      case 6:
      case 7: {
        static constexpr const char* ops[] = {"iadd", "isub", "smul", "umul", "sdiv", "udiv", "smod",
                                              "umod", "and",  "or",   "xor",  "shl",  "sar",  "shr"};
        intExpr(depth - 1);
        intExpr(depth - 1);
        line(ops[c_.pick(14)]);
        break;
      }
      case 8: {
        static constexpr const char* ops[] = {"extend8", "extend16", "ineg", "not"};
        intExpr(depth - 1);
        line(ops[c_.pick(4)]);
        break;
      }
      case 9:
        floatExpr(depth - 1);
        line("ftoi");
        break;
      case 10:
        if (functions_ > 0) {
          intExpr(0);
          line("arg 0");
          intExpr(0);
          line("arg 1");
          line("call f" + std::to_string(c_.pick(functions_)));
        } else {
          constant(7);
        }
        break;
      case 11: {
        const int32_t n = 1 + c_.pick(4);
        for (int32_t a = 0; a < n; ++a) {
          intExpr(0);
          line("arg " + std::to_string(a));
        }
        line("syscall " + std::to_string(n));
        break;
      }
      case 12: {
        // A conditional value through the temporary: if (a op b) x = c else x = d.
        static constexpr const char* branches[] = {"br_eq",  "br_ne",  "br_lts", "br_les", "br_gts",
                                                   "br_ges", "br_ltu", "br_leu", "br_gtu", "br_geu"};
        const std::string other = label();
        const std::string done = label();
        intExpr(0);
        intExpr(0);
        line(std::string(branches[c_.pick(10)]) + " " + other);
        line("frame_addr 44");
        intExpr(0);
        line("write32");
        line("const " + done);
        line("jump");
        line(other + ":");
        line("frame_addr 44");
        intExpr(0);
        line("write32");
        line(done + ":");
        line("frame_addr 44");
        line("read32");
        break;
      }
      default:
        constant(edgeConstant());
        break;
    }
  }

  // Pushes one float.
  void floatExpr(int32_t depth) {
    static constexpr const char* values[] = {"0.0", "1.0", "-2.5", "2.7", "1e30", "-1e-30", "0.5", "3e9"};
    switch (depth <= 0 ? c_.pick(3) : c_.pick(7)) {
      case 0:
        line(std::string("const ") + values[c_.pick(8)]);
        break;
      case 1:
        intExpr(0);
        line("itof");
        break;
      case 2:
        local(28);
        line("read32");
        line("const 0.0");
        line("fadd");
        break;
      case 3:
      case 4: {
        static constexpr const char* ops[] = {"fadd", "fsub", "fmul", "fdiv"};
        floatExpr(depth - 1);
        floatExpr(depth - 1);
        line(ops[c_.pick(4)]);
        break;
      }
      case 5:
        floatExpr(depth - 1);
        line("fneg");
        break;
      default:
        floatExpr(0);
        line("arg 0");
        line("syscall " + std::to_string(FLOAT_SYSCALL));
        break;
    }
  }

  // Adds an expression to a local: the body of loops and long skips.
  void accumulate(int32_t depth) {
    line("frame_addr 28");
    line("frame_addr 28");
    line("read32");
    intExpr(depth);
    line("iadd");
    line("write32");
  }

  void statement() {
    switch (c_.pick(80)) {
      case 0:
        // Out of range: both ways of running refuse the jump alike.
        constant(0x40000000 + c_.pick(256));
        line("jump");
        return;
      case 1:
        constant(0x40000000 + c_.pick(256));
        line("call");
        return;
      case 2:
        line("const globals");
        constant(0x7ffffff0);
        line("iadd");
        line("const globals");
        line("block_copy " + std::to_string(16 + c_.pick(64)));
        return;
      case 3: {
        // A branch over more code than a short conditional branch reaches.
        static constexpr const char* branches[] = {"br_eq", "br_ne", "br_lts", "br_geu"};
        const std::string skip = label();
        intExpr(0);
        intExpr(0);
        line(std::string(branches[c_.pick(4)]) + " " + skip);
        const int32_t repeats = 1200 + c_.pick(1000);
        const int32_t value = edgeConstant();
        for (int32_t r = 0; r < repeats; ++r) {
          line("frame_addr 28");
          line("frame_addr 28");
          line("read32");
          constant(static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(r)));
          line("xor");
          line("write32");
        }
        line(skip + ":");
        return;
      }
      default:
        break;
    }
    switch (c_.pick(7)) {
      case 0:
      case 1:
        local(28);
        intExpr(2);
        line("write32");
        break;
      case 2: {
        static constexpr const char* writes[] = {"write8", "write16", "write32"};
        line("const globals");
        intExpr(1);
        constant(GLOBALS_BYTES - 4 - 1);
        line("and");
        line("iadd");
        intExpr(2);
        line(writes[c_.pick(3)]);
        break;
      }
      case 3: {
        // A bounded loop over the counter.
        const std::string top = label();
        const std::string done = label();
        line("frame_addr 24");
        line("const 0");
        line("write32");
        line(top + ":");
        line("frame_addr 24");
        line("read32");
        constant(1 + c_.pick(6));
        line("br_ges " + done);
        accumulate(1);
        line("frame_addr 24");
        line("frame_addr 24");
        line("read32");
        line("const 1");
        line("iadd");
        line("write32");
        line("const " + top);
        line("jump");
        line(done + ":");
        break;
      }
      case 4: {
        static constexpr int32_t sizes[] = {0, 1, 3, 4, 7, 12, 15, 16, 17, 24};
        line("const globals");
        constant(c_.pick(100));
        line("iadd");
        line("const globals");
        constant(c_.pick(100));
        line("iadd");
        line("block_copy " + std::to_string(sizes[c_.pick(10)]));
        break;
      }
      case 5: {
        // A float comparison, NaN included.
        static constexpr const char* branches[] = {"br_eqf", "br_nef", "br_ltf", "br_lef", "br_gtf", "br_gef"};
        const std::string skip = label();
        floatExpr(1);
        if (c_.pick(3) == 0) {
          line("const 0x7fc00000");
        } else {
          floatExpr(0);
        }
        line(std::string(branches[c_.pick(6)]) + " " + skip);
        line("frame_addr 32");
        line("frame_addr 32");
        line("read32");
        line("const 13");
        line("iadd");
        line("write32");
        line(skip + ":");
        break;
      }
      default:
        intExpr(2);
        line("drop");
        break;
    }
  }
};

}  // namespace randommodule
