// The virtual file system: one ordered search list of game directories and pk3
// archives under the base and home paths, the table of open file handles, whole-file
// reads, module location, pak checksums and the check of the base game's paks.
// Implemented in code/files; may call the core (errors, printing, zone, hunk, cvars,
// commands, string helpers, MD4), the system layer and minizip/zlib.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/file_calls.h"

// An open file, 1..63; 0 means none.
using fsHandle_t = int32_t;

inline constexpr int32_t MAX_FILE_HANDLES = 64;
// Every OS path and every path text of the search list holds at most 1023 characters.
inline constexpr int32_t FS_OS_PATH_SIZE = 1024;

// Open modes the bytecode modules and the bot library pass (module interface).
enum fsOpenMode_t : int32_t {
  FS_MODE_READ = 0,
  FS_MODE_WRITE = 1,
  FS_MODE_APPEND = 2,
  FS_MODE_APPEND_SYNC = 3,
};

// Seek origins (module interface).
enum fsSeekOrigin_t : int32_t {
  FS_ORIGIN_CUR = 0,
  FS_ORIGIN_END = 1,
  FS_ORIGIN_SET = 2,
};

// Reference flags of a pak: which kinds of files were read from it.
enum pakReference_t : int32_t {
  PAKREF_GENERAL = 1,
  PAKREF_UI = 2,
  PAKREF_CGAME = 4,
};

struct searchLocation_t;

// ---- Start-up, reload and teardown ----

// First start, once, from the core's start-up: applies the command line's fs_basepath,
// fs_homepath and fs_game, builds the search list for com_basegame, checks the base
// paks, and requires a readable non-empty "default.cfg" (else fatal).
void FS_InitAtStartup();
// Builds the search list for the base game gameName and registers the cvars and the
// "path" command. Invalid game directory names are drop errors.
void FS_Startup(const char* gameName);
// Puts rootPath/dirName, its paks and its ".pk3dir" directories at the head of the
// search list (the directory first, then paks and .pk3dir by descending name). A
// second mount of the same pair changes nothing.
void FS_MountGameDirectory(const char* rootPath, const char* dirName);
// Tears down and starts again with a new checksum feed. Without "default.cfg" it
// falls back to the last good settings and raises the drop "Invalid game folder"
// (fatal when there are none).
void FS_Reload(int32_t checksumFeed);
// Called on disconnects and gamestates: asks the core for a game restart when
// fs_game changed (returns 1), else reloads on a new feed or applies a pending pure
// order (returns 0).
int32_t FS_RestartIfNeeded(int32_t checksumFeed, int32_t disconnect);
// Closes module-opened handles (and those reading through a pak's shared reader),
// frees the search list and drops the file-system commands. The flag has no effect.
void FS_TearDown(int32_t flag);
// 1 while the search list exists.
int32_t FS_IsReady();
// Fatal "Filesystem call made without initialization".
[[noreturn]] void FS_FatalNotReady();
// fs_game when set, else com_basegame.
const char* FS_ActiveGameDir();

// ---- Paths ----

// The OS path root/dirName/relativePath (an empty or null dirName is the current game
// directory), separators of the last two parts normalised. Two alternating static
// buffers: valid until the next-but-one call. A path that does not fit 1023
// characters is refused with a warning: the result is then the empty text.
const char* FS_MakeOSPath(const char* rootPath, const char* dirName, const char* relativePath);
// FS_MakeOSPath with the current game directory.
const char* FS_MakeGameOSPath(const char* rootPath, const char* relativePath);
// Creates every missing directory of osPath up to its last separator (never the
// first component). Returns 0. A creation that fails is fatal; a path too long is
// refused with a warning.
int32_t FS_CreatePath(const char* osPath);
// 0 when both texts name the same path (letters folded, '\\' and ':' as '/'), else 1.
int32_t FS_ComparePaths(const char* a, const char* b);
// Ordering of pak and directory names: unsigned bytes, letters folded to upper case,
// '\\' and ':' as '/'. Returns -1, 0 or 1.
int32_t FS_ComparePakNames(const char* a, const char* b);
// 1 for ".", ".." and names holding '/' or '\\'.
int32_t FS_GameDirNameInvalid(const char* name);

// ---- Pk3 archives ----

