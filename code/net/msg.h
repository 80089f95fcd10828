// Message buffers: a byte buffer with a bit cursor, written and read either raw
// (whole bytes, little-endian) or coded (every byte-sized unit one symbol of the
// fixed message Huffman code). Owns that code, built once from its frequency table.
// May call: the Huffman coder, the error routine and printing.
#pragma once

#include <cstdint>

#include "core/info.h"

// A message over storage its owner keeps. Writes that do not fit set
// hasOverflowed and change nothing more; reads past the end set
// readOffset = size + 1 and return the reader's failure value.
struct msg_t {
  int32_t overflowAllowed;  // the owner's flag; copied by MSG_Copy, never consulted here
  int32_t hasOverflowed;
  int32_t rawMode;  // 1 raw, 0 coded
  uint8_t* buffer;
  int32_t maxsize;  // bytes of storage
  int32_t size;     // bytes in use; coded: bitOffset / 8 + 1 after a write
  int32_t readOffset;
  int32_t bitOffset;  // bit k is bit k mod 8 of byte k / 8
};

// One count per byte value; the message code is built from it, so the table is
// part of the wire format.
extern const int32_t msgSymbolFrequencies[256];
// Entry n - 1 is 2^n - 1, for n = 1..32.
extern const int32_t msgBitMasks[32];

// 8 * bytes without overflow: the bit limit of a buffer (0 for none).
inline int32_t MSG_BitLimit(int32_t bytes) {
  if (bytes <= 0) {
    return 0;
  }
  return bytes < 0x0FFFFFFF ? bytes * 8 : 0x7FFFFFF8;
}

// ---- Set-up and cursors ----

// An empty coded message over data (length bytes). Builds the message code first
// when that has not happened yet.
void MSG_InitBuffer(msg_t* msg, uint8_t* data, int32_t length);
// The same in raw mode.
void MSG_InitOutOfBandBuffer(msg_t* msg, uint8_t* data, int32_t length);
// Builds the message code now (also when it is built already).
void MSG_SeedHuffmanCoders();
// size, hasOverflowed and bitOffset to 0; readOffset and the mode stay.
void MSG_Reset(msg_t* msg);
// Coded from here on; the cursors stay.
void MSG_SelectBitstream(msg_t* msg);
// Both cursors to 0, coded mode.
void MSG_RewindForReading(msg_t* msg);
// Both cursors to 0, raw mode (a received datagram's raw header comes first).
void MSG_RewindForRawReading(msg_t* msg);
// dest becomes src over data (length bytes) with src's used bytes copied; its
// maxsize is length. A length below src's size is a drop error.
void MSG_Copy(msg_t* dest, uint8_t* data, int32_t length, const msg_t* src);

// ---- Bits ----

// The low |bits| bits of value; bits from -31 to 32 and not 0 (negative declares a
// signed field and writes the same bits), else a drop error. Raw mode takes only
// 8, 16 and 32 (a drop error otherwise).
void MSG_WriteBits(msg_t* msg, int32_t value, int32_t bits);
// |bits| bits (at most 32); negative bits sign-extend. 0 past the end.
int32_t MSG_ReadBitField(msg_t* msg, int32_t bits);
// One bit, coded mode only (raw mode is a drop error).
void MSG_WriteOneBit(msg_t* msg, int32_t bit);
int32_t MSG_ReadOneBit(msg_t* msg);
// count (1..32) bits of bits, lowest first, exactly as count MSG_WriteOneBit calls
// would write them (cursors, size and overflow included), as one store when they fit.
void MSG_WriteRawBits(msg_t* msg, uint32_t bits, int32_t count);
// count bits of data (bit k is bit k mod 8 of byte k / 8), as count MSG_WriteOneBit
// calls would write them: for bits coded into another message earlier. data holds 8
// bytes past the last one the bits reach (it is read a word at a time).
void MSG_WriteBitString(msg_t* msg, const uint8_t* data, int32_t count);
// 8 bits as one unit; the reader gives 0..255, or 0 past the end.
void MSG_WriteOctet(msg_t* msg, int32_t value);
int32_t MSG_ReadOctet(msg_t* msg);

// ---- Typed writers ----

void MSG_WriteInt8(msg_t* msg, int32_t value);
void MSG_WriteUint8(msg_t* msg, int32_t value);
void MSG_WriteInt16(msg_t* msg, int32_t value);
void MSG_WriteInt32(msg_t* msg, int32_t value);
// The IEEE single-precision bit pattern in 32 bits.
void MSG_WriteFloat32(msg_t* msg, float value);
// The bytes in order, 8 bits each.
void MSG_WriteBytes(msg_t* msg, const void* data, int32_t length);
// degrees * 256 / 360 cut toward zero, low 8 bits; NaN counts as 0 and values
// beyond the int32 range as its ends.
void MSG_WriteAngleInt8(msg_t* msg, float degrees);
// degrees * 65536 / 360 cut toward zero, low 16 bits (same rules).
void MSG_WriteAngleInt16(msg_t* msg, float degrees);
// A terminated text, bytes above 127 and '%' as '.'. A null text is one zero byte;
// one of MAX_STRING_CHARS characters or more prints "MSG_WriteString:
// MAX_STRING_CHARS" and is written as one zero byte.
void MSG_WriteString(msg_t* msg, const char* text);
// The same with the limit BIG_INFO_STRING.
void MSG_WriteLargeString(msg_t* msg, const char* text);

// ---- Typed readers (failure values for a read past the end in brackets) ----

int32_t MSG_ReadInt8(msg_t* msg);    // sign-extended (-1)
int32_t MSG_ReadUint8(msg_t* msg);   // 0..255 (-1)
int32_t MSG_PeekUint8(msg_t* msg);   // the next 8 bits without consuming them (-1)
int32_t MSG_ReadInt16(msg_t* msg);   // sign-extended (-1)
int32_t MSG_ReadInt32(msg_t* msg);   // (-1)
float MSG_ReadFloat32(msg_t* msg);   // (-1.0)
float MSG_ReadAngleInt16(msg_t* msg);  // 16 bits sign-extended * 360 / 65536 (-360 / 65536)
// length bytes, each as MSG_ReadUint8; a failed byte is stored as 255.
void MSG_ReadBytes(msg_t* msg, void* dest, int32_t length);
// A text of at most 1023 characters ('%' and bytes above 127 as '.'), in a static
// buffer that the next call of the same reader overwrites. A longer text is cut:
// the character after the 1023rd is consumed and dropped, the rest stays.
const char* MSG_ReadText(msg_t* msg);
// The same with at most 8191 characters.
const char* MSG_ReadLargeText(msg_t* msg);
// As MSG_ReadText, also ending at a newline (consumed, not stored).
const char* MSG_ReadTextLine(msg_t* msg);
