// The JPEG writer against a decoder that is not ours: pictures compressed here are read
// back by Pillow (Debian's python3-pil) and compared pixel for pixel within the loss of
// the format; the row order and gaps, the chroma sampling by quality, a buffer too
// small, a picture libjpeg refuses and the file writer's second, larger try. The host
// table is the test's own; no GL context is needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "renderer_internal.h"

namespace {

std::string printed;
std::vector<std::pair<std::string, std::string>> written;

void print(int32_t level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printed += (level == PRINT_WARNING ? "^3" : "") + std::string(text);
}
void* tempAlloc(int32_t size) { return std::malloc(static_cast<size_t>(size)); }
void tempFree(void* block) { std::free(block); }
void writeFile(const char* name, const void* buffer, int32_t length) {
  written.emplace_back(name, std::string(static_cast<const char*>(buffer), static_cast<size_t>(length)));
}

// A decoded picture: RGB, top row first.
struct decoded_t {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::string error;
};

decoded_t decodeWithPillow(const std::string& jpeg) {
  decoded_t out;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("corvane_jpeg_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.jpg").string();
  const std::string raw = (dir / "out.rgb").string();
  std::ofstream(in, std::ios::binary) << jpeg;
  const std::string command = std::string(CORVANE_SYSTEM_PYTHON_PATH) +
                              " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                              "im.load(); open(sys.argv[2], \"wb\").write(b\"%d %d \" % im.size + "
                              "im.convert(\"RGB\").tobytes())' " +
                              in + " " + raw + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    out.error = "Pillow could not read the file";
    return out;
  }
  std::ifstream file(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  int consumed = 0;
  if (std::sscanf(bytes.c_str(), "%d %d %n", &out.width, &out.height, &consumed) != 2) {
    out.error = "no size";
    return out;
  }
  out.rgb.assign(bytes.begin() + consumed, bytes.end());
  if (out.rgb.size() != static_cast<size_t>(out.width) * out.height * 3) {
    out.error = "short pixel data";
  }
  return out;
}

// A picture as glReadPixels leaves it: bottom row first, rows rowGap bytes apart
// beyond their pixels, the gaps filled with noise that must not show.
struct source_t {
  int32_t width, height, rowGap;
  std::vector<uint8_t> bytes;
  // The colour of (x, y) counted from the top.
  static void colour(int32_t x, int32_t y, uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(40 + x * 6);
    out[1] = static_cast<uint8_t>(30 + y * 9);
    out[2] = static_cast<uint8_t>(200 - x * 2 - y * 3);
  }
};

source_t smoothPicture(int32_t width, int32_t height, int32_t rowGap) {
  source_t s{width, height, rowGap, {}};
  const size_t stride = static_cast<size_t>(width) * 3 + rowGap;
  s.bytes.resize(stride * height);
  uint32_t seed = 12345;
  for (uint8_t& b : s.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  for (int32_t y = 0; y < height; y++) {
    uint8_t* row = s.bytes.data() + static_cast<size_t>(height - 1 - y) * stride;
    for (int32_t x = 0; x < width; x++) {
      source_t::colour(x, y, row + x * 3);
    }
  }
  return s;
}

// The sampling byte of the first component in the frame header (0x22 is 2 x 2).
int32_t firstComponentSampling(const std::string& jpeg) {
  for (size_t i = 0; i + 11 < jpeg.size(); i++) {
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && static_cast<uint8_t>(jpeg[i + 1]) == 0xC0) {
      return static_cast<uint8_t>(jpeg[i + 11]);
    }
  }
  return -1;
}

class JpegWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = ri;
    ri.PrintAtLevel = print;
    ri.Hunk_AllocateTempMemory = tempAlloc;
    ri.Hunk_FreeTempMemory = tempFree;
    ri.FS_WriteFile = writeFile;
    printed.clear();
    written.clear();
  }
  void TearDown() override { ri = saved; }

