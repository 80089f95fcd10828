// Text helpers every subsystem uses: bounded copies that always terminate,
// printf into bounded and rotating buffers, ASCII case-folding compares, colour
// codes, and '/'-separated path and extension handling.
// Calls only the C run-time library and the error routine (core/common.h).
#pragma once

#include <cstdint>

// ---- Bounded copying and formatting ----------------------------------------

// Copies at most destSize-1 characters of src, zero-fills the rest of those
// destSize-1 bytes and always terminates at dest[destSize-1].
// Fatal: null dest, null src, destSize < 1 (checked in that order).
void K_strncpyz(char* dest, const char* src, int32_t destSize);

// Appends src to the text in dest without writing past destSize bytes (cut to
// fit). Fatal when dest already holds destSize or more characters, and on the
// errors of K_strncpyz.
void K_strcat(char* dest, int32_t destSize, const char* src);

// vsnprintf into dest (size bytes, always terminated when size >= 1). A cut
// result only prints a warning. Returns the full length the text would have had.
int32_t Com_sprintf(char* dest, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Formats into the next of two alternating 32000-byte static buffers (cut
// silently at 31999 characters). The result stays valid until the second call
// after this one; callers copy what they keep.
char* K_FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a form of text that fits 63 characters into out (64 bytes): a longer
// text becomes its first 28 characters, " ... " and its last 29.
void K_ShortenText(char* out, const char* text);

// ---- Comparing, searching and case (ASCII folding, bytes unsigned) ---------

// Whole texts ignoring case (at most 99999 characters): -1, 0 or 1.
// Either text null gives -1.
int32_t K_CompareNoCase(const char* a, const char* b);
// At most n characters ignoring case: -1, 0 or 1. Both null give 0, only a
// null gives -1, only b null gives 1.
int32_t K_CompareNoCaseN(const char* a, const char* b, int32_t n);
// At most n characters, case-sensitive: -1, 0 or 1; nulls as K_CompareNoCaseN.
int32_t K_CompareN(const char* a, const char* b, int32_t n);

// Change the ASCII letters of text in place; return text (null stays null).
char* K_ToLower(char* text);
char* K_ToUpper(char* text);

// First position of needle in haystack ignoring case, or null. An empty
// needle gives haystack; a null argument gives null.
const char* K_FindNoCase(const char* haystack, const char* needle);

// How many times c occurs in text (0 for null).
int32_t K_CountOccurrences(const char* text, char c);

// ---- Character classes ("C" locale: bytes 128..255 are in no class) --------

constexpr bool K_IsPrintableAscii(int32_t c) { return c >= 32 && c <= 126; }
constexpr bool K_IsLowerLetter(int32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool K_IsUpperLetter(int32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool K_IsAsciiLetter(int32_t c) { return K_IsLowerLetter(c) || K_IsUpperLetter(c); }

// ---- Colour codes: '^' followed by an ASCII letter or digit ----------------

// True when text starts with a colour escape (null, or a final '^': false).
bool K_IsColorEscape(const char* text);
// Length without colour escapes (a final lone '^' counts); 0 for null.
int32_t K_VisibleLength(const char* text);
// In place: removes colour escapes and every character outside 32..126
// (a '^' not followed by a letter or digit stays). Returns text.
char* K_StripColors(char* text);

// ---- Numbers and skipping --------------------------------------------------

// Not empty and read whole by strtod (leading blanks, sign and exponent
// accepted; any trailing character, a blank too, makes it non-numeric).
bool K_IsNumeric(const char* text);
// The value survives conversion to a 32-bit integer (toward zero) and back.
// Values outside the 32-bit range, and NaN, give false.
bool K_HasNoFraction(float value);
// Skips the leading characters of text that are in set; null gives null.
const char* K_SkipCharsIn(const char* text, const char* set);
// Skips n fields, each ended by a run of characters of separators (a run
// counts once), and returns the position after the n-th run. Returns text
// unchanged when it ends before n fields were passed or when n < 1.
const char* K_SkipFields(const char* text, int32_t n, const char* separators);

// ---- Paths and extensions (only '/' separates directories) -----------------

// The part after the last '/', or the whole path.
const char* K_PathTail(const char* path);
// The text after the last '.' when that '.' follows the last '/'; otherwise
// the empty text (a pointer to the name's terminator).
const char* K_FileExtension(const char* name);
// Copies in without its '.' and extension into out (at most outSize-1
// characters). in and out may be the same buffer. Fatal errors as K_strncpyz.
void K_CopyWithoutExtension(const char* in, char* out, int32_t outSize);
// The name ends with ext, ignoring case (false when the name is shorter).
bool K_HasExtension(const char* name, const char* ext);
// Appends ext (with K_strcat) unless the last path part already holds a '.'.
void K_AddDefaultExtension(char* path, int32_t size, const char* ext);
