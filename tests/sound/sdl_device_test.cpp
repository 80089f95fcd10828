// The SDL device layer: the callback's copy with its wrap and gain, the ring size
// rules, the formats the transfer can write, the real device on SDL's dummy driver,
// and the whole chain end to end on SDL's disk driver, whose written PCM must be the
// test tone the mixer painted.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "mixer_fixture.h"
#include "support/test_support.h"

namespace {

using sndtest::SoundTest;

std::vector<int16_t> copied(const std::vector<int16_t>& ring, int32_t* position, int32_t samples, float gain) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  sndDevCopyOut(reinterpret_cast<const uint8_t*>(ring.data()), static_cast<int32_t>(ring.size() * 2), 16, 0, gain,
                position, reinterpret_cast<uint8_t*>(out.data()), samples * 2);
  return out;
}

TEST(SoundDeviceCopy, WrapsAndAppliesTheGain) {
  const std::vector<int16_t> ring = {1, 2, 3, 4};
  struct {
    int32_t position;
    int32_t samples;
    float gain;
    std::vector<int16_t> out;
    int32_t after;
  } const cases[] = {
      {0, 2, 1.0f, {1, 2}, 2},
      {2, 2, 1.0f, {3, 4}, 0},          // reaching the end wraps to 0
      {3, 3, 1.0f, {4, 1, 2}, 2},       // across the end
      {1, 9, 1.0f, {2, 3, 4, 1, 2, 3, 4, 1, 2}, 2},  // longer than the ring
      {9, 1, 1.0f, {1}, 1},             // a position past the ring restarts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    int32_t position = c.position;
    EXPECT_EQ(copied(ring, &position, c.samples, c.gain), c.out);
    EXPECT_EQ(position, c.after);
  }
  int32_t position = 0;
  EXPECT_EQ(copied({-3, 3, 32767, -32768}, &position, 4, 0.5f), (std::vector<int16_t>{-1, 1, 16383, -16384}))
      << "truncated toward zero";
  const uint8_t bytes[] = {0, 128, 255, 100};
  uint8_t out[4];
  position = 0;
  sndDevCopyOut(bytes, 4, 8, 0, 0.5f, &position, out, 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{64, 128, 191, 114}));
  const float floats[] = {1.0f, -0.5f};
  float fout[2];
  position = 0;
  sndDevCopyOut(reinterpret_cast<const uint8_t*>(floats), 8, 32, 1, 0.25f, &position,
                reinterpret_cast<uint8_t*>(fout), 8);
  EXPECT_EQ(fout[0], 0.25f);
  EXPECT_EQ(fout[1], -0.125f);
}

TEST(SoundDeviceRing, SizesInWholeFramesOfAtLeastOneRequest) {
  struct {
    int32_t requested, deviceFrames, channels, samples;
  } const cases[] = {
      {0, 512, 2, 10240}, {1001, 256, 2, 1000}, {100, 512, 2, 1024}, {1, 512, 1, 512}, {-7, 64, 2, 128},
      {0, 1024, 6, 61440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(sndDevRingSamples(c.requested, c.deviceFrames, c.channels), c.samples);
  }
}

TEST(SoundDeviceFormat, RefusesWhatTheTransferCannotWrite) {
  EXPECT_TRUE(sndDevFormatSupported(AUDIO_U8));
  EXPECT_TRUE(sndDevFormatSupported(AUDIO_S16SYS));
  EXPECT_TRUE(sndDevFormatSupported(AUDIO_F32SYS));
  for (uint16_t format : std::initializer_list<uint16_t>{AUDIO_S8, AUDIO_U16SYS, AUDIO_S32SYS, static_cast<uint16_t>(AUDIO_S16SYS == AUDIO_S16LSB ? AUDIO_S16MSB : AUDIO_S16LSB)}) {
    SCOPED_TRACE(format);
    EXPECT_FALSE(sndDevFormatSupported(format));
  }
}

class SoundSdl : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    sndSetDevice(nullptr);
    Cvar_AssignString("s_sdlCapture", "0");
    Cvar_AssignString("s_sdlBits", "16");
    Cvar_AssignString("s_sdlMixSamps", "0");
    Cvar_AssignString("s_sdlDevSamps", "0");
  }
};

