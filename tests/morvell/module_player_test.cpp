// The module player over the ahi.device stand-in: modules from our writer loaded,
// damaged ones refused, the player's calls to the device per row and tick, and the
// device's rendered PCM against a reference computed here.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "modwriter/modwriter.h"
#include "morvell/amiga/ahi_device.h"
#include "morvell/module_player.h"
#include "morvell_fixture.h"

namespace {

using modwriter::At;
using modwriter::NotePeriod;

class ModulePlayer : public MorvellFixture {
 protected:
  void SetUp() override {
    MorvellFixture::SetUp();
    amiga::ResetAhi();
    amiga::RegisterAhiDevice();
    Morvell_ResetPlayerForTests();
  }
  void TearDown() override {
    Morvell_ResetPlayerForTests();
    amiga::ResetAhi();
    MorvellFixture::TearDown();
  }

  // The temporary stream closes at the end of the statement, so the file is whole before it is
  // loaded.
  void save(const std::vector<uint8_t>& bytes, const char* name = "PROGDIR:song.mod") {
    std::ofstream(host(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  }
  void save(const modwriter::module_t& m) { save(modwriter::Write(m)); }

  // Starts the module and forgets the start-up's device calls.
  void start(const modwriter::module_t& m) {
    save(m);
    startModule("PROGDIR:song.mod");
    // A failed assertion leaves this helper but not the test that called it. The log is cleared
    // afterwards so that tests see the calls made by rows and ticks alone.
    ASSERT_EQ(modFile.playing, 1);
    amiga::AhiLog().clear();
  }
  // The device calls of the next `calls` hook calls.
  std::vector<std::string> hook(int calls) {
    amiga::AhiLog().clear();
    // The player is called directly on the test's own thread and no sound is rendered, so the
    // number of calls is exact.
    for (int i = 0; i < calls; ++i) PlayMOD(&modFile);
    return amiga::AhiLog();
  }
  static std::vector<std::string> matching(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : log)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  // One sample of 64 bytes on channel 0 and an empty pattern to fill.
  static modwriter::module_t oneSample(uint32_t loopLength = 2, size_t length = 64) {
    // Volume 40 and a loop of 2 bytes, which is one word and means that the sample does not
    // repeat.
    modwriter::module_t m;
    m.samples.push_back({"tone", modwriter::SquareWave(length, 16, 100), 0, 40, 0, loopLength});
    m.patterns.emplace_back();
    m.order = {0};
    return m;
  }
};

std::string freqLine(int channel, int period) {
  // The rate is the integer quotient of the clock and twice the period: 428 gives 7093789/856 =
  // 8287, with the fraction dropped.
  return "freq " + std::to_string(channel) + " " + std::to_string(7093789 / (2 * period)) + " imm";
}

TEST_F(ModulePlayer, LoadsHeaderPatternsAndSamplesFromTheWriter) {
  modwriter::module_t m = modwriter::EffectsSong();
  // Three positions are stored while the song length says 1, so the length and the table disagree
  // on purpose.
  m.order = {0, 1, 0};
  m.songLengthOverride = 1;
  // 0x1F has bits above the low nibble, and 15 must remain. The volume 90 on the next sample is
  // brought down to 64.
  m.samples[0].finetune = 0x1F;  // only the low nibble is the finetune
  m.samples[1].volume = 90;      // above full scale
  save(m);
  ASSERT_TRUE(LoadMOD("PROGDIR:song.mod", &modFile));
  EXPECT_STREQ(std::string(modFile.title, 17).c_str(), "corvane test song");
  EXPECT_EQ(modFile.samples[0].length, 64u);
  EXPECT_EQ(modFile.samples[0].loopLength, 64u);
  EXPECT_EQ(modFile.samples[0].finetune, 15);
  EXPECT_EQ(modFile.samples[1].length, 200u);
  EXPECT_EQ(modFile.samples[1].volume, 64);
  EXPECT_EQ(modFile.samples[1].data, m.samples[1].data);
  EXPECT_EQ(modFile.samples[2].length, 0u);
  EXPECT_EQ(modFile.songLength, 1);
  // The highest entry of the whole table counts, not only the song's positions.
  EXPECT_EQ(modFile.patternCount, 2);
  const modNote_t& first = modFile.patterns[0][0];
  EXPECT_EQ(first.sample, 1);
  EXPECT_EQ(first.period, 428);
  // A period found in the note table is marked as standard and keeps its index there, 12 for
  // period 428. The arpeggio test relies on the period itself.
  EXPECT_TRUE(first.standard);
  EXPECT_EQ(first.index, 12);
  const modNote_t& speed = modFile.patterns[0][1];
  EXPECT_EQ(speed.effect, 0xF);
  EXPECT_EQ(speed.param, 3);
  // The pattern holds a command for speed 3, but loading does not play rows, so the default 6
  // stands and playing is still 0.
  EXPECT_EQ(modFile.speed, 6);
  EXPECT_EQ(modFile.playing, 0);
}

TEST_F(ModulePlayer, DebugReportListsSamplesAndOrders) {
  save(modwriter::EffectsSong());
  ASSERT_TRUE(LoadMOD("PROGDIR:song.mod", &modFile));
  ::testing::internal::CaptureStdout();
  PrintDebug(&modFile);
  // A null module makes the report print a failure line and return, whereas PlayMOD and its
  // companions end the program.
  PrintDebug(nullptr);
  const std::string report = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("Name: <corvane test song   >\n"), std::string::npos);
  EXPECT_NE(report.find("<01> | <square                > | <    64> | < 0> | <48> | <     0> | <    64>\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Song length: <  2>\nNumber of patterns: <  2>\nOrder[ <  0> ]: <  0>\n"), std::string::npos);
  EXPECT_NE(report.find("PrintDebug() ................................................ [ OK ]\nPrintDebug() failed\n"),
            std::string::npos);
}

TEST_F(ModulePlayer, HighOrderEntryGivesThatManyPatterns) {
  modwriter::module_t m = oneSample();
  m.patterns.resize(4);
  // One position naming pattern 3 means patterns 0 to 3 must be loaded, so the count is 4, and
  // playing begins at pattern 3.
  m.order = {3};
  save(m);
  ASSERT_TRUE(LoadMOD("PROGDIR:song.mod", &modFile));
  EXPECT_EQ(modFile.patternCount, 4);
  EXPECT_EQ(modFile.pattern, 3);
}

TEST_F(ModulePlayer, DamagedValuesAreMadeSafe) {
  modwriter::module_t m = oneSample(2, 100);
  m.samples[0].loopStart = 40;
  // A loop that starts at 40 in a sample of 100 bytes can run for 60 at most, so 400 becomes 60.
  // In the next sample the start of 30 lies past the 20 bytes, and the loop is removed.
  m.samples[0].loopLength = 400;  // past the sample's end
  m.samples.push_back({"late", modwriter::Ramp(20, 50), 0, 64, 30, 10});  // starts past its end
  // The order table has 128 entries, so a length of 200 is lowered to 128 to keep the position
  // inside it.
  m.songLengthOverride = 200;
  save(m);
  ASSERT_TRUE(LoadMOD("PROGDIR:song.mod", &modFile));
  EXPECT_EQ(modFile.samples[0].loopStart, 40u);
  EXPECT_EQ(modFile.samples[0].loopLength, 60u);
  EXPECT_EQ(modFile.samples[1].loopLength, 0u);
  EXPECT_EQ(modFile.songLength, 128);
}

TEST_F(ModulePlayer, TruncatedSampleDataIsSilenceNotRepeatedBytes) {
  modwriter::module_t m = oneSample();
  std::vector<uint8_t> bytes = modwriter::Write(m);
  // The sample's data is the last thing in the file, so the cut takes its final 10 bytes. Bytes 54
  // to 63 must be zero, and byte 53 is the last one read from the file.
  bytes.resize(bytes.size() - 10);
  save(bytes);
  ASSERT_TRUE(LoadMOD("PROGDIR:song.mod", &modFile));
  for (int i = 54; i < 64; ++i) EXPECT_EQ(modFile.samples[0].data[i], 0) << i;
  EXPECT_EQ(modFile.samples[0].data[53], m.samples[0].data[53]);
}

TEST_F(ModulePlayer, DamagedFilesAreRefused) {
  struct refusal_t {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  modwriter::module_t good = oneSample();
  const std::vector<uint8_t> whole = modwriter::Write(good);
  modwriter::module_t badTag = good;
  badTag.tag = "FLT4";
  std::vector<uint8_t> highOrder = whole;
  // The order table begins at byte 952. Entry 5 lies beyond this one-position song and is checked
  // all the same, because the pattern count is taken from the whole table.
  highOrder[952 + 5] = 200;
  // The header is 1084 bytes and each pattern takes 1024. The first case therefore stops inside
  // the header, and the third stops 24 bytes before its pattern ends.
  const refusal_t cases[] = {
      {"short header", std::vector<uint8_t>(whole.begin(), whole.begin() + 1000),
       "Not a valid ProTracker [M.K.] mod with 31 samples and 4 channels"},
      {"other tag", modwriter::Write(badTag), "Not a valid ProTracker [M.K.] mod with 31 samples and 4 channels"},
      {"cut pattern", std::vector<uint8_t>(whole.begin(), whole.begin() + 1084 + 1000),
       "Module ends inside its patterns"},
      {"order past 127", highOrder, "Order table names a pattern above 127"},
  };
  for (const refusal_t& c : cases) {
    save(c.bytes);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadMOD("PROGDIR:song.mod", &modFile)) << c.what;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(c.message) + "\nLoadMOD() failed\n") << c.what;
    // After a refusal no patterns may remain in the module, even when reading had already begun.
    EXPECT_TRUE(modFile.patterns.empty()) << c.what;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadMOD("PROGDIR:missing.mod", &modFile));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fopen() failed\nLoadMOD() failed\n");
}

TEST_F(ModulePlayer, StartOpensTheDeviceAndLoadsEachSample) {
  modwriter::module_t m = modwriter::EffectsSong();
  save(m);
  startModule("PROGDIR:song.mod");
  EXPECT_EQ(Morvell_Shared().modulePlaying, 1);
  // The third sample is empty and gets no load call. The samples are loaded between the two
  // control calls, so playback is switched on once everything it may refer to is in the device.
  // The mode 4294967295 is a 32-bit value with all bits set.
  const std::vector<std::string> expected = {"alloc 44100 4 31 mode 4294967295", "control -1", "load 0 0 64",
                                             "load 1 0 200", "control 1"};
  EXPECT_EQ(amiga::AhiLog(), expected);
  EXPECT_NE(amiga::AhiPlaying(), nullptr);
  stopModule();
  EXPECT_EQ(Morvell_Shared().modulePlaying, 0);
  // Both counts at zero show that the stop gave back everything the start had taken from the
  // device and from the system.
  EXPECT_EQ(amiga::AhiHeld(), 0);
  EXPECT_EQ(amiga::ExecHeld(), 0);
  EXPECT_TRUE(modFile.patterns.empty());
}

TEST_F(ModulePlayer, RequesterChoosesModeAndRateUnlessTheRateIsFixed) {
  options.ahirequest = 1;
  amiga::AhiScript().requesterMode = 77;
  amiga::AhiScript().requesterMixFreq = 22050;
  save(oneSample());
  startModule("PROGDIR:song.mod");
  EXPECT_EQ(matching(amiga::AhiLog(), "alloc "), std::vector<std::string>{"alloc 22050 4 31 mode 77"});
  stopModule();
  // With this option the rate stays at 44100 although the requester offers 22050; the mode is
  // still the requester's 77.
  options.envyht = 1;
  // Without this the first start's allocation would be found again and the comparison would see
  // two lines.
  amiga::AhiLog().clear();
  startModule("PROGDIR:song.mod");
  EXPECT_EQ(matching(amiga::AhiLog(), "alloc "), std::vector<std::string>{"alloc 44100 4 31 mode 77"});
  stopModule();
}

TEST_F(ModulePlayer, RowStepThenFiveTickStepsAtSpeedSix) {
  modwriter::module_t m = oneSample();
  At(m.patterns[0], 0, 0) = {1, 428, 0x0, 0x37};  // arpeggio: period + 3, period + 7
  start(m);
  // Five calls before the first row: there is no row yet, so no tick step acts.
  EXPECT_TRUE(hook(5).empty());
  const std::vector<std::string> row = hook(1);
  EXPECT_EQ(matching(row, "freq"), std::vector<std::string>{freqLine(0, 428)});
  // Every channel's volume is set on a row, with the fixed panning of each.
  EXPECT_EQ(matching(row, "vol"), (std::vector<std::string>{"vol 0 40960 65536 imm", "vol 1 0 0 imm", "vol 2 0 0 imm",
                                                             "vol 3 0 65536 imm"}));
  // The sound starts at once, and a second call queues what follows it. Sound 65535 with no length
  // means silence after the sample ends.
  EXPECT_EQ(matching(row, "sound"), (std::vector<std::string>{"sound 0 0 0 64 imm", "sound 0 65535 0 0 queue"}));
  const std::vector<std::string> ticks = hook(5);
  // The three steps of the arpeggio repeat with the tick count modulo 3: 428+3, 428+7, 428, and so
  // on. Only the rate sent to the device changes; the channel's own period stays 428, so the
  // offsets do not add up.
  const std::vector<std::string> expected = {freqLine(0, 431), freqLine(0, 435), freqLine(0, 428), freqLine(0, 431),
                                             freqLine(0, 435)};
  EXPECT_EQ(ticks, expected);
  EXPECT_EQ(modFile.channels[0].period, 428);
}

TEST_F(ModulePlayer, SpeedEffectAcceptsUpToThirtyOne) {
  struct speed_t {
    uint8_t param;
    uint8_t speed;
  };
  // 0x20 is 32, one above the limit, and leaves the speed at 6. Zero is accepted and stored as
  // zero.
  for (const speed_t c : {speed_t{0x20, 6}, speed_t{0x1F, 31}, speed_t{0x00, 0}, speed_t{0x03, 3}}) {
    Morvell_ResetPlayerForTests();
    modwriter::module_t m = oneSample();
    At(m.patterns[0], 0, 1) = {0, 0, 0xF, c.param};
    start(m);
    hook(6);
    EXPECT_EQ(modFile.speed, c.speed) << int(c.param);
    stopModule();
  }
}

TEST_F(ModulePlayer, SpeedZeroPlaysARowOnEveryCall) {
  modwriter::module_t m = oneSample();
  At(m.patterns[0], 0, 1) = {0, 0, 0xF, 0x00};
  start(m);
  // The sixth call plays row 0, which sets the speed to 0. From then on each call plays a row, so
  // three more calls move from row 1 to row 4.
  hook(6);
  EXPECT_EQ(modFile.row, 1);
  hook(3);
  EXPECT_EQ(modFile.row, 4);
}

TEST_F(ModulePlayer, PatternBreakAndPositionJump) {
  struct jump_t {
    const char* what;
    size_t positions;
    uint8_t effect, param;
    int fromPosition;
    int position, row;
  };
  // The break's parameter is read as two decimal digits: 0x32 is row 32, not 50. Row 99 does not
  // exist in a pattern of 64, so it becomes row 0. A break on the last position and a jump past
  // the end both go to position 0.
  const jump_t cases[] = {
      {"D32", 3, 0xD, 0x32, 0, 1, 32},       {"D99", 3, 0xD, 0x99, 0, 1, 0},
      {"D00", 3, 0xD, 0x00, 0, 1, 0},        {"break on last", 3, 0xD, 0x10, 2, 0, 10},
      {"B02", 3, 0xB, 0x02, 0, 2, 0},        {"B past end", 3, 0xB, 0x09, 1, 0, 0},
  };
  for (const jump_t& c : cases) {
    Morvell_ResetPlayerForTests();
    modwriter::module_t m = oneSample();
    m.patterns.resize(3);
    // The order lists the patterns as 0, 1, 2, so the starting position is also the index of the
    // pattern that must hold the command.
    At(m.patterns[c.fromPosition], 0, 2) = {0, 0, c.effect, c.param};
    m.order.clear();
    for (size_t i = 0; i < c.positions; ++i) m.order.push_back(static_cast<uint8_t>(i));
    start(m);
    // Set by hand so that the first row played comes from this position. After the six calls the
    // position and row name the row to be played next.
    modFile.position = static_cast<uint8_t>(c.fromPosition);
    hook(6);
    EXPECT_EQ(modFile.position, c.position) << c.what;
    EXPECT_EQ(modFile.row, c.row) << c.what;
    stopModule();
  }
}

TEST_F(ModulePlayer, BreakAndJumpInOneRowMoveThePositionOnce) {
  modwriter::module_t m = oneSample();
  m.patterns.resize(4);
  m.order = {0, 1, 2, 3};
  // The jump chooses position 2, and the two breaks on the other channels must not move it
  // further. The later break also decides the row, so 7 wins over 5.
  At(m.patterns[0], 0, 0) = {0, 0, 0xB, 0x02};
  At(m.patterns[0], 0, 1) = {0, 0, 0xD, 0x05};
  At(m.patterns[0], 0, 2) = {0, 0, 0xD, 0x07};
  start(m);
  hook(6);
  EXPECT_EQ(modFile.position, 2);
  EXPECT_EQ(modFile.row, 7);
}

TEST_F(ModulePlayer, LoopsLongerThanOneWordRepeat) {
  // A loop of 2 bytes is one word and stands for no loop, so silence is queued. At 4 bytes the
  // loop itself is queued, from offset 0 with length 4.
  for (uint32_t loop : {2u, 4u}) {
    Morvell_ResetPlayerForTests();
    modwriter::module_t m = oneSample(loop);
    At(m.patterns[0], 0, 0) = {1, 428, 0, 0};
    start(m);
    const std::vector<std::string> sounds = matching(hook(6), "sound");
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[1], loop == 2 ? "sound 0 65535 0 0 queue" : "sound 0 0 0 4 queue");
    stopModule();
  }
}

