// The RoQ writer: codebook training, the block coder with its model of the player's
// two frame buffers, and the sound coder.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "mkroq/mkroq.h"

namespace mkroq {

namespace {

// Encodes pictures and sound into one RoQ byte stream while simulating the player that decodes it.
// WriteRoq checks the input, writes the signature and info chunks, then for each picture emits a
// sound chunk while sound remains, followed by the codebook and frame chunks of a new
// frameCoder_t. The coder trains its cells on that picture alone, then gives each block the choice
// with the smallest RGB error and applies it to model_t at once. The model outlives the coders and
// carries the buffers from frame to frame, so pictures must be coded in playing order.
constexpr uint16_t ID_SIGNATURE = 0x1084;
constexpr uint16_t ID_INFO = 0x1001;
constexpr uint16_t ID_CODEBOOK = 0x1002;
constexpr uint16_t ID_FRAME = 0x1011;
constexpr uint16_t ID_MONO = 0x1020;
constexpr uint16_t ID_STEREO = 0x1021;
constexpr uint16_t ID_PACKET = 0x1030;
constexpr int32_t SOUND_RATE = 22050;

// Low byte first, so 0x1084 goes out as 84 10. Bits above the lowest 16 are dropped.
void put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v & 0xFF));
  out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The player's colour conversion, from its formulas, so the writer's picture of what
// is shown is exact.
struct colourTables_t {
  int32_t y[256], vr[256], ug[256], vg[256], ub[256];
  colourTables_t() {
    for (int32_t i = 0; i < 256; i++) {
      const float x = static_cast<float>(2 * i - 255);
      // The entries carry six fraction bits, which cellToRgba shifts out. Luma repeats its top
      // bits in the fraction: 255 becomes 16383, which shifts back to 255. The 32 in the chroma
      // terms is one half, for rounding; ug has none because it is summed with vg, which already
      // brings it.
      y[i] = (i << 6) | (i >> 2);
      vr[i] = static_cast<int32_t>(x * 45.364f + 32.0f);
      ug[i] = static_cast<int32_t>(x * -11.51248f);
      vg[i] = static_cast<int32_t>(x * -23.35248f + 32.0f);
      ub[i] = static_cast<int32_t>(x * 57.204f + 32.0f);
    }
  }
};
const colourTables_t& tables() {
  static const colourTables_t t;
  return t;
}

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One 2 x 2 cell as coded (Y0..Y3, U, V) and as shown (four RGBA pixels).
struct cell2_t {
  uint8_t yuv[6];
  uint8_t rgba[16];
};

// Fills rgba from yuv, so it must run again whenever yuv changes. The four pixels share one U and
// one V and differ only in luma. Sums are clamped because a plain cast would wrap 260 to 4.
void cellToRgba(cell2_t* c) {
  const colourTables_t& t = tables();
  const int32_t u = c->yuv[4];
  const int32_t v = c->yuv[5];
  for (int32_t p = 0; p < 4; p++) {
    const int32_t y = t.y[c->yuv[p]];
    c->rgba[p * 4 + 0] = clampByte((y + t.vr[v]) >> 6);
    c->rgba[p * 4 + 1] = clampByte((y + t.ug[u] + t.vg[v]) >> 6);
    c->rgba[p * 4 + 2] = clampByte((y + t.ub[u]) >> 6);
    c->rgba[p * 4 + 3] = 255;
  }
}

using vec6_t = std::array<float, 6>;

// A 2 x 2 block of RGBA pixels in Y0..Y3, U, V: the inverse of the player's
// conversion (x = 2u - 255 scales the colour differences).
vec6_t blockToYuv(const uint8_t* px[4]) {
  vec6_t out{};
  float cb = 0;
  float cr = 0;
  for (int32_t p = 0; p < 4; p++) {
    const float r = px[p][0];
    const float g = px[p][1];
    const float b = px[p][2];
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    out[p] = y;
    cb += b - y;
    cr += r - y;
  }
  cb /= 4;
  cr /= 4;
  // Solves the table formula for u: the player adds (2u - 255) * 57.204 / 64 to blue, so a mean
  // difference of 57.204 needs 2u - 255 = 64, which is u = 159.5. A grey block lands at about
  // 127.5.
  out[4] = (cb * 64.0f / 57.204f + 255.0f) / 2.0f;
  out[5] = (cr * 64.0f / 45.364f + 255.0f) / 2.0f;
  return out;
}

