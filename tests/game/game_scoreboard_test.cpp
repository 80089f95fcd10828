// The sample game in the server with two players of the tests' own over UDP: the
// scores a client asks for, each player's name in its configuration string, the
// facing and client number every player's entity carries, and the tower's platform
// that rises under a player, carries it, waits and sinks back, held up by a player
// beneath it. The server's frames run on the fixture's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>

#include "server/client_script.h"

namespace {

using namespace svtest;

constexpr int32_t CS_PLAYERS = 544;
constexpr int32_t ET_PLAYER = 1;
constexpr int32_t ET_MOVER = 4;
constexpr int32_t PLATFORM_MODEL = 2;
constexpr float PLATFORM_HEIGHT = 96.0f;
constexpr int32_t FRAME_MSEC = 50;

// A yaw in degrees as a user command carries it.
int32_t yawWord(float degrees) { return static_cast<int32_t>(std::lround(degrees * 65536.0f / 360.0f)) & 0xffff; }

struct ScoreEntry {
  int32_t client, score, ping, minutes;
};

// The entries of a "scores" command; empty and a failure when it does not parse.
std::vector<ScoreEntry> parseScores(const std::string& command) {
  std::istringstream in(command);
  std::string word;
  int32_t count = -1;
  in >> word >> count;
  std::vector<ScoreEntry> entries;
  for (int32_t i = 0; i < count; i++) {
    ScoreEntry e{};
    if (!(in >> e.client >> e.score >> e.ping >> e.minutes)) {
      ADD_FAILURE() << "short scores command: " << command;
      return {};
    }
    entries.push_back(e);
  }
  EXPECT_TRUE((in >> word).fail()) << "more than " << count << " entries: " << command;
  return entries;
}

class GameScoreboard : public NetServerTest {
 protected:
  // Both players connected, given the game state and in the arena: Wren in slot 0
  // (the hall), Tamsin in slot 1 (the court).
  void enterBoth() {
    ASSERT_NE(connectAndLoad(wren()), nullptr);
    ASSERT_NE(connect(tamsin(), "\\name\\Tamsin"), nullptr);
    tamsin().sendMessage({}, {}, 0);
    pump();
    flushFragments();
    tamsin().replies();
    ASSERT_TRUE(tamsin().gamestate.received);
    frame(Move{}, Move{});
    frame(Move{}, Move{});
    ASSERT_EQ(svs().clients[0].state, CS_ACTIVE);
    ASSERT_EQ(svs().clients[1].state, CS_ACTIVE);
  }

  // One command from each player (nothing from one whose move is absent) and one
  // server frame; both then read what the server sent.
  struct Move {
    int8_t forward = 0;
    float yaw = 0.0f;
    std::vector<std::string> commands;
    float pitch = 0.0f;
  };
  void frame(const std::optional<Move>& first, const std::optional<Move>& second) {
    time_ += FRAME_MSEC;
    const auto send = [this](ScriptedClient& player, const std::optional<Move>& m) {
      if (!m) return;
      userCmd_t cmd{};
      cmd.serverTime = time_;
      cmd.moveForward = m->forward;
      cmd.angles[1] = yawWord(m->yaw);
      cmd.angles[0] = yawWord(m->pitch);
      player.sendMessage(m->commands, {cmd}, svLevel().serverId);
    };
    send(wren(), first);
    send(tamsin(), second);
    pump();
    PrintedBy([] { SV_AdvanceFrame(FRAME_MSEC); });
    flushFragments();
    wren().replies();
    tamsin().replies();
  }

  // The "scores" commands the player was sent, oldest first.
  static std::vector<std::string> scoresSent(const ScriptedClient& player) {
    std::vector<std::string> found;
    for (const auto& [seq, text] : player.serverCommands()) {
      if (text.rfind("scores ", 0) == 0) found.push_back(text);
    }
    return found;
  }

