// soundseeds: writes the seeds of the sound fuzz targets into a directory, one folder
// per target (wav_codec, ogg_codecs). Each seed is one mode byte (bit 0: stream instead of
// whole load, bit 1: a pk3 entry's seek behaviour, bit 2: an Opus file) and then the file.
// May call soundgen.
#include <cstdio>
#include <stdexcept>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "soundgen/soundgen.h"

namespace {

void writeSeed(const std::string& dir, const std::string& name, char mode, const std::string& file) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.put(mode);
  out << file;
  if (!out) {
    throw std::runtime_error("cannot write " + dir + "/" + name);
  }
}

void writeSeeds(const std::string& root) {
  const std::string tone = Soundgen_Pcm16(Soundgen_Tone(64, 11025, 1, 440));
  const std::string stereoTone = Soundgen_Pcm16(Soundgen_Tone(32, 22050, 2, 440));
  soundgenWav_t mono;
  soundgenWav_t listed;
  listed.channels = 2;
  listed.listBeforeFormat = true;
  listed.formatLength = 18;
  soundgenWav_t eightBit;
  eightBit.bits = 8;
  soundgenWav_t overlong;
  overlong.claimedDataLength = 0x7FFFFFF0;
  writeSeed(root + "/wav_codec", "mono16.wav", 0, Soundgen_Wav(mono, tone));
  writeSeed(root + "/wav_codec", "listed.wav", 1, Soundgen_Wav(listed, stereoTone));
  writeSeed(root + "/wav_codec", "eightbit.wav", 2, Soundgen_Wav(eightBit, std::string(64, '\x80')));
  writeSeed(root + "/wav_codec", "overlong.wav", 3, Soundgen_Wav(overlong, tone));

  // Short and quiet, so each seed stays well inside the fuzzer's input limit.
  const auto vorbisTone = Soundgen_Tone(800, 8000, 1, 300);
  const std::string vorbis = Soundgen_Vorbis(vorbisTone, 8000, 1, -0.1f, 7);
  writeSeed(root + "/ogg_codecs", "mono.ogg", 0, vorbis);
  writeSeed(root + "/ogg_codecs", "mono-pk3.ogg", 3, vorbis);

  const std::string opusMono = Soundgen_Opus(Soundgen_Tone(960, 48000, 1, 300), 48000, 1, 6000, 7);
  const std::string opusStereo = Soundgen_Opus(Soundgen_Tone(960, 48000, 2, 300), 48000, 2, 6000, 8);
  writeSeed(root + "/ogg_codecs", "mono.opus", 4, opusMono);
  writeSeed(root + "/ogg_codecs", "stereo-pk3.opus", 7, opusStereo);
  writeSeed(root + "/ogg_codecs", "chained.opus", 6, opusMono + opusStereo);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: soundseeds <corpus directory>\n");
    return 2;
  }
  try {
    writeSeeds(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soundseeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
