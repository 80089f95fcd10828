// The bytecode module file format and instruction set: header words, magic
// numbers, opcode numbers with their operand sizes. Existing module files depend
// on every number here. Shared by the loader, the interpreter and tools/kvmasm.
// Calls nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ---- Module file header (little-endian signed 32-bit words at offset 0) ----

inline constexpr int32_t VM_MAGIC_VER1 = 0x12721444;  // 8-word header
inline constexpr int32_t VM_MAGIC_VER2 = 0x12721445;  // 9-word header with jumpTableSize

// Word index of each header field in the file.
enum vmHeaderWord_t : int32_t {
  VMH_MAGIC = 0,
  VMH_INSTRUCTION_TOTAL = 1,
  VMH_CODE_START = 2,
  VMH_CODE_LENGTH = 3,
  VMH_DATA_START = 4,
  VMH_DATA_SIZE = 5,
  VMH_LITERAL_SIZE = 6,
  VMH_BSS_SIZE = 7,
  VMH_JUMP_TABLE_SIZE = 8,  // version 2 only
};

inline constexpr int32_t VM_HEADER_WORDS_VER1 = 8;
inline constexpr int32_t VM_HEADER_WORDS_VER2 = 9;

// An optional tenth word of a version-2 file, present when codeStart leaves room
// for it: how the module lays out the bytes inside its words. Loaders that do not
// know it skip it with the rest of the gap before the code. Modules without it
// (the assembler's, other compilers') keep every byte where the host puts it.
inline constexpr int32_t VMH_LAYOUT = 9;
inline constexpr int32_t VM_HEADER_WORDS_WITH_LAYOUT = 10;
// Translated from C for little-endian hosts: bytes sit where the host puts them.
inline constexpr int32_t VM_LAYOUT_C_LITTLE = 0x4c43564b;  // "KVCL" as a little-endian word
// Translated from C for big-endian hosts: words in host order, and byte k of the
// module's memory at image byte k ^ 3 (clang's code assumes little-endian bytes).
inline constexpr int32_t VM_LAYOUT_C_BIG = 0x4243564b;  // "KVCB"

// The header in host order, as the loader reads it word by word from the file
// (never copied over from the file as a block).
struct vmHeader_t {
  int32_t vmMagic;
  int32_t instructionTotal;
  int32_t codeStart;
  int32_t codeLength;
  int32_t dataStart;
  int32_t dataSize;
  int32_t literalSize;
  int32_t bssSize;
  int32_t jumpTableSize;  // 0 in a version-1 file
};
static_assert(sizeof(vmHeader_t) == 4 * VM_HEADER_WORDS_VER2, "one field per header word");
static_assert(offsetof(vmHeader_t, instructionTotal) == 4 * VMH_INSTRUCTION_TOTAL);
static_assert(offsetof(vmHeader_t, codeStart) == 4 * VMH_CODE_START);
static_assert(offsetof(vmHeader_t, codeLength) == 4 * VMH_CODE_LENGTH);
static_assert(offsetof(vmHeader_t, dataStart) == 4 * VMH_DATA_START);
static_assert(offsetof(vmHeader_t, dataSize) == 4 * VMH_DATA_SIZE);
static_assert(offsetof(vmHeader_t, literalSize) == 4 * VMH_LITERAL_SIZE);
static_assert(offsetof(vmHeader_t, bssSize) == 4 * VMH_BSS_SIZE);
static_assert(offsetof(vmHeader_t, jumpTableSize) == 4 * VMH_JUMP_TABLE_SIZE);

// ---- Instruction set ----
// An instruction is an opcode byte and an operand of 0, 1 or 4 bytes (4-byte
// operands little-endian). Opcodes 60..255 are one-byte instructions without effect.

