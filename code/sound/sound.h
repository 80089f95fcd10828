// The sound system's face to the client: the back-end table of 25 operations, the
// S_ forwarders over it, start-up and shutdown, the software mixer's output
// description (read by the video writer) and the hooks through which the mixer
// reaches the client's video writer.
// Lives in front_end.cpp (front end) and sdl_device.cpp (SndDev_Output);
// the OpenAL back end is in openal_device.cpp and openal_streams.cpp.
// May call: the core (cvars, commands, printing, errors).
#pragma once

#include <cstdint>

#include "core/kmath.h"

// An index into the back end's sound registry; 0 is the default sound and also
// stands for a sound that failed to load.
using soundHandle_t = int32_t;

// ---- Back-end table --------------------------------------------------------------

// One back end fills every slot or reports failure; slot order is fixed.
struct soundBackend_t {
  void (*ReleaseBackend)();
  // origin may be null: the sound then follows the entity.
  void (*StartSound)(const float* origin, int32_t entity, int32_t entityChannel, soundHandle_t sfx);
  void (*StartLocalSound)(soundHandle_t sfx, int32_t channel);
  // loop may be null or empty: the intro repeats.
  void (*StartBackgroundTrack)(const char* intro, const char* loop);
  void (*HaltBackgroundTrack)();
  // stream 0..128; width 1 (unsigned) or 2 (host order) bytes; channels 1 or 2;
  // entity -1 when the stream has no position.
  void (*QueueRawSamples)(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                          const uint8_t* data, float volume, int32_t entity);
  void (*SilenceAll)();
  void (*ResetLoopingSounds)(int32_t killAll);
  void (*AddLoopingSound)(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx);
  void (*AddRealLoopingSound)(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx);
  void (*EndLoopingSound)(int32_t entity);
  // axis: forward, left, up.
  void (*PlaceListener)(int32_t entity, const float* origin, const vec3_t axis[3], int32_t inWater);
  void (*UpdateEntityPosition)(int32_t entity, const float* origin);
  void (*FrameUpdate)();
  void (*SuspendSounds)();
  void (*OpenRegistration)();
  soundHandle_t (*RegisterSfx)(const char* name, int32_t compressed);
  void (*FlushSoundBuffer)();
  void (*PrintSoundInfo)();
  void (*PrintSfxList)();
  void (*CaptureBegin)();
  // Captured 16-bit mono samples waiting.
  int32_t (*CaptureAvailable)();
  void (*CaptureRead)(int32_t samples, int16_t* buffer);
  void (*CaptureEnd)();
  void (*SetMasterGain)(float gain);
};
static_assert(sizeof(soundBackend_t) == 25 * sizeof(void (*)()), "slot added or removed");

// ---- Start-up and shutdown ---------------------------------------------------------

// Registers the sound cvars and, unless s_initsound is 0, the commands, and starts
// the OpenAL back end (with s_useOpenAL set) or else the software mixer. Neither
// starting: "Sound initialization failed." and every
// S_ call below does nothing. A back end that leaves a slot empty is fatal.
void S_InitSoundSystem();
// Releases the back end, empties the table and removes the commands. Safe at any time.
void S_ShutdownSoundSystem();

// ---- Forwarders: each does nothing (or returns 0) while no back end is bound -------

void S_StartSound(const float* origin, int32_t entity, int32_t entityChannel, soundHandle_t sfx);
void S_StartLocalSound(soundHandle_t sfx, int32_t channel);
void S_StartBackgroundTrack(const char* intro, const char* loop);
void S_HaltBackgroundTrack();
void S_QueueRawSamples(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                       const uint8_t* data, float volume, int32_t entity);
void S_SilenceAll();
void S_ResetLoopingSounds(int32_t killAll);
void S_AddLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx);
void S_AddRealLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx);
void S_EndLoopingSound(int32_t entity);
void S_PlaceListener(int32_t entity, const float* origin, const vec3_t axis[3], int32_t inWater);
void S_UpdateEntityPosition(int32_t entity, const float* origin);
// Decides s_muted from the window state and the s_muteWhen* cvars, then forwards.
void S_FrameUpdate();
void S_SuspendSounds();
void S_OpenRegistration();
soundHandle_t S_RegisterSfx(const char* name, int32_t compressed);
// Stops everything that plays; the file system calls it before it touches the disk.
void S_FlushSoundBuffer();
void S_PrintSoundInfo();
void S_PrintSfxList();
void S_CaptureBegin();
int32_t S_CaptureAvailable();
void S_CaptureRead(int32_t samples, int16_t* buffer);
void S_CaptureEnd();
void S_SetMasterGain(float gain);

// ---- Software mixer output ----------------------------------------------------------

// The output ring of the SDL device and its format, filled when the device opens
// and cleared when it closes. The video writer reads channels, bitsPerSample and
// rateHz for its audio stream.
struct mixOutput_t {
  int32_t channels;
  int32_t samples;  // ring size in samples, all channels
  int32_t frames;   // samples / channels
  int32_t submissionChunk;
  int32_t bitsPerSample;  // 8, 16 or 32
  int32_t floatSamples;   // non-zero for 32-bit float samples
  int32_t rateHz;
  uint8_t* buffer;
};
const mixOutput_t& SndDev_Output();

// What the mixer needs of the client's video writer while a video is recorded. The
// client installs its table; the null one (also after a null argument) never records.
struct soundVideoHooks_t {
  int32_t (*isRecording)();
  // Mixed 16-bit stereo samples for the video's audio.
  void (*writeAudio)(const uint8_t* data, int32_t bytes);
};
static_assert(sizeof(soundVideoHooks_t) == 2 * sizeof(void (*)()), "slot added or removed");
void S_SetVideoHooks(const soundVideoHooks_t* hooks);

// ---- The software mixer's raw-stream clock ------------------------------------------

// Where raw stream `stream` ends and the mixer's current sample time, both in output
// sample frames. False (both 0) when the software mixer is not running or the stream
// number is out of range.
bool S_ReadRawStreamClock(int32_t stream, int32_t* streamEnd, int32_t* sampleTime);
// Moves the end of raw stream `stream` to the current sample time, so that what is
// queued next starts playing now (a cinematic starting its sound). Nothing when the
// software mixer is not running.
void S_StartRawStreamNow(int32_t stream);
