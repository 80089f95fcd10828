// The PowerPC instruction assembler: the mnemonic and operand-kind tables, the
// four inserters and the encoder with its width and alignment checks.
// Calls the engine's printing (so its messages reach the console, the log ring and
// the log file) and the C library's formatting.
#include "vm/ppc_assembler.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"

namespace {

// Turns a mnemonic number and a list of integer operands into one 32-bit instruction word. The
// encoder takes the mnemonic's table row, starts from its fixed bits and walks the row's operand
// kinds, placing each value through the kind's inserter or through a checked mask and shift. Every
// problem goes through report, which prints it and records it in the caller's status. A refusal
// yields PPC_NOP_WORD, while a bad operand still yields an encoded word, so the outcome must be
// read from the status. Nothing is remembered between calls, and the tables are constant.
constexpr int32_t DIALECT = 1;

// ---- Operand kinds (row n is kind n; row 0 ends an operand list) ----

constexpr auto operandKinds = std::to_array<ppcOperandKind_t>({
    {0, 0, nullptr, 0},                                        // 0: end of list
    {0x1f, 16, nullptr, 0},                                    // 1: BI
    {0xfffc, 0, nullptr, PPC_OPF_SIGNED},                      // 2: BD
    {0xfffc, 0, PPC_InsertBranchHint, PPC_OPF_SIGNED},         // 3: BD with static prediction
    {0x7, 23, nullptr, 0},                                     // 4: BF
    {0x7, 23, nullptr, 0},                                     // 5: BF, optional
    {0x1f, 21, PPC_InsertBranchOptions, 0},                    // 6: BO
    {0x7, 18, nullptr, 0},                                     // 7: condition field of blt-
    {0xffff, 0, nullptr, PPC_OPF_SIGNED},                      // 8: D
    {0xfffc, 0, nullptr, PPC_OPF_SIGNED},                      // 9: DS
    {0x1f, 16, nullptr, 0},                                    // 10: FRA
    {0x1f, 11, nullptr, 0},                                    // 11: FRB
    {0x1f, 6, nullptr, 0},                                     // 12: FRC
    {0x1f, 21, nullptr, 0},                                    // 13: FRT
    {0x3fffffc, 0, nullptr, PPC_OPF_SIGNED},                   // 14: LI
    {0x1f, 1, nullptr, 0},                                     // 15: ME
    {0x1f, 6, nullptr, 0},                                     // 16: MB
    {0x1f, 16, nullptr, 0},                                    // 17: RA
    {0x1f, 16, nullptr, 0},                                    // 18: RA, 0 means the value 0
    {0x1f, 16, PPC_InsertUpdateBase, 0},                       // 19: RA of an update form
    {0x1f, 11, nullptr, 0},                                    // 20: RB
    {0x1f, 11, PPC_InsertRsAsRb, PPC_OPF_IMPLICIT},            // 21: RB copied from RS
    {0x1f, 21, nullptr, 0},                                    // 22: RT or RS
    {0x1f, 11, nullptr, 0},                                    // 23: SH
    {0xffff, 0, nullptr, PPC_OPF_SIGNED},                      // 24: SI
    {0xffff, 0, nullptr, 0},                                   // 25: UI
});
// Each row holds the field's mask before shifting, the shift, an optional inserter and the flags.
// The encoder indexes by kind number and this check sees the count alone, so a row put in the
// wrong place would compile and misplace operands.
static_assert(operandKinds.size() == PPC_OPERAND_KIND_COUNT, "one row per operand kind");

// ---- Mnemonics ----
// Fixed-bit masks by instruction form (they document the encodings only).
constexpr uint32_t FORM_D = 0xfc000000u;      // primary opcode
constexpr uint32_t FORM_D_RA0 = 0xfc1f0000u;  // li, lis: RA fixed at 0
// The field number sits at shift 23, so the two bits kept here just below it, 0x00600000, stay
// zero in cmpwi and cmplwi.
constexpr uint32_t FORM_CMPI = 0xfc600000u;   // opcode, L and the reserved bit
constexpr uint32_t FORM_CMP = 0xfc6007ffu;
constexpr uint32_t FORM_X = 0xfc0007ffu;      // opcode, extended opcode, Rc
constexpr uint32_t FORM_XRS = 0xfc0007ffu;    // mr, not: RB follows RS
constexpr uint32_t FORM_B = 0xfc000003u;      // opcode, AA, LK
constexpr uint32_t FORM_BC = 0xfc000003u;
// 0xffe00000 covers the opcode and BO, 0x00030000 the low two bits of BI, and 3 covers AA and LK.
// What remains open is the condition field at shift 18 and the displacement.
constexpr uint32_t FORM_BLT = 0xffe30003u;    // opcode, BO, the condition bit within the field
constexpr uint32_t FORM_XL = 0xffffffffu;     // blr, bctr, bctrl: no operands
constexpr uint32_t FORM_SPR = 0xfc1fffffu;    // mflr, mtlr, mtctr
constexpr uint32_t FORM_M = 0xfc000001u;
constexpr uint32_t FORM_DS = 0xfc000003u;
constexpr uint32_t FORM_A = 0xfc00003fu;      // opcode, extended opcode, Rc
constexpr uint32_t FORM_XO = 0xfc0007ffu;

constexpr uint32_t ARCH32 = PPC_ARCH_THIS;
// Rows with this flag (ldx, ld, std, stdu) keep their place in the numbering, but the encoder's
// archFlags test turns them away.
constexpr uint32_t ARCH64 = PPC_ARCH_64;  // not available on this processor

using K = ppcOperandKindIndex_t;

// Operand kinds stand in the order the caller passes arguments, which is not the order of the
// bits: lwz takes register, displacement, base, so {3, 8, 1} gives 0x80000000 | 3<<21 | 8 | 1<<16
// = 0x80610008. Unlisted operands are zero-filled and so end the list. Rows may share an encoding:
// mr and or differ in that mr fills RB from RS. The encoder does not read the form mask, so a
// wrong one would go unnoticed here.
constexpr auto mnemonics = std::to_array<ppcMnemonic_t>({
    {"cmplwi", 0x28000000u, FORM_CMPI, ARCH32, {K::PPC_OPND_BF_OPT, K::PPC_OPND_RA, K::PPC_OPND_UI}},
    {"cmpwi", 0x2c000000u, FORM_CMPI, ARCH32, {K::PPC_OPND_BF_OPT, K::PPC_OPND_RA, K::PPC_OPND_SI}},
    {"cmpw", 0x7c000000u, FORM_CMP, ARCH32, {K::PPC_OPND_BF_OPT, K::PPC_OPND_RA, K::PPC_OPND_RB}},
    {"cmplw", 0x7c000040u, FORM_CMP, ARCH32, {K::PPC_OPND_BF_OPT, K::PPC_OPND_RA, K::PPC_OPND_RB}},
    {"fcmpu", 0xfc000000u, FORM_CMP, ARCH32, {K::PPC_OPND_BF, K::PPC_OPND_FRA, K::PPC_OPND_FRB}},
    {"li", 0x38000000u, FORM_D_RA0, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_SI}},
    {"lis", 0x3c000000u, FORM_D_RA0, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_SI}},
    {"addi", 0x38000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_SI}},
    {"addis", 0x3c000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_SI}},
    {"blt-", 0x41800000u, FORM_BLT, ARCH32, {K::PPC_OPND_CR_BLT, K::PPC_OPND_BD_HINT}},
    {"bc", 0x40000000u, FORM_BC, ARCH32, {K::PPC_OPND_BO, K::PPC_OPND_BI, K::PPC_OPND_BD}},
    {"bcl", 0x40000001u, FORM_BC, ARCH32, {K::PPC_OPND_BO, K::PPC_OPND_BI, K::PPC_OPND_BD}},
    {"b", 0x48000000u, FORM_B, ARCH32, {K::PPC_OPND_LI}},
    {"bl", 0x48000001u, FORM_B, ARCH32, {K::PPC_OPND_LI}},
    {"blr", 0x4e800020u, FORM_XL, ARCH32, {}},
    {"bctr", 0x4e800420u, FORM_XL, ARCH32, {}},
    {"bctrl", 0x4e800421u, FORM_XL, ARCH32, {}},
    {"rlwinm", 0x54000000u, FORM_M, ARCH32,
     {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_SH, K::PPC_OPND_MB, K::PPC_OPND_ME}},
    {"nop", 0x60000000u, 0xffffffffu, ARCH32, {}},
    {"ori", 0x60000000u, FORM_D, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_UI}},
    {"xoris", 0x6c000000u, FORM_D, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_UI}},
    {"ldx", 0x7c00002au, FORM_X, ARCH64, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"lwzx", 0x7c00002eu, FORM_X, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"slw", 0x7c000030u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RB}},
    {"and", 0x7c000038u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RB}},
    // sub rT,rA,rB is subf rT,rB,rA: the first source goes into the RB field.
    {"sub", 0x7c000050u, FORM_XO, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RB, K::PPC_OPND_RA}},
    {"lbzx", 0x7c0000aeu, FORM_X, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"neg", 0x7c0000d0u, FORM_XO, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA}},
    {"not", 0x7c0000f8u, FORM_XRS, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RBS}},
    {"stwx", 0x7c00012eu, FORM_X, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"stbx", 0x7c0001aeu, FORM_X, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"mullw", 0x7c0001d6u, FORM_XO, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA, K::PPC_OPND_RB}},
    {"add", 0x7c000214u, FORM_XO, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA, K::PPC_OPND_RB}},
    {"lhzx", 0x7c00022eu, FORM_X, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"xor", 0x7c000278u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RB}},
    {"mflr", 0x7c0802a6u, FORM_SPR, ARCH32, {K::PPC_OPND_RT}},
    {"sthx", 0x7c00032eu, FORM_X, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"mr", 0x7c000378u, FORM_XRS, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RBS}},
    {"or", 0x7c000378u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RB}},
    {"divwu", 0x7c000396u, FORM_XO, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA, K::PPC_OPND_RB}},
    {"mtlr", 0x7c0803a6u, FORM_SPR, ARCH32, {K::PPC_OPND_RT}},
    {"mtctr", 0x7c0903a6u, FORM_SPR, ARCH32, {K::PPC_OPND_RT}},
    {"divw", 0x7c0003d6u, FORM_XO, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA, K::PPC_OPND_RB}},
    {"lfsx", 0x7c00042eu, FORM_X, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"srw", 0x7c000430u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RB}},
    {"stfsx", 0x7c00052eu, FORM_X, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_RA0, K::PPC_OPND_RB}},
    {"sraw", 0x7c000630u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_RB}},
    {"extsh", 0x7c000734u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT}},
    {"extsb", 0x7c000774u, FORM_X, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT}},
    {"lwz", 0x80000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"lbz", 0x88000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"stw", 0x90000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"stwu", 0x94000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_D, K::PPC_OPND_RAU}},
    {"stb", 0x98000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"lhz", 0xa0000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"sth", 0xb0000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"lfs", 0xc0000000u, FORM_D, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"lfd", 0xc8000000u, FORM_D, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"stfs", 0xd0000000u, FORM_D, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"stfd", 0xd8000000u, FORM_D, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_D, K::PPC_OPND_RA0}},
    {"ld", 0xe8000000u, FORM_DS, ARCH64, {K::PPC_OPND_RT, K::PPC_OPND_DS, K::PPC_OPND_RA0}},
    {"fdivs", 0xec000024u, FORM_A, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRA, K::PPC_OPND_FRB}},
    {"fsubs", 0xec000028u, FORM_A, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRA, K::PPC_OPND_FRB}},
    {"fadds", 0xec00002au, FORM_A, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRA, K::PPC_OPND_FRB}},
    {"fmuls", 0xec000032u, FORM_A, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRA, K::PPC_OPND_FRC}},
    {"std", 0xf8000000u, FORM_DS, ARCH64, {K::PPC_OPND_RT, K::PPC_OPND_DS, K::PPC_OPND_RA0}},
    {"stdu", 0xf8000001u, FORM_DS, ARCH64, {K::PPC_OPND_RT, K::PPC_OPND_DS, K::PPC_OPND_RAU}},
    {"frsp", 0xfc000018u, FORM_X, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRB}},
    {"fctiwz", 0xfc00001eu, FORM_X, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRB}},
    {"fsub", 0xfc000028u, FORM_A, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRA, K::PPC_OPND_FRB}},
    {"fneg", 0xfc000050u, FORM_X, ARCH32, {K::PPC_OPND_FRT, K::PPC_OPND_FRB}},
    {"xori", 0x68000000u, FORM_D, ARCH32, {K::PPC_OPND_RA, K::PPC_OPND_RT, K::PPC_OPND_UI}},
    {"mulli", 0x1c000000u, FORM_D, ARCH32, {K::PPC_OPND_RT, K::PPC_OPND_RA, K::PPC_OPND_SI}},
});
// Checks the count, not the order. The row position is the mnemonic number, so a new row needs its
// number at the same place in the header's enumeration.
static_assert(mnemonics.size() == PPC_MNEMONIC_COUNT, "one row per mnemonic index");

