// File listings at their limit: four paks of 4000 entries each at the top of the game
// directory, mostly the same names in every pak, listed for one extension (every
// entry tested against the directory and extension rules, each kept name checked for
// a duplicate, the result capped at 4095); and the sorted completion walk over them.
#include <benchmark/benchmark.h>
#include <minizip/zip.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"

namespace {

constexpr int PAK_COUNT = 4;
constexpr int ENTRIES_PER_PAK = 4000;

void discardPrints(char*) {}

template <typename Fn>
void quietly(Fn fn) {
  static char buffer[8192];
  Com_BeginCapture(buffer, sizeof(buffer), discardPrints);
  fn();
  Com_EndCapture();
}

void writeZip(const std::string& path, const std::vector<std::string>& names) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    throw std::runtime_error("zipOpen64 failed");
  }
  for (const std::string& name : names) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0);
    zipWriteInFileInZip(zip, "x", 1);
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

struct benchTree_t {
  std::string root;

  benchTree_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fslist-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
    const std::string game = root + "/basek3";
    std::filesystem::create_directories(game);
    for (int p = 0; p < PAK_COUNT; ++p) {
      std::vector<std::string> names;
      for (int e = 0; e < ENTRIES_PER_PAK; ++e) {
        // Nine in ten names are in every pak; the rest are the pak's own.
        const int id = e % 10 == 9 ? 100000 * (p + 1) + e : e;
        names.push_back("Config" + std::to_string(id) + ".cfg");
      }
      names.push_back("maps/not" + std::to_string(p) + ".bsp");
      writeZip(game + "/pak" + std::to_string(p) + ".pk3", names);
    }
    Z_InitSmallZone();
    Z_InitMainZone();
    quietly([] { Cvar_Startup(); });
    Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
    Cvar_AssignStringSoft("fs_basepath", root.c_str());
    Cvar_AssignStringSoft("fs_homepath", root.c_str());
    Com_ArmRecovery();
    quietly([] { FS_Startup("basek3"); });
  }

  ~benchTree_t() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

benchTree_t& tree() {
  static benchTree_t instance;
  return instance;
}

void BM_ListTopConfigsOfFourFullPaks(benchmark::State& state) {
  tree();
  int32_t count = 0;
  for (auto _ : state) {
    char** names = FS_ListMatchingFiles("", ".cfg", &count, 0);
    FS_FreeNameList(names);
  }
  state.counters["names"] = count;
  state.SetItemsProcessed(state.iterations() * PAK_COUNT * ENTRIES_PER_PAK);
}
BENCHMARK(BM_ListTopConfigsOfFourFullPaks)->Unit(benchmark::kMillisecond);

void offerNothing(const char*) {}

void BM_CompletionWalkOverTheSameNames(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    FS_CompleteFileName("", ".cfg", 1, offerNothing, 0);
  }
}
BENCHMARK(BM_CompletionWalkOverTheSameNames)->Unit(benchmark::kMillisecond);

}  // namespace
