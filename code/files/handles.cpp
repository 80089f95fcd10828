// The handle table: opens along the search list with the pure-server rules, the
// write opens under the home path, read, write, seek, tell and close, and removal
// and renaming with the protected-name rules.
// May call: the search list and pk3 index of this folder, minizip, stdio, the core
// (cvars, printing, errors, string helpers), the system layer and the hooks the
// engine installs (FS_SetHooks).
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <minizip/unzip.h>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "files_internal.h"
#include "system/system.h"

namespace {

// FS_WriteFormatted formats into a buffer of this size, so one call writes at most 4095 characters
// and anything longer is cut.
constexpr int32_t FORMAT_BUFFER_SIZE = 4096;
constexpr int32_t OLDER_DEMO_PROTOCOLS[] = {67, 66};

// Slot 0 is never handed out, which lets handle 0 mean "no file". The scratch buffer belongs to no
// handle: skipInPak inflates into it only to throw the bytes away.
struct fsHandleState_t {
  fsHandleRecord_t table[MAX_FILE_HANDLES];
  unsigned char seekScratch[FS_SEEK_CHUNK];
};

fsHandleState_t handles;

// The two stream pointers alone decide whether a slot is taken. A name or a flag written early
// does not reserve it, so an open must store its stream before anything else asks for a slot.
bool slotFree(const fsHandleRecord_t& record) { return !record.osFile && !record.zipFile; }

bool debugging() { return fsSearch().debug && fsSearch().debug->intValue != 0; }

// Picks the lowest free slot and clears what its last user left. The slot still counts as free on
// return, and a second call before a stream is stored would give the same number. A full table
// raises a drop error instead of returning 0.
fsHandle_t takeFreeSlot() {
  for (fsHandle_t h = 1; h < MAX_FILE_HANDLES; ++h) {
    if (slotFree(handles.table[h])) {
      handles.table[h] = fsHandleRecord_t{};
      return h;
    }
  }
  Com_RaiseError(ERRKIND_DROP, "FS_HandleForFile: none free");
}

// Handle 0 is out of range here, so calls that treat 0 as a harmless no-op, such as FS_Read and
// FS_Write, must test for it before coming here.
fsHandleRecord_t& recordInRange(fsHandle_t handle) {
  if (handle < 1 || handle >= MAX_FILE_HANDLES) {
    Com_RaiseError(ERRKIND_DROP, "FS_FileForHandle: out of range");
  }
  return handles.table[handle];
}

// For calls that need a stdio stream. A pak entry or a slot with nothing open raises a drop error,
// so callers use the result without a null test.
FILE* fileForHandle(fsHandle_t handle) {
  fsHandleRecord_t& record = recordInRange(handle);
  if (record.inPak) {
    Com_RaiseError(ERRKIND_DROP, "FS_FileForHandle: can't get FILE on zip file");
  }
  if (!record.osFile) {
    Com_RaiseError(ERRKIND_DROP, "FS_FileForHandle: NULL");
  }
  return record.osFile;
}

// False when a plain file's buffered data did not all reach the file, or when a pak
// entry read to its end does not match its stored CRC.
bool closeRecord(fsHandleRecord_t& record) {
  bool flushed = true;
  if (record.zipFile) {
    flushed = unzCloseCurrentFile(record.zipFile) == UNZ_OK;
    // Without its own archive the record borrows the pak's shared zip handle. Closing that here
    // would break every later read from the pak.
    if (record.ownArchive) {
      unzClose(record.zipFile);
    }
  }
  if (record.osFile) {
    // fclose writes out what is still buffered, so a full disk may show up only in this result.
    flushed = std::fclose(record.osFile) == 0;
  }
  // Clearing the record frees the slot even when the close reported a failure, so the handle must
  // not be used again either way.
  record = fsHandleRecord_t{};
  return flushed;
}

const char* skipLeadingSeparator(const char* name) {
  return (name[0] == '/' || name[0] == '\\') ? name + 1 : name;
}

// The start-up configuration files are the user's own: never taken from a pak, however
// the name is spelled.
bool isLocalConfigName(const char* name) {
  name = skipLeadingSeparator(name);
  // The configuration name depends on the kind of program running: a dedicated server guards
  // k3config_server.cfg, the others k3config.cfg, and autoexec.cfg is guarded for both.
  const char* config = Sys_ProgramKind() == SYS_PROGRAM_DEDICATED ? "k3config_server.cfg" : "k3config.cfg";
  return K_CompareNoCase(name, "autoexec.cfg") == 0 || K_CompareNoCase(name, config) == 0;
}

// Accepts the protocols in the two cvars, read afresh on each call, plus the older ones listed
// above.
bool isDemoFileName(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot || K_CompareNoCaseN(dot + 1, "dm_", 3) != 0) {
    return false;
  }
  // Skips the four characters ".dm_": for "run.dm_66" the number is read from "66", which matches
  // the older list whatever the cvars hold.
  const int32_t protocol = std::atoi(dot + 4);
  if (protocol == Cvar_ReadInteger("com_protocol") || protocol == Cvar_ReadInteger("com_legacyprotocol")) {
    return true;
  }
  for (int32_t older : OLDER_DEMO_PROTOCOLS) {
    if (protocol == older) {
      return true;
    }
  }
  return false;
}