// Prints one message through the engine and keeps the first one in *status.
__attribute__((format(printf, 3, 4))) void report(ppcAsmStatus_t* status, ppcAsmOutcome_t outcome,
                                                   const char* format, ...) {
  // Two bytes larger than the stored message, so a text that just fills the message still has room
  // for its newline when printed. Longer texts are cut by vsnprintf.
  char text[sizeof(status->message) + 2];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Com_PrintMessage("%s", text);
  // The first message wins because later ones are often consequences of it. A later refusal still
  // raises the outcome: an operand that is too wide followed by a surplus argument leaves the
  // width message with PPC_ASM_REFUSED, matching the nop that is returned.
  if (status->outcome == PPC_ASM_OK) {
    status->outcome = outcome;
    // The stored copy ends before the newline, which serves the console only, and is cut to leave
    // room for the terminator.
    const size_t length = std::strcspn(text, "\n");
    const size_t kept = length < sizeof(status->message) - 1 ? length : sizeof(status->message) - 1;
    std::memcpy(status->message, text, kept);
    status->message[kept] = '\0';
  } else if (outcome == PPC_ASM_REFUSED) {
    status->outcome = outcome;
  }
}

}  // namespace

// Both accessors return views of the constant tables, not copies, so the spans stay valid for the
// whole run.
std::span<const ppcMnemonic_t> PPC_MnemonicTable() { return mnemonics; }
std::span<const ppcOperandKind_t> PPC_OperandKindTable() { return operandKinds; }

