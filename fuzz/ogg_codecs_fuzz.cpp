// The Ogg Vorbis and Ogg Opus glue over arbitrary bytes: the decoders' file
// callbacks, seeks with a pk3 entry's behaviour, stream and whole-load reads, and the
// fallback from ".ogg" to ".opus" (fuzz/sound_fuzz_files.h). Bit 2 of the mode byte
// names the file ".opus", so the Vorbis codec fails to find it and the fallback
// reaches the Opus codec; otherwise the input is tried as Vorbis first.
#include "sound_fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sndfuzz::start();
  if (size < 1) {
    return 0;
  }
  // The request always names ".ogg": with the file named ".opus" the fallback runs.
  const char* stored = (data[0] & 4) != 0 ? "music/fuzz.opus" : "music/fuzz.ogg";
  sndfuzz::run(stored, "music/fuzz.ogg", data, size);
  return 0;
}
