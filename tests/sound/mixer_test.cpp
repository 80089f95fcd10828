// The mixer's registry and sample memory: names and their hash, refused names, the
// resampler against analytic tones (stereo pairs never swap, input is never passed),
// a failed load and when it is tried again, eviction of the oldest sound, a pool too
// small to hold a sound, and the two listings.
#include <gtest/gtest.h>

#include "mixer_fixture.h"

namespace {

using sndtest::SoundTest;
using sndtest::sounds;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SoundRegistry : public SoundTest {};

// Handles and the load counter are checked together: an equal handle shows that the same record
// was found, and an unchanged count shows that the second spelling did not load the file again.
TEST_F(SoundRegistry, NamesIgnoreCaseAndTheHashStopsAtTheDot) {
  sounds["sound/a.wav"] = sndtest::constant(10, 1);
  start();
  const soundHandle_t a = S_RegisterSfx("sound/a.wav", 0);
  ASSERT_GT(a, 0);
  EXPECT_EQ(S_RegisterSfx("SOUND/A.WAV", 0), a);
  EXPECT_EQ(sndtest::loads, 2) << "the default and a, each loaded once";
  // Different names with the same text before the dot share a chain and stay apart.
  sounds["sound/a.ogg"] = sndtest::constant(10, 2);
  const soundHandle_t other = S_RegisterSfx("sound/a.ogg", 0);
  EXPECT_GT(other, a);
}

TEST_F(SoundRegistry, RefusedNamesReturnTheDefault) {
  start();
  // The longest accepted name is 63 characters. The table below holds one of 64, so the limit is
  // tested from both sides.
  const std::string longest(63, 'x');
  sounds[longest] = sndtest::constant(10, 1);
  EXPECT_GT(S_RegisterSfx(longest.c_str(), 0), 0);
  struct {
    std::string name;
    const char* warning;
  } const cases[] = {
      {"", "^3WARNING: Sound name is empty\n"},
      {std::string(64, 'x'), "^3WARNING: Sound name is too long: "},
      {"*falling1.wav", "^3WARNING: Tried to load player sound directly: *falling1.wav\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that is neither the default nor a valid handle, so the 0 expected below
    // must come from the call.
    soundHandle_t handle = -1;
    const std::string out = printed([&] { handle = S_RegisterSfx(c.name.c_str(), 0); });
    EXPECT_EQ(handle, 0);
    EXPECT_NE(out.find(c.warning), std::string::npos) << out;
  }
}

// Tone of `frames` frames: left follows sin, right is its negation, so a swapped pair
// shows at once.
std::vector<int16_t> tone(int32_t frames, int32_t channels, int32_t rate) {
  std::vector<int16_t> samples;
  for (int32_t i = 0; i < frames; i++) {
    // At 22050 Hz one cycle of 441 Hz is exactly 50 frames. The peak of 12000 stays well inside 16
    // bits, so negating it for the right channel cannot overflow.
    const auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / rate)));
    samples.push_back(v);
    if (channels == 2) {
      samples.push_back(static_cast<int16_t>(-v));
    }
  }
  return samples;
}

