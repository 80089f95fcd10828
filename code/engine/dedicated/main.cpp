// The dedicated server program's entry: version switch, joined command line, text
// console, the core's start-up and then the frame loop for ever.
// May call: the system layer, the program entry's helpers, the engine's client entries,
// the core's start-up and frame loop, and the network start-up.
#include "engine/client_services.h"
#include "engine/engine.h"
#include "net/udp_socket.h"
#include "system/program_entry.h"
#include "system/system.h"

int main(int argc, char** argv) {
  // Lives for the whole run: the start-up lines point into it.
  static char commandLine[MAX_COMMAND_LINE];
  commandLine[0] = '\0';
  // Said first: the version text, the text console and the shared start-up differ by it.
  Sys_SetProgramKind(SYS_PROGRAM_DEDICATED);
  // No client, key bindings, input or sound here: the null entries are this program's own.
  Com_SetClientEntries(nullptr);
  Sys_EarlyStartHook(argc, argv);
  Sys_PlatformStartup();
  // The millisecond clock counts from program start.
  Sys_ElapsedMsec();

  Sys_HandleVersionArg(argc, argv);
  Sys_StoreProgramDir(Sys_PathDirectory(argv[0]));
  Sys_StoreInstallDir("");
  Sys_JoinArguments(argc, argv, commandLine, MAX_COMMAND_LINE);

  Sys_ConsoleStartup();
  Sys_InstallStopSignals();
  Com_Startup(commandLine);
  NET_InitNetworking();

  for (;;) {
    Com_RunFrame();
  }
}
