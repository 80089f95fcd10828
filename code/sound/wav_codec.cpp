// The WAV codec: the RIFF chunk walk to "fmt " and "data", whole loads and streams of
// 8-bit unsigned or 16-bit little-endian samples. Every value of the header is checked
// here, since the mixers divide by the rate, width and channel count.
// May call the codec layer's shared records and file calls, printing and the hunk.
#include <cstring>

#include "core/common.h"
#include "core/hunk.h"
#include "core/kbyteorder.h"
#include "sound_internal.h"

namespace {

// Where the header walk stands in the file; 64-bit, since chunk lengths come from it.
struct wavReader_t {
  fsHandle_t file;
  int64_t position;
  int64_t length;
};

bool readExactly(wavReader_t* reader, void* out, int32_t count) {
  const int32_t got = sndFiles().read(out, count, reader->file);
  if (got > 0) {
    reader->position += got;
  }
  return got == count;
}

bool skipTo(wavReader_t* reader, int64_t target) {
  if (target > reader->length) {
    return false;
  }
  if (target == reader->position) {
    return true;
  }
  if (sndFiles().seek(reader->file, static_cast<int32_t>(target), FS_ORIGIN_SET) != 0) {
    return false;
  }
  reader->position = target;
  return true;
}

int32_t littleLong(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return K_ByteSwap32(v);
}

uint16_t littleShort(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof(v));
  return static_cast<uint16_t>(K_ByteSwap16(v));
}

// Chunks are padded to even lengths.
int64_t paddedLength(int32_t length) { return (static_cast<int64_t>(length) + 1) & ~int64_t{1}; }

// Walks to the chunk `id` and gives its length; prints and fails when it is not there.
bool findChunk(wavReader_t* reader, const char* id, const char* shownName, int32_t* lengthOut) {
  for (;;) {
    uint8_t header[8];
    if (!readExactly(reader, header, 4) || !readExactly(reader, header + 4, 4)) {
      break;
    }
    const int32_t length = littleLong(header + 4);
    if (length < 0) {
      Com_PrintMessage("^3WARNING: Negative chunk length\n");
      break;
    }
    if (std::memcmp(header, id, 4) == 0) {
      *lengthOut = length;
      return true;
    }
    if (!skipTo(reader, reader->position + paddedLength(length))) {
      break;
    }
  }
  Com_PrintMessage("^1ERROR: Couldn't find \"%s\" chunk\n", shownName);
  return false;
}

bool readHeader(const char* name, wavReader_t* reader, soundInfo_t* info) {
  // The RIFF header's 12 bytes say nothing the chunk walk needs.
  if (!skipTo(reader, 12)) {
    Com_PrintMessage("^1ERROR: Couldn't find \"fmt\" chunk\n");
    return false;
  }
  int32_t formatLength = 0;
  if (!findChunk(reader, "fmt ", "fmt", &formatLength)) {
    return false;
  }
  uint8_t format[16];
  if (!readExactly(reader, format, sizeof(format))) {
    Com_PrintMessage("^1ERROR: Couldn't find \"fmt\" chunk\n");
    return false;
  }
  const int32_t channels = littleShort(format + 2);
  const int32_t rate = littleLong(format + 4);
  const int32_t bits = littleShort(format + 14);
  if (bits < 8) {
    Com_PrintMessage("^1ERROR: Less than 8 bit sound is not supported\n");
    return false;
  }
  // The mixers know one or two channels of one or two bytes, and step by the rate.
  if (bits / 8 > 2) {
    Com_PrintMessage("^1ERROR: %d bit sound is not supported\n", bits);
    return false;
  }
  if (channels < 1 || channels > 2) {
    Com_PrintMessage("^1ERROR: %d channel sound is not supported\n", channels);
    return false;
  }
  if (rate < 1 || rate > SND_MAX_RATE) {
    Com_PrintMessage("^1ERROR: A sample rate of %d is not supported\n", rate);
    return false;
  }
  if (formatLength > 16 && !skipTo(reader, reader->position + paddedLength(formatLength) - 16)) {
    Com_PrintMessage("^1ERROR: Couldn't find \"data\" chunk\n");
    return false;
  }
  int32_t dataLength = 0;
  if (!findChunk(reader, "data", "data", &dataLength)) {
    return false;
  }
  // A length past the end would ask for memory the file cannot fill.
  const int64_t held = reader->length - reader->position;
  if (dataLength > held) {
    Com_PrintDevMessage("^3WARNING: %s: data chunk of %d bytes cut to the %d the file holds\n", name, dataLength,
                        static_cast<int32_t>(held));
    dataLength = static_cast<int32_t>(held);
  }
  info->rate = rate;
  info->width = bits / 8;
  info->channels = channels;
  info->size = dataLength;
  info->samples = dataLength / info->width / channels;
  info->dataOffset = 0;
  return true;
}

// Little-endian 16-bit samples to host order, in place.
void toHostOrder(void* data, int32_t bytes) {
  auto* p = static_cast<uint8_t*>(data);
  for (int32_t i = 0; i + 1 < bytes; i += 2) {
    int16_t v;
    std::memcpy(&v, p + i, sizeof(v));
    v = K_ByteSwap16(v);
    std::memcpy(p + i, &v, sizeof(v));
  }
}

}  // namespace

void* wavLoad(const char* name, soundInfo_t* info) {
  fsHandle_t file = 0;
  const int32_t length = sndFiles().openRead(name, &file);
  if (!file) {
    return nullptr;
  }
  wavReader_t reader = {file, 0, length < 0 ? 0 : length};
  if (!readHeader(name, &reader, info)) {
    Com_PrintMessage("^1ERROR: Incorrect/unsupported format in \"%s\"\n", name);
    sndFiles().close(file);
    return nullptr;
  }
  void* buffer = sndAllocSamples(name, info->size);
  if (!buffer) {
    sndFiles().close(file);
    return nullptr;
  }
  const int32_t got = info->size > 0 ? sndFiles().read(buffer, info->size, file) : 0;
  // A damaged pak entry may deliver less than its length promised: silence, not
  // whatever the hunk held before.
  const int32_t kept = got < 0 ? 0 : got;
  std::memset(static_cast<uint8_t*>(buffer) + kept, 0, static_cast<size_t>(info->size - kept));
  if (info->width == 2) {
    toHostOrder(buffer, info->samples * info->channels * 2);
  }
  sndFiles().close(file);
  return buffer;
}

soundStream_t* wavOpen(const char* name) {
  soundStream_t* stream = S_OpenSoundFileStream(name, sndCodecRecord(SND_CODEC_WAV));
  if (!stream) {
    return nullptr;
  }
  wavReader_t reader = {stream->file, 0, stream->length};
  if (!readHeader(name, &reader, &stream->info)) {
    S_CloseSoundFileStream(stream);
    return nullptr;
  }
  stream->position = 0;
  return stream;
}

int32_t wavRead(soundStream_t* stream, int32_t bytes, void* buffer) {
  const int32_t left = stream->info.size - stream->position;
  const int32_t wanted = bytes < left ? bytes : left;
  if (wanted <= 0) {
    return 0;
  }
  const int32_t got = sndFiles().read(buffer, wanted, stream->file);
  if (got <= 0) {
    return 0;
  }
  stream->position += got;
  if (stream->info.width == 2) {
    toHostOrder(buffer, got);
  }
  return got;
}

void wavClose(soundStream_t* stream) { S_CloseSoundFileStream(stream); }
