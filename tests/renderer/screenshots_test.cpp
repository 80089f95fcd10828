// Screenshots, level shots and video frames read back from a real frame buffer: the
// console commands and their numbering against files said to exist, the TGA layout,
// the level shot's box average, JPEG shots and the video recorder's raw and motion-JPEG
// frames. The file, existence and recorder slots of the host table are the test's own.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "render_fixture.h"

namespace rendertest {

namespace {

// The three slot functions below put everything the renderer hands out into one shared record,
// shotFiles, so no test touches the disk. SetUp empties that record, resets the numbering,
// installs the slots and paints a frame of two colours whose pixels the tests can predict. A test
// then gives a console command or queues a capture, flushes, and looks at what was recorded. Which
// files exist is decided by the test alone: it fills the existing set beforehand, and a written
// file is not added to it.
struct shotFiles_t {
  std::vector<std::pair<std::string, std::string>> written;
  std::set<std::string> existing;
  std::vector<std::string> asked;
  std::vector<std::string> frames;
};
shotFiles_t shotFiles;

// Copies exactly the given length, so zero bytes in the picture are kept and the record does not
// depend on the caller's buffer afterwards.
void writeFile(const char* name, const void* buffer, int32_t length) {
  shotFiles.written.emplace_back(name, std::string(static_cast<const char*>(buffer), static_cast<size_t>(length)));
}
// Notes each name asked for, in order, so a test can tell where a search for a free number began
// as well as where it ended.
int32_t homeFileExists(const char* name) {
  shotFiles.asked.emplace_back(name);
  return shotFiles.existing.count(name) ? 1 : 0;
}
void recordVideoFrame(const uint8_t* buffer, int32_t bytes) {
  shotFiles.frames.emplace_back(reinterpret_cast<const char*>(buffer), static_cast<size_t>(bytes));
}

class RendererScreenshots : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // The record, the screenshot counters and the level shot name are globals that would carry
    // over from the test before; expected names such as shot0000 hold only from a clean start.
    shotFiles = shotFiles_t{};
    R_ResetScreenshotCountersForTests();
    R_SetLevelShotName("");
    ri.FS_WriteFile = writeFile;
    ri.FS_HomeFileExists = homeFileExists;
    ri.RecordVideoFrame = recordVideoFrame;
    paint();
  }

