// The client key file: 2048 random bytes made once per installation under the home
// path, from which cl_guid is derived (client_state.cpp).
// May call: the file system's home-path files, the core's random source and printing.
#include <cstdint>

#include "client_internal.h"
#include "core/common.h"
#include "core/services.h"
#include "files/files.h"

namespace {

constexpr const char* CLIENT_KEY_FILE = "kkey";
constexpr int32_t CLIENT_KEY_BYTES = 2048;

}  // namespace

void CL_EnsureClientKey() {
  fsHandle_t handle = 0;
  const int32_t length = FS_SV_FOpenFileRead(CLIENT_KEY_FILE, &handle);
  if (handle != 0) {
    FS_CloseHandle(handle);
  }
  if (length == CLIENT_KEY_BYTES) {
    Com_PrintMessage("KKEY found.\n");
    return;
  }
  if (length > 0) {
    Com_PrintMessage("KKEY file size != %d, regenerating\n", CLIENT_KEY_BYTES);
  }
  Com_PrintMessage("KKEY building random string\n");
  uint8_t key[CLIENT_KEY_BYTES];
  Com_RandomBytes(key, CLIENT_KEY_BYTES);
  handle = FS_SV_FOpenFileWrite(CLIENT_KEY_FILE);
  if (handle == 0) {
    Com_PrintMessage("KKEY could not open %s for write\n", CLIENT_KEY_FILE);
    return;
  }
  const int32_t written = FS_Write(key, CLIENT_KEY_BYTES, handle);
  FS_CloseHandle(handle);
  if (written != CLIENT_KEY_BYTES) {
    // A short file would be regenerated at the next start anyway; cl_guid stays
    // empty until then because only a file of the full size counts.
    Com_PrintMessage("KKEY could not write %s\n", CLIENT_KEY_FILE);
    return;
  }
  Com_PrintMessage("KKEY generated\n");
}
