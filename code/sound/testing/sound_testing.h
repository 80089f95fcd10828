// The sound folder's test seams, for its tests, benchmarks and fuzz targets: the
// tables through which they put other codecs, output devices, OpenAL devices and codec
// file calls under the back ends, and the pure pieces (resampler, device copy, ring
// size, formats) that fuzzing drives alone. The records the folder's own files share
// are in local/sound_internal.h.
// May call: the core.
#pragma once

#include <AL/alc.h>

#include <cstdint>

#include "files/files.h"
#include "sound/codecs.h"
#include "sound/sound.h"

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SOUND)
#error "sound_testing.h is for tests, benchmarks and fuzz targets"
#endif

// ---- Codec seam ----------------------------------------------------------------------

// Where both back ends get sound files: the codec layer (codecs.h) unless a test
// installs other calls.
struct sndCodecCalls_t {
  // Decoded samples of the whole file, or null; `release` gets them back.
  const uint8_t* (*load)(const char* name, soundInfo_t* info);
  void (*release)(const uint8_t* samples);
  soundStream_t* (*streamOpen)(const char* name);
  // Bytes delivered into buffer, 0 at the end.
  int32_t (*streamRead)(soundStream_t* stream, int32_t bytes, uint8_t* buffer);
  void (*streamClose)(soundStream_t* stream);
};
static_assert(sizeof(sndCodecCalls_t) == 5 * sizeof(void (*)()), "slot added or removed");
// Installs the calls (null: the codec layer's again). The table is copied.
void sndSetCodecCalls(const sndCodecCalls_t* calls);

// ---- Device seam -----------------------------------------------------------------------

// The output device under the mixer: the SDL device unless a test installs another.
struct sndDevice_t {
  // Fills the output record (ring zeroed) and starts playing; false on failure.
  bool (*open)(mixOutput_t* output);
  void (*close)(mixOutput_t* output);
  // Where the device reads next, in samples.
  int32_t (*playPosition)();
  void (*lockForMixing)();
  void (*unlockAfterMixing)();
};
static_assert(sizeof(sndDevice_t) == 5 * sizeof(void (*)()), "slot added or removed");
// Installs the device (null: the SDL device again). The table is copied.
void sndSetDevice(const sndDevice_t* device);

// ---- OpenAL device seam -----------------------------------------------------------------

// How the back end gets its device: OpenAL's default open unless a test installs the
// loopback device, which also needs its context attributes.
struct sndAlDevice_t {
  // The device by name (null: the default one), or null.
  ALCdevice* (*open)(const char* name);
  // Zero-terminated attributes for the context, or null for none.
  const ALCint* (*contextAttributes)();
};
static_assert(sizeof(sndAlDevice_t) == 2 * sizeof(void (*)()), "slot added or removed");
// Installs the device calls (null: OpenAL's default again). The table is copied.
void sndSetAlDevice(const sndAlDevice_t* device);

// ---- Codec file calls ----------------------------------------------------------------

// The file calls of the codecs, with the file system's contracts: openRead opens a
// file of its own (length, or -1 with handle 0), seek returns 0 or -1, tell the
// position in bytes.
struct sndFileCalls_t {
  int32_t (*openRead)(const char* name, fsHandle_t* handleOut);
  int32_t (*read)(void* buffer, int32_t length, fsHandle_t handle);
  int32_t (*seek)(fsHandle_t handle, int32_t offset, fsSeekOrigin_t origin);
  int32_t (*tell)(fsHandle_t handle);
  void (*close)(fsHandle_t handle);
};
static_assert(sizeof(sndFileCalls_t) == 5 * sizeof(void (*)()), "slot added or removed");

// Installs file calls for the codecs (copied); null puts the file system's back.
void S_SetCodecFileCalls(const sndFileCalls_t* calls);

// ---- Pure pieces ----------------------------------------------------------------------------

// Nearest-sample resampling of `frames` input frames (width 1 unsigned or 2 host
// order, 1 or 2 channels, rate 1..192000) to outRate, stepping in frames with 8
// fractional bits. Writes up to outCapacity frames (outCapacity × channels samples)
// and returns how many the whole sound makes; -1 for input it refuses. Never reads
// past the input.
int32_t sndResample(const uint8_t* data, int32_t frames, int32_t rate, int32_t width, int32_t channels,
                    int32_t outRate, int16_t* out, int32_t outCapacity);

// The device callback's copy: `count` bytes from the ring at *position (in
// samples) into stream, wrapping, with the gain applied; *position advances.
void sndDevCopyOut(const uint8_t* ring, int32_t ringBytes, int32_t bitsPerSample, int32_t floatSamples,
                   float gain, int32_t* position, uint8_t* stream, int32_t count);
// Ring size in samples for a requested size (0: ten device buffers), never below one
// device buffer and always whole frames.
int32_t sndDevRingSamples(int32_t requested, int32_t deviceFrames, int32_t channels);
// True for the SDL sample formats the mixer's transfer can write.
bool sndDevFormatSupported(uint16_t sdlFormat);
