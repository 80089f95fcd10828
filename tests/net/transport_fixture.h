// Shared by the transport tests (addresses, sockets, loopback, channel): a fresh cvar
// store with networking started on 127.0.0.1, small UDP peers of the test's own,
// bound to 127.0.0.1 only, and waits on sockets that end at a deadline, never after a
// fixed sleep.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "net/msg.h"
#include "net/addresses.h"
#include "net/dispatch.h"
#include "net/udp_socket.h"
#include "net_testing.h"
#include "support/engine_output.h"
#include "system_testing.h"

namespace nettest {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;

// Milliseconds left until `deadline` of the steady clock (0 once it passed).
inline int32_t msecLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int32_t>(left.count()) : 0;
}

inline std::chrono::steady_clock::time_point deadlineIn(int32_t msec) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
}

// Waits in select until the descriptor has something to read, at most waitMsec;
// false when the deadline passed first.
inline bool waitReadable(int descriptor, int32_t waitMsec) {
  const auto deadline = deadlineIn(waitMsec);
  for (;;) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(descriptor, &ready);
    const int32_t left = msecLeft(deadline);
    timeval timeout{left / 1000, (left % 1000) * 1000};
    const int result = select(descriptor + 1, &ready, nullptr, nullptr, &timeout);
    if (result > 0) {
      return true;
    }
    // A signal cuts the wait short: wait out the rest.
    if (result == 0 || errno != EINTR || msecLeft(deadline) == 0) {
      return false;
    }
  }
}

// Runs the engine's wait on its socket (a select that ends when a datagram comes)
// until done() holds or waitMsec passed.
template <typename Done>
bool waitForEngine(Done done, int32_t waitMsec = 5000) {
  const auto deadline = deadlineIn(waitMsec);
  while (!done()) {
    const int32_t left = msecLeft(deadline);
    if (left == 0) {
      return false;
    }
    PrintedBy([&] { NET_WaitForPackets(left); });
  }
  return true;
}

inline netAddress_t ipv4Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
  netAddress_t address{};
  address.type = ADDR_IPV4;
  address.ipv4[0] = a;
  address.ipv4[1] = b;
  address.ipv4[2] = c;
  address.ipv4[3] = d;
  netSetPort(&address, port);
  return address;
}

inline netAddress_t localAddress(uint16_t port) { return ipv4Address(127, 0, 0, 1, port); }

inline netAddress_t typedAddress(netAddressType_t type) {
  netAddress_t address{};
  address.type = type;
  return address;
}

// A UDP socket of the test's own on 127.0.0.1 (port 0: any free one).
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port = 0) {
    descriptor_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound_ = bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    socklen_t length = sizeof(address);
    getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpPeer() { close(descriptor_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  int descriptor() const { return descriptor_; }
  netAddress_t address() const { return localAddress(port_); }

  void sendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(descriptor_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }

  // The next datagram, waiting up to waitMsec for it; empty with *got false when none
  // came. The sender's port goes to *fromPort.
  std::vector<uint8_t> receive(int32_t waitMsec, bool* got = nullptr, uint16_t* fromPort = nullptr) const {
    if (got) {
      *got = false;
    }
    pollfd wanted{descriptor_, POLLIN, 0};
    if (poll(&wanted, 1, waitMsec) <= 0) {
      return {};
    }
    std::vector<uint8_t> bytes(70000);
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(descriptor_, bytes.data(), bytes.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) {
      return {};
    }
    if (got) {
      *got = true;
    }
    if (fromPort) {
      *fromPort = ntohs(from.sin_port);
    }
    bytes.resize(static_cast<size_t>(n));
    return bytes;
  }

 private:
  int descriptor_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// count consecutive ports free on 127.0.0.1 for UDP, found by binding them.
inline uint16_t freePortRun(int32_t count) {
  for (int32_t tries = 0; tries < 200; ++tries) {
    UdpPeer probe;
    const uint16_t first = probe.port();
    if (first == 0 || first + count > 65535) {
      continue;
    }
    bool all = true;
    for (int32_t i = 1; i < count && all; ++i) {
      UdpPeer next(static_cast<uint16_t>(first + i));
      all = next.bound();
    }
    if (all) {
      return first;
    }
  }
  ADD_FAILURE() << "no run of free ports";
  return 0;
}

// A fresh cvar store and command table, the host name lookup kept on this machine,
// and the socket layer's cvars pointed at 127.0.0.1. startNetworking() then opens
// the socket; TearDown closes everything.
class NetFixture : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Cbuf_Startup();
    PrintedBy([] { Cvar_Startup(); });
    netSetHostNameOverride("localhost");
    NET_SetPacketRoutes(nullptr);
    Cvar_AssignString("net_ip", "127.0.0.1");
  }
  void TearDown() override {
    PrintedBy([] { NET_CloseNetworking(); });
    Cmd_DropCommand("net_restart");
    NET_SetPacketRoutes(nullptr);
    netSetHostNameOverride(nullptr);
    netSetSocksTimeout(0);
    Sys_ClearCallFault();
    PrintedBy([] { Cvar_Startup(); });
  }

  // Opens the engine's socket on the first free port from a fresh run; returns it.
  uint16_t startNetworking() {
    const uint16_t port = freePortRun(1);
    Cvar_AssignString("net_port", std::to_string(port).c_str());
    startupText_ = PrintedBy([] { NET_InitNetworking(); });
    return static_cast<uint16_t>(Cvar_ReadInteger("net_port"));
  }

  std::string startupText_;
};

}  // namespace nettest
