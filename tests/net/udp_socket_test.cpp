// The UDP socket layer over real sockets on 127.0.0.1: binding with ports taken, the
// configuration pass, datagrams both ways through the receive loop, refused
// datagrams, net_dropsim, the send rules that need no packet to leave the machine,
// the local address list, the SOCKS 5 path against a fake proxy in the test (a
// network channel through its relay included), and socket calls that fail.
#include "net/udp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/netchan.h"
#include "transport_fixture.h"

using nettest::contains;
using nettest::localAddress;
using nettest::PrintedBy;
using nettest::typedAddress;
using nettest::UdpPeer;

namespace {

using bytes_t = std::vector<uint8_t>;

struct received_t {
  netAddress_t from;
  int32_t readOffset;
  bytes_t bytes;
};

std::vector<received_t>& deliveries() {
  static std::vector<received_t> list;
  return list;
}

void recordDelivery(const netAddress_t* from, msg_t* msg) {
  deliveries().push_back({*from, msg->readOffset, bytes_t(msg->buffer, msg->buffer + msg->size)});
}
bool noServer(const netAddress_t*, msg_t*) { return false; }
constexpr netPacketRoutes_t kRecordDeliveries = {.server = noServer, .client = recordDelivery};

bytes_t textBytes(const std::string& text) { return bytes_t(text.begin(), text.end()); }

// Runs the engine's wait (up to a deadline) until `count` datagrams were handed on.
void waitForDeliveries(size_t count) {
  nettest::waitForEngine([&] { return deliveries().size() >= count; });
}

// Waits in select, up to a deadline, until the engine's socket has a datagram. A
// datagram sent over the loopback interface is queued at its receiver before the
// send returns unless the system defers it; the wait covers the deferred case.
void letDatagramsArrive() { EXPECT_TRUE(nettest::waitReadable(netIpSocket(), 5000)); }

class NetSocket : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    deliveries().clear();
  }
};

using NetSocketDeathTest = NetSocket;

}  // namespace

// ---- Binding and configuration ----

TEST_F(NetSocket, ATakenPortMovesToTheNextAndNetPortSaysSo) {
  const uint16_t first = nettest::freePortRun(2);
  UdpPeer taken(first);
  ASSERT_TRUE(taken.bound());
  Cvar_AssignString("net_port", std::to_string(first).c_str());
  const std::string printed = PrintedBy([] { NET_InitNetworking(); });
  EXPECT_NE(netIpSocket(), -1);
  EXPECT_EQ(Cvar_ReadInteger("net_port"), first + 1);
  EXPECT_TRUE(contains(printed, "Opening IP socket: 127.0.0.1:" + std::to_string(first) + "\n")) << printed;
  EXPECT_TRUE(contains(printed, "WARNING: NET_IPSocket: bind: ")) << printed;
  EXPECT_TRUE(contains(printed, "Opening IP socket: 127.0.0.1:" + std::to_string(first + 1) + "\n")) << printed;
}

TEST_F(NetSocket, TenTakenPortsLeaveTheProgramRunningWithoutASocket) {
  const uint16_t first = nettest::freePortRun(10);
  std::vector<std::unique_ptr<UdpPeer>> taken;
  for (int32_t i = 0; i < 10; ++i) {
    taken.push_back(std::make_unique<UdpPeer>(static_cast<uint16_t>(first + i)));
    ASSERT_TRUE(taken.back()->bound());
  }
  Cvar_AssignString("net_port", std::to_string(first).c_str());
  const std::string printed = PrintedBy([] { NET_InitNetworking(); });
  EXPECT_EQ(netIpSocket(), -1);
  EXPECT_TRUE(contains(printed, "WARNING: Couldn't bind to a v4 ip address.\n")) << printed;
  EXPECT_FALSE(contains(printed, "Opening IP socket: 127.0.0.1:" + std::to_string(first + 10))) << printed;
  // With no socket the wait is a plain sleep.
  PrintedBy([] { NET_WaitForPackets(1); });
}

TEST_F(NetSocket, AnUnresolvableInterfaceOpensNothing) {
  Cvar_AssignString("net_ip", "300.1.2.3");
  const std::string printed = PrintedBy([] { NET_InitNetworking(); });
  EXPECT_EQ(netIpSocket(), -1);
  EXPECT_TRUE(contains(printed, "Error resolving 300.1.2.3")) << printed;
  EXPECT_TRUE(contains(printed, "WARNING: Couldn't bind to a v4 ip address.\n")) << printed;
}

