// Fuzz target for the wildcard matcher and the byte escapes: the input is split
// at its first zero byte into a filter and a name, and both are matched in both
// case modes and as paths; the name also goes through escape and unescape at
// several buffer sizes. Calls only the core's services.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/services.h"

namespace {

// Checks a property; a failure aborts so that the fuzzer keeps the input.
void require(bool condition) {
  if (!condition) std::abort();
}

bool hasWildcards(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

void escapeRoundTrip(const std::string& text) {
  // Sizes around the pieces' needs, and one that always holds the whole text.
  const size_t whole = text.size() * 5 + 8;
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{6}, size_t{7}, size_t{64}, whole}) {
    std::string escaped(size + 1, '#');
    require(Com_EscapeBytes(escaped.data(), static_cast<int32_t>(size), text.c_str()) == 1);
    require(escaped[size] == '#');  // nothing written past size
    if (size == 0) continue;
    const size_t escapedLength = std::strlen(escaped.c_str());
    require(escapedLength < size);
    for (size_t i = 0; i < escapedLength; i++) {
      require(static_cast<unsigned char>(escaped[i]) > 32);
    }

    std::string back(size + 1, '#');
    require(Com_UnescapeBytes(back.data(), static_cast<int32_t>(size), escaped.c_str()) == 1);
    require(back[size] == '#');
    require(std::strlen(back.c_str()) < size);
    // Without backslashes of its own, a text that fitted comes back whole.
    if (size == whole && text.find('\\') == std::string::npos) {
      require(std::string(back.c_str()) == text);
    }
  }
  // Unescaping raw input must stop at its terminator, whatever the escapes.
  std::string raw(text.size() + 1, '#');
  require(Com_UnescapeBytes(raw.data(), static_cast<int32_t>(raw.size()), text.c_str()) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(data, 0, size);
  const size_t filterLength = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
  const std::string filter(bytes, filterLength);
  std::string name;
  if (zero) {
    const char* rest = bytes + filterLength + 1;
    const size_t restLength = size - filterLength - 1;
    // The name ends at the next zero byte, as a C text would.
    name.assign(rest, strnlen(rest, restLength));
  }

  for (bool caseSensitive : {false, true}) {
    const bool matched = Com_MatchWildcard(filter.c_str(), name.c_str(), caseSensitive);
    (void)Com_MatchPathWildcard(filter.c_str(), name.c_str(), caseSensitive);
    // A filter without wildcards matches exactly the names it begins.
    if (!hasWildcards(filter)) {
      const bool isPrefix = Com_FindSubstring(name.c_str(), filter.c_str(), caseSensitive) == name.c_str();
      require(matched == isPrefix);
    }
    // Every name matches itself when it holds no wildcard characters.
    if (!hasWildcards(name)) {
      require(Com_MatchWildcard(name.c_str(), name.c_str(), caseSensitive));
    }
    const char* found = Com_FindSubstring(name.c_str(), filter.c_str(), caseSensitive);
    if (found) {
      require(found >= name.c_str() && found + filter.size() <= name.c_str() + name.size());
    }
  }

  escapeRoundTrip(name);
  escapeRoundTrip(filter);
  return 0;
}
