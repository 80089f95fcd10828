// The PowerPC instruction assembler: its table checked word for word against
// binutils (powerpc-linux-gnu-as made the golden words of the sample listing at
// build time), the fixed row order, and the messages and results of bad operands
// and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ppc_samples.h"
#include "support/engine_output.h"
#include "vm/ppc_assembler.h"

namespace {

using namespace ppcsamples;

// What one assembly printed through the engine's printing, its word and its status.
struct assembled_t {
  uint32_t word;
  ppcAsmStatus_t status;
  std::string printed;
};

// Runs the checked entry point inside PrintedBy, so a single call yields all three things a test
// compares. The lambda fills word and status by reference, and PrintedBy's return value becomes
// the printed text. An empty args vector passes a count of 0, which is how operand-free rows such
// as blr are assembled.
assembled_t assemble(int32_t mnemonic, std::vector<int32_t> args) {
  assembled_t result{};
  result.printed = corvane_test::PrintedBy([&] {
    result.word = PPC_AssembleChecked(mnemonic, static_cast<int32_t>(args.size()), args.data(), &result.status);
  });
  return result;
}

// Words are compared as eight hex digits so that a mismatch shows both encodings in a form that
// can be read field by field. The 16-byte buffer has room for the digits and the terminator.
std::string hex(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", word);
  return text;
}

TEST(PpcAsm, TableHasItsRowsInTheFixedOrder) {
  const char* const order[] = {
      "cmplwi", "cmpwi", "cmpw",  "cmplw", "fcmpu", "li",    "lis",   "addi",  "addis", "blt-",  "bc",
      "bcl",    "b",     "bl",    "blr",   "bctr",  "bctrl", "rlwinm", "nop",  "ori",   "xoris", "ldx",
      "lwzx",   "slw",   "and",   "sub",   "lbzx",  "neg",   "not",   "stwx",  "stbx",  "mullw", "add",
      "lhzx",   "xor",   "mflr",  "sthx",  "mr",    "or",    "divwu", "mtlr",  "mtctr", "divw",  "lfsx",
      "srw",    "stfsx", "sraw",  "extsh", "extsb", "lwz",   "lbz",   "stw",   "stwu",  "stb",   "lhz",
      "sth",    "lfs",   "lfd",   "stfs",  "stfd",  "ld",    "fdivs", "fsubs", "fadds", "fmuls", "std",
      "stdu",   "frsp",  "fctiwz", "fsub", "fneg",  "xori",  "mulli"};
  const auto table = PPC_MnemonicTable();
  // This has to stop the test: the loop runs to table.size() and indexes order with the same i, so
  // a longer table would read past the array.
  ASSERT_EQ(table.size(), std::size(order));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(table[i].name, order[i]);
    // Four rows, ldx, ld, std and stdu, must lack the PPC_ARCH_THIS flag, and every other row must
    // carry it. The assembler's refusals and the sample coverage check below both depend on that
    // split.
    const bool sixtyFour = std::string(order[i]) == "ldx" || std::string(order[i]) == "ld" ||
                           std::string(order[i]) == "std" || std::string(order[i]) == "stdu";
    EXPECT_EQ((table[i].archFlags & PPC_ARCH_THIS) != 0, !sixtyFour);
  }
  // Ties the enumerators to row positions: PPC_NOP is used as an index here, so a row inserted
  // before it without a matching enumerator would be caught.
  EXPECT_EQ(table[PPC_NOP].encoding, PPC_NOP_WORD);
}

