// Fuzzy weight evaluations per second over 256 weights shaped like item weights (a
// switch on one item count with a nested switch on health), plain and randomised.
// A weight file holds at most 128 weights, so the 256 come from two files.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bots/bot_library.h"
#include "ai_internal.h"

namespace {

// ---- A host serving the weight files from memory ----

std::map<std::string, std::string>& files() {
  static std::map<std::string, std::string> table;
  return table;
}
// The one file being read: fileOpen sets it and fileRead uses it, so only one can be open at a
// time. Adding entries to the map does not move existing ones, so the pointer stays valid.
const std::string* openFile = nullptr;

void print(int32_t, const char*, ...) {}
void* zoneAlloc(int32_t size) { return std::malloc(static_cast<size_t>(size)); }
void zoneFree(void* block) { std::free(block); }
// An unknown name gives handle 0 and length -1, and leaves openFile null.
int32_t fileOpen(const char* path, int32_t* handle, int32_t) {
  const auto found = files().find(path);
  *handle = found == files().end() ? 0 : 1;
  openFile = *handle ? &found->second : nullptr;
  return openFile ? static_cast<int32_t>(openFile->size()) : -1;
}
// Keeps no read position: each call copies from the start of the file, so length must not exceed
// the size that fileOpen returned.
int32_t fileRead(void* buffer, int32_t length, int32_t) {
  std::memcpy(buffer, openFile->data(), static_cast<size_t>(length));
  return length;
}
void fileClose(int32_t) {}

void startHost() {
  static botlibHost_t host = {};
  host.PrintTyped = print;
  host.ZoneAlloc = zoneAlloc;
  host.ZoneFree = zoneFree;
  host.FileOpen = fileOpen;
  host.FileRead = fileRead;
  host.FileClose = fileClose;
  BotLibExchangeTables(BOTLIB_API_VERSION, &host);
}

// ---- The weights ----

std::string weightFile(int32_t first) {
  std::string text;
  for (int32_t i = first; i < first + FUZZY_MAX_WEIGHTS; i++) {
    // Inventory slots run from 10 to 209 and then repeat: weights 0 and 200 both switch on slot
    // 10. Slot 1 stays free for the nested switch.
    const std::string item = std::to_string(i % 200 + 10);
    text += "weight \"item" + std::to_string(i) + "\" {\n switch (" + item + ") {\n";
    text += "  case 0: { switch (1) {\n";
    text += "    case 25: return balance(90, 80, 100); case 100: return 60; default: return 20; } }\n";
    text += "  case 1: return balance(40, 30, 50);\n  case 5: return 20;\n  case 50: return 5;\n";
    text += "  default: return 0;\n } }\n";
  }
  return text;
}

struct weightSet_t {
  fuzzyConfig_t* configs[2];
  std::array<int32_t, BOTLIB_INVENTORY_SIZE> inventory;
};

// Built on the first call and shared by both benchmarks. The host and both files must be in place
// before Fuzzy_LoadConfig asks for them.
weightSet_t& weightSet() {
  static weightSet_t set = [] {
    startHost();
    files()["botfiles/a_w.c"] = weightFile(0);
    files()["botfiles/b_w.c"] = weightFile(FUZZY_MAX_WEIGHTS);
    weightSet_t s = {};
    s.configs[0] = Fuzzy_LoadConfig("a_w.c");
    s.configs[1] = Fuzzy_LoadConfig("b_w.c");
    // Stops the run if a weight is missing, because the item count reported by evaluateAll is
    // fixed at 256 per iteration.
    if (!s.configs[0] || !s.configs[1] || s.configs[0]->numWeights + s.configs[1]->numWeights != 256) {
      std::abort();
    }
    for (size_t i = 0; i < s.inventory.size(); i++) {
      // Spreads the counts over 0 to 59, so the weights take different cases: slot 10 holds 70 %
      // 60 = 10, and slot 60 holds 0.
      s.inventory[i] = static_cast<int32_t>(i * 7 % 60);
    }
    // Must follow the loop, which leaves 7 here.
    s.inventory[1] = 70;  // health between two nested cases
    return s;
  }();
  return set;
}

// Random is a compile-time constant, so choosing the evaluator costs nothing inside the timed
// loop.
template <bool Random>
void evaluateAll(benchmark::State& state) {
  weightSet_t& set = weightSet();
  for (auto _ : state) {
    float sum = 0;
    for (fuzzyConfig_t* config : set.configs) {
      for (int32_t i = 0; i < config->numWeights; i++) {
        sum += Random ? Fuzzy_WeightValueRandom(set.inventory, config, i) : Fuzzy_WeightValue(set.inventory, config, i);
      }
    }
    // Using the sum keeps the compiler from dropping the evaluations.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

void BM_FuzzyWeights256(benchmark::State& state) { evaluateAll<false>(state); }
void BM_FuzzyWeights256Random(benchmark::State& state) { evaluateAll<true>(state); }

}  // namespace

BENCHMARK(BM_FuzzyWeights256);
BENCHMARK(BM_FuzzyWeights256Random);
