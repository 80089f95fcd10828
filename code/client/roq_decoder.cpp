// The RoQ decoder: the one work area every cinematic shares (two frame buffers, the
// chunk buffer, the codebooks, the block list), the colour and sound tables, and the
// walk over a stream's chunks with each chunk's decoding. Every size and index a
// file gives is checked against the work area before it is used.
#include <cstring>

#include "client_internal.h"
#include "core/common.h"
#include "core/kbyteorder.h"
#include "sound/sound.h"

namespace {

// Decodes RoQ video and sound chunk by chunk into static buffers. Roq_ReadHeader prepares a stream
// and keeps the first chunk's header; each Roq_DecodeNextChunk call then reads that chunk's data
// together with the following header, and takeChunk hands the data to the info, codebook, frame,
// sound or packet code. Codebooks fill the cell tables that later frame chunks draw from, and
// frames alternate between two buffers so that motion can be copied from the previous picture.
// Roq_CurrentFrame and Roq_ReduceTo256 give out the result. Since all streams share the work area,
// decoding a second stream overwrites the cells and pictures of the first.
constexpr int32_t MAX_FRAME_BYTES = ROQ_MAX_FRAME_PIXELS * 4;
// An 8 x 8 block covers 64 pixels. buildBlocks does not check this bound itself; it relies on the
// frame size limit in takeInfo.
constexpr int32_t MAX_BLOCKS = ROQ_MAX_FRAME_PIXELS / 64;
constexpr int32_t REDUCED_SIDE = 256;

struct workArea_t {
  // One buffer is written while the other holds the previous picture; takeFrame swaps their roles
  // by the parity of framesDecoded.
  uint8_t frames[2][MAX_FRAME_BYTES];
  // A chunk's data and the header of the chunk after it.
  uint8_t chunk[ROQ_MAX_CHUNK + 8];
  uint8_t cells2[256][16];   // 2 x 2 RGBA
  uint8_t cells4[256][64];   // 4 x 4 RGBA
  uint8_t cells8[256][256];  // the 4 x 4 cells doubled to 8 x 8
  // Displacement in pixels for each possible motion byte, rebuilt for every frame chunk because it
  // depends on that chunk's argument.
  int32_t motionX[256];
  int32_t motionY[256];
  // Byte offsets of the 8 x 8 blocks in frame order; the same in either buffer.
  int32_t blocks[MAX_BLOCKS];
  int32_t blockCount;
  // The frame size that blocks was built for; buildBlocks rebuilds the list only when the size
  // differs.
  int32_t blocksWidth, blocksHeight;
  // Mono gives one sample per data byte and stereo two samples per two bytes, so a full chunk just
  // fits.
  int16_t sound[ROQ_MAX_CHUNK];
  uint8_t reduced[REDUCED_SIDE * REDUCED_SIDE * 4];
};
workArea_t work;

// Colour terms are fixed point with 6 fractional bits, and takeCodebook shifts their sum right by
// 6. The 32 is half a unit, for rounding; green adds two chroma terms, so only vg carries it.
struct tables_t {
  int32_t y[256], vr[256], ug[256], vg[256], ub[256];
  int16_t sound[256];
  tables_t() {
    for (int32_t i = 0; i < 256; i++) {
      const float x = static_cast<float>(2 * i - 255);
      y[i] = (i << 6) | (i >> 2);
      vr[i] = static_cast<int32_t>(x * 45.364f + 32.0f);
      ug[i] = static_cast<int32_t>(x * -11.51248f);
      vg[i] = static_cast<int32_t>(x * -23.35248f + 32.0f);
      ub[i] = static_cast<int32_t>(x * 57.204f + 32.0f);
    }
    // Sound steps are signed squares: byte 3 adds 9 and byte 131 subtracts 9. The largest, 127 *
    // 127 = 16129, fits 16 bits.
    for (int32_t i = 0; i < 128; i++) {
      sound[i] = static_cast<int16_t>(i * i);
      sound[i + 128] = static_cast<int16_t>(-(i * i));
    }
  }
};
const tables_t& tables() {
  static const tables_t t;
  return t;
}

// A little-endian 16-bit field, unsigned.
int32_t le16(const uint8_t* p) {
  int16_t v;
  // Fields can lie at odd addresses in the chunk buffer, so the bytes are copied rather than read
  // through a cast pointer.
  std::memcpy(&v, p, 2);
  // The unsigned cast keeps 0xFFFF as 65535 instead of -1, which the size and index arithmetic of
  // the callers needs.
  return static_cast<uint16_t>(K_ByteSwap16(v));
}

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void setFrameSize(roqStream_t* s, int32_t width, int32_t height, int32_t maxTextureSize) {
  s->frameWidth = width;
  s->frameHeight = height;
  s->bytesPerLine = width * 4;
  s->frameBytes = s->bytesPerLine * height;
  s->uploadWidth = width;
  s->uploadHeight = height;
  // Only a limit of 1 to 256 caps the upload size; 0 means no limit. A 512 x 512 frame is still
  // decoded at full size but gets an upload size of 256 x 256.
  if (maxTextureSize > 0 && maxTextureSize <= 256) {
    s->uploadWidth = width < 256 ? width : 256;
    s->uploadHeight = height < 256 ? height : 256;
    if (width != 256 || height != 256) {
      Com_PrintMessage("HACK: approxmimating cinematic for Rage Pro or Voodoo\n");
    }
  }
}

// The frame in 16 x 16 macroblocks, rows from the top, each as four 8 x 8 blocks:
// top-left, top-right, bottom-left, bottom-right.
void buildBlocks(const roqStream_t& s) {
  if (work.blocksWidth == s.frameWidth && work.blocksHeight == s.frameHeight) {
    return;
  }
  work.blockCount = 0;
  for (int32_t y = 0; y + 16 <= s.frameHeight; y += 16) {
    for (int32_t x = 0; x + 16 <= s.frameWidth; x += 16) {
      for (int32_t b = 0; b < 4; b++) {
        // For a frame 32 pixels wide (128 bytes per line), block 3 of the macroblock at x = 16, y
        // = 0 starts at 8 * 128 + 24 * 4 = 1120.
        work.blocks[work.blockCount++] = (y + (b >> 1) * 8) * s.bytesPerLine + (x + (b & 1) * 8) * 4;
      }
    }
  }
  work.blocksWidth = s.frameWidth;
  work.blocksHeight = s.frameHeight;
}

bool takeInfo(roqStream_t* s, const uint8_t* data, int32_t size, int32_t maxTextureSize) {
  if (size < 4) {
    Com_PrintMessage("^3WARNING: RoQ info chunk of %i bytes\n", size);
    return false;
  }
  // Only the first info chunk, while framesDecoded is still -1, sets the frame size; later ones
  // leave it alone. Both sides may be as large as 65535, hence the 64-bit product in the check.
  if (s->framesDecoded == -1) {
    const int32_t width = le16(data);
    const int32_t height = le16(data + 2);
    // The block walk covers whole macroblocks, and a frame must fit a frame buffer.
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 16 != 0 ||
        int64_t{width} * height > ROQ_MAX_FRAME_PIXELS) {
      Com_PrintMessage("^3WARNING: RoQ frame size %i x %i is not supported\n", width, height);
      return false;
    }
    // The last two fields are optional: a chunk of just 4 bytes is accepted and they become 0.
    s->info[0] = size >= 6 ? le16(data + 4) : 0;
    s->info[1] = size >= 8 ? le16(data + 6) : 0;
    setFrameSize(s, width, height, maxTextureSize);
    buildBlocks(*s);
    s->clockRestarted = 1;
  }
  if (s->framesDecoded != 1) {
    s->framesDecoded = 0;
  }
  return true;
}

