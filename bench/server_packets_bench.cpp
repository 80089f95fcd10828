// The server's packet paths: "getinfo" packets per second through SV_PacketEvent,
// the unknown-address bucket scan under a flood of random senders once every bucket
// is taken, client messages carrying 32 user commands each against an active slot,
// and building the game state with 1024 configuration strings and 1024 baselines.
// The game module is a stand-in whose entries answer 0, and no socket is open, so
// replies cost their building but go nowhere.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "core/cvar.h"
#include "core/kbyteorder.h"
#include "net/delta.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "server/server.h"
#include "server_internal.h"
#include "server_testing.h"
#include "system_testing.h"

namespace {

// Feeds hand-built packets to SV_PacketEvent and builds game states for a slot filled in by hand,
// with no real client or game module. startServer assembles the minimum server once, and each
// benchmark then resets the part it depends on: the clock and rate buckets, one client slot, or
// the level. The two rate-limit cases differ mainly in their clock, one racing and one frozen.
int32_t quietEntry(int32_t, ...) { return 0; }

// A platform clock that moves 200 ms per reading, so no bucket ever limits.
int64_t racingClock() {
  static int64_t now = 0;
  now += 200'000;
  return now;
}
// Time stands still, so buckets taken during set-up cannot expire while the flood runs.
int64_t frozenClock() { return 1'000'000; }

void startServer() {
  static bool started = false;
  static vm_t vm{};
  // Four bytes longer than the masked range: a 4-byte read at the highest address, 65535, ends at
  // 65538 and stays inside the image.
  static std::vector<uint8_t> image(65536 + 4, 0);
  if (started) {
    return;
  }
  started = true;
  startModuleCore("64");
  SV_InitSubsystem();
  // Set before the client table is created; the benchmarks below use slots 1 and 2.
  Cvar_AssignString("sv_maxclients", "8");
  Cvar_AssignString("sv_running", "1");
  Cvar_AssignString("sv_pure", "0");
  Cvar_Get("com_protocol", "71", 0);
  Cvar_Get("com_legacyprotocol", "68", 0);
  Cvar_Get("com_gamename", "Kavrindome", 0);
  svCreateClientTable();
  svResetLevel();
  svLevel().state = SVSTATE_GAME;
  svLevel().serverId = 1000;
  std::strcpy(vm.name, "kagame");
  vm.dataImage = image.data();
  vm.dataAddressMask = 65535;
  vm.dataAllocated = 65536 + 4;
  vm.nativeEntry = quietEntry;
  svSetGameModule(&vm);
}

// The highest byte comes first: 0x01020304 becomes 1, 2, 3, 4. The port stays 0.
netAddress_t ipv4(uint32_t n) {
  netAddress_t a{};
  a.type = ADDR_IPV4;
  a.ipv4[0] = static_cast<uint8_t>(n >> 24);
  a.ipv4[1] = static_cast<uint8_t>(n >> 16);
  a.ipv4[2] = static_cast<uint8_t>(n >> 8);
  a.ipv4[3] = static_cast<uint8_t>(n);
  return a;
}

void BM_GetinfoPackets(benchmark::State& state) {
  startServer();
  Sys_SetClockSource(racingClock);
  svResetRateLimits();
  // The last hex escape ends only because g is no hex digit; a command starting with a to f would
  // be swallowed by it.
  const char text[] = "\xFF\xFF\xFF\xFFgetinfo xyz";
  uint8_t buffer[64];
  const netAddress_t from = ipv4(0x0A000001);
  for (auto _ : state) {
    std::memcpy(buffer, text, sizeof(text));
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, buffer, sizeof(buffer));
    // sizeof counts the terminator, so 16 bytes are copied but the message is 15 long.
    msg.size = sizeof(text) - 1;
    SV_PacketEvent(&from, &msg);
  }
  state.SetItemsProcessed(state.iterations());
  // Cleared so that the next benchmark does not inherit this clock.
  Sys_SetClockSource(nullptr);
}
BENCHMARK(BM_GetinfoPackets);

void BM_UnknownAddressFlood(benchmark::State& state) {
  startServer();
  Sys_SetClockSource(frozenClock);
  svResetRateLimits();
  uint32_t seed = 12345;
  // Every bucket taken and none expired: each new sender scans them all.
  for (int32_t i = 0; i < MAX_RATE_BUCKETS; i++) {
    const netAddress_t from = ipv4(nextRandom(&seed) | 0x01000000u);
    SV_AddressRateLimited(&from, 10, 1000);
  }
  const char text[] = "\xFF\xFF\xFF\xFFgetstatus";
  uint8_t buffer[64];
  for (auto _ : state) {
    // The seed runs on from the filling loop, so the flood does not replay the senders that took
    // the buckets. The OR keeps the first byte from being 0.
    const netAddress_t from = ipv4(nextRandom(&seed) | 0x01000000u);
    std::memcpy(buffer, text, sizeof(text));
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, buffer, sizeof(buffer));
    msg.size = sizeof(text) - 1;
    SV_PacketEvent(&from, &msg);
  }
  state.SetItemsProcessed(state.iterations());
  Sys_SetClockSource(nullptr);
}
BENCHMARK(BM_UnknownAddressFlood);

