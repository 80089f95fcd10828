// mkroq: a small writer of RoQ video files for tests, benchmarks, fuzz seeds and the
// sample game. It vector-quantises each frame against a codebook of its own (256
// two-by-two cells, up to 256 four-by-four cells), reuses blocks of the frames before
// through motion copies, and codes sound as 8-bit square-law differences. It keeps
// the two frame buffers a player keeps, so it knows exactly what a correct player
// shows for every frame it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkroq {

// One RGBA picture, rows from the top, four bytes a pixel.
struct picture_t {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct options_t {
  int32_t fps = 30;  // written into the header; 0 is written as is
  // Sound, 16-bit samples at 22050 Hz: mono, or left/right interleaved when stereo.
  std::vector<int16_t> sound;
  bool stereo = false;
  // Wraps each frame's codebook and frame chunks in one packet chunk.
  bool packets = false;
  // Largest motion searched, in pixels (0: no motion copies).
  int32_t motionRange = 4;
};

struct result_t {
  std::vector<uint8_t> file;
  // What a correct player shows after each frame.
  std::vector<picture_t> shown;
  // The sound a correct player queues, per sound chunk, as 16-bit samples.
  std::vector<std::vector<int16_t>> soundChunks;
};

// Sizes must be positive multiples of 16 with width x height at most 512 x 512.
// Throws std::invalid_argument on sizes it cannot code.
result_t WriteRoq(const std::vector<picture_t>& frames, const options_t& options);

// Frame `index` of a test film: a soft gradient with two squares that move a few
// pixels each frame and a band that changes colour.
picture_t TestPattern(int32_t width, int32_t height, int32_t index);
// A tone of `frames` mono samples (or stereo pairs) for the sound track.
std::vector<int16_t> TestTone(int32_t frames, bool stereo);

// The 8-byte header of a chunk, for tests that build broken files.
void AppendChunkHeader(std::vector<uint8_t>* out, uint16_t id, uint32_t size, uint16_t argument);

}  // namespace mkroq
