// The software mixer's state record and its life: start-up (filling the back-end
// table), release, registration phases, the registry of sounds with its hash, sample
// loading with the resampler, the chunk pool with least-recently-used eviction, and
// the s_info and s_list listings.
// May call: the core (cvars, printing, errors, clock), the codec seam, the device.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/kstring.h"
#include "sound_internal.h"

namespace {

// The codec layer's decoded samples live in temporary hunk memory.
const uint8_t* loadThroughCodecs(const char* name, soundInfo_t* info) {
  return static_cast<const uint8_t*>(S_LoadSoundFile(name, info));
}
void releaseDecoded(const uint8_t* samples) { Hunk_FreeTempMemory(const_cast<uint8_t*>(samples)); }
int32_t readThroughCodecs(soundStream_t* stream, int32_t bytes, uint8_t* buffer) {
  return S_StreamRead(stream, bytes, buffer);
}

// The calls in force until sndSetCodecCalls installs a replacement. Passing null there copies this
// table back.
constexpr sndCodecCalls_t codecLayer = {
    .load = loadThroughCodecs,
    .release = releaseDecoded,
    .streamOpen = S_StreamOpen,
    .streamRead = readThroughCodecs,
    .streamClose = S_StreamClose,
};

// Kept outside the mixer record on purpose: sndBaseStart zeroes that record, and an installed set
// of calls must outlive a restart.
sndCodecCalls_t codec = codecLayer;
mixState_t mixer;

constexpr const char* defaultSoundName = "sound/feedback/hit.wav";
// Pool sizes past this would overflow the byte counters the listing prints.
constexpr int32_t maxSoundMegs = 512;

// ---- Sample memory ----------------------------------------------------------------

void releaseChunk(sampleChunk_t* chunk) {
  // Pushes the chunk on the head of the free list. The byte count covers the whole record, link
  // included, and the old samples stay in place until overwritten.
  chunk->next = mixer.freeChunks;
  mixer.freeChunks = chunk;
  mixer.freeBytes += static_cast<int32_t>(sizeof(sampleChunk_t));
}

// Accepts null as an empty chain, which a load that failed on its first chunk hands in.
void releaseChain(sampleChunk_t* chunk) {
  while (chunk != nullptr) {
    // The link must be read first, because releaseChunk overwrites it with the free list's head.
    sampleChunk_t* next = chunk->next;
    releaseChunk(chunk);
    chunk = next;
  }
}

// Evicts the least recently used sound other than the one being loaded; false when
// no sound holds samples that may go.
bool freeOldestSound() {
  const int32_t now = sndMilliseconds();
  sfx_t* oldest = nullptr;
  // Starts at 1 because record 0 is the default sound, kept as a last resort. Only stamps strictly
  // older than now qualify: a sound loaded at 500 ms is stamped 501 and may first go at 502. On
  // equal stamps the lower index goes.
  for (int32_t i = 1; i < mixer.sfxCount; i++) {
    sfx_t* sfx = &mixer.sfx[i];
    if (sfx->firstChunk != nullptr && sfx != mixer.loading && sfx->lastUseTime < now &&
        (oldest == nullptr || sfx->lastUseTime < oldest->lastUseTime)) {
      oldest = sfx;
    }
  }
  // With no other candidate the default sound goes, whatever its stamp says.
  if (oldest == nullptr && mixer.sfxCount > 0 && mixer.sfx[0].firstChunk != nullptr &&
      &mixer.sfx[0] != mixer.loading) {
    oldest = &mixer.sfx[0];
  }
  if (oldest == nullptr) {
    return false;
  }
  Com_PrintDevMessage("S_FreeOldestSound: freeing sound %s\n", oldest->name);
  releaseChain(oldest->firstChunk);
  oldest->firstChunk = nullptr;
  // Clearing this lets sndEnsureLoaded read the file again at the next use. The record keeps its
  // name, index and hash link, so handles to it stay valid.
  oldest->loadTried = 0;
  return true;
}

// A chunk from the free list, evicting sounds while it is empty; null when nothing
// more can be evicted.
sampleChunk_t* allocChunk() {
  // An evicted sound holds at least one chunk, so a successful eviction always ends the wait.
  while (mixer.freeChunks == nullptr) {
    if (!freeOldestSound()) {
      return nullptr;
    }
  }
  sampleChunk_t* chunk = mixer.freeChunks;
  mixer.freeChunks = chunk->next;
  chunk->next = nullptr;
  mixer.freeBytes -= static_cast<int32_t>(sizeof(sampleChunk_t));
  mixer.totalBytes += static_cast<int32_t>(sizeof(sampleChunk_t));
  return chunk;
}

// Frees the old pool without touching the sound records, whose chunk pointers would then dangle.
// The caller must have an empty registry and clear the records, as openRegistration does.
void createPool() {
  std::free(mixer.pool);
  mixer.pool = nullptr;
  mixer.freeChunks = nullptr;
  int32_t megs = mixer.soundMegs->intValue;
  // Held to 1..512. The default of 8 gives 8 * 1536 = 12288 chunks, each with 1024 samples plus
  // its link, so the memory taken is more than 8 megabytes.
  megs = megs < 1 ? 1 : (megs > maxSoundMegs ? maxSoundMegs : megs);
  const int32_t chunks = megs * SND_CHUNKS_PER_MEG;
  mixer.pool = static_cast<sampleChunk_t*>(std::calloc(static_cast<size_t>(chunks), sizeof(sampleChunk_t)));
  // Zero chunks after a failed allocation leaves the free list empty, so loads fail with a warning
  // while the rest of the mixer keeps running.
  mixer.poolChunks = mixer.pool ? chunks : 0;
  // Starts at zero because the loop below adds each chunk's size through releaseChunk.
  mixer.freeBytes = 0;
  mixer.totalBytes = 0;
  if (mixer.pool == nullptr) {
    Com_PrintMessage("^3WARNING: no memory for %i sound chunks: every sound is silent\n", chunks);
  }
  // Runs backwards so that the list's head ends up at the first chunk and a fresh pool is handed
  // out in address order.
  for (int32_t i = mixer.poolChunks - 1; i >= 0; i--) {
    releaseChunk(&mixer.pool[i]);
  }
  Com_PrintMessage("Sound memory manager started\n");
}

// ---- Loading --------------------------------------------------------------------------

bool formatPlayable(const soundInfo_t& info) {
  if (info.rate < SND_MIN_RATE || info.rate > SND_MAX_RATE || (info.width != 1 && info.width != 2) ||
      (info.channels != 1 && info.channels != 2) || info.samples < 0) {
    return false;
  }
  // Keeps inputSample inside the decoded data: 1000 frames of 16-bit stereo need 4000 bytes. The
  // product is taken in 64 bits so that a huge frame count cannot wrap and pass.
  return static_cast<int64_t>(info.samples) * info.width * info.channels <= info.size;
}

// One output sample of the nearest-sample resampler: input frame src, channel j.
inline int16_t inputSample(const uint8_t* data, int32_t width, int32_t channels, int64_t src, int32_t j) {
  const int64_t index = src * channels + j;
  if (width == 1) {
    // 8-bit input is unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    return static_cast<int16_t>((data[index] - 128) * 256);
  }
  int16_t value;
  // Copied bytewise because the data pointer carries no alignment promise for 16-bit reads.
  std::memcpy(&value, data + index * 2, sizeof(value));
  return value;
}

// The step in frames with 8 fractional bits, and the output frame count; false for
// input the resampler refuses.
bool resampleStep(int32_t frames, int32_t rate, int32_t width, int32_t channels, int32_t outRate,
                  int32_t* fracStep, int32_t* outCount) {
  // Both rates are checked before the division below, so neither can be zero.
  if (rate < SND_MIN_RATE || rate > SND_MAX_RATE || outRate < SND_MIN_RATE || outRate > SND_MAX_RATE ||
      (width != 1 && width != 2) || (channels != 1 && channels != 2) || frames < 0) {
    return false;
  }
  // Input frames per output frame. From 11025 to 22050 Hz this is 0.5: the step becomes 128 and
  // 1000 frames become 2000. From 44100 to 48000 Hz it is 0.91875, and 235.2 is cut to 235.
  const float stepScale = static_cast<float>(rate) / static_cast<float>(outRate);
  const float count = static_cast<float>(frames) / stepScale;
  // Output samples count 32-bit positions in the chunk chain.
  if (!(count < 1073741824.0f / static_cast<float>(channels))) {
    // The limit is 2^30 output frames for mono and 2^29 for stereo, checked while the count is
    // still a float, since converting an oversized one to int32_t would be undefined.
    return false;
  }
  // Stepping in frames, not samples, keeps stereo pairs together at any step.
  *fracStep = static_cast<int32_t>(stepScale * 256.0f);
  *outCount = static_cast<int32_t>(count);
  return true;
}

inline int64_t sourceFrame(int64_t i, int32_t fracStep, int32_t frames) {
  // The accumulated step of frame i; rounding the step down can never pass the end,
  // but the float step is clamped in case it rounds up.
  const int64_t src = (i * fracStep) >> 8;
  // With a step of 128, output frames 2 and 3 both give input frame 1. An input of no frames would
  // give -1 here, but its output count is 0, so neither caller asks.
  return src < frames ? src : frames - 1;
}

// Decodes the file, checks it and converts it to the device's rate. The chain is attached to the
// record only when complete, so a failure leaves firstChunk null. Once the decoder has returned
// data, each way out must release it.
bool loadSampleData(sfx_t* sfx) {
  soundInfo_t info = {};
  const uint8_t* data = codec.load(sfx->name, &info);
  if (data == nullptr) {
    return false;
  }
  // Samples are stored at the output rate, so the device must be open before a sound is loaded.
  const int32_t outRate = sndOutput().rateHz;
  int32_t fracStep = 0;
  int32_t outCount = 0;
  if (!formatPlayable(info) ||
      !resampleStep(info.samples, info.rate, info.width, info.channels, outRate, &fracStep, &outCount)) {
    Com_PrintMessage("^3WARNING: %s has a format the mixer cannot play\n", sfx->name);
    codec.release(data);
    return false;
  }
  if (info.width == 1) {
    Com_PrintDevMessage("^3WARNING: %s is a 8 bit audio file\n", sfx->name);
  }
  if (info.rate != 22050) {
    Com_PrintDevMessage("^3WARNING: %s is not a 22kHz audio file\n", sfx->name);
  }
  // One millisecond ahead, which with the strict comparison in freeOldestSound protects the new
  // sound from other loads in this millisecond and the next.
  sfx->lastUseTime = sndMilliseconds() + 1;

  // Getting a chunk may evict other sounds, and freeOldestSound passes over the record named here.
  // Both ways out of the conversion clear it again.
  mixer.loading = sfx;
  sampleChunk_t* first = nullptr;
  sampleChunk_t* last = nullptr;
  const int32_t channels = info.channels;
  int32_t index = 0;  // output sample number
  for (int32_t i = 0; i < outCount; i++) {
    const int64_t src = sourceFrame(i, fracStep, info.samples);
    for (int32_t j = 0; j < channels; j++, index++) {
      // A new chunk is taken every 1024 samples, counted over both channels: a full chunk holds
      // 512 stereo frames, and 3000 mono samples take three chunks. With no output frames none is
      // taken and the chain stays null.
      if (index % SND_CHUNK_SAMPLES == 0) {
        sampleChunk_t* chunk = allocChunk();
        if (chunk == nullptr) {
          Com_PrintMessage("^3WARNING: sound memory is full, %s not loaded\n", sfx->name);
          // Gives back the part already built. Sounds evicted to make room for it stay evicted.
          releaseChain(first);
          mixer.loading = nullptr;
          codec.release(data);
          return false;
        }
        (last ? last->next : first) = chunk;
        last = chunk;
      }
      last->samples[index % SND_CHUNK_SAMPLES] = inputSample(data, info.width, channels, src, j);
    }
  }
  mixer.loading = nullptr;
  sfx->firstChunk = first;
  sfx->frameCount = outCount;
  sfx->channelCount = channels;
  codec.release(data);
  return true;
}

// ---- Registry ----------------------------------------------------------------------------

int32_t hashName(const char* name) {
  // Case, slash direction and everything from the first dot on are ignored, so such variants of a
  // name share a bucket. findName still compares the full names.
  int32_t hash = 0;
  for (int32_t i = 0; name[i] != '\0' && name[i] != '.'; i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c == '\\') {
      c = '/';
    }
    // Weighting by position separates names with the same letters in another order. "ab" gives 97
    // * 119 + 98 * 120 = 23303, which the mask turns into bucket 7.
    hash += static_cast<unsigned char>(c) * (i + 119);
  }
  // The mask replaces a modulo only while SND_SFX_HASH is a power of two.
  return hash & (SND_SFX_HASH - 1);
}

