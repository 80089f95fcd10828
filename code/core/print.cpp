// Console printing: the formatted text goes to the capture buffer while one is
// active, otherwise to the system print (log ring and text console).
// May call: the string helpers, the cvar store and the log ring.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "system/system.h"

namespace {

constexpr int32_t PRINT_TEXT_SIZE = 4096;
constexpr int32_t INFO_KEY_COLUMNS = 20;

struct printState_t {
  char* captureBuffer;
  int32_t captureSize;
  comCaptureFlush_t captureFlush;
};

printState_t print;

void deliver(const char* text) {
  if (print.captureBuffer) {
    if (std::strlen(text) + std::strlen(print.captureBuffer) > static_cast<size_t>(print.captureSize - 1)) {
      print.captureFlush(print.captureBuffer);
      print.captureBuffer[0] = '\0';
    }
    K_strcat(print.captureBuffer, print.captureSize, text);
    return;
  }
  // The client program appends the text to its console here (Con_AppendText).
  Sys_WriteConsole(text);
  // With `logfile` set, the file system opens "kconsole.log" and the text is
  // written there once the file system exists.
}

}  // namespace

void Com_PrintMessage(const char* format, ...) {
  char text[PRINT_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  deliver(text);
}

void Com_PrintDevMessage(const char* format, ...) {
  if (Cvar_ReadInteger("developer") == 0) {
    return;
  }
  char text[PRINT_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Com_PrintMessage("%s", text);
}

void Com_BeginCapture(char* buffer, int32_t size, comCaptureFlush_t flush) {
  if (!buffer || size <= 0 || !flush) {
    return;
  }
  print.captureBuffer = buffer;
  print.captureSize = size;
  print.captureFlush = flush;
  buffer[0] = '\0';
}

void Com_EndCapture() {
  const printState_t ended = print;
  // Cleared first, so what the callback prints reaches the consoles.
  print = printState_t{};
  if (ended.captureFlush && ended.captureBuffer) {
    ended.captureFlush(ended.captureBuffer);
  }
}

void Sys_WriteConsole(const char* text) {
  Sys_LogRingWrite(text);
  Sys_ConsoleOutput(text);
}

void Info_PrintKeyValues(const char* info) {
  if (!info) {
    return;
  }
  const char* cursor = info;
  if (*cursor == '\\') {
    ++cursor;
  }
  while (*cursor) {
    const char* key = cursor;
    while (*cursor && *cursor != '\\') {
      ++cursor;
    }
    const int keyLength = static_cast<int>(cursor - key);
    const int padding = keyLength < INFO_KEY_COLUMNS ? INFO_KEY_COLUMNS - keyLength : 0;
    Com_PrintMessage("%.*s%*s ", keyLength, key, padding, "");
    if (!*cursor) {
      Com_PrintMessage("MISSING VALUE\n");
      return;
    }
    ++cursor;
    const char* value = cursor;
    while (*cursor && *cursor != '\\') {
      ++cursor;
    }
    Com_PrintMessage("%.*s\n", static_cast<int>(cursor - value), value);
    if (*cursor) {
      ++cursor;
    }
  }
}