float distance(const vec6_t& a, const vec6_t& b) {
  float d = 0;
  for (int32_t i = 0; i < 6; i++) {
    const float e = a[i] - b[i];
    // Chroma counts for four pixels.
    d += (i >= 4 ? 4.0f : 1.0f) * e * e;
  }
  return d;
}

// Plain k-means over the blocks' vectors; fewer distinct vectors than cells keeps
// them all.
std::vector<vec6_t> trainCodebook(const std::vector<vec6_t>& samples, int32_t cells) {
  std::vector<vec6_t> book;
  if (samples.empty()) {
    // Without samples the book still gets one cell, black with neutral chroma, so it is never
    // empty.
    book.push_back(vec6_t{0, 0, 0, 0, 127.5f, 127.5f});
    return book;
  }
  const size_t want = std::min<size_t>(static_cast<size_t>(cells), samples.size());
  for (size_t i = 0; i < want; i++) {
    // Seeds are taken at even steps, not at random, so the same picture gives the same book. With
    // 1000 samples and 256 cells, seed 1 is sample 3 and seed 2 is sample 7. With no more samples
    // than cells, each sample is a seed.
    book.push_back(samples[i * samples.size() / want]);
  }
  std::vector<int32_t> owner(samples.size(), 0);
  for (int32_t round = 0; round < 5; round++) {
    std::vector<vec6_t> sum(book.size(), vec6_t{});
    std::vector<int32_t> count(book.size(), 0);
    for (size_t s = 0; s < samples.size(); s++) {
      float best = 1e30f;
      for (size_t c = 0; c < book.size(); c++) {
        const float d = distance(samples[s], book[c]);
        if (d < best) {
          best = d;
          owner[s] = static_cast<int32_t>(c);
        }
      }
      for (int32_t i = 0; i < 6; i++) sum[static_cast<size_t>(owner[s])][static_cast<size_t>(i)] += samples[s][static_cast<size_t>(i)];
      count[static_cast<size_t>(owner[s])]++;
    }
    for (size_t c = 0; c < book.size(); c++) {
      // Of two equal cells the earlier wins all the samples, as the test above is strict. The
      // later one then has a count of 0 and keeps its vector, which avoids a division by zero and
      // leaves the book its size.
      if (count[c] != 0) {
        for (int32_t i = 0; i < 6; i++) book[c][static_cast<size_t>(i)] = sum[c][static_cast<size_t>(i)] / static_cast<float>(count[c]);
      }
    }
  }
  return book;
}

// The player's frame buffers as the writer models them.
struct model_t {
  int32_t width = 0;
  int32_t height = 0;
  // Frame n is drawn into buffers[n & 1]. From frame 2 on that buffer still holds frame n - 2,
  // while the other holds frame n - 1.
  std::vector<uint8_t> buffers[2];
  int32_t framesDecoded = 0;
};

// Squared error of a size x size square of picture a at (ax, ay) against b at (bx, by).
int64_t squareError(const uint8_t* a, int32_t ax, int32_t ay, const uint8_t* b, int32_t bx, int32_t by,
                    int32_t size, int32_t stride) {
  int64_t e = 0;
  for (int32_t j = 0; j < size; j++) {
    const uint8_t* pa = a + (static_cast<int64_t>(ay + j) * stride + ax) * 4;
    const uint8_t* pb = b + (static_cast<int64_t>(by + j) * stride + bx) * 4;
    for (int32_t i = 0; i < size * 4; i++) {
      if ((i & 3) == 3) continue;
      const int32_t d = pa[i] - pb[i];
      e += d * d;
    }
  }
  return e;
}

// Error of a cell image (size x size RGBA, tightly packed) against the picture.
int64_t cellError(const uint8_t* cell, int32_t size, const uint8_t* pic, int32_t x, int32_t y, int32_t stride) {
  int64_t e = 0;
  for (int32_t j = 0; j < size; j++) {
    const uint8_t* pp = pic + (static_cast<int64_t>(y + j) * stride + x) * 4;
    const uint8_t* pc = cell + j * size * 4;
    for (int32_t i = 0; i < size * 4; i++) {
      if ((i & 3) == 3) continue;
      const int32_t d = pp[i] - pc[i];
      e += d * d;
    }
  }
  return e;
}