// Returns the record's index as the handle. Every refusal returns 0, which is also the default
// sound's handle, so callers get a playable substitute rather than an error code.
soundHandle_t findName(const char* name, int32_t /*compressed*/) {
  if (!mixer.started) {
    return 0;
  }
  if (!sndSoundNameUsable(name)) {
    return 0;
  }
  const int32_t hash = hashName(name);
  sfx_t* sfx = mixer.hash[hash];
  while (sfx != nullptr && K_CompareNoCase(sfx->name, name) != 0) {
    sfx = sfx->hashNext;
  }
  if (sfx == nullptr) {
    if (mixer.sfxCount == SND_MAX_SFX) {
      Com_RaiseError(ERRKIND_FATAL, "S_FindName: out of sfx_t");
    }
    // Records are only appended, never removed singly, so a handle holds until the whole registry
    // is emptied.
    sfx = &mixer.sfx[mixer.sfxCount++];
    *sfx = sfx_t{};
    K_strncpyz(sfx->name, name, SND_NAME_SIZE);
    sfx->hashNext = mixer.hash[hash];
    mixer.hash[hash] = sfx;
  }
  // A failed sound is not tried again until its record is tried afresh: after an
  // eviction (which clears loadTried) or in the next registry.
  sndEnsureLoaded(sfx);
  // Tests the failure flag rather than sndEnsureLoaded's result, so a file with no frames keeps
  // its own handle. A failed sound keeps its record too, and registering it again warns without
  // reading the file.
  if (sfx->loadFailed) {
    Com_PrintMessage("^3WARNING: could not find %s - using default\n", sfx->name);
    return 0;
  }
  return static_cast<soundHandle_t>(sfx - mixer.sfx);
}

