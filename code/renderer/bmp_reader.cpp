// Windows BMP pictures: uncompressed 8-bit (palette), 16-bit (5-5-5), 24-bit and 32-bit,
// stored bottom row first with each row padded to 4 bytes as every BMP writer does.
// Broken files stop the level load with a drop error; the file is released first.
// May call: the host's file, memory and error slots, the byte-order helpers.
#include <cstring>

#include "core/kbyteorder.h"
#include "renderer_internal.h"

namespace {

constexpr uint32_t BMP_HEADER_BYTES = 54;
constexpr uint32_t BMP_FILE_HEADER_BYTES = 14;

// Copies the bytes out first because header fields sit at offsets such as 2 and 10, which are not
// aligned for a direct 32-bit read.
uint32_t readLittle32(const uint8_t* p) {
  int32_t raw;
  std::memcpy(&raw, p, sizeof raw);
  return static_cast<uint32_t>(K_ByteSwap32(raw));
}
uint16_t readLittle16(const uint8_t* p) {
  int16_t raw;
  std::memcpy(&raw, p, sizeof raw);
  return static_cast<uint16_t>(K_ByteSwap16(raw));
}

// RaiseError does not come back, so the file has to be released before it. The format must take
// exactly one string, the name; errors that print more values release the file themselves.
[[noreturn]] void refuse(void* file, const char* format, const char* name) {
  ri.FS_FreeFile(file);
  ri.RaiseError(ERRKIND_DROP_CODE, format, name);
  __builtin_unreachable();
}

}  // namespace

// Checks the whole header and the extent of the pixel data before allocating anything, then writes
// four bytes per pixel in red, green, blue, alpha order, top row first. The buffer is handed over
// through *pixels and is not freed here. Width and height may be null.
void LoadBMP(const char* name, uint8_t** pixels, int32_t* width, int32_t* height) {
  void* file = nullptr;
  uint32_t size = 0;
  const uint8_t* bytes = R_ReadImageFile(name, pixels, width, height, &file, &size);
  if (bytes == nullptr) {
    return;
  }
  // Guarantees that the fixed-offset reads below, the last ending at byte 50, stay inside the
  // file.
  if (size < BMP_HEADER_BYTES) {
    refuse(file, "LoadBMP: header too short (%s)", name);
  }
  const uint32_t fileSize = readLittle32(bytes + 2);
  const uint32_t dataOffset = readLittle32(bytes + 10);
  const uint32_t infoSize = readLittle32(bytes + 14);
  const int32_t columns = static_cast<int32_t>(readLittle32(bytes + 18));
  int32_t rows = static_cast<int32_t>(readLittle32(bytes + 22));
  const uint16_t bits = readLittle16(bytes + 28);
  const uint32_t compression = readLittle32(bytes + 30);
  const uint32_t coloursUsed = readLittle32(bytes + 46);

  // The palette follows the info header, whatever its version's size; a writer may
  // store fewer than 256 entries (the rest stay black).
  uint8_t palette[256][4] = {};
  if (bits == 8) {
    // A count of 0 means a full palette, and larger counts are cut to the 256 entries the local
    // array holds.
    const uint32_t entries = coloursUsed == 0 || coloursUsed > 256 ? 256 : coloursUsed;
    // Computed in 64 bits so that a huge infoSize cannot wrap past the check. With an info header
    // of 40 bytes the palette starts at 54, and 256 entries end at 1078.
    const uint64_t paletteStart = BMP_FILE_HEADER_BYTES + static_cast<uint64_t>(infoSize);
    if (paletteStart + entries * 4 > size) {
      refuse(file, "LoadBMP: header too short (%s)", name);
    }
    std::memcpy(palette, bytes + paletteStart, entries * 4);
  }
  if (dataOffset > size) {
    refuse(file, "LoadBMP: invalid offset value in header (%s)", name);
  }
  if (bytes[0] != 'B' || bytes[1] != 'M') {
    refuse(file, "LoadBMP: only Windows-style BMP files supported (%s)", name);
  }
  if (fileSize != size) {
    ri.FS_FreeFile(file);
    ri.RaiseError(ERRKIND_DROP_CODE, "LoadBMP: header size does not match file size (%u vs. %u) (%s)", fileSize,
                  size, name);
  }
  if (compression != 0) {
    refuse(file, "LoadBMP: only uncompressed BMP files supported (%s)", name);
  }
  if (bits < 8) {
    refuse(file, "LoadBMP: monochrome and 4-bit BMP files not supported (%s)", name);
  }
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    ri.FS_FreeFile(file);
    ri.RaiseError(ERRKIND_DROP_CODE, "LoadBMP: illegal pixel_size '%hu' in file '%s'", bits, name);
  }
  // The height may be stored negative. INT32_MIN has no positive counterpart in 32 bits, so it
  // becomes 0 and is refused by the size check below.
  if (rows < 0) {
    rows = rows == INT32_MIN ? 0 : -rows;
  }
  if (columns <= 0 || rows == 0 || columns > IMAGE_FILE_MAX_SIDE || rows > IMAGE_FILE_MAX_SIDE) {
    refuse(file, "LoadBMP: %s has an invalid image size", name);
  }
  // Rounds the row's bits up to whole 32-bit words. Three 24-bit pixels are 72 bits, so (72 + 31)
  // / 32 = 3 words, or 12 bytes for 9 bytes of colour.
  const uint64_t stride = ((static_cast<uint64_t>(columns) * bits + 31) / 32) * 4;
  // Covers every stored row at once, which is why the copy loop needs no bounds checks of its own.
  if (dataOffset + stride * static_cast<uint64_t>(rows) > size) {
    refuse(file, "LoadBMP: file truncated (%s)", name);
  }

  // Allocated after the last refusal, so no error path has to free it.
  auto* out = static_cast<uint8_t*>(ri.TaggedZoneAlloc(columns * rows * 4));
  const int32_t pixelBytes = bits / 8;
  for (int32_t stored = 0; stored < rows; stored++) {
    // The first stored row is the picture's bottom row.
    const uint8_t* in = bytes + dataOffset + stride * static_cast<uint64_t>(stored);
    // With 4 rows, stored row 0 goes to output row 3 and stored row 3 to output row 0.
    uint8_t* to = out + static_cast<int64_t>(rows - 1 - stored) * columns * 4;
    for (int32_t x = 0; x < columns; x++, in += pixelBytes, to += 4) {
      switch (bits) {
        case 8: {
          // Palette entries are stored blue, green, red, so the order is reversed; the fourth byte
          // is ignored and the pixel is opaque.
          const uint8_t* entry = palette[in[0]];
          to[0] = entry[2];
          to[1] = entry[1];
          to[2] = entry[0];
          to[3] = 255;
          break;
        }
        case 16: {
          const uint16_t v = readLittle16(in);
          // Five-bit channels are shifted up without filling the low bits, so full intensity 31
          // becomes 248, not 255.
          to[0] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
          to[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
          to[2] = static_cast<uint8_t>((v & 31) << 3);
          to[3] = 255;
          break;
        }
        default:
          to[0] = in[2];
          to[1] = in[1];
          to[2] = in[0];
          // Only 32-bit files carry their own alpha; a 24-bit pixel has no fourth byte, and in[3]
          // would belong to the next one.
          to[3] = bits == 32 ? in[3] : 255;
          break;
      }
    }
  }
  // The rows are read straight from the file's buffer, so it can be released only after the loop.
  ri.FS_FreeFile(file);
  *pixels = out;
  if (width != nullptr) {
    *width = columns;
  }
  if (height != nullptr) {
    *height = rows;
  }
}
