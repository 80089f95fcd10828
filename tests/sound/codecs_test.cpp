// The codec list: the order WAV, Ogg Vorbis, Ogg Opus, the fallback to other
// extensions, the warnings, streams with handles of their own, and the released list.
#include "codec_fixture.h"

namespace {

using sndtest::PrintedBy;
using sndtest::SoundCodecs;

std::string wavFile(int32_t rate) {
  soundgenWav_t header;
  header.rate = rate;
  return Soundgen_Wav(header, Soundgen_Pcm16(Soundgen_Tone(100, rate, 1, 440)));
}

std::string vorbisFile(int32_t rate) {
  return Soundgen_Vorbis(Soundgen_Tone(2000, rate, 1, 440), rate, 1, 0.3f, 1);
}

std::string opusFile() { return Soundgen_Opus(Soundgen_Tone(4800, 48000, 1, 440), 48000, 1, 32000, 1); }

TEST_F(SoundCodecs, FallbackTriesTheOtherExtensionsInListOrder) {
  // Each codec's file tells itself apart by its rate.
  files.write("sound/onlyogg.ogg", vorbisFile(11025));
  files.write("sound/onlyopus.opus", opusFile());
  files.write("sound/both.wav", wavFile(22050));
  files.write("sound/both.ogg", vorbisFile(11025));
  files.write("sound/oggandopus.ogg", vorbisFile(16000));
  files.write("sound/oggandopus.opus", opusFile());
  files.write("sound/badwav.wav", "RIFF....WAVEjunk");
  files.write("sound/badwav.ogg", vorbisFile(8000));
  files.write("sound/odd.ext.wav", wavFile(44100));
  files.write("sound/upper.WAV", wavFile(44100));
  files.start();

  struct fallbackCase_t {
    const char* requested;
    int32_t rate;             // 0: nothing loads
    const char* replacement;  // the developer warning's name used; null: no warning
  };
  const fallbackCase_t cases[] = {
      {"sound/onlyogg.wav", 11025, "sound/onlyogg.ogg"},
      {"sound/onlyopus.wav", 48000, "sound/onlyopus.opus"},
      {"sound/onlyopus.ogg", 48000, "sound/onlyopus.opus"},
      {"sound/both.wav", 22050, nullptr},
      {"sound/both.ogg", 11025, nullptr},
      {"sound/both.opus", 22050, "sound/both.wav"},
      // No extension: wav, then ogg, then opus, and nothing to warn about.
      {"sound/both", 22050, nullptr},
      {"sound/oggandopus", 16000, nullptr},
      {"sound/onlyopus", 48000, nullptr},
      // Extensions match whatever their case.
      {"sound/upper.WAV", 44100, nullptr},
      // A file that is there but refused falls back too.
      {"sound/badwav.wav", 8000, "sound/badwav.ogg"},
      // An extension no codec has stays, and the codecs' extensions go after it.
      {"sound/odd.ext", 44100, nullptr},
      {"sound/missing.wav", 0, nullptr},
      {"sound/missing", 0, nullptr},
  };
  for (const fallbackCase_t& c : cases) {
    SCOPED_TRACE(c.requested);
    soundInfo_t info{};
    void* data = nullptr;
    const std::string printed = PrintedBy([&] { data = S_LoadSoundFile(c.requested, &info); });
    const std::string warning = std::string("^3WARNING: ") + c.requested + " not present, using ";
    if (c.rate == 0) {
      EXPECT_EQ(data, nullptr);
      EXPECT_NE(printed.find(std::string("^3WARNING: Failed to load sound ") + c.requested + "!\n"),
                std::string::npos)
          << printed;
      EXPECT_EQ(printed.find(warning), std::string::npos);
      continue;
    }
    ASSERT_NE(data, nullptr) << printed;
    Hunk_FreeTempMemory(data);
    EXPECT_EQ(info.rate, c.rate);
    if (c.replacement) {
      EXPECT_NE(printed.find(warning + c.replacement + " instead\n"), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed.find("not present"), std::string::npos) << printed;
    }
    EXPECT_EQ(printed.find("Failed to"), std::string::npos) << printed;

    soundStream_t* stream = nullptr;
    const std::string opened = PrintedBy([&] { stream = S_StreamOpen(c.requested); });
    ASSERT_NE(stream, nullptr) << opened;
    EXPECT_EQ(stream->info.rate, c.rate);
    S_StreamClose(stream);
  }
  soundStream_t* missing = nullptr;
  EXPECT_NE(PrintedBy([&] { missing = S_StreamOpen("sound/missing"); }).find("^3WARNING: Failed to open sound sound/missing!"),
            std::string::npos);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(SoundCodecs, TheRefusedCodecIsNotTriedTwice) {
  // A WAV whose header is refused: with its own extension it is read once, and the
  // fallback goes on to the other codecs only.
  files.write("sound/refused.wav", Soundgen_Wav([] {
                soundgenWav_t h;
                h.channels = 0;
                return h;
              }(), std::string(10, '\0')));
  files.start();
  soundInfo_t info{};
  const std::string printed = PrintedBy([&] { EXPECT_EQ(S_LoadSoundFile("sound/refused.wav", &info), nullptr); });
  size_t count = 0;
  for (size_t at = printed.find("Incorrect/unsupported"); at != std::string::npos;
       at = printed.find("Incorrect/unsupported", at + 1)) {
    count++;
  }
  EXPECT_EQ(count, 1u) << printed;
}

TEST_F(SoundCodecs, StreamsHaveHandlesOfTheirOwn) {
  const std::vector<int16_t> tone = Soundgen_Tone(4000, 22050, 1, 300);
  soundgenWav_t header;
  const std::string wav = Soundgen_Wav(header, Soundgen_Pcm16(tone));
  files.pk3("streams.pk3", {{"music/a.wav", wav}, {"music/b.ogg", vorbisFile(22050)}, {"music/c.opus", opusFile()}});
  files.start();
  // Three streams of one pak read in turns, each at its own pace, and a whole load in
  // between: none moves another's position.
  soundStream_t* a = S_StreamOpen("music/a.wav");
  soundStream_t* a2 = S_StreamOpen("music/a.wav");
  soundStream_t* b = S_StreamOpen("music/b.ogg");
  soundStream_t* c = S_StreamOpen("music/c.opus");
  ASSERT_TRUE(a && a2 && b && c);
  EXPECT_NE(a->file, a2->file);
  EXPECT_NE(a->file, b->file);
  EXPECT_NE(b->file, c->file);
  std::vector<int16_t> fromA, fromA2;
  int16_t buffer[512];
  for (int round = 0; round < 8; round++) {
    int32_t got = S_StreamRead(a, 300, buffer);
    fromA.insert(fromA.end(), buffer, buffer + got / 2);
    got = S_StreamRead(a2, 1000, buffer);
    fromA2.insert(fromA2.end(), buffer, buffer + got / 2);
    EXPECT_GT(S_StreamRead(b, 200, buffer), 0);
    EXPECT_GT(S_StreamRead(c, 1000, buffer), 0);
    soundInfo_t info{};
    void* whole = S_LoadSoundFile("music/a.wav", &info);
    ASSERT_NE(whole, nullptr);
    Hunk_FreeTempMemory(whole);
  }
  EXPECT_EQ(fromA, std::vector<int16_t>(tone.begin(), tone.begin() + 8 * 150));
  EXPECT_EQ(fromA2, std::vector<int16_t>(tone.begin(), tone.begin() + 8 * 500));
  for (soundStream_t* s : {a, a2, b, c}) {
    S_StreamClose(s);
  }
  S_StreamClose(nullptr);
  EXPECT_EQ(S_StreamRead(nullptr, 10, buffer), 0);
}

TEST_F(SoundCodecs, AReleasedListLoadsNothingAndRegistersAgain) {
  files.write("sound/a.wav", wavFile(22050));
  files.start();
  soundStream_t* open = S_StreamOpen("sound/a.wav");
  ASSERT_NE(open, nullptr);
  S_ReleaseCodecs();
  soundInfo_t info{};
  EXPECT_NE(PrintedBy([&] { EXPECT_EQ(S_LoadSoundFile("sound/a.wav", &info), nullptr); })
                .find("^3WARNING: Failed to load sound sound/a.wav!"),
            std::string::npos);
  // A stream opened before goes on through its own codec.
  int16_t buffer[16];
  EXPECT_EQ(S_StreamRead(open, sizeof(buffer), buffer), static_cast<int32_t>(sizeof(buffer)));
  S_StreamClose(open);
  S_RegisterCodecs();
  S_RegisterCodecs();
  void* data = S_LoadSoundFile("sound/a.wav", &info);
  ASSERT_NE(data, nullptr);
  Hunk_FreeTempMemory(data);
}

// Both back ends reach the codecs through the seam whose default is the codec layer:
// a file on disk comes back as samples, and a missing one as nothing.
TEST_F(SoundCodecs, TheBackEndsDefaultSeamLoadsThroughTheCodecs) {
  std::vector<int16_t> tone(441);
  for (size_t i = 0; i < tone.size(); i++) {
    tone[i] = static_cast<int16_t>((i % 50) * 400 - 10000);
  }
  files.write("sound/seam.wav", Soundgen_Wav(soundgenWav_t{}, Soundgen_Pcm16(tone)));
  files.start();
  sndSetCodecCalls(nullptr);
  soundInfo_t info{};
  const uint8_t* samples = nullptr;
  PrintedBy([&] { samples = sndCodec().load("sound/seam.wav", &info); });
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(info.samples, 441);
  EXPECT_EQ(info.rate, 22050);
  std::vector<int16_t> decoded(441);
  std::memcpy(decoded.data(), samples, decoded.size() * 2);
  EXPECT_EQ(decoded, tone);
  sndCodec().release(samples);

  soundStream_t* stream = sndCodec().streamOpen("sound/seam.wav");
  ASSERT_NE(stream, nullptr);
  uint8_t piece[100];
  EXPECT_EQ(sndCodec().streamRead(stream, sizeof(piece), piece), 100);
  sndCodec().streamClose(stream);
  PrintedBy([&] { EXPECT_EQ(sndCodec().load("sound/missing.wav", &info), nullptr); });
}


}  // namespace
