// The wrapper's module loader over arbitrary bytes, and for a module it accepts, the
// player: start-up over the ahi.device stand-in, a few thousand hook calls with the
// device mixing between them, and the stop that frees everything.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "morvell/amiga/ahi_device.h"
#include "morvell/amiga/dos.h"
#include "morvell/amiga/exec.h"
#include "morvell/module_player.h"
#include "morvell/settings.h"
#include "morvell_testing.h"

namespace {

std::string root;
constexpr char songPath[] = "PROGDIR:fuzz.mod";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loader reports on both streams; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  char name[] = "/tmp/module-load-fuzz-XXXXXX";
  if (mkdtemp(name) != nullptr) {
    root = name;
    std::atexit([] { std::filesystem::remove_all(root); });
  }
  amiga::SetRoot(root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = amiga::OpenFile(songPath, "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  amiga::ResetExec();
  amiga::ResetAhi();
  amiga::RegisterAhiDevice();
  Morvell_ResetPlayerForTests();
  if (!LoadMOD(songPath, &modFile)) return 0;
  OpenSoundDevice();
  AllocAudio(&modFile);
  amiga::AHIAudioCtrl* audio = amiga::AhiPlaying();
  std::vector<int16_t> pcm(2 * 64);
  for (int call = 0; call < 3000 && modFile.playing; ++call) {
    PlayMOD(&modFile);
    if (audio != nullptr && call % 16 == 0) amiga::RenderAhi(audio, pcm.data(), 64);
    if (call % 256 == 0) amiga::AhiLog().clear();
  }
  stopModule();
  return 0;
}
