// The three picture encoders. TGA and PNG are laid out byte by byte here (PNG's
// compressed rows through zlib); JPEG is libjpeg's baseline encoder into memory.
#include "picture_writer.h"

#include <jpeglib.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Shared gate of the three encoders: past it, sizes are positive, fit TGA's 16-bit fields, and the
// pixels hold exactly width * height * channels bytes, so the encoders index them without further
// checks.
bool wellFormed(const toolPicture_t& picture, std::string* error) {
  if (picture.width < 1 || picture.height < 1 || picture.width > 65535 || picture.height > 65535 ||
      (picture.channels != 3 && picture.channels != 4)) {
    *error = "picture size or channel count out of range";
    return false;
  }
  // Widened before multiplying: 65535 * 65535 * 4 is about 17 billion, beyond 32 bits.
  const int64_t expected = static_cast<int64_t>(picture.width) * picture.height * picture.channels;
  if (static_cast<int64_t>(picture.pixels.size()) != expected) {
    *error = "pixel count does not match the picture's size";
    return false;
  }
  return true;
}

// PNG stores its integers high byte first, the reverse of TGA's size fields.
void bigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Appends length, type, data and checksum. The length counts the data alone, so an empty chunk
// still takes 12 bytes.
void pngChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  bigEndian32(out, static_cast<uint32_t>(data.size()));
  // Kept as an index, since the inserts below may move the vector's storage.
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the type and the data, not the length.
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  bigEndian32(out, static_cast<uint32_t>(crc));
}

// libjpeg reports a fatal error by calling error_exit, which must not return: jump
// back to the encoder's entry, which owns nothing that needs a destructor.
struct jpegFailure_t {
  // Must stay the first member: jpegFail gets only a pointer to this manager and casts it back to
  // the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf recovery;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
  auto* failure = reinterpret_cast<jpegFailure_t*>(info->err);
  // The text is formatted before the jump, while libjpeg's state still describes the error.
  info->err->format_message(info, failure->message);
  std::longjmp(failure->recovery, 1);
}

// Drops libjpeg's warnings and trace messages, which would otherwise go to standard error; only
// fatal errors are reported.
void jpegQuiet(j_common_ptr, int) {}

// Plain C data only between setjmp and the jumps that may return to it.
bool encodeJpeg(const uint8_t* rgb, int32_t width, int32_t height, int32_t quality, unsigned char** bytes,
                unsigned long* size, char* message) {
  jpeg_compress_struct info;
  jpegFailure_t failure;
  // jpeg_std_error fills in every handler, so the two replacements must come after it.
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegFail;
  failure.manager.emit_message = jpegQuiet;
  failure.message[0] = '\0';
  // Armed before the first library call that can fail. A jump from jpegFail arrives here with a
  // nonzero value; the message is copied out because failure dies with this frame.
  if (setjmp(failure.recovery) != 0) {
    jpeg_destroy_compress(&info);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", failure.message);
    return false;
  }
  jpeg_create_compress(&info);
  // With *bytes null on entry, libjpeg allocates the output itself, grows it as needed, and leaves
  // the caller to free it.
  jpeg_mem_dest(&info, bytes, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Defaults depend on the input colour space, so that is set first; quality follows because the
  // defaults would overwrite it. TRUE in jpeg_set_quality keeps the tables within baseline's 8-bit
  // limits.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Flushes the last data and sets the final *bytes and *size, so it must run before the destroy.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

// Returns the whole file, or an empty vector with *error set. Header bytes left at zero mean no
// identification text, no colour map and an origin at 0, 0.
std::vector<uint8_t> Picture_Tga(const toolPicture_t& picture, std::string* error) {
  if (!wellFormed(picture, error)) {
    return {};
  }
  std::vector<uint8_t> out(18, 0);
  out[2] = 2;  // uncompressed true colour
  // Low byte first: a width of 300 is stored as 44, then 1.
  out[12] = static_cast<uint8_t>(picture.width & 255);
  out[13] = static_cast<uint8_t>(picture.width >> 8);
  out[14] = static_cast<uint8_t>(picture.height & 255);
  out[15] = static_cast<uint8_t>(picture.height >> 8);
  out[16] = static_cast<uint8_t>(picture.channels * 8);
  // Rows are stored bottom row first, the order readers assume when the top-down
  // bit is clear; the alpha bits count the attribute bits of a 32-bit pixel.
  out[17] = picture.channels == 4 ? 8 : 0;
  for (int32_t y = picture.height - 1; y >= 0; y--) {
    for (int32_t x = 0; x < picture.width; x++) {
      const uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * picture.channels];
      // TGA orders a pixel blue, green, red, then alpha, so the RGB input is swapped here.
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      if (picture.channels == 4) {
        out.push_back(p[3]);
      }
    }
  }
  return out;
}

std::vector<uint8_t> Picture_Png(const toolPicture_t& picture, std::string* error) {
  if (!wellFormed(picture, error)) {
    return {};
  }
  // Every row with filter 0 (none), then deflated as one stream.
  const size_t rowBytes = static_cast<size_t>(picture.width) * picture.channels;
  std::vector<uint8_t> raw;
  // One extra byte a row for the filter type: a 2 by 2 RGB picture needs (6 + 1) * 2 = 14 bytes.
  raw.reserve((rowBytes + 1) * picture.height);
  for (int32_t y = 0; y < picture.height; y++) {
    raw.push_back(0);
    const uint8_t* row = &picture.pixels[y * rowBytes];
    raw.insert(raw.end(), row, row + rowBytes);
  }
  // packedSize goes into compress2 as the room available, here zlib's worst case, and comes back
  // as the bytes used; the resize below cuts the unused tail, which must not enter the chunk.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    *error = "zlib refused the rows";
    return {};
  }
  packed.resize(packedSize);

  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> out(signature, signature + 8);
  std::vector<uint8_t> header;
  bigEndian32(header, static_cast<uint32_t>(picture.width));
  bigEndian32(header, static_cast<uint32_t>(picture.height));
  header.push_back(8);                                  // bits per channel
  header.push_back(picture.channels == 4 ? 6 : 2);      // RGBA or RGB
  header.push_back(0);                                  // deflate
  header.push_back(0);                                  // adaptive filtering
  header.push_back(0);                                  // not interlaced
  pngChunk(out, "IHDR", header);
  pngChunk(out, "IDAT", packed);
  pngChunk(out, "IEND", {});
  return out;
}

