// Writes module music files in the four-channel, 31-sample "M.K." layout: a title, 31
// sample headers, the order table, the patterns (64 rows of 4 cells) and the sample
// data, every 16-bit field big-endian, sample lengths and loops in 16-bit words.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modwriter {

struct sample_t {
  std::string name;
  std::vector<int8_t> data;  // an even number of bytes (a word count is stored)
  uint8_t finetune = 0;
  uint8_t volume = 64;
  uint32_t loopStart = 0;   // bytes
  uint32_t loopLength = 2;  // bytes; 2 means no loop
};

struct cell_t {
  uint8_t sample = 0;  // 1-31, 0 none
  uint16_t period = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

using pattern_t = std::array<cell_t, 64 * 4>;

struct module_t {
  std::string title = "corvane test song";
  std::vector<sample_t> samples;  // at most 31; the rest are written empty
  std::vector<uint8_t> order;     // the song's positions; the table is padded with 0
  std::vector<pattern_t> patterns;
  std::string tag = "M.K.";
  int songLengthOverride = -1;  // write this song length instead of order.size()
};

cell_t& At(pattern_t& pattern, int row, int channel);
// The period of a note, 0 (C-1) to 35 (B-3), finetune 0.
uint16_t NotePeriod(int note);

std::vector<uint8_t> Write(const module_t& module);

// Small samples: a square wave of the period (in bytes) and amplitude, and a ramp
// from -amplitude to +amplitude over the length.
std::vector<int8_t> SquareWave(size_t length, size_t period, int8_t amplitude);
std::vector<int8_t> Ramp(size_t length, int8_t amplitude);

// A module of a few rows that uses many effects (the seeds' and tests' base).
module_t EffectsSong();

}  // namespace modwriter
