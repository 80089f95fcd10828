// AmigaOS paths, locks, directories and files over the host's file system, for the
// graphics wrapper's settings folder and the program folder.
// May call: POSIX only.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "morvell/amiga/dos.h"

namespace amiga {
namespace {

struct dosState_t {
  std::string root = ".";
  dosFaults_t faults;
  std::vector<std::string> shellLog;
  int32_t openLocks = 0;
};
dosState_t& dos() {
  static dosState_t state;
  return state;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return !tail.empty() && text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void SetRoot(const std::string& hostFolder) {
  dos().root = hostFolder;
  // An installed system always has these; the wrapper creates only what is below.
  std::error_code ignored;
  std::filesystem::create_directories(hostFolder + "/SYS/Prefs/Env-Archive", ignored);
  std::filesystem::create_directories(hostFolder + "/PROGDIR", ignored);
}
const std::string& Root() { return dos().root; }

std::string HostPath(const char* amigaPath) {
  std::string path = amigaPath;
  std::string out = dos().root;
  const size_t colon = path.find(':');
  if (colon != std::string::npos) {
    out += "/" + path.substr(0, colon);
    path.erase(0, colon + 1);
  }
  if (!path.empty()) out += "/" + path;
  return out;
}

BPTR Lock(const char* amigaPath, int32_t) {
  struct stat info;
  if (stat(HostPath(amigaPath).c_str(), &info) != 0) return 0;
  ++dos().openLocks;
  // The key only has to be non-zero and distinct from 0; nothing dereferences it.
  return static_cast<BPTR>(dos().openLocks) + 1;
}

void UnLock(BPTR lock) {
  if (lock != 0) --dos().openLocks;
}

int32_t OpenLocks() { return dos().openLocks; }

int MakeDirectory(const char* amigaPath, unsigned mode) {
  if (dos().faults.failCreateDir) {
    errno = EACCES;
    return -1;
  }
  return mkdir(HostPath(amigaPath).c_str(), mode);
}

BPTR CreateDir(const char* amigaPath) {
  if (MakeDirectory(amigaPath, 0755) != 0) return 0;
  return Lock(amigaPath, SHARED_LOCK);
}

FILE* OpenFile(const char* amigaPath, const char* mode) {
  const std::string host = HostPath(amigaPath);
  if (endsWith(host, dos().faults.failOpenSuffix)) {
    errno = EACCES;
    return nullptr;
  }
  return fopen(host.c_str(), mode);
}

dosFaults_t& DosFaults() { return dos().faults; }
std::vector<std::string>& ShellLog() { return dos().shellLog; }

void ResetDos() {
  dos().faults = dosFaults_t{};
  dos().shellLog.clear();
}

}  // namespace amiga
