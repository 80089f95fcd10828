// The built client program `corvane` as a child process, its console on pipes, with
// SDL2's offscreen video and dummy audio drivers: against the built corvane_server on
// the sample map (a separate process over UDP on 127.0.0.1, a bot on it) through
// challenge, connect and the game state and out again with "disconnect", in
// protocols 71 and 68; and as a listen server, its own map with a bot over the
// loopback. The tests' client-game module, put into the client's home game
// directory, starts on the game state; the client goes active on the first snapshot.
#include <cstdlib>

#include "client_fixture.h"
#include "game/server_session.h"
#include "support/test_support.h"

#ifndef CORVANE_CLIENT_PROGRAM_PATH
#error "the build passes the path of corvane"
#endif

namespace {


class ClientProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Inherited by every program the tests start: no window on screen, no sound card.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

  // The client program with the sample game, its own home, its socket on 127.0.0.1,
  // the software mixer (no OpenAL device probing), and then `extra`.
  std::unique_ptr<corvane_test::Session> startClient(const std::vector<std::string>& extra) {
    std::vector<std::string> words = {CORVANE_CLIENT_PROGRAM_PATH,
                                      "+set", "fs_basepath", CORVANE_GAME_DIR,
                                      "+set", "fs_homepath", root_.path() + "/client_home",
                                      "+set", "dedicated", "0",
                                      "+set", "net_ip", "127.0.0.1",
                                      "+set", "net_port", std::to_string(corvane_test::FreeUdpPort()),
                                      "+set", "s_useOpenAL", "0",
                                      "+set", "name", "Wren"};
    words.insert(words.end(), extra.begin(), extra.end());
    root_.write("client_home/basek3/vm/cgame.kvm", cltest::testCGameModule());
    auto client = std::make_unique<corvane_test::Session>(corvane_test::SpawnProgram(words, root_.path()));
    EXPECT_TRUE(client->started());
    return client;
  }

  std::unique_ptr<corvane_test::Session> startServer(uint16_t port) {
    auto server = std::make_unique<corvane_test::Session>(
        std::vector<std::string>{"+set", "developer", "1", "+set", "fs_basepath", CORVANE_GAME_DIR, "+set",
                                 "fs_homepath", root_.path() + "/server_home", "+set", "sv_pure", "0", "+set",
                                 "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port), "+map",
                                 "brinefold"},
        root_.path());
    EXPECT_TRUE(server->started());
    EXPECT_TRUE(server->waitFor("kagame: 3 spawn points", 0)) << server->output();
    return server;
  }

  corvane_test::ScratchDir root_;
};

class ClientProgramProtocol : public ClientProgram, public testing::WithParamInterface<int32_t> {};

TEST_P(ClientProgramProtocol, ConnectsToARealServerLoadsTheGameStateAndLeaves) {
  const uint16_t port = corvane_test::FreeUdpPort();
  auto server = startServer(port);
  server->send("addbot veska 1");
  ASSERT_TRUE(server->waitFor("Veska entered the arena\n", 0)) << server->output();

  auto client = startClient({"+set", "com_protocol", std::to_string(GetParam()), "+connect",
                             "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(client->waitFor("----- Client Initialization Complete -----\n", 0)) << client->output();
  ASSERT_TRUE(client->waitFor("----- finished R_Init -----\n", 0)) << client->output();
  EXPECT_TRUE(client->waitFor("SDL audio", 0)) << client->output();

  // Challenge and connect, then the game state sent and acknowledged.
  ASSERT_TRUE(server->waitFor("Going from CS_FREE to CS_CONNECTED for Wren\n", 0)) << server->output();
  ASSERT_TRUE(server->waitFor("Going from CS_CONNECTED to CS_PRIMED for Wren\n", 0))
      << server->output() << client->output();
  ASSERT_TRUE(client->waitFor("test_cgame: init map brinefold", 0)) << client->output();
  const std::string status = server->ask("status");
  EXPECT_NE(status.find("Wren"), std::string::npos) << status;
  EXPECT_NE(status.find("Veska"), std::string::npos) << status;

  // The server's system info reached the client's cvars with the game state.
  size_t from = client->output().size();
  client->send("sv_serverid");
  ASSERT_TRUE(client->waitFor("\"sv_serverid\" is:\"", from)) << client->output();
  EXPECT_EQ(client->output().find("\"sv_serverid\" is:\"0", from), std::string::npos) << client->output();

  from = server->output().size();
  client->send("disconnect");
  EXPECT_TRUE(server->waitFor("Wren disconnected\n", from)) << server->output();
  EXPECT_NE(server->ask("status").find("Veska"), std::string::npos);

  EXPECT_EQ(client->quit(), 0) << client->output();
  EXPECT_NE(client->output().find("----- Client Shutdown (Client quit) -----\n"), std::string::npos)
      << client->output();
  EXPECT_EQ(server->quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ClientProgramProtocol, testing::Values(71, 68),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return "protocol" + std::to_string(info.param);
                         });

TEST_F(ClientProgram, ListenServerConnectsOverTheLoopback) {
  auto client = startClient({"+set", "sv_pure", "0", "+set", "developer", "1", "+map", "brinefold"});
  ASSERT_TRUE(client->waitFor("kagame: 3 spawn points", 0)) << client->output();
  ASSERT_TRUE(client->waitFor("Going from CS_CONNECTED to CS_PRIMED for Wren\n", 0)) << client->output();
  ASSERT_TRUE(client->waitFor("test_cgame: init map brinefold", 0)) << client->output();
  // A bot beside the program's own player.
  size_t from = client->output().size();
  client->send("addbot veska 1");
  ASSERT_TRUE(client->waitFor("Veska entered the arena\n", from)) << client->output();
  from = client->output().size();
  client->send("status");
  // The rows end in their addresses: the loopback's for the program's own client, the
  // bot's for the bot (the bot's chatter may come in between).
  ASSERT_TRUE(client->waitFor("^7loopback", from)) << client->output();
  ASSERT_TRUE(client->waitFor("^7bot", from)) << client->output();
  const std::string status = client->output().substr(from);
  EXPECT_NE(status.find("Wren"), std::string::npos) << status;
  EXPECT_NE(status.find("Veska"), std::string::npos) << status;

  // Leaving one's own server stops it.
  client->send("disconnect");
  EXPECT_TRUE(client->waitFor("----- Server Shutdown (Server disconnected) -----\n", from)) << client->output();
  EXPECT_EQ(client->quit(), 0) << client->output();
}

}  // namespace
