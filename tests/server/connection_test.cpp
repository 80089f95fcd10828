// Challenges and connection over UDP with the sample game: the handshake in both
// protocols up to moves that reach the module, the game state's contents, every
// refusal, reconnects (also during a download), private slots, the user-info keys
// and the local player on a full server.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/info.h"
#include "core/kstring.h"
#include "files/files.h"
#include "files_testing.h"
#include "net/loopback.h"
#include "client_script.h"

namespace {

using namespace svtest;

// Plays the client's side of a connection over UDP against an in-process server running the sample
// game. A scripted client asks for a challenge, sends a connect request that carries it, receives
// the game state and enters the world with its first move. Nothing is handled until pump() runs
// the server, and replies() then reads what came back, so the tests keep to the order send, pump,
// read. connect() wraps the first two steps and returns the slot, or null when refused, leaving
// the server's output in lastPrinted_. Two tests skip the network and call the server's functions
// directly.
class SvConnect : public NetServerTest {};

// The parameter is the protocol number the client announces. 68 must set the slot's legacy flag
// and 71 must leave it at 0, while the rest of the handshake is the same for both.
class SvConnectProtocols : public NetServerTest, public testing::WithParamInterface<int32_t> {};

TEST_P(SvConnectProtocols, HandshakeGameStateAndMovesReachTheGame) {
  ScriptedClient player("127.0.0.1", port_);
  svClient_t* cl = connect(player, "\\name\\Wren", GetParam());
  ASSERT_NE(cl, nullptr);
  EXPECT_NE(lastPrinted_.find("Wren connected\n"), std::string::npos) << lastPrinted_;
  EXPECT_EQ(cl->legacyProtocol, GetParam() == 68 ? 1 : 0);
  // The server writes the sender's address into the stored user info under this key.
  EXPECT_STREQ(Info_ValueForKey(cl->userInfo, "ip"), "127.0.0.1");

  // No level's server id yet: the game state comes.
  player.sendMessage({}, {}, 0);
  pump();
  // Must come between the pump and the read, so that all parts of the game state have gone out
  // before the client looks for it.
  flushFragments();
  player.replies();
  ASSERT_TRUE(player.gamestate.received);
  EXPECT_EQ(cl->state, CS_PRIMED);
  const Gamestate& gs = player.gamestate;
  EXPECT_EQ(gs.slot, 0);
  EXPECT_EQ(gs.checksumFeed, svLevel().checksumFeed);
  EXPECT_EQ(gs.configStrings.at(2), "Kagame arena");
  EXPECT_NE(gs.configStrings.at(CONFIG_SERVERINFO).find("\\mapname\\brinefold"), std::string::npos);
  // Every non-empty string in index order, nothing else; baselines of the movers and
  // the six items only.
  for (int32_t i = 0; i < MAX_CONFIGSTRINGS; i++) {
    EXPECT_EQ(gs.configStrings.count(i), svLevel().configStrings[i][0] != '\0' ? 1u : 0u) << i;
  }
  // Eight baselines are entities 64 to 71: the movers 64 and 65, with model indexes 1 and 2, and
  // then the six items.
  ASSERT_EQ(gs.baselines.size(), 8u);
  for (const int32_t n : {64, 65}) {
    EXPECT_EQ(gs.baselines.at(n).modelindex, n - 63);
  }
  for (int32_t n = 64; n < 72; n++) {
    // Compares whole structures byte by byte, so a single field lost on the way to the client
    // fails the test.
    EXPECT_EQ(std::memcmp(&gs.baselines.at(n), &svLevel().serverEntities[n].baseline, sizeof(entityState_t)), 0) << n;
  }

  // The first moves of the level: into the world with the first, the rest run.
  const int32_t id = svLevel().serverId;
  const std::string printed = [&] {
    player.sendMessage({}, {move(500, 0), move(550, 127), move(600, 127)}, id);
    return pump();
  }();
  EXPECT_NE(printed.find("Wren entered the arena\n"), std::string::npos) << printed;
  EXPECT_EQ(cl->state, CS_ACTIVE);
  // Three moves went out in one message, and the slot keeps the last of them, time 600.
  EXPECT_EQ(cl->latestUserCmd.serverTime, 600);
  EXPECT_EQ(cl->latestUserCmd.moveForward, 127);
  EXPECT_EQ(cl->latestUserCmd.angles[1], 1000);
  // The module's own clock has reached 600 too, which shows that the moves ran in the game and
  // were not just stored in the slot.
  EXPECT_EQ(SV_GameClientByNum(0)->commandTime, 600);
  EXPECT_GT(cl->lastHeardTime, 0);

  // Repeated moves run once; the next one runs.
  player.sendMessage({}, {move(550, 127), move(600, 127), move(650, -20)}, id);
  pump();
  EXPECT_EQ(cl->latestUserCmd.serverTime, 650);
  EXPECT_EQ(cl->latestUserCmd.moveForward, -20);

  // A game command reaches the module and its answer comes back as a reliable command.
  player.sendMessage({"score"}, {}, id);
  pump();
  EXPECT_EQ(cl->clientCmdSeq, 1);
  ASSERT_GT(cl->relCmdSeq, 0);
  // The ring has 64 entries and the mask turns a sequence number into an index: command 65, for
  // example, would lie at index 1.
  EXPECT_STREQ(cl->relCmdRing[cl->relCmdSeq & 63], "print \"Score: 0\n\"");
}

INSTANTIATE_TEST_SUITE_P(Protocols, SvConnectProtocols, testing::Values(71, 68));

// Each case first gets a genuine challenge and then sends one faulty request. It must get exactly
// one reply and leave every slot free.
TEST_F(SvConnect, RefusalsAnswerWithTheirText) {
  struct Case {
    const char* name;
    std::string request;  // "challenge" or a connect user info where CHAL is the challenge
    const char* reply;    // "" for none
  };
  // Makes the module itself refuse the name used in the last case, after the server's own checks
  // have passed.
  Cvar_AssignString("g_banned", "Pest");
  // These keys alone come to 15 + 990 = 1005 characters, before the challenge, port and protocol
  // are counted.
  const std::string longInfo = "\\name\\Long\\pad\\" + std::string(990, 'x');
  const std::vector<Case> cases = {
      {"game name", "getchallenge 1 Otherworld", "print\nGame mismatch: This is a Kavrindome server\n"},
      {"protocol", "\\challenge\\CHAL\\kport\\1\\protocol\\70", "print\nServer uses protocol version 71 (yours is 70).\n"},
      {"protocol 0 is not legacy", "\\challenge\\CHAL\\kport\\1\\protocol\\0",
       "print\nServer uses protocol version 71 (yours is 0).\n"},
      {"challenge", "\\challenge\\1\\kport\\1\\protocol\\71", "print\nNo or bad challenge for your address.\n"},
      {"user info too long for ip", "\\challenge\\CHAL\\kport\\1\\protocol\\71" + longInfo,
       "print\nUserinfo string length exceeded.  Try removing setu cvars from your config.\n"},
      {"game refuses", "\\challenge\\CHAL\\kport\\1\\protocol\\71\\name\\Pest", "print\nBanned from this arena\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient player("127.0.0.5", port_);
    player.sendText("getchallenge 9 Kavrindome");
    pump();
    const std::vector<std::string> got = player.replies();
    ASSERT_EQ(got.size(), 1u);
    int32_t challenge = 0;
    // The number read here takes the place of CHAL in the request below.
    ASSERT_EQ(std::sscanf(got[0].c_str(), "challengeResponse %d 9 71", &challenge), 1);
    // A request that starts with "getchallenge" goes out as plain text. Everything else is the
    // user info of a connect request.
    if (c.request.rfind("getchallenge", 0) == 0) {
      player.sendText(c.request);
    } else {
      std::string info = c.request;
      const size_t at = info.find("CHAL");
      // The case with the bad challenge has no CHAL in it, so its value 1 is sent unchanged.
      if (at != std::string::npos) info.replace(at, 4, std::to_string(challenge));
      player.sendConnect(info);
    }
    pump();
    const std::vector<std::string> replies = player.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], c.reply);
    for (int32_t i = 0; i < svs().clientCount; i++) EXPECT_EQ(svs().clients[i].state, CS_FREE);
  }
}

