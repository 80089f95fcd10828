// The sound fuzz targets' file system: one file in memory, read through the codecs'
// file calls either as a plain file or with a pk3 entry's seek behaviour (seeks never
// fail: a target before the start is the start, one past the end is the end, and
// going back reads the entry again from its start). The first input byte picks the
// mode: bit 0 stream instead of whole load, bit 1 pk3 seeks. Header only; calls the
// sound library's testing seam.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "sound/codecs.h"
#include "sound_testing.h"

namespace sndfuzz {

struct memoryFile_t {
  const char* name;
  const uint8_t* data;
  int32_t size;
  int32_t position;
  bool pk3;
  bool open;
  // Bytes "inflated" again by seeks back, as a pk3 entry pays for them.
  int64_t reinflated;
};

inline memoryFile_t& file() {
  static memoryFile_t f;
  return f;
}

inline int32_t openRead(const char* name, fsHandle_t* handleOut) {
  memoryFile_t& f = file();
  *handleOut = 0;
  if (std::strcmp(name, f.name) != 0 || f.open) {
    return -1;
  }
  f.open = true;
  f.position = 0;
  *handleOut = 7;
  return f.size;
}

inline int32_t read(void* buffer, int32_t length, fsHandle_t) {
  memoryFile_t& f = file();
  const int32_t left = f.size - f.position;
  const int32_t n = length < left ? length : left;
  if (n <= 0) {
    return 0;
  }
  std::memcpy(buffer, f.data + f.position, static_cast<size_t>(n));
  f.position += n;
  return n;
}

inline int32_t seek(fsHandle_t, int32_t offset, fsSeekOrigin_t origin) {
  memoryFile_t& f = file();
  const int64_t base = origin == FS_ORIGIN_SET ? 0 : origin == FS_ORIGIN_CUR ? f.position : f.size;
  int64_t target = base + offset;
  if (!f.pk3) {
    if (target < 0) {
      return -1;
    }
    // A plain file may be seeked past its end; reads there deliver nothing.
    f.position = target > f.size ? f.size : static_cast<int32_t>(target);
    return 0;
  }
  target = target < 0 ? 0 : target > f.size ? f.size : target;
  if (target < f.position) {
    f.reinflated += target;
  }
  f.position = static_cast<int32_t>(target);
  return 0;
}

inline int32_t tell(fsHandle_t) { return file().position; }

inline void close(fsHandle_t) { file().open = false; }

// Starts the core once, installs the calls and registers the codecs.
inline void start() {
  static bool started = false;
  if (!started) {
    started = true;
    startModuleCore("64");
    static const sndFileCalls_t calls = {
        .openRead = openRead, .read = read, .seek = seek, .tell = tell, .close = close};
    S_SetCodecFileCalls(&calls);
    S_RegisterCodecs();
  }
  armQuietDrops();
}

// Loads or streams `requested` through the codec list, the input after its mode byte
// being the file `stored`.
inline void run(const char* stored, const char* requested, const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) {
    return;
  }
  memoryFile_t& f = file();
  f = {stored, data + 1, static_cast<int32_t>(size - 1), 0, (data[0] & 2) != 0, false, 0};
  if (data[0] & 1) {
    soundStream_t* stream = S_StreamOpen(requested);
    if (stream) {
      static int16_t buffer[4096];
      // Odd byte counts, so no codec can count on whole frames.
      for (int32_t reads = 0; reads < 4096 && S_StreamRead(stream, 3001, buffer) > 0; reads++) {
      }
      S_StreamClose(stream);
    }
  } else {
    soundInfo_t info{};
    if (void* samples = S_LoadSoundFile(requested, &info)) {
      // Every byte the load hands out is written: a sanitizer sees a read of it.
      volatile uint8_t sum = 0;
      for (int32_t i = 0; i < info.size; i++) {
        sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(samples)[i]);
      }
      Hunk_FreeTempMemory(samples);
    }
  }
  if (f.open) {
    std::abort();  // a codec left its file open
  }
}

}  // namespace sndfuzz
