// The search list: OS path building, game directory mounts, start-up, reload,
// teardown, the pure order and the "path" command; owns the file system's state.
// May call: pk3 opening (pk3_archives.cpp), the handle table and whole-file reads of this
// folder, the base-pak check, the core (cvars, commands, printing, errors, zone,
// command buffer) and the system layer (directories, listings, PID file).
#include <algorithm>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files_internal.h"
#include "system/system.h"

namespace {

// Zero-initialised, so a null searchList means not started. FS_TearDown clears only the list
// itself: the pure list, the feed and the last good settings survive it, and FS_Reload relies on
// that. The cvar pointers are null until the first FS_Startup.
fsSearchState_t fs;

constexpr const char* DEFAULT_CONFIG = "default.cfg";

// The five commands live exactly as long as the search list: "path" is built here,
// "dir", "fdir", "touchFile" and "which" with the file listings (commands.cpp).
constexpr const char* FILE_SYSTEM_COMMANDS[] = {"path", "dir", "fdir", "touchFile", "which"};

// Case and separator folding shared by path comparison and name ordering.
unsigned char foldPathChar(char c) {
  // Going through unsigned char makes bytes above 127 sort after ASCII instead of as negative
  // values. Only ASCII letters are folded, whatever the locale.
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') {
    return static_cast<unsigned char>(byte - ('a' - 'A'));
  }
  if (byte == '\\' || byte == ':') {
    return '/';
  }
  return byte;
}

// Every '\\' becomes '/', and a run of separators collapses into one.
void normaliseSeparators(char* text) {
  // Works in place because out never overtakes in. The out > text test keeps out[-1] inside the
  // buffer on the first character. "/base//maps\\a" becomes "/base/maps/a".
  char* out = text;
  for (const char* in = text; *in; ++in) {
    const char c = (*in == '\\') ? '/' : *in;
    if (c == '/' && out > text && out[-1] == '/') {
      continue;
    }
    *out++ = c;
  }
  *out = '\0';
}

bool isEmpty(const char* text) { return !text || text[0] == '\0'; }

// Takes ownership of pak or dir, which FS_TearDown frees. The new entry goes to the head, so
// whatever is mounted last is searched first; the mounting order below depends on this.
void pushLocation(pakArchive_t* pak, gameDirectory_t* dir) {
  auto* location = static_cast<searchLocation_t*>(Z_AllocZeroed(sizeof(searchLocation_t)));
  location->pak = pak;
  location->dir = dir;
  location->next = fs.searchList;
  fs.searchList = location;
}

gameDirectory_t* newDirectory(const char* path, const char* fullPath, const char* gameDir) {
  auto* dir = static_cast<gameDirectory_t*>(Z_AllocZeroed(sizeof(gameDirectory_t)));
  K_strncpyz(dir->path, path, sizeof(dir->path));
  K_strncpyz(dir->fullPath, fullPath, sizeof(dir->fullPath));
  K_strncpyz(dir->gameDir, gameDir, sizeof(dir->gameDir));
  return dir;
}

void sortNames(char** names, int32_t count) {
  // Names that differ only in case or separator style compare as equal, so their relative order is
  // unspecified.
  std::sort(names, names + count, [](const char* a, const char* b) { return FS_ComparePakNames(a, b) < 0; });
}

bool endsWithPk3Dir(const char* name) {
  const size_t length = std::strlen(name);
  // ".pk3dir" has seven characters, so the length test keeps name + length - 7 from pointing
  // before the string.
  return length > 6 && K_CompareNoCase(name + length - 7, ".pk3dir") == 0;
}

