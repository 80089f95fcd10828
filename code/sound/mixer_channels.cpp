// What the software mixer plays: one-shot channels with their duplicate and stealing
// rules, the listener and the stereo volume law, looping sounds merged per frame into
// loop channels, the raw sample streams, the background music, and the flush.
// May call: the core (cvars, printing, errors), the registry, the codec seam and the
// device lock.
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/kmath.h"
#include "core/kstring.h"
#include "sound_internal.h"

namespace {

// Turns requests from the game into shared mixer state that a later paint pass reads. One-shots
// take a slot in a fixed channel table, loops are noted per entity, and raw samples and music are
// resampled into rings indexed by absolute output frame. mixPlaceListener ties this together: it
// recomputes the one-shot volumes and merges the loops, so entity positions and loops must be set
// before it in a frame. Only the flush touches the output buffer itself, and it writes silence
// there.
mixState_t& mix() { return sndMix(); }

// Gate for the calls that start or feed sound. Ending or resetting loops, moving entities and
// stopping music work without it, so state can still be cleaned up while suspended.
bool playing() { return mix().started && !mix().suspended; }

// ---- Volumes ----------------------------------------------------------------------

void spatialVolumes(const float* origin, int32_t master, int32_t* left, int32_t* right) {
  const mixListener_t& listener = mix().listener;
  vec3_t v;
  K_SubtractVectors(origin, listener.origin, v);
  // Returns the distance and leaves v as a unit direction, which the pan below needs.
  float d = K_NormalizeVector(v);
  // Full volume up to 80 units, then a linear fall that reaches silence 1250 units further out, at
  // 1330. Example: 705 units straight ahead gives d = 625 * 0.0008 = 0.5; in stereo each side gets
  // 0.5 * 0.5 * 127, cut to 31.
  d -= 80.0f;
  d = (d < 0.0f ? 0.0f : d) * 0.0008f;
  vec3_t rotated;
  K_RotateByAxes(v, listener.axis, rotated);
  // Runs from -1 to 1 and raises the right side as it grows. At 0, straight ahead, each side gets
  // half, so even a close source reaches only 63 of 127 per side.
  const float dot = -rotated[1];
  float lscale = 1.0f;
  float rscale = 1.0f;
  // One output channel cannot pan, so both scales stay at 1 and only distance counts.
  if (sndOutput().channels != 1) {
    rscale = 0.5f * (1.0f + dot);
    lscale = 0.5f * (1.0f - dot);
    rscale = rscale < 0.0f ? 0.0f : rscale;
    lscale = lscale < 0.0f ? 0.0f : lscale;
  }
  // Past 1330 units the first factor is negative; the clamps at the end turn that into silence
  // instead of an inverted signal.
  const float rfactor = static_cast<float>((1.0 - static_cast<double>(d)) * static_cast<double>(rscale));
  const float lfactor = static_cast<float>((1.0 - static_cast<double>(d)) * static_cast<double>(lscale));
  *right = static_cast<int32_t>(rfactor * static_cast<float>(master));
  *left = static_cast<int32_t>(lfactor * static_cast<float>(master));
  *right = *right < 0 ? 0 : *right;
  *left = *left < 0 ? 0 : *left;
}

// ---- Channels -----------------------------------------------------------------------

mixChannel_t* takeFreeChannel() {
  // Free channels form a list of indices linked through nextFree, with -1 as its end.
  if (mix().freeChannel < 0) {
    return nullptr;
  }
  mixChannel_t* channel = &mix().channels[mix().freeChannel];
  mix().freeChannel = channel->nextFree;
  channel->nextFree = -1;
  // This stamp drives both the 50 ms duplicate test and the choice of the oldest channel to steal.
  channel->startTime = sndMilliseconds();
  return channel;
}

// The oldest channel that passes `eligible` and started before `oldest`.
template <typename Eligible>
mixChannel_t* oldestChannel(int32_t oldest, Eligible eligible) {
  mixChannel_t* found = nullptr;
  for (mixChannel_t& channel : mix().channels) {
    // The strict comparison means a channel started in the current millisecond is not found, and
    // of equally old ones the lowest index wins.
    if (eligible(channel) && channel.startTime < oldest) {
      oldest = channel.startTime;
      found = &channel;
    }
  }
  return found;
}

// Picks a busy channel to overwrite, in up to three passes: the oldest of the same entity, then
// the oldest of any entity but the listener, and last, only if channel 0 belongs to the listener,
// the oldest of all. The result was in use, so it is not on the free list and needs no unlinking.
// Null means nothing qualified.
mixChannel_t* stealChannel(int32_t entity, int32_t now) {
  const int32_t listener = mix().listener.entity;
  // Channel 7 is the game's announcer channel: never cut short.
  mixChannel_t* channel = oldestChannel(now, [&](const mixChannel_t& c) {
    return c.entity != listener && c.entity == entity && c.entityChannel != 7;
  });
  if (channel == nullptr) {
    channel = oldestChannel(now, [&](const mixChannel_t& c) { return c.entity != listener && c.entityChannel != 7; });
  }
  if (channel == nullptr && mix().channels[0].entity == listener) {
    channel = oldestChannel(now, [](const mixChannel_t&) { return true; });
  }
  if (channel != nullptr) {
    // Matches what takeFreeChannel does, so the caller gets a freshly stamped channel either way.
    channel->startTime = now;
  }
  return channel;
}

// Common path of both start calls, which have already checked the handle. With a null origin they
// have checked the entity too, as its position may be read here.
void startOneShot(const float* origin, int32_t entity, int32_t entityChannel, sfx_t* sfx, bool local) {
  sndEnsureLoaded(sfx);
  if (mix().show->intValue == 1) {
    Com_PrintMessage("%i : %s\n", mix().paintedTime, sfx->name);
  }
  const int32_t now = sndMilliseconds();
  const bool listenerEntity = entity == mix().listener.entity;
  const int32_t allowed = listenerEntity ? 8 : 4;
  bool fullVolume = local;
  if (!fullVolume && listenerEntity) {
    const float* at = origin ? origin : mix().entities[entity].position;
    vec3_t delta;
    K_SubtractVectors(at, mix().listener.origin, delta);
    // Compares squares to avoid a root: 2304 is 48 * 48, so the listener's own sounds within 48
    // units are not attenuated.
    fullVolume = K_VectorDot(delta, delta) <= 2304.0f;
  }
  int32_t running = 0;
  for (const mixChannel_t& channel : mix().channels) {
    if (channel.sfx == sfx && channel.entity == entity) {
      // The same sound on the same entity within 50 ms is dropped, so requests doubled in one
      // frame do not stack up in loudness.
      if (now - channel.startTime < 50) {
        return;
      }
      running++;
    }
  }
  // The new sound is not in the count yet. With 4 allowed, a fifth copy still starts because 4 > 4
  // is false, and a sixth is refused.
  if (running > allowed) {
    return;
  }
  sfx->lastUseTime = now;
  mixChannel_t* channel = takeFreeChannel();
  if (channel == nullptr) {
    channel = stealChannel(entity, now);
  }
  if (channel == nullptr) {
    Com_PrintMessage("dropping sound\n");
    return;
  }
  // A given origin pins the sound in place; without one, mixPlaceListener follows the entity's
  // current position.
  if (origin != nullptr) {
    K_CopyVector(origin, channel->position);
    channel->positionFixed = 1;
  } else {
    channel->positionFixed = 0;
  }
  // These levels hold until mixPlaceListener next runs and works out the real ones from
  // masterVolume.
  channel->masterVolume = 127;
  channel->leftVolume = 127;
  channel->rightVolume = 127;
  channel->entity = entity;
  channel->sfx = sfx;
  channel->entityChannel = entityChannel;
  // A marker, not a frame number: the paint pass replaces it with the frame where new sounds are
  // due.
  channel->firstSample = SND_START_NEXT_PASS;
  channel->noAttenuation = fullVolume ? 1 : 0;
  channel->useDoppler = 0;
}

void resetChannels() {
  std::memset(mix().channels, 0, sizeof(mix().channels));
  // Last in, first out: channel 95 is handed out first after a flush.
  mix().freeChannel = -1;
  for (int32_t i = 0; i < SND_MAX_CHANNELS; i++) {
    // Each channel links to the one before it, and channel 0 gets the -1 that ends the list.
    mix().channels[i].nextFree = mix().freeChannel;
    mix().freeChannel = i;
  }
  Com_PrintDevMessage("Channel memory manager started\n");
}

// ---- Loops --------------------------------------------------------------------------

bool entityInRange(const char* caller, int32_t entity) {
  if (entity < 0 || entity >= SND_MAX_ENTITIES) {
    Com_PrintMessage("^3%s: bad entitynum %i\n", caller, entity);
    return false;
  }
  return true;
}

// The loop's sound, loaded, or null (with the warning) when it cannot loop.
sfx_t* loopSound(const char* caller, soundHandle_t handle) {
  if (handle < 0 || handle >= mix().sfxCount) {
    Com_PrintMessage("^3%s: handle %i out of range\n", caller, handle);
    return nullptr;
  }
  sfx_t* sfx = &mix().sfx[handle];
  // Loading has to come before the length test, which judges what was loaded.
  sndEnsureLoaded(sfx);
  // A missing or empty file must not end the game: the loop is left out.
  if (sfx->frameCount == 0) {
    Com_PrintMessage("^3WARNING: %s has length 0\n", sfx->name);
    return nullptr;
  }
  return sfx;
}

// Gives loops that share a sound one loop channel with their volumes added, so many equal sources
// cost one channel to paint. Works from the listener last stored, hence its place at the end of
// mixPlaceListener.
void mergeLoopingSounds() {
  mixState_t& m = mix();
  m.loopCount = 0;
  const int32_t now = sndMilliseconds();
  // A new number makes the merge marks of earlier frames stale without clearing them.
  m.mergeCounter++;
  for (int32_t i = 0; i < SND_MAX_ENTITIES; i++) {
    entitySound_t& loop = m.entities[i];
    if (!loop.loopOn || loop.mergedInFrame == m.mergeCounter) {
      continue;
    }
    int32_t left = 0;
    int32_t right = 0;
    // Loops that must be added again every frame play at 127, lasting ones at 90.
    spatialVolumes(loop.position, loop.dropAtReset ? 127 : 90, &left, &right);
    loop.loopSfx->lastUseTime = now;
    for (int32_t j = i + 1; j < SND_MAX_ENTITIES; j++) {
      entitySound_t& other = m.entities[j];
      // A Doppler loop is not folded into an earlier one, since it needs its own pitch.
      if (!other.loopOn || other.useDoppler || other.loopSfx != loop.loopSfx) {
        continue;
      }
      other.mergedInFrame = m.mergeCounter;
      int32_t l = 0;
      int32_t r = 0;
      spatialVolumes(other.position, other.dropAtReset ? 127 : 90, &l, &r);
      left += l;
      right += r;
      other.loopSfx->lastUseTime = now;
    }
    // A group out of earshot takes no loop channel, leaving room for audible ones.
    if (left == 0 && right == 0) {
      continue;
    }
    mixChannel_t& channel = m.loops[m.loopCount];
    channel = mixChannel_t{};
    channel.masterVolume = 127;
    // The sum is capped only here, after the whole group is added: five loops at 63 make 315, held
    // to 255.
    channel.leftVolume = left > 255 ? 255 : left;
    channel.rightVolume = right > 255 ? 255 : right;
    channel.sfx = loop.loopSfx;
    channel.useDoppler = loop.useDoppler;
    channel.pitchScale = loop.pitchScale;
    channel.prevPitchScale = loop.prevPitchScale;
    channel.noAttenuation = 0;
    // With the table full, the remaining higher-numbered entities stay unheard until the next
    // merge.
    if (++m.loopCount == SND_MAX_LOOPS) {
      return;
    }
  }
}

// ---- Raw streams ---------------------------------------------------------------------

// Appends converted frames to a raw stream's ring; step 4 of queuing raw samples,
// shared with the music refill. Other widths and channel counts queue nothing.
void queueFrames(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                 const uint8_t* data, int32_t leftVol, int32_t rightVol) {
  mixState_t& m = mix();
  if (rate < SND_MIN_RATE || rate > SND_MAX_RATE || samples <= 0 || (width != 1 && width != 2) ||
      (channels != 1 && channels != 2)) {
    return;
  }
  // Source frames per output frame. 22050 into 44100 gives 0.5, so source frames 0, 0, 1, 1 are
  // written: the nearest earlier frame, with no interpolation.
  const float scale = static_cast<float>(rate) / static_cast<float>(sndOutput().rateHz);
  stereoSample_t* ring = m.raw[stream];
  // Lifts 8-bit samples to the 16-bit range: a peak of 127 becomes 32512.
  if (width == 1) {
    leftVol *= 256;
    rightVol *= 256;
  }
  for (int32_t i = 0;; i++) {
    const int32_t src = static_cast<int32_t>(static_cast<float>(i) * scale);
    if (src >= samples || src < 0) {
      break;
    }
    int32_t l;
    int32_t r;
    if (width == 2) {
      int16_t pair[2];
      // Copied bytewise because data may be unaligned. Mono fills only the first half of pair, so
      // the second must not be read then.
      std::memcpy(pair, data + static_cast<int64_t>(src) * channels * 2, static_cast<size_t>(channels) * 2);
      l = pair[0];
      r = channels == 2 ? pair[1] : pair[0];
    } else {
      const uint8_t* at = data + static_cast<int64_t>(src) * channels;
      // 8-bit samples are unsigned with silence at 128.
      l = at[0] - 128;
      r = channels == 2 ? at[1] - 128 : l;
    }
    // rawEnd is an absolute frame count that keeps growing; the mask turns it into a slot, which
    // needs a ring size that is a power of two.
    stereoSample_t& out = ring[m.rawEnd[stream] & (SND_RAW_RING - 1)];
    // Stored with 8 extra fraction bits, which the transfer to the output shifts away again.
    out.left = l * leftVol;
    out.right = r * rightVol;
    m.rawEnd[stream]++;
  }
}

// Reports only: it runs after the frames are written, and rawEnd is left alone.
void checkOverflow(int32_t stream) {
  if (mix().rawEnd[stream] > mix().soundTime + SND_RAW_RING) {
    Com_PrintDevMessage("S_Base_RawSamples: overflowed %i > %i\n", mix().rawEnd[stream], mix().soundTime);
  }
}

// A raw volume as an integer where 256 is unity; held to unity and above silence so
// that no product with a 16-bit sample can leave 32 bits.
int32_t rawVolume(float value) {
  // Written as a negation so that NaN also ends up as silence.
  if (!(value > 0.0f)) {
    return 0;
  }
  return value >= 256.0f ? 256 : static_cast<int32_t>(value);
}

// ---- Music --------------------------------------------------------------------------

soundStream_t* openMusic(const char* name) {
  // The caller owns the returned stream and must close it; a refused one is closed here.
  soundStream_t* stream = sndCodec().streamOpen(name);
  if (stream == nullptr) {
    Com_PrintMessage("^3WARNING: couldn't open music file %s\n", name);
    return nullptr;
  }
  const soundInfo_t& info = stream->info;
  // A stream the raw queue would take nothing of would be read and reopened for ever.
  if ((info.channels != 1 && info.channels != 2) || (info.width != 1 && info.width != 2) ||
      info.rate < SND_MIN_RATE || info.rate > SND_MAX_RATE) {
    Com_PrintMessage("^3WARNING: music file %s has a format the mixer cannot play\n", name);
    sndCodec().streamClose(stream);
    return nullptr;
  }
  // Only a warning: queueFrames converts the rate and doubles mono.
  if (info.channels != 2 || info.rate != 22050) {
    Com_PrintMessage("^3WARNING: music file %s is not 22k stereo\n", name);
  }
  return stream;
}

// Leaves rawEnd alone, so music already queued still plays out; mixStopMusic drops it as well.
void closeMusicStream() {
  if (mix().music != nullptr) {
    sndCodec().streamClose(mix().music);
    mix().music = nullptr;
  }
}

}  // namespace