// stride counts pixels, not bytes. Nothing is clipped here, so callers must keep both squares
// inside the picture.
void copySquare(uint8_t* to, int32_t tx, int32_t ty, const uint8_t* from, int32_t fx, int32_t fy, int32_t size,
                int32_t stride) {
  for (int32_t j = 0; j < size; j++) {
    std::memmove(to + (static_cast<int64_t>(ty + j) * stride + tx) * 4,
                 from + (static_cast<int64_t>(fy + j) * stride + fx) * 4, static_cast<size_t>(size) * 4);
  }
}

void placeCell(uint8_t* to, int32_t x, int32_t y, const uint8_t* cell, int32_t size, int32_t stride) {
  for (int32_t j = 0; j < size; j++) {
    std::memcpy(to + (static_cast<int64_t>(y + j) * stride + x) * 4, cell + j * size * 4, static_cast<size_t>(size) * 4);
  }
}

// The code stream of one frame: 16-bit code words, each taken by the player when it
// needs a code and the last word is used up, interleaved with the argument bytes.
struct codeStream_t {
  std::vector<uint8_t> bytes;
  // Where the word now being filled has its two reserved bytes; an offset, since a pointer would
  // dangle when bytes grows.
  size_t wordAt = 0;
  int32_t codesLeft = 0;
  uint32_t word = 0;
  // Takes one code from 0 to 3. A new word is reserved only when a code needs it, after the
  // argument bytes of the eight codes before, because the player reads in that order. Codes fill
  // the word from the top: 3 makes it 0xC000, and a following 1 makes it 0xD000.
  void code(uint32_t c) {
    if (codesLeft == 0) {
      flush();
      wordAt = bytes.size();
      bytes.push_back(0);
      bytes.push_back(0);
      codesLeft = 8;
      word = 0;
    }
    codesLeft--;
    word |= c << (codesLeft * 2);
  }
  // Stores the collected word in its reserved place; on an empty stream it does nothing. It must
  // also be called after the last code, or the final word stays zero in the output. Unused low
  // bits of that word remain 0.
  void flush() {
    if (!bytes.empty() || codesLeft != 0) {
      if (wordAt + 1 < bytes.size()) {
        bytes[wordAt] = static_cast<uint8_t>(word & 0xFF);
        bytes[wordAt + 1] = static_cast<uint8_t>(word >> 8);
      }
    }
  }
  void byte(uint32_t b) { bytes.push_back(static_cast<uint8_t>(b)); }
};

// One object codes one picture. It holds references to the model and the target, so both must
// outlive it.
class frameCoder_t {
 public:
  frameCoder_t(model_t* model, const picture_t& target, int32_t motionRange)
      : m_(*model), target_(target), range_(motionRange) {}

