// The play tests' processes: the built corvane_server and corvane clients, each with
// its own home folder in the test's scratch directory and its own UDP port on
// 127.0.0.1, the video through SDL2's offscreen driver (or a real X window on an Xvfb
// display the fixture starts) and the sound through SDL2's disk driver into a file
// of the client's. Everything waits for what the programs print or write, never a
// fixed time, and every child is killed when a case fails.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game/server_session.h"
#include "screenshot_probes.h"
#include "sound_probes.h"
#include "support/test_support.h"

#ifndef CORVANE_PLAY_FAILURE_DIR
#error "the build passes where failed cases leave their screenshots"
#endif
#ifndef CORVANE_CLIENT_PROGRAM_PATH
#error "the build passes the path of corvane"
#endif

namespace corvane_test {

// The window the clients open unless told otherwise.
inline constexpr int32_t SHOT_WIDTH = 640;
inline constexpr int32_t SHOT_HEIGHT = 480;

// What the engine, the game and the bot library print when something went wrong.
// A "Hitch warning" is not among them: it reports the host's timing (a loaded
// machine, or the case's own stop of the server), never a fault of the programs.
inline const char* const TROUBLE[] = {"ERROR", "Error", "WARNING", "Warning", "Fatal", "Exit:", "overflow",
                                      "couldn't load", "couldn't find", "out of range", "invalid",
                                      "no goal state", "no move state", "could not be set up", "not loaded",
                                      "runtime error"};

// What the sanitizers print about a program built for the asan lane; every program's
// output is checked for it.
inline bool SanitizerReport(const std::string& out) {
  return out.find("runtime error:") != std::string::npos || out.find("AddressSanitizer") != std::string::npos;
}

// Each line of out holding one of TROUBLE, for a failure message; empty when clean.
inline std::string TroubleLines(const std::string& out) {
  std::string found;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end;
    const std::string line = out.substr(start, end - start);
    for (const char* trouble : TROUBLE) {
      if (line.find(trouble) != std::string::npos) {
        found += line + "\n";
        break;
      }
    }
    start = end + 1;
  }
  return found;
}

// TroubleLines of a client's console but the GL driver's list of extension names,
// which holds words such as "invalidate" in names and reports nothing.
inline std::string ClientTroubleLines(const std::string& out) {
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    if (out.compare(start, 15, "GL_EXTENSIONS: ") != 0) {
      kept += out.substr(start, end - start);
    }
    start = end;
  }
  return TroubleLines(kept);
}

// Client numbers by name from the server's "status" rows.
inline std::map<std::string, int32_t> StatusNumbers(const std::string& status) {
  std::map<std::string, int32_t> numbers;
  const std::regex row(R"(^ *(\d+) +-?\d+ +\d+ +(\S+) +\S+.*$)");
  size_t start = 0;
  while (start < status.size()) {
    size_t end = status.find('\n', start);
    end = end == std::string::npos ? status.size() : end;
    const std::string line = status.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      numbers[m[2]] = std::stoi(m[1]);
    }
    start = end + 1;
  }
  return numbers;
}

// The entity numbers a client's snapshots held, from what it printed with
// cl_shownet 3 (every entity of every parsed snapshot has a line).
inline std::set<int32_t> SnapshotEntities(const std::string& out) {
  std::set<int32_t> numbers;
  const std::regex line(R"((?:unchanged|delta|baseline): (\d+)\n)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    numbers.insert(std::stoi((*it)[1]));
  }
  return numbers;
}

