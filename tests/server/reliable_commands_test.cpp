// Reliable server commands: the length limit, who a broadcast reaches, the console
// echo of a broadcast print, the ring overflow at the 65th pending command and the
// client drop it leads to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

using namespace svtest;

// Four slots are enough to hold one client in each of the four states that the broadcast test
// compares.
class SvCommands : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    makeClients(4);
  }
};

// The limit applies to the finished text, whether it goes to one client or to everyone. A text
// that is too long is dropped whole, not cut.
TEST_F(SvCommands, TextsOver1022CharactersVanish) {
  svClient_t* cl = client(0, CS_ACTIVE);
  struct lengthCase_t {
    int32_t length;
    int32_t queued;
  } cases[] = {{1022, 1}, {1023, 0}, {5000, 0}};
  for (const lengthCase_t& c : cases) {
    SCOPED_TRACE(c.length);
    // The sequence number grows through all the cases, so only its difference is compared.
    const int32_t before = cl->relCmdSeq;
    const std::string text(c.length, 'x');
    SV_IssueServerCommand(cl, "%s", text.c_str());
    SV_IssueServerCommand(nullptr, "%s", text.c_str());
    // Each text is sent twice, directly and as a broadcast that reaches the same single client. A
    // text of 1022 characters therefore adds 2, and one of 1023 adds 0.
    EXPECT_EQ(cl->relCmdSeq - before, 2 * c.queued);
    if (c.queued) {
      EXPECT_EQ(pending(cl).back(), text);
    }
  }
}

// Clients that are only connected, or already zombies, have nothing queued, and their sequence
// numbers stay at 0.
TEST_F(SvCommands, ABroadcastReachesPrimedAndActiveClientsOnly) {
  svClient_t* active = client(0, CS_ACTIVE);
  svClient_t* primed = client(1, CS_PRIMED);
  svClient_t* connected = client(2, CS_CONNECTED);
  svClient_t* zombie = client(3, CS_ZOMBIE);
  SV_IssueServerCommand(nullptr, "cp \"%s\"", "hello");
  for (svClient_t* cl : {active, primed}) {
    EXPECT_EQ(pending(cl), (std::vector<std::string>{"cp \"hello\""}));
  }
  for (svClient_t* cl : {connected, zombie}) {
    EXPECT_EQ(cl->relCmdSeq, 0);
  }
  // One client, and the game's numbered form with its range.
  SV_GameSendCommand(1, "one");
  // With four slots the valid numbers are 0 to 3. Both 4 and -2 are ignored, while -1 addresses
  // everyone.
  SV_GameSendCommand(4, "nobody");
  SV_GameSendCommand(-2, "nobody");
  SV_GameSendCommand(-1, "all");
  EXPECT_EQ(pending(active), (std::vector<std::string>{"cp \"hello\"", "all"}));
  EXPECT_EQ(pending(primed), (std::vector<std::string>{"cp \"hello\"", "one", "all"}));
  // Even a direct push to a connected client queues nothing, so the state is checked there and not
  // only when a broadcast picks its receivers.
  SV_PushReliableCommand(connected, "never");
  EXPECT_EQ(connected->relCmdSeq, 0);
}

// Only a broadcast whose command is a print is echoed, and only on a dedicated server. Each
// newline inside it is shown as a backslash and an n, so the echo stays on one line.
TEST_F(SvCommands, ADedicatedServerEchoesBroadcastPrintsWithNewlinesShown) {
  client(0, CS_ACTIVE);
  struct echoCase_t {
    const char* dedicated;
    const char* command;
    const char* echo;
  } cases[] = {
      {"1", "print \"two\nlines\n\"", "broadcast: print \"two\\nlines\\n\"\n"},
      {"1", "cp \"not a print\"", ""},
      {"0", "print \"listen\n\"", ""},
  };
  for (const echoCase_t& c : cases) {
    SCOPED_TRACE(c.command);
    Cvar_AssignString("dedicated", c.dedicated);
    EXPECT_EQ(PrintedBy([&] { SV_IssueServerCommand(nullptr, "%s", c.command); }), c.echo);
  }
  // With nobody to receive it the print is still echoed.
  svs().clients[0].state = CS_CONNECTED;
  Cvar_AssignString("dedicated", "1");
  EXPECT_EQ(PrintedBy([] { SV_IssueServerCommand(nullptr, "print \"x\""); }), "broadcast: print \"x\"\n");
}

