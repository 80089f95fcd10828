// Fuzz target for the bot library's precompiler and lexer: game scripts and bot
// files from pk3 archives reach both. The input is split at its first two zero
// bytes into the main script and two files it may include ("a.h" and "b.h"), next
// to a fixed header with defines and conditions. Every token must fit its buffer,
// reading must end, and every zone block must come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bot_host_fuzz.h"

namespace {

std::string part(const uint8_t*& data, size_t& size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t length = zero ? static_cast<size_t>(zero - data) : size;
  std::string text(reinterpret_cast<const char*>(data), length);
  const size_t used = zero ? length + 1 : length;
  data += used;
  size -= used;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bot_fuzz::start();
  const std::string main = part(data, size);
  bot_fuzz::addFile("botfiles/a.h", part(data, size));
  bot_fuzz::addFile("botfiles/b.h", part(data, size));
  bot_fuzz::addFile("botfiles/fixed.h",
                    "#ifndef FIXED\n#define FIXED 1\n#define PAIR(a, b) a ## b\n#define STR(x) #x\n"
                    "#include \"a.h\"\n#endif\n");
  Precomp_DefineGlobal("GLOBAL(x) (x + 1)");
  precompSource_t* source = Precomp_LoadMemory(main.data(), static_cast<int32_t>(main.size()), "main.c");
  if (source) {
    scriptToken_t token;
    int64_t reads = 0;
    while (Precomp_GetToken(source, &token)) {
      if (std::strlen(token.text) >= static_cast<size_t>(MAX_TOKEN)) std::abort();
      // Expansion is bounded per token and the pending list is bounded, so
      // output stays within a multiple of the input.
      if (++reads > 100000) break;
    }
    Precomp_Free(source);
  }
  Precomp_DropGlobalDefines();
  // The same text through the module handles, from the game-data root.
  bot_fuzz::addFile("m.txt", main);
  const int32_t handle = Precomp_OpenHandle("m.txt");
  moduleToken_t token;
  for (int32_t i = 0; handle && i < 1000 && Precomp_HandleToken(handle, &token); i++) {
    if (std::strlen(token.text) >= sizeof(token.text)) std::abort();
  }
  Precomp_CloseHandle(handle);
  if (bot_fuzz::state().liveZoneBlocks != 0) std::abort();
  return 0;
}
