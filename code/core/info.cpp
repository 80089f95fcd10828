// Info strings: reading, setting and removing "\key\value" pairs in place.
// Lookup and removal match keys the same way (ASCII case ignored), so a pair spelled
// "\Name\" cannot outlive the removal or replacement of "name" and still be found.
// May call: the error routine and printing (common.h), string helpers (kstring.h).
#include "core/info.h"

#include <cstring>

#include "core/common.h"
#include "core/kstring.h"

namespace {

struct infoState_t {
  char results[2][BIG_INFO_STRING];
  int32_t nextResult;
};

infoState_t info;

// Length of text, but stops counting once it passes limit (the callers only need to
// know whether the text is longer than their buffer allows).
size_t boundedLength(const char* text, size_t limit) {
  const void* end = std::memchr(text, 0, limit + 1);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit + 1;
}

bool keyMatches(const char* keyStart, size_t keyLength, const char* key) {
  return std::strlen(key) == keyLength &&
         (keyLength == 0 ||
          K_CompareNoCaseN(keyStart, key, static_cast<int32_t>(keyLength)) == 0);
}

void stripMatchingPairs(char* text, const char* key) {
  char* s = text;
  for (;;) {
    char* pairStart = s;
    if (*s == '\\') {
      s++;
    }
    const char* keyStart = s;
    while (*s && *s != '\\') {
      s++;
    }
    if (!*s) {
      return;  // a key without a value part ends the walk and does not count
    }
    const size_t keyLength = static_cast<size_t>(s - keyStart);
    s++;
    while (*s && *s != '\\') {
      s++;
    }
    if (keyMatches(keyStart, keyLength, key)) {
      std::memmove(pairStart, s, std::strlen(s) + 1);
      s = pairStart;
      continue;  // a peer may have sent the key more than once
    }
    if (!*s) {
      return;
    }
  }
}

// Step 2 of both setters: true (after the warning) when key or value holds a
// character that would break the pair structure or a command line.
bool refusesCharacters(const char* key, const char* value) {
  static constexpr char refused[] = {'\\', ';', '"'};
  for (const char c : refused) {
    if (std::strchr(key, c) || std::strchr(value, c)) {
      Com_PrintMessage("^3Can't use keys or values with a '%c': %s = %s\n", c, key, value);
      return true;
    }
  }
  return false;
}

void copyCut(char* dest, int32_t size, const char* from, size_t length) {
  if (size < 1) {
    return;
  }
  const size_t kept = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
  std::memcpy(dest, from, kept);
  dest[kept] = 0;
}

}  // namespace

const char* Info_ValueForKey(const char* text, const char* key) {
  if (!text || !key) {
    return "";
  }
  if (boundedLength(text, BIG_INFO_STRING - 1) > BIG_INFO_STRING - 1) {
    Com_RaiseError(ERRKIND_DROP, "Info_ValueForKey: oversize infostring");
  }
  const char* s = text;
  if (*s == '\\') {
    s++;
  }
  for (;;) {
    const char* keyStart = s;
    while (*s != '\\') {
      if (!*s) {
        return "";
      }
      s++;
    }
    const size_t keyLength = static_cast<size_t>(s - keyStart);
    s++;
    const char* valueStart = s;
    while (*s && *s != '\\') {
      s++;
    }
    if (keyMatches(keyStart, keyLength, key)) {
      char* result = info.results[info.nextResult];
      info.nextResult ^= 1;
      copyCut(result, BIG_INFO_STRING, valueStart, static_cast<size_t>(s - valueStart));
      return result;
    }
    if (!*s) {
      return "";
    }
    s++;
  }
}

