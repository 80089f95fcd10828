// What the sound tests share: the core's zones, a clock the test moves, a fake output
// device with a settable play position and an in-memory ring, in-memory sounds and
// music streams behind the codec seam, and the mixer started on them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "sound/sound.h"
#include "sound_internal.h"
#include "support/engine_output.h"

namespace sndtest {

// ---- Clock -----------------------------------------------------------------------

inline int32_t nowMsec = 100000;
// SetUp installs this as the core's clock, so time stands still between the points where a test
// changes nowMsec.
inline int32_t testClock() { return nowMsec; }

// ---- Fake device --------------------------------------------------------------------

struct fakeDevice_t {
  int32_t channels = 2;
  int32_t bits = 16;
  int32_t floatSamples = 0;
  int32_t rate = 22050;
  // Counts both channels: the default 16384 samples in stereo are 8192 frames, or 32768 bytes at
  // 16 bits.
  int32_t samples = 16384;  // ring size in samples
  // Makes fakeOpen return false before it touches the ring or the output description.
  bool fail = false;
  int32_t position = 0;  // samples
  int32_t locks = 0;
  int32_t unlocks = 0;
  bool open = false;
  std::vector<uint8_t> ring;
};
inline fakeDevice_t fake;

// Copies the settings out of `fake` once, at open. A test that wants another format must change
// them before start(), because later edits do not reach the mixer's description.
inline bool fakeOpen(mixOutput_t* out) {
  if (fake.fail) {
    return false;
  }
  // Sized in bytes from a sample count: 16384 samples * 16 bits / 8 gives 32768.
  fake.ring.assign(static_cast<size_t>(fake.samples * fake.bits / 8), 0);
  *out = mixOutput_t{};
  out->channels = fake.channels;
  out->samples = fake.samples;
  out->frames = fake.samples / fake.channels;
  out->submissionChunk = 1;
  out->bitsPerSample = fake.bits;
  out->floatSamples = fake.floatSamples;
  out->rateHz = fake.rate;
  // The mixer paints straight into the vector's storage, so the ring must not be resized or
  // replaced while the device is open.
  out->buffer = fake.ring.data();
  fake.open = true;
  return true;
}
inline void fakeClose(mixOutput_t* out) {
  *out = mixOutput_t{};
  fake.open = false;
}
inline int32_t fakePosition() { return fake.position; }
inline void fakeLock() { fake.locks++; }
inline void fakeUnlock() { fake.unlocks++; }
inline constexpr sndDevice_t fakeDevice = {
    .open = fakeOpen,
    .close = fakeClose,
    .playPosition = fakePosition,
    .lockForMixing = fakeLock,
    .unlockAfterMixing = fakeUnlock,
};

// Takes a sample index, not a frame: in stereo, frame t has its left sample at t * 2 and its right
// at t * 2 + 1. There is no range check, and the value means something only when the device is set
// to 16 bits.
inline int16_t ring16(int32_t sample) {
  int16_t v;
  std::memcpy(&v, fake.ring.data() + sample * 2, 2);
  return v;
}

// ---- In-memory sounds and streams -----------------------------------------------------

struct memorySound_t {
  soundInfo_t info;
  std::vector<uint8_t> data;
};
inline std::map<std::string, memorySound_t> sounds;
inline std::map<std::string, memorySound_t> tracks;
inline int32_t loads = 0;  // load calls, found or not
inline int32_t openStreams = 0;

// 16-bit samples (all channels interleaved) as a sound.
inline memorySound_t pcm16(int32_t rate, int32_t channels, const std::vector<int16_t>& samples) {
  // The vector's length covers every channel, so six samples in stereo become 3 frames and 12
  // bytes. `channels` must not be zero.
  memorySound_t sound;
  sound.info = {rate, 2, channels, static_cast<int32_t>(samples.size()) / channels,
                static_cast<int32_t>(samples.size() * 2), 0};
  sound.data.resize(samples.size() * 2);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!samples.empty()) {
    std::memcpy(sound.data.data(), samples.data(), sound.data.size());
  }
  return sound;
}
inline memorySound_t pcm8(int32_t rate, int32_t channels, const std::vector<uint8_t>& samples) {
  memorySound_t sound;
  sound.info = {rate, 1, channels, static_cast<int32_t>(samples.size()) / channels,
                static_cast<int32_t>(samples.size()), 0};
  sound.data = samples;
  return sound;
}
// A mono 16-bit sound of `frames` frames, every sample `value`.
inline memorySound_t constant(int32_t frames, int16_t value, int32_t rate = 22050) {
  return pcm16(rate, 1, std::vector<int16_t>(static_cast<size_t>(frames), value));
}

// Hands the caller a heap copy of the stored bytes, to be given back through memoryRelease. The
// map entry is therefore free to change or go after a load. On an unknown name `info` is left as
// it was.
inline const uint8_t* memoryLoad(const char* name, soundInfo_t* info) {
  loads++;
  auto found = sounds.find(name);
  if (found == sounds.end()) {
    return nullptr;
  }
  *info = found->second.info;
  // The extra byte keeps the block at least one byte long when the sound is empty; it is not
  // initialised.
  auto* copy = new uint8_t[found->second.data.size() + 1];
  if (!found->second.data.empty()) {
    std::memcpy(copy, found->second.data.data(), found->second.data.size());
  }
  return copy;
}
inline void memoryRelease(const uint8_t* data) { delete[] data; }

