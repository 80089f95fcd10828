// Feeds a server's pak lists (checksum text, a newline, name text; the first byte also
// picks the list buffer's size) to the client's store of loaded and referenced paks
// and builds the missing-pak list in both forms, checking that every name of the
// download list is a pak file inside one game directory and that nothing is written
// past the buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files/fs_lists.h"
#include "files/files.h"

namespace {

constexpr size_t MAX_TEXT = 8192;

void discardPrints(char*) {}

char rootPath[64] = "";

void removeRoot() { rmdir(rootPath); }

// An empty base and home path: the search list holds one directory and no pak.
void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  static char buffer[4096];
  Com_BeginCapture(buffer, sizeof(buffer), discardPrints);
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  std::strcpy(rootPath, "/tmp/corvane-paklists-fuzz-XXXXXX");
  if (!mkdtemp(rootPath)) {
    std::abort();
  }
  std::atexit(removeRoot);
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  Cvar_AssignStringSoft("fs_basepath", rootPath);
  Cvar_AssignStringSoft("fs_homepath", rootPath);
  FS_Startup("basek3");
}

// "gamedir/name.pk3" or "gamedir/name.xxxxxxxx.pk3" with a valid server name in front.
bool isPlainPakFile(const std::string& name) {
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pk3") != 0) {
    return false;
  }
  std::string stem = name.substr(0, name.size() - 4);
  if (FS_ServerPakNameValid(stem.c_str())) {
    return true;
  }
  return stem.size() > 9 && stem[stem.size() - 9] == '.' &&
         FS_ServerPakNameValid(stem.substr(0, stem.size() - 9).c_str());
}

void checkDownloadList(const char* list) {
  const std::string text = list;
  if (text.empty()) {
    return;
  }
  if (text[0] != '@') {
    __builtin_trap();
  }
  size_t fields = 0;
  for (size_t start = 1; start <= text.size(); ++fields) {
    size_t end = text.find('@', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (!isPlainPakFile(text.substr(start, end - start))) {
      __builtin_trap();
    }
    start = end + 1;
  }
  if (fields % 2 != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  if (size == 0 || size > 2 * MAX_TEXT) {
    return 0;
  }
  const auto bufferSize = static_cast<int32_t>(1 + data[0] * 4);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = input.find('\n');
  // The texts arrive as info-string values: no 0 byte inside.
  const std::string checksums = input.substr(0, split).c_str();
  const std::string names = split == std::string::npos ? "" : input.substr(split + 1).c_str();

  FS_SetServerReferencedPaks(checksums.c_str(), names.c_str());
  for (int32_t form = 0; form < 2; ++form) {
    char buffer[1 + 255 * 4 + 1];
    std::memset(buffer, 'z', sizeof(buffer));
    buffer[0] = '\0';
    const int32_t missing = FS_ListMissingPaks(buffer, bufferSize, form);
    if (buffer[bufferSize] != 'z' || std::memchr(buffer, '\0', static_cast<size_t>(bufferSize)) == nullptr ||
        (missing != 0) != (buffer[0] != '\0')) {
      __builtin_trap();
    }
    if (form == 1) {
      checkDownloadList(buffer);
    }
  }

  FS_SetServerLoadedPaks(checksums.c_str(), names.c_str());
  FS_LoadedPakChecksumList();
  FS_ReferencedPakNameList();
  FS_ReferencedPakPureChecksumList();
  FS_SetServerLoadedPaks("", "");
  return 0;
}
