// soundkit: writes the sample game's sounds into a game directory as 16-bit WAV
// files, every one synthesised here: a shot for each weapon, the pickup, four
// footsteps, a door's start and stop, the two menu sounds, the short sound the
// sound system falls back on, and the levels' music loop (22050 Hz stereo, the
// rate the music is mixed at). The same call writes the same bytes on every host.
// May call soundgen.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "soundgen/soundgen.h"

namespace {

constexpr int32_t rate = 22050;
constexpr double twoPi = 6.283185307179586;

// A small generator of our own, so the noise is the same everywhere.
struct noise_t {
  uint32_t state;
  // -1 to 1.
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

using wave_t = std::vector<double>;

wave_t silence(double seconds) { return wave_t(static_cast<size_t>(seconds * rate), 0.0); }

// Linear attack, then an exponential fall with the given time constant.
double envelope(double t, double attack, double fall) {
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / fall);
}

// Noise through a one-pole low pass (brightness 0 dull to 1 raw), with an envelope.
wave_t burst(double seconds, double brightness, double attack, double fall, uint32_t seed) {
  wave_t w = silence(seconds);
  noise_t noise{seed};
  double low = 0;
  for (size_t i = 0; i < w.size(); i++) {
    const double t = static_cast<double>(i) / rate;
    low += brightness * (noise.next() - low);
    w[i] = low * envelope(t, attack, fall);
  }
  return w;
}

// A tone sliding from one pitch to another, with an envelope.
wave_t sweep(double seconds, double fromHz, double toHz, double attack, double fall) {
  wave_t w = silence(seconds);
  double phase = 0;
  for (size_t i = 0; i < w.size(); i++) {
    const double t = static_cast<double>(i) / rate;
    const double hz = fromHz + (toHz - fromHz) * t / seconds;
    phase += twoPi * hz / rate;
    w[i] = std::sin(phase) * envelope(t, attack, fall);
  }
  return w;
}

void mixInto(wave_t* into, const wave_t& add, double gain, double at = 0) {
  const size_t start = static_cast<size_t>(at * rate);
  if (into->size() < start + add.size()) into->resize(start + add.size(), 0.0);
  for (size_t i = 0; i < add.size(); i++) (*into)[start + i] += add[i] * gain;
}

// Scaled so the loudest sample is at peak, as 16-bit samples.
std::vector<int16_t> samples(const wave_t& w, double peak) {
  double top = 1e-9;
  for (const double v : w) top = std::max(top, std::fabs(v));
  std::vector<int16_t> out(w.size());
  for (size_t i = 0; i < w.size(); i++) out[i] = static_cast<int16_t>(std::lround(w[i] / top * peak * 32767.0));
  return out;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeMono(const std::filesystem::path& root, const std::string& name, const wave_t& w, double peak = 0.8) {
  soundgenWav_t header;
  header.channels = 1;
  header.rate = rate;
  writeFile(root / name, Soundgen_Wav(header, Soundgen_Pcm16(samples(w, peak))));
}

wave_t shot(double body, double crack, double fall, uint32_t seed) {
  wave_t w = burst(fall * 6, 0.9, 0.001, fall * 0.6, seed);
  mixInto(&w, sweep(fall * 6, crack, body, 0.001, fall), 0.7);
  return w;
}

// Four bars of a slow figure over a drone, made to loop: every voice ends where it
// started, so the joint is not heard.
std::vector<int16_t> musicLoop() {
  const double seconds = 8.0;
  const size_t frames = static_cast<size_t>(seconds * rate);
  wave_t left(frames, 0.0), right(frames, 0.0);
  const double notes[8] = {220.0, 261.63, 329.63, 293.66, 220.0, 196.0, 246.94, 261.63};
  for (size_t i = 0; i < frames; i++) {
    const double t = static_cast<double>(i) / rate;
    // The drone: whole cycles over the loop (110 Hz and a slow swell twice a loop).
    const double swell = 0.6 + 0.4 * std::sin(twoPi * t / 4.0);
    const double drone = std::sin(twoPi * 110.0 * t) * 0.3 * swell + std::sin(twoPi * 55.0 * t) * 0.2;
    const int32_t note = static_cast<int32_t>(t);
    const double into = t - note;
    const double pluck = std::sin(twoPi * notes[note % 8] * t) * std::exp(-into * 4.0) * 0.35;
    left[i] = drone + pluck * 0.8;
    right[i] = drone * 0.9 + pluck;
  }
  wave_t both(frames * 2);
  for (size_t i = 0; i < frames; i++) {
    both[2 * i] = left[i];
    both[2 * i + 1] = right[i];
  }
  return samples(both, 0.6);
}

void writeAll(const std::filesystem::path& root) {
  writeMono(root, "sound/weapons/nailer.wav", shot(180, 900, 0.05, 11));
  writeMono(root, "sound/weapons/riveter.wav", shot(420, 1600, 0.025, 12), 0.7);
  writeMono(root, "sound/weapons/harpoon.wav", shot(70, 500, 0.12, 13), 0.9);

  wave_t pickup = sweep(0.09, 660, 880, 0.002, 0.05);
  mixInto(&pickup, sweep(0.12, 990, 1320, 0.002, 0.06), 0.8, 0.07);
  writeMono(root, "sound/items/pickup.wav", pickup, 0.6);

  for (int32_t n = 0; n < 4; n++) {
    wave_t step = burst(0.12, 0.18 + 0.03 * n, 0.002, 0.02, 40u + static_cast<uint32_t>(n));
    mixInto(&step, sweep(0.06, 120.0 + 12.0 * n, 80.0, 0.001, 0.015), 0.5);
    writeMono(root, "sound/steps/step" + std::to_string(n + 1) + ".wav", step, 0.5);
  }

  wave_t doorStart = burst(0.6, 0.08, 0.08, 0.25, 21);
  mixInto(&doorStart, sweep(0.6, 90, 140, 0.08, 0.3), 0.6);
  writeMono(root, "sound/doors/start.wav", doorStart, 0.7);
  wave_t doorStop = burst(0.35, 0.3, 0.001, 0.06, 22);
  mixInto(&doorStop, sweep(0.35, 70, 50, 0.001, 0.08), 0.9);
  writeMono(root, "sound/doors/stop.wav", doorStop, 0.8);

  writeMono(root, "sound/menus/move.wav", sweep(0.05, 1200, 1200, 0.002, 0.015), 0.4);
  wave_t select = sweep(0.08, 880, 880, 0.002, 0.04);
  mixInto(&select, sweep(0.1, 1320, 1320, 0.002, 0.05), 1.0, 0.05);
  writeMono(root, "sound/menus/select.wav", select, 0.5);

  wave_t hit = sweep(0.1, 1500, 900, 0.001, 0.03);
  mixInto(&hit, burst(0.1, 0.7, 0.001, 0.01, 31), 0.4);
  writeMono(root, "sound/feedback/hit.wav", hit, 0.6);

  soundgenWav_t stereo;
  stereo.channels = 2;
  stereo.rate = rate;
  writeFile(root / "music/undertow.wav", Soundgen_Wav(stereo, Soundgen_Pcm16(musicLoop())));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: soundkit <game directory>\n");
    return 2;
  }
  try {
    writeAll(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soundkit: %s\n", e.what());
    return 1;
  }
  return 0;
}
