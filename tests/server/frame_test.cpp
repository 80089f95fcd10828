// The server frame with an injected clock: frame lengths from sv_fps and timescale,
// banked time, pause, pings, time-outs, wrap restarts and the delayed restart, the
// send delay of a rate and the download pacing; and the whole loop end to end on the
// sample game, with sixteen scripted clients receiving snapshots over UDP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "client_script.h"

namespace svtest {
namespace {

class SvFrame : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    fakeMicroseconds() = 5'000'000;
    Sys_SetClockSource(fakeClock);
    Cvar_Get("timescale", "1", 0);
    Cvar_Get("cl_paused", "0", 0);
    Cvar_Get("sv_paused", "0", 0);
    Cvar_Get("sv_running", "0", 0);
    Cvar_AssignString("sv_running", "1");
    loadWorld("room 0 0 0 512 512 256\n");
    makeClients(4);
    svAllocateSnapshotStore();
    svLevel().state = SVSTATE_GAME;
  }
  void TearDown() override {
    Cvar_AssignString("sv_running", "0");
    Cvar_AssignString("timescale", "1");
    Cvar_AssignString("sv_fps", "20");
    Sys_SetClockSource(nullptr);
    ServerTest::TearDown();
  }
};

TEST_F(SvFrame, FrameLengthsAndBankedTime) {
  struct frameCase_t {
    const char* what;
    const char* fps;
    const char* timescale;
    int32_t banked;
    int32_t msec;
    int32_t timeAdvance;
    int32_t bankedAfter;
    const char* fpsAfter;
  };
  const frameCase_t cases[] = {
      {"one 50 ms frame", "20", "1", 0, 50, 50, 0, "20"},
      {"120 ms runs two frames and banks 20", "20", "1", 0, 120, 100, 20, "20"},
      {"timescale 0.5 makes frames of 25", "20", "0.5", 0, 60, 50, 10, "20"},
      {"sv_fps 0 becomes 10", "0", "1", 0, 250, 200, 50, "10"},
      {"sv_fps 5000 is held at 1000", "5000", "1", 0, 3, 3, 0, "1000"},
      {"timescale 0: frames of 1 ms", "20", "0", 0, 3, 3, 0, "20"},
      {"a tiny timescale: frames of 1 ms", "20", "0.0001", 5, 2, 7, 0, "20"},
  };
  for (const frameCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_AssignString("sv_fps", c.fps);
    Cvar_AssignString("timescale", c.timescale);
    svLevel().residualMsec = c.banked;
    const int32_t before = svs().time;
    const int32_t levelBefore = svLevel().levelTime;
    PrintedBy([&] { SV_AdvanceFrame(c.msec); });
    EXPECT_EQ(svs().time - before, c.timeAdvance);
    EXPECT_EQ(svLevel().levelTime - levelBefore, c.timeAdvance);
    EXPECT_EQ(svLevel().residualMsec, c.bankedAfter);
    EXPECT_STREQ(Cvar_ReadString("sv_fps"), c.fpsAfter);
    // The operator's timescale is never rewritten.
    EXPECT_STREQ(Cvar_ReadString("timescale"), c.timescale);
  }
}

TEST_F(SvFrame, MsecUntilFrameFromTheBank) {
  struct untilCase_t {
    const char* fps;
    int32_t banked;
    int32_t wait;
  };
  const untilCase_t cases[] = {{"20", 30, 20}, {"20", 60, 0}, {"20", 50, 0}, {"0", 30, 70}, {"100000", 0, 1}};
  for (const untilCase_t& c : cases) {
    Cvar_AssignString("sv_fps", c.fps);
    svLevel().residualMsec = c.banked;
    EXPECT_EQ(SV_MsecUntilFrame(), c.wait) << c.fps << " " << c.banked;
  }
}

TEST_F(SvFrame, PauseHoldsWithOneHumanAndBotsDoNotCount) {
  Cvar_AssignString("cl_paused", "1");
  client(0, CS_ACTIVE);
  client(1, CS_ACTIVE)->channel.remoteAddress.type = ADDR_BOT;
  const int32_t before = svs().time;
  SV_AdvanceFrame(100);
  EXPECT_EQ(svs().time, before);
  EXPECT_EQ(svLevel().residualMsec, 0) << "a paused frame banks nothing";
  EXPECT_EQ(Cvar_ReadInteger("sv_paused"), 1);

  client(2, CS_CONNECTED);
  SV_AdvanceFrame(50);
  EXPECT_EQ(svs().time, before + 50);
  EXPECT_EQ(Cvar_ReadInteger("sv_paused"), 0);
}

