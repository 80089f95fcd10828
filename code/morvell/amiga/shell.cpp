// The platform shell as far as the settings store uses it: "setenv NAME VALUE" and
// "unsetenv NAME" become setenv(3) and unsetenv(3) on this process's environment.
// May call: the C library only.
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvell/amiga/dos.h"

namespace amiga {
namespace {

constexpr int32_t SHELL_FAIL = 20;     // the shell could not run the line
constexpr int32_t COMMAND_ERROR = 10;  // the command ran and refused its arguments

// Splits off the next blank-separated word; false at the end of the line.
bool nextWord(const char*& cursor, std::string& word) {
  while (*cursor == ' ' || *cursor == '\t') ++cursor;
  if (*cursor == '\0') return false;
  const char* start = cursor;
  while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t') ++cursor;
  word.assign(start, cursor);
  return true;
}

}  // namespace

int32_t SystemTags(const char* commandLine) {
  ShellLog().emplace_back(commandLine);
  if (DosFaults().failShell) return SHELL_FAIL;
  const char* cursor = commandLine;
  std::string command, name, value;
  if (!nextWord(cursor, command) || !nextWord(cursor, name)) return COMMAND_ERROR;
  if (command == "setenv") {
    // The rest of the line is the value, as the shell's own command takes it.
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    value = cursor;
    return setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : COMMAND_ERROR;
  }
  if (command == "unsetenv") return unsetenv(name.c_str()) == 0 ? 0 : COMMAND_ERROR;
  return COMMAND_ERROR;
}

}  // namespace amiga
