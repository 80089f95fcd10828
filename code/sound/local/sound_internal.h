// Shared inside the sound folder: the software mixer's operations that its three
// files call across (registry, playing, painting), the device layer's capture and
// gain slots, the hooks and seams the mixer reads, and the codec layer's records,
// file calls and each codec's operations. The records are in sound_testing.h.
// May call: the core.
#pragma once

#ifndef CORVANE_BUILDING_SOUND
#error "sound/local headers are private to code/sound"
#endif

#include <cstdint>

#include "core/common.h"
#include "sound/codecs.h"
#include "sound_testing.h"

// ---- Front end (front_end.cpp) --------------------------------------------------------

const soundVideoHooks_t& sndVideo();

// ---- Registry and sample memory (mixer.cpp) -----------------------------------------

// The engine clock in milliseconds.
int32_t sndMilliseconds();
// Loads the sound unless a load was tried since its last eviction; false when it
// has no samples afterwards.
bool sndEnsureLoaded(sfx_t* sfx);
// Opens a music stream and checks that the mixer can play it; null (with a
// warning) otherwise.
soundStream_t* sndOpenMusic(const char* name);

// ---- Channels, loops, raw streams, music (mixer_channels.cpp) ----------------------------

void mixStartSound(const float* origin, int32_t entity, int32_t entityChannel, soundHandle_t sfx);
void mixStartLocalSound(soundHandle_t sfx, int32_t channel);
void mixStartBackgroundTrack(const char* intro, const char* loop);
void mixHaltBackgroundTrack();
void mixRawSamples(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                   const uint8_t* data, float volume, int32_t entity);
void mixSilenceAll();
void mixResetLoopingSounds(int32_t killAll);
void mixAddLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx);
void mixAddRealLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx);
void mixEndLoopingSound(int32_t entity);
void mixPlaceListener(int32_t entity, const float* origin, const vec3_t axis[3], int32_t inWater);
void mixUpdateEntityPosition(int32_t entity, const float* origin);
void mixFlushSoundBuffer();
// Closes the music stream and ends raw stream 0.
void mixStopMusic();
void mixReleaseChannel(mixChannel_t* channel);
void mixRefillMusicStream();
// Effects volume for painting and raw streams: s_volume held to 0..1.
float mixEffectsVolume();

// ---- Clock and painting (mixer_paint.cpp) ----------------------------------------------

void mixFrameUpdate();

// ---- Device layer (sdl_device.cpp) ------------------------------------------------------------

const sndDevice_t& sndDevice();
void sndDevCaptureStart();
int32_t sndDevCaptureAvailable();
void sndDevCaptureRead(int32_t samples, int16_t* buffer);
void sndDevCaptureStop();
void sndDevSetGain(float gain);

// ---- Codec layer (codecs.cpp) -------------------------------------------------------


// The codecs in the order the list tries them.
enum sndCodecId_t : int32_t {
  SND_CODEC_WAV = 0,
  SND_CODEC_VORBIS = 1,
  SND_CODEC_OPUS = 2,
  SND_CODEC_COUNT = 3,
};

// The list's record of a codec: what its streams point to.
soundCodec_t* sndCodecRecord(sndCodecId_t id);
// The file calls in force (the file system's unless a test installed others).
const sndFileCalls_t& sndFiles();

// Sample data a codec hands out is capped so that its byte count fits 31 bits.
inline constexpr int64_t SND_MAX_DATA_BYTES = INT32_MAX;

// Temporary hunk memory of size bytes for decoded samples, or null with
// "^1ERROR: Out of memory reading \"%s\"" when the hunk cannot hold it.
void* sndAllocSamples(const char* name, int32_t size);

// ---- The codecs (wav_codec.cpp, vorbis_codec.cpp, opus_codec.cpp) ----

void* wavLoad(const char* name, soundInfo_t* info);
soundStream_t* wavOpen(const char* name);
int32_t wavRead(soundStream_t* stream, int32_t bytes, void* buffer);
void wavClose(soundStream_t* stream);

void* vorbisLoad(const char* name, soundInfo_t* info);
soundStream_t* vorbisOpen(const char* name);
int32_t vorbisRead(soundStream_t* stream, int32_t bytes, void* buffer);
void vorbisClose(soundStream_t* stream);

void* opusLoad(const char* name, soundInfo_t* info);
soundStream_t* opusOpen(const char* name);
int32_t opusRead(soundStream_t* stream, int32_t bytes, void* buffer);
void opusClose(soundStream_t* stream);

// ---- Drop errors inside decoder callbacks (vorbis_codec.cpp, opus_codec.cpp) ----

// A drop raised by a file call must not unwind through the C decoder: the callback
// keeps it here and fails, and the codec throws it again once the decoder returned.
struct sndPendingDrop_t {
  bool raised;
  errorKind_t kind;
};

// Once a drop is kept every later call fails too: a decoder that retries a failed
// read after a seek would otherwise go on for ever.
template <typename Result, typename Fn>
Result sndGuarded(sndPendingDrop_t* pending, Result failure, Fn fn) {
  if (pending->raised) {
    return failure;
  }
  try {
    return fn();
  } catch (const comDrop_t& drop) {
    pending->raised = true;
    pending->kind = drop.kind;
    return failure;
  }
}

// Throws the kept drop, if any. Its text is still the error routine's last one.
inline void sndRaisePending(sndPendingDrop_t* pending) {
  if (pending->raised) {
    pending->raised = false;
    throw comDrop_t{pending->kind};
  }
}

// A whole file decoded through a codec's own stream into temporary hunk memory:
// `decode` fills the buffer and hands back the drop its callbacks kept, which is
// raised once the stream is closed and the buffer freed; a file shorter than its
// header claims ends in silence. Null (nothing held) when it cannot be loaded.
using sndStreamDecode_t = int32_t (*)(soundStream_t* stream, int32_t bytes, void* buffer, sndPendingDrop_t* pending);
void* sndLoadThroughStream(const char* name, soundInfo_t* info, soundStream_t* (*open)(const char* name),
                           sndStreamDecode_t decode, void (*close)(soundStream_t* stream));

// The seek both decoders call: 0 on success, -1 (errno EBADF, EINVAL) on failure,
// whatever the file call returned, so that neither decoder takes a pk3 entry for
// unseekable. Updates the stream's position.
int sndSeekStream(soundStream_t* stream, sndPendingDrop_t* pending, int64_t offset, int whence);
