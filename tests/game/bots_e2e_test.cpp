// Bots in the real program: corvane_server on the sample map brinefold with four bots
// of different skills, its frame loop running as fast as the host allows (timedemo
// with a fixed frame time: every frame is 50 ms of game time and none waits), driven
// through its console. What it checks comes from the server's own output: "status",
// the game's "kagame_bots" report, the talk and drop lines, and what the bot library
// prints. Then one bot is removed, the map restarted and changed with bots present.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_session.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using corvane_test::Session;
using corvane_test::STEP_LIMIT;

// Game time the four bots play before the checks.
constexpr int32_t PLAY_MSEC = CORVANE_BOT_GAME_SECONDS * 1000;
// Distinct navigation areas each bot must have walked into while playing: one per
// six seconds, and never fewer than five. The bots fight all the time (a death every
// five seconds or so, back at a spawn point), so a roaming bot's count ranges from
// under twenty to over seventy a minute, while a stuck one stays at a handful.
constexpr int32_t MIN_AREAS = PLAY_MSEC / 6000 > 5 ? PLAY_MSEC / 6000 : 5;

struct botLine_t {
  int32_t areas;
  int32_t pickups;
  int32_t kills;
  int32_t deaths;
};


// The bot rows of "status": name -> ping.
std::map<std::string, int32_t> statusBots(const std::string& status) {
  std::map<std::string, int32_t> bots;
  const std::regex row(R"(^ *\d+ +-?\d+ +(\d+) +(\S+) +\^7bot +\d+$)");
  size_t start = 0;
  while (start < status.size()) {
    size_t end = status.find('\n', start);
    end = end == std::string::npos ? status.size() : end;
    std::smatch m;
    const std::string line = status.substr(start, end - start);
    if (std::regex_match(line, m, row)) {
      bots[m[2]] = std::stoi(m[1]);
    }
    start = end + 1;
  }
  return bots;
}

// "kagame_bots": the level time and the bots' lines.
struct report_t {
  int32_t levelTime = -1;
  std::map<std::string, botLine_t> bots;
};

report_t botReport(const std::string& text) {
  report_t report;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(level time (\d+)\n)"))) {
    report.levelTime = std::stoi(m[1]);
  }
  const std::regex line(R"(bot (\S+) areas (\d+) pickups (\d+) kills (\d+) deaths (\d+)\n)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& b = *it;
    report.bots[b[1]] = {std::stoi(b[2]), std::stoi(b[3]), std::stoi(b[4]), std::stoi(b[5])};
  }
  return report;
}

// Asks for the report until the level time reaches until (or the step runs out).
report_t playUntil(Session& server, int32_t until) {
  const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
  report_t report = botReport(server.ask("kagame_bots"));
  while (report.levelTime >= 0 && report.levelTime < until && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    report = botReport(server.ask("kagame_bots"));
  }
  return report;
}

// What the bot library, the engine and the game print when something went wrong
// (the game says when the library refuses a bot its goal or move state).
const char* const TROUBLE[] = {"ERROR:", "Warning:", "Error:", "Fatal:", "Exit:", "WARNING", "overflow",
                               "couldn't load", "couldn't find", "out of range", "invalid", "no goal state",
                               "no move state", "could not be set up"};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A whole file, or empty when it cannot be read.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::vector<std::string> BOT_NAMES = {"Veska", "Corrow", "Pell", "Stray"};

