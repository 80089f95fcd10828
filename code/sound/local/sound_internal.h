// Shared inside the sound folder (and with its tests and benchmarks): the limits, the
// software mixer's and the OpenAL back end's records and state records, the mixer's
// operations that its three files call across (registry, playing, painting), the device
// layer's capture and gain slots, the hooks and seams the mixer reads, and the codec
// layer's records, file calls and each codec's operations. The test seams are in
// testing/sound_testing.h.
// May call: the core.
#pragma once

#if !defined(CORVANE_BUILDING_SOUND) && !defined(CORVANE_TESTING)
#error "sound/local headers are private to code/sound and its tests"
#endif

#include <AL/al.h>
#include <AL/alc.h>

#include <cstddef>
#include <cstdint>

#include "core/common.h"
#include "core/cvar.h"
#include "sound/codecs.h"
#include "sound_testing.h"

// Index
//   Limits        registry, channels, entities, raw streams
//   Records       sounds, chunks, channels, entities, the mixer state
//   OpenAL        the OpenAL back end's records and state
//   Front end, registry, channels, painting, device layer, codec layer, codecs

// ---- Limits ------------------------------------------------------------------------

inline constexpr int32_t SND_MAX_SFX = 4096;
inline constexpr int32_t SND_SFX_HASH = 128;
inline constexpr int32_t SND_CHUNK_SAMPLES = 1024;
inline constexpr int32_t SND_CHUNKS_PER_MEG = 1536;
inline constexpr int32_t SND_MAX_CHANNELS = 96;
inline constexpr int32_t SND_MAX_LOOPS = 96;
inline constexpr int32_t SND_MAX_ENTITIES = 1024;
inline constexpr int32_t SND_RAW_STREAMS = 129;
inline constexpr int32_t SND_RAW_RING = 16384;
inline constexpr int32_t SND_PAINT_FRAMES = 4096;
// Painted frames are kept, before the transfer's clipping, for as far ahead as the
// mixer paints (a power of two: a ring indexed by the frame's time).
inline constexpr int32_t SND_HELD_FRAMES = 16384;
inline constexpr int32_t SND_NAME_SIZE = 64;
// A channel whose sound starts at the next mixing pass.
inline constexpr int32_t SND_START_NEXT_PASS = 2147483647;
// Sample rates a sound or stream may have; anything else is refused.
inline constexpr int32_t SND_MIN_RATE = 1;
inline constexpr int32_t SND_MAX_RATE = 192000;

// ---- Records ------------------------------------------------------------------------------

// 1024 samples (not frames: stereo interleaves across chunk boundaries).
struct sampleChunk_t {
  int16_t samples[SND_CHUNK_SAMPLES];
  sampleChunk_t* next;
};

struct sfx_t {
  sampleChunk_t* firstChunk;  // null while the samples are not in memory
  int32_t loadFailed;         // the last load failed: plays nothing, registers as 0
  int32_t loadTried;          // a load was tried since the samples were last evicted
  int32_t frameCount;         // after resampling
  int32_t channelCount;
  char name[SND_NAME_SIZE];
  int32_t lastUseTime;  // engine milliseconds of the last load or start
  sfx_t* hashNext;
};

// Left and right, 16-bit units scaled by a volume where 256 is unity.
struct stereoSample_t {
  int32_t left;
  int32_t right;
};

struct entitySound_t {
  vec3_t position;
  vec3_t velocity;
  sfx_t* loopSfx;
  int32_t mergedInFrame;
  int32_t loopOn;
  int32_t dropAtReset;  // AddLoopingSound's loops: gone at the next reset, louder
  int32_t useDoppler;
  float pitchScale;
  float prevPitchScale;
};

struct mixChannel_t {
  int32_t startTime;  // engine milliseconds when taken
  int32_t nextFree;   // free-list link while free, -1 at the end
  int32_t firstSample;
  int32_t entity;
  int32_t entityChannel;
  int32_t leftVolume;  // 0..127 one-shots, 0..255 loops
  int32_t rightVolume;
  int32_t masterVolume;
  float pitchScale;
  float prevPitchScale;
  vec3_t position;
  int32_t positionFixed;
  sfx_t* sfx;  // null while free
  int32_t useDoppler;
  int32_t noAttenuation;
};

