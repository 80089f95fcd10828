// The bytecode assembler: file layout and byte order, labels, pseudo-instructions,
// the symbol map, errors, and the switches that write malformed files.
#include "kvmasm/kvmasm.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/module_format.h"

namespace {

// Reads a little-endian word byte by byte, so the test holds on any host.
int32_t littleWordAt(const std::vector<uint8_t>& bytes, size_t at) {
  // The casts to uint32_t come before the shifts because a byte of 0x80 or more shifted left by 24
  // would not fit a signed int. An offset past the end makes at() throw, so a short module fails
  // the test.
  return static_cast<int32_t>(static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
                              static_cast<uint32_t>(bytes.at(at + 2)) << 16 |
                              static_cast<uint32_t>(bytes.at(at + 3)) << 24);
}

// A failed assembly is recorded with its message, but EXPECT_TRUE does not stop the test, so the
// result is returned and later checks may fail as well.
kvmasmResult_t assembleOk(const std::string& source, const kvmasmOptions_t& options = {}) {
  kvmasmResult_t result = KvmAsm_Assemble(source, options);
  EXPECT_TRUE(result.ok) << result.error;
  return result;
}

// Takes the segment's bounds from the header words, so it does not depend on the header being 8 or
// 9 words long. Offsets into the returned vector count from the first code byte.
std::vector<uint8_t> codeOf(const kvmasmResult_t& r) {
  const size_t start = static_cast<size_t>(r.header[VMH_CODE_START]);
  return std::vector<uint8_t>(r.module.begin() + static_cast<std::ptrdiff_t>(start),
                              r.module.begin() + static_cast<std::ptrdiff_t>(start + r.header[VMH_CODE_LENGTH]));
}

TEST(KvmAsm, WritesLittleEndianHeaderAndSegments) {
  const kvmasmResult_t r = assembleOk(R"(
      .stack 1024
      .code
      const 0x01020304   ; 5 bytes
      put_arg 12         ; 2 bytes
      nop                ; 1 byte
      .data
      .word 0x11223344, -2
      .lit
      .string "hi"
      .byte 7
      .bss
      .space 100
  )");
  const std::vector<uint8_t>& m = r.module;
  // Header 32, code 8, data 8 and literals 4. The .bss space and the stack add no bytes to the
  // file; they appear in the header as a size.
  ASSERT_EQ(m.size(), 32u + 8 + 8 + 4);
  EXPECT_EQ(littleWordAt(m, 0), VM_MAGIC_VER1);
  EXPECT_EQ(littleWordAt(m, 4), 3);      // instructionTotal
  EXPECT_EQ(littleWordAt(m, 8), 32);     // codeStart: right after the 8-word header
  EXPECT_EQ(littleWordAt(m, 12), 8);     // codeLength
  EXPECT_EQ(littleWordAt(m, 16), 40);    // dataStart
  EXPECT_EQ(littleWordAt(m, 20), 8);     // dataSize
  EXPECT_EQ(littleWordAt(m, 24), 4);     // literalSize
  EXPECT_EQ(littleWordAt(m, 28), 1124);  // bssSize: the .bss space and the stack
  const std::vector<uint8_t> code(m.begin() + 32, m.begin() + 40);
  EXPECT_EQ(code, (std::vector<uint8_t>{OP_CONST, 0x04, 0x03, 0x02, 0x01, OP_PUT_ARG, 12, OP_NOP}));
  EXPECT_EQ(littleWordAt(m, 40), 0x11223344);
  EXPECT_EQ(littleWordAt(m, 44), -2);
  // .string adds a closing zero byte, so "hi" takes three literal bytes and the 7 lands at index
  // 3.
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 48, m.end()), (std::vector<uint8_t>{'h', 'i', 0, 7}));
}

