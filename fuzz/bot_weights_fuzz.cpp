// Fuzz target for the bot library's fuzzy weight loader, which reads weight files
// from game data: the input as a weight file, loaded privately and shared, every
// weight evaluated (plain and randomised) over an inventory filled from the input,
// mutated and bred, then freed. No zone block may outlive the round.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bot_host_fuzz.h"
#include "support_testing.h"

namespace {

uint32_t drawState = 1;
int32_t draw() {
  drawState = drawState * 1103515245u + 12345u;
  return static_cast<int32_t>(drawState >> 16);
}

void exercise(fuzzyConfig_t* config, const std::array<int32_t, BOTLIB_INVENTORY_SIZE>& inventory) {
  for (int32_t i = 0; i < config->numWeights; i++) {
    Fuzzy_WeightValue(inventory, config, i);
    Fuzzy_WeightValueRandom(inventory, config, i);
  }
  Fuzzy_MutateConfig(config);
  Fuzzy_Interbreed(config, config, config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bot_fuzz::start();
  drawState = 1;
  BotRandom_SetSourceForTests(draw);
  bot_fuzz::addFile("botfiles/w.c", std::string(reinterpret_cast<const char*>(data), size));
  std::array<int32_t, BOTLIB_INVENTORY_SIZE> inventory{};
  for (size_t i = 0; i < size && i < inventory.size() * 4; i++) {
    inventory[i / 4] = static_cast<int32_t>(static_cast<uint32_t>(inventory[i / 4]) << 8 | data[i]);
  }
  BotVar_Set("bot_reloadcharacters", "1");
  if (fuzzyConfig_t* own = Fuzzy_LoadConfig("w.c")) {
    exercise(own, inventory);
    Fuzzy_FreeConfig(own);
  }
  BotVar_Set("bot_reloadcharacters", "0");
  if (fuzzyConfig_t* shared = Fuzzy_LoadConfig("w.c")) {
    exercise(shared, inventory);
  }
  Fuzzy_Shutdown();
  BotVar_FreeAll();
  BotRandom_SetSourceForTests(nullptr);
  if (bot_fuzz::state().liveZoneBlocks != 0) std::abort();
  return 0;
}