TEST_F(NetSocket, RestartReopensOnlyWhenSomethingChanged) {
  const uint16_t port = startNetworking();
  const int32_t descriptor = netIpSocket();
  ASSERT_NE(descriptor, -1);
  EXPECT_TRUE(contains(startupText_, "Hostname: localhost\n")) << startupText_;

  // Nothing changed (binding set net_port itself, which counts as a change once).
  PrintedBy([] { NET_RestartNetworking_f(); });
  const int32_t settled = netIpSocket();
  ASSERT_NE(settled, -1);
  std::string printed = PrintedBy([] { NET_RestartNetworking_f(); });
  EXPECT_EQ(netIpSocket(), settled);
  EXPECT_EQ(printed, "");

  const uint16_t other = nettest::freePortRun(1);
  Cvar_AssignString("net_port", std::to_string(other).c_str());
  printed = PrintedBy([] { Cmd_ExecuteLine("net_restart"); });
  EXPECT_TRUE(contains(printed, "Opening IP socket: 127.0.0.1:" + std::to_string(other))) << printed;
  EXPECT_EQ(Cvar_ReadInteger("net_port"), other);
  static_cast<void>(port);

  Cvar_AssignString("net_enabled", "0");
  PrintedBy([] { NET_RestartNetworking_f(); });
  EXPECT_EQ(netIpSocket(), -1);
  Cvar_AssignString("net_enabled", "1");
  PrintedBy([] { NET_RestartNetworking_f(); });
  EXPECT_NE(netIpSocket(), -1);

  PrintedBy([] { NET_CloseNetworking(); });
  EXPECT_EQ(netIpSocket(), -1);
}

TEST_F(NetSocket, TheLocalAddressListIsRebuiltAtEveryOpening) {
  startNetworking();
  ASSERT_EQ(netLocalAddressCount(), 1);
  for (int32_t i = 0; i < 40; ++i) {
    Cvar_AssignString("net_port", std::to_string(nettest::freePortRun(1)).c_str());
    PrintedBy([] { NET_RestartNetworking_f(); });
  }
  EXPECT_EQ(netLocalAddressCount(), 1);
  const std::string shown = PrintedBy([] { NET_ShowLocalAddresses(); });
  EXPECT_EQ(shown, "IP: 127.0.0.1\n");
}

TEST_F(NetSocket, ThePasswordIsNeitherArchivedNorOpenToModules) {
  startNetworking();
  const int32_t flags = Cvar_ReadFlags("net_socksPassword");
  EXPECT_EQ(flags & CVAR_ARCHIVE, 0);
  EXPECT_NE(flags & CVAR_PROTECTED, 0);
  EXPECT_NE(Cvar_ReadFlags("net_socksUsername") & CVAR_ARCHIVE, 0);

  Cvar_AssignString("net_socksPassword", "hunter2");
  Cvar_AssignString("net_socksUsername", "alice");
  std::string archived;
  Cvar_WriteArchived([](void* context, const char* line, int32_t length) {
    static_cast<std::string*>(context)->append(line, static_cast<size_t>(length));
  }, &archived);
  EXPECT_FALSE(contains(archived, "net_socksPassword")) << archived;
  EXPECT_FALSE(contains(archived, "hunter2")) << archived;
  EXPECT_TRUE(contains(archived, "net_socksUsername")) << archived;

  EXPECT_TRUE(contains(nettest::DropTextOf([] { Cvar_AssignStringFromModule("net_socksPassword", "x"); }),
                       "Restricted source tried to set \"net_socksPassword\""));
  EXPECT_STREQ(Cvar_ReadString("net_socksPassword"), "hunter2");
}

// ---- Datagrams through the receive loop ----

TEST_F(NetSocket, DatagramsTravelBothWays) {
  const uint16_t engine = startNetworking();
  UdpPeer peer;
  const netAddress_t to = peer.address();
  PrintedBy([&] { Sys_SendPacket(5, "hello", &to); });
  bool got = false;
  uint16_t fromPort = 0;
  EXPECT_EQ(peer.receive(2000, &got, &fromPort), textBytes("hello"));
  EXPECT_TRUE(got);
  EXPECT_EQ(fromPort, engine);

  NET_SetPacketRoutes(&kRecordDeliveries);
  peer.sendTo(engine, textBytes("world!"));
  waitForDeliveries(1);
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(deliveries()[0].bytes, textBytes("world!"));
  EXPECT_EQ(deliveries()[0].readOffset, 0);
  EXPECT_EQ(deliveries()[0].from.type, ADDR_IPV4);
  EXPECT_STREQ(NET_FormatAddressWithPort(&deliveries()[0].from), ("127.0.0.1:" + std::to_string(peer.port())).c_str());
}

namespace {

// A server route that takes the datagrams while `serverRuns`, recording them apart.
bool serverRuns = false;
std::vector<bytes_t>& serverTook() {
  static std::vector<bytes_t> list;
  return list;
}
bool serverRoute(const netAddress_t*, msg_t* msg) {
  if (!serverRuns) {
    return false;
  }
  serverTook().push_back(bytes_t(msg->buffer, msg->buffer + msg->size));
  return true;
}
constexpr netPacketRoutes_t kServerThenClient = {.server = serverRoute, .client = recordDelivery};

}  // namespace

