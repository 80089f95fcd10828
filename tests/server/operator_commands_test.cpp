// Operator commands typed at the console of an in-process server on the sample
// game: every table walker without a server, "status" columns, kicks with names,
// colour codes, bots and the local player, map changes and their cvars, the map
// restart (delayed, at once, once per frame), killserver, and talking to players.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "server_fixture.h"
#include "server_testing.h"
#include "vm/vm.h"

namespace {

using namespace svtest;

// Reads a file whole and in binary from the sample game's base directory. A file that cannot be
// opened is recorded as a non-fatal failure under its relative name, and the caller goes on with
// an empty string.
std::string readGameFile(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_GAME_DIR) + "/basek3/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test clock, handed out by reference so that a test moves time by assigning to it. It is a
// function-local static because the hooks below are plain function pointers made from captureless
// lambdas, which can reach only static state.
int32_t& frameStart() {
  static int32_t now = 1000;
  return now;
}

// Both clock hooks return the same value, so time stands still within a test until the test writes
// frameStart(). The restart tests depend on this, as they decide themselves whether two commands
// fall in the same frame. The other hooks do nothing or, for idleSleep, return without waiting.
constexpr svHostHooks_t TEST_HOOKS = {
    .frameStart = [] { return frameStart(); },
    .eventMilliseconds = [] { return frameStart(); },
    .prepareLocalClient = [] {},
    .showConsole = [] {},
    .disconnectLocalClient = [] {},
    .idleSleep = [] {},
    .setGameMsec = [](int32_t) {},
};

// Executes one console line immediately and returns the text printed meanwhile, which lets the
// tests compare a command's answer as a string.
std::string run(const std::string& line) {
  return PrintedBy([&] { Cmd_ExecuteLine(line.c_str()); });
}

// Prepares everything a map start needs but starts no server, so a test can check the commands
// without one or call startMap() first.
class SvCcmds : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A fresh registration, as a dedicated server's start-up makes it.
    svForgetOperatorCommands();
    // Registration and module start-up print text of their own. Capturing and discarding it keeps
    // the test output readable.
    PrintedBy([] { SV_RegisterOperatorCommands(); });
    PrintedBy([] { VM_Startup(); });
    // Clearing the hunk also frees the virtual machines from here on. TearDown removes the hook
    // again so that hooks do not pile up from test to test.
    Hunk_AddClearHook(VM_FreeAll);
    SV_SetHostHooks(&TEST_HOOKS);
    // The clock is static and keeps the value the previous test left. The restart test also
    // expects this 1000 as the first server id.
    frameStart() = 1000;
    // Four slots, numbered 0 to 3, are what the kick table and the status listing are written for.
    Cvar_AssignString("sv_maxclients", "4");
    Cvar_AssignString("sv_pure", "0");
    Cvar_AssignString("sv_banFile", "");
    files_.write("default.cfg", "// the sample game's tests\n");
    // The module and both maps are copied from the sample game into the test's own files, all of
    // them before files_.start().
    for (const char* name : {"vm/kagame.kvm", "maps/brinefold.bsp", "maps/saltcellar.bsp"}) {
      files_.write(name, readGameFile(name));
    }
    files_.start();
  }
  void TearDown() override {
    // The server stops first, while the host hooks and the hunk hook it was started with are still
    // in place.
    PrintedBy([] { SV_StopServer("test over"); });
    SV_SetHostHooks(nullptr);
    Hunk_RemoveClearHooks();
    svForgetBans();
    ServerTest::TearDown();
  }

  // Starts a map without cheats and requires that no drop occurs on the way. The assertion is
  // fatal only for this helper: after a failure it returns, and the calling test carries on.
  void startMap(const char* map = "brinefold") {
    ASSERT_EQ(DropTextOf([&] { PrintedBy([&] { SV_StartMap(map, 0); }); }), "<no drop>");
  }

  // Slot n in state with a name, an address and a rate.
  svClient_t* player(int32_t n, svClientState_t state, const char* name, netAddressType_t type = ADDR_IPV4) {
    svClient_t* cl = client(n, state);
    cl->channel.remoteAddress.type = type;
    const uint8_t ip[4] = {10, 1, 2, static_cast<uint8_t>(7 + n)};
    std::memcpy(cl->channel.remoteAddress.ipv4, ip, 4);
    cl->rateBytes = 25000;
    SV_SetUserinfo(n, ("\\name\\" + std::string(name)).c_str());
    return cl;
  }
};

// ---- Without a server ----

