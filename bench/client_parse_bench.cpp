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

#include "../fuzz/fuzz_support.h"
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

struct scene_t {
  std::vector<gameEntity_t> entities;
  std::vector<playerState_t> players;
  uint32_t seed = 5;
};

void place(gameEntity_t* e, uint32_t* seed) {
  e->link.worldOrigin[0] = randomIn(seed, -480, -32);
  e->link.worldOrigin[1] = randomIn(seed, -480, 480);
  e->link.worldOrigin[2] = 24;
  for (int32_t i = 0; i < 3; i++) e->s.origin[i] = e->link.worldOrigin[i];
  e->s.pos.trBase[0] = e->link.worldOrigin[0];
  SV_RelinkEntity(e);
}

scene_t& startScene() {
  static scene_t scene;
  static bool started = false;
  if (started) {
    return scene;
  }
  started = true;
  startModuleCore("128");
  const std::string home = std::filesystem::temp_directory_path().string() + "/corvane_client_parse_bench";
  std::filesystem::create_directories(home);
  Cvar_Get("com_basegame", "basek3", CVAR_STARTUP_ONLY);
  Cvar_AssignStringSoft("fs_basepath", CORVANE_GAME_DIR);
  Cvar_AssignStringSoft("fs_homepath", home.c_str());
  Cvar_AssignString("vm_game", "1");
  Cvar_AssignString("dedicated", "0");
  Cvar_AssignString("sv_maxclients", "8");
  Cvar_AssignString("sv_pure", "0");
  Cvar_Get("timescale", "1", 0);
  FS_Startup("basek3");
  SV_InitSubsystem();
  Hunk_AddClearHook(VM_FreeAll);
  SV_StartMap("brinefold", 0);
  CL_InitConnection();
  Cvar_AssignString("cl_running", "1");

  scene.entities.assign(kEntities, gameEntity_t{});
  scene.players.assign(1, playerState_t{});
  SV_SetGameEntityTables(reinterpret_cast<uint8_t*>(scene.entities.data()), kEntities, sizeof(gameEntity_t),
                         reinterpret_cast<uint8_t*>(scene.players.data()), sizeof(playerState_t));
  SV_ResetWorldSectors();
  for (int32_t n = 0; n < kEntities; n++) {
    gameEntity_t& e = scene.entities[static_cast<size_t>(n)];
    e.s.number = n;
    e.s.modelindex = n == 0 ? 0 : 1 + n % 7;
    e.s.eType = n == 0 ? 1 : 2;
    e.link.ownerEntity = ENTITY_NONE;
    e.link.contentMask = 0x2000000;
    for (int32_t i = 0; i < 3; i++) {
      e.link.boundsMin[i] = -15.0f;
      e.link.boundsMax[i] = 15.0f;
    }
    place(&e, &scene.seed);
    svLevel().serverEntities[n].baseline = e.s;
    clLevel().entityBaselines[n] = e.s;  // as the game state gave them
  }
  netAddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  svClient_t* cl = SV_ClientByNum(0);
  cl->state = CS_ACTIVE;
  Netchan_InitChannel(SIDE_SERVER, &cl->channel, &loopback, 0, kChallenge, 0);
  cl->sendQueueTail = &cl->sendQueueHead;
  cl->gameEntity = &scene.entities[0];
  cl->rateBytes = 90000;
  cl->snapIntervalMsec = 50;
  cl->deltaBaseMessage = -1;
  cl->lastHeardTime = svs().time;
  scene.players[0].viewheight = 26;
  for (int32_t i = 0; i < 3; i++) scene.players[0].origin[i] = scene.entities[0].link.worldOrigin[i];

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
