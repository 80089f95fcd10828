// Shader scripts and stage execution on llvmpipe through SDL's offscreen driver: the
// parse rate of a generated script (bytes of text a second, parse and completion
// apart), and one batch of 996 vertexes drawn by the generic stage iterator with a
// wave colour and two texture-coordinate modifiers against a plain glDrawElements of
// the same vertexes (the ratio is the iterator's cost over the bare draw).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kscript.h"
#include "core/zone.h"
#include "renderer/renderer.h"
#include "renderer_bench_host.h"
#include "renderer_internal.h"

namespace {

using renderer_bench::startRenderer;

// A script of count definitions in the style of real ones: general keywords, two or
// three passes with blends, colour and alpha sources and modifiers.
std::string generatedScript(int32_t count) {
  std::string text;
  for (int32_t i = 0; i < count; i++) {
    text += "textures/bench/s" + std::to_string(i) + "\n{\n\tsurfaceparm nomarks\n\tcull twosided\n";
    if (i % 3 == 0) {
      text += "\tdeformVertexes wave 64 sin 0 2 0 1.5\n";
    }
    text += "\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t}\n";
    text += "\t{\n\t\tmap $whiteimage\n\t\tblendfunc filter\n\t\ttcMod scroll 0.5 0.25\n\t\ttcMod rotate 12\n\t}\n";
    if (i % 2 == 0) {
      text += "\t{\n\t\tmap $whiteimage\n\t\tblendfunc add\n\t\trgbGen wave sin 0.5 0.5 0 1\n\t\talphaGen const 0.5\n\t}\n";
    }
    text += "}\n";
  }
  return text;
}

void BM_ShaderParse(benchmark::State& state) {
  startRenderer();
  const std::string script = generatedScript(200);
  for (auto _ : state) {
    const char* cursor = script.c_str();
    for (int32_t i = 0; i < 200; i++) {
      R_ClearScratchShader();
      std::snprintf(scratch.shader.name, sizeof(scratch.shader.name), "%s", Com_ReadTokenAcrossLines(&cursor));
      benchmark::DoNotOptimize(R_ParseShaderBody(&cursor));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size()));
  state.counters["KB_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(script.size()) / 1024.0,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShaderParse)->Unit(benchmark::kMicrosecond);

constexpr int32_t quads = 249;  // 996 vertexes, the most one batch holds

// One batch of quads in a grid over the 640 x 480 screen, for the shader.
void fillBatch(shaderRecord_t* shader) {
  RB_OpenSurfaceBatch(shader, 0);
  for (int32_t q = 0; q < quads; q++) {
    const float x = static_cast<float>((q % 21) * 30);
    const float y = static_cast<float>((q / 21) * 38);
    const int32_t v = tess.vertexCount;
    const float corners[4][2] = {{x, y}, {x + 28, y}, {x + 28, y + 36}, {x, y + 36}};
    for (int32_t i = 0; i < 4; i++) {
      tess.positions[v + i][0] = corners[i][0];
      tess.positions[v + i][1] = corners[i][1];
      tess.positions[v + i][2] = 0;
      tess.normals[v + i][2] = 1;
      tess.surfaceTexCoords[v + i][0][0] = (i == 1 || i == 2) ? 1.0f : 0.0f;
      tess.surfaceTexCoords[v + i][0][1] = (i >= 2) ? 1.0f : 0.0f;
      std::memset(tess.vertexRgba[v + i], 255, 4);
    }
    const int32_t order[6] = {3, 0, 2, 2, 0, 1};
    for (int32_t i = 0; i < 6; i++) {
      tess.indexes[tess.indexCount + i] = v + order[i];
    }
    tess.vertexCount += 4;
    tess.indexCount += 6;
  }
}

void BM_StageExecution(benchmark::State& state) {
  const refApi_t* api = startRenderer();
  static shaderRecord_t* shader = nullptr;
  if (shader == nullptr) {
    R_ClearScratchShader();
    std::snprintf(scratch.shader.name, sizeof(scratch.shader.name), "bench/stage");
    const char* body =
        "{ { map $whiteimage\n rgbGen wave sin 0.5 0.5 0 1\n tcMod scroll 0.5 0.25\n tcMod rotate 12\n } }";
    R_ParseShaderBody(&body);
    shader = R_CompleteShader();
  }
  api->RE_BeginFrame(0);
  R_FlushPendingCommands();
  RB_Enter2D();
  double iterator = 0;
  double plain = 0;
  for (auto _ : state) {
    fillBatch(shader);
    kglFinish();
    auto t0 = std::chrono::steady_clock::now();
    shader->stageIterator();
    kglFinish();
    iterator += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The same vertexes, one colour array and the surface's coordinates, one call.
    t0 = std::chrono::steady_clock::now();
    kglEnableClientState(GL_COLOR_ARRAY);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.vertexRgba);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglTexCoordPointer(2, GL_FLOAT, 16, tess.surfaceTexCoords);
    kglVertexPointer(3, GL_FLOAT, 16, tess.positions);
    kglDrawElements(GL_TRIANGLES, tess.indexCount, GL_UNSIGNED_INT, tess.indexes);
    kglFinish();
    plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tess.indexCount = tess.vertexCount = 0;
  }
  api->RE_FinishFrame(nullptr, nullptr);
  const double iterations = static_cast<double>(state.iterations());
  const double per1000 = 1000.0 / (quads * 4);
  state.counters["iterator_us_per_1000_vertexes"] = iterator / iterations * 1e6 * per1000;
  state.counters["plain_us_per_1000_vertexes"] = plain / iterations * 1e6 * per1000;
  state.counters["ratio"] = plain > 0 ? iterator / plain : 0;
}
BENCHMARK(BM_StageExecution)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
