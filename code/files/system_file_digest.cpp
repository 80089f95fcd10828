// The MD5 fingerprint of a file found among the system files (home, base and store
// paths, no game directory), read in chunks through the handle table.
// May call: the core's MD5 and this folder's handles.
#include <cstdio>

#include "core/digest.h"
#include "files/files.h"

const char* Com_DigestFileMd5(const char* name, int32_t length, const char* prefix, int32_t prefixLength) {
  constexpr int32_t CHUNK_SIZE = 2048;
  static char result[33];
  result[0] = '\0';
  fsHandle_t handle = 0;
  const int32_t fileLength = FS_SV_FOpenFileRead(name, &handle);
  if (handle == 0) {
    return result;
  }
  if (fileLength <= 0) {
    FS_CloseHandle(handle);
    return result;
  }
  int32_t remaining = fileLength;
  if (length != 0 && fileLength >= length) {
    remaining = length;
  }

  md5Context_t context;
  Md5_Init(&context);
  if (prefixLength > 0 && prefix && prefix[0]) {
    Md5_Update(&context, prefix, static_cast<size_t>(prefixLength));
  }
  uint8_t chunk[CHUNK_SIZE];
  while (remaining > 0) {
    const int32_t wanted = remaining < CHUNK_SIZE ? remaining : CHUNK_SIZE;
    const int32_t got = FS_Read(chunk, wanted, handle);
    if (got > 0) {
      Md5_Update(&context, chunk, static_cast<size_t>(got));
      remaining -= got;
    }
    if (got < wanted) {
      break;
    }
  }
  FS_CloseHandle(handle);

  uint8_t digest[16];
  Md5_Final(&context, digest);
  for (int i = 0; i < 16; i++) {
    std::snprintf(result + 2 * i, 3, "%02X", digest[i]);
  }
  return result;
}
