// The dedicated program stopped by a signal, as a service manager or a terminal
// stops it: corvane_server on brinefold with a player of the tests' own connected
// over UDP, a setting changed on its console, then SIGTERM or SIGINT. The player must
// hear that the server went ("disconnect" with the reason), and the program must take
// the "quit" path: the game's shutdown, the setting written, exit code 0.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "server/client_script.h"
#include "server_session.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// Sends what send() sends every half second until a connectionless reply that
// starts with prefix arrives; the reply, or "" when none came in time.
template <typename Send>
std::string askUntil(svtest::ScriptedClient& player, const std::string& prefix, Send send) {
  const auto deadline = std::chrono::steady_clock::now() + corvane_test::STEP_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    send();
    for (int32_t i = 0; i < 10; i++) {
      std::this_thread::sleep_for(50ms);
      for (const std::string& reply : player.replies()) {
        if (reply.rfind(prefix, 0) == 0) {
          return reply;
        }
      }
    }
  }
  return "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(StopSignal, TheConnectedPlayerIsToldTheSettingsAreSavedAndTheProgramEndsWithZero) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    corvane_test::ScratchDir root;
    const uint16_t port = corvane_test::FreeUdpPort();
    corvane_test::Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath",
                                  root.path() + "/home", "+set", "sv_pure", "0", "+set", "net_ip", "127.0.0.1", "+set",
                                  "net_port", std::to_string(port), "+map", "brinefold"},
                                 root.path());
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.waitFor("kagame: 3 spawn points", 0)) << server.output();

    svtest::ScriptedClient player("127.0.0.1", port);
    const std::string challengeReply =
        askUntil(player, "challengeResponse ", [&] { player.sendText("getchallenge 777 Kavrindome"); });
    int32_t challenge = 0;
    ASSERT_EQ(std::sscanf(challengeReply.c_str(), "challengeResponse %d", &challenge), 1) << server.output();
    const std::string userinfo = "\\challenge\\" + std::to_string(challenge) + "\\kport\\" +
                                 std::to_string(player.kport()) + "\\protocol\\71\\name\\Wren";
    ASSERT_EQ(askUntil(player, "connectResponse", [&] { player.sendConnect(userinfo); }),
              "connectResponse " + std::to_string(challenge))
        << server.output();
    player.beginChannel(challenge, false);
    for (int32_t i = 0; i < 40 && !player.gamestate.received; i++) {
      player.sendMessage({}, {}, 0);
      std::this_thread::sleep_for(50ms);
      player.replies();
    }
    ASSERT_TRUE(player.gamestate.received) << server.output();

    // A setting changed on the console just before the stop, and proof it was read.
    const std::string echoed = server.ask("seta stop_probe kept");
    ASSERT_TRUE(server.ask("stop_probe").find("kept") != std::string::npos) << echoed << server.output();

    EXPECT_EQ(server.stopBy(signal), 0) << server.output();
    const std::string& out = server.output();
    EXPECT_NE(out.find("Signal " + std::to_string(signal) + " received: quitting\n"), std::string::npos) << out;
    EXPECT_NE(out.find("----- Server Shutdown (Server quit) -----"), std::string::npos) << out;

    // The final notice waits on the player's socket.
    player.replies();
    bool toldToGo = false;
    for (int32_t seq = 1; seq <= player.reliableAck(); seq++) {
      toldToGo = toldToGo || player.serverCommand(seq) == "disconnect \"Server quit\"";
    }
    EXPECT_TRUE(toldToGo) << out;

    EXPECT_NE(readFile(root.path() + "/home/basek3/k3config_server.cfg").find("seta stop_probe \"kept\""),
              std::string::npos)
        << out;
  }
}

}  // namespace
