// Raw DEFLATE decoder: canonical code building, the edge cases of stored and coded
// blocks, one hand-made stream per error code, agreement with zlib's raw inflate on
// real and generated data at every level and strategy, the output limit in both
// modes, and truncated input. Streams are written bit by bit here, so every case
// reads the same on a big-endian host.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "files/inflate.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// ---- Stream writer ----

// Bits go out least significant first; Huffman codes go out first bit first.
class BitWriter {
 public:
  // The low bit of `value` is pushed first, so bits(1, 2) puts out 1 then 0 while code(1, 2) puts
  // out 0 then 1. A count of 0 writes nothing, which fixedMatch relies on for symbols without
  // extra bits.
  void bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      push((value >> i) & 1u);
    }
  }
  void code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) {
      push((code >> i) & 1u);
    }
  }
  // Pads with zero bits to the next byte boundary. `bit_` is 0 when the last byte is full or
  // nothing has been written, so a second call adds nothing.
  void align() {
    while (bit_ != 0) {
      push(0);
    }
  }
  // The byte is appended whole and `bit_` stays 0, so the next bit pushed opens a new byte instead
  // of changing this one.
  void byte(uint8_t b) {
    align();
    bytes_.push_back(b);
  }
  // A stored block holding `data`.
  void stored(bool last, const bytes_t& data) {
    // The header is the final flag and the two-bit type 0; the rest of that byte is padding, since
    // the length of a stored block starts on a byte boundary.
    bits(last ? 1 : 0, 1);
    bits(0, 2);
    align();
    const uint32_t n = static_cast<uint32_t>(data.size());
    // The length goes low byte first, followed by its ones' complement: 3 bytes of data give 03 00
    // fc ff. The field has 16 bits, so `data` may hold at most 65535 bytes; the cast would cut a
    // longer length.
    for (uint32_t v : {n & 0xff, n >> 8, ~n & 0xff, (~n >> 8) & 0xff}) {
      byte(static_cast<uint8_t>(v));
    }
    // The data can bypass push() because the four length bytes have left the writer on a byte
    // boundary.
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  const bytes_t& data() const { return bytes_; }

 private:
  // Fills each byte from its lowest bit up: bits(1, 1) then bits(2, 2) sets bits 0 and 2, leaving
  // 0x05. `b` must be 0 or 1, as a larger value would spill into the bits above.
  void push(uint32_t b) {
    if (bit_ == 0) {
      bytes_.push_back(0);
    }
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (b << bit_));
    bit_ = (bit_ + 1) & 7;
  }
  bytes_t bytes_;
  // Position of the next free bit in the last byte; 0 means the next push has to append a byte
  // first.
  int bit_ = 0;
};

// Index l stands for symbol 257 + l, whose length is the base plus the value of its extra bits.
// 258 can be spelt two ways: index 27 as 227 + 31, or index 28 with no extra bits.
constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself. The last entry reaches 24577 + 8191 = 32768, the farthest
// distance the format allows.
constexpr std::array<int, 30> kDistBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed code of a literal/length symbol.
void fixedSymbol(BitWriter& w, int symbol) {
  // The four ranges use 8, 9, 7 and 8 bits, each counting up from its own first code. So 'a' (97)
  // is 0x30 + 97 = 0x91 in 8 bits, the end of block (256) is seven zero bits, and 285 is 0xc5.
  if (symbol < 144) {
    w.code(static_cast<uint32_t>(0x30 + symbol), 8);
  } else if (symbol < 256) {
    w.code(static_cast<uint32_t>(0x190 + symbol - 144), 9);
  } else if (symbol < 280) {
    w.code(static_cast<uint32_t>(symbol - 256), 7);
  } else {
    w.code(static_cast<uint32_t>(0xc0 + symbol - 280), 8);
  }
}

void fixedHeader(BitWriter& w, bool last) {
  // The final flag comes first, then block type 1. No tables follow, so the first symbol starts at
  // the very next bit.
  w.bits(last ? 1 : 0, 1);
  w.bits(1, 2);
}

// A match in a fixed block: the length as its symbol (the last that fits, so 258 is
// symbol 285) and extra bits, the distance likewise.
void fixedMatch(BitWriter& w, int length, int distance) {
  // Searching from the top finds the largest base not above the length. The length must be at
  // least 3 and the distance at least 1, or the index would run below zero.
  int l = 28;
  while (kLengthBase[static_cast<size_t>(l)] > length) {
    --l;
  }
  // The order is set by the format: length symbol, length extra bits, distance code, distance
  // extra bits. A length of 10 is symbol 264 with no extra bits.
  fixedSymbol(w, 257 + l);
  w.bits(static_cast<uint32_t>(length - kLengthBase[static_cast<size_t>(l)]), kLengthExtra[static_cast<size_t>(l)]);
  int d = 29;
  while (kDistBase[static_cast<size_t>(d)] > distance) {
    --d;
  }
  // Distance codes in a fixed block are plain 5-bit numbers sent high bit first, while their extra
  // bits go low bit first. Distance 101 is code 13 (base 97) with the value 4 in 5 extra bits.
  w.code(static_cast<uint32_t>(d), 5);
  w.bits(static_cast<uint32_t>(distance - kDistBase[static_cast<size_t>(d)]), kDistExtra[static_cast<size_t>(d)]);
}

// Canonical codes (first bit most significant) for a list of code lengths.
std::vector<uint32_t> canonicalCodes(const std::vector<int>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  // `next` is the next unused code at the current length. Lengths of 1 for 'a' and 2 for 256 and
  // 257 give 'a' the code 0, then 256 the code 10 and 257 the code 11. A length of 0 leaves the
  // entry at 0, which is not a usable code.
  uint32_t next = 0;
  for (int length = 1; length <= 15; ++length) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) {
        codes[s] = next++;
      }
    }
    // Appending a zero bit moves on to the next length while keeping every shorter code from being
    // a prefix of a longer one.
    next <<= 1;
  }
  return codes;
}

