// The ahi.device stand-in: the interface table, a recording log, scripted requester
// and mode answers, and a software device that mixes the channels into stereo 16-bit
// frames, on demand for tests or on SDL2's audio thread.
// May call: exec's device registry, SDL2 audio.
#include "morvell/amiga/ahi_device.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvell/amiga/exec.h"

namespace amiga {

namespace {

// Keeps audio allocations, each with sound slots and channels, and mixes them into stereo frames.
// Calls through the table write a line to the log, may fail as the script orders, and otherwise
// change the allocation. RenderAhi then steps through the frames, calling the player hook at its
// interval and moving each channel from its current sound to the queued one. It is called directly
// or by SDL's callback, and both share the same state. Sample memory stays with the caller: a slot
// holds only its address, so later writes to that memory are heard.
struct loadedSound_t {
  bool loaded = false;
  uint32_t type = AHIST_M8S;
  const void* address = nullptr;
  uint32_t length = 0;  // frames
};

// A half-open range: start 800 and end 1000 play 200 frames. The default value is silence.
struct voice_t {
  uint16_t sound = AHI_NOSOUND;
  uint32_t start = 0;  // first frame
  uint32_t end = 0;    // one past the last frame
};

// next takes over when now runs out and is not cleared by that.
struct channel_t {
  voice_t now;
  voice_t next;
  uint64_t position = 0;  // 32.32 frames from now.start
  uint32_t freq = 0;
  Fixed volume = 0;
  Fixed pan = 0;
};

}  // namespace

// The allocation itself; the program sees only its head.
struct ahiAllocation_t {
  // Must stay the first member: allocation() turns the head's address into that of the whole
  // record.
  AHIAudioCtrl head{};
  ahiAllocSpec_t spec{};
  std::vector<loadedSound_t> sounds;
  std::vector<channel_t> channels;
  bool playing = false;
  // Zero makes the hook due at the next frame rendered.
  uint32_t untilPlayer = 0;  // frames until the player hook's next call
  std::atomic<uint32_t> playerCalls{0};
};

namespace {

struct ahiState_t {
  ahiScript_t script;
  std::vector<std::string> log;
  std::mutex logLock;  // the player hook logs from SDL's audio thread
  // Held by pointer so that a record keeps its address while the list grows; callers keep pointers
  // into these records.
  std::vector<std::unique_ptr<ahiAllocation_t>> allocations;
  std::vector<std::unique_ptr<AHIAudioModeRequester>> requesters;
  int32_t ioErr = 0;
  bool useSdl = false;
  SDL_AudioDeviceID sdlDevice = 0;
  // The one allocation the open SDL device plays, null when none is open.
  ahiAllocation_t* sdlAudio = nullptr;
  std::atomic<uint64_t> sdlFrames{0};
  ahiIface_t table{};
};
ahiState_t& ahi() {
  static ahiState_t state;
  return state;
}

void note(const std::string& line) {
  std::lock_guard<std::mutex> hold(ahi().logLock);
  ahi().log.push_back(line);
}

// A plain cast without a check; known() tells whether the pointer is still a live allocation.
ahiAllocation_t* allocation(AHIAudioCtrl* audio) { return reinterpret_cast<ahiAllocation_t*>(audio); }

// Compares addresses without reading through the pointer, so a freed one can be asked about.
bool known(const AHIAudioCtrl* audio) {
  for (auto& a : ahi().allocations)
    if (&a->head == audio) return true;
  return false;
}

void closeSdl() {
  ahiState_t& s = ahi();
  if (s.sdlDevice == 0) return;
  // Once this returns the callback no longer runs, so the caller may then destroy the allocation
  // it was reading.
  SDL_CloseAudioDevice(s.sdlDevice);
  s.sdlDevice = 0;
  s.sdlAudio = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void sdlCallback(void* user, Uint8* stream, int bytes) {
  auto* a = static_cast<ahiAllocation_t*>(user);
  // A frame is two 16-bit samples, 4 bytes: 2048 bytes make 512 frames.
  const uint32_t frames = static_cast<uint32_t>(bytes) / 4u;
  RenderAhi(&a->head, reinterpret_cast<int16_t*>(stream), frames);
  ahi().sdlFrames += frames;
}

bool openSdl(ahiAllocation_t* a) {
  ahiState_t& s = ahi();
  // Only one allocation can own the device. Starting the owner again succeeds, while another is
  // turned away until the device is closed.
  if (s.sdlDevice != 0) return s.sdlAudio == a;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(a->spec.mixFreq);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = sdlCallback;
  want.userdata = a;
  SDL_AudioSpec got{};
  // No format changes are allowed, so SDL converts for the hardware and the callback keeps writing
  // 16-bit stereo at mixFreq.
  s.sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (s.sdlDevice == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  s.sdlAudio = a;
  // SDL opens a device paused; the callbacks begin here, after the owner is recorded.
  SDL_PauseAudioDevice(s.sdlDevice, 0);
  return true;
}

// Main-task calls that change what the audio thread reads take SDL's device lock.
struct deviceLock_t {
  // With no device open there is no audio thread to hold off. The device must not be opened or
  // closed during the lock's life, or the lock and unlock would not pair.
  deviceLock_t() {
    if (ahi().sdlDevice != 0) SDL_LockAudioDevice(ahi().sdlDevice);
  }
  ~deviceLock_t() {
    if (ahi().sdlDevice != 0) SDL_UnlockAudioDevice(ahi().sdlDevice);
  }
};

// --- the table ---------------------------------------------------------------------

AHIAudioModeRequester* allocAudioRequest(const char* title) {
  note(std::string("allocrequest ") + (title != nullptr ? title : ""));
  if (ahi().script.failAllocRequest) return nullptr;
  ahi().requesters.push_back(std::make_unique<AHIAudioModeRequester>(AHIAudioModeRequester{AHI_DEFAULT_ID, 0}));
  return ahi().requesters.back().get();
}

bool audioRequest(AHIAudioModeRequester* requester) {
  note("request");
  if (requester == nullptr || !ahi().script.requesterChooses) {
    // A refusal leaves the scripted code for IoErr(); a successful choice does not touch the
    // earlier one.
    ahi().ioErr = ahi().script.lastError;
    return false;
  }
  requester->ahiam_AudioID = ahi().script.requesterMode;
  requester->ahiam_MixFreq = ahi().script.requesterMixFreq;
  return true;
}

void freeAudioRequest(AHIAudioModeRequester* requester) {
  note("freerequest");
  auto& list = ahi().requesters;
  list.erase(std::remove_if(list.begin(), list.end(), [requester](auto& r) { return r.get() == requester; }),
             list.end());
}

AHIAudioCtrl* allocAudio(const ahiAllocSpec_t* spec) {
  note("alloc " + std::to_string(spec->mixFreq) + " " + std::to_string(spec->channels) + " " +
       std::to_string(spec->sounds) + " mode " + std::to_string(spec->audioId));
  // A zero mixFreq is refused because mixFrame divides by it. A spec with no sounds is accepted,
  // but then no sound number can be loaded.
  if (ahi().script.failAlloc || spec->channels == 0 || spec->mixFreq == 0) return nullptr;
  auto a = std::make_unique<ahiAllocation_t>();
  a->spec = *spec;
  a->head.ahiac_UserData = spec->userData;
  a->sounds.resize(spec->sounds);
  a->channels.resize(spec->channels);
  ahi().allocations.push_back(std::move(a));
  return &ahi().allocations.back()->head;
}

void freeAudio(AHIAudioCtrl* audio) {
  note("free");
  if (audio == nullptr || !known(audio)) return;
  // The audio thread must be finished with the record before it is erased.
  if (ahi().sdlAudio == allocation(audio)) closeSdl();
  auto& list = ahi().allocations;
  list.erase(std::remove_if(list.begin(), list.end(), [audio](auto& a) { return &a->head == audio; }), list.end());
}

// Play 1 starts, 0 stops, and another value such as -1 only reports the rate.
uint32_t controlAudio(AHIAudioCtrl* audio, int32_t play, uint32_t* mixFreq) {
  note("control " + std::to_string(play));
  if (audio == nullptr || !known(audio)) return AHIE_UNKNOWN;
  if (ahi().script.failControl || (play == 0 && ahi().script.failStopOnly) ||
      (play == 1 && ahi().script.failStartOnly))
    return AHIE_UNKNOWN;
  ahiAllocation_t* a = allocation(audio);
  // The rate asked for is reported unchanged, so a caller that rescales by it, as ahiSoundInit
  // does, gets a ratio of 1.
  if (mixFreq != nullptr) *mixFreq = a->spec.mixFreq;
  if (play == 1) {
    {
      // The inner block ends the lock before openSdl changes the device it refers to; the stop
      // branch does the same before closeSdl.
      deviceLock_t lock;
      a->playing = true;
      a->untilPlayer = 0;
    }
    if (ahi().useSdl && !openSdl(a)) return AHIE_UNKNOWN;
  } else if (play == 0) {
    {
      deviceLock_t lock;
      a->playing = false;
    }
    if (ahi().sdlAudio == a) closeSdl();
  }
  return AHIE_OK;
}

bool getAudioAttrs(uint32_t audioId, AHIAudioCtrl* audio, ahiModeAttrs_t* out) {
  note("attrs");
  if (ahi().script.failAttrs || out == nullptr) return false;
  (void)audioId;
  (void)audio;
  *out = ahi().script.mode;
  return true;
}

// The kind only shows in the log; static and dynamic sounds are stored alike.
uint32_t loadSound(uint16_t sound, uint32_t kind, const AHISampleInfo* info, AHIAudioCtrl* audio) {
  note("load " + std::to_string(sound) + " " + std::to_string(info != nullptr ? info->ahisi_Type : 0) + " " +
       std::to_string(info != nullptr ? info->ahisi_Length : 0) + (kind == AHIST_DYNAMICSAMPLE ? " dynamic" : ""));
  if (ahi().script.failLoad) return AHIE_NOMEM;
  if (audio == nullptr || !known(audio) || info == nullptr) return AHIE_UNKNOWN;
  ahiAllocation_t* a = allocation(audio);
  if (sound >= a->sounds.size()) return AHIE_UNKNOWN;
  // After this check sampleAt can take its default case as 16-bit stereo.
  if (info->ahisi_Type > AHIST_S16S) return AHIE_BADSOUNDTYPE;
  deviceLock_t lock;
  a->sounds[sound] = loadedSound_t{true, info->ahisi_Type, info->ahisi_Address, info->ahisi_Length};
  return AHIE_OK;
}

void unloadSound(uint16_t sound, AHIAudioCtrl* audio) {
  note("unload " + std::to_string(sound));
  if (audio == nullptr || !known(audio)) return;
  ahiAllocation_t* a = allocation(audio);
  if (sound >= a->sounds.size()) return;
  deviceLock_t lock;
  a->sounds[sound] = loadedSound_t{};
  // Channels must let go of the slot, or mixFrame would read through its cleared address. A
  // channel that loses its current sound stays silent, even with another queued, until an
  // immediate setSound.
  for (channel_t& c : a->channels) {
    if (c.now.sound == sound) c.now = voice_t{};
    if (c.next.sound == sound) c.next = voice_t{};
  }
}

const char* when(uint32_t flags) { return (flags & AHISF_IMM) ? "imm" : "queue"; }

// The flags reach only the log: volume and pan apply from the next mixed frame, queued or not.
void setVol(uint16_t channel, Fixed volume, Fixed pan, AHIAudioCtrl* audio, uint32_t flags) {
  note("vol " + std::to_string(channel) + " " + std::to_string(volume) + " " + std::to_string(pan) + " " +
       when(flags));
  if (audio == nullptr) return;
  ahiAllocation_t* a = allocation(audio);
  if (channel >= a->channels.size()) return;
  a->channels[channel].volume = volume;
  a->channels[channel].pan = pan;
}

// Applies at once as well. At 0 the channel holds its position and repeats the same frame.
void setFreq(uint16_t channel, uint32_t freq, AHIAudioCtrl* audio, uint32_t flags) {
  note("freq " + std::to_string(channel) + " " + std::to_string(freq) + " " + when(flags));
  if (audio == nullptr) return;
  ahiAllocation_t* a = allocation(audio);
  if (channel >= a->channels.size()) return;
  a->channels[channel].freq = freq;
}

void soundHook(ahiAllocation_t* a, uint16_t channel, uint16_t sound) {
  if (a->spec.soundHook == nullptr || a->spec.soundHook->h_Entry == nullptr) return;
  // The message lives on this stack frame, so a hook must copy what it wants to keep.
  AHISoundMessage message{channel, sound};
  a->spec.soundHook->h_Entry(a->spec.soundHook, &a->head, &message);
}

void setSound(uint16_t channel, uint16_t sound, uint32_t offset, int32_t length, AHIAudioCtrl* audio,
              uint32_t flags) {
  note("sound " + std::to_string(channel) + " " + std::to_string(sound) + " " + std::to_string(offset) + " " +
       std::to_string(length) + " " + when(flags));
  if (audio == nullptr) return;
  ahiAllocation_t* a = allocation(audio);
  if (channel >= a->channels.size()) return;
  // An unknown or unloaded sound leaves this silent, which is how a caller stops a channel.
  voice_t v;
  if (sound < a->sounds.size() && a->sounds[sound].loaded) {
    const uint32_t total = a->sounds[sound].length;
    v.sound = sound;
    v.start = std::min(offset, total);
    // Summed in 64 bits so that a large length cannot wrap. In a sound of 1000 frames, offset 800
    // with length 500 ends at 1000, not 1300; a length of 0 or less runs to the end.
    const uint64_t end = length > 0 ? static_cast<uint64_t>(v.start) + static_cast<uint32_t>(length) : total;
    v.end = static_cast<uint32_t>(std::min<uint64_t>(end, total));
  }
  channel_t& c = a->channels[channel];
  // Without AHISF_IMM only the queue changes, and the current sound plays out first. With it both
  // are set, so the sound repeats until replaced.
  c.next = v;
  if (flags & AHISF_IMM) {
    c.now = v;
    c.position = 0;
    if (v.sound != AHI_NOSOUND) soundHook(a, channel, v.sound);
  }
}

// Scales 8-bit samples to the 16-bit range, so -128 becomes -32768. Stereo data is interleaved
// with left first. The frame is not checked against the length here; the voice's range keeps it
// inside.
int32_t sampleAt(const loadedSound_t& s, uint32_t frame, int side) {
  switch (s.type) {
    case AHIST_M8S:
      return static_cast<const int8_t*>(s.address)[frame] * 256;
    case AHIST_M16S:
      return static_cast<const int16_t*>(s.address)[frame];
    case AHIST_S8S:
      return static_cast<const int8_t*>(s.address)[frame * 2 + side] * 256;
    default:
      return static_cast<const int16_t*>(s.address)[frame * 2 + side];
  }
}

void mixFrame(ahiAllocation_t* a, int32_t& left, int32_t& right) {
  for (size_t i = 0; i < a->channels.size(); ++i) {
    channel_t& c = a->channels[i];
    if (c.now.sound == AHI_NOSOUND || c.now.end <= c.now.start) continue;
    const loadedSound_t& s = a->sounds[c.now.sound];
    // The upper 32 bits are whole frames. The fraction is dropped, with no blending between
    // neighbours.
    const uint32_t frame = c.now.start + static_cast<uint32_t>(c.position >> 32);
    const bool stereo = s.type == AHIST_S8S || s.type == AHIST_S16S;
    // Volume is 16.16 fixed point: a sample of 16000 at half volume, 32768, gives 8000.
    const int64_t l = static_cast<int64_t>(sampleAt(s, frame, 0)) * c.volume >> 16;
    const int64_t r = stereo ? static_cast<int64_t>(sampleAt(s, frame, 1)) * c.volume >> 16 : l;
    if (stereo) {
      left += static_cast<int32_t>(l);
      right += static_cast<int32_t>(r);
    } else {
      // Pan divides a mono sound between the sides: 8000 at the centre gives 4000 on each. Stereo
      // sounds ignore it.
      left += static_cast<int32_t>(l * (FIXED_ONE - c.pan) >> 16);
      right += static_cast<int32_t>(r * c.pan >> 16);
    }
    // A 22050 Hz sound mixed at 44100 advances half a frame each time, so each source frame is
    // used twice.
    c.position += (static_cast<uint64_t>(c.freq) << 32) / a->spec.mixFreq;
    if (c.now.start + (c.position >> 32) >= c.now.end) {
      // The sound is done: the queued one starts (and stays queued, so it repeats).
      c.now = c.next;
      c.position = 0;
      // Reports each repeat too, from whichever thread is rendering.
      if (c.now.sound != AHI_NOSOUND) soundHook(a, static_cast<uint16_t>(i), c.now.sound);
    }
  }
}

// Channels are summed in 32 bits first, so two loud ones adding up to 40000 flatten to 32767
// rather than wrap.
int16_t clampSample(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

ahiIface_t* AhiTable() {
  ahiIface_t& t = ahi().table;
  t.AHI_AllocAudioRequest = allocAudioRequest;
  t.AHI_AudioRequest = audioRequest;
  t.AHI_FreeAudioRequest = freeAudioRequest;
  t.AHI_AllocAudio = allocAudio;
  t.AHI_FreeAudio = freeAudio;
  t.AHI_ControlAudio = controlAudio;
  t.AHI_GetAudioAttrs = getAudioAttrs;
  t.AHI_LoadSound = loadSound;
  t.AHI_UnloadSound = unloadSound;
  t.AHI_SetVol = setVol;
  t.AHI_SetFreq = setFreq;
  t.AHI_SetSound = setSound;
  return &t;
}

void RegisterAhiDevice() { RegisterDevice("ahi.device", AhiTable()); }

ahiScript_t& AhiScript() { return ahi().script; }
std::vector<std::string>& AhiLog() { return ahi().log; }

// Counts allocations, requesters and loaded sounds. One allocation with one loaded sound gives 2,
// and 0 means that everything was given back.
int32_t AhiHeld() {
  int32_t held = static_cast<int32_t>(ahi().allocations.size() + ahi().requesters.size());
  for (auto& a : ahi().allocations)
    for (auto& s : a->sounds) held += s.loaded ? 1 : 0;
  return held;
}

void ResetAhi() {
  // Has to come first, while the allocations the callback reads still exist.
  closeSdl();
  ahiState_t& s = ahi();
  s.script = ahiScript_t{};
  s.log.clear();
  s.allocations.clear();
  s.requesters.clear();
  s.ioErr = 0;
  s.useSdl = false;
  s.sdlFrames = 0;
}

// out must have room for two samples per frame. An unknown or stopped allocation gives silence and
// false.
bool RenderAhi(AHIAudioCtrl* audio, int16_t* out, uint32_t frames) {
  ahiAllocation_t* a = audio != nullptr && known(audio) ? allocation(audio) : nullptr;
  if (a == nullptr || !a->playing) {
    std::fill(out, out + 2 * static_cast<size_t>(frames), int16_t{0});
    return false;
  }
  const uint64_t playerFreq = a->spec.playerFreq > 0 ? static_cast<uint64_t>(a->spec.playerFreq) : 50u * FIXED_ONE;
  // At 44100 Hz and the default 50 calls a second the period is 882 frames. The minimum of 1 keeps
  // the countdown from being decremented below zero.
  const uint32_t period = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{a->spec.mixFreq} << 16) / playerFreq));
  for (uint32_t f = 0; f < frames; ++f) {
    // The countdown lives in the allocation, so the hook's timing does not depend on how many
    // frames each call asks for. The hook runs before the frame is mixed, so its changes are heard
    // in that frame.
    if (a->untilPlayer == 0) {
      a->untilPlayer = period;
      // Counts the intervals even when no hook is set.
      ++a->playerCalls;
      if (a->spec.playerHook != nullptr && a->spec.playerHook->h_Entry != nullptr)
        a->spec.playerHook->h_Entry(a->spec.playerHook, &a->head, nullptr);
    }
    --a->untilPlayer;
    int32_t left = 0;
    int32_t right = 0;
    mixFrame(a, left, right);
    out[2 * f] = clampSample(left);
    out[2 * f + 1] = clampSample(right);
  }
  return true;
}

uint32_t AhiPlayerCalls(const AHIAudioCtrl* audio) {
  return audio != nullptr && known(audio) ? reinterpret_cast<const ahiAllocation_t*>(audio)->playerCalls.load() : 0u;
}

// With several playing, the one allocated first is returned.
AHIAudioCtrl* AhiPlaying() {
  for (auto& a : ahi().allocations)
    if (a->playing) return &a->head;
  return nullptr;
}

// Read when playback is started; a device already open is left as it is.
void UseSdlAudio(bool on) { ahi().useSdl = on; }
// Adds up over successive devices until ResetAhi.
uint64_t SdlFramesRendered() { return ahi().sdlFrames; }
bool SdlAudioOpen() { return ahi().sdlDevice != 0; }

int32_t IoErr() { return ahi().ioErr; }

}  // namespace amiga
