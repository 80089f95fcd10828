// The client's parsing of a snapshot against the server's writing of the same one:
// the sample map with a fixed scene of 256 boxes around one viewer whose channel is
// the loopback, a quarter of the boxes moving between frames; each iteration the
// server builds and writes its delta snapshot, and the client accepts that very
// datagram from the loopback queue and parses it into its snapshot ring. Counters:
// write_us and parse_us per message, and parse_over_write (goal: 1 or below).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "box_scene.h"
#include "client/client.h"
#include "client_internal.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "files/files.h"
#include "net/loopback.h"
#include "net/netchan.h"
#include "server/server.h"
#include "server_testing.h"

namespace {

constexpr int32_t kBoxes = 256;
constexpr int32_t kEntities = 1 + kBoxes;
constexpr int32_t kChallenge = 1000;

using box_scene::scene_t;

scene_t& startScene() {
  static scene_t scene;
  static bool started = false;
  if (started) {
    return scene;
  }
  started = true;
  box_scene::start(scene, "corvane_client_parse_bench", "0", "8", 1, kBoxes);
  CL_InitConnection();
  Cvar_AssignString("cl_running", "1");
  for (int32_t n = 0; n < kEntities; n++) {
    clLevel().entityBaselines[n] = scene.entities[static_cast<size_t>(n)].s;  // as the game state gave them
  }
  netAddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  box_scene::activateSlot(scene, 0, loopback, 0, kChallenge);
  clLink().state = CONN_ACTIVE;
  clLink().serverAddress = loopback;
  Netchan_InitChannel(SIDE_CLIENT, &clLink().netchan, &loopback, 0, kChallenge, 0);
  return scene;
}

void moveScene(scene_t& scene) {
  for (int32_t n = 0; n < kEntities; n++) {
    if (n > 0 && (n + static_cast<int32_t>(scene.seed)) % 4 != 0) continue;
    gameEntity_t& e = scene.entities[static_cast<size_t>(n)];
    e.link.worldOrigin[0] += randomIn(&scene.seed, -4, 4);
    if (e.link.worldOrigin[0] > -32 || e.link.worldOrigin[0] < -480) e.link.worldOrigin[0] = -256;
    e.s.origin[0] = e.link.worldOrigin[0];
    e.s.pos.trBase[0] = e.link.worldOrigin[0];
    SV_RelinkEntity(&e);
  }
  scene.seed++;
}

// The newest frame acknowledged, as a client answering every snapshot would.
void settle(svClient_t* cl) {
  while (cl->channel.unsentFragments || cl->sendQueueHead != nullptr) SV_Netchan_SendNext(cl);
  const int32_t last = cl->channel.outgoingSequence - 1;
  cl->deltaBaseMessage = last;
  cl->snapFrames[last & (SNAPSHOT_BACKUP - 1)].msgAckedTime = svs().time;
  cl->lastHeardTime = svs().time;
}

// Hands every datagram waiting in the client's loopback queue to the client.
void deliverToClient() {
  static uint8_t buffer[MAX_MSGLEN];
  msg_t msg;
  netAddress_t from{};
  for (;;) {
    MSG_InitOutOfBandBuffer(&msg, buffer, sizeof(buffer));
    if (!NET_ReadLoopback(SIDE_CLIENT, &from, &msg)) return;
    MSG_RewindForRawReading(&msg);
    CL_HandlePacket(&from, &msg);
  }
}

void BM_ParseAgainstWriteOf256EntitySnapshot(benchmark::State& state) {
  scene_t& scene = startScene();
  svClient_t* viewer = SV_ClientByNum(0);
  SV_SendSnapshotTo(viewer);
  settle(viewer);
  deliverToClient();
  using clock = std::chrono::steady_clock;
  clock::duration writing{};
  clock::duration parsing{};
  int64_t entities = 0;
  int64_t invalid = 0;
  for (auto _ : state) {
    moveScene(scene);
    const auto t0 = clock::now();
    SV_AssembleSnapshot(viewer);
    SV_EmitSnapshot(viewer);
    const auto t1 = clock::now();
    deliverToClient();
    const auto t2 = clock::now();
    writing += t1 - t0;
    parsing += t2 - t1;
    settle(viewer);
    entities += clLevel().snap.entityCount;
    invalid += clLevel().snap.messageNum != clLink().serverMessageSequence ? 1 : 0;
  }
  const double n = static_cast<double>(state.iterations());
  const double writeUs = std::chrono::duration<double, std::micro>(writing).count() / n;
  const double parseUs = std::chrono::duration<double, std::micro>(parsing).count() / n;
  state.counters["write_us"] = writeUs;
  state.counters["parse_us"] = parseUs;
  state.counters["parse_over_write"] = writeUs > 0 ? parseUs / writeUs : 0;
  state.counters["entities"] = static_cast<double>(entities) / n;
  state.counters["not_shown"] = static_cast<double>(invalid);
}
BENCHMARK(BM_ParseAgainstWriteOf256EntitySnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