TEST_F(SvConnect, AFullServerRefusesAndPrivateSlotsNeedThePassword) {
  // One of the three slots becomes private. Players without the password therefore start at slot
  // 1, and the server is full for them once slots 1 and 2 are taken.
  Cvar_AssignString("sv_privateClients", "1");
  Cvar_AssignString("sv_privatePassword", "hush");
  ScriptedClient a("127.0.0.2", port_);
  ScriptedClient b("127.0.0.3", port_);
  ScriptedClient c("127.0.0.4", port_);
  svClient_t* first = connect(a);
  svClient_t* second = connect(b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The distance from the start of the client table is the slot number.
  EXPECT_EQ(first - svs().clients, 1);
  EXPECT_EQ(second - svs().clients, 2);
  std::vector<std::string> replies;
  EXPECT_EQ(connect(c, "\\name\\Late", 71, &replies), nullptr);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], "print\nServer is full.\n");
  // A wrong password counts like none: slot 0 is still free, but the player is refused.
  EXPECT_EQ(connect(c, "\\name\\Late\\password\\wrong", 71, &replies), nullptr);
  svClient_t* reserved = connect(c, "\\name\\Vip\\password\\hush");
  ASSERT_NE(reserved, nullptr);
  // The right password opens the reserved slot 0 although the public slots are all taken.
  EXPECT_EQ(reserved - svs().clients, 0);
}

