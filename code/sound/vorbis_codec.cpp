// The Ogg Vorbis codec: vorbisfile reading the stream's own file through four
// callbacks, 16-bit host-order output, whole loads built on the stream.
// May call the codec layer's shared records and file calls, the zone and hunk,
// printing and vorbisfile.
#include <vorbis/vorbisfile.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "core/common.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "sound_internal.h"

namespace {

struct vorbisState_t {
  OggVorbis_File decoder;
  sndPendingDrop_t pending;
};

vorbisState_t* stateOf(soundStream_t* stream) { return static_cast<vorbisState_t*>(stream->codecState); }

size_t readCallback(void* buffer, size_t size, size_t count, void* source) {
  if (!buffer) {
    errno = EFAULT;
    return 0;
  }
  if (size == 0 || count == 0) {
    errno = 0;
    return 0;
  }
  auto* stream = static_cast<soundStream_t*>(source);
  if (!stream) {
    errno = EBADF;
    return 0;
  }
  // The request is the decoder's, but its product must still fit one file read.
  const size_t cap = static_cast<size_t>(INT32_MAX);
  const size_t bytes = count > cap / size ? cap : size * count;
  const int32_t got = sndGuarded(&stateOf(stream)->pending, 0, [&] {
    return sndFiles().read(buffer, static_cast<int32_t>(bytes), stream->file);
  });
  if (got <= 0) {
    // vorbisfile takes 0 with errno 0 for the end and with errno set for a failure.
    // Nothing before the end (a damaged pak entry) or a kept drop must read as a
    // failure: searching backwards for the last page, vorbisfile would otherwise
    // retry the same empty read at offset 0 for ever.
    errno = stateOf(stream)->pending.raised || stream->position < stream->length ? EIO : 0;
    return 0;
  }
  stream->position += got;
  return (static_cast<size_t>(got) + size - 1) / size;
}

int seekCallback(void* source, ogg_int64_t offset, int whence) {
  auto* stream = static_cast<soundStream_t*>(source);
  return sndSeekStream(stream, stream ? &stateOf(stream)->pending : nullptr, offset, whence);
}

int closeCallback(void*) {
  // The stream owns the file.
  return 0;
}

long tellCallback(void* source) {
  auto* stream = static_cast<soundStream_t*>(source);
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  return sndGuarded(&stateOf(stream)->pending, -1, [&] { return sndFiles().tell(stream->file); });
}

const ov_callbacks callbacks = {readCallback, seekCallback, closeCallback, tellCallback};

void freeStream(soundStream_t* stream, bool decoderOpen) {
  if (stream->codecState) {
    if (decoderOpen) {
      ov_clear(&stateOf(stream)->decoder);
    }
    Z_Free(stream->codecState);
    stream->codecState = nullptr;
  }
  S_CloseSoundFileStream(stream);
}

// Decodes up to bytes into buffer; never throws (a drop stays pending).
int32_t decode(soundStream_t* stream, int32_t bytes, void* buffer) {
  vorbisState_t* state = stateOf(stream);
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  const int bigEndian = std::endian::native == std::endian::big ? 1 : 0;
  while (done < bytes && !state->pending.raised) {
    int bitstream = 0;
    const long got = ov_read(&state->decoder, out + done, bytes - done, bigEndian, 2, 1, &bitstream);
    if (got <= 0) {
      break;
    }
    done += static_cast<int32_t>(got);
  }
  return done;
}

}  // namespace

soundStream_t* vorbisOpen(const char* name) {
  soundStream_t* stream = S_OpenSoundFileStream(name, sndCodecRecord(SND_CODEC_VORBIS));
  if (!stream) {
    return nullptr;
  }
  // Zone memory comes zeroed, which is the decoder's and the drop record's empty state.
  stream->codecState = Z_AllocZeroed(sizeof(vorbisState_t));
  vorbisState_t* state = stateOf(stream);
  if (ov_open_callbacks(stream, &state->decoder, nullptr, 0, callbacks) != 0) {
    // A failed open has cleared the decoder already.
    sndPendingDrop_t pending = state->pending;
    freeStream(stream, false);
    sndRaisePending(&pending);
    return nullptr;
  }
  const vorbis_info* info = ov_info(&state->decoder, 0);
  if (!ov_seekable(&state->decoder) || ov_streams(&state->decoder) != 1 || !info) {
    freeStream(stream, true);
    return nullptr;
  }
  // The mixers and OpenAL formats know mono and stereo only.
  if (info->channels < 1 || info->channels > 2) {
    Com_PrintMessage("Only mono and stereo Ogg Vorbis files are supported\n");
    freeStream(stream, true);
    return nullptr;
  }
  if (info->rate < 1 || info->rate > SND_MAX_RATE) {
    Com_PrintMessage("^1ERROR: A sample rate of %ld is not supported\n", info->rate);
    freeStream(stream, true);
    return nullptr;
  }
  const ogg_int64_t total = ov_pcm_total(&state->decoder, 0);
  if (total < 0) {
    freeStream(stream, true);
    return nullptr;
  }
  // The frame count comes from the file's last granule position: cap it so the byte
  // count still fits.
  const int64_t frameBytes = static_cast<int64_t>(info->channels) * 2;
  const int64_t frames = total < SND_MAX_DATA_BYTES / frameBytes ? total : SND_MAX_DATA_BYTES / frameBytes;
  stream->info.rate = static_cast<int32_t>(info->rate);
  stream->info.width = 2;
  stream->info.channels = info->channels;
  stream->info.samples = static_cast<int32_t>(frames);
  stream->info.size = static_cast<int32_t>(frames * frameBytes);
  stream->info.dataOffset = 0;
  stream->position = 0;
  return stream;
}

int32_t vorbisRead(soundStream_t* stream, int32_t bytes, void* buffer) {
  const int32_t done = decode(stream, bytes, buffer);
  sndRaisePending(&stateOf(stream)->pending);
  return done;
}

void vorbisClose(soundStream_t* stream) { freeStream(stream, true); }

// The whole-file decode: the drop its callbacks kept goes to the caller.
static int32_t decodeWhole(soundStream_t* stream, int32_t bytes, void* buffer, sndPendingDrop_t* pending) {
  const int32_t done = decode(stream, bytes, buffer);
  *pending = stateOf(stream)->pending;
  return done;
}

void* vorbisLoad(const char* name, soundInfo_t* info) {
  return sndLoadThroughStream(name, info, vorbisOpen, decodeWhole, vorbisClose);
}