TEST(SoundResample, FollowsTheToneAtEveryRate) {
  struct {
    int32_t rate;
    int32_t outRate;
    int32_t frames;
  } const cases[] = {
      {11025, 22050, 1000}, {22050, 22050, 1000}, {44100, 22050, 1000},
      {11025, 44100, 999},  {44100, 11025, 1001}, {48000, 22050, 4800},
  };
  for (const auto& c : cases) {
    for (int32_t channels = 1; channels <= 2; channels++) {
      SCOPED_TRACE(std::to_string(c.rate) + " -> " + std::to_string(c.outRate) + " x" + std::to_string(channels));
      // The expected count and step are worked out in float and then cut to integers. From 11025
      // to 44100 the scale is 0.25: 999 input frames make 3996, and the step is 64, so output
      // frame 5 reads input frame 5 * 64 >> 8 = 1.
      const float stepScale = static_cast<float>(c.rate) / static_cast<float>(c.outRate);
      const auto expectFrames = static_cast<int32_t>(static_cast<float>(c.frames) / stepScale);
      const int64_t fracStep = static_cast<int64_t>(stepScale * 256.0f);
      const std::vector<int16_t> in = tone(c.frames, channels, c.rate);
      // Eight frames of spare room, so that the count returned is set by the input and not by the
      // buffer. The vector is sized in samples, while the last argument of sndResample is in
      // frames.
      std::vector<int16_t> out(static_cast<size_t>(expectFrames + 8) * channels);
      const int32_t made = sndResample(reinterpret_cast<const uint8_t*>(in.data()), c.frames, c.rate, 2, channels,
                                       c.outRate, out.data(), expectFrames + 8);
      ASSERT_EQ(made, expectFrames);
      // A second check by integer arithmetic; the one frame of slack allows for rounding in the
      // float division.
      ASSERT_GE(made, static_cast<int32_t>(static_cast<int64_t>(c.frames) * c.outRate / c.rate) - 1);
      for (int32_t i = 0; i < made; i++) {
        // The input frame the 8-bit fixed-point step picks, never more than 0.5% behind
        // the exact one, and the tone evaluated there.
        const int64_t src = i * fracStep >> 8;
        // The 1.0 covers dropping the fraction of a frame, the rest the drift of the truncated
        // step. From 48000 to 22050 the step is 557 / 256, so output frame 2000 reads input frame
        // 4351 where the exact place is about 4353.7.
        ASSERT_LE(static_cast<double>(i) * c.rate / c.outRate - static_cast<double>(src),
                  1.0 + 0.005 * i * c.rate / c.outRate);
        const double analytic = 12000.0 * std::sin(2.0 * M_PI * 441.0 * static_cast<double>(src) / c.rate);
        // tone() rounds to the nearest integer, up to 0.5 away from the sine; the extra 0.01
        // leaves room for floating-point error. A resampler that picked a neighbouring frame or
        // interpolated would fall outside this.
        ASSERT_NEAR(out[i * channels], analytic, 0.51) << "frame " << i;
        if (channels == 2) {
          ASSERT_EQ(out[i * 2 + 1], -out[i * 2]) << "left and right swapped at frame " << i;
        }
      }
    }
  }
}

TEST(SoundResample, EightBitAndRefusedInput) {
  // Two stereo frames of unsigned 8-bit samples with silence at 128. Each becomes (byte - 128) *
  // 256, so 64 gives -16384 and 255 gives 32512, not quite full scale.
  const uint8_t bytes[] = {0, 128, 255, 64};
  int16_t out[8] = {};
  ASSERT_EQ(sndResample(bytes, 2, 22050, 1, 2, 22050, out, 2), 2);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 127 * 256);
  EXPECT_EQ(out[3], -64 * 256);
  struct {
    int32_t rate, width, channels, outRate;
  } const refused[] = {{0, 2, 1, 22050}, {-5, 2, 1, 22050}, {192001, 2, 1, 22050}, {22050, 3, 1, 22050},
                       {22050, 2, 0, 22050}, {22050, 2, 6, 22050}, {22050, 2, 1, 0}};
  // Each row breaks one limit and keeps the other values valid, so a -1 can be put down to that
  // one argument.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(sndResample(bytes, 1, r.rate, r.width, r.channels, r.outRate, out, 8), -1);
  }
  // One frame at 1 Hz lasts a second, which is 192000 output frames. `out` has room for only 8, so
  // the return value is the full length of the result and not the number of frames that fit.
  EXPECT_EQ(sndResample(bytes, 1, 1, 1, 1, 192000, out, 8), 192000) << "the extreme rates are allowed";
}

TEST_F(SoundRegistry, LoadsIntoChunksAtTheDeviceRate) {
  // 44100 Hz stereo, 1000 frames: 500 frames of input frames 0, 2, 4 ... across chunks.
  std::vector<int16_t> samples;
  // Each left sample holds its own frame number and the right its negation, so the value found in
  // a chunk tells which input frame and which channel it came from.
  for (int16_t i = 0; i < 1000; i++) {
    samples.push_back(i);
    samples.push_back(static_cast<int16_t>(-i));
  }
  sounds["s.wav"] = sndtest::pcm16(44100, 2, samples);
  start();
  const soundHandle_t handle = S_RegisterSfx("s.wav", 0);
  ASSERT_GT(handle, 0);
  const sfx_t& sfx = mix().sfx[handle];
  EXPECT_EQ(sfx.frameCount, 500);
  EXPECT_EQ(sfx.channelCount, 2);
  const sampleChunk_t* chunk = sfx.firstChunk;
  for (int32_t i = 0; i < 500; i++) {
    // Index of the left sample within the current chunk. The walk moves on after the pair that
    // fills a chunk, which relies on SND_CHUNK_SAMPLES being even so that a pair is not split
    // between two chunks.
    const int32_t k = i * 2 % SND_CHUNK_SAMPLES;
    ASSERT_NE(chunk, nullptr);
    // Halving the rate steps two input frames for each output frame, so output frame i holds the
    // value 2 * i.
    ASSERT_EQ(chunk->samples[k], 2 * i) << i;
    ASSERT_EQ(chunk->samples[k + 1], -2 * i) << i;
    if (k + 2 == SND_CHUNK_SAMPLES) {
      chunk = chunk->next;
    }
  }
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->next, nullptr) << "1000 samples take one chunk";
}

