// The sound the clients wrote through SDL2's disk driver read back for the play
// tests: the device's format from what the client printed when it opened it, and
// how loud the loudest short stretch of a part of the file is.
#pragma once

#include <cstdint>
#include <string>

namespace corvane_test {

// What the client printed about the device it opened; rate 0 when it printed none.
struct soundDevice_t {
  int32_t rate = 0;
  int32_t channels = 0;
  std::string format;  // as printed, e.g. "AUDIO_S16LSB"
};
soundDevice_t SoundDevice(const std::string& out);

// The root mean square, over all channels, of the loudest stretch of stretchFrames
// whole frames between byte offsets from and to of a file of 16-bit little-endian
// samples with channels interleaved (a partial last frame or stretch is left out);
// -1 when the file cannot be read or the part holds no whole stretch.
double LoudestStretch(const std::string& path, int64_t from, int64_t to, int32_t channels, int32_t stretchFrames);

}  // namespace corvane_test
