// Console printing: the formatted text goes to the capture buffer while one is
// active, otherwise to the system print (log ring and text console) and, with
// `logfile` set, to "kconsole.log" in the home game directory.
// May call: the string helpers, the cvar store, the log ring and the file system's
// write calls.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "files/files.h"
#include "system/system.h"

namespace {

constexpr int32_t PRINT_TEXT_SIZE = 4096;
constexpr int32_t INFO_KEY_COLUMNS = 20;
constexpr const char* LOG_FILE_NAME = "kconsole.log";

struct printState_t {
  char* captureBuffer;
  int32_t captureSize;
  comCaptureFlush_t captureFlush;
  fsHandle_t logFile;
  // Set while the log file is being opened: the line announcing it prints through
  // here again and must not start a second open.
  bool logOpening;
};

printState_t print;

void openLogFile() {
  print.logOpening = true;
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  print.logFile = FS_FOpenFileWrite(LOG_FILE_NAME);
  if (print.logFile != 0) {
    Com_PrintMessage("logfile opened on %s\n", local ? std::asctime(local) : "");
    if (Cvar_ReadInteger("logfile") > 1) {
      FS_DisableBuffering(print.logFile);
    }
  } else {
    Com_PrintMessage("Opening kconsole.log failed!\n");
    Cvar_AssignString("logfile", "0");
  }
  print.logOpening = false;
}

void writeToLogFile(const char* text) {
  if (Cvar_ReadInteger("logfile") == 0 || !FS_IsReady()) {
    return;
  }
  if (print.logFile == 0 && !print.logOpening) {
    openLogFile();
  }
  if (print.logFile == 0) {
    return;
  }
  // The log is read in terminals too: control bytes are shown as '?' there as well.
  char safe[PRINT_TEXT_SIZE];
  K_strncpyz(safe, text, sizeof(safe));
  Sys_SanitizeConsoleText(safe);
  FS_Write(safe, static_cast<int32_t>(std::strlen(safe)), print.logFile);
}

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
  writeToLogFile(text);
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

void Com_CloseLogFile() {
  if (print.logFile != 0) {
    if (FS_IsReady()) {
      FS_CloseHandle(print.logFile);
    }
    print.logFile = 0;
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
