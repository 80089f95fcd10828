// The older protocol's body scrambling shared by the client and the server, checked
// against the rule written out here independently: where it starts in each
// direction, the key stream, the key text's '%' and high bytes, and that applying it
// twice gives the message back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/legacy_scramble.h"
#include "net/msg.h"

namespace {

void keyStream(uint8_t* data, size_t length, uint32_t seed, const std::string& text) {
  uint8_t key = static_cast<uint8_t>(seed);
  for (size_t i = 0; i < length; i++) {
    uint8_t c = text.empty() ? 0 : static_cast<uint8_t>(text[i % text.size()]);
    if (c > 127 || c == '%') c = '.';
    key = static_cast<uint8_t>(((key << 1) | (key >> 7)) ^ c ^ (i & 0xFF));
    data[i] ^= key;
  }
}

// A coded body after `header` bytes of 0xAB: the words and then filler bytes;
// *wordsEnd is counted from the body's start.
std::vector<uint8_t> body(const std::vector<int32_t>& words, int32_t filler, int32_t* wordsEnd, int32_t header = 0) {
  std::vector<uint8_t> data(4096, 0xAB);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data() + header, static_cast<int32_t>(data.size()) - header);
  for (int32_t w : words) MSG_WriteInt32(&msg, w);
  *wordsEnd = (msg.bitOffset + 7) / 8;
  for (int32_t i = 0; i < filler; i++) MSG_WriteUint8(&msg, i * 7);
  data.resize(static_cast<size_t>(header + msg.size));
  return data;
}

const char* ringText(int32_t acknowledge, const void* context) {
  static const std::string texts[2] = {"say %even\xC3", "kill"};
  (void)context;
  return texts[acknowledge & 1].c_str();
}

TEST(LegacyScramble, ClientBodiesStartAtByte12OrPastTheirThreeWords) {
  for (const std::vector<int32_t>& words :
       {std::vector<int32_t>{1, 2, 3}, std::vector<int32_t>{-1, 0x7FFFFFFF, static_cast<int32_t>(0x80000001)}}) {
    int32_t wordsEnd = 0;
    std::vector<uint8_t> data = body(words, 40, &wordsEnd);
    const std::vector<uint8_t> original = data;
    msg_t msg;
    MSG_InitBuffer(&msg, data.data(), static_cast<int32_t>(data.size()));
    msg.size = static_cast<int32_t>(data.size());
    NET_LegacyScrambleClientMessage(&msg, 0, 0x1234, ringText, nullptr);
    std::vector<uint8_t> expected = original;
    const size_t start = static_cast<size_t>(wordsEnd > 12 ? wordsEnd : 12);
    keyStream(expected.data() + start, expected.size() - start,
              0x1234u ^ static_cast<uint32_t>(words[0]) ^ static_cast<uint32_t>(words[1]), ringText(words[2], nullptr));
    EXPECT_EQ(data, expected);
    NET_LegacyScrambleClientMessage(&msg, 0, 0x1234, ringText, nullptr);
    EXPECT_EQ(data, original);
  }
}

TEST(LegacyScramble, ServerBodiesStartAtByte4PastTheChannelHeader) {
  int32_t wordsEnd = 0;
  // Behind a channel header of 8 bytes that the scramble must not touch.
  std::vector<uint8_t> data = body({77}, 30, &wordsEnd, 8);
  const std::vector<uint8_t> original = data;
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), static_cast<int32_t>(data.size()));
  msg.size = static_cast<int32_t>(data.size());
  NET_LegacyScrambleServerMessage(&msg, 8, 99, 5, "kill");
  std::vector<uint8_t> expected = original;
  const size_t start = 8 + static_cast<size_t>(wordsEnd > 4 ? wordsEnd : 4);
  keyStream(expected.data() + start, expected.size() - start, 99u ^ 5u, "kill");
  EXPECT_EQ(data, expected);
}

TEST(LegacyScramble, BodiesWithNothingPastTheirClearBytesStayAsTheyAre) {
  std::vector<uint8_t> data(12, 0x5A);
  msg_t msg;
  MSG_InitBuffer(&msg, data.data(), 12);
  msg.size = 12;
  NET_LegacyScrambleClientMessage(&msg, 0, 1, ringText, nullptr);
  EXPECT_EQ(data, std::vector<uint8_t>(12, 0x5A));
  msg.size = 3;
  NET_LegacyScrambleServerMessage(&msg, 0, 1, 2, "x");
  EXPECT_EQ(data, std::vector<uint8_t>(12, 0x5A));
}

}  // namespace