struct mixListener_t {
  int32_t entity;
  vec3_t origin;
  vec3_t axis[3];  // forward, left, up
};

// The software mixer's whole state. Plain data: start-up zeroes it in one go.
struct mixState_t {
  int32_t started;
  int32_t suspended;

  // Registry and sample memory.
  sfx_t sfx[SND_MAX_SFX];
  int32_t sfxCount;
  sfx_t* hash[SND_SFX_HASH];
  sampleChunk_t* pool;  // system allocator; null until the first registration
  int32_t poolChunks;
  sampleChunk_t* freeChunks;
  int32_t freeBytes;
  int32_t totalBytes;
  sfx_t* loading;  // the sound being loaded: eviction must not take it

  // Channels, loops, entities, listener.
  mixChannel_t channels[SND_MAX_CHANNELS];
  int32_t freeChannel;  // head of the free list, -1 when none is free
  mixChannel_t loops[SND_MAX_LOOPS];
  int32_t loopCount;
  int32_t mergeCounter;
  entitySound_t entities[SND_MAX_ENTITIES];
  mixListener_t listener;

  // Raw streams (rings on the system allocator) and music.
  stereoSample_t (*raw)[SND_RAW_RING];
  int32_t rawEnd[SND_RAW_STREAMS];
  soundStream_t* music;
  char musicLoop[SND_NAME_SIZE];
  int32_t musicReadSinceOpen;  // the open stream delivered something
  int32_t musicFromLoop;       // the open stream is the loop file, reopened

  // Clock and painting.
  int32_t soundTime;
  int32_t paintedTime;
  int32_t oldPosition;
  int32_t wraps;
  int32_t lastSoundTime;
  float lastMixMsec;
  float aviRemainder;
  stereoSample_t paint[SND_PAINT_FRAMES];
  // Frames are painted once: what was painted ahead of the play position is held
  // here, so that a sound or raw samples arriving inside that span are added to it.
  stereoSample_t held[SND_HELD_FRAMES];
  int32_t rawPaintedEnd[SND_RAW_STREAMS];  // raw frames painted so far, per stream

  // Cvars.
  cvar_t* volume;
  cvar_t* musicVolume;
  cvar_t* muted;
  cvar_t* doppler;
  cvar_t* mixAhead;
  cvar_t* mixPreStep;
  cvar_t* show;
  cvar_t* testSound;
  cvar_t* soundMegs;
};
mixState_t& sndMix();

// The back end's starter: fills `table` and returns true, or returns false and
// writes nothing into it.
bool sndBaseStart(soundBackend_t* table);

// ---- OpenAL back end --------------------------------------------------------------------------
// Its records and one state record (openal_device.cpp, openal_streams.cpp), and the voice
// choice and eviction that both files call.

inline constexpr int32_t SND_AL_SOUNDS = 4096;
inline constexpr int32_t SND_AL_MIN_VOICES = 16;
inline constexpr int32_t SND_AL_MAX_VOICES = 128;
inline constexpr int32_t SND_AL_STREAM_BUFFERS = 20;
inline constexpr int32_t SND_AL_MUSIC_BUFFERS = 4;
inline constexpr int32_t SND_AL_MUSIC_BYTES = 4096;

enum alVoicePriority_t : int32_t {
  VOICE_PRI_AMBIENT = 0,
  VOICE_PRI_ENTITY = 1,
  VOICE_PRI_ONESHOT = 2,
  VOICE_PRI_LOCAL = 3,
  VOICE_PRI_STREAM = 4,
};

struct alSound_t {
  char name[SND_NAME_SIZE];  // empty for a free record
  ALuint alBuffer;
  soundInfo_t info;
  int32_t useDefault;  // failed to load: plays the default sound's buffer
  int32_t existenceKnown;
  int32_t loaded;  // alBuffer holds the samples
  int32_t lastUseTime;
  int32_t loopCount;    // voices looping this sound
  int32_t loopsPlaying;  // of those, the ones playing
  int32_t loopMaster;   // voice whose position the ambient loops follow, -1 none
};

