// The image file readers against pictures written by other programs' writers (Pillow,
// Python's zlib and struct; see image_fixtures.py), pixel for pixel, and against
// damaged copies of them. The host table is a small one of the test's own: files from
// the fixture folder or from memory, printing captured, drop errors thrown, and every
// file and pixel buffer counted so none is left behind. Needs no GL context.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "renderer_internal.h"

namespace {

struct imageDrop_t : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::map<std::string, std::string> memoryFiles;
std::string printed;
int32_t openFiles = 0;
int32_t openBlocks = 0;

std::string fixturePath(const std::string& name) { return std::string(CORVANE_IMAGE_FIXTURE_DIR) + "/" + name; }

std::string readFixture(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void print(int32_t, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printed += text;
}
void raise(int32_t, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw imageDrop_t(text);
}
int32_t readFile(const char* name, void** buffer) {
  std::string bytes;
  if (auto found = memoryFiles.find(name); found != memoryFiles.end()) {
    bytes = found->second;
  } else {
    std::ifstream in(fixturePath(name), std::ios::binary);
    if (!in) {
      return -1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (buffer != nullptr) {
    // Exactly the file's bytes and the terminator, so a sanitizer sees any over-read.
    auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    *buffer = copy;
    openFiles++;
  }
  return static_cast<int32_t>(bytes.size());
}
void freeFile(void* buffer) {
  openFiles--;
  std::free(buffer);
}
void* zoneAlloc(int32_t size) {
  openBlocks++;
  return std::malloc(static_cast<size_t>(size));
}
void zoneFree(void* block) {
  openBlocks--;
  std::free(block);
}

struct picture_t {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

picture_t expected(const std::string& name) {
  const std::string bytes = readFixture(name + ".rgba");
  picture_t p;
  if (bytes.size() < 8) {
    return p;
  }
  std::memcpy(&p.width, bytes.data(), 4);
  std::memcpy(&p.height, bytes.data() + 4, 4);
  p.rgba.assign(bytes.begin() + 8, bytes.end());
  return p;
}

class ImageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = ri;
    ri.PrintAtLevel = print;
    ri.RaiseError = raise;
    ri.FS_ReadFile = readFile;
    ri.FS_FreeFile = freeFile;
    ri.TaggedZoneAlloc = zoneAlloc;
    ri.Z_Free = zoneFree;
    memoryFiles.clear();
    printed.clear();
    openFiles = 0;
    openBlocks = 0;
  }
  void TearDown() override {
    EXPECT_EQ(openFiles, 0) << "a file buffer was not released";
    EXPECT_EQ(openBlocks, 0) << "a pixel or work buffer was not released";
    ri = saved;
  }

  // Loads through the by-extension search; the pixels are copied out and released.
  static picture_t load(const std::string& name) {
    uint8_t* pixels = nullptr;
    picture_t p;
    R_LoadImageData(name.c_str(), &pixels, &p.width, &p.height);
    if (pixels != nullptr) {
      p.rgba.assign(pixels, pixels + static_cast<size_t>(p.width) * p.height * 4);
      ri.Z_Free(pixels);
    }
    return p;
  }

  // The drop message a load raises, or "" when it raises none.
  static std::string dropOf(const std::string& name) {
    try {
      load(name);
    } catch (const imageDrop_t& drop) {
      return drop.what();
    }
    return "";
  }

  refHost_t saved{};
};

// Every picture a third-party writer made, decoded exactly as that writer's own reader
// (or the expected samples) has it.
TEST_F(ImageFilesTest, ThirdPartyPicturesDecodePixelForPixel) {
  const char* const names[] = {
      "tga_rgb.tga",       "tga_rgba.tga",        "tga_rle_rgba.tga",       "tga_rle_rgb.tga",
      "tga_grey.tga",      "bmp_rgb.bmp",         "bmp_palette.bmp",        "bmp_grey.bmp",
      "bmp_16.bmp",        "bmp_32.bmp",          "pcx_palette.pcx",        "pcx_grey.pcx",
      "png_rgb.png",       "png_rgba.png",        "png_grey.png",           "png_grey_alpha.png",
      "png_bilevel.png",   "png_palette_trns.png", "png_interlaced.png",    "png_interlaced_1x1.png",
      "png_rgb16_trns.png", "png_split_idat.png", "png_grey2.png",          "jpeg_colour.jpg",
      "jpeg_grey.jpg",     "jpeg_progressive.jpg",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string base = name;
    base.erase(base.rfind('.'));
    const picture_t want = expected(base);
    ASSERT_GT(want.width, 0);
    const picture_t got = load(name);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_TRUE(got.rgba == want.rgba);
  }
}

TEST_F(ImageFilesTest, ExtensionSearchFallsBackInTableOrder) {
  // A missing TGA of a name that exists as PNG: the PNG, with the developer warning.
  memoryFiles["maps/wall.png"] = readFixture("png_rgb.png");
  picture_t got = load("maps/wall.tga");
  EXPECT_EQ(got.width, expected("png_rgb").width);
  EXPECT_NE(printed.find("WARNING: maps/wall.tga not present, using maps/wall.png instead\n"), std::string::npos);
  // No extension: formats in table order, TGA before PNG, quietly.
  memoryFiles["maps/wall.tga"] = readFixture("tga_rgb.tga");
  printed.clear();
  got = load("maps/wall");
  EXPECT_EQ(got.width, expected("tga_rgb").width);
  EXPECT_EQ(printed, "");
  // An extension no reader knows stays part of the name.
  memoryFiles["maps/odd.dds.bmp"] = readFixture("bmp_rgb.bmp");
  EXPECT_EQ(load("maps/odd.dds").width, expected("bmp_rgb").width);
  EXPECT_EQ(load("maps/none.tga").width, 0);
}

// Damaged copies of good files, and the refusal each gets.
TEST_F(ImageFilesTest, TgaAndBmpRefuseBrokenFilesWithDropErrors) {
  const std::string tga = readFixture("tga_rgba.tga");
  const std::string rle = readFixture("tga_rle_rgba.tga");
  const std::string bmp = readFixture("bmp_rgb.bmp");
  auto patched = [](std::string bytes, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) {
      bytes[at++] = static_cast<char>(v);
    }
    return bytes;
  };
  auto withSize = [](std::string bytes) {
    const auto n = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data() + 2, &n, 4);
    return bytes;
  };
  struct damaged_t {
    std::string name, bytes, drop;
  };
  const damaged_t cases[] = {
      {"a.tga", tga.substr(0, 17), "LoadTGA: header too short (a.tga)"},
      {"a.tga", tga.substr(0, tga.size() - 30), "LoadTGA: file truncated (a.tga)"},
      {"a.tga", rle.substr(0, rle.size() / 2), "LoadTGA: file truncated (a.tga)"},
      {"a.tga", patched(tga, 0, {200}), "LoadTGA: header too short (a.tga)"},
      {"a.tga", patched(tga, 16, {16}), "LoadTGA: Only 32 or 24 bit images supported (no colormaps)"},
      {"a.tga", patched(tga, 2, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 16}),
       "LoadTGA: illegal pixel_size '16' in file 'a.tga'"},
      {"a.tga", patched(tga, 12, {0, 0}), "LoadTGA: a.tga has an invalid image size"},
      {"a.tga", patched(tga, 12, {0xFF, 0xFF, 0xFF, 0xFF}), "LoadTGA: a.tga has an invalid image size"},
      {"a.tga", patched(tga, 2, {1}), "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported"},
      {"a.tga", readFixture("tga_colourmap.tga"),
       "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported"},
      {"a.tga", patched(tga, 1, {1}), "LoadTGA: colormaps not supported"},
      {"b.bmp", bmp.substr(0, 53), "LoadBMP: header too short (b.bmp)"},
      {"b.bmp", withSize(bmp.substr(0, bmp.size() - 2)), "LoadBMP: file truncated (b.bmp)"},
      {"b.bmp", bmp.substr(0, bmp.size() - 2),
       "LoadBMP: header size does not match file size (" + std::to_string(bmp.size()) + " vs. " +
           std::to_string(bmp.size() - 2) + ") (b.bmp)"},
      {"b.bmp", patched(bmp, 0, {'B', 'A'}), "LoadBMP: only Windows-style BMP files supported (b.bmp)"},
      {"b.bmp", patched(bmp, 10, {0xFF, 0xFF, 0, 0}), "LoadBMP: invalid offset value in header (b.bmp)"},
      {"b.bmp", patched(bmp, 30, {1}), "LoadBMP: only uncompressed BMP files supported (b.bmp)"},
      {"b.bmp", patched(bmp, 28, {4}), "LoadBMP: monochrome and 4-bit BMP files not supported (b.bmp)"},
      {"b.bmp", patched(bmp, 28, {12}), "LoadBMP: illegal pixel_size '12' in file 'b.bmp'"},
      {"b.bmp", patched(bmp, 18, {0, 0, 0, 0}), "LoadBMP: b.bmp has an invalid image size"},
      {"b.bmp", patched(bmp, 18, {0xFF, 0xFF, 0xFF, 0x7F}), "LoadBMP: b.bmp has an invalid image size"},
      {"b.bmp", patched(readFixture("bmp_palette.bmp"), 14, {0xF0, 0xFF, 0, 0}), "LoadBMP: header too short (b.bmp)"},
  };
  for (const damaged_t& c : cases) {
    SCOPED_TRACE(c.drop);
    memoryFiles.clear();
    memoryFiles[c.name] = c.bytes;
    EXPECT_EQ(dropOf(c.name), c.drop);
    EXPECT_EQ(openFiles, 0) << "the file must be released before the drop";
  }
}

