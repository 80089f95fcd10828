// The client against the built corvane_server on the sample map, a separate process
// over UDP on 127.0.0.1: challenge, connect and the game state, snapshots into the
// ring once the client sends its moves (a bot's player among their entities),
// reliable commands both ways, the server's own map change and restart, a kick,
// "disconnect", and a held "+forward" moving the player in the snapshots; in
// protocols 71 and 68 (the older protocol's scrambling in both directions). The tests'
// client-game module starts on the game state, primes the client and draws each
// frame: the server's snapshots and commands reach it.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "client_fixture.h"
#include "game/server_session.h"
#include "support/test_support.h"

namespace {

using namespace cltest;
using namespace std::chrono_literals;

class RealServer : public ClientTest, public testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (GetParam() == 68) {
      // Speaking the older protocol is how a client is told to use it.
      Cvar_AssignString("com_protocol", "68");
    }
    Cvar_AssignString("name", "Wren");
    serverPort_ = corvane_test::FreeUdpPort();
    // The client's pure report comes just before the level's first moves: without
    // flood protection a chat line right after it is not held back.
    server_ = std::make_unique<corvane_test::Session>(
        std::vector<std::string>{"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root_.path() + "/home",
                                 "+set", "sv_pure", "0", "+set", "sv_floodProtect", "0", "+set", "net_ip", "127.0.0.1",
                                 "+set", "net_port", std::to_string(serverPort_), "+map", "brinefold"},
        root_.path());
    ASSERT_TRUE(server_->started());
    ASSERT_TRUE(server_->waitFor("kagame: 3 spawn points", 0)) << server_->output();
  }
  void TearDown() override {
    if (server_) server_->quit();
    ClientTest::TearDown();
  }

  // Client frames of 50 ms in real time until done() or 10 s; what they printed.
  template <typename Done>
  bool framesUntil(Done done, std::string* printed = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::string text;
      try {
        text = PrintedBy([this] {
          addMove();
          CL_AdvanceConnection(50);
          CL_RenderCGameView(0);
          NET_WaitForPackets(50);
        });
      } catch (const comDrop_t&) {
        // As the frame loop recovers: the error's text, then the orderly disconnect.
        text = corvane_test::LastPrinted() + "<error> " + Com_LastErrorText() + "\n";
        text += PrintedBy([] { CL_DropConnection(1); });
      }
      if (printed) *printed += text;
    }
    return true;
  }
  // The client's server time, which the client-game module keeps once it runs: the
  // command the frame makes carries it.
  static void addMove() {
    clLevel().serverTime = clLevel().snap.serverTime + 50;
    Com_SetFrameClock(Com_FrameClock() + 50);
  }
  bool serverSays(const std::string& part, size_t from = 0) { return server_->waitFor(part, from); }
  std::string serverCommandsText() const {
    std::string all;
    for (const auto& text : clLink().serverCommands) all += std::string(text) + "\n";
    return all;
  }

  corvane_test::ScratchDir root_;
  uint16_t serverPort_ = 0;
  std::unique_ptr<corvane_test::Session> server_;
};

TEST_P(RealServer, ConnectsLoadsPlaysTalksAndLeaves) {
  const std::string address = "127.0.0.1:" + std::to_string(serverPort_);
  run("connect " + address);
  ASSERT_EQ(clLink().state, CONN_CONNECTING);
  std::string printed;
  ASSERT_TRUE(framesUntil([] { return clLink().state >= CONN_LOADING; }, &printed)) << printed << server_->output();
  EXPECT_EQ(clLink().legacyProtocol, GetParam() == 68 ? 1 : 0);
  EXPECT_EQ(clLink().netchan.legacyProtocol, clLink().legacyProtocol);
  EXPECT_NE(std::string(CL_ConfigString(0)).find("\\mapname\\brinefold"), std::string::npos) << CL_ConfigString(0);
  EXPECT_NE(clLevel().serverId, 0);
  EXPECT_TRUE(serverSays("Wren connected\n")) << server_->output();
  // The module started on the game state and primed the client; its moves bring
  // the server's snapshots, and the first one without the server's not-active flag
  // makes the client active.
  EXPECT_NE(printed.find("test_cgame: init map brinefold client " + std::to_string(clLink().clientNum)),
            std::string::npos)
      << printed;
  EXPECT_GE(clLink().state, CONN_PRIMED);
  ASSERT_TRUE(framesUntil([] { return clLink().state == CONN_ACTIVE && clLevel().snap.valid && clLevel().snap.messageNum > 0 && clLevel().snap.deltaNum > 0; }, &printed))
      << printed << server_->output();
  EXPECT_TRUE(serverSays("Wren entered the arena\n")) << server_->output();
  // The module's clock follows the server's, and the snapshots reached the module.
  EXPECT_GT(clLevel().serverTime, 0);
  EXPECT_LE(std::abs(clLevel().serverTime - clLevel().snap.serverTime), 500);
  const std::string report = probe();
  EXPECT_NE(report.find("test_cgame: frames "), std::string::npos) << report;
  EXPECT_EQ(report.find(" snapshots 0 "), std::string::npos) << report;
  EXPECT_EQ(report.find(" usercmds 0 "), std::string::npos) << report;
  const clFrame_t& snap = clLevel().snap;
  EXPECT_EQ(snap.playerState.clientNum, clLink().clientNum);
  EXPECT_GT(snap.entityCount, 0);
  EXPECT_LT(snap.ping, 999);
  EXPECT_TRUE(clLevel().snapshots[snap.messageNum & PACKET_MASK].valid);

  // Both ways: a chat line up, the server's "chat" command down.
  const size_t before = server_->output().size();
  CL_QueueReliableCommand("say hello from the client", 0);
  std::string seen;
  ASSERT_TRUE(framesUntil([this] { return serverCommandsText().find("Wren: hello from the client") != std::string::npos; }, &seen))
      << serverCommandsText() << server_->output();
  EXPECT_TRUE(serverSays("Wren: hello from the client\n", before));
  // The module ran the server's commands up to its snapshot: the chat among them.
  ASSERT_TRUE(framesUntil([&seen] { return seen.find("test_cgame: command chat\n") != std::string::npos; }, &seen))
      << seen;
  EXPECT_EQ(clLink().reliableAcknowledge, clLink().reliableSequence);
  EXPECT_NE(server_->ask("status").find("Wren"), std::string::npos);

  // A bot joins: its player shows up in the snapshots as another client's entity.
  const size_t beforeBot = server_->output().size();
  server_->send("addbot veska 1");
  ASSERT_TRUE(serverSays("Veska entered the arena\n", beforeBot)) << server_->output();
  const auto botInView = [] {
    const clFrame_t& s = clLevel().snap;
    for (int32_t i = 0; i < s.entityCount; i++) {
      const entityState_t& e = clLevel().parseEntities[(s.firstParseEntity + i) & PARSE_ENTITIES_MASK];
      if (e.number < MAX_CLIENT_SLOTS && e.number != clLink().clientNum) return true;
    }
    return false;
  };
  EXPECT_TRUE(framesUntil(botInView)) << server_->output();

  // "disconnect": the error its handling turns into the orderly disconnect.
  EXPECT_EQ(DropTextOf([] { run("disconnect"); }), "Disconnected from server");
  PrintedBy([] { CL_DropConnection(1); });
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  EXPECT_TRUE(serverSays("Wren disconnected\n", before)) << server_->output();
}

