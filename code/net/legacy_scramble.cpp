// The older protocol's body scrambling, shared by the client and the server.
#include "net/legacy_scramble.h"

#include <cstring>

#include "net/msg.h"

namespace {

// XORs message bodies in place with a key stream built from a seed, a text and the byte index,
// never from the data, so a second run with the same inputs restores the bytes. The two message
// functions read the leading words through NET_LegacyScrambleStart, which also finds the first
// byte to change, then derive the seed and scramble the rest. Those words stay clear, so both ends
// reach the same seed and start.
uint8_t keyCharacter(const char* text, int32_t length, int32_t i) {
  if (length == 0) {
    return 0;
  }
  const auto c = static_cast<uint8_t>(text[i % length]);
  return (c > 127 || c == '%') ? static_cast<uint8_t>('.') : c;
}

}  // namespace

void NET_LegacyScrambleBytes(uint8_t* data, int32_t length, uint32_t seed, const char* text) {
  // A null text gets length 0, so keyCharacter returns before it indexes the text or divides by
  // the length.
  const auto textLength = text == nullptr ? 0 : static_cast<int32_t>(strnlen(text, LEGACY_KEY_TEXT_CHARS));
  uint8_t key = static_cast<uint8_t>(seed & 0xFF);
  for (int32_t i = 0; i < length; i++) {
    // With seed 0x81 and text "a", byte 0 gets 0x03 ^ 0x61 ^ 0 = 0x62 and byte 1 gets 0xC4 ^ 0x61
    // ^ 1 = 0xA4.
    key = static_cast<uint8_t>((key << 1) | (key >> 7));
    key ^= keyCharacter(text, textLength, i) ^ static_cast<uint8_t>(i & 0xFF);
    data[i] ^= key;
  }
}

int32_t NET_LegacyScrambleStart(msg_t* msg, int32_t body, int32_t words, int32_t clear, int32_t* values) {
  const int32_t readOffset = msg->readOffset;
  const int32_t bitOffset = msg->bitOffset;
  const int32_t rawMode = msg->rawMode;
  msg->readOffset = body;
  msg->bitOffset = body * 8;
  msg->rawMode = 0;
  for (int32_t w = 0; w < words; w++) {
    values[w] = MSG_ReadInt32(msg);
  }
  // Rounds up to a whole byte: with body 8 and clear 4, ending at bit 99 gives 13, while bit 84
  // gives 11, raised to 12.
  int32_t start = (msg->bitOffset + 7) / 8;
  if (start < body + clear) {
    start = body + clear;
  }
  msg->readOffset = readOffset;
  msg->bitOffset = bitOffset;
  msg->rawMode = rawMode;
  return start;
}

void NET_LegacyScrambleServerMessage(msg_t* msg, int32_t body, int32_t challenge, int32_t sequence,
                                     const char* text) {
  if (msg->size - body < LEGACY_SERVER_CLEAR_BYTES) {
    return;  // too short to carry anything but the acknowledge
  }
  int32_t firstWord = 0;
  const int32_t start = NET_LegacyScrambleStart(msg, body, 1, LEGACY_SERVER_CLEAR_BYTES, &firstWord);
  // A long first word can push start to the end of the message, leaving nothing to scramble.
  if (start >= msg->size) {
    return;
  }
  const uint32_t seed = static_cast<uint32_t>(challenge) ^ static_cast<uint32_t>(sequence);
  NET_LegacyScrambleBytes(msg->buffer + start, msg->size - start, seed, text);
}

void NET_LegacyScrambleClientMessage(msg_t* msg, int32_t body, int32_t challenge, legacyKeyText_t textOf,
                                     const void* context) {
  int32_t words[3] = {};
  const int32_t start = NET_LegacyScrambleStart(msg, body, 3, LEGACY_CLIENT_CLEAR_BYTES, words);
  if (start >= msg->size) {
    return;
  }
  const uint32_t seed =
      static_cast<uint32_t>(challenge) ^ static_cast<uint32_t>(words[0]) ^ static_cast<uint32_t>(words[1]);
  // The third word only selects the key text; it is not part of the seed.
  NET_LegacyScrambleBytes(msg->buffer + start, msg->size - start, seed, textOf(words[2], context));
}
