// The handshake against a peer of the tests' own over UDP on 127.0.0.1: the
// "getchallenge" every 3 s while nobody answers, which challenge replies move the
// connection on (and which leave it, and its protocol, as it was), the connect with
// its user info, connect replies, the time-out of a silent server, "disconnect" and
// "reconnect".
#include <cstdio>

#include "client_fixture.h"
#include "core/info.h"

namespace {

using namespace cltest;

class Connection : public ClientTest {
 protected:
  // "connect" to the peer; the challenge the client chose.
  int32_t connectTo(const Peer& server) {
    run("connect " + server.name());
    EXPECT_EQ(clLink().state, CONN_CONNECTING);
    return clLink().challenge;
  }
  // The peer's getchallenge texts and connect user infos, in order.
  static std::vector<std::string> handshakeTexts(const Peer& peer) { return peer.texts(); }
  // Takes the connection through the challenge to CONN_CHALLENGING (no legacy).
  void challengeAccepted(const Peer& server) {
    const int32_t challenge = connectTo(server);
    frame();
    server.texts();
    server.sendText(clientPort_, "challengeResponse 4455 " + std::to_string(challenge) + " 71");
    receive();
    ASSERT_EQ(clLink().state, CONN_CHALLENGING);
  }
};

TEST_F(Connection, NoAnswerResendsTheChallengeRequestEveryThreeSeconds) {
  Peer server;
  const int32_t challenge = connectTo(server);
  std::vector<int32_t> sentAt;
  for (int32_t t = 100; t <= 10000; t += 100) {
    frame(100);
    for (const std::string& text : server.texts()) {
      EXPECT_EQ(text, "getchallenge " + std::to_string(challenge) + " Kavrindome");
      sentAt.push_back(t);
    }
  }
  EXPECT_EQ(sentAt, (std::vector<int32_t>{100, 3100, 6100, 9100}));
  EXPECT_EQ(clLink().connectPacketCount, 4);
  EXPECT_EQ(clLink().state, CONN_CONNECTING);
}

// Entropy of the tests' own: the challenge must be made from it, not from rand().
bool fixedEntropy(void* buffer, int32_t n) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
  return true;
}

TEST_F(Connection, TheChallengeComesFromTheSystemsRandomBytes) {
  comPlatform_t platform = Com_Platform();
  platform.readEntropy = fixedEntropy;
  Com_SetPlatform(&platform);
  Peer server;
  const int32_t challenge = connectTo(server);
  Com_SetPlatform(nullptr);
  EXPECT_EQ(challenge, 0x44332211);
}

struct ChallengeCase {
  const char* name;
  bool fromServer;        // else from another port
  const char* arguments;  // after the word; %d is our challenge
  bool accepted;
  int32_t legacy;
  const char* printed;  // part of what is printed, or ""
};

TEST_F(Connection, ChallengeRepliesAreAcceptedOnlyFromTheServerOrWithOurChallenge) {
  const ChallengeCase cases[] = {
      {"ours", true, "4455 %d 71", true, 0, ""},
      {"ours from a proxy", false, "4455 %d 71", true, 0, ""},
      {"wrong challenge", true, "4455 %d9 71", false, 0, "Bad challenge for challengeResponse. Ignored."},
      {"no challenge", true, "4455", true, 1, ""},
      {"no challenge from elsewhere", false, "4455", false, 0, ""},
      {"old protocol", true, "4455 %d 68", true, 1, "Trying legacy protocol 68."},
      {"old protocol from elsewhere, wrong challenge", false, "4455 1 68", false, 0, ""},
  };
  for (const ChallengeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Peer server;
    Peer other;
    const int32_t challenge = connectTo(server);
    frame();
    char arguments[128];
    std::snprintf(arguments, sizeof(arguments), c.arguments, challenge);
    (c.fromServer ? server : other).sendText(clientPort_, std::string("challengeResponse ") + arguments);
    const std::string printed = receive();
    EXPECT_EQ(clLink().state, c.accepted ? CONN_CHALLENGING : CONN_CONNECTING);
    EXPECT_EQ(clLink().legacyProtocol, c.legacy);
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    if (c.accepted) {
      EXPECT_EQ(clLink().challenge, 4455);
      EXPECT_EQ(clLink().serverAddress.port, loopbackIp((c.fromServer ? server : other).port()).port);
    }
    PrintedBy([] { CL_DropConnection(1); });
  }
}

TEST_F(Connection, ARefusedLegacyLookingReplyDoesNotDowngradeTheGenuineOne) {
  Peer server;
  Peer impostor;
  const int32_t challenge = connectTo(server);
  frame();
  server.texts();
  // No protocol word and no challenge, from the wrong port: refused, and the
  // connection must still speak the current protocol afterwards.
  impostor.sendText(clientPort_, "challengeResponse 1");
  impostor.sendText(clientPort_, "challengeResponse 2 " + std::to_string(challenge + 1));
  receive();
  EXPECT_EQ(clLink().state, CONN_CONNECTING);
  EXPECT_EQ(clLink().legacyProtocol, 0);
  server.sendText(clientPort_, "challengeResponse 4455 " + std::to_string(challenge) + " 71");
  receive();
  ASSERT_EQ(clLink().state, CONN_CHALLENGING);
  EXPECT_EQ(clLink().legacyProtocol, 0);
  frame();
  const std::vector<std::string> texts = server.texts();
  ASSERT_EQ(texts.size(), 1u);
  ASSERT_EQ(texts[0].rfind("connect \"", 0), 0u) << texts[0];
  const std::string info = texts[0].substr(9, texts[0].size() - 10);
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "protocol"), "71");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "4455");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "name"), "UnnamedPlayer");
}

