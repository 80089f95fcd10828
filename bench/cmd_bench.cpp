// Tokenizing a client command of 100 characters, as the server does for every
// reliable command a client sends.
#include <benchmark/benchmark.h>

#include "core/cmd.h"

namespace {

constexpr char clientCommand[] =
    "say \"meet me at the red armour, then we push through the long corridor!!\" team 3 ^1now; tell 4 go go";
static_assert(sizeof(clientCommand) == 101, "a command of 100 characters");

void BM_TokenizeClientCommand(benchmark::State& state) {
  for (auto _ : state) {
    Cmd_Tokenize(clientCommand);
    benchmark::DoNotOptimize(Cmd_ArgAt(1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (sizeof(clientCommand) - 1));
}
BENCHMARK(BM_TokenizeClientCommand);

}  // namespace
