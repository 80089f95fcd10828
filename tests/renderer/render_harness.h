// The render-test harness: pinned settings for a deterministic GL, pictures read back
// from the frame before it is swapped, pixel probes, and comparison with committed PNG
// reference pictures.
//
// Reference pictures live in tests/renderer/reference. They are compared exactly; with
// CORVANE_RENDER_TOLERANCE=n each channel may differ by up to n (for other Mesa
// versions). A failed comparison writes <name>_actual.png, <name>_expected.png and
// <name>_diff.png into the build's render_failures folder. A missing or changed
// reference is made only on request: CORVANE_RENDER_WRITE_REFERENCES=1 writes every
// compared picture as the new reference (look at them before committing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rendertest {

// RGBA, top row first.
struct picture_t {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* at(int32_t x, int32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

struct rgb_t {
  int32_t r, g, b;
  bool operator==(const rgb_t&) const = default;
};

// The environment for a software GL without a display; called before SDL starts video.
void PinEnvironment();

// The back buffer as it is now (call before the frame's swap), top row first; empty
// (no size) when no GL is bound.
picture_t ReadBack();
// One pixel of the back buffer, x from the left and y from the top; -1 in every
// channel when no GL is bound.
rgb_t Probe(int32_t x, int32_t y);

// Writes an RGBA picture as an 8-bit RGBA PNG; false when the file cannot be written.
bool WritePng(const std::string& path, const picture_t& picture);
// Reads a PNG written by WritePng (8-bit RGBA, filter 0); false with a reason otherwise.
bool ReadPng(const std::string& path, picture_t* picture, std::string* error);

// Empty when `actual` matches the reference `name`; otherwise what differs (and the
// failure pictures are written).
std::string CompareWithReference(const std::string& name, const picture_t& actual);

}  // namespace rendertest
