// The packed sample game on a pure server, end to end: the built corvane_server on
// the paks of the packed game directory with sv_pure 1, and the built client program
// (SDL2's offscreen video, dummy audio) with its own base path. A client on the same
// paks sends its pure report and plays, and reports again after a video restart; a
// report naming a pak the server does not have gets the client kicked; a client
// lacking one of the paks the server uses fetches it in band and then plays, and
// without downloads it is told what it lacks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "client_fixture.h"
#include "game/server_session.h"
#include "support/test_support.h"

#ifndef CORVANE_PACKED_GAME_DIR
#error "the build passes the packed game directory"
#endif

namespace {

namespace fs = std::filesystem;

// The pak holding the maps and their navigation: the server reads from it, so it is
// on the list of paks a client must have.
constexpr const char* LEVELS_PAK = "kagame-levels.pk3";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PackedGame : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(packed() + "/basek3/" + LEVELS_PAK)) << "the build packs the sample game";
    port_ = corvane_test::FreeUdpPort();
  }

  static std::string packed() { return CORVANE_PACKED_GAME_DIR; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void startServer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words = {"+set", "developer", "1", "+set", "fs_basepath", packed(), "+set",
                                      "fs_homepath", root_.path() + "/server_home", "+set", "sv_pure", "1",
                                      // Chat lines right after the pure report are not held back.
                                      "+set", "sv_floodProtect", "0",
                                      "+set", "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port_)};
    words.insert(words.end(), extra.begin(), extra.end());
    words.insert(words.end(), {"+map", "brinefold"});
    server_ = std::make_unique<corvane_test::Session>(words, root_.path());
    ASSERT_TRUE(server_->started());
    ASSERT_TRUE(server_->waitFor("kagame: 3 spawn points", 0)) << server_->output();
  }

  // The client program on basePath with a home of its own, joining the server.
  void startClient(const std::string& basePath, const std::vector<std::string>& extra) {
    std::vector<std::string> words = {CORVANE_CLIENT_PROGRAM_PATH, "+set", "fs_basepath", basePath, "+set",
                                      "fs_homepath", clientHome(), "+set", "dedicated", "0", "+set", "developer",
                                      "1", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                                      std::to_string(corvane_test::FreeUdpPort()), "+set", "s_useOpenAL", "0",
                                      "+set", "name", "Wren"};
    words.insert(words.end(), extra.begin(), extra.end());
    words.insert(words.end(), {"+connect", address()});
    client_ = std::make_unique<corvane_test::Session>(corvane_test::SpawnProgram(words, root_.path()));
    ASSERT_TRUE(client_->started());
  }
  std::string clientHome() const { return root_.path() + "/client_home"; }

  // A base path holding the packed game's paks but the one named.
  std::string basePathWithout(const std::string& pakName) {
    const std::string base = root_.path() + "/client_base";
    fs::create_directories(base + "/basek3");
    for (const fs::directory_entry& entry : fs::directory_iterator(packed() + "/basek3")) {
      if (entry.path().filename() != pakName) {
        fs::copy_file(entry.path(), base + "/basek3/" + entry.path().filename().string());
      }
    }
    return base;
  }

  // The client's player is in the game, and a chat line sent after that reached
  // the server: it rides in packets that carry moves, which the server has read by
  // then (or held back, had the pure check not been answered).
  void expectPlaying() {
    ASSERT_TRUE(server_->waitFor("Wren entered the arena\n", 0)) << server_->output() << client_->output();
    say("still here");
  }
  // A chat line from the client's console. The server may see the client's first
  // moves before the client's first snapshot makes it active: until then the
  // client keeps the line ("Not connected to a server."), and it is said again.
  void say(const std::string& text) {
    const size_t serverFrom = server_->output().size();
    for (int32_t attempt = 0; attempt < 100; ++attempt) {
      const size_t from = client_->output().size();
      const std::string marker = "-- said " + std::to_string(++said_) + " --";
      client_->send("cmd say " + text);
      client_->send("echo " + marker);
      ASSERT_TRUE(client_->waitFor(marker, from)) << client_->output().substr(from);
      if (client_->output().find("Not connected to a server.", from) == std::string::npos) {
        ASSERT_TRUE(server_->waitFor("Wren: " + text + "\n", serverFrom)) << server_->output().substr(serverFrom);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the client never became active\n" << client_->output();
  }

  void TearDown() override {
    if (client_) client_->quit();
    if (server_) server_->quit();
  }

  corvane_test::ScratchDir root_;
  uint16_t port_ = 0;
  int32_t said_ = 0;
  std::unique_ptr<corvane_test::Session> server_;
  std::unique_ptr<corvane_test::Session> client_;
};

TEST_F(PackedGame, ClientOnTheSamePaksPassesThePureCheckAndPlays) {
  startServer();
  startClient(packed(), {"+set", "cl_allowDownload", "0"});
  ASSERT_TRUE(client_->waitFor("Connected to a pure server.\n", 0)) << client_->output();
  // The report: the client game's and the menus' pak, the at sign, the paks read
  // from, and the check value.
  ASSERT_TRUE(server_->waitFor(": cp ", 0)) << server_->output() << client_->output();
  expectPlaying();
  // The pure gate never held the client back: no game state sent again for a
  // missing report, no drop.
  const std::string& said = server_->output();
  EXPECT_EQ(said.find("didn't get cp command"), std::string::npos) << said;
  EXPECT_EQ(said.find("Unpure client detected"), std::string::npos) << said;
  EXPECT_EQ(said.find("Cannot validate pure client"), std::string::npos) << said;
  EXPECT_EQ(client_->output().find("You are missing some files"), std::string::npos) << client_->output();

  // A video restart starts the client game again: the server is told a new report
  // comes, and it comes.
  const size_t from = server_->output().size();
  client_->send("vid_restart");
  ASSERT_TRUE(server_->waitFor(": vdr\n", from)) << server_->output().substr(from);
  ASSERT_TRUE(server_->waitFor(": cp ", from)) << server_->output().substr(from);
  say("after the restart");
  EXPECT_EQ(said.find("didn't get cp command", from), std::string::npos) << said.substr(from);
}

TEST_F(PackedGame, AReportNamingAPakTheServerLacksGetsTheClientKicked) {
  startServer();
  startClient(packed(), {"+set", "cl_allowDownload", "0"});
  ASSERT_TRUE(server_->waitFor(": cp ", 0)) << server_->output() << client_->output();
  expectPlaying();
  // The client's own report again, with one more pak's checksum and the check value
  // made to match: as a client reading from a pak of its own would report.
  const std::string& said = server_->output();
  const size_t at = said.find(": cp ") + 2;
  std::istringstream words(said.substr(at, said.find('\n', at) - at));
  std::vector<std::string> report;
  for (std::string word; words >> word;) report.push_back(word);
  ASSERT_GE(report.size(), 6u) << said.substr(at, 200);
  int32_t check = std::stoi(report.back());
  const int32_t count = static_cast<int32_t>(report.size()) - 6;
  const int32_t stranger = 0x5eed1234;
  // The check value is the feed XOR the paks' checksums XOR their count.
  check ^= count ^ (count + 1) ^ stranger;
  report.back() = std::to_string(stranger);
  report.push_back(std::to_string(check));
  std::string line = "cmd";
  for (const std::string& word : report) line += " " + word;

  const size_t from = server_->output().size();
  client_->send(line);
  EXPECT_TRUE(server_->waitFor("Unpure client detected. Invalid .PK3 files referenced!", from)) << server_->output();
  EXPECT_TRUE(server_->waitFor("Wren disconnected\n", from)) << server_->output();
  EXPECT_TRUE(client_->waitFor("Unpure client detected", 0)) << client_->output();
}

TEST_F(PackedGame, ClientLackingAPakDownloadsItInBandAndPlays) {
  startServer({"+set", "sv_allowDownload", "1"});
  // Bit 2: no redirection to a web server, the pak comes over the game connection.
  startClient(basePathWithout(LEVELS_PAK), {"+set", "cl_allowDownload", "3"});
  ASSERT_TRUE(client_->waitFor("Need paks: ", 0)) << client_->output();
  ASSERT_TRUE(server_->waitFor(std::string("clientDownload: ") , 0)) << server_->output() << client_->output();
  expectPlaying();
  const std::string fetched = clientHome() + "/basek3/" + LEVELS_PAK;
  ASSERT_TRUE(fs::exists(fetched)) << client_->output();
  EXPECT_EQ(readFile(fetched), readFile(packed() + "/basek3/" + LEVELS_PAK));
  EXPECT_FALSE(fs::exists(fetched + ".tmp"));
  const std::string& said = server_->output();
  EXPECT_EQ(said.find("Unpure client detected"), std::string::npos) << said;
  EXPECT_EQ(said.find("didn't get cp command"), std::string::npos) << said;
}

TEST_F(PackedGame, ClientLackingAPakWithoutDownloadsIsToldWhatItLacks) {
  startServer({"+set", "sv_allowDownload", "1"});
  startClient(basePathWithout(LEVELS_PAK), {"+set", "cl_allowDownload", "0"});
  ASSERT_TRUE(client_->waitFor("You are missing some files referenced by the server:", 0)) << client_->output();
  EXPECT_TRUE(client_->waitFor(std::string("basek3/") + LEVELS_PAK, 0)) << client_->output();
  // Without the maps the level cannot be loaded: the client leaves again.
  EXPECT_TRUE(server_->waitFor("Wren disconnected\n", 0)) << server_->output() << client_->output();
  EXPECT_FALSE(fs::exists(clientHome() + "/basek3/" + LEVELS_PAK));
}

}  // namespace