// The order in which a dynamic header sends the 3-bit lengths of the code-length code. Both header
// writers below send all 19, so the order matters but nothing is trimmed from its end.
constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header whose code-length code gives each of the lengths 0..15 a
// 4-bit code (so each length is written as itself) and has no repeat symbols.
void dynamicHeader(BitWriter& w, bool last, const std::vector<int>& litlen, const std::vector<int>& dist) {
  w.bits(last ? 1 : 0, 1);
  w.bits(2, 2);
  // The counts are sent less their minimum, so `litlen` needs at least 257 entries and `dist` at
  // least 1. Five bits leave room for 287 or 31 codes, more than the format allows, which the
  // malformed cases use.
  w.bits(static_cast<uint32_t>(litlen.size() - 257), 5);
  w.bits(static_cast<uint32_t>(dist.size() - 1), 5);
  w.bits(19 - 4, 4);
  for (int symbol : kCodeLengthOrder) {
    // Sixteen 4-bit codes fill the code space exactly, so canonical numbering makes the code of
    // length n equal to n. Symbols 16 to 18 get length 0 and cannot occur.
    w.bits(symbol < 16 ? 4 : 0, 3);
  }
  // The literal/length and distance lengths form one unbroken sequence; only the counts above tell
  // the reader where to split it.
  for (int length : litlen) {
    w.code(static_cast<uint32_t>(length), 4);
  }
  for (int length : dist) {
    w.code(static_cast<uint32_t>(length), 4);
  }
}

// A dynamic block header with a code-length code given as (symbol, length) pairs;
// the code-length symbols that follow are written by the caller.
void dynamicPrelude(BitWriter& w, int litlenCount, int distCount, const std::vector<std::pair<int, int>>& codeLengths) {
  // Unlike dynamicHeader, this always marks the block as the last one.
  w.bits(1, 1);
  w.bits(2, 2);
  w.bits(static_cast<uint32_t>(litlenCount - 257), 5);
  w.bits(static_cast<uint32_t>(distCount - 1), 5);
  w.bits(19 - 4, 4);
  for (int symbol : kCodeLengthOrder) {
    int length = 0;
    for (const auto& [s, l] : codeLengths) {
      // A symbol missing from the pairs keeps length 0, meaning it has no code.
      length = s == symbol ? l : length;
    }
    w.bits(static_cast<uint32_t>(length), 3);
  }
}

// ---- Running the decoder and zlib ----

struct inflated_t {
  int32_t result;
  uint32_t written;
  uint32_t consumed;
  // Filled only when writing and when the result is not positive, so it is empty after any
  // measuring run.
  bytes_t out;
};

// Runs the decoder over a heap copy of exactly the stream's size, into a heap block
// of exactly `limit` bytes (none with `measure`), so any access outside either is a
// sanitizer report. Counts start at the limit and the stream size.
inflated_t inflateOurs(const bytes_t& stream, uint32_t limit, bool measure = false) {
  // An array of size 0 still yields a non-null pointer, so an empty stream is passed as a valid
  // address with a count of 0.
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size()]);
  std::copy(stream.begin(), stream.end(), in.get());
  // The null output pointer is what selects measuring. A limit of 0 without `measure` still gives
  // a non-null block, so the two modes stay distinct at that limit.
  std::unique_ptr<uint8_t[]> out(measure ? nullptr : new uint8_t[limit]);
  inflated_t r{};
  // Both counts are passed in and out: the capacity and stream size go in, the bytes produced and
  // used come back. Tests for a full output or ended input check that these starting values
  // survive.
  r.written = limit;
  r.consumed = static_cast<uint32_t>(stream.size());
  r.result = Deflate_InflateRaw(out.get(), &r.written, in.get(), &r.consumed);
  // Output from before an error is kept too, as the block type 3 test needs. The std::min keeps
  // the copy inside the block even if the decoder reports more than the limit.
  if (!measure && r.result <= 0) {
    r.out.assign(out.get(), out.get() + std::min(r.written, limit));
  }
  return r;
}

struct zlibInflated_t {
  int status;
  uint32_t consumed;
  bytes_t out;
};

zlibInflated_t inflateZlib(const bytes_t& stream, size_t limit) {
  zlibInflated_t r{};
  // The spare byte lets a stream that produces too much show up as a longer result. It also keeps
  // the buffer from being empty, as zlib refuses a null output pointer.
  r.out.resize(limit + 1);
  z_stream z{};
  // Negative window bits select raw DEFLATE, with no zlib header or checksum, and 15 gives the
  // full 32 KB window.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = r.out.data();
  z.avail_out = static_cast<uInt>(r.out.size());
  r.status = inflate(&z, Z_FINISH);
  // zlib stops counting at the byte holding the end of the last block, so bytes after the stream
  // are left out and the decoder's own count can be compared with it.
  r.consumed = static_cast<uint32_t>(z.total_in);
  r.out.resize(z.total_out);
  inflateEnd(&z);
  return r;
}

