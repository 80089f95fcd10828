// mkroq: writes the test film (TestPattern with TestTone) as a RoQ file.
// Usage: mkroq <output.roq> <width> <height> <frames> [sound|stereo] [packets] [fps=N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "mkroq/mkroq.h"

// Builds the whole test film in memory, has WriteRoq encode it and writes the returned bytes in
// one go. Exit code 2 stands for bad arguments, 1 for a failure while encoding or writing, 0 for a
// complete file. The output is opened only after encoding has succeeded, so sizes that WriteRoq
// rejects leave an existing file as it was.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: mkroq <output.roq> <width> <height> <frames> [sound|stereo] [packets] [fps=N]\n");
    return 2;
  }
  const int32_t width = std::atoi(argv[2]);
  const int32_t height = std::atoi(argv[3]);
  const int32_t count = std::atoi(argv[4]);
  if (count <= 0 || count > 10000) {
    std::fprintf(stderr, "mkroq: frame count must be 1..10000\n");
    return 2;
  }
  mkroq::options_t options;
  for (int i = 5; i < argc; i++) {
    if (std::strcmp(argv[i], "sound") == 0 || std::strcmp(argv[i], "stereo") == 0) {
      options.stereo = std::strcmp(argv[i], "stereo") == 0;
      // 735 is 22050 / 30, the samples one picture takes at thirty frames a second.
      options.sound = mkroq::TestTone(count * 735, options.stereo);
    } else if (std::strcmp(argv[i], "packets") == 0) {
      options.packets = true;
    } else if (std::strncmp(argv[i], "fps=", 4) == 0) {
      options.fps = std::atoi(argv[i] + 4);
    } else {
      std::fprintf(stderr, "mkroq: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::vector<mkroq::picture_t> frames;
  for (int32_t i = 0; i < count; i++) frames.push_back(mkroq::TestPattern(width, height, i));
  try {
    const mkroq::result_t result = mkroq::WriteRoq(frames, options);
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(result.file.data(), 1, result.file.size(), f) != result.file.size()) {
      std::fprintf(stderr, "mkroq: cannot write %s\n", argv[1]);
      if (f != nullptr) std::fclose(f);
      return 1;
    }
    // fwrite may only have filled the stdio buffer, so a full disk can first show up when fclose
    // flushes it.
    if (std::fclose(f) != 0) {
      std::fprintf(stderr, "mkroq: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkroq: %s\n", e.what());
    return 1;
  }
  return 0;
}
