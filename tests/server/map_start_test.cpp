// The server started in-process on the sample game's maps with the sample module
// (interpreted here, compiled on a PowerPC host): map start order and its settling
// frames, baselines, clients kept, refused and dropped at a map change, a player
// moving through the module, console commands passing text both ways, the final
// notice and shutdown.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "vm/vm.h"

namespace {

using namespace svtest;

std::string readGameFile(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_GAME_DIR) + "/basek3/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SvMap : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    PrintedBy([] { VM_Startup(); });
    Hunk_AddClearHook(VM_FreeAll);
    Cvar_AssignString("sv_maxclients", "2");
    Cvar_AssignString("sv_pure", "0");
    files_.write("default.cfg", "// the sample game's tests\n");
    for (const char* name : {"vm/kagame.kvm", "maps/brinefold.bsp", "maps/saltcellar.bsp"}) {
      files_.write(name, readGameFile(name));
    }
    files_.start();
  }
  void TearDown() override {
    PrintedBy([] { SV_StopServer("test over"); });
    Hunk_RemoveClearHooks();
    ServerTest::TearDown();
  }

  // Starts the map and returns what it printed; a drop fails the test.
  std::string start(const char* map, int32_t dropBots = 0) {
    std::string printed;
    EXPECT_EQ(DropTextOf([&] { printed = PrintedBy([&] { SV_StartMap(map, dropBots); }); }), "<no drop>");
    return printed;
  }

  static bool inOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      at = text.find(line, at);
      if (at == std::string::npos) return false;
      at += line.size();
    }
    return true;
  }
};

TEST_F(SvMap, StartsTheSampleGameInItsOrder) {
  const std::string printed = start("brinefold");
  EXPECT_TRUE(inOrder(printed, {"------ Server Initialization ------\n", "Server: brinefold\n",
                                "kagame: 3 spawn points, 2 movers\n", "-----------------------------------\n"}))
      << printed;
  EXPECT_EQ(svLevel().state, SVSTATE_GAME);
  // Three settling frames and one more after the clients are re-admitted.
  EXPECT_EQ(svLevel().levelTime, 400);
  EXPECT_EQ(svs().time, 400);
  EXPECT_EQ(svs().snapFlagLevelBit, 4);
  EXPECT_EQ(Cvar_ReadInteger("sv_running"), 1);
  EXPECT_STREQ(Cvar_ReadString("mapname"), "brinefold");
  EXPECT_STREQ(Cvar_ReadString("nextmap"), "map_restart 0");
  EXPECT_STRNE(Cvar_ReadString("sv_mapChecksum"), "");
  // A text the module set through its memory, and the server info.
  EXPECT_STREQ(svLevel().configStrings[2], "Kagame arena");
  EXPECT_NE(std::string(svLevel().configStrings[CONFIG_SERVERINFO]).find("\\mapname\\brinefold"), std::string::npos);

  // The door and the platform are linked brush models with baselines, and so are
  // the map's six items (with their item kinds as model indexes); the world, the
  // unused client entities and the free entities have none.
  for (const int32_t n : {64, 65}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(SV_GameEntityByNum(n)->link.isLinked, 1);
    EXPECT_EQ(svLevel().serverEntities[n].baseline.number, n);
    EXPECT_EQ(svLevel().serverEntities[n].baseline.modelindex, n - 63);
  }
  const int32_t itemKinds[] = {1, 1, 2, 2, 3, 4};
  for (int32_t i = 0; i < 6; i++) {
    SCOPED_TRACE(66 + i);
    EXPECT_EQ(svLevel().serverEntities[66 + i].baseline.number, 66 + i);
    EXPECT_EQ(svLevel().serverEntities[66 + i].baseline.modelindex, itemKinds[i]);
  }
  for (const int32_t n : {0, 1, 72, 255}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(svLevel().serverEntities[n].baseline.number, 0);
    EXPECT_EQ(svLevel().serverEntities[n].baseline.modelindex, 0);
  }

  // A map change keeps the server's clock and flips the level bit.
  start("saltcellar");
  EXPECT_EQ(svs().time, 800);
  EXPECT_EQ(svLevel().levelTime, 400);
  EXPECT_EQ(svs().snapFlagLevelBit, 0);
  EXPECT_STREQ(Cvar_ReadString("mapname"), "saltcellar");
}

TEST_F(SvMap, AMapChangeReadmitsClientsAndDropsRefusedOnes) {
  start("saltcellar");
  svClient_t* human = client(0, CS_ACTIVE);
  svClient_t* bot = client(1, CS_ACTIVE);
  bot->channel.remoteAddress.type = ADDR_BOT;
  SV_SetUserinfo(0, "\\name\\Wren");
  SV_SetUserinfo(1, "\\name\\Pip");

  const std::string printed = start("brinefold");
  EXPECT_NE(printed.find("Wren stays for the next map\n"), std::string::npos) << printed;
  EXPECT_EQ(human->state, CS_CONNECTED);
  EXPECT_EQ(human->restartTimeBase, 400);
  EXPECT_EQ(bot->state, CS_ACTIVE);
  EXPECT_EQ(bot->gameEntity, SV_GameEntityByNum(1));
  EXPECT_EQ(bot->deltaBaseMessage, -1);
  EXPECT_NE(printed.find("Pip entered the arena\n"), std::string::npos) << printed;

  // Wren takes the new game state and plays; then the module refuses Wren by
  // name, and the bot goes with dropBots.
  client(0, CS_ACTIVE);
  Cvar_AssignString("g_banned", "Wren");
  start("saltcellar", 1);
  EXPECT_EQ(human->state, CS_ZOMBIE);
  const std::vector<std::string> sent = pending(human);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "disconnect \"Banned from this arena\"");
  EXPECT_EQ(bot->state, CS_FREE);
}

