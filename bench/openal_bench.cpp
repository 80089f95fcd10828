// The OpenAL back end's frame on OpenAL Soft's loopback device at 22050 Hz: 128
// voices busy with 64 raw streams (half of them placed on entities), the music, 32
// ambient loops of one sound and 31 one-shots that follow moving entities. Timed:
// the client's sound work of one frame (loops kept, entities moved, the frame
// update). Against it, OpenAL Soft mixing the same 16 ms of that scene, so the
// ratio says what the back end costs beside the library's own work.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "sound/sound.h"
#include "sound_internal.h"

namespace {

constexpr int32_t rate = 22050;
constexpr int32_t frameFrames = 353;  // 16 ms of output
// Long enough that no one-shot ends within a benchmark run.
constexpr int32_t soundFrames = 300 * rate;
constexpr int32_t streamCount = 64;
constexpr int32_t loopCount = 32;
constexpr int32_t followerCount = 31;
int32_t clockMsec = 1000;

std::vector<int16_t> tone;
const uint8_t* benchLoad(const char*, soundInfo_t* info) {
  *info = {rate, 2, 1, soundFrames, soundFrames * 2, 0};
  return reinterpret_cast<const uint8_t*>(tone.data());
}
void benchRelease(const uint8_t*) {}

struct benchStream_t {
  soundStream_t stream;
  size_t offset;
};
soundStream_t* benchOpen(const char*) {
  auto* open = new benchStream_t{};
  open->stream.info = {rate, 2, 1, soundFrames, soundFrames * 2, 0};
  open->stream.codecState = open;
  return &open->stream;
}
int32_t benchRead(soundStream_t* stream, int32_t bytes, uint8_t* buffer) {
  auto* open = static_cast<benchStream_t*>(stream->codecState);
  const size_t total = tone.size() * 2;
  size_t n = static_cast<size_t>(bytes);
  n = n < total - open->offset ? n : total - open->offset;
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(tone.data()) + open->offset, n);
  open->offset += n;
  return static_cast<int32_t>(n);
}
void benchClose(soundStream_t* stream) { delete static_cast<benchStream_t*>(stream->codecState); }
constexpr sndCodecCalls_t benchCodec = {benchLoad, benchRelease, benchOpen, benchRead, benchClose};
int32_t benchClock() { return clockMsec; }

ALCdevice* openLoopback(const char*) {
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  return open(nullptr);
}
const ALCint* loopbackAttributes() {
  static const ALCint attributes[] = {ALC_FREQUENCY,        rate,           ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                      ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, 0};
  return attributes;
}
constexpr sndAlDevice_t loopback = {openLoopback, loopbackAttributes};

void quiet(char*) {}

struct scene_t {
  soundHandle_t hum;
  std::vector<int16_t> packet;  // 16 ms of voice
  std::vector<float> mixed;
  LPALCRENDERSAMPLESSOFT render;
};

// One client frame of voice packets: 32 unplaced streams and 32 on entities.
void feed(scene_t& scene) {
  for (int32_t s = 0; s < streamCount; s++) {
    const int32_t stream = s < 32 ? 1 + s : 65 + s;
    S_QueueRawSamples(stream, frameFrames, rate, 2, 1, reinterpret_cast<const uint8_t*>(scene.packet.data()), 1.0f,
                      s < 32 ? -1 : 300 + s);
  }
}

scene_t startScene() {
  Z_InitSmallZone();
  Z_InitMainZone();
  Com_SetClock(benchClock);
  tone.resize(soundFrames);
  for (int32_t i = 0; i < soundFrames; i++) {
    tone[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(8000.0 * std::sin(i * 0.0855)));
  }
  setenv("ALSOFT_DRIVERS", "null", 1);
  sndSetCodecCalls(&benchCodec);
  sndSetAlDevice(&loopback);
  Cvar_AssignString("s_useOpenAL", "1");
  Cvar_AssignString("s_alSources", "128");
  Cvar_AssignString("developer", "0");
  static char printed[65536];
  Com_BeginCapture(printed, sizeof(printed), quiet);
  S_InitSoundSystem();
  S_OpenRegistration();
  Com_EndCapture();
  scene_t scene{};
  scene.hum = S_RegisterSfx("hum.wav", 0);
  scene.packet.assign(tone.begin(), tone.begin() + frameFrames);
  scene.mixed.resize(frameFrames * 2);
  scene.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(sndAl().device, "alcRenderSamplesSOFT"));
  const vec3_t origin = {0, 0, 0};
  static const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  S_PlaceListener(0, origin, axis, 0);
  S_StartBackgroundTrack("music.wav", nullptr);
  for (int32_t i = 0; i < followerCount; i++) {
    const vec3_t at = {static_cast<float>(100 + i * 30), 50, 0};
    S_UpdateEntityPosition(200 + i, at);
    S_StartSound(nullptr, 200 + i, 0, scene.hum);
  }
  // One packet ahead, so that each stream keeps its voice while a packet per frame
  // goes in and one plays out.
  feed(scene);
  return scene;
}

int32_t streamVoices() {
  int32_t count = 0;
  for (const alStream_t& stream : sndAl().streams) {
    count += stream.voice >= 0 ? 1 : 0;
  }
  return count;
}

void keepLoops(const scene_t& scene, int32_t frame) {
  S_ResetLoopingSounds(0);
  const vec3_t still = {0, 0, 0};
  for (int32_t i = 0; i < loopCount; i++) {
    const vec3_t at = {static_cast<float>(200 + 40 * i), -100, 0};
    S_AddRealLoopingSound(100 + i, at, still, scene.hum);
  }
  for (int32_t i = 0; i < followerCount; i++) {
    const vec3_t at = {static_cast<float>(100 + i * 30 + frame % 50), 50, 0};
    S_UpdateEntityPosition(200 + i, at);
  }
}

void BM_AlFrameUpdate(benchmark::State& state) {
  scene_t scene = startScene();
  int32_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    feed(scene);
    scene.render(sndAl().device, scene.mixed.data(), frameFrames);
    clockMsec += 16;
    state.ResumeTiming();
    keepLoops(scene, frame);
    S_FrameUpdate();
    frame++;
  }
  state.counters["voicesInUse"] = sndAl().voicesInUse;
  state.counters["streamVoices"] = streamVoices();
  S_ShutdownSoundSystem();
}
BENCHMARK(BM_AlFrameUpdate)->Unit(benchmark::kMicrosecond);

void BM_AlLibraryMix16ms(benchmark::State& state) {
  scene_t scene = startScene();
  int32_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    feed(scene);
    clockMsec += 16;
    keepLoops(scene, frame);
    S_FrameUpdate();
    state.ResumeTiming();
    scene.render(sndAl().device, scene.mixed.data(), frameFrames);
    frame++;
  }
  S_ShutdownSoundSystem();
}
BENCHMARK(BM_AlLibraryMix16ms)->Unit(benchmark::kMicrosecond);

}  // namespace