TEST(BotsEndToEnd, FourBotsRoamPickUpItemsChatAndSurviveRemovalRestartAndMapChange) {
  corvane_test::ScratchDir root;
  // No network: nothing here needs a socket, and tests running beside this one may
  // hold the server's ports.
  Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home", "+set",
                  "net_enabled", "0", "+set", "sv_pure", "0", "+set", "vm_game", "2", "+set", "timedemo", "1", "+set",
                  "fixedtime", "50", "+devmap", "brinefold"},
                 root.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.waitFor("kagame: navigation for brinefold loaded\n", 0)) << server.output();
  // The build computed the map's reachabilities: the navigation is ready at once.
  ASSERT_TRUE(server.waitFor("AAS initialized.\n", 0)) << server.output();

  // Four bots at four skills, each from its own character file.
  const size_t added = server.output().size();
  server.send("addbot veska 1");
  server.send("addbot corrow 2.5");
  server.send("addbot pell 4");
  server.send("addbot default 5");
  for (const std::string& name : BOT_NAMES) {
    ASSERT_TRUE(server.waitFor(name + " entered the arena\n", added)) << server.output();
  }
  const report_t start = botReport(server.ask("kagame_bots"));
  ASSERT_EQ(start.bots.size(), 4u) << server.output();

  {
    SCOPED_TRACE("after playing");
    const report_t played = playUntil(server, start.levelTime + PLAY_MSEC);
    ASSERT_GE(played.levelTime, start.levelTime + PLAY_MSEC) << server.output();
    const std::map<std::string, int32_t> status = statusBots(server.ask("status"));
    int32_t pickups = 0;
    for (const std::string& name : BOT_NAMES) {
      SCOPED_TRACE(name);
      ASSERT_EQ(status.count(name), 1u) << server.output();
      EXPECT_EQ(status.at(name), 0);
      ASSERT_EQ(played.bots.count(name), 1u);
      // Walked into many areas of the map's navigation (spawn points not counted).
      EXPECT_GE(played.bots.at(name).areas, MIN_AREAS);
      pickups += played.bots.at(name).pickups;
    }
    EXPECT_GT(pickups, 0);
    // A bot's chat reaches the game as the bot's own "say" command, which prints
    // "name: text": at least the lines they say on entering.
    int32_t chatLines = 0;
    for (const std::string& name : BOT_NAMES) {
      chatLines += holds(server.output().substr(added), "\n" + name + ": ") ? 1 : 0;
    }
    EXPECT_GT(chatLines, 0) << server.output();
  }

  {
    SCOPED_TRACE("removebot");
    const size_t from = server.output().size();
    const std::map<std::string, int32_t> status = statusBots(server.ask("removebot Pell\nstatus"));
    EXPECT_TRUE(holds(server.output().substr(from), "Pell disconnected\n"));
    EXPECT_EQ(status.size(), 3u);
    EXPECT_EQ(status.count("Pell"), 0u);
  }

  {
    SCOPED_TRACE("map restart");
    const size_t from = server.output().size();
    server.send("map_restart 0");
    ASSERT_TRUE(server.waitFor("kagame: bots go on after the restart\n", from)) << server.output();
    for (const char* name : {"Veska", "Corrow", "Stray"}) {
      ASSERT_TRUE(server.waitFor(std::string(name) + " entered the arena\n", from)) << server.output();
    }
    const report_t restarted = botReport(server.ask("kagame_bots"));
    const report_t later = playUntil(server, restarted.levelTime + 3000);
    EXPECT_EQ(later.bots.size(), 3u);
    const std::map<std::string, int32_t> status = statusBots(server.ask("status"));
    EXPECT_EQ(status.size(), 3u);
    for (const auto& [name, ping] : status) {
      EXPECT_EQ(ping, 0) << name;
    }
  }

  {
    SCOPED_TRACE("map change");
    // The library shuts down with the old level, before the new one clears the hunk,
    // and sets up again for the new map; the bots stay.
    const size_t from = server.output().size();
    server.send("map saltcellar");
    ASSERT_TRUE(server.waitFor("kagame: navigation for saltcellar loaded\n", from)) << server.output();
    for (const char* name : {"Veska", "Corrow", "Stray"}) {
      ASSERT_TRUE(server.waitFor(std::string(name) + " entered the arena\n", from)) << server.output();
    }
    const std::string change = server.output().substr(from);
    const size_t shutDown = change.find("kagame: bot library shut down\n");
    const size_t cleared = change.find("Hunk_Clear");
    ASSERT_NE(shutDown, std::string::npos) << change;
    ASSERT_NE(cleared, std::string::npos) << change;
    EXPECT_LT(shutDown, cleared);
    EXPECT_EQ(statusBots(server.ask("status")).size(), 3u);
  }

  EXPECT_EQ(server.quit(), 0);
  const std::string& out = server.output();
  // The module asked for as compiled code: run as such where the host can.
  EXPECT_EQ(holds(out, "VM file kagame compiled to "), CORVANE_MODULE_COMPILED != 0) << out;
  for (const char* trouble : TROUBLE) {
    const size_t at = out.find(trouble);
    if (at != std::string::npos) {
      const size_t begin = out.rfind('\n', at);
      ADD_FAILURE() << "the server printed: " << out.substr(begin == std::string::npos ? 0 : begin + 1, 160);
    }
  }
}

}  // namespace

