// Wildcard filters, byte escapes, random bytes, the bit test and the calendar
// time for modules. No state of its own.
// Calls the platform's entropy (Com_Platform), the tokenizer's Com_ParseHexNumber
// and Com_PrintMessage.
#include "core/services.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/common.h"
#include "core/kscript.h"

namespace {

constexpr int32_t kPathCopySize = 64;  // 63 characters and the terminator

unsigned char foldCase(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

bool sameChar(unsigned char a, unsigned char b, bool caseSensitive) {
  return caseSensitive ? a == b : foldCase(a) == foldCase(b);
}

// The first occurrence of the partLength characters at part in text, or null.
// Does not need part to be terminated, so a filter's literal run is searched
// where it stands instead of being copied out.
const char* findRun(const char* text, const char* part, size_t partLength, bool caseSensitive) {
  const size_t textLength = std::strlen(text);
  if (partLength > textLength) {
    return nullptr;
  }
  for (size_t start = 0; start + partLength <= textLength; start++) {
    size_t i = 0;
    while (i < partLength && sameChar(static_cast<unsigned char>(text[start + i]),
                                      static_cast<unsigned char>(part[i]), caseSensitive)) {
      i++;
    }
    if (i == partLength) {
      return text + start;
    }
  }
  return nullptr;
}

// Inside a set: the ']' that closes it (a "]]" is the character ']' instead).
bool isSetEnd(const char* p) { return p[0] == ']' && p[1] != ']'; }

// Reads one character of a set and moves past it; "]]" reads as ']'.
unsigned char readSetChar(const char** p) {
  const unsigned char c = static_cast<unsigned char>(**p);
  *p += (c == ']') ? 2 : 1;
  return c;
}

// Matches one name character against the set whose first character is at
// *filter (just after the opening '['), and moves *filter past the closing ']'.
// False when the character is not in the set or the set is never closed.
bool matchSet(const char** filter, unsigned char c, bool caseSensitive) {
  const char* p = *filter;
  while (*p == '[') {
    p++;
  }
  if (!caseSensitive) {
    c = foldCase(c);
  }
  bool found = false;
  for (;;) {
    if (*p == '\0') {
      return false;
    }
    if (isSetEnd(p)) {
      break;
    }
    unsigned char low = readSetChar(&p);
    unsigned char high = low;
    if (p[0] == '-' && p[1] != '\0' && !isSetEnd(p + 1)) {
      p++;
      high = readSetChar(&p);
    }
    if (!caseSensitive) {
      low = foldCase(low);
      high = foldCase(high);
    }
    if (c >= low && c <= high) {
      found = true;
    }
  }
  *filter = p + 1;
  return found;
}

void copyPathForMatch(char* out, const char* in) {
  int32_t i = 0;
  for (; i < kPathCopySize - 1 && in[i] != '\0'; i++) {
    const char c = in[i];
    out[i] = (c == ':' || c == '\\') ? '/' : c;
  }
  out[i] = '\0';
}

}  // namespace

// ---- Wildcards ---------------------------------------------------------------------

const char* Com_FindSubstring(const char* text, const char* part, bool caseSensitive) {
  if (!text || !part) {
    return nullptr;
  }
  return findRun(text, part, std::strlen(part), caseSensitive);
}

bool Com_MatchWildcard(const char* filter, const char* name, bool caseSensitive) {
  if (!filter || !name) {
    return false;
  }
  while (*filter) {
    if (*filter == '*') {
      filter++;
      const char* run = filter;
      while (*filter && *filter != '*' && *filter != '?') {
        filter++;
      }
      const size_t runLength = static_cast<size_t>(filter - run);
      if (runLength > 0) {
        const char* found = findRun(name, run, runLength, caseSensitive);
        if (!found) {
          return false;
        }
        name = found + runLength;
      }
    } else if (*filter == '?') {
      // One character is needed: stepping over the terminator would read past
      // the end of the name.
      if (*name == '\0') {
        return false;
      }
      filter++;
      name++;
    } else if (*filter == '[') {
      filter++;
      if (!matchSet(&filter, static_cast<unsigned char>(*name), caseSensitive)) {
        return false;
      }
      name++;  // the set matched a real character, never the terminator
    } else {
      if (!sameChar(static_cast<unsigned char>(*filter), static_cast<unsigned char>(*name), caseSensitive)) {
        return false;
      }
      filter++;
      name++;
    }
  }
  return true;
}

bool Com_MatchPathWildcard(const char* filter, const char* name, bool caseSensitive) {
  if (!filter || !name) {
    return false;
  }
  char filterCopy[kPathCopySize];
  char nameCopy[kPathCopySize];
  copyPathForMatch(filterCopy, filter);
  copyPathForMatch(nameCopy, name);
  return Com_MatchWildcard(filterCopy, nameCopy, caseSensitive);
}

// ---- Byte escapes -------------------------------------------------------------------

int32_t Com_EscapeBytes(char* output, int32_t size, const char* input) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  if (!output || !input) {
    return 0;
  }
  if (size <= 0) {
    return 1;
  }
  int64_t position = 0;  // 64-bit so position + 6 cannot overflow near INT32_MAX
  for (const char* p = input; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 32) {
      if (position + 6 >= size) {
        break;
      }
      output[position++] = '\\';
      output[position++] = '0';
      output[position++] = 'x';
      output[position++] = hexDigits[c >> 4];
      output[position++] = hexDigits[c & 15];
    } else {
      if (position + 2 >= size) {
        break;
      }
      output[position++] = static_cast<char>(c);
    }
  }
  output[position] = '\0';
  return 1;
}

