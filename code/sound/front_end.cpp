// The sound front end: the one bound back-end table and the S_ forwarders over it,
// the common sound cvars and commands, the choice of back end at start-up, the mute
// decision of each frame, the video hooks the mixer reads, and the sound-name check
// both back ends make.
// May call: the core (cvars, commands, printing, errors) and the starters of the
// OpenAL back end and the software mixer.
#include <cstddef>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "openal_internal.h"
#include "sound_internal.h"
#include "sound/sound.h"

namespace {

// Sound calls go through one table of function pointers held in `front`, which starts out filled
// with the do-nothing functions below. S_InitSoundSystem creates the cvars, links the codecs, adds
// the console commands and has a starter fill a local table, which replaces the null one only once
// it is complete. S_FrameUpdate settles the mute state before it passes the frame on.
// S_ShutdownSoundSystem lets the back end release itself and then puts the null table back, so
// forwarded calls made before start-up, after a failed start or after shutdown have no effect.
void nullVoid() {}
void nullStartSound(const float*, int32_t, int32_t, soundHandle_t) {}
void nullLocalSound(soundHandle_t, int32_t) {}
void nullTrack(const char*, const char*) {}
void nullRaw(int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, float, int32_t) {}
void nullInt(int32_t) {}
void nullLoop(int32_t, const float*, const float*, soundHandle_t) {}
void nullListener(int32_t, const float*, const vec3_t*, int32_t) {}
void nullPosition(int32_t, const float*) {}
// Returns 0, the default handle, which playCmd takes as nothing to play.
soundHandle_t nullRegister(const char*, int32_t) { return 0; }
int32_t nullAvailable() { return 0; }
// Leaves the caller's buffer as it was; nullAvailable has already reported 0 samples to fetch.
void nullCaptureRead(int32_t, int16_t*) {}
void nullGain(float) {}

// Bound while no back end runs, so the forwarders never test a slot.
constexpr soundBackend_t nullBackend = {
    .ReleaseBackend = nullVoid,
    .StartSound = nullStartSound,
    .StartLocalSound = nullLocalSound,
    .StartBackgroundTrack = nullTrack,
    .HaltBackgroundTrack = nullVoid,
    .QueueRawSamples = nullRaw,
    .SilenceAll = nullVoid,
    .ResetLoopingSounds = nullInt,
    .AddLoopingSound = nullLoop,
    .AddRealLoopingSound = nullLoop,
    .EndLoopingSound = nullInt,
    .PlaceListener = nullListener,
    .UpdateEntityPosition = nullPosition,
    .FrameUpdate = nullVoid,
    .SuspendSounds = nullVoid,
    .OpenRegistration = nullVoid,
    .RegisterSfx = nullRegister,
    .FlushSoundBuffer = nullVoid,
    .PrintSoundInfo = nullVoid,
    .PrintSfxList = nullVoid,
    .CaptureBegin = nullVoid,
    .CaptureAvailable = nullAvailable,
    .CaptureRead = nullCaptureRead,
    .CaptureEnd = nullVoid,
    .SetMasterGain = nullGain,
};

int32_t notRecording() { return 0; }
void writeNoAudio(const uint8_t*, int32_t) {}
// Stands in until hooks are installed, so a reader of sndVideo finds callable functions and is
// told that no recording runs.
constexpr soundVideoHooks_t nullVideo = {.isRecording = notRecording, .writeAudio = writeNoAudio};

// The table and the hooks are held by value, and the defaults make the record usable before
// S_InitSoundSystem has run. The cvar pointers stay null until then.
struct frontState_t {
  soundBackend_t backend = nullBackend;
  bool bound = false;  // a back end filled the table (commands act only then)
  // Kept apart from `bound`, because the commands are added before a back end starts and remain
  // when none does.
  bool commandsAdded = false;
  soundVideoHooks_t video = nullVideo;
  cvar_t* muted = nullptr;
  cvar_t* muteWhenMinimized = nullptr;
  cvar_t* muteWhenUnfocused = nullptr;
};

frontState_t front;

// Shutdown drops commands by this list, so it must name the same commands that registerCommands
// adds.
constexpr const char* commandNames[] = {"play", "music", "stopmusic", "s_list", "s_stop", "s_info"};

// The argument count includes the command itself: "play a b" counts 3, and the loop takes
// arguments 1 and 2. Without a back end it returns before the usage text.
void playCmd() {
  if (!front.bound) {
    return;
  }
  if (Cmd_ArgCount() < 2) {
    Com_PrintMessage("Usage: play <sound filename> [sound filename] [sound filename] ...\n");
    return;
  }
  for (int32_t i = 1; i < Cmd_ArgCount(); i++) {
    // A missing sound resolves to the default handle 0, which is not played.
    const soundHandle_t handle = front.backend.RegisterSfx(Cmd_ArgAt(i), 0);
    if (handle != 0) {
      front.backend.StartLocalSound(handle, 6);
    }
  }
}

// "music a" counts 2 and passes a null loop name; "music a b" counts 3 and passes both. Any other
// count prints the usage.
void musicCmd() {
  if (!front.bound) {
    return;
  }
  const int32_t count = Cmd_ArgCount();
  if (count == 2) {
    front.backend.StartBackgroundTrack(Cmd_ArgAt(1), nullptr);
  } else if (count == 3) {
    front.backend.StartBackgroundTrack(Cmd_ArgAt(1), Cmd_ArgAt(2));
  } else {
    Com_PrintMessage("Usage: music <musicfile> [loopfile]\n");
  }
}

// Needs no `bound` test: it prints nothing itself, and the null table's slot does nothing.
void stopMusicCmd() { front.backend.HaltBackgroundTrack(); }

void registerCommands() {
  Cmd_AddCommand("play", playCmd);
  Cmd_AddCommand("music", musicCmd);
  Cmd_AddCommand("stopmusic", stopMusicCmd);
  // The last three commands are the public forwarders themselves, so they reach whichever table is
  // bound when the command is typed.
  Cmd_AddCommand("s_list", S_PrintSfxList);
  Cmd_AddCommand("s_stop", S_SilenceAll);
  Cmd_AddCommand("s_info", S_PrintSoundInfo);
  front.commandsAdded = true;
}

// Views the table as a plain array of function pointers, so a slot added to soundBackend_t is
// checked without a change here. This holds only while the struct has nothing but function
// pointers as members; a data member of value zero would read as an unset slot.
bool everySlotSet(const soundBackend_t& table) {
  using slot_t = void (*)();
  slot_t slots[sizeof(soundBackend_t) / sizeof(slot_t)];
  std::memcpy(slots, &table, sizeof(slots));
  for (slot_t slot : slots) {
    if (slot == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Hands out a reference to the stored hooks, so a later S_SetVideoHooks shows through it.
const soundVideoHooks_t& sndVideo() { return front.video; }

// A null name is a fatal error, while an empty, overlong or '*' name only warns and gives false.
bool sndSoundNameUsable(const char* name) {
  if (name == nullptr) {
    Com_RaiseError(ERRKIND_FATAL, "Sound name is NULL");
  }
  if (name[0] == '\0') {
    Com_PrintMessage("^3WARNING: Sound name is empty\n");
    return false;
  }
  // The longest name accepted has SND_NAME_SIZE - 1 characters, which leaves room for the
  // terminator in a buffer of that size.
  if (std::strlen(name) >= SND_NAME_SIZE) {
    Com_PrintMessage("^3WARNING: Sound name is too long: %s\n", name);
    return false;
  }
  if (name[0] == '*') {
    Com_PrintMessage("^3WARNING: Tried to load player sound directly: %s\n", name);
    return false;
  }
  return true;
}

// Copies the hooks, so the caller's struct need not outlive the call; null restores the silent
// defaults.
void S_SetVideoHooks(const soundVideoHooks_t* hooks) { front.video = hooks ? *hooks : nullVideo; }

void S_InitSoundSystem() {
  Com_PrintMessage("------ Initializing Sound ------\n");
  Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
  Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
  front.muted = Cvar_Get("s_muted", "0", CVAR_ROM);
  Cvar_Get("s_doppler", "1", CVAR_ARCHIVE);
  Cvar_Get("s_backend", "", CVAR_ROM);
  front.muteWhenMinimized = Cvar_Get("s_muteWhenMinimized", "0", CVAR_ARCHIVE);
  front.muteWhenUnfocused = Cvar_Get("s_muteWhenUnfocused", "0", CVAR_ARCHIVE);
  const cvar_t* initSound = Cvar_Get("s_initsound", "1", 0);
  // Leaves before codecs, commands and back end, so the null table stays bound. The mute cvars
  // already exist by then, and S_FrameUpdate can read them.
  if (initSound->intValue == 0) {
    Com_PrintMessage("Sound disabled.\n");
    Com_PrintMessage("--------------------------------\n");
    return;
  }
  // Must come before a back end starts: with an empty codec list, loads and opens fail.
  S_RegisterCodecs();
  registerCommands();
  const cvar_t* useOpenAL = Cvar_Get("s_useOpenAL", "1", CVAR_ARCHIVE | CVAR_APPLY_ON_RESTART);
  // Starts with every slot null, so that everySlotSet can detect one the starter left out.
  soundBackend_t table = {};
  // OpenAL first; without a device it writes nothing into the table and the mixer runs.
  if (useOpenAL->intValue != 0 && sndAlStart(&table)) {
    Cvar_AssignString("s_backend", "OpenAL");
  } else {
    if (!sndBaseStart(&table)) {
      Com_PrintMessage("Sound initialization failed.\n");
      Com_PrintMessage("--------------------------------\n");
      // Commands and codecs stay registered here, with `bound` still false; S_ShutdownSoundSystem
      // removes them.
      return;
    }
    Cvar_AssignString("s_backend", "base");
  }
  if (!everySlotSet(table)) {
    Com_RaiseError(ERRKIND_FATAL, "Sound interface invalid");
  }
  // Until this copy, S_ calls made while a starter runs still reach the null table.
  front.backend = table;
  front.bound = true;
  front.backend.PrintSoundInfo();
  Com_PrintMessage("Sound initialization successful.\n");
  Com_PrintMessage("--------------------------------\n");
}

void S_ShutdownSoundSystem() {
  if (front.bound) {
    // Has to run before the table is overwritten, since the release function is reached through
    // it.
    front.backend.ReleaseBackend();
  }
  front.backend = nullBackend;
  front.bound = false;
  if (front.commandsAdded) {
    for (const char* name : commandNames) {
      Cmd_DropCommand(name);
    }
    front.commandsAdded = false;
  }
  // Also runs after a disabled or failed start; emptying an empty list changes nothing.
  S_ReleaseCodecs();
}

void S_FrameUpdate() {
  // Null until S_InitSoundSystem has run. The other two mute cvars are fetched in the same call,
  // so this one test covers all three.
  if (front.muted != nullptr) {
    // Each condition needs both its setting and its window state: with s_muteWhenMinimized 1 and
    // com_minimized 0 the sound stays on.
    const bool wantMute =
        (front.muteWhenMinimized->intValue != 0 && Cvar_ReadInteger("com_minimized") != 0) ||
        (front.muteWhenUnfocused->intValue != 0 && Cvar_ReadInteger("com_unfocused") != 0);
    // Only the number and the changed flag: the back ends read nothing else, and the
    // text keeps what the user set.
    if (front.muted->intValue != 0 && !wantMute) {
      front.muted->intValue = 0;
      front.muted->changed = 1;
    } else if (front.muted->intValue == 0 && wantMute) {
      front.muted->intValue = 1;
      front.muted->changed = 1;
    }
  }
  // Comes after the mute decision, so the back end sees a change in the same frame.
  front.backend.FrameUpdate();
}

void S_StartSound(const float* origin, int32_t entity, int32_t entityChannel, soundHandle_t sfx) {
  front.backend.StartSound(origin, entity, entityChannel, sfx);
}
void S_StartLocalSound(soundHandle_t sfx, int32_t channel) { front.backend.StartLocalSound(sfx, channel); }
void S_StartBackgroundTrack(const char* intro, const char* loop) { front.backend.StartBackgroundTrack(intro, loop); }
void S_HaltBackgroundTrack() { front.backend.HaltBackgroundTrack(); }
void S_QueueRawSamples(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                       const uint8_t* data, float volume, int32_t entity) {
  front.backend.QueueRawSamples(stream, samples, rate, width, channels, data, volume, entity);
}
void S_SilenceAll() { front.backend.SilenceAll(); }
void S_ResetLoopingSounds(int32_t killAll) { front.backend.ResetLoopingSounds(killAll); }
void S_AddLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx) {
  front.backend.AddLoopingSound(entity, origin, velocity, sfx);
}
void S_AddRealLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t sfx) {
  front.backend.AddRealLoopingSound(entity, origin, velocity, sfx);
}
void S_EndLoopingSound(int32_t entity) { front.backend.EndLoopingSound(entity); }
void S_PlaceListener(int32_t entity, const float* origin, const vec3_t axis[3], int32_t inWater) {
  front.backend.PlaceListener(entity, origin, axis, inWater);
}
void S_UpdateEntityPosition(int32_t entity, const float* origin) {
  front.backend.UpdateEntityPosition(entity, origin);
}
void S_SuspendSounds() { front.backend.SuspendSounds(); }
void S_FlushSoundBuffer() { front.backend.FlushSoundBuffer(); }
void S_OpenRegistration() { front.backend.OpenRegistration(); }
// Gives handle 0 while no back end is bound.
soundHandle_t S_RegisterSfx(const char* name, int32_t compressed) {
  return front.backend.RegisterSfx(name, compressed);
}
void S_PrintSoundInfo() { front.backend.PrintSoundInfo(); }
void S_PrintSfxList() { front.backend.PrintSfxList(); }
void S_CaptureBegin() { front.backend.CaptureBegin(); }
int32_t S_CaptureAvailable() { return front.backend.CaptureAvailable(); }
void S_CaptureRead(int32_t samples, int16_t* buffer) { front.backend.CaptureRead(samples, buffer); }
void S_CaptureEnd() { front.backend.CaptureEnd(); }
void S_SetMasterGain(float gain) { front.backend.SetMasterGain(gain); }
