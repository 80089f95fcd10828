// The WAV codec: chunk walks, header checks, clamped data lengths, whole loads and
// streams from plain files and pk3 entries.
#include "codec_fixture.h"

namespace {

using sndtest::PrintedBy;
using sndtest::SoundCodecs;

TEST_F(SoundCodecs, WavHeadersAreReadOrRefused) {
  struct wavCase_t {
    const char* label;
    soundgenWav_t header;
    int32_t dataBytes;
    const char* refusal;  // what the header check prints; null when the file loads
  };
  const auto header = [](int32_t channels, int32_t rate, int32_t bits) {
    soundgenWav_t h;
    h.channels = channels;
    h.rate = rate;
    h.bits = bits;
    return h;
  };
  soundgenWav_t listed = header(2, 44100, 16);
  listed.listBeforeFormat = true;
  listed.formatLength = 18;
  const wavCase_t cases[] = {
      {"mono 16-bit", header(1, 22050, 16), 200, nullptr},
      {"LIST before fmt, 18-byte fmt", listed, 400, nullptr},
      {"8-bit", header(1, 11025, 8), 100, nullptr},
      {"4-bit", header(1, 11025, 4), 100, "Less than 8 bit sound is not supported"},
      {"24-bit", header(1, 11025, 24), 120, "24 bit sound is not supported"},
      {"no channels", header(0, 22050, 16), 100, "0 channel sound is not supported"},
      {"six channels", header(6, 22050, 16), 120, "6 channel sound is not supported"},
      {"rate 0", header(1, 0, 16), 100, "A sample rate of 0 is not supported"},
      {"rate above 192000", header(1, 192001, 16), 100, "A sample rate of 192001 is not supported"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    files.write("sound/case" + std::to_string(i) + ".wav",
                Soundgen_Wav(cases[i].header, std::string(static_cast<size_t>(cases[i].dataBytes), '\x11')));
  }
  files.start();
  for (size_t i = 0; i < std::size(cases); i++) {
    const wavCase_t& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string name = "sound/case" + std::to_string(i) + ".wav";
    soundInfo_t info{};
    void* data = nullptr;
    const std::string printed = PrintedBy([&] { data = S_LoadSoundFile(name.c_str(), &info); });
    if (!c.refusal) {
      ASSERT_NE(data, nullptr) << printed;
      const int32_t width = c.header.bits / 8;
      EXPECT_EQ(info.rate, c.header.rate);
      EXPECT_EQ(info.width, width);
      EXPECT_EQ(info.channels, c.header.channels);
      EXPECT_EQ(info.size, c.dataBytes);
      EXPECT_EQ(info.samples, c.dataBytes / width / c.header.channels);
      EXPECT_EQ(info.dataOffset, 0);
      EXPECT_EQ(std::memcmp(data, std::string(static_cast<size_t>(c.dataBytes), '\x11').data(), c.dataBytes), 0);
      Hunk_FreeTempMemory(data);
      continue;
    }
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(printed.find(c.refusal), std::string::npos) << printed;
    EXPECT_NE(printed.find("^1ERROR: Incorrect/unsupported format in \"" + name + "\""), std::string::npos);
    // The other codecs were tried with their extensions before giving up.
    EXPECT_NE(printed.find("^3WARNING: Failed to load sound " + name + "!"), std::string::npos);
    EXPECT_EQ(S_StreamOpen(name.c_str()), nullptr);
  }
}

TEST_F(SoundCodecs, WavChunkWalkFailuresAreReported) {
  const std::string good = Soundgen_Wav(soundgenWav_t{}, std::string(64, '\0'));
  std::string negative = good;
  negative.replace(16, 4, std::string("\xF0\xFF\xFF\xFF", 4));  // the fmt chunk's length
  std::string noData = good.substr(0, 36);  // ends where the data chunk would start
  struct walkCase_t {
    const char* label;
    std::string file;
    const char* message;
  };
  const walkCase_t cases[] = {
      {"shorter than the RIFF header", good.substr(0, 10), "Couldn't find \"fmt\" chunk"},
      {"cut inside the fmt chunk", good.substr(0, 28), "Couldn't find \"fmt\" chunk"},
      {"negative chunk length", negative, "^3WARNING: Negative chunk length"},
      {"no data chunk", noData, "Couldn't find \"data\" chunk"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    files.write("sound/walk" + std::to_string(i) + ".wav", cases[i].file);
  }
  files.start();
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].label);
    const std::string name = "sound/walk" + std::to_string(i) + ".wav";
    soundInfo_t info{};
    void* data = nullptr;
    const std::string printed = PrintedBy([&] { data = S_LoadSoundFile(name.c_str(), &info); });
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(printed.find(cases[i].message), std::string::npos) << printed;
  }
}