void Info_ReadPair(const char** cursor, char* key, int32_t keySize, char* value,
                   int32_t valueSize) {
  copyCut(key, keySize, "", 0);
  copyCut(value, valueSize, "", 0);
  const char* s = *cursor;
  if (*s == '\\') {
    s++;
  }
  const char* keyStart = s;
  while (*s && *s != '\\') {
    s++;
  }
  copyCut(key, keySize, keyStart, static_cast<size_t>(s - keyStart));
  if (!*s) {
    *cursor = s;
    return;
  }
  s++;
  const char* valueStart = s;
  while (*s && *s != '\\') {
    s++;
  }
  copyCut(value, valueSize, valueStart, static_cast<size_t>(s - valueStart));
  *cursor = s;
}

void Info_RemoveKey(char* text, const char* key) {
  if (!text || !key) {
    return;
  }
  if (boundedLength(text, MAX_STRING_CHARS - 1) > MAX_STRING_CHARS - 1) {
    Com_RaiseError(ERRKIND_DROP, "Info_RemoveKey: oversize infostring");
  }
  if (std::strchr(key, '\\')) {
    return;
  }
  Info_StripKey(text, key);
}

void Info_RemoveKey_Big(char* text, const char* key) {
  if (!text || !key) {
    return;
  }
  if (boundedLength(text, BIG_INFO_STRING - 1) > BIG_INFO_STRING - 1) {
    Com_RaiseError(ERRKIND_DROP, "Info_RemoveKey_Big: oversize infostring");
  }
  if (std::strchr(key, '\\')) {
    return;
  }
  Info_StripKeyBig(text, key);
}

// Both sizes strip in place, so neither needs work buffers.
void Info_StripKey(char* text, const char* key) {
  if (text && key) {
    stripMatchingPairs(text, key);
  }
}

void Info_StripKeyBig(char* text, const char* key) {
  if (text && key) {
    stripMatchingPairs(text, key);
  }
}

void Info_SetValueForKey(char* text, const char* key, const char* value) {
  if (!text || !key) {
    return;
  }
  if (!value) {
    value = "";
  }
  if (boundedLength(text, MAX_STRING_CHARS - 1) > MAX_STRING_CHARS - 1) {
    Com_RaiseError(ERRKIND_DROP, "Info_SetValueForKey: oversize infostring");
  }
  if (refusesCharacters(key, value)) {
    return;
  }
  Info_RemoveKey(text, key);
  if (!*value) {
    return;
  }
  // The full pair length decides, so a pair too long for the buffer is never stored cut.
  const size_t keyLength = std::strlen(key);
  const size_t valueLength = std::strlen(value);
  const size_t pairLength = keyLength + valueLength + 2;
  const size_t textLength = std::strlen(text);
  if (pairLength + textLength > MAX_STRING_CHARS - 1) {
    Com_PrintMessage("Info string length exceeded\n");
    return;
  }
  std::memmove(text + pairLength, text, textLength + 1);
  text[0] = '\\';
  std::memcpy(text + 1, key, keyLength);
  text[1 + keyLength] = '\\';
  std::memcpy(text + 2 + keyLength, value, valueLength);
}

void Info_SetValueForKeyLarge(char* text, const char* key, const char* value) {
  if (!text || !key) {
    return;
  }
  if (!value) {
    value = "";
  }
  if (boundedLength(text, BIG_INFO_STRING - 1) > BIG_INFO_STRING - 1) {
    Com_RaiseError(ERRKIND_DROP, "Info_SetValueForKey: oversize infostring");
  }
  if (refusesCharacters(key, value)) {
    return;
  }
  Info_RemoveKey_Big(text, key);
  const size_t keyLength = std::strlen(key);
  const size_t valueLength = std::strlen(value);
  const size_t textLength = std::strlen(text);
  if (keyLength + valueLength + 2 + textLength > BIG_INFO_STRING - 1) {
    Com_PrintMessage("BIG Info string length exceeded\n");
    return;
  }
  char* end = text + textLength;
  *end++ = '\\';
  std::memcpy(end, key, keyLength);
  end += keyLength;
  *end++ = '\\';
  std::memcpy(end, value, valueLength + 1);
}

bool Info_CheckString(const char* text) {
  return !text || (!std::strchr(text, '"') && !std::strchr(text, ';'));
}
