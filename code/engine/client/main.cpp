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
#include "core/common.h"
#include "engine/client/window_calls.h"
#include "engine/client_services.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "net/udp_socket.h"
#include "sound/sound.h"
#include "system/program_entry.h"
#include "system/system.h"

namespace {

// SDL2 2.0.5 is the oldest the window and audio code work with.
constexpr int32_t OLDEST_REFUSED_SDL = 2004;

static_assert(static_cast<int32_t>(INPUT_EVENT_KEY) == SYSEV_KEY && static_cast<int32_t>(INPUT_EVENT_CHAR) == SYSEV_CHAR &&
                  static_cast<int32_t>(INPUT_EVENT_MOUSE) == SYSEV_MOUSE &&
                  static_cast<int32_t>(INPUT_EVENT_JOYSTICK_AXIS) == SYSEV_JOYSTICK_AXIS,
              "the input layer's event kinds are the queue's");

void queueInputEvent(int32_t time, inputEventKind_t kind, int32_t value, int32_t value2) {
  Com_QueueEvent(time, static_cast<eventKind_t>(kind), value, value2, 0, nullptr);
}
void handleMouseMotion(int32_t dx, int32_t dy, int32_t) { CL_HandleMouseMotion(dx, dy); }
void handleJoystickAxis(int32_t axis, int32_t value, int32_t) { CL_JoystickEvent(axis, value); }

// The client's entry points as the engine calls them.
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
  entries.CL_UIConsoleCommand = CL_UIConsoleCommand;
  entries.S_FlushSoundBuffer = S_FlushSoundBuffer;
  entries.CL_HandleMouseMotion = handleMouseMotion;
  entries.CL_JoystickEvent = handleJoystickAxis;
  entries.IN_PumpEvents = IN_PumpEvents;
  entries.IN_Reopen = IN_Reopen;
  entries.CL_HandleKeyInput = CL_HandleKeyInput;
  entries.CL_HandleCharInput = CL_HandleCharInput;
  entries.Key_RegisterCommands = Key_RegisterCommands;
  entries.Key_SaveBindings = Key_SaveBindings;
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
  IN_SetEventSink(queueInputEvent);
  Com_SetConsoleTextHook(Con_AppendText);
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