TEST_F(SoundRegistry, AFailedSoundIsNotRetriedUntilTriedAfresh) {
  start();
  // Taken after start(), so the load of the default sound is not counted among the attempts below.
  const int32_t before = sndtest::loads;
  std::string out = printed([] { EXPECT_EQ(S_RegisterSfx("gone.wav", 0), 0); });
  EXPECT_NE(out.find("^3WARNING: could not find gone.wav - using default\n"), std::string::npos);
  // The file exists from here on, yet the second registration must still give the default: the
  // name's record remembers the failure and the codec is not asked again.
  sounds["gone.wav"] = sndtest::constant(50, 3);
  out = printed([] { EXPECT_EQ(S_RegisterSfx("gone.wav", 0), 0); });
  EXPECT_NE(out.find("could not find gone.wav"), std::string::npos);
  EXPECT_EQ(sndtest::loads, before + 1) << "one attempt only";
  // What an eviction leaves: not tried since. The next registration loads it, and
  // the success clears the failure.
  sfx_t& record = mix().sfx[mix().sfxCount - 1];
  // The failed name kept a record, the last one in the table. Clearing loadTried alone is enough
  // to allow another load, and loadFailed is left set to show that success resets it.
  record.loadTried = 0;
  const soundHandle_t handle = S_RegisterSfx("gone.wav", 0);
  // The retry fills the existing record instead of adding a second one for the same name.
  EXPECT_EQ(handle, mix().sfxCount - 1);
  EXPECT_EQ(record.loadFailed, 0);
  EXPECT_EQ(record.frameCount, 50);
  // A new registry (a new start-up) tries every name again.
  S_ShutdownSoundSystem();
  sounds.erase("gone.wav");
  start();
  sounds["gone.wav"] = sndtest::constant(50, 3);
  EXPECT_GT(S_RegisterSfx("gone.wav", 0), 0);
}

TEST_F(SoundRegistry, EvictsTheOldestSound) {
  Cvar_AssignString("com_soundMegs", "1");  // 1536 chunks
  // Each sound takes 700 chunks, as it is mono. With one chunk for the default, a and b use 1401
  // of 1536 and leave 135. Loading c must free one sound, and a's 700 chunks bring the free count
  // to 835, which is enough.
  const int32_t frames = 700 * SND_CHUNK_SAMPLES;
  sounds["a.wav"] = sndtest::constant(frames, 1);
  sounds["b.wav"] = sndtest::constant(frames, 2);
  sounds["c.wav"] = sndtest::constant(frames, 3);
  start();
  // The clock moves before each registration so that the use times differ and the order of
  // eviction is a, then b.
  sndtest::nowMsec += 10;
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  sndtest::nowMsec += 10;
  const soundHandle_t b = S_RegisterSfx("b.wav", 0);
  sndtest::nowMsec += 10;
  // Developer output is switched on just around this load, so that the whole captured text can be
  // compared. The exact match also shows that no second sound was freed.
  Cvar_AssignString("developer", "1");
  const std::string out = printed([] { S_RegisterSfx("c.wav", 0); });
  Cvar_AssignString("developer", "0");
  // The default sound is older still, but only taken when no other sound may go.
  EXPECT_EQ(out, "S_FreeOldestSound: freeing sound a.wav\n");
  EXPECT_NE(mix().sfx[0].firstChunk, nullptr);
  EXPECT_EQ(mix().sfx[a].firstChunk, nullptr);
  // An evicted sound counts as not tried, which is what lets the later registration of a load it
  // again under the same handle.
  EXPECT_EQ(mix().sfx[a].loadTried, 0);
  EXPECT_NE(mix().sfx[b].firstChunk, nullptr);
  const std::string list = printed([] { S_PrintSfxList(); });
  EXPECT_NE(list.find("[16bit] : a.wav[paged out]\n"), std::string::npos) << list;
  EXPECT_NE(list.find("[16bit] : b.wav[resident ]\n"), std::string::npos);
  // Registered again, a comes back with a fresh use time (b is now the oldest).
  sndtest::nowMsec += 10;
  EXPECT_EQ(S_RegisterSfx("a.wav", 0), a);
  EXPECT_NE(mix().sfx[a].firstChunk, nullptr);
  // The recorded use time is one past the clock, so a sound registered in this millisecond does
  // not look older than now.
  EXPECT_EQ(mix().sfx[a].lastUseTime, sndtest::nowMsec + 1);
  // The pool again had only 135 chunks free, so bringing a back cost the sound that was then
  // oldest.
  EXPECT_EQ(mix().sfx[b].firstChunk, nullptr);
}

