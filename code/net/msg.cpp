// Message buffers: raw and coded bit writing and reading, the typed readers and
// writers, and the fixed message Huffman code with the lookup tables that code it.
// May call: the Huffman coder (huffman.h), the error routine and printing (common.h),
// and the byte-order helpers for raw values.
//
//   1. the frequency table and the code's lookup tables
//   2. set-up and cursors
//   3. bits (raw and coded)
//   4. typed writers and readers
#include "net/msg.h"

#include <bit>
#include <cstring>

#include "core/common.h"
#include "core/kbyteorder.h"
#include "net/huffman.h"
#include "net_internal.h"

// =============================================================================
// 1. The message code
// =============================================================================

const int32_t msgSymbolFrequencies[256] = {
    250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,  // 0-15
    8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,  // 16-31
    21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,  // 32-47
    10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,  // 48-63
    5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,  // 64-79
    1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,  // 80-95
    2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,  // 96-111
    4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,  // 112-127
    23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,  // 128-143
    1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,  // 144-159
    1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,  // 160-175
    1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,  // 176-191
    3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,  // 192-207
    1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,  // 208-223
    1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,  // 224-239
    1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,  // 240-255
};

const int32_t msgBitMasks[32] = {
    0x1,       0x3,       0x7,       0xF,        0x1F,       0x3F,       0x7F,       0xFF,
    0x1FF,     0x3FF,     0x7FF,     0xFFF,      0x1FFF,     0x3FFF,     0x7FFF,     0xFFFF,
    0x1FFFF,   0x3FFFF,   0x7FFFF,   0xFFFFF,    0x1FFFFF,   0x3FFFFF,   0x7FFFFF,   0xFFFFFF,
    0x1FFFFFF, 0x3FFFFFF, 0x7FFFFFF, 0xFFFFFFF,  0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, -1,
};