// The ring holds 64 commands that the client has not acknowledged. The 64th still fits; the next
// one lists what is pending and drops the client.
TEST_F(SvCommands, The65thPendingCommandDropsTheClient) {
  svClient_t* cl = client(0, CS_ACTIVE);
  svClient_t* other = client(1, CS_ACTIVE);
  SV_SetUserinfo(0, "\\name\\Vex");
  // Equal numbers mean that nothing is pending. Starting at 1000 gives the commands the numbers
  // 1001 to 1064, which the listing must show.
  cl->relCmdSeq = cl->relCmdAcked = 1000;
  for (int32_t i = 1; i <= 64; i++) {
    SV_IssueServerCommand(cl, "cmd%d", i);
  }
  EXPECT_EQ(cl->state, CS_ACTIVE);
  EXPECT_EQ(cl->relCmdSeq - cl->relCmdAcked, 64);

  const std::string printed = PrintedBy([&] { SV_IssueServerCommand(cl, "cmd65"); });
  std::string listing = "===== pending server commands =====\n";
  for (int32_t i = 1; i <= 64; i++) {
    char line[64];
    snprintf(line, sizeof(line), "cmd %5d: cmd%d\n", 1000 + i, i);
    listing += line;
  }
  // The command that did not fit is listed too, under the number it would have had.
  listing += "cmd  1065: cmd65\n";
  // Only the beginning is compared, because the drop may print more after the listing.
  EXPECT_EQ(printed.substr(0, listing.size()), listing);

  // Dropped: a zombie without user info, and the abandoned commands are not sent
  // again; the notice and the disconnect follow with fresh numbers.
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_STREQ(cl->playerName, "");
  EXPECT_EQ(cl->gamestateSentSeq, -1);
  EXPECT_EQ(pending(cl), (std::vector<std::string>{"print \"Vex^7 Server command overflow\n\"",
                                                   "disconnect \"Server command overflow\""}));
  // The acknowledged number is moved past the last abandoned command, 1064, which is why only the
  // two new commands count as pending.
  EXPECT_GT(cl->relCmdAcked, 1064);
  // The other player gets the notice but not the disconnect.
  EXPECT_EQ(pending(other), (std::vector<std::string>{"print \"Vex^7 Server command overflow\n\""}));
  // Another client remains connected: no heartbeat is forced.
  EXPECT_NE(svs().heartbeatDueTime, HEARTBEAT_FORCED);
}

TEST_F(SvCommands, AClientWithoutAGameStateLosesTheCommandInsteadOfTheSlot) {
  svClient_t* cl = client(0, CS_ACTIVE);
  // -1 stands for a client that has not been sent a game state, the same value a dropped client
  // has in the test above. Such a client is not dropped on overflow.
  cl->gamestateSentSeq = -1;
  for (int32_t i = 1; i <= 64; i++) {
    SV_IssueServerCommand(cl, "cmd%d", i);
  }
  // Nothing is printed: this path skips the listing of pending commands as well as the drop.
  EXPECT_EQ(PrintedBy([&] { SV_IssueServerCommand(cl, "lost"); }), "");
  EXPECT_EQ(cl->state, CS_ACTIVE);
  // The ring never holds more than it can: the next command is lost as well.
  EXPECT_EQ(cl->relCmdSeq - cl->relCmdAcked, 64);
  SV_IssueServerCommand(cl, "lost too");
  EXPECT_EQ(cl->relCmdSeq - cl->relCmdAcked, 64);
  // The newest entry is still the 64th command, so neither lost text has overwritten anything.
  EXPECT_EQ(pending(cl).back(), "cmd64");
}

TEST_F(SvCommands, DroppingActsOnceAndTheLastDropForcesAHeartbeat) {
  svClient_t* human = client(0, CS_ACTIVE);
  svClient_t* bot = client(1, CS_ACTIVE);
  // The address type alone makes this client a bot, whose slot is freed at once, whereas a human
  // passes through the zombie state.
  bot->channel.remoteAddress.type = ADDR_BOT;
  SV_SetUserinfo(0, "\\name\\Ash");
  SV_SetUserinfo(1, "\\name\\Bolt");

  SV_DisconnectClient(bot, "kicked");
  EXPECT_EQ(bot->state, CS_FREE);
  // The human is still connected, so dropping the bot must not force a heartbeat. Only the next
  // drop, which leaves nobody, does.
  EXPECT_NE(svs().heartbeatDueTime, HEARTBEAT_FORCED);
  EXPECT_EQ(pending(human), (std::vector<std::string>{"print \"Bolt^7 kicked\n\""}));

  SV_DisconnectClient(human, "left");
  EXPECT_EQ(human->state, CS_ZOMBIE);
  EXPECT_EQ(svs().heartbeatDueTime, HEARTBEAT_FORCED);
  // Dropping a client that is already a zombie must queue nothing, so the sequence number taken
  // here has to stay the same.
  const int32_t seq = human->relCmdSeq;
  SV_DisconnectClient(human, "again");
  EXPECT_EQ(human->relCmdSeq, seq);
}

}  // namespace
