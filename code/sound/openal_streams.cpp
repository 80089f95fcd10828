// The OpenAL back end's fed sound and its frame: the 129 raw streams on buffer
// queues, the background music with its intro and loop on four buffers, and the
// per-frame update of voices, loops, streams, music and the OpenAL settings.
// May call: the core (cvars, printing), the codec seam, OpenAL, and the voice and
// buffer operations of openal_device.cpp.
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "openal_internal.h"
#include "sound_internal.h"

namespace {

// Feeds OpenAL sources piece by piece from buffer queues and does the per-frame upkeep of the
// voices. The functions share the one state record returned here, in which a stream or the music
// without a voice holds index -1; alStreamsReset must set those marks before the rest runs. Raw
// sound is pushed: alQueueRawSamples puts a packet on its stream's source, and updateStreams takes
// the played buffers off again. Music is pulled: updateMusic has fillMusicBuffer decode more into
// each finished buffer and queues it again. alFrameUpdate drives both and clears the cvar changed
// flags only after the voice pass has read them.
alState_t& st() { return sndAl(); }

// ---- Raw streams ------------------------------------------------------------------------

void freeStreamVoice(int32_t index) {
  alStream_t& stream = st().streams[index];
  if (stream.voice < 0) {
    return;
  }
  // OpenAL refuses to detach the queue of a playing source.
  alSourceStop(stream.source);
  // Setting buffer 0 empties the whole queue. It must come before the delete below, because OpenAL
  // will not delete a buffer that is still attached to a source.
  alSourcei(stream.source, AL_BUFFER, 0);
  if (stream.bufferCount > 0) {
    alDeleteBuffers(stream.bufferCount, stream.buffers);
    stream.bufferCount = 0;
  }
  alVoice_t& voice = st().voices[stream.voice];
  // updateVoices skips reserved voices and does not end stopped streaming ones, so neither mark
  // may outlive the stream.
  voice.reserved = 0;
  voice.streaming = 0;
  alVoiceKill(stream.voice);
  stream.source = 0;
  stream.voice = -1;
  stream.nextBuffer = 0;
}

// Clears playing as well, which freeStreamVoice leaves alone. A stale 1 would make
// alQueueRawSamples skip alSourcePlay for the first packet of the stream's next use.
void endStream(int32_t index) {
  alStream_t& stream = st().streams[index];
  stream.playing = 0;
  if (stream.voice >= 0) {
    alSourceStop(stream.source);
  }
  freeStreamVoice(index);
}

// A voice for a stream that has none; false (with the error printed) when none is free.
bool giveStreamVoice(int32_t index, int32_t entity) {
  alState_t& al = st();
  int32_t v = -1;
  // An entity's stream is left unreserved, so updateVoices moves it with the entity and sets its
  // gain each frame. A stream without an entity is reserved, which keeps updateVoices away from
  // it, and is pinned to the listener below. The choice is made once, when the voice is given, and
  // holds until the voice is freed.
  if (entity >= 0) {
    v = alVoiceAlloc(VOICE_PRI_ENTITY);
    if (v >= 0) {
      alVoiceSetup(v, -1, VOICE_PRI_ENTITY, entity, 0, 0);
      al.voices[v].followsEntity = 1;
    }
  } else {
    v = alVoiceAlloc(VOICE_PRI_STREAM);
    if (v >= 0) {
      alVoice_t& voice = al.voices[v];
      voice.reserved = 1;
      // Unmuting sets every voice to its current gain: this one gets its own with
      // the next packet instead.
      voice.currentGain = 0.0f;
      const ALfloat zero[3] = {0.0f, 0.0f, 0.0f};
      alSourcei(voice.alSource, AL_BUFFER, 0);
      alSourcei(voice.alSource, AL_LOOPING, AL_FALSE);
      alSourcefv(voice.alSource, AL_POSITION, zero);
      alSourcefv(voice.alSource, AL_VELOCITY, zero);
      alSourcefv(voice.alSource, AL_DIRECTION, zero);
      // Position zero relative to the listener with no rolloff means distance never weakens the
      // sound.
      alSourcef(voice.alSource, AL_ROLLOFF_FACTOR, 0.0f);
      alSourcei(voice.alSource, AL_SOURCE_RELATIVE, AL_TRUE);
    }
  }
  if (v < 0) {
    Com_PrintMessage("^1ERROR: Can't allocate streaming streamSource\n");
    return false;
  }
  // Marked as the stream's, so that no other sound takes it while the stream lives.
  al.voices[v].streaming = 1;
  alStream_t& stream = al.streams[index];
  stream.voice = v;
  stream.source = al.voices[v].alSource;
  // The ring starts empty and grows by one buffer in streamBuffer whenever a packet finds all of
  // them queued.
  stream.bufferCount = 0;
  stream.nextBuffer = 0;
  return true;
}

// The buffer the next packet goes into: a free one of the stream's ring, or a new
// one when all are queued (the ring then restarts at its oldest); 0 when none.
ALuint streamBuffer(alStream_t& stream, ALint queued) {
  // OpenAL releases buffers in the order they were queued, so if fewer are queued than the ring
  // holds, the one at nextBuffer, the oldest, is free. This depends on updateStreams having
  // unqueued the played ones, since played buffers still count as queued until then.
  if (queued < stream.bufferCount) {
    const ALuint buffer = stream.buffers[stream.nextBuffer];
    stream.nextBuffer = (stream.nextBuffer + 1) % stream.bufferCount;
    return buffer;
  }
  ALuint fresh = 0;
  if (stream.bufferCount >= SND_AL_STREAM_BUFFERS || !alMakeBuffers(1, &fresh, "stream")) {
    return 0;
  }
  // Unrolls the ring so the oldest buffer lands at index 0 and the new one goes last. With three
  // buffers and nextBuffer 1 the order 1, 2, 0 is written back as 0, 1, 2, the new buffer becomes
  // index 3, and nextBuffer 0 again names the oldest. Appending without this would break the match
  // between ring order and queue order.
  ALuint ordered[SND_AL_STREAM_BUFFERS];
  for (int32_t i = 0; i < stream.bufferCount; i++) {
    ordered[i] = stream.buffers[(stream.nextBuffer + i) % stream.bufferCount];
  }
  std::memcpy(stream.buffers, ordered, sizeof(ALuint) * static_cast<size_t>(stream.bufferCount));
  stream.buffers[stream.bufferCount++] = fresh;
  stream.nextBuffer = 0;
  return fresh;
}

// ---- Music -------------------------------------------------------------------------------

// A music stream the buffers can take as it comes, or null (the stream closed).
soundStream_t* openMusicStream(const char* name) {
  // The caller owns the returned stream and must close it. A format OpenAL cannot take is refused
  // here, so fillMusicBuffer can pass on the stream's rate, width and channels without checking
  // them.
  soundStream_t* stream = sndCodec().streamOpen(name);
  if (stream != nullptr && !alFormatUsable(stream->info.rate, stream->info.width, stream->info.channels)) {
    Com_PrintMessage("^3WARNING: Music file %s has an unsupported format\n", name);
    sndCodec().streamClose(stream);
    return nullptr;
  }
  return stream;
}

void closeMusicStreams() {
  alMusic_t& music = st().music;
  if (music.intro != nullptr) {
    sndCodec().streamClose(music.intro);
    music.intro = nullptr;
  }
  if (music.loop != nullptr) {
    sndCodec().streamClose(music.loop);
    music.loop = nullptr;
  }
}

// Gives back the voice only. Its queue must already be detached, or never filled, as in the early
// exits of alStartBackgroundTrack.
void freeMusicVoice() {
  alMusic_t& music = st().music;
  if (music.voice < 0) {
    return;
  }
  st().voices[music.voice].reserved = 0;
  alVoiceKill(music.voice);
  music.voice = -1;
  music.source = 0;
}

// Decodes the next piece of music into one unqueued buffer: from the intro while it is open, then
// from the loop. It may end in alStopMusic, which deletes this very buffer, so callers must test
// music.voice before they use the buffer again.
void fillMusicBuffer(ALuint buffer) {
  alMusic_t& music = st().music;
  const sndCodecCalls_t& codec = sndCodec();
  alClearError();
  // Points at the slot rather than the stream, so that closing the stream can also clear the slot
  // and the next call moves on to the loop.
  soundStream_t** from = music.intro != nullptr ? &music.intro : &music.loop;
  if (*from == nullptr) {
    return;
  }
  int32_t got = codec.streamRead(*from, SND_AL_MUSIC_BYTES, music.decode);
  // The source has run out. A finished intro hands over to the loop stream opened at the start; a
  // finished loop is closed and opened again by name, which is how the music repeats. If neither
  // yields a stream, the music stops.
  if (got <= 0) {
    const bool wasIntro = from == &music.intro;
    codec.streamClose(*from);
    *from = nullptr;
    if (wasIntro) {
      from = &music.loop;
    } else {
      music.loop = openMusicStream(music.loopName);
    }
    if (*from == nullptr) {
      alStopMusic();
      return;
    }
    // Once more only: a loop file with nothing in it plays silence, never spins.
    got = codec.streamRead(*from, SND_AL_MUSIC_BYTES, music.decode);
  }
  const soundInfo_t& info = (*from)->info;
  const ALenum format = alFormatFor(info.width, info.channels);
  const int32_t frame = info.width * info.channels;
  got = got > SND_AL_MUSIC_BYTES ? SND_AL_MUSIC_BYTES : got;
  // Cuts the data to whole frames, as OpenAL rejects a size that splits one. For 16-bit stereo a
  // frame is 4 bytes, so 4098 bytes become 4096.
  got = got > 0 ? got - got % frame : 0;
  if (got <= 0) {
    static const int16_t silence = 0;
    alBufferData(buffer, AL_FORMAT_MONO16, &silence, 2, 22050);
  } else {
    alBufferData(buffer, format, music.decode, got, info.rate);
  }
  const ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    alStopMusic();
    Com_PrintMessage("^1ERROR: while buffering data for music stream - %s\n", alErrorText(error));
  }
}

