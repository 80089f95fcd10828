// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, most significant bit first,
// no final exclusive-or) for the route cache's area and cluster checks.
// Calls nothing.
#include <array>

#include "support_internal.h"

namespace {

constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i << 8;
    for (int32_t bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> crcTable = makeTable();
static_assert(crcTable[1] == 0x1021);

}  // namespace

void Crc16_Init(uint16_t* crc) { *crc = 0xFFFF; }

void Crc16_Update(uint16_t* crc, uint8_t byte) {
  *crc = static_cast<uint16_t>((*crc << 8) ^ crcTable[((*crc >> 8) ^ byte) & 0xFF]);
}

void Crc16_ContinueBlock(uint16_t* crc, const void* data, int32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < length; i++) {
    Crc16_Update(crc, bytes[i]);
  }
}

uint16_t Crc16_Value(uint16_t crc) { return crc; }

uint16_t Crc16_Block(const void* data, int32_t length) {
  uint16_t crc;
  Crc16_Init(&crc);
  Crc16_ContinueBlock(&crc, data, length);
  return Crc16_Value(crc);
}
