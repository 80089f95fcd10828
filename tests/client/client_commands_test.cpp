// The client's small console commands and its key file: text forwarded to the
// server, rcon datagrams to the channel or to rconAddress, the client information
// with the join password hidden, configstrings, private chat matched by name (with
// a server info whose player count would run past the configstring table), and the
// key file behind cl_guid.
#include <fstream>
#include <string>

#include <filesystem>

#include "client_fixture.h"
#include "core/completion.h"
#include "core/info.h"
#include "files/files.h"

namespace {

using namespace cltest;

// Sets configstring index of the level's game state to text (appended to the pool).
void setConfigString(int32_t index, const std::string& text) {
  gamestate_t& gs = clLevel().gameState;
  if (gs.dataCount == 0) gs.dataCount = 1;
  std::memcpy(gs.stringData + gs.dataCount, text.c_str(), text.size() + 1);
  gs.offsets[index] = gs.dataCount;
  gs.dataCount += static_cast<int32_t>(text.size()) + 1;
}

class ClientCommands : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    PrintedBy([] { CL_AddConsoleCommands(); });
  }
  void TearDown() override {
    CL_DropConsoleCommands();
    ClientTest::TearDown();
  }
  // The newest queued reliable command, or "" when none was queued since `before`.
  static std::string queuedSince(int32_t before) {
    if (clLink().reliableSequence == before) return "";
    return clLink().reliableCommands[clLink().reliableSequence & RELIABLE_MASK];
  }
  void activate() {
    clLink().state = CONN_ACTIVE;
    clLink().netchan.remoteAddress = loopbackIp(server_.port());
  }
  Peer server_;
};

TEST_F(ClientCommands, CmdForwardsItsArgumentsOnlyWhileActive) {
  EXPECT_NE(run("cmd say hello").find("Not connected to a server."), std::string::npos);
  EXPECT_EQ(clLink().reliableSequence, 0);
  activate();
  run("cmd");
  EXPECT_EQ(clLink().reliableSequence, 0);
  run("cmd say  \"hello world\"");
  EXPECT_EQ(queuedSince(0), "say hello world");
  // Not while a demo plays: the "server" is a file.
  clLink().demoPlaying = 1;
  EXPECT_NE(run("cmd say again").find("Not connected to a server."), std::string::npos);
  clLink().demoPlaying = 0;
}

TEST_F(ClientCommands, RconGoesToTheChannelOrToRconAddressWithItsTerminator) {
  // No password: two lines of advice and nothing sent.
  EXPECT_NE(run("rcon status").find("You must set 'rconpassword' before\nissuing an rcon command.\n"),
            std::string::npos);
  Cvar_AssignString("rconPassword", "pw");
  // Disconnected without an address.
  EXPECT_NE(run("rcon status").find("You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands"),
            std::string::npos);
  EXPECT_TRUE(server_.drain().empty());

  Cvar_AssignString("rconAddress", server_.name().c_str());
  run("rcon status");
  std::vector<Datagram> got = server_.drain();
  ASSERT_EQ(got.size(), 1u);
  const std::string expected = std::string("\xff\xff\xff\xffrcon pw status") + '\0';
  EXPECT_EQ(std::string(got[0].bytes.begin(), got[0].bytes.end()), expected);
  const netAddress_t serverAddress = loopbackIp(server_.port());
  EXPECT_EQ(NET_CompareAdrAndPort(&clHost().rconAddress, &serverAddress), 1);

  // A bare "rcon" sends nothing.
  run("rcon");
  EXPECT_TRUE(server_.drain().empty());

  // An address without a port gets the default one.
  Cvar_AssignString("rconAddress", "127.0.0.1");
  run("rcon status");
  EXPECT_EQ(clHost().rconAddress.port, loopbackIp(27960).port);
  server_.drain();

  // Connected: the channel's address, whatever rconAddress says.
  Peer other;
  Cvar_AssignString("rconAddress", other.name().c_str());
  activate();
  run("rcon map  arena");
  got = server_.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::string(got[0].bytes.begin(), got[0].bytes.end()), std::string("\xff\xff\xff\xffrcon pw map arena") + '\0');
  EXPECT_TRUE(other.drain().empty());
}

