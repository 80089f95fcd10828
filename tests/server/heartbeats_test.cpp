// Heartbeats to a master that is a UDP listener on 127.0.0.1, with "dedicated" 2
// in these tests only: none on a dedicated 1 server, one per period, forced ones,
// the protocol word, a master cvar changed while running, the default port, and the
// two heartbeats of a shutdown.
#include <gtest/gtest.h>

#include "client_script.h"

namespace {

using namespace svtest;

// A master server: a socket on 127.0.0.1 that collects what arrives.
class Listener {
 public:
  // Port 0 lets the system pick a free port, which getsockname then reads back for port(). With a
  // fixed port the bind can fail, so such a caller must check bound() first.
  explicit Listener(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  // Each datagram becomes one string. The loop ends once nothing has arrived for 200 ms, so
  // expecting silence costs that long. Reading also empties the socket, which tests use to discard
  // earlier beats before counting.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    pollfd wanted{fd_, POLLIN, 0};
    while (poll(&wanted, 1, 200) > 0) {
      char bytes[2048];
      const ssize_t n = recv(fd_, bytes, sizeof(bytes), MSG_DONTWAIT);
      if (n <= 0) break;
      out.emplace_back(bytes, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// Every heartbeat is expected to start with these four bytes, ahead of its text.
const std::string OOB = "\xFF\xFF\xFF\xFF";

// Master addresses are forgotten before and after each test, so no test inherits a look-up that
// would change the printed lines.
class SvMaster : public NetServerTest {
 protected:
  void SetUp() override {
    NetServerTest::SetUp();
    svForgetMasterAddresses();
    Cvar_AssignString("dedicated", "2");
  }
  void TearDown() override {
    // The public setting and the master names are undone before the base class tears down, so that
    // step finds no master configured.
    Cvar_AssignString("dedicated", "1");
    for (const char* name : {"sv_master1", "sv_master2", "sv_master3"}) Cvar_AssignString(name, "");
    NetServerTest::TearDown();
    svForgetMasterAddresses();
  }
  static std::string beat(const char* word = SV_SECOND_MASTER_PROTOCOL) {
    return PrintedBy([&] { SV_SendHeartbeats(word); });
  }
};

TEST_F(SvMaster, HeartbeatsGoOutWhenDueAndOnlyFromAPublicServer) {
  Listener master;
  const std::string name = "127.0.0.1:" + std::to_string(master.port());
  Cvar_AssignString("sv_master1", name.c_str());
  svs().heartbeatDueTime = HEARTBEAT_FORCED;

  // The beat was forced above but must not go out here. It stays due, which is why the next call
  // sends without being forced again.
  Cvar_AssignString("dedicated", "1");
  EXPECT_EQ(beat(), "");
  EXPECT_TRUE(master.received().empty());

  Cvar_AssignString("dedicated", "2");
  const std::string printed = beat();
  EXPECT_EQ(printed, "Resolving " + name + " (IPv4)\n" + name + " resolved to " + name + "\nSending heartbeat to " +
                         name + "\n");
  // The sample game's name selects its own protocol word.
  EXPECT_EQ(master.received(), (std::vector<std::string>{OOB + "heartbeat Kavrindome-1\n"}));

  // Within the period nothing; forced, one more without a new look-up.
  advance(1000);
  EXPECT_EQ(beat(), "");
  SV_ForceHeartbeat_f();
  // Renaming the game between two beats changes the word sent while the address is not looked up
  // again, so the word is chosen at each send.
  Cvar_AssignString("com_gamename", "Otherworld");
  EXPECT_EQ(beat(), "Sending heartbeat to " + name + "\n");
  EXPECT_EQ(master.received(), (std::vector<std::string>{OOB + "heartbeat Corvane\n"}));
  // Enough time has passed for a beat to fall due by itself, without SV_ForceHeartbeat_f.
  advance(300001);
  EXPECT_EQ(beat(), "Sending heartbeat to " + name + "\n");
  EXPECT_EQ(master.received().size(), 1u);

  // No address family enabled: nothing.
  SV_ForceHeartbeat_f();
  Cvar_AssignString("net_enabled", "0");
  EXPECT_EQ(beat(), "");
  // Both cvars are put back by hand because this fixture's TearDown does not reset them.
  Cvar_AssignString("net_enabled", "1");
  Cvar_AssignString("com_gamename", "Kavrindome");
}

TEST_F(SvMaster, AChangedMasterIsLookedUpAgainAndTheShutdownSendsTwo) {
  Listener first;
  Listener second;
  const std::string one = "127.0.0.1:" + std::to_string(first.port());
  Cvar_AssignString("sv_master1", one.c_str());
  // An IPv6 literal has no IPv4 address, so this master must be reported and skipped while the
  // first one still gets its beat.
  Cvar_AssignString("sv_master2", "[::1]:27951");
  svs().heartbeatDueTime = HEARTBEAT_FORCED;
  const std::string printed = beat();
  EXPECT_NE(printed.find("[::1]:27951 has no IPv4 address.\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Sending heartbeat to [::1]:27951"), std::string::npos);
  first.received();

  const std::string three = "127.0.0.1:" + std::to_string(second.port());
  Cvar_AssignString("sv_master2", "");
  Cvar_AssignString("sv_master3", three.c_str());
  SV_ForceHeartbeat_f();
  const std::string again = beat();
  // Only the newly set third master is resolved; the unchanged first one keeps its earlier
  // look-up.
  EXPECT_EQ(again.find("Resolving " + one), std::string::npos) << again;
  EXPECT_NE(again.find("Resolving " + three + " (IPv4)\n"), std::string::npos) << again;
  // Both sockets are emptied so that the counts of two below include only what the shutdown sends.
  first.received();
  second.received();

  PrintedBy([] { SV_StopServer("test over"); });
  EXPECT_EQ(first.received().size(), 2u);
  EXPECT_EQ(second.received().size(), 2u);
}

// This needs the real port 27950, because the master name carries none and the server must fill it
// in. The test is skipped when the port cannot be bound.
TEST_F(SvMaster, AMasterWithoutAPortGetsTheMastersDefaultPort) {
  Listener master(27950);
  if (!master.bound()) {
    GTEST_SKIP() << "port 27950 is taken on this machine";
  }
  Cvar_AssignString("sv_master1", "127.0.0.1");
  svs().heartbeatDueTime = HEARTBEAT_FORCED;
  EXPECT_NE(beat().find("127.0.0.1 resolved to 127.0.0.1:27950\n"), std::string::npos);
  EXPECT_EQ(master.received().size(), 1u);
}

}  // namespace
