// The system layer over POSIX: the millisecond clock, program and default paths, the
// user name, files, directories and their listings, the PID file, sleeping, the
// processor and library answers of this platform and the empty platform hooks.
// May call: the core's cvars, commands, zone, wildcard matcher and print, and the
// operating system only through the system call table.
//
// 64-bit file offsets and inode numbers on the 32-bit lane too (the library builds
// with _FILE_OFFSET_BITS 64): without them stat fails with EOVERFLOW on large file
// systems and listings would lose entries.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/services.h"
#include "core/zone.h"
#include "system/os_calls.h"
#include "system/system.h"
#include "system_testing.h"

namespace {

constexpr int32_t PATH_TEXT_SIZE = 1024;
constexpr int32_t USER_NAME_SIZE = 256;
constexpr int32_t IDLE_SLEEP_MSEC = 10;
constexpr const char* DEFAULT_USER_NAME = "player";
constexpr const char* CLIENT_PID_NAME = "Corvane.pid";
constexpr const char* DEDICATED_PID_NAME = "Corvane_server.pid";
constexpr const char* ARCH_NAME = "amigaos4";

// The names gathered by one listing before they are moved into the zone array.
struct nameList_t {
  char* names[MAX_LISTED_FILES];
  int32_t count;
};

struct sysState_t {
  sysProgramKind_t programKind;
  sysClockSource_t clockSource;
  bool clockStarted;
  int64_t clockBaseSeconds;
  char programDir[PATH_TEXT_SIZE];
  char installDir[PATH_TEXT_SIZE];
  char currentDir[PATH_TEXT_SIZE];
  char homePathDefault[PATH_TEXT_SIZE];
  char userName[USER_NAME_SIZE];
  nameList_t listing;  // scratch of the listing being built (listings never nest)
};

sysState_t sys;

int64_t monotonicMicroseconds() {
  timespec now{};
  Sys_Calls().clockGettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// snprintf that reports whether the whole text fit.
template <typename... Args>
bool formatPath(char* out, int32_t size, const char* format, Args... args) {
  const int written = std::snprintf(out, static_cast<size_t>(size), format, args...);
  return written >= 0 && written < size;
}

// ---- Listings ----

// The directories a filtered listing is inside of, outermost first, so that a
// symbolic link back into one of them is never entered.
struct listingChain_t {
  dev_t device[MAX_LISTING_DEPTH + 1];
  ino_t inode[MAX_LISTING_DEPTH + 1];
  int32_t depth;
};

bool chainHolds(const listingChain_t* chain, const struct stat* info) {
  for (int32_t i = 0; i < chain->depth; ++i) {
    if (chain->device[i] == info->st_dev && chain->inode[i] == info->st_ino) {
      return true;
    }
  }
  return false;
}

bool isDotEntry(const char* name) { return K_CompareNoCase(name, ".") == 0 || K_CompareNoCase(name, "..") == 0; }

void collectFilteredFiles(const char* base, const char* subPath, const char* filter, nameList_t* list,
                          listingChain_t* chain) {
  if (list->count > MAX_LISTED_FILES - 1 || base[0] == '\0') {
    return;
  }
  char searchPath[PATH_TEXT_SIZE];
  if (subPath[0] != '\0' ? !formatPath(searchPath, sizeof(searchPath), "%s/%s", base, subPath)
                         : !formatPath(searchPath, sizeof(searchPath), "%s", base)) {
    return;
  }
  DIR* directory = Sys_Calls().opendir(searchPath);
  if (!directory) {
    return;
  }
  while (const dirent* entry = Sys_Calls().readdir(directory)) {
    char entryPath[PATH_TEXT_SIZE];
    struct stat info{};
    // A directory's entries for itself and its parent are no names below the base.
    if (isDotEntry(entry->d_name) ||
        !formatPath(entryPath, sizeof(entryPath), "%s/%s", searchPath, entry->d_name) ||
        Sys_Calls().stat(entryPath, &info) != 0) {
      continue;
    }
    if (S_ISDIR(info.st_mode) && chain->depth <= MAX_LISTING_DEPTH && !chainHolds(chain, &info)) {
      char deeper[PATH_TEXT_SIZE];
      const bool fits = subPath[0] != '\0' ? formatPath(deeper, sizeof(deeper), "%s/%s", subPath, entry->d_name)
                                           : formatPath(deeper, sizeof(deeper), "%s", entry->d_name);
      if (fits) {
        chain->device[chain->depth] = info.st_dev;
        chain->inode[chain->depth] = info.st_ino;
        ++chain->depth;
        collectFilteredFiles(base, deeper, filter, list, chain);
        --chain->depth;
      }
    }
    if (list->count > MAX_LISTED_FILES - 1) {
      break;
    }
    char candidate[PATH_TEXT_SIZE];
    if (formatPath(candidate, sizeof(candidate), "%s/%s", subPath, entry->d_name) &&
        Com_MatchPathWildcard(filter, candidate, false)) {
      list->names[list->count++] = Z_DuplicateString(candidate);
    }
  }
  Sys_Calls().closedir(directory);
}

void listPlainDirectory(const char* directoryPath, const char* extension, bool wantDirectories, nameList_t* list) {
  DIR* directory = Sys_Calls().opendir(directoryPath);
  if (!directory) {
    return;
  }
  const size_t extensionLength = std::strlen(extension);
  while (const dirent* entry = Sys_Calls().readdir(directory)) {
    char entryPath[PATH_TEXT_SIZE];
    struct stat info{};
    // "." and ".." are no subdirectories: a listing of directories names only real ones.
    if (isDotEntry(entry->d_name) ||
        !formatPath(entryPath, sizeof(entryPath), "%s/%s", directoryPath, entry->d_name) ||
        Sys_Calls().stat(entryPath, &info) != 0) {
      continue;
    }
    if (S_ISDIR(info.st_mode) != wantDirectories) {
      continue;
    }
    const size_t nameLength = std::strlen(entry->d_name);
    if (extensionLength > 0 && (nameLength < extensionLength ||
                                K_CompareNoCase(entry->d_name + nameLength - extensionLength, extension) != 0)) {
      continue;
    }
    if (list->count >= MAX_LISTED_FILES) {
      break;
    }
    list->names[list->count++] = Z_DuplicateString(entry->d_name);
  }
  Sys_Calls().closedir(directory);
}

// Digits and dots only, not ending in a dot (and not empty).
bool isLibraryVersionTail(const char* tail) {
  if (tail[0] == '\0') {
    return false;
  }
  for (const char* c = tail; *c; ++c) {
    if (!(*c == '.' || (*c >= '0' && *c <= '9'))) {
      return false;
    }
  }
  return tail[std::strlen(tail) - 1] != '.';
}

}  // namespace

// ---- Which program runs ----

void Sys_SetProgramKind(sysProgramKind_t kind) { sys.programKind = kind; }
sysProgramKind_t Sys_ProgramKind() { return sys.programKind; }

// ---- Clock ----

void Sys_SetClockSource(sysClockSource_t source) {
  sys.clockSource = source;
  sys.clockStarted = false;
}

int64_t Sys_ElapsedUsec() {
  const int64_t now = sys.clockSource ? sys.clockSource() : monotonicMicroseconds();
  const int64_t seconds = now / 1000000;
  const int64_t microseconds = now % 1000000;
  if (!sys.clockStarted) {
    sys.clockStarted = true;
    sys.clockBaseSeconds = seconds;
  }
  return (seconds - sys.clockBaseSeconds) * 1000000 + microseconds;
}

int32_t Sys_ElapsedMsec() {
  // The int32 result wraps like every engine time; the conversion is modular.
  return static_cast<int32_t>(Sys_ElapsedUsec() / 1000);
}

// ---- Directories and default paths ----

const char* Sys_PathDirectory(const char* path) { return path; }

void Sys_StoreProgramDir(const char* path) { K_strncpyz(sys.programDir, path ? path : "", sizeof(sys.programDir)); }

void Sys_StoreInstallDir(const char* path) { K_strncpyz(sys.installDir, path ? path : "", sizeof(sys.installDir)); }

const char* Sys_ProgramDir() { return sys.programDir; }

const char* Sys_InstallDir() {
  if (sys.installDir[0] != '\0') {
    return sys.installDir;
  }
  if (!Sys_Calls().getcwd(sys.currentDir, sizeof(sys.currentDir))) {
    return nullptr;
  }
  return sys.currentDir;
}

const char* Sys_HomePathDefault() {
  sys.homePathDefault[0] = '\0';
  const char* name = Cvar_ReadString("com_homepath");
  if (name[0] == '\0') {
    return sys.homePathDefault;
  }
  char base[PATH_TEXT_SIZE];
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME does not count: the XDG rules ignore it.
  if (dataHome && dataHome[0] == '/') {
    K_strncpyz(base, dataHome, sizeof(base));
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* user = Sys_Calls().getpwuid(getuid());
      home = user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : nullptr;
    }
    if (!home || !formatPath(base, sizeof(base), "%s/.local/share", home)) {
      return sys.homePathDefault;
    }
  }
  size_t length = std::strlen(base);
  while (length > 1 && base[length - 1] == '/') {
    base[--length] = '\0';
  }
  if (!formatPath(sys.homePathDefault, sizeof(sys.homePathDefault), "%s/%s", base, name)) {
    sys.homePathDefault[0] = '\0';
  }
  return sys.homePathDefault;
}

