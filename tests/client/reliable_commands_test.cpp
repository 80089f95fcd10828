// The reliable command queue: how many unacknowledged commands it takes (one more
// for "disconnect"), texts too long for one command refused instead of cut, the user
// info update, and console commands nobody on the client handled.
#include <string>

#include "client_fixture.h"

namespace {

using namespace cltest;

// Each test starts as a connected client. The last test overrides that state for every case, and
// the others rely on it to have their commands queued.
class ReliableCommands : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    clLink().state = CONN_CONNECTED;
  }
};

// What counts is the distance from the acknowledged number to the newest one, taken before the new
// command is added. With 64 waiting, an ordinary command drops the client, while a disconnect
// still goes in as the 65th.
TEST_F(ReliableCommands, TheQueueHolds64UnacknowledgedAndTheDisconnectOneMore) {
  const struct {
    int32_t unacknowledged;
    int32_t disconnect;
    const char* drop;
  } cases[] = {
      {63, 0, "<no drop>"},
      {64, 0, "Client command overflow"},
      {64, 1, "<no drop>"},
      {65, 1, "Client command overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unacknowledged);
    // Both numbers are set afresh for each case, so a command queued by one case doesn't count in
    // the next.
    clLink().reliableAcknowledge = 1000;
    clLink().reliableSequence = 1000 + c.unacknowledged;
    EXPECT_EQ(DropTextOf([&] { CL_QueueReliableCommand("say hi", c.disconnect); }), c.drop);
    const bool queued = std::string(c.drop) == "<no drop>";
    // A refused command uses up no number: from 1064 the sequence stays at 1064 after the drop,
    // while from 1063 it moves to 1064.
    EXPECT_EQ(clLink().reliableSequence, 1000 + c.unacknowledged + (queued ? 1 : 0));
    if (queued) {
      EXPECT_STREQ(clLink().reliableCommands[clLink().reliableSequence & RELIABLE_MASK], "say hi");
    }
  }
  clLink().reliableAcknowledge = clLink().reliableSequence;  // room for the disconnect at the end
}

TEST_F(ReliableCommands, ATextTooLongForOneCommandIsRefusedWithAWarning) {
  // One character below the limit leaves room for the terminating zero.
  const std::string longest(MAX_STRING_CHARS - 1, 'x');
  bool queued = false;
  PrintedBy([&] { queued = CL_QueueReliableCommand(longest.c_str(), 0); });
  EXPECT_TRUE(queued);
  const std::string tooLong(MAX_STRING_CHARS, 'x');
  // The flag is still true from the first call, so finding it false proves that this call reported
  // the refusal.
  const std::string printed = PrintedBy([&] { queued = CL_QueueReliableCommand(tooLong.c_str(), 0); });
  EXPECT_FALSE(queued);
  EXPECT_NE(printed.find("WARNING"), std::string::npos);
  EXPECT_EQ(clLink().reliableSequence, 1);
}

TEST_F(ReliableCommands, AChangedUserInfoGoesOutOnceAndOneTooLongIsNotCut) {
  // Clears changes left from start-up, so that the name assigned next is what triggers the update.
  Cvar_ClearChangedFlags(CVAR_IN_USERINFO);
  Cvar_AssignString("name", "Wren");
  PrintedBy([] { CL_SyncUserinfo(); });
  ASSERT_EQ(clLink().reliableSequence, 1);
  const std::string sent = clLink().reliableCommands[1];
  EXPECT_EQ(sent.rfind("userinfo \"", 0), 0u);
  EXPECT_NE(sent.find("\\name\\Wren"), std::string::npos);
  PrintedBy([] { CL_SyncUserinfo(); });
  EXPECT_EQ(clLink().reliableSequence, 1);

  // A paused client sends it in its first frame unpaused.
  Cvar_AssignString("cl_paused", "1");
  Cvar_AssignString("name", "Wren2");
  PrintedBy([] { CL_SyncUserinfo(); });
  EXPECT_EQ(clLink().reliableSequence, 1);
  Cvar_AssignString("cl_paused", "0");
  // Assigning the pause cvar marks it changed as well. With that mark cleared by hand, the next
  // sync sends the name set during the pause.
  clCvars().paused->changed = 0;
  PrintedBy([] { CL_SyncUserinfo(); });
  EXPECT_EQ(clLink().reliableSequence, 2);

  // A user info that fits its own limit but not a command with "userinfo" and quotes.
  const int32_t base = static_cast<int32_t>(std::strlen(Cvar_BuildInfoString(CVAR_IN_USERINFO)));
  // The new name replaces the five letters of "Wren2". If the base were 120, the name would be 905
  // long and the total 120 - 5 + 905 = 1020. The word, space and two quotes add 11, giving 1031.
  Cvar_AssignString("name", std::string(static_cast<size_t>(5 + 1020 - base), 'n').c_str());
  ASSERT_EQ(std::strlen(Cvar_BuildInfoString(CVAR_IN_USERINFO)), 1020u);
  const std::string printed = PrintedBy([] { CL_SyncUserinfo(); });
  EXPECT_NE(printed.find("too long"), std::string::npos) << printed;
  EXPECT_EQ(clLink().reliableSequence, 2);
}

// A leading minus is swallowed silently in either state, and a leading plus is reported as unknown
// even when connected. Other lines are forwarded whole, with their repeated spaces kept.
TEST_F(ReliableCommands, UnclaimedConsoleCommandsGoToTheServerOnlyWhileConnected) {
  const struct {
    int32_t state;
    const char* line;
    const char* printed;
    const char* queued;  // or null
  } cases[] = {
      {CONN_DISCONNECTED, "-attack", "", nullptr},
      {CONN_CONNECTED, "-attack", "", nullptr},
      {CONN_DISCONNECTED, "kill", "Unknown command \"kill^7\"\n", nullptr},
      {CONN_CONNECTED, "+zoom", "Unknown command \"+zoom^7\"\n", nullptr},
      {CONN_CONNECTED, "kill", "", "kill"},
      {CONN_CONNECTED, "say  hello   there", "", "say  hello   there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    clLink().state = c.state;
    // Earlier cases leave their commands in the queue, so each case measures from the current
    // number.
    const int32_t before = clLink().reliableSequence;
    Cmd_Tokenize(c.line);
    EXPECT_EQ(PrintedBy([&] { CL_ForwardUnknownCommand(c.line); }), c.printed);
    if (c.queued == nullptr) {
      EXPECT_EQ(clLink().reliableSequence, before);
    } else {
      ASSERT_EQ(clLink().reliableSequence, before + 1);
      EXPECT_STREQ(clLink().reliableCommands[clLink().reliableSequence & RELIABLE_MASK], c.queued);
    }
  }
}

}  // namespace
