// The PowerPC instruction assembler the code generator encodes every word with:
// a fixed table of 71 mnemonics (indexed by number) over a table of operand kinds,
// for the 32-bit big-endian User Instruction Set.
// Calls only the engine's printing (Com_PrintMessage) for its messages.
#pragma once

#include <cstdint>
#include <span>

// ---- Mnemonics, by their index in the table ----

enum ppcMnemonicIndex_t : int32_t {
  PPC_CMPLWI = 0,
  PPC_CMPWI = 1,
  PPC_CMPW = 2,
  PPC_CMPLW = 3,
  PPC_FCMPU = 4,
  PPC_LI = 5,
  PPC_LIS = 6,
  PPC_ADDI = 7,
  PPC_ADDIS = 8,
  PPC_BLTM = 9,  // blt-: branch if less, predicted not taken
  PPC_BC = 10,
  PPC_BCL = 11,
  PPC_B = 12,
  PPC_BL = 13,
  PPC_BLR = 14,
  PPC_BCTR = 15,
  PPC_BCTRL = 16,
  PPC_RLWINM = 17,
  PPC_NOP = 18,
  PPC_ORI = 19,
  PPC_XORIS = 20,
  PPC_LDX = 21,
  PPC_LWZX = 22,
  PPC_SLW = 23,
  PPC_AND = 24,
  PPC_SUB = 25,
  PPC_LBZX = 26,
  PPC_NEG = 27,
  PPC_NOT = 28,
  PPC_STWX = 29,
  PPC_STBX = 30,
  PPC_MULLW = 31,
  PPC_ADD = 32,
  PPC_LHZX = 33,
  PPC_XOR = 34,
  PPC_MFLR = 35,
  PPC_STHX = 36,
  PPC_MR = 37,
  PPC_OR = 38,
  PPC_DIVWU = 39,
  PPC_MTLR = 40,
  PPC_MTCTR = 41,
  PPC_DIVW = 42,
  PPC_LFSX = 43,
  PPC_SRW = 44,
  PPC_STFSX = 45,
  PPC_SRAW = 46,
  PPC_EXTSH = 47,
  PPC_EXTSB = 48,
  PPC_LWZ = 49,
  PPC_LBZ = 50,
  PPC_STW = 51,
  PPC_STWU = 52,
  PPC_STB = 53,
  PPC_LHZ = 54,
  PPC_STH = 55,
  PPC_LFS = 56,
  PPC_LFD = 57,
  PPC_STFS = 58,
  PPC_STFD = 59,
  PPC_LD = 60,
  PPC_FDIVS = 61,
  PPC_FSUBS = 62,
  PPC_FADDS = 63,
  PPC_FMULS = 64,
  PPC_STD = 65,
  PPC_STDU = 66,
  PPC_FRSP = 67,
  PPC_FCTIWZ = 68,
  PPC_FSUB = 69,
  PPC_FNEG = 70,
  PPC_XORI = 71,
  PPC_MULLI = 72,
};
inline constexpr int32_t PPC_MNEMONIC_COUNT = 73;

// The word every refusal returns: ori 0,0,0.
inline constexpr uint32_t PPC_NOP_WORD = 0x60000000u;

// ---- Operand kinds ----

enum ppcOperandKindIndex_t : uint8_t {
  PPC_OPND_END = 0,  // ends a row's operand list
  PPC_OPND_BI = 1,
  PPC_OPND_BD = 2,
  PPC_OPND_BD_HINT = 3,
  PPC_OPND_BF = 4,
  PPC_OPND_BF_OPT = 5,
  PPC_OPND_BO = 6,
  PPC_OPND_CR_BLT = 7,  // condition field of blt-
  PPC_OPND_D = 8,
  PPC_OPND_DS = 9,
  PPC_OPND_FRA = 10,
  PPC_OPND_FRB = 11,
  PPC_OPND_FRC = 12,
  PPC_OPND_FRT = 13,
  PPC_OPND_LI = 14,
  PPC_OPND_ME = 15,
  PPC_OPND_MB = 16,
  PPC_OPND_RA = 17,
  PPC_OPND_RA0 = 18,  // RA where 0 means the value 0
  PPC_OPND_RAU = 19,  // RA of an update form
  PPC_OPND_RB = 20,
  PPC_OPND_RBS = 21,  // RB copied from RS (implicit)
  PPC_OPND_RT = 22,
  PPC_OPND_SH = 23,
  PPC_OPND_SI = 24,
  PPC_OPND_UI = 25,
};
inline constexpr int32_t PPC_OPERAND_KIND_COUNT = 26;
inline constexpr int32_t PPC_MAX_OPERANDS = 8;

