// The client packet as a server reads it: the three acknowledges, the unacknowledged
// reliable commands, and the newest user commands (those of the packet before
// repeated with cl_packetdup 1), under the key the server derives; and the pacing,
// a packet every frame to a local address, one a second before the client is primed.
#include <regex>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

using namespace cltest;

struct ReadPacket {
  int32_t serverId = 0;
  int32_t messageAck = 0;
  int32_t reliableAck = 0;
  std::vector<std::pair<int32_t, std::string>> commands;
  int32_t moveOp = -1;
  std::vector<userCmd_t> moves;
};

class ClientPacket : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    const netAddress_t to = loopbackIp(server_.port());
    Netchan_InitChannel(SIDE_CLIENT, &clLink().netchan, &to, 4242, 0, 0);
    Netchan_InitChannel(SIDE_SERVER, &serverSide_, &to, 4242, 0, 0);
    clLink().state = CONN_PRIMED;
    clLink().checksumFeed = 0x5150;
    clLink().serverMessageSequence = 40;
    clLink().serverCommandSequence = 3;
    std::strcpy(clLink().serverCommands[3], "cs 5 \"x\"");
    clLevel().serverId = 1234;
  }
  void addCommand(int32_t serverTime) {
    clientLevel_t& level = clLevel();
    level.cmdNumber++;
    userCmd_t& cmd = level.cmds[level.cmdNumber & USERCMD_MASK];
    cmd = userCmd_t{};
    cmd.serverTime = serverTime;
    cmd.moveForward = 100;
  }
  // Every packet the server's end received, read as the server reads them.
  std::vector<ReadPacket> received() {
    std::vector<ReadPacket> packets;
    for (Datagram& d : server_.drain()) {
      const auto length = static_cast<int32_t>(d.bytes.size());
      d.bytes.resize(MAX_MSGLEN);
      msg_t msg;
      MSG_InitBuffer(&msg, d.bytes.data(), MAX_MSGLEN);
      msg.size = length;
      MSG_RewindForRawReading(&msg);
      if (!Netchan_AcceptPacket(&serverSide_, &msg)) continue;
      MSG_SelectBitstream(&msg);
      ReadPacket p;
      p.serverId = MSG_ReadInt32(&msg);
      p.messageAck = MSG_ReadInt32(&msg);
      p.reliableAck = MSG_ReadInt32(&msg);
      for (;;) {
        const int32_t op = MSG_ReadUint8(&msg);
        if (op == clo_clientCommand) {
          const int32_t seq = MSG_ReadInt32(&msg);
          p.commands.emplace_back(seq, MSG_ReadText(&msg));
        } else if (op == clo_move || op == clo_moveNoDelta) {
          p.moveOp = op;
          const int32_t count = MSG_ReadUint8(&msg);
          const int32_t key = 0x5150 ^ 40 ^ MSG_ComputeStringKey("cs 5 \"x\"", 32);
          userCmd_t previous{};
          for (int32_t i = 0; i < count; i++) {
            userCmd_t cmd{};
            MSG_ReadKeyedUserCmdDelta(&msg, key, &previous, &cmd);
            p.moves.push_back(cmd);
            previous = cmd;
          }
        } else {
          EXPECT_EQ(op, clo_EOF);
          break;
        }
      }
      packets.push_back(p);
    }
    return packets;
  }
  static std::vector<int32_t> times(const ReadPacket& p) {
    std::vector<int32_t> t;
    for (const userCmd_t& c : p.moves) t.push_back(c.serverTime);
    return t;
  }

  Peer server_;
  netChannel_t serverSide_{};
};

TEST_F(ClientPacket, CarriesAcknowledgesCommandsAndTheNewestMovesWithThePreviousOnesRepeated) {
  CL_QueueReliableCommand("say one", 0);
  CL_QueueReliableCommand("say two", 0);
  addCommand(100);
  addCommand(150);
  PrintedBy([] { CL_FlushPacket(); });
  addCommand(200);
  PrintedBy([] { CL_FlushPacket(); });
  clLink().reliableAcknowledge = 2;
  PrintedBy([] { CL_FlushPacket(); });
  PrintedBy([] { CL_FlushPacket(); });
  const std::vector<ReadPacket> packets = received();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].serverId, 1234);
  EXPECT_EQ(packets[0].messageAck, 40);
  EXPECT_EQ(packets[0].reliableAck, 3);
  EXPECT_EQ(packets[0].commands, (std::vector<std::pair<int32_t, std::string>>{{1, "say one"}, {2, "say two"}}));
  // No valid snapshot yet: the server is told not to delta.
  EXPECT_EQ(packets[0].moveOp, clo_moveNoDelta);
  EXPECT_EQ(times(packets[0]), (std::vector<int32_t>{100, 150}));
  EXPECT_EQ(packets[0].moves[0].moveForward, 100);
  EXPECT_EQ(times(packets[1]), (std::vector<int32_t>{100, 150, 200}));  // the packet before's repeated
  EXPECT_TRUE(packets[2].commands.empty());
  EXPECT_EQ(times(packets[2]), (std::vector<int32_t>{200}));
  // Nothing new and nothing to repeat: no move block at all.
  EXPECT_EQ(packets[3].moveOp, -1);
}