// A raw stream made by zlib; `chunk` > 0 feeds the data in pieces with `flush`
// after each, which adds empty stored or fixed blocks and byte alignment.
bytes_t deflateZlib(const bytes_t& data, int level, int strategy = Z_DEFAULT_STRATEGY, int windowBits = -15,
                    int memLevel = 8, size_t chunk = 0, int flush = Z_NO_FLUSH) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
  // deflateBound does not allow for repeated flushes, so each piece gets 16 more bytes. For 120000
  // bytes in pieces of 777 that is 155 * 16 = 2480 on top of the bound and the fixed 64.
  bytes_t out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 + (chunk ? 16 * (data.size() / chunk + 1) : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t offset = 0;
  // The body has to run at least once: empty data still needs its Z_FINISH call to produce a final
  // block.
  do {
    const size_t piece = chunk ? std::min(chunk, data.size() - offset) : data.size();
    z.next_in = const_cast<Bytef*>(data.data() + offset);
    z.avail_in = static_cast<uInt>(piece);
    offset += piece;
    // Only the piece that reaches the end of the data finishes the stream. With `chunk` 0 that is
    // the first and only piece, and `flush` is never used.
    const int mode = offset == data.size() ? Z_FINISH : flush;
    const int status = deflate(&z, mode);
    EXPECT_EQ(status, mode == Z_FINISH ? Z_STREAM_END : Z_OK);
  } while (offset < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The decoder and zlib both turn `stream` back into `original`, in both modes and
// with a limit of exactly the size, taking the whole stream and nothing after it.
void expectInflatesTo(const bytes_t& stream, const bytes_t& original) {
  // zlib is checked first, so a badly built stream is told apart from a decoder failure. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  const uint32_t size = static_cast<uint32_t>(original.size());
  const zlibInflated_t z = inflateZlib(stream, original.size());
  ASSERT_EQ(z.status, Z_STREAM_END);
  ASSERT_EQ(z.out, original);
  const inflated_t ours = inflateOurs(stream, size);
  ASSERT_EQ(ours.result, DEFLATE_OK);
  EXPECT_EQ(ours.written, size);
  EXPECT_EQ(ours.consumed, z.consumed);
  EXPECT_EQ(ours.consumed, stream.size());
  EXPECT_TRUE(ours.out == original) << "output differs";
  // With the limit as high as it goes, the size found here comes from the stream alone and not
  // from a capacity that happens to match.
  const inflated_t measured = inflateOurs(stream, UINT32_MAX, true);
  EXPECT_EQ(measured.result, DEFLATE_OK);
  EXPECT_EQ(measured.written, size);
  EXPECT_EQ(measured.consumed, z.consumed);
}

// ---- Data ----

bytes_t readFile(const char* path, size_t most) {
  bytes_t data;
  // A file that cannot be opened gives an empty result, which samples() takes as a sample to skip.
  if (FILE* f = std::fopen(path, "rb")) {
    data.resize(most);
    // Shrinks the buffer to what was actually read, so a file shorter than `most` carries no
    // trailing zeros.
    data.resize(std::fread(data.data(), 1, most, f));
    std::fclose(f);
  }
  return data;
}

// Word salad with punctuation and line breaks: compresses like prose.
bytes_t generatedText(size_t size) {
  static const char* const words[] = {"the",   "engine", "server",   "client", "map",    "of",      "and",
                                      "frame", "packet", "snapshot", "a",      "player", "entity",  "to",
                                      "file",  "in",     "shader",   "is",     "bot",    "command", "with"};
  bytes_t out;
  // The fixed starting state makes the text the same on every run, so a failing size or limit can
  // be reproduced.
  uint32_t state = 12345;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    const char* word = words[(state >> 16) % (sizeof(words) / sizeof(words[0]))];
    out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    // Newline is tried first, for about one word in 17, then a comma for about one in 11 of the
    // others; otherwise a space.
    out.push_back((state >> 8) % 17 == 0 ? '\n' : ((state >> 8) % 11 == 0 ? ',' : ' '));
  }
  // The loop overshoots by part of a word, so the text is cut to exactly `size` and may end
  // mid-word.
  out.resize(size);
  return out;
}

bytes_t randomBytes(size_t size, uint32_t seed) {
  bytes_t out(size);
  for (uint8_t& b : out) {
    // Unsigned arithmetic wraps, so a given seed yields the same bytes everywhere. The output is
    // the top byte, since the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

struct sample_t {
  std::string name;
  bytes_t data;
};

// Real text and a real binary (this test program) where the host has them, and
// generated text, noise, runs and nothing.
std::vector<sample_t> samples() {
  std::vector<sample_t> list;
  bytes_t license = readFile("/usr/share/common-licenses/GPL-3", 1 << 20);
  if (!license.empty()) {
    list.push_back({"GPL-3 text", license});
  }
  // Only the first 512 KB are read. On a host without this path the sample is left out and the
  // tests still run on the generated ones.
  bytes_t binary = readFile("/proc/self/exe", 512 << 10);
  if (!binary.empty()) {
    list.push_back({"test program", binary});
  }
  list.push_back({"generated text", generatedText(200000)});
  list.push_back({"noise", randomBytes(70000, 7)});
  bytes_t runs(150000, 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    // Thirty runs of 5000 equal bytes, cycling through 0, 1 and 2, which calls for long
    // overlapping matches.
    runs[i] = static_cast<uint8_t>((i / 5000) % 3);
  }
  list.push_back({"runs", runs});
  list.push_back({"empty", {}});
  return list;
}

// ---- Canonical codes ----

TEST(DeflateCodes, ReportsCompleteIncompleteAndOverSubscribed) {
  // The lengths of the fixed code: 152 symbols of 8 bits, 112 of 9 and 24 of 7. Their shares of
  // the code space are 152/256 + 56/256 + 48/256, exactly 1, so the code must be reported as
  // complete.
  std::vector<uint8_t> fixedLitlen(288, 8);
  std::fill(fixedLitlen.begin() + 144, fixedLitlen.begin() + 256, 9);
  std::fill(fixedLitlen.begin() + 256, fixedLitlen.begin() + 280, 7);
  struct codesCase_t {
    const char* name;
    std::vector<uint8_t> lengths;
    int sign;
  };
  // The sign follows from the sum of 2^-length over the used symbols: 0 when it is 1, positive
  // when code space is left, negative when too much is claimed. Thirty 5-bit codes fill 30/32 and
  // so are incomplete, and 1 to 15 once each leaves a single 15-bit code free.
  const codesCase_t cases[] = {
      {"two of one bit", {1, 1}, 0},
      {"one, two, two", {2, 1, 2}, 0},
      {"one code", {0, 1, 0}, 1},
      {"no codes", {0, 0, 0}, 1},
      {"nothing", {}, 1},
      {"three of one bit", {1, 1, 1}, -1},
      {"fifteen-bit codes left over", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 1},
      {"full to fifteen bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 0},
      {"fixed literal/length code", fixedLitlen, 0},
      {"fixed distance code", std::vector<uint8_t>(30, 5), 1},
      {"length above 15", {16, 1}, -1},
  };
  for (const codesCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    deflateCodes_t codes;
    const int32_t built = Deflate_BuildCodes(&codes, c.lengths.data(), static_cast<int32_t>(c.lengths.size()));
    // Only the sign is compared, so the size of a nonzero result may change without breaking this
    // test.
    EXPECT_EQ((built > 0) - (built < 0), c.sign) << built;
  }
  deflateCodes_t codes;
  const uint8_t none = 0;
  // The count is one above the 288 symbols of the fixed code. Just one length byte exists behind
  // the pointer, so the refusal has to come before the lengths are read.
  EXPECT_LT(Deflate_BuildCodes(&codes, &none, 289), 0);
}

TEST(DeflateCodes, OrdersSymbolsByLengthThenValue) {
  // Eight symbols with lengths 3,3,3,3,3,2,4,4: F is 00, A..E are 010..110, G and H
  // 1110 and 1111.
  const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4};
  deflateCodes_t codes;
  ASSERT_EQ(Deflate_BuildCodes(&codes, lengths, 8), 0);
  // `count` is indexed by code length; entry 0 counts the unused symbols, and here there are none.
  EXPECT_EQ(codes.count[0], 0);
  EXPECT_EQ(codes.count[2], 1);
  EXPECT_EQ(codes.count[3], 5);
  EXPECT_EQ(codes.count[4], 2);
  // Symbol 5 leads because its 2-bit code is the shortest, then 0 to 4 with 3 bits and 6 and 7
  // with 4, each group in symbol order.
  const int16_t expected[] = {5, 0, 1, 2, 3, 4, 6, 7};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(codes.symbol[i], expected[i]) << i;
  }
}

// ---- Edge cases ----

TEST(DeflateEdges, EmptyStoredFinalBlock) {
  // 0x01 is the final flag with type 0 and padding; then come length 0 and its complement ffff.
  const bytes_t stream = {0x01, 0x00, 0x00, 0xff, 0xff};
  const inflated_t r = inflateOurs(stream, 16);
  EXPECT_EQ(r.result, DEFLATE_OK);
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(r.consumed, 5u);
  // A limit of 0 is enough here because nothing is produced: a full output is an error only when
  // another byte is needed.
  const inflated_t measured = inflateOurs(stream, 0, true);
  EXPECT_EQ(measured.result, DEFLATE_OK);
  EXPECT_EQ(measured.written, 0u);

  bytes_t broken = stream;
  broken[4] = 0xfe;
  const inflated_t bad = inflateOurs(broken, 16);
  EXPECT_EQ(bad.result, DEFLATE_BAD_STORED_LENGTH);
  EXPECT_EQ(bad.written, 0u);
  // The count covers the header byte and all four length bytes, as both fields must be read before
  // they can be compared.
  EXPECT_EQ(bad.consumed, 5u);
}

TEST(DeflateEdges, InputThatStopsInsideABlockLeavesTheCounts) {
  BitWriter w;
  w.stored(false, {'a', 'b', 'c'});
  fixedHeader(w, true);
  fixedSymbol(w, 'x');
  fixedMatch(w, 10, 1);
  fixedSymbol(w, 256);
  const bytes_t whole = w.data();
  ASSERT_EQ(inflateOurs(whole, 64).result, DEFLATE_OK);
  // The whole stream is 12 bytes: 8 for the stored block and 30 bits for the fixed one. The cuts
  // fall inside the end-of-block code, between the stored lengths and their data, inside the
  // length field, and before the first header.
  for (const bytes_t& cut : {bytes_t(whole.begin(), whole.end() - 1), bytes_t(whole.begin(), whole.begin() + 5),
                             bytes_t(whole.begin(), whole.begin() + 2), bytes_t{}}) {
    SCOPED_TRACE(cut.size());
    const inflated_t r = inflateOurs(cut, 64);
    EXPECT_EQ(r.result, DEFLATE_INPUT_ENDED);
    // Still the limit passed in, although the first cut comes after the stored block had been
    // decoded.
    EXPECT_EQ(r.written, 64u);
    EXPECT_EQ(r.consumed, cut.size());
  }
}

TEST(DeflateEdges, MeasuresTheSizeAndRefusesOneByteTooLittle) {
  for (const size_t size : {size_t{1}, size_t{300}, size_t{100000}}) {
    SCOPED_TRACE(size);
    const bytes_t original = generatedText(size);
    const bytes_t stream = deflateZlib(original, 6);
    const inflated_t measured = inflateOurs(stream, UINT32_MAX, true);
    EXPECT_EQ(measured.result, DEFLATE_OK);
    EXPECT_EQ(measured.written, size);
    EXPECT_EQ(measured.consumed, stream.size());
    EXPECT_EQ(inflateOurs(stream, static_cast<uint32_t>(size)).result, DEFLATE_OK);
    // For size 1 this is a limit of 0, so even the first byte must be refused.
    const inflated_t tight = inflateOurs(stream, static_cast<uint32_t>(size - 1));
    EXPECT_EQ(tight.result, DEFLATE_OUTPUT_FULL);
    EXPECT_EQ(tight.written, size - 1);  // left as it was
    EXPECT_EQ(tight.consumed, stream.size());
    EXPECT_EQ(inflateOurs(stream, static_cast<uint32_t>(size - 1), true).result, DEFLATE_OUTPUT_FULL);
  }
}

TEST(DeflateEdges, DistanceOneRepeatsTheLiteral) {
  BitWriter w;
  fixedHeader(w, true);
  fixedSymbol(w, 'q');
  // The source overlaps the destination: after the first byte, each one copied was itself written
  // by this match. Copying the 258 bytes as one block would read output that does not exist yet.
  fixedMatch(w, 258, 1);
  fixedMatch(w, 3, 1);
  fixedSymbol(w, 256);
  const inflated_t r = inflateOurs(w.data(), 1000);
  ASSERT_EQ(r.result, DEFLATE_OK);
  // One literal plus matches of 258 and 3 make 262.
  EXPECT_EQ(r.out, bytes_t(262, 'q'));
  EXPECT_EQ(r.consumed, w.data().size());
}

TEST(DeflateEdges, BlockTypeThreeKeepsWhatCameBefore) {
  BitWriter w;
  w.stored(false, {'h', 'i'});
  w.bits(1, 1);
  w.bits(3, 2);
  w.byte(0x55);  // never read
  const inflated_t r = inflateOurs(w.data(), 16);
  EXPECT_EQ(r.result, DEFLATE_BAD_BLOCK_TYPE);
  EXPECT_EQ(r.written, 2u);
  // The stored block takes 1 + 4 + 2 = 7 bytes and the three header bits open an eighth, which
  // counts as used. The 0x55 after it must not be counted.
  EXPECT_EQ(r.consumed, 8u);
  EXPECT_EQ(r.out, (bytes_t{'h', 'i'}));
}

// ---- Malformed streams ----

struct badCase_t {
  const char* name;
  bytes_t stream;
  int32_t result;
};

std::vector<badCase_t> malformedStreams() {
  std::vector<badCase_t> cases;
  // These base codes are complete: two 1-bit literal/length codes, and despite its name two 1-bit
  // codes in `oneDist`. A case built on them therefore fails only through what it changes.
  std::vector<int> litlen(257, 0);
  litlen['a'] = 1;
  litlen[256] = 1;
  const std::vector<int> oneDist = {1, 1};
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(3, 2);
    cases.push_back({"block type 3", w.data(), DEFLATE_BAD_BLOCK_TYPE});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(0, 2);
    // Length 3 needs the complement fc ff, so the last byte is wrong by one bit. No data follows,
    // so the lengths must be checked before the data is looked for.
    for (uint8_t b : {0x03, 0x00, 0xfc, 0xfe}) {
      w.byte(b);
    }
    cases.push_back({"stored complement", w.data(), DEFLATE_BAD_STORED_LENGTH});
  }
  {
    BitWriter w;
    // The format allows 286 literal/length codes and 30 distance codes. All lengths here are zero,
    // so getting this result rather than a bad-code one shows that the counts are checked first.
    dynamicHeader(w, true, std::vector<int>(287, 0), oneDist);
    cases.push_back({"287 literal/length codes", w.data(), DEFLATE_TOO_MANY_CODES});
  }
  {
    BitWriter w;
    dynamicHeader(w, true, litlen, std::vector<int>(31, 0));
    cases.push_back({"31 distance codes", w.data(), DEFLATE_TOO_MANY_CODES});
  }
  {
    BitWriter w;
    dynamicPrelude(w, 257, 1, {{0, 1}, {8, 1}, {7, 1}});
    cases.push_back({"code-length code over-subscribed", w.data(), DEFLATE_BAD_CODELEN_CODE});
  }
  {
    BitWriter w;
    // A single 1-bit code is refused here, although the same shape is accepted for distances.
    dynamicPrelude(w, 257, 1, {{0, 1}});
    cases.push_back({"code-length code incomplete", w.data(), DEFLATE_BAD_CODELEN_CODE});
  }
  {
    BitWriter w;
    dynamicPrelude(w, 257, 1, {});
    cases.push_back({"code-length code empty", w.data(), DEFLATE_BAD_CODELEN_CODE});
  }
  {
    // 0 has code 0 and 16 code 1.
    BitWriter w;
    dynamicPrelude(w, 257, 1, {{0, 1}, {16, 1}});
    // The repeat is the very first code-length symbol, so there is no earlier length to copy.
    w.code(1, 1);
    w.bits(0, 2);
    cases.push_back({"repeat with no previous length", w.data(), DEFLATE_REPEAT_WITHOUT_LENGTH});
  }
  {
    // 0 has code 0 and 18 code 1: two runs of 138 zeros pass 258 lengths.
    BitWriter w;
    dynamicPrelude(w, 257, 1, {{0, 1}, {18, 1}});
    w.code(1, 1);
    // Symbol 18 stands for 11 zeros plus its 7 extra bits, so 127 gives 138. Two of them make 276,
    // past the 257 + 1 lengths announced.
    w.bits(127, 7);
    w.code(1, 1);
    w.bits(127, 7);
    cases.push_back({"repeats past the lengths", w.data(), DEFLATE_REPEAT_TOO_LONG});
  }
  {
    // 16 and 17 may cross from the literal/length lengths into the distance ones,
    // but not past them: 256 zeros, a one, the one repeated 3 times is 260 > 259.
    BitWriter w;
    // Four 2-bit codes are numbered in symbol order: 0 is 00, 1 is 01, 16 is 10 and 18 is 11.
    dynamicPrelude(w, 257, 2, {{0, 2}, {1, 2}, {16, 2}, {18, 2}});
    w.code(3, 2);  // 18: 138 zeros
    w.bits(127, 7);
    w.code(3, 2);  // 18: 118 zeros
    w.bits(107, 7);
    w.code(1, 2);  // 1
    w.code(2, 2);  // 16: 3 more
    w.bits(0, 2);
    cases.push_back({"repeat of a length past the end", w.data(), DEFLATE_REPEAT_TOO_LONG});
  }
  {
    std::vector<int> over = litlen;
    over['b'] = 1;
    BitWriter w;
    dynamicHeader(w, true, over, oneDist);
    cases.push_back({"literal/length code over-subscribed", w.data(), DEFLATE_BAD_LITLEN_CODE});
  }
  {
    // Two 2-bit codes use half of the code space. With more than one code in use, leftover space
    // is an error.
    std::vector<int> partial(257, 0);
    partial['a'] = 2;
    partial[256] = 2;
    BitWriter w;
    dynamicHeader(w, true, partial, oneDist);
    cases.push_back({"literal/length code incomplete", w.data(), DEFLATE_BAD_LITLEN_CODE});
  }
  {
    BitWriter w;
    // Without any code there is no way to end the block, so an all-zero table is refused while it
    // is being built.
    dynamicHeader(w, true, std::vector<int>(257, 0), oneDist);
    cases.push_back({"literal/length code empty", w.data(), DEFLATE_BAD_LITLEN_CODE});
  }
  {
    BitWriter w;
    dynamicHeader(w, true, litlen, {1, 1, 1});
    cases.push_back({"distance code over-subscribed", w.data(), DEFLATE_BAD_DIST_CODE});
  }
  {
    BitWriter w;
    dynamicHeader(w, true, litlen, {2, 0, 2});
    cases.push_back({"distance code incomplete", w.data(), DEFLATE_BAD_DIST_CODE});
  }
  {
    // Fixed symbol 286 has an 8-bit code but no meaning.
    BitWriter w;
    fixedHeader(w, true);
    fixedSymbol(w, 286);
    // Padding keeps the input from running out first, which would give DEFLATE_INPUT_ENDED instead
    // of the error under test. The other invalid-code cases do the same.
    w.bits(0, 16);
    cases.push_back({"length symbol 286", w.data(), DEFLATE_INVALID_CODE});
  }
  {
    BitWriter w;
    fixedHeader(w, true);
    fixedSymbol(w, 'a');
    fixedSymbol(w, 257);
    // All 5-bit patterns can be written, but distances are defined only for codes 0 to 29.
    w.code(30, 5);
    w.bits(0, 16);
    cases.push_back({"fixed distance code 30", w.data(), DEFLATE_INVALID_CODE});
  }
  {
    // One distance code: 0 has code 0; pattern 1 is no code.
    std::vector<int> withLength = litlen;
    withLength.resize(258);
    withLength[257] = 2;
    withLength[256] = 2;
    const std::vector<uint32_t> codes = canonicalCodes(withLength);
    BitWriter w;
    dynamicHeader(w, true, withLength, {1});
    w.code(codes['a'], 1);
    w.code(codes[257], 2);
    // Code 1 matches nothing, and the zeros below carry the search past the 15 bits needed before
    // it is given up as invalid.
    w.code(1, 1);
    w.bits(0, 16);
    cases.push_back({"unused pattern of a single distance code", w.data(), DEFLATE_INVALID_CODE});
  }
  {
    // No distance codes at all, then a length.
    std::vector<int> withLength = litlen;
    withLength.resize(258);
    withLength[257] = 2;
    withLength[256] = 2;
    const std::vector<uint32_t> codes = canonicalCodes(withLength);
    BitWriter w;
    dynamicHeader(w, true, withLength, {0});
    w.code(codes['a'], 1);
    w.code(codes[257], 2);
    w.bits(0, 16);
    cases.push_back({"length without distance codes", w.data(), DEFLATE_INVALID_CODE});
  }
  {
    BitWriter w;
    fixedHeader(w, true);
    fixedSymbol(w, 'a');
    // Only one byte has been produced, so a distance of 2 would start before the output.
    fixedMatch(w, 3, 2);
    fixedSymbol(w, 256);
    cases.push_back({"distance before the output", w.data(), DEFLATE_DISTANCE_TOO_FAR});
  }
  {
    BitWriter w;
    w.stored(false, bytes_t(100, 'z'));
    fixedHeader(w, true);
    // The history spans blocks, so the 100 stored bytes count and 101 is the first distance that
    // must fail.
    fixedMatch(w, 3, 101);
    fixedSymbol(w, 256);
    cases.push_back({"distance one past the output", w.data(), DEFLATE_DISTANCE_TOO_FAR});
  }
  return cases;
}

TEST(DeflateErrors, EachMalformedStreamHasItsCode) {
  for (const badCase_t& c : malformedStreams()) {
    SCOPED_TRACE(c.name);
    // Measuring has no buffer to look back into, yet it must report the same errors, including a
    // distance that is too far.
    for (const bool measure : {false, true}) {
      const inflated_t r = inflateOurs(c.stream, 4096, measure);
      EXPECT_EQ(r.result, c.result) << (measure ? "counting" : "writing");
      EXPECT_LE(r.consumed, c.stream.size());
    }
    // zlib refuses every one of them too.
    EXPECT_NE(inflateZlib(c.stream, 4096).status, Z_STREAM_END);
  }
}

TEST(DeflateErrors, AnUnmatchedCodeNeedsFifteenBitsToBeInvalid) {
  // A bit-by-bit decoder gives up on a pattern only after 15 bits; with fewer left
  // the stream has simply ended.
  BitWriter w;
  fixedHeader(w, true);
  fixedSymbol(w, 'a');
  fixedSymbol(w, 257);
  // After the length symbol (18 bits so far) come these five ones and one bit of padding, 6 bits
  // in all and too few to rule out a longer code.
  w.code(31, 5);
  const bytes_t shortStream = w.data();
  EXPECT_EQ(inflateOurs(shortStream, 64).result, DEFLATE_INPUT_ENDED);
  // Ten more bits make exactly 15 after the length symbol, the point at which the pattern is
  // invalid.
  w.bits(0, 10);
  EXPECT_EQ(inflateOurs(w.data(), 64).result, DEFLATE_INVALID_CODE);
}

TEST(DeflateErrors, AcceptsTheIncompleteCodesTheFormatAllows) {
  // Literals only, with no distance code at all (one length of zero): zlib takes it.
  {
    std::vector<int> litlen(257, 0);
    litlen['a'] = 1;
    litlen['b'] = 2;
    litlen[256] = 2;
    const std::vector<uint32_t> codes = canonicalCodes(litlen);
    BitWriter w;
    // The header cannot announce zero distance codes, so having none is written as one code of
    // length 0.
    dynamicHeader(w, true, litlen, {0});
    for (int s : {int{'a'}, int{'b'}, int{'b'}, int{'a'}, 256}) {
      w.code(codes[static_cast<size_t>(s)], litlen[static_cast<size_t>(s)]);
    }
    expectInflatesTo(w.data(), {'a', 'b', 'b', 'a'});
  }
  // A single distance code of one bit.
  {
    std::vector<int> litlen(258, 0);
    litlen['a'] = 1;
    litlen[256] = 2;
    litlen[257] = 2;
    const std::vector<uint32_t> codes = canonicalCodes(litlen);
    BitWriter w;
    dynamicHeader(w, true, litlen, {1});
    w.code(codes['a'], 1);
    w.code(codes[257], 2);
    // The one distance code, 0, means distance 1, so the length-3 match turns 'a' into four of
    // them.
    w.code(0, 1);
    w.code(codes[256], 2);
    expectInflatesTo(w.data(), {'a', 'a', 'a', 'a'});
  }
  // A lone code of more than one bit: only the end of the block.
  {
    std::vector<int> litlen(257, 0);
    litlen[256] = 5;
    BitWriter w;
    dynamicHeader(w, true, litlen, {0});
    w.code(0, 5);
    // Run through inflateOurs alone, so this case says nothing about how zlib treats such a code.
    const inflated_t r = inflateOurs(w.data(), 16);
    EXPECT_EQ(r.result, DEFLATE_OK);
    EXPECT_EQ(r.written, 0u);
  }
}

// ---- Agreement with zlib ----

TEST(DeflateZlib, AgreesOnRealDataAtEveryLevel) {
  for (const sample_t& sample : samples()) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(sample.name + " level " + std::to_string(level));
      const bytes_t stream = deflateZlib(sample.data, level);
      if (level == 0) {
        // Bits 1 and 2 of the first byte hold the type of the first block; 0 is stored.
        ASSERT_EQ((stream[0] >> 1) & 3, 0) << "a stored block";
      }
      expectInflatesTo(stream, sample.data);
    }
  }
}

