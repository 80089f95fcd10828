// The client and the sample game's server in one process, over the in-process
// loopback as a listen server has them: the local map start connects the client
// without a challenge, the game state and snapshots come through the loopback queues,
// and a new local map keeps the connection instead of handshaking again. The tests'
// client-game module starts on each game state and draws each frame, so the client
// goes active and the snapshots reach the module.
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
    Cvar_AssignString("vm_cgame", "1");
    Cvar_AssignString("s_initsound", "0");
  }
  void TearDown() override {
    PrintedBy([] {
      CL_DisconnectIfRunning(1);
      NET_DeliverLoopbackPackets();
      CL_StopCGame();
      CL_ShutdownConnection();
      CL_StopSound();
    });
    NetServerTest::TearDown();
  }
  // One frame of both sides: the client's step, the loopback, the server's frame.
  std::string both(int32_t msec = 50) {
    return PrintedBy([msec] {
      if (clLink().state >= CONN_PRIMED) {
        clientLevel_t& level = clLevel();
        level.cmdNumber++;
        level.cmds[level.cmdNumber & USERCMD_MASK] = userCmd_t{};
        level.cmds[level.cmdNumber & USERCMD_MASK].serverTime = level.snap.serverTime + msec;
      }
      CL_AdvanceConnection(msec);
      CL_RenderCGameView(0);
      NET_DeliverLoopbackPackets();
      advance(msec);
      SV_AdvanceFrame(msec);
      NET_DeliverLoopbackPackets();
    });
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

}  // namespace
