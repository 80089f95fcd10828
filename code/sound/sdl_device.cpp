// The software mixer's output device over SDL2: the playback device whose callback,
// on SDL's audio thread, copies the ring the mixer fills; the output record; voice
// capture over SDL's capture device; the master gain; and the device seam that lets
// a test put another device under the mixer.
// May call: the core (cvars, printing) and SDL2's audio functions.
#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "sound_internal.h"

namespace {

// Plays the mixer's ring buffer through SDL and records voice through a second, queue-based SDL
// device. The mixer reaches it through a table of functions: deviceOpen negotiates a format,
// allocates the ring and describes it in the output record, and from then on audioCallback copies
// from the ring on SDL's thread and publishes how far it has read. The mixer asks for that
// position and writes ahead of it while holding the device lock. The two threads share the atomics
// below and the output record, which must be complete before the initialised flag is set. Capture
// is optional, and its functions cope with a missing device.
struct sdlState_t {
  SDL_AudioDeviceID playback = 0;
  SDL_AudioDeviceID capture = 0;
  int32_t ringBytes = 0;
  cvar_t* bits = nullptr;
  cvar_t* speed = nullptr;
  cvar_t* channels = nullptr;
  cvar_t* devSamples = nullptr;
  cvar_t* mixSamples = nullptr;
  // Shared with SDL's audio thread: the callback writes the position and reads the
  // gain and the flag while the main task reads the position and writes the others.
  std::atomic<int32_t> position{0};
  std::atomic<float> gain{1.0f};
  std::atomic<bool> initialised{false};
};

sdlState_t sdl;
mixOutput_t output;

// ---- Playback --------------------------------------------------------------------------

void SDLCALL audioCallback(void*, Uint8* stream, int length) {
  // The device is unpaused before deviceOpen sets this flag, so early calls land here and get
  // silence. Seeing true also guarantees that the ring pointer and size written before it are
  // visible. Unsigned 8-bit sound rests at 128, the other formats at 0.
  if (!sdl.initialised.load(std::memory_order_acquire)) {
    std::memset(stream, output.bitsPerSample == 8 ? 128 : 0, static_cast<size_t>(length));
    return;
  }
  int32_t position = sdl.position.load(std::memory_order_relaxed);
  sndDevCopyOut(output.buffer, sdl.ringBytes, output.bitsPerSample, output.floatSamples,
                sdl.gain.load(std::memory_order_relaxed), &position, stream, length);
  // Stored once, after the copy, so the mixer sees the position jump by a whole request at a time.
  sdl.position.store(position, std::memory_order_relaxed);
}

// The name is for the console only; null makes deviceOpen print UNKNOWN.
const char* formatName(SDL_AudioFormat format) {
  switch (format) {
    case AUDIO_U8: return "AUDIO_U8";
    case AUDIO_S8: return "AUDIO_S8";
    case AUDIO_U16LSB: return "AUDIO_U16LSB";
    case AUDIO_S16LSB: return "AUDIO_S16LSB";
    case AUDIO_U16MSB: return "AUDIO_U16MSB";
    case AUDIO_S16MSB: return "AUDIO_S16MSB";
    case AUDIO_F32LSB: return "AUDIO_F32LSB";
    case AUDIO_F32MSB: return "AUDIO_F32MSB";
    default: return nullptr;
  }
}

// A refusal or failure leaves sdl.capture at 0 and does not fail deviceOpen: playback works, and
// capture reads return silence.
void openCapture() {
  const cvar_t* capture = Cvar_Get("s_sdlCapture", "1", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  if (capture->intValue == 0) {
    Com_PrintMessage("SDL audio capture support disabled by user ('+set s_sdlCapture 1' to enable)\n");
    return;
  }
  if (Cvar_ReadInteger("cl_useMumble") != 0) {
    Com_PrintMessage("SDL audio capture support disabled for Mumble support\n");
    return;
  }
  // With no callback, SDL queues what it records until sndDevCaptureRead takes it. As no obtained
  // spec is passed, SDL converts to exactly this mono 16-bit format, which the two bytes per
  // sample in the capture functions rely on. The buffer of 11520 samples at 48000 Hz is 240 ms.
  SDL_AudioSpec spec = {};
  spec.freq = 48000;
  spec.format = AUDIO_S16SYS;
  spec.channels = 1;
  spec.samples = 11520;
  sdl.capture = SDL_OpenAudioDevice(nullptr, 1, &spec, nullptr, 0);
  Com_PrintMessage("SDL capture device %s.\n", sdl.capture ? "opened" : "failed to open");
}

// The argument must be the record sndOutput returns, because audioCallback reads that record and
// not this pointer. An open device is left untouched and counts as success; a failure undoes
// whatever was acquired.
bool deviceOpen(mixOutput_t* out) {
  if (sdl.initialised.load()) {
    return true;
  }
  // Registered at every open (a no-op after the first): the cvar store may have been
  // restarted since, and the pointers with it.
  sdl.bits = Cvar_Get("s_sdlBits", "16", CVAR_ARCHIVE);
  sdl.speed = Cvar_Get("s_sdlSpeed", "0", CVAR_ARCHIVE);
  sdl.channels = Cvar_Get("s_sdlChannels", "2", CVAR_ARCHIVE);
  sdl.devSamples = Cvar_Get("s_sdlDevSamps", "0", CVAR_ARCHIVE);
  sdl.mixSamples = Cvar_Get("s_sdlMixSamps", "0", CVAR_ARCHIVE);
  Com_PrintMessage("SDL_Init( SDL_INIT_AUDIO )... ");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    Com_PrintMessage("FAILED (%s)\n", SDL_GetError());
    return false;
  }
  Com_PrintMessage("OK\n");
  Com_PrintMessage("SDL audio driver is \"%s\".\n", SDL_GetCurrentAudioDriver());

  SDL_AudioSpec desired = {};
  desired.format = sdl.bits->intValue == 8 ? AUDIO_U8 : AUDIO_S16SYS;
  desired.freq = sdl.speed->intValue != 0 ? sdl.speed->intValue : 22050;
  if (sdl.devSamples->intValue != 0) {
    desired.samples = static_cast<Uint16>(sdl.devSamples->intValue);
  } else {
    // The default buffer grows with the rate to keep its duration similar: 512 frames at 22050 Hz
    // and 1024 at 44100 Hz are both about 23 ms.
    desired.samples = desired.freq <= 11025 ? 256 : desired.freq <= 22050 ? 512 : desired.freq <= 44100 ? 1024 : 2048;
  }
  desired.channels = static_cast<Uint8>(sdl.channels->intValue);
  desired.callback = audioCallback;
  desired.userdata = nullptr;

  SDL_AudioSpec obtained = {};
  // Any change is allowed, so from here on only the obtained values count, not the desired ones.
  sdl.playback = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (sdl.playback != 0 && !sndDevFormatSupported(obtained.format)) {
    // A format the transfer cannot write (32-bit integers, signed 8-bit, the other byte
    // order): let SDL convert from the format asked for instead.
    SDL_CloseAudioDevice(sdl.playback);
    sdl.playback = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained,
                                       SDL_AUDIO_ALLOW_ANY_CHANGE & ~SDL_AUDIO_ALLOW_FORMAT_CHANGE);
  }
  if (sdl.playback == 0) {
    Com_PrintMessage("SDL_OpenAudioDevice() failed: %s\n", SDL_GetError());
    // Balances the SDL_InitSubSystem above; each failure exit after it needs this call.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }

  Com_PrintMessage("%s:\n", "SDL_AudioSpec");
  if (const char* name = formatName(obtained.format)) {
    Com_PrintMessage("  Format:   %s\n", name);
  } else {
    Com_PrintMessage("  Format:   ^1UNKNOWN\n");
  }
  Com_PrintMessage("  Freq:     %d\n", obtained.freq);
  Com_PrintMessage("  Samples:  %d\n", obtained.samples);
  Com_PrintMessage("  Channels: %d\n", obtained.channels);

  const int32_t channels = obtained.channels > 0 ? obtained.channels : 1;
  // With 512 stereo frames and no size requested, the ring gets 10240 samples, which is 5120
  // frames, or 20480 bytes at 16 bits.
  const int32_t samples = sndDevRingSamples(sdl.mixSamples->intValue, obtained.samples, channels);
  if (sdl.mixSamples->intValue != 0 && samples > sdl.mixSamples->intValue) {
    Com_PrintMessage("^3WARNING: s_sdlMixSamps %i is less than one device buffer, using %i\n",
                     sdl.mixSamples->intValue, samples);
  }
  *out = mixOutput_t{};
  out->channels = channels;
  out->samples = samples;
  out->frames = samples / channels;
  out->submissionChunk = 1;
  out->bitsPerSample = SDL_AUDIO_BITSIZE(obtained.format);
  out->floatSamples = SDL_AUDIO_ISFLOAT(obtained.format) ? 1 : 0;
  out->rateHz = obtained.freq;
  sdl.ringBytes = samples * (out->bitsPerSample / 8);
  out->buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(sdl.ringBytes), 1));
  if (out->buffer == nullptr) {
    Com_PrintMessage("^3WARNING: no memory for a %i-byte sound ring\n", sdl.ringBytes);
    SDL_CloseAudioDevice(sdl.playback);
    sdl.playback = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    *out = mixOutput_t{};
    sdl.ringBytes = 0;
    return false;
  }
  sdl.position.store(0);

  openCapture();

  sdl.gain.store(1.0f);
  Com_PrintMessage("Starting SDL audio callback...\n");
  SDL_PauseAudioDevice(sdl.playback, 0);
  Com_PrintMessage("SDL audio initialized.\n");
  // Set last, with release order, so that the callback touches the ring only once everything about
  // it has been written.
  sdl.initialised.store(true, std::memory_order_release);
  return true;
}