// Held to 0 through 1, with NaN giving 0. It scales the raw streams and the music as well as the
// effects.
float mixEffectsVolume() {
  const float volume = sndMix().volume->floatValue;
  return volume > 1.0f ? 1.0f : (volume > 0.0f ? volume : 0.0f);
}

// A null sfx is what marks a channel idle. The channel must lie in the one-shot table, as its
// index comes from pointer subtraction, and must not be free already, or the list would link to
// itself.
void mixReleaseChannel(mixChannel_t* channel) {
  channel->sfx = nullptr;
  channel->nextFree = mix().freeChannel;
  mix().freeChannel = static_cast<int32_t>(channel - mix().channels);
}

void mixStartSound(const float* origin, int32_t entity, int32_t entityChannel, soundHandle_t handle) {
  if (!playing()) {
    return;
  }
  // A null origin means the entity's position gets looked up, so here the number must be a valid
  // index; the code below relies on the error not returning.
  if (origin == nullptr && (entity < 0 || entity >= SND_MAX_ENTITIES)) {
    Com_RaiseError(ERRKIND_DROP, "S_StartSound: bad entitynum %i", entity);
  }
  if (handle < 0 || handle >= mix().sfxCount) {
    Com_PrintMessage("^3S_StartSound: handle %i out of range\n", handle);
    return;
  }
  // An origin with an entity number out of range still plays at the origin; the
  // entity is then only a name for the duplicate rules.
  startOneShot(origin, entity, entityChannel, &mix().sfx[handle], false);
}