  // Builds the codebook chunk data and the frame chunk data and updates the model.
  void code(std::vector<uint8_t>* codebookData, uint16_t* codebookArg, std::vector<uint8_t>* frameData) {
    const int32_t w = m_.width;
    const int32_t h = m_.height;
    write_ = m_.framesDecoded & 1;
    other_ = write_ ^ 1;
    // A picture four times as wide as high, such as 256 x 64, moves in steps of two pixels.
    // bestMotion and applyMotion must agree on this, or the pixels copied would not be the ones
    // compared.
    doubled_ = w == 4 * h;
    // The 2 x 2 codebook is trained on every 2 x 2 block of the picture.
    // Large pictures train on a spread of every fourth block.
    std::vector<vec6_t> samples;
    const int32_t every = w * h > 128 * 128 ? 4 : 1;
    for (int32_t i = 0, y = 0; y < h; y += 2) {
      for (int32_t x = 0; x < w; x += 2, i++) {
        // Adding the row number shifts the pick by one block from row to row, so on large pictures
        // the samples lie on diagonals instead of in fixed columns.
        if ((i + y / 2) % every == 0) samples.push_back(blockYuv(x, y));
      }
    }
    const std::vector<vec6_t> book = trainCodebook(samples, 256);
    cells2_.assign(book.size(), cell2_t{});
    for (size_t c = 0; c < book.size(); c++) {
      for (int32_t i = 0; i < 6; i++) {
        cells2_[c].yuv[i] = clampByte(static_cast<int32_t>(std::lround(book[c][static_cast<size_t>(i)])));
      }
      cellToRgba(&cells2_[c]);
    }
    // Found once per 2 x 2 block, since the quads below and the trial and real calls of block4 all
    // read it.
    nearest_.assign(static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2), 0);
    for (int32_t y = 0; y < h; y += 2) {
      for (int32_t x = 0; x < w; x += 2) nearest_[static_cast<size_t>((y / 2) * (w / 2) + x / 2)] = searchNearest2(x, y);
    }
    // Four-by-four cells: the most common quadruples of nearest 2 x 2 cells.
    std::vector<std::array<uint8_t, 4>> quads;
    for (int32_t y = 0; y < h; y += 4) {
      for (int32_t x = 0; x < w; x += 4) {
        quads.push_back({nearest2(x, y), nearest2(x + 2, y), nearest2(x, y + 2), nearest2(x + 2, y + 2)});
      }
    }
    // Sorting brings equal quads together, so the length of a run is its count. The later stable
    // sort by count leaves ties in byte order, which keeps the choice of cells repeatable.
    std::sort(quads.begin(), quads.end());
    std::vector<std::pair<int32_t, std::array<uint8_t, 4>>> runs;
    for (size_t i = 0; i < quads.size();) {
      size_t j = i;
      while (j < quads.size() && quads[j] == quads[i]) j++;
      runs.push_back({static_cast<int32_t>(j - i), quads[i]});
      i = j;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (runs.size() > 256) runs.resize(256);
    cells4_.clear();
    for (const auto& r : runs) cells4_.push_back(r.second);
    cells4Rgba_.assign(cells4_.size(), std::array<uint8_t, 64>{});
    cells8Rgba_.assign(cells4_.size(), std::array<uint8_t, 256>{});
    for (size_t c = 0; c < cells4_.size(); c++) {
      for (int32_t q = 0; q < 4; q++) {
        const cell2_t& s = cells2_[cells4_[c][static_cast<size_t>(q)]];
        for (int32_t p = 0; p < 4; p++) {
          const int32_t px = (q & 1) * 2 + (p & 1);
          const int32_t py = (q >> 1) * 2 + (p >> 1);
          std::memcpy(&cells4Rgba_[c][static_cast<size_t>((py * 4 + px) * 4)], &s.rgba[p * 4], 4);
        }
      }
      for (int32_t py = 0; py < 8; py++) {
        for (int32_t px = 0; px < 8; px++) {
          // An 8 x 8 block shows each pixel of the cell as a 2 x 2 square: columns 6 and 7 both
          // come from column 3.
          std::memcpy(&cells8Rgba_[c][static_cast<size_t>((py * 8 + px) * 4)],
                      &cells4Rgba_[c][static_cast<size_t>(((py / 2) * 4 + px / 2) * 4)], 4);
        }
      }
    }
    codebookData->clear();
    for (const cell2_t& c : cells2_) codebookData->insert(codebookData->end(), c.yuv, c.yuv + 6);
    for (const auto& q : cells4_) codebookData->insert(codebookData->end(), q.begin(), q.end());
    // Each count has one byte of the argument, so 256 is stored as 0. A book of 64 cells and 10
    // quads gives 0x400A, one of 256 cells and 10 quads 0x000A.
    const uint32_t twos = cells2_.size() == 256 ? 0 : static_cast<uint32_t>(cells2_.size());
    const uint32_t fours = cells4_.size() == 256 ? 0 : static_cast<uint32_t>(cells4_.size());
    // An argument of 0 is read as 256 of each: a book of 256 two-by-two cells and no
    // four-by-four ones cannot be said, so such books carry one four-by-four cell.
    *codebookArg = static_cast<uint16_t>((twos << 8) | fours);

    codeStream_t stream;
    // The stream holds no positions, so the order is part of the format: 16 x 16 squares row by
    // row, each as four 8 x 8 blocks, left to right and then down.
    for (int32_t my = 0; my < h; my += 16) {
      for (int32_t mx = 0; mx < w; mx += 16) {
        for (int32_t b = 0; b < 4; b++) {
          block8(&stream, mx + (b & 1) * 8, my + (b >> 1) * 8);
        }
      }
    }
    stream.flush();
    *frameData = stream.bytes;
    // The second frame is drawn into the other buffer, so that one needs the first picture too;
    // otherwise blocks kept in the second frame would show the zeroed starting buffer.
    if (m_.framesDecoded == 0) {
      m_.buffers[other_] = m_.buffers[write_];
    }
    m_.framesDecoded++;
  }