// Music follows the overall gain and its own volume cvar, not the volume cvar that the other
// sounds use.
float musicGain() { return alAudibleGain(st().gain->floatValue * st().musicVolume->floatValue); }

// ---- Frame update --------------------------------------------------------------------------

void setSecOffset(ALuint source, int32_t sound, float savedTimePos, int32_t savedAtTime) {
  alSourcef(source, AL_SEC_OFFSET, alResumeOffset(sound, savedTimePos, savedAtTime));
}

// A loop its entity kept this frame: started, re-aimed, faded, paused or resumed.
void updateKeptLoop(int32_t index) {
  alState_t& al = st();
  alVoice_t& voice = al.voices[index];
  alEntity_t& ent = al.entities[voice.entity];
  // The entity now asks for a different sound than the one this voice carries. The old one is
  // stopped and its buffer detached, and the pending mark makes the block below set the voice up
  // again in the same frame.
  if (!ent.loopStartPending && voice.sound != ent.loopSound) {
    alHandOverLoopMaster(index, 1);
    voice.playing = 0;
    alSourceStop(voice.alSource);
    alSourcei(voice.alSource, AL_BUFFER, 0);
    ent.loopStartPending = 1;
  }
  if (ent.loopStartPending) {
    alVoiceSetup(index, ent.loopSound, ent.loopPriority, voice.entity, -1, voice.listenerRelative);
    voice.looping = 1;
    al.sounds[voice.sound].loopCount++;
    ent.loopStartPending = 0;
    // The set-up centred the source; the loop plays where its entity put it.
    if (!voice.listenerRelative) {
      alSourcefv(voice.alSource, AL_POSITION, voice.loopOrigin);
    }
  }
  alSound_t& sound = al.sounds[voice.sound];
  alUpdateGain(index, voice.loopOrigin);
  // An inaudible loop does not keep its source running. The voice stays allocated and is started
  // again below once its gain rises.
  if (voice.currentGain == 0.0f) {
    if (voice.playing) {
      alHandOverLoopMaster(index, 0);
      alSourceStop(voice.alSource);
      voice.playing = 0;
    } else if (sound.loopsPlaying == 0 && sound.loopMaster < 0) {
      sound.loopMaster = index;
    }
    return;
  }
  if (!voice.playing) {
    alSourcei(voice.alSource, AL_LOOPING, AL_TRUE);
    voice.playing = 1;
    alSourcePlay(voice.alSource);
    if (voice.priority == VOICE_PRI_AMBIENT) {
      const int32_t master = sound.loopMaster;
      // Needs a master other than this voice and a copy that is really playing. Otherwise this
      // voice becomes the master itself, after picking up the position the previous master saved,
      // if there is one; a negative savedTimePos means none.
      if (sound.loopsPlaying > 0 && master >= 0 && master != index) {
        // Ambient copies of one sound play in step with the one already playing.
        alClearError();
        ALint offset = 0;
        alGetSourcei(al.voices[master].alSource, AL_SAMPLE_OFFSET, &offset);
        const ALenum error = alGetError();
        // An AL_INVALID_ENUM means the implementation does not know the query. The copy then plays
        // unsynchronised, without a warning every time.
        if (error == AL_NO_ERROR) {
          alSourcei(voice.alSource, AL_SAMPLE_OFFSET, offset);
        } else if (error != AL_INVALID_ENUM) {
          Com_PrintMessage("^3WARNING: Cannot get sample offset from source %d: %s\n",
                           static_cast<int>(al.voices[master].alSource), alErrorText(error));
        }
      } else {
        if (sound.loopCount > 0 && master >= 0 && al.voices[master].savedTimePos >= 0.0f) {
          setSecOffset(voice.alSource, voice.sound, al.voices[master].savedTimePos, al.voices[master].savedAtTime);
        }
        sound.loopMaster = index;
      }
    } else if (voice.savedTimePos >= 0.0f) {
      setSecOffset(voice.alSource, voice.sound, voice.savedTimePos, voice.savedAtTime);
    }
    // Counted after the test above, which must see only the other copies.
    sound.loopsPlaying++;
  }
  if (voice.listenerRelative) {
    alSourcei(voice.alSource, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(voice.alSource, AL_ROLLOFF_FACTOR, 0.0f);
  } else {
    alSourcei(voice.alSource, AL_SOURCE_RELATIVE, AL_FALSE);
    alSourcef(voice.alSource, AL_ROLLOFF_FACTOR, al.rolloff->floatValue);
  }
}

void updateVoices() {
  alState_t& al = st();
  const bool gainChanged = al.gain->changed || al.volume->changed;
  for (int32_t v = 0; v < al.voiceCount; v++) {
    alVoice_t& voice = al.voices[v];
    // Reserved voices are the music and the streams without an entity; updateMusic and
    // alQueueRawSamples set their gain instead.
    if (!voice.inUse || voice.reserved) {
      continue;
    }
    if (gainChanged) {
      voice.baseGain = al.gain->floatValue * al.volume->floatValue;
    }
    if (al.rolloff->changed && !voice.listenerRelative) {
      alSourcef(voice.alSource, AL_ROLLOFF_FACTOR, al.rolloff->floatValue);
    }
    if (al.minDistance->changed) {
      alSourcef(voice.alSource, AL_REFERENCE_DISTANCE, al.minDistance->floatValue);
    }
    if (voice.looping && alEntityValid(voice.entity)) {
      if (al.entities[voice.entity].loopThisFrame) {
        updateKeptLoop(v);
      } else if (voice.priority == VOICE_PRI_AMBIENT) {
        // A world loop keeps its voice while skipped and resumes in time.
        if (voice.playing) {
          alHandOverLoopMaster(v, 0);
          alSourceStop(voice.alSource);
          voice.playing = 0;
        }
      } else {
        alVoiceKill(v);
      }
      // Loops must not reach the stopped test below: one paused for silence or skipped by its
      // entity is stopped on purpose and would lose its voice there.
      continue;
    }
    // A stream that has run dry also reports stopped, but its voice still holds queued buffers.
    // updateStreams decides when it ends.
    if (!voice.streaming) {
      ALint state = AL_STOPPED;
      alGetSourcei(voice.alSource, AL_SOURCE_STATE, &state);
      if (state == AL_STOPPED) {
        voice.playing = 0;
        alVoiceKill(v);
        continue;
      }
    }
    if (voice.followsEntity && !voice.listenerRelative && alEntityValid(voice.entity)) {
      const float* position = al.entities[voice.entity].position;
      alSourcefv(voice.alSource, AL_POSITION, position);
      alUpdateGain(v, position);
    }
  }
}

void updateStreams() {
  alState_t& al = st();
  for (int32_t i = 0; i < SND_RAW_STREAMS; i++) {
    alStream_t& stream = al.streams[i];
    if (stream.voice < 0) {
      continue;
    }
    ALint processed = 0;
    alGetSourcei(stream.source, AL_BUFFERS_PROCESSED, &processed);
    // The returned names can be dropped, because the stream keeps its buffers in its own ring and
    // streamBuffer needs only the lower queued count.
    while (processed-- > 0) {
      ALuint buffer = 0;
      alSourceUnqueueBuffers(stream.source, 1, &buffer);
    }
    ALint queued = 0;
    ALint state = AL_STOPPED;
    alGetSourcei(stream.source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(stream.source, AL_SOURCE_STATE, &state);
    // A source stops by itself when its queue runs out. With nothing queued, the voice and buffers
    // are given back and the next packet starts afresh; with packets waiting, the cleared flag
    // makes the lines below start it again.
    if (state == AL_STOPPED) {
      stream.playing = 0;
      if (queued == 0) {
        freeStreamVoice(i);
        continue;
      }
    }
    if (!stream.playing && queued > 0) {
      alSourcePlay(stream.source);
      stream.playing = 1;
    }
  }
}

void updateMusic() {
  alMusic_t& music = st().music;
  if (music.voice < 0 || !music.playing) {
    return;
  }
  ALint processed = 0;
  alGetSourcei(music.source, AL_BUFFERS_PROCESSED, &processed);
  while (processed-- > 0) {
    ALuint buffer = 0;
    alSourceUnqueueBuffers(music.source, 1, &buffer);
    fillMusicBuffer(buffer);
    if (music.voice < 0) {
      return;  // the fill stopped the music
    }
    alSourceQueueBuffers(music.source, 1, &buffer);
  }
  ALint queued = 0;
  ALint state = AL_STOPPED;
  alGetSourcei(music.source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(music.source, AL_SOURCE_STATE, &state);
  // All buffers were used up before this update came round, for instance during a long frame. They
  // have just been refilled, so playback only needs another start.
  if (state == AL_STOPPED && queued > 0) {
    Com_PrintDevMessage("^3Restarted OpenAL music\n");
    alSourcePlay(music.source);
  }
  // Written every frame, so volume changes take effect without a look at the changed flags, and
  // the zero written by the mute pass in alFrameUpdate is replaced in the same frame.
  alSourcef(music.source, AL_GAIN, musicGain());
}

}  // namespace

// ---- Shared with openal_device.cpp ----------------------------------------------------------------

void alStreamsReset() {
  // Forgets everything without releasing it, so it must not run while a stream or the music still
  // holds buffers, a voice or an open file. The -1 is needed because 0 is a valid voice index.
  alState_t& al = st();
  for (alStream_t& stream : al.streams) {
    stream = alStream_t{};
    stream.voice = -1;
  }
  al.music.voice = -1;
  al.music.source = 0;
  al.music.haveBuffers = 0;
  al.music.intro = nullptr;
  al.music.loop = nullptr;
  al.music.playing = 0;
  al.music.loopName[0] = '\0';
}

void alEndAllStreams() {
  for (int32_t i = 0; i < SND_RAW_STREAMS; i++) {
    if (st().streams[i].voice >= 0) {
      endStream(i);
    }
  }
  alStopMusic();
}

void alQueueRawSamples(int32_t index, int32_t samples, int32_t rate, int32_t width, int32_t channels,
                       const uint8_t* data, float volume, int32_t entity) {
  alState_t& al = st();
  // The unsigned comparison also catches a negative index, which turns into a huge value.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(SND_RAW_STREAMS) || data == nullptr || samples <= 0) {
    return;
  }
  if (!alFormatUsable(rate, width, channels)) {
    Com_PrintMessage("^3WARNING: raw samples refused: rate %i, width %i, channels %i\n", rate, width, channels);
    return;
  }
  if (entity >= SND_MAX_ENTITIES) {
    Com_PrintMessage("^1ERROR: S_AL_RawSamples: bad entitynum %i\n", entity);
    return;
  }
  // Worked out in 64 bits because the product can pass the 32-bit range: 1,200,000,000 samples of
  // 16-bit stereo would be 4,800,000,000 bytes.
  const int64_t bytes = static_cast<int64_t>(samples) * width * channels;
  if (bytes > INT32_MAX) {
    return;
  }
  alStream_t& stream = al.streams[index];
  // A voice is taken only after the arguments have passed, so a refused packet does not tie one
  // up.
  if (stream.voice < 0 && !giveStreamVoice(index, entity)) {
    return;
  }
  ALint queued = 0;
  alGetSourcei(stream.source, AL_BUFFERS_QUEUED, &queued);
  if (queued >= SND_AL_STREAM_BUFFERS) {
    Com_PrintDevMessage("^1WARNING: Steam dropping raw samples, reached MAX_STREAM_BUFFERS\n");
    return;
  }
  const ALuint buffer = streamBuffer(stream, queued);
  if (buffer == 0) {
    return;
  }
  alClearError();
  alBufferData(buffer, alFormatFor(width, channels), data, static_cast<ALsizei>(bytes), rate);
  alSourceQueueBuffers(stream.source, 1, &buffer);
  const ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    Com_PrintMessage("^1ERROR: Can't queue raw samples - %s\n", alErrorText(error));
    return;
  }
  // The volume argument counts only here. A stream that follows an entity gets its gain from
  // updateVoices.
  if (entity < 0) {
    alSourcef(stream.source, AL_GAIN, alAudibleGain(volume * al.volume->floatValue * al.gain->floatValue));
  }
  // Started only after the packet is queued, as a source with an empty queue would stop at once.
  if (!stream.playing) {
    alSourcePlay(stream.source);
    stream.playing = 1;
  }
}

