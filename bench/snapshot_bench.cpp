// Snapshots and the server frame on the sample map with a fixed generated scene of
// 256 entities in the west hall: one client's snapshot built and encoded (delta
// against the frame before, nearly every entity moving: see moveScene), and a whole server
// frame at sv_fps 20 with 64 active clients moving among them (clients acknowledging
// in step share their coded entity entries: copies_per_coding). No socket is open, so
// messages cost their building and channel work but go nowhere. The "core_pct"
// counters give the share of one core: 64 clients x 20 snapshots a second, and 20
// frames a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "box_scene.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "files/files.h"
#include "net/netchan.h"
#include "server/server.h"
#include "server_internal.h"
#include "server_testing.h"

namespace {

constexpr int32_t kClients = 64;
constexpr int32_t kSceneEntities = 256;
constexpr int32_t kEntities = kClients + kSceneEntities;

using box_scene::scene_t;

// The sample map and game, 64 slots active in the west hall, 256 boxes around them.
scene_t& startScene() {
  static scene_t scene;
  static bool started = false;
  if (started) {
    return scene;
  }
  started = true;
  box_scene::start(scene, "corvane_sv_snapshot_bench", "1", "64", kClients, kSceneEntities);
  for (int32_t n = 0; n < kClients; n++) {
    netAddress_t address{};
    address.type = ADDR_IPV4;
    address.ipv4[0] = 192;
    address.ipv4[1] = 168;
    address.ipv4[3] = static_cast<uint8_t>(n + 1);
    box_scene::activateSlot(scene, n, address, n, 1000 + n);
    scene.players[static_cast<size_t>(n)].clientNum = n;
  }
  return scene;
}

// Every player and nearly every box move a little. The box test reads the seed that
// each move advances, and a step of the generator takes its two low bits one down
// while n goes one up: once one box moves, every later one does, so about 253 of the
// 256 boxes move each time and the snapshot codes about 253 entries.
void moveScene(scene_t& scene) {
  for (int32_t n = 0; n < kEntities; n++) {
    if (n >= kClients && (n + static_cast<int32_t>(scene.seed)) % 4 != 0) continue;
    gameEntity_t& e = scene.entities[static_cast<size_t>(n)];
    e.link.worldOrigin[0] += randomIn(&scene.seed, -4, 4);
    if (e.link.worldOrigin[0] > -32 || e.link.worldOrigin[0] < -480) e.link.worldOrigin[0] = -256;
    e.s.origin[0] = e.link.worldOrigin[0];
    e.s.pos.trBase[0] = e.link.worldOrigin[0];
    SV_RelinkEntity(&e);
    if (n < kClients) scene.players[static_cast<size_t>(n)].origin[0] = e.link.worldOrigin[0];
  }
  scene.seed++;
}

// Sends what is left of every channel's fragments (they go nowhere) and marks the
// newest frame acknowledged, as a client answering every snapshot would.
void settleClients(int32_t count) {
  for (int32_t n = 0; n < count; n++) {
    svClient_t* cl = SV_ClientByNum(n);
    while (cl->channel.unsentFragments || cl->sendQueueHead != nullptr) SV_Netchan_SendNext(cl);
    const int32_t last = cl->channel.outgoingSequence - 1;
    cl->deltaBaseMessage = last;
    cl->snapFrames[last & (SNAPSHOT_BACKUP - 1)].msgAckedTime = svs().time;
    cl->lastHeardTime = svs().time;
  }
}

// Five runs of each, reported as their median with the fastest and the slowest.
void withSpread(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void BM_SnapshotOf256VisibleEntities(benchmark::State& state) {
  scene_t& scene = startScene();
  svClient_t* viewer = SV_ClientByNum(0);
  SV_SendSnapshotTo(viewer);
  settleClients(1);
  int64_t entities = 0;
  for (auto _ : state) {
    state.PauseTiming();
    moveScene(scene);
    state.ResumeTiming();
    SV_AssembleSnapshot(viewer);
    SV_EmitSnapshot(viewer);
    state.PauseTiming();
    entities += viewer->snapFrames[(viewer->channel.outgoingSequence - 1) & (SNAPSHOT_BACKUP - 1)].entityCount;
    settleClients(1);
    state.ResumeTiming();
  }
  state.counters["entities"] = benchmark::Counter(static_cast<double>(entities) / static_cast<double>(state.iterations()));
  // 64 clients x 20 snapshots per second of one core, in per cent.
  state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / (kClients * 20 * 100.0),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SnapshotOf256VisibleEntities)->Unit(benchmark::kMicrosecond)->Apply(withSpread);

// The anchors. The bytes one snapshot moves: the visible entities' states into the
// state store and the player state, each copied once.
void BM_MemcpyOfASnapshotsBytes(benchmark::State& state) {
  const size_t bytes = kSceneEntities * sizeof(entityState_t) + sizeof(playerState_t);
  std::vector<uint8_t> from(bytes, 7);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfASnapshotsBytes)->Unit(benchmark::kMicrosecond)->Apply(withSpread);

// A plain writer with a 64-bit accumulator, no code and no checks, writing as many
// bits as a snapshot of the scene takes, in the widths entity deltas are made of
// (field bits, short raw values, coded bytes and whole words).
void BM_PlainBitWriterOfASnapshotsBits(benchmark::State& state) {
  constexpr int32_t kBits = 29640;
  constexpr int32_t widths[] = {1, 1, 1, 1, 13, 1, 8, 1, 1, 32, 1, 10};
  struct field_t {
    uint64_t value;
    int32_t width;
  };
  std::vector<field_t> fields;
  uint32_t seed = 0x9E3779B9u;
  for (int32_t bits = 0, i = 0; bits < kBits; bits += widths[i], i = (i + 1) % 12) {
    seed = seed * 1664525u + 1013904223u;
    const int32_t width = widths[i];
    fields.push_back({seed & (width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1), width});
  }
  std::vector<uint64_t> out(kBits / 64 + 2);
  for (auto _ : state) {
    uint64_t acc = 0;
    int32_t held = 0;
    size_t word = 0;
    for (const field_t& f : fields) {
      acc |= f.value << held;
      held += f.width;
      if (held >= 64) {
        out[word++] = acc;
        held -= 64;
        acc = held ? f.value >> (f.width - held) : 0;
      }
    }
    out[word] = acc;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["bits"] = kBits;
  state.counters["writes"] = static_cast<double>(fields.size());
}
BENCHMARK(BM_PlainBitWriterOfASnapshotsBits)->Unit(benchmark::kMicrosecond)->Apply(withSpread);

void BM_ServerFrameWith64Clients(benchmark::State& state) {
  scene_t& scene = startScene();
  Cvar_AssignString("sv_fps", "20");
  Cvar_AssignString("sv_lanForceRate", "1");
  const svSharedDeltaCounts_t before = svSharedDeltaCounts();
  for (auto _ : state) {
    state.PauseTiming();
    moveScene(scene);
    state.ResumeTiming();
    SV_AdvanceFrame(50);
    settleClients(kClients);
  }
  state.counters["messages"] = benchmark::Counter(static_cast<double>(SV_ClientByNum(kClients - 1)->channel.outgoingSequence) /
                                                  static_cast<double>(state.iterations()));
  // 20 frames per second of one core, in per cent.
  state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / (20 * 100.0),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Entity entries copied from one coded for another client, per entry coded.
  const svSharedDeltaCounts_t after = svSharedDeltaCounts();
  const auto encoded = static_cast<double>(after.encoded - before.encoded);
  state.counters["copies_per_coding"] = encoded > 0 ? static_cast<double>(after.copied - before.copied) / encoded : 0;
}
BENCHMARK(BM_ServerFrameWith64Clients)->Unit(benchmark::kMillisecond)->Apply(withSpread);

}  // namespace