// Cells are replaced from index 0 up, and those beyond the counts keep their earlier contents. The
// 4 x 4 cells hold copied pixels, so replacing a 2 x 2 cell later does not alter them.
bool takeCodebook(const uint8_t* data, int32_t size, int32_t argument) {
  int32_t twos = (argument >> 8) & 0xFF;
  int32_t fours = argument & 0xFF;
  // A count byte cannot hold 256, so 0 stands for it; for the 4 x 4 cells that applies only if the
  // whole argument is 0. Argument 0 thus needs 256 * 6 + 256 * 4 = 2560 bytes, while 0x0100 means
  // one 2 x 2 cell, no 4 x 4 cells and 6 bytes.
  if (twos == 0) {
    twos = 256;
  }
  if (argument == 0) {
    fours = 256;
  }
  if (twos * 6 + fours * 4 > size) {
    Com_PrintMessage("^3WARNING: RoQ codebook of %i bytes is short\n", size);
    return false;
  }
  const tables_t& t = tables();
  for (int32_t c = 0; c < twos; c++) {
    // Six bytes make a cell: four brightness values, then one u and one v shared by its four
    // pixels.
    const uint8_t* in = data + c * 6;
    const int32_t u = in[4];
    const int32_t v = in[5];
    for (int32_t p = 0; p < 4; p++) {
      const int32_t y = t.y[in[p]];
      uint8_t* out = &work.cells2[c][p * 4];
      // With y, u and v all 128, red is (8224 + 77) >> 6 = 129, green (8224 - 11 + 8) >> 6 = 128
      // and blue (8224 + 89) >> 6 = 129. Extreme inputs leave 0 to 255, hence the clamp.
      out[0] = clampByte((y + t.vr[v]) >> 6);
      out[1] = clampByte((y + t.ug[u] + t.vg[v]) >> 6);
      out[2] = clampByte((y + t.ub[u]) >> 6);
      out[3] = 255;
    }
  }
  const uint8_t* quads = data + twos * 6;
  for (int32_t c = 0; c < fours; c++) {
    for (int32_t q = 0; q < 4; q++) {
      // The index is one byte and cells2 has 256 entries, so it cannot run outside; it may name a
      // cell from an earlier codebook.
      const uint8_t* cell = work.cells2[quads[c * 4 + q]];
      for (int32_t row = 0; row < 2; row++) {
        // Quarter 3, row 1 lands at (2 + 1) * 16 + 8 = 56, the last 8 of the cell's 64 bytes.
        std::memcpy(&work.cells4[c][((q >> 1) * 2 + row) * 16 + (q & 1) * 8], cell + row * 8, 8);
      }
    }
    for (int32_t y = 0; y < 8; y++) {
      for (int32_t x = 0; x < 8; x++) {
        std::memcpy(&work.cells8[c][(y * 8 + x) * 4], &work.cells4[c][((y >> 1) * 4 + (x >> 1)) * 4], 4);
      }
    }
  }
  return true;
}