TEST_F(NetSocket, DatagramsGoToTheServerWhenItTakesThemElseToTheClient) {
  const uint16_t engine = startNetworking();
  NET_SetPacketRoutes(&kServerThenClient);
  serverTook().clear();
  UdpPeer peer;
  serverRuns = false;
  peer.sendTo(engine, textBytes("for the client"));
  waitForDeliveries(1);
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(deliveries()[0].bytes, textBytes("for the client"));
  EXPECT_TRUE(serverTook().empty());

  serverRuns = true;
  peer.sendTo(engine, textBytes("for the server"));
  nettest::waitForEngine([] { return !serverTook().empty(); });
  ASSERT_EQ(serverTook().size(), 1u);
  EXPECT_EQ(serverTook()[0], textBytes("for the server"));
  EXPECT_EQ(deliveries().size(), 1u);
  serverRuns = false;

  // The null routes: no server takes it and the client drops it, quietly.
  NET_SetPacketRoutes(nullptr);
  peer.sendTo(engine, textBytes("for nobody"));
  letDatagramsArrive();
  EXPECT_EQ(PrintedBy([] { NET_ProcessIncomingPackets(nullptr); }), "");
}

TEST_F(NetSocket, RefusedDatagramsAreSkippedAndTheLoopGoesOn) {
  const uint16_t engine = startNetworking();
  NET_SetPacketRoutes(&kRecordDeliveries);
  UdpPeer peer;
  peer.sendTo(engine, bytes_t(MAX_MSGLEN + 1, 0xAB));  // fills the buffer: oversize
  peer.sendTo(engine, bytes_t(20000, 0xCD));
  peer.sendTo(engine, bytes_t(MAX_MSGLEN, 0xEF));  // the largest that is taken
  peer.sendTo(engine, textBytes("after"));
  std::string printed;
  const auto deadline = nettest::deadlineIn(5000);
  while (deliveries().size() < 2 && nettest::msecLeft(deadline) > 0) {
    printed += PrintedBy([&] { NET_WaitForPackets(nettest::msecLeft(deadline)); });
  }
  EXPECT_EQ(printed, "Oversize packet from 127.0.0.1\nOversize packet from 127.0.0.1\n");
  ASSERT_EQ(deliveries().size(), 2u);
  EXPECT_EQ(deliveries()[0].bytes, bytes_t(MAX_MSGLEN, 0xEF));
  EXPECT_EQ(deliveries()[1].bytes, textBytes("after"));
}