TEST_F(ClientCommands, ClientInfoHidesTheJoinPassword) {
  Cvar_AssignString("name", "Wren");
  Cvar_AssignString("password", "hunter2");
  const std::string printed = run("clientinfo");
  EXPECT_EQ(printed.rfind("--------- Client Information ---------\nstate: 1\n", 0), 0u);
  EXPECT_NE(printed.find("Wren"), std::string::npos);
  EXPECT_EQ(printed.find("hunter2"), std::string::npos);
  EXPECT_NE(printed.find("********"), std::string::npos);
  EXPECT_NE(printed.find("\n" + std::string(38, '-') + "\n"), std::string::npos);
}

TEST_F(ClientCommands, ConfigstringsListsTheSetOnesInIndexOrder) {
  EXPECT_NE(run("configstrings").find("Not connected to a server."), std::string::npos);
  setConfigString(5, "five");
  setConfigString(0, "\\sv_maxclients\\8");
  setConfigString(1023, "last");
  activate();
  EXPECT_EQ(run("configstrings"), "   0: \\sv_maxclients\\8\n   5: five\n1023: last\n");
}

TEST_F(ClientCommands, ModelSetsBothOrPrints) {
  run("model sorrel");
  EXPECT_STREQ(Cvar_ReadString("model"), "sorrel");
  EXPECT_STREQ(Cvar_ReadString("headmodel"), "sorrel");
  EXPECT_EQ(run("model"), "model is set to sorrel\n");
}

// "video" only while a demo plays; without a name it takes the first free number of
// the home game directory's videos, and "stopvideo" closes the file.
TEST_F(ClientCommands, VideoRecordsOnlyDemosIntoTheFirstFreeName) {
  clLink().demoPlaying = 0;
  EXPECT_EQ(run("video"), "The video command can only be used when playing back demos\n");
  clLink().demoPlaying = 1;
  const std::string videos = files_.homePath() + "/basek3/videos/";
  std::filesystem::create_directories(videos);
  for (const char* taken : {"video0000.avi", "video0001.avi", "video0002.avi"}) {
    std::ofstream(videos + taken) << "taken";
  }
  run("video");
  run("stopvideo");
  EXPECT_TRUE(std::filesystem::exists(videos + "video0003.avi"));
  run("video clip");
  run("stopvideo");
  EXPECT_TRUE(std::filesystem::exists(videos + "clip.avi"));
  clLink().demoPlaying = 0;
}

class SayTo : public ClientCommands {
 protected:
  void SetUp() override {
    ClientCommands::SetUp();
    setConfigString(0, "\\sv_maxclients\\4");
    setConfigString(544 + 0, "\\n\\Me");
    setConfigString(544 + 1, "\\n\\^1Red^7Fox");
    setConfigString(544 + 2, "\\n\\Ash Tree");
    setConfigString(544 + 3, "\\n\\bob");
    setConfigString(544 + 4, "\\n\\Beyond");  // past sv_maxclients
    clLink().clientNum = 0;
    activate();
  }
};

