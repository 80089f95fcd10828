// Fuzz target for font files. The first byte picks how the rest becomes the file: 0 takes
// it as it is (so the size check sees every length), anything else repeats it to the one
// size a font file has (so short inputs fill every glyph). Registration leaves the
// caller's record untouched or fills it with every name terminated within its field and
// a shader handle per glyph; the same size asked again comes from the cache.
#include "renderer_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] != 0 && !bytes.empty()) {
    std::string full;
    while (full.size() < FONT_FILE_BYTES) {
      full += bytes;
    }
    full.resize(FONT_FILE_BYTES);
    bytes = full;
  }
  rendererfiles::startRun("fonts/fontImage_12.dat", bytes);
  try {
    fontData_t font;
    std::memset(&font, 0x5A, sizeof(font));
    RE_RegisterFont("fuzz", 12, &font);
    const bool filled = bytes.size() == static_cast<size_t>(FONT_FILE_BYTES);
    if (!filled) {
      for (size_t i = 0; i < sizeof(font); i++) {
        if (reinterpret_cast<const uint8_t*>(&font)[i] != 0x5A) std::abort();
      }
    } else {
      if (std::strcmp(font.fontName, "fonts/fontImage_12.dat") != 0) std::abort();
      for (const fontGlyph_t& glyph : font.glyphTable) {
        if (std::memchr(glyph.shaderPath, '\0', sizeof(glyph.shaderPath)) == nullptr) std::abort();
        if (glyph.shader < 0 || glyph.shader >= R_ShaderCount()) std::abort();
      }
      rendererfiles::fileName.clear();
      fontData_t again{};
      RE_RegisterFont("fuzz", 12, &again);
      if (std::memcmp(&again, &font, sizeof(font)) != 0) std::abort();
    }
  } catch (const comDrop_t&) {
    // A shader name from the file may drop its lookup; nothing is left open.
  }
  rendererfiles::endRun();
  return 0;
}
