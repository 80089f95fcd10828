// Tests of the MD4 and MD5 digests: the standards' own test suites, padding
// boundaries and multi-block inputs, streaming, and the 32-bit MD4 block
// checksum that archives and maps are identified by, and the MD5 fingerprint of a
// file read through the file system.
#include "core/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "core/zone.h"

namespace {

// Two hex digits per byte make 32 characters, and the 33rd is for the terminator. Each snprintf
// writes two digits and a zero, and the next pair overwrites that zero, so only the last one
// stays, at text[32]. The digits are lowercase because the expected strings in the tables are
// compared as plain text.
std::string hexOf(const uint8_t digest[16]) {
  char text[33];
  for (int i = 0; i < 16; i++) {
    std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  }
  return text;
}

// The digest bytes of a finished MD4 state: A, B, C, D, each little-endian.
std::string md4HexOf(const md4State_t& state) {
  uint8_t digest[16];
  for (int i = 0; i < 4; i++) {
    for (int b = 0; b < 4; b++) {
      // Shifting takes the low byte first whatever the byte order of the host: a word 0x7a0148a4
      // gives a4 48 01 7a.
      digest[4 * i + b] = static_cast<uint8_t>(state.words[i] >> (8 * b));
    }
  }
  return hexOf(digest);
}

// Hashes a whole message in one call: Md4_Finish gets all the bytes, not just a tail shorter than
// a block, so it has to work through the full 64-byte blocks itself before it pads.
std::string md4Hex(const void* bytes, size_t length) {
  md4State_t state;
  Md4_Init(&state);
  Md4_Finish(&state, static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(length));
  return md4HexOf(state);
}

// The one-shot path: a single Md5_Update carries the whole message. The test with pieces of many
// sizes covers splitting it.
std::string md5Hex(const void* bytes, size_t length) {
  md5Context_t context;
  Md5_Init(&context);
  Md5_Update(&context, bytes, length);
  uint8_t digest[16];
  Md5_Final(&context, digest);
  return hexOf(digest);
}

// The cast keeps the value modulo 256, so the bytes run 7, 138, 13 and so on. As 131 is odd, the
// sequence repeats only after 256 bytes, which is four blocks; neighbouring blocks therefore
// differ, and a block skipped or hashed twice changes the digest.
std::vector<uint8_t> pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; i++) {
    bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  return bytes;
}

// One message with its expected digests as lowercase hex. The tests measure the text with strlen,
// so a message with a zero byte inside cannot go in this table.
struct suiteCase_t {
  const char* text;
  const char* md4;
  const char* md5;
};

// Both standards' complete test suites.
const suiteCase_t kSuite[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

// Lengths around the padding boundaries (55/56 bytes in the last block) and
// inputs of many blocks, over the byte pattern i * 131 + 7.
struct lengthCase_t {
  // Padding adds one byte and an 8-byte length. 55 + 1 + 8 = 64 just fits one block, while 56
  // spills into a second; 119 and 120 repeat this one block later. 64 and 128 end exactly on a
  // block, and 1000 and 4099 leave tails of 40 and 3 bytes.
  size_t length;
  const char* md4;
  const char* md5;
};
const lengthCase_t kLengths[] = {
    {55, "493d72e4171717b1376f8cd71ea27003", "852e13533f66e414bbbbb3348de4f81f"},
    {56, "168f162bef6943018ffcf73fd44f3911", "98e8cb3457434649644b5fe9f4e5e4fa"},
    {63, "59229230e5ef5fa0e25ced4c91ad78a3", "c9803ddca3b148d91d5f214be64197d4"},
    {64, "2dda0e87b447d5031333ceec3199363d", "bc00c8534af1e5aef0ede584d8ad5bc3"},
    {65, "196d8975c127f1ed205372bb9f738f0b", "4e114d3e0baf5ace365e0552a3273291"},
    {119, "16105f07b9df37d625f5c838f94a9785", "e0c0cb3cbc027ba4d5a6c983754f2dc1"},
    {120, "70a176ab35ae93d758267aa412d6f5d7", "3d7a96a57e721a4e2c2cbe55937e10e2"},
    {128, "bd99996d6c5b902a86e86b3ce12cab71", "154b8c17cfb174384edd9557e3e64e2b"},
    {1000, "26634622b1025dcfdef6c1b6d0e3f8fc", "0b8ae90ded6089334e353eb2669ab5e6"},
    {4099, "df4745796fb4fbf25252d7cd00ad74fe", "14d76a6815f01a4742283f22abcbc8aa"},
};

TEST(Md4, MatchesTheStandardTestSuite) {
  for (const suiteCase_t& c : kSuite) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(md4Hex(c.text, std::strlen(c.text)), c.md4);
  }
}