// The pure-listed paks move to the head in pure-list order; the rest keep theirs.
void applyPureOrder() {
  // insert is the link where the next listed pak goes; everything before it is already in place.
  // With the list dir, A (1), B (2) and the pure checksums 2, 1, the first pass gives B, dir, A
  // and the second B, A, dir.
  searchLocation_t** insert = &fs.searchList;
  bool moved = false;
  for (int32_t i = 0; i < fs.pureCount; ++i) {
    searchLocation_t** scan = insert;
    // The scan starts at insert, so a pak already placed is not moved again. A checksum repeated
    // in the pure list matches only another mounted pak with the same checksum, or nothing.
    while (*scan && !((*scan)->pak && (*scan)->pak->checksum == fs.pureChecksums[i])) {
      scan = &(*scan)->next;
    }
    if (!*scan) {
      continue;
    }
    searchLocation_t* location = *scan;
    *scan = location->next;
    // This also holds when the pak already stands at insert: the unlinking has just made *insert
    // its successor, which is linked behind it again.
    location->next = *insert;
    *insert = location;
    insert = &location->next;
    moved = true;
  }
  // With no listed pak mounted the flag stays as it was, so FS_RestartIfNeeded tries again on its
  // next call.
  if (moved) {
    fs.pureOrderApplied = 1;
  }
}

// Mounts dirName from each non-empty root, the home path only when it is not the base
// path. The base game's mount creates the home path first, so writes have somewhere
// to go.
void mountFromRoots(const char* dirName, bool baseGame) {
  const bool includeStore = baseGame;
  // Listed from lowest to highest priority, since each mount goes to the head of the list. The
  // home path is mounted after these and is therefore searched before them; the store path serves
  // the base game only.
  const char* roots[] = {includeStore ? fs.storePath->text : "", fs.gogPath->text, fs.steamPath->text,
                         fs.basePath->text};
  for (const char* root : roots) {
    if (!isEmpty(root)) {
      FS_MountGameDirectory(root, dirName);
    }
  }
  const char* home = fs.homePath->text;
  if (!isEmpty(home) && K_CompareNoCase(home, fs.basePath->text) != 0) {
    if (baseGame) {
      if (fsHasRelativePart(home)) {
        Com_PrintMessage("WARNING: refusing to create relative path \"%s\"\n", home);
      } else {
        FS_CreatePath(home);
      }
    }
    FS_MountGameDirectory(home, dirName);
  }
}

void storeLastGood() {
  // Called only after default.cfg has been read, so these four values describe a start that
  // worked. FS_Reload falls back to them, and FS_RestartIfNeeded compares fs_game with them.
  K_strncpyz(fs.lastGoodBasePath, Cvar_ReadString("fs_basepath"), FS_OS_PATH_SIZE);
  K_strncpyz(fs.lastGoodComBaseGame, Cvar_ReadString("com_basegame"), FS_OS_PATH_SIZE);
  K_strncpyz(fs.lastGoodFsBaseGame, Cvar_ReadString("fs_basegame"), FS_OS_PATH_SIZE);
  K_strncpyz(fs.lastGoodGame, Cvar_ReadString("fs_game"), FS_OS_PATH_SIZE);
}

bool defaultConfigReadable() { return FS_ReadFile(DEFAULT_CONFIG, nullptr) > 0; }

// FS_Startup is handed the text of com_basegame, which a reset may free: keep a copy.
void startupFromBaseGame() {
  char gameName[FS_OS_PATH_SIZE];
  K_strncpyz(gameName, Cvar_ReadString("com_basegame"), sizeof(gameName));
  FS_Startup(gameName);
}

}  // namespace

// ---- State and helpers ----

fsSearchState_t& fsSearch() { return fs; }

void fsRequireReady() {
  // The list doubles as the ready flag: one completed mount makes the file system ready, and
  // FS_TearDown makes it unready again.
  if (!fs.searchList) {
    FS_FatalNotReady();
  }
}

void FS_FatalNotReady() { Com_RaiseError(ERRKIND_FATAL, "Filesystem call made without initialization"); }

int32_t FS_IsReady() { return fs.searchList ? 1 : 0; }

bool fsHasRelativePart(const char* text) {
  return text && (std::strstr(text, "..") != nullptr || std::strstr(text, "::") != nullptr);
}

bool fsEntryNamesEqual(const char* a, const char* b) { return FS_ComparePaths(a, b) == 0; }

bool fsChecksumOnPureList(int32_t checksum) {
  // An empty pure list restricts nothing, so each checksum passes. Callers that must tell "listed"
  // from "no list" have to look at pureCount themselves.
  if (fs.pureCount == 0) {
    return true;
  }
  for (int32_t i = 0; i < fs.pureCount; ++i) {
    if (fs.pureChecksums[i] == checksum) {
      return true;
    }
  }
  return false;
}

