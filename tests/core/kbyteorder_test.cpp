// Byte-order helpers: every case starts from explicit bytes, so the same test
// proves the little-endian host's paths here and the big-endian ones on ppc.
#include "core/kbyteorder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

constexpr bool kHostIsLittle = std::endian::native == std::endian::little;

template <typename T>
T hostValueOf(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// Compile-time use, as the hot paths rely on it.
static_assert(K_ByteSwap32(K_ByteSwap32(0x12345678)) == 0x12345678);
static_assert(K_NoSwap16(K_NoSwap16(static_cast<int16_t>(0x1234))) == 0x1234);

}  // namespace

TEST(KByteOrder, SixteenBitReadersDecodeTheirOrderAndSignExtend) {
  const unsigned char bytes[2] = {0x34, 0x82};
  const int16_t raw = hostValueOf<int16_t>(bytes);
  // Little-endian 0x8234 and big-endian 0x3482.
  EXPECT_EQ(static_cast<int32_t>(K_ByteSwap16(raw)), static_cast<int32_t>(0x8234) - 65536);
  EXPECT_EQ(static_cast<int32_t>(K_NoSwap16(raw)), 0x3482);
  // Exactly one group is the identity: the one matching the host.
  EXPECT_EQ(K_ByteSwap16(raw) == raw, kHostIsLittle);
  EXPECT_EQ(K_NoSwap16(raw) == raw, !kHostIsLittle);
}

TEST(KByteOrder, ThirtyTwoBitReadersDecodeTheirOrder) {
  const unsigned char bytes[4] = {0x01, 0x02, 0x03, 0xF4};
  const int32_t raw = hostValueOf<int32_t>(bytes);
  EXPECT_EQ(static_cast<uint32_t>(K_ByteSwap32(raw)), 0xF4030201u);
  EXPECT_EQ(static_cast<uint32_t>(K_NoSwap32(raw)), 0x010203F4u);
  EXPECT_EQ(K_ByteSwap32(raw) == raw, kHostIsLittle);
  EXPECT_EQ(K_NoSwap32(raw) == raw, !kHostIsLittle);
}

TEST(KByteOrder, SixtyFourBitReadersDecodeTheirOrder) {
  const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(static_cast<uint64_t>(K_ByteSwap64(bytes)), 0x8807060504030201ull);
  EXPECT_EQ(static_cast<uint64_t>(K_NoSwap64(bytes)), 0x0102030405060788ull);
  const int64_t raw = hostValueOf<int64_t>(bytes);
  EXPECT_EQ(K_ByteSwap64(bytes) == raw, kHostIsLittle);
  EXPECT_EQ(K_NoSwap64(bytes) == raw, !kHostIsLittle);
}

TEST(KByteOrder, FloatReadersDecodeTheirOrder) {
  // -1.5f is 0xBFC00000.
  const unsigned char little[4] = {0x00, 0x00, 0xC0, 0xBF};
  const unsigned char big[4] = {0xBF, 0xC0, 0x00, 0x00};
  EXPECT_EQ(K_ByteSwapFloat(little), -1.5f);
  EXPECT_EQ(K_NoSwapFloat(big), -1.5f);
  // Bits compared, so no byte pattern can hide as NaN.
  const uint32_t hostBits = hostValueOf<uint32_t>(big);
  EXPECT_EQ(std::bit_cast<uint32_t>(K_ByteSwapFloat(big)) == hostBits, kHostIsLittle);
  EXPECT_EQ(std::bit_cast<uint32_t>(K_NoSwapFloat(big)) == hostBits, !kHostIsLittle);
}

TEST(KByteOrder, CopyByteSwappedStoresLittleEndian) {
  const int16_t value16 = 0x1234;
  unsigned char out16[2] = {};
  K_CopyByteSwapped16(out16, &value16);
  EXPECT_EQ(out16[0], 0x34);
  EXPECT_EQ(out16[1], 0x12);
  EXPECT_EQ(K_ByteSwap16(hostValueOf<int16_t>(out16)), value16);

  const int32_t value32 = 0x0A0B0C0D;
  unsigned char out32[4] = {};
  K_CopyByteSwapped32(out32, &value32);
  const unsigned char expected32[4] = {0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(std::memcmp(out32, expected32, 4), 0);
  EXPECT_EQ(K_ByteSwap32(hostValueOf<int32_t>(out32)), value32);
  // A plain copy exactly where the host is little-endian.
  EXPECT_EQ(std::memcmp(out32, &value32, 4) == 0, kHostIsLittle);
}

TEST(KByteOrder, CopyByteSwappedWorksOnUnalignedBytes) {
  unsigned char source[7] = {0, 0x11, 0x22, 0x33, 0x44, 0, 0};
  unsigned char dest[7] = {};
  K_CopyByteSwapped32(dest + 3, source + 1);
  const int32_t host = hostValueOf<int32_t>(source + 1);
  EXPECT_EQ(K_ByteSwap32(hostValueOf<int32_t>(dest + 3)), host);
  EXPECT_EQ(dest[0] | dest[1] | dest[2], 0);
}