void BM_ClientMessage32Commands(benchmark::State& state) {
  startServer();
  const netAddress_t from = ipv4(0x0A000002);
  svClient_t* cl = &svs().clients[1];
  std::memset(cl, 0, sizeof(*cl));
  // The port value 7 and the challenge 99 must match the header written in the loop below, or the
  // channel would not accept the packets.
  Netchan_InitChannel(SIDE_SERVER, &cl->channel, &from, 7, 99, 0);
  cl->channel.outgoingSequence = 100;
  cl->challengeNum = 99;
  // An empty queue's tail points at its own head; the memset left it null.
  cl->sendQueueTail = &cl->sendQueueHead;
  cl->state = CS_ACTIVE;
  cl->rateBytes = 90000;

  // The body: acknowledges, then 32 keyed moves.
  static uint8_t body[MAX_MSGLEN];
  msg_t msg;
  MSG_InitBuffer(&msg, body, sizeof(body));
  MSG_WriteInt32(&msg, svLevel().serverId);
  MSG_WriteInt32(&msg, 99);
  MSG_WriteInt32(&msg, 0);
  MSG_WriteUint8(&msg, clo_move);
  MSG_WriteUint8(&msg, MAX_PACKET_USERCMDS);
  // The 99 here is also the body's second word, the acknowledged message; change both together.
  const int32_t key = svLevel().checksumFeed ^ 99;
  userCmd_t previous{};
  for (int32_t i = 0; i < MAX_PACKET_USERCMDS; i++) {
    userCmd_t cmd{};
    // Times rise from 1000 to 1496 over the 32 moves, and each is written as a delta from the one
    // before, the first from an all-zero command.
    cmd.serverTime = 1000 + i * 16;
    cmd.angles[1] = i * 300;
    cmd.moveForward = 127;
    cmd.buttons = i & 1;
    MSG_WriteKeyedUserCmdDelta(&msg, key, &previous, &cmd);
    previous = cmd;
  }
  MSG_WriteUint8(&msg, clo_EOF);
  const int32_t bodySize = msg.size;

  static uint8_t packet[MAX_MSGLEN];
  // Restarts at 1 on each entry, which works because the channel was reset too. It then rises per
  // packet, as the channel discards a sequence it has already passed.
  int32_t sequence = 1;
  for (auto _ : state) {
    const int32_t seqWord = K_ByteSwap32(sequence);
    std::memcpy(packet, &seqWord, 4);
    const int16_t kport = K_ByteSwap16(7);
    std::memcpy(packet + 4, &kport, 2);
    const auto c = static_cast<uint32_t>(99);
    // The check depends on the sequence, so it is rebuilt per packet: sequence 1 gives 99 ^ 99 =
    // 0, sequence 2 gives 99 ^ 198 = 165. Unsigned arithmetic lets the product wrap.
    const int32_t check = K_ByteSwap32(static_cast<int32_t>(c ^ (static_cast<uint32_t>(sequence) * c)));
    std::memcpy(packet + 6, &check, 4);
    std::memcpy(packet + 10, body, static_cast<size_t>(bodySize));
    msg_t in;
    MSG_InitBuffer(&in, packet, sizeof(packet));
    // The header takes 10 bytes: 4 of sequence, 2 of port value and 4 of check.
    in.size = 10 + bodySize;
    cl->latestUserCmd.serverTime = 0;  // every move runs again
    SV_PacketEvent(&from, &in);
    sequence++;
  }
  state.SetItemsProcessed(state.iterations());
  // A flag, not a count: 1 when the last packet's moves reached the slot, 0 when its time is still
  // the 0 set before the call.
  state.counters["moves_run"] = static_cast<double>(cl->latestUserCmd.serverTime != 0);
}
BENCHMARK(BM_ClientMessage32Commands);

void BM_GamestateBuild(benchmark::State& state) {
  startServer();
  svLevel_t& level = svLevel();
  svResetLevel();
  level.state = SVSTATE_GAME;
  beginSilence();
  for (int32_t i = 0; i < MAX_CONFIGSTRINGS; i++) {
    SV_SetConfigstring(i, "k");
  }
  for (int32_t n = 0; n < MAX_ENTITY_SLOTS; n++) {
    level.serverEntities[n].baseline.number = n == 0 ? 0 : n;
    // Model indices cycle through 0 to 63, so entity 65 gets 1, and most baselines carry a nonzero
    // field to encode.
    level.serverEntities[n].baseline.modelindex = n & 63;
  }
  netAddress_t nowhere{};
  nowhere.type = ADDR_BOT;
  svClient_t* cl = &svs().clients[2];
  int32_t sentBytes = 0;
  for (auto _ : state) {
    // The slot is wiped on every pass so that each build starts from a fresh connection with
    // nothing queued or unsent.
    std::memset(cl, 0, sizeof(*cl));
    Netchan_InitChannel(SIDE_SERVER, &cl->channel, &nowhere, 1, 1, 0);
    cl->sendQueueTail = &cl->sendQueueHead;
    cl->state = CS_CONNECTED;
    SV_SendClientGameState(cl);
    sentBytes = cl->channel.unsentLength;
  }
  state.counters["bytes"] = sentBytes;
  // Tells whether the last build ended with the client dropped, in which case the timing does not
  // stand for a delivered game state.
  state.counters["dropped"] = cl->state == CS_ZOMBIE ? 1 : 0;
}
BENCHMARK(BM_GamestateBuild);

}  // namespace
