// Message buffers: raw and coded bits, the message code, typed readers and writers,
// texts, copies, overflow and hostile input.
#include "net/msg.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "core/common.h"
#include "net/huffman.h"
#include "support/engine_output.h"

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;
using corvane_test::SpacedClock;

namespace {

int32_t bitAt(const uint8_t* buffer, int32_t k) { return (buffer[k >> 3] >> (k & 7)) & 1; }

// Bits one message code word takes, found by coding it alone.
int32_t codeLength(int32_t symbol) {
  uint8_t data[16];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteBits(&msg, symbol, 8);
  return msg.bitOffset;
}

// The bytes the written bits touch (size also counts the byte the next bit goes to).
std::vector<uint8_t> bytesOf(const msg_t& msg) {
  const int32_t used = msg.rawMode ? msg.size : (msg.bitOffset + 7) / 8;
  return std::vector<uint8_t>(msg.buffer, msg.buffer + used);
}

}  // namespace

// ---- The message code ----

TEST(MsgCode, FrequencyTableIsTheWireTable) {
  int64_t sum = 0;
  int32_t lowest = msgSymbolFrequencies[0];
  for (int32_t count : msgSymbolFrequencies) {
    sum += count;
    lowest = std::min(lowest, count);
  }
  EXPECT_EQ(sum, 1053340);
  EXPECT_EQ(lowest, 740);
  EXPECT_EQ(msgSymbolFrequencies[0], 250315);
  EXPECT_EQ(msgSymbolFrequencies[128], 23243);
  EXPECT_EQ(msgSymbolFrequencies[247], 740);
  EXPECT_EQ(msgSymbolFrequencies[255], 13504);
  for (int32_t n = 1; n <= 32; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(static_cast<uint32_t>(msgBitMasks[n - 1]), n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u);
  }
}

// The adaptive coder keeps its tree a Huffman tree of the counts it has seen, so
// the seeded message code must cost exactly what an optimal code for the table
// costs, and its code words must fill the code space (Kraft sum 1 with the escape).
TEST(MsgCode, IsAnOptimalCompletePrefixCodeOfTheTable) {
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> heap;
  for (int32_t count : msgSymbolFrequencies) {
    heap.push(count);
  }
  heap.push(0);  // the escape symbol
  int64_t optimal = 0;
  while (heap.size() > 1) {
    const int64_t a = heap.top();
    heap.pop();
    const int64_t b = heap.top();
    heap.pop();
    optimal += a + b;
    heap.push(a + b);
  }
  int64_t cost = 0;
  uint64_t kraft = 0;  // in units of 2^-32
  for (int32_t s = 0; s < 256; ++s) {
    const int32_t length = codeLength(s);
    ASSERT_GE(length, 1);
    ASSERT_LE(length, 32);
    cost += static_cast<int64_t>(length) * msgSymbolFrequencies[s];
    kraft += uint64_t{1} << (32 - length);
  }
  EXPECT_EQ(cost, optimal);
  EXPECT_EQ(optimal, 6641148);
  // The escape symbol takes the rest of the space: the deepest word, 11 bits.
  EXPECT_EQ((uint64_t{1} << 32) - kraft, uint64_t{1} << (32 - 11));
}

// Pinned bytes: the message code and the coded writers must give these on every
// host, or peers stop understanding each other.
TEST(MsgCode, GoldenBitstreamOfTheCodedWriters) {
  // Building the code again (as a restart may) gives the same code.
  MSG_SeedHuffmanCoders();
  uint8_t data[64];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteUint8(&msg, 0);
  MSG_WriteUint8(&msg, 255);
  MSG_WriteInt16(&msg, 0x1234);
  MSG_WriteInt32(&msg, 0x7F00FF01);
  MSG_WriteBits(&msg, 5, 3);
  MSG_WriteString(&msg, "hi%");
  MSG_WriteFloat32(&msg, 1.0f);
  MSG_WriteAngleInt16(&msg, 90.0f);
  MSG_WriteOneBit(&msg, 1);
  const std::vector<uint8_t> expected = {0x92, 0x53, 0xF0, 0x37, 0x69, 0xB9, 0x1C,
                                          0x0A, 0x7D, 0xF5, 0x9B, 0xCF, 0xE7};
  EXPECT_EQ(bytesOf(msg), expected);
  EXPECT_EQ(msg.bitOffset, 104);

  MSG_RewindForReading(&msg);
  EXPECT_EQ(MSG_ReadUint8(&msg), 0);
  EXPECT_EQ(MSG_ReadUint8(&msg), 255);
  EXPECT_EQ(MSG_ReadInt16(&msg), 0x1234);
  EXPECT_EQ(MSG_ReadInt32(&msg), 0x7F00FF01);
  EXPECT_EQ(MSG_ReadBitField(&msg, 3), 5);
  EXPECT_STREQ(MSG_ReadText(&msg), "hi.");
  EXPECT_EQ(MSG_ReadFloat32(&msg), 1.0f);
  EXPECT_EQ(MSG_ReadAngleInt16(&msg), 90.0f);
  EXPECT_EQ(MSG_ReadOneBit(&msg), 1);
  EXPECT_LE(msg.readOffset, msg.size);
}

