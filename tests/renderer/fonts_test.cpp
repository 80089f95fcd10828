// Fonts over font files written into a scratch game directory: the file's little-endian
// fields into the caller's record, the glyph page shaders, the point-size default, the
// cache and its limit, files of the wrong size and unterminated names.
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "shader_fixture.h"

namespace rendertest {

namespace {

// Counts reads of the font files only. startWithFiles() sets it back to 0, so the start-up's own
// reads never show in a test's total.
int32_t fileReads = 0;
// While set, reads through countingReadFile() fail with -1, as if the files had been deleted.
bool filesGone = false;
int32_t (*realReadFile)(const char*, void**) = nullptr;
// Put in place of ri.FS_ReadFile by startWithFiles(). It counts calls, not files: one asking for
// the length and one asking for the contents add 2.
int32_t countingReadFile(const char* name, void** buffer) {
  // Shader lookups read image files too; only the files under test are counted.
  fileReads += std::strncmp(name, "fonts/fontImage_", 16) == 0 ? 1 : 0;
  // The count has already gone up here, so a read that fails still shows. A total that stays the
  // same therefore proves that no read was tried.
  return filesGone ? -1 : realReadFile(name, buffer);
}

// Shifting takes the lowest byte first whatever the host's own byte order: 0xDEADBEEF is stored as
// EF BE AD DE. There is no bounds check, so at + 4 must lie within bytes.
void putLittle(std::string& bytes, size_t at, uint32_t value) {
  for (int32_t i = 0; i < 4; i++) {
    bytes[at + i] = static_cast<char>(value >> (8 * i));
  }
}

// A font file whose glyph g has metrics g*10+m, texture coordinates g/256 + c/1024,
// a junk handle and the page shader named page (copied as given, 32 bytes at most).
std::string fontFile(const std::string& page, float scale, size_t size = FONT_FILE_BYTES) {
  // The whole file is always built first and brought to the asked size at the end, so the fixed
  // offsets below stay in range even for a file meant to be short.
  std::string bytes(FONT_FILE_BYTES, '\0');
  for (int32_t g = 0; g < 256; g++) {
    // A glyph takes 80 bytes: 28 of metrics, 16 of texture coordinates, 4 of handle and 32 of page
    // path. 256 of them end at 20480, where the scale follows.
    const size_t base = static_cast<size_t>(g) * 80;
    for (int32_t m = 0; m < 7; m++) {
      putLittle(bytes, base + 4 * m, static_cast<uint32_t>(g * 10 + m));
    }
    for (int32_t c = 0; c < 4; c++) {
      putLittle(bytes, base + 28 + 4 * c, std::bit_cast<uint32_t>(g / 256.0f + c / 1024.0f));
    }
    putLittle(bytes, base + 44, 0xDEADBEEFu);
    // A page name of 32 bytes or more fills the field and leaves no terminator, which
    // NamesAreTerminatedInTheirFields relies on.
    std::memcpy(&bytes[base + 48], page.data(), std::min<size_t>(page.size(), 32));
  }
  putLittle(bytes, 20480, std::bit_cast<uint32_t>(scale));
  std::memcpy(&bytes[20484], "name in the file", 16);
  // A smaller size cuts the end off, and a larger one pads it with 'x'.
  bytes.resize(size, 'x');
  return bytes;
}

class RendererFonts : public ShaderTest {
 protected:
  void startWithFiles() {
    restart();
    // The table must not hold the counter already at this point, or realReadFile would point at
    // countingReadFile and the counter would call itself without end.
    realReadFile = ri.FS_ReadFile;
    ri.FS_ReadFile = countingReadFile;
    fileReads = 0;
    filesGone = false;
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that a read made there is not failed by this
    // test's switch.
    filesGone = false;
    ShaderTest::TearDown();
  }
  fontData_t font{};
};

TEST_F(RendererFonts, ReadsTheFileIntoTheRecord) {
  files.write("fonts/fontImage_12.dat", fontFile("fonts/page12.tga", 0.5f));
  startWithFiles();
  renderImage_t* page = image("fonts/page12.tga", 255, 255, 255);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(api->RE_RegisterFont, RE_RegisterFont);
  RE_RegisterFont("anything", 12, &font);
  EXPECT_STREQ(font.fontName, "fonts/fontImage_12.dat") << "the file path, not the caller's name";
  EXPECT_EQ(font.scale, 0.5f);
  // Registered again under the page's name. The equal handle below shows that both lookups end at
  // one shader, so the font's page must be registered without mipmaps too.
  const refHandle_t pageShader = RE_RegisterShaderUnmipped("fonts/page12.tga");
  EXPECT_NE(pageShader, 0);
  // The first glyph, one in the middle and the last, which would show a wrong stride. Glyph 65 has
  // metrics 650 to 656.
  for (int32_t g : {0, 65, 255}) {
    SCOPED_TRACE(g);
    const fontGlyph_t& glyph = font.glyphTable[g];
    for (int32_t m = 0; m < 7; m++) {
      EXPECT_EQ(glyph.metrics[m], g * 10 + m);
    }
    for (int32_t c = 0; c < 4; c++) {
      // Exact comparison is right here: 256 and 1024 are powers of two, so these sums have no
      // rounding.
      EXPECT_EQ(glyph.texCoords[c], g / 256.0f + c / 1024.0f);
    }
    EXPECT_EQ(glyph.shader, pageShader) << "the file's handle is replaced";
    EXPECT_STREQ(glyph.shaderPath, "fonts/page12.tga");
  }
}

TEST_F(RendererFonts, PointSizeDefaultAndCache) {
  files.write("fonts/fontImage_12.dat", fontFile("fonts/p", 1.0f));
  startWithFiles();
  // Sizes of 0 and below become 12. The first call loads the file, and the second finds 12 in the
  // cache.
  for (int32_t size : {0, -5}) {
    SCOPED_TRACE(size);
    font = fontData_t{};
    RE_RegisterFont("f", size, &font);
    EXPECT_STREQ(font.fontName, "fonts/fontImage_12.dat");
  }
  EXPECT_EQ(fileReads, 2) << "the length, then the file, once";
  // Gone from the file system, the cached size still loads.
  filesGone = true;
  fontData_t again{};
  RE_RegisterFont("f", 12, &again);
  EXPECT_EQ(fileReads, 2);
  EXPECT_EQ(std::memcmp(&again, &font, sizeof(font)), 0) << "a copy of the cached record";
  // A restart empties the cache.
  PrintedBy([&] { api->RE_Shutdown(0); });
  start();
  fontData_t untouched{};
  // A fill that no load would leave behind, so that a refused registration which still wrote to
  // the caller's record would show.
  std::memset(&untouched, 0x5A, sizeof(untouched));
  const fontData_t before = untouched;
  EXPECT_EQ(PrintedBy([&] { RE_RegisterFont("f", 12, &untouched); }),
            "^3RE_RegisterFont: FreeType code not available\n");
  EXPECT_EQ(std::memcmp(&untouched, &before, sizeof(before)), 0);
}

// The cache holds six sizes. A file for 16 is written as well, so the refusal comes from the limit
// and not from a missing file.
TEST_F(RendererFonts, SeventhSizeIsRefusedWhileCachedSizesWork) {
  for (int32_t size = 10; size < 17; size++) {
    files.write("fonts/fontImage_" + std::to_string(size) + ".dat", fontFile("fonts/p", 1.0f));
  }
  startWithFiles();
  for (int32_t size = 10; size < 16; size++) {
    RE_RegisterFont("f", size, &font);
    EXPECT_EQ(font.fontName, "fonts/fontImage_" + std::to_string(size) + ".dat");
  }
  font = fontData_t{};
  EXPECT_EQ(PrintedBy([&] { RE_RegisterFont("f", 16, &font); }),
            "^3RE_RegisterFont: Too many fonts registered already.\n");
  EXPECT_STREQ(font.fontName, "");
  // The cache is searched before the limit is checked, so a full cache still serves 13.
  RE_RegisterFont("f", 13, &font);
  EXPECT_STREQ(font.fontName, "fonts/fontImage_13.dat");
}

TEST_F(RendererFonts, RefusedFiles) {
  files.write("fonts/fontImage_20.dat", fontFile("fonts/p", 1.0f, FONT_FILE_BYTES - 1));
  files.write("fonts/fontImage_21.dat", fontFile("fonts/p", 1.0f, FONT_FILE_BYTES + 1));
  startWithFiles();
  // One byte short, one byte long and not there at all: the three get the same message and leave
  // the record alone.
  for (int32_t size : {20, 21, 22}) {
    SCOPED_TRACE(size);
    font = fontData_t{};
    EXPECT_EQ(PrintedBy([&] { RE_RegisterFont("f", size, &font); }),
              "^3RE_RegisterFont: FreeType code not available\n");
    EXPECT_STREQ(font.fontName, "");
  }
  EXPECT_EQ(PrintedBy([&] { RE_RegisterFont(nullptr, 12, &font); }), "RE_RegisterFont: called with empty name\n");
}

TEST_F(RendererFonts, NamesAreTerminatedInTheirFields) {
  std::string bytes = fontFile(std::string(40, 'q'), 1.0f);
  std::memset(&bytes[20484], 'n', 64);
  fontData_t parsed;
  // Filled with non-zero bytes, so a terminator found below was written by the parser and was not
  // there by luck.
  std::memset(&parsed, 0x7F, sizeof(parsed));
  R_ParseFontFile(reinterpret_cast<const uint8_t*>(bytes.data()), &parsed);
  // The file gives 32 bytes of 'q' without a terminator. The last byte of the field is given up
  // for one, which leaves 31, and in the same way 64 bytes of name leave 63.
  EXPECT_EQ(std::string(parsed.glyphTable[3].shaderPath), std::string(31, 'q'));
  EXPECT_EQ(std::string(parsed.fontName), std::string(63, 'n'));
  // Parsing alone drops the file's junk handle. The real one is there only after
  // RE_RegisterFont().
  EXPECT_EQ(parsed.glyphTable[3].shader, 0);
}

// A file that can't be opened gives an empty string, which the size check in the test below turns
// into a failure.
std::string readBuilt(const std::string& name) {
  std::ifstream in(std::string(CORVANE_GAME_FONT_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text drawn glyph by glyph with the font mkfont drew from DejaVu Sans at 24 points, as
// the modules draw it: each glyph's rectangle on its page, placed by its metrics.
TEST_F(RendererFonts, ReferenceTextFromTheBuiltFont) {
  const std::string data = readBuilt("fontImage_24.dat");
  ASSERT_EQ(data.size(), static_cast<size_t>(FONT_FILE_BYTES));
  files.write("fonts/fontImage_24.dat", data);
  files.write("fonts/glyphs_24_0.tga", readBuilt("glyphs_24_0.tga"));
  startWithFiles();
  RE_RegisterFont("sans", 24, &font);
  ASSERT_STREQ(font.fontName, "fonts/fontImage_24.dat");
  const fontGlyph_t& letter = font.glyphTable['C'];
  EXPECT_STREQ(letter.shaderPath, "fonts/glyphs_24_0.tga");
  ASSERT_NE(letter.shader, 0) << "the page loaded";
  EXPECT_GT(letter.metrics[4], 0);
  EXPECT_EQ(font.glyphTable[7].metrics[4], 0) << "no glyph for a control code";

  api->RE_BeginFrame(0);
  flush();
  // glClear is limited by the scissor box, so the box is opened to the whole window first.
  kglScissor(0, 0, glConfig.displayWidth, glConfig.displayHeight);
  kglClearColor(0, 0, 0.3f, 1);
  kglClear(GL_COLOR_BUFFER_BIT);
  const auto drawText = [&](const char* text, float x, float baseline) {
    for (const char* c = text; *c != '\0'; c++) {
      // char may be signed, and without the cast a byte above 127 would index before the table.
      const fontGlyph_t& g = font.glyphTable[static_cast<uint8_t>(*c)];
      if (g.metrics[5] > 0) {
        // The baseline less metrics[1] is the top edge: with 18 there and a baseline of 40, the
        // glyph starts at y 22.
        api->RE_DrawStretchedPic(x, baseline - static_cast<float>(g.metrics[1]), static_cast<float>(g.metrics[5]),
                                 static_cast<float>(g.metrics[6]), g.texCoords[0], g.texCoords[1], g.texCoords[2],
                                 g.texCoords[3], g.shader);
      }
      // Outside the width check, so a glyph with nothing to draw still moves the pen.
      x += static_cast<float>(g.metrics[4]);
    }
  };
  const float yellow[4] = {1, 0.9f, 0.3f, 1};
  api->RE_SetDrawColor(yellow);
  drawText("Corvane", 10, 40);
  api->RE_SetDrawColor(nullptr);
  drawText("Skins & Skies {0.5}", 10, 90);
  flush();
  // The blue of 0.3 in the clear is 76.5 of 255, and 76 is what reads back.
  EXPECT_EQ(Probe(300, 230), (rgb_t{0, 0, 76})) << "nothing drawn past the text";
  EXPECT_EQ(CompareWithReference("font_text", ReadBack()), "");
  PrintedBy([&] { api->RE_FinishFrame(nullptr, nullptr); });
}

}  // namespace

}  // namespace rendertest
