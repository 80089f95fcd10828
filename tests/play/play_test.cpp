// Playing the sample game end to end with the built programs: a corvane_server with
// four bots on brinefold and two corvane clients over UDP on 127.0.0.1 that move,
// turn and shoot by scripted console input, see each other and the bots in their
// snapshots, take screenshots the probes check and record a demo that a third run
// plays back as a timedemo; and a listen server in one process, drawn offscreen and
// into a real X window on an Xvfb display. A client looking up in the court sees the
// dusk sky, and a client's own shot is heard in what its sound device played. Every
// program quits with exit code 0, and neither the dedicated server's console nor the
// clients' show a warning or an error.
#include <regex>

#include "play_fixture.h"

namespace {

using corvane_test::ExpectViewAndHud;
using corvane_test::FileBytes;
using corvane_test::Lit;
using corvane_test::Screenshot;
using corvane_test::Session;

// Lines typed at a client's console: walk ahead (both clients face the door between
// the hall and the court, which opens as they come near), turn, fire, strafe, turn
// back and step back, each held for a number of the client's frames; then a line of
// our own that says the script ended.
std::string playScript(const std::string& done) {
  return "+forward; wait 130; -forward; +right; wait 30; -right; +attack; wait 20; -attack; "
         "+moveleft; wait 20; -moveleft; +left; wait 30; -left; +back; wait 20; -back; echo " +
         done;
}

class PlayEndToEnd : public corvane_test::PlayTest {};

TEST_F(PlayEndToEnd, TwoClientsPlayWithFourBotsOnADedicatedServerAndADemoPlaysBack) {
  const uint16_t port = corvane_test::FreeUdpPort();
  // Started here rather than through startServer: the case stops and resumes it.
  const corvane_test::serverProcess_t process = corvane_test::SpawnServer(
      {"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root_.path() + "/server_home", "+set",
       "sv_pure", "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port), "+map",
       "brinefold"},
      root_.path());
  auto server = std::make_unique<Session>(process);
  ASSERT_TRUE(server->started());
  ASSERT_TRUE(server->waitFor("AAS initialized.\n", 0)) << server->output();
  const std::string address = "127.0.0.1:" + std::to_string(port);

  // The game hands the spawn points out in turn: Wren, first, stands in the west
  // hall facing east at its door.
  // Wren's music is off: its sound file is to hold nothing but what happens near it.
  auto wren = startClient("wren", "Wren", {"+set", "s_musicvolume", "0", "+connect", address});
  ASSERT_TRUE(server->waitFor("Wren entered the arena\n", 0)) << server->output() << wren->output();
  ASSERT_TRUE(wren->waitFor("view: level brinefold for client ", 0)) << wren->output();
  ASSERT_TRUE(waitForSnapshots(*wren)) << wren->output();
  {
    SCOPED_TRACE("the first view");
    const Screenshot shot = shoot(*wren, "wren", "first_view");
    ExpectViewAndHud(shot);
    // The wall above the door: lit and textured.
    const corvane_test::rect_t wall{260, 60, 120, 60};
    EXPECT_GT(shot.count(wall, Lit), wall.width * wall.height * 9 / 10);
    EXPECT_GT(shot.colours(wall), 8);
  }

  // Wren walks backwards until the hall's west wall stops it (150 frames take longer
  // than the walk at the clients' com_maxfps, and more on a slower host): the spawn
  // point is then straight ahead, the shut door behind it.
  size_t from = wren->output().size();
  wren->send("+back; wait 150; -back; echo wren-at-the-wall");
  ASSERT_TRUE(wren->waitFor("wren-at-the-wall\n", from)) << wren->output();
  // Where the next player at that spawn point will show: the upper part of the
  // figure, just below the crosshair, in front of the door (the riveter on the floor
  // beyond shows lower).
  const corvane_test::rect_t figure{302, 249, 36, 7};
  const Screenshot emptyHall = shoot(*wren, "wren", "empty_hall");
  {
    SCOPED_TRACE("the empty hall");
    ExpectViewAndHud(emptyHall);
    // The door fills the place.
    EXPECT_EQ(emptyHall.count(figure, Lit), figure.width * figure.height);
  }

  {
    SCOPED_TRACE("the shot heard");
    // Wren stands still at the wall, alone on the server, its music off: what its
    // device plays now is quiet (its last footsteps have died away once another
    // second has been played). Then it fires at the door, and the shot is heard in
    // what the device plays after: louder by far than the quiet, and loud in itself.
    const corvane_test::soundDevice_t device = corvane_test::SoundDevice(wren->output());
    ASSERT_EQ(device.format, "AUDIO_S16LSB") << wren->output();
    ASSERT_GT(device.rate, 0);
    ASSERT_GT(device.channels, 0);
    const int64_t second = static_cast<int64_t>(device.rate) * device.channels * 2;
    const int32_t stretch = device.rate / 50;  // 20 ms
    const std::string sound = soundFile("wren");
    ASSERT_TRUE(waitForSound("wren", FileBytes(sound) + second + second / 2));
    const int64_t fired = FileBytes(sound);
    from = wren->output().size();
    wren->send("+attack; wait 20; -attack; echo wren-fired");
    ASSERT_TRUE(wren->waitFor("wren-fired\n", from)) << wren->output().substr(from);
    // The shot goes to the server and comes back as an event in a snapshot, then
    // through the mixer's lead; a loaded host may take its time, so the device's
    // output is read as it grows, for up to ten seconds of play.
    const double quiet = corvane_test::LoudestStretch(sound, fired - second, fired, device.channels, stretch);
    ASSERT_GE(quiet, 0);
    constexpr double HEARD = 1000;  // of 32767
    double shot = -1;
    while (shot < HEARD && FileBytes(sound) < fired + 10 * second) {
      ASSERT_TRUE(waitForSound("wren", FileBytes(sound) + second / 2));
      shot = corvane_test::LoudestStretch(sound, fired, FileBytes(sound), device.channels, stretch);
    }
    EXPECT_GT(shot, HEARD) << "quiet " << quiet;
    EXPECT_GT(shot, 8 * quiet + 100) << "quiet " << quiet;
  }

  // Moth in the court, Veska in the tower, and Corrow at the hall's spawn point.
  auto moth = startClient("moth", "Moth", {"+connect", address});
  ASSERT_TRUE(server->waitFor("Moth entered the arena\n", 0)) << server->output() << moth->output();
  ASSERT_TRUE(moth->waitFor("view: level brinefold for client ", 0)) << moth->output();
  ASSERT_TRUE(waitForSnapshots(*moth)) << moth->output();
  {
    SCOPED_TRACE("the sky over the court");
    // Moth looks straight up: the game leaves pitch unbounded and a held key turns by
    // the time held, which a loaded host stretches; but one command turns the view by
    // at most a right angle, so a key held for one command at a speed past any frame's
    // length turns it by exactly that. The buffer runs twice a frame and a wait's
    // count includes the run it is read in: "wait 2" holds the key over exactly one
    // command whichever run the line starts in. The court's open sky then fills the
    // view.
    from = moth->output().size();
    moth->send("cl_pitchspeed 1000000; +lookup; wait 2; -lookup; cl_pitchspeed 140; echo moth-looking-up");
    ASSERT_TRUE(moth->waitFor("moth-looking-up\n", from)) << moth->output().substr(from);
    const Screenshot shot = shoot(*moth, "moth", "court_sky");
    ExpectViewAndHud(shot);
    // Above the crosshair (below the console's notify lines) and to the lower left of
    // it (left of the weapon in the hand). The clouds
    // drift, so the probe is by the sky's colours: all of it the blue with cloud over
    // it or none, and some of it clear.
    int32_t pixels = 0, clear = 0;
    for (const corvane_test::rect_t area : {corvane_test::rect_t{100, 60, 440, 160}, corvane_test::rect_t{40, 250, 200, 90}}) {
      EXPECT_GT(shot.count(area, corvane_test::DuskSky), area.width * area.height * 95 / 100) << area.y;
      pixels += area.width * area.height;
      clear += shot.count(area, corvane_test::ClearSky);
    }
    EXPECT_GT(clear, pixels / 20);
    from = moth->output().size();
    moth->send("centerview; wait 10; echo moth-looking-ahead");
    ASSERT_TRUE(moth->waitFor("moth-looking-ahead\n", from)) << moth->output().substr(from);
  }
  server->send("addbot veska 1");
  ASSERT_TRUE(server->waitFor("Veska entered the arena\n", 0)) << server->output();
  std::map<std::string, int32_t> numbers = corvane_test::StatusNumbers(server->ask("status"));
  {
    SCOPED_TRACE("a bot in sight");
    from = wren->output().size();
    wren->send("cl_shownet 3");
    server->send("addbot corrow 2");
    ASSERT_TRUE(server->waitFor("Corrow entered the arena\n", 0)) << server->output();
    // Soon after the first snapshot that holds Corrow, the server is stopped: the bot
    // stays about where it appeared while Wren draws it. The client game draws from
    // the snapshot before the newest one, so two more must have come.
    const std::regex newcomer(R"(baseline: (\d+)\n)");
    size_t appeared = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + corvane_test::STEP_LIMIT;
    auto snapshotsSince = [&wren](size_t at) {
      int32_t count = 0;
      for (size_t p = wren->output().find("svc_snapshot\n", at); p != std::string::npos;
           p = wren->output().find("svc_snapshot\n", p + 1)) {
        count++;
      }
      return count;
    };
    while (std::chrono::steady_clock::now() < deadline) {
      if (appeared == std::string::npos) {
        const std::string text = wren->output().substr(from);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), newcomer); it != std::sregex_iterator(); ++it) {
          const int32_t n = std::stoi((*it)[1]);
          if (n < 64 && n != numbers.at("Wren") && n != numbers.at("Moth") && n != numbers.at("Veska")) {
            appeared = from + static_cast<size_t>(it->position(0));
            break;
          }
        }
      }
      if (appeared != std::string::npos && snapshotsSince(appeared) >= 2) {
        break;
      }
      wren->waitFor("\n", wren->output().size());
    }
    ASSERT_NE(appeared, std::string::npos) << wren->output().substr(from);
    ASSERT_GE(snapshotsSince(appeared), 2) << wren->output().substr(from);
    kill(process.pid, SIGSTOP);
    const Screenshot shot = shoot(*wren, "wren", "bot_in_sight");
    kill(process.pid, SIGCONT);
    wren->send("cl_shownet 0");
    ExpectViewAndHud(shot);
    // The figure's face where the door showed before.
    EXPECT_GT(shot.differing(emptyHall, figure, 30), figure.width * figure.height * 3 / 4);
  }

  const size_t botsFrom = server->output().size();
  server->send("addbot pell 3");
  server->send("addbot default 4");
  for (const char* name : {"Pell", "Stray"}) {
    ASSERT_TRUE(server->waitFor(std::string(name) + " entered the arena\n", botsFrom)) << server->output();
  }
  numbers = corvane_test::StatusNumbers(server->ask("status"));
  for (const char* name : {"Wren", "Moth", "Veska", "Corrow", "Pell", "Stray"}) {
    ASSERT_EQ(numbers.count(name), 1u) << name << "\n" << server->output();
  }

  from = wren->output().size();
  wren->send("record played");
  ASSERT_TRUE(wren->waitFor("recording to demos/played.dm_71.\n", from)) << wren->output();

  {
    SCOPED_TRACE("scripted play");
    const size_t wrenFrom = wren->output().size();
    const size_t mothFrom = moth->output().size();
    wren->send("cl_shownet 3");
    moth->send("cl_shownet 3");
    wren->send(playScript("wren-played"));
    moth->send(playScript("moth-played"));
    ASSERT_TRUE(wren->waitFor("wren-played\n", wrenFrom)) << wren->output().substr(wrenFrom);
    ASSERT_TRUE(moth->waitFor("moth-played\n", mothFrom)) << moth->output().substr(mothFrom);
    // Each client's snapshots held the other and every bot at some moment (the door
    // between the hall and the court hides one room from the other while it is shut).
    std::set<int32_t> others = {numbers.at("Veska"), numbers.at("Corrow"), numbers.at("Pell"),
                                numbers.at("Stray")};
    std::set<int32_t> wrenSees = others;
    wrenSees.insert(numbers.at("Moth"));
    std::set<int32_t> mothSees = others;
    mothSees.insert(numbers.at("Wren"));
    EXPECT_TRUE(sawAll(*wren, wrenFrom, wrenSees)) << wren->output().substr(wrenFrom, 4000);
    EXPECT_TRUE(sawAll(*moth, mothFrom, mothSees)) << moth->output().substr(mothFrom, 4000);
    // Its own entity is never in a client's own snapshots.
    EXPECT_EQ(corvane_test::SnapshotEntities(wren->output().substr(wrenFrom)).count(numbers.at("Wren")), 0u);
    wren->send("cl_shownet 0");
    moth->send("cl_shownet 0");
  }

  {
    SCOPED_TRACE("the client game's report");
    const auto numbers = report(*wren);
    EXPECT_GT(numbers.frames, 0);
    EXPECT_GT(numbers.snapshots, 0);
    EXPECT_GT(numbers.predicted, 0);
  }

  {
    SCOPED_TRACE("the view after playing");
    ExpectViewAndHud(shoot(*moth, "moth", "after_play"));
  }

  from = wren->output().size();
  wren->send("stoprecord");
  ASSERT_TRUE(wren->waitFor("Stopped demo.\n", from)) << wren->output();
  const std::string demo = homePath("wren") + "/basek3/demos/played.dm_71";
  EXPECT_GT(FileBytes(demo), 0);

  // Each client's mixer fed SDL's disk device all along.
  for (Session* client : {wren.get(), moth.get()}) {
    EXPECT_NE(client->output().find("SDL audio driver is \"disk\".\n"), std::string::npos);
  }
  EXPECT_GT(FileBytes(soundFile("wren")), 0);
  EXPECT_GT(FileBytes(soundFile("moth")), 0);

  from = server->output().size();
  EXPECT_EQ(moth->quit(), 0) << moth->output();
  EXPECT_TRUE(server->waitFor("Moth disconnected\n", from)) << server->output();
  EXPECT_EQ(wren->quit(), 0) << wren->output();
  EXPECT_TRUE(server->waitFor("Wren disconnected\n", from)) << server->output();
  EXPECT_NE(wren->output().find("----- Client Shutdown (Client quit) -----\n"), std::string::npos);

  EXPECT_EQ(server->quit(), 0) << server->output();
  EXPECT_EQ(corvane_test::TroubleLines(server->output()), "");
  for (Session* program : {server.get(), wren.get(), moth.get()}) {
    EXPECT_FALSE(corvane_test::SanitizerReport(program->output())) << program->output();
  }
  for (Session* client : {wren.get(), moth.get()}) {
    EXPECT_EQ(corvane_test::ClientTroubleLines(client->output()), "");
  }

  {
    SCOPED_TRACE("timedemo");
    // A third run in Wren's home plays the demo as fast as it can draw, to its end.
    auto viewer = startClient("wren", "Wren", {"+set", "timedemo", "1", "+demo", "played"});
    ASSERT_TRUE(viewer->waitFor(" fps ", 0)) << viewer->output();
    EXPECT_TRUE(std::regex_search(viewer->output(), std::regex(R"(\n\d+ frames [0-9.]+ seconds [0-9.]+ fps )")))
        << viewer->output();
    EXPECT_EQ(viewer->quit(), 0) << viewer->output();
    EXPECT_FALSE(corvane_test::SanitizerReport(viewer->output())) << viewer->output();
  }
}

