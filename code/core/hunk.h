// Hunk memory: one large block for level data, filled with permanent allocations
// from one end and temporary blocks (freed in reverse order) from the other.
// May call: the error routine and printing, the zone (before the hunk exists), the
// cvar store (com_hunkMegs, dedicated) and the command table ("meminfo").
#pragma once

#include <cstdint>

enum hunkPreference_t : int32_t {
  HUNK_PREFER_HIGH = 0,
  HUNK_PREFER_LOW = 1,
  HUNK_PREFER_ANY = 2,
};

inline constexpr uint32_t HUNK_TEMP_MAGIC = 0x89537892u;
inline constexpr uint32_t HUNK_TEMP_FREED = 0x89537893u;

// Allocates the hunk (com_hunkMegs megabytes, at least 56, or 1 on a dedicated
// server), clears it and registers "meminfo". Fatal when it cannot be allocated.
// Called again it releases the old hunk first.
void Hunk_Startup();
// Releases the hunk; temporary memory comes from the zone again until the next
// Hunk_Startup. For the program's end and tests.
void Hunk_Shutdown();

// Zeroed permanent memory, 32-byte aligned. Fatal before Hunk_Startup; a negative
// size or no room: drop error "Hunk_Alloc failed on %i".
void* Hunk_Alloc(int32_t size, hunkPreference_t preference);
// Temporary memory (not cleared; zeroed zone memory before Hunk_Startup). A
// negative size or no room: drop error.
void* Hunk_AllocateTempMemory(int32_t size);
// Frees a temporary block; only the last one of its end gives its space back at
// once. A bad header is fatal.
void Hunk_FreeTempMemory(void* address);
// Drops every temporary block of the temporary end.
void Hunk_ResetTempMemory();
// Empties the hunk, then runs the clear hooks so that what lived in it (the modules)
// lets go of it.
void Hunk_Clear();
// What lives in the hunk sits above the core, so it says what must stop when the hunk
// is emptied: hooks run in the order added. At most HUNK_MAX_CLEAR_HOOKS; adding one
// already present does nothing; adding past the limit is fatal (a start-up fault).
inline constexpr int32_t HUNK_MAX_CLEAR_HOOKS = 8;
using hunkClearHook_t = void (*)();
void Hunk_AddClearHook(hunkClearHook_t hook);
// Forgets every clear hook (the engine's shutdown, and tests).
void Hunk_RemoveClearHooks();

void Hunk_SaveMark();
// Drops the permanent allocations made after the mark and every temporary block.
void Hunk_RewindToMark();
bool Hunk_HasMark();
// Bytes still free between the two ends.
int32_t Hunk_RemainingBytes();
// The hunk's log reports (memory_logs.cpp), while the console log is open: a banner
// and zero memory and blocks, since the hunk keeps no per-block records.
void Hunk_WriteLog();
void Hunk_WriteSmallLog();