TEST(MsgCode, GoldenCodeWordsOfChosenSymbols) {
  struct wordCase_t {
    int32_t symbol;
    std::vector<int32_t> bits;  // in stream order
  };
  const wordCase_t cases[] = {
      {0, {0, 1}},
      {1, {1, 1, 0, 1, 1}},
      {7, {1, 1, 1, 1, 1, 1}},
      {32, {1, 1, 1, 0, 1, 1}},
      {97, {0, 0, 1, 1, 1, 1, 0, 0}},
      {128, {1, 1, 1, 1, 1, 0}},
      {255, {0, 0, 1, 0, 0, 1}},
  };
  for (const wordCase_t& c : cases) {
    SCOPED_TRACE(c.symbol);
    uint8_t data[8] = {};
    msg_t msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    MSG_WriteBits(&msg, c.symbol, 8);
    ASSERT_EQ(msg.bitOffset, static_cast<int32_t>(c.bits.size()));
    for (size_t k = 0; k < c.bits.size(); ++k) {
      EXPECT_EQ(bitAt(data, static_cast<int32_t>(k)), c.bits[k]) << "bit " << k;
    }
  }
}

// ---- Coded bits ----

TEST(MsgBits, NarrowWritesAreRawBitsWithoutSymbols) {
  uint8_t data[8] = {};
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteBits(&msg, 1, 1);  // start off a byte boundary
  MSG_WriteBits(&msg, 5, 3);
  EXPECT_EQ(msg.bitOffset, 4);
  EXPECT_EQ(bitAt(data, 1), 1);
  EXPECT_EQ(bitAt(data, 2), 0);
  EXPECT_EQ(bitAt(data, 3), 1);
  EXPECT_EQ(msg.size, 4 / 8 + 1);

  // From empty to bitOffset 8 by single bits: size counts the next byte too.
  MSG_InitBuffer(&msg, data, sizeof(data));
  for (int32_t i = 0; i < 8; ++i) {
    MSG_WriteOneBit(&msg, i & 1);
  }
  EXPECT_EQ(msg.bitOffset, 8);
  EXPECT_EQ(msg.size, 2);
}

TEST(MsgBits, WideWritesAreLowBitsThenSymbolsLowestFirst) {
  struct splitCase_t {
    int32_t width;
    uint32_t value;
  };
  const splitCase_t cases[] = {{16, 0xBEEF}, {12, 0xABC}, {32, 0x89ABCDEF}, {19, 0x5A5A5}, {8, 0x80}};
  for (const splitCase_t& c : cases) {
    SCOPED_TRACE(c.width);
    uint8_t whole[16] = {};
    uint8_t split[16] = {};
    msg_t a;
    msg_t b;
    MSG_InitBuffer(&a, whole, sizeof(whole));
    MSG_InitBuffer(&b, split, sizeof(split));
    MSG_WriteBits(&a, static_cast<int32_t>(c.value), c.width);
    const int32_t r = c.width % 8;
    uint32_t v = c.value;
    if (r) {
      for (int32_t i = 0; i < r; ++i) {
        MSG_WriteOneBit(&b, (v >> i) & 1);
      }
      v >>= r;
    }
    for (int32_t k = r; k < c.width; k += 8) {
      MSG_WriteOctet(&b, static_cast<int32_t>(v & 255));
      v >>= 8;
    }
    EXPECT_EQ(a.bitOffset, b.bitOffset);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(bytesOf(a), bytesOf(b));
  }
}

TEST(MsgBits, RoundTripsEveryWidth) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(8192);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), static_cast<int32_t>(data.size()));
  struct written_t {
    int32_t bits;
    int32_t value;
  };
  std::vector<written_t> written;
  for (int32_t round = 0; round < 20; ++round) {
    for (int32_t bits = -31; bits <= 32; ++bits) {
      if (bits == 0) {
        continue;
      }
      const int32_t value = static_cast<int32_t>(rng());
      MSG_WriteBits(&msg, value, bits);
      written.push_back({bits, value});
    }
  }
  ASSERT_FALSE(msg.hasOverflowed);
  MSG_RewindForReading(&msg);
  for (const written_t& w : written) {
    const int32_t width = std::abs(w.bits);
    const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    uint32_t expected = static_cast<uint32_t>(w.value) & mask;
    if (w.bits < 0 && ((expected >> (width - 1)) & 1)) {
      expected |= ~mask;
    }
    ASSERT_EQ(static_cast<uint32_t>(MSG_ReadBitField(&msg, w.bits)), expected) << "bits " << w.bits;
  }
  EXPECT_LE(msg.readOffset, msg.size);
}

