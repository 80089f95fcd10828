// The OpenAL back end's fed sound and its frame: raw-stream queues (the 21st packet,
// buffer reuse oldest first, a stream that runs dry and comes back, a placed
// stream's voice that nothing else may take), music with intro and loop, tracks
// shorter than one buffer and starts that cannot play, the frame's cvar and mute
// handling, and rendered output held against the signal that went in.
#include <gtest/gtest.h>

#include "openal_fixture.h"

namespace {

using altest::AlTest;
using sndtest::sounds;
using sndtest::tracks;

// The samples of a mono 16-bit sound as doubles, repeated to `frames`.
std::vector<double> signalOf(const sndtest::memorySound_t& sound, int32_t frames) {
  std::vector<double> out(static_cast<size_t>(frames));
  // The sound must have at least one sample, since this is the divisor of the wrap below.
  const int32_t n = sound.info.samples;
  for (int32_t i = 0; i < frames; i++) {
    int16_t v;
    // The data is a row of bytes, two to a sample, and is copied out rather than read through a
    // cast pointer. With 500 samples, frame 700 wraps to sample 200, at byte 400.
    std::memcpy(&v, sound.data.data() + static_cast<size_t>(i % n) * 2, 2);
    out[static_cast<size_t>(i)] = v;
  }
  return out;
}

// The best correlation of the rendered left channel against want over lags 0..8:
// the resampler may delay the start by a few frames.
double matches(const std::vector<float>& got, const std::vector<double>& want, int32_t from, int32_t n) {
  // Starting at 0 means an inverted signal, whose correlation is negative, counts as no match.
  // Correlation ignores scale, so this compares shapes and leaves levels to rms. The largest lag
  // reads up to 8 frames past from + n, and got must be long enough for that.
  double best = 0.0;
  for (int32_t lag = 0; lag <= 8; lag++) {
    best = std::max(best, altest::correlation(got, want, from, n, lag));
  }
  return best;
}

// Starts the back end in SetUp, unlike the plain AlTest. A test that needs another start-up cvar
// has to shut down and start again.
class SoundAlStream : public AlTest {
 protected:
  void SetUp() override {
    AlTest::SetUp();
    startAl();
  }
  // Takes the format from the packet itself. The default entity of -1 makes an unplaced stream,
  // while a real entity number makes one that moves and fades with it.
  static void queue(int32_t stream, const sndtest::memorySound_t& packet, int32_t entity = -1, float volume = 1.0f) {
    S_QueueRawSamples(stream, packet.info.samples, packet.info.rate, packet.info.width, packet.info.channels,
                      packet.data.data(), volume, entity);
  }
};

TEST_F(SoundAlStream, TheTwentyFirstPacketBeforeAnyPlaysIsDropped) {
  Cvar_AssignString("developer", "1");
  const sndtest::memorySound_t packet = altest::tone(100);
  std::string out;
  // Nothing is rendered or updated inside the loop, so no buffer is finished and none can be
  // reused: 20 packets fill the queue and the last finds no room. The output of every pass is
  // collected, which shows that the warning comes once.
  for (int32_t i = 0; i < 21; i++) {
    out += printed([&] { queue(1, packet); });
  }
  EXPECT_EQ(out, "^1WARNING: Steam dropping raw samples, reached MAX_STREAM_BUFFERS\n");
  const alStream_t& stream = al().streams[1];
  ASSERT_GE(stream.voice, 0);
  EXPECT_EQ(sourceInt(stream.source, AL_BUFFERS_QUEUED), 20);
  EXPECT_EQ(stream.bufferCount, 20);
  EXPECT_TRUE(voice(stream.voice).reserved);
  EXPECT_EQ(sourceInt(stream.source, AL_SOURCE_STATE), AL_PLAYING);
}

TEST_F(SoundAlStream, BuffersAreReusedOldestFirst) {
  const sndtest::memorySound_t packet = altest::tone(100);
  for (int32_t i = 0; i < 3; i++) {
    queue(2, packet);
  }
  alStream_t& stream = al().streams[2];
  // The handles are copied now because the array is rearranged later, and the checks below need
  // the original order.
  const std::vector<ALuint> made(stream.buffers, stream.buffers + 3);
  // 150 frames finish the first packet of 100 and stop halfway through the second, so exactly one
  // buffer can be reclaimed by the update.
  render(150);  // the first packet has played
  S_FrameUpdate();
  EXPECT_EQ(sourceInt(stream.source, AL_BUFFERS_QUEUED), 2);
  queue(2, packet);
  EXPECT_EQ(stream.bufferCount, 3) << "the played buffer is filled again";
  // All three queued: a fourth is made and the ring restarts at the oldest queued.
  queue(2, packet);
  ASSERT_EQ(stream.bufferCount, 4);
  // The refilled buffer went to the end of the queue, so the order of play is made[1], made[2],
  // made[0]. The array is turned to that order with the new buffer behind it at index 3, and index
  // 0 is again the one that finishes first.
  EXPECT_EQ(stream.buffers[0], made[1]);
  EXPECT_EQ(stream.buffers[1], made[2]);
  EXPECT_EQ(stream.buffers[2], made[0]);
  EXPECT_EQ(stream.nextBuffer, 0);
}

TEST_F(SoundAlStream, ADryStreamFreesItsVoiceAndComesBackCleanly) {
  const sndtest::memorySound_t whole = altest::tone(1000, 300.0);
  // One continuous tone is cut into two packets of 500 frames, 1000 bytes each. A gap, a repeat or
  // a swap at the seam would break the sine and lower the correlation with the whole.
  sndtest::memorySound_t first = whole;
  first.data.resize(1000);
  first.info.samples = 500;
  sndtest::memorySound_t second = first;
  std::memcpy(second.data.data(), whole.data.data() + 1000, 1000);
  queue(3, first);
  queue(3, second);
  const std::vector<float> got = left(render(1500));
  const std::vector<double> want = signalOf(whole, 1500);
  EXPECT_GT(matches(got, want, 64, 900), 0.999) << "both packets play back to back";
  // The signal ends at frame 1000; the measurement begins at 1100 to leave the resampler room to
  // run out.
  EXPECT_LT(altest::rms(got, 1100, 390), 1e-6) << "then silence";

  // The stream has run dry during rendering, but its voice and buffers are given back only by the
  // update.
  S_FrameUpdate();
  EXPECT_EQ(al().streams[3].voice, -1);
  EXPECT_EQ(al().streams[3].bufferCount, 0);
  EXPECT_EQ(al().voicesInUse, 0);

  queue(3, first);
  ASSERT_GE(al().streams[3].voice, 0);
  const std::vector<float> again = left(render(500));
  EXPECT_GT(matches(again, signalOf(first, 500), 64, 400), 0.999);
}

TEST_F(SoundAlStream, APlacedStreamKeepsItsVoiceAndFollowsItsEntity) {
  // SetUp has already started with 96 sources, and a new count needs a new start. With the minimum
  // of 16 the table is easy to fill.
  S_ShutdownSoundSystem();
  Cvar_AssignString("s_alSources", "16");
  startAl();
  sounds["a.wav"] = sndtest::constant(22050, 5);
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  const sndtest::memorySound_t packet = altest::tone(2000);
  queue(70, packet, 5);
  const int32_t v = al().streams[70].voice;
  ASSERT_GE(v, 0);
  EXPECT_FALSE(voice(v).reserved) << "it fades and moves with its entity";
  // 40 starts are far more than the 15 voices left, so the later ones have to look for a voice to
  // take, and the stream's must not be offered.
  for (int32_t i = 0; i < 40; i++) {
    S_StartLocalSound(a, 0);
  }
  EXPECT_EQ(al().streams[70].voice, v);
  EXPECT_TRUE(voice(v).streaming);
  EXPECT_EQ(sourceInt(voice(v).alSource, AL_BUFFERS_QUEUED), 1);
  EXPECT_EQ(al().voicesInUse, 16) << "the sounds took every other voice";

  // 1280 is halfway through the fade from 1024 to 1536, so one move checks both the position and
  // the gain of 0.5.
  const vec3_t there = {1280, 0, 0};
  S_UpdateEntityPosition(5, there);
  S_FrameUpdate();
  ALfloat at[3] = {};
  alGetSourcefv(voice(v).alSource, AL_POSITION, at);
  EXPECT_EQ(at[0], 1280.0f);
  EXPECT_FLOAT_EQ(voice(v).currentGain, 0.5f);
}

TEST_F(SoundAlStream, RenderedLevelsFollowTheSignalAndTheGains) {
  const sndtest::memorySound_t hum = altest::tone(4000, 300.0);
  sounds["hum.wav"] = hum;
  const soundHandle_t h = S_RegisterSfx("hum.wav", 0);
  S_StartLocalSound(h, 0);
  const std::vector<float> full = render(3000);
  const std::vector<double> want = signalOf(hum, 3000);
  EXPECT_GT(matches(left(full), want, 64, 2800), 0.999);
  S_SilenceAll();
  Cvar_AssignString("s_volume", "0.5");
  S_StartLocalSound(h, 0);
  const std::vector<float> half = render(3000);
  // The ratio of two renders cancels whatever both have in common, such as panning. The indices
  // count interleaved values, so 256 skips the first 128 frames.
  EXPECT_NEAR(altest::rms(half, 256, 5000) / altest::rms(full, 256, 5000), 0.5, 0.01);
  // A stream without entity: its volume times s_volume times s_alGain.
  S_SilenceAll();
  queue(4, hum, -1, 0.5f);
  const std::vector<float> quarter = render(3000);
  // s_volume is still 0.5 from the step before, the stream's volume is 0.5 and s_alGain is 1,
  // which makes 0.25 of the full level.
  EXPECT_NEAR(altest::rms(quarter, 256, 5000) / altest::rms(full, 256, 5000), 0.25, 0.01);
}

// ---- Music -----------------------------------------------------------------------------------

class SoundAlMusic : public SoundAlStream {
 protected:
  static ALint bufferSize(ALuint buffer) {
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    return size;
  }
};

TEST_F(SoundAlMusic, ATrackShorterThanOneBufferRepeats) {
  const sndtest::memorySound_t track = altest::tone(500, 300.0);  // 1000 bytes
  tracks["short.wav"] = track;
  S_StartBackgroundTrack("short.wav", nullptr);
  const alMusic_t& music = al().music;
  ASSERT_GE(music.voice, 0);
  // Each of the four buffers holds one complete run of the track, 1000 bytes, rather than being
  // filled up with several runs.
  EXPECT_EQ(sourceInt(music.source, AL_BUFFERS_QUEUED), 4);
  for (ALuint buffer : music.buffers) {
    EXPECT_EQ(bufferSize(buffer), 1000);
  }
  EXPECT_EQ(sndtest::openStreams, 1) << "the loop file is reopened, never piled up";
  // 1800 frames play three buffers of 500 and 300 frames of the fourth, so the comparison crosses
  // three seams.
  const std::vector<float> got = left(render(1800));
  EXPECT_GT(matches(got, signalOf(track, 1800), 64, 1700), 0.999);
  S_FrameUpdate();  // three buffers played: refilled from the reopened file
  EXPECT_EQ(sourceInt(music.source, AL_BUFFERS_QUEUED), 4);
  EXPECT_EQ(sndtest::openStreams, 1);
  EXPECT_EQ(sourceInt(music.source, AL_SOURCE_STATE), AL_PLAYING);
}

TEST_F(SoundAlMusic, TheIntroPlaysOnceThenTheLoop) {
  tracks["intro.wav"] = sndtest::constant(3000, 4000);
  tracks["loop.wav"] = sndtest::constant(3000, -4000);
  S_StartBackgroundTrack("intro.wav", "loop.wav");
  // The intro fills frames 0 to 2999 and the loop the rest. The two have opposite signs, so the
  // sign of a sample tells which file it came from; the samples tested keep clear of the change at
  // 3000.
  const std::vector<float> got = left(render(3400));
  EXPECT_GT(got[1500], 0.0f);
  EXPECT_GT(got[2900], 0.0f);
  EXPECT_LT(got[3200], 0.0f);
  EXPECT_EQ(sndtest::openStreams, 1) << "the intro was closed at its end";
  S_HaltBackgroundTrack();
  EXPECT_EQ(sndtest::openStreams, 0);

  // Intro and loop named alike are one file, opened once.
  S_StartBackgroundTrack("loop.wav", "loop.wav");
  EXPECT_EQ(sndtest::openStreams, 1);
  EXPECT_EQ(al().music.intro, nullptr);
}

TEST_F(SoundAlMusic, AStartThatCannotPlayKeepsNothing) {
  tracks["intro.wav"] = sndtest::constant(3000, 4000);
  S_StartBackgroundTrack("intro.wav", "gone.wav");
  // The intro exists, but a missing loop file refuses the whole start. The intro's stream must be
  // closed again and the voice returned, or each failed start would leak both.
  EXPECT_EQ(al().music.voice, -1);
  EXPECT_EQ(sndtest::openStreams, 0);
  EXPECT_EQ(al().voicesInUse, 0);
  S_StartBackgroundTrack("", nullptr);
  EXPECT_EQ(al().music.voice, -1);
}

TEST_F(SoundAlMusic, SilenceStopsMusicAndStreamsAndFreesTheirVoices) {
  tracks["song.wav"] = sndtest::constant(30000, 100);
  S_StartBackgroundTrack("song.wav", nullptr);
  queue(0, altest::tone(500));
  queue(80, altest::tone(500), 9);
  // One voice for the music, one for the unplaced stream and one for the stream on entity 9: the
  // three kinds of owner that S_SilenceAll must release.
  EXPECT_EQ(al().voicesInUse, 3);
  S_SilenceAll();
  EXPECT_EQ(al().music.voice, -1);
  EXPECT_EQ(al().streams[0].voice, -1);
  EXPECT_EQ(al().streams[80].voice, -1);
  EXPECT_EQ(al().voicesInUse, 0);
  EXPECT_EQ(sndtest::openStreams, 0);
  // Shutdown with all of them running releases them as well.
  S_StartBackgroundTrack("song.wav", nullptr);
  queue(0, altest::tone(500));
  S_ShutdownSoundSystem();
  EXPECT_EQ(sndtest::openStreams, 0);
}

// ---- Frame update -----------------------------------------------------------------------------

TEST_F(SoundAlStream, RolloffChangesReachPositionedVoicesOnly) {
  sounds["a.wav"] = sndtest::constant(22050, 5);
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  const vec3_t at = {300, 0, 0};
  S_StartSound(at, 2, 0, a);
  S_StartLocalSound(a, 0);
  Cvar_AssignString("s_alRolloff", "3");
  S_FrameUpdate();
  // The sounds were started in this order on an empty table, so voice 0 is the positioned one and
  // voice 1 the local one. A local sound keeps a factor of 0, because distance must not weaken it.
  EXPECT_FLOAT_EQ(sourceFloat(voice(0).alSource, AL_ROLLOFF_FACTOR), 3.0f);
  EXPECT_FLOAT_EQ(sourceFloat(voice(1).alSource, AL_ROLLOFF_FACTOR), 0.0f);
  EXPECT_EQ(Cvar_Get("s_alRolloff", "2", 0)->changed, 0) << "the back end clears what it read";
}

TEST_F(SoundAlStream, MutingSilencesEveryVoiceAndUnmutingRestoresIt) {
  sounds["a.wav"] = sndtest::constant(22050, 5);
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  // Placed where the fade gives 0.5, so that unmuting has to bring back the faded gain; a plain
  // reset to 1 would be noticed.
  const vec3_t at = {1280, 0, 0};
  S_StartSound(at, 2, 0, a);
  S_StartLocalSound(a, 0);
  // Muting here takes both settings: the option to mute and the minimised state. Clearing the
  // second alone is enough to end it.
  Cvar_AssignString("s_muteWhenMinimized", "1");
  Cvar_AssignString("com_minimized", "1");
  S_FrameUpdate();
  EXPECT_EQ(sourceFloat(voice(0).alSource, AL_GAIN), 0.0f);
  EXPECT_EQ(sourceFloat(voice(1).alSource, AL_GAIN), 0.0f);
  Cvar_AssignString("com_minimized", "0");
  S_FrameUpdate();
  EXPECT_FLOAT_EQ(sourceFloat(voice(0).alSource, AL_GAIN), 0.5f);
  EXPECT_FLOAT_EQ(sourceFloat(voice(1).alSource, AL_GAIN), 1.0f);
}

}  // namespace