namespace {

// A navigation file without reachabilities (mknav's, before the build completes it)
// has them computed over many frames at its first load: a restart and a map change
// in the middle of that leave the bots working, and the library is shut down and
// set up again as usual afterwards. The home path serves mknav's files of both maps
// over the game directory's complete ones.
TEST(BotsEndToEnd, ARestartAndAMapChangeWhileTheNavigationComputesKeepTheBots) {
  corvane_test::ScratchDir root;
  for (const char* name : {"brinefold", "saltcellar"}) {
    const std::string raw = readFile(std::string(CORVANE_RAW_NAV_DIR) + "/" + name + ".aas");
    ASSERT_FALSE(raw.empty()) << name;
    root.write(std::string("home/basek3/maps/") + name + ".aas", raw);
  }
  Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home", "+set",
                  "net_enabled", "0", "+set", "sv_pure", "0", "+set", "timedemo", "1", "+set", "fixedtime", "50",
                  "+devmap", "brinefold"},
                 root.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.waitFor("kagame: navigation for brinefold loaded\n", 0)) << server.output();
  ASSERT_TRUE(server.waitFor("calculating reachability...\n", 0)) << server.output();
  server.send("addbot veska 3");
  server.send("map_restart 0");
  ASSERT_TRUE(server.waitFor("kagame: bots go on after the restart\n", 0)) << server.output();
  ASSERT_TRUE(server.waitFor("Veska entered the arena\n", 0)) << server.output();
  // The restart came before the computation's end, which the restarted level sees.
  const size_t restarted = server.output().find("kagame: bots go on after the restart\n");
  ASSERT_TRUE(server.waitFor("AAS initialized.\n", restarted)) << server.output();
  EXPECT_EQ(server.output().find("AAS initialized.\n"), server.output().find("AAS initialized.\n", restarted));

  const report_t start = botReport(server.ask("kagame_bots"));
  const report_t later = playUntil(server, start.levelTime + 10000);
  ASSERT_EQ(later.bots.count("Veska"), 1u) << server.output();
  EXPECT_GT(later.bots.at("Veska").areas, 0) << server.output();
  const size_t added = server.output().size();
  server.send("addbot pell 2");
  ASSERT_TRUE(server.waitFor("Pell entered the arena\n", added)) << server.output();

  // Another map, and away from it again while its own computation runs.
  const size_t changed = server.output().size();
  server.send("map saltcellar");
  ASSERT_TRUE(server.waitFor("kagame: navigation for saltcellar loaded\n", changed)) << server.output();
  server.send("map brinefold");
  ASSERT_TRUE(server.waitFor("kagame: navigation for brinefold loaded\n", changed)) << server.output();
  for (const char* name : {"Veska", "Pell"}) {
    ASSERT_TRUE(server.waitFor(std::string(name) + " entered the arena\n", changed)) << server.output();
  }
  EXPECT_EQ(statusBots(server.ask("status")).size(), 2u);
  EXPECT_EQ(server.quit(), 0);
  const std::string& out = server.output();
  EXPECT_FALSE(holds(out, "already setup")) << out;
  EXPECT_FALSE(holds(out, "no bots after the restart")) << out;
  EXPECT_FALSE(holds(out, "bots are off")) << out;
}

}  // namespace