TEST(MsgBits, SignedReadsExtendAndUnsignedDoNot) {
  uint8_t data[16];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteBits(&msg, 0xFFFE, 16);
  MSG_WriteBits(&msg, 0xFFFE, 16);
  MSG_RewindForReading(&msg);
  EXPECT_EQ(MSG_ReadBitField(&msg, -16), -2);
  EXPECT_EQ(MSG_ReadBitField(&msg, 16), 65534);
}

TEST(MsgBits, ReadsPastTheEndFailAndStayFailed) {
  uint8_t data[16];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteUint8(&msg, 7);
  MSG_RewindForReading(&msg);
  EXPECT_EQ(MSG_ReadUint8(&msg), 7);
  // The padding of the last byte may still hold a short word or two.
  int32_t reads = 0;
  while (MSG_ReadUint8(&msg) != -1) {
    ASSERT_LT(++reads, 8);
  }
  EXPECT_EQ(msg.readOffset, msg.size + 1);
  EXPECT_EQ(MSG_ReadUint8(&msg), -1);
  EXPECT_EQ(msg.readOffset, msg.size + 1);
  EXPECT_EQ(MSG_ReadBitField(&msg, 1), 0);
  EXPECT_EQ(MSG_ReadOneBit(&msg), 0);
  EXPECT_EQ(MSG_ReadInt8(&msg), -1);
  EXPECT_EQ(MSG_ReadInt16(&msg), -1);
  EXPECT_EQ(MSG_ReadInt32(&msg), -1);
  EXPECT_EQ(MSG_ReadFloat32(&msg), -1.0f);
  EXPECT_EQ(MSG_ReadAngleInt16(&msg), -360.0f / 65536.0f);
  EXPECT_EQ(msg.readOffset, msg.size + 1);
}

TEST(MsgBits, BadWidthsAreDropErrors) {
  uint8_t data[16];
  msg_t msg;
  for (int32_t bits : {0, -32, 33, 100}) {
    SCOPED_TRACE(bits);
    MSG_InitBuffer(&msg, data, sizeof(data));
    EXPECT_EQ(DropTextOf([&] { MSG_WriteBits(&msg, 1, bits); }), "MSG_WriteBits: bad bits " + std::to_string(bits));
  }
  MSG_InitBuffer(&msg, data, sizeof(data));
  EXPECT_EQ(DropTextOf([&] { MSG_ReadBitField(&msg, 40); }), "can't read 40 bits");
}

// The escape symbol is part of the code but no writer sends it; a message that
// holds it is corrupt and reads as past its end instead of giving 256.
// Data of 4 bytes is read word by word, data of 16 from one 8-byte window: both
// must see the escape.
TEST(MsgBits, EscapeSymbolInAMessageFailsTheRead) {
  for (int32_t size : {4, 16}) {
    SCOPED_TRACE(size);
    int32_t escapes = 0;
    for (int32_t pattern = 0; pattern < 2048; ++pattern) {
      uint8_t data[16] = {static_cast<uint8_t>(pattern), static_cast<uint8_t>(pattern >> 8)};
      msg_t msg;
      MSG_InitBuffer(&msg, data, sizeof(data));
      msg.size = size;
      const int32_t value = MSG_ReadBitField(&msg, 8);
      if (msg.readOffset > msg.size) {
        ++escapes;
        EXPECT_EQ(value, 0);
        EXPECT_EQ(msg.bitOffset, 11);
      } else {
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 255);
      }
    }
    // The escape word is the one 11-bit word of the code.
    EXPECT_EQ(escapes, 1);
  }
}

