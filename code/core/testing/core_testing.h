// What the core's tests reach beyond the public headers: the zones' and the hunk's
// bookkeeping, and the cvar store's lookup and slots.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_CORE)
#error "core_testing.h is for tests, benchmarks and fuzz targets"
#endif

#include <cstddef>
#include <cstdint>

// One block of a zone. A 32-bit layout would put the data 20 bytes in; with 64-bit
// pointers the natural layout is larger, so the header is padded to 32 bytes on
// every host and data stays 16-byte aligned for records holding pointers or doubles.
struct alignas(16) zoneBlock_t {
  int32_t size;  // the whole block: header, data and trailer
  int32_t tag;   // zoneTag_t; 0 = free
  zoneBlock_t* next;  // circular list in address order
  zoneBlock_t* prev;
  int32_t id;  // ZONEID
};
static_assert(sizeof(zoneBlock_t) == 32, "zone block header");

struct alignas(16) zoneHeader_t {
  int32_t size;  // bytes of the whole zone allocation
  int32_t used;  // sum of the sizes of blocks in use
  zoneBlock_t blocklist;  // sentinel: size 0, tag ZONE_TAG_OTHER, id 0
  zoneBlock_t* rover;     // where the next search starts
};
static_assert(sizeof(zoneHeader_t) == 64, "zone header");

inline constexpr int32_t ZONE_HEADER_BYTES = static_cast<int32_t>(sizeof(zoneBlock_t));
inline constexpr int32_t ZONE_TRAILER_BYTES = 4;
inline constexpr int32_t ZONE_ALIGN = 16;
// A free remainder is split off only when it is larger than this.
inline constexpr int32_t ZONE_MIN_SPLIT = 64;

// The zones, or null before they are created.
zoneHeader_t* Z_MainZone();
zoneHeader_t* Z_SmallZone();

// The bookkeeping of one hunk end; byte counts measured from that end.
struct hunkEnd_t {
  int32_t mark;  // permanent size when the mark was saved; 0 = none
  int32_t permanent;
  int32_t temp;  // permanent plus live temporary bytes
  int32_t tempHighwater;
};

struct hunkReport_t {
  int32_t total;  // 0 before Hunk_Startup
  hunkEnd_t low;
  hunkEnd_t high;
  bool permanentIsLow;  // which end takes permanent allocations
  const unsigned char* dataStart;
};
hunkReport_t Hunk_Report();

#include "core/cvar.h"

// The cvar of that name (ASCII case ignored), or null; null name gives null.
cvar_t* cvarFind(const char* name);
// Slot `index` of the table (0 <= index < CVAR_TABLE_SIZE); a free slot has no name.
cvar_t* cvarSlot(int32_t index);
// Head of the all-variables list (most recently created first).
cvar_t* cvarListHead();
