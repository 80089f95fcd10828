// Bounded copy and format, case-folding compares, colour codes and path helpers.
// Owns the two rotating buffers of K_FormatTemp. Calls the C run-time library,
// the error routine and the console print (core/common.h).
#include "core/kstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"

namespace {

constexpr int32_t kFormatTempSize = 32000;
constexpr int32_t kCompareNoCaseLimit = 99999;
constexpr int32_t kShortenedSize = 64;
constexpr int32_t kShortenedHead = 28;
constexpr int32_t kShortenedTail = 29;

struct kstringState_t {
  char formatTemp[2][kFormatTempSize];
  uint32_t formatTempCount;
};

kstringState_t kstr;

int32_t foldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A NUL in either text ends the comparison: the shorter text compares lower.
int32_t compareLimited(const char* a, const char* b, int32_t n, bool foldCase) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t ca = static_cast<unsigned char>(a[i]);
    int32_t cb = static_cast<unsigned char>(b[i]);
    if (foldCase) {
      ca = foldUpper(static_cast<unsigned char>(ca));
      cb = foldUpper(static_cast<unsigned char>(cb));
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// The last '.' of the last path part, or null.
const char* extensionDot(const char* name) {
  const char* dot = nullptr;
  for (const char* p = name; *p; ++p) {
    if (*p == '/') {
      dot = nullptr;
    } else if (*p == '.') {
      dot = p;
    }
  }
  return dot;
}

}  // namespace

// ---- Bounded copying and formatting ----------------------------------------

void K_strncpyz(char* dest, const char* src, int32_t destSize) {
  if (!dest) Com_RaiseError(ERRKIND_FATAL, "K_strncpyz: NULL dest");
  if (!src) Com_RaiseError(ERRKIND_FATAL, "K_strncpyz: NULL src");
  if (destSize < 1) Com_RaiseError(ERRKIND_FATAL, "K_strncpyz: destsize < 1");
  // strncpy's zero-fill is wanted: records copied out to modules and the wire
  // must not carry stale bytes behind the text.
  std::strncpy(dest, src, static_cast<size_t>(destSize) - 1);
  dest[destSize - 1] = '\0';
}

void K_strcat(char* dest, int32_t destSize, const char* src) {
  if (!dest) Com_RaiseError(ERRKIND_FATAL, "K_strncpyz: NULL dest");
  // strnlen: an unterminated buffer must not be read past its size.
  const int32_t length =
      destSize > 0 ? static_cast<int32_t>(strnlen(dest, static_cast<size_t>(destSize))) : 0;
  if (length >= destSize) Com_RaiseError(ERRKIND_FATAL, "K_strcat: already overflowed");
  K_strncpyz(dest + length, src, destSize - length);
}

int32_t Com_sprintf(char* dest, int32_t size, const char* format, ...) {
  // A size below 1 has no room even for the terminator: write nothing.
  const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
  va_list args;
  va_start(args, format);
  int32_t length = std::vsnprintf(dest, room, format, args);
  va_end(args);
  if (length < 0) {
    // Only an encoding error gets here; leave an empty text.
    if (room > 0) dest[0] = '\0';
    return length;
  }
  if (length >= size) {
    Com_PrintMessage("Com_sprintf: Output length %d too short, require %d bytes.\n", size,
                     length + 1);
  }
  return length;
}

char* K_FormatTemp(const char* format, ...) {
  char* buffer = kstr.formatTemp[kstr.formatTempCount & 1];
  ++kstr.formatTempCount;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, kFormatTempSize, format, args);
  va_end(args);
  return buffer;
}

void K_ShortenText(char* out, const char* text) {
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  if (length < kShortenedSize) {
    std::memcpy(out, text, static_cast<size_t>(length) + 1);
    return;
  }
  static constexpr char kGap[] = " ... ";
  constexpr int32_t gapLength = sizeof(kGap) - 1;
  std::memcpy(out, text, kShortenedHead);
  std::memcpy(out + kShortenedHead, kGap, gapLength);
  std::memcpy(out + kShortenedHead + gapLength, text + length - kShortenedTail, kShortenedTail);
  out[kShortenedHead + gapLength + kShortenedTail] = '\0';
}

// ---- Comparing, searching and case -----------------------------------------

int32_t K_CompareNoCase(const char* a, const char* b) {
  if (!a || !b) return -1;
  return compareLimited(a, b, kCompareNoCaseLimit, true);
}

int32_t K_CompareNoCaseN(const char* a, const char* b, int32_t n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return compareLimited(a, b, n, true);
}

int32_t K_CompareN(const char* a, const char* b, int32_t n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return compareLimited(a, b, n, false);
}