  // Meaningful only after code(), which sets write_.
  int32_t shownBuffer() const { return write_; }

 private:
  vec6_t blockYuv(int32_t x, int32_t y) const {
    const uint8_t* px[4];
    for (int32_t p = 0; p < 4; p++) {
      px[p] = &target_.rgba[static_cast<size_t>(((y + (p >> 1)) * m_.width + x + (p & 1)) * 4)];
    }
    return blockToYuv(px);
  }
  uint8_t nearest2(int32_t x, int32_t y) const {
    return nearest_[static_cast<size_t>((y / 2) * (m_.width / 2) + x / 2)];
  }
  // Compares shown RGB rather than the distance used in training, and takes the lower index on a
  // tie. The index fits a byte because the book has at most 256 cells.
  uint8_t searchNearest2(int32_t x, int32_t y) const {
    int64_t best = INT64_MAX;
    uint8_t bestIndex = 0;
    for (size_t c = 0; c < cells2_.size(); c++) {
      const int64_t e = cellError(cells2_[c].rgba, 2, target_.rgba.data(), x, y, m_.width);
      if (e < best) {
        best = e;
        bestIndex = static_cast<uint8_t>(c);
      }
    }
    return bestIndex;
  }
  // The best motion byte for a square at (x, y): its error and byte, or -1.
  int32_t bestMotion(int32_t x, int32_t y, int32_t size, int64_t* error) const {
    int32_t bestByte = -1;
    *error = INT64_MAX;
    if (m_.framesDecoded == 0 || range_ <= 0) return -1;
    const int32_t scale = doubled_ ? 2 : 1;
    // The high half of the byte is dx + 8 and the low half dy + 8, so each runs from -8 to 7 and
    // 0x88 means no movement. The source lies at x - dx: 0x98 copies from x - 1, or from x - 2
    // when doubled_ is set.
    for (int32_t m = 0; m < 256; m++) {
      const int32_t dx = ((m >> 4) - 8) * scale;
      const int32_t dy = ((m & 15) - 8) * scale;
      // range_ limits the scaled movement, in pixels: a range of 4 with doubled steps leaves -2 to
      // 2 in each half.
      if (std::abs(dx) > range_ || std::abs(dy) > range_) continue;
      const int32_t sx = x - dx;
      const int32_t sy = y - dy;
      if (sx < 0 || sy < 0 || sx + size > m_.width || sy + size > m_.height) continue;
      const int64_t e = squareError(target_.rgba.data(), x, y, m_.buffers[other_].data(), sx, sy, size, m_.width);
      if (e < *error) {
        *error = e;
        bestByte = m;
      }
    }
    return bestByte;
  }
  // Expects a byte that bestMotion returned for the same square, as only those are checked against
  // the picture's edges. It reads the finished frame before, so blocks already drawn in this frame
  // have no influence.
  void applyMotion(int32_t x, int32_t y, int32_t size, int32_t m) {
    const int32_t scale = doubled_ ? 2 : 1;
    copySquare(m_.buffers[write_].data(), x, y, m_.buffers[other_].data(), x - ((m >> 4) - 8) * scale,
               y - ((m & 15) - 8) * scale, size, m_.width);
  }
  // Measures against the buffer being drawn, not the previous frame: a kept block shows whatever
  // that buffer already holds.
  int64_t keepError(int32_t x, int32_t y, int32_t size) const {
    return squareError(target_.rgba.data(), x, y, m_.buffers[write_].data(), x, y, size, m_.width);
  }

