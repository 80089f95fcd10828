// Raw DEFLATE decoding (stored, fixed-Huffman and dynamic-Huffman blocks, no zlib
// header or trailer) of whole buffers in memory, for the image loaders; it can also
// count the inflated size without writing it. Implemented in inflate.cpp, which
// calls only the core's byte-order helpers: no heap, no zlib.
#pragma once

#include <cstdint>

// ---- Limits of the format ----

inline constexpr int32_t DEFLATE_MAX_BITS = 15;            // longest code
inline constexpr int32_t DEFLATE_MAX_LITLEN_CODES = 286;   // literal/length codes of a dynamic block
inline constexpr int32_t DEFLATE_MAX_DIST_CODES = 30;      // distance codes
inline constexpr int32_t DEFLATE_MAX_CODELEN_CODES = 19;   // code-length codes
inline constexpr int32_t DEFLATE_MAX_SYMBOLS = 288;        // the fixed literal/length code's alphabet

// ---- Results of Deflate_InflateRaw ----

enum deflateResult_t : int32_t {
  DEFLATE_INPUT_ENDED = 2,             // the input ended before the last block was complete
  DEFLATE_OUTPUT_FULL = 1,             // the output limit would be exceeded
  DEFLATE_OK = 0,                      // the last block was decoded
  DEFLATE_BAD_BLOCK_TYPE = -1,         // block type 3
  DEFLATE_BAD_STORED_LENGTH = -2,      // a stored length does not match its one's complement
  DEFLATE_TOO_MANY_CODES = -3,         // more than 286 literal/length or 30 distance codes
  DEFLATE_BAD_CODELEN_CODE = -4,       // the code-length code is incomplete or over-subscribed
  DEFLATE_REPEAT_WITHOUT_LENGTH = -5,  // code-length repeat (16) with no previous length
  DEFLATE_REPEAT_TOO_LONG = -6,        // code-length repeats run past the declared lengths
  DEFLATE_BAD_LITLEN_CODE = -7,        // literal/length code over-subscribed or wrongly incomplete
  DEFLATE_BAD_DIST_CODE = -8,          // distance code over-subscribed or wrongly incomplete
  DEFLATE_INVALID_CODE = -9,           // no code of up to 15 bits matches, or a length symbol above 285
  DEFLATE_DISTANCE_TOO_FAR = -10,      // a distance reaches back before the start of the output
};

// ---- Canonical Huffman codes ----

// One alphabet's canonical code: how many symbols have each code length (count[0]:
// the symbols without a code) and the coded symbols in code order (by length, then
// by symbol). Only the first `count[1] + ... + count[15]` symbols are meaningful.
struct deflateCodes_t {
  int16_t count[DEFLATE_MAX_BITS + 1];
  int16_t symbol[DEFLATE_MAX_SYMBOLS];
};

// Builds `table` from the code lengths of symbols 0..count-1 (each 0..15, 0: no code).
// Returns 0 when the code is complete, a positive value when it is incomplete (a set
// with no codes at all counts as incomplete), a negative value when it is
// over-subscribed; also negative, with `table` unusable, when count is outside
// 0..288 or a length is above 15.
[[nodiscard]] int32_t Deflate_BuildCodes(deflateCodes_t* table, const uint8_t* lengths, int32_t count);

// ---- Decoding ----

// Inflates the raw DEFLATE stream at source into destination. On entry
// *destinationLength is the output limit and *sourceLength the number of source
// bytes. Stops after the stream's last block; bytes after it are left unread.
// A null destination writes nothing and only counts the inflated bytes, still
// bounded by *destinationLength (pass UINT32_MAX to learn any size). Returns a
// deflateResult_t. For 0 and the negative results *destinationLength and
// *sourceLength are set to the bytes written (or counted) and consumed so far; for
// 1 and 2 both are left as they were. Output bytes beyond the count written may be
// overwritten, but never beyond the limit; source bytes are never read beyond
// *sourceLength. Uses about 15 KB of stack and no heap.
[[nodiscard]] int32_t Deflate_InflateRaw(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                                         uint32_t* sourceLength);