void fsSetPureChecksums(const int32_t* checksums, int32_t count) {
  // A negative count becomes 0 and one above the array size is cut. The search order does not
  // change here: FS_Startup or FS_RestartIfNeeded applies it later.
  count = std::clamp(count, 0, FS_MAX_PURE_PAKS);
  fs.pureCount = checksums ? count : 0;
  for (int32_t i = 0; i < fs.pureCount; ++i) {
    fs.pureChecksums[i] = checksums[i];
  }
}

const char* FS_ActiveGameDir() {
  // The result is the cvar's own text, not a copy, so it should not be kept across a change of
  // either cvar.
  const char* game = Cvar_ReadString("fs_game");
  return game[0] ? game : Cvar_ReadString("com_basegame");
}

// ---- Paths ----

bool fsBuildOSPath(char* out, int32_t size, const char* rootPath, const char* dirName, const char* relativePath) {
  // On failure out is left empty, which callers test for. Root "/opt/game", directory "base" and
  // relative path "maps\\a.cfg" give "/opt/game/base/maps/a.cfg"; an empty relative path leaves a
  // trailing slash, which FS_MountGameDirectory strips.
  out[0] = '\0';
  if (isEmpty(dirName)) {
    dirName = fs.currentGameDir;
  }
  char scratch[FS_OS_PATH_SIZE];
  const int written = std::snprintf(scratch, sizeof(scratch), "/%s/%s", dirName, relativePath ? relativePath : "");
  // snprintf returns the length the whole text needs, so a value equal to the buffer size already
  // means that the last character was lost.
  if (written < 0 || written >= static_cast<int>(sizeof(scratch))) {
    return false;
  }
  // Only the part behind the root is normalised; the root goes into the result exactly as
  // configured.
  normaliseSeparators(scratch);
  const int total = std::snprintf(out, static_cast<size_t>(size), "%s%s", rootPath ? rootPath : "", scratch);
  if (total < 0 || total >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// A path cut to fit would name another file than the one asked for, so an over-long
// path is refused rather than shortened.
const char* FS_MakeOSPath(const char* rootPath, const char* dirName, const char* relativePath) {
  // Two buffers take turns, so a result survives one further call and is overwritten by the
  // second. Code that needs a path for longer must copy it, as FS_MountGameDirectory does with
  // gamePath.
  fs.osPathToggle ^= 1;
  char* out = fs.osPath[fs.osPathToggle];
  if (!fsBuildOSPath(out, FS_OS_PATH_SIZE, rootPath, dirName, relativePath)) {
    Com_PrintMessage("^3WARNING: refusing a path longer than %d characters under \"%s\"\n", FS_OS_PATH_SIZE - 1,
                     rootPath ? rootPath : "");
  }
  return out;
}

const char* FS_MakeGameOSPath(const char* rootPath, const char* relativePath) {
  return FS_MakeOSPath(rootPath, fs.currentGameDir, relativePath);
}

// Creates the directories leading up to the last separator; whatever follows it is taken as a file
// name and not created. "C:/games/x/a.cfg" makes "C:/games" and then "C:/games/x". The result is 0
// on each path; a directory that cannot be made raises a fatal error instead.
int32_t FS_CreatePath(const char* osPath) {
  if (!osPath) {
    return 0;
  }
  if (std::strlen(osPath) >= static_cast<size_t>(FS_OS_PATH_SIZE)) {
    Com_PrintMessage("^3WARNING: refusing to create a path longer than %d characters\n", FS_OS_PATH_SIZE - 1);
    return 0;
  }
  char path[FS_OS_PATH_SIZE];
  K_strncpyz(path, osPath, sizeof(path));
  normaliseSeparators(path);
  char* first = std::strchr(path, '/');
  if (!first) {
    return 0;
  }
  // Starting behind the first separator skips the root or drive part. At each later one the string
  // is cut for a moment, so path names just that parent, parents before children.
  for (char* cursor = first + 1; *cursor; ++cursor) {
    if (*cursor != '/') {
      continue;
    }
    *cursor = '\0';
    if (!Sys_MakeDir(path)) {
      Com_RaiseError(ERRKIND_FATAL, "FS_CreatePath: failed to create path \"%s\"", path);
    }
    *cursor = '/';
  }
  return 0;
}

// Tells only equal (0) from different (1), so it cannot serve as a sort order; FS_ComparePakNames
// does that. "base:maps" equals "BASE/maps". Neither argument may be null.
int32_t FS_ComparePaths(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char ca = foldPathChar(*a);
    if (ca != foldPathChar(*b)) {
      return 1;
    }
    if (ca == 0) {
      return 0;
    }
  }
}

// A plain character order, not a numeric one: "pak10.pk3" sorts before "pak2.pk3", so pak2 is
// mounted later and searched first. Letters fold to upper case, which puts '_' behind them.
int32_t FS_ComparePakNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char ca = foldPathChar(*a);
    const unsigned char cb = foldPathChar(*b);
    if (ca != cb) {
      return ca < cb ? -1 : 1;
    }
    if (ca == 0) {
      return 0;
    }
  }
}