TEST_F(ModulePlayer, VolumeSlidesAndPortamentoStopAtTheirLimits) {
  struct slide_t {
    const char* what;
    uint8_t volume;
    uint16_t period;
    uint8_t effect, param;
    int endVolume, endPeriod;
  };
  // Each slide would overshoot within the five ticks. The volume goes 10-15 to 0 and 62+4 to 64;
  // the period goes 120-32 = 88, held at 113, and 808+128 = 936, held at 856.
  const slide_t cases[] = {
      {"A0F on 10", 10, 428, 0xA, 0x0F, 0, 428},
      {"A40 on 62", 62, 428, 0xA, 0x40, 64, 428},
      {"1 by 0x20 from 120", 64, 120, 0x1, 0x20, 64, 113},
      {"2 by 0x80 from 808", 64, 808, 0x2, 0x80, 64, 856},
  };
  for (const slide_t& c : cases) {
    Morvell_ResetPlayerForTests();
    modwriter::module_t m = oneSample();
    m.samples[0].volume = c.volume;
    At(m.patterns[0], 0, 0) = {1, c.period, c.effect, c.param};
    start(m);
    // Six calls reach and play the row, and five more cover all the ticks before the next one.
    hook(11);
    EXPECT_EQ(modFile.channels[0].volume, c.endVolume) << c.what;
    EXPECT_EQ(modFile.channels[0].period, c.endPeriod) << c.what;
    stopModule();
  }
}

