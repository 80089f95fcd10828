// mkmenuart: writes the sample game's menu art into a game directory, all as TGA:
//   gfx/menus/charsheet.tga  256 x 256, 16 x 16 cells of 16 pixels, character c in
//                            column c & 15, row c >> 4; white, the coverage as alpha
//   gfx/menus/backdrop.tga   128 x 128, a dark sea with pale swells
//   gfx/menus/console.tga    64 x 64, slate with a faint weave
// The pictures are made from integer arithmetic only, so every host writes the
// same bytes. May call FreeType, the C++ library and the tools' picture writer.
//
//   mkmenuart <font file> <game directory>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "picture_writer.h"

namespace {

// RGBA, rows from the top; written as 32-bit TGA (rows from the bottom, as the
// renderer's reader expects by default) through the tools' shared picture writer.
struct image_t {
  toolPicture_t picture;
  image_t(int32_t w, int32_t h) {
    picture.width = w;
    picture.height = h;
    picture.channels = 4;
    picture.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
  }
  int32_t width() const { return picture.width; }
  int32_t height() const { return picture.height; }
  uint8_t* at(int32_t x, int32_t y) { return &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4]; }
};

bool writeTga(const std::filesystem::path& path, const image_t& image) {
  std::string error;
  if (!Picture_WriteFile(path.string(), image.picture, &error)) {
    std::fprintf(stderr, "mkmenuart: cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

constexpr int32_t CELL = 16;
// The glyphs' pixel size, wider than high: the sheet's cells are square and drawn
// square, and a monospaced glyph is little more than half as wide as it is high.
// The base line's row inside a cell.
constexpr int32_t GLYPH_WIDTH_PIXELS = 22;
constexpr int32_t GLYPH_HEIGHT_PIXELS = 15;
constexpr int32_t BASE_LINE = 12;

bool drawSheet(const char* fontPath, image_t& sheet) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0) {
    std::fprintf(stderr, "mkmenuart: FreeType does not start\n");
    return false;
  }
  if (FT_New_Face(library, fontPath, 0, &face) != 0 || FT_Set_Pixel_Sizes(face, GLYPH_WIDTH_PIXELS, GLYPH_HEIGHT_PIXELS) != 0) {
    std::fprintf(stderr, "mkmenuart: cannot use the font %s\n", fontPath);
    FT_Done_FreeType(library);
    return false;
  }
  for (int32_t code = 33; code < 127; code++) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER) != 0) {
      continue;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int32_t cellX = (code & 15) * CELL;
    const int32_t cellY = (code >> 4) * CELL;
    // Centred across the cell, standing on the base line; what falls outside the cell
    // is cut, so no glyph bleeds into its neighbour.
    const int32_t left = cellX + (CELL - static_cast<int32_t>(bitmap.width)) / 2;
    const int32_t top = cellY + BASE_LINE - slot->bitmap_top;
    for (int32_t y = 0; y < static_cast<int32_t>(bitmap.rows); y++) {
      for (int32_t x = 0; x < static_cast<int32_t>(bitmap.width); x++) {
        const int32_t px = left + x;
        const int32_t py = top + y;
        if (px < cellX || px >= cellX + CELL || py < cellY || py >= cellY + CELL) {
          continue;
        }
        uint8_t* p = sheet.at(px, py);
        p[0] = p[1] = p[2] = 255;
        p[3] = bitmap.buffer[y * bitmap.pitch + x];
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

// A triangle wave of period 2 * half, 0 .. half.
int32_t triangle(int32_t v, int32_t half) {
  const int32_t m = ((v % (2 * half)) + 2 * half) % (2 * half);
  return m < half ? m : 2 * half - m;
}

void drawBackdrop(image_t& image) {
  for (int32_t y = 0; y < image.height(); y++) {
    for (int32_t x = 0; x < image.width(); x++) {
      uint8_t* p = image.at(x, y);
      // Deep at the bottom, lighter towards the top.
      const int32_t depth = image.height() - y;
      int32_t r = 4 + depth / 16;
      int32_t g = 20 + depth / 5;
      int32_t b = 30 + depth / 4;
      // Swells: rows where a slanted wave crests.
      const int32_t crest = triangle(x + 2 * y, 16) - triangle(y, 8);
      if (crest > 11) {
        r += 10;
        g += 22;
        b += 26;
      }
      p[0] = static_cast<uint8_t>(r);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(b);
      p[3] = 255;
    }
  }
}

void drawConsole(image_t& image) {
  for (int32_t y = 0; y < image.height(); y++) {
    for (int32_t x = 0; x < image.width(); x++) {
      uint8_t* p = image.at(x, y);
      const int32_t weave = ((x / 4 + y / 4) & 1) != 0 ? 6 : 0;
      p[0] = static_cast<uint8_t>(28 + weave);
      p[1] = static_cast<uint8_t>(34 + weave);
      p[2] = static_cast<uint8_t>(40 + weave);
      p[3] = 255;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkmenuart <font file> <game directory>\n");
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::path(argv[2]) / "gfx" / "menus";
  image_t sheet(16 * CELL, 16 * CELL);
  if (!drawSheet(argv[1], sheet) || !writeTga(dir / "charsheet.tga", sheet)) {
    return 1;
  }
  image_t backdrop(128, 128);
  drawBackdrop(backdrop);
  image_t console(64, 64);
  drawConsole(console);
  return writeTga(dir / "backdrop.tga", backdrop) && writeTga(dir / "console.tga", console) ? 0 : 1;
}