// What a pure server still lets come from plain directories.
bool directoryFileAllowedWhenPure(const char* name) {
  return K_HasExtension(name, ".cfg") || K_HasExtension(name, ".menu") || K_HasExtension(name, ".game") ||
         K_HasExtension(name, ".dat") || isDemoFileName(name);
}

// Records on the pak what kind of file was taken from it. Bits are only added, so they build up
// over successive opens. For example, "vm/ui.kvm" sets the general and the UI bits, while
// "vm/kagame.kvm" sets none.
void setReferenceFlags(pakArchive_t* pak, const char* name) {
  constexpr const char* exemptEndings[] = {".shader", ".txt", ".cfg", ".config", ".bot", ".arena", ".menu"};
  bool exempt = K_CompareNoCase(name, "vm/kagame.kvm") == 0 || K_FindNoCase(name, "levelshots") != nullptr;
  for (const char* ending : exemptEndings) {
    exempt = exempt || K_HasExtension(name, ending);
  }
  // The exemption covers the general bit only; the two module tests below run regardless.
  if (!exempt) {
    pak->referenceFlags |= PAKREF_GENERAL;
  }
  if (std::strstr(name, "cgame.kvm")) {
    pak->referenceFlags |= PAKREF_CGAME;
  }
  if (std::strstr(name, "ui.kvm")) {
    pak->referenceFlags |= PAKREF_UI;
  }
}

// Opens an OS file for reading and takes its length; a file too large to report
// counts as missing.
FILE* openWithLength(const char* path, int32_t* lengthOut) {
  // rootFilePath leaves an empty string for a path that is too long, and here that simply counts
  // as a missing file.
  if (path[0] == '\0') {
    return nullptr;
  }
  FILE* file = fsOpenRegularFile(path);
  if (!file) {
    return nullptr;
  }
  const int32_t length = FS_StreamLength(file);
  if (length < 0) {
    std::fclose(file);
    return nullptr;
  }
  *lengthOut = length;
  return file;
}

// Answers a size query without taking a slot, marking the pak or applying the pure-server rule.
// Zero means missing, so a file that exists but is empty answers 1, and a 300-byte file answers
// 300.
int32_t existenceInLocation(const char* name, const searchLocation_t* location) {
  if (location->pak) {
    const pakEntry_t* entry = fsFindPakEntry(location->pak, name);
    if (!entry) {
      return 0;
    }
    return entry->length > 0 ? entry->length : 1;
  }
  int32_t length = 0;
  FILE* file = openWithLength(FS_MakeOSPath(location->dir->path, location->dir->gameDir, name), &length);
  if (!file) {
    return 0;
  }
  std::fclose(file);
  return length > 0 ? length : 1;
}

// root + "/" + name, outside any game directory, into out; empty when too long.
void rootFilePath(char (&out)[FS_OS_PATH_SIZE], const char* root, const char* name) {
  if (!fsBuildOSPath(out, FS_OS_PATH_SIZE, root, name, "")) {
    Com_PrintMessage("^3WARNING: refusing a path longer than %d characters under \"%s\"\n", FS_OS_PATH_SIZE - 1,
                     root);
    return;
  }
  // The name is passed in the middle position with an empty last part, which can leave a separator
  // at the end. It is cut off so that the path names a file, not a directory.
  const size_t length = std::strlen(out);
  if (length > 0 && out[length - 1] == '/') {
    out[length - 1] = '\0';
  }
}