// The program a player starts first: corvane with its own server on the map and a
// bot, all in one process over the loopback; drawn offscreen, and into a real X
// window on an Xvfb display as on a desktop.
class ListenServer : public corvane_test::PlayTest, public testing::WithParamInterface<const char*> {};

TEST_P(ListenServer, WithABotDrawsTheLevelAndQuits) {
  std::unique_ptr<corvane_test::VirtualDisplay> display;
  if (std::string(GetParam()) == "x11") {
    display = std::make_unique<corvane_test::VirtualDisplay>();
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    useVideo("x11", display->name());
  }
  auto player = startClient("player", "Wren", {"+set", "sv_pure", "0", "+map", "brinefold", "+addbot", "veska", "2"});
  ASSERT_TRUE(player->waitFor("Veska entered the arena\n", 0)) << player->output();
  ASSERT_TRUE(player->waitFor("Wren entered the arena\n", 0)) << player->output();
  ASSERT_TRUE(waitForSnapshots(*player)) << player->output();
  const Screenshot shot = shoot(*player, "player", "listen_view");
  ExpectViewAndHud(shot);
  // Either spawn point it gets faces a door with the wall above it.
  const corvane_test::rect_t wall{260, 60, 120, 60};
  EXPECT_GT(shot.count(wall, Lit), wall.width * wall.height * 9 / 10);
  EXPECT_GT(shot.colours(wall), 8);
  EXPECT_EQ(player->quit(), 0) << player->output();
  EXPECT_FALSE(corvane_test::SanitizerReport(player->output())) << player->output();
  EXPECT_NE(player->output().find("SDL using driver \"" + std::string(GetParam()) + "\"\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Video, ListenServer, testing::Values("offscreen", "x11"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
