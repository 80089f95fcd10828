// The Ogg Vorbis codec: decoded tones from plain files and pk3 entries (stored and
// deflated, so seeks inside a member work), the files it refuses, and a drop error
// raised under the decoder.
#include "codec_fixture.h"

namespace {

using sndtest::PrintedBy;
using sndtest::SoundCodecs;

TEST_F(SoundCodecs, VorbisDecodesTheToneFromFilesAndPaks) {
  struct vorbisCase_t {
    int32_t rate;
    int32_t channels;
  };
  const vorbisCase_t formats[] = {{22050, 1}, {44100, 2}};
  std::vector<corvane_test::Pk3Entry> entries;
  for (const vorbisCase_t& f : formats) {
    const std::string file =
        Soundgen_Vorbis(Soundgen_Tone(f.rate / 2, f.rate, f.channels, 440), f.rate, f.channels, 0.5f, 3);
    const std::string stem = "music/v" + std::to_string(f.channels);
    files.write(stem + "plain.ogg", file);
    entries.push_back({stem + "deflated.ogg", file, corvane_test::Pk3Method::deflated});
    entries.push_back({stem + "stored.ogg", file, corvane_test::Pk3Method::stored});
  }
  files.pk3("vorbis.pk3", entries);
  files.start();
  for (const vorbisCase_t& f : formats) {
    const std::vector<int16_t> tone = Soundgen_Tone(f.rate / 2, f.rate, f.channels, 440);
    for (const char* where : {"plain", "deflated", "stored"}) {
      const std::string name = "music/v" + std::to_string(f.channels) + where + ".ogg";
      SCOPED_TRACE(name);
      soundInfo_t info{};
      const std::vector<int16_t> loaded = sndtest::loadSamples(name.c_str(), &info);
      EXPECT_EQ(info.rate, f.rate);
      EXPECT_EQ(info.width, 2);
      EXPECT_EQ(info.channels, f.channels);
      EXPECT_EQ(info.samples, f.rate / 2);
      EXPECT_EQ(info.size, f.rate / 2 * f.channels * 2);
      EXPECT_EQ(info.dataOffset, 0);
      ASSERT_EQ(loaded.size(), tone.size());
      sndtest::expectCloseToTone(loaded.data(), tone, tone.size());

      soundStream_t* stream = S_StreamOpen(name.c_str());
      ASSERT_NE(stream, nullptr);
      EXPECT_NE(stream->codecState, nullptr);
      EXPECT_EQ(stream->info.samples, info.samples);
      EXPECT_EQ(sndtest::readAll(stream, 1000), loaded);
      S_StreamClose(stream);
    }
  }
}

TEST_F(SoundCodecs, VorbisRefusesWhatTheMixersCannotPlay) {
  const std::string mono = Soundgen_Vorbis(Soundgen_Tone(4000, 22050, 1, 440), 22050, 1, 0.3f, 1);
  const std::string other = Soundgen_Vorbis(Soundgen_Tone(4000, 22050, 1, 660), 22050, 1, 0.3f, 2);
  struct refusedCase_t {
    const char* name;
    std::string file;
    const char* message;  // null: refused silently
  };
  const refusedCase_t cases[] = {
      {"six", Soundgen_Vorbis(Soundgen_Tone(2000, 22050, 6, 200), 22050, 6, 0.3f, 1),
       "Only mono and stereo Ogg Vorbis files are supported"},
      {"chained", mono + other, nullptr},
      {"cut", mono.substr(0, 200), nullptr},
      {"garbage", "OggS" + std::string(300, '\x5a'), nullptr},
      {"empty", "", nullptr},
  };
  std::vector<corvane_test::Pk3Entry> packed;
  for (const refusedCase_t& c : cases) {
    files.write(std::string("sound/") + c.name + ".ogg", c.file);
    packed.push_back({std::string("sound/packed") + c.name + ".ogg", c.file});
  }
  files.pk3("refused.pk3", packed);
  files.start();
  for (const refusedCase_t& c : cases) {
    for (const std::string& name : {std::string("sound/") + c.name + ".ogg", std::string("sound/packed") + c.name + ".ogg"}) {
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
      EXPECT_NE(printed.find("^3WARNING: Failed to load sound " + name + "!"), std::string::npos) << printed;
    }
  }
}

TEST_F(SoundCodecs, ADropUnderTheDecoderComesOutAfterIt) {
  // Five seconds: longer than what either decoder reads ahead while it opens.
  const std::vector<int16_t> tone = Soundgen_Tone(5 * 22050, 22050, 1, 440);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"music/drop.ogg", Soundgen_Vorbis(tone, 22050, 1, 0.3f, 1)},
      {"music/drop.opus", Soundgen_Opus(tone, 22050, 1, 32000, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sndtest::droppingFile_t& file = sndtest::droppingFile();
    file = {c.name, c.file, 0, 1000000, false};
    const sndFileCalls_t calls = sndtest::droppingCalls();
    S_SetCodecFileCalls(&calls);
    soundStream_t* stream = S_StreamOpen(c.name);
    ASSERT_NE(stream, nullptr);
    int16_t buffer[2048];
    EXPECT_GT(S_StreamRead(stream, sizeof(buffer), buffer), 0);
    file.readsLeft = 0;
    EXPECT_EQ(corvane_test::DropTextOf([&] {
                for (int i = 0; i < 100; i++) {
                  S_StreamRead(stream, sizeof(buffer), buffer);
                }
              }),
              "test: handle taken away");
    // The stream is still whole: it closes, and its file with it.
    S_StreamClose(stream);
    EXPECT_FALSE(file.open);

    // A drop while a whole load decodes frees what the load took before it goes on.
    file.readsLeft = 3;
    soundInfo_t info{};
    EXPECT_EQ(corvane_test::DropTextOf([&] { S_LoadSoundFile(c.name, &info); }), "test: handle taken away");
    EXPECT_FALSE(file.open);
    S_SetCodecFileCalls(nullptr);
  }
}

}  // namespace

namespace {

using sndtest::SoundCodecs;

TEST_F(SoundCodecs, DamagedPakEntriesEndInsteadOfHanging) {
  // The middle of a deflated entry overwritten: the pak delivers nothing from there
  // on while the entry's length promises more, and seeks back re-inflate up to the
  // damage. Loads and streams end early; the sanitizer lanes watch the buffers.
  const std::vector<int16_t> tone = Soundgen_Tone(3 * 22050, 22050, 1, 440);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"music/damaged.ogg", Soundgen_Vorbis(tone, 22050, 1, 0.5f, 1)},
      {"music/damaged.opus", Soundgen_Opus(tone, 22050, 1, 64000, 1)},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    files.pk3("damaged" + std::to_string(i) + ".pk3", {{cases[i].name, cases[i].file}});
    const std::string path = files.gamePath("damaged" + std::to_string(i) + ".pk3");
    std::string bytes = corvane_test::readWholeFile(path);
    bytes.replace(bytes.size() / 2, 64, std::string(64, '\xff'));
    files.write("damaged" + std::to_string(i) + ".pk3", bytes);
  }
  files.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    soundInfo_t info{};
    void* data = nullptr;
    sndtest::PrintedBy([&] { data = S_LoadSoundFile(c.name, &info); });
    if (data) {
      Hunk_FreeTempMemory(data);
    }
    soundStream_t* stream = nullptr;
    sndtest::PrintedBy([&] { stream = S_StreamOpen(c.name); });
    if (stream) {
      sndtest::readAll(stream, 4096);
      S_StreamClose(stream);
    }
  }
}

}  // namespace