int32_t Com_UnescapeBytes(char* output, int32_t size, const char* input) {
  if (!output || !input) {
    return 0;
  }
  if (size <= 0) {
    return 1;
  }
  int32_t position = 0;
  const char* p = input;
  while (*p && position < size - 1) {
    // The four characters are looked at only while none of them ends the text.
    if (p[0] == '\\' && p[1] && p[2] && p[3] && p[4]) {
      const char number[5] = {p[1], p[2], p[3], p[4], '\0'};
      const int32_t value = Com_ParseHexNumber(number);
      if (value >= 0) {
        output[position++] = static_cast<char>(value);
        p += 5;
        continue;
      }
    }
    output[position++] = *p++;
  }
  output[position] = '\0';
  return 1;
}

// ---- Random bytes and bits -------------------------------------------------------------

void Com_RandomBytes(void* buffer, int32_t n) {
  if (n <= 0) {
    return;
  }
  if (Com_Platform().readEntropy(buffer, n)) {
    return;
  }
  Com_PrintMessage("Com_RandomBytes: using weak randomization\n");
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (int32_t i = 0; i < n; i++) {
    bytes[i] = static_cast<unsigned char>(std::rand());
  }
}

int32_t Com_TestBitInArray(const uint8_t* bytes, int32_t size, int32_t bit) {
  if (!bytes) {
    return 0;
  }
  if (bit >= 0) {
    const int32_t index = bit / 8;
    if (index >= size) {
      return 0;
    }
    return bytes[index] & (1 << (bit % 8));
  }
  for (int32_t i = 0; i < size; i++) {
    if (bytes[i] != 0) {
      return 1;
    }
  }
  return 0;
}

// ---- Calendar time -----------------------------------------------------------------------

int64_t Com_GetLocalTime(moduleTime_t* record) {
  const time_t now = std::time(nullptr);
  if (record) {
    struct tm local;
    if (localtime_r(&now, &local)) {
      record->seconds = local.tm_sec;
      record->minutes = local.tm_min;
      record->hours = local.tm_hour;
      record->dayOfMonth = local.tm_mday;
      record->month = local.tm_mon;
      record->year = local.tm_year;
      record->dayOfWeek = local.tm_wday;
      record->dayOfYear = local.tm_yday;
      record->daylightSaving = local.tm_isdst;
    } else {
      *record = moduleTime_t{};
    }
  }
  return static_cast<int64_t>(now);
}
