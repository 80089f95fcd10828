// The mixer's sample entries over untrusted shapes: the resampler of sound loading
// and the raw-stream queue, over random rates, widths, channel counts, lengths,
// stream and entity numbers, then a mixing pass over what was queued. Input: a
// 16-byte header (rate, output rate, width, channels, stream, entity, volume) and
// the samples.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "fuzz_files.h"
#include "sound/sound.h"
#include "sound_testing.h"

namespace {

std::vector<uint8_t> ring;
int32_t position = 0;
int32_t clockMsec = 1000;

bool fuzzOpen(mixOutput_t* out) {
  ring.assign(8192 * 2, 0);
  *out = mixOutput_t{2, 8192, 4096, 1, 16, 0, 22050, ring.data()};
  return true;
}
void fuzzClose(mixOutput_t* out) { *out = mixOutput_t{}; }
int32_t fuzzPosition() { return position; }
void nothing() {}
constexpr sndDevice_t fuzzDevice = {fuzzOpen, fuzzClose, fuzzPosition, nothing, nothing};
int32_t fuzzClock() { return clockMsec; }
void quiet(char*) {}
char printed[65536];

// No file system runs here: every sound file is missing, so only the raw entries feed
// the mixer.
const uint8_t* loadNothing(const char*, soundInfo_t*) { return nullptr; }
void releaseNothing(const uint8_t*) {}
soundStream_t* openNothing(const char*) { return nullptr; }
int32_t readNothing(soundStream_t*, int32_t, uint8_t*) { return 0; }
void closeNothing(soundStream_t*) {}
constexpr sndCodecCalls_t noFiles = {loadNothing, releaseNothing, openNothing, readNothing, closeNothing};

bool startMixer() {
  Z_InitSmallZone();
  Z_InitMainZone();
  Com_SetClock(fuzzClock);
  // Registration loads the default sound through the file system: an empty game
  // tree, where it is missing, as a server's may be.
  Cvar_Startup();
  const std::string root = scratchRoot("raw_samples-fuzz");
  writeScratchPk3(root + "/basek3/pak0.pk3", {{"default.cfg", "// stock\n"}});
  startScratchFileSystem(root, "");
  sndSetDevice(&fuzzDevice);
  sndSetCodecCalls(&noFiles);
  Cvar_AssignString("com_soundMegs", "1");
  // The software mixer, not OpenAL: the fake device above is the mixer's.
  Cvar_Get("s_useOpenAL", "0", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  Cvar_AssignString("s_useOpenAL", "0");
  Com_BeginCapture(printed, sizeof(printed), quiet);
  S_InitSoundSystem();
  S_OpenRegistration();
  Com_EndCapture();
  return true;
}

int32_t read32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = startMixer();
  (void)started;
  if (size < 16) {
    return 0;
  }
  const int32_t rate = read32(data) % 400000;
  const int32_t outRate = read32(data + 4) % 400000;
  const int32_t width = data[8] % 4;
  const int32_t channels = data[9] % 4;
  const int32_t stream = static_cast<int8_t>(data[10]) * 2;
  const int32_t entity = static_cast<int16_t>(data[11] | data[12] << 8);
  const float volume = static_cast<float>(data[13]) / 64.0f;
  const uint8_t* samples = data + 16;
  const int32_t bytes = static_cast<int32_t>(size - 16);
  const int32_t frameBytes = width * channels > 0 ? width * channels : 1;
  const int32_t frames = bytes / frameBytes;

  std::vector<int16_t> out(4096 * 2);
  const int32_t made = sndResample(samples, frames, rate, width, channels, outRate, out.data(), 4096);
  if (made >= 0 && (rate < 1 || rate > 192000 || outRate < 1 || outRate > 192000)) {
    __builtin_trap();  // a rate outside the accepted range went through
  }

  Com_BeginCapture(printed, sizeof(printed), quiet);
  S_QueueRawSamples(stream, frames, rate, width, channels, samples, volume, entity);
  position = (position + 706) % 8192;
  clockMsec += 16;
  S_FrameUpdate();
  Com_EndCapture();
  return 0;
}