TEST(DeflateZlib, AgreesOnEveryStrategyWindowAndFlush) {
  const bytes_t text = generatedText(120000);
  bytes_t mixed = readFile("/proc/self/exe", 96 << 10);
  const bytes_t noise = randomBytes(20000, 99);
  // Noise and text follow the binary so that one stream has parts that compress very differently.
  // If the binary cannot be read, those two still make up the data.
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), text.begin(), text.begin() + 50000);
  struct variant_t {
    const char* name;
    int level, strategy, windowBits, memLevel;
    size_t chunk;
    int flush;
    int firstBlockType;  // -1: any
  };
  // The flush variants vary how blocks meet: a sync or full flush ends on a byte boundary, while
  // Z_BLOCK lets the next block start mid-byte. Pieces of 70000 exceed the 65535 bytes a stored
  // block can hold, so one piece needs several blocks.
  const variant_t variants[] = {
      {"fixed codes", 6, Z_FIXED, -15, 8, 0, Z_NO_FLUSH, 1},
      {"dynamic codes", 6, Z_DEFAULT_STRATEGY, -15, 8, 0, Z_NO_FLUSH, 2},
      {"filtered", 6, Z_FILTERED, -15, 8, 0, Z_NO_FLUSH, -1},
      {"Huffman only", 6, Z_HUFFMAN_ONLY, -15, 8, 0, Z_NO_FLUSH, -1},
      {"runs only", 6, Z_RLE, -15, 8, 0, Z_NO_FLUSH, -1},
      {"small window", 9, Z_DEFAULT_STRATEGY, -9, 8, 0, Z_NO_FLUSH, -1},
      {"small memory", 9, Z_DEFAULT_STRATEGY, -15, 1, 0, Z_NO_FLUSH, -1},
      {"large memory", 9, Z_DEFAULT_STRATEGY, -15, 9, 0, Z_NO_FLUSH, -1},
      {"sync flushes", 6, Z_DEFAULT_STRATEGY, -15, 8, 777, Z_SYNC_FLUSH, -1},
      {"full flushes", 1, Z_DEFAULT_STRATEGY, -15, 8, 5000, Z_FULL_FLUSH, -1},
      {"partial flushes", 6, Z_DEFAULT_STRATEGY, -15, 8, 1000, Z_PARTIAL_FLUSH, -1},
      {"block flushes", 6, Z_FIXED, -15, 8, 333, Z_BLOCK, 1},
      {"stored with flushes", 0, Z_DEFAULT_STRATEGY, -15, 8, 70000, Z_SYNC_FLUSH, 0},
  };
  for (const variant_t& v : variants) {
    // The cast makes both list elements const pointers, as `mixed` is not const and the list needs
    // a single type.
    for (const bytes_t* data : {&text, static_cast<const bytes_t*>(&mixed)}) {
      SCOPED_TRACE(std::string(v.name) + (data == &text ? " text" : " mixed"));
      const bytes_t stream = deflateZlib(*data, v.level, v.strategy, v.windowBits, v.memLevel, v.chunk, v.flush);
      if (v.firstBlockType >= 0) {
        ASSERT_EQ((stream[0] >> 1) & 3, v.firstBlockType);
      }
      expectInflatesTo(stream, *data);
    }
  }
}

