// The codec list and its extension fallback, the stream records every codec shares,
// and the file calls the codecs read through (the file system's, or a test's).
// May call the file system, the zone and hunk, printing and the string helpers.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/hunk.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "sound_internal.h"

namespace {

// Names are copied into buffers of this size, as the registries keep them.
constexpr int32_t NAME_SIZE = 64;

int32_t fsOpenOwn(const char* name, fsHandle_t* handleOut) {
  // A stream reads at its own pace: it must not share a zip reader with other reads.
  return FS_FOpenFileRead(name, handleOut, 1);
}

constexpr sndFileCalls_t fileSystemCalls = {
    .openRead = fsOpenOwn,
    .read = FS_Read,
    .seek = FS_Seek,
    .tell = FS_TellPosition,
    .close = FS_CloseHandle,
};

struct codecListState_t {
  soundCodec_t codecs[SND_CODEC_COUNT];
  soundCodec_t* head;
  sndFileCalls_t files;
};

codecListState_t list = {
    .codecs =
        {
            {"wav", wavLoad, wavOpen, wavRead, wavClose, nullptr},
            {"ogg", vorbisLoad, vorbisOpen, vorbisRead, vorbisClose, nullptr},
            {"opus", opusLoad, opusOpen, opusRead, opusClose, nullptr},
        },
    .head = nullptr,
    .files = fileSystemCalls,
};

// Calls the codec's load (info given) or open (info null).
void* tryCodec(soundCodec_t* codec, const char* name, soundInfo_t* info) {
  if (info) {
    return codec->load(name, info);
  }
  return codec->open(name);
}

// The fallback shared by loads (info given) and opens.
void* findAndCall(const char* requested, soundInfo_t* info) {
  if (!requested) {
    return nullptr;
  }
  char name[NAME_SIZE];
  K_strncpyz(name, requested, sizeof(name));
  const soundCodec_t* failedCodec = nullptr;
  bool requestedFailed = false;

  const char* extension = K_FileExtension(name);
  if (*extension) {
    for (soundCodec_t* codec = list.head; codec; codec = codec->next) {
      if (K_CompareNoCase(extension, codec->extension) != 0) {
        continue;
      }
      if (void* result = tryCodec(codec, name, info)) {
        return result;
      }
      failedCodec = codec;
      requestedFailed = true;
      K_CopyWithoutExtension(name, name, sizeof(name));
      break;
    }
  }

  for (soundCodec_t* codec = list.head; codec; codec = codec->next) {
    if (codec == failedCodec) {
      continue;
    }
    char alternative[NAME_SIZE];
    Com_sprintf(alternative, sizeof(alternative), "%s.%s", name, codec->extension);
    if (void* result = tryCodec(codec, alternative, info)) {
      if (requestedFailed) {
        Com_PrintDevMessage("^3WARNING: %s not present, using %s instead\n", requested, alternative);
      }
      return result;
    }
  }
  Com_PrintMessage("^3WARNING: Failed to %s sound %s!\n", info ? "load" : "open", requested);
  return nullptr;
}

}  // namespace

// ---- Folder-private ----

soundCodec_t* sndCodecRecord(sndCodecId_t id) { return &list.codecs[id]; }

const sndFileCalls_t& sndFiles() { return list.files; }

void* sndAllocSamples(const char* name, int32_t size) {
  // A temporary block the hunk cannot hold would be a drop error: one bad file in
  // a pak must only lose its own sound.
  // Before the hunk exists temporary memory comes from the zone.
  const int64_t room = Hunk_RemainingBytes() > 0 ? Hunk_RemainingBytes() : Z_AvailableBytes();
  if (size < 0 || static_cast<int64_t>(size) + 256 > room) {
    Com_PrintMessage("^1ERROR: Out of memory reading \"%s\"\n", name);
    return nullptr;
  }
  return Hunk_AllocateTempMemory(size);
}

// ---- The list ----