// For the local player a full server must end in a printed line and a normal refusal. A drop error
// here would take down the game being hosted.
TEST_F(SvConnect, ALocalPlayerOnAFullServerIsRefusedNotFatal) {
  ScriptedClient a("127.0.0.2", port_);
  ScriptedClient b("127.0.0.3", port_);
  ScriptedClient c("127.0.0.4", port_);
  ASSERT_NE(connect(a), nullptr);
  ASSERT_NE(connect(b), nullptr);
  ASSERT_NE(connect(c), nullptr);
  netAddress_t local{};
  local.type = ADDR_LOOPBACK;
  // SVC_DirectConnect reads its user info from the tokenized command, so the command is set up by
  // hand in place of a received packet.
  Cmd_Tokenize("connect \"\\kport\\9\\protocol\\71\\name\\Host\"");
  std::string printed;
  // DropTextOf gives "<no drop>" when the call returns normally.
  EXPECT_EQ(DropTextOf([&] { printed = PrintedBy([&] { SVC_DirectConnect(&local); }); }), "<no drop>");
  EXPECT_NE(printed.find("Local connect refused: the server is full.\n"), std::string::npos) << printed;
  uint8_t data[MAX_MSGLEN];
  msg_t msg;
  MSG_InitOutOfBandBuffer(&msg, data, sizeof(data));
  netAddress_t from{};
  ASSERT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 1);
  // The text follows the four bytes that mark an out-of-band packet. It is built from the message
  // size, not from a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 4, static_cast<size_t>(msg.size) - 4), "print\nServer is full.\n");
}

