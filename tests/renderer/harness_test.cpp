// The render-test harness itself: the PNG writer and reader agree, and a comparison
// that fails says where and leaves the actual, expected and difference pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "render_harness.h"

namespace rendertest {
namespace {

// Red follows the column and green the row, so swapped or shifted pixels differ. Steps of 16 stay
// distinct up to 16 pixels a side, and beyond that the bytes wrap.
picture_t checker(int32_t width, int32_t height) {
  picture_t picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 16);
      p[1] = static_cast<uint8_t>(y * 16);
      p[2] = ((x ^ y) & 1) ? 200 : 10;
      p[3] = 255;
    }
  }
  return picture;
}

TEST(RenderHarness, PngRoundTrip) {
  const std::string path = std::string(CORVANE_RENDER_FAILURE_DIR) + "/../harness_round_trip.png";
  // Unequal odd sides would show a mix-up of width and height or a padded row.
  const picture_t written = checker(13, 7);
  ASSERT_TRUE(WritePng(path, written));
  picture_t read;
  std::string error;
  ASSERT_TRUE(ReadPng(path, &read, &error)) << error;
  EXPECT_EQ(read.width, 13);
  EXPECT_EQ(read.height, 7);
  EXPECT_EQ(read.rgba, written.rgba);
  std::filesystem::remove(path);
  // With the file removed the reader has to return false.
  EXPECT_FALSE(ReadPng(path, &read, &error));
}

TEST(RenderHarness, AFailedComparisonWritesItsPictures) {
  const char* writing = std::getenv("CORVANE_RENDER_WRITE_REFERENCES");
  if (writing != nullptr && std::string(writing) == "1") {
    GTEST_SKIP() << "references are being written";
  }
  const std::string reference = std::string(CORVANE_RENDER_REFERENCE_DIR) + "/harness_probe.png";
  ASSERT_TRUE(WritePng(reference, checker(8, 8)));
  picture_t changed = checker(8, 8);
  // Adds 3 to the green byte of the pixel at x 5, y 3, which goes from 48 to 51. The message must
  // name this place and amount.
  changed.rgba[(3 * 8 + 5) * 4 + 1] += 3;
  EXPECT_EQ(CompareWithReference("harness_probe", checker(8, 8)), "");
  const std::string message = CompareWithReference("harness_probe", changed);
  EXPECT_NE(message.find("1 pixels of harness_probe differ by more than 0 (largest difference 3, first at 5,3)"),
            std::string::npos)
      << message;
  const std::string failures = CORVANE_RENDER_FAILURE_DIR;
  for (const char* suffix : {"_actual.png", "_expected.png", "_diff.png"}) {
    EXPECT_TRUE(std::filesystem::exists(failures + "/harness_probe" + suffix)) << suffix;
    std::filesystem::remove(failures + "/harness_probe" + suffix);
  }
  // The tolerance equals the difference, so this also shows that the limit itself still passes.
  setenv("CORVANE_RENDER_TOLERANCE", "3", 1);
  EXPECT_EQ(CompareWithReference("harness_probe", changed), "") << "within the tolerance";
  // The variable belongs to the whole process, and left set it would loosen the comparisons of
  // later tests.
  unsetenv("CORVANE_RENDER_TOLERANCE");
  std::filesystem::remove(reference);
}

}  // namespace
}  // namespace rendertest
