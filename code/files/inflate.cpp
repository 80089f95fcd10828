// Raw DEFLATE decoder: canonical code construction, table-driven Huffman decoding
// with a fast loop for the bulk of a block and a careful loop near the ends of the
// input and the output, stored blocks, and the size-only mode.
// May call: the core's byte-order helpers. Never allocates and never calls zlib.
#include "files/inflate.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "core/kbyteorder.h"

namespace {

// ---- Lookup tables ----
//
// A code is decoded by indexing a table with the next ROOT bits of the stream
// (least significant bit first). Codes longer than ROOT bits continue in a subtable
// that the root entry points to. One 32-bit entry:
//   bits 0..7    bits to consume (code length, minus ROOT inside a subtable;
//                ROOT for a subtable pointer)
//   bits 8..11   extra bits of a length or distance; index bits of a subtable
//   bits 12..15  kind flags below (none: a length or distance base)
//   bits 16..31  literal byte, length or distance base, or subtable offset
// An entry no code reaches is INVALID with 15 bits in total: a decoder that reads
// bit by bit gives up only after 15 bits, so when fewer remain the stream is
// reported as ended rather than invalid, the same answer either way it is decoded.

constexpr uint32_t ENTRY_INVALID = 0x1000;
constexpr uint32_t ENTRY_END = 0x2000;
constexpr uint32_t ENTRY_SUBTABLE = 0x4000;
constexpr uint32_t ENTRY_LITERAL = 0x8000;

constexpr int32_t LITLEN_ROOT_BITS = 10;
constexpr int32_t DIST_ROOT_BITS = 8;
constexpr int32_t CODELEN_ROOT_BITS = 7;  // code-length codes are at most 7 bits

// Room for the root table and every subtable. A code must be complete to have
// subtables of more than one code, so a subtable of 2^d entries holds at least d+1
// codes; with at most 288 (or 30) coded symbols and d at most 15 - ROOT, the
// largest total that budget can buy is 1536 (or 416) subtable entries. The
// builder still refuses to pass the end.
constexpr int32_t LITLEN_TABLE_SIZE = (1 << LITLEN_ROOT_BITS) + 1536;
constexpr int32_t DIST_TABLE_SIZE = (1 << DIST_ROOT_BITS) + 416;
constexpr int32_t CODELEN_TABLE_SIZE = 1 << CODELEN_ROOT_BITS;

constexpr uint32_t entryBits(uint32_t entry) { return entry & 0xff; }
constexpr uint32_t entryExtra(uint32_t entry) { return (entry >> 8) & 0xf; }
constexpr uint32_t entryValue(uint32_t entry) { return entry >> 16; }
constexpr uint64_t lowBits(uint32_t count) { return (uint64_t{1} << count) - 1; }

constexpr std::array<uint16_t, 29> lengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> lengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> distBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> distExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What each symbol means, without its code length.
constexpr std::array<uint32_t, DEFLATE_MAX_SYMBOLS> litlenMeanings = [] {
  std::array<uint32_t, DEFLATE_MAX_SYMBOLS> m{};
  for (uint32_t s = 0; s < 256; ++s) {
    m[s] = ENTRY_LITERAL | (s << 16);
  }
  m[256] = ENTRY_END;
  for (uint32_t s = 257; s < 286; ++s) {
    m[s] = (uint32_t{lengthBase[s - 257]} << 16) | (uint32_t{lengthExtra[s - 257]} << 8);
  }
  m[286] = ENTRY_INVALID;  // codes exist in the fixed code but mean nothing
  m[287] = ENTRY_INVALID;
  return m;
}();

constexpr std::array<uint32_t, DEFLATE_MAX_DIST_CODES> distMeanings = [] {
  std::array<uint32_t, DEFLATE_MAX_DIST_CODES> m{};
  for (uint32_t s = 0; s < DEFLATE_MAX_DIST_CODES; ++s) {
    m[s] = (uint32_t{distBase[s]} << 16) | (uint32_t{distExtra[s]} << 8);
  }
  return m;
}();

constexpr std::array<uint32_t, DEFLATE_MAX_CODELEN_CODES> codelenMeanings = [] {
  std::array<uint32_t, DEFLATE_MAX_CODELEN_CODES> m{};
  for (uint32_t s = 0; s < DEFLATE_MAX_CODELEN_CODES; ++s) {
    m[s] = s << 16;
  }
  return m;
}();

// The order in which a dynamic block lists the code-length code's lengths.
constexpr std::array<uint8_t, DEFLATE_MAX_CODELEN_CODES> codelenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr std::array<uint8_t, 256> reversedBytes = [] {
  std::array<uint8_t, 256> r{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      v |= ((b >> i) & 1u) << (7 - i);
    }
    r[b] = static_cast<uint8_t>(v);
  }
  return r;
}();

