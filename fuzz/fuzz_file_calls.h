// The core's file calls (core/file_calls.h) over one input held in memory, for the
// fuzz targets of the journal and the command pipe: every read handle reads the
// stream the target gives it, every write goes nowhere. Header only, like
// fuzz_support.h. Calls the core's file-call table only.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/file_calls.h"

// What a read of handle returns: up to length bytes into buffer, 0 at its end.
using fuzzReadStream_t = int32_t (*)(int32_t handle, void* buffer, int32_t length);

struct fuzzFileCalls_t {
  fuzzReadStream_t read;
  int32_t (*openRead)(const char* name);  // 0: missing
  int32_t opened;                         // handles opened and not closed
};

inline fuzzFileCalls_t& fuzzFiles() {
  static fuzzFileCalls_t files{};
  return files;
}

// Installs calls whose opens give handles from openRead (the pipe: handle 3), whose
// reads go to read, and which write, rename and remove nothing.
inline void installFuzzFileCalls(int32_t (*openRead)(const char* name), fuzzReadStream_t read) {
  fuzzFiles() = fuzzFileCalls_t{read, openRead, 0};
  static const comFileCalls_t calls = {
      .openRead =
          [](const char* name) {
            const int32_t handle = fuzzFiles().openRead(name);
            fuzzFiles().opened += handle != 0 ? 1 : 0;
            return handle;
          },
      .openWrite = [](const char*) { return 0; },
      .openPipe =
          [](const char*) {
            ++fuzzFiles().opened;
            return 3;
          },
      .read = [](void* buffer, int32_t length, int32_t handle) { return fuzzFiles().read(handle, buffer, length); },
      .write = [](const void*, int32_t, int32_t) { return 0; },
      .close =
          [](int32_t) {
            --fuzzFiles().opened;
            return true;
          },
      .rename = [](const char*, const char*) { return false; },
      .remove = [](const char*) {},
      .readWhole =
          [](const char*, void** bufferOut) {
            *bufferOut = nullptr;
            return -1;
          },
      .freeWhole = [](void*) {},
      .unbuffer = [](int32_t) {},
      .wholeReadsOut = [] { return 0; },
  };
  Com_SetFileCalls(&calls);
}