TEST_F(ImageFilesTest, TgaEdgesOfTheFormat) {
  // A top-down header is ignored: the rows come out as for a bottom-up file (upside
  // down), with the warning.
  std::string tga = readFixture("tga_rgb.tga");
  ASSERT_EQ(tga[17] & 0x20, 0);
  tga[17] = static_cast<char>(tga[17] | 0x20);
  memoryFiles["t.tga"] = tga;
  EXPECT_EQ(load("t.tga").rgba, expected("tga_rgb").rgba);
  EXPECT_NE(printed.find("WARNING: 't.tga' TGA file header declares top-down image, ignoring\n"), std::string::npos);
  // A run packet crossing a row end and going past the top row stops there quietly.
  std::string rle(18, '\0');
  rle[2] = 10;
  rle[12] = 3;
  rle[14] = 2;
  rle[16] = 24;
  rle += std::string("\x83\x01\x02\x03", 4);   // 4 pixels of (3, 2, 1): the bottom row and one above
  rle += std::string("\x85\x0A\x0B\x0C", 4);   // 6 more, only 2 fit
  memoryFiles["r.tga"] = rle;
  const picture_t runs = load("r.tga");
  ASSERT_EQ(runs.width, 3);
  const uint8_t top[] = {3, 2, 1, 255, 12, 11, 10, 255, 12, 11, 10, 255};
  const uint8_t bottom[] = {3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255};
  EXPECT_EQ(0, std::memcmp(runs.rgba.data(), top, sizeof top));
  EXPECT_EQ(0, std::memcmp(runs.rgba.data() + 12, bottom, sizeof bottom));
}

