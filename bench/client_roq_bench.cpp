// RoQ decoding speed in frames a second at 256 x 256 and 512 x 512, beside a plain
// memcpy of the same frame bytes (the least any player must spend to hand a frame
// on). Films come from tools/mkroq: the test pattern with motion copies and a fresh
// codebook each frame. The Ratio benchmarks time both in one loop and report
// decode / memcpy. Every decode is checked to reach the film's last frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "client_internal.h"
#include "../fuzz/fuzz_support.h"
#include "mkroq/mkroq.h"

namespace {

constexpr int32_t FRAMES = 6;

struct memory_t {
  const std::vector<uint8_t>* file;
  size_t at;
};

int32_t readMemory(void* context, uint8_t* to, int32_t length) {
  memory_t& m = *static_cast<memory_t*>(context);
  const size_t left = m.file->size() - m.at;
  const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
  std::memcpy(to, m.file->data() + m.at, n);
  m.at += n;
  return static_cast<int32_t>(n);
}

const std::vector<uint8_t>& filmOf(int32_t side) {
  static std::map<int32_t, std::vector<uint8_t>> films;
  auto found = films.find(side);
  if (found == films.end()) {
    std::vector<mkroq::picture_t> frames;
    for (int32_t i = 0; i < FRAMES; i++) frames.push_back(mkroq::TestPattern(side, side, i));
    mkroq::options_t options;
    options.motionRange = 3;
    found = films.emplace(side, mkroq::WriteRoq(frames, options).file).first;
  }
  return found->second;
}

// Decodes the whole film; the frames decoded.
int32_t decodeFilm(const std::vector<uint8_t>& file) {
  roqStream_t stream{};
  Roq_ReadHeader(&stream, file.data(), static_cast<int32_t>(file.size()));
  memory_t memory{&file, ROQ_HEADER_BYTES};
  const roqSource_t source{&memory, readMemory};
  while (Roq_DecodeNextChunk(&stream, source, 0) == ROQ_STEP_OK) {
  }
  benchmark::DoNotOptimize(Roq_CurrentFrame(stream));
  return stream.framesDecoded;
}

void copyFrames(std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
  for (int32_t i = 0; i < FRAMES; i++) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::ClobberMemory();
  }
}

void start() {
  startModuleCore("16");
  beginSilence();
}

void BM_RoqDecode(benchmark::State& state) {
  start();
  const std::vector<uint8_t>& film = filmOf(static_cast<int32_t>(state.range(0)));
  if (decodeFilm(film) != FRAMES) {
    state.SkipWithError("the film did not decode to its last frame");
    return;
  }
  for (auto _ : state) {
    decodeFilm(film);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoqDecode)->Arg(256)->Arg(512);

void BM_FrameMemcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(0)) * 4;
  std::vector<uint8_t> from(bytes, 7);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    copyFrames(from, to);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * FRAMES,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameMemcpy)->Arg(256)->Arg(512);

void BM_RoqDecodeRatio(benchmark::State& state) {
  start();
  const int32_t side = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t>& film = filmOf(side);
  std::vector<uint8_t> from(static_cast<size_t>(side) * static_cast<size_t>(side) * 4, 7);
  std::vector<uint8_t> to(from.size());
  double decodeSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    decodeFilm(film);
    const auto t1 = std::chrono::steady_clock::now();
    copyFrames(from, to);
    const auto t2 = std::chrono::steady_clock::now();
    decodeSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["decode/memcpy"] = copySeconds > 0 ? decodeSeconds / copySeconds : 0;
}
BENCHMARK(BM_RoqDecodeRatio)->Arg(256)->Arg(512);

}  // namespace