  void block8(codeStream_t* s, int32_t x, int32_t y) {
    const int64_t keep = keepError(x, y, 8);
    int64_t motionError = 0;
    const int32_t motion = bestMotion(x, y, 8, &motionError);
    int64_t cellBest = INT64_MAX;
    int32_t cell = -1;
    for (size_t c = 0; c < cells8Rgba_.size(); c++) {
      const int64_t e = cellError(cells8Rgba_[c].data(), 8, target_.rgba.data(), x, y, m_.width);
      if (e < cellBest) {
        cellBest = e;
        cell = static_cast<int32_t>(c);
      }
    }
    // The split's error, found by coding it into a scratch copy of the block.
    const int64_t splitError = splitCost(x, y);
    const int64_t best = std::min({keep, motionError, cellBest, splitError});
    // On equal errors the order of these tests decides. Keeping comes first, as it costs two bits
    // and no argument byte; splitting comes last. Without a usable motion the error is INT64_MAX,
    // so motion cannot win.
    if (keep == best) {
      s->code(0);
    } else if (motion >= 0 && motionError == best) {
      s->code(1);
      s->byte(static_cast<uint32_t>(motion));
      applyMotion(x, y, 8, motion);
    } else if (cell >= 0 && cellBest == best) {
      s->code(2);
      s->byte(static_cast<uint32_t>(cell));
      placeCell(m_.buffers[write_].data(), x, y, cells8Rgba_[static_cast<size_t>(cell)].data(), 8, m_.width);
    } else {
      s->code(3);
      for (int32_t q = 0; q < 4; q++) block4(s, x + (q & 1) * 4, y + (q >> 1) * 4, true);
    }
  }

  // With apply false block4 returns before it touches the stream or the model, so the null stream
  // is never used. The four squares do not overlap and motion reads only the other buffer, so the
  // real calls later make the same choices and this total holds.
  int64_t splitCost(int32_t x, int32_t y) {
    int64_t total = 0;
    for (int32_t q = 0; q < 4; q++) total += block4(nullptr, x + (q & 1) * 4, y + (q >> 1) * 4, false);
    return total;
  }

  // Chooses and (when apply) codes and applies one 4 x 4 square; returns its error.
  int64_t block4(codeStream_t* s, int32_t x, int32_t y, bool apply) {
    const int64_t keep = keepError(x, y, 4);
    int64_t motionError = 0;
    const int32_t motion = bestMotion(x, y, 4, &motionError);
    int64_t cellBest = INT64_MAX;
    int32_t cell = -1;
    for (size_t c = 0; c < cells4Rgba_.size(); c++) {
      const int64_t e = cellError(cells4Rgba_[c].data(), 4, target_.rgba.data(), x, y, m_.width);
      if (e < cellBest) {
        cellBest = e;
        cell = static_cast<int32_t>(c);
      }
    }
    uint8_t quarters[4];
    int64_t quarterError = 0;
    for (int32_t q = 0; q < 4; q++) {
      const int32_t qx = x + (q & 1) * 2;
      const int32_t qy = y + (q >> 1) * 2;
      quarters[q] = nearest2(qx, qy);
      quarterError += cellError(cells2_[quarters[q]].rgba, 2, target_.rgba.data(), qx, qy, m_.width);
    }
    const int64_t best = std::min({keep, motionError, cellBest, quarterError});
    if (!apply) return best;
    if (keep == best) {
      s->code(0);
    } else if (motion >= 0 && motionError == best) {
      s->code(1);
      s->byte(static_cast<uint32_t>(motion));
      applyMotion(x, y, 4, motion);
    } else if (cell >= 0 && cellBest == best) {
      s->code(2);
      s->byte(static_cast<uint32_t>(cell));
      placeCell(m_.buffers[write_].data(), x, y, cells4Rgba_[static_cast<size_t>(cell)].data(), 4, m_.width);
    } else {
      // Code 3 carries four cell numbers here and no further codes, so the splitting ends at this
      // level.
      s->code(3);
      for (int32_t q = 0; q < 4; q++) {
        s->byte(quarters[q]);
        placeCell(m_.buffers[write_].data(), x + (q & 1) * 2, y + (q >> 1) * 2, cells2_[quarters[q]].rgba, 2, m_.width);
      }
    }
    return best;
  }

  model_t& m_;
  const picture_t& target_;
  int32_t range_;
  int32_t write_ = 0;
  int32_t other_ = 1;
  bool doubled_ = false;
  std::vector<cell2_t> cells2_;
  std::vector<uint8_t> nearest_;
  // Index c means the same cell in this list and in the two below, which hold it drawn at 4 x 4
  // and at 8 x 8.
  std::vector<std::array<uint8_t, 4>> cells4_;
  std::vector<std::array<uint8_t, 64>> cells4Rgba_;
  std::vector<std::array<uint8_t, 256>> cells8Rgba_;
};

