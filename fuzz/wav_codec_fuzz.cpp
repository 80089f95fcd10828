// The WAV codec's header walk and sample reads over arbitrary bytes, as whole loads
// and as streams, from a plain file or a pk3 entry (fuzz/sound_fuzz_files.h).
#include "sound_fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sndfuzz::start();
  sndfuzz::run("sound/fuzz.wav", "sound/fuzz.wav", data, size);
  return 0;
}