// Reads far from the end take the whole field from one window, reads near it go
// word by word; the same data must give the same values and cursors either way.
TEST(MsgBits, ReadsNearTheEndMatchReadsFarFromIt) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(512);
  msg_t written;
  MSG_InitBuffer(&written, data.data(), static_cast<int32_t>(data.size()));
  std::vector<int32_t> widths;
  while (written.bitOffset < 8 * 400) {
    int32_t bits = static_cast<int32_t>(rng() % 64) - 31;
    bits = bits == 0 ? 32 : bits;
    MSG_WriteBits(&written, static_cast<int32_t>(rng()), bits);
    widths.push_back(bits);
  }
  // Every field read at its place, from data cut to end a few bytes after it.
  msg_t far = written;
  MSG_RewindForReading(&far);
  for (size_t i = 0; i < widths.size(); ++i) {
    const int32_t start = far.bitOffset;
    const int32_t value = MSG_ReadBitField(&far, widths[i]);
    for (int32_t spare : {0, 1, 3, 7}) {
      msg_t near = written;
      MSG_RewindForReading(&near);
      near.bitOffset = start;
      near.size = std::min(written.size, far.bitOffset / 8 + 1 + spare);
      ASSERT_EQ(MSG_ReadBitField(&near, widths[i]), value) << "field " << i << " spare " << spare;
      ASSERT_EQ(near.bitOffset, far.bitOffset);
      ASSERT_EQ(near.readOffset, far.readOffset);
    }
  }
  EXPECT_LE(far.readOffset, far.size);
}

// ---- Overflow ----

TEST(MsgOverflow, FailedWriteKeepsSizeAndLaterWritesChangeNothing) {
  uint8_t data[4] = {};
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteBits(&msg, 0x12345678, 32);  // more bits than the 4 bytes hold
  ASSERT_TRUE(msg.hasOverflowed);
  EXPECT_EQ(msg.size, 0);
  uint8_t before[4];
  std::memcpy(before, data, sizeof(data));
  MSG_WriteOneBit(&msg, 1);
  MSG_WriteUint8(&msg, 0);
  EXPECT_EQ(std::memcmp(before, data, sizeof(data)), 0);
  EXPECT_EQ(msg.size, 0);
}

// Whatever is written, size never claims more than the storage, no bit lands
// outside it, and everything accepted before the overflow reads back.
TEST(MsgOverflow, SizeNeverExceedsTheStorage) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t storage = 1; storage <= 40; ++storage) {
    for (int32_t round = 0; round < 30; ++round) {
      SCOPED_TRACE(storage);
      std::vector<uint8_t> block(storage + 8, 0xA5);
      msg_t msg;
      MSG_InitBuffer(&msg, block.data(), storage);
      struct written_t {
        int32_t bits;
        int32_t value;
      };
      std::vector<written_t> accepted;
      while (!msg.hasOverflowed) {
        const int32_t bits = 1 + static_cast<int32_t>(rng() % (round < 10 ? 1 : 32));
        const int32_t value = static_cast<int32_t>(rng());
        MSG_WriteBits(&msg, value, bits);
        ASSERT_LE(msg.size, msg.maxsize);
        if (!msg.hasOverflowed) {
          accepted.push_back({bits, value});
        }
      }
      for (int32_t i = storage; i < storage + 8; ++i) {
        ASSERT_EQ(block[i], 0xA5) << "byte " << i << " past the storage";
      }
      MSG_RewindForReading(&msg);
      for (const written_t& w : accepted) {
        const uint32_t mask = w.bits == 32 ? 0xFFFFFFFFu : (1u << w.bits) - 1;
        ASSERT_EQ(static_cast<uint32_t>(MSG_ReadBitField(&msg, w.bits)), static_cast<uint32_t>(w.value) & mask);
      }
      ASSERT_LE(msg.readOffset, msg.size);
    }
  }
}

// A write ending on the storage's very last bit would leave size one byte past
// the storage; it counts as not fitting.
TEST(MsgOverflow, EndingOnTheLastBitCountsAsNotFitting) {
  uint8_t data[2];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  for (int32_t i = 0; i < 15; ++i) {
    MSG_WriteOneBit(&msg, 1);
  }
  EXPECT_FALSE(msg.hasOverflowed);
  EXPECT_EQ(msg.size, 2);
  MSG_WriteOneBit(&msg, 1);
  EXPECT_TRUE(msg.hasOverflowed);
  EXPECT_EQ(msg.size, 2);
}

