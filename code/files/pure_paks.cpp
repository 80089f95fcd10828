// The pure-server pak lists: the client's store of the server's loaded and
// referenced paks, pak reference flags, and the checksum and name texts a server
// publishes and a client proves its paks with.
// May call: the search list of this folder (pure checksums, reload), the tokenizer,
// the zone, cvars, printing and string helpers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/listings.h"
#include "files_internal.h"

namespace {

enum pakListText_t : int32_t {
  TEXT_LOADED_CHECKSUMS = 0,
  TEXT_LOADED_NAMES = 1,
  TEXT_LOADED_PURE = 2,
  TEXT_REFERENCED_CHECKSUMS = 3,
  TEXT_REFERENCED_NAMES = 4,
  TEXT_REFERENCED_PURE = 5,
  TEXT_COUNT = 6,
};

struct fsPureListState_t {
  char* pureNames[FS_MAX_PURE_PAKS];
  int32_t refCount;
  int32_t refChecksums[FS_MAX_PURE_PAKS];
  char* refNames[FS_MAX_PURE_PAKS];
  int32_t parsed[FS_MAX_PURE_PAKS];
  char texts[TEXT_COUNT][FS_PAK_LIST_TEXT_SIZE];
};

fsPureListState_t lists;

// A text the list functions build: items go in whole or not at all, so a list too
// long for its buffer ends at an item boundary instead of in a cut number.
struct listText_t {
  char* text;
  size_t length;
  bool full;
};

listText_t beginText(pakListText_t which) {
  lists.texts[which][0] = '\0';
  return listText_t{lists.texts[which], 0, false};
}

void appendItem(listText_t* out, const char* item) {
  const size_t itemLength = std::strlen(item);
  if (out->full || out->length + itemLength >= static_cast<size_t>(FS_PAK_LIST_TEXT_SIZE)) {
    out->full = true;
    return;
  }
  std::memcpy(out->text + out->length, item, itemLength + 1);
  out->length += itemLength;
}

void appendNumber(listText_t* out, int32_t value) {
  char item[16];
  std::snprintf(item, sizeof(item), "%i ", static_cast<int>(value));
  appendItem(out, item);
}

// Names are separated by single blanks: the separator goes in with the name.
void appendName(listText_t* out, const char* gameName, const char* baseName) {
  char item[2 * FS_OS_PATH_SIZE + 2];
  std::snprintf(item, sizeof(item), "%s%s%s%s", out->length > 0 ? " " : "", gameName ? gameName : "",
                gameName ? "/" : "", baseName);
  appendItem(out, item);
}

void freeNames(char** names) {
  for (int32_t i = 0; i < FS_MAX_PURE_PAKS; ++i) {
    if (names[i]) {
      Z_Free(names[i]);
      names[i] = nullptr;
    }
  }
}

bool isEmpty(const char* text) { return !text || text[0] == '\0'; }

// Tokenizes text into the parsed numbers; returns their count (at most 4096).
int32_t parseChecksums(const char* text) {
  Cmd_Tokenize(text ? text : "");
  const int32_t count = std::min(Cmd_ArgCount(), FS_MAX_PURE_PAKS);
  for (int32_t i = 0; i < count; ++i) {
    lists.parsed[i] = std::atoi(Cmd_ArgAt(i));
  }
  return count;
}

bool outsideBaseGame(const pakArchive_t* pak) {
  const char* baseGame = Cvar_ReadString("com_basegame");
  return K_CompareNoCaseN(pak->gameName, baseGame, static_cast<int32_t>(std::strlen(baseGame))) != 0;
}

bool isReferenced(const pakArchive_t* pak) { return pak->referenceFlags != 0 || outsideBaseGame(pak); }

// The first pak in search order with flag set, or null.
const pakArchive_t* firstPakWith(int32_t flag) {
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak && (s->pak->referenceFlags & flag)) {
      return s->pak;
    }
  }
  return nullptr;
}

enum pakField_t : int32_t {
  FIELD_CHECKSUM = 0,
  FIELD_PURE_CHECKSUM = 1,
};

const char* numberList(pakListText_t which, pakField_t field, bool referencedOnly) {
  listText_t out = beginText(which);
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak && (!referencedOnly || isReferenced(s->pak))) {
      appendNumber(&out, field == FIELD_CHECKSUM ? s->pak->checksum : s->pak->pureChecksum);
    }
  }
  return out.text;
}

}  // namespace

// ---- Shared inside the folder ----

