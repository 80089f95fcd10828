// The ban list: IPv4 ranges banned or excepted, the operator commands that edit
// it, its text file under the home path, and the test the connection handler asks.
// May call: the core (commands, cvars, zone, printing, strings), the file system
// (the ban file), the network layer's address helpers, and the slot lookup.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "core/zone.h"
#include "files/files.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

// Keeps one table of address ranges, each either a ban or an exception, and answers whether an
// address is banned. Operator commands edit the table only while the server runs, and after an
// edit the whole table is written to the ban file if sv_banFile names one. A reload goes the other
// way: it empties the table and refills it from the file's text. Everything works on the shared
// bans state, whose order also gives the numbers operators see and delete by.
constexpr int32_t BAN_PATH_SIZE = 64;
constexpr int32_t ADDRESS_TEXT_SIZE = 128;

// Only the first count entries are live; whatever lies after them is left over and must not be
// read.
struct svBanState_t {
  banEntry_t table[MAX_BAN_ENTRIES];
  int32_t count;
};

svBanState_t bans;

bool banFileSet() { return svCvars().banFile->text[0] != '\0'; }

int32_t defaultPrefix(const netAddress_t* address) { return address->type == ADDR_IPV4 ? 32 : 128; }

// A prefix outside the kind's range becomes the whole address.
int32_t clampPrefix(const netAddress_t* address, int32_t bits) {
  const int32_t whole = defaultPrefix(address);
  // For IPv4, 24 stays 24, while 0 and 40 both become 32. Since atoi gives 0 for text that is no
  // number, a prefix such as "abc" narrows the range to the single address.
  return bits < 1 || bits > whole ? whole : bits;
}

const char* kindName(int32_t isException, bool capital) {
  if (capital) {
    return isException ? "Exception" : "Ban";
  }
  return isException ? "exception" : "ban";
}

// "address[/prefix]" into entry; false (after saying why) when the address does not parse.
bool parseRange(const char* argument, banEntry_t* entry) {
  // Work on a copy, because the slash is overwritten to end the address part.
  char text[ADDRESS_TEXT_SIZE];
  K_strncpyz(text, argument, sizeof(text));
  char* slash = std::strchr(text, '/');
  const char* prefix = nullptr;
  if (slash != nullptr) {
    *slash = '\0';
    prefix = slash + 1;
  }
  std::memset(entry, 0, sizeof(*entry));
  if (NET_ParseAddress(text, &entry->address, 0) == 0) {
    Com_PrintMessage("Error: Invalid address %s\n", text);
    return false;
  }
  entry->prefixBits = prefix != nullptr ? clampPrefix(&entry->address, std::atoi(prefix))
                                        : defaultPrefix(&entry->address);
  return true;
}

// The result can be dropped because the callers pass the index of a live entry they have just
// looked at.
void removeEntry(int32_t index) { static_cast<void>(SV_RemoveBanEntry(index)); }

void printDeleting(const banEntry_t* entry) {
  Com_PrintMessage("Deleting %s %s/%d\n", kindName(entry->isException, false), NET_FormatAddress(&entry->address),
                   entry->prefixBits);
}