TEST_F(Connection, ConnectRepliesInTheWrongStateOrFromTheWrongPlaceAreIgnored) {
  Peer server;
  Peer other;
  EXPECT_NE(PrintedBy([&] {
              server.sendText(clientPort_, "connectResponse 1");
              NET_WaitForPackets(200);
            }).find("connectResponse packet while not connecting. Ignored."),
            std::string::npos);
  challengeAccepted(server);
  struct {
    const Peer* from;
    std::string text;
    const char* printed;
  } refused[] = {
      {&other, "connectResponse 4455", "connectResponse from wrong address. Ignored."},
      {&server, "connectResponse", "Bad connectResponse received. Ignored."},
      {&server, "connectResponse 4456", "ConnectResponse with bad challenge received. Ignored."},
  };
  for (const auto& r : refused) {
    r.from->sendText(clientPort_, r.text);
    EXPECT_NE(receive().find(r.printed), std::string::npos) << r.text;
    EXPECT_EQ(clLink().state, CONN_CHALLENGING);
  }
  server.sendText(clientPort_, "connectResponse 4455");
  receive();
  EXPECT_EQ(clLink().state, CONN_CONNECTED);
  EXPECT_EQ(clLink().netchan.remoteAddress.port, loopbackIp(server.port()).port);
  server.sendText(clientPort_, "connectResponse 4455");
  EXPECT_NE(receive().find("Dup connect received. Ignored."), std::string::npos);
}

TEST_F(Connection, ASilentServerTimesOutOnTheSixthFrameAndStrayPacketsDoNotHoldItOff) {
  Peer server;
  Peer stranger;
  challengeAccepted(server);
  server.sendText(clientPort_, "connectResponse 4455");
  receive();
  ASSERT_EQ(clLink().state, CONN_CONNECTED);
  Cvar_AssignString("cl_timeout", "2");
  const int32_t connectedAt = clHost().realTime;
  // Datagrams from elsewhere and a sequenced packet from the right host but another
  // port: none of them counts as the server's.
  std::string printed;
  int32_t frames = 0;
  while (clLink().state == CONN_CONNECTED && frames < 100) {
    stranger.sendText(clientPort_, "print\nhello\n");
    stranger.send(clientPort_, {1, 0, 0, 0, 9, 9, 9, 9, 9});
    printed += frame(100);
    NET_WaitForPackets(5);
    frames++;
  }
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  // Silence above 2000 ms is first seen at 2100 ms; the sixth such frame drops.
  EXPECT_EQ(frames * 100, 2100 + 500) << connectedAt;
  EXPECT_NE(printed.find("\nServer connection timed out.\n"), std::string::npos);
  EXPECT_EQ(printed.find("hello"), std::string::npos);
}

TEST_F(Connection, DisconnectIsAnErrorOnlyWhileConnectedAndReconnectNeedsAConnectFirst) {
  EXPECT_EQ(DropTextOf([] { run("disconnect"); }), "<no drop>");
  EXPECT_EQ(run("reconnect"), "");
  PrintedBy([] { Cbuf_RunPending(); });
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  Peer server;
  challengeAccepted(server);
  server.sendText(clientPort_, "connectResponse 4455");
  receive();
  ASSERT_EQ(clLink().state, CONN_CONNECTED);
  EXPECT_EQ(DropTextOf([] { run("disconnect"); }), "Disconnected from server");
  // What the error routine's handling does next: the orderly disconnect, whose
  // "disconnect" command goes out in three packets.
  server.drain();
  PrintedBy([] { CL_DropConnection(1); });
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  EXPECT_EQ(server.drain().size(), 3u);

  // "reconnect" repeats the last "connect": a fresh challenge to the same server.
  const int32_t oldChallenge = clLink().challenge;
  run("reconnect");
  PrintedBy([] { Cbuf_RunPending(); });
  EXPECT_EQ(clLink().state, CONN_CONNECTING);
  EXPECT_EQ(clLink().serverAddress.port, loopbackIp(server.port()).port);
  EXPECT_NE(clLink().challenge, oldChallenge);
  frame();
  const std::vector<std::string> texts = server.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "getchallenge " + std::to_string(clLink().challenge) + " Kavrindome");
}

TEST_F(Connection, AddressesThatDoNotParseOrOfTheWrongKindAreRefused) {
  EXPECT_NE(run("connect -6 127.0.0.1").find("Bad server address"), std::string::npos);
  EXPECT_EQ(clLink().state, CONN_DISCONNECTED);
  EXPECT_NE(run("connect").find("usage: connect [-4|-6] server"), std::string::npos);
  const std::string printed = run("connect -x 127.0.0.1");
  EXPECT_NE(printed.find("warning: only -4 or -6 as address type understood."), std::string::npos);
  EXPECT_NE(printed.find("127.0.0.1 resolved to 127.0.0.1:27960"), std::string::npos);
  EXPECT_EQ(clLink().state, CONN_CONNECTING);
}

}  // namespace