TEST_F(SvCcmds, CommandsThatNeedAServerSaySoWhenNoneRuns) {
  // Without a map start there is no slot array at all, so each command below must check for a
  // server before it walks the slots.
  ASSERT_EQ(svs().clients, nullptr);
  for (const char* line : {"status", "kick all", "kick allbots", "kick Wren", "kickbots", "kickall", "say hello",
                           "tell 0 hello", "sayto Wren hello", "map_restart 0", "banaddr 10.0.0.1", "exceptaddr 10.0.0.1",
                           "bandel 1", "exceptdel 1", "listbans", "flushbans"}) {
    SCOPED_TRACE(line);
    // The whole output is compared, so a command that printed the notice and then went on to print
    // more would fail.
    EXPECT_EQ(run(line), "Server is not running.\n");
  }
  // The slot lookups stay silent, and so does the ban file's reload.
  for (const char* line : {"kicknum 0", "clientkick 0", "dumpuser Wren", "rehashbans"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), "");
  }
  // A missing map is refused before any server is started, as sv_running shows.
  EXPECT_EQ(run("map nowhere"), "Can't find map maps/nowhere.bsp\n");
  EXPECT_EQ(Cvar_ReadInteger("sv_running"), 0);
}

TEST_F(SvCcmds, TalkingCommandsExistOnlyOnADedicatedServer) {
  for (const char* dedicated : {"0", "1"}) {
    SCOPED_TRACE(dedicated);
    Cvar_AssignString("dedicated", dedicated);
    // The "dedicated" cvar takes effect at registration, so the commands must be forgotten before
    // each mode is tried.
    svForgetOperatorCommands();
    SV_RegisterOperatorCommands();
    for (const char* name : {"say", "tell", "sayto"}) {
      EXPECT_EQ(Cmd_LookupCommand(name) != nullptr, dedicated[0] == '1') << name;
    }
    EXPECT_NE(Cmd_LookupCommand("status"), nullptr);
    // A second registration changes nothing.
    Cvar_AssignString("dedicated", dedicated[0] == '1' ? "0" : "1");
    // The cvar now holds the opposite mode. In the first pass it goes from 0 to 1, yet "say" must
    // still be missing, because the commands are already registered.
    SV_RegisterOperatorCommands();
    EXPECT_EQ(Cmd_LookupCommand("say") != nullptr, dedicated[0] == '1');
  }
}

// ---- Listings ----

TEST_F(SvCcmds, StatusLinesUpLongAndColouredNamesAndMarksStates) {
  startMap();
  // The ping column is four wide: 48 is padded on the left, while the 123456 given to slot 2 is
  // shown as 9999.
  player(0, CS_ACTIVE, "^1Red^7Wren")->pingMsec = 48;
  player(1, CS_CONNECTED, "AVeryLongPlayerNameIndeed");
  player(2, CS_ACTIVE, "Pip")->pingMsec = 123456;
  svClient_t* gone = player(3, CS_ACTIVE, "Gone");
  // The state is written directly instead of dropping the client, because a drop clears the name
  // that the listing should show.
  gone->state = CS_ZOMBIE;
  // The score column comes from the game module's player data, not from the server's slot.
  SV_GameClientByNum(0)->persistant[0] = 17;

  const std::string out = run("status");
  // Padding counts visible characters only. "^1Red^7Wren" shows 7, so 9 blanks fill the 15-wide
  // column and its separator. The 25-letter name is not cut and gets a single blank. Addresses
  // fill 39 places: 8 characters and 31 blanks, or 9 and 30 for 10.1.2.10.
  const auto blanks = [](int n) { return std::string(static_cast<size_t>(n), ' '); };
  const std::string expected =
      "map: brinefold\n"
      "cl score ping name            address                                 rate \n"
      "-- ----- ---- --------------- --------------------------------------- -----\n"
      " 0    17   48 ^1Red^7Wren" + blanks(9) + "^710.1.2.7" + blanks(31) + " 25000\n"
      " 1     0 CON AVeryLongPlayerNameIndeed" + blanks(1) + "^710.1.2.8" + blanks(31) + " 25000\n"
      " 2     0 9999 Pip" + blanks(13) + "^710.1.2.9" + blanks(31) + " 25000\n"
      " 3     0 ZMB Gone" + blanks(12) + "^710.1.2.10" + blanks(30) + " 25000\n"
      "\n";
  EXPECT_EQ(out, expected);
}

