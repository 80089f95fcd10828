// MD4 and MD5 exactly as their standards define them, the 32-bit MD4 block
// checksum and the MD5 fingerprint of a file. Words are read and written byte by
// byte, so the code is the same on big- and little-endian hosts. Calls the C
// library's memory functions and, for the file fingerprint, the file system's reads.
#include "core/digest.h"

#include <bit>
#include <cstdio>
#include <cstring>


namespace {

// Each byte is widened to uint32_t before its shift: left as a promoted int, a byte of 0x80 or
// more shifted by 24 would not fit. Bytes 01 02 03 04 give 0x04030201.
uint32_t readLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void writeLittle32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// Takes exactly 64 bytes, so callers must have a whole block there. The pointer needs no
// alignment, because the words are built from single bytes.
void readBlock(const uint8_t* bytes, uint32_t block[16]) {
  for (int i = 0; i < 16; i++) {
    block[i] = readLittle32(bytes + 4 * i);
  }
}

// ---- MD4 rounds ----------------------------------------------------------------

constexpr uint8_t md4Order[3][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
    {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15},
};
constexpr uint8_t md4Shift[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
// Round 0 adds nothing; its zero entry lets one expression serve all three rounds.
constexpr uint32_t md4Added[3] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u};

// ---- MD5 rounds ----------------------------------------------------------------

constexpr uint32_t md5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr uint8_t md5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

// ---- MD4 -----------------------------------------------------------------------

void Md4_Init(md4State_t* state) {
  state->words[0] = 0x67452301u;
  state->words[1] = 0xefcdab89u;
  state->words[2] = 0x98badcfeu;
  state->words[3] = 0x10325476u;
  state->count = 0;
}

void Md4_ProcessBlock(md4State_t* state, const uint32_t block[16]) {
  uint32_t a = state->words[0], b = state->words[1], c = state->words[2], d = state->words[3];
  for (int round = 0; round < 3; round++) {
    for (int step = 0; step < 16; step++) {
      uint32_t f;
      if (round == 0) {
        // Bitwise choice: where b has a 1 the bit comes from c, elsewhere from d.
        f = (b & c) | (~b & d);
      } else if (round == 1) {
        // Bitwise majority: a bit is set when at least two of b, c and d have it.
        f = (b & c) | (b & d) | (c & d);
      } else {
        f = b ^ c ^ d;
      }
      const uint32_t sum = a + f + block[md4Order[round][step]] + md4Added[round];
      // The rotated sum is the new word as it stands; MD5 also adds b at this point.
      const uint32_t turned = std::rotl(sum, md4Shift[round][step % 4]);
      // The four words take turns: the one just computed moves to b.
      a = d;
      // The moves must run in this order, since each one reads a word that the next overwrites.
      d = c;
      c = b;
      b = turned;
    }
  }
  // Adding to the old words, not replacing them, chains the blocks: each result depends on all
  // blocks before it.
  state->words[0] += a;
  state->words[1] += b;
  state->words[2] += c;
  state->words[3] += d;
}

void Md4_Finish(md4State_t* state, const uint8_t* remaining, uint32_t count) {
  uint32_t block[16];
  // Afterwards count is 0 to 63 and remaining points at the bytes that did not fill a block.
  while (count >= 64) {
    readBlock(remaining, block);
    Md4_ProcessBlock(state, block);
    state->count += 64;
    remaining += 64;
    count -= 64;
  }
  state->count += count;

  uint8_t tail[128] = {};
  // An empty message arrives with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (count > 0) {
    std::memcpy(tail, remaining, count);
  }
  tail[count] = 0x80;
  // The count is 32 bits wide: the high word of the bit length stays 0.
  const uint32_t bits = state->count * 8u;
  // The 0x80 byte and the 8 length bytes need 9 bytes after the data. With 55 left over, 55 + 9 =
  // 64 fits one block; with 56 a second is needed.
  const uint32_t tailSize = count < 56 ? 64 : 128;
  writeLittle32(tail + tailSize - 8, bits);
  for (uint32_t offset = 0; offset < tailSize; offset += 64) {
    readBlock(tail + offset, block);
    Md4_ProcessBlock(state, block);
  }
}