char* K_ToLower(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) {
    if (K_IsUpperLetter(static_cast<unsigned char>(*p))) *p = static_cast<char>(*p + ('a' - 'A'));
  }
  return text;
}

char* K_ToUpper(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) {
    if (K_IsLowerLetter(static_cast<unsigned char>(*p))) *p = static_cast<char>(*p - ('a' - 'A'));
  }
  return text;
}

const char* K_FindNoCase(const char* haystack, const char* needle) {
  if (!haystack || !needle) return nullptr;
  if (!*needle) return haystack;
  const int32_t first = foldUpper(static_cast<unsigned char>(*needle));
  for (const char* p = haystack; *p; ++p) {
    if (foldUpper(static_cast<unsigned char>(*p)) != first) continue;
    const char* h = p + 1;
    const char* n = needle + 1;
    while (*n && foldUpper(static_cast<unsigned char>(*h)) == foldUpper(static_cast<unsigned char>(*n))) {
      ++h;
      ++n;
    }
    if (!*n) return p;
    if (!*h) return nullptr;  // the rest of the haystack is too short for any match
  }
  return nullptr;
}

int32_t K_CountOccurrences(const char* text, char c) {
  if (!text) return 0;
  int32_t count = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == c) ++count;
  }
  return count;
}

// ---- Colour codes ----------------------------------------------------------

bool K_IsColorEscape(const char* text) {
  if (!text || text[0] != '^') return false;
  const unsigned char next = static_cast<unsigned char>(text[1]);
  return K_IsAsciiLetter(next) || isAsciiDigit(next);
}

int32_t K_VisibleLength(const char* text) {
  if (!text) return 0;
  int32_t length = 0;
  for (const char* p = text; *p;) {
    if (K_IsColorEscape(p)) {
      p += 2;
    } else {
      ++length;
      ++p;
    }
  }
  return length;
}

char* K_StripColors(char* text) {
  char* out = text;
  for (const char* p = text; *p;) {
    if (K_IsColorEscape(p)) {
      p += 2;
      continue;
    }
    if (K_IsPrintableAscii(static_cast<unsigned char>(*p))) *out++ = *p;
    ++p;
  }
  *out = '\0';
  return text;
}

// ---- Numbers and skipping --------------------------------------------------

bool K_IsNumeric(const char* text) {
  if (!text || !*text) return false;
  char* end = nullptr;
  std::strtod(text, &end);
  return end != text && *end == '\0';
}

bool K_HasNoFraction(float value) {
  // The conversion is undefined outside the 32-bit range (and for NaN), and no
  // such value can come back equal anyway.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return false;
  return static_cast<float>(static_cast<int32_t>(value)) == value;
}

const char* K_SkipCharsIn(const char* text, const char* set) {
  if (!text) return nullptr;
  while (*text && std::strchr(set, *text)) ++text;
  return text;
}

const char* K_SkipFields(const char* text, int32_t n, const char* separators) {
  if (n < 1) return text;
  const char* p = text;
  for (int32_t passed = 0; passed < n; ++passed) {
    while (*p && !std::strchr(separators, *p)) ++p;
    if (!*p) return text;
    while (*p && std::strchr(separators, *p)) ++p;
  }
  return p;
}

// ---- Paths and extensions --------------------------------------------------

const char* K_PathTail(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* K_FileExtension(const char* name) {
  const char* dot = extensionDot(name);
  return dot ? dot + 1 : name + std::strlen(name);
}

void K_CopyWithoutExtension(const char* in, char* out, int32_t outSize) {
  if (!out) Com_RaiseError(ERRKIND_FATAL, "K_strncpyz: NULL dest");
  if (!in) Com_RaiseError(ERRKIND_FATAL, "K_strncpyz: NULL src");
  if (outSize < 1) Com_RaiseError(ERRKIND_FATAL, "K_strncpyz: destsize < 1");
  const char* dot = extensionDot(in);
  size_t length = dot ? static_cast<size_t>(dot - in) : std::strlen(in);
  if (length > static_cast<size_t>(outSize) - 1) length = static_cast<size_t>(outSize) - 1;
  // memmove: in and out may be the same buffer, or overlap.
  std::memmove(out, in, length);
  out[length] = '\0';
}

bool K_HasExtension(const char* name, const char* ext) {
  const size_t nameLength = std::strlen(name);
  const size_t extLength = std::strlen(ext);
  if (nameLength < extLength) return false;
  return compareLimited(name + nameLength - extLength, ext, static_cast<int32_t>(extLength), true) ==
         0;
}

void K_AddDefaultExtension(char* path, int32_t size, const char* ext) {
  if (extensionDot(path)) return;
  K_strcat(path, size, ext);
}