// Operand-kind flags.
inline constexpr uint32_t PPC_OPF_SIGNED = 0x01;
inline constexpr uint32_t PPC_OPF_IMPLICIT = 0x04;  // consumes no argument

// Architecture flags of a row: only PPC_ARCH_THIS is consulted.
inline constexpr uint32_t PPC_ARCH_THIS = 0x01;  // available on this processor
inline constexpr uint32_t PPC_ARCH_64 = 0x02;    // a 64-bit instruction

// An inserter ORs one operand into word and returns the word; on a bad value it
// sets *message (a static text) and still returns the word.
using ppcInserter_t = uint32_t (*)(uint32_t word, int32_t value, int32_t dialect, const char** message);

struct ppcOperandKind_t {
  uint32_t mask;  // field mask before the shift
  int32_t shift;
  ppcInserter_t inserter;  // or null
  uint32_t flags;
};

// One row of the mnemonic table. Operands are listed in the order the
// instruction is written (lwz: target register, displacement, base register).
struct ppcMnemonic_t {
  const char* name;
  uint32_t encoding;   // opcode bits set, every operand field 0
  uint32_t fixedMask;  // bits fixed by the encoding (documentation; not consulted)
  uint32_t archFlags;
  uint8_t operands[PPC_MAX_OPERANDS];
};

// The two tables, row n describing mnemonic (or operand kind) n.
std::span<const ppcMnemonic_t> PPC_MnemonicTable();
std::span<const ppcOperandKind_t> PPC_OperandKindTable();

// ---- Assembling ----

// What went wrong in one assembly. A refusal returns PPC_NOP_WORD; a bad
// operand returns a word that does not encode what was asked (a truncated field).
enum ppcAsmOutcome_t : int32_t {
  PPC_ASM_OK = 0,
  PPC_ASM_REFUSED = 1,
  PPC_ASM_BAD_OPERAND = 2,
};

struct ppcAsmStatus_t {
  ppcAsmOutcome_t outcome;
  char message[192];  // the first message printed, without its line break
};

// Encodes mnemonic `mnemonic` with argCount operand values. Prints every problem
// through Com_PrintMessage: an unknown or unavailable mnemonic, too few or too many
// arguments (these return PPC_NOP_WORD), an operand too wide, misaligned or
// refused by its inserter (the word is still returned, with the field truncated).
uint32_t PPC_AssembleInstruction(int32_t mnemonic, int32_t argCount, const int32_t* args);

// The same, also reporting through *status whether the word is exactly what was
// asked for. The code generator uses this form and fails on anything but PPC_ASM_OK.
uint32_t PPC_AssembleChecked(int32_t mnemonic, int32_t argCount, const int32_t* args, ppcAsmStatus_t* status);

// ---- Inserters (dialect 1) ----

// BD with static prediction: the displacement's low 16 bits without the two low
// bits; a negative displacement also sets the BO prediction bit 0x00200000.
uint32_t PPC_InsertBranchHint(uint32_t word, int32_t value, int32_t dialect, const char** message);
// RA of an update form: "invalid register operand when updating" for register 0.
uint32_t PPC_InsertUpdateBase(uint32_t word, int32_t value, int32_t dialect, const char** message);
// Copies the RS field (bits 21-25) into RB (bits 11-15); takes no argument.
uint32_t PPC_InsertRsAsRb(uint32_t word, int32_t value, int32_t dialect, const char** message);
// BO: "invalid conditional option" for values the architecture reserves.
uint32_t PPC_InsertBranchOptions(uint32_t word, int32_t value, int32_t dialect, const char** message);
