// The client and the sample game's server in one process, over the in-process
// loopback as a listen server has them: the local map start connects the client
// without a challenge, the game state and snapshots come through the loopback queues,
// and a new local map keeps the connection instead of handshaking again.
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
      if (clLink().state >= CONN_PRIMED) {
        clientLevel_t& level = clLevel();
        level.cmdNumber++;
        level.cmds[level.cmdNumber & USERCMD_MASK] = userCmd_t{};
        level.cmds[level.cmdNumber & USERCMD_MASK].serverTime = level.snap.serverTime + msec;
      }
      CL_AdvanceConnection(msec);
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

}  // namespace
