// The event ring, the pushed ring, the event loop and the journal of events.
// May call: the zone (event data), the command buffer (console lines), the cvars,
// printing and errors, the start-up lines (engine.h), the core's file calls,
// the text console (system.h) and the client's input handlers.
#include "engine/events.h"

#include <cstring>

#include "engine/client_services.h"
#include "core/cmd.h"
#include "engine/engine.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"
#include "net/loopback.h"
#include "system/system.h"

namespace {

constexpr const char* JOURNAL_EVENT_FILE = "journal.dat";
constexpr const char* JOURNAL_DATA_FILE = "journaldata.dat";

static_assert((EVENT_RING_SIZE & (EVENT_RING_SIZE - 1)) == 0, "ring index by mask");
static_assert((PUSHED_RING_SIZE & (PUSHED_RING_SIZE - 1)) == 0, "ring index by mask");

// Counters run freely and wrap as unsigned numbers; an entry's index is the counter
// modulo the ring size, and head - tail is the number of entries held.
struct eventRing_t {
  queuedEvent_t entries[EVENT_RING_SIZE];
  uint32_t head;
  uint32_t tail;
};

struct pushedRing_t {
  queuedEvent_t entries[PUSHED_RING_SIZE];
  uint32_t head;
  uint32_t tail;
  bool overflowWarned;
};

struct eventState_t {
  eventRing_t ring;
  pushedRing_t pushed;
  journalMode_t journalMode;
  int32_t journalFile;
  int32_t journalDataFile;
  comConsoleReader_t consoleReader;
};

eventState_t events;

queuedEvent_t& ringEntry(uint32_t counter) { return events.ring.entries[counter & (EVENT_RING_SIZE - 1)]; }
queuedEvent_t& pushedEntry(uint32_t counter) { return events.pushed.entries[counter & (PUSHED_RING_SIZE - 1)]; }

void freeEventData(queuedEvent_t* event) {
  if (event->data) {
    Z_Free(event->data);
    event->data = nullptr;
  }
}

queuedEvent_t noneEvent() {
  queuedEvent_t event{};
  event.time = Sys_ElapsedMsec();
  event.kind = SYSEV_NONE;
  return event;
}

const char* readConsoleLine() { return events.consoleReader ? events.consoleReader() : Sys_ReadConsoleLine(); }

// ---- Journal records: each field copied in host order, never the struct as a whole ----

void encodeRecord(const queuedEvent_t& event, unsigned char* out) {
  const int32_t fields[6] = {event.time, event.kind, event.value, event.value2, event.dataLength, 0};
  for (int32_t i = 0; i < 6; i++) {
    std::memcpy(out + i * 4, &fields[i], 4);
  }
}

journalRecord_t decodeRecord(const unsigned char* in) {
  journalRecord_t record{};
  std::memcpy(&record.time, in + offsetof(journalRecord_t, time), 4);
  std::memcpy(&record.kind, in + offsetof(journalRecord_t, kind), 4);
  std::memcpy(&record.value, in + offsetof(journalRecord_t, value), 4);
  std::memcpy(&record.value2, in + offsetof(journalRecord_t, value2), 4);
  std::memcpy(&record.dataLength, in + offsetof(journalRecord_t, dataLength), 4);
  std::memcpy(&record.dataPointer, in + offsetof(journalRecord_t, dataPointer), 4);
  return record;
}

queuedEvent_t replayEvent() {
  const comFileCalls_t& files = Com_FileCalls();
  unsigned char bytes[JOURNAL_RECORD_SIZE];
  if (files.read(bytes, JOURNAL_RECORD_SIZE, events.journalFile) != JOURNAL_RECORD_SIZE) {
    Com_RaiseError(ERRKIND_FATAL, "Error reading from journal file");
  }
  const journalRecord_t record = decodeRecord(bytes);
  // The length comes from a file: a damaged or foreign journal must not choose the
  // size of an allocation.
  if (record.dataLength < 0 || record.dataLength > MAX_EVENT_DATA) {
    Com_RaiseError(ERRKIND_FATAL, "Com_NextSystemEvent: bad journal record (data length %i)", record.dataLength);
  }
  queuedEvent_t event{};
  event.time = record.time;
  event.kind = static_cast<eventKind_t>(record.kind);
  event.value = record.value;
  event.value2 = record.value2;
  event.dataLength = record.dataLength;
  if (record.dataLength != 0) {
    // One byte more than recorded, left 0, so a console text always ends.
    event.data = Z_AllocZeroed(record.dataLength + 1);
    if (files.read(event.data, record.dataLength, events.journalFile) != record.dataLength) {
      Com_RaiseError(ERRKIND_FATAL, "Error reading from journal file");
    }
  }
  return event;
}

void recordEvent(const queuedEvent_t& event) {
  const comFileCalls_t& files = Com_FileCalls();
  unsigned char bytes[JOURNAL_RECORD_SIZE];
  encodeRecord(event, bytes);
  if (files.write(bytes, JOURNAL_RECORD_SIZE, events.journalFile) != JOURNAL_RECORD_SIZE) {
    Com_RaiseError(ERRKIND_FATAL, "Error writing to journal file");
  }
  if (event.dataLength != 0 &&
      files.write(event.data, event.dataLength, events.journalFile) != event.dataLength) {
    Com_RaiseError(ERRKIND_FATAL, "Error writing to journal file");
  }
}

// A typed line becomes a console event with its own copy of the text.
void queueConsoleLine(const char* line) {
  size_t length = std::strlen(line);
  if (length > static_cast<size_t>(MAX_EVENT_DATA - 1)) {
    length = MAX_EVENT_DATA - 1;
  }
  const int32_t size = static_cast<int32_t>(length) + 1;
  char* copy = static_cast<char*>(Z_AllocZeroed(size));
  std::memcpy(copy, line, length);
  Com_QueueEvent(0, SYSEV_CONSOLE, 0, 0, size, copy);
}

bool takePushed(queuedEvent_t* event) {
  if (events.pushed.head == events.pushed.tail) {
    return false;
  }
  *event = pushedEntry(events.pushed.tail);
  pushedEntry(events.pushed.tail).data = nullptr;
  events.pushed.tail++;
  return true;
}

}  // namespace

