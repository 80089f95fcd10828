// Reading the engine's TGA screenshots for the play tests' probes.
#include "screenshot_probes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "core/kbyteorder.h"

namespace corvane_test {

namespace {

// Loads a TGA file into top-first RGB rows and measures rectangles of them. Read fills the pixels
// only once the header and length checks pass, so a failed read returns no pixels and a reason.
// count and differing clip their rectangle to the picture before calling at(), which checks
// nothing itself, and colours reuses that walk through count. The colour tests at the end are
// predicates that fit count; the two sky ones measure how far a pixel lies from a straight line
// between two colours.
constexpr int32_t HEADER_BYTES = 18;

// The cast through uint16_t keeps large sizes positive: a stored 0x8000 comes back as 32768, not
// -32768. memcpy avoids reading a 16-bit value through a pointer that may not be aligned for it.
int32_t littleShort(const uint8_t* bytes) {
  int16_t value = 0;
  std::memcpy(&value, bytes, 2);
  return static_cast<uint16_t>(K_ByteSwap16(value));
}

}  // namespace

// Assumes no image id after the header. For example, 640 x 480 gives 18 + 921600 = 921618 bytes.
int64_t ScreenshotBytes(int32_t width, int32_t height) {
  return HEADER_BYTES + static_cast<int64_t>(width) * height * 3;
}

Screenshot Screenshot::Read(const std::string& path) {
  Screenshot shot;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    shot.why_ = "cannot open " + path;
    return shot;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < HEADER_BYTES) {
    shot.why_ = path + " is shorter than a TGA header";
    return shot;
  }
  // The optional id sits between header and pixels, so its length shifts where the pixels start.
  const uint8_t idLength = bytes[0];
  const int32_t width = littleShort(&bytes[12]);
  const int32_t height = littleShort(&bytes[14]);
  if (bytes[2] != 2 || bytes[16] != 24 || bytes[1] != 0) {
    shot.why_ = path + " is not an uncompressed 24-bit TGA";
    return shot;
  }
  // Computed in 64 bits, since two 16-bit sizes times three can overflow 32. Bytes beyond this
  // length are accepted and ignored.
  const int64_t need = HEADER_BYTES + idLength + static_cast<int64_t>(width) * height * 3;
  if (width <= 0 || height <= 0 || static_cast<int64_t>(bytes.size()) < need) {
    shot.why_ = path + " is truncated or has no pixels";
    return shot;
  }
  // Rows are stored bottom first unless the descriptor's top-origin bit is set.
  const bool topFirst = (bytes[17] & 0x20) != 0;
  shot.width_ = width;
  shot.height_ = height;
  shot.rgb_.resize(static_cast<size_t>(width) * height * 3);
  const uint8_t* pixels = bytes.data() + HEADER_BYTES + idLength;
  for (int32_t row = 0; row < height; row++) {
    // In a 480-row file stored bottom first, output row 0 comes from stored row 479.
    const uint8_t* from = pixels + static_cast<size_t>(topFirst ? row : height - 1 - row) * width * 3;
    uint8_t* to = shot.rgb_.data() + static_cast<size_t>(row) * width * 3;
    for (int32_t x = 0; x < width; x++) {
      // Stored blue, green, red.
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
  }
  return shot;
}

// The caller must keep x and y inside the picture: x equal to the width would land on the next
// row's first pixel.
pixel_t Screenshot::at(int32_t x, int32_t y) const {
  const uint8_t* p = rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
  return {p[0], p[1], p[2]};
}

// An area with x -5 and width 20 covers columns 0 to 14; one wholly outside the picture gives 0.
int32_t Screenshot::count(const rect_t& area, const std::function<bool(pixel_t)>& match) const {
  int32_t found = 0;
  for (int32_t y = std::max(area.y, 0); y < std::min(area.y + area.height, height_); y++) {
    for (int32_t x = std::max(area.x, 0); x < std::min(area.x + area.width, width_); x++) {
      found += match(at(x, y)) ? 1 : 0;
    }
  }
  return found;
}

// -1 tells a size mismatch from 0, which means no pixel differed enough. A sum equal to the
// threshold does not count.
int32_t Screenshot::differing(const Screenshot& other, const rect_t& area, int32_t threshold) const {
  if (other.width_ != width_ || other.height_ != height_) {
    return -1;
  }
  int32_t found = 0;
  for (int32_t y = std::max(area.y, 0); y < std::min(area.y + area.height, height_); y++) {
    for (int32_t x = std::max(area.x, 0); x < std::min(area.x + area.width, width_); x++) {
      const pixel_t a = at(x, y);
      const pixel_t b = other.at(x, y);
      const int32_t sum = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      found += sum > threshold ? 1 : 0;
    }
  }
  return found;
}

// Borrows count for its clipped walk: the lambda packs each colour into one integer for the set
// and returns false, as the tally is not used.
int32_t Screenshot::colours(const rect_t& area) const {
  std::set<uint32_t> seen;
  count(area, [&seen](pixel_t p) {
    seen.insert(static_cast<uint32_t>(p.r) << 16 | static_cast<uint32_t>(p.g) << 8 | p.b);
    return false;
  });
  return static_cast<int32_t>(seen.size());
}

bool Lit(pixel_t p) { return std::max({p.r, p.g, p.b}) > 24; }
bool NearWhite(pixel_t p) { return p.r > 200 && p.g > 200 && p.b > 200; }
bool Amber(pixel_t p) { return p.r > 180 && p.g > 120 && p.g < 235 && p.b < 120 && p.r > p.g; }

namespace {

// The far box's colour overhead and the thickest cloud over it.
constexpr float ZENITH[3] = {34, 52, 112};
// A quarter of the clear blue shows through, giving about (182, 174, 168).
constexpr float THICKEST[3] = {0.25f * 34 + 0.75f * 231, 0.25f * 52 + 0.75f * 215, 0.25f * 112 + 0.75f * 186};

// How far along the blend from the clear blue to the thickest cloud p is (0 to 1),
// and how far off that line in colour.
void onBlend(pixel_t p, float* along, float* off) {
  const float c[3] = {static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b)};
  float dot = 0, length = 0;
  for (int32_t i = 0; i < 3; i++) {
    dot += (c[i] - ZENITH[i]) * (THICKEST[i] - ZENITH[i]);
    length += (THICKEST[i] - ZENITH[i]) * (THICKEST[i] - ZENITH[i]);
  }
  // Projects the colour onto the line. The clamp makes colours beyond either end measure their
  // distance to that end, so black is about 128 away from the blue and not a match.
  const float t = std::clamp(dot / length, 0.0f, 1.0f);
  float distance = 0;
  for (int32_t i = 0; i < 3; i++) {
    const float d = c[i] - (ZENITH[i] + t * (THICKEST[i] - ZENITH[i]));
    distance += d * d;
  }
  *along = t;
  *off = std::sqrt(distance);
}

}  // namespace

// The box's grain and the texture filtering stray a little from the blend.
constexpr float STRAY = 12;

bool DuskSky(pixel_t p) {
  float along = 0, off = 0;
  onBlend(p, &along, &off);
  return off < STRAY;
}

// 0.15 of the way along the blend is about (56, 70, 120), the cloudiest colour still taken as
// clear.
bool ClearSky(pixel_t p) {
  float along = 0, off = 0;
  onBlend(p, &along, &off);
  return off < STRAY && along < 0.15f;
}

}  // namespace corvane_test
