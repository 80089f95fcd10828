// Fuzzes the file names and listings modules and servers ask for, over a scratch
// game tree (a stock pak, plain files, a mod with a pak directory and a description):
// listings by directory, extension and wildcard filter, the packed list a module's
// buffer receives (and the mod list), completion, and reads and existence tests by
// name. Every listed name must end with the extension asked for, a packed list must
// stay inside its buffer, and no name may reach a file outside the tree.
// Calls the file system's public headers only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/files.h"
#include "files/listings.h"
#include "fuzz_files.h"
#include "fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// A file beside the tree that no name may read: its text would show in a read.
constexpr char OUTSIDE_TEXT[] = "outside the game tree";

void startOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  armQuietDrops();
  beginSilence();
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  const std::string root = scratchRoot("file_listing-fuzz") + "/tree";
  writeScratchPk3(root + "/basek3/pak0.pk3",
                  {{"default.cfg", "// stock\n"},
                   {"maps/arena.bsp", "a"},
                   {"maps/sub/inner.bsp", "b"},
                   {"maps/sub/deep/far.bsp", "c"},
                   {"Maps/Upper.BSP", "d"},
                   {"scripts/walls.shader", "e"},
                   {"models/players/runner/body.md3", "f"},
                   {"vm/kagame.kvm", "g"}});
  writeScratchFile(root + "/basek3/maps/plain.bsp", "p");
  writeScratchFile(root + "/basek3/maps/ARENA.bsp", "duplicate spelling");
  writeScratchFile(root + "/basek3/autoexec.cfg", "echo hi\n");
  writeScratchFile(root + "/mymod/description.txt", "A mod of one map");
  writeScratchFile(root + "/mymod/maps/mod.bsp", "m");
  writeScratchFile(root + "/mymod/z.pk3dir/maps/indir.bsp", "i");
  writeScratchPk3(root + "/mymod/zz.pk3", {{"maps/zipped.bsp", "z"}, {"scripts/mod.shader", "s"}});
  writeScratchPk3(root + "/other/one.pk3", {{"readme.txt", "r"}});
  writeScratchFile(root + "/../outside.txt", OUTSIDE_TEXT);
  startScratchFileSystem(root, "mymod");
}

bool endsWithNoCase(const char* name, const std::string& ending) {
  const size_t length = std::strlen(name);
  return length >= ending.size() && K_CompareNoCase(name + length - ending.size(), ending.c_str()) == 0;
}

// Without a filter every name ends with the extension; a filter picks by whole name,
// and the extension "/" asks the plain directories for their subdirectories.
void checkList(char** names, int32_t count, const std::string& extension, bool filtered) {
  check(count >= 0 && count <= FS_MAX_LISTED_NAMES && (count == 0) == (names == nullptr));
  for (int32_t i = 0; i < count; ++i) {
    check(names[i] != nullptr && (filtered || endsWithNoCase(names[i], extension)));
  }
  if (names) {
    check(names[count] == nullptr);
  }
}

void offered(const char* name) { check(std::strchr(name, '\\') == nullptr); }

void readAndClose(fsHandle_t handle) {
  if (handle == 0) {
    return;
  }
  char piece[64] = {};
  check(FS_Read(piece, sizeof(piece) - 1, handle) < static_cast<int32_t>(sizeof(piece)));
  check(std::strstr(piece, OUTSIDE_TEXT) == nullptr);
  FS_CloseHandle(handle);
}

// A read by name gives whole contents and never the file outside the tree. (The
// engine's whole-file read takes no empty name, a fatal error by contract: its
// callers build names such as "maps/<name>.bsp".)
void readByName(const std::string& name) {
  fsFileBuffer_t owner;
  const int32_t length = name.empty() ? -1 : FS_ReadFileOwned(name.c_str(), &owner);
  if (owner) {
    check(length >= 0 && owner.bytes()[length] == 0);
    check(std::strstr(static_cast<const char*>(owner.get()), OUTSIDE_TEXT) == nullptr);
  }
  fsHandle_t handle = 0;
  FS_FOpenFileByMode(name.c_str(), &handle, FS_MODE_READ);
  readAndClose(handle);
  FS_SV_FOpenFileRead(name.c_str(), &handle);
  readAndClose(handle);
  FS_FileInsidePak(name.c_str(), nullptr);
  FS_HomeFileExists(name.c_str());
  FS_IsProtectedName(name.c_str());
}

}  // namespace

// Input: [flags][buffer size / 16] directory \n extension \n filter or name; the
// texts stop at a 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startOnce();
  armQuietDrops();
  if (size < 2) {
    return 0;
  }
  const int32_t allowPlain = data[0] & 1;
  const int32_t bufferSize = data[1] * 16;
  const std::string input = std::string(reinterpret_cast<const char*>(data + 2), size - 2).c_str();
  std::string texts[3];
  for (size_t start = 0, i = 0; i < 3 && start <= input.size(); ++i) {
    const size_t end = input.find('\n', start);
    texts[i] = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? input.size() + 1 : end + 1;
  }
  const std::string& directory = texts[0];
  const std::string& extension = texts[1];
  const std::string& filter = texts[2];

  try {
    int32_t count = 0;
    char** names = FS_ListMatchingFilesWithFilter(directory.c_str(), extension.c_str(),
                                                  (data[0] & 2) ? filter.c_str() : nullptr, &count, allowPlain);
    checkList(names, count, extension, (data[0] & 2) != 0 || extension == "/");
    FS_SortNameList(names, count);
    FS_FreeNameList(names);

    static char buffer[4096 + 64];
    std::memset(buffer, 'z', sizeof(buffer));
    const int32_t written = FS_FillFileList(directory.c_str(), extension.c_str(), buffer, bufferSize);
    check(written >= 0 && buffer[bufferSize] == 'z');
    // The written names lie one after another, each ended, inside the buffer.
    int32_t offset = 0;
    const bool modList = K_CompareNoCase(directory.c_str(), "$modlist") == 0;
    for (int32_t i = 0; i < written * (modList ? 2 : 1); ++i) {
      const void* end = std::memchr(buffer + offset, '\0', static_cast<size_t>(bufferSize - offset));
      check(end != nullptr);
      offset = static_cast<int32_t>(static_cast<const char*>(end) - buffer) + 1;
    }

    FS_CompleteFileName(directory.c_str(), extension.c_str(), data[0] & 4, offered, allowPlain);
    readByName(filter);
    readByName(directory + "/" + filter);
  } catch (const comDrop_t&) {
    // A refused name may be a drop; the next input starts afresh.
  }
  return 0;
}