TEST_F(NetSocket, OnePassReadsABoundedNumberOfDatagrams) {
  const uint16_t engine = startNetworking();
  NET_SetPacketRoutes(&kRecordDeliveries);
  // Room for the flood in the socket's receive queue (the forced form needs
  // privileges; without them the plain one is capped by the system).
  int room = 8 << 20;
  if (setsockopt(netIpSocket(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0) {
    setsockopt(netIpSocket(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
  }
  UdpPeer peer;
  const int32_t sent = NET_MAX_PACKETS_PER_PASS + 50;
  for (int32_t i = 0; i < sent; ++i) {
    peer.sendTo(engine, bytes_t{static_cast<uint8_t>(i)});
  }
  // Pass after pass until everything came (or the deadline): no pass reads more
  // than the bound, and the flood still gets through.
  size_t largestPass = 0;
  int32_t passes = 0;
  const auto deadline = nettest::deadlineIn(5000);
  while (deliveries().size() < static_cast<size_t>(sent) && nettest::waitReadable(netIpSocket(), nettest::msecLeft(deadline))) {
    const size_t before = deliveries().size();
    PrintedBy([] { NET_ProcessIncomingPackets(nullptr); });
    largestPass = std::max(largestPass, deliveries().size() - before);
    ++passes;
  }
  const size_t total = deliveries().size();
  if (total <= static_cast<size_t>(NET_MAX_PACKETS_PER_PASS)) {
    GTEST_SKIP() << "the system queued only " << total << " of " << sent << " datagrams";
  }
  EXPECT_LE(largestPass, static_cast<size_t>(NET_MAX_PACKETS_PER_PASS));
  EXPECT_GE(passes, 2);
  EXPECT_EQ(deliveries()[0].bytes, bytes_t{0});
}

TEST_F(NetSocket, DropSimulationTable) {
  const uint16_t engine = startNetworking();
  NET_SetPacketRoutes(&kRecordDeliveries);
  UdpPeer peer;
  struct dropCase_t {
    const char* percent;
    size_t kept;
  } cases[] = {{"0", 20}, {"150", 20}, {"", 20}, {"100", 0}};
  for (const dropCase_t& c : cases) {
    SCOPED_TRACE(c.percent);
    Cvar_AssignString("net_dropsim", c.percent);
    deliveries().clear();
    for (int32_t i = 0; i < 20; ++i) {
      peer.sendTo(engine, bytes_t{1, 2, 3});
    }
    if (c.kept > 0) {
      // Every datagram of the case is read before the next case sends its own.
      waitForDeliveries(c.kept);
    } else {
      letDatagramsArrive();
      PrintedBy([] { NET_ProcessIncomingPackets(nullptr); });
    }
    EXPECT_EQ(deliveries().size(), c.kept);
  }
}

TEST_F(NetSocket, ANegativeWaitOnlyPolls) {
  const uint16_t engine = startNetworking();
  NET_SetPacketRoutes(&kRecordDeliveries);
  PrintedBy([] { NET_WaitForPackets(-5); });  // nothing waiting: returns at once
  EXPECT_TRUE(deliveries().empty());
  UdpPeer peer;
  peer.sendTo(engine, textBytes("x"));
  letDatagramsArrive();
  PrintedBy([] { NET_WaitForPackets(-5); });
  EXPECT_EQ(deliveries().size(), 1u);
}

// ---- Send rules (nothing here leaves the machine) ----

TEST_F(NetSocket, SendRulesWithoutASocket) {
  ASSERT_EQ(netIpSocket(), -1);
  const netAddress_t ipv4 = localAddress(9);
  EXPECT_EQ(PrintedBy([&] { Sys_SendPacket(3, "abc", &ipv4); }), "");
  // A broadcast is attempted all the same, and fails for want of a socket.
  const netAddress_t broadcast = typedAddress(ADDR_BROADCAST);
  EXPECT_TRUE(contains(PrintedBy([&] { Sys_SendPacket(3, "abc", &broadcast); }), "NET_SendPacket: "));
  for (netAddressType_t type : {ADDR_IPV6, ADDR_MULTICAST6}) {
    const netAddress_t v6 = typedAddress(type);
    EXPECT_EQ(PrintedBy([&] { Sys_SendPacket(3, "abc", &v6); }), "");
  }
}

TEST_F(NetSocket, TheIPv6KindsAreNeverSent) {
  const uint16_t engine = startNetworking();
  static_cast<void>(engine);
  for (netAddressType_t type : {ADDR_IPV6, ADDR_MULTICAST6}) {
    netAddress_t v6 = typedAddress(type);
    v6.ipv6[15] = 1;  // ::1, were it ever sent
    EXPECT_EQ(PrintedBy([&] { Sys_SendPacket(3, "abc", &v6); }), "");
  }
}

TEST_F(NetSocketDeathTest, OtherAddressKindsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (netAddressType_t type : {ADDR_NONE, ADDR_BOT, ADDR_LOOPBACK, static_cast<netAddressType_t>(42)}) {
    SCOPED_TRACE(type);
    const netAddress_t odd = typedAddress(type);
    EXPECT_EXIT(Sys_SendPacket(3, "abc", &odd), testing::ExitedWithCode(3), "Sys_SendPacket: bad address type");
  }
}

// ---- SOCKS 5 ----

namespace {

// One exchange of the fake proxy: read `expect` bytes, then answer `reply` (nothing
// when empty).
struct socksStep_t {
  int32_t expect;
  bytes_t reply;
};

enum socksEnd_t : int32_t {
  SOCKS_END_CLOSE = 0,  // close the connection after the last step
  SOCKS_END_HOLD = 1,   // keep it open, silent, until the test ends
};

// A SOCKS 5 proxy of the test's own on 127.0.0.1 that serves one connection by a
// script and records what it was sent.
class FakeSocks {
 public:
  FakeSocks(std::vector<socksStep_t> steps, socksEnd_t end) : steps_(std::move(steps)), end_(end) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 1);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSocks() {
    stop_ = true;
    stop_.notify_all();
    thread_.join();
    close(listener_);
  }
  FakeSocks(const FakeSocks&) = delete;
  FakeSocks& operator=(const FakeSocks&) = delete;

  uint16_t port() const { return port_; }
  // What each step read (valid once the engine's handshake returned).
  std::vector<bytes_t> received() {
    done_.wait(false);
    return received_;
  }

 private:
  bool waitReadable(int descriptor) {
    while (!stop_) {
      pollfd wanted{descriptor, POLLIN, 0};
      if (poll(&wanted, 1, 20) > 0) {
        return true;
      }
    }
    return false;
  }

  void serve() {
    int connection = -1;
    if (waitReadable(listener_)) {
      connection = accept(listener_, nullptr, nullptr);
    }
    for (const socksStep_t& step : steps_) {
      bytes_t got;
      while (connection >= 0 && static_cast<int32_t>(got.size()) < step.expect && waitReadable(connection)) {
        uint8_t chunk[600];
        const ssize_t n = recv(connection, chunk, sizeof(chunk), 0);
        if (n <= 0) {
          break;
        }
        got.insert(got.end(), chunk, chunk + n);
      }
      received_.push_back(got);
      if (connection >= 0 && !step.reply.empty()) {
        send(connection, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
      }
    }
    done_ = true;
    done_.notify_all();
    if (end_ == SOCKS_END_HOLD) {
      stop_.wait(false);
    }
    if (connection >= 0) {
      close(connection);
    }
  }

  std::vector<socksStep_t> steps_;
  socksEnd_t end_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::vector<bytes_t> received_;
};

bytes_t associateReply(uint16_t relayPort) {
  return {5, 0, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(relayPort >> 8), static_cast<uint8_t>(relayPort & 0xFF)};
}

bytes_t associateRequest(uint16_t boundPort) {
  return {5, 3, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(boundPort >> 8), static_cast<uint8_t>(boundPort & 0xFF)};
}

class NetSocks : public NetSocket {
 protected:
  // Opens networking with the proxy at `proxyPort`; returns the bound port.
  uint16_t startThroughProxy(uint16_t proxyPort, const char* user = "", const char* password = "") {
    Cvar_AssignString("net_socksEnabled", "1");
    Cvar_AssignString("net_socksServer", "127.0.0.1");
    Cvar_AssignString("net_socksPort", std::to_string(proxyPort).c_str());
    Cvar_AssignString("net_socksUsername", user);
    Cvar_AssignString("net_socksPassword", password);
    return startNetworking();
  }

  // True when a send to a peer arrives at the peer as it is, not through a relay.
  static bool sendsGoDirect() {
    UdpPeer peer;
    const netAddress_t to = peer.address();
    PrintedBy([&] { Sys_SendPacket(4, "bare", &to); });
    return peer.receive(2000) == textBytes("bare");
  }
};

}  // namespace

TEST_F(NetSocks, UdpAssociateWithoutCredentials) {
  UdpPeer relay;
  FakeSocks proxy({{3, {5, 0}}, {10, associateReply(relay.port())}}, SOCKS_END_HOLD);
  const uint16_t engine = startThroughProxy(proxy.port());
  EXPECT_TRUE(contains(startupText_, "Opening connection to SOCKS server.\n")) << startupText_;
  const std::vector<bytes_t> got = proxy.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (bytes_t{5, 1, 0}));
  EXPECT_EQ(got[1], associateRequest(engine));

  // Out: every IPv4 datagram goes to the relay behind the request header.
  const netAddress_t to = nettest::ipv4Address(198, 51, 100, 7, 0x1092);
  PrintedBy([&] { Sys_SendPacket(5, "hello", &to); });
  uint16_t fromPort = 0;
  EXPECT_EQ(relay.receive(2000, nullptr, &fromPort),
            (bytes_t{0, 0, 0, 1, 198, 51, 100, 7, 0x10, 0x92, 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(fromPort, engine);

  // In: the header names the sender; a short or foreign header is refused and the
  // loop goes on to the next datagram.
  NET_SetPacketRoutes(&kRecordDeliveries);
  relay.sendTo(engine, bytes_t{0, 0, 0, 1, 198, 51, 100});
  relay.sendTo(engine, bytes_t{0, 0, 1, 1, 198, 51, 100, 7, 0x12, 0x34, 'z'});
  relay.sendTo(engine, bytes_t{0, 0, 0, 3, 198, 51, 100, 7, 0x12, 0x34, 'z'});
  relay.sendTo(engine, bytes_t{0, 0, 0, 1, 203, 0, 113, 5, 0x12, 0x34, 'x', 'y'});
  letDatagramsArrive();
  PrintedBy([] { NET_ProcessIncomingPackets(nullptr); });
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_STREQ(NET_FormatAddressWithPort(&deliveries()[0].from), "203.0.113.5:4660");
  // The relay header is taken off: the message holds the datagram alone.
  EXPECT_EQ(deliveries()[0].readOffset, 0);
  EXPECT_EQ(deliveries()[0].bytes, (bytes_t{'x', 'y'}));

  // A datagram from anyone but the relay is taken as it is.
  UdpPeer other;
  other.sendTo(engine, textBytes("plain"));
  waitForDeliveries(2);
  ASSERT_EQ(deliveries().size(), 2u);
  EXPECT_EQ(deliveries()[1].readOffset, 0);
  EXPECT_EQ(deliveries()[1].bytes, textBytes("plain"));

  // Stopping the socket ends the relay: a later socket without the proxy sends directly.
  Cvar_AssignString("net_socksEnabled", "0");
  PrintedBy([] { NET_RestartNetworking_f(); });
  EXPECT_TRUE(sendsGoDirect());
}

TEST_F(NetSocks, UdpAssociateWithCredentials) {
  UdpPeer relay;
  FakeSocks proxy({{4, {5, 2}}, {13, {1, 0}}, {10, associateReply(relay.port())}}, SOCKS_END_HOLD);
  const uint16_t engine = startThroughProxy(proxy.port(), "user", "secret");
  const std::vector<bytes_t> got = proxy.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (bytes_t{5, 2, 0, 2}));
  EXPECT_EQ(got[1], (bytes_t{1, 4, 'u', 's', 'e', 'r', 6, 's', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(got[2], associateRequest(engine));
  const netAddress_t to = localAddress(7);
  PrintedBy([&] { Sys_SendPacket(1, "q", &to); });
  EXPECT_EQ(relay.receive(2000), (bytes_t{0, 0, 0, 1, 127, 0, 0, 1, 0, 7, 'q'}));
}

namespace {

// The server end of a channel whose datagrams come in through the relay, fed by the
// client route as the program's own packet handler would be.
netChannel_t relayedServer;
std::vector<bytes_t>& acceptedThroughRelay() {
  static std::vector<bytes_t> list;
  return list;
}
void acceptOnChannel(const netAddress_t*, msg_t* msg) {
  if (Netchan_AcceptPacket(&relayedServer, msg)) {
    acceptedThroughRelay().push_back(bytes_t(msg->buffer + msg->readOffset, msg->buffer + msg->size));
  }
}
constexpr netPacketRoutes_t kChannelRoute = {.server = noServer, .client = acceptOnChannel};

}  // namespace

TEST_F(NetSocks, ANetworkChannelRunsThroughTheRelay) {
  UdpPeer relay;
  FakeSocks proxy({{3, {5, 0}}, {10, associateReply(relay.port())}}, SOCKS_END_HOLD);
  const uint16_t engine = startThroughProxy(proxy.port());
  constexpr int32_t kport = 0x2345;
  constexpr int32_t challenge = 0x1357;
  PrintedBy([] { Netchan_Startup(kport); });
  const netAddress_t peer = nettest::ipv4Address(203, 0, 113, 5, 4660);
  netChannel_t client;
  Netchan_InitChannel(SIDE_CLIENT, &client, &peer, 0, challenge, 0);
  Netchan_InitChannel(SIDE_SERVER, &relayedServer, &peer, kport, challenge, 0);
  NET_SetPacketRoutes(&kChannelRoute);
  acceptedThroughRelay().clear();

  // A short message and one in three fragments, out through the relay and back in as
  // if the peer had sent them: the relay header names the peer either way.
  bytes_t large(3000);
  for (size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  const std::vector<bytes_t> messages = {textBytes("hello"), large};
  size_t datagrams = 0;
  PrintedBy([&] {
    for (const bytes_t& m : messages) {
      Netchan_Transmit(&client, static_cast<int32_t>(m.size()), m.data());
      ++datagrams;
      while (client.unsentFragments) {
        Netchan_TransmitNextFragment(&client);
        ++datagrams;
      }
    }
  });
  ASSERT_EQ(datagrams, 4u);
  for (size_t i = 0; i < datagrams; ++i) {
    bool got = false;
    const bytes_t relayed = relay.receive(2000, &got);
    ASSERT_TRUE(got) << "datagram " << i << " never reached the relay";
    ASSERT_GT(relayed.size(), 10u);
    EXPECT_EQ(bytes_t(relayed.begin(), relayed.begin() + 10), (bytes_t{0, 0, 0, 1, 203, 0, 113, 5, 0x12, 0x34}));
    relay.sendTo(engine, relayed);
  }
  nettest::waitForEngine([] { return acceptedThroughRelay().size() >= 2; });
  ASSERT_EQ(acceptedThroughRelay().size(), 2u);
  EXPECT_EQ(acceptedThroughRelay()[0], messages[0]);
  EXPECT_EQ(acceptedThroughRelay()[1], messages[1]);
  EXPECT_EQ(relayedServer.incomingSequence, 2);
  EXPECT_EQ(relayedServer.droppedCount, 0);
}

TEST_F(NetSocks, BadShortAndSilentRepliesLeaveTheProxyUnused) {
  netSetSocksTimeout(200);
  struct socksCase_t {
    const char* name;
    std::vector<socksStep_t> steps;
    socksEnd_t end;
    const char* user;
    const char* expected;
  };
  const bytes_t relay = associateReply(9);
  const std::vector<socksCase_t> cases = {
      {"greeting cut short", {{3, {5}}}, SOCKS_END_CLOSE, "", "NET_OpenSocks: bad response\n"},
      {"greeting too long", {{3, {5, 0, 0}}}, SOCKS_END_CLOSE, "", "NET_OpenSocks: bad response\n"},
      {"greeting of another version", {{3, {4, 0}}}, SOCKS_END_CLOSE, "", "NET_OpenSocks: bad response\n"},
      {"no acceptable method", {{3, {5, 0xFF}}}, SOCKS_END_CLOSE, "", "NET_OpenSocks: request denied\n"},
      {"authentication refused", {{4, {5, 2}}, {4, {1, 1}}}, SOCKS_END_CLOSE, "u",
       "NET_OpenSocks: authentication failed\n"},
      {"authentication of another version", {{4, {5, 2}}, {4, {5, 0}}}, SOCKS_END_CLOSE, "u",
       "NET_OpenSocks: bad response\n"},
      {"association cut to 2 bytes", {{3, {5, 0}}, {10, {5, 0}}}, SOCKS_END_CLOSE, "", "NET_OpenSocks: bad response\n"},
      {"association cut to 6 bytes", {{3, {5, 0}}, {10, {5, 0, 0, 1, 127, 0}}}, SOCKS_END_CLOSE, "",
       "NET_OpenSocks: bad response\n"},
      {"association cut and held open", {{3, {5, 0}}, {10, {5, 0, 0, 1}}}, SOCKS_END_HOLD, "",
       "NET_OpenSocks: bad response\n"},
      {"association denied", {{3, {5, 0}}, {10, {5, 1}}}, SOCKS_END_CLOSE, "", "NET_OpenSocks: request denied: 1\n"},
      {"relay not IPv4", {{3, {5, 0}}, {10, {5, 0, 0, 3, 1, 2, 3, 4, 5, 6}}}, SOCKS_END_CLOSE, "",
       "NET_OpenSocks: relay address is not IPV4: 3\n"},
      {"silent proxy", {{3, {}}}, SOCKS_END_HOLD, "", "NET_OpenSocks: recv: Connection timed out\n"},
      {"silent after the greeting", {{3, {5, 0}}, {10, {}}}, SOCKS_END_HOLD, "",
       "NET_OpenSocks: recv: Connection timed out\n"},
      {"user name too long", {}, SOCKS_END_CLOSE, nullptr,
       "NET_OpenSocks: user name or password longer than 255 characters\n"},
  };
  const std::string longName(300, 'n');
  for (const socksCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<socksStep_t> steps = c.steps;
    if (!c.user) {
      steps = {{4, {5, 2}}};
    }
    FakeSocks proxy(steps, c.end);
    PrintedBy([] { NET_CloseNetworking(); });
    startThroughProxy(proxy.port(), c.user ? c.user : longName.c_str());
    EXPECT_TRUE(contains(startupText_, c.expected)) << startupText_;
    EXPECT_NE(netIpSocket(), -1);
    EXPECT_TRUE(sendsGoDirect());
  }
  static_cast<void>(relay);
}

namespace {

// A clock that starts at 0 and jumps by `shift` milliseconds once the test says so,
// so a handshake can start just before the engine clock wraps.
std::chrono::steady_clock::time_point nearWrapStart;
int64_t nearWrapShiftMsec = 0;
int64_t nearWrapClock() {
  const auto real = std::chrono::steady_clock::now() - nearWrapStart;
  return std::chrono::duration_cast<std::chrono::microseconds>(real).count() + nearWrapShiftMsec * 1000;
}

}  // namespace

TEST_F(NetSocks, TheHandshakeTimesOutAndSucceedsAcrossTheClockWrap) {
  netSetSocksTimeout(200);
  struct wrapCase_t {
    const char* name;
    bool answered;
    const char* expected;
  };
  const wrapCase_t cases[] = {
      {"silent proxy", false, "NET_OpenSocks: recv: Connection timed out\n"},
      {"answering proxy", true, "Opening connection to SOCKS server.\n"},
  };
  for (const wrapCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    UdpPeer relay;
    std::vector<socksStep_t> steps = {{3, {}}};
    if (c.answered) {
      steps = {{3, {5, 0}}, {10, associateReply(relay.port())}};
    }
    FakeSocks proxy(steps, SOCKS_END_HOLD);
    PrintedBy([] { NET_CloseNetworking(); });
    // Every deadline of the handshake lies beyond the wrap: 50 ms of the 200 are left.
    nearWrapStart = std::chrono::steady_clock::now();
    nearWrapShiftMsec = 0;
    Sys_SetClockSource(nearWrapClock);
    Sys_ElapsedMsec();
    nearWrapShiftMsec = INT32_MAX - 50;
    startThroughProxy(proxy.port());
    Sys_SetClockSource(nullptr);
    EXPECT_TRUE(contains(startupText_, c.expected)) << startupText_;
    if (!c.answered) {
      EXPECT_TRUE(sendsGoDirect());
      continue;
    }
    EXPECT_FALSE(contains(startupText_, "NET_OpenSocks: ")) << startupText_;
    const netAddress_t to = localAddress(7);
    PrintedBy([&] { Sys_SendPacket(1, "q", &to); });
    EXPECT_EQ(relay.receive(2000), (bytes_t{0, 0, 0, 1, 127, 0, 0, 1, 0, 7, 'q'}));
  }
}

TEST_F(NetSocks, ARefusedConnectionIsReported) {
  uint16_t closedPort;
  {
    FakeSocks probe({}, SOCKS_END_CLOSE);
    closedPort = probe.port();
  }
  startThroughProxy(closedPort);
  EXPECT_TRUE(contains(startupText_, "NET_OpenSocks: connect: Connection refused\n")) << startupText_;
  EXPECT_TRUE(sendsGoDirect());
}

// ---- Socket calls that fail ----

TEST_F(NetSocket, OpeningASocketReportsEachFailingCall) {
  for (int32_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100) << "the socket's opening never ran out of calls to fail";
    Sys_FailCallAt(SYS_CALL_ANY, n, EIO);
    int32_t error = 0;
    int32_t descriptor = -1;
    const std::string printed = PrintedBy([&] { descriptor = NET_IPSocket("127.0.0.1", 0, &error); });
    const bool fired = Sys_CallFaultFired();
    Sys_ClearCallFault();
    if (descriptor == -1) {
      // Only a fault refuses the socket, and it says which call failed.
      EXPECT_TRUE(fired);
      EXPECT_TRUE(contains(printed, "WARNING: NET_IPSocket: ") || contains(printed, "Error resolving 127.0.0.1"))
          << printed;
    } else {
      Sys_Calls().close(descriptor);
    }
    if (!fired) {
      EXPECT_NE(descriptor, -1);
      break;
    }
  }
}

TEST_F(NetSocket, AFailingSendOrReceiveCostsOnlyItsDatagram) {
  const uint16_t engine = startNetworking();
  NET_SetPacketRoutes(&kRecordDeliveries);
  UdpPeer peer;
  const netAddress_t to = peer.address();
  Sys_FailCallAt(SYS_CALL_SENDTO, 1, EIO);
  EXPECT_TRUE(contains(PrintedBy([&] { Sys_SendPacket(4, "lost", &to); }), "NET_SendPacket: ")) ;
  PrintedBy([&] { Sys_SendPacket(4, "sent", &to); });
  EXPECT_EQ(peer.receive(2000), textBytes("sent"));

  // A failed read prints why and ends the pass; the datagram waits for the next.
  peer.sendTo(engine, textBytes("kept"));
  letDatagramsArrive();
  Sys_FailCallAt(SYS_CALL_RECVFROM, 1, EIO);
  EXPECT_TRUE(contains(PrintedBy([] { NET_ProcessIncomingPackets(nullptr); }), "NET_GetPacket: ")) ;
  EXPECT_TRUE(deliveries().empty());
  waitForDeliveries(1);
  ASSERT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(deliveries()[0].bytes, textBytes("kept"));
}

TEST_F(NetSocks, EveryFailingCallOfTheRelaySetUpLeavesWorkingSends) {
  netSetSocksTimeout(2000);
  for (int32_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 200) << "the set-up never ran out of calls to fail";
    UdpPeer relay;
    FakeSocks proxy({{3, {5, 0}}, {10, associateReply(relay.port())}}, SOCKS_END_HOLD);
    PrintedBy([] { NET_CloseNetworking(); });
    Sys_FailCallAt(SYS_CALL_ANY, n, EIO);
    startThroughProxy(proxy.port());
    const bool fired = Sys_CallFaultFired();
    Sys_ClearCallFault();
    if (netIpSocket() == -1) {
      EXPECT_TRUE(fired);
      EXPECT_TRUE(contains(startupText_, "WARNING: ")) << startupText_;
      continue;
    }
    // A datagram goes out, through the relay when its set-up got through, else directly.
    UdpPeer target;
    const netAddress_t to = target.address();
    PrintedBy([&] { Sys_SendPacket(4, "ping", &to); });
    pollfd either[2] = {{relay.descriptor(), POLLIN, 0}, {target.descriptor(), POLLIN, 0}};
    ASSERT_GT(poll(either, 2, 5000), 0) << "the datagram went nowhere";
    const bool viaRelay = (either[0].revents & POLLIN) != 0;
    if (viaRelay) {
      EXPECT_EQ(relay.receive(0).size(), 14u);
    } else {
      EXPECT_TRUE(fired) << startupText_;
      EXPECT_EQ(target.receive(0), textBytes("ping"));
    }
    if (!fired) {
      EXPECT_TRUE(viaRelay);
      // The opening, the lookups and every step of the handshake each failed once.
      EXPECT_GT(n, 10);
      break;
    }
  }
}