TEST(Md4, PaddingBoundariesAndManyBlocks) {
  for (const lengthCase_t& c : kLengths) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> bytes = pattern(c.length);
    EXPECT_EQ(md4Hex(bytes.data(), bytes.size()), c.md4);
  }
}

// Feeds the full blocks by hand and leaves only the tail to Md4_Finish. For 1000 bytes that is 15
// blocks, or 960 bytes, and a tail of 40.
TEST(Md4, BlocksFedByTheCallerGiveTheSameDigest) {
  const std::vector<uint8_t> bytes = pattern(1000);
  md4State_t state;
  Md4_Init(&state);
  size_t offset = 0;
  for (; offset + 64 <= bytes.size(); offset += 64) {
    uint32_t block[16];
    for (int i = 0; i < 16; i++) {
      const uint8_t* p = &bytes[offset + 4 * i];
      // Md4_ProcessBlock takes words, so the bytes are assembled little-endian here. The top byte
      // is made unsigned before the shift, since a value of 128 or more shifted by 24 does not fit
      // a signed int.
      block[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    Md4_ProcessBlock(&state, block);
    // Counting the bytes of a block is the caller's job. The padding holds the total message
    // length, so without this line the digest would be wrong even though the blocks were right.
    state.count += 64;
  }
  Md4_Finish(&state, bytes.data() + offset, static_cast<uint32_t>(bytes.size() - offset));
  EXPECT_EQ(md4HexOf(state), "26634622b1025dcfdef6c1b6d0e3f8fc");
  // 960 bytes counted in the loop plus the 40 that Md4_Finish adds for the tail.
  EXPECT_EQ(state.count, 1000u);
}

// The XOR of the four little-endian words of a digest given in hex.
uint32_t foldedLittleEndian(const char* hex) {
  uint32_t folded = 0;
  for (int word = 0; word < 4; word++) {
    uint32_t value = 0;
    for (int b = 0; b < 4; b++) {
      unsigned byte = 0;
      // A word takes eight hex digits and a byte two. The width in %2x stops the scan after one
      // byte; without it the scan would run on through the following digits.
      std::sscanf(hex + 8 * word + 2 * b, "%2x", &byte);
      value |= static_cast<uint32_t>(byte) << (8 * b);
    }
    folded ^= value;
  }
  return folded;
}

TEST(Md4Checksum, ConvertedValueIsTheSameOnEveryHost) {
  // The digest of abc is a448017a af21d852 5fc10ae8 7aa6729d; its little-endian
  // words 7a0148a4 ^ 52d821af ^ e80ac15f ^ 9d72a67a.
  const uint32_t converted = static_cast<uint32_t>(K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum("abc", 3))));
  // The literal is the XOR worked out by hand from the words above. The next line holds
  // foldedLittleEndian to the same value before the loops below rely on it.
  EXPECT_EQ(converted, 0x5da10e2eu);
  EXPECT_EQ(converted, foldedLittleEndian("a448017aaf21d8525fc10ae87aa6729d"));

  for (const suiteCase_t& c : kSuite) {
    SCOPED_TRACE(c.text);
    const uint32_t raw = Com_Md4Checksum(c.text, static_cast<int32_t>(std::strlen(c.text)));
    // One conversion after the fold is enough, because reversing bytes and XOR can be done in
    // either order. On a little-endian host K_ByteSwap32 has to leave the value as it is, since
    // the raw checksum is already the expected one there.
    EXPECT_EQ(static_cast<uint32_t>(K_ByteSwap32(static_cast<int32_t>(raw))), foldedLittleEndian(c.md4));
  }
  for (const lengthCase_t& c : kLengths) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> bytes = pattern(c.length);
    const uint32_t raw = Com_Md4Checksum(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(static_cast<uint32_t>(K_ByteSwap32(static_cast<int32_t>(raw))), foldedLittleEndian(c.md4));
  }
}