TEST_F(ImageFilesTest, BmpNegativeHeightLoadsUpsideDown) {
  std::string bmp = readFixture("bmp_rgb.bmp");
  int32_t rows;
  std::memcpy(&rows, bmp.data() + 22, 4);
  rows = -rows;
  std::memcpy(bmp.data() + 22, &rows, 4);
  memoryFiles["n.bmp"] = bmp;
  // The rows are still taken bottom-up, so the picture comes out as before: upside
  // down for what the file claims.
  EXPECT_EQ(load("n.bmp").rgba, expected("bmp_rgb").rgba);
  EXPECT_EQ(printed, "");
}

TEST_F(ImageFilesTest, PcxProblemsOnlyPrint) {
  const std::string pcx = readFixture("pcx_palette.pcx");
  auto sized = [&](int32_t xMax, int32_t yMax) {
    std::string bytes = pcx;
    bytes[8] = static_cast<char>(xMax & 0xFF);
    bytes[9] = static_cast<char>(xMax >> 8);
    bytes[10] = static_cast<char>(yMax & 0xFF);
    bytes[11] = static_cast<char>(yMax >> 8);
    return bytes;
  };
  std::string noMarker = pcx;
  noMarker[noMarker.size() - 769] = 0;
  struct case_t {
    std::string bytes, message;
  };
  const case_t cases[] = {
      {pcx.substr(0, 127), "PCX truncated: p.pcx\n"},
      {sized(1022, 15), "PCX file truncated: p.pcx\n"},  // 1023 wide is taken; the data is too short
      {sized(1023, 15), "Bad or unsupported pcx file p.pcx (1024x16@8)\n"},
      {sized(0xFFFF, 4), "Bad or unsupported pcx file p.pcx (0x5@8)\n"},
      {readFixture("pcx_rgb.pcx"), "Bad or unsupported pcx file p.pcx (4x2@8)\n"},
      {pcx.substr(0, 128 + 10), "PCX file truncated: p.pcx\n"},
      {noMarker, "PCX missing palette: p.pcx\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.message);
    memoryFiles["p.pcx"] = c.bytes;
    printed.clear();
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    LoadPCX("p.pcx", &pixels, &width, &height);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(printed, c.message);
    EXPECT_EQ(openFiles, 0);
    EXPECT_EQ(openBlocks, 0);
  }
  // A run longer than the picture writes no further than its end.
  std::string runs(128, '\0');
  runs[0] = 0x0A;
  runs[1] = 5;
  runs[2] = 1;
  runs[3] = 8;
  runs[8] = 1;  // 2 x 1
  runs[65] = 1;
  runs += std::string("\xFF\x07", 2);
  runs += '\x0C';
  std::string palette(768, '\0');
  palette[7 * 3] = 9;
  runs += palette;
  memoryFiles["p.pcx"] = runs;
  const picture_t got = load("p.pcx");
  ASSERT_EQ(got.width, 2);
  EXPECT_EQ(got.rgba, (std::vector<uint8_t>{9, 0, 0, 255, 9, 0, 0, 255}));
}

TEST_F(ImageFilesTest, PngRefusalsAreQuietButForTheSize) {
  const std::string png = readFixture("png_rgb.png");
  auto patched = [](std::string bytes, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) {
      bytes[at++] = static_cast<char>(v);
    }
    return bytes;
  };
  struct case_t {
    const char* what;
    std::string bytes, message;
  };
  const case_t cases[] = {
      {"width 0", patched(png, 16, {0, 0, 0, 0}), "p.png: invalid image size\n"},
      {"huge", patched(png, 16, {0, 1, 0, 0, 0, 1, 0, 0}), "p.png: invalid image size\n"},
      {"signature", patched(png, 1, {'Q'}), ""},
      {"truncated", png.substr(0, png.size() / 2), ""},
      {"header only", png.substr(0, 33), ""},
      {"depth", patched(png, 24, {4}), ""},
      {"interlace 2", patched(png, 28, {2}), ""},
      {"gap between image data", readFixture("png_idat_gap.png"), ""},
      {"empty", "", ""},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    memoryFiles["p.png"] = c.bytes;
    printed.clear();
    uint8_t* pixels = nullptr;
    LoadPNG("p.png", &pixels, nullptr, nullptr);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(printed, c.message);
  }
  // A bad CRC is never checked.
  memoryFiles["p.png"] = patched(png, 29, {0, 0, 0, 0});
  EXPECT_EQ(load("p.png").rgba, expected("png_rgb").rgba);
}