TEST(PpcAsm, EveryMnemonicMatchesBinutilsWordForWord) {
  // Without the golden words there is nothing to compare with, so the test fails and returns here
  // instead of passing unnoticed.
  if (!binutilsAvailable()) {
    GTEST_FAIL() << "powerpc-linux-gnu-as was not found when the build was configured";
  }
  const listing_t listing = readListing(PPC_ASM_SAMPLES);
  const std::vector<uint32_t> golden = readGolden(PPC_ASM_GOLDEN);
  ASSERT_FALSE(listing.samples.empty()) << PPC_ASM_SAMPLES;
  // Samples and golden words are paired by index only. A count mismatch would shift each later
  // comparison or read past golden, so it ends the test.
  ASSERT_EQ(golden.size(), listing.samples.size()) << "one word per sample line";

  std::set<int32_t> covered;
  for (size_t i = 0; i < listing.samples.size(); ++i) {
    const sample_t& sample = listing.samples[i];
    SCOPED_TRACE("line " + std::to_string(sample.line) + ": " + sample.text);
    ASSERT_GE(sample.mnemonic, 0);
    ASSERT_TRUE(sample.parsed);
    const assembled_t got = assemble(sample.mnemonic, sample.args);
    EXPECT_EQ(got.status.outcome, PPC_ASM_OK) << got.status.message;
    // A successful assembly must be silent; text is expected only for bad operands and refusals.
    EXPECT_EQ(got.printed, "");
    EXPECT_EQ(hex(got.word), hex(golden[i]));
    covered.insert(sample.mnemonic);
  }
  // Every row the processor has is sampled at least once.
  const auto table = PPC_MnemonicTable();
  // Fails when a row is added for this processor without a line in the sample listing, since its
  // encoding would otherwise go unchecked.
  for (size_t m = 0; m < table.size(); ++m) {
    if (table[m].archFlags & PPC_ARCH_THIS) {
      EXPECT_TRUE(covered.count(static_cast<int32_t>(m))) << table[m].name << " has no sample";
    }
  }
}

// The 64-bit rows are refused here, but their encodings and fields must still be
// right: they are inserted by hand from the table and compared with binutils.
TEST(PpcAsm, SixtyFourBitRowsAreRefusedYetEncodedLikeBinutils) {
  if (!binutilsAvailable()) {
    GTEST_FAIL() << "powerpc-linux-gnu-as was not found when the build was configured";
  }
  const listing_t listing = readListing(PPC_ASM_SAMPLES64);
  const std::vector<uint32_t> golden = readGolden(PPC_ASM_GOLDEN64);
  ASSERT_EQ(golden.size(), listing.samples.size());
  const auto table = PPC_MnemonicTable();
  const auto kinds = PPC_OperandKindTable();
  for (size_t i = 0; i < listing.samples.size(); ++i) {
    const sample_t& sample = listing.samples[i];
    SCOPED_TRACE(sample.text);
    ASSERT_GE(sample.mnemonic, 0);
    ASSERT_TRUE(sample.parsed);
    const ppcMnemonic_t& row = table[static_cast<size_t>(sample.mnemonic)];

    const assembled_t got = assemble(sample.mnemonic, sample.args);
    EXPECT_EQ(got.word, PPC_NOP_WORD);
    EXPECT_EQ(got.status.outcome, PPC_ASM_REFUSED);
    EXPECT_EQ(got.printed, std::string("opcode ") + row.name + " not defined for this arch\n");

    // Rebuilds the word without the assembler: start from the row's encoding, then mask each
    // argument and shift it into place. In the standard encoding, ld with arguments 3, 8, 4 turns
    // 0xe8000000 into 0xe8640008. No range, alignment or register check is applied on this path.
    uint32_t word = row.encoding;
    size_t next = 0;
    // The size limit comes first because a row that uses all its operand slots has no PPC_OPND_END
    // to stop at.
    for (int32_t k = 0; k < PPC_MAX_OPERANDS && row.operands[k] != PPC_OPND_END; ++k) {
      const ppcOperandKind_t& kind = kinds[row.operands[k]];
      const int32_t value = sample.args.at(next++);
      // The cast comes before the mask so that a negative displacement keeps just the low bits its
      // field can hold.
      word |= (static_cast<uint32_t>(value) & kind.mask) << kind.shift;
    }
    // at() throws if the sample has too few arguments; this check catches any left over.
    EXPECT_EQ(next, sample.args.size());
    EXPECT_EQ(hex(word), hex(golden[i]));
  }
}