// The values index the operation names in openForWriting, so the two lists must keep the same
// order.
enum writeKind_t : int32_t {
  WRITE_GAME_FILE = 0,
  APPEND_GAME_FILE = 1,
  WRITE_ROOT_FILE = 2,
  CREATE_PIPE = 3,
};

// Common body of the four write opens. It builds the path, refuses protected and relative ones,
// creates the directories and opens the stream. Returns 0 on an ordinary failure, but a protected
// name raises a fatal error.
fsHandle_t openForWriting(const char* name, writeKind_t kind) {
  static constexpr const char* operation[] = {"FS_FOpenFileWrite", "FS_FOpenFileAppend", "FS_SV_FOpenFileWrite",
                                              "FS_FCreateOpenPipeFile"};
  fsRequireReady();
  if (!name || name[0] == '\0') {
    return 0;
  }
  // Nothing is held until osFile is set near the end. The early exits still clear the record,
  // because the name may already have been written into it.
  const fsHandle_t h = takeFreeSlot();
  fsHandleRecord_t& record = handles.table[h];
  if (kind == APPEND_GAME_FILE || kind == CREATE_PIPE) {
    K_strncpyz(record.name, name, sizeof(record.name));
    FS_Hooks().stopSound();
  }
  const char* home = fsSearch().homePath->text;
  char path[FS_OS_PATH_SIZE];
  // Root files go straight under the home path; the other kinds go into the game directory beneath
  // it.
  if (kind == WRITE_ROOT_FILE) {
    rootFilePath(path, home, name);
  } else {
    K_strncpyz(path, FS_MakeGameOSPath(home, name), sizeof(path));
  }
  if (debugging()) {
    Com_PrintMessage("%s: %s\n", operation[kind], path);
  }
  if (path[0] == '\0') {
    record = fsHandleRecord_t{};
    return 0;
  }
  // Both refusals come before FS_CreatePath, so a rejected name leaves no new directories behind.
  FS_RefuseProtectedFile(path, operation[kind]);
  if (fsHasRelativePart(path)) {
    Com_PrintMessage("WARNING: refusing to create relative path \"%s\"\n", path);
    record = fsHandleRecord_t{};
    return 0;
  }
  // fopen does not create missing directories, so they have to exist before the switch below.
  FS_CreatePath(path);
  FILE* file = nullptr;
  switch (kind) {
    case WRITE_GAME_FILE:
      file = std::fopen(path, "wb");
      break;
    case APPEND_GAME_FILE:
      // In append mode stdio puts every write at the end of the file, even after a seek.
      file = std::fopen(path, "ab");
      break;
    case WRITE_ROOT_FILE:
      Com_PrintDevMessage("writing to: %s\n", path);
      file = std::fopen(path, "wb");
      break;
    case CREATE_PIPE:
      file = Sys_MakeFifo(path);
      if (!file) {
        Com_PrintMessage("^3WARNING: Could not create new com_pipefile at %s. com_pipefile will not be used.\n",
                         path);
      }
      break;
  }
  if (!file) {
    record = fsHandleRecord_t{};
    return 0;
  }
  if (kind == WRITE_GAME_FILE || kind == WRITE_ROOT_FILE) {
    K_strncpyz(record.name, name, sizeof(record.name));
  }
  // From this store on the slot counts as taken. FS_FOpenFileByMode switches syncWrites on
  // afterwards if its mode asks for it.
  record.osFile = file;
  record.syncWrites = 0;
  return h;
}

// Reads count bytes forward from the entry's current position, in scratch-sized chunks;
// stops early at the entry's end.
void skipInPak(fsHandle_t handle, int64_t count) {
  while (count > 0) {
    const int32_t chunk = count > FS_SEEK_CHUNK ? FS_SEEK_CHUNK : static_cast<int32_t>(count);
    const int32_t got = FS_Read(handles.seekScratch, chunk, handle);
    // FS_Read turns a damaged entry into 0 bytes, so a short count covers both the end and an
    // error. Without this exit a skip past the end would keep reading for nothing.
    if (got < chunk) {
      return;
    }
    count -= chunk;
  }
}