const char* Sys_SteamPathDefault() { return ""; }
const char* Sys_GogPathDefault() { return ""; }
const char* Sys_StorePathDefault() { return ""; }

// ---- User ----

const char* Sys_UserName() {
  const passwd* user = Sys_Calls().getpwuid(getuid());
  if (!user || !user->pw_name || user->pw_name[0] == '\0') {
    return DEFAULT_USER_NAME;
  }
  K_strncpyz(sys.userName, user->pw_name, sizeof(sys.userName));
  return sys.userName;
}

// ---- Files and directories ----

FILE* Sys_OpenFile(const char* path, const char* mode) {
  FILE* file = Sys_Calls().fopen(path, mode);
  if (!file) {
    return nullptr;
  }
  // Asked of the open stream rather than the path, so nothing can swap the
  // directory in between. A stream that cannot be asked may be a directory: refused.
  struct stat info{};
  if (Sys_Calls().fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    Sys_Calls().fclose(file);
    return nullptr;
  }
  return file;
}

bool Sys_MakeDir(const char* path) {
  if (Sys_Calls().mkdir(path, 0750) == 0) {
    return true;
  }
  if (errno != EEXIST) {
    return false;
  }
  // A file of that name is in the way: reporting success would only move the
  // failure to the first write below it.
  struct stat info{};
  return Sys_Calls().stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

FILE* Sys_MakeFifo(const char* path) {
  if (Sys_Calls().mkfifo(path, 0600) != 0) {
    struct stat info{};
    // A pipe left by an earlier run is used again; anything else of that name is
    // not ours to replace.
    if (errno != EEXIST || Sys_Calls().lstat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) {
      return nullptr;
    }
  }
  // Non-blocking, so that opening does not wait for a writer and reads never
  // stall the frame.
  const int fd = Sys_Calls().open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = Sys_Calls().fdopen(fd, "r");
  if (!file) {
    Sys_Calls().close(fd);
  }
  return file;
}

bool Sys_IsLibraryName(const char* name) {
  if (K_HasExtension(name, ".so")) {
    return true;
  }
  // Every ".so." counts, so "x.so.txt.so.1" cannot hide its library suffix
  // behind an earlier one.
  for (const char* at = K_FindNoCase(name, ".so."); at; at = K_FindNoCase(at + 1, ".so.")) {
    if (isLibraryVersionTail(at + 4)) {
      return true;
    }
  }
  return false;
}

char** Sys_ListDirectory(const char* directory, const char* extension, const char* filter, int32_t* count,
                         bool wantDirectories) {
  *count = 0;
  nameList_t& list = sys.listing;
  list.count = 0;

  if (filter) {
    listingChain_t chain{};
    struct stat info{};
    if (directory && Sys_Calls().stat(directory, &info) == 0) {
      chain.device[0] = info.st_dev;
      chain.inode[0] = info.st_ino;
      chain.depth = 1;
    }
    collectFilteredFiles(directory ? directory : "", "", filter, &list, &chain);
  } else {
    if (!directory || directory[0] == '\0') {
      return nullptr;
    }
    const char* wanted = extension ? extension : "";
    if (std::strcmp(wanted, "/") == 0) {
      wanted = "";
      wantDirectories = true;
    }
    listPlainDirectory(directory, wanted, wantDirectories, &list);
  }

  *count = list.count;
  if (list.count == 0) {
    return nullptr;
  }
  auto** names = static_cast<char**>(Z_AllocZeroed(static_cast<int32_t>((list.count + 1) * sizeof(char*))));
  std::memcpy(names, list.names, static_cast<size_t>(list.count) * sizeof(char*));
  return names;
}

void Sys_ReleaseFileList(char** list) {
  if (!list) {
    return;
  }
  for (char** name = list; *name; ++name) {
    Z_Free(*name);
  }
  Z_Free(list);
}

// ---- PID file ----

void Sys_CreatePidFile(const char* gameDir) { static_cast<void>(gameDir); }

void Sys_DeletePidFile(const char* gameDir) {
  const char* home = Cvar_ReadString("fs_homepath");
  if (home[0] == '\0') {
    return;
  }
  const char* name = sys.programKind == SYS_PROGRAM_DEDICATED ? DEDICATED_PID_NAME : CLIENT_PID_NAME;
  char path[PATH_TEXT_SIZE];
  if (formatPath(path, sizeof(path), "%s/%s/%s", home, gameDir ? gameDir : "", name)) {
    Sys_Calls().unlink(path);
  }
}

// ---- Sleeping, processor, libraries ----

void Sys_SleepMsec(int32_t msec) {
  if (msec == 0) {
    return;
  }
  if (msec < 0) {
    msec = IDLE_SLEEP_MSEC;
  }
  timespec remaining{msec / 1000, static_cast<long>(msec % 1000) * 1000000L};
  // A signal (the console's SIGCONT) cuts the sleep short; sleep the rest.
  while (Sys_Calls().nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

namespace {

constexpr int32_t MAX_CLIPBOARD_LINE = 1 << 20;

int32_t noCpuFeatures() { return 0; }
char* noClipboard() { return nullptr; }
void noClipboardRelease(char*) {}
void noShutdown() {}
void noInputRestart() {}

constexpr sysWindowCalls_t NULL_WINDOW_CALLS = {
    .cpuFeatures = noCpuFeatures,
    .clipboardText = noClipboard,
    .freeClipboardText = noClipboardRelease,
    .shutdown = noShutdown,
    .restartInput = noInputRestart,
};
sysWindowCalls_t windowCalls = NULL_WINDOW_CALLS;

template <typename Slot>
void fillEmpty(Slot& slot, Slot fallback) {
  if (!slot) {
    slot = fallback;
  }
}

}  // namespace

void Sys_SetWindowCalls(const sysWindowCalls_t* calls) {
  windowCalls = calls ? *calls : NULL_WINDOW_CALLS;
  fillEmpty(windowCalls.cpuFeatures, NULL_WINDOW_CALLS.cpuFeatures);
  fillEmpty(windowCalls.clipboardText, NULL_WINDOW_CALLS.clipboardText);
  fillEmpty(windowCalls.freeClipboardText, NULL_WINDOW_CALLS.freeClipboardText);
  fillEmpty(windowCalls.shutdown, NULL_WINDOW_CALLS.shutdown);
  fillEmpty(windowCalls.restartInput, NULL_WINDOW_CALLS.restartInput);
}

int32_t Sys_CpuFeatures() { return windowCalls.cpuFeatures(); }

void Sys_ShutdownWindowSystem() { windowCalls.shutdown(); }

char* Sys_FetchClipboard() {
  char* text = windowCalls.clipboardText();
  if (text == nullptr) {
    return nullptr;
  }
  char* copy = nullptr;
  const size_t length = std::strcspn(text, "\n\r\b");
  // A first line too long for one zone block is refused rather than cut.
  if (length > 0 && length < static_cast<size_t>(MAX_CLIPBOARD_LINE)) {
    copy = static_cast<char*>(Z_AllocZeroed(static_cast<int32_t>(length + 1)));
    std::memcpy(copy, text, length);
  }
  windowCalls.freeClipboardText(text);
  return copy;
}

void* Sys_OpenNativeModule(const char* path, void** entryOut, void* systemCallBridge) {
  static_cast<void>(path);
  static_cast<void>(systemCallBridge);
  if (entryOut) {
    *entryOut = nullptr;
  }
  return nullptr;
}

// ---- Platform hooks ----

void Sys_Startup() {
  Cmd_AddCommand("in_restart", Sys_InputRestart_f);
  Cvar_AssignString("arch", ARCH_NAME);
  Cvar_AssignString("username", Sys_UserName());
}

void Sys_InputRestart_f() {
  // The dedicated program has no input: its table restarts nothing.
  windowCalls.restartInput();
}

int32_t Sys_MessageBox(int32_t kind, const char* text, const char* title) {
  static_cast<void>(kind);
  static_cast<void>(text);
  static_cast<void>(title);
  Com_PrintDevMessage("^3WARNING: failed to show a dialog\n");
  return 0;
}

bool Sys_IsMemoryScarce() { return false; }

void Sys_SetEnvironmentVar(const char* name, const char* value) {
  static_cast<void>(name);
  static_cast<void>(value);
}

void Sys_EarlyStartHook(int argc, char** argv) {
  static_cast<void>(argc);
  static_cast<void>(argv);
}
void Sys_PlatformStartup() {}
void Sys_PlatformShutdown() {}
void Sys_SpareGLHook() {}
void Sys_BeforeVideoStart() {}
