// Fuzzes the cvar calls a module makes: registrations with any name, default and
// flags into module records, updates of records whose handle and change count the
// module may have overwritten, and the module's forced sets, mixed with the engine's
// own sets. After every call that returns, a record must mirror its cvar exactly
// (nothing of a secret one), and nothing may touch memory past the record.
// Calls the cvar store only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "core_testing.h"
#include "fuzz_support.h"

namespace {

constexpr int32_t RECORDS = 4;

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// The records sit in a block with a guard behind each, as module memory would.
struct guardedRecord_t {
  moduleCvar_t record;
  uint8_t guard[16];
  // False once the module wrote its own handle and change count: the store may then
  // rightly take the record for current and leave the module's text in it.
  bool filledByStore;
};

struct reader_t {
  const uint8_t* data;
  size_t size;
  size_t at;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t word() {
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) {
      v |= static_cast<uint32_t>(byte()) << (8 * i);
    }
    return static_cast<int32_t>(v);
  }
  // A length byte, then that many bytes; the text stops at a 0 inside.
  std::string text() {
    const size_t length = byte();
    const size_t taken = length < size - at ? length : size - at;
    std::string out(reinterpret_cast<const char*>(data + at), taken);
    at += taken;
    return out.c_str();
  }
};

// The cvars a module meets in a running engine: a secret protected one, a read-only
// one, one latched, and one whose text is longer than a record holds.
void seedStore() {
  Cvar_Get("fuzz_secret", "hidden", CVAR_PROTECTED | CVAR_SECRET);
  Cvar_Get("fuzz_rom", "fixed", CVAR_ROM);
  Cvar_Get("fuzz_latched", "1", CVAR_APPLY_ON_RESTART);
  Cvar_Get("fuzz_long", std::string(400, 'L').c_str(), 0);
}

// A record that the store has filled must mirror the cvar its handle names.
void checkMirror(const guardedRecord_t& g) {
  for (const uint8_t b : g.guard) {
    check(b == 0xCC);
  }
  const moduleCvar_t& r = g.record;
  if (!g.filledByStore || r.handle < 0 || r.handle >= Cvar_IndexCount() || r.changeCount == -1) {
    return;
  }
  check(std::memchr(r.text, '\0', sizeof(r.text)) != nullptr);
  const cvar_t* v = cvarSlot(r.handle);
  if (!v->text || v->changeCount != r.changeCount) {
    return;
  }
  if (v->flags & CVAR_SECRET) {
    check(r.text[0] == '\0' && r.intValue == 0 && r.floatValue == 0);
    return;
  }
  check(std::strcmp(r.text, v->text) == 0 && r.intValue == v->intValue);
}

}  // namespace

// Input: operations, each a byte (operation % 6, record index in the high bits),
// followed by what it needs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    armQuietDrops();
    beginSilence();
    Z_InitSmallZone();
    Z_InitMainZone();
    return true;
  }();
  (void)started;
  armQuietDrops();
  Cvar_Startup();
  seedStore();

  guardedRecord_t records[RECORDS];
  std::memset(records, 0xCC, sizeof(records));
  for (guardedRecord_t& g : records) {
    g.record.handle = -1;
    g.filledByStore = false;
  }
  reader_t in{data, size, 0};
  for (int32_t step = 0; step < 256 && in.more(); ++step) {
    const uint8_t op = in.byte();
    guardedRecord_t& g = records[(op >> 4) % RECORDS];
    try {
      switch (op % 6) {
        case 0: {  // register into a record
          const int32_t flags = in.word();
          const std::string name = in.text();
          const std::string value = in.text();
          g.filledByStore = true;
          Cvar_RegisterForModule(&g.record, name.c_str(), value.c_str(), flags);
          break;
        }
        case 1:  // register without a record
        {
          const int32_t flags = in.word();
          const std::string name = in.text();
          const std::string value = in.text();
          Cvar_RegisterForModule(nullptr, name.c_str(), value.c_str(), flags);
          break;
        }
        case 2:  // the module scribbles over its record, then asks for an update
          if (in.byte() & 1) {
            g.record.handle = in.word();
            g.record.changeCount = in.word();
            g.filledByStore = false;
          }
          Cvar_Update(&g.record);
          break;
        case 3: {
          const std::string name = in.text();
          const std::string value = in.text();
          Cvar_AssignStringFromModule(name.c_str(), value.c_str());
          break;
        }
        case 4: {
          const std::string name = in.text();
          float value;
          const int32_t bits = in.word();
          std::memcpy(&value, &bits, sizeof(value));
          Cvar_AssignNumberFromModule(name.c_str(), value);
          break;
        }
        default: {  // the engine sets a cvar, so records go stale
          const std::string name = in.text();
          const std::string value = in.text();
          Cvar_AssignString(name.c_str(), value.c_str());
          break;
        }
      }
    } catch (const comDrop_t&) {
      // A drop unloads the module in the engine, and its records with it; the record
      // may be half filled (a change count without its too-long text).
      armQuietDrops();
      g.record.handle = -1;
      g.record.changeCount = -1;
    }
    for (const guardedRecord_t& each : records) {
      checkMirror(each);
    }
  }
  return 0;
}