void S_RegisterCodecs() {
  for (int32_t i = 0; i < SND_CODEC_COUNT; i++) {
    list.codecs[i].next = i + 1 < SND_CODEC_COUNT ? &list.codecs[i + 1] : nullptr;
  }
  list.head = &list.codecs[SND_CODEC_WAV];
}

void S_ReleaseCodecs() { list.head = nullptr; }

void S_SetCodecFileCalls(const sndFileCalls_t* calls) { list.files = calls ? *calls : fileSystemCalls; }

// ---- Loads and streams ----

void* S_LoadSoundFile(const char* name, soundInfo_t* info) {
  soundInfo_t ignored;
  return findAndCall(name, info ? info : &ignored);
}

soundStream_t* S_StreamOpen(const char* name) { return static_cast<soundStream_t*>(findAndCall(name, nullptr)); }

int32_t S_StreamRead(soundStream_t* stream, int32_t bytes, void* buffer) {
  if (!stream || !buffer || bytes <= 0) {
    return 0;
  }
  return stream->codec->read(stream, bytes, buffer);
}

void S_StreamClose(soundStream_t* stream) {
  if (stream) {
    stream->codec->close(stream);
  }
}

soundStream_t* S_OpenSoundFileStream(const char* name, soundCodec_t* codec) {
  fsHandle_t file = 0;
  const int32_t length = sndFiles().openRead(name, &file);
  if (!file) {
    Com_PrintDevMessage("Can't read sound file %s\n", name);
    return nullptr;
  }
  // The zone's allocation is fatal rather than failing, so there is no null to test.
  auto* stream = static_cast<soundStream_t*>(Z_AllocZeroed(sizeof(soundStream_t)));
  stream->codec = codec;
  stream->file = file;
  stream->length = length < 0 ? 0 : length;
  return stream;
}

void S_CloseSoundFileStream(soundStream_t* stream) {
  sndFiles().close(stream->file);
  Z_Free(stream);
}

// ---- The decoders' seek ----

static int32_t clipPosition(int64_t position, int32_t length) {
  if (position < 0) {
    return 0;
  }
  return position > length ? length : static_cast<int32_t>(position);
}

static bool seekOrigin(int whence, fsSeekOrigin_t* originOut) {
  switch (whence) {
    case SEEK_SET:
      *originOut = FS_ORIGIN_SET;
      return true;
    case SEEK_CUR:
      *originOut = FS_ORIGIN_CUR;
      return true;
    case SEEK_END:
      *originOut = FS_ORIGIN_END;
      return true;
    default:
      return false;
  }
}

int sndSeekStream(soundStream_t* stream, sndPendingDrop_t* pending, int64_t offset, int whence) {
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  fsSeekOrigin_t origin;
  if (!seekOrigin(whence, &origin) || offset < INT32_MIN || offset > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  const int32_t result = sndGuarded(pending, -1, [&] {
    return sndFiles().seek(stream->file, static_cast<int32_t>(offset), origin);
  });
  if (result != 0) {
    return -1;
  }
  int64_t target = offset;
  if (origin == FS_ORIGIN_CUR) {
    target += stream->position;
  } else if (origin == FS_ORIGIN_END) {
    target += stream->length;
  }
  stream->position = clipPosition(target, stream->length);
  return 0;
}

void* sndLoadThroughStream(const char* name, soundInfo_t* info, soundStream_t* (*open)(const char* name),
                           sndStreamDecode_t decode, void (*close)(soundStream_t* stream)) {
  soundStream_t* stream = open(name);
  if (!stream) {
    return nullptr;
  }
  void* buffer = sndAllocSamples(name, stream->info.size);
  if (!buffer) {
    close(stream);
    return nullptr;
  }
  sndPendingDrop_t pending{};
  const int32_t done = decode(stream, stream->info.size, buffer, &pending);
  *info = stream->info;
  close(stream);
  if (pending.raised || done <= 0) {
    Hunk_FreeTempMemory(buffer);
    sndRaisePending(&pending);
    return nullptr;
  }
  std::memset(static_cast<char*>(buffer) + done, 0, static_cast<size_t>(info->size - done));
  return buffer;
}
