// The client and the sample game's server in one process, over the in-process
// loopback as a listen server has them: the local map start connects the client
// without a challenge, the game state and snapshots come through the loopback queues,
// a new local map keeps the connection instead of handshaking again, and the buttons
// pressed on the client move the player in the server's game.
#include <cmath>
#include <string>

#include "client/client.h"
#include "client_internal.h"
#include "server/client_script.h"

namespace {

using namespace svtest;

class ListenServer : public NetServerTest {
 protected:
  void SetUp() override {
    NetServerTest::SetUp();
    std::memset(&clPersistent(), 0, sizeof(clientPersistent_t));
    PrintedBy([] { CL_InitConnection(); });
    Cvar_AssignString("cl_running", "1");
    Cvar_AssignString("cl_motd", "0");
    Cvar_AssignString("name", "Wren");
    clCvars().paused->changed = 0;
    static constexpr netPacketRoutes_t routes = {
        .server = [](const netAddress_t* from, msg_t* msg) {
          SV_PacketEvent(from, msg);
          return true;
        },
        .client = [](const netAddress_t* from, msg_t* msg) { CL_HandlePacket(from, msg); },
    };
    NET_SetPacketRoutes(&routes);
    Cvar_AssignString("dedicated", "0");
  }
  void TearDown() override {
    PrintedBy([] {
      CL_DisconnectIfRunning(1);
      NET_DeliverLoopbackPackets();
      CL_ShutdownConnection();
    });
    NetServerTest::TearDown();
  }
  // One frame of both sides: the client's step, the loopback, the server's frame.
  std::string both(int32_t msec = 50) {
    return PrintedBy([msec] {
      // The client-game module keeps the client's server time once it runs; here the
      // frame does, for the command the client makes.
      clLevel().serverTime = clLevel().snap.serverTime + msec;
      Com_SetFrameClock(Com_FrameClock() + msec);
      CL_AdvanceConnection(msec);
      NET_DeliverLoopbackPackets();
      advance(msec);
      SV_AdvanceFrame(msec);
      NET_DeliverLoopbackPackets();
    });
  }
  static void run(const std::string& line) {
    PrintedBy([&] { Cmd_ExecuteLine(line.c_str()); });
  }
  template <typename Done>
  bool bothUntil(Done done, std::string* printed = nullptr) {
    for (int32_t i = 0; i < 200 && !done(); i++) {
      const std::string text = both();
      if (printed) *printed += text;
    }
    return done();
  }
};

TEST_F(ListenServer, TheLocalMapConnectsOverTheLoopbackAndANewMapKeepsTheConnection) {
  std::string printed = PrintedBy([] { CL_PrepareLocalMap(); });
  EXPECT_EQ(clLink().state, CONN_CHALLENGING);
  EXPECT_STREQ(clLink().serverName, "localhost");
  ASSERT_TRUE(bothUntil([] { return clLink().state >= CONN_LOADING; }, &printed)) << printed;
  EXPECT_EQ(clLink().netchan.remoteAddress.type, ADDR_LOOPBACK);
  EXPECT_EQ(clLevel().serverId, svLevel().serverId);
  clLink().state = CONN_PRIMED;
  ASSERT_TRUE(bothUntil([&] { return clLevel().snap.valid != 0 && printed.find("Wren entered the arena") != std::string::npos; },
                        &printed))
      << printed;
  EXPECT_EQ(clLevel().snap.playerState.clientNum, clLink().clientNum);

  // The next local map: the connection stays, the new game state arrives on it.
  const int32_t firstLevel = clLevel().serverId;
  const int32_t challengesBefore = clLink().connectPacketCount;
  printed = PrintedBy([] { SV_StartMap("brinefold", 0); });
  PrintedBy([] { CL_PrepareLocalMap(); });
  EXPECT_EQ(clLink().state, CONN_CONNECTED);
  EXPECT_EQ(clLink().connectPacketCount, challengesBefore);
  ASSERT_TRUE(bothUntil([firstLevel] { return clLevel().serverId != firstLevel && clLink().state == CONN_LOADING; }, &printed))
      << printed;
  EXPECT_EQ(clLevel().serverId, svLevel().serverId);
}

TEST_F(ListenServer, HeldButtonsReachTheGameAndMoveThePlayer) {
  PrintedBy([] {
    CL_RegisterInputCommands();
    CL_RegisterClientCvars();
  });
  CL_ResetButtons();
  std::string printed = PrintedBy([] { CL_PrepareLocalMap(); });
  ASSERT_TRUE(bothUntil([] { return clLink().state >= CONN_LOADING; }, &printed)) << printed;
  clLink().state = CONN_PRIMED;
  ASSERT_TRUE(bothUntil([&] { return clLevel().snap.valid != 0 && printed.find("Wren entered the arena") != std::string::npos; },
                        &printed))
      << printed;
  for (int32_t i = 0; i < 10; i++) both();  // settle on the floor
  const int32_t self = clLink().clientNum;
  const playerState_t* player = SV_GameClientByNum(self);
  const float startX = player->origin[0];
  const float startY = player->origin[1];
  const svClient_t& slot = svs().clients[self];
  EXPECT_EQ(slot.latestUserCmd.moveForward, 0);

  // As a key binding runs them: key number and event time.
  run("+forward 119 " + std::to_string(Com_FrameClock()));
  run("+attack 178 " + std::to_string(Com_FrameClock()));
  for (int32_t i = 0; i < 10; i++) both();
  EXPECT_EQ(slot.latestUserCmd.moveForward, 127);  // running, cl_run's default
  EXPECT_EQ(slot.latestUserCmd.buttons & 1, 1);
  const float moved = std::hypot(player->origin[0] - startX, player->origin[1] - startY);
  EXPECT_GT(moved, 32.0f) << "from " << startX << " " << startY << " to " << player->origin[0] << " " << player->origin[1];
  // The snapshots that come back carry the move.
  EXPECT_GT(std::hypot(clLevel().snap.playerState.origin[0] - startX, clLevel().snap.playerState.origin[1] - startY), 16.0f);

  run("-forward 119 " + std::to_string(Com_FrameClock()));
  run("-attack 178 " + std::to_string(Com_FrameClock()));
  for (int32_t i = 0; i < 3; i++) both();
  EXPECT_EQ(slot.latestUserCmd.moveForward, 0);
  EXPECT_EQ(slot.latestUserCmd.buttons & 1, 0);
  CL_UnregisterInputCommands();
}

}  // namespace
