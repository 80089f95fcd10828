// Pre-rendered fonts: one data file per point size describing 256 glyphs on glyph page
// images, read into the caller's record with the page shaders registered, and a cache
// of the sizes loaded since the renderer started. Font files come from pk3 archives:
// the size is checked before anything is read and every name is terminated in its field.
// May call: the host's file and printing slots, the shader registry, the queue.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/kbyteorder.h"
#include "renderer_internal.h"

namespace {

struct fontCache_t {
  fontData_t fonts[MAX_CACHED_FONTS];
  int32_t count;
};
fontCache_t fontCache;

struct fontCursor_t {
  const uint8_t* at;
};

int32_t R_ReadLittleInt(fontCursor_t* cursor) {
  int32_t raw;
  std::memcpy(&raw, cursor->at, 4);
  cursor->at += 4;
  return K_ByteSwap32(raw);
}

float R_ReadLittleFloat(fontCursor_t* cursor) {
  const float value = K_ByteSwapFloat(cursor->at);
  cursor->at += 4;
  return value;
}

}  // namespace

void R_ParseFontFile(const uint8_t* bytes, fontData_t* font) {
  fontCursor_t cursor{bytes};
  for (fontGlyph_t& glyph : font->glyphTable) {
    for (int32_t& metric : glyph.metrics) {
      metric = R_ReadLittleInt(&cursor);
    }
    for (float& coordinate : glyph.texCoords) {
      coordinate = R_ReadLittleFloat(&cursor);
    }
    R_ReadLittleInt(&cursor);  // the file's handle means nothing here
    glyph.shader = 0;
    std::memcpy(glyph.shaderPath, cursor.at, sizeof(glyph.shaderPath));
    // A file written without the terminator would carry the shader lookup into the
    // next glyph.
    glyph.shaderPath[sizeof(glyph.shaderPath) - 1] = '\0';
    cursor.at += sizeof(glyph.shaderPath);
  }
  font->scale = R_ReadLittleFloat(&cursor);
  std::memcpy(font->fontName, cursor.at, sizeof(font->fontName));
  font->fontName[sizeof(font->fontName) - 1] = '\0';
}

void RE_RegisterFont(const char* fontName, int32_t pointSize, fontData_t* font) {
  if (fontName == nullptr) {
    ri.PrintAtLevel(PRINT_ALL, "RE_RegisterFont: called with empty name\n");
    return;
  }
  if (pointSize <= 0) {
    pointSize = 12;
  }
  R_FlushPendingCommands();
  char name[1024];
  std::snprintf(name, sizeof(name), "fonts/fontImage_%i.dat", pointSize);
  // The cache is asked before the limit, so that the sizes already loaded keep working
  // once it is full.
  for (int32_t i = 0; i < fontCache.count; i++) {
    if (strcasecmp(name, fontCache.fonts[i].fontName) == 0) {
      std::memcpy(font, &fontCache.fonts[i], sizeof(fontData_t));
      return;
    }
  }
  if (fontCache.count >= MAX_CACHED_FONTS) {
    ri.PrintAtLevel(PRINT_WARNING, "RE_RegisterFont: Too many fonts registered already.\n");
    return;
  }
  if (ri.FS_ReadFile(name, nullptr) != FONT_FILE_BYTES) {
    ri.PrintAtLevel(PRINT_WARNING, "RE_RegisterFont: FreeType code not available\n");
    return;
  }
  void* file = nullptr;
  // The file may change between the two questions; only a read of the same size is used.
  if (ri.FS_ReadFile(name, &file) != FONT_FILE_BYTES || file == nullptr) {
    if (file != nullptr) {
      ri.FS_FreeFile(file);
    }
    ri.PrintAtLevel(PRINT_WARNING, "RE_RegisterFont: FreeType code not available\n");
    return;
  }
  fontData_t& loaded = fontCache.fonts[fontCache.count];
  R_ParseFontFile(static_cast<const uint8_t*>(file), &loaded);
  ri.FS_FreeFile(file);
  const size_t kept = std::min(std::strlen(name), sizeof(loaded.fontName) - 1);
  std::memcpy(loaded.fontName, name, kept);
  loaded.fontName[kept] = '\0';
  for (fontGlyph_t& glyph : loaded.glyphTable) {
    glyph.shader = RE_RegisterShaderUnmipped(glyph.shaderPath);
  }
  fontCache.count++;
  std::memcpy(font, &loaded, sizeof(fontData_t));
}

void R_ResetFontsAtInit() { fontCache.count = 0; }

void R_ResetFontsAtShutdown() { fontCache.count = 0; }
