// Connectionless commands over UDP: status and information replies, the rate
// limiter (per address, shared, reclaimed buckets), the remote console with its
// password kept secret, odd datagrams; and the channel queue behind fragments with
// the older protocol's scrambling of outgoing messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/info.h"
#include "core/kstring.h"
#include "client_script.h"

namespace {

using namespace svtest;

class SvNet : public NetServerTest {};

TEST_F(SvNet, InfoAndStatusDescribeTheServer) {
  Cvar_AssignString("sv_privateClients", "1");
  ScriptedClient a("127.0.0.2", port_);
  ASSERT_NE(connect(a), nullptr);
  ScriptedClient asker("127.0.0.9", port_);
  asker.sendText("getinfo xyz");
  pump();
  std::vector<std::string> got = asker.replies();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].rfind("infoResponse\n", 0), 0u) << got[0];
  const std::string info = got[0].substr(13);
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "xyz");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "protocol"), "68");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "mapname"), "brinefold");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "clients"), "1");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "g_humanplayers"), "1");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "sv_maxclients"), "2");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "g_needpass"), "0");

  asker.sendText("getstatus abc");
  pump();
  got = asker.replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("\\challenge\\abc"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("\n0 0 \"Wren\"\n"), std::string::npos) << got[0];

  // A challenge argument over 128 characters gets nothing.
  asker.sendText("getinfo " + std::string(129, 'c'));
  pump();
  EXPECT_TRUE(asker.replies().empty());
}

TEST_F(SvNet, RateLimitsPerAddressAndShared) {
  ScriptedClient asker("127.0.0.9", port_);
  int32_t answered = 0;
  for (int32_t i = 0; i < 11; i++) {
    asker.sendText("getstatus");
    pump();
    answered += static_cast<int32_t>(asker.replies().size());
    advance(20);
  }
  EXPECT_EQ(answered, 10);
  advance(1000);
  asker.sendText("getstatus");
  pump();
  EXPECT_EQ(asker.replies().size(), 1u);

  // Many senders share the outbound bucket: more than ten within 100 ms are dropped.
  advance(1000);
  answered = 0;
  for (int32_t i = 0; i < 12; i++) {
    ScriptedClient other(("127.0.2." + std::to_string(i + 1)).c_str(), port_);
    other.sendText("getinfo");
    pump();
    answered += static_cast<int32_t>(other.replies().size());
  }
  EXPECT_EQ(answered, 10);
}

TEST_F(SvNet, BucketsMadeAtTimeZeroAreReclaimed) {
  svResetRateLimits();
  fakeMicroseconds() = 0;
  Sys_SetClockSource(fakeClock);  // the next reading is the clock's first: time 0
  netAddress_t from{};
  from.type = ADDR_IPV4;
  from.ipv4[0] = 127;
  for (int32_t i = 0; i < MAX_RATE_BUCKETS; i++) {
    from.ipv4[1] = static_cast<uint8_t>(i >> 8);
    from.ipv4[2] = static_cast<uint8_t>(i);
    EXPECT_EQ(SV_AddressRateLimited(&from, 10, 1000), 0);
  }
  EXPECT_EQ(svRateBucketsInUse(), MAX_RATE_BUCKETS);
  from.ipv4[3] = 7;
  fakeMicroseconds() = 20'000'000;
  // The buckets made at time 0 have expired: one is reclaimed for the newcomer.
  EXPECT_EQ(SV_AddressRateLimited(&from, 10, 1000), 0);
  EXPECT_EQ(svRateBucketsInUse(), MAX_RATE_BUCKETS);
}

