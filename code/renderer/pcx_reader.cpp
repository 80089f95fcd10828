// ZSoft PCX pictures: version 5, run-length coded, one 8-bit plane with the 256-colour
// palette at the file's end. Problems only print; the image manager tries the next
// format.
// May call: the host's file, memory and printing slots, the byte-order helpers.
#include <algorithm>
#include <cstring>

#include "core/kbyteorder.h"
#include "renderer_internal.h"

namespace {

constexpr uint32_t PCX_HEADER_BYTES = 128;
constexpr uint32_t PCX_PALETTE_BYTES = 768;

uint16_t readLittle16(const uint8_t* p) {
  int16_t raw;
  std::memcpy(&raw, p, sizeof raw);
  return static_cast<uint16_t>(K_ByteSwap16(raw));
}

}  // namespace

void LoadPCX(const char* name, uint8_t** pixels, int32_t* width, int32_t* height) {
  void* file = nullptr;
  uint32_t size = 0;
  const uint8_t* bytes = R_ReadImageFile(name, pixels, width, height, &file, &size);
  if (bytes == nullptr) {
    return;
  }
  if (size < PCX_HEADER_BYTES) {
    ri.PrintAtLevel(PRINT_ALL, "PCX truncated: %s\n", name);
    ri.FS_FreeFile(file);
    return;
  }
  // Sides are 16-bit values: an x max of 0xFFFF gives a side of 0, refused below.
  const int32_t columns = static_cast<uint16_t>(readLittle16(bytes + 8) + 1);
  const int32_t rows = static_cast<uint16_t>(readLittle16(bytes + 10) + 1);
  const uint8_t bits = bytes[3];
  if (bytes[0] != 0x0A || bytes[1] != 5 || bytes[2] != 1 || bytes[65] != 1 || bits != 8 || columns < 1 ||
      rows < 1 || columns > 1023 || rows > 1023) {
    ri.PrintAtLevel(PRINT_ALL, "Bad or unsupported pcx file %s (%dx%d@%d)\n", name, columns, rows, bits);
    ri.FS_FreeFile(file);
    return;
  }
  // Each stored line holds bytes-per-line indexes (writers pad odd widths); the ones
  // past the width are dropped.
  const int32_t lineBytes = std::max<int32_t>(readLittle16(bytes + 66), columns);
  const int32_t count = lineBytes * rows;
  auto* indexes = static_cast<uint8_t*>(ri.TaggedZoneAlloc(count));
  uint32_t at = PCX_HEADER_BYTES;
  int32_t written = 0;
  bool truncated = false;
  while (written < count) {
    if (at >= size) {
      truncated = true;
      break;
    }
    const uint8_t b = bytes[at++];
    if (b >= 0xC0) {
      if (at >= size) {
        truncated = true;
        break;
      }
      const uint8_t value = bytes[at++];
      // A run never writes past the picture.
      int32_t run = b & 0x3F;
      if (run > count - written) {
        run = count - written;
      }
      std::memset(indexes + written, value, static_cast<size_t>(run));
      written += run;
    } else {
      indexes[written++] = b;
    }
  }
  if (truncated) {
    ri.PrintAtLevel(PRINT_ALL, "PCX file truncated: %s\n", name);
    ri.FS_FreeFile(file);
    ri.Z_Free(indexes);
    return;
  }
  const int64_t marker = static_cast<int64_t>(size) - PCX_PALETTE_BYTES - 1;
  if (marker < 0 || at >= static_cast<uint64_t>(marker) + 1 || bytes[marker] != 12) {
    ri.PrintAtLevel(PRINT_ALL, "PCX missing palette: %s\n", name);
    ri.FS_FreeFile(file);
    ri.Z_Free(indexes);
    return;
  }
  const uint8_t* palette = bytes + size - PCX_PALETTE_BYTES;
  auto* out = static_cast<uint8_t*>(ri.TaggedZoneAlloc(columns * rows * 4));
  for (int32_t y = 0; y < rows; y++) {
    for (int32_t x = 0; x < columns; x++) {
      const uint8_t index = indexes[y * lineBytes + x];
      uint8_t* to = out + (y * columns + x) * 4;
      to[0] = palette[index * 3 + 0];
      to[1] = palette[index * 3 + 1];
      to[2] = palette[index * 3 + 2];
      to[3] = 255;
    }
  }
  ri.FS_FreeFile(file);
  ri.Z_Free(indexes);
  *pixels = out;
  if (width != nullptr) {
    *width = columns;
  }
  if (height != nullptr) {
    *height = rows;
  }
}
