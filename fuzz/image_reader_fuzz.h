// Shared by the image reader targets: a host table whose one file is the input (an
// exact-size copy, so any read past it is seen), drop errors thrown and caught by the
// harness, and a check that every file and pixel block is released. Pictures come from
// pk3 archives that servers send. Needs no GL context.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "renderer_internal.h"

namespace imagefuzz {

struct drop_t {};

inline const uint8_t* input = nullptr;
inline size_t inputSize = 0;
inline int32_t outstanding = 0;

inline void print(int32_t, const char*, ...) {}
inline void raise(int32_t, const char*, ...) { throw drop_t{}; }
inline int32_t readFile(const char*, void** buffer) {
  if (buffer != nullptr) {
    auto* copy = static_cast<uint8_t*>(std::malloc(inputSize + 1));
    if (inputSize != 0) {
      std::memcpy(copy, input, inputSize);
    }
    copy[inputSize] = 0;
    *buffer = copy;
    outstanding++;
  }
  return static_cast<int32_t>(inputSize);
}
inline void release(void* block) {
  outstanding--;
  std::free(block);
}
inline void* alloc(int32_t size) {
  outstanding++;
  return std::malloc(static_cast<size_t>(size));
}

// Runs one reader on the input; aborts when a buffer is left behind or the pixels
// do not cover the reported size.
inline void run(void (*reader)(const char*, uint8_t**, int32_t*, int32_t*), const uint8_t* data, size_t size) {
  ri.PrintAtLevel = print;
  ri.RaiseError = raise;
  ri.FS_ReadFile = readFile;
  ri.FS_FreeFile = release;
  ri.TaggedZoneAlloc = alloc;
  ri.Z_Free = release;
  input = data;
  inputSize = size;
  uint8_t* pixels = nullptr;
  int32_t width = -1;
  int32_t height = -1;
  try {
    reader("fuzz.picture", &pixels, &width, &height);
  } catch (const drop_t&) {
    if (pixels != nullptr) {
      std::abort();
    }
  }
  if (pixels != nullptr) {
    if (width < 1 || height < 1 || width > IMAGE_FILE_MAX_SIDE || height > IMAGE_FILE_MAX_SIDE) {
      std::abort();
    }
    // Touch the last byte so a short buffer shows under the sanitizer.
    volatile uint8_t last = pixels[static_cast<size_t>(width) * height * 4 - 1];
    (void)last;
    release(pixels);
  }
  if (outstanding != 0) {
    std::abort();
  }
}

}  // namespace imagefuzz
