// The channel's cost over real UDP on 127.0.0.1, side by side with the bare socket
// calls for the same datagrams: a 1299-byte message (the largest that goes out
// whole: one datagram of 1309 bytes) and a 16 KiB message (13 fragments), each sent
// by a client channel to the engine's own socket and taken in by a server channel;
// the raw runs send and receive datagrams of the same sizes with sendto/recvfrom.
// The goal is a channel that costs at most 1.5 times the bare socket.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"
#include "net/addresses.h"
#include "net/udp_socket.h"
#include "net/netchan.h"

namespace {

constexpr int32_t kWholeMessage = CHANNEL_FRAGMENT_BYTES - 1;
constexpr int32_t kClientHeader = 10;
constexpr int32_t kFragmentHeader = 4;

uint16_t freePort() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// The engine started once: cvars, the channel's cvars and the socket on 127.0.0.1.
struct engine_t {
  uint16_t port = 0;
  netAddress_t self{};
  engine_t() {
    static char silenced[4096];
    Com_BeginCapture(silenced, sizeof(silenced), [](char*) {});
    Z_InitSmallZone();
    Cvar_Startup();
    Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT_PROTECTED);
    Netchan_Startup(0x4321);
    Cvar_AssignString("net_ip", "127.0.0.1");
    Cvar_AssignString("net_port", std::to_string(freePort()).c_str());
    NET_InitNetworking();
    Com_EndCapture();
    port = static_cast<uint16_t>(Cvar_ReadInteger("net_port"));
    self.type = ADDR_IPV4;
    self.ipv4[0] = 127;
    self.ipv4[3] = 1;
    self.port = htons(port);
  }
};

engine_t& engine() {
  static engine_t started;
  return started;
}

// Waits for and takes in one datagram, through the socket layer.
void getPacket(msg_t* msg, uint8_t* storage, int32_t room) {
  netAddress_t from;
  for (;;) {
    MSG_InitBuffer(msg, storage, room);
    // The socket is non-blocking: until the datagram is queued, ask again.
    if (NET_GetPacket(&from, msg, nullptr) == NET_RECEIVE_PACKET) {
      return;
    }
  }
}

void runChannel(benchmark::State& state, int32_t messageBytes) {
  engine_t& e = engine();
  netChannel_t* client = new netChannel_t;
  netChannel_t* server = new netChannel_t;
  Netchan_InitChannel(SIDE_CLIENT, client, &e.self, 0, 0x5EED, 0);
  Netchan_InitChannel(SIDE_SERVER, server, &e.self, 0x4321, 0x5EED, 0);
  std::vector<uint8_t> message(static_cast<size_t>(messageBytes), 0x42);
  std::vector<uint8_t> storage(MAX_MSGLEN + 4);
  int64_t datagrams = 0;
  for (auto _ : state) {
    Netchan_Transmit(client, messageBytes, message.data());
    int32_t accepted = 0;
    for (;;) {
      msg_t msg;
      getPacket(&msg, storage.data(), static_cast<int32_t>(storage.size()));
      ++datagrams;
      accepted = Netchan_AcceptPacket(server, &msg);
      if (accepted || !client->unsentFragments) {
        break;
      }
      Netchan_TransmitNextFragment(client);
    }
    if (!accepted) {
      state.SkipWithError("a message was not accepted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["datagrams"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
  delete client;
  delete server;
}

// The same datagrams through the bare calls, between two sockets of its own.
void runRaw(benchmark::State& state, const std::vector<int32_t>& sizes) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<uint8_t> out(MAX_MSGLEN, 0x42);
  std::vector<uint8_t> in(MAX_MSGLEN + 1);
  int64_t datagrams = 0;
  for (auto _ : state) {
    for (int32_t size : sizes) {
      sendto(sender, out.data(), static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      while (recvfrom(receiver, in.data(), in.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength) <
             0) {
        pollfd wanted{receiver, POLLIN, 0};
        poll(&wanted, 1, 1);
      }
      ++datagrams;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["datagrams"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
  close(sender);
  close(receiver);
}

std::vector<int32_t> fragmentSizes(int32_t messageBytes) {
  std::vector<int32_t> sizes;
  int32_t left = messageBytes;
  for (;;) {
    const int32_t piece = left < CHANNEL_FRAGMENT_BYTES ? left : CHANNEL_FRAGMENT_BYTES;
    sizes.push_back(kClientHeader + kFragmentHeader + piece);
    left -= piece;
    if (piece != CHANNEL_FRAGMENT_BYTES) {
      return sizes;
    }
  }
}

void BM_ChannelWholeMessage(benchmark::State& state) { runChannel(state, kWholeMessage); }
void BM_RawWholeMessage(benchmark::State& state) { runRaw(state, {kClientHeader + kWholeMessage}); }
void BM_ChannelFragmented16K(benchmark::State& state) { runChannel(state, MAX_MSGLEN); }
void BM_RawFragmented16K(benchmark::State& state) { runRaw(state, fragmentSizes(MAX_MSGLEN)); }

BENCHMARK(BM_ChannelWholeMessage);
BENCHMARK(BM_RawWholeMessage);
BENCHMARK(BM_ChannelFragmented16K);
BENCHMARK(BM_RawFragmented16K);

}  // namespace