struct alVoice_t {
  ALuint alSource;
  int32_t sound;
  int32_t lastUseTime;
  int32_t priority;
  int32_t entity;   // -1 none
  int32_t channel;  // -1 none
  int32_t inUse;
  int32_t playing;
  int32_t reserved;  // never taken or killed (unplaced streams, music)
  int32_t looping;
  int32_t followsEntity;
  int32_t streaming;  // owned by a raw stream: never taken for anything else
  float baseGain;
  float currentGain;  // after distance fading
  float savedTimePos;  // seconds, -1 none
  int32_t savedAtTime;
  vec3_t loopOrigin;
  int32_t listenerRelative;
};

struct alEntity_t {
  vec3_t position;
  int32_t hasVoice;
  int32_t voiceIndex;  // -1 none
  int32_t loopThisFrame;
  int32_t loopPriority;
  int32_t loopSound;
  int32_t loopStartPending;
};

struct alStream_t {
  int32_t voice;  // -1: the stream has no voice
  int32_t playing;
  ALuint source;
  int32_t bufferCount;
  ALuint buffers[SND_AL_STREAM_BUFFERS];  // oldest first
  int32_t nextBuffer;
};

struct alMusic_t {
  int32_t voice;  // -1 none
  ALuint source;
  ALuint buffers[SND_AL_MUSIC_BUFFERS];
  int32_t haveBuffers;
  soundStream_t* intro;
  soundStream_t* loop;
  char loopName[SND_NAME_SIZE];
  int32_t playing;
  uint8_t decode[SND_AL_MUSIC_BYTES];
};

// The OpenAL back end's whole state. Plain data: start-up resets it in one go.
struct alState_t {
  int32_t started;
  ALCdevice* device;
  ALCcontext* context;
  int32_t enumeration;     // ALC_ENUMERATION_EXT or ALC_ENUMERATE_ALL_EXT is present
  int32_t enumerateAll;    // ALC_ENUMERATE_ALL_EXT is present

  alSound_t sounds[SND_AL_SOUNDS];
  int32_t soundCount;  // one past the highest record ever used
  int32_t registryReady;
  soundHandle_t defaultSound;

  alVoice_t voices[SND_AL_MAX_VOICES];
  int32_t voiceCount;
  int32_t voicesInUse;

  alEntity_t entities[SND_MAX_ENTITIES];
  int32_t listenerEntity;
  vec3_t listenerOrigin;

  alStream_t streams[SND_RAW_STREAMS];
  alMusic_t music;

  cvar_t* volume;
  cvar_t* musicVolume;
  cvar_t* muted;
  cvar_t* doppler;
  cvar_t* precache;
  cvar_t* gain;
  cvar_t* sources;
  cvar_t* dopplerFactor;
  cvar_t* dopplerSpeed;
  cvar_t* minDistance;
  cvar_t* maxDistance;
  cvar_t* rolloff;
  cvar_t* graceDistance;
  cvar_t* deviceName;
};
alState_t& sndAl();

// The voice for a new sound of `priority`: a free one, else the weakest that may
// go (killed first); -1 when none may.
int32_t alVoiceAlloc(int32_t priority);
// Deletes the buffer of the least recently used sound that may go; false when no
// buffer was deleted.
bool alEvictOldest();

// ---- Front end (front_end.cpp) --------------------------------------------------------

const soundVideoHooks_t& sndVideo();
// The name check both back ends make before they register a sound: fatal for a null
// name; false, with a warning, for an empty one, one of SND_NAME_SIZE characters or
// more, and a player sound ("*..."), which registers as the default sound 0.
bool sndSoundNameUsable(const char* name);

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
// The device output record the mixer writes into.
mixOutput_t& sndOutput();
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
// The codec calls in force (the codec layer's unless a test installed others).
const sndCodecCalls_t& sndCodec();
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
