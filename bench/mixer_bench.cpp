// The software mixer's frame at 22050 Hz on an in-memory device: 32 one-shots, and
// 96 one-shots with 96 loops and 4 voice streams, each client frame 16 ms after the
// last. Against them, a plain scalar loop that adds as many int16 samples times a
// volume into an int32 buffer: the ratio of channel-samples per second is the
// mixer's overhead over the bare arithmetic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "sound/sound.h"
#include "sound_internal.h"

namespace {

constexpr int32_t rate = 22050;
constexpr int32_t frameFrames = 353;  // 16 ms of output
constexpr int32_t soundFrames = 2 * rate;

std::vector<uint8_t> ring;
int32_t position = 0;
int32_t clockMsec = 1000;

bool benchOpen(mixOutput_t* out) {
  ring.assign(16384 * 2, 0);
  *out = mixOutput_t{2, 16384, 8192, 1, 16, 0, rate, ring.data()};
  return true;
}
void benchClose(mixOutput_t* out) { *out = mixOutput_t{}; }
int32_t benchPosition() { return position; }
void nothing() {}
constexpr sndDevice_t benchDevice = {benchOpen, benchClose, benchPosition, nothing, nothing};

std::vector<uint8_t> toneBytes;
const uint8_t* benchLoad(const char*, soundInfo_t* info) {
  *info = {rate, 2, 1, soundFrames, soundFrames * 2, 0};
  return toneBytes.data();
}
void benchRelease(const uint8_t*) {}
soundStream_t* noStream(const char*) { return nullptr; }
int32_t noRead(soundStream_t*, int32_t, uint8_t*) { return 0; }
void noClose(soundStream_t*) {}
constexpr sndCodecCalls_t benchCodec = {benchLoad, benchRelease, noStream, noRead, noClose};
int32_t benchClock() { return clockMsec; }

void quiet(char*) {}

void startMixer() {
  static char printed[65536];
  Z_InitSmallZone();
  Z_InitMainZone();
  Com_SetClock(benchClock);
  toneBytes.resize(soundFrames * 2);
  for (int32_t i = 0; i < soundFrames; i++) {
    const auto v = static_cast<int16_t>((i * 37) % 20000 - 10000);
    std::memcpy(&toneBytes[i * 2], &v, 2);
  }
  sndSetDevice(&benchDevice);
  sndSetCodecCalls(&benchCodec);
  Cvar_AssignString("s_useOpenAL", "0");  // this program measures the mixer
  Cvar_AssignString("com_soundMegs", "16");
  Cvar_AssignString("s_volume", "0.8");
  Com_BeginCapture(printed, sizeof(printed), quiet);
  S_InitSoundSystem();
  S_OpenRegistration();
  Com_EndCapture();
}

void stopMixer() {
  S_ShutdownSoundSystem();
  sndSetDevice(nullptr);
  sndSetCodecCalls(nullptr);
  Com_SetClock(nullptr);
}

const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Five runs of each, reported as their median with the fastest and the slowest.
void withSpread(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void runMix(benchmark::State& state, int32_t oneShots, int32_t loops, int32_t streams) {
  startMixer();
  const vec3_t zero = {0, 0, 0};
  std::vector<soundHandle_t> handles;
  for (int32_t i = 0; i < (loops > oneShots ? loops : oneShots); i++) {
    handles.push_back(S_RegisterSfx(("sound/bench/s" + std::to_string(i) + ".wav").c_str(), 0));
  }
  for (int32_t i = 0; i < oneShots; i++) {
    const vec3_t at = {static_cast<float>(i * 10), static_cast<float>(i * 7 - 200), 0};
    S_StartSound(at, 10 + i, 0, handles[static_cast<size_t>(i)]);
  }
  std::vector<int16_t> voice(frameFrames * 2, 1234);
  int64_t channelSamples = 0;
  int64_t paintedFrames = 0;
  for (auto _ : state) {
    S_ResetLoopingSounds(0);
    for (int32_t i = 0; i < loops; i++) {
      const vec3_t at = {static_cast<float>(i * 5), static_cast<float>(300 - i * 6), 0};
      S_AddLoopingSound(200 + i, at, zero, handles[static_cast<size_t>(i)]);
    }
    S_PlaceListener(0, zero, axis, 0);
    for (int32_t s = 1; s <= streams; s++) {
      S_QueueRawSamples(s, frameFrames, rate, 2, 1, reinterpret_cast<const uint8_t*>(voice.data()), 1.0f, -1);
    }
    position = (position + frameFrames * 2) % 16384;
    clockMsec += 16;
    const int32_t paintedBefore = sndMix().paintedTime;
    S_FrameUpdate();
    // Frames painted this pass: from where the last pass ended, or from the lead
    // when the pass starts over there.
    const int32_t lead = sndMix().soundTime + 1102;
    const int32_t painted = sndMix().paintedTime - (paintedBefore > lead ? paintedBefore : lead);
    paintedFrames += painted;
    channelSamples += static_cast<int64_t>(painted) * (oneShots + loops + streams);
    // Keep every one-shot in the middle of its sound, for ever.
    for (mixChannel_t& channel : sndMix().channels) {
      if (channel.sfx != nullptr) {
        channel.firstSample = sndMix().paintedTime - soundFrames / 2;
      }
    }
  }
  // Output frames of real time: one iteration stands for 16 ms of sound, so the time
  // per iteration over 16 ms is the share of one core.
  state.SetItemsProcessed(state.iterations() * frameFrames);
  state.counters["channel_samples_per_s"] =
      benchmark::Counter(static_cast<double>(channelSamples), benchmark::Counter::kIsRate);
  // Against the frameFrames that play in the 16 ms.
  state.counters["painted_frames"] =
      static_cast<double>(paintedFrames) / static_cast<double>(state.iterations());
  stopMixer();
}

void BM_Mix32OneShots(benchmark::State& state) { runMix(state, 32, 0, 0); }
void BM_Mix96OneShots96Loops4Streams(benchmark::State& state) { runMix(state, 96, 96, 4); }

// The bare arithmetic: int16 samples times a volume, shifted, added into int32 frames.
void BM_ScalarAddBaseline(benchmark::State& state) {
  std::vector<int16_t> samples(4096);
  for (size_t i = 0; i < samples.size(); i++) {
    samples[i] = static_cast<int16_t>(i * 37 % 20000 - 10000);
  }
  std::vector<int32_t> out(4096 * 2);
  int32_t volume = 200 * 127;
  for (auto _ : state) {
    for (size_t i = 0; i < samples.size(); i++) {
      out[i * 2] += (samples[i] * volume) >> 8;
      out[i * 2 + 1] += (samples[i] * volume) >> 8;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["channel_samples_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 4096, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Mix32OneShots)->Apply(withSpread);
BENCHMARK(BM_Mix96OneShots96Loops4Streams)->Apply(withSpread);
BENCHMARK(BM_ScalarAddBaseline)->Apply(withSpread);

}  // namespace
