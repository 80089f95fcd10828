// Shared by the two files of the OpenAL back end: the voice, buffer and loop
// operations of openal_device.cpp that the streams, the music and the frame update of
// openal_streams.cpp call, and the slots openal_streams.cpp fills. The records are in
// sound_internal.h.
// May call: the core and OpenAL.
#pragma once

#ifndef CORVANE_BUILDING_SOUND
#error "sound/local headers are private to code/sound"
#endif

#include <cstdint>

#include "sound_internal.h"

// ---- Start-up (openal_device.cpp) -------------------------------------------------------------

// Opens the device and context, the registry and the voices and fills `table`; false
// (with the reason printed) when no device or context opens, and then nothing is
// written into the table.
bool sndAlStart(soundBackend_t* table);

// ---- Errors, formats, vectors (openal_device.cpp) -------------------------------------------------

const char* alErrorText(ALenum error);
// Reads OpenAL's error; a pending one is printed as unhandled.
void alClearError();
ALenum alFormatFor(int32_t width, int32_t channels);
// True for a sample description OpenAL can take as it comes.
bool alFormatUsable(int32_t rate, int32_t width, int32_t channels);
// `gain` as sent: 0 while muted.
float alAudibleGain(float gain);

// ---- Voices, buffers, loops (openal_device.cpp) ------------------------------------------------------

void alVoiceKill(int32_t index);
// sound -1: no buffer attached.
void alVoiceSetup(int32_t index, int32_t sound, int32_t priority, int32_t entity, int32_t channel,
                  int32_t relative);
void alUpdateGain(int32_t index, const vec3_t origin);
[[nodiscard]] bool alMakeBuffers(int32_t count, ALuint* names, const char* label);
void alHandOverLoopMaster(int32_t index, int32_t killed);
void alRememberLoopTime(int32_t index, ALuint source);
// Where a resumed loop continues, in seconds: the saved position moved on by the
// time since it was saved, wrapped to the sound's length.
float alResumeOffset(int32_t sound, float savedTimePos, int32_t savedAtTime);
// True when the entity number indexes the entity table.
bool alEntityValid(int32_t entity);

// ---- Streams, music, frame (openal_streams.cpp) ------------------------------------------------

void alStreamsReset();
// Ends every raw stream and stops the music.
void alEndAllStreams();
void alStopMusic();
void alQueueRawSamples(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                       const uint8_t* data, float volume, int32_t entity);
void alStartBackgroundTrack(const char* intro, const char* loop);
void alHaltBackgroundTrack();
void alFrameUpdate();