namespace {

// Once seeded the message code never changes, so every symbol's path and every
// short bit prefix are worked out once. Walking the tree bit by bit took about
// 33 ns per symbol to encode and 24 ns to decode on the x86_64 build machine,
// the tables 12 ns and 9 ns; they give the same bits and cursors. The longest
// word of the code is 11 bits, so one prefix lookup decodes every symbol.
constexpr int32_t kPrefixBits = 11;
constexpr int32_t kPrefixCount = 1 << kPrefixBits;

using msgCode_t = msgCodeWord_t;

struct msgPrefix_t {
  int16_t symbolOrNode;  // leaf: the symbol; else the node index reached after kPrefixBits bits
  uint8_t length;        // bits the leaf's path takes (leaf entries only)
  uint8_t isLeaf;
};

struct msgState_t {
  int32_t coderBuilt;
  huffmanCoder_t coder;  // the message code; both trees end identical
  msgCode_t codes[HUFF_ESCAPE + 1];
  int32_t longestByteWord;  // of symbols 0..255; 0: one is longer than 32 bits
  msgPrefix_t prefixes[kPrefixCount];
  char text[MAX_STRING_CHARS];
  char largeText[BIG_INFO_STRING];
  char lineText[MAX_STRING_CHARS];
};

msgState_t msgs;

void buildTables() {
  const huffmanTree_t* tree = &msgs.coder.compressTree;
  for (int32_t symbol = 0; symbol <= HUFF_ESCAPE; ++symbol) {
    msgCode_t code{0, 0};
    int32_t depth = 0;
    for (const huffmanNode_t* n = tree->symbolLeaf[symbol]; n && n->parent; n = n->parent) {
      ++depth;
    }
    if (tree->symbolLeaf[symbol] && depth <= 32) {
      // Bits from the leaf upward land at decreasing positions.
      int32_t at = depth;
      for (const huffmanNode_t* n = tree->symbolLeaf[symbol]; n->parent; n = n->parent) {
        --at;
        if (n == n->parent->right) {
          code.bits |= 1u << at;
        }
      }
      code.length = depth;
    }
    msgs.codes[symbol] = code;
  }
  msgs.longestByteWord = 0;
  for (int32_t symbol = 0; symbol < 256; ++symbol) {
    const int32_t length = msgs.codes[symbol].length;
    if (length == 0) {
      msgs.longestByteWord = 0;
      break;
    }
    msgs.longestByteWord = length > msgs.longestByteWord ? length : msgs.longestByteWord;
  }
  const huffmanTree_t* decoder = &msgs.coder.decompressTree;
  for (int32_t prefix = 0; prefix < kPrefixCount; ++prefix) {
    const huffmanNode_t* n = decoder->root;
    int32_t used = 0;
    while (n->symbol == HUFF_INTERNAL && used < kPrefixBits) {
      n = ((prefix >> used) & 1) ? n->right : n->left;
      ++used;
    }
    msgPrefix_t entry{};
    if (n->symbol == HUFF_INTERNAL) {
      entry.symbolOrNode = static_cast<int16_t>(n - decoder->nodePool);
      entry.isLeaf = 0;
    } else {
      entry.symbolOrNode = static_cast<int16_t>(n->symbol);
      entry.length = static_cast<uint8_t>(used);
      entry.isLeaf = 1;
    }
    msgs.prefixes[prefix] = entry;
  }
}

void buildMessageCode() {
  Huffman_InitCoders(&msgs.coder);
  for (int32_t symbol = 0; symbol < 256; ++symbol) {
    for (int32_t k = 0; k < msgSymbolFrequencies[symbol]; ++k) {
      Huffman_AddSymbol(&msgs.coder.compressTree, symbol);
      Huffman_AddSymbol(&msgs.coder.decompressTree, symbol);
    }
  }
  buildTables();
  msgs.coderBuilt = 1;
}

inline int32_t bitLimit(int32_t bytes) { return MSG_BitLimit(bytes); }

inline uint32_t lowMask(int32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// Stores count (<= 32) bits at pos, lowest first. A byte whose bit 0 is written
// starts out cleared; bits of a byte begun earlier are added to it.
inline void putBits(uint8_t* buffer, int32_t pos, uint32_t bits, int32_t count) {
  uint8_t* p = buffer + (pos >> 3);
  const int32_t offset = pos & 7;
  if (offset) {
    *p = static_cast<uint8_t>(*p | (bits << offset));
    const int32_t taken = 8 - offset;
    if (count <= taken) {
      return;
    }
    bits >>= taken;
    count -= taken;
    ++p;
  }
  for (; count > 0; count -= 8) {
    *p++ = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
}

// The bytes a word store touches: a write takes the 8 bytes from the one its first bit
// lands in, and needs them all inside the storage.
constexpr int32_t kWordBytes = 8;

// putBits for count (1..56) bits with one 8-byte load and store where the storage
// holds 8 bytes from the first one touched, else byte by byte. The same bytes come
// out: a first byte begun earlier keeps what it has and gains the new bits, every
// later byte the write reaches is replaced, and the bytes after those stay as
// they are.
inline void putWord(uint8_t* buffer, int32_t bufferBytes, int32_t pos, uint64_t bits, int32_t count) {
  const int32_t byte = pos >> 3;
  const int32_t offset = pos & 7;
  if (byte + kWordBytes > bufferBytes) {
    while (count > 0) {
      const int32_t take = count < 32 ? count : 32;
      putBits(buffer, pos, static_cast<uint32_t>(bits), take);
      bits >>= take;
      pos += take;
      count -= take;
    }
    return;
  }
  uint8_t* p = buffer + byte;
  const int32_t touched = (offset + count + 7) >> 3;
  const uint64_t kept = (offset ? 0xFFull : 0ull) | (~0ull << (8 * touched));
  const uint64_t word = (static_cast<uint64_t>(K_ByteSwap64(p)) & kept) | (bits << offset);
  const auto stored = static_cast<int64_t>(word);
  const int64_t little = kbyteorder_detail::kHostIsBig ? kbyteorder_detail::reverse64(stored) : stored;
  std::memcpy(p, &little, sizeof(little));
}

// count (1..7) bits at pos, lowest first; the caller has checked they lie in the data.
inline uint32_t getBits(const uint8_t* buffer, int32_t pos, int32_t count) {
  const int32_t byte = pos >> 3;
  const int32_t offset = pos & 7;
  uint32_t v = static_cast<uint32_t>(buffer[byte]) >> offset;
  if (offset + count > 8) {
    v |= static_cast<uint32_t>(buffer[byte + 1]) << (8 - offset);
  }
  return v & lowMask(count);
}

// Huffman_EncodeSymbol on the message code: the path of symbol at *cursor, no bit
// at or past limit (the cursor then ends at limit + 1).
inline void encodeSymbol(uint8_t* buffer, int32_t* cursor, int32_t limit, int32_t symbol) {
  const msgCode_t code = msgs.codes[symbol];
  const int32_t pos = *cursor;
  if (code.length == 0) {
    Huffman_EncodeSymbol(&msgs.coder.compressTree, symbol, buffer, cursor, limit);
    return;
  }
  if (pos + code.length <= limit) {
    putBits(buffer, pos, code.bits, code.length);
    *cursor = pos + code.length;
    return;
  }
  int32_t at = pos;
  for (int32_t i = 0; i < code.length; ++i) {
    if (at >= limit) {
      at = limit + 1;
      break;
    }
    putBits(buffer, at, (code.bits >> i) & 1u, 1);
    ++at;
  }
  *cursor = at;
}

// Huffman_DecodeSymbol on the message code: reads no bit at or past limit
// (8 * sizeBytes); running into it gives 0 with *cursor = limit + 1.
inline int32_t decodeSymbol(const uint8_t* buffer, int32_t* cursor, int32_t limit, int32_t sizeBytes) {
  const huffmanTree_t* tree = &msgs.coder.decompressTree;
  int32_t pos = *cursor;
  const huffmanNode_t* node = tree->root;
  const int32_t byte = pos >> 3;
  if (pos >= 0 && byte + 3 <= sizeBytes) {
    // Three whole bytes lie inside the data: at least 17 bits from pos on.
    const uint32_t window = (static_cast<uint32_t>(buffer[byte]) | static_cast<uint32_t>(buffer[byte + 1]) << 8 |
                             static_cast<uint32_t>(buffer[byte + 2]) << 16) >>
                            (pos & 7);
    const msgPrefix_t entry = msgs.prefixes[window & (kPrefixCount - 1)];
    if (entry.isLeaf) {
      *cursor = pos + entry.length;
      return entry.symbolOrNode;
    }
    node = &tree->nodePool[entry.symbolOrNode];
    pos += kPrefixBits;
  }
  while (node->symbol == HUFF_INTERNAL) {
    if (pos >= limit) {
      *cursor = limit + 1;
      return 0;
    }
    node = ((buffer[pos >> 3] >> (pos & 7)) & 1) ? node->right : node->left;
    ++pos;
  }
  *cursor = pos;
  return node->symbol;
}

// The bits of a whole write gathered in a register: the raw low bits, then each
// byte's code word. False when a byte's word is not in the tables.
inline bool gatherCoded(uint32_t value, int32_t width, uint64_t* bits, int32_t* count) {
  const int32_t r = width & 7;
  uint64_t acc = value & lowMask(r);
  int32_t n = r;
  value >>= r;
  for (int32_t k = r; k < width; k += 8) {
    const msgCode_t code = msgs.codes[value & 255u];
    // With the first byte's offset the store takes at most 56 bits.
    if (code.length == 0 || n + code.length > 49) {
      return false;
    }
    acc |= static_cast<uint64_t>(code.bits) << n;
    n += code.length;
    value >>= 8;
  }
  *bits = acc;
  *count = n;
  return true;
}

void codedWrite(msg_t* msg, uint32_t value, int32_t width) {
  // Kept in locals: stores into the byte buffer could alias the record, and
  // reloading its fields after every byte costs more than the coding.
  uint8_t* const buffer = msg->buffer;
  const int32_t limit = bitLimit(msg->maxsize);
  int32_t pos = msg->bitOffset;
  const int32_t r = width & 7;
  if (pos < 0) {
    msg->hasOverflowed = 1;
    return;
  }
  // Four bytes of at most 11 bits each: the whole write is one store when it fits.
  uint64_t gathered;
  int32_t count;
  if (gatherCoded(value, width, &gathered, &count) && pos <= limit - count) {
    putWord(buffer, msg->maxsize, pos, gathered, count);
    pos += count;
    msg->bitOffset = pos;
    Huffman_SetBitCursor(pos);
    if (pos >= limit) {
      msg->hasOverflowed = 1;
      return;
    }
    msg->size = pos / 8 + 1;
    return;
  }
  if (r) {
    if (pos + r > limit) {
      msg->hasOverflowed = 1;
      return;
    }
    putBits(buffer, pos, value & lowMask(r), r);
    pos += r;
    value >>= r;
  }
  for (int32_t k = r; k < width; k += 8) {
    encodeSymbol(buffer, &pos, limit, static_cast<int32_t>(value & 255u));
    if (pos > limit) {
      msg->bitOffset = pos;
      msg->hasOverflowed = 1;
      Huffman_SetBitCursor(pos);
      return;
    }
    value >>= 8;
  }
  msg->bitOffset = pos;
  Huffman_SetBitCursor(pos);
  // Ending on the last bit of the storage would make size one byte more than
  // the storage holds; such a write counts as not fitting.
  if (pos >= limit) {
    msg->hasOverflowed = 1;
    return;
  }
  msg->size = pos / 8 + 1;
}

void rawWrite(msg_t* msg, uint32_t value, int32_t width) {
  if (msg->size + width / 8 > msg->maxsize) {
    msg->hasOverflowed = 1;
    return;
  }
  uint8_t* p = msg->buffer + msg->size;
  switch (width) {
    case 8:
      p[0] = static_cast<uint8_t>(value);
      break;
    case 16: {
      const int16_t half = static_cast<int16_t>(value);
      K_CopyByteSwapped16(p, &half);
      break;
    }
    case 32:
      K_CopyByteSwapped32(p, &value);
      break;
    default:
      Com_RaiseError(ERRKIND_DROP, "can't write %d bits", width);
  }
  msg->size += width / 8;
  msg->bitOffset += width;
}

// A read past the end: the owner sees readOffset above size.
inline int32_t failRead(msg_t* msg) {
  msg->readOffset = msg->size + 1;
  return 0;
}

// Cut toward zero with NaN as 0 and the int32 ends for values beyond them, so a
// module's wild angle cannot reach undefined behaviour.
int32_t truncateToInt32(float value) {
  if (!(value == value)) {
    return 0;
  }
  if (value >= 2147483648.0f) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0f) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

void writeText(msg_t* msg, const char* text, int32_t limit, const char* tooLong) {
  if (!text) {
    MSG_WriteBits(msg, 0, 8);
    return;
  }
  const size_t length = strnlen(text, static_cast<size_t>(limit));
  if (length >= static_cast<size_t>(limit)) {
    Com_PrintMessage("%s", tooLong);
    MSG_WriteBits(msg, 0, 8);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    int32_t c = static_cast<uint8_t>(text[i]);
    if (c > 127 || c == '%') {
      c = '.';
    }
    MSG_WriteBits(msg, c, 8);
  }
  MSG_WriteBits(msg, 0, 8);
}

const char* readText(msg_t* msg, char* out, int32_t limit, bool endAtNewline) {
  int32_t length = 0;
  for (;;) {
    int32_t c = MSG_ReadUint8(msg);
    if (c == -1 || c == 0 || (endAtNewline && c == '\n')) {
      break;
    }
    if (c == '%' || c > 127) {
      c = '.';
    }
    if (length >= limit - 1) {
      break;
    }
    out[length++] = static_cast<char>(c);
  }
  out[length] = '\0';
  return out;
}

}  // namespace

// =============================================================================
// 2. Set-up and cursors
// =============================================================================

void MSG_SeedHuffmanCoders() { buildMessageCode(); }

const msgCodeWord_t* msgCodeWords() {
  if (!msgs.coderBuilt) {
    buildMessageCode();
  }
  return msgs.codes;
}

int32_t msgLongestByteWord() {
  if (!msgs.coderBuilt) {
    buildMessageCode();
  }
  return msgs.longestByteWord;
}

void MSG_InitBuffer(msg_t* msg, uint8_t* data, int32_t length) {
  if (!msgs.coderBuilt) {
    buildMessageCode();
  }
  std::memset(msg, 0, sizeof(*msg));
  msg->buffer = data;
  msg->maxsize = length;
}

void MSG_InitOutOfBandBuffer(msg_t* msg, uint8_t* data, int32_t length) {
  MSG_InitBuffer(msg, data, length);
  msg->rawMode = 1;
}

void MSG_Reset(msg_t* msg) {
  msg->size = 0;
  msg->hasOverflowed = 0;
  msg->bitOffset = 0;
}

void MSG_SelectBitstream(msg_t* msg) { msg->rawMode = 0; }

void MSG_RewindForReading(msg_t* msg) {
  msg->readOffset = 0;
  msg->bitOffset = 0;
  msg->rawMode = 0;
}

void MSG_RewindForRawReading(msg_t* msg) {
  msg->readOffset = 0;
  msg->bitOffset = 0;
  msg->rawMode = 1;
}

void MSG_Copy(msg_t* dest, uint8_t* data, int32_t length, const msg_t* src) {
  if (length < src->size) {
    Com_RaiseError(ERRKIND_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
  }
  *dest = *src;
  dest->buffer = data;
  // The copy's storage is data, so its capacity is length, not the source's.
  dest->maxsize = length;
  if (src->size > 0) {
    std::memcpy(data, src->buffer, static_cast<size_t>(src->size));
  }
}

// =============================================================================
// 3. Bits
// =============================================================================

void MSG_WriteBits(msg_t* msg, int32_t value, int32_t bits) {
  if (msg->hasOverflowed) {
    return;
  }
  if (bits == 0 || bits < -31 || bits > 32) {
    Com_RaiseError(ERRKIND_DROP, "MSG_WriteBits: bad bits %i", bits);
  }
  const int32_t width = bits < 0 ? -bits : bits;
  if (msg->rawMode) {
    rawWrite(msg, static_cast<uint32_t>(value), width);
    return;
  }
  codedWrite(msg, static_cast<uint32_t>(value) & lowMask(width), width);
}

int32_t MSG_ReadBitField(msg_t* msg, int32_t bits) {
  if (msg->readOffset > msg->size) {
    return 0;
  }
  if (bits < -32 || bits > 32) {
    Com_RaiseError(ERRKIND_DROP, "can't read %d bits", bits);
  }
  const int32_t width = bits < 0 ? -bits : bits;
  uint32_t result = 0;
  if (msg->rawMode) {
    if (msg->readOffset + width / 8 > msg->size) {
      return failRead(msg);
    }
    const uint8_t* p = msg->buffer + msg->readOffset;
    switch (width) {
      case 8:
        result = p[0];
        break;
      case 16: {
        // Sign-extended whether or not the request was signed.
        int16_t half;
        std::memcpy(&half, p, sizeof(half));
        result = static_cast<uint32_t>(static_cast<int32_t>(K_ByteSwap16(half)));
        break;
      }
      case 32: {
        int32_t word;
        std::memcpy(&word, p, sizeof(word));
        result = static_cast<uint32_t>(K_ByteSwap32(word));
        break;
      }
      default:
        Com_RaiseError(ERRKIND_DROP, "can't read %d bits", width);
    }
    msg->readOffset += width / 8;
    msg->bitOffset += width;
  } else {
    const uint8_t* const buffer = msg->buffer;
    const int32_t size = msg->size;
    const int32_t limit = bitLimit(size);
    int32_t pos = msg->bitOffset;
    const int32_t r = width & 7;
    if (pos < 0) {
      return failRead(msg);
    }
    int32_t k = r;
    if (pos <= limit - 64) {
      // The whole field from one 8-byte load: at least 57 bits from pos lie in the
      // window, and the raw bits plus four words of at most 11 bits take 51. A
      // word the prefix table does not end (the escape) goes the long way below.
      const uint64_t window = static_cast<uint64_t>(K_ByteSwap64(buffer + (pos >> 3))) >> (pos & 7);
      int32_t used = r;
      result = static_cast<uint32_t>(window) & lowMask(r);
      while (k < width) {
        const msgPrefix_t entry = msgs.prefixes[(window >> used) & (kPrefixCount - 1)];
        if (!entry.isLeaf || entry.symbolOrNode == HUFF_ESCAPE) {
          break;
        }
        result |= static_cast<uint32_t>(entry.symbolOrNode) << k;
        used += entry.length;
        k += 8;
      }
      pos += used;
    } else if (r) {
      if (pos + r > limit) {
        return failRead(msg);
      }
      result = getBits(buffer, pos, r);
      pos += r;
    }
    for (; k < width; k += 8) {
      const int32_t symbol = decodeSymbol(buffer, &pos, limit, size);
      // No conforming writer ever sends the escape symbol; a message holding
      // it is corrupt, and its 9-bit value must not leak into the result.
      if (pos > limit || symbol == HUFF_ESCAPE) {
        msg->bitOffset = pos;
        Huffman_SetBitCursor(pos);
        return failRead(msg);
      }
      result |= static_cast<uint32_t>(symbol) << k;
    }
    msg->bitOffset = pos;
    Huffman_SetBitCursor(pos);
    msg->readOffset = pos / 8 + 1;
  }
  if (bits < 0 && width < 32 && ((result >> (width - 1)) & 1u)) {
    result |= ~lowMask(width);
  }
  return static_cast<int32_t>(result);
}

void MSG_WriteOneBit(msg_t* msg, int32_t bit) {
  if (msg->hasOverflowed) {
    return;
  }
  if (msg->rawMode) {
    rawWrite(msg, static_cast<uint32_t>(bit), 1);
    return;
  }
  const int32_t limit = bitLimit(msg->maxsize);
  const int32_t pos = msg->bitOffset;
  if (pos < 0 || pos >= limit) {
    msg->hasOverflowed = 1;
    return;
  }
  putBits(msg->buffer, pos, static_cast<uint32_t>(bit) & 1u, 1);
  msg->bitOffset = pos + 1;
  Huffman_SetBitCursor(pos + 1);
  if (pos + 1 >= limit) {
    msg->hasOverflowed = 1;
    return;
  }
  msg->size = (pos + 1) / 8 + 1;
}

void MSG_WriteRawBits(msg_t* msg, uint32_t bits, int32_t count) {
  const int32_t pos = msg->bitOffset;
  // The last bit must end before the storage does: ending on it overflows, and
  // that path is the one-bit writer's own.
  if (msg->hasOverflowed || msg->rawMode || count < 1 || count > 32 || pos < 0 ||
      pos >= bitLimit(msg->maxsize) - count) {
    for (int32_t i = 0; i < count && i < 32; ++i) {
      MSG_WriteOneBit(msg, static_cast<int32_t>((bits >> i) & 1u));
    }
    return;
  }
  putWord(msg->buffer, msg->maxsize, pos, bits & lowMask(count), count);
  msg->bitOffset = pos + count;
  Huffman_SetBitCursor(pos + count);
  msg->size = (pos + count) / 8 + 1;
}

void MSG_WriteBitString(msg_t* msg, const uint8_t* data, int32_t count) {
  if (count <= 0) {
    return;
  }
  const int32_t pos = msg->bitOffset;
  // Whatever might not fit goes the one-bit way, which knows where a write stops.
  if (msg->hasOverflowed || msg->rawMode || pos < 0 || pos >= bitLimit(msg->maxsize) - count) {
    for (int32_t at = 0; at < count; ++at) {
      MSG_WriteOneBit(msg, (data[at >> 3] >> (at & 7)) & 1);
    }
    return;
  }
  // 48 bits at a time, each a whole number of source bytes: with the first byte's
  // offset a word store takes at most 56.
  for (int32_t at = 0; at < count; at += 48) {
    const int32_t take = count - at < 48 ? count - at : 48;
    const auto bits = static_cast<uint64_t>(K_ByteSwap64(data + (at >> 3)));
    putWord(msg->buffer, msg->maxsize, pos + at, bits & (~0ull >> (64 - take)), take);
  }
  msg->bitOffset = pos + count;
  Huffman_SetBitCursor(pos + count);
  msg->size = (pos + count) / 8 + 1;
}

int32_t MSG_ReadOneBit(msg_t* msg) {
  if (msg->readOffset > msg->size) {
    return 0;
  }
  if (msg->rawMode) {
    return MSG_ReadBitField(msg, 1);
  }
  const int32_t pos = msg->bitOffset;
  if (pos < 0 || pos >= bitLimit(msg->size)) {
    return failRead(msg);
  }
  const int32_t bit = (msg->buffer[pos >> 3] >> (pos & 7)) & 1;
  msg->bitOffset = pos + 1;
  Huffman_SetBitCursor(pos + 1);
  msg->readOffset = (pos + 1) / 8 + 1;
  return bit;
}

void MSG_WriteOctet(msg_t* msg, int32_t value) { MSG_WriteBits(msg, value, 8); }

int32_t MSG_ReadOctet(msg_t* msg) { return MSG_ReadBitField(msg, 8); }

// =============================================================================
// 4. Typed writers and readers
// =============================================================================

void MSG_WriteInt8(msg_t* msg, int32_t value) { MSG_WriteBits(msg, value, 8); }

void MSG_WriteUint8(msg_t* msg, int32_t value) { MSG_WriteBits(msg, value, 8); }

void MSG_WriteInt16(msg_t* msg, int32_t value) { MSG_WriteBits(msg, value, 16); }

void MSG_WriteInt32(msg_t* msg, int32_t value) { MSG_WriteBits(msg, value, 32); }

void MSG_WriteFloat32(msg_t* msg, float value) { MSG_WriteBits(msg, std::bit_cast<int32_t>(value), 32); }

void MSG_WriteBytes(msg_t* msg, const void* data, int32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < length; ++i) {
    MSG_WriteBits(msg, bytes[i], 8);
  }
}

void MSG_WriteAngleInt8(msg_t* msg, float degrees) {
  MSG_WriteBits(msg, truncateToInt32(degrees * 256.0f / 360.0f) & 255, 8);
}

void MSG_WriteAngleInt16(msg_t* msg, float degrees) {
  MSG_WriteBits(msg, truncateToInt32(degrees * 65536.0f / 360.0f) & 65535, 16);
}

void MSG_WriteString(msg_t* msg, const char* text) {
  writeText(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteLargeString(msg_t* msg, const char* text) {
  writeText(msg, text, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}

int32_t MSG_ReadInt8(msg_t* msg) {
  const int32_t c = static_cast<int8_t>(MSG_ReadBitField(msg, 8));
  return msg->readOffset > msg->size ? -1 : c;
}

int32_t MSG_ReadUint8(msg_t* msg) {
  const int32_t c = MSG_ReadBitField(msg, 8) & 255;
  return msg->readOffset > msg->size ? -1 : c;
}

int32_t MSG_PeekUint8(msg_t* msg) {
  const int32_t readOffset = msg->readOffset;
  const int32_t bitOffset = msg->bitOffset;
  const int32_t cursor = Huffman_GetBitCursor();
  const int32_t c = MSG_ReadUint8(msg);
  msg->readOffset = readOffset;
  msg->bitOffset = bitOffset;
  Huffman_SetBitCursor(cursor);
  return c;
}

int32_t MSG_ReadInt16(msg_t* msg) {
  const int32_t c = static_cast<int16_t>(MSG_ReadBitField(msg, 16));
  return msg->readOffset > msg->size ? -1 : c;
}

int32_t MSG_ReadInt32(msg_t* msg) {
  const int32_t c = MSG_ReadBitField(msg, 32);
  return msg->readOffset > msg->size ? -1 : c;
}

float MSG_ReadFloat32(msg_t* msg) {
  const int32_t bits = MSG_ReadBitField(msg, 32);
  return msg->readOffset > msg->size ? -1.0f : std::bit_cast<float>(bits);
}

float MSG_ReadAngleInt16(msg_t* msg) {
  return static_cast<float>(MSG_ReadInt16(msg)) * 360.0f / 65536.0f;
}

void MSG_ReadBytes(msg_t* msg, void* dest, int32_t length) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i < length; ++i) {
    out[i] = static_cast<uint8_t>(MSG_ReadUint8(msg));
  }
}

const char* MSG_ReadText(msg_t* msg) { return readText(msg, msgs.text, MAX_STRING_CHARS, false); }

const char* MSG_ReadLargeText(msg_t* msg) { return readText(msg, msgs.largeText, BIG_INFO_STRING, false); }

const char* MSG_ReadTextLine(msg_t* msg) { return readText(msg, msgs.lineText, MAX_STRING_CHARS, true); }