TEST_F(SvCcmds, DumpUserAndTheInfoListings) {
  startMap();
  player(1, CS_ACTIVE, "Wren");
  // The lower-case argument must find "Wren", since names are matched without regard to case.
  const std::string out = run("dumpuser wren");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("userinfo\n--------\nname", 0), 0u) << out;
  EXPECT_NE(out.find("Wren"), std::string::npos);
  EXPECT_EQ(run("dumpuser"), "Usage: dumpuser <userid>\n");
  EXPECT_EQ(run("dumpuser Nobody"), "Player Nobody is not on the server\n");
  const std::string info = run("serverinfo");
  EXPECT_EQ(info.rfind("Server info settings:\n", 0), 0u);
  EXPECT_NE(info.find("brinefold"), std::string::npos) << info;
  EXPECT_EQ(run("systeminfo").rfind("System info settings:\n", 0), 0u);
}

// ---- Kicks ----

TEST_F(SvCcmds, KicksFindPlayersAndNeverTheHost) {
  // One command line, the state each of the four slots must have afterwards, and a text that must
  // occur in the output.
  struct kickCase_t {
    const char* line;
    std::vector<svClientState_t> after;  // slots 0 host, 1 coloured human, 2 bot, 3 human
    const char* printed;
  };
  // A kicked human becomes a zombie, while a kicked bot's slot is free at once. No player is named
  // "3", so "kick 3" falls back to the slot number. The host in slot 0 stays active in every row,
  // whether addressed by name, by number or with everyone else.
  const std::vector<kickCase_t> cases = {
      {"kick ^2Moss", {CS_ACTIVE, CS_ZOMBIE, CS_ACTIVE, CS_ACTIVE}, ""},
      {"kick moss", {CS_ACTIVE, CS_ZOMBIE, CS_ACTIVE, CS_ACTIVE}, ""},
      {"kick 3", {CS_ACTIVE, CS_ACTIVE, CS_ACTIVE, CS_ZOMBIE}, ""},
      {"kick Host", {CS_ACTIVE, CS_ACTIVE, CS_ACTIVE, CS_ACTIVE}, "Cannot kick host player\n"},
      {"kick all", {CS_ACTIVE, CS_ZOMBIE, CS_FREE, CS_ZOMBIE}, "Player all is not on the server\n"},
      {"kick allbots", {CS_ACTIVE, CS_ACTIVE, CS_FREE, CS_ACTIVE}, "Player allbots is not on the server\n"},
      {"kick", {CS_ACTIVE, CS_ACTIVE, CS_ACTIVE, CS_ACTIVE},
       "Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n"},
      {"kickall", {CS_ACTIVE, CS_ZOMBIE, CS_FREE, CS_ZOMBIE}, ""},
      {"kickbots", {CS_ACTIVE, CS_ACTIVE, CS_FREE, CS_ACTIVE}, ""},
      {"kicknum 0", {CS_ACTIVE, CS_ACTIVE, CS_ACTIVE, CS_ACTIVE}, "Cannot kick host player\n"},
      {"clientkick 2", {CS_ACTIVE, CS_ACTIVE, CS_FREE, CS_ACTIVE}, ""},
      {"kicknum x1", {CS_ACTIVE, CS_ACTIVE, CS_ACTIVE, CS_ACTIVE}, "Bad slot number: x1\n"},
      {"kicknum 9", {CS_ACTIVE, CS_ACTIVE, CS_ACTIVE, CS_ACTIVE}, "Bad client slot: 9\n"},
      {"kicknum", {CS_ACTIVE, CS_ACTIVE, CS_ACTIVE, CS_ACTIVE}, "Usage: kicknum <client number>\n"},
  };
  startMap();
  for (const kickCase_t& c : cases) {
    SCOPED_TRACE(c.line);
    // Every case refills all four slots, because the previous kick may have left zombies or free
    // slots. The loopback address is what makes slot 0 the host.
    player(0, CS_ACTIVE, "Host", ADDR_LOOPBACK);
    player(1, CS_ACTIVE, "^2Moss");
    player(2, CS_ACTIVE, "Pip", ADDR_BOT);
    player(3, CS_ACTIVE, "Wren");
    // A known server time, so that the time stamped on a dropped client can be checked below.
    svs().time = 5000;
    std::string printed = run(c.line);
    // What the drops print to the players' consoles is not the command's answer.
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    for (int32_t i = 0; i < 4; i++) {
      EXPECT_EQ(svs().clients[i].state, c.after[i]) << i;
      if (c.after[i] == CS_ZOMBIE) {
        EXPECT_EQ(svs().clients[i].lastHeardTime, 5000);
        // The disconnect must be the last command queued for the kicked client, with the reason in
        // quotes.
        EXPECT_EQ(pending(&svs().clients[i]).back(), "disconnect \"was kicked\"");
      }
    }
  }
  // Slot 1 exists but is free, which gives another message than slot 9 above, which lies outside
  // the four slots.
  player(1, CS_FREE, "");
  EXPECT_EQ(run("kicknum 1"), "Client 1 is not active\n");
}

