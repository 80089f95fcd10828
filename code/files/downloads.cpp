// The download side of the file system: which of the server's referenced paks the
// client lacks and under which local names they are stored, the check of a finished
// download's checksum, the stock paks that are never downloaded, and the rule for
// pak names a server may send.
// May call: the search list and pk3 opening of this folder, the referenced list
// (pure_paks.cpp), cvars, printing, string helpers and the regular-file open.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "files/listings.h"
#include "files_internal.h"

namespace {

constexpr int32_t MAX_STOCK_PAKS = 9;
constexpr int32_t LOCAL_NAME_SIZE = 256;
// What the local name adds to a server's name: ".%08x.pk3".
constexpr int32_t CHECKSUM_SUFFIX_LENGTH = 13;

// Bytes that end a name in the download list ('@'), split a command (';'), quote,
// name another separator or root ('\\', ':'), or act as wildcards.
bool refusedNameByte(unsigned char c) {
  return c <= ' ' || c >= 127 || std::strchr("@;\"\\:*?", c) != nullptr;
}

bool isStockName(const char* name) {
  return FS_IsStockPak(name, "basek3", 9) || FS_IsStockPak(name, "brackwater", 4);
}

bool havePakWithChecksum(int32_t checksum) {
  for (const searchLocation_t* s = fsSearch().searchList; s; s = s->next) {
    if (s->pak && s->pak->checksum == checksum) {
      return true;
    }
  }
  return false;
}

// home/name.pk3 exists as a regular file.
bool localPakExists(const char* home, const char* name) {
  char path[FS_OS_PATH_SIZE];
  const int written = std::snprintf(path, sizeof(path), "%s/%s.pk3", home, name);
  if (home[0] == '\0' || written <= 0 || written >= static_cast<int>(sizeof(path))) {
    return false;
  }
  FILE* file = fsOpenRegularFile(path);
  if (!file) {
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace

int32_t FS_ServerPakNameValid(const char* name) {
  if (!name) {
    return 0;
  }
  const size_t length = std::strlen(name);
  if (length == 0 || length + CHECKSUM_SUFFIX_LENGTH > static_cast<size_t>(LOCAL_NAME_SIZE - 1)) {
    return 0;
  }
  const char* slash = std::strchr(name, '/');
  // Exactly one game directory and one base name, neither empty nor hidden, and
  // nothing that climbs: the file can only land in home/gamedir/basename.pk3.
  if (!slash || slash == name || slash[1] == '\0' || std::strchr(slash + 1, '/') || name[0] == '.' ||
      slash[1] == '.' || std::strstr(name, "..")) {
    return 0;
  }
  for (const char* p = name; *p; ++p) {
    if (refusedNameByte(static_cast<unsigned char>(*p))) {
      return 0;
    }
  }
  return 1;
}

int32_t FS_IsStockPak(const char* pakName, const char* gameDir, int32_t count) {
  if (!pakName || !gameDir) {
    return 0;
  }
  const int32_t limit = std::min(count, MAX_STOCK_PAKS);
  for (int32_t i = 0; i < limit; ++i) {
    char stock[FS_OS_PATH_SIZE];
    std::snprintf(stock, sizeof(stock), "%s/pak%d", gameDir, static_cast<int>(i));
    if (FS_ComparePaths(pakName, stock) == 0) {
      return 1;
    }
  }
  return 0;
}

int32_t FS_PakChecksumListed(const char* osPath) {
  if (!osPath) {
    return 0;
  }
  pakArchive_t* pak = FS_OpenPak(osPath, "");
  if (!pak) {
    return 0;
  }
  const int32_t checksum = pak->checksum;
  fsFreePak(pak);
  for (int32_t i = 0; i < fsServerRefCount(); ++i) {
    if (fsServerRefChecksum(i) == checksum) {
      return 1;
    }
  }
  return 0;
}

int32_t FS_ListMissingPaks(char* buffer, int32_t bufferSize, int32_t downloadForm) {
  if (fsServerRefCount() == 0 || !buffer || bufferSize <= 0) {
    return 0;
  }
  buffer[0] = '\0';
  char home[FS_OS_PATH_SIZE];
  Cvar_ReadStringInto("fs_homepath", home, sizeof(home));

  for (int32_t i = 0; i < fsServerRefCount(); ++i) {
    const char* name = fsServerRefName(i);
    const int32_t checksum = fsServerRefChecksum(i);
    if (isStockName(name)) {
      continue;
    }
    if (name[0] != '\0' && !FS_ServerPakNameValid(name)) {
      Com_PrintMessage("WARNING: Invalid download name %s\n", name);
      continue;
    }
    if (havePakWithChecksum(checksum) || name[0] == '\0') {
      continue;
    }
    const bool localExists = localPakExists(home, name);
    if (downloadForm) {
      const size_t mark = std::strlen(buffer);
      char localName[LOCAL_NAME_SIZE];
      if (localExists) {
        std::snprintf(localName, sizeof(localName), "%s.%08x.pk3", name, static_cast<unsigned>(checksum));
      } else {
        std::snprintf(localName, sizeof(localName), "%s.pk3", name);
      }
      K_strcat(buffer, bufferSize, "@");
      K_strcat(buffer, bufferSize, name);
      K_strcat(buffer, bufferSize, ".pk3");
      K_strcat(buffer, bufferSize, "@");
      K_strcat(buffer, bufferSize, localName);
      // A pair cut by the buffer would name a wrong or partial local file.
      if (std::strlen(buffer) >= static_cast<size_t>(bufferSize - 1)) {
        buffer[mark] = '\0';
        break;
      }
    } else {
      K_strcat(buffer, bufferSize, name);
      K_strcat(buffer, bufferSize, ".pk3");
      if (localExists) {
        K_strcat(buffer, bufferSize, " (local file exists with wrong checksum)");
      }
      K_strcat(buffer, bufferSize, "\n");
    }
  }
  return buffer[0] != '\0' ? 1 : 0;
}
