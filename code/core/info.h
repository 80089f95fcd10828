// Info strings: "\key\value" pair texts in a normal (1024-byte) or big (8192-byte)
// buffer, read, set and removed in place.
// May call: the error routine and printing (common.h) and the string helpers.
#pragma once

#include <cstdint>

inline constexpr int32_t MAX_STRING_CHARS = 1024;
inline constexpr int32_t BIG_INFO_STRING = 8192;

// Value of the first key equal to `key` ignoring ASCII case; "" when there is none or
// an argument is null. The result lives in one of two static buffers used in turn.
// Info text over 8191 characters: drop error.
const char* Info_ValueForKey(const char* info, const char* key);
// Reads the pair at *cursor into key and value (each cut to its size minus one) and
// leaves *cursor at the backslash behind the value, or at the end of the text.
void Info_ReadPair(const char** cursor, char* key, int32_t keySize, char* value,
                   int32_t valueSize);
// Removes every pair whose key equals `key` ignoring ASCII case, as lookup matches it.
// Text over 1023 (Big: 8191) characters: drop error. A key holding '\\' is ignored.
void Info_RemoveKey(char* info, const char* key);
void Info_RemoveKey_Big(char* info, const char* key);
// The removal itself, without the size check.
void Info_StripKey(char* info, const char* key);
void Info_StripKeyBig(char* info, const char* key);
// Replaces the key's pair by a new one in front of the text (1024-byte buffer); an
// empty value only removes it. Keys and values holding '\\', ';' or '"' are refused
// with a warning; no room: a message, and the key is then missing.
void Info_SetValueForKey(char* info, const char* key, const char* value);
// The same for an 8192-byte buffer, but the pair is appended and an empty value is
// kept; no room: a message and the string keeps no pair of the key.
void Info_SetValueForKeyLarge(char* info, const char* key, const char* value);
// True when the text holds neither '"' nor ';'.
bool Info_CheckString(const char* text);