TEST(DeflateZlib, AgreesOnTheLongestDistanceAndLength) {
  // 32768 bytes stored, then matches reaching back exactly 32768 bytes, the longest
  // length (symbol 285), and 258 spelt as symbol 284 with all extra bits set.
  const bytes_t window = randomBytes(32768, 5);
  BitWriter w;
  // Splitting the window over two stored blocks makes the matches below reach back across block
  // boundaries to the first byte of output.
  w.stored(false, bytes_t(window.begin(), window.begin() + 20000));
  w.stored(false, bytes_t(window.begin() + 20000, window.end()));
  fixedHeader(w, true);
  fixedMatch(w, 258, 32768);
  // Symbol 284 is 227 + 31 = 258, and distance code 29 is 24577 + 8191 = 32768. Both have every
  // extra bit set, so losing a high bit would change the result.
  fixedSymbol(w, 257 + 27);
  w.bits(31, 5);
  w.code(29, 5);
  w.bits(8191, 13);
  fixedMatch(w, 3, 32768);
  fixedSymbol(w, 256);
  bytes_t expected = window;
  for (int i = 0; i < 258 + 258 + 3; ++i) {
    // The vector grows with each byte, so the index moves along with it and the result continues
    // the window from its start.
    expected.push_back(expected[expected.size() - 32768]);
  }
  expectInflatesTo(w.data(), expected);
}