TEST_P(RealServer, FollowsAMapChangeAndARestartAndHearsAKick) {
  run("connect 127.0.0.1:" + std::to_string(serverPort_));
  ASSERT_TRUE(framesUntil([] { return clLink().state == CONN_ACTIVE; })) << server_->output();
  const int32_t firstLevel = clLevel().serverId;

  // A new map: a new game state with a new server id, and the level handed over again.
  server_->send("map brinefold");
  ASSERT_TRUE(framesUntil([firstLevel] { return clLevel().serverId != firstLevel && clLevel().serverId != 0; }))
      << server_->output();
  // The module started again for the new level and the client became active again.
  ASSERT_TRUE(framesUntil([] { return clLink().state == CONN_ACTIVE; })) << server_->output();

  // The restart in place is a server command the module sees; snapshots go on.
  server_->send("map_restart 0");
  ASSERT_TRUE(framesUntil([] { return probe().find(" restarts 1 ") != std::string::npos; }))
      << serverCommandsText() << probe() << server_->output();

  // A kick: the reason arrives as the server's last command; the module hands it
  // to the client, whose error ends the connection.
  server_->send("kick Wren");
  std::string printed;
  std::string lastCommands;
  ASSERT_TRUE(framesUntil([&] {
    if (clLink().state != CONN_DISCONNECTED) lastCommands = serverCommandsText();
    return clLink().state == CONN_DISCONNECTED;
  }, &printed)) << server_->output();
  EXPECT_NE(lastCommands.find("disconnect \"was kicked\""), std::string::npos) << lastCommands;
  EXPECT_NE(printed.find("<error> Server disconnected - was kicked\n"), std::string::npos) << printed;
  EXPECT_TRUE(serverSays("Wren disconnected\n")) << server_->output();
}

TEST_P(RealServer, HeldForwardMovesThePlayerInTheSnapshotsThatComeBack) {
  PrintedBy([] {
    CL_RegisterInputCommands();
    CL_RegisterClientCvars();
  });
  CL_ResetButtons();
  run("connect 127.0.0.1:" + std::to_string(serverPort_));
  ASSERT_TRUE(framesUntil([] { return clLink().state >= CONN_LOADING; })) << server_->output();
  clLink().state = CONN_PRIMED;
  ASSERT_TRUE(framesUntil([] { return clLevel().snap.valid && clLevel().snap.deltaNum > 0; })) << server_->output();
  // Standing still: the origin settles on the floor.
  int32_t settled = 0;
  float last[3] = {};
  ASSERT_TRUE(framesUntil([&] {
    const float* o = clLevel().snap.playerState.origin;
    settled = (o[0] == last[0] && o[1] == last[1] && o[2] == last[2]) ? settled + 1 : 0;
    for (int32_t i = 0; i < 3; i++) last[i] = o[i];
    return settled >= 5;
  })) << server_->output();

  // As a key binding runs it: key number and event time.
  run("+forward 119 " + std::to_string(Com_FrameClock()));
  const auto moved = [&] {
    const float* o = clLevel().snap.playerState.origin;
    return std::hypot(o[0] - last[0], o[1] - last[1]) > 64.0f;
  };
  EXPECT_TRUE(framesUntil(moved)) << clLevel().snap.playerState.origin[0] << " " << clLevel().snap.playerState.origin[1]
                                  << " from " << last[0] << " " << last[1] << "\n" << server_->output();
  run("-forward 119 " + std::to_string(Com_FrameClock()));
  CL_UnregisterInputCommands();
}

INSTANTIATE_TEST_SUITE_P(Protocols, RealServer, testing::Values(71, 68),
                         [](const testing::TestParamInfo<int32_t>& info) { return "protocol" + std::to_string(info.param); });

}  // namespace
