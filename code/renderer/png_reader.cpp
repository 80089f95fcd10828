// PNG pictures: every standard colour type and bit depth, Adam7 interlacing, PLTE and
// tRNS; the image data inflates through the file system's raw DEFLATE decoder. CRCs
// and the zlib checksum are not checked. Every failure is silent but the size warning.
// May call: the host's file, memory and printing slots, the raw DEFLATE decoder, the
// byte-order helpers.
#include <cstring>

#include "core/kbyteorder.h"
#include "files/inflate.h"
#include "renderer_internal.h"

namespace {

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Packs the four letters with the first in the highest byte, the order readBig32 gives a type
// field, so the two compare as plain integers: IHDR is 0x49484452. The array length of 5 holds
// four letters and the terminator.
constexpr uint32_t chunkType(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) | static_cast<uint8_t>(text[3]);
}
constexpr uint32_t PNG_IHDR = chunkType("IHDR");
constexpr uint32_t PNG_PLTE = chunkType("PLTE");
constexpr uint32_t PNG_TRNS = chunkType("tRNS");
constexpr uint32_t PNG_IDAT = chunkType("IDAT");

constexpr uint8_t COLOUR_GREY = 0, COLOUR_RGB = 2, COLOUR_PALETTE = 3, COLOUR_GREY_ALPHA = 4, COLOUR_RGBA = 6;

uint32_t readBig32(const uint8_t* p) {
  int32_t raw;
  // Copied rather than cast, because chunk fields may start at any byte offset.
  std::memcpy(&raw, p, sizeof raw);
  return static_cast<uint32_t>(K_NoSwap32(raw));
}

// The Adam7 passes: first column and row, column and row steps.
struct adam7Pass_t {
  uint32_t x, y, dx, dy;
};
constexpr adam7Pass_t adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Counts the columns or rows a pass takes from a side, rounding up: side 9 from 0 in steps of 8
// gives 2. The comparison comes first because the unsigned subtraction would wrap when the pass
// starts beyond the side.
uint32_t passSide(uint32_t side, uint32_t first, uint32_t step) {
  return side > first ? (side - first + step - 1) / step : 0;
}

// Bytes per pixel and pixels per byte for a colour type and depth; false for any other.
bool pixelLayout(const pngHeader_t& header, uint32_t* bytesPerPixel, uint32_t* pixelsPerByte) {
  const uint8_t depth = header.bitDepth;
  const bool small = depth == 1 || depth == 2 || depth == 4;
  switch (header.colourType) {
    case COLOUR_GREY:
      // Packed pixels still report one byte per pixel, since the row filters look back at least
      // one whole byte.
      if (small) {
        *bytesPerPixel = 1;
        *pixelsPerByte = 8u / depth;
        return true;
      }
      if (depth == 8 || depth == 16) {
        *bytesPerPixel = depth / 8u;
        *pixelsPerByte = 1;
        return true;
      }
      return false;
    case COLOUR_PALETTE:
      if (small || depth == 8) {
        *bytesPerPixel = 1;
        *pixelsPerByte = 8u / depth;
        return true;
      }
      return false;
    case COLOUR_RGB:
    case COLOUR_GREY_ALPHA:
    case COLOUR_RGBA: {
      if (depth != 8 && depth != 16) {
        return false;
      }
      // The largest result is RGBA at 16 bits, 4 * 16 / 8 = 8 bytes, which sets the size of the
      // sample buffer in decodePass.
      const uint32_t samples = header.colourType == COLOUR_RGB ? 3 : header.colourType == COLOUR_RGBA ? 4 : 2;
      *bytesPerPixel = samples * depth / 8u;
      *pixelsPerByte = 1;
      return true;
    }
    default:
      return false;
  }
}

// Rounds a row up to whole bytes, without its filter byte: 10 pixels at 1 bit give (10 + 7) / 8 =
// 2. A width of 0 gives 0, which callers use to recognise an empty pass.
uint64_t rowBytesFor(uint64_t pixelsWide, uint32_t bytesPerPixel, uint32_t pixelsPerByte) {
  return (bytesPerPixel * pixelsWide + pixelsPerByte - 1) / pixelsPerByte;
}

