// The check of the base game's paks after every search-list build: known checksums,
// copies under other names, the stand-alone decision and the missing-data error.
// May call: the search list of this folder, cvars, printing, errors, string helpers.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "files_internal.h"

namespace {

// One pass over the search list turns each pak into a bit in a base or an expansion mask, by its
// game and name first and by its checksum only when the name does not fit. The masks then drive
// two results in a fixed order: com_standalone is set, and after that a missing required pak ends
// in a fatal error whose text lists the gaps. The table of known checksums is the only state kept
// between runs; with an empty table the cvar is still set, but no pak is required.
constexpr const char* BASE_GAME = "basek3";
constexpr const char* EXPANSION_GAME = "brackwater";
constexpr const char* DEMO_GAME = "demok3";
constexpr int32_t BASE_PAK_COUNT = 9;
constexpr int32_t EXPANSION_PAK_COUNT = 4;
// Bit 31 lies above the pak digits, so a renamed copy makes a mask non-zero without counting as
// any numbered pak.
constexpr int32_t RENAMED_BIT = static_cast<int32_t>(0x80000000u);
constexpr int32_t TEXT_SIZE = 1024;

// No released paks ship with this engine, so it knows no checksums: the check then
// accepts whatever paks it finds. Tests install a table of their own.
struct basePakState_t {
  basePakTable_t table;
};

basePakState_t basePaks;

// A table with only the demo checksum is not empty, so the required paks are still demanded by
// name.
bool tableEmpty(const basePakTable_t& table) {
  return table.baseCount == 0 && table.expansionCount == 0 && !table.hasDemo;
}

// "pak" and one digit 0..maxDigit, nothing else.
bool pakNumber(const char* baseName, int32_t maxDigit, int32_t* digit) {
  // The length test comes first, so "pak10" and "pak" both fail and index 3 is the last character.
  // The digit is written only on success, and maxDigit must stay within 9 for the range test to
  // mean digits.
  if (std::strlen(baseName) != 4 || K_CompareNoCaseN(baseName, "pak", 3) != 0) {
    return false;
  }
  const char c = baseName[3];
  if (c < '0' || c > '0' + maxDigit) {
    return false;
  }
  *digit = c - '0';
  return true;
}

// The format must take its arguments in the order game, path, separator, game, separator. With
// "basek3" and "/opt/k" the last four give "/opt/k/basek3/".
void appendFormatted(char* text, const char* format, const char* a, const char* b) {
  char part[TEXT_SIZE];
  std::snprintf(part, sizeof(part), format, a, b, '/', a, '/');
  K_strcat(text, TEXT_SIZE, part);
}

// The renamed bit may still be set in the mask; it does no harm, since only the first 9 or 4 bits
// are looked at.
[[noreturn]] void raiseMissingData(bool expansion, int32_t mask) {
  const char* game = expansion ? EXPANSION_GAME : BASE_GAME;
  char text[TEXT_SIZE] = "";
  K_strcat(text, TEXT_SIZE,
           expansion ? "Kavrin 3 Brackwater data files are missing. Please copy"
                     : "Kavrin 3 data files are missing. Please copy");
  FS_DescribePakRange(text, mask, expansion ? EXPANSION_PAK_COUNT : BASE_PAK_COUNT);
  appendFormatted(
      text,
      expansion ? " from the \"%s\" directory in your Kavrin 3 Brackwater install or CD-ROM to:\n\n%s%c%s%c\n\n"
                : " from the \"%s\" directory in your Kavrin 3 install or CD-ROM to:\n\n%s%c%s%c\n\n",
      game, Cvar_ReadString("fs_basepath"));
  K_strcat(text, TEXT_SIZE,
           expansion ? "pak0.pk3 comes only with the full expansion. The point-release paks pak1.pk3 to pak3.pk3 "
                       "are freely available from:\n\nhttps://corvane.example/point-release\n\n"
                     : "pak0.pk3 comes only with the full game. The point-release paks pak1.pk3 to pak8.pk3 "
                       "are freely available from:\n\nhttps://corvane.example/point-release\n\n");
  char closing[TEXT_SIZE];
  std::snprintf(closing, sizeof(closing),
                "Also check that your Pellwick executable is in the correct place and that every file in the "
                "\"%s\" directory is present and readable",
                game);
  K_strcat(text, TEXT_SIZE, closing);
  // The text goes through "%s" because it holds a path from a cvar, where a percent sign would
  // otherwise be read as a format.
  Com_RaiseError(ERRKIND_FATAL, "%s", text);
}

}  // namespace

// Null puts back the empty table. The new table counts from the next FS_CheckBasePaks on;
// com_standalone is not worked out again here.
void fsSetKnownBasePaks(const basePakTable_t* table) { basePaks.table = table ? *table : basePakTable_t{}; }