// Every bucket taken and none expired: the oldest makes room, so a newcomer is
// answered while the newer senders keep what they have used of their limit.
TEST_F(SvNet, AFullBucketTableGivesUpItsOldestBucket) {
  svResetRateLimits();
  netAddress_t from{};
  from.type = ADDR_IPV4;
  from.ipv4[0] = 10;
  auto sender = [&from](int32_t i) {
    from.ipv4[1] = static_cast<uint8_t>(i >> 8);
    from.ipv4[2] = static_cast<uint8_t>(i);
    return &from;
  };
  for (int32_t i = 0; i < MAX_RATE_BUCKETS; i++) {
    EXPECT_EQ(SV_AddressRateLimited(sender(i), 10, 1000), 0);
    if (i == 0) advance(500);  // the first sender's bucket is the oldest
  }
  // Both the oldest and the newest sender use up their limit.
  for (const int32_t i : {0, MAX_RATE_BUCKETS - 1}) {
    for (int32_t k = 1; k < 10; k++) EXPECT_EQ(SV_AddressRateLimited(sender(i), 10, 1000), 0);
    EXPECT_EQ(SV_AddressRateLimited(sender(i), 10, 1000), 1);
  }
  from.ipv4[3] = 1;
  EXPECT_EQ(SV_AddressRateLimited(sender(0), 10, 1000), 0);  // a newcomer
  EXPECT_EQ(svRateBucketsInUse(), MAX_RATE_BUCKETS);
  from.ipv4[3] = 0;
  EXPECT_EQ(SV_AddressRateLimited(sender(MAX_RATE_BUCKETS - 1), 10, 1000), 1);  // kept its bucket
  // The oldest lost its bucket to the newcomer (and took another one back).
  EXPECT_EQ(SV_AddressRateLimited(sender(0), 10, 1000), 0);

  // Over the socket: after that many senders a new player still gets a challenge
  // and a new asker an answer.
  ScriptedClient player("127.0.0.5", port_);
  player.sendText("getchallenge 3 Kavrindome");
  pump();
  std::vector<std::string> got = player.replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("challengeResponse ", 0), 0u) << got[0];
  ScriptedClient asker("127.0.0.6", port_);
  asker.sendText("getinfo");
  pump();
  EXPECT_EQ(asker.replies().size(), 1u);
}

// The queries share one reply budget and the challenges have their own: a query
// flood that uses up the first still lets a new player's challenge through.
TEST_F(SvNet, ChallengesKeepTheirBudgetThroughAQueryFlood) {
  int32_t answered = 0;
  for (int32_t i = 0; i < 12; i++) {
    ScriptedClient flooder(("127.0.3." + std::to_string(i + 1)).c_str(), port_);
    flooder.sendText(i % 2 == 0 ? "getinfo" : "getstatus");
    pump();
    answered += static_cast<int32_t>(flooder.replies().size());
  }
  EXPECT_EQ(answered, 10);
  answered = 0;
  for (int32_t i = 0; i < 12; i++) {
    ScriptedClient player(("127.0.4." + std::to_string(i + 1)).c_str(), port_);
    player.sendText("getchallenge 5 Kavrindome");
    pump();
    for (const std::string& reply : player.replies()) {
      EXPECT_EQ(reply.rfind("challengeResponse ", 0), 0u) << reply;
      answered++;
    }
  }
  // The challenges' own budget holds ten within 100 ms as well.
  EXPECT_EQ(answered, 10);
  ScriptedClient asker("127.0.3.99", port_);
  asker.sendText("getinfo");
  pump();
  EXPECT_TRUE(asker.replies().empty());  // the queries' budget is still spent
  advance(100);
  asker.sendText("getinfo");
  pump();
  EXPECT_EQ(asker.replies().size(), 1u);
}

