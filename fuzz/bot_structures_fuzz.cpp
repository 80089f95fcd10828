// Fuzz target for the bot library's structure reader, which fills item and weapon
// records from bot files: a record with every field kind (arrays, bounds, unsigned
// values, a sub-structure) read from the input text. No write may leave the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bot_host_fuzz.h"

namespace {

struct inner_t {
  int32_t values[4];
  char label[FIELD_STRING_SIZE];
};

struct record_t {
  char letter;
  char bytes[5];
  int32_t number;
  int32_t count;
  float weight;
  float bounded[3];
  char name[FIELD_STRING_SIZE];
  inner_t inner[2];
};

// Guard bytes after the record catch writes past it.
struct guarded_t {
  record_t record;
  uint8_t guard[64];
};

constexpr structField_t innerFields[] = {
    {"values", offsetof(inner_t, values), FIELD_INT | FIELD_ARRAY, 4, 0, 0, nullptr},
    {"label", offsetof(inner_t, label), FIELD_STRING, 0, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structDef_t innerDef = {sizeof(inner_t), innerFields};

constexpr structField_t recordFields[] = {
    {"letter", offsetof(record_t, letter), FIELD_CHAR, 0, 0, 0, nullptr},
    {"bytes", offsetof(record_t, bytes), FIELD_CHAR | FIELD_ARRAY | FIELD_UNSIGNED, 5, 0, 0, nullptr},
    {"number", offsetof(record_t, number), FIELD_INT, 0, 0, 0, nullptr},
    {"count", offsetof(record_t, count), FIELD_INT | FIELD_UNSIGNED | FIELD_BOUNDED, 0, 1, 100, nullptr},
    {"weight", offsetof(record_t, weight), FIELD_FLOAT, 0, 0, 0, nullptr},
    {"bounded", offsetof(record_t, bounded), FIELD_FLOAT | FIELD_ARRAY | FIELD_BOUNDED, 3, -1, 1, nullptr},
    {"name", offsetof(record_t, name), FIELD_STRING, 0, 0, 0, nullptr},
    {"inner", offsetof(record_t, inner), FIELD_STRUCT | FIELD_ARRAY, 2, 0, 0, &innerDef},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
constexpr structDef_t recordDef = {sizeof(record_t), recordFields};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bot_fuzz::start();
  guarded_t target;
  std::memset(&target, 0xA5, sizeof(target));
  precompSource_t* source =
      Precomp_LoadMemory(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), "items.c");
  if (source) {
    // Several records in a row, as the item file holds them.
    for (int32_t i = 0; i < 8 && Struct_Parse(source, &recordDef, &target.record); i++) {
    }
    Precomp_Free(source);
  }
  for (uint8_t byte : target.guard) {
    if (byte != 0xA5) std::abort();
  }
  if (bot_fuzz::state().liveZoneBlocks != 0) std::abort();
  return 0;
}
