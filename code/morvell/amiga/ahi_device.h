// Stand-in for ahi.device's "main" interface as the wrapper's module player and sound
// engine use it: audio-mode requesters, audio allocation with a player hook and a
// sound hook, sounds loaded from sample memory, and per-channel sound, frequency and
// volume. Behind the table sits a small software device: four-byte stereo frames at
// the mixing rate, each channel stepping through its sound with no interpolation,
// the player hook run at the player rate. Tests render it by hand; the SDL2 version
// lets SDL's audio thread render it into a real (dummy or disk) output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace amiga {

using Fixed = int32_t;  // 16.16: 0x10000 is 1.0
constexpr Fixed FIXED_ONE = 0x10000;

struct AHIAudioCtrl;

// A hook: h_Entry(hook, object, message). The player hook gets the audio control as
// its object and no message; the sound hook gets the audio control and an
// AHISoundMessage.
struct Hook {
  uint32_t (*h_Entry)(Hook* hook, void* object, void* message);
  void* h_Data;
};

struct AHISoundMessage {
  uint16_t ahism_Channel;
  uint16_t ahism_Sound;  // the sound the channel has just started
};

struct AHIAudioCtrl {
  void* ahiac_UserData;
};

struct AHIAudioModeRequester {
  uint32_t ahiam_AudioID;
  uint32_t ahiam_MixFreq;
};

constexpr uint32_t AHI_DEFAULT_ID = 0xFFFFFFFF;
constexpr uint32_t AHI_INVALID_ID = 0xFFFFFFFE;
constexpr uint16_t AHI_NOSOUND = 0xFFFF;
constexpr uint32_t AHISF_IMM = 1;  // a change applied now, not when the sound ends

// Sample types.
constexpr uint32_t AHIST_M8S = 0;   // 8-bit signed mono
constexpr uint32_t AHIST_M16S = 1;  // 16-bit signed mono
constexpr uint32_t AHIST_S8S = 2;   // 8-bit signed stereo
constexpr uint32_t AHIST_S16S = 3;  // 16-bit signed stereo
constexpr uint32_t AHIST_SAMPLE = 0;       // load kinds
constexpr uint32_t AHIST_DYNAMICSAMPLE = 1;

struct AHISampleInfo {
  uint32_t ahisi_Type;
  const void* ahisi_Address;
  uint32_t ahisi_Length;  // in sample frames
};

// What an allocation asks for (the stand-in's form of the allocation tags).
struct ahiAllocSpec_t {
  uint32_t audioId = AHI_DEFAULT_ID;
  uint32_t mixFreq = 44100;
  uint16_t channels = 1;
  uint16_t sounds = 1;
  Hook* playerHook = nullptr;
  Fixed playerFreq = 50 * FIXED_ONE;
  Fixed minPlayerFreq = 50 * FIXED_ONE;
  Fixed maxPlayerFreq = 50 * FIXED_ONE;
  Hook* soundHook = nullptr;
  void* userData = nullptr;
};

// What a mode reports.
struct ahiModeAttrs_t {
  std::string name;
  uint32_t maxPlaySamples;
  uint32_t maxFreq;
  uint32_t id;
};

// Error codes of the calls that return one.
constexpr uint32_t AHIE_OK = 0;
constexpr uint32_t AHIE_NOMEM = 1;
constexpr uint32_t AHIE_BADSOUNDTYPE = 2;
constexpr uint32_t AHIE_UNKNOWN = 5;

struct ahiIface_t {
  AHIAudioModeRequester* (*AHI_AllocAudioRequest)(const char* title);
  // True when the user chose a mode (stored in the requester).
  bool (*AHI_AudioRequest)(AHIAudioModeRequester* requester);
  void (*AHI_FreeAudioRequest)(AHIAudioModeRequester* requester);
  AHIAudioCtrl* (*AHI_AllocAudio)(const ahiAllocSpec_t* spec);
  void (*AHI_FreeAudio)(AHIAudioCtrl* audio);
  // Starts or stops playback (play 1 or 0, -1 leaves it); the mixing rate is stored
  // through mixFreq when it is not null.
  uint32_t (*AHI_ControlAudio)(AHIAudioCtrl* audio, int32_t play, uint32_t* mixFreq);
  bool (*AHI_GetAudioAttrs)(uint32_t audioId, AHIAudioCtrl* audio, ahiModeAttrs_t* out);
  uint32_t (*AHI_LoadSound)(uint16_t sound, uint32_t kind, const AHISampleInfo* info, AHIAudioCtrl* audio);
  void (*AHI_UnloadSound)(uint16_t sound, AHIAudioCtrl* audio);
  void (*AHI_SetVol)(uint16_t channel, Fixed volume, Fixed pan, AHIAudioCtrl* audio, uint32_t flags);
  void (*AHI_SetFreq)(uint16_t channel, uint32_t freq, AHIAudioCtrl* audio, uint32_t flags);
  // Plays `length` frames of the sound from `offset` (length 0: to its end).
  void (*AHI_SetSound)(uint16_t channel, uint16_t sound, uint32_t offset, int32_t length, AHIAudioCtrl* audio,
                       uint32_t flags);
};

// The table registered as "ahi.device"'s main interface (RegisterAhiDevice).
ahiIface_t* AhiTable();
void RegisterAhiDevice();

// Test seams: the requester's answer, the modes, failures per call, the call log.
struct ahiScript_t {
  bool failAllocRequest = false;
  bool requesterChooses = true;
  uint32_t requesterMode = 0x00230001;
  uint32_t requesterMixFreq = 22050;
  int32_t lastError = 0;  // what IoErr reports after a requester that chose nothing
  bool failAlloc = false;
  bool failLoad = false;
  bool failControl = false;      // every AHI_ControlAudio
  bool failStopOnly = false;     // only a stop (play 0)
  bool failStartOnly = false;    // only a start (play 1)
  bool failAttrs = false;
  ahiModeAttrs_t mode = {"Stand-in: HiFi 16 bit stereo++", 8192, 48000, 0x00020004};
};
ahiScript_t& AhiScript();
// One line per call: "alloc 44100 4 31", "load 3 0 1200", "vol 0 65536 65536 imm",
// "freq 1 8287 imm", "sound 2 5 0 1200 imm", "sound 2 65535 0 0 queue", "play 1" ...
std::vector<std::string>& AhiLog();
int32_t AhiHeld();  // allocations, requesters and loaded sounds not yet released
void ResetAhi();

// The software device. Renders `frames` stereo 16-bit frames of the audio that is
// playing into `out` (2 × frames values); the player hook runs at the start of each
// player period. Returns false (and renders silence) when nothing is playing.
bool RenderAhi(AHIAudioCtrl* audio, int16_t* out, uint32_t frames);
uint32_t AhiPlayerCalls(const AHIAudioCtrl* audio);
AHIAudioCtrl* AhiPlaying();  // the allocation playing now, or null

// The SDL2 version: while it is on, starting playback opens SDL's audio device at the
// allocation's mixing rate (stereo, 16-bit) and SDL's audio thread renders the device;
// stopping or freeing closes it. Off by default. SdlFramesRendered counts what SDL
// was given.
void UseSdlAudio(bool on);
uint64_t SdlFramesRendered();
bool SdlAudioOpen();

// IoErr's value for the last failed request (dos.library).
int32_t IoErr();

}  // namespace amiga