// Reads the frame chunk's interleaved code words and argument bytes, never past the
// chunk's end.
struct codeReader_t {
  const uint8_t* data;
  int32_t size;
  int32_t at;
  uint32_t word;
  int32_t codesLeft;
  bool overrun;
  // Eight 2-bit codes come from each 16-bit word, highest bits first: 0x9000 yields 2, 1, then
  // zeros. A new word is fetched only when a code is needed and none is left, so words and
  // argument bytes must be consumed in exactly the stream's order.
  int32_t code() {
    if (codesLeft == 0) {
      if (at + 2 > size) {
        overrun = true;
        return 0;
      }
      word = le16(data + at);
      at += 2;
      codesLeft = 8;
    }
    codesLeft--;
    return static_cast<int32_t>((word >> (codesLeft * 2)) & 3);
  }
  int32_t byte() {
    if (at >= size) {
      // The 0 returned here is a valid index into every 256-entry table, so a caller can finish
      // its current cell before it looks at overrun.
      overrun = true;
      return 0;
    }
    return data[at++];
  }
};

void placeCell(uint8_t* to, int32_t stride, const uint8_t* cell, int32_t side) {
  for (int32_t row = 0; row < side; row++) {
    std::memcpy(to + row * stride, cell + row * side * 4, static_cast<size_t>(side) * 4);
  }
}