int32_t fsServerRefCount() { return lists.refCount; }
int32_t fsServerRefChecksum(int32_t i) { return (i >= 0 && i < lists.refCount) ? lists.refChecksums[i] : 0; }
const char* fsServerRefName(int32_t i) {
  return (i >= 0 && i < lists.refCount && lists.refNames[i]) ? lists.refNames[i] : "";
}

void fsResetPakListsForTests() {
  freeNames(lists.pureNames);
  freeNames(lists.refNames);
  lists.refCount = 0;
  fsSetPureChecksums(nullptr, 0);
}

// ---- Storing the server's lists ----

void FS_SetServerLoadedPaks(const char* checksumText, const char* nameText) {
  const int32_t count = parseChecksums(checksumText);
  fsSetPureChecksums(lists.parsed, count);
  if (count != 0) {
    Com_PrintDevMessage("Connected to a pure server.\n");
  }
  // The names go with the checksums they came with, also when the list is cleared.
  freeNames(lists.pureNames);
  if (!isEmpty(nameText)) {
    Cmd_Tokenize(nameText);
    const int32_t names = std::min(Cmd_ArgCount(), FS_MAX_PURE_PAKS);
    for (int32_t i = 0; i < names; ++i) {
      lists.pureNames[i] = Z_DuplicateString(Cmd_ArgAt(i));
    }
  }
  if (count == 0 && fsSearch().pureOrderApplied) {
    // Only a fresh start undoes the order the pure list imposed.
    Com_PrintDevMessage("FS search reorder is required\n");
    FS_Reload(fsSearch().pureFeed);
  }
}

void FS_SetServerReferencedPaks(const char* checksumText, const char* nameText) {
  const int32_t checksums = parseChecksums(checksumText);
  std::memcpy(lists.refChecksums, lists.parsed, static_cast<size_t>(checksums) * sizeof(int32_t));
  freeNames(lists.refNames);
  int32_t names = 0;
  if (!isEmpty(nameText)) {
    Cmd_Tokenize(nameText);
    names = std::min(Cmd_ArgCount(), checksums);
    for (int32_t i = 0; i < names; ++i) {
      const char* name = Cmd_ArgAt(i);
      // These names become local file names when the paks are downloaded: one
      // that is not a plain pak name stays empty and is never downloaded.
      if (FS_ServerPakNameValid(name)) {
        lists.refNames[i] = Z_DuplicateString(name);
      } else {
        Com_PrintMessage("WARNING: Invalid download name %s\n", name);
      }
    }
  }
  lists.refCount = std::min(checksums, names);
}

// ---- Pure list and reference flags ----

int32_t FS_PakOnPureList(const pakArchive_t* pak) { return (pak && fsChecksumOnPureList(pak->checksum)) ? 1 : 0; }

void FS_ResetPakReferences(int32_t flags) {
  const int32_t cleared = flags == 0 ? -1 : flags;
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak) {
      s->pak->referenceFlags &= ~cleared;
    }
  }
}

// ---- Texts ----

const char* FS_LoadedPakChecksumList() { return numberList(TEXT_LOADED_CHECKSUMS, FIELD_CHECKSUM, false); }

const char* FS_LoadedPakPureChecksumList() { return numberList(TEXT_LOADED_PURE, FIELD_PURE_CHECKSUM, false); }

const char* FS_ReferencedPakChecksumList() { return numberList(TEXT_REFERENCED_CHECKSUMS, FIELD_CHECKSUM, true); }

const char* FS_LoadedPakNameList() {
  listText_t out = beginText(TEXT_LOADED_NAMES);
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak) {
      appendName(&out, nullptr, s->pak->baseName);
    }
  }
  return out.text;
}

const char* FS_ReferencedPakNameList() {
  listText_t out = beginText(TEXT_REFERENCED_NAMES);
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak && isReferenced(s->pak)) {
      appendName(&out, s->pak->gameName, s->pak->baseName);
    }
  }
  return out.text;
}

const char* FS_ReferencedPakPureChecksumList() {
  listText_t out = beginText(TEXT_REFERENCED_PURE);
  if (const pakArchive_t* cgame = firstPakWith(PAKREF_CGAME)) {
    appendNumber(&out, cgame->pureChecksum);
  }
  if (const pakArchive_t* ui = firstPakWith(PAKREF_UI)) {
    appendNumber(&out, ui->pureChecksum);
  }
  appendItem(&out, "@ ");
  int32_t value = fsSearch().pureFeed;
  int32_t count = 0;
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak && (s->pak->referenceFlags & PAKREF_GENERAL)) {
      appendNumber(&out, s->pak->pureChecksum);
      value ^= s->pak->pureChecksum;
      ++count;
    }
  }
  appendNumber(&out, count ^ value);
  return out.text;
}