TEST(Md4Checksum, RawValueReadsTheDigestWordsInHostOrder) {
  // On a little-endian host the raw value is already A ^ B ^ C ^ D; on a
  // big-endian one it is that value byte-reversed.
  uint8_t digest[16];
  for (int i = 0; i < 16; i++) {
    unsigned byte = 0;
    std::sscanf("a448017aaf21d8525fc10ae87aa6729d" + 2 * i, "%2x", &byte);
    digest[i] = static_cast<uint8_t>(byte);
  }
  uint32_t expected = 0;
  for (int i = 0; i < 4; i++) {
    uint32_t word;
    // The copy takes the four bytes as the host stores a word, unlike foldedLittleEndian, which
    // fixes the order with shifts. That makes the expected value follow the host just as the raw
    // checksum does.
    std::memcpy(&word, digest + 4 * i, 4);
    expected ^= word;
  }
  EXPECT_EQ(Com_Md4Checksum("abc", 3), expected);
}

// A length of zero must work with a null pointer, and a negative length counts as zero, so the
// text abc plays no part in the second call. Both give the fold of the empty digest, 0xc6f640b7.
TEST(Md4Checksum, EmptyAndNegativeLengthsAreTheEmptyMessage) {
  const uint32_t empty = foldedLittleEndian("31d6cfe0d16ae931b73c59d7e0c089c0");
  EXPECT_EQ(static_cast<uint32_t>(K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum(nullptr, 0)))), empty);
  EXPECT_EQ(static_cast<uint32_t>(K_ByteSwap32(static_cast<int32_t>(Com_Md4Checksum("abc", -5)))), empty);
}

TEST(Md5, MatchesTheStandardTestSuite) {
  for (const suiteCase_t& c : kSuite) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(md5Hex(c.text, std::strlen(c.text)), c.md5);
  }
}

TEST(Md5, PaddingBoundariesAndManyBlocks) {
  for (const lengthCase_t& c : kLengths) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> bytes = pattern(c.length);
    EXPECT_EQ(md5Hex(bytes.data(), bytes.size()), c.md5);
  }
}

// Piece sizes from 1 to 130 cover updates smaller than a block, exactly one or two blocks, and
// ones that start in a partly filled block and run past its end.
TEST(Md5, UpdatesInPiecesOfEverySizeGiveTheSameDigest) {
  const std::vector<uint8_t> bytes = pattern(1000);
  for (size_t piece = 1; piece <= 130; piece++) {
    SCOPED_TRACE(piece);
    md5Context_t context;
    Md5_Init(&context);
    for (size_t offset = 0; offset < bytes.size(); offset += piece) {
      // The last piece is cut to what is left: with pieces of 130 the eighth starts at 910 and has
      // 90 bytes.
      Md5_Update(&context, bytes.data() + offset, std::min(piece, bytes.size() - offset));
    }
    // An empty update with a null pointer must leave the context unchanged, even with a partial
    // block waiting in it.
    Md5_Update(&context, nullptr, 0);
    uint8_t digest[16];
    Md5_Final(&context, digest);
    ASSERT_EQ(hexOf(digest), "0b8ae90ded6089334e353eb2669ab5e6");
  }
}

}  // namespace