TEST_F(SoundCodecs, WavDataLongerThanTheFileIsCutToWhatItHolds) {
  const std::string samples = Soundgen_Pcm16(Soundgen_Tone(50, 22050, 1, 440));
  const int64_t claims[] = {0x7FFFFFF0, static_cast<int64_t>(samples.size()) + 1000};
  for (size_t i = 0; i < std::size(claims); i++) {
    soundgenWav_t header;
    header.claimedDataLength = claims[i];
    files.write("sound/long" + std::to_string(i) + ".wav", Soundgen_Wav(header, samples));
  }
  files.pk3("long.pk3", {{"sound/packed.wav", [&] {
                            soundgenWav_t header;
                            header.claimedDataLength = 0x7FFFFFF0;
                            return Soundgen_Wav(header, samples);
                          }()}});
  files.start();
  for (const char* name : {"sound/long0.wav", "sound/long1.wav", "sound/packed.wav"}) {
    SCOPED_TRACE(name);
    soundInfo_t info{};
    const std::vector<int16_t> loaded = sndtest::loadSamples(name, &info);
    EXPECT_EQ(info.size, static_cast<int32_t>(samples.size()));
    EXPECT_EQ(info.samples, 50);
    EXPECT_EQ(Soundgen_Pcm16(loaded), samples);

    soundStream_t* stream = S_StreamOpen(name);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->info.size, static_cast<int32_t>(samples.size()));
    EXPECT_EQ(Soundgen_Pcm16(sndtest::readAll(stream, 30)), samples);
    EXPECT_EQ(stream->position, static_cast<int32_t>(samples.size()));
    S_StreamClose(stream);
  }
}

TEST_F(SoundCodecs, WavStreamsDeliverTheLoadedSamplesPlainAndPacked) {
  const std::vector<int16_t> tone = Soundgen_Tone(3000, 22050, 2, 440);
  soundgenWav_t header;
  header.channels = 2;
  const std::string file = Soundgen_Wav(header, Soundgen_Pcm16(tone));
  files.write("music/plain.wav", file);
  files.pk3("music.pk3", {{"music/deflated.wav", file, corvane_test::Pk3Method::deflated},
                          {"music/stored.wav", file, corvane_test::Pk3Method::stored}});
  files.start();
  for (const char* name : {"music/plain.wav", "music/deflated.wav", "music/stored.wav"}) {
    SCOPED_TRACE(name);
    soundInfo_t info{};
    EXPECT_EQ(sndtest::loadSamples(name, &info), tone);
    EXPECT_EQ(info.samples, 3000);

    soundStream_t* stream = S_StreamOpen(name);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->codecState, nullptr);
    EXPECT_EQ(stream->length, static_cast<int32_t>(file.size()));
    // Pieces that are not whole frames still join up to the same samples.
    EXPECT_EQ(sndtest::readAll(stream, 4002), tone);
    std::vector<int16_t> more(8);
    EXPECT_EQ(S_StreamRead(stream, 16, more.data()), 0);
    S_StreamClose(stream);
  }
}

}  // namespace