  // Red everywhere, a blue block of 9 x 10 pixels in the bottom left corner.
  static void paint() {
    kglEnable(GL_SCISSOR_TEST);
    kglScissor(0, 0, 320, 240);
    kglClearColor(1, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    // A clear obeys the scissor box, so this second one colours only columns 0 to 8 and rows 0 to
    // 9, counted from the bottom left. The box is opened to the full window again afterwards, or
    // later drawing would be clipped to the block.
    kglScissor(0, 0, 9, 10);
    kglClearColor(0, 0, 1, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    kglScissor(0, 0, 320, 240);
  }

  // The flush stays inside PrintedBy so that lines printed while the queued work runs are caught
  // together with those of the command itself.
  static std::string run(const char* command) {
    return PrintedBy([&] {
      Cbuf_ExecuteText(EXEC_NOW, command);
      flush();
    });
  }

  // The expectation does not stop the test, so with nothing written a static empty string gives
  // the reference something to point at. Otherwise the reference is into the written list and
  // holds only until another file is recorded.
  static const std::string& onlyFile() {
    EXPECT_EQ(shotFiles.written.size(), 1u);
    static const std::string none;
    return shotFiles.written.empty() ? none : shotFiles.written.back().second;
  }

  // Blue, green, red of TGA pixel (x, y) counted from the bottom.
  static rgb_t tgaPixel(const std::string& tga, int32_t width, int32_t x, int32_t y) {
    // Skips the 18 header bytes and counts rows without padding: in a picture 10 wide, pixel (9,
    // 1) starts at 18 + 19 * 3 = 75. The bytes are returned in file order, so a blue pixel
    // compares equal to {255, 0, 0}.
    const auto* p = reinterpret_cast<const uint8_t*>(tga.data()) + 18 + (static_cast<size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

TEST_F(RendererScreenshots, TgaLayout) {
  EXPECT_EQ(run("screenshot"), "Wrote screenshots/shot0000.tga\n");
  ASSERT_EQ(shotFiles.written.size(), 1u);
  EXPECT_EQ(shotFiles.written[0].first, "screenshots/shot0000.tga");
  const std::string& tga = onlyFile();
  ASSERT_EQ(tga.size(), 320u * 240 * 3 + 18);
  // Type 2 is uncompressed true colour; the sizes are little-endian, 0x0140 = 320 and 0x00F0 =
  // 240, followed by 24 bits a pixel.
  const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x01, 0xF0, 0x00, 24, 0};
  EXPECT_EQ(std::memcmp(tga.data(), header, 18), 0);
  EXPECT_EQ(tgaPixel(tga, 320, 0, 0), (rgb_t{255, 0, 0})) << "bottom row first, blue first";
  EXPECT_EQ(tgaPixel(tga, 320, 8, 9), (rgb_t{255, 0, 0}));
  EXPECT_EQ(tgaPixel(tga, 320, 9, 0), (rgb_t{0, 0, 255}));
  EXPECT_EQ(tgaPixel(tga, 320, 319, 239), (rgb_t{0, 0, 255}));
}

TEST_F(RendererScreenshots, PaddedRowsAreClosedUp) {
  // 10 pixels are 30 bytes, read back in rows of 32: the file has none of the gap.
  ASSERT_TRUE(R_QueueScreenshot(0, 0, 10, 3, "screenshots/narrow.tga", 0));
  flush();
  const std::string& tga = onlyFile();
  ASSERT_EQ(tga.size(), 10u * 3 * 3 + 18);
  // Every row is checked because a gap left in would shift row y by 2 * y bytes, which the bottom
  // row alone could not show.
  for (int32_t y = 0; y < 3; y++) {
    EXPECT_EQ(tgaPixel(tga, 10, 8, y), (rgb_t{255, 0, 0})) << y;
    EXPECT_EQ(tgaPixel(tga, 10, 9, y), (rgb_t{0, 0, 255})) << y;
  }
}

TEST_F(RendererScreenshots, NumberingNamesAndSilence) {
  for (int32_t i = 0; i < 5; i++) {
    shotFiles.existing.insert("screenshots/shot000" + std::to_string(i) + ".tga");
  }
  EXPECT_EQ(run("screenshot"), "Wrote screenshots/shot0005.tga\n");
  shotFiles.asked.clear();
  // The word silent is not taken as a file name: the shot is still numbered, and only the message
  // is dropped.
  EXPECT_EQ(run("screenshot silent"), "");
  EXPECT_EQ(shotFiles.asked, std::vector<std::string>{"screenshots/shot0006.tga"}) << "the search goes on from 6";
  EXPECT_EQ(run("screenshot mypic"), "Wrote screenshots/mypic.tga\n");
  EXPECT_EQ(run("screenshotJPEG mypic"), "Wrote screenshots/mypic.jpg\n");
  EXPECT_EQ(run("screenshotJPEG"), "Wrote screenshots/shot0000.jpg\n") << "a counter of its own";
  ASSERT_EQ(shotFiles.written.size(), 5u);
  EXPECT_EQ(shotFiles.written[1].first, "screenshots/shot0006.tga");
  EXPECT_EQ(shotFiles.written[2].first, "screenshots/mypic.tga");
  EXPECT_EQ(shotFiles.written[3].first, "screenshots/mypic.jpg");
  const std::string& jpeg = shotFiles.written[3].second;
  ASSERT_GT(jpeg.size(), 4u);
  // A JPEG stream opens with FF D8 and closes with FF D9, so finding both at the ends shows that
  // the recorded length fits the stream.
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
  // The counters survive a renderer restart.
  PrintedBy([&] { api->RE_Shutdown(0); });
  start();
  ri.FS_WriteFile = writeFile;
  ri.FS_HomeFileExists = homeFileExists;
  // Only 0 to 4 are said to exist, so a counter that had been reset would have stopped at 5 again.
  EXPECT_EQ(run("screenshot"), "Wrote screenshots/shot0007.tga\n");
}

TEST_F(RendererScreenshots, HardwareGammaIsAppliedToTheFile) {
  // With the screen's gamma in hardware the frame buffer holds the values before it, so
  // the picture goes through the same table to look as the screen did.
  const int32_t savedGamma = glConfig.hardwareGamma;
  const lightTables_t savedTables = lightTables;
  glConfig.hardwareGamma = 1;
  for (int32_t i = 0; i < 256; i++) {
    // Halving makes the table's effect plain: 255 becomes 127 and 0 stays 0.
    lightTables.gamma[i] = static_cast<uint8_t>(i / 2);
  }
  ASSERT_TRUE(R_QueueScreenshot(0, 0, 10, 2, "screenshots/gamma.tga", 0));
  std::vector<uint8_t> capture(32 * 2 + 16), encode(32 * 2);
  api->RE_CaptureVideoFrame(10, 2, capture.data(), encode.data(), 0);
  flush();
  // Restored only after the flush, so that the halved table is still in place when the queued shot
  // and video frame are carried out.
  glConfig.hardwareGamma = savedGamma;
  lightTables = savedTables;
  EXPECT_EQ(tgaPixel(onlyFile(), 10, 0, 0), (rgb_t{127, 0, 0}));
  EXPECT_EQ(tgaPixel(onlyFile(), 10, 9, 1), (rgb_t{0, 0, 127}));
  ASSERT_EQ(shotFiles.frames.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(shotFiles.frames[0][0]), 127);
}

TEST_F(RendererScreenshots, NamesOfNumbers) {
  struct nameCase_t {
    int32_t n;
    const char* tga;
    const char* jpeg;
  };
  // Numbers outside 0 to 9999, on either side, give the name of 9999.
  const nameCase_t cases[] = {{0, "screenshots/shot0000.tga", "screenshots/shot0000.jpg"},
                              {42, "screenshots/shot0042.tga", "screenshots/shot0042.jpg"},
                              {9999, "screenshots/shot9999.tga", "screenshots/shot9999.jpg"},
                              {10000, "screenshots/shot9999.tga", "screenshots/shot9999.jpg"},
                              {-1, "screenshots/shot9999.tga", "screenshots/shot9999.jpg"}};
  for (const nameCase_t& c : cases) {
    char name[1024];
    R_ScreenshotNameTGA(c.n, name);
    EXPECT_STREQ(name, c.tga);
    R_ScreenshotNameJPEG(c.n, name);
    EXPECT_STREQ(name, c.jpeg);
  }
}

TEST_F(RendererScreenshots, TgaNumbersEndOneBeforeJpegNumbers) {
  // Leaves 9999 free in both formats: the TGA search gives up without trying it, while the JPEG
  // search still takes it.
  for (int32_t i = 0; i <= 9998; i++) {
    char name[1024];
    R_ScreenshotNameTGA(i, name);
    shotFiles.existing.insert(name);
    R_ScreenshotNameJPEG(i, name);
    shotFiles.existing.insert(name);
  }
  EXPECT_EQ(run("screenshot"), "ScreenShot: Couldn't create a file\n");
  EXPECT_EQ(run("screenshotJPEG"), "Wrote screenshots/shot9999.jpg\n");
  shotFiles.existing.insert("screenshots/shot9999.jpg");
  EXPECT_EQ(run("screenshotJPEG"), "ScreenShot: Couldn't create a file\n");
  EXPECT_EQ(shotFiles.written.size(), 1u);
}

// Both commands run before the flush, so two shots are pending at once; a single shared name
// buffer would give both files the second name.
TEST_F(RendererScreenshots, TwoShotsInOneFrameKeepTheirNames) {
  PrintedBy([] {
    Cbuf_ExecuteText(EXEC_NOW, "screenshot first");
    Cbuf_ExecuteText(EXEC_NOW, "screenshot second");
  });
  flush();
  ASSERT_EQ(shotFiles.written.size(), 2u);
  EXPECT_EQ(shotFiles.written[0].first, "screenshots/first.tga");
  EXPECT_EQ(shotFiles.written[1].first, "screenshots/second.tga");
}

TEST_F(RendererScreenshots, LevelShotAveragesBlocks) {
  EXPECT_EQ(run("screenshot levelshot"), "^3WARNING: no world loaded for a level shot\n");
  EXPECT_TRUE(shotFiles.written.empty());
  R_SetLevelShotName("testmap");
  EXPECT_EQ(run("screenshot levelshot"), "Wrote levelshots/testmap.tga\n");
  ASSERT_EQ(shotFiles.written.size(), 1u);
  EXPECT_EQ(shotFiles.written[0].first, "levelshots/testmap.tga");
  const std::string& tga = shotFiles.written[0].second;
  // 128 * 128 * 3 bytes of pixels and the 18 of the header.
  ASSERT_EQ(tga.size(), 49170u);
  EXPECT_EQ(static_cast<uint8_t>(tga[12]), 128);
  EXPECT_EQ(static_cast<uint8_t>(tga[14]), 128);
  EXPECT_EQ(static_cast<uint8_t>(tga[16]), 24);
  // 320 x 240 scales by 0.625 both ways: output column 3 samples source columns 7, 8,
  // 8 and 9, so 9 of its 12 samples are blue and 3 red.
  EXPECT_EQ(tgaPixel(tga, 128, 0, 0), (rgb_t{255, 0, 0}));
  // 9 * 255 / 12 = 191.25 and 3 * 255 / 12 = 63.75, both rounded down. Column 4 starts at source
  // column 10, already past the block.
  EXPECT_EQ(tgaPixel(tga, 128, 3, 0), (rgb_t{191, 0, 63}));
  EXPECT_EQ(tgaPixel(tga, 128, 4, 0), (rgb_t{0, 0, 255}));
  EXPECT_EQ(tgaPixel(tga, 128, 127, 127), (rgb_t{0, 0, 255}));
}

TEST_F(RendererScreenshots, VideoFramesRawAndMotionJpeg) {
  // Room for the read-back alignment and a margin the reader must leave alone.
  std::vector<uint8_t> capture(32 * 4 + 16, 0xEE);
  std::vector<uint8_t> encode(32 * 4 + 16, 0xEE);
  api->RE_CaptureVideoFrame(10, 4, capture.data(), encode.data(), 0);
  flush();
  ASSERT_EQ(shotFiles.frames.size(), 1u);
  const std::string& raw = shotFiles.frames[0];
  ASSERT_EQ(raw.size(), 32u * 4) << "rows of 30 bytes and 2 zero bytes";
  for (int32_t y = 0; y < 4; y++) {
    const auto* row = reinterpret_cast<const uint8_t*>(raw.data()) + y * 32;
    EXPECT_EQ((rgb_t{row[0], row[1], row[2]}), (rgb_t{255, 0, 0})) << "blue first, bottom row first";
    EXPECT_EQ((rgb_t{row[27], row[28], row[29]}), (rgb_t{0, 0, 255}));
    EXPECT_EQ(row[30], 0);
    EXPECT_EQ(row[31], 0);
  }
  // The frame fills 32 * 4 = 128 bytes, so the first byte beyond it must still hold the filler.
  EXPECT_EQ(encode[32 * 4], 0xEE);

  // Rows of 64 pixels are 192 bytes, already a multiple of 4, so this size needs no row padding.
  std::vector<uint8_t> bigCapture(64 * 48 * 3 + 16);
  std::vector<uint8_t> bigEncode(64 * 48 * 3);
  api->RE_CaptureVideoFrame(64, 48, bigCapture.data(), bigEncode.data(), 1);
  flush();
  ASSERT_EQ(shotFiles.frames.size(), 2u);
  const std::string& jpeg = shotFiles.frames[1];
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
}

}  // namespace

}  // namespace rendertest