// JPEG has no alpha, so a four-channel picture loses its fourth byte and its colours pass
// unblended.
std::vector<uint8_t> Picture_Jpeg(const toolPicture_t& picture, int32_t quality, std::string* error) {
  if (!wellFormed(picture, error)) {
    return {};
  }
  if (quality < 1 || quality > 100) {
    *error = "JPEG quality out of 1..100";
    return {};
  }
  std::vector<uint8_t> rgb;
  if (picture.channels == 3) {
    rgb = picture.pixels;
  } else {
    rgb.reserve(picture.pixels.size() / 4 * 3);
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
      rgb.insert(rgb.end(), &picture.pixels[i], &picture.pixels[i] + 3);
    }
  }
  // Null and 0 ask jpeg_mem_dest to allocate the output.
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX];
  const bool done = encodeJpeg(rgb.data(), picture.width, picture.height, quality, &bytes, &size, message);
  std::vector<uint8_t> out;
  if (done) {
    out.assign(bytes, bytes + size);
  } else {
    *error = std::string("libjpeg: ") + message;
  }
  // libjpeg's buffer comes from malloc, so it is released with free once its bytes are copied into
  // out.
  std::free(bytes);
  return out;
}

// The extension picks the encoder and must match exactly in lower case: ".PNG" and ".jpeg" are
// refused. Encoding is finished before the file is opened, so a refused picture leaves an existing
// file untouched.
bool Picture_WriteFile(const std::string& path, const toolPicture_t& picture, std::string* error) {
  const std::string extension = std::filesystem::path(path).extension().string();
  std::vector<uint8_t> bytes;
  if (extension == ".tga") {
    bytes = Picture_Tga(picture, error);
  } else if (extension == ".png") {
    bytes = Picture_Png(picture, error);
  } else if (extension == ".jpg") {
    bytes = Picture_Jpeg(picture, 90, error);
  } else {
    *error = "no picture format for the extension '" + extension + "'";
    return false;
  }
  // An encoder returns no bytes only on failure, and has then set *error.
  if (bytes.empty()) {
    return false;
  }
  // The result is ignored because a plain file name has no parent to create; a folder that is
  // really missing shows up when the stream fails to open.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, since buffered bytes may reach the disk only now; a failed open, write
  // or flush all show in the stream's state.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}
