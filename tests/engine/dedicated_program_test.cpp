// The dedicated server program run as a subprocess (under the emulator on a cross
// build): its version switch, a run started with "+set" arguments and fed commands
// on a pipe that ends with "quit", and the file system end to end: the search path
// of a real tree, "exec" from a pk3, "writeconfig" and the log file in the home path.
// Every run gets a scratch base path (holding basek3/default.cfg) and home path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/pk3_writer.h"
#include "server_process.h"
#include "support/test_support.h"

namespace {

struct programRun_t {
  int exitCode;  // -1 when it did not exit by itself in time
  std::string output;  // standard output and standard error together
};

constexpr const char* TEST_DEFAULTS = "// defaults of the program's tests\n";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Starts the program in the directory root (also its HOME), with root/base as its
// base path and root/home as its home path in front of the arguments (unless
// withPaths is false), writes input to its standard input and closes it, and
// collects what it prints until it exits.
programRun_t runServerIn(const std::string& root, std::vector<std::string> arguments, const std::string& input,
                         bool withPaths = true) {
  if (withPaths) {
    const std::vector<std::string> paths = {"+set", "fs_basepath", root + "/base", "+set", "fs_homepath", root + "/home"};
    arguments.insert(arguments.begin(), paths.begin(), paths.end());
  }
  const corvane_test::serverProcess_t process = corvane_test::SpawnServer(arguments, root);
  if (process.pid < 0) {
    ADD_FAILURE() << "could not start the program";
    return {-1, ""};
  }
  const pid_t child = process.pid;
  // The whole input fits the pipe's buffer. A program that ends before reading it
  // (no default.cfg) closes the pipe: that write fails with EPIPE instead of raising
  // the signal that would end the test program.
  signal(SIGPIPE, SIG_IGN);
  const ssize_t written = write(process.input, input.data(), input.size());
  if (written != static_cast<ssize_t>(input.size()) && !(written < 0 && errno == EPIPE)) {
    ADD_FAILURE() << "short write to the program";
  }
  close(process.input);

  programRun_t run{-1, ""};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      ADD_FAILURE() << "the program did not end in time";
      break;
    }
    pollfd readable{process.output, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    const ssize_t got = read(process.output, chunk, sizeof(chunk));
    if (got <= 0) {
      break;
    }
    run.output.append(chunk, static_cast<size_t>(got));
  }
  close(process.output);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && run.exitCode == -1) {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

// runServerIn in a scratch directory of its own whose base path holds only the
// defaults.
programRun_t runServer(const std::vector<std::string>& arguments, const std::string& input, bool withPaths = true) {
  corvane_test::ScratchDir root;
  root.write("base/basek3/default.cfg", TEST_DEFAULTS);
  return runServerIn(root.path(), arguments, input, withPaths);
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DedicatedProgram, VersionSwitchPrintsTheDedicatedLineAndExitsWithZero) {
  for (const char* argument : {"--version", "-v"}) {
    SCOPED_TRACE(argument);
    // The switch counts only as the one argument: no paths in front of it.
    const programRun_t run = runServer({argument}, "", false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::regex_match(run.output,
                                 std::regex("Corvane 1\\.36 dedicated server \\([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\\)\n")))
        << run.output;
  }
}

TEST(DedicatedProgram, SpawnsTheSampleMapAnswersOperatorCommandsAndQuits) {
  corvane_test::ScratchDir root;
  const programRun_t run =
      runServerIn(root.path(),
                  {"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home", "+set",
                   "sv_pure", "0", "+map", "brinefold"},
                  "status\nmap nowhere\nlistbans\nkick nobody\nmap_restart 0\nquit\n", false);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string& out = run.output;
  EXPECT_TRUE(holds(out, "Server: brinefold\n")) << out;
  EXPECT_TRUE(holds(out, "kagame: 3 spawn points, 2 movers\n")) << out;
  EXPECT_TRUE(holds(out, "map: brinefold\ncl score ping name ")) << out;
  EXPECT_TRUE(holds(out, "Can't find map maps/nowhere.bsp\n")) << out;
  EXPECT_TRUE(holds(out, "Player nobody is not on the server\n")) << out;
  EXPECT_FALSE(holds(out, "Server is not running.")) << out;
  EXPECT_TRUE(holds(out, "----- Server Shutdown (")) << out;
}

// The running program answers a client over UDP on 127.0.0.1: its frame loop reads
// the socket and hands the datagram to the server, whose reply names the map.
TEST(DedicatedProgram, TheRunningServerAnswersAnInfoRequestOverUdp) {
  corvane_test::ScratchDir root;
  // A port of the test's own process id keeps parallel runs apart.
  const int port = 28000 + static_cast<int>(getpid() % 2000);
  const corvane_test::serverProcess_t process = corvane_test::SpawnServer(
      {"+set", "fs_basepath", CORVANE_GAME_DIR, "+set", "fs_homepath", root.path() + "/home", "+set", "sv_pure",
       "0", "+set", "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port), "+map", "brinefold"},
      root.path());
  ASSERT_GE(process.pid, 0);
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = std::string(4, '\xff') + "getinfo probe42";
  std::string reply;
  std::string output;
  char chunk[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
    // Asked again every half second: the first requests may come before the map is up.
    sendto(udp, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
    pollfd ready[2] = {{udp, POLLIN, 0}, {process.output, POLLIN, 0}};
    if (poll(ready, 2, 500) <= 0) {
      continue;
    }
    if (ready[1].revents & POLLIN) {
      const ssize_t got = read(process.output, chunk, sizeof(chunk));
      if (got > 0) {
        output.append(chunk, static_cast<size_t>(got));
      }
    }
    if (ready[0].revents & POLLIN) {
      const ssize_t got = recv(udp, chunk, sizeof(chunk), 0);
      if (got > 0) {
        reply.assign(chunk, static_cast<size_t>(got));
      }
    }
  }
  close(udp);
  const std::string quit = "quit\n";
  EXPECT_EQ(write(process.input, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
  close(process.input);
  for (ssize_t got; (got = read(process.output, chunk, sizeof(chunk))) > 0;) {
    output.append(chunk, static_cast<size_t>(got));
  }
  close(process.output);
  int status = 0;
  waitpid(process.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_TRUE(holds(reply, "infoResponse\n")) << reply << output;
  EXPECT_TRUE(holds(reply, "\\mapname\\brinefold")) << reply;
  EXPECT_TRUE(holds(reply, "\\challenge\\probe42")) << reply;
}

TEST(DedicatedProgram, RunsTheCommandLineAndPipedCommandsAndQuitsWithZero) {
  const programRun_t run = runServer(
      {"+set", "dedicated", "2", "+set", "com_hunkMegs", "1", "+set", "probe", "two words", "+echo", "from", "argv"},
      "echo piped one\nprobe\nset dedicated 1\ndedicated\nquit\necho never\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string& out = run.output;
  EXPECT_TRUE(holds(out, "tty console mode disabled\n")) << out;
  EXPECT_TRUE(holds(out, "Corvane 1.36 amigaos4-ppc ")) << out;
  const size_t complete = out.find("--- Common Initialization Complete ---\n");
  ASSERT_NE(complete, std::string::npos) << out;
  EXPECT_GT(out.find("from argv\n"), complete);
  EXPECT_GT(out.find("piped one\n"), complete);
  EXPECT_TRUE(holds(out, "\"probe\" is:\"two words^7\"")) << out;
  EXPECT_TRUE(holds(out, "dedicated is write protected.\n")) << out;
  EXPECT_TRUE(holds(out, "\"dedicated\" is:\"2^7\"")) << out;
  EXPECT_FALSE(holds(out, "never")) << out;
}

// A script that runs itself twice over, or a variable that runs itself, must not
// hold the program: the console still answers and "quit" ends it.
TEST(DedicatedProgram, SelfRunningScriptsEndAndTheConsoleStillAnswers) {
  corvane_test::ScratchDir root;
  root.write("base/basek3/default.cfg", TEST_DEFAULTS);
  root.write("base/basek3/twice.cfg", "exec twice\nexec twice\n");
  const programRun_t run = runServerIn(
      root.path(), {"+set", "com_hunkMegs", "1", "+set", "loop", "vstr loop", "+exec", "twice", "+vstr", "loop"},
      "echo still answering\nquit\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(holds(run.output, "exec twice.cfg nests more than 64 scripts deep")) << run.output;
  EXPECT_TRUE(holds(run.output, "vstr loop nests more than 64 scripts deep")) << run.output;
  EXPECT_TRUE(holds(run.output, "still answering\n")) << run.output;
}

// A named pipe with a pak's name must not hold start-up waiting for a writer.
TEST(DedicatedProgram, APipeNamedLikeAPakIsSkippedAndStartUpGoesOn) {
  corvane_test::ScratchDir root;
  root.write("base/basek3/default.cfg", TEST_DEFAULTS);
  const std::string pipePath = root.path() + "/base/basek3/trap.pk3";
  ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
  const programRun_t run = runServerIn(root.path(), {"+set", "com_hunkMegs", "1"}, "echo started\nquit\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(holds(run.output, "trap.pk3 is not a regular file; skipped")) << run.output;
  EXPECT_TRUE(holds(run.output, "started\n")) << run.output;
}

// Console lines that arrive in one read: a NUL byte ends only its own line.
TEST(DedicatedProgram, ANulByteOnTheConsoleCostsOnlyItsOwnLine) {
  const std::string input("echo first\0hidden\necho second\nquit\n", 35);
  const programRun_t run = runServer({"+set", "com_hunkMegs", "1"}, input);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(holds(run.output, "first\n")) << run.output;
  EXPECT_TRUE(holds(run.output, "second\n")) << run.output;
  EXPECT_FALSE(holds(run.output, "hidden")) << run.output;
}

TEST(DedicatedProgram, StartsNormallyWithOtherArgumentsAndKeepsDedicatedInRange) {
  struct startCase_t {
    std::vector<std::string> arguments;
    const char* expected;
  };
  const std::vector<startCase_t> cases = {
      {{"--version", "+set", "com_hunkMegs", "1"}, "\"dedicated\" is:\"1^7\""},
      {{"+set", "dedicated", "0", "+set", "com_hunkMegs", "1"}, "\"dedicated\" is:\"1^7\""},
      {{"--uri", "kavrin3://connect/127.0.0.1", "+set", "dedicated", "2"}, "Sys_ParseProtocolUri: connect/127.0.0.1\n"},
  };
  for (const startCase_t& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const programRun_t run = runServer(c.arguments, "dedicated\nquit\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(holds(run.output, "--- Common Initialization Complete ---\n")) << run.output;
    EXPECT_TRUE(holds(run.output, c.expected)) << run.output;
    EXPECT_FALSE(holds(run.output, "dedicated server (")) << run.output;
  }
}

TEST(DedicatedProgram, FatalErrorEndsTheProgramWithThree) {
  const programRun_t run = runServer({"+set", "developer", "1", "+set", "com_hunkMegs", "1"}, "error\n");
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_TRUE(holds(run.output, "Testing fatal error\n")) << run.output;
}

TEST(DedicatedProgram, WithoutDefaultConfigurationItEndsWithThree) {
  corvane_test::ScratchDir root;
  root.write("base/basek3/readme.txt", "no defaults here\n");
  const programRun_t run = runServerIn(root.path(), {"+set", "com_hunkMegs", "1"}, "quit\n");
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_TRUE(holds(run.output, "Couldn't load default.cfg")) << run.output;
}

TEST(DedicatedProgram, ReadsThroughTheSearchPathAndWritesUnderTheHomePath) {
  corvane_test::ScratchDir root;
  const std::string base = root.path() + "/base";
  const std::string home = root.path() + "/home";
  root.write("base/basek3/default.cfg", "set fromDefaults yes\n");
  corvane_test::writePk3(base + "/basek3/pak0.pk3",
                         {{"packed.cfg", "echo from the pak\nset fromPak 1\n"}, {"other.txt", "not a config\n"}});
  // A configuration file in the home game directory runs at start-up.
  root.write("home/basek3/k3config_server.cfg", "set fromConfig 1\n");
  const programRun_t run = runServerIn(root.path(), {"+set", "com_hunkMegs", "1", "+set", "logfile", "1", "+path"},
                                       "fromDefaults\nfromConfig\nexec packed\nfromPak\nwriteconfig saved\nquit\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string& out = run.output;

  // "path" lists the tree: the home and base game directories and the pak.
  const size_t listing = out.find("We are looking in the current search path:\n", out.find("--- Common Initialization"));
  ASSERT_NE(listing, std::string::npos) << out;
  EXPECT_NE(out.find(base + "/basek3/pak0.pk3 (2 files)\n", listing), std::string::npos) << out;
  EXPECT_NE(out.find(base + "/basek3\n", listing), std::string::npos) << out;
  EXPECT_NE(out.find(home + "/basek3\n", listing), std::string::npos) << out;

  EXPECT_TRUE(holds(out, "\"fromDefaults\" is:\"yes^7\"")) << out;
  EXPECT_TRUE(holds(out, "\"fromConfig\" is:\"1^7\"")) << out;
  EXPECT_TRUE(holds(out, "execing packed.cfg\nfrom the pak\n")) << out;
  EXPECT_TRUE(holds(out, "\"fromPak\" is:\"1^7\"")) << out;

  // Writes go to the home path only.
  const std::string saved = readFile(home + "/basek3/saved.cfg");
  EXPECT_EQ(saved.rfind("// generated by kavrin, do not modify\n", 0), 0u) << saved;
  EXPECT_TRUE(holds(saved, "seta com_maxfps \"85\"\n")) << saved;
  EXPECT_FALSE(exists(base + "/basek3/saved.cfg"));

  // The log file holds what was printed, its first line naming when it was opened.
  const std::string log = readFile(home + "/basek3/kconsole.log");
  EXPECT_EQ(log.rfind("logfile opened on ", 0), 0u) << log;
  EXPECT_TRUE(holds(log, "from the pak\n")) << log;
  EXPECT_TRUE(holds(log, "Writing saved.cfg.\n")) << log;
  EXPECT_FALSE(exists(base + "/basek3/kconsole.log"));
}

}  // namespace
