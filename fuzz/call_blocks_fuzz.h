// The module-call targets read their calls from the input the same way: 64-byte blocks
// of sixteen little-endian words, the first the call number taken modulo a count the
// target chooses (so both the table's end and the numbers past it are reached).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/kbyteorder.h"
#include "vm/vm.h"

inline constexpr size_t CALL_BLOCK_BYTES = 4 * VM_SYSCALL_BLOCK_WORDS;

inline void readCallBlock(const uint8_t* bytes, uint32_t callNumbers, int32_t block[VM_SYSCALL_BLOCK_WORDS]) {
  for (int32_t i = 0; i < VM_SYSCALL_BLOCK_WORDS; i++) {
    int32_t word;
    std::memcpy(&word, bytes + 4 * i, 4);
    block[i] = K_ByteSwap32(word);
  }
  block[0] = static_cast<int32_t>(static_cast<uint32_t>(block[0]) % callNumbers);
}
