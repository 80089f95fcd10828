// AVI capture over the real renderer (SDL2's offscreen video) and the real software
// mixer (SDL2's dummy audio): frames paced at cl_aviFrameRate, read back and encoded
// by the renderer, the mixer's output as PCM, and the finished file read back by
// ffprobe (frame count, size, rate, audio format) and by the tests' own walk over its
// header and index.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "sound/sound.h"

namespace {

using namespace cltest;

// Records short AVI files from a running client and checks them in two ways: by what ffprobe
// reports and by walking the bytes of the header and index. The fixture sets the sound rate before
// start-up, because the frame rate checks and the expected audio format depend on it. A test sets
// the recording cvars, opens the file, advances frames, and closes it before reading, as the sizes
// and index are checked on the finished file. The byte helpers do no bounds checks, so the tests
// assert the file's size first.
std::string runProgram(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof(line), p) != nullptr) out += line;
    pclose(p);
  }
  return out;
}

// A file that cannot be opened gives an empty vector, which the size checks of the callers then
// catch.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads four bytes, lowest first: 10 00 00 00 in hex is 16. The bytes are widened to unsigned
// before the shift, since a top byte of 0x80 or more would not fit a signed int when moved up by
// 24. The caller ensures that at + 3 is inside the file.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
std::string code(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4); }

class ClientVideoCapture : public ClientTest {
 protected:
  // SDL reads these when its video and audio start, so they have to be set before the first SetUp.
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void SetUp() override {
    ClientTest::SetUp();
    // The full start registers the connection's commands itself, so those from the base fixture
    // are taken out first.
    PrintedBy([] { CL_ShutdownConnection(); });
    Cvar_AssignString("cl_running", "0");
    // Two steps for one value: Cvar_Get creates the cvar if start-up has not done so yet, and the
    // assignment holds even where it already existed with another value.
    Cvar_Get("s_useOpenAL", "0", 0);
    Cvar_AssignString("s_useOpenAL", "0");
    Cvar_Get("s_sdlSpeed", "22050", 0);
    Cvar_AssignString("s_sdlSpeed", "22050");
    Cvar_Get("r_mode", "-1", 0);
    PrintedBy([] {
      CL_InitSubsystem();
      CL_EnsureSubsystemsStarted(0);
    });
  }
  void TearDown() override {
    PrintedBy([] { CL_ShutdownSubsystem("test over", 0, 1); });
    ClientTest::TearDown();
  }
  std::string homeFile(const std::string& name) const { return files_.homePath() + "/basek3/" + name; }
};

