// Truevision TGA pictures: uncompressed true-colour (type 2), grey (type 3) and
// run-length true-colour (type 10), stored bottom row first. Broken files stop the
// level load with a drop error; the file is released before it is raised.
// May call: the host's file, memory, printing and error slots, the byte-order helpers.
#include <cstring>

#include "core/kbyteorder.h"
#include "renderer_internal.h"

namespace {

constexpr uint32_t TGA_HEADER_BYTES = 18;

uint16_t readLittle16(const uint8_t* p) {
  int16_t raw;
  std::memcpy(&raw, p, sizeof raw);
  return static_cast<uint16_t>(K_ByteSwap16(raw));
}

// Writes one stored pixel (grey, blue-green-red or blue-green-red-alpha) as RGBA.
void storePixel(uint8_t* out, const uint8_t* in, int32_t bytes) {
  if (bytes == 1) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = 255;
    return;
  }
  out[0] = in[2];
  out[1] = in[1];
  out[2] = in[0];
  out[3] = bytes == 4 ? in[3] : 255;
}

[[noreturn]] void refuse(void* file, const char* format, const char* name) {
  ri.FS_FreeFile(file);
  ri.RaiseError(ERRKIND_DROP_CODE, format, name);
  __builtin_unreachable();
}

[[noreturn]] void refusePlain(void* file, const char* message) {
  ri.FS_FreeFile(file);
  ri.RaiseError(ERRKIND_DROP_CODE, "%s", message);
  __builtin_unreachable();
}

}  // namespace

void LoadTGA(const char* name, uint8_t** pixels, int32_t* width, int32_t* height) {
  void* file = nullptr;
  uint32_t size = 0;
  const uint8_t* bytes = R_ReadImageFile(name, pixels, width, height, &file, &size);
  if (bytes == nullptr) {
    return;
  }
  if (size < TGA_HEADER_BYTES) {
    refuse(file, "LoadTGA: header too short (%s)", name);
  }
  const uint8_t idLength = bytes[0];
  const uint8_t colourMapType = bytes[1];
  const uint8_t imageType = bytes[2];
  const int32_t columns = readLittle16(bytes + 12);
  const int32_t rows = readLittle16(bytes + 14);
  const int32_t pixelBits = bytes[16];
  const uint8_t attributes = bytes[17];

  if (imageType != 2 && imageType != 3 && imageType != 10) {
    refusePlain(file, "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported");
  }
  if (colourMapType != 0) {
    refusePlain(file, "LoadTGA: colormaps not supported");
  }
  if (pixelBits != 32 && pixelBits != 24 && imageType != 3) {
    refusePlain(file, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)");
  }
  if (columns == 0 || rows == 0 || columns > IMAGE_FILE_MAX_SIDE || rows > IMAGE_FILE_MAX_SIDE) {
    refuse(file, "LoadTGA: %s has an invalid image size", name);
  }
  uint32_t at = TGA_HEADER_BYTES + idLength;
  if (at > size) {
    refuse(file, "LoadTGA: header too short (%s)", name);
  }
  const int32_t pixelBytes = pixelBits / 8;
  if (pixelBits != 8 && pixelBits != 24 && pixelBits != 32) {
    ri.FS_FreeFile(file);
    ri.RaiseError(ERRKIND_DROP_CODE, "LoadTGA: illegal pixel_size '%d' in file '%s'", pixelBits, name);
  }
  const int64_t pixelCount = static_cast<int64_t>(columns) * rows;
  if (imageType != 10 && static_cast<int64_t>(at) + pixelCount * pixelBytes > size) {
    refuse(file, "LoadTGA: file truncated (%s)", name);
  }
  // A run packet of 1 + pixelBytes bytes gives at most 128 pixels: a file too short to
  // fill the picture so is truncated before its size is allocated.
  if (imageType == 10 && static_cast<int64_t>(size - at) / (1 + pixelBytes) * 128 + 128 < pixelCount) {
    refuse(file, "LoadTGA: file truncated (%s)", name);
  }

  auto* out = static_cast<uint8_t*>(ri.TaggedZoneAlloc(static_cast<int32_t>(pixelCount * 4)));
  // The first stored row is the picture's bottom row.
  int32_t row = rows - 1;
  int32_t column = 0;
  auto advance = [&]() {
    if (++column == columns) {
      column = 0;
      row--;
    }
  };
  if (imageType != 10) {
    while (row >= 0) {
      storePixel(out + (static_cast<int64_t>(row) * columns + column) * 4, bytes + at, pixelBytes);
      at += static_cast<uint32_t>(pixelBytes);
      advance();
    }
  } else {
    while (row >= 0) {
      if (at + 1 > size) {
        ri.Z_Free(out);
        refuse(file, "LoadTGA: file truncated (%s)", name);
      }
      const uint8_t packet = bytes[at++];
      const int32_t count = (packet & 0x7F) + 1;
      const bool repeated = (packet & 0x80) != 0;
      const int64_t needed = repeated ? pixelBytes : static_cast<int64_t>(count) * pixelBytes;
      if (at + needed > size) {
        ri.Z_Free(out);
        refuse(file, "LoadTGA: file truncated (%s)", name);
      }
      // A packet may run across row ends; past the top row the rest is ignored.
      for (int32_t i = 0; i < count && row >= 0; i++) {
        storePixel(out + (static_cast<int64_t>(row) * columns + column) * 4, bytes + at, pixelBytes);
        if (!repeated) {
          at += static_cast<uint32_t>(pixelBytes);
        }
        advance();
      }
      if (repeated) {
        at += static_cast<uint32_t>(pixelBytes);
      }
    }
  }
  if ((attributes & 0x20) != 0) {
    ri.PrintAtLevel(PRINT_WARNING, "WARNING: '%s' TGA file header declares top-down image, ignoring\n", name);
  }
  ri.FS_FreeFile(file);
  *pixels = out;
  if (width != nullptr) {
    *width = columns;
  }
  if (height != nullptr) {
    *height = rows;
  }
}
