// The tools' picture writer read back by the renderer's image readers: TGA and PNG
// exactly, RGB and RGBA, top row first and without the reader's warnings; JPEG close
// to what was drawn; malformed pictures and unknown extensions refused with a reason.
#include <string>
#include <vector>

#include "picture_writer.h"
#include "shader_fixture.h"

namespace rendertest {
namespace {

// A picture whose every pixel differs from its neighbours: the rows' and columns'
// order and the channels' all show.
toolPicture_t pattern(int32_t width, int32_t height, int32_t channels) {
  // Red encodes the column, green the row, and blue falls along both: pixel (2, 1) becomes 32, 16,
  // 231, with alpha 64 + 2 + 4 = 70 when there are four channels. The casts would wrap from a side
  // of 17 on (16 * 16 = 256); the tests here stay at 5 or below.
  toolPicture_t p;
  p.width = width, p.height = height, p.channels = channels;
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      p.pixels.push_back(static_cast<uint8_t>(x * 16));
      p.pixels.push_back(static_cast<uint8_t>(y * 16));
      p.pixels.push_back(static_cast<uint8_t>(255 - x * 8 - y * 8));
      if (channels == 4) p.pixels.push_back(static_cast<uint8_t>(64 + x + y * 4));
    }
  }
  return p;
}

// A smooth picture JPEG keeps close to.
toolPicture_t gradient(int32_t side) {
  // The channels member keeps its type's default, so that default has to agree with the three
  // bytes pushed per pixel. At side 32 red runs from 40 to 102 and green from 90 to 121, so
  // nothing wraps and there are no sharp edges for JPEG to smear.
  toolPicture_t p;
  p.width = p.height = side;
  for (int32_t y = 0; y < side; y++) {
    for (int32_t x = 0; x < side; x++) {
      p.pixels.push_back(static_cast<uint8_t>(40 + x * 2));
      p.pixels.push_back(static_cast<uint8_t>(90 + y));
      p.pixels.push_back(static_cast<uint8_t>(160));
    }
  }
  return p;
}

class PictureWriter : public ShaderTest {
 protected:
  // The file's pixels as the renderer reads them (RGBA), and what reading printed.
  std::vector<uint8_t> readBack(const std::string& name, const std::vector<uint8_t>& bytes, int32_t* width,
                                int32_t* height, std::string* printed) {
    files.write(name, std::string(bytes.begin(), bytes.end()));
    restart();
    // A pointer still null after the load is how a refused picture is recognised. The result is
    // then empty, so callers must check the size before they index it.
    uint8_t* pixels = nullptr;
    *printed = PrintedBy([&] { R_LoadImageData(name.c_str(), &pixels, width, height); });
    if (pixels == nullptr) return {};
    // The reader's buffer is four bytes per pixel whatever the file held. It is copied before
    // Z_Free because the result has to outlive it.
    std::vector<uint8_t> out(pixels, pixels + static_cast<size_t>(*width) * *height * 4);
    ri.Z_Free(pixels);
    return out;
  }
};