// Returns 1 for a name that is not a single directory component. Null and the empty name pass,
// because an unset game directory is allowed.
int32_t FS_GameDirNameInvalid(const char* name) {
  if (!name) {
    return 0;
  }
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strchr(name, '/') ||
      std::strchr(name, '\\')) {
    return 1;
  }
  return 0;
}

// ---- Mounting ----

void FS_MountGameDirectory(const char* rootPath, const char* dirName) {
  // A root and directory pair is mounted once. FS_Startup leans on this when fs_basegame and
  // fs_game name the same directory. The early return also leaves currentGameDir unchanged.
  for (const searchLocation_t* s = fs.searchList; s; s = s->next) {
    if (s->dir && K_CompareNoCase(s->dir->path, rootPath) == 0 && K_CompareNoCase(s->dir->gameDir, dirName) == 0) {
      return;
    }
  }
  // The latest mount decides the directory that FS_MakeGameOSPath and empty directory names
  // resolve to, so after FS_Startup it is normally the game with the highest priority.
  K_strncpyz(fs.currentGameDir, dirName, sizeof(fs.currentGameDir));

  char gamePath[FS_OS_PATH_SIZE + 1];
  K_strncpyz(gamePath, FS_MakeOSPath(rootPath, dirName, ""), sizeof(gamePath));
  const size_t gamePathLength = std::strlen(gamePath);
  if (gamePathLength == 0) {
    return;  // refused as too long
  }
  // Drops the slash left by the empty relative path: "/opt/game/base/" becomes "/opt/game/base".
  gamePath[gamePathLength - 1] = '\0';

  int32_t pakCount = 0;
  char** paks = Sys_ListDirectory(gamePath, ".pk3", nullptr, &pakCount, false);
  sortNames(paks, pakCount);
  int32_t dirCount = 0;
  char** dirs = nullptr;
  // A .pk3dir directory carries no checksum to hold against the pure list, so none is mounted
  // while that list has entries.
  if (fs.pureCount == 0) {
    dirs = Sys_ListDirectory(gamePath, "/", nullptr, &dirCount, false);
    sortNames(dirs, dirCount);
  }

  int32_t p = 0;
  int32_t d = 0;
  while (p < pakCount || d < dirCount) {
    // Merges the two sorted lists so that paks and .pk3dir directories share one name order.
    // "a.pk3" sorts before "a.pk3dir", so the directory is pushed later and searched first.
    if (p < pakCount && (d >= dirCount || FS_ComparePakNames(paks[p], dirs[d]) < 0)) {
      const char* pakName = paks[p++];
      const char* pakPath = FS_MakeOSPath(rootPath, dirName, pakName);
      if (pakPath[0] == '\0') {
        continue;
      }
      pakArchive_t* pak = FS_OpenPak(pakPath, pakName);
      if (!pak) {
        continue;
      }
      // FS_OpenPak leaves these two names empty. gameName must be set before the pak is used,
      // since the referenced-pak lists compare and print it.
      K_strncpyz(pak->pathName, gamePath, sizeof(pak->pathName));
      K_strncpyz(pak->gameName, dirName, sizeof(pak->gameName));
      fs.pakEntryTotal += pak->fileCount;
      pushLocation(pak, nullptr);
    } else {
      const char* name = dirs[d++];
      if (!endsWithPk3Dir(name)) {
        continue;
      }
      const char* fullPath = FS_MakeOSPath(rootPath, dirName, name);
      if (fullPath[0] == '\0') {
        continue;
      }
      // Here path is the game directory and gameDir the .pk3dir name, so path plus gameDir still
      // names the directory, as in a plain entry.
      pushLocation(nullptr, newDirectory(gamePath, fullPath, name));
    }
  }
  Sys_ReleaseFileList(paks);
  Sys_ReleaseFileList(dirs);

  // Pushed last, so loose files win over the paks and .pk3dir directories of the same game
  // directory, until applyPureOrder moves listed paks ahead.
  pushLocation(nullptr, newDirectory(rootPath, gamePath, dirName));
}