// Bucket of a name: folded, hashed up to its first '.', masked to hashSize - 1.
int32_t FS_HashName(const char* name, int32_t hashSize);
// 1 when a pak of the search list (a pure-listed one while a pure list is active)
// holds name, storing that pak's pure checksum through a non-null checksumOut; else -1.
int32_t FS_FileInsidePak(const char* name, int32_t* checksumOut);

// ---- Handles ----

// Opens the first match along the search list. With handleOut: the length and the
// handle, or -1 and 0. Without: an existence test returning the length (1 for an empty
// file), 0 when missing. "autoexec.cfg" and the configuration file are taken only from
// directories. ownArchive gives a pak entry its own zip reader.
int32_t FS_FOpenFileRead(const char* name, fsHandle_t* handleOut, int32_t ownArchive);
// The same for one search location.
int32_t FS_OpenInSearchLocation(const char* name, searchLocation_t* location, fsHandle_t* handleOut,
                                int32_t ownArchive, int32_t ignorePure);
// A module's file calls ask these first, so that module data never reaches the file
// system's fatal refusals and a module never touches the engine's own handles.
// True for a name no write may create (native library, .kvm, .pk3).
bool FS_IsProtectedName(const char* name);
// True when handle is open and was opened by FS_FOpenFileByMode.
bool FS_IsModuleHandle(fsHandle_t handle);
// The modules' open: read (own zip reader), write, append, append with flushes. Returns
// the length for reads, 0 for a write or append open, -1 on failure; fatal on a bad mode.
int32_t FS_FOpenFileByMode(const char* name, fsHandle_t* handleOut, fsOpenMode_t mode);
// Opens root/name (no game directory) from the home, base, Steam and GOG roots in turn.
int32_t FS_SV_FOpenFileRead(const char* name, fsHandle_t* handleOut);
// Write opens, always under the home path: home/game/name ("wb", "ab"), home/name
// ("wb"), and a named pipe at home/game/name. 0 on failure; writing a protected name
// (native library, .kvm, .pk3) is fatal.
fsHandle_t FS_FOpenFileWrite(const char* name);
fsHandle_t FS_FOpenFileAppend(const char* name);
fsHandle_t FS_SV_FOpenFileWrite(const char* name);
fsHandle_t FS_FCreateOpenPipeFile(const char* name);