uint32_t Com_Md4Checksum(const void* buffer, int32_t length) {
  md4State_t state;
  Md4_Init(&state);
  // A negative length must not reach the cast, which would turn it into a huge unsigned count.
  if (length > 0) {
    Md4_Finish(&state, static_cast<const uint8_t*>(buffer), static_cast<uint32_t>(length));
  } else {
    Md4_Finish(&state, nullptr, 0);
  }
  uint8_t digest[16];
  for (int i = 0; i < 4; i++) {
    writeLittle32(digest + 4 * i, state.words[i]);
  }
  // Each word read in host order: every caller then applies the little-endian
  // reader, which makes the stored value the same on every host.
  uint32_t folded = 0;
  for (int i = 0; i < 4; i++) {
    uint32_t word;
    std::memcpy(&word, digest + 4 * i, sizeof(word));
    // Swapping bytes after the XOR equals swapping each word before it, so one swap of the folded
    // value is enough.
    folded ^= word;
  }
  return folded;
}

// ---- MD5 -----------------------------------------------------------------------

void Md5_Init(md5Context_t* context) {
  context->words[0] = 0x67452301u;
  context->words[1] = 0xefcdab89u;
  context->words[2] = 0x98badcfeu;
  context->words[3] = 0x10325476u;
  // A zero count also marks the buffer as empty, because Md5_Update derives the fill level from
  // it.
  context->bitCount = 0;
  std::memset(context->buffer, 0, sizeof(context->buffer));
}

void Md5_ProcessBlock(uint32_t words[4], const uint32_t block[16]) {
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
  for (int i = 0; i < 64; i++) {
    const int round = i / 16;
    uint32_t f;
    int index;
    if (round == 0) {
      f = (b & c) | (~b & d);
      index = i;
    } else if (round == 1) {
      f = (b & d) | (c & ~d);
      // The multipliers are odd, so every round uses each of the 16 words once. Here i = 16 gives
      // 81 % 16 = 1 and i = 17 gives 6.
      index = (5 * i + 1) % 16;
    } else if (round == 2) {
      f = b ^ c ^ d;
      index = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      index = (7 * i) % 16;
    }
    const uint32_t sum = a + f + block[index] + md5Sine[i];
    const uint32_t next = b + std::rotl(sum, md5Shift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
}

void Md5_Update(md5Context_t* context, const void* bytes, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(bytes);
  // Must be taken before the new length is added. After 70 bytes, bitCount is 560, and 70 & 63
  // leaves 6 bytes waiting.
  size_t buffered = static_cast<size_t>((context->bitCount >> 3) & 63);
  context->bitCount += static_cast<uint64_t>(length) << 3;
  uint32_t block[16];
  if (buffered > 0) {
    const size_t room = 64 - buffered;
    // Input that exactly fills the room goes on to be processed, so the buffer never stays full
    // between calls.
    if (length < room) {
      if (length > 0) {
        std::memcpy(context->buffer + buffered, input, length);
      }
      return;
    }
    std::memcpy(context->buffer + buffered, input, room);
    readBlock(context->buffer, block);
    Md5_ProcessBlock(context->words, block);
    input += room;
    length -= room;
  }
  while (length >= 64) {
    readBlock(input, block);
    Md5_ProcessBlock(context->words, block);
    input += 64;
    length -= 64;
  }
  // Any earlier buffered bytes have been consumed by now, so the remainder, at most 63 bytes,
  // starts at the front.
  if (length > 0) {
    std::memcpy(context->buffer, input, length);
  }
}

void Md5_Final(md5Context_t* context, uint8_t digest[16]) {
  // Saved first, because feeding the padding through Md5_Update raises bitCount, and the digest
  // must hold the message's own length.
  const uint64_t bits = context->bitCount;
  const size_t buffered = static_cast<size_t>((bits >> 3) & 63);
  uint8_t padding[64] = {0x80};
  // Pads until 56 bytes are in the block: 10 buffered need 46, while 56 buffered need 64, the most
  // possible and the size of the array.
  Md5_Update(context, padding, buffered < 56 ? 56 - buffered : 120 - buffered);
  uint8_t length[8];
  writeLittle32(length, static_cast<uint32_t>(bits));
  writeLittle32(length + 4, static_cast<uint32_t>(bits >> 32));
  // These 8 bytes complete the block, so this call processes it and leaves the final words in the
  // context.
  Md5_Update(context, length, sizeof(length));
  for (int i = 0; i < 4; i++) {
    writeLittle32(digest + 4 * i, context->words[i]);
  }
}