TEST_F(ModulePlayer, SampleOffsetStartsInsideOrNothing) {
  struct offset_t {
    uint8_t param;
    size_t length;
    const char* sound;  // the immediate start, or null for none
  };
  // The parameter counts blocks of 256 bytes. With 0x01 the sample starts at 256 and 600-256 = 344
  // bytes are left. With 0xFF the start would be 65280, past the end, so no sound is started and
  // nothing is queued.
  const offset_t cases[] = {
      {0x00, 64, "sound 0 0 0 64 imm"},
      {0x01, 600, "sound 0 0 256 344 imm"},
      {0xFF, 600, nullptr},
  };
  for (const offset_t& c : cases) {
    Morvell_ResetPlayerForTests();
    modwriter::module_t m = oneSample(2, c.length);
    At(m.patterns[0], 0, 0) = {1, 428, 0x9, c.param};
    start(m);
    const std::vector<std::string> sounds = matching(hook(6), "sound");
    if (c.sound == nullptr)
      EXPECT_TRUE(sounds.empty()) << int(c.param);
    else
      EXPECT_EQ(sounds.at(0), c.sound) << int(c.param);
    stopModule();
  }
}

TEST_F(ModulePlayer, FineSlideBelowTheTableStillGivesAPlayableRate) {
  modwriter::module_t m = oneSample();
  // The fine slide takes 15 from 113 once, on the row itself. The channel keeps the resulting 98,
  // but the rate sent to the device is worked out from 113, the shortest period allowed.
  At(m.patterns[0], 0, 0) = {1, 113, 0xE, 0x1F};
  start(m);
  const std::vector<std::string> row = hook(6);
  EXPECT_EQ(modFile.channels[0].period, 98);
  EXPECT_EQ(matching(row, "freq"), std::vector<std::string>{freqLine(0, 113)});
}