// A bad operand does not stop the assembly: the value is cut to its field and the word is still
// returned. For addi 3, 4, 40000 the immediate 0x9c40 stays whole, giving 0x38649c40, while
// register 32 is 0x20, of which five bits leave 0. Operand numbers in the messages count from
// zero.
TEST(PpcAsm, BadOperandsPrintAndAreReportedWithTheTruncatedWord) {
  const struct {
    const char* what;
    int32_t mnemonic;
    std::vector<int32_t> args;
    uint32_t word;
    const char* printed;
  } cases[] = {
      {"immediate beyond 16 signed bits", PPC_ADDI, {3, 4, 40000}, 0x38649c40u,
       "addi: signed operand nr.2 to wide. op: 00009c40, mask: 00007fff\n"},
      {"negative beyond 16 signed bits", PPC_LI, {3, -32769}, 0x38607fffu,
       "li: signed operand nr.1 to wide. op: ffff7fff, mask: 00007fff\n"},
      {"unsigned immediate of 65536", PPC_ORI, {3, 3, 0x10000}, 0x60630000u,
       "ori: unsigned operand nr.2 to wide. op: 00010000, mask: 0000ffff\n"},
      {"register 32", PPC_ADD, {32, 4, 5}, 0x7c042a14u,
       "add: unsigned operand nr.0 to wide. op: 00000020, mask: 0000001f\n"},
      {"negative unsigned immediate", PPC_CMPLWI, {7, 3, -1}, 0x2b83ffffu,
       "cmplwi: unsigned operand nr.2 to wide. op: ffffffff, mask: 0000ffff\n"},
      {"misaligned branch", PPC_B, {6}, 0x48000004u,
       "b: operand nr.0 not aligned correctly. op: 00000006, mask: 03fffffc\n"},
      {"branch beyond 32 MB", PPC_BL, {0x2000000}, 0x4a000001u,
       "bl: signed operand nr.0 to wide. op: 02000000, mask: 01ffffff\n"},
      {"conditional branch beyond 32 KB", PPC_BC, {12, 30, 32768}, 0x419e8000u,
       "bc: signed operand nr.2 to wide. op: 00008000, mask: 00007fff\n"},
      {"update form with base 0", PPC_STWU, {1, -32, 0}, 0x9420ffe0u,
       "stwu: error while inserting operand 2 (0x00): invalid register operand when updating\n"},
      {"branch options 21", PPC_BC, {21, 0, 8}, 0x42a00008u,
       "bc: error while inserting operand 0 (0x15): invalid conditional option\n"},
      {"branch options 6 (bit 0x02 with 0x04)", PPC_BC, {6, 0, 8}, 0x40c00008u,
       "bc: error while inserting operand 0 (0x06): invalid conditional option\n"},
      {"branch options 24 (bit 0x08 with 0x10)", PPC_BCL, {24, 0, 8}, 0x43000009u,
       "bcl: error while inserting operand 0 (0x18): invalid conditional option\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const assembled_t got = assemble(c.mnemonic, c.args);
    EXPECT_EQ(hex(got.word), hex(c.word));
    EXPECT_EQ(got.printed, c.printed);
    EXPECT_EQ(got.status.outcome, PPC_ASM_BAD_OPERAND);
    std::string firstLine = c.printed;
    // The printed line ends in a newline and the status message does not, so the last character is
    // dropped before comparing.
    firstLine.pop_back();
    EXPECT_EQ(got.status.message, firstLine);
    // The plain entry point gives the same word and prints the same.
    uint32_t plain = 0;
    EXPECT_EQ(corvane_test::PrintedBy([&] {
                plain = PPC_AssembleInstruction(c.mnemonic, static_cast<int32_t>(c.args.size()), c.args.data());
              }),
              c.printed);
    EXPECT_EQ(plain, got.word);
  }
}

TEST(PpcAsm, ValidBranchOptionsAndEdgeValuesPassQuietly) {
  for (int32_t bo : {0, 4, 5, 12, 13, 16, 20}) {
    SCOPED_TRACE(bo);
    const assembled_t got = assemble(PPC_BC, {bo, 0, 8});
    EXPECT_EQ(got.status.outcome, PPC_ASM_OK) << got.status.message;
    // The options occupy five bits from bit 21 up, so bo 12 adds 0x01800000 and the word is
    // 0x41800008. The shift binds tighter than the or.
    EXPECT_EQ(got.word, 0x40000008u | static_cast<uint32_t>(bo) << 21);
  }
  // Sign extensions of a field are no overflow; neither is the largest value.
  EXPECT_EQ(assemble(PPC_ADDI, {3, 3, -32768}).status.outcome, PPC_ASM_OK);
  // -4 masked with 0x03fffffc leaves 0x03fffffc, which joins the branch's 0x48000000 without
  // touching its primary opcode.
  EXPECT_EQ(assemble(PPC_B, {-4}).word, 0x4bfffffcu);
  EXPECT_EQ(assemble(PPC_ORI, {3, 3, 0xffff}).status.outcome, PPC_ASM_OK);
  // The hint of blt- marks backward branches, so both directions stay "not taken".
  EXPECT_EQ(assemble(PPC_BLTM, {7, 8}).word, 0x419c0008u);
  // The negative displacement adds the hint bit 0x00200000, turning 0x419c into 0x41bc in the
  // upper half; the forward branch above leaves it clear.
  EXPECT_EQ(assemble(PPC_BLTM, {7, -8}).word, 0x41bcfff8u);
}

// Unlike a bad operand, a refusal discards the word and returns PPC_NOP_WORD. The argument count
// must match exactly, and mr takes two arguments because its third register field is filled from
// the second.
TEST(PpcAsm, RefusalsPrintAndReturnANop) {
  const struct {
    const char* what;
    int32_t mnemonic;
    std::vector<int32_t> args;
    const char* printed;
  } cases[] = {
      {"lwz with two arguments", PPC_LWZ, {3, 8}, "Not enough arguments for lwz, got 2\n"},
      {"blr with one argument", PPC_BLR, {1}, "Too many arguments for blr, got 1\n"},
      {"mr with the implicit operand given", PPC_MR, {3, 4, 4}, "Too many arguments for mr, got 3\n"},
      {"a 64-bit load", PPC_LD, {3, 8, 4}, "opcode ld not defined for this arch\n"},
      {"a 64-bit store with update", PPC_STDU, {1, -16, 1}, "opcode stdu not defined for this arch\n"},
      {"an index past the table", PPC_MNEMONIC_COUNT, {}, "opcode number 73 not in the table\n"},
      {"a negative index", -1, {}, "opcode number -1 not in the table\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const assembled_t got = assemble(c.mnemonic, c.args);
    EXPECT_EQ(got.word, PPC_NOP_WORD);
    EXPECT_EQ(got.printed, c.printed);
    EXPECT_EQ(got.status.outcome, PPC_ASM_REFUSED);
  }
  // A refusal after a bad operand still counts as a refusal.
  const assembled_t both = assemble(PPC_ADDI, {3, 4, 40000, 1});
  EXPECT_EQ(both.word, PPC_NOP_WORD);
  EXPECT_EQ(both.status.outcome, PPC_ASM_REFUSED);
  // The surplus fourth argument causes the refusal, yet the message still describes the operand
  // found bad before it. Callers therefore have to tell the two cases apart by outcome, not by
  // text.
  EXPECT_STREQ(both.status.message, "addi: signed operand nr.2 to wide. op: 00009c40, mask: 00007fff");
}

// An inserter returns the updated word and sets message only on an error, leaving it untouched
// otherwise. That is why one null pointer can serve several successful calls in a row.
TEST(PpcAsm, InsertersWorkOnTheirOwn) {
  const char* message = nullptr;
  // The value argument 0 plays no part: register 3 is read from the word's own field at bit 21 and
  // copied to bit 11, adding 0x1800.
  EXPECT_EQ(PPC_InsertRsAsRb(0x7c6e0378u, 0, 1, &message), 0x7c6e1b78u);  // mr r14,r3
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(PPC_InsertBranchHint(0x41800000u, -16, 1, &message), 0x41a0fff0u);
  EXPECT_EQ(PPC_InsertBranchHint(0x41800000u, 16, 1, &message), 0x41800010u);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(PPC_InsertUpdateBase(0x94000000u, 1, 1, &message), 0x94010000u);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(PPC_InsertUpdateBase(0x94000000u, 0, 1, &message), 0x94000000u);
  EXPECT_STREQ(message, "invalid register operand when updating");
  // Cleared so that the text checked at the end can come only from the next call.
  message = nullptr;
  // 32 has no bit inside the five-bit field, so the word comes back unchanged and the message
  // alone shows the error.
  EXPECT_EQ(PPC_InsertBranchOptions(0x40000000u, 32, 1, &message), 0x40000000u);
  EXPECT_STREQ(message, "invalid conditional option");
}

}  // namespace