TEST_F(PictureWriter, TgaAndPngReadBackExactly) {
  struct losslessCase_t {
    // Both lossless writers share one signature, so a plain function pointer lets the same loop
    // body check each of them.
    const char* name;
    int32_t channels;
    std::vector<uint8_t> (*write)(const toolPicture_t&, std::string*);
  };
  const losslessCase_t cases[] = {
      {"pictures/rgb.tga", 3, Picture_Tga},
      {"pictures/rgba.tga", 4, Picture_Tga},
      {"pictures/rgb.png", 3, Picture_Png},
      {"pictures/rgba.png", 4, Picture_Png},
  };
  for (const losslessCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Width and height differ so that a swapped size or a transposed picture cannot pass.
    const toolPicture_t drawn = pattern(5, 3, c.channels);
    std::string error;
    const std::vector<uint8_t> bytes = c.write(drawn, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    int32_t width = 0, height = 0;
    std::string printed;
    const std::vector<uint8_t> got = readBack(c.name, bytes, &width, &height, &printed);
    // These stop the test on a wrong size, because the loop below reads 15 * 4 = 60 bytes of the
    // result without further checks.
    ASSERT_EQ(width, 5);
    ASSERT_EQ(height, 3);
    EXPECT_EQ(printed, "") << "no warning about the rows' order or anything else";
    for (int32_t i = 0; i < 15; i++) {
      for (int32_t k = 0; k < 4; k++) {
        // The two buffers have different strides: pixel 7 of an RGB picture starts at byte 21 as
        // drawn and at byte 28 as read. A channel the file never had must come back as opaque,
        // 255.
        const uint8_t expected = k < c.channels ? drawn.pixels[i * c.channels + k] : 255;
        EXPECT_EQ(got[i * 4 + k], expected) << "pixel " << i << " channel " << k;
      }
    }
  }
}

TEST_F(PictureWriter, JpegReadsBackCloseAndDropsAlpha) {
  for (int32_t channels : {3, 4}) {
    SCOPED_TRACE(channels);
    toolPicture_t drawn = gradient(32);
    if (channels == 4) {
      toolPicture_t rgba = drawn;
      rgba.channels = 4;
      // The copy brought along the three-byte pixels; they must go before the four-byte ones are
      // appended, or the count would not match the size.
      rgba.pixels.clear();
      for (size_t i = 0; i < drawn.pixels.size(); i += 3) {
        rgba.pixels.insert(rgba.pixels.end(), &drawn.pixels[i], &drawn.pixels[i] + 3);
        // An alpha far from 255 makes it show in the check below if the writer let it through or
        // mixed it into a colour.
        rgba.pixels.push_back(7);
      }
      drawn = rgba;
    }
    std::string error;
    const std::vector<uint8_t> bytes = Picture_Jpeg(drawn, 95, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    int32_t width = 0, height = 0;
    std::string printed;
    const std::vector<uint8_t> got = readBack("pictures/smooth.jpg", bytes, &width, &height, &printed);
    ASSERT_EQ(width, 32);
    ASSERT_EQ(height, 32);
    EXPECT_EQ(printed, "");
    int32_t worst = 0;
    for (int32_t i = 0; i < 32 * 32; i++) {
      // The bytes are promoted to int before the subtraction, so a negative difference survives
      // until std::abs.
      for (int32_t k = 0; k < 3; k++) worst = std::max(worst, std::abs(got[i * 4 + k] - drawn.pixels[i * channels + k]));
      EXPECT_EQ(got[i * 4 + 3], 255);
    }
    // JPEG is lossy even at quality 95, so the worst single channel is bounded instead of compared
    // exactly.
    EXPECT_LE(worst, 8);
  }
}

TEST_F(PictureWriter, MalformedPicturesAndUnknownFormatsAreRefused) {
  struct refusalCase_t {
    const char* what;
    toolPicture_t picture;
    const char* reason;
  };
  // One byte is dropped, not a whole pixel: 47 remain of the 4 * 4 * 3 = 48 that the size calls
  // for.
  toolPicture_t short_ = pattern(4, 4, 3);
  short_.pixels.pop_back();
  toolPicture_t twoChannels = pattern(2, 2, 3);
  // The 12 bytes no longer match 2 * 2 * 2 = 8 either, yet the expected reason is the range, so
  // the writers must check ranges before the pixel count. The wide picture below relies on the
  // same order.
  twoChannels.channels = 2;
  toolPicture_t empty;
  toolPicture_t wide = pattern(1, 1, 3);
  // Sixteen bits end at 65535. The PNG and JPEG writers are held to the same limit as TGA.
  wide.width = 70000;
  const refusalCase_t cases[] = {
      {"a pixel short", short_, "pixel count does not match"},
      {"two channels", twoChannels, "out of range"},
      {"no size", empty, "out of range"},
      {"too wide for TGA's 16 bits", wide, "out of range"},
  };
  for (const refusalCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_TRUE(Picture_Tga(c.picture, &error).empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // Without clearing, the reason left by the previous writer could satisfy the next search.
    error.clear();
    EXPECT_TRUE(Picture_Png(c.picture, &error).empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    error.clear();
    EXPECT_TRUE(Picture_Jpeg(c.picture, 90, &error).empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  EXPECT_TRUE(Picture_Jpeg(pattern(2, 2, 3), 0, &error).empty());
  EXPECT_NE(error.find("quality"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(Picture_WriteFile(testing::TempDir() + "/picture.gif", pattern(2, 2, 3), &error));
  EXPECT_NE(error.find("'.gif'"), std::string::npos) << error;
  error.clear();
  // The extension is a known one, so the refusal has to come from opening the file: folders cannot
  // be created under /proc.
  EXPECT_FALSE(Picture_WriteFile("/proc/no/such/folder/picture.png", pattern(2, 2, 3), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
}  // namespace rendertest