  // Wren runs on at yaw until done(), for at most five seconds.
  template <typename Done>
  bool walkUntil(Done done, float yaw) {
    for (int32_t t = 0; t < 5000 && !done(); t += FRAME_MSEC) frame(Move{127, yaw, {}}, Move{});
    return done();
  }

  // The platform's entity in the module's table.
  static int32_t platformNumber() {
    for (int32_t n = 64; n < 256; n++) {
      const gameEntity_t* e = SV_GameEntityByNum(n);
      if (e->s.eType == ET_MOVER && e->s.modelindex == PLATFORM_MODEL) return n;
    }
    return -1;
  }

  // Runs the server's frames for msec with no command from either player.
  static void standStill(int32_t msec) {
    for (int32_t t = 0; t < msec; t += FRAME_MSEC) {
      PrintedBy([] { SV_AdvanceFrame(FRAME_MSEC); });
    }
  }

  void SetUp() override {
    NetServerTest::SetUp();
    players_[0] = std::make_unique<ScriptedClient>("127.0.0.1", port_, 4242);
    players_[1] = std::make_unique<ScriptedClient>("127.0.0.1", port_, 4343);
  }

  std::unique_ptr<ScriptedClient> players_[2];
  ScriptedClient& wren() { return *players_[0]; }
  ScriptedClient& tamsin() { return *players_[1]; }
  int32_t time_ = 500;
};

TEST_F(GameScoreboard, AnswersTheAskerWithEveryPlayersScorePingAndTime) {
  // As on a listen server: every command reaches the game, which keeps its own pace.
  Cvar_AssignString("sv_floodProtect", "0");
  enterBoth();
  // Each name in its slot's configuration string, as the client's name lookups read it.
  EXPECT_STREQ(svLevel().configStrings[CS_PLAYERS + 0], "\\n\\Wren");
  EXPECT_STREQ(svLevel().configStrings[CS_PLAYERS + 1], "\\n\\Tamsin");
  EXPECT_STREQ(svLevel().configStrings[CS_PLAYERS + 2], "");

  SV_GameClientByNum(0)->persistant[0] = 7;
  SV_GameClientByNum(1)->persistant[0] = 3;
  // Asked twice in one message, it answers once, to the asker alone.
  frame(Move{}, Move{0, 0.0f, {"scores", "scores"}});
  frame(Move{}, Move{});
  ASSERT_EQ(scoresSent(tamsin()).size(), 1u);
  EXPECT_TRUE(scoresSent(wren()).empty());
  const std::vector<ScoreEntry> entries = parseScores(scoresSent(tamsin())[0]);
  ASSERT_EQ(entries.size(), 2u) << scoresSent(tamsin())[0];
  EXPECT_EQ(entries[0].client, 0);
  EXPECT_EQ(entries[0].score, 7);
  EXPECT_EQ(entries[1].client, 1);
  EXPECT_EQ(entries[1].score, 3);
  for (const ScoreEntry& e : entries) {
    EXPECT_GE(e.ping, 0);
    EXPECT_LE(e.ping, 999);
    EXPECT_EQ(e.minutes, 0);
  }

  // Asked again after a while, it answers again with what changed; a minute on,
  // the time played shows.
  SV_GameClientByNum(1)->persistant[0] = 4;
  standStill(60000);
  frame(Move{}, Move{0, 0.0f, {"scores"}});
  frame(Move{}, Move{});
  ASSERT_EQ(scoresSent(tamsin()).size(), 2u);
  const std::vector<ScoreEntry> later = parseScores(scoresSent(tamsin())[1]);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1].score, 4);
  EXPECT_EQ(later[0].minutes, 1);

  // A player that leaves is gone from its configuration string and the list.
  frame(Move{}, Move{0, 0.0f, {"disconnect"}});
  frame(Move{}, std::nullopt);
  EXPECT_STREQ(svLevel().configStrings[CS_PLAYERS + 1], "");
  for (int32_t t = 0; t < 1000; t += FRAME_MSEC) frame(Move{}, std::nullopt);
  frame(Move{0, 0.0f, {"scores"}}, std::nullopt);
  frame(Move{}, std::nullopt);
  ASSERT_EQ(scoresSent(wren()).size(), 1u);
  const std::vector<ScoreEntry> alone = parseScores(scoresSent(wren())[0]);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].client, 0);
  EXPECT_EQ(alone[0].score, 7);
}

