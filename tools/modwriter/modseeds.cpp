// Writes the module loader fuzz target's seeds into one folder: a song with many
// effects, one whose song length passes the order table, a damaged tag, a file cut
// inside its patterns and inside its samples, and a loop that passes its sample.
#include <cstdio>
#include <string>
#include <vector>

#include "modwriter/modwriter.h"

namespace {

bool save(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: modseeds <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  using namespace modwriter;
  module_t song = EffectsSong();
  std::vector<uint8_t> whole = Write(song);
  module_t longSong = song;
  longSong.songLengthOverride = 200;
  module_t badTag = song;
  badTag.tag = "M!K!";
  module_t loopPast = song;
  loopPast.samples[1].loopStart = 100;
  loopPast.samples[1].loopLength = 400;
  const std::vector<uint8_t> cutPatterns(whole.begin(), whole.begin() + 1084 + 1500);
  const std::vector<uint8_t> cutSamples(whole.begin(), whole.end() - 50);
  bool ok = save(folder, "effects.mod", whole) && save(folder, "long_song.mod", Write(longSong)) &&
            save(folder, "bad_tag.mod", Write(badTag)) && save(folder, "loop_past.mod", Write(loopPast)) &&
            save(folder, "cut_patterns.mod", cutPatterns) && save(folder, "cut_samples.mod", cutSamples);
  if (!ok) {
    std::fprintf(stderr, "modseeds: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
