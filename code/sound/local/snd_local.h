// Shared inside the sound folder: the software mixer's operations that its three
// files call across (registry, playing, painting), the device layer's capture and
// gain slots, and the hooks and seams the mixer reads. The records are in
// sound_testing.h.
// May call: the core.
#pragma once

#ifndef CORVANE_BUILDING_SOUND
#error "sound/local headers are private to code/sound"
#endif

#include <cstdint>

#include "sound_testing.h"

// ---- Front end (snd_main.cpp) --------------------------------------------------------

const soundVideoHooks_t& sndVideo();

// ---- Registry and sample memory (snd_mix.cpp) -----------------------------------------

const sndCodecCalls_t& sndCodec();
// The engine clock in milliseconds.
int32_t sndMilliseconds();
// Loads the sound unless a load was tried since its last eviction; false when it
// has no samples afterwards.
bool sndEnsureLoaded(sfx_t* sfx);
// Opens a music stream and checks that the mixer can play it; null (with a
// warning) otherwise.
soundStream_t* sndOpenMusic(const char* name);

// ---- Channels, loops, raw streams, music (snd_mix_play.cpp) ----------------------------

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

// ---- Clock and painting (snd_mix_paint.cpp) ----------------------------------------------

void mixFrameUpdate();

// ---- Device layer (snd_sdl.cpp) ------------------------------------------------------------

const sndDevice_t& sndDevice();
void sndDevCaptureStart();
int32_t sndDevCaptureAvailable();
void sndDevCaptureRead(int32_t samples, int16_t* buffer);
void sndDevCaptureStop();
void sndDevSetGain(float gain);
