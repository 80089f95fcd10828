// What the files of code/sound share: the codec records of the list, the file calls
// the codecs read through, and each codec's operations.
#pragma once

#ifndef CORVANE_BUILDING_SOUND
#error "sound/local headers are private to code/sound"
#endif

#include <cstdint>

#include "core/common.h"
#include "sound/snd_codec.h"
#include "sound_testing.h"

// The codecs in the order the list tries them.
enum sndCodecId_t : int32_t {
  SND_CODEC_WAV = 0,
  SND_CODEC_VORBIS = 1,
  SND_CODEC_OPUS = 2,
  SND_CODEC_COUNT = 3,
};

// The list's record of a codec: what its streams point to.
soundCodec_t* sndCodec(sndCodecId_t id);
// The file calls in force (the file system's unless a test installed others).
const sndFileCalls_t& sndFiles();

// Sample data a codec hands out is capped so that its byte count fits 31 bits.
inline constexpr int64_t SND_MAX_DATA_BYTES = INT32_MAX;
// The highest sample rate a codec accepts from a file.
inline constexpr int32_t SND_MAX_RATE = 192000;

// Temporary hunk memory of size bytes for decoded samples, or null with
// "^1ERROR: Out of memory reading \"%s\"" when the hunk cannot hold it.
void* sndAllocSamples(const char* name, int32_t size);

// ---- The codecs (snd_wav.cpp, snd_vorbis.cpp, snd_opus.cpp) ----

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

// ---- Drop errors inside decoder callbacks (snd_vorbis.cpp, snd_opus.cpp) ----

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

// The seek both decoders call: 0 on success, -1 (errno EBADF, EINVAL) on failure,
// whatever the file call returned, so that neither decoder takes a pk3 entry for
// unseekable. Updates the stream's position.
int sndSeekStream(soundStream_t* stream, sndPendingDrop_t* pending, int64_t offset, int whence);