// ---- Start-up and teardown ----

void FS_Startup(const char* gameNameIn) {
  char gameName[FS_OS_PATH_SIZE];
  K_strncpyz(gameName, gameNameIn ? gameNameIn : "", sizeof(gameName));

  Com_PrintMessage("----- FS_Startup -----\n");
  fs.pakEntryTotal = 0;

  fs.debug = Cvar_Get("fs_debug", "0", 0);
  const char* installDir = Sys_InstallDir();
  fs.basePath = Cvar_Get("fs_basepath", installDir ? installDir : "", CVAR_STARTUP_ONLY | CVAR_PROTECTED);
  fs.baseGame = Cvar_Get("fs_basegame", "", CVAR_STARTUP_ONLY);
  char homeDefault[FS_OS_PATH_SIZE];
  K_strncpyz(homeDefault, Sys_HomePathDefault(), sizeof(homeDefault));
  // Without a default home the base path stands in. mountFromRoots then finds both equal and
  // neither creates nor mounts the home path separately.
  if (homeDefault[0] == '\0') {
    K_strncpyz(homeDefault, fs.basePath->text, sizeof(homeDefault));
  }
  fs.homePath = Cvar_Get("fs_homepath", homeDefault, CVAR_STARTUP_ONLY | CVAR_PROTECTED);
  fs.game = Cvar_Get("fs_game", "", CVAR_STARTUP_ONLY | CVAR_IN_SYSTEMINFO);

  if (gameName[0] == '\0') {
    Cvar_ForceDefault("com_basegame");
  }
  if (FS_ComparePaths(fs.game->text, gameName) == 0) {
    Cvar_ForceDefault("fs_game");
  }

  // The three game names become path components, so all are checked before the first mount; a bad
  // one raises the error while the list is still unbuilt.
  if (FS_GameDirNameInvalid(gameName)) {
    Com_RaiseError(ERRKIND_DROP, "Invalid com_basegame '%s'", gameName);
  }
  if (FS_GameDirNameInvalid(fs.baseGame->text)) {
    Com_RaiseError(ERRKIND_DROP, "Invalid fs_basegame '%s'", fs.baseGame->text);
  }
  if (FS_GameDirNameInvalid(fs.game->text)) {
    Com_RaiseError(ERRKIND_DROP, "Invalid fs_game '%s'", fs.game->text);
  }

  fs.storePath = Cvar_Get("fs_microsoftstorepath", Sys_StorePathDefault(), CVAR_STARTUP_ONLY | CVAR_PROTECTED);
  fs.gogPath = Cvar_Get("fs_gogpath", Sys_GogPathDefault(), CVAR_STARTUP_ONLY | CVAR_PROTECTED);
  fs.steamPath = Cvar_Get("fs_steampath", Sys_SteamPathDefault(), CVAR_STARTUP_ONLY | CVAR_PROTECTED);

  // Mounting runs from general to specific. With com_basegame "main", fs_basegame "core" and
  // fs_game "mod", files are looked for in mod, then core, then main.
  mountFromRoots(gameName, true);

  if (fs.baseGame->text[0] && K_CompareNoCase(fs.baseGame->text, gameName) != 0) {
    mountFromRoots(fs.baseGame->text, false);
  }
  if (fs.game->text[0] && K_CompareNoCase(fs.game->text, gameName) != 0) {
    mountFromRoots(fs.game->text, false);
  }

  Cmd_AddCommand("path", FS_ListSearchPath_f);
  fsRegisterListingCommands();
  fsInstallCoreFileCalls(true);

  // The list has just been rebuilt in mount order, so an order applied to the previous list no
  // longer counts.
  fs.pureOrderApplied = 0;
  if (fs.pureCount > 0) {
    applyPureOrder();
  }

  FS_ListSearchPath_f();
  // This start has taken in the current fs_game, so FS_RestartIfNeeded must not see it as a
  // pending change.
  fs.game->changed = 0;
  Com_PrintMessage("----------------------\n");
  Com_PrintMessage("%d files in pk3 files\n", fs.pakEntryTotal);
}