// ---- Slots of start-up and registration ---------------------------------------------------

void releaseBackend() {
  if (!mixer.started) {
    return;
  }
  // Comes first, while the device is open and the raw rings still exist.
  mixStopMusic();
  sndDevice().close(&sndOutput());
  std::free(mixer.pool);
  mixer.pool = nullptr;
  mixer.poolChunks = 0;
  mixer.freeChunks = nullptr;
  std::free(mixer.raw);
  mixer.raw = nullptr;
  mixer.started = 0;
  // The records still point into the freed pool. A zero count keeps the loops over them from
  // running and makes the next openRegistration build a new pool and clear them.
  mixer.sfxCount = 0;
}

void openRegistration() {
  mixer.suspended = 0;
  // A registry already in use is kept with its loaded samples, so later phases only lift the
  // suspension.
  if (mixer.sfxCount != 0) {
    return;
  }
  createPool();
  std::memset(mixer.sfx, 0, sizeof(mixer.sfx));
  std::memset(mixer.hash, 0, sizeof(mixer.hash));
  if (mixer.started) {
    // Must be the first registration after the clearing: it takes index 0, the handle findName
    // returns for a failed sound.
    findName(defaultSoundName, 0);
  }
}

void suspendSounds() {
  if (mixer.started) {
    mixStopMusic();
    mixFlushSoundBuffer();
  }
  // Set even when the mixer is not started. openRegistration clears it, and the registry is left
  // as it is.
  mixer.suspended = 1;
}

