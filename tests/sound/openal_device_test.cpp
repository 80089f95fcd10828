// The OpenAL back end's device, sounds and voices: start-up on a real device and the
// fall-back to the mixer, the clamped source count, the registry with its default
// sound and formats, eviction that keeps what plays, the weakest-voice rule over 128
// busy voices, distance fading, refused entity numbers, and loops with their master
// hand-over and their pause and resume offsets.
#include <gtest/gtest.h>

#include "openal_fixture.h"

namespace {

using altest::AlTest;
using sndtest::sounds;

// Adds nothing to AlTest, whose SetUp only picks the loopback device and sets the cvars. The back
// end is not running yet when a test body begins, so a test can change what start-up reads, such
// as the source count, before it calls start or startAl.
class SoundAl : public AlTest {};

TEST_F(SoundAl, PlaysThroughADeviceAndFallsBackToTheMixerWithoutOne) {
  // The null output device of OpenAL Soft, opened the ordinary way.
  sndSetAlDevice(nullptr);
  std::string out = start();
  EXPECT_STREQ(Cvar_ReadString("s_backend"), "OpenAL");
  EXPECT_NE(out.find("Allocated 96 sources.\n"), std::string::npos);
  EXPECT_NE(out.find("OpenAL info:\n"), std::string::npos);
  EXPECT_NE(std::string(Cvar_ReadString("s_alAvailableDevices")).find('\n'), std::string::npos);
  S_ShutdownSoundSystem();

  // The name stays set for the starts that follow. It does not disturb them, because the two
  // replacement devices below ignore the name they are given.
  Cvar_AssignString("s_alDevice", "no such device");
  out = start();
  EXPECT_NE(out.find("Failed to open OpenAL device 'no such device', trying default.\n"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("s_backend"), "OpenAL");
  S_ShutdownSoundSystem();

  // This open function returns null whatever it is asked for, so the retry with the default device
  // fails as well and start-up is left with the mixer.
  sndSetAlDevice(&altest::noDevice);
  out = start();
  EXPECT_NE(out.find("Failed to open OpenAL device.\n"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("s_backend"), "base");
  EXPECT_TRUE(sndtest::fake.open) << "the mixer runs instead";
  S_ShutdownSoundSystem();

  // A start after the fall-back must reach OpenAL again: startAl checks s_backend, so a fall-back
  // that outlived its shutdown would show here.
  sndSetAlDevice(&altest::loopbackDevice);
  startAl();
}

TEST_F(SoundAl, SourceCountIsHeldToSixteenThroughOneHundredTwentyEight) {
  // One request above the range, one below it and one inside: 200 comes down to 128, 4 goes up to
  // 16, and 40 is kept as asked.
  const struct {
    const char* asked;
    int32_t made;
  } cases[] = {{"200", 128}, {"4", 16}, {"40", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    Cvar_AssignString("s_alSources", c.asked);
    startAl();
    EXPECT_EQ(al().voiceCount, c.made);
    // Each pass needs its own shutdown, since the sources are made at start-up and the next count
    // takes effect only there.
    S_ShutdownSoundSystem();
  }
}

TEST_F(SoundAl, RegistersByNameAndPlaysTheDefaultForMissingSounds) {
  sounds["a.wav"] = sndtest::constant(100, 5);
  startAl();
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  EXPECT_GT(a, 0);
  EXPECT_EQ(S_RegisterSfx("A.WAV", 0), a) << "names differ only in case";
  // 0 is the handle of the default sound, so a caller that ignores the failure still holds a
  // handle it can play.
  EXPECT_EQ(S_RegisterSfx("missing.wav", 0), 0);
  // The missing sound has a record of its own that plays the default buffer.
  const soundHandle_t missing = al().soundCount - 1;
  EXPECT_STREQ(al().sounds[missing].name, "missing.wav");
  EXPECT_TRUE(al().sounds[missing].useDefault);
  S_StartLocalSound(missing, 0);
  // Starting a sound does not report its voice, so the table is searched for it. The -1 remains if
  // no voice has the sound, and the assertion below then stops the test before it indexes the
  // table with it.
  int32_t v = -1;
  for (int32_t i = 0; i < al().voiceCount; i++) {
    v = voice(i).inUse && voice(i).sound == missing ? i : v;
  }
  ASSERT_GE(v, 0);
  EXPECT_EQ(static_cast<ALuint>(sourceInt(voice(v).alSource, AL_BUFFER)), al().sounds[0].alBuffer);

  EXPECT_EQ(printed([] { S_RegisterSfx("*player.wav", 0); }),
            "^3WARNING: Tried to load player sound directly: *player.wav\n");
  EXPECT_EQ(printed([] { S_StartLocalSound(4000, 0); }), "^1ERROR: S_AL_CheckInput: handle 4000 out of range\n");
}

TEST_F(SoundAl, BuffersTakeTheSoundsFormat) {
  sounds["m8.wav"] = sndtest::pcm8(11025, 1, {1, 2, 3, 4});
  sounds["s8.wav"] = sndtest::pcm8(11025, 2, {1, 2, 3, 4});
  sounds["m16.wav"] = sndtest::pcm16(44100, 1, {1, 2, 3, 4});
  sounds["s16.wav"] = sndtest::pcm16(44100, 2, {1, 2, 3, 4});
  sounds["empty.wav"] = sndtest::pcm16(44100, 1, {});
  startAl();
  // Sizes are in bytes and cover all channels: four 8-bit values take 4 bytes, four 16-bit values
  // take 8, whether they are four mono frames or two stereo ones. The empty file gets a single
  // 16-bit mono sample, hence 2 bytes, at 22050 rather than its own 44100.
  const struct {
    const char* name;
    ALint bits;
    ALint channels;
    ALint frequency;
    ALint size;
  } cases[] = {
      {"m8.wav", 8, 1, 11025, 4},   {"s8.wav", 8, 2, 11025, 4}, {"m16.wav", 16, 1, 44100, 8},
      {"s16.wav", 16, 2, 44100, 8}, {"empty.wav", 16, 1, 22050, 2},  // silence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const soundHandle_t h = S_RegisterSfx(c.name, 0);
    // A handle of 0 would make the queries below describe the default sound's buffer instead of
    // this one.
    ASSERT_GT(h, 0);
    const ALuint buffer = al().sounds[h].alBuffer;
    ALint value = 0;
    alGetBufferi(buffer, AL_BITS, &value);
    EXPECT_EQ(value, c.bits);
    alGetBufferi(buffer, AL_CHANNELS, &value);
    EXPECT_EQ(value, c.channels);
    alGetBufferi(buffer, AL_FREQUENCY, &value);
    EXPECT_EQ(value, c.frequency);
    alGetBufferi(buffer, AL_SIZE, &value);
    EXPECT_EQ(value, c.size);
  }
}

TEST_F(SoundAl, WithoutPrecacheTheBufferIsMadeAtFirstPlay) {
  sounds["a.wav"] = sndtest::constant(100, 5);
  Cvar_AssignString("s_alPrecache", "0");
  startAl();
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  ASSERT_GT(a, 0);
  // Registration has only established that the file is there. The handle is valid although no
  // buffer exists, and the first start has to load it.
  EXPECT_TRUE(al().sounds[a].existenceKnown);
  EXPECT_FALSE(al().sounds[a].loaded);
  S_StartLocalSound(a, 0);
  EXPECT_TRUE(al().sounds[a].loaded);
}

TEST_F(SoundAl, EvictionKeepsTheDefaultAndPlayingBuffersAndCountsOnlyDeletes) {
  for (const char* name : {"old.wav", "mid.wav", "new.wav"}) {
    sounds[name] = sndtest::constant(22050, 5);
  }
  startAl();
  const soundHandle_t old = S_RegisterSfx("old.wav", 0);
  // The clock is stepped between registrations so that the three last-use times differ and the
  // order of eviction is fixed: old, then mid, then new.
  sndtest::nowMsec += 10;
  const soundHandle_t mid = S_RegisterSfx("mid.wav", 0);
  sndtest::nowMsec += 10;
  const soundHandle_t young = S_RegisterSfx("new.wav", 0);
  sndtest::nowMsec += 10;
  // The oldest plays: its buffer is attached and must stay.
  S_StartLocalSound(old, 0);
  // Starting the sound counts as a use. Setting the time back to 1 makes it the oldest again, so
  // that only the fact that it plays can keep it from being evicted.
  al().sounds[old].lastUseTime = 1;
  // A buffer some other source holds cannot be deleted: that is no eviction.
  ALuint foreign = 0;
  alGenSources(1, &foreign);
  // OpenAL refuses to delete a buffer that is attached to a source. This source is made outside
  // the back end's voice table, so the back end learns of it only when the delete fails.
  alSourcei(foreign, AL_BUFFER, static_cast<ALint>(al().sounds[mid].alBuffer));
  sndtest::nowMsec += 10;

  // The search passes over the playing sound, tries mid and fails, prints the error and goes on to
  // the next oldest. The true result therefore stands for the new sound, the one buffer that was
  // really deleted.
  std::string out = printed([] { EXPECT_TRUE(alEvictOldest()); });
  EXPECT_EQ(out, "^1ERROR: Can't delete sound buffer for mid.wav\n");
  EXPECT_TRUE(al().sounds[old].loaded);
  EXPECT_TRUE(al().sounds[mid].loaded);
  EXPECT_FALSE(al().sounds[young].loaded);
  EXPECT_TRUE(al().sounds[0].loaded);

  // Detaching the buffer makes it deletable, so the same call that failed on mid now succeeds.
  alSourcei(foreign, AL_BUFFER, 0);
  alDeleteSources(1, &foreign);
  EXPECT_TRUE(alEvictOldest());
  EXPECT_FALSE(al().sounds[mid].loaded);
  EXPECT_FALSE(alEvictOldest()) << "only the playing sound and the default are left";
  EXPECT_TRUE(al().sounds[0].loaded) << "the default sound is pinned";
  EXPECT_TRUE(alIsBuffer(al().sounds[0].alBuffer));

  // An evicted sound loads again when it plays.
  S_StartLocalSound(young, 0);
  EXPECT_TRUE(al().sounds[young].loaded);
}

// 128 busy voices, then the fields the rule reads set per case.
TEST_F(SoundAl, TheWeakestVoiceRuleOver128BusyVoices) {
  sounds["a.wav"] = sndtest::constant(22050, 5);
  Cvar_AssignString("s_alSources", "128");
  startAl();
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  // One voice to alter before the allocation. The fields stand in the order of the initialisers,
  // so {70, 2, 1, 0, 0, 50} is voice 70 with priority 2, playing, neither reserved nor streaming,
  // last used at 50.
  struct voiceSet_t {
    int32_t index;
    int32_t priority;
    int32_t playing;
    int32_t reserved;
    int32_t streaming;
    int32_t lastUseTime;
  };
  const struct {
    const char* what;
    int32_t asking;
    std::vector<voiceSet_t> set;
    // The voice index the allocation must return, or -1 when the request has to be refused.
    int32_t taken;
  } cases[] = {
      {"one-shots never take one-shots", VOICE_PRI_ONESHOT, {}, -1},
      {"a local sound takes the oldest one-shot", VOICE_PRI_LOCAL, {{70, 2, 1, 0, 0, 50}}, 70},
      {"a one-shot takes a playing ambient loop", VOICE_PRI_ONESHOT, {{90, 0, 1, 0, 0, 500}}, 90},
      {"a one-shot takes a playing entity loop", VOICE_PRI_ONESHOT, {{91, 1, 1, 0, 0, 500}}, 91},
      {"never a reserved voice", VOICE_PRI_LOCAL, {{10, 0, 1, 1, 0, 1}}, -1},
      {"never a stream's voice", VOICE_PRI_LOCAL, {{11, 1, 1, 0, 1, 1}}, -1},
      {"a stopped voice whatever its priority", VOICE_PRI_ONESHOT, {{40, 4, 0, 0, 0, 900}}, 40},
      {"no playing voice after a stopped one",
       VOICE_PRI_ONESHOT,
       {{40, 3, 0, 0, 0, 900}, {100, 0, 1, 0, 0, 1}},
       40},
      {"a playing voice before the first stopped one counts, the stopped one still wins on time",
       VOICE_PRI_ONESHOT,
       {{20, 0, 1, 0, 0, 800}, {40, 3, 0, 0, 0, 700}},
       40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the voice table, so that the 128 starts below fill it anew and nothing is left of
    // the previous case.
    S_SilenceAll();
    for (int32_t i = 0; i < 128; i++) {
      const vec3_t at = {10.0f, 0, 0};
      S_StartSound(at, 1, 0, a);
    }
    // The rule for taking a busy voice matters only when no voice is free; with one left over, the
    // allocation could simply hand that out.
    ASSERT_EQ(al().voicesInUse, 128);
    for (int32_t v = 0; v < 128; v++) {
      voice(v).lastUseTime = 1000;  // all alike but for the case's voices
    }
    for (const voiceSet_t& s : c.set) {
      voice(s.index).priority = s.priority;
      voice(s.index).playing = s.playing;
      voice(s.index).reserved = s.reserved;
      voice(s.index).streaming = s.streaming;
      voice(s.index).lastUseTime = s.lastUseTime;
    }
    // As plain one-shots the other 127 voices could be taken by a local sound, as the second case
    // shows, and that would hide whether the flag protected voice 10 or 11. Raised to the local
    // priority they are no longer weaker, so -1 can only mean that the flagged voice was passed
    // over.
    if (c.asking == VOICE_PRI_LOCAL && c.taken == -1) {
      // Only the case's voice is weaker than a local sound.
      for (int32_t v = 0; v < 128; v++) {
        voice(v).priority = voice(v).priority == VOICE_PRI_ONESHOT ? VOICE_PRI_LOCAL : voice(v).priority;
      }
    }
    EXPECT_EQ(alVoiceAlloc(c.asking), c.taken);
    // These flags were set by hand with no stream behind them. They are cleared by hand too, so
    // that S_SilenceAll in the next pass meets ordinary voices.
    for (const voiceSet_t& s : c.set) {
      voice(s.index).reserved = 0;
      voice(s.index).streaming = 0;
    }
  }
}

TEST_F(SoundAl, SoundsFadeBeyondTheMaximumDistance) {
  sounds["a.wav"] = sndtest::constant(22050, 5);
  startAl();
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  // The fade begins at s_alMaxDistance, 1024, and runs over s_alGraceDistance, 512, so it ends at
  // 1536. At 1280 a sound is 256 of 512 units into it, which leaves a gain of 0.5. The listener is
  // at the origin, so the y coordinate is the distance.
  const struct {
    float distance;
    float gain;
  } cases[] = {{500, 1.0f}, {1024, 1.0f}, {1280, 0.5f}, {1536, 0.0f}, {3000, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    S_SilenceAll();
    const vec3_t at = {0, c.distance, 0};
    S_StartSound(at, 3, 0, a);
    // After S_SilenceAll the table is empty and the one sound started gets the first voice.
    const int32_t v = 0;
    ASSERT_TRUE(voice(v).inUse);
    // Both the gain the voice remembers and the one its source really has are checked, since they
    // are stored apart and could drift.
    EXPECT_FLOAT_EQ(voice(v).currentGain, c.gain);
    EXPECT_FLOAT_EQ(sourceFloat(voice(v).alSource, AL_GAIN), c.gain);
  }
}

TEST_F(SoundAl, EntityNumbersOutsideTheTableAreRefused) {
  sounds["a.wav"] = sndtest::constant(22050, 5);
  startAl();
  const soundHandle_t a = S_RegisterSfx("a.wav", 0);
  const vec3_t zero = {0, 0, 0};
  // Entity numbers run from 0 to 1023, so -1 and 1024 are the nearest bad values on either side
  // and the other two lie far out.
  for (int32_t entity : {-5, -1, 1024, 100000}) {
    SCOPED_TRACE(entity);
    const std::string bad = "ERROR: S_AL_CheckInput: bad entitynum " + std::to_string(entity);
    EXPECT_EQ(dropText([&] { S_AddLoopingSound(entity, zero, zero, a); }), bad);
    EXPECT_EQ(dropText([&] { S_AddRealLoopingSound(entity, zero, zero, a); }), bad);
    EXPECT_EQ(dropText([&] { S_EndLoopingSound(entity); }), bad);
    // Without an origin the sound takes its position from the entity, so here the number is used
    // as an index and must be valid.
    EXPECT_EQ(dropText([&] { S_StartSound(nullptr, entity, 0, a); }), bad);
    EXPECT_EQ(dropText([&] { S_UpdateEntityPosition(entity, zero); }),
              "S_UpdateEntityPosition: bad entitynum " + std::to_string(entity));
  }
  // A placed stream on an entity past the table is refused before it takes a voice.
  const int16_t pcm[4] = {1, 2, 3, 4};
  const std::string out = printed(
      [&] { S_QueueRawSamples(70, 4, 22050, 2, 1, reinterpret_cast<const uint8_t*>(pcm), 1.0f, 1024); });
  EXPECT_EQ(out, "^1ERROR: S_AL_RawSamples: bad entitynum 1024\n");
  EXPECT_EQ(al().streams[70].voice, -1);
  EXPECT_EQ(al().voicesInUse, 0);
  // With an origin the number only names the sound: it plays there.
  S_StartSound(zero, -7, 0, a);
  EXPECT_EQ(al().voicesInUse, 1);
  // The bad number is not kept: the voice records -1, so later code cannot index the entity table
  // with -7.
  EXPECT_EQ(voice(0).entity, -1);
}

TEST_F(SoundAl, NanVectorsReachOpenALAsZero) {
  startAl();
  Cvar_AssignString("developer", "1");
  // One bad component is enough to replace the whole vector, so the valid 1 and 2 must come back
  // as 0 as well.
  const vec3_t bad = {NAN, 1, 2};
  const std::string out = printed([&] { S_PlaceListener(0, bad, sndtest::identityAxis, 0); });
  EXPECT_NE(out.find("vector with one or more NaN components being passed to OpenAL"), std::string::npos);
  // Filled with a value the test does not expect, so that a query that writes nothing cannot pass
  // for a zeroed position.
  ALfloat at[3] = {9, 9, 9};
  alGetListenerfv(AL_POSITION, at);
  EXPECT_EQ(at[0], 0.0f);
  EXPECT_EQ(at[1], 0.0f);
  EXPECT_EQ(at[2], 0.0f);
}

// ---- Loops ---------------------------------------------------------------------------

class SoundAlLoops : public AlTest {
 protected:
  soundHandle_t hum = 0;
  // The order matters: the sound must be in the in-memory table and the back end running before
  // the name is registered, or hum would not be a handle to this tone.
  void SetUp() override {
    AlTest::SetUp();
    sounds["hum.wav"] = altest::tone(altest::rate);  // one second
    startAl();
    hum = S_RegisterSfx("hum.wav", 0);
  }
  struct loopAt_t {
    int32_t entity;
    vec3_t at;
  };
  // One client frame: the loops the entities keep, then the update.
  void frame(const std::vector<loopAt_t>& loops, bool ambient = true) {
    // Withdraws the keep mark from the loops of the last frame. Those not added again before the
    // update are ended or paused by it, which is how a test drops a loop: it leaves it out of the
    // list.
    S_ResetLoopingSounds(0);
    for (const loopAt_t& loop : loops) {
      const vec3_t still = {0, 0, 0};
      // The two calls differ in what happens to a loop that is not kept: a real (ambient) loop
      // pauses and holds its voice, an entity loop ends and gives it up.
      if (ambient) {
        S_AddRealLoopingSound(loop.entity, loop.at, still, hum);
      } else {
        S_AddLoopingSound(loop.entity, loop.at, still, hum);
      }
    }
    // Adding a loop only notes the request; voices are assigned, started and stopped here.
    S_FrameUpdate();
  }
};

TEST_F(SoundAlLoops, StartAtTheFrameUpdateAndEndWhenNotKept) {
  const vec3_t near = {100, 0, 0};
  frame({{5, {100, 0, 0}}}, false);
  const int32_t v = voiceOfEntity(5);
  ASSERT_GE(v, 0);
  EXPECT_TRUE(voice(v).looping);
  EXPECT_TRUE(voice(v).playing);
  EXPECT_EQ(sourceInt(voice(v).alSource, AL_LOOPING), AL_TRUE);
  EXPECT_EQ(sourceInt(voice(v).alSource, AL_SOURCE_STATE), AL_PLAYING);
  ALfloat at[3];
  alGetSourcefv(voice(v).alSource, AL_POSITION, at);
  EXPECT_EQ(at[0], near[0]) << "the loop plays where its entity put it";
  EXPECT_EQ(al().sounds[hum].loopCount, 1);
  // An entity loop not kept for one frame is gone.
  frame({}, false);
  EXPECT_FALSE(voice(v).inUse);
  EXPECT_EQ(voiceOfEntity(5), -1);
  EXPECT_EQ(al().sounds[hum].loopCount, 0);
  EXPECT_EQ(al().sounds[hum].loopsPlaying, 0);
  // Ending a loop before its first frame leaves the counts alone.
  S_AddLoopingSound(6, near, near, hum);
  // No update has run since the add, so the loop has no voice and was not counted. Ending it must
  // leave the count at 0 and not take it to -1.
  S_EndLoopingSound(6);
  EXPECT_EQ(al().sounds[hum].loopCount, 0);
  EXPECT_EQ(al().voicesInUse, 0);
}

TEST_F(SoundAlLoops, AmbientCopiesFollowTheMasterAndHandItOver) {
  frame({{1, {100, 0, 0}}});
  const int32_t first = voiceOfEntity(1);
  EXPECT_EQ(al().sounds[hum].loopMaster, first);
  // Moves the master away from offset 0. Without this a copy that simply started at the beginning
  // would match it too.
  render(5000);
  frame({{1, {100, 0, 0}}, {2, {0, 100, 0}}});
  const int32_t second = voiceOfEntity(2);
  // Nothing is rendered between the update and these two queries, so both offsets stand still and
  // can be compared exactly.
  EXPECT_EQ(sourceInt(voice(second).alSource, AL_SAMPLE_OFFSET), sourceInt(voice(first).alSource, AL_SAMPLE_OFFSET))
      << "a new copy starts in step with the master";
  EXPECT_EQ(al().sounds[hum].loopsPlaying, 2);
  EXPECT_EQ(al().sounds[hum].loopCount, 2);
  // The master ends: the copy that plays takes over.
  S_EndLoopingSound(1);
  // The index has to move to a voice that still plays, because later copies take their offset from
  // the master. With the last copy gone there is none, and it becomes -1.
  EXPECT_EQ(al().sounds[hum].loopMaster, second);
  EXPECT_EQ(al().sounds[hum].loopCount, 1);
  EXPECT_EQ(al().sounds[hum].loopsPlaying, 1);
  S_EndLoopingSound(2);
  EXPECT_EQ(al().sounds[hum].loopMaster, -1);
  EXPECT_EQ(al().sounds[hum].loopCount, 0);
}

TEST_F(SoundAlLoops, PausedLoopsResumeWhereTheyWouldHaveBeen) {
  // There is no case for an entity loop that is not kept, because that one ends instead of
  // pausing.
  const struct {
    const char* what;
    bool ambient;
    bool skipFrame;  // paused by not being kept, else by distance
  } cases[] = {
      {"ambient out of range", true, false},
      {"ambient not kept", true, true},
      {"entity loop out of range", false, false},
  };
  int32_t entity = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frame({{entity, {100, 0, 0}}}, c.ambient);
    const int32_t v = voiceOfEntity(entity);
    render(altest::rate / 4);  // a quarter of the loop
    // Both branches pause the loop: either it is missing from the frame, or it is moved to 3000,
    // well past the 1536 where the fade reaches zero.
    if (c.skipFrame) {
      frame({}, c.ambient);
    } else {
      frame({{entity, {3000, 0, 0}}}, c.ambient);
    }
    EXPECT_FALSE(voice(v).playing);
    EXPECT_TRUE(voice(v).inUse) << "a paused loop keeps its voice";
    EXPECT_NEAR(voice(v).savedTimePos, 0.25f, 0.002f);
    // Only the clock moves and nothing is rendered, so the source cannot have advanced by itself.
    // The offset after the resume must be computed from the saved position and the time that
    // passed.
    sndtest::nowMsec += 1500;
    frame({{entity, {100, 0, 0}}}, c.ambient);
    EXPECT_TRUE(voice(v).playing);
    EXPECT_NEAR(sourceFloat(voice(v).alSource, AL_SEC_OFFSET), 0.75f, 0.002f);  // (0.25 + 1.5) mod 1
    // Ends the loop before the next case, so that no master of the same sound is left for a new
    // ambient loop to fall in step with.
    S_EndLoopingSound(entity);
    entity++;
  }
}

TEST_F(SoundAlLoops, ALoopChangingItsSoundRestartsOnTheNewOne) {
  sounds["buzz.wav"] = altest::tone(1000, 200);
  const soundHandle_t buzz = S_RegisterSfx("buzz.wav", 0);
  frame({{3, {100, 0, 0}}});
  const int32_t v = voiceOfEntity(3);
  // The steps of frame() are written out because that helper adds hum only.
  S_ResetLoopingSounds(0);
  const vec3_t at = {100, 0, 0};
  S_AddRealLoopingSound(3, at, at, buzz);
  S_FrameUpdate();
  // The loop keeps its voice and changes what it plays. The counts must follow: hum goes from 1 to
  // 0, buzz from 0 to 1, and buzz gets this voice as its master.
  EXPECT_EQ(voiceOfEntity(3), v);
  EXPECT_EQ(voice(v).sound, buzz);
  EXPECT_EQ(static_cast<ALuint>(sourceInt(voice(v).alSource, AL_BUFFER)), al().sounds[buzz].alBuffer);
  EXPECT_EQ(al().sounds[hum].loopCount, 0);
  EXPECT_EQ(al().sounds[buzz].loopCount, 1);
  EXPECT_EQ(al().sounds[buzz].loopMaster, v);
}

}  // namespace