TEST_F(SvFrame, PingsAverageAcknowledgedFramesAndReachTheGame) {
  makeEntityTable(8);
  struct pingCase_t {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> sentAcked;
    int32_t flags;
    svClientState_t state;
    int32_t ping;
  };
  const pingCase_t cases[] = {
      {"two frames 40 and 61 ms", {{1000, 1040}, {1100, 1161}}, 0, CS_ACTIVE, 50},
      {"never acknowledged", {}, 0, CS_ACTIVE, 999},
      {"very slow acknowledges are capped", {{1000, 5000}}, 0, CS_ACTIVE, 999},
      {"a bot", {{1000, 1040}}, SVF_BOTCLIENT, CS_ACTIVE, 0},
      {"not yet active", {{1000, 1040}}, 0, CS_PRIMED, 999},
  };
  for (const pingCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    svClient_t* cl = client(0, c.state);
    cl->gameEntity = &entities_[0];
    entities_[0].link.serverFlags = c.flags;
    for (svSnapshotFrame_t& f : cl->snapFrames) f.msgAckedTime = -1;
    for (size_t i = 0; i < c.sentAcked.size(); i++) {
      cl->snapFrames[i].msgSentTime = c.sentAcked[i].first;
      cl->snapFrames[i].msgAckedTime = c.sentAcked[i].second;
    }
    clients_[0].moduleWords[0] = -7;
    SV_AdvanceFrame(0);
    EXPECT_EQ(cl->pingMsec, c.ping);
    if (c.state == CS_ACTIVE && c.flags == 0) {
      EXPECT_EQ(clients_[0].moduleWords[0], c.ping) << "the game reads the ping at offset 452";
    }
  }
}

TEST_F(SvFrame, SilentClientsDropOnTheSixthFramePastTheDropPointAndZombiesFree) {
  Cvar_AssignString("sv_timeout", "10");
  Cvar_AssignString("sv_zombietime", "2");
  Cvar_AssignString("sv_fps", "20");
  svs().time = 100000;
  svClient_t* silent = client(0, CS_ACTIVE);
  silent->lastHeardTime = 100000 - 10000 - 50;  // one frame from now it is past the point
  svClient_t* zombie = client(1, CS_ZOMBIE);
  zombie->lastHeardTime = 100000 - 1000;
  svClient_t* future = client(2, CS_CONNECTED);
  future->lastHeardTime = 200000;
  std::string printed;
  for (int32_t frame = 1; frame <= 5; frame++) {
    printed += PrintedBy([] { SV_AdvanceFrame(50); });
    ASSERT_EQ(silent->state, CS_ACTIVE) << frame;
    if (frame == 1) {
      EXPECT_EQ(future->lastHeardTime, svs().time) << "a time from the future is pulled back";
    }
  }
  EXPECT_EQ(silent->silentFrameCount, 5);
  printed += PrintedBy([] { SV_AdvanceFrame(50); });
  EXPECT_EQ(silent->state, CS_FREE) << "dropped with no zombie time";
  EXPECT_NE(printed.find("timed out"), std::string::npos);
  EXPECT_EQ(zombie->state, CS_ZOMBIE);
  for (int32_t frame = 0; frame < 20; frame++) PrintedBy([] { SV_AdvanceFrame(50); });
  EXPECT_EQ(zombie->state, CS_FREE);
}