// Bytes read (0 for handle 0, a bad length or an unreadable entry).
int32_t FS_Read(void* buffer, int32_t length, fsHandle_t handle);
// Bytes written; 0 on failure.
int32_t FS_Write(const void* buffer, int32_t length, fsHandle_t handle);
// Formats at most 4095 characters and writes them.
void FS_WriteFormatted(fsHandle_t handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 0 on success, -1 on failure, for plain files and pak entries alike. Seeking back in a
// pak entry re-reads it from its start.
int32_t FS_Seek(fsHandle_t handle, int32_t offset, fsSeekOrigin_t origin);
// Bytes delivered so far (pak entry) or the stream position (plain file).
int32_t FS_TellPosition(fsHandle_t handle);
void FS_CloseHandle(fsHandle_t handle);
// Unbuffered writes for the handle's OS file (the log file).
void FS_DisableBuffering(fsHandle_t handle);
// Length of an OS stream, its position kept; -1 when it cannot be told or does not
// fit 31 bits.
int32_t FS_StreamLength(FILE* osFile);

// Removes an OS file / home/game/name; renames home/from to home/to. Protected names
// are fatal; paths holding ".." or "::" are refused with a warning.
void FS_Remove(const char* osPath);
void FS_HomeRemove(const char* name);
void FS_SV_Rename(const char* from, const char* to, int32_t checkTarget);
// 1 when home/game/name can be opened for reading.
int32_t FS_HomeFileExists(const char* name);

// ---- What the file system asks of the layers above it ----

// The engine installs these at start-up; until then the null table is in place: no
// sound to stop, no safe mode, no game restart, no journal.
struct fsHooks_t {
  // Stops everything that plays, before slow disk work.
  void (*stopSound)();
  // Applies the command line's "set <name> ..." lines for that name, so that the file
  // system's own cvars take the command line's values before it starts.
  void (*applyStartupVariable)(const char* name);
  // True when the command line asked for safe mode (no configuration files).
  bool (*isSafeMode)();
  // Restarts the game unless a restart runs or start-up has not finished.
  void (*restartGameIfIdle)(int32_t checksumFeed, int32_t disconnect);
  // The journal's mode, and the data journal's handle (0 when closed), which whole-file
  // reads of configuration files record into and replay from.
  journalMode_t (*journalMode)();
  int32_t (*journalDataHandle)();
};
static_assert(sizeof(fsHooks_t) == 6 * sizeof(void (*)()), "slot added or removed");

// Installs the hooks; the table is copied, and null (or a null slot) puts the null
// version back.
void FS_SetHooks(const fsHooks_t* hooks);
const fsHooks_t& FS_Hooks();

// ---- Whole files and modules ----

// Reads a whole file into temporary hunk memory with a 0 byte behind it; returns its
// length, or -1 (buffer null) when it is missing or cannot be read whole. With a null
// bufferOut only the length is returned. The buffer goes back with FS_FreeFile.
int32_t FS_ReadFile(const char* name, void** bufferOut);
// The same from one search location (null: the whole list).
int32_t FS_ReadFileFromSearchLocation(const char* name, searchLocation_t* location, int32_t ignorePure,
                                      void** bufferOut);
// Frees a buffer of FS_ReadFile (null is fatal).
void FS_FreeFile(void* buffer);
// Owns a buffer of FS_ReadFile and hands it back with FS_FreeFile when it goes out of
// scope, so a drop raised while the contents are parsed frees it on the way out and
// no parser needs a catch of its own. Move-only; an empty owner frees nothing.
class fsFileBuffer_t {
 public:
  fsFileBuffer_t() = default;
  explicit fsFileBuffer_t(void* buffer) : buffer_(buffer) {}
  ~fsFileBuffer_t() { reset(); }
  fsFileBuffer_t(fsFileBuffer_t&& other) noexcept : buffer_(other.release()) {}
  fsFileBuffer_t& operator=(fsFileBuffer_t&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  fsFileBuffer_t(const fsFileBuffer_t&) = delete;
  fsFileBuffer_t& operator=(const fsFileBuffer_t&) = delete;

  void* get() const { return buffer_; }
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(buffer_); }
  explicit operator bool() const { return buffer_ != nullptr; }
  // Gives the buffer up without freeing it.
  void* release() {
    void* buffer = buffer_;
    buffer_ = nullptr;
    return buffer;
  }
  void reset(void* buffer = nullptr) {
    if (buffer_) {
      FS_FreeFile(buffer_);
    }
    buffer_ = buffer;
  }

 private:
  void* buffer_ = nullptr;
};

// FS_ReadFile into an owner: the length (or -1, the owner empty).
int32_t FS_ReadFileOwned(const char* name, fsFileBuffer_t* owner);

// Writes length bytes as home/game/name; prints "Failed to open %s" when it cannot.
void FS_WriteFile(const char* name, const void* buffer, int32_t length);
// Whole-file buffers handed out and not yet freed.
int32_t FS_OpenLoadCount();
// Finds "vm/<moduleName>.kvm" in the search list behind *cursor (from the head when
// null), at most one pak per game directory; stores the location in *cursor and
// returns 2, or -1. Native libraries are never loaded: allowNative is ignored and
// foundPath stays untouched.
int32_t FS_LocateGameModule(searchLocation_t** cursor, char* foundPath, int32_t foundPathSize,
                            const char* moduleName, int32_t allowNative);

// ---- Base paks ----

// Checks the paks of the base game and its expansion against the known checksums and
// sets com_standalone; missing base data is fatal unless stand-alone.
void FS_CheckBasePaks();
// Appends the names of the paks 0..count-1 whose bit in foundMask is clear to text
// (1024 bytes).
void FS_DescribePakRange(char* text, int32_t foundMask, int32_t count);

// ---- Console ----

// "path": prints the search list and the open handles.
void FS_ListSearchPath_f();

// ---- Fingerprints ----

// The MD5 of a file found by the file system's search for system files (root/name
// under the home, base and store paths, no game directory): when prefixLength is not
// 0 and prefix not empty, prefixLength bytes of prefix are digested first; then the
// file's first `length` bytes (the whole file when length is 0 or the file is
// shorter). 32 upper-case hexadecimal digits, or the empty text for a missing or
// empty file. The text is shared: valid until the next call.
const char* Com_DigestFileMd5(const char* name, int32_t length, const char* prefix, int32_t prefixLength);