void FS_InitAtStartup() {
  // The file system starts before the command line's other "set" lines are applied.
  FS_Hooks().applyStartupVariable("fs_basepath");
  FS_Hooks().applyStartupVariable("fs_homepath");
  FS_Hooks().applyStartupVariable("fs_game");
  if (FS_ComparePaths(Cvar_ReadString("fs_game"), Cvar_ReadString("com_basegame")) == 0) {
    Cvar_AssignString("fs_game", "");
  }
  startupFromBaseGame();
  FS_CheckBasePaks();
  if (!defaultConfigReadable()) {
    // Fatal, unlike the first failure in FS_Reload, because no earlier working settings exist yet.
    Com_RaiseError(ERRKIND_FATAL, "Couldn't load default.cfg");
  }
  storeLastGood();
}

void FS_Reload(int32_t checksumFeed) {
  // The pure checksums outlive the teardown, so FS_Startup puts the new list into pure order by
  // itself.
  FS_TearDown(0);
  fs.pureFeed = checksumFeed;
  startupFromBaseGame();
  FS_CheckBasePaks();

  if (!defaultConfigReadable()) {
    // Empty when no start has worked yet, or when the fallback below is already under way. This
    // test is what ends the recursion.
    if (fs.lastGoodBasePath[0] == '\0') {
      Com_RaiseError(ERRKIND_FATAL, "Couldn't load default.cfg");
    }
    // Back to the settings of the last start that worked; the pure list goes too.
    fsSetPureChecksums(nullptr, 0);
    char basePath[FS_OS_PATH_SIZE];
    char comBaseGame[FS_OS_PATH_SIZE];
    char fsBaseGame[FS_OS_PATH_SIZE];
    char game[FS_OS_PATH_SIZE];
    K_strncpyz(basePath, fs.lastGoodBasePath, sizeof(basePath));
    K_strncpyz(comBaseGame, fs.lastGoodComBaseGame, sizeof(comBaseGame));
    K_strncpyz(fsBaseGame, fs.lastGoodFsBaseGame, sizeof(fsBaseGame));
    K_strncpyz(game, fs.lastGoodGame, sizeof(game));
    Cvar_AssignString("fs_basepath", basePath);
    Cvar_AssignString("com_basegame", comBaseGame);
    Cvar_AssignString("fs_basegame", fsBaseGame);
    Cvar_AssignString("fs_game", game);
    // Cleared before the nested call, so a second failure ends in the fatal error above instead of
    // falling back forever. When the nested call succeeds, its storeLastGood fills them again.
    fs.lastGoodBasePath[0] = '\0';
    fs.lastGoodComBaseGame[0] = '\0';
    fs.lastGoodFsBaseGame[0] = '\0';
    fs.lastGoodGame[0] = '\0';
    FS_Reload(checksumFeed);
    // Reached only once the nested reload has returned, so the old settings are mounted and
    // working when the error is raised.
    Com_RaiseError(ERRKIND_DROP, "Invalid game folder");
  }

  // An empty last fs_game means the base game was the active directory.
  const char* lastGame = fs.lastGoodGame[0] ? fs.lastGoodGame : fs.lastGoodComBaseGame;
  // Only a change of the active game directory moves the PID file and queues that game's config; a
  // reload for a new feed or pure list leaves the current settings alone.
  if (K_CompareNoCase(lastGame, FS_ActiveGameDir()) != 0) {
    Sys_DeletePidFile(lastGame);
    Sys_CreatePidFile(FS_ActiveGameDir());
    if (!FS_Hooks().isSafeMode()) {
      Cbuf_AddText(Sys_ProgramKind() == SYS_PROGRAM_DEDICATED ? "exec k3config_server.cfg\n"
                                                              : "exec k3config.cfg\n");
    }
  }
  storeLastGood();
}

