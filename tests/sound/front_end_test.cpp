// The sound front end: every forwarder is harmless without a back end, start-up picks
// the mixer and checks its table, the commands exist only while sound is enabled, the
// mute decision writes only the number and the changed flag, and play and music
// treat their arguments as the console expects.
#include <gtest/gtest.h>

#include "mixer_fixture.h"

namespace {

using sndtest::fake;
using sndtest::SoundTest;

bool commandExists(const char* name) { return Cmd_LookupCommand(name) != nullptr; }

class SoundFront : public SoundTest {};

// Start-up is called directly after the cvar is cleared, so the calls below run with no back end
// to forward to. The same six command names are checked here for absence and in the next test for
// presence.
TEST_F(SoundFront, DisabledSoundLeavesEveryCallHarmless) {
  Cvar_AssignString("s_initsound", "0");
  const std::string out = printed([] { S_InitSoundSystem(); });
  EXPECT_NE(out.find("Sound disabled.\n"), std::string::npos);
  EXPECT_FALSE(fake.open) << "no back end may start";
  for (const char* name : {"play", "music", "stopmusic", "s_list", "s_stop", "s_info"}) {
    EXPECT_FALSE(commandExists(name)) << name;
  }
  const vec3_t zero = {0, 0, 0};
  // One buffer serves both calls: it is the source of a single 16-bit mono sample for the raw
  // queue and the destination of the capture read.
  int16_t captured[4] = {1, 2, 3, 4};
  EXPECT_EQ(S_RegisterSfx("sound/feedback/hit.wav", 0), 0);
  EXPECT_EQ(S_CaptureAvailable(), 0);
  S_StartSound(zero, 1, 0, 0);
  S_StartLocalSound(0, 0);
  S_QueueRawSamples(0, 1, 22050, 2, 1, reinterpret_cast<const uint8_t*>(captured), 1.0f, -1);
  S_AddLoopingSound(1, zero, zero, 0);
  S_PlaceListener(0, zero, sndtest::identityAxis, 0);
  S_FrameUpdate();
  S_CaptureRead(4, captured);
  S_FlushSoundBuffer();
  S_ShutdownSoundSystem();
  // Shutting down twice in a row must be as harmless as once.
  S_ShutdownSoundSystem();
}

TEST_F(SoundFront, StartsTheMixerAndRegistersTheCommands) {
  const std::string out = start();
  EXPECT_NE(out.find("------ Initializing Sound ------\n"), std::string::npos);
  EXPECT_NE(out.find("----- Sound Info -----\n"), std::string::npos);
  EXPECT_NE(out.find("Sound initialization successful.\n"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("s_backend"), "base");
  EXPECT_TRUE(fake.open);
  for (const char* name : {"play", "music", "stopmusic", "s_list", "s_stop", "s_info"}) {
    EXPECT_TRUE(commandExists(name)) << name;
  }
  S_ShutdownSoundSystem();
  EXPECT_FALSE(fake.open);
  EXPECT_FALSE(commandExists("play"));
  S_ShutdownSoundSystem();
  // And once more from the start, in the same process.
  start();
  EXPECT_TRUE(fake.open);
  EXPECT_EQ(S_RegisterSfx("sound/feedback/hit.wav", 0), 0) << "the default sound is record 0";
}

TEST_F(SoundFront, ADeviceThatDoesNotOpenLeavesSoundOff) {
  // The failure has to be armed before start(), which is where the device gets opened.
  fake.fail = true;
  const std::string out = start();
  EXPECT_NE(out.find("Sound initialization failed.\n"), std::string::npos);
  EXPECT_EQ(out.find("Sound initialization successful."), std::string::npos);
  // The sound is supplied, so the 0 returned below comes from the absent back end and not from a
  // missing file.
  sndtest::sounds["a.wav"] = sndtest::constant(10, 1);
  EXPECT_EQ(S_RegisterSfx("a.wav", 0), 0);
  // The commands exist but act on no back end.
  EXPECT_EQ(printed([] { Cmd_ExecuteLine("play"); }), "");
}

TEST_F(SoundFront, MuteFollowsTheWindowButLeavesTheText) {
  start();
  Cvar_AssignString("com_minimized", "1");
  Cvar_AssignString("com_unfocused", "0");
  cvar_t* muted = Cvar_Get("s_muted", "0", CVAR_ROM);
  S_FrameUpdate();
  EXPECT_EQ(muted->intValue, 0) << "s_muteWhenMinimized is off";
  Cvar_AssignString("s_muteWhenMinimized", "1");
  // Clearing the flag by hand means a 1 seen afterwards can only have been set by the frame update
  // that follows.
  muted->changed = 0;
  S_FrameUpdate();
  EXPECT_EQ(muted->intValue, 1);
  EXPECT_EQ(muted->changed, 1);
  // Number and text disagree on purpose while muted: intValue is 1 but text still reads "0", so
  // code that reads the string does not see the mute.
  EXPECT_STREQ(muted->text, "0");
  Cvar_AssignString("com_minimized", "0");
  muted->changed = 0;
  S_FrameUpdate();
  EXPECT_EQ(muted->intValue, 0);
  EXPECT_EQ(muted->changed, 1);
  Cvar_AssignString("s_muteWhenUnfocused", "1");
  Cvar_AssignString("com_unfocused", "1");
  S_FrameUpdate();
  EXPECT_EQ(muted->intValue, 1);
  // The window and mute cvars go back to 0 before one last frame, so that frame works out the mute
  // from the restored values.
  Cvar_AssignString("com_unfocused", "0");
  Cvar_AssignString("s_muteWhenMinimized", "0");
  Cvar_AssignString("s_muteWhenUnfocused", "0");
  S_FrameUpdate();
}

TEST_F(SoundFront, PlaySkipsSoundsThatResolveToTheDefault) {
  sndtest::sounds["b.wav"] = sndtest::constant(100, 7);
  start();
  // The listener becomes entity 3 before anything plays, which is the entity expected on the
  // channel further down.
  listen(3);
  EXPECT_NE(printed([] { Cmd_ExecuteLine("play"); }).find("Usage: play <sound filename>"), std::string::npos);
  // The missing name comes first to show that it does not end the command: b.wav after it still
  // plays.
  const std::string out = printed([] { Cmd_ExecuteLine("play missing.wav b.wav"); });
  EXPECT_NE(out.find("could not find missing.wav - using default"), std::string::npos);
  const soundHandle_t b = S_RegisterSfx("b.wav", 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(channelsPlaying(b), 1);
  EXPECT_EQ(channelsPlaying(0), 0) << "handle 0 is never played";
  // The checks inside the loop run only on a match, and the count of 1 above guarantees that there
  // is one.
  for (const mixChannel_t& channel : mix().channels) {
    if (channel.sfx == &mix().sfx[b]) {
      EXPECT_EQ(channel.entityChannel, 6);
      EXPECT_EQ(channel.entity, 3);
      EXPECT_EQ(channel.noAttenuation, 1);
    }
  }
}

TEST_F(SoundFront, MusicTakesOneOrTwoNames) {
  sndtest::tracks["intro.wav"] = sndtest::pcm16(22050, 2, std::vector<int16_t>(200, 5));
  start();
  EXPECT_NE(printed([] { Cmd_ExecuteLine("music a b c"); }).find("Usage: music <musicfile> [loopfile]"),
            std::string::npos);
  EXPECT_EQ(mix().music, nullptr);
  Cmd_ExecuteLine("music intro.wav");
  ASSERT_NE(mix().music, nullptr);
  EXPECT_STREQ(mix().musicLoop, "intro.wav") << "one name loops itself";
  // other.wav is not among the supplied tracks, yet its name is stored as the loop: starting the
  // intro does not depend on the loop file being there.
  Cmd_ExecuteLine("music intro.wav other.wav");
  EXPECT_STREQ(mix().musicLoop, "other.wav");
  Cmd_ExecuteLine("stopmusic");
  EXPECT_EQ(mix().music, nullptr);
}

TEST_F(SoundFront, FlushForwardsToTheBackEnd) {
  sndtest::sounds["b.wav"] = sndtest::constant(100, 7);
  start();
  listen(0);
  S_StartLocalSound(S_RegisterSfx("b.wav", 0), 0);
  // Record 0 is the default sound, so b.wav, the first one registered, gets handle 1. Asserting
  // that it plays first gives the 0 after the flush its meaning.
  ASSERT_EQ(channelsPlaying(1), 1);
  S_FlushSoundBuffer();
  EXPECT_EQ(channelsPlaying(1), 0);
}

}  // namespace