TEST_F(SvMap, APlayerFallsToTheFloorAndRunsAlongIt) {
  start("brinefold");
  client(0, CS_ACTIVE);
  SV_SetUserinfo(0, "\\name\\Wren");
  vm_t* game = svGameModule();
  ASSERT_NE(game, nullptr);
  PrintedBy([&] {
    VM_Call(game, GMOD_CLIENT_CONNECT, 0, 1, 0);
    VM_Call(game, GMOD_CLIENT_BEGIN, 0);
  });
  const playerState_t* ps = SV_GameClientByNum(0);
  EXPECT_FLOAT_EQ(ps->origin[0], -256.0f);  // the first spawn point
  EXPECT_FLOAT_EQ(ps->origin[2], 40.0f);
  EXPECT_EQ(SV_GameEntityByNum(0)->link.isLinked, 1);

  svClient_t* cl = SV_ClientByNum(0);
  for (int32_t i = 1; i <= 40; i++) {
    cl->latestUserCmd = userCmd_t{};
    cl->latestUserCmd.serverTime = 400 + 25 * i;
    cl->latestUserCmd.moveForward = i > 20 ? 127 : 0;  // stand, then run east
    ASSERT_EQ(DropTextOf([&] { PrintedBy([&] { VM_Call(game, GMOD_CLIENT_THINK, 0); }); }), "<no drop>");
  }
  // The box's bottom (24 below the origin) rests on the floor, a little above it.
  EXPECT_NEAR(ps->origin[2], 24.0f, 0.5f);
  EXPECT_GT(ps->origin[0], -256.0f + 100.0f);
  EXPECT_FLOAT_EQ(SV_GameEntityByNum(0)->link.worldOrigin[0], ps->origin[0]);
}

TEST_F(SvMap, ConsoleCommandsReachTheModuleOnlyWhileTheLevelRuns) {
  start("saltcellar");
  int32_t handled = 0;
  Cmd_Tokenize("kagame_echo Salt \"and brine\"");
  std::string printed = PrintedBy([&] { handled = SV_GameConsoleCommand(); });
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(printed, "Salt and brine\n");
  Cmd_Tokenize("no_such_command");
  EXPECT_EQ(SV_GameConsoleCommand(), 0);
  svLevel().state = SVSTATE_LOADING;
  Cmd_Tokenize("kagame_echo x");
  EXPECT_EQ(SV_GameConsoleCommand(), 0);
  svLevel().state = SVSTATE_GAME;
}

TEST_F(SvMap, TheFinalNoticeSkipsLoopbackAndTheShutdownClearsEverything) {
  start("saltcellar");
  svClient_t* remote = client(0, CS_PRIMED);
  svClient_t* local = client(1, CS_ACTIVE);
  local->channel.remoteAddress.type = ADDR_LOOPBACK;
  local->lastSnapTime = 99;
  SV_SendFinalNotice("Closing time");
  const std::string print = "print \"Closing time\n\"\n";
  const std::string disconnect = "disconnect \"Closing time\"";
  EXPECT_EQ(pending(remote), (std::vector<std::string>{print, disconnect, print, disconnect}));
  EXPECT_TRUE(pending(local).empty());
  EXPECT_EQ(local->lastSnapTime, 0);

  const std::string printed = PrintedBy([] { SV_StopServer("Server quit"); });
  EXPECT_TRUE(inOrder(printed, {"----- Server Shutdown (Server quit) -----\n", "kagame: shutdown\n",
                                "---------------------------\n"}))
      << printed;
  EXPECT_EQ(Cvar_ReadInteger("sv_running"), 0);
  EXPECT_EQ(svs().initialized, 0);
  EXPECT_EQ(svs().clients, nullptr);
  EXPECT_EQ(svGameModule(), nullptr);
  EXPECT_EQ(svLevel().state, SVSTATE_DEAD);
  EXPECT_EQ(PrintedBy([] { SV_StopServer("again"); }), "");
}

TEST_F(SvMap, AHunkTooSmallForTheSnapshotsNamesBothCvars) {
  Cvar_AssignString("sv_maxclients", "64");
  const std::string text = DropTextOf([] { PrintedBy([] { SV_StartMap("saltcellar", 0); }); });
  EXPECT_NE(text.find("com_hunkMegs"), std::string::npos) << text;
  EXPECT_NE(text.find("sv_maxclients"), std::string::npos) << text;
}

}  // namespace