TEST_F(SayTo, MatchesTheNameWithoutColoursInAnyCaseAndQuotesTheText) {
  const struct {
    const char* line;
    const char* sent;    // "" when nothing is queued
    const char* printed;  // a part of what is printed
  } cases[] = {
      {"sayto redfox hi there", "tell 1 \"hi there\"", ""},
      {"sayto REDFOX \"hi there\"", "tell 1 \"hi there\"", ""},
      {"sayto Ash\\0x20Tree hello", "tell 2 \"hello\"", ""},
      {"sayto Beyond hello", "", "No such player name: Beyond."},
      {"sayto bob", "", "sayto <player name> <text>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const int32_t before = clLink().reliableSequence;
    const std::string printed = run(c.line);
    EXPECT_EQ(queuedSince(before), c.sent);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

// A text that reaches the command with its quotes (a line tokenized with quotes as
// plain characters, as module and forwarded lines are).
TEST_F(SayTo, ALeadingQuoteTakesTheLastCharacterWithIt) {
  const struct {
    const char* line;
    const char* sent;
  } cases[] = {
      {"sayto bob \"hi there\"", "tell 3 \"hi there\""},
      {"sayto bob \"hi there", "tell 3 \"hi ther\""},
      {"sayto bob \"", "tell 3 \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const int32_t before = clLink().reliableSequence;
    PrintedBy([&] {
      Cmd_TokenizeIgnoringQuotes(c.line);
      CL_SayTo_f();
    });
    EXPECT_EQ(queuedSince(before), c.sent);
  }
}

TEST_F(SayTo, APlayerCountPastTheTableIsClampedAndTheListIsSortedWithoutOurOwn) {
  const char** names = nullptr;
  ASSERT_EQ(CL_ListPlayerNames(&names), 3);
  EXPECT_STREQ(names[0], "Ash Tree");
  EXPECT_STREQ(names[1], "RedFox");
  EXPECT_STREQ(names[2], "bob");

  // A server info announcing more players than configstrings exist.
  gamestate_t& gs = clLevel().gameState;
  gs.offsets[0] = 0;
  setConfigString(0, "\\sv_maxclients\\100000");
  EXPECT_EQ(CL_ListPlayerNames(&names), 4);  // slots 1..4 of the 64 that exist
  const int32_t before = clLink().reliableSequence;
  EXPECT_NE(run("sayto nobody hi").find("No such player name: nobody."), std::string::npos);
  EXPECT_EQ(clLink().reliableSequence, before);
  setConfigString(0, "\\sv_maxclients\\-7");
  EXPECT_EQ(CL_ListPlayerNames(&names), 0);
}

class KeyFile : public ClientTest {
 protected:
  std::string keyPath() const { return files_.homePath() + "/kkey"; }
  void writeKey(size_t bytes, char fill) {
    std::ofstream(keyPath(), std::ios::binary) << std::string(bytes, fill);
  }
  long keySize() const {
    std::ifstream in(keyPath(), std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : -1;
  }
  std::string keyBytes() const {
    std::ifstream in(keyPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(KeyFile, OnlyAFileOfExactly2048BytesIsKept) {
  // Missing: made.
  std::string printed = PrintedBy([] { CL_EnsureClientKey(); });
  // (The tests install no platform, so the random source is the weak one here.)
  EXPECT_EQ(printed.rfind("KKEY building random string\n", 0), 0u) << printed;
  EXPECT_NE(printed.find("KKEY generated\n"), std::string::npos) << printed;
  EXPECT_EQ(keySize(), 2048);
  const std::string first = keyBytes();
  PrintedBy([] { CL_UpdateGuid(nullptr); });
  const std::string firstGuid = Cvar_ReadString("cl_guid");
  EXPECT_EQ(firstGuid.size(), 32u);

  // Present: kept.
  EXPECT_EQ(PrintedBy([] { CL_EnsureClientKey(); }), "KKEY found.\n");
  EXPECT_EQ(keyBytes(), first);

  // One byte short: replaced, and the digest changes with it.
  writeKey(2047, 'k');
  PrintedBy([] { CL_UpdateGuid(nullptr); });
  EXPECT_STREQ(Cvar_ReadString("cl_guid"), "");
  printed = PrintedBy([] { CL_EnsureClientKey(); });
  EXPECT_NE(printed.find("KKEY file size != 2048, regenerating\n"), std::string::npos);
  EXPECT_EQ(keySize(), 2048);
  EXPECT_NE(keyBytes(), first);
  PrintedBy([] { CL_UpdateGuid(nullptr); });
  EXPECT_EQ(std::string(Cvar_ReadString("cl_guid")).size(), 32u);
  EXPECT_NE(Cvar_ReadString("cl_guid"), firstGuid);

  // An empty file is made again without the size message.
  writeKey(0, 'k');
  printed = PrintedBy([] { CL_EnsureClientKey(); });
  EXPECT_EQ(printed.find("regenerating"), std::string::npos);
  EXPECT_EQ(keySize(), 2048);
}

TEST_F(KeyFile, AServerUniqueGuidDiffersPerServer) {
  PrintedBy([] { CL_EnsureClientKey(); });
  PrintedBy([] { CL_UpdateGuid("127.0.0.1:27960"); });
  const std::string one = Cvar_ReadString("cl_guid");
  PrintedBy([] { CL_UpdateGuid("127.0.0.1:27961"); });
  EXPECT_EQ(one.size(), 32u);
  EXPECT_NE(one, Cvar_ReadString("cl_guid"));
}

}  // namespace
