// Small core services that several subsystems share: wildcard matching of names
// and paths, byte escapes that let any text travel as one command argument,
// random bytes, a bit test on byte arrays and the local calendar time.
// Calls the system layer's random source, the tokenizer's hex reader and the
// console print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- Calendar time -------------------------------------------------------------

// The calendar record the real-time system calls write into bytecode-module
// memory (nine host-order words; existing modules rely on the layout).
struct moduleTime_t {
  int32_t seconds;      // 0-60
  int32_t minutes;      // 0-59
  int32_t hours;        // 0-23
  int32_t dayOfMonth;   // 1-31
  int32_t month;        // 0-11
  int32_t year;         // years since 1900
  int32_t dayOfWeek;    // 0 = Sunday
  int32_t dayOfYear;    // 0-365
  int32_t daylightSaving;
};
static_assert(sizeof(moduleTime_t) == 36);
static_assert(offsetof(moduleTime_t, seconds) == 0);
static_assert(offsetof(moduleTime_t, minutes) == 4);
static_assert(offsetof(moduleTime_t, hours) == 8);
static_assert(offsetof(moduleTime_t, dayOfMonth) == 12);
static_assert(offsetof(moduleTime_t, month) == 16);
static_assert(offsetof(moduleTime_t, year) == 20);
static_assert(offsetof(moduleTime_t, dayOfWeek) == 24);
static_assert(offsetof(moduleTime_t, dayOfYear) == 28);
static_assert(offsetof(moduleTime_t, daylightSaving) == 32);
static_assert(std::is_trivially_copyable_v<moduleTime_t>);

// The current time in seconds since 1970. When record is not null it receives
// the local calendar time, or all zeros when the time cannot be converted.
int64_t Com_GetLocalTime(moduleTime_t* record);

// ---- Wildcards -------------------------------------------------------------------

// Matches name against filter: '*' (the literal run after it is looked for from
// the current position, first occurrence), '?' (one character), '[...]' (single
// characters and ranges x-y; "]]" is the character ']'; a set without its
// closing ']' matches nothing) and literal characters. ASCII letters are folded
// unless caseSensitive. A filter matches every name that begins with what it
// describes (nothing is required after the filter ends).
[[nodiscard]] bool Com_MatchWildcard(const char* filter, const char* name, bool caseSensitive);
// Com_MatchWildcard on copies of both texts cut to 63 characters, with ':' and
// '\' turned into '/'.
[[nodiscard]] bool Com_MatchPathWildcard(const char* filter, const char* name, bool caseSensitive);
// The first occurrence of part in text, or null; lower-case letters are folded
// to upper case unless caseSensitive. An empty part is found at text itself.
const char* Com_FindSubstring(const char* text, const char* part, bool caseSensitive);

// ---- Byte escapes ----------------------------------------------------------------

// Copies input into output (size bytes, always terminated when size > 0),
// writing every byte of value 32 or below as "\0x" and two lower-case hex
// digits. Stops, without cutting an escape, where the next piece would leave no
// spare byte before the terminator. A size of 0 or less leaves output untouched.
// Returns 0 when output or input is null, else 1.
int32_t Com_EscapeBytes(char* output, int32_t size, const char* input);
// Copies input into output (at most size - 1 characters and a terminator; a size
// of 0 or less writes nothing), turning every "\0x" and two hex digits back
// into that byte; any other '\' is copied as it is. Returns 0 when output or
// input is null, else 1.
// The result is data: it may hold any byte (';', '"', line ends, and a 0 that
// ends it early). Never put it into command text, info strings or a file name
// without checking it first.
int32_t Com_UnescapeBytes(char* output, int32_t size, const char* input);

// ---- Random bytes and bits ----------------------------------------------------------

// Fills n bytes from the system's random source; when that fails, prints
// "Com_RandomBytes: using weak randomization" and takes each byte from rand().
void Com_RandomBytes(void* buffer, int32_t n);
// For bit >= 0: bytes[bit / 8] & (1 << bit % 8) when bit / 8 < size, else 0.
// For a negative bit: 1 when any of the size bytes is non-zero, else 0.
int32_t Com_TestBitInArray(const uint8_t* bytes, int32_t size, int32_t bit);