// Plays on the listener's entity without attenuation, so mixPlaceListener keeps both sides at the
// master volume.
void mixStartLocalSound(soundHandle_t handle, int32_t channel) {
  if (!playing()) {
    return;
  }
  if (handle < 0 || handle >= mix().sfxCount) {
    Com_PrintMessage("^3S_StartLocalSound: handle %i out of range\n", handle);
    return;
  }
  const int32_t entity = mix().listener.entity;
  if (entity < 0 || entity >= SND_MAX_ENTITIES) {
    Com_RaiseError(ERRKIND_DROP, "S_StartSound: bad entitynum %i", entity);
  }
  startOneShot(nullptr, entity, channel, &mix().sfx[handle], true);
}

void mixPlaceListener(int32_t entity, const float* origin, const vec3_t axis[3], int32_t /*inWater*/) {
  if (!playing()) {
    return;
  }
  mixListener_t& listener = mix().listener;
  // The listener is stored before any volume is computed, because spatialVolumes reads it from the
  // shared state.
  listener.entity = entity;
  K_CopyVector(origin, listener.origin);
  K_CopyAxes(axis, listener.axis);
  for (mixChannel_t& channel : mix().channels) {
    if (channel.sfx == nullptr) {
      continue;
    }
    if (channel.noAttenuation) {
      channel.leftVolume = channel.rightVolume = channel.masterVolume;
      continue;
    }
    // An entity outside the table has no position of its own: it plays where it started.
    const bool entityKnown = channel.entity >= 0 && channel.entity < SND_MAX_ENTITIES;
    const float* at =
        channel.positionFixed || !entityKnown ? channel.position : mix().entities[channel.entity].position;
    // Starts from masterVolume each time, so attenuation does not build up from frame to frame.
    spatialVolumes(at, channel.masterVolume, &channel.leftVolume, &channel.rightVolume);
  }
  mergeLoopingSounds();
}

