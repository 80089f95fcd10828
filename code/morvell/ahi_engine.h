// The wrapper's streaming sound output: one dynamic sound on ahi.device, a ring buffer
// the program fills with its own mixed samples while the device loops over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "morvell/amiga/ahi_device.h"
#include "morvell/amiga/exec.h"

struct ahiSoundFormat_t {
  int32_t frequency;  // 0 or 44100 → 44100; 11025, 22050 and 48000 kept; else 44100
  int32_t channels;   // 1 mono, else stereo
  int32_t bits;       // 8, else 16
};

struct ahiEngineState_t {
  ahiSoundFormat_t format;
  amiga::MsgPort* port;
  amiga::IORequest* request;
  amiga::Interface* iface;
  amiga::AHIAudioCtrl* audio;
  std::string modeName;
  uint32_t modeId;
  uint32_t frameBytes;   // bytes per sample frame
  std::vector<uint8_t> buffer;
  uint32_t bufferFrames;
  int32_t bufferSamples;  // frames × channels, as ahiBufferSamples last gave it
  bool loaded;
  bool playing;
};

// Opens the device and starts the looping sound (null: the defaults, 44100 Hz 16-bit
// stereo). 1 on success; 0 after printing why, leaving what was opened for
// ahiSoundShutdown.
int32_t ahiSoundInit(const ahiSoundFormat_t* format);
int32_t ahiBufferSamples();
void ahiSoundShutdown();
// The state the program fills the buffer by, and the sound the device reported
// starting last (-1 before any).
ahiEngineState_t& ahiEngine();
int32_t ahiPlayingPart();

int32_t ahiSoundPassThrough(int32_t value);
void* ahiSoundPassThroughPointer(void* value);
