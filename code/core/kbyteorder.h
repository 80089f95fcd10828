// Byte-order helpers for file, wire and module data. Files and network data are
// little-endian unless a format says otherwise. The host order is fixed at
// compile time, so every helper is a plain copy or one byte-reverse instruction.
// Calls nothing but the compiler's byte-swap builtins.
//
//   little-endian reader/writer: K_ByteSwap16/32/64/Float  (reverse only on a big-endian host)
//   big-endian reader/writer:    K_NoSwap16/32/64/Float    (reverse only on a little-endian host)
//   little-endian store:         K_CopyByteSwapped16/32    (reversed copy on a big-endian host)
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::big || std::endian::native == std::endian::little,
              "mixed-endian hosts are not supported");

namespace kbyteorder_detail {
constexpr bool kHostIsBig = std::endian::native == std::endian::big;

constexpr int16_t reverse16(int16_t v) {
  return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v)));
}
constexpr int32_t reverse32(int32_t v) {
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
}
constexpr int64_t reverse64(int64_t v) {
  return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v)));
}
}  // namespace kbyteorder_detail

// ---- Little-endian reader/writer: converts between host order and little-endian.
// A value read from little-endian data as host bytes comes out in host order, and
// a host value goes in to be stored little-endian. Identity on a little-endian host.

// Little-endian reader of a 16-bit value; the result is sign-extended.
constexpr int16_t K_ByteSwap16(int16_t v) {
  return kbyteorder_detail::kHostIsBig ? kbyteorder_detail::reverse16(v) : v;
}
// Little-endian reader of a 32-bit value.
constexpr int32_t K_ByteSwap32(int32_t v) {
  return kbyteorder_detail::kHostIsBig ? kbyteorder_detail::reverse32(v) : v;
}
// Little-endian reader: the 64-bit value whose little-endian bytes are at p (8 bytes).
inline int64_t K_ByteSwap64(const void* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof(v));
  return kbyteorder_detail::kHostIsBig ? kbyteorder_detail::reverse64(v) : v;
}
// Little-endian reader: the float whose little-endian bytes are at p (4 bytes).
inline float K_ByteSwapFloat(const void* p) {
  int32_t bits;
  std::memcpy(&bits, p, sizeof(bits));
  return std::bit_cast<float>(K_ByteSwap32(bits));
}

// ---- Big-endian reader/writer: converts between host order and big-endian.
// Identity on a big-endian host.

// Big-endian reader of a 16-bit value; the result is sign-extended.
constexpr int16_t K_NoSwap16(int16_t v) {
  return kbyteorder_detail::kHostIsBig ? v : kbyteorder_detail::reverse16(v);
}
// Big-endian reader of a 32-bit value.
constexpr int32_t K_NoSwap32(int32_t v) {
  return kbyteorder_detail::kHostIsBig ? v : kbyteorder_detail::reverse32(v);
}
// Big-endian reader: the 64-bit value whose big-endian bytes are at p (8 bytes).
inline int64_t K_NoSwap64(const void* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof(v));
  return kbyteorder_detail::kHostIsBig ? v : kbyteorder_detail::reverse64(v);
}
// Big-endian reader: the float whose big-endian bytes are at p (4 bytes).
inline float K_NoSwapFloat(const void* p) {
  int32_t bits;
  std::memcpy(&bits, p, sizeof(bits));
  return std::bit_cast<float>(K_NoSwap32(bits));
}

// ---- Little-endian store: copies a host-order value at src to dest (2 or 4
// bytes) in little-endian order: reversed on a big-endian host, a plain copy on
// a little-endian one. Read back with K_ByteSwap16/32.

inline void K_CopyByteSwapped16(void* dest, const void* src) {
  unsigned char bytes[2];
  std::memcpy(bytes, src, 2);
  if constexpr (kbyteorder_detail::kHostIsBig) {
    const unsigned char swapped[2] = {bytes[1], bytes[0]};
    std::memcpy(dest, swapped, 2);
  } else {
    std::memcpy(dest, bytes, 2);
  }
}

inline void K_CopyByteSwapped32(void* dest, const void* src) {
  unsigned char bytes[4];
  std::memcpy(bytes, src, 4);
  if constexpr (kbyteorder_detail::kHostIsBig) {
    const unsigned char swapped[4] = {bytes[3], bytes[2], bytes[1], bytes[0]};
    std::memcpy(dest, swapped, 4);
  } else {
    std::memcpy(dest, bytes, 4);
  }
}
