// Fuzz target for the script tokenizer, the readers built on it (brace blocks,
// float tuples, hexadecimal numbers) and the script compactor: untrusted shader
// scripts and symbol maps from pk3 archives reach them all.
// Calls the tokenizer API (core/kscript.h) and the core's error routine.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kscript.h"
#include "core/zone.h"
#include "fuzz_support.h"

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

// A hexadecimal number of at most eight digits reads as its value; anything not
// "0x" and digits reads as -1.
void checkHex(const char* token) {
  const int32_t value = Com_ParseHexNumber(token);
  if (token[0] != '0' || token[1] != 'x' || token[2] == 0) {
    if (value != -1) std::abort();
    return;
  }
  const size_t digits = std::strlen(token + 2);
  if (std::strspn(token + 2, "0123456789abcdefABCDEF") != digits) {
    if (value != -1) std::abort();
    return;
  }
  if (digits <= 8 && static_cast<uint32_t>(value) != std::strtoul(token + 2, nullptr, 16)) std::abort();
}

// Reads the text the way shader and map parsers do: a "{" skips its block, a "("
// starts a tuple of a shape the mode picks, every other token is tried as a number.
void readStructured(const char* text, size_t length, uint8_t mode) {
  Com_BeginScript("fuzz");
  const char* cursor = text;
  const char* end = text + length;
  float values[3 * 3 * 3];
  try {
    for (size_t reads = 0; cursor && reads <= length; ++reads) {
      const char* before = cursor;
      const char* token = Com_NextToken(&cursor);
      if (cursor && (cursor < text || cursor > end)) std::abort();
      if (std::strcmp(token, "{") == 0) {
        Com_SkipBraceBlock(&cursor, 1);
      } else if (std::strcmp(token, "(") == 0) {
        cursor = before;
        const int32_t n = 1 + mode % 3;
        switch (mode / 3 % 3) {
          case 0: Com_ReadFloatTuple(&cursor, n, values); break;
          case 1: Com_ReadFloatTuple2D(&cursor, 3, n, values); break;
          default: Com_ReadFloatTuple3D(&cursor, 3, 3, n, values); break;
        }
      } else if (token[0] == 0 && !cursor) {
        break;
      } else {
        checkHex(token);
      }
      if (cursor && (cursor < text || cursor > end)) std::abort();
    }
  } catch (const comDrop_t&) {
    // A tuple without its brackets: the parsers' callers drop the file.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    beginSilence();
    Z_InitSmallZone();
    Cvar_Startup();
    return true;
  }();
  (void)started;
  if (size == 0) return 0;
  armQuietDrops();
  // The first byte picks the reading modes; the rest, cut at its first NUL,
  // is the text.
  const uint8_t mode = data[0];
  std::vector<char> text(data + 1, data + size);
  text.push_back('\0');
  const size_t length = std::strlen(text.data());

  tokenize(text.data(), length, mode);
  readStructured(text.data(), length, mode);

  std::vector<char> compacted(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length) + 1);
  const int32_t newLength = Com_CompactScript(compacted.data());
  if (newLength < 0 || static_cast<size_t>(newLength) > length) std::abort();
  if (std::strlen(compacted.data()) != static_cast<size_t>(newLength)) std::abort();
  tokenize(compacted.data(), static_cast<size_t>(newLength), static_cast<uint8_t>(~mode));
  return 0;
}