void mixUpdateEntityPosition(int32_t entity, const float* origin) {
  if (entity < 0 || entity >= SND_MAX_ENTITIES) {
    Com_RaiseError(ERRKIND_DROP, "S_UpdateEntityPosition: bad entitynum %i", entity);
  }
  K_CopyVector(origin, mix().entities[entity].position);
}

// Holds a loop for one frame: dropAtReset makes the next mixResetLoopingSounds remove it unless it
// is added again.
void mixAddLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t handle) {
  if (!playing() || !entityInRange("S_AddLoopingSound", entity)) {
    return;
  }
  sfx_t* sfx = loopSound("S_AddLoopingSound", handle);
  if (sfx == nullptr) {
    return;
  }
  // One slot per entity, so a second loop on the same entity replaces the first.
  entitySound_t& loop = mix().entities[entity];
  K_CopyVector(origin, loop.position);
  K_CopyVector(velocity, loop.velocity);
  loop.loopSfx = sfx;
  loop.loopOn = 1;
  loop.dropAtReset = 1;
  loop.useDoppler = 0;
  loop.pitchScale = 1.0f;
  loop.prevPitchScale = 1.0f;
  if (mix().doppler->intValue != 0 && K_VectorDot(velocity, velocity) > 0.0f) {
    const int32_t listener = mix().listener.entity;
    const float* hearer =
        listener >= 0 && listener < SND_MAX_ENTITIES ? mix().entities[listener].position : mix().listener.origin;
    vec3_t delta;
    K_SubtractVectors(hearer, loop.position, delta);
    // a is the squared distance now, b the one after moving by velocity. Example: 100 units away
    // and receding by 1500 gives a = 10000, b = 2560000 and a scale of 2.56.
    const float a = K_VectorDot(delta, delta);
    vec3_t ahead;
    K_AddVectors(loop.position, velocity, ahead);
    K_SubtractVectors(hearer, ahead, delta);
    const float b = K_VectorDot(delta, delta);
    loop.useDoppler = 1;
    // A listener exactly at the loop gives a = 0: no pitch can be told, so no Doppler.
    loop.pitchScale = a > 0.0f ? b / (a * 100.0f) : 1.0f;
    // Only a raised pitch is played, which takes b above 100 * a; otherwise the plain mixing path
    // is used and the scale is ignored.
    if (loop.pitchScale <= 1.0f) {
      loop.useDoppler = 0;
    } else if (loop.pitchScale > 50.0f) {
      loop.pitchScale = 50.0f;
    }
  }
}

