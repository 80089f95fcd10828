// The OpenAL back end's device, sounds and voices: start-up and release, device
// enumeration, the registry of sounds in OpenAL buffers with least-recently-used
// eviction, the voice pool with its priorities, loop masters, distance fading, the
// effect, loop and listener slots, and the back-end table it fills.
// May call: the core (cvars, printing, errors, clock), the codec seam, OpenAL, and
// the streams and frame update of openal_streams.cpp.
//
// Index
//   State and seams      the one state record, the device calls
//   Errors and vectors   NaN guards, entity and handle checks
//   Registry             finding, loading, the default sound
//   Voices               relative placement
//   Slots                effects, loops, listener, registration, info
//   Start and release    cvars, the device list, the voices, release
//   Shared               (what openal_streams.cpp calls) errors and formats,
//                        eviction and buffers, voices, loop masters, start
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "openal_internal.h"
#include "sound_internal.h"

namespace {

// ---- State and seams ------------------------------------------------------------------

alState_t al;

ALCdevice* openNamedDevice(const char* name) { return alcOpenDevice(name); }
const ALCint* noAttributes() { return nullptr; }
constexpr sndAlDevice_t defaultDevice = {.open = openNamedDevice, .contextAttributes = noAttributes};
// Kept outside the state record, so a device installed through sndSetAlDevice survives the reset
// of that record at the top of sndAlStart. Passing null there restores the plain OpenAL calls.
sndAlDevice_t deviceCalls = defaultDevice;

constexpr const char* defaultSoundName = "sound/feedback/hit.wav";
constexpr int32_t maxDeviceListChars = 16384;
// Within this distance (squared: 48 units) the listener's own entity plays at the
// listener's head.
constexpr float listenerRadiusSquared = 2304.0f;

int32_t now() { return sndMilliseconds(); }

// ---- Errors and vectors -----------------------------------------------------------------

// A NaN reaching OpenAL poisons its mixing for good, so such a vector is zeroed here.
// The caller's place comes from builtins (both compilers have them; clang 14 lacks
// std::source_location).
void safeVector(const float* in, vec3_t out, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  // A null vector is accepted without a message and reads as zero, so callers such as addLoop can
  // hand over an optional velocity without testing it first.
  if (in == nullptr) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  if (std::isnan(in[0]) || std::isnan(in[1]) || std::isnan(in[2])) {
    Com_PrintDevMessage(
        "^3WARNING: vector with one or more NaN components being passed to OpenAL at %s:%d -- zeroing\n", file, line);
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  K_CopyVector(in, out);
}

float distanceSquared(const vec3_t a, const vec3_t b) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  const float dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Module code passes entity numbers: one outside the table ends the call with a drop.
void checkEntity(int32_t entity) {
  if (!alEntityValid(entity)) {
    Com_RaiseError(ERRKIND_DROP, "ERROR: S_AL_CheckInput: bad entitynum %i", entity);
  }
}

// For handles coming from callers of the back end: a bad one is reported and the call is dropped,
// but unlike a bad entity number it doesn't raise an error. The upper bound is soundCount, not the
// table size, so slots never given out are refused too.
bool handleValid(soundHandle_t handle) {
  if (handle < 0 || handle >= al.soundCount) {
    Com_PrintMessage("^1ERROR: S_AL_CheckInput: handle %i out of range\n", handle);
    return false;
  }
  return true;
}

// The silent counterpart of handleValid, for indices stored in voices, where a number outside the
// registry is an ordinary case and simply means that there are no registry data to use.
bool soundIndexValid(int32_t sound) { return sound >= 0 && sound < al.soundCount; }

// ---- Registry ------------------------------------------------------------------------------

soundHandle_t findFree(const char* name) {
  if (!sndSoundNameUsable(name)) {
    return 0;
  }
  // Names are compared without regard to case, so two spellings of one path share an entry and a
  // buffer.
  for (int32_t i = 0; i < al.soundCount; i++) {
    if (K_CompareNoCase(al.sounds[i].name, name) == 0) {
      return i;
    }
  }
  for (int32_t i = 0; i < SND_AL_SOUNDS; i++) {
    alSound_t& sound = al.sounds[i];
    if (sound.name[0] == '\0') {
      sound = alSound_t{};
      // Zero is a valid voice index, so "no master" has to be written as -1 after the entry has
      // been cleared.
      sound.loopMaster = -1;
      K_strncpyz(sound.name, name, SND_NAME_SIZE);
      // soundCount is one past the highest slot used, not a tally of loaded sounds. Handle checks
      // and scans rely on it, so it has to grow whenever a slot beyond it is filled.
      if (i >= al.soundCount) {
        al.soundCount = i + 1;
      }
      return i;
    }
  }
  Com_RaiseError(ERRKIND_FATAL, "S_AL_BufferFindFree: No free sound handles");
}

// Marks a sound as failed and lets it share the default sound's buffer. The entry's loaded flag
// stays 0, which keeps the shared buffer from being deleted through this entry. If the default
// itself fails there is nothing to fall back on, hence the fatal error.
void useDefaultSound(soundHandle_t handle) {
  alSound_t& sound = al.sounds[handle];
  if (handle == al.defaultSound) {
    Com_RaiseError(ERRKIND_FATAL, "Can't load default sound effect %s", sound.name);
  }
  Com_PrintMessage("^3WARNING: Using default sound for %s\n", sound.name);
  sound.useDefault = 1;
  sound.alBuffer = al.sounds[al.defaultSound].alBuffer;
}

int32_t frameBytes(ALenum format) {
  switch (format) {
    case AL_FORMAT_MONO8:
      return 1;
    case AL_FORMAT_STEREO16:
      return 4;
    // Both remaining formats, 8-bit stereo and 16-bit mono, take two bytes per frame.
    default:
      return 2;
  }
}

// The samples into the buffer; OpenAL's error. A sound of no bytes (or less than
// one frame) becomes a tiny silence so that it still has a buffer to play.
ALenum fillBuffer(ALuint buffer, ALenum format, const uint8_t* data, int32_t bytes, int32_t rate) {
  // OpenAL rejects a size that isn't a whole number of frames, so the tail is cut off. With 16-bit
  // stereo, 10 bytes become 8, and 3 bytes become 0, which leads to the silence below.
  const int32_t whole = bytes - bytes % frameBytes(format);
  if (whole <= 0) {
    static const int16_t silence = 0;
    alBufferData(buffer, AL_FORMAT_MONO16, &silence, 2, 22050);
  } else {
    alBufferData(buffer, format, data, whole, rate);
  }
  return alGetError();
}

// A buffer may go unless it is the default sound's (every failed sound plays it) or
// some voice holds it: OpenAL refuses to delete an attached buffer.
bool evictable(int32_t index, int32_t time) {
  const alSound_t& sound = al.sounds[index];
  // A sound used at or after the given time is kept. Since alEvictOldest passes the current clock,
  // a sound touched in this same millisecond can't be thrown out by the load that follows it.
  if (!sound.loaded || sound.name[0] == '\0' || index == al.defaultSound || sound.lastUseTime >= time) {
    return false;
  }
  for (int32_t v = 0; v < al.voiceCount; v++) {
    if (al.voices[v].inUse && al.voices[v].sound == index) {
      return false;
    }
  }
  return true;
}

// Brings a sound into an OpenAL buffer or, without full, just finds out whether it can be loaded.
// Either way a failure ends in useDefaultSound, so the default sound has to be loaded before any
// other. Entries that are loaded, failed or unnamed are left alone, which makes repeated calls
// cheap.
void loadBuffer(soundHandle_t handle, bool full) {
  alSound_t& sound = al.sounds[handle];
  if (sound.name[0] == '\0' || sound.loaded || sound.useDefault) {
    return;
  }
  const sndCodecCalls_t& codec = sndCodec();
  soundInfo_t info{};
  if (!full) {
    // The light check decodes the sound and throws the samples away, so its success is remembered
    // to avoid doing that work again at the next registration.
    if (sound.existenceKnown) {
      return;
    }
    const uint8_t* data = codec.load(sound.name, &info);
    if (data == nullptr) {
      useDefaultSound(handle);
      return;
    }
    sound.existenceKnown = 1;
    codec.release(data);
    return;
  }
  const uint8_t* data = codec.load(sound.name, &info);
  if (data == nullptr) {
    useDefaultSound(handle);
    return;
  }
  sound.existenceKnown = 1;
  const ALenum format = alFormatFor(info.width, info.channels);
  ALuint buffer = 0;
  if (!alMakeBuffers(1, &buffer, sound.name)) {
    codec.release(data);
    useDefaultSound(handle);
    return;
  }
  // A leftover error from an earlier call would otherwise be taken for the result of the fill, and
  // a good buffer would be discarded.
  alClearError();
  const int32_t bytes = info.size > 0 ? info.size : 0;
  ALenum error = fillBuffer(buffer, format, data, bytes, info.rate);
  // Each round frees one old buffer and tries again, so the decoded data must stay alive until the
  // loop is done. It ends when the fill succeeds, fails for another reason, or nothing is left to
  // evict.
  while (error == AL_OUT_OF_MEMORY && alEvictOldest()) {
    error = fillBuffer(buffer, format, data, bytes, info.rate);
  }
  codec.release(data);
  if (error != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    // The result of the delete is read and dropped so that it doesn't show up as an unhandled
    // error at the next alClearError.
    alGetError();
    if (error == AL_OUT_OF_MEMORY) {
      Com_PrintMessage("^1ERROR: Out of memory loading %s\n", sound.name);
    } else {
      Com_PrintMessage("^1ERROR: Can't fill sound buffer for %s - %s\n", sound.name, alErrorText(error));
    }
    useDefaultSound(handle);
    return;
  }
  // Written after the fill has succeeded, so a failed sound never carries a format or length of
  // its own; soundSeconds takes those from the default sound instead.
  sound.info = info;
  sound.alBuffer = buffer;
  sound.loaded = 1;
}

// Needs a current OpenAL context, because the default sound is loaded at once. Registering it
// first gives it handle 0, the value registerSfx also returns for failures.
void setupRegistry() {
  for (alSound_t& sound : al.sounds) {
    sound = alSound_t{};
    sound.loopMaster = -1;
  }
  al.soundCount = 0;
  al.registryReady = 1;
  al.defaultSound = findFree(defaultSoundName);
  loadBuffer(al.defaultSound, true);
  al.sounds[al.defaultSound].lastUseTime = now();
}

// Playing length of a sound's buffer in seconds (a failed sound plays the default's).
double soundSeconds(int32_t index) {
  const alSound_t& sound = al.sounds[index].useDefault ? al.sounds[al.defaultSound] : al.sounds[index];
  // A length of 0 stands for "unknown" and also avoids a division by zero. Otherwise 44100 samples
  // at a rate of 22050 give 2.0 seconds.
  if (sound.info.rate <= 0 || sound.info.samples <= 0) {
    return 0.0;
  }
  return static_cast<double>(sound.info.samples) / sound.info.rate;
}

// ---- Voices ------------------------------------------------------------------------------------

int32_t loopCountOf(int32_t sound) { return soundIndexValid(sound) ? al.sounds[sound].loopCount : 0; }

// For a relative source OpenAL reads the position as an offset from the listener, so position zero
// is the listener's head. The rolloff of 0 also turns off OpenAL's distance attenuation, while
// other voices get the configured rolloff.
void setRelative(const alVoice_t& voice) {
  if (voice.listenerRelative) {
    alSourcei(voice.alSource, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(voice.alSource, AL_ROLLOFF_FACTOR, 0.0f);
  } else {
    alSourcei(voice.alSource, AL_SOURCE_RELATIVE, AL_FALSE);
    alSourcef(voice.alSource, AL_ROLLOFF_FACTOR, al.rolloff->floatValue);
  }
}

// ---- Slots ------------------------------------------------------------------------------------------

void startSound(const float* origin, int32_t entity, int32_t entityChannel, soundHandle_t handle) {
  if (origin == nullptr) {
    checkEntity(entity);
  }
  if (!handleValid(handle)) {
    return;
  }
  // The listener's own sounds become local ones: they get local priority and no distance fading.
  // The distance test matters because the listening point may be away from the entity it belongs
  // to, and then the sound must come from the entity's place.
  if (origin == nullptr && entity == al.listenerEntity &&
      distanceSquared(al.entities[entity].position, al.listenerOrigin) <= listenerRadiusSquared) {
    const int32_t v = alVoiceAlloc(VOICE_PRI_LOCAL);
    if (v < 0) {
      return;
    }
    alVoiceSetup(v, handle, VOICE_PRI_LOCAL, -1, entityChannel, 1);
    al.voices[v].playing = 1;
    alSourcePlay(al.voices[v].alSource);
    return;
  }
  vec3_t position;
  safeVector(origin ? origin : al.entities[entity].position, position);
  const int32_t v = alVoiceAlloc(VOICE_PRI_ONESHOT);
  if (v < 0) {
    return;
  }
  // With an origin the entity number only names the sound; one outside the table is
  // kept as none so that nothing indexes the entity table by it.
  alVoiceSetup(v, handle, VOICE_PRI_ONESHOT, alEntityValid(entity) ? entity : -1, entityChannel, 0);
  alVoice_t& voice = al.voices[v];
  if (origin == nullptr) {
    // Set after alVoiceSetup, which clears this flag along with the others.
    voice.followsEntity = 1;
  }
  alSourcefv(voice.alSource, AL_POSITION, position);
  // Fades the voice for its distance before it starts, so a far sound isn't heard at full gain
  // until the next update.
  alUpdateGain(v, position);
  voice.playing = 1;
  alSourcePlay(voice.alSource);
}

void startLocalSound(soundHandle_t handle, int32_t channel) {
  if (!handleValid(handle)) {
    return;
  }
  const int32_t v = alVoiceAlloc(VOICE_PRI_LOCAL);
  if (v < 0) {
    return;
  }
  alVoiceSetup(v, handle, VOICE_PRI_LOCAL, -1, channel, 1);
  al.voices[v].playing = 1;
  alSourcePlay(al.voices[v].alSource);
}

// The stored position is what later one-shots and loops without an origin use, so it is cleaned of
// NaN once here on its way into the table.
void updateEntityPosition(int32_t entity, const float* origin) {
  vec3_t position;
  safeVector(origin, position);
  if (!alEntityValid(entity)) {
    Com_RaiseError(ERRKIND_DROP, "S_UpdateEntityPosition: bad entitynum %i", entity);
  }
  K_CopyVector(position, al.entities[entity].position);
}

void placeListener(int32_t entity, const float* origin, const vec3_t axis[3], int32_t /*inWater*/) {
  vec3_t position;
  vec3_t forward;
  vec3_t up;
  safeVector(origin, position);
  safeVector(axis[0], forward);
  vec3_t left;
  safeVector(axis[1], left);
  safeVector(axis[2], up);
  al.listenerEntity = entity;
  K_CopyVector(position, al.listenerOrigin);
  // OpenAL takes the orientation as six numbers, the forward vector followed by the up vector.
  const ALfloat orientation[6] = {forward[0], forward[1], forward[2], up[0], up[1], up[2]};
  const ALfloat still[3] = {0.0f, 0.0f, 0.0f};
  alListenerfv(AL_POSITION, position);
  alListenerfv(AL_VELOCITY, still);
  alListenerfv(AL_ORIENTATION, orientation);
}

// Claims or refreshes an entity's loop. An entity holds at most one loop voice: a first call
// allocates it, later calls reuse it and update sound, priority and position. Playback isn't
// started here; the pending mark and the loop fields are left for the frame update to act on.
void addLoop(int32_t entity, const float* origin, const float* velocity, soundHandle_t handle, int32_t priority) {
  checkEntity(entity);
  if (!handleValid(handle)) {
    return;
  }
  alEntity_t& ent = al.entities[entity];
  int32_t v = ent.voiceIndex;
  if (!ent.hasVoice) {
    v = alVoiceAlloc(priority);
    if (v < 0) {
      Com_PrintDevMessage("^3WARNING: Failed to allocate source for loop sfx %d on entity %d\n", handle, entity);
      return;
    }
    // While this is set the loop hasn't been counted on its sound, and alVoiceKill uses it to
    // leave the sound's loop counts untouched.
    ent.loopStartPending = 1;
    // A negative position means that no playing time has been saved, so there is nothing to resume
    // from.
    al.voices[v].savedTimePos = -1.0f;
    al.voices[v].savedAtTime = now();
    // Until the frame update sets it up, the voice weighs as the loop it will be.
    al.voices[v].priority = priority;
  }
  alVoice_t& voice = al.voices[v];
  // Entity and voice point at each other, here and through voice.entity below. Both sides must
  // agree, since alVoiceKill starts from the voice and clears the entity's side.
  ent.hasVoice = 1;
  ent.voiceIndex = v;
  ent.loopPriority = priority;
  ent.loopSound = handle;
  ent.loopThisFrame = 1;
  voice.entity = entity;
  voice.looping = 1;
  const ALfloat still[3] = {0.0f, 0.0f, 0.0f};
  if (entity == al.listenerEntity && distanceSquared(ent.position, al.listenerOrigin) <= listenerRadiusSquared) {
    voice.listenerRelative = 1;
    alSourcefv(voice.alSource, AL_POSITION, still);
    alSourcefv(voice.alSource, AL_VELOCITY, still);
    return;
  }
  voice.listenerRelative = 0;
  safeVector(origin ? origin : ent.position, voice.loopOrigin);
  vec3_t speed;
  safeVector(velocity, speed);
  alSourcefv(voice.alSource, AL_POSITION, voice.loopOrigin);
  alSourcefv(voice.alSource, AL_VELOCITY, speed);
}

void addLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t handle) {
  addLoop(entity, origin, velocity, handle, VOICE_PRI_ENTITY);
}

void addRealLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t handle) {
  addLoop(entity, origin, velocity, handle, VOICE_PRI_AMBIENT);
}

void endLoopingSound(int32_t entity) {
  checkEntity(entity);
  if (al.entities[entity].hasVoice) {
    alVoiceKill(al.entities[entity].voiceIndex);
  }
}

// Takes the "wanted this frame" mark off each loop without stopping any voice. addLoop sets the
// mark again, so afterwards an unmarked loop is one that nobody has asked for since this call.
void resetLoopingSounds(int32_t /*killAll*/) {
  for (int32_t v = 0; v < al.voiceCount; v++) {
    const alVoice_t& voice = al.voices[v];
    if (voice.looping && alEntityValid(voice.entity)) {
      al.entities[voice.entity].loopThisFrame = 0;
    }
  }
}

// The streams go first: their voices are theirs to free, with their buffers.
void silenceAll() {
  alEndAllStreams();
  for (int32_t v = 0; v < al.voiceCount; v++) {
    alVoiceKill(v);
  }
}

void openRegistration() {
  // After a normal start the registry already exists and this does nothing; it rebuilds the
  // registry only once it has been emptied by a release.
  if (al.soundCount == 0 && !al.registryReady) {
    setupRegistry();
  }
}

// Returns 0 for a refused name and for a sound that failed to load, so callers get the default
// sound's handle in both cases. A failed sound isn't tried again, because its useDefault flag
// skips the load.
soundHandle_t registerSfx(const char* name, int32_t /*compressed*/) {
  const soundHandle_t handle = findFree(name);
  alSound_t& sound = al.sounds[handle];
  if (sound.name[0] == '\0') {
    return 0;  // refused name
  }
  if (!sound.loaded && !sound.useDefault) {
    // With s_alPrecache at 0 this merely checks that the sound can be loaded; the buffer is then
    // filled by alVoiceSetup the first time the sound is played.
    loadBuffer(handle, al.precache->intValue != 0);
  }
  sound.lastUseTime = now();
  return sound.useDefault ? 0 : handle;
}

void doNothing() {}

void printSoundInfo() {
  Com_PrintMessage("OpenAL info:\n");
  Com_PrintMessage("  Vendor:         %s\n", alGetString(AL_VENDOR));
  Com_PrintMessage("  Version:        %s\n", alGetString(AL_VERSION));
  Com_PrintMessage("  Renderer:       %s\n", alGetString(AL_RENDERER));
  Com_PrintMessage("  AL Extensions:  %s\n", alGetString(AL_EXTENSIONS));
  Com_PrintMessage("  ALC Extensions: %s\n", alcGetString(al.device, ALC_EXTENSIONS));
  if (al.enumeration) {
    // Asked with an open device, these queries give the name of that device; asked with null, as
    // in enumerateDevices, they give the list of all devices.
    const ALCchar* name =
        alcGetString(al.device, al.enumerateAll ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    Com_PrintMessage("  Device:         %s\n", name ? name : "");
    Com_PrintMessage("  Available Devices:\n%s", Cvar_ReadString("s_alAvailableDevices"));
  }
}

void captureNothing() {}
int32_t nothingCaptured() { return 0; }
void readNothingCaptured(int32_t, int16_t*) {}
void setMasterGain(float gain) { alListenerf(AL_GAIN, gain); }

// ---- Start and release ---------------------------------------------------------------------------

void registerCvars() {
  al.volume = Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
  al.musicVolume = Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
  al.muted = Cvar_Get("s_muted", "0", CVAR_ROM);
  al.doppler = Cvar_Get("s_doppler", "1", CVAR_ARCHIVE);
  al.precache = Cvar_Get("s_alPrecache", "1", CVAR_ARCHIVE);
  al.gain = Cvar_Get("s_alGain", "1.0", CVAR_ARCHIVE);
  al.sources = Cvar_Get("s_alSources", "96", CVAR_ARCHIVE);
  al.dopplerFactor = Cvar_Get("s_alDopplerFactor", "1.0", CVAR_ARCHIVE);
  al.dopplerSpeed = Cvar_Get("s_alDopplerSpeed", "9000", CVAR_ARCHIVE);
  al.minDistance = Cvar_Get("s_alMinDistance", "120", CVAR_CHEAT_PROTECTED);
  al.maxDistance = Cvar_Get("s_alMaxDistance", "1024", CVAR_CHEAT_PROTECTED);
  al.rolloff = Cvar_Get("s_alRolloff", "2", CVAR_CHEAT_PROTECTED);
  al.graceDistance = Cvar_Get("s_alGraceDistance", "512", CVAR_CHEAT_PROTECTED);
  // OpenAL is linked with the program; the name is kept as a setting only.
  Cvar_Get("s_alDriver", "libopenal.so.1", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART | CVAR_PROTECTED);
  Cvar_Get("s_alInputDevice", "", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  al.deviceName = Cvar_Get("s_alDevice", "", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
}

// Lists the output devices into s_alAvailableDevices; returns the device name to
// open (null for the default).
const char* enumerateDevices(const char* name) {
  al.enumerateAll = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") ? 1 : 0;
  // The conditional covers the whole "or": either extension is enough. The fuller list is
  // preferred when both exist, and enumerateAll chooses between the two sets of query names from
  // here on.
  al.enumeration = al.enumerateAll || alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") ? 1 : 0;
  if (!al.enumeration) {
    return name;
  }
  const ALCchar* list = alcGetString(nullptr, al.enumerateAll ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
  const ALCchar* fallback =
      alcGetString(nullptr, al.enumerateAll ? ALC_DEFAULT_ALL_DEVICES_SPECIFIER : ALC_DEFAULT_DEVICE_SPECIFIER);
  // The hardware path of old drivers plays worse than the software one.
  if (name == nullptr && fallback != nullptr && std::strcmp(fallback, "Generic Hardware") == 0) {
    name = "Generic Software";
  }
  char joined[maxDeviceListChars + 1];
  int32_t used = 0;
  joined[0] = '\0';
  // OpenAL returns the names back to back, each with its own terminator, and an empty name ends
  // the list. Stepping by the length plus one lands on the next name.
  for (const ALCchar* entry = list; entry != nullptr && entry[0] != '\0'; entry += std::strlen(entry) + 1) {
    const int32_t length = static_cast<int32_t>(std::strlen(entry));
    // A name is taken whole with its newline or not at all. At most 16384 characters are used,
    // which leaves the array's last element for the terminator.
    if (used + length + 1 > maxDeviceListChars) {
      break;
    }
    std::memcpy(joined + used, entry, static_cast<size_t>(length));
    used += length;
    joined[used++] = '\n';
    joined[used] = '\0';
  }
  Cvar_Get("s_alAvailableDevices", joined, CVAR_ROM | CVAR_KEEP_ON_RESTART);
  Cvar_AssignString("s_alAvailableDevices", joined);
  return name;
}

void createVoices() {
  int32_t count = al.sources->intValue;
  // The setting is a wish: it is clamped to the size of the voice table and to a lower limit, and
  // OpenAL may still provide fewer sources. The loop stops at the first refusal, and voiceCount
  // then holds what was really obtained.
  count = count < SND_AL_MIN_VOICES ? SND_AL_MIN_VOICES : (count > SND_AL_MAX_VOICES ? SND_AL_MAX_VOICES : count);
  alClearError();
  al.voiceCount = 0;
  al.voicesInUse = 0;
  while (al.voiceCount < count) {
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
      break;
    }
    alVoice_t& voice = al.voices[al.voiceCount++];
    voice = alVoice_t{};
    voice.alSource = source;
    // -1 marks the voice as belonging to no entity; a plain zero would tie it to entity 0.
    voice.entity = -1;
    voice.channel = -1;
    voice.savedTimePos = -1.0f;
  }
  Com_PrintMessage("Allocated %d sources.\n", al.voiceCount);
}

// Undoes the start in reverse order of dependence: streams, sources, buffers, context, device. A
// second call returns at once because started is cleared at the end.
void releaseBackend() {
  if (!al.started) {
    return;
  }
  alEndAllStreams();
  // Voices are taken down directly and not through alVoiceKill, which returns early for reserved
  // ones and would leave their sources behind.
  for (int32_t v = 0; v < al.voiceCount; v++) {
    alVoice_t& voice = al.voices[v];
    if (voice.reserved) {
      Com_PrintDevMessage("^3WARNING: Source %d is locked\n", v);
    }
    if (voice.looping && alEntityValid(voice.entity)) {
      al.entities[voice.entity].hasVoice = 0;
    }
    alSourceStop(voice.alSource);
    // Detaching before the buffers are deleted below is required, as OpenAL refuses to delete a
    // buffer that a source still holds.
    alSourcei(voice.alSource, AL_BUFFER, 0);
    alDeleteSources(1, &voice.alSource);
    voice = alVoice_t{};
  }
  al.voiceCount = 0;
  al.voicesInUse = 0;
  if (al.registryReady) {
    for (int32_t i = 0; i < al.soundCount; i++) {
      alSound_t& sound = al.sounds[i];
      // Failed sounds share the default's buffer but aren't marked loaded, so that buffer is
      // deleted once, through the default sound's own entry.
      if (!sound.loaded) {
        continue;
      }
      alClearError();
      alDeleteBuffers(1, &sound.alBuffer);
      if (alGetError() != AL_NO_ERROR) {
        Com_PrintMessage("^1ERROR: Can't delete sound buffer for %s\n", sound.name);
      }
      sound.loaded = 0;
    }
    al.soundCount = 0;
    al.registryReady = 0;
  }
  // The buffer and source calls above need the current context. It is then released before being
  // destroyed, and the device is closed last because it can't be closed while it still has a
  // context.
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(al.context);
  alcCloseDevice(al.device);
  al.context = nullptr;
  al.device = nullptr;
  alStreamsReset();
  al.started = 0;
}

}  // namespace

// ---- Shared: errors and formats ----------------------------------------------------------------

alState_t& sndAl() { return al; }

void sndSetAlDevice(const sndAlDevice_t* device) { deviceCalls = device ? *device : defaultDevice; }

bool alEntityValid(int32_t entity) { return entity >= 0 && entity < SND_MAX_ENTITIES; }

const char* alErrorText(ALenum error) {
  switch (error) {
    case AL_INVALID_NAME:
      return "Invalid name";
    case AL_INVALID_ENUM:
      return "Invalid enumerator";
    case AL_INVALID_VALUE:
      return "Invalid value";
    case AL_INVALID_OPERATION:
      return "Invalid operation";
    case AL_OUT_OF_MEMORY:
      return "Out of memory";
    default:
      return "Unknown error";
  }
}

// OpenAL keeps an error until it is read. Calling this before an operation that is checked makes
// sure that the next alGetError speaks of that operation alone; anything older is printed here.
void alClearError() {
  const ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    Com_PrintMessage("^3WARNING: unhandled AL error: %s\n", alErrorText(error));
  }
}

// Width is in bytes per sample. Combinations other than 8-bit or 16-bit, mono or stereo, fall back
// to 16-bit mono.
ALenum alFormatFor(int32_t width, int32_t channels) {
  if (width == 1) {
    return channels == 1 ? AL_FORMAT_MONO8 : (channels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO16);
  }
  return width == 2 && channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

bool alFormatUsable(int32_t rate, int32_t width, int32_t channels) {
  return rate >= SND_MIN_RATE && rate <= SND_MAX_RATE && (width == 1 || width == 2) && (channels == 1 || channels == 2);
}

// Applied when a gain is sent to OpenAL, while the voice keeps the unmuted figure. Muting thus
// doesn't disturb the gain comparisons in alVoiceAlloc and alUpdateGain.
float alAudibleGain(float gain) { return al.muted->intValue != 0 ? 0.0f : gain; }

// ---- Shared: eviction and buffers --------------------------------------------------------------

bool alEvictOldest() {
  const int32_t time = now();
  // Sounds whose delete failed this time: they keep their buffer and are passed over.
  bool refused[SND_AL_SOUNDS] = {};
  for (;;) {
    int32_t oldest = -1;
    for (int32_t i = 0; i < al.soundCount; i++) {
      if (!refused[i] && evictable(i, time) &&
          (oldest < 0 || al.sounds[i].lastUseTime < al.sounds[oldest].lastUseTime)) {
        oldest = i;
      }
    }
    if (oldest < 0) {
      return false;
    }
    alSound_t& sound = al.sounds[oldest];
    alClearError();
    alDeleteBuffers(1, &sound.alBuffer);
    if (alGetError() != AL_NO_ERROR) {
      Com_PrintMessage("^1ERROR: Can't delete sound buffer for %s\n", sound.name);
      refused[oldest] = true;
      continue;
    }
    // The name and handle stay registered. With loaded cleared, alVoiceSetup loads the sound again
    // when it is next played.
    sound.alBuffer = 0;
    sound.loaded = 0;
    return true;
  }
}

bool alMakeBuffers(int32_t count, ALuint* names, const char* label) {
  alClearError();
  alGenBuffers(count, names);
  ALenum error = alGetError();
  // This error is treated as running out of buffers, so one is evicted before each new try. Other
  // errors wouldn't be helped by eviction and are reported instead.
  while (error == AL_INVALID_VALUE) {
    if (!alEvictOldest()) {
      Com_PrintMessage("^1ERROR: Out of audio buffers\n");
      return false;
    }
    alGenBuffers(count, names);
    error = alGetError();
  }
  if (error != AL_NO_ERROR) {
    Com_PrintMessage("^1ERROR: Can't create a sound buffer for %s - %s\n", label, alErrorText(error));
    return false;
  }
  return true;
}

// ---- Shared: voices ----------------------------------------------------------------------------

int32_t alVoiceAlloc(int32_t priority) {
  const int32_t time = now();
  int32_t weakest = -1;
  int32_t weakPriority = 999;
  int32_t weakTime = time;
  float weakGain = 1000.0f;
  int32_t weakLoops = 0;
  bool allPlaying = true;
  for (int32_t v = 0; v < al.voiceCount; v++) {
    const alVoice_t& voice = al.voices[v];
    // A stream's voice is its stream's until the stream ends: taking it would leave
    // the stream queueing onto a voice that plays something else.
    if (voice.reserved || voice.streaming) {
      continue;
    }
    if (!voice.inUse) {
      weakest = v;
      break;
    }
    if (voice.playing) {
      // A playing voice is cut off only for a strictly higher priority, so equals don't interrupt
      // each other. Among those, a playing loop is picked for its low priority alone, whereas a
      // one-shot can also be picked for being quieter or older than the choice so far.
      if (allPlaying && voice.priority < priority &&
          (voice.priority < weakPriority ||
           (!voice.looping && (voice.currentGain < weakGain || voice.lastUseTime < weakTime)))) {
        weakest = v;
        weakPriority = voice.priority;
        weakTime = voice.lastUseTime;
        weakGain = voice.currentGain;
      }
    } else {
      // Once a claimed but silent voice has been seen, later playing voices are no longer
      // considered. Silent ones aren't held to the requested priority, and many loops of the same
      // sound make such a voice a better choice.
      allPlaying = false;
      const int32_t loops = loopCountOf(voice.sound);
      if (weakest < 0 || loops > weakLoops || voice.priority < weakPriority || voice.lastUseTime < weakTime) {
        weakest = v;
        weakPriority = voice.priority;
        weakTime = voice.lastUseTime;
        weakLoops = loops;
      }
    }
  }
  if (weakest < 0) {
    return -1;
  }
  // The kill comes before the claim so that the count balances: with 96 voices in use, taking one
  // goes to 95 and back to 96, while a free voice takes 40 to 41.
  alVoiceKill(weakest);
  al.voices[weakest].inUse = 1;
  al.voicesInUse++;
  return weakest;
}

// Returns a voice to the pool and can be called on one that is already free. A reserved voice is
// left untouched, so its owner has to clear that flag first.
void alVoiceKill(int32_t index) {
  alVoice_t& voice = al.voices[index];
  if (voice.reserved) {
    return;
  }
  if (voice.looping) {
    // A loop still waiting for its first frame was never counted on its sound.
    bool counted = true;
    if (alEntityValid(voice.entity)) {
      alEntity_t& ent = al.entities[voice.entity];
      counted = !(ent.loopStartPending && ent.voiceIndex == index);
      ent.hasVoice = 0;
      ent.voiceIndex = -1;
      ent.loopThisFrame = 0;
      ent.loopStartPending = 0;
    }
    if (counted) {
      // Must come before the stop and the resets below: the handover reads the voice's playing
      // flag and sound, and may ask the source for its playing position, which is lost once it is
      // stopped.
      alHandOverLoopMaster(index, 1);
    }
    voice.looping = 0;
  }
  // Stopped whatever the flag says: OpenAL refuses to detach a playing source's buffer.
  alSourceStop(voice.alSource);
  voice.playing = 0;
  alSourcei(voice.alSource, AL_BUFFER, 0);
  voice.sound = 0;
  voice.lastUseTime = 0;
  voice.priority = 0;
  voice.entity = -1;
  voice.channel = -1;
  if (voice.inUse) {
    voice.inUse = 0;
    al.voicesInUse--;
  }
  voice.reserved = 0;
  voice.followsEntity = 0;
  voice.listenerRelative = 0;
  voice.streaming = 0;
}

// Gives an allocated voice its sound and its starting state. Flags and source properties are all
// rewritten, so callers set playing, followsEntity, the position and the like afterwards. The
// source isn't started here.
void alVoiceSetup(int32_t index, int32_t sound, int32_t priority, int32_t entity, int32_t channel,
                  int32_t relative) {
  alVoice_t& voice = al.voices[index];
  voice.lastUseTime = now();
  voice.sound = sound;
  voice.priority = priority;
  voice.entity = entity;
  voice.channel = channel;
  voice.playing = 0;
  voice.reserved = 0;
  voice.looping = 0;
  voice.followsEntity = 0;
  voice.streaming = 0;
  voice.baseGain = voice.currentGain = al.gain->floatValue * al.volume->floatValue;
  voice.listenerRelative = relative;
  // An index outside the registry attaches no buffer here. For a failed sound, alBuffer already
  // holds the default sound's buffer, so it needs no special case.
  if (soundIndexValid(sound)) {
    alSound_t& s = al.sounds[sound];
    if (s.name[0] != '\0') {
      if (!s.loaded && !s.useDefault) {
        loadBuffer(sound, true);
      }
      s.lastUseTime = now();
    }
    alSourcei(voice.alSource, AL_BUFFER, static_cast<ALint>(s.alBuffer));
  }
  const ALfloat zero[3] = {0.0f, 0.0f, 0.0f};
  alSourcef(voice.alSource, AL_PITCH, 1.0f);
  alSourcef(voice.alSource, AL_GAIN, alAudibleGain(voice.currentGain));
  alSourcefv(voice.alSource, AL_POSITION, zero);
  alSourcefv(voice.alSource, AL_VELOCITY, zero);
  alSourcei(voice.alSource, AL_LOOPING, AL_FALSE);
  alSourcef(voice.alSource, AL_REFERENCE_DISTANCE, al.minDistance->floatValue);
  setRelative(voice);
}

// Fades a voice out past the maximum distance. With the defaults 1024 and 512 and a base gain of
// 0.8, a source 1280 units away is 256 beyond, half the grace distance, and gets 0.4; from 1536 on
// it gets 0. OpenAL's own attenuation works on top of this.
void alUpdateGain(int32_t index, const vec3_t origin) {
  alVoice_t& voice = al.voices[index];
  float gain = voice.baseGain;
  if (!voice.listenerRelative) {
    const float beyond = std::sqrt(distanceSquared(origin, al.listenerOrigin)) - al.maxDistance->floatValue;
    if (beyond > 0.0f) {
      const float grace = al.graceDistance->floatValue;
      gain = beyond >= grace ? 0.0f : voice.baseGain * (1.0f - beyond / grace);
    }
  }
  // Spares OpenAL a call for voices whose gain hasn't changed, such as those within the maximum
  // distance.
  if (gain != voice.currentGain) {
    voice.currentGain = gain;
    alSourcef(voice.alSource, AL_GAIN, alAudibleGain(gain));
  }
}

// ---- Shared: loop masters ----------------------------------------------------------------------

void alRememberLoopTime(int32_t index, ALuint source) {
  alVoice_t& voice = al.voices[index];
  alClearError();
  alGetSourcef(source, AL_SEC_OFFSET, &voice.savedTimePos);
  const ALenum error = alGetError();
  if (error == AL_NO_ERROR) {
    voice.savedAtTime = now();
  } else if (error == AL_INVALID_ENUM) {
    voice.savedTimePos = -1.0f;
  } else {
    Com_PrintMessage("^3WARNING: Could not get time offset for alSource %d: %s\n", static_cast<int>(source),
                     alErrorText(error));
    voice.savedTimePos = -1.0f;
  }
}

// Called when a loop falls silent or, with killed set, ends. It corrects the sound's counts and
// then makes sure that a loop of that sound keeps the playing time, so that the loop can be
// resumed in step. The voice's sound and playing fields must still be intact.
void alHandOverLoopMaster(int32_t index, int32_t killed) {
  alVoice_t& voice = al.voices[index];
  if (!soundIndexValid(voice.sound)) {
    return;
  }
  alSound_t& sound = al.sounds[voice.sound];
  if (voice.playing && sound.loopsPlaying > 0) {
    sound.loopsPlaying--;
  }
  if (killed && sound.loopCount > 0) {
    sound.loopCount--;
  }
  if (sound.loopCount == 0) {
    sound.loopMaster = -1;
    return;
  }
  // An entity loop that merely falls silent keeps its own time and leaves the master as it is.
  if (voice.priority == VOICE_PRI_ENTITY && !killed && voice.playing) {
    alRememberLoopTime(index, voice.alSource);
    return;
  }
  if (sound.loopMaster != index) {
    return;
  }
  int32_t candidate = -1;
  // If the voice lives on and no other loop of the sound is playing, there is nobody better to
  // hold the time, so the search is skipped and the voice stays master.
  if (killed || sound.loopsPlaying > 0) {
    for (int32_t v = 0; v < al.voiceCount; v++) {
      const alVoice_t& other = al.voices[v];
      if (v == index || !other.inUse || !other.looping || other.priority != VOICE_PRI_AMBIENT ||
          other.sound != voice.sound) {
        continue;
      }
      // A playing loop knows its position from its own source, so it becomes master without any
      // time being copied. A silent one is remembered as second choice.
      if (other.playing) {
        sound.loopMaster = v;
        return;
      }
      if (candidate < 0) {
        candidate = v;
      }
    }
  }
  // No loop of this sound plays any more: the time travels with the master.
  int32_t carrier = index;
  if (candidate < 0) {
    if (killed) {
      sound.loopMaster = -1;
      return;
    }
  } else {
    carrier = candidate;
    sound.loopMaster = candidate;
  }
  // A playing voice is asked for its position now; a silent one has only its earlier saved time to
  // pass on, together with the clock reading that belongs to it.
  if (voice.playing) {
    alRememberLoopTime(carrier, voice.alSource);
  } else if (carrier != index) {
    al.voices[carrier].savedTimePos = voice.savedTimePos;
    al.voices[carrier].savedAtTime = voice.savedAtTime;
  }
}

// Where a resumed loop continues: its saved position moved on by the time it was
// silent, wrapped to the sound's length.
float alResumeOffset(int32_t sound, float savedTimePos, int32_t savedAtTime) {
  const double length = soundIndexValid(sound) ? soundSeconds(sound) : 0.0;
  if (length <= 0.0) {
    return 0.0f;
  }
  // Positions are in seconds and the clock is in milliseconds. For a 2.0 second sound saved at 1.5
  // and silent for 1200 ms, the sum is 2.7 and the loop continues at 0.7. With no known length it
  // begins at 0.
  const double elapsed = savedTimePos + static_cast<double>(now() - savedAtTime) / 1000.0;
  return static_cast<float>(std::fmod(elapsed, length));
}

// ---- Shared: start -----------------------------------------------------------------------------

bool sndAlStart(soundBackend_t* table) {
  if (table == nullptr) {
    return false;
  }
  al = alState_t{};
  alStreamsReset();
  registerCvars();
  const char* name = al.deviceName->text[0] != '\0' ? al.deviceName->text : nullptr;
  name = enumerateDevices(name);
  ALCdevice* device = deviceCalls.open(name);
  // The second try covers a configured device that has gone as well as a name substituted by
  // enumerateDevices. Without a name the default has already been tried.
  if (device == nullptr && name != nullptr) {
    Com_PrintMessage("Failed to open OpenAL device '%s', trying default.\n", name);
    device = deviceCalls.open(nullptr);
  }
  if (device == nullptr) {
    Com_PrintMessage("Failed to open OpenAL device.\n");
    return false;
  }
  ALCcontext* context = alcCreateContext(device, deviceCalls.contextAttributes());
  if (context == nullptr) {
    alcCloseDevice(device);
    Com_PrintMessage("Failed to create OpenAL context.\n");
    return false;
  }
  // The context must be current before the registry and the voices are set up, because both create
  // OpenAL objects.
  alcMakeContextCurrent(context);
  al.device = device;
  al.context = context;
  // No entity counts as the listener until placeListener names one. Left at zero, sounds of entity
  // 0 could be taken for the listener's own.
  al.listenerEntity = -1;
  for (alEntity_t& ent : al.entities) {
    ent.voiceIndex = -1;
  }
  if (!al.registryReady) {
    setupRegistry();
  }
  createVoices();
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alDopplerFactor(al.dopplerFactor->floatValue);
  alSpeedOfSound(al.dopplerSpeed->floatValue);
  al.started = 1;
  *table = soundBackend_t{
      .ReleaseBackend = releaseBackend,
      .StartSound = startSound,
      .StartLocalSound = startLocalSound,
      .StartBackgroundTrack = alStartBackgroundTrack,
      .HaltBackgroundTrack = alHaltBackgroundTrack,
      .QueueRawSamples = alQueueRawSamples,
      .SilenceAll = silenceAll,
      .ResetLoopingSounds = resetLoopingSounds,
      .AddLoopingSound = addLoopingSound,
      .AddRealLoopingSound = addRealLoopingSound,
      .EndLoopingSound = endLoopingSound,
      .PlaceListener = placeListener,
      .UpdateEntityPosition = updateEntityPosition,
      .FrameUpdate = alFrameUpdate,
      .SuspendSounds = silenceAll,
      .OpenRegistration = openRegistration,
      .RegisterSfx = registerSfx,
      .FlushSoundBuffer = doNothing,
      .PrintSoundInfo = printSoundInfo,
      .PrintSfxList = doNothing,
      .CaptureBegin = captureNothing,
      .CaptureAvailable = nothingCaptured,
      .CaptureRead = readNothingCaptured,
      .CaptureEnd = captureNothing,
      .SetMasterGain = setMasterGain,
  };
  return true;
}