// Far from the end of the storage a write is one word store, near it bytes one by
// one, and a run of raw bits stands for as many one-bit writes: all leave the same
// bytes, garbage above the cursor included, and nothing after the bytes they reach.
TEST(MsgBits, WordStoresLeaveTheBytesThatByteStoresAndSingleBitsDo) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  struct write_t {
    bool raw;  // MSG_WriteRawBits, else MSG_WriteBits
    int32_t bits;
    uint32_t value;
  };
  for (int32_t round = 0; round < 300; ++round) {
    std::vector<write_t> writes;
    const int32_t count = 1 + static_cast<int32_t>(rng() % 24);
    for (int32_t i = 0; i < count; ++i) {
      const bool raw = rng() % 2 == 0;
      writes.push_back({raw, 1 + static_cast<int32_t>(rng() % 32), static_cast<uint32_t>(rng())});
    }
    std::vector<uint8_t> garbage(256);
    for (uint8_t& b : garbage) {
      b = static_cast<uint8_t>(rng());
    }
    // A byte the writer starts is cleared: the garbage sits only past the cursor.
    std::vector<uint8_t> far = garbage;
    msg_t wide;
    MSG_InitBuffer(&wide, far.data(), static_cast<int32_t>(far.size()));
    for (const write_t& w : writes) {
      if (w.raw) {
        MSG_WriteRawBits(&wide, w.value, w.bits);
      } else {
        MSG_WriteBits(&wide, static_cast<int32_t>(w.value), w.bits);
      }
    }
    ASSERT_FALSE(wide.hasOverflowed);
    const int32_t end = wide.bitOffset;
    for (size_t i = static_cast<size_t>((end + 7) / 8); i < far.size(); ++i) {
      ASSERT_EQ(far[i], garbage[i]) << "byte " << i << " past the written bits";
    }
    std::vector<uint8_t> near = garbage;
    msg_t tight;
    MSG_InitBuffer(&tight, near.data(), end / 8 + 2);
    for (const write_t& w : writes) {
      if (w.raw) {
        for (int32_t i = 0; i < w.bits; ++i) {
          MSG_WriteOneBit(&tight, static_cast<int32_t>((w.value >> i) & 1u));
        }
      } else {
        MSG_WriteBits(&tight, static_cast<int32_t>(w.value), w.bits);
      }
    }
    ASSERT_FALSE(tight.hasOverflowed);
    EXPECT_EQ(tight.bitOffset, end);
    EXPECT_EQ(tight.size, wide.size);
    EXPECT_EQ(std::memcmp(near.data(), far.data(), static_cast<size_t>(tight.maxsize)), 0) << "round " << round;
  }
}

// A string of bits copied from another message lands as the same bits one at a
// time would: at every start offset, over garbage, and where it runs into the end.
TEST(MsgBits, BitStringsAreTheirBitsOneAtATime) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 200; ++round) {
    const int32_t count = 1 + static_cast<int32_t>(rng() % 300);
    std::vector<uint8_t> source((count + 7) / 8 + 8);
    for (uint8_t& b : source) {
      b = static_cast<uint8_t>(rng());
    }
    const int32_t start = static_cast<int32_t>(rng() % 40);
    // Room for all of it, exactly up to it, or short of it.
    const int32_t storage = (start + count) / 8 + 1 + static_cast<int32_t>(rng() % 3) - 1;
    SCOPED_TRACE("count " + std::to_string(count) + " start " + std::to_string(start) + " storage " +
                 std::to_string(storage));
    std::vector<uint8_t> garbage(static_cast<size_t>(storage) + 8);
    for (uint8_t& b : garbage) {
      b = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> copiedData = garbage;
    std::vector<uint8_t> bitData = garbage;
    msg_t copied;
    msg_t bits;
    MSG_InitBuffer(&copied, copiedData.data(), storage);
    MSG_InitBuffer(&bits, bitData.data(), storage);
    for (int32_t i = 0; i < start; ++i) {
      MSG_WriteOneBit(&copied, i & 1);
      MSG_WriteOneBit(&bits, i & 1);
    }
    MSG_WriteBitString(&copied, source.data(), count);
    for (int32_t i = 0; i < count; ++i) {
      MSG_WriteOneBit(&bits, (source[static_cast<size_t>(i / 8)] >> (i % 8)) & 1);
    }
    ASSERT_EQ(copied.hasOverflowed, bits.hasOverflowed);
    ASSERT_EQ(copied.bitOffset, bits.bitOffset);
    ASSERT_EQ(copied.size, bits.size);
    ASSERT_EQ(copiedData, bitData);
  }
}

TEST(MsgBits, RawBitRunsOverflowAsOneBitWritesDo) {
  for (int32_t start = 0; start <= 16; ++start) {
    SCOPED_TRACE(start);
    uint8_t runData[3] = {0x5A, 0x5A, 0x5A};
    uint8_t bitData[3] = {0x5A, 0x5A, 0x5A};
    msg_t run;
    msg_t bits;
    MSG_InitBuffer(&run, runData, 2);
    MSG_InitBuffer(&bits, bitData, 2);
    for (int32_t i = 0; i < start; ++i) {
      MSG_WriteOneBit(&run, 1);
      MSG_WriteOneBit(&bits, 1);
    }
    MSG_WriteRawBits(&run, 0x2D, 7);
    for (int32_t i = 0; i < 7; ++i) {
      MSG_WriteOneBit(&bits, (0x2D >> i) & 1);
    }
    EXPECT_EQ(run.hasOverflowed, bits.hasOverflowed);
    EXPECT_EQ(run.bitOffset, bits.bitOffset);
    EXPECT_EQ(run.size, bits.size);
    EXPECT_EQ(std::memcmp(runData, bitData, sizeof(runData)), 0);
  }
  uint8_t data[4];
  msg_t raw;
  MSG_InitOutOfBandBuffer(&raw, data, sizeof(data));
  EXPECT_NE(DropTextOf([&] { MSG_WriteRawBits(&raw, 1, 3); }), "<no drop>");
}

