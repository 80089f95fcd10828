// The streaming sound output over ahi.device.
// May call: the exec and ahi.device stand-ins, the settings store's options.
#include "morvell/ahi_engine.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "morvell/settings.h"
#include "morvell_internal.h"
#include "morvell_testing.h"

namespace {

// Sets up one looping sound on ahi.device and hands the program the buffer it plays from.
// ahiSoundInit fills the engine state step by step, and each step needs the one before it.
// ahiSoundShutdown undoes whichever steps were reached, judging by the pointers and flags in that
// state. While the sound loops, the device reports each start through a hook, and the last sound
// number reported is kept apart in an atomic.
constexpr uint32_t AHI_REQUEST_BYTES = 80;
constexpr uint32_t MIN_BUFFER_BYTES = 65536;

ahiEngineState_t engine{};
std::atomic<int32_t> playingPart{-1};  // written in the device's context
amiga::Hook soundHook{};

bool debugOn() { return options.audiodebug != 0; }
// Frees nothing: the steps already taken stay recorded in engine for ahiSoundShutdown.
int32_t failed(const char* message) {
  std::printf("%s\n", message);
  return 0;
}

// A call without a message keeps the last number reported.
uint32_t storePlayingPart(amiga::Hook*, void*, void* message) {
  if (message != nullptr) playingPart = static_cast<const amiga::AHISoundMessage*>(message)->ahism_Sound;
  return 0;
}

// Null until GetInterface has succeeded; ahiSoundInit calls through the result untested because it
// has checked iface first.
amiga::ahiIface_t* ahi() {
  return engine.iface != nullptr ? static_cast<amiga::ahiIface_t*>(engine.iface->table) : nullptr;
}

uint32_t sampleType(const ahiSoundFormat_t& f) {
  if (f.channels == 1) return f.bits == 8 ? amiga::AHIST_M8S : amiga::AHIST_M16S;
  return f.bits == 8 ? amiga::AHIST_S8S : amiga::AHIST_S16S;
}

}  // namespace