// ---- Maps ----

TEST_F(SvCcmds, MapCommandsSetTheGameTypeCheatsAndBots) {
  EXPECT_EQ(run("map nowhere"), "Can't find map maps/nowhere.bsp\n");
  EXPECT_EQ(Cvar_ReadInteger("sv_running"), 0);

  // The single-player form selects game type 2 and turns the warm-up off. The plain "map" that
  // follows must set the type back to 0.
  run("spmap saltcellar");
  EXPECT_STREQ(Cvar_ReadString("mapname"), "saltcellar");
  EXPECT_EQ(Cvar_ReadInteger("g_gametype"), 2);
  EXPECT_EQ(Cvar_ReadInteger("g_doWarmup"), 0);
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 0);
  // This slot pointer is read again after the later map changes, so the test relies on the slot
  // array staying in place between them.
  svClient_t* bot = player(1, CS_ACTIVE, "Pip", ADDR_BOT);

  run("map brinefold");
  EXPECT_EQ(Cvar_ReadInteger("g_gametype"), 0);
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 0);
  EXPECT_EQ(bot->state, CS_ACTIVE);  // "map" keeps bots

  EXPECT_EQ(run("map nowhere"), "Can't find map maps/nowhere.bsp\n");
  // The failed change must leave the running map untouched.
  EXPECT_STREQ(Cvar_ReadString("mapname"), "brinefold");

  run("devmap saltcellar");
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 1);
  // Unlike "map", "devmap" removes the bots, and it turns cheats on.
  EXPECT_EQ(bot->state, CS_FREE);
  run("spdevmap brinefold");
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 1);
  EXPECT_EQ(Cvar_ReadInteger("g_gametype"), 2);
}

TEST_F(SvCcmds, ADelayedRestartWaitsAndOneAtOnceRestartsInPlace) {
  startMap();
  Cvar_AssignString("g_doWarmup", "0");
  svClient_t* active = player(1, CS_ACTIVE, "Wren");
  // A recognisable last command time: the restart must keep it for the active client, while the
  // primed one ends with 0.
  active->latestUserCmd.serverTime = 350;
  svClient_t* primed = player(2, CS_PRIMED, "Moss");
  // Any value other than 0 would do; it makes the reset by the restart visible.
  primed->restartTimeBase = 77;
  const int32_t levelTime = svLevel().levelTime;

  // The map started in this frame: a restart waits for the next.
  run("map_restart");
  // The clock still reads 1000, the frame in which the map started, so the command is ignored and
  // no restart is scheduled.
  EXPECT_EQ(svLevel().restartDueTime, 0);
  frameStart() = 1500;
  run("map_restart");
  // Without an argument the delay is five seconds, counted from the level time. Config string 5
  // carries the same due time as text.
  EXPECT_EQ(svLevel().restartDueTime, levelTime + 5000);
  EXPECT_STREQ(svLevel().configStrings[5], std::to_string(levelTime + 5000).c_str());
  run("map_restart 0");  // a delayed restart is pending: nothing
  EXPECT_EQ(svLevel().serverId, 1000);

  // The frame's restart when the time comes.
  svLevel().restartDueTime = 0;
  frameStart() = 2000;
  // The restart flips this bit with an exclusive or, so 0 becomes 4 and 4 becomes 0. The test
  // therefore compares with the value read beforehand, not with a constant.
  const int32_t bit = svs().snapFlagLevelBit;
  const int32_t time = svs().time;
  const std::string printed = run("map_restart 0");
  EXPECT_EQ(svLevel().serverId, 2000);
  EXPECT_EQ(svLevel().previousServerId, 1000);
  EXPECT_STREQ(Cvar_ReadString("sv_serverid"), "2000");
  EXPECT_EQ(svs().snapFlagLevelBit, bit ^ 4);
  EXPECT_EQ(svLevel().state, SVSTATE_GAME);
  EXPECT_EQ(svLevel().restartInProgress, 0);
  EXPECT_EQ(svs().time, time + 400);  // three frames, then one after the re-connects
  EXPECT_EQ(primed->restartTimeBase, 0);
  for (svClient_t* cl : {active, primed}) {
    EXPECT_EQ(cl->state, CS_ACTIVE);
    // The whole queue is searched, because other commands may have been queued after the restart
    // notice.
    const std::vector<std::string> sent = pending(cl);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "map_restart\n"), sent.end());
  }
  EXPECT_EQ(active->latestUserCmd.serverTime, 350);
  EXPECT_EQ(primed->latestUserCmd.serverTime, 0);

  // A second restart in the same frame does nothing.
  const size_t queued = pending(active).size();
  run("map_restart 0");
  EXPECT_EQ(svs().snapFlagLevelBit, bit ^ 4);
  EXPECT_EQ(pending(active).size(), queued);

  // The module refuses a player at the re-connect: dropped with its text.
  frameStart() = 3000;
  Cvar_AssignString("g_banned", "Wren");
  const std::string refused = run("map_restart 0");
  EXPECT_NE(refused.find("SV_MapRestart_f(0): dropped client 1 - denied!\n"), std::string::npos) << refused;
  EXPECT_EQ(active->state, CS_ZOMBIE);
  static_cast<void>(printed);
}