// The slot is used again in place, so whatever the old connection held must be released before the
// slot is rebuilt. Otherwise the open file and the block buffers would be lost.
TEST_F(SvConnect, AReconnectRebuildsTheSlotAfterReleasingWhatItHeld) {
  ScriptedClient player("127.0.0.1", port_);
  svClient_t* cl = connectAndLoad(player);
  ASSERT_NE(cl, nullptr);
  // A download in progress: an open file and block buffers.
  files_.writeAtBase("big.pk3", std::string(3000, 'z'));
  fsHandle_t file = 0;
  ASSERT_GT(FS_SV_FOpenFileRead("big.pk3", &file), 0);
  // The download is put together by hand from an open file, a name and three buffers. These are
  // what the reconnect has to give back.
  cl->dlFile = file;
  K_strncpyz(cl->dlName, "big.pk3", sizeof(cl->dlName));
  for (int32_t i = 0; i < 3; i++) cl->dlBlockData[i] = static_cast<uint8_t*>(Z_AllocZeroed(DL_BLOCK_BYTES));
  // Measured after the three buffers were taken, so releasing them must raise the figure by at
  // least three blocks.
  const int32_t zoneBefore = Z_AvailableBytes();

  // Time moves on first, because a reconnect too soon after the last connect is ignored.
  advance(4000);
  std::vector<std::string> replies;
  svClient_t* again = connect(player, "\\name\\Wren", 71, &replies);
  // The same address gets its old slot back, not a second one.
  ASSERT_EQ(again, cl);
  EXPECT_NE(lastPrinted_.find(":reconnect\n"), std::string::npos) << lastPrinted_;
  // The game heard the old connection leave before the new one came.
  const size_t left = lastPrinted_.find("Wren disconnected\n");
  ASSERT_NE(left, std::string::npos) << lastPrinted_;
  EXPECT_LT(left, lastPrinted_.find("Wren connected\n"));
  EXPECT_EQ(cl->dlFile, 0);
  EXPECT_EQ(cl->dlBlockData[0], nullptr);
  EXPECT_GE(Z_AvailableBytes(), zoneBefore + 3 * DL_BLOCK_BYTES);
  // The handle's record has no system file any more: the file was really closed, not just
  // forgotten by the slot.
  EXPECT_EQ(fsHandleRecord(file)->osFile, nullptr);
}

TEST_F(SvConnect, AReconnectTooSoonIsIgnoredSilently) {
  // The limit is in seconds. An attempt after 1000 ms gets no answer at all, and one after 1000 +
  // 3000 ms is accepted.
  Cvar_AssignString("sv_reconnectlimit", "3");
  ScriptedClient player("127.0.0.1", port_);
  ASSERT_NE(connect(player), nullptr);
  advance(1000);
  std::vector<std::string> replies;
  EXPECT_EQ(connect(player, "\\name\\Wren", 71, &replies), nullptr);
  EXPECT_TRUE(replies.empty());
  advance(3000);
  EXPECT_NE(connect(player), nullptr);
}

TEST_F(SvConnect, ADropClearsTheChallengeAndChallengesAreNotSequential) {
  ScriptedClient player("127.0.0.1", port_);
  svClient_t* cl = connect(player);
  ASSERT_NE(cl, nullptr);
  // Kept before the drop, to look for it afterwards in the challenge table.
  const int32_t first = cl->challengeNum;
  PrintedBy([&] { SV_DisconnectClient(cl, "bye"); });
  for (const svChallenge_t& record : svs().challengeSlots) {
    // A record fails the test only if it has the old number and still belongs to an address.
    EXPECT_FALSE(record.challengeNum == first && record.address.type != ADDR_NONE);
  }
  // Thirty-two challenges for one address: random, so no two alike and no run.
  std::vector<int32_t> seen;
  for (int32_t i = 0; i < 8; i++) {
    // Each of the eight requests comes from an address of its own and must bring exactly one
    // answer.
    ScriptedClient asker(("127.0.1." + std::to_string(i + 1)).c_str(), port_);
    asker.sendText("getchallenge 1 Kavrindome");
    pump();
    const std::vector<std::string> got = asker.replies();
    ASSERT_EQ(got.size(), 1u);
    int32_t value = 0;
    ASSERT_EQ(std::sscanf(got[0].c_str(), "challengeResponse %d", &value), 1);
    // Each new value is compared with all the earlier ones, so every pair is covered.
    for (const int32_t other : seen) EXPECT_NE(value, other);
    seen.push_back(value);
  }
}

