// What the sound tests, benchmarks and fuzz targets reach beyond the public headers:
// the file calls the codecs read through, so an in-memory file system with a pk3
// entry's seek behaviour can stand in for the real one. The folder's own files share
// these through local/snd_local.h.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_SOUND)
#error "sound_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstdint>

#include "files/files.h"

// The file calls of the codecs, with the file system's contracts: openRead opens a
// file of its own (length, or -1 with handle 0), seek returns 0 or -1, tell the
// position in bytes.
struct sndFileCalls_t {
  int32_t (*openRead)(const char* name, fsHandle_t* handleOut);
  int32_t (*read)(void* buffer, int32_t length, fsHandle_t handle);
  int32_t (*seek)(fsHandle_t handle, int32_t offset, fsSeekOrigin_t origin);
  int32_t (*tell)(fsHandle_t handle);
  void (*close)(fsHandle_t handle);
};
static_assert(sizeof(sndFileCalls_t) == 5 * sizeof(void (*)()), "slot added or removed");

// Installs file calls for the codecs (copied); null puts the file system's back.
void S_SetCodecFileCalls(const sndFileCalls_t* calls);
