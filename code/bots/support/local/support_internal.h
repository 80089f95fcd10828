// Shared inside the bot library by every layer above it: the library's copy of the
// host table and its run state, library variables, memory, the clock, the log,
// CRC-16, the random unit and the vector arithmetic of navigation and the AI.
// May call: the core's string and maths helpers; the engine only through the host table.
#pragma once

#if !defined(CORVANE_TESTING) && !defined(CORVANE_BUILDING_BOTS)
#error "bots/support/local headers are for the bot library's layers, tests, benchmarks and fuzz targets"
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "bots/bot_library.h"
#include "core/kmath.h"

// ---- Host ---------------------------------------------------------------------

// The copy BotLibExchangeTables made; before any exchange, a null host whose every
// slot does nothing (allocations fail, files do not open).
const botlibHost_t& botHost();
// Copies host (null: the null host), every slot it left empty taken from the null host.
void botInstallHost(const botlibHost_t* host);

// ---- Run state ----------------------------------------------------------------

// The integer part of "bot_developer" as read at set-up.
int32_t botDeveloper();
// "maxclients" as read at set-up (0 before any set-up).
int32_t botMaxClients();
// Set by the library's set-up.
void botSetDeveloper(int32_t developer);
void botSetMaxClients(int32_t maxClients);

// Printing through the host's print slot.
void botPrint(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Variables ------------------------------------------------------------------

struct botVar_t {
  char* name;
  char* text;
  float value;
  int32_t changed;
  botVar_t* next;
};

botVar_t* BotVar_Find(const char* name);
const char* BotVar_GetString(const char* name);
float BotVar_GetValue(const char* name);
botVar_t* BotVar_Register(const char* name, const char* defaultText);
const char* BotVar_RegisterString(const char* name, const char* defaultText);
float BotVar_RegisterValue(const char* name, const char* defaultText);
void BotVar_Set(const char* name, const char* text);
int32_t BotVar_IsChanged(const char* name);
void BotVar_ResetChanged(const char* name);
void BotVar_FreeAll();
// A variable looked up where it is read every frame: the record found by name once,
// found again only after the list changed (a record made or freed), so that a
// record freed and made anew is never read through an old pointer.
struct botVarCache_t {
  const char* name;
  const botVar_t* var;
  uint32_t generation;  // of the list when var was found; 0: never looked up
};
// The record, or null when none has the name.
const botVar_t* BotVar_Cached(botVarCache_t* cache);
// Its value, 0 when there is none (as BotVar_GetValue).
float BotVar_CachedValue(botVarCache_t* cache);
// Digits with at most one '.'; anything else (sign, blank, exponent) reads as 0.
float BotVar_ParseFloat(const char* text);

// ---- Memory -----------------------------------------------------------------------

inline constexpr uint32_t BOTMEM_ZONE_SENTINEL = 0x12345678u;
inline constexpr uint32_t BOTMEM_HUNK_SENTINEL = 0x87654321u;
// Bytes in front of every block. The sentinel is the last word of this header, so
// the word before a block is still its sentinel, while the block keeps the
// alignment the engine's allocator gave (a bare 4-byte sentinel would leave
// pointers in library records misaligned on a 64-bit host).
inline constexpr int32_t BOTMEM_HEADER = 16;

void* BotMem_Alloc(int32_t size);  // null when the host has none or size < 0
void* BotMem_AllocZeroed(int32_t size);
void* BotMem_HunkAlloc(int32_t size);
void* BotMem_HunkAllocZeroed(int32_t size);
void BotMem_Free(void* block);  // only zone blocks are handed back
int32_t BotMem_Available();
void BotMem_ReportUsage();
void BotMem_DumpBlocks();
// A copy of text from the library zone, or null.
char* BotMem_CopyString(const char* text);

// ---- Clock ------------------------------------------------------------------------

// Processor time in milliseconds; the int32 wraps after 24.8 days of it.
int32_t BotLibMilliseconds();
// later - earlier of two BotLibMilliseconds readings, right across the wrap as
// long as they lie less than 24.8 days apart. Time budgets compare this with their
// limit, never two readings with each other.
int32_t BotLibMillisecondsBetween(int32_t earlier, int32_t later);

// ---- Log ---------------------------------------------------------------------------

void BotLog_Open(const char* fileName);
void BotLog_Close();
void BotLog_Write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BotLog_WriteStamped(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BotLog_Flush();
FILE* BotLog_File();

// ---- CRC-16 ----------------------------------------------------------------------

uint16_t Crc16_Block(const void* data, int32_t length);
void Crc16_Init(uint16_t* crc);
void Crc16_Update(uint16_t* crc, uint8_t byte);
void Crc16_ContinueBlock(uint16_t* crc, const void* data, int32_t length);
uint16_t Crc16_Value(uint16_t crc);

// ---- Random ---------------------------------------------------------------------

// The next pseudo-random value r, as (r & 0x7FFF) / 32767: from 0 to 1 inclusive.
float BotRandomUnit();

// ---- Vector arithmetic ------------------------------------------------------------

inline float vecDot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void vecSub(const float a[3], const float b[3], float out[3]) {
  for (int32_t k = 0; k < 3; k++) {
    out[k] = a[k] - b[k];
  }
}
inline void vecCross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline float vecLength(const float v[3]) { return std::sqrt(vecDot(v, v)); }
inline float vecHorizontalDistance(const float a[3], const float b[3]) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}
// The horizontal unit direction from 'from' to 'to' in dir, and its length before
// scaling (0 leaves dir zero, as when 'to' lies straight above 'from').
inline float vecHorizontalDir(const float from[3], const float to[3], float dir[3]) {
  dir[0] = to[0] - from[0];
  dir[1] = to[1] - from[1];
  dir[2] = 0;
  return K_NormalizeVector(dir);
}
