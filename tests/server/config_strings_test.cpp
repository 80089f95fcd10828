// Configuration strings: the "cs" and "bcs0/1/2" forms by length, who is told of a
// change and when, pending strings of primed clients, and the user-info accessors
// with their drop errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

using namespace svtest;

// Checks how a configuration string travels from SV_SetConfigstring to the clients. The fixture
// puts four client slots on a level in the game state, because a level still loading only stores
// the text. Each test gives slots the connection states it needs, changes a string, and then reads
// the queued commands through pending() or the marks in csPending. An active client gets a command
// at once, while a primed one gets a mark that SV_FlushPendingConfigstrings later turns into a
// command. The last tests cover range errors and the user-info text kept per client.
class SvConfigstring : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    makeClients(4);
    svLevel().state = SVSTATE_GAME;
  }
};

// The lengths sit on both sides of each split. 999 characters still fit one "cs" and 1000 become
// 999 + 1. 1998 fill two pieces exactly, so no "bcs1" appears, and 1999 need a middle piece.
TEST_F(SvConfigstring, LongStringsGoInPiecesOf999) {
  struct lengthCase_t {
    int32_t length;
    std::vector<std::string> words;
    std::vector<int32_t> pieceLengths;
  } cases[] = {
      {999, {"cs"}, {999}},
      {1000, {"bcs0", "bcs2"}, {999, 1}},
      {1998, {"bcs0", "bcs2"}, {999, 999}},
      {1999, {"bcs0", "bcs1", "bcs2"}, {999, 999, 1}},
  };
  svClient_t* cl = client(0, CS_ACTIVE);
  // A new letter for each case makes text left over from the case before show up in the joined
  // result.
  char letter = 'a';
  for (const lengthCase_t& c : cases) {
    SCOPED_TRACE(c.length);
    // Counts the earlier commands as acknowledged, so that pending() returns this case's pieces
    // alone.
    cl->relCmdAcked = cl->relCmdSeq;
    const std::string text(c.length, letter++);
    SV_SetConfigstring(7, text.c_str());
    const std::vector<std::string> sent = pending(cl);
    ASSERT_EQ(sent.size(), c.words.size());
    std::string joined;
    for (size_t i = 0; i < sent.size(); i++) {
      const std::string prefix = c.words[i] + " 7 \"";
      ASSERT_EQ(sent[i].compare(0, prefix.size(), prefix), 0) << sent[i].substr(0, 12);
      // The 2 taken off are the closing quote and the newline. A full "cs" command for index 7 is
      // 6 + 999 + 2 = 1007 characters long.
      const std::string piece = sent[i].substr(prefix.size(), sent[i].size() - prefix.size() - 2);
      EXPECT_EQ(static_cast<int32_t>(piece.size()), c.pieceLengths[i]);
      EXPECT_EQ(sent[i].substr(sent[i].size() - 2), "\"\n");
      joined += piece;
    }
    EXPECT_EQ(joined, text);
    char back[2048];
    SV_GetConfigstring(7, back, sizeof(back));
    EXPECT_EQ(back, text);
  }
}

TEST_F(SvConfigstring, ActiveClientsAreToldPrimedOnesMarkedOthersNothing) {
  svClient_t* active = client(0, CS_ACTIVE);
  svClient_t* primed = client(1, CS_PRIMED);
  svClient_t* connected = client(2, CS_CONNECTED);
  SV_SetConfigstring(5, "five");
  EXPECT_EQ(pending(active), (std::vector<std::string>{"cs 5 \"five\"\n"}));
  EXPECT_TRUE(pending(primed).empty());
  EXPECT_EQ(primed->csPending[5], 1);
  // A client that is merely connected gets neither a command nor a mark.
  EXPECT_EQ(connected->relCmdSeq, 0);
  EXPECT_EQ(connected->csPending[5], 0);

  // The same text again sends and marks nothing.
  primed->csPending[5] = 0;
  // The mark was cleared by hand just before, so a second marking would be visible here.
  SV_SetConfigstring(5, "five");
  EXPECT_EQ(active->relCmdSeq, 1);
  EXPECT_EQ(primed->csPending[5], 0);

  // While the level loads the text is only stored; a restart in progress sends.
  svLevel().state = SVSTATE_LOADING;
  SV_SetConfigstring(5, "loading");
  EXPECT_EQ(active->relCmdSeq, 1);
  svLevel().restartInProgress = 1;
  // The text differs from the stored "loading", so the test for an unchanged text cannot hold this
  // command back.
  SV_SetConfigstring(5, "restart");
  EXPECT_EQ(active->relCmdSeq, 2);

  // A null text stores the empty string.
  SV_SetConfigstring(5, nullptr);
  // Starts non-empty, so that the empty result proves the getter wrote to the buffer.
  char back[16] = "x";
  SV_GetConfigstring(5, back, sizeof(back));
  EXPECT_STREQ(back, "");
  EXPECT_EQ(pending(active).back(), "cs 5 \"\"\n");
}

