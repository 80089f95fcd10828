// "botlib.log": the library's optional log file under the home path's game folder,
// written directly through the C run-time library (not the virtual file system)
// and flushed after every write.
// May call: library variables, the host print slot, the core's cvar reader and
// string helpers, and stdio.
#include <cstdarg>
#include <cstdio>

#include "support_internal.h"
#include "core/cvar.h"
#include "core/kstring.h"

namespace {

struct botLogState_t {
  char name[1024];
  FILE* file;
  int32_t lines;  // of BotLog_WriteStamped
};

botLogState_t botLog = {};

// home / game / name, runs of separators reduced to one.
void makeOsPath(char* out, int32_t size, const char* home, const char* game, const char* name) {
  char joined[1024];
  Com_sprintf(joined, sizeof(joined), "%s/%s/%s", home, game, name);
  int32_t length = 0;
  for (const char* c = joined; *c && length < size - 1; c++) {
    if (*c == '/' && length > 0 && out[length - 1] == '/') {
      continue;
    }
    out[length++] = *c;
  }
  out[length] = '\0';
}

}  // namespace

void BotLog_Open(const char* fileName) {
  if (BotVar_RegisterValue("log", "0") == 0) {
    return;
  }
  if (!fileName || !*fileName) {
    botPrint(BOTPRINT_MESSAGE, "openlog <filename>\n");
    return;
  }
  if (botLog.file) {
    botPrint(BOTPRINT_ERROR, "log file %s is already opened\n", botLog.name);
    return;
  }
  char path[1024];
  makeOsPath(path, sizeof(path), Cvar_ReadString("fs_homepath"), Cvar_ReadString("fs_game"), fileName);
  botLog.file = std::fopen(path, "wb");
  if (!botLog.file) {
    botPrint(BOTPRINT_ERROR, "can't open the log file %s\n", fileName);
    return;
  }
  K_strncpyz(botLog.name, fileName, sizeof(botLog.name));
  botLog.lines = 0;
  botPrint(BOTPRINT_MESSAGE, "Opened log %s\n", botLog.name);
}

void BotLog_Close() {
  if (!botLog.file) {
    return;
  }
  if (std::fclose(botLog.file) != 0) {
    botPrint(BOTPRINT_ERROR, "can't close log file %s\n", botLog.name);
  } else {
    botPrint(BOTPRINT_MESSAGE, "Closed log %s\n", botLog.name);
  }
  botLog.file = nullptr;
  botLog.name[0] = '\0';
}

void BotLog_Write(const char* format, ...) {
  if (!botLog.file) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(botLog.file, format, args);
  va_end(args);
  std::fflush(botLog.file);
}

void BotLog_WriteStamped(const char* format, ...) {
  if (!botLog.file) {
    return;
  }
  const int32_t msec = BotLibMilliseconds();
  const int32_t hundredths = msec / 10;
  std::fprintf(botLog.file, "%d   %02d:%02d:%02d:%02d   ", botLog.lines++, hundredths / 360000,
               hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
  va_list args;
  va_start(args, format);
  std::vfprintf(botLog.file, format, args);
  va_end(args);
  std::fputs("\r\n", botLog.file);
  std::fflush(botLog.file);
}

void BotLog_Flush() {
  if (botLog.file) {
    std::fflush(botLog.file);
  }
}

FILE* BotLog_File() { return botLog.file; }