void deviceClose(mixOutput_t* out) {
  if (!sdl.initialised.load() && sdl.playback == 0) {
    return;
  }
  // Closing the device waits for a running callback to finish. That has to happen before the ring
  // is freed below, or the audio thread could read freed memory.
  if (sdl.playback != 0) {
    Com_PrintMessage("Closing SDL audio playback device...\n");
    SDL_CloseAudioDevice(sdl.playback);
    Com_PrintMessage("SDL audio playback device closed.\n");
    sdl.playback = 0;
  }
  if (sdl.capture != 0) {
    Com_PrintMessage("Closing SDL audio capture device...\n");
    SDL_CloseAudioDevice(sdl.capture);
    Com_PrintMessage("SDL audio capture device closed.\n");
    sdl.capture = 0;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::free(out->buffer);
  *out = mixOutput_t{};
  sdl.ringBytes = 0;
  sdl.position.store(0);
  sdl.initialised.store(false);
  Com_PrintMessage("SDL audio shut down.\n");
}

// Counts single samples within the ring, not frames, and wraps to 0 at its end.
int32_t devicePlayPosition() { return sdl.position.load(std::memory_order_relaxed); }

// Keeps the callback from running until deviceUnlock, so the mixer can write the ring without
// being read halfway. Each call needs its matching unlock, and the time between them should be
// short because the audio thread waits.
void deviceLock() {
  if (sdl.playback != 0) {
    SDL_LockAudioDevice(sdl.playback);
  }
}

void deviceUnlock() {
  if (sdl.playback != 0) {
    SDL_UnlockAudioDevice(sdl.playback);
  }
}

constexpr sndDevice_t sdlDevice = {
    .open = deviceOpen,
    .close = deviceClose,
    .playPosition = devicePlayPosition,
    .lockForMixing = deviceLock,
    .unlockAfterMixing = deviceUnlock,
};

// A changeable copy of the table, which sndSetDevice overwrites to redirect the mixer.
sndDevice_t device = sdlDevice;

}  // namespace