// A code of `length` bits (first bit in the most significant place) as it arrives
// in the stream: first bit lowest.
uint32_t reverseCode(uint32_t code, int32_t length) {
  const uint32_t reversed = (uint32_t{reversedBytes[code & 0xff]} << 8) | reversedBytes[(code >> 8) & 0xff];
  return reversed >> (16 - length);
}

// Fills `table` (room for `tableSize` entries) for the canonical code `codes`, whose
// symbols mean `meanings[symbol]`. Returns false only when the subtables would not
// fit, which no code Deflate_BuildCodes lets through can cause.
bool buildLookup(uint32_t* table, int32_t tableSize, int32_t rootBits, const deflateCodes_t& codes,
                 const uint32_t* meanings) {
  const uint32_t rootSize = 1u << rootBits;
  for (uint32_t i = 0; i < rootSize; ++i) {
    table[i] = ENTRY_INVALID | DEFLATE_MAX_BITS;
  }
  // Longest code behind each root index, so each subtable is sized once: codes
  // come by length, so the last one written for an index is its longest. Only the
  // indexes written here are read below.
  uint8_t longest[1 << LITLEN_ROOT_BITS];
  uint32_t code = 0;
  for (int32_t length = 1; length <= DEFLATE_MAX_BITS; ++length, code <<= 1) {
    if (length <= rootBits) {
      code += static_cast<uint32_t>(codes.count[length]);
      continue;
    }
    for (int32_t n = 0; n < codes.count[length]; ++n, ++code) {
      longest[reverseCode(code, length) & (rootSize - 1)] = static_cast<uint8_t>(length);
    }
  }
  uint32_t nextSubtable = rootSize;
  code = 0;
  int32_t k = 0;
  for (int32_t length = 1; length <= DEFLATE_MAX_BITS; ++length, code <<= 1) {
    for (int32_t n = 0; n < codes.count[length]; ++n, ++code, ++k) {
      const uint32_t reversed = reverseCode(code, length);
      const uint32_t meaning = meanings[codes.symbol[k]];
      if (length <= rootBits) {
        for (uint32_t i = reversed; i < rootSize; i += 1u << length) {
          table[i] = meaning | static_cast<uint32_t>(length);
        }
        continue;
      }
      const uint32_t root = reversed & (rootSize - 1);
      if (!(table[root] & ENTRY_SUBTABLE)) {
        const uint32_t indexBits = static_cast<uint32_t>(longest[root] - rootBits);
        const uint32_t size = 1u << indexBits;
        if (nextSubtable + size > static_cast<uint32_t>(tableSize)) {
          return false;
        }
        table[root] = ENTRY_SUBTABLE | (nextSubtable << 16) | (indexBits << 8) | static_cast<uint32_t>(rootBits);
        for (uint32_t i = 0; i < size; ++i) {
          table[nextSubtable + i] = ENTRY_INVALID | static_cast<uint32_t>(DEFLATE_MAX_BITS - rootBits);
        }
        nextSubtable += size;
      }
      const uint32_t base = entryValue(table[root]);
      const uint32_t size = 1u << entryExtra(table[root]);
      const uint32_t subLength = static_cast<uint32_t>(length - rootBits);
      for (uint32_t i = reversed >> rootBits; i < size; i += 1u << subLength) {
        table[base + i] = meaning | subLength;
      }
    }
  }
  return true;
}

// The fixed block's tables, built on the first fixed block and kept for the run.
struct fixedTables_t {
  uint32_t litlen[1 << LITLEN_ROOT_BITS];
  uint32_t dist[1 << DIST_ROOT_BITS];
};