void printSoundInfo() {
  Com_PrintMessage("----- Sound Info -----\n");
  if (!mixer.started) {
    Com_PrintMessage("sound system not started\n");
  } else {
    const mixOutput_t& out = sndOutput();
    Com_PrintMessage("%5d channels\n", out.channels);
    Com_PrintMessage("%5d samples\n", out.samples);
    Com_PrintMessage("%5d samplebits (%s)\n", out.bitsPerSample, out.floatSamples ? "float" : "int");
    Com_PrintMessage("%5d submission_chunk\n", out.submissionChunk);
    Com_PrintMessage("%5d speed\n", out.rateHz);
    Com_PrintMessage("%p dma buffer\n", static_cast<void*>(out.buffer));
    if (mixer.music != nullptr) {
      Com_PrintMessage("Background file: %s\n", mixer.musicLoop);
    } else {
      Com_PrintMessage("No background file.\n");
    }
  }
  Com_PrintMessage("----------------------\n");
}

void printSfxList() {
  int32_t total = 0;
  for (int32_t i = 0; i < mixer.sfxCount; i++) {
    const sfx_t& sfx = mixer.sfx[i];
    // Counts are frames at the output rate, not bytes: a stereo sound stores twice as many samples
    // as shown.
    total += sfx.frameCount;
    Com_PrintMessage("%6i[%s] : %s[%s]\n", sfx.frameCount, "16bit", sfx.name,
                     sfx.loadTried ? "resident " : "paged out");
  }
  Com_PrintMessage("Total resident: %i\n", total);
  Com_PrintMessage("%d bytes free sound buffer memory, %d total used\n", mixer.freeBytes, mixer.totalBytes);
}

}  // namespace

