// The Ogg Opus codec: decoded tones at 48 kHz from plain files and pk3 entries,
// chained files whose links differ in channels, and the files it refuses.
#include "codec_fixture.h"

namespace {

using sndtest::PrintedBy;
using sndtest::SoundCodecs;

TEST_F(SoundCodecs, OpusDecodesTheToneAt48kHzFromFilesAndPaks) {
  struct opusCase_t {
    int32_t rate;  // of the input; the decoder always gives 48000
    int32_t channels;
  };
  const opusCase_t formats[] = {{48000, 1}, {48000, 2}, {16000, 2}};
  std::vector<corvane_test::Pk3Entry> entries;
  for (size_t i = 0; i < std::size(formats); i++) {
    const opusCase_t& f = formats[i];
    const std::string file = Soundgen_Opus(Soundgen_Tone(f.rate / 2, f.rate, f.channels, 440), f.rate, f.channels,
                                           64000 * f.channels, 5);
    const std::string stem = "music/o" + std::to_string(i);
    files.write(stem + "plain.opus", file);
    entries.push_back({stem + "deflated.opus", file, corvane_test::Pk3Method::deflated});
    entries.push_back({stem + "stored.opus", file, corvane_test::Pk3Method::stored});
  }
  files.pk3("opus.pk3", entries);
  files.start();
  for (size_t i = 0; i < std::size(formats); i++) {
    const opusCase_t& f = formats[i];
    // Half a second of the tone, as the decoder gives it back.
    const std::vector<int16_t> tone = Soundgen_Tone(24000, 48000, f.channels, 440);
    for (const char* where : {"plain", "deflated", "stored"}) {
      const std::string name = "music/o" + std::to_string(i) + where + ".opus";
      SCOPED_TRACE(name);
      soundInfo_t info{};
      const std::vector<int16_t> loaded = sndtest::loadSamples(name.c_str(), &info);
      EXPECT_EQ(info.rate, 48000);
      EXPECT_EQ(info.width, 2);
      EXPECT_EQ(info.channels, f.channels);
      EXPECT_EQ(info.samples, 24000);
      EXPECT_EQ(info.size, 24000 * f.channels * 2);
      ASSERT_EQ(loaded.size(), tone.size());
      if (f.rate == 48000) {
        sndtest::expectCloseToTone(loaded.data(), tone, tone.size());
      }

      soundStream_t* stream = S_StreamOpen(name.c_str());
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(stream->info.rate, 48000);
      EXPECT_EQ(sndtest::readAll(stream, 998), loaded);
      S_StreamClose(stream);
    }
  }
}

TEST_F(SoundCodecs, ChainedOpusCountsFramesOfEveryLink) {
  const std::vector<int16_t> monoTone = Soundgen_Tone(9600, 48000, 1, 440);
  const std::vector<int16_t> stereoTone = Soundgen_Tone(4800, 48000, 2, 440);
  const std::string mono = Soundgen_Opus(monoTone, 48000, 1, 64000, 11);
  const std::string mono2 = Soundgen_Opus(monoTone, 48000, 1, 64000, 12);
  const std::string stereo = Soundgen_Opus(stereoTone, 48000, 2, 128000, 13);
  files.write("music/monostereo.opus", mono + stereo);
  files.write("music/monomono.opus", mono + mono2);
  files.pk3("chained.pk3", {{"music/packedchain.opus", stereo + mono}});
  files.start();

  struct chainCase_t {
    const char* name;
    int32_t channels;
    int32_t samples;
  };
  const chainCase_t cases[] = {
      {"music/monostereo.opus", 2, 9600 + 4800},
      {"music/monomono.opus", 1, 2 * 9600},
      {"music/packedchain.opus", 2, 4800 + 9600},
  };
  for (const chainCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    soundInfo_t info{};
    const std::vector<int16_t> loaded = sndtest::loadSamples(c.name, &info);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samples, c.samples);
    ASSERT_EQ(loaded.size(), static_cast<size_t>(c.samples * c.channels));
    // Small reads with an odd byte count cross the links; every read stays in its
    // buffer (the sanitizer lanes watch that) and the pieces add up to the load.
    soundStream_t* stream = S_StreamOpen(c.name);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(sndtest::readAll(stream, 333), loaded);
    S_StreamClose(stream);
  }

  // A mono link read as stereo gives the tone on both sides.
  soundInfo_t info{};
  const std::vector<int16_t> loaded = sndtest::loadSamples("music/monostereo.opus", &info);
  std::vector<int16_t> left, right;
  for (size_t i = 0; i < monoTone.size(); i++) {
    left.push_back(loaded[2 * i]);
    right.push_back(loaded[2 * i + 1]);
  }
  sndtest::expectCloseToTone(left.data(), monoTone, monoTone.size());
  EXPECT_EQ(left, right);
  sndtest::expectCloseToTone(loaded.data() + 2 * monoTone.size(), stereoTone, stereoTone.size());
}

TEST_F(SoundCodecs, OpusRefusesWhatTheMixersCannotPlay) {
  const std::string good = Soundgen_Opus(Soundgen_Tone(4800, 48000, 1, 440), 48000, 1, 32000, 1);
  struct refusedCase_t {
    const char* name;
    std::string file;
    const char* message;  // null: refused silently
  };
  const refusedCase_t cases[] = {
      {"six", Soundgen_Opus(Soundgen_Tone(4800, 48000, 6, 200), 48000, 6, 192000, 1),
       "Only Ogg Opus files with one stream are support\n"},
      {"cut", good.substr(0, 40), nullptr},
      {"garbage", "OggS" + std::string(300, '\x5a'), nullptr},
  };
  std::vector<corvane_test::Pk3Entry> packed;
  for (const refusedCase_t& c : cases) {
    files.write(std::string("sound/") + c.name + ".opus", c.file);
    packed.push_back({std::string("sound/packed") + c.name + ".opus", c.file});
  }
  files.pk3("refused.pk3", packed);
  files.start();
  for (const refusedCase_t& c : cases) {
    for (const std::string& name :
         {std::string("sound/") + c.name + ".opus", std::string("sound/packed") + c.name + ".opus"}) {
      SCOPED_TRACE(name);
      soundInfo_t info{};
      void* data = nullptr;
      soundStream_t* stream = nullptr;
      const std::string printed = PrintedBy([&] {
        data = S_LoadSoundFile(name.c_str(), &info);
        stream = S_StreamOpen(name.c_str());
      });
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(stream, nullptr);
      if (c.message) {
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
      }
    }
  }
}

}  // namespace
