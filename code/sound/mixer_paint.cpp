// The software mixer's frame: the mixing clock over the device's play position (or
// over video frames while a video is recorded), painting the raw streams, one-shot
// channels and loop channels into the integer paint buffer, with and without Doppler,
// and the transfer into the output ring in its sample format.
// May call: the core (cvars, printing), the music refill, the device and the video
// hooks.
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "sound_internal.h"

namespace {

mixState_t& mix() { return sndMix(); }

// ---- Clock -------------------------------------------------------------------------

// Moves the sound time on and returns the frame where this pass's new sounds are due:
// the first frame not yet played out past the pre-step. While a video is recorded
// every frame is due as it is painted.
int32_t advanceSoundTime() {
  mixState_t& m = mix();
  const mixOutput_t& out = sndOutput();
  if (sndVideo().isRecording()) {
    int32_t fps = Cvar_ReadInteger("cl_aviFrameRate");
    // A rate set to 0 (or less) while recording must not divide by zero.
    fps = fps < 1 ? 1 : (fps > 1000 ? 1000 : fps);
    float step = static_cast<float>(out.rateHz) / static_cast<float>(fps);
    step = (step < 1.0f ? 1.0f : step) + m.aviRemainder;
    m.soundTime += static_cast<int32_t>(step);
    m.aviRemainder = step - static_cast<float>(static_cast<int32_t>(step));
    return m.paintedTime;
  }
  const int32_t position = sndDevice().playPosition();
  if (position < m.oldPosition) {
    m.wraps++;
    // Start over well before the 32-bit sample counters could overflow.
    if (m.paintedTime > 0x40000000) {
      m.wraps = 0;
      // Nothing painted is held over the restart of the counters.
      m.paintedTime = 0;
      std::memset(m.rawPaintedEnd, 0, sizeof(m.rawPaintedEnd));
      mixStopMusic();
      mixFlushSoundBuffer();
    }
  }
  m.oldPosition = position;
  const int32_t channels = out.channels > 0 ? out.channels : 1;
  m.soundTime = m.wraps * out.frames + position / channels;
  int32_t due;
  if (out.submissionChunk < 256) {
    due = static_cast<int32_t>(static_cast<float>(m.soundTime) +
                               m.mixPreStep->floatValue * static_cast<float>(out.rateHz));
  } else {
    due = m.soundTime + out.submissionChunk;
  }
  // Painted frames ahead of the due one stay as they are; behind it (a late frame,
  // or the first) painting starts at the due frame.
  if (m.paintedTime < due || m.paintedTime - due > SND_HELD_FRAMES) {
    m.paintedTime = due;
  }
  return due;
}

// ---- Painting one channel -------------------------------------------------------------

inline const sampleChunk_t* nextChunk(const sampleChunk_t* chunk, const sfx_t* sfx) {
  return chunk->next ? chunk->next : sfx->firstChunk;
}

void paintChannel(const mixChannel_t& channel, const sfx_t* sfx, int32_t count, int32_t offset,
                  int32_t bufferPos, int32_t passVolume) {
  const int32_t channels = sfx->channelCount;
  if (channel.useDoppler) {
    offset = static_cast<int32_t>(static_cast<float>(offset) * channel.prevPitchScale);
  }
  if (channels == 2) {
    offset *= 2;
  }
  const sampleChunk_t* chunk = sfx->firstChunk;
  while (offset >= SND_CHUNK_SAMPLES) {
    offset -= SND_CHUNK_SAMPLES;
    chunk = nextChunk(chunk, sfx);
  }
  stereoSample_t* out = &mix().paint[bufferPos];

  if (!channel.useDoppler || channel.pitchScale == 1.0f) {
    const int32_t left = passVolume * channel.leftVolume;
    const int32_t right = passVolume * channel.rightVolume;
    // Runs up to each chunk's end, so the inner loops carry no boundary test.
    for (int32_t done = 0; done < count;) {
      const int16_t* samples = chunk->samples + offset;
      const int32_t room = (SND_CHUNK_SAMPLES - offset) / channels;
      const int32_t n = count - done < room ? count - done : room;
      stereoSample_t* dest = out + done;
      if (channels == 1) {
        for (int32_t i = 0; i < n; i++) {
          const int32_t s = samples[i];
          dest[i].left += (s * left) >> 8;
          dest[i].right += (s * right) >> 8;
        }
      } else {
        for (int32_t i = 0; i < n; i++) {
          dest[i].left += (samples[i * 2] * left) >> 8;
          dest[i].right += (samples[i * 2 + 1] * right) >> 8;
        }
      }
      done += n;
      offset += n * channels;
      if (offset == SND_CHUNK_SAMPLES) {
        chunk = nextChunk(chunk, sfx);
        offset = 0;
      }
    }
    return;
  }

  // Doppler: each output frame averages the input frames the raised pitch passes over.
  const float fl = static_cast<float>(passVolume * channel.leftVolume);
  const float fr = static_cast<float>(passVolume * channel.rightVolume);
  float position = static_cast<float>(offset);
  const float advance = static_cast<float>(channels) * channel.pitchScale;
  for (int32_t i = 0; i < count; i++) {
    int32_t a = static_cast<int32_t>(position);
    position += advance;
    int32_t b = static_cast<int32_t>(position);
    int32_t sum0 = 0;
    int32_t sum1 = 0;
    for (int32_t index = a; index < b; index += channels) {
      while (index >= SND_CHUNK_SAMPLES) {
        chunk = nextChunk(chunk, sfx);
        index -= SND_CHUNK_SAMPLES;
        a -= SND_CHUNK_SAMPLES;
        b -= SND_CHUNK_SAMPLES;
        position -= static_cast<float>(SND_CHUNK_SAMPLES);
      }
      sum0 += chunk->samples[index];
      sum1 += channels == 2 ? chunk->samples[index + 1] : chunk->samples[index];
    }
    const int32_t divisor = (b - a) * 256 / channels;
    if (divisor <= 0) {
      continue;
    }
    out[i].left = static_cast<int32_t>(static_cast<float>(out[i].left) + fl * static_cast<float>(sum0) /
                                                                               static_cast<float>(divisor));
    out[i].right = static_cast<int32_t>(static_cast<float>(out[i].right) + fr * static_cast<float>(sum1) /
                                                                                static_cast<float>(divisor));
  }
}

// ---- Transfer ---------------------------------------------------------------------------

inline int32_t clip16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// The paint buffer's frames [begin, end) into the output ring.
void transferSamples(int32_t begin, int32_t end) {
  mixState_t& m = mix();
  const mixOutput_t& out = sndOutput();
  if (out.buffer == nullptr || out.frames <= 0 || out.samples <= 0) {
    return;
  }
  if (m.testSound->intValue != 0) {
    for (int32_t t = begin; t < end; t++) {
      const int32_t v = static_cast<int32_t>(std::sin(static_cast<double>(t) * 0.1) * 20000.0 * 256.0);
      m.paint[t - begin] = {v, v};
    }
  }
  if (out.bitsPerSample == 16 && out.channels == 2 && !out.floatSamples) {
    int16_t* ring = reinterpret_cast<int16_t*>(out.buffer);
    for (int32_t time = begin; time < end;) {
      const int32_t start = time % out.frames;
      const int32_t n = out.frames - start < end - time ? out.frames - start : end - time;
      const stereoSample_t* in = &m.paint[time - begin];
      int16_t* dest = ring + start * 2;
      for (int32_t k = 0; k < n; k++) {
        dest[k * 2] = static_cast<int16_t>(clip16(in[k].left >> 8));
        dest[k * 2 + 1] = static_cast<int16_t>(clip16(in[k].right >> 8));
      }
      if (sndVideo().isRecording()) {
        sndVideo().writeAudio(reinterpret_cast<const uint8_t*>(dest), n * 4);
      }
      time += n;
    }
    return;
  }
  const int32_t channels = out.channels;
  const int32_t count = (end - begin) * channels;
  uint32_t index = (static_cast<uint32_t>(begin) * static_cast<uint32_t>(channels)) %
                   static_cast<uint32_t>(out.samples);
  const int32_t step = 3 - (channels < 2 ? channels : 2);
  const int32_t* value = &m.paint[0].left;
  for (int32_t i = 0; i < count; i++) {
    const bool silent = i % channels >= 2;
    int32_t v = 0;
    if (!silent) {
      v = *value >> 8;
      value += step;
    }
    if (out.bitsPerSample == 32 && out.floatSamples) {
      float f = 0.0f;
      if (!silent) {
        f = v > 32767 ? 1.0f : static_cast<float>((v < -32767 ? -32767 : v) / 32767.0);
      }
      std::memcpy(out.buffer + index * 4, &f, sizeof(f));
    } else if (out.bitsPerSample == 16) {
      const int16_t s = silent ? 0 : static_cast<int16_t>(clip16(v));
      std::memcpy(out.buffer + index * 2, &s, sizeof(s));
    } else if (out.bitsPerSample == 8) {
      uint8_t b = 128;
      if (!silent) {
        b = v > 32767 ? 255 : (v < -32768 ? 0 : static_cast<uint8_t>(((v >> 8) + 128) & 255));
      }
      out.buffer[index] = b;
    }
    index = (index + 1) % static_cast<uint32_t>(out.samples);
  }
}

// ---- Painting a pass -------------------------------------------------------------------------

bool paintable(const mixChannel_t& channel) {
  return channel.sfx != nullptr && (channel.leftVolume != 0 || channel.rightVolume != 0) &&
         channel.sfx->firstChunk != nullptr && channel.sfx->frameCount > 0;
}

// Stream stream's raw frames [from, stop) added to the paint buffer that begins at begin.
void addRawFrames(int32_t stream, int32_t from, int32_t stop, int32_t begin) {
  mixState_t& m = mix();
  const stereoSample_t* ring = m.raw[stream];
  for (int32_t t = from; t < stop; t++) {
    const stereoSample_t& in = ring[t & (SND_RAW_RING - 1)];
    m.paint[t - begin].left += in.left;
    m.paint[t - begin].right += in.right;
  }
}

// A one-shot's frames in [begin, e) added to the paint buffer that begins at begin.
void addOneShot(const mixChannel_t& channel, int32_t begin, int32_t e, int32_t passVolume) {
  int32_t offset = begin - channel.firstSample;
  int32_t count = e - begin;
  int32_t bufferPos = 0;
  // A sound that starts inside this block starts where it is due in it.
  if (offset < 0) {
    bufferPos = -offset;
    count -= bufferPos;
    offset = 0;
  }
  if (channel.sfx->frameCount - offset < count) {
    count = channel.sfx->frameCount - offset;
  }
  if (count > 0) {
    paintChannel(channel, channel.sfx, count, offset, bufferPos, passVolume);
  }
}

int32_t passVolumeNow() {
  const mixState_t& m = mix();
  return m.muted->intValue ? 0 : static_cast<int32_t>(mixEffectsVolume() * 255.0f);
}

// The frames from paintedTime to end, each painted once and held until it plays.
void paintSamples(int32_t end) {
  mixState_t& m = mix();
  const int32_t passVolume = passVolumeNow();
  while (m.paintedTime < end) {
    const int32_t begin = m.paintedTime;
    const int32_t e = end < begin + SND_PAINT_FRAMES ? end : begin + SND_PAINT_FRAMES;
    std::memset(m.paint, 0, sizeof(stereoSample_t) * static_cast<size_t>(e - begin));

    for (int32_t stream = 0; stream < SND_RAW_STREAMS; stream++) {
      const int32_t rawEnd = m.rawEnd[stream];
      if (rawEnd < begin) {
        continue;
      }
      const int32_t stop = e < rawEnd ? e : rawEnd;
      addRawFrames(stream, begin, stop, begin);
      if (stop > m.rawPaintedEnd[stream]) {
        m.rawPaintedEnd[stream] = stop;
      }
    }

    for (const mixChannel_t& channel : m.channels) {
      if (!paintable(channel) || channel.firstSample == SND_START_NEXT_PASS) {
        continue;
      }
      addOneShot(channel, begin, e, passVolume);
    }

    for (int32_t i = 0; i < m.loopCount; i++) {
      const mixChannel_t& channel = m.loops[i];
      if (!paintable(channel)) {
        continue;
      }
      // In phase with the absolute painted time, so every loop of a sound agrees.
      const int32_t frames = channel.sfx->frameCount;
      int32_t t = begin;
      do {
        const int32_t offset = t % frames;
        int32_t count = e - t;
        if (frames - offset < count) {
          count = frames - offset;
        }
        paintChannel(channel, channel.sfx, count, offset, t - begin, passVolume);
        t += count;
      } while (t < e);
    }

    for (int32_t t = begin; t < e; t++) {
      m.held[t & (SND_HELD_FRAMES - 1)] = m.paint[t - begin];
    }
    transferSamples(begin, e);
    m.paintedTime = e;
  }
}

// The span from due to paintedTime was painted on an earlier pass. What arrived for
// it since (sounds started this pass, raw frames queued into it) is added to the
// held frames and the span's changed blocks go to the output ring again, so nothing
// starts later than it is due.
void paintIntoHeldSpan(int32_t due, const bool* fresh) {
  mixState_t& m = mix();
  if (due >= m.paintedTime) {
    return;
  }
  int32_t rawFrom[SND_RAW_STREAMS];
  int32_t rawTo[SND_RAW_STREAMS];
  bool any = false;
  for (int32_t stream = 0; stream < SND_RAW_STREAMS; stream++) {
    rawFrom[stream] = due > m.rawPaintedEnd[stream] ? due : m.rawPaintedEnd[stream];
    rawTo[stream] = m.paintedTime < m.rawEnd[stream] ? m.paintedTime : m.rawEnd[stream];
    any = any || rawFrom[stream] < rawTo[stream];
  }
  for (int32_t i = 0; i < SND_MAX_CHANNELS && !any; i++) {
    any = fresh[i] && paintable(m.channels[i]);
  }
  if (!any) {
    return;
  }
  const int32_t passVolume = passVolumeNow();
  for (int32_t begin = due; begin < m.paintedTime;) {
    const int32_t e = m.paintedTime < begin + SND_PAINT_FRAMES ? m.paintedTime : begin + SND_PAINT_FRAMES;
    for (int32_t t = begin; t < e; t++) {
      m.paint[t - begin] = m.held[t & (SND_HELD_FRAMES - 1)];
    }
    for (int32_t stream = 0; stream < SND_RAW_STREAMS; stream++) {
      const int32_t from = rawFrom[stream] > begin ? rawFrom[stream] : begin;
      const int32_t stop = rawTo[stream] < e ? rawTo[stream] : e;
      if (from < stop) {
        addRawFrames(stream, from, stop, begin);
      }
    }
    for (int32_t i = 0; i < SND_MAX_CHANNELS; i++) {
      if (fresh[i] && paintable(m.channels[i])) {
        addOneShot(m.channels[i], begin, e, passVolume);
      }
    }
    for (int32_t t = begin; t < e; t++) {
      m.held[t & (SND_HELD_FRAMES - 1)] = m.paint[t - begin];
    }
    transferSamples(begin, e);
    begin = e;
  }
  for (int32_t stream = 0; stream < SND_RAW_STREAMS; stream++) {
    if (rawTo[stream] > m.rawPaintedEnd[stream]) {
      m.rawPaintedEnd[stream] = rawTo[stream];
    }
  }
}

void mixAhead() {
  mixState_t& m = mix();
  const mixOutput_t& out = sndOutput();
  const int32_t thisTime = sndMilliseconds();
  const int32_t due = advanceSoundTime();
  if (m.soundTime == m.lastSoundTime) {
    return;
  }
  m.lastSoundTime = m.soundTime;

  bool fresh[SND_MAX_CHANNELS] = {};
  for (int32_t i = 0; i < SND_MAX_CHANNELS; i++) {
    mixChannel_t& channel = m.channels[i];
    if (channel.sfx == nullptr) {
      continue;
    }
    if (channel.firstSample == SND_START_NEXT_PASS) {
      channel.firstSample = due;
      fresh[i] = true;
    } else if (static_cast<int64_t>(channel.firstSample) + channel.sfx->frameCount <= due) {
      mixReleaseChannel(&channel);
    }
  }

  float elapsed = static_cast<float>(thisTime) - m.lastMixMsec;
  elapsed = elapsed < 11.0f ? 11.0f : elapsed;
  const float rate = static_cast<float>(out.rateHz);
  const float limit = m.mixAhead->floatValue * rate;
  const float wanted = m.mixPreStep->floatValue + elapsed * rate * 0.01f;
  const float ahead = limit < wanted ? limit : wanted;
  int64_t end = static_cast<int64_t>(static_cast<uint32_t>(static_cast<float>(m.soundTime) + ahead));
  const int32_t chunk = out.submissionChunk > 0 ? out.submissionChunk : 1;
  end = (end + chunk - 1) / chunk * chunk;
  if (end - m.soundTime > out.frames) {
    end = static_cast<int64_t>(m.soundTime) + out.frames;
  }
  // No further ahead than the held frames reach.
  if (end - due > SND_HELD_FRAMES) {
    end = static_cast<int64_t>(due) + SND_HELD_FRAMES;
  }
  sndDevice().lockForMixing();
  paintIntoHeldSpan(due, fresh);
  paintSamples(static_cast<int32_t>(end));
  sndDevice().unlockAfterMixing();
  m.lastMixMsec = static_cast<float>(thisTime);
}

}  // namespace

void mixFrameUpdate() {
  mixState_t& m = mix();
  if (!m.started || m.suspended) {
    return;
  }
  if (m.show->intValue == 2) {
    int32_t lines = 0;
    for (const mixChannel_t& channel : m.channels) {
      if (channel.sfx != nullptr && (channel.leftVolume != 0 || channel.rightVolume != 0)) {
        Com_PrintMessage("%d %d %s\n", channel.leftVolume, channel.rightVolume, channel.sfx->name);
        lines++;
      }
    }
    Com_PrintMessage("----(%i)---- painted: %i\n", lines, m.paintedTime);
  }
  mixRefillMusicStream();
  if (m.started && !m.suspended) {
    mixAhead();
  }
}