// Builds the new entry from a range or a client slot, then compares it with the table in two
// passes. The first only looks for conflicts and may refuse; the second removes entries the new
// one makes redundant. Nothing is changed until every refusal has been ruled out.
void addEntry(int32_t isException) {
  if (!svServerRunning()) {
    Com_PrintMessage("Server is not running.\n");
    return;
  }
  const int32_t argc = Cmd_ArgCount();
  if (argc < 2 || argc > 3) {
    Com_PrintMessage("Usage: %s (ip[/subnet] | clientnum [subnet])\n", Cmd_ArgAt(0));
    return;
  }
  // Checked before anything else touches the table, which guarantees the free slot that the append
  // at the end relies on.
  if (bans.count >= MAX_BAN_ENTRIES) {
    Com_PrintMessage("Error: Maximum number of bans/exceptions exceeded.\n");
    return;
  }
  banEntry_t added;
  const char* argument = Cmd_ArgAt(1);
  // A dot or colon marks an address; anything else is taken as a client slot.
  if (std::strchr(argument, '.') != nullptr || std::strchr(argument, ':') != nullptr) {
    if (!parseRange(argument, &added)) {
      return;
    }
  } else {
    char slot[ADDRESS_TEXT_SIZE];
    K_strncpyz(slot, argument, sizeof(slot));
    const svClient_t* client = SV_ClientBySlotArg();
    if (client == nullptr) {
      Com_PrintMessage("Error: Playernum %s does not exist.\n", slot);
      return;
    }
    std::memset(&added, 0, sizeof(added));
    added.address = client->channel.remoteAddress;
    added.prefixBits = argc == 3 ? clampPrefix(&added.address, std::atoi(Cmd_ArgAt(2))) : defaultPrefix(&added.address);
  }
  added.isException = isException;
  // Other address types have already been given a prefix of 128 by defaultPrefix, but they are
  // turned away here before it is used.
  if (added.address.type != ADDR_IPV4 && added.address.type != ADDR_IPV6) {
    Com_PrintMessage("Error: Can ban players connected via the internet only.\n");
    return;
  }

  for (int32_t i = 0; i < bans.count; i++) {
    const banEntry_t* entry = &bans.table[i];
    if (entry->prefixBits <= added.prefixBits &&
        NET_CompareAdrPrefix(&entry->address, &added.address, entry->prefixBits) &&
        (entry->isException || !isException)) {
      // The first address is copied out so that the message does not need two results of
      // NET_FormatAddress at once.
      char entryText[ADDRESS_TEXT_SIZE];
      K_strncpyz(entryText, NET_FormatAddress(&entry->address), sizeof(entryText));
      Com_PrintMessage("Error: %s %s/%d supersedes %s %s/%d\n", kindName(entry->isException, true), entryText,
                       entry->prefixBits, kindName(isException, false), NET_FormatAddress(&added.address),
                       added.prefixBits);
      return;
    }
    if (isException && !entry->isException && entry->prefixBits >= added.prefixBits &&
        NET_CompareAdrPrefix(&entry->address, &added.address, added.prefixBits)) {
      char addedText[ADDRESS_TEXT_SIZE];
      K_strncpyz(addedText, NET_FormatAddress(&added.address), sizeof(addedText));
      Com_PrintMessage("Error: %s %s/%d supersedes already existing %s %s/%d\n", "Exception", addedText,
                       added.prefixBits, "ban", NET_FormatAddress(&entry->address), entry->prefixBits);
      return;
    }
  }
  for (int32_t i = 0; i < bans.count;) {
    const banEntry_t* entry = &bans.table[i];
    if (entry->prefixBits > added.prefixBits && (isException || !entry->isException) &&
        NET_CompareAdrPrefix(&entry->address, &added.address, added.prefixBits)) {
      // The following entry slides into slot i, so i must not advance after a removal.
      removeEntry(i);
    } else {
      i++;
    }
  }
  bans.table[bans.count++] = added;
  if (banFileSet()) {
    SV_SaveBanFile();
  }
  Com_PrintMessage("Added %s: %s/%d\n", isException ? "ban exception" : "ban", NET_FormatAddress(&added.address),
                   added.prefixBits);
}

void deleteEntries(int32_t isException) {
  if (!svServerRunning()) {
    Com_PrintMessage("Server is not running.\n");
    return;
  }
  if (Cmd_ArgCount() != 2) {
    Com_PrintMessage("Usage: %s (ip[/subnet] | num)\n", Cmd_ArgAt(0));
    return;
  }
  const char* argument = Cmd_ArgAt(1);
  if (std::strchr(argument, '.') != nullptr || std::strchr(argument, ':') != nullptr) {
    banEntry_t range;
    if (!parseRange(argument, &range)) {
      return;
    }
    for (int32_t i = 0; i < bans.count;) {
      const banEntry_t* entry = &bans.table[i];
      if (entry->isException == isException && entry->prefixBits >= range.prefixBits &&
          NET_CompareAdrPrefix(&entry->address, &range.address, range.prefixBits)) {
        // Print before removing: entry points into the table, and after the removal that slot
        // holds the next entry.
        printDeleting(entry);
        removeEntry(i);
      } else {
        i++;
      }
    }
  } else {
    const int32_t n = std::atoi(argument);
    if (n < 1 || n > bans.count) {
      Com_PrintMessage("Error: Invalid ban number given\n");
      return;
    }
    // The number counts entries of this kind only, from 1 in table order, which matches what
    // SV_ListBans_f prints.
    int32_t seen = 0;
    for (int32_t i = 0; i < bans.count; i++) {
      if (bans.table[i].isException != isException) {
        continue;
      }
      if (++seen == n) {
        printDeleting(&bans.table[i]);
        removeEntry(i);
        break;
      }
    }
  }
  if (banFileSet()) {
    SV_SaveBanFile();
  }
}

