// The event queue: system events queued by input and the text console, the pushed
// ring that keeps events taken early by Com_EventMilliseconds, the event loop that
// hands each event to its handler, and the journal that records or replays events.
// Lives in events.cpp; may call the zone, the command buffer, the cvars, printing
// and errors, the text console (system.h), the client entry points
// (client_services.h) and the core's file calls (engine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/file_calls.h"

enum eventKind_t : int32_t {
  SYSEV_NONE = 0,
  SYSEV_KEY = 1,
  SYSEV_CHAR = 2,
  SYSEV_MOUSE = 3,
  SYSEV_JOYSTICK_AXIS = 4,
  SYSEV_CONSOLE = 5,
};

// One system event. The event owns its data block (zone memory); whoever consumes
// the event frees it with Z_Free.
struct queuedEvent_t {
  int32_t time;  // Sys_ElapsedMsec milliseconds
  eventKind_t kind;
  int32_t value;
  int32_t value2;
  int32_t dataLength;  // bytes of data
  void* data;          // or null
};

inline constexpr int32_t EVENT_RING_SIZE = 256;
inline constexpr int32_t PUSHED_RING_SIZE = 1024;
// The most data one event carries (a console event's text and terminator). A
// journal record claiming more is refused on replay.
inline constexpr int32_t MAX_EVENT_DATA = 4096;

// One record of "journal.dat", in host byte order: the event's fields and 4 bytes
// that once held the data pointer (written 0, ignored on replay), followed by
// dataLength bytes of data.
struct journalRecord_t {
  int32_t time;
  int32_t kind;
  int32_t value;
  int32_t value2;
  int32_t dataLength;
  int32_t dataPointer;
};
inline constexpr int32_t JOURNAL_RECORD_SIZE = 24;
static_assert(sizeof(journalRecord_t) == JOURNAL_RECORD_SIZE);
static_assert(offsetof(journalRecord_t, time) == 0);
static_assert(offsetof(journalRecord_t, kind) == 4);
static_assert(offsetof(journalRecord_t, value) == 8);
static_assert(offsetof(journalRecord_t, value2) == 12);
static_assert(offsetof(journalRecord_t, dataLength) == 16);
static_assert(offsetof(journalRecord_t, dataPointer) == 20);
static_assert(std::is_trivially_copyable_v<journalRecord_t>);


// ---- Rings ----------------------------------------------------------------------

// Empties both rings (freeing the data their events hold), clears the pushed ring's
// overflow warning and closes nothing. Start-up calls it before anything is queued.
void Com_ClearEventRings();
// Adds a system event; time 0 means now. Consecutive mouse events merge into the
// newest one. A full ring drops its oldest event (freeing its data) with
// "Com_QueueEvent: overflow".
void Com_QueueEvent(int32_t time, eventKind_t kind, int32_t value, int32_t value2, int32_t dataLength,
                    void* data);
// The next event from the journal (replay), else the ring, else the text console, else
// a SYSEV_NONE event with the current time. Records it while the journal records.
// Journal read or write failures and bad replayed records are fatal.
queuedEvent_t Com_NextSystemEvent();
// Adds an event to the pushed ring; a full ring drops its oldest event, with one
// "WARNING: Com_PushEvent overflow" per burst.
void Com_PushEvent(const queuedEvent_t* event);
// Hands every pending event (pushed ones first) to its handler and returns the time
// of the SYSEV_NONE event that ended the loop. A kind outside 0..5 is fatal.
int32_t Com_EventLoop();
// The current time as the event timeline sees it; pending events wait in the pushed
// ring for the next Com_EventLoop.
int32_t Com_EventMilliseconds();

// ---- Journal ----------------------------------------------------------------------

// Applies a start-up "set journal", registers "journal" ("0", CVAR_STARTUP_ONLY) and
// opens "journal.dat" and "journaldata.dat" for recording (1) or replay (2); when
// either cannot be opened the journal is off ("Couldn't open journal files").
void Com_StartJournal();
// Closes both journal files (their handles become 0).
void Com_CloseJournal();
journalMode_t Com_JournalMode();
// The data journal's handle (0 when closed), for the file system's whole-file reads
// of ".cfg" files, which it records or replays there.
int32_t Com_JournalDataHandle();

// ---- Seam --------------------------------------------------------------------------

// Where console lines come from: Sys_ReadConsoleLine by default (null restores it).
using comConsoleReader_t = const char* (*)();
void Com_SetConsoleReader(comConsoleReader_t reader);
