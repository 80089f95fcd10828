// Voice coding speed: one Opus encode and one decode of a 20 ms frame (960 samples
// at 48000 Hz, one channel), and of the full 60 ms batch the client sends, over a
// spoken-like signal (a tone swept through the voice band with a little noise).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "client_internal.h"

namespace {

// The fixed seed gives the same signal for the same length on every call, so both benchmarks work
// on identical input.
std::vector<int16_t> speechLike(int32_t samples) {
  std::vector<int16_t> out(samples);
  std::srand(7);
  double phase = 0.0;
  for (int32_t i = 0; i < samples; i++) {
    // Three swings a second around 150 Hz: 960 samples cover 0.06 of a swing, so the pitch climbs
    // only to about 187 Hz.
    const double pitch = 150.0 + 100.0 * std::sin(2.0 * M_PI * i / VOICE_RATE * 3.0);
    // Summing the phase step by step keeps the wave continuous while the pitch changes.
    phase += 2.0 * M_PI * pitch / VOICE_RATE;
    const double noise = (std::rand() % 2001 - 1000) / 1000.0;
    // The amplitudes add up to at most 8300, well within 16 bits, so the cast cannot overflow.
    out[i] = static_cast<int16_t>(6000.0 * std::sin(phase) + 2000.0 * std::sin(phase * 3.0) + 300.0 * noise);
  }
  return out;
}

void BM_VoiceEncode(benchmark::State& state) {
  const auto samples = static_cast<int32_t>(state.range(0));
  int32_t error = 0;
  voiceEncoder_t* encoder = Voice_CreateEncoder(&error);
  const std::vector<int16_t> pcm = speechLike(samples);
  uint8_t out[VOICE_BATCH_BYTES];
  for (auto _ : state) {
    const int32_t bytes = Voice_Encode(encoder, pcm.data(), samples, out, VOICE_BATCH_BYTES);
    if (bytes <= 0) {
      state.SkipWithError("encoding failed");
      // Leaving the loop rather than returning still reaches the encoder's release below.
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  Voice_DestroyEncoder(encoder);
  state.SetLabel(samples == VOICE_FRAME_SAMPLES ? "20 ms frame" : "60 ms batch");
}
BENCHMARK(BM_VoiceEncode)->Arg(VOICE_FRAME_SAMPLES)->Arg(VOICE_BATCH_SAMPLES);

void BM_VoiceDecode(benchmark::State& state) {
  const auto samples = static_cast<int32_t>(state.range(0));
  int32_t error = 0;
  voiceEncoder_t* encoder = Voice_CreateEncoder(&error);
  voiceDecoder_t* decoder = Voice_CreateDecoder(&error);
  const std::vector<int16_t> pcm = speechLike(samples);
  uint8_t packet[VOICE_BATCH_BYTES];
  // Encoded once ahead of the loop, so only decoding is timed; every iteration decodes this same
  // packet.
  const int32_t bytes = Voice_Encode(encoder, pcm.data(), samples, packet, VOICE_BATCH_BYTES);
  std::vector<int16_t> out(VOICE_DECODE_SAMPLES);
  for (auto _ : state) {
    // A decode counts as good only if it yields as many samples as were encoded, 960 for the short
    // frame.
    if (Voice_Decode(decoder, packet, bytes, out.data(), VOICE_DECODE_SAMPLES) != samples) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Voice_DestroyDecoder(decoder);
  Voice_DestroyEncoder(encoder);
  state.SetLabel(samples == VOICE_FRAME_SAMPLES ? "20 ms frame" : "60 ms batch");
}
BENCHMARK(BM_VoiceDecode)->Arg(VOICE_FRAME_SAMPLES)->Arg(VOICE_BATCH_SAMPLES);

}  // namespace
