// What the mixer plays: the volume law at 0/80/1330 units and its panning, the
// duplicate and stealing rules, loop merging and refused loops, raw streams in every
// width and channel count at three rates, and music with its intro, its loop and
// tracks that must stop instead of spinning.
#include <gtest/gtest.h>

#include "mixer_fixture.h"

namespace {

using sndtest::SoundTest;
using sndtest::sounds;
using sndtest::tracks;

class SoundPlay : public SoundTest {
 protected:
  soundHandle_t startWith(const char* name, int32_t frames = 22050) {
    sounds[name] = sndtest::constant(frames, 100);
    start();
    return S_RegisterSfx(name, 0);
  }
  static const mixChannel_t* channelOf(int32_t entity) {
    for (const mixChannel_t& channel : mix().channels) {
      if (channel.sfx != nullptr && channel.entity == entity) {
        return &channel;
      }
    }
    return nullptr;
  }
};

TEST_F(SoundPlay, VolumesFallWithDistanceAndPanWithDirection) {
  const soundHandle_t s = startWith("a.wav");
  struct {
    vec3_t origin;
    int32_t left;
    int32_t right;
  } const cases[] = {
      {{0, 0, 0}, 63, 63},      // at the listener: master volume split evenly
      {{80, 0, 0}, 63, 63},     // still full volume straight ahead
      {{1330, 0, 0}, 0, 0},     // silent from 1330 units
      {{0, 80, 0}, 127, 0},     // to the left (axis 1 points left)
      {{0, -80, 0}, 0, 127},    // to the right
      {{705, 0, 0}, 31, 31},    // half way: (1 - 0.5) * 0.5 * 127
      {{0, 500, 0}, 84, 0},     // (1 - 420 * 0.0008) * 127
  };
  int32_t entity = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(entity);
    S_StartSound(c.origin, entity, 0, s);
    listen(0);
    const mixChannel_t* channel = channelOf(entity);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->leftVolume, c.left);
    EXPECT_EQ(channel->rightVolume, c.right);
    entity++;
  }
}

TEST_F(SoundPlay, DuplicatesAreLimitedPerEntity) {
  const soundHandle_t s = startWith("a.wav");
  listen(1);
  const vec3_t far = {500, 0, 0};
  for (int32_t i = 0; i < 12; i++) {
    S_StartSound(nullptr, 1, 0, s);  // the listener's entity
    S_StartSound(far, 2, 0, s);
    sndtest::nowMsec += 50;
  }
  int32_t own = 0;
  int32_t other = 0;
  for (const mixChannel_t& channel : mix().channels) {
    own += channel.sfx && channel.entity == 1 ? 1 : 0;
    other += channel.sfx && channel.entity == 2 ? 1 : 0;
  }
  EXPECT_EQ(own, 9);
  EXPECT_EQ(other, 5);
  // A restart within 49 ms is ignored; at 50 ms it plays.
  S_StartSound(far, 3, 0, s);
  sndtest::nowMsec += 49;
  S_StartSound(far, 3, 0, s);
  EXPECT_EQ(channelsPlaying(s), 15);
  sndtest::nowMsec += 1;
  S_StartSound(far, 3, 0, s);
  EXPECT_EQ(channelsPlaying(s), 16);
}