// A player the game refuses leaves no name behind in any slot's configuration string.
TEST_F(GameScoreboard, ARefusedPlayerLeavesNoName) {
  Cvar_AssignString("g_banned", "Rook");
  ScriptedClient rook("127.0.0.1", port_, 4444);
  std::vector<std::string> replies;
  EXPECT_EQ(connect(rook, "\\name\\Rook", 71, &replies), nullptr);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("Banned from this arena"), std::string::npos) << replies[0];
  for (int32_t slot = 0; slot < 3; slot++) EXPECT_STREQ(svLevel().configStrings[CS_PLAYERS + slot], "") << slot;
  Cvar_AssignString("g_banned", "");
}

// Each player's entity faces the way the player looks and names its client slot,
// in the module's table and in what the other player is sent.
TEST_F(GameScoreboard, EntitiesCarryThePlayersFacingAndClientNumber) {
  enterBoth();
  // Wren walks east from the hall through the door into the court, where Tamsin is.
  const playerState_t* ps = SV_GameClientByNum(0);
  ASSERT_TRUE(walkUntil([ps] { return ps->origin[0] > 80.0f; }, 0.0f));
  for (int32_t i = 0; i < 4; i++) frame(Move{0, 90.0f, {}}, Move{0, 180.0f, {}});
  const struct {
    int32_t number;
    float yaw;
    ScriptedClient* seer;
  } cases[] = {{0, 90.0f, &tamsin()}, {1, 180.0f, &wren()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const gameEntity_t* e = SV_GameEntityByNum(c.number);
    EXPECT_EQ(e->s.eType, ET_PLAYER);
    EXPECT_EQ(e->s.clientNum, c.number);
    EXPECT_FLOAT_EQ(e->s.apos.trBase[1], c.yaw);
    EXPECT_FLOAT_EQ(e->s.angles[1], c.yaw);
    EXPECT_EQ(e->s.apos.trBase[0], 0.0f);
    const Snapshot* snap = c.seer->latest();
    ASSERT_NE(snap, nullptr);
    const auto seen = snap->entities.find(c.number);
    ASSERT_NE(seen, snap->entities.end());
    EXPECT_EQ(seen->second.clientNum, c.number);
    EXPECT_FLOAT_EQ(seen->second.apos.trBase[1], c.yaw);
  }
  // Turned, the facing follows.
  for (int32_t i = 0; i < 3; i++) frame(Move{0, 270.0f, {}}, Move{0, 45.0f, {}});
  EXPECT_FLOAT_EQ(SV_GameEntityByNum(0)->s.apos.trBase[1], 270.0f);
  EXPECT_FLOAT_EQ(SV_GameEntityByNum(1)->s.apos.trBase[1], 45.0f);
  ASSERT_NE(wren().latest(), nullptr);
  EXPECT_FLOAT_EQ(wren().latest()->entities.at(1).apos.trBase[1], 45.0f);
}

// Looking up or down stops just short of straight: a command past it moves the
// player's angle base instead, so the view never turns over, and turning back answers
// from the limit at once.
TEST_F(GameScoreboard, ThePitchStopsShortOfStraightUpAndDownAndTurnsBackAtOnce) {
  enterBoth();
  const playerState_t* ps = SV_GameClientByNum(0);
  const struct {
    float sign;  // up is negative
  } cases[] = {{-1.0f}, {1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sign);
    float sent = 0.0f;
    for (int32_t i = 0; i < 8; i++) {
      sent += c.sign * 30.0f;
      frame(Move{0, 0.0f, {}, sent}, Move{});
      EXPECT_LE(std::fabs(ps->viewangles[0]), 89.0f) << sent;
    }
    EXPECT_GT(std::fabs(ps->viewangles[0]), 88.0f);
    sent -= c.sign * 10.0f;
    frame(Move{0, 0.0f, {}, sent}, Move{});
    EXPECT_NEAR(ps->viewangles[0], c.sign * 79.0f, 0.2f);
  }
}

// The tower's platform (x 700 to 828, y -64 to 64, 16 high) rests until Wren walks
// onto it from the tower's spawn point south of it, rises its 96 with Wren on it,
// stays while Wren does and waits once Wren has walked off; with Wren beneath it it
// stops short of Wren's head, and with nobody near it sinks back to rest.
TEST_F(GameScoreboard, ThePlatformRisesCarryingThePlayerWaitsAndSinksBack) {
  enterBoth();
  const int32_t platform = platformNumber();
  ASSERT_GE(platform, 64);
  const gameEntity_t* plat = SV_GameEntityByNum(platform);
  frame(Move{0, 0.0f, {"respawn"}}, Move{});
  const playerState_t* ps = SV_GameClientByNum(0);
  ASSERT_NEAR(ps->origin[0], 800.0f, 1.0f);
  for (int32_t i = 0; i < 10; i++) frame(Move{0, 270.0f, {}}, Move{});
  EXPECT_EQ(plat->link.worldOrigin[2], 0.0f) << "nobody stood on it";
  const float floorZ = ps->origin[2];

  // South (yaw 270) onto the middle of it, then still.
  ASSERT_TRUE(walkUntil([ps] { return ps->origin[1] <= 0.0f; }, 270.0f));
  for (int32_t i = 0; i < 30; i++) frame(Move{0, 270.0f, {}}, Move{});
  EXPECT_EQ(plat->link.worldOrigin[2], PLATFORM_HEIGHT);
  EXPECT_NEAR(ps->origin[2], floorZ + 16.0f + PLATFORM_HEIGHT, 1.0f) << "carried up on its top";
  EXPECT_EQ(plat->s.pos.trBase[2], PLATFORM_HEIGHT);
  // Its client is sent where it stands, to predict against.
  ASSERT_NE(wren().latest(), nullptr);
  ASSERT_TRUE(wren().latest()->entities.count(platform));
  EXPECT_EQ(wren().latest()->entities.at(platform).pos.trBase[2], PLATFORM_HEIGHT);

  // Still on it, it stays up however long.
  for (int32_t i = 0; i < 60; i++) frame(Move{0, 270.0f, {}}, Move{});
  EXPECT_EQ(plat->link.worldOrigin[2], PLATFORM_HEIGHT);

  // Off its south edge to the floor, and back north beneath it: once the wait is
  // over it comes down, but never onto Wren.
  ASSERT_TRUE(walkUntil([ps] { return ps->origin[1] <= -100.0f; }, 270.0f));
  for (int32_t i = 0; i < 10; i++) frame(Move{0, 90.0f, {}}, Move{});
  EXPECT_NEAR(ps->origin[2], floorZ, 1.0f);
  ASSERT_TRUE(walkUntil([ps] { return ps->origin[1] >= 0.0f; }, 90.0f));
  for (int32_t i = 0; i < 80; i++) frame(Move{0, 90.0f, {}}, Move{});
  EXPECT_NEAR(ps->origin[2], floorZ, 1.0f);
  EXPECT_LT(plat->link.worldOrigin[2], PLATFORM_HEIGHT) << "it came down";
  // Its underside (the brush's foot at 0, lifted) stays over the head (32 above the origin).
  EXPECT_GE(plat->link.worldOrigin[2], ps->origin[2] + 32.0f - 0.01f);

  // Wren walks out north; it sinks to rest and stays.
  ASSERT_TRUE(walkUntil([ps] { return ps->origin[1] >= 120.0f; }, 90.0f));
  for (int32_t i = 0; i < 60; i++) frame(Move{0, 90.0f, {}}, Move{});
  EXPECT_EQ(plat->link.worldOrigin[2], 0.0f);
  EXPECT_EQ(plat->s.pos.trBase[2], 0.0f);
}

}  // namespace
