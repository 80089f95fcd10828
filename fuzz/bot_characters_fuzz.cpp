// Fuzz target for the bot library's character reader, which reads character files
// from game data: the input as a character file (with a small default character
// beside it), loaded at blended and whole skills, shared and in reload mode, every
// characteristic queried, then released. No zone block may outlive the round.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bot_host_fuzz.h"

namespace {

void query(int32_t handle) {
  char text[16];
  for (int32_t index = -1; index <= BOTCHAR_COUNT; index++) {
    BotCharFloat(handle, index);
    BotCharIntClamped(handle, index, -5, 5);
    BotCharString(handle, index, text, sizeof(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bot_fuzz::start();
  bot_fuzz::addFile("botfiles/bots/default_c.c", "skill 1 { 0 \"Default\" 1 0.5 } skill 4 { 1 0.75 2 3 }");
  bot_fuzz::addFile("botfiles/bots/f_c.c", std::string(reinterpret_cast<const char*>(data), size));
  for (const char* reload : {"1", "0"}) {
    BotVar_Set("bot_reloadcharacters", reload);
    // Queries print for most indexes: asked of the blend only, they keep a run short.
    for (float skill : {2.5f, 4.5f, 1.0f}) {
      const int32_t handle = BotCharLoad("bots/f_c.c", skill);
      if (handle && skill == 2.5f) {
        query(handle);
      }
      BotCharRelease(handle);
    }
  }
  BotCharShutdown();
  BotVar_FreeAll();
  if (bot_fuzz::state().liveZoneBlocks != 0) std::abort();
  return 0;
}
