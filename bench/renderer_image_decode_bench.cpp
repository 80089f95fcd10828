// Picture decoding speed in MB/s of decoded pixels (3 bytes a pixel) for the renderer's
// file readers, side by side with a reference decoder of the same bytes: libjpeg-turbo
// decoding straight from memory for JPEG, and zlib's inflate plus a plain unfiltering
// pass for PNG. The Ratio benchmarks time both in one loop and report reader / reference.
// The pictures (1024 x 1024, smooth shading with noise) are made at start: the JPEG by
// the renderer's own writer at quality 90, the PNG by a small writer here with every
// row filter in turn, and an uncompressed TGA for the plain copy's speed. Our readers
// also widen to RGBA; the reference stops at RGB.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer_internal.h"

namespace {

using bytes_t = std::vector<uint8_t>;

constexpr int32_t SIDE = 1024;

const bytes_t* currentFile = nullptr;

void print(int32_t, const char*, ...) {}
void raise(int32_t, const char* format, ...) {
  std::fprintf(stderr, "drop: %s\n", format);
  std::abort();
}
// The file is handed out in place: the benchmark times decoding, not the copy.
int32_t readFile(const char*, void** buffer) {
  if (buffer != nullptr) {
    *buffer = const_cast<uint8_t*>(currentFile->data());
  }
  return static_cast<int32_t>(currentFile->size());
}
void freeFile(void*) {}
void* zoneAlloc(int32_t size) { return std::malloc(static_cast<size_t>(size)); }
void zoneFree(void* block) { std::free(block); }
void* tempAlloc(int32_t size) { return std::malloc(static_cast<size_t>(size)); }

void installHost() {
  ri.PrintAtLevel = print;
  ri.RaiseError = raise;
  ri.FS_ReadFile = readFile;
  ri.FS_FreeFile = freeFile;
  ri.TaggedZoneAlloc = zoneAlloc;
  ri.Z_Free = zoneFree;
  ri.Hunk_AllocateTempMemory = tempAlloc;
  ri.Hunk_FreeTempMemory = zoneFree;
}

// RGB, top row first.
bytes_t makePicture() {
  bytes_t rgb(static_cast<size_t>(SIDE) * SIDE * 3);
  uint32_t seed = 4711;
  for (int32_t y = 0; y < SIDE; y++) {
    for (int32_t x = 0; x < SIDE; x++) {
      seed = seed * 1103515245u + 12345u;
      const int32_t noise = static_cast<int32_t>(seed >> 28) - 8;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * SIDE + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(x / 4 + noise, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(y / 4 + noise, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp((x + y) / 8 + noise, 0, 255));
    }
  }
  return rgb;
}

bytes_t makeJpeg(const bytes_t& rgb) {
  // The writer takes the bottom row first.
  bytes_t flipped(rgb.size());
  const size_t row = static_cast<size_t>(SIDE) * 3;
  for (int32_t y = 0; y < SIDE; y++) {
    std::memcpy(&flipped[static_cast<size_t>(SIDE - 1 - y) * row], &rgb[static_cast<size_t>(y) * row], row);
  }
  bytes_t out(rgb.size() + 4096);
  const int32_t n = R_CompressJPEG(out.data(), static_cast<int32_t>(out.size()), 90, SIDE, SIDE, flipped.data(), 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

void putBig(bytes_t& out, uint32_t v) {
  for (int32_t i = 3; i >= 0; i--) {
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

void chunk(bytes_t& out, const char* type, const bytes_t& data) {
  putBig(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBig(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

uint8_t paeth(int32_t a, int32_t b, int32_t c) {
  const int32_t p = a + b - c;
  const int32_t pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The PNG's filtered rows (a filter byte, then the row), each row filtered by type y % 5.
bytes_t filterRows(const bytes_t& rgb) {
  const size_t row = static_cast<size_t>(SIDE) * 3;
  bytes_t out;
  out.reserve((row + 1) * SIDE);
  for (int32_t y = 0; y < SIDE; y++) {
    const uint8_t type = static_cast<uint8_t>(y % 5);
    out.push_back(type);
    const uint8_t* cur = &rgb[y * row];
    const uint8_t* up = y > 0 ? &rgb[(y - 1) * row] : nullptr;
    for (size_t i = 0; i < row; i++) {
      const int32_t a = i >= 3 ? cur[i - 3] : 0;
      const int32_t b = up ? up[i] : 0;
      const int32_t c = up && i >= 3 ? up[i - 3] : 0;
      int32_t predicted = 0;
      switch (type) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: break;
      }
      out.push_back(static_cast<uint8_t>(cur[i] - predicted));
    }
  }
  return out;
}

bytes_t makePng(const bytes_t& rgb) {
  bytes_t out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  bytes_t header;
  putBig(header, SIDE);
  putBig(header, SIDE);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", header);
  const bytes_t filtered = filterRows(rgb);
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  bytes_t packed(size);
  compress2(packed.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 6);
  packed.resize(size);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

bytes_t makeTga(const bytes_t& rgb) {
  bytes_t out(18, 0);
  out[2] = 2;
  out[12] = SIDE & 0xFF;
  out[13] = SIDE >> 8;
  out[14] = SIDE & 0xFF;
  out[15] = SIDE >> 8;
  out[16] = 24;
  for (int32_t y = SIDE - 1; y >= 0; y--) {
    for (int32_t x = 0; x < SIDE; x++) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * SIDE + x) * 3];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  }
  return out;
}

struct pictures_t {
  bytes_t rgb, jpeg, png, tga;
  pictures_t() : rgb(makePicture()) {
    installHost();
    jpeg = makeJpeg(rgb);
    png = makePng(rgb);
    tga = makeTga(rgb);
  }
};

const pictures_t& pictures() {
  static const pictures_t p;
  return p;
}

// One decode through a renderer reader; aborts on a wrong size.
void decodeOurs(void (*reader)(const char*, uint8_t**, int32_t*, int32_t*), const bytes_t& file) {
  currentFile = &file;
  uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  reader("bench.picture", &pixels, &width, &height);
  if (pixels == nullptr || width != SIDE || height != SIDE) {
    std::fprintf(stderr, "reader failed\n");
    std::abort();
  }
  benchmark::DoNotOptimize(pixels[0]);
  std::free(pixels);
}

// libjpeg-turbo straight from memory into RGB rows.
void decodeJpegReference(const bytes_t& file, bytes_t& out) {
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.data() + static_cast<size_t>(info.output_scanline) * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

// zlib's inflate over the one IDAT chunk, then the rows unfiltered in place.
void decodePngReference(const bytes_t& file, bytes_t& filtered) {
  const size_t idatLength = (static_cast<size_t>(file[33]) << 24) | (file[34] << 16) | (file[35] << 8) | file[36];
  uLongf size = static_cast<uLongf>(filtered.size());
  if (uncompress(filtered.data(), &size, file.data() + 41, static_cast<uLong>(idatLength)) != Z_OK) {
    std::abort();
  }
  const size_t row = static_cast<size_t>(SIDE) * 3;
  for (int32_t y = 0; y < SIDE; y++) {
    uint8_t* cur = &filtered[y * (row + 1) + 1];
    const uint8_t* up = y > 0 ? cur - (row + 1) : nullptr;
    const uint8_t type = cur[-1];
    for (size_t i = 0; i < row; i++) {
      const int32_t a = i >= 3 ? cur[i - 3] : 0;
      const int32_t b = up ? up[i] : 0;
      const int32_t c = up && i >= 3 ? up[i - 3] : 0;
      switch (type) {
        case 1: cur[i] = static_cast<uint8_t>(cur[i] + a); break;
        case 2: cur[i] = static_cast<uint8_t>(cur[i] + b); break;
        case 3: cur[i] = static_cast<uint8_t>(cur[i] + (a + b) / 2); break;
        case 4: cur[i] = static_cast<uint8_t>(cur[i] + paeth(a, b, c)); break;
        default: break;
      }
    }
  }
  benchmark::DoNotOptimize(filtered.data());
}

void setPixelRate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIDE * SIDE * 3);
}

void BM_TgaReader(benchmark::State& state) {
  const pictures_t& p = pictures();
  for (auto _ : state) {
    decodeOurs(LoadTGA, p.tga);
  }
  setPixelRate(state);
}
BENCHMARK(BM_TgaReader)->Unit(benchmark::kMillisecond);

void BM_JpegReader(benchmark::State& state) {
  const pictures_t& p = pictures();
  for (auto _ : state) {
    decodeOurs(LoadJPG, p.jpeg);
  }
  setPixelRate(state);
  state.counters["file_kb"] = static_cast<double>(p.jpeg.size()) / 1024.0;
}
BENCHMARK(BM_JpegReader)->Unit(benchmark::kMillisecond);

void BM_JpegReference(benchmark::State& state) {
  const pictures_t& p = pictures();
  bytes_t out(static_cast<size_t>(SIDE) * SIDE * 3);
  for (auto _ : state) {
    decodeJpegReference(p.jpeg, out);
  }
  setPixelRate(state);
}
BENCHMARK(BM_JpegReference)->Unit(benchmark::kMillisecond);

void BM_PngReader(benchmark::State& state) {
  const pictures_t& p = pictures();
  for (auto _ : state) {
    decodeOurs(LoadPNG, p.png);
  }
  setPixelRate(state);
  state.counters["file_kb"] = static_cast<double>(p.png.size()) / 1024.0;
}
BENCHMARK(BM_PngReader)->Unit(benchmark::kMillisecond);

void BM_PngReference(benchmark::State& state) {
  const pictures_t& p = pictures();
  bytes_t filtered(static_cast<size_t>(SIDE) * (SIDE * 3 + 1));
  for (auto _ : state) {
    decodePngReference(p.png, filtered);
  }
  setPixelRate(state);
}
BENCHMARK(BM_PngReference)->Unit(benchmark::kMillisecond);

// Reader and reference alternately in one loop, so both see the same machine load;
// "ratio" is the reader's time over the reference's.
template <typename Ours, typename Reference>
void timeRatio(benchmark::State& state, Ours ours, Reference reference) {
  using clock = std::chrono::steady_clock;
  clock::duration oursTime{}, referenceTime{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    ours();
    const auto t1 = clock::now();
    reference();
    const auto t2 = clock::now();
    oursTime += t1 - t0;
    referenceTime += t2 - t1;
  }
  state.counters["ratio"] = static_cast<double>(oursTime.count()) / static_cast<double>(referenceTime.count());
}

void BM_JpegRatio(benchmark::State& state) {
  const pictures_t& p = pictures();
  bytes_t out(static_cast<size_t>(SIDE) * SIDE * 3);
  timeRatio(state, [&] { decodeOurs(LoadJPG, p.jpeg); }, [&] { decodeJpegReference(p.jpeg, out); });
}
BENCHMARK(BM_JpegRatio)->Unit(benchmark::kMillisecond);

void BM_PngRatio(benchmark::State& state) {
  const pictures_t& p = pictures();
  bytes_t filtered(static_cast<size_t>(SIDE) * (SIDE * 3 + 1));
  timeRatio(state, [&] { decodeOurs(LoadPNG, p.png); }, [&] { decodePngReference(p.png, filtered); });
}
BENCHMARK(BM_PngRatio)->Unit(benchmark::kMillisecond);

}  // namespace