// A flood of bad packets costs the log one line a second per kind: the first
// warning whole, then the count of the rest, and a kind of its own is not held
// back by another's flood.
TEST_F(SvNet, WarningsAboutBadPacketsAreCountedOncePerSecond) {
  Cvar_AssignString("developer", "1");
  ScriptedClient junk("127.0.0.9", port_);
  auto occurrences = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  std::string printed;
  for (int32_t i = 0; i < 40; i++) {
    junk.sendText("hey " + std::to_string(i));
    if (i % 10 == 9) printed += pump();
  }
  EXPECT_EQ(occurrences(printed, "bad connectionless packet from 127.0.0.9:\nhey 0\n"), 1u) << printed;
  EXPECT_EQ(occurrences(printed, "bad connectionless packet"), 1u) << printed;
  EXPECT_EQ(occurrences(printed, "SV packet 127.0.0.9 : hey\n"), 1u) << printed;
  // Another kind in the same second is printed.
  junk.sendText("CONNECT \"\\protocol\\70\"");
  printed = pump();
  EXPECT_NE(printed.find("    rejected connect from version 70\n"), std::string::npos) << printed;

  // A second later the next one brings the count and is itself counted.
  advance(1000);
  junk.sendText("hey again");
  printed = pump();
  EXPECT_NE(printed.find("(39 more bad connectionless packets in the last second)\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("hey again"), std::string::npos) << printed;
  // The frame prints what is held back when the flood stops.
  advance(1000);
  printed = PrintedBy([] { SV_AdvanceFrame(0); });
  EXPECT_NE(printed.find("(1 more bad connectionless packets in the last second)\n"), std::string::npos) << printed;
  // A quiet second ends the window: the next warning is printed whole.
  advance(1000);
  junk.sendText("hey there");
  printed = pump();
  EXPECT_NE(printed.find("bad connectionless packet from 127.0.0.9:\nhey there\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("more bad connectionless"), std::string::npos) << printed;

  // Warnings meant for developers stay silent, counts included, without developer.
  Cvar_AssignString("developer", "0");
  advance(5000);
  junk.sendText("hey quiet");
  printed = pump();
  advance(1000);
  printed += PrintedBy([] { SV_AdvanceFrame(0); });
  EXPECT_EQ(printed.find("connectionless"), std::string::npos) << printed;
}

TEST_F(SvNet, RemoteConsoleRunsTheRestOfTheLineAndKeepsThePasswordSecret) {
  PrintedBy([] { Cmd_RegisterBuiltins(); });
  EXPECT_NE(Cvar_ReadFlags("rconPassword") & CVAR_SECRET, 0);
  EXPECT_NE(Cvar_ReadFlags("sv_privatePassword") & CVAR_SECRET, 0);
  struct Case {
    const char* password;
    std::string line;
    const char* reply;  // what the requester gets back
    const char* log;    // what the server's console shows
  };
  const std::vector<Case> cases = {
      {"", "rcon x echo hi", "print\nNo rconpassword set on the server.\n", "Bad rcon from 127.0.0.1: echo hi\n"},
      {"pw", "rcon   pw    echo \"a  b\"   c", "print\na  b c\n", "Rcon from 127.0.0.1: echo a  b c\n"},
      {"pw", "rcon nope echo hi", "print\nBad rconpassword.\n", "Bad rcon from 127.0.0.1: echo hi\n"},
      // A password with a blank, sent quoted: only what follows the quote runs.
      {"open sesame", "rcon \"open sesame\" echo ok", "print\nok\n", "Rcon from 127.0.0.1: echo ok\n"},
      // Sent without quotes: refused, and no piece of it reaches the log.
      {"open sesame", "rcon open sesame echo ok", "print\nBad rconpassword.\n",
       "Bad rcon from 127.0.0.1: (arguments withheld)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    svResetRateLimits();
    Cvar_AssignString("rconPassword", c.password);
    ScriptedClient console("127.0.0.1", port_);
    console.sendText(c.line);
    // The remote console takes the print capture for itself, so the server's log
    // is read from the platform's console instead.
    static std::string consoleText;
    consoleText.clear();
    const comPlatform_t saved = Com_Platform();
    comPlatform_t recording = saved;
    recording.consoleWrite = [](const char* text) { consoleText += text; };
    Com_SetPlatform(&recording);
    NET_WaitForPackets(1000);
    Com_SetPlatform(&saved);
    const std::string printed = consoleText;
    const std::vector<std::string> got = console.replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.reply);
    EXPECT_NE(printed.find(c.log), std::string::npos) << printed;
    if (c.password[0] != '\0') {
      EXPECT_EQ(printed.find(c.password), std::string::npos) << printed;
      EXPECT_EQ(got[0].find("sesame"), std::string::npos);
    }
  }
}

TEST_F(SvNet, OddDatagramsGetNoAnswer) {
  Cvar_AssignString("developer", "1");
  ScriptedClient odd("127.0.0.9", port_);
  const std::vector<std::vector<uint8_t>> datagrams = {
      {1, 2, 3},                                   // too short for anything: a sequenced packet of nobody
      {0xFF, 0xFF, 0xFF, 0xFF, 'h', 'e', 'y'},     // unknown command
      {0xFF, 0xFF, 0xFF, 0xFF, 'd', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't'},
  };
  for (const std::vector<uint8_t>& d : datagrams) {
    odd.sendBytes(d);
    pump();
    EXPECT_TRUE(odd.replies().empty());
  }
  // A connect whose coded part is garbage decodes to some text: at most the
  // protocol refusal comes back, and no slot is taken.
  odd.sendBytes({0xFF, 0xFF, 0xFF, 0xFF, 'c', 'o', 'n', 'n', 'e', 'c', 't', ' ', 0xFF, 0x13, 0x77, 0x01});
  pump();
  for (const std::string& reply : odd.replies()) {
    EXPECT_EQ(reply.rfind("print\nServer uses protocol version 71", 0), 0u) << reply;
  }
  for (int32_t i = 0; i < svs().clientCount; i++) EXPECT_EQ(svs().clients[i].state, CS_FREE);
  // "CONNECT" in capitals reaches the connect handler without decoding.
  odd.sendText("CONNECT \"\\protocol\\70\"");
  pump();
  const std::vector<std::string> got = odd.replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "print\nServer uses protocol version 71 (yours is 70).\n");
}

// ---- The channel queue ----

class SvNetchan : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    makeClients(2);
    cl_ = client(0, CS_ACTIVE);
    netAddress_t nowhere{};
    nowhere.type = ADDR_BOT;  // sends go nowhere
    Netchan_InitChannel(SIDE_SERVER, &cl_->channel, &nowhere, 1, 0x1234, 0);
    cl_->sendQueueTail = &cl_->sendQueueHead;
    cl_->rateBytes = 90000;
  }
  void send(int32_t bytes) {
    static uint8_t data[MAX_MSGLEN];
    msg_t msg;
    MSG_InitOutOfBandBuffer(&msg, data, sizeof(data));
    for (int32_t i = 0; i < bytes; i++) MSG_WriteUint8(&msg, i & 0x7F);
    SV_Netchan_Transmit(cl_, &msg);
  }
  svClient_t* cl_ = nullptr;
};

TEST_F(SvNetchan, MessagesWaitBehindFragmentsInOrder) {
  EXPECT_EQ(SV_Netchan_SendNext(cl_), -1);
  send(100);
  EXPECT_EQ(svSendQueueLength(cl_), 0);
  send(5000);
  EXPECT_EQ(cl_->channel.unsentFragments, 1);
  send(100);
  send(3000);
  EXPECT_EQ(svSendQueueLength(cl_), 2);
  int32_t passes = 0;
  while (SV_Netchan_SendNext(cl_) >= 0 && passes < 50) passes++;
  // 3 more fragments of the first, the small one, then 3 of the last.
  EXPECT_EQ(passes, 7);
  EXPECT_EQ(svSendQueueLength(cl_), 0);
  EXPECT_EQ(cl_->sendQueueTail, &cl_->sendQueueHead);

  send(5000);
  send(10);
  send(10);
  send(10);
  EXPECT_EQ(svSendQueueLength(cl_), 3);
  SV_ReleaseClientResources(cl_);
  EXPECT_EQ(svSendQueueLength(cl_), 0);
  EXPECT_EQ(cl_->sendQueueTail, &cl_->sendQueueHead);
}

TEST_F(SvNetchan, OnlyLegacyMessagesAreScrambledPastTheirFirstWord) {
  for (const int32_t legacy : {0, 1}) {
    SCOPED_TRACE(legacy);
    cl_->legacyProtocol = legacy;
    cl_->channel.legacyProtocol = legacy;
    K_strncpyz(cl_->clientCmdText, "say hi", sizeof(cl_->clientCmdText));
    static uint8_t data[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    MSG_WriteInt32(&msg, 0);
    for (int32_t i = 0; i < 40; i++) MSG_WriteUint8(&msg, 0);
    std::vector<uint8_t> before(data, data + msg.size);
    SV_Netchan_Transmit(cl_, &msg);
    std::vector<uint8_t> after(data, data + msg.size);
    EXPECT_EQ(std::vector<uint8_t>(before.begin(), before.begin() + 4), std::vector<uint8_t>(after.begin(), after.begin() + 4));
    // The end byte was appended to both; compare the bytes written before it.
    const bool changed = !std::equal(before.begin() + 4, before.end() - 1, after.begin() + 4);
    EXPECT_EQ(changed, legacy == 1);
  }
}

}  // namespace