TEST_F(ModulePlayer, NoteDelayStartsOnItsTick) {
  modwriter::module_t m = oneSample();
  // The low digit 2 names the tick. The row's own call and the next one start nothing; the third
  // call makes both sound calls, the start and the queued follow-up.
  At(m.patterns[0], 0, 0) = {1, 428, 0xE, 0xD2};
  start(m);
  EXPECT_TRUE(matching(hook(6), "sound").empty());
  EXPECT_TRUE(matching(hook(1), "sound").empty());
  EXPECT_EQ(matching(hook(1), "sound").size(), 2u);
}

TEST_F(ModulePlayer, SongEndClearsPlayingAndSignalsTheTaskOnce) {
  modwriter::module_t m = oneSample();
  At(m.patterns[0], 0, 0) = {1, 428, 0xD, 0x63};  // break to row 63 of the next position
  m.patterns.resize(2);
  m.order = {0, 1};
  start(m);
  // Fetched while the song plays, since rendering needs it after the song has ended as well.
  amiga::AHIAudioCtrl* audio = amiga::AhiPlaying();
  ASSERT_NE(audio, nullptr);
  // 882 stereo frames are 1/50 of a second at 44100, which is one hook call for each rendered
  // buffer.
  std::vector<int16_t> pcm(2 * 882);
  // Six hook calls reach row 63 of position 1; six more play it and end the song.
  for (int i = 0; i < 11; ++i) amiga::RenderAhi(audio, pcm.data(), 882);
  EXPECT_EQ(modFile.playing, 1);
  EXPECT_EQ(amiga::FindTask(nullptr)->tc_SigRecvd.load() & MOD_SONG_END_SIGNAL, 0u);
  amiga::RenderAhi(audio, pcm.data(), 882);
  EXPECT_EQ(modFile.playing, 0);
  EXPECT_EQ(amiga::FindTask(nullptr)->tc_SigRecvd.load() & MOD_SONG_END_SIGNAL, MOD_SONG_END_SIGNAL);
  // Clears the signal so that a second one would be noticed in the buffers that follow. Those must
  // also cause no device calls.
  amiga::SetSignal(0, MOD_SONG_END_SIGNAL);
  amiga::AhiLog().clear();
  for (int i = 0; i < 5; ++i) amiga::RenderAhi(audio, pcm.data(), 882);
  EXPECT_EQ(amiga::FindTask(nullptr)->tc_SigRecvd.load() & MOD_SONG_END_SIGNAL, 0u);
  EXPECT_TRUE(amiga::AhiLog().empty());
}