TEST_F(SoundPlay, StealsTheOldestButNeverChannelSeven) {
  sounds["b.wav"] = sndtest::constant(100, 1);
  const soundHandle_t s = startWith("a.wav");
  const soundHandle_t b = S_RegisterSfx("b.wav", 0);
  listen(0);
  const vec3_t far = {100, 0, 0};
  // 96 channels: entity 100 + i on channel 7 for the first half, the rest on 0.
  for (int32_t i = 0; i < SND_MAX_CHANNELS; i++) {
    S_StartSound(far, 100 + i, i < 48 ? 7 : 0, s);
    sndtest::nowMsec += 1;
  }
  ASSERT_EQ(mix().freeChannel, -1);
  sndtest::nowMsec += 100;
  S_StartSound(far, 500, 0, b);
  // No channel of entity 500: the oldest not on channel 7 is entity 148's.
  EXPECT_EQ(channelOf(148), nullptr);
  ASSERT_NE(channelOf(500), nullptr);
  EXPECT_EQ(channelOf(500)->sfx, &mix().sfx[b]);
  EXPECT_NE(channelOf(100), nullptr) << "channel 7 kept";
  // Only channel-7 sounds left to take: the request is dropped.
  for (mixChannel_t& channel : mix().channels) {
    channel.entityChannel = 7;
  }
  EXPECT_EQ(printed([&] { S_StartSound(far, 501, 0, b); }), "dropping sound\n");
}

TEST_F(SoundPlay, LoopsOfOneSoundMergeAndCapAt255) {
  sounds["b.wav"] = sndtest::constant(100, 1);
  const soundHandle_t s = startWith("a.wav");
  const soundHandle_t b = S_RegisterSfx("b.wav", 0);
  const vec3_t here = {0, 0, 0};
  const vec3_t still = {0, 0, 0};
  Cvar_AssignString("s_doppler", "0");
  S_AddLoopingSound(5, here, still, s);      // 127 split: 63 + 63
  S_AddRealLoopingSound(6, here, still, s);  // 90 split: 45 + 45
  S_AddLoopingSound(7, here, still, b);
  listen(0);
  ASSERT_EQ(mix().loopCount, 2);
  EXPECT_EQ(mix().loops[0].sfx, &mix().sfx[s]);
  EXPECT_EQ(mix().loops[0].leftVolume, 108);
  EXPECT_EQ(mix().loops[0].rightVolume, 108);
  for (int32_t e = 8; e < 14; e++) {
    S_AddLoopingSound(e, here, still, s);
  }
  listen(0);
  EXPECT_EQ(mix().loops[0].leftVolume, 255);
  // The next reset drops the AddLoopingSound loops and keeps the real one.
  S_ResetLoopingSounds(0);
  listen(0);
  ASSERT_EQ(mix().loopCount, 1);
  EXPECT_EQ(mix().loops[0].leftVolume, 45);
  S_EndLoopingSound(6);
  listen(0);
  EXPECT_EQ(mix().loopCount, 0);
}

TEST_F(SoundPlay, RefusedLoopsWarnInsteadOfDropping) {
  sounds["empty.wav"] = sndtest::constant(0, 0);
  const soundHandle_t s = startWith("a.wav");
  const soundHandle_t empty = S_RegisterSfx("empty.wav", 0);
  ASSERT_GT(empty, 0);
  const vec3_t here = {0, 0, 0};
  std::string out;
  EXPECT_EQ(dropText([&] { out = printed([&] { S_AddLoopingSound(5, here, here, empty); }); }), "<no drop>");
  EXPECT_EQ(out, "^3WARNING: empty.wav has length 0\n");
  out = printed([&] {
    S_AddLoopingSound(1024, here, here, s);
    S_AddRealLoopingSound(-1, here, here, s);
    S_EndLoopingSound(5000);
    S_AddLoopingSound(1, here, here, 999);
  });
  EXPECT_NE(out.find("^3S_AddLoopingSound: bad entitynum 1024\n"), std::string::npos) << out;
  EXPECT_NE(out.find("^3S_AddRealLoopingSound: bad entitynum -1\n"), std::string::npos);
  EXPECT_NE(out.find("^3S_EndLoopingSound: bad entitynum 5000\n"), std::string::npos);
  EXPECT_NE(out.find("^3S_AddLoopingSound: handle 999 out of range\n"), std::string::npos);
  EXPECT_EQ(dropText([&] { S_StartSound(nullptr, 1024, 0, s); }), "S_StartSound: bad entitynum 1024");
  EXPECT_EQ(dropText([&] { S_UpdateEntityPosition(-1, here); }), "S_UpdateEntityPosition: bad entitynum -1");
}