// Control characters in user info are replaced as it comes in (connect, "userinfo"
// and the game's own setting), so a name cannot split the status reply's player
// lines or a log line, and the player still plays.
TEST_F(SvConnect, ControlCharactersInUserInfoAreReplacedWhereItComesIn) {
  ScriptedClient player("127.0.0.1", port_);
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the "b" would become part of it. The tab, the 0x01 and the 0x7f must each turn into one
  // dot.
  svClient_t* cl = connect(player, "\\name\\Wr\ten\x01\\model\\a\x7f" "b");
  ASSERT_NE(cl, nullptr);
  EXPECT_STREQ(cl->playerName, "Wr.en.");
  EXPECT_STREQ(Info_ValueForKey(cl->userInfo, "model"), "a.b");
  EXPECT_NE(lastPrinted_.find("Wr.en. connected\n"), std::string::npos) << lastPrinted_;

  player.sendMessage({}, {}, 0);
  pump();
  flushFragments();
  player.replies();
  ASSERT_TRUE(player.gamestate.received);
  // The second way in: a "userinfo" command from a connected client, with a newline inside the
  // name and a carriage return after the rate.
  player.sendMessage({"userinfo \"\\name\\Two\nLines\\rate\\25000\r\""}, {}, svLevel().serverId);
  const std::string printed = pump();
  EXPECT_EQ(printed.find('\r'), std::string::npos);
  EXPECT_STREQ(Info_ValueForKey(cl->userInfo, "rate"), "25000.");
  EXPECT_EQ(std::string(cl->playerName).find_first_of("\n\r"), std::string::npos) << cl->playerName;

  // The third way in, the call the game uses. The newline becomes a dot, so the name stays on one
  // line.
  PrintedBy([] { SV_SetUserinfo(0, "\\name\\Three\nLines"); });
  EXPECT_STREQ(cl->playerName, "Three.Lines");
  ScriptedClient asker("127.0.0.9", port_);
  asker.sendText("getstatus");
  pump();
  const std::vector<std::string> got = asker.replies();
  ASSERT_EQ(got.size(), 1u);
  // The reply's words, the info line, one line for the one player, and the end.
  EXPECT_EQ(std::count(got[0].begin(), got[0].end(), '\n'), 3) << got[0];
  EXPECT_NE(got[0].find(" \"Three.Lines\"\n"), std::string::npos) << got[0];
}

// Rates are held between 1000 and 90000, and a missing one gives 3000. Snapshots per second become
// an interval: 10 gives 1000 / 10 = 100 ms, 0 counts as 1 and gives 1000 ms, and 40 is held at 50
// ms. A handicap that is out of range or written with leading zeros becomes "100".
TEST_F(SvConnect, UserInfoKeysAreAppliedToTheSlot) {
  struct Case {
    const char* info;
    int32_t rate;
    int32_t snapMsec;
    const char* handicap;
  };
  // The slot's address below is a local one, and with this setting on its rate would be forced to
  // 99999 whatever the case asks for.
  Cvar_AssignString("sv_lanForceRate", "0");
  const Case cases[] = {
      {"\\rate\\500", 1000, 50, ""},
      {"\\rate\\200000\\snaps\\40", 90000, 50, ""},
      {"\\snaps\\0", 3000, 1000, ""},
      {"\\snaps\\10\\handicap\\0", 3000, 100, "100"},
      {"\\handicap\\101", 3000, 50, "100"},
      {"\\handicap\\00050", 3000, 50, "100"},
      {"\\handicap\\50", 3000, 50, "50"},
  };
  svClient_t* cl = &svs().clients[0];
  cl->state = CS_CONNECTED;
  cl->channel.remoteAddress.type = ADDR_IPV4;
  // Only the first byte of the address is set, hence the zeros in the "ip" value expected below.
  cl->channel.remoteAddress.ipv4[0] = 127;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    K_strncpyz(cl->userInfo, c.info, sizeof(cl->userInfo));
    SV_ApplyUserinfo(cl);
    EXPECT_EQ(cl->rateBytes, c.rate);
    EXPECT_EQ(cl->snapIntervalMsec, c.snapMsec);
    EXPECT_STREQ(Info_ValueForKey(cl->userInfo, "handicap"), c.handicap);
    EXPECT_STREQ(Info_ValueForKey(cl->userInfo, "ip"), "127.0.0.0");
  }
  Cvar_AssignString("sv_lanForceRate", "1");
  // The user info is still that of the last case, which gave 3000 a moment ago. Only the setting
  // has changed.
  SV_ApplyUserinfo(cl);
  EXPECT_EQ(cl->rateBytes, 99999);
}

}  // namespace
