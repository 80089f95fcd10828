// Feeds a server's pak lists (checksum text, a newline, name text; the first byte also
// picks the list buffer's size) to the client's store of loaded and referenced paks
// and builds the missing-pak list in both forms, checking that every name of the
// download list is a pak file inside one game directory and that nothing is written
// past the buffer. Paks are loaded (and one more lies in a directory the game does
// not search), so lists naming them take the "already have it" and "local file with
// another checksum" ways; "$0".."$9" in the checksum text stand for their checksums.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "files/listings.h"
#include "files/files.h"
#include "fuzz_files.h"

namespace {

constexpr size_t MAX_TEXT = 8192;

void discardPrints(char*) {}

// The checksums of the loaded paks, in search order.
std::vector<std::string> loadedChecksums;

// The base game's stock pak and one more, a mod's pak, and a pak of a directory the
// game does not search; the mod is the game directory.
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
  const std::string root = scratchRoot("pak_lists-fuzz");
  writeScratchPk3(root + "/basek3/pak0.pk3", {{"default.cfg", "// stock\n"}});
  writeScratchPk3(root + "/basek3/zextra.pk3", {{"maps/extra.bsp", "extra"}});
  writeScratchPk3(root + "/mymod/maps1.pk3", {{"maps/one.bsp", "one"}, {"vm/cgame.kvm", "code"}});
  writeScratchPk3(root + "/other/maps2.pk3", {{"maps/two.bsp", "two"}});
  startScratchFileSystem(root, "mymod");
  const std::string list = FS_LoadedPakChecksumList();
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find(' ', start);
    loadedChecksums.push_back(list.substr(start, end - start));
    start = end == std::string::npos ? list.size() : end + 1;
  }
}

// "$k" becomes the checksum of loaded pak k (when there is one).
std::string withLoadedChecksums(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t k = i + 1 < text.size() ? static_cast<size_t>(text[i + 1] - '0') : 10;
    if (text[i] == '$' && k < loadedChecksums.size()) {
      out += loadedChecksums[k];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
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
  const std::string checksums = withLoadedChecksums(input.substr(0, split).c_str());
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