TEST_F(ImageFilesTest, PngStepsOnTheirOwn) {
  // Paeth and average on a two-row, two-byte-pixel picture, checked by hand.
  uint8_t rows[] = {1, 10, 20, 5, 5, 4, 1, 2, 3, 4};
  ASSERT_EQ(R_PngUnfilterRows(rows, 2, 4, 2), 1);
  const uint8_t want[] = {1, 10, 20, 15, 25, 4, 11, 22, 18, 29};
  EXPECT_EQ(0, std::memcmp(rows, want, sizeof want));
  uint8_t bad[] = {5, 0};
  EXPECT_EQ(R_PngUnfilterRows(bad, 1, 1, 1), 0);
  EXPECT_EQ(R_PngUnfilterRows(bad, 0, 1, 1), 1);
  // Grey of depth 2 spreads over the byte range; a tRNS low byte makes one transparent.
  const pngHeader_t grey2{1, 1, 2, 0, 0, 0, 0};
  const uint8_t key[6] = {0, 2};
  for (uint8_t s = 0; s < 4; s++) {
    uint8_t out[4];
    ASSERT_EQ(R_PngPixelToRGBA(&grey2, out, &s, 1, key, nullptr), 1);
    EXPECT_EQ(out[0], s * 85);
    EXPECT_EQ(out[3], s == 2 ? 0 : 255);
  }
  const pngHeader_t odd{1, 1, 3, 2, 0, 0, 0};
  uint8_t out[4], sample[8] = {};
  EXPECT_EQ(R_PngPixelToRGBA(&odd, out, sample, 0, key, nullptr), 0);
  // Stepping back never goes before the start.
  const uint8_t file[16] = {};
  pngCursor_t cursor{file, 16, 4, 12};
  EXPECT_EQ(R_PngStepBack(&cursor, 5), 0);
  EXPECT_EQ(R_PngStepBack(&cursor, 4), 1);
  EXPECT_EQ(cursor.left, 16u);
  // A chunk whose data runs past the end ends the search.
  const uint8_t chunks[12] = {0, 0, 0, 9, 't', 'E', 'X', 't', 0, 0, 0, 0};
  pngCursor_t c2{chunks, 12, 0, 12};
  EXPECT_EQ(R_PngSeekChunk(&c2, 0x49444154u), 0);
}