// One looping square wave on channel 0, retriggered an octave up at half volume on
// row 4. The reference steps through the sample as the device is documented to.
std::vector<int16_t> referencePcm(const std::vector<int8_t>& wave, uint32_t frames) {
  constexpr uint32_t mix = 44100;
  constexpr uint32_t perRow = 6 * 882;
  // The hook runs at the start of each buffer, so the sixth call, which plays row 0, comes after
  // five silent buffers.
  constexpr uint32_t firstRow = 5 * 882;
  std::vector<int16_t> out(2 * static_cast<size_t>(frames), 0);
  uint64_t position = 0;
  uint64_t step = 0;
  int32_t volume = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    if (f == firstRow) {
      // Steps are fixed-point numbers with 32 fraction bits. Period 428 gives 8287 samples a
      // second, about 0.188 of a sample for each output frame. The integer division for the rate
      // must stay as it is, or the reference would drift from the device.
      step = (uint64_t{7093789 / (2 * 428)} << 32) / mix;
      // Full volume 64 becomes 65536, which the shift by 16 below turns into a factor of one.
      volume = 64 * 1024;
      position = 0;
    } else if (f == firstRow + 4 * perRow) {
      step = (uint64_t{7093789 / (2 * 214)} << 32) / mix;
      // The song sets volume 0x20, which is 32 and therefore half. Period 214 doubles the rate, an
      // octave up.
      volume = 32 * 1024;
      position = 0;
    }
    if (f < firstRow) continue;
    const int32_t sample = wave[position >> 32] * 256;
    // Index 2f+1 is the right channel; the left one stays zero. The product is formed in 64 bits
    // because 100*256*65536 does not fit in 32. At full volume the result is 25600.
    out[2 * f + 1] = static_cast<int16_t>(static_cast<int64_t>(sample) * volume >> 16);
    position += step;
    // The loop restarts at exactly 0 and drops the fraction. Carrying the remainder over would
    // shift later samples and break the exact match.
    if ((position >> 32) >= wave.size()) position = 0;
  }
  return out;
}

