// Fuzz target for the script tokenizer and the script compactor: untrusted
// shader scripts and symbol maps from pk3 archives reach both.
// Calls only the tokenizer API (core/kscript.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kscript.h"

namespace {

// Every read must stay inside the text, keep a token shorter than its buffer,
// and make progress: even the empty token at a line end moves past that line end.
void tokenize(const char* text, size_t length, uint8_t mode) {
  Com_BeginScript("fuzz");
  const char* cursor = text;
  const char* end = text + length;
  size_t reads = 0;
  while (cursor) {
    const char* before = cursor;
    // The low bits choose the reader, so both line-break modes are covered.
    const bool acrossLines = ((mode >> (reads & 7)) & 1) != 0;
    const char* token = acrossLines ? Com_NextToken(&cursor) : Com_ReadToken(&cursor, false);
    if (std::strlen(token) > 1023) std::abort();
    if (cursor && (cursor < text || cursor > end)) std::abort();
    if (cursor == before) std::abort();
    if (Com_CurrentScriptLine() < 1) std::abort();
    if (++reads > 2 * length + 4) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reading modes; the rest, cut at its first NUL,
  // is the text.
  const uint8_t mode = data[0];
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  const size_t length = std::strlen(text.data());

  tokenize(text.data(), length, mode);

  std::vector<char> compacted(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length) + 1);
  const int32_t newLength = Com_CompactScript(compacted.data());
  if (newLength < 0 || static_cast<size_t>(newLength) > length) std::abort();
  if (std::strlen(compacted.data()) != static_cast<size_t>(newLength)) std::abort();
  tokenize(compacted.data(), static_cast<size_t>(newLength), static_cast<uint8_t>(~mode));
  return 0;
}
