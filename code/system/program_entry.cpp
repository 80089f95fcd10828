// The program entry's steps before the engine starts, shared by both programs: the
// version switch, the joined command line and the URI link.
// May call: the core's print and string helpers, and the C library.
#include "system/program_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/version.h"
#include "core/common.h"
#include "core/kstring.h"
#include "system/system.h"

namespace {

constexpr const char* URI_SCHEME = "kavrin3:";
constexpr const char* URI_CONNECT = "connect/";
constexpr const char* CONNECT_PREFIX = "connect ";

// Explicit ASCII ranges keep the answer independent of the locale. Accepted text enters the
// command line unquoted, so blanks, quotes, semicolons and plus signs must stay outside this set.
bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
         c == '.' || c == '[' || c == ']';
}

}  // namespace

void Sys_HandleVersionArg(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "--version") != 0 && std::strcmp(argv[1], "-v") != 0)) {
    return;
  }
  // The program kind has to be set before this runs; until then it reads as the client.
  const char* program = Sys_ProgramKind() == SYS_PROGRAM_DEDICATED ? "dedicated server" : "client";
  std::fprintf(stdout, "%s %s (%s)\n", COM_PRODUCT_VERSION, program, Com_BuildDate());
  // Nothing has started yet that an orderly shutdown would have to undo.
  std::fflush(stdout);
  std::exit(0);
}

void Sys_JoinArguments(int argc, char** argv, char* commandLine, int32_t size) {
  // Without room for even the terminator the buffer is left untouched.
  if (size < 1) {
    return;
  }
  commandLine[0] = '\0';
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--uri") == 0) {
      if (i + 1 < argc) {
        if (char* command = Sys_ParseProtocolUri(argv[i + 1])) {
          K_strcat(commandLine, size, "+");
          K_strcat(commandLine, size, command);
          std::free(command);
        }
      }
      // Reached also when the link is absent or refused; what was joined before it stays.
      return;
    }
    if (std::strchr(argument, ' ') != nullptr) {
      K_strcat(commandLine, size, "\"");
      K_strcat(commandLine, size, argument);
      K_strcat(commandLine, size, "\" ");
    } else {
      K_strcat(commandLine, size, argument);
      K_strcat(commandLine, size, " ");
    }
  }
}

char* Sys_ParseProtocolUri(const char* uri) {
  const size_t schemeLength = std::strlen(URI_SCHEME);
  if (std::strncmp(uri, URI_SCHEME, schemeLength) != 0) {
    Com_PrintMessage("Sys_ParseProtocolUri: unsupported protocol.\n");
    return nullptr;
  }
  const char* rest = uri + schemeLength;
  // Only a pair of slashes is skipped. With a single one, "kavrin3:/connect/host" fails the
  // command comparison below.
  if (rest[0] == '/' && rest[1] == '/') {
    rest += 2;
  }
  Com_PrintMessage("Sys_ParseProtocolUri: %s\n", rest);
  const size_t commandLength = std::strlen(URI_CONNECT);
  if (std::strncmp(rest, URI_CONNECT, commandLength) != 0) {
    Com_PrintMessage("Sys_ParseProtocolUri: unsupported command.\n");
    return nullptr;
  }
  rest += commandLength;
  if (rest[0] == '\0' || rest[0] == '?') {
    Com_PrintMessage("Sys_ParseProtocolUri: missing argument.\n");
    return nullptr;
  }
  // Counts the host up to the query: "[::1]:27960?x" gives 11. A slash after the host is refused,
  // not cut off.
  size_t count = 0;
  for (; rest[count] != '\0' && rest[count] != '?'; count++) {
    if (!isHostCharacter(rest[count])) {
      Com_PrintMessage("Sys_ParseProtocolUri: hostname contains unsupported character.\n");
      return nullptr;
    }
  }
  const size_t prefixLength = std::strlen(CONNECT_PREFIX);
  // For that host the block is 8 + 11 + 1 = 20 bytes, the last for the terminator, which neither
  // copy below brings along.
  char* command = static_cast<char*>(std::malloc(prefixLength + count + 1));
  if (command == nullptr) {
    return nullptr;
  }
  std::memcpy(command, CONNECT_PREFIX, prefixLength);
  std::memcpy(command + prefixLength, rest, count);
  command[prefixLength + count] = '\0';
  return command;
}