int32_t FS_RestartIfNeeded(int32_t checksumFeed, int32_t disconnect) {
  if (fs.game && fs.game->changed) {
    const char* game = fs.game->text;
    const char* baseGame = Cvar_ReadString("com_basegame");
    // Empty fs_game and the base game's name mean the same thing, so a switch between them is no
    // restart. With base "main", going from "" to "main" fails the second test and from "main" to
    // "" the third, while "mod" to "" passes all three.
    if (FS_ComparePaths(game, fs.lastGoodGame) != 0 &&
        (fs.lastGoodGame[0] || FS_ComparePaths(game, baseGame) != 0) &&
        (game[0] || FS_ComparePaths(fs.lastGoodGame, baseGame) != 0)) {
      FS_Hooks().restartGameIfIdle(checksumFeed, disconnect);
      return 1;
    }
    fs.game->changed = 0;
  }
  // A new feed is taken in only by a full reload. With the same feed, a pure list not yet applied
  // just relinks the mounted paks without reopening them.
  if (checksumFeed != fs.pureFeed) {
    FS_Reload(checksumFeed);
  } else if (!fs.pureOrderApplied && fs.pureCount > 0) {
    applyPureOrder();
  }
  return 0;
}

void FS_TearDown(int32_t flag) {
  static_cast<void>(flag);
  // Read before the list goes, so a second teardown in a row does not uninstall the core file
  // calls again.
  const bool wasReady = fs.searchList != nullptr;
  // Must come before the loop: a handle may be reading through the shared reader that fsFreePak
  // closes.
  fsCloseHandlesForTearDown();
  searchLocation_t* next = nullptr;
  for (searchLocation_t* s = fs.searchList; s; s = next) {
    next = s->next;
    if (s->pak) {
      fsFreePak(s->pak);
    }
    if (s->dir) {
      Z_Free(s->dir);
    }
    Z_Free(s);
  }
  fs.searchList = nullptr;
  if (wasReady) {
    fsInstallCoreFileCalls(false);
  }
  for (const char* name : FILE_SYSTEM_COMMANDS) {
    Cmd_DropCommand(name);
  }
}

void fsResetForTests() {
  // Before the paks go: some handles may read through their shared readers.
  fsCloseAllHandles();
  FS_TearDown(0);
  // Only after the teardown, since this overwrites the last pointer to the search list. The cvar
  // pointers become null too, until FS_Startup fetches them again.
  fs = fsSearchState_t{};
  fsResetLoadStack();
  fsSetKnownBasePaks(nullptr);
  FS_SetHooks(nullptr);
}

// ---- "path" ----

void FS_ListSearchPath_f() {
  Com_PrintMessage("We are looking in the current search path:\n");
  // Head first, so the printed order is the lookup order, including any pure reordering.
  for (const searchLocation_t* s = fs.searchList; s; s = s->next) {
    if (s->pak) {
      Com_PrintMessage("%s (%i files)\n", s->pak->fileName, s->pak->fileCount);
      // Without a pure list each checksum passes, so the verdict would say nothing.
      if (fs.pureCount > 0) {
        Com_PrintMessage(fsChecksumOnPureList(s->pak->checksum) ? "    on the pure list\n"
                                                                : "    not on the pure list\n");
      }
    } else {
      Com_PrintMessage("%s%c%s\n", s->dir->path, '/', s->dir->gameDir);
    }
  }
  Com_PrintMessage("\n");
  // Slot 0 is never handed out, and a slot with both streams null is free.
  for (fsHandle_t h = 1; h < MAX_FILE_HANDLES; ++h) {
    const fsHandleRecord_t* record = fsHandleRecord(h);
    if (record->osFile || record->zipFile) {
      Com_PrintMessage("handle %i: %s\n", h, record->name);
    }
  }
}