const mixOutput_t& SndDev_Output() { return output; }
mixOutput_t& sndOutput() { return output; }
const sndDevice_t& sndDevice() { return device; }
// The table is copied, so the replacement need not outlive the call; null restores SDL. It neither
// closes the old device nor opens the new one, so swap while the device is closed.
void sndSetDevice(const sndDevice_t* replacement) { device = replacement ? *replacement : sdlDevice; }

// ---- Pure pieces ----------------------------------------------------------------------------

void sndDevCopyOut(const uint8_t* ring, int32_t ringBytes, int32_t bitsPerSample, int32_t floatSamples,
                   float gain, int32_t* position, uint8_t* stream, int32_t count) {
  // The position is counted in samples and the copy in bytes; this converts between them. The
  // floor of 1 avoids a division by zero for an empty output record.
  const int32_t bytesPerSample = bitsPerSample >= 8 ? bitsPerSample / 8 : 1;
  if (ring == nullptr || ringBytes <= 0) {
    std::memset(stream, bitsPerSample == 8 ? 128 : 0, static_cast<size_t>(count));
    return;
  }
  int32_t offset = *position * bytesPerSample;
  if (offset >= ringBytes || offset < 0) {
    offset = 0;
  }
  // Piece by piece, so a request longer than the ring still never reads past it.
  for (int32_t done = 0; done < count;) {
    // Takes the smaller of what is still wanted and what is left before the ring's end. With a
    // ring of 20480 bytes, offset 19456 and 2048 wanted, it copies 1024, wraps to 0 and copies
    // 1024 more, leaving a 16-bit position of 512.
    const int32_t n = count - done < ringBytes - offset ? count - done : ringBytes - offset;
    std::memcpy(stream + done, ring + offset, static_cast<size_t>(n));
    done += n;
    offset += n;
    if (offset >= ringBytes) {
      offset = 0;
    }
  }
  *position = offset / bytesPerSample;
  // Gain is applied to the copy in the stream, so the ring keeps the mixer's own values. Full gain
  // needs no work.
  if (gain == 1.0f) {
    return;
  }
  if (bitsPerSample == 32 && floatSamples) {
    for (int32_t i = 0; i + 4 <= count; i += 4) {
      float f;
      // Copied through a local because the byte pointer is not guaranteed to be aligned for a
      // float.
      std::memcpy(&f, stream + i, sizeof(f));
      f *= gain;
      std::memcpy(stream + i, &f, sizeof(f));
    }
  } else if (bitsPerSample == 16) {
    for (int32_t i = 0; i + 2 <= count; i += 2) {
      int16_t s;
      std::memcpy(&s, stream + i, sizeof(s));
      int32_t v = static_cast<int32_t>(static_cast<float>(s) * gain);
      // A gain above 1 can leave the 16-bit range, and the cast would then wrap into loud noise:
      // 30000 at gain 1.5 is 45000 and is held at 32767.
      v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
      s = static_cast<int16_t>(v);
      std::memcpy(stream + i, &s, sizeof(s));
    }
  } else if (bitsPerSample == 8) {
    for (int32_t i = 0; i < count; i++) {
      // Scales the distance from the rest level 128, not the raw byte. At gain 0.5 a byte of 200
      // is 72 above rest, becomes 36, and is written as 164.
      int32_t v = 128 + static_cast<int32_t>(static_cast<float>(stream[i] - 128) * gain);
      stream[i] = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
    }
  }
}

