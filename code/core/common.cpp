// Error routine and printing, in the form the core needs before the console,
// the log file and the recovery points exist: text goes to standard output,
// fatal errors to standard error before the exit.
#include "core/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct commonState_t {
  char lastErrorText[4096];
  bool inErrorHandling;
};

commonState_t com;

}  // namespace

const char* Com_LastErrorText() { return com.lastErrorText; }

void Com_RaiseError(errorKind_t kind, const char* format, ...) {
  if (com.inErrorHandling) {
    std::fprintf(stderr, "recursive error after: %s\n", com.lastErrorText);
    std::exit(3);
  }
  com.inErrorHandling = true;
  va_list args;
  va_start(args, format);
  std::vsnprintf(com.lastErrorText, sizeof(com.lastErrorText), format, args);
  va_end(args);
  if (kind == ERRKIND_DROP) {
    Com_PrintMessage("********************\nERROR: %s\n********************\n", com.lastErrorText);
  }
  if (kind == ERRKIND_FATAL) {
    std::fprintf(stderr, "%s\n", com.lastErrorText);
    std::fflush(stdout);
    std::exit(3);
  }
  com.inErrorHandling = false;
  throw comDrop_t{kind};
}

void Com_PrintMessage(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::fputs(text, stdout);
}

void Com_PrintDevMessage(const char*, ...) {
  // No "developer" cvar exists yet, so developer messages are never shown.
}