mixState_t& sndMix() { return mixer; }
const sndCodecCalls_t& sndCodec() { return codec; }
// Copies the table, so the caller's need not outlive the call.
void sndSetCodecCalls(const sndCodecCalls_t* calls) { codec = calls ? *calls : codecLayer; }
int32_t sndMilliseconds() { return Com_ElapsedMsec(); }

bool sndEnsureLoaded(sfx_t* sfx) {
  // The tried flag keeps a missing file from being read again at each use. Only an eviction or a
  // cleared registry resets it.
  if (sfx->firstChunk == nullptr && !sfx->loadTried) {
    const bool loaded = loadSampleData(sfx);
    sfx->loadFailed = loaded ? 0 : 1;
    sfx->loadTried = 1;
  }
  return sfx->firstChunk != nullptr;
}

// Runs the same steps as loadSampleData on a flat buffer. The capacity counts frames, so the
// buffer must hold that many times the channel count. Input that resampleStep refuses gives -1.
int32_t sndResample(const uint8_t* data, int32_t frames, int32_t rate, int32_t width, int32_t channels,
                    int32_t outRate, int16_t* out, int32_t outCapacity) {
  int32_t fracStep = 0;
  int32_t outCount = 0;
  if (!resampleStep(frames, rate, width, channels, outRate, &fracStep, &outCount)) {
    return -1;
  }
  const int32_t written = outCount < outCapacity ? outCount : outCapacity;
  for (int32_t i = 0; i < written; i++) {
    const int64_t src = sourceFrame(i, fracStep, frames);
    for (int32_t j = 0; j < channels; j++) {
      out[i * channels + j] = inputSample(data, width, channels, src, j);
    }
  }
  // Returns the full frame count even when fewer were written: 1000 frames doubled in rate with
  // room for 500 write 500 and return 2000, which tells the caller how much is missing.
  return outCount;
}

