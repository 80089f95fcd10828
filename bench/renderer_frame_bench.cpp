// The renderer on llvmpipe through SDL's offscreen driver at 640x480: an empty frame
// (frame start, a full-screen 2D clear picture, frame end with the swap); and 1000 2D
// pictures through the command queue (queued, batched, drawn) against the same quads
// drawn straight with one GL draw call each: the ratio is the queue's cost per picture
// over a direct draw.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "renderer/renderer.h"
#include "renderer_bench_host.h"
#include "renderer_internal.h"

namespace {

using renderer_bench::startRenderer;

void BM_EmptyFrame(benchmark::State& state) {
  const refApi_t* api = startRenderer();
  static const float black[4] = {0, 0, 0, 1};
  for (auto _ : state) {
    api->RE_BeginFrame(0);
    api->RE_SetDrawColor(black);
    api->RE_DrawStretchedPic(0, 0, 640, 480, 0, 0, 1, 1, 0);
    api->RE_FinishFrame(nullptr, nullptr);
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int32_t pictures = 1000;

// One small quad per picture, spread over the screen.
void pictureRect(int32_t i, float* x, float* y) {
  *x = static_cast<float>((i * 37) % 620);
  *y = static_cast<float>((i * 53) % 460);
}

double queuedPictures(const refApi_t* api) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < pictures; i++) {
    float x, y;
    pictureRect(i, &x, &y);
    api->RE_DrawStretchedPic(x, y, 16, 16, 0, 0, 1, 1, 0);
  }
  R_FlushPendingCommands();
  kglFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double directDraws() {
  float quad[4][3] = {};
  const auto t0 = std::chrono::steady_clock::now();
  kglDisableClientState(GL_COLOR_ARRAY);
  kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
  kglVertexPointer(3, GL_FLOAT, 0, quad);
  for (int32_t i = 0; i < pictures; i++) {
    float x, y;
    pictureRect(i, &x, &y);
    quad[0][0] = x, quad[0][1] = y;
    quad[1][0] = x + 16, quad[1][1] = y;
    quad[2][0] = x + 16, quad[2][1] = y + 16;
    quad[3][0] = x, quad[3][1] = y + 16;
    kglDrawArrays(GL_QUADS, 0, 4);
  }
  kglFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_QueuedPictureAgainstDirectDraw(benchmark::State& state) {
  const refApi_t* api = startRenderer();
  double queued = 0, direct = 0;
  for (auto _ : state) {
    api->RE_BeginFrame(0);
    queued += queuedPictures(api);
    direct += directDraws();
    api->RE_FinishFrame(nullptr, nullptr);
  }
  const double n = static_cast<double>(state.iterations()) * pictures;
  state.counters["queued_ns_per_picture"] = queued / n * 1e9;
  state.counters["direct_ns_per_draw"] = direct / n * 1e9;
  state.counters["queued_over_direct"] = direct > 0 ? queued / direct : 0;
}
BENCHMARK(BM_QueuedPictureAgainstDirectDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
