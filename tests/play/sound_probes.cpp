// Reading the clients' disk-driver sound files for the play tests' probes.
#include "sound_probes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

#include "core/kbyteorder.h"

namespace corvane_test {

// Reads the device settings from a client's printed text and measures loudness in the raw samples
// it wrote. SoundDevice keeps its defaults unless the whole block matches in order, and
// LoudestStretch cuts a byte range into back-to-back stretches and returns the highest root mean
// square among them.
soundDevice_t SoundDevice(const std::string& out) {
  soundDevice_t device;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(\n  Format:   (\S+)\n  Freq:     (\d+)\n  Samples:  \d+\n  Channels: (\d+)\n)"))) {
    device.format = m[1];
    device.rate = std::stoi(m[2]);
    device.channels = std::stoi(m[3]);
  }
  return device;
}

double LoudestStretch(const std::string& path, int64_t from, int64_t to, int32_t channels, int32_t stretchFrames) {
  if (channels <= 0 || stretchFrames <= 0 || from < 0 || to <= from) {
    return -1;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return -1;
  }
  const int64_t frameBytes = 2 * static_cast<int64_t>(channels);
  // With 2 channels and 1000 frames a stretch is 4000 bytes, and a from of 4002 rounds up to 4004.
  const int64_t stretchBytes = frameBytes * stretchFrames;
  // Stretches start on whole frames, counted from the start of the file.
  const int64_t start = (from + frameBytes - 1) / frameBytes * frameBytes;
  // Rounding up can push start past to; the quotient is then zero or negative and the part is
  // refused.
  const int64_t stretches = (to - start) / stretchBytes;
  if (stretches <= 0) {
    return -1;
  }
  in.seekg(start);
  std::vector<uint8_t> bytes(static_cast<size_t>(stretches * stretchBytes));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than asked for: only what was read counts.
  const int64_t got = in.gcount() / stretchBytes;
  if (got <= 0) {
    return -1;
  }
  double loudest = 0;
  for (int64_t s = 0; s < got; s++) {
    double sum = 0;
    for (int64_t i = 0; i < stretchBytes; i += 2) {
      int16_t stored = 0;
      std::memcpy(&stored, &bytes[static_cast<size_t>(s * stretchBytes + i)], 2);
      const double sample = K_ByteSwap16(stored);
      sum += sample * sample;
    }
    // Divides by the number of 16-bit samples, so a steady 1000 gives 1000. Silence gives 0,
    // distinct from the -1 of a failure.
    loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(stretchBytes / 2)));
  }
  return loudest;
}

}  // namespace corvane_test