// ---- Rings ----------------------------------------------------------------------

void Com_ClearEventRings() {
  for (queuedEvent_t& event : events.ring.entries) {
    freeEventData(&event);
    event = queuedEvent_t{};
  }
  for (queuedEvent_t& event : events.pushed.entries) {
    freeEventData(&event);
    event = queuedEvent_t{};
  }
  events.ring.head = events.ring.tail = 0;
  events.pushed.head = events.pushed.tail = 0;
  events.pushed.overflowWarned = false;
}

void Com_QueueEvent(int32_t time, eventKind_t kind, int32_t value, int32_t value2, int32_t dataLength,
                    void* data) {
  eventRing_t& ring = events.ring;
  // A fast mouse sends far more motion than a frame can use; one event per frame
  // keeps the ring from filling with it.
  if (kind == SYSEV_MOUSE && ring.head != ring.tail) {
    queuedEvent_t& newest = ringEntry(ring.head - 1);
    if (newest.kind == SYSEV_MOUSE) {
      newest.value += value;
      newest.value2 += value2;
      return;
    }
  }
  if (ring.head - ring.tail >= static_cast<uint32_t>(EVENT_RING_SIZE)) {
    Com_PrintMessage("Com_QueueEvent: overflow\n");
    freeEventData(&ringEntry(ring.tail));
    ring.tail++;
  }
  queuedEvent_t& slot = ringEntry(ring.head);
  slot.time = time == 0 ? Sys_ElapsedMsec() : time;
  slot.kind = kind;
  slot.value = value;
  slot.value2 = value2;
  slot.dataLength = dataLength;
  slot.data = data;
  ring.head++;
}

queuedEvent_t Com_NextSystemEvent() {
  if (events.journalMode == JOURNAL_REPLAY) {
    // Replay feeds the recorded events only; new input is not consulted.
    return replayEvent();
  }
  eventRing_t& ring = events.ring;
  queuedEvent_t event;
  if (ring.head != ring.tail) {
    event = ringEntry(ring.tail);
    ringEntry(ring.tail).data = nullptr;
    ring.tail++;
  } else {
    if (const char* line = readConsoleLine()) {
      queueConsoleLine(line);
    }
    if (ring.head != ring.tail) {
      event = ringEntry(ring.tail);
      ringEntry(ring.tail).data = nullptr;
      ring.tail++;
    } else {
      event = noneEvent();
    }
  }
  if (events.journalMode == JOURNAL_RECORD) {
    recordEvent(event);
  }
  return event;
}

