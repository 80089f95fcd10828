// What the OpenAL tests share: the sound fixture's clock and in-memory sounds, the
// OpenAL back end started on OpenAL Soft's loopback device (nothing plays until a
// test renders, so every offset and state is the test's to decide), rendering into
// float stereo, and the source queries the tests check.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "mixer_fixture.h"

#ifndef ALC_OUTPUT_LIMITER_SOFT
#define ALC_OUTPUT_LIMITER_SOFT 0x199A
#endif

namespace altest {

inline constexpr int32_t rate = 22050;

inline LPALCLOOPBACKOPENDEVICESOFT loopbackOpen() {
  return reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
}
inline ALCdevice* openLoopback(const char*) { return loopbackOpen()(nullptr); }
// Float output: no dithering, no limiter and no head model, so what comes out is the
// sources' samples times their gains.
inline const ALCint* loopbackAttributes() {
  static const ALCint attributes[] = {ALC_FREQUENCY,        rate,     ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                      ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_HRTF_SOFT,      ALC_FALSE,
                                      ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  return attributes;
}
inline constexpr sndAlDevice_t loopbackDevice = {.open = openLoopback, .contextAttributes = loopbackAttributes};
inline ALCdevice* refuseDevice(const char*) { return nullptr; }
inline constexpr sndAlDevice_t noDevice = {.open = refuseDevice, .contextAttributes = loopbackAttributes};

// A mono 16-bit sine of `frames` frames at the test rate.
inline sndtest::memorySound_t tone(int32_t frames, double hz = 441.0, double amplitude = 8000.0) {
  std::vector<int16_t> samples(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; i++) {
    samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / rate)));
  }
  return sndtest::pcm16(rate, 1, samples);
}

class AlTest : public sndtest::SoundTest {
 protected:
  void SetUp() override {
    // Behaviour tests that open a real device get the device that plays nowhere.
    setenv("ALSOFT_DRIVERS", "null", 1);
    SoundTest::SetUp();
    sndSetAlDevice(&loopbackDevice);
    Cvar_AssignString("s_useOpenAL", "1");
    Cvar_AssignString("s_alSources", "96");
    Cvar_AssignString("s_alPrecache", "1");
    Cvar_AssignString("s_alGain", "1");
    Cvar_AssignString("s_alDevice", "");
    Cvar_AssignString("s_alRolloff", "2");
    Cvar_AssignString("s_alMinDistance", "120");
    Cvar_AssignString("s_alMaxDistance", "1024");
    Cvar_AssignString("s_alGraceDistance", "512");
    Cvar_AssignString("s_muted", "0");
  }
  void TearDown() override {
    SoundTest::TearDown();
    sndSetAlDevice(nullptr);
  }

  // Starts sound on the loopback device and places the listener at the origin.
  std::string startAl() {
    std::string out = start();
    EXPECT_STREQ(Cvar_ReadString("s_backend"), "OpenAL");
    listen(0);
    return out;
  }

  static alState_t& al() { return sndAl(); }
  static alVoice_t& voice(int32_t v) { return sndAl().voices[v]; }

  // Interleaved stereo of the next `frames` frames.
  static std::vector<float> render(int32_t frames) {
    auto renderSamples =
        reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(sndAl().device, "alcRenderSamplesSOFT"));
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    renderSamples(sndAl().device, out.data(), frames);
    return out;
  }
  static std::vector<float> left(const std::vector<float>& stereo) {
    std::vector<float> out(stereo.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
      out[i] = stereo[i * 2];
    }
    return out;
  }

  static ALint sourceInt(ALuint source, ALenum what) {
    ALint value = 0;
    alGetSourcei(source, what, &value);
    return value;
  }
  static float sourceFloat(ALuint source, ALenum what) {
    ALfloat value = 0;
    alGetSourcef(source, what, &value);
    return value;
  }
  static int32_t voiceOfEntity(int32_t entity) { return sndAl().entities[entity].voiceIndex; }
  static int32_t voicesPlaying(soundHandle_t sound) {
    int32_t count = 0;
    for (int32_t v = 0; v < sndAl().voiceCount; v++) {
      count += sndAl().voices[v].inUse && sndAl().voices[v].sound == sound ? 1 : 0;
    }
    return count;
  }
};

// Pearson correlation of `got` against `want` shifted by lag samples, over n samples.
inline double correlation(const std::vector<float>& got, const std::vector<double>& want, int32_t from, int32_t n,
                          int32_t lag) {
  double sg = 0, sw = 0, sgg = 0, sww = 0, sgw = 0;
  for (int32_t i = from; i < from + n; i++) {
    const double g = got[static_cast<size_t>(i + lag)];
    const double w = want[static_cast<size_t>(i)];
    sg += g;
    sw += w;
    sgg += g * g;
    sww += w * w;
    sgw += g * w;
  }
  const double cov = sgw - sg * sw / n;
  const double vg = sgg - sg * sg / n;
  const double vw = sww - sw * sw / n;
  return vg <= 0 || vw <= 0 ? 0.0 : cov / std::sqrt(vg * vw);
}

inline double rms(const std::vector<float>& v, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n; i++) {
    sum += static_cast<double>(v[i]) * v[i];
  }
  return std::sqrt(sum / static_cast<double>(n));
}

}  // namespace altest