TEST_F(ClientVideoCapture, RecordsPacedFramesAndTheMixedSoundThatFfprobeReadsBack) {
  // 22050 / 10 = 2205 samples a frame, a whole number, so opening the file prints no warning and
  // the empty output below can be expected.
  ASSERT_EQ(SndDev_Output().rateHz, 22050);
  Cvar_AssignString("cl_aviFrameRate", "10");
  Cvar_AssignString("cl_forceavidemo", "1");
  Cvar_AssignString("cl_aviMotionJpeg", "1");
  EXPECT_EQ(PrintedBy([] { EXPECT_EQ(CL_AviOpen("videos/capture.avi"), 1); }), "");
  EXPECT_EQ(CL_AviOpen("videos/other.avi"), 0) << "one recording at a time";
  for (int32_t i = 0; i < 12; i++) {
    PrintedBy([] { CL_AdvanceFrame(16); });
  }
  // A recorded frame lasts 1000 / 10 = 100 ms of client time, giving 1200 after 12 frames, where
  // the 16 ms passed in would give 192.
  EXPECT_EQ(clHost().realTime, 12 * 100) << "frames paced at 10 a second, whatever msec says";
  std::string closed = PrintedBy([] { EXPECT_EQ(CL_AviClose(), 1); });
  // Finding the text at position 0 makes this a "starts with" check; what follows the frame count
  // is left open.
  EXPECT_EQ(closed.rfind("Wrote 12:", 0), 0u) << closed;
  EXPECT_EQ(CL_AviClose(), 0);
  const std::string path = homeFile("videos/capture.avi");
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".index.dat")) << "the side file is removed";

  const videoConfig_t& video = clHost().videoConfig;
  // "-count_frames" makes ffprobe decode the stream and count, so the result does not rest on the
  // header's own figure. Error output is joined in and so shows up in a failed check's message.
  // The fields come back in ffprobe's order, not in the order asked for.
  const std::string streams =
      runProgram("ffprobe -v error -count_frames -show_entries "
                 "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels,"
                 "sample_fmt -of compact=p=0:nk=0 '" + path + "' 2>&1");
  const std::string videoLine = "codec_name=mjpeg|codec_type=video|width=" + std::to_string(video.displayWidth) +
                                "|height=" + std::to_string(video.displayHeight);
  EXPECT_NE(streams.find(videoLine), std::string::npos) << streams;
  EXPECT_NE(streams.find("r_frame_rate=10/1"), std::string::npos) << streams;
  EXPECT_NE(streams.find("nb_read_frames=12"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_name=pcm_s16le|codec_type=audio|sample_fmt=s16|sample_rate=22050|channels=2"),
            std::string::npos)
      << streams;

  // The header and the index as laid out: audio makes it 326 bytes; the index's first
  // entry is at offset 4 from the movi list, and every entry gives its chunk's size.
  const std::vector<uint8_t> file = readAll(path);
  ASSERT_GT(file.size(), 326u);
  EXPECT_EQ(code(file, 0), "RIFF");
  // A RIFF size leaves out the 8 bytes of its own tag and size field.
  EXPECT_EQ(le32(file, 4), file.size() - 8);
  EXPECT_EQ(le32(file, 56), 2u) << "two streams";
  EXPECT_EQ(code(file, 314), "LIST");
  EXPECT_EQ(code(file, 322), "movi");
  const size_t movi = 314;
  // The list's size counts from after its 8-byte head, so this lands on the first byte behind the
  // list, where the index must begin.
  const size_t indexAt = movi + 8 + le32(file, movi + 4);
  ASSERT_LT(indexAt + 8, file.size());
  EXPECT_EQ(code(file, indexAt), "idx1");
  const uint32_t entries = le32(file, indexAt + 4) / 16;
  // The division above cuts off a remainder, so this also proves that the index is made of whole
  // 16-byte entries and that nothing follows it.
  ASSERT_EQ(indexAt + 8 + entries * 16, file.size());
  int32_t videoChunks = 0;
  int32_t audioChunks = 0;
  for (uint32_t e = 0; e < entries; e++) {
    const size_t at = indexAt + 8 + e * 16;
    // Entry offsets count from the "movi" word at 322, not from the start of the file: the first
    // entry's 4 leads to 314 + 8 + 4 = 326, right after the header.
    const size_t chunk = movi + 8 + le32(file, at + 8);
    if (e == 0) {
      EXPECT_EQ(le32(file, at + 8), 4u);
    }
    ASSERT_EQ(code(file, chunk), code(file, at)) << "entry " << e;
    EXPECT_EQ(le32(file, chunk + 4), le32(file, at + 12)) << "entry " << e;
    // 0x10 is the AVI index's key frame flag; a motion JPEG frame stands alone, so the video
    // entries carry it and the audio entries do not.
    EXPECT_EQ(le32(file, at + 4), code(file, at) == "00dc" ? 0x10u : 0u);
    (code(file, at) == "00dc" ? videoChunks : audioChunks)++;
  }
  EXPECT_EQ(videoChunks, 12);
  EXPECT_GT(audioChunks, 0);
}

TEST_F(ClientVideoCapture, RawFramesWithoutSoundAndTheRefusals) {
  Cvar_AssignString("cl_aviFrameRate", "0");
  EXPECT_EQ(PrintedBy([] { EXPECT_EQ(CL_AviOpen("videos/none.avi"), 0); }), "^1cl_aviFrameRate must be >= 1\n");
  EXPECT_FALSE(std::filesystem::exists(homeFile("videos/none.avi")));
  // 20 does not divide 22050: the largest divisor below it is suggested.
  ASSERT_EQ(SndDev_Output().rateHz, 22050);
  // 22050 / 20 = 1102.5 and 22050 / 19 is not whole either, while 22050 / 18 = 1225 is, hence the
  // 18 in the warning. It is a warning and no refusal: the file is still recorded at 20, as
  // ffprobe confirms below.
  Cvar_AssignString("cl_aviFrameRate", "20");
  Cvar_AssignString("cl_aviMotionJpeg", "0");
  Cvar_AssignString("cl_forceavidemo", "1");
  Cvar_AssignString("s_initsound", "0");
  EXPECT_EQ(PrintedBy([] { CL_AviOpen("videos/raw.avi"); }),
            "^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest 18\n");
  for (int32_t i = 0; i < 3; i++) PrintedBy([] { CL_AdvanceFrame(16); });
  PrintedBy([] { CL_AviClose(); });
  const std::string path = homeFile("videos/raw.avi");
  const std::vector<uint8_t> file = readAll(path);
  ASSERT_GT(file.size(), 224u);
  EXPECT_EQ(le32(file, 56), 1u) << "one stream";
  // Without the audio stream's part the header is 102 bytes shorter, which moves the list from 314
  // to 212.
  EXPECT_EQ(code(file, 212), "LIST");
  EXPECT_EQ(code(file, 220), "movi");
  const std::string streams = runProgram(
      "ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames,r_frame_rate "
      "-of compact=p=0:nk=0 '" + path + "' 2>&1");
  EXPECT_NE(streams.find("codec_type=video"), std::string::npos) << streams;
  EXPECT_NE(streams.find("r_frame_rate=20/1"), std::string::npos) << streams;
  EXPECT_NE(streams.find("nb_read_frames=3"), std::string::npos) << streams;
  EXPECT_EQ(streams.find("codec_type=audio"), std::string::npos) << streams;
}

}  // namespace