// Square-law differences: byte i < 128 adds i * i, byte i + 128 subtracts it.
int32_t soundStep(int32_t from, int32_t to, uint8_t* byteOut) {
  int32_t delta = to - from;
  const bool down = delta < 0;
  if (down) delta = -delta;
  // The nearest root is taken: a delta of 110 gives 10 and moves by 100. Large jumps are cut to
  // 127, so going from 0 to 20000 reaches only 16129 and the following samples have to catch up.
  int32_t i = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(delta))));
  if (i > 127) i = 127;
  // Keep the running value inside 16 bits: the player's sum wraps.
  int32_t next = down ? from - i * i : from + i * i;
  // From 32760 to 32767 the root rounds to 3, but 32769 is out of range, so 2 is used and the
  // value becomes 32764. The loop ends at 0 at the latest, provided from is itself a 16-bit value.
  while (next > 32767 || next < -32768) {
    i--;
    next = down ? from - i * i : from + i * i;
  }
  *byteOut = static_cast<uint8_t>(down ? i + 128 : i);
  return next;
}

}  // namespace

// The size goes out low half first: 70000 is 0x11170, written as 70 11 01 00.
void AppendChunkHeader(std::vector<uint8_t>* out, uint16_t id, uint32_t size, uint16_t argument) {
  put16(out, id);
  put16(out, size & 0xFFFF);
  put16(out, size >> 16);
  put16(out, argument);
}

result_t WriteRoq(const std::vector<picture_t>& frames, const options_t& options) {
  if (frames.empty()) throw std::invalid_argument("no frames");
  const int32_t w = frames[0].width;
  const int32_t h = frames[0].height;
  // frameCoder_t walks whole 16 x 16 squares without checks at the edges, so other sizes would
  // make it read and write past the picture.
  if (w <= 0 || h <= 0 || w % 16 != 0 || h % 16 != 0 || w * h > 512 * 512) {
    throw std::invalid_argument("frame size must be a multiple of 16 and at most 512 x 512");
  }
  for (const picture_t& f : frames) {
    if (f.width != w || f.height != h || f.rgba.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4) {
      throw std::invalid_argument("frames differ in size");
    }
  }
  result_t result;
  std::vector<uint8_t>& out = result.file;
  // The signature chunk: id, 4 bytes the player ignores, then the frame rate.
  put16(&out, ID_SIGNATURE);
  put16(&out, 0xFFFF);
  put16(&out, 0xFFFF);
  put16(&out, static_cast<uint32_t>(options.fps));
  std::vector<uint8_t> info;
  put16(&info, static_cast<uint32_t>(w));
  put16(&info, static_cast<uint32_t>(h));
  put16(&info, 8);
  put16(&info, 4);
  AppendChunkHeader(&out, ID_INFO, static_cast<uint32_t>(info.size()), 0);
  out.insert(out.end(), info.begin(), info.end());

  model_t model;
  model.width = w;
  model.height = h;
  model.buffers[0].assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  model.buffers[1] = model.buffers[0];

  const int32_t channels = options.stereo ? 2 : 1;
  const size_t soundFrames = options.sound.size() / static_cast<size_t>(channels);
  // Samples that go with one picture: 735 at 30 frames a second. The fraction is dropped, so 24
  // gives 918 instead of 918.75. A rate of 0 counts as 30 here, though the header keeps the 0.
  const size_t perFrame = static_cast<size_t>(SOUND_RATE / (options.fps > 0 ? options.fps : 30));
  size_t soundAt = 0;
  int32_t level[2] = {0, 0};

  for (const picture_t& target : frames) {
    if (soundAt < soundFrames) {
      const size_t count = std::min(perFrame, soundFrames - soundAt);
      std::vector<uint8_t> data;
      std::vector<int16_t> played;
      // The chunk's argument restarts the running values: they are sent exact.
      uint16_t argument = 0;
      if (options.stereo) {
        level[0] = options.sound[soundAt * 2] & 0xFF00;
        level[1] = options.sound[soundAt * 2 + 1] & 0xFF00;
        argument = static_cast<uint16_t>((static_cast<uint32_t>(level[0] >> 8) & 0xFF) << 8 |
                                         (static_cast<uint32_t>(level[1] >> 8) & 0xFF));
        // The argument has room for only the high byte of each channel, and the cast brings its
        // sign back. A first sample of -300 is masked to 65024 and becomes -512, which the first
        // step then corrects towards -300.
        level[0] = static_cast<int16_t>(argument & 0xFF00);
        level[1] = static_cast<int16_t>((argument & 0xFF) << 8);
      } else {
        level[0] = options.sound[soundAt];
        argument = static_cast<uint16_t>(level[0]);
      }
      for (size_t i = 0; i < count; i++) {
        for (int32_t c = 0; c < channels; c++) {
          uint8_t b = 0;
          // The step starts from the value the player holds, not from the previous source sample,
          // so rounding errors do not add up along the chunk.
          level[c] = soundStep(level[c], options.sound[(soundAt + i) * static_cast<size_t>(channels) + static_cast<size_t>(c)], &b);
          data.push_back(b);
          played.push_back(static_cast<int16_t>(level[c]));
        }
      }
      AppendChunkHeader(&out, options.stereo ? ID_STEREO : ID_MONO, static_cast<uint32_t>(data.size()), argument);
      out.insert(out.end(), data.begin(), data.end());
      result.soundChunks.push_back(played);
      soundAt += count;
    }
    frameCoder_t coder(&model, target, options.motionRange);
    std::vector<uint8_t> book;
    uint16_t bookArg = 0;
    std::vector<uint8_t> frame;
    coder.code(&book, &bookArg, &frame);
    std::vector<uint8_t> body;
    AppendChunkHeader(&body, ID_CODEBOOK, static_cast<uint32_t>(book.size()), bookArg);
    body.insert(body.end(), book.begin(), book.end());
    AppendChunkHeader(&body, ID_FRAME, static_cast<uint32_t>(frame.size()), 0);
    body.insert(body.end(), frame.begin(), frame.end());
    if (options.packets) {
      AppendChunkHeader(&out, ID_PACKET, static_cast<uint32_t>(body.size()), 2);
    }
    out.insert(out.end(), body.begin(), body.end());
    picture_t shown;
    shown.width = w;
    shown.height = h;
    // A copy, because the buffer is drawn over two frames later.
    shown.rgba = model.buffers[coder.shownBuffer()];
    result.shown.push_back(std::move(shown));
  }
  return result;
}

