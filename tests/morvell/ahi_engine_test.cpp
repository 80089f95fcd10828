// The streaming sound engine over the ahi.device stand-in: the format it settles on,
// the buffer it sizes, the device calls of a start, releasing exactly what a failed
// start opened, and the module player's output looping through SDL2 audio.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "modwriter/modwriter.h"
#include "morvell/ahi_engine.h"
#include "morvell/amiga/ahi_device.h"
#include "morvell/module_player.h"
#include "morvell_fixture.h"

namespace {

class AhiEngine : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    amiga::ResetAhi();
    amiga::RegisterAhiDevice();
    Morvell_ResetPlayerForTests();
  }
  void TearDown() override {
    ahiSoundShutdown();
    Morvell_ResetPlayerForTests();
    amiga::ResetAhi();
    MorvellFixture::TearDown();
  }
};

TEST_F(AhiEngine, SettlesOnASupportedFormat) {
  struct format_t {
    ahiSoundFormat_t asked;
    ahiSoundFormat_t got;
  };
  const format_t cases[] = {
      {{32000, 2, 16}, {44100, 2, 16}}, {{22050, 2, 16}, {22050, 2, 16}}, {{0, 1, 8}, {44100, 1, 8}},
      {{48000, 3, 24}, {48000, 2, 16}}, {{11025, 0, 8}, {11025, 2, 8}},
  };
  for (const format_t& c : cases) {
    ASSERT_EQ(ahiSoundInit(&c.asked), 1);
    const ahiSoundFormat_t& f = ahiEngine().format;
    EXPECT_EQ(f.frequency, c.got.frequency) << c.asked.frequency;
    EXPECT_EQ(f.channels, c.got.channels) << c.asked.channels;
    EXPECT_EQ(f.bits, c.got.bits) << c.asked.bits;
    EXPECT_EQ(amiga::AhiLog().at(0), "alloc " + std::to_string(c.got.frequency) + " 1 1 mode 4294967295");
    ahiSoundShutdown();
    amiga::AhiLog().clear();
  }
}

TEST_F(AhiEngine, StartsOneLoopingDynamicSound) {
  ASSERT_EQ(ahiSoundInit(nullptr), 1);
  const std::vector<std::string> expected = {
      "alloc 44100 1 1 mode 4294967295", "attrs", "control -1", "load 0 3 16384 dynamic", "control 1",
      "vol 0 65536 32768 imm", "freq 0 44100 imm", "sound 0 0 0 0 imm"};
  EXPECT_EQ(amiga::AhiLog(), expected);
  EXPECT_EQ(ahiEngine().modeName, "Stand-in: HiFi 16 bit stereo++");
  EXPECT_EQ(ahiEngine().modeId, 0x00020004u);
  EXPECT_EQ(ahiPlayingPart(), 0);
}

TEST_F(AhiEngine, BufferHoldsWholeFramesAndAtLeast64K) {
  struct size_t_ {
    uint32_t maxPlaySamples;
    ahiSoundFormat_t format;
    uint32_t bytes;
  };
  const size_t_ cases[] = {
      {8192, {44100, 2, 16}, 65536},    // 32768 bytes computed: the floor applies
      {40000, {44100, 2, 16}, 160000},  // frames × 4 bytes, not frames as bytes
      {40000, {22050, 1, 8}, 65536},    // 40000 one-byte frames
      {100000, {22050, 1, 16}, 200000}, // 100000 two-byte frames
  };
  for (const size_t_& c : cases) {
    amiga::AhiScript().mode.maxPlaySamples = c.maxPlaySamples;
    ASSERT_EQ(ahiSoundInit(&c.format), 1);
    EXPECT_EQ(ahiEngine().buffer.size(), c.bytes) << c.maxPlaySamples;
    EXPECT_EQ(ahiBufferSamples(), static_cast<int32_t>(c.bytes / ahiEngine().frameBytes) * c.format.channels);
    ahiSoundShutdown();
  }
}