// A motion copy from the other buffer; a source square reaching outside the frame is
// moved back inside it.
void motionCopy(const roqStream_t& s, uint8_t* writeBase, const uint8_t* readBase, int32_t offset, int32_t side,
                int32_t motion) {
  const int32_t x = (offset % s.bytesPerLine) / 4;
  const int32_t y = offset / s.bytesPerLine;
  int32_t sx = x - work.motionX[motion];
  int32_t sy = y - work.motionY[motion];
  // In a frame 512 wide, an 8-pixel square at x = 504 with motionX of -8 asks for column 512 and
  // is moved back to 504.
  sx = sx < 0 ? 0 : (sx > s.frameWidth - side ? s.frameWidth - side : sx);
  sy = sy < 0 ? 0 : (sy > s.frameHeight - side ? s.frameHeight - side : sy);
  for (int32_t row = 0; row < side; row++) {
    std::memcpy(writeBase + offset + row * s.bytesPerLine, readBase + (sy + row) * s.bytesPerLine + sx * 4,
                static_cast<size_t>(side) * 4);
  }
}

bool takeFrame(roqStream_t* s, const uint8_t* data, int32_t size, int32_t argument) {
  buildBlocks(*s);
  const int32_t write = s->framesDecoded & 1;
  uint8_t* writeBase = work.frames[write];
  const uint8_t* readBase = work.frames[write ^ 1];
  // Both halves of the argument are signed bytes: 0xFF means -1.
  const int32_t meanX = static_cast<int8_t>((argument >> 8) & 0xFF);
  const int32_t meanY = static_cast<int8_t>(argument & 0xFF);
  const int32_t scale = s->frameWidth == 4 * s->frameHeight ? 2 : 1;
  for (int32_t m = 0; m < 256; m++) {
    // The high four bits of a motion byte give x and the low four y, each offset by 8. With
    // argument 0 and scale 1, byte 0x9A gives 1 and 2, so the source lies one pixel left and two
    // up.
    work.motionX[m] = (meanX - 8 + (m >> 4)) * scale;
    work.motionY[m] = (meanY - 8 + (m & 15)) * scale;
  }
  const int32_t stride = s->bytesPerLine;
  codeReader_t in{data, size, 0, 0, 0, false};
  for (int32_t b = 0; b < work.blockCount && !in.overrun; b++) {
    const int32_t offset = work.blocks[b];
    switch (in.code()) {
      // Nothing is written, so the block keeps what this buffer already held: in steady
      // alternation, the picture from two frames back.
      case 0:
        break;
      case 1:
        motionCopy(*s, writeBase, readBase, offset, 8, in.byte());
        break;
      case 2:
        placeCell(writeBase + offset, stride, work.cells8[in.byte()], 8);
        break;
      default:
        // Code 3 splits the block into four 4 x 4 quarters, each with its own code; a quarter with
        // code 3 splits again into four 2 x 2 cells.
        for (int32_t q = 0; q < 4 && !in.overrun; q++) {
          const int32_t sub = offset + (q >> 1) * 4 * stride + (q & 1) * 16;
          switch (in.code()) {
            case 0:
              break;
            case 1:
              motionCopy(*s, writeBase, readBase, sub, 4, in.byte());
              break;
            case 2:
              placeCell(writeBase + sub, stride, work.cells4[in.byte()], 4);
              break;
            default:
              for (int32_t c = 0; c < 4; c++) {
                placeCell(writeBase + sub + (c >> 1) * 2 * stride + (c & 1) * 8, stride, work.cells2[in.byte()], 2);
              }
              break;
          }
        }
        break;
    }
  }
  // The write buffer may be partly changed by now, but currentBuffer is left alone, so
  // Roq_CurrentFrame still gives the last complete picture.
  if (in.overrun) {
    Com_PrintMessage("^3WARNING: RoQ frame %i ends inside its data\n", s->framesDecoded);
    return false;
  }
  // The first picture goes into both buffers; otherwise blocks skipped by the second frame would
  // show leftover contents.
  if (s->currentBuffer < 0) {
    std::memcpy(work.frames[write ^ 1], writeBase, static_cast<size_t>(s->frameBytes));
  }
  s->currentBuffer = write;
  s->framesDecoded++;
  return true;
}