// Works from any half-started state, since each step tests what exists. The order matters: the
// queue is detached before its buffers are deleted, and both come before freeMusicVoice clears the
// source.
void alStopMusic() {
  alMusic_t& music = st().music;
  if (music.voice >= 0) {
    alSourceStop(music.source);
    alSourcei(music.source, AL_BUFFER, 0);
  }
  if (music.haveBuffers) {
    alDeleteBuffers(SND_AL_MUSIC_BUFFERS, music.buffers);
    music.haveBuffers = 0;
  }
  freeMusicVoice();
  closeMusicStreams();
  music.playing = 0;
}

void alHaltBackgroundTrack() {
  if (st().music.voice >= 0) {
    alStopMusic();
  }
}

void alStartBackgroundTrack(const char* intro, const char* loop) {
  alState_t& al = st();
  alMusic_t& music = al.music;
  if (music.voice >= 0) {
    alStopMusic();
  }
  const bool noIntro = intro == nullptr || intro[0] == '\0';
  const bool noLoop = loop == nullptr || loop[0] == '\0';
  if (noIntro && noLoop) {
    return;
  }
  const int32_t v = alVoiceAlloc(VOICE_PRI_STREAM);
  if (v < 0) {
    return;
  }
  alVoice_t& voice = al.voices[v];
  voice.reserved = 1;
  voice.currentGain = 0.0f;
  const ALfloat zero[3] = {0.0f, 0.0f, 0.0f};
  alSourcefv(voice.alSource, AL_POSITION, zero);
  alSourcefv(voice.alSource, AL_VELOCITY, zero);
  alSourcefv(voice.alSource, AL_DIRECTION, zero);
  alSourcef(voice.alSource, AL_ROLLOFF_FACTOR, 0.0f);
  alSourcei(voice.alSource, AL_SOURCE_RELATIVE, AL_TRUE);
  music.voice = v;
  music.source = voice.alSource;
  // A single name serves as both intro and loop, so that file simply repeats. Given only "a", loop
  // becomes "a", oneFile is true and no intro stream is opened.
  if (noLoop) {
    loop = intro;
  } else if (noIntro) {
    intro = loop;
  }
  const bool oneFile = noLoop || noIntro || std::strcmp(intro, loop) == 0;
  // Copied because fillMusicBuffer reopens the loop by this name long after the call has returned.
  K_strncpyz(music.loopName, loop, SND_NAME_SIZE);
  if (!oneFile) {
    music.intro = openMusicStream(intro);  // a missing intro just starts the loop
  }
  music.loop = openMusicStream(music.loopName);
  // Without a loop the start is given up, even when the intro opened.
  if (music.loop == nullptr) {
    closeMusicStreams();
    freeMusicVoice();
    return;
  }
  if (!alMakeBuffers(SND_AL_MUSIC_BUFFERS, music.buffers, "music")) {
    // Nothing of a start that cannot play is kept.
    closeMusicStreams();
    freeMusicVoice();
    return;
  }
  music.haveBuffers = 1;
  // All the buffers are filled before any is queued. A short intro can end among them: if it fills
  // two, the third read finds its end and takes the loop.
  for (ALuint buffer : music.buffers) {
    fillMusicBuffer(buffer);
    if (music.voice < 0) {
      return;  // the fill failed and stopped the music
    }
  }
  alSourceQueueBuffers(music.source, SND_AL_MUSIC_BUFFERS, music.buffers);
  alSourcef(music.source, AL_GAIN, musicGain());
  alSourcePlay(music.source);
  music.playing = 1;
}