namespace {

// The game directory's navigation files hold their reachabilities (the build computed
// them): the first frames find the navigation ready, nothing is computed or cached in
// the home path, and a bot added at once roams.
TEST(BotsEndToEnd, TheBuiltNavigationIsReadyFromTheFirstFrame) {
  corvane_test::ScratchDir root;
  Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home", "+set",
                  "net_enabled", "0", "+set", "sv_pure", "0", "+set", "timedemo", "1", "+set", "fixedtime", "50",
                  "+devmap", "brinefold"},
                 root.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.waitFor("AAS initialized.\n", 0)) << server.output();
  const report_t ready = botReport(server.ask("kagame_bots"));
  server.send("addbot veska 3");
  ASSERT_TRUE(server.waitFor("Veska entered the arena\n", 0)) << server.output();
  const report_t later = playUntil(server, ready.levelTime + 5000);
  ASSERT_EQ(later.bots.count("Veska"), 1u) << server.output();
  EXPECT_GT(later.bots.at("Veska").areas, 1) << server.output();
  EXPECT_EQ(server.quit(), 0);
  const std::string& out = server.output();
  const size_t loaded = out.find("loaded maps/brinefold.aas\n");
  ASSERT_NE(loaded, std::string::npos) << out;
  EXPECT_LT(loaded, out.find("AAS initialized.\n")) << out;
  EXPECT_FALSE(holds(out, "calculating reachability")) << out;
  EXPECT_FALSE(holds(out, "written successfully")) << out;
  EXPECT_TRUE(readFile(root.path() + "/home/basek3/maps/brinefold.aas").empty());
}

}  // namespace

namespace {

// Every arrival is told to every player, bots too: many bots added at once (here in
// one burst of console lines, while the navigation they wait for is still being
// computed) would fill each other's queues of server commands before a frame reads
// them. None may overflow and drop its bot.
TEST(BotsEndToEnd, ManyBotsAddedBeforeTheNavigationIsReadyAllStay) {
  corvane_test::ScratchDir root;
  const std::string raw = readFile(std::string(CORVANE_RAW_NAV_DIR) + "/brinefold.aas");
  ASSERT_FALSE(raw.empty());
  root.write("home/basek3/maps/brinefold.aas", raw);
  Session server({"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home", "+set",
                  "net_enabled", "0", "+set", "sv_pure", "0", "+set", "sv_maxclients", "48", "+set", "timedemo",
                  "1", "+set", "fixedtime", "50", "+devmap", "brinefold"},
                 root.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.waitFor("calculating reachability...\n", 0)) << server.output();
  constexpr int32_t BOTS = 40;
  const char* names[] = {"veska", "corrow", "pell"};
  for (int32_t i = 0; i < BOTS; i++) server.send(std::string("addbot ") + names[i % 3] + " 2");
  ASSERT_TRUE(server.waitFor("AAS initialized.\n", 0)) << server.output();
  const report_t ready = botReport(server.ask("kagame_bots"));
  playUntil(server, ready.levelTime + 3000);
  // Three characters share the slots, so rows are counted, not names.
  const std::string status = server.ask("status");
  const std::regex row(R"(\^7bot +\d+\n)");
  const auto rows = std::distance(std::sregex_iterator(status.begin(), status.end(), row), std::sregex_iterator());
  EXPECT_EQ(rows, BOTS) << status << server.output();
  EXPECT_EQ(server.quit(), 0);
  EXPECT_FALSE(holds(server.output(), "overflow")) << server.output();
}

}  // namespace
