// The file system's listings and lists: file-name listings across the search list
// and the mod list, the console commands that inspect the search list, the
// pure-server pak lists and their checksum texts, and the download side (which paks
// a client lacks and under which local names they are stored).
// Implemented in code/files (listings.cpp, commands.cpp, pure_paks.cpp, downloads.cpp);
// may call the rest of the file system, the core and the system layer.
#pragma once

#include <cstdint>

struct pakArchive_t;
struct searchLocation_t;

// The most names one listing returns.
inline constexpr int32_t FS_MAX_LISTED_NAMES = 4095;
// Size of each static text the pak-list functions return.
inline constexpr int32_t FS_PAK_LIST_TEXT_SIZE = 8192;

// ---- File listings (listings.cpp) ----

// The names under directory ending with extension (ignoring case) from every search
// location: pak entries to two separator levels below the directory text, plain
// directories' own files. Duplicates (ignoring case) keep the earliest location's
// spelling; at most 4095 names. Under a pure list unlisted paks are skipped, and
// plain directories unless allowPlainDirectories. Returns a zone array ended by a
// null pointer (null when empty) and stores the count; a null directory gives null
// and 0. Free with FS_FreeNameList. Fatal before start-up.
char** FS_ListMatchingFiles(const char* directory, const char* extension, int32_t* countOut,
                            int32_t allowPlainDirectories);
// As FS_ListMatchingFiles; with a non-null filter every pak entry whose whole name
// matches the wildcard filter, and every file below the plain directories that does.
char** FS_ListMatchingFilesWithFilter(const char* directory, const char* extension, const char* filter,
                                      int32_t* countOut, int32_t allowPlainDirectories);
// FS_ListMatchingFiles without plain directories under a pure list (the renderer's).
char** FS_ListFilesWithExtension(const char* directory, const char* extension, int32_t* countOut);
// Frees a name list (null does nothing). Fatal before start-up.
void FS_FreeNameList(char** list);
// Sorts a name list in place in pak-name order, equal names keeping their order.
void FS_SortNameList(char** list, int32_t count);
// Writes the names as 0-terminated texts one after another into buffer, whole names
// only, and returns how many were written. The directory "$modlist" gives the mod
// list instead.
int32_t FS_FillFileList(const char* directory, const char* extension, char* buffer, int32_t bufferSize);
// The installed mods (directories under the roots holding a pk3 or a .pk3dir), each
// as its name and its description, 0-terminated; returns the number of mods written.
int32_t FS_BuildModList(char* buffer, int32_t bufferSize);
// The text of modDirectory/description.txt under a root (at most textSize - 1
// bytes), or the mod's own name when there is none.
void FS_ReadModDescription(const char* modDirectory, char* text, int32_t textSize);
// Offers the sorted file names of directory with extension to callback, '\\' and ':'
// shown as '/', with stripExtension without their extension (the console's
// file-name completion).
void FS_CompleteFileName(const char* directory, const char* extension, int32_t stripExtension,
                         void (*callback)(const char* name), int32_t allowPlainDirectories);

// ---- Console commands (commands.cpp) ----

// "dir <directory> [extension]", "fdir <filter>", "touchFile <file>", "which <file>".
void FS_ListDirectory_f();
void FS_FilterDirectory_f();
void FS_TouchFileCmd_f();
void FS_WhichFile_f();
// 1, after printing where, when name exists in that one location; else 0 silently.
int32_t FS_WhichInSearchLocation(const char* name, const searchLocation_t* location);

// ---- Pure-server pak lists (pure_paks.cpp) ----

// The client's store of the server's loaded paks (checksums and names, blank
// separated, at most 4096). Empty texts clear the pure list; clearing it after the
// search list was reordered for it reloads the file system.
void FS_SetServerLoadedPaks(const char* checksumText, const char* nameText);
// The client's store of the server's referenced paks; only checksums with a name
// count. A name that is not a plain "gamedir/name" pak name is refused (kept empty).
void FS_SetServerReferencedPaks(const char* checksumText, const char* nameText);
// 1 when the pure list is empty or holds the pak's checksum.
int32_t FS_PakOnPureList(const pakArchive_t* pak);
// Clears the given reference-flag bits of every pak (0: all bits).
void FS_ResetPakReferences(int32_t flags);
// Texts over the paks of the search list in search order, each in its own static
// buffer (valid until the same function runs again). Numbers are "%i " each; names
// are separated by single blanks. A list too long for the buffer ends at the last
// whole item.
const char* FS_LoadedPakChecksumList();
const char* FS_LoadedPakNameList();
const char* FS_LoadedPakPureChecksumList();
// The same over the referenced paks: those with a reference flag set or outside the
// base game; names as "gamedir/basename".
const char* FS_ReferencedPakChecksumList();
const char* FS_ReferencedPakNameList();
// The client-game pak's and the menu pak's pure checksums, "@ ", the general paks'
// pure checksums, then the feed XOR their checksums XOR their count.
const char* FS_ReferencedPakPureChecksumList();

// ---- Download side (downloads.cpp) ----

// 1 when a referenced pak is missing locally; the buffer (bufferSize bytes) then
// describes them: pairs "@remote@local" (downloadForm) or one line per pak. Stock
// paks and names that are no plain pak names are never listed. 0, the buffer left
// unchanged, when the server referenced nothing.
int32_t FS_ListMissingPaks(char* buffer, int32_t bufferSize, int32_t downloadForm);
// 1 when the pk3 at osPath has one of the server's referenced checksums; 0 also
// when it is no readable pk3.
int32_t FS_PakChecksumListed(const char* osPath);
// 1 when pakName names gameDir/pak<i> for some i below count (at most 9).
int32_t FS_IsStockPak(const char* pakName, const char* gameDir, int32_t count);
// 1 when name may stand for a pak a server offers: "gamedir/basename" with a valid
// game directory and a base name of printable characters other than blanks, '@',
// ';', '"', '\\', ':', '/' and wildcards, neither part empty nor starting with '.',
// no "..", short enough that name ".%08x.pk3" fits 255 characters.
int32_t FS_ServerPakNameValid(const char* name);