// ---- Raw mode ----

TEST(MsgRaw, ValuesAreLittleEndianBytes) {
  uint8_t data[16] = {};
  msg_t msg;
  MSG_InitOutOfBandBuffer(&msg, data, sizeof(data));
  MSG_WriteInt16(&msg, 0x1234);
  MSG_WriteInt32(&msg, static_cast<int32_t>(0xA1B2C3D4));
  MSG_WriteUint8(&msg, 0x99);
  MSG_WriteInt16(&msg, 0xFFFF);
  const std::vector<uint8_t> expected = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x99, 0xFF, 0xFF};
  EXPECT_EQ(bytesOf(msg), expected);
  EXPECT_EQ(msg.bitOffset, 72);

  MSG_RewindForRawReading(&msg);
  EXPECT_EQ(MSG_ReadBitField(&msg, 16), 0x1234);
  EXPECT_EQ(static_cast<uint32_t>(MSG_ReadInt32(&msg)), 0xA1B2C3D4u);
  EXPECT_EQ(MSG_ReadBitField(&msg, -8), static_cast<int8_t>(0x99));
  // 16-bit raw reads sign-extend whatever the request.
  const int32_t at = msg.readOffset;
  EXPECT_EQ(MSG_ReadBitField(&msg, 16), -1);
  msg.readOffset = at;
  EXPECT_EQ(MSG_ReadBitField(&msg, -16), -1);
  EXPECT_EQ(MSG_ReadUint8(&msg), -1);
  EXPECT_EQ(msg.readOffset, msg.size + 1);
}

TEST(MsgRaw, OnlyWholeByteWidthsAreAllowed) {
  uint8_t data[16];
  msg_t msg;
  MSG_InitOutOfBandBuffer(&msg, data, sizeof(data));
  EXPECT_EQ(DropTextOf([&] { MSG_WriteBits(&msg, 1, 12); }), "can't write 12 bits");
  EXPECT_EQ(DropTextOf([&] { MSG_WriteOneBit(&msg, 1); }), "can't write 1 bits");
  MSG_WriteInt32(&msg, 1);
  MSG_RewindForRawReading(&msg);
  EXPECT_EQ(DropTextOf([&] { MSG_ReadOneBit(&msg); }), "can't read 1 bits");
  // A full raw buffer takes nothing more, and says so instead of raising.
  uint8_t one[1];
  MSG_InitOutOfBandBuffer(&msg, one, sizeof(one));
  MSG_WriteUint8(&msg, 1);
  EXPECT_FALSE(msg.hasOverflowed);
  MSG_WriteInt16(&msg, 1);
  EXPECT_TRUE(msg.hasOverflowed);
  EXPECT_EQ(msg.size, 1);
}

TEST(MsgRaw, RawHeaderThenCodedBodyInOneBuffer) {
  uint8_t data[64];
  msg_t msg;
  MSG_InitOutOfBandBuffer(&msg, data, sizeof(data));
  MSG_WriteInt32(&msg, 1234567);
  MSG_WriteInt16(&msg, 4321);
  MSG_SelectBitstream(&msg);
  MSG_WriteInt32(&msg, -5);
  MSG_WriteString(&msg, "body");
  EXPECT_EQ(data[0], 1234567 & 255);

  MSG_RewindForRawReading(&msg);
  EXPECT_EQ(MSG_ReadInt32(&msg), 1234567);
  EXPECT_EQ(MSG_ReadInt16(&msg), 4321);
  MSG_SelectBitstream(&msg);
  EXPECT_EQ(MSG_ReadInt32(&msg), -5);
  EXPECT_STREQ(MSG_ReadText(&msg), "body");
}

// ---- Typed values ----