int32_t sndDevRingSamples(int32_t requested, int32_t deviceFrames, int32_t channels) {
  channels = channels > 0 ? channels : 1;
  deviceFrames = deviceFrames > 0 ? deviceFrames : 1;
  // The ring must hold at least one device buffer; without a request it holds ten. For 512 stereo
  // frames the minimum is 1024 samples, so a request of 500 gives 1024, and 3001 is cut to 3000 to
  // keep whole frames. The minimum is itself a multiple of the channels, so the rounding cannot go
  // below it.
  const int32_t minimum = deviceFrames * channels;
  int32_t samples = requested != 0 ? requested : minimum * 10;
  samples = samples < minimum ? minimum : samples;
  return samples / channels * channels;
}

// These are the formats whose gain sndDevCopyOut can scale, in the machine's own byte order.
bool sndDevFormatSupported(uint16_t sdlFormat) {
  return sdlFormat == AUDIO_U8 || sdlFormat == AUDIO_S16SYS || sdlFormat == AUDIO_F32SYS;
}

// ---- Capture and gain slots -------------------------------------------------------------------

void sndDevCaptureStart() {
  if (sdl.capture != 0) {
    // Drops what an earlier recording left unread, so a new one does not begin with old sound.
    SDL_ClearQueuedAudio(sdl.capture);
    SDL_PauseAudioDevice(sdl.capture, 0);
  }
}

int32_t sndDevCaptureAvailable() {
  // The queue is measured in bytes, and a mono 16-bit sample takes two.
  return sdl.capture != 0 ? static_cast<int32_t>(SDL_GetQueuedAudioSize(sdl.capture) / 2) : 0;
}

void sndDevCaptureRead(int32_t samples, int16_t* buffer) {
  if (samples <= 0 || buffer == nullptr) {
    return;
  }
  const Uint32 bytes = static_cast<Uint32>(samples) * 2;
  // Stays 0 without a capture device, so the fill below then clears the whole buffer.
  Uint32 got = 0;
  if (sdl.capture != 0) {
    got = SDL_DequeueAudio(sdl.capture, buffer, bytes);
  }
  // What the queue did not have reads as silence, never as old memory.
  std::memset(reinterpret_cast<uint8_t*>(buffer) + got, 0, bytes - got);
}

// Recording pauses, but what is already queued can still be read until the next start clears it.
void sndDevCaptureStop() {
  if (sdl.capture != 0) {
    SDL_PauseAudioDevice(sdl.capture, 1);
  }
}

// Takes effect with the next callback. deviceOpen sets the gain back to 1, so it has to be set
// again after the device is reopened.
void sndDevSetGain(float gain) { sdl.gain.store(gain, std::memory_order_relaxed); }