// A size in bytes, or -1 when there is no such file.
inline int64_t FileBytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// An Xvfb server on a display it chose itself (-displayfd), for the cases that need a
// real X window; stopped when the object goes away.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int number[2];
    if (pipe(number) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Gone with the test program, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(number[0]);
      const std::string fd = std::to_string(number[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(number[1]);
    // Xvfb writes the number once it accepts clients; nothing when it fails.
    std::string text;
    char c = 0;
    while (read(number[0], &c, 1) == 1 && c != '\n') {
      text += c;
    }
    close(number[0]);
    if (!text.empty()) {
      display_ = ":" + text;
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  // Empty when Xvfb could not be started.
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class PlayTest : public testing::Test {
 protected:
  // The video driver the clients use: "offscreen", or "x11" on the X display named.
  void useVideo(const std::string& driver, const std::string& display) {
    video_ = driver;
    display_ = display;
  }

  std::unique_ptr<Session> startServer(uint16_t port, const std::vector<std::string>& extra) {
    std::vector<std::string> words = {"+set", "fs_basepath", CORVANE_GAME_DIR,
                                      "+set", "fs_homepath", root_.path() + "/server_home",
                                      "+set", "sv_pure", "0",
                                      "+set", "net_ip", "127.0.0.1",
                                      "+set", "net_port", std::to_string(port)};
    words.insert(words.end(), extra.begin(), extra.end());
    auto server = std::make_unique<Session>(words, root_.path());
    EXPECT_TRUE(server->started());
    return server;
  }

  // The client program with the sample game, its home in home/ under the scratch
  // directory, and then extra.
  std::unique_ptr<Session> startClient(const std::string& home, const std::string& name,
                                       const std::vector<std::string>& extra) {
    std::vector<std::string> words = {CORVANE_CLIENT_PROGRAM_PATH,
                                      "+set", "fs_basepath", CORVANE_GAME_DIR,
                                      "+set", "fs_homepath", homePath(home),
                                      "+set", "dedicated", "0",
                                      "+set", "net_ip", "127.0.0.1",
                                      "+set", "net_port", std::to_string(FreeUdpPort()),
                                      "+set", "s_useOpenAL", "0",
                                      // The scripts' "wait" counts runs of the command buffer, two a frame:
                                      // at most this many frames a second.
                                      "+set", "com_maxfps", "85",
                                      "+set", "name", name};
    words.insert(words.end(), extra.begin(), extra.end());
    // Inherited by the child at its start; each client has its own sound file.
    setenv("SDL_VIDEODRIVER", video_.c_str(), 1);
    if (display_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display_.c_str(), 1);
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", soundFile(home).c_str(), 1);
    root_.write(home + "/basek3/.keep", "");
    auto client = std::make_unique<Session>(SpawnProgram(words, root_.path()));
    EXPECT_TRUE(client->started());
    return client;
  }

  std::string homePath(const std::string& home) const { return root_.path() + "/" + home; }
  std::string soundFile(const std::string& home) const { return root_.path() + "/" + home + "_sound.raw"; }

  // Asks client for "screenshot <name>" and reads the picture once it is complete.
  Screenshot shoot(Session& client, const std::string& home, const std::string& name) {
    const size_t from = client.output().size();
    client.send("screenshot " + name);
    EXPECT_TRUE(client.waitFor("Wrote screenshots/" + name + ".tga\n", from)) << client.output();
    const std::string path = homePath(home) + "/basek3/screenshots/" + name + ".tga";
    // The command is queued for the back end: the file follows with the next frame.
    const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
    while (FileBytes(path) < ScreenshotBytes(SHOT_WIDTH, SHOT_HEIGHT) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    shots_.push_back(path);
    return Screenshot::Read(path);
  }

  // Waits until the client's sound file holds at least bytes; the disk driver writes
  // as the device plays, so this is the client's own sound clock.
  bool waitForSound(const std::string& home, int64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
    while (FileBytes(soundFile(home)) < bytes) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // The client game's "cg_report" numbers: frames drawn, snapshots taken, entities
  // added to the last scene and commands predicted; all -1 when it did not answer.
  struct report_t {
    int32_t frames = -1, snapshots = -1, entities = -1, predicted = -1;
  };
  report_t report(Session& client) {
    const size_t from = client.output().size();
    client.send("cg_report");
    const std::regex line(R"(view: frames (\d+) snapshots (\d+) entities (\d+) predicted (\d+)\n)");
    report_t numbers;
    std::smatch m;
    // Other lines may come between; the report is one whole line.
    while (client.waitFor("\n", client.output().size())) {
      const std::string text = client.output().substr(from);
      if (std::regex_search(text, m, line)) {
        numbers = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        break;
      }
    }
    return numbers;
  }

  // Waits until the client game has drawn a frame from a snapshot, so that the view
  // is the level's and not the loading screen.
  bool waitForSnapshots(Session& client) {
    const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
      const report_t numbers = report(client);
      if (numbers.frames < 0) {
        return false;
      }
      if (numbers.snapshots > 1 && numbers.predicted > 0) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits until the client's snapshots, from offset from of its output, have held
  // every one of numbers (the output keeps growing while it plays). Bots roam every
  // room within seconds; the limit leaves the rest of the case time to report.
  bool sawAll(Session& client, size_t from, const std::set<int32_t>& numbers) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      const std::set<int32_t> seen = SnapshotEntities(client.output().substr(from));
      bool all = true;
      for (int32_t n : numbers) {
        all = all && seen.count(n) != 0;
      }
      if (all) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      // Anything new the client printed; its console is never quiet while it plays.
      client.waitFor("\n", client.output().size());
    }
  }

  // A failed case leaves its screenshots where the build keeps failures, to be looked at.
  void TearDown() override {
    if (!HasFailure()) {
      return;
    }
    // A parameterised case's name holds a slash.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string into = std::string(CORVANE_PLAY_FAILURE_DIR) + "/" + name;
    mkdir(CORVANE_PLAY_FAILURE_DIR, 0755);
    mkdir(into.c_str(), 0755);
    for (const std::string& shot : shots_) {
      std::ifstream from(shot, std::ios::binary);
      std::ofstream to(into + shot.substr(shot.rfind('/')), std::ios::binary);
      to << from.rdbuf();
    }
  }

  ScratchDir root_;
  std::vector<std::string> shots_;
  std::string video_ = "offscreen";
  std::string display_;
};

// Probes every in-game screenshot passes: the view is drawn (lit, textured surfaces
// where the view looks at the room) and the HUD over it (the crosshair in the middle,
// the white figures along the bottom).
inline void ExpectViewAndHud(const Screenshot& shot) {
  ASSERT_TRUE(shot.loaded()) << shot.why();
  ASSERT_EQ(shot.width(), SHOT_WIDTH);
  ASSERT_EQ(shot.height(), SHOT_HEIGHT);
  // The crosshair's cell.
  EXPECT_GT(shot.count({312, 232, 16, 16}, Amber), 4);
  // "Health", "Armour" and "Score" with their numbers: 16-pixel characters 8 above
  // the bottom edge.
  for (const rect_t& label : {rect_t{8, 456, 160, 16}, rect_t{232, 456, 160, 16}, rect_t{456, 456, 160, 16}}) {
    EXPECT_GT(shot.count(label, NearWhite), 20) << label.x;
  }
}

}  // namespace corvane_test
