// Console printing: the formatted text goes to the capture buffer while one is
// active, otherwise to the system print (log ring and text console) and, with
// `logfile` set, to "kconsole.log" in the home game directory. A text that starts
// with a carriage return and holds no line end is a progress line: a terminal
// redraws it in place, everything else gets it as a whole line at most once a second.
// May call: the string helpers, the cvar store, the log ring, the core's file calls
// (file_calls.h) and the platform's console write (common.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/file_calls.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/kstring.h"
#include "cvar_internal.h"

namespace {

constexpr int32_t PRINT_TEXT_SIZE = 4096;
constexpr int32_t INFO_KEY_COLUMNS = 20;
constexpr const char* LOG_FILE_NAME = "kconsole.log";
constexpr int32_t PROGRESS_LINE_MSEC = 1000;
constexpr int32_t PROGRESS_TEXT_SIZE = 128;

struct printState_t {
  char* captureBuffer;
  int32_t captureSize;
  comCaptureFlush_t captureFlush;
  int32_t logFile;
  // Read on every print: found once rather than hashed per call.
  const cvar_t* logfileVar;
  const cvar_t* developerVar;
  // Set while the log file is being opened: the line announcing it prints through
  // here again and must not start a second open.
  bool logOpening;
  // Progress lines: whether the last print was one, whether the terminal showed it
  // in place, when the last whole line of it went out, and the newest one held back
  // by the once-a-second rule (written before the next ordinary text).
  bool afterProgress;
  bool progressOnTerminal;
  bool progressLineSent;
  int32_t progressLineTime;
  char heldProgress[PROGRESS_TEXT_SIZE];
  comConsoleTextHook_t consoleText;
};

printState_t print;

// The cached cvar, or the one of that name found afresh: an "unset" or a cvar
// restart can hand the slot to another cvar, so the name is checked.
const cvar_t* cachedCvar(const cvar_t*& cache, const char* name) {
  if (!cache || !cache->name || K_CompareNoCase(cache->name, name) != 0) {
    cache = cvarFind(name);
  }
  return cache;
}

int32_t cvarInteger(const cvar_t*& cache, const char* name) {
  const cvar_t* v = cachedCvar(cache, name);
  return v ? v->intValue : 0;
}

void openLogFile() {
  print.logOpening = true;
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  print.logFile = Com_FileCalls().openWrite(LOG_FILE_NAME);
  if (print.logFile != 0) {
    Com_PrintMessage("logfile opened on %s\n", local ? std::asctime(local) : "");
    if (cvarInteger(print.logfileVar, "logfile") > 1) {
      Com_FileCalls().unbuffer(print.logFile);
    }
  } else {
    Com_PrintMessage("Opening kconsole.log failed!\n");
    Cvar_AssignString("logfile", "0");
  }
  print.logOpening = false;
}

void writeToLogFile(const char* text) {
  // Until the file system installs its calls every open fails, so nothing is tried
  // before it can succeed.
  if (cvarInteger(print.logfileVar, "logfile") == 0 || !Com_FileCallsInstalled()) {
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
  Com_FileCalls().write(safe, static_cast<int32_t>(std::strlen(safe)), print.logFile);
}

void capture(const char* text) {
  if (std::strlen(text) + std::strlen(print.captureBuffer) > static_cast<size_t>(print.captureSize - 1)) {
    print.captureFlush(print.captureBuffer);
    print.captureBuffer[0] = '\0';
  }
  K_strcat(print.captureBuffer, print.captureSize, text);
}

// A whole progress line for everything that keeps lines (the capture, the log ring,
// the log file, and a console that is no terminal).
void deliverProgressLine(const char* progress) {
  char line[PROGRESS_TEXT_SIZE + 1];
  std::snprintf(line, sizeof(line), "%s\n", progress);
  print.progressLineTime = Com_ElapsedMsec();
  print.progressLineSent = true;
  print.heldProgress[0] = '\0';
  if (print.captureBuffer) {
    capture(line);
    return;
  }
  if (print.consoleText) {
    print.consoleText(line);
  }
  Sys_LogRingWrite(line);
  if (!print.progressOnTerminal) {
    Com_Platform().consoleWrite(line);
  }
  writeToLogFile(line);
}

void deliverProgress(const char* progress) {
  print.progressOnTerminal = !print.captureBuffer && Com_Platform().consoleProgress(progress);
  const bool lineDue =
      !print.afterProgress || !print.progressLineSent || Com_ElapsedMsec() - print.progressLineTime >= PROGRESS_LINE_MSEC;
  print.afterProgress = true;
  if (lineDue) {
    deliverProgressLine(progress);
  } else {
    K_strncpyz(print.heldProgress, progress, sizeof(print.heldProgress));
  }
}

void deliver(const char* text) {
  if (text[0] == '\r' && !std::strchr(text, '\n')) {
    deliverProgress(text + 1);
    return;
  }
  // After a progress line its text ends that line on a terminal; what keeps lines has
  // ended it already, so a line end the text starts with is not written twice.
  const char* lines = text;
  const bool progressOnTerminal = print.afterProgress && print.progressOnTerminal;
  if (print.afterProgress) {
    print.afterProgress = false;
    if (print.heldProgress[0]) {
      deliverProgressLine(print.heldProgress);
    }
    if (lines[0] == '\n') {
      lines++;
    }
  }
  if (print.captureBuffer) {
    capture(lines);
    return;
  }
  if (print.consoleText) {
    print.consoleText(lines);
  }
  Sys_LogRingWrite(lines);
  if (progressOnTerminal && text[0] != '\n') {
    Com_Platform().consoleWrite("\n");
  }
  Com_Platform().consoleWrite(progressOnTerminal ? text : lines);
  writeToLogFile(lines);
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
  if (cvarInteger(print.developerVar, "developer") == 0) {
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
  char* const buffer = print.captureBuffer;
  const comCaptureFlush_t flush = print.captureFlush;
  // Cleared first, so what the callback prints reaches the consoles.
  print.captureBuffer = nullptr;
  print.captureSize = 0;
  print.captureFlush = nullptr;
  if (flush && buffer) {
    flush(buffer);
  }
}

void Com_CloseLogFile() {
  if (print.logFile != 0) {
    // With the file system gone its handles are too; the null calls close nothing.
    Com_FileCalls().close(print.logFile);
    print.logFile = 0;
  }
}

int32_t Com_LogFileHandle() { return print.logFile; }
void Com_SetConsoleTextHook(comConsoleTextHook_t hook) { print.consoleText = hook; }

void Sys_WriteConsole(const char* text) {
  Sys_LogRingWrite(text);
  Com_Platform().consoleWrite(text);
}

void Sys_SanitizeConsoleText(char* text) {
  if (!text) {
    return;
  }
  for (; *text; ++text) {
    *text = Sys_ConsoleSafeChar(*text);
  }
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
