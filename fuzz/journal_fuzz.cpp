// Fuzzes the replay of an event journal: the input is "journal.dat", read through the
// core's file calls while the journal replays; its events (keys, characters, mouse,
// joystick, console lines) run through the event loop and the pushed ring, and the
// console lines through the command buffer. A journal that ends, or a record the
// replay refuses (a data length outside 0..4096, a kind it has no handler for), is a
// fatal error by design: the harness stops the stream before such a record and
// then plays "nothing happened" records, as a journal recorded past that point would.
// Calls the engine's event queue and the core.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "fuzz_file_calls.h"
#include "fuzz_support.h"

namespace {

constexpr int32_t EVENT_HANDLE = 1;
constexpr int32_t DATA_HANDLE = 2;

struct journalStream_t {
  const uint8_t* data;
  size_t usable;  // bytes of whole records the replay takes
  size_t at;
};
journalStream_t stream;

int32_t wordAt(const uint8_t* bytes) {
  int32_t v;
  std::memcpy(&v, bytes, 4);  // the journal keeps host order
  return v;
}

// The bytes of the input's leading records that the replay accepts.
size_t acceptedPrefix(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= static_cast<size_t>(JOURNAL_RECORD_SIZE)) {
    const int32_t kind = wordAt(data + at + 4);
    const int32_t length = wordAt(data + at + 16);
    if (kind < SYSEV_NONE || kind > SYSEV_CONSOLE || length < 0 || length > MAX_EVENT_DATA ||
        size - at - JOURNAL_RECORD_SIZE < static_cast<size_t>(length)) {
      break;
    }
    at += JOURNAL_RECORD_SIZE + static_cast<size_t>(length);
  }
  return at;
}

int32_t readJournal(int32_t handle, void* buffer, int32_t length) {
  if (handle != EVENT_HANDLE || length < 0) {
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < length; ++i) {
    // Past the accepted records: zero words, a SYSEV_NONE record at time 0.
    out[i] = stream.at < stream.usable ? stream.data[stream.at] : 0;
    ++stream.at;
  }
  return length;
}

int32_t openJournal(const char* name) {
  if (std::strcmp(name, "journal.dat") == 0) {
    return EVENT_HANDLE;
  }
  return std::strcmp(name, "journaldata.dat") == 0 ? DATA_HANDLE : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    armQuietDrops();
    beginSilence();
    Z_InitSmallZone();
    Z_InitMainZone();
    Cbuf_Startup();
    Cvar_Startup();
    Cmd_RegisterBuiltins();
    // exec would read files and wait would hold the rest back.
    Cmd_DropCommand("exec");
    Cmd_DropCommand("execq");
    Cmd_DropCommand("wait");
    static char line[] = "+set journal 2";
    Com_SplitCommandLine(line);
    return true;
  }();
  (void)started;
  armQuietDrops();
  // A fresh store: cvars set by earlier inputs would fill the small zone over a
  // long run, which a program whose console sets thousands of long cvars meets too.
  Cvar_Startup();
  installFuzzFileCalls(openJournal, readJournal);
  stream = journalStream_t{data, acceptedPrefix(data, size), 0};
  Com_ClearEventRings();
  Com_StartJournal();
  if (Com_JournalMode() != JOURNAL_REPLAY) {
    __builtin_trap();
  }
  // Each loop ends at a "nothing happened" record; one in three passes first takes
  // the pending events into the pushed ring, as a frame asking the time does.
  for (int32_t pass = 0; pass < 64 && stream.at < stream.usable; ++pass) {
    try {
      if (pass % 3 == 1) {
        Com_EventMilliseconds();
      }
      Com_EventLoop();
      Cbuf_RunPending();
    } catch (const comDrop_t&) {
      armQuietDrops();
    }
  }
  Com_CloseJournal();
  Com_ClearEventRings();
  Cbuf_Startup();
  if (fuzzFiles().opened != 0) {
    __builtin_trap();
  }
  return 0;
}