bool sndBaseStart(soundBackend_t* table) {
  if (table == nullptr) {
    return false;
  }
  // A running mixer is released before the zeroing below, which would otherwise lose the pointers
  // to its pool, rings and music stream.
  if (mixer.started) {
    releaseBackend();
  }
  // Everything but the pool and the rings is plain data, zeroed in one go.
  std::memset(&mixer, 0, sizeof(mixer));
  // The cvars are fetched after the zeroing, which would have cleared their pointers, and before
  // openRegistration, whose createPool reads the pool size from one.
  mixer.volume = Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
  mixer.musicVolume = Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
  mixer.muted = Cvar_Get("s_muted", "0", CVAR_ROM);
  mixer.doppler = Cvar_Get("s_doppler", "1", CVAR_ARCHIVE);
  mixer.mixAhead = Cvar_Get("s_mixahead", "0.2", CVAR_ARCHIVE);
  mixer.mixPreStep = Cvar_Get("s_mixPreStep", "0.05", CVAR_ARCHIVE);
  mixer.show = Cvar_Get("s_show", "0", CVAR_CHEAT_PROTECTED);
  mixer.testSound = Cvar_Get("s_testsound", "0", CVAR_CHEAT_PROTECTED);
  mixer.soundMegs = Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);

  if (!sndDevice().open(&sndOutput())) {
    return false;
  }
  // One block for all streams: 129 rings of 16384 frames at 8 bytes, about 17 million bytes,
  // zeroed to silence. The sample pool is not made here but by the first openRegistration.
  mixer.raw = static_cast<stereoSample_t(*)[SND_RAW_RING]>(
      std::calloc(SND_RAW_STREAMS, sizeof(stereoSample_t[SND_RAW_RING])));
  if (mixer.raw == nullptr) {
    Com_PrintMessage("^3WARNING: no memory for the raw sample streams\n");
    // Closed by hand because releaseBackend does nothing until the mixer is marked started.
    sndDevice().close(&sndOutput());
    return false;
  }
  mixer.started = 1;
  // Starts suspended, until openRegistration lifts it.
  mixer.suspended = 1;
  mixer.soundTime = 0;
  mixer.paintedTime = 0;
  mixer.lastSoundTime = -1;
  mixer.lastMixMsec = 0.0f;
  mixStopMusic();
  mixFlushSoundBuffer();

  *table = soundBackend_t{
      .ReleaseBackend = releaseBackend,
      .StartSound = mixStartSound,
      .StartLocalSound = mixStartLocalSound,
      .StartBackgroundTrack = mixStartBackgroundTrack,
      .HaltBackgroundTrack = mixHaltBackgroundTrack,
      .QueueRawSamples = mixRawSamples,
      .SilenceAll = mixSilenceAll,
      .ResetLoopingSounds = mixResetLoopingSounds,
      .AddLoopingSound = mixAddLoopingSound,
      .AddRealLoopingSound = mixAddRealLoopingSound,
      .EndLoopingSound = mixEndLoopingSound,
      .PlaceListener = mixPlaceListener,
      .UpdateEntityPosition = mixUpdateEntityPosition,
      .FrameUpdate = mixFrameUpdate,
      .SuspendSounds = suspendSounds,
      .OpenRegistration = openRegistration,
      .RegisterSfx = findName,
      .FlushSoundBuffer = mixFlushSoundBuffer,
      .PrintSoundInfo = printSoundInfo,
      .PrintSfxList = printSfxList,
      .CaptureBegin = sndDevCaptureStart,
      .CaptureAvailable = sndDevCaptureAvailable,
      .CaptureRead = sndDevCaptureRead,
      .CaptureEnd = sndDevCaptureStop,
      .SetMasterGain = sndDevSetGain,
  };
  return true;
}

bool S_ReadRawStreamClock(int32_t stream, int32_t* streamEnd, int32_t* sampleTime) {
  *streamEnd = 0;
  *sampleTime = 0;
  // The outputs are zeroed before this test, so a refused call still leaves defined values.
  if (!mixer.started || stream < 0 || stream >= SND_RAW_STREAMS) {
    return false;
  }
  *streamEnd = mixer.rawEnd[stream];
  *sampleTime = mixer.soundTime;
  return true;
}

void S_StartRawStreamNow(int32_t stream) {
  if (!mixer.started || stream < 0 || stream >= SND_RAW_STREAMS) {
    return;
  }
  // Puts the stream's end on the current sound time, so S_ReadRawStreamClock then reports two
  // equal values until either moves.
  mixer.rawEnd[stream] = mixer.soundTime;
}
