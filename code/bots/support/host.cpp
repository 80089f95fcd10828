// The library's copy of the host table (a null host until the first exchange) and
// the run state set-up reads, with printing through the host's print slot.
// May call: nothing but the host table's slots.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "support_internal.h"

namespace {

// ---- The null host: what the library calls before any exchange ----

void nullPrint(int32_t, const char*, ...) {}
// Reports a trace that met nothing: it covers its whole length, stops at end and hits no entity,
// so callers see open space instead of an uninitialised result.
void nullTrace(botTrace_t* out, const float*, const float*, const float*, const float* end, int32_t, int32_t) {
  *out = {};
  out->completedFraction = 1;
  std::memcpy(out->stopPosition, end, sizeof(out->stopPosition));
  out->hitEntity = -1;
}
int32_t nullContents(const float*) { return 0; }
int32_t nullInPvs(const float*, const float*) { return 0; }
// An empty text rather than null, so a caller can scan it without a test.
const char* nullEntityText() { return ""; }
void nullModelBounds(int32_t, const float*, float* mins, float* maxs, float* origin) {
  for (float* v : {mins, maxs, origin}) {
    // Each of the three outputs is optional and is skipped when null.
    if (v) {
      v[0] = v[1] = v[2] = 0;
    }
  }
}
void nullClientCommand(int32_t, const char*) {}
// Serves both the zone and the hunk slot. The library allocator passes the null on to its callers
// without stamping a header.
void* nullAlloc(int32_t) { return nullptr; }
void nullFree(void*) {}
int32_t nullAvailable() { return 0; }
// The handle is set even though the open fails, so the caller's variable is never left undefined.
int32_t nullFileOpen(const char*, int32_t* handle, int32_t) {
  *handle = 0;
  return -1;
}
int32_t nullFileRead(void*, int32_t, int32_t) { return 0; }
int32_t nullFileWrite(const void*, int32_t, int32_t) { return 0; }
void nullFileClose(int32_t) {}
int32_t nullFileSeek(int32_t, int32_t, int32_t) { return -1; }
int32_t nullLineAlloc() { return 0; }
void nullRelease(int32_t) {}
void nullLineDraw(int32_t, const float*, const float*, int32_t) {}
int32_t nullPolygonAdd(int32_t, int32_t, const float (*)[3]) { return 0; }

// Every slot must be filled here, because botInstallHost falls back on this table and calls
// through the installed copy are made without a null test.
constexpr botlibHost_t nullHost = {
    .PrintTyped = nullPrint,
    .TraceWorld = nullTrace,
    .TraceEntity = nullTrace,
    .ContentsAtPoint = nullContents,
    .PointsInPvs = nullInPvs,
    .WorldEntityText = nullEntityText,
    .InlineModelBounds = nullModelBounds,
    .SendClientCommand = nullClientCommand,
    .ZoneAlloc = nullAlloc,
    .ZoneFree = nullFree,
    .ZoneAvailable = nullAvailable,
    .HunkAllocate = nullAlloc,
    .FileOpen = nullFileOpen,
    .FileRead = nullFileRead,
    .FileWrite = nullFileWrite,
    .FileClose = nullFileClose,
    .FileSeek = nullFileSeek,
    .DebugLineAlloc = nullLineAlloc,
    .DebugLineRelease = nullRelease,
    .DebugLineDraw = nullLineDraw,
    .DebugPolygonAdd = nullPolygonAdd,
    .DebugPolygonRemove = nullRelease,
};

struct hostState_t {
  botlibHost_t host;
  int32_t developer;
  int32_t maxClients;
};

// Starts as a full copy of the null host, so botHost() and botPrint work before botInstallHost has
// run.
hostState_t hostState = {.host = nullHost, .developer = 0, .maxClients = 0};

// A host slot the server left empty gets the null host's, so calls never test.
template <typename Slot>
void copySlot(Slot* to, Slot from, Slot fallback) {
  *to = from ? from : fallback;
}

}  // namespace

// Refers to the live table, not a snapshot: a reference kept by a caller shows the new slots after
// the next botInstallHost.
const botlibHost_t& botHost() { return hostState.host; }

// Slots are copied one by one, so the caller's table need not outlive the call. A slot missing
// from the new table goes back to the null host's, not to the one installed before. The developer
// and maxClients values are left alone.
void botInstallHost(const botlibHost_t* host) {
  const botlibHost_t& h = host ? *host : nullHost;
  botlibHost_t& c = hostState.host;
  copySlot(&c.PrintTyped, h.PrintTyped, nullHost.PrintTyped);
  copySlot(&c.TraceWorld, h.TraceWorld, nullHost.TraceWorld);
  copySlot(&c.TraceEntity, h.TraceEntity, nullHost.TraceEntity);
  copySlot(&c.ContentsAtPoint, h.ContentsAtPoint, nullHost.ContentsAtPoint);
  copySlot(&c.PointsInPvs, h.PointsInPvs, nullHost.PointsInPvs);
  copySlot(&c.WorldEntityText, h.WorldEntityText, nullHost.WorldEntityText);
  copySlot(&c.InlineModelBounds, h.InlineModelBounds, nullHost.InlineModelBounds);
  copySlot(&c.SendClientCommand, h.SendClientCommand, nullHost.SendClientCommand);
  copySlot(&c.ZoneAlloc, h.ZoneAlloc, nullHost.ZoneAlloc);
  copySlot(&c.ZoneFree, h.ZoneFree, nullHost.ZoneFree);
  copySlot(&c.ZoneAvailable, h.ZoneAvailable, nullHost.ZoneAvailable);
  copySlot(&c.HunkAllocate, h.HunkAllocate, nullHost.HunkAllocate);
  copySlot(&c.FileOpen, h.FileOpen, nullHost.FileOpen);
  copySlot(&c.FileRead, h.FileRead, nullHost.FileRead);
  copySlot(&c.FileWrite, h.FileWrite, nullHost.FileWrite);
  copySlot(&c.FileClose, h.FileClose, nullHost.FileClose);
  copySlot(&c.FileSeek, h.FileSeek, nullHost.FileSeek);
  copySlot(&c.DebugLineAlloc, h.DebugLineAlloc, nullHost.DebugLineAlloc);
  copySlot(&c.DebugLineRelease, h.DebugLineRelease, nullHost.DebugLineRelease);
  copySlot(&c.DebugLineDraw, h.DebugLineDraw, nullHost.DebugLineDraw);
  copySlot(&c.DebugPolygonAdd, h.DebugPolygonAdd, nullHost.DebugPolygonAdd);
  copySlot(&c.DebugPolygonRemove, h.DebugPolygonRemove, nullHost.DebugPolygonRemove);
  // Stops the build when the table's size changes. It counts slots, not the copies above, so a new
  // slot needs a copySlot line and a nullHost entry as well as a new number here.
  static_assert(sizeof(botlibHost_t) == 22 * sizeof(void (*)()), "copy every host slot above");
}

int32_t botDeveloper() { return hostState.developer; }

int32_t botMaxClients() { return hostState.maxClients; }

void botSetDeveloper(int32_t developer) { hostState.developer = developer; }

void botSetMaxClients(int32_t maxClients) { hostState.maxClients = maxClients; }

// Formats here because the host slot takes its own variable arguments and cannot be handed a
// va_list. Text beyond 2047 characters is cut.
void botPrint(int32_t kind, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Passed as an argument to "%s", never as the format: a finished text such as "100% done" would
  // otherwise have its percent sign interpreted a second time.
  hostState.host.PrintTyped(kind, "%s", text);
}