// The file's name under the home path: the game directory and sv_banFile.
void banFilePath(char* out) {
  // The formatted text is temporary, so it is copied out; the caller's buffer must hold
  // BAN_PATH_SIZE bytes.
  K_strncpyz(out, K_FormatTemp("%s/%s", FS_ActiveGameDir(), svCvars().banFile->text), BAN_PATH_SIZE);
}

// A dotted IPv4 address of four decimal parts 0..255 and nothing else. The file is
// written in that form; reading only that form keeps a reload off the name servers.
bool parseDottedAddress(const char* text, netAddress_t* address) {
  uint8_t parts[4];
  const char* c = text;
  for (int32_t i = 0; i < 4; i++) {
    if (*c < '0' || *c > '9') {
      return false;
    }
    int32_t value = 0;
    int32_t digits = 0;
    while (*c >= '0' && *c <= '9') {
      value = value * 10 + (*c - '0');
      // Testing after each digit keeps value small however long the text is. "256" fails on its
      // value and "0255" on its fourth digit, while "007" is read as 7.
      if (++digits > 3 || value > 255) {
        return false;
      }
      c++;
    }
    parts[i] = static_cast<uint8_t>(value);
    if (i < 3) {
      if (*c != '.') {
        return false;
      }
      c++;
    }
  }
  // Trailing text such as a port makes the whole address invalid. The output is written only after
  // this test, so a failed parse leaves it untouched.
  if (*c != '\0') {
    return false;
  }
  std::memset(address, 0, sizeof(*address));
  address->type = ADDR_IPV4;
  std::memcpy(address->ipv4, parts, sizeof(parts));
  return true;
}

// Where c first stands in data[from..end), stopping at a 0 byte; -1 when not found.
int32_t findChar(const char* data, int32_t from, int32_t end, char c) {
  for (int32_t i = from; i < end && data[i] != '\0'; i++) {
    if (data[i] == c) {
      return i;
    }
  }
  return -1;
}

}  // namespace

// ---- The table --------------------------------------------------------------------------

int32_t SV_RemoveBanEntry(int32_t index) {
  if (index == bans.count - 1) {
    bans.count--;
    return 0;
  }
  if (index < 0 || index > MAX_BAN_ENTRIES - 2 || index >= bans.count) {
    return 1;
  }
  // Closes the gap while keeping the order, which the list numbers depend on. With 5 entries,
  // removing index 1 moves the 3 after it down by one.
  std::memmove(&bans.table[index], &bans.table[index + 1],
               sizeof(banEntry_t) * static_cast<size_t>(bans.count - index - 1));
  bans.count--;
  return 0;
}

bool svAddressBanned(const netAddress_t* from) {
  for (int32_t i = 0; i < bans.count; i++) {
    const banEntry_t* entry = &bans.table[i];
    if (entry->isException && NET_CompareAdrPrefix(&entry->address, from, entry->prefixBits)) {
      return false;
    }
  }
  for (int32_t i = 0; i < bans.count; i++) {
    const banEntry_t* entry = &bans.table[i];
    if (!entry->isException && NET_CompareAdrPrefix(&entry->address, from, entry->prefixBits)) {
      return true;
    }
  }
  return false;
}

int32_t svBanCount() { return bans.count; }
// The pointer leads into the live table, so a later edit can put another entry behind it.
const banEntry_t* svBanEntry(int32_t index) {
  return index >= 0 && index < bans.count ? &bans.table[index] : nullptr;
}