picture_t TestPattern(int32_t width, int32_t height, int32_t index) {
  picture_t p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      uint8_t* px = &p.rgba[static_cast<size_t>((y * width + x) * 4)];
      px[0] = static_cast<uint8_t>(40 + x * 160 / width);
      px[1] = static_cast<uint8_t>(60 + y * 120 / height);
      px[2] = static_cast<uint8_t>(150 - (x + y) * 80 / (width + height));
      px[3] = 255;
      // A red square moving right and a yellow one moving down, a few pixels a frame.
      const int32_t ax = (width / 8 + index * 3) % width;
      const int32_t ay = height / 4;
      if (x >= ax && x < ax + width / 6 && y >= ay && y < ay + height / 6) {
        px[0] = 220, px[1] = 30, px[2] = 30;
      }
      const int32_t bx = width / 2;
      const int32_t by = (height / 8 + index * 2) % height;
      // Drawn after the red square and before the band, so yellow covers red and the band covers
      // both.
      if (x >= bx && x < bx + width / 5 && y >= by && y < by + height / 5) {
        px[0] = 230, px[1] = 210, px[2] = 40;
      }
      // A band along the bottom that steps through three colours.
      if (y >= height - height / 8) {
        const int32_t phase = index % 3;
        px[0] = phase == 0 ? 200 : 20;
        px[1] = phase == 1 ? 200 : 20;
        px[2] = phase == 2 ? 200 : 20;
      }
    }
  }
  return p;
}

std::vector<int16_t> TestTone(int32_t frames, bool stereo) {
  std::vector<int16_t> out;
  for (int32_t i = 0; i < frames; i++) {
    // Time comes from the index, so no phase error builds up. 440 Hz repeats about every 50
    // samples; the right channel has another pitch and a lower level, so the two channels differ.
    const double t = static_cast<double>(i) / SOUND_RATE;
    out.push_back(static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * t))));
    if (stereo) out.push_back(static_cast<int16_t>(std::lround(6000.0 * std::sin(2.0 * M_PI * 660.0 * t))));
  }
  return out;
}

}  // namespace mkroq