modwriter::module_t pcmSong() {
  modwriter::module_t m;
  // The loop covers all 64 bytes, so the tone never stops by itself. The notes, the rows and the
  // volume are repeated as fixed numbers in referencePcm, so the two must change together.
  m.samples.push_back({"square", modwriter::SquareWave(64, 32, 100), 0, 64, 0, 64});
  m.patterns.emplace_back();
  At(m.patterns[0], 0, 0) = {1, NotePeriod(12), 0, 0};
  At(m.patterns[0], 4, 0) = {1, NotePeriod(24), 0xC, 0x20};
  m.order = {0};
  return m;
}

TEST_F(ModulePlayer, RenderedPcmMatchesTheReference) {
  start(pcmSong());
  // Five silent buffers, then six rows of six buffers, which passes the second note on row 4.
  constexpr uint32_t frames = 5 * 882 + 6 * 6 * 882;
  std::vector<int16_t> pcm(2 * frames);
  ASSERT_TRUE(amiga::RenderAhi(amiga::AhiPlaying(), pcm.data(), frames));
  const std::vector<int16_t> expected = referencePcm(modFile.samples[0].data, frames);
  size_t differ = 0;
  // Counts the differences and reports them once, where a check for each sample could print
  // thousands of lines.
  for (size_t i = 0; i < pcm.size(); ++i) differ += pcm[i] != expected[i] ? 1 : 0;
  EXPECT_EQ(differ, 0u);
  // Guards against two silent buffers agreeing with each other.
  EXPECT_NE(pcm[2 * (5 * 882) + 1], 0);
  EXPECT_EQ(pcm[2 * (5 * 882)], 0);  // channel 0 is panned fully right
}

