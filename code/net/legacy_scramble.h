// The older protocol's scrambling of sequenced message bodies: one routine for both
// directions and both ends, so a client and a server always agree bit for bit.
//   A key byte starts from a seed; for the i-th scrambled byte (i = 0, 1, ...) the
//   key is rotated left by one bit and XORed with the i-th character of a text
//   (cycled from its start; an empty text gives 0) and with the low byte of i, and
//   the message byte is XORed with the key. Characters above 127 and '%' count as
//   '.', as the message string coding delivers them, so both ends see one text.
//   Server to client: seed = low byte of (challenge XOR the message's channel
//   sequence); text = the client's reliable command the message acknowledges;
//   scrambled from body byte 4, or from the byte after the one holding the last bit
//   of the first (coded) word when that word's code runs past byte 4.
//   Client to server: seed = low byte of (challenge XOR server id XOR message
//   acknowledge); text = the server's reliable command the client acknowledged;
//   scrambled from body byte 12, or past the three coded words when they run longer.
//   Starting past the words lets the receiver read them before it unscrambles.
// Scrambling and unscrambling are the same operation.
// Lives in legacy_scramble.cpp; may call the message readers.
#pragma once

#include <cstdint>

struct msg_t;

// Bytes of a body that always stay clear: the reliable acknowledge of a server
// message, the server id and two acknowledges of a client message.
inline constexpr int32_t LEGACY_SERVER_CLEAR_BYTES = 4;
inline constexpr int32_t LEGACY_CLIENT_CLEAR_BYTES = 12;
// Longest key text consulted.
inline constexpr int32_t LEGACY_KEY_TEXT_CHARS = 1024;

// The key stream over length bytes of data.
void NET_LegacyScrambleBytes(uint8_t* data, int32_t length, uint32_t seed, const char* text);
// The byte after the one holding the last bit of `words` coded 32-bit words read
// from byte `body` on, and at least `clear` bytes past body; the words go to values.
// msg's cursors and mode are left as they were.
int32_t NET_LegacyScrambleStart(msg_t* msg, int32_t body, int32_t words, int32_t clear, int32_t* values);

// A server message body (from byte `body` of msg to its size): sequence is the
// channel sequence it carries, text the acknowledged client command.
void NET_LegacyScrambleServerMessage(msg_t* msg, int32_t body, int32_t challenge, int32_t sequence,
                                     const char* text);
// A client message body: the key text is the server command that the body's third
// word (the reliable acknowledge) designates, looked up through textOf.
using legacyKeyText_t = const char* (*)(int32_t reliableAcknowledge, const void* context);
void NET_LegacyScrambleClientMessage(msg_t* msg, int32_t body, int32_t challenge, legacyKeyText_t textOf,
                                     const void* context);