TEST_F(SoundRegistry, ASoundLargerThanThePoolGivesUp) {
  Cvar_AssignString("com_soundMegs", "1");
  // 1600 chunks against a pool of 1536: it cannot fit even when everything else has been evicted.
  sounds["huge.wav"] = sndtest::constant(1600 * SND_CHUNK_SAMPLES, 1);
  sounds["small.wav"] = sndtest::constant(100, 1);
  start();
  soundHandle_t handle = -1;
  const std::string out = printed([&] { handle = S_RegisterSfx("huge.wav", 0); });
  EXPECT_EQ(handle, 0);
  EXPECT_NE(out.find("^3WARNING: sound memory is full, huge.wav not loaded\n"), std::string::npos) << out;
  // Every chunk it took went back.
  EXPECT_EQ(mix().freeBytes, SND_CHUNKS_PER_MEG * static_cast<int32_t>(sizeof(sampleChunk_t)));
  // The free bytes checked above equal the entire pool, so the default's chunk was given up as
  // well during the attempt. The pool must still be usable, and a small sound loads as usual.
  EXPECT_GT(S_RegisterSfx("small.wav", 0), 0);
}

TEST_F(SoundRegistry, ABurstWithinOneMillisecondCannotEvictItself) {
  Cvar_AssignString("com_soundMegs", "1");
  // Both sounds need 1000 chunks. With a and the default loaded, 535 of 1536 are free, and giving
  // up the default's single chunk makes 536, still too few for b. The clock is not moved between
  // the two registrations.
  sounds["a.wav"] = sndtest::constant(1000 * SND_CHUNK_SAMPLES, 1);
  sounds["b.wav"] = sndtest::constant(1000 * SND_CHUNK_SAMPLES, 1);
  start();
  ASSERT_GT(S_RegisterSfx("a.wav", 0), 0);
  // Same millisecond: a is not older than now, the default goes, then nothing can.
  const std::string out = printed([] { EXPECT_EQ(S_RegisterSfx("b.wav", 0), 0); });
  EXPECT_NE(out.find("sound memory is full, b.wav not loaded"), std::string::npos);
}

TEST_F(SoundRegistry, InfoAndListings) {
  // 300 mono samples fit in one chunk. Together with the 100 of the default sound this gives the
  // resident total of 400 expected below.
  sounds["a.wav"] = sndtest::constant(300, 1);
  start();
  S_RegisterSfx("a.wav", 0);
  const std::string info = printed([] { S_PrintSoundInfo(); });
  // The figures are the fake device's defaults as fakeOpen reported them, and no music has been
  // started, hence the background line.
  for (const char* line : {"----- Sound Info -----\n", "    2 channels\n", "16384 samples\n",
                           "   16 samplebits (int)\n", "    1 submission_chunk\n", "22050 speed\n",
                           "No background file.\n", "----------------------\n"}) {
    EXPECT_NE(info.find(line), std::string::npos) << line << info;
  }
  const std::string list = printed([] { S_PrintSfxList(); });
  EXPECT_NE(list.find("   100[16bit] : sound/feedback/hit.wav[resident ]\n"), std::string::npos) << list;
  EXPECT_NE(list.find("   300[16bit] : a.wav[resident ]\n"), std::string::npos);
  EXPECT_NE(list.find("Total resident: 400\n"), std::string::npos);
  // SetUp asks for 8 megs, and the two loaded sounds hold one chunk each. At 1536 chunks a meg
  // that leaves 12288 - 2 = 12286 free, converted to bytes through the chunk size.
  const int32_t chunk = static_cast<int32_t>(sizeof(sampleChunk_t));
  const std::string pool = std::to_string((8 * SND_CHUNKS_PER_MEG - 2) * chunk) + " bytes free sound buffer memory, " +
                           std::to_string(2 * chunk) + " total used\n";
  EXPECT_NE(list.find(pool), std::string::npos) << list;
}

}  // namespace
