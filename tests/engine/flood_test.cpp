// The dedicated server program (run as a subprocess, under the emulator on a cross
// build) opens its UDP socket at start-up on 127.0.0.1 and stays up and answering its
// console under a flood of random datagrams, then quits cleanly. Every datagram goes
// to 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/test_support.h"

namespace {

// The program running in a scratch home, with a scratch base path holding only the
// defaults, its console on pipes the test holds open.
class RunningServer {
 public:
  explicit RunningServer(std::vector<std::string> arguments) {
    home_.write("base/basek3/default.cfg", "// defaults of the program's tests\n");
    const std::vector<std::string> paths = {"+set", "fs_basepath", home_.path() + "/base",
                                            "+set", "fs_homepath", home_.path() + "/home"};
    arguments.insert(arguments.begin(), paths.begin(), paths.end());
    const corvane_test::serverProcess_t process = corvane_test::SpawnServer(arguments, home_.path());
    if (process.pid < 0) {
      ADD_FAILURE() << "could not start the program";
      return;
    }
    child_ = process.pid;
    input_ = process.input;
    output_ = process.output;
  }

  ~RunningServer() {
    if (input_ >= 0) {
      close(input_);
    }
    if (output_ >= 0) {
      close(output_);
    }
    if (child_ > 0 && !reaped_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  void type(const std::string& line) {
    if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "short write to the program";
    }
  }

  // Reads what the program prints until `part` shows up (true), it ends, or a minute
  // passes.
  bool waitFor(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.find(part) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
        return false;
      }
    }
    return true;
  }

  // Closes the console and collects the rest; the exit code, or -1.
  int finish() {
    close(input_);
    input_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return -1;
      }
      if (!readSome(static_cast<int>(left.count()))) {
        break;
      }
    }
    int status = 0;
    waitpid(child_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output;

 private:
  bool readSome(int waitMsec) {
    pollfd readable{output_, POLLIN, 0};
    if (poll(&readable, 1, waitMsec) <= 0) {
      return false;
    }
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof(chunk));
    if (got <= 0) {
      return false;
    }
    output.append(chunk, static_cast<size_t>(got));
    return true;
  }

  corvane_test::ScratchDir home_;
  pid_t child_ = -1;
  bool reaped_ = false;
  int input_ = -1;
  int output_ = -1;
};

// The port of the socket the program bound: the last one it tried.
int boundPort(const std::string& output) {
  static const std::regex opening("Opening IP socket: 127\\.0\\.0\\.1:([0-9]+)\n");
  int port = -1;
  for (std::sregex_iterator it(output.begin(), output.end(), opening), end; it != end; ++it) {
    port = std::stoi((*it)[1].str());
  }
  return port;
}

TEST(DedicatedNetwork, OpensItsSocketAndOutlastsAFloodOfJunkDatagrams) {
  const uint16_t port = corvane_test::FreeUdpPort();
  RunningServer server({"+set", "com_hunkMegs", "1", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                        std::to_string(port)});
  server.type("echo ready\n");
  ASSERT_TRUE(server.waitFor("ready\n")) << server.output;
  EXPECT_FALSE(server.output.find("Couldn't bind") != std::string::npos) << server.output;
  const int bound = boundPort(server.output);
  ASSERT_GT(bound, 0) << server.output;

  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(bound));
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("flood seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<uint8_t> datagram(20000);
  for (int32_t i = 0; i < 100000; ++i) {
    // Mostly channel-sized junk; some connectionless-looking; now and then oversize.
    size_t length = random() % 1401;
    if (i % 1000 == 999) {
      length = 16385 + random() % 3000;
    }
    for (size_t k = 0; k < length; ++k) {
      datagram[k] = static_cast<uint8_t>(random());
    }
    if (i % 7 == 0 && length >= 4) {
      std::memset(datagram.data(), 0xFF, 4);
    }
    sendto(sender, datagram.data(), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  close(sender);

  server.type("echo alive after the flood\n");
  EXPECT_TRUE(server.waitFor("alive after the flood\n")) << server.output.substr(0, 4000);
  server.type("quit\n");
  EXPECT_EQ(server.finish(), 0) << server.output.substr(0, 4000);
}

}  // namespace