const fixedTables_t& fixedTables() {
  static const fixedTables_t tables = [] {
    fixedTables_t t{};
    uint8_t lengths[DEFLATE_MAX_SYMBOLS];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    deflateCodes_t codes;
    // Complete; the fixed distance code (30 of 32 five-bit codes) is not, by design.
    (void)Deflate_BuildCodes(&codes, lengths, DEFLATE_MAX_SYMBOLS);
    buildLookup(t.litlen, 1 << LITLEN_ROOT_BITS, LITLEN_ROOT_BITS, codes, litlenMeanings.data());
    std::memset(lengths, 5, DEFLATE_MAX_DIST_CODES);
    (void)Deflate_BuildCodes(&codes, lengths, DEFLATE_MAX_DIST_CODES);
    buildLookup(t.dist, 1 << DIST_ROOT_BITS, DIST_ROOT_BITS, codes, distMeanings.data());
    return t;
  }();
  return tables;
}

// ---- Decoder state ----

// One call's state. Bits arrive least significant first. The fast loop refills the
// buffer 8 bytes at a time and counts only whole bytes, so the bits above bitCount
// are either zero or the very bits of the bytes still to come: loading those bytes
// again one at a time ORs in the same values.
struct inflateState_t {
  uint8_t* out;  // null: count only
  uint32_t outCapacity;
  uint32_t outCount;
  const uint8_t* in;  // next byte to load
  const uint8_t* inStart;
  const uint8_t* inEnd;
  uint64_t bits;
  uint32_t bitCount;
};

// Makes at least `count` (at most 32) bits available; false when the input ends first.
bool needBits(inflateState_t& s, uint32_t count) {
  while (s.bitCount < count) {
    if (s.in == s.inEnd) {
      return false;
    }
    s.bits |= uint64_t{*s.in++} << s.bitCount;
    s.bitCount += 8;
  }
  return true;
}

uint32_t takeBits(inflateState_t& s, uint32_t count) {
  const uint32_t value = static_cast<uint32_t>(s.bits & lowBits(count));
  s.bits >>= count;
  s.bitCount -= count;
  return value;
}

// Decodes one symbol where the input may end: 0 with *entry set, 2 when the code
// runs past the input, -9 for a bit pattern no code has.
int32_t decodeCareful(inflateState_t& s, const uint32_t* table, int32_t rootBits, uint32_t* entry) {
  (void)needBits(s, DEFLATE_MAX_BITS);  // fewer only at the end of the input: the rest reads as zeros
  uint32_t e = table[s.bits & lowBits(static_cast<uint32_t>(rootBits))];
  uint32_t total = entryBits(e);
  if (e & ENTRY_SUBTABLE) {
    e = table[entryValue(e) + ((s.bits >> rootBits) & lowBits(entryExtra(e)))];
    total += entryBits(e);
  }
  if (total > s.bitCount) {
    return DEFLATE_INPUT_ENDED;
  }
  takeBits(s, total);
  if (e & ENTRY_INVALID) {
    return DEFLATE_INVALID_CODE;
  }
  *entry = e;
  return DEFLATE_OK;
}

// ---- Blocks ----

int32_t storedBlock(inflateState_t& s) {
  // Drop the partial byte and give back the whole bytes the buffer holds.
  takeBits(s, s.bitCount & 7);
  s.in -= s.bitCount >> 3;
  s.bits = 0;
  s.bitCount = 0;
  if (s.inEnd - s.in < 4) {
    return DEFLATE_INPUT_ENDED;
  }
  const uint32_t length = s.in[0] | (uint32_t{s.in[1]} << 8);
  const uint32_t complement = s.in[2] | (uint32_t{s.in[3]} << 8);
  s.in += 4;
  if (length != (~complement & 0xffff)) {
    return DEFLATE_BAD_STORED_LENGTH;
  }
  if (static_cast<uint32_t>(s.inEnd - s.in) < length) {
    return DEFLATE_INPUT_ENDED;
  }
  if (s.outCapacity - s.outCount < length) {
    return DEFLATE_OUTPUT_FULL;
  }
  if (s.out && length != 0) {
    std::memcpy(s.out + s.outCount, s.in, length);
  }
  s.in += length;
  s.outCount += length;
  return DEFLATE_OK;
}

// Room the fast loop needs ahead of the output: three literals, or one match of up
// to 258 bytes copied in 8-byte steps that may run 7 bytes past its end.
constexpr uint32_t FAST_OUTPUT_ROOM = 258 + 16;
// Input the fast loop needs: one 8-byte load, which tops the buffer up to 56 or
// more bits, enough for a whole length/distance pair (15 + 5 + 15 + 13 bits).
constexpr ptrdiff_t FAST_INPUT_ROOM = 8;

