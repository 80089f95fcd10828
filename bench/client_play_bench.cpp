// The whole client program in this process, as `corvane` runs it: the engine's
// start-up and frame loop with the client's entry points, the renderer on llvmpipe
// through SDL's offscreen driver at 640x480, SDL's dummy audio driver under the
// software mixer, the sample game's modules, and a listen server on brinefold with 8
// bots. Every frame is split by the time spent in:
//   front    the renderer's table slots other than RE_FinishFrame (scene building,
//            culling, sorting, 2D queueing)
//   back     RE_FinishFrame (the command queue run against GL, and the swap): the
//            GL driver's share
//   cgame    the client-game module's view call, less the renderer time inside it
//   sound    the sound update with its mixing
//   client   every client entry (its frame, its packets, its input), less the back end:
//            the client's own CPU, the figure meant to stay under 2 ms
//   server   the rest of the engine's frame that is not waiting: the listen server with
//            its bots, the event loop
// Each is reported per frame as median (min, max) over the run, the whole frame beside
// them as the anchor. BM_TimedemoOfRecordedDemo records a demo of the listen session
// (its unthrottled live frame rate is the anchor), then plays it back with
// "timedemo 1" and reports the frames per second, with the same split of its frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "engine/client/window_calls.h"
#include "engine/client_services.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "net/udp_socket.h"
#include "sound/sound.h"
#include "system/program_entry.h"
#include "system/system.h"

#ifndef CORVANE_GAME_DIR
#error "the build passes the sample game's base path"
#endif