TEST_F(ImageFilesTest, JpegProblemsThroughLibjpegsErrorManager) {
  // Unconvertible colour: libjpeg's error, reported on one line with the name.
  printed.clear();
  EXPECT_EQ(load("jpeg_cmyk.jpg").width, 0);
  EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
  EXPECT_NE(printed.find(", loading file jpeg_cmyk.jpg\n"), std::string::npos);
  // Garbage and an empty file: the same error path, nothing left open.
  memoryFiles["g.jpg"] = "not a picture at all";
  printed.clear();
  uint8_t* pixels = nullptr;
  LoadJPG("g.jpg", &pixels, nullptr, nullptr);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_NE(printed.find(", loading file g.jpg\n"), std::string::npos);
  memoryFiles["g.jpg"] = "";
  LoadJPG("g.jpg", &pixels, nullptr, nullptr);
  EXPECT_EQ(pixels, nullptr);
  // A truncated file decodes with libjpeg's warning and still loads.
  const std::string colour = readFixture("jpeg_colour.jpg");
  memoryFiles["t.jpg"] = colour.substr(0, colour.size() * 2 / 3);
  printed.clear();
  const picture_t got = load("t.jpg");
  EXPECT_EQ(got.width, expected("jpeg_colour").width);
  EXPECT_NE(printed.find("Premature end of JPEG file\n"), std::string::npos) << printed;
  // A side past the cap is refused as an invalid format before decoding.
  std::string wide = colour;
  const size_t frame = wide.find("\xFF\xC0", 0, 2);
  ASSERT_NE(frame, std::string::npos);
  wide[frame + 7] = static_cast<char>(0x7F);  // width 0x7Fxx
  memoryFiles["w.jpg"] = wide;
  EXPECT_EQ(dropOf("w.jpg").rfind("LoadJPG: w.jpg has an invalid image format: ", 0), 0u);
}

}  // namespace