// Adds a loop that outlasts the per-frame reset, until mixEndLoopingSound or a reset with killAll.
// It has no Doppler, so the pitch fields are left unset.
void mixAddRealLoopingSound(int32_t entity, const float* origin, const float* velocity, soundHandle_t handle) {
  if (!playing() || !entityInRange("S_AddRealLoopingSound", entity)) {
    return;
  }
  sfx_t* sfx = loopSound("S_AddRealLoopingSound", handle);
  if (sfx == nullptr) {
    return;
  }
  entitySound_t& loop = mix().entities[entity];
  K_CopyVector(origin, loop.position);
  K_CopyVector(velocity, loop.velocity);
  loop.loopSfx = sfx;
  loop.loopOn = 1;
  loop.dropAtReset = 0;
  loop.useDoppler = 0;
}

void mixEndLoopingSound(int32_t entity) {
  if (!entityInRange("S_EndLoopingSound", entity)) {
    return;
  }
  // A loop channel already merged from this entity stays until the loop channels are next rebuilt
  // or emptied.
  mix().entities[entity].loopOn = 0;
  mix().entities[entity].dropAtReset = 0;
}

void mixResetLoopingSounds(int32_t killAll) {
  for (entitySound_t& loop : mix().entities) {
    if (killAll || loop.dropAtReset == 1 || (loop.loopSfx != nullptr && loop.loopSfx->frameCount == 0)) {
      loop.loopOn = 0;
      loop.dropAtReset = 0;
    }
  }
  // Empties the painter's list too, so no loop is painted until the next merge.
  mix().loopCount = 0;
}