TEST_F(ClientPacket, CommandsThatWouldOverfillTheMessageWaitForALaterPacket) {
  // 64 commands of 1000 characters: far more than one message holds.
  for (int32_t i = 0; i < MAX_RELIABLE_COMMANDS; i++) {
    CL_QueueReliableCommand(("say " + std::string(996, static_cast<char>('a' + i % 26))).c_str(), 0);
  }
  addCommand(100);
  int32_t next = 1;
  for (int32_t packet = 0; packet < 20 && next <= MAX_RELIABLE_COMMANDS; packet++) {
    PrintedBy([] { CL_FlushPacket(); });
    const std::vector<ReadPacket> got = received();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_FALSE(got[0].commands.empty());
    // Whole and in order from the first unacknowledged, with room left for moves.
    const auto& commands = got[0].commands;
    for (size_t i = 0; i < commands.size(); i++) {
      EXPECT_EQ(commands[i].first, next + static_cast<int32_t>(i));
      EXPECT_EQ(commands[i].second.size(), 1000u);
    }
    if (packet == 0) {
      EXPECT_EQ(times(got[0]), (std::vector<int32_t>{100}));
    }
    next = got[0].commands.back().first + 1;
    clLink().reliableAcknowledge = next - 1;  // the server's acknowledge
  }
  EXPECT_EQ(next, MAX_RELIABLE_COMMANDS + 1);
}

TEST_F(ClientPacket, ALocalServerGetsAPacketEveryFrameAndOneSecondApartBeforeThePrime) {
  for (int32_t i = 0; i < 5; i++) {
    addCommand(100 + i * 10);
    frame(10);
  }
  EXPECT_EQ(received().size(), 5u);
  clLink().state = CONN_CONNECTED;
  for (int32_t i = 0; i < 30; i++) frame(100);
  EXPECT_EQ(received().size(), 3u);
}

TEST_F(ClientPacket, ARemoteServerGetsClMaxpacketsAndTheTraceShowsEachDecision) {
  // 127.0.0.1 counts as the local network: without the forcing it paces like any server.
  Cvar_Get("cl_lanForcePackets", "1", CVAR_ARCHIVE);
  Cvar_Get("cl_maxpackets", "30", CVAR_ARCHIVE);
  Cvar_Get("cl_showSend", "0", CVAR_TRANSIENT);
  Cvar_AssignString("cl_lanForcePackets", "0");
  Cvar_AssignString("cl_showSend", "1");
  struct Case {
    const char* maxPackets;
    int32_t frameMsec;
    size_t packets;  // in 20 frames
    const char* clamped;
  };
  // 1000 / 30 = 33 ms apart: every fourth 10 ms frame; 125 and above: 8 ms, every frame.
  const std::vector<Case> cases = {{"30", 10, 5, "30"}, {"500", 10, 20, "125"}, {"1", 10, 2, "15"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxPackets);
    Cvar_AssignString("cl_maxpackets", c.maxPackets);
    received();
    std::string printed;
    for (int32_t i = 0; i < 20; i++) printed += frame(c.frameMsec);
    EXPECT_EQ(received().size(), c.packets);
    EXPECT_STREQ(Cvar_ReadString("cl_maxpackets"), c.clamped);
    // ". " for a frame without a packet; "(moves)bytes " for one with.
    size_t dots = 0;
    for (size_t at = printed.find(". "); at != std::string::npos; at = printed.find(". ", at + 1)) dots++;
    EXPECT_EQ(dots, 20 - c.packets) << printed;
    EXPECT_TRUE(std::regex_match(printed, std::regex(R"(((\. )|(\(\d+\)\d+ ))+)"))) << printed;
  }
  Cvar_AssignString("cl_showSend", "0");
}

}  // namespace