// Copies a match of `length` bytes from `distance` back, with room behind `dst`
// for FAST_OUTPUT_ROOM bytes.
inline void copyMatchFast(uint8_t* dst, uint32_t distance, uint32_t length) {
  const uint8_t* src = dst - distance;
  uint8_t* const end = dst + length;
  if (distance >= 8) {
    // Each 8-byte read lies wholly before the write it feeds, so overlapping
    // matches still repeat their bytes.
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    do {
      *dst++ = *src++;
    } while (dst < end);
  }
}

// Not a result: the fast loop stopped only for lack of room.
constexpr int32_t FAST_LOOP_LEFT = 100;

// Decodes one Huffman-coded block with the given tables; the size-only mode is
// the same loop without the stores, so it is one template rather than two copies.
template <bool kWrite>
int32_t huffmanBlock(inflateState_t& s, const uint32_t* litlen, const uint32_t* dist) {
  uint8_t* const out = s.out;
  const uint32_t capacity = s.outCapacity;
  const uint8_t* const inEnd = s.inEnd;
  for (;;) {
    {
      // Fast path: input for a whole symbol pair and room for any match. The state
      // lives in locals here: output stores could alias the state record.
      uint64_t bits = s.bits;
      uint32_t bitCount = s.bitCount;
      const uint8_t* in = s.in;
      uint32_t outCount = s.outCount;
      int32_t result = FAST_LOOP_LEFT;
      while (inEnd - in >= FAST_INPUT_ROOM && capacity - outCount >= FAST_OUTPUT_ROOM) {
        bits |= static_cast<uint64_t>(K_ByteSwap64(in)) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
        uint32_t e = litlen[bits & lowBits(LITLEN_ROOT_BITS)];
        if (e & ENTRY_SUBTABLE) {
          bits >>= LITLEN_ROOT_BITS;
          bitCount -= LITLEN_ROOT_BITS;
          e = litlen[entryValue(e) + (bits & lowBits(entryExtra(e)))];
        }
        bits >>= entryBits(e);
        bitCount -= entryBits(e);
        if (e & ENTRY_LITERAL) {
          if constexpr (kWrite) {
            out[outCount] = static_cast<uint8_t>(entryValue(e));
          }
          ++outCount;
          // 41 or more bits remain: two more root-table literals fit.
          e = litlen[bits & lowBits(LITLEN_ROOT_BITS)];
          if (e & ENTRY_LITERAL) {
            bits >>= entryBits(e);
            bitCount -= entryBits(e);
            if constexpr (kWrite) {
              out[outCount] = static_cast<uint8_t>(entryValue(e));
            }
            ++outCount;
            e = litlen[bits & lowBits(LITLEN_ROOT_BITS)];
            if (e & ENTRY_LITERAL) {
              bits >>= entryBits(e);
              bitCount -= entryBits(e);
              if constexpr (kWrite) {
                out[outCount] = static_cast<uint8_t>(entryValue(e));
              }
              ++outCount;
            }
          }
          continue;
        }
        if (e & (ENTRY_END | ENTRY_INVALID)) {
          result = (e & ENTRY_END) ? DEFLATE_OK : DEFLATE_INVALID_CODE;
          break;
        }
        uint32_t extra = entryExtra(e);
        const uint32_t length = entryValue(e) + static_cast<uint32_t>(bits & lowBits(extra));
        bits >>= extra;
        bitCount -= extra;
        e = dist[bits & lowBits(DIST_ROOT_BITS)];
        if (e & ENTRY_SUBTABLE) {
          bits >>= DIST_ROOT_BITS;
          bitCount -= DIST_ROOT_BITS;
          e = dist[entryValue(e) + (bits & lowBits(entryExtra(e)))];
        }
        bits >>= entryBits(e);
        bitCount -= entryBits(e);
        if (e & ENTRY_INVALID) {
          result = DEFLATE_INVALID_CODE;
          break;
        }
        extra = entryExtra(e);
        const uint32_t distance = entryValue(e) + static_cast<uint32_t>(bits & lowBits(extra));
        bits >>= extra;
        bitCount -= extra;
        if (distance > outCount) {
          result = DEFLATE_DISTANCE_TOO_FAR;
          break;
        }
        if constexpr (kWrite) {
          copyMatchFast(out + outCount, distance, length);
        }
        outCount += length;
      }
      s.bits = bits;
      s.bitCount = bitCount;
      s.in = in;
      s.outCount = outCount;
      if (result != FAST_LOOP_LEFT) {
        return result;
      }
    }

    // Careful path, one symbol at a time: near the end of the input or of the
    // output limit.
    s.bits &= lowBits(s.bitCount);
    uint32_t e = 0;
    int32_t result = decodeCareful(s, litlen, LITLEN_ROOT_BITS, &e);
    if (result != DEFLATE_OK) {
      return result;
    }
    if (e & ENTRY_LITERAL) {
      if (s.outCount == capacity) {
        return DEFLATE_OUTPUT_FULL;
      }
      if constexpr (kWrite) {
        out[s.outCount] = static_cast<uint8_t>(entryValue(e));
      }
      ++s.outCount;
      continue;
    }
    if (e & ENTRY_END) {
      return DEFLATE_OK;
    }
    if (!needBits(s, entryExtra(e))) {
      return DEFLATE_INPUT_ENDED;
    }
    const uint32_t length = entryValue(e) + takeBits(s, entryExtra(e));
    result = decodeCareful(s, dist, DIST_ROOT_BITS, &e);
    if (result != DEFLATE_OK) {
      return result;
    }
    if (!needBits(s, entryExtra(e))) {
      return DEFLATE_INPUT_ENDED;
    }
    const uint32_t distance = entryValue(e) + takeBits(s, entryExtra(e));
    if (distance > s.outCount) {
      return DEFLATE_DISTANCE_TOO_FAR;
    }
    if (capacity - s.outCount < length) {
      return DEFLATE_OUTPUT_FULL;
    }
    if constexpr (kWrite) {
      uint8_t* dst = out + s.outCount;
      const uint8_t* src = dst - distance;
      for (uint32_t i = 0; i < length; ++i) {
        dst[i] = src[i];
      }
    }
    s.outCount += length;
  }
}