void FS_CheckBasePaks() {
  const basePakTable_t& known = basePaks.table;
  int32_t baseMask = 0;
  int32_t expansionMask = 0;
  bool demoFound = false;

  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    const pakArchive_t* pak = s->pak;
    if (!pak) {
      continue;
    }
    const auto sum = static_cast<uint32_t>(pak->checksum);
    int32_t d = 0;
    // A demo pak0 sets no mask bit here, so it does not by itself rule out stand-alone mode.
    if (K_CompareNoCase(pak->gameName, DEMO_GAME) == 0 && K_CompareNoCase(pak->baseName, "pak0") == 0) {
      if (known.hasDemo && sum == known.demo) {
        demoFound = true;
      }
    } else if (K_CompareNoCase(pak->gameName, BASE_GAME) == 0 && pakNumber(pak->baseName, 8, &d)) {
      // Digits beyond the table's count are accepted by name alone. A wrong checksum only warns:
      // the bit below is set all the same, so the pak counts as present.
      if (d < known.baseCount && sum != known.base[d]) {
        if (d == 0) {
          Com_PrintMessage(
              "\n\n**************************************************\nWARNING: basek3/pak0.pk3 is present but its "
              "checksum (%u)\nis not correct. Please re-copy pak0.pk3 from your\nlegitimate K3 "
              "CDROM.\n**************************************************\n\n\n",
              sum);
        } else {
          Com_PrintMessage(
              "\n\n**************************************************\nWARNING: basek3/pak%d.pk3 is present but its "
              "checksum (%u)\nis not correct. Please re-install the point "
              "release\n**************************************************\n\n\n",
              d, sum);
        }
      }
      baseMask |= 1 << d;
    } else if (K_CompareNoCase(pak->gameName, EXPANSION_GAME) == 0 && pakNumber(pak->baseName, 3, &d)) {
      if (d < known.expansionCount && sum != known.expansion[d]) {
        Com_PrintMessage(
            "\n\n**************************************************\nWARNING: brackwater/pak%d.pk3 is present but its "
            "checksum (%u)\nis not correct. Please re-install "
            "Brackwater\n**************************************************\n\n\n",
            d, sum);
      }
      expansionMask |= 1 << d;
    } else {
      // Any other name is looked up by checksum, base table first, and the first match wins. A
      // copy of base pak3 named "zz" sets bit 31 and is reported as basek3/pak3.pk3, but bit 3
      // stays clear, so pak3 still counts as missing.
      const char* renamedGame = nullptr;
      int32_t index = -1;
      for (int32_t i = 0; i < known.baseCount && !renamedGame; ++i) {
        if (sum == known.base[i]) {
          renamedGame = BASE_GAME;
          index = i;
          baseMask |= RENAMED_BIT;
        }
      }
      for (int32_t i = 0; i < known.expansionCount && !renamedGame; ++i) {
        if (sum == known.expansion[i]) {
          renamedGame = EXPANSION_GAME;
          index = i;
          expansionMask |= RENAMED_BIT;
        }
      }
      if (renamedGame) {
        Com_PrintMessage(
            "\n\n**************************************************\nWARNING: %s is renamed pak file "
            "%s%cpak%d.pk3\nRunning in standalone mode won't work\nPlease rename, or remove this "
            "file\n**************************************************\n\n\n",
            pak->fileName, renamedGame, '/', index);
      }
    }
  }

  // This needs the raw masks, renamed bit included, and must come before the demo is credited as
  // pak0 below.
  const bool standalone =
      baseMask == 0 && expansionMask == 0 && K_CompareNoCase(Cvar_ReadString("com_basegame"), BASE_GAME) != 0;
  Cvar_AssignString("com_standalone", standalone ? "1" : "0");
  if (standalone || tableEmpty(known)) {
    return;
  }

  if (!(baseMask & 1) && demoFound) {
    Com_PrintMessage(
        "\n\n**************************************************\nWARNING: It looks like you're using "
        "pak0.pk3\nfrom the demo. This may work fine, but it is not\nguaranteed or "
        "supported.\n**************************************************\n\n\n");
    baseMask |= 1;
  }
  // Nine paks give 511 and four give 15; masking with these drops the renamed bit before the
  // comparison.
  constexpr int32_t allBase = (1 << BASE_PAK_COUNT) - 1;
  constexpr int32_t allExpansion = (1 << EXPANSION_PAK_COUNT) - 1;
  if ((baseMask & allBase) != allBase) {
    raiseMissingData(false, baseMask);
  }
  // Expansion paks are required only when fs_game or fs_basegame names the expansion. Missing base
  // paks are raised first, and that call does not return.
  if ((expansionMask & allExpansion) != allExpansion &&
      (K_CompareNoCase(Cvar_ReadString("fs_game"), EXPANSION_GAME) == 0 ||
       K_CompareNoCase(Cvar_ReadString("fs_basegame"), EXPANSION_GAME) == 0)) {
    raiseMissingData(true, expansionMask);
  }
}

// Appends to text, which must already be terminated and hold TEXT_SIZE bytes. Nothing is added
// when no pak is missing.
void FS_DescribePakRange(char* text, int32_t foundMask, int32_t count) {
  // Keeps the shift below off the sign bit and the index inside the array.
  if (count > 31) {
    count = 31;
  }
  int32_t missing[31];
  int32_t n = 0;
  for (int32_t d = 0; d < count; ++d) {
    if (!(foundMask & (1 << d))) {
      missing[n++] = d;
    }
  }
  char item[64];
  // The missing numbers ascend without repeats, so they are consecutive exactly when last minus
  // first is n - 1. Mask 1 with count 9 leaves 1 to 8: 8 - 1 equals 7, giving "pak1.pk3" through
  // "pak8.pk3".
  if (n >= 3 && missing[n - 1] - missing[0] == n - 1) {
    std::snprintf(item, sizeof(item), " \"pak%d.pk3\" through \"pak%d.pk3\"", missing[0], missing[n - 1]);
    K_strcat(text, TEXT_SIZE, item);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    // Two names are joined by "and" alone; three or more also get commas, one of them before the
    // "and". Missing 1, 3 and 5 reads "pak1.pk3", "pak3.pk3", and "pak5.pk3".
    if (i > 0 && n > 2) {
      K_strcat(text, TEXT_SIZE, ",");
    }
    if (i == n - 1 && n > 1) {
      K_strcat(text, TEXT_SIZE, " and");
    }
    std::snprintf(item, sizeof(item), " \"pak%d.pk3\"", missing[i]);
    K_strcat(text, TEXT_SIZE, item);
  }
}