// The sample of pixel x in an unfiltered row: whole bytes, or the depth's bits taken
// from each byte's most significant bits first.
void samplePixel(const pngHeader_t& header, const uint8_t* row, uint32_t x, uint32_t bytesPerPixel,
                 uint32_t pixelsPerByte, uint8_t* sample) {
  if (pixelsPerByte == 1) {
    std::memcpy(sample, row + static_cast<uint64_t>(x) * bytesPerPixel, bytesPerPixel);
    return;
  }
  const uint32_t depth = header.bitDepth;
  const uint8_t byte = row[x / pixelsPerByte];
  // At depth 2, pixel 5 is the second in byte 1: the shift is 8 - 2 * 2 = 4, leaving bits 5 and 4.
  const uint32_t shift = 8 - depth * (x % pixelsPerByte + 1);
  sample[0] = static_cast<uint8_t>((byte >> shift) & ((1u << depth) - 1));
}

// Unfilters one picture or pass of passWidth x passHeight pixels at data and converts
// each pixel into out at (firstX + x * stepX, firstY + y * stepY).
bool decodePass(const pngHeader_t& header, uint8_t* data, uint32_t passWidth, uint32_t passHeight,
                uint32_t bytesPerPixel, uint32_t pixelsPerByte, const adam7Pass_t& place, uint8_t* out,
                int32_t transparencyFound, const uint8_t* transparency, const uint8_t* palette) {
  const auto rowBytes = static_cast<uint32_t>(rowBytesFor(passWidth, bytesPerPixel, pixelsPerByte));
  // The whole pass is unfiltered in place first, so the loop below reads final sample bytes.
  if (R_PngUnfilterRows(data, passHeight, rowBytes, bytesPerPixel) == 0) {
    return false;
  }
  uint8_t sample[8];
  for (uint32_t y = 0; y < passHeight; y++) {
    // Each stored row has a filter byte in front, counted in the stride and skipped by the last +
    // 1.
    const uint8_t* row = data + static_cast<uint64_t>(y) * (rowBytes + 1) + 1;
    const uint64_t pictureRow = place.y + static_cast<uint64_t>(y) * place.dy;
    for (uint32_t x = 0; x < passWidth; x++) {
      samplePixel(header, row, x, bytesPerPixel, pixelsPerByte, sample);
      // For the second Adam7 pass, pixel 1 lands in column 4 + 1 * 8 = 12.
      const uint64_t pictureColumn = place.x + static_cast<uint64_t>(x) * place.dx;
      uint8_t* to = out + (pictureRow * header.width + pictureColumn) * 4;
      if (R_PngPixelToRGBA(&header, to, sample, transparencyFound, transparency, palette) == 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Walks forward from the cursor and stops on the length field of the first chunk of the type,
// which may be the current one. It doesn't check that the found chunk's data fits, so callers
// compare its length with left before reading.
int32_t R_PngSeekChunk(pngCursor_t* cursor, uint32_t type) {
  while (cursor->left >= 8) {
    const uint8_t* header = cursor->start + cursor->position;
    const uint32_t length = readBig32(header);
    if (readBig32(header + 4) == type) {
      return 1;
    }
    // A chunk is 8 bytes of length and type, the data and a 4-byte CRC. The sum is 64-bit so that
    // a length near the 32-bit limit can't wrap to a small skip.
    const uint64_t skip = 8 + static_cast<uint64_t>(length) + 4;
    // Tested before moving, so left never drops below zero.
    if (skip > cursor->left) {
      return 0;
    }
    cursor->position += static_cast<uint32_t>(skip);
    cursor->left -= static_cast<uint32_t>(skip);
  }
  return 0;
}

// Moves the cursor back by count bytes, or to the start for -1. Position and left change by
// opposite amounts and keep adding up to the length; a refused count leaves the cursor untouched.
int32_t R_PngStepBack(pngCursor_t* cursor, int64_t count) {
  if (count == -1) {
    cursor->position = 0;
    cursor->left = cursor->length;
    return 1;
  }
  if (count < 0 || count > cursor->position) {
    return 0;
  }
  cursor->position -= static_cast<uint32_t>(count);
  cursor->left += static_cast<uint32_t>(count);
  return 1;
}

// Restores rows in place, top to bottom and left to right, because each byte is predicted from
// bytes already restored. A filter number above 4 stops the work with 0, leaving the earlier rows
// converted.
int32_t R_PngUnfilterRows(uint8_t* data, uint32_t rows, uint32_t rowBytes, uint32_t bytesPerPixel) {
  if (rows == 0 || rowBytes == 0) {
    return 1;
  }
  const uint64_t stride = static_cast<uint64_t>(rowBytes) + 1;
  for (uint32_t y = 0; y < rows; y++) {
    uint8_t* line = data + y * stride;
    const uint8_t filter = line[0];
    uint8_t* row = line + 1;
    // One stride back is the same column in the previous row; the first row has none and predicts
    // from zeros.
    const uint8_t* above = y > 0 ? row - stride : nullptr;
    if (filter > 4) {
      return 0;
    }
    for (uint32_t i = 0; i < rowBytes; i++) {
      // The left neighbour is the same byte of the previous pixel, not the previous byte: with 3
      // bytes per pixel, byte 5 uses byte 2.
      const int32_t a = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
      const int32_t b = above != nullptr ? above[i] : 0;
      const int32_t c = above != nullptr && i >= bytesPerPixel ? above[i - bytesPerPixel] : 0;
      int32_t add = 0;
      switch (filter) {
        case 1:
          add = a;
          break;
        case 2:
          add = b;
          break;
        case 3:
          // The sum is taken in int, so 200 + 250 averages to 225 without wrapping.
          add = (a + b) / 2;
          break;
        case 4: {
          // Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b
          // = 20, c = 12, p is 18 and the differences are 8, 2 and 6, so b is taken.
          const int32_t p = a + b - c;
          const int32_t pa = p > a ? p - a : a - p;
          const int32_t pb = p > b ? p - b : b - p;
          const int32_t pc = p > c ? p - c : c - p;
          add = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      // The addition is modulo 256: 250 + 10 is stored as 4.
      row[i] = static_cast<uint8_t>(row[i] + add);
    }
  }
  return 1;
}

// Converts one unpacked sample to four bytes and returns 0 for a type and depth that don't go
// together. 16-bit samples keep their high byte, which comes first.
int32_t R_PngPixelToRGBA(const pngHeader_t* header, uint8_t* out, const uint8_t* sample, int32_t transparencyFound,
                         const uint8_t* transparency, const uint8_t* palette) {
  const uint8_t depth = header->bitDepth;
  bool transparent = false;
  switch (header->colourType) {
    case COLOUR_GREY:
      if (depth == 8 || depth == 16) {
        out[0] = out[1] = out[2] = sample[0];
        out[3] = 255;
        if (transparencyFound != 0) {
          // The transparent grey is stored as two bytes, high first. A 16-bit sample must match
          // both, although only its high byte is shown; shallower ones compare with the low byte
          // alone.
          transparent = depth == 16 ? sample[0] == transparency[0] && sample[1] == transparency[1]
                                    : sample[0] == transparency[1];
        }
      } else if (depth == 1 || depth == 2 || depth == 4) {
        // Spreads the depth's range over 0 to 255: at 2 bits the scale is 85, giving 0, 85, 170
        // and 255.
        const int32_t scale = 255 / ((1 << depth) - 1);
        out[0] = out[1] = out[2] = static_cast<uint8_t>(sample[0] * scale);
        out[3] = 255;
        transparent = transparencyFound != 0 && sample[0] == transparency[1];
      } else {
        return 0;
      }
      break;
    case COLOUR_RGB:
      if (depth == 8) {
        out[0] = sample[0];
        out[1] = sample[1];
        out[2] = sample[2];
        // The key holds three 2-byte values, so 8-bit samples compare with the low bytes at 1, 3
        // and 5.
        transparent = transparencyFound != 0 && sample[0] == transparency[1] && sample[1] == transparency[3] &&
                      sample[2] == transparency[5];
      } else if (depth == 16) {
        out[0] = sample[0];
        out[1] = sample[2];
        out[2] = sample[4];
        transparent = transparencyFound != 0 && std::memcmp(sample, transparency, 6) == 0;
      } else {
        return 0;
      }
      out[3] = 255;
      break;
    case COLOUR_PALETTE:
      if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
        return 0;
      }
      // Alpha comes from the table, where LoadPNG has already merged tRNS. An index past the
      // file's palette finds the opaque black filled in beforehand.
      std::memcpy(out, palette + sample[0] * 4, 4);
      break;
    case COLOUR_GREY_ALPHA:
      if (depth != 8 && depth != 16) {
        return 0;
      }
      out[0] = out[1] = out[2] = sample[0];
      // Alpha follows the grey sample: byte 1 at depth 8, byte 2 at depth 16.
      out[3] = sample[depth / 8];
      break;
    case COLOUR_RGBA:
      if (depth != 8 && depth != 16) {
        return 0;
      }
      for (int32_t i = 0; i < 4; i++) {
        out[i] = sample[i * (depth / 8)];
      }
      break;
    default:
      return 0;
  }
  if (transparent) {
    out[3] = 0;
  }
  return 1;
}

// Checks the header, collects palette and transparency, joins the IDAT data, inflates it, then
// unfilters and converts. The caller's pixel pointer receives the picture only after every step
// has succeeded.
void LoadPNG(const char* name, uint8_t** pixels, int32_t* width, int32_t* height) {
  void* file = nullptr;
  uint32_t length = 0;
  const uint8_t* bytes = R_ReadImageFile(name, pixels, width, height, &file, &length);
  if (bytes == nullptr) {
    return;
  }
  if (length == 0) {
    ri.FS_FreeFile(file);
    return;
  }
  // Null marks a buffer as not held, which is how the failure path knows what to free.
  uint8_t* joined = nullptr;
  uint8_t* decoded = nullptr;
  uint8_t* out = nullptr;
  // Every failure below leaves through here.
  auto fail = [&]() {
    if (joined != nullptr) {
      ri.Z_Free(joined);
    }
    if (decoded != nullptr) {
      ri.Z_Free(decoded);
    }
    if (out != nullptr) {
      ri.Z_Free(out);
    }
    ri.FS_FreeFile(file);
  };

  pngCursor_t cursor{bytes, length, 0, length};
  if (cursor.left < 8 || std::memcmp(bytes, pngSignature, 8) != 0) {
    return fail();
  }
  cursor.position = 8;
  cursor.left -= 8;
  // IHDR first, 13 bytes, with its CRC inside the file.
  if (cursor.left < 8 + 13 + 4 || readBig32(bytes + 8) != 13 || readBig32(bytes + 12) != PNG_IHDR) {
    return fail();
  }
  const uint8_t* ihdr = bytes + 16;
  pngHeader_t header{readBig32(ihdr), readBig32(ihdr + 4), ihdr[8], ihdr[9], ihdr[10], ihdr[11], ihdr[12]};
  // Dividing avoids an overflowing product. At most 0x1FFFFFFF pixels pass, so four bytes for each
  // still fit a signed 32-bit size.
  if (header.width == 0 || header.height == 0 || header.width > 0x1FFFFFFFu / header.height ||
      header.width > IMAGE_FILE_MAX_SIDE || header.height > IMAGE_FILE_MAX_SIDE) {
    ri.PrintAtLevel(PRINT_WARNING, "%s: invalid image size\n", name);
    return fail();
  }
  if (header.compression != 0 || header.filter != 0 || header.interlace > 1) {
    return fail();
  }
  uint32_t bytesPerPixel = 0;
  uint32_t pixelsPerByte = 0;
  if (!pixelLayout(header, &bytesPerPixel, &pixelsPerByte)) {
    return fail();
  }
  cursor.position += 8 + 13 + 4;
  cursor.left -= 8 + 13 + 4;

  uint8_t palette[256 * 4];
  // Entries the file doesn't supply stay opaque black, so every 8-bit index has a colour.
  for (int32_t i = 0; i < 256; i++) {
    palette[i * 4 + 0] = palette[i * 4 + 1] = palette[i * 4 + 2] = 0;
    palette[i * 4 + 3] = 255;
  }
  if (header.colourType == COLOUR_PALETTE) {
    // This moves the cursor to PLTE, so the transparency search below starts there for palette
    // pictures.
    if (R_PngSeekChunk(&cursor, PNG_PLTE) == 0) {
      return fail();
    }
    const uint32_t plteLength = readBig32(bytes + cursor.position);
    // Entries are three bytes each, and 768 bytes are the 256 entries the table holds.
    if (plteLength == 0 || plteLength % 3 != 0 || plteLength > 768 ||
        8 + static_cast<uint64_t>(plteLength) + 4 > cursor.left) {
      return fail();
    }
    const uint8_t* entries = bytes + cursor.position + 8;
    for (uint32_t k = 0; k < plteLength / 3; k++) {
      std::memcpy(palette + k * 4, entries + k * 3, 3);
    }
  }
  uint8_t transparency[6] = {};
  int32_t transparencyFound = 0;
  {
    // Searches with a copy, since tRNS is optional and a failed search would leave the real cursor
    // moved.
    pngCursor_t search = cursor;
    if (R_PngSeekChunk(&search, PNG_TRNS) != 0) {
      const uint32_t trnsLength = readBig32(bytes + search.position);
      if (8 + static_cast<uint64_t>(trnsLength) + 4 > search.left) {
        return fail();
      }
      const uint8_t* values = bytes + search.position + 8;
      if (header.colourType == COLOUR_GREY && trnsLength == 2) {
        std::memcpy(transparency, values, 2);
      } else if (header.colourType == COLOUR_RGB && trnsLength == 6) {
        std::memcpy(transparency, values, 6);
      } else if (header.colourType == COLOUR_PALETTE && trnsLength >= 1 && trnsLength <= 256) {
        // A short list is allowed: colours past its end keep alpha 255.
        for (uint32_t k = 0; k < trnsLength; k++) {
          palette[k * 4 + 3] = values[k];
        }
      } else {
        // A tRNS of the wrong length, or one on a type with its own alpha, refuses the whole
        // picture.
        return fail();
      }
      transparencyFound = 1;
    }
  }

  // Measure the run of IDAT chunks from the first, then step back and join their data.
  if (R_PngStepBack(&cursor, -1) == 0) {
    return fail();
  }
  // Rewinding goes back to the signature, which is not a chunk and must be stepped over before
  // seeking.
  cursor.position = 8;
  cursor.left -= 8;
  if (R_PngSeekChunk(&cursor, PNG_IDAT) == 0) {
    return fail();
  }
  uint64_t joinedLength = 0;
  uint64_t runBytes = 0;
  {
    // Measures on a copy and checks that each chunk fits, so the joining loop can copy without
    // testing again. The first chunk of another type ends the run.
    pngCursor_t run = cursor;
    while (run.left >= 8 && readBig32(bytes + run.position + 4) == PNG_IDAT) {
      const uint64_t chunkLength = readBig32(bytes + run.position);
      if (8 + chunkLength + 4 > run.left) {
        return fail();
      }
      joinedLength += chunkLength;
      runBytes += 8 + chunkLength + 4;
      run.position += static_cast<uint32_t>(8 + chunkLength + 4);
      run.left -= static_cast<uint32_t>(8 + chunkLength + 4);
    }
  }
  (void)runBytes;
  // The zlib stream: a 2-byte header, raw DEFLATE data, a 4-byte checksum.
  if (joinedLength < 2 + 4) {
    return fail();
  }
  joined = static_cast<uint8_t*>(ri.TaggedZoneAlloc(static_cast<int32_t>(joinedLength)));
  {
    uint64_t filled = 0;
    // Chunk boundaries can fall anywhere in the compressed stream, so the data must be contiguous
    // before inflating. An empty chunk adds nothing, but the cursor still moves past it.
    while (filled < joinedLength) {
      const uint32_t chunkLength = readBig32(bytes + cursor.position);
      std::memcpy(joined + filled, bytes + cursor.position + 8, chunkLength);
      filled += chunkLength;
      cursor.position += 8 + chunkLength + 4;
      cursor.left -= 8 + chunkLength + 4;
    }
  }

  // The size the header implies is known before inflating, so a stream that inflates
  // to more is refused without decoding or allocating past it.
  uint64_t expected = 0;
  if (header.interlace == 0) {
    // Each row adds its filter byte: a 5x5 picture of 8-bit RGB needs 5 * (15 + 1) = 80 bytes.
    expected = static_cast<uint64_t>(header.height) *
               (rowBytesFor(header.width, bytesPerPixel, pixelsPerByte) + 1);
  } else {
    for (const adam7Pass_t& pass : adam7) {
      const uint64_t rowBytes = rowBytesFor(passSide(header.width, pass.x, pass.dx), bytesPerPixel, pixelsPerByte);
      // A pass with no columns stores no filter bytes either, so its rows must not be counted.
      if (rowBytes != 0) {
        expected += passSide(header.height, pass.y, pass.dy) * (rowBytes + 1);
      }
    }
  }
  // The upper limit keeps the size within the signed 32-bit value given to the allocator.
  if (expected == 0 || expected > 0x7FFFFFFF) {
    return fail();
  }
  uint32_t decodedLength = static_cast<uint32_t>(expected) + 1;
  uint32_t sourceLength = static_cast<uint32_t>(joinedLength - 2 - 4);
  // The first call has no output buffer and serves to learn the length; the buffer is allocated
  // only when that equals the expected size.
  if (Deflate_InflateRaw(nullptr, &decodedLength, joined + 2, &sourceLength) != DEFLATE_OK ||
      decodedLength != expected) {
    return fail();
  }
  decoded = static_cast<uint8_t*>(ri.TaggedZoneAlloc(static_cast<int32_t>(expected)));
  // The length was passed by pointer to the first call, so it is set again before the second.
  sourceLength = static_cast<uint32_t>(joinedLength - 2 - 4);
  if (Deflate_InflateRaw(decoded, &decodedLength, joined + 2, &sourceLength) != DEFLATE_OK ||
      decodedLength != expected) {
    return fail();
  }
  ri.Z_Free(joined);
  // Cleared so that a later failure doesn't free the buffer twice.
  joined = nullptr;

  out = static_cast<uint8_t*>(ri.TaggedZoneAlloc(static_cast<int32_t>(header.width * header.height * 4)));
  if (header.interlace == 0) {
    // A start of 0 and a step of 1 make the whole picture a single pass, so both layouts share
    // decodePass.
    const adam7Pass_t whole{0, 0, 1, 1};
    if (!decodePass(header, decoded, header.width, header.height, bytesPerPixel, pixelsPerByte, whole, out,
                    transparencyFound, transparency, palette)) {
      return fail();
    }
  } else {
    uint8_t* at = decoded;
    for (const adam7Pass_t& pass : adam7) {
      const uint32_t passWidth = passSide(header.width, pass.x, pass.dx);
      const uint32_t passHeight = passSide(header.height, pass.y, pass.dy);
      const uint64_t rowBytes = rowBytesFor(passWidth, bytesPerPixel, pixelsPerByte);
      // Empty passes occupy no bytes in the stream: a picture 4 wide has no second pass, which
      // starts at column 4.
      if (rowBytes == 0 || passHeight == 0) {
        continue;
      }
      if (!decodePass(header, at, passWidth, passHeight, bytesPerPixel, pixelsPerByte, pass, out,
                      transparencyFound, transparency, palette)) {
        return fail();
      }
      // Passes follow one another without padding, so the next starts right after this one's rows
      // and filter bytes.
      at += passHeight * (rowBytes + 1);
    }
  }
  // Success frees the working buffers here, without the failure path, because out now goes to the
  // caller.
  ri.Z_Free(decoded);
  ri.FS_FreeFile(file);
  *pixels = out;
  if (width != nullptr) {
    *width = static_cast<int32_t>(header.width);
  }
  if (height != nullptr) {
    *height = static_cast<int32_t>(header.height);
  }
}