// The format is settled before anything is opened, so even a failed call leaves the adjusted
// values in engine.format. A request for 32000 Hz, 6 channels and 24 bits becomes 44100, 2 and 16.
int32_t ahiSoundInit(const ahiSoundFormat_t* requested) {
  const ahiSoundFormat_t asked = requested != nullptr ? *requested : ahiSoundFormat_t{44100, 2, 16};
  ahiSoundFormat_t& f = engine.format;
  f.frequency = (asked.frequency == 11025 || asked.frequency == 22050 || asked.frequency == 48000) ? asked.frequency
                                                                                                   : 44100;
  f.channels = asked.channels == 1 ? 1 : 2;
  f.bits = asked.bits == 8 ? 8 : 16;
  if (debugOn()) {
    std::printf("AHI sound initialisation\n");
    std::printf("...Frequency: %d Hz\n", f.frequency);
    std::printf("...Channels: %d\n", f.channels);
    std::printf("...Bits: %d\n", f.bits);
  }
  engine.port = amiga::CreateMsgPort();
  if (engine.port == nullptr) return failed("ERROR: Can't create AHI message port");
  engine.request = amiga::CreateIORequest(engine.port, AHI_REQUEST_BYTES);
  if (engine.request == nullptr) return failed("ERROR:Can't create AHI io request");
  if (amiga::OpenDevice("ahi.device", -1, engine.request, 0) != 0) {
    // A null io_Device tells ahiSoundShutdown that there is no device to close, only a request to
    // delete.
    engine.request->io_Device = nullptr;
    return failed("ERROR: Can't open ahi.device version 4");
  }
  engine.iface = amiga::GetInterface(reinterpret_cast<amiga::Library*>(engine.request->io_Device), "main", 1, nullptr);
  if (engine.iface == nullptr) return failed("ERROR: Can't open ahi.device version 4");
  // The hook has static storage because the device calls it long after the local spec is gone.
  soundHook = amiga::Hook{storePlayingPart, nullptr};
  amiga::ahiAllocSpec_t spec;
  spec.mixFreq = static_cast<uint32_t>(f.frequency);
  spec.channels = 1;
  spec.sounds = 1;
  spec.soundHook = &soundHook;
  engine.audio = ahi()->AHI_AllocAudio(&spec);
  if (engine.audio == nullptr) return failed("ERROR: Can't allocate audio");
  amiga::ahiModeAttrs_t mode;
  // Play value -1 neither starts nor stops the audio, it only fetches the mixing rate. A rate of
  // zero is refused because it is the divisor below.
  uint32_t mixFreq = 0;
  if (!ahi()->AHI_GetAudioAttrs(amiga::AHI_INVALID_ID, engine.audio, &mode) ||
      ahi()->AHI_ControlAudio(engine.audio, -1, &mixFreq) != amiga::AHIE_OK || mixFreq == 0)
    return failed("ERROR: Can't allocate audio");
  engine.modeName = mode.name;
  engine.modeId = mode.id;
  engine.frameBytes = static_cast<uint32_t>(f.channels * f.bits / 8);
  // The mode's longest playback, rescaled from the mixing rate to ours, in frames;
  // the buffer holds that many whole frames (and never less than 64 KB).
  const uint64_t frames = uint64_t{mode.maxPlaySamples} * static_cast<uint32_t>(f.frequency) / mixFreq;
  // With maxPlaySamples 131072, a mixing rate of 48000 and 44100 Hz output, frames is 120422,
  // which at 4 bytes each gives 481688 bytes.
  uint64_t bytes = std::max<uint64_t>(frames * engine.frameBytes, MIN_BUFFER_BYTES);
  bytes -= bytes % engine.frameBytes;
  try {
    engine.buffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return failed("ERROR: Can't allocate AHI dmaegl buffer");
  }
  engine.bufferFrames = static_cast<uint32_t>(bytes / engine.frameBytes);
  // The length is in frames, not bytes. The device reads from this address while playing, so the
  // vector must not be resized or reassigned until the sound is unloaded.
  const amiga::AHISampleInfo info{sampleType(f), engine.buffer.data(), engine.bufferFrames};
  if (ahi()->AHI_LoadSound(0, amiga::AHIST_DYNAMICSAMPLE, &info, engine.audio) != amiga::AHIE_OK)
    return failed("ERROR: Can't load sound");
  engine.loaded = true;
  if (ahi()->AHI_ControlAudio(engine.audio, 1, nullptr) != amiga::AHIE_OK) return failed("ERROR: Can't start playback");
  engine.playing = true;
  if (debugOn()) {
    std::printf("AHI audio initialized\n");
    std::printf("AHI mode: %s (%08x)\n", engine.modeName.c_str(), engine.modeId);
    std::printf("Output: %ibit %s\n", f.bits, f.channels == 2 ? "stereo" : "mono");
    std::printf("Morvell streaming sound engine over ahi.device\n");
  }
  ahi()->AHI_SetVol(0, amiga::FIXED_ONE, amiga::FIXED_ONE / 2, engine.audio, amiga::AHISF_IMM);
  ahi()->AHI_SetFreq(0, static_cast<uint32_t>(f.frequency), engine.audio, amiga::AHISF_IMM);
  // Set now and queued after itself, the whole buffer loops.
  ahi()->AHI_SetSound(0, 0, 0, 0, engine.audio, amiga::AHISF_IMM);
  return 1;
}

// Counts single samples, not frames: 120422 stereo frames give 240844.
int32_t ahiBufferSamples() {
  engine.bufferSamples = static_cast<int32_t>(engine.bufferFrames) * engine.format.channels;
  return engine.bufferSamples;
}

// Works after an init that stopped at any step, and again after itself. The audio is stopped
// before its sound is unloaded, and the interface is dropped only after the last call through its
// table.
void ahiSoundShutdown() {
  if (amiga::ahiIface_t* t = ahi()) {
    if (engine.playing && engine.audio != nullptr) t->AHI_ControlAudio(engine.audio, 0, nullptr);
    if (engine.loaded && engine.audio != nullptr) t->AHI_UnloadSound(0, engine.audio);
    if (engine.audio != nullptr) t->AHI_FreeAudio(engine.audio);
  }
  if (engine.iface != nullptr) amiga::DropInterface(engine.iface);
  if (engine.request != nullptr) {
    if (engine.request->io_Device != nullptr) amiga::CloseDevice(engine.request);
    amiga::DeleteIORequest(engine.request);
  }
  if (engine.port != nullptr) amiga::DeleteMsgPort(engine.port);
  // Releases the sample buffer too, so it has to come after the device has stopped reading it.
  engine = ahiEngineState_t{};
  playingPart = -1;
}

ahiEngineState_t& ahiEngine() { return engine; }
int32_t ahiPlayingPart() { return playingPart; }

int32_t ahiSoundPassThrough(int32_t value) { return value; }
void* ahiSoundPassThroughPointer(void* value) { return value; }
