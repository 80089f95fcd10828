/*
 * Lays a song out in memory as the bytes of a module file, and builds a small song to feed it.
 * Write fills a 1084-byte header at fixed offsets, then appends the pattern cells and last the
 * sample bytes; readers find each part by its place, so that order must stay. EffectsSong fills a
 * module_t through the wave makers, NotePeriod and At, and a caller may alter the result before
 * passing it to Write.
 */
#include "modwriter/modwriter.h"

#include <algorithm>
#include <cstring>

namespace modwriter {

namespace {

constexpr uint16_t periods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                  428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                  214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

}  // namespace

// Cells lie row by row: row 8, channel 2 is index 34. Needs row 0-63 and channel 0-3.
cell_t& At(pattern_t& pattern, int row, int channel) { return pattern[static_cast<size_t>(row * 4 + channel)]; }

// Notes outside the table take its nearest end: 40 gives 113, as 35 does.
uint16_t NotePeriod(int note) { return periods[std::clamp(note, 0, 35)]; }

std::vector<uint8_t> Write(const module_t& m) {
  // 20 title bytes, 31 headers of 30, 2 single bytes, 128 order entries and 4 tag bytes make 1084;
  // the zero fill pads whatever is shorter.
  std::vector<uint8_t> out(1084, 0);
  std::memcpy(out.data(), m.title.data(), std::min<size_t>(m.title.size(), 20));
  for (size_t i = 0; i < 31 && i < m.samples.size(); ++i) {
    const sample_t& s = m.samples[i];
    const size_t h = 20 + 30 * i;
    std::memcpy(out.data() + h, s.name.data(), std::min<size_t>(s.name.size(), 22));
    put16(out, h + 22, static_cast<uint32_t>(s.data.size() / 2));
    out[h + 24] = s.finetune;
    out[h + 25] = s.volume;
    put16(out, h + 26, s.loopStart / 2);
    put16(out, h + 28, s.loopLength / 2);
  }
  // An override changes this byte alone; the order table still comes from m.order.
  out[950] = static_cast<uint8_t>(m.songLengthOverride >= 0 ? m.songLengthOverride : static_cast<int>(m.order.size()));
  out[951] = 127;
  std::copy_n(m.order.begin(), std::min<size_t>(m.order.size(), 128), out.begin() + 952);
  std::memcpy(out.data() + 1080, m.tag.data(), std::min<size_t>(m.tag.size(), 4));
  for (const pattern_t& p : m.patterns) {
    for (const cell_t& c : p) {
      // The sample number is split around the period: sample 17 (0x11) with period 856 (0x358)
      // gives 0x13, 0x58, then 0x1 above the effect.
      out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
      out.push_back(static_cast<uint8_t>(c.period));
      out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
      out.push_back(c.param);
    }
  }
  // The same bound as the header loop, so every stored length has its data.
  for (size_t i = 0; i < 31 && i < m.samples.size(); ++i)
    for (int8_t b : m.samples[i].data) out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::vector<int8_t> SquareWave(size_t length, size_t period, int8_t amplitude) {
  std::vector<int8_t> out(length);
  for (size_t i = 0; i < length; ++i)
    out[i] = (i % period) < period / 2 ? amplitude : static_cast<int8_t>(-amplitude);
  return out;
}

// The divisor is at least 1, so a length of 1 gives just -amplitude. With 200 and 90, index 100
// gives -90 + 18000 / 199 = 0.
std::vector<int8_t> Ramp(size_t length, int8_t amplitude) {
  std::vector<int8_t> out(length);
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<int8_t>(-amplitude + static_cast<int>(2 * amplitude * i / std::max<size_t>(length - 1, 1)));
  return out;
}

module_t EffectsSong() {
  module_t m;
  m.samples.push_back({"square", SquareWave(64, 16, 100), 0, 48, 0, 64});
  m.samples.push_back({"ramp", Ramp(200, 90), 3, 64, 0, 2});
  pattern_t p{};
  At(p, 0, 0) = {1, NotePeriod(12), 0x0, 0x00};
  At(p, 0, 1) = {2, NotePeriod(24), 0xF, 0x03};
  At(p, 1, 0) = {0, 0, 0x0, 0x37};
  At(p, 1, 1) = {0, 0, 0xA, 0x04};
  At(p, 2, 2) = {1, NotePeriod(5), 0x4, 0x48};
  At(p, 2, 3) = {2, NotePeriod(30), 0x1, 0x08};
  At(p, 3, 0) = {1, NotePeriod(20), 0x3, 0x10};
  At(p, 3, 2) = {0, 0, 0x7, 0x44};
  At(p, 4, 1) = {2, NotePeriod(17), 0x9, 0x00};
  At(p, 4, 3) = {0, 0, 0xE, 0x93};
  At(p, 5, 0) = {1, NotePeriod(10), 0xE, 0xD2};
  At(p, 5, 1) = {0, 0, 0xE, 0xC1};
  // E60 marks the loop start and E61 on the next row repeats from it once; both sit in channel 2
  // because loops are kept per channel.
  At(p, 6, 2) = {0, 0, 0xE, 0x60};
  At(p, 7, 2) = {0, 0, 0xE, 0x61};
  At(p, 8, 0) = {0, 0, 0xD, 0x00};
  m.patterns.push_back(p);
  pattern_t q{};
  At(q, 0, 3) = {2, NotePeriod(7), 0x2, 0x04};
  At(q, 1, 0) = {0, 0, 0xE, 0xE1};
  At(q, 2, 1) = {1, NotePeriod(15), 0x6, 0x20};
  // Jumps to order position 1, this same pattern, so playback stays in it.
  At(q, 3, 2) = {0, 0, 0xB, 0x01};
  m.patterns.push_back(q);
  m.order = {0, 1};
  return m;
}

}  // namespace modwriter