TEST_F(ModulePlayer, SdlAudioPlaysThePlayersOutput) {
  const std::string capture = root + "/capture.raw";
  // SDL reads these settings when the audio is opened, so they come before the start. The disk
  // driver writes the sound to a file instead of playing it.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  amiga::UseSdlAudio(true);
  start(pcmSong());
  ASSERT_TRUE(amiga::SdlAudioOpen());
  constexpr uint32_t frames = 5 * 882 + 6 * 6 * 882;
  // SDL's thread plays on its own; wait (without judging its speed) for enough output.
  for (int i = 0; i < 2000 && amiga::SdlFramesRendered() < frames; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Closing the audio ends SDL's writing, so the file is read only after this.
  stopModule();
  EXPECT_FALSE(amiga::SdlAudioOpen());
  // The settings belong to the whole process and would otherwise redirect later tests.
  unsetenv("SDL_DISKAUDIODELAY");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_AUDIODRIVER");
  const std::string raw = slurp(capture);
  // SDL's thread runs from the open and writes silence until the device is
  // unpaused, so a loaded machine can put whole silent buffers before the first
  // rendered one: the capture is the player's output after that lead-in.
  const auto leadingSilentFrames = [](const int16_t* pcm, size_t count) {
    size_t f = 0;
    while (f < count && pcm[2 * f] == 0 && pcm[2 * f + 1] == 0) ++f;
    return f;
  };
  modwriter::module_t m = pcmSong();
  const std::vector<int16_t> expected = referencePcm(m.samples[0].data, frames);
  // The expected sound has a silent lead-in of its own, the five buffers before the first row. It
  // must be kept, so only the silence beyond it is skipped.
  const size_t expectedLead = leadingSilentFrames(expected.data(), frames);
  // If the reference were silent throughout, there would be no first sound to line up on.
  ASSERT_LT(expectedLead, frames);
  std::vector<int16_t> captured(raw.size() / sizeof(int16_t));
  // Copied and not cast, because the text buffer holds plain characters with no promise of 16-bit
  // alignment.
  std::memcpy(captured.data(), raw.data(), captured.size() * sizeof(int16_t));
  const size_t capturedLead = leadingSilentFrames(captured.data(), captured.size() / 2);
  // Both sizes are unsigned, so a shorter lead-in would make the subtraction below wrap. The next
  // assertion likewise keeps the copied range inside the capture.
  ASSERT_GE(capturedLead, expectedLead);
  const size_t skipped = capturedLead - expectedLead;
  ASSERT_GE(captured.size() / 2, skipped + frames) << "lead-in of " << skipped << " frames";
  const std::vector<int16_t> pcm(captured.begin() + static_cast<std::ptrdiff_t>(2 * skipped),
                                 captured.begin() + static_cast<std::ptrdiff_t>(2 * (skipped + frames)));
  // Finds the first place where the two differ, which tells more than a count when the alignment
  // is off.
  const auto firstDifference = std::mismatch(pcm.begin(), pcm.end(), expected.begin());
  EXPECT_EQ(firstDifference.first, pcm.end()) << "first difference at sample " << (firstDifference.first - pcm.begin())
                                               << " of " << pcm.size();
}

// --- the paths that end the program ------------------------------------------------

using ModulePlayerDeathTest = ModulePlayer;

// These functions have no way to report an error to their caller, so a null argument prints the
// function's name and exits with 1. The parentheses are escaped because the text is matched as a
// pattern.
TEST_F(ModulePlayerDeathTest, NullArgumentsEndTheProgram) {
  EXPECT_EXIT(PlayMOD(nullptr), ::testing::ExitedWithCode(1), "PlayMOD\\(\\) failed");
  EXPECT_EXIT(UpdateNote(nullptr, nullptr), ::testing::ExitedWithCode(1), "UpdateNote\\(\\) failed");
  EXPECT_EXIT(UpdateEffect(&modFile, nullptr, 1), ::testing::ExitedWithCode(1), "UpdateEffect\\(\\) failed");
  EXPECT_EXIT(FreeMemoryEGL(nullptr), ::testing::ExitedWithCode(1), "FreeMemoryEGL\\(\\) failed");
  EXPECT_EXIT(FreeAudio(nullptr), ::testing::ExitedWithCode(1), "FreeAudio\\(\\) failed");
}

TEST_F(ModulePlayerDeathTest, StartFailuresEndTheProgram) {
  save(oneSample());
  EXPECT_EXIT(startModule("PROGDIR:missing.mod"), ::testing::ExitedWithCode(1), "fopen\\(\\) failed\nLoadMOD");
  // Faults are set in the parent and seen by the child. They are cleared after each case so that
  // one step fails at a time, in the order in which the start goes through them. Each layer adds
  // its own line, innermost first.
  amiga::ExecFaults().failPort = true;
  EXPECT_EXIT(startModule("PROGDIR:song.mod"), ::testing::ExitedWithCode(1),
              "CreateMsgPort\\(\\) failed\nOpenSoundDevice\\(\\) failed");
  amiga::ExecFaults() = {};
  amiga::ExecFaults().failOpen = {"ahi.device"};
  EXPECT_EXIT(startModule("PROGDIR:song.mod"), ::testing::ExitedWithCode(1),
              "Unable to open ahi.device version 4.x\nOpenDevice\\(\\) failed\nOpenSoundDevice\\(\\) failed");
  amiga::ExecFaults() = {};
  amiga::ExecFaults().failInterface = {"ahi.device"};
  EXPECT_EXIT(startModule("PROGDIR:song.mod"), ::testing::ExitedWithCode(1), "Unable to obtain AHI's main interface");
  amiga::ExecFaults() = {};
  amiga::AhiScript().failAlloc = true;
  EXPECT_EXIT(startModule("PROGDIR:song.mod"), ::testing::ExitedWithCode(1),
              "AHI_AllocAudio\\(\\) failed\nAllocAudio\\(\\) failed");
  amiga::AhiScript() = {};
  amiga::AhiScript().failLoad = true;
  EXPECT_EXIT(startModule("PROGDIR:song.mod"), ::testing::ExitedWithCode(1),
              "AHI_LoadSound\\(\\) failed\nAllocAudio\\(\\) failed");
}

TEST_F(ModulePlayerDeathTest, RequesterRefusalsNameTheirReason) {
  struct reason_t {
    int32_t ioErr;
    const char* message;
  };
  save(oneSample());
  options.ahirequest = 1;
  // With no choice made, the last error tells why: 103 is lack of memory, 232 is no mode to offer,
  // and 0 means the user cancelled.
  for (const reason_t r : {reason_t{103, "AHI ran out of memory!"}, reason_t{232, "No available modes!"},
                           reason_t{0, "User selected \\[ Cancel \\]"}}) {
    amiga::AhiScript().requesterChooses = false;
    amiga::AhiScript().lastError = r.ioErr;
    EXPECT_EXIT(startModule("PROGDIR:song.mod"), ::testing::ExitedWithCode(1),
                std::string(r.message) + "\nAHI_AudioRequest\\(\\) failed\nAllocAudio\\(\\) failed");
  }
  // Restores the requester before the next case, which fails one step earlier, when the request
  // itself is allocated.
  amiga::AhiScript() = {};
  amiga::AhiScript().failAllocRequest = true;
  EXPECT_EXIT(startModule("PROGDIR:song.mod"), ::testing::ExitedWithCode(1),
              "AHI_AllocAudioRequest\\(\\) failed\nAllocAudio\\(\\) failed");
}

TEST_F(ModulePlayerDeathTest, FailedStopEndsTheProgram) {
  save(oneSample());
  startModule("PROGDIR:song.mod");
  // Set after the start has succeeded, so that the failure falls on the stop.
  amiga::AhiScript().failStopOnly = true;
  EXPECT_EXIT(stopModule(), ::testing::ExitedWithCode(1), "AHI_ControlAudio\\(\\) failed\nFreeAudio\\(\\) failed");
  // The child that exited had its own copy of the player. The parent's module is still playing, so
  // the fault is cleared and the module stopped properly here.
  amiga::AhiScript() = {};
  stopModule();
}

}  // namespace
