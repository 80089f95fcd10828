// Fuzz target for skin files: the input is the whole file. Registration never reads
// past the text, stores at most 256 entries with names terminated and lower case and a
// shader each, asking again gives the same handle without reading, and the tokenizer
// over the same text always moves on and stops at the terminator.
#include <cctype>

#include "renderer_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rendererfiles::startRun("models/fuzz.skin", std::string(reinterpret_cast<const char*>(data), size));
  try {
    const refHandle_t handle = RE_RegisterSkin("models/fuzz.skin");
    const skinRecord_t* skin = R_SkinForHandle(handle);
    if (handle != 0) {
      if (skin->surfaceCount < 1 || skin->surfaceCount > MAX_SKIN_SURFACES) std::abort();
      for (int32_t i = 0; i < skin->surfaceCount; i++) {
        const skinEntry_t& entry = skin->entries[i];
        if (std::memchr(entry.name, '\0', sizeof(entry.name)) == nullptr) std::abort();
        for (const char* c = entry.name; *c != '\0'; c++) {
          if (std::tolower(static_cast<unsigned char>(*c)) != static_cast<unsigned char>(*c)) std::abort();
        }
        if (entry.shader == nullptr) std::abort();
      }
    }
    rendererfiles::fileName.clear();  // a second read would now fail
    if (RE_RegisterSkin("MODELS/FUZZ.skin") != handle) std::abort();
    R_SkinListCmd();
  } catch (const comDrop_t&) {
    // Shader lookups may drop on names a pk3 could hold; the skin table stays whole.
  }
  rendererfiles::endRun();
  // The text as the tokenizer sees it: the file's bytes up to its first terminator.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* end = text.c_str() + std::strlen(text.c_str());
  const char* cursor = text.c_str();
  for (;;) {
    const char* before = cursor;
    const char* token = R_SkinToken(&cursor);
    if (cursor < before || cursor > end) std::abort();
    if (std::strlen(token) > 1023) std::abort();
    if (*cursor == ',') {
      cursor++;
    }
    if (token[0] == '\0' && cursor == before) {
      break;
    }
  }
  return 0;
}