std::vector<std::string>& queuedMaps() {
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(SvFrame, WrapLimitsAndTheDelayedRestartQueueCommands) {
  Cbuf_Startup();
  // Recording stand-ins for the operator's map commands, in place of the real ones.
  svForgetOperatorCommands();
  Cmd_AddCommand("map", [] { queuedMaps().push_back(std::string("map ") + Cmd_ArgAt(1)); });
  Cmd_AddCommand("map_restart", [] { queuedMaps().push_back(std::string("map_restart ") + Cmd_ArgAt(1)); });
  Cvar_AssignString("mapname", "brinefold");
  struct wrapCase_t {
    const char* what;
    int32_t time;
    int32_t nextEntities;
    int32_t restartDue;
    const char* printed;
    const char* command;
    bool stopped;
  };
  const wrapCase_t cases[] = {
      {"time past 1879048192", 1879048193, 0, 0, "Restarting server due to time wrapping", "map brinefold", true},
      {"time at the limit runs", 1879048192 - 50, 0, 0, "", "", false},
      {"store counter near its end", 1000, 2147483646 - 4 * 8192, 0, "numSnapshotEntities wrapping",
       "map brinefold", true},
      {"a due delayed restart", 1000, 0, 900, "", "map_restart 0", false},
  };
  for (const wrapCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    queuedMaps().clear();
    svs().time = c.time;
    svs().numSnapshotEntities = 4 * 8192;
    svs().nextSnapshotEntities = c.nextEntities;
    svLevel().levelTime = 1000;
    svLevel().restartDueTime = c.restartDue;
    const std::string printed = PrintedBy([] {
      SV_AdvanceFrame(50);
      Cbuf_RunPending();
    });
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(queuedMaps(), c.command[0] ? std::vector<std::string>{c.command} : std::vector<std::string>{}) << printed;
    EXPECT_EQ(Cvar_ReadInteger("sv_running"), c.stopped ? 0 : 1);
    if (c.stopped) {
      // Up again with no client, so no snapshot store is needed.
      Cvar_AssignString("sv_running", "1");
      makeClients(4);
      svLevel().state = SVSTATE_GAME;
    }
  }
  Cmd_DropCommand("map");
  Cmd_DropCommand("map_restart");
}

TEST_F(SvFrame, KillRequestStopsTheServer) {
  Cvar_AssignString("sv_killserver", "1");
  const std::string printed = PrintedBy([] { SV_AdvanceFrame(0); });
  EXPECT_NE(printed.find("Server Shutdown (Server was killed)"), std::string::npos);
  EXPECT_EQ(Cvar_ReadInteger("sv_killserver"), 0);
  EXPECT_EQ(Cvar_ReadInteger("sv_running"), 0);
}

TEST_F(SvFrame, ChangedServerInfoReachesItsConfigurationString) {
  Cvar_AssignString("sv_hostname", "Saltwork");
  SV_AdvanceFrame(0);
  EXPECT_NE(std::string(svLevel().configStrings[CONFIG_SERVERINFO]).find("\\sv_hostname\\Saltwork"), std::string::npos);
  EXPECT_EQ(Cvar_ChangedFlags() & CVAR_IN_SERVERINFO, 0);
}

// ---- Rate and downloads --------------------------------------------------------------------

TEST_F(SvFrame, SendDelayFromTheRate) {
  struct rateCase_t {
    const char* what;
    int32_t rate;
    int32_t lastSize;
    int32_t sentAgo;
    const char* maxRate;
    const char* timescale;
    netAddressType_t kind;
    int32_t delay;
  };
  const rateCase_t cases[] = {
      {"972 bytes at 25000, sent 15 ms ago", 25000, 972, 15, "0", "1", ADDR_IPV4, 25},
      {"past the time: none", 25000, 972, 41, "0", "1", ADDR_IPV4, 0},
      {"IPv6 counts 48 header bytes", 25000, 952, 0, "0", "1", ADDR_IPV6, 40},
      {"sv_maxRate 500 is raised to 1000", 25000, 972, 0, "500", "1", ADDR_IPV4, 1000},
      {"timescale 0: the divisor is 1", 25000, 972, 0, "0", "0", ADDR_IPV4, 1000000},
      {"timescale 2 halves the wait", 25000, 972, 0, "0", "2", ADDR_IPV4, 20},
  };
  for (const rateCase_t& c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_AssignString("sv_maxRate", c.maxRate);
    Cvar_AssignString("timescale", c.timescale);
    svClient_t* cl = client(0, CS_ACTIVE);
    cl->rateBytes = c.rate;
    cl->channel.remoteAddress.type = c.kind;
    cl->channel.lastSentSize = c.lastSize;
    cl->channel.lastSentTime = Sys_ElapsedMsec() - c.sentAgo;
    EXPECT_EQ(SV_ClientSendDelay(cl), c.delay);
    if (std::string(c.maxRate) == "500") {
      EXPECT_STREQ(Cvar_ReadString("sv_maxRate"), "1000");
    }
  }
  Cvar_AssignString("sv_maxRate", "0");
}

TEST_F(SvFrame, TheWaitsRateReadsLeaveTheConfigurationUnchanged) {
  Cvar_AssignString("sv_maxRate", "25000");
  Cvar_AssignString("sv_minRate", "2000");
  Cvar_ClearChangedFlags(-1);
  svClient_t* cl = client(0, CS_ACTIVE);
  cl->rateBytes = 90000;
  cl->channel.remoteAddress.type = ADDR_IPV4;
  cl->channel.lastSentSize = 972;
  // Passes of the frame wait, as every client gets on each of them.
  for (int i = 0; i < 20; i++) {
    cl->channel.lastSentTime = Sys_ElapsedMsec();
    EXPECT_GT(SV_ClientSendDelay(cl), 0);
  }
  // Nothing changed, so nothing asks for the configuration file to be written.
  EXPECT_EQ(Cvar_ChangedFlags() & CVAR_ARCHIVE, 0);
  Cvar_AssignString("sv_maxRate", "0");
  Cvar_AssignString("sv_minRate", "0");
}

TEST_F(SvFrame, DownloadPacingIn64BitsAndNothingPending) {
  EXPECT_EQ(svDownloadPassDelay(10, 100), 100);
  // 4194304 x 1024 is 2^32: a 32-bit product would be a division by zero.
  EXPECT_EQ(svDownloadPassDelay(8192, 4194304), 1);
  EXPECT_EQ(svDownloadPassDelay(5, 0), 0);
  EXPECT_EQ(SV_SendPendingTraffic(), INT32_MAX);
}

// ---- The whole loop on the sample game -------------------------------------------------------

class ServerLoopTest : public NetServerTest {
 protected:
  ServerLoopTest() {
    // Sixteen slots of a dedicated server's 32 snapshot frames each.
    maxClients_ = "16";
    hunkMegs_ = "48";
  }
  void SetUp() override {
    NetServerTest::SetUp();
    Cvar_Get("timescale", "1", 0);
    Cvar_Get("cl_paused", "0", 0);
  }
  // One server frame of msec on the injected clock, then what arrived is read.
  void frame(int32_t msec) {
    fakeMicroseconds() += static_cast<int64_t>(msec) * 1000;
    PrintedBy([msec] {
      SV_AdvanceFrame(msec);
      flushFragments();
    });
  }
};

TEST_F(ServerLoopTest, SixteenClientsConnectMoveAndReceiveSnapshots) {
  ASSERT_EQ(svs().clientCount, 16);
  const int32_t levelBit = svs().snapFlagLevelBit;

  std::vector<std::unique_ptr<ScriptedClient>> players;
  std::vector<svClient_t*> slots;
  std::vector<std::string> addresses;
  for (int32_t i = 0; i < 16; i++) addresses.push_back("127.0.0." + std::to_string(i + 2));
  for (int32_t i = 0; i < 16; i++) {
    // Each from an address of its own, as the challenge limiter counts per address.
    players.push_back(std::make_unique<ScriptedClient>(addresses[i].c_str(), port_));
    advance(1000);  // the challenge replies share one rate bucket
    svClient_t* cl = connectAndLoad(*players.back());
    ASSERT_NE(cl, nullptr) << i << lastPrinted_;
    slots.push_back(cl);
  }
  const int32_t serverId = svLevel().serverId;
  int32_t commandTime = svLevel().levelTime;
  for (int32_t step = 0; step < 12; step++) {
    commandTime += 50;
    for (auto& p : players) p->sendMessage({}, {move(commandTime, 64)}, serverId);
    pump();
    frame(50);
    for (auto& p : players) p->replies();
  }
  for (int32_t i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(slots[i]->state, CS_ACTIVE);
    const Snapshot* snap = players[i]->latest();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->ps.clientNum, players[i]->gamestate.slot);
    EXPECT_EQ(snap->flags & SNAPFLAG_LEVEL_TOGGLE, levelBit);
    EXPECT_EQ(snap->flags & SNAPFLAG_INACTIVE, 0);
    EXPECT_NE(snap->deltaNum, 0) << "acknowledged frames are delta bases";
    EXPECT_FALSE(snap->baseMissing);
    EXPECT_EQ(snap->serverTime, svLevel().levelTime);
    // The others in the same room are listed in order; never the client itself.
    EXPECT_EQ(snap->entities.count(players[i]->gamestate.slot), 0u);
    for (const auto& [number, state] : snap->entities) EXPECT_EQ(state.number, number);
    EXPECT_LE(slots[i]->pingMsec, 999);
  }
  // The first clients waited seconds of the injected clock for the later connects
  // before they acknowledged their game states: their pings are capped. The last
  // one's frames were all acknowledged within a frame.
  EXPECT_EQ(slots[0]->pingMsec, 999);
  EXPECT_LT(slots[15]->pingMsec, 999);
  // Spawn points cycle over three rooms joined by doors that stay shut: a player
  // sees the others spawned in its own room.
  const Snapshot* first = players[0]->latest();
  EXPECT_GE(first->entities.size(), 4u);

  // A map restart flips the level bit in every later snapshot.
  PrintedBy([] { SV_StartMap("brinefold", 0); });
  const int32_t newServerId = svLevel().serverId;
  for (int32_t step = 0; step < 4; step++) {
    for (auto& p : players) p->sendMessage({}, {}, step == 0 ? 0 : newServerId);
    pump();
    frame(50);
    for (auto& p : players) p->replies();
  }
  EXPECT_EQ(players[3]->latest()->flags & SNAPFLAG_LEVEL_TOGGLE, levelBit ^ SNAPFLAG_LEVEL_TOGGLE);
}

}  // namespace
}  // namespace svtest
