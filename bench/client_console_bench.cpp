// The client console: printing into its text ring per character (plain words, words
// with colour codes, and one word far longer than a line), and drawing a full dropped
// console through a renderer table that only counts its calls (draw_calls per frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "client/client.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"

namespace {

// Both counting callbacks add to this one total, so a colour change and a picture weigh the same
// in draw_calls.
int64_t drawCalls = 0;
void countColor(const float*) { drawCalls++; }
void countPic(float, float, float, float, float, float, float, float, refHandle_t) { drawCalls++; }
void noShutdown(int32_t) {}
char discarded[4096];
void silence(char*) {}

// The library may enter a benchmark function several times while it settles the iteration count,
// and the benchmarks here share one process, so the static flag keeps the set-up to a single pass.
void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  Com_BeginCapture(discarded, sizeof(discarded), silence);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cbuf_Startup();
  Cvar_Startup();
  Cvar_Get("con_notifytime", "3", 0);
  Cvar_Get("cl_conXOffset", "0", 0);
  // A reference, not a copy: the assignments below change the client's own table, and slots not
  // named here keep what they held.
  refApi_t& table = clRenderer();
  table.RE_Shutdown = noShutdown;
  table.RE_SetDrawColor = countColor;
  table.RE_DrawStretchedPic = countPic;
  clHost().videoConfig.displayWidth = 1280;
  clHost().videoConfig.displayHeight = 960;
}

void appendText(benchmark::State& state, const std::string& text) {
  startOnce();
  for (auto _ : state) {
    Con_AppendText(text.c_str());
  }
  // Items are bytes of input, colour codes and newlines included, so the reported rate is
  // characters per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

std::string words() {
  std::string text;
  for (int32_t i = 0; i < 40; i++) text += "console text line " + std::to_string(i) + " of plain words\n";
  return text;
}

std::string coloured() {
  std::string text;
  // Four colour changes a line: 8 of its 46 bytes are codes.
  for (int32_t i = 0; i < 40; i++) text += "^1red ^2green ^3yellow ^7white and more words\n";
  return text;
}

void BM_AppendPlainWords(benchmark::State& state) { appendText(state, words()); }
void BM_AppendColouredWords(benchmark::State& state) { appendText(state, coloured()); }
void BM_AppendLongWord(benchmark::State& state) { appendText(state, std::string(4000, 'w') + "\n"); }

void BM_DrawFullConsole(benchmark::State& state) {
  startOnce();
  const std::string line(77, '#');
  for (int32_t i = 0; i < CONSOLE_TOTAL_LINES; i++) {
    Con_AppendText(("^" + std::to_string(i % 8) + line + "\n").c_str());
  }
  clConsole().displayFraction = 0.5f;
  clLink().state = CONN_ACTIVE;
  int64_t frames = 0;
  // Zeroed here because the total outlives each run of this function; an earlier run's calls would
  // inflate the average.
  drawCalls = 0;
  for (auto _ : state) {
    Con_Render();
    frames++;
  }
  state.counters["draw_calls"] = frames ? static_cast<double>(drawCalls) / static_cast<double>(frames) : 0.0;
}

BENCHMARK(BM_AppendPlainWords);
BENCHMARK(BM_AppendColouredWords);
BENCHMARK(BM_AppendLongWord);
BENCHMARK(BM_DrawFullConsole);

}  // namespace