// A deflated entry can only be read forward. Moving ahead therefore means inflating and
// discarding, and moving back means reopening the entry and inflating from its start. A move past
// the end stops at the end and still returns 0.
int32_t seekInPak(fsHandle_t handle, int32_t offset, fsSeekOrigin_t origin) {
  fsHandleRecord_t& record = handles.table[handle];
  const ZPOS64_T told = unztell64(record.zipFile);
  // minizip reports a failed tell as all ones; that is treated as position 0.
  const int64_t current = told == static_cast<ZPOS64_T>(-1) ? 0 : static_cast<int64_t>(told);
  int64_t target = 0;
  // Negative offsets give an absolute target. In a 1000-byte entry, -100 from the end is 900: from
  // position 300 that skips 600 bytes forward, from 950 it reopens the entry and skips 900.
  if (offset < 0) {
    switch (origin) {
      case FS_ORIGIN_END:
        target = static_cast<int64_t>(record.zipLength) + offset;
        break;
      case FS_ORIGIN_CUR:
        target = current + offset;
        break;
      default:
        target = 0;
        break;
    }
    // Moving back beyond the start lands on the first byte instead of failing.
    if (target < 0) {
      target = 0;
    }
  } else {
    switch (origin) {
      case FS_ORIGIN_END:
        // The distance is what is left plus the offset. At position 400 of 1000 with offset 0 this
        // skips 600 bytes; a positive offset asks for more, and the skip ends with the entry.
        skipInPak(handle, static_cast<int64_t>(record.zipLength) - current + offset);
        return 0;
      case FS_ORIGIN_CUR:
        skipInPak(handle, offset);
        return 0;
      case FS_ORIGIN_SET:
        target = offset;
        break;
      default:
        Com_RaiseError(ERRKIND_FATAL, "Bad origin in FS_Seek");
    }
  }
  if (target == current) {
    return 0;
  }
  if (target > current) {
    // Inflating forward from here reaches the same place as from the start.
    skipInPak(handle, target - current);
    return 0;
  }
  // The stored position selects the entry in the archive again, and opening it restarts
  // decompression at byte 0. That is why the full target, not a difference, is skipped next.
  if (unzSetOffset64(record.zipFile, record.zipPosition) != UNZ_OK || unzOpenCurrentFile(record.zipFile) != UNZ_OK) {
    return -1;
  }
  skipInPak(handle, target);
  return 0;
}

// Covers native libraries, .kvm modules and .pk3 archives. Writes, removals and, on request,
// rename targets are checked against it.
bool isProtectedName(const char* path) {
  return Sys_IsLibraryName(path) || K_HasExtension(path, ".kvm") || K_HasExtension(path, ".pk3");
}

// Removes and renames refuse the same relative paths the write opens do.
bool refuseRelative(const char* path) {
  if (!fsHasRelativePart(path)) {
    return false;
  }
  Com_PrintMessage("WARNING: refusing relative path \"%s\"\n", path);
  return true;
}

}  // namespace

// ---- Questions a module's calls ask first ----

bool FS_IsProtectedName(const char* name) { return isProtectedName(name); }

// True only for an open handle that carries the module mark FS_FOpenFileByMode sets. Numbers out
// of range answer false instead of raising an error, so an unchecked value may be passed in.
bool FS_IsModuleHandle(fsHandle_t handle) {
  if (handle <= 0 || handle >= MAX_FILE_HANDLES) {
    return false;
  }
  const fsHandleRecord_t& record = handles.table[handle];
  return !slotFree(record) && record.moduleOwned;
}

// ---- Shared inside the folder ----

fsHandleRecord_t* fsHandleRecord(fsHandle_t handle) {
  // Unlike recordInRange this accepts slot 0 and answers null for a bad number instead of raising
  // an error. The record returned may be a free one.
  return (handle >= 0 && handle < MAX_FILE_HANDLES) ? &handles.table[handle] : nullptr;
}

void fsCloseHandlesForTearDown() {
  for (fsHandleRecord_t& record : handles.table) {
    if (slotFree(record)) {
      continue;
    }
    // A pak entry read through the shared zip handle has to go, because it depends on the pak's
    // archive. A file opened directly with FS_FOpenFileWrite, or an unmarked read with its own
    // archive, stays open.
    if (record.moduleOwned || record.openLength != 0 || (record.inPak && !record.ownArchive)) {
      closeRecord(record);
    }
  }
}

void fsCloseAllHandles() {
  for (fsHandleRecord_t& record : handles.table) {
    if (!slotFree(record)) {
      closeRecord(record);
    }
  }
}

