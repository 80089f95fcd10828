// The Ogg Opus codec: opusfile reading the stream's own file through four callbacks,
// 48 kHz 16-bit host-order output over every link of a chained file, whole loads
// built on the stream.
// May call the codec layer's shared records and file calls, the zone and hunk,
// printing and opusfile.
#include <opusfile.h>

#include <cerrno>
#include <cstring>

#include "core/common.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "sound_internal.h"

namespace {

// Opus decodes at 48 kHz whatever rate the input had.
constexpr int32_t OPUS_RATE = 48000;

struct opusState_t {
  OggOpusFile* decoder;
  sndPendingDrop_t pending;
  // The links of a chained file disagree on their channel count: every link is read
  // as stereo, so a frame is always two samples.
  bool readAsStereo;
};

opusState_t* stateOf(soundStream_t* stream) { return static_cast<opusState_t*>(stream->codecState); }

int readCallback(void* source, unsigned char* buffer, int bytes) {
  auto* stream = static_cast<soundStream_t*>(source);
  if (!buffer) {
    errno = EFAULT;
    return -1;
  }
  if (bytes == 0) {
    errno = 0;
    return 0;
  }
  if (bytes < 0) {
    errno = EINVAL;
    return -1;
  }
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  const int32_t got =
      sndGuarded(&stateOf(stream)->pending, -1, [&] { return sndFiles().read(buffer, bytes, stream->file); });
  // Nothing before the end is a damaged pak entry, not the end of the file.
  if (got < 0 || (got == 0 && stream->position < stream->length)) {
    errno = EIO;
    return -1;
  }
  stream->position += got;
  return got;
}

int seekCallback(void* source, opus_int64 offset, int whence) {
  auto* stream = static_cast<soundStream_t*>(source);
  return sndSeekStream(stream, stream ? &stateOf(stream)->pending : nullptr, offset, whence);
}

opus_int64 tellCallback(void* source) {
  auto* stream = static_cast<soundStream_t*>(source);
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  return sndGuarded(&stateOf(stream)->pending, -1, [&] { return sndFiles().tell(stream->file); });
}

int closeCallback(void*) {
  // The stream owns the file.
  return 0;
}

const OpusFileCallbacks callbacks = {readCallback, seekCallback, tellCallback, closeCallback};

void freeStream(soundStream_t* stream) {
  if (opusState_t* state = stateOf(stream)) {
    if (state->decoder) {
      op_free(state->decoder);
    }
    Z_Free(state);
    stream->codecState = nullptr;
  }
  S_CloseSoundFileStream(stream);
}

// Checks every link's header. Gives the channel count the stream delivers, or 0
// (printed) when a link is refused.
int32_t checkLinks(OggOpusFile* decoder, bool* readAsStereo) {
  const int links = op_link_count(decoder);
  int32_t channels = 0;
  *readAsStereo = false;
  for (int link = 0; link < links; link++) {
    const OpusHead* head = op_head(decoder, link);
    if (!head) {
      return 0;
    }
    if (head->stream_count != 1) {
      Com_PrintMessage("Only Ogg Opus files with one stream are support\n");
      return 0;
    }
    if (head->channel_count < 1 || head->channel_count > 2) {
      Com_PrintMessage("Only mono and stereo Ogg Opus files are supported\n");
      return 0;
    }
    if (channels == 0) {
      channels = head->channel_count;
    } else if (channels != head->channel_count) {
      *readAsStereo = true;
    }
  }
  return *readAsStereo ? 2 : channels;
}

// Decodes up to bytes into buffer in whole frames; never throws (a drop stays pending).
int32_t decode(soundStream_t* stream, int32_t bytes, void* buffer) {
  opusState_t* state = stateOf(stream);
  const int32_t channels = stream->info.channels;
  const int32_t wanted = bytes / channels / 2;
  auto* out = static_cast<opus_int16*>(buffer);
  int32_t frames = 0;
  while (frames < wanted && !state->pending.raised) {
    const int room = (wanted - frames) * channels;
    int got;
    if (state->readAsStereo) {
      got = op_read_stereo(state->decoder, out + frames * channels, room);
    } else {
      int link = 0;
      got = op_read(state->decoder, out + frames * channels, room, &link);
      // Every link was checked at open; a link of another width here would mean
      // the frames were counted wrong, so stop rather than misplace them.
      if (got > 0 && op_channel_count(state->decoder, link) != channels) {
        break;
      }
    }
    if (got <= 0) {
      break;
    }
    frames += got;
  }
  return frames * channels * 2;
}

}  // namespace

soundStream_t* opusOpen(const char* name) {
  soundStream_t* stream = S_OpenSoundFileStream(name, sndCodecRecord(SND_CODEC_OPUS));
  if (!stream) {
    return nullptr;
  }
  // The callbacks keep their drop record here while the decoder opens.
  stream->codecState = Z_AllocZeroed(sizeof(opusState_t));
  opusState_t* state = stateOf(stream);
  int error = 0;
  state->decoder = op_open_callbacks(stream, &callbacks, nullptr, 0, &error);
  if (!state->decoder || !op_seekable(state->decoder) || !op_head(state->decoder, -1)) {
    sndPendingDrop_t pending = state->pending;
    freeStream(stream);
    sndRaisePending(&pending);
    return nullptr;
  }
  const int32_t channels = checkLinks(state->decoder, &state->readAsStereo);
  const ogg_int64_t total = channels ? op_pcm_total(state->decoder, -1) : -1;
  if (total < 0) {
    freeStream(stream);
    return nullptr;
  }
  const int64_t frameBytes = static_cast<int64_t>(channels) * 2;
  const int64_t frames = total < SND_MAX_DATA_BYTES / frameBytes ? total : SND_MAX_DATA_BYTES / frameBytes;
  stream->info.rate = OPUS_RATE;
  stream->info.width = 2;
  stream->info.channels = channels;
  stream->info.samples = static_cast<int32_t>(frames);
  stream->info.size = static_cast<int32_t>(frames * frameBytes);
  stream->info.dataOffset = 0;
  return stream;
}

int32_t opusRead(soundStream_t* stream, int32_t bytes, void* buffer) {
  const int32_t done = decode(stream, bytes, buffer);
  sndRaisePending(&stateOf(stream)->pending);
  return done;
}

void opusClose(soundStream_t* stream) { freeStream(stream); }

// The whole-file decode: the drop its callbacks kept goes to the caller.
static int32_t decodeWhole(soundStream_t* stream, int32_t bytes, void* buffer, sndPendingDrop_t* pending) {
  const int32_t done = decode(stream, bytes, buffer);
  *pending = stateOf(stream)->pending;
  return done;
}

void* opusLoad(const char* name, soundInfo_t* info) {
  return sndLoadThroughStream(name, info, opusOpen, decodeWhole, opusClose);
}