TEST_F(SvConfigstring, ClientsWithoutInfoUpdatesNeverGetStringZero) {
  // Both clients share this one entity, so a change of its flags counts for both.
  gameEntity_t entity{};
  entity.link.serverFlags = SVF_NOINFOUPDATES;
  svClient_t* active = client(0, CS_ACTIVE);
  svClient_t* primed = client(1, CS_PRIMED);
  active->gameEntity = &entity;
  primed->gameEntity = &entity;
  SV_SetConfigstring(CONFIG_SERVERINFO, "\\sv_hostname\\x");
  SV_SetConfigstring(3, "three");
  EXPECT_EQ(pending(active), (std::vector<std::string>{"cs 3 \"three\"\n"}));
  EXPECT_EQ(primed->csPending[0], 1);  // marked whatever the flags
  EXPECT_EQ(primed->csPending[3], 1);

  // Entering the world sends the pending strings, except string 0, which stays pending.
  primed->state = CS_ACTIVE;
  SV_FlushPendingConfigstrings(primed);
  // String 0 was marked first and yet is missing here: the flag is tested when the string is sent,
  // not when it is marked.
  EXPECT_EQ(pending(primed), (std::vector<std::string>{"cs 3 \"three\"\n"}));
  EXPECT_EQ(primed->csPending[0], 1);
  EXPECT_EQ(primed->csPending[3], 0);

  // Without the flag the flush sends string 0 too.
  entity.link.serverFlags = 0;
  // String 3 lost its mark in the first flush, so string 0 is the one left to send.
  SV_FlushPendingConfigstrings(primed);
  EXPECT_EQ(pending(primed).back(), "cs 0 \"\\sv_hostname\\x\"\n");
  EXPECT_EQ(primed->csPending[0], 0);
}

TEST_F(SvConfigstring, BadIndexesAndSizesAreDropErrors) {
  char buffer[8];
  struct errorCase_t {
    const char* what;
    // A plain function pointer takes only lambdas without captures, which is why the buffer is
    // passed as an argument.
    void (*call)(char*);
    const char* text;
  } cases[] = {
      {"set below 0", [](char*) { SV_SetConfigstring(-1, "x"); }, "SV_SetConfigstring: bad index -1"},
      {"set past the end", [](char*) { SV_SetConfigstring(1024, "x"); }, "SV_SetConfigstring: bad index 1024"},
      {"get, size tested first", [](char* b) { SV_GetConfigstring(5000, b, 0); }, "SV_GetConfigstring: bufferSize == 0"},
      {"get past the end", [](char* b) { SV_GetConfigstring(1024, b, 8); }, "SV_GetConfigstring: bad index 1024"},
      {"set user info", [](char*) { SV_SetUserinfo(4, "x"); }, "SV_SetUserinfo: bad index 4"},
      {"set user info below 0", [](char*) { SV_SetUserinfo(-1, "x"); }, "SV_SetUserinfo: bad index -1"},
      {"get user info, size first", [](char* b) { SV_GetUserinfo(99, b, 0); }, "SV_GetUserinfo: bufferSize == 0"},
      {"get user info", [](char* b) { SV_GetUserinfo(4, b, 8); }, "SV_GetUserinfo: bad index 4"},
  };
  for (const errorCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    // Valid indexes are 0 to 1023 for strings and 0 to 3 for the four clients. Where size and
    // index are both bad, as with 5000 and size 0, the size error is the one reported.
    EXPECT_EQ(DropTextOf([&] { c.call(buffer); }), c.text);
  }
  // Without a client table every client number is out of range.
  svResetPersistent();
  EXPECT_EQ(DropTextOf([] { SV_SetUserinfo(0, "x"); }), "SV_SetUserinfo: bad index 0");
}

TEST_F(SvConfigstring, UserInfoKeepsItsTextAndTheNameCutTo31) {
  const std::string longName(40, 'n');
  const std::string info = "\\name\\" + longName + "\\rate\\25000";
  SV_SetUserinfo(2, info.c_str());
  // Only the separate name field is cut, from 40 characters to 31. The stored info string keeps
  // all 40.
  EXPECT_EQ(std::string(svs().clients[2].playerName), longName.substr(0, 31));
  char back[1024];
  SV_GetUserinfo(2, back, sizeof(back));
  EXPECT_EQ(back, info);
  // Six bytes hold five characters and the terminator, so the read is cut after "\name".
  char shortBack[6];
  SV_GetUserinfo(2, shortBack, sizeof(shortBack));
  EXPECT_STREQ(shortBack, "\\name");
  // A null text empties the stored info and also the name taken from it.
  SV_SetUserinfo(2, nullptr);
  SV_GetUserinfo(2, back, sizeof(back));
  EXPECT_STREQ(back, "");
  EXPECT_STREQ(svs().clients[2].playerName, "");
}

}  // namespace