void alFrameUpdate() {
  alState_t& al = st();
  if (!al.started) {
    return;
  }
  // Sets every voice in use to its current gain as muting now allows. It runs before updateMusic
  // because the music's currentGain is 0, and updateMusic puts the real music gain back.
  if (al.muted->changed) {
    for (int32_t v = 0; v < al.voiceCount; v++) {
      const alVoice_t& voice = al.voices[v];
      if (voice.inUse) {
        alSourcef(voice.alSource, AL_GAIN, alAudibleGain(voice.currentGain));
      }
    }
    al.muted->changed = 0;
  }
  updateVoices();
  updateStreams();
  updateMusic();
  if (al.doppler->changed) {
    // Switching doppler on or off goes through the factor's own branch, where off is sent as
    // factor 0.
    al.dopplerFactor->changed = 1;
    al.doppler->changed = 0;
  }
  if (al.dopplerFactor->changed) {
    alDopplerFactor(al.doppler->intValue != 0 ? al.dopplerFactor->floatValue : 0.0f);
    al.dopplerFactor->changed = 0;
  }
  if (al.dopplerSpeed->changed) {
    alSpeedOfSound(al.dopplerSpeed->floatValue);
    al.dopplerSpeed->changed = 0;
  }
  // Cleared last, since updateVoices reads these flags for every voice; clearing them earlier
  // would lose the change.
  al.gain->changed = 0;
  al.volume->changed = 0;
  al.musicVolume->changed = 0;
  al.minDistance->changed = 0;
  al.rolloff->changed = 0;
}
