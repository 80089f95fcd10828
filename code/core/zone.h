// Zone memory: the two fixed zones (main and small) of tagged, individually freed
// blocks with guard words, and the "meminfo" report.
// May call: the error routine and printing, the cvar store (com_zoneMegs) and the
// command table; meminfo reads the hunk's bookkeeping.
#pragma once

#include <cstdint>

enum zoneTag_t : int32_t {
  ZONE_TAG_FREE = 0,      // a free block
  ZONE_TAG_OTHER = 1,     // general engine memory
  ZONE_TAG_BOTLIB = 2,    // bot library
  ZONE_TAG_RENDERER = 3,  // renderer
  ZONE_TAG_SMALL = 4,     // blocks of the small zone
  ZONE_TAG_STATIC = 5,    // the shared constant texts of Z_DuplicateString, never freed
};

// Guard word before and after every block's data.
inline constexpr int32_t ZONEID = 0x1d4a11;
// Bytes of the small zone.
inline constexpr int32_t SMALL_ZONE_SIZE = 524288;

// ---- Start-up: each zone is created once and lives to the process exit ----

// Creates the small zone (512 KB, zero-filled). Fatal when the platform has no
// memory for it. Does nothing when it already exists.
void Z_InitSmallZone();
// True once the small zone exists: cvar texts live there, so before it no cvar can
// be read or set.
bool Z_SmallZoneExists();
// Registers com_zoneMegs ("24", archived, applied on restart) and creates the
// main zone of that many megabytes (at least 24). Fatal when it cannot be
// allocated. Does nothing when it already exists.
void Z_InitMainZone();

// ---- Allocation (data 16-byte aligned, not cleared unless named so) ----

// At least `size` bytes from the small zone for ZONE_TAG_SMALL, else from the
// main zone. Fatal: tag 0, a negative or impossible size, no room in the zone.
void* Z_TagMalloc(int32_t size, int32_t tag);
// Z_TagMalloc with ZONE_TAG_OTHER, cleared to zero.
void* Z_AllocZeroed(int32_t size);
// Z_TagMalloc with ZONE_TAG_SMALL.
void* Z_AllocSmall(int32_t size);
// A copy of text in the small zone; "" and "0".."9" give shared constant blocks.
// Every result is freed with Z_Free (the constant ones stay).
char* Z_DuplicateString(const char* text);

// ---- Freeing ----

// Frees a block of either zone. Null: drop error. A foreign or already freed
// pointer, or a block written past its end: fatal.
void Z_Free(void* data);
// Frees every block of `tag` in its zone (the small zone for ZONE_TAG_SMALL).
void Z_FreeAllWithTag(int32_t tag);

// ---- Reports ----

// Main zone bytes not in use.
int32_t Z_AvailableBytes();
// Checks the main zone's chain (fatal on a broken one) and prints how long a walk
// over it took.
void Com_TouchMemory();
// "meminfo [any]": hunk and zone totals; with an argument every main-zone block.
void Com_ReportMemory_f();

// ---- Log reports (memory_logs.cpp): nothing unless the console log is open and a
// file system serves the core's files ----

struct zoneHeader_t;
// The zone's bytes and blocks in use, and its bytes less the block headers, under a
// banner with `name`.
void Z_WriteZoneLog(zoneHeader_t* zone, const char* name);
void Z_LogZone(zoneHeader_t* zone, const char* name);
// The main zone as "MAIN", the small zone as "SMALL".
void Z_LogAllZones();
