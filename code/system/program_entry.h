// What the program entry of both programs does before the engine starts: the version
// switch, joining the arguments into one command line, and turning a link of the
// engine's URI scheme into a connect command.
// Lives in program_entry.cpp; may call the core's print, string helpers and exit.
#pragma once

#include <cstdint>

// Bytes of the joined command line both programs start with.
inline constexpr int32_t MAX_COMMAND_LINE = 1024;

// Only when argc is exactly 2 and argv[1] is "--version" or "-v": writes
// "Corvane 1.36 client (<build date>)\n" ("... dedicated server ..." in the dedicated
// program) to standard output and ends the program with code 0. Otherwise returns.
void Sys_HandleVersionArg(int argc, char** argv);

// Joins argv[1..argc-1] into commandLine (size bytes, emptied first), each argument
// followed by one blank; one holding a blank is put in double quotes. "--uri" ends
// the joining: the argument after it, when Sys_ParseProtocolUri accepts it, is
// appended as "+connect <host>"; further arguments are ignored. Text beyond the
// buffer is cut.
void Sys_JoinArguments(int argc, char** argv, char* commandLine, int32_t size);

// "kavrin3:" [ "//" ] "connect/" host [ "?" ...] -> "connect <host>" in memory from
// malloc (the caller frees it with free). The host may hold ASCII letters, digits,
// ':', '-', '.', '[' and ']'. Null, after printing why, for anything else.
char* Sys_ParseProtocolUri(const char* uri);