TEST_F(AhiEngine, FailedStartsReleaseOnlyWhatWasOpened) {
  struct step_t {
    const char* message;
    void (*inject)();
  };
  const step_t steps[] = {
      {"ERROR: Can't create AHI message port", [] { amiga::ExecFaults().failPort = true; }},
      {"ERROR:Can't create AHI io request", [] { amiga::ExecFaults().failRequest = true; }},
      {"ERROR: Can't open ahi.device version 4", [] { amiga::ExecFaults().failOpen = {"ahi.device"}; }},
      {"ERROR: Can't open ahi.device version 4", [] { amiga::ExecFaults().failInterface = {"ahi.device"}; }},
      {"ERROR: Can't allocate audio", [] { amiga::AhiScript().failAlloc = true; }},
      {"ERROR: Can't allocate audio", [] { amiga::AhiScript().failAttrs = true; }},
      {"ERROR: Can't load sound", [] { amiga::AhiScript().failLoad = true; }},
      {"ERROR: Can't start playback", [] { amiga::AhiScript().failStartOnly = true; }},
  };
  for (const step_t& s : steps) {
    amiga::ExecFaults() = {};
    amiga::AhiScript() = {};
    s.inject();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ahiSoundInit(nullptr), 0) << s.message;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(s.message) + "\n");
    ahiSoundShutdown();
    EXPECT_EQ(amiga::ExecHeld(), 0) << s.message;
    EXPECT_EQ(amiga::AhiHeld(), 0) << s.message;
  }
}

TEST_F(AhiEngine, SoundHookReportsEachLoop) {
  ASSERT_EQ(ahiSoundInit(nullptr), 1);
  const uint32_t frames = ahiEngine().bufferFrames;
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  ahiEngine().buffer[0] = 0x34;  // the first frame's left sample, little or big end
  amiga::AhiLog().clear();
  ASSERT_TRUE(amiga::RenderAhi(ahiEngine().audio, pcm.data(), frames));
  EXPECT_NE(pcm[0], 0);
  EXPECT_EQ(ahiPlayingPart(), 0);
}

// The module player renders a song on the device's fake; the program copies it into
// the engine's ring, which SDL's audio thread then plays through the disk driver.
TEST_F(AhiEngine, PlaysThePlayersOutputThroughSdlAudio) {
  modwriter::module_t m;
  m.samples.push_back({"square", modwriter::SquareWave(64, 32, 100), 0, 64, 0, 64});
  m.patterns.emplace_back();
  modwriter::At(m.patterns[0], 0, 0) = {1, modwriter::NotePeriod(12), 0, 0};
  modwriter::At(m.patterns[0], 0, 1) = {1, modwriter::NotePeriod(19), 0xC, 0x30};
  m.order = {0};
  const std::vector<uint8_t> bytes = modwriter::Write(m);
  std::ofstream(host("PROGDIR:song.mod"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  startModule("PROGDIR:song.mod");
  std::vector<int16_t> song(2 * (5 * 882 + 16384));
  ASSERT_TRUE(amiga::RenderAhi(amiga::AhiPlaying(), song.data(), static_cast<uint32_t>(song.size() / 2)));
  stopModule();
  song.erase(song.begin(), song.begin() + 2 * 5 * 882);  // the rows start after five ticks

  const std::string capture = root + "/engine.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  amiga::UseSdlAudio(true);
  ASSERT_EQ(ahiSoundInit(nullptr), 1);
  const uint32_t frames = ahiEngine().bufferFrames;
  ASSERT_EQ(frames, 16384u);
  {
    // The device thread reads the ring while it is filled: fill it whole, then let
    // it loop at least twice more.
    std::memcpy(ahiEngine().buffer.data(), song.data(), frames * 4u);
  }
  const uint64_t filled = amiga::SdlFramesRendered();
  for (int i = 0; i < 4000 && amiga::SdlFramesRendered() < filled + 3u * frames; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ahiSoundShutdown();
  unsetenv("SDL_DISKAUDIODELAY");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
  const std::string raw = slurp(capture);
  ASSERT_GE(raw.size(), (filled + 3u * frames) * 4u);
  // The third loop after the fill is the song, starting wherever the loop stood. (Not
  // the capture's end: SDL may write one more period while the engine shuts down,
  // after the sound stopped.)
  std::vector<int16_t> tail(2 * static_cast<size_t>(frames));
  std::memcpy(tail.data(), raw.data() + (filled + 2u * frames) * 4u, frames * 4u);
  bool found = false;
  for (uint32_t r = 0; r < frames && !found; ++r) {
    bool same = true;
    for (uint32_t j = 0; j < frames && same; ++j) {
      const uint32_t k = (r + j) % frames;
      same = tail[2 * j] == song[2 * k] && tail[2 * j + 1] == song[2 * k + 1];
    }
    found = same;
  }
  EXPECT_TRUE(found);
}

}  // namespace
