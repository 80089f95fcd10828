// mkfont: pre-renders the printable characters of a scalable font at one point size
// into glyph pages (TGA, white with the coverage as alpha) and the font data file the
// renderer's RE_RegisterFont reads ("fonts/fontImage_<size>.dat"), all numbers little-
// endian. With --seeds it writes the font file fuzz target's seeds instead.
// May call FreeType and the C++ library.
//
//   mkfont <font file> <game directory> <point size>...
//   mkfont --seeds <directory>
//
// Glyph metrics, in pixels: 0 height (rows of the glyph image), 1 top (rows above the
// base line), 2 bottom (rows below it), 3 pitch (columns of the glyph image), 4 x skip
// (the advance to the next glyph), 5 and 6 the glyph rectangle's width and height on
// its page. Codes without a printable glyph keep zero metrics and no page.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t PAGE_SIDE = 256;
constexpr size_t FONT_FILE_BYTES = 20548;
constexpr size_t GLYPH_BYTES = 80;

void putLittle(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

struct glyph_t {
  int32_t metrics[7] = {};
  float texCoords[4] = {};
  std::string page;
};

struct page_t {
  std::vector<uint8_t> alpha = std::vector<uint8_t>(PAGE_SIDE * PAGE_SIDE, 0);
};

// 32-bit TGA, rows from the bottom, white with the page's alpha.
bool writeTga(const std::filesystem::path& path, const page_t& page) {
  std::string out(18, '\0');
  out[2] = 2;
  out[12] = static_cast<char>(PAGE_SIDE & 0xFF);
  out[13] = static_cast<char>(PAGE_SIDE >> 8);
  out[14] = static_cast<char>(PAGE_SIDE & 0xFF);
  out[15] = static_cast<char>(PAGE_SIDE >> 8);
  out[16] = 32;
  out[17] = 8;  // alpha bits
  for (int32_t y = PAGE_SIDE - 1; y >= 0; y--) {
    for (int32_t x = 0; x < PAGE_SIDE; x++) {
      out.append(3, static_cast<char>(0xFF));
      out.push_back(static_cast<char>(page.alpha[y * PAGE_SIDE + x]));
    }
  }
  std::ofstream file(path, std::ios::binary);
  file << out;
  return static_cast<bool>(file);
}

std::string fontFile(const std::vector<glyph_t>& glyphs, float scale, const std::string& name) {
  std::string out(FONT_FILE_BYTES, '\0');
  for (size_t g = 0; g < glyphs.size() && g < 256; g++) {
    const size_t base = g * GLYPH_BYTES;
    for (int m = 0; m < 7; m++) {
      putLittle(out, base + 4 * m, static_cast<uint32_t>(glyphs[g].metrics[m]));
    }
    for (int c = 0; c < 4; c++) {
      putLittle(out, base + 28 + 4 * c, std::bit_cast<uint32_t>(glyphs[g].texCoords[c]));
    }
    // The handle field (44) stays 0: the reader replaces it.
    glyphs[g].page.copy(&out[base + 48], std::min<size_t>(glyphs[g].page.size(), 31));
  }
  putLittle(out, 20480, std::bit_cast<uint32_t>(scale));
  name.copy(&out[20484], std::min<size_t>(name.size(), 63));
  return out;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  return static_cast<bool>(file);
}

int renderSize(FT_Face face, const std::filesystem::path& gameDir, int32_t pointSize) {
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pointSize)) != 0) {
    std::fprintf(stderr, "mkfont: size %d refused by the font\n", pointSize);
    return 1;
  }
  std::vector<glyph_t> glyphs(256);
  std::vector<page_t> pages(1);
  int32_t penX = 1, penY = 1, rowHeight = 0;
  for (int32_t code = 32; code < 127; code++) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER) != 0) {
      continue;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int32_t w = static_cast<int32_t>(bitmap.width);
    const int32_t h = static_cast<int32_t>(bitmap.rows);
    if (w + 2 > PAGE_SIDE || h + 2 > PAGE_SIDE) {
      std::fprintf(stderr, "mkfont: size %d too large for a %d-pixel page\n", pointSize, PAGE_SIDE);
      return 1;
    }
    if (penX + w + 1 > PAGE_SIDE) {
      penX = 1;
      penY += rowHeight + 1;
      rowHeight = 0;
    }
    if (penY + h + 1 > PAGE_SIDE) {
      pages.emplace_back();
      penX = penY = 1;
      rowHeight = 0;
    }
    page_t& page = pages.back();
    for (int32_t y = 0; y < h; y++) {
      for (int32_t x = 0; x < w; x++) {
        page.alpha[(penY + y) * PAGE_SIDE + penX + x] = bitmap.buffer[y * bitmap.pitch + x];
      }
    }
    glyph_t& glyph = glyphs[code];
    glyph.metrics[0] = h;
    glyph.metrics[1] = slot->bitmap_top;
    glyph.metrics[2] = h - slot->bitmap_top;
    glyph.metrics[3] = w;
    glyph.metrics[4] = static_cast<int32_t>(slot->advance.x >> 6);
    glyph.metrics[5] = w;
    glyph.metrics[6] = h;
    glyph.texCoords[0] = static_cast<float>(penX) / PAGE_SIDE;
    glyph.texCoords[1] = static_cast<float>(penY) / PAGE_SIDE;
    glyph.texCoords[2] = static_cast<float>(penX + w) / PAGE_SIDE;
    glyph.texCoords[3] = static_cast<float>(penY + h) / PAGE_SIDE;
    glyph.page = "fonts/glyphs_" + std::to_string(pointSize) + "_" + std::to_string(pages.size() - 1) + ".tga";
    penX += w + 1;
    rowHeight = std::max(rowHeight, h);
  }
  for (size_t i = 0; i < pages.size(); i++) {
    const std::filesystem::path path =
        gameDir / "fonts" / ("glyphs_" + std::to_string(pointSize) + "_" + std::to_string(i) + ".tga");
    std::filesystem::create_directories(path.parent_path());
    if (!writeTga(path, pages[i])) {
      std::fprintf(stderr, "mkfont: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const std::string name = "fonts/fontImage_" + std::to_string(pointSize) + ".dat";
  if (!writeFile(gameDir / name, fontFile(glyphs, 1.0f, name))) {
    std::fprintf(stderr, "mkfont: cannot write %s\n", name.c_str());
    return 1;
  }
  return 0;
}

// Seeds for the font file target: a mode byte (1: repeat to a whole file, 0: as it is)
// and then glyph records.
int writeSeeds(const std::filesystem::path& dir) {
  std::vector<glyph_t> glyphs(2);
  for (glyph_t& g : glyphs) {
    const int32_t metrics[7] = {12, 10, 2, 8, 9, 8, 12};
    std::copy(metrics, metrics + 7, g.metrics);
  }
  glyphs[0].texCoords[2] = glyphs[0].texCoords[3] = 0.25f;
  glyphs[0].page = "fonts/glyphs_12_0.tga";
  glyphs[1].texCoords[0] = 0.25f;
  glyphs[1].texCoords[2] = 0.5f;
  glyphs[1].texCoords[3] = 0.25f;
  glyphs[1].page = std::string(31, 'x');
  const std::string whole = fontFile(glyphs, 1.0f, "seed");
  const std::string twoGlyphs = whole.substr(0, 2 * GLYPH_BYTES);
  if (!writeFile(dir / "two_glyphs", std::string(1, '\1') + twoGlyphs) ||
      !writeFile(dir / "short_exact", std::string(1, '\0') + twoGlyphs.substr(0, GLYPH_BYTES)) ||
      !writeFile(dir / "whole_file", std::string(1, '\0') + whole.substr(0, 3 * GLYPH_BYTES) +
                                         std::string(FONT_FILE_BYTES - 3 * GLYPH_BYTES, '\0'))) {
    std::fprintf(stderr, "mkfont: cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--seeds") {
    return writeSeeds(argv[2]);
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: mkfont <font file> <game directory> <point size>...\n"
                         "       mkfont --seeds <directory>\n");
    return 2;
  }
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) {
    std::fprintf(stderr, "mkfont: FreeType did not start\n");
    return 1;
  }
  FT_Face face;
  if (FT_New_Face(library, argv[1], 0, &face) != 0) {
    std::fprintf(stderr, "mkfont: cannot read the font %s\n", argv[1]);
    FT_Done_FreeType(library);
    return 1;
  }
  int status = 0;
  for (int i = 3; i < argc && status == 0; i++) {
    char* stop = nullptr;
    const long size = std::strtol(argv[i], &stop, 10);
    if (*stop != '\0' || size < 4 || size > 96) {
      std::fprintf(stderr, "mkfont: bad point size '%s' (4 to 96)\n", argv[i]);
      status = 2;
      break;
    }
    status = renderSize(face, argv[2], static_cast<int32_t>(size));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return status;
}