void takeSound(roqStream_t* s, const uint8_t* data, int32_t size, int32_t argument, bool stereo) {
  const int16_t* step = tables().sound;
  int32_t frames = 0;
  if (stereo) {
    // The argument carries the starting values: for stereo, each byte is the upper half of one
    // channel's 16 bits, while mono uses it whole. Mono argument 0x0100 with data bytes 3 and 131
    // gives 265, then 256. Sums wrap at 16 bits through the unsigned type.
    uint16_t left = static_cast<uint16_t>(argument & 0xFF00);
    uint16_t right = static_cast<uint16_t>((argument & 0xFF) << 8);
    frames = size / 2;
    for (int32_t i = 0; i < frames; i++) {
      left = static_cast<uint16_t>(left + static_cast<uint16_t>(step[data[i * 2]]));
      right = static_cast<uint16_t>(right + static_cast<uint16_t>(step[data[i * 2 + 1]]));
      work.sound[i * 2] = static_cast<int16_t>(left);
      work.sound[i * 2 + 1] = static_cast<int16_t>(right);
    }
    // currentBuffer is negative until a frame has been decoded, so this happens only for sound
    // ahead of the first picture.
    if (s->currentBuffer < 0) {
      S_FrameUpdate();
      S_StartRawStreamNow(0);
    }
  } else {
    uint16_t v = static_cast<uint16_t>(argument);
    frames = size;
    for (int32_t i = 0; i < frames; i++) {
      v = static_cast<uint16_t>(v + static_cast<uint16_t>(step[data[i]]));
      work.sound[i] = static_cast<int16_t>(v);
    }
  }
  if (frames > 0) {
    S_QueueRawSamples(0, frames, ROQ_SOUND_RATE, 2, stereo ? 2 : 1, reinterpret_cast<const uint8_t*>(work.sound),
                      1.0f, -1);
  }
}

bool oversized(int32_t id, int32_t size) {
  // Callers test this before they read or step over the data, which keeps every chunk within
  // work.chunk and work.sound.
  if (size > ROQ_MAX_CHUNK || id == ROQ_ID_SIGNATURE) {
    Com_PrintDevMessage("roq_size>65536||roq_id==0x1084\n");
    return true;
  }
  return false;
}

// Declared ahead because takePacket and takeChunk call each other. Depth is 0 for a chunk from the
// stream and 1 inside a packet, which limits the recursion to one level.
roqStep_t takeChunk(roqStream_t* s, int32_t id, const uint8_t* data, int32_t size, int32_t argument,
                    int32_t maxTextureSize, int32_t depth);

// A packet's data holds `count` whole chunks, taken from memory one after another.
roqStep_t takePacket(roqStream_t* s, const uint8_t* data, int32_t size, int32_t count, int32_t maxTextureSize) {
  int32_t at = 0;
  for (int32_t i = 0; i < count; i++) {
    if (at + 8 > size) {
      Com_PrintMessage("^3WARNING: RoQ packet ends after %i of its %i chunks\n", i, count);
      return ROQ_STEP_BAD;
    }
    const int32_t id = le16(data + at);
    // The size has three bytes, low ones first; the header's sixth byte is not used.
    const int32_t chunkSize = id == ROQ_ID_EMPTY ? 0 : static_cast<int32_t>(le16(data + at + 2) |
                                                                        (uint32_t{data[at + 4]} << 16));
    const int32_t argument = le16(data + at + 6);
    if (oversized(id, chunkSize)) {
      return ROQ_STEP_BAD;
    }
    if (chunkSize > size - at - 8) {
      Com_PrintMessage("^3WARNING: RoQ packet ends inside chunk %i\n", i);
      return ROQ_STEP_BAD;
    }
    const roqStep_t step = takeChunk(s, id, data + at + 8, chunkSize, argument, maxTextureSize, 1);
    // The first failing chunk ends the packet, but what the chunks before it decoded stays in
    // effect.
    if (step != ROQ_STEP_OK) {
      return step;
    }
    at += 8 + chunkSize;
  }
  return ROQ_STEP_OK;
}

