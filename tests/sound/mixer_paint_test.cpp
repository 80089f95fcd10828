// The mixing clock and painting, as golden buffers in the fake device's ring: the lead
// and the mix-ahead limit, a repeated play position, a one-shot painted and released,
// clipping, every output format, the test tone, a loud s_volume, Doppler painting, and
// the video clock with its audio hand-off.
#include <gtest/gtest.h>

#include "mixer_fixture.h"

namespace {

using sndtest::fake;
using sndtest::SoundTest;
using sndtest::sounds;

class SoundPaint : public SoundTest {
 protected:
  // Advances the device by `frames` frames and the clock by `msec`, then runs a frame.
  static void frame(int32_t frames, int32_t msec = 16) {
    fake.position = (fake.position + frames * fake.channels) % fake.samples;
    sndtest::nowMsec += msec;
    S_FrameUpdate();
  }
  // Queues `frames` frames of one value on raw stream `stream` at unity volume.
  static void rawConstant(int32_t stream, int32_t frames, int16_t value) {
    std::vector<int16_t> samples(static_cast<size_t>(frames), value);
    S_QueueRawSamples(stream, frames, 22050, 2, 1, reinterpret_cast<const uint8_t*>(samples.data()), 1.0f, -1);
  }
};

TEST_F(SoundPaint, LeadsThePlayPositionAndLimitsTheMixAhead) {
  start();
  S_FrameUpdate();
  EXPECT_EQ(mix().soundTime, 0);
  EXPECT_EQ(mix().paintedTime, 4410) << "the first pass mixes s_mixahead seconds";
  frame(2000, 16);
  EXPECT_EQ(mix().soundTime, 2000);
  EXPECT_EQ(mix().paintedTime, 2000 + 3528) << "min(4410, 0.05 + 16 * 220.5) frames ahead";
  const int32_t locks = fake.locks;
  sndtest::nowMsec += 16;
  S_FrameUpdate();
  EXPECT_EQ(fake.locks, locks) << "the same play position mixes nothing";
  EXPECT_EQ(mix().paintedTime, 2000 + 3528) << "painted frames stay painted";
  frame(100, 16);
  // 32 ms since the last pass: the full s_mixahead, painted from where the last one ended.
  EXPECT_EQ(mix().paintedTime, 2100 + 4410);
  frame(100, 16);
  EXPECT_EQ(mix().paintedTime, 2100 + 4410) << "what is wanted is painted already";
  EXPECT_EQ(fake.locks, fake.unlocks);
}

TEST_F(SoundPaint, PaintsAOneShotAndReleasesItAtItsEnd) {
  sounds["a.wav"] = sndtest::constant(3000, 1000);
  start();
  listen(0);
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  S_StartLocalSound(a, 0);
  listen(0);
  S_FrameUpdate();
  // Master 127 at pass volume 255: ((1000 * 255 * 127) >> 8) >> 8.
  const int16_t level = static_cast<int16_t>(((1000 * 255 * 127) >> 8) >> 8);
  ASSERT_EQ(level, 494);
  for (int32_t t = 0; t < 4410; t++) {
    const int16_t want = t >= 1102 && t < 1102 + 3000 ? level : 0;
    ASSERT_EQ(sndtest::ring16(t * 2), want) << t;
    ASSERT_EQ(sndtest::ring16(t * 2 + 1), want) << t;
  }
  EXPECT_EQ(channelsPlaying(a), 1);
  frame(3100);  // painted time now past 1102 + 3000
  EXPECT_EQ(channelsPlaying(a), 0);
  EXPECT_EQ(mix().channels[mix().freeChannel].sfx, nullptr) << "back on the free list";
}

// Frames are painted once and kept: over passes that each paint only their new frames
// the ring holds what painting it whole would, and a sound started while its due frame
// lies in the painted span is added there from that frame on, not where painting goes on.
TEST_F(SoundPaint, PaintsEachFrameOnceAndStartsLateSoundsAtTheirDueFrame) {
  std::vector<int16_t> ramp(6000);
  for (size_t i = 0; i < ramp.size(); i++) {
    ramp[i] = static_cast<int16_t>(static_cast<int32_t>(i % 200) * 50 - 5000);
  }
  sounds["ramp.wav"] = sndtest::pcm16(22050, 1, ramp);
  sounds["late.wav"] = sndtest::constant(500, 1000);
  start();
  listen(0);
  const soundHandle_t a = S_RegisterSfx("ramp.wav", 0);
  const soundHandle_t b = S_RegisterSfx("late.wav", 0);
  S_StartLocalSound(a, 0);
  listen(0);
  S_FrameUpdate();
  // Master 127 at pass volume 255, as one channel's share of the paint buffer.
  const auto share = [](int32_t sample) { return (sample * 255 * 127) >> 8; };
  const auto rampAt = [&](int32_t t) { return t >= 1102 && t < 1102 + 6000 ? share(ramp[t - 1102]) : 0; };
  for (int32_t pass = 0; pass < 3; pass++) {
    frame(300);
    for (int32_t t = 0; t < mix().paintedTime; t++) {
      ASSERT_EQ(sndtest::ring16(t * 2), rampAt(t) >> 8) << "pass " << pass << ", frame " << t;
    }
  }
  frame(300);
  const int32_t due = mix().soundTime + 1102;
  const int32_t paintedBefore = mix().paintedTime;
  ASSERT_LT(due, paintedBefore) << "the late sound's due frame lies in the painted span";
  S_StartLocalSound(b, 0);
  listen(0);
  frame(100);
  const int32_t lateDue = due + 100;
  for (int32_t t = lateDue - 50; t < mix().paintedTime; t++) {
    const int32_t late = t >= lateDue && t < lateDue + 500 ? share(1000) : 0;
    ASSERT_EQ(sndtest::ring16(t * 2), (rampAt(t) + late) >> 8) << "frame " << t;
    ASSERT_EQ(sndtest::ring16(t * 2 + 1), (rampAt(t) + late) >> 8) << "frame " << t;
  }
}

TEST_F(SoundPaint, RawFramesQueuedIntoThePaintedSpanAreAddedThere) {
  start();
  S_FrameUpdate();
  ASSERT_EQ(mix().paintedTime, 4410);
  frame(100);
  // The stream starts at the play position, inside what was painted silent; from
  // the next pass's due frame on it is heard.
  rawConstant(1, 2000, 3000);
  frame(100);
  const int32_t due = mix().soundTime + 1102;
  ASSERT_LT(due, 100 + 2000);
  for (int32_t t = due - 10; t < mix().paintedTime; t++) {
    ASSERT_EQ(sndtest::ring16(t * 2), t >= due && t < 100 + 2000 ? 3000 : 0) << "frame " << t;
  }
}

TEST_F(SoundPaint, SumsClipInsteadOfWrapping) {
  start();
  rawConstant(1, 5000, 30000);
  rawConstant(2, 5000, 30000);
  rawConstant(3, 5000, -30000);
  rawConstant(4, 5000, -30000);
  rawConstant(5, 5000, -30000);
  S_FrameUpdate();
  EXPECT_EQ(sndtest::ring16(2000 * 2), -30000);
  S_FlushSoundBuffer();
  rawConstant(1, 5000, 30000);
  rawConstant(2, 5000, 30000);
  frame(1);
  EXPECT_EQ(sndtest::ring16(2000 * 2), 32767);
  S_FlushSoundBuffer();
  rawConstant(1, 5000, -30000);
  rawConstant(2, 5000, -30000);
  frame(1);
  EXPECT_EQ(sndtest::ring16(2000 * 2 + 1), -32768);
}

TEST_F(SoundPaint, WritesEveryOutputFormat) {
  struct {
    const char* name;
    int32_t channels, bits, floatSamples;
    std::vector<double> frame;  // the samples of one painted frame
  } const cases[] = {
      {"16-bit mono", 1, 16, 0, {1000}},
      {"8-bit mono", 1, 8, 0, {131}},
      {"8-bit stereo", 2, 8, 0, {131, 131}},
      {"float stereo", 2, 32, 1, {1000.0 / 32767.0, 1000.0 / 32767.0}},
      {"16-bit, 3 channels", 3, 16, 0, {1000, 1000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.channels = c.channels;
    fake.bits = c.bits;
    fake.floatSamples = c.floatSamples;
    fake.samples = 5000 * c.channels;
    start();
    const uint8_t silence = c.bits == 8 ? 0x80 : 0;
    EXPECT_EQ(fake.ring[0], silence) << "flushed to silence";
    rawConstant(1, 4000, 1000);
    S_FrameUpdate();
    for (int32_t t : {1102, 2000, 3999}) {
      for (int32_t k = 0; k < c.channels; k++) {
        const int32_t index = t * c.channels + k;
        double got = 0;
        if (c.bits == 8) {
          got = fake.ring[index];
        } else if (c.bits == 16) {
          got = sndtest::ring16(index);
        } else {
          float f;
          std::memcpy(&f, fake.ring.data() + index * 4, 4);
          got = f;
        }
        EXPECT_NEAR(got, c.frame[k], 1e-6) << t << " " << k;
      }
    }
    S_ShutdownSoundSystem();
  }
}

TEST_F(SoundPaint, TheTestToneReplacesTheMix) {
  Cvar_AssignString("s_testsound", "1");
  start();
  rawConstant(1, 4000, 1000);
  S_FrameUpdate();
  for (int32_t t = 1102; t < 4410; t++) {
    const int32_t v = static_cast<int32_t>(std::sin(t * 0.1) * 20000.0 * 256.0) >> 8;
    ASSERT_EQ(sndtest::ring16(t * 2), v) << t;
  }
}

TEST_F(SoundPaint, LoudVolumesCannotOverflow) {
  sounds["a.wav"] = sndtest::constant(5000, 32767);
  Cvar_AssignString("s_volume", "40");
  start();
  listen(0);
  S_StartLocalSound(S_RegisterSfx("a.wav", 0), 0);
  listen(0);
  S_FrameUpdate();
  EXPECT_EQ(sndtest::ring16(2000 * 2), ((32767 * 255 * 127) >> 8) >> 8) << "s_volume is held at 1";
}

TEST_F(SoundPaint, DopplerAveragesThePassedFrames) {
  std::vector<int16_t> ramp;
  for (int16_t i = 0; i < 20000; i++) {
    ramp.push_back(i);
  }
  sounds["engine.wav"] = sndtest::pcm16(22050, 1, ramp);
  start();
  const soundHandle_t s = S_RegisterSfx("engine.wav", 0);
  const vec3_t here = {0, 0, 0};
  S_AddRealLoopingSound(5, here, here, s);
  mix().entities[5].useDoppler = 1;
  mix().entities[5].pitchScale = 2.0f;
  mix().entities[5].prevPitchScale = 1.0f;
  listen(0);
  ASSERT_EQ(mix().loopCount, 1);
  S_FrameUpdate();
  const float fl = static_cast<float>(255 * mix().loops[0].leftVolume);
  for (int32_t k = 0; k < 3000; k += 97) {
    const int32_t a = 1102 + 2 * k;
    const int32_t painted = static_cast<int32_t>(fl * static_cast<float>(2 * a + 1) / 512.0f);
    ASSERT_EQ(sndtest::ring16((1102 + k) * 2), painted >> 8) << k;
  }
}

int32_t recording() { return 1; }
int32_t aviBytes = 0;
void countAudio(const uint8_t*, int32_t bytes) { aviBytes += bytes; }

TEST_F(SoundPaint, VideoFramesDriveTheClock) {
  start();
  const soundVideoHooks_t hooks = {.isRecording = recording, .writeAudio = countAudio};
  S_SetVideoHooks(&hooks);
  aviBytes = 0;
  Cvar_AssignString("cl_aviFrameRate", "25");
  S_FrameUpdate();
  EXPECT_EQ(mix().soundTime, 882);
  S_FrameUpdate();
  EXPECT_EQ(mix().soundTime, 1764);
  EXPECT_EQ(aviBytes, mix().paintedTime * 4) << "every painted frame goes to the video";
  // A frame rate of 0 must not divide by zero: it counts as 1.
  Cvar_AssignString("cl_aviFrameRate", "0");
  S_FrameUpdate();
  EXPECT_EQ(mix().soundTime, 1764 + 22050);
  S_SetVideoHooks(nullptr);
}

}  // namespace