TEST_F(SvCcmds, ARestartAfterALatchedChangeStartsTheMapAgain) {
  startMap();
  // The soft assignment leaves the new slot count waiting for a map start, and the changed flag is
  // raised by hand. An in-place restart could not resize the slots, so the command has to start
  // the map in full, after which six clients fit.
  Cvar_AssignStringSoft("sv_maxclients", "6");
  svCvars().maxclients->changed = 1;
  // Moves past the frame in which the map started, since a restart in that same frame does
  // nothing.
  frameStart() = 2000;
  const std::string printed = run("map_restart 0");
  EXPECT_NE(printed.find("variable change -- restarting.\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Server: brinefold\n"), std::string::npos);
  EXPECT_EQ(svs().clientCount, 6);
}

TEST_F(SvCcmds, KillServerStopsIt) {
  startMap();
  const std::string printed = run("killserver");
  EXPECT_NE(printed.find("----- Server Shutdown (killserver) -----\n"), std::string::npos) << printed;
  EXPECT_EQ(Cvar_ReadInteger("sv_running"), 0);
  // After the shutdown the commands answer as they do before any map was started.
  EXPECT_EQ(run("status"), "Server is not running.\n");
}

// ---- Talking ----

TEST_F(SvCcmds, SayTellAndSayToReachTheirPlayers) {
  startMap();
  // The colour code in the name must not keep "sayto wren" from finding this player.
  svClient_t* wren = player(1, CS_ACTIVE, "^3Wren");
  svClient_t* moss = player(2, CS_ACTIVE, "Moss");
  struct talkCase_t {
    const char* line;
    const char* printed;
    const char* toWren;  // empty: nothing new
    const char* toMoss;
  };
  // Slots 0 and 3 hold no player, so "tell 3" is refused as not active. Quotes around the spoken
  // text are removed before it is placed in the quoted chat command.
  const std::vector<talkCase_t> cases = {
      {"say hello there", "console: hello there\n", "chat \"console: hello there\"",
       "chat \"console: hello there\""},
      {"say \"quoted words\"", "console: quoted words\n", "chat \"console: quoted words\"",
       "chat \"console: quoted words\""},
      {"tell 2 just you", "console_tell: just you\n", "", "chat \"console_tell: just you\""},
      {"tell 2", "Usage: tell <client number> <text>\n", "", ""},
      {"tell 3 hi", "Client 3 is not active\n", "", ""},
      {"sayto wren psst", "console_sayto: psst\n", "chat \"console_sayto: psst\"", ""},
      {"sayto Nobody psst", "No such player name: Nobody.\n", "", ""},
      {"sayto wren", "Usage: sayto <player name> <text>\n", "", ""},
      {"say", "", "", ""},
  };
  for (const talkCase_t& c : cases) {
    SCOPED_TRACE(c.line);
    // The queues are never emptied between cases, so each case compares lengths before and after
    // and then looks only at the last entry.
    const size_t wrenBefore = pending(wren).size();
    const size_t mossBefore = pending(moss).size();
    EXPECT_EQ(run(c.line), c.printed);
    EXPECT_EQ(pending(wren).size(), wrenBefore + (c.toWren[0] ? 1u : 0u));
    EXPECT_EQ(pending(moss).size(), mossBefore + (c.toMoss[0] ? 1u : 0u));
    if (c.toWren[0]) {
      EXPECT_EQ(pending(wren).back(), c.toWren);
    }
    if (c.toMoss[0]) {
      EXPECT_EQ(pending(moss).back(), c.toMoss);
    }
  }
}

TEST_F(SvCcmds, HeartbeatForcesTheNextOne) {
  startMap();
  // A value other than the forced one, so that the command's effect can be seen.
  svs().heartbeatDueTime = 123456;
  run("heartbeat");
  EXPECT_EQ(svs().heartbeatDueTime, HEARTBEAT_FORCED);
}

}  // namespace
