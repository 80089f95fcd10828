// The client program's entry: the SDL2 version check, the joined command line (a
// "--uri" link becoming a connect command), the text console, the core's start-up
// with the client's entry points installed, the network start-up and then the frame
// loop for ever.
// May call: the system layer, the program entry's helpers, the engine's client entries,
// the core's start-up and frame loop, the network start-up, the client, and SDL2 for
// its version.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "client/client.h"
#include "engine/client/window_calls.h"
#include "engine/client_services.h"
#include "engine/engine.h"
#include "net/udp_socket.h"
#include "sound/sound.h"
#include "system/program_entry.h"
#include "system/system.h"

namespace {

// SDL2 2.0.5 is the oldest the window and audio code work with.
constexpr int32_t OLDEST_REFUSED_SDL = 2004;

// The client's entry points as the engine calls them. The key bindings, the input
// layer and the user-interface module are not part of this client yet: their slots
// keep the null versions (no bindings, no input events, no menu handles a command
// line) until their code exists.
comClientEntries_t clientEntries() {
  comClientEntries_t entries{};
  entries.CL_InitSubsystem = CL_InitSubsystem;
  entries.CL_AdvanceFrame = CL_AdvanceFrame;
  entries.CL_ShutdownSubsystem = CL_ShutdownSubsystem;
  entries.CL_DisconnectIfRunning = CL_DisconnectIfRunning;
  entries.CL_ReloadClientMedia = CL_ReloadClientMedia;
  entries.CL_EnsureSubsystemsStarted = CL_EnsureSubsystemsStarted;
  entries.CL_PrepareLocalMap = CL_PrepareLocalMap;
  entries.CL_ReleaseSubsystems = CL_ReleaseSubsystems;
  entries.CL_HandlePacket = CL_HandlePacket;
  entries.CL_ForwardUnknownCommand = CL_ForwardUnknownCommand;
  entries.CL_CGameConsoleCommand = CL_CGameConsoleCommand;
  entries.S_FlushSoundBuffer = S_FlushSoundBuffer;
  return entries;
}

void checkSdlVersion() {
  SDL_version linked;
  SDL_GetVersion(&linked);
  const int32_t version = linked.major * 1000 + linked.minor * 100 + linked.patch;
  if (version > OLDEST_REFUSED_SDL) {
    return;
  }
  char text[512];
  std::snprintf(text, sizeof(text),
                "SDL version 2.0.5 or greater is required, but only version %d.%d.%d was found. A newer "
                "copy comes with the operating system's SDL2 package.",
                linked.major, linked.minor, linked.patch);
  Sys_MessageBox(0, text, "SDL Library Too Old");
  Sys_PlatformShutdown();
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Lives for the whole run: the start-up lines point into it.
  static char commandLine[MAX_COMMAND_LINE];
  commandLine[0] = '\0';
  Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  const comClientEntries_t entries = clientEntries();
  Com_SetClientEntries(&entries);
  ClientProgram_InstallWindowCalls();
  Sys_EarlyStartHook(argc, argv);
  checkSdlVersion();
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