roqStep_t takeChunk(roqStream_t* s, int32_t id, const uint8_t* data, int32_t size, int32_t argument,
                    int32_t maxTextureSize, int32_t depth) {
  switch (id) {
    case ROQ_ID_INFO:
      return takeInfo(s, data, size, maxTextureSize) ? ROQ_STEP_OK : ROQ_STEP_BAD;
    case ROQ_ID_CODEBOOK:
      return takeCodebook(data, size, argument) ? ROQ_STEP_OK : ROQ_STEP_BAD;
    case ROQ_ID_FRAME:
      return takeFrame(s, data, size, argument) ? ROQ_STEP_OK : ROQ_STEP_BAD;
    case ROQ_ID_NOOP:
    case ROQ_ID_EMPTY:
      return ROQ_STEP_OK;
    case ROQ_ID_MONO:
    case ROQ_ID_STEREO:
      // A silent stream skips its sound chunks and still reports success, so the pictures go on.
      if (!s->silent) {
        takeSound(s, data, size, argument, id == ROQ_ID_STEREO);
      }
      return ROQ_STEP_OK;
    case ROQ_ID_PACKET:
      // Packets do not nest.
      if (depth == 0) {
        return takePacket(s, data, size, argument, maxTextureSize);
      }
      Com_PrintMessage("^3WARNING: RoQ packet inside a packet\n");
      return ROQ_STEP_BAD;
    default:
      Com_PrintMessage("^3WARNING: RoQ chunk id 0x%04x is unknown\n", static_cast<unsigned>(id));
      return ROQ_STEP_BAD;
  }
}

}  // namespace

void Roq_ClearWorkArea() {
  // This also zeroes the remembered block list size, so the next buildBlocks makes the list anew.
  std::memset(&work, 0, sizeof(work));
}

bool Roq_ReadHeader(roqStream_t* s, const uint8_t header[ROQ_HEADER_BYTES], int32_t fileSize) {
  if (le16(header) != ROQ_ID_SIGNATURE) {
    return false;
  }
  const int32_t fps = le16(header + 6);
  s->fps = fps == 0 ? 30 : fps;
  s->fileSize = fileSize;
  s->bytesRead = ROQ_HEADER_BYTES;
  // The bytes after the signature part already are the first chunk's header, so
  // Roq_DecodeNextChunk starts with a header in hand.
  s->chunkId = le16(header + 8);
  s->chunkSize = static_cast<int32_t>(le16(header + 10) | (uint32_t{header[12]} << 16));
  s->chunkArgument = le16(header + 14);
  s->chunkPending = 1;
  s->framesDecoded = -1;
  s->clockRestarted = 0;
  s->currentBuffer = -1;
  // Stands until an info chunk gives the real size; the 0 skips the upload cap.
  setFrameSize(s, 512, 512, 0);
  return true;
}