void mixRawSamples(int32_t stream, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                   const uint8_t* data, float volume, int32_t entity) {
  // The unsigned cast turns a negative stream number into a huge one, so one test covers both
  // ends.
  if (!playing() || static_cast<uint32_t>(stream) >= SND_RAW_STREAMS || data == nullptr) {
    return;
  }
  mixState_t& m = mix();
  int32_t leftVol = 0;
  int32_t rightVol = 0;
  // Muting leaves both volumes at 0 but still queues the frames, so the stream keeps its timing.
  if (m.muted->intValue == 0) {
    const float effects = mixEffectsVolume();
    if (entity >= 0 && entity < SND_MAX_ENTITIES) {
      int32_t l = 0;
      int32_t r = 0;
      spatialVolumes(m.entities[entity].position, 256, &l, &r);
      leftVol = rawVolume(volume * static_cast<float>(l) * effects);
      rightVol = rawVolume(volume * static_cast<float>(r) * effects);
    } else {
      // Without a valid entity the stream plays centred and unattenuated: volume 1 with effects at
      // 0.8 gives 204.8, cut to 204.
      leftVol = rightVol = rawVolume(volume * 256.0f * effects);
    }
  }
  // A stream that ran dry restarts at the present; otherwise its new frames would land in time
  // already played.
  if (m.rawEnd[stream] < m.soundTime) {
    Com_PrintDevMessage("S_Base_RawSamples: resetting minimum: %i < %i\n", m.rawEnd[stream], m.soundTime);
    m.rawEnd[stream] = m.soundTime;
  }
  queueFrames(stream, samples, rate, width, channels, data, leftVol, rightVol);
  checkOverflow(stream);
}

void mixStopMusic() {
  closeMusicStream();
  // Moving the end back to 0 discards the music already queued in stream 0.
  mix().rawEnd[0] = 0;
}

void mixStartBackgroundTrack(const char* intro, const char* loop) {
  if (intro == nullptr) {
    intro = "";
  }
  // Without a loop track the intro repeats.
  if (loop == nullptr || loop[0] == '\0') {
    loop = intro;
  }
  Com_PrintDevMessage("S_StartBackgroundTrack( %s, %s )\n", intro, loop);
  if (intro[0] == '\0') {
    mixStopMusic();
    return;
  }
  K_strncpyz(mix().musicLoop, loop, SND_NAME_SIZE);
  // Closes without emptying the queue, so the old track's queued frames lead into the new one.
  closeMusicStream();
  mix().music = openMusic(intro);
  mix().musicReadSinceOpen = 0;
  mix().musicFromLoop = 0;
}

