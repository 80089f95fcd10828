// Client messages from a connected scripted client: reliable-command numbers and
// gaps, flood protection, move-block counts, the server-id window, and the hostile
// cases: acknowledges from the future, game-state resend loops ("donedl", "vdr", old
// server ids), spoofed ports, a game state too large, a send queue over its cap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <memory>

#include "client_script.h"

namespace {

using namespace svtest;

class SvClientMsg : public NetServerTest {
 protected:
  void SetUp() override {
    NetServerTest::SetUp();
    player_ = std::make_unique<ScriptedClient>("127.0.0.1", port_);
    cl_ = connectAndLoad(*player_);
    ASSERT_NE(cl_, nullptr);
    id_ = svLevel().serverId;
  }
  // Into the world with one move.
  void enter() {
    player_->sendMessage({}, {move(100, 0)}, id_);
    pump();
    ASSERT_EQ(cl_->state, CS_ACTIVE);
  }
  std::unique_ptr<ScriptedClient> player_;
  svClient_t* cl_ = nullptr;
  int32_t id_ = 0;
};

TEST_F(SvClientMsg, ReliableCommandsRunOnceAndAGapDrops) {
  enter();
  player_->sendMessage({"score"}, {}, id_);
  pump();
  const int32_t queued = cl_->relCmdSeq;
  // The same number again is skipped.
  player_->setCommandSeq(0);
  player_->sendMessage({"score"}, {}, id_);
  pump();
  EXPECT_EQ(cl_->relCmdSeq, queued);
  // Two ahead: one lost, the client is dropped.
  player_->setCommandSeq(2);
  player_->sendMessage({"score"}, {}, id_);
  const std::string printed = pump();
  EXPECT_NE(printed.find("Client Wren lost 1 clientCommands\n"), std::string::npos) << printed;
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
}

TEST_F(SvClientMsg, DisconnectIgnoresTheRestOfTheMessage) {
  enter();
  player_->sendMessage({"disconnect", "score"}, {}, id_);
  const std::string printed = pump();
  EXPECT_NE(printed.find("Wren disconnected\n"), std::string::npos) << printed;
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
  EXPECT_EQ(cl_->clientCmdSeq, 1);
}

TEST_F(SvClientMsg, FloodingActiveClientsReachOnlyTheServersCommands) {
  enter();
  player_->sendMessage({"score"}, {}, id_);
  pump();
  const int32_t answered = cl_->relCmdSeq;
  advance(500);
  player_->sendMessage({"score", "userinfo \"\\name\\Quill\""}, {}, id_);
  pump();
  // The second "score" never reached the game: the new name's configuration string
  // is all that went out.
  for (int32_t seq = answered + 1; seq <= cl_->relCmdSeq; seq++) {
    EXPECT_EQ(std::strncmp(cl_->relCmdRing[seq & (RELIABLE_RING_SIZE - 1)], "cs ", 3), 0)
        << cl_->relCmdRing[seq & (RELIABLE_RING_SIZE - 1)];
  }
  EXPECT_STREQ(cl_->playerName, "Quill");
  advance(1500);
  const int32_t renamed = cl_->relCmdSeq;
  player_->sendMessage({"score"}, {}, id_);
  pump();
  EXPECT_EQ(cl_->relCmdSeq, renamed + 1);
}

TEST_F(SvClientMsg, MoveBlocksOutsideTheirCountAreNotRun) {
  enter();
  for (const int32_t count : {0, 33}) {
    SCOPED_TRACE(count);
    std::vector<userCmd_t> moves;
    for (int32_t i = 0; i < (count == 0 ? 0 : count); i++) moves.push_back(move(1000 + i, 1));
    player_->sendBytes(player_->buildPacket(id_, player_->lastMessage(), player_->reliableAck(), {}, moves, clo_move, count));
    const std::string printed = pump();
    EXPECT_NE(printed.find(count == 0 ? "cmdCount < 1\n" : "cmdCount > MAX_PACKET_USERCMDS\n"), std::string::npos)
        << printed;
    EXPECT_EQ(cl_->latestUserCmd.serverTime, 100);
  }
}

TEST_F(SvClientMsg, AnAcknowledgeFromTheFutureIsIgnored) {
  enter();
  const int32_t outgoing = cl_->channel.outgoingSequence;
  for (const int32_t ack : {outgoing, outgoing + 5, 0x7FFFFFF0}) {
    SCOPED_TRACE(ack);
    player_->sendBytes(player_->buildPacket(id_, ack, player_->reliableAck(), {}, {move(2000, 1)}));
    pump();
    EXPECT_LT(cl_->ackedMessageNum, outgoing);
    EXPECT_EQ(cl_->latestUserCmd.serverTime, 100);
  }
  // A good acknowledge becomes the delta base; one too old does not.
  player_->sendBytes(player_->buildPacket(id_, outgoing - 1, player_->reliableAck(), {}, {move(2000, 1)}));
  pump();
  EXPECT_EQ(cl_->deltaBaseMessage, outgoing - 1);
  cl_->channel.outgoingSequence += 40;
  player_->sendBytes(player_->buildPacket(id_, outgoing - 1, player_->reliableAck(), {}, {move(2100, 1)}));
  pump();
  EXPECT_EQ(cl_->deltaBaseMessage, -1);
}

// Any word may come as the client's reliable acknowledge: one outside the ring's
// window is taken as "everything acknowledged", never an overflowing distance.
TEST_F(SvClientMsg, AnAcknowledgeOfReliableCommandsOutsideTheRingIsClamped) {
  enter();
  const int32_t outgoing = cl_->channel.outgoingSequence;
  for (const int32_t reliable : {INT32_MIN, INT32_MAX, cl_->relCmdSeq + 1, cl_->relCmdSeq - 64}) {
    SCOPED_TRACE(reliable);
    player_->sendBytes(player_->buildPacket(id_, outgoing - 1, reliable, {}, {move(2000, 1)}));
    pump();
    EXPECT_EQ(cl_->relCmdAcked, cl_->relCmdSeq);
  }
}

TEST_F(SvClientMsg, OldServerIdsCannotMakeTheGameStateComeAgainAndAgain) {
  advance(1000);  // past the once-a-second limit of the first game state
  // Fill the channel: the next game state waits in the queue behind fragments.
  cl_->channel.unsentFragments = 1;
  cl_->channel.unsentLength = 5000;
  cl_->channel.unsentFragmentStart = 1300;
  cl_->state = CS_CONNECTED;
  cl_->channel.outgoingSequence += 3;  // messages after the game state were seen
  for (int32_t i = 0; i < 20; i++) {
    player_->sendBytes(player_->buildPacket(0, cl_->channel.outgoingSequence - 1, player_->reliableAck(), {}, {}));
    pump();
  }
  EXPECT_EQ(svSendQueueLength(cl_), 1);
  EXPECT_EQ(cl_->state, CS_PRIMED);
}

// A client that keeps sending a wrong server id, and acknowledges what came after
// its game state, gets one game state a second, not one every round trip.
TEST_F(SvClientMsg, AWrongServerIdGetsAGameStateAtMostOnceASecond) {
  ASSERT_EQ(cl_->state, CS_PRIMED);
  int32_t gamestates = 0;
  auto round = [&](int32_t msec) {
    advance(msec);
    cl_->channel.outgoingSequence += 2;  // messages after the game state were sent
    player_->gamestate.received = false;
    player_->sendBytes(player_->buildPacket(id_ + 77, cl_->channel.outgoingSequence - 1, player_->reliableAck(), {}, {}));
    pump();
    flushFragments();
    player_->replies();
    gamestates += player_->gamestate.received ? 1 : 0;
  };
  // Within a second of the game state the connect brought: nothing.
  for (int32_t i = 0; i < 9; i++) round(100);
  EXPECT_EQ(gamestates, 0);
  round(100);  // a second after it
  EXPECT_EQ(gamestates, 1);
  EXPECT_EQ(player_->gamestate.checksumFeed, svLevel().checksumFeed);
  for (int32_t i = 0; i < 19; i++) round(50);
  EXPECT_EQ(gamestates, 1);
  round(50);
  EXPECT_EQ(gamestates, 2);
  EXPECT_EQ(cl_->state, CS_PRIMED);
}

// A client's junk moves cost the log one line, then a count at most once a second;
// a bad command byte is a kind of its own.
TEST_F(SvClientMsg, BadMovesAndCommandBytesAreCountedNotRepeated) {
  enter();
  auto occurrences = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  std::string printed;
  for (int32_t i = 0; i < 30; i++) {
    player_->sendBytes(player_->buildPacket(id_, player_->lastMessage(), player_->reliableAck(), {}, {}, clo_move, 0));
    if (i % 10 == 9) printed += pump();
  }
  EXPECT_EQ(occurrences(printed, "cmdCount < 1\n"), 1u) << printed;
  player_->sendBytes(player_->buildPacket(id_, player_->lastMessage(), player_->reliableAck(), {}, {}, 9, 0));
  printed = pump();
  EXPECT_NE(printed.find("WARNING: bad command byte for client 0\n"), std::string::npos) << printed;
  advance(1000);
  player_->sendBytes(player_->buildPacket(id_, player_->lastMessage(), player_->reliableAck(), {}, {}, clo_move, 0));
  printed = pump();
  EXPECT_NE(printed.find("(29 more move blocks without moves in the last second)\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("cmdCount"), std::string::npos) << printed;
}

TEST_F(SvClientMsg, DonedlAndVdrCannotLoopTheGameState) {
  cl_->channel.unsentFragments = 1;
  cl_->channel.unsentLength = 5000;
  cl_->channel.unsentFragmentStart = 1300;
  // "donedl" without a download asks for nothing.
  player_->sendMessage({"donedl", "donedl", "donedl"}, {}, id_);
  pump();
  EXPECT_EQ(svSendQueueLength(cl_), 0);
  // After a download, one game state, however often it is asked for.
  player_->sendMessage({"download x.pk3", "donedl", "donedl"}, {}, id_);
  pump();
  EXPECT_EQ(svSendQueueLength(cl_), 1);
  flushFragments();
  player_->replies();

  // On a pure server "vdr" makes moves wait for the next "cp", never resend.
  Cvar_AssignString("sv_pure", "1");
  cl_->pureVerified = 1;
  cl_->pureReplyReceived = 1;
  cl_->pureAnsweredOrResent = 1;
  player_->sendMessage({}, {move(100, 0)}, id_);
  pump();
  ASSERT_EQ(cl_->state, CS_ACTIVE);
  const int32_t sent = cl_->channel.outgoingSequence;
  for (int32_t i = 0; i < 5; i++) {
    player_->sendMessage({"vdr"}, {move(200 + i * 50, 1)}, id_);
    pump();
  }
  EXPECT_EQ(cl_->channel.outgoingSequence, sent);
  EXPECT_EQ(cl_->state, CS_ACTIVE);
  EXPECT_EQ(cl_->latestUserCmd.serverTime, 100);
}

TEST_F(SvClientMsg, OnlyAnAcceptedPacketMovesTheSlotsPort) {
  enter();
  const uint16_t before = netPortOf(&cl_->channel.remoteAddress);
  // A spoofer with the client's address and kport but another port and no valid
  // check word (a wrong challenge) is refused by the channel and moves nothing.
  ScriptedClient spoofer("127.0.0.1", port_, player_->kport());
  spoofer.beginChannel(12345, false);
  spoofer.setOutgoing(500);
  spoofer.sendBytes(spoofer.buildPacket(id_, 1, 0, {}, {move(9000, 1)}));
  std::string printed = pump();
  EXPECT_EQ(netPortOf(&cl_->channel.remoteAddress), before);
  EXPECT_EQ(printed.find("fixing up a translated port"), std::string::npos) << printed;
  EXPECT_EQ(cl_->latestUserCmd.serverTime, 100);

  // The client itself behind a router that changed its port: it keeps its slot.
  ScriptedClient moved("127.0.0.1", port_, player_->kport());
  moved.beginChannel(cl_->challengeNum, false);
  moved.setOutgoing(cl_->channel.incomingSequence + 1);
  moved.gamestate = player_->gamestate;
  moved.sendBytes(moved.buildPacket(id_, player_->lastMessage(), player_->reliableAck(), {}, {move(300, 1)}));
  printed = pump();
  EXPECT_NE(printed.find("SV_PacketEvent: fixing up a translated port\n"), std::string::npos) << printed;
  EXPECT_EQ(netPortOf(&cl_->channel.remoteAddress), moved.port());
  EXPECT_EQ(cl_->latestUserCmd.serverTime, 300);
}

TEST_F(SvClientMsg, AGameStateTooLargeDropsInsteadOfGoingOutCut) {
  // Sixteen strings of 1500 characters exceed the game state's 16384 bytes.
  const std::string big(1500, 'q');
  for (int32_t i = 0; i < 16; i++) PrintedBy([&] { SV_SetConfigstring(100 + i, big.c_str()); });
  cl_->state = CS_CONNECTED;
  const std::string printed = PrintedBy([&] { SV_SendClientGameState(cl_); });
  EXPECT_NE(printed.find("does not fit"), std::string::npos) << printed;
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
  EXPECT_STREQ(cl_->relCmdRing[cl_->relCmdSeq & 63], "disconnect \"game state too large for one message\"");
}

TEST_F(SvClientMsg, ASendQueueOverItsCapDropsTheClient) {
  enter();
  cl_->channel.unsentFragments = 1;
  cl_->channel.unsentLength = 5000;
  uint8_t data[64];
  for (int32_t i = 0; i < SEND_QUEUE_LIMIT; i++) {
    msg_t msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    MSG_WriteInt32(&msg, i);
    SV_Netchan_Transmit(cl_, &msg);
  }
  EXPECT_EQ(svSendQueueLength(cl_), SEND_QUEUE_LIMIT);
  EXPECT_EQ(cl_->state, CS_ACTIVE);
  msg_t msg;
  MSG_InitBuffer(&msg, data, sizeof(data));
  MSG_WriteInt32(&msg, 99);
  PrintedBy([&] { SV_Netchan_Transmit(cl_, &msg); });
  EXPECT_EQ(cl_->state, CS_ZOMBIE);
  EXPECT_EQ(svSendQueueLength(cl_), 0);
  EXPECT_EQ(cl_->sendQueueTail, &cl_->sendQueueHead);
}

TEST_F(SvClientMsg, AZombieOnlyKeepsItsChannelInStep) {
  enter();
  PrintedBy([&] { SV_DisconnectClient(cl_, "bye"); });
  const int32_t heard = cl_->lastHeardTime;
  const int32_t incoming = cl_->channel.incomingSequence;
  advance(100);
  player_->sendMessage({"score"}, {move(900, 1)}, id_);
  pump();
  EXPECT_EQ(cl_->lastHeardTime, heard);
  EXPECT_EQ(cl_->clientCmdSeq, 0);
  EXPECT_EQ(cl_->channel.incomingSequence, incoming + 1);
}

}  // namespace
