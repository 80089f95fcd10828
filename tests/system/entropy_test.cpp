// The system layer's random source.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "system/system.h"

namespace {

TEST(SysReadEntropy, FillsTheWholeBuffer) {
  // Two 4 KiB draws that are all zero, or equal, would mean the bytes never came.
  std::array<uint8_t, 4096> first{};
  std::array<uint8_t, 4096> second{};
  ASSERT_TRUE(Sys_ReadEntropy(first.data(), static_cast<int32_t>(first.size())));
  ASSERT_TRUE(Sys_ReadEntropy(second.data(), static_cast<int32_t>(second.size())));
  EXPECT_NE(first, second);
  int32_t zeros = 0;
  for (const uint8_t b : first) {
    zeros += b == 0;
  }
  EXPECT_LT(zeros, 100);  // about 16 expected
}

TEST(SysReadEntropy, ZeroBytesSucceedAndANegativeCountFails) {
  uint8_t byte = 0x5a;
  EXPECT_TRUE(Sys_ReadEntropy(&byte, 0));
  EXPECT_EQ(byte, 0x5a);
  EXPECT_FALSE(Sys_ReadEntropy(&byte, -1));
}

}  // namespace
