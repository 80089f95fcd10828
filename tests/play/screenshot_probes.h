// Screenshots the programs wrote ("screenshot <name>": uncompressed 24-bit TGA) read
// back for pixel probes: rectangles in screen coordinates (top-left origin, the
// HUD's 640 x 480), counted by what their pixels look like.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane_test {

struct pixel_t {
  uint8_t r, g, b;
};

struct rect_t {
  int32_t x, y, width, height;
};

class Screenshot {
 public:
  // Empty (loaded() false) with why() saying what was wrong with the file.
  static Screenshot Read(const std::string& path);

  bool loaded() const { return !rgb_.empty(); }
  const std::string& why() const { return why_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // x from the left, y from the top.
  pixel_t at(int32_t x, int32_t y) const;

  // Pixels of the rectangle (clipped to the picture) that match.
  int32_t count(const rect_t& area, const std::function<bool(pixel_t)>& match) const;
  // Pixels of the rectangle whose channels differ from other's by more than
  // threshold in sum (other of the same size).
  int32_t differing(const Screenshot& other, const rect_t& area, int32_t threshold) const;
  // Distinct colours in the rectangle: one for a flat fill, many for a texture.
  int32_t colours(const rect_t& area) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> rgb_;  // rows top first, three bytes a pixel
  std::string why_;
};

// The byte count of a complete TGA screenshot of that size; the writer fills the
// file in one go, so a file of that size is finished.
int64_t ScreenshotBytes(int32_t width, int32_t height);

// Pixel kinds the probes look for.
bool Lit(pixel_t p);
bool NearWhite(pixel_t p);
// The HUD's crosshair colour (1, 0.78, 0.25): a warm, strong red and green over
// little blue.
bool Amber(pixel_t p);
// The court's dusk sky overhead: the far box's deep blue with the cloud layer's warm
// grey blended over it up to the clouds' thickest (three quarters), wherever the
// drifting clouds happen to be; ClearSky is the blue with no cloud to speak of.
bool DuskSky(pixel_t p);
bool ClearSky(pixel_t p);

}  // namespace corvane_test