enum vmOpcode_t : uint8_t {
  OP_INVALID = 0,
  OP_NOP = 1,
  OP_BREAKPOINT = 2,
  OP_PROLOGUE = 3,
  OP_LEAVE = 4,
  OP_CALL = 5,
  OP_PUSH_SLOT = 6,
  OP_DROP = 7,
  OP_CONST = 8,
  OP_FRAME_ADDR = 9,
  OP_JUMP = 10,
  OP_BR_EQ = 11,
  OP_BR_NE = 12,
  OP_BR_LTS = 13,
  OP_BR_LES = 14,
  OP_BR_GTS = 15,
  OP_BR_GES = 16,
  OP_BR_LTU = 17,
  OP_BR_LEU = 18,
  OP_BR_GTU = 19,
  OP_BR_GEU = 20,
  OP_BR_EQF = 21,
  OP_BR_NEF = 22,
  OP_BR_LTF = 23,
  OP_BR_LEF = 24,
  OP_BR_GTF = 25,
  OP_BR_GEF = 26,
  OP_READ8 = 27,
  OP_READ16 = 28,
  OP_READ32 = 29,
  OP_WRITE8 = 30,
  OP_WRITE16 = 31,
  OP_WRITE32 = 32,
  OP_PUT_ARG = 33,
  OP_BLOCK_COPY = 34,
  OP_EXTEND8 = 35,
  OP_EXTEND16 = 36,
  OP_INEG = 37,
  OP_IADD = 38,
  OP_ISUB = 39,
  OP_SDIV = 40,
  OP_UDIV = 41,
  OP_SMOD = 42,
  OP_UMOD = 43,
  OP_SMUL = 44,
  OP_UMUL = 45,
  OP_AND = 46,
  OP_OR = 47,
  OP_XOR = 48,
  OP_NOT = 49,
  OP_SHL = 50,
  OP_SAR = 51,
  OP_SHR = 52,
  OP_FNEG = 53,
  OP_FADD = 54,
  OP_FSUB = 55,
  OP_FDIV = 56,
  OP_FMUL = 57,
  OP_ITOF = 58,
  OP_FTOI = 59,
};

inline constexpr int32_t VM_OPCODE_COUNT = 60;

struct vmOpcodeInfo_t {
  const char* mnemonic;  // the assembler's name: lower case, without "OP_"
  int32_t operandBytes;  // 0, 1 or 4
};

// Row n describes opcode n.
inline constexpr auto vmOpcodeInfo = std::to_array<vmOpcodeInfo_t>({
    {"invalid", 0},    {"nop", 0},        {"breakpoint", 0}, {"prologue", 4},   {"leave", 4},
    {"call", 0},       {"push_slot", 0},  {"drop", 0},       {"const", 4},      {"frame_addr", 4},
    {"jump", 0},       {"br_eq", 4},      {"br_ne", 4},      {"br_lts", 4},     {"br_les", 4},
    {"br_gts", 4},     {"br_ges", 4},     {"br_ltu", 4},     {"br_leu", 4},     {"br_gtu", 4},
    {"br_geu", 4},     {"br_eqf", 4},     {"br_nef", 4},     {"br_ltf", 4},     {"br_lef", 4},
    {"br_gtf", 4},     {"br_gef", 4},     {"read8", 0},      {"read16", 0},     {"read32", 0},
    {"write8", 0},     {"write16", 0},    {"write32", 0},    {"put_arg", 1},    {"block_copy", 4},
    {"extend8", 0},    {"extend16", 0},   {"ineg", 0},       {"iadd", 0},       {"isub", 0},
    {"sdiv", 0},       {"udiv", 0},       {"smod", 0},       {"umod", 0},       {"smul", 0},
    {"umul", 0},       {"and", 0},        {"or", 0},         {"xor", 0},        {"not", 0},
    {"shl", 0},        {"sar", 0},        {"shr", 0},        {"fneg", 0},       {"fadd", 0},
    {"fsub", 0},       {"fdiv", 0},       {"fmul", 0},       {"itof", 0},       {"ftoi", 0},
});
static_assert(vmOpcodeInfo.size() == VM_OPCODE_COUNT, "one row per opcode");

// Operand bytes that follow an opcode byte (any value 0..255).
constexpr int32_t VM_OperandBytes(int32_t opcode) {
  return opcode >= 0 && opcode < VM_OPCODE_COUNT ? vmOpcodeInfo[static_cast<std::size_t>(opcode)].operandBytes : 0;
}

// Opcodes whose operand is an instruction number that the loader resolves.
constexpr bool VM_IsBranch(int32_t opcode) { return opcode >= OP_BR_EQ && opcode <= OP_BR_GEF; }

// ---- Call frames ----

// Words of the frame VM_Call writes below the module's stack pointer: the return
// position -1, the system-call number slot, the entry number and 12 arguments.
inline constexpr int32_t VM_CALL_FRAME_WORDS = 15;
inline constexpr int32_t VM_CALL_ARGS = 12;
// Words of the argument block a system-call handler may read: the number and up
// to 15 arguments (the widest block any caller builds).
inline constexpr int32_t VM_SYSCALL_BLOCK_WORDS = 16;
