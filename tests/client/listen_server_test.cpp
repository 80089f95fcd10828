// The client and the sample game's server in one process, over the in-process
// loopback as a listen server has them: the local map start connects the client
// without a challenge, the game state and snapshots come through the loopback queues,
// a new local map keeps the connection instead of handshaking again, and the buttons
// pressed on the client move the player in the server's game. The tests' client-game
// module starts on each game state and draws each frame, so the client goes active
// and the snapshots reach the module.
#include <cmath>
#include <cstring>
#include <string>

#include <fstream>
#include <iterator>

#include "client/client.h"
#include "client_internal.h"
#include "server/client_script.h"
#include "sound/sound.h"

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
    // The client's module beside the server's, found in the game directory.
    std::ifstream in(CORVANE_TEST_CGAME, std::ios::binary);
    files_.write("vm/cgame.kvm", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // And a menus module: the client starts one with its subsystems.
    std::ifstream menus(CORVANE_PROBE_MENUS_PATH, std::ios::binary);
    files_.write("vm/ui.kvm", std::string(std::istreambuf_iterator<char>(menus), std::istreambuf_iterator<char>()));
    Cvar_AssignString("vm_cgame", "1");
    Cvar_AssignString("s_initsound", "0");
  }
  void TearDown() override {
    PrintedBy([] {
      CL_DisconnectIfRunning(1);
      NET_DeliverLoopbackPackets();
      CL_StopCGame();
      CL_StopUI();
      CL_ShutdownConnection();
      CL_StopSound();
    });
    // The local map start marked the (null) renderer and the menus started; left set,
    // a later case in this process would never start its real renderer.
    std::memset(&clHost(), 0, sizeof(clientHost_t));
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
      CL_RenderCGameView(0);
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
  EXPECT_NE(printed.find("test_cgame: init map brinefold client 0 probe 7\n"), std::string::npos) << printed;
  ASSERT_TRUE(bothUntil([&] { return clLink().state == CONN_ACTIVE && printed.find("Wren entered the arena") != std::string::npos; },
                        &printed))
      << printed;
  EXPECT_EQ(clLevel().snap.playerState.clientNum, clLink().clientNum);
  // A few frames more: the module takes each new snapshot and the newest command.
  for (int32_t i = 0; i < 5; i++) printed += both();
  const std::string report = PrintedBy([] {
    Cmd_Tokenize("cgprobe");
    EXPECT_EQ(CL_CGameConsoleCommand(), 1);
  });
  EXPECT_NE(report.find("test_cgame: frames "), std::string::npos) << report;
  EXPECT_EQ(report.find(" snapshots 0 "), std::string::npos) << report;
  EXPECT_EQ(report.find(" usercmds 0 "), std::string::npos) << report;
  EXPECT_EQ(clLevel().snap.snapFlags & 2, 0);

  // The next local map: the connection stays, the new game state arrives on it.
  const int32_t firstLevel = clLevel().serverId;
  const int32_t challengesBefore = clLink().connectPacketCount;
  // The map spawn stops what lives in the hunk first, as the program's table has it.
  printed = PrintedBy([] {
    CL_ReleaseSubsystems(0);
    SV_StartMap("brinefold", 0);
  });
  PrintedBy([] { CL_PrepareLocalMap(); });
  EXPECT_EQ(clLink().state, CONN_CONNECTED);
  EXPECT_EQ(clLink().connectPacketCount, challengesBefore);
  ASSERT_TRUE(bothUntil([firstLevel] { return clLevel().serverId != firstLevel && clLink().state == CONN_ACTIVE; }, &printed))
      << printed;
  EXPECT_EQ(clLevel().serverId, svLevel().serverId);
  // The module of the first level was shut down and a new one started.
  EXPECT_NE(printed.find("test_cgame: shutdown\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("test_cgame: init map brinefold"), std::string::npos) << printed;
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
