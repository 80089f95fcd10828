// Fuzzes sequences of info-string sets, removals and lookups on one normal and one
// big string, as peers drive them with user info and status replies. After every
// step the strings stay within their sizes, a key just set reads back its value,
// and a key just removed reads back empty under any spelling of its case.
// Input: records of [operation][key length][value length][key bytes][value bytes].
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/info.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

char captured[4096];
void discardCapture(char*) {}

bool settable(const std::string& key, const std::string& value) {
  return key.find_first_of("\\;\"") == std::string::npos &&
         value.find_first_of("\\;\"") == std::string::npos;
}

std::string swappedCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

void walkPairs(const char* text) {
  const char* cursor = text;
  size_t steps = 0;
  while (*cursor) {
    char key[BIG_INFO_STRING];
    char value[BIG_INFO_STRING];
    const char* before = cursor;
    Info_ReadPair(&cursor, key, sizeof(key), value, sizeof(value));
    check(cursor > before);
    check(++steps <= BIG_INFO_STRING);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char normal[MAX_STRING_CHARS];
  static char big[BIG_INFO_STRING];
  normal[0] = 0;
  big[0] = 0;
  // The refusal and "length exceeded" messages would flood the output.
  Com_BeginCapture(captured, sizeof(captured), discardCapture);

  // Setters keep the pair structure only of strings they built: raw peer text (a
  // first key without its backslash, a final key without value) may absorb a new
  // pair's text, so read-back is checked only while no raw text went in.
  bool builtHere = true;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t operation = data[at] % 6;
    const size_t keyLength = data[at + 1] % 48;
    const size_t valueLength = data[at + 2];
    at += 3;
    if (at + keyLength + valueLength > size) {
      break;
    }
    // Text stops at a zero byte, as it would arriving in a C string.
    std::string key(reinterpret_cast<const char*>(data + at), keyLength);
    std::string value(reinterpret_cast<const char*>(data + at + keyLength), valueLength);
    key = key.c_str();
    value = value.c_str();
    at += keyLength + valueLength;

    switch (operation) {
      case 0: {
        Info_SetValueForKey(normal, key.c_str(), value.c_str());
        if (builtHere && settable(key, value)) {
          const std::string found = Info_ValueForKey(normal, swappedCase(key).c_str());
          // Either the pair went in front, or it did not fit (or was empty) and the key is gone.
          check(found == value || found.empty());
        }
        break;
      }
      case 1: {
        const size_t before = std::strlen(big);
        Info_SetValueForKeyLarge(big, key.c_str(), value.c_str());
        check(std::strlen(big) <= before + key.size() + value.size() + 2);
        if (builtHere && settable(key, value)) {
          const std::string found = Info_ValueForKey(big, key.c_str());
          check(found == value || found.empty());
        }
        break;
      }
      case 2:
        Info_RemoveKey(normal, key.c_str());
        if (key.find('\\') == std::string::npos) {
          check(Info_ValueForKey(normal, swappedCase(key).c_str())[0] == 0);
        }
        break;
      case 3:
        Info_RemoveKey_Big(big, key.c_str());
        if (key.find('\\') == std::string::npos) {
          check(Info_ValueForKey(big, key.c_str())[0] == 0);
        }
        break;
      case 4:
        Info_ValueForKey(normal, key.c_str());
        Info_ValueForKey(big, key.c_str());
        walkPairs(normal);
        walkPairs(big);
        break;
      default:
        // Peer text placed directly into the buffers, as a received info string is.
        std::strncpy(normal, value.c_str(), sizeof(normal) - 1);
        std::strncpy(big, (std::string(big) + value).c_str(), sizeof(big) - 1);
        big[sizeof(big) - 1] = 0;
        builtHere = builtHere && value.empty();
        break;
    }
    check(std::strlen(normal) <= MAX_STRING_CHARS - 1);
    check(std::strlen(big) <= BIG_INFO_STRING - 1);
  }
  Com_EndCapture();
  return 0;
}