  std::string compress(const source_t& s, int32_t quality, int32_t bufferSize = 0) {
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize ? bufferSize : s.width * s.height * 3 + 1024) + 64,
                                0xA5);
    const int32_t size = static_cast<int32_t>(buffer.size()) - 64;
    const int32_t n = R_CompressJPEG(buffer.data(), size, quality, s.width, s.height, s.bytes.data(), s.rowGap);
    for (size_t i = static_cast<size_t>(size); i < buffer.size(); i++) {
      EXPECT_EQ(buffer[i], 0xA5) << "written past the buffer at " << i;
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }

  refHost_t saved{};
};

TEST_F(JpegWriter, AnotherDecoderReadsTheRowsTopFirst) {
  struct pictureCase_t {
    int32_t width, height, rowGap, quality;
  };
  const pictureCase_t cases[] = {{24, 16, 0, 95}, {3, 5, 2, 90}, {17, 9, 3, 85}, {1, 1, 0, 75}};
  for (const pictureCase_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " gap " << c.rowGap << " q" << c.quality);
    const source_t s = smoothPicture(c.width, c.height, c.rowGap);
    const std::string jpeg = compress(s, c.quality);
    ASSERT_GT(jpeg.size(), 100u);
    const decoded_t d = decodeWithPillow(jpeg);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    int32_t worst = 0;
    for (int32_t y = 0; y < c.height; y++) {
      for (int32_t x = 0; x < c.width; x++) {
        uint8_t want[3];
        source_t::colour(x, y, want);
        for (int32_t k = 0; k < 3; k++) {
          worst = std::max(worst, std::abs(d.rgb[(static_cast<size_t>(y) * c.width + x) * 3 + k] - want[k]));
        }
      }
    }
    EXPECT_LE(worst, 10) << "a smooth picture stays within the format's loss";
  }
  EXPECT_EQ(printed, "");
}

TEST_F(JpegWriter, ChromaIsKeptWholeAboveQuality84) {
  const source_t s = smoothPicture(16, 16, 0);
  EXPECT_EQ(firstComponentSampling(compress(s, 84)), 0x22);
  EXPECT_EQ(firstComponentSampling(compress(s, 85)), 0x11);
  EXPECT_EQ(firstComponentSampling(compress(s, 100)), 0x11);
}

TEST_F(JpegWriter, FailuresReturnNothing) {
  const source_t s = smoothPicture(16, 16, 0);
  EXPECT_EQ(compress(s, 90, 200), "");
  EXPECT_EQ(printed, "^3Output buffer for encoded JPEG image has insufficient size of 200 bytes\n");
  printed.clear();
  // Wider than the format allows: libjpeg's own error, one line.
  std::vector<uint8_t> wide(70000 * 3);
  std::vector<uint8_t> out(4096);
  EXPECT_EQ(R_CompressJPEG(out.data(), 4096, 90, 70000, 1, wide.data(), 0), 0);
  EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_EQ(printed.find('\n'), printed.size() - 1);
  EXPECT_EQ(R_CompressJPEG(out.data(), 4096, 90, 0, 1, wide.data(), 0), 0);
  EXPECT_EQ(R_CompressJPEG(out.data(), 4096, 90, 1, 1, nullptr, 0), 0);
}

TEST_F(JpegWriter, FileWriterTriesALargerBufferForNoise) {
  // Noise at the highest quality needs more than 3 bytes a pixel.
  source_t s{64, 64, 0, std::vector<uint8_t>(64 * 64 * 3)};
  uint32_t seed = 99;
  for (uint8_t& b : s.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  R_WriteJPEGFile("screenshots/noise.jpg", 100, 64, 64, s.bytes.data(), 0);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].first, "screenshots/noise.jpg");
  EXPECT_GT(written[0].second.size(), 64u * 64 * 3 + 1024) << "larger than the first buffer";
  EXPECT_NE(printed.find("insufficient size"), std::string::npos);
  const decoded_t d = decodeWithPillow(written[0].second);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.width, 64);
  // A smooth picture fits the first time and says nothing.
  printed.clear();
  written.clear();
  const source_t smooth = smoothPicture(32, 8, 1);
  R_WriteJPEGFile("screenshots/smooth.jpg", 90, 32, 8, smooth.bytes.data(), 1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(decodeWithPillow(written[0].second).height, 8);
}

}  // namespace
