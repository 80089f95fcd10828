// What the sound tests, benchmarks and fuzz targets reach beyond sound.h, and what
// the sound files share through sound_internal.h: the software mixer's and the OpenAL
// back end's records and state records, the seams where the codec layer (and under it
// the codecs' file calls) and the
// output devices plug in, and the pure pieces (resampler, device copy, ring size) that fuzzing drives alone.
// May call: the core.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <cstddef>
#include <cstdint>

#include "core/cvar.h"
#include "files/files.h"
#include "sound/codecs.h"
#include "sound/sound.h"

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SOUND)
#error "sound_testing.h is for tests, benchmarks and fuzz targets"
#endif

// Index
//   Limits        registry, channels, entities, raw streams
//   Codec seam    whole-sound loads and music streams
//   Device seam   the output device the mixer writes into
//   Records       sounds, chunks, channels, entities, the mixer state
//   Pure pieces   resampler, device copy-out, ring sizing, formats
//   OpenAL        the OpenAL back end's records, state and device seam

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
inline constexpr int32_t SND_NAME_SIZE = 64;
// A channel whose sound starts at the next mixing pass.
inline constexpr int32_t SND_START_NEXT_PASS = 2147483647;
// Sample rates a sound or stream may have; anything else is refused.
inline constexpr int32_t SND_MIN_RATE = 1;
inline constexpr int32_t SND_MAX_RATE = 192000;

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
const sndCodecCalls_t& sndCodec();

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
// The device output record the mixer writes into.
mixOutput_t& sndOutput();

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

// ---- OpenAL back end --------------------------------------------------------------------------
// Its records and one state record (openal_device.cpp, openal_streams.cpp), the seam where
// tests put OpenAL Soft's loopback device under it, and the voice choice that the
// stealing tests drive alone.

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

// The voice for a new sound of `priority`: a free one, else the weakest that may
// go (killed first); -1 when none may.
int32_t alVoiceAlloc(int32_t priority);
// Deletes the buffer of the least recently used sound that may go; false when no
// buffer was deleted.
bool alEvictOldest();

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
