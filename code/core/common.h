// The engine's one error routine and its console printing.
// Drop and disconnect errors unwind to the frame loop's (or start-up's) recovery
// point as a comDrop_t exception; fatal errors end the program with exit code 3.
#pragma once

#include <cstdint>

enum errorKind_t : int32_t {
  ERRKIND_FATAL = 0,
  ERRKIND_DROP = 1,
  ERRKIND_SERVER_DISCONNECT = 2,
  ERRKIND_DISCONNECT = 3,
};

// What a recoverable error throws. The message stays in the error routine's text;
// nothing else travels with the exception, so catching it costs nothing.
struct comDrop_t {
  errorKind_t kind;
};

// Error routine: never returns. Kinds 1..3 throw comDrop_t, kind 0 exits with 3.
[[noreturn]] void Com_RaiseError(errorKind_t kind, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The text of the error being handled or last handled (empty before the first).
const char* Com_LastErrorText();

// Printing: every line the engine prints goes through here.
void Com_PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints only while the cvar "developer" is non-zero.
void Com_PrintDevMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