int32_t codedBlock(inflateState_t& s, const uint32_t* litlen, const uint32_t* dist) {
  return s.out ? huffmanBlock<true>(s, litlen, dist) : huffmanBlock<false>(s, litlen, dist);
}

int32_t dynamicBlock(inflateState_t& s) {
  if (!needBits(s, 14)) {
    return DEFLATE_INPUT_ENDED;
  }
  const int32_t litlenCount = static_cast<int32_t>(takeBits(s, 5)) + 257;
  const int32_t distCount = static_cast<int32_t>(takeBits(s, 5)) + 1;
  const int32_t codelenCount = static_cast<int32_t>(takeBits(s, 4)) + 4;
  if (litlenCount > DEFLATE_MAX_LITLEN_CODES || distCount > DEFLATE_MAX_DIST_CODES) {
    return DEFLATE_TOO_MANY_CODES;
  }

  uint8_t lengths[DEFLATE_MAX_LITLEN_CODES + DEFLATE_MAX_DIST_CODES] = {};
  for (int32_t i = 0; i < codelenCount; ++i) {
    if (!needBits(s, 3)) {
      return DEFLATE_INPUT_ENDED;
    }
    lengths[codelenOrder[static_cast<size_t>(i)]] = static_cast<uint8_t>(takeBits(s, 3));
  }
  deflateCodes_t codes;
  if (Deflate_BuildCodes(&codes, lengths, DEFLATE_MAX_CODELEN_CODES) != 0) {
    return DEFLATE_BAD_CODELEN_CODE;
  }
  uint32_t codelenTable[CODELEN_TABLE_SIZE];
  buildLookup(codelenTable, CODELEN_TABLE_SIZE, CODELEN_ROOT_BITS, codes, codelenMeanings.data());

  // The literal/length and distance lengths form one sequence: repeats may cross.
  const int32_t total = litlenCount + distCount;
  int32_t index = 0;
  while (index < total) {
    uint32_t e = 0;
    const int32_t result = decodeCareful(s, codelenTable, CODELEN_ROOT_BITS, &e);
    if (result != DEFLATE_OK) {
      return result;
    }
    const uint32_t symbol = entryValue(e);
    if (symbol < 16) {
      lengths[index++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    int32_t repeat = 0;
    if (symbol == 16) {
      if (index == 0) {
        return DEFLATE_REPEAT_WITHOUT_LENGTH;
      }
      value = lengths[index - 1];
      if (!needBits(s, 2)) {
        return DEFLATE_INPUT_ENDED;
      }
      repeat = 3 + static_cast<int32_t>(takeBits(s, 2));
    } else if (symbol == 17) {
      if (!needBits(s, 3)) {
        return DEFLATE_INPUT_ENDED;
      }
      repeat = 3 + static_cast<int32_t>(takeBits(s, 3));
    } else {
      if (!needBits(s, 7)) {
        return DEFLATE_INPUT_ENDED;
      }
      repeat = 11 + static_cast<int32_t>(takeBits(s, 7));
    }
    if (index + repeat > total) {
      return DEFLATE_REPEAT_TOO_LONG;
    }
    std::memset(lengths + index, value, static_cast<size_t>(repeat));
    index += repeat;
  }

  // An incomplete code is only good for a single code; a distance code may also be
  // empty, for a block of literals only.
  uint32_t litlenTable[LITLEN_TABLE_SIZE];
  int32_t built = Deflate_BuildCodes(&codes, lengths, litlenCount);
  if (built < 0 || (built > 0 && litlenCount - codes.count[0] != 1) ||
      !buildLookup(litlenTable, LITLEN_TABLE_SIZE, LITLEN_ROOT_BITS, codes, litlenMeanings.data())) {
    return DEFLATE_BAD_LITLEN_CODE;
  }
  uint32_t distTable[DIST_TABLE_SIZE];
  built = Deflate_BuildCodes(&codes, lengths + litlenCount, distCount);
  const int32_t distCoded = distCount - codes.count[0];
  if (built < 0 || (built > 0 && distCoded > 1) ||
      !buildLookup(distTable, DIST_TABLE_SIZE, DIST_ROOT_BITS, codes, distMeanings.data())) {
    return DEFLATE_BAD_DIST_CODE;
  }
  return codedBlock(s, litlenTable, distTable);
}

}  // namespace

int32_t Deflate_BuildCodes(deflateCodes_t* table, const uint8_t* lengths, int32_t count) {
  if (count < 0 || count > DEFLATE_MAX_SYMBOLS) {
    return -1;
  }
  for (int16_t& c : table->count) {
    c = 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (lengths[i] > DEFLATE_MAX_BITS) {
      return -1;
    }
    ++table->count[lengths[i]];
  }
  // Codes still unused at each length: negative once more are claimed than exist.
  int32_t left = 1;
  for (int32_t length = 1; length <= DEFLATE_MAX_BITS; ++length) {
    left = 2 * left - table->count[length];
    if (left < 0) {
      return left;
    }
  }
  int16_t offsets[DEFLATE_MAX_BITS + 1];
  offsets[1] = 0;
  for (int32_t length = 1; length < DEFLATE_MAX_BITS; ++length) {
    offsets[length + 1] = static_cast<int16_t>(offsets[length] + table->count[length]);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) {
      table->symbol[offsets[lengths[i]]++] = static_cast<int16_t>(i);
    }
  }
  return left;
}

int32_t Deflate_InflateRaw(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                           uint32_t* sourceLength) {
  inflateState_t s{};
  s.out = destination;
  s.outCapacity = *destinationLength;
  s.in = source;
  s.inStart = source;
  s.inEnd = source + *sourceLength;
  int32_t result = DEFLATE_OK;
  for (;;) {
    if (!needBits(s, 3)) {
      result = DEFLATE_INPUT_ENDED;
      break;
    }
    const uint32_t last = takeBits(s, 1);
    switch (takeBits(s, 2)) {
      case 0:
        result = storedBlock(s);
        break;
      case 1: {
        const fixedTables_t& fixed = fixedTables();
        result = codedBlock(s, fixed.litlen, fixed.dist);
        break;
      }
      case 2:
        result = dynamicBlock(s);
        break;
      default:
        result = DEFLATE_BAD_BLOCK_TYPE;
        break;
    }
    if (result != DEFLATE_OK || last) {
      break;
    }
  }
  if (result <= 0) {
    *destinationLength = s.outCount;
    *sourceLength = static_cast<uint32_t>(s.in - s.inStart) - (s.bitCount >> 3);
  }
  return result;
}
