// The server's voice relay: spatial voice payloads of 200 bytes from one talker
// relayed to 63 listeners of a 64-slot table, each listener's queue written into a
// message every 16 payloads as the snapshots would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../fuzz/fuzz_support.h"
#include "core/cvar.h"
#include "net/msg.h"
#include "server/server.h"
#include "server_internal.h"

namespace {

void startServer() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  startModuleCore("64");
  SV_InitSubsystem();
  Cvar_AssignString("dedicated", "1");
  Cvar_AssignString("sv_maxclients", "64");
  Cvar_AssignString("sv_running", "1");
  svCreateClientTable();
  for (int32_t i = 0; i < 64; i++) {
    svClient_t* cl = SV_ClientByNum(i);
    cl->state = CS_ACTIVE;
    cl->voipCapable = 1;
    cl->channel.remoteAddress.type = ADDR_IPV4;
  }
}

void relayVoice64(benchmark::State& state) {
  startServer();
  std::vector<uint8_t> bytes(4096);
  msg_t payload;
  MSG_InitBuffer(&payload, bytes.data(), static_cast<int32_t>(bytes.size()));
  MSG_WriteUint8(&payload, 1);
  MSG_WriteInt32(&payload, 5);
  MSG_WriteUint8(&payload, 3);
  const uint8_t none[8] = {};
  MSG_WriteBytes(&payload, none, 8);
  MSG_WriteUint8(&payload, 1);
  MSG_WriteInt16(&payload, 200);
  for (int32_t i = 0; i < 200; i++) MSG_WriteUint8(&payload, i);
  std::vector<uint8_t> out(MAX_MSGLEN);
  int32_t n = 0;
  for (auto _ : state) {
    svs().time++;  // one payload per frame stays within the talker's cap
    MSG_RewindForReading(&payload);
    SV_RelayClientVoip(SV_ClientByNum(0), &payload, 0);
    if (++n % 16 == 0) {
      for (int32_t i = 1; i < 64; i++) {
        msg_t msg;
        MSG_InitBuffer(&msg, out.data(), static_cast<int32_t>(out.size()));
        svWriteVoipPackets(SV_ClientByNum(i), &msg);
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["copies/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 63, benchmark::Counter::kIsRate);
}
BENCHMARK(relayVoice64);

}  // namespace