TEST(KvmAsm, LabelsGiveInstructionNumbersAndImageAddresses) {
  const kvmasmResult_t r = assembleOk(R"(
      proc main 8
      first: const later
      second: jump
      later: const words+4
      ret
      endproc
      .data
      words: .word 1, 2
      .lit
      text: .string "x"
      bytes: .byte 1
      .bss
      .align 4
      zeros: .space 8
  )");
  // proc emits an instruction of its own, so main is 0 and first is 1. Both const operands name
  // labels defined further down, so forward references are covered too.
  EXPECT_EQ(r.labels.at("main"), 0);
  EXPECT_EQ(r.labels.at("first"), 1);
  EXPECT_EQ(r.labels.at("second"), 2);
  EXPECT_EQ(r.labels.at("later"), 3);
  EXPECT_EQ(r.labels.at("words"), 0);
  EXPECT_EQ(r.labels.at("text"), 8);    // literals follow the data words
  EXPECT_EQ(r.labels.at("bytes"), 10);
  EXPECT_EQ(r.labels.at("zeros"), 12);  // bss follows the literals, padded to whole words
  const std::vector<uint8_t> code = codeOf(r);
  // The prologue takes bytes 0 to 4 and the const opcode byte 5, so the operand starts at 6. That
  // const ends at 9, jump is the single byte 10, and the next const has its opcode at 11 and its
  // operand at 12.
  EXPECT_EQ(littleWordAt(code, 6), 3);  // const later -> instruction 3
  EXPECT_EQ(littleWordAt(code, 12), 4);  // words+4
}

TEST(KvmAsm, PseudoInstructionsExpandToPlainOnes) {
  const kvmasmResult_t r = assembleOk(R"(
      proc main 24
      param 1
      arg 2
      call helper
      syscall 45
      ret
      endproc
      proc helper 0
      ret
      endproc
  )");
  const std::vector<uint8_t> code = codeOf(r);
  // arg 2 becomes offset 8 + 4 * 2 = 16. System call n becomes the call target -1 - n, so 45 gives
  // -46, or 0xFFFFFFD2. ret takes its operand from the enclosing proc, which is why the two leaves
  // carry 24 and 0.
  const std::vector<uint8_t> expected = {
      OP_PROLOGUE, 24, 0, 0, 0,                  //
      OP_FRAME_ADDR, 24 + 8 + 4, 0, 0, 0,        // parameter 1 of a 24-byte frame
      OP_PUT_ARG, 16,                            // argument 2
      OP_CONST, 8, 0, 0, 0, OP_CALL,             // helper is instruction 8
      OP_CONST, 0xD2, 0xFF, 0xFF, 0xFF, OP_CALL,  // -46: system call 45
      OP_LEAVE, 24, 0, 0, 0,                     //
      OP_PROLOGUE, 0, 0, 0, 0, OP_LEAVE, 0, 0, 0, 0,
  };
  EXPECT_EQ(code, expected);
  EXPECT_EQ(r.header[VMH_INSTRUCTION_TOTAL], 10);
}

TEST(KvmAsm, FloatsExpressionsAndRawOpcodes) {
  const kvmasmResult_t r = assembleOk(R"(
      const 1.5
      const -2.0f
      const -(3 - 1) + 0x10
      const 4294967295
      op 200
      op 11 0
  )");
  const std::vector<uint8_t> code = codeOf(r);
  // A const is one opcode byte and four operand bytes, which puts the four operands at 1, 6, 11
  // and 16. Floats are compared by bit pattern, since the operand is stored as a plain word.
  EXPECT_EQ(littleWordAt(code, 1), std::bit_cast<int32_t>(1.5f));
  EXPECT_EQ(littleWordAt(code, 6), std::bit_cast<int32_t>(-2.0f));
  EXPECT_EQ(littleWordAt(code, 11), 14);
  EXPECT_EQ(littleWordAt(code, 16), -1);
  EXPECT_EQ(code.at(20), 200);
  EXPECT_EQ(code.at(21), OP_BR_EQ);
  // Four consts take 20 bytes, the bare opcode 200 takes one, and opcode 11 takes five with its
  // operand.
  EXPECT_EQ(code.size(), 26u);
}

TEST(KvmAsm, VersionTwoWritesTheJumpTableAfterTheLiterals) {
  const kvmasmResult_t r = assembleOk(R"(
      .version 2
      .stack 0
      a: nop
      b: nop
      .jump b, a
      .lit
      .byte 9
  )");
  const std::vector<uint8_t>& m = r.module;
  EXPECT_EQ(littleWordAt(m, 0), VM_MAGIC_VER2);
  EXPECT_EQ(littleWordAt(m, 8), 36);  // 9-word header
  EXPECT_EQ(littleWordAt(m, 32), 8);  // jumpTableSize
  // The header gives the table's size but not its start, so a reader has to add dataStart,
  // dataSize and literalSize. Two targets of four bytes then fill the last 8 bytes of the file.
  const size_t list = static_cast<size_t>(littleWordAt(m, 16) + littleWordAt(m, 20) + littleWordAt(m, 24));
  EXPECT_EQ(list, m.size() - 8);
  EXPECT_EQ(littleWordAt(m, list), 1);
  EXPECT_EQ(littleWordAt(m, list + 4), 0);
}