TEST(DeflateZlib, IgnoresBytesAfterTheLastBlock) {
  const bytes_t original = generatedText(5000);
  bytes_t stream = deflateZlib(original, 6);
  const size_t size = stream.size();
  stream.insert(stream.end(), {0xde, 0xad, 0xbe, 0xef, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  const inflated_t r = inflateOurs(stream, 5000);
  EXPECT_EQ(r.result, DEFLATE_OK);
  // Any input the decoder reads ahead must be given back in the count, or a caller could not find
  // what follows the stream.
  EXPECT_EQ(r.consumed, size);
  EXPECT_EQ(r.out, original);
  EXPECT_EQ(inflateZlib(stream, 5000).consumed, size);
}

// ---- Limits ----

TEST(DeflateLimits, StopsAtTheOutputLimit) {
  // 4 MB of zeros in a few kilobytes: neither mode may go past the caller's limit.
  const bytes_t zeros(4 << 20, 0);
  const bytes_t bomb = deflateZlib(zeros, 9);
  ASSERT_LT(bomb.size(), 8000u);
  constexpr uint32_t kLimit = 65536;
  constexpr uint32_t kGuard = 4096;
  // The guard is filled with 0xa5 because the stream decodes to zeros; a write past the limit
  // would not show in a zeroed guard.
  bytes_t buffer(kLimit + kGuard, 0xa5);
  uint32_t written = kLimit;
  uint32_t consumed = static_cast<uint32_t>(bomb.size());
  EXPECT_EQ(Deflate_InflateRaw(buffer.data(), &written, bomb.data(), &consumed), DEFLATE_OUTPUT_FULL);
  // Decoding stops partway, yet the count stays at the value passed in.
  EXPECT_EQ(written, kLimit);
  EXPECT_TRUE(std::all_of(buffer.begin() + kLimit, buffer.end(), [](uint8_t b) { return b == 0xa5; }));
  EXPECT_EQ(inflateOurs(bomb, kLimit, true).result, DEFLATE_OUTPUT_FULL);
  const inflated_t measured = inflateOurs(bomb, UINT32_MAX, true);
  EXPECT_EQ(measured.result, DEFLATE_OK);
  EXPECT_EQ(measured.written, zeros.size());
}

TEST(DeflateLimits, EveryShorterLimitIsRefused) {
  const bytes_t text = generatedText(1500);
  // The fixed strategy and level 0 cover coded and stored blocks, so the limit is hit inside
  // literals, matches and plain copies.
  for (const bytes_t& stream : {deflateZlib(text, 9), deflateZlib(text, 6, Z_FIXED), deflateZlib(text, 0)}) {
    for (uint32_t limit = 0; limit <= text.size(); ++limit) {
      SCOPED_TRACE(limit);
      // Only the exact size succeeds; the 1500 limits below it, starting at 0, must all be refused
      // in both modes.
      const int32_t expected = limit == text.size() ? DEFLATE_OK : DEFLATE_OUTPUT_FULL;
      ASSERT_EQ(inflateOurs(stream, limit).result, expected);
      ASSERT_EQ(inflateOurs(stream, limit, true).result, expected);
    }
  }
}

TEST(DeflateLimits, EveryTruncationReportsInputEnded) {
  const bytes_t text = generatedText(4000);
  for (const bytes_t& stream : {deflateZlib(text, 9), deflateZlib(text, 6, Z_FIXED), deflateZlib(text, 0),
                                deflateZlib(text, 6, Z_DEFAULT_STRATEGY, -15, 8, 900, Z_SYNC_FLUSH)}) {
    // Each prefix lacks at least the last byte, which still holds part of the final block. The
    // limit of 8192 is above the 4000 bytes of text, so a full output can never hide the missing
    // input.
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      const bytes_t prefix(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
      const inflated_t r = inflateOurs(prefix, 8192);
      ASSERT_EQ(r.result, DEFLATE_INPUT_ENDED);
      ASSERT_EQ(r.written, 8192u);
      ASSERT_EQ(r.consumed, cut);
      ASSERT_EQ(inflateOurs(prefix, 8192, true).result, DEFLATE_INPUT_ENDED);
    }
  }
}

}  // namespace
