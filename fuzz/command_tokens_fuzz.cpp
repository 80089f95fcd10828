// Fuzzes the command-line tokenizer (both quote modes), the argument readers,
// the joins and the sanitizer with peer-sized and over-long lines, checking
// that every result stays inside its limits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cmd.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void checkArguments(bool quotesHonoured) {
  int32_t count = Cmd_ArgCount();
  check(count >= 0 && count <= MAX_COMMAND_ARGS);
  size_t used = 0;
  for (int32_t i = 0; i < count; i++) {
    const char* arg = Cmd_ArgAt(i);
    size_t length = std::strlen(arg);
    used += length + 1;
    if (quotesHonoured) {
      check(std::strchr(arg, '"') == nullptr);
    }
  }
  check(used <= static_cast<size_t>(COMMAND_TEXT_AREA));
  check(Cmd_ArgAt(count)[0] == 0 && Cmd_ArgAt(-1)[0] == 0);
  check(std::strlen(Cmd_WholeLine()) < static_cast<size_t>(COMMAND_WHOLE_LINE));
  check(std::strlen(Cmd_JoinArgs()) < static_cast<size_t>(COMMAND_JOIN_SHORT));
  for (int32_t from : {-1, 0, 1, count}) {
    check(std::strlen(Cmd_JoinArgsFrom(from)) < static_cast<size_t>(COMMAND_JOIN_LONG));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks how often the rest is repeated, so short inputs also
  // reach the limits of the text area and the joins.
  size_t repeats = 1 + data[0] % 8;
  data++;
  size--;
  std::vector<char> text;
  text.reserve(size * repeats + 1);
  for (size_t r = 0; r < repeats; r++) {
    text.insert(text.end(), data, data + size);
  }
  text.push_back(0);

  Cmd_Tokenize(text.data());
  checkArguments(true);
  Cmd_SanitizeArgs();
  for (int32_t i = 1; i < Cmd_ArgCount(); i++) {
    const char* arg = Cmd_ArgAt(i);
    check(std::strlen(arg) <= 255);
    check(std::strpbrk(arg, "\n\r;") == nullptr);
  }

  Cmd_TokenizeIgnoringQuotes(text.data());
  checkArguments(false);
  return 0;
}