TEST(MsgTypes, TypedValuesRoundTripWithTheirConversions) {
  uint8_t data[128];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteInt8(&msg, -100);
  MSG_WriteUint8(&msg, 300);  // low 8 bits
  MSG_WriteInt16(&msg, -30000);
  MSG_WriteInt16(&msg, 70000);  // low 16 bits, read back signed
  MSG_WriteInt32(&msg, INT32_MIN);
  MSG_WriteFloat32(&msg, -0.0f);
  MSG_WriteFloat32(&msg, std::bit_cast<float>(0x7FC01234));  // a NaN keeps its bits
  const uint8_t bytes[3] = {0, 200, 255};
  MSG_WriteBytes(&msg, bytes, 3);

  MSG_RewindForReading(&msg);
  EXPECT_EQ(MSG_ReadInt8(&msg), -100);
  EXPECT_EQ(MSG_ReadUint8(&msg), 300 & 255);
  EXPECT_EQ(MSG_ReadInt16(&msg), -30000);
  EXPECT_EQ(MSG_ReadInt16(&msg), static_cast<int16_t>(70000 & 0xFFFF));
  EXPECT_EQ(MSG_ReadInt32(&msg), INT32_MIN);
  EXPECT_EQ(std::bit_cast<uint32_t>(MSG_ReadFloat32(&msg)), 0x80000000u);
  EXPECT_EQ(std::bit_cast<uint32_t>(MSG_ReadFloat32(&msg)), 0x7FC01234u);
  uint8_t out[5];
  MSG_ReadBytes(&msg, out, 5);  // two more than were written
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 200);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[4], 255);
  EXPECT_GT(msg.readOffset, msg.size);
}

TEST(MsgTypes, AnglesAreCutTowardZero) {
  struct angleCase_t {
    float degrees;
    int32_t sent8;
    int32_t sent16;
  };
  const angleCase_t cases[] = {
      {90.0f, 64, 16384},
      {-90.0f, 192, 49152},
      {359.9f, 255, 65517},
      {1.0f, 0, 182},  // 0.71 and 182.04
      {-1.0f, 0, 65536 - 182},
      {720.0f, 0, 0},
      {NAN, 0, 0},
      {1e20f, 255, 65535},  // beyond the int32 range: its top end
  };
  for (const angleCase_t& c : cases) {
    SCOPED_TRACE(c.degrees);
    uint8_t data[16];
    msg_t msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    MSG_WriteAngleInt8(&msg, c.degrees);
    MSG_WriteAngleInt16(&msg, c.degrees);
    MSG_RewindForReading(&msg);
    EXPECT_EQ(MSG_ReadBitField(&msg, 8), c.sent8);
    EXPECT_EQ(MSG_ReadBitField(&msg, 16), c.sent16);
  }
  uint8_t data[16];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteBits(&msg, 16384, 16);
  MSG_WriteBits(&msg, 49152, 16);
  MSG_RewindForReading(&msg);
  EXPECT_EQ(MSG_ReadAngleInt16(&msg), 90.0f);
  EXPECT_EQ(MSG_ReadAngleInt16(&msg), -90.0f);
}

TEST(MsgTypes, PeekLeavesEveryCursorWhereItWas) {
  uint8_t data[16];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteBits(&msg, 3, 3);
  MSG_WriteUint8(&msg, 201);
  MSG_RewindForReading(&msg);
  MSG_ReadBitField(&msg, 3);
  const int32_t readOffset = msg.readOffset;
  const int32_t bitOffset = msg.bitOffset;
  Huffman_SetBitCursor(12345);
  EXPECT_EQ(MSG_PeekUint8(&msg), 201);
  EXPECT_EQ(msg.readOffset, readOffset);
  EXPECT_EQ(msg.bitOffset, bitOffset);
  EXPECT_EQ(Huffman_GetBitCursor(), 12345);
  EXPECT_EQ(MSG_ReadUint8(&msg), 201);
  // At the end the peek fails without leaving the failure behind.
  const int32_t endOffset = msg.readOffset;
  EXPECT_EQ(MSG_PeekUint8(&msg), -1);
  EXPECT_EQ(msg.readOffset, endOffset);
}

// ---- Texts ----

TEST(MsgText, TextsAreCleanedAndLimited) {
  std::vector<uint8_t> data(20000);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), static_cast<int32_t>(data.size()));
  MSG_WriteString(&msg, "50% \xC8off");
  MSG_WriteString(&msg, nullptr);
  const std::string longest(1023, 'a');
  MSG_WriteString(&msg, longest.c_str());
  const std::string tooLong(1024, 'b');
  EXPECT_EQ(PrintedBy([&] { MSG_WriteString(&msg, tooLong.c_str()); }), "MSG_WriteString: MAX_STRING_CHARS");
  const std::string bigTooLong(8192, 'c');
  EXPECT_EQ(PrintedBy([&] { MSG_WriteLargeString(&msg, bigTooLong.c_str()); }), "MSG_WriteString: BIG_INFO_STRING");
  const std::string bigLongest(8191, 'd');
  MSG_WriteLargeString(&msg, bigLongest.c_str());
  ASSERT_FALSE(msg.hasOverflowed);

  MSG_RewindForReading(&msg);
  EXPECT_STREQ(MSG_ReadText(&msg), "50. .off");
  EXPECT_STREQ(MSG_ReadText(&msg), "");
  EXPECT_EQ(std::string(MSG_ReadText(&msg)), longest);
  EXPECT_STREQ(MSG_ReadText(&msg), "");  // the overlong one
  EXPECT_STREQ(MSG_ReadLargeText(&msg), "");
  EXPECT_EQ(std::string(MSG_ReadLargeText(&msg)), bigLongest);
  EXPECT_LE(msg.readOffset, msg.size);
}