void Com_PushEvent(const queuedEvent_t* event) {
  pushedRing_t& pushed = events.pushed;
  if (pushed.head - pushed.tail >= static_cast<uint32_t>(PUSHED_RING_SIZE)) {
    if (!pushed.overflowWarned) {
      Com_PrintMessage("WARNING: Com_PushEvent overflow\n");
      pushed.overflowWarned = true;
    }
    // The slot at head is the oldest entry when the ring is full.
    freeEventData(&pushedEntry(pushed.head));
    pushed.tail++;
  } else {
    pushed.overflowWarned = false;
  }
  pushedEntry(pushed.head) = *event;
  pushed.head++;
}

// The packets each side sent the other through the loopback queues: the client's go
// to its packet handler; the server's go to SV_PacketEvent while sv_running once the
// server exists, and until then are read and dropped.
static void handleLoopbackPackets() { NET_DeliverLoopbackPackets(); }

int32_t Com_EventLoop() {
  for (;;) {
    queuedEvent_t event;
    if (!takePushed(&event)) {
      event = Com_NextSystemEvent();
    }
    switch (event.kind) {
      case SYSEV_NONE:
        // Only a damaged journal gives an empty event data; it is freed all the same.
        freeEventData(&event);
        handleLoopbackPackets();
        return event.time;
      case SYSEV_KEY:
        Com_ClientEntries().CL_HandleKeyInput(event.value, event.value2, event.time);
        break;
      case SYSEV_CHAR:
        Com_ClientEntries().CL_HandleCharInput(event.value);
        break;
      case SYSEV_MOUSE:
        Com_ClientEntries().CL_HandleMouseMotion(event.value, event.value2, event.time);
        break;
      case SYSEV_JOYSTICK_AXIS:
        Com_ClientEntries().CL_JoystickEvent(event.value, event.value2, event.time);
        break;
      case SYSEV_CONSOLE:
        if (event.data) {
          Cbuf_AddText(static_cast<const char*>(event.data));
          Cbuf_AddText("\n");
        }
        break;
      default:
        freeEventData(&event);
        Com_RaiseError(ERRKIND_FATAL, "Com_EventLoop: bad event type %i", static_cast<int32_t>(event.kind));
    }
    freeEventData(&event);
  }
}

int32_t Com_EventMilliseconds() {
  for (;;) {
    queuedEvent_t event = Com_NextSystemEvent();
    if (event.kind == SYSEV_NONE) {
      freeEventData(&event);
      return event.time;
    }
    Com_PushEvent(&event);
  }
}

// ---- Journal ----------------------------------------------------------------------

void Com_StartJournal() {
  Com_ApplyStartupVariable("journal");
  const cvar_t* journal = Cvar_Get("journal", "0", CVAR_STARTUP_ONLY);
  const comFileCalls_t& files = Com_FileCalls();
  events.journalFile = 0;
  events.journalDataFile = 0;
  events.journalMode = JOURNAL_OFF;
  if (journal->intValue == JOURNAL_RECORD) {
    Com_PrintMessage("Journaling events\n");
    events.journalFile = files.openWrite(JOURNAL_EVENT_FILE);
    events.journalDataFile = files.openWrite(JOURNAL_DATA_FILE);
  } else if (journal->intValue == JOURNAL_REPLAY) {
    Com_PrintMessage("Replaying journaled events\n");
    events.journalFile = files.openRead(JOURNAL_EVENT_FILE);
    events.journalDataFile = files.openRead(JOURNAL_DATA_FILE);
  } else {
    return;
  }
  if (events.journalFile == 0 || events.journalDataFile == 0) {
    // The one that did open is closed too: a half-open journal records nothing useful.
    Com_CloseJournal();
    Cvar_AssignString("journal", "0");
    Com_PrintMessage("Couldn't open journal files\n");
    return;
  }
  events.journalMode = static_cast<journalMode_t>(journal->intValue);
}

void Com_CloseJournal() {
  const comFileCalls_t& files = Com_FileCalls();
  if (events.journalFile != 0) {
    files.close(events.journalFile);
  }
  if (events.journalDataFile != 0) {
    files.close(events.journalDataFile);
  }
  events.journalFile = 0;
  events.journalDataFile = 0;
  events.journalMode = JOURNAL_OFF;
}

journalMode_t Com_JournalMode() { return events.journalMode; }

int32_t Com_JournalDataHandle() { return events.journalDataFile; }

void Com_SetConsoleReader(comConsoleReader_t reader) { events.consoleReader = reader; }
