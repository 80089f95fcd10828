// What the client tests share: the core, a scratch file system and the server's
// cvars as a client program has them, the client's connection started with its
// socket on 127.0.0.1, and a peer of the tests' own (a UDP socket on 127.0.0.1)
// that plays a server, or its impostor, datagram by datagram.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/client.h"
#include "client_internal.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hunk.h"
#include "core/zone.h"
#include "net/delta.h"
#include "net/dispatch.h"
#include "net/huffman.h"
#include "net/loopback.h"
#include "net/msg.h"
#include "net/netchan.h"
#include "net/udp_socket.h"
#include "server/server.h"
#include "sound/sound.h"
#include "support/engine_output.h"
#include "support/test_support.h"
#include "support/scratch_fs.h"

namespace cltest {

// The tests' client-game module (tests/client/modules/test_cgame.c), as its file holds it.
inline std::string testCGameModule() {
  std::ifstream in(CORVANE_TEST_CGAME, std::ios::binary);
  EXPECT_TRUE(in.good()) << CORVANE_TEST_CGAME;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tests' menus module (tests/client/menu_module/probe_menus.c): the client starts
// a menus module with its subsystems, and ends fatally without one.
inline std::string probeMenusModule() {
  std::ifstream in(CORVANE_PROBE_MENUS_PATH, std::ios::binary);
  EXPECT_TRUE(in.good()) << CORVANE_PROBE_MENUS_PATH;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using corvane_test::DropTextOf;
using corvane_test::PrintedBy;

inline netAddress_t loopbackIp(uint16_t port) {
  netAddress_t a{};
  a.type = ADDR_IPV4;
  a.ipv4[0] = 127;
  a.ipv4[3] = 1;
  auto* bytes = reinterpret_cast<uint8_t*>(&a.port);
  bytes[0] = static_cast<uint8_t>(port >> 8);
  bytes[1] = static_cast<uint8_t>(port & 0xFF);
  return a;
}

// One datagram the peer received.
struct Datagram {
  uint16_t fromPort = 0;
  std::vector<uint8_t> bytes;
  bool connectionless() const {
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF;
  }
  // The text after the marker; a "connect" has its coded tail decoded first.
  std::string text() const {
    std::vector<uint8_t> copy = bytes;
    copy.resize(MAX_MSGLEN);
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, copy.data(), MAX_MSGLEN);
    msg.size = static_cast<int32_t>(bytes.size());
    if (bytes.size() > 12 && std::memcmp(bytes.data() + 4, "connect ", 8) == 0) {
      Huffman_DecompressMessage(&msg, 12);
    }
    return std::string(reinterpret_cast<const char*>(copy.data()) + 4,
                       strnlen(reinterpret_cast<const char*>(copy.data()) + 4, static_cast<size_t>(msg.size - 4)));
  }
};

// A UDP socket on 127.0.0.1 of the test's own.
class Peer {
 public:
  Peer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Peer() { close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }
  std::string name() const { return "127.0.0.1:" + std::to_string(port_); }

  void send(uint16_t toPort, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(toPort);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  void sendText(uint16_t toPort, const std::string& text) const {
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
    bytes.insert(bytes.end(), text.begin(), text.end());
    send(toPort, bytes);
  }
  std::vector<Datagram> drain() const {
    std::vector<Datagram> out;
    for (;;) {
      pollfd wanted{fd_, POLLIN, 0};
      if (poll(&wanted, 1, out.empty() ? 20 : 0) <= 0) return out;
      Datagram d;
      d.bytes.resize(70000);
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n = recvfrom(fd_, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return out;
      d.bytes.resize(static_cast<size_t>(n));
      d.fromPort = ntohs(from.sin_port);
      out.push_back(std::move(d));
    }
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Datagram& d : drain()) {
      if (d.connectionless()) out.push_back(d.text());
    }
    return out;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    Z_InitSmallZone();
    Z_InitMainZone();
    PrintedBy([] {
      Cbuf_Startup();
      Cvar_Startup();
    });
    Com_ArmRecovery();
    Cvar_AssignString("dedicated", "0");
    Cvar_AssignString("com_hunkMegs", "16");
    PrintedBy([] {
      Hunk_Startup();
      SV_InitSubsystem();
    });
    Cvar_Get("com_protocol", "71", 0);
    Cvar_Get("com_legacyprotocol", "68", 0);
    Cvar_Get("com_gamename", "Kavrindome", 0);
    files_.write("default.cfg", "// the client tests\n");
    // Every game state that arrives starts the client-game module.
    files_.write("vm/cgame.kvm", testCGameModule());
    files_.write("vm/ui.kvm", probeMenusModule());
    files_.start();
    Cvar_AssignString("vm_cgame", "1");
    // The software mixer over SDL's silent device when the level starts the sound.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Cvar_AssignString("s_useOpenAL", "0");
    Cvar_AssignString("net_ip", "127.0.0.1");
    Cvar_AssignString("net_port", std::to_string(corvane_test::FreeUdpPort()).c_str());
    PrintedBy([] { NET_InitNetworking(); });
    clientPort_ = static_cast<uint16_t>(Cvar_ReadInteger("net_port"));
    static constexpr netPacketRoutes_t routes = {
        .server = [](const netAddress_t*, msg_t*) { return false; },
        .client = [](const netAddress_t* from, msg_t* msg) { CL_HandlePacket(from, msg); },
    };
    NET_SetPacketRoutes(&routes);
    std::memset(&clPersistent(), 0, sizeof(clientPersistent_t));
    PrintedBy([] { CL_InitConnection(); });
    Cvar_AssignString("cl_running", "1");
    Cvar_AssignString("cl_motd", "0");
    clCvars().paused->changed = 0;
  }
  void TearDown() override {
    PrintedBy([] {
      if (clLink().state >= CONN_CONNECTED) CL_DropConnection(1);
      CL_StopCGame();
      CL_StopUI();
      CL_ShutdownConnection();
      CL_StopSound();
      NET_CloseNetworking();
    });
    Cmd_DropCommand("net_restart");
    NET_SetPacketRoutes(nullptr);
    Hunk_Shutdown();
    Com_DisarmRecovery();
    std::memset(&clHost(), 0, sizeof(clientHost_t));
    // A renderer a test bound (and shut down) keeps state in this test's hunk: the
    // next test starts without one.
    clRenderer() = refApi_t{};
  }

  // One client frame of msec, then what arrived for the client (the sends before it
  // are on loopback, so a short wait takes them). Returns what was printed.
  std::string frame(int32_t msec = 100) {
    return PrintedBy([msec] {
      CL_AdvanceConnection(msec);
      NET_WaitForPackets(0);
    });
  }
  // Lets the client read what the peers sent.
  std::string receive() {
    return PrintedBy([] {
      for (int32_t i = 0; i < 4; i++) NET_WaitForPackets(i == 0 ? 200 : 10);
    });
  }
  static std::string run(const std::string& line) {
    return PrintedBy([&] { Cmd_ExecuteLine(line.c_str()); });
  }
  // The client-game module's "cgprobe" report of what it has seen, as the engine's
  // command fall-back hands it the line.
  static std::string probe() {
    return PrintedBy([] {
      Cmd_Tokenize("cgprobe");
      CL_CGameConsoleCommand();
    });
  }

  corvane_test::ScratchFileSystem files_;
  uint16_t clientPort_ = 0;
};

}  // namespace cltest