TEST_F(SoundPlay, DopplerRaisesThePitchOfApproachingLoops) {
  const soundHandle_t s = startWith("a.wav");
  listen(0);
  const vec3_t at = {100, 0, 0};
  const vec3_t away = {1000, 0, 0};
  S_AddLoopingSound(5, at, away, s);
  const entitySound_t& loop = mix().entities[5];
  EXPECT_EQ(loop.useDoppler, 1);
  EXPECT_FLOAT_EQ(loop.pitchScale, 1100.0f * 1100.0f / (100.0f * 100.0f * 100.0f));
  const vec3_t slow = {1, 0, 0};
  S_AddLoopingSound(6, at, slow, s);
  EXPECT_EQ(mix().entities[6].useDoppler, 0);
  const vec3_t fast = {100000, 0, 0};
  S_AddLoopingSound(7, at, fast, s);
  EXPECT_EQ(mix().entities[7].pitchScale, 50.0f);
}

// Raw stream 1's ring from its start, as (left, right) pairs.
std::vector<std::pair<int32_t, int32_t>> rawFrames(int32_t stream, int32_t count) {
  std::vector<std::pair<int32_t, int32_t>> frames;
  for (int32_t i = 0; i < count; i++) {
    const stereoSample_t& s = sndMix().raw[stream][i];
    frames.emplace_back(s.left, s.right);
  }
  return frames;
}

