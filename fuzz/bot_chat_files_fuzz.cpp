// Fuzz target for the chat file loaders: the input's first byte picks the synonym,
// random-string, match-template, reply or initial chat loader, the rest is the
// file. Every record lands in hunk blocks the target frees after each input, so
// the sanitizers see any write past what a loader measured.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai_internal.h"
#include "bot_host_fuzz.h"

namespace {

std::vector<void*>& hunkBlocks() {
  static std::vector<void*> blocks;
  return blocks;
}

void* hunkAlloc(int32_t size) {
  void* block = std::calloc(1, static_cast<size_t>(size));
  hunkBlocks().push_back(block);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  bot_fuzz::start();
  botlibHost_t host = botHost();
  host.HunkAllocate = hunkAlloc;
  BotLibExchangeTables(BOTLIB_API_VERSION, &host);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  bot_fuzz::addFile("botfiles/f.c", text);
  bot_fuzz::addFile("botfiles/rnd.c", "name = { \"x\"; } other = { name; }");
  switch (data[0] % 5) {
    case 0:
      BotChatLoadSynonyms("f.c");
      break;
    case 1:
      BotChatLoadRandomStrings("f.c");
      break;
    case 2:
      BotChatLoadTemplates("f.c");
      break;
    case 3:
      BotVar_Set("bot_developer", "1");
      BotChatLoadReplies("f.c");
      break;
    default: {
      BotChatSetup();
      const int32_t state = BotChatNewState();
      BotChatReadFile(state, "f.c", "t");
      BotChatPickInitial(state, "x", 1, "a", nullptr, "c", nullptr, nullptr, nullptr, nullptr, nullptr);
      BotChatShutdown();
      break;
    }
  }
  BotVar_FreeAll();
  if (bot_fuzz::state().liveZoneBlocks != 0) {
    std::abort();  // a loader kept or lost a zone block
  }
  for (void* block : hunkBlocks()) {
    std::free(block);
  }
  hunkBlocks().clear();
  return 0;
}