// The codec seam sees only the embedded soundStream_t. Its codecState points back to the whole
// object, which is how read and close recover the track and offset.
struct memoryStream_t {
  soundStream_t stream;
  // Borrowed from `tracks`, not copied: the entry must stay in the map while the stream is open.
  // Adding other tracks is fine, since std::map does not move its elements.
  const memorySound_t* track;
  size_t offset;
};
inline soundStream_t* memoryOpen(const char* name) {
  auto found = tracks.find(name);
  if (found == tracks.end()) {
    return nullptr;
  }
  auto* open = new memoryStream_t{};
  open->stream.info = found->second.info;
  open->track = &found->second;
  open->stream.codecState = open;
  openStreams++;
  return &open->stream;
}
// Returns what is left when less than `bytes` remains, and 0 at the end. A 10-byte track read 8
// bytes at a time gives 8, then 2, then 0.
inline int32_t memoryRead(soundStream_t* stream, int32_t bytes, uint8_t* buffer) {
  auto* open = static_cast<memoryStream_t*>(stream->codecState);
  const size_t left = open->track->data.size() - open->offset;
  const size_t n = static_cast<size_t>(bytes) < left ? static_cast<size_t>(bytes) : left;
  if (n > 0) {
    std::memcpy(buffer, open->track->data.data() + open->offset, n);
  }
  open->offset += n;
  return static_cast<int32_t>(n);
}
// Frees the object that contains `stream`, so the pointer is dead afterwards. The count lets
// TearDown notice a stream that was not closed.
inline void memoryClose(soundStream_t* stream) {
  openStreams--;
  delete static_cast<memoryStream_t*>(stream->codecState);
}
inline constexpr sndCodecCalls_t memoryCodec = {
    .load = memoryLoad,
    .release = memoryRelease,
    .streamOpen = memoryOpen,
    .streamRead = memoryRead,
    .streamClose = memoryClose,
};

// ---- The mixer on the fakes ---------------------------------------------------------------

inline void dropPrinted(char*) {}

inline const vec3_t identityAxis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

class SoundTest : public ::testing::Test {
 protected:
  // The fakes are globals shared by the tests in one process, so they are put back to their
  // defaults here before each test adds its own sounds and settings.
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    nowMsec = 100000;
    Com_SetClock(testClock);
    Com_ArmRecovery();
    fake = fakeDevice_t{};
    sounds.clear();
    tracks.clear();
    loads = 0;
    openStreams = 0;
    // The default sound, loaded during start(). It counts as one load, 100 frames and one chunk in
    // the figures the tests expect.
    sounds["sound/feedback/hit.wav"] = constant(100, 1000);
    sndSetDevice(&fakeDevice);
    sndSetCodecCalls(&memoryCodec);
    Cvar_AssignString("s_initsound", "1");
    Cvar_AssignString("s_useOpenAL", "0");  // these suites test the mixer
    Cvar_AssignString("s_volume", "1");
    Cvar_AssignString("s_musicvolume", "1");
    Cvar_AssignString("s_mixahead", "0.2");
    Cvar_AssignString("s_mixPreStep", "0.05");
    Cvar_AssignString("s_testsound", "0");
    Cvar_AssignString("s_show", "0");
    Cvar_AssignString("s_doppler", "1");
    Cvar_AssignString("com_soundMegs", "8");
    Cvar_AssignString("developer", "0");
  }
  void TearDown() override {
    // Shutdown runs first, while the fake device and codec are still installed, so that streams it
    // closes are already counted when openStreams is checked.
    S_ShutdownSoundSystem();
    EXPECT_EQ(openStreams, 0) << "a music stream was left open";
    sndSetDevice(nullptr);
    sndSetCodecCalls(nullptr);
    // Covers a test that stopped at a fatal assertion before removing its own hooks.
    S_SetVideoHooks(nullptr);
    Com_DisarmRecovery();
    Com_SetClock(nullptr);
  }

  // Starts sound on the fakes and opens registration; returns what it printed.
  std::string start() {
    std::string printed = corvane_test::PrintedBy([] {
      S_InitSoundSystem();
      S_OpenRegistration();
    });
    return printed;
  }

  static mixState_t& mix() { return sndMix(); }

  // One listener frame at the origin looking along +x.
  static void listen(int32_t entity = 0, const float* origin = nullptr) {
    static const vec3_t zero = {0, 0, 0};
    S_PlaceListener(entity, origin ? origin : zero, identityAxis, 0);
  }

  // The drop text of fn, or "<no drop>"; the clock moves on first so that drops in
  // one test never count as an error burst.
  template <typename Fn>
  static std::string dropText(Fn fn) {
    nowMsec += 1000;
    // Only comDrop_t is caught; another exception type passes through to the test framework.
    try {
      fn();
    } catch (const comDrop_t&) {
      return Com_LastErrorText();
    }
    return "<no drop>";
  }

  template <typename Fn>
  static std::string printed(Fn fn) {
    return corvane_test::PrintedBy(fn);
  }

  // The channels playing `handle`.
  static int32_t channelsPlaying(soundHandle_t handle) {
    int32_t count = 0;
    for (const mixChannel_t& channel : mix().channels) {
      // A handle is an index into the sfx table, so channels are matched by the record's address.
      // A released channel has a null sfx and is not counted.
      count += channel.sfx == &mix().sfx[handle] ? 1 : 0;
    }
    return count;
  }
};

}  // namespace sndtest