// Handle 0 counts as a successful close, and so does a slot that is already free, since
// closeRecord then finds nothing to close.
bool fsCloseHandleReporting(fsHandle_t handle) {
  fsRequireReady();
  if (handle == 0) {
    return true;
  }
  return closeRecord(recordInRange(handle));
}

// The error is fatal and names the operation, so callers need no result to test. It accepts a full
// OS path as well as a game name, since the check goes by the name's form.
void FS_RefuseProtectedFile(const char* path, const char* operation) {
  if (isProtectedName(path)) {
    Com_RaiseError(ERRKIND_FATAL, "%s: Not allowed to manipulate '%s' due to %s extension", operation, path,
                   K_FileExtension(path));
  }
}

// ---- Read opens ----

int32_t FS_OpenInSearchLocation(const char* name, searchLocation_t* location, fsHandle_t* handleOut,
                                int32_t ownArchive, int32_t ignorePure) {
  if (!name) {
    Com_RaiseError(ERRKIND_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
  }
  name = skipLeadingSeparator(name);
  // A refused name looks the same as a missing one: -1 and a zero handle for an open, 0 for a size
  // query.
  if (fsHasRelativePart(name)) {
    if (handleOut) {
      *handleOut = 0;
      return -1;
    }
    return 0;
  }
  // A null handleOut turns the call into a size query, which leaves the handle table alone.
  if (!handleOut) {
    return existenceInLocation(name, location);
  }

  const fsHandle_t h = takeFreeSlot();
  *handleOut = h;
  fsHandleRecord_t& record = handles.table[h];
  record.ownArchive = ownArchive;
  // The pure rule applies only while the pure list has entries and the caller has not asked to
  // ignore it.
  const bool pureActive = ignorePure == 0 && fsSearch().pureCount > 0;

  if (pakArchive_t* pak = location->pak) {
    const pakEntry_t* entry = nullptr;
    // An empty hash bucket proves the name is not in this pak, so most paks are passed over before
    // the checksum and the full lookup are tried.
    if (pak->hashTable[FS_HashName(name, pak->hashSize)] && (!pureActive || fsChecksumOnPureList(pak->checksum))) {
      entry = fsFindPakEntry(pak, name);
    }
    if (entry) {
      setReferenceFlags(pak, name);
      unzFile zip = pak->zipHandle;
      // A zip handle has one current entry at a time. A private archive lets this read keep its
      // place while others read from the same pak.
      if (ownArchive) {
        zip = fsOpenZip(pak->fileName);
        if (!zip) {
          Com_RaiseError(ERRKIND_FATAL, "Couldn't open %s", pak->fileName);
        }
      }
      // An entry whose local header cannot be read is as good as missing.
      if (unzSetOffset64(zip, entry->zipPosition) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        record.zipFile = zip;
        K_strncpyz(record.name, name, sizeof(record.name));
        record.inPak = 1;
        // Kept so that seekInPak can find and reopen the entry when it has to go back.
        record.zipPosition = entry->zipPosition;
        record.zipLength = entry->length;
        if (debugging()) {
          Com_PrintMessage("FS_FOpenFileRead: %s (found in '%s')\n", name, pak->fileName);
        }
        return entry->length;
      }
      // No record took over the private archive, so it must be closed here or it would leak.
      if (ownArchive) {
        unzClose(zip);
      }
    }
  } else if (!pureActive || directoryFileAllowedWhenPure(name)) {
    const gameDirectory_t* dir = location->dir;
    int32_t length = 0;
    if (FILE* file = openWithLength(FS_MakeOSPath(dir->path, dir->gameDir, name), &length)) {
      K_strncpyz(record.name, name, sizeof(record.name));
      record.inPak = 0;
      if (debugging()) {
        Com_PrintMessage("FS_FOpenFileRead: %s (found in '%s%c%s')\n", name, dir->path, '/', dir->gameDir);
      }
      record.osFile = file;
      return length;
    }
  }
  // Not found here, or not allowed: the handle number given out above is withdrawn, and the caller
  // can go on to the next location.
  record = fsHandleRecord_t{};
  *handleOut = 0;
  return -1;
}

// Walks the search list in order and takes the first location that has the file, so earlier
// entries hide later ones. With a handle the result is the length or -1; without one it is the
// size, or 0 when missing.
int32_t FS_FOpenFileRead(const char* name, fsHandle_t* handleOut, int32_t ownArchive) {
  fsRequireReady();
  if (!name) {
    Com_RaiseError(ERRKIND_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
  }
  const bool localConfig = isLocalConfigName(name);
  for (searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (localConfig && s->pak) {
      continue;
    }
    const int32_t length = FS_OpenInSearchLocation(name, s, handleOut, ownArchive, 0);
    if (handleOut) {
      // An empty file opens with length 0, so success is a non-negative length together with a
      // non-zero handle. The size query below can test for more than 0 because existenceInLocation
      // answers 1 for empty files.
      if (length >= 0 && *handleOut) {
        return length;
      }
    } else if (length > 0) {
      return length;
    }
  }
  if (handleOut) {
    *handleOut = 0;
    return -1;
  }
  return 0;
}

// Opens by mode and marks the record as module-owned, which is how FS_IsModuleHandle and the
// tear-down recognise it. Reads return the length, writes 0, failures -1.
int32_t FS_FOpenFileByMode(const char* name, fsHandle_t* handleOut, fsOpenMode_t mode) {
  fsHandle_t h = 0;
  int32_t result = -1;
  switch (mode) {
    case FS_MODE_READ:
      // Asks for a private archive, so a pak read opened here does not share its position with
      // other reads.
      result = FS_FOpenFileRead(name, handleOut, 1);
      if (!handleOut) {
        return result;
      }
      h = *handleOut;
      break;
    case FS_MODE_WRITE:
    case FS_MODE_APPEND:
    case FS_MODE_APPEND_SYNC:
      // Without somewhere to put the handle nobody could ever close the file.
      if (!handleOut) {
        return -1;
      }
      h = mode == FS_MODE_WRITE ? FS_FOpenFileWrite(name) : FS_FOpenFileAppend(name);
      result = h ? 0 : -1;
      if (h && mode == FS_MODE_APPEND_SYNC) {
        handles.table[h].syncWrites = 1;
      }
      break;
    default:
      Com_RaiseError(ERRKIND_FATAL, "FS_FOpenFileByMode: bad mode");
  }
  *handleOut = h;
  if (h) {
    // Module handles are closed at every reload, whatever their length (a write open
    // and an empty file both report 0), so no slot leaks per map.
    handles.table[h].openLength = result;
    handles.table[h].moduleOwned = 1;
  }
  return result;
}

// Looks for a plain file directly under each root, home first, then base, Steam and GOG. Paks,
// game directories and the pure rule play no part.
int32_t FS_SV_FOpenFileRead(const char* name, fsHandle_t* handleOut) {
  fsRequireReady();
  if (!handleOut) {
    return -1;
  }
  *handleOut = 0;
  if (!name || name[0] == '\0' || fsHasRelativePart(name)) {
    return -1;
  }
  const fsHandle_t h = takeFreeSlot();
  fsHandleRecord_t& record = handles.table[h];
  K_strncpyz(record.name, name, sizeof(record.name));
  FS_Hooks().stopSound();

  const fsSearchState_t& fs = fsSearch();
  struct root_t {
    const char* path;
    const char* label;
  };
  // The base path is blanked when it equals the home path, so the same directory is not tried
  // twice; empty roots are skipped below.
  const root_t roots[] = {
      {fs.homePath->text, "fs_homepath"},
      {K_CompareNoCase(fs.homePath->text, fs.basePath->text) != 0 ? fs.basePath->text : "", "fs_basepath"},
      {fs.steamPath->text, "fs_steampath"},
      {fs.gogPath->text, "fs_gogpath"},
  };
  for (const root_t& root : roots) {
    if (root.path[0] == '\0') {
      continue;
    }
    char path[FS_OS_PATH_SIZE];
    rootFilePath(path, root.path, name);
    if (debugging()) {
      Com_PrintMessage("FS_SV_FOpenFileRead (%s): %s\n", root.label, path);
    }
    int32_t length = 0;
    if (FILE* file = openWithLength(path, &length)) {
      record.osFile = file;
      record.inPak = 0;
      *handleOut = h;
      return length;
    }
  }
  // No root had the file. Clearing the record drops the name stored before the search.
  record = fsHandleRecord_t{};
  return -1;
}

// ---- Write opens ----

fsHandle_t FS_FOpenFileWrite(const char* name) { return openForWriting(name, WRITE_GAME_FILE); }

fsHandle_t FS_FOpenFileAppend(const char* name) { return openForWriting(name, APPEND_GAME_FILE); }

fsHandle_t FS_SV_FOpenFileWrite(const char* name) { return openForWriting(name, WRITE_ROOT_FILE); }

fsHandle_t FS_FCreateOpenPipeFile(const char* name) { return openForWriting(name, CREATE_PIPE); }

// ---- Using a handle ----

int32_t FS_Read(void* buffer, int32_t length, fsHandle_t handle) {
  fsRequireReady();
  if (handle == 0 || !buffer || length <= 0) {
    return 0;
  }
  fsHandleRecord_t& record = recordInRange(handle);
  if (record.inPak && record.zipFile) {
    // A damaged entry reports an error code; nothing usable was delivered then.
    const int got = unzReadCurrentFile(record.zipFile, buffer, static_cast<unsigned>(length));
    return got < 0 ? 0 : got;
  }
  // Anything that is not an open pak entry must be an open plain file; otherwise this raises an
  // error.
  FILE* file = fileForHandle(handle);
  auto* out = static_cast<unsigned char*>(buffer);
  int32_t done = 0;
  bool triedAgain = false;
  while (done < length) {
    const size_t got = std::fread(out + done, 1, static_cast<size_t>(length - done), file);
    if (got == 0) {
      // A non-blocking pipe with nothing to deliver also sets the stream's error mark. Those errno
      // values mean "try later", so they are not reported as read errors.
      const bool failed = std::ferror(file) && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
      // Clear the stream's end and error marks, so a pipe or a growing file can be
      // read again later.
      std::clearerr(file);
      if (failed) {
        Com_PrintMessage("^3WARNING: FS_Read: read error on %s\n", record.name);
        return done;
      }
      // One empty read is retried per call, the second ends it. Asking 16 bytes of a 10-byte file
      // gets 10, then 0, then 0 again, and returns 10.
      if (triedAgain) {
        return done;
      }
      triedAgain = true;
      continue;
    }
    done += static_cast<int32_t>(got);
  }
  return length;
}

// Returns the full length or 0, never a partial count. After a failure some bytes may already have
// gone out, so 0 does not mean the file is unchanged.
int32_t FS_Write(const void* buffer, int32_t length, fsHandle_t handle) {
  fsRequireReady();
  if (handle == 0) {
    return 0;
  }
  FILE* file = fileForHandle(handle);
  if (!buffer || length <= 0) {
    return 0;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  int32_t done = 0;
  bool triedAgain = false;
  while (done < length) {
    const size_t put = std::fwrite(in + done, 1, static_cast<size_t>(length - done), file);
    if (put == 0) {
      if (std::ferror(file)) {
        std::clearerr(file);
        Com_PrintMessage("FS_Write: -1 bytes written\n");
        return 0;
      }
      if (triedAgain) {
        Com_PrintMessage("FS_Write: 0 bytes written\n");
        return 0;
      }
      triedAgain = true;
      continue;
    }
    done += static_cast<int32_t>(put);
  }
  // Only append-sync handles pay for a flush on each write. For the others data may wait in the
  // stdio buffer until the close.
  if (handles.table[handle].syncWrites) {
    std::fflush(file);
  }
  return length;
}

void FS_WriteFormatted(fsHandle_t handle, const char* format, ...) {
  char text[FORMAT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The length is measured from the buffer because vsnprintf returns the length the untruncated
  // text would have had, which could run past the end of the buffer.
  FS_Write(text, static_cast<int32_t>(std::strlen(text)), handle);
}

int32_t FS_Seek(fsHandle_t handle, int32_t offset, fsSeekOrigin_t origin) {
  fsRequireReady();
  fsHandleRecord_t& record = recordInRange(handle);
  if (record.inPak && record.zipFile) {
    return seekInPak(handle, offset, origin);
  }
  FILE* file = fileForHandle(handle);
  int whence = SEEK_SET;
  switch (origin) {
    case FS_ORIGIN_CUR:
      whence = SEEK_CUR;
      break;
    case FS_ORIGIN_END:
      whence = SEEK_END;
      break;
    case FS_ORIGIN_SET:
      whence = SEEK_SET;
      break;
    default:
      Com_RaiseError(ERRKIND_FATAL, "Bad origin in FS_Seek");
  }
  // Reduces fseek's result to 0 or -1, the same two answers seekInPak gives.
  return std::fseek(file, offset, whence) == 0 ? 0 : -1;
}

int32_t FS_TellPosition(fsHandle_t handle) {
  fsHandleRecord_t& record = recordInRange(handle);
  if (record.inPak && record.zipFile) {
    const ZPOS64_T told = unztell64(record.zipFile);
    // minizip's error value is all ones, which is above the limit too, so a failed tell and a
    // position too large for the result both give -1.
    return told > static_cast<ZPOS64_T>(INT32_MAX) ? -1 : static_cast<int32_t>(told);
  }
  const long position = std::ftell(fileForHandle(handle));
  return position > INT32_MAX ? -1 : static_cast<int32_t>(position);
}

void FS_CloseHandle(fsHandle_t handle) { fsCloseHandleReporting(handle); }

// The C standard allows setvbuf only before any other operation on the stream, so call this right
// after the open. Pak handles raise an error.
void FS_DisableBuffering(fsHandle_t handle) { std::setvbuf(fileForHandle(handle), nullptr, _IONBF, 0); }

// Measures by seeking to the end, then puts the position back, so it can be used on a stream in
// the middle of a read. Streams that cannot seek and lengths above INT32_MAX give -1.
int32_t FS_StreamLength(FILE* osFile) {
  const long position = std::ftell(osFile);
  if (position < 0 || std::fseek(osFile, 0, SEEK_END) != 0) {
    return -1;
  }
  const long end = std::ftell(osFile);
  std::fseek(osFile, position, SEEK_SET);
  if (end < 0 || end > INT32_MAX) {
    return -1;
  }
  return static_cast<int32_t>(end);
}

// ---- Removing and renaming ----

void FS_Remove(const char* osPath) {
  if (!osPath) {
    return;
  }
  // The protected-name test comes first, so a protected name is a fatal error even when its path
  // is also relative; a relative path alone only prints a warning.
  FS_RefuseProtectedFile(osPath, "FS_Remove");
  if (refuseRelative(osPath)) {
    return;
  }
  std::remove(osPath);
}

// Takes a name inside the game directory under the home path, where FS_Remove takes a complete OS
// path.
void FS_HomeRemove(const char* name) {
  if (!name) {
    return;
  }
  FS_RefuseProtectedFile(name, "FS_HomeRemove");
  if (refuseRelative(name)) {
    return;
  }
  const char* path = FS_MakeGameOSPath(Cvar_ReadString("fs_homepath"), name);
  if (path[0]) {
    std::remove(path);
  }
}

// Both names are taken directly under the home path, outside any game directory, the same place
// FS_SV_FOpenFileWrite writes to.
void FS_SV_Rename(const char* from, const char* to, int32_t checkTarget) {
  fsRequireReady();
  if (!from || !to) {
    return;
  }
  FS_Hooks().stopSound();
  const char* home = fsSearch().homePath->text;
  char fromPath[FS_OS_PATH_SIZE];
  char toPath[FS_OS_PATH_SIZE];
  rootFilePath(fromPath, home, from);
  rootFilePath(toPath, home, to);
  if (debugging()) {
    Com_PrintMessage("FS_SV_Rename: %s --> %s\n", fromPath, toPath);
  }
  // With checkTarget set, a protected target raises a fatal error before anything is renamed.
  // Passing 0 allows targets such as a .pk3 file.
  if (checkTarget) {
    FS_RefuseProtectedFile(toPath, "FS_SV_Rename");
  }
  // The relative test looks at the names as given, not at the joined paths. An empty path means
  // rootFilePath found it too long and has already printed a warning.
  if (fromPath[0] == '\0' || toPath[0] == '\0' || refuseRelative(from) || refuseRelative(to)) {
    return;
  }
  std::rename(fromPath, toPath);
}

// Looks only in the game directory under the home path, not along the search list, so a file
// present only in a pak answers 0. An empty file counts as existing.
int32_t FS_HomeFileExists(const char* name) {
  if (!name || fsHasRelativePart(name)) {
    return 0;
  }
  const char* path = FS_MakeGameOSPath(Cvar_ReadString("fs_homepath"), name);
  if (path[0] == '\0') {
    return 0;
  }
  FILE* file = fsOpenRegularFile(path);
  if (!file) {
    return 0;
  }
  std::fclose(file);
  return 1;
}