TEST_F(SoundPlay, RawStreamsInEveryFormatAndRate) {
  start();
  Cvar_AssignString("s_volume", "0.5");
  const int16_t stereo16[] = {100, -200, 300, -400, 500, -600, 700, -800};
  const int16_t mono16[] = {100, 300, 500, 700};
  const uint8_t stereo8[] = {129, 127, 130, 126, 131, 125, 132, 124};
  const uint8_t mono8[] = {129, 130, 131, 132};
  using F = std::vector<std::pair<int32_t, int32_t>>;
  struct {
    const char* name;
    int32_t rate, width, channels;
    const void* data;
    F expect;
  } const cases[] = {
      {"16 stereo", 22050, 2, 2, stereo16, F{{12800, -25600}, {38400, -51200}, {64000, -76800}, {89600, -102400}}},
      {"16 mono", 22050, 2, 1, mono16, F{{12800, 12800}, {38400, 38400}, {64000, 64000}, {89600, 89600}}},
      {"8 stereo", 22050, 1, 2, stereo8, F{{32768, -32768}, {65536, -65536}, {98304, -98304}, {131072, -131072}}},
      {"8 mono", 22050, 1, 1, mono8, F{{32768, 32768}, {65536, 65536}, {98304, 98304}, {131072, 131072}}},
      {"44 kHz takes every second", 44100, 2, 1, mono16, F{{12800, 12800}, {64000, 64000}}},
      {"11 kHz repeats", 11025, 2, 1, mono16,
       F{{12800, 12800}, {12800, 12800}, {38400, 38400}, {38400, 38400}, {64000, 64000}, {64000, 64000},
         {89600, 89600}, {89600, 89600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S_FlushSoundBuffer();
    S_QueueRawSamples(1, 4, c.rate, c.width, c.channels, static_cast<const uint8_t*>(c.data), 1.0f, -1);
    EXPECT_EQ(mix().rawEnd[1], static_cast<int32_t>(c.expect.size()));
    EXPECT_EQ(rawFrames(1, static_cast<int32_t>(c.expect.size())), c.expect);
  }
  // Widths and channel counts the mixer cannot take queue nothing; stream 129 is none.
  S_FlushSoundBuffer();
  S_QueueRawSamples(1, 4, 22050, 3, 1, reinterpret_cast<const uint8_t*>(stereo16), 1.0f, -1);
  S_QueueRawSamples(1, 2, 22050, 2, 4, reinterpret_cast<const uint8_t*>(stereo16), 1.0f, -1);
  S_QueueRawSamples(1, 4, 0, 2, 1, reinterpret_cast<const uint8_t*>(stereo16), 1.0f, -1);
  S_QueueRawSamples(129, 4, 22050, 2, 1, reinterpret_cast<const uint8_t*>(stereo16), 1.0f, -1);
  EXPECT_EQ(mix().rawEnd[1], 0);
  // A volume far above unity is held at unity.
  S_QueueRawSamples(1, 1, 22050, 2, 1, reinterpret_cast<const uint8_t*>(mono16), 1000.0f, -1);
  EXPECT_EQ(rawFrames(1, 1), (F{{25600, 25600}}));
}

// A stereo 22 kHz track whose sample i is i (left) and -i (right).
sndtest::memorySound_t ramp(int32_t frames, int16_t base) {
  std::vector<int16_t> samples;
  for (int32_t i = 0; i < frames; i++) {
    samples.push_back(static_cast<int16_t>(base + i));
    samples.push_back(static_cast<int16_t>(-(base + i)));
  }
  return sndtest::pcm16(22050, 2, samples);
}

TEST_F(SoundPlay, MusicPlaysTheIntroThenLoops) {
  tracks["intro.wav"] = ramp(10000, 0);
  tracks["loop.wav"] = ramp(5000, 20000);
  start();
  S_StartBackgroundTrack("intro.wav", "loop.wav");
  S_FrameUpdate();
  // The refill fills the ring 16384 frames ahead: the intro, the loop, then the loop again.
  EXPECT_GE(mix().rawEnd[0], SND_RAW_RING);
  const stereoSample_t* ring = mix().raw[0];
  EXPECT_EQ(ring[9999].left, 9999 * 256);
  EXPECT_EQ(ring[9999].right, -9999 * 256);
  EXPECT_EQ(ring[10000].left, 20000 * 256);
  EXPECT_EQ(ring[15000].left, 20000 * 256) << "the loop starts again";
  EXPECT_EQ(sndtest::openStreams, 1);
  const std::string info = printed([] { S_PrintSoundInfo(); });
  EXPECT_NE(info.find("Background file: loop.wav\n"), std::string::npos);
  S_HaltBackgroundTrack();
  EXPECT_EQ(mix().rawEnd[0], 0);
  EXPECT_EQ(sndtest::openStreams, 0);
}

TEST_F(SoundPlay, TracksThatCannotPlayStopInsteadOfSpinning) {
  tracks["empty.wav"] = sndtest::pcm16(22050, 2, {});
  tracks["six.ogg"] = sndtest::pcm16(22050, 2, std::vector<int16_t>(600, 1));
  tracks["six.ogg"].info.channels = 6;
  tracks["fast.ogg"] = ramp(20000, 0);
  tracks["fast.ogg"].info.rate = 192000;
  start();
  // One name loops itself: an empty file must end the music within the frame.
  S_StartBackgroundTrack("empty.wav", nullptr);
  S_FrameUpdate();
  EXPECT_EQ(mix().music, nullptr);
  EXPECT_EQ(mix().rawEnd[0], 0);
  const std::string out = printed([] { S_StartBackgroundTrack("six.ogg", nullptr); });
  EXPECT_NE(out.find("^3WARNING: music file six.ogg has a format the mixer cannot play\n"), std::string::npos);
  EXPECT_EQ(mix().music, nullptr);
  EXPECT_NE(printed([] { S_StartBackgroundTrack("missing.ogg", ""); }).find("couldn't open music file missing.ogg"),
            std::string::npos);
  // The fastest rate the frames-wanted arithmetic must take without overflowing.
  EXPECT_NE(printed([] { S_StartBackgroundTrack("fast.ogg", nullptr); }).find("is not 22k stereo"),
            std::string::npos);
  S_FrameUpdate();
  EXPECT_NE(mix().music, nullptr);
  S_SilenceAll();
  EXPECT_EQ(mix().music, nullptr);
}

}  // namespace
