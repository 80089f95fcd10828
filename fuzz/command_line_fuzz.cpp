// Fuzzes what outside programs hand the program entry: the arguments, joined into the
// command line, and a link after "--uri". The joined line always ends inside its
// buffer; an accepted link is "connect " and nothing but host characters.
// Input: arguments separated by 0 bytes; the first one is also parsed as a link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "core/common.h"
#include "system/program_entry.h"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

char captured[4096];
void discardCapture(char*) {}

bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr(":-.[]", c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The printed messages are of no interest here.
  Com_BeginCapture(captured, sizeof(captured), discardCapture);

  std::vector<std::string> arguments(1, "corvane_server");
  arguments.emplace_back();
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }

  char commandLine[MAX_COMMAND_LINE + 1];
  commandLine[MAX_COMMAND_LINE] = 'x';
  Sys_JoinArguments(static_cast<int>(argv.size()), argv.data(), commandLine, MAX_COMMAND_LINE);
  check(commandLine[MAX_COMMAND_LINE] == 'x');
  check(std::strlen(commandLine) < static_cast<size_t>(MAX_COMMAND_LINE));

  if (char* command = Sys_ParseProtocolUri(arguments[1].c_str())) {
    check(std::strncmp(command, "connect ", 8) == 0);
    check(command[8] != '\0');
    for (const char* c = command + 8; *c; c++) {
      check(isHostCharacter(*c));
    }
    std::free(command);
  }

  Com_EndCapture();
  return 0;
}