namespace {

using steadyClock = std::chrono::steady_clock;

double secondsSince(steadyClock::time_point start) {
  return std::chrono::duration<double>(steadyClock::now() - start).count();
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The seconds of the frame in progress, by part.
struct frameClock_t {
  double front;
  double back;
  double cgame;
  double sound;
  double client;
  double wait;
  // Outermost calls only: a renderer slot the module reaches is not counted twice,
  // nor a client entry reached from inside another.
  int32_t rendererDepth;
  int32_t clientDepth;
  steadyClock::time_point cgameStart;
  double rendererAtCgameStart;
  steadyClock::time_point soundStart;
};
frameClock_t frameClock;

// One frame's figures in microseconds.
struct frameSample_t {
  double frame;
  double client;
  double front;
  double cgame;
  double sound;
  double back;
  double server;
  double wait;
};

refApi_t originalRenderer;

template <auto Slot, bool BackEnd>
struct timedRenderer;
template <typename R, typename... Args, R (*refApi_t::*Slot)(Args...), bool BackEnd>
struct timedRenderer<Slot, BackEnd> {
  static R call(Args... args) {
    const bool outermost = frameClock.rendererDepth++ == 0;
    const steadyClock::time_point start = steadyClock::now();
    struct leave_t {
      bool outermost;
      steadyClock::time_point start;
      ~leave_t() {
        frameClock.rendererDepth--;
        if (outermost) {
          const double seconds = secondsSince(start);
          if constexpr (BackEnd) {
            frameClock.back += seconds;
          } else {
            frameClock.front += seconds;
          }
        }
      }
    } leave{outermost, start};
    return (originalRenderer.*Slot)(args...);
  }
};

#define CORVANE_TIMED_RENDERER(slot) timed.slot = &timedRenderer<&refApi_t::slot, false>::call

// The client's renderer table with every slot a frame reaches timed.
void timeRendererSlots() {
  originalRenderer = clRenderer();
  refApi_t timed = originalRenderer;
  CORVANE_TIMED_RENDERER(RE_RegisterModel);
  CORVANE_TIMED_RENDERER(RE_RegisterSkin);
  CORVANE_TIMED_RENDERER(RE_RegisterShaderMipped);
  CORVANE_TIMED_RENDERER(RE_RegisterShaderUnmipped);
  CORVANE_TIMED_RENDERER(RE_ResetScene);
  CORVANE_TIMED_RENDERER(RE_AddRefEntityToScene);
  CORVANE_TIMED_RENDERER(RE_AddPolyToScene);
  CORVANE_TIMED_RENDERER(R_SampleLightAtPoint);
  CORVANE_TIMED_RENDERER(RE_AddDynamicLight);
  CORVANE_TIMED_RENDERER(RE_AddAdditiveDynamicLight);
  CORVANE_TIMED_RENDERER(RE_RenderScene);
  CORVANE_TIMED_RENDERER(RE_SetDrawColor);
  CORVANE_TIMED_RENDERER(RE_DrawStretchedPic);
  CORVANE_TIMED_RENDERER(Draw_StretchRaw);
  CORVANE_TIMED_RENDERER(RE_PushCinematicFrame);
  CORVANE_TIMED_RENDERER(RE_BeginFrame);
  timed.RE_FinishFrame = &timedRenderer<&refApi_t::RE_FinishFrame, true>::call;
  CORVANE_TIMED_RENDERER(R_ProjectMarkFragments);
  CORVANE_TIMED_RENDERER(R_InterpolateTag);
  CORVANE_TIMED_RENDERER(R_GetModelBounds);
  CORVANE_TIMED_RENDERER(R_InSameVis);
  clRenderer() = timed;
}

void probeFramePart(clFramePart_t part, int32_t entering) {
  frameClock_t& c = frameClock;
  if (part == CL_FRAME_PART_CGAME_VIEW) {
    if (entering != 0) {
      c.cgameStart = steadyClock::now();
      c.rendererAtCgameStart = c.front + c.back;
    } else {
      c.cgame += secondsSince(c.cgameStart) - (c.front + c.back - c.rendererAtCgameStart);
    }
  } else if (part == CL_FRAME_PART_SOUND) {
    if (entering != 0) {
      c.soundStart = steadyClock::now();
    } else {
      c.sound += secondsSince(c.soundStart);
    }
  }
}

// A client entry with its time added to the client's.
template <typename... Args>
struct timedEntry {
  template <void (*Entry)(Args...)>
  static void call(Args... args) {
    const bool outermost = frameClock.clientDepth++ == 0;
    const steadyClock::time_point start = steadyClock::now();
    struct leave_t {
      bool outermost;
      steadyClock::time_point start;
      ~leave_t() {
        frameClock.clientDepth--;
        if (outermost) {
          frameClock.client += secondsSince(start);
        }
      }
    } leave{outermost, start};
    Entry(args...);
  }
};

void queueInputEvent(int32_t time, inputEventKind_t kind, int32_t value, int32_t value2) {
  Com_QueueEvent(time, static_cast<eventKind_t>(kind), value, value2, 0, nullptr);
}
void handleMouseMotion(int32_t dx, int32_t dy, int32_t) { CL_HandleMouseMotion(dx, dy); }
void handleJoystickAxis(int32_t axis, int32_t value, int32_t) { CL_JoystickEvent(axis, value); }

// The program's entry table, with the frame, packet and input entries timed.
comClientEntries_t clientEntries() {
  comClientEntries_t entries{};
  entries.CL_InitSubsystem = CL_InitSubsystem;
  entries.CL_AdvanceFrame = timedEntry<int32_t>::call<CL_AdvanceFrame>;
  entries.CL_ShutdownSubsystem = CL_ShutdownSubsystem;
  entries.CL_DisconnectIfRunning = CL_DisconnectIfRunning;
  entries.CL_ReloadClientMedia = CL_ReloadClientMedia;
  entries.CL_EnsureSubsystemsStarted = CL_EnsureSubsystemsStarted;
  entries.CL_PrepareLocalMap = CL_PrepareLocalMap;
  entries.CL_ReleaseSubsystems = CL_ReleaseSubsystems;
  entries.CL_HandlePacket = timedEntry<const netAddress_t*, msg_t*>::call<CL_HandlePacket>;
  entries.CL_ForwardUnknownCommand = CL_ForwardUnknownCommand;
  entries.CL_CGameConsoleCommand = CL_CGameConsoleCommand;
  entries.CL_UIConsoleCommand = CL_UIConsoleCommand;
  entries.S_FlushSoundBuffer = S_FlushSoundBuffer;
  entries.CL_HandleMouseMotion = handleMouseMotion;
  entries.CL_JoystickEvent = handleJoystickAxis;
  entries.IN_PumpEvents = timedEntry<>::call<IN_PumpEvents>;
  entries.IN_Reopen = IN_Reopen;
  entries.CL_HandleKeyInput = CL_HandleKeyInput;
  entries.CL_HandleCharInput = CL_HandleCharInput;
  entries.Key_RegisterCommands = Key_RegisterCommands;
  entries.Key_SaveBindings = Key_SaveBindings;
  return entries;
}

// The frame's waits for packets and for the frame's end, which are not CPU.
void timedSleep(int64_t usec) {
  const steadyClock::time_point start = steadyClock::now();
  if (usec < 0) {
    Sys_SleepMsec(-1);
  } else {
    NET_WaitForPacketsUsec(usec);
  }
  frameClock.wait += secondsSince(start);
}

// What the engine prints, kept for the bench to read (the last 64 KB).
std::string printed;
int32_t playersEntered = 0;
void keepPrinted(const char* text) {
  Con_AppendText(text);
  for (const char* at = std::strstr(text, "entered the arena"); at != nullptr;
       at = std::strstr(at + 1, "entered the arena")) {
    playersEntered++;
  }
  printed += text;
  if (printed.size() > 65536) {
    printed.erase(0, printed.size() - 32768);
  }
}

frameSample_t runOneFrame() {
  frameClock_t& c = frameClock;
  c.front = c.back = c.cgame = c.sound = c.client = c.wait = 0;
  const steadyClock::time_point start = steadyClock::now();
  Com_RunFrame();
  const double frame = secondsSince(start);
  frameSample_t s{};
  s.frame = frame * 1e6;
  s.back = c.back * 1e6;
  s.front = c.front * 1e6;
  s.cgame = c.cgame * 1e6;
  s.sound = c.sound * 1e6;
  s.client = (c.client - c.back) * 1e6;
  s.wait = c.wait * 1e6;
  s.server = (frame - c.client - c.wait) * 1e6;
  return s;
}

// Runs frames until `done` or `seconds` of real time passed; false on the time limit.
template <typename Done>
bool runUntil(Done done, double seconds) {
  const steadyClock::time_point start = steadyClock::now();
  while (!done()) {
    if (secondsSince(start) > seconds) {
      return false;
    }
    runOneFrame();
  }
  return true;
}

struct spread_t {
  double median;
  double min;
  double max;
};

spread_t spreadOf(std::vector<double> values) {
  if (values.empty()) {
    return {0, 0, 0};
  }
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// Prints the table of a run's frames and puts the medians into the counters.
void reportFrames(benchmark::State& state, const char* title, const std::vector<frameSample_t>& samples) {
  struct column_t {
    const char* name;
    double frameSample_t::*field;
  };
  static constexpr column_t columns[] = {
      {"frame", &frameSample_t::frame},   {"client", &frameSample_t::client}, {"front", &frameSample_t::front},
      {"cgame", &frameSample_t::cgame},   {"sound", &frameSample_t::sound},   {"back", &frameSample_t::back},
      {"server", &frameSample_t::server}, {"wait", &frameSample_t::wait},
  };
  std::printf("%s, %dx%d, %zu frames, us per frame: median (min, max)\n", title, clHost().videoConfig.displayWidth,
              clHost().videoConfig.displayHeight, samples.size());
  for (const column_t& column : columns) {
    std::vector<double> values;
    values.reserve(samples.size());
    for (const frameSample_t& s : samples) values.push_back(s.*column.field);
    const spread_t spread = spreadOf(std::move(values));
    std::printf("  %-7s %9.1f (%8.1f, %9.1f)\n", column.name, spread.median, spread.min, spread.max);
    state.counters[std::string(column.name) + "_us"] = spread.median;
  }
  std::fflush(stdout);
}

constexpr int32_t kBots = 8;
bool sessionUp = false;

// The program's start-up with the listen server on brinefold and its bots; the
// client active and the bots in the game before it returns.
void startSession() {
  if (sessionUp) {
    return;
  }
  sessionUp = true;
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  const std::string home = std::filesystem::temp_directory_path().string() + "/corvane_client_play_bench";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home + "/basek3");
  // Lives for the whole run: the start-up lines point into it.
  static char commandLine[MAX_COMMAND_LINE];
  const int32_t port = 27970 + static_cast<int32_t>(std::time(nullptr) % 2000);
  std::snprintf(commandLine, sizeof(commandLine),
                "+set fs_basepath %s +set fs_homepath %s +set dedicated 0 +set net_ip 127.0.0.1 "
                "+set net_port %d +set s_useOpenAL 0 +set r_mode 3 +set r_fullscreen 0 +set r_swapInterval 0 "
                "+set com_maxfps 0 +set com_introPlayed 1 +set sv_pure 0 +set sv_maxclients 16 +set name Wren +map brinefold",
                CORVANE_GAME_DIR, home.c_str(), port);
  // Room for the kept text up front: no growth while frames are timed.
  printed.reserve(2 * 65536);
  Sys_SetProgramKind(SYS_PROGRAM_CLIENT);
  static const comClientEntries_t entries = clientEntries();
  Com_SetClientEntries(&entries);
  IN_SetEventSink(queueInputEvent);
  Com_SetConsoleTextHook(keepPrinted);
  ClientProgram_InstallWindowCalls();
  Sys_PlatformStartup();
  Sys_ElapsedMsec();
  Sys_StoreProgramDir(".");
  Sys_StoreInstallDir("");
  Com_Startup(commandLine);
  NET_InitNetworking();
  Com_SetSleep(timedSleep);
  CL_SetFrameProbe(probeFramePart);
  if (!runUntil([] { return clLink().state == CONN_ACTIVE; }, 120)) {
    std::fprintf(stderr, "the client did not go active:\n%s\n", printed.c_str());
    std::exit(1);
  }
  const int32_t before = playersEntered;
  static const char* const characters[] = {"veska", "corrow", "pell", "default"};
  for (int32_t i = 0; i < kBots; i++) {
    char line[64];
    std::snprintf(line, sizeof(line), "addbot %s %d\n", characters[i % 4], 1 + i % 5);
    Cbuf_ExecuteText(EXEC_AT_END, line);
  }
  if (!runUntil([before] { return playersEntered - before >= kBots; }, 120)) {
    std::fprintf(stderr, "the bots did not enter:\n%s\n", printed.c_str());
    std::exit(1);
  }
  // A few seconds for the bots to spread out and the scene to fill.
  const steadyClock::time_point settle = steadyClock::now();
  runUntil([settle] { return secondsSince(settle) > 3; }, 10);
  timeRendererSlots();
}

void BM_ClientFrameOnListenServer(benchmark::State& state) {
  startSession();
  std::vector<frameSample_t> samples;
  samples.reserve(static_cast<size_t>(state.max_iterations));
  const double cpuStart = threadCpuSeconds();
  const steadyClock::time_point start = steadyClock::now();
  for (auto _ : state) {
    samples.push_back(runOneFrame());
  }
  const double wall = secondsSince(start);
  reportFrames(state, "listen server, 8 bots", samples);
  state.counters["fps"] = wall > 0 ? static_cast<double>(samples.size()) / wall : 0;
  state.counters["main_thread_core_share"] = wall > 0 ? (threadCpuSeconds() - cpuStart) / wall : 0;
}
BENCHMARK(BM_ClientFrameOnListenServer)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TimedemoOfRecordedDemo(benchmark::State& state) {
  startSession();
  // The recording: live play at the unthrottled rate, the anchor.
  Cbuf_ExecuteText(EXEC_AT_END, "record corvane_bench\n");
  runOneFrame();
  int64_t liveFrames = 0;
  const steadyClock::time_point liveStart = steadyClock::now();
  runUntil(
      [&] {
        liveFrames++;
        return secondsSince(liveStart) > 20;
      },
      30);
  const double liveFps = static_cast<double>(liveFrames) / secondsSince(liveStart);
  Cbuf_ExecuteText(EXEC_AT_END, "stoprecord\n");
  runOneFrame();
  // Leaving the listen server stops it; "timedemo" may be set once it is gone.
  Cbuf_ExecuteText(EXEC_AT_END, "disconnect\n");
  runUntil([] { return clLink().state == CONN_DISCONNECTED && Cvar_ReadInteger("sv_running") == 0; }, 30);
  Cbuf_ExecuteText(EXEC_AT_END, "set timedemo 1\n");
  runOneFrame();
  std::vector<frameSample_t> samples;
  samples.reserve(4096);
  double seconds = 0;
  for (auto _ : state) {
    printed.clear();
    Cbuf_ExecuteText(EXEC_AT_END, "demo corvane_bench\n");
    if (!runUntil([] { return clLink().demoPlaying != 0; }, 30)) {
      state.SkipWithError("the demo did not start");
      std::fprintf(stderr, "%s\n", printed.c_str());
      return;
    }
    const steadyClock::time_point start = steadyClock::now();
    while (clLink().demoPlaying != 0 && samples.size() < 100000) {
      const frameSample_t sample = runOneFrame();
      if (samples.size() < samples.capacity()) {
        samples.push_back(sample);
      }
    }
    seconds = secondsSince(start);
  }
  reportFrames(state, "timedemo", samples);
  // The engine's own line counts from the demo's first drawn frame, past the loading.
  const size_t line = printed.find(" fps ");
  double engineFps = 0;
  if (line != std::string::npos) {
    const size_t from = printed.rfind('\n', line) == std::string::npos ? 0 : printed.rfind('\n', line) + 1;
    const std::string text = printed.substr(from, printed.find('\n', line) - from);
    int32_t frames = 0;
    double demoSeconds = 0;
    if (std::sscanf(text.c_str(), "%d frames %lf seconds %lf fps", &frames, &demoSeconds, &engineFps) != 3) {
      engineFps = 0;
    }
    std::printf("  the engine's line: %s\n", text.c_str());
  }
  std::printf("  timedemo %.1f fps, live while recording %.1f fps (the anchor); %.1f fps with the loading\n",
              engineFps, liveFps, seconds > 0 ? static_cast<double>(samples.size()) / seconds : 0);
  state.counters["timedemo_fps"] = engineFps;
  state.counters["live_fps"] = liveFps;
}
BENCHMARK(BM_TimedemoOfRecordedDemo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
