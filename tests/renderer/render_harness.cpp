// The render-test harness: environment pinning, read-back, probes, our own minimal PNG
// writer and reader over zlib, and the reference comparison with its failure pictures.
#include "render_harness.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "renderer_internal.h"

namespace rendertest {

// The last argument of each setenv is 1, so values from the caller's shell are overwritten. The
// calls change only this process and the children it starts.
void PinEnvironment() {
  // Always the same software rasteriser, whatever the machine offers.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  // With no worker threads llvmpipe rasterises on the calling thread, which takes thread
  // scheduling out of the result.
  setenv("LP_NUM_THREADS", "0", 1);
}

picture_t ReadBack() {
  picture_t picture;
  // No GL bound (the renderer was never started in this process, or was shut): an
  // empty picture the caller's size check reports, not a call through null.
  if (kglFinish == nullptr || kglReadPixels == nullptr) {
    return picture;
  }
  picture.width = glConfig.displayWidth;
  picture.height = glConfig.displayHeight;
  // RGBA rows are a multiple of four bytes long, so GL's default pack alignment adds no padding
  // and the tight size is enough: 320x240 takes 307200 bytes.
  std::vector<uint8_t> flipped(static_cast<size_t>(picture.width) * picture.height * 4);
  kglFinish();
  kglReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
  picture.rgba.resize(flipped.size());
  const size_t row = static_cast<size_t>(picture.width) * 4;
  // glReadPixels delivers the bottom row first. In a frame 240 high, row 0 of the picture is taken
  // from row 239 of the buffer.
  for (int32_t y = 0; y < picture.height; y++) {
    std::memcpy(&picture.rgba[y * row], &flipped[(picture.height - 1 - y) * row], row);
  }
  // The window's alpha is whatever the blend left there; pictures compare colour only.
  for (size_t i = 3; i < picture.rgba.size(); i += 4) {
    picture.rgba[i] = 255;
  }
  return picture;
}

rgb_t Probe(int32_t x, int32_t y) {
  uint8_t pixel[4] = {};
  if (kglFinish == nullptr || kglReadPixels == nullptr) {
    // A byte read from the frame is never negative, so this value cannot equal a colour that a
    // test expects.
    return rgb_t{-1, -1, -1};
  }
  kglFinish();
  // Turns the caller's y from the top into GL's y from the bottom: with a height of 240, y = 120
  // reads GL row 119.
  kglReadPixels(x, glConfig.displayHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return rgb_t{pixel[0], pixel[1], pixel[2]};
}

// ---- PNG --------------------------------------------------------------------------------

static void putWord(std::string& out, uint32_t value) {
  // PNG stores its numbers with the high byte first: 320 goes out as 00 00 01 40. The casts keep
  // the low eight bits of each shift.
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// The length counts the data alone, while the checksum covers the type and the data. An empty IEND
// chunk thus has length 0 but still a checksum over its four letters.
static void putChunk(std::string& out, const char* type, const std::string& data) {
  putWord(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  putWord(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// Each row is preceded by its filter byte, so a 320x240 picture deflates (1 + 1280) * 240 = 307440
// bytes. The picture's rgba must hold width * height * 4 bytes, since the rows are read straight
// from it.
bool WritePng(const std::string& path, const picture_t& picture) {
  std::string raw;
  const size_t row = static_cast<size_t>(picture.width) * 4;
  for (int32_t y = 0; y < picture.height; y++) {
    raw.push_back('\0');  // filter 0: none
    raw.append(reinterpret_cast<const char*>(&picture.rgba[y * row]), row);
  }
  // compressBound gives the worst case, so the buffer cannot be too small. compress2 then replaces
  // packedSize with the real length, and the resize below cuts off the unused tail.
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), 9) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  putWord(header, static_cast<uint32_t>(picture.width));
  putWord(header, static_cast<uint32_t>(picture.height));
  // The explicit length is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filters, no interlace
  std::string file = "\x89PNG\r\n\x1a\n";
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", packed);
  putChunk(file, "IEND", "");
  // If the open fails the stream stays in its failed state, the write does nothing, and the return
  // below gives false.
  std::ofstream stream(path, std::ios::binary);
  stream.write(file.data(), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(stream);
}

// Each byte passes through uint8_t first: where char is signed, 0x89 would otherwise widen with
// its upper bits set and spoil the other bytes. The caller must make sure that four bytes exist
// from `at` on.
static uint32_t getWord(const std::string& in, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(in[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(in[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(in[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(in[at + 3]));
}

// Walks the chunks, joins their IDAT data, inflates it and strips the filter bytes. On failure the
// picture may already hold a size or some of its rows, so use it only after true.
bool ReadPng(const std::string& path, picture_t* picture, std::string* error) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    *error = "cannot open " + path;
    return false;
  }
  const std::string file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    *error = "not a PNG file";
    return false;
  }
  std::string packed;
  size_t at = 8;
  bool sawHeader = false;
  // Twelve bytes are the smallest chunk: four each for length, type and checksum. A shorter tail
  // ends the walk just as IEND does.
  while (at + 12 <= file.size()) {
    const uint32_t length = getWord(file, at);
    // The loop condition keeps this subtraction from wrapping. In a file of 100 bytes, a chunk at
    // 33 may hold at most 55 bytes of data.
    if (length > file.size() - at - 12) {
      *error = "chunk runs past the end";
      return false;
    }
    const std::string type = file.substr(at + 4, 4);
    const std::string data = file.substr(at + 8, length);
    if (type == "IHDR") {
      if (length != 13 || data.compare(8, 5, std::string("\x08\x06\x00\x00\x00", 5)) != 0) {
        *error = "only 8-bit RGBA pictures without interlacing are read";
        return false;
      }
      picture->width = static_cast<int32_t>(getWord(data, 0));
      picture->height = static_cast<int32_t>(getWord(data, 4));
      // A stored size of 2^31 or more turns negative in the cast and is caught by the lower bound.
      // The upper bound keeps the pixel buffer within 8192 * 8192 * 4 bytes, 256 MiB.
      if (picture->width <= 0 || picture->height <= 0 || picture->width > 8192 || picture->height > 8192) {
        *error = "bad picture size";
        return false;
      }
      sawHeader = true;
    } else if (type == "IDAT") {
      // PNG allows the compressed stream to be split over several IDAT chunks, so the pieces are
      // joined before inflating.
      packed += data;
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (!sawHeader) {
    *error = "no header chunk";
    return false;
  }
  const size_t row = static_cast<size_t>(picture->width) * 4;
  std::string raw((row + 1) * picture->height, '\0');
  uLongf rawSize = raw.size();
  // The buffer has exactly the size the header promises. Data that inflates to more makes
  // uncompress fail, and data that inflates to less is caught by comparing rawSize.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK ||
      rawSize != raw.size()) {
    *error = "picture data does not inflate to its size";
    return false;
  }
  picture->rgba.resize(row * picture->height);
  for (int32_t y = 0; y < picture->height; y++) {
    if (raw[y * (row + 1)] != '\0') {
      *error = "only filter 0 rows are read";
      return false;
    }
    std::memcpy(&picture->rgba[y * row], &raw[y * (row + 1) + 1], row);
  }
  return true;
}

// ---- Reference comparison ----------------------------------------------------------------

static int32_t tolerance() {
  // An unset variable, or text that atoi cannot read as a number, gives 0, which means an exact
  // comparison.
  const char* text = std::getenv("CORVANE_RENDER_TOLERANCE");
  return text != nullptr ? std::atoi(text) : 0;
}

std::string CompareWithReference(const std::string& name, const picture_t& actual) {
  const std::string referencePath = std::string(CORVANE_RENDER_REFERENCE_DIR) + "/" + name + ".png";
  const char* write = std::getenv("CORVANE_RENDER_WRITE_REFERENCES");
  // Only the exact value "1" switches to writing. The function then returns before any comparison,
  // so the test passes with whatever was drawn.
  if (write != nullptr && std::strcmp(write, "1") == 0) {
    return WritePng(referencePath, actual) ? std::string() : "cannot write " + referencePath;
  }
  picture_t expected;
  std::string error;
  if (!ReadPng(referencePath, &expected, &error)) {
    return "reference " + name + ": " + error + " (CORVANE_RENDER_WRITE_REFERENCES=1 makes it)";
  }
  const std::string failures = CORVANE_RENDER_FAILURE_DIR;
  std::filesystem::create_directories(failures);
  if (expected.width != actual.width || expected.height != actual.height) {
    // With different sizes there is no pixel-by-pixel difference to draw, so only the frame is
    // saved.
    WritePng(failures + "/" + name + "_actual.png", actual);
    return "reference " + name + " is " + std::to_string(expected.width) + "x" + std::to_string(expected.height) +
           ", the frame " + std::to_string(actual.width) + "x" + std::to_string(actual.height);
  }
  const int32_t allowed = tolerance();
  // Copying the frame gives the diff its size; the loop overwrites every pixel of it.
  picture_t diff = actual;
  int64_t differing = 0;
  int32_t worst = 0;
  int32_t firstX = -1, firstY = -1;
  for (int32_t y = 0; y < actual.height; y++) {
    for (int32_t x = 0; x < actual.width; x++) {
      const uint8_t* a = actual.at(x, y);
      const uint8_t* e = expected.at(x, y);
      int32_t largest = 0;
      for (int32_t c = 0; c < 3; c++) {
        const int32_t d = std::abs(a[c] - e[c]);
        largest = d > largest ? d : largest;
      }
      uint8_t* out = &diff.rgba[(static_cast<size_t>(y) * diff.width + x) * 4];
      // One channel over the limit is enough. With a tolerance of 2, expected 100, 100, 100
      // against actual 103, 100, 99 has a largest difference of 3 and counts as bad.
      const bool bad = largest > allowed;
      // Differences in red on a darkened copy of the expected picture.
      out[0] = bad ? 255 : static_cast<uint8_t>(e[0] / 4);
      out[1] = bad ? 0 : static_cast<uint8_t>(e[1] / 4);
      out[2] = bad ? 0 : static_cast<uint8_t>(e[2] / 4);
      out[3] = 255;
      if (bad) {
        // The count is still zero only at the first bad pixel, so the position reported is the
        // topmost one, and the leftmost within that row.
        if (differing == 0) {
          firstX = x;
          firstY = y;
        }
        differing++;
      }
      worst = largest > worst ? largest : worst;
    }
  }
  if (differing == 0) {
    return std::string();
  }
  WritePng(failures + "/" + name + "_actual.png", actual);
  WritePng(failures + "/" + name + "_expected.png", expected);
  WritePng(failures + "/" + name + "_diff.png", diff);
  return std::to_string(differing) + " pixels of " + name + " differ by more than " + std::to_string(allowed) +
         " (largest difference " + std::to_string(worst) + ", first at " + std::to_string(firstX) + "," +
         std::to_string(firstY) + "); pictures in " + failures;
}

}  // namespace rendertest
