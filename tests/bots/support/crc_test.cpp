// CRC-16 (CCITT-FALSE).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support_internal.h"

namespace {

// Checks whole-block and piecewise CRC against 0x29B1, the standard check value for "123456789"; a
// zero or negative length leaves the start value 0xFFFF.
TEST(Crc16, IsCcittFalse) {
  EXPECT_EQ(Crc16_Block("123456789", 9), 0x29B1);
  EXPECT_EQ(Crc16_Block("", 0), 0xFFFF);
  EXPECT_EQ(Crc16_Block("x", -3), 0xFFFF);
  uint16_t crc;
  Crc16_Init(&crc);
  Crc16_ContinueBlock(&crc, "1234", 4);
  Crc16_Update(&crc, '5');
  Crc16_ContinueBlock(&crc, "6789", 4);
  Crc16_ContinueBlock(&crc, "ignored", 0);
  EXPECT_EQ(Crc16_Value(crc), 0x29B1);
}

}  // namespace
