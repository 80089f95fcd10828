// Cvar lookup by name in a store of 1500 cvars, as command lines and modules look
// names up; and the per-frame refresh of a module's records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/zone.h"

namespace {

constexpr int32_t STORE_SIZE = 1500;

// The store is filled once for all benchmarks of the program.
std::vector<std::string> fillStore() {
  static std::vector<std::string> names;
  if (!names.empty()) {
    return names;
  }
  Z_InitSmallZone();
  Cvar_Startup();
  // Prefixed names like the engine's own (cl_, sv_, r_ ...), so buckets hold mixes.
  const char* prefixes[] = {"cl_", "sv_", "r_", "s_", "net_", "com_", "g_", "ui_"};
  for (int32_t i = 0; i < STORE_SIZE - 1; i++) {  // sv_cheats is the 1500th
    char name[32];
    std::snprintf(name, sizeof(name), "%svariable%d", prefixes[i % 8], i);
    Cvar_Get(name, "1", 0);
    names.emplace_back(name);
  }
  return names;
}

void BM_CvarLookupHit(benchmark::State& state) {
  const std::vector<std::string> names = fillStore();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Cvar_ReadInteger(names[next].c_str()));
    next = (next + 7) % names.size();
  }
}
BENCHMARK(BM_CvarLookupHit);

void BM_CvarLookupOtherCase(benchmark::State& state) {
  std::vector<std::string> names = fillStore();
  for (std::string& name : names) {
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Cvar_ReadInteger(names[next].c_str()));
    next = (next + 7) % names.size();
  }
}
BENCHMARK(BM_CvarLookupOtherCase);

void BM_CvarLookupMiss(benchmark::State& state) {
  fillStore();
  const char* missing[] = {"cl_missing", "sv_nothere", "r_absent", "unknown_command"};
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Cvar_ReadInteger(missing[next]));
    next = (next + 1) % 4;
  }
}
BENCHMARK(BM_CvarLookupMiss);

void BM_CvarUpdate300Records(benchmark::State& state) {
  const std::vector<std::string> names = fillStore();
  std::vector<moduleCvar_t> records(300);
  for (size_t i = 0; i < records.size(); i++) {
    Cvar_RegisterForModule(&records[i], names[i * 4].c_str(), "1", 0);
  }
  for (auto _ : state) {
    for (moduleCvar_t& record : records) {
      Cvar_Update(&record);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CvarUpdate300Records);

}  // namespace