int32_t svParseBanText(char* data, int32_t length) {
  bans.count = 0;
  int32_t pos = 0;
  int32_t taken = 0;
  // Reading stops once the table is full, and further lines are ignored.
  while (pos + 2 < length && taken < MAX_BAN_ENTRIES) {
    const char flag = data[pos];
    const int32_t addressStart = pos + 2;
    const int32_t blank = findChar(data, addressStart, length, ' ');
    if (blank < 0 || blank + 1 >= length || data[blank + 1] == '\0') {
      break;
    }
    data[blank] = '\0';
    const int32_t newline = findChar(data, blank + 1, length, '\n');
    // A last line without its newline is not taken; SV_SaveBanFile ends each line with one.
    if (newline < 0) {
      break;
    }
    data[newline] = '\0';
    banEntry_t* entry = &bans.table[taken];
    std::memset(entry, 0, sizeof(*entry));
    if (parseDottedAddress(data + addressStart, &entry->address)) {
      // Any flag other than the character 0 makes the entry an exception.
      entry->isException = flag != '0' ? 1 : 0;
      entry->prefixBits = clampPrefix(&entry->address, std::atoi(data + blank + 1));
    }
    taken++;
    pos = newline + 1;
  }
  bans.count = taken;
  return taken;
}

void svForgetBans() { bans.count = 0; }

// ---- The file ----------------------------------------------------------------------------

void SV_SaveBanFile() {
  char path[BAN_PATH_SIZE];
  banFilePath(path);
  const fsHandle_t handle = FS_SV_FOpenFileWrite(path);
  if (handle == 0) {
    return;
  }
  // The whole table is written each time, in table order, so list numbers follow the same order
  // after a reload. An empty table leaves a file with no lines.
  for (int32_t i = 0; i < bans.count; i++) {
    const banEntry_t* entry = &bans.table[i];
    FS_WriteFormatted(handle, "%d %s %d\n", entry->isException, NET_FormatAddress(&entry->address),
                      entry->prefixBits);
  }
  FS_CloseHandle(handle);
}

void SV_ReloadBans_f() {
  if (!svServerRunning()) {
    return;
  }
  // Emptied before the file is looked for, so an unset name, a file that does not open or one
  // shorter than 2 bytes leaves no bans in force.
  bans.count = 0;
  if (!banFileSet()) {
    return;
  }
  char path[BAN_PATH_SIZE];
  banFilePath(path);
  fsHandle_t handle = 0;
  const int32_t length = FS_SV_FOpenFileRead(path, &handle);
  if (handle == 0) {
    return;
  }
  if (length < 2) {
    FS_CloseHandle(handle);
    return;
  }
  // The extra byte leaves room for the terminator after a full read; the parser's searches stop at
  // it.
  auto* text = static_cast<char*>(Z_AllocZeroed(length + 1));
  const int32_t got = FS_Read(text, length, handle);
  FS_CloseHandle(handle);
  text[got] = '\0';
  svParseBanText(text, got);
  // The entries hold their own copies of the parsed values, so the text is no longer needed.
  Z_Free(text);
}

// ---- Commands ----------------------------------------------------------------------------

void SV_BanAddress_f() { addEntry(0); }
void SV_ExceptAddress_f() { addEntry(1); }
void SV_DeleteBan_f() { deleteEntries(0); }
void SV_DeleteException_f() { deleteEntries(1); }

void SV_ListBans_f() {
  if (!svServerRunning()) {
    Com_PrintMessage("Server is not running.\n");
    return;
  }
  // Bans are listed first, then exceptions, each numbered from 1. A table of ban, exception, ban
  // prints Ban #1, Ban #2 and Except #1. Deleting an entry lowers the numbers of the later ones of
  // its kind.
  for (int32_t kind = 0; kind < 2; kind++) {
    int32_t number = 0;
    for (int32_t i = 0; i < bans.count; i++) {
      const banEntry_t* entry = &bans.table[i];
      if (entry->isException != kind) {
        continue;
      }
      Com_PrintMessage(kind == 0 ? "Ban #%d: %s/%d\n" : "Except #%d: %s/%d\n", ++number,
                       NET_FormatAddress(&entry->address), entry->prefixBits);
    }
  }
}

void SV_FlushBans_f() {
  if (!svServerRunning()) {
    Com_PrintMessage("Server is not running.\n");
    return;
  }
  // Dropping the count is enough, since readers stop there. The save that follows keeps a later
  // reload from bringing the old entries back.
  bans.count = 0;
  if (banFileSet()) {
    SV_SaveBanFile();
  }
  Com_PrintMessage("All bans and exceptions have been deleted.\n");
}
