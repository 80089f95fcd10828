// One client frame (CL_AdvanceFrame) over a recording renderer table, in the two
// states a client reaches without the client-game module: disconnected (the
// renderer's frame and the sound update only), and primed on a loopback server with
// "+forward" held and mouse motion each frame (the frame's user command made from
// the buttons and the mouse, and a packet with the newest commands delta-coded every
// frame). The active state needs the client-game module and is not measured here.
// Counters: frame_us per frame, renderer_calls and packets per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/client.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "files/files.h"
#include "net/dispatch.h"
#include "net/netchan.h"

namespace {

// The renderer table a client frame calls, counting the calls instead of drawing.
struct rendererCalls_t {
  int64_t beginFrames;
  int64_t finishFrames;
};
rendererCalls_t calls;

void recordShutdown(int32_t) {}
void recordBeginFrame(int32_t) { calls.beginFrames++; }
void recordFinishFrame(int32_t* frontMsec, int32_t* backMsec) {
  calls.finishFrames++;
  *frontMsec = 0;
  *backMsec = 0;
}

int64_t packetsSeen = 0;

void start() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  Z_InitSmallZone();
  Z_InitMainZone();
  Cvar_Startup();
  Cbuf_Startup();
  Cmd_RegisterBuiltins();
  Cvar_AssignString("com_hunkMegs", "16");
  Hunk_Startup();
  // An empty game directory of its own: the frame reads no file, the start-up may.
  const std::string root = std::filesystem::temp_directory_path().string() + "/corvane_client_frame_bench";
  std::filesystem::create_directories(root + "/basek3");
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  Cvar_AssignStringSoft("fs_basepath", root.c_str());
  Cvar_AssignStringSoft("fs_homepath", (root + "/home").c_str());
  FS_Startup("basek3");
  // The datagrams the client sends to its loopback server are counted and dropped.
  static constexpr netPacketRoutes_t routes = {
      .server = [](const netAddress_t*, msg_t*) {
        packetsSeen++;
        return true;
      },
      .client = [](const netAddress_t*, msg_t*) {},
  };
  NET_SetPacketRoutes(&routes);
  CL_InitConnection();
  CL_RegisterInputCommands();
  CL_RegisterClientCvars();
  Cvar_AssignString("cl_running", "1");
  refApi_t& renderer = clRenderer();
  renderer = refApi_t{};
  renderer.RE_Shutdown = recordShutdown;
  renderer.RE_BeginFrame = recordBeginFrame;
  renderer.RE_FinishFrame = recordFinishFrame;
  clHost().rendererStarted = 1;
  // Printing goes nowhere: a frame prints nothing, but the set-up may.
  static char discard[4096];
  Com_BeginCapture(discard, sizeof(discard), [](char* text) { text[0] = '\0'; });
}

void runFrames(benchmark::State& state) {
  int32_t clock = Com_FrameClock();
  const rendererCalls_t before = calls;
  const int64_t packetsBefore = packetsSeen;
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    clock += 16;
    Com_SetFrameClock(clock);
    CL_HandleMouseMotion(3, -2);
    clLevel().serverTime += 16;
    // As if the server had answered: no time-out.
    clLink().lastPacketTime = clHost().realTime;
    const auto t0 = std::chrono::steady_clock::now();
    CL_AdvanceFrame(16);
    NET_DeliverLoopbackPackets();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frames++;
  }
  if (frames > 0) {
    state.counters["frame_us"] = seconds * 1e6 / static_cast<double>(frames);
    state.counters["renderer_calls"] =
        static_cast<double>(calls.beginFrames - before.beginFrames + calls.finishFrames - before.finishFrames) /
        static_cast<double>(frames);
    state.counters["packets"] = static_cast<double>(packetsSeen - packetsBefore) / static_cast<double>(frames);
  }
}

void BM_ClientFrameDisconnected(benchmark::State& state) {
  start();
  CL_ResetGameState();
  clLink().state = CONN_DISCONNECTED;
  runFrames(state);
}
BENCHMARK(BM_ClientFrameDisconnected);

void BM_ClientFramePrimedWithMovement(benchmark::State& state) {
  start();
  CL_ResetGameState();
  clLevel().sensitivityScale = 1.0f;
  netAddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  clLink().serverAddress = loopback;
  Netchan_InitChannel(SIDE_CLIENT, &clLink().netchan, &loopback, 0, 1000, 0);
  clLink().state = CONN_PRIMED;
  Cmd_ExecuteLine("+forward 119 1");
  runFrames(state);
  Cmd_ExecuteLine("-forward 119 1");
  clLink().state = CONN_DISCONNECTED;
}
BENCHMARK(BM_ClientFramePrimedWithMovement);

}  // namespace