roqStep_t Roq_DecodeNextChunk(roqStream_t* s, const roqSource_t& source, int32_t maxTextureSize) {
  // The end is where no whole chunk header followed the last chunk. (Counting bytes
  // against the file's length would skip a last chunk of no data.)
  if (!s->chunkPending) {
    return ROQ_STEP_END;
  }
  const int32_t id = s->chunkId;
  const int32_t size = id == ROQ_ID_EMPTY ? 0 : s->chunkSize;
  if (oversized(id, size)) {
    return ROQ_STEP_BAD;
  }
  // One read fetches the data and the next header; the extra 8 bytes of work.chunk make room for
  // it.
  const int32_t got = source.read(source.context, work.chunk, size + 8);
  // The last chunk of a file has no header after it.
  if (got < size) {
    Com_PrintMessage("^3WARNING: RoQ file ends inside a chunk (%i of %i bytes)\n", got < 0 ? 0 : got, size);
    return ROQ_STEP_BAD;
  }
  const roqStep_t step = takeChunk(s, id, work.chunk, size, s->chunkArgument, maxTextureSize, 0);
  s->bytesRead += size + 8;
  // With fewer than 8 bytes after the data, this chunk's result is still returned, and
  // ROQ_STEP_END follows on the next call.
  if (got == size + 8) {
    const uint8_t* next = work.chunk + size;
    s->chunkId = le16(next);
    s->chunkSize = static_cast<int32_t>(le16(next + 2) | (uint32_t{next[4]} << 16));
    s->chunkArgument = le16(next + 6);
  } else {
    s->chunkPending = 0;
  }
  return step;
}

const uint8_t* Roq_CurrentFrame(const roqStream_t& s) {
  return s.currentBuffer < 0 ? nullptr : work.frames[s.currentBuffer];
}

const uint8_t* Roq_ReduceTo256(const roqStream_t& s) {
  const uint8_t* from = Roq_CurrentFrame(s);
  if (from == nullptr) {
    return nullptr;
  }
  const int32_t xm = s.frameWidth / REDUCED_SIDE;
  const int32_t ym = s.frameHeight / REDUCED_SIDE;
  uint8_t* to = work.reduced;
  if (xm == 2 && ym == 2) {
    for (int32_t j = 0; j < REDUCED_SIDE; j++) {
      for (int32_t i = 0; i < REDUCED_SIDE * 4; i++) {
        // Byte i is channel i & 3 of output pixel i >> 2, and two source pixels take 8 bytes: i =
        // 5 gives p = 9, averaged with byte 13 and the same two in the row below.
        const int32_t p = (i >> 2) * 8 + (i & 3);
        const uint8_t* row = from + j * 2 * s.bytesPerLine;
        to[j * REDUCED_SIDE * 4 + i] =
            static_cast<uint8_t>((row[p] + row[p + 4] + row[p + s.bytesPerLine] + row[p + s.bytesPerLine + 4]) >> 2);
      }
    }
  } else if (xm == 2 && ym == 1) {
    for (int32_t j = 0; j < REDUCED_SIDE; j++) {
      for (int32_t i = 0; i < REDUCED_SIDE * 4; i++) {
        const int32_t p = (i >> 2) * 8 + (i & 3);
        const uint8_t* row = from + j * s.bytesPerLine;
        to[j * REDUCED_SIDE * 4 + i] = static_cast<uint8_t>((row[p] + row[p + 4]) >> 1);
      }
    }
  } else {
    // Sampling positions (i x xm, j x ym), kept inside the frame: a frame smaller than
    // 256 in a direction repeats its last row or column.
    for (int32_t j = 0; j < REDUCED_SIDE; j++) {
      // A frame 128 rows high gives ym = 0, so the step becomes 1 and output row 200 is clamped to
      // row 127.
      int32_t sy = j * (ym > 0 ? ym : 1);
      sy = sy < s.frameHeight ? sy : s.frameHeight - 1;
      for (int32_t i = 0; i < REDUCED_SIDE; i++) {
        int32_t sx = i * (xm > 0 ? xm : 1);
        sx = sx < s.frameWidth ? sx : s.frameWidth - 1;
        std::memcpy(to + (j * REDUCED_SIDE + i) * 4, from + sy * s.bytesPerLine + sx * 4, 4);
      }
    }
  }
  // The result is the one shared buffer, overwritten by the next call for any stream.
  return to;
}
