// What the sound tests, benchmarks and fuzz targets reach beyond sound.h, and what
// the sound files share through snd_local.h: the software mixer's records and its
// one state record, the seams where the codec layer and the output device plug in,
// and the pure pieces (resampler, device copy, ring size) that fuzzing drives alone.
// May call: the core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cvar.h"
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

// The description of decoded sound.
struct soundInfo_t {
  int32_t rate;      // frames per second
  int32_t width;     // bytes per sample: 1 (unsigned) or 2 (host order)
  int32_t channels;  // 1 or 2
  int32_t samples;   // frames
  int32_t size;      // bytes of sample data
  int32_t dataOffset;
};

// An open music stream: what the codec found, and its own state.
struct soundStream_t {
  soundInfo_t info;
  void* codecState;
};

// Where the mixer gets sound files. The null calls find nothing: until the codec
// layer is built, every file is missing and sounds play as the silent default.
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
// Installs the calls (null: the null calls). The table is copied.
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

// The body of S_FlushSoundBuffer, which tests cannot reach by name (the test
// programs link a recording stand-in of that entry point).
void sndForwardFlush();