// ---- Inserters ----

uint32_t PPC_InsertBranchHint(uint32_t word, int32_t value, int32_t, const char**) {
  // The mask keeps the displacement out of the low two bits, which are AA and LK.
  word |= static_cast<uint32_t>(value) & 0xfffcu;
  // A backward branch is predicted taken by default: the bit reverses that, so
  // the hint stays "not taken" in both directions.
  if (value < 0) {
    // This is the lowest bit of BO. With condition field 0, blt- by +8 gives 0x41800008 and by -8
    // gives 0x41a0fff8.
    word |= 0x00200000u;
  }
  return word;
}

uint32_t PPC_InsertUpdateBase(uint32_t word, int32_t value, int32_t, const char** message) {
  // An update form writes the computed address back to its base register, and register 0 is not a
  // valid base for that. The message makes the encoder report a bad operand, but the word is still
  // completed. A valid case: stwu with {1, -16, 1} gives 0x9421fff0.
  if (value == 0) {
    *message = "invalid register operand when updating";
  }
  return word | ((static_cast<uint32_t>(value) & 0x1fu) << 16);
}

uint32_t PPC_InsertRsAsRb(uint32_t word, int32_t, int32_t, const char**) {
  // Reads RS back from the word built so far, so the RS operand must come earlier in the row than
  // this kind. For mr with {3, 4}, the 4 placed at shift 21 is copied to shift 11, giving
  // 0x7c832378.
  return word | (((word >> 21) & 0x1fu) << 11);
}