TEST(KvmAsm, SymbolMapListsProcsAscendingThenData) {
  const kvmasmResult_t r = assembleOk(R"(
      proc main 8
      inner: ret
      endproc
      proc second 0
      ret
      endproc
      .data
      value: .word 1
      .bss
      buffer: .space 16
  )");
  // A line holds segment, address and name. inner is left out because it is a plain label inside a
  // proc. second is at 2, after main's prologue and ret, and buffer is at 4, after the one data
  // word.
  EXPECT_EQ(r.symbolMap, "0 0 main\n0 2 second\n1 0 value\n3 4 buffer\n");
}

TEST(KvmAsm, ReportsErrorsWithTheirLine) {
  // Two messages carry no line number: a missing endproc and an empty program are faults of the
  // whole source, not of one line in it.
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"nop\nfrobnicate 3", "line 2: unknown instruction 'frobnicate'"},
      {"const", "line 1: const takes one operand"},
      {"nop 3", "line 1: nop takes no operand"},
      {"const nowhere", "line 1: unknown label 'nowhere'"},
      {"a: nop\na: nop", "line 2: label 'a' defined twice"},
      {"put_arg 256", "line 1: one-byte operand out of range 0..255"},
      {"const 4294967296", "line 1: number out of 32-bit range"},
      {"const 1.5 + 1", "line 1: a float cannot take part in + or -"},
      {"proc main 8\nnop", "missing endproc"},
      {"ret", "line 1: ret outside a proc"},
      {".data\n.byte 1", "line 2: .byte belongs in .lit"},
      {".data\nnop", "line 2: instructions belong in .code"},
      {".version 3", "line 1: .version is 1 or 2"},
      {"nop\n.jump 0", "line 2: .jump needs .version 2"},
      {".set nonsense 1\nnop", "line 1: unknown header field 'nonsense'"},
      {"op 256", "line 1: opcode is 0..255"},
      {"op 8", "line 1: opcode 8 needs an operand"},
      {"", "no instructions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const kvmasmResult_t r = KvmAsm_Assemble(c.source);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST(KvmAsm, MalformedFileSwitchesDamageOnlyWhatTheyName) {
  const std::string source = "const 1\nconst 2\n.data\n.word 5\n";
  const kvmasmResult_t plain = assembleOk(source);

  kvmasmOptions_t options;
  options.setMagic = true;
  options.magic = 0x12345678;
  options.headerWords = {{"instructionTotal", 99}, {"bssSize", -1}};
  const kvmasmResult_t damaged = assembleOk(source, options);
  EXPECT_EQ(littleWordAt(damaged.module, 0), 0x12345678);
  EXPECT_EQ(littleWordAt(damaged.module, 4), 99);
  EXPECT_EQ(littleWordAt(damaged.module, 28), -1);
  // Past the 32-byte header both files must match byte for byte: the false count and size change
  // header words and do not move or resize a segment.
  EXPECT_EQ(std::vector<uint8_t>(damaged.module.begin() + 32, damaged.module.end()),
            std::vector<uint8_t>(plain.module.begin() + 32, plain.module.end()));

  // A trimmed code segment keeps the instruction count: its last instruction is cut.
  const kvmasmResult_t trimmed = assembleOk(source + ".trimcode 2\n");
  // Two consts take 10 bytes. Cutting 2 leaves a codeLength of 8, the data moves up to 32 + 8 =
  // 40, and the word found there is still 5.
  EXPECT_EQ(littleWordAt(trimmed.module, 4), 2);
  EXPECT_EQ(littleWordAt(trimmed.module, 12), 8);
  EXPECT_EQ(littleWordAt(trimmed.module, 16), 40);
  EXPECT_EQ(littleWordAt(trimmed.module, 40), 5);

  kvmasmOptions_t cut;
  cut.trimFile = 3;
  EXPECT_EQ(assembleOk(source, cut).module.size(), plain.module.size() - 3);

  // The same switches as directives.
  const kvmasmResult_t directives = assembleOk(source + ".magic 7\n.set codeLength 0\n.trimfile 1\n");
  EXPECT_EQ(littleWordAt(directives.module, 0), 7);
  EXPECT_EQ(littleWordAt(directives.module, 12), 0);
  EXPECT_EQ(directives.module.size(), plain.module.size() - 1);

  kvmasmOptions_t version;
  version.version = 2;
  EXPECT_EQ(littleWordAt(assembleOk(source, version).module, 0), VM_MAGIC_VER2);
}

}  // namespace