void mixHaltBackgroundTrack() { mixStopMusic(); }

// Reads until stream 0 is a full ring ahead of the sound time, switching to the loop file at the
// end of a track.
void mixRefillMusicStream() {
  mixState_t& m = mix();
  // At zero music volume nothing is read, so the track holds its place, whereas muting reads on
  // and queues silence.
  if (m.music == nullptr || m.musicVolume->floatValue <= 0.0f) {
    return;
  }
  if (m.rawEnd[0] < m.soundTime) {
    m.rawEnd[0] = m.soundTime;
  }
  const int32_t volume = m.muted->intValue ? 0 : rawVolume(m.musicVolume->floatValue * 256.0f * mixEffectsVolume());
  uint8_t buffer[30000];
  while (m.rawEnd[0] <= m.soundTime + SND_RAW_RING - 1) {
    const soundInfo_t& info = m.music->info;
    const int32_t frameBytes = info.width * info.channels;
    // 64-bit: ring frames times a stream rate of up to 192000 leaves 32 bits.
    int64_t frames = static_cast<int64_t>(SND_RAW_RING - (m.rawEnd[0] - m.soundTime)) * info.rate /
                     sndOutput().rateHz;
    // The free space is converted to stream frames: 1000 output frames at 44100 need 500 at 22050.
    // A single free frame rounds down to 0, which counts as full and ends the loop.
    if (frames <= 0) {
      return;
    }
    if (frames * frameBytes > static_cast<int64_t>(sizeof(buffer))) {
      // Rounds down to whole frames: 7500 for 16-bit stereo.
      frames = static_cast<int64_t>(sizeof(buffer)) / frameBytes;
    }
    const int32_t wanted = static_cast<int32_t>(frames * frameBytes);
    int32_t got = sndCodec().streamRead(m.music, wanted, buffer);
    got = got < 0 ? 0 : (got > wanted ? wanted : got);
    // A partial frame at the tail is dropped, and less than one whole frame counts as the end of
    // the track.
    const int32_t gotFrames = got / frameBytes;
    if (gotFrames > 0) {
      m.musicReadSinceOpen = 1;
      queueFrames(0, gotFrames, info.rate, info.width, info.channels, buffer, volume, volume);
      checkOverflow(0);
      continue;
    }
    // End of the track: the loop file, unless the loop file itself just opened and
    // gave nothing (an empty loop would be reopened for ever within this frame).
    if (m.musicLoop[0] == '\0' || (m.musicFromLoop && !m.musicReadSinceOpen)) {
      mixStopMusic();
      return;
    }
    closeMusicStream();
    m.music = openMusic(m.musicLoop);
    m.musicReadSinceOpen = 0;
    m.musicFromLoop = 1;
    if (m.music == nullptr) {
      m.rawEnd[0] = 0;
      return;
    }
  }
}

// Tests only started, so it also works while suspended.
void mixSilenceAll() {
  if (mix().started) {
    mixStopMusic();
    mixFlushSoundBuffer();
  }
}

// Forgets loops, entity positions, one-shots and queued raw frames, then blanks the output. An
// open music stream stays open and is read on at the next refill.
void mixFlushSoundBuffer() {
  mixState_t& m = mix();
  if (!m.started) {
    return;
  }
  std::memset(m.entities, 0, sizeof(m.entities));
  std::memset(m.loops, 0, sizeof(m.loops));
  m.loopCount = 0;
  resetChannels();
  std::memset(m.rawEnd, 0, sizeof(m.rawEnd));
  // The frames painted ahead go with the buffer: the next pass paints from its due frame.
  std::memset(m.rawPaintedEnd, 0, sizeof(m.rawPaintedEnd));
  m.paintedTime = 0;
  mixOutput_t& out = sndOutput();
  // The device lock is held while the output memory is written.
  sndDevice().lockForMixing();
  if (out.buffer != nullptr) {
    // samples counts single values, not frames: 32768 of 16 bits make 65536 bytes. Unsigned 8-bit
    // output is silent at 0x80, the wider formats at 0.
    const int32_t bytes = out.samples * (out.bitsPerSample / 8);
    std::memset(out.buffer, out.bitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(bytes));
  }
  sndDevice().unlockAfterMixing();
}
