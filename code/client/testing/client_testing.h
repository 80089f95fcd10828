// Test seams of the client library.
#pragma once

#include "renderer/renderer.h"

// The host table CL_ConnectRenderer hands the renderer, as it builds it.
refHost_t CL_RendererHostForTests();

struct vm_t;
// Makes vm the menus module the system calls serve (null: none), without loading or
// initialising it; the record's name must be "ui".
void CL_SetUIModuleForTests(vm_t* vm);
// The input layer's view of the window's input focus: 1 focused, 0 not, -1 (the
// default) SDL's own window flags. SDL's offscreen and dummy video drivers never give
// a window the focus, which a captured mouse needs.
void IN_SetWindowFocusForTests(int32_t focus);
// The buffer in which the client puts split configuration strings together again.
const char* CL_BigConfigStringForTests();

// Makes vm the client-game module without loading one (a record a test or fuzz
// target built over its own image); null forgets it.
void CL_SetCGameModuleForTests(vm_t* vm);

// Gives the positional-audio link a record of MUMBLE_RECORD_BYTES to write (null:
// none), as a platform with shared memory would, so the writers' layout can be read.
void Mumble_AttachRecordForTests(uint8_t* record);

// The sound calls voice chat makes: the sound system's unless a test installs its
// own (a generated tone at the capture end, a recorder at the playback end).
struct voiceAudio_t {
  void (*captureBegin)();
  int32_t (*captureAvailable)();
  void (*captureRead)(int32_t samples, int16_t* buffer);
  void (*captureEnd)();
  void (*setMasterGain)(float gain);
  void (*queueRawSamples)(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                          const uint8_t* data, float volume, int32_t entity);
};
// Installs the calls (null: the sound system's again). The table is copied.
void CL_SetVoiceAudioForTests(const voiceAudio_t* audio);
// The HTTP transfer's connect time-out and the time it may go without data before it
// fails, in seconds (0: the defaults), so a stalled test server fails quickly.
void CL_cURL_SetTimeLimitsForTests(int32_t connectSec, int32_t stalledSec);