uint32_t PPC_InsertBranchOptions(uint32_t word, int32_t value, int32_t, const char** message) {
  const uint32_t bo = static_cast<uint32_t>(value);
  bool valid = bo <= 0x1fu;  // a wider value would spill into the opcode
  // Bit 0x10 means the condition is not tested, bit 0x04 that the count register is left alone.
  // Where one of them is set, some other bits must be clear: 12 (branch if true) passes but 14
  // fails, 16 passes but 24 fails, and with both set 20 alone passes. With neither set, any
  // five-bit value passes.
  switch (bo & 0x14u) {
    case 0x04u:
      valid = valid && (bo & 0x02u) == 0;
      break;
    case 0x10u:
      valid = valid && (bo & 0x08u) == 0;
      break;
    case 0x14u:
      valid = valid && bo == 0x14u;
      break;
    default:
      break;
  }
  if (!valid) {
    *message = "invalid conditional option";
  }
  return word | ((bo & 0x1fu) << 21);
}

// ---- Encoder ----

uint32_t PPC_AssembleChecked(int32_t mnemonic, int32_t argCount, const int32_t* args, ppcAsmStatus_t* status) {
  ppcAsmStatus_t ignored;
  // A caller may pass no status. The local one lets report keep its first-message logic without
  // null checks.
  if (!status) {
    status = &ignored;
  }
  // Reset before any check, because report stores a message only while the outcome is PPC_ASM_OK.
  // A reused status would otherwise keep the previous instruction's error.
  status->outcome = PPC_ASM_OK;
  status->message[0] = '\0';
  if (mnemonic < 0 || mnemonic >= PPC_MNEMONIC_COUNT) {
    report(status, PPC_ASM_REFUSED, "opcode number %d not in the table\n", mnemonic);
    return PPC_NOP_WORD;
  }
  const ppcMnemonic_t& row = mnemonics[static_cast<size_t>(mnemonic)];
  if (!(row.archFlags & PPC_ARCH_THIS)) {
    report(status, PPC_ASM_REFUSED, "opcode %s not defined for this arch\n", row.name);
    return PPC_NOP_WORD;
  }

  uint32_t word = row.encoding;
  // Counts arguments consumed, which can lag behind the operand position: mr has three operands
  // but takes two arguments.
  int32_t used = 0;
  // The bound is tested before the end marker is read, since a row that fills the whole array has
  // no marker.
  for (int32_t position = 0; position < PPC_MAX_OPERANDS && row.operands[position] != PPC_OPND_END; ++position) {
    const ppcOperandKind_t& kind = operandKinds[row.operands[position]];
    int32_t value = 0;
    if (!(kind.flags & PPC_OPF_IMPLICIT)) {
      // Kinds described as optional are not skipped: cmpwi needs three arguments, with 0 passed
      // for condition field 0. The half-built word is dropped on refusal.
      if (used >= argCount) {
        report(status, PPC_ASM_REFUSED, "Not enough arguments for %s, got %d\n", row.name, argCount);
        return PPC_NOP_WORD;
      }
      value = args[used++];
    }

    if (kind.inserter) {
      const char* message = nullptr;
      word = kind.inserter(word, value, DIALECT, &message);
      if (message) {
        report(status, PPC_ASM_BAD_OPERAND, "%s: error while inserting operand %d (0x%.2lx): %s\n", row.name,
               position, static_cast<unsigned long>(static_cast<uint32_t>(value)), message);
      }
      // The inserter has already placed the bits, so the generic width and alignment checks below
      // do not apply to its operand.
      continue;
    }

    // A field whose low bits are zero (a byte displacement of whole words) is
    // checked as if those bits belonged to it, and its alignment on top.
    const uint32_t v = static_cast<uint32_t>(value);
    const bool aligned = (kind.mask & 1u) != 0;
    // For a mask of 0xfffc this gives 0xffff, so a misaligned value is reported by the alignment
    // check and not also as too wide.
    uint32_t e = aligned ? kind.mask : (kind.mask | 0xfu);
    if (kind.flags & PPC_OPF_SIGNED) {
      e >>= 1;
      const uint32_t outside = v & ~e;
      // A signed value fits when the bits from the sign bit up are all clear or all set. For a
      // 16-bit field e is 0x7fff: -32768 passes, while 40000 leaves 0x8000 and is reported. So lis
      // and addi need their immediate as a sign-extended number, not as a raw half-word such as
      // 0x9c40.
      if (outside != 0 && outside != ~e) {
        report(status, PPC_ASM_BAD_OPERAND, "%s: signed operand nr.%d to wide. op: %.8lx, mask: %.8lx\n", row.name,
               position, static_cast<unsigned long>(v), static_cast<unsigned long>(e));
      }
    } else if ((v & ~e) != 0) {
      // Unsigned fields accept 0 up to the mask, so 65535 fits ori while -1, seen as 0xffffffff,
      // does not.
      report(status, PPC_ASM_BAD_OPERAND, "%s: unsigned operand nr.%d to wide. op: %.8lx, mask: %.8lx\n", row.name,
             position, static_cast<unsigned long>(v), static_cast<unsigned long>(e));
    }
    // For a mask of 0xfffc this tests the low two bits: a displacement of 6 leaves 2 and is
    // reported.
    if (!aligned && (v & 0xfu & ~kind.mask) != 0) {
      report(status, PPC_ASM_BAD_OPERAND, "%s: operand nr.%d not aligned correctly. op: %.8lx, mask: %.8lx\n",
             row.name, position, static_cast<unsigned long>(v), static_cast<unsigned long>(kind.mask));
    }
    // Reached after a reported error too. The mask trims the value so that it cannot disturb
    // neighbouring fields: the misaligned 6 is encoded as 4.
    word |= (v & kind.mask) << kind.shift;
  }

  // Surplus arguments can be seen only once the row's operands are exhausted, so any operand
  // errors have been reported by then.
  if (used < argCount) {
    report(status, PPC_ASM_REFUSED, "Too many arguments for %s, got %d\n", row.name, argCount);
    return PPC_NOP_WORD;
  }
  return word;
}

uint32_t PPC_AssembleInstruction(int32_t mnemonic, int32_t argCount, const int32_t* args) {
  // Problems are still printed, but the caller gets no outcome. Use PPC_AssembleChecked where a
  // refusal must be told apart from a real nop.
  return PPC_AssembleChecked(mnemonic, argCount, args, nullptr);
}