TEST(MsgText, LongTextIsCutAndTheRestStays) {
  std::vector<uint8_t> data(4096);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), static_cast<int32_t>(data.size()));
  std::string text;
  for (int32_t i = 0; i < 2000; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  MSG_WriteBytes(&msg, text.data(), static_cast<int32_t>(text.size()));
  MSG_WriteUint8(&msg, 0);
  MSG_RewindForReading(&msg);
  EXPECT_EQ(std::string(MSG_ReadText(&msg)), text.substr(0, 1023));
  // The 1024th character was consumed and dropped; reading goes on after it.
  EXPECT_EQ(MSG_ReadUint8(&msg), text[1024]);
}

TEST(MsgText, TextLineEndsAtANewlineAndTheEnd) {
  uint8_t data[64];
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  const char raw[] = "one\ntwo";  // no terminator: the message ends first
  MSG_WriteBytes(&msg, raw, 7);
  MSG_RewindForReading(&msg);
  EXPECT_STREQ(MSG_ReadTextLine(&msg), "one");
  EXPECT_STREQ(MSG_ReadTextLine(&msg), "two");
  EXPECT_GT(msg.readOffset, msg.size);
}

// ---- Copies ----

TEST(MsgCopy, CopyTakesItsOwnStorageSize) {
  uint8_t source[64];
  msg_t src;
  MSG_InitBuffer(&src, source, sizeof(source));
  MSG_WriteInt32(&src, 42);
  MSG_WriteString(&src, "copy");

  std::vector<uint8_t> block(src.size + 4, 0xA5);
  msg_t dest;
  EXPECT_EQ(DropTextOf([&] { MSG_Copy(&dest, block.data(), src.size - 1, &src); }),
            "MSG_Copy: can't copy into a smaller msg_t buffer");
  MSG_Copy(&dest, block.data(), src.size, &src);
  EXPECT_EQ(dest.maxsize, src.size);
  EXPECT_EQ(dest.size, src.size);
  EXPECT_EQ(dest.bitOffset, src.bitOffset);
  // Writing on into the copy cannot leave its storage.
  for (int32_t i = 0; i < 100; ++i) {
    MSG_WriteInt32(&dest, -1);
  }
  EXPECT_TRUE(dest.hasOverflowed);
  for (size_t i = static_cast<size_t>(src.size); i < block.size(); ++i) {
    EXPECT_EQ(block[i], 0xA5);
  }
  MSG_RewindForReading(&dest);
  EXPECT_EQ(MSG_ReadInt32(&dest), 42);
  EXPECT_STREQ(MSG_ReadText(&dest), "copy");
}

// ---- Hostile input ----

// Random bytes read with random readers: every read stays inside the data (the
// storage is exactly that long, so a sanitizer sees any overrun) and the message
// ends up read past its end.
TEST(MsgHostile, RandomInputNeverReadsOutsideTheData) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int32_t round = 0; round < 300; ++round) {
    const int32_t length = static_cast<int32_t>(rng() % 48);
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (uint8_t& b : data) {
      b = static_cast<uint8_t>(rng());
    }
    msg_t msg;
    MSG_InitBuffer(&msg, data.data(), length);
    msg.size = length;
    msg.rawMode = static_cast<int32_t>(rng() % 4 == 0);
    for (int32_t step = 0; step < 2000 && msg.readOffset <= msg.size; ++step) {
      switch (rng() % 6) {
        case 0:
          MSG_ReadBitField(&msg, msg.rawMode ? 8 : 1 + static_cast<int32_t>(rng() % 32));
          break;
        case 1:
          MSG_ReadInt16(&msg);
          break;
        case 2:
          MSG_ReadInt32(&msg);
          break;
        case 3:
          MSG_ReadText(&msg);
          break;
        case 4:
          MSG_PeekUint8(&msg);
          MSG_ReadUint8(&msg);
          break;
        default:
          if (!msg.rawMode) {
            MSG_ReadOneBit(&msg);
          }
          break;
      }
    }
    EXPECT_EQ(msg.readOffset, msg.size + 1);
  }
}