TEST_F(SoundSdl, OpensTheDummyDriver) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string out = start();
  EXPECT_NE(out.find("SDL audio driver is \"dummy\".\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SDL audio capture support disabled by user"), std::string::npos);
  const mixOutput_t& output = SndDev_Output();
  EXPECT_EQ(output.rateHz, 22050);
  EXPECT_EQ(output.channels, 2);
  EXPECT_EQ(output.bitsPerSample, 16);
  EXPECT_EQ(output.floatSamples, 0);
  EXPECT_EQ(output.samples % output.channels, 0);
  EXPECT_GE(output.samples, 1024);
  EXPECT_EQ(S_CaptureAvailable(), 0);
  int16_t captured[3] = {5, 5, 5};
  S_CaptureRead(3, captured);
  EXPECT_EQ(captured[2], 0) << "no capture device reads silence";
  S_ShutdownSoundSystem();
  EXPECT_EQ(SndDev_Output().buffer, nullptr);

  Cvar_AssignString("s_sdlBits", "8");
  start();
  EXPECT_EQ(SndDev_Output().bitsPerSample, 8);
  bool silent = true;
  for (int32_t i = 0; i < SndDev_Output().samples; i++) {
    silent = silent && SndDev_Output().buffer[i] == 0x80;
  }
  EXPECT_TRUE(silent) << "an 8-bit ring is flushed to 128";
}

TEST_F(SoundSdl, TheDiskDriverWritesThePaintedTone) {
  corvane_test::ScratchDir scratch;
  const std::string path = scratch.path() + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  Cvar_AssignString("s_testsound", "1");
  start();
  ASSERT_NE(SndDev_Output().buffer, nullptr);
  // The device writes in real time on its own thread: run frames until it has written
  // a second of sound (at most 20 s on a loaded machine), not for a fixed time.
  const auto writtenBytes = [&] {
    std::ifstream written(path, std::ios::binary | std::ios::ate);
    return written ? static_cast<int64_t>(written.tellg()) : 0;
  };
  for (int32_t i = 0; i < 1300 && writtenBytes() < 22050 * 4; i++) {
    SDL_Delay(15);
    sndtest::nowMsec += 15;
    S_FrameUpdate();
  }
  S_ShutdownSoundSystem();
  unsetenv("SDL_DISKAUDIOFILE");

  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int32_t frames = static_cast<int32_t>(bytes.size() / 4);
  ASSERT_GT(frames, 4096) << "the device played for half a second";
  int32_t matched = 0;
  // Frame k of the device is painted time k: the tone is a function of it. A painter
  // starved on a loaded machine falls behind the device, which then plays what the
  // ring held and goes on a little later in the tone; each such slip is found once
  // and the frames after it must follow the tone from there.
  const auto tone = [](int32_t t) { return static_cast<int32_t>(std::sin(t * 0.1) * 20000.0 * 256.0) >> 8; };
  int32_t slip = 0;
  for (int32_t k = 0; k < frames; k++) {
    int16_t pair[2];
    std::memcpy(pair, bytes.data() + k * 4, 4);
    if (pair[0] == 0 && pair[1] == 0) {
      continue;  // not painted yet when the device read it
    }
    ASSERT_EQ(pair[0], pair[1]) << "frame " << k;
    if (pair[0] != tone(k - slip)) {
      slip = -1;
      for (int32_t s = 0; s <= k && slip < 0; s++) {
        slip = pair[0] == tone(k - s) ? s : -1;
      }
      ASSERT_GE(slip, 0) << "frame " << k << " holds " << pair[0] << ", not the tone";
    }
    matched++;
  }
  // What counts is that the played frames are the tone, and that a good part of a
  // second was played.
  EXPECT_GT(matched, 4096) << matched << " of " << frames;
}

}  // namespace
